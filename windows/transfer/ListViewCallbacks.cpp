/*
 * Answers the DataBrowser list of a transfer window from the window's records and turns the user's
 * actions in it into commands. The list calls back for cell data, comparisons, sorting and events,
 * and each callback finds its TransferWindow through the control property that set_list_record
 * stores, so a list needs that set before its rows can be filled. Commands leave through the
 * installed TransferListActions and the rename issuer, which are shared by all windows. The rest
 * checks a stored column layout, fills the path menu with its proxy icon, and has items typed
 * again when the type settings change.
 */
#include "windows/transfer/ListViewCallbacks.h"

#include "core/Assertions.h"
#include "core/CFObject.h"
#include "core/Errors.h"
#include "core/Icon.h"
#include "core/TextEncodings.h"
#include "engine/Commands.h"
#include "engine/RemotePathRules.h"
#include "engine/WindowAccessSpecs.h"
#include "engine/WindowTable.h"
#include "files/FileNameExtensions.h"
#include "net/ItemRecords.h"
#include "net/ItemRecordsSort.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "platform/HIToolbox/DataBrowserSorting.h"
#include "platform/HIToolbox/DesktopServices.h"
#include "platform/MemoryManager/MacMemory.h"
#include "prefs/Preferences.h"
#include "ui/DataTag.h"
#include "ui/ListCallbacks.h"
#include "ui/RemotePathMenu.h"
#include "windows/transfer/TransferWindowObject.h"

#include <QImage>

#include <cstring>
#include <map>
#include <string>
#include <unordered_map>

namespace {

TransferListActions& Actions() {
  // Made at first use, so the actions can be set or read at any point of the program's start
  // without depending on the order of static objects.
  static TransferListActions actions;
  return actions;
}

RenameCommandIssuer& Issuer() {
  static RenameCommandIssuer issuer;
  return issuer;
}

// Storing and reading the record must use this same tag, creator and pointer type. The property
// holds a bare pointer and does not own the record.
constexpr OSType kListRecordTag = FOUR_CHAR_CODE("TWRC");

void Check(OSStatus status, long line) {
  if (status != noErr) InlineAssertReport("twind", line);
}

// The window object of the record, when the record has one on screen.
TransferWindowObject* ObjectOf(TransferWindow* tw) {
  return tw != nullptr ? dynamic_cast<TransferWindowObject*>(tw->window.get()) : nullptr;
}

// Decides in three places: whether a cell can be edited, whether a finished edit is carried out,
// and whether a double-click opens at once.
bool RenameAllowed(const TransferWindow* tw) {
  return tw->quolt_state == kStateIdle || tw->quolt_state == kIdleDisconnected;
}

OSStatus SetText(DataBrowserItemDataRef data, const std::string& text) {
  return SetDataBrowserItemDataText(data, Whisper::MakeCFString(text).Get());
}

// Turns a finished cell edit into a rename command. An empty or unchanged name and a refused
// command all return noErr, so the list sees an error only when the typed text cannot be read or
// converted.
OSStatus Rename(TransferWindow* tw, DataBrowserItemID id, item_rec& item, DataBrowserItemDataRef data) {
  CFStringRef typed = nullptr;
  if (OSStatus status = GetDataBrowserItemDataText(data, &typed); status != noErr) return status;
  Whisper::MCFObject<CFStringRef> held(typed, true);
  char name[kItemNameCapacity];
  // Fails when the name in UTF-8, with its closing zero, does not fit in kItemNameCapacity bytes;
  // the edit is then refused instead of cut short.
  if (!CFStringGetCString(typed, name, sizeof name, kCFStringEncodingUTF8)) return errDataBrowserInvalidPropertyData;
  if (name[0] == '\0' || std::strcmp(name, item.name) == 0) return noErr;
  // A name is one line.
  for (char* c = name; *c != '\0'; ++c)
    if (*c == '\r' || *c == '\n') *c = ' ';
  // Compared again because the replacement can bring back the old name: "a", a line break and "b"
  // typed over "a b" become "a b", which needs no command.
  if (std::strcmp(name, item.name) == 0) return noErr;
  // The list is shared, so what an earlier command left in it goes first. The order then matters:
  // the old record, followed by the renamed one.
  clear_item_list(shared_name_list);
  append_item(shared_name_list, &item, nullptr);
  item_rec renamed = item;
  // Clearing the whole field keeps the tail of a longer old name from staying behind the new one's
  // closing zero.
  std::memset(renamed.name, 0, sizeof renamed.name);
  std::memcpy(renamed.name, name, std::strlen(name) + 1);
  append_item(shared_name_list, &renamed, nullptr);
  SInt16 result = issue_rename_command(tw);
  if (result != 0) {
    // The old name stays in the cell: nothing was renamed.
    if (Actions().show_command_error) Actions().show_command_error(tw, result);
    return noErr;
  }
  // The new name shows until the listing is next read.
  if (TransferWindowObject* object = ObjectOf(tw)) object->ShowPendingName(id, name);
  return noErr;
}

// The window's rows sorted by keys made once per row; the list sorts by
// list_item_compare when this cannot.
Boolean list_items_sort(ControlRef browser, DataBrowserItemID* items, UInt32 count, DataBrowserPropertyID sortProperty,
                        Boolean decreasing) {
  TransferWindow* tw = list_record(browser);
  SInt32 key = sort_key_for_column(sortProperty);
  // An unknown column or a list without a record is declined here, and list_item_compare then
  // falls back to the order of the IDs.
  if (tw == nullptr || tw->file_list == nullptr || key == kSortNone) return false;
  return sort_item_ids(tw->file_list, items, count, key, decreasing);
}

}  // namespace

