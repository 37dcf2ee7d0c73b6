/*
 * Wraps window, control, clipboard, font and list-view calls in plain functions. Many queries turn
 * a failure into null, false or zero, while calls whose failure matters return the status or
 * throw. Some build on others: flashing a dialog item goes through setControlHilite, which looks
 * for the front window, and revealing a list item relies on the row and item counts. The two
 * binding functions install handlers that refer to the caller's preference, so it must live as
 * long as those handlers can run.
 */
#include "ui/WindowUtilities.h"

#include "core/ErrorHandling.h"
#include "core/HandleUtilities.h"
#include "core/LocalizedText.h"
#include "core/SystemSettings.h"
#include "core/TextEncodings.h"
#include "core/toolbox/UCarbonToolbox.h"
#include "platform/AppleHelp/AppleHelp.h"
#include "platform/Media/MediaMovie.h"
#include "platform/MemoryManager/MacMemory.h"
#include "prefs/Preference.h"
#include "prefs/Preferences.h"
#include "remote/RemoteItemSpec.h"
#include "ui/Alert.h"
#include "ui/CarbonStatus.h"
#include "ui/DataBrowser.h"
#include "ui/EventHandlers.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

bool ApplicationInBackground = false;

namespace {

// Together with the toolkit's creator code this names the window property that holds the reference
// value; reader and writer must use the same pair and the same size.
constexpr OSType kRefConTag = FOUR_CHAR_CODE("rfcn");
constexpr SInt16 kTransferWindowKind = 9;
constexpr SInt16 kApplicationWindowKinds = 8;

}  // namespace

// A tick is a sixtieth of a second: 10 ticks make 166666 microseconds. The ull keeps the product
// in 64 bits, since in 32 it would overflow from 4295 ticks on. The calling thread sleeps and
// handles no events meanwhile.
void delayTicks(UInt32 ticks) { std::this_thread::sleep_for(std::chrono::microseconds(ticks * 1000000ull / 60)); }

::WindowRef frontNonFloatingWindowRef() {
  // Walks from front to back. Hidden windows, and those whose class cannot be read, are passed
  // over like the floating ones.
  for (::WindowRef window = FrontWindow(); window != nullptr; window = UCarbon::GetNextWindow(window)) {
    WindowClass windowClass = 0;
    if (UCarbon::IsWindowVisible(window) && GetWindowClass(window, &windowClass) == noErr &&
        windowClass != kFloatingWindowClass && windowClass != kUtilityWindowClass)
      return window;
  }
  return nullptr;
}

void selectWindowRef(::WindowRef window) { SelectWindow(window); }

// Hands back the pointer it was given, so that the call can stand inside an expression.
Rect* getWindowGlobalPortBounds(::WindowRef window, Rect* bounds) {
  GetWindowBounds(window, kWindowGlobalPortRgn, bounds);
  return bounds;
}

void constrain_window_rect(::WindowRef window, Rect& rect) {
  try {
    QWidget* widget = QuoltWidgetOfWindow(window);
    if (widget == nullptr) throw std::runtime_error("constrain_window_rect: no such window");
    const Utilities::WindowRef ref(window);
    // A window that answers no size has 0 for it: its views' limits hold then.
    const Point asked_minimum = ref.GetMinimumSize(), asked_maximum = ref.GetMaximumSize();
    // The stricter of the two minimums holds, separately for width and height.
    QSize minimum = widget->minimumSize().expandedTo(QSize(asked_minimum.h, asked_minimum.v));
    QSize maximum = widget->maximumSize();
    if (asked_maximum.h > 0) maximum.setWidth(std::min<int>(maximum.width(), asked_maximum.h));
    if (asked_maximum.v > 0) maximum.setHeight(std::min<int>(maximum.height(), asked_maximum.v));
    QRect desktop;
    for (QScreen* screen : QGuiApplication::screens()) desktop |= screen->geometry();
    // The desktop is the rectangle around all screens: two of 1920 by 1080 side by side allow 3840
    // by 1080.
    if (!desktop.isEmpty()) maximum = maximum.boundedTo(desktop.size());
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    Rect result = rect;
    // Only the right and bottom edges move. A rectangle from 100 to 400 under a minimum width of
    // 500 gets its right edge at 600.
    if (width > maximum.width())
      result.right = SInt16(rect.left + maximum.width());
    else if (width < minimum.width())
      result.right = SInt16(rect.left + minimum.width());
    if (height > maximum.height())
      result.bottom = SInt16(rect.top + maximum.height());
    else if (height < minimum.height())
      result.bottom = SInt16(rect.top + minimum.height());
    // Assigned last, so an exception anywhere above leaves the caller's rectangle untouched.
    rect = result;
  } catch (...) {
    LogCurrentException();
  }
}

