// A list window made wider by hand: the Resume Downloads list gives every
// change of its width to the name column and keeps the size columns as
// they were. The built program runs on the tests' display with a window
// manager against pyftpdlib, driven by keys and clicks; the column widths
// are read from the settings the program saves when it ends.
#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif

namespace {

constexpr const char* kPassword = "Pw-e2e-layout-4q";
// Slow enough that a download is still under way when Stop is clicked.
constexpr int kPace = 64 * 1024;
// Places in a transfer window's menu bar and its menus, from its top left.
constexpr int kWindowMenu = 107, kResumeDownloadsItem = 143;

testpeers::XSession& X() { return e2e::Display(); }

// Opens a menu of the window's menu bar by its title's place and clicks
// the item at the height given, once the menu shows.
void ChooseFromMenu(const std::string& window, int title_x, int item_y) {
  X().Activate(window);
  std::optional<QRect> at = X().WindowPlace(window);
  ASSERT_TRUE(at.has_value());
  const size_t shown = e2e::Windows(X(), ".*").size();
  X().Click(at->topLeft() + QPoint(title_x, 8));
  ASSERT_TRUE(testpeers::WaitFor([&] { return e2e::Windows(X(), ".*").size() > shown; }, 30)) << "no menu opens";
  X().Click(at->topLeft() + QPoint(title_x + 30, item_y));
}

// The window's place once it shows painted.
std::optional<QRect> PaintedPlace(const std::string& window) {
  std::optional<QRect> at;
  testpeers::WaitFor([&] { return (at = X().WindowPlace(window)) && e2e::WaitPainted(X(), *at, 1); }, 60);
  return at;
}

// Resizes the window as a person drags its corner; its place once the
// window manager has made it that wide (a list window keeps its height to
// whole rows).
std::optional<QRect> Resize(const std::string& window, int width, int height) {
  X().Run({"xdotool", "windowsize", "--sync", window, std::to_string(width), std::to_string(height)});
  std::optional<QRect> at;
  const bool sized = testpeers::WaitFor([&] { return (at = X().WindowPlace(window)) && at->width() == width; }, 30);
  return sized ? at : std::nullopt;
}

// ---- The settings file ----

// The element that follows the key in the saved settings, whole (a
// <dict> with all it holds); empty when there is none.
std::string SavedElement(const std::string& text, const std::string& key) {
  const size_t at = text.find("<key>" + key + "</key>");
  if (at == std::string::npos) return "";
  const size_t start = text.find('<', at + key.size() + 11);
  if (start == std::string::npos) return "";
  if (text.compare(start, 6, "<dict>") != 0) return text.substr(start, text.find('\n', start) - start);
  int depth = 0;
  for (size_t tag = start; tag != std::string::npos; tag = text.find('<', tag + 1)) {
    if (text.compare(tag, 6, "<dict>") == 0) ++depth;
    if (text.compare(tag, 7, "</dict>") == 0 && --depth == 0) return text.substr(start, tag + 7 - start);
  }
  return "";
}

// The integer that follows the key inside the element; nothing when none.
std::optional<int> IntegerAfter(const std::string& element, const std::string& key) {
  std::smatch found;
  if (!std::regex_search(element, found, std::regex("<key>" + key + "</key>\\s*<integer>(-?[0-9]+)</integer>")))
    return std::nullopt;
  return std::stoi(found[1]);
}

// A saved list layout's column widths by column ID.
std::map<std::string, int> ColumnWidths(const std::string& layout) {
  std::map<std::string, int> widths;
  const std::regex column("<dict>([\\s\\S]*?)</dict>");
  for (auto it = std::sregex_iterator(layout.begin() + 1, layout.end(), column); it != std::sregex_iterator(); ++it) {
    const std::string one = (*it)[1];
    std::smatch id;
    std::optional<int> width = IntegerAfter(one, "Width");
    if (std::regex_search(one, id, std::regex("<key>ID</key>\\s*<string>([^<]*)</string>")) && width)
      widths[id[1]] = *width;
  }
  return widths;
}

}  // namespace

// A download stopped half-way lists in Resume Downloads. The window made
// wider by hand widens the name column by all of it, and the remaining and
// total sizes keep their widths. The layout is read back from the settings
// the program saves when it ends.
TEST(EndToEndLayout, ResumeDownloadsGivesEveryChangeOfWidthToTheNameColumn) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(kPace, kPassword);
  testpeers::WriteFile(server.Root() + "/pub/lasting.bin", e2e::PatternedBytes(4 * 1024 * 1024, 5));
  e2e::ConnectedProgram s;
  ASSERT_NO_FATAL_FAILURE(s.Connect(X(), QUOLT_BINARY, server));

  X().Activate(s.window);
  X().Click(e2e::Row(s.place, 0), 2);
  ASSERT_TRUE(testpeers::WaitFor([&] { return e2e::FileSize(s.quolt->Desktop() + "/lasting.bin") > 0; }, 60))
      << s.quolt->Log();
  X().Activate(s.window);
  // Stop, at the bottom right of the window.
  X().Click(QPoint(s.place.right() - (640 - 522) + 11, s.place.bottom() - (420 - 392) + 11));
  ASSERT_TRUE(server.LogShows("ABOR", 30)) << server.Log();

  ASSERT_NO_FATAL_FAILURE(ChooseFromMenu(s.window, kWindowMenu, kResumeDownloadsItem));
  const std::string resume = X().WaitForWindow("^Resume Downloads$", 60);
  ASSERT_FALSE(resume.empty()) << "no Resume Downloads window\n" << s.quolt->Log();
  const std::optional<QRect> opened = PaintedPlace(resume);
  ASSERT_TRUE(opened.has_value());
  const std::optional<QRect> wider = Resize(resume, opened->width() + 240, opened->height() + 40);
  e2e::KeepScreen(X(), "layout-resume-wider.png", resume);
  ASSERT_TRUE(wider.has_value()) << "the window manager did not resize the window";

  ASSERT_EQ(s.quolt->End(60), 0) << s.quolt->Log();
  const std::string saved = testpeers::ReadFile(s.quolt->Home() + "/config/Quolt/com.tallowin.Quolt.plist");
  std::map<std::string, int> widths = ColumnWidths(SavedElement(saved, "ResumeDownloadWindowColumnLayout"));
  ASSERT_EQ(widths.size(), 4u) << saved;
  // The list keeps its distance to both sides of the window: it grew by as
  // much as the window, and so did the name column, from the 251 pixels
  // that fill the list of a first opening.
  EXPECT_EQ(widths["name"], 251 + (wider->width() - opened->width()));
  EXPECT_EQ(widths["indx"], 0);
  EXPECT_EQ(widths["rmng"], 140);
  EXPECT_EQ(widths["totl"], 90);
}
