/*
 * Translates a set of Apple events for remote files (make folder, delete, rename, get, store, list
 * and so on) into commands for the command layer. HandleCompatEvent receives an event,
 * RunCompatEvent picks a handler by event ID, and the handler has ReadCompatTarget reduce the
 * parameters to a URL plus, where wanted, an item in that folder. Local files travel beside them
 * as a Handle of FSSpecs. Issue then packs everything into issue_command along with the event and
 * its reply. Helpers may throw; the two functions outside the anonymous namespace turn exceptions
 * into status codes.
 */
#include "scripting/CompatibilitySuite.h"

#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "core/TextEncodings.h"
#include "engine/Commands.h"
#include "net/ItemRecords.h"
#include "platform/AppleEvents/AEInteraction.h"
#include "platform/MemoryManager/MacMemory.h"
#include "prefs/Preferences.h"
#include "remote/HostAddress.h"
#include "remote/Protocol.h"
#include "remote/RemoteItemSpec.h"
#include "remote/ServerEncoding.h"
#include "remote/ServerFileNames.h"
#include "scripting/AEDescriptors.h"
#include "scripting/FileLocation.h"
#include "scripting/SuspendedEvents.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace {

constexpr AEKeyword kURLParam = FOUR_CHAR_CODE("ArUR");
constexpr AEKeyword kHostParam = FOUR_CHAR_CODE("FTPh");
constexpr AEKeyword kPathParam = FOUR_CHAR_CODE("FTPc");
constexpr AEKeyword kUserParam = FOUR_CHAR_CODE("ArGU");
constexpr AEKeyword kPasswordParam = FOUR_CHAR_CODE("ArGp");
constexpr AEKeyword kSFTPParam = FOUR_CHAR_CODE("ArSF");
constexpr AEKeyword kNewNameParam = FOUR_CHAR_CODE("NewN");
// The command layer takes URLs up to this length.
constexpr size_t kMaxCompatURL = 511;

// A parameter as text; errAEDescNotFound when it is absent.
OSErr ReadTextParam(const AppleEvent* event, AEKeyword keyword, std::string* text) {
  AEDesc desc;
  OSErr status = AEGetParamDesc(event, keyword, typeWildCard, &desc);
  if (status == noErr) status = GetUTF8StringFromDesc(&desc, text);
  ReleaseDesc(&desc);
  return status;
}

// A path as sent: UTF-8 text as it stands, plain text from the preferred
// encoding.
OSErr ReadPathParam(const AppleEvent* event, std::string* path) {
  AEDesc desc;
  OSErr status = AEGetParamDesc(event, kPathParam, typeWildCard, &desc);
  // Nothing was fetched on this path, so there is no descriptor to release.
  if (status != noErr) return status;
  // Only typeChar carries no encoding of its own, so its raw bytes are taken and converted here.
  // Other types, UTF-8 text among them, go through the general conversion.
  if (desc.descriptorType == typeChar) {
    std::string bytes;
    status = GetTextFromDesc(&desc, &bytes);
    if (status == noErr) *path = PreferredEncodingToUTF8(bytes);
  } else {
    status = GetUTF8StringFromDesc(&desc, path);
  }
  ReleaseDesc(&desc);
  return status;
}

// Throws paramErr rather than truncating, since a shortened name could denote a different remote
// item. A name exactly as long as the field is refused too, because the terminator needs the last
// byte.
void SetItemName(item_rec* item, const std::string& name) {
  if (name.size() >= sizeof item->name) throw OSError(paramErr);
  std::snprintf(item->name, sizeof item->name, "%s", name.c_str());
}

std::string URLOf(const RemoteItemSpec& spec) { return spec.GetURL(kCFStringEncodingUTF8, true, false); }

// 'SCmd', whose 'FTPc' is the command to send.
bool CommandTextEvent(const AppleEvent* event) {
  OSType event_id = 0;
  DescType type = 0;
  Size size = 0;
  return AEGetAttributePtr(event, keyEventIDAttr, typeType, &type, &event_id, sizeof event_id, &size) == noErr &&
         event_id == FOUR_CHAR_CODE("SCmd");
}

