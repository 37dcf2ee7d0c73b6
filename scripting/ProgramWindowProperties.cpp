/*
 * Reads and sets the properties of the program's windows for scripts, and makes new transfer and
 * shortcut list windows. Getting and setting work in two steps: the routine for the window's kind
 * is tried first, and one agreed status passes the code on to the common properties,
 * errAENoSuchObject when reading and errAEEventNotHandled when setting. MakeProgramWindow creates
 * the window, then applies the rest of the script's records as ordinary property sets, so the same
 * checks hold. It must take the connection keys out of those records first. If a later step fails,
 * it detaches the kept event before closing the window.
 */
#include "scripting/ProgramWindowProperties.h"

#include "core/Errors.h"
#include "core/toolbox/UCarbonToolbox.h"
#include "engine/Commands.h"
#include "engine/ConnectionStates.h"
#include "engine/WindowAccessSpecs.h"
#include "files/types/StuffItSession.h"
#include "files/types/TransferMode.h"
#include "net/ItemRecords.h"
#include "prefs/Preferences.h"
#include "remote/HostAddress.h"
#include "remote/Protocol.h"
#include "remote/ServerFileNames.h"
#include "scripting/AEDescriptors.h"
#include "scripting/EnumMaps.h"
#include "scripting/RemoteItemConversions.h"
#include "scripting/RemoteItemObjects.h"
#include "scripting/ScriptRecording.h"
#include "scripting/SuspendedEvents.h"
#include "scripting/WindowList.h"
#include "scripting/WindowObjects.h"
#include "shortcuts/ShortcutIteration.h"
#include "shortcuts/ShortcutListWindow.h"
#include "transfer/FormatCodes.h"
#include "transfer/TransferStatus.h"
#include "ui/TextWindow.h"
#include "windows/transfer/ItemIteration.h"
#include "windows/transfer/TransferLayout.h"
#include "windows/transfer/TransferToolbar.h"
#include "windows/transfer/TransferWindowClose.h"
#include "windows/transfer/TransferWindowObject.h"

#include <QLabel>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace {

constexpr DescType cQWA = FOUR_CHAR_CODE("cQWA");
constexpr DescType cQWD = FOUR_CHAR_CODE("cQWD");
constexpr DescType cQWE = FOUR_CHAR_CODE("cQWE");
constexpr DescType cQWF = FOUR_CHAR_CODE("cQWF");
constexpr DescType kShortcutClass = FOUR_CHAR_CODE("cBmk");
constexpr DescType kBooleanType = FOUR_CHAR_CODE("bool");
constexpr DescType kTypeSInt64Comp = FOUR_CHAR_CODE("comp");
constexpr OSErr kReadDenied = -10005;
constexpr OSErr kWriteDenied = -10006;
constexpr OSErr kStuffItEngineMissing = -10023;

constexpr SInt16 kTransferKind = 9;
constexpr SInt16 kTextKind = 10;
constexpr SInt16 kShortcutListKind = 11;
constexpr SInt16 kMediaKind = 12;

// Being constexpr, it can be used in the case labels below, and the array type accepts only
// literals of four characters.
constexpr DescType Code(const char (&text)[5]) { return FOUR_CHAR_CODE(text); }

// The seven keys of a connection properties record.
constexpr AEKeyword kConnectionKeys[] = {Code("pURL"), Code("pHNm"), Code("pUid"), Code("pPwd"),
                                         Code("pSDr"), Code("pAut"), Code("pEnc")};

using Desc = ScopedDesc;

// Exceptions from below become statuses: an OSError its own, anything else
// a failed event.
template <class F>
OSErr Guarded(F&& body) {
  try {
    return body();
  } catch (const OSError& error) {
    return OSErr(error.Number());
  } catch (...) {
    return errAEEventFailed;
  }
}

OSErr MakeBoolean(bool value, AEDesc* result) {
  const UInt8 byte = value ? 1 : 0;
  return MakeDescFromBytes(&byte, 1, kBooleanType, result);
}

// Byte counts past 32 bits keep every bit.
OSErr MakeCount(SInt64 value, AEDesc* result) {
  // 2147483647 still goes out as a 32-bit integer, while 2147483648 becomes an 8-byte 'comp'
  // value.
  if (value >= std::numeric_limits<SInt32>::min() && value <= std::numeric_limits<SInt32>::max())
    return MakeLongDesc(SInt32(value), typeSInt32, result);
  return MakeDescFromBytes(&value, sizeof value, kTypeSInt64Comp, result);
}

// A text for a field of `size` bytes with its NUL: one that does not fit
// is refused whole.
OSErr ReadFieldText(const AEDesc* data, size_t size, std::string* text) {
  std::string value;
  OSErr status = GetUTF8StringFromDesc(data, &value);
  if (status != noErr) return status;
  // The size includes the NUL, so a field of 64 bytes takes at most 63 bytes of UTF-8. A NUL
  // inside the text is refused because the C string copies made by the callers would end there. On
  // failure *text keeps its old value.
  if (value.size() >= size || value.find('\0') != std::string::npos) return kWriteDenied;
  *text = value;
  return noErr;
}

