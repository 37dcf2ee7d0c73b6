// Help and the Debug menu through the real program on the tests' display:
// Help > Quolt Help and the Help button of a URL error open pages of the
// help book in the desktop's browser (a script here that records what it is
// asked to open), and each diagnostic of the Debug menu, chosen from the
// menu with a transfer window in front, does its work.
#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif

namespace {

constexpr const char* kPassword = "Pw-e2e-help-4q";

testpeers::XSession& X() { return e2e::Display(); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// The desktop's browser for the programs this test starts: a script that
// writes each address it is given on a line of its record.
class RecordingBrowser {
 public:
  RecordingBrowser() {
    testpeers::WriteFile(script_, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record_ + "'\n");
    chmod(script_.c_str(), 0755);
    setenv("BROWSER", script_.c_str(), 1);
  }
  ~RecordingBrowser() { unsetenv("BROWSER"); }
  RecordingBrowser(const RecordingBrowser&) = delete;
  RecordingBrowser& operator=(const RecordingBrowser&) = delete;

  std::vector<std::string> Opened() const {
    return std::filesystem::exists(record_) ? Lines(testpeers::ReadFile(record_)) : std::vector<std::string>{};
  }
  // The address opened after the first `seen`; empty when none comes in time.
  std::string WaitForOpened(size_t seen, double timeout_seconds = 60) const {
    std::string opened;
    testpeers::WaitFor(
        [&] {
          std::vector<std::string> lines = Opened();
          if (lines.size() <= seen) return false;
          opened = lines[seen];
          return true;
        },
        timeout_seconds);
    return opened;
  }

 private:
  testpeers::TempFolder dir_{"e2e-browser"};
  std::string script_ = dir_ / "browser";
  std::string record_ = dir_ / "opened";
};

// A page of the help book as the browser was asked to show it.
struct Page {
  std::string path, anchor, html;
};

std::optional<Page> PageOf(const std::string& address) {
  QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  if (!url.isValid() || !url.isLocalFile()) return std::nullopt;
  Page page{url.toLocalFile().toStdString(), url.fragment(QUrl::FullyDecoded).toStdString(), {}};
  if (!std::filesystem::is_regular_file(page.path)) return std::nullopt;
  page.html = testpeers::ReadFile(page.path);
  return page;
}

bool HoldsAnchor(const Page& page, const std::string& anchor) {
  return page.html.find("name=\"" + anchor + "\"") != std::string::npos;
}

// The program started fresh, its first window shown and painted.
struct Started {
  std::unique_ptr<e2e::QuoltProgram> quolt;
  std::string front;
  QRect place;

  void Start(const std::vector<std::string>& arguments = {}, std::map<std::string, std::string> settings = {}) {
    quolt = std::make_unique<e2e::QuoltProgram>(X(), QUOLT_BINARY, arguments, std::move(settings));
    front = e2e::WaitForFirstWindow(X());
    ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt->Log();
    std::optional<QRect> at;
    ASSERT_TRUE(testpeers::WaitFor([&] { return (at = X().WindowPlace(front)).has_value(); }, 30));
    place = *at;
    ASSERT_TRUE(e2e::WaitPainted(X(), place, 60));
  }
  // The window in front, and the program's active one.
  void Front(const std::string& window) {
    X().Activate(window);
    if (std::optional<QRect> at = X().WindowPlace(window)) X().Click(at->center());
  }
  // Puts away a New Connection form a fresh start may show by itself.
  void PutAwayForm() {
    if (std::string form = X().WaitForWindow("^New Connection$", 5); !form.empty()) {
      X().Activate(form);
      X().Key("Escape");
      ASSERT_TRUE(X().WaitForNoWindow("^New Connection$", 30));
    }
  }
};

}  // namespace

// Help > Quolt Help opens the book's start page; the Help button of the
// alert a bad URL brings opens the page that holds the URLs anchor, at that
// anchor.
TEST(EndToEndHelp, TheHelpMenuAndAURLErrorsHelpButtonOpenPagesOfTheBook) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  RecordingBrowser browser;
  Started s;
  ASSERT_NO_FATAL_FAILURE(s.Start());

