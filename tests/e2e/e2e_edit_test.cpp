// Editing files on the server with an editor of the person's choosing: the
// file is downloaded and opened in the editor chosen for text files, and
// every save the editor makes goes back to the server; Edit New File makes
// a file the server does not have yet. The editor is a small script that a
// desktop entry in the person's own data folder names, chosen earlier as
// the text editor in Preferences. The built program runs on the tests'
// display with a window manager, driven by mouse and keys, against
// pyftpdlib on 127.0.0.1.
#include "tests/e2e/e2e_support.h"
#include "tests/support/KerberosRealm.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif

namespace {

constexpr const char* kPassword = "Pw-e2e-edit-3v";
constexpr const char* kFirstSave = "first save\n";
constexpr const char* kSecondSave = "the second save, longer\n";

testpeers::XSession& X() { return e2e::Display(); }

// The editor's desktop entry, chosen as the text editor in Preferences: what
// Preferences keeps of that choice.
std::map<std::string, std::string> EditorChosen() {
  return {{"Types",
           "<dict><key>public.text</key><dict><key>Editor</key><dict>"
           "<key>BundleID</key><string>quolt-e2e-scribe</string>"
           "<key>Name</key><string>Scribe</string>"
           "</dict></dict></dict>"}};
}

// The editor: it keeps a copy of the file as it was given, saves once in
// place, and once told to go on (the file "go-NAME" beside it), saves again
// the way many editors do, a new file renamed over the old.
void InstallEditor(const std::string& home, const std::string& folder) {
  std::filesystem::create_directories(folder);
  const std::string program = folder + "/scribe.sh";
  // The texts it saves are kFirstSave and kSecondSave.
  testpeers::WriteFile(program, "#!/bin/sh\nfolder='" + folder + "'\n" + R"(name=$(basename "$1")
cp "$1" "$folder/opened-$name"
printf 'first save\n' > "$1"
i=0
while [ ! -e "$folder/go-$name" ] && [ $i -lt 1800 ]; do sleep 0.1; i=$((i+1)); done
printf 'the second save, longer\n' > "$1.new"
mv "$1.new" "$1"
)");
  chmod(program.c_str(), 0755);
  testpeers::WriteFile(
      home + "/.local/share/applications/quolt-e2e-scribe.desktop",
      "[Desktop Entry]\nType=Application\nName=Scribe\nExec=" + program + " %f\nMimeType=text/plain;\n");
}

// A person's Quolt, with the editor chosen, connected to the server's /pub/.
struct Editing {
  std::unique_ptr<e2e::QuoltProgram> quolt;
  std::string front, window;
  QRect place;
  std::string editor_folder;

  // environment: set for the program alone (an empty value unsets).
  void Start(const e2e::PacedFtpServer& server, const std::map<std::string, std::string>& settings = EditorChosen(),
             const std::map<std::string, std::string>& environment = {}) {
    {
      testpeers::ScopedEnvironment scoped(environment);
      for (const auto& [name, value] : environment)
        if (value.empty()) unsetenv(name.c_str());
      quolt = std::make_unique<e2e::QuoltProgram>(X(), QUOLT_BINARY, std::vector<std::string>{}, settings);
    }
    editor_folder = quolt->Home() + "/scribe";
    InstallEditor(quolt->Home(), editor_folder);
    front = e2e::WaitForFirstWindow(X());
    ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt->Log();
    e2e::Account account{"127.0.0.1", server.User(), kPassword, "/pub/", server.Port()};
    ASSERT_FALSE(e2e::ConnectThroughTheForm(X(), front, account).empty()) << "no New Connection form";
    window = X().WaitForWindow("127\\.0\\.0\\.1", 60);
    ASSERT_FALSE(window.empty()) << "no transfer window\n" << quolt->Log();
    ASSERT_TRUE(server.LogShows("listing command", 60)) << "the folder was never listed\n" << quolt->Log();
    X().Activate(window);
    std::optional<QRect> at = X().WindowPlace(window);
    ASSERT_TRUE(at.has_value());
    place = *at;
    ASSERT_TRUE(e2e::WaitPainted(X(), e2e::ListArea(place), 60)) << "the list shows no rows";
  }
  // The toolbar's Edit: the selected files, or with none Edit New File.
  void ClickEdit() {
    X().Activate(window);
    X().Click(place.topLeft() + QPoint(232, 38));
  }
  void EditRow(int row) {
    X().Activate(window);
    X().Click(e2e::Row(place, row));
    ClickEdit();
  }
  void LetEditorGoOn(const std::string& name) { testpeers::WriteFile(editor_folder + "/go-" + name, ""); }
};

bool ServerHas(const std::string& path, const std::string& bytes, double timeout_seconds = 120) {
  return testpeers::WaitFor([&] { return std::filesystem::exists(path) && testpeers::ReadFile(path) == bytes; },
                            timeout_seconds);
}

}  // namespace

