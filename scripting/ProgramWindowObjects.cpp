/*
 * Turns what a script says about the program's windows into tokens and carries out the commands
 * sent to them. AccessProgramWindow resolves a position or a name to a window and packs it with
 * its class and kind. HandleProgramWindowEvent later gets the token back, and
 * RouteProgramWindowEvent picks the routine by event class and ID and runs it over the token or
 * list of tokens. Commands for a connection end in issue_command, which also receives the event
 * and its reply. Those that pass names share the global shared_name_list and must clear it before
 * filling it. Text and media windows are saved and printed through the hooks.
 */
#include "scripting/ProgramWindowObjects.h"

#include "scripting/RemoteItemCommands.h"

#include "core/CFObject.h"
#include "core/StringUtilities.h"
#include "core/TextEncodings.h"
#include "core/toolbox/UCarbonToolbox.h"
#include "engine/Commands.h"
#include "files/FileRef.h"
#include "net/ItemRecords.h"
#include "net/ListingCache.h"
#include "platform/AppleEvents/AEInteraction.h"
#include "platform/MemoryManager/MacMemory.h"
#include "platform/ResourceManager/Resources.h"
#include "remote/ShortcutRecord.h"
#include "scripting/AEDescriptors.h"
#include "scripting/AppleEventDispatch.h"
#include "scripting/EnumMaps.h"
#include "scripting/FileLocation.h"
#include "scripting/ProgramWindowProperties.h"
#include "scripting/RemoteItemConversions.h"
#include "scripting/RemoteItemObjects.h"
#include "scripting/WindowList.h"
#include "scripting/WindowObjects.h"
#include "shortcuts/ShortcutListSaving.h"
#include "shortcuts/ShortcutListWindow.h"
#include "ui/TranscriptWindow.h"
#include "windows/transfer/TransferCopyPrint.h"

#include <strings.h>

#include <QString>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr AEEventClass kCoreSuite = FOUR_CHAR_CODE("core");
constexpr AEEventClass kRequiredSuite = FOUR_CHAR_CODE("aevt");
constexpr DescType kQWE = FOUR_CHAR_CODE("cQWE");
constexpr DescType kQWF = FOUR_CHAR_CODE("cQWF");
constexpr DescType kQWD = FOUR_CHAR_CODE("cQWD");
constexpr DescType kParentFolder = FOUR_CHAR_CODE("pPDr");
// These must equal what UCarbon::GetWindowKind reports, since printing and saving choose their
// routine by the window's kind and not by the class in the token.
constexpr SInt16 kTransferKind = 9;
constexpr SInt16 kTextKind = 10;
constexpr SInt16 kShortcutListKind = 11;
constexpr SInt16 kMediaKind = 12;
constexpr short kShortcutsWindowNameID = 263;

// The parameter type takes exactly four characters and the closing NUL, so a keyword literal of
// another length does not compile.
AEKeyword Key(const char (&code)[5]) { return FOUR_CHAR_CODE(code); }

// Tells a name from a number where a script gives a text as a position; AccessProgramWindow then
// looks the text up as a name.
bool IsText(DescType type) {
  return type == typeUnicodeText || type == typeUTF8Text || type == typeStyledText || type == typeChar;
}

// The title comes as a copy that belongs to this function, so it is released once converted. A
// window without a readable title gives an empty string.
std::string TitleOf(WindowRef window) {
  CFStringRef title = nullptr;
  if (CopyWindowTitleAsCFString(window, &title) != noErr || title == nullptr) return "";
  std::string text = Utilities::CFStringToUTF8(title);
  CFRelease(title);
  return text;
}

// The resource is a Pascal string: a length byte, then that many Mac Roman bytes. An empty result
// means that no usable name exists, and IsShortcutsWindowName then matches nothing.
std::string ShortcutsWindowName() {
  StringHandle name = GetString(kShortcutsWindowNameID);
  if (name == nullptr || GetHandleSize(name) < 1) return "";
  const UInt8 length = static_cast<UInt8>((*name)[0]);
  // The length byte is checked against the handle before the text is read: a length of 9 needs a
  // handle of at least 10 bytes.
  if (Size(length) + 1 > GetHandleSize(name)) return "";
  return MacRomanToUTF8(std::string(*name + 1, length));
}

