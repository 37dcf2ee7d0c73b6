/*
 * Turns the files that scripts name into tokens, and uploads or mirrors those tokens to a server.
 * FileAccessor and MakeFileTokens build tokens that hold an FSSpec; HandleFileEvent later receives
 * them and picks the upload or the mirror. Both routes gather the specs, let DestinationOf settle
 * on a window or a URL, and end in IssueUpload, which hands one CMD_PUT to the engine. The
 * engine's name list is shared state, so IssueUpload refills it for each command.
 * InstallFileAccessors has to run before scripts can reach any of this through the object model.
 */
#include "scripting/FileObjects.h"

#include "core/SystemSettings.h"
#include "core/toolbox/UCarbonToolbox.h"
#include "engine/Commands.h"
#include "files/FileUtilities.h"
#include "files/FilesAndForks.h"
#include "net/ItemRecords.h"
#include "platform/CoreFoundation/CFRuntime.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "platform/MemoryManager/MacMemory.h"
#include "scripting/AEDescriptors.h"
#include "scripting/AppleEventDispatch.h"
#include "scripting/EnumMaps.h"
#include "scripting/RemoteItemObjects.h"
#include "scripting/ShortcutObjects.h"
#include "windows/transfer/TransferWindowOpen.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr DescType kFileClass = FOUR_CHAR_CODE("alis");
constexpr AEEventClass kCoreSuite = FOUR_CHAR_CODE("core");
constexpr AEEventID kDuplicate = FOUR_CHAR_CODE("clon");
constexpr AEEventID kMove = FOUR_CHAR_CODE("move");
constexpr AEEventID kMirror = FOUR_CHAR_CODE("Mror");
constexpr AEKeyword kDestination = FOUR_CHAR_CODE("Dest");
constexpr AEKeyword kUploadFormat = FOUR_CHAR_CODE("UFmt");
constexpr AEKeyword kDeleteStrays = FOUR_CHAR_CODE("Dtru");
// URLs handed to the engine; a shortcut's URL for a mirror is shorter.
constexpr size_t kMaxURL = 511;
// Passed to DestinationOf as its limit for shortcuts: one with a URL of 300 bytes can take an
// upload but not a mirror.
constexpr size_t kMaxMirrorShortcutURL = 255;

bool IsText(DescType type) {
  return type == typeUnicodeText || type == typeUTF8Text || type == typeStyledText || type == typeChar;
}

bool IsFileType(DescType type) {
  return type == typeAlias || type == typeFSS || type == typeFSRef || type == typeFileURL;
}

// Disposes the handle when the scope ends, so IssueUpload needs no cleanup of its own on any
// return.
struct HandleGuard {
  Handle handle = nullptr;
  ~HandleGuard() {
    if (handle != nullptr) DisposeHandle(handle);
  }
};

// The file a key names, trying what a script may give in turn.
OSErr SpecForKey(DescType desiredClass, DescType form, const AEDesc* keyData, FSSpec* spec) {
  // What the system's coercions turn into a file.
  AEDesc none;
  AEDesc key;
  InitNullDesc(&none);
  // CreateObjSpecifier is told to dispose of its inputs. It gets a copy of the key, because
  // keyData belongs to the caller and is read again below.
  OSErr status = AEDuplicateDesc(keyData, &key);
  if (status != noErr) return status;
  AEDesc specifier;
  status = CreateObjSpecifier(desiredClass, &none, form, &key, true, &specifier);
  if (status == noErr) {
    const DescType types[] = {typeFSS, typeAlias, typeFSRef};
    AEDesc file;
    status = CoerceDescToOneOf(&specifier, &file, 3, types);
    if (status == noErr) status = GetFSSpecFromDesc(&file, spec);
    ReleaseDesc(&file);
    ReleaseDesc(&specifier);
  }
  if (status == noErr) return noErr;

  // From here the key is read as a path. That suits a name, or text given where an index would
  // stand, as in file "Disk:Folder:Item"; other forms end here, whatever error the coercion gave.
  if (form != formName && !(form == formAbsolutePosition && IsText(keyData->descriptorType))) return errAEBadKeyForm;
  if (GetFSSpecFromDesc(keyData, spec) == noErr) return noErr;
  std::string text;
  // Once this branch is entered its result is final, even when the path is not found. The older
  // call below serves systems without the HFS Plus calls and keys that give no UTF-8 text.
  if ((SystemCapabilities & kCapHFSPlusAPIs) != 0 && GetUTF8StringFromDesc(keyData, &text) == noErr) {
    // A colon path that starts with a volume name.
    CFStringRef string = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                                 CFIndex(text.size()), kCFStringEncodingUTF8, false);
    if (string == nullptr) return errAEWrongDataType;
    std::u16string unicode = QuoltCFStringChars(string);
    CFRelease(string);
    return makeFSSpecFromHFSPath(reinterpret_cast<const UniChar*>(unicode.data()), unicode.size(), spec);
  }
  status = GetTextFromDesc(keyData, &text);
  if (status != noErr) return status;
  // The length is passed on as an SInt16, so 32767 bytes is the most it can express.
  if (text.empty() || text.size() > 32767) return bdNamErr;
  return location_from_full_path(SInt16(text.size()), text.data(), spec);
}

