/*
 * Answers core-suite script events aimed at windows: reading and setting properties, duplicating,
 * closing, deleting and counting. AccessWindow, once installed, turns an object specifier into a
 * token holding a window pointer; HandleWindowEvent later receives that token, alone or in a list,
 * and routes it by event ID. ForEachToken runs the chosen operation per token, and the outcome
 * travels in one result descriptor that ends in the reply and is then freed. Closing goes through
 * a hook object shared by the whole program, which has to be filled before close or delete can
 * work.
 */
#include "scripting/WindowObjects.h"

#include "core/CFObject.h"
#include "core/ErrorHandling.h"
#include "core/UCarbon.h"
#include "core/toolbox/UCarbonToolbox.h"
#include "platform/AppleEvents/AEInteraction.h"
#include "platform/HIToolbox/ApplicationEvents.h"
#include "platform/HIToolbox/DesktopServices.h"
#include "scripting/AEDescriptors.h"
#include "scripting/AppleEventDispatch.h"
#include "scripting/RemoteItemObjects.h"
#include "scripting/WindowList.h"
#include "shortcuts/ShortcutListSaving.h"
#include "shortcuts/ShortcutListWindow.h"
#include "ui/TranscriptWindow.h"
#include "ui/Window.h"
#include "ui/WindowUtilities.h"
#include "windows/transfer/TransferWindowOpen.h"

#include <algorithm>
#include <string>