// The one window of the classes that name a single window, visible or not.
WindowRef SingleWindowOf(DescType object_class) {
  if (object_class == kQWE) return sShortcutsWindow;
  // Any class other than 'cQWE' lands here, so callers must ask only for 'cQWE' or 'cQWF'.
  return transcript_window().Get();
}

OSErr AppendWindowToken(DescType object_class, WindowRef window, AEDescList* list) {
  TokenRecord record;
  record.object_class = object_class;
  record.window = window;
  record.window_kind = ClassToWindowKind(object_class);
  return AppendTokenToList(record, list);
}

// Makes the token a list with one entry per visible window of the class. No matching window is a
// success with an empty list, not an error. On failure the list is released, so the caller never
// gets a partial one.
OSErr AllWindowsOf(DescType object_class, AEDesc* token) {
  OSErr status = AECreateList(nullptr, 0, false, token);
  if (status != noErr) return status;
  if (object_class == kQWE || object_class == kQWF) {
    WindowRef window = SingleWindowOf(object_class);
    // A hidden single window is left out of 'all', although AccessProgramWindow still finds it by
    // name or position.
    if (window != nullptr && UCarbon::IsWindowVisible(window)) status = AppendWindowToken(object_class, window, token);
  } else {
    const SInt16 kind = ClassToWindowKind(object_class);
    // The loop condition also tests the status, so the first token that cannot be appended ends
    // the walk.
    for (WindowRef window = UCarbon::GetWindowList(); window != nullptr && status == noErr;
         window = UCarbon::GetNextWindow(window))
      if (UCarbon::IsWindowVisible(window) && IsProgramWindow(window) && UCarbon::GetWindowKind(window) == kind)
        status = AppendWindowToken(object_class, window, token);
  }
  if (status != noErr) ReleaseDesc(token);
  return status;
}

// Compares the host a window is set to, ignoring case, and not its title. With two windows on the
// same host the first in window list order is taken.
WindowRef TransferWindowByHost(const char* name) {
  for (WindowRef window = UCarbon::GetWindowList(); window != nullptr; window = UCarbon::GetNextWindow(window)) {
    if (!IsProgramWindow(window) || UCarbon::GetWindowKind(window) != kTransferKind) continue;
    const TransferWindow* tw = TransferWindowOfWindow(window);
    if (tw != nullptr && compareCaseless(tw->host, name) == 0) return window;
  }
  return nullptr;
}

// The single windows are compared with their own names. For the other classes a title match comes
// first, and only a transfer window not found by title is looked for by its host.
WindowRef WindowNamed(DescType object_class, const char* name) {
  if (object_class == kQWE) return IsShortcutsWindowName(name) ? sShortcutsWindow : nullptr;
  if (object_class == kQWF) {
    WindowRef transcript = transcript_window().Get();
    return compareCaseless(name, TitleOf(transcript).c_str()) == 0 ? transcript : nullptr;
  }
  WindowRef window = WindowByName(name, ClassToWindowKind(object_class));
  if (window == nullptr && object_class == cQWA) window = TransferWindowByHost(name);
  return window;
}

// Goes by the class the script named and not by the window's kind. Null tells the connection
// commands below to leave the event unhandled.
TransferWindow* TransferWindowOfToken(const TokenRecord& token) {
  if (token.object_class != cQWA || token.window == nullptr) return nullptr;
  return TransferWindowOfWindow(token.window);
}

OSErr OpenProgramWindow(const AppleEvent* event, AppleEvent* reply, const TokenRecord& token) {
  // Opening the parent folder property moves the connection up a folder instead of showing a
  // window. A token for any other property falls through and opens its window.
  if (token.is_property && token.property_code == kParentFolder) {
    TransferWindow* tw = TransferWindowOfToken(token);
    if (tw == nullptr) return errAEEventNotHandled;
    return issue_command(CMD_PARENT_FOLDER, tw, nullptr, nullptr, nullptr, 0, event, reply, nullptr, false);
  }
  if (token.window == nullptr) return errAEEventFailed;
  ShowWindow(token.window);
  SelectWindow(token.window);
  return noErr;
}

