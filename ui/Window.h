// Windows as values: WindowRef names a window without owning it; Window owns
// one reference to it (a window from a nib, a standard alert or sheet).
#pragma once

#include "core/toolbox/UCarbonToolbox.h"
#include "platform/HIToolbox/MacWindows.h"
#include "ui/EventTarget.h"
#include "ui/Region.h"
#include "ui/Toolbar.h"

#include <functional>
#include <optional>
#include <string>

namespace Utilities {

class ControlRef;
struct ControlID;
class Icon;

class WindowRef : public EventTarget {
 public:
  explicit WindowRef(::WindowRef window);
  WindowRef(const WindowRef& other);
  WindowRef& operator=(const WindowRef& other) = default;

  ::WindowRef Get() const;
  bool operator==(const WindowRef& other) const { return mWindowRef == other.mWindowRef; }
  bool operator!=(const WindowRef& other) const { return !(*this == other); }

  // Brings the window to the front and activates it; never for a sheet.
  void Select(bool record = false) const;
  void Activate(bool activate) const;
  void Collapse(bool collapse) const;
  bool IsVisible() const { return UCarbon::IsWindowVisible(Get()); }
  bool IsHilited() const { return IsWindowHilited(Get()); }
  bool IsCollapsed() const { return IsWindowCollapsed(Get()); }
  bool IsActive() const { return IsWindowActive(Get()); }
  bool IsModified() const { return IsWindowModified(Get()); }
  void SetModified(bool modified) const;
  SInt16 GetKind() const { return UCarbon::GetWindowKind(Get()); }
  void SetKind(SInt16 kind) const { SetWindowKind(Get(), kind); }
  WindowClass GetClass() const;
  // A sheet that has no window to sit on becomes a movable modal dialog.
  void ChangeClass(WindowClass windowClass) const;
  WindowModality GetModality() const;
  std::string GetTitle() const;
  // Leaves the window alone when the title is the same.
  void SetTitle(const std::string& title) const;
  WindowAttributes GetAttributes() const;
  bool HasAttributes(WindowAttributes attributes) const;
  void ChangeAttributes(WindowAttributes set, WindowAttributes clear) const;
  void ClearAttributes(WindowAttributes attributes) const { ChangeAttributes(0, attributes); }
  Rect GetBounds(WindowRegionCode region) const;
  void SetBounds(WindowRegionCode region, const Rect& bounds) const;
  void InvalRect(const Rect& bounds) const;

  ControlRef GetRootControl() const;
  ControlRef GetRootView() const;
  // Throws OSError when the window has no such control.
  ControlRef GetControlByID(const ControlID& id) const;
  // Leaves the focus (and its insertion point) alone when the control has it.
  void SetKeyboardFocus(const ControlRef& control) const;
  std::optional<ControlRef> GetKeyboardFocus() const;
  void ClearKeyboardFocus() const;
  void AdvanceFocus() const;
  // Ends in-place editing in every list of the window, keeping the text.
  void EndDataBrowserEditing() const;

  // Not for sheets: they are shown with Show(parent) and hidden with Hide.
  void Show(bool show = true) const;
  void Hide(bool hide = true) const { Show(!hide); }
  void Show(const WindowRef& parent) const;
  std::optional<WindowRef> GetSheet() const;
  bool IsSheet() const;
  WindowRef GetSheetParent() const;

  void RunAppModalLoop(bool swallowAppleEvents) const;
  void QuitAppModalLoop() const;

  std::optional<WindowRef> GetNextWindowOfSameClass(bool visibleOnly) const;
  std::optional<WindowRef> GetNextWindowOfClass(WindowClass windowClass, bool visibleOnly) const;
  bool IsBehind(const WindowRef& other) const;

  // The action runs once, when the window is closed; so does every other.
  void AddDisposeAction(const std::function<void()>& action) const;
  void Retain() const;

  // Action show (1), hide (2), move (3) or resize (4) to the structure
  // bounds; the effect is the window manager's.
  void Transition(WindowTransitionEffect effect, WindowTransitionAction action, const Rect& bounds) const;
  // Lays the controls out again from their ideal sizes (ui/AutoSize.cpp).
  void AutoSize() const;

