// Tab controls whose panes the toolkit switches, and controls collapsed out
// of a window and expanded again, the controls beyond them moving to close
// or reopen the gap and the enclosing views and the window following.
#include "core/Assertions.h"
#include "ui/AutoSize.h"
#include "ui/CarbonStatus.h"
#include "ui/Control.h"
#include "ui/DataTag.h"
#include "ui/EventHandlers.h"
#include "ui/Window.h"

namespace Utilities {

namespace {

constexpr OSType kTabNumberTag = FOUR_CHAR_CODE("TAB#");
constexpr OSType kCollapsedTag = FOUR_CHAR_CODE("H&AD");
// Its top edge marks where the tab control ends while its pane shows.
const ControlID kTabMarkerID(kToolkitPropertyCreator, 32);

Rect Moved(const Rect& r, SInt16 dv, SInt16 dh) {
  return Rect{SInt16(r.top + dv), SInt16(r.left + dh), SInt16(r.bottom + dv), SInt16(r.right + dh)};
}

// At the root control the window itself grows, from its structure, as the
// slide effect of a resize would.
void GrowWindow(const WindowRef& window, SInt16 dv, SInt16 dh) {
  Rect structure = window.GetBounds(kWindowStructureRgn);
  structure.bottom = SInt16(structure.bottom + dv);
  structure.right = SInt16(structure.right + dh);
  window.Transition(kWindowSlideTransitionEffect, kWindowResizeTransitionAction, structure);
}

// Moves each sibling whose near edge is at or past from by delta, stretches the parent by as much
// and repeats one level up, until the parent is the root control and the window grows instead.
// With from 140 and delta -40, a sibling at 150 goes to 110 and one at 100 stays.
void Shift(const ControlRef& control, SInt16 from, SInt16 delta, bool vertical) {
  ControlRef parent = control.GetSuperControl();
  for (UInt16 i = 1, n = parent.CountSubControls(); i <= n; ++i) {
    ControlRef sibling = parent.GetSubControl(i);
    if (sibling == control) continue;
    Rect bounds = sibling.GetBounds();
    if ((vertical ? bounds.top : bounds.left) >= from)
      sibling.SetBounds(vertical ? Moved(bounds, delta, 0) : Moved(bounds, 0, delta));
  }
  WindowRef window = control.GetOwner();
  if (parent == window.GetRootControl()) {
    GrowWindow(window, vertical ? delta : 0, vertical ? 0 : delta);
    return;
  }
  Rect bounds = parent.GetBounds();
  SInt16 oldEdge = vertical ? bounds.bottom : bounds.right;
  (vertical ? bounds.bottom : bounds.right) = SInt16(oldEdge + delta);
  parent.SetBounds(bounds);
  // The parent's siblings still stand where its old far edge left them, so that edge is passed on
  // and not the new one.
  Shift(parent, oldEdge, delta, vertical);
}

}  // namespace

SInt32 ControlRef::GetTabNumber() const {
  SInt32 number = 0;
  GetProperty(kToolkitPropertyCreator, kTabNumberTag, sizeof number, &number);
  return number;
}

void ControlRef::SwitchToTab(SInt16 inTabIndex) const {
  QUOLT_ASSERT(inTabIndex >= 1 and inTabIndex <= CountTabs());
  SetValue(inTabIndex);
  std::optional<ControlRef> pane;
  // Hides the wanted pane too, so the resizing below happens with none showing. The pane is picked
  // by its tab number, not by its position.
  for (UInt16 i = 1, n = CountTabs(); i <= n; ++i) {
    ControlRef candidate = GetSubControl(i);
    candidate.Hide();
    if (candidate.GetTabNumber() == inTabIndex) pane = candidate;
  }
  if (!pane) return;
  ::ControlRef found = nullptr;
  OSStatus status = HIViewFindByID(pane->Get(), kTabMarkerID, &found);
  // A pane without the marker is allowed and leaves the tab control at its present height.
  if (status != errUnknownControl) ThrowIfOSStatus(status);
  if (found != nullptr) {
    Rect bounds = GetBounds();
    SInt16 oldBottom = bounds.bottom;
    // Bounds are relative to the enclosing control, so the tops add up: tabs at 20, pane at 30 and
    // marker at 200 put the bottom at 250. If it was 300, the controls from 300 on move by -50.
    bounds.bottom = SInt16(bounds.top + pane->GetBounds().top + ControlRef(found).GetBounds().top);
    SetBounds(bounds);
    if (bounds.bottom != oldBottom) ShiftControlsBelow(oldBottom, SInt16(bounds.bottom - oldBottom));
  }
  pane->Show();
  WindowRef window = GetOwner();
  // The focus may still be in a pane that is now hidden.
  window.ClearKeyboardFocus();
  pane->AdvanceFocus(0);
}

void ControlRef::InitializeTabs() const {
  ControlRef tabs = *this;
  InstallTypedEventHandler<kEventClassControl, kEventControlHit>(*this, [tabs](ControlRef hit) {
    if (hit != tabs) return false;
    SInt32 value = tabs.GetValue();
    // Keeps a value outside the tabs from reaching the assertion in SwitchToTab.
    if (value >= 1 && value <= tabs.CountTabs()) tabs.SwitchToTab(SInt16(value));
    return false;  // others may want the hit too
  });
  SwitchToTab(1);
}

bool ControlRef::IsCollapsed() const {
  return ControlPropertyTag<bool>(*this, kToolkitPropertyCreator, kCollapsedTag).Get().value_or(false);
}

// Only the collapsed flag is stored, not the direction, so a control must be expanded with the
// same vertical it was collapsed with.
void ControlRef::SetExpanded(bool expanded, bool vertical) const {
  ControlPropertyTag<bool> collapsed(*this, kToolkitPropertyCreator, kCollapsedTag);
  ControlPropertyTag<bool> ignored(*this, kToolkitPropertyCreator, kIgnoreInAutoSizeTag);
  Rect bounds = GetBounds();
  if (!expanded) {
    ignored.Set(true);
    if (!IsCollapsed()) {
      collapsed.Set(true);
      Hide();
      if (vertical)
        ShiftControlsBelow(bounds.bottom, SInt16(-(bounds.bottom - bounds.top)));
      else
        ShiftControlsRight(bounds.right, SInt16(-(bounds.right - bounds.left)));
    }
  } else if (IsCollapsed()) {
    // The controls beyond have closed up to this control's near edge, so the shift starts there.
    // For a control from 100 to 140, a neighbour that went from 150 to 110 is past 100 and returns
    // to 150.
    if (vertical)
      ShiftControlsBelow(bounds.top, SInt16(bounds.bottom - bounds.top));
    else
      ShiftControlsRight(bounds.left, SInt16(bounds.right - bounds.left));
    Show();
    ignored.Remove();
    collapsed.Remove();
  }
  GetSuperControl().Invalidate();
}

void ControlRef::ShiftControlsBelow(SInt16 y, SInt16 dy) const { Shift(*this, y, dy, true); }

void ControlRef::ShiftControlsRight(SInt16 x, SInt16 dx) const { Shift(*this, x, dx, false); }

}  // namespace Utilities
