// The command layer without a server: the argument words, what it refuses
// before any window is chosen, which window a command takes, and the first
// state each command enters. The windows' steps are held (no state runs).
#include "engine/Commands.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/StartCommand.h"
#include "platform/AppleEvents/AEInteraction.h"
#include "platform/MemoryManager/MacMemory.h"
#include "prefs/InternetConfig.h"
#include "prefs/Preferences.h"
#include "tests/engine/engine_test_support.h"
#include "tests/support/Settings.h"
#include "tests/support/TempFolder.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using testpeers::TempFolder;

Utilities::FileRef RefOf(const std::string& path) {
  FSRef ref;
  FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr);
  return Utilities::FileRef(ref, false);
}

std::set<TransferWindow*> OpenRecords() {
  std::set<TransferWindow*> open;
  for (int i = 0; i < kWindowTableSize; ++i)
    if (TransferWindow* tw = window_table_record(i); tw != nullptr && tw->window) open.insert(tw);
  return open;
}

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    make_window_table();
    ReadyTestSettings();
    saved_hooks_ = connection_engine_hooks();
    saved_completer_ = SetScriptCommandCompleter(nullptr);
    SetScriptCommandCompleter(saved_completer_);
    install_command_starter();
    before_ = OpenRecords();
  }
  void TearDown() override {
    RestoreHooks();
    for (TransferWindow* tw : OpenRecords())
      if (!before_.count(tw)) {
        tw->gftp.reset();
        // The copy of a Get Info's names is the walk's to free.
        if (tw->aux_list != nullptr) dispose_item_list(&tw->aux_list);
        free_window_record(tw);
      }
  }
  // Records opened since the test began.
  size_t NewRecords() const { return OpenRecords().size() - before_.size(); }

  // A list of names, each a record of the list.
  RecordList* Names(std::vector<std::string> names) {
    RecordList* list = nullptr;
    new_item_list(&list);
    for (const std::string& name : names) {
      item_rec item = Item(name.c_str(), kItemFile);
      append_item(list, &item, nullptr);
    }
    lists_.emplace_back(list);
    return list;
  }

  // A window connected at its working folder, as the engine leaves one that
  // rests with a listing (its steps held).
  TransferWindow* ConnectedWindow(SInt32 kind = kConnFTP) {
    TransferWindow* tw = take_free_window(std::make_unique<TestView>());
    tw->in_use = 1;
    tw->conn_kind = kind;
    new_item_list(&tw->file_list);
    new_item_list(&tw->namelist);
    tw->gftp = std::make_unique<ServerOfType>(1);
    std::strcpy(tw->host, "ftp.example.org");
    std::strcpy(tw->user, "anna");
    std::strcpy(tw->home_dir, "/home/anna");
    std::strcpy(tw->work_dir, "/home/anna");
    std::strcpy(tw->list_dir, "/home/anna");
    tw->server_info_valid = 1;
    tw->work_dir_valid = 1;
    tw->file_list_valid = 1;
    set_conn_state(tw, IDLE);
    return tw;
  }

  // Queues the command in the window and starts it as advance_connection
  // does.
  OSErr Start(TransferWindow* tw, SInt32 cmd, std::vector<std::string> names, UInt32 word = 0) {
    clear_item_list(tw->namelist);
    copy_item_list(tw->namelist, Names(std::move(names)));
    tw->command = cmd;
    tw->command_word = word;
    return do_command_now(tw);
  }

  SteppedWindows held_;

 private:
  // The engine goes back to how the other tests expect it.
  void RestoreHooks() {
    connection_engine_hooks() = saved_hooks_;
    SetScriptCommandCompleter(saved_completer_);
  }
  ConnectionEngineHooks saved_hooks_;
  ScriptCommandCompleter saved_completer_;
  std::set<TransferWindow*> before_;
  struct ListOwner {
    explicit ListOwner(RecordList* l) : list(l) {}
    ListOwner(ListOwner&& other) noexcept : list(other.list) { other.list = nullptr; }
    ~ListOwner() {
      if (list) dispose_item_list(&list);
    }
    RecordList* list;
  };
  std::vector<ListOwner> lists_;
};