OSErr PrintProgramWindow(const TokenRecord& token) {
  if (token.window == nullptr) return errAENoSuchObject;
  // Permission to interact is obtained before the kind is looked at, because printing may need the
  // user. If it is refused or times out, that status is the answer and no hook runs.
  OSErr status = AEInteractWithUser(kAEDefaultTimeout, nullptr, nullptr);
  if (status != noErr) return status;
  const ProgramWindowHooks& hooks = program_window_hooks();
  switch (UCarbon::GetWindowKind(token.window)) {
    case kTextKind: return hooks.print_text ? hooks.print_text(token.window) : OSErr(errAEEventNotHandled);
    case kMediaKind: return hooks.print_media ? hooks.print_media(token.window) : OSErr(errAEEventNotHandled);
    default: return errAEEventNotHandled;
  }
}

// Resolves the 'kfil' parameter to a volume, a folder and a name, then lets the window's kind
// decide how the contents are written there.
OSErr SaveProgramWindow(const AppleEvent* event, const TokenRecord& token) {
  if (token.window == nullptr) return errAENoSuchObject;
  AEDesc file;
  OSErr status = AEGetParamDesc(event, Key("kfil"), typeWildCard, &file);
  // A missing parameter is reported as such to the script, while other read errors keep their own
  // status.
  if (status == errAEDescNotFound) return errAEParamMissed;
  if (status != noErr) return status;
  FSVolumeRefNum volume = 0;
  SInt32 folder_id = 0;
  char name[kMaxDescriptorCString + 1] = {};
  status = GetFileLocationFromDesc(&file, &volume, &folder_id, name);
  // The descriptor is released before the status is tested, so the success and the failure path
  // both free it.
  ReleaseDesc(&file);
  if (status != noErr) return status;
  // A folder that is there is no file to write: the document would take
  // its place.
  try {
    std::optional<Utilities::FileRef> there = Utilities::FileRef(volume, folder_id, false).FindChild(name);
    // A name that does not exist yet passes, and so does an existing file; only something there
    // that is not a file stops the save.
    if (there && !there->IsFile()) return notAFileErr;
  } catch (...) {
    // A folder that cannot be looked at fails the save itself, with its own status.
  }
  const ProgramWindowHooks& hooks = program_window_hooks();
  switch (UCarbon::GetWindowKind(token.window)) {
    case kShortcutListKind: {
      BookmarkWindow* list = shortcut_list_window_record(token.window);
      if (list == nullptr) return errAENoSuchObject;
      // The main list keeps its own file; any other list is now that file.
      if (token.window == sShortcutsWindow) return save_shortcut_list_copy_as_file(list, volume, folder_id, name);
      return save_shortcut_list_as_file(list, volume, folder_id, name);
    }
    case kTransferKind: {
      TransferWindow* tw = TransferWindowOfWindow(token.window);
      if (tw == nullptr) return errAENoSuchObject;
      return OSErr(
          SaveTransferWindowShortcut(tw, Utilities::FileRef(volume, folder_id, false), name, true, true, nullptr));
    }
    case kTextKind:
      // Calling an empty std::function would throw, so an unset hook is answered as an unhandled
      // event first.
      if (!hooks.save_text) return errAEEventNotHandled;
      return hooks.save_text(token.window, Utilities::FileRef(volume, folder_id, false), name);
    case kMediaKind:
      if (!hooks.save_media) return errAEEventNotHandled;
      return hooks.save_media(token.window, Utilities::FileRef(volume, folder_id, false), name);
    default: return errAEEventNotHandled;
  }
}

OSErr ViewFileListCommand(const AppleEvent* event, AppleEvent* reply, const TokenRecord& token) {
  TransferWindow* tw = TransferWindowOfToken(token);
  if (tw == nullptr) return errAEEventNotHandled;
  return issue_command(CMD_VIEW_FILE_LIST, tw, nullptr, nullptr, nullptr, 0, event, reply, nullptr, false);
}

// Refreshes by changing to the folder the window is already in. The cached listing is dropped
// before the command is issued, so that the command does not find the old one. The item carries
// the folder's path together with the window's connection kind and protection.
OSErr RefreshCommand(const AppleEvent* event, AppleEvent* reply, const TokenRecord& token) {
  TransferWindow* tw = TransferWindowOfToken(token);
  if (tw == nullptr) return errAEEventNotHandled;
  invalidate_cached_listing(tw->host, tw->user, tw->work_dir);
  clear_item_list(shared_name_list);
  item_rec folder;
  init_item(&folder);
  std::snprintf(folder.name, sizeof folder.name, "%s", tw->work_dir);
  folder.conn_kind = UInt8(tw->conn_kind);
  folder.protect = tw->protect;
  append_item(shared_name_list, &folder, nullptr);
  return issue_command(CMD_CHANGE_FOLDER, tw, nullptr, shared_name_list, nullptr, 0, event, reply, nullptr, false);
}