namespace {

constexpr AEEventClass kCoreSuite = FOUR_CHAR_CODE("core");
constexpr DescType kBooleanType = FOUR_CHAR_CODE("bool");
constexpr DescType kRectType = FOUR_CHAR_CODE("qdrt");
constexpr DescType kQWD = FOUR_CHAR_CODE("cQWD");
constexpr AEKeyword kSaveOptionKey = FOUR_CHAR_CODE("savo");
constexpr OSType kSaveAsk = FOUR_CHAR_CODE("ask ");
constexpr OSType kSaveNo = FOUR_CHAR_CODE("no  ");
constexpr SInt16 kTransferKind = 9;
constexpr SInt16 kTextKind = 10;
constexpr SInt16 kShortcutListKind = 11;

// AccessWindow relies on this to tell a name from a number when the key arrives as an absolute
// position.
bool IsText(DescType type) {
  return type == typeUnicodeText || type == typeUTF8Text || type == typeStyledText || type == typeChar;
}

OSErr MakeBoolean(bool value, AEDesc* result) {
  const UInt8 byte = value ? 1 : 0;
  return MakeDescFromBytes(&byte, 1, kBooleanType, result);
}

// Gives an empty string both for an untitled window and for a failed copy, so callers cannot tell
// the two apart.
std::string TitleOf(WindowRef window) {
  CFStringRef title = nullptr;
  if (CopyWindowTitleAsCFString(window, &title) != noErr || title == nullptr) return "";
  std::string text = Utilities::CFStringToUTF8(title);
  CFRelease(title);
  return text;
}

WindowAttributes AttributesOf(WindowRef window) {
  // Starting from 0 means that a call that writes nothing leaves a window with no attributes,
  // hence neither resizable nor zoomable.
  WindowAttributes attributes = 0;
  GetWindowAttributes(window, &attributes);
  return attributes;
}

bool IsZoomable(WindowRef window) { return (AttributesOf(window) & kWindowFullZoomAttribute) != 0; }

// The front window that is neither floating nor a utility palette.
WindowRef FrontNonFloatingWindow() {
  // The second argument limits the walk to visible windows, so a hidden window is never the
  // answer.
  for (WindowRef window = GetFrontWindowOfClass(kAllWindowClasses, true); window != nullptr;
       window = GetNextWindowOfClass(window, kAllWindowClasses, true)) {
    WindowClass window_class = 0;
    GetWindowClass(window, &window_class);
    if (window_class != kFloatingWindowClass && window_class != kUtilityWindowClass) return window;
  }
  return nullptr;
}

// Takes the last entry of the whole list, hidden windows and other kinds included, because
// MoveWindowToIndex uses it to reach the very back.
WindowRef LastWindow() {
  WindowRef last = nullptr;
  for (WindowRef window = UCarbon::GetWindowList(); window != nullptr; window = UCarbon::GetNextWindow(window))
    last = window;
  return last;
}

// Moves first, then resizes. For a 400 by 300 window asked to go to left 50, top 40, right 650,
// bottom 540, the first call sets 50, 40, 450, 340 and the second asks for the full 600 by 500. A
// window without the resizable attribute is refused even for a pure move.
OSErr SetWindowBoundsFromDesc(WindowRef window, const AEDesc* data) {
  if ((AttributesOf(window) & kWindowResizableAttribute) == 0) return errAENotModifiable;
  Rect wanted;
  OSErr status = GetRectFromDesc(data, &wanted);
  if (status != noErr) return status;
  Rect current;
  status = GetWindowContentBounds(window, &current);
  if (status != noErr) return status;
  const int width = current.right - current.left;
  const int height = current.bottom - current.top;
  // First the move alone, at the present size.
  Rect moved{wanted.top, wanted.left, SInt16(wanted.top + height), SInt16(wanted.left + width)};
  status = SetWindowBounds(window, kWindowContentRgn, &moved);
  if (status != noErr) return status;
  int new_width = wanted.right - wanted.left;
  int new_height = wanted.bottom - wanted.top;
  // An unchanged size ends here, so a plain move never passes through the constraining step.
  if (new_width == width && new_height == height) return noErr;
  Rect sized{moved.top, moved.left, SInt16(moved.top + new_height), SInt16(moved.left + new_width)};
  // May alter the rectangle in place, so the window can end up with other bounds than the script
  // asked for, still with noErr.
  constrain_window_rect(window, sized);
  return SetWindowBounds(window, kWindowContentRgn, &sized);
}

OSErr SetWindowVisible(WindowRef window, SInt16 kind, const AEDesc* data) {
  // Both the kind and the identity must match, so of all windows just the transcript and the
  // shortcut list can be shown or hidden by a script. The refusal comes before the value is read,
  // so other windows report errAENotModifiable whatever the data holds.
  const bool transcript = kind == kTextKind && window == transcript_window().Get();
  const bool shortcuts = kind == kShortcutListKind && window == sShortcutsWindow;
  if (!transcript && !shortcuts) return errAENotModifiable;
  Boolean visible = false;
  OSErr status = GetBooleanFromDesc(data, &visible);
  if (status != noErr) return status;
  if (visible && transcript)
    transcript_window().Show();
  else if (visible)
    ShowWindow(window);
  else
    HideWindow(window);
  return noErr;
}

// Builds a specifier of the form 'window "name"' with a null container, meaning the application
// itself. The true argument hands the container and key to CreateObjSpecifier for disposal, so
// they must not be released here.
OSErr MakeNamedSpecifier(DescType object_class, const std::string& name, AEDesc* result) {
  AEDesc container;
  AEDesc key;
  InitNullDesc(&container);
  OSErr status = MakeStringDesc(name, typeChar, &key);
  if (status == noErr) status = CreateObjSpecifier(object_class, &container, formName, &key, true, result);
  return status;
}

OSErr WindowToken(WindowRef window, AEDesc* token) {
  TokenRecord record;
  record.object_class = cWindow;
  record.window = window;
  record.window_kind = UCarbon::GetWindowKind(window);
  return MakeToken(record, token);
}

// Windows hold no scriptable elements, so the answer is 0 for whatever class is asked. The class
// parameter must still be present: without it the event fails with the error from reading it.
OSErr CountWindowElements(const AppleEvent* event, AEDesc* result) {
  DescType element_class = 0;
  DescType type = 0;
  Size size = 0;
  OSErr status =
      AEGetParamPtr(event, FOUR_CHAR_CODE("kocl"), typeType, &type, &element_class, sizeof element_class, &size);
  if (status != noErr) return status;
  return MakeLongDesc(0, typeSInt32, result);
}

OSErr GetWindowData(const AEDesc* token, const AEDesc* requested_type, AEDesc* result) {
  TokenRecord record;
  GetTokenRecord(token, &record);
  AEDesc value;
  OSErr status = GetWindowProperty(record, &value);
  if (status != noErr) return status;
  status = CoerceToRequestedType(&value, requested_type, result);
  // The uncoerced value belongs to this function and is released whether or not the coercion
  // worked; the result then belongs to the caller.
  ReleaseDesc(&value);
  return status;
}

OSErr ReadSaveOption(const AppleEvent* event, OSType* option) {
  *option = kSaveAsk;
  AEDesc parameter;
  // A parameter that cannot be fetched leaves the default of asking and counts as success. One
  // that is there but cannot be read as a four-character code is an error, so a malformed option
  // closes nothing.
  if (AEGetParamDesc(event, kSaveOptionKey, typeWildCard, &parameter) != noErr) return noErr;
  OSErr status = GetOSTypeFromDesc(&parameter, option);
  ReleaseDesc(&parameter);
  return status;
}

}  // namespace