// Fills url and, unless item is null, item, from either a whole URL or separate host and path
// parameters. Normally the URL is that of the containing folder and the item holds the last
// component: path "pub/a.txt" gives the folder "pub" and the name "a.txt". With folder_form the
// separate path is not split. A null item means the URL names the target itself. Bad input either
// returns a status or throws.
OSErr ReadTarget(const AppleEvent* event, std::string* url, item_rec* item, bool folder_form) {
  // Set up before any parsing, so that every successful return leaves the item initialized; where
  // no name is found it stays empty.
  if (item != nullptr) {
    init_item(item);
    item->size = -1;
    item->mod_date = 0;
    item->code = 0;
    item->name[0] = '\0';
  }
  const EncodingList encodings = URLEncodingsToRead();
  std::string text;
  // A URL parameter takes precedence over the parts, and folder_form has no effect on it. If it is
  // absent or cannot be read as text, the parts are tried; if it is text but malformed, the parse
  // throws and the parts are not consulted.
  if (ReadTextParam(event, kURLParam, &text) == noErr) {
    RemoteItemSpec spec;
    RemoteItemSpec::ParseURLOrThrow(text, encodings, spec);
    std::optional<RemoteItemSpec> parent = spec.GetParentSpec();
    if (item == nullptr) {
      *url = URLOf(spec);
      return noErr;
    }
    if (parent) {
      *url = URLOf(*parent);
      SetItemName(item, spec.GetName());
      return noErr;
    }
    // An item is wanted and the URL names no folder to find it in: the
    // parts name it.
  }
  std::string host, path;
  // Host and path are both required in this form; the first one missing ends the read with its
  // error.
  OSErr status = ReadTextParam(event, kHostParam, &host);
  if (status == noErr) status = ReadPathParam(event, &path);
  if (status != noErr) return status;
  std::string user;
  // Kept optional so that a password that was not given stays distinct from one given as empty
  // text.
  std::optional<std::string> password;
  Boolean sftp = false;
  AEDesc desc;
  // The user, password and SFTP parameters may each be absent, but one that is present and cannot
  // be converted fails the whole event instead of being ignored.
  if (AEGetParamDesc(event, kUserParam, typeWildCard, &desc) == noErr) {
    status = GetUTF8StringFromDesc(&desc, &user);
    ReleaseDesc(&desc);
    if (status != noErr) return status;
  }
  if (AEGetParamDesc(event, kPasswordParam, typeWildCard, &desc) == noErr) {
    std::string given;
    status = GetUTF8StringFromDesc(&desc, &given);
    ReleaseDesc(&desc);
    if (status != noErr) return status;
    password = given;
  }
  if (AEGetParamDesc(event, kSFTPParam, typeWildCard, &desc) == noErr) {
    status = GetBooleanFromDesc(&desc, &sftp);
    ReleaseDesc(&desc);
    if (status != noErr) return status;
  }
  // Chosen before the host is parsed, because HostAddress takes the protocol and supplies the port
  // used below.
  const Protocol& protocol = sftp ? Protocol::SFTP : Protocol::FTP;
  HostAddress address(protocol, host);
  // A command text names no folder: the command runs where the log-in
  // lands, and a change into a folder named after it would fail it.
  RemoteItemSpec spec(protocol, address.GetHost(), address.GetPort(), user, password,
                      folder_form && CommandTextEvent(event) ? std::string() : path);
  // The path goes whole into the item name. For SCmd that is the command text, with the URL left
  // without a path; for the other folder-form events the same path is in both the URL and the
  // name.
  if (folder_form) {
    *url = URLOf(spec);
    if (item != nullptr) SetItemName(item, path);
    return noErr;
  }
  std::optional<RemoteItemSpec> parent = spec.GetParentSpec();
  if (item != nullptr && parent) {
    *url = URLOf(*parent);
    SetItemName(item, spec.GetName());
  } else {
    *url = URLOf(spec);
  }
  return noErr;
}

// The local files of '----'; those read before a failure are kept.
std::vector<FSSpec> ReadFiles(const AppleEvent* event, OSErr* status) {
  std::vector<FSSpec> specs;
  AEDesc desc;
  *status = AEGetParamDesc(event, keyDirectObject, typeWildCard, &desc);
  if (*status == noErr) *status = GetFSSpecListFromDesc(&desc, &specs);
  ReleaseDesc(&desc);
  return specs;
}

// The caller owns the returned Handle and must dispose of it. An empty list yields a zero-length
// Handle, not null, and skips the copy because the vector may then have no storage to point at.
Handle HandleOfSpecs(const std::vector<FSSpec>& specs) {
  Handle files = NewHandle(Size(specs.size() * sizeof(FSSpec)));
  if (files == nullptr) throw OSError(memFullErr);
  if (!specs.empty()) std::memcpy(*files, specs.data(), specs.size() * sizeof(FSSpec));
  return files;
}

