// The shortcut editor's and the menu sections' tests: the program's bundle
// under offscreen Qt (from the transfer window tests), the main shortcuts
// window opened in the test home, and modal dialogs driven as a person would.
#pragma once

#include "tests/windows/transfer_window_support.h"

#include "files/Keychain.h"
#include "prefs/OldPreferences.h"
#include "prefs/Preferences.h"
#include "shortcuts/ShortcutEditorWindow.h"
#include "shortcuts/ShortcutIteration.h"
#include "shortcuts/ShortcutListSaving.h"
#include "shortcuts/ShortcutListWindow.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace editortest {

inline std::string ScreenshotPath(const std::string& name) {
  const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR");
  return (folder != nullptr && *folder != '\0' ? std::string(folder) : QDir::currentPath().toStdString()) + "/" + name;
}

inline QWidget* VisibleForm(const char* name) {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == QLatin1String(name) && widget->isVisible()) return widget;
  return nullptr;
}

template <class W = QWidget>
W* Control(QWidget* form, int id) {
  for (W* child : form->findChildren<W*>())
    if (child->property("controlID").toInt() == id) return child;
  return nullptr;
}
inline QLineEdit* Field(QWidget* form, int id) { return Control<QLineEdit>(form, id); }

// Runs body on the named modal dialog once it shows, from a timer so that
// it runs inside the dialog's own loop; whatever body leaves open is
// cancelled by the Cancel button (control cancel), so a failed check never
// leaves the loop running.
inline void OnDialog(const char* name, int cancel, std::function<void(QWidget*)> body) {
  auto* timer = new QTimer;
  auto since = std::make_shared<QElapsedTimer>();
  since->start();
  timer->setInterval(20);
  std::string kept = name;
  QObject::connect(timer, &QTimer::timeout, [timer, body, since, kept, cancel] {
    QWidget* form = VisibleForm(kept.c_str());
    if (form == nullptr && since->elapsed() < 10000) return;
    timer->stop();
    timer->deleteLater();
    if (form == nullptr) {
      ADD_FAILURE() << "no " << kept << " showed";
      return;
    }
    body(form);
    if (VisibleForm(kept.c_str()) == form) Control<QPushButton>(form, cancel)->click();
  });
  timer->start();
}

// The shown alert sheet or dialog whose text contains the words.
inline QLabel* VisibleAlertText(const std::string& words) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (!widget->isVisible()) continue;
    for (QLabel* label : widget->findChildren<QLabel*>())
      if (label->isVisible() && label->text().toStdString().find(words) != std::string::npos) return label;
  }
  return nullptr;
}

// The alert's first button: the one that is no control of a window.
inline QPushButton* AlertButton(QLabel* text) {
  for (QWidget* w = text->parentWidget(); w != nullptr; w = w->parentWidget())
    for (QPushButton* button : w->findChildren<QPushButton*>())
      // The Help button of an error with help leaves the alert up.
      if (!button->property("controlID").isValid() && button->isVisible() && button->text() != QStringLiteral("?"))
        return button;
  return nullptr;
}

inline std::string KeyringEntriesFor(const std::string& server) {
  testpeers::TempFolder scratch("secret-tool");
  const std::string log = scratch / "out";
  testpeers::Process({"/usr/bin/secret-tool", "search", "--all", "server", server}, {}, log).Wait();
  return testpeers::ReadFile(log);
}

// Removes every password the program keeps (both of its schemas): the
// tests of a suite share one process and its keyring, and each starts from
// an empty one.
inline void ClearKeyring() {
  for (const char* schema : {"org.gnome.keyring.NetworkPassword", "com.tallowin.Quolt.Password"})
    testpeers::Process({"/usr/bin/secret-tool", "clear", "xdg:schema", schema}, {}, "/dev/null").Wait();
}

inline ShortcutRecord RecordOf(const std::string& name, const std::string& url, SInt16 kind = 1) {
  ShortcutRecord record;
  shortcut_record_init(&record);
  shortcut_record_set_name(&record, name.c_str());
  shortcut_record_set_url(&record, url.c_str());
  record.item_kind = kind;
  return record;
}

inline std::vector<ShortcutRecord> Rows(BookmarkWindow* bw) {
  std::vector<ShortcutRecord> rows;
  ShortcutRecord record;
  for (SInt32 row = 1; shortcut_record_at_row(row, &record, bw); ++row) rows.push_back(record);
  return rows;
}

// The main shortcuts window of a fresh test home, emptied; closed and its
// file removed afterwards.
class MainShortcutsTest : public TransferWindowTest {
 public:
  void SetUp() override {
    TransferWindowTest::SetUp();
    make_window_table();
    init_shortcut_list_windows();
    static const bool installed = [] {
      install_shortcut_editor();
      return true;
    }();
    (void)installed;
    ResetOldPreferencesState();
    LoadPreferences();
    ClearKeyring();
    ASSERT_EQ(open_shortcuts_window(), noErr);
    main_ = shortcut_list_window_record(sShortcutsWindow);
    ASSERT_NE(main_, nullptr);
    ShortcutRecord record;
    while (shortcut_record_at_row(1, &record, main_)) delete_shortcut_at_row(1, main_);
  }
  void TearDown() override {
    if (main_ != nullptr) close_shortcut_list_window(main_);
    sShortcutsWindow = nullptr;
    FSSpec file;
    if (locate_shortcuts_file(&file) == noErr) {
      FSRef ref;
      if (FSpMakeFSRef(&file, &ref) == noErr) std::filesystem::remove(ref.path);
    }
    TransferWindowTest::TearDown();
  }

  std::string MainFileText() const {
    FSSpec file;
    FSRef ref;
    if (locate_shortcuts_file(&file) != noErr || FSpMakeFSRef(&file, &ref) != noErr) return "";
    return testpeers::ReadFile(ref.path);
  }

  BookmarkWindow* main_ = nullptr;
};

}  // namespace editortest