// Edit on a text file hands the downloaded file to the chosen editor; its
// first save and its second, made by renaming a new file over the old, each
// reach the server. Edit New File with a name the server does not have
// opens an empty file in the editor, and its save makes the file on the
// server. Once the editor's program is gone, Edit ends in an alert that
// gives the launch's own failure, and nothing goes to the server.
TEST(EndToEndEdit, SavesGoBackANewFileIsMadeAndAnEditorThatCannotStartPutsNothingBack) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  const std::string pub = server.Root() + "/pub";
  std::filesystem::create_directories(pub);
  const std::string original = "as the server had it\n";
  testpeers::WriteFile(pub + "/notes.txt", original);

  Editing e;
  ASSERT_NO_FATAL_FAILURE(e.Start(server));

  e.EditRow(0);
  ASSERT_TRUE(ServerHas(pub + "/notes.txt", kFirstSave)) << "the first save did not reach the server\n"
                                                         << server.Log() << e.quolt->Log();
  EXPECT_EQ(testpeers::ReadFile(e.editor_folder + "/opened-notes.txt"), original);
  e2e::KeepScreen(X(), "e2e-edit-first-save.png", e.window);
  e.LetEditorGoOn("notes.txt");
  ASSERT_TRUE(ServerHas(pub + "/notes.txt", kSecondSave)) << "the second save did not reach the server\n"
                                                          << server.Log() << e.quolt->Log();
  e2e::KeepScreen(X(), "e2e-edit-second-save.png", e.window);
  EXPECT_TRUE(e2e::Alerts(X()).empty()) << "an alert showed\n" << e.quolt->Log();

  // Nothing selected: the toolbar's Edit is Edit New File, which asks for
  // the name.
  X().Activate(e.window);
  X().Click(e2e::Row(e.place, 8));
  e.ClickEdit();
  const std::string sheet = e2e::WaitForAlert(X(), 60);
  ASSERT_FALSE(sheet.empty()) << "Edit New File asks for no name\n" << e.quolt->Log();
  e2e::KeepScreen(X(), "e2e-edit-new-file-sheet.png", sheet);
  X().Activate(sheet);
  X().Type("fresh.txt");
  X().Key("Return");
  ASSERT_TRUE(ServerHas(pub + "/fresh.txt", kFirstSave)) << "the new file's save did not make it on the server\n"
                                                         << server.Log() << e.quolt->Log();
  EXPECT_EQ(testpeers::ReadFile(e.editor_folder + "/opened-fresh.txt"), "");
  e.LetEditorGoOn("fresh.txt");
  ASSERT_TRUE(ServerHas(pub + "/fresh.txt", kSecondSave)) << server.Log() << e.quolt->Log();
  EXPECT_TRUE(e2e::Alerts(X()).empty()) << "an alert showed\n" << e.quolt->Log();

  // The editor's program goes away; its desktop entry stays. The first row
  // is now the new file.
  const size_t stored = server.Commands("STOR");
  ASSERT_TRUE(std::filesystem::remove(e.editor_folder + "/scribe.sh"));
  e.EditRow(0);
  const std::string alert = e2e::WaitForAlert(X(), 120);
  ASSERT_FALSE(alert.empty()) << "no alert\n" << server.Log() << e.quolt->Log();
  e2e::KeepScreen(X(), "e2e-edit-no-editor-alert.png", alert);
  // The program could not be started; no application was missing.
  EXPECT_TRUE(testpeers::WaitFor(
      [&] { return e.quolt->Log().find("because an error has occurred. (System error -10827.)") != std::string::npos; },
      30))
      << e.quolt->Log();
  X().Activate(alert);
  X().Key("Return");
  EXPECT_TRUE(e2e::WaitForNoAlert(X(), 30));
  EXPECT_EQ(server.Commands("STOR"), stored) << server.Log();
  EXPECT_EQ(testpeers::ReadFile(pub + "/notes.txt"), kSecondSave);
  EXPECT_EQ(testpeers::ReadFile(pub + "/fresh.txt"), kSecondSave);
}

