// The document types once installed: the desktop names copies that lost
// their Finder information by their first bytes, and such a copy of a
// shortcut document still opens as one.
#include "app/OneRunningCopy.h"
#include "files/FilesAndForks.h"
#include "tests/engine/documents/document_test_support.h"

#include <cstdlib>

namespace documenttest {
namespace {

struct Ran {
  int status = -1;
  std::string output;
};

// Runs that share a scratch folder share one output file, so the text is read back before
// returning and the runs must follow one another. The status stays apart from the output, which
// lets a caller show the output when the status is wrong.
Ran RunTool(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const testpeers::TempFolder& scratch) {
  const std::string log = scratch / "output";
  Ran ran;
  ran.status = testpeers::Process(argv, env, log).Wait();
  ran.output = testpeers::ReadFile(log);
  return ran;
}

// Goes from the installed files to an open window: install the desktop component under a temporary
// prefix, ask xdg-mime about each copy, ask getFileTypeAndCreator the same in this process, then
// open the copied shortcut against a live server. The later stages depend on the database the
// install step made.
TEST_F(DocumentTest, CopiedDocumentsAreKnownByTheirMIMETypesAndAShortcutStillOpens) {
  testpeers::PyFtpServer server;
  ASSERT_EQ(::mkdir((server.Root() + "/pub").c_str(), 0755), 0);
  WritePattern(server.Root() + "/pub/listed.bin", 100, 12);
  testpeers::TempFolder scratch("types");
  const std::string prefix = scratch / "prefix";
  Ran installed = RunTool(
      {"/usr/bin/cmake", "--install", QUOLT_BINARY_DIR, "--component", "desktop", "--prefix", prefix}, {}, scratch);
  ASSERT_EQ(installed.status, 0) << installed.output;
  const std::string share = prefix + "/share";
  ASSERT_TRUE(testpeers::Exists(share + "/mime/mime.cache")) << installed.output;

  const std::string url = std::string("ftp://") + server.User() + ":" + server.Password() +
                          "@127.0.0.1:" + std::to_string(server.Port()) + "/";
  const std::string originals = scratch / "originals", copies = scratch / "copies";
  std::filesystem::create_directories(originals);
  std::filesystem::create_directories(copies);
  // The texts mix CR and LF line ends, and both shortcut forms, DIR and GET, map to one type.
  // "notes" begins with the same three letters as the mirror document, but an "s" follows where
  // that one has a space, so it must stay text/plain with no type.
  const struct {
    const char* name;
    std::string text;
    const char* mime;
    OSType type;
  } cases[] = {
      {"folder shortcut", "DIR " + url + "pub/\r", "application/x-quolt-shortcut", FOUR_CHAR_CODE("AURL")},
      {"a download", "GET sftp://h.example.org/x.bin\nAUTH GSSAPI CLEAR\n", "application/x-quolt-shortcut",
       FOUR_CHAR_CODE("AURL")},
      {"Mirror document", "URL ftp://h.example.org/site/\rPATH Root:tmp:\rUPLOAD\r", "application/x-quolt-mirror",
       FOUR_CHAR_CODE("QMrr")},
      {"notes", "URLs are not at the start here\n", "text/plain", 0},
  };
  // The desktop's own lookup (gio's), in data folders of this test only.
  const std::map<std::string, std::string> desktop = {
      {"XDG_DATA_HOME", share}, {"XDG_DATA_DIRS", "/usr/share"},         {"XDG_CURRENT_DESKTOP", "GNOME"},
      {"HOME", scratch.Path()}, {"XDG_CONFIG_HOME", scratch / "config"}, {"PATH", "/usr/bin:/bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteWithPython(originals + "/" + c.name, c.text);
    ASSERT_EQ(RunTool({"/bin/cp", originals + "/" + c.name, copies + "/" + c.name}, {}, scratch).status, 0);
    // With no sidecar beside the copy, only the content is left to tell what it is.
    ASSERT_FALSE(testpeers::Exists(copies + "/._" + c.name));
    Ran query = RunTool({"/usr/bin/xdg-mime", "query", "filetype", copies + "/" + c.name}, desktop, scratch);
    EXPECT_EQ(query.status, 0) << query.output;
    EXPECT_EQ(query.output, std::string(c.mime) + "\n");
  }

  // This process asks the same database.
  setenv("XDG_DATA_HOME", share.c_str(), 1);
  setenv("XDG_DATA_DIRS", "/usr/share", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FSSpec spec = SpecOfPath(copies + "/" + c.name);
    // Both start at 1, a value no case expects, so the zeros wanted for "notes" show that the call
    // really wrote them.
    OSType type = 1, creator = 1;
    ASSERT_EQ(getFileTypeAndCreator(&spec, &type, &creator), noErr);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(creator, c.type != 0 ? FOUR_CHAR_CODE("QuLT") : OSType(0));
  }
  // The copied shortcut opens by its type and lists its folder.
  EXPECT_EQ(open_document(SpecOfPath(copies + "/folder shortcut")), noErr);
  // The folder and listing are filled in while the loop turns, so the window is examined only
  // after it rests.
  EXPECT_TRUE(AllRest());
  const std::vector<TransferWindow*> windows = NewWindows();
  // Fatal on a mismatch, because the lines below index windows[0].
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(ErrorText(windows[0]), "");
  // Only the end is matched, so whatever path the server puts before it does not matter. The
  // document's "pub/" has lost its trailing slash by now.
  EXPECT_TRUE(std::regex_search(windows[0]->work_dir, std::regex("/pub$"))) << windows[0]->work_dir;
  item_rec row;
  ASSERT_TRUE(windows[0]->file_list != nullptr && get_item_at_row(windows[0]->file_list, 1, &row));
  EXPECT_STREQ(row.name, "listed.bin");
  // The server is a local of this test and is gone before TearDown runs, so the session is closed
  // while it can still answer.
  Close(windows[0]);
}

}  // namespace
}  // namespace documenttest
