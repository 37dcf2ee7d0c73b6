#include "platform/HIToolbox/ApplicationEvents.h"
#include "platform/HIToolbox/Cursors.h"
#include "platform/HIToolbox/HIToolboxObjects.h"
#include "platform/IconServices/Icons.h"

#include <QAbstractButton>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLayout>
#include <QMargins>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace {

struct Records {
  WindowRef window = nullptr;
  ControlRef control = nullptr;
};

std::unordered_map<const QWidget*, Records>& RecordsOfWidgets() {
  static std::unordered_map<const QWidget*, Records> map;
  return map;
}

std::unordered_set<const void*>& LiveWindows() {
  static std::unordered_set<const void*> set;
  return set;
}

std::unordered_set<const void*>& LiveControls() {
  static std::unordered_set<const void*> set;
  return set;
}

// Front to back.
std::vector<WindowRef>& WindowOrder() {
  static std::vector<WindowRef> order;
  return order;
}

void SendSimple(UInt32 eventClass, UInt32 kind, EventTargetRef target, bool propagate, EventParamType directType = 0,
                const void* direct = nullptr, ByteCount directSize = 0) {
  EventRef event = nullptr;
  CreateEvent(nullptr, eventClass, kind, GetCurrentEventTime(), kEventAttributeNone, &event);
  if (direct != nullptr) SetEventParameter(event, kEventParamDirectObject, directType, directSize, direct);
  try {
    if (propagate)
      SendEventToEventTarget(event, target);
    else
      hitoolbox::SendToTargetOnly(event, target);
  } catch (...) {
    hitoolbox::ReportEscapedException("a disposal handler");
  }
  ReleaseEvent(event);
}

void DisposeControlRecord(ControlRef control) {
  if (control == nullptr || control->disposing) return;
  control->disposing = true;
  SendSimple(kEventClassControl, kEventControlDispose, &control->target, false, typeControlRef, &control,
             sizeof control);
  SendSimple(kEventClassHIObject, kEventHIObjectDestruct, &control->target, false);
  hitoolbox::ForgetTarget(&control->target);
  if (control->menu != nullptr) hitoolbox::SetControlMenu(control, nullptr);
  LiveControls().erase(control);
  if (control->widget != nullptr) {
    auto found = RecordsOfWidgets().find(control->widget);
    if (found != RecordsOfWidgets().end()) found->second.control = nullptr;
  }
  delete control;
}

void DisposeWindowRecord(WindowRef window, bool widgetDying);
void ForgetStandIns(WindowRef window);

// Where each window's last zoom out left from.
std::unordered_map<const void*, Rect>& UserStates() {
  static std::unordered_map<const void*, Rect> states;
  return states;
}

OSStatus StandardZoomHandler(EventHandlerCallRef, EventRef, void* userData);
OSStatus StandardWindowCommandHandler(EventHandlerCallRef, EventRef event, void* userData);
constexpr MenuCommand kStandardMinimizeCommand = FOUR_CHAR_CODE("mini");
constexpr MenuCommand kStandardZoomCommand = FOUR_CHAR_CODE("zoom");
constexpr MenuCommand kStandardBringAllToFrontCommand = FOUR_CHAR_CODE("bfrt");

QRect QRectFrom(const Rect& r);
Rect RectFrom(const QRect& r);
QRect ContentGeometry(WindowRef window);
void SetContentGeometry(WindowRef window, const QRect& content);

// The window manager's frame around a window: its own once it has been
// mapped and framed, else the last one seen on a window of ours (the window
// manager frames them alike), else none.
QMargins FrameMarginsOf(const QWidget* widget) {
  static QMargins seen;
  const QRect frame = widget->frameGeometry(), content = widget->geometry();
  const QMargins own(content.left() - frame.left(), content.top() - frame.top(), frame.right() - content.right(),
                     frame.bottom() - content.bottom());
  if (!own.isNull()) {
    seen = own;
    return own;
  }
  if (widget->testAttribute(Qt::WA_Mapped) || (widget->windowFlags() & Qt::FramelessWindowHint)) return own;
  return seen;
}

// Keeps a window's whole frame, title bar included, within the available
// area of its screen, so that it can always be moved and closed: a window
// too large for the area is made smaller, down to its minimum size.
void KeepFrameOnScreen(QWidget* widget) {
  if (widget == nullptr || !widget->isWindow() || widget->isMinimized() || widget->isMaximized() ||
      widget->isFullScreen())
    return;
  const Qt::WindowType type = widget->windowType();
  if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen || type == Qt::Desktop) return;
  const QMargins margins = FrameMarginsOf(widget);
  const QRect content = widget->geometry();
  const QRect frame = content.marginsAdded(margins);
  QScreen* screen = QGuiApplication::screenAt(frame.center());
  if (screen == nullptr) screen = widget->screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  QRect fitted = frame;
  const QSize least = widget->minimumSize().grownBy(margins);
  if (fitted.width() > area.width()) fitted.setWidth(std::max(area.width(), least.width()));
  if (fitted.height() > area.height()) fitted.setHeight(std::max(area.height(), least.height()));
  fitted.moveLeft(std::max(area.left(), std::min(fitted.left(), area.right() + 1 - fitted.width())));
  fitted.moveTop(std::max(area.top(), std::min(fitted.top(), area.bottom() + 1 - fitted.height())));
  if (fitted == frame) return;
  widget->setGeometry(fitted.marginsRemoved(margins));
}

// Where RepositionWindow put a window's frame before the window was shown.
constexpr const char* kFrameAtProperty = "quoltFrameAt";

// Checks the place again once the window manager has framed the window:
// only then are the frame's real margins known.
class FramedWatcher : public QObject {
 public:
  static void Watch(QWidget* widget) {
    QWindow* handle = widget->windowHandle();
    if (handle == nullptr) return;
    handle->installEventFilter(new FramedWatcher(widget, handle));
  }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Expose || !handle_ || !handle_->isExposed()) return false;
    QPointer<QWidget> widget = widget_;
    handle_->removeEventFilter(this);
    deleteLater();
    // After the expose, when the frame's size has been read.
    QTimer::singleShot(0, widget, [widget] {
      if (!widget || !widget->isVisible()) return;
      // The window manager may have placed the window by a frame it had
      // not drawn yet: the frame goes where it was put.
      const QVariant frameAt = widget->property(kFrameAtProperty);
      widget->setProperty(kFrameAtProperty, QVariant());
      const QRect frame = widget->frameGeometry();
      if (frameAt.isValid() && frame != widget->geometry() && frame.topLeft() != frameAt.toPoint())
        widget->move(frameAt.toPoint());
      KeepFrameOnScreen(widget);
    });
    return false;
  }

 private:
  FramedWatcher(QWidget* widget, QWindow* handle) : QObject(handle), widget_(widget), handle_(handle) {}
  QPointer<QWidget> widget_;
  QPointer<QWindow> handle_;
};

// Tells the toolkit when a widget of ours goes away, whoever deletes it.
class HIObjectCarrier : public QObject {
 public:
  explicit HIObjectCarrier(QWidget* widget) : QObject(widget), widget_(widget) {
    setObjectName(QStringLiteral("qt_quolt_hiobject"));
  }
  ~HIObjectCarrier() override {
    auto found = RecordsOfWidgets().find(widget_);
    if (found == RecordsOfWidgets().end()) return;
    Records records = found->second;
    RecordsOfWidgets().erase(found);
    if (records.control != nullptr) {
      records.control->widget = nullptr;
      DisposeControlRecord(records.control);
    }
    if (records.window != nullptr) {
      records.window->widget = nullptr;
      DisposeWindowRecord(records.window, true);
    }
  }

 private:
  QWidget* widget_;
};

Records& RecordsFor(QWidget* widget) {
  auto found = RecordsOfWidgets().find(widget);
  if (found != RecordsOfWidgets().end()) return found->second;
  new HIObjectCarrier(widget);
  return RecordsOfWidgets()[widget];
}

// Raises the cursor-change event for moves over a window. Qt gives a move to
// the widget under the mouse only when that widget tracks the mouse; the
// window's QWindow sees every one.
class CursorWatcher : public QObject {
 public:
  explicit CursorWatcher(QWidget* widget) : QObject(widget), widget_(widget) {
    setObjectName(QStringLiteral("qt_quolt_cursor_watcher"));
  }

  // Watches the widget's present QWindow, again when Qt made a new one.
  static void Watch(QWidget* widget) {
    QWindow* handle = widget->windowHandle();
    if (handle == nullptr) return;
    auto* watcher =
        widget->findChild<CursorWatcher*>(QStringLiteral("qt_quolt_cursor_watcher"), Qt::FindDirectChildrenOnly);
    if (watcher == nullptr) watcher = new CursorWatcher(widget);
    if (watcher->watched_ == handle) return;
    if (watcher->watched_) watcher->watched_->removeEventFilter(watcher);
    watcher->watched_ = handle;
    handle->installEventFilter(watcher);
  }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::MouseMove && event->type() != QEvent::Leave) return false;
    WindowRef window = widget_ ? hitoolbox::ExistingWindowOf(widget_) : nullptr;
    if (window == nullptr || window->disposing) return false;
    if (event->type() == QEvent::Leave) {
      DropViewCursor();
      return false;
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    // While a button is down the cursor is the business of whatever tracks it.
    if (mouse->buttons() != Qt::NoButton) return false;
    QPoint global = mouse->globalPosition().toPoint();
    Point where{short(global.y()), short(global.x())};
    UInt32 modifiers = hitoolbox::KeyModifiersOf(mouse->modifiers());
    EventRef change = nullptr;
    CreateEvent(nullptr, kEventClassWindow, kEventWindowCursorChange, GetCurrentEventTime(), kEventAttributeUserEvent,
                &change);
    SetEventParameter(change, kEventParamDirectObject, typeWindowRef, sizeof window, &window);
    SetEventParameter(change, kEventParamMouseLocation, typeQDPoint, sizeof where, &where);
    SetEventParameter(change, kEventParamKeyModifiers, typeUInt32, sizeof modifiers, &modifiers);
    OSStatus status = eventNotHandledErr;
    try {
      status = SendEventToEventTarget(change, &window->target);
    } catch (...) {
      hitoolbox::ReportEscapedException("a window cursor handler");
    }
    ReleaseEvent(change);
    if (status == noErr)
      viewCursor_ = true;
    else
      DropViewCursor();
    return false;
  }

 private:
  // Only a cursor that a handler of this window set goes: a busy cursor
  // set elsewhere stays.
  void DropViewCursor() {
    if (!viewCursor_) return;
    viewCursor_ = false;
    SetThemeCursor(kThemeArrowCursor);
  }

  QPointer<QWidget> widget_;
  QPointer<QWindow> watched_;
  bool viewCursor_ = false;
};

