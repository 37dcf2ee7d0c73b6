/*
 * Carries out the Apple events that scripts send to items on a server, such as copying, opening,
 * editing, uploading, mirroring, and reading or setting properties. HandleRemoteItemEvent passes
 * an event to Route, which picks a routine by event class and ID. The usual path turns the direct
 * parameter into a transfer window or a URL plus a list of items, then hands these to
 * issue_command with the event and reply. Those commands share shared_name_list, so a routine
 * clears it before filling it and needs its contents intact until issue_command is called.
 * Server-to-server copies keep the destination's items in a list of their own.
 */
#include "scripting/RemoteItemCommands.h"

#include "core/ErrorHandling.h"
#include "core/Transcript.h"
#include "core/UCarbon.h"
#include "core/toolbox/UCarbonToolbox.h"
#include "engine/Commands.h"
#include "engine/ConnectionEngine.h"
#include "files/FileRef.h"
#include "platform/MemoryManager/MacMemory.h"
#include "scripting/AEDescriptors.h"
#include "scripting/AppleEventDispatch.h"
#include "scripting/EnumMaps.h"
#include "scripting/RemoteItemObjects.h"
#include "windows/transfer/TransferWindowSelection.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr AEEventClass kCoreSuite = FOUR_CHAR_CODE("core");
constexpr AEEventClass kRequiredSuite = FOUR_CHAR_CODE("aevt");
constexpr AEEventClass kMiscSuite = FOUR_CHAR_CODE("misc");
constexpr DescType kBoolean = FOUR_CHAR_CODE("bool");
constexpr SInt16 kTransferWindowKind = 9;
// Longer command text is cut to this many bytes when SendCommands copies it into an item's name.
constexpr size_t kCommandTextLimit = 511;

// Where an insertion location points: beginning and end lie inside the object, the other three
// next to it or in its place. CopyRemoteItemsToLocation groups them that way.
constexpr DescType kBeginning = FOUR_CHAR_CODE("bgng");
constexpr DescType kEnd = FOUR_CHAR_CODE("end ");
constexpr DescType kBefore = FOUR_CHAR_CODE("befo");
constexpr DescType kAfter = FOUR_CHAR_CODE("afte");
constexpr DescType kReplace = FOUR_CHAR_CODE("rplc");

// The reference to an array of five takes four characters and the terminator, so a literal of
// another length does not compile.
AEKeyword Key(const char (&code)[5]) { return FOUR_CHAR_CODE(code); }

// Owns a handle until the end of the scope, which lets a routine return early without leaking it.
// The handle is disposed of soon after issue_command returns, so the callee must not hold on to
// it. The guard must not be copied, or two guards would dispose of the same handle.
struct HandleGuard {
  Handle handle = nullptr;
  ~HandleGuard() {
    if (handle != nullptr) DisposeHandle(handle);
  }
};

// Packs the specs back to back into a new handle that the caller owns. No count is stored: it
// follows from the handle's size divided by sizeof(FSSpec). An empty vector asks for a handle of
// zero bytes.
OSErr SpecsHandle(const std::vector<FSSpec>& specs, Handle* handle) {
  *handle = NewHandle(Size(specs.size() * sizeof(FSSpec)));
  if (*handle == nullptr) return memFullErr;
  // The data pointer of an empty vector may be null, which memcpy must not be given even for zero
  // bytes. The handle is dereferenced right at the copy, with no allocation in between that could
  // move its block.
  if (!specs.empty()) std::memcpy(**handle, specs.data(), specs.size() * sizeof(FSSpec));
  return noErr;
}

// Reads an optional boolean parameter; its absence leaves the value.
OSErr OptionalBoolean(const AppleEvent* event, AEKeyword keyword, Boolean* value) {
  AEDesc parameter;
  // The wildcard takes the parameter in whatever type it was sent and leaves the conversion to
  // GetBooleanFromDesc. A value that cannot be converted is then reported as an error instead of
  // passing for a missing parameter.
  if (AEGetParamDesc(event, keyword, typeWildCard, &parameter) != noErr) return noErr;
  OSErr status = GetBooleanFromDesc(&parameter, value);
  ReleaseDesc(&parameter);
  return status;
}