TEST(CommandWords, DownloadWordsPackTheirFlags) {
  EXPECT_EQ(encode_download_args(true, true, false, false, false), 0x6000u);
  EXPECT_EQ(encode_download_args(true, false, false, false, false), 0x2000u);
  EXPECT_EQ(encode_download_args(false, false, true, false, false), 0x20000u);
  EXPECT_EQ(encode_download_args(false, false, false, true, false), 0x40000u);
  EXPECT_EQ(encode_download_args(false, false, false, false, true), 0x80000u);
  bool mirror = false, destructive = false, double_click = true, get = true, url = true;
  decode_download_args(0x6000, &mirror, &destructive, &double_click, &get, &url);
  EXPECT_TRUE(mirror && destructive);
  EXPECT_FALSE(double_click || get || url);
  decode_download_args(0x80000, nullptr, nullptr, nullptr, nullptr, &url);
  EXPECT_TRUE(url);
}

TEST(CommandWords, FlagsThatExcludeEachOtherFailTheirCheck) {
  ErrorReportSuppressor quiet;
  struct Case {
    bool mirror, destructive, double_click, get, url;
  };
  for (Case c : {Case{false, true, false, false, false}, Case{true, false, true, false, false},
                 Case{true, false, false, true, false}, Case{true, false, false, false, true},
                 Case{false, false, true, true, false}, Case{false, false, true, false, true},
                 Case{false, false, false, true, true}}) {
    EXPECT_THROW(encode_download_args(c.mirror, c.destructive, c.double_click, c.get, c.url), std::logic_error);
  }
}

TEST(CommandWords, UploadWordsPackFormatsAndFlags) {
  UInt32 word = encode_upload_args(1, 3, true, false, false, false, false, true);
  EXPECT_EQ(word >> 27, 3u);
  EXPECT_EQ((word >> 22) & 0x1F, 1u);
  EXPECT_EQ(word & 0x3FFFFF, 0x100u | 0x8000u);
  EXPECT_EQ(encode_upload_args(0, 0, false, true, true, true, true, false), 0x200u | 0x400u | 0x800u | 0x1000u);

  SInt16 text = 0, binary = 0;
  bool unique = false, mirror = true, destructive = true, archive = true, to_parent = true, resume = false;
  decode_upload_args(nullptr, word, &text, &binary, &unique, &mirror, &destructive, &archive, &to_parent, &resume);
  EXPECT_EQ(text, 1);
  EXPECT_EQ(binary, 3);
  EXPECT_TRUE(unique && resume);
  EXPECT_FALSE(mirror || destructive || archive || to_parent);
}

TEST(CommandWords, EmptyFormatsComeFromTheDefaultAndZipImpliesAnArchive) {
  Setting<SInt16> format(DefaultBinaryUploadFormat, 6);
  SInt16 text = 0, binary = 0;
  bool archive = true;
  decode_upload_args(nullptr, 0, &text, &binary, nullptr, nullptr, nullptr, &archive, nullptr, nullptr);
  EXPECT_EQ(text, 6);
  EXPECT_EQ(binary, 6);
  EXPECT_FALSE(archive);
  decode_upload_args(nullptr, encode_upload_args(1, 13, false, false, false, false, false, false), nullptr, &binary,
                     nullptr, nullptr, nullptr, &archive, nullptr, nullptr);
  EXPECT_EQ(binary, 13);
  EXPECT_TRUE(archive);
  decode_upload_args(nullptr, encode_upload_args(1, 12, false, false, false, false, false, false), nullptr, nullptr,
                     nullptr, nullptr, nullptr, &archive, nullptr, nullptr);
  EXPECT_FALSE(archive);
}

TEST_F(Commands, WhatSFTPCannotDoAndUnknownCodesFailBeforeAWindowIsChosen) {
  ErrorReportSuppressor quiet;
  struct Case {
    SInt32 cmd;
    const char* url;
  };
  for (Case c : {Case{CMD_SEND_COMMAND, "sftp://anna:pw@127.0.0.1/"}, Case{CMD_SEARCH, "sftp://anna:pw@127.0.0.1/"},
                 Case{CMD_ENCRYPTION, "sftp://anna:pw@127.0.0.1/pub/"}, Case{22, "ftp://anna:pw@127.0.0.1/"},
                 Case{-1, "ftp://anna:pw@127.0.0.1/"}}) {
    SCOPED_TRACE(c.url);
    TransferWindow* chosen = reinterpret_cast<TransferWindow*>(1);
    EXPECT_EQ(issue_command(c.cmd, nullptr, c.url, Names({"x"}), nullptr, 0, nullptr, nullptr, &chosen, false), -50);
    EXPECT_EQ(chosen, nullptr);
    EXPECT_EQ(NewRecords(), 0u);
  }
  // Neither a URL nor a window: nothing to act on.
  EXPECT_EQ(issue_command(CMD_REFRESH, nullptr, "not a URL", nullptr, nullptr, 0, nullptr, nullptr, nullptr, false),
            -50);
  EXPECT_EQ(NewRecords(), 0u);
}