WindowObjectHooks& window_object_hooks() {
  // Built on the first call; later calls return the same object, so a hook set through one
  // reference is seen by all users.
  static WindowObjectHooks hooks;
  return hooks;
}

OSStatus GetWindowContentBounds(WindowRef window, Rect* bounds) {
  return GetWindowBounds(window, kWindowContentRgn, bounds);
}

// Reads one property, or the whole window when the token names no property. The result is set to
// null first, so error returns that build nothing leave the caller a descriptor it can release.
OSErr GetWindowProperty(const TokenRecord& token, AEDesc* result) {
  InitNullDesc(result);
  WindowRef window = token.window;
  if (window == nullptr) return errAENoSuchObject;
  // A window as a value is a specifier by title, not by position, so it still finds the window
  // after the order changes, but not after the title does.
  if (!token.is_property) return MakeNamedSpecifier(cWindow, TitleOf(window), result);
  const WindowAttributes attributes = AttributesOf(window);
  switch (token.property_code) {
    case FOUR_CHAR_CODE("pcls"): return MakeOSTypeDesc(token.object_class, typeType, result);
    case FOUR_CHAR_CODE("pbst"): return MakeOSTypeDesc(typeAERecord, typeType, result);
    case FOUR_CHAR_CODE("deft"): return MakeOSTypeDesc(typeObjectSpecifier, typeType, result);
    case FOUR_CHAR_CODE("pnam"): return MakeStringDesc(TitleOf(window), typeChar, result);
    case FOUR_CHAR_CODE("pbnd"): {
      Rect bounds;
      OSStatus status = GetWindowContentBounds(window, &bounds);
      if (status != noErr) return OSErr(status);
      return MakeDescFromBytes(&bounds, sizeof bounds, kRectType, result);
    }
    case FOUR_CHAR_CODE("pidx"):
    // Uses kind 0, so the position is among all visible windows: the third visible one gives 3,
    // and a hidden one gives 0.
    case FOUR_CHAR_CODE("Indx"): return MakeLongDesc(SInt32(IndexOfWindow(window, 0)), typeSInt32, result);
    case FOUR_CHAR_CODE("pvis"): return MakeBoolean(UCarbon::IsWindowVisible(window), result);
    case FOUR_CHAR_CODE("pzum"):
      // A window that cannot zoom has no zoomed state to report, which is an error here rather
      // than false; 'iszm' is the property that answers whether it can zoom.
      if (!IsZoomable(window)) return errAENoSuchObject;
      return MakeBoolean(Utilities::WindowRef(window).IsInStandardState(), result);
    case FOUR_CHAR_CODE("prsz"): return MakeBoolean((attributes & kWindowResizableAttribute) != 0, result);
    case FOUR_CHAR_CODE("hclb"): return MakeBoolean((attributes & kWindowCloseBoxAttribute) != 0, result);
    case FOUR_CHAR_CODE("iszm"): return MakeBoolean((attributes & kWindowFullZoomAttribute) != 0, result);
    case FOUR_CHAR_CODE("ptit"): return MakeBoolean(true, result);
    case FOUR_CHAR_CODE("isfl"):
    case FOUR_CHAR_CODE("pmod"): return MakeBoolean(false, result);
    default: return errAENoSuchObject;
  }
}