// Turns an optional enumerator into a format code. An absent parameter gives noErr with present
// false and leaves the format untouched, so the caller's preset stands and it can try other
// keywords.
OSErr OptionalFormat(const AppleEvent* event, AEKeyword keyword, SInt16* format, bool* present) {
  AEDesc parameter;
  *present = false;
  if (AEGetParamDesc(event, keyword, typeWildCard, &parameter) != noErr) return noErr;
  OSType enumerator = 0;
  OSErr status = GetOSTypeFromDesc(&parameter, &enumerator);
  ReleaseDesc(&parameter);
  if (status != noErr) return status;
  *format = EnumToFormatCode(enumerator);
  // An unknown format is refused, not read as the window's own choice.
  if (*format == 0) return RefuseEnumerator(CodeText(keyword), enumerator, TransferFormatEnumerators(), errAEWrongDataType);
  *present = true;
  return noErr;
}

// The shared path of the commands that need no more than items and a word of flags.
// CollectRemoteItems yields either a window or a URL; the URL is passed on only when there is no
// window.
OSErr IssueItemCommand(const AppleEvent* event, AppleEvent* reply, const AEDesc* direct, SInt32 cmd, UInt32 word,
                       bool name_is_url) {
  // The list outlives the event, so items left from an earlier command could otherwise be acted on
  // again, for instance by a delete.
  clear_item_list(shared_name_list);
  TransferWindow* tw = nullptr;
  std::string url;
  OSErr status = CollectRemoteItems(event, direct, &tw, &url, name_is_url, false, shared_name_list);
  if (status != noErr) return status;
  return issue_command(cmd, tw, tw != nullptr ? nullptr : url.c_str(), shared_name_list, nullptr, word, event, reply,
                       nullptr, false);
}

// A server-to-server copy: the destination first, without the event; the
// source then answers the script. When the source cannot be issued, the
// destination's half is taken back, so that no window waits for a partner
// that never comes.
void WithdrawServerPut(TransferWindow* receiver) {
  if (receiver == nullptr) return;
  // The command and its names are erased only while the put is still the window's command; names
  // that belong to another command are left alone.
  if (receiver->command == CMD_SERVER_PUT) {
    receiver->command = 0;
    if (receiver->namelist != nullptr) clear_item_list(receiver->namelist);
  }
  // The link is cut before the stop, so that nothing done while stopping can reach the other
  // window through it.
  receiver->partner = nullptr;
  stop_current_operation(receiver);
}

// Issues both halves and links their windows. The source's items must already be in
// shared_name_list; destination_names stays the caller's to dispose of. For either side the URL
// counts only when its window is null.
OSErr IssueServerTransfer(const AppleEvent* event, AppleEvent* reply, TransferWindow* destination,
                          const std::string& destination_url, const RecordList* destination_names,
                          TransferWindow* source, const std::string& source_url, UInt32 word) {
  TransferWindow* receiver = nullptr;
  // The put gets no event or reply, which leaves the get as the only half that answers. The window
  // that took the put comes back in receiver; it is needed even for a URL destination, where no
  // window was known beforehand.
  OSErr status = issue_command(CMD_SERVER_PUT, destination, destination ? nullptr : destination_url.c_str(),
                               destination_names, nullptr, word, nullptr, nullptr, &receiver, false);
  if (status != noErr) return status;
  TransferWindow* reader = nullptr;
  status = issue_command(CMD_SERVER_GET, source, source ? nullptr : source_url.c_str(), shared_name_list, nullptr, word,
                         event, reply, &reader, false);
  // Success of the get alone is not enough: both windows must be known and distinct, since each is
  // to hold the other as its partner. An error from the get is returned as it is, while a success
  // that cannot be paired becomes errAEEventFailed.
  if (status != noErr || reader == nullptr || receiver == nullptr || reader == receiver) {
    WithdrawServerPut(receiver);
    if (status == noErr) {
      // The source landed in the destination's own window: nothing to pair.
      if (reader != nullptr) stop_current_operation(reader);
      status = errAEEventFailed;
    }
    return status;
  }
  // The link is made in both directions, and only after both commands have been accepted, so a
  // failed get leaves no half-made pair.
  receiver->partner = reader;
  reader->partner = receiver;
  return noErr;
}

