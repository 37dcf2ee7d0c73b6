// What the program's own start-up wires between its windows and its
// connections, as a person meets it: the cancel key in the window of a file
// being viewed stops the view; a folder opened in a new window takes the
// sort order of the window it was opened from and cascades on it; a
// connection opened from the New Connection form reaches a recording script
// editor as the window it made. The built program runs on the tests' display
// with a window manager, driven by keys and clicks, against pyftpdlib on
// 127.0.0.1, which logs every command it is sent.
#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif

namespace {

constexpr const char* kPassword = "Pw-e2e-h00ks";
// A view of the file lasts minutes at this pace.
constexpr int kPace = 16 * 1024;

testpeers::XSession& X() { return e2e::Display(); }

// A person's Quolt with a transfer window connected to the server's /pub/.
struct Session : e2e::ConnectedProgram {
  void Connect(const e2e::PacedFtpServer& server) { ConnectedProgram::Connect(X(), QUOLT_BINARY, server); }
};

// The name of the row a key selects in the window, from what Copy puts on
// the clipboard (its URL); empty when none came in time.
std::string RowAfterKey(const std::string& window, const std::string& key, double timeout_seconds = 30) {
  std::string name;
  testpeers::WaitFor(
      [&] {
        X().Activate(window);
        X().Key(key);
        X().Key("ctrl+c");
        name = e2e::CopiedName(e2e::Clipboard(X()));
        return !name.empty();
      },
      timeout_seconds);
  return name;
}

std::string LongText() {
  std::string text;
  for (int line = 0; text.size() < (size_t(2) << 20); ++line)
    text += "line " + std::to_string(line) + " of a text that takes its time to come\n";
  return text;
}

// The aborts the server was sent: the command comes after the Telnet
// interrupt bytes, so its line is looked at whole.
size_t Aborts(const e2e::PacedFtpServer& server) {
  const std::string log = server.Log();
  size_t count = 0, start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    if (line.find(" command ") != std::string::npos && line.find("ABOR") != std::string::npos) ++count;
    start = end + 1;
  }
  return count;
}

// The toolbar's View button, from the window's top left.
QPoint ViewButton(const QRect& window) { return window.topLeft() + QPoint(199, 38); }

}  // namespace

// Escape, then Ctrl+., in the window of a text file still arriving: the
// server is told to abort each time, and the transfer window is free for
// the next command (the second view starts).
TEST(EndToEndHooks, TheCancelKeyInAViewWindowStopsTheView) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(kPace, kPassword);
  std::filesystem::create_directories(server.Root() + "/pub");
  testpeers::WriteFile(server.Root() + "/pub/long.txt", LongText());

  Session s;
  ASSERT_NO_FATAL_FAILURE(s.Connect(server));

  size_t views = 0;
  for (const char* key : {"Escape", "ctrl+period"}) {
    SCOPED_TRACE(key);
    ++views;
    X().Activate(s.window);
    X().Click(e2e::Row(s.place, 0));
    X().Click(ViewButton(s.place));
    // The view's window shows with the first of the text.
    ASSERT_TRUE(testpeers::WaitFor([&] { return server.Commands("RETR") >= views; }, 60))
        << "the view does not start\n"
        << server.Log() << s.quolt->Log();
    const std::string view = X().WaitForWindow("long\\.txt", 60);
    ASSERT_FALSE(view.empty()) << "no view window\n" << s.quolt->Log();
    e2e::KeepScreen(X(), std::string("e2e-hooks-view-") + key + ".png", view);
    ASSERT_TRUE(testpeers::WaitFor(
        [&] {
          X().Activate(view);
          X().Key(key);
          return Aborts(server) >= views;
        },
        60))
        << "the cancel key did not stop the view\n"
        << server.Log() << s.quolt->Log();
    // The stopped view's window is put away before the next one.
    X().Activate(view);
    X().Key("ctrl+w");
    ASSERT_TRUE(X().WaitForNoWindow("long\\.txt", 30)) << s.quolt->Log();
  }
  EXPECT_TRUE(e2e::Alerts(X()).empty()) << s.quolt->Log();
  s.quolt->End();
}