TEST_F(Commands, URLsThatWouldSmuggleCommandsOrOptionsAreRefused) {
  ErrorReportSuppressor quiet;
  TransferWindow* given = ConnectedWindow();
  for (const char* url :
       {"ftp://an%0Dna:pw@127.0.0.1/", "ftp://anna:p%0Aw@127.0.0.1/", "ftp://anna:pw@127.0.0.1/a%0D%0ADELE%20b",
        "ftp://anna:pw@127.0.0.1/a%00b", "sftp://-oProxyCommand=x@127.0.0.1/", "ftp://-anna:pw@127.0.0.1/",
        "sftp://anna@-oProxyCommand=x/", "ftp://anna:pw@127.0.0.1/a\r\nDELE b"}) {
    SCOPED_TRACE(url);
    TransferWindow* chosen = nullptr;
    EXPECT_EQ(issue_command(CMD_CHANGE_FOLDER, given, url, Names({""}), nullptr, 0, nullptr, nullptr, &chosen, false),
              -50);
    EXPECT_EQ(chosen, nullptr);
    EXPECT_EQ(given->command, 0);
    EXPECT_EQ(given->quolt_state, IDLE);
  }
  EXPECT_EQ(NewRecords(), 1u);
  // Safe names of the same shape pass.
  EXPECT_NO_THROW(check_url_text("ftp://an-na:p-w@127.0.0.1/a-b%20c"));
  EXPECT_NO_THROW(check_url_text("just some text"));
}

TEST_F(Commands, ANewConnectionTakesANewWindowThatConnects) {
  TransferWindow* chosen = nullptr;
  ASSERT_EQ(issue_command(CMD_CHANGE_FOLDER, nullptr, "ftp://test:secret@127.0.0.1:2121/sub", Names({""}), nullptr, 0,
                          nullptr, nullptr, &chosen, false),
            0);
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->quolt_state, CONNECTING);
  EXPECT_STREQ(chosen->host, "127.0.0.1:2121");
  EXPECT_STREQ(chosen->user, "test");
  EXPECT_STREQ(chosen->password, "secret");
  EXPECT_STREQ(chosen->initial_path, "sub");
  EXPECT_EQ(chosen->command, CMD_CHANGE_FOLDER);
  EXPECT_EQ(chosen->conn_kind, kConnFTP);
  EXPECT_EQ(chosen->encrypt, 1);
  EXPECT_NE(chosen->gftp, nullptr);
  // Its record shows nothing: it has no selection.
  RecordList* selection = Names({"left over"});
  chosen->window->CopySelectedItems(selection);
  EXPECT_EQ(selection->count, 0);

  // It waits with its command, so the same account takes a second window.
  TransferWindow* second = nullptr;
  ASSERT_EQ(issue_command(CMD_REFRESH, nullptr, "ftp://test:secret@127.0.0.1:2121/", nullptr, nullptr, 0, nullptr,
                          nullptr, &second, false),
            0);
  EXPECT_NE(second, chosen);
  // An SFTP URL is SFTP whatever the names' records say.
  TransferWindow* sftp = nullptr;
  ASSERT_EQ(issue_command(CMD_REFRESH, nullptr, "sftp://test:secret@127.0.0.1/", nullptr, nullptr, 0, nullptr, nullptr,
                          &sftp, false),
            0);
  EXPECT_EQ(sftp->conn_kind, kConnSFTP);
  EXPECT_EQ(sftp->protect, 1);
  EXPECT_STREQ(sftp->host, "127.0.0.1");
  // An FTP URL given with an SFTP window connects with FTP.
  TransferWindow* ftp = nullptr;
  ASSERT_EQ(issue_command(CMD_REFRESH, ConnectedWindow(kConnSFTP), "ftp://test:secret@127.0.0.1:2121/", nullptr,
                          nullptr, 0, nullptr, nullptr, &ftp, false),
            0);
  EXPECT_EQ(ftp->conn_kind, kConnFTP);
  EXPECT_STREQ(ftp->host, "127.0.0.1:2121");
}

