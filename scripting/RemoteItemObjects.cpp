/*
 * Resolves script references to remote items and URLs into tokens, and turns tokens back into item
 * records, URLs, property values and commands. The accessor makes a token of one of three shapes:
 * a URL text, a window with the index of a listed item, or a window with a bare name.
 * ItemForRemoteItemToken undoes this for the property getter and setter and for the collecting
 * functions. An index is looked up again in the window's current list at each use. Renames and
 * permission changes pass their records through shared_name_list, which is cleared and refilled
 * just before the command is issued.
 */
#include "scripting/RemoteItemObjects.h"

#include "core/TextEncodings.h"
#include "core/toolbox/UCarbonToolbox.h"
#include "engine/Commands.h"
#include "engine/ScriptResults.h"
#include "engine/WindowAccessSpecs.h"
#include "engine/WindowTable.h"
#include "prefs/Preferences.h"
#include "remote/ServerFileNames.h"
#include "scripting/AEDescriptors.h"
#include "scripting/AppleEventDispatch.h"
#include "scripting/RemoteItemConversions.h"
#include "scripting/WindowList.h"
#include "windows/transfer/ItemIteration.h"
#include "windows/transfer/TransferWindowObject.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace {

constexpr SInt16 kTransferWindowKind = 9;
constexpr OSErr kWriteDenied = -10006;
constexpr DescType kBoolean = FOUR_CHAR_CODE("bool");
constexpr AEKeyword kAuthentication = FOUR_CHAR_CODE("pAut");
constexpr AEKeyword kEncryption = FOUR_CHAR_CODE("pEnc");
// A token keeps its row or position in 16 bits; rows past it name nothing
// rather than another item.
constexpr long kMaxTokenIndex = std::numeric_limits<SInt16>::max();

enum : DescType {
  pClass = FOUR_CHAR_CODE("pcls"),
  pName = FOUR_CHAR_CODE("pnam"),
  pURL = FOUR_CHAR_CODE("pURL"),
  pKindEnum = FOUR_CHAR_CODE("pTyp"),
  pPermissions = FOUR_CHAR_CODE("pPrm"),
  pModified = FOUR_CHAR_CODE("pMod"),
  pKindName = FOUR_CHAR_CODE("pKin"),
  pSize = FOUR_CHAR_CODE("pSiz"),
  pSelected = FOUR_CHAR_CODE("selc"),
};

bool IsText(DescType type) {
  return type == typeUnicodeText || type == typeUTF8Text || type == typeStyledText || type == typeChar;
}

bool IsFolderKind(SInt16 code) { return code == 0 || code == 1; }
bool IsFileKind(SInt16 code) { return code == 2 || code == 3; }

// Links and unknown kinds are covered by neither cQHB nor cQHC; the other classes take whatever is
// listed.
bool ClassCovers(DescType objectClass, SInt16 code) {
  if (objectClass == cQHB) return IsFileKind(code);
  if (objectClass == cQHC) return IsFolderKind(code);
  return true;
}

// The row is kept beside the copied item because a position within a class differs from the view
// row as soon as other kinds are filtered out.
struct ShownItem {
  SInt32 row;
  item_rec item;
};

// The window's rows in the order shown, only those of the class.
std::vector<ShownItem> ShownItems(TransferWindow* tw, DescType objectClass) {
  std::vector<ShownItem> shown;
  ItemIterator iterator;
  begin_item_iteration(&iterator, tw, false);
  ShownItem next{};
  while (next_item(&iterator, &next.row, nullptr, &next.item))
    if (ClassCovers(objectClass, next.item.code)) shown.push_back(next);
  end_item_iteration(&iterator);
  return shown;
}

