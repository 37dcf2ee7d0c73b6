/*
 * Opens, fills and closes the windows that show lists of shortcuts, and feeds their rows to the
 * Data Browser. A fixed table holds the window records; a slot whose window is null is free, and
 * the browser callbacks find their record by searching the table for the control that calls them.
 * open_shortcut_list_window takes a free slot and makes the window from the nib, then Build joins
 * window, columns, list and handlers in an order the callbacks rely on. From then on rows are
 * looked up by item id in the record's shortcut list. close_shortcut_list_window undoes this and
 * frees the slot, neither asking nor saving.
 */
#include "shortcuts/ShortcutListWindow.h"

#include "core/Assertions.h"
#include "core/CFObject.h"
#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "core/Icon.h"
#include "core/LocalizedText.h"
#include "core/StringUtilities.h"
#include "core/TextEncodings.h"
#include "core/toolbox/UCarbonToolbox.h"
#include "engine/ConnectionErrors.h"
#include "engine/ListedFolderNotes.h"
#include "platform/AppleHelp/AppleHelp.h"
#include "platform/HIToolbox/DesktopServices.h"
#include "prefs/Preferences.h"
#include "remote/RemoteItemSpec.h"
#include "shortcuts/ShortcutEditing.h"
#include "shortcuts/ShortcutIteration.h"
#include "shortcuts/ShortcutListBehaviour.h"
#include "shortcuts/ShortcutListDrags.h"
#include "shortcuts/ShortcutListItems.h"
#include "shortcuts/ShortcutListSaving.h"
#include "ui/CarbonStatus.h"
#include "ui/DataBrowser.h"
#include "ui/EventHandlers.h"
#include "ui/EventParameters.h"
#include "ui/IBNib.h"
#include "ui/ListCallbacks.h"
#include "ui/ScriptRecorders.h"
#include "ui/WindowUtilities.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <boost/format.hpp>

#include <sys/mman.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <type_traits>

::WindowRef sShortcutsWindow = nullptr;

