// Where the application's own Carbon events come from here: Qt's
// application state, the showing and hiding of menus, and wheel turns that
// no view took.
#include "platform/HIToolbox/ApplicationEvents.h"
#include "platform/HIToolbox/HIToolboxObjects.h"
#include "platform/HIToolbox/Menus.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QWheelEvent>
#include <QWidget>

namespace {

// Takes over the caller's reference and releases it on both paths, so the event must not be used
// afterwards. If a handler throws, the exception is reported and the status stays
// eventNotHandledErr, so the caller sees an event nobody took.
OSStatus SendToApplication(EventRef event) {
  OSStatus status = eventNotHandledErr;
  try {
    status = SendEventToEventTarget(event, GetApplicationEventTarget());
  } catch (...) {
    hitoolbox::ReportEscapedException("an application event handler");
  }
  ReleaseEvent(event);
  return status;
}

EventRef NewEvent(UInt32 eventClass, UInt32 kind) {
  EventRef event = nullptr;
  CreateEvent(nullptr, eventClass, kind, GetCurrentEventTime(), kEventAttributeNone, &event);
  return event;
}

// Sends only on a change between active and any other state: going from inactive to hidden sends
// nothing, and neither does a first call with an inactive state, since the remembered value starts
// as false.
void StateChanged(Qt::ApplicationState state) {
  static bool active = false;
  bool now = state == Qt::ApplicationActive;
  if (now == active) return;
  active = now;
  SendToApplication(NewEvent(kEventClassApplication, now ? kEventAppActivated : kEventAppDeactivated));
}

class ApplicationEventFilter : public QObject {
 public:
  bool eventFilter(QObject* object, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Show:
      case QEvent::Hide:
        // Show and Hide arrive here for all kinds of objects; the cast leaves only menus.
        if (auto* menu = qobject_cast<QMenu*>(object)) MenuShownOrHidden(menu, event->type() == QEvent::Show);
        return false;
      case QEvent::Wheel: return Wheel(qobject_cast<QWidget*>(object), static_cast<QWheelEvent*>(event));
      default: return false;
    }
  }

 private:
  // Tracking spans from the first menu opening to the last one closing
  // (submenus open inside it).
  void MenuShownOrHidden(QMenu* qmenu, bool shown) {
    if (shown) {
      if (openMenus_++ != 0) return;
    } else {
      // The zero test keeps the count from going negative when a menu hides whose showing was not
      // counted. With a menu and its submenu open the count is 2: the first hide leaves 1 and
      // returns, the second reaches 0 and ends tracking.
      if (openMenus_ == 0 || --openMenus_ != 0) return;
    }
    MenuRef menu = QuoltMenuFromQMenu(qmenu);
    EventRef event = NewEvent(kEventClassMenu, shown ? kEventMenuBeginTracking : kEventMenuEndTracking);
    if (menu != nullptr) SetEventParameter(event, kEventParamDirectObject, typeMenuRef, sizeof menu, &menu);
    SendToApplication(event);
  }

  // A wheel event reaches the window itself only when none of its views
  // took it on the way up.
  static bool Wheel(QWidget* widget, QWheelEvent* wheel) {
    if (widget == nullptr || !widget->isWindow() || hitoolbox::ExistingWindowOf(widget) == nullptr) return false;
    QPoint angle = wheel->angleDelta();
    // A turn on both axes is sent as vertical only; its horizontal part is dropped.
    bool vertical = angle.y() != 0;
    // A notch is 120; Carbon counts lines, upward (and leftward) positive.
    SInt32 delta = (vertical ? angle.y() : angle.x()) / 40;
    // The division truncates: 120 gives 3 lines, but 30 gives 0 and is raised to 1, and -30
    // becomes -1, so small turns still scroll.
    if (delta == 0) delta = (vertical ? angle.y() : angle.x()) > 0 ? 1 : -1;
    UInt16 axis = vertical ? kEventMouseWheelAxisY : kEventMouseWheelAxisX;
    UInt32 modifiers = hitoolbox::KeyModifiersOf(wheel->modifiers());
    QPoint global = wheel->globalPosition().toPoint();
    Point where{short(global.y()), short(global.x())};
    EventRef event = NewEvent(kEventClassMouse, kEventMouseWheelMoved);
    SetEventParameter(event, kEventParamMouseWheelAxis, typeMouseWheelAxis, sizeof axis, &axis);
    SetEventParameter(event, kEventParamMouseWheelDelta, typeLongInteger, sizeof delta, &delta);
    SetEventParameter(event, kEventParamKeyModifiers, typeUInt32, sizeof modifiers, &modifiers);
    SetEventParameter(event, kEventParamMouseLocation, typeQDPoint, sizeof where, &where);
    bool handled = SendToApplication(event) == noErr;
    // Returning true ends Qt's own delivery, so this happens only when a handler answered noErr;
    // otherwise the window still gets the wheel event.
    if (handled) wheel->accept();
    return handled;
  }

  int openMenus_ = 0;
};

}  // namespace

void QuoltWatchApplicationEvents() {
  hitoolbox::EnsureApplication();
  static ApplicationEventFilter* filter = nullptr;
  if (filter != nullptr) return;
  filter = new ApplicationEventFilter;
  filter->setParent(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(filter);
  QObject::connect(qApp, &QGuiApplication::applicationStateChanged, filter, StateChanged);
  // The signal reports only later changes, so an application already active now needs this call to
  // have its activation sent.
  StateChanged(QGuiApplication::applicationState());
}

void GetGlobalMouse(Point* globalMouse) {
  if (globalMouse == nullptr) return;
  QPoint where = QCursor::pos();
  *globalMouse = Point{short(where.y()), short(where.x())};
}