// Cuts text that does not fit and ends the field with a zero byte. The size must be at least 1,
// since size - 1 is unsigned.
void CopyText(char* field, size_t size, const std::string& text) {
  size_t length = std::min(text.size(), size - 1);
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

// The listed item of a token of a window with an index, and its row.
OSErr ListedItem(TransferWindow* tw, const TokenRecord& token, item_rec* item, SInt32* row) {
  // Indexes count from 1, so 0 names nothing.
  if (token.index < 1) return errAENoSuchObject;
  // For these classes the index is the view row itself; for files and folders it is a position
  // among the items of that class. With folder, file, folder in rows 1 to 3, index 2 means row 2
  // for cQHA but row 3 for cQHC. The accessor's index_of must follow the same rule.
  if (token.object_class == cQHA || token.object_class == cRemoteURL) {
    if (!get_item_at_view_row(token.index, item, tw)) return errAENoSuchObject;
    *row = token.index;
    return noErr;
  }
  std::vector<ShownItem> shown = ShownItems(tw, token.object_class);
  if (size_t(token.index) > shown.size()) return errAENoSuchObject;
  *item = shown[size_t(token.index) - 1].item;
  *row = shown[size_t(token.index) - 1].row;
  return noErr;
}

OSErr MakeBooleanDesc(bool value, AEDesc* result) {
  Boolean b = value ? 1 : 0;
  return AECreateDesc(kBoolean, &b, 1, result);
}

// Flattens nested token lists into one record list. The window, URL and first flag are passed down
// by pointer, so the first token met at whatever depth decides the target for the rest. An empty
// list succeeds and leaves window and url untouched.
OSErr CollectList(const AppleEvent* event, const AEDesc* list, const item_rec& parameters, TransferWindow** window,
                  std::string* url, bool name_is_url, bool folder_name_is_url, RecordList* names, bool* first,
                  int depth) {
  // Bounds the recursion when lists are nested very deeply.
  if (depth > kAEResolveMaxDepth) return errAENoSuchObject;
  long count = 0;
  OSErr status = AECountItems(list, &count);
  for (long i = 1; i <= count && status == noErr; ++i) {
    AEDesc element;
    status = AEGetNthDesc(list, i, typeWildCard, nullptr, &element);
    if (status == noErr && element.descriptorType == typeAEList) {
      status = CollectList(event, &element, parameters, window, url, name_is_url, folder_name_is_url, names, first,
                           depth + 1);
    } else if (status == noErr) {
      TokenRecord token;
      GetTokenRecord(&element, &token);
      item_rec item;
      if (*first) {
        status = ItemForRemoteItemToken(token, window, url, name_is_url, folder_name_is_url, &item);
        *first = false;
      } else {
        // Later tokens go into scratch variables so that they cannot replace the target set by the
        // first one. Passing true twice keeps a URL token's full URL as its item name.
        TransferWindow* other = nullptr;
        std::string scratch;
        status = ItemForRemoteItemToken(token, &other, &scratch, true, true, &item);
        // A command has one target, so all tokens must share a window. URL tokens have a null
        // window: several of them pass together, but a URL mixed with a window's item fails.
        if (status == noErr && other != *window) status = errAEEventFailed;
      }
      if (status == noErr) {
        // Resolving the token has just reset both fields to their defaults, so the event's values
        // have to be written afterwards.
        item.conn_kind = parameters.conn_kind;
        item.protect = parameters.protect;
        if (append_item(names, &item, nullptr) < 0) status = memFullErr;
      }
    }
    ReleaseDesc(&element);
  }
  return status;
}

}  // namespace

bool IsRemoteItemClass(DescType objectClass) {
  return objectClass == cQHA || objectClass == cQHB || objectClass == cQHC || objectClass == cRemoteURL;
}

// The window kind is tested before the reference constant is read as a TransferWindow, because
// another kind of window may keep something else there. The final comparison makes sure that the
// record leads back to this same window.
TransferWindow* TransferWindowOfWindow(WindowRef window) {
  if (window == nullptr || UCarbon::GetWindowKind(window) != kTransferWindowKind) return nullptr;
  auto* tw = reinterpret_cast<TransferWindow*>(GetWRefCon(window));
  if (tw == nullptr || !tw->window) return nullptr;
  return WindowOfTransferWindow(tw) == window ? tw : nullptr;
}

