// The whole run in this test's process, on the offscreen platform: start-up
// with a fresh configuration, the menu bar on the transcript window, the
// banner, the last window closed without ending the run, SIGTERM ending it
// with the changed setting saved, and the stop alert of an older Qt. Each
// case runs in a process of its own, since a run installs process-wide state.
#include "app/AppStartup.h"
#include "core/Transcript.h"
#include "prefs/OldPreferences.h"
#include "prefs/Preferences.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"
#include "ui/Menu.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace {

std::string ScreenshotPath(const std::string& name) {
  const char* dir = std::getenv("QUOLT_SCREENSHOT_DIR");
  return (dir != nullptr && *dir != '\0' ? std::string(dir) : std::filesystem::current_path().string()) + "/" + name;
}

// The run's application object, gone with the test so that the windows and
// modules are torn down before the leak check.
struct TestApplication {
  int argc = 1;
  char name[9] = "test_app";
  char* argv[2] = {name, nullptr};
  QApplication app{argc, argv};
};

// Runs step on the event loop again and again until it returns true.
void Poll(std::function<bool()> step) {
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, step] {
    if (step()) timer->deleteLater();
  });
  timer->start();
}

QWidget* VisibleTopLevel(const QString& title) {
  for (QWidget* widget : QApplication::topLevelWidgets())
    // Qt's title carries the placeholder of the modified mark.
    if (widget->isVisible() && widget->windowTitle().remove(QStringLiteral("[*]")) == title) return widget;
  return nullptr;
}

// How many distinct colours a region of the image has: a blank area has one.
int Colours(const QImage& image, const QRect& area) {
  std::set<QRgb> seen;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) seen.insert(image.pixel(x, y));
  return int(seen.size());
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

constexpr const char* kConfigVariable = "QUOLT_APP_TEST_CONFIG";

// Runs the DISABLED_ ...Run half of a test in a new process of this program, with a
// fresh configuration folder; the child's expectations decide.
void RunInChild(const std::string& test, const std::string& config) {
  EXPECT_EQ(0, testpeers::RunTestsInNewProcess("AppStartup.DISABLED_" + test + "Run", {{kConfigVariable, config}}));
}

// The child's configuration folder: the test program's home would take
// XDG_CONFIG_HOME over if it came directly.
void UseGivenConfiguration() {
  const char* config = std::getenv(kConfigVariable);
  ASSERT_NE(config, nullptr);
  setenv("XDG_CONFIG_HOME", config, 1);
}

// The value a preferences file on disk holds for the key, as its text.
std::string SavedValue(const std::string& config, const std::string& key) {
  const std::string tag = "<key>" + key + "</key>";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(config)) {
    if (!entry.is_regular_file()) continue;
    std::string text = ReadWhole(entry.path().string());
    size_t at = text.find(tag);
    if (at == std::string::npos) continue;
    size_t open = text.find('<', at + tag.size());
    size_t close = text.find('>', open);
    if (open != std::string::npos && close != std::string::npos) return text.substr(open, close - open + 1);
  }
  return {};
}

TEST(AppStartup, ShowsBannerAndMenuBarKeepsRunningWithoutWindowsAndSavesOnSigterm) {
  testpeers::TempFolder config("app-config");
  RunInChild("ShowsBannerAndMenuBarKeepsRunningWithoutWindowsAndSavesOnSigterm", config.Path());
  EXPECT_EQ(SavedValue(config.Path(), "DebugMenuVisible"), "<true/>") << "the setting changed in the run was lost";
}