void SetTransferListActions(const TransferListActions& actions) { Actions() = actions; }
const TransferListActions& GetTransferListActions() { return Actions(); }

RenameCommandIssuer SetRenameCommandIssuer(RenameCommandIssuer issuer) {
  // The previous issuer is handed back so that a caller can restore it. An empty one brings back
  // the issue_command path in issue_rename_command.
  RenameCommandIssuer previous = std::move(Issuer());
  Issuer() = std::move(issuer);
  return previous;
}

// The caller fills shared_name_list first, as Rename does; neither path here looks at what it
// holds.
SInt16 issue_rename_command(TransferWindow* tw) {
  if (Issuer()) return Issuer()(tw);
  return SInt16(issue_command(CMD_RENAME, tw, nullptr, shared_name_list, nullptr, 0, nullptr, nullptr, nullptr, false));
}

const DataBrowserCallbacks& transfer_list_callbacks() {
  // The lambda runs once, at the first call, so the sort callback is also registered just once,
  // tied to list_item_compare as the comparison it stands in for.
  static const DataBrowserCallbacks callbacks = [] {
    DataBrowserCallbacks made{};
    // The version has to be set before InitDataBrowserCallbacks, which reads it to know which
    // layout to fill in.
    made.version = kDataBrowserLatestCallbacks;
    InitDataBrowserCallbacks(&made);
    made.u.v1.itemDataCallback = list_item_data;
    made.u.v1.itemCompareCallback = list_item_compare;
    QuoltSetDataBrowserSortItemsCallback(list_item_compare, list_items_sort);
    made.u.v1.itemNotificationCallback = list_item_notification;
    return made;
  }();
  return callbacks;
}

void register_list_view_callbacks() {
  make_window_table();
  // Called for its effect, the building of the table and the registering of the sort callback; the
  // result is not needed here.
  transfer_list_callbacks();
}

void set_list_record(const Utilities::ControlRef& list, TransferWindow* tw) {
  Utilities::ControlPropertyTag<TransferWindow*>(list, Utilities::kApplicationPropertyCreator, kListRecordTag).Set(tw);
}

// Null for a null list and for one whose property was never set, so callers test the result before
// using it.
TransferWindow* list_record(ControlRef list) {
  if (list == nullptr) return nullptr;
  return Utilities::ControlPropertyTag<TransferWindow*>(Utilities::ControlRef(list),
                                                        Utilities::kApplicationPropertyCreator, kListRecordTag)
      .Get()
      .value_or(nullptr);
}

