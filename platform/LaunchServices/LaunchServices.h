// Launch Services of the old platform, on freedesktop conventions: an
// application is a desktop entry (named by its desktop file ID, such as
// "org.gnome.TextEditor.desktop"); which application opens a kind of file
// comes from the shared MIME database and mimeapps.list; documents and URLs
// open through the entry's Exec line, or xdg-open when no entry is found.
// Programs are started detached, so no child is left to reap.
#pragma once

#include "platform/CoreFoundation/CFURL.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "platform/Files/Files.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef UInt32 LSRolesMask;
enum : LSRolesMask {
  kLSRolesNone = 1,
  kLSRolesViewer = 2,
  kLSRolesEditor = 4,
  kLSRolesAll = 0xFFFFFFFF,
};

enum : OSStatus {
  kLSAppInTrashErr = -10660,
  kLSUnknownErr = -10810,
  kLSApplicationNotFoundErr = -10814,
  kLSLaunchInProgressErr = -10818,
  kLSNoExecutableErr = -10827,
  // Ours: the entry runs in a terminal (Terminal=true), and this desktop
  // has no terminal program to run it in.
  kLSNoTerminalErr = -10850,
};

struct LSDesktopEntry {
  std::string id;    // desktop file ID, "vendor-app.desktop"
  std::string path;  // the .desktop file
  std::string name;  // Name=
  std::string exec;  // Exec=
  std::vector<std::string> mimeTypes;
  // Every key of the [Desktop Entry] group as written, localised ones left out.
  std::vector<std::pair<std::string, std::string>> keys;
};

// Folders searched for desktop entries, most important first:
// $XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS.
std::vector<std::string> LSApplicationFolders();
// A readable Type=Application entry that is not Hidden.
std::optional<LSDesktopEntry> LSReadDesktopEntry(const std::string& path);
// By desktop file ID, with or without ".desktop".
std::optional<LSDesktopEntry> LSFindDesktopEntry(const std::string& id);
// The entries for a MIME type, the default first (mimeapps.list, the type's
// parents included), then the other entries that list it.
std::vector<LSDesktopEntry> LSDesktopEntriesForMIMEType(const std::string& mimeType);

// Every readable copy of the entries for a MIME type, also those that an
// earlier folder's copy of the same ID hides: the preferred copy of each ID
// comes first, in the order of LSDesktopEntriesForMIMEType.
std::vector<LSDesktopEntry> LSDesktopEntryCopiesForMIMEType(const std::string& mimeType);
// The newest release's version in the application's AppStream metadata
// ("<id>.metainfo.xml" or "<id>.appdata.xml" under metainfo/ or appdata/
// of the XDG data folders); empty when there is none.
std::string LSApplicationVersion(const std::string& desktopFileID);

// MIME types of the shared MIME database.
std::string LSMIMETypeForExtension(const std::string& extension);
std::string LSMIMETypeForFile(const std::string& path);
// The MIME type that a classic file type code stands for; empty when none.
std::string LSMIMETypeForFileType(OSType fileType);
// ---- Binding overrides ----
// A resource of an item's resource fork (kept in its AppleDouble sidecar),
// read without opening the fork as a resource file; nothing when the item
// has no such resource or its fork is damaged.
std::optional<std::string> LSCopyItemResource(const std::string& path, ResType type, SInt16 id);
// A document's own application: the path in its 'usro' 0 resource (a
// 32-bit big-endian length, then the path), when that names a desktop
// entry or program that is still there.
std::optional<std::string> LSBindingOverrideApplication(const std::string& documentPath);
constexpr ResType kLSBindingOverrideResource = FOUR_CHAR_CODE("usro");

// Programs, scripts, shared libraries and desktop entries, by content or by
// an execute bit: never opened with their default application unasked.
bool LSIsExecutableDocument(const std::string& path);

// The application's entry for a file type, creator or extension (creators
// name no application here); kLSApplicationNotFoundErr when none.
OSStatus LSGetApplicationForInfo(OSType type, OSType creator, const char* extension, LSRolesMask roles,
                                 FSRef* outAppRef, std::string* outPath);
// By bundle identifier (the desktop file ID) or by name (Name= or the file
// name without ".desktop"); a creator alone finds nothing.
OSStatus LSFindApplicationForInfo(OSType creator, const char* bundleID, const char* name, FSRef* outAppRef,
                                  std::string* outPath);