// Checks the URL length before allocating anything: 511 bytes pass, 512 return paramErr. The name
// list is created and disposed of here, while files stays the caller's. Item order matters to
// commands that take more than one, such as rename.
OSErr Issue(const AppleEvent* event, AppleEvent* reply, SInt32 command, const std::string& url,
            const std::vector<item_rec>& items, Handle files, UInt32 word) {
  if (url.size() > kMaxCompatURL) return paramErr;
  RecordList* names = nullptr;
  new_item_list(&names);
  for (const item_rec& item : items) append_item(names, &item, nullptr);
  OSErr status = issue_command(command, nullptr, url.c_str(), names, files, word, event, reply, nullptr, true);
  dispose_item_list(&names);
  return status;
}

// A command text that asks for a listing: LIST or NLST, alone or followed
// by white space and options.
bool IsListingCommand(const char* text) {
  if (strncasecmp(text, "LIST", 4) != 0 && strncasecmp(text, "NLST", 4) != 0) return false;
  // The four-character match above guarantees that text[4] is at worst the terminator. "list -a"
  // is accepted, "LISTING" is not. The cast keeps bytes above 127 from reaching isspace as
  // negative values.
  return text[4] == '\0' || std::isspace(static_cast<unsigned char>(text[4]));
}

// The common route for events that need no extra parameters. With no_item the URL itself is the
// target, the item list stays empty and the local item is never read.
OSErr IssueCompatCommand(const AppleEvent* event, AppleEvent* reply, SInt32 command, Handle files, bool no_item,
                         bool folder_form) {
  std::string url;
  item_rec item;
  OSErr status = ReadCompatTarget(event, &url, no_item ? nullptr : &item, folder_form);
  if (status != noErr) return status;
  std::vector<item_rec> items;
  if (!no_item) items.push_back(item);
  // The item name holds the command text here, so a sent "LIST" or "NLST -l" becomes a file
  // listing instead of a raw command; the item is still passed along.
  if (command == CMD_SEND_COMMAND && items.size() == 1 && IsListingCommand(items[0].name)) command = CMD_VIEW_FILE_LIST;
  return Issue(event, reply, command, url, items, files, 0);
}

OSErr CompatGet(const AppleEvent* event, AppleEvent* reply) {
  std::string url;
  item_rec item;
  OSErr status = ReadCompatTarget(event, &url, &item, false);
  if (status != noErr) return status;
  item.code = kItemFile;
  Handle files = nullptr;
  AEDesc present;
  // Tests for presence separately from reading: without a direct object files stays null, while
  // one that is present yields a Handle even if reading it fails, holding whatever was read up to
  // then.
  if (AEGetParamDesc(event, keyDirectObject, typeWildCard, &present) == noErr) {
    ReleaseDesc(&present);
    OSErr ignored = noErr;
    files = HandleOfSpecs(ReadFiles(event, &ignored));
  }
  status = Issue(event, reply, CMD_GET, url, {item}, files, encode_download_args(false, false, false, false, false));
  if (files != nullptr) DisposeHandle(files);
  return status;
}

OSErr CompatStore(const AppleEvent* event, AppleEvent* reply) {
  OSErr status = noErr;
  // Unlike in CompatGet, the local files are required, so a missing or unreadable direct object
  // ends the event before the target is looked at.
  std::vector<FSSpec> specs = ReadFiles(event, &status);
  if (status != noErr) return status;
  std::string url;
  item_rec item;
  status = ReadCompatTarget(event, &url, &item, false);
  if (status != noErr) return status;
  Handle files = HandleOfSpecs(specs);
  status = Issue(event, reply, CMD_PUT_LIST, url, {item}, files, 0);
  DisposeHandle(files);
  return status;
}

OSErr CompatRename(const AppleEvent* event, AppleEvent* reply) {
  std::string url;
  item_rec item;
  OSErr status = ReadCompatTarget(event, &url, &item, false);
  if (status != noErr) return status;
  AEDesc desc;
  status = AEGetParamDesc(event, kNewNameParam, typeWildCard, &desc);
  if (status != noErr) return status;
  char new_name[kMaxDescriptorCString + 1] = {};
  status = GetCStringFromDesc(&desc, new_name);
  ReleaseDesc(&desc);
  if (status != noErr) return status;
  // The command gets two items, the existing one first and the renamed one second. Copying keeps
  // the other fields identical, so only the name differs. A new name too long for the field throws
  // paramErr, which HandleCompatEvent returns.
  item_rec renamed = item;
  SetItemName(&renamed, new_name);
  return Issue(event, reply, CMD_RENAME, url, {item, renamed}, nullptr, 0);
}