// Finds the folder a copy on disk goes into. A folder stands for itself; a file is refused with
// dupFNErr when need_folder is set. FileRef reports trouble by throwing, which is turned into an
// error code here because callers check a status.
OSErr FolderSpecOf(const FSSpec& spec, bool need_folder, FSSpec* folder) {
  try {
    Utilities::FileRef ref(spec, false);
    if (!ref.IsFile()) {
      *folder = spec;
      return noErr;
    }
    if (need_folder) return dupFNErr;
    // A file names the folder it is in.
    *folder = FSSpec{};
    // The name stays empty, so volume and parent ID alone identify the folder. A file in directory
    // 120 gives a spec with parID 120 and no name.
    folder->vRefNum = spec.vRefNum;
    folder->parID = spec.parID;
    return noErr;
  } catch (const NumericError& error) {
    return OSErr(error.Number());
  }
}

// Settles the destination first and then the source. A window or a remote item as destination
// leads to a server-to-server transfer, a file reference to a download; any other class is left
// unhandled.
OSErr CopyRemoteItemsToLocation(const AppleEvent* event, AppleEvent* reply, const AEDesc* direct) {
  DescType position = kBeginning;
  AEDesc location;
  OSErr status = GetInsertionLocation(event, &position, &location);
  if (status != noErr) return status;
  // For a remote item this choice becomes the name_is_url argument of CollectRemoteItems; for a
  // place on disk it becomes need_folder.
  const bool at_edge = position == kBeginning || position == kEnd;
  const bool beside = position == kBefore || position == kAfter || position == kReplace;
  DescType location_class = location.descriptorType;
  // These descriptors wrap a token record, and the branches below need the class of the object
  // inside it. When the record names no class, the descriptor's own type is kept.
  if (location_class == typeToken || IsRemoteItemClass(location_class) || location_class == cQWA ||
      location_class == cWindow) {
    TokenRecord record;
    GetTokenRecord(&location, &record);
    if (record.object_class != typeNull) location_class = record.object_class;
  }

  RecordList* destination_names = nullptr;
  HandleGuard files;
  TransferWindow* destination = nullptr;
  std::string destination_url;
  bool remote = false;
  // The window itself is the destination, so its name list stays empty and the position is not
  // looked at.
  if (location_class == cQWA || location_class == cWindow) {
    TokenRecord record;
    GetTokenRecord(&location, &record);
    destination = TransferWindowOfWindow(record.window);
    if (destination == nullptr) status = errAEEventNotHandled;
    remote = true;
    if (status == noErr) new_item_list(&destination_names);
  } else if (IsRemoteItemClass(location_class)) {
    remote = true;
    if (!at_edge && !beside) {
      status = errAEEventFailed;
    } else {
      new_item_list(&destination_names);
      status = CollectRemoteItems(event, &location, &destination, &destination_url, at_edge, false, destination_names);
    }
  } else if (location_class == typeAlias || location_class == typeFSS || location_class == typeFSRef ||
             location_class == typeFileURL) {
    FSSpec spec;
    FSSpec folder;
    if (!at_edge && !beside) status = errAEEventFailed;
    if (status == noErr) status = GetFSSpecFromDesc(&location, &spec);
    // Next to or in place of a file is refused with dupFNErr, while the beginning or end of a file
    // means the folder holding it.
    if (status == noErr) status = FolderSpecOf(spec, beside, &folder);
    if (status == noErr) status = SpecsHandle({folder}, &files.handle);
  } else {
    status = errAEEventNotHandled;
  }
  // The branches above record a status instead of returning, so that the location is released on
  // every path and the destination list is disposed of at the end.
  ReleaseDesc(&location);

  if (status == noErr) {
    // The source can take the shared list because the destination was collected into its own;
    // IssueServerTransfer needs both lists at the same time.
    clear_item_list(shared_name_list);
    TransferWindow* source = nullptr;
    std::string source_url;
    status = CollectRemoteItems(event, direct, &source, &source_url, false, false, shared_name_list);
    if (status == noErr && remote)
      status =
          IssueServerTransfer(event, reply, destination, destination_url, destination_names, source, source_url, 0);
    else if (status == noErr)
      status = issue_command(CMD_GET, source, source ? nullptr : source_url.c_str(), shared_name_list, files.handle, 0,
                             event, reply, nullptr, false);
  }
  dispose_item_list(&destination_names);
  return status;
}

