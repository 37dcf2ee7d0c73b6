// Controls and views as values, found in their window by ControlID.
#pragma once

#include "platform/HIToolbox/Controls.h"
#include "ui/EventTarget.h"
#include "ui/Menu.h"

#include <boost/format.hpp>

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

namespace Utilities {

class WindowRef;
struct DataBrowserLayout;

class Icon;

// The application's own control signature.
constexpr OSType kApplicationControlSignature = FOUR_CHAR_CODE("Quol");

struct ControlID : ::ControlID {
  // {'Quol', number}: the controls of the program's windows.
  explicit ControlID(SInt32 number) : ::ControlID{kApplicationControlSignature, number} {}
  ControlID(OSType signature, SInt32 number) : ::ControlID{signature, number} {}
  bool operator==(const ControlID& other) const { return signature == other.signature && id == other.id; }
};

struct ControlKind : ::ControlKind {
  explicit ControlKind(OSType kind) : ::ControlKind{kControlKindSignatureApple, kind} {}
  ControlKind(OSType signature, OSType kind) : ::ControlKind{signature, kind} {}
  bool operator==(const ControlKind& other) const { return signature == other.signature && kind == other.kind; }
};

// Takes the field's text and selection after a change and returns the text
// to keep; it may move the selection.
using TextFilter = std::function<std::string(const std::string& text, ControlEditTextSelectionRec& selection)>;

class ControlRef : public EventTarget {
 public:
  explicit ControlRef(::ControlRef control) : EventTarget(GetControlEventTarget(control)), mControl(control) {}

  ::ControlRef Get() const { return mControl; }
  bool operator==(const ControlRef& other) const { return mControl == other.mControl; }
  bool operator!=(const ControlRef& other) const { return !(*this == other); }

  ControlID GetID() const;
  void SetID(const ControlID& id) const;
  ControlKind GetKind() const;
  bool IsKind(const ControlKind& kind) const { return GetKind() == kind; }
  SInt32 GetVariant() const { return GetControlVariant(mControl); }

  // Static and edit texts their text (a password field its real text),
  // other controls their title.
  std::string GetText() const;
  // Leaves the control alone when the text is the same.
  void SetText(const std::string& text) const;
  void SetTextSelection(SInt16 start, SInt16 end, bool focus) const;
  void SelectAllText(bool focus) const { SetTextSelection(0, 32767, focus); }

  // Sets the edit field's validation and key filter to the toolkit's, which
  // post the text-changed event ('UTLS', 151) to the field after each
  // change; once per field. RemoveTextFilter is the older name.
  void InstallTextFilterProcs() const;
  void RemoveTextFilter() const { InstallTextFilterProcs(); }
  // Posts the text-changed event to the field, high priority.
  void PostTextChanged() const;
  // Adds a filter that runs when the text-changed event is dispatched; the
  // newest runs first, older ones when it leaves the text alone.
  void SetTextFilter(const TextFilter& filter) const;

  void Enable(bool enable = true) const;
  void Disable(bool disable = true) const { Enable(!disable); }
  bool IsEnabled() const { return IsControlEnabled(mControl); }
  void Show(bool show = true) const;
  void Hide(bool hide = true) const { Show(!hide); }
  bool IsVisible() const { return IsControlVisible(mControl); }

  SInt32 GetValue() const { return GetControl32BitValue(mControl); }
  void SetValue(SInt32 value) const { SetControl32BitValue(mControl, value); }
  bool GetBoolValue() const { return GetValue() != 0; }
  void ToggleValue() const { SetValue(GetValue() == 0 ? 1 : 0); }
  SInt16 GetCurrentTab() const { return SInt16(GetValue()); }
  SInt32 GetMinimum() const { return GetControl32BitMinimum(mControl); }
  SInt32 GetMaximum() const { return GetControl32BitMaximum(mControl); }
  void SetMaximum(SInt32 maximum) const { SetControl32BitMaximum(mControl, maximum); }

  ControlPartCode SimulateClick(ControlPartCode part, UInt32 modifiers) const;
  void SetCommandID(UInt32 command) const;
  UInt32 GetCommandID() const;

  // In the parent view's coordinates.
  Rect GetBounds() const;
  void SetBounds(const Rect& bounds) const;
  void Invalidate() const;

  WindowRef GetOwner() const;
  ControlRef GetSuperControl() const;
  // A control that embeds nothing counts 0.
  UInt16 CountSubControls() const;
  // 1-based.
  ControlRef GetSubControl(UInt16 index) const;
  ControlRef FindByID(const ControlID& id) const;
  void AdvanceFocus(UInt32 modifiers) const;

  void SetData(ControlPartCode part, ResType tag, Size size, const void* data) const;
  void GetData(ControlPartCode part, ResType tag, Size size, void* buffer) const;
  bool HasData(ControlPartCode part, ResType tag) const;

  void SetProperty(OSType creator, OSType tag, ByteCount size, const void* data) const;
  void GetProperty(OSType creator, OSType tag, ByteCount size, void* buffer) const;
  void RemoveProperty(OSType creator, OSType tag) const;
  bool HasProperty(OSType creator, OSType tag) const;

  // Drags over the control reach its drag handlers (with the window's
  // automatic drag tracking on).
  void SetDragTrackingEnabled(bool enabled) const;
  // Redraws the rectangle, in the control's coordinates.
  void InvalidateRect(const Rect& rect) const;