// Lists the states in which the transfer modes may change. A state that is not named here refuses
// the change, so a new one has to be added deliberately.
bool ModeChangeAllowed(SInt16 state) {
  switch (state) {
    case NOT_CONNECTED:
    case IDLE_DISC:
    case IDLE:
    case ABORTING:
    case TICKLING:
    case GET_CANCELING:
    case EDIT_CANCELING:
    case RGET_CANCELING: return true;
    default: return false;
  }
}

// Takes the text from the label on screen and not from the connection. It depends on the status
// label being the control at index 3, so a change in the order of the controls has to be followed
// here. Another window type, fewer than four controls or a control that is no label gives an empty
// text.
std::string StatusLineText(TransferWindow* tw) {
  auto* object = dynamic_cast<TransferWindowObject*>(tw->window.get());
  if (object == nullptr || object->controls.size() <= 3) return std::string();
  auto* label = qobject_cast<QLabel*>(QuoltWidgetOfControl(object->controls[3].Get()));
  return label != nullptr ? label->text().toStdString() : std::string();
}

// An object by name inside the window by name.
OSErr AppendNamedSpecifier(DescType object_class, const std::string& name, WindowRef window, AEDescList* list) {
  Desc container;
  Desc key;
  Desc specifier;
  // Each step runs only if the one before it succeeded. CreateObjSpecifier is told not to dispose
  // of its inputs, so the scoped descriptors free them, and index 0 makes AEPutDesc append a copy
  // to the list.
  OSErr status = MakeWindowSpecifier(window, true, &container);
  if (status == noErr) status = MakeStringDesc(name, typeChar, &key);
  if (status == noErr) status = CreateObjSpecifier(object_class, &container, formName, &key, false, &specifier);
  if (status == noErr) status = AEPutDesc(list, 0, &specifier);
  return status;
}

// Answers a list of specifiers that name the items, empty when the iteration yields none. After a
// failure the list may be partly filled; it is left to the caller to release.
OSErr SelectedItemSpecifiers(TransferWindow* tw, WindowRef window, AEDesc* result) {
  OSErr status = AECreateList(nullptr, 0, false, result);
  ItemIterator iterator;
  begin_item_iteration(&iterator, tw, true);
  item_rec item;
  // The status is tested before next_item, so nothing more is fetched after a failure, and the
  // loop still reaches end_item_iteration to close what was begun.
  while (status == noErr && next_item(&iterator, nullptr, nullptr, &item))
    status = AppendNamedSpecifier(RemoteItemClassForItemKind(item.code), item.name, window, result);
  end_item_iteration(&iterator);
  return status;
}

OSErr SelectedShortcutSpecifiers(BookmarkWindow* list, WindowRef window, AEDesc* result) {
  OSErr status = AECreateList(nullptr, 0, false, result);
  for (const ShortcutRecord& record : selected_shortcut_records(list)) {
    // Also stops before the first record when the list itself could not be created.
    if (status != noErr) break;
    status = AppendNamedSpecifier(kShortcutClass, shortcut_record_name(&record), window, result);
  }
  return status;
}

