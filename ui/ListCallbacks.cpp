/*
 * Turns list records into icons, column texts and pixel widths, and answers the events of one
 * Navigation Services choose dialog. The width functions measure what the text functions return,
 * so a column is sized by the words it will show. One template searches the column tables of both
 * windows, and two small tables map sort keys to columns. A location descriptor is kept between
 * dialogs: the start event hands it to the dialog, and the accept event replaces it.
 */
#include "ui/ListCallbacks.h"

#include "core/CFObject.h"
#include "core/DateUtilities.h"
#include "core/Errors.h"
#include "core/LocalizedText.h"
#include "core/NumberUtilities.h"
#include "core/TextEncodings.h"
#include "files/types/TypeRegistry.h"
#include "platform/HIToolbox/DataBrowser.h"
#include "prefs/Preference.h"
#include "prefs/Preferences.h"
#include "prefs/legacy/LegacyFileTypes.h"
#include "remote/RemoteItemSpec.h"

#include <optional>

namespace {

// Where the last accepted Open dialog was; empty until one is.
AEDesc& OpenLocation() {
  // Initialized to the null descriptor on first use, so that HasLocation and AEDisposeDesc work
  // before any dialog was accepted.
  static AEDesc location = [] {
    AEDesc empty;
    AEInitializeDesc(&empty);
    return empty;
  }();
  return location;
}

bool HasLocation(const AEDesc& location) { return location.descriptorType != typeNull; }

// The first byte of a Pascal string is its length, so the bytes 2, '4', '7' give "47".
std::string FromPascal(const unsigned char* text) {
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

UInt16 TextWidth(const std::string& text) { return QuoltDataBrowserTextWidth(Whisper::MakeCFString(text).Get()); }

// Room for the icon and the disclosure space of the name column, and the
// cell's margins.
constexpr UInt16 kNameExtra = 44 + 32;
constexpr UInt16 kTextExtra = 24 + 32;
constexpr UInt16 kNoColumnWidth = 32;
constexpr UInt16 kConnectionColumnWidth = 86;

std::string DateText(SInt64 date, bool century, bool time) {
  char text[64];
  formatDateTime(date, century, time, text, sizeof text);
  return text;
}

// The URL is parsed with an encoding list built from the preferred encoding; nullopt means it did
// not parse, and callers must check for that.
std::optional<RemoteItemSpec> URLOf(const ShortcutRecord& record) {
  return RemoteItemSpec::TryParseURL(shortcut_record_url(&record),
                                     MakeEncodingList(CFStringEncoding(PreferredEncoding.Get())));
}

// Adds up the widths of the entries passed on the way to the code. With widths 200, 50 and 80 and
// a negative code on the second entry, the third stands at position 2 and at left 200 when
// hidden_columns is true, or 250 when it is false. The position counts hidden entries either way.
// Either out pointer may be null, and neither is written when the code is not found.
template <int N>
bool FindColumn(const list_column (&table)[N], SInt16 code, bool hidden_columns, SInt16* position, SInt16* left) {
  SInt16 offset = 0;
  for (int i = 0; i < N; ++i) {
    if (hidden_columns && table[i].code < 0) continue;
    if (table[i].code == code) {
      if (position) *position = SInt16(i);
      if (left) *left = offset;
      return true;
    }
    offset = SInt16(offset + table[i].width);
  }
  return false;
}

}  // namespace

void handle_nav_event(NavEventCallbackMessage message, NavCBRecPtr record, void* context) {
  auto* dialog = static_cast<nav_dialog_context*>(context);
  if (record == nullptr || record->window == nullptr || dialog == nullptr) return;
  // Other kinds share this callback type but must leave the remembered location alone.
  if (dialog->kind != kNavContextOpenChoose) return;
  AEDesc& location = OpenLocation();
  switch (message) {
    case kNavCBStart:
      if (HasLocation(location)) NavCustomControl(record->context, kNavCtlSetLocation, &location);
      break;
    case kNavCBAccept: {
      AEDesc now;
      AEInitializeDesc(&now);
      // The new location is fetched into a separate descriptor first, so a failing call keeps the
      // earlier one. On success the old data is disposed of and the static descriptor takes over
      // the new data, which is why now is not disposed of here.
      if (NavCustomControl(record->context, kNavCtlGetLocation, &now) == noErr) {
        AEDisposeDesc(&location);
        location = now;
      }
      break;
    }
    default: break;
  }
}

// Disposing also resets the descriptor to typeNull, so the next start event finds no location to
// set.
void forget_nav_locations() { AEDisposeDesc(&OpenLocation()); }

// ---- Icons ----

Utilities::Icon item_icon(const item_rec& item) {
  if (item.code == kItemFolder) return TypeForFilename(item.name, LazyType("public.folder")).GetIcon();
  Utilities::Icon icon = TypeForFilename(item.name, LazyType("public.data")).GetIcon();
  if (item.code != kItemLink) return icon;
  // Built at the first link row and kept for the rest of the run, since the badge is the same for
  // each link.
  static const Utilities::Icon* badge = new Utilities::Icon(Utilities::Icon::FromSystemType(FOUR_CHAR_CODE("abdg")));
  return Utilities::Icon::Composite(icon, *badge);
}

OSStatus shortcut_item_icon(SInt16 item_type, IconRef* icon) {
  if (icon == nullptr) return paramErr;
  switch (item_type) {
    case kItemFolder:
    case kItemLink: return GetIconRef(kOnSystemDisk, FOUR_CHAR_CODE("macs"), FOUR_CHAR_CODE("fldr"), icon);
    case kItemFile: return GetIconRef(kOnSystemDisk, FOUR_CHAR_CODE("macs"), FOUR_CHAR_CODE("docu"), icon);
    default: break;
  }
  // Registered once, from the bundle's image.
  static bool registered = [] {
    try {
      Utilities::Icon::FromBundleResource(FOUR_CHAR_CODE("QuLT"), FOUR_CHAR_CODE("Unkn"), "mysteryitem");
      return true;
    } catch (...) {
      return false;
    }
  }();
  // The outcome of the single registration attempt is kept: after a failure each later call ends
  // here too, without trying again.
  if (!registered) return noIconDataAvailableErr;
  return GetIconRef(kOnSystemDisk, FOUR_CHAR_CODE("QuLT"), FOUR_CHAR_CODE("Unkn"), icon);
}

// ---- Texts and widths ----

std::string item_column_text(item_rec& item, SInt16 column, bool* changed) {
  // Cleared before the switch, so that columns which leave the record alone report no change.
  if (changed) *changed = false;
  switch (column) {
    case kItemColumnSize:
      // Folders, links and files with a negative size show a dash; an empty file still shows its
      // size of 0.
      if (item.code == kItemFile && item.size >= 0) return formatByteCountShort(UInt64(item.size));
      return "-";
    case kItemColumnKind: {
      // The mark of a name cut to fit: the row names no item to act on.
      if ((item.protect & kItemNameCut) != 0)
        return Localize("name too long", "Transfer window kind column: a listed name longer than can be kept");
      Boolean computed = false;
      // May write the kind index into the item, which is why the item is not const and the result
      // is passed on through changed.
      SInt32 index = item_kind_index(&item, &computed);
      if (changed) *changed = computed;
      if (index <= 0) return "";
      const char* text = StringPool::At(KindNamePool(), UInt32(index));
      return text != nullptr ? text : "";
    }
    case kItemColumnDate: {
      if (item.mod_date == 0) return "-";
      return dateTimeText(item.mod_date);
    }
    default: return "";
  }
}

// The fixed extras are added to the measured text: a text 100 pixels wide needs 176 in the name
// column and 156 in the others.
UInt16 item_column_width(item_rec& item, SInt16 column) {
  switch (column) {
    case kItemColumnName: return UInt16(TextWidth(item.name) + kNameExtra);
    case kItemColumnKind:
    case kItemColumnSize:
    case kItemColumnDate: return UInt16(TextWidth(item_column_text(item, column)) + kTextExtra);
    default: return kNoColumnWidth;
  }
}

std::string shortcut_column_text(const ShortcutRecord& record, SInt16 column, UInt16 width_limit) {
  switch (column) {
    case kShortcutColumnDate: {
      UInt64 date = record.date;
      if (date == 0) return "-";
      // The longest form that fits; the shortest even when it does not.
      if (std::string text = dateTimeText(SInt64(date)); TextWidth(text) <= width_limit) return text;
      if (std::string text = DateText(SInt64(date), true, false); TextWidth(text) <= width_limit) return text;
      return DateText(SInt64(date), false, false);
    }
    case kShortcutColumnSize: {
      SInt64 size = record.size;
      if (SInt16(record.item_kind) != kItemFile || size < 0) return "-";
      unsigned char text[256];
      // Rounds up to whole K: 1 and 1024 bytes both give 1, 1025 bytes give 2, and 0 stays 0.
      formatWithThousands((UInt64(size) + 1023) / 1024, text);
      return FromPascal(text) + "K";
    }
    default: return "";
  }
}

UInt16 shortcut_column_width(const ShortcutRecord& record, SInt16 column) {
  switch (column) {
    case kShortcutColumnName: return UInt16(TextWidth(shortcut_record_name(&record)) + kNameExtra);
    case kShortcutColumnSize:
    // The limit 0xFFFF is the largest a UInt16 holds, so the date is measured in its longest form.
    case kShortcutColumnDate: return UInt16(TextWidth(shortcut_column_text(record, column, 0xFFFF)) + kTextExtra);
    case kShortcutColumnHost:
    case kShortcutColumnUser:
    case kShortcutColumnPath: {
      std::optional<RemoteItemSpec> spec = URLOf(record);
      // Stays empty when the URL does not parse; the column then asks for its extra room alone.
      std::string part;
      if (spec)
        part = column == kShortcutColumnHost   ? spec->GetHostText()
               : column == kShortcutColumnUser ? spec->GetUser()
                                               : spec->GetPath();
      return UInt16(TextWidth(part) + kTextExtra);
    }
    case kShortcutColumnConnection: return kConnectionColumnWidth;
    default: return kNoColumnWidth;
  }
}

// ---- Columns and sort keys ----

bool find_column_index(const list_column (&table)[kShortcutColumnCount], SInt16 code, SInt16* position, SInt16* left) {
  return FindColumn(table, code, true, position, left);
}

bool find_item_column_index(const list_column (&table)[kItemColumnCount], SInt16 code, SInt16* position, SInt16* left) {
  return FindColumn(table, code, false, position, left);
}

SInt16 item_sort_key_to_column(SInt32 sort_key) {
  // Indexed by sort key: key 2 marks column 3, the date, and key 5 marks column 1, the kind. Key 0
  // and keys outside 0 to 7 mark no column.
  static constexpr SInt16 kColumns[] = {-1, 0, 3, 2, 0, 1, 0, 0};
  return sort_key >= 0 && sort_key < 8 ? kColumns[sort_key] : SInt16(-1);
}

SInt16 shortcut_sort_key_to_column(SInt32 sort_key) {
  // Several keys may share a column, as 7 and 8 do with the path. Unlike the item table, a key out
  // of range falls back to column 0, the name, and not to -1.
  static constexpr SInt16 kColumns[] = {0, 0, 4, 1, 0, 3, 5, 6, 6, 2};
  return sort_key >= 0 && sort_key < 10 ? kColumns[sort_key] : SInt16(0);
}

bool drag_is_single_hfs_item(const Utilities::DragRef& drag) {
  try {
    // The count is tested first, so item 1 is asked for its flavors when it is the sole item.
    return drag.CountItems() == 1 && drag.GetItem(1).HasFlavor(kDragFlavorTypeHFS);
  } catch (const OSError&) {
    return false;
  }
}