OSErr SetWindowProperty(const TokenRecord& token, const AEDesc* data) {
  WindowRef window = token.window;
  if (window == nullptr) return errAENoSuchObject;
  if (!token.is_property) return errAENotModifiable;
  switch (token.property_code) {
    case FOUR_CHAR_CODE("pbnd"): return SetWindowBoundsFromDesc(window, data);
    case FOUR_CHAR_CODE("pidx"):
    case FOUR_CHAR_CODE("Indx"): {
      SInt16 index = 0;
      OSErr status = GetShortFromDesc(data, &index);
      if (status != noErr) return status;
      // Returns noErr even if the move had no effect, since MoveWindowToIndex reports nothing.
      MoveWindowToIndex(window, index, 0);
      return noErr;
    }
    case FOUR_CHAR_CODE("pzum"): {
      if (!IsZoomable(window)) return errAENotModifiable;
      Boolean zoomed = false;
      OSErr status = GetBooleanFromDesc(data, &zoomed);
      if (status != noErr) return status;
      Utilities::WindowRef(window).SetInStandardState(zoomed);
      return noErr;
    }
    // Passes the window's kind as it is now, not the one stored when the token was made.
    case FOUR_CHAR_CODE("pvis"): return SetWindowVisible(window, UCarbon::GetWindowKind(window), data);
    // These exist but are read-only, so the script hears that they cannot be changed; codes
    // unknown here fall to the default and are reported as missing objects. A new readable
    // property needs a place in this switch too.
    case FOUR_CHAR_CODE("pcls"):
    case FOUR_CHAR_CODE("pbst"):
    case FOUR_CHAR_CODE("deft"):
    case FOUR_CHAR_CODE("hclb"):
    case FOUR_CHAR_CODE("ptit"):
    case FOUR_CHAR_CODE("isfl"):
    case FOUR_CHAR_CODE("pmod"):
    case FOUR_CHAR_CODE("pnam"):
    case FOUR_CHAR_CODE("prsz"):
    case FOUR_CHAR_CODE("iszm"): return errAENotModifiable;
    default: return errAENoSuchObject;
  }
}

// Positions are those of IndexOfWindow for the same kind. With A, B, C, D from the front, moving A
// to 3 puts it behind C, giving B, C, A, D; moving D to 2 puts it behind the window at 1, giving
// A, D, B, C. The two directions differ because a window moving back vacates a place ahead of its
// target.
void MoveWindowToIndex(WindowRef window, long index, SInt16 kind) {
  const long current = IndexOfWindow(window, kind);
  if (index == current) return;
  // The front has no window to go behind, so it is reached by selecting instead.
  if (index == 1) {
    SelectWindow(window);
    return;
  }
  WindowRef behind = nullptr;
  if (index > current) {
    behind = WindowByIndex(index, kind);
    // Past the last: to the back of the whole list.
    if (behind == nullptr) behind = LastWindow();
  } else {
    behind = WindowByIndex(index - 1, kind);
  }
  // Index 0 or below finds no window to go behind and changes nothing. The second test keeps a
  // window that is already last from being sent behind itself.
  if (behind == nullptr || behind == window) return;
  if (SendBehind(window, behind) != noErr) return;
  ActivateWindow(window, false);
  // Reordering may have changed which window is in front, so the moved one is deactivated and the
  // front ordinary window is selected; floating windows and palettes are passed over as they do
  // not take that role.
  if (WindowRef front = FrontNonFloatingWindow()) SelectWindow(front);
}

