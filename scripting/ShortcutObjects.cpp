/*
 * Makes the shortcuts of a shortcut list window scriptable, and records the user's changes to them
 * as script lines. ShortcutAccessor turns an object specifier into a token holding a window and a
 * 1-based row, and HandleShortcutEvent passes events on such tokens to Route, which picks the
 * operation. Tokens hold no record, so the row is read again when it is needed, and property
 * changes are made to a copy that is then written back. Downloads, views and opens gather items in
 * shared_name_list for issue_command. The Record functions do nothing unless CanRecord agrees.
 */
#include "scripting/ShortcutObjects.h"

#include "core/TextEncodings.h"
#include "core/Transcript.h"
#include "core/UCarbon.h"
#include "core/toolbox/UCarbonToolbox.h"
#include "engine/Commands.h"
#include "engine/ScriptResults.h"
#include "engine/WindowAccessSpecs.h"
#include "platform/MemoryManager/MacMemory.h"
#include "prefs/OldPreferences.h"
#include "prefs/Preferences.h"
#include "remote/HostAddress.h"
#include "remote/RemoteItemSpec.h"
#include "scripting/AEDescriptors.h"
#include "scripting/AppleEventDispatch.h"
#include "scripting/EnumMaps.h"
#include "scripting/RemoteItemConversions.h"
#include "scripting/SelfEvents.h"
#include "shortcuts/ShortcutEditing.h"
#include "shortcuts/ShortcutIteration.h"
#include "shortcuts/ShortcutListWindow.h"

#include <QString>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace {

constexpr AEEventClass kCoreSuite = FOUR_CHAR_CODE("core");
constexpr AEEventClass kRequiredSuite = FOUR_CHAR_CODE("aevt");
constexpr AEEventClass kMiscSuite = FOUR_CHAR_CODE("misc");
constexpr DescType kBoolean = FOUR_CHAR_CODE("bool");
constexpr DescType kShortcutList = FOUR_CHAR_CODE("cQWD");
constexpr DescType kShortcutsWindow = FOUR_CHAR_CODE("cQWE");
constexpr DescType kInsertionLocation = FOUR_CHAR_CODE("insl");
constexpr OSErr kWriteDenied = -10006;
constexpr size_t kRecordedURLLimit = 511;
// The mask for a password stops at this many asterisks, so a 100-byte password is recorded as 79
// of them.
constexpr size_t kRecordedPasswordLimit = 79;
// A token keeps its row in 16 bits; rows past it name nothing rather than
// another shortcut.
constexpr long kMaxTokenIndex = std::numeric_limits<SInt16>::max();
// The host of a shortcut whose place was never set.
constexpr const char* kPlaceholderHost = "placeholder";

// The places an insertion location can name. The first two need only a list window; the last three
// need a shortcut to stand beside or to replace.
constexpr DescType kBeginning = FOUR_CHAR_CODE("bgng");
constexpr DescType kEnd = FOUR_CHAR_CODE("end ");
constexpr DescType kBefore = FOUR_CHAR_CODE("befo");
constexpr DescType kAfter = FOUR_CHAR_CODE("afte");
constexpr DescType kReplace = FOUR_CHAR_CODE("rplc");

// One set of codes serves as the property code of a token, as the keyword of a field in a make new
// record and as the property named in a recorded line. A code added here needs its own case in
// GetShortcutProperty, SetShortcutRecordProperty and MakeRecordedValue. pClass and pSelected have
// no case in SetShortcutRecordProperty, so a make new record that contains them is refused with
// errAENotModifiable.
enum : DescType {
  pClass = FOUR_CHAR_CODE("pcls"),
  pName = FOUR_CHAR_CODE("pnam"),
  pURL = FOUR_CHAR_CODE("pURL"),
  pHost = FOUR_CHAR_CODE("pHNm"),
  pUser = FOUR_CHAR_CODE("pUid"),
  pPath = FOUR_CHAR_CODE("pPth"),
  pPassword = FOUR_CHAR_CODE("pPwd"),
  pAuthentication = FOUR_CHAR_CODE("pAut"),
  pEncrypted = FOUR_CHAR_CODE("pEnc"),
  pKindEnum = FOUR_CHAR_CODE("pTyp"),
  pSize = FOUR_CHAR_CODE("pSiz"),
  pModified = FOUR_CHAR_CODE("pMod"),
  pSelected = FOUR_CHAR_CODE("selc"),
};

// The array of five accepts only literals of four characters and their terminator, so a code of
// the wrong length does not compile.
AEKeyword Key(const char (&code)[5]) { return FOUR_CHAR_CODE(code); }

using Desc = ScopedDesc;

// Owns a Memory Manager handle until the end of the scope, which covers the early error returns as
// well. A null handle is left alone.
struct HandleGuard {
  Handle handle = nullptr;
  ~HandleGuard() {
    if (handle != nullptr) DisposeHandle(handle);
  }
};

bool IsText(DescType type) {
  return type == typeUnicodeText || type == typeUTF8Text || type == typeStyledText || type == typeChar;
}

// The null test must come first, since the window kind is read from the window. A window of the
// right kind that has no list record does not count either, so callers may use the record after
// this test.
bool IsShortcutListWindow(WindowRef window) {
  return window != nullptr && UCarbon::GetWindowKind(window) == kShortcutListWindowKind &&
         shortcut_list_window_record(window) != nullptr;
}

// Copies at most size - 1 bytes and ends the field with a zero byte. The size must be at least 1,
// because size - 1 would otherwise wrap to a huge number.
void CopyText(char* field, size_t size, const std::string& text) {
  size_t length = std::min(text.size(), size - 1);
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

// A title that cannot be read gives an empty string, not an error. The copied title belongs to
// this function and is released after the conversion.
std::string WindowTitle(WindowRef window) {
  CFStringRef title = nullptr;
  if (CopyWindowTitleAsCFString(window, &title) != noErr || title == nullptr) return std::string();
  std::string text = CFStringToUTF8String(title);
  CFRelease(title);
  return text;
}

// The names shown by the window, in display order.
std::vector<std::string> ShownNames(BookmarkWindow* bw) {
  std::vector<std::string> names;
  ShortcutRecord record;
  // Rows count from 1 and the loop ends at the first row the window does not have. The name at
  // index i is therefore that of row i + 1, which ShortcutAccessor relies on, and stopping at
  // kMaxTokenIndex keeps those rows within the 16 bits of a token.
  for (SInt32 row = 1; row <= kMaxTokenIndex && shortcut_record_at_row(row, &record, bw); ++row)
    names.emplace_back(shortcut_record_name(&record));
  return names;
}

// Both texts are decoded from UTF-8 first, so that accented letters match across case as well;
// comparing bytes would cover only ASCII.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return QString::fromUtf8(a.data(), qsizetype(a.size()))
             .compare(QString::fromUtf8(b.data(), qsizetype(b.size())), Qt::CaseInsensitive) == 0;
}