  // Placement (ui/WindowPlacement.cpp). The content rectangle, fitted to the
  // sizes the window reports; false, with the window left where it was, for
  // an empty rectangle or one whose title bar's left end would be off every
  // screen.
  bool SetBoundsOnScreen(const Rect& content) const;
  // With a parent, only the rectangle's size is taken (resizable windows)
  // and the window is placed relative to the parent; without one, as
  // SetBoundsOnScreen, or near the main screen's corner with its title bar
  // on the screen when that leaves it where it was.
  bool Position(const std::optional<WindowRef>& parent, WindowPositionMethod method, const Rect& content) const;
  // The window's answers to the size queries (height, width); {0, 0} when
  // no handler answers.
  Point GetIdealSize() const;
  Point GetMinimumSize() const;
  Point GetMaximumSize() const;
  // Zooming: the standard state is the ideal size, as far as the screen
  // allows. Setting the state the window is not in zooms it, which the
  // window's handlers may take over.
  bool IsInStandardState() const;
  void SetInStandardState(bool standard) const;
  // The window names its stand-ins for the proxy icon and the title text by
  // the view IDs below: a Command-click (Ctrl) on either sends the window
  // kEventWindowPathSelect and pops the menu a handler put into the event up
  // below the view; a drag from the proxy stand-in sends
  // kEventWindowProxyBeginDrag and kEventWindowProxyEndDrag.
  void InstallProxyIconHandler() const;
  // As the mouse moves over the window, the deepest view under it sets the
  // cursor (ControlRef::SetCursor).
  void InstallCursorHandler() const;

  // The window's region of that code, in global coordinates.
  Region GetRegion(WindowRegionCode region) const;
  // Drags over the window go to its controls that track drags.
  void SetAutomaticDragTracking() const;
  bool IsToolbarVisible() const;
  // Empty when the window has no toolbar.
  std::optional<ToolbarRef> GetToolbar() const;

  // ---- Icons and subviews ----
  // The deepest view under a point in the window's coordinates.
  std::optional<ControlRef> FindControlUnderMouse(Point where) const;
  // Depth first from the root view: the first view of that class, else null.
  ::ControlRef FindSubviewByClassID(const std::string& classID) const;
  void SetProxyIcon(const Icon& icon) const;
  void RemoveProxy() const;

 protected:
  ::WindowRef mWindowRef;
};

class Window : public WindowRef {
 public:
  // Adopts the reference without retaining it.
  explicit Window(::WindowRef window);
  explicit Window(const WindowRef& window);
  Window(const Window& other);
  Window& operator=(const Window&) = delete;
  ~Window();

  // Gives up the reference: destruction then leaves the window alone.
  WindowRef Release();

 private:
  bool owned_ = true;
};

std::optional<WindowRef> GetFrontWindowOfClass(WindowClass windowClass, bool visibleOnly);
std::optional<WindowRef> FindFrontWindowOfKind(SInt16 kind, bool visibleOnly);
std::optional<WindowRef> FindNextWindowOfKind(const WindowRef& window, SInt16 kind, bool visibleOnly);
// windowClass kAllWindowClasses looks at every class.
std::optional<WindowRef> FindWindowAt(Point globalPoint, WindowClass windowClass);

// A window property under (creator, tag), as the typed slots keep them.
class WindowPropertyContainerPolicy {
 public:
  WindowPropertyContainerPolicy(const WindowRef& window, OSType creator, OSType tag)
      : window_(window), creator_(creator), tag_(tag) {}
  void Set(ByteCount size, const void* data) const;
  void Get(ByteCount size, void* buffer) const;
  // A missing property is no error.
  void Remove() const;
  bool Exists() const;
  void AddDisposeAction(const std::function<void()>& action) const { window_.AddDisposeAction(action); }

 private:
  WindowRef window_;
  OSType creator_;
  OSType tag_;
};

// The toolkit's own properties.
constexpr OSType kToolkitPropertyCreator = FOUR_CHAR_CODE("UTLS");

// The views a window names as stand-ins for the title bar's parts (the
// title view's ID, and the proxy icon's region code as the number).
constexpr OSType kWindowStandInSignature = FOUR_CHAR_CODE("wind");
constexpr SInt32 kWindowTitleStandInNumber = 6;
constexpr SInt32 kWindowProxyIconStandInNumber = 8;

// Runs as a sheet is about to show on its parent; the application installs
// the sheet's command handlers there, once for each sheet.
std::function<void(const WindowRef& parent, const WindowRef& sheet)>& SheetShownHook();

}  // namespace Utilities