  // A host name no URL can hold, typed into the New Connection form: its
  // error shows as an alert or sheet with a Help button at its left.
  const std::string form = e2e::ConnectThroughTheForm(X(), s.front, {"bad_host!", "person", kPassword, "/", 21});
  ASSERT_FALSE(form.empty()) << "no New Connection form";
  const std::string alert = e2e::WaitForAlert(X(), 120);
  ASSERT_FALSE(alert.empty()) << "no alert for the bad host name\n" << s.quolt->Log();
  std::optional<QRect> at;
  ASSERT_TRUE(testpeers::WaitFor([&] { return (at = X().WindowPlace(alert)) && e2e::WaitPainted(X(), *at, 1); }, 30));
  e2e::KeepScreen(X(), "help-url-error.png", alert);
  X().Activate(alert);
  X().Click(QPoint(at->x() + 20 + 12, at->bottom() - 16 - 12));
  const std::string opened = browser.WaitForOpened(0);
  ASSERT_FALSE(opened.empty()) << "the Help button opens nothing\n" << s.quolt->Log();
  std::optional<Page> page = PageOf(opened);
  ASSERT_TRUE(page) << "not a page of the book: " << opened;
  EXPECT_EQ(page->anchor, "Concepts/URLs");
  EXPECT_TRUE(HoldsAnchor(*page, "Concepts/URLs")) << page->path;
  // The sheet goes with its OK, then the form with Escape.
  if (!e2e::Alerts(X()).empty()) {
    X().Activate(alert);
    X().Key("Return");
  }
  ASSERT_TRUE(e2e::WaitForNoAlert(X(), 60)) << "the alert does not go";
  ASSERT_NO_FATAL_FAILURE(s.PutAwayForm());
  const std::vector<std::string> before = browser.Opened();
  ASSERT_TRUE(testpeers::WaitFor(
      [&] {
        s.Front(s.front);
        X().Key("alt+h");
        // Its first item, whichever the menu lights when it opens.
        X().Key("Home");
        X().Key("Return");
        return !browser.WaitForOpened(before.size(), 10).empty();
      },
      120))
      << "Help > Quolt Help opens nothing\n"
      << s.quolt->Log();
  std::optional<Page> start = PageOf(browser.Opened()[before.size()]);
  ASSERT_TRUE(start) << "not a page of the book: " << browser.Opened()[before.size()];
  EXPECT_TRUE(start->path.ends_with("/QuoltHelp/index.html")) << start->path;
  EXPECT_NE(start->html.find("<title>Quolt Help</title>"), std::string::npos);
  EXPECT_EQ(s.quolt->End(), 0);
}

namespace {

const char* kFavorites = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>Favorites</key>
  <array>
    <dict>
      <key>Nickname</key><string>Imported Favorite</string>
      <key>RemoteHost</key><string>favorite.example.com</string>
      <key>RemoteUser</key><string>anna</string>
      <key>InitialPath</key><string>/pub</string>
      <key>Protocol</key><string>FTP</string>
      <key>RemotePort</key><integer>21</integer>
    </dict>
  </array>
</dict>
</plist>
)";

// The transcript's text as Select All and Copy put it on the clipboard.
std::string TranscriptText(Started& s) {
  s.Front(s.front);
  // By their keys: keys sent to a menu as soon as it is asked for may reach
  // the window below it instead.
  X().Key("ctrl+a");
  X().Key("ctrl+c");
  return e2e::Clipboard(X());
}

// Whether a file below the folder, other than those below `besides`, holds
// the text.
bool FileHolds(const std::string& folder, const std::string& text, const std::string& besides) {
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
    if (entry.is_regular_file(error) && !entry.path().string().starts_with(besides) &&
        testpeers::ReadFile(entry.path()).find(text) != std::string::npos)
      return true;
  return false;
}

}  // namespace

