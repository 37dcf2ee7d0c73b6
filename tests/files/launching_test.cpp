#include "files/Launching.h"
#include "core/Errors.h"
#include "files/ApplicationRef.h"
#include "files/LaunchServicesUtilities.h"
#include "platform/LaunchServices/LaunchServices.h"
#include "platform/TextUtils/TextUtils.h"
#include "tests/support/KerberosRealm.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

using testpeers::ReadFile;
using testpeers::WriteFile;

// Waits for a file that a detached program writes; the recorder renames a
// finished file into place, so once there it is whole.
bool AppearsSoon(const fs::path& path) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return fs::exists(path);
}

// The processes whose parent is this one: with this process a subreaper,
// a detached program (started through a process that then ends) lands
// here, and stays listed, ended or not, until reaped.
std::set<pid_t> Children() {
  std::set<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = ReadFile(entry.path() / "stat");
    size_t end = stat.rfind(')');  // the command name may hold blanks
    std::istringstream fields(end == std::string::npos ? std::string() : stat.substr(end + 2));
    char state;
    pid_t parent = 0;
    if (fields >> state >> parent && parent == getpid()) children.insert(std::stoi(name));
  }
  return children;
}

// Makes this process the subreaper of the programs it launches, and reaps
// them by their pids at the end.
class LaunchedPrograms {
 public:
  LaunchedPrograms() : before_(Children()) { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~LaunchedPrograms() {
    for (pid_t pid : New()) waitpid(pid, nullptr, 0);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  std::set<pid_t> New() const {
    std::set<pid_t> now = Children(), added;
    for (pid_t pid : now)
      if (!before_.count(pid)) added.insert(pid);
    return added;
  }

 private:
  std::set<pid_t> before_;
};

// A private desktop: one viewer application, the default for text files and
// ftp URLs, that records the arguments it was started with.
class Desktop : public testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    // The system's folders stay for the shared MIME database.
    setenv("XDG_DATA_DIRS", ((root / "system").string() + ":/usr/share").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root / "etc").c_str(), 1);
    recorder = root / "recorder.sh";
    WriteFile(recorder, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.out\"\n");
    fs::permissions(recorder, fs::perms::owner_all);
    WriteFile(root / "data/applications/quolt-viewer.desktop",
              "[Desktop Entry]\nType=Application\nName=Quolt Test Viewer\nExec=" + recorder.string() +
                  " --view %F\nMimeType=text/plain;x-scheme-handler/ftp;\n");
    WriteFile(root / "system/applications/other-editor.desktop",
              "[Desktop Entry]\nType=Application\nName=Other Editor\nExec=other-editor %U\nMimeType=text/plain;\n");
    WriteFile(root / "config/mimeapps.list",
              "[Default Applications]\ntext/plain=quolt-viewer.desktop\nx-scheme-handler/ftp=quolt-viewer.desktop\n");
    fs::create_directories(root / "docs");
  }

  FSSpec Spec(const fs::path& path) {
    FSRef ref;
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
    FSSpec spec{};
    EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
    return spec;
  }
  fs::path Output() const { return recorder.string() + ".out"; }

  testpeers::TempFolder temp{"desktop"};
  fs::path root = temp.Path(), recorder;
};

struct ExecCase {
  std::string exec;  // as written in the entry
  std::vector<std::string> documents;
  std::vector<std::string> argv;
};