// The files a listing is to be saved in: '----', a file or a list of them,
// each of which need not exist yet. None when the parameter is absent.
OSErr ReadListingFiles(const AppleEvent* event, std::vector<FSSpec>* specs) {
  ScopedDesc given;
  if (AEGetParamDesc(event, keyDirectObject, typeWildCard, &given) != noErr) return noErr;
  ScopedDesc list;
  // Coercing to a list turns a single file into a list of one, so one loop serves both forms. List
  // indexes start at 1, and the first failure stops the loop with its status.
  OSErr status = AECoerceDesc(given.get(), typeAEList, &list);
  long count = 0;
  if (status == noErr) status = AECountItems(list.get(), &count);
  for (long i = 1; i <= count && status == noErr; ++i) {
    ScopedDesc item;
    status = AEGetNthDesc(list.get(), i, typeWildCard, nullptr, &item);
    FSSpec spec;
    if (status == noErr) status = GetNewFSSpecFromDesc(item.get(), &spec);
    if (status == noErr) specs->push_back(spec);
  }
  return status;
}

OSErr CompatList(const AppleEvent* event, AppleEvent* reply) {
  std::vector<FSSpec> specs;
  OSErr status = ReadListingFiles(event, &specs);
  if (status != noErr) return status;
  // Null tells the command that no file was named to save in. The Handle is disposed of after the
  // command has been issued, whatever its status.
  Handle files = specs.empty() ? nullptr : HandleOfSpecs(specs);
  status = IssueCompatCommand(event, reply, CMD_VIEW_FILE_LIST, files, true, false);
  if (files != nullptr) DisposeHandle(files);
  return status;
}

OSErr RunCompatEvent(const AppleEvent* event, AppleEvent* reply) {
  OSType event_id = 0;
  DescType type = 0;
  Size size = 0;
  OSErr status = AEGetAttributePtr(event, keyEventIDAttr, typeType, &type, &event_id, sizeof event_id, &size);
  if (status != noErr) return status;
  // The last argument is folder_form, true for SCmd, Indx and BBEd. The one before it is no_item,
  // false throughout here; only CompatList passes true. An unknown ID returns
  // errAEEventNotHandled, so the event can be offered to another handler.
  switch (event_id) {
    case FOUR_CHAR_CODE("MkDr"): return IssueCompatCommand(event, reply, CMD_MAKE_FOLDER, nullptr, false, false);
    case FOUR_CHAR_CODE("Rmve"): return IssueCompatCommand(event, reply, CMD_DELETE, nullptr, false, false);
    case FOUR_CHAR_CODE("Rena"): return CompatRename(event, reply);
    case FOUR_CHAR_CODE("Quol"): return CompatGet(event, reply);
    case FOUR_CHAR_CODE("Stor"): return CompatStore(event, reply);
    case FOUR_CHAR_CODE("List"): return CompatList(event, reply);
    case FOUR_CHAR_CODE("SCmd"): return IssueCompatCommand(event, reply, CMD_SEND_COMMAND, nullptr, false, true);
    case FOUR_CHAR_CODE("Indx"): return IssueCompatCommand(event, reply, CMD_SEARCH, nullptr, false, true);
    case FOUR_CHAR_CODE("BBEd"): return IssueCompatCommand(event, reply, CMD_EDIT, nullptr, false, true);
    default: return errAEEventNotHandled;
  }
}

}  // namespace

// The form of ReadTarget to call: a malformed URL or an overlong name comes back as a logged
// status instead of an exception. On failure url and item may be partly filled and should not be
// used.
OSErr ReadCompatTarget(const AppleEvent* event, std::string* url, item_rec* item, bool folder_form) {
  try {
    return ReadTarget(event, url, item, folder_form);
  } catch (...) {
    return OSErr(LogCurrentExceptionAndGetStatus());
  }
}

OSErr HandleCompatEvent(const AppleEvent* event, AppleEvent* reply, SRefCon refcon) {
  // Comes before any parameter is read, so an event that arrives during startup is handed over
  // untouched, with the refcon it came with.
  if (scripting_starting_up) return SuspendEventWhileStarting(event, reply, refcon);
  // Exceptions must not escape into the Apple Event Manager that calls this handler, so each
  // becomes a status code.
  try {
    return RunCompatEvent(event, reply);
  } catch (...) {
    return OSErr(LogCurrentExceptionAndGetStatus());
  }
}