// Makes a token for one window, or a list of tokens for 'all '. Every failure gives an error
// instead of a token with a null window.
OSErr AccessWindow(DescType desiredClass, const AEDesc* container, DescType containerClass, DescType form,
                   const AEDesc* keyData, AEDesc* token, SRefCon refcon) {
  // Must run first: it empties the token and deals with keys that are specifiers or lists.
  // AccessWindow passes itself so that each key of a list can come back through here as a plain
  // one.
  if (std::optional<OSErr> status =
          ResolveIndirectKey(desiredClass, container, containerClass, form, keyData, token, refcon, AccessWindow))
    return *status;
  WindowRef window = nullptr;
  // A text key falls through to the name branch even in this form, so a window given as "Log" by
  // position is looked up by title.
  if (form == formAbsolutePosition && !IsText(keyData->descriptorType)) {
    long index = 0;
    Boolean all = false;
    OSErr status = ResolveAbsolutePosition(keyData, CountWindows(0), &index, &all);
    if (status != noErr) return status;
    if (all) {
      status = AECreateList(nullptr, 0, false, token);
      for (WindowRef each = UCarbon::GetWindowList(); each != nullptr && status == noErr;
           each = UCarbon::GetNextWindow(each)) {
        // Only visible program windows enter the list; with none, the script gets an empty list
        // and no error.
        if (!UCarbon::IsWindowVisible(each) || !IsProgramWindow(each)) continue;
        TokenRecord record;
        record.object_class = cWindow;
        record.window = each;
        record.window_kind = UCarbon::GetWindowKind(each);
        status = AppendTokenToList(record, token);
      }
      // Drops a partly filled list, so the caller gets either the complete list or nothing.
      if (status != noErr) ReleaseDesc(token);
      return status;
    }
    window = WindowByIndex(index, 0);
  } else if (form == formName || form == formAbsolutePosition) {
    char name[kMaxDescriptorCString + 1];
    OSErr status = GetCStringFromDesc(keyData, name);
    if (status != noErr) return status;
    window = WindowByName(name, 0);
  } else {
    return errAEBadKeyForm;
  }
  if (window == nullptr) return errAENoSuchObject;
  return WindowToken(window, token);
}

OSErr InstallWindowAccessor() {
  // A typeNull container means the window is asked of the application itself, and the final false
  // registers the accessor for this application, not system-wide.
  return AEInstallObjectAccessor(cWindow, typeNull, NewOSLAccessorUPP(AccessWindow), nullptr, false);
}

// Applies each to a single token, or recursively to a list. With collect set, the answer keeps the
// shape of the input: tokens {a, {b, c}} give {x, {y, z}}. Without it, a list leaves result null.
// The first error stops the walk, but work already done on earlier tokens is not undone.
OSErr ForEachToken(const AEDesc* token, bool collect, AEDesc* result,
                   const std::function<OSErr(const AEDesc* token, AEDesc* result)>& each) {
  InitNullDesc(result);
  if (token->descriptorType != typeAEList) return each(token, result);
  long count = 0;
  OSErr status = AECountItems(token, &count);
  if (status != noErr) return status;
  if (collect) status = AECreateList(nullptr, 0, false, result);
  for (long i = 1; i <= count && status == noErr; ++i) {
    AEDesc item;
    AEDesc one;
    // Null from the start, so the release below is valid even when fetching the item fails and
    // each never runs.
    InitNullDesc(&one);
    status = AEGetNthDesc(token, i, typeWildCard, nullptr, &item);
    if (status == noErr) status = ForEachToken(&item, collect, &one, each);
    // Index i is one past the present end of the list, so each answer is appended and stays in
    // step with its token.
    if (status == noErr && collect) status = AEPutDesc(result, i, &one);
    ReleaseDesc(&item);
    ReleaseDesc(&one);
  }
  if (status != noErr) ReleaseDesc(result);
  return status;
}

// Keeps C++ exceptions from crossing into the Apple Event Manager, which expects a status code.
OSErr GuardedScriptCall(const std::function<OSErr()>& call) {
  try {
    return call();
  } catch (...) {
    OSErr status = OSErr(LogCurrentExceptionAndGetStatus());
    // An exception that maps to noErr must not look like success, so it becomes errAEEventFailed.
    return status == noErr ? OSErr(errAEEventFailed) : status;
  }
}

