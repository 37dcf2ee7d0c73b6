// The records behind the toolkit's references (private to this folder).
#pragma once

#include "platform/CoreFoundation/CFRuntime.h"
#include "platform/HIToolbox/HIToolbox.h"
#include "platform/HIToolbox/Menus.h"

#include <QPointer>
#include <QString>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QWidget;
class QEventLoop;
class QAbstractButton;
class QMenu;
class QAction;

// Object: an HIObject of platform/HIToolbox/HIObjects.h (a toolbar, an item).
enum class TargetKind { Application, Dispatcher, Window, Control, Menu, Object };

struct HandlerEntry {
  UInt64 id;
  EventHandlerUPP proc;
  std::vector<EventTypeSpec> types;
  void* userData;
  void (*removalProc)(void*) = nullptr;
};

struct OpaqueEventTargetRef {
  OpaqueEventTargetRef(TargetKind k, void* o) : kind(k), owner(o) {}
  TargetKind kind;
  void* owner;                         // the window or control record, null otherwise
  std::vector<HandlerEntry> handlers;  // in order of installation
};

using PropertyMap = std::map<std::pair<UInt32, UInt32>, std::vector<char>>;

struct OpaqueWindowPtr {
  explicit OpaqueWindowPtr(QWidget* w) : target(TargetKind::Window, this), widget(w) {}
  OpaqueEventTargetRef target;
  QWidget* widget;  // null once the widget is being destroyed
  UInt32 retainCount = 1;
  WindowClass windowClass = kDocumentWindowClass;
  WindowAttributes attributes = kWindowCompositingAttribute | kWindowStandardHandlerAttribute;
  SInt16 kind = 0;
  QString title;  // as the program gave it; the widget's has Qt's modified-mark placeholder
  PropertyMap properties;
  WindowRef sheetParent = nullptr;
  // The window a sheet was last shown on, kept while it is hidden: the sheet
  // ends with that window unless it is released first.
  WindowRef sheetOwner = nullptr;
  std::vector<QEventLoop*> modalLoops;
  DialogRef dialog = nullptr;
  SRefCon refCon = nullptr;
  bool disposing = false;
  Rect lastBounds{};          // global, as the last bounds events gave them
  bool constraining = false;  // a bounds-changing handler's bounds are being applied
  // A bar of the window's own above views placed at fixed positions: the
  // content area starts this far below the widget's top.
  int contentTop = 0;
  QPointer<QWidget> topBar;
};

struct OpaqueControlRef {
  OpaqueControlRef(QWidget* w, bool root) : target(TargetKind::Control, this), widget(w), isRoot(root) {}
  OpaqueEventTargetRef target;
  QWidget* widget;  // null once the widget is being destroyed
  bool isRoot;
  PropertyMap properties;
  SInt32 value = 0, minimum = 0, maximum = 0;  // for views that keep no value of their own
  MenuRef menu = nullptr;                      // a pop-up's menu ('mhan'), retained
  ControlEditTextValidationProcPtr validationProc = nullptr;
  ControlKeyFilterProcPtr keyFilterProc = nullptr;
  bool disposing = false;
  Rect lastBounds{};  // as the last bounds event gave them
};

struct OpaqueMenuRef {
  // Its parent target is the application's: what a menu's opening asks
  // may be answered there.
  OpaqueMenuRef(QMenu* m, MenuID i, bool own) : target(TargetKind::Menu, this), menu(m), id(i), owned(own) {}
  OpaqueEventTargetRef target;
  QMenu* menu;  // the record goes first when the QMenu is destroyed
  MenuID id;
  bool owned;  // made by CreateNewMenu: the QMenu goes with the record
  UInt32 retainCount = 1;
  bool disposing = false;
};

struct OpaqueDialogPtr {
  WindowRef window = nullptr;
  bool isSheet = false;
  EventTargetRef notifyTarget = nullptr;
  QAbstractButton* items[5] = {};  // by item number 1 to 4
  DialogItemIndex hit = 0;
  QEventLoop* loop = nullptr;
};

namespace hitoolbox {

bool IsLiveWindow(WindowRef window);
bool IsLiveControl(ControlRef control);
bool IsLiveMenu(MenuRef menu);
// The record of a widget of ours, or null.
WindowRef ExistingWindowOf(const QWidget* widget);
ControlRef ExistingControlOf(const QWidget* widget);
// How far below a widget's top its window's content starts: 0 but for a
// window widget with a bar of its own above views at fixed positions.
int ContentTop(const QWidget* widget);
// The program's name as its bundle gives it ("Quolt"), which a window
// without a title of its own shows.
QString ProgramName();
// The window record of a top-level widget, made when missing.
WindowRef WindowOf(QWidget* topLevel, WindowClass windowClass);
// Sends a control's hit event and, unless a handler answered it, what the
// control does by itself (ends an alert, sends its command). kControlNoPart
// takes the part of a button, check box or radio button.
void ClickedControl(QWidget* control, ControlPartCode part);
// Makes a widget's clicks, chosen items or Return send hits and commands.
void WireControl(QWidget* widget);
void WireControls(QWidget* topLevel);
// Sends a control event with the control as its direct object.
void SendControlEvent(ControlRef control, UInt32 kind);
// Raises the Carbon events of keys, modifiers, text input and the mouse
// entering or leaving views for the program's windows.
void WatchUserEvents();
UInt32 KeyModifiersOf(Qt::KeyboardModifiers modifiers);
// What an alert or sheet does when one of its buttons was not handled.
void DialogItemHit(DialogRef dialog, DialogItemIndex item);
void DisposeDialogRecord(DialogRef dialog);
// Opening the menu sends it kEventMenuPopulate and kEventMenuEnableItems;
// choosing one of its items sends the item's command from the menu.
void WatchMenu(QMenu* qmenu, MenuRef menu);
// What a menu's opening sends it (a menu of the bar, a pop-up button's).
void MenuOpening(MenuRef menu);
// An item's command: set by the program, or named in the item's "commandID"
// property as windows' files name them.
MenuCommand CommandOfAction(const QAction* action);
// A pop-up's menu: the control retains it and shows its items' texts.
void SetControlMenu(ControlRef control, MenuRef menu);

// Sends without passing the event on to parent targets.
OSStatus SendToTargetOnly(EventRef event, EventTargetRef target);
// Frees every handler record of a dying target.
void ForgetTarget(EventTargetRef target);
// Makes the Qt application when the program has not made one yet.
void EnsureApplication();
// A text of the platform's own ("OK", "Cancel") from the main bundle.
CFStringRef CopyPlatformText(const char* english);
void ReportEscapedException(const char* where) noexcept;

}  // namespace hitoolbox