// Gives null for a null record and for one whose window object is not a TransferWindowObject or
// has no window.
WindowRef WindowOfTransferWindow(const TransferWindow* tw) {
  auto* object = tw != nullptr ? dynamic_cast<TransferWindowObject*>(tw->window.get()) : nullptr;
  return object != nullptr ? object->nib_window.Get() : nullptr;
}

// Installs one accessor for four classes in three containers, twelve entries in the application's
// own table. The first failure ends the loop and leaves the earlier entries installed.
OSErr InstallRemoteItemAccessors() {
  OSLAccessorUPP accessor = NewOSLAccessorUPP(RemoteItemAccessor);
  for (DescType objectClass : {DescType(cQHA), DescType(cQHB), DescType(cQHC), DescType(cRemoteURL)})
    for (DescType container : {DescType(typeNull), DescType(cWindow), DescType(cQWA)}) {
      OSErr status = AEInstallObjectAccessor(objectClass, container, accessor, nullptr, false);
      if (status != noErr) return status;
    }
  return noErr;
}

// Works in order: indirect keys, URLs, then the container's window and its list. A named item
// gives a token even when it is not listed, whereas a position must resolve within the list.
OSErr RemoteItemAccessor(DescType desiredClass, const AEDesc* container, DescType containerClass, DescType form,
                         const AEDesc* keyData, AEDesc* token, SRefCon refcon) {
  // A value here, success or error, is the final answer; only an empty result goes on to the
  // direct key forms below.
  if (std::optional<OSErr> status =
          ResolveIndirectKey(desiredClass, container, containerClass, form, keyData, token, refcon, RemoteItemAccessor))
    return *status;

  // A position given as text is treated as a name, so both forms share the path below.
  const bool by_text = form == formName || (form == formAbsolutePosition && IsText(keyData->descriptorType));
  char name[kMaxDescriptorCString + 1] = {0};
  if (by_text) {
    OSErr status = GetCStringFromDesc(keyData, name);
    if (status != noErr) return status;
    const EncodingList encodings = URLEncodingsToRead();
    if (RemoteItemSpec::TryParseURL(name, encodings)) {
      // A URL names its place whatever the container.
      TokenRecord record;
      record.object_class = desiredClass;
      record.is_url = 1;
      CopyText(record.text, sizeof record.text, name);
      // Turns an exception from re-encoding into an error code, so that it does not escape into
      // the Apple Event Manager that calls this accessor.
      try {
        reencodeURLInPlace(record.text, sizeof record.text, encodings);
      } catch (...) {
        return errAENoSuchObject;
      }
      return MakeToken(record, token);
    }
    // The checks from here on leave only the three item classes for the window lookup; a URL
    // object has been answered above or is refused.
    if (desiredClass == cRemoteURL) return errAENoSuchObject;
  } else if (desiredClass == cRemoteURL) {
    return errAEBadKeyForm;
  } else if (form != formAbsolutePosition) {
    return errAEBadKeyForm;
  }

  WindowRef window = nullptr;
  // With no container given, the first transfer window stands in for it.
  if (containerClass == typeNull || containerClass == cApplication) {
    window = WindowByIndex(1, kTransferWindowKind);
  } else if (containerClass == cWindow || containerClass == cQWA) {
    TokenRecord holder;
    GetTokenRecord(container, &holder);
    window = holder.window;
  }
  // Also catches a null window and windows of another kind, which a cWindow container may name.
  TransferWindow* tw = TransferWindowOfWindow(window);
  if (tw == nullptr) return errAENoSuchObject;

  TokenRecord record;
  record.object_class = desiredClass;
  record.window = window;
  record.window_kind = kTransferWindowKind;
  std::vector<ShownItem> shown = ShownItems(tw, desiredClass);
  // Stores what ListedItem expects: the view row for cQHA, otherwise the position within the class
  // counted from 1.
  auto index_of = [&](size_t position) {
    return SInt16(desiredClass == cQHA ? shown[position].row : SInt32(position + 1));
  };
  if (by_text) {
    CopyText(record.text, sizeof record.text, name);
    // The comparison is exact to the byte, and the first of several equal names wins. Without a
    // match the index keeps its initial value and the token carries the name alone, so a script
    // can still address an item the window does not list.
    for (size_t i = 0; i < shown.size() && long(i) < kMaxTokenIndex; ++i)
      if (std::strcmp(shown[i].item.name, name) == 0) {
        record.index = index_of(i);
        break;
      }
    return MakeToken(record, token);
  }
  // Clamps the count so that positions fit the token's 16-bit index.
  long count = long(std::min(shown.size(), size_t(kMaxTokenIndex)));
  long position = 0;
  Boolean all = false;
  OSErr status = ResolveAbsolutePosition(keyData, count, &position, &all);
  if (status != noErr) return status;
  if (!all) {
    record.index = index_of(size_t(position - 1));
    CopyText(record.text, sizeof record.text, shown[size_t(position - 1)].item.name);
    return MakeToken(record, token);
  }
  // A request for all items gives a list with one token each. The record is reused, and only index
  // and text change between rounds.
  status = AECreateList(nullptr, 0, false, token);
  for (long i = 0; i < count && status == noErr; ++i) {
    record.index = index_of(size_t(i));
    CopyText(record.text, sizeof record.text, shown[size_t(i)].item.name);
    status = AppendTokenToList(record, token);
  }
  // Drops a partly filled list, so the caller does not receive some of the items along with an
  // error.
  if (status != noErr) ReleaseDesc(token);
  return status;
}