// The files of a file token or of a list of them, in order.
OSErr GatherSpecs(const AEDesc* files, std::vector<FSSpec>* specs, int depth = 0) {
  // A list may hold further lists. Each level adds one to depth, so deep nesting ends in an error
  // rather than in a stack overflow.
  if (depth > kAEResolveMaxDepth) return errAENoSuchObject;
  if (files->descriptorType != typeAEList) {
    TokenRecord record;
    GetTokenRecord(files, &record);
    // One token of another class fails the whole gathering, so a mixed list uploads nothing rather
    // than a part of it.
    if (record.object_class != kFileClass) return errAEWrongDataType;
    specs->push_back(record.spec);
    return noErr;
  }
  long count = 0;
  OSErr status = AECountItems(files, &count);
  for (long i = 1; i <= count && status == noErr; ++i) {
    AEDesc item;
    status = AEGetNthDesc(files, i, typeWildCard, nullptr, &item);
    if (status == noErr) status = GatherSpecs(&item, specs, depth + 1);
    ReleaseDesc(&item);
  }
  return status;
}

OSErr SpecsHandle(const std::vector<FSSpec>& specs, Handle* handle) {
  *handle = NewHandle(Size(specs.size() * sizeof(FSSpec)));
  if (*handle == nullptr) return memFullErr;
  // The handle holds the specs back to back, so its size divided by sizeof(FSSpec) gives their
  // number.
  if (!specs.empty()) std::memcpy(**handle, specs.data(), specs.size() * sizeof(FSSpec));
  return noErr;
}

// The frontmost window that is not a floating one, a sheet or a palette.
WindowRef FrontNonFloatingWindow() {
  // Walks from front to back. A window whose class cannot be read is passed over, and the loop's
  // step still moves on to the next.
  for (WindowRef window = FrontWindow(); window != nullptr;
       window = GetNextWindowOfClass(window, kAllWindowClasses, true)) {
    WindowClass window_class = 0;
    if (GetWindowClass(window, &window_class) != noErr) continue;
    if (window_class != kFloatingWindowClass && window_class != kUtilityWindowClass &&
        window_class != kSheetWindowClass)
      return window;
  }
  return nullptr;
}

// Where files go: a window, or a URL for a new connection, and the entry
// that carries the connection kind and protection of a URL.
struct Destination {
  // When set, this wins: IssueUpload passes the window and ignores url and place. When null, url
  // says where to connect.
  TransferWindow* window = nullptr;
  std::string url;
  item_rec place;
};

OSErr DestinationOf(const AppleEvent* event, const AEDesc* container, size_t shortcut_url_limit,
                    Destination* destination) {
  // Done before any return that succeeds, since IssueUpload appends this entry for every URL. For
  // a shortcut it goes along just as init_item leaves it.
  init_item(&destination->place);
  // Local files are no place to upload to.
  if (IsFileType(container->descriptorType)) return errAEEventNotHandled;
  TokenRecord record;
  OSErr status = GetFirstTokenRecord(container, &record);
  if (status != noErr) return status;
  DescType object_class = record.object_class;
  // A null container stands for the application. With a transfer window in front, the record is
  // rewritten to name that window and handled as if the script had named it; otherwise the class
  // stays as it was for the tests below.
  if (object_class == typeNull) {
    WindowRef front = FrontNonFloatingWindow();
    if (front != nullptr && UCarbon::GetWindowKind(front) == kTransferWindowKind) {
      record.window = front;
      object_class = cQWA;
    }
  } else if (object_class == cWindow && record.window != nullptr &&
             UCarbon::GetWindowKind(record.window) == kTransferWindowKind) {
    object_class = cQWA;
  }
  if (object_class == cQWA) {
    destination->window = TransferWindowOfWindow(record.window);
    return destination->window != nullptr ? OSErr(noErr) : OSErr(errAENoSuchObject);
  }
  if (object_class == cShortcut) {
    ShortcutRecord shortcut;
    status = ShortcutRecordForToken(record, &shortcut);
    if (status != noErr) return status;
    destination->url = shortcut_record_url(&shortcut);
    // The limit comes from the caller, as a mirror accepts less than a plain upload. Too long a
    // URL is refused, not cut, since a shortened one would name another place.
    if (destination->url.size() > shortcut_url_limit) return errAEWrongDataType;
    return noErr;
  }
  if (IsRemoteItemClass(object_class)) {
    // The item may answer with a window or with a URL. IssueUpload tells the two apart by whether
    // the window is null.
    status = ItemForRemoteItemToken(record, &destination->window, &destination->url, true, false, &destination->place);
    if (status != noErr) return status;
    if (destination->url.size() > kMaxURL) return errAEWrongDataType;
    // Applied after the item's own values are in place, so that what the event carries is added to
    // them.
    ApplyConnectionParameters(event, &destination->place);
    // Only the connection settings go along: the files keep their names.
    destination->place.name[0] = '\0';
    return noErr;
  }
  return errAEEventNotHandled;
}

