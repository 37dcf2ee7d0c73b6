/*
 * Finds shortcut documents in five fixed folders under the preferences folder and hands each one
 * to a list window. import_bookmark_folders picks the folders that exist, Walk goes through each
 * depth first, and AddDocumentAt filters by Finder type before adding. Nothing is collected first,
 * so an exception part way leaves the earlier documents' shortcuts in the window.
 */
#include "shortcuts/ImportBookmarkFolders.h"

#include "core/Errors.h"
#include "engine/ShortcutDocuments.h"
#include "files/FilesAndForks.h"
#include "remote/Shortcut.h"
#include "shortcuts/ShortcutListFile.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Depth 0 is one of the named folders, so level 64 is still read and level 65 throws.
constexpr int kDepthLimit = 64;

// A relative or empty XDG_CONFIG_HOME is ignored, and .config under HOME is used instead.
std::string PreferencesFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return config;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.config";
}

// lstat does not follow links, so a symbolic link to a folder counts as no folder.
bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

OSErr SpecOf(const std::string& path, FSSpec* spec) {
  FSRef ref;
  OSErr status = FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr);
  if (status == noErr) status = FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, spec, nullptr);
  return status;
}

void AddDocumentAt(BookmarkWindow* window, const std::string& path) {
  FSSpec spec{};
  OSType type = 0, creator = 0;
  // A file that gives no spec or no type is passed over; a failure to add a document of the
  // shortcut type throws.
  if (SpecOf(path, &spec) != noErr || getFileTypeAndCreator(&spec, &type, &creator) != noErr) return;
  if (type != kShortcutDocumentType) return;
  const OSStatus status = add_shortcut_document(window, spec);
  if (status != noErr) ThrowWithReport(OSError(status));
}

// Every file below the folder, in name order; links are not followed, so
// a link back up cannot make the walk endless.
void Walk(BookmarkWindow* window, const std::string& folder, const std::string& excluded, int depth) {
  if (depth > kDepthLimit) ThrowWithReport(OSError(dirNFErr));
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) ThrowWithReport(OSError(errno == ENOENT ? OSStatus(fnfErr) : OSStatus(ioErr)));
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // The Finder information sidecars go with their files.
    if (name == "." || name == ".." || name.compare(0, 2, "._") == 0) continue;
    names.push_back(name);
  }
  ::closedir(dir);
  // readdir promises no order. The handle is already closed here, so the descent below does not
  // hold one open folder per level.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    // The whole path is compared: "Bookmarks/Mac" is left out, but "Bookmarks/Work/Mac" is walked.
    if (path == excluded) continue;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode))
      Walk(window, path, excluded, depth + 1);
    else if (S_ISREG(info.st_mode))
      AddDocumentAt(window, path);
  }
}

}  // namespace

void import_bookmark_folders(BookmarkWindow* window) {
  const std::string root = PreferencesFolder() + "/Orbitrel";
  if (!IsFolder(root)) return;
  static const char* const kFolders[] = {"Bookmarks", "Bookmarks Bar", "Scheduled Bookmarks", "Startup Items",
                                         "Auto Uploads"};
  for (const char* name : kFolders) {
    const std::string folder = root + "/" + name;
    if (!IsFolder(folder)) continue;
    const std::string excluded = std::string(name) == "Bookmarks" ? folder + "/Mac" : std::string();
    Walk(window, folder, excluded, 0);
  }
}
