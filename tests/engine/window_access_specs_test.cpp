#include "engine/WindowAccessSpecs.h"
#include "engine/WindowTable.h"
#include "remote/Protocol.h"
#include "tests/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

class WindowAccessSpecsTest : public WindowTableTest {
 protected:
  // An open window on a server of the type, showing a valid listing of
  // list_dir inside the login folder home_dir.
  TransferWindow* Showing(SInt32 server_type, const char* home_dir, const char* list_dir,
                          std::vector<item_rec> selection = {}) {
    TransferWindow* tw = Take(std::move(selection));
    set_window_host(tw, "ftp.example.org");
    set_window_user(tw, "anna");
    set_window_password(tw, "s3cret");
    tw->gftp = std::make_unique<ServerOfType>(server_type);
    std::snprintf(tw->home_dir, sizeof tw->home_dir, "%s", home_dir);
    std::snprintf(tw->list_dir, sizeof tw->list_dir, "%s", list_dir);
    std::snprintf(tw->work_dir, sizeof tw->work_dir, "%s", list_dir);
    tw->file_list_valid = 1;
    tw->work_dir_valid = 1;
    return tw;
  }
};

TEST_F(WindowAccessSpecsTest, AnSFTPWindowGivesPort22AndNoAuthentication) {
  TransferWindow* tw = Showing(kServerUnix, "/home/anna", "/home/anna/pub");
  tw->conn_kind = kConnSFTP;
  tw->protect = 1;
  ItemAccessSpec spec = ItemAccessSpecForTransferWindowCurrentLocation(tw, false);
  const RemoteItemSpec& item = spec.GetRemoteItemSpec();
  EXPECT_EQ(item.GetProtocol(), Protocol::SFTP);
  EXPECT_EQ(item.GetPort(), 22);
  EXPECT_EQ(item.GetHost(), "ftp.example.org");
  EXPECT_EQ(item.GetPath(), "pub/");
  EXPECT_EQ(item.GetInfo().IsFolder(), std::optional<bool>(true));
  EXPECT_EQ(spec.GetSessionOptions().GetAuthentication(), SessionOptions::kAuthNone);

  // A port in the host text is the connection's.
  set_window_host(tw, "ftp.example.org:2222");
  EXPECT_EQ(ItemAccessSpecForTransferWindowCurrentLocation(tw, false).GetRemoteItemSpec().GetPort(), 2222);
}

TEST_F(WindowAccessSpecsTest, TheConnectionKindAndProtectionGiveTheSecurity) {
  struct Case {
    SInt32 conn_kind;
    UInt8 protect;
    SInt32 authentication;
    SInt32 protection;
  } cases[] = {
      {kConnFTP, 0, SessionOptions::kAuthNone, SessionOptions::kProtectionClear},
      {kConnFTPGSSAPI, 1, SessionOptions::kAuthGSSAPI, SessionOptions::kProtectionBoth},
      {kConnFTPKerberosIV, 0, SessionOptions::kAuthKerberosIV, SessionOptions::kProtectionClear},
  };
  TransferWindow* tw = Showing(kServerUnix, "/", "/pub");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conn_kind);
    tw->conn_kind = c.conn_kind;
    tw->protect = c.protect;
    ItemAccessSpec spec = ItemAccessSpecForTransferWindowLocation(tw, false);
    EXPECT_EQ(spec.GetRemoteItemSpec().GetProtocol(), Protocol::FTP);
    EXPECT_EQ(spec.GetRemoteItemSpec().GetPort(), 21);
    EXPECT_EQ(spec.GetSessionOptions().GetAuthentication(), c.authentication);
    EXPECT_EQ(spec.GetSessionOptions().GetProtection(), c.protection);
    EXPECT_EQ(spec.GetSessionOptions().GetRetryCount(), 0);
  }
}

TEST_F(WindowAccessSpecsTest, ASelectedFolderGetsATrailingSlashOnUnixButNotOnVMS) {
  TransferWindow* unix_window = Showing(kServerUnix, "/home/anna", "/home/anna", {Item("pub", kItemFolder)});
  ItemAccessSpec on_unix = ItemAccessSpecForSelectedTransferWindowItem(unix_window, false);
  EXPECT_EQ(on_unix.GetRemoteItemSpec().GetPath(), "pub/");
  EXPECT_EQ(on_unix.GetRemoteItemSpec().GetInfo().IsFolder(), std::optional<bool>(true));

  TransferWindow* vms_window = Showing(kServerVMS, "DISK:[ANNA]", "DISK:[ANNA]", {Item("pub", kItemFolder)});
  ItemAccessSpec on_vms = ItemAccessSpecForSelectedTransferWindowItem(vms_window, false);
  const std::string vms_path = on_vms.GetRemoteItemSpec().GetPath();
  EXPECT_NE(vms_path.find("pub"), std::string::npos) << vms_path;
  EXPECT_NE(vms_path.back(), '/') << vms_path;
  EXPECT_EQ(on_vms.GetRemoteItemSpec().GetInfo().IsFolder(), std::optional<bool>(true));

  // A file is never given one (the login folder is "/", so the path is
  // relative to it).
  TransferWindow* with_file = Showing(kServerUnix, "/", "/pub", {Item("a.txt", kItemFile)});
  EXPECT_EQ(ItemAccessSpecForSelectedTransferWindowItem(with_file, false).GetRemoteItemSpec().GetPath(), "pub/a.txt");
}

