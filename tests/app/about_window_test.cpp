// The About window: one at a time, its version from the bundle, and its two
// buttons opening their addresses in the desktop's handlers.
#include "app/AboutWindow.h"

#include "core/CFObject.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "tests/app/window_shell_test_support.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestHome.h"
#include "ui/Control.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <sys/stat.h>
#include <cstdlib>

using namespace window_shell_test;

namespace {

// googletest owns the environment. The variable exists so that it is registered during static
// initialization, before the tests run.
testing::Environment* const home = testing::AddGlobalTestEnvironment(new testpeers::TestHome("about-window-test"));

constexpr UInt32 kAbout = FOUR_CHAR_CODE("abou");

// Walks all windows from the front, hidden ones included, so visibility is tested for each. This
// catches a second About window, which about_window() could not report.
int AboutWindowsShown() {
  int count = 0;
  for (::WindowRef w = GetFrontWindowOfClass(kAllWindowClasses, false); w != nullptr; w = GetNextWindow(w))
    if (Utilities::WindowRef(w).GetTitle() == "About Quolt" && IsWindowVisible(w)) ++count;
  return count;
}

// Compares the whole text and answers null when no button matches, so callers assert before
// clicking.
QPushButton* Button(const Utilities::WindowRef& window, const char* text) {
  for (QPushButton* button : QuoltWidgetOfWindow(window.Get())->findChildren<QPushButton*>())
    if (button->text() == text) return button;
  return nullptr;
}

class AboutWindow : public WindowShellTest {
 protected:
  void SetUp() override {
    StartWindowShell();
    install_about_command();
  }
};

}  // namespace

TEST_F(AboutWindow, OneWindowShowsTheBundlesVersionAndComesBackAfterClosing) {
  ASSERT_TRUE(SendCommand(GetApplicationEventTarget(), kEventCommandProcess, kAbout));
  std::optional<Utilities::WindowRef> first = about_window();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(QuoltWidgetOfWindow(first->Get())));
  // A second About only brings it forward.
  ASSERT_TRUE(SendCommand(GetApplicationEventTarget(), kEventCommandProcess, kAbout));
  // The same reference shows that the window was not replaced, and the count that no second one
  // stands beside it.
  EXPECT_EQ(about_window(), first);
  EXPECT_EQ(AboutWindowsShown(), 1);

  // Follows the Core Foundation Get rule: the value belongs to the bundle and is not released
  // here.
  CFTypeRef version =
      CFBundleGetValueForInfoDictionaryKey(CFBundleGetMainBundle(), CFSTR("CFBundleShortVersionString"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(first->GetControlByID(Utilities::ControlID(2)).GetText(),
            "Version " + Utilities::CFStringToUTF8(static_cast<CFStringRef>(version)));
  // The cast gives null for any widget that is not a label, so the assertion must come before the
  // pixmap is read.
  auto* icon = qobject_cast<QLabel*>(QuoltWidgetOfControl(first->GetControlByID(Utilities::ControlID(6)).Get()));
  ASSERT_NE(icon, nullptr);
  EXPECT_FALSE(icon->pixmap().isNull());
  QImage shot = QuoltWidgetOfWindow(first->Get())->grab().toImage();
  EXPECT_TRUE(shot.save(QString::fromStdString(ScreenshotPath("about-window.png"))));

  // Closed, it is forgotten; the next About makes a new one.
  DisposeWindow(first->Get());
  // From here on first refers to a disposed window, so the rest of the test asks about_window()
  // again.
  EXPECT_FALSE(about_window().has_value());
  ASSERT_TRUE(SendCommand(GetApplicationEventTarget(), kEventCommandProcess, kAbout));
  ASSERT_TRUE(about_window().has_value());
  EXPECT_EQ(AboutWindowsShown(), 1);
}

// Replaces the desktop's handlers through the XDG variables, clicks each button and compares what
// the handler was given with the expected address.
TEST_F(AboutWindow, TheButtonsOpenTheSupportMailAndTheWebSite) {
  // A private desktop whose mail and web handlers record what they were given.
  testpeers::TempFolder desktop("about-desktop");
  const std::string recorder = desktop / "recorder.sh";
  // Writes each argument on its own line, the first being the word mail or web that also ends the
  // file name, as in recorder.sh.mail. Writing to a .tmp file and renaming it keeps the test from
  // reading a half-written result.
  testpeers::WriteFile(recorder, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.$1\"\n");
  // The desktop entries run the script directly, so it needs its execute bit.
  chmod(recorder.c_str(), 0700);
  // The opener puts the address in place of %u, so the script receives mail first and the address
  // second.
  testpeers::WriteFile(desktop / "data/applications/about-mail.desktop",
                       "[Desktop Entry]\nType=Application\nName=Mail\nExec=" + recorder +
                           " mail %u\nMimeType=x-scheme-handler/mailto;\n");
  testpeers::WriteFile(
      desktop / "data/applications/about-web.desktop",
      "[Desktop Entry]\nType=Application\nName=Web\nExec=" + recorder + " web %u\nMimeType=x-scheme-handler/https;\n");
  // Names the two entries as defaults for their schemes, so that they win over other installed
  // handlers.
  testpeers::WriteFile(desktop / "config/mimeapps.list",
                       "[Default Applications]\nx-scheme-handler/mailto=about-mail.desktop\n"
                       "x-scheme-handler/https=about-web.desktop\n");
  // Copied into a string because the setenv below may invalidate the pointer getenv returned.
  const std::string saved_config = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
  // Set before any click, since the programs started to open an address inherit this environment.
  setenv("XDG_DATA_HOME", (desktop / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (desktop / "config").c_str(), 1);
  setenv("XDG_DATA_DIRS", "/usr/share", 1);

  ShowAboutWindow();
  std::optional<Utilities::WindowRef> about = about_window();
  ASSERT_TRUE(about.has_value());
  // The handler word serves twice: as the suffix of the recorder's output file and as the first
  // line expected in it.
  struct Case {
    const char* button;
    const char* handler;
    const char* url;
  } cases[] = {{"Email Support", "mail", "mailto:quolt-support@tallowin.com?subject=Quolt%20feedback"},
               {"Visit website", "web", "https://www.tallowin.com/quolt/"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    QPushButton* button = Button(*about, c.button);
    ASSERT_NE(button, nullptr);
    button->click();
    const std::string out = recorder + "." + c.handler;
    // The click returns without waiting for the recorder, which runs in a process of its own, so
    // the test polls for its file.
    EXPECT_TRUE(testpeers::WaitFor([&] { return !testpeers::ReadFile(out).empty(); }));
    // An exact match of two lines also shows that the address came as a single argument; a split
    // one would add lines.
    EXPECT_EQ(testpeers::ReadFile(out), std::string(c.handler) + "\n" + c.url + "\n");
  }
  setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_DATA_DIRS");
}
