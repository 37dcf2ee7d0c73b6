/*
 * Finds, opens, creates and reads the resource file with the program's old preferences, and writes
 * the recent connections back to it. Finding or creating a file fills the shared location, which
 * later opens try first. LoadPreferences works once: with the file open it runs
 * LoadAllPreferences, copies the shortcut table and the recent connections into memory, and closes
 * the file. Callers then work on these copies, and saving opens the file anew.
 */
#include "prefs/OldPreferences.h"

#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "core/LocalizedText.h"
#include "core/TextEncodings.h"
#include "platform/Files/Folders.h"
#include "platform/MemoryManager/MacMemory.h"
#include "platform/ResourceManager/Resources.h"
#include "prefs/Preferences.h"

#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

namespace {

constexpr ResType kPREF = FOUR_CHAR_CODE("PREF");
constexpr ResType kSTCT = FOUR_CHAR_CODE("STCT");
constexpr short kRecentConnectionsID = 1005;
constexpr short kOlderRecentConnectionsID = 75;
constexpr UInt8 kShortcutPasswordMask = 0x55;
constexpr OSType kCreator = FOUR_CHAR_CODE("QuLT");
constexpr OSType kOlderCreator = FOUR_CHAR_CODE("QULT");
constexpr OSType kFileType = FOUR_CHAR_CODE("QulP");
// The application's own folder inside the Preferences folder, beside the
// property list of its preferences domain.
constexpr UniChar kOwnFolderName[] = {'Q', 'u', 'o', 'l', 't'};

OldPreferencesLocation location;
bool loaded = false;
std::vector<UInt8> old_shortcut_table;
std::vector<UInt8> recent_connections_block;

// Nothing comes back for a resource that is missing, shorter than its length byte claims (a length
// of 5 needs 6 bytes), or unfit as a file name.
std::optional<std::string> StringResource(short id) {
  Handle h = GetString(id);
  if (h == nullptr || GetHandleSize(h) < 1) return std::nullopt;
  const auto* p = reinterpret_cast<const UInt8*>(*h);
  if (size_t(p[0]) + 1 > size_t(GetHandleSize(h))) return std::nullopt;
  std::string name(reinterpret_cast<const char*>(p + 1), p[0]);
  // A file name stays in its folder: no separator of either kind.
  if (name.empty() || name.find_first_of("/:") != std::string::npos || name == "." || name == "..") return std::nullopt;
  return name;
}

// $XDG_CONFIG_HOME/Quolt: the Preferences folder's folder of this program.
OSErr FindOwnPreferencesFolder(Boolean create, FSVolumeRefNum& volume, SInt32& folder) {
  constexpr UniCharCount kLength = sizeof kOwnFolderName / sizeof kOwnFolderName[0];
  FSRef preferences, own;
  OSErr status = FSFindFolder(kOnSystemDisk, kPreferencesFolderType, create, &preferences);
  if (status == noErr) status = FSMakeFSRefUnicode(&preferences, kLength, kOwnFolderName, kTextEncodingUnknown, &own);
  if (status == fnfErr && create) {
    FSCatalogInfo wanted{};
    wanted.permissions.userID = UInt32(getuid());
    wanted.permissions.groupID = UInt32(getgid());
    wanted.permissions.mode = 0700;  // only the user reads what the program keeps about servers
    status = FSCreateDirectoryUnicode(&preferences, kLength, kOwnFolderName, kFSCatInfoPermissions, &wanted, &own,
                                      nullptr, nullptr);
  }
  FSCatalogInfo info;
  if (status == noErr)
    status = FSGetCatalogInfo(&own, kFSCatInfoNodeFlags | kFSCatInfoVolume | kFSCatInfoNodeID, &info, nullptr, nullptr,
                              nullptr);
  // A plain file of that name is refused. The results volume and folder are written only on
  // success.
  if (status == noErr && !(info.nodeFlags & kFSNodeIsDirectoryMask)) status = dirNFErr;
  if (status != noErr) return status;
  volume = info.volume;
  folder = SInt32(info.nodeID);
  return noErr;
}

// fnfErr (with the specification made) when the file does not exist.
OSErr MakeSpec(FSVolumeRefNum volume, SInt32 folder, const std::string& name, FSSpec& spec) {
  Str255 pascal;
  StringToPascal(name, pascal, 255);
  return FSMakeFSSpec(volume, folder, pascal, &spec);
}

std::string PathOf(FSVolumeRefNum volume, SInt32 folder, const std::string& name) {
  return QuoltPathForDirID(volume, folder) + "/" + name;
}

short OpenAt(FSVolumeRefNum volume, SInt32 folder, const std::string& name) {
  FSSpec spec;
  OSErr status = MakeSpec(volume, folder, name, spec);
  if (status != noErr) {
    // The reason for a -1 is left in ResError, where SaveRecentConnectionsBlock looks for it.
    QuoltSetResError(status);
    return -1;
  }
  return FSpOpenResFile(&spec, fsWrPerm);
}

// Renames the file (with its sidecar); dupFNErr rather than replace another.
OSErr RenameFile(const FSSpec& spec, const std::string& new_name) {
  FSRef ref;
  OSErr status = FSpMakeFSRef(&spec, &ref);
  if (status != noErr) return status;
  UniCharCount count = 0;
  UniChar units[255];
  status = OSErr(UTF8ToUniChars(new_name.c_str(), &count, units));
  if (status != noErr) return status;
  return FSRenameUnicode(&ref, count, units, kTextEncodingUnknown, nullptr);
}

// A file in the way is kept under another name, never deleted: it may be
// the user's only copy of something.
OSErr MoveAside(FSVolumeRefNum volume, SInt32 folder, const std::string& name) {
  FSSpec spec;
  OSErr status = MakeSpec(volume, folder, name, spec);
  if (status != noErr) return status;
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
  std::string aside = name + " (unreadable " + stamp + ")";
  status = RenameFile(spec, aside);
  // The plain stamp is tried first, then the stamp with 2, 3 and so on, until a name is free or
  // another error ends the loop.
  for (int n = 2; status == dupFNErr; ++n) {
    aside = name + " (unreadable " + stamp + " " + std::to_string(n) + ")";
    status = RenameFile(spec, aside);
  }
  std::string path = PathOf(volume, folder, name);
  if (status != noErr) {
    std::fprintf(stderr, "Quolt: cannot move the unreadable file %s aside (error %d)\n", path.c_str(), int(status));
    return status;
  }
  std::fprintf(stderr, "Quolt: the old preferences file %s could not be opened; it was moved to %s\n", path.c_str(),
               PathOf(volume, folder, aside).c_str());
  return noErr;
}

void ReportFailure(OSErr status, const std::string& description) {
  try {
    // HandleCurrentException works on an exception in flight, so the status is thrown just to be
    // caught here. If the handler throws too, that goes to the log.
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

// Walks Pascal strings; false when one runs past the end.
bool SkipString(const std::vector<UInt8>& t, size_t& at) {
  // The first test keeps the subtraction from wrapping below zero. In a table of 5 bytes with at
  // 2, a length of 2 fits and 3 does not; at moves only on success.
  if (at >= t.size() || t[at] > t.size() - at - 1) return false;
  at += 1 + t[at];
  return true;
}

}  // namespace

std::vector<UInt8>& OldShortcutTable() { return old_shortcut_table; }
const OldPreferencesLocation& GetOldPreferencesLocation() { return location; }

// Looking creates no folder. On success the file stays open for the caller to close and location
// names it; on failure location keeps its old value.
short FindPreferencesFile(const std::string& name) {
  FSVolumeRefNum volume = 0;
  SInt32 folder = 0;
  if (FindOwnPreferencesFolder(kDontCreateFolder, volume, folder) != noErr) return -1;
  short ref = OpenAt(volume, folder, name);
  if (ref == -1) return -1;
  location = OldPreferencesLocation{true, volume, folder, name};
  return ref;
}

OSErr CopyPreferencesFileToUserFolder(const std::string&) {
  // The local and Classic domains' preference folders do not exist here.
  return fnfErr;
}

OSErr CreatePreferencesFile() {
  std::optional<std::string> name = StringResource(257);
  if (!name) return resNotFound;
  FSVolumeRefNum volume = 0;
  SInt32 folder = 0;
  OSErr status = FindOwnPreferencesFolder(kCreateFolder, volume, folder);
  if (status != noErr) return status;
  FSSpec spec;
  status = MakeSpec(volume, folder, *name, spec);
  // Here noErr means that the name is taken, so the file is moved aside and the specification made
  // again. Only fnfErr, a free name, lets the creation go on; a name that is still taken gives
  // dupFNErr.
  if (status == noErr) {
    status = MoveAside(volume, folder, *name);
    if (status != noErr) return status;
    status = MakeSpec(volume, folder, *name, spec);
  }
  if (status != fnfErr) return status != noErr ? status : OSErr(dupFNErr);
  FSpCreateResFile(&spec, kCreator, kFileType, 0);
  status = ResError();
  if (status != noErr) return status;
  location = OldPreferencesLocation{true, volume, folder, *name};
  return noErr;
}

// Tries the known location, then the current name, then the older name, and returns an open file
// or -1. The lookups by name also set location, which the steps after them use.
short OpenPreferencesFile() {
  short ref = -1;
  if (location.known) ref = OpenAt(location.volume, location.folder, location.name);
  std::optional<std::string> current = StringResource(257);
  if (ref == -1 && current) ref = FindPreferencesFile(*current);
  if (ref == -1) {
    std::optional<std::string> older = StringResource(261);
    if (older) {
      ref = FindPreferencesFile(*older);
      FSSpec spec;
      // If the rename fails, the file stays open under its older name and is used that way.
      if (ref != -1 && current && MakeSpec(location.volume, location.folder, *older, spec) == noErr &&
          RenameFile(spec, *current) == noErr) {
        // The open file is known by its new name from now on.
        CloseResFile(ref);
        location.name = *current;
        ref = OpenAt(location.volume, location.folder, location.name);
      }
    }
  }
  if (ref == -1 && current && CopyPreferencesFileToUserFolder(*current) == noErr && location.known)
    ref = OpenAt(location.volume, location.folder, location.name);
  if (ref != -1) {
    // Failures here only leave the creator for the next run.
    FSSpec spec;
    FInfo info;
    if (MakeSpec(location.volume, location.folder, location.name, spec) == noErr &&
        FSpGetFInfo(&spec, &info) == noErr && info.fdCreator == kOlderCreator) {
      info.fdCreator = kCreator;
      FSpSetFInfo(&spec, &info);
    }
  }
  return ref;
}

void LocatePreferencesFile(FSVolumeRefNum& volume, SInt32& folder) {
  // Opening is what fills location, so the file is opened and closed again at once. With none to
  // open a new one is created; if that fails too, both results are 0.
  if (!location.known) {
    short ref = OpenPreferencesFile();
    if (ref == -1) {
      if (CreatePreferencesFile() != noErr) {
        volume = 0;
        folder = 0;
        return;
      }
    } else {
      CloseResFile(ref);
    }
  }
  volume = location.volume;
  folder = location.folder;
}

// A record of four Pascal strings gets a fifth, empty one: 01 61 00 00 00 becomes 01 61 00 00 00
// 00.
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

// Skips three strings, unmasks the fourth and skips the fifth, record by record. XOR undoes
// itself, so a second run over the same table would scramble the passwords again. A string that
// runs past the end stops the walk, with earlier records done.
void UnscrambleShortcutTablePasswords() {
  std::vector<UInt8>& t = old_shortcut_table;
  size_t at = 0;
  while (at < t.size()) {
    if (!SkipString(t, at) || !SkipString(t, at) || !SkipString(t, at)) return;
    size_t password = at;
    if (!SkipString(t, at)) return;
    // From behind the length byte up to the next string: 02 14 17 becomes 02 41 42, the text AB.
    for (size_t i = password + 1; i < at; ++i) t[i] ^= kShortcutPasswordMask;
    if (!SkipString(t, at)) return;
  }
}

void LoadPreferences() {
  if (loaded) return;
  // Set before the work, so a call from within the loading returns at once and a failed load is
  // not repeated.
  loaded = true;
  short ref = OpenPreferencesFile();
  try {
    LoadAllPreferences();
  } catch (...) {
    LogCurrentExceptionAndGetStatus();
  }
  // The handles of a resource file go when it is closed, so their bytes are copied; null gives an
  // empty vector.
  auto copy = [](Handle h) {
    return h != nullptr ? std::vector<UInt8>(*h, *h + GetHandleSize(h)) : std::vector<UInt8>();
  };
  // Kept as it is: the remote items' code reads the shortcut records.
  Handle recent = Get1Resource(kPREF, kRecentConnectionsID);
  if (recent == nullptr) recent = Get1Resource(kPREF, kOlderRecentConnectionsID);
  recent_connections_block = copy(recent);
  if (ref == -1) {
    old_shortcut_table = copy(GetResource(kSTCT, 256));
    return;
  }
  // Table 2 already has five strings per record. Table 1 has four and must be converted before the
  // unscrambling, which counts five. Only when both are missing does GetResource look beyond the
  // current file for table 256.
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
    // A false result becomes an exception, so that one handler serves both failures.
    if (!CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication)) ThrowWithReport(OSError(ioErr));
  } catch (...) {
    status = OSErr(LogCurrentExceptionAndGetStatus());
  }
  if (status != noErr)
    ReportFailure(status, Localize("Preferences could not be saved", "Saving Preferences error message"));
  return status;
}

