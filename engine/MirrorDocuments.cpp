#include "engine/MirrorDocuments.h"

#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "core/TextEncodings.h"
#include "core/Transcript.h"
#include "engine/Commands.h"
#include "engine/MirrorDocumentRecords.h"
#include "engine/ShortcutDocuments.h"
#include "files/FilesAndForks.h"
#include "platform/Files/Mounts.h"
#include "net/ItemRecords.h"
#include "prefs/Preferences.h"
#include "remote/Protocol.h"
#include "remote/SessionOptions.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool StartsWith(const std::string& line, const char* key) { return line.compare(0, std::strlen(key), key) == 0; }

std::string After(const std::string& line, const char* key) { return line.substr(std::strlen(key)); }

// Skips to the first digit and reads the run of digits; the low 8 bits are
// the code.
UInt8 CodeNumber(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && !std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
  UInt8 value = 0;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at)
    value = UInt8(value * 10 + (text[at] - '0'));
  return value;
}

// Where a document's volume is mounted, and from what.
struct VolumeHint {
  std::string mount_point, source;
};

std::string Escaped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\\') {
      char octal[5];
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    } else {
      out += char(c);
    }
  }
  return out;
}

std::string Unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    auto octal = [&](size_t at) { return text[at] >= '0' && text[at] <= '7'; };
    if (text[i] == '\\' && i + 3 < text.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += char(std::stoi(text.substr(i + 1, 3), nullptr, 8) & 0xFF);
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<VolumeHint> VolumeHintOf(const std::string& value) {
  const size_t blank = value.find(' ');
  if (blank == std::string::npos || blank == 0) return std::nullopt;
  VolumeHint hint{Unescaped(value.substr(0, blank)), Unescaped(value.substr(blank + 1))};
  if (hint.mount_point.empty() || hint.mount_point[0] != '/') return std::nullopt;
  return hint;
}

std::string VolumeNameOf(FSVolumeRefNum volume) {
  HParamBlockRec pb{};
  Str255 name;
  pb.ioNamePtr = name;
  pb.ioVRefNum = volume;
  pb.ioVolIndex = 0;
  if (PBHGetVInfoSync(&pb) != noErr) return {};
  return std::string(reinterpret_cast<const char*>(name + 1), name[0]);
}

// The root of the volume the hint names, when it still carries the name:
// mounted where it was, or else (one disk, mounted elsewhere now) the same
// device's mount. Another file system of the same name is not it.
std::optional<FSRef> MountedRoot(const VolumeHint& hint, const std::string& name) {
  std::vector<std::string> places{hint.mount_point};
  if (hint.source.rfind("/dev/", 0) == 0)
    for (const QuoltMount& mount : QuoltMountTable())
      if (mount.source == hint.source && mount.point != hint.mount_point) places.push_back(mount.point);
  for (const std::string& place : places) {
    FSRef ref;
    FSCatalogInfo info{};
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(place.c_str()), &ref, nullptr) != noErr ||
        FSGetCatalogInfo(&ref, kFSCatInfoNodeID | kFSCatInfoVolume, &info, nullptr, nullptr, nullptr) != noErr)
      continue;
    if (info.nodeID == fsRtDirID && VolumeNameOf(info.volume) == name) return ref;
  }
  return std::nullopt;
}

// The folders below a volume's root, one colon-separated name after another.
std::optional<FSRef> Below(FSRef ref, const std::string& inside) {
  size_t start = 0;
  while (start < inside.size()) {
    size_t colon = inside.find(':', start);
    if (colon == std::string::npos) colon = inside.size();
    const std::string component = inside.substr(start, colon - start);
    if (component.empty()) return std::nullopt;
    std::string units = UTF8ToUTF16String(component);
    FSRef child;
    if (FSMakeFSRefUnicode(&ref, UniCharCount(units.size() / sizeof(UniChar)),
                           reinterpret_cast<const UniChar*>(units.data()), kTextEncodingUnknown, &child) != noErr)
      return std::nullopt;
    ref = child;
    start = colon + 1;
  }
  return ref;
}