// The window a location of make new or copy names: the front window for
// the application (for make new, the Shortcuts window when the front one
// lists no shortcuts), else the token's own.
OSErr LocationWindow(const AEDesc* location, bool main_for_null, WindowRef* window) {
  *window = nullptr;
  // A missing location, a null descriptor and one without data all mean the application.
  if (location == nullptr || location->descriptorType == typeNull || location->dataHandle == nullptr) {
    WindowRef front = FrontWindow();
    if (front != nullptr && UCarbon::GetWindowKind(front) == kShortcutListWindowKind)
      *window = front;
    else if (main_for_null)
      *window = sShortcutsWindow;
    else
      *window = front;
  } else {
    TokenRecord record;
    GetTokenRecord(location, &record);
    // Only tokens for a shortcut, its list or a window carry a window that can take shortcuts.
    if (record.object_class != cShortcut && record.object_class != kShortcutList &&
        record.object_class != kShortcutsWindow && record.object_class != cWindow)
      return errAEEventNotHandled;
    *window = record.window;
  }
  // Tested for both branches: the front window may be of another kind, and the Shortcuts window
  // may be null.
  if (!IsShortcutListWindow(*window)) return errAEEventNotHandled;
  return noErr;
}

// Shortcut number row of the 'cQWD' window named by the window's title.
OSErr MakeShortcutIndexSpecifier(WindowRef window, SInt32 row, AEDesc* result) {
  Desc title;
  Desc application;
  Desc list;
  Desc index;
  OSErr status = MakeStringDesc(WindowTitle(window), typeChar, &title);
  if (status == noErr) status = CreateObjSpecifier(kShortcutList, &application, formName, &title, false, &list);
  if (status == noErr) status = MakeLongDesc(row, typeSInt32, &index);
  if (status == noErr) status = CreateObjSpecifier(cShortcut, &list, formAbsolutePosition, &index, false, result);
  return status;
}

// Whether the three texts of a record fit its text area as they are.
bool TextsFit(const std::string& name, const std::string& url, const std::string& extra) {
  return name.size() + url.size() + extra.size() + 3 <= kShortcutRecordTextSize;
}

// The record's URL rebuilt with the parts the function changes, in UTF-8
// with its password; -10006 when the record cannot hold it.
OSErr RebuildURL(ShortcutRecord* record, const std::function<RemoteItemSpec(const RemoteItemSpec&)>& change) {
  const RemoteItemSpec spec(*record);
  const std::string url = change(spec).GetURL(kCFStringEncodingUTF8, true, false);
  if (!TextsFit(shortcut_record_name(record), url, shortcut_record_extra(record))) return kWriteDenied;
  shortcut_record_set_url(record, url.c_str());
  return noErr;
}

// The fields of a record applied in order; the first failure stops.
OSErr ApplyRecordFields(const AEDesc* fields, ShortcutRecord* record) {
  Desc coerced;
  const AEDesc* walk = fields;
  if (fields->descriptorType != typeAERecord) {
    OSErr status = AECoerceDesc(fields, typeAERecord, &coerced);
    if (status != noErr) return status;
    walk = &coerced.desc;
  }
  long count = 0;
  OSErr status = AECountItems(walk, &count);
  for (long i = 1; i <= count && status == noErr; ++i) {
    AEKeyword keyword = 0;
    Desc value;
    status = AEGetNthDesc(walk, i, typeWildCard, &keyword, &value);
    if (status == noErr) status = SetShortcutRecordProperty(keyword, &value.desc, record);
  }
  return status;
}

OSErr MakeBooleanDesc(bool value, AEDesc* result) {
  Boolean b = value ? 1 : 0;
  return AECreateDesc(kBoolean, &b, 1, result);
}

// Builds the whole record before it looks for the window, so a bad field or location leaves the
// list as it was. The answer is a reference by row.
OSErr MakeNewShortcut(const AppleEvent* event, const AEDesc* location, AEDesc* result) {
  DescType new_class = 0;
  DescType type = 0;
  Size size = 0;
  if (AEGetParamPtr(event, Key("kocl"), typeType, &type, &new_class, sizeof new_class, &size) != noErr ||
      new_class != cShortcut)
    return errAEEventNotHandled;
  ShortcutRecord record;
  shortcut_record_init(&record);
  // The host, user, password and path setters rebuild an existing URL, so there must be one to
  // start from even when the script gives no URL.
  shortcut_record_set_url(&record, "ftp://placeholder/");
  OSErr status = noErr;
  // Both parameters are optional, and properties are applied after data, so they win where both
  // set the same field.
  for (AEKeyword keyword : {Key("data"), Key("prdt")}) {
    Desc fields;
    if (AEGetParamDesc(event, keyword, typeWildCard, &fields) != noErr) continue;
    status = ApplyRecordFields(&fields.desc, &record);
    if (status != noErr) return status;
  }
  // The placeholder host is still there when the script gave neither a URL nor a host, and a
  // shortcut that leads nowhere is refused.
  if (RemoteItemSpec(record).GetHost() == kPlaceholderHost) return errAEDescNotFound;
  WindowRef window = nullptr;
  status = LocationWindow(location, true, &window);
  if (status != noErr) return status;
  // A row below 1 means that the record was not added.
  const SInt32 row = add_shortcut_record(&record, shortcut_list_window_record(window));
  if (row < 1) return memFullErr;
  return MakeShortcutIndexSpecifier(window, row, result);
}