// Disposes of the handle on every way out of the function that declares it, early returns
// included.
struct HandleGuard {
  Handle handle = nullptr;
  ~HandleGuard() {
    if (handle != nullptr) DisposeHandle(handle);
  }
};

// Reads the items and then the transfer options, and fails before any command is issued if either
// cannot be read. The file records go to the command packed in a handle and the options in one
// encoded word.
OSErr PutItemsCommand(const AppleEvent* event, AppleEvent* reply, const TokenRecord& token) {
  TransferWindow* tw = TransferWindowOfToken(token);
  if (tw == nullptr) return errAEEventNotHandled;
  std::vector<FSSpec> specs;
  OSErr status = ReadUploadItems(event, &specs);
  if (status == errAEDescNotFound) return errAEParamMissed;
  if (status != noErr) return status;

  SInt16 text_format = 0, binary_format = 0;
  Boolean unique = false, resume = false;
  status = ReadUploadParameters(event, &text_format, &binary_format, &unique, &resume);
  if (status != noErr) return status;

  HandleGuard files;
  // The handle holds nothing but the records, without a count: three items make a handle of three
  // times sizeof(FSSpec). It stays owned by the guard and is freed when this function returns,
  // whatever issue_command answers.
  files.handle = NewHandle(Size(specs.size() * sizeof(FSSpec)));
  if (files.handle == nullptr) return memFullErr;
  std::memcpy(*files.handle, specs.data(), specs.size() * sizeof(FSSpec));
  const UInt32 word = encode_upload_args(text_format, binary_format, unique, false, false, false, false, resume);
  return issue_command(CMD_PUT, tw, nullptr, nullptr, files.handle, word, event, reply, nullptr, false);
}

OSErr SendCommandsCommand(const AppleEvent* event, AppleEvent* reply, const TokenRecord& token) {
  TransferWindow* tw = TransferWindowOfToken(token);
  if (tw == nullptr) return errAEEventNotHandled;
  AEDesc commands;
  OSErr status = AEGetParamDesc(event, Key("Cmds"), typeWildCard, &commands);
  if (status == errAEDescNotFound) return errAEParamMissed;
  if (status != noErr) return status;
  std::vector<std::string> texts;
  status = GetNameListFromDesc(&commands, &texts);
  ReleaseDesc(&commands);
  if (status != noErr) return status;
  // A list without any text counts as a missing parameter, so SentCommandFor gets at least one
  // text.
  if (texts.empty()) return errAEParamMissed;

  // The texts are passed by pointer and may be changed by this call, so it has to come before the
  // loop that copies them into the shared list.
  const SInt32 cmd = SentCommandFor(&texts);
  clear_item_list(shared_name_list);
  for (const std::string& text : texts) {
    item_rec item;
    init_item(&item);
    std::snprintf(item.name, sizeof item.name, "%s", text.c_str());
    append_item(shared_name_list, &item, nullptr);
  }
  return issue_command(cmd, tw, nullptr, shared_name_list, nullptr, 0, event, reply, nullptr, false);
}

