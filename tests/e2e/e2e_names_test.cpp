// File names that cross to a server and back, as a person meets them: with
// "encoded names" on and Shift-JIS X0213 as the servers' encoding, files
// dragged from a file manager onto a transfer window go up under the names
// the server-name rule gives them (a line feed as "_", a Japanese name as
// ASCII escapes of its X0213 bytes), and Get brings them back to the
// Desktop under the names they had, with their bytes. The built program
// runs on the tests' display with a window manager against pyftpdlib on
// 127.0.0.1, driven by keyboard and mouse.
#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif
#ifndef DRAG_SOURCE_BINARY
#error "DRAG_SOURCE_BINARY must name the drag source"
#endif

namespace {

constexpr const char* kPassword = "Pw-e2e-names-3v";

testpeers::XSession& X() { return e2e::Display(); }

// The names in a folder, one a line.
std::string Names(const std::string& folder) {
  std::string text;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    text += entry.path().filename().string() + "\n";
  return text;
}

}  // namespace

TEST(EndToEndNames, NamesWithALineFeedOrInTheServersEncodingComeBackFromPutThenGet) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  const std::string pub = server.Root() + "/pub";
  // The list has a row to paint before anything goes up.
  testpeers::WriteFile(pub + "/zz-already-there.txt", "on the server\n");

  struct Name {
    std::string local, server, back, bytes;
  } names[] = {
      // A line feed cannot be part of a server name: the name the server
      // keeps is the one that comes back.
      {"line\nfeed.bin", "line_feed.bin", "line_feed.bin", e2e::PatternedBytes(40000, 5)},
      // "Report" in kanji and "ka" with the semi-voiced mark, one character
      // of X0213 (82 F5) that plain Shift-JIS lacks.
      {"\xE5\xA0\xB1\xE5\x91\x8A-\xE3\x81\x8B\xE3\x82\x9A.bin", "%95%f1%8d%90-%82%f5.bin",
       "\xE5\xA0\xB1\xE5\x91\x8A-\xE3\x81\x8B\xE3\x82\x9A.bin", e2e::PatternedBytes(30000, 6)},
  };
  testpeers::TempFolder documents("e2e-names");
  std::vector<std::string> arguments{DRAG_SOURCE_BINARY};
  for (const Name& name : names) {
    testpeers::WriteFile(documents / name.local, name.bytes);
    arguments.push_back(documents / name.local);
  }

  e2e::QuoltProgram quolt(X(), QUOLT_BINARY, {},
                          {{"EncodedNames", "<true/>"}, {"PreferredEncoding", "<integer>1576</integer>"}});
  const std::string front = e2e::WaitForFirstWindow(X());
  ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt.Log();
  ASSERT_FALSE(
      e2e::ConnectThroughTheForm(X(), front, {"127.0.0.1", server.User(), kPassword, "/pub/", server.Port()}).empty())
      << "no New Connection form\n"
      << quolt.Log();
  const std::string window = X().WaitForWindow("127\\.0\\.0\\.1", 60);
  ASSERT_FALSE(window.empty()) << "no transfer window\n" << quolt.Log();
  ASSERT_TRUE(server.LogShows("listing command", 60)) << server.Log() << quolt.Log();
  std::optional<QRect> place;
  ASSERT_TRUE(testpeers::WaitFor([&] { return (place = X().WindowPlace(window)).has_value(); }, 30));
  ASSERT_TRUE(e2e::WaitPainted(X(), e2e::ListArea(*place), 60)) << "the list shows no rows";

  // Both files dragged from a file manager onto the list go up, each under
  // its server name and with its bytes.
  testpeers::Process source(arguments, {{"DISPLAY", X().Display()}, {"QT_QPA_PLATFORM", "xcb"}},
                            documents / "source.log");
  const std::string source_window = X().WaitForWindow("^Drag Source$", 60);
  ASSERT_FALSE(source_window.empty());
  std::optional<QRect> source_place;
  ASSERT_TRUE(testpeers::WaitFor([&] { return (source_place = X().WindowPlace(source_window)).has_value(); }, 30));
  ASSERT_TRUE(e2e::WaitPainted(X(), *source_place));
  auto all_up = [&] {
    for (const Name& name : names)
      if (testpeers::ReadFile(pub + "/" + name.server) != name.bytes) return false;
    return true;
  };
  // A drag the program did not take is made again, as a person would.
  const bool up = testpeers::WaitFor(
      [&] {
        if (server.Commands("STOR") == 0) X().Drag(source_place->center(), e2e::ListArea(*place).center());
        return testpeers::WaitFor(all_up, 20);
      },
      120);
  e2e::KeepScreen(X(), "e2e-names-put.png", window);
  ASSERT_TRUE(up) << "on the server:\n"
                  << Names(pub) << testpeers::ReadFile(documents / "source.log") << server.Log() << quolt.Log();
  source.Stop();

  // Once the list shows the files put (its first row by name is the
  // escaped one, which Copy names), every row is chosen, then Get: each
  // comes to the Desktop under its own name.
  std::string copied;
  auto first_row_is_put = [&] {
    X().Activate(window);
    // A click on the list below its rows: a click on a chosen row opens
    // its name for renaming.
    const QRect list = e2e::ListArea(*place);
    X().Click(QPoint(list.center().x(), list.bottom() - 20));
    X().Key("Home");
    X().Key("ctrl+c");
    copied = e2e::Clipboard(X());
    return e2e::CopiedName(copied) == names[1].server;
  };
  const bool listed = testpeers::WaitFor(first_row_is_put, 90);
  ASSERT_TRUE(listed) << "the list does not show the files put; Copy gave: " << copied << "\n" << quolt.Log();
  X().Key("ctrl+a");
  X().Key("ctrl+g");
  auto all_down = [&] {
    for (const Name& name : names)
      if (testpeers::ReadFile(quolt.Desktop() + "/" + name.back) != name.bytes) return false;
    return true;
  };
  const bool down = testpeers::WaitFor(all_down, 120);
  e2e::KeepScreen(X(), "e2e-names-get.png", window);
  EXPECT_TRUE(down) << "on the Desktop:\n" << Names(quolt.Desktop()) << server.Log() << quolt.Log();
  quolt.End();
}