bool isMovieControllerVisible(const QWidget* controller) {
  // Before its window shows, a bar that nothing hid is taken as shown.
  return controller != nullptr && controller->isVisibleTo(controller->parentWidget());
}

SInt16 movieControllerHeight(const QWidget* controller) {
  return controller != nullptr ? SInt16(QuoltMovieControllerHeight()) : SInt16(0);
}

intptr_t getWindowRefCon(::WindowRef window) {
  // Stays 0 when the window has no such property to copy.
  intptr_t value = 0;
  GetWindowProperty(window, Utilities::kToolkitPropertyCreator, kRefConTag, sizeof value, nullptr, &value);
  return value;
}

void setWindowRefCon(::WindowRef window, intptr_t value) {
  SetWindowProperty(window, Utilities::kToolkitPropertyCreator, kRefConTag, sizeof value, &value);
}

ControlRef getDialogItemControl(DialogRef dialog, SInt16 item) {
  ControlRef control = nullptr;
  if (GetDialogItemAsControl(dialog, item, &control) != noErr) return nullptr;
  return control;
}

// Handles three requests: a part code shows that part pressed, kControlNoPart makes the control
// active and unpressed, and kControlInactivePart disables it. The control's present state is
// checked before each change, so repeating a request does nothing.
void setControlHilite(ControlRef control, ControlPartCode hilite) {
  if (control == nullptr) return;
  if (hilite == kControlNoPart) {
    // A transfer window behind others, or of a program in the background,
    // keeps its controls inactive.
    ::WindowRef window = UCarbon::GetControlOwner(control);
    // Here the request to activate is dropped without a sign to the caller, who has to ask again
    // once the window is in front.
    if (window != nullptr && UCarbon::GetWindowKind(window) == kTransferWindowKind &&
        (ApplicationInBackground || window != frontNonFloatingWindowRef()))
      return;
  }
  if (hilite != kControlNoPart && hilite != kControlInactivePart) {
    if (UCarbon::GetControlHilite(control) != hilite) HiliteControl(control, hilite);
  } else if (hilite == kControlNoPart) {
    if (!UCarbon::IsControlActive(control)) UCarbon::ActivateControl(control);
    if (UCarbon::GetControlHilite(control) != kControlNoPart) HiliteControl(control, kControlNoPart);
  } else if (UCarbon::IsControlActive(control)) {
    UCarbon::DeactivateControl(control);
  }
}

void hiliteDialogItem(DialogRef dialog, SInt16 item, ControlPartCode hilite) {
  setControlHilite(getDialogItemControl(dialog, item), hilite);
}

// Shows the press for a sixth of a second, blocking the thread. The release goes through
// kControlNoPart, so it also activates a control that was inactive, unless the rule for transfer
// windows holds it back.
void flashDialogItem(DialogRef dialog, SInt16 item) {
  hiliteDialogItem(dialog, item, kControlButtonPart);
  delayTicks(10);
  hiliteDialogItem(dialog, item, kControlNoPart);
}

// This and the next two ask for the keys held at the moment of the call, not those recorded in the
// event being handled.
bool isOptionKeyDown() { return (GetCurrentKeyModifiers() & optionKey) != 0; }
bool isShiftKeyDown() { return (GetCurrentKeyModifiers() & shiftKey) != 0; }
bool isCommandKeyDown() { return (GetCurrentKeyModifiers() & cmdKey) != 0; }

GDHandle screenDeviceAt(Point point) {
  for (GDHandle device = DMGetFirstScreenDevice(true); device != nullptr;
       device = DMGetNextScreenDevice(device, true)) {
    Rect bounds;
    // The right and bottom edges are outside, so a point on the border of two adjoining screens
    // belongs to just one: h 1920 is on the screen that starts there.
    if (QuoltGetScreenDeviceRect(device, &bounds) == noErr && point.v >= bounds.top && point.v < bounds.bottom &&
        point.h >= bounds.left && point.h < bounds.right)
      return device;
  }
  return nullptr;
}