// Chooses the routine and collects its status and result. An unknown event returns at once with
// the reply untouched, while the events that are carried out meet at PutResultInReply.
OSErr RouteProgramWindowEvent(const AppleEvent* event, AppleEvent* reply, AEEventClass event_class, AEEventID event_id,
                              const AEDesc* token) {
  AEDesc result;
  InitNullDesc(&result);
  OSErr status = noErr;
  auto record_of = [](const AEDesc* one) {
    TokenRecord record;
    GetTokenRecord(one, &record);
    return record;
  };
  // Each token in turn, for commands without a result.
  auto each = [&](const std::function<OSErr(const TokenRecord&)>& routine) {
    return ForEachToken(token, false, &result, [&](const AEDesc* one, AEDesc*) { return routine(record_of(one)); });
  };
  if (event_class == kCoreSuite) {
    switch (event_id) {
      case FOUR_CHAR_CODE("clon"):
      case FOUR_CHAR_CODE("move"): status = DuplicateEachWindow(event, token, &result); break;
      case FOUR_CHAR_CODE("clos"): {
        // This is the option used when the event has no 'savo' parameter. One that is present but
        // unreadable sets the status, and then no window is closed.
        OSType option = FOUR_CHAR_CODE("ask ");
        AEDesc parameter;
        if (AEGetParamDesc(event, Key("savo"), typeWildCard, &parameter) == noErr) {
          status = GetOSTypeFromDesc(&parameter, &option);
          ReleaseDesc(&parameter);
        }
        if (status == noErr) status = each([&](const TokenRecord& one) { return CloseWindowCommand(one, option); });
        break;
      }
      case FOUR_CHAR_CODE("cnte"): {
        DescType element_class = 0;
        DescType type = 0;
        Size size = 0;
        status = AEGetParamPtr(event, Key("kocl"), typeType, &type, &element_class, sizeof element_class, &size);
        // Counting passes true here because its routine writes a descriptor for each token; the
        // calls for commands without a result pass false.
        if (status == noErr)
          status = ForEachToken(token, true, &result, [&](const AEDesc* one, AEDesc* out) {
            return CountProgramWindowElements(record_of(one), element_class, out);
          });
        break;
      }
      // The token plays no part here: the new window is described by the event's own parameters.
      case FOUR_CHAR_CODE("crel"): status = MakeProgramWindow(event, reply, &result); break;
      case FOUR_CHAR_CODE("delo"): status = each(DeleteWindowCommand); break;
      case FOUR_CHAR_CODE("getd"):
      case FOUR_CHAR_CODE("dsiz"):
        status = GetDataOfEachToken(event, event_id, token, &result, GetProgramWindowData);
        break;
      case FOUR_CHAR_CODE("save"):
        status = each([&](const TokenRecord& one) { return SaveProgramWindow(event, one); });
        break;
      case FOUR_CHAR_CODE("setd"): {
        AEDesc data;
        status = AEGetParamDesc(event, Key("data"), typeWildCard, &data);
        // At this point the result is still a null descriptor and nothing has been read, so there
        // is nothing to release.
        if (status != noErr) return status;
        // One value is applied to all the tokens, which is why it is released only after the whole
        // walk.
        status = ForEachToken(token, false, &result, [&](const AEDesc* one, AEDesc*) {
          return SetProgramWindowProperty(event, reply, one, &data);
        });
        ReleaseDesc(&data);
        break;
      }
      default: return errAEEventNotHandled;
    }
  } else if (event_class == kRequiredSuite && event_id == FOUR_CHAR_CODE("odoc")) {
    status = each([&](const TokenRecord& one) { return OpenProgramWindow(event, reply, one); });
  } else if (event_class == kRequiredSuite && event_id == FOUR_CHAR_CODE("pdoc")) {
    status = each(PrintProgramWindow);
  } else if (event_class == cScriptingSuite) {
    switch (event_id) {
      case FOUR_CHAR_CODE("VwFL"):
        status = each([&](const TokenRecord& one) { return ViewFileListCommand(event, reply, one); });
        break;
      case FOUR_CHAR_CODE("Rfsh"):
        status = each([&](const TokenRecord& one) { return RefreshCommand(event, reply, one); });
        break;
      case FOUR_CHAR_CODE("PutI"):
        status = each([&](const TokenRecord& one) { return PutItemsCommand(event, reply, one); });
        break;
      case FOUR_CHAR_CODE("SndC"):
        status = each([&](const TokenRecord& one) { return SendCommandsCommand(event, reply, one); });
        break;
      default: return errAEEventNotHandled;
    }
  } else {
    return errAEEventNotHandled;
  }
  return PutResultInReply(status, reply, &result);
}

}  // namespace

ProgramWindowHooks& program_window_hooks() {
  // Built on the first call and then the same object for the whole run, so hooks set through the
  // returned reference are seen by the print and save commands.
  static ProgramWindowHooks hooks;
  return hooks;
}

bool IsShortcutsWindowName(const std::string& name) {
  const std::string title = ShortcutsWindowName();
  // Without this test an empty name would match when the resource is missing.
  if (title.empty()) return false;
  return QString::fromStdString(name).compare(QString::fromStdString(title), Qt::CaseInsensitive) == 0;
}