// Handles "make new" for class cQHC alone. The folder is made in the location's window, or in the
// front window when no location was given, and that window must be connected.
OSErr MakeNewRemoteFolder(const AppleEvent* event, AppleEvent* reply, const AEDesc* location) {
  DescType new_class = 0;
  DescType type = 0;
  Size size = 0;
  if (AEGetParamPtr(event, Key("kocl"), typeType, &type, &new_class, sizeof new_class, &size) != noErr ||
      new_class != cQHC)
    return errAEEventNotHandled;
  AEDesc properties;
  AEDesc name_desc;
  InitNullDesc(&name_desc);
  OSErr status = AEGetParamDesc(event, Key("prdt"), typeWildCard, &properties);
  if (status == noErr) {
    status = GetRecordField(&properties, Key("pnam"), &name_desc);
    ReleaseDesc(&properties);
  }
  // This second try also runs when 'prdt' is there but holds no name. If it fails too, the script
  // gets the error from this try, not from the first.
  if (status != noErr) {
    status = AEGetParamDesc(event, Key("data"), typeWildCard, &properties);
    if (status == noErr) {
      status = GetRecordField(&properties, Key("pnam"), &name_desc);
      ReleaseDesc(&properties);
    }
  }
  if (status != noErr) return status;
  char name[kMaxDescriptorCString + 1] = {0};
  status = GetCStringFromDesc(&name_desc, name);
  ReleaseDesc(&name_desc);
  if (status != noErr) return status;

  WindowRef window = nullptr;
  if (location == nullptr || location->descriptorType == typeNull || location->dataHandle == nullptr) {
    window = FrontWindow();
  } else {
    TokenRecord record;
    GetTokenRecord(location, &record);
    window = record.window;
  }
  TransferWindow* tw = TransferWindowOfWindow(window);
  // The order of the tests matters: the window's kind and the state in tw are read only once a
  // transfer window has been found.
  if (tw == nullptr || UCarbon::GetWindowKind(window) != kTransferWindowKind || tw->quolt_state == kNotConnected)
    return errAEEventNotHandled;
  item_rec folder;
  init_item(&folder);
  // Code 1 marks a folder, the same value OpenRemoteItems tests for.
  folder.code = 1;
  folder.size = -1;
  folder.protect = 1;
  std::strncpy(folder.name, name, sizeof folder.name - 1);
  clear_item_list(shared_name_list);
  append_item(shared_name_list, &folder, nullptr);
  return issue_command(CMD_MAKE_FOLDER, tw, nullptr, shared_name_list, nullptr, 0, event, reply, nullptr, false);
}

// Opens items on the server. Exactly one item known to be a folder is sent as CMD_CHANGE_FOLDER;
// one file, or several items of whatever sort, go out as CMD_CHANGE_FOLDER_OR_GET.
OSErr OpenRemoteItems(const AppleEvent* event, AppleEvent* reply, const AEDesc* direct) {
  clear_item_list(shared_name_list);
  TransferWindow* tw = nullptr;
  std::string url;
  OSErr status = CollectRemoteItems(event, direct, &tw, &url, false, true, shared_name_list);
  if (status != noErr) return status;
  SInt32 cmd = CMD_CHANGE_FOLDER_OR_GET;
  item_rec first;
  // Rows are counted from 1. The item is read into first, which therefore outlives the clearing of
  // the list below.
  if (shared_name_list->count == 1 && get_item_at_row(shared_name_list, 1, &first) && first.code == 1) {
    cmd = CMD_CHANGE_FOLDER;
    // Here the item's name repeats the whole URL. Left in place, it would ask for the folder a
    // second time, below itself.
    if (tw == nullptr && url == first.name) {
      // The URL names the folder itself.
      first.name[0] = '\0';
      clear_item_list(shared_name_list);
      append_item(shared_name_list, &first, nullptr);
    }
  }
  return issue_command(cmd, tw, tw != nullptr ? nullptr : url.c_str(), shared_name_list, nullptr, 0, event, reply,
                       nullptr, false);
}

OSErr SaveRemoteItemsToFile(const AppleEvent* event, AppleEvent* reply, const AEDesc* direct) {
  TokenRecord first;
  OSErr status = GetFirstTokenRecord(direct, &first);
  if (status != noErr) return status;
  if (first.is_url || first.window == nullptr) return errAENoSuchObject;
  HandleGuard files;
  AEDesc destination;
  if (AEGetParamDesc(event, Key("kfil"), typeWildCard, &destination) == noErr) {
    if (destination.descriptorType != typeNull) {
      FSSpec spec;
      status = GetFSSpecFromDesc(&destination, &spec);
      if (status == noErr) status = SpecsHandle({spec}, &files.handle);
    }
    ReleaseDesc(&destination);
    if (status != noErr) return status;
  }
  clear_item_list(shared_name_list);
  TransferWindow* tw = nullptr;
  std::string url;
  status = CollectRemoteItems(event, direct, &tw, &url, false, false, shared_name_list);
  if (status != noErr) return status;
  return issue_command(CMD_GET, tw, tw != nullptr ? nullptr : url.c_str(), shared_name_list, files.handle, 0, event,
                       reply, nullptr, false);
}