// Serves both 'getd' and 'dsiz'. The size is taken after get has applied the requested type, so it
// is the size of the data a script would have received.
OSErr GetDataOfEachToken(const AppleEvent* event, AEEventID event_id, const AEDesc* token, AEDesc* result,
                         OSErr (*get)(const AEDesc* token, const AEDesc* requested, AEDesc* value)) {
  AEDesc requested;
  // The type is optional; a null descriptor tells get that none was asked for.
  if (AEGetParamDesc(event, FOUR_CHAR_CODE("rtyp"), typeWildCard, &requested) != noErr) InitNullDesc(&requested);
  const bool size = event_id == FOUR_CHAR_CODE("dsiz");
  OSErr status = ForEachToken(token, true, result, [&](const AEDesc* one, AEDesc* out) {
    OSErr got = get(one, &requested, out);
    if (got != noErr || !size) return got;
    const SInt32 bytes = SInt32(UCarbon::AEGetDescDataSize(out));
    // Frees the value before the same descriptor is reused for its size. Uncoerced window bounds,
    // a Rect of four 16-bit fields, give 8.
    ReleaseDesc(out);
    return MakeLongDesc(bytes, typeSInt32, out);
  });
  ReleaseDesc(&requested);
  return status;
}

OSErr DuplicateEachWindow(const AppleEvent* event, const AEDesc* token, AEDesc* result) {
  DescType position = 0;
  AEDesc location;
  // Only the status matters, as position and container go unused: a location that is given but
  // fails to resolve still refuses the duplicate.
  OSErr status = GetInsertionLocation(event, &position, &location);
  ReleaseDesc(&location);
  // A window is duplicated beside itself: a location may be left out.
  if (status == errAEDescNotFound) status = noErr;
  if (status != noErr) return status;
  return ForEachToken(token, true, result, [](const AEDesc* one, AEDesc* out) {
    TokenRecord record;
    GetTokenRecord(one, &record);
    return DuplicateWindow(record, out);
  });
}

// Takes over the result and releases it on every path, so callers must not use it afterwards.
// AEPutParamDesc copies, which makes the release valid after success as well.
OSErr PutResultInReply(OSErr status, AppleEvent* reply, AEDesc* result) {
  // A reply of typeNull means that the sender wants no answer, and a null result means there is
  // nothing to say; both keep the status as it is.
  if (status == noErr && !IsNullDesc(result) && reply != nullptr && reply->descriptorType != typeNull)
    status = AEPutParamDesc(reply, keyDirectObject, result);
  ReleaseDesc(result);
  return status;
}

OSErr DuplicateWindow(const TokenRecord& token, AEDesc* result) {
  InitNullDesc(result);
  if (token.window == nullptr) return errAENoSuchObject;
  // Either the kind stored in the token or the present one is enough to choose this branch; the
  // lookup that follows then decides whether a transfer window is really there.
  if (token.window_kind == kTransferKind || UCarbon::GetWindowKind(token.window) == kTransferKind) {
    TransferWindow* source = TransferWindowOfWindow(token.window);
    if (source == nullptr) return errAENoSuchObject;
    TransferWindow* copy = nullptr;
    OSErr status = duplicate_transfer_window(source, &copy);
    if (status != noErr) return status;
    WindowRef window = copy != nullptr ? WindowOfTransferWindow(copy) : nullptr;
    // Success without a window to name is turned into a failure, since the script is owed a
    // specifier for the copy.
    if (window == nullptr) return errAEEventFailed;
    return MakeNamedSpecifier(cQWA, TitleOf(window), result);
  }
  if (UCarbon::GetWindowKind(token.window) == kShortcutListKind) {
    BookmarkWindow* source = shortcut_list_window_record(token.window);
    if (source == nullptr) return errAENoSuchObject;
    BookmarkWindow* copy = nullptr;
    OSErr status = duplicate_shortcut_list_window(source, &copy);
    if (status != noErr) return status;
    if (copy == nullptr || copy->window == nullptr) return errAEEventFailed;
    return MakeNamedSpecifier(kQWD, TitleOf(copy->window), result);
  }
  // Other kinds of window have no way to be duplicated here, so the event is left as not handled.
  return errAEEventNotHandled;
}

