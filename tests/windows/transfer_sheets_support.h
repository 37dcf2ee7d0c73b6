// What the tests of the transfer window's sheets share: finding a sheet as
// the user sees it, its controls by name, its texts, answering the
// application-modal alerts that come up meanwhile, and screenshots.
#pragma once

#include "tests/windows/transfer_live_support.h"

#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <string>
#include <vector>

namespace sheets_test {

inline std::string ScreenshotPath(const std::string& name) {
  const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR");
  return (folder != nullptr && *folder != '\0' ? std::string(folder) : QDir::currentPath().toStdString()) + "/" + name;
}

// The shown sheet of that name (the nib window's object name), or null.
inline QDialog* ShownSheet(const char* name) {
  for (QWidget* widget : QApplication::allWidgets())
    if (widget->objectName() == QLatin1String(name) && widget->isVisible()) return qobject_cast<QDialog*>(widget);
  return nullptr;
}

// Waits for the sheet to come up.
inline QDialog* WaitForSheet(const char* name) {
  QDialog* sheet = nullptr;
  RunLoopUntil([&] { return (sheet = ShownSheet(name)) != nullptr; }, 10000);
  return sheet;
}

template <class T>
T* Child(QWidget* sheet, const char* name) {
  T* child = sheet->findChild<T*>(QLatin1String(name));
  EXPECT_NE(child, nullptr) << name;
  return child;
}

// The window's sheet on screen, whatever it is; null without one.
inline QWidget* SheetOn(TransferWindow* tw) {
  auto* object = dynamic_cast<TransferWindowObject*>(tw->window.get());
  std::optional<Utilities::WindowRef> sheet = object != nullptr ? object->nib_window.GetSheet() : std::nullopt;
  QWidget* widget = sheet ? QuoltWidgetOfWindow(sheet->Get()) : nullptr;
  return widget != nullptr && widget->isVisible() ? widget : nullptr;
}

// The texts of the labels of a window, in order.
inline std::vector<std::string> LabelTexts(QWidget* window) {
  std::vector<std::string> texts;
  for (QLabel* label : window->findChildren<QLabel*>())
    if (!label->text().isEmpty()) texts.push_back(label->text().toStdString());
  return texts;
}

inline bool HasText(const std::vector<std::string>& texts, const std::string& text) {
  for (const std::string& shown : texts)
    if (shown == text) return true;
  return false;
}

// Answers each application-modal alert that comes up while it lives with
// its default button, keeping the alert's texts.
class AlertAnswerer {
 public:
  AlertAnswerer() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() != QLatin1String("QuoltStandardAlert") || !widget->isVisible()) continue;
        // A sheet hangs on a window; an application-modal alert does not.
        if (widget->parentWidget() != nullptr) continue;
        texts.push_back(LabelTexts(widget));
        QList<QPushButton*> buttons = widget->findChildren<QPushButton*>();
        if (!buttons.isEmpty()) buttons.front()->click();
      }
    });
    timer_.start(20);
  }
  std::vector<std::vector<std::string>> texts;

 private:
  QTimer timer_;
};

}  // namespace sheets_test
