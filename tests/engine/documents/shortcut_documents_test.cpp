// Shortcut documents against pyftpdlib and the GSS-API FTP server: what
// each kind of line starts, how downloads are gathered into commands, and
// lines that must start nothing.
#include "engine/ShortcutDocuments.h"
#include "platform/Files/Aliases.h"
#include "platform/ResourceManager/Resources.h"
#include "tests/engine/documents/document_test_support.h"
#include "tests/support/KerberosRealm.h"

namespace documenttest {
namespace {

// Three downloads in two folders, among lines that start nothing: a kind
// nobody knows, a URL that does not parse, one that would put a command on
// the connection's way, a security line of no known mechanism.
TEST_F(DocumentTest, DownloadLinesInTwoFoldersRunAsOneDownloadAndBadLinesAreSkipped) {
  for (const char* end : {"\r", "\n"}) {
    SCOPED_TRACE(end[0] == '\r' ? "CR" : "LF");
    testpeers::PyFtpServer server;
    const std::string url = std::string("ftp://") + server.User() + ":" + server.Password() +
                            "@127.0.0.1:" + std::to_string(server.Port()) + "/";
    ASSERT_EQ(::mkdir((server.Root() + "/a").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((server.Root() + "/b").c_str(), 0755), 0);
    const std::string one = WritePattern(server.Root() + "/a/one.bin", 70000, 1);
    const std::string two = WritePattern(server.Root() + "/a/two.bin", 3000, 2);
    const std::string three = WritePattern(server.Root() + "/b/three.bin", 150000, 3);
    const std::string text = std::string("GET ") + url + "a/one.bin" + end +   //
                             "FTP " + url + "a/not-a-kind.bin" + end +         //
                             "GET ftp://bad host name/x" + end +               //
                             "GET " + url + "a/x%0D%0ADELE%20two.bin" + end +  //
                             "get " + url + "a/lower-case.bin" + end +         //
                             "TXT " + url + "a/two.bin" + end +                //
                             "AUTH FOO ENCRYPTION" + end +                     //
                             "GET " + url + "b/three.bin" + end;
    testpeers::TempFolder documents("docs");
    testpeers::TempFolder folder("got");
    destination = folder.Path();
    TranscriptCapture transcript;
    EXPECT_EQ(OpenShortcutText(documents / "three downloads", text), noErr);
    const std::vector<TransferWindow*> windows = NewWindows();
    EXPECT_EQ(windows.size(), 1u);
    EXPECT_EQ(AllErrors(), "");
    EXPECT_EQ(testpeers::Sha256OfFile(folder / "one.bin"), one) << transcript.text;
    EXPECT_EQ(testpeers::Sha256OfFile(folder / "two.bin"), two);
    EXPECT_EQ(testpeers::Sha256OfFile(folder / "three.bin"), three);
    std::set<std::string> got;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
      got.insert(entry.path().filename().string());
    EXPECT_EQ(got, (std::set<std::string>{"one.bin", "two.bin", "three.bin"}));
    EXPECT_EQ(server.Log().find("DELE"), std::string::npos);
    EXPECT_EQ(server.Log().find("not-a-kind"), std::string::npos);
    // The password served the connection and was never written down.
    EXPECT_EQ(transcript.text.find(server.Password()), std::string::npos) << transcript.text;
    for (TransferWindow* tw : windows) Close(tw);
  }
}

// "DIR " opens a window on the folder that lists it; "QLTD", and "QLT " as
// the program writes an item of unknown kind, get a file.
TEST_F(DocumentTest, FolderLinesListTheFolderAndOpenLinesGetAFile) {
  testpeers::PyFtpServer server;
  const std::string url = std::string("ftp://") + server.User() + ":" + server.Password() +
                          "@127.0.0.1:" + std::to_string(server.Port()) + "/";
  ASSERT_EQ(::mkdir((server.Root() + "/pub").c_str(), 0755), 0);
  const std::string sum = WritePattern(server.Root() + "/pub/item.bin", 9000, 4);
  WritePattern(server.Root() + "/pub/other.txt", 10, 5);
  testpeers::TempFolder documents("docs");
  {
    SCOPED_TRACE("DIR");
    EXPECT_EQ(OpenShortcutText(documents / "folder", "DIR " + url + "pub/\r"), noErr);
    const std::vector<TransferWindow*> windows = NewWindows();
    ASSERT_EQ(windows.size(), 1u);
    TransferWindow* tw = windows.front();
    EXPECT_EQ(ErrorText(tw), "");
    EXPECT_EQ(tw->quolt_state, IDLE);
    EXPECT_TRUE(std::regex_search(tw->work_dir, std::regex("/pub$"))) << tw->work_dir;
    std::set<std::string> listed;
    item_rec row;
    for (SInt32 i = 1; tw->file_list != nullptr && get_item_at_row(tw->file_list, i, &row); ++i)
      listed.insert(row.name);
    EXPECT_EQ(listed, (std::set<std::string>{"item.bin", "other.txt"}));
    Close(tw);
  }
  for (const char* kind : {"QLTD", "QLT "}) {
    SCOPED_TRACE(kind);
    testpeers::TempFolder folder("got");
    destination = folder.Path();
    EXPECT_EQ(OpenShortcutText(documents / "open", std::string(kind) + url + "pub/item.bin"), noErr);
    const std::vector<TransferWindow*> windows = NewWindows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(AllErrors(), "");
    EXPECT_EQ(testpeers::Sha256OfFile(folder / "item.bin"), sum);
    Close(windows.front());
  }
}

// A document that would open more windows than a few asks first: declined,
// or with nobody to ask, it opens nothing; agreed, every place opens.
TEST_F(DocumentTest, ADocumentOfManyPlacesAsksBeforeItOpensThem) {
  testpeers::PyFtpServer server;
  const std::string url = std::string("ftp://") + server.User() + ":" + server.Password() +
                          "@127.0.0.1:" + std::to_string(server.Port()) + "/";
  const size_t places = kShortcutDocumentQuietWindows + 1;
  std::string text;
  for (size_t i = 0; i < places; ++i) {
    ASSERT_EQ(::mkdir((server.Root() + "/d" + std::to_string(i)).c_str(), 0755), 0);
    text += "DIR " + url + "d" + std::to_string(i) + "/\r";
  }
  testpeers::TempFolder documents("docs");
  const ShortcutDocumentHooks saved = shortcut_document_hooks();
  std::vector<size_t> asked;
  for (const bool agree : {false, true}) {
    SCOPED_TRACE(agree ? "agreed" : "declined");
    shortcut_document_hooks().confirm_many_windows = [&](size_t windows) {
      asked.push_back(windows);
      return agree;
    };
    const std::vector<TransferWindow*> windows_before = NewWindows();
    EXPECT_EQ(OpenShortcutText(documents / "many", text), agree ? noErr : userCanceledErr);
    ASSERT_EQ(asked.size(), agree ? 2u : 1u);
    EXPECT_EQ(asked.back(), places);
    const std::vector<TransferWindow*> windows = NewWindows();
    EXPECT_EQ(windows.size(), agree ? places : 0u);
    if (!agree) {
      EXPECT_EQ(server.Log().find("USER"), std::string::npos) << server.Log();
    }
    for (TransferWindow* tw : windows) Close(tw);
  }
  shortcut_document_hooks().confirm_many_windows = nullptr;
  EXPECT_EQ(OpenShortcutText(documents / "many", text), userCanceledErr);
  EXPECT_TRUE(NewWindows().empty());
  // A few open without a question.
  std::string few;
  for (size_t i = 0; i < 2; ++i) few += "DIR " + url + "d" + std::to_string(i) + "/\r";
  EXPECT_EQ(OpenShortcutText(documents / "few", few), noErr);
  const std::vector<TransferWindow*> windows = NewWindows();
  EXPECT_EQ(windows.size(), 2u);
  for (TransferWindow* tw : windows) Close(tw);
  shortcut_document_hooks() = saved;
}

// A security line belongs to the place before it: that item logs in with
// GSS-API and protects its data, while a plain line in the same document
// gets a command and a connection of its own.
TEST_F(DocumentTest, ASecurityLineGivesItsItemGssApiWithProtectionInACommandOfItsOwn) {
  testpeers::KerberosRealm realm;
  QUOLT_REQUIRE_PEER(realm);
  testpeers::ScopedEnvironment environment(realm.ClientEnvironment());
  testpeers::GssFtpServer secure(realm);
  ASSERT_TRUE(secure.Available()) << secure.Why();
  testpeers::PyFtpServer plain;
  const std::string secret = WritePattern(secure.Root() + "/secret.bin", 20000, 6);
  const std::string open = WritePattern(plain.Root() + "/open.bin", 5000, 7);
  const std::string text = "GET ftp://" + std::string(testpeers::KerberosRealm::kUser) +
                           "@localhost:" + std::to_string(secure.Port()) + "/secret.bin\r" +
                           "AUTH GSSAPI ENCRYPTION\r" + "GET ftp://" + plain.User() + ":" + plain.Password() +
                           "@127.0.0.1:" + std::to_string(plain.Port()) + "/open.bin\r";
  testpeers::TempFolder documents("docs");
  testpeers::TempFolder folder("got");
  destination = folder.Path();
  EXPECT_EQ(OpenShortcutText(documents / "secure", text), noErr);
  const std::vector<TransferWindow*> windows = NewWindows();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(AllErrors(), "");
  std::map<std::string, SInt32> kinds;
  for (TransferWindow* tw : windows) kinds[tw->host] = tw->conn_kind;
  EXPECT_EQ(kinds["localhost:" + std::to_string(secure.Port())], kConnFTPGSSAPI);
  EXPECT_EQ(kinds["127.0.0.1:" + std::to_string(plain.Port())], kConnFTP);
  EXPECT_EQ(testpeers::Sha256OfFile(folder / "secret.bin"), secret) << secure.Log();
  EXPECT_EQ(testpeers::Sha256OfFile(folder / "open.bin"), open);
  EXPECT_TRUE(secure.LogShows("CMD PROT P")) << secure.Log();
  EXPECT_TRUE(secure.LogShows("CMD RETR secret.bin")) << secure.Log();
  for (TransferWindow* tw : windows) Close(tw);
}

// "MPT " names its local folder by the alias 'SORC' 128 beside the
// document; the mirror window it asks for is not in the program yet.
TEST_F(DocumentTest, AMirrorLineReadsItsFolderFromTheResourceForkOrReturnsWhyNot) {
  testpeers::TempFolder documents("docs");
  testpeers::TempFolder local("local");
  const std::string line = "MPT ftp://u:secret@127.0.0.1:21/pub/\r";
  enum Fork { kNone, kOtherResource, kAlias };
  const struct {
    const char* name;
    Fork fork;
    bool window;
    OSErr status;
  } cases[] = {
      {"no sidecar", kNone, true, eofErr},
      {"no 'SORC' 128", kOtherResource, true, resNotFound},
      {"the alias, no mirror window", kAlias, false, unimpErr},
      {"the alias and a mirror window", kAlias, true, noErr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = documents / c.name;
    WriteWithPython(path, line);
    FSSpec spec = SpecOfPath(path);
    if (c.fork != kNone) {
      FSpCreateResFile(&spec, FOUR_CHAR_CODE("QuLT"), FOUR_CHAR_CODE("AURL"), 0);
      ASSERT_EQ(ResError(), noErr);
      short file = FSpOpenResFile(&spec, fsRdWrPerm);
      ASSERT_NE(file, -1);
      if (c.fork == kAlias) {
        FSRef folder;
        ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(local.Path().c_str()), &folder, nullptr), noErr);
        AliasHandle alias = nullptr;
        ASSERT_EQ(FSNewAlias(nullptr, &folder, &alias), noErr);
        AddResource(alias, FOUR_CHAR_CODE("SORC"), 128, reinterpret_cast<const unsigned char*>("\0"));
      } else {
        Handle other = NewHandle(4);
        AddResource(other, FOUR_CHAR_CODE("SORC"), 129, reinterpret_cast<const unsigned char*>("\0"));
      }
      ASSERT_EQ(ResError(), noErr);
      CloseResFile(file);
    }
    std::vector<MirrorWindowRequest> asked;
    mirror_document_hooks().open_mirror_window = nullptr;
    if (c.window)
      mirror_document_hooks().open_mirror_window = [&](const MirrorWindowRequest& request) {
        asked.push_back(request);
        return noErr;
      };
    EXPECT_EQ(open_shortcut_document_file(&spec), c.status);
    EXPECT_TRUE(NewWindows().empty());
    if (c.status == noErr) {
      ASSERT_EQ(asked.size(), 1u);
      ASSERT_TRUE(asked[0].local_folder.has_value());
      UInt8 got[4096];
      ASSERT_EQ(FSRefMakePath(&*asked[0].local_folder, got, sizeof got), noErr);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(got)), local.Path());
      ASSERT_TRUE(asked[0].first.has_value());
      EXPECT_EQ(asked[0].first->GetRemoteItemSpec().GetName(), "pub");
      EXPECT_TRUE(asked[0].upload);
      EXPECT_TRUE(asked[0].delete_strays);
    } else {
      EXPECT_TRUE(asked.empty());
    }
  }
}

}  // namespace
}  // namespace documenttest