// The word already holds the choice of editor. 'CrFl' can add the flag for a new file, but it is
// not read when the editor goes by type.
OSErr EditRemoteItems(const AppleEvent* event, AppleEvent* reply, const AEDesc* direct, UInt32 word) {
  if (!(word & kWordEditorByType)) {
    Boolean create = false;
    OSErr status = OptionalBoolean(event, Key("CrFl"), &create);
    if (status != noErr) return status;
    if (create) word |= kWordEditNewFile;
  }
  return IssueItemCommand(event, reply, direct, CMD_EDIT, word, false);
}

// Uploads files to the place the first token names. That place is always passed as a URL with a
// null window, even if the token came from a window. Every parameter is read before the command is
// issued, so a bad one stops the upload before it starts.
OSErr PutItems(const AppleEvent* event, AppleEvent* reply, const AEDesc* direct) {
  TokenRecord first;
  OSErr status = GetFirstTokenRecord(direct, &first);
  std::string url;
  if (status == noErr) status = TargetURLForRemoteItemToken(first, &url);
  if (status != noErr) return status;
  std::vector<FSSpec> specs;
  status = ReadUploadItems(event, &specs);
  if (status != noErr) return status;

  SInt16 text_format = 0, binary_format = 0;
  Boolean unique = false, resume = false;
  status = ReadUploadParameters(event, &text_format, &binary_format, &unique, &resume);
  if (status != noErr) return status;

  HandleGuard files;
  status = SpecsHandle(specs, &files.handle);
  if (status != noErr) return status;
  clear_item_list(shared_name_list);
  item_rec place;
  // This item names nothing to upload, since the files travel in the handle. It is there to carry
  // the event's connection parameters.
  init_item(&place);
  ApplyConnectionParameters(event, &place);
  append_item(shared_name_list, &place, nullptr);
  UInt32 word = encode_upload_args(text_format, binary_format, unique, false, false, false, false, resume);
  return issue_command(CMD_PUT, nullptr, url.c_str(), shared_name_list, files.handle, word, event, reply, nullptr,
                       false);
}

// Sends one or more command texts to the server of the first token. Each text becomes one item, in
// the order the script gave them.
OSErr SendCommands(const AppleEvent* event, AppleEvent* reply, const AEDesc* direct) {
  TokenRecord first;
  OSErr status = GetFirstTokenRecord(direct, &first);
  std::string url;
  if (status == noErr) status = TargetURLForRemoteItemToken(first, &url);
  if (status != noErr) return status;
  AEDesc commands;
  status = AEGetParamDesc(event, Key("Cmds"), typeWildCard, &commands);
  if (status != noErr) return status;
  std::vector<std::string> texts;
  status = GetNameListFromDesc(&commands, &texts);
  ReleaseDesc(&commands);
  if (status != noErr) return status;
  if (texts.empty()) return errAEParamMissed;

  // This must come before the loop, because it may shorten the text that the loop then copies.
  const SInt32 cmd = SentCommandFor(&texts);
  clear_item_list(shared_name_list);
  for (const std::string& text : texts) {
    item_rec item;
    init_item(&item);
    // Every item gets the connection parameters, not just the first.
    ApplyConnectionParameters(event, &item);
    std::strncpy(item.name, text.c_str(), kCommandTextLimit);
    append_item(shared_name_list, &item, nullptr);
  }
  return issue_command(cmd, nullptr, url.c_str(), shared_name_list, nullptr, 0, event, reply, nullptr, false);
}

