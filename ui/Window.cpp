/*
 * Wraps the Carbon window calls so that a bad status becomes an exception and a window that may be
 * missing becomes an empty optional. WindowRef only names a window, while Window also holds one
 * reference and gives it back in its destructor. Sheets take their own path: Show(parent) attaches
 * one, GetSheet and GetSheetParent follow the link either way, and Show(false) detaches it.
 * WindowPropertyContainerPolicy keeps small pieces of data on the window itself.
 */
#include "ui/Window.h"

#include "platform/HIToolbox/Drags.h"

#include "core/Assertions.h"
#include "core/CFObject.h"
#include "core/ErrorHandling.h"
#include "core/Icon.h"
#include "core/toolbox/UCarbonToolbox.h"
#include "ui/CarbonStatus.h"
#include "ui/Control.h"
#include "ui/EventHandlers.h"
#include "ui/ScriptRecorders.h"

namespace Utilities {

namespace {

// Judges by window class alone, so it is also true for a sheet that is not on a parent yet;
// IsSheet asks about the attachment.
bool IsSheetClass(WindowClass windowClass) {
  return windowClass == kSheetWindowClass || windowClass == kSheetAlertWindowClass;
}

// WindowRef's constructor asserts on null, so system calls that may answer null go through here
// first.
std::optional<WindowRef> Optional(::WindowRef window) {
  if (window == nullptr) return std::nullopt;
  return WindowRef(window);
}

// Answers every Apple event as handled while a modal loop or alert runs.
EventHandlerRef SwallowAppleEvents() {
  // The caller must remove the returned handler, or Apple events stay swallowed after the loop;
  // RunAppModalLoop does so.
  return InstallTypedEventHandler<kEventClassAppleEvent, kEventAppleEvent>(EventTarget::GetApplicationTarget(),
                                                                           [] { return true; });
}

}  // namespace

WindowRef::WindowRef(::WindowRef window) : EventTarget(GetWindowEventTarget(window)), mWindowRef(window) {
  QUOLT_ASSERT(Get());
}

WindowRef::WindowRef(const WindowRef& other) : EventTarget(other), mWindowRef(other.mWindowRef) { QUOLT_ASSERT(Get()); }

::WindowRef WindowRef::Get() const {
  QUOLT_ASSERT(mWindowRef);
  return mWindowRef;
}

void WindowRef::Select(bool record) const {
  QUOLT_ASSERT(GetClass() != kSheetWindowClass);
  SelectWindow(Get());
  if (record) RecordIfInstalled(&ScriptRecorders::window_selected, Get());
}

void WindowRef::Activate(bool activate) const { ThrowIfOSStatus(ActivateWindow(Get(), activate)); }
void WindowRef::Collapse(bool collapse) const { ThrowIfOSStatus(CollapseWindow(Get(), collapse)); }
void WindowRef::SetModified(bool modified) const { ThrowIfOSStatus(SetWindowModified(Get(), modified)); }

void WindowRef::ChangeClass(WindowClass windowClass) const { ThrowIfOSStatus(HIWindowChangeClass(Get(), windowClass)); }

WindowClass WindowRef::GetClass() const {
  WindowClass windowClass = 0;
  ThrowIfOSStatus(GetWindowClass(Get(), &windowClass));
  return windowClass;
}

WindowModality WindowRef::GetModality() const {
  WindowModality modality = kWindowModalityNone;
  ThrowIfOSStatus(GetWindowModality(Get(), &modality, nullptr));
  return modality;
}

std::string WindowRef::GetTitle() const {
  CFStringRef title = nullptr;
  ThrowIfOSStatus(CopyWindowTitleAsCFString(Get(), &title));
  // The Copy call hands its caller a reference to the string, so a holder takes it before the
  // conversion.
  Whisper::MCFObject<CFStringRef> held(title, true);
  return CFStringToUTF8(held.Get());
}

void WindowRef::SetTitle(const std::string& title) const {
  // Reads the current title first, so a failure to read it throws before anything is changed.
  if (title == GetTitle()) return;
  ThrowIfOSStatus(SetWindowTitleWithCFString(Get(), Whisper::MakeCFString(title).Get()));
}

WindowAttributes WindowRef::GetAttributes() const {
  WindowAttributes attributes = 0;
  ThrowIfOSStatus(GetWindowAttributes(Get(), &attributes));
  return attributes;
}

bool WindowRef::HasAttributes(WindowAttributes attributes) const {
  // Every requested bit must be set: asking for binary 0110 of a window that has 0010 leaves 0010,
  // which is not equal, so the answer is false. Asking for 0 is true for every window.
  return (GetAttributes() & attributes) == attributes;
}

void WindowRef::ChangeAttributes(WindowAttributes set, WindowAttributes clear) const {
  ThrowIfOSStatus(ChangeWindowAttributes(Get(), set, clear));
}

Rect WindowRef::GetBounds(WindowRegionCode region) const {
  Rect bounds{};
  ThrowIfOSStatus(GetWindowBounds(Get(), region, &bounds));
  return bounds;
}

void WindowRef::SetBounds(WindowRegionCode region, const Rect& bounds) const {
  ThrowIfOSStatus(SetWindowBounds(Get(), region, &bounds));
}

void WindowRef::InvalRect(const Rect& bounds) const { ThrowIfOSStatus(UCarbon::InvalWindowRect(Get(), &bounds)); }

ControlRef WindowRef::GetRootControl() const {
  ::ControlRef root = nullptr;
  ThrowIfOSStatus(::GetRootControl(Get(), &root));
  return ControlRef(root);
}

ControlRef WindowRef::GetRootView() const { return ControlRef(HIViewGetRoot(Get())); }

ControlRef WindowRef::GetControlByID(const ControlID& id) const {
  ::ControlRef control = nullptr;
  ::ControlID raw{id.signature, id.id};
  ThrowIfOSStatus(::GetControlByID(Get(), &raw, &control));
  return ControlRef(control);
}

void WindowRef::SetKeyboardFocus(const ControlRef& control) const {
  // Asking for the next part of a control that already has the focus could move the focus on
  // inside it, hence the early return.
  if (auto focus = GetKeyboardFocus(); focus && *focus == control) return;
  ThrowIfOSStatus(::SetKeyboardFocus(Get(), control.Get(), kControlFocusNextPart));
}

std::optional<ControlRef> WindowRef::GetKeyboardFocus() const {
  ::ControlRef focus = nullptr;
  ThrowIfOSStatus(::GetKeyboardFocus(Get(), &focus));
  if (focus == nullptr) return std::nullopt;
  return ControlRef(focus);
}

void WindowRef::ClearKeyboardFocus() const {
  OSStatus status = ::ClearKeyboardFocus(Get());
  // A refusal to move the focus is accepted here; any other failure still throws.
  if (status != errCouldntSetFocus) ThrowIfOSStatus(status);
}

void WindowRef::AdvanceFocus() const { GetRootControl().AdvanceFocus(0); }

void WindowRef::Show(bool show) const {
  // Only showing is barred for sheets, since that needs a parent; hiding one through this method
  // is allowed.
  QUOLT_ASSERT(!show || !IsSheetClass(GetClass()));
  if (show) {
    ShowWindow(Get());
    // A focus that was set before the window appeared is kept; only a window without one gets its
    // first focus here.
    if (!GetKeyboardFocus()) AdvanceFocus();
  } else if (IsSheetClass(GetClass())) {
    // A window of a sheet class that sits on no parent has nothing to detach, so it is left alone
    // without an error.
    if (IsSheet()) ThrowIfOSStatus(HideSheetWindow(Get()));
  } else {
    HideWindow(Get());
  }
}

void WindowRef::Show(const WindowRef& parent) const {
  QUOLT_ASSERT(IsSheetClass(GetClass()));
  parent.EndDataBrowserEditing();  // and a live parent window
  // The hook runs before the sheet appears, so handlers it installs are ready for the first event.
  // If it throws, the sheet is not shown. An empty hook is skipped.
  if (const auto& shown = SheetShownHook()) shown(parent, *this);
  ThrowIfOSStatus(ShowSheetWindow(Get(), parent.Get()));
  if (!GetKeyboardFocus()) AdvanceFocus();
}

// Walks the visible windows of both sheet classes, plain sheets before alert sheets, and returns
// the first whose parent is this window.
std::optional<WindowRef> WindowRef::GetSheet() const {
  for (WindowClass sheetClass : {WindowClass(kSheetWindowClass), WindowClass(kSheetAlertWindowClass)}) {
    for (::WindowRef sheet = ::GetFrontWindowOfClass(sheetClass, true); sheet != nullptr;
         sheet = ::GetNextWindowOfClass(sheet, sheetClass, true)) {
      ::WindowRef parent = nullptr;
      // A failing query just means that this candidate has no parent, so the walk goes on instead
      // of throwing.
      if (GetSheetWindowParent(sheet, &parent) == noErr && parent == Get()) return WindowRef(sheet);
    }
  }
  return std::nullopt;
}

bool WindowRef::IsSheet() const {
  ::WindowRef parent = nullptr;
  return GetSheetWindowParent(Get(), &parent) == noErr;
}

WindowRef WindowRef::GetSheetParent() const {
  ::WindowRef parent = nullptr;
  ThrowIfOSStatus(GetSheetWindowParent(Get(), &parent));
  return WindowRef(parent);
}

void WindowRef::RunAppModalLoop(bool swallowAppleEvents) const {
  // Takes the highlight off a menu title, which would otherwise stay lit for the whole loop when a
  // menu command started it.
  HiliteMenu(0);
  EventHandlerRef swallower = swallowAppleEvents ? SwallowAppleEvents() : nullptr;
  // The status is kept and checked only after the handler is removed; throwing here would leave
  // Apple events swallowed for good.
  OSStatus status = RunAppModalLoopForWindow(Get());
  if (swallower != nullptr) RemoveEventHandler(swallower);
  ThrowIfOSStatus(status);
}

void WindowRef::QuitAppModalLoop() const { ThrowIfOSStatus(QuitAppModalLoopForWindow(Get())); }

std::optional<WindowRef> WindowRef::GetNextWindowOfSameClass(bool visibleOnly) const {
  return GetNextWindowOfClass(GetClass(), visibleOnly);
}

std::optional<WindowRef> WindowRef::GetNextWindowOfClass(WindowClass windowClass, bool visibleOnly) const {
  return Optional(::GetNextWindowOfClass(Get(), windowClass, visibleOnly));
}

bool WindowRef::IsBehind(const WindowRef& other) const {
  // The walk starts after the other window and goes towards the back through visible windows of
  // its class. With A, B, C from front to back, C.IsBehind(A) visits B, then C, and is true;
  // A.IsBehind(C) finds nothing and is false. A window is not behind itself, nor behind one of
  // another class.
  for (auto w = other.GetNextWindowOfSameClass(true); w; w = w->GetNextWindowOfSameClass(true))
    if (*w == *this) return true;
  return false;
}

// The handler keeps its own copy of the action, so whatever the action refers to must live until
// the window closes.
void WindowRef::AddDisposeAction(const std::function<void()>& action) const {
  // Every action runs: each slot with a heap value registers its own.
  InstallTypedEventHandler<kEventClassWindow, kEventWindowClosed>(*this, [action] {
    action();
    return false;  // other handlers of the closing window still run
  });
  // Marks the window as having a dispose action; later calls write the same mark again.
  bool registered = true;
  WindowPropertyContainerPolicy(*this, kToolkitPropertyCreator, FOUR_CHAR_CODE("HRMP"))
      .Set(sizeof registered, &registered);
}

void WindowRef::Retain() const { ThrowIfOSStatus(RetainWindow(Get())); }

void WindowRef::Transition(WindowTransitionEffect effect, WindowTransitionAction action, const Rect& bounds) const {
  QUOLT_ASSERT(action >= kWindowShowTransitionAction && action <= kWindowResizeTransitionAction);
  ThrowIfOSStatus(TransitionWindow(Get(), effect, action, &bounds));
}

// ---- Icons and subviews ----

std::optional<ControlRef> WindowRef::FindControlUnderMouse(Point where) const {
  ControlPartCode part = kControlNoPart;
  ::ControlRef hit = ::FindControlUnderMouse(where, Get(), &part);
  if (hit == nullptr) return std::nullopt;
  return ControlRef(hit);
}

::ControlRef WindowRef::FindSubviewByClassID(const std::string& classID) const {
  return GetRootView().FindSubviewByClassID(classID);
}

void WindowRef::SetProxyIcon(const Icon& icon) const { ThrowIfOSStatus(SetWindowProxyIcon(Get(), icon.Get())); }

void WindowRef::RemoveProxy() const { ThrowIfOSStatus(RemoveWindowProxy(Get())); }

Window::Window(::WindowRef window) : WindowRef(window) {}

// Adopts as well, so the caller must hand over a reference it holds or call Retain first.
Window::Window(const WindowRef& window) : WindowRef(window) {}

Window::Window(const Window& other) : WindowRef(other), owned_(other.owned_) {
  // Each owning copy needs a reference of its own, because each destructor releases one. A copy of
  // a Window that gave up its reference owns nothing and retains nothing.
  if (owned_) Retain();
}

Window::~Window() {
  if (!owned_) return;
  // A destructor must not throw: a failing release is logged.
  try {
    // Any modal loop for the window is told to quit first, while the reference still keeps the
    // window alive.
    ThrowIfOSStatus(QuitAppModalLoopForWindow(mWindowRef));
    ThrowIfOSStatus(ReleaseWindow(mWindowRef));
  } catch (...) {
    LogCurrentException();
  }
}

// The reference passes to the caller, who must now see to its release; copies made earlier keep
// their own.
WindowRef Window::Release() {
  owned_ = false;
  return WindowRef(mWindowRef);
}

std::optional<WindowRef> GetFrontWindowOfClass(WindowClass windowClass, bool visibleOnly) {
  return Optional(::GetFrontWindowOfClass(windowClass, visibleOnly));
}

std::optional<WindowRef> FindFrontWindowOfKind(SInt16 kind, bool visibleOnly) {
  // The first step always looks at visible windows.
  for (::WindowRef w = ::GetFrontWindowOfClass(kAllWindowClasses, true); w != nullptr;
       w = ::GetNextWindowOfClass(w, kAllWindowClasses, visibleOnly))
    if (UCarbon::GetWindowKind(w) == kind) return WindowRef(w);
  return std::nullopt;
}

// The search begins after the given window, so passing each result back in steps through the
// remaining matches.
std::optional<WindowRef> FindNextWindowOfKind(const WindowRef& window, SInt16 kind, bool visibleOnly) {
  for (::WindowRef w = ::GetNextWindowOfClass(window.Get(), kAllWindowClasses, visibleOnly); w != nullptr;
       w = ::GetNextWindowOfClass(w, kAllWindowClasses, visibleOnly))
    if (UCarbon::GetWindowKind(w) == kind) return WindowRef(w);
  return std::nullopt;
}

std::optional<WindowRef> FindWindowAt(Point globalPoint, WindowClass windowClass) {
  ::WindowRef window = nullptr;
  if (windowClass == kAllWindowClasses) {
    // FindWindow needs no class and reports a point over no window as null, which becomes an empty
    // result.
    FindWindow(globalPoint, &window);
    return Optional(window);
  }
  WindowPartCode part = 0;
  OSStatus status = FindWindowOfClass(&globalPoint, windowClass, &window, &part);
  // No window at the point is an ordinary answer, not a failure.
  if (status == errWindowNotFound) return std::nullopt;
  ThrowIfOSStatus(status);
  return Optional(window);
}

void WindowPropertyContainerPolicy::Set(ByteCount size, const void* data) const {
  // The window keeps a copy of the bytes, so the data may be a local variable, as in
  // AddDisposeAction.
  ThrowIfOSStatus(SetWindowProperty(window_.Get(), creator_, tag_, size, data));
}

void WindowPropertyContainerPolicy::Get(ByteCount size, void* buffer) const {
  // The stored size is not reported back, so pass the size used with Set. A missing property
  // throws; call Exists first where it may be absent.
  ThrowIfOSStatus(GetWindowProperty(window_.Get(), creator_, tag_, size, nullptr, buffer));
}

void WindowPropertyContainerPolicy::Remove() const {
  OSStatus status = RemoveWindowProperty(window_.Get(), creator_, tag_);
  if (status != errWindowPropertyNotFound) ThrowIfOSStatus(status);
}

bool WindowPropertyContainerPolicy::Exists() const {
  ByteCount size = 0;
  // Any failure of the query counts as absent, so this does not throw for a missing property.
  return GetWindowPropertySize(window_.Get(), creator_, tag_, &size) == noErr;
}

// ---- Regions, drag tracking and the toolbar ----

Region WindowRef::GetRegion(WindowRegionCode region) const {
  Region result;
  ThrowIfOSStatus(GetWindowRegion(Get(), region, result.Get()));
  return result;
}

void WindowRef::SetAutomaticDragTracking() const {
  ThrowIfOSStatus(SetAutomaticControlDragTrackingEnabledForWindow(Get(), true));
}

bool WindowRef::IsToolbarVisible() const { return IsWindowToolbarVisible(Get()); }

std::optional<ToolbarRef> WindowRef::GetToolbar() const {
  HIToolbarRef toolbar = nullptr;
  ThrowIfOSStatus(GetWindowToolbar(Get(), &toolbar));
  if (toolbar == nullptr) return std::nullopt;
  return ToolbarRef(toolbar);
}

std::function<void(const WindowRef& parent, const WindowRef& sheet)>& SheetShownHook() {
  // Built on the first call, so it can be assigned at any point of start-up. There is one hook for
  // the program: assigning another replaces it.
  static std::function<void(const WindowRef&, const WindowRef&)> hook;
  return hook;
}

}  // namespace Utilities