// The colon-separated path from the volume's name, to a folder; with a
// hint, on that volume only.
std::optional<FSRef> ResolveFolderPath(const std::string& path, const std::optional<VolumeHint>& volume) {
  try {
    FSRef ref;
    if (volume) {
      const size_t colon = path.find(':');
      if (colon == std::string::npos) return std::nullopt;
      std::optional<FSRef> root = MountedRoot(*volume, path.substr(0, colon));
      if (!root) return std::nullopt;
      std::optional<FSRef> found = Below(*root, path.substr(colon + 1));
      if (!found) return std::nullopt;
      ref = *found;
    } else {
      std::string units = UTF8ToUTF16String(path);
      OSErr status = makeFSRefFromHFSPath(reinterpret_cast<const UniChar*>(units.data()),
                                          UniCharCount(units.size() / sizeof(UniChar)), &ref);
      if (status != noErr) return std::nullopt;
    }
    Boolean folder = false, aliased = false;
    if (FSResolveAliasFileWithMountFlags(&ref, true, &folder, &aliased, kResolveAliasFileNoUI) != noErr)
      return std::nullopt;
    FSCatalogInfo info;
    if (FSGetCatalogInfo(&ref, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr) != noErr) return std::nullopt;
    if (!(info.nodeFlags & kFSNodeIsDirectoryMask)) return std::nullopt;
    return ref;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<RemoteItemSpec> ItemOfURL(const std::string& text) { return parse_document_url(text); }

// The options of one side: a code of 1 or 2 and its encryption flag, for
// FTP only.
ItemAccessSpec SpecWithOptions(const RemoteItemSpec& item, UInt8 code, bool encrypt) {
  if (item.GetProtocol() != Protocol::FTP) return ItemAccessSpec(item, SessionOptions());
  return ItemAccessSpec(item, SessionOptionsFromRecord(code, encrypt ? 1 : 0, 0, 0));
}

// The connection kind an item record carries for the code.
UInt8 RecordKind(UInt8 code) { return code == 1 || code == 2 ? code : 0; }

std::string PathOf(const FSRef& ref) {
  UInt8 path[4096];
  if (FSRefMakePath(&ref, path, sizeof path) != noErr) return {};
  return reinterpret_cast<const char*>(path);
}

// A server side as the user knows it: the folder and the host, never the
// password.
std::string ServerSide(const ItemAccessSpec& spec) {
  const RemoteItemSpec& item = spec.GetRemoteItemSpec();
  return (boost::format(Localize("the folder \"%1%\" on %2%",
                                 "Mirror document stray warning: server side; %1% = folder path, %2% = host")) %
          (item.GetPath().empty() ? std::string("/") : item.GetPath()) % item.GetHost())
      .str();
}

std::string LocalSide(const FSRef& folder) {
  return (boost::format(Localize("the folder \"%1%\" on this computer",
                                 "Mirror document stray warning: local side; %1% = folder path")) %
          PathOf(folder))
      .str();
}

// The side whose items the sending side lacks are deleted.
bool ConfirmStrayDeletion(const std::string& receiving_side) {
  MirrorDocumentHooks& hooks = mirror_document_hooks();
  if (!hooks.confirm_stray_deletion) return false;
  std::string message =
      (boost::format(Localize("This mirror deletes every item in %1% that the other side does not have.",
                              "Mirror document stray warning message; %1% = the side that loses items")) %
       receiving_side)
          .str();
  std::string informative = Localize("Deleted items cannot be brought back. Do you want to start the mirror?",
                                     "Mirror document stray warning explanation");
  return hooks.confirm_stray_deletion(message, informative);
}

// One empty-named item carrying the side's security, as the commands want it.
RecordList* MirrorNames(UInt8 code, bool encrypt) {
  RecordList* names = nullptr;
  new_item_list(&names);
  item_rec item;
  init_item(&item);
  item.conn_kind = RecordKind(code);
  item.protect = encrypt ? 1 : 0;
  append_item(names, &item, nullptr);
  return names;
}

struct NamesHolder {
  RecordList* list = nullptr;
  ~NamesHolder() { dispose_item_list(&list); }
};

OSErr StartMirror(const MirrorDocument& doc) {
  const bool upload = *doc.upload;
  if (doc.local_folder) {
    ItemAccessSpec server = SpecWithOptions(doc.first->GetRemoteItemSpec(), doc.auth_code, doc.encrypt);
    if (doc.delete_strays && !ConfirmStrayDeletion(upload ? ServerSide(server) : LocalSide(*doc.local_folder)))
      return userCanceledErr;
    FSSpec folder;
    OSErr status = FSGetCatalogInfo(&*doc.local_folder, 0, nullptr, nullptr, &folder, nullptr);
    if (status != noErr) return status;
    Handle files = NewHandle(sizeof folder);
    if (files == nullptr) return memFullErr;
    std::memcpy(*files, &folder, sizeof folder);
    // A put takes its items from the files; a get mirrors the folder the
    // empty name stands for.
    NamesHolder names{upload ? nullptr : MirrorNames(doc.auth_code, doc.encrypt)};
    std::optional<ItemAccessSpec> target = server;
    UInt32 word = upload ? encode_upload_args(0, 0, false, true, doc.delete_strays, false, false, false)
                         : encode_download_args(true, doc.delete_strays, false, false, false);
    status = queue_command(upload ? CMD_PUT : CMD_GET, nullptr, target, names.list, files, word, nullptr, nullptr,
                           nullptr, false, {});
    DisposeHandle(files);
    return status;
  }
  // Between two servers the sending side is the first URL for an upload.
  const bool first_sends = upload;
  ItemAccessSpec first = SpecWithOptions(doc.first->GetRemoteItemSpec(), doc.auth_code, doc.encrypt);
  ItemAccessSpec second = SpecWithOptions(doc.second->GetRemoteItemSpec(), doc.auth_code2, doc.encrypt2);
  const ItemAccessSpec& source = first_sends ? first : second;
  const ItemAccessSpec& destination = first_sends ? second : first;
  if (doc.delete_strays && !ConfirmStrayDeletion(ServerSide(destination))) return userCanceledErr;
  const UInt32 word = encode_download_args(true, doc.delete_strays, false, false, false);
  NamesHolder put_names{first_sends ? MirrorNames(doc.auth_code2, doc.encrypt2)
                                    : MirrorNames(doc.auth_code, doc.encrypt)};
  NamesHolder get_names{first_sends ? MirrorNames(doc.auth_code, doc.encrypt)
                                    : MirrorNames(doc.auth_code2, doc.encrypt2)};
  std::optional<ItemAccessSpec> target = destination;
  TransferWindow* storing = nullptr;
  OSErr status = queue_command(CMD_SERVER_PUT, nullptr, target, put_names.list, nullptr, word, nullptr, nullptr,
                               &storing, false, {});
  if (status != 0) return status;
  target = source;
  TransferWindow* retrieving = nullptr;
  status = queue_command(CMD_SERVER_GET, nullptr, target, get_names.list, nullptr, word, nullptr, nullptr, &retrieving,
                         false, {});
  if (status != 0) return status;
  if (storing != nullptr && retrieving != nullptr) {
    storing->partner = retrieving;
    retrieving->partner = storing;
  }
  return 0;
}

std::string DocumentPath(const FSSpec* document) {
  FSRef ref;
  if (FSpMakeFSRef(document, &ref) != noErr) return {};
  return PathOf(ref);
}

}  // namespace

MirrorDocument read_mirror_document_text(const std::string& whole) {
  MirrorDocument doc;
  std::optional<RemoteItemSpec> first, second;
  std::optional<VolumeHint> volume;
  for (const std::string& line : document_lines(whole.substr(0, kMirrorDocumentReadLimit))) {
    if (StartsWith(line, "VOLUME ")) {
      volume = VolumeHintOf(After(line, "VOLUME "));
    } else if (StartsWith(line, "PATH ")) {
      if (doc.local_folder || second) continue;
      doc.local_folder = ResolveFolderPath(After(line, "PATH "), volume);
      if (!doc.local_folder) doc.local_folder_missing = true;
    } else if (StartsWith(line, "URL ")) {
      if (!first) first = ItemOfURL(After(line, "URL "));
    } else if (StartsWith(line, "URL2 ")) {
      if (!second && !doc.local_folder) second = ItemOfURL(After(line, "URL2 "));
    } else if (StartsWith(line, "UPLOAD")) {
      if (!doc.upload) doc.upload = true;
    } else if (StartsWith(line, "DOWNLOAD")) {
      if (!doc.upload) doc.upload = false;
    } else if (StartsWith(line, "DELETESTRAYS")) {
      doc.delete_strays = true;
    } else if (StartsWith(line, "NOPROMPT")) {
      doc.no_prompt = true;
    } else if (StartsWith(line, "AUTHMETHOD2 ")) {
      doc.auth_code2 = CodeNumber(After(line, "AUTHMETHOD2 "));
    } else if (StartsWith(line, "ENCRYPT2")) {
      doc.encrypt2 = true;
    } else if (StartsWith(line, "AUTHMETHOD ")) {
      doc.auth_code = CodeNumber(After(line, "AUTHMETHOD "));
    } else if (StartsWith(line, "ENCRYPT")) {
      doc.encrypt = true;
    }
  }
  if (first) doc.first = SpecWithOptions(*first, doc.auth_code, doc.encrypt);
  if (second) doc.second = SpecWithOptions(*second, doc.auth_code2, doc.encrypt2);
  return doc;
}

OSErr open_mirror_document(const FSSpec* document) {
  try {
    FSIORefNum fork = 0;
    OSErr status = FSpOpenDF(document, fsRdPerm, &fork);
    if (status != noErr) return status;
    SInt64 size = 0;
    status = FSGetForkSize(fork, &size);
    std::string text;
    if (status == noErr) {
      text.resize(size_t(std::min<SInt64>(size, SInt64(kMirrorDocumentReadLimit))));
      ByteCount read = 0;
      if (!text.empty()) status = FSReadFork(fork, fsFromStart, 0, text.size(), text.data(), &read);
      if (status == eofErr) status = noErr;
      text.resize(read);
    }
    OSErr closed = FSCloseFork(fork);
    if (status == noErr) status = closed;
    if (status != noErr) return status;

    MirrorDocument doc = read_mirror_document_text(text);
    if (!doc.first || !doc.upload || !(doc.local_folder || doc.second || doc.local_folder_missing)) return paramErr;
    MirrorDocumentHooks& hooks = mirror_document_hooks();
    const bool alt = hooks.option_key_down && hooks.option_key_down();
    if (doc.no_prompt && !alt && !doc.local_folder_missing) {
      // A document from anywhere may say "start at once" and name any
      // folder and any server: only one this program saved here, unchanged
      // and in its place, is taken at its word. Every other one waits in
      // the Mirror window, which shows both sides, for the person's Start.
      const std::string path = DocumentPath(document);
      if (SInt64(text.size()) == size && !path.empty() && mirror_document_saved_here(path, text))
        return StartMirror(doc);
      std::string line = (boost::format(Localize("The mirror document \"%1%\" was not saved by Quolt on this "
                                                 "computer, or was changed or moved since: it starts when you click "
                                                 "Mirror in its window.",
                                                 "Transcript; %1% = mirror document path")) %
                          path)
                             .str();
      transcript_printf("%s\n", line.c_str());
    }

    MirrorWindowRequest request;
    request.first = doc.first;
    request.upload = *doc.upload;
    request.delete_strays = doc.delete_strays;
    if (doc.second)
      request.second = doc.second;
    else if (doc.local_folder)
      request.local_folder = doc.local_folder;
    return open_mirror_window(request);
  } catch (...) {
    return OSErr(LogCurrentExceptionAndGetStatus());
  }
}

std::string mirror_volume_line(const std::string& mount_point, const std::string& source) {
  return "VOLUME " + Escaped(mount_point) + " " + Escaped(source.empty() ? std::string("-") : source) + "\r";
}

MirrorDocumentHooks& mirror_document_hooks() {
  static MirrorDocumentHooks hooks;
  return hooks;
}

OSErr open_mirror_window(const MirrorWindowRequest& request) {
  MirrorDocumentHooks& hooks = mirror_document_hooks();
  if (!hooks.open_mirror_window) return unimpErr;
  return hooks.open_mirror_window(request);
}
