#include "engine/ShortcutDocuments.h"

#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "core/TextEncodings.h"
#include "engine/Commands.h"
#include "engine/MirrorDocuments.h"
#include "files/FilesAndForks.h"
#include "net/ItemRecords.h"
#include "net/ListingRowConversions.h"
#include "platform/Files/Aliases.h"
#include "platform/ResourceManager/Resources.h"
#include "prefs/Preferences.h"
#include "remote/Protocol.h"
#include "remote/SessionOptions.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string_view>

std::vector<std::string> document_lines(const std::string& whole) {
  const std::string text = whole.substr(0, whole.find('\0'));
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\r', at);
    if (end == std::string::npos) end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

namespace {

enum class Kind { None, Get, Folder, Open, Mirror };

Kind KindOf(const std::string& line) {
  if (line.size() < 4) return Kind::None;
  const std::string_view word(line.data(), 4);
  if (word == "GET " || word == "TXT ") return Kind::Get;
  if (word == "DIR ") return Kind::Folder;
  // The writer names an item of unknown kind "QLT ": what it wrote opens.
  if (word == "QLTD" || word == "QLT ") return Kind::Open;
  if (word == "MPT ") return Kind::Mirror;
  return Kind::None;
}

// The security line that may follow a place: "AUTH ", the mechanism
// ("GSSAPI " or "KRB4 ") and the protection level, of which "CLEAR" leaves
// the protection as the URL gave it. Another mechanism changes nothing.
SessionOptions OptionsOf(const RemoteItemSpec& item, const std::string* security) {
  UInt8 kind = 0, protect = 0;
  if (security != nullptr && item.GetProtocol() == Protocol::FTP && security->compare(0, 5, "AUTH ") == 0) {
    std::string rest = security->substr(5);
    std::string level;
    if (rest.compare(0, 7, "GSSAPI ") == 0) {
      kind = 1;
      level = rest.substr(7);
    } else if (rest.compare(0, 5, "KRB4 ") == 0) {
      kind = 2;
      level = rest.substr(5);
    }
    if (kind != 0 && level.compare(0, 5, "CLEAR") != 0) protect = 1;
  }
  return SessionOptionsFromRecord(kind, protect, 0, 0);
}

struct ListHolder {
  RecordList* list = nullptr;
  ListHolder() { new_item_list(&list); }
  ~ListHolder() { dispose_item_list(&list); }
  ListHolder(const ListHolder&) = delete;
  ListHolder& operator=(const ListHolder&) = delete;
};

void ThrowIfFailed(OSErr status) {
  if (status != noErr) ThrowWithReport(OSError(status));
}

// A parent folder, or the place itself when it has none.
ItemAccessSpec TargetOf(const ItemAccessSpec& place) {
  std::optional<RemoteItemSpec> parent = place.GetRemoteItemSpec().GetParentSpec();
  return ItemAccessSpec(parent ? *parent : place.GetRemoteItemSpec(), place.GetSessionOptions());
}

void OpenPlace(const ItemAccessSpec& place, SInt32 cmd) {
  ListHolder names;
  item_rec row;
  ItemRecordForItemAccessSpec(&row, place);
  append_item(names.list, &row, nullptr);
  std::optional<ItemAccessSpec> target = TargetOf(place);
  ThrowIfFailed(queue_command(cmd, nullptr, target, names.list, nullptr, 0, nullptr, nullptr, nullptr, false, {}));
}

// The local folder of a mirror line: the alias in the document's resource
// fork, 'SORC' 128.
FSRef MirrorFolderOf(const FSSpec* document) {
  short file = FSpOpenResFile(document, fsRdPerm);
  if (file == -1) ThrowWithReport(OSError(ResError() != noErr ? ResError() : OSErr(resFNotFound)));
  std::unique_ptr<short, void (*)(short*)> closer(&file, [](short* ref) { CloseResFile(*ref); });
  Handle alias = Get1Resource(FOUR_CHAR_CODE("SORC"), 128);
  if (alias == nullptr) ThrowWithReport(OSError(ResError() != noErr ? ResError() : OSErr(resNotFound)));
  FSRef folder;
  Boolean changed = false;
  ThrowIfFailed(FSResolveAlias(nullptr, alias, &folder, &changed));
  return folder;
}

// The downloads of one connection: the places in the order of their lines.
struct DownloadGroup {
  std::string key;
  std::vector<ItemAccessSpec> places;
};

// Downloads share a command only where they share the connection: server,
// account, password and session options.
std::string ConnectionKey(const ItemAccessSpec& place) {
  const RemoteItemSpec& item = place.GetRemoteItemSpec();
  const SessionOptions& options = place.GetSessionOptions();
  std::string host = item.GetHost();
  for (char& c : host) c = char(std::tolower(static_cast<unsigned char>(c)));
  std::string key = item.GetProtocol().GetName();
  for (const std::string& part : {host, std::to_string(item.GetPort()), item.GetUser(),
                                  item.GetPassword() ? "+" + *item.GetPassword() : std::string("-"),
                                  std::to_string(options.GetAuthentication()), std::to_string(options.GetProtection())})
    key += '\0' + part;
  return key;
}

void StartDownloads(const DownloadGroup& group) {
  ListHolder names;
  for (size_t i = 0; i < group.places.size(); ++i) {
    const RemoteItemSpec& item = group.places[i].GetRemoteItemSpec();
    item_rec row;
    ItemRecordForItemAccessSpec(&row, group.places[i]);
    row.code = kItemFile;
    // The first item is named plainly in its folder; the others by their
    // URLs, without the password, which the window has already.
    std::string name = i == 0 ? item.GetName() : item.GetURL(kCFStringEncodingUTF8, false, false);
    std::memset(row.name, 0, sizeof row.name);
    std::memcpy(row.name, name.data(), std::min(name.size(), sizeof row.name - 1));
    append_item(names.list, &row, nullptr);
  }
  std::optional<ItemAccessSpec> target = TargetOf(group.places.front());
  ThrowIfFailed(queue_command(CMD_GET, nullptr, target, names.list, nullptr,
                              encode_download_args(false, false, false, true, false), nullptr, nullptr, nullptr, false,
                              {}));
}

}  // namespace

ShortcutDocumentHooks& shortcut_document_hooks() {
  static ShortcutDocumentHooks hooks;
  return hooks;
}

OSErr open_shortcut_document(const FSSpec* document, Handle text) {
  try {
    std::string bytes;
    if (text != nullptr && *text != nullptr) bytes.assign(*text, size_t(GetHandleSize(text)));
    const std::vector<std::string> lines = document_lines(bytes);
    // First what the lines ask for, so that the number of windows is known
    // before any opens.
    struct Step {
      Kind kind;
      ItemAccessSpec place;
    };
    std::vector<Step> steps;
    std::vector<DownloadGroup> downloads;
    for (size_t index = 0; index < lines.size(); ++index) {
      const std::string& line = lines[index];
      const Kind kind = KindOf(line);
      if (kind == Kind::None) continue;
      std::optional<RemoteItemSpec> item = parse_document_url(line.substr(4));
      if (!item) continue;
      const ItemAccessSpec place(*item, OptionsOf(*item, index + 1 < lines.size() ? &lines[index + 1] : nullptr));
      if (kind != Kind::Get) {
        steps.push_back({kind, place});
        continue;
      }
      if (item->GetName().empty()) continue;  // a login folder or root is no file
      std::string key = ConnectionKey(place);
      auto group =
          std::find_if(downloads.begin(), downloads.end(), [&](const DownloadGroup& g) { return g.key == key; });
      if (group == downloads.end()) group = downloads.insert(downloads.end(), DownloadGroup{key, {}});
      group->places.push_back(place);
    }
    const size_t windows = steps.size() + downloads.size();
    if (windows > kShortcutDocumentQuietWindows) {
      const auto& confirm = shortcut_document_hooks().confirm_many_windows;
      if (!confirm || !confirm(windows)) return userCanceledErr;
    }
    for (const Step& step : steps) {
      switch (step.kind) {
        case Kind::Folder: OpenPlace(step.place, CMD_CHANGE_FOLDER); break;
        case Kind::Open: OpenPlace(step.place, CMD_CHANGE_FOLDER_OR_GET); break;
        case Kind::Mirror: {
          if (document == nullptr) ThrowWithReport(OSError(paramErr));
          MirrorWindowRequest request;
          request.local_folder = MirrorFolderOf(document);
          request.first = step.place;
          request.upload = true;
          request.delete_strays = true;
          ThrowIfFailed(open_mirror_window(request));
          break;
        }
        case Kind::Get:
        case Kind::None: break;
      }
    }
    for (const DownloadGroup& group : downloads) StartDownloads(group);
    return noErr;
  } catch (...) {
    return OSErr(LogCurrentExceptionAndGetStatus());
  }
}

OSErr open_shortcut_document_file(const FSSpec* document) {
  if (document == nullptr) return paramErr;
  Handle text = NewHandle(0);
  if (text == nullptr) return memFullErr;
  OSErr status = read_data_fork(*document, text);
  // The carriage return that ends the read text goes: in a document whose
  // lines end in line feeds it would make the whole text one line.
  if (status == noErr) {
    SetHandleSize(text, GetHandleSize(text) - 1);
    status = open_shortcut_document(document, text);
  }
  DisposeHandle(text);
  return status;
}

constexpr size_t kDocumentURLLimit = 511;

std::optional<RemoteItemSpec> parse_document_url(const std::string& text) {
  try {
    check_url_text(text);
  } catch (...) {
    return std::nullopt;
  }
  std::optional<RemoteItemSpec> item = RemoteItemSpec::TryParseURL(text, MakeEncodingList(kCFStringEncodingUTF8));
  if (!item) item = RemoteItemSpec::TryParseURL(text, MakeEncodingList(CFStringEncoding(PreferredEncoding.Get())));
  if (!item) return std::nullopt;
  try {
    if (item->GetURL(kCFStringEncodingUTF8, true, false).size() > kDocumentURLLimit) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  return item;
}