// In a window sorted by size, a folder opened in a new window (Ctrl and a
// double click on it) lists its files by size too, and the new window opens
// cascaded on the one it was opened from, below and to the right of it.
TEST(EndToEndHooks, AFolderOpenedInANewWindowIsSortedAsItsWindowAndCascadesOnIt) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  std::filesystem::create_directories(server.Root() + "/pub/deep");
  // By name "a-medium" comes first; by size, either way, another one.
  testpeers::WriteFile(server.Root() + "/pub/deep/a-medium.bin", std::string(50000, 'm'));
  testpeers::WriteFile(server.Root() + "/pub/deep/m-large.bin", std::string(100000, 'l'));
  testpeers::WriteFile(server.Root() + "/pub/deep/z-small.txt", "s");
  Session s;
  ASSERT_NO_FATAL_FAILURE(s.Connect(server));

  // The Size column's header, as a person clicks it.
  const QRect rows = e2e::ListArea(s.place);
  X().Activate(s.window);
  X().Click(QPoint(rows.x() + int(0.70 * rows.width()), rows.y() - 10));
  const std::vector<std::string> before = e2e::Windows(X(), "127\\.0\\.0\\.1");
  X().Activate(s.window);
  X().Run({"xdotool", "keydown", "ctrl"});
  X().Click(e2e::Row(s.place, 0), 2);
  X().Run({"xdotool", "keyup", "ctrl"});
  std::string opened;
  ASSERT_TRUE(testpeers::WaitFor(
      [&] {
        for (const std::string& id : e2e::Windows(X(), "127\\.0\\.0\\.1"))
          if (std::find(before.begin(), before.end(), id) == before.end()) opened = id;
        return !opened.empty();
      },
      60))
      << "no new window\n"
      << s.quolt->Log();
  ASSERT_TRUE(server.LogShows("CWD deep", 60)) << server.Log();
  std::optional<QRect> at = X().WindowPlace(opened);
  ASSERT_TRUE(at.has_value());
  ASSERT_TRUE(e2e::WaitPainted(X(), e2e::ListArea(*at), 60)) << "the new window's list shows no rows";
  e2e::KeepScreen(X(), "e2e-hooks-new-window.png");

  std::string first;
  EXPECT_TRUE(testpeers::WaitFor(
      [&] {
        first = RowAfterKey(opened, "Home", 5);
        return first == "z-small.txt" || first == "m-large.bin";
      },
      60))
      << "the new window's first row: " << first << "\n"
      << s.quolt->Log();
  // Cascaded: below and to the right of its window, not far.
  std::optional<QRect> parent = X().WindowPlace(s.window);
  ASSERT_TRUE(parent.has_value());
  EXPECT_GT(at->x(), parent->x());
  EXPECT_GT(at->y(), parent->y());
  EXPECT_LT(at->x() - parent->x(), 100);
  EXPECT_LT(at->y() - parent->y(), 100);
  EXPECT_TRUE(e2e::Alerts(X()).empty()) << s.quolt->Log();
  s.quolt->End();
}

// A script editor records (ae_peer.py, another program of the user, on the
// program's port) while a person connects through the New Connection form:
// the connection is recorded as the making of a transfer window whose host
// keeps the server's port, so that the script connects to the same server,
// and the password the person typed never reaches the recording.
TEST(EndToEndHooks, AConnectionOpenedFromTheFormIsRecordedWithItsPort) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  std::filesystem::create_directories(server.Root() + "/pub");
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY);
  const std::string front = e2e::WaitForFirstWindow(X());
  ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt.Log();

  const std::string folder = quolt.Home() + "/run/quolt";
  testpeers::TempFolder work("e2e-hooks-recording");
  const std::string out = work / "recorded.txt", stop = work / "stop";
  testpeers::Process recorder({"/usr/bin/python3", std::string(std::getenv("QUOLT_SOURCE_DIR")) +
                                                       "/tests/app/one_copy/ae_peer.py",
                               "record-all", folder, out, stop},
                              {}, work / "recorder.log");
  ASSERT_TRUE(testpeers::WaitFor([&] { return testpeers::ReadFile(out) == "answered\n"; }, 60))
      << testpeers::ReadFile(out) << testpeers::ReadFile(work / "recorder.log") << quolt.Log();

  ASSERT_FALSE(
      e2e::ConnectThroughTheForm(X(), front, {"127.0.0.1", server.User(), kPassword, "/pub/", server.Port()}).empty())
      << "no New Connection form\n"
      << quolt.Log();
  ASSERT_TRUE(server.LogShows("listing command", 60)) << server.Log() << quolt.Log();
  std::string made;
  EXPECT_TRUE(testpeers::WaitFor(
      [&] {
        const std::string recorded = testpeers::ReadFile(out);
        for (size_t start = 0, end; start < recorded.size(); start = end + 1) {
          end = recorded.find('\n', start);
          if (end == std::string::npos) end = recorded.size();
          const std::string line = recorded.substr(start, end - start);
          if (line.find("core/crel") != std::string::npos && line.find("cQWA") != std::string::npos) made = line;
        }
        return !made.empty();
      },
      30))
      << "no new connection was recorded\n"
      << testpeers::ReadFile(out);
  EXPECT_NE(made.find("127.0.0.1:" + std::to_string(server.Port())), std::string::npos) << made;
  EXPECT_NE(made.find(server.User()), std::string::npos) << made;
  EXPECT_EQ(testpeers::ReadFile(out).find(kPassword), std::string::npos) << testpeers::ReadFile(out);
  std::ofstream(stop) << "";
  kill(recorder.Pid(), SIGTERM);
  recorder.Wait();
  quolt.End();
}