  // The action runs once, when the control is disposed; so does every other.
  void AddDisposeAction(const std::function<void()>& action) const;

  // List views (ui/DataBrowser.h). A layout applied skips the columns the
  // list lacks; a bound column gets factor × every change of the list's
  // width, computed from the widths the last resize started from.
  DataBrowserLayout GetDataBrowserLayout() const;
  void SetDataBrowserLayout(const DataBrowserLayout& layout) const;
  void BindDataBrowserColumn(UInt32 property, double factor) const;
  void FitDataBrowserColumns() const;

  // Auto-sizing (ui/AutoSize.cpp): lays this control and everything in it
  // out again from the ideal sizes, keeping its top-left corner.
  void AutoSize() const;
  // The ideal rectangle at the control's present position.
  Rect ComputeBestRect() const;
  // At the rectangle's top-left, at least the rectangle's size.
  void AutoSizeInRect(const Rect& room) const;

  // Binding to the parent (ui/ParentBinding.cpp): whenever the parent's
  // bounds change, each edge moves by the parent's change of size times its
  // factor (1 keeps the distance to the parent's same edge, 0 to the
  // opposite one), from the rectangles of the first change.
  void BindToParent(bool top, bool left, bool bottom, bool right) const;
  void BindToParentWithFactors(double top, double left, double bottom, double right) const;

  // Tabs and collapsing (ui/Tabs.cpp). A tab control's panes are its
  // subviews, each with its 1-based tab number ('UTLS', 'TAB#').
  UInt16 CountTabs() const { return CountSubControls(); }
  SInt32 GetTabNumber() const;
  void SwitchToTab(SInt16 tabIndex) const;
  // The control switches its panes itself from now on; tab 1 shows.
  void InitializeTabs() const;
  // Hides the control and closes the gap (vertical: below it; otherwise
  // right of it), shrinking the enclosing views and the window; expanding
  // reopens it.
  void SetExpanded(bool expanded, bool vertical) const;
  void Collapse(bool collapsed, bool vertical) const { SetExpanded(!collapsed, vertical); }
  bool IsCollapsed() const;
  // Moves the siblings at or below y (right of x) and grows the ancestors.
  void ShiftControlsBelow(SInt16 y, SInt16 dy) const;
  void ShiftControlsRight(SInt16 x, SInt16 dx) const;

  std::string Describe() const;
  // This view and its subviews, a line each, indented by the stream's level.
  void DumpViewTree(std::ostream& stream) const;

  // ---- Pop-up menus, icons, cursors and subviews ----
  // The menu of a pop-up button, bevel button or pop-up group box.
  MenuRef GetMenu() const;
  // Pop-up buttons only; the value's range follows the menu.
  void SetMenu(const MenuRef& menu) const;
  void UpdateMaximumFromMenu() const;
  MenuItemRef GetSelectedItem() const;
  MenuCommand GetSelectedCommandID() const;
  // Clears every item's check mark; selecting the selected item sets the
  // value again, so that its handlers hear of it.
  void SelectItem(const MenuItemRef& item) const;
  // The first item with the command, which must exist.
  void SelectItemWithCommandID(MenuCommand command) const;
  void SetIcon(const Icon& icon) const;
  // Lets the view under a point of the window's root view set the cursor;
  // whether one did.
  bool SetCursor(Point windowPoint, UInt32 modifiers) const;
  // Depth first from this view: the first view of that class, else null.
  ::ControlRef FindSubviewByClassID(const std::string& classID) const;
  // The deepest subview under a point in this view's coordinates.
  std::optional<ControlRef> GetSubviewHit(Point point) const;
  void Embed(const ControlRef& container) const;
  void AddSubview(const ControlRef& subview) const;

 private:
  ::ControlRef mControl;
};

std::ostream& operator<<(std::ostream& stream, const ControlRef& control);
std::ostream& operator<<(std::ostream& stream, const Rect& rect);

// A control property under (creator, tag), as the typed slots keep them.
class ControlPropertyContainerPolicy {
 public:
  ControlPropertyContainerPolicy(const ControlRef& control, OSType creator, OSType tag)
      : control_(control), creator_(creator), tag_(tag) {}
  void Set(ByteCount size, const void* data) const { control_.SetProperty(creator_, tag_, size, data); }
  void Get(ByteCount size, void* buffer) const { control_.GetProperty(creator_, tag_, size, buffer); }
  void Remove() const { control_.RemoveProperty(creator_, tag_); }
  bool Exists() const { return control_.HasProperty(creator_, tag_); }
  void AddDisposeAction(const std::function<void()>& action) const { control_.AddDisposeAction(action); }

 private:
  ControlRef control_;
  OSType creator_;
  OSType tag_;
};

// Formats a control's own text ("%1% of %2%") with the arguments fed to it
// and sets the result when it goes out of scope. With keepFormat the first
// format is remembered, so the control can be formatted again and again.
class ControlFormat {
 public:
  ControlFormat(const ControlRef& control, bool keepFormat);
  ~ControlFormat();
  ControlFormat(const ControlFormat&) = delete;
  ControlFormat& operator=(const ControlFormat&) = delete;

  template <class T>
  ControlFormat& operator%(const T& value) {
    format_ % value;
    return *this;
  }

 private:
  ControlRef control_;
  boost::format format_;
};

}  // namespace Utilities