// Fills the item and its target from a token. On success either window is set, with url left as it
// was, or window is null and url holds the text to connect with. The two switches matter for URL
// tokens alone.
OSErr ItemForRemoteItemToken(const TokenRecord& token, TransferWindow** window, std::string* url, bool name_is_url,
                             bool folder_name_is_url, item_rec* item) {
  init_item(item);
  item->conn_kind = 0;
  item->protect = 1;
  if (!IsRemoteItemClass(token.object_class)) return errAENoSuchObject;
  // An index of 0 also enters here and is refused by ListedItem; a negative one means a name
  // without a listed item.
  if (!token.is_url && token.index >= 0) {
    TransferWindow* tw = TransferWindowOfWindow(token.window);
    if (tw == nullptr) return errAENoSuchObject;
    SInt32 row = 0;
    OSErr status = ListedItem(tw, token, item, &row);
    if (status != noErr) return status;
    // ListedItem has overwritten the whole record, including the defaults set above, so they are
    // set again.
    item->conn_kind = 0;
    item->protect = 1;
    *window = tw;
    return noErr;
  }
  // Nothing is known of an unlisted item but its class, so the kind comes from that and the size
  // is marked with -1.
  item->code = ItemKindForRemoteItemClass(token.object_class);
  item->size = -1;
  item->mod_date = 0;
  if (!token.is_url) {
    TransferWindow* tw = TransferWindowOfWindow(token.window);
    if (tw == nullptr) return errAENoSuchObject;
    *window = tw;
    CopyText(item->name, sizeof item->name, token.text);
    return noErr;
  }
  *window = nullptr;
  // The caller wants the URL whole, as both name and target. With folder_name_is_url this holds
  // for cQHC alone, whose kind is 1.
  if (name_is_url || (folder_name_is_url && item->code == 1)) {
    CopyText(item->name, sizeof item->name, token.text);
    *url = token.text;
    return noErr;
  }
  // Otherwise the URL is split: for a path a/b the target becomes the URL of a and the name
  // becomes b. A URL without a parent serves as its own target.
  RemoteItemSpec spec(token.text, EncodingList{kCFStringEncodingUTF8});
  std::optional<RemoteItemSpec> parent = spec.GetParentSpec();
  *url = (parent ? *parent : spec).GetURL(kCFStringEncodingUTF8, true, false);
  CopyText(item->name, sizeof item->name, spec.GetName());
  return noErr;
}

