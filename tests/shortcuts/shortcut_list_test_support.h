// Shortcut list windows for the tests: the program's own bundle (its nibs,
// images and texts) under offscreen Qt, windows opened through the window
// table and closed again after each test, and shortcut records to fill them.
#pragma once

#include <gtest/gtest.h>

#include "platform/CoreFoundation/CoreFoundation.h"
#include "platform/HIToolbox/MacWindows.h"
#include "prefs/InternetConfig.h"
#include "remote/ShortcutRecord.h"
#include "shortcuts/ShortcutIteration.h"
#include "shortcuts/ShortcutListWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QTableView>

#include <cstdlib>
#include <string>
#include <vector>

class ShortcutListQtEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "quolt-test";
    static char* argv[] = {name, nullptr};
    // Other tests of this program may have made the application already.
    if (QCoreApplication::instance() == nullptr) app_ = new QApplication(argc, argv);
    std::string folder = std::string(std::getenv("QUOLT_SOURCE_DIR")) + "/resources";
    QuoltSetMainBundlePath(folder.c_str());
    // Offscreen Qt knows no desktop theme; the folder and document icons
    // come from the installed one.
    QStringList paths = QIcon::themeSearchPaths();
    if (!paths.contains(QStringLiteral("/usr/share/icons"))) {
      paths << QStringLiteral("/usr/share/icons");
      QIcon::setThemeSearchPaths(paths);
    }
    if (!QIcon::hasThemeIcon("folder")) QIcon::setThemeName("Adwaita");
    // The download folder setting reads the desktop's settings too.
    if (!InternetConfigStarted()) {
      ASSERT_EQ(StartInternetConfig(), noErr);
    }
  }
  void TearDown() override {
    if (app_ == nullptr) return;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete app_;
  }

 private:
  QApplication* app_ = nullptr;
};

inline testing::Environment* const kShortcutListQtEnvironment =
    testing::AddGlobalTestEnvironment(new ShortcutListQtEnvironment);

inline void FlushEvents() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

// Runs the event loop until done() holds; the limit only keeps a broken
// test from hanging.
template <class F>
bool RunLoopUntil(F done, int limit_ms = 10000) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!done()) {
    if (elapsed.elapsed() > limit_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

// Item kinds of shortcut records.
constexpr SInt16 kFolderShortcut = 1, kFileShortcut = 3;

inline ShortcutRecord MakeShortcut(const std::string& name, const std::string& url, SInt16 kind = kFolderShortcut) {
  ShortcutRecord record;
  shortcut_record_init(&record);
  shortcut_record_set_name(&record, name.c_str());
  shortcut_record_set_url(&record, url.c_str());
  record.item_kind = kind;
  return record;
}

class ShortcutListTest : public testing::Test {
 public:
  void SetUp() override { init_shortcut_list_windows(); }
  void TearDown() override {
    for (int i = 0; i < kShortcutListWindowTableSize; ++i) close_shortcut_list_window(shortcut_list_window_slot(i));
    FlushEvents();
  }

  // A shown, titled list with the default columns.
  static BookmarkWindow* Open(const char* title = "Test List", bool show = true) {
    BookmarkWindow* window = nullptr;
    OSStatus status =
        open_shortcut_list_window(title, Rect{80, 80, 400, 640}, "DejaVu Sans", 10, nullptr, show, &window);
    EXPECT_EQ(status, noErr);
    FlushEvents();
    return window;
  }

  // Shortcuts named after the names, each a folder on its own host.
  static void Fill(BookmarkWindow* window, const std::vector<std::string>& names, SInt16 kind = kFolderShortcut) {
    for (const std::string& name : names) {
      ShortcutRecord record = MakeShortcut(name, "ftp://user@" + name + ".example.com/pub/" + name, kind);
      add_shortcut_record(&record, window);
    }
  }

  static QTableView* ViewOf(BookmarkWindow* window) {
    return dynamic_cast<QTableView*>(QuoltWidgetOfControl(window->browser));
  }

  // The names in displayed order, all or the selected ones.
  static std::vector<std::string> ShownNames(BookmarkWindow* window, bool selected_only = false) {
    std::vector<std::string> names;
    shortcut_iterator iterator;
    begin_shortcut_iteration(&iterator, window, selected_only);
    ShortcutRecord record;
    while (next_shortcut(&iterator, nullptr, &record)) names.push_back(shortcut_record_name(&record));
    end_shortcut_iteration(&iterator);
    return names;
  }

  static void SelectRows(BookmarkWindow* window, const std::vector<SInt32>& rows) {
    ASSERT_EQ(SetDataBrowserSelectedItems(window->browser, 0, nullptr, kDataBrowserItemsAssign), noErr);
    for (SInt32 row : rows) ASSERT_EQ(set_shortcut_row_selected(true, row, window), noErr);
  }
};
