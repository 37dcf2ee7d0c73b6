#include "app/LastWindowQuit.h"

#include "app/AppStartup.h"
#include "core/toolbox/UCarbonToolbox.h"
#include "platform/HIToolbox/CarbonEvents.h"
#include "platform/HIToolbox/MacWindows.h"
#include "windows/transfer/TransferWindowOpen.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {

// A window a person can see and use: no menu, tool tip or splash screen.
bool IsShownWindow(const QWidget* widget) {
  if (!widget->isWindow() || !widget->isVisible()) return false;
  switch (widget->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen:
    case Qt::Desktop: return false;
    default: return true;
  }
}

// A transfer window that is open, shown or not, still has its connection
// and may be moving files.
bool ATransferWindowIsOpen() {
  for (WindowRef window = UCarbon::GetWindowList(); window != nullptr; window = UCarbon::GetNextWindow(window))
    if (UCarbon::GetWindowKind(window) == kTransferWindowKind) return true;
  return false;
}

class LastWindowWatcher : public QObject {
 public:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() != QEvent::Hide || pending_ || asked_) return false;
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr || !widget->isWindow()) return false;
    // After whatever the hiding was part of: the window that replaces it
    // (the one a dialog's answer opens) shows by then.
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
      pending_ = false;
      Check();
    });
    return false;
  }

 private:
  void Check() {
    if (starting_up || quit_in_progress || asked_) return;
    if (QApplication::activeModalWidget() != nullptr || QApplication::activePopupWidget() != nullptr) return;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (IsShownWindow(widget)) return;
    if (ATransferWindowIsOpen()) return;
    // As Quit from the menu: the settings are kept and the windows left
    // are asked as they would be then.
    asked_ = true;
    HICommandExtended quit{};
    quit.commandID = FOUR_CHAR_CODE("quit");
    EventRef process = nullptr;
    if (CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, GetCurrentEventTime(), kEventAttributeNone,
                    &process) != noErr)
      return;
    SetEventParameter(process, kEventParamDirectObject, typeHICommand, sizeof quit, &quit);
    SendEventToEventTarget(process, GetApplicationEventTarget());
    ReleaseEvent(process);
    // A quit that was refused (a window kept open) leaves the next closing
    // to ask again.
    asked_ = quit_in_progress;
  }

  bool pending_ = false;
  bool asked_ = false;
};

}  // namespace

void install_last_window_quit() {
  static QPointer<LastWindowWatcher> watcher;
  if (watcher || qApp == nullptr) return;
  watcher = new LastWindowWatcher;
  watcher->setParent(qApp);
  qApp->installEventFilter(watcher);
}