// A dialog or sheet the program builds from its nibs: a modal window whose
// owner waits on it (a modal loop, a sheet's handlers), never an alert of
// the platform's own, which ends itself.
bool IsOwnedDialog(WindowRef window) {
  if (window->dialog != nullptr || qobject_cast<QDialog*>(window->widget) == nullptr) return false;
  switch (window->windowClass) {
    case kModalWindowClass:
    case kMovableModalWindowClass:
    case kSheetWindowClass: return true;
    default: return false;
  }
}

// What Escape and the window manager's close box do to such a dialog: what
// its Cancel button does, as the button itself, so that whoever waits on the
// dialog hears of it. Without a Cancel button the cancel command goes to the
// window; a dialog nobody answers stays as it is, never hidden behind its
// owner's back.
void CancelDialog(WindowRef window) {
  QWidget* widget = window->widget;
  for (QAbstractButton* button : widget->findChildren<QAbstractButton*>()) {
    if (button->window() != widget || !button->isVisibleTo(widget) || !button->isEnabled()) continue;
    if (button->property("commandID").toString() != QLatin1String("not!")) continue;
    button->click();
    return;
  }
  HICommandExtended record{};
  record.commandID = kHICommandCancel;
  EventRef process = nullptr;
  CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, GetCurrentEventTime(), kEventAttributeNone, &process);
  SetEventParameter(process, kEventParamDirectObject, typeHICommand, sizeof record, &record);
  try {
    SendEventToEventTarget(process, &window->target);
  } catch (...) {
    hitoolbox::ReportEscapedException("a dialog's cancel handler");
  }
  ReleaseEvent(process);
}

// Ctrl+W, or what the desktop binds to Close.
bool IsCloseKey(const QKeyEvent* key) {
  const QKeySequence pressed(key->keyCombination());
  if (pressed == QKeySequence(Qt::ControlModifier | Qt::Key_W)) return true;
  const QList<QKeySequence> bindings = QKeySequence::keyBindings(QKeySequence::Close);
  return std::find(bindings.begin(), bindings.end(), pressed) != bindings.end();
}

// How far a cascaded window moves from the one before it, where no title
// bar's height says otherwise.
constexpr int kCascadeStep = 20;

bool Visible(WindowRef window);

// Whether another shown window's frame already starts at the point: a
// window put there would hide it whole.
bool FrameStartTaken(WindowRef window, const QPoint& point) {
  for (WindowRef other : WindowOrder())
    if (other != window && Visible(other) &&
        other->widget->geometry().marginsAdded(FrameMarginsOf(other->widget)).topLeft() == point)
      return true;
  return false;
}

// A document window about to open at the very place of another's content
// (each at the place it was given, such as where both were last left) goes
// a cascade step past the other's frame, down by a title bar and to the
// right, so that it does not hide the other whole. Content places are
// compared: the new window's menu bar, which moves its frame up, comes only
// as it shows.
void StepPastTakenPlace(WindowRef window) {
  QWidget* widget = window->widget;
  if (window->windowClass != kDocumentWindowClass || !widget->isWindow() || widget->testAttribute(Qt::WA_Mapped))
    return;
  const QPoint content = ContentGeometry(window).topLeft();
  WindowRef under = nullptr;
  for (WindowRef other : WindowOrder())
    if (other != window && Visible(other) && ContentGeometry(other).topLeft() == content) under = other;
  if (under == nullptr) return;
  const QMargins margins = FrameMarginsOf(under->widget);
  const QPoint step(kCascadeStep, margins.top() > margins.left() ? margins.top() : kCascadeStep);
  QPoint at = under->widget->geometry().marginsAdded(margins).topLeft() + step;
  for (int tries = 0; tries < 64 && FrameStartTaken(window, at); ++tries) at += step;
  widget->setGeometry(QRect(at + QPoint(margins.left(), margins.top()), widget->size()));
  widget->setProperty(kFrameAtProperty, at);
  KeepFrameOnScreen(widget);
}

// The window the X server's input focus is on, when it is a window of ours.
QWidget* InputFocusWindow() {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return nullptr;
  xcb_connection_t* connection = x11->connection();
  xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
  if (reply == nullptr) return nullptr;
  const xcb_window_t focus = reply->focus;
  free(reply);
  // Neither no focus (0) nor the pointer's root (1) is a window of ours.
  QWidget* focused = focus > 1 ? QWidget::find(WId(focus)) : nullptr;
  return focused != nullptr ? focused->window() : nullptr;
}

// A sheet blocks its own window and no other: the toolkit keeps the input
// from that window, and the window manager keeps the sheet above it as a
// dialog of it. Left marked modal for the manager, the sheet could not be
// raised over another window of ours without pulling its own window up
// with it (openbox raises a modal window's parent along), so it stayed
// hidden behind the window a person clicked. Told once the manager has
// taken the window: a state changed before would be read again as it maps.
void UnmarkModalForManager(QWidget* widget) {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr || !widget->isWindow()) return;
  xcb_connection_t* connection = x11->connection();
  auto atom = [connection](const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return found;
  };
  const xcb_atom_t state = atom("_NET_WM_STATE"), modal = atom("_NET_WM_STATE_MODAL");
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  if (state == XCB_ATOM_NONE || modal == XCB_ATOM_NONE || screen == nullptr) return;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = xcb_window_t(widget->winId());
  message.type = state;
  message.data.data32[0] = 0;  // _NET_WM_STATE_REMOVE
  message.data.data32[1] = modal;
  message.data.data32[3] = 1;  // asked by the application
  xcb_send_event(connection, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(connection);
}

// Does that to a shown sheet once its window is mapped.
class SheetMappedWatcher : public QObject {
 public:
  static void Watch(QWidget* widget) {
    if (QWindow* handle = widget->windowHandle()) handle->installEventFilter(new SheetMappedWatcher(widget, handle));
  }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Expose || !handle_ || !handle_->isExposed()) return false;
    handle_->removeEventFilter(this);
    deleteLater();
    if (widget_ && widget_->isVisible() && widget_->windowModality() == Qt::WindowModal) UnmarkModalForManager(widget_);
    return false;
  }

 private:
  SheetMappedWatcher(QWidget* widget, QWindow* handle) : QObject(handle), widget_(widget), handle_(handle) {}
  QPointer<QWidget> widget_;
  QPointer<QWindow> handle_;
};

// With the sheet no longer modal for the manager, a click on its window
// gives that window the input focus, which the toolkit only asks the
// manager to pass on to the sheet: the manager may refuse, and the keys
// typed next would go nowhere. The input focus goes on to the sheet here,
// as the manager passed it on when it knew the sheet was modal.
class FocusOnToSheet : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_FOCUS_IN) return false;
    const auto* focus = static_cast<const xcb_focus_in_event_t*>(message);
    if (focus->mode == XCB_NOTIFY_MODE_GRAB || focus->mode == XCB_NOTIFY_MODE_UNGRAB ||
        focus->detail == XCB_NOTIFY_DETAIL_POINTER || focus->detail == XCB_NOTIFY_DETAIL_INFERIOR)
      return false;
    QWidget* focused = QWidget::find(WId(focus->event));
    WindowRef window = focused != nullptr && focused->isWindow() ? hitoolbox::ExistingWindowOf(focused) : nullptr;
    if (window == nullptr) return false;
    QWidget* sheet = nullptr;
    for (WindowRef other : WindowOrder())
      if (other->sheetParent == window && !other->disposing && other->widget != nullptr && other->widget->isVisible())
        sheet = other->widget;
    if (sheet == nullptr || sheet->windowHandle() == nullptr || !sheet->windowHandle()->isExposed()) return false;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) return false;
    xcb_set_input_focus(x11->connection(), XCB_INPUT_FOCUS_PARENT, xcb_window_t(sheet->winId()), XCB_CURRENT_TIME);
    xcb_flush(x11->connection());
    return false;
  }
};

// Another window of ours came forward: the sheets of the windows it now
// covers are raised over it, so that a question still waiting for its
// answer stays in sight. Their own windows stay where the manager put them.
void RaiseSheetsOver(WindowRef active) {
  const std::vector<WindowRef> order = WindowOrder();
  for (WindowRef sheet : order) {
    if (!hitoolbox::IsLiveWindow(sheet) || sheet == active || sheet->sheetParent == nullptr ||
        sheet->sheetParent == active || sheet->disposing)
      continue;
    QWidget* widget = sheet->widget;
    QWidget* parent = sheet->sheetParent->widget;
    if (widget == nullptr || !widget->isVisible() || parent == nullptr || parent->isMinimized()) continue;
    widget->raise();
  }
}

// Whether any window of ours has been active yet: the windows the program
// opens before are those its start was asked for.
bool& AWindowWasActive() {
  static bool active = false;
  return active;
}

// The window last brought forward as it opened, until the window manager
// has made it the active one.
QPointer<QWidget>& WindowComingForward() {
  static QPointer<QWidget> window;
  return window;
}

// A window that opens while the person works in the program (the keyboard
// focus is in one of its windows) comes to the front with the focus, as a
// new window did on the old desktop: it was opened by what the person just
// did, or by starting the program. Left to itself, the window manager may
// keep it behind the window it was asked from, whose last input it counts
// as newer. A window that a modal window blocks, a floating palette and a
// window opened while the person works in another program are left where
// the manager puts them.
bool ComesForwardAsItOpens(WindowRef window) {
  QWidget* widget = window->widget;
  if (!widget->isWindow() || widget->windowType() == Qt::Popup || widget->windowType() == Qt::ToolTip ||
      widget->windowType() == Qt::SplashScreen || widget->testAttribute(Qt::WA_ShowWithoutActivating))
    return false;
  switch (window->windowClass) {
    case kFloatingWindowClass:
    case kSheetWindowClass:
    case kSheetAlertWindowClass: return false;
    default: break;
  }
  if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != widget) return false;
  QWidget* active = QApplication::activeWindow();
  return !AWindowWasActive() || (active != nullptr && active != widget) || InputFocusWindow() != nullptr;
}

