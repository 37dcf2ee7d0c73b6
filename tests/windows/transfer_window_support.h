// Transfer windows for the tests: the program's own bundle (its nibs,
// images and texts), offscreen Qt, and windows opened on records of the
// window table with items of the caller's.
#pragma once

#include <gtest/gtest.h>

#include "core/CFObject.h"
#include "engine/TransferWindow.h"
#include "engine/WindowTable.h"
#include "net/ItemRecords.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "platform/HIToolbox/MacWindows.h"
#include "platform/MemoryManager/MacMemory.h"
#include "prefs/InternetConfig.h"
#include "prefs/Preference.h"
#include "windows/transfer/ListViewCallbacks.h"
#include "windows/transfer/TransferWindowObject.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QPushButton>
#include <QTableView>
#include <QToolBar>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class WindowsQtEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "quolt-test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    std::string folder = std::string(std::getenv("QUOLT_SOURCE_DIR")) + "/resources";
    QuoltSetMainBundlePath(folder.c_str());
    // The file types read the desktop's settings, as at the program's start.
    // Offscreen Qt knows no desktop theme; the file types' icons come from
    // the installed one.
    QStringList paths = QIcon::themeSearchPaths();
    if (!paths.contains(QStringLiteral("/usr/share/icons"))) {
      paths << QStringLiteral("/usr/share/icons");
      QIcon::setThemeSearchPaths(paths);
    }
    if (!QIcon::hasThemeIcon("folder")) QIcon::setThemeName("Adwaita");
    if (!InternetConfigStarted()) {
      ASSERT_EQ(StartInternetConfig(), noErr);
    }
  }
  void TearDown() override {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete app_;
  }

 private:
  QApplication* app_ = nullptr;
};

inline testing::Environment* const kWindowsQtEnvironment = testing::AddGlobalTestEnvironment(new WindowsQtEnvironment);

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

// The window's error sheet (its only button is OK) comes up and is put
// away by its OK, as a person would; a sheet left up on a closed window
// would outlive it.
inline testing::AssertionResult DismissErrorSheet(TransferWindow* tw) {
  auto sheet_widget = [tw]() -> QWidget* {
    auto* object = dynamic_cast<TransferWindowObject*>(tw->window.get());
    std::optional<Utilities::WindowRef> sheet = object != nullptr ? object->nib_window.GetSheet() : std::nullopt;
    return sheet ? QuoltWidgetOfWindow(sheet->Get()) : nullptr;
  };
  if (!RunLoopUntil([&] { return sheet_widget() != nullptr && sheet_widget()->isVisible(); }, 5000))
    return testing::AssertionFailure() << "no error sheet came up";
  QList<QPushButton*> buttons = sheet_widget()->findChildren<QPushButton*>();
  if (buttons.size() != 1) return testing::AssertionFailure() << "the sheet has " << buttons.size() << " buttons";
  buttons.front()->click();
  if (!RunLoopUntil([&] { return sheet_widget() == nullptr; }, 5000))
    return testing::AssertionFailure() << "the sheet stayed";
  return testing::AssertionSuccess();
}

// Sets a preference for the life of the object.
template <class T>
class ScopedSetting {
 public:
  ScopedSetting(Preference<T>& preference, const T& value) : preference_(preference), saved_(preference.Get()) {
    preference_.Set(value);
  }
  ~ScopedSetting() { preference_.Set(saved_); }
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

 private:
  Preference<T>& preference_;
  T saved_;
};

// The order in which the server's log has the named files stored into the
// folder; files not stored yet are left out.
inline std::vector<std::string> StoredOrder(const std::string& log, const std::string& folder,
                                            const std::vector<std::string>& names) {
  std::vector<std::pair<size_t, std::string>> found;
  for (const std::string& name : names) {
    size_t at = log.find("STOR " + folder + "/" + name + " completed=1");
    if (at != std::string::npos) found.emplace_back(at, name);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> order;
  for (auto& entry : found) order.push_back(entry.second);
  return order;
}

// One item of a fixture listing.
struct FixtureItem {
  const char* name;
  SInt16 code;
  SInt64 size;
  SInt64 date;  // seconds since 1904
};

// 2024-03-01 12:00 and days after it, in seconds since 1904.
constexpr SInt64 kFixtureDate = 3792571200;
constexpr SInt64 kDay = 86400;

class TransferWindowTest : public testing::Test {
 public:
  void SetUp() override { register_list_view_callbacks(); }

  void TearDown() override { CloseAll(); }

  // Closes the windows the test opened.
  void CloseAll() {
    for (TransferWindow* tw : open_) {
      tw->window.reset();
      free_window_record(tw);
    }
    open_.clear();
    FlushEvents();
  }

  // A window on a record, shown, for a Unix FTP server.
  TransferWindow* Open(const char* home = "/home/user") {
    auto object = std::make_unique<TransferWindowObject>();
    TransferWindowObject* raw = object.get();
    TransferWindow* tw = take_free_window(std::move(object));
    open_.push_back(tw);
    set_window_host(tw, "ftp.example.com");
    set_window_user(tw, "user");
    std::strcpy(tw->home_dir, home);
    std::strcpy(tw->work_dir, home);
    tw->quolt_state = kStateIdle;
    new_item_list(&tw->file_list);
    raw->Attach(tw);
    raw->nib_window.Show();
    FlushEvents();
    return tw;
  }

  static TransferWindowObject* ObjectOf(TransferWindow* tw) {
    return dynamic_cast<TransferWindowObject*>(tw->window.get());
  }

  static std::vector<UInt32> Fill(TransferWindow* tw, const std::vector<FixtureItem>& items) {
    std::vector<UInt32> ids;
    for (const FixtureItem& fixture : items) {
      item_rec item;
      init_item(&item);
      std::strcpy(item.name, fixture.name);
      item.code = fixture.code;
      item.size = fixture.size;
      item.mod_date = fixture.date;
      item.mode = 0xFFFFF000 | 0644;
      UInt32 id = 0;
      append_item(tw->file_list, &item, &id);
      ids.push_back(id);
    }
    tw->file_list_valid = 1;
    ObjectOf(tw)->AddRows(ids);
    return ids;
  }

  static QTableView* ViewOf(TransferWindow* tw) {
    return dynamic_cast<QTableView*>(QuoltWidgetOfWindow(ObjectOf(tw)->nib_window.Get())->findChild<QTableView*>());
  }
  static QWidget* WidgetOf(TransferWindow* tw) { return QuoltWidgetOfWindow(ObjectOf(tw)->nib_window.Get()); }

  // The column's texts in the order the rows show (column by its logical
  // index: 0 Name, 1 Kind, 2 Size, 3 Date).
  static std::vector<std::string> Column(TransferWindow* tw, int column) {
    QTableView* view = ViewOf(tw);
    std::vector<std::string> texts;
    for (int row = 0; row < view->model()->rowCount(); ++row)
      texts.push_back(view->model()->index(row, column).data().toString().toStdString());
    return texts;
  }

  static UInt32 IDAtRow(TransferWindow* tw, int row) {
    Handle ids = NewHandle(0);
    GetDataBrowserItems(ObjectOf(tw)->List().Get(), kDataBrowserNoItem, false, kDataBrowserItemAnyState, ids);
    UInt32 id = 0;
    std::memcpy(&id, *ids + row * sizeof id, sizeof id);
    DisposeHandle(ids);
    return id;
  }

 private:
  std::vector<TransferWindow*> open_;

 protected:
};
