#include "OldPreferences.h"

#include "../platform/ResourceManager/AppleDoubleSidecar.h"
#include "ErrorHandling.h"
#include "Errors.h"
#include "LocalizedText.h"
#include "MacMemory.h"
#include "Preferences.h"
#include "RecentConnections.h"
#include "Resources.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr ResType kPREF = FOUR_CHAR_CODE("PREF");
constexpr ResType kSTCT = FOUR_CHAR_CODE("STCT");
constexpr short kRecentConnectionsID = 1005;
constexpr short kOlderRecentConnectionsID = 75;
constexpr UInt8 kShortcutPasswordMask = 0x55;
constexpr OSType kCreator = FOUR_CHAR_CODE("QuLT");
constexpr OSType kOlderCreator = FOUR_CHAR_CODE("QULT");
constexpr OSType kFileType = FOUR_CHAR_CODE("QulP");

OldPreferencesLocation location;
bool loaded = false;
std::vector<UInt8> old_shortcut_table;

std::optional<std::string> StringResource(short id) {
  Handle h = GetString(id);
  if (h == nullptr || GetHandleSize(h) < 1) return std::nullopt;
  const auto* p = reinterpret_cast<const UInt8*>(*h);
  if (size_t(p[0]) + 1 > size_t(GetHandleSize(h))) return std::nullopt;
  std::string name(reinterpret_cast<const char*>(p + 1), p[0]);
  // A file name stays in its folder.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
  return name;
}

