// How Quolt's windows behave under a window manager, read back from the
// window manager itself: a status line that never cuts its message, and Help on a
// desktop without a web browser. The built
// program on a display with openbox, driven by keys and clicks only, against
// a real FTP server on 127.0.0.1.
#include "tests/e2e/e2e_support.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif

namespace {

constexpr const char* kPassword = "Pw-e2e-b3have";

testpeers::XSession& X() { return e2e::Display(); }

bool Shown(const std::string& id) {
  const std::vector<std::string> shown = e2e::Windows(X(), ".*");
  return std::find(shown.begin(), shown.end(), id) != shown.end();
}

struct Session : e2e::ConnectedProgram {
  void Connect(const e2e::PacedFtpServer& server) { ConnectedProgram::Connect(X(), QUOLT_BINARY, server); }
};

}  // namespace

// A file whose name is as long as the disk allows, downloaded: the status
// line's message ("Transfer of ... complete.", 277 characters) is not cut
// at the window's edge but left out in the middle, its beginning and end in
// sight, and the whole message is the line's tooltip; fitted again when the
// window is made wider.
TEST(EndToEndWindowBehaviour, ALongStatusMessageShowsItsEndsAndIsWholeInItsTooltip) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  std::string name;
  while (name.size() < 251) name += "quarterly-figures-of-the-northern-region-";
  name.resize(251);
  name += ".txt";
  ASSERT_EQ(name.size(), 255u);
  testpeers::WriteFile(server.Root() + "/pub/" + name, "figures\n");
  Session s;
  ASSERT_NO_FATAL_FAILURE(s.Connect(server));
  const std::string message = "Transfer of " + name + " complete.";
  ASSERT_GE(message.size(), 270u);

  X().Click(e2e::Row(s.place, 0), 2);
  ASSERT_TRUE(testpeers::WaitFor([&] { return e2e::FileSize(s.quolt->Desktop() + "/" + name) == 8; }, 60))
      << s.quolt->Log();
  auto line = [](const std::vector<std::string>& report, const std::string& start) {
    for (const std::string& l : report)
      if (l.rfind(start, 0) == 0) return l.substr(start.size());
    return std::string();
  };
  auto faults_of_the_line = [](const std::vector<std::string>& report) {
    std::vector<std::string> faults;
    for (const std::string& fault : e2e::LayoutFaultsOf(report))
      if (fault.find("Transfer of") != std::string::npos) faults.push_back(fault);
    return faults;
  };
  for (int wider : {0, 300}) {
    SCOPED_TRACE("wider by " + std::to_string(wider));
    if (wider > 0)
      X().Run({"xdotool", "windowsize", s.window, std::to_string(s.place.width() + wider),
               std::to_string(s.place.height())});
    const std::vector<std::string> report = s.quolt->WaitForLayoutReport(
        s.window,
        [&](const std::vector<std::string>& r) {
          return line(r, "text statusText tip: ") == message &&
                 (wider == 0 || r.size() < 2 || r[1] != std::to_string(s.place.width()) + "x" +
                                                               std::to_string(s.place.height()));
        },
        60);
    e2e::KeepScreen(X(), "b-status-" + std::to_string(wider) + ".png");
    std::string all;
    for (const std::string& l : report) all += l + "\n";
    EXPECT_EQ(line(report, "text statusText tip: "), message) << all;
    const std::string shown = line(report, "text statusText: ");
    EXPECT_EQ(shown.rfind("Transfer of quarterly", 0), 0u) << all;
    EXPECT_GE(shown.size(), 30u) << all;
    EXPECT_NE(shown.find("\u2026"), std::string::npos) << all;
    EXPECT_TRUE(shown.size() > 9 && shown.compare(shown.size() - 9, 9, "complete.") == 0) << all;
    EXPECT_TRUE(faults_of_the_line(report).empty()) << all;
  }
  s.quolt->End();
}

namespace {

// The environment of the programs the test starts, set for the object's
// life and then put back.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const std::string& name, const std::string& value) : name_(name) {
    if (const char* was = std::getenv(name.c_str())) was_ = was;
    setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (was_)
      setenv(name_.c_str(), was_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> was_;
};

}  // namespace

// A desktop where no web browser is to be had: $BROWSER names none that
// exists, and no desktop entry opens web pages (the shared MIME database
// and the icons stay). Help > Quolt Help says so in an alert that names the folder of the
// help's pages, where before it did nothing.
TEST(EndToEndWindowBehaviour, HelpWithoutAWebBrowserSaysSoAndNamesTheHelpFolder) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  testpeers::TempFolder data("e2e-no-browser");
  for (const char* kept : {"mime", "icons", "pixmaps"})
    std::filesystem::create_directory_symlink(std::string("/usr/share/") + kept, data / kept);
  ScopedEnvironment browser("BROWSER", data / "no-such-browser");
  ScopedEnvironment desktop_data("XDG_DATA_DIRS", data.Path());
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY);
  const std::string front = e2e::WaitForFirstWindow(X());
  ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt.Log();
  std::string alert;
  ASSERT_TRUE(testpeers::WaitFor(
      [&] {
        // One that came late, after the last look.
        if (const std::vector<std::string> shown = e2e::Alerts(X()); !shown.empty()) {
          alert = shown.front();
          return true;
        }
        X().Activate(front);
        if (std::optional<QRect> at = X().WindowPlace(front)) X().Click(at->center());
        // The menu's own window is untitled too: the alert is looked for
        // only once the menu is gone.
        const std::vector<std::string> before = e2e::Windows(X(), ".*");
        X().Key("alt+h");
        const std::string menu = e2e::WaitForPopup(X(), before, 15);
        if (menu.empty()) return false;
        // Its first item, whichever the menu lights when it opens.
        X().Key("Home");
        X().Key("Return");
        if (!testpeers::WaitFor([&] { return !Shown(menu); }, 15)) {
          X().Key("Escape");
          return false;
        }
        alert = e2e::WaitForAlert(X(), 15);
        return !alert.empty();
      },
      120))
      << "Help > Quolt Help says nothing\n"
      << quolt.Log();
  e2e::KeepScreen(X(), "b-help-no-browser.png");
  const std::string text = e2e::AlertText(alert);
  EXPECT_NE(text.find("no web browser"), std::string::npos) << text;
  EXPECT_NE(text.find("English.lproj/QuoltHelp"), std::string::npos) << text;
  EXPECT_NE(text.find("index.html"), std::string::npos) << text;
  // Its OK button puts it away, and the program goes on.
  EXPECT_TRUE(testpeers::WaitFor(
      [&] {
        X().Activate(alert);
        X().Key("Return");
        return e2e::WaitForNoAlert(X(), 5);
      },
      60));
  EXPECT_TRUE(quolt.Running()) << quolt.Log();
  quolt.End();
}