namespace {

// A row's icon follows from its kind alone (folder, file or link, and the
// name's extension), so each kind's image is made once, when a row of that
// kind is first asked for, and shared by every row of it: a big listing
// costs a look-up per painted row, not an icon each.
const QImage& RowIcon(const item_rec& item) {
  static std::unordered_map<std::string, QImage> made;
  // The colon keeps the number and the extension apart, so that code 1 with an extension "2x"
  // cannot share a key with code 12 and "x".
  std::string key = std::to_string(item.code) + ':' + GetExtension(item.name);
  auto found = made.find(key);
  if (found != made.end()) return found->second;
  // Names of ever new extensions do not grow the table without end.
  if (made.size() >= 4096) made.clear();
  return made.emplace(std::move(key), QuoltIconRefCreateImage(item_icon(item).Get(), 16)).first->second;
}

OSStatus ItemData(ControlRef browser, DataBrowserItemID id, DataBrowserPropertyID property, DataBrowserItemDataRef data,
                  Boolean setValue) {
  TransferWindow* tw = list_record(browser);
  // A question about no item has no record behind it; it is answered before the lookup, which
  // would report it as a missing item.
  if (id == kDataBrowserNoItem) return noErr;
  // Asked for every row whenever the list lays its rows out: answered
  // without copying the row's record.
  if (!setValue && property == kDataBrowserItemIsEditableProperty && tw != nullptr && tw->file_list != nullptr)
    return SetDataBrowserItemDataBooleanValue(data, RenameAllowed(tw));
  // Everything below works on a copy of the record; a change reaches file_list only through
  // replace_item.
  item_rec item;
  init_item(&item);
  if (tw == nullptr || tw->file_list == nullptr || !get_item_by_id(tw->file_list, id, &item)) {
    InlineAssertReport("twind", __LINE__);
    return errDataBrowserItemNotFound;
  }
  if (setValue) {
    if (property != kNameColumnProperty) return errDataBrowserPropertyNotSupported;
    // Asked again because the window's state can change while the edit field is open. The typed
    // name is then dropped without an error.
    if (!RenameAllowed(tw)) return noErr;
    return Rename(tw, id, item, data);
  }
  OSStatus status = noErr;
  switch (property) {
    case kNameColumnProperty: {
      std::string name = item.name;
      // A name whose rename was accepted goes before the record's until the window object no
      // longer has it pending.
      if (TransferWindowObject* object = ObjectOf(tw)) name = object->PendingName(id).value_or(name);
      status = SetText(data, name);
      if (status == noErr) status = QuoltSetDataBrowserItemDataImage(data, RowIcon(item));
      break;
    }
    case kKindColumnProperty: {
      bool changed = false;
      std::string kind = item_column_text(item, kItemColumnKind, &changed);
      // The kind, once worked out, is kept with the record.
      if (changed) replace_item(tw->file_list, id, &item);
      status = SetText(data, kind);
      break;
    }
    case kSizeColumnProperty: status = SetText(data, item_column_text(item, kItemColumnSize)); break;
    case kDateColumnProperty:
      // The program's own date form, the one of the Info window and the transcript.
      if (item.mod_date != 0) status = SetText(data, item_column_text(item, kItemColumnDate));
      break;
    case kDataBrowserItemIsEditableProperty:
      status = SetDataBrowserItemDataBooleanValue(data, RenameAllowed(tw));
      break;
    case kDataBrowserItemIsActiveProperty: status = SetDataBrowserItemDataBooleanValue(data, true); break;
    // The list is flat: folders are rows like the others and are entered by a command, not opened
    // in place.
    case kDataBrowserItemIsContainerProperty: status = SetDataBrowserItemDataBooleanValue(data, false); break;
    // Returns past the Check below, so a property this list does not serve is declined without an
    // assertion report.
    default: return errDataBrowserPropertyNotSupported;
  }
  Check(status, __LINE__);
  return status;
}

}  // namespace

OSStatus list_item_data(ControlRef browser, DataBrowserItemID id, DataBrowserPropertyID property,
                        DataBrowserItemDataRef data, Boolean setValue) {
  // The list asks from inside its own drawing: a failure is reported and
  // answered with its status, never thrown through it.
  try {
    return ItemData(browser, id, property, data, setValue);
  } catch (const OSError& error) {
    InlineAssertReport("twind", __LINE__);
    return OSStatus(error.Number());
  } catch (...) {
    InlineAssertReport("twind", __LINE__);
    return OSStatus(paramErr);
  }
}

// The preferences are read at each call, so a change counts from the next sort on. With folders
// first and case-sensitive names both on, the name column gives kSortFoldersFirstExact; with both
// off, kSortByName.
SInt32 sort_key_for_column(DataBrowserPropertyID property) {
  switch (property) {
    case kNameColumnProperty: {
      bool exact = CaseSensitiveNames.Get();
      if (FoldersFirstSorting.Get()) return exact ? kSortFoldersFirstExact : kSortFoldersFirst;
      return exact ? kSortByNameExact : kSortByName;
    }
    case kKindColumnProperty: return kSortByKind;
    case kSizeColumnProperty: return kSortBySize;
    case kDateColumnProperty: return kSortByDate;
    default: return kSortNone;
  }
}