// F1 in the Mirror window, which has no menu bar of its own, opens the
// window's own help page at its anchor, as Help > Window Help would; the
// window stays.
TEST(EndToEndHelp, F1InTheMirrorWindowOpensItsHelpPage) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  RecordingBrowser browser;
  Started s;
  ASSERT_NO_FATAL_FAILURE(s.Start());
  ASSERT_NO_FATAL_FAILURE(s.PutAwayForm());
  // File > Mirror... by the keys: the File menu's mnemonic, then the item's
  // own as the menu shows it.
  std::string mirror;
  ASSERT_TRUE(testpeers::WaitFor(
      [&] {
        s.Front(s.front);
        const std::vector<std::string> before = e2e::Windows(X(), ".*");
        X().Key("alt+f");
        const std::string menu = e2e::WaitForMenu(X(), *s.quolt, before, 15);
        if (menu.empty()) return false;
        std::string letter;
        const std::vector<std::string> report = s.quolt->LayoutReport(menu);
        bool in_item = false;
        for (const std::string& line : report) {
          if (line.rfind("text item: ", 0) == 0) in_item = line == "text item: Mirror...";
          if (in_item && line.rfind("text item mnemonic: ", 0) == 0) letter = line.substr(20);
        }
        if (letter.empty()) {
          X().Key("Escape");
          return false;
        }
        X().Key(std::string(1, char(std::tolower(static_cast<unsigned char>(letter[0])))));
        mirror = X().WaitForWindow("^Mirror$", 15);
        return !mirror.empty();
      },
      120))
      << "no Mirror window\n"
      << s.quolt->Log();
  std::optional<QRect> at;
  ASSERT_TRUE(testpeers::WaitFor([&] { return (at = X().WindowPlace(mirror)) && e2e::WaitPainted(X(), *at, 1); }, 30));
  X().Activate(mirror);
  X().Key("F1");
  const std::string opened = browser.WaitForOpened(0, 30);
  ASSERT_FALSE(opened.empty()) << "F1 in the Mirror window opens nothing\n" << s.quolt->Log();
  std::optional<Page> page = PageOf(opened);
  ASSERT_TRUE(page) << "not a page of the book: " << opened;
  EXPECT_EQ(page->anchor, "Concepts/Mirroring");
  EXPECT_TRUE(HoldsAnchor(*page, "Concepts/Mirroring")) << page->path;
  EXPECT_FALSE(X().WaitForNoWindow("^Mirror$", 2)) << "the Mirror window went";
  EXPECT_EQ(s.quolt->End(), 0);
}