bool isDialogOrAppWindow(::WindowRef window) {
  if (window == nullptr) return false;
  SInt16 kind = UCarbon::GetWindowKind(window);
  // Kind 2 is the Window Manager's dialog kind. Kinds 3 to 7 and the negative ones fail; a
  // transfer window, kind 9, passes here and in isAppWindow.
  return kind == 2 || kind >= kApplicationWindowKinds;
}

bool isAppWindow(::WindowRef window) {
  return window != nullptr && UCarbon::GetWindowKind(window) >= kApplicationWindowKinds;
}

bool rectInsideRect(const Rect& inner, const Rect& outer) {
  return inner.top >= outer.top && inner.left >= outer.left && inner.bottom <= outer.bottom &&
         inner.right <= outer.right;
}

bool cautionAlertC(const char* message) {
  Utilities::AlertParams params(Localize("OK", "Caution alert: OK button"),
                                Localize("Cancel", "Caution alert: Cancel button"), std::nullopt, {}, 1, 2);
  Utilities::Window alert = Utilities::CreateStandardAlert(kAlertCautionAlert, message, std::nullopt, params);
  // Any result other than the OK button counts as a refusal.
  return Utilities::RunStandardAlert(alert, false) == kAlertStdAlertOKButton;
}

// The converted string is a temporary that lives until the call returns, so its pointer stays
// valid while the alert runs.
bool cautionAlert(ConstStr255Param message) { return cautionAlertC(PascalToString(message).c_str()); }

void clipboardText(std::optional<std::string>& text) {
  // Cleared first, so neither an early return nor an exception leaves the caller with old text.
  text.reset();
  ScrapRef scrap = nullptr;
  Size size = 0;
  // A clipboard without text is an ordinary case and gives nothing; only a failure to read text
  // that was announced throws.
  if (UCarbon::GetCurrentScrap(&scrap) != noErr ||
      UCarbon::GetScrapFlavorSize(scrap, kScrapFlavorTypeText, &size) != noErr)
    return;
  std::string bytes(size_t(size), '\0');
  Utilities::ThrowIfOSStatus(UCarbon::GetScrapFlavorData(scrap, kScrapFlavorTypeText, &size, bytes.data()));
  // The read may deliver fewer bytes than were announced; size then holds the real number.
  bytes.resize(size_t(size));
  text = std::move(bytes);
}

void clipboardURL(std::optional<RemoteItemSpec>& spec) {
  spec.reset();
  std::optional<std::string> text;
  clipboardText(text);
  if (!text) return;
  // Either line-break character ends the line: "abc\r\ndef" gives "abc". Without one,
  // find_first_of returns npos and substr takes the whole text.
  std::string line = text->substr(0, text->find_first_of("\r\n"));
  // The desktop's clipboard holds Unicode text, which comes as UTF-8: read
  // in a one-byte preferred encoding alone, every character past ASCII would
  // become two wrong ones. Escapes that are no UTF-8 are read in it.
  spec = RemoteItemSpec::TryParseURL(
      line, MakeEncodingList(kCFStringEncodingUTF8, CFStringEncoding(PreferredEncoding.Get())));
}

OSStatus setClipboardText(const std::string& text) {
  ScrapRef scrap = nullptr;
  if (OSStatus status = UCarbon::GetCurrentScrap(&scrap); status != noErr) return status;
  // The length comes from the string, so zero bytes inside the text are passed on too.
  return UCarbon::PutScrapFlavor(scrap, kScrapFlavorTypeText, kScrapFlavorMaskNone, Size(text.size()), text.data());
}

OSStatus currentScrap(ScrapRef& scrap) { return UCarbon::GetCurrentScrap(&scrap); }

bool scrapHasFlavor(ScrapRef scrap, ScrapFlavorType flavor) {
  ScrapFlavorFlags flags = 0;
  // The flags themselves are not wanted; the status tells whether the flavor is there.
  return scrap != nullptr && GetScrapFlavorFlags(scrap, flavor, &flags) == noErr;
}

