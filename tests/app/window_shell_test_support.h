// The shell's window handling under test: offscreen Qt, the program's menu
// bar from its own nib, and the application's event, command and Window
// menu handlers with the text windows' hooks, as start-up installs them.
#pragma once

#include <gtest/gtest.h>

#include "app/AppCommands.h"
#include "app/AppEvents.h"
#include "app/AppStartup.h"
#include "app/TextWindows.h"
#include "app/WindowMenu.h"
#include "engine/WindowTable.h"
#include "platform/HIToolbox/ApplicationEvents.h"
#include "ui/IBNib.h"
#include "ui/Menu.h"
#include "ui/Window.h"
#include "windows/transfer/ListViewCallbacks.h"
#include "windows/transfer/TransferWindowOpen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>

#include <cstdlib>
#include <string>
#include <vector>

namespace window_shell_test {

// Runs the event loop until done() holds; the limit only keeps a broken
// test from hanging.
template <class F>
bool RunLoopUntil(F done, int limit_ms = 20000) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!done()) {
    if (elapsed.elapsed() > limit_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

// Owns the Qt application for one test suite: deleting it at the end runs
// the teardown routines that remove what the shell installed.
class WindowShellTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "test_app";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
  }
  // Every window goes before the application does.
  void TearDown() override {
    for (int i = 0; i < kWindowTableSize; ++i)
      if (TransferWindow* tw = window_table_record(i); tw != nullptr && tw->window) close_transfer_window_now(tw);
    std::vector<::WindowRef> left;
    for (::WindowRef w = GetFrontWindowOfClass(kAllWindowClasses, false); w != nullptr; w = GetNextWindow(w))
      left.push_back(w);
    for (::WindowRef w : left)
      if (IsValidWindowPtr(w)) DisposeWindow(w);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
  static void TearDownTestSuite() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete QCoreApplication::instance();
  }
};

// The Window menu, with every handler of the shell installed.
inline Utilities::MenuRef StartWindowShell() {
  Utilities::MenuRef bar = IBNib("Quolt").SetMenuBar("Main Menu Bar").Release();
  install_application_handlers(install_application_commands);
  Utilities::MenuRef windows = bar.GetItemWithCommandID(kCommandWindowItemsBegin).GetMenu();
  Initialize(Utilities::EventTarget::GetApplicationTarget(), windows);
  install_text_windows();
  make_window_table();
  register_list_view_callbacks();
  install_shell_modules();
  return windows;
}

// A transfer window that is not connected, and its window.
inline std::pair<TransferWindow*, Utilities::WindowRef> OpenTransferWindow(const std::string& host,
                                                                           const Rect& bounds) {
  TransferWindow* tw = nullptr;
  EXPECT_EQ(noErr, open_transfer_window(host, "", 0, bounds, true, &tw));
  for (::WindowRef w = GetFrontWindowOfClass(kAllWindowClasses, false); w != nullptr; w = GetNextWindow(w))
    if (reinterpret_cast<TransferWindow*>(GetWRefCon(w)) == tw) return {tw, Utilities::WindowRef(w)};
  ADD_FAILURE() << "no window for the record";
  return {tw, Utilities::WindowRef(GetFrontWindowOfClass(kAllWindowClasses, false))};
}

// Sends a command as choosing it from a menu does: to the menu, then to
// the front window's focus, its window and the application. Whether a
// handler answered.
// With a menu, the command names the item it comes from, as a menu's own
// status update does.
inline bool SendCommand(EventTargetRef target, UInt32 kind, UInt32 command_id, UInt32 attributes = kHICommandFromMenu,
                        MenuRef menu = nullptr, MenuItemIndex index = 0) {
  HICommandExtended command{};
  command.attributes = attributes;
  command.commandID = command_id;
  command.source.menu.menuRef = menu;
  command.source.menu.menuItemIndex = index;
  EventRef event = nullptr;
  CreateEvent(nullptr, kEventClassCommand, kind, GetCurrentEventTime(), kEventAttributeNone, &event);
  SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof command, &command);
  OSStatus status = SendEventToEventTarget(event, target);
  ReleaseEvent(event);
  return status == noErr;
}

inline std::string ScreenshotPath(const std::string& name) {
  if (const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR")) return std::string(folder) + "/" + name;
  return name;
}

// Pixels clearly darker than the background: text and marks.
inline int DarkPixels(const QImage& image, const QRect& area) {
  int dark = 0;
  for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
    for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x)
      if (qGray(image.pixel(x, y)) < 110) ++dark;
  return dark;
}

}  // namespace window_shell_test