TEST_F(WindowAccessSpecsTest, EverySelectedItemInSelectionOrder) {
  TransferWindow* tw = Showing(kServerUnix, "/home/anna", "/home/anna/pub",
                               {Item("b.txt", kItemFile), Item("a", kItemFolder), Item("link", kItemLink)});
  std::vector<ItemAccessSpec> specs = ItemAccessSpecsForSelectedTransferWindowItems(tw, false);
  ASSERT_EQ(specs.size(), 3u);
  EXPECT_EQ(specs[0].GetRemoteItemSpec().GetPath(), "pub/b.txt");
  EXPECT_EQ(specs[1].GetRemoteItemSpec().GetPath(), "pub/a/");
  EXPECT_EQ(specs[2].GetRemoteItemSpec().GetPath(), "pub/link");
  EXPECT_EQ(specs[2].GetRemoteItemSpec().GetInfo().IsLink(), std::optional<bool>(true));
}

TEST_F(WindowAccessSpecsTest, AnEmptyPasswordComposesAsUserAt) {
  TransferWindow* tw = Showing(kServerUnix, "/", "/pub");
  set_window_password(tw, "");
  ItemAccessSpec spec = ItemAccessSpecForTransferWindowLocation(tw, false);
  EXPECT_EQ(spec.GetRemoteItemSpec().GetPassword(), std::optional<std::string>(""));
  EXPECT_EQ(spec.GetRemoteItemSpec().GetURL(kCFStringEncodingUTF8, true, false), "ftp://anna@ftp.example.org/pub/");
}

TEST_F(WindowAccessSpecsTest, NoSelectionThrowsNoItemIsSelected) {
  TransferWindow* tw = Showing(kServerUnix, "/", "/pub");
  ErrorReportSuppressor quiet;
  try {
    ItemAccessSpecForSelectedTransferWindowItem(tw, false);
    ADD_FAILURE() << "a spec without a selection";
  } catch (const std::range_error& error) {
    EXPECT_STREQ(error.what(), "No item is selected");
  }
  EXPECT_TRUE(ItemAccessSpecsForSelectedTransferWindowItems(tw, false).empty());
}

TEST_F(WindowAccessSpecsTest, TheLocationPrefersTheListingAndTheNameListCopyTheWorkingFolder) {
  TransferWindow* tw = Showing(kServerUnix, "/", "/shown");
  std::snprintf(tw->work_dir, sizeof tw->work_dir, "%s", "/working");
  EXPECT_EQ(ItemAccessSpecForTransferWindowLocation(tw, false).GetRemoteItemSpec().GetPath(), "shown/");

  RecordList* names = nullptr;
  new_item_list(&names);
  item_rec file = Item("f", kItemFile);
  item_rec folder = Item("d", kItemFolder);
  append_item(names, &file, nullptr);
  append_item(names, &folder, nullptr);
  tw->aux_list = names;
  std::vector<ItemAccessSpec> copies = ItemAccessSpecsForTransferWindowNamelistCopy(tw, false);
  tw->aux_list = nullptr;
  dispose_item_list(&names);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0].GetRemoteItemSpec().GetPath(), "working/f");
  EXPECT_EQ(copies[1].GetRemoteItemSpec().GetPath(), "working/d/");

  // Without a listing the location needs the changing-folder state.
  tw->file_list_valid = 0;
  EXPECT_FALSE(OptionalItemAccessSpecForTransferWindowLocation(tw, false));
  tw->quolt_state = kStateChangingFolder;
  EXPECT_EQ(OptionalItemAccessSpecForTransferWindowLocation(tw, false)->GetRemoteItemSpec().GetPath(), "working/");
  tw->work_dir_valid = 0;
  EXPECT_FALSE(OptionalItemAccessSpecForTransferWindowCurrentLocation(tw, false));
  ErrorReportSuppressor quiet;
  EXPECT_THROW(ItemAccessSpecForTransferWindowCurrentLocation(tw, false), std::logic_error);
}