// A code unknown here returns errAENoSuchObject, which makes GetProgramWindowProperty try the
// common properties. Any other status, noErr included, is final.
OSErr GetTransferWindowProperty(TransferWindow* tw, WindowRef window, DescType code, AEDesc* result) {
  switch (code) {
    case Code("pHNm"): return MakeCStringDesc(tw->host, typeChar, result);
    case Code("pUid"): return MakeCStringDesc(tw->user, typeChar, result);
    // The password can be set but not read. A status other than errAENoSuchObject is needed here
    // to end the lookup at once.
    case Code("pPwd"): return kReadDenied;
    case Code("pSDr"): return MakeCStringDesc(tw->initial_path, typeChar, result);
    case Code("pWDr"): return MakeCStringDesc(tw->work_dir, typeChar, result);
    case Code("pAut"):
      return MakeOSTypeDesc(AuthenticationEnumForConnectionKind(tw->conn_kind), typeEnumerated, result);
    case Code("pEnc"):
      // An idle connection reports what its session really does, and false if it has no session.
      // In the other states the window's setting is reported instead.
      if (tw->quolt_state == IDLE) return MakeBoolean(tw->gftp && tw->gftp->data_private(), result);
      return MakeBoolean(tw->protect != 0, result);
    case Code("pURL"):
    case Code("pPDr"): {
      std::optional<ItemAccessSpec> location;
      // The location is asked for only while the file list is valid. Without one, both properties
      // end as errAENoSuchObject, because the common properties do not know these codes either.
      if (tw->file_list_valid) location = OptionalItemAccessSpecForTransferWindowLocation(tw, true);
      if (!location) return errAENoSuchObject;
      const RemoteItemSpec& item = location->GetRemoteItemSpec();
      if (code == Code("pURL")) return MakeStringDesc(URLInChosenEncoding(item), typeChar, result);
      std::optional<RemoteItemSpec> parent = item.GetParentSpec();
      // A location at the top has no parent to give, though its URL can still be read.
      if (!parent) return errAENoSuchObject;
      return MakeStringDesc(parent->GetPath(), typeChar, result);
    }
    case Code("pTxM"): return MakeOSTypeDesc(get_download_mode(tw).GetEnumeration(), typeEnumerated, result);
    case Code("pUpF"):
      // The window keeps its upload format as a command, so it is turned into a format code and
      // then into the script's enumerator; setting it goes the opposite way.
      return MakeOSTypeDesc(FormatCodeToEnum(SInt16(CommandToFormatCode(get_upload_format(tw)))), typeEnumerated,
                            result);
    case Code("pTFm"): return MakeOSTypeDesc(FormatCodeToEnum(txstatus_get_format(tw->status)), typeEnumerated, result);
    case Code("pSta"): return MakeStringDesc(StatusLineText(tw), typeChar, result);
    case Code("pCrI"): return MakeStringDesc(txstatus_get_name(tw->status), typeChar, result);
    case Code("pElT"): return MakeLongDesc(SInt32(txstatus_elapsed_ticks(tw->status)), typeSInt32, result);
    // Byte counts go through MakeCount, as they can pass the 32-bit range that the elapsed ticks
    // above are cast to.
    case Code("pBTx"): return MakeCount(txstatus_bytes_done(tw->status), result);
    case Code("pASz"): return MakeCount(txstatus_total_bytes(tw->status), result);
    case Code("pVOr"): return MakeOSTypeDesc(SortKeyToColumn(get_sort_key(tw), kTransferKind), typeEnumerated, result);
    case Code("sele"): return SelectedItemSpecifiers(tw, window, result);
    default: return errAENoSuchObject;
  }
}

OSErr GetShortcutListProperty(BookmarkWindow* list, WindowRef window, DescType code, AEDesc* result) {
  switch (code) {
    case Code("pVOr"):
      return MakeOSTypeDesc(SortKeyToColumn(get_shortcut_list_sort_key(list), kShortcutListKind), typeEnumerated,
                            result);
    case Code("pFSp"):
      // Returning noErr matters: the result was made null by GetProgramWindowProperty, and
      // errAENoSuchObject would send the code on to the common properties and fail there.
      if (list->file.name[0] == 0) return noErr;  // no file yet: a null value
      return MakeFileDesc(list->file, typeAlias, result);
    case Code("imod"): return MakeBoolean(list->modified != 0, result);
    case Code("sele"): return SelectedShortcutSpecifiers(list, window, result);
    default: return errAENoSuchObject;
  }
}

// The properties every program window has.
OSErr GetCommonProperty(const TokenRecord& token, AEDesc* result) {
  switch (token.property_code) {
    case Code("pidx"):
    case Code("Indx"): {
      // The two classes with one window answer 1 wherever the window stands among the others, in
      // keeping with the accessor, which takes any position for them.
      const bool single = token.object_class == cQWE || token.object_class == cQWF;
      const long index = single ? 1 : IndexOfWindow(token.window, UCarbon::GetWindowKind(token.window));
      return MakeLongDesc(SInt32(index), typeSInt32, result);
    }
    // Answers the class the script used, so the main Shortcuts window is 'cQWD' or 'cQWE'
    // depending on how it was reached.
    case Code("pcls"): return MakeOSTypeDesc(token.object_class, typeType, result);
    case Code("pbst"):
    case Code("pbnd"):
    case Code("deft"):
    case Code("hclb"):
    case Code("ptit"):
    case Code("isfl"):
    case Code("pmod"):
    case Code("prsz"):
    case Code("iszm"):
    case Code("pzum"):
    case Code("pnam"):
    case Code("pvis"): return GetWindowProperty(token, result);
    default: return errAENoSuchObject;
  }
}

