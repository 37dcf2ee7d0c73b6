// Shortcuts as they leave the program: the shortcut text byte for byte,
// shortcut records with their passwords, and shortcut documents on disk.
#include "remote/Shortcut.h"

#include "core/Errors.h"
#include "remote/Protocol.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using SO = SessionOptions;
using testpeers::TempFolder;

const EncodingList kUTF8 = MakeEncodingList(kCFStringEncodingUTF8);

ItemAccessSpec Spec(const std::string& url, const SO& options = SO()) {
  return ItemAccessSpec(RemoteItemSpec(url, kUTF8), options);
}

ItemAccessSpec SpecOfKind(const std::string& url, void (*kind)(RemoteItemInfo&)) {
  ItemAccessSpec spec = Spec(url);
  kind(spec.GetRemoteItemSpec().GetInfo());
  return spec;
}

std::string BufferText(const std::vector<Shortcut>& shortcuts, bool kinds, bool brackets, bool auth) {
  Handle buffer = NewHandle(0);
  ShortcutsToURLBuffer(shortcuts, kinds, brackets, auth, buffer);
  std::string text(*buffer, size_t(GetHandleSize(buffer)));
  DisposeHandle(buffer);
  return text;
}

struct Folder {
  FSVolumeRefNum volume;
  SInt32 dirID;
};

Folder FolderOf(const std::string& path) {
  FSRef ref;
  EXPECT_EQ(noErr, FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr));
  FSCatalogInfo info;
  EXPECT_EQ(noErr, FSGetCatalogInfo(&ref, kFSCatInfoVolume | kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr));
  return {info.volume, SInt32(info.nodeID)};
}

std::string LeafOf(const FSSpec& spec) {
  return std::string(reinterpret_cast<const char*>(spec.name) + 1, spec.name[0]);
}