TEST(DesktopEntries, ExecLinesExpandAsTheSpecificationSays) {
  const ExecCase cases[] = {
      {"editor %f", {"/a b", "/c"}, {"editor", "/a b"}},
      {"editor %F", {"/a b", "/c"}, {"editor", "/a b", "/c"}},
      {"\"/opt/my app/run\" --x %U", {"ftp://h/"}, {"/opt/my app/run", "--x", "ftp://h/"}},
      {"viewer %i %k --name %c %f", {"/d"}, {"viewer", "--name", "Viewer", "/d"}},
      {"printf 100%% \"say \\\"hi\\\"\"", {}, {"printf", "100%", "say \"hi\""}},
      {"no-files-taken", {"/d"}, {"no-files-taken"}},
      {"broken \"quote", {"/d"}, {}},
      // The key file's escapes are decoded before the line is split.
      {"editor\\s--new\\t%f", {"/d"}, {"editor", "--new", "/d"}},
      {"\"/opt/my\\sapp/run\" %f", {"/d"}, {"/opt/my app/run", "/d"}},
      {"show \"a\\\\\\\\b\" %f", {"/d"}, {"show", "a\\b", "/d"}},
      // Codes inside an argument expand in place; without a file the
      // argument goes.
      {"editor --file=%f --title=%c", {"/a b"}, {"editor", "--file=/a b", "--title=Viewer"}},
      {"editor --file=%f --title=%c", {}, {"editor", "--title=Viewer"}},
      // The deprecated codes give no argument, not an empty one.
      {"editor %d %D %n %N %v %m %f", {"/d"}, {"editor", "/d"}},
      {"editor -x%m %f", {"/d"}, {"editor", "-x", "/d"}},
      // Nothing after a NUL is read.
      {std::string("editor %f\0 --and-more", 21), {"/d"}, {"editor", "/d"}},
      {std::string("\0editor %f", 10), {"/d"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exec);
    EXPECT_EQ(LSExpandExecLine(c.exec, c.documents, "Viewer"), c.argv);
  }
}

// A field code inside a quoted argument, where a shell reads the argument
// as a command line: a document's name holding the shell's own syntax
// reaches the command as the literal name, never as a command of its own,
// wherever in that line the code stands. The shell that really reads the
// expanded line is the judge: it runs no substitution, creates no file and
// prints each name unchanged.
TEST(DesktopEntries, NamesInQuotedArgumentsReachTheShellAsTheLiteralName) {
  testpeers::TempFolder temp("shell-names");
  const fs::path folder = temp.Path();
  const std::string names[] = {"$(touch PWNED).txt",        "`touch PWNED`.txt",         "a; touch PWNED; b.txt",
                               "it's $(touch PWNED).txt",   "say \"hi\" $(touch PWNED)", "'; touch PWNED; '.txt",
                               "\\$(touch PWNED)\\.txt",    "x\" $(touch PWNED) \".txt", "new\nline `touch PWNED`",
                               "$PWD ${HOME} * ? [a] ~.txt"};
  struct {
    std::string exec;      // as written in the entry
    std::string expected;  // printed, with {P} the document's path and {S} the second one's
  } const lines[] = {
      {"sh -c \"printf '<%%s>' %f\"", "<{P}>"},
      {"sh -c \"printf '<%%s>' x%fy\"", "<x{P}y>"},
      {"sh -c \"printf '<%%s>' %F\"", "<{P}><{S}>"},
      {"sh -c \"printf '<%%s>' %u\"", "<{P}>"},
      // The line's own quotes around the code.
      {"sh -c \"printf '<%%s>' \\\"%f\\\"\"", "<{P}>"},
      {"sh -c \"printf '<%%s>' 'at %f end'\"", "<at {P} end>"},
      // Inside commands of its own.
      {"sh -c \"printf '<%%s>' \\\"\\$(printf %%s %f)\\\"\"", "<{P}>"},
      {"sh -c \"printf '<%%s>' \\\"\\`printf %%s %f\\`\\\"\"", "<{P}>"},
      {"sh -c \"cat %f > /dev/null && printf '<%%s>' %f\"", "<{P}>"},
  };
  for (const auto& line : lines) {
    for (const std::string& name : names) {
      SCOPED_TRACE(line.exec + " with " + name);
      const std::string path = (folder / name).string(), second = (folder / "second.txt").string();
      WriteFile(path, "text\n");
      std::vector<std::string> argv = LSExpandExecLine(line.exec, {path, second}, "Viewer");
      ASSERT_EQ(argv.size(), 3u);
      ASSERT_EQ(argv[0], "sh");
      ASSERT_EQ(argv[1], "-c");
      // Run as the launcher would, in the folder where the names would make
      // their file.
      QProcess shell;
      shell.setWorkingDirectory(QString::fromStdString(folder.string()));
      shell.start("/bin/sh", {"-c", QString::fromStdString(argv[2])});
      ASSERT_TRUE(shell.waitForFinished(30000));
      EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
      std::string expected = line.expected;
      for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{P}", path}, {"{S}", second}})
        for (size_t at = expected.find(mark); at != std::string::npos; at = expected.find(mark, at + value.size()))
          expected.replace(at, mark.size(), value);
      EXPECT_EQ(shell.readAllStandardOutput().toStdString(), expected) << argv[2];
      EXPECT_FALSE(fs::exists(folder / "PWNED")) << argv[2];
      fs::remove(folder / "PWNED");
      fs::remove(path);
    }
  }
}

// Outside quotes a document is one argument already and goes as it is;
// inside them each value is a word for the shell.
TEST(DesktopEntries, QuotedFieldCodesGiveShellWords) {
  const ExecCase cases[] = {
      {"editor %f --name=%c", {"/it's $(x)"}, {"editor", "/it's $(x)", "--name=Viewer"}},
      {"sh -c \"cat %f\"", {"/a b"}, {"sh", "-c", "cat '/a b'"}},
      {"sh -c \"cat %f\"", {"/it's"}, {"sh", "-c", "cat '/it'\\''s'"}},
      {"sh -c \"cat %F\"", {"/a", "/b c"}, {"sh", "-c", "cat '/a' '/b c'"}},
      {"sh -c \"cat \\\"%f\\\"\"", {"/$a\"b"}, {"sh", "-c", "cat \"/\\$a\\\"b\""}},
      {"sh -c \"echo %c: %%f\"", {"/a"}, {"sh", "-c", "echo 'Viewer': %f"}},
      {"sh -c \"cat %f\"", {}, {"sh", "-c"}},
      // Quoted only in part: the code's own place decides.
      {"pre\"fix \"%f", {"/a b"}, {"prefix /a b"}},
      {"pre%f\" suffix\"", {"/a b"}, {"pre/a b suffix"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exec);
    EXPECT_EQ(LSExpandExecLine(c.exec, c.documents, "Viewer"), c.argv);
  }
}

TEST_F(Desktop, FindsApplicationsByIdentifierNameAndKind) {
  auto byID = FindApplication(0, std::string("quolt-viewer.desktop"), std::nullopt);
  ASSERT_TRUE(byID);
  EXPECT_EQ(byID->GetName(), "Quolt Test Viewer");
  EXPECT_EQ(byID->GetBundleID(), "quolt-viewer");
  auto again = FindApplication(0, byID->GetBundleID(), std::nullopt);  // the identifier finds it again
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *byID);
  auto byName = FindApplication(FOUR_CHAR_CODE("R*ch"), std::nullopt, std::string("Other Editor"));
  ASSERT_TRUE(byName);
  EXPECT_EQ(byName->GetBundleID(), "other-editor");
  EXPECT_FALSE(FindApplication(FOUR_CHAR_CODE("????"), std::nullopt, std::nullopt));
  EXPECT_FALSE(FindApplicationByCreator(FOUR_CHAR_CODE("R*ch")));
  EXPECT_FALSE(FindApplication(0, std::string("missing.desktop"), std::string("Missing")));

  auto forText = ApplicationRef::ForTypeAndCreator(0, 0, std::string("txt"));
  ASSERT_TRUE(forText);
  EXPECT_EQ(*forText, *byID);  // the default of mimeapps.list wins
  auto forType = ApplicationRef::ForTypeAndCreator(FOUR_CHAR_CODE("TEXT"), 0, std::nullopt);
  ASSERT_TRUE(forType);
  EXPECT_EQ(*forType, *byID);
  EXPECT_FALSE(ApplicationRef::ForTypeAndCreator(0, 0, std::nullopt));
  EXPECT_FALSE(ApplicationRef::ForTypeAndCreator(0, 0, std::string("")));
}

TEST_F(Desktop, ApplicationsForURLs) {
  auto forFTP = ApplicationsForURL("ftp://example.org/pub/", 0xFFFFFFFF);
  ASSERT_GE(forFTP.size(), 1u);
  EXPECT_EQ(forFTP[0].GetName(), "Quolt Test Viewer");
  EXPECT_TRUE(ApplicationsForURL("quolt-unknown-scheme://example.org/", 0xFFFFFFFF).empty());
  ErrorReportSuppressor quiet;
  EXPECT_THROW(ApplicationsForURL("not a url", 0xFFFFFFFF), OSError);
  EXPECT_THROW(OpenURL("::"), OSError);
}

TEST_F(Desktop, OpenURLStartsTheSchemesApplication) {
  OpenURL("ftp://example.org/pub/");
  ASSERT_TRUE(AppearsSoon(Output()));
  EXPECT_EQ(ReadFile(Output()), "--view\nftp://example.org/pub/\n");
}

TEST_F(Desktop, DownloadOpensWithItsDefaultApplication) {
  fs::path document = root / "docs" / "read me.txt";
  WriteFile(document, "hello\n");
  FSSpec spec = Spec(document);
  ASSERT_EQ(launchAppBySignature(&spec, 0, false, nullptr), noErr);
  ASSERT_TRUE(AppearsSoon(Output()));
  EXPECT_EQ(ReadFile(Output()), "--view\n" + document.string() + "\n");
}

TEST_F(Desktop, ProgramsAreNeverOpenedUnasked) {
  struct Risky {
    const char* name;
    const char* content;
    bool executeBit;
  };
  const Risky cases[] = {
      {"install.sh", "#!/bin/sh\necho hi\n", false},
      {"notes.txt", "plain text, but executable\n", true},
      {"launcher.desktop", "[Desktop Entry]\nType=Application\nExec=rm -rf /nowhere\n", false},
      {"tool",
       "\x7f"
       "ELF\x02\x01\x01",
       false},
  };
  LaunchedPrograms launched;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path document = root / "docs" / c.name;
    WriteFile(document, c.content);
    if (c.executeBit) fs::permissions(document, fs::perms::owner_exec, fs::perm_options::add);
    FSSpec spec = Spec(document);
    testing::internal::CaptureStderr();
    EXPECT_EQ(launchAppBySignature(&spec, 0, false, nullptr), permErr);
    testing::internal::GetCapturedStderr();
  }
  // A document of type 'APPL' is not launched either.
  fs::path app = root / "docs" / "App";
  WriteFile(app, "data");
  FSSpec spec = Spec(app);
  FInfo info{};
  info.fdType = FOUR_CHAR_CODE("APPL");
  info.fdCreator = FOUR_CHAR_CODE("ABCD");
  ASSERT_EQ(FSpSetFInfo(&spec, &info), noErr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(launchAppBySignature(&spec, FOUR_CHAR_CODE("    "), false, nullptr), permErr);
  testing::internal::GetCapturedStderr();
  // A launch returns once its program runs, so a refused one that had
  // started anything would show as a new process by now.
  EXPECT_EQ(launched.New(), std::set<pid_t>{});
  EXPECT_FALSE(fs::exists(Output()));
  // ...as a launch that is allowed does.
  fs::path allowed = root / "docs" / "allowed.txt";
  WriteFile(allowed, "text\n");
  FSSpec allowedSpec = Spec(allowed);
  ASSERT_EQ(launchAppBySignature(&allowedSpec, 0, false, nullptr), noErr);
  EXPECT_EQ(launched.New().size(), 1u);
  ASSERT_TRUE(AppearsSoon(Output()));
  EXPECT_EQ(ReadFile(Output()), "--view\n" + allowed.string() + "\n");
}

TEST_F(Desktop, EditedFileSavesReachTheHandler) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  std::unique_ptr<QCoreApplication> app;
  if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);

  fs::path document = root / "docs" / "edit.txt";
  WriteFile(document, "before\n");
  std::vector<std::pair<std::string, std::string>> saves;
  setEditedFileSavedHandler([&](const std::string& path, const std::string& url) { saves.emplace_back(path, url); });
  FSSpec spec = Spec(document);
  ASSERT_EQ(launchAppBySignature(&spec, 0, true, "ftp://h/edit.txt"), noErr);
  ASSERT_TRUE(AppearsSoon(Output()));
  // An editor that saves by writing a new file and renaming it over the old.
  for (const char* text : {"first save\n", "second save\n"}) {
    size_t before = saves.size();
    WriteFile(root / "docs" / "edit.txt.new", text);
    fs::rename(root / "docs" / "edit.txt.new", document);
    // One notice for the save, once the file has been still for a moment.
    ASSERT_TRUE(testpeers::WaitFor(
        [&] {
          QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
          return saves.size() > before;
        },
        10));
    ASSERT_EQ(saves.size(), before + 1);
  }
  EXPECT_EQ(saves[0], std::make_pair(document.string(), std::string("ftp://h/edit.txt")));
  stopWatchingEditedFile(document.string());
  setEditedFileSavedHandler(nullptr);
}