// Mirrors a remote folder to disk or to another server. The source is collected into the shared
// list and a remote destination into its own, as both are needed when the command is issued.
OSErr MirrorRemoteItems(const AppleEvent* event, AppleEvent* reply, const AEDesc* direct) {
  clear_item_list(shared_name_list);
  TransferWindow* source = nullptr;
  std::string source_url;
  OSErr status = CollectRemoteItems(event, direct, &source, &source_url, true, false, shared_name_list);
  if (status != noErr) return status;

  AEDesc destination;
  status = AEGetParamDesc(event, Key("Dest"), typeWildCard, &destination);
  if (status != noErr) return status;
  RecordList* destination_names = nullptr;
  HandleGuard files;
  TransferWindow* receiver_window = nullptr;
  std::string destination_url;
  bool remote = false;
  DescType type = destination.descriptorType;
  if (type == typeNull) {
    status = errAEEventNotHandled;
  } else if (type == typeAlias || type == typeFSS || type == typeFSRef || type == typeFileURL) {
    FSSpec spec;
    status = GetFSSpecFromDesc(&destination, &spec);
    if (status == noErr) status = SpecsHandle({spec}, &files.handle);
  } else {
    // Any other type is taken as an object specifier. Resolving it yields a separate token, which
    // has to be released as well as the destination.
    AEDesc token;
    InitNullDesc(&token);
    status = AEResolve(&destination, 0, &token);
    if (status == noErr) {
      TokenRecord record;
      GetTokenRecord(&token, &record);
      // A list is judged by the class of its first element, but the whole token goes on to
      // CollectRemoteItems.
      if (token.descriptorType == typeAEList) GetFirstTokenRecord(&token, &record);
      if (IsRemoteItemClass(record.object_class)) {
        remote = true;
        new_item_list(&destination_names);
        status = CollectRemoteItems(event, &token, &receiver_window, &destination_url, true, false, destination_names);
      } else {
        status = errAEEventNotHandled;
      }
    }
    ReleaseDesc(&token);
  }
  ReleaseDesc(&destination);

  Boolean strays = false;
  if (status == noErr) status = OptionalBoolean(event, Key("Dtru"), &strays);
  if (status == noErr && source == nullptr) {
    // The URL names the folder to mirror: it becomes the place, and the
    // item its contents.
    item_rec first;
    // The item is taken out so that its name can move to source_url, then put back with an empty
    // name. If there is no first row, the URL stays as it was collected.
    if (remove_item_at_row(shared_name_list, 1, &first)) {
      source_url = first.name;
      first.name[0] = '\0';
      append_item(shared_name_list, &first, nullptr);
    }
  }
  if (status == noErr) {
    // The first flag sets this word apart from that of a plain download, where all five are false.
    // A server transfer gives the same word to both of its halves.
    UInt32 word = encode_download_args(true, strays, false, false, false);
    if (remote)
      status = IssueServerTransfer(event, reply, receiver_window, destination_url, destination_names, source,
                                   source_url, word);
    else
      status = issue_command(CMD_GET, source, source ? nullptr : source_url.c_str(), shared_name_list, files.handle,
                             word, event, reply, nullptr, false);
  }
  dispose_item_list(&destination_names);
  return status;
}

// Makes the given items the window's selection. All tokens must be indexed and the first must not
// be a URL. These checks come before select_no_items, so a request refused here leaves the old
// selection in place.
OSErr SelectRemoteItems(const AEDesc* direct) {
  Boolean listed = false;
  OSErr status = AllTokensIndexed(direct, &listed);
  if (status != noErr) return status;
  TokenRecord first;
  if (!listed || GetFirstTokenRecord(direct, &first) != noErr || first.is_url) return errAENoSuchObject;
  TransferWindow* tw = TransferWindowOfWindow(first.window);
  if (tw == nullptr) return errAENoSuchObject;
  select_no_items(tw);
  return SelectRemoteItemTokens(direct);
}