// Handles both copy and move; a move also deletes the source row. The destination is settled once,
// and PerToken then runs the steps for each shortcut and collects references to the new rows.
OSErr CopyShortcutsToLocation(const AppleEvent* event, const AEDesc* direct, bool move, AEDesc* result) {
  DescType position = kBeginning;
  Desc location;
  OSErr status = GetInsertionLocation(event, &position, &location);
  if (status != noErr) return status;
  WindowRef window = nullptr;
  status = LocationWindow(&location.desc, false, &window);
  if (status != noErr) return status;
  TokenRecord beside;
  GetTokenRecord(&location.desc, &beside);
  // Before, after and replace need a shortcut as their reference point, and it must be a real row
  // in the destination window.
  const bool by_shortcut = beside.object_class == cShortcut && beside.window == window && beside.index >= 1;
  return PerToken(direct, result, [&](const TokenRecord& token, AEDesc* answer) -> OSErr {
    BookmarkWindow* target = shortcut_list_window_record(window);
    if (target == nullptr) return errAENoSuchObject;
    SInt32 at = 0;
    switch (position) {
      case kBeginning: at = 1; break;
      // The end is one past the last row: a list of 5 shortcuts gives row 6.
      case kEnd: at = SInt32(ShownNames(target).size()) + 1; break;
      case kAfter:
      case kBefore:
      case kReplace:
        if (!by_shortcut) return errAEEventNotHandled;
        at = position == kAfter ? beside.index + 1 : beside.index;
        break;
      default: return errAEEventNotHandled;
    }
    // The record is copied out before anything is deleted, because afterwards the same row number
    // names another shortcut.
    ShortcutRecord record;
    OSErr s = ShortcutRecordForToken(token, &record);
    if (s != noErr) return s;
    // The row to be replaced is checked before the source is deleted, so a failure here does not
    // cost the user the shortcut being moved.
    if (position == kReplace) {
      ShortcutRecord replaced;
      if (!shortcut_record_at_row(at, &replaced, target)) return errAENoSuchObject;
    }
    if (move) {
      delete_shortcut_at_row(token.index, shortcut_list_window_record(token.window));
      // Deleting a row above the destination in the same window shifts the destination up by one.
      // Moving row 2 before row 5 starts with at = 5; after the deletion the old row 5 is row 4,
      // so the insertion goes to row 4.
      if (token.window == window && token.index < at) --at;
      // The deletion has already removed the row that was to be replaced. Without this case the
      // general path would delete row at once more and take the following shortcut with it.
      if (position == kReplace && token.window == window && token.index == beside.index) {
        // The shortcut replaces itself.
        insert_shortcut_at_row(at, &record, target);
        return MakeShortcutIndexSpecifier(window, at, answer);
      }
    }
    if (position == kReplace) delete_shortcut_at_row(at, target);
    insert_shortcut_at_row(at, &record, target);
    return MakeShortcutIndexSpecifier(window, at, answer);
  });
}

// The record is read only to prove that the row exists, so a stale or wrong row gives
// errAENoSuchObject and nothing is deleted.
OSErr DeleteShortcut(const TokenRecord& token) {
  if (!IsShortcutListWindow(token.window)) return errAEEventNotHandled;
  ShortcutRecord record;
  OSErr status = ShortcutRecordForToken(token, &record);
  if (status != noErr) return status;
  delete_shortcut_at_row(token.index, shortcut_list_window_record(token.window));
  return noErr;
}

// Replaces the selection instead of adding to it. The direct object is checked before the old
// selection is cleared, so a reference that names no shortcut changes nothing.
OSErr SelectShortcuts(const AEDesc* direct) {
  Boolean listed = false;
  OSErr status = AllTokensIndexed(direct, &listed);
  if (status != noErr) return status;
  TokenRecord first;
  if (!listed || GetFirstTokenRecord(direct, &first) != noErr || !IsShortcutListWindow(first.window))
    return errAENoSuchObject;
  deselect_all_shortcuts(shortcut_list_window_record(first.window));
  Desc yes;
  status = MakeBooleanDesc(true, &yes);
  if (status != noErr) return status;
  return ForEachSingleToken(direct, 0, [&](const AEDesc* element) {
    TokenRecord token;
    GetTokenRecord(element, &token);
    // Each token is turned into one for the selected property of its shortcut, so that
    // SetShortcutProperty does the row check and the selecting.
    token.is_property = 1;
    token.property_code = pSelected;
    return SetShortcutProperty(token, &yes.desc);
  });
}

// The shared list is emptied first, as items left from an earlier command would otherwise be sent
// along. CollectShortcutItems fills it and sets the URL from the first shortcut; the command is
// not issued when a shortcut fails to resolve.
OSErr IssueShortcutCommand(const AppleEvent* event, AppleEvent* reply, const AEDesc* direct, SInt32 cmd, UInt32 word,
                           Handle files) {
  clear_item_list(shared_name_list);
  std::string url;
  OSErr status = CollectShortcutItems(direct, &url, false, shared_name_list);
  if (status != noErr) return status;
  return issue_command(cmd, nullptr, url.c_str(), shared_name_list, files, word, event, reply, nullptr, false);
}

OSErr OpenShortcuts(const AppleEvent* event, AppleEvent* reply, const AEDesc* direct) {
  clear_item_list(shared_name_list);
  std::string url;
  OSErr status = CollectShortcutItems(direct, &url, false, shared_name_list);
  if (status != noErr) return status;
  SInt32 cmd = CMD_CHANGE_FOLDER_OR_GET;
  item_rec first;
  // A single shortcut whose kind is 'hDir' is opened as a folder right away. Several shortcuts, or
  // one of another kind, use the command that covers both folder and file.
  if (record_list_count(shared_name_list) == 1 && get_item_at_row(shared_name_list, 1, &first) &&
      ItemKindEnumForItemKind(first.code) == FOUR_CHAR_CODE("hDir"))
    cmd = CMD_CHANGE_FOLDER;
  return issue_command(cmd, nullptr, url.c_str(), shared_name_list, nullptr, 0, event, reply, nullptr, false);
}

