// The New Connection form's clock button, as a person meets it: on a first
// start there is no recent connection and the button is off; once a
// connection has been made, the next form has it on, and its menu's entry
// fills the form and connects again.
// The built program runs on the tests' display with a window manager
// against pyftpdlib on 127.0.0.1, driven by keyboard and mouse; the layout
// probe loaded into it says which buttons are off.
#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif

namespace {

constexpr const char* kPassword = "Pw-e2e-probe-3w";
constexpr const char* kClockOff = "off \"Recent Connections\"";
constexpr const char* kConnectOff = "off \"&Connect\"";

testpeers::XSession& X() { return e2e::Display(); }

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string Listed(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text;
}

}  // namespace

TEST(EndToEndRecentConnections, TheClockButtonIsOffUntilThereIsARecentConnection) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  std::filesystem::create_directories(server.Root() + "/pub");
  testpeers::WriteFile(server.Root() + "/pub/notes.txt", "twelve bytes");
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY);
  const std::string front = e2e::WaitForFirstWindow(X());
  ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt.Log();

  // The first form: filled in and connected; while it showed, the probe saw
  // its clock button off.
  const std::string first = e2e::ConnectThroughTheForm(
      X(), front, {"127.0.0.1", server.User(), kPassword, "/pub/", server.Port()}, "e2e-probe-first-form.png");
  ASSERT_FALSE(first.empty()) << "no New Connection form\n" << quolt.Log();
  const std::vector<std::string> before = quolt.LayoutReport(first);
  ASSERT_FALSE(before.empty()) << "the probe saw no form";
  EXPECT_TRUE(Contains(before, kClockOff)) << "the clock button is on with no recent connection:" << Listed(before);

  const std::string window = X().WaitForWindow("127\\.0\\.0\\.1", 60);
  ASSERT_FALSE(window.empty()) << "no transfer window\n" << quolt.Log();
  ASSERT_TRUE(server.LogShows("command LIST", 60)) << server.Log() << quolt.Log();
  // The connection is recent once its folder is listed.
  std::optional<QRect> at;
  ASSERT_TRUE(testpeers::WaitFor([&] { return (at = X().WindowPlace(window)).has_value(); }, 30));
  ASSERT_TRUE(e2e::WaitPainted(X(), e2e::ListArea(*at), 60)) << "the list shows no rows";

  // The next form, from the transfer window's File menu key.
  std::string second;
  ASSERT_TRUE(testpeers::WaitFor(
      [&] {
        X().Activate(window);
        X().Key("ctrl+n");
        testpeers::WaitFor(
            [&] {
              for (const std::string& id : e2e::Windows(X(), "^New Connection$"))
                if (id != first && X().WindowPlace(id)) second = id;
              return !second.empty();
            },
            10);
        return !second.empty();
      },
      60))
      << "Ctrl+N shows no second form\n"
      << quolt.Log();
  const std::vector<std::string> after = quolt.WaitForLayoutReport(
      second, [](const std::vector<std::string>& r) { return !Contains(r, kClockOff); }, 30);
  ASSERT_FALSE(after.empty()) << "the probe saw no second form";
  EXPECT_FALSE(Contains(after, kClockOff)) << "the clock button stays off after a connection:" << Listed(after);

  e2e::KeepScreen(X(), "e2e-probe-second-form.png", second);

  // The clock's menu lists that connection each time it opens: opened, put
  // away and opened again it shows the same, and its entry chosen fills the
  // empty form, which then connects with the password typed.
  EXPECT_TRUE(Contains(after, kConnectOff)) << "the second form is not empty:" << Listed(after);
  X().Activate(second);
  std::optional<QRect> form_at;
  ASSERT_TRUE(testpeers::WaitFor([&] { return (form_at = X().WindowPlace(second)).has_value(); }, 30));
  // The form's 450 x 356 layout sits at the bottom of its window.
  const QPoint clock(form_at->x() + 356 + 17, form_at->bottom() + 1 - 356 + 16 + 13);
  std::optional<QRect> menu_at[2];
  std::string menu;
  for (std::optional<QRect>& opened : menu_at) {
    if (!menu.empty()) {
      X().Key("Escape");
      ASSERT_TRUE(testpeers::WaitFor([&] { return !Contains(e2e::Windows(X(), ".*"), menu); }, 30))
          << "Escape leaves the clock's menu open";
    }
    const std::vector<std::string> windows = e2e::Windows(X(), ".*");
    X().Click(clock);
    menu = e2e::WaitForPopup(X(), windows);
    e2e::KeepScreen(X(), "e2e-probe-clock-menu.png");
    ASSERT_FALSE(menu.empty()) << "a click on the clock opens no menu\n" << quolt.Log();
    ASSERT_TRUE(testpeers::WaitFor(
        [&] { return (opened = X().WindowPlace(menu)) && e2e::WaitPainted(X(), *opened, 1); }, 30))
        << "the clock's menu shows nothing";
  }
  EXPECT_EQ(menu_at[0]->size(), menu_at[1]->size()) << "the clock's menu is not the same when opened again";
  const size_t lists = server.Commands("LIST");
  X().Key("Down");
  X().Key("Return");
  const std::vector<std::string> filled = quolt.WaitForLayoutReport(
      second, [](const std::vector<std::string>& r) { return !Contains(r, kConnectOff); }, 30);
  ASSERT_TRUE(!filled.empty() && !Contains(filled, kConnectOff))
      << "the recent connection chosen does not fill the form:" << Listed(filled) << "\n"
      << quolt.Log();
  e2e::KeepScreen(X(), "e2e-probe-recent-chosen.png", second);
  // Filled in, the form waits in the password field, which recent
  // connections do not keep.
  X().Type(kPassword);
  X().Key("Return");
  EXPECT_TRUE(testpeers::WaitFor([&] { return server.Commands("USER") == 2 && server.Commands("LIST") > lists; }, 60))
      << "the form filled from the recent connection did not connect and list\n"
      << server.Log() << quolt.Log();
  EXPECT_EQ(quolt.End(), 0) << quolt.Log();
}