// Chooses by event class first, then by ID; a pair not listed answers errAEEventNotHandled. Only
// count, exists, get and data size fill the result. The other routines are given the event and
// reply instead.
OSErr Route(const AppleEvent* event, AppleEvent* reply, AEEventClass event_class, AEEventID event_id,
            const AEDesc* direct, AEDesc* result) {
  if (event_class == kCoreSuite) {
    switch (event_id) {
      case FOUR_CHAR_CODE("clon"):
      case FOUR_CHAR_CODE("move"): return CopyRemoteItemsToLocation(event, reply, direct);
      case FOUR_CHAR_CODE("crel"): return MakeNewRemoteFolder(event, reply, direct);
      case FOUR_CHAR_CODE("delo"): return IssueItemCommand(event, reply, direct, CMD_DELETE, 0, false);
      case FOUR_CHAR_CODE("cnte"): {
        // A direct parameter that is not a list counts as one item. A list of five gives 5, an
        // empty one 0.
        SInt32 count = 1;
        if (direct->descriptorType == typeAEList) {
          long items = 0;
          OSErr status = AECountItems(direct, &items);
          if (status != noErr) return status;
          count = SInt32(items);
        }
        return MakeLongDesc(count, typeSInt32, result);
      }
      case FOUR_CHAR_CODE("doex"): {
        // Items that are not all indexed make the answer false, which is a valid result for the
        // script and not an error.
        Boolean listed = false;
        OSErr status = AllTokensIndexed(direct, &listed);
        if (status != noErr) return status;
        return AECreateDesc(kBoolean, &listed, 1, result);
      }
      case FOUR_CHAR_CODE("getd"): {
        AEDesc requested;
        InitNullDesc(&requested);
        // The status is not checked because a script need not ask for a type; requested was set to
        // null beforehand for that case.
        AEGetParamDesc(event, Key("rtyp"), typeWildCard, &requested);
        OSErr status = PerToken(direct, result, [&](const TokenRecord& token, AEDesc* answer) {
          return token.is_property ? GetRemoteItemPropertyAs(event, reply, token, &requested, answer)
                                   : GetRemoteItemReference(event, reply, token, &requested, answer);
        });
        ReleaseDesc(&requested);
        return status;
      }
      case FOUR_CHAR_CODE("dsiz"):
        return PerToken(direct, result, [&](const TokenRecord& token, AEDesc* answer) {
          // Only properties have a size here. It is the number of data bytes in the descriptor
          // built for the token, which is released once measured.
          if (!token.is_property) return OSErr(errAEEventNotHandled);
          AEDesc reference;
          OSErr status = GetRemoteItemReference(event, reply, token, nullptr, &reference);
          if (status != noErr) return status;
          SInt32 size = SInt32(UCarbon::AEGetDescDataSize(&reference));
          ReleaseDesc(&reference);
          return MakeLongDesc(size, typeSInt32, answer);
        });
      case FOUR_CHAR_CODE("save"): return SaveRemoteItemsToFile(event, reply, direct);
      case FOUR_CHAR_CODE("setd"): {
        AEDesc data;
        // The new value is fetched once and used for each of the tokens, so it is released only
        // after the loop.
        OSErr status = AEGetParamDesc(event, Key("data"), typeWildCard, &data);
        if (status != noErr) return status;
        status = ForEachSingleToken(direct, 0, [&](const AEDesc* element) {
          TokenRecord token;
          GetTokenRecord(element, &token);
          return SetRemoteItemProperty(event, reply, token, &data);
        });
        ReleaseDesc(&data);
        return status;
      }
      default: return errAEEventNotHandled;
    }
  }
  if (event_class == kRequiredSuite && event_id == FOUR_CHAR_CODE("odoc")) return OpenRemoteItems(event, reply, direct);
  if (event_class == kMiscSuite && event_id == FOUR_CHAR_CODE("slct")) return SelectRemoteItems(direct);
  if (event_class != cScriptingSuite) return errAEEventNotHandled;
  switch (event_id) {
    case FOUR_CHAR_CODE("Dnld"):
      return IssueItemCommand(event, reply, direct, CMD_GET, encode_download_args(false, false, false, false, false),
                              false);
    // The three view events share one command and differ only in the word that says how to view.
    case FOUR_CHAR_CODE("VwFi"): return IssueItemCommand(event, reply, direct, CMD_VIEW, 0, false);
    case FOUR_CHAR_CODE("VwAn"): return IssueItemCommand(event, reply, direct, CMD_VIEW, kWordViewByType, false);
    case FOUR_CHAR_CODE("VwMd"): return IssueItemCommand(event, reply, direct, CMD_VIEW, kWordViewAsMedia, false);
    case FOUR_CHAR_CODE("EdFi"): return EditRemoteItems(event, reply, direct, 0);
    case FOUR_CHAR_CODE("EdIF"): return EditRemoteItems(event, reply, direct, kWordImageEditor);
    case FOUR_CHAR_CODE("EdAn"): return EditRemoteItems(event, reply, direct, kWordEditorByType);
    // The only event routed to IssueItemCommand with name_is_url set.
    case FOUR_CHAR_CODE("VwFL"): return IssueItemCommand(event, reply, direct, CMD_VIEW_FILE_LIST, 0, true);
    case FOUR_CHAR_CODE("PutI"): return PutItems(event, reply, direct);
    case FOUR_CHAR_CODE("SndC"): return SendCommands(event, reply, direct);
    case FOUR_CHAR_CODE("GInf"): return IssueItemCommand(event, reply, direct, CMD_GET_INFO, 0, false);
    case FOUR_CHAR_CODE("Mror"): return MirrorRemoteItems(event, reply, direct);
    default: return errAEEventNotHandled;
  }
}

}  // namespace