namespace {

// The view class name registered in init_shortcut_list_windows, under which the list view is made.
constexpr const char* kShortcutListClass = "com.tallowin.ShortcutList";
constexpr UInt16 kColumnMinimum = 50;
constexpr UInt16 kColumnMaximum = 16000;
constexpr UInt16 kLockColumnMaximum = 70;
constexpr int kIconSize = 16;

// Null until init_shortcut_list_windows maps the table. Slots never move, so a record's address
// may be kept in the window's refcon while the window is open.
BookmarkWindow* sBookmarkWindows = nullptr;
// The number for the next window opened without a title. It counts up for the whole run, so the
// number of a closed window is not given out again.
int sUntitledCounter = 0;

// Build tests each hook before calling it, so an unset one is simply passed over.
ShortcutListWindowHooks& Hooks() {
  static ShortcutListWindowHooks hooks;
  return hooks;
}

// The line comes from the caller's __LINE__, so a report points at the failed call and not at this
// helper.
void Check(OSStatus status, long line) {
  if (status != noErr) InlineAssertReport("bwind", line);
}

// Undoes the sum AddColumn makes, base plus kind. Base + 6 gives kind 6, while base + 7 and the
// browser's own properties below the base give kShortcutListNoKind.
SInt16 KindOfProperty(DataBrowserPropertyID property) {
  if (property < kShortcutColumnPropertyBase || property > kShortcutColumnPropertyBase + 6) return kShortcutListNoKind;
  return SInt16(property - kShortcutColumnPropertyBase);
}

// Searches the table, since the callbacks are handed only the control. The window test keeps a
// null browser from matching a free slot, whose browser is null too.
BookmarkWindow* RecordOfBrowser(ControlRef browser) {
  if (sBookmarkWindows == nullptr) return nullptr;
  for (int i = 0; i < kShortcutListWindowTableSize; ++i)
    if (sBookmarkWindows[i].window != nullptr && sBookmarkWindows[i].browser == browser) return &sBookmarkWindows[i];
  return nullptr;
}

QImage ImageOf(::IconRef icon) { return icon != nullptr ? QuoltIconRefCreateImage(icon, kIconSize) : QImage(); }

// The closed lock, registered from the bundle once per run.
const Utilities::Icon& ClosedLockIcon() {
  static const Utilities::Icon icon =
      Utilities::Icon::FromBundleResource(FOUR_CHAR_CODE("QuLT"), FOUR_CHAR_CODE("LOKC"), "lock_closed");
  return icon;
}

const Utilities::Icon& OpenLockIcon() {
  static const Utilities::Icon icon =
      Utilities::Icon::FromBundleResource(FOUR_CHAR_CODE("QuLT"), FOUR_CHAR_CODE("LOKO"), "lock_open");
  return icon;
}

// A shortcut's lock: closed when its connection is encrypted, open when it
// is only authenticated, none for plain FTP.
const Utilities::Icon* LockOf(const ShortcutRecord& record) {
  // SFTP gets the closed lock whatever the protection field says; only the two Kerberos kinds look
  // at it. A GSSAPI record with protection 0 therefore shows the open lock.
  switch (record.connection_kind) {
    case kShortcutConnectionSFTP: return &ClosedLockIcon();
    case kShortcutConnectionGSSAPI:
    case kShortcutConnectionKerberosIV: return record.protection ? &ClosedLockIcon() : &OpenLockIcon();
    default: return nullptr;
  }
}

// Builds the record's URL and parses it again to get one part, so the host, user and path columns
// agree with the URL. A URL that does not parse gives empty text, not an error.
std::string URLPart(const ShortcutRecord& record, SInt16 kind) {
  std::optional<RemoteItemSpec> spec =
      RemoteItemSpec::TryParseURL(shortcut_record_url(&record), MakeEncodingList(kCFStringEncodingUTF8));
  if (!spec) return "";
  switch (kind) {
    case kShortcutListHostKind: return spec->GetHostText();
    case kShortcutListUserKind: return spec->GetUser();
    case kShortcutListPathKind: return spec->GetPath();
    default: return "";
  }
}

// What a row shows; editing in place comes with the list's item callbacks.
OSStatus ItemData(ControlRef browser, DataBrowserItemID item, DataBrowserPropertyID property,
                  DataBrowserItemDataRef data, Boolean set_value) {
  // The browser can ask before the list exists or about a row that is gone; both are answered with
  // errDataBrowserItemNotFound.
  BookmarkWindow* window = RecordOfBrowser(browser);
  if (window == nullptr || window->shortcuts == nullptr) return errDataBrowserItemNotFound;
  ShortcutRecord record;
  if (item == kDataBrowserNoItem || !shortcut_record_by_id(window->shortcuts, item, &record))
    return errDataBrowserItemNotFound;
  // Here the property being asked about is carried inside the data, not in the property argument,
  // so it has to be read out first. A column that can't be edited leaves the data as it came.
  if (property == kDataBrowserItemIsEditableProperty) {
    DataBrowserPropertyID asked = 0;
    Check(GetDataBrowserItemDataProperty(data, &asked), __LINE__);
    if (!shortcut_property_is_editable(asked)) return noErr;
    Check(SetDataBrowserItemDataBooleanValue(data, true), __LINE__);
    return noErr;
  }
  if (property == kDataBrowserItemIsActiveProperty) return SetDataBrowserItemDataBooleanValue(data, true);
  // The list is flat: no row can be opened to show others.
  if (property == kDataBrowserItemIsContainerProperty) return SetDataBrowserItemDataBooleanValue(data, false);
  // From here on a set_value call is the end of an edit in place. The typed text is turned into
  // UTF-8 and its reference released before set_shortcut_item_text decides what to do with it.
  if (set_value) {
    CFStringRef text = nullptr;
    if (GetDataBrowserItemDataText(data, &text) != noErr || text == nullptr) return errDataBrowserInvalidPropertyData;
    const std::string typed = Utilities::CFStringToUTF8(text);
    CFRelease(text);
    return set_shortcut_item_text(window, item, property, typed);
  }
  const SInt16 kind = KindOfProperty(property);
  switch (kind) {
    case kShortcutListNameKind: {
      // A missing icon does not fail the cell: the name is still set below. The icon reference is
      // released once its image has been handed over.
      IconRef icon = nullptr;
      if (shortcut_item_icon(SInt16(record.item_kind), &icon) == noErr && icon != nullptr) {
        QuoltSetDataBrowserItemDataImage(data, ImageOf(icon));
        ReleaseIconRef(icon);
      }
      return SetDataBrowserItemDataText(data, Whisper::MakeCFString(shortcut_record_name(&record)).Get());
    }
    case kShortcutListHostKind:
    case kShortcutListUserKind:
    case kShortcutListPathKind:
      return SetDataBrowserItemDataText(data, Whisper::MakeCFString(URLPart(record, kind)).Get());
    case kShortcutListLockKind:
      // A plain FTP row has no lock; its cell stays empty and that counts as success.
      if (const Utilities::Icon* lock = LockOf(record))
        return QuoltSetDataBrowserItemDataImage(data, ImageOf(lock->Get()));
      return noErr;
    default: return errDataBrowserPropertyNotFound;
  }
}

// Answers whether the first row comes before the second. Rows equal under the column's sort key
// fall back to their ids, so two different rows never compare as equal: with equal names, item 3
// comes before item 7.
Boolean ItemCompare(ControlRef browser, DataBrowserItemID one, DataBrowserItemID two, DataBrowserPropertyID property) {
  BookmarkWindow* window = RecordOfBrowser(browser);
  if (window == nullptr || window->shortcuts == nullptr) return one < two;
  SInt32 order = shortcut_list_compare_ids(window->shortcuts, one, two, sort_key_for_column(KindOfProperty(property)));
  return order != 0 ? order < 0 : one < two;
}

// Only double clicks matter here; selection and other notices are ignored. The modifier keys are
// read at the time of the notice, as the message does not carry them.
void ItemNotification(ControlRef browser, DataBrowserItemID item, DataBrowserItemNotification message) {
  if (message != kDataBrowserItemDoubleClicked) return;
  if (BookmarkWindow* window = RecordOfBrowser(browser))
    shortcut_item_double_clicked(window, item, GetCurrentKeyModifiers());
}

// The list's contextual menu, made anew for each click; the list hands it
// back to ContextualMenuSelected once it closed. A failure shows no menu.
void GetContextualMenu(ControlRef browser, MenuRef* menu, UInt32* help_type, CFStringRef* help_text) {
  *menu = nullptr;
  *help_type = kCMHelpItemRemoveHelp;
  *help_text = nullptr;
  try {
    // Release gives the menu's reference up to the list, and ContextualMenuSelected drops it
    // later. The outputs are set beforehand, so an exception leaves a null menu.
    if (BookmarkWindow* window = RecordOfBrowser(browser)) *menu = make_shortcut_contextual_menu(window).Release().Get();
  } catch (...) {
    LogCurrentException();
  }
}

// The chosen item has sent its command already; only the menu is left,
// and the help book when help was chosen.
void ContextualMenuSelected(ControlRef, MenuRef menu, UInt32 selection_type, SInt16, MenuItemIndex) {
  if (menu != nullptr) ReleaseMenu(menu);
  if (selection_type != kCMShowHelpSelected) return;
  if (OSStatus status = AHGotoPage(CFSTR("Quolt Help"), nullptr, nullptr); status != noErr)
    show_error_alert(OSErr(status), nullptr);
}

// One set of callbacks serves every list window, which is why each callback starts from
// RecordOfBrowser. It is static because the windows are given its address.
const DataBrowserCallbacks& Callbacks() {
  static const DataBrowserCallbacks callbacks = [] {
    DataBrowserCallbacks made{};
    // InitDataBrowserCallbacks reads the version to know which layout to clear, so it must be set
    // first; the callbacks are filled in afterwards or they would be wiped.
    made.version = kDataBrowserLatestCallbacks;
    Check(InitDataBrowserCallbacks(&made), __LINE__);
    made.u.v1.itemDataCallback = ItemData;
    made.u.v1.itemCompareCallback = ItemCompare;
    made.u.v1.itemNotificationCallback = ItemNotification;
    made.u.v1.getContextualMenuCallback = GetContextualMenu;
    made.u.v1.selectContextualMenuCallback = ContextualMenuSelected;
    return made;
  }();
  return callbacks;
}

// The list the nib's placeholder becomes; its columns are the window's own.
QWidget* MakeShortcutList() { return QuoltNewDataBrowserView(nullptr, 0); }

// Cuts a title that is too long for the entry's fixed field.
void SetTitle(ColumnEntry& entry, const std::string& title) {
  copyCStringBounded(entry.title, title.c_str(), sizeof entry.title);
}

// The lock column has no text and falls to the default; AddColumn gives its header a picture
// instead.
std::string LocalizedTitle(SInt16 kind) {
  switch (kind) {
    case kShortcutListNameKind: return Localize("Name", "Shortcut List Column Title");
    case kShortcutListHostKind: return Localize("Hostname", "Shortcut List Column Title");
    case kShortcutListUserKind: return Localize("Username", "Shortcut List Column Title");
    case kShortcutListPathKind: return Localize("Path", "Shortcut List Column Title");
    default: return "";
  }
}

// Starts from an all-zero entry, so the title and the other flags are empty and not left over from
// the slot's earlier contents.
ColumnEntry Entry(SInt16 kind, SInt16 width, UInt8 first_flag = 0) {
  ColumnEntry entry{};
  entry.kind = kind;
  entry.width = width;
  entry.flags[0] = first_flag;
  return entry;
}

// The division drops an incomplete entry at the end, and a null handle counts as no entries. Both
// readers of saved columns bound their loops with this.
size_t EntryCount(Handle saved_columns) {
  return saved_columns != nullptr ? size_t(GetHandleSize(saved_columns)) / sizeof(ColumnEntry) : 0;
}

// The index must be below EntryCount, as it is not checked here. Copying the bytes out avoids
// relying on the handle's alignment and leaves the saved data unchanged when the caller edits the
// entry.
ColumnEntry SavedEntry(Handle saved_columns, size_t index) {
  ColumnEntry entry;
  std::memcpy(&entry, *saved_columns + index * sizeof entry, sizeof entry);
  return entry;
}

// Adds one column at the right end, so the order of the entries is the order on screen. The kind
// must not be negative, because it is added to the property base; Build filters such entries out.
// The entry's title is rewritten on the way.
void AddColumn(BookmarkWindow* window, ColumnEntry& entry) {
  DataBrowserListViewColumnDesc column{};
  column.propertyDesc.propertyID = kShortcutColumnPropertyBase + DataBrowserPropertyID(entry.kind);
  column.headerBtnDesc.version = kDataBrowserListViewLatestHeaderDesc;
  column.headerBtnDesc.titleOffset = 0;
  const bool lock = entry.kind == kShortcutListLockKind;
  column.propertyDesc.propertyType = entry.kind == kShortcutListNameKind ? kDataBrowserIconAndTextType
                                     : lock                              ? kDataBrowserIconType
                                                                         : kDataBrowserTextType;
  // ItemData asks the same function when the browser wants to know whether a cell can be edited,
  // so column and cells give one answer.
  if (shortcut_property_is_editable(column.propertyDesc.propertyID))
    column.propertyDesc.propertyFlags |= kDataBrowserPropertyIsMutable;
  column.headerBtnDesc.minimumWidth = lock ? UInt16(kLockColumnWidth) : kColumnMinimum;
  column.headerBtnDesc.maximumWidth = lock ? kLockColumnMaximum : kColumnMaximum;
  column.headerBtnDesc.initialOrder = lock ? kDataBrowserOrderDecreasing : kDataBrowserOrderIncreasing;
  // Titles are always today's texts, whatever a saved list held.
  SetTitle(entry, LocalizedTitle(entry.kind));
  // The header description only borrows this string, so the object has to live until the column
  // has been added.
  Whisper::MCFObject<CFStringRef> title = Whisper::MakeCFString(entry.title);
  if (entry.title[0] != '\0') column.headerBtnDesc.titleString = title.Get();
  Check(AddDataBrowserListViewColumn(window->browser, &column, kDataBrowserListViewAppendColumn), __LINE__);
  if (lock)
    Check(QuoltSetDataBrowserListViewHeaderImage(window->browser, column.propertyDesc.propertyID,
                                                 ImageOf(ClosedLockIcon().Get()), true),
          __LINE__);
  // A negative width is raised to 0 before the cast; -5 would otherwise become 65531 as a UInt16.
  Check(SetDataBrowserTableViewNamedColumnWidth(window->browser, column.propertyDesc.propertyID,
                                                UInt16(std::max<SInt16>(entry.width, 0))),
        __LINE__);
}

// The window's port font stands for the list's font: the family of the
// font found for the name (the desktop's font when none has the name).
QFont WindowFont(UInt32 font_id, SInt16 size) {
  // Starts from the desktop's table font, so a failed name lookup or a size of 0 or less keeps
  // that part of it. Build measures the default column widths with the result.
  QFont font = QApplication::font("QTableView");
  try {
    font.setFamily(QString::fromStdString(getFontName(font_id, kFontFamilyName)));
  } catch (const OSError&) {
    LogCurrentException();
  }
  if (size > 0) font.setPointSize(size);
  return font;
}

// Walks from front to back and returns the first visible list window. The exception is the window
// being opened, which must not be placed relative to itself.
std::optional<Utilities::WindowRef> FrontListWindow(::WindowRef except) {
  for (::WindowRef window = FrontWindow(); window != nullptr; window = UCarbon::GetNextWindow(window))
    if (window != except && UCarbon::GetWindowKind(window) == kShortcutListWindowKind &&
        UCarbon::IsWindowVisible(window))
      return Utilities::WindowRef(window);
  return std::nullopt;
}

// Needs record->window to be set. The handlers keep the window reference instead of the record,
// since a slot can be cleared and taken by another window.
void InstallWindowHandlers(BookmarkWindow* record) {
  Utilities::WindowRef window(record->window);
  ::WindowRef key = record->window;
  // The window goes (or, for the main list, hides) once its close event is
  // over; the save option and whether an Apple event asked come with it.
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowClose>(
      window, [key](Utilities::WindowRef, Utilities::EventRef event) {
        // A close without these parameters, such as a click on the close box, asks about unsaved
        // changes and counts as not coming from an Apple event.
        const OSType option =
            event.GetOptionalParameter<Utilities::eventParamCloseSaveOption>().value_or(FOUR_CHAR_CODE("ask "));
        const bool interact = event.GetOptionalParameter<Utilities::eventParamCloseFromAppleEvent>().value_or(false);
        // By the time this runs the window may already be gone. The record is looked up afresh,
        // and when none is found the close is dropped.
        QTimer::singleShot(0, qApp, [key, option, interact] {
          if (BookmarkWindow* found = shortcut_list_window_record(key)) on_shortcut_list_close(found, option, interact);
        });
        // Marks the event as handled, so that the standard close does not dispose of the window
        // before the delayed call has asked or saved.
        return true;
      });
  install_shortcut_list_close_query(record);
  install_shortcut_list_behaviour(record);
  install_shortcut_list_drags(record);
  // Last, so that a close is seen before the window's own handler takes it.
  RecordIfInstalled(&ScriptRecorders::install_window_handlers, record->window);
}

// Fills a cleared record and its hidden window. It may throw at any step:
// open_shortcut_list_window then disposes of the list and clears the record, so whatever is made
// here has to be reachable from the record or owned by the window.
void Build(BookmarkWindow* record, Utilities::Window& made, const char* title, const Rect& bounds,
           const std::string& font_name, SInt16 font_size, Handle saved_columns, bool show) {
  const Utilities::WindowRef& window = made;
  // Set first, because a slot counts as taken, and can be found by window or browser, only while
  // this is not null.
  record->window = window.Get();
  window.SetKind(kShortcutListWindowKind);
  SetWRefCon(window.Get(), reinterpret_cast<SRefCon>(record));
  if (Hooks().install_window_commands) Hooks().install_window_commands(window.Get());
  if (Hooks().add_window_item) Hooks().add_window_item(window.Get());

  if (title != nullptr) {
    // A given title is cut to fit this buffer.
    char cut[256];
    copyCStringBounded(cut, title, sizeof cut);
    window.SetTitle(cut);
  } else {
    window.SetTitle(untitled_shortcut_list_title(sUntitledCounter++));
  }

  // The font must be known before the columns, whose default widths are measured in it.
  record->fontID = findFontByName(font_name);
  record->fontSize = font_size;
  const QFont font = WindowFont(record->fontID, font_size);
  const QFontMetrics metrics(font);
  make_shortcut_list_columns(
      saved_columns, [&](const std::string& text) { return metrics.horizontalAdvance(QString::fromStdString(text)); },
      record->columns);

  // The list and record->browser have to exist before the callbacks are installed below; otherwise
  // the browser's first questions would find no record or no rows.
  record->shortcuts = shortcut_list_new();

  const Utilities::ControlRef browser = window.GetControlByID(Utilities::ControlID(0));
  record->browser = browser.Get();
  Utilities::SetClickActivation(browser, ClickActivationResult(2));
  if (Hooks().install_list_commands) Hooks().install_list_commands(browser.Get());
  browser.BindToParent(true, true, true, true);
  Utilities::InstallDataBrowserKeyHandler(browser);
  Utilities::InstallScrollBarHandlers(browser);
  set_shortcut_list_font(record, record->fontID, font_size);

  Check(SetDataBrowserCallbacks(record->browser, &Callbacks()), __LINE__);
  // Slots left unused by make_shortcut_list_columns hold kShortcutListNoKind and get no column.
  for (ColumnEntry& entry : record->columns)
    if (entry.kind >= 0) AddColumn(record, entry);

  InstallWindowHandlers(record);
  window.Position(FrontListWindow(window.Get()), kWindowCascadeOnParentWindow, bounds);
  if (show) window.Show();
  bindWindowBoundsToPreference(window, ShortcutListWindowPosition);
  // Comes last, so that a new window starts without unsaved changes whatever the set-up did.
  mark_shortcut_list_saved(record);
}

}  // namespace