// The transfer window's commands that a change starts keep the event and
// answer it when they end.
OSErr SetTransferWindowProperty(const AppleEvent* event, AppleEvent* reply, TransferWindow* tw, DescType code,
                                const AEDesc* data) {
  const SInt16 state = tw->quolt_state;
  switch (code) {
    case Code("pHNm"):
    case Code("pUid"):
    case Code("pPwd"):
    case Code("pSDr"): {
      // The connection's texts can change only before a connection exists; afterwards the window
      // would no longer describe the session it has.
      if (state != NOT_CONNECTED) return errAENotModifiable;
      // Picks the limit that ReadFieldText enforces, including the room for the NUL. The plain
      // copy into initial_path below relies on it, so each code must keep the size of its own
      // field.
      const size_t size = code == Code("pHNm")   ? kWindowHostSize
                          : code == Code("pSDr") ? kWindowPathSize
                          : code == Code("pUid") ? kWindowUserSize
                                                 : kWindowPasswordSize;
      std::string text;
      OSErr status = ReadFieldText(data, size, &text);
      if (status != noErr) return status;
      if (code == Code("pHNm")) {
        set_window_host(tw, text.c_str());
        // The title is set along with the host, so that the window can be found by either.
        if (tw->window) tw->window->SetTitle(text);
      } else if (code == Code("pUid")) {
        set_window_user(tw, text.c_str());
      } else if (code == Code("pPwd")) {
        set_window_password(tw, text.c_str());
      } else {
        std::strcpy(tw->initial_path, text.c_str());
      }
      return noErr;
    }
    case Code("pAut"): {
      if (state != NOT_CONNECTED) return errAENotModifiable;
      OSType value = 0;
      OSErr status = GetOSTypeFromDesc(data, &value);
      if (status != noErr) return status;
      const std::vector<OSType> kinds = AuthenticationEnumerators();
      // The value is checked against the known enumerators before it is converted, so conn_kind is
      // never set from an unknown one.
      if (std::find(kinds.begin(), kinds.end(), value) == kinds.end())
        return RefuseEnumerator("pAut", value, kinds, errAEWrongDataType);
      tw->conn_kind = ConnectionKindForAuthenticationEnum(value);
      return noErr;
    }
    case Code("pEnc"): {
      Boolean value = false;
      OSErr status = GetBooleanFromDesc(data, &value);
      if (status != noErr) return status;
      // Before connecting, the choice is only stored for later. On an idle connection it takes a
      // command to the server, which plain FTP does not get; in any other state the change is
      // refused.
      if (state == NOT_CONNECTED) {
        tw->protect = value ? 1 : 0;
        return noErr;
      }
      if (state != IDLE || tw->conn_kind == kConnFTP) return errAENotModifiable;
      return issue_command(CMD_ENCRYPTION, tw, nullptr, nullptr, nullptr, value ? 1 : 0, event, reply, nullptr, false);
    }
    case Code("pTxM"):
    case Code("pUpF"): {
      if (!ModeChangeAllowed(state)) return errAENotModifiable;
      OSType value = 0;
      OSErr status = GetOSTypeFromDesc(data, &value);
      if (status != noErr) return status;
      if (code == Code("pTxM")) {
        set_download_mode(tw, WithEnumeration(value));
        return noErr;
      }
      const SInt16 format = EnumToFormatCode(value);
      // Zero is the format code for an enumerator that is not known, and the refusal passes along
      // the list of valid ones.
      if (format == 0) return RefuseEnumerator("pUpF", value, TransferFormatEnumerators(), errAEWrongDataType);
      // Tested before the format is stored, so a window is not left with a format whose engine is
      // not there.
      if (IsStuffItEngineFormatCode(format) && !StuffItSession::EngineAvailable()) return kStuffItEngineMissing;
      set_upload_format(tw, FormatCodeToCommand(format));
      return noErr;
    }
    case Code("pWDr"): {
      if (state != IDLE && state != IDLE_DISC) return errAENotModifiable;
      std::string path;
      OSErr status = ReadFieldText(data, kWindowPathSize, &path);
      if (status != noErr) return status;
      // The command takes its target from this shared list, so entries left by an earlier command
      // must go before the one path is added.
      clear_item_list(shared_name_list);
      item_rec item;
      init_item(&item);
      std::strcpy(item.name, path.c_str());
      append_item(shared_name_list, &item, nullptr);
      return issue_command(CMD_CHANGE_FOLDER, tw, nullptr, shared_name_list, nullptr, 0, event, reply, nullptr, false);
    }
    case Code("pVOr"): {
      OSType column = 0;
      OSErr status = GetOSTypeFromDesc(data, &column);
      if (status != noErr) return status;
      // ColumnToSortKey would turn an unknown column into no sorting at all, so the columns are
      // checked here and the old order is kept on a refusal.
      if (column != Code("bSiz") && column != Code("bKin") && column != Code("bDat") && column != Code("pNam"))
        return kWriteDenied;
      set_sort_key(tw, ColumnToSortKey(column, kTransferKind));
      return noErr;
    }
    // Named so that a script hears that these are read-only. Left to the default, they would go on
    // to the common properties and be reported as not existing.
    case Code("pElT"):
    case Code("pBTx"):
    case Code("pASz"):
    case Code("pCrI"):
    case Code("pPDr"):
    case Code("pSta"):
    case Code("pTFm"): return errAENotModifiable;
    default: return errAEEventNotHandled;  // not the transfer window's own
  }
}