// The destination is optional: when it is absent or null, the download is issued with a null
// handle. Otherwise the handle holds one FSSpec, and the guard keeps it alive until the command
// call has returned.
OSErr SaveShortcutItemsToFile(const AppleEvent* event, AppleEvent* reply, const AEDesc* direct) {
  TokenRecord first;
  OSErr status = GetFirstTokenRecord(direct, &first);
  if (status != noErr) return status;
  if (first.window == nullptr) return errAENoSuchObject;
  HandleGuard files;
  Desc destination;
  if (AEGetParamDesc(event, Key("kfil"), typeWildCard, &destination) == noErr &&
      destination.desc.descriptorType != typeNull) {
    FSSpec spec;
    status = GetFSSpecFromDesc(&destination.desc, &spec);
    if (status != noErr) return status;
    files.handle = NewHandle(Size(sizeof spec));
    if (files.handle == nullptr) return memFullErr;
    // A handle's block can move, so it is dereferenced right at the copy and the pointer is not
    // kept.
    std::memcpy(*files.handle, &spec, sizeof spec);
  }
  return IssueShortcutCommand(event, reply, direct, CMD_GET, 0, files.handle);
}

// Picks the operation by event class and then by event ID. What has no entry gives
// errAEEventNotHandled. The direct parameter holds resolved tokens, one or a list, except for make
// new, where it is the location.
OSErr Route(const AppleEvent* event, AppleEvent* reply, AEEventClass event_class, AEEventID event_id,
            const AEDesc* direct, AEDesc* result) {
  if (event_class == kCoreSuite) {
    switch (event_id) {
      case FOUR_CHAR_CODE("clon"): return CopyShortcutsToLocation(event, direct, false, result);
      case FOUR_CHAR_CODE("move"): return CopyShortcutsToLocation(event, direct, true, result);
      case FOUR_CHAR_CODE("clos"): return errAEEventNotHandled;
      // The specifier has already been resolved, so counting means counting tokens: a list of 3
      // gives 3, and a token that is not in a list gives 1.
      case FOUR_CHAR_CODE("cnte"): {
        SInt32 count = 1;
        if (direct->descriptorType == typeAEList) {
          long items = 0;
          OSErr status = AECountItems(direct, &items);
          if (status != noErr) return status;
          count = SInt32(items);
        }
        return MakeLongDesc(count, typeSInt32, result);
      }
      case FOUR_CHAR_CODE("crel"): return MakeNewShortcut(event, direct, result);
      case FOUR_CHAR_CODE("delo"):
        return ForEachSingleToken(direct, 0, [](const AEDesc* element) {
          TokenRecord token;
          GetTokenRecord(element, &token);
          return DeleteShortcut(token);
        });
      case FOUR_CHAR_CODE("getd"): {
        Desc requested;
        // The result is ignored because the requested type is optional; an empty descriptor tells
        // GetShortcutPropertyAs to leave the value in its own type.
        AEGetParamDesc(event, Key("rtyp"), typeWildCard, &requested);
        return PerToken(direct, result, [&](const TokenRecord& token, AEDesc* answer) {
          return token.is_property ? GetShortcutPropertyAs(token, &requested.desc, answer)
                                   : GetShortcutReference(event, answer);
        });
      }
      case FOUR_CHAR_CODE("dsiz"):
        return PerToken(direct, result, [&](const TokenRecord& token, AEDesc* answer) {
          if (!token.is_property) return OSErr(errAEEventNotHandled);
          Desc reference;
          OSErr status = GetShortcutReference(event, &reference);
          if (status != noErr) return status;
          return MakeLongDesc(SInt32(UCarbon::AEGetDescDataSize(&reference.desc)), typeSInt32, answer);
        });
      case FOUR_CHAR_CODE("save"): return SaveShortcutItemsToFile(event, reply, direct);
      case FOUR_CHAR_CODE("setd"): {
        Desc data;
        OSErr status = AEGetParamDesc(event, Key("data"), typeWildCard, &data);
        if (status != noErr) return status;
        // Every token gets the same data. Shortcuts are changed one after another, so those done
        // before a failure keep their new value.
        return ForEachSingleToken(direct, 0, [&](const AEDesc* element) {
          TokenRecord token;
          GetTokenRecord(element, &token);
          return SetShortcutProperty(token, &data.desc);
        });
      }
      default: return errAEEventNotHandled;
    }
  }
  if (event_class == kRequiredSuite && event_id == FOUR_CHAR_CODE("odoc")) return OpenShortcuts(event, reply, direct);
  if (event_class == kMiscSuite && event_id == FOUR_CHAR_CODE("slct")) return SelectShortcuts(direct);
  if (event_class != cScriptingSuite) return errAEEventNotHandled;
  switch (event_id) {
    case FOUR_CHAR_CODE("Dnld"):
      return IssueShortcutCommand(event, reply, direct, CMD_GET,
                                  encode_download_args(false, false, false, false, false), nullptr);
    case FOUR_CHAR_CODE("VwAn"): return IssueShortcutCommand(event, reply, direct, CMD_VIEW, kWordViewByType, nullptr);
    case FOUR_CHAR_CODE("VwFi"): return IssueShortcutCommand(event, reply, direct, CMD_VIEW, 0, nullptr);
    case FOUR_CHAR_CODE("VwMd"): return IssueShortcutCommand(event, reply, direct, CMD_VIEW, kWordViewAsMedia, nullptr);
    default: return errAEEventNotHandled;
  }
}

// The value of a recorded property change, or none for a code without a rule.
OSErr MakeRecordedValue(DescType property, const void* value, AEDesc* result) {
  switch (property) {
    case pPassword: {
      // As many asterisks as the password has bytes; never the password.
      const size_t length = std::min(std::strlen(static_cast<const char*>(value)), kRecordedPasswordLimit);
      return MakeStringDesc(std::string(length, '*'), typeChar, result);
    }
    case pURL: {
      std::string url(static_cast<const char*>(value));
      if (url.size() > kRecordedURLLimit) url.resize(kRecordedURLLimit);
      return MakeStringDesc(URLWithoutPassword(url), typeChar, result);
    }
    case pName:
    case pUser:
    case pHost:
    case pPath: return MakeCStringDesc(static_cast<const char*>(value), typeChar, result);
    case pKindEnum:
    case pAuthentication: return MakeOSTypeDesc(*static_cast<const OSType*>(value), typeEnumerated, result);
    case pSize: return MakeLongDesc(*static_cast<const SInt32*>(value), typeSInt32, result);
    case pEncrypted: return MakeBooleanDesc(*static_cast<const UInt8*>(value) != 0, result);
    case pModified: {
      const SInt64 date = *static_cast<const SInt32*>(value);
      return AECreateDesc(typeLongDateTime, &date, sizeof date, result);
    }
    default: return noErr;
  }
}

}  // namespace