ShortcutListWindowHooks& shortcut_list_window_hooks() { return Hooks(); }

// Later calls return at once, so each opening may call this. When the mapping fails it throws with
// the table still null, and the next call tries again.
void init_shortcut_list_windows() {
  if (sBookmarkWindows != nullptr) return;
  // One block for the whole run: opening a window allocates no record. It is
  // mapped on its own, so that the slots no window has used are pages of
  // zeros that take no memory (a free slot is all zeros): the table costs a
  // page at start rather than its 200 KB.
  static_assert(std::is_aggregate_v<BookmarkWindow> && std::is_trivially_destructible_v<BookmarkWindow>);
  // Anonymous pages start as zeros, which is just what a free slot looks like, so no constructor
  // runs over the table. The assertion above guards this: a member with a destructor would never
  // have it run for these slots.
  void* block = mmap(nullptr, sizeof(BookmarkWindow) * kShortcutListWindowTableSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
#ifdef __SANITIZE_ADDRESS__
  // The leak checker looks for pointers in the heap and in globals, not in
  // blocks mapped by hand: the windows' records are reached from here.
  __lsan_register_root_region(block, sizeof(BookmarkWindow) * kShortcutListWindowTableSize);
#endif
  sBookmarkWindows = static_cast<BookmarkWindow*>(block);
  // The class must be known before the first nib window is made, since the nib's placeholder
  // becomes a list through it.
  Check(QuoltRegisterViewClass(kShortcutListClass, MakeShortcutList), __LINE__);
  install_shortcut_list_file_commands();
  install_shortcut_editing_commands();
}

// For walking the table by index. The slot returned may be free, so callers have to test its
// window field; an index outside the table, or no table yet, gives null.
BookmarkWindow* shortcut_list_window_slot(int index) {
  if (sBookmarkWindows == nullptr || index < 0 || index >= kShortcutListWindowTableSize) return nullptr;
  return &sBookmarkWindows[index];
}

// A null window is refused first, since it would match the first free slot. Null is also the
// answer for a window that has closed, which the delayed close relies on.
BookmarkWindow* shortcut_list_window_record(::WindowRef window) {
  if (window == nullptr || sBookmarkWindows == nullptr) return nullptr;
  for (int i = 0; i < kShortcutListWindowTableSize; ++i)
    if (sBookmarkWindows[i].window == window) return &sBookmarkWindows[i];
  return nullptr;
}

std::string untitled_shortcut_list_title(int number) {
  return (boost::format(Localize("untitled shortcut list %1%", "New shortcut list window title; %1% = window number")) %
          number)
      .str();
}

// A null title gives the next untitled name, and null columns give the default set. On failure
// nothing stays open, the slot is free again and out is left alone.
OSStatus open_shortcut_list_window(const char* title, const Rect& bounds, const std::string& font_name,
                                   SInt16 font_size, Handle saved_columns, bool show, BookmarkWindow** out) {
  init_shortcut_list_windows();
  BookmarkWindow* record = nullptr;
  for (int i = 0; i < kShortcutListWindowTableSize && record == nullptr; ++i)
    if (sBookmarkWindows[i].window == nullptr) record = &sBookmarkWindows[i];
  // A full table refuses before anything is made.
  if (record == nullptr) return memFullErr;
  *record = BookmarkWindow{};
  // Declared outside the try so that the handler can clear the record first and destroy the window
  // second; callbacks during the destruction then find no record.
  std::optional<Utilities::Window> made;
  try {
    made.emplace(IBNib("ShortcutList").CreateWindow("Shortcut List Window"));
    CapturedErrorHandlerScope errors(ErrorHandler([] { show_current_exception_alert(); }));
    Build(record, *made, title, bounds, font_name, font_size, saved_columns, show);
  } catch (...) {
    OSStatus status = LogCurrentExceptionAndGetStatus();
    if (record->shortcuts != nullptr) shortcut_list_dispose(record->shortcuts);
    *record = BookmarkWindow{};
    made.reset();
    // An exception that maps to noErr must still count as a failure, so paramErr stands in for it.
    return status != noErr ? status : OSStatus(paramErr);
  }
  // Ownership passes to the record here. close_shortcut_list_window takes the reference back and
  // drops it.
  made->Release();
  if (out != nullptr) *out = record;
  return noErr;
}

// Opens an untitled, visible window with the user's default bounds and font. out is written only
// on success.
OSStatus new_shortcut_list_window(BookmarkWindow** out) {
  BookmarkWindow* made = nullptr;
  OSStatus status = open_shortcut_list_window(nullptr, ShortcutListWindowPosition.Get(), DefaultShortcutListFont.Get(),
                                              DefaultShortcutListFontSize.Get(), nullptr, true, &made);
  if (status == noErr && out != nullptr) *out = made;
  return status;
}

// Gives the listed-folder code a way to open its results as a shortcut list. The window is opened
// hidden and shown only when all rows are in.
void install_search_results_window() {
  listed_folder_hooks().open_shortcut_list_window = [](const std::string& title,
                                                       const std::vector<ShortcutRecord>& records) -> OSErr {
    BookmarkWindow* window = nullptr;
    OSStatus status = open_shortcut_list_window(title.c_str(), ShortcutListWindowPosition.Get(),
                                                DefaultShortcutListFont.Get(), DefaultShortcutListFontSize.Get(),
                                                nullptr, false, &window);
    if (status != noErr) return OSErr(status);
    // The server's order, whatever the list's own sort would make of it.
    for (const ShortcutRecord& record : records) {
      // The list assigns the id and the browser row is added under the same one, which is how
      // ItemData later finds the record. An append result below 1 is a failure.
      UInt32 id = 0;
      if (shortcut_list_append(window->shortcuts, &record, &id) < 1 ||
          AddDataBrowserItems(window->browser, kDataBrowserNoItem, 1, &id, kDataBrowserItemNoProperty) != noErr) {
        // No window with part of the results: the failure is shown instead.
        close_shortcut_list_window(window);
        return memFullErr;
      }
    }
    const Utilities::WindowRef shown(window->window);
    shown.Show();
    shown.Select();
    return noErr;
  };
}

// Tells whether saved columns are usable: known kinds must have a width of at least 1 and appear
// once. Kinds outside 0 to 6 are skipped, so kinds 0, 9, 1 pass while 0, 1, 0 fail. A null handle
// passes, as it has no entries.
bool check_saved_columns(Handle saved_columns) {
  bool seen[kShortcutListColumnSlots] = {};
  for (size_t i = 0; i < EntryCount(saved_columns); ++i) {
    ColumnEntry entry = SavedEntry(saved_columns, i);
    if (entry.kind < 0 || entry.kind > 6) continue;
    if (entry.width < 1 || seen[entry.kind]) return false;
    seen[entry.kind] = true;
  }
  return true;
}

// Fills the slots from the saved columns, or with the defaults when there are none, and sees to it
// that a lock column is present. measure gives a text's width in the window's font.
void make_shortcut_list_columns(Handle saved_columns, const std::function<int(const std::string&)>& measure,
                                ColumnEntry (&columns)[kShortcutListColumnSlots]) {
  for (ColumnEntry& entry : columns) entry = Entry(kShortcutListNoKind, 0);
  if (saved_columns == nullptr) {
    auto sample = [&](const char* text, const char* comment) { return measure(Localize(text, comment)); };
    // Default widths follow a translated sample text plus a fixed allowance: a sample measuring
    // 120 makes the name column 164 wide, and the others 144.
    columns[0] = Entry(kShortcutListNameKind,
                       SInt16(sample("My Favorite Server", "Shortcut List Name Column Default Width String") + 44));
    columns[1] = Entry(kShortcutListHostKind,
                       SInt16(sample("ftp.example.com", "Shortcut List Hostname Column Default Width String") + 24));
    columns[2] = Entry(kShortcutListLockKind, kLockColumnWidth, 1);
    columns[3] = Entry(kShortcutListUserKind,
                       SInt16(sample("anonymous", "Shortcut List Username Column Default Width String") + 24));
    columns[4] = Entry(kShortcutListPathKind,
                       SInt16(sample("/pub/folder/readme.txt", "Shortcut List Path Column Default Width String") + 24));
    return;
  }
  // Shown kinds only; the slots are few, and one stays for the lock.
  int used = 0;
  bool lock = false;
  for (size_t i = 0; i < EntryCount(saved_columns); ++i) {
    ColumnEntry entry = SavedEntry(saved_columns, i);
    const SInt16 kind = entry.kind;
    if (kind != kShortcutListNameKind && kind != kShortcutListHostKind && kind != kShortcutListLockKind &&
        kind != kShortcutListUserKind && kind != kShortcutListPathKind)
      continue;
    // Only the first saved lock counts, and it is widened to at least kLockColumnWidth, which is
    // also the minimum AddColumn sets.
    if (kind == kShortcutListLockKind) {
      if (lock) continue;
      lock = true;
      entry.width = std::max(entry.width, kLockColumnWidth);
    }
    // Until a lock has turned up, the last slot is held back for it. Further columns are dropped
    // when only that slot is left, but a lock arriving later can still take it.
    const int room = lock ? kShortcutListColumnSlots : kShortcutListColumnSlots - 1;
    if (used >= room) continue;
    // Saved bytes may lack an end to the title, so one is forced before the entry is kept.
    entry.title[sizeof entry.title - 1] = '\0';
    columns[used++] = entry;
  }
  if (lock) return;
  // Without a saved lock, one goes just before the path column, or at the end when there is no
  // path. Name, host, user, path gives used = 4 and at = 3: the path moves to slot 4 and the lock
  // takes slot 3.
  int at = used;
  for (int i = 0; i < used; ++i)
    if (columns[i].kind == kShortcutListPathKind) {
      at = i;
      break;
    }
  // Runs from the end backwards so that no entry is overwritten before it has been moved; the slot
  // held back above makes room for the last one.
  for (int i = used; i > at; --i) columns[i] = columns[i - 1];
  columns[at] = Entry(kShortcutListLockKind, kLockColumnWidth, 1);
}

// Call this after a change to the list. The flag is set before the autosave, so a main list that
// could not be saved still counts as modified.
void mark_shortcut_list_modified(BookmarkWindow* window) {
  window->modified = 1;
  SetWindowModified(window->window, true);
  // Other lists stay modified until the user saves them.
  autosave_main_shortcut_list(window);
}

// Clears the record's flag and the window's mark together, as mark_shortcut_list_modified sets
// them together. It writes nothing to disk.
void mark_shortcut_list_saved(BookmarkWindow* window) {
  window->modified = 0;
  SetWindowModified(window->window, false);
}

// Closes at once and loses unsaved changes; asking belongs to the callers. The record is cleared
// before the window reference is dropped, so handlers running during the window's end find no
// record with a disposed list. A null or already cleared record is ignored.
void close_shortcut_list_window(BookmarkWindow* window) {
  if (window == nullptr || window->window == nullptr) return;
  if (window->shortcuts != nullptr) shortcut_list_dispose(window->shortcuts);
  ::WindowRef owned = window->window;
  *window = BookmarkWindow{};
  // The record held the window's one reference.
  Utilities::Window adopted(owned);
}