OSErr SetShortcutListProperty(BookmarkWindow* list, DescType code, const AEDesc* data) {
  switch (code) {
    case Code("pFSp"):
    case Code("imod"): return errAENotModifiable;
    case Code("pVOr"): {
      OSType column = 0;
      OSErr status = GetOSTypeFromDesc(data, &column);
      if (status != noErr) return status;
      // Narrower than ColumnToSortKey, which also knows 'bSiz' and 'bDat': those two are refused
      // here. 'bCst' is accepted and reaches key 0 through that function's default.
      switch (column) {
        case Code("bSec"):
        case Code("bHos"):
        case Code("bCst"):
        case Code("bPth"):
        case Code("pNam"):
        case Code("bUID"): break;
        default: return kWriteDenied;
      }
      set_shortcut_list_sort_key(list, ColumnToSortKey(column, kShortcutListKind));
      return noErr;
    }
    default: return errAEEventNotHandled;
  }
}

OSErr SetCommonProperty(const TokenRecord& token, const AEDesc* data) {
  switch (token.property_code) {
    case Code("pidx"):
    case Code("Indx"): {
      SInt32 index = 0;
      OSErr status = GetLongFromDesc(data, &index);
      // The window moves only if the value could be read as a number, and its index counts among
      // windows of its own kind.
      if (status == noErr) MoveWindowToIndex(token.window, index, UCarbon::GetWindowKind(token.window));
      return status;
    }
    case Code("pcls"):
    case Code("pbst"):
    case Code("pbnd"):
    case Code("deft"):
    case Code("hclb"):
    case Code("ptit"):
    case Code("isfl"):
    case Code("pmod"):
    case Code("prsz"):
    case Code("iszm"):
    case Code("pzum"):
    case Code("pnam"):
    case Code("pvis"): return SetWindowProperty(token, data);
    default: return errAENoSuchObject;
  }
}

// A connection text of the record: absent leaves the value alone.
OSErr ReadConnectionText(const AEDesc* record, AEKeyword key, size_t size, std::optional<std::string>* text) {
  Desc field;
  OSErr status = AEGetParamDesc(record, key, typeWildCard, &field);
  if (status == errAEDescNotFound) return noErr;
  if (status != noErr) return status;
  std::string value;
  status = GetUTF8StringFromDesc(&field, &value);
  if (status != noErr) return status;
  // Thrown and not returned, because ConnectionSpecFromProperties turns a returned status into
  // having no connection at all. The exception passes through it, and the script gets kWriteDenied
  // instead of a missing parameter.
  if (value.size() >= size || value.find('\0') != std::string::npos) throw OSError(kWriteDenied);
  *text = value;
  return noErr;
}

// The new window forgets the script's event: a suspended one is answered
// with the failure; a copy (the event was not the one being handled, so its
// caller answers it) is only freed.
void ForgetEvent(TransferWindow* tw, const AppleEvent* event, OSErr status) {
  if (tw->event.dataHandle == nullptr) return;
  AppleEvent kept_event = tw->event;
  AppleEvent kept_reply = tw->reply;
  // The window lets go of both descriptors before they are answered or freed, so closing it
  // afterwards cannot use them again.
  tw->event = AEDesc{};
  tw->reply = AEDesc{};
  // Equal data handles mean that the window holds the very event being handled and not a copy of
  // it.
  if (event != nullptr && kept_event.dataHandle == event->dataHandle) {
    CompleteScriptCommand(&kept_event, &kept_reply, ScriptReplyDispatcher, status);
    return;
  }
  ReleaseDesc(&kept_event);
  ReleaseDesc(&kept_reply);
}

// Applies the record's items to the new window as property sets, in order.
OSErr ApplyPropertyRecord(const AppleEvent* event, AppleEvent* reply, const TokenRecord& window, const AEDesc* record) {
  // An absent parameter arrives as a null descriptor and means that there is nothing to set.
  if (record->descriptorType != typeAERecord) return noErr;
  long count = 0;
  OSErr status = AECountItems(record, &count);
  for (long index = 1; status == noErr && index <= count; ++index) {
    AEKeyword key = 0;
    Desc value;
    status = AEGetNthDesc(record, index, typeWildCard, &key, &value);
    if (status != noErr) break;
    // Starts from the window's token and adds one property code, so that the set takes the same
    // path as one sent by a script.
    TokenRecord property = window;
    property.is_property = 1;
    property.property_code = key;
    Desc token;
    status = MakeToken(property, &token);
    // The first failure ends the loop. Properties already set are not undone here;
    // MakeProgramWindow closes the whole window instead.
    if (status == noErr) status = SetProgramWindowProperty(event, reply, &token, &value);
  }
  return status;
}

// The record form of an optional 'data' or 'prdt' parameter (null when
// absent).
OSErr ReadPropertyParameter(const AppleEvent* event, AEKeyword key, AEDesc* result) {
  InitNullDesc(result);
  Desc given;
  OSErr status = AEGetParamDesc(event, key, typeWildCard, &given);
  if (status == errAEDescNotFound) return noErr;
  if (status != noErr) return status;
  if (given.desc.descriptorType == typeAERecord) return AEDuplicateDesc(&given, result);
  // A value that cannot be read as a record is treated as absent, so it does not make the event
  // fail.
  if (AECoerceDesc(&given, typeAERecord, result) != noErr) InitNullDesc(result);
  return noErr;
}