OSErr IssueUpload(const AppleEvent* event, AppleEvent* reply, const Destination& destination,
                  const std::vector<FSSpec>& specs, UInt32 word) {
  HandleGuard files;
  OSErr status = SpecsHandle(specs, &files.handle);
  if (status != noErr) return status;
  // The list is shared between commands; without clearing it, entries left by an earlier one would
  // go along with this upload.
  clear_item_list(shared_name_list);
  // An open window already has its connection, so the list stays empty for it. A URL needs the
  // entry for its connection settings.
  if (destination.window == nullptr) append_item(shared_name_list, &destination.place, nullptr);
  return issue_command(CMD_PUT, destination.window, destination.window != nullptr ? nullptr : destination.url.c_str(),
                       shared_name_list, files.handle, word, event, reply, nullptr, false);
}

}  // namespace

OSErr MakeFileToken(const AEDesc* file, AEDesc* token) {
  InitNullDesc(token);
  TokenRecord record;
  // The token is made from the whole record, so the fields not set here must be zero rather than
  // stray bytes.
  std::memset(static_cast<void*>(&record), 0, sizeof record);
  OSErr status = GetFSSpecFromDesc(file, &record.spec);
  if (status != noErr) return status;
  record.object_class = kFileClass;
  return MakeToken(record, token);
}

bool IsLocalFileDesc(const AEDesc* desc) {
  if (desc->descriptorType != typeAEList) return IsFileType(desc->descriptorType);
  long count = 0;
  // An empty list is not taken for files. A list inside the list also gives false, because
  // typeAEList is none of the file types.
  if (AECountItems(desc, &count) != noErr || count == 0) return false;
  for (long i = 1; i <= count; ++i) {
    AEDesc item;
    if (AEGetNthDesc(desc, i, typeWildCard, nullptr, &item) != noErr) return false;
    bool file = IsFileType(item.descriptorType);
    ReleaseDesc(&item);
    if (!file) return false;
  }
  return true;
}

OSErr MakeFileTokens(const AEDesc* files, AEDesc* token) {
  if (files->descriptorType != typeAEList) return MakeFileToken(files, token);
  long count = 0;
  OSErr status = AECountItems(files, &count);
  // The list is created before the loop, so an empty input gives an empty list. If an item fails
  // later, the half-filled list is released and the caller gets no partial token.
  if (status == noErr) status = AECreateList(nullptr, 0, false, token);
  for (long i = 1; i <= count && status == noErr; ++i) {
    AEDesc item;
    AEDesc one;
    InitNullDesc(&one);
    status = AEGetNthDesc(files, i, typeWildCard, nullptr, &item);
    if (status == noErr) status = MakeFileToken(&item, &one);
    // Index 0 appends, which keeps the tokens in the order the script gave.
    if (status == noErr) status = AEPutDesc(token, 0, &one);
    ReleaseDesc(&item);
    ReleaseDesc(&one);
  }
  if (status != noErr) ReleaseDesc(token);
  return status;
}

// Resolves a file or alias object to its token. ResolveIndirectKey goes first and is given this
// accessor; any status it returns is final. Without one, the key is plain data and SpecForKey
// reads it.
OSErr FileAccessor(DescType desiredClass, const AEDesc* container, DescType containerClass, DescType form,
                   const AEDesc* keyData, AEDesc* token, SRefCon refcon) {
  if (std::optional<OSErr> status =
          ResolveIndirectKey(desiredClass, container, containerClass, form, keyData, token, refcon, FileAccessor))
    return *status;
  TokenRecord record;
  std::memset(static_cast<void*>(&record), 0, sizeof record);
  record.object_class = kFileClass;
  OSErr status = SpecForKey(desiredClass, form, keyData, &record.spec);
  if (status != noErr) return status;
  return MakeToken(record, token);
}