// The container serves only ResolveIndirectKey, which has the first turn and is given this
// function to call back. If it returns a status the request is finished; otherwise the key is read
// here as a position or a name.
OSErr AccessProgramWindow(DescType desiredClass, const AEDesc* container, DescType containerClass, DescType form,
                          const AEDesc* keyData, AEDesc* token, SRefCon refcon) {
  if (std::optional<OSErr> status = ResolveIndirectKey(desiredClass, container, containerClass, form, keyData, token,
                                                       refcon, AccessProgramWindow))
    return *status;
  const bool single = desiredClass == kQWE || desiredClass == kQWF;
  const SInt16 kind = ClassToWindowKind(desiredClass);
  WindowRef window = nullptr;
  // A position key that holds text skips this branch and is treated as a name.
  if (form == formAbsolutePosition && !IsText(keyData->descriptorType)) {
    long index = 0;
    Boolean all = false;
    OSErr status = ResolveAbsolutePosition(keyData, single ? 1 : CountWindows(kind), &index, &all);
    // There is one transcript and one Shortcuts window: any position names it.
    if (single && status == errAENoSuchObject) status = noErr;
    if (status != noErr) return status;
    if (all) return AllWindowsOf(desiredClass, token);
    window = single ? SingleWindowOf(desiredClass) : WindowByIndex(index, kind);
  } else if (form == formName || form == formAbsolutePosition) {
    char name[kMaxDescriptorCString + 1];
    OSErr status = GetCStringFromDesc(keyData, name);
    if (status != noErr) return status;
    window = WindowNamed(desiredClass, name);
  } else {
    return errAEBadKeyForm;
  }
  // Catches an unmatched name as well as a single window that does not exist now.
  if (window == nullptr) return errAENoSuchObject;
  TokenRecord record;
  record.object_class = desiredClass;
  record.window = window;
  record.window_kind = kind;
  return MakeToken(record, token);
}

OSErr InstallProgramWindowAccessor() {
  // The class codes are consecutive numbers that differ in their last letter, so adding one steps
  // from 'cQWA' to 'cQWG', seven in all. A failure ends the loop and leaves the accessors
  // installed so far in place.
  for (DescType object_class = cQWA; object_class <= cQWG; ++object_class) {
    OSErr status =
        AEInstallObjectAccessor(object_class, typeNull, NewOSLAccessorUPP(AccessProgramWindow), nullptr, false);
    if (status != noErr) return status;
  }
  return noErr;
}

OSErr CountProgramWindowElements(const TokenRecord& token, DescType element_class, AEDesc* result) {
  InitNullDesc(result);
  if (token.window == nullptr) return errAENoSuchObject;
  // A class that the window does not hold keeps this zero and is answered as a count, not as an
  // error.
  SInt32 count = 0;
  if (token.object_class == cQWA) {
    const TransferWindow* tw = TransferWindowOfWindow(token.window);
    if (tw == nullptr) return errAENoSuchObject;
    if (tw->file_list != nullptr && (element_class == cQHA || element_class == cQHB || element_class == cQHC)) {
      const SInt32 items = record_list_count(tw->file_list);
      for (SInt32 row = 1; row <= items; ++row) {
        item_rec item;
        if (!get_item_at_row(tw->file_list, row, &item)) break;
        // 'cQHA' takes in all rows, the other two classes just those whose item kind maps to them.
        // In a list of 5 rows with 2 of class 'cQHB', a script gets 5 for 'cQHA' and 2 for 'cQHB'.
        if (element_class == cQHA || RemoteItemClassForItemKind(item.code) == element_class) ++count;
      }
    }
  } else if ((token.object_class == kQWD || token.object_class == kQWE) && element_class == cShortcut) {
    const BookmarkWindow* list = shortcut_list_window_record(token.window);
    if (list == nullptr) return errAENoSuchObject;
    if (list->shortcuts != nullptr) count = record_list_count(list->shortcuts);
  }
  return MakeLongDesc(count, typeSInt32, result);
}

OSErr HandleProgramWindowEvent(const AppleEvent* event, AppleEvent* reply, AEEventClass event_class, AEEventID event_id,
                               const AEDesc* token, SInt32) {
  // Tokens made by AccessProgramWindow come back through here, and the router runs inside
  // GuardedScriptCall.
  return GuardedScriptCall([&] { return RouteProgramWindowEvent(event, reply, event_class, event_id, token); });
}
