// Where Quolt's windows open on a small screen, and how the program ends
// with windows of every kind open: the built program on a display of
// 1280 x 800 with a window manager, driven by keys and clicks only, against
// a real FTP server on 127.0.0.1.
#include "tests/e2e/e2e_support.h"
#include "tests/support/Ports.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif

namespace {

constexpr const char* kPassword = "Pw-e2e-w1nd";
// Slow enough that a download is still under way when Stop is clicked.
constexpr int kPace = 64 * 1024;

testpeers::XSession& X() { return e2e::Display(); }

std::string Describe(const std::string& window) {
  std::optional<QRect> frame = e2e::FramePlace(X(), window);
  if (!frame) return "not shown";
  return "frame at " + std::to_string(frame->x()) + "," + std::to_string(frame->y()) + " size " +
         std::to_string(frame->width()) + "x" + std::to_string(frame->height());
}

// A person's Quolt connected to the server's folder.
struct Session : e2e::ConnectedProgram {
  void Connect(const e2e::PacedFtpServer& server) { ConnectedProgram::Connect(X(), QUOLT_BINARY, server); }
};

// The program's decorated windows now shown.
std::vector<std::string> FramedWindows() {
  std::vector<std::string> framed;
  for (const std::string& id : e2e::Windows(X(), ".*"))
    if (e2e::IsOurs(X(), id) && !X().Numbers(id, "_NET_FRAME_EXTENTS").empty())
      framed.push_back(id);
  return framed;
}

// The first decorated window that shows and was not among those before.
std::string WaitForNewWindow(const std::vector<std::string>& before, double timeout_seconds = 60) {
  std::string found;
  testpeers::WaitFor(
      [&] {
        for (const std::string& id : FramedWindows())
          if (std::find(before.begin(), before.end(), id) == before.end()) found = id;
        return !found.empty();
      },
      timeout_seconds);
  return found;
}

// Waits until the window's whole frame lies on the screen; a screenshot is
// kept under the name.
void ExpectOnScreen(const std::string& window, const std::string& what, const std::string& shot) {
  ASSERT_FALSE(window.empty()) << "no " << what << " window";
  const bool within = testpeers::WaitFor([&] { return e2e::FrameWithinScreen(X(), window); }, 10);
  e2e::KeepScreen(X(), shot);
  EXPECT_TRUE(within) << what << ": " << Describe(window) << " on a screen of " << X().Screen().width() << "x"
                      << X().Screen().height();
}

// Opens a menu of the window's menu bar by its title's place and clicks
// the item at the height given, once the menu shows.
void ChooseFromMenu(const std::string& window, int title_x, int item_y) {
  X().Activate(window);
  std::optional<QRect> at = X().WindowPlace(window);
  ASSERT_TRUE(at.has_value());
  const size_t shown = e2e::Windows(X(), ".*").size();
  X().Click(at->topLeft() + QPoint(title_x, 8));
  ASSERT_TRUE(testpeers::WaitFor([&] { return e2e::Windows(X(), ".*").size() > shown; }, 30)) << "no menu opens";
  e2e::KeepScreen(X(), "w-menu-" + std::to_string(title_x) + ".png");
  X().Click(at->topLeft() + QPoint(title_x + 30, item_y));
}

}  // namespace

// Places in a window's menu bar and its menus, from the window's top left.
constexpr int kFileMenu = 20, kWindowMenu = 107, kMirrorItem = 207, kResumeDownloadsItem = 143;

// Every kind of window opened on a screen of 1280 x 800 shows its whole
// frame, title bar included, on the screen: transfer windows cascaded one
// on another, Get Info, Preferences, Resume Downloads and Mirror.
TEST(EndToEndWindows, EachKindOfWindowOpensWithItsWholeFrameOnTheScreen) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  ASSERT_EQ(X().Screen().height(), 800);
  e2e::PacedFtpServer server(kPace, kPassword);
  testpeers::WriteFile(server.Root() + "/pub/lasting.bin", e2e::PatternedBytes(4 * 1024 * 1024, 3));
  testpeers::WriteFile(server.Root() + "/pub/note.txt", "a note\n");
  Session s;
  ASSERT_NO_FATAL_FAILURE(s.Connect(server));
  ExpectOnScreen(s.window, "transfer", "w-transfer-1.png");

  // Get Info on the second row, from the toolbar.
  X().Click(e2e::Row(s.place, 1));
  std::vector<std::string> before = FramedWindows();
  X().Click(s.place.topLeft() + QPoint(265, 38));
  ExpectOnScreen(WaitForNewWindow(before), "Get Info", "w-info.png");

  before = FramedWindows();
  X().Activate(s.window);
  X().Key("ctrl+comma");
  ExpectOnScreen(WaitForNewWindow(before), "Preferences", "w-preferences.png");

  // A download stopped half-way, for the Resume Downloads window.
  X().Activate(s.window);
  X().Click(e2e::Row(s.place, 0), 2);
  ASSERT_TRUE(testpeers::WaitFor([&] { return e2e::FileSize(s.quolt->Desktop() + "/lasting.bin") > 0; }, 60))
      << s.quolt->Log();
  X().Activate(s.window);
  X().Click(QPoint(s.place.right() - (640 - 522) + 11, s.place.bottom() - (420 - 392) + 11));
  ASSERT_TRUE(server.LogShows("ABOR", 30)) << server.Log();

  // A second and a third transfer window, each cascaded on the one before.
  for (int n = 2; n <= 3; ++n) {
    before = FramedWindows();
    ASSERT_FALSE(
        e2e::ConnectThroughTheForm(X(), s.window, {"127.0.0.1", server.User(), kPassword, "/pub/", server.Port()})
            .empty());
    ExpectOnScreen(WaitForNewWindow(before), "transfer " + std::to_string(n),
                   "w-transfer-" + std::to_string(n) + ".png");
  }

  before = FramedWindows();
  ASSERT_NO_FATAL_FAILURE(ChooseFromMenu(s.window, kWindowMenu, kResumeDownloadsItem));
  ExpectOnScreen(WaitForNewWindow(before), "Resume Downloads", "w-resume.png");

  before = FramedWindows();
  ASSERT_NO_FATAL_FAILURE(ChooseFromMenu(s.window, kFileMenu, kMirrorItem));
  ExpectOnScreen(X().WaitForWindow("^Mirror$", 60), "Mirror", "w-mirror.png");
  // Each window opened without an error.
  EXPECT_TRUE(e2e::Alerts(X()).empty()) << s.quolt->Log();
  s.quolt->End();
}