bool MakeFolder(const std::string& path) {
  for (size_t at = 1; at != std::string::npos;) {
    at = path.find('/', at + 1);
    if (mkdir(path.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

short OpenAt(const std::string& folder, const std::string& name) {
  return QuoltOpenResFile(folder + "/" + name, fsWrPerm);
}

// A file in the way is kept under another name, never deleted: it may be
// the user's only copy of something.
OSErr MoveAside(const std::string& path) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
  std::string aside = path + " (unreadable " + stamp + ")";
  for (int n = 2; access(aside.c_str(), F_OK) == 0; ++n)
    aside = path + " (unreadable " + stamp + " " + std::to_string(n) + ")";
  std::string sidecar = AppleDouble::SidecarPath(path);
  if (rename(path.c_str(), aside.c_str()) != 0) {
    std::fprintf(stderr, "Quolt: cannot move the unreadable file %s aside: %s\n", path.c_str(), std::strerror(errno));
    return ioErr;
  }
  if (access(sidecar.c_str(), F_OK) == 0) rename(sidecar.c_str(), AppleDouble::SidecarPath(aside).c_str());
  std::fprintf(stderr, "Quolt: the old preferences file %s could not be opened; it was moved to %s\n", path.c_str(),
               aside.c_str());
  return noErr;
}

void ReportFailure(OSErr status, const std::string& description) {
  try {
    ThrowWithReport(OSError(status));
  } catch (...) {
    try {
      FailureDescriptionScope scope(description);
      ErrorHandler::HandleCurrentException();
    } catch (...) {
      LogCurrentException();
    }
  }
}

std::string CurrentFolder() { return PreferencesFolderPath(); }

// Walks Pascal strings; false when one runs past the end.
bool SkipString(const std::vector<UInt8>& t, size_t& at) {
  if (at >= t.size() || t[at] > t.size() - at - 1) return false;
  at += 1 + t[at];
  return true;
}

}  // namespace

std::string PreferencesFolderPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/Quolt";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.config/Quolt";
}

std::vector<UInt8>& OldShortcutTable() { return old_shortcut_table; }
const OldPreferencesLocation& GetOldPreferencesLocation() { return location; }

short FindPreferencesFile(const std::string& name) {
  std::string folder = CurrentFolder();
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return -1;
  short ref = OpenAt(folder, name);
  if (ref == -1) return -1;
  location = OldPreferencesLocation{true, folder, name};
  return ref;
}

OSErr CopyPreferencesFileToUserFolder(const std::string&) {
  // The local and Classic domains' preference folders do not exist here.
  return fnfErr;
}

OSErr CreatePreferencesFile() {
  std::optional<std::string> name = StringResource(257);
  if (!name) return resNotFound;
  std::string folder = CurrentFolder();
  if (!MakeFolder(folder)) return dirNFErr;
  std::string path = folder + "/" + *name;
  if (access(path.c_str(), F_OK) == 0) {
    OSErr status = MoveAside(path);
    if (status != noErr) return status;
  }
  QuoltCreateResFile(path);
  OSErr status = ResError();
  if (status != noErr) return status;
  std::map<uint32_t, std::vector<UInt8>> entries;
  if (AppleDouble::ReadEntries(path, entries) == noErr) {
    std::vector<UInt8> info(32, 0);
    for (int i = 0; i < 4; ++i) {
      info[size_t(i)] = UInt8(kFileType >> (24 - 8 * i));
      info[size_t(4 + i)] = UInt8(kCreator >> (24 - 8 * i));
    }
    entries[AppleDouble::kFinderInfoEntry] = info;
    AppleDouble::WriteEntries(path, entries);
  }
  location = OldPreferencesLocation{true, folder, *name};
  return noErr;
}

short OpenPreferencesFile() {
  short ref = -1;
  if (location.known) ref = OpenAt(location.folder, location.name);
  std::optional<std::string> current = StringResource(257);
  if (ref == -1 && current) ref = FindPreferencesFile(*current);
  if (ref == -1) {
    std::optional<std::string> older = StringResource(261);
    if (older) {
      ref = FindPreferencesFile(*older);
      if (ref != -1 && current) {
        std::string from = location.folder + "/" + *older, to = location.folder + "/" + *current;
        if (access(to.c_str(), F_OK) != 0 && rename(from.c_str(), to.c_str()) == 0) {
          rename(AppleDouble::SidecarPath(from).c_str(), AppleDouble::SidecarPath(to).c_str());
          // The open file is known by its new name from now on.
          CloseResFile(ref);
          location.name = *current;
          ref = OpenAt(location.folder, location.name);
        }
      }
    }
  }
  if (ref == -1 && current && CopyPreferencesFileToUserFolder(*current) == noErr && location.known)
    ref = OpenAt(location.folder, location.name);
  if (ref != -1) {
    std::string path = location.folder + "/" + location.name;
    std::map<uint32_t, std::vector<UInt8>> entries;
    if (AppleDouble::ReadEntries(path, entries) == noErr) {
      auto found = entries.find(AppleDouble::kFinderInfoEntry);
      if (found != entries.end() && found->second.size() >= 8) {
        std::vector<UInt8>& info = found->second;
        OSType creator = OSType(info[4]) << 24 | OSType(info[5]) << 16 | OSType(info[6]) << 8 | info[7];
        if (creator == kOlderCreator) {
          for (int i = 0; i < 4; ++i) info[size_t(4 + i)] = UInt8(kCreator >> (24 - 8 * i));
          AppleDouble::WriteEntries(path, entries);
        }
      }
    }
  }
  return ref;
}

void LocatePreferencesFile(std::string& folder) {
  if (!location.known) {
    short ref = OpenPreferencesFile();
    if (ref == -1) {
      if (CreatePreferencesFile() != noErr) {
        folder.clear();
        return;
      }
    } else {
      CloseResFile(ref);
    }
  }
  folder = location.folder;
}

void ConvertShortcutTableToVersion2(std::vector<UInt8>& table) {
  // A record cut short at the end is left as it is.
  std::vector<UInt8> out;
  size_t at = 0;
  while (at < table.size()) {
    size_t start = at;
    bool whole = true;
    for (int i = 0; i < 4 && whole; ++i) whole = SkipString(table, at);
    if (!whole) {
      out.insert(out.end(), table.begin() + long(start), table.end());
      break;
    }
    out.insert(out.end(), table.begin() + long(start), table.begin() + long(at));
    out.push_back(0);  // the empty folder path
  }
  table = std::move(out);
}

void UnscrambleShortcutTablePasswords() {
  std::vector<UInt8>& t = old_shortcut_table;
  size_t at = 0;
  while (at < t.size()) {
    if (!SkipString(t, at) || !SkipString(t, at) || !SkipString(t, at)) return;
    size_t password = at;
    if (!SkipString(t, at)) return;
    for (size_t i = password + 1; i < at; ++i) t[i] ^= kShortcutPasswordMask;
    if (!SkipString(t, at)) return;
  }
}

void LoadPreferences() {
  if (loaded) return;
  loaded = true;
  short ref = OpenPreferencesFile();
  try {
    LoadAllPreferences();
  } catch (...) {
    LogCurrentExceptionAndGetStatus();
  }
  Handle recent = Get1Resource(kPREF, kRecentConnectionsID);
  if (recent == nullptr) recent = Get1Resource(kPREF, kOlderRecentConnectionsID);
  if (recent != nullptr) recent_connections_read(RecentConnectionsList(), recent);

  auto copy = [](Handle h) {
    return h != nullptr ? std::vector<UInt8>(*h, *h + GetHandleSize(h)) : std::vector<UInt8>();
  };
  if (ref == -1) {
    old_shortcut_table = copy(GetResource(kSTCT, 256));
    return;
  }
  if (Handle h = Get1Resource(kSTCT, 2)) {
    old_shortcut_table = copy(h);
  } else if (Handle h1 = Get1Resource(kSTCT, 1)) {
    old_shortcut_table = copy(h1);
    ConvertShortcutTableToVersion2(old_shortcut_table);
  } else {
    old_shortcut_table = copy(GetResource(kSTCT, 256));
  }
  UnscrambleShortcutTablePasswords();
  CloseResFile(ref);
}

OSErr SavePreferences() {
  OSErr status = noErr;
  try {
    SaveAllPreferences();
    if (!CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication)) ThrowWithReport(OSError(ioErr));
  } catch (...) {
    status = OSErr(LogCurrentExceptionAndGetStatus());
  }
  if (status != noErr) ReportFailure(status, Localize("Preferences could not be saved", "Saving Preferences error message"));
  return status;
}

