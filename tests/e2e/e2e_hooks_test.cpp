// What the program's own start-up wires between its windows and its
// connections, as a person meets it: the cancel key in the window of a file
// being viewed stops the view. The built program runs on the tests' display
// with a window manager, driven by keys and clicks, against pyftpdlib on
// 127.0.0.1, which logs every command it is sent.
#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>

#include <filesystem>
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

  e2e::QuoltProgram quolt(X(), QUOLT_BINARY);
  const std::string front = e2e::WaitForFirstWindow(X());
  ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt.Log();
  ASSERT_FALSE(
      e2e::ConnectThroughTheForm(X(), front, {"127.0.0.1", server.User(), kPassword, "/pub/", server.Port()}).empty())
      << "no New Connection form\n"
      << quolt.Log();
  const std::string window = X().WaitForWindow("127\\.0\\.0\\.1", 60);
  ASSERT_FALSE(window.empty()) << "no transfer window\n" << quolt.Log();
  ASSERT_TRUE(server.LogShows("listing command", 60)) << server.Log() << quolt.Log();
  X().Activate(window);
  std::optional<QRect> place = X().WindowPlace(window);
  ASSERT_TRUE(place.has_value());
  ASSERT_TRUE(e2e::WaitPainted(X(), e2e::ListArea(*place), 60)) << "the list shows no rows";

  size_t views = 0;
  for (const char* key : {"Escape", "ctrl+period"}) {
    SCOPED_TRACE(key);
    ++views;
    X().Activate(window);
    X().Click(e2e::Row(*place, 0));
    X().Click(ViewButton(*place));
    // The view's window shows with the first of the text.
    ASSERT_TRUE(testpeers::WaitFor([&] { return server.Commands("RETR") >= views; }, 60))
        << "the view does not start\n"
        << server.Log() << quolt.Log();
    const std::string view = X().WaitForWindow("long\\.txt", 60);
    ASSERT_FALSE(view.empty()) << "no view window\n" << quolt.Log();
    e2e::KeepScreen(X(), std::string("e2e-hooks-view-") + key + ".png", view);
    ASSERT_TRUE(testpeers::WaitFor(
        [&] {
          X().Activate(view);
          X().Key(key);
          return Aborts(server) >= views;
        },
        60))
        << "the cancel key did not stop the view\n"
        << server.Log() << quolt.Log();
    // The stopped view's window is put away before the next one.
    X().Activate(view);
    X().Key("ctrl+w");
    ASSERT_TRUE(X().WaitForNoWindow("long\\.txt", 30)) << quolt.Log();
  }
  EXPECT_TRUE(e2e::Alerts(X()).empty()) << quolt.Log();
  quolt.End();
}