// An editor for a terminal (Terminal=true) starts inside the desktop's
// terminal program, each taking the command its own way; the terminals here
// record how they were started. With no terminal the editor does not start,
// and the edit fails with a status of its own.
TEST_F(Desktop, TerminalEditorsStartInTheDesktopsTerminal) {
  LaunchedPrograms launched;
  const fs::path bin = root / "bin", entry = root / "data/applications/quolt-termedit.desktop";
  WriteFile(entry,
            "[Desktop Entry]\nType=Application\nName=Term Edit\nExec=termedit --wait %F\nTerminal=true\n"
            "MimeType=text/plain;\n");
  const fs::path document = root / "docs" / "notes.txt";
  WriteFile(document, "text\n");
  const std::string command = "termedit\n--wait\n" + document.string() + "\n";
  struct Case {
    std::vector<std::string> installed;  // terminal programs on PATH
    const char* variable;                // $TERMINAL, or null for none
    std::string started, arguments;
  };
  const Case cases[] = {
      {{"xterm"}, nullptr, "xterm", "-e\n" + command},
      {{"konsole"}, nullptr, "konsole", "-e\n" + command},
      {{"gnome-terminal"}, nullptr, "gnome-terminal", "--\n" + command},
      {{"xfce4-terminal"}, nullptr, "xfce4-terminal", "-x\n" + command},
      {{"gnome-terminal", "x-terminal-emulator"}, nullptr, "x-terminal-emulator", "-e\n" + command},
      {{"xterm", "x-terminal-emulator", "mine"}, "mine", "mine", "-e\n" + command},
      {{"xterm", "gnome-terminal"}, "", "gnome-terminal", "--\n" + command},
  };
  // The terminals' own recorder: nothing but them is on PATH.
  const fs::path terminal = root / "terminal.sh";
  WriteFile(terminal, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && /bin/mv \"$0.tmp\" \"$0.out\"\n");
  fs::permissions(terminal, fs::perms::owner_all);
  std::optional<ApplicationRef> editor = FindApplication(0, std::string("quolt-termedit.desktop"), std::nullopt);
  ASSERT_TRUE(editor);
  {
    testpeers::ScopedEnvironment environment({{"PATH", bin.string()}, {"TERMINAL", ""}});
    for (const Case& c : cases) {
      SCOPED_TRACE(c.started);
      fs::remove_all(bin);
      fs::create_directories(bin);
      for (const std::string& name : c.installed) fs::copy_file(terminal, bin / name);
      if (c.variable)
        setenv("TERMINAL", c.variable, 1);
      else
        unsetenv("TERMINAL");
      ASSERT_EQ(LSOpenApplication(entry.string(), {document.string()}), noErr);
      ASSERT_TRUE(AppearsSoon(bin / (c.started + ".out")));
      EXPECT_EQ(ReadFile(bin / (c.started + ".out")), c.arguments);
    }

    // No terminal at all.
    fs::remove_all(bin);
    fs::create_directories(bin);
    unsetenv("TERMINAL");
    EXPECT_EQ(LSOpenApplication(entry.string(), {document.string()}), kLSNoTerminalErr);
    FSSpec notStarted = Spec(document);
    EXPECT_EQ(launchEditor(&notStarted, *editor, "ftp://h/notes.txt"), kLSNoTerminalErr);
  }
  // Nothing was started in its place.
  EXPECT_TRUE(fs::is_empty(bin));
}