void SaveRecentConnections() {
  OSErr status = noErr;
  Handle data = NewHandle(0);
  bool owned_by_map = false;
  short ref = -1;
  if (data == nullptr) status = memFullErr;
  if (status == noErr) status = recent_connections_write(RecentConnectionsList(), data);
  if (status == noErr) {
    ref = OpenPreferencesFile();
    if (ref == -1) {
      status = CreatePreferencesFile();
      if (status == noErr) {
        ref = OpenPreferencesFile();
        if (ref == -1) status = ResError() != noErr ? ResError() : OSErr(fnfErr);
      }
    }
  }
  if (status == noErr) {
    Handle existing = Get1Resource(kPREF, kRecentConnectionsID);
    if (existing == nullptr) {
      static const unsigned char kName[] = "\x12Recent Connections";
      AddResource(data, kPREF, kRecentConnectionsID, kName);
      status = ResError();
      owned_by_map = status == noErr;
    } else {
      SetHandleSize(existing, GetHandleSize(data));
      status = MemError();
      if (status == noErr) {
        std::memcpy(*existing, *data, size_t(GetHandleSize(data)));
        ChangedResource(existing);
        status = ResError();
      }
    }
  }
  if (!owned_by_map) DisposeHandle(data);
  if (ref != -1) {
    CloseResFile(ref);
    if (status == noErr) status = ResError();
  }
  if (status != noErr)
    ReportFailure(status, Localize("Recent connections could not be saved in Quolt Prefs",
                                   "Saving recent connections error message"));
}

LegacyAutoDecodeFlags GetLegacyAutoDecodeFlags() {
  return LegacyAutoDecodeFlags{AutoDecodeStuffIt.Get(), AutoDecodeMacHost.Get(), AutoDecodeMacBinary.Get(),
                               AutoDecodeAppleSingle.Get(), AutoDecodeBinHex.Get()};
}

void ResetOldPreferencesState() {
  location = OldPreferencesLocation();
  loaded = false;
  old_shortcut_table.clear();
}