namespace {

// A text editor made for a terminal, as vim and nano are, chosen in
// Preferences: its desktop entry says Terminal=true. Run, it saves once.
std::map<std::string, std::string> TerminalEditorChosen() {
  return {{"Types",
           "<dict><key>public.text</key><dict><key>Editor</key><dict>"
           "<key>BundleID</key><string>quolt-e2e-termed</string>"
           "<key>Name</key><string>Termed</string>"
           "</dict></dict></dict>"}};
}

constexpr const char* kTerminalSave = "saved from the terminal\n";

void InstallTerminalEditor(const std::string& home, const std::string& program) {
  testpeers::WriteFile(program, "#!/bin/sh\nprintf 'saved from the terminal\\n' > \"$1\"\n");
  chmod(program.c_str(), 0755);
  testpeers::WriteFile(home + "/.local/share/applications/quolt-e2e-termed.desktop",
                       "[Desktop Entry]\nType=Application\nName=Termed\nExec=" + program +
                           " %f\nTerminal=true\nMimeType=text/plain;\n");
}

// A terminal program: it notes how it was started, then runs the command
// that follows its "-e".
void InstallTerminal(const std::string& path) {
  testpeers::WriteFile(path, R"(#!/bin/sh
printf '%s\n' "$@" > "$0.tmp" && /bin/mv "$0.tmp" "$0.args"
shift
exec "$@"
)");
  chmod(path.c_str(), 0755);
}

}  // namespace

// An editor made for a terminal on a desktop with no terminal program: Edit
// ends in an alert that names the editor, says why once and what to choose
// instead, and nothing reaches the server. Once a terminal program is there, Edit
// runs the editor inside it, and the editor's save goes back.
TEST(EndToEndEdit, AnEditorForATerminalRunsInTheDesktopsTerminalOrTheAlertSaysWhatToChoose) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  const std::string pub = server.Root() + "/pub";
  std::filesystem::create_directories(pub);
  const std::string original = "as the server had it\n";
  testpeers::WriteFile(pub + "/notes.txt", original);
  testpeers::TempFolder bin("e2e-terminal-bin");

  Editing e;
  // Only the folder of terminal programs is on the program's PATH, and it
  // starts empty.
  ASSERT_NO_FATAL_FAILURE(e.Start(server, TerminalEditorChosen(), {{"PATH", bin.Path()}, {"TERMINAL", ""}}));
  const std::string editor = e.quolt->Home() + "/termed.sh";
  InstallTerminalEditor(e.quolt->Home(), editor);

  e.EditRow(0);
  const std::string alert = e2e::WaitForAlert(X(), 120);
  ASSERT_FALSE(alert.empty()) << "no alert\n" << server.Log() << e.quolt->Log();
  e2e::KeepScreen(X(), "e2e-edit-no-terminal-alert.png", alert);
  // The alert's own texts, as the person reads them: the editor named, what
  // to choose instead, and why said once.
  auto says_what_to_do = [](const std::vector<std::string>& lines) {
    std::string shown;
    for (const std::string& line : lines) shown += line + "\n";
    const std::string why = "runs in a terminal, and no terminal program was found";
    const size_t said = shown.find(why);
    return said != std::string::npos && shown.find(why, said + 1) == std::string::npos &&
           shown.find("\"Termed\"") != std::string::npos &&
           shown.find("choose an editor that opens a window of its own") != std::string::npos;
  };
  const std::vector<std::string> shown = e.quolt->WaitForLayoutReport(alert, says_what_to_do, 30);
  EXPECT_TRUE(says_what_to_do(shown)) << ::testing::PrintToString(shown) << e.quolt->Log();
  X().Activate(alert);
  X().Key("Return");
  EXPECT_TRUE(e2e::WaitForNoAlert(X(), 30));
  EXPECT_EQ(server.Commands("STOR"), 0u) << server.Log();

  InstallTerminal(bin / "xterm");
  e.EditRow(0);
  ASSERT_TRUE(ServerHas(pub + "/notes.txt", kTerminalSave)) << "the save from the terminal did not reach the server\n"
                                                            << server.Log() << e.quolt->Log();
  const std::string started = testpeers::ReadFile(bin / "xterm.args");
  EXPECT_EQ(started.substr(0, started.find('\n', 3) + 1), "-e\n" + editor + "\n");
  // Then the downloaded copy of the file.
  EXPECT_NE(started.find("notes", editor.size() + 4), std::string::npos) << started;
  EXPECT_EQ(server.Commands("STOR"), 1u) << server.Log();
  EXPECT_TRUE(e2e::Alerts(X()).empty()) << "an alert showed\n" << e.quolt->Log();
}

