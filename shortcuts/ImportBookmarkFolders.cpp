#include "shortcuts/ImportBookmarkFolders.h"

#include "core/Errors.h"
#include "engine/ShortcutDocuments.h"
#include "files/FilesAndForks.h"
#include "remote/ItemRecordConversions.h"
#include "remote/Shortcut.h"
#include "remote/ShortcutRecord.h"
#include "shortcuts/ShortcutIteration.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kDepthLimit = 64;
constexpr off_t kDocumentLimit = 1 << 20;

std::string PreferencesFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return config;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.config";
}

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
  if (SpecOf(path, &spec) != noErr || getFileTypeAndCreator(&spec, &type, &creator) != noErr) return;
  if (type != kShortcutDocumentType) return;
  BookmarkDocumentAdder& adder = bookmark_document_adder();
  const OSStatus status = adder ? adder(window, spec) : add_bookmark_document(window, spec);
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
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    if (path == excluded) continue;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode))
      Walk(window, path, excluded, depth + 1);
    else if (S_ISREG(info.st_mode))
      AddDocumentAt(window, path);
  }
}

SInt16 KindOfWord(const std::string& word) {
  if (word == "GET " || word == "TXT ") return 3;
  if (word == "DIR " || word == "SLS " || word == "STO " || word == "NAU ") return 1;
  return -1;
}

void ApplyAuthLine(const std::string& line, ShortcutRecord* record) {
  std::string rest;
  if (line.compare(0, 12, "AUTH GSSAPI ") == 0) {
    record->connection_kind = kShortcutConnectionGSSAPI;
    rest = line.substr(12);
  } else if (line.compare(0, 10, "AUTH KRB4 ") == 0) {
    record->connection_kind = kShortcutConnectionKerberosIV;
    rest = line.substr(10);
  } else {
    return;
  }
  if (rest.compare(0, 5, "CLEAR") != 0) record->protection = 1;
}

}  // namespace

BookmarkDocumentAdder& bookmark_document_adder() {
  static BookmarkDocumentAdder adder;
  return adder;
}

OSStatus add_bookmark_document(BookmarkWindow* window, const FSSpec& document) {
  FSRef ref;
  UInt8 path[4096] = {};
  OSErr status = FSpMakeFSRef(&document, &ref);
  if (status == noErr) status = FSRefMakePath(&ref, path, sizeof path);
  if (status != noErr) return status;
  const int fd = ::open(reinterpret_cast<const char*>(path), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return ioErr;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_size > kDocumentLimit) {
    ::close(fd);
    return ioErr;
  }
  std::string text(size_t(info.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n <= 0) break;
    got += size_t(n);
  }
  ::close(fd);
  text.resize(got);

  std::vector<std::string> lines = document_lines(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  const char* file_name = reinterpret_cast<const char*>(document.name + 1);
  const std::string own_name(file_name, document.name[0]);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.size() < 4) continue;
    std::optional<RemoteItemSpec> spec = parse_document_url(line.substr(4));
    if (!spec) continue;
    ShortcutRecord record{};
    try {
      ToShortcutRecord(&record, *spec, true);
    } catch (...) {
      continue;
    }
    if (lines.size() == 1) shortcut_record_set_name(&record, own_name.c_str());
    record.item_kind = KindOfWord(line.substr(0, 4));
    if (i + 1 < lines.size() && lines[i + 1].compare(0, 4, "AUTH") == 0) ApplyAuthLine(lines[++i], &record);
    add_shortcut_record(&record, window);
  }
  return noErr;
}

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