// Every application for a URL's scheme or, for a file URL, the file's kind.
OSStatus LSCopyApplicationPathsForURL(const std::string& url, LSRolesMask roles, std::vector<std::string>& paths);
// The default application for a URL (its scheme, or a file URL's kind).
OSStatus LSGetApplicationForURL(const std::string& url, LSRolesMask roles, FSRef* outAppRef, std::string* outPath);
// The default application for an item: a folder has none; a file by its
// name's kind, else by its content.
OSStatus LSGetApplicationForItem(const FSRef* item, LSRolesMask roles, FSRef* outAppRef, std::string* outPath);

typedef UInt32 LSRequestedInfo;
enum : LSRequestedInfo {
  kLSRequestExtension = 0x00000001,
  kLSRequestTypeCreator = 0x00000002,
  kLSRequestBasicFlagsOnly = 0x00000004,
  kLSRequestAppTypeFlags = 0x00000008,
  kLSRequestAllFlags = 0x00000010,
  kLSRequestIconAndKind = 0x00000020,
  kLSRequestExtensionFlagsOnly = 0x00000040,
  kLSRequestAllInfo = 0xFFFFFFFF,
};
typedef UInt32 LSItemInfoFlags;
enum : LSItemInfoFlags {
  kLSItemInfoIsPlainFile = 0x00000001,
  kLSItemInfoIsPackage = 0x00000002,
  kLSItemInfoIsApplication = 0x00000004,
  kLSItemInfoIsContainer = 0x00000008,
  kLSItemInfoIsAliasFile = 0x00000010,
  kLSItemInfoIsSymlink = 0x00000020,
  kLSItemInfoIsInvisible = 0x00000040,
  kLSItemInfoIsNativeApp = 0x00000080,
  kLSItemInfoExtensionIsHidden = 0x00100000,
};
struct LSItemInfoRecord {
  LSItemInfoFlags flags = 0;
  OSType filetype = 0;
  OSType creator = 0;
  CFStringRef extension = nullptr;  // owned by the caller when set
  CFStringRef iconFileName = nullptr;
  UInt32 kindID = 0;
};
// Flags, type and creator (from the item's Finder information) and the
// extension as asked; a desktop entry or an executable file is an
// application. fnfErr for an item that is gone, paramErr for no record.
OSStatus LSCopyItemInfoForRef(const FSRef* item, LSRequestedInfo whichInfo, LSItemInfoRecord* info);

extern "C" {
// Every application for a URL as an array of file URLs of their desktop
// entries (all copies); null for a URL that is not one. Exported by name for
// holders that look it up at run time.
CFArrayRef LSCopyApplicationURLsForURL(CFURLRef url, LSRolesMask roles);
}

// The desktop's terminal program with what makes it run a command (the
// command's arguments follow): the program $TERMINAL names, else
// x-terminal-emulator, else the first of the common ones on PATH; nothing
// when there is none.
std::optional<std::vector<std::string>> LSTerminalCommand();

// Opens a URL (a file URL too) with its default application; paramErr for a
// text that is not a URL.
OSStatus LSOpenURL(const std::string& url);
// Starts the application of the entry with the documents (paths or URLs);
// with none, just the application. An entry that runs in a terminal starts
// in the desktop's terminal program; kLSNoTerminalErr when there is none.
OSStatus LSOpenApplication(const std::string& desktopEntryPath, const std::vector<std::string>& documents,
                           SInt64* pid = nullptr);
// The argument vector of an Exec line as written in the entry (the key
// file's escapes \s \n \t \r \\ decoded first, a NUL ending it) for the
// documents: field codes %f %u expanded in place, also inside an argument
// (an argument whose file is missing is left out), %F %U as arguments of
// their own, %c the name, %i %k and the deprecated %d %D %n %N %v %m
// dropped, %% kept as %; an entry without a field code takes no files.
// Inside a quoted argument, often a command line for sh -c, a code gives
// its value quoted for the shell at the place it stands in that line (plain,
// in the line's own single or double quotes, in $( ) or backquotes), so that
// the shell reads it back as the literal value (%F %U: each document a word
// of its own). Empty when the line cannot be parsed.
std::vector<std::string> LSExpandExecLine(const std::string& exec, const std::vector<std::string>& documents,
                                          const std::string& name);