OSErr PutFilesToContainer(const AppleEvent* event, AppleEvent* reply, const AEDesc* files, const AEDesc* container) {
  std::vector<FSSpec> specs;
  OSErr status = GatherSpecs(files, &specs);
  if (status != noErr) return status;
  // An empty list passes GatherSpecs without error, so it is turned away here before a command is
  // issued for no files.
  if (specs.empty()) return errAENoSuchObject;
  Destination destination;
  status = DestinationOf(event, container, kMaxURL, &destination);
  if (status != noErr) return status;
  return IssueUpload(event, reply, destination, specs, 0);
}

OSErr MirrorFolderToContainer(const AppleEvent* event, AppleEvent* reply, const AEDesc* folder) {
  std::vector<FSSpec> specs;
  OSErr status = GatherSpecs(folder, &specs);
  if (status != noErr) return status;
  // A mirror has one source folder; two folders, or an empty list, are refused before anything
  // about the destination is read.
  if (specs.size() != 1) return errAEWrongDataType;
  FSRef ref;
  FSCatalogInfo info;
  status = FSpMakeFSRef(&specs[0], &ref);
  if (status == noErr) status = FSGetCatalogInfo(&ref, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr);
  if (status != noErr) return status;
  // The spec may name a plain file, which exists but cannot be mirrored, so its node flags decide.
  if ((info.nodeFlags & kFSNodeIsDirectoryMask) == 0) return dirNFErr;

  AEDesc given;
  // The parameter must be there, but it may be null: the container then stays null, and
  // DestinationOf takes that as the application and looks at its front window.
  status = AEGetParamDesc(event, kDestination, typeWildCard, &given);
  if (status != noErr) return status;
  AEDesc container;
  InitNullDesc(&container);
  if (given.descriptorType != typeNull) {
    AEDesc specifier;
    status = AECoerceDesc(&given, typeObjectSpecifier, &specifier);
    if (status == noErr) status = AEResolve(&specifier, 0, &container);
    ReleaseDesc(&specifier);
  }
  ReleaseDesc(&given);
  Destination destination;
  if (status == noErr) status = DestinationOf(event, &container, kMaxMirrorShortcutURL, &destination);
  ReleaseDesc(&container);
  // Checked after both descriptors have been released, so that a failed resolve or an unsuitable
  // destination leaks neither.
  if (status != noErr) return status;

  // Zero stands for no format given. EnumToFormatCode also answers 0 for an enumerator it does not
  // know, so a 0 after reading the parameter means a refusal; real codes run from 1 to 14.
  SInt16 format = 0;
  AEDesc parameter;
  if (AEGetParamDesc(event, kUploadFormat, typeWildCard, &parameter) == noErr) {
    OSType enumerator = 0;
    status = GetOSTypeFromDesc(&parameter, &enumerator);
    ReleaseDesc(&parameter);
    if (status != noErr) return status;
    format = EnumToFormatCode(enumerator);
    if (format == 0)
      return RefuseEnumerator(CodeText(kUploadFormat), enumerator, TransferFormatEnumerators(), errAEWrongDataType);
  }
  // Deleting needs a clear request: an absent parameter leaves this false, and one that cannot be
  // read as a Boolean ends the event before any transfer starts.
  Boolean delete_strays = false;
  if (AEGetParamDesc(event, kDeleteStrays, typeWildCard, &parameter) == noErr) {
    status = GetBooleanFromDesc(&parameter, &delete_strays);
    ReleaseDesc(&parameter);
    if (status != noErr) return status;
  }
  UInt32 word = encode_upload_args(format, format, false, true, delete_strays != 0, false, false, false);
  return IssueUpload(event, reply, destination, specs, word);
}

OSErr HandleFileEvent(const AppleEvent* event, AppleEvent* reply, AEEventClass eventClass, AEEventID eventID,
                      const AEDesc* token, SInt32) {
  if (eventClass == kCoreSuite && (eventID == kDuplicate || eventID == kMove)) {
    // The local files stay where they are: a move uploads as a copy does.
    DescType position = 0;
    AEDesc container;
    // The position within the container is fetched but not used, because files on a server have no
    // order to insert into.
    OSErr status = GetInsertionLocation(event, &position, &container);
    if (status == noErr) status = PutFilesToContainer(event, reply, token, &container);
    ReleaseDesc(&container);
    return status;
  }
  if (eventClass == cScriptingSuite && eventID == kMirror) return MirrorFolderToContainer(event, reply, token);
  return errAEEventNotHandled;
}

OSErr InstallFileAccessors() {
  // Tokens made for either class below carry kFileClass, so this one handler entry serves both.
  class_handlers()[kFileClass] = HandleFileEvent;
  OSErr status = AEInstallObjectAccessor(kFileClass, typeNull, NewOSLAccessorUPP(FileAccessor), nullptr, false);
  if (status == noErr)
    status = AEInstallObjectAccessor(cFile, typeNull, NewOSLAccessorUPP(FileAccessor), nullptr, false);
  return status;
}