// Sets kind 0 and protection 1 first, so each early return leaves usable values. A null event is
// allowed; SelectRemoteItemTokens relies on that through SetRemoteItemProperty.
void ApplyConnectionParameters(const AppleEvent* event, item_rec* item) {
  item->conn_kind = 0;
  item->protect = 1;
  if (event == nullptr || IsNullDesc(event)) return;
  AEDesc parameter;
  if (AEGetParamDesc(event, kAuthentication, typeWildCard, &parameter) != noErr) return;
  OSType authentication = 0;
  OSErr status = GetOSTypeFromDesc(&parameter, &authentication);
  ReleaseDesc(&parameter);
  if (status != noErr) return;
  item->conn_kind = UInt8(ConnectionKindForAuthenticationEnum(authentication));
  // Reached only when the authentication parameter was present and readable; without it the
  // encryption parameter is not looked at and protection stays 1.
  if (AEGetParamDesc(event, kEncryption, typeWildCard, &parameter) != noErr) return;
  Boolean encrypted = false;
  if (GetBooleanFromDesc(&parameter, &encrypted) == noErr) item->protect = encrypted ? 1 : 0;
  ReleaseDesc(&parameter);
}

// Reads the connection parameters once and gives them to each item. Items are appended to what the
// list already holds, and those added before a failure stay in it, so the caller has to clear it.
OSErr CollectRemoteItems(const AppleEvent* event, const AEDesc* direct, TransferWindow** window, std::string* url,
                         bool name_is_url, bool folder_name_is_url, RecordList* list) {
  item_rec parameters;
  init_item(&parameters);
  ApplyConnectionParameters(event, &parameters);
  if (direct->descriptorType != typeAEList) {
    TokenRecord token;
    GetTokenRecord(direct, &token);
    item_rec item;
    OSErr status = ItemForRemoteItemToken(token, window, url, name_is_url, folder_name_is_url, &item);
    if (status != noErr) return status;
    item.conn_kind = parameters.conn_kind;
    item.protect = parameters.protect;
    return append_item(list, &item, nullptr) < 0 ? OSErr(memFullErr) : OSErr(noErr);
  }
  bool first = true;
  return CollectList(event, direct, parameters, window, url, name_is_url, folder_name_is_url, list, &first, 0);
}

// Gives the URL to open for a folder, a generic item or a URL. Files are refused by their class; a
// cQHA token is accepted without a look at the kind of the item behind it.
OSErr TargetURLForRemoteItemToken(const TokenRecord& token, std::string* url) {
  if (token.object_class == cQHB) return errAEWrongDataType;
  if (!IsRemoteItemClass(token.object_class)) return errAENoSuchObject;
  if (token.is_url) {
    *url = token.text;
    return noErr;
  }
  TransferWindow* tw = TransferWindowOfWindow(token.window);
  if (tw == nullptr) return errAENoSuchObject;
  std::string name = token.text;
  // For a listed item the name is read from the current row rather than from the token's text,
  // which may be older or cut.
  if (token.index >= 0) {
    item_rec item;
    SInt32 row = 0;
    OSErr status = ListedItem(tw, token, &item, &row);
    if (status != noErr) return status;
    name = item.name;
  }
  *url = ItemAccessSpecForTransferWindowItem(tw, name, true, true)
             .GetRemoteItemSpec()
             .GetURL(kCFStringEncodingUTF8, false, false);
  return noErr;
}