TEST_F(Commands, ADisconnectedWindowOfTheAccountReconnectsWithItsPassword) {
  TransferWindow* old = ConnectedWindow();
  std::strcpy(old->host, "127.0.0.1:2121");
  std::strcpy(old->user, "test");
  std::strcpy(old->password, "kept");
  set_conn_state(old, IDLE_DISC);
  TransferWindow* other = ConnectedWindow();
  std::strcpy(other->user, "someone else");
  set_conn_state(other, IDLE_DISC);

  TransferWindow* chosen = nullptr;
  ASSERT_EQ(issue_command(CMD_CHANGE_FOLDER, nullptr, "ftp://test:@127.0.0.1:2121/sub", Names({""}), nullptr, 0,
                          nullptr, nullptr, &chosen, false),
            0);
  EXPECT_EQ(chosen, old);
  EXPECT_EQ(old->quolt_state, CONNECTING);
  EXPECT_STREQ(old->password, "kept");
  EXPECT_EQ(other->quolt_state, IDLE_DISC);
  // Asked for a new window, it gets one.
  TransferWindow* fresh = nullptr;
  set_conn_state(old, IDLE_DISC);
  old->command = 0;
  ASSERT_EQ(issue_command(CMD_REFRESH, nullptr, "ftp://test:x@127.0.0.1:2121/", nullptr, nullptr, 0, nullptr, nullptr,
                          &fresh, true),
            0);
  EXPECT_NE(fresh, old);
}