namespace {

constexpr int kQuitItem = 479;

// A download stopped half-way (its record lists it in Resume Downloads),
// the text file viewed in a window of its own, and Resume Downloads open.
void OpenAViewAndResumeDownloads(Session& s, e2e::PacedFtpServer& server) {
  X().Activate(s.window);
  X().Click(e2e::Row(s.place, 0), 2);
  ASSERT_TRUE(testpeers::WaitFor([&] { return e2e::FileSize(s.quolt->Desktop() + "/lasting.bin") > 0; }, 60))
      << s.quolt->Log();
  X().Activate(s.window);
  X().Click(QPoint(s.place.right() - (640 - 522) + 11, s.place.bottom() - (420 - 392) + 11));
  ASSERT_TRUE(server.LogShows("ABOR", 30)) << server.Log();

  // View, from the toolbar, on the text file.
  X().Click(e2e::Row(s.place, 1));
  X().Click(s.place.topLeft() + QPoint(199, 38));
  ASSERT_FALSE(X().WaitForWindow("note\\.txt", 60).empty()) << "no view window\n" << s.quolt->Log();

  ASSERT_NO_FATAL_FAILURE(ChooseFromMenu(s.window, kWindowMenu, kResumeDownloadsItem));
  ASSERT_FALSE(X().WaitForWindow("^Resume Downloads$", 60).empty()) << s.quolt->Log();
}

}  // namespace

// Quit, by its menu item or as the desktop asks it (SIGTERM), ends the
// program with a view window and Resume Downloads open.
TEST(EndToEndWindows, QuitAndSigtermEndTheProgramWithAViewAndResumeDownloadsOpen) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  struct Case {
    std::string name;
    std::function<std::optional<int>(Session&)> quit;
  };
  const std::vector<Case> cases{
      {"menu",
       [](Session& s) -> std::optional<int> {
         ChooseFromMenu(s.window, kFileMenu, kQuitItem);
         return s.quolt->WaitForExit(60);
       }},
      {"SIGTERM",
       [](Session& s) -> std::optional<int> {
         kill(s.quolt->Pid(), SIGTERM);
         return s.quolt->WaitForExit(60);
       }},
  };
  for (const Case& quit : cases) {
    SCOPED_TRACE(quit.name);
    e2e::PacedFtpServer server(kPace, kPassword);
    testpeers::WriteFile(server.Root() + "/pub/lasting.bin", e2e::PatternedBytes(4 * 1024 * 1024, 3));
    testpeers::WriteFile(server.Root() + "/pub/note.txt", "a note\n");
    Session s;
    ASSERT_NO_FATAL_FAILURE(s.Connect(server));
    ASSERT_NO_FATAL_FAILURE(OpenAViewAndResumeDownloads(s, server));
    e2e::KeepScreen(X(), "w-before-quit-" + quit.name + ".png");
    std::optional<int> status = quit.quit(s);
    e2e::KeepScreen(X(), "w-after-quit-" + quit.name + ".png");
    ASSERT_TRUE(status.has_value()) << "still running\n" << s.quolt->Log();
    EXPECT_EQ(*status, 0) << s.quolt->Log();
  }
}