// Looks the row up in the window as it is now. The token has no record of its own, so after a
// change to the list the same token may name another shortcut. A missing window, a row below 1 and
// a row past the end all give errAENoSuchObject.
OSErr ShortcutRecordForToken(const TokenRecord& token, ShortcutRecord* record) {
  BookmarkWindow* window = token.window != nullptr ? shortcut_list_window_record(token.window) : nullptr;
  if (window == nullptr || token.index < 1) return errAENoSuchObject;
  return shortcut_record_at_row(token.index, record, window) ? OSErr(noErr) : OSErr(errAENoSuchObject);
}

OSErr InstallShortcutAccessors() {
  OSLAccessorUPP accessor = NewOSLAccessorUPP(ShortcutAccessor);
  // Shortcuts can be asked of the application, of a window by its general class, and of the two
  // list classes. Each container class needs its own entry, or the Object Support Library finds no
  // accessor for it. The first failure stops the loop, and entries made before it stay.
  for (DescType container : {DescType(typeNull), DescType(cWindow), kShortcutList, kShortcutsWindow}) {
    OSErr status = AEInstallObjectAccessor(cShortcut, container, accessor, nullptr, false);
    if (status != noErr) return status;
  }
  return noErr;
}

// The class handler receives the events on resolved tokens, and the accessors produce those
// tokens; scripting shortcuts needs both.
OSErr InstallShortcutClasses() {
  class_handlers()[cShortcut] = HandleShortcutEvent;
  return InstallShortcutAccessors();
}

// Finds the window from the container, takes a list of its names and matches the key against it,
// by name or by position. The result is one token, or a list of tokens when all are asked for.
OSErr ShortcutAccessor(DescType desiredClass, const AEDesc* container, DescType containerClass, DescType form,
                       const AEDesc* keyData, AEDesc* token, SRefCon refcon) {
  // A status here means that the key was dealt with already, and that status is final. Without
  // one, the key is handled below.
  if (std::optional<OSErr> status =
          ResolveIndirectKey(desiredClass, container, containerClass, form, keyData, token, refcon, ShortcutAccessor))
    return *status;

  WindowRef window = nullptr;
  // Without a container the front window is used if it lists shortcuts, else the Shortcuts window.
  // This is the choice LocationWindow makes for make new, so both address the same list.
  if (containerClass == typeNull || containerClass == cApplication) {
    WindowRef front = FrontWindow();
    window = front != nullptr && UCarbon::GetWindowKind(front) == kShortcutListWindowKind ? front : sShortcutsWindow;
  } else if (containerClass == cWindow || containerClass == kShortcutList || containerClass == kShortcutsWindow) {
    TokenRecord holder;
    GetTokenRecord(container, &holder);
    window = holder.window;
  } else {
    return errAENoSuchObject;
  }
  if (!IsShortcutListWindow(window)) return errAENoSuchObject;
  BookmarkWindow* bw = shortcut_list_window_record(window);
  const std::vector<std::string> names = ShownNames(bw);

  TokenRecord record;
  record.object_class = cShortcut;
  record.window = window;
  record.window_kind = kShortcutListWindowKind;
  record.is_url = 0;
  // A text given where a position belongs is taken as a name.
  const bool by_text = form == formName || (form == formAbsolutePosition && IsText(keyData->descriptorType));
  if (by_text) {
    char name[kMaxDescriptorCString + 1] = {0};
    OSErr status = GetCStringFromDesc(keyData, name);
    if (status != noErr) return status;
    // An exact match wins over one that differs in case. With "Work" in row 1 and "work" in row 2,
    // asking for "work" gives row 2, while "WORK" gives row 1. Among equal names the first row is
    // taken.
    auto found = std::find(names.begin(), names.end(), std::string(name));
    if (found == names.end())
      found = std::find_if(names.begin(), names.end(), [&](const std::string& n) { return SameIgnoringCase(n, name); });
    if (found == names.end()) return errAENoSuchObject;
    // The distance from the start counts from 0 and rows count from 1. The cast loses nothing,
    // since ShownNames stops at the 16-bit limit.
    record.index = SInt16(found - names.begin() + 1);
    CopyText(record.text, sizeof record.text, *found);
    return MakeToken(record, token);
  }
  if (form != formAbsolutePosition) return errAEBadKeyForm;
  long position = 0;
  Boolean all = false;
  OSErr status = ResolveAbsolutePosition(keyData, long(names.size()), &position, &all);
  if (status != noErr) return status;
  // For a single shortcut the position must lie between 1 and the number of names, as it is used
  // to index the names directly.
  if (!all) {
    record.index = SInt16(position);
    CopyText(record.text, sizeof record.text, names[size_t(position - 1)]);
    return MakeToken(record, token);
  }
  // Asking for all shortcuts of an empty window gives an empty list, not an error.
  status = AECreateList(nullptr, 0, false, token);
  for (size_t i = 0; i < names.size() && status == noErr; ++i) {
    record.index = SInt16(i + 1);
    CopyText(record.text, sizeof record.text, names[i]);
    status = AppendTokenToList(record, token);
  }
  // A half-built list is released, so the caller does not get a token that covers only some of the
  // shortcuts.
  if (status != noErr) ReleaseDesc(token);
  return status;
}

