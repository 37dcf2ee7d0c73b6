/*
 * Implements the thin wrapper over a Carbon control: most methods make one platform call and turn
 * a bad status into an exception, while a few accept a particular error as a normal answer. Text,
 * menu and description methods first ask for the control's kind, since each kind keeps its data
 * under a different tag. Others walk the sub-controls recursively, counting from 1. ControlFormat
 * fills a control's text from a format and writes the result back when it is destroyed.
 */
#include "ui/Control.h"

#include "platform/HIToolbox/Drags.h"
#include "ui/Region.h"

#include "core/Assertions.h"
#include "core/CFObject.h"
#include "core/ErrorHandling.h"
#include "core/Icon.h"
#include "core/toolbox/UCarbonToolbox.h"
#include "ui/CarbonStatus.h"
#include "ui/ControlData.h"
#include "ui/EventHandlers.h"
#include "ui/Window.h"

#include <iomanip>
#include <ostream>
#include <sstream>
#include <vector>

namespace Utilities {

namespace {

// Tags of properties that this code puts on controls under the creator 'UTLS'; a new tag must not
// repeat one already used with that creator.
constexpr OSType kDisposeActionTag = FOUR_CHAR_CODE("HRMP");
constexpr OSType kOriginalFormatTag = FOUR_CHAR_CODE("ORIF");

std::string StringData(const ControlRef& control, ResType tag) {
  return ControlDataTag<std::string>(control, kControlEntireControl, tag).Get();
}

void SetStringData(const ControlRef& control, ResType tag, const std::string& text) {
  ControlDataTag<std::string>(control, kControlEntireControl, tag).Set(text);
}

bool IsEditText(const ControlKind& kind) {
  return kind == ControlKind(kControlKindEditText) || kind == ControlKind(kControlKindEditUnicodeText);
}

// The indentation level of a view-tree dump, kept with its stream.
long& DumpLevel(std::ostream& stream) {
  // xalloc reserves one slot number for the whole program, and each stream has its own value
  // there, starting at 0. Dumps to different streams therefore indent independently.
  static const int index = std::ios_base::xalloc();
  return stream.iword(index);
}

void WriteID(std::ostream& stream, const ControlID& id) {
  stream << "(" << UInt32(id.signature) << ", " << id.id << ")";
}

}  // namespace

ControlID ControlRef::GetID() const {
  ::ControlID id{};
  ThrowIfOSStatus(GetControlID(mControl, &id));
  return ControlID(id.signature, id.id);
}

void ControlRef::SetID(const ControlID& id) const { ThrowIfOSStatus(SetControlID(mControl, &id)); }

ControlKind ControlRef::GetKind() const {
  ::ControlKind kind{};
  ThrowIfOSStatus(GetControlKind(mControl, &kind));
  return ControlKind(kind.signature, kind.kind);
}

// Static text and edit fields keep their text as control data, every other kind as its title.
std::string ControlRef::GetText() const {
  ControlKind kind = GetKind();
  if (kind == ControlKind(kControlKindStaticText)) return StringData(*this, kControlStaticTextCFStringTag);
  if (IsEditText(kind)) {
    // A password field's text sits under a tag of its own, so that tag is tried first and the
    // ordinary one is read only if it holds nothing.
    if (ControlDataTag<std::string>(*this, kControlEntireControl, kControlEditTextPasswordCFStringTag).IsNonNull())
      return StringData(*this, kControlEditTextPasswordCFStringTag);
    return StringData(*this, kControlEditTextCFStringTag);
  }
  CFStringRef title = nullptr;
  ThrowIfOSStatus(CopyControlTitleAsCFString(mControl, &title));
  // The title comes from a Copy function, which leaves the caller a reference to release; the
  // holder takes it before the conversion, so it is released even if that throws.
  Whisper::MCFObject<CFStringRef> held(title, true);
  return CFStringToUTF8(held.Get());
}

void ControlRef::SetText(const std::string& text) const {
  // Setting the same text again does nothing, which also spares the redraw.
  if (text == GetText()) return;
  ControlKind kind = GetKind();
  if (kind == ControlKind(kControlKindStaticText)) {
    SetStringData(*this, kControlStaticTextCFStringTag, text);
    // Changing control data does not by itself redraw static text.
    Invalidate();
  } else if (IsEditText(kind)) {
    SetStringData(*this,
                  GetVariant() == kQuoltPasswordEditVariant ? ResType(kControlEditTextPasswordCFStringTag)
                                                            : ResType(kControlEditTextCFStringTag),
                  text);
  } else {
    ThrowIfOSStatus(SetControlTitleWithCFString(mControl, Whisper::MakeCFString(text).Get()));
  }
}

void ControlRef::SetTextSelection(SInt16 start, SInt16 end, bool focus) const {
  // The focus moves first, so the selection is set on a field that already has it.
  if (focus) GetOwner().SetKeyboardFocus(*this);
  ControlEditTextSelectionRec selection{start, end};
  SetData(kControlEntireControl, kControlEditTextSelectionTag, sizeof selection, &selection);
}

void ControlRef::Enable(bool enable) const {
  WindowRef owner = GetOwner();
  if (enable) {
    ThrowIfOSStatus(EnableControl(mControl));
    // If nothing in the window had the focus, perhaps because no control could take it, the newly
    // enabled one gets its chance.
    if (!owner.GetKeyboardFocus()) owner.AdvanceFocus();
  } else {
    // The focus is moved on before the control is disabled, so that it does not stay on a control
    // that can no longer take input.
    if (auto focus = owner.GetKeyboardFocus(); focus && *focus == *this) owner.AdvanceFocus();
    ThrowIfOSStatus(DisableControl(mControl));
  }
}

void ControlRef::Show(bool show) const {
  if (show)
    ShowControl(mControl);
  else
    HideControl(mControl);
}

ControlPartCode ControlRef::SimulateClick(ControlPartCode part, UInt32 modifiers) const {
  ControlPartCode clicked = kControlNoPart;
  ThrowIfOSStatus(HIViewSimulateClick(mControl, part, modifiers, &clicked));
  return clicked;
}

void ControlRef::SetCommandID(UInt32 command) const { ThrowIfOSStatus(SetControlCommandID(mControl, command)); }

UInt32 ControlRef::GetCommandID() const {
  UInt32 command = 0;
  ThrowIfOSStatus(GetControlCommandID(mControl, &command));
  return command;
}

Rect ControlRef::GetBounds() const {
  // Bounds are asked for only while the control belongs to a window.
  QUOLT_ASSERT(GetOwner().Get());
  Rect bounds{};
  UCarbon::GetControlBounds(mControl, &bounds);
  return bounds;
}

void ControlRef::SetBounds(const Rect& bounds) const {
  Rect current = GetBounds();
  // Unchanged bounds return early, without the hiding and showing below, which could flicker.
  if (current.top == bounds.top && current.left == bounds.left && current.bottom == bounds.bottom &&
      current.right == bounds.right)
    return;
  bool visible = IsVisible();
  // A visible control is hidden while it moves and shown again afterwards; one that was hidden
  // already stays hidden.
  if (visible) Hide();
  SetControlBounds(mControl, &bounds);
  if (visible) Show();
  Invalidate();
}

void ControlRef::Invalidate() const { ThrowIfOSStatus(HIViewSetNeedsDisplay(mControl, true)); }

WindowRef ControlRef::GetOwner() const { return WindowRef(UCarbon::GetControlOwner(mControl)); }

ControlRef ControlRef::GetSuperControl() const {
  ::ControlRef parent = nullptr;
  ThrowIfOSStatus(::GetSuperControl(mControl, &parent));
  return ControlRef(parent);
}

UInt16 ControlRef::CountSubControls() const {
  UInt16 count = 0;
  OSStatus status = ::CountSubControls(mControl, &count);
  // A control that cannot hold others counts as having none, so callers can loop from 1 to the
  // count for any kind of control.
  if (status == errControlIsNotEmbedder) return 0;
  ThrowIfOSStatus(status);
  return count;
}

// The index starts at 1 and runs up to and including CountSubControls().
ControlRef ControlRef::GetSubControl(UInt16 index) const {
  ::ControlRef sub = nullptr;
  ThrowIfOSStatus(GetIndexedSubControl(mControl, index, &sub));
  return ControlRef(sub);
}

ControlRef ControlRef::FindByID(const ControlID& id) const {
  ::ControlRef found = nullptr;
  ThrowIfOSStatus(HIViewFindByID(mControl, id, &found));
  return ControlRef(found);
}

void ControlRef::AdvanceFocus(UInt32 modifiers) const {
  OSStatus status = HIViewAdvanceFocus(mControl, modifiers);
  // Finding no control that can take the focus is an ordinary outcome, not a failure.
  if (status != errCouldntSetFocus) ThrowIfOSStatus(status);
}

void ControlRef::SetData(ControlPartCode part, ResType tag, Size size, const void* data) const {
  ThrowIfOSStatus(SetControlData(mControl, part, tag, size, data));
}

// The buffer must have room for size bytes. The actual size is not asked for, so a caller that
// does not know it has to find it out beforehand.
void ControlRef::GetData(ControlPartCode part, ResType tag, Size size, void* buffer) const {
  ThrowIfOSStatus(GetControlData(mControl, part, tag, size, buffer, nullptr));
}

bool ControlRef::HasData(ControlPartCode part, ResType tag) const {
  Size size = 0;
  // Any error, not only a missing tag, is answered with false.
  return GetControlDataSize(mControl, part, tag, &size) == noErr;
}

void ControlRef::SetProperty(OSType creator, OSType tag, ByteCount size, const void* data) const {
  ThrowIfOSStatus(SetControlProperty(mControl, creator, tag, size, data));
}

void ControlRef::GetProperty(OSType creator, OSType tag, ByteCount size, void* buffer) const {
  ThrowIfOSStatus(GetControlProperty(mControl, creator, tag, size, nullptr, buffer));
}

void ControlRef::RemoveProperty(OSType creator, OSType tag) const {
  OSStatus status = RemoveControlProperty(mControl, creator, tag);
  // Removing a property that is not there is accepted, so the call may be repeated.
  if (status != controlPropertyNotFoundErr) ThrowIfOSStatus(status);
}

bool ControlRef::HasProperty(OSType creator, OSType tag) const {
  ByteCount size = 0;
  return GetControlPropertySize(mControl, creator, tag, &size) == noErr;
}

void ControlRef::AddDisposeAction(const std::function<void()>& action) const {
  // Every action runs: each slot with a heap value registers its own.
  InstallTypedEventHandler<kEventClassControl, kEventControlDispose>(*this, [action] {
    action();
    return false;  // other handlers of the disposed control still run
  });
  bool registered = true;
  // The property only marks that an action was registered; the action itself lives in the event
  // handler. A second call sets the same mark again.
  SetProperty(FOUR_CHAR_CODE("UTLS"), kDisposeActionTag, sizeof registered, &registered);
}

std::string ControlRef::Describe() const {
  std::ostringstream stream;
  stream << *this;
  return stream.str();
}

void ControlRef::DumpViewTree(std::ostream& stream) const {
  CFStringRef classID = nullptr;
  ThrowIfOSStatus(HIObjectCopyClassID(mControl, &classID));
  Whisper::MCFObject<CFStringRef> held(classID, true);
  // A reference to the stream's own slot, so the recursive calls below see the raised level. Each
  // level adds four spaces: at level 2 a line starts with eight.
  long& level = DumpLevel(stream);
  stream << std::string(size_t(level) * 4, ' ') << CFStringToUTF8(held.Get()) << " ";
  WriteID(stream, GetID());
  stream << " " << (IsVisible() ? "Vis" : "Inv") << " " << (IsEnabled() ? "Ena" : "Dis") << " " << GetBounds() << "\n";
  ++level;
  try {
    for (UInt16 i = 1, n = CountSubControls(); i <= n; ++i) GetSubControl(i).DumpViewTree(stream);
  } catch (...) {
    // The level belongs to the stream and outlives this call, so it is put back on an exception
    // too; otherwise later dumps would start too far to the right.
    --level;
    throw;
  }
  --level;
}

// ---- Pop-up menus, icons, cursors and subviews ----

MenuRef ControlRef::GetMenu() const {
  ControlKind kind = GetKind();
  ResType tag = kControlPopupButtonMenuRefTag;
  // Bevel buttons keep their menu under a separate tag. Pop-up buttons and pop-up group boxes
  // share the default one, and other kinds fail the assertion.
  if (kind == ControlKind(kControlKindBevelButton))
    tag = kControlBevelButtonMenuRefTag;
  else if (!(kind == ControlKind(kControlKindPopupButton)))
    QUOLT_ASSERT(GetKind() == ControlKind(kControlKindPopupGroupBox));
  ::MenuRef menu = nullptr;
  GetData(kControlEntireControl, tag, sizeof menu, &menu);
  return MenuRef(menu);
}

void ControlRef::SetMenu(const MenuRef& menu) const {
  QUOLT_ASSERT(GetKind() == ControlKind(kControlKindPopupButton));
  ::MenuRef raw = menu.Get();
  SetData(kControlEntireControl, kControlPopupButtonMenuRefTag, sizeof raw, &raw);
  // The control's value is the index of the chosen item, so the maximum has to follow the number
  // of items.
  UpdateMaximumFromMenu();
}

// Has to be called again when items are added to or removed from the menu, or the maximum no
// longer matches it.
void ControlRef::UpdateMaximumFromMenu() const { SetMaximum(GetMenu().CountItems()); }

// Uses the control's value directly as the item index, so it has to be called while an item is
// selected.
MenuItemRef ControlRef::GetSelectedItem() const { return GetMenu().GetItem(MenuItemIndex(GetValue())); }

MenuCommand ControlRef::GetSelectedCommandID() const { return GetSelectedItem().GetCommandID(); }

void ControlRef::SelectItem(const MenuItemRef& item) const {
  MenuRef menu = GetMenu();
  // Check marks are cleared from the whole menu first, so no earlier choice stays marked beside
  // the new one.
  for (MenuItemRef i = menu.begin(); i != menu.end(); ++i) i.SetChecked(false);
  // If the item is already the current one, the value goes to 0 first, as in 3, 0, 3, so that the
  // assignment below is a real change and not a repeat.
  if (GetValue() == SInt32(item.GetIndex())) SetValue(0);
  SetValue(item.GetIndex());
}

void ControlRef::SelectItemWithCommandID(MenuCommand command) const {
  SelectItem(GetMenu().GetItemWithCommandID(command));
}

void ControlRef::SetIcon(const Icon& icon) const {
  ControlButtonContentInfo content{};
  content.contentType = kControlContentIconRef;
  content.u.iconRef = icon.Get();
  SetData(kControlEntireControl, kControlContentTag, sizeof content, &content);
  Invalidate();
}

bool ControlRef::SetCursor(Point windowPoint, UInt32 modifiers) const {
  Point local = windowPoint;
  WindowRef owner = GetOwner();
  // In a compositing window each view has its own coordinates, so the point is converted from the
  // root control's to this one's. In other windows controls use window coordinates and the point
  // is passed on as it is.
  if (owner.HasAttributes(kWindowCompositingAttribute)) {
    HIPoint point{double(windowPoint.h), double(windowPoint.v)};
    ThrowIfOSStatus(HIViewConvertPoint(&point, owner.GetRootControl().Get(), mControl));
    local.h = short(point.x);  // truncated to whole pixels
    local.v = short(point.y);
  }
  Boolean set = false;
  ThrowIfOSStatus(HandleControlSetCursor(mControl, local, EventModifiers(modifiers), &set));
  return set;
}

::ControlRef ControlRef::FindSubviewByClassID(const std::string& classID) const {
  CFStringRef ownClass = nullptr;
  ThrowIfOSStatus(HIObjectCopyClassID(mControl, &ownClass));
  Whisper::MCFObject<CFStringRef> held(ownClass, true);
  // The control itself is tested before its children, and each child's whole subtree before the
  // next child, so the first match in that order wins. Null means that nothing matched.
  if (CFStringToUTF8(held.Get()) == classID) return mControl;
  for (UInt16 i = 1, n = CountSubControls(); i <= n; ++i)
    if (::ControlRef found = GetSubControl(i).FindSubviewByClassID(classID)) return found;
  return nullptr;
}

std::optional<ControlRef> ControlRef::GetSubviewHit(Point point) const {
  HIPoint where{double(point.h), double(point.v)};
  ::ControlRef hit = nullptr;
  // The true asks for a deep search, which gives the innermost view under the point and not just a
  // direct child.
  ThrowIfOSStatus(HIViewGetSubviewHit(mControl, &where, true, &hit));
  if (hit == nullptr) return std::nullopt;
  return ControlRef(hit);
}

// Puts this control into the container given; AddSubview works the other way round and takes the
// argument into this control.
void ControlRef::Embed(const ControlRef& container) const { ThrowIfOSStatus(EmbedControl(mControl, container.Get())); }

void ControlRef::AddSubview(const ControlRef& subview) const {
  ThrowIfOSStatus(HIViewAddSubview(mControl, subview.Get()));
}

// Kinds without a name of their own are written as "control". The text follows only for the kinds
// listed at the end, so a group box or an icon shows just its name and ID.
std::ostream& operator<<(std::ostream& stream, const ControlRef& control) {
  ControlKind kind = control.GetKind();
  const char* name = "control ";
  if (kind == ControlKind(kControlKindStaticText))
    name = "static text ";
  else if (kind == ControlKind(kControlKindGroupBox))
    name = "group box ";
  else if (kind == ControlKind(kControlKindPushButton))
    name = "push button ";
  else if (kind == ControlKind(kControlKindIcon))
    name = "icon ";
  else if (kind == ControlKind(kControlKindEditUnicodeText))
    name = "edit Unicode text ";
  else if (kind == ControlKind(kControlKindRoundButton))
    name = "round button ";
  stream << name << "#";
  WriteID(stream, control.GetID());
  if (kind == ControlKind(kControlKindStaticText) || kind == ControlKind(kControlKindEditUnicodeText) ||
      kind == ControlKind(kControlKindRadioButton) || kind == ControlKind(kControlKindPushButton) ||
      kind == ControlKind(kControlKindCheckBox))
    stream << " " << control.GetText();
  return stream;
}

std::ostream& operator<<(std::ostream& stream, const Rect& rect) {
  // Six places hold the longest 16-bit value, -32768, so the columns line up from one line of a
  // dump to the next.
  return stream << "{ T:" << std::setw(6) << rect.top << ", L:" << std::setw(6) << rect.left << ", B:" << std::setw(6)
                << rect.bottom << ", R:" << std::setw(6) << rect.right << "}";
}

namespace {

// With keepFormat, the text found on first use is stored on the control and returned from then on.
// If it was "A" at first and "B" has since been written over it, the answer is still "A". Without
// keepFormat the present text is the format and nothing is stored.
std::string FormatOf(const ControlRef& control, bool keepFormat) {
  if (!keepFormat) return control.GetText();
  const OSType creator = FOUR_CHAR_CODE("UTLS");
  if (control.HasProperty(creator, kOriginalFormatTag)) {
    ByteCount size = 0;
    GetControlPropertySize(control.Get(), creator, kOriginalFormatTag, &size);
    // The stored bytes carry no terminator, so the string is built from the property's size.
    std::vector<char> bytes(size);
    control.GetProperty(creator, kOriginalFormatTag, size, bytes.data());
    return std::string(bytes.begin(), bytes.end());
  }
  std::string format = control.GetText();
  control.SetProperty(creator, kOriginalFormatTag, format.size(), format.data());
  return format;
}

}  // namespace

ControlFormat::ControlFormat(const ControlRef& control, bool keepFormat)
    : control_(control), format_(FormatOf(control, keepFormat)) {}

// The text reaches the control only here, so the control has to outlive this object. Exceptions
// are logged and stopped, because one leaving a destructor would end the program.
ControlFormat::~ControlFormat() {
  try {
    control_.SetText(format_.str());
  } catch (...) {
    LogCurrentException();
  }
}

// ---- Drag tracking and regions ----

void ControlRef::SetDragTrackingEnabled(bool enabled) const {
  ThrowIfOSStatus(SetControlDragTrackingEnabled(mControl, enabled));
}

void ControlRef::InvalidateRect(const Rect& rect) const {
  // The temporary Region lives until the end of the full expression, so its handle is valid
  // throughout the call.
  ThrowIfOSStatus(HIViewSetNeedsDisplayInRegion(mControl, Region::FromRect(rect).Get(), true));
}

}  // namespace Utilities