Boolean list_item_compare(ControlRef browser, DataBrowserItemID one, DataBrowserItemID two,
                          DataBrowserPropertyID sortProperty) {
  TransferWindow* tw = list_record(browser);
  SInt32 key = sort_key_for_column(sortProperty);
  // Even without a record or a usable key the answer must be a strict order, and the IDs, being
  // distinct, give one.
  if (tw == nullptr || tw->file_list == nullptr || key == kSortNone) return one < two;
  DataBrowserSortOrder order = kDataBrowserOrderIncreasing;
  if (GetDataBrowserSortOrder(browser, &order) != noErr) order = kDataBrowserOrderIncreasing;
  // Only a result below 0 puts the first item ahead, so for equal items neither is said to come
  // before the other.
  return compare_items_by_id_in_order(tw->file_list, one, two, key, order == kDataBrowserOrderDecreasing) < 0;
}

void list_item_notification(ControlRef browser, DataBrowserItemID item, DataBrowserItemNotification message) {
  TransferWindow* tw = list_record(browser);
  if (tw == nullptr) return;
  switch (message) {
    case kDataBrowserItemDoubleClicked: {
      // The key's state is read now, when the notification arrives. Holding Command opens the
      // items even while the window is busy, and is passed on to the action.
      bool command = (GetCurrentKeyModifiers() & cmdKey) != 0;
      // During a transfer a double-click would queue behind it; only those
      // who asked for that get it.
      if ((PowerUserAsync.Get() || RenameAllowed(tw) || command) && Actions().open_selected_items) {
        // Works on the window's selection, not on the item of the notification; OpenWhenListed
        // below is given the item itself.
        Actions().open_selected_items(tw, command);
      } else if (tw->quolt_state == kStateChangingFolder) {
        // The first rows show while the rest of the folder is on its way:
        // the double-click on one of them is kept for the listing's end.
        if (TransferWindowObject* object = ObjectOf(tw)) object->OpenWhenListed(item, command);
      }
      break;
    }
    case kDataBrowserEditStarted: {
      // The edit field takes Copy while it is open.
      Utilities::Menu root = Utilities::Menu::RootMenu();
      if (std::optional<Utilities::MenuItemRef> copy = root.FindItemWithCommandID(FOUR_CHAR_CODE("copy")))
        copy->ChangeAttributes(kMenuItemAttrDynamic, kMenuItemAttrHidden);
      break;
    }
    case kDataBrowserSelectionSetChanged:
      if (Actions().update_item_count_text) Actions().update_item_count_text(tw);
      if (Actions().update_security_icon) Actions().update_security_icon(tw);
      break;
    default: break;
  }
}

bool column_layout_is_valid() {
  // Read as stored: a column named twice would be merged into one in the
  // preference's own value.
  CFPropertyListRef value =
      CFPreferencesCopyAppValue(CFSTR("TransferWindowColumnLayout"), kCFPreferencesCurrentApplication);
  if (value == nullptr) return false;
  Whisper::MCFObject<CFPropertyListRef> stored(value, true);
  // The stored value may be of some other type, and static_cast does not check; each CF object is
  // therefore tested by its type ID before it is cast.
  if (CFGetTypeID(stored.Get()) != CFDictionaryGetTypeID()) return false;
  CFTypeRef columns = CFDictionaryGetValue(static_cast<CFDictionaryRef>(stored.Get()), CFSTR("Columns"));
  if (columns == nullptr || CFGetTypeID(columns) != CFArrayGetTypeID()) return false;
  std::map<DataBrowserPropertyID, int> seen;
  auto array = static_cast<CFArrayRef>(columns);
  for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
    CFTypeRef entry = CFArrayGetValueAtIndex(array, i);
    // An entry that is no dictionary, has no string ID or names an unknown column is passed over.
    // If that leaves one of the four columns out, the size test at the end fails the layout.
    if (CFGetTypeID(entry) != CFDictionaryGetTypeID()) continue;
    auto column = static_cast<CFDictionaryRef>(entry);
    CFTypeRef id = CFDictionaryGetValue(column, CFSTR("ID"));
    if (id == nullptr || CFGetTypeID(id) != CFStringGetTypeID()) continue;
    DataBrowserPropertyID property = StringToFourCharCode(Utilities::CFStringToUTF8(static_cast<CFStringRef>(id)));
    // The four codes differ only in their last character and follow one another as numbers, so a
    // range test is enough: 'QLC2' passes, 'QLC4' is skipped.
    if (property < kNameColumnProperty || property > kDateColumnProperty) continue;
    ++seen[property];
    // For a known column a bad width ends the check at once: missing, not a number, 0, or a value
    // that does not convert to 32 bits without loss.
    SInt32 width = 0;
    CFTypeRef number = CFDictionaryGetValue(column, CFSTR("Width"));
    if (number == nullptr || CFGetTypeID(number) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(number), kCFNumberSInt32Type, &width) || width == 0)
      return false;
  }
  // Only four different keys can get in, so a size of 4 means that none is missing. A layout with
  // QLC0 to QLC3 and a second QLC1 also has size 4; the counts below catch it.
  if (seen.size() != 4) return false;
  for (const auto& [property, count] : seen)
    if (count != 1) return false;
  return true;
}