// The value is made null before anything can fail, so callers may release it after an error. Host,
// user and path are taken from the parsed URL, as the record keeps them nowhere else.
OSErr GetShortcutProperty(const TokenRecord& token, AEDesc* value) {
  InitNullDesc(value);
  ShortcutRecord record;
  OSErr status = ShortcutRecordForToken(token, &record);
  if (status != noErr) return status;
  if (!token.is_property) return errAEEventNotHandled;
  switch (token.property_code) {
    case pClass: return MakeOSTypeDesc(cShortcut, typeType, value);
    case pName: return MakeCStringDesc(shortcut_record_name(&record), typeChar, value);
    // Scripts never read a password, not even inside the URL.
    case pURL: return MakeStringDesc(URLWithoutPassword(shortcut_record_url(&record)), typeChar, value);
    case pHost: return MakeStringDesc(RemoteItemSpec(record).GetHost(), typeChar, value);
    case pUser: return MakeStringDesc(RemoteItemSpec(record).GetUser(), typeChar, value);
    case pPath: return MakeStringDesc(RemoteItemSpec(record).GetPath(), typeChar, value);
    case pPassword: return errAEEventNotHandled;
    case pAuthentication:
      return MakeOSTypeDesc(AuthenticationEnumForConnectionKind(record.connection_kind), typeEnumerated, value);
    case pEncrypted: return MakeBooleanDesc(record.protection != 0, value);
    case pKindEnum: return MakeOSTypeDesc(ItemKindEnumForItemKind(record.item_kind), typeEnumerated, value);
    case pSize: {
      // Sizes past 32 bits keep every bit.
      const SInt64 size = record.size;
      // A size that fits is sent as an ordinary long, which more scripts can use directly. A size
      // of 3,000,000,000 is above the limit of 2,147,483,647 and goes out as a 64-bit number.
      if (size >= std::numeric_limits<SInt32>::min() && size <= std::numeric_limits<SInt32>::max())
        return MakeLongDesc(SInt32(size), typeSInt32, value);
      return AECreateDesc(kTypeSInt64Comp, &size, sizeof size, value);
    }
    case pModified: {
      const SInt64 date = SInt64(UInt64(record.date));
      return AECreateDesc(typeLongDateTime, &date, sizeof date, value);
    }
    case pSelected:
      // The selection belongs to the window's row, not to the record, so it is asked of the
      // window.
      return MakeBooleanDesc(is_shortcut_row_selected(token.index, shortcut_list_window_record(token.window)), value);
    default: return errAENoSuchObject;
  }
}

// Without a requested type the plain descriptor is handed over as it is and must not be released
// here, since the caller now owns it. With one, the caller gets the coerced descriptor and the
// plain one is released.
OSErr GetShortcutPropertyAs(const TokenRecord& token, const AEDesc* requestedType, AEDesc* value) {
  AEDesc plain;
  OSErr status = GetShortcutProperty(token, &plain);
  if (status != noErr) return status;
  if (requestedType == nullptr || IsNullDesc(requestedType)) {
    *value = plain;
    return noErr;
  }
  status = CoerceToRequestedType(&plain, requestedType, value);
  ReleaseDesc(&plain);
  // A failed coercion is reported as a type that cannot be supplied, so a script sees one error
  // for both cases.
  if (status == errAECoercionFail || status == errAECantSupplyType) status = errAECantSupplyType;
  return status;
}

// Answers with the specifier the script itself sent, taken from the event's direct object. The
// caller owns the descriptor it receives.
OSErr GetShortcutReference(const AppleEvent* event, AEDesc* value) {
  InitNullDesc(value);
  if (event == nullptr || IsNullDesc(event)) return errAEEventNotHandled;
  return AEGetParamDesc(event, keyDirectObject, typeWildCard, value);
}

OSErr SetShortcutProperty(const TokenRecord& token, const AEDesc* value) {
  if (!token.is_property) return errAENotModifiable;
  BookmarkWindow* bw = token.window != nullptr ? shortcut_list_window_record(token.window) : nullptr;
  // Selecting changes the window and not the record, so this is settled before the record is read
  // and does not write the row back.
  if (token.property_code == pSelected) {
    if (bw == nullptr || token.index < 0) return errAENoSuchObject;
    Boolean selected = false;
    OSErr status = GetBooleanFromDesc(value, &selected);
    if (status != noErr) return status;
    ShortcutRecord shown;
    if (!shortcut_record_at_row(token.index, &shown, bw)) return errAENoSuchObject;
    return OSErr(set_shortcut_row_selected(selected, token.index, bw));
  }
  ShortcutRecord record;
  OSErr status = ShortcutRecordForToken(token, &record);
  if (status != noErr) return status;
  // The old name is kept from before the change, as it is needed both to recognize the default
  // shortcut and to tell whether the name has changed.
  const std::string old_name = shortcut_record_name(&record);
  const bool was_default = token.window == sShortcutsWindow && old_name == DefaultShortcut.Get();
  // The change goes into a local copy, so a refused value returns before the window's row is
  // touched.
  status = SetShortcutRecordProperty(token.property_code, value, &record);
  if (status != noErr) return status;
  // The main Shortcuts window saves its list with the change.
  replace_shortcut_at_row(token.index, &record, bw);
  const std::string new_name = shortcut_record_name(&record);
  // The preference refers to the default shortcut by name, so it has to follow a rename. If "Work"
  // is the default and becomes "Office", the preference becomes "Office" and is saved. Only the
  // Shortcuts window counts; a shortcut of the same name in another window leaves the preference
  // alone.
  if (was_default && new_name != old_name) {
    DefaultShortcut.Set(new_name.substr(0, kMaxDescriptorCString));
    status = SavePreferences();
  }
  return status;
}