// Names the window as the first of its class, so it is right only once the new window stands in
// front of the others. The container stays null, which stands for the application itself.
OSErr MakeFirstWindowSpecifier(DescType window_class, AEDesc* result) {
  Desc index;
  Desc container;
  OSErr status = MakeLongDesc(1, typeSInt32, &index);
  if (status == noErr)
    status = CreateObjSpecifier(window_class, &container, formAbsolutePosition, &index, false, result);
  return status;
}

}  // namespace

// Several keys share one column, since the variants of an order look the same to a script. For
// shortcut lists, 1 and 4 are both 'pNam', and 7 and 8 are both 'bPth'. A key outside the table
// gives 'bCst'.
OSType SortKeyToColumn(SInt32 key, SInt16 kind) {
  if (kind == kShortcutListKind) {
    static constexpr OSType kColumns[] = {Code("bCst"), Code("pNam"), Code("bSec"), Code("bSiz"), Code("pNam"),
                                          Code("bHos"), Code("bUID"), Code("bPth"), Code("bPth"), Code("bDat")};
    return key >= 0 && key < 10 ? kColumns[key] : Code("bCst");
  }
  static constexpr OSType kColumns[] = {Code("bCst"), Code("pNam"), Code("bDat"), Code("bSiz"),
                                        Code("pNam"), Code("bKin"), Code("pNam"), Code("pNam")};
  return key >= 0 && key < 8 ? kColumns[key] : Code("bCst");
}

// Not an exact inverse of SortKeyToColumn: the preferences choose among the keys that share a
// column. For a shortcut list 'bPth' gives 8 when names are case sensitive and 7 when not,
// whatever key was set before.
SInt32 ColumnToSortKey(OSType column, SInt16 kind) {
  const bool exact = CaseSensitiveNames.Get();
  if (kind == kShortcutListKind) {
    switch (column) {
      case Code("bSec"): return 2;
      case Code("bSiz"): return 3;
      case Code("bHos"): return 5;
      case Code("bUID"): return 6;
      case Code("bDat"): return 9;
      case Code("pNam"): return exact ? 4 : 1;
      case Code("bPth"): return exact ? 8 : 7;
      default: return 0;
    }
  }
  switch (column) {
    case Code("bDat"): return kSortByDate;
    case Code("bSiz"): return kSortBySize;
    case Code("bKin"): return kSortByKind;
    case Code("pNam"):
      // Placing folders first affects only the order by name; the other columns ignore that
      // preference.
      if (FoldersFirstSorting.Get()) return exact ? kSortFoldersFirstExact : kSortFoldersFirst;
      return exact ? kSortByNameExact : kSortByName;
    default: return kSortNone;
  }
}

// Builds a connection from a script's record. No value comes back when the record is empty, a
// field cannot be read, or neither a URL nor a host is given. An overlong text throws, so the
// caller must catch, as MakeProgramWindow does.
std::optional<ItemAccessSpec> ConnectionSpecFromProperties(const AEDesc* record) {
  Desc coerced;
  if (AECoerceDesc(record, typeAERecord, &coerced) != noErr) return std::nullopt;
  long count = 0;
  if (AECountItems(&coerced, &count) != noErr || count == 0) return std::nullopt;
  std::optional<std::string> url, host, user, password, folder;
  // The URL is parsed and not copied into a field of fixed size, so no length limit applies to it.
  if (ReadConnectionText(&coerced, Code("pURL"), std::numeric_limits<size_t>::max(), &url) != noErr ||
      ReadConnectionText(&coerced, Code("pHNm"), kWindowHostSize, &host) != noErr ||
      ReadConnectionText(&coerced, Code("pUid"), kWindowUserSize, &user) != noErr ||
      ReadConnectionText(&coerced, Code("pPwd"), kWindowPasswordSize, &password) != noErr ||
      ReadConnectionText(&coerced, Code("pSDr"), kWindowPathSize, &folder) != noErr)
    return std::nullopt;
  // These two hold when the record does not mention them: plain FTP, with protection asked for.
  SInt32 kind = kConnFTP;
  Boolean protect = true;
  {
    Desc field;
    OSErr status = AEGetParamDesc(&coerced, Code("pAut"), typeWildCard, &field);
    if (status == noErr) {
      OSType value = 0;
      if (GetOSTypeFromDesc(&field, &value) != noErr) return std::nullopt;
      kind = ConnectionKindForAuthenticationEnum(value);
    } else if (status != errAEDescNotFound) {
      return std::nullopt;
    }
  }
  {
    Desc field;
    OSErr status = AEGetParamDesc(&coerced, Code("pEnc"), typeWildCard, &field);
    if (status == noErr) {
      if (GetBooleanFromDesc(&field, &protect) != noErr) return std::nullopt;
    } else if (status != errAEDescNotFound) {
      return std::nullopt;
    }
  }
  const SessionOptions options = SessionOptionsFromRecord(UInt8(kind), protect ? 1 : 0, 0, 0);
  // A URL wins over the separate host, user, password and folder, which are then ignored. The
  // authentication and encryption fields still apply through the options.
  if (url && !url->empty()) {
    RemoteItemSpec item(*url, URLEncodingsToRead());
    return ItemAccessSpec(item, options);
  }
  if (!host || host->empty()) return std::nullopt;
  const Protocol& protocol = ProtocolForConnectionType(kind);
  // The host text is parsed with the protocol at hand, and the host and the port are then taken
  // from the result separately.
  HostAddress address(protocol, *host);
  // A missing user or folder becomes an empty text, but a missing password stays absent, which is
  // not the same as an empty one.
  RemoteItemSpec item(protocol, address.GetHost(), address.GetPort(), user.value_or(std::string()), password,
                      folder.value_or(std::string()));
  return ItemAccessSpec(item, options);
}

