// The application's commands under test: offscreen Qt with the program's own
// bundle, a temporary home, the presenters and engine states the program
// installs at start-up, and the application's command handlers under an
// error handler that shows what escapes them, as the running program's does.
#pragma once

#include <gtest/gtest.h>

#include "platform/HIToolbox/CarbonEvents.h"
#include "ui/Window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QWidget>

#include <string>

// Runs the event loop until done() holds; the limit only keeps a broken
// test from hanging.
template <class F>
bool RunLoopUntil(F done, int limit_ms = 30000) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!done()) {
    if (elapsed.elapsed() > limit_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

// Sends the command as a menu choice without a menu would: to the
// application target.
inline bool SendApplicationCommand(UInt32 command_id) {
  HICommandExtended command{};
  command.commandID = command_id;
  EventRef event = nullptr;
  CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, GetCurrentEventTime(), kEventAttributeNone, &event);
  SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof command, &command);
  OSStatus status = SendEventToEventTarget(event, GetApplicationEventTarget());
  ReleaseEvent(event);
  return status == noErr;
}

inline QPushButton* ButtonTitled(QWidget* widget, const std::string& title) {
  for (QPushButton* button : widget->findChildren<QPushButton*>())
    if (button->text().toStdString() == title) return button;
  return nullptr;
}

// Every text of the widget's labels, one after another.
std::string TextsOf(QWidget* widget);

// Where screenshots go.
std::string ScreenshotPath(const std::string& name);

// Pixels of the area clearly darker than the background: text.
int DarkPixels(QWidget* widget);