// Changes one field of a record in memory and touches no window. Both SetShortcutProperty and
// ApplyRecordFields use it, so set and make new follow the same rules.
OSErr SetShortcutRecordProperty(DescType property, const AEDesc* value, ShortcutRecord* record) {
  // These are copies, so the size test below can combine the new text with the two others without
  // reading from the record's text area again.
  const std::string name = shortcut_record_name(record);
  const std::string url = shortcut_record_url(record);
  const std::string extra = shortcut_record_extra(record);
  switch (property) {
    case pName:
    case pURL: {
      char text[kMaxDescriptorCString + 1] = {0};
      OSErr status = GetCStringFromDesc(value, text);
      if (status != noErr) return status;
      // Texts that do not fit are refused, never cut into another name or place.
      if (!TextsFit(property == pName ? text : name, property == pURL ? text : url, extra)) return kWriteDenied;
      if (property == pName)
        shortcut_record_set_name(record, text);
      else
        shortcut_record_set_url(record, text);
      return noErr;
    }
    case pKindEnum: {
      OSType kind = 0;
      OSErr status = GetOSTypeFromDesc(value, &kind);
      if (status != noErr) return status;
      const std::vector<OSType> kinds = ItemKindEnumerators();
      // A kind outside the known enumerators is refused before it is converted, and the refusal is
      // given the accepted values.
      if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
        return RefuseEnumerator(CodeText(property), kind, kinds, errAEWrongDataType);
      record->item_kind = ItemKindForItemKindEnum(kind);
      return noErr;
    }
    case pSize:
    case pModified: {
      SInt64 number = 0;
      OSErr status = GetWideFromDesc(value, &number);
      if (status != noErr) return status;
      if (property == pSize)
        record->size = number;
      else
        record->date = UInt64(number);
      return noErr;
    }
    case pEncrypted: {
      Boolean on = false;
      OSErr status = GetBooleanFromDesc(value, &on);
      if (status == noErr) record->protection = on ? 1 : 0;
      return status;
    }
    case pAuthentication: {
      OSType authentication = 0;
      // A value that cannot be read as an enumerator leaves the record unchanged and counts as
      // success, so a make new record goes on to its next field.
      if (GetOSTypeFromDesc(value, &authentication) != noErr) return noErr;
      const std::vector<OSType> kinds = AuthenticationEnumerators();
      if (std::find(kinds.begin(), kinds.end(), authentication) == kinds.end())
        return RefuseEnumerator(CodeText(property), authentication, kinds, errAEWrongDataType);
      const UInt8 kind = UInt8(ConnectionKindForAuthenticationEnum(authentication));
      const Protocol& protocol = kind == kShortcutConnectionSFTP ? Protocol::SFTP : Protocol::FTP;
      // The connection kind and the URL must agree on the protocol, so both are changed in a copy.
      // If the new URL does not fit, the copy is dropped and the record keeps its old pair.
      ShortcutRecord changed = *record;
      changed.connection_kind = kind;
      // Going from FTP to SFTP turns port 21 into 22, while a port such as 2121 is kept.
      OSErr status = RebuildURL(&changed, [&](const RemoteItemSpec& spec) {
        // The old protocol's default port becomes the new one's; another
        // port stays.
        const UInt16 port =
            spec.GetPort() == spec.GetProtocol().GetDefaultPort() ? protocol.GetDefaultPort() : spec.GetPort();
        return RemoteItemSpec(protocol, spec.GetHost(), port, spec.GetUser(), spec.GetPassword(), spec.GetPath());
      });
      if (status == noErr) *record = changed;
      return status;
    }
    case pPassword:
    case pUser:
    case pPath:
    case pHost: {
      std::string text;
      OSErr status = GetUTF8StringFromDesc(value, &text);
      if (status != noErr) return status;
      // These four are parts of the URL. The chosen part is exchanged, the others are carried over
      // from the parsed URL, and RebuildURL writes the result back if it fits.
      return RebuildURL(record, [&](const RemoteItemSpec& spec) {
        switch (property) {
          case pPassword:
            return RemoteItemSpec(spec.GetProtocol(), spec.GetHost(), spec.GetPort(), spec.GetUser(), text,
                                  spec.GetPath());
          case pUser:
            return RemoteItemSpec(spec.GetProtocol(), spec.GetHost(), spec.GetPort(), text, spec.GetPassword(),
                                  spec.GetPath());
          case pPath:
            return RemoteItemSpec(spec.GetProtocol(), spec.GetHost(), spec.GetPort(), spec.GetUser(),
                                  spec.GetPassword(), text);
          default: {
            // The host text may bring a port with it. "myhost:2121" changes both host and port,
            // while "myhost" alone keeps the port the URL had.
            const HostAddress address(spec.GetProtocol(), text);
            const UInt16 port = address.HasExplicitPort() ? address.GetPort() : spec.GetPort();
            return RemoteItemSpec(spec.GetProtocol(), address.GetHost(), port, spec.GetUser(), spec.GetPassword(),
                                  spec.GetPath());
          }
        }
      });
    }
    default: return errAENotModifiable;
  }
}

// Splits a shortcut into the two things a command needs, the folder as a URL and the item inside
// it. With name_is_url set, the URL is the shortcut's own and the item keeps what
// item_from_shortcut_record gave it. The item is initialized first, so it has defined contents
// even after an error.
OSErr ItemForShortcutToken(const TokenRecord& token, std::string* url, bool name_is_url, item_rec* item) {
  init_item(item);
  ShortcutRecord record;
  OSErr status = ShortcutRecordForToken(token, &record);
  if (status != noErr) return status;
  item_from_shortcut_record(record, item);
  if (name_is_url) {
    *url = shortcut_record_url(&record);
    return noErr;
  }
  RemoteItemSpec spec(shortcut_record_url(&record), EncodingList{kCFStringEncodingUTF8});
  // For a shortcut to a.txt in the folder pub, the URL leads to pub and the item's name is a.txt.
  // A location without a parent, such as the top of a server, stands for itself.
  std::optional<RemoteItemSpec> parent = spec.GetParentSpec();
  *url = (parent ? *parent : spec).GetURL(kCFStringEncodingUTF8, true, false);
  CopyText(item->name, sizeof item->name, spec.GetName());
  return noErr;
}

// The first shortcut sets the URL that the caller passes on with the command. The later ones may
// lie on other servers, so they are collected with name_is_url set and their URL goes into a
// scratch string. Items are appended, so the caller must empty the list beforehand.
OSErr CollectShortcutItems(const AEDesc* direct, std::string* url, bool name_is_url, RecordList* names) {
  bool first = true;
  return ForEachSingleToken(direct, 0, [&](const AEDesc* element) -> OSErr {
    TokenRecord token;
    GetTokenRecord(element, &token);
    item_rec item;
    std::string scratch;
    OSErr status = first ? ItemForShortcutToken(token, url, name_is_url, &item)
                         : ItemForShortcutToken(token, &scratch, true, &item);
    first = false;
    if (status != noErr) return status;
    // A negative row from append_item means that the item was not added, which is reported as lack
    // of memory. Items added before it stay in the list.
    return append_item(names, &item, nullptr) < 0 ? OSErr(memFullErr) : OSErr(noErr);
  });
}

// The entry stored in the class handler table. Route writes its answer into the descriptor that
// RunClassRoute supplies along with the reply.
OSErr HandleShortcutEvent(const AppleEvent* event, AppleEvent* reply, AEEventClass event_class, AEEventID event_id,
                          const AEDesc* token, SInt32) {
  return RunClassRoute(reply,
                       [&](AEDesc* result) { return Route(event, reply, event_class, event_id, token, result); });
}