void RemoveConnectionProperties(AEDesc* record) {
  // Deleting a key that is not there only returns an error, which does not matter here. What
  // remains in the record can be applied to a window that is already connecting, where setting the
  // host or the user would be refused.
  for (AEKeyword key : kConnectionKeys) AEDeleteParam(record, key);
}

OSErr GetProgramWindowProperty(const TokenRecord& token, AEDesc* result) {
  InitNullDesc(result);
  if (token.window == nullptr) return errAENoSuchObject;
  // A token for the window itself answers with a specifier for it and not with a property.
  if (!token.is_property) return MakeWindowSpecifier(token.window, true, result);
  return Guarded([&]() -> OSErr {
    const DescType code = token.property_code;
    // Kinds without a routine of their own, media windows among them, keep this value and so go
    // straight to the common properties.
    OSErr status = errAENoSuchObject;
    switch (UCarbon::GetWindowKind(token.window)) {
      case kTransferKind: {
        TransferWindow* tw = TransferWindowOfWindow(token.window);
        if (tw == nullptr) return errAENoSuchObject;
        status = GetTransferWindowProperty(tw, token.window, code, result);
        break;
      }
      case kTextKind:
        if (code == Code("sele"))
          return MakeStringDesc(TextWindowRef(token.window).GetSelectedData(), typeChar, result);
        if (code == Code("pTxt"))
          return MakeStringDesc(TextWindowRef(token.window).GetData(0, kTXNEndOffset), typeChar, result);
        break;
      case kShortcutListKind: {
        BookmarkWindow* list = shortcut_list_window_record(token.window);
        if (list == nullptr) return errAENoSuchObject;
        status = GetShortcutListProperty(list, token.window, code, result);
        break;
      }
      default: break;
    }
    // Only errAENoSuchObject goes on; a refusal such as the one for the password must not be
    // covered by a second lookup.
    if (status != errAENoSuchObject) return status;
    return GetCommonProperty(token, result);
  });
}

OSErr GetProgramWindowData(const AEDesc* token, const AEDesc* requestedType, AEDesc* result) {
  InitNullDesc(result);
  TokenRecord record;
  GetTokenRecord(token, &record);
  Desc value;
  OSErr status = GetProgramWindowProperty(record, &value);
  if (status != noErr) return status;
  // When the script asks for no type, the value goes out in the type it was made in.
  if (requestedType == nullptr || IsNullDesc(requestedType)) return AEDuplicateDesc(&value, result);
  status = CoerceToRequestedType(&value, requestedType, result);
  // A value that exists but cannot take the requested form is reported as a type that cannot be
  // supplied; other failures pass unchanged.
  return status == errAECoercionFail ? OSErr(errAECantSupplyType) : status;
}

OSErr SetProgramWindowProperty(const AppleEvent* event, AppleEvent* reply, const AEDesc* token, const AEDesc* data) {
  TokenRecord record;
  GetTokenRecord(token, &record);
  if (record.window == nullptr) return errAENoSuchObject;
  if (!record.is_property) return errAENotModifiable;
  return Guarded([&]() -> OSErr {
    const DescType code = record.property_code;
    // The kind's routine leaves or returns this value for a code that is not its own, and the
    // common properties are then tried.
    OSErr status = errAEEventNotHandled;
    switch (UCarbon::GetWindowKind(record.window)) {
      case kTransferKind: {
        TransferWindow* tw = TransferWindowOfWindow(record.window);
        if (tw == nullptr) return errAENoSuchObject;
        status = SetTransferWindowProperty(event, reply, tw, code, data);
        break;
      }
      case kTextKind:
        // The text can be read but not replaced, and naming it here gives that answer instead of
        // an unknown property.
        if (code == Code("pTxt")) return errAENotModifiable;
        break;
      case kMediaKind:
        if (code == Code("pCtn")) return errAENotModifiable;
        break;
      case kShortcutListKind: {
        BookmarkWindow* list = shortcut_list_window_record(record.window);
        if (list == nullptr) return errAENoSuchObject;
        status = SetShortcutListProperty(list, code, data);
        break;
      }
      default: break;
    }
    if (status != errAEEventNotHandled) return status;
    return SetCommonProperty(record, data);
  });
}