void BringForward(QWidget* widget) {
  widget->raise();
  widget->activateWindow();
  WindowComingForward() = widget;
}

// Ctrl+Q, or what the desktop binds to Quit.
bool IsQuitKey(const QKeyEvent* key) {
  const QKeySequence pressed(key->keyCombination());
  if (pressed == QKeySequence(Qt::ControlModifier | Qt::Key_Q)) return true;
  const QList<QKeySequence> bindings = QKeySequence::keyBindings(QKeySequence::Quit);
  return std::find(bindings.begin(), bindings.end(), pressed) != bindings.end();
}

// The Quit command to a target; whether a handler took it.
bool SendQuit(EventTargetRef target, bool propagate) {
  HICommandExtended record{};
  record.commandID = FOUR_CHAR_CODE("quit");
  EventRef process = nullptr;
  CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, GetCurrentEventTime(), kEventAttributeNone, &process);
  SetEventParameter(process, kEventParamDirectObject, typeHICommand, sizeof record, &record);
  OSStatus status = eventNotHandledErr;
  try {
    status = propagate ? SendEventToEventTarget(process, target) : hitoolbox::SendToTargetOnly(process, target);
  } catch (...) {
    hitoolbox::ReportEscapedException("a quit handler");
  }
  ReleaseEvent(process);
  return status != eventNotHandledErr;
}

// The desktop's Quit key in a window without a menu bar (a dialog, an alert,
// a sheet), where no menu item takes it: the window answers it first, as a
// dialog that ends itself before the program quits does. Else a modal
// window the program would wait on is put away as by its Cancel, and the
// application quits; any other window passes the command on.
void QuitFrom(WindowRef window) {
  if (SendQuit(&window->target, false)) return;
  if (window->dialog != nullptr || IsOwnedDialog(window)) {
    QWidget* widget = window->widget;
    if (window->dialog != nullptr) {
      if (auto* dialog = qobject_cast<QDialog*>(widget)) dialog->reject();
    } else {
      CancelDialog(window);
    }
    SendQuit(GetApplicationEventTarget(), true);
    return;
  }
  SendQuit(&window->target, true);
}

// The window system's input focus may rest on a window that Qt does not
// count as active. A modal window's owner clicked or focused while the modal
// window was going hands its activation on to that window, which is then
// hidden: Qt ends with no active window, and the window manager, whose focus
// is on the owner, sends no word of it again, however often the owner is
// clicked. Every command of the owner would count as sent to an inactive
// window, and be left to the application. So once a window has been
// hidden and none is active, the window that holds the input focus is made
// the active one.
class ActivationAfterHiding : public QObject {
 public:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Hide && !pending_) {
      auto* widget = qobject_cast<QWidget*>(object);
      if (widget != nullptr && widget->isWindow()) {
        pending_ = true;
        QMetaObject::invokeMethod(this, [this] { pending_ = false; Check(); }, Qt::QueuedConnection);
      }
    }
    return false;
  }

 private:
  static void Check() {
    if (QApplication::activeWindow() != nullptr || QApplication::activePopupWidget() != nullptr) return;
    QWidget* window = InputFocusWindow();
    if (window == nullptr) return;
    if (!window->isVisible() || window->windowType() == Qt::Popup) return;
    // A window brought forward as it opened gets the focus from the window
    // manager shortly: the one the focus still rests on is not made active
    // over it.
    if (QWidget* coming = WindowComingForward(); coming != nullptr && coming != window && coming->isVisible()) return;
    if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != window) return;
    QApplication::setActiveWindow(window);
  }

  bool pending_ = false;
};

// The close box, activation and button clicks of a window of ours.
class WindowFilter : public QObject {
 public:
  static WindowFilter& Instance() {
    static auto* filter = [] {
      qApp->installEventFilter(new ActivationAfterHiding);
      static FocusOnToSheet focus_on_to_sheet;
      qApp->installNativeEventFilter(&focus_on_to_sheet);
      return new WindowFilter;
    }();
    return *filter;
  }

  bool eventFilter(QObject* object, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(object);
    WindowRef window = widget ? hitoolbox::ExistingWindowOf(widget) : nullptr;
    if (window == nullptr) return false;
    if (event->type() == QEvent::Close && !window->disposing) {
      // The close box asks the window's handlers first; the standard
      // handler disposes of the window when none answers.
      event->ignore();
      EventRef close = nullptr;
      CreateEvent(nullptr, kEventClassWindow, kEventWindowClose, GetCurrentEventTime(), kEventAttributeNone, &close);
      SetEventParameter(close, kEventParamDirectObject, typeWindowRef, sizeof window, &window);
      OSStatus status = eventNotHandledErr;
      try {
        status = SendEventToEventTarget(close, &window->target);
      } catch (...) {
        hitoolbox::ReportEscapedException("a window close handler");
      }
      ReleaseEvent(close);
      if (status == eventNotHandledErr && hitoolbox::IsLiveWindow(window) && !window->disposing) {
        // A dialog's owner still holds it: disposed of here, it would be
        // gone under a modal loop or a sheet's handlers.
        if (IsOwnedDialog(window))
          CancelDialog(window);
        else
          DisposeWindow(window);
      }
      return true;
    }
    if (event->type() == QEvent::KeyPress && !window->disposing && IsOwnedDialog(window)) {
      // Qt's own Escape would only hide the dialog, leaving its owner waiting.
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Escape && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        CancelDialog(window);
        return true;
      }
    }
    if (event->type() == QEvent::KeyPress && !window->disposing && IsCloseKey(static_cast<QKeyEvent*>(event))) {
      // The desktop's Close key where no menu item took it (a dialog, an
      // alert or a sheet has no menu bar): what Escape does to a dialog or
      // an alert, the close box to any other window.
      if (window->dialog != nullptr) {
        if (auto* dialog = qobject_cast<QDialog*>(widget)) dialog->reject();
      } else if (IsOwnedDialog(window)) {
        CancelDialog(window);
      } else {
        widget->close();
      }
      return true;
    }
    if (event->type() == QEvent::KeyPress && !window->disposing && window->topBar == nullptr &&
        IsQuitKey(static_cast<QKeyEvent*>(event))) {
      QuitFrom(window);
      return true;
    }
    if (event->type() == QEvent::WindowActivate) {
      // Whichever window the manager activated, the wait is over.
      WindowComingForward() = nullptr;
      AWindowWasActive() = true;
      auto& order = WindowOrder();
      order.erase(std::remove(order.begin(), order.end(), window), order.end());
      order.insert(order.begin(), window);
      if (!window->disposing) {
        RaiseSheetsOver(window);
        SendSimple(kEventClassWindow, kEventWindowActivated, &window->target, true, typeWindowRef, &window,
                   sizeof window);
      }
    }
    if (window->disposing) return false;
    switch (event->type()) {
      case QEvent::WindowDeactivate:
        SendSimple(kEventClassWindow, kEventWindowDeactivated, &window->target, true, typeWindowRef, &window,
                   sizeof window);
        break;
      case QEvent::Show:
        CursorWatcher::Watch(widget);
        // Before the window is mapped, where the window manager takes the
        // place from; then once more when its frame is known.
        if (widget->isWindow() && !event->spontaneous()) {
          KeepFrameOnScreen(widget);
          if (!widget->testAttribute(Qt::WA_Mapped)) FramedWatcher::Watch(widget);
        }
        SendSimple(kEventClassWindow, kEventWindowShown, &window->target, true, typeWindowRef, &window, sizeof window);
        break;
      case QEvent::Hide:
        SendSimple(kEventClassWindow, kEventWindowHidden, &window->target, true, typeWindowRef, &window, sizeof window);
        break;
      case QEvent::Move:
      case QEvent::Resize: BoundsChanged(window); break;
      default: break;
    }
    return false;
  }

 private:
  // Qt moves and resizes before it tells: the changing event's handlers may
  // still put other bounds into kEventParamCurrentBounds, which are applied
  // before the changed event goes out.
  static void BoundsChanged(WindowRef window) {
    if (window->widget == nullptr) return;
    if (window->topBar && window->contentTop > 0)
      window->topBar->setGeometry(0, 0, window->widget->width(), window->contentTop);
    if (window->constraining) return;
    Rect previous = window->lastBounds, current = RectFrom(ContentGeometry(window));
    UInt32 attributes = 0;
    if (current.bottom - current.top != previous.bottom - previous.top ||
        current.right - current.left != previous.right - previous.left)
      attributes |= kWindowBoundsChangeSizeChanged;
    if (current.top != previous.top || current.left != previous.left) attributes |= kWindowBoundsChangeOriginChanged;
    if (attributes == 0) return;
    auto send = [&](UInt32 kind) {
      EventRef event = nullptr;
      CreateEvent(nullptr, kEventClassWindow, kind, GetCurrentEventTime(), kEventAttributeNone, &event);
      SetEventParameter(event, kEventParamDirectObject, typeWindowRef, sizeof window, &window);
      SetEventParameter(event, kEventParamAttributes, typeUInt32, sizeof attributes, &attributes);
      SetEventParameter(event, kEventParamOriginalBounds, typeQDRectangle, sizeof previous, &previous);
      SetEventParameter(event, kEventParamPreviousBounds, typeQDRectangle, sizeof previous, &previous);
      SetEventParameter(event, kEventParamCurrentBounds, typeQDRectangle, sizeof current, &current);
      OSStatus status = eventNotHandledErr;
      try {
        status = SendEventToEventTarget(event, &window->target);
      } catch (...) {
        hitoolbox::ReportEscapedException("a window bounds handler");
      }
      Rect wanted = current;
      if (status == noErr && kind == kEventWindowBoundsChanging)
        GetEventParameter(event, kEventParamCurrentBounds, typeQDRectangle, nullptr, sizeof wanted, nullptr, &wanted);
      ReleaseEvent(event);
      return wanted;
    };
    Rect wanted = send(kEventWindowBoundsChanging);
    if (!hitoolbox::IsLiveWindow(window) || window->widget == nullptr) return;
    if (std::memcmp(&wanted, &current, sizeof wanted) != 0) {
      window->constraining = true;
      SetContentGeometry(window, QRectFrom(wanted));
      window->constraining = false;
      current = RectFrom(ContentGeometry(window));
    }
    window->lastBounds = current;
    send(kEventWindowBoundsChanged);
  }
};