std::vector<std::string> Listing(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(ShortcutText, KindWordsURLsAndSecurityLinesByteForByte) {
  auto folder = [](RemoteItemInfo& info) { info.SetIsFolder(true); };
  auto file = [](RemoteItemInfo& info) { info.SetIsFile(true); };
  auto link = [](RemoteItemInfo& info) { info.SetIsLink(true); };
  auto unknown = [](RemoteItemInfo& info) { info.ClearKind(); };
  struct Case {
    const char* what;
    ItemAccessSpec spec;
    const char* text;  // with kinds, without brackets, with security lines
  } cases[] = {
      {"a folder by Kerberos IV with encryption",
       ItemAccessSpec(SpecOfKind("ftp://anna:secret@h/pub/", folder).GetRemoteItemSpec(),
                      SO(SO::kAuthKerberosIV, SO::kProtectionEncryption, 0)),
       "DIR ftp://anna:@h/pub/\rAUTH KRB4 ENCRYPTION"},
      {"GSS-API with both", Spec("ftp://u@h/pub/", SO(SO::kAuthGSSAPI, SO::kProtectionBoth, 0)),
       "DIR ftp://u@h/pub/\rAUTH GSSAPI BOTH"},
      {"GSS-API clear", Spec("ftp://u@h/pub/", SO(SO::kAuthGSSAPI, SO::kProtectionClear, 0)),
       "DIR ftp://u@h/pub/\rAUTH GSSAPI CLEAR"},
      {"Kerberos IV integrity", Spec("ftp://u@h/pub/", SO(SO::kAuthKerberosIV, SO::kProtectionIntegrity, 0)),
       "DIR ftp://u@h/pub/\rAUTH KRB4 INTEGRITY"},
      {"a kind not known", SpecOfKind("ftp://u@h/pub/x", unknown), "QLT ftp://u@h/pub/x"},
      {"a link", SpecOfKind("ftp://u@h/pub/x", link), "QLT ftp://u@h/pub/x"},
      {"a text file", SpecOfKind("ftp://u@h/pub/notes.txt", file), "TXT ftp://u@h/pub/notes.txt"},
      {"an archive", SpecOfKind("ftp://u@h/pub/archive.sit", file), "GET ftp://u@h/pub/archive.sit"},
      {"SFTP never gets a security line",
       ItemAccessSpec(SpecOfKind("sftp://u:pw@h:2222/a.txt", file).GetRemoteItemSpec(),
                      SO(SO::kAuthGSSAPI, SO::kProtectionBoth, 0)),
       "TXT sftp://u:@h:2222/a.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(BufferText({Shortcut(c.spec)}, true, false, true), c.text) << c.what;
}

TEST(ShortcutText, LinesAreJoinedByOneReturnAndNeverHoldAPassword) {
  std::vector<Shortcut> two = {Shortcut("one", Spec("ftp://anna:secret@a.example/x")),
                               Shortcut("two", Spec("sftp://bob:pw@b.example/y/"))};
  EXPECT_EQ(BufferText(two, false, false, false), "ftp://anna:@a.example/x\rsftp://bob:@b.example/y/");
  EXPECT_EQ(BufferText(two, false, true, false), "<ftp://anna:@a.example/x>\r<sftp://bob:@b.example/y/>");
  EXPECT_EQ(BufferText({}, true, true, true), "");
  // Security lines only when asked for, kinds only when asked for.
  std::vector<Shortcut> secured = {Shortcut(Spec("ftp://u@h/", SO(SO::kAuthGSSAPI, SO::kProtectionBoth, 0)))};
  EXPECT_EQ(BufferText(secured, false, false, false), "ftp://u@h/");
  EXPECT_EQ(ShortcutText(secured, false, true, true), "<ftp://u@h/>\rAUTH GSSAPI BOTH");

  std::vector<ItemAccessSpec> specs = {Spec("ftp://anna:secret@a.example/x"), Spec("ftp://b.example/")};
  Handle buffer = NewHandle(3);
  ItemAccessSpecsToURLBuffer(specs, false, false, false, buffer);
  EXPECT_EQ(std::string(*buffer, size_t(GetHandleSize(buffer))), "ftp://anna:@a.example/x\rftp://b.example/");
  DisposeHandle(buffer);
}

TEST(ShortcutText, UnknownSecurityCodesAreProgrammingErrors) {
  for (SO options : {SO(7, SO::kProtectionClear, 0), SO(SO::kAuthGSSAPI, 4, 0), SO(SO::kAuthKerberosIV, -1, 0)}) {
    EXPECT_THROW(ShortcutText({Shortcut(Spec("ftp://u@h/", options))}, false, false, true), std::logic_error);
    // Without security lines the codes are never looked at.
    EXPECT_EQ(ShortcutText({Shortcut(Spec("ftp://u@h/", options))}, false, false, false), "ftp://u@h/");
  }
}

TEST(Shortcut, NamesRecordsAndPasswords) {
  EXPECT_EQ(Shortcut(Spec("ftp://u@h/")).GetName(), "h");
  EXPECT_EQ(Shortcut(Spec("ftp://u@h")).GetName(), "h");
  EXPECT_EQ(Shortcut(Spec("ftp://u@h/pub/dir/")).GetName(), "dir");

  Shortcut saved("My server", Spec("ftp://anna:secret@h/pub/", SO(SO::kAuthGSSAPI, SO::kProtectionBoth, 4)));
  ShortcutRecord record;
  saved.ToShortcutRecord(record, true);
  EXPECT_STREQ(shortcut_record_name(&record), "My server");
  EXPECT_STREQ(shortcut_record_url(&record), "ftp://anna:secret@h/pub/");
  Shortcut back = ShortcutFromShortcutRecord(record);
  EXPECT_EQ(back, saved);
  EXPECT_EQ(back.Spec().GetRemoteItemSpec().GetPassword(), "secret");

  saved.ToShortcutRecord(record, false);
  EXPECT_STREQ(shortcut_record_url(&record), "ftp://anna:@h/pub/");
}

TEST(ShortcutDocument, ReadsBackWithItsTextAndFinderInformation) {
  TempFolder root("shortcut-doc");
  Folder folder = FolderOf(root.Path());
  std::vector<ItemAccessSpec> specs = {
      ItemAccessSpec(RemoteItemSpec("ftp://anna:secret@h/pub/", kUTF8),
                     SO(SO::kAuthKerberosIV, SO::kProtectionEncryption, 0)),
      SpecOfKind("sftp://bob:pw@h/notes.txt", [](RemoteItemInfo& info) { info.SetIsFile(true); }),
  };
  const std::string expected = "DIR ftp://anna:@h/pub/\rAUTH KRB4 ENCRYPTION\rTXT sftp://bob:@h/notes.txt";

  FSSpec document;
  WriteShortcutDocument(specs, folder.volume, folder.dirID, "Servers \xC3\xA9", false, &document);
  EXPECT_EQ(LeafOf(document), "Servers \xC3\xA9");
  EXPECT_EQ(testpeers::ReadFile(root / "Servers \xC3\xA9"), expected);
  FInfo info;
  ASSERT_EQ(noErr, FSpGetFInfo(&document, &info));
  EXPECT_EQ(info.fdType, kShortcutDocumentType);
  EXPECT_EQ(info.fdCreator, kShortcutDocumentCreator);
  EXPECT_EQ(testpeers::ReadFile(root / "Servers \xC3\xA9").find("secret"), std::string::npos);

  // A name in use: numbered when asked to keep the old file, else replaced.
  FSSpec second;
  WriteShortcutDocument({specs[1]}, folder.volume, folder.dirID, "Servers \xC3\xA9", false, &second);
  EXPECT_EQ(LeafOf(second), "Servers \xC3\xA9 1");
  EXPECT_EQ(testpeers::ReadFile(root / "Servers \xC3\xA9 1"), "TXT sftp://bob:@h/notes.txt");
  WriteShortcutDocument({specs[1]}, folder.volume, folder.dirID, "Servers \xC3\xA9", true, &second);
  EXPECT_EQ(LeafOf(second), "Servers \xC3\xA9");
  EXPECT_EQ(testpeers::ReadFile(root / "Servers \xC3\xA9"), "TXT sftp://bob:@h/notes.txt");
  ASSERT_EQ(noErr, FSpGetFInfo(&second, &info));
  EXPECT_EQ(info.fdType, kShortcutDocumentType);
  EXPECT_EQ(info.fdCreator, kShortcutDocumentCreator);
}

TEST(ShortcutDocument, AWriteStoppedByTheFileSizeLimitLeavesNoFile) {
  TempFolder root("shortcut-doc-limit");
  Folder folder = FolderOf(root.Path());
  // Longer than the limit below, while the Finder information beside the
  // file still fits under it.
  std::string long_path = "ftp://u@h/" + std::string(600, 'p');
  const rlim_t kLimit = 300;

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Without the signal a write past the limit fails with EFBIG.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{kLimit, kLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    try {
      FSSpec document;
      WriteShortcutDocument({Spec(long_path)}, folder.volume, folder.dirID, "big", false, &document);
    } catch (const OSError& error) {
      _exit(error.Number() == dskFulErr ? 0 : 4);
    } catch (...) {
      _exit(5);
    }
    _exit(6);  // written in spite of the limit
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Listing(root.Path()), std::vector<std::string>{});

  // The same document without the limit is written whole.
  FSSpec document;
  WriteShortcutDocument({Spec(long_path)}, folder.volume, folder.dirID, "big", false, &document);
  EXPECT_EQ(testpeers::ReadFile(root / "big"), "QLT " + long_path);
}