ATSUFontID findFontByName(const std::string& name) {
  // The kind of name is the outer loop, so a unique name matching the last font beats a full name
  // matching the first. Matching is exact, including case, and font IDs run from 1 up to and
  // including the count.
  for (FontNameCode code : {kFontUniqueName, kFontFullName, kFontFamilyName}) {
    for (ATSUFontID font = 1; font <= QuoltCountFonts(); ++font) {
      std::string candidate;
      if (QuoltGetFontName(font, code, &candidate) == noErr && candidate == name) return font;
    }
  }
  // The theme's application font stands in.
  std::string family = QuoltApplicationFontFamily();
  for (ATSUFontID font = 1; font <= QuoltCountFonts(); ++font) {
    std::string candidate;
    if (QuoltGetFontName(font, kFontFamilyName, &candidate) == noErr && candidate == family) return font;
  }
  ThrowWithReport(OSError(kATSUInvalidFontErr));
}

FMFontFamily fontFamilyByName(const std::string& name) { return QuoltFontFamilyOf(findFontByName(name)); }
FMFontFamily fontFamilyByName(const char* name) { return fontFamilyByName(std::string(name)); }

std::string getFontName(ATSUFontID font, FontNameCode code) {
  std::string name;
  Utilities::ThrowIfOSStatus(QuoltGetFontName(font, code, &name));
  return name;
}

OSStatus openHelpAnchor(const std::string& anchor) {
  Whisper::MCFObject<CFStringRef> anchorName = UTF8StringToCFString(anchor);
  return AHLookupAnchor(CFSTR("Quolt Help"), anchorName.Get());
}

void InstallURLErrorHelp() {
  // A help page that does not open leaves the alert as it is.
  SetURLHelpAnchorOpener([](const std::string& anchor) { openHelpAnchor(anchor); });
}

bool isAuthenticationKindAvailable(const ShortcutRecord& record) {
  switch (record.connection_kind) {
    case 0:
    case 3: return true;
    // The capability bits decide here, so the same record can be usable on one system and not on
    // another.
    case 1: return (SystemCapabilities & kCapGSSAPI) != 0;
    case 2: return (SystemCapabilities & kCapKClient) != 0;
    default: return false;
  }
}

void bindWindowBoundsToPreference(const Utilities::WindowRef& window, Preference<Rect>& preference) {
  // One lambda serves both handlers. It holds the preference by reference, so the preference must
  // outlive the window.
  auto keep = [&preference](const Utilities::WindowRef& changed) {
    Rect bounds;
    if (GetWindowBounds(changed.Get(), kWindowGlobalPortRgn, &bounds) == noErr) preference.Set(bounds);
    return false;  // others may want to know too
  };
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowBoundsChanged>(window, keep);
  // Activation stores the bounds as well, so a window that is never moved or resized still gets
  // them recorded.
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowActivated>(window, keep);
}

// ---- List views ----

UInt16 countVisibleDataBrowserRows(ControlRef browser) {
  Rect bounds;
  UInt16 header = 0, row = 0;
  Boolean horizontal = false, vertical = false;
  // A row height of 0 is refused too, because it is the divisor below.
  if (GetDataBrowserListViewHeaderBtnHeight(browser, &header) != noErr ||
      GetDataBrowserTableViewRowHeight(browser, &row) != noErr ||
      GetDataBrowserHasScrollBars(browser, &horizontal, &vertical) != noErr || row == 0)
    return 0;
  UCarbon::GetControlBounds(browser, &bounds);
  UInt16 height = UInt16(bounds.bottom - bounds.top);
  // Only whole rows count: height 300, header 17 and a scroll bar of 15 leave 268, which at 18 a
  // row makes 14.
  return UInt16(UInt16(height - header - (horizontal ? 15 : 0)) / row);
}

UInt32 countDataBrowserItems(ControlRef browser) {
  UInt32 count = 0;
  // The false means no descent into containers: only items at the top level are counted.
  if (GetDataBrowserItemCount(browser, kDataBrowserNoItem, false, kDataBrowserItemAnyState, &count) != noErr) return 0;
  return count;
}