// A sheet whose window has gone: nobody can answer it any more. A standard
// sheet is the platform's own, disposed of as its buttons would; any other
// is cancelled, as by its Cancel button, once the window's disposal is
// over, so that whoever runs it lets it go. A sheet shown again meanwhile
// is left alone.
void EndOrphanedSheet(WindowRef sheet) {
  if (sheet->dialog != nullptr && sheet->dialog->isSheet) {
    DisposeWindow(sheet);
    return;
  }
  QWidget* widget = sheet->widget;
  if (widget == nullptr) return;
  // The sheet is found again by its widget: the record may have gone.
  QTimer::singleShot(0, widget, [widget] {
    WindowRef sheet = hitoolbox::ExistingWindowOf(widget);
    if (sheet == nullptr || sheet->disposing || sheet->sheetParent != nullptr) return;
    HICommandExtended record{};
    record.commandID = kHICommandCancel;
    EventRef process = nullptr;
    CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, GetCurrentEventTime(), kEventAttributeNone,
                &process);
    SetEventParameter(process, kEventParamDirectObject, typeHICommand, sizeof record, &record);
    try {
      hitoolbox::SendToTargetOnly(process, &sheet->target);
    } catch (...) {
      hitoolbox::ReportEscapedException("a sheet's cancel handler");
    }
    ReleaseEvent(process);
  });
}

void DisposeWindowRecord(WindowRef window, bool widgetDying) {
  if (window->disposing) return;
  window->disposing = true;
  for (QEventLoop* loop : window->modalLoops) loop->quit();
  // Sheets shown on the window leave it first, so that they are not
  // destroyed under whoever holds them; then they end with it, as do those
  // hidden from it and not released since.
  for (const void* other : std::vector<const void*>(LiveWindows().begin(), LiveWindows().end())) {
    auto sheet = static_cast<WindowRef>(const_cast<void*>(other));
    if (!hitoolbox::IsLiveWindow(sheet) || sheet->sheetOwner != window) continue;
    if (sheet->sheetParent == window) HideSheetWindow(sheet);
    sheet->sheetOwner = nullptr;
    EndOrphanedSheet(sheet);
  }
  SendSimple(kEventClassWindow, kEventWindowClosed, &window->target, true, typeWindowRef, &window, sizeof window);
  if (QWidget* widget = window->widget) {
    std::vector<ControlRef> controls;
    for (QWidget* child : widget->findChildren<QWidget*>())
      if (ControlRef control = hitoolbox::ExistingControlOf(child); control && !child->isWindow())
        controls.push_back(control);
    std::reverse(controls.begin(), controls.end());  // inner views first
    for (ControlRef control : controls) DisposeControlRecord(control);
    DisposeControlRecord(hitoolbox::ExistingControlOf(widget));
  }
  ForgetStandIns(window);
  UserStates().erase(window);
  SendSimple(kEventClassHIObject, kEventHIObjectDestruct, &window->target, false);
  hitoolbox::ForgetTarget(&window->target);
  if (window->dialog != nullptr) hitoolbox::DisposeDialogRecord(window->dialog);
  LiveWindows().erase(window);
  auto& order = WindowOrder();
  order.erase(std::remove(order.begin(), order.end(), window), order.end());
  if (QWidget* widget = window->widget; widget != nullptr && !widgetDying) {
    auto found = RecordsOfWidgets().find(widget);
    if (found != RecordsOfWidgets().end()) found->second.window = nullptr;
    widget->removeEventFilter(&WindowFilter::Instance());
    widget->hide();
    // Later: the widget may be inside one of its own signals now.
    widget->deleteLater();
  }
  delete window;
}

// A view's bounds and keyboard focus.
class ControlFilter : public QObject {
 public:
  static ControlFilter& Instance() {
    static auto* filter = new ControlFilter;
    return *filter;
  }

  bool eventFilter(QObject* object, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(object);
    ControlRef control = widget ? hitoolbox::ExistingControlOf(widget) : nullptr;
    if (control == nullptr || control->disposing) return false;
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize: BoundsChanged(control); break;
      case QEvent::FocusIn:
      case QEvent::FocusOut: {
        ControlPartCode part = event->type() == QEvent::FocusIn ? kControlEditTextPart : kControlFocusNoPart;
        EventRef focus = nullptr;
        CreateEvent(nullptr, kEventClassControl, kEventControlSetFocusPart, GetCurrentEventTime(), kEventAttributeNone,
                    &focus);
        SetEventParameter(focus, kEventParamDirectObject, typeControlRef, sizeof control, &control);
        SetEventParameter(focus, kEventParamControlPart, typeControlPartCode, sizeof part, &part);
        try {
          SendEventToEventTarget(focus, &control->target);
        } catch (...) {
          hitoolbox::ReportEscapedException("a focus handler");
        }
        ReleaseEvent(focus);
        break;
      }
      default: break;
    }
    return false;
  }

 private:
  static void BoundsChanged(ControlRef control) {
    Rect previous = control->lastBounds, current{};
    GetControlBounds(control, &current);
    UInt32 attributes = 0;
    if (current.bottom - current.top != previous.bottom - previous.top ||
        current.right - current.left != previous.right - previous.left)
      attributes |= kControlBoundsChangeSizeChanged;
    if (current.top != previous.top || current.left != previous.left) attributes |= kControlBoundsChangePositionChanged;
    if (attributes == 0) return;
    control->lastBounds = current;
    EventRef event = nullptr;
    CreateEvent(nullptr, kEventClassControl, kEventControlBoundsChanged, GetCurrentEventTime(), kEventAttributeNone,
                &event);
    SetEventParameter(event, kEventParamDirectObject, typeControlRef, sizeof control, &control);
    SetEventParameter(event, kEventParamAttributes, typeUInt32, sizeof attributes, &attributes);
    SetEventParameter(event, kEventParamOriginalBounds, typeQDRectangle, sizeof previous, &previous);
    SetEventParameter(event, kEventParamPreviousBounds, typeQDRectangle, sizeof previous, &previous);
    SetEventParameter(event, kEventParamCurrentBounds, typeQDRectangle, sizeof current, &current);
    try {
      SendEventToEventTarget(event, &control->target);
    } catch (...) {
      hitoolbox::ReportEscapedException("a control bounds handler");
    }
    ReleaseEvent(event);
  }
};

// Qt shows the modified mark at the placeholder "[*]"; one in the title
// itself is written twice.
// A window without a title (an alert, a sheet) is named after the program,
// as the desktop shows it, rather than after its binary.
void SetWidgetTitle(WindowRef window) {
  QString text = window->title.isEmpty() ? hitoolbox::ProgramName() : window->title;
  text.replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
  window->widget->setWindowTitle(text + QLatin1String("[*]"));
}

QRect QRectFrom(const Rect& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

Rect RectFrom(const QRect& r) {
  return Rect{short(r.y()), short(r.x()), short(r.y() + r.height()), short(r.x() + r.width())};
}

// The content area in global coordinates: the widget below the window's
// own bar, when it has one.
QRect ContentGeometry(WindowRef window) { return window->widget->geometry().adjusted(0, window->contentTop, 0, 0); }

void SetContentGeometry(WindowRef window, const QRect& content) {
  window->widget->setGeometry(content.adjusted(0, -window->contentTop, 0, 0));
}

bool OfClass(WindowRef window, WindowClass windowClass) {
  return windowClass == kAllWindowClasses || window->windowClass == windowClass;
}

bool Visible(WindowRef window) { return window->widget != nullptr && window->widget->isVisible(); }

#define CHECK_WINDOW(w) \
  if (!hitoolbox::IsLiveWindow(w) || (w)->widget == nullptr) return errInvalidWindowRef

}  // namespace

namespace hitoolbox {

bool IsLiveWindow(WindowRef window) { return window != nullptr && LiveWindows().count(window) != 0; }
bool IsLiveControl(ControlRef control) { return control != nullptr && LiveControls().count(control) != 0; }

WindowRef ExistingWindowOf(const QWidget* widget) {
  auto found = RecordsOfWidgets().find(widget);
  return found == RecordsOfWidgets().end() ? nullptr : found->second.window;
}

ControlRef ExistingControlOf(const QWidget* widget) {
  auto found = RecordsOfWidgets().find(widget);
  return found == RecordsOfWidgets().end() ? nullptr : found->second.control;
}

int ContentTop(const QWidget* widget) {
  WindowRef window = widget != nullptr && widget->isWindow() ? ExistingWindowOf(widget) : nullptr;
  return window != nullptr ? window->contentTop : 0;
}

WindowRef WindowOf(QWidget* topLevel, WindowClass windowClass) {
  if (topLevel == nullptr || !topLevel->isWindow()) return nullptr;
  // A menu's or a pop-up button's list is no window of ours: a record made
  // for it would close it through our close handling, which disposes of
  // the widget, and with it a menu that every window's menu bar shares.
  const Qt::WindowType type = topLevel->windowType();
  if (type == Qt::Popup || type == Qt::ToolTip) return nullptr;
  Records& records = RecordsFor(topLevel);
  if (records.window == nullptr) {
    auto* window = new OpaqueWindowPtr(topLevel);
    window->windowClass = windowClass;
    if (windowClass == kDocumentWindowClass) window->attributes |= kWindowStandardDocumentAttributes;
    window->title = topLevel->windowTitle();
    window->lastBounds = RectFrom(topLevel->geometry());
    SetWidgetTitle(window);
    records.window = window;
    LiveWindows().insert(window);
    WindowOrder().insert(WindowOrder().begin(), window);
    topLevel->installEventFilter(&WindowFilter::Instance());
    CursorWatcher::Watch(topLevel);
    // First in, so it runs after every handler the program installs.
    EventTypeSpec zoom{kEventClassWindow, kEventWindowZoom};
    InstallEventHandler(&window->target, StandardZoomHandler, 1, &zoom, window, nullptr);
    const EventTypeSpec commands[] = {{kEventClassCommand, kEventCommandProcess},
                                      {kEventClassCommand, kEventCommandUpdateStatus}};
    InstallEventHandler(&window->target, StandardWindowCommandHandler, 2, commands, window, nullptr);
    hitoolbox::WireControls(topLevel);
    hitoolbox::WatchUserEvents();
  }
  return records.window;
}

}  // namespace hitoolbox