// Each diagnostic of the Debug menu, chosen from the menu while a transfer
// window is in front, leaves its trace: the timings in the transcript, the
// notice's sound asked for, the archive engine's report on standard error,
// and the other clients' favorites and bookmarks in the Shortcuts window.
TEST(EndToEndHelp, EachDebugMenuDiagnosticDoesItsWork) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  std::filesystem::create_directories(server.Root() + "/pub");
  testpeers::TempFolder files("e2e-debug");
  // The notice's sound: a file the player will not take, which it says.
  const std::string notice = files / "notice-not-a-sound.txt";
  testpeers::WriteFile(notice, "not a sound\n");
  Started s;
  ASSERT_NO_FATAL_FAILURE(
      s.Start({}, {{"DebugMenuVisible", "<true/>"}, {"NotifySound", "<string>" + notice + "</string>"}}));
  testpeers::WriteFile(s.quolt->Home() + "/config/Quolt/com.skerrylabs.Relayo.plist", kFavorites);
  e2e::WriteTypedFile(s.quolt->Home() + "/config/Orbitrel/Bookmarks/Imported Bookmark",
                      "DIR ftp://anna@bookmark.example.com/pub/\r", "AURLOrbT");

  e2e::Account account{"127.0.0.1", server.User(), kPassword, "/pub", server.Port()};
  ASSERT_FALSE(e2e::ConnectThroughTheForm(X(), s.front, account).empty()) << "no New Connection form";
  const std::string window = X().WaitForWindow("127\\.0\\.0\\.1", 60);
  ASSERT_FALSE(window.empty()) << "no transfer window\n" << s.quolt->Log();
  ASSERT_TRUE(server.LogShows("LIST", 60) || server.LogShows("MLSD", 1)) << server.Log();
  const std::string shortcuts = X().WaitForWindow("^Quolt Shortcuts$", 60);
  ASSERT_FALSE(shortcuts.empty()) << "no Shortcuts window";

  const std::string sound_error = "error -2048";
  const std::string config = s.quolt->Home() + "/config";
  const std::string favorites = config + "/Quolt/com.skerrylabs.Relayo.plist";
  struct Diagnostic {
    std::string item;
    int from_bottom;  // Up presses from the menu's last item, which is 1
    std::function<bool(const std::string& new_log)> done;
  };
  const std::vector<Diagnostic> diagnostics = {
      {"Time Ideal Transfer Window Size", 9,
       [&](const std::string&) {
         return TranscriptText(s).find("command_IdealTransferWindowSize: ") != std::string::npos;
       }},
      {"Time Transfer Window Resizing", 8,
       [&](const std::string&) {
         return TranscriptText(s).find("command_ResizeTransferWindow: ") != std::string::npos;
       }},
      {"Play Notification 50 Times", 6,
       [&](const std::string& log) { return log.find(sound_error) != std::string::npos; }},
      // The Shortcuts window keeps what it is given in its file.
      {"Import Favorites", 5, [&](const std::string&) { return FileHolds(config, "favorite.example.com", favorites); }},
      {"Import Bookmark Folders", 4,
       [&](const std::string&) { return FileHolds(config, "bookmark.example.com", config + "/Orbitrel/"); }},
      {"Describe Archive Engine", 2,
       [&](const std::string& log) { return log.find("Archive support: ") != std::string::npos; }},
  };
  for (const Diagnostic& diagnostic : diagnostics) {
    SCOPED_TRACE(diagnostic.item);
    const size_t logged = s.quolt->Log().size();
    s.Front(window);
    const std::vector<std::string> before = e2e::Windows(X(), ".*");
    X().Key("alt+d");
    ASSERT_FALSE(e2e::WaitForMenu(X(), *s.quolt, before).empty()) << "Alt+D opens no menu";
    for (int i = 0; i < diagnostic.from_bottom; ++i) X().Key("Up");
    X().Key("Return");
    const bool done = testpeers::WaitFor([&] { return diagnostic.done(s.quolt->Log().substr(logged)); }, 60);
    if (!done) e2e::KeepScreen(X(), "debug-" + std::to_string(diagnostic.from_bottom) + ".png");
    EXPECT_TRUE(done) << "no trace of it\n" << s.quolt->Log().substr(logged);
  }
  EXPECT_EQ(s.quolt->End(), 0);
}

// `cmake --install` of this build into a new prefix holds the program, its
// resources with the help book, and the desktop entry; the program the
// entry's Exec line names, found on a PATH that starts at the prefix, starts
// and shows its first window, and ends when asked.
TEST(EndToEndInstall, TheInstalledDesktopEntrysProgramStarts) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  testpeers::TempFolder prefix("e2e-install");
  const std::string install = X().Run({CMAKE_COMMAND, "--install", QUOLT_BUILD_DIR, "--prefix", prefix.Path()});
  const std::string entry_path = prefix / "share/applications/quolt.desktop";
  ASSERT_TRUE(std::filesystem::is_regular_file(entry_path)) << install;
  EXPECT_TRUE(std::filesystem::is_regular_file(prefix / "share/quolt/English.lproj/QuoltHelp/index.html"));

  std::string program;
  for (const std::string& line : Lines(testpeers::ReadFile(entry_path)))
    if (line.starts_with("Exec=")) program = line.substr(5, line.find(' ') - 5);
  ASSERT_FALSE(program.empty()) << testpeers::ReadFile(entry_path);
  // The desktop finds the program by its PATH.
  std::string found;
  const std::string path = prefix / "bin" + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  for (size_t start = 0; found.empty() && start <= path.size();) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string candidate = path.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) found = candidate;
    start = end + 1;
  }
  ASSERT_EQ(found, prefix / ("bin/" + program)) << "the entry's program is not the installed one\n" << install;

  Started s;
  s.quolt = std::make_unique<e2e::QuoltProgram>(X(), found);
  s.front = e2e::WaitForFirstWindow(X());
  ASSERT_FALSE(s.front.empty()) << "the installed program shows no window\n" << s.quolt->Log();
  EXPECT_EQ(s.quolt->End(), 0) << s.quolt->Log();
}