// Passes the close to the hook, which receives the save option and whose status is returned.
// Nothing is closed here directly.
OSErr CloseWindowCommand(const TokenRecord& token, OSType save_option) {
  if (token.window == nullptr) return errAENoSuchObject;
  if (save_option == kSaveAsk) {
    // Asking may put up a dialog, so permission to interact is obtained first; if it is refused or
    // times out, the window is left alone.
    OSErr status = AEInteractWithUser(kAEDefaultTimeout, nullptr, nullptr);
    if (status != noErr) return status;
  }
  const auto& close = window_object_hooks().request_close;
  if (!close) return errAEEventNotHandled;
  return OSErr(close(token.window, save_option));
}

// Deleting is closing with the 'no  ' option, so unlike a plain close it needs no permission to
// interact.
OSErr DeleteWindowCommand(const TokenRecord& token) {
  if (token.window == nullptr) return errAENoSuchObject;
  const auto& close = window_object_hooks().request_close;
  if (!close) return errAEEventNotHandled;
  return OSErr(close(token.window, kSaveNo));
}

namespace {

OSErr RouteWindowEvent(const AppleEvent* event, AppleEvent* reply, AEEventClass event_class, AEEventID event_id,
                       const AEDesc* token) {
  if (event_class != kCoreSuite) return errAEEventNotHandled;
  AEDesc result;
  InitNullDesc(&result);
  OSErr status = noErr;
  auto record_of = [](const AEDesc* one) {
    TokenRecord record;
    GetTokenRecord(one, &record);
    return record;
  };
  switch (event_id) {
    case FOUR_CHAR_CODE("clon"): status = DuplicateEachWindow(event, token, &result); break;
    // Returning directly is fine here, as result is still null and holds nothing to release.
    case FOUR_CHAR_CODE("move"):
    case FOUR_CHAR_CODE("crel"): return errAEEventNotHandled;
    case FOUR_CHAR_CODE("clos"): {
      // The option is read once, before any window is touched, so a bad one fails the event while
      // all windows are still open.
      OSType option = kSaveAsk;
      status = ReadSaveOption(event, &option);
      if (status == noErr)
        status = ForEachToken(token, false, &result,
                              [&](const AEDesc* one, AEDesc*) { return CloseWindowCommand(record_of(one), option); });
      break;
    }
    case FOUR_CHAR_CODE("cnte"):
      status = ForEachToken(token, true, &result,
                            [&](const AEDesc*, AEDesc* out) { return CountWindowElements(event, out); });
      break;
    case FOUR_CHAR_CODE("delo"):
      status = ForEachToken(token, false, &result,
                            [&](const AEDesc* one, AEDesc*) { return DeleteWindowCommand(record_of(one)); });
      break;
    case FOUR_CHAR_CODE("getd"):
    case FOUR_CHAR_CODE("dsiz"): status = GetDataOfEachToken(event, event_id, token, &result, GetWindowData); break;
    case FOUR_CHAR_CODE("setd"): {
      AEDesc data;
      status = AEGetParamDesc(event, FOUR_CHAR_CODE("data"), typeWildCard, &data);
      if (status != noErr) return status;
      // One data descriptor serves all tokens, so setting a list of windows gives each the same
      // value; it is released only after the walk.
      status = ForEachToken(token, false, &result,
                            [&](const AEDesc* one, AEDesc*) { return SetWindowProperty(record_of(one), &data); });
      ReleaseDesc(&data);
      break;
    }
    default: return errAEEventNotHandled;
  }
  // The walks that do not collect leave result null, so close, delete and set add no direct object
  // to the reply.
  return PutResultInReply(status, reply, &result);
}

}  // namespace

// The entry point for window events; the unnamed last parameter is ignored. Anything thrown while
// routing comes back as an error status.
OSErr HandleWindowEvent(const AppleEvent* event, AppleEvent* reply, AEEventClass event_class, AEEventID event_id,
                        const AEDesc* token, SInt32) {
  return GuardedScriptCall([&] { return RouteWindowEvent(event, reply, event_class, event_id, token); });
}