TEST_F(Commands, EachCommandEntersItsFirstState) {
  struct Case {
    SInt32 cmd;
    std::vector<std::string> names;
    UInt32 word;
    SInt16 state;
    const char* cur_name;
    const char* description;
  };
  const Case cases[] = {
      {CMD_REFRESH, {}, 0, GETTING_WD, "", "The action could not be completed"},
      {CMD_PARENT_FOLDER, {}, 0, CHANGING_DIR_UP, "", "Quolt could not open the parent folder"},
      {CMD_CHANGE_FOLDER, {""}, 0, GETTING_WD, "", "Quolt could not open the folder \"\""},
      {CMD_CHANGE_FOLDER, {"docs"}, 0, CHANGING_DIR, "docs", "Quolt could not open the folder \"docs\""},
      {CMD_CHANGE_FOLDER_OR_GET, {"a.txt"}, 0x40000, GET_CHGING_DIR, "a.txt", "Quolt could not open or get \"a.txt\""},
      {CMD_VIEW, {"a.txt"}, 0, VIEW_FILE_START, "a.txt", "Quolt could not view \"a.txt\""},
      {CMD_VIEW, {"a.txt"}, kWordViewAsMedia, EDIT_START, "a.txt", "Quolt could not view \"a.txt\""},
      {CMD_EDIT, {"b.c"}, 0, EDIT_START, "b.c", "Quolt could not edit \"b.c\""},
      {CMD_MAKE_FOLDER, {"new"}, 0, MAKING_DIR, "new", "Quolt could not create the new folder \"new\""},
      {CMD_SEND_COMMAND, {"SITE HELP"}, 0, QUOTE_CMD, "SITE HELP", "Quolt could not send the command \"SITE HELP\""},
      {CMD_SEARCH, {"*.tar"}, 0, SITE_INDEX_CMD, "*.tar", "Quolt could not search for \"*.tar\""},
      {CMD_SET_PERMISSIONS, {"f"}, 0, SETTING_PERMS, "f", "Quolt could not set permissions for \"f\""},
      {CMD_RENAME, {"a", "a", "b", "c"}, 0, RENAMING_FILE, "b", "Quolt could not rename \"b\" to \"c\""},
      {CMD_MOVE, {"x", "d/x"}, 0, MOVING_FILE, "x", "Quolt could not move \"x\" to \"d/x\""},
      {CMD_DELETE, {"old"}, 0, RDEL_START, "", "Quolt could not delete \"old\""},
      {CMD_DELETE, {"a", "b"}, 0, RDEL_START, "", "Quolt could not delete the specified items"},
      {CMD_GET_INFO, {"a", "b"}, 0, RINFO_START, "", "Quolt could not get info for the specified items"},
      {CMD_SERVER_GET,
       {"a"},
       0,
       XFER_GET_SYNC_WAIT,
       "",
       "Quolt could not transfer the specified items between servers"},
      {CMD_SERVER_GET, {"a"}, 0x2000, XFER_GET_START, "", "Quolt could not mirror between servers"},
      {CMD_SERVER_PUT, {"a"}, 0, XFER_PUT_WAITING, "", "Quolt could not transfer the specified items between servers"},
      {CMD_SERVER_PUT, {"a"}, 0x6000, XFER_PUT_GET_LIST, "", "Quolt could not mirror between servers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cmd) + " " + c.description);
    TransferWindow* tw = ConnectedWindow();
    ASSERT_EQ(Start(tw, c.cmd, c.names, c.word), 0);
    EXPECT_STREQ(conn_state_name(tw->quolt_state), conn_state_name(c.state));
    EXPECT_EQ(tw->command, 0);
    EXPECT_EQ(tw->commands.running_command, c.cmd);
    EXPECT_STREQ(tw->cur_name.name, c.cur_name);
    EXPECT_EQ(tw->command_failure_description.text, c.description);
  }
}

TEST_F(Commands, WalksStartAtTheWorkingFolderWithTheCommandsNames) {
  TransferWindow* tw = ConnectedWindow();
  ASSERT_EQ(Start(tw, CMD_GET_INFO, {"a", "b"}), 0);
  EXPECT_EQ(tw->dir_stack_top, 0);
  ASSERT_NE(tw->dir_stack[0].path, nullptr);
  EXPECT_STREQ(*tw->dir_stack[0].path, "/home/anna");
  EXPECT_EQ(tw->dir_stack[0].list, tw->namelist);
  ASSERT_NE(tw->aux_list, nullptr);
  EXPECT_EQ(tw->aux_list->count, 2);

  TransferWindow* server = ConnectedWindow();
  ASSERT_EQ(Start(server, CMD_SERVER_GET, {"a"}), 0);
  EXPECT_EQ(server->engine_values.a, XFER_GET_START);
}

TEST_F(Commands, CommandsThatCannotStartReturnTheWindowToItsListing) {
  ErrorReportSuppressor quiet;
  struct Case {
    SInt32 cmd;
    SInt32 kind;
    std::vector<std::string> names;
    UInt32 word;
    OSErr status;
  };
  for (Case c : {Case{22, kConnFTP, {}, 0, -50}, Case{CMD_SEND_COMMAND, kConnSFTP, {"SITE HELP"}, 0, -50},
                 Case{CMD_SEARCH, kConnSFTP, {"x"}, 0, -50}, Case{CMD_PUT, kConnFTP, {}, 0, -50},
                 Case{CMD_PUT_LIST, kConnFTP, {"x"}, 0, -50}, Case{CMD_RESUME_GET, kConnFTP, {"x"}, 0, -50},
                 Case{CMD_VIEW_FILE_LIST, kConnFTP, {}, 0, -108}}) {
    SCOPED_TRACE(c.cmd);
    TransferWindow* tw = ConnectedWindow(c.kind);
    set_conn_state(tw, CHANGING_DIR);
    EXPECT_EQ(Start(tw, c.cmd, c.names, c.word), c.status);
    EXPECT_EQ(tw->quolt_state, IDLE);
    EXPECT_EQ(tw->command, 0);
  }
}

TEST_F(Commands, SeveralItemsPutUnderOneNameNeedAnArchiveFormat) {
  TempFolder folder;
  TransferWindow* tw = ConnectedWindow();
  FSSpec specs[3];
  for (int i = 0; i < 3; ++i) {
    std::string path = folder / ("f" + std::to_string(i));
    testpeers::WriteFile(path, "x");
    specs[i] = RefOf(path).GetFSSpec();
  }
  tw->fsspec_handle = NewHandle(sizeof specs);
  std::memcpy(*tw->fsspec_handle, specs, sizeof specs);
  EXPECT_EQ(Start(tw, CMD_PUT_LIST, {"all.bin"}, encode_upload_args(1, 3, false, false, false, false, false, false)),
            -50);
}

TEST_F(Commands, RenamesOfAnItemToItselfStartNothingAndComplete) {
  TransferWindow* tw = ConnectedWindow();
  int completed = 0;
  tw->completion = [&] { ++completed; };
  EXPECT_EQ(Start(tw, CMD_RENAME, {"a", "a"}), 0);
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(tw->quolt_state, IDLE);
  EXPECT_EQ(tw->commands.running_command, 0);
  EXPECT_FALSE(tw->completion);

  // Encryption already as asked for: nothing to do.
  TransferWindow* sftp = ConnectedWindow(kConnSFTP);
  EXPECT_EQ(Start(sftp, CMD_ENCRYPTION, {}, 1), 0);
  EXPECT_EQ(sftp->quolt_state, IDLE);
  TransferWindow* ftp = ConnectedWindow();
  EXPECT_EQ(Start(ftp, CMD_ENCRYPTION, {}, 0), 0);
  EXPECT_EQ(ftp->quolt_state, IDLE);
  EXPECT_EQ(Start(ftp, CMD_ENCRYPTION, {}, 1), 0);
  EXPECT_EQ(ftp->quolt_state, ENABLING_ENCRYPTION);
}

TEST_F(Commands, AGetFindsItsDownloadFolderOrAsksForIt) {
  TempFolder folder;
  Setting<bool> use_folder(UseDownloadFolder, false);
  // A destination folder given with the command.
  TransferWindow* tw = ConnectedWindow();
  FSSpec spec = RefOf(folder.Path()).GetFSSpec();
  tw->fsspec_handle = NewHandle(sizeof spec);
  std::memcpy(*tw->fsspec_handle, &spec, sizeof spec);
  ASSERT_EQ(Start(tw, CMD_GET, {"a"}, kWordGetCommand), 0);
  EXPECT_EQ(tw->quolt_state, RGET_START);
  EXPECT_EQ(tw->download_folder.folder_id, SInt32(RefOf(folder.Path()).GetNodeID()));
  EXPECT_EQ(tw->command_options[kOptionGetDownload], 1);

  // None: the sheet asks; the download starts when a folder is chosen.
  std::string prompt;
  start_command_hooks().choose_download_folder = [&](TransferWindow*, const std::string& text) { prompt = text; };
  TransferWindow* asks = ConnectedWindow();
  ASSERT_EQ(Start(asks, CMD_GET, {"a", "b"}), 0);
  EXPECT_EQ(prompt, "Save the downloaded items in:");
  EXPECT_EQ(asks->quolt_state, IDLE);
  EXPECT_EQ(asks->command, 0);
  start_get_in_chosen_folder(asks, RefOf(folder.Path()));
  EXPECT_EQ(asks->quolt_state, RGET_START);
  EXPECT_EQ(asks->dir_stack[0].list, asks->namelist);

  // A script that may not interact is not asked.
  AppleEvent event, reply;
  AECreateList(nullptr, 0, true, &event);
  AECreateList(nullptr, 0, true, &reply);
  {
    AEEventHandling handling(&event, &reply, kAENeverInteract);
    TransferWindow* scripted = ConnectedWindow();
    EXPECT_EQ(Start(scripted, CMD_GET, {"a"}), -1713);
    EXPECT_EQ(scripted->quolt_state, IDLE);
  }
  start_command_hooks().choose_download_folder = nullptr;
  AEDisposeDesc(&event);
  AEDisposeDesc(&reply);
}

TEST_F(Commands, AnItemNamedByAURLRunsWhereTheURLSays) {
  // The working folder already: at once.
  TransferWindow* here = ConnectedWindow();
  std::strcpy(here->password, "secret");
  RecordList* names = Names({"ftp://anna:@ftp.example.org/f.txt"});
  ASSERT_EQ(queue_command_at_url(CMD_GET_INFO, here, names), 0);
  EXPECT_EQ(here->quolt_state, RINFO_START);
  EXPECT_EQ(here->commands.running_command, CMD_GET_INFO);
  item_rec first;
  ASSERT_TRUE(get_item_at_row(names, 1, &first));
  EXPECT_STREQ(first.name, "f.txt");

  // Another folder of the same account: the window goes there first.
  TransferWindow* there = ConnectedWindow();
  names = Names({"ftp://ANNA:@FTP.example.org/docs/f.txt"});
  ASSERT_EQ(queue_command_at_url(CMD_DELETE, there, names), 0);
  EXPECT_EQ(there->quolt_state, CHANGING_DIR);
  EXPECT_STREQ(there->cur_name.name, "docs/");
  EXPECT_EQ(there->cur_name.code, kItemFolder);
  EXPECT_EQ(there->command, CMD_DELETE);

  // Another server: the window reconnects, and the old account's password
  // stays behind.
  TransferWindow* away = ConnectedWindow();
  std::strcpy(away->password, "secret");
  away->gftp.reset();  // no session to end politely
  names = Names({"ftp://other.example.org/pub/f.txt"});
  ASSERT_EQ(queue_command_at_url(CMD_GET, away, names), 0);
  EXPECT_EQ(away->quolt_state, CONNECTING);
  EXPECT_STREQ(away->host, "other.example.org");
  EXPECT_STREQ(away->user, "");
  EXPECT_STREQ(away->password, "");
  EXPECT_STREQ(away->initial_path, "pub/");
  EXPECT_EQ(away->command, CMD_GET);
}

TEST(AppleEventInteraction, AnEventAnswersWhetherItsHandlerMayAsk) {
  EXPECT_EQ(AEInteractWithUser(-1, nullptr, nullptr), noErr);
  AppleEvent event, reply;
  AECreateList(nullptr, 0, true, &event);
  AECreateList(nullptr, 0, true, &reply);
  {
    AEEventHandling never(&event, &reply, kAENeverInteract);
    EXPECT_EQ(AEInteractWithUser(-1, nullptr, nullptr), errAENoUserInteraction);
    {
      AEEventHandling can(&event, &reply, kAECanInteract);
      EXPECT_EQ(AEInteractWithUser(-1, nullptr, nullptr), noErr);
    }
    EXPECT_EQ(AEInteractWithUser(-1, nullptr, nullptr), errAENoUserInteraction);
  }
  EXPECT_EQ(AEInteractWithUser(-1, nullptr, nullptr), noErr);
  AEDisposeDesc(&event);
  AEDisposeDesc(&reply);
}

TEST_F(Commands, AScriptedCommandIsSuspendedAndAnsweredWithItsResult) {
  std::vector<SInt16> answers;
  AEReplySink previous = AESetReplySink([&](const AppleEvent&, const AppleEvent& reply) {
    AEDesc number;
    SInt16 code = 0;
    if (AEGetParamDesc(&reply, keyErrorNumber, typeSInt16, &number) == noErr) {
      AEGetDescData(&number, &code, sizeof code);
      AEDisposeDesc(&number);
    }
    answers.push_back(code);
  });
  AppleEvent event, reply;
  AECreateList(nullptr, 0, true, &event);
  AECreateList(nullptr, 0, true, &reply);
  TransferWindow* chosen = nullptr;
  bool suspended = false;
  {
    AEEventHandling handling(&event, &reply, kAECanInteract);
    ASSERT_EQ(issue_command(CMD_CHANGE_FOLDER, nullptr, "ftp://test:secret@127.0.0.1:2121/sub", Names({""}), nullptr, 0,
                            &event, &reply, &chosen, false),
              0);
    suspended = handling.Suspended();
  }
  ASSERT_TRUE(suspended);
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->event.dataHandle, event.dataHandle);
  EXPECT_TRUE(answers.empty());
  report_conn_error(chosen, -36, nullptr, false, false);
  EXPECT_EQ(answers, std::vector<SInt16>{-36});
  EXPECT_EQ(chosen->event.dataHandle, nullptr);
  EXPECT_EQ(chosen->command, 0);
  AESetReplySink(previous);
}

TEST(UploadLineEnds, SFTPTakesItsPreferenceAndFTPSendsCRLF) {
  ReadyTestSettings();
  TransferWindow tw;
  tw.conn_kind = kConnFTP;
  EXPECT_EQ(upload_text_eol_style(&tw), 3);
  tw.conn_kind = kConnSFTP;
  for (SInt16 style : {SInt16(0), SInt16(2), SInt16(3), SInt16(4), SInt16(-1)}) {
    Setting<SInt16> setting(SFTPUploadTextEOLStyle, style);
    EXPECT_EQ(upload_text_eol_style(&tw), style >= 0 && style <= 3 ? style : 0) << style;
  }
}

}  // namespace