DataBrowserItemID firstSelectedDataBrowserItem(ControlRef browser) {
  Handle items = nullptr;
  // Starts empty and is filled by the list with the selected IDs, one after another; it must be
  // disposed of below on every path.
  if (allocateHandle(&items, 0) != noErr) return kDataBrowserNoItem;
  DataBrowserItemID first = kDataBrowserNoItem;
  if (GetDataBrowserItems(browser, kDataBrowserNoItem, false, kDataBrowserItemIsSelected, items) == noErr) {
    size_t count = size_t(GetHandleSize(items)) / sizeof(DataBrowserItemID);
    DataBrowserTableViewRowIndex lowest = 0;
    for (size_t i = 0; i < count; ++i) {
      DataBrowserItemID item;
      // Goes through the handle anew for each item, since a handle's block may move between calls.
      std::memcpy(&item, *items + i * sizeof item, sizeof item);
      DataBrowserTableViewRowIndex row = 0;
      // Ends the search but keeps the best item found so far.
      if (GetDataBrowserTableViewItemRow(browser, item, &row) != noErr) break;
      // The IDs need not come in row order: for rows 7, 3 and 5 the item in row 3 wins. The first
      // item is taken whatever its row, so the initial 0 in lowest is never compared.
      if (first == kDataBrowserNoItem || row < lowest) {
        first = item;
        lowest = row;
      }
    }
  }
  DisposeHandle(items);
  return first;
}

OSStatus revealDataBrowserItem(ControlRef browser, DataBrowserItemID item, DataBrowserPropertyID property,
                               DataBrowserRevealOptions options) {
  // The list's own scrolling is tried first, and the result is then checked against the item's
  // real rectangle; the manual way is only for when that check fails.
  if (OSStatus status = RevealDataBrowserItem(browser, item, property, options); status != noErr) return status;
  Rect part, bounds;
  UCarbon::GetControlBounds(browser, &bounds);
  if (GetDataBrowserItemPartBounds(browser, item, property, kDataBrowserPropertyEnclosingPart, &part) == noErr &&
      rectInsideRect(part, bounds))
    return noErr;
  // Not in view after all: scroll it into the middle by hand.
  UInt16 height = 0;
  UInt32 top = 0, left = 0;
  DataBrowserTableViewRowIndex row = 0;
  if (OSStatus status = GetDataBrowserTableViewRowHeight(browser, &height); status != noErr) return status;
  if (OSStatus status = GetDataBrowserScrollPosition(browser, &top, &left); status != noErr) return status;
  if (OSStatus status = GetDataBrowserTableViewItemRow(browser, item, &row); status != noErr) return status;
  // Signed 64-bit values, because r - v goes below zero for rows near the top and would wrap
  // around in the unsigned types.
  SInt64 h = height, t = top, r = row, v = countVisibleDataBrowserRows(browser);
  // With row height 18, 14 visible rows and row 20, a scroll position above 108 and up to 360
  // counts as showing the row, and nothing is moved.
  if (t <= r * h && t > h * (r - v)) return noErr;
  // Half a view above the row: 18 * (20 - 7) = 234.
  SInt64 position = h * (r - v / 2);
  // Not past the last full view: with 25 items the limit is 18 * (25 - 14) = 198, so 234 becomes
  // 198.
  position = std::min(position, h * (SInt64(countDataBrowserItems(browser)) - v));
  // Must come after the upper limit, which is negative when the list is shorter than its view: 10
  // items give -72, and this makes it 0 before the unsigned conversion.
  position = std::max<SInt64>(position, 0);
  // Also scrolls back to the left edge.
  return SetDataBrowserScrollPosition(browser, UInt32(position), 0);
}

OSStatus bindListLayoutToPreference(ControlRef browser, Preference<Utilities::DataBrowserLayout>& preference) {
  Utilities::ControlRef list(browser);
  // The control reference is copied into the handlers, but the preference is held by reference and
  // must outlive them.
  auto keep = [list, &preference] {
    preference.Set(list.GetDataBrowserLayout());
    return false;  // the columns' own binding wants the event too
  };
  Utilities::InstallTypedEventHandler<kEventClassControl, kEventControlBoundsChanged>(list, keep);
  // The owner is looked up now, so the list must already be in its window. Storing at closing
  // catches column changes made since the last change of bounds.
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowClosed>(list.GetOwner(), keep);
  return noErr;
}

OSStatus getFlavorDataBounded(DragRef drag, DragItemRef item, FlavorType type, void* buffer, Size* size,
                              UInt32 offset) {
  // size is both the limit going in and the count coming out, so a null or negative one is
  // rejected before anything is asked.
  if (size == nullptr || *size < 0) return paramErr;
  Size flavorSize = 0;
  if (OSStatus status = GetFlavorDataSize(drag, item, type, &flavorSize); status != noErr) return status;
  // The flavor's size counts from its start, the read from the offset.
  Size available = Size(offset) < flavorSize ? flavorSize - Size(offset) : 0;
  if (*size > available) *size = available;
  return GetFlavorData(drag, item, type, buffer, size, offset);
}