// Answers class, name and URL for each shape of token, and the other properties only for an item
// in a window's list. The null descriptor set first means that value holds nothing after an early
// error.
OSErr GetRemoteItemProperty(const AppleEvent* event, const TokenRecord& token, AEDesc* value) {
  InitNullDesc(value);
  if (!token.is_property) return errAEEventNotHandled;
  TransferWindow* tw = nullptr;
  std::string url;
  item_rec item;
  // With both switches false, the name of a URL token is its last path component and not the full
  // URL.
  OSErr status = ItemForRemoteItemToken(token, &tw, &url, false, false, &item);
  if (status != noErr) return status;
  ApplyConnectionParameters(event, &item);
  switch (token.property_code) {
    case pClass: return MakeOSTypeDesc(token.object_class, typeType, value);
    case pName: return MakeCStringDesc(item.name, typeChar, value);
    case pURL: {
      if (token.is_url) return MakeCStringDesc(token.text, typeChar, value);
      return MakeStringDesc(
          URLInChosenEncoding(
              ItemAccessSpecForTransferWindowItem(tw, item.name, IsFolderKind(item.code), true).GetRemoteItemSpec()),
          typeChar, value);
    }
    default: break;
  }
  // The rest describe a listed item.
  if (token.is_url || token.index < 0) return errAENoSuchObject;
  switch (token.property_code) {
    case pKindEnum: return MakeOSTypeDesc(ItemKindEnumForItemKind(item.code), typeEnumerated, value);
    case pPermissions:
      // The upper 20 bits all set mark a mode whose permissions are known. SetRemoteItemProperty
      // writes the same mark.
      if ((item.mode & 0xFFFFF000u) != 0xFFFFF000u) return errAENoSuchObject;
      return MakeLongDesc(PermissionsToDecimal(item.mode & 07777), typeSInt32, value);
    case pModified: return AECreateDesc(typeLongDateTime, &item.mod_date, sizeof item.mod_date, value);
    case pKindName: {
      Boolean computed = false;
      SInt32 index = item_kind_index(&item, &computed);
      // An index of 0 or less has no entry in the pool, and the answer is then an empty text
      // instead of an error.
      const char* kind = index > 0 ? StringPool::At(KindNamePool(), UInt32(index)) : nullptr;
      return MakeCStringDesc(kind != nullptr ? kind : "", typeChar, value);
    }
    case pSize:
      // Sizes past 32 bits keep every bit.
      if (item.size >= std::numeric_limits<SInt32>::min() && item.size <= std::numeric_limits<SInt32>::max())
        return MakeLongDesc(SInt32(item.size), typeSInt32, value);
      // A size of 3000000000 exceeds the 32-bit limit of 2147483647 and is returned as a 64-bit
      // integer.
      return AECreateDesc(kTypeSInt64Comp, &item.size, sizeof item.size, value);
    case pSelected: {
      SInt32 row = 0;
      // Looked up a second time because ItemForRemoteItemToken does not hand out the row, which
      // the selection test needs.
      status = ListedItem(tw, token, &item, &row);
      if (status != noErr) return status;
      return MakeBooleanDesc(is_row_selected(row, tw), value);
    }
    default: return errAENoSuchObject;
  }
}

OSErr GetRemoteItemPropertyAs(const AppleEvent* event, AppleEvent*, const TokenRecord& token,
                              const AEDesc* requestedType, AEDesc* value) {
  AEDesc plain;
  OSErr status = GetRemoteItemProperty(event, token, &plain);
  if (status != noErr) return status;
  // Without a requested type the descriptor itself passes to the caller and must not be released
  // here. Otherwise the caller gets the coerced one and the plain one is released.
  if (requestedType == nullptr || IsNullDesc(requestedType)) {
    *value = plain;
    return noErr;
  }
  status = CoerceToRequestedType(&plain, requestedType, value);
  ReleaseDesc(&plain);
  if (status == errAECoercionFail) status = errAECantSupplyType;
  return status;
}