ControlRef QuoltControlFromWidget(QWidget* widget) {
  if (widget == nullptr) return nullptr;
  Records& records = RecordsFor(widget);
  if (records.control == nullptr) {
    records.control = new OpaqueControlRef(widget, widget->isWindow());
    LiveControls().insert(records.control);
    Rect bounds{};
    records.control->lastBounds = *GetControlBounds(records.control, &bounds);
    if (!widget->isWindow()) widget->installEventFilter(&ControlFilter::Instance());
  }
  hitoolbox::WireControl(widget);
  return records.control;
}

QWidget* QuoltWidgetOfControl(ControlRef control) {
  return hitoolbox::IsLiveControl(control) ? control->widget : nullptr;
}

WindowRef QuoltWindowFromWidget(QWidget* widget) {
  if (widget == nullptr) return nullptr;
  QWidget* top = widget->window();
  if (WindowRef existing = hitoolbox::ExistingWindowOf(top)) return existing;
  return hitoolbox::WindowOf(top, qobject_cast<QDialog*>(top) ? kMovableModalWindowClass : kDocumentWindowClass);
}

WindowRef QuoltExistingWindowOfWidget(QWidget* widget) {
  return widget != nullptr ? hitoolbox::ExistingWindowOf(widget->window()) : nullptr;
}

QWidget* QuoltWidgetOfWindow(WindowRef window) { return hitoolbox::IsLiveWindow(window) ? window->widget : nullptr; }

OSStatus HIWindowFlush(WindowRef inWindow) {
  CHECK_WINDOW(inWindow);
  if (inWindow->widget != nullptr && inWindow->widget->isVisible()) inWindow->widget->repaint();
  return noErr;
}

// ---- Lifetime ----------------------------------------------------------------------

OSStatus RetainWindow(WindowRef window) {
  CHECK_WINDOW(window);
  ++window->retainCount;
  return noErr;
}

OSStatus ReleaseWindow(WindowRef window) {
  if (!hitoolbox::IsLiveWindow(window)) return errInvalidWindowRef;
  if (window->disposing) return noErr;
  if (--window->retainCount == 0) DisposeWindowRecord(window, false);
  return noErr;
}

void DisposeWindow(WindowRef window) { ReleaseWindow(window); }

UInt32 GetWindowRetainCount(WindowRef window) { return hitoolbox::IsLiveWindow(window) ? window->retainCount : 0; }

// ---- State -------------------------------------------------------------------------

void ShowWindow(WindowRef window) {
  if (!hitoolbox::IsLiveWindow(window) || window->widget == nullptr) return;
  QWidget* widget = window->widget;
  const bool opening = !widget->isVisible();
  if (opening) StepPastTakenPlace(window);
  widget->show();
  if (opening && ComesForwardAsItOpens(window)) BringForward(widget);
}

void HideWindow(WindowRef window) {
  if (hitoolbox::IsLiveWindow(window) && window->widget) window->widget->hide();
}

Boolean IsWindowVisible(WindowRef window) { return hitoolbox::IsLiveWindow(window) && Visible(window); }

void SelectWindow(WindowRef window) {
  if (!hitoolbox::IsLiveWindow(window) || window->widget == nullptr) return;
  auto& order = WindowOrder();
  order.erase(std::remove(order.begin(), order.end(), window), order.end());
  order.insert(order.begin(), window);
  window->widget->raise();
  window->widget->activateWindow();
}

OSStatus ActivateWindow(WindowRef window, Boolean activate) {
  CHECK_WINDOW(window);
  // The window system decides which window loses activation.
  if (!activate) return unimpErr;
  window->widget->activateWindow();
  return noErr;
}

Boolean IsWindowActive(WindowRef window) {
  return hitoolbox::IsLiveWindow(window) && window->widget && window->widget->isActiveWindow();
}

Boolean IsWindowHilited(WindowRef window) { return IsWindowActive(window); }

OSStatus CollapseWindow(WindowRef window, Boolean collapse) {
  CHECK_WINDOW(window);
  if (collapse)
    window->widget->showMinimized();
  else
    window->widget->showNormal();
  return noErr;
}

Boolean IsWindowCollapsed(WindowRef window) {
  return hitoolbox::IsLiveWindow(window) && window->widget && window->widget->isMinimized();
}

OSStatus SetWindowModified(WindowRef window, Boolean modified) {
  CHECK_WINDOW(window);
  // The toolkit sends the title to the display again on every call, changed
  // or not; the engine says it for every state it passes.
  if (window->widget->isWindowModified() != bool(modified)) window->widget->setWindowModified(modified);
  return noErr;
}

Boolean IsWindowModified(WindowRef window) {
  return hitoolbox::IsLiveWindow(window) && window->widget && window->widget->isWindowModified();
}

void SetWindowKind(WindowRef window, SInt16 kind) {
  if (hitoolbox::IsLiveWindow(window)) window->kind = kind;
}

SInt16 GetWindowKind(WindowRef window) { return hitoolbox::IsLiveWindow(window) ? window->kind : 0; }

OSStatus GetWindowClass(WindowRef window, WindowClass* outClass) {
  CHECK_WINDOW(window);
  if (outClass == nullptr) return paramErr;
  *outClass = window->windowClass;
  return noErr;
}

OSStatus HIWindowChangeClass(WindowRef inWindow, WindowClass inWindowClass) {
  CHECK_WINDOW(inWindow);
  auto changeable = [](WindowClass windowClass) {
    return windowClass == kSheetWindowClass || windowClass == kSheetAlertWindowClass ||
           windowClass == kMovableModalWindowClass;
  };
  if (!changeable(inWindow->windowClass) || !changeable(inWindowClass)) return paramErr;
  if (inWindow->sheetParent != nullptr) return errInvalidWindowRef;
  QWidget* w = inWindow->widget;
  const bool visible = w->isVisible();
  w->hide();  // modality takes effect when the window is shown
  w->setWindowFlags(Qt::Dialog);
  // A movable modal window blocks the whole application; a sheet blocks
  // its parent once shown on it.
  w->setWindowModality(inWindowClass == kMovableModalWindowClass ? Qt::ApplicationModal : Qt::NonModal);
  inWindow->windowClass = inWindowClass;
  if (visible) w->show();
  return noErr;
}

OSStatus GetWindowModality(WindowRef window, WindowModality* outModalKind, WindowRef* outUnavailableWindow) {
  CHECK_WINDOW(window);
  WindowModality modality = kWindowModalityNone;
  switch (window->widget->windowModality()) {
    case Qt::ApplicationModal: modality = kWindowModalityAppModal; break;
    case Qt::WindowModal: modality = kWindowModalityWindowModal; break;
    default: break;
  }
  if (outModalKind) *outModalKind = modality;
  if (outUnavailableWindow)
    *outUnavailableWindow = modality == kWindowModalityWindowModal ? window->sheetParent : nullptr;
  return noErr;
}

OSStatus CopyWindowTitleAsCFString(WindowRef window, CFStringRef* outString) {
  CHECK_WINDOW(window);
  if (outString == nullptr) return paramErr;
  *outString = CFStringCreateWithCString(nullptr, window->title.toUtf8().constData(), kCFStringEncodingUTF8);
  return *outString ? noErr : memFullErr;
}

OSStatus SetWindowTitleWithCFString(WindowRef window, CFStringRef title) {
  CHECK_WINDOW(window);
  if (title == nullptr) return paramErr;
  window->title = QString::fromStdString(QuoltCFStringToUTF8(title));
  SetWidgetTitle(window);
  return noErr;
}

OSStatus GetWindowAttributes(WindowRef window, WindowAttributes* outAttributes) {
  CHECK_WINDOW(window);
  if (outAttributes == nullptr) return paramErr;
  *outAttributes = window->attributes;
  return noErr;
}

OSStatus ChangeWindowAttributes(WindowRef window, WindowAttributes setThese, WindowAttributes clearThese) {
  CHECK_WINDOW(window);
  if ((setThese & clearThese) != 0) return paramErr;
  window->attributes = (window->attributes | setThese) & ~clearThese;
  QWidget* w = window->widget;
  w->setWindowFlag(Qt::WindowCloseButtonHint, window->attributes & kWindowCloseBoxAttribute);
  w->setWindowFlag(Qt::WindowMinimizeButtonHint, window->attributes & kWindowCollapseBoxAttribute);
  w->setWindowFlag(Qt::WindowMaximizeButtonHint, window->attributes & kWindowFullZoomAttribute);
  return noErr;
}

OSStatus GetWindowBounds(WindowRef window, WindowRegionCode regionCode, Rect* globalBounds) {
  CHECK_WINDOW(window);
  if (globalBounds == nullptr) return paramErr;
  QWidget* w = window->widget;
  switch (regionCode) {
    case kWindowContentRgn:
    case kWindowGlobalPortRgn: *globalBounds = RectFrom(ContentGeometry(window)); return noErr;
    case kWindowStructureRgn: *globalBounds = RectFrom(w->frameGeometry()); return noErr;
    case kWindowTitleBarRgn: {
      QRect frame = w->frameGeometry();
      *globalBounds = RectFrom(QRect(frame.x(), frame.y(), frame.width(), ContentGeometry(window).y() - frame.y()));
      return noErr;
    }
    default: return paramErr;
  }
}

OSStatus SetWindowBounds(WindowRef window, WindowRegionCode regionCode, const Rect* globalBounds) {
  CHECK_WINDOW(window);
  if (globalBounds == nullptr) return paramErr;
  QWidget* w = window->widget;
  QRect wanted = QRectFrom(*globalBounds);
  switch (regionCode) {
    case kWindowContentRgn:
    case kWindowGlobalPortRgn: SetContentGeometry(window, wanted); return noErr;
    case kWindowStructureRgn: {
      QRect frame = w->frameGeometry(), content = w->geometry();
      w->setGeometry(wanted.adjusted(content.left() - frame.left(), content.top() - frame.top(),
                                     content.right() - frame.right(), content.bottom() - frame.bottom()));
      return noErr;
    }
    default: return paramErr;
  }
}