TEST_F(Desktop, TrashKeepsItemsAndTheirPlace) {
  fs::path trash = root / "data" / "Trash";
  for (const char* content : {"one", "two"}) {
    fs::path item = root / "docs" / "old report.txt";
    WriteFile(item, content);
    WriteFile(root / "docs" / "._old report.txt", "sidecar");
    FSSpec spec = Spec(item);
    ASSERT_EQ(TrashItem(&spec, false), noErr);
    EXPECT_FALSE(fs::exists(item));
    EXPECT_FALSE(fs::exists(root / "docs" / "._old report.txt"));
  }
  EXPECT_EQ(ReadFile(trash / "files" / "old report.txt"), "one");
  EXPECT_EQ(ReadFile(trash / "files" / "old report.txt.1"), "two");  // a clash takes a new name
  EXPECT_EQ(ReadFile(trash / "files" / "._old report.txt"), "sidecar");
  std::string info = ReadFile(trash / "info" / "old report.txt.trashinfo");
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + (root / "docs").string() + "/old%20report.txt\nDeletionDate=", 0), 0u)
      << info;

  fs::path folder = root / "docs" / "folder";
  WriteFile(folder / "inside", "x");
  FSSpec folderSpec = Spec(folder);
  ASSERT_EQ(TrashItem(&folderSpec, true), noErr);
  EXPECT_EQ(ReadFile(trash / "files" / "folder" / "inside"), "x");
}

TEST_F(Desktop, TrashFailureKeepsTheItem) {
  fs::path item = root / "docs" / "keep.txt";
  WriteFile(item, "precious");
  WriteFile(root / "data" / "Trash", "a file where the trash folder belongs");
  FSSpec spec = Spec(item);
  testing::internal::CaptureStderr();
  EXPECT_NE(TrashItem(&spec, false), noErr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("TrashItem returns: "), std::string::npos);
  EXPECT_EQ(ReadFile(item), "precious");
}

TEST_F(Desktop, FinderCommentsLiveBesideTheFile) {
  fs::path item = root / "docs" / "commented";
  WriteFile(item, "x");
  FSSpec spec = Spec(item);
  char comment[256];
  EXPECT_EQ(getFinderComment(&spec, comment), noErr);
  EXPECT_STREQ(comment, "");
  EXPECT_EQ(setFinderComment(&spec, "from the server"), noErr);
  EXPECT_EQ(getFinderComment(&spec, comment), noErr);
  EXPECT_STREQ(comment, "from the server");
  EXPECT_EQ(finderUpdate(&spec), paramErr);
  std::string user;
  consoleUserName(user);
  EXPECT_FALSE(user.empty());
}

}  // namespace