TEST(AppStartup, DISABLED_ShowsBannerAndMenuBarKeepsRunningWithoutWindowsAndSavesOnSigtermRun) {
  UseGivenConfiguration();
  TestApplication application;
  TranscriptVisible.Set(true);
  ASSERT_EQ(noErr, SavePreferences());
  ASSERT_FALSE(DebugMenuVisible.Get());

  bool checked = false, still_running = false;
  Poll([&] {
    QWidget* transcript = VisibleTopLevel("Quolt Transcript");
    if (transcript == nullptr || starting_up) return false;
    auto* text = transcript->findChild<QPlainTextEdit*>();
    if (text == nullptr || !text->toPlainText().contains("Archive support: ")) return false;
    QString shown = text->toPlainText();
    EXPECT_TRUE(shown.startsWith(QString::fromStdString(startup_banner_line("Quolt")).trimmed()))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(" running on Linux ")) << shown.toStdString();

    auto* bar = transcript->findChild<QMenuBar*>("quoltWindowMenuBar");
    EXPECT_NE(bar, nullptr);
    if (bar != nullptr) {
      QStringList titles;
      for (QAction* action : bar->actions())
        if (action->isVisible()) titles << action->text();
      // Each title with its mnemonic.
      EXPECT_EQ(titles.value(0), "&File") << titles.join(",").toStdString();
      EXPECT_EQ(titles.value(titles.size() - 1), "&Help") << titles.join(",").toStdString();
      EXPECT_TRUE(titles.contains("&Window")) << titles.join(",").toStdString();
    }

    // The nib's submenus carry their command IDs; IDs outside ASCII are
    // their Mac Roman bytes.
    Utilities::Menu root = Utilities::Menu::RootMenu();
    auto window_menu = root.FindItemWithCommandID(FOUR_CHAR_CODE("WINm"));
    EXPECT_TRUE(window_menu && window_menu->HasSubmenu());
    EXPECT_TRUE(root.FindItemWithCommandID(0x4D52C421).has_value()) << "Mirror";
    EXPECT_TRUE(root.FindItemWithCommandID(0x4746C421).has_value()) << "Get File";
    auto pref = root.FindItemWithCommandID(FOUR_CHAR_CODE("pref"));
    EXPECT_TRUE(pref && pref->GetCommandKey() == ',');

    transcript->resize(720, 260);
    QImage shot = transcript->grab().toImage();
    EXPECT_TRUE(shot.save(QString::fromStdString(ScreenshotPath("app-startup-transcript.png"))));
    if (bar != nullptr) {
      QRect barArea = bar->geometry().intersected(shot.rect());
      EXPECT_GT(Colours(shot, barArea), 2) << "the menu bar shows its titles";
      QRect textArea = text->geometry().intersected(shot.rect());
      EXPECT_GT(Colours(shot, textArea), 2) << "the banner shows in the text";
    }

    // Closing the transcript leaves the program running: the Shortcuts
    // window is still up (only the last window's closing ends it).
    EXPECT_NE(VisibleTopLevel("Quolt Shortcuts"), nullptr);
    transcript->close();
    checked = true;
    QTimer::singleShot(50, [&] {
      still_running = true;
      EXPECT_FALSE(quit_in_progress);
      // A setting changed while running, then the signal a desktop sends.
      DebugMenuVisible.Set(true);
      raise(SIGTERM);
    });
    return true;
  });

  EXPECT_EQ(0, app_main(1, nullptr, {}, AppStartupOptions{false, std::nullopt}));
  EXPECT_TRUE(checked);
  EXPECT_TRUE(still_running) << "the run ended when its last window closed";
}

TEST(AppStartup, OlderRunningQtShowsTheStopAlertAndFails) {
  testpeers::TempFolder config("app-config");
  RunInChild("OlderRunningQtShowsTheStopAlertAndFails", config.Path());
}

TEST(AppStartup, DISABLED_OlderRunningQtShowsTheStopAlertAndFailsRun) {
  UseGivenConfiguration();
  TestApplication application;
  const std::string expected = std::string("Quolt requires Linux with Qt ") + QT_VERSION_STR + " or later.";
  bool shown = false;
  Poll([&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (!widget->isVisible()) continue;
      bool has_text = false;
      for (QLabel* label : widget->findChildren<QLabel*>())
        if (label->text().toStdString() == expected) has_text = true;
      if (!has_text) continue;
      shown = true;
      QImage shot = widget->grab().toImage();
      EXPECT_TRUE(shot.save(QString::fromStdString(ScreenshotPath("app-startup-qt-version-alert.png"))));
      EXPECT_GT(Colours(shot, shot.rect()), 2);
      QList<QAbstractButton*> buttons = widget->findChildren<QAbstractButton*>();
      EXPECT_FALSE(buttons.isEmpty());
      for (QAbstractButton* button : buttons)
        if (button->isVisible()) {
          button->click();
          break;
        }
      return true;
    }
    return false;
  });
  EXPECT_EQ(1, app_main(1, nullptr, {}, AppStartupOptions{false, std::string("5.15.0")}));
  EXPECT_TRUE(shown);
  EXPECT_TRUE(VisibleTopLevel("Quolt Transcript") == nullptr) << "nothing else started";
}

}  // namespace