OSStatus InvalWindowRect(WindowRef window, const Rect* bounds) {
  CHECK_WINDOW(window);
  if (bounds == nullptr) return paramErr;
  window->widget->update(QRectFrom(*bounds));
  return noErr;
}

// ---- Properties --------------------------------------------------------------------

OSStatus SetWindowProperty(WindowRef window, PropertyCreator creator, PropertyTag tag, ByteCount size,
                           const void* data) {
  if (!hitoolbox::IsLiveWindow(window)) return errInvalidWindowRef;
  if (size > 0 && data == nullptr) return paramErr;
  auto bytes = static_cast<const char*>(data);
  window->properties[{creator, tag}] = std::vector<char>(bytes, bytes + size);
  return noErr;
}

OSStatus GetWindowProperty(WindowRef window, PropertyCreator creator, PropertyTag tag, ByteCount bufferSize,
                           ByteCount* actualSize, void* buffer) {
  if (!hitoolbox::IsLiveWindow(window)) return errInvalidWindowRef;
  auto found = window->properties.find({creator, tag});
  if (found == window->properties.end()) return errWindowPropertyNotFound;
  size_t n = std::min<size_t>(bufferSize, found->second.size());
  if (n > 0 && buffer == nullptr) return paramErr;
  if (n > 0) std::memcpy(buffer, found->second.data(), n);
  if (actualSize) *actualSize = ByteCount(n);
  return noErr;
}

OSStatus GetWindowPropertySize(WindowRef window, PropertyCreator creator, PropertyTag tag, ByteCount* size) {
  if (!hitoolbox::IsLiveWindow(window)) return errInvalidWindowRef;
  auto found = window->properties.find({creator, tag});
  if (found == window->properties.end()) return errWindowPropertyNotFound;
  if (size) *size = ByteCount(found->second.size());
  return noErr;
}

OSStatus RemoveWindowProperty(WindowRef window, PropertyCreator creator, PropertyTag tag) {
  if (!hitoolbox::IsLiveWindow(window)) return errInvalidWindowRef;
  return window->properties.erase({creator, tag}) ? OSStatus(noErr) : OSStatus(errWindowPropertyNotFound);
}

// The owner's object; a full pointer, never cut to 4 bytes.
void SetWRefCon(WindowRef window, SRefCon data) {
  if (hitoolbox::IsLiveWindow(window)) window->refCon = data;
}

SRefCon GetWRefCon(WindowRef window) { return hitoolbox::IsLiveWindow(window) ? window->refCon : nullptr; }

// ---- Sheets ------------------------------------------------------------------------

OSStatus ShowSheetWindow(WindowRef sheet, WindowRef parentWindow) {
  CHECK_WINDOW(sheet);
  CHECK_WINDOW(parentWindow);
  if (sheet == parentWindow ||
      (sheet->windowClass != kSheetWindowClass && sheet->windowClass != kSheetAlertWindowClass))
    return errInvalidWindowRef;
  if (sheet->sheetParent != nullptr) return errInvalidWindowRef;
  QWidget* w = sheet->widget;
  QWidget* parent = parentWindow->widget;
  // A window-modal dialog on its parent: it blocks that window and no other.
  w->hide();
  w->setParent(parent, Qt::Dialog);
  w->setWindowModality(Qt::WindowModal);
  w->adjustSize();
  QRect p = parent->geometry();
  w->move(p.x() + (p.width() - w->width()) / 2, p.y());
  sheet->sheetParent = parentWindow;
  sheet->sheetOwner = parentWindow;
  w->show();
  SheetMappedWatcher::Watch(w);
  w->raise();
  w->activateWindow();
  return noErr;
}

OSStatus HideSheetWindow(WindowRef sheet) {
  CHECK_WINDOW(sheet);
  if (sheet->sheetParent == nullptr) return errInvalidWindowRef;
  QWidget* w = sheet->widget;
  w->hide();
  w->setParent(nullptr, Qt::Dialog);
  w->setWindowModality(Qt::NonModal);
  sheet->sheetParent = nullptr;
  return noErr;
}

OSStatus GetSheetWindowParent(WindowRef sheet, WindowRef* outParentWindow) {
  CHECK_WINDOW(sheet);
  if (sheet->sheetParent == nullptr) return errInvalidWindowRef;
  if (outParentWindow) *outParentWindow = sheet->sheetParent;
  return noErr;
}

// ---- Modal loops -------------------------------------------------------------------

OSStatus RunAppModalLoopForWindow(WindowRef window) {
  CHECK_WINDOW(window);
  QWidget* w = window->widget;
  if (w->windowModality() != Qt::ApplicationModal) {
    bool visible = w->isVisible();
    w->hide();  // modality takes effect when the window is shown
    w->setWindowModality(Qt::ApplicationModal);
    if (visible) w->show();
  }
  w->show();
  w->raise();
  w->activateWindow();
  QEventLoop loop;
  window->modalLoops.push_back(&loop);
  loop.exec();
  if (hitoolbox::IsLiveWindow(window)) {
    auto& loops = window->modalLoops;
    loops.erase(std::remove(loops.begin(), loops.end(), &loop), loops.end());
  }
  return noErr;
}

OSStatus QuitAppModalLoopForWindow(WindowRef window) {
  if (!hitoolbox::IsLiveWindow(window)) return errInvalidWindowRef;
  if (!window->modalLoops.empty()) window->modalLoops.back()->quit();
  return noErr;
}

// ---- Order -------------------------------------------------------------------------

WindowRef GetFrontWindowOfClass(WindowClass windowClass, Boolean mustBeVisible) {
  for (WindowRef window : WindowOrder())
    if (OfClass(window, windowClass) && (!mustBeVisible || Visible(window))) return window;
  return nullptr;
}

WindowRef GetNextWindowOfClass(WindowRef inWindow, WindowClass windowClass, Boolean mustBeVisible) {
  auto& order = WindowOrder();
  auto at = std::find(order.begin(), order.end(), inWindow);
  if (at == order.end()) return nullptr;
  for (++at; at != order.end(); ++at)
    if (OfClass(*at, windowClass) && (!mustBeVisible || Visible(*at))) return *at;
  return nullptr;
}

WindowRef FrontWindow() { return GetFrontWindowOfClass(kAllWindowClasses, true); }

WindowRef GetWindowList() { return GetFrontWindowOfClass(kAllWindowClasses, false); }

Boolean IsValidWindowPtr(WindowRef window) { return hitoolbox::IsLiveWindow(window) && !window->disposing; }

OSStatus SendBehind(WindowRef window, WindowRef behindWindow) {
  if (!hitoolbox::IsLiveWindow(window) || !hitoolbox::IsLiveWindow(behindWindow) || window == behindWindow)
    return errInvalidWindowRef;
  auto& order = WindowOrder();
  order.erase(std::remove(order.begin(), order.end(), window), order.end());
  auto behind = std::find(order.begin(), order.end(), behindWindow);
  order.insert(behind == order.end() ? order.end() : behind + 1, window);
  if (window->widget != nullptr && behindWindow->widget != nullptr) window->widget->stackUnder(behindWindow->widget);
  return noErr;
}

WindowRef GetNextWindow(WindowRef window) { return GetNextWindowOfClass(window, kAllWindowClasses, false); }

OSStatus FindWindowOfClass(const Point* where, WindowClass inWindowClass, WindowRef* outWindow,
                           WindowPartCode* outWindowPart) {
  if (where == nullptr) return paramErr;
  QPoint point(where->h, where->v);
  for (WindowRef window : WindowOrder()) {
    if (!OfClass(window, inWindowClass) || !Visible(window)) continue;
    if (!window->widget->frameGeometry().contains(point)) continue;
    if (outWindow) *outWindow = window;
    if (outWindowPart) *outWindowPart = ContentGeometry(window).contains(point) ? inContent : inDrag;
    return noErr;
  }
  return errWindowNotFound;
}

WindowPartCode FindWindow(Point thePoint, WindowRef* window) {
  WindowPartCode part = inNoWindow;
  if (window) *window = nullptr;
  FindWindowOfClass(&thePoint, kAllWindowClasses, window, &part);
  return part;
}

// ---- Focus -------------------------------------------------------------------------

OSStatus SetKeyboardFocus(WindowRef inWindow, ControlRef inControl, ControlPartCode inPart) {
  CHECK_WINDOW(inWindow);
  if (inPart == kControlFocusNoPart) return ClearKeyboardFocus(inWindow);
  QWidget* w = QuoltWidgetOfControl(inControl);
  if (w == nullptr || w->window() != inWindow->widget) return errUnknownControl;
  if (!(w->focusPolicy() & Qt::TabFocus) || !w->isEnabled()) return errCouldntSetFocus;
  w->setFocus(Qt::OtherFocusReason);
  return noErr;
}

OSStatus GetKeyboardFocus(WindowRef inWindow, ControlRef* outControl) {
  CHECK_WINDOW(inWindow);
  if (outControl == nullptr) return paramErr;
  QWidget* focus = inWindow->widget->focusWidget();
  *outControl = focus && focus != inWindow->widget ? QuoltControlFromWidget(focus) : nullptr;
  return noErr;
}

OSStatus ClearKeyboardFocus(WindowRef inWindow) {
  CHECK_WINDOW(inWindow);
  if (QWidget* focus = inWindow->widget->focusWidget()) focus->clearFocus();
  return noErr;
}

void HiliteMenu(SInt16) {}

// ---- Transitions -------------------------------------------------------------------

OSStatus TransitionWindow(WindowRef inWindow, WindowTransitionEffect, WindowTransitionAction inAction,
                          const Rect* inBounds) {
  CHECK_WINDOW(inWindow);
  switch (inAction) {
    case kWindowShowTransitionAction: ShowWindow(inWindow); return noErr;
    case kWindowHideTransitionAction: HideWindow(inWindow); return noErr;
    case kWindowMoveTransitionAction:
    case kWindowResizeTransitionAction:
      if (inBounds == nullptr) return paramErr;
      return SetWindowBounds(inWindow, kWindowStructureRgn, inBounds);
    default: return paramErr;
  }
}