const std::vector<UInt8>& OldRecentConnectionsBlock() { return recent_connections_block; }

void SaveRecentConnectionsBlock(const std::vector<UInt8>& block, OSErr status) {
  // An error handed in by the caller skips the guarded steps and goes straight to the report at
  // the end.
  Handle data = status == noErr ? NewHandle(Size(block.size())) : nullptr;
  // After a successful AddResource the handle belongs to the resource file and must not be
  // disposed of here; otherwise this function frees it.
  bool owned_by_map = false;
  short ref = -1;
  if (status == noErr && data == nullptr) status = memFullErr;
  if (status == noErr) std::memcpy(*data, block.data(), block.size());
  if (status == noErr) {
    ref = OpenPreferencesFile();
    if (ref == -1) {
      status = CreatePreferencesFile();
      if (status == noErr) {
        // CreatePreferencesFile leaves the file closed. Where this open fails without a resource
        // error, fnfErr stands for it.
        ref = OpenPreferencesFile();
        if (ref == -1) status = ResError() != noErr ? ResError() : OSErr(fnfErr);
      }
    }
  }
  if (status == noErr) {
    // Saving uses the newer ID even if the block came from the older one, and loading then prefers
    // it.
    Handle existing = Get1Resource(kPREF, kRecentConnectionsID);
    if (existing == nullptr) {
      // The first byte, hex 12, is 18, the length of the name.
      static const unsigned char kName[] = "\x12Recent Connections";
      AddResource(data, kPREF, kRecentConnectionsID, kName);
      status = ResError();
      owned_by_map = status == noErr;
    } else {
      // Resized before the copy, which is skipped when MemError reports a failure.
      SetHandleSize(existing, GetHandleSize(data));
      status = MemError();
      if (status == noErr) {
        std::memcpy(*existing, *data, size_t(GetHandleSize(data)));
        // Without this mark the new bytes would not be written when the file closes.
        ChangedResource(existing);
        status = ResError();
      }
    }
  }
  if (!owned_by_map && data != nullptr) DisposeHandle(data);
  if (ref != -1) {
    // Closing writes the changed resources, so ResError afterwards tells whether that worked; an
    // earlier error is kept.
    CloseResFile(ref);
    if (status == noErr) status = ResError();
  }
  if (status != noErr)
    ReportFailure(status, Localize("Recent connections could not be saved in Quolt Prefs",
                                   "Saving recent connections error message"));
}

LegacyAutoDecodeFlags GetLegacyAutoDecodeFlags() {
  // The values go in by position, so their order must match the fields of the struct.
  return LegacyAutoDecodeFlags{AutoDecodeStuffIt.Get(), AutoDecodeMacHost.Get(), AutoDecodeMacBinary.Get(),
                               AutoDecodeAppleSingle.Get(), AutoDecodeBinHex.Get()};
}

// Only memory is cleared; the next LoadPreferences looks for the file and reads it again.
void ResetOldPreferencesState() {
  location = OldPreferencesLocation();
  loaded = false;
  old_shortcut_table.clear();
  recent_connections_block.clear();
}