// Answers with the direct object just as the event carries it, so the script gets back its own
// reference and the token is not needed.
OSErr GetRemoteItemReference(const AppleEvent* event, AppleEvent*, const TokenRecord&, const AEDesc*, AEDesc* value) {
  InitNullDesc(value);
  if (event == nullptr || IsNullDesc(event)) return errAEEventNotHandled;
  return AEGetParamDesc(event, keyDirectObject, typeWildCard, value);
}

// Name and permissions become commands that receive the event and reply, while the selection
// changes at once. For an item outside a window the command is given the parent URL as its target.
OSErr SetRemoteItemProperty(const AppleEvent* event, AppleEvent* reply, const TokenRecord& token, const AEDesc* value) {
  if (!token.is_property) return errAENotModifiable;
  TransferWindow* tw = nullptr;
  std::string url;
  item_rec item;
  OSErr status = ItemForRemoteItemToken(token, &tw, &url, false, false, &item);
  if (status != noErr) return status;
  ApplyConnectionParameters(event, &item);
  // Points into the local string, which lives until this function returns. It is null when a
  // window is the target.
  const char* url_text = tw == nullptr ? url.c_str() : nullptr;
  switch (token.property_code) {
    case pName: {
      char name[kMaxDescriptorCString + 1] = {0};
      status = GetCStringFromDesc(value, name);
      if (status != noErr) return status;
      // The rename command takes a pair in the shared list: the record with the old name first,
      // then the same record with the new one. Clearing first keeps items of an earlier command
      // out.
      clear_item_list(shared_name_list);
      append_item(shared_name_list, &item, nullptr);
      CopyText(item.name, sizeof item.name, name);
      append_item(shared_name_list, &item, nullptr);
      return issue_command(CMD_RENAME, tw, url_text, shared_name_list, nullptr, 0, event, reply, nullptr, false);
    }
    case pPermissions: {
      SInt32 decimal = 0;
      status = GetLongFromDesc(value, &decimal);
      if (status != noErr) return status;
      UInt32 bits = 0;
      // Refuses numbers that are not octal digits, such as 789, before the shared list is touched.
      if (!DecimalToPermissions(decimal, &bits)) return kWriteDenied;
      // Three digits leave the special bits as the item has them.
      if (decimal < 1000 && (item.mode & 0xFFFFF000u) == 0xFFFFF000u) bits |= item.mode & 07000;
      item.mode = 0xFFFFF000u | bits;
      clear_item_list(shared_name_list);
      append_item(shared_name_list, &item, nullptr);
      return issue_command(CMD_SET_PERMISSIONS, tw, url_text, shared_name_list, nullptr, 0, event, reply, nullptr,
                           false);
    }
    case pSelected: {
      // Selection needs a row in a window, so URLs and names without a listed item are refused.
      if (tw == nullptr || token.is_url || token.index < 0) return errAENoSuchObject;
      Boolean selected = false;
      status = GetBooleanFromDesc(value, &selected);
      if (status != noErr) return status;
      SInt32 row = 0;
      status = ListedItem(tw, token, &item, &row);
      if (status != noErr) return status;
      select_item_at_row(selected, row, tw);
      return noErr;
    }
    default: return errAENotModifiable;
  }
}

// Selects each token by changing a copy of it into its "selected" property and passing that to
// SetRemoteItemProperty. The null event and reply are allowed there because this property issues
// no command.
OSErr SelectRemoteItemTokens(const AEDesc* direct) {
  AEDesc yes;
  OSErr status = MakeBooleanDesc(true, &yes);
  if (status != noErr) return status;
  status = ForEachSingleToken(direct, 0, [&](const AEDesc* element) {
    TokenRecord token;
    GetTokenRecord(element, &token);
    token.is_property = 1;
    token.property_code = pSelected;
    return SetRemoteItemProperty(nullptr, nullptr, token, &yes);
  });
  // One descriptor serves all the tokens, so it is released only after the whole walk, whether or
  // not that succeeded.
  ReleaseDesc(&yes);
  return status;
}