OSStatus RepositionWindow(WindowRef window, WindowRef parentWindow, WindowPositionMethod method) {
  CHECK_WINDOW(window);
  QWidget* parent = hitoolbox::IsLiveWindow(parentWindow) ? parentWindow->widget : nullptr;
  QScreen* main = QGuiApplication::primaryScreen();
  if (main == nullptr) return paramErr;
  // A window not yet shown has no frame of its own to measure: it gets the
  // frame of its parent, a window of the same desktop's decorations.
  const QMargins parentMargins = parent ? FrameMarginsOf(parent) : QMargins();
  const QMargins margins = parent && !parentMargins.isNull() && !window->widget->testAttribute(Qt::WA_Mapped)
                               ? parentMargins
                               : FrameMarginsOf(window->widget);
  QRect frame = window->widget->geometry().marginsAdded(margins);
  QRect area;
  switch (method) {
    case kWindowCenterOnMainScreen:
    case kWindowCascadeOnMainScreen:
    case kWindowAlertPositionOnMainScreen: area = main->availableGeometry(); break;
    case kWindowCenterOnParentWindow:
    case kWindowCascadeOnParentWindow:
    case kWindowAlertPositionOnParentWindow:
      if (parent == nullptr) return paramErr;
      // Where the display has the parent now: the toolkit's record of its
      // place can lag behind a move the window manager has just made.
      area = QRect(parent->mapToGlobal(QPoint(0, 0)), parent->size()).marginsAdded(parentMargins);
      break;
    case kWindowCenterOnParentWindowScreen:
    case kWindowCascadeOnParentWindowScreen:
    case kWindowAlertPositionOnParentWindowScreen:
      if (parent == nullptr) return paramErr;
      area = (parent->screen() ? parent->screen() : main)->availableGeometry();
      break;
    default: return paramErr;
  }
  auto taken = [window](const QPoint& point) { return FrameStartTaken(window, point); };
  QPoint at;
  switch (method) {
    case kWindowCascadeOnParentWindow: {
      // Down by the parent's title bar, so that its title stays in sight
      // above the new window, and a step to the right. A frame whose top is
      // no deeper than its sides has no title bar to measure. A place that
      // a window cascaded on the same parent already took is passed by as
      // many steps, so that each title bar stays in sight.
      const QPoint step(kCascadeStep, parentMargins.top() > parentMargins.left() ? parentMargins.top() : kCascadeStep);
      at = area.topLeft() + step;
      for (int tries = 0; tries < 64 && taken(at); ++tries) at += step;
      break;
    }
    case kWindowCascadeOnMainScreen:
    case kWindowCascadeOnParentWindowScreen:
      at = area.topLeft() + QPoint(kCascadeStep, kCascadeStep);
      for (int tries = 0; tries < 64 && taken(at); ++tries) at += QPoint(kCascadeStep, kCascadeStep);
      break;
    case kWindowAlertPositionOnMainScreen:
    case kWindowAlertPositionOnParentWindow:
    case kWindowAlertPositionOnParentWindowScreen:
      at = QPoint(area.x() + (area.width() - frame.width()) / 2, area.y() + (area.height() - frame.height()) / 3);
      break;
    default: at = area.center() - QPoint(frame.width() / 2, frame.height() / 2); break;
  }
  // The frame goes at the point; the geometry is the content's.
  window->widget->setGeometry(QRect(at + QPoint(margins.left(), margins.top()), window->widget->size()));
  window->widget->setProperty(kFrameAtProperty,
                              window->widget->testAttribute(Qt::WA_Mapped) ? QVariant() : QVariant(at));
  KeepFrameOnScreen(window->widget);
  return noErr;
}

// ---- The title bar's stand-ins ---------------------------------------------------------

namespace {

struct StandIns {
  QPointer<QWidget> proxyIcon;
  QPointer<QWidget> titleText;
  QPointer<QWidget> lastClicked;
  QPoint pressedAt;
  bool pressed = false;
  bool dragging = false;
};

std::unordered_map<WindowRef, StandIns>& StandInsOfWindows() {
  static std::unordered_map<WindowRef, StandIns> map;
  return map;
}

void ForgetStandIns(WindowRef window) { StandInsOfWindows().erase(window); }

StandIns* StandInsOf(WindowRef window) {
  auto found = StandInsOfWindows().find(window);
  return found == StandInsOfWindows().end() ? nullptr : &found->second;
}

bool IsStandIn(const StandIns& standIns, const QWidget* widget) {
  return widget != nullptr && (widget == standIns.proxyIcon || widget == standIns.titleText);
}

// Presses on a stand-in go to its view as clicks; drags from the proxy
// stand-in go to the window as proxy drags.
class StandInFilter : public QObject {
 public:
  static StandInFilter& Instance() {
    static auto* filter = new StandInFilter;
    return *filter;
  }

  bool eventFilter(QObject* object, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(object);
    WindowRef window = widget ? hitoolbox::ExistingWindowOf(widget->window()) : nullptr;
    StandIns* standIns = window ? StandInsOf(window) : nullptr;
    if (standIns == nullptr || !IsStandIn(*standIns, widget) || window->disposing) return false;
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        standIns->lastClicked = widget;
        standIns->pressed = true;
        standIns->dragging = false;
        standIns->pressedAt = mouse->globalPosition().toPoint();
        return Click(widget, mouse, event->type() == QEvent::MouseButtonDblClick ? 2 : 1);
      }
      case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!standIns->pressed || standIns->dragging || widget != standIns->proxyIcon ||
            !(mouse->buttons() & Qt::LeftButton))
          return false;
        if ((mouse->globalPosition().toPoint() - standIns->pressedAt).manhattanLength() <
            QApplication::startDragDistance())
          return false;
        standIns->dragging = true;
        SendSimple(kEventClassWindow, kEventWindowProxyBeginDrag, &window->target, true, typeWindowRef, &window,
                   sizeof window);
        return true;
      }
      case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        bool dragged = standIns->dragging;
        standIns->pressed = standIns->dragging = false;
        if (dragged)
          SendSimple(kEventClassWindow, kEventWindowProxyEndDrag, &window->target, true, typeWindowRef, &window,
                     sizeof window);
        return dragged;
      }
      default: return false;
    }
  }

 private:
  static bool Click(QWidget* widget, QMouseEvent* mouse, UInt32 count) {
    ControlRef control = QuoltControlFromWidget(widget);
    QPoint global = mouse->globalPosition().toPoint();
    Point where{short(global.y()), short(global.x())};
    UInt32 modifiers = hitoolbox::KeyModifiersOf(mouse->modifiers());
    EventRef click = nullptr;
    CreateEvent(nullptr, kEventClassControl, kEventControlClick, GetCurrentEventTime(), kEventAttributeUserEvent,
                &click);
    SetEventParameter(click, kEventParamDirectObject, typeControlRef, sizeof control, &control);
    SetEventParameter(click, kEventParamMouseLocation, typeQDPoint, sizeof where, &where);
    SetEventParameter(click, kEventParamKeyModifiers, typeUInt32, sizeof modifiers, &modifiers);
    SetEventParameter(click, kEventParamClickCount, typeUInt32, sizeof count, &count);
    OSStatus status = eventNotHandledErr;
    try {
      status = SendEventToEventTarget(click, &control->target);
    } catch (...) {
      hitoolbox::ReportEscapedException("a title bar click handler");
    }
    ReleaseEvent(click);
    return status == noErr;
  }
};

}  // namespace

OSStatus QuoltSetWindowProxyStandIns(WindowRef inWindow, HIViewRef inProxyIcon, HIViewRef inTitleText) {
  CHECK_WINDOW(inWindow);
  QWidget* proxy = inProxyIcon ? QuoltWidgetOfControl(inProxyIcon) : nullptr;
  QWidget* title = inTitleText ? QuoltWidgetOfControl(inTitleText) : nullptr;
  if ((inProxyIcon && proxy == nullptr) || (inTitleText && title == nullptr)) return controlHandleInvalidErr;
  for (QWidget* view : {proxy, title})
    if (view != nullptr && view->window() != inWindow->widget) return errUnknownControl;
  if (proxy == nullptr && title == nullptr) {
    ForgetStandIns(inWindow);
    return noErr;
  }
  StandIns& standIns = StandInsOfWindows()[inWindow];
  standIns = StandIns{};
  standIns.proxyIcon = proxy;
  standIns.titleText = title;
  for (QWidget* view : {proxy, title}) {
    if (view == nullptr) continue;
    view->removeEventFilter(&StandInFilter::Instance());
    view->installEventFilter(&StandInFilter::Instance());
  }
  return noErr;
}

Boolean IsWindowPathSelectClick(WindowRef inWindow, EventRef inEvent) {
  if (!hitoolbox::IsLiveWindow(inWindow) || inEvent == nullptr) return false;
  StandIns* standIns = StandInsOf(inWindow);
  if (standIns == nullptr || GetEventClass(inEvent) != kEventClassControl ||
      GetEventKind(inEvent) != kEventControlClick)
    return false;
  ControlRef control = nullptr;
  UInt32 modifiers = 0, count = 0;
  if (GetEventParameter(inEvent, kEventParamDirectObject, typeControlRef, nullptr, sizeof control, nullptr, &control) !=
          noErr ||
      GetEventParameter(inEvent, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof modifiers, nullptr, &modifiers) !=
          noErr ||
      GetEventParameter(inEvent, kEventParamClickCount, typeUInt32, nullptr, sizeof count, nullptr, &count) != noErr)
    return false;
  return IsStandIn(*standIns, QuoltWidgetOfControl(control)) && (modifiers & cmdKey) != 0 && count == 1;
}

OSStatus WindowPathSelect(WindowRef inWindow, MenuRef inMenu, SInt32* outMenuResult) {
  CHECK_WINDOW(inWindow);
  if (outMenuResult) *outMenuResult = 0;
  // Without a menu there is no path to show: no file stands behind a window.
  if (inMenu == nullptr) return noErr;
  QMenu* menu = QuoltQMenuOfMenu(inMenu);
  if (menu == nullptr) return menuInvalidErr;
  StandIns* standIns = StandInsOf(inWindow);
  QWidget* below = standIns ? (standIns->lastClicked ? standIns->lastClicked : standIns->titleText) : nullptr;
  if (below == nullptr) below = standIns ? standIns->proxyIcon : nullptr;
  QPoint at = below ? below->mapToGlobal(QPoint(0, below->height())) : inWindow->widget->mapToGlobal(QPoint(0, 0));
  menu->popup(at);
  return noErr;
}

// ---- Zooming -----------------------------------------------------------------------

