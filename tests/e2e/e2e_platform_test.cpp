// The hidden Debug menu through the real program on the tests' display: its
// key, Ctrl-Alt-Shift-D, shows the menu while it is hidden, the menu's
// diagnostics are then at hand from its title's mnemonic, the setting is
// kept for the next start, and the key hides the menu again.
#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif

namespace {

testpeers::XSession& X() { return e2e::Display(); }

constexpr const char* kShowDebugMenuKey = "ctrl+alt+shift+d";

// The window in front, and the program's active one.
void Front(const std::string& window) {
  X().Activate(window);
  if (std::optional<QRect> at = X().WindowPlace(window)) X().Click(at->center());
}

// The program started fresh with the Debug menu hidden or shown, the New
// Connection form a fresh start shows put away, and its first window in
// front and painted.
std::string StartAndWait(std::unique_ptr<e2e::QuoltProgram>& quolt, const char* visible) {
  quolt = std::make_unique<e2e::QuoltProgram>(X(), QUOLT_BINARY, std::vector<std::string>{},
                                              std::map<std::string, std::string>{{"DebugMenuVisible", visible}});
  std::string front = e2e::WaitForFirstWindow(X());
  if (front.empty()) return front;
  std::optional<QRect> at;
  if (!testpeers::WaitFor([&] { return (at = X().WindowPlace(front)).has_value(); }, 30)) return {};
  if (!e2e::WaitPainted(X(), *at, 60)) return {};
  if (std::string form = X().WaitForWindow("^New Connection$", 10); !form.empty()) {
    X().Activate(form);
    X().Key("Escape");
    if (!X().WaitForNoWindow("^New Connection$", 30)) return {};
  }
  Front(front);
  return front;
}

// Debug > Describe Archive Engine, the second item from the menu's end, by
// keys: its report reaches the program's log.
bool DescribeTheArchiveEngine(e2e::QuoltProgram& quolt, const std::string& window) {
  const size_t logged = quolt.Log().size();
  Front(window);
  X().Key("alt+d");
  for (int i = 0; i < 2; ++i) X().Key("Up");
  X().Key("Return");
  return testpeers::WaitFor([&] { return quolt.Log().substr(logged).find("Archive support: ") != std::string::npos; },
                            30);
}

std::string Settings(const e2e::QuoltProgram& quolt) {
  return testpeers::ReadFile(quolt.Home() + "/config/Quolt/com.tallowin.Quolt.plist");
}

// The value the settings file gives the key, as it is written there.
bool Holds(const std::string& settings, const std::string& key, const std::string& value) {
  const std::string tag = "<key>" + key + "</key>";
  size_t at = settings.find(tag);
  if (at == std::string::npos) return false;
  at = settings.find_first_not_of(" \t\r\n", at + tag.size());
  return at != std::string::npos && settings.compare(at, value.size(), value) == 0;
}

TEST(EndToEndDebugMenu, ItsKeyShowsTheHiddenMenuAndTheSettingStays) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  std::unique_ptr<e2e::QuoltProgram> quolt;
  std::string front = StartAndWait(quolt, "<false/>");
  ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt->Log();

  X().Key(kShowDebugMenuKey);
  const bool dumped = DescribeTheArchiveEngine(*quolt, front);
  if (!dumped) e2e::KeepScreen(X(), "debug-menu-shown.png");
  EXPECT_TRUE(dumped) << "no Debug menu after its key\n" << quolt->Log();
  EXPECT_EQ(quolt->End(), 0);
  EXPECT_TRUE(Holds(Settings(*quolt), "DebugMenuVisible", "<true/>")) << Settings(*quolt);

  // The next start shows the menu from the beginning; the key hides it and
  // the setting says so.
  front = StartAndWait(quolt, "<true/>");
  ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt->Log();
  EXPECT_TRUE(DescribeTheArchiveEngine(*quolt, front)) << quolt->Log();
  Front(front);
  X().Key(kShowDebugMenuKey);
  EXPECT_EQ(quolt->End(), 0);
  EXPECT_TRUE(Holds(Settings(*quolt), "DebugMenuVisible", "<false/>")) << Settings(*quolt);
}

}  // namespace