// Works in a fixed order: read the class and both records, create the window, apply the remaining
// properties, bring a list window forward, and answer with a specifier. A failure after creation
// ends in the cleanup at the bottom, so the script gets either a finished window or none.
OSErr MakeProgramWindow(const AppleEvent* event, AppleEvent* reply, AEDesc* result) {
  InitNullDesc(result);
  DescType new_class = 0;
  DescType type = 0;
  Size size = 0;
  OSErr status = AEGetParamPtr(event, Code("kocl"), typeType, &type, &new_class, sizeof new_class, &size);
  if (status != noErr) return status;
  Desc data;
  Desc properties;
  status = ReadPropertyParameter(event, Code("data"), &data);
  if (status == noErr) status = ReadPropertyParameter(event, Code("prdt"), &properties);
  if (status != noErr) return status;

  TransferWindow* connection = nullptr;
  BookmarkWindow* list = nullptr;
  TokenRecord window;
  window.object_class = new_class;
  window.window_kind = ClassToWindowKind(new_class);
  status = Guarded([&]() -> OSErr {
    if (new_class == cQWA) {
      std::optional<ItemAccessSpec> from_data, from_properties;
      if (!IsNullDesc(&data)) {
        // The connection is read before its keys are deleted, and they are deleted even when they
        // did not make a connection.
        from_data = ConnectionSpecFromProperties(&data);
        RemoveConnectionProperties(&data);
      }
      if (!IsNullDesc(&properties)) {
        from_properties = ConnectionSpecFromProperties(&properties);
        RemoveConnectionProperties(&properties);
      }
      // One record supplies the whole connection; the two are not merged. If 'data' names a host
      // and 'prdt' only a user, the second makes no connection, the first is used, and that user
      // is dropped with the other connection keys.
      std::optional<ItemAccessSpec> spec = from_properties ? from_properties : from_data;
      if (!spec) return errAEParamMissed;
      UInt8 kind = 0;
      UInt8 protect = 0;
      UInt64 retries = 0;
      SessionOptionsToRecord(spec->GetSessionOptions(), kind, protect, retries);
      clear_item_list(shared_name_list);
      item_rec item;
      init_item(&item);
      item.conn_kind = kind;
      item.protect = protect;
      append_item(shared_name_list, &item, nullptr);
      TransferWindow* chosen = nullptr;
      OSErr started = queue_command(CMD_CHANGE_FOLDER, nullptr, spec, shared_name_list, nullptr, 0, event, reply,
                                    &chosen, true, nullptr);
      if (started != noErr) throw OSError(started);
      // Remembered before the window itself is checked, so that a connection whose window cannot
      // be found still reaches the cleanup.
      connection = chosen;
      window.window = WindowOfTransferWindow(chosen);
      return window.window != nullptr ? OSErr(noErr) : OSErr(errAEEventFailed);
    }
    if (new_class == cQWD) {
      OSStatus opened =
          open_shortcut_list_window(nullptr, ShortcutListWindowPosition.Get(), DefaultShortcutListFont.Get(),
                                    DefaultShortcutListFontSize.Get(), nullptr, false, &list);
      if (opened != noErr) return OSErr(opened);
      window.window = list->window;
      return noErr;
    }
    // Text, media and the single windows cannot be made by a script.
    return errAEEventFailed;
  });

  // The 'data' record goes first, so a property given in both ends up with the value from 'prdt'.
  if (status == noErr) status = ApplyPropertyRecord(event, reply, window, &data);
  if (status == noErr) status = ApplyPropertyRecord(event, reply, window, &properties);
  // A new list window is shown only after its properties are set, so a bad property does not flash
  // a window. Selecting it also makes it the first of its class, as the specifier made next
  // assumes.
  if (status == noErr && list != nullptr) {
    ShowWindow(list->window);
    SelectWindow(list->window);
  }
  if (status == noErr) status = MakeFirstWindowSpecifier(new_class, result);
  if (status == noErr) return noErr;

  // Nothing half made stays: the window the script asked for goes again,
  // and the event it kept hears why.
  if (connection != nullptr && connection->window) {
    // The event is taken from the window and dealt with before the window closes, so the script
    // gets the status of the step that failed and not one that comes from closing.
    ForgetEvent(connection, event, status);
    close_transfer_window(connection, kCloseOptionNo, false);
  }
  if (list != nullptr) close_shortcut_list_window(list);
  ReleaseDesc(result);
  return status;
}