// Reads the files to upload from 'Itms'. An empty list counts as a missing parameter, so on noErr
// the caller has at least one spec.
OSErr ReadUploadItems(const AppleEvent* event, std::vector<FSSpec>* specs) {
  AEDesc items;
  OSErr status = AEGetParamDesc(event, FOUR_CHAR_CODE("Itms"), typeWildCard, &items);
  if (status != noErr) return status;
  status = GetFSSpecListFromDesc(&items, specs);
  ReleaseDesc(&items);
  if (status == noErr && specs->empty()) status = errAEParamMissed;
  return status;
}

// Picks the command for texts a script wants sent. Only a single text is examined; two or more are
// sent as they stand. "LIST -a" asks for a file list, whereas "LISTING" is not a whole-word match
// and is simply sent. For a search the prefix is removed from the caller's text.
SInt32 SentCommandFor(std::vector<std::string>* texts) {
  auto starts_with_word = [](const std::string& text, const char* word) {
    const size_t length = std::strlen(word);
    if (text.size() < length || strncasecmp(text.c_str(), word, length) != 0) return false;
    // The word must end the text or be followed by white space. The cast is needed because isspace
    // is undefined for negative values, which a plain char above 127 can have.
    return text.size() == length || std::isspace(static_cast<unsigned char>(text[length]));
  };
  if (texts->size() != 1) return CMD_SEND_COMMAND;
  std::string& text = texts->front();
  if (starts_with_word(text, "LIST") || starts_with_word(text, "NLST")) return CMD_VIEW_FILE_LIST;
  // More than ten characters guarantees that text[10] is a real character, the space after the
  // prefix. A bare "SITE INDEX" is therefore sent as a command, while "SITE INDEX foo" leaves
  // "foo" after eleven characters are dropped.
  if (text.size() > 10 && strncasecmp(text.c_str(), "SITE INDEX", 10) == 0 &&
      std::isspace(static_cast<unsigned char>(text[10]))) {
    text = text.substr(11);
    return CMD_SEARCH;
  }
  return CMD_SEND_COMMAND;
}

// Reads the upload options. 'UFmt' sets both formats, and 'TFmt' and 'BFmt' are then not read.
// Options that are absent keep the values passed in, so the caller must preset all four.
OSErr ReadUploadParameters(const AppleEvent* event, SInt16* text_format, SInt16* binary_format, Boolean* unique,
                           Boolean* resume) {
  bool present = false;
  OSErr status = OptionalFormat(event, FOUR_CHAR_CODE("UFmt"), text_format, &present);
  if (status != noErr) return status;
  if (present) {
    *binary_format = *text_format;
  } else {
    status = OptionalFormat(event, FOUR_CHAR_CODE("TFmt"), text_format, &present);
    if (status == noErr) status = OptionalFormat(event, FOUR_CHAR_CODE("BFmt"), binary_format, &present);
    if (status != noErr) return status;
  }
  status = OptionalBoolean(event, FOUR_CHAR_CODE("Uniq"), unique);
  if (status == noErr) status = OptionalBoolean(event, FOUR_CHAR_CODE("RsUp"), resume);
  if (status != noErr) return status;
  // Unique names and resuming each other's upload exclude each other.
  return *unique && *resume ? OSErr(paramErr) : OSErr(noErr);
}

// Fits Route to the form that class_handlers() stores. RunClassRoute supplies the result
// descriptor that Route fills.
OSErr HandleRemoteItemEvent(const AppleEvent* event, AppleEvent* reply, AEEventClass event_class, AEEventID event_id,
                            const AEDesc* token, SInt32) {
  return RunClassRoute(reply,
                       [&](AEDesc* result) { return Route(event, reply, event_class, event_id, token, result); });
}

// Registers the handler for class cQHA, then the accessors. The status is that of the accessors
// alone; if they fail, the handler is already in the table.
OSErr InstallRemoteItemClasses() {
  class_handlers()[cQHA] = HandleRemoteItemEvent;
  return InstallRemoteItemAccessors();
}