TEST_F(WindowAccessSpecsTest, ItemsJoinTheShownFolderAndCompletePathsAreAbsolute) {
  TransferWindow* tw = Showing(kServerUnix, "/home/anna", "/home/anna/pub");
  EXPECT_EQ(ItemAccessSpecForTransferWindowItem(tw, "x.txt", false, false).GetRemoteItemSpec().GetPath(), "pub/x.txt");
  EXPECT_EQ(ItemAccessSpecForTransferWindowItem(tw, "x.txt", false, true).GetRemoteItemSpec().GetPath(),
            "/home/anna/pub/x.txt");
  EXPECT_EQ(ItemAccessSpecForTransferWindowItem(tw, "/etc", true, false).GetRemoteItemSpec().GetPath(), "/etc/");

  tw->cur_name = Item("sub", kItemFolder);
  ItemAccessSpec current = ItemAccessSpecForCurrentTransferWindowItem(tw, false);
  EXPECT_EQ(current.GetRemoteItemSpec().GetPath(), "pub/sub/");
  EXPECT_EQ(current.GetRemoteItemSpec().GetInfo().IsFolder(), std::optional<bool>(true));
}

TEST(WindowAccessSpecs, AConnectionGivesItsLoginFolder) {
  ConnectionSettings settings{"server:2121", "anna", "pw", kConnFTP, 0};
  ItemAccessSpec spec = ItemAccessSpecForConnection(settings);
  EXPECT_EQ(spec.GetRemoteItemSpec().GetHost(), "server");
  EXPECT_EQ(spec.GetRemoteItemSpec().GetPort(), 2121);
  EXPECT_EQ(spec.GetRemoteItemSpec().GetPath(), "");
  EXPECT_EQ(spec.GetRemoteItemSpec().GetInfo().IsFolder(), std::optional<bool>(true));
}

TEST(WindowAccessSpecs, FolderPathsTakeASlashExceptOnServersWithoutOne) {
  for (SInt32 type = 0; type <= 19; ++type) {
    bool expected = type != 2 && type != 4 && type != 5 && type != 15 && type != 17;
    EXPECT_EQ(tw_item_state_hook(type), expected) << "server type " << type;
  }
}

}  // namespace

namespace {

class WindowURLsTest : public WindowTableTest {};

TEST_F(WindowURLsTest, AWindowsFolderAndItemsAsURLsAndShortcutRecords) {
  TransferWindow* tw = Take();
  set_window_host(tw, "ftp.example.org");
  set_window_user(tw, "anna");
  set_window_password(tw, "s3cret");
  tw->gftp = std::make_unique<ServerOfType>(kServerUnix);
  std::snprintf(tw->home_dir, sizeof tw->home_dir, "%s", "/home/anna");
  std::snprintf(tw->work_dir, sizeof tw->work_dir, "%s", "/home/anna/pub");
  std::snprintf(tw->list_dir, sizeof tw->list_dir, "%s", "/home/anna/pub");
  tw->work_dir_valid = 1;
  tw->file_list_valid = 1;

  EXPECT_EQ(location_url(tw, false), "ftp://anna:@ftp.example.org/pub/");
  EXPECT_EQ(location_url(tw, true), "ftp://anna:s3cret@ftp.example.org/pub/");
  EXPECT_EQ(item_url(tw, "a b.txt"), "ftp://anna:@ftp.example.org/pub/a%20b.txt");

  ShortcutRecord record;
  shortcut_record_for_path("/home/anna/pub/a.txt", tw, &record);
  EXPECT_STREQ(shortcut_record_name(&record), "a.txt");
  EXPECT_STREQ(shortcut_record_url(&record), "ftp://anna:@ftp.example.org/pub/a.txt");
  shortcut_record_for_path("/home/anna", tw, &record);
  EXPECT_STREQ(shortcut_record_name(&record), "ftp.example.org");

  item_rec folder = Item("docs", kItemFolder);
  shortcut_record_for_folder_entry(folder, tw, &record);
  EXPECT_STREQ(shortcut_record_name(&record), "docs");
  EXPECT_EQ(SInt16(record.item_kind), kItemFolder);
  EXPECT_NE(std::string(shortcut_record_url(&record)).find("/pub/docs"), std::string::npos)
      << shortcut_record_url(&record);

  // And back: a dropped shortcut is an item named by its URL, with the
  // record's date (past 2038 too), size, kind and security.
  record.date = UInt64(4102444800) + 2082844800;
  record.size = SInt64(5) << 32;
  record.connection_kind = 1;
  record.protection = 1;
  item_rec item;
  init_item(&item);
  item_from_shortcut_record(record, &item);
  EXPECT_STREQ(item.name, shortcut_record_url(&record));
  EXPECT_EQ(item.mod_date, SInt64(4102444800) + 2082844800);
  EXPECT_EQ(item.size, SInt64(5) << 32);
  EXPECT_EQ(item.code, kItemFolder);
  EXPECT_EQ(item.conn_kind, 1);
  EXPECT_EQ(item.protect, 1);
  EXPECT_EQ(item.owner, 0);
}

}  // namespace