namespace {

QRect StandardState(WindowRef window, const Point* ideal) {
  QWidget* w = window->widget;
  QRect content = ContentGeometry(window), frame = w->frameGeometry();
  QScreen* screen = QGuiApplication::screenAt(content.center());
  if (screen == nullptr) screen = w->screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  // The frame the window manager adds must fit as well.
  QRect area = screen->availableGeometry().adjusted(content.left() - frame.left(), content.top() - frame.top(),
                                                    content.right() - frame.right(), content.bottom() - frame.bottom());
  int width = ideal != nullptr && ideal->h > 0 ? std::min<int>(ideal->h, area.width()) : area.width();
  int height = ideal != nullptr && ideal->v > 0 ? std::min<int>(ideal->v, area.height()) : area.height();
  width = std::max(std::min(width, w->maximumWidth()), w->minimumWidth());
  height = std::max(std::min(height, w->maximumHeight() - window->contentTop), w->minimumHeight() - window->contentTop);
  int left = std::max(area.left(), std::min(content.left(), area.left() + area.width() - width));
  int top = std::max(area.top(), std::min(content.top(), area.top() + area.height() - height));
  return QRect(left, top, width, height);
}

OSStatus StandardZoomHandler(EventHandlerCallRef, EventRef, void* userData) {
  auto window = static_cast<WindowRef>(userData);
  if (!hitoolbox::IsLiveWindow(window) || window->widget == nullptr || window->disposing ||
      (window->attributes & kWindowStandardHandlerAttribute) == 0)
    return eventNotHandledErr;
  EventRef ask = nullptr;
  CreateEvent(nullptr, kEventClassWindow, kEventWindowGetIdealSize, GetCurrentEventTime(), kEventAttributeNone, &ask);
  SetEventParameter(ask, kEventParamDirectObject, typeWindowRef, sizeof window, &window);
  Point ideal{0, 0};
  OSStatus status = eventNotHandledErr;
  try {
    status = SendEventToEventTarget(ask, &window->target);
  } catch (...) {
    hitoolbox::ReportEscapedException("a window ideal size handler");
  }
  if (status == noErr)
    GetEventParameter(ask, kEventParamDimensions, typeQDPoint, nullptr, sizeof ideal, nullptr, &ideal);
  ReleaseEvent(ask);
  if (!hitoolbox::IsLiveWindow(window) || window->widget == nullptr) return noErr;
  ZoomWindowIdeal(window, IsWindowInStandardState(window, &ideal, nullptr) ? inZoomIn : inZoomOut, &ideal);
  SendSimple(kEventClassWindow, kEventWindowZoomed, &window->target, true, typeWindowRef, &window, sizeof window);
  return noErr;
}

// The window commands the old system's standard window handler carried out
// for every window that has it: Minimize, Zoom between the user's and the
// standard state (through the window's own zoom handlers, as its zoom box
// does), and Bring All to Front, which raises every shown window of the
// program and keeps their order, the window in front staying in front.
OSStatus StandardWindowCommandHandler(EventHandlerCallRef, EventRef event, void* userData) {
  auto window = static_cast<WindowRef>(userData);
  if (!hitoolbox::IsLiveWindow(window) || window->widget == nullptr || window->disposing ||
      (window->attributes & kWindowStandardHandlerAttribute) == 0)
    return eventNotHandledErr;
  HICommandExtended command{};
  if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr, &command) !=
      noErr)
    return eventNotHandledErr;
  const bool process = GetEventKind(event) == kEventCommandProcess;
  const bool modal = window->widget->isModal();
  bool enabled = false;
  switch (command.commandID) {
    case kStandardMinimizeCommand:
      enabled = (window->attributes & kWindowCollapseBoxAttribute) != 0 && !modal && Visible(window) &&
                !window->widget->isMinimized();
      if (process && enabled) CollapseWindow(window, true);
      break;
    case kStandardZoomCommand:
      enabled = (window->attributes & kWindowFullZoomAttribute) != 0 && !modal && Visible(window) &&
                !window->widget->isMinimized();
      if (process && enabled) {
        EventRef zoom = nullptr;
        CreateEvent(nullptr, kEventClassWindow, kEventWindowZoom, GetCurrentEventTime(), kEventAttributeNone, &zoom);
        SetEventParameter(zoom, kEventParamDirectObject, typeWindowRef, sizeof window, &window);
        try {
          SendEventToEventTarget(zoom, &window->target);
        } catch (...) {
          hitoolbox::ReportEscapedException("a window zoom handler");
        }
        ReleaseEvent(zoom);
      }
      break;
    case kStandardBringAllToFrontCommand: {
      std::vector<QPointer<QWidget>> shown;
      for (WindowRef each : WindowOrder())
        if (Visible(each) && !each->widget->isMinimized()) shown.emplace_back(each->widget);
      enabled = !shown.empty();
      if (process && enabled) {
        // Back to front, so that each comes above those behind it.
        for (auto it = shown.rbegin(); it != shown.rend(); ++it)
          if (*it) (*it)->raise();
        if (shown.front()) shown.front()->activateWindow();
      }
      break;
    }
    default: return eventNotHandledErr;
  }
  if (!process && (command.attributes & kHICommandFromMenu) != 0 && command.source.menu.menuRef != nullptr) {
    if (enabled)
      EnableMenuItem(command.source.menu.menuRef, command.source.menu.menuItemIndex);
    else
      DisableMenuItem(command.source.menu.menuRef, command.source.menu.menuItemIndex);
  }
  return noErr;
}

}  // namespace

Boolean IsWindowInStandardState(WindowRef inWindow, const Point* inIdealSize, Rect* outIdealStandardState) {
  if (!hitoolbox::IsLiveWindow(inWindow) || inWindow->widget == nullptr) return false;
  QRect standard = StandardState(inWindow, inIdealSize);
  if (outIdealStandardState != nullptr) *outIdealStandardState = RectFrom(standard);
  return ContentGeometry(inWindow) == standard;
}

OSStatus ZoomWindowIdeal(WindowRef inWindow, WindowPartCode inPartCode, Point* ioIdealSize) {
  CHECK_WINDOW(inWindow);
  if (inPartCode == inZoomOut) {
    QRect standard = StandardState(inWindow, ioIdealSize);
    UserStates()[inWindow] = RectFrom(ContentGeometry(inWindow));
    SetContentGeometry(inWindow, standard);
    if (ioIdealSize != nullptr) *ioIdealSize = Point{short(standard.height()), short(standard.width())};
    return noErr;
  }
  if (inPartCode != inZoomIn) return paramErr;
  auto found = UserStates().find(inWindow);
  if (found != UserStates().end()) SetContentGeometry(inWindow, QRectFrom(found->second));
  return noErr;
}

// ---- Proxy icons -------------------------------------------------------------------

namespace {

// Holds the window's reference to its proxy icon; goes with the widget.
class ProxyIconHolder : public QObject {
 public:
  ProxyIconHolder(QWidget* window, IconRef icon) : QObject(window), icon_(icon) {
    setObjectName(QStringLiteral("qt_quolt_proxy_icon"));
    AcquireIconRef(icon_);
  }
  ~ProxyIconHolder() override { ReleaseIconRef(icon_); }
  IconRef Icon() const { return icon_; }

 private:
  IconRef icon_;
};

ProxyIconHolder* ProxyIconOf(QWidget* window) {
  return window->findChild<ProxyIconHolder*>(QStringLiteral("qt_quolt_proxy_icon"), Qt::FindDirectChildrenOnly);
}

}  // namespace

OSStatus SetWindowProxyIcon(WindowRef window, IconRef icon) {
  CHECK_WINDOW(window);
  if (icon == nullptr) return paramErr;
  QWidget* w = window->widget;
  ProxyIconHolder* old = ProxyIconOf(w);
  new ProxyIconHolder(w, icon);  // before the old one goes: it may hold the same icon
  delete old;
  w->setWindowIcon(QuoltIconRefCreateIcon(icon, {16, 32, 64}));
  return noErr;
}

OSStatus GetWindowProxyIcon(WindowRef window, IconRef* outIcon) {
  CHECK_WINDOW(window);
  if (outIcon == nullptr) return paramErr;
  ProxyIconHolder* holder = ProxyIconOf(window->widget);
  *outIcon = holder != nullptr ? holder->Icon() : nullptr;
  return noErr;
}

OSStatus RemoveWindowProxy(WindowRef window) {
  CHECK_WINDOW(window);
  delete ProxyIconOf(window->widget);
  window->widget->setWindowIcon(QIcon());
  return noErr;
}

// ---- A bar of the window's own -----------------------------------------------------

OSStatus QuoltSetWindowTopBar(WindowRef window, QWidget* bar) {
  CHECK_WINDOW(window);
  if (bar == nullptr || window->topBar != nullptr) return paramErr;
  QWidget* w = window->widget;
  if (QLayout* layout = w->layout()) {
    layout->setMenuBar(bar);
    window->topBar = bar;
    return noErr;
  }
  // Views placed at fixed positions keep them: they move down with the
  // content area, which keeps its size and so grows the widget.
  const int height = bar->sizeHint().height();
  const QRect content = ContentGeometry(window);
  bar->setParent(w);
  for (QObject* child : w->children()) {
    auto* view = qobject_cast<QWidget*>(child);
    if (view != nullptr && view != bar && !view->isWindow()) view->move(view->pos() + QPoint(0, height));
  }
  window->contentTop = height;
  window->topBar = bar;
  const bool wasConstraining = window->constraining;
  window->constraining = true;
  w->setMinimumHeight(w->minimumHeight() > 0 ? w->minimumHeight() + height : 0);
  if (w->maximumHeight() < QWIDGETSIZE_MAX) w->setMaximumHeight(std::min(QWIDGETSIZE_MAX, w->maximumHeight() + height));
  // The content keeps its place, so that stored positions stay true, as
  // long as the bar stays on the screen.
  QRect placed = content;
  if (QScreen* screen = w->screen()) {
    const int above = screen->availableGeometry().top() - (content.top() - height - (w->y() - w->frameGeometry().y()));
    if (above > 0) placed.translate(0, above);
  }
  SetContentGeometry(window, placed);
  window->constraining = wasConstraining;
  window->lastBounds = RectFrom(ContentGeometry(window));
  bar->setGeometry(0, 0, w->width(), height);
  bar->show();
  bar->raise();
  return noErr;
}