// Like MakeShortcutIndexSpecifier, but it names the shortcut by its name, which stays valid when
// rows move. If two shortcuts in the window share a name, ShortcutAccessor resolves it to the
// first of them.
OSErr MakeShortcutSpecifier(WindowRef window, const std::string& name, AEDesc* result) {
  InitNullDesc(result);
  Desc title;
  Desc application;
  Desc list;
  Desc key;
  OSErr status = MakeStringDesc(WindowTitle(window), typeChar, &title);
  if (status == noErr) status = CreateObjSpecifier(kShortcutList, &application, formName, &title, false, &list);
  if (status == noErr) status = MakeStringDesc(name, typeChar, &key);
  if (status == noErr) status = CreateObjSpecifier(cShortcut, &list, formName, &key, false, result);
  return status;
}

// Records a make new with the end of the window's list as its place, whatever row the shortcut
// really has.
OSErr RecordShortcutCreation(WindowRef window, const ShortcutRecord& record) {
  if (!CanRecord()) return noErr;
  try {
    std::string url = shortcut_record_url(&record);
    if (url.size() > kRecordedURLLimit) url.resize(kRecordedURLLimit);
    url = URLWithoutPassword(url);
    Desc title;
    Desc application;
    Desc list;
    Desc location;
    OSErr status = MakeStringDesc(WindowTitle(window), typeChar, &title);
    if (status == noErr) status = CreateObjSpecifier(kShortcutList, &application, formName, &title, false, &list);
    // An insertion location is a record of a container and a position. It is built as a plain
    // record and gets its own type once both fields are in.
    if (status == noErr) status = AECreateList(nullptr, 0, true, &location);
    if (status == noErr) status = AEPutParamDesc(&location.desc, Key("kobj"), &list.desc);
    if (status == noErr) status = AEPutParamPtr(&location.desc, Key("kpos"), typeEnumerated, &kEnd, 4);
    if (status == noErr) location.desc.descriptorType = kInsertionLocation;
    Desc properties;
    if (status == noErr) status = AECreateList(nullptr, 0, true, &properties);
    // After the first failure the later calls do nothing, so the steps can be written one after
    // another and that first status is the one returned.
    auto put = [&](AEKeyword key, const std::function<OSErr(AEDesc*)>& make) {
      if (status != noErr) return;
      Desc value;
      status = make(&value.desc);
      if (status == noErr) status = AEPutParamDesc(&properties.desc, key, &value.desc);
    };
    put(pName, [&](AEDesc* d) { return MakeCStringDesc(shortcut_record_name(&record), typeChar, d); });
    put(pURL, [&](AEDesc* d) { return MakeStringDesc(url, typeChar, d); });
    put(pKindEnum,
        [&](AEDesc* d) { return MakeOSTypeDesc(ItemKindEnumForItemKind(record.item_kind), typeEnumerated, d); });
    // Authentication and encryption are recorded only for a connection kind other than 0;
    // otherwise the recorded line does not mention them.
    if (record.connection_kind != 0) {
      put(pAuthentication, [&](AEDesc* d) {
        return MakeOSTypeDesc(AuthenticationEnumForConnectionKind(record.connection_kind), typeEnumerated, d);
      });
      put(pEncrypted, [&](AEDesc* d) { return MakeBooleanDesc(record.protection != 0, d); });
    }
    if (status == noErr) status = RecordMakeNew(cShortcut, &location.desc, nullptr, &properties.desc);
    return status;
  } catch (...) {
    // A URL that does not parse is not recorded.
    return errAEEventFailed;
  }
}

// The name must be the one the shortcut has at that point of the recorded script, or the line will
// not find it when it is run. Exceptions end here as errAEEventFailed, so a failed recording does
// not break off the user's edit.
OSErr RecordShortcutPropertyChange(WindowRef window, const std::string& name, DescType property, const void* value) {
  if (!CanRecord()) return noErr;
  try {
    Desc data;
    OSErr status = MakeRecordedValue(property, value, &data);
    // Empty data means that the property has no recorded form, and the function ends with noErr
    // and sends nothing.
    if (status != noErr || IsNullDesc(&data.desc)) return status;
    Desc shortcut;
    Desc code;
    Desc specifier;
    status = MakeShortcutSpecifier(window, name, &shortcut);
    if (status == noErr) status = MakeOSTypeDesc(property, typeType, &code);
    // The property is itself an object contained in the shortcut, so the recorded line reads as
    // setting that property of the named shortcut.
    if (status == noErr) status = CreateObjSpecifier(cProperty, &shortcut, formPropertyID, &code, false, &specifier);
    if (status == noErr) status = RecordSetData(&specifier.desc, &data.desc);
    return status;
  } catch (...) {
    return errAEEventFailed;
  }
}

// Records kind, URL, authentication and encryption whether or not they changed, and the name only
// if it did. The statuses of the earlier lines are dropped, so a line that fails does not hold up
// the next, and the result is that of the encryption line.
OSErr RecordShortcutEdit(WindowRef window, const std::string& old_name, const ShortcutRecord& record) {
  if (!CanRecord()) return noErr;
  const std::string name = shortcut_record_name(&record);
  // The rename comes first and uses the old name; all later lines use the new one, as the script
  // will have renamed the shortcut by then. Changing "Work" to "Office" records the name of "Work"
  // and then the kind of "Office".
  if (old_name != name) RecordShortcutPropertyChange(window, old_name, pName, name.c_str());
  const OSType kind = ItemKindEnumForItemKind(record.item_kind);
  RecordShortcutPropertyChange(window, name, pKindEnum, &kind);
  RecordShortcutPropertyChange(window, name, pURL, shortcut_record_url(&record));
  const OSType authentication = AuthenticationEnumForConnectionKind(record.connection_kind);
  RecordShortcutPropertyChange(window, name, pAuthentication, &authentication);
  // MakeRecordedValue reads the encryption flag as one UInt8, so a variable of just that type is
  // passed.
  const UInt8 protection = record.protection;
  return RecordShortcutPropertyChange(window, name, pEncrypted, &protection);
}

// Needs only the name, so it works whether the row is still in the window or already gone; the
// window must still have its title.
OSErr RecordShortcutDelete(WindowRef window, const std::string& name) {
  if (!CanRecord()) return noErr;
  Desc specifier;
  OSErr status = MakeShortcutSpecifier(window, name, &specifier);
  if (status == noErr) status = RecordEvent(kCoreSuite, FOUR_CHAR_CODE("delo"), &specifier.desc);
  return status;
}