void update_path_menu(TransferWindow* tw, const std::string& folder, const std::string& home) {
  TransferWindowObject* object = ObjectOf(tw);
  if (object == nullptr) return;
  ItemAccessSpec current = ItemAccessSpecForTransferWindowPath(tw, folder, true, false);
  ItemAccessSpec homeSpec = ItemAccessSpecForTransferWindowPath(tw, home, true, false);
  // The menu has to be filled before its first item is read: that item's icon becomes the proxy
  // icon of the window.
  FillRemotePathMenu(object->path_menu, current, homeSpec.GetRemoteItemSpec());
  // Stays empty when the menu has no items or the first has no icon; the proxy is then removed, so
  // the icon of the folder shown before does not linger.
  std::optional<Utilities::IconRef> first;
  if (object->path_menu.CountItems() > 0) first = object->path_menu.GetItem(1).GetIcon();
  if (first)
    object->nib_window.SetProxyIcon(Utilities::Icon::FromIconRef(first->Get()));
  else
    object->nib_window.RemoveProxy();
}

bool path_menu_command(TransferWindow* tw, const Utilities::MenuItemRef& item) {
  std::optional<ItemAccessSpec> spec = RemotePathItemSpecTag(item).Get();
  // An item without a stored path is not one of the folder items, and false says so. A folder item
  // gives true even when no action is installed.
  if (!spec) return false;
  std::string path = absolute_remote_path(tw, spec->GetRemoteItemSpec().GetPath(), true);
  if (Actions().open_path_or_url) Actions().open_path_or_url(tw, path);
  return true;
}

bool modifiers_changed_handler(TransferWindow* tw) {
  if (Actions().update_security_icon) Actions().update_security_icon(tw);
  return false;
}

void RetypeTransferWindowItems(TransferWindow* tw) {
  TransferWindowObject* object = ObjectOf(tw);
  if (object == nullptr || tw->file_list == nullptr) return;
  Handle ids = NewHandle(0);
  if (ids == nullptr) return;
  // The IDs are gathered before the loop, so replacing records does not disturb the walk over
  // them. The handle's size gives the count: 20 bytes are 5 items.
  all_item_ids(tw->file_list, ids);
  const size_t count = size_t(GetHandleSize(ids)) / sizeof(UInt32);
  for (size_t i = 0; i < count; ++i) {
    UInt32 id = 0;
    std::memcpy(&id, *ids + i * sizeof id, sizeof id);
    item_rec item;
    if (!get_item_by_id(tw->file_list, id, &item)) continue;
    // With the kept kind cleared, the next call for the Kind cell works it out again and ItemData
    // stores it; hence the redraw comes after the loop.
    clear_item_kind_index(&item);
    replace_item(tw->file_list, id, &item);
  }
  DisposeHandle(ids);
  object->RedrawAllRows();
}

void RefreshTransferWindowLists() {
  for (int index = 0; index < kWindowTableSize; ++index) {
    // Unused slots of the table give null and are passed over; the table may have gaps, so the
    // loop runs to its end.
    TransferWindow* tw = window_table_record(index);
    if (tw == nullptr) continue;
    RetypeTransferWindowItems(tw);
  }
}