// File > Open on a download stopped half-way resumes it: the file comes on
// from the server, and the program goes on running.
TEST(EndToEndWindows, OpeningAPartialDownloadResumesIt) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(kPace, kPassword);
  testpeers::WriteFile(server.Root() + "/pub/lasting.bin", e2e::PatternedBytes(4 * 1024 * 1024, 3));
  testpeers::WriteFile(server.Root() + "/pub/note.txt", "a note\n");
  Session s;
  ASSERT_NO_FATAL_FAILURE(s.Connect(server));
  const std::string partial = s.quolt->Desktop() + "/lasting.bin";
  X().Click(e2e::Row(s.place, 0), 2);
  ASSERT_TRUE(testpeers::WaitFor([&] { return e2e::FileSize(partial) > 0; }, 60)) << s.quolt->Log();
  X().Activate(s.window);
  X().Click(QPoint(s.place.right() - (640 - 522) + 11, s.place.bottom() - (420 - 392) + 11));
  ASSERT_TRUE(server.LogShows("ABOR", 30)) << server.Log();
  // Settled once the stop has ended: no byte more for a second.
  long long stopped = -1;
  auto changed = std::chrono::steady_clock::now();
  ASSERT_TRUE(testpeers::WaitFor(
      [&] {
        const long long now = e2e::FileSize(partial);
        if (now != stopped) {
          stopped = now;
          changed = std::chrono::steady_clock::now();
        }
        return now > 0 && std::chrono::steady_clock::now() - changed > std::chrono::seconds(1);
      },
      30));

  // The file dialog, its name field typed into as a person would.
  std::vector<std::string> before = FramedWindows();
  X().Activate(s.window);
  X().Key("ctrl+o");
  const std::string dialog = WaitForNewWindow(before);
  ASSERT_FALSE(dialog.empty()) << "no file dialog\n" << s.quolt->Log();
  X().Activate(dialog);
  X().Type(partial);
  X().Key("Return");
  // The partial file grows again, and the program still runs.
  EXPECT_TRUE(testpeers::WaitFor([&] { return e2e::FileSize(partial) > stopped; }, 120))
      << server.Log() << s.quolt->Log();
  e2e::KeepScreen(X(), "w-open-partial.png");
  EXPECT_TRUE(s.quolt->Running()) << s.quolt->Log();
  EXPECT_TRUE(e2e::Alerts(X()).empty()) << s.quolt->Log();
  s.quolt->End();
}


namespace {

constexpr int kShortcutsItem = 121;

bool NoWindowListErrors(const std::string& log) {
  return log.find("-5622") == std::string::npos && log.find("-5623") == std::string::npos;
}

}  // namespace

// Preferences opened and closed, and failed connections' windows and alerts
// come and gone again and again; then New Connection still opens a
// transfer window, and so does a shortcut of the Shortcuts window.
TEST(EndToEndWindows, AfterWindowsAndErrorsCameAndWentNewConnectionAndAShortcutOpenWindows) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(kPace, kPassword);
  testpeers::WriteFile(server.Root() + "/pub/note.txt", "a note\n");
  testpeers::ClosedPort closed;
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY);
  const std::string front = e2e::WaitForFirstWindow(X());
  ASSERT_FALSE(front.empty()) << quolt.Log();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round == 0) {
      X().Activate(front);
      X().Key("ctrl+comma");
      const std::string preferences = X().WaitForWindow("^Preferences$", 60);
      ASSERT_FALSE(preferences.empty()) << quolt.Log();
      X().Activate(preferences);
      X().Key("ctrl+w");
      ASSERT_TRUE(X().WaitForNoWindow("^Preferences$", 60));
    }

    ASSERT_FALSE(
        e2e::ConnectThroughTheForm(X(), front, {"127.0.0.1", "someone", "whatever", "/", closed.Port()}).empty())
        << quolt.Log();
    const std::string alert = e2e::WaitForAlert(X());
    ASSERT_FALSE(alert.empty()) << "no alert\n" << quolt.Log();
    X().Activate(alert);
    X().Key("Return");
    ASSERT_TRUE(e2e::WaitForNoAlert(X()));
  }
  ASSERT_FALSE(
      e2e::ConnectThroughTheForm(X(), front, {"127.0.0.1", server.User(), kPassword, "/pub/", server.Port()}).empty())
      << quolt.Log();
  EXPECT_TRUE(server.LogShows("listing command", 60)) << server.Log() << quolt.Log();
  EXPECT_TRUE(NoWindowListErrors(quolt.Log())) << quolt.Log();

  // The Shortcuts window's first shortcut, double-clicked.
  ASSERT_NO_FATAL_FAILURE(ChooseFromMenu(front, kWindowMenu, kShortcutsItem));
  const std::string shortcuts = X().WaitForWindow("^Quolt Shortcuts$", 60);
  ASSERT_FALSE(shortcuts.empty()) << quolt.Log();
  X().Activate(shortcuts);
  std::optional<QRect> list = X().WindowPlace(shortcuts);
  ASSERT_TRUE(list.has_value());
  X().Click(list->topLeft() + QPoint(40, 47), 2);
  EXPECT_FALSE(X().WaitForWindow("ftp\\.debian\\.org", 60).empty()) << "the shortcut opens no window\n" << quolt.Log();
  e2e::KeepScreen(X(), "w-shortcut.png");
  EXPECT_TRUE(NoWindowListErrors(quolt.Log())) << quolt.Log();
  quolt.End();
}