namespace {

// An editor whose desktop entry runs it through the shell with the field
// code inside the quoted command line, as some real entries do. It reads
// the file it is given and keeps a copy of what it read, from its own
// folder, where a name run as a command would leave its file too.
std::map<std::string, std::string> ShellEditorChosen() {
  return {{"Types",
           "<dict><key>public.text</key><dict><key>Editor</key><dict>"
           "<key>BundleID</key><string>quolt-e2e-shelled</string>"
           "<key>Name</key><string>Shelled</string>"
           "</dict></dict></dict>"}};
}

void InstallShellEditor(const std::string& home, const std::string& folder) {
  std::filesystem::create_directories(folder);
  testpeers::WriteFile(home + "/.local/share/applications/quolt-e2e-shelled.desktop",
                       "[Desktop Entry]\nType=Application\nName=Shelled\nExec=sh -c \"cd '" + folder +
                           "' && cat %f > /dev/null && cp %f read.tmp && mv read.tmp read\"\nMimeType=text/plain;\n");
}

}  // namespace

// Files whose names hold the shell's own syntax, edited with an editor
// whose entry hands the file to the shell inside a quoted command line:
// each name reaches the editor as the file's own path, and none runs as a
// command.
TEST(EndToEndEdit, ANameThatIsShellSyntaxReachesAShellEditorAsTheFilesPath) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  const std::string pub = server.Root() + "/pub";
  std::filesystem::create_directories(pub);
  const std::vector<std::string> names{"$(touch PWNED).txt", "`touch PWNED`.txt", "a; touch PWNED; b.txt",
                                       "it's $(touch PWNED).txt", "say \"hi\" $(touch PWNED).txt"};
  std::map<std::string, std::string> contents;
  for (const std::string& name : names) {
    contents["the text of " + name + "\n"] = name;
    testpeers::WriteFile(pub + "/" + name, "the text of " + name + "\n");
  }

  Editing e;
  ASSERT_NO_FATAL_FAILURE(e.Start(server, ShellEditorChosen()));
  const std::string folder = e.quolt->Home() + "/shelled";
  InstallShellEditor(e.quolt->Home(), folder);
  const std::string read = folder + "/read";

  // The rows come in the listing's order: each is known by what the editor
  // read.
  for (size_t row = 0; row < names.size(); ++row) {
    SCOPED_TRACE(row);
    e.EditRow(int(row));
    const std::string made = folder + "/PWNED";
    testpeers::WaitFor([&] { return std::filesystem::exists(read) || std::filesystem::exists(made); }, 120);
    ASSERT_FALSE(std::filesystem::exists(made)) << "a name ran as a command\n" << server.Log() << e.quolt->Log();
    ASSERT_TRUE(std::filesystem::exists(read)) << "the editor read nothing\n" << server.Log() << e.quolt->Log();
    const std::string text = testpeers::ReadFile(read);
    ASSERT_EQ(contents.count(text), 1u) << "the editor read another file: " << text;
    contents.erase(text);
    std::filesystem::remove(read);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "PWNED"));
  }
  EXPECT_TRUE(contents.empty());
  EXPECT_TRUE(e2e::Alerts(X()).empty()) << "an alert showed\n" << e.quolt->Log();
  EXPECT_EQ(server.Commands("STOR"), 0u) << server.Log();
}
