#include "platform/ArchiveEngine/ArchiveEngine.h"

#include "platform/ArchiveEngine/ArchiveLibrary.h"
#include "platform/ArchiveEngine/StuffItReader.h"
#include "platform/Files/FilesInternal.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

struct OpaqueEngineObject {
  bool delete_sources = false;
  bool no_recompression = false;
  UInt64 expansion_limit = UInt64(16) << 30;
  UInt64 entry_limit = 100000;
  std::function<std::string(const std::string&)> name_rule;
  stuffit_reader::StopSignal stop;
};

struct OpaqueFSObject {
  std::string path;
};

struct OpaqueFSObjectList {
  std::vector<std::unique_ptr<OpaqueFSObject>> objects;
};

struct OpaqueFormatObject {
  const char* name;
  const char* extension;
  OSType types[3];
};

namespace {

// What the engine names, in the order its iterator gives them.
const OpaqueFormatObject kFormats[] = {
    {"zip", "zip", {FOUR_CHAR_CODE("ZIP "), FOUR_CHAR_CODE("pZIP"), 0}},
    {"tar", "tar", {FOUR_CHAR_CODE("TARF"), FOUR_CHAR_CODE("tar "), 0}},
    {"targz", "", {0, 0, 0}},
    {"gz", "gz", {FOUR_CHAR_CODE("Gzip"), FOUR_CHAR_CODE("GZIP"), 0}},
    {"bz2", "bz2", {FOUR_CHAR_CODE("Bzp2"), 0, 0}},
    {"rar", "rar", {FOUR_CHAR_CODE("RARf"), 0, 0}},
    {"lha", "lzh", {FOUR_CHAR_CODE("LHA "), 0, 0}},
    {"sit", "sit", {FOUR_CHAR_CODE("SIT!"), FOUR_CHAR_CODE("SITD"), FOUR_CHAR_CODE("SIT5")}},
    {"sitx", "sitx", {FOUR_CHAR_CODE("SITX"), 0, 0}},
};

}  // namespace

struct OpaqueFormatIterator {
  size_t next = 0;
};

namespace {

constexpr int kMaxDepth = 128;

// The loaded library. Only called once an entry point found it loaded.
const ArchiveLibrary& Library() { return *LoadedArchiveLibrary(); }

// Without the library no format of its own is known: only StuffIt's, which
// outside programs read.
bool LibraryMissing() { return LoadedArchiveLibrary() == nullptr; }

OSStatus ErrnoStatus(int error_number) { return QuoltFileErrorFromErrno(error_number); }

std::string Leaf(const std::string& path) { return QuoltFiles::LeafName(path); }
std::string Parent(const std::string& path) { return QuoltFiles::ParentPath(path); }

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

void RemoveTree(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode))
    nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  else
    ::unlink(path.c_str());
}

// Deletes an item as the file layer does, so that a file's sidecar goes with it.
void DeleteSource(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    RemoveTree(path);
    return;
  }
  FSRef ref;
  if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr) != noErr ||
      FSDeleteObject(&ref) != noErr)
    ::unlink(path.c_str());
}

class Reader {
 public:
  // raw_only: a compressed file whose bytes happen to read as an empty tar
  // (a gzip of zeros) is read again as what it is.
  explicit Reader(bool raw_only = false) : a_(Library().read_new()) {
    Library().read_support_filter_all(a_);
    if (raw_only) {
      Library().read_support_format_raw(a_);
      return;
    }
    Library().read_support_format_zip(a_);
    Library().read_support_format_tar(a_);
    Library().read_support_format_gnutar(a_);
    Library().read_support_format_rar(a_);
    Library().read_support_format_rar5(a_);
    Library().read_support_format_lha(a_);
    // Last bidder: a compressed single file.
    Library().read_support_format_raw(a_);
  }
  ~Reader() { Library().read_free(a_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  archive* get() const { return a_; }

 private:
  archive* a_;
};

// The format name of an opened archive whose first header has been read.
std::string FormatName(archive* a) {
  int format = Library().format(a) & ARCHIVE_FORMAT_BASE_MASK;
  int filter = Library().filter_count(a) > 1 ? Library().filter_code(a, 0) : ARCHIVE_FILTER_NONE;
  switch (format) {
    case ARCHIVE_FORMAT_ZIP: return "zip";
    case ARCHIVE_FORMAT_RAR:
    case ARCHIVE_FORMAT_RAR_V5: return "rar";
    case ARCHIVE_FORMAT_LHA: return "lha";
    case ARCHIVE_FORMAT_TAR: return filter == ARCHIVE_FILTER_GZIP ? "targz" : "tar";
    case ARCHIVE_FORMAT_RAW:
      if (filter == ARCHIVE_FILTER_GZIP) return "gz";
      if (filter == ARCHIVE_FILTER_BZIP2) return "bz2";
      return {};
    default: return {};
  }
}

// What a reader reads: the file at path, or its bytes when the whole file is
// already in memory.
struct Source {
  Source(const std::string& path) : path(path) {}
  Source(const std::string& path, const char* bytes, size_t length) : path(path), bytes(bytes), length(length) {}
  const std::string& path;
  const char* bytes = nullptr;
  size_t length = 0;
};

// *read_as_raw tells that the first header was read as a plain single file.
bool OpenWith(Reader& reader, const Source& source, archive_entry** entry, std::string* format,
              bool* read_as_raw = nullptr) {
  const int opened = source.bytes != nullptr
                         ? Library().read_open_memory(reader.get(), source.bytes, source.length)
                         : Library().read_open_filename(reader.get(), source.path.c_str(), 65536);
  if (opened != ARCHIVE_OK) return false;
  int result = Library().read_next_header(reader.get(), entry);
  if (result != ARCHIVE_OK && result != ARCHIVE_WARN) return false;
  if (read_as_raw != nullptr)
    *read_as_raw = (Library().format(reader.get()) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAW;
  *format = FormatName(reader.get());
  return !format->empty();
}

// Opens the archive and reads its first header; reader is made anew when the
// first reading found no entry.
bool OpenArchive(std::unique_ptr<Reader>& reader, const Source& source, archive_entry** entry, std::string* format) {
  reader = std::make_unique<Reader>();
  bool read_as_raw = false;
  if (OpenWith(*reader, source, entry, format, &read_as_raw)) return true;
  // The raw reader alone would pick the same filters and read the same plain
  // file again: every downloaded file that is no archive ends here, so it is
  // not opened a second time.
  if (read_as_raw) return false;
  reader = std::make_unique<Reader>(true);
  return OpenWith(*reader, source, entry, format);
}

// As much of the file as fits the buffer; -1 when it could not be read.
ssize_t ReadHead(const std::string& path, std::vector<char>& buffer) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t total = 0;
  while (total < buffer.size()) {
    ssize_t n = read(fd, buffer.data() + total, buffer.size() - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return -1;
    }
    if (n == 0) break;
    total += size_t(n);
  }
  close(fd);
  return ssize_t(total);
}

// A name for a new item in folder: name itself, else "base 1.ext", "base 2.ext"...
std::string FreeCandidate(const std::string& name, int n) {
  if (n == 0) return name;
  size_t dot = name.rfind('.');
  if (dot == 0 || dot == std::string::npos) return name + " " + std::to_string(n);
  return name.substr(0, dot) + " " + std::to_string(n) + name.substr(dot);
}

// Moves from into folder under name or the first free variant of it, never
// replacing an item; the path it took.
OSStatus MoveToFreeName(const std::string& from, const std::string& folder, const std::string& name,
                        std::string* result) {
  for (int n = 0; n < 10000; ++n) {
    std::string to = QuoltFiles::Join(folder, FreeCandidate(name, n));
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      *result = to;
      return noErr;
    }
    if (errno != EEXIST) return ErrnoStatus(errno);
  }
  return dupFNErr;
}

// Every item under folder (the scratch folder of an expansion) gets the
// name the rule makes of its own, a free one beside it when that is taken;
// a file's sidecar goes with it. Folders are named after what they hold.
OSStatus RenameByRule(const std::string& folder, const std::function<std::string(const std::string&)>& rule) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* item = readdir(dir))
      if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0) names.emplace_back(item->d_name);
    closedir(dir);
  } else {
    return ErrnoStatus(errno);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = QuoltFiles::Join(folder, name);
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) continue;  // a sidecar moved with its file
    if (S_ISDIR(info.st_mode)) {
      OSStatus status = RenameByRule(path, rule);
      if (status != noErr) return status;
    }
    // A sidecar of an item beside it goes with that item.
    if (AppleDouble::IsSidecarName(name) && std::binary_search(names.begin(), names.end(), name.substr(2))) continue;
    const std::string wanted = rule(name);
    if (wanted == name) continue;
    std::string moved;
    OSStatus status = MoveToFreeName(path, folder, wanted, &moved);
    if (status != noErr) return status;
    const std::string sidecar = AppleDouble::SidecarPath(path);
    if (lstat(sidecar.c_str(), &info) == 0 && ::rename(sidecar.c_str(), AppleDouble::SidecarPath(moved).c_str()) != 0)
      return ErrnoStatus(errno);
  }
  return noErr;
}

// The archive's name without its archive extensions: "a.tar.gz" is "a".
std::string BaseName(const std::string& name) {
  static const char* const kExtensions[] = {".tar.gz", ".tar.bz2", ".tgz", ".tar", ".zip",  ".gz",
                                            ".bz2",    ".rar",     ".lha", ".lzh", ".sitx", ".sit"};
  for (const char* extension : kExtensions) {
    size_t length = std::strlen(extension);
    if (name.size() > length && strcasecmp(name.c_str() + name.size() - length, extension) == 0)
      return name.substr(0, name.size() - length);
  }
  return name + " expanded";
}

// An entry's path, checked: relative, without "..", not empty.
bool SafeRelativePath(const char* path) {
  if (path == nullptr || path[0] == '\0' || path[0] == '/') return false;
  std::string text(path);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    if (text.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// A link's target, checked: relative, and never above the expanded items
// however it is followed. ".." steps may only lead the target, no more of
// them than the folders the link lies in (real folders: nothing is written
// through a link), and the rest names items of the expansion, whose own
// links are held to the same rule.
bool SafeLinkTarget(const std::string& link_path, const char* target) {
  if (target == nullptr || target[0] == '\0' || target[0] == '/') return false;
  int depth = 0;
  for (size_t start = 0; start < link_path.size();) {
    size_t end = link_path.find('/', start);
    if (end == std::string::npos) break;  // the link's own name
    const std::string step = link_path.substr(start, end - start);
    if (!step.empty() && step != ".") ++depth;
    start = end + 1;
  }
  const std::string text(target);
  bool leading = true;
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string step = text.substr(start, end - start);
    start = end + 1;
    if (step.empty() || step == ".") continue;
    if (step == "..") {
      if (!leading || --depth < 0) return false;
      continue;
    }
    leading = false;
  }
  return true;
}

OSStatus CopyEntryData(archive* in, archive* out, UInt64* written, UInt64 limit,
                       const stuffit_reader::StopSignal& stop) {
  const void* block;
  size_t size;
  la_int64_t offset;
  for (;;) {
    if (stop.Raised()) return userCanceledErr;
    int result = Library().read_data_block(in, &block, &size, &offset);
    if (result == ARCHIVE_EOF) return noErr;
    if (result != ARCHIVE_OK && result != ARCHIVE_WARN) return kEngineFailed;
    *written += size;
    // Sparse blocks may lie far apart: what the file would span counts too.
    if (*written > limit || offset < 0 || UInt64(offset) + size > limit) return kEngineSizeLimit;
    if (Library().write_data_block(out, block, size, offset) != ARCHIVE_OK) return kEngineFailed;
  }
}

// *skipped tells whether any entry was left out (an unsafe path, a link
// leading out, or a kind that is not a file, folder or link).
OSStatus ExpandInto(const std::string& source, const std::string& scratch, UInt64 limit, UInt64 entry_limit,
                    const stuffit_reader::StopSignal& stop, bool* skipped) {
  *skipped = false;
  if (LibraryMissing()) return kEngineUnknownFormat;
  std::unique_ptr<Reader> reader;
  archive_entry* entry = nullptr;
  std::string format;
  if (!OpenArchive(reader, source, &entry, &format)) return kEngineUnknownFormat;
  struct WriterHolder {
    archive* a = Library().write_disk_new();
    ~WriterHolder() { Library().write_free(a); }
  } writer;
  // Entries arrive here already checked to be relative and free of "..",
  // and are written under the scratch folder's real path, so the checks
  // that remain refuse any path through a link on disk.
  Library().write_disk_set_options(writer.a, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                 ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
  const bool raw = format == "gz" || format == "bz2";
  UInt64 written = 0, entries = 0;
  for (int result = ARCHIVE_OK;; result = Library().read_next_header(reader->get(), &entry)) {
    if (result == ARCHIVE_EOF) break;
    if (result != ARCHIVE_OK && result != ARCHIVE_WARN) return kEngineFailed;
    if (stop.Raised()) return userCanceledErr;
    // Every entry read counts, written or left out: each costs time.
    if (++entries > entry_limit) return kEngineEntryLimit;
    std::string relative;
    if (raw) {
      // Compression inside compression is all undone at once: one extension
      // goes for each layer.
      relative = Leaf(source);
      const int layers = std::max(1, Library().filter_count(reader->get()) - 1);
      for (int layer = 0; layer < layers; ++layer) {
        size_t dot = relative.rfind('.');
        if (dot == std::string::npos || dot == 0) break;
        relative = relative.substr(0, dot);
      }
      if (relative == Leaf(source)) relative += " decoded";
    } else {
      const char* path = Library().entry_pathname(entry);
      if (!SafeRelativePath(path)) {
        *skipped = true;
        continue;
      }
      relative = path;
    }
    mode_t type = Library().entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      *skipped = true;
      continue;
    }
    if (type == AE_IFLNK && !SafeLinkTarget(relative, Library().entry_symlink(entry))) {
      *skipped = true;
      continue;
    }
    // What an entry says it holds counts before it is written.
    if (Library().entry_size_is_set(entry) && Library().entry_size(entry) > 0 &&
        UInt64(Library().entry_size(entry)) > limit - std::min(limit, written))
      return kEngineSizeLimit;
    const char* link = Library().entry_hardlink(entry);
    if (link != nullptr) {
      if (!SafeRelativePath(link)) {
        *skipped = true;
        continue;
      }
      Library().entry_copy_hardlink(entry, QuoltFiles::Join(scratch, link).c_str());
    }
    Library().entry_copy_pathname(entry, QuoltFiles::Join(scratch, relative).c_str());
    // Nothing expanded may become set-user or set-group, and the user can
    // always read what came out and enter and clean up its folders.
    Library().entry_set_perm(entry, (Library().entry_perm(entry) & 0777) | (type == AE_IFDIR ? 0700 : 0600));
    int header = Library().write_header(writer.a, entry);
    if (header == ARCHIVE_FAILED || header == ARCHIVE_WARN) {
      // Refused by the secure checks (a path through a link): skipped.
      if (header == ARCHIVE_FAILED) {
        *skipped = true;
        continue;
      }
    } else if (header != ARCHIVE_OK) {
      return kEngineFailed;
    }
    if (Library().entry_size(entry) > 0 || raw) {
      OSStatus status = CopyEntryData(reader->get(), writer.a, &written, limit, stop);
      if (status != noErr) return status;
    }
    if (Library().write_finish_entry(writer.a) == ARCHIVE_FATAL) return kEngineFailed;
  }
  return Library().write_close(writer.a) == ARCHIVE_OK ? OSStatus(noErr) : OSStatus(kEngineFailed);
}

std::vector<std::string> FolderNames(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* item = readdir(dir))
      if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0) names.push_back(item->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// ---- Making archives ----

class Writer {
 public:
  Writer() : a_(Library().write_new()) {}
  ~Writer() { Library().write_free(a_); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  archive* get() const { return a_; }

 private:
  archive* a_;
};

OSStatus WriteFileData(archive* out, const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return ErrnoStatus(errno);
  std::vector<char> buffer(65536);
  OSStatus status = noErr;
  for (;;) {
    ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      status = ErrnoStatus(errno);
      break;
    }
    if (n == 0) break;
    if (Library().write_data(out, buffer.data(), size_t(n)) != n) {
      status = kEngineFailed;
      break;
    }
  }
  close(fd);
  return status;
}

// One item and, for a folder, everything under it; links are stored as
// links, never followed.
OSStatus AddItem(archive* out, const std::string& path, const std::string& name, int depth) {
  if (depth > kMaxDepth) return kEngineBadArgument;
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return ErrnoStatus(errno);
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode)) return noErr;
  std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(Library().entry_new(), Library().entry_free);
  Library().entry_copy_stat(entry.get(), &info);
  Library().entry_copy_pathname(entry.get(), S_ISDIR(info.st_mode) ? (name + "/").c_str() : name.c_str());
  if (S_ISLNK(info.st_mode)) {
    std::string target(size_t(info.st_size) + 1, '\0');
    ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return ErrnoStatus(errno);
    target.resize(size_t(n));
    Library().entry_copy_symlink(entry.get(), target.c_str());
    Library().entry_set_size(entry.get(), 0);
  } else if (S_ISDIR(info.st_mode)) {
    Library().entry_set_size(entry.get(), 0);
  }
  if (Library().write_header(out, entry.get()) != ARCHIVE_OK) return kEngineFailed;
  if (S_ISREG(info.st_mode)) {
    OSStatus status = WriteFileData(out, path);
    if (status != noErr) return status;
  }
  if (S_ISDIR(info.st_mode)) {
    for (const std::string& child : FolderNames(path)) {
      if (child.rfind("._", 0) == 0) continue;  // the file layer's sidecars
      OSStatus status = AddItem(out, QuoltFiles::Join(path, child), name + "/" + child, depth + 1);
      if (status != noErr) return status;
    }
  }
  return noErr;
}

OSStatus MakeArchive(const std::string& format, const std::vector<std::string>& items, const std::string& path) {
  if (format == "sit" || format == "sitx") return kEngineCannotMake;
  if (LibraryMissing()) return kEngineUnknownFormat;
  Writer writer;
  archive* out = writer.get();
  if (format == "zip") {
    Library().write_set_format_zip(out);
  } else if (format == "tar") {
    Library().write_set_format_pax_restricted(out);
  } else if (format == "gz") {
    struct stat info;
    if (items.size() != 1 || lstat(items[0].c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return kEngineBadArgument;
    Library().write_set_format_raw(out);
    Library().write_add_filter_gzip(out);
  } else {
    return kEngineUnknownFormat;
  }
  // Made exclusively: an item already there is never replaced nor followed.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? OSStatus(dupFNErr) : ErrnoStatus(errno);
  OSStatus status = Library().write_open_fd(out, fd) == ARCHIVE_OK ? OSStatus(noErr) : OSStatus(kEngineFailed);
  for (size_t i = 0; status == noErr && i < items.size(); ++i) {
    if (format == "gz") {
      std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(Library().entry_new(), Library().entry_free);
      Library().entry_set_filetype(entry.get(), AE_IFREG);
      Library().entry_copy_pathname(entry.get(), Leaf(items[i]).c_str());
      status = Library().write_header(out, entry.get()) == ARCHIVE_OK ? WriteFileData(out, items[i])
                                                                      : OSStatus(kEngineFailed);
    } else {
      status = AddItem(out, items[i], Leaf(items[i]), 0);
    }
  }
  if (Library().write_close(out) != ARCHIVE_OK && status == noErr) status = kEngineFailed;
  if (close(fd) != 0 && status == noErr) status = ErrnoStatus(errno);
  if (status != noErr) ::unlink(path.c_str());
  return status;
}

}  // namespace

SInt16 GetStuffItEngineLibraryVersion() { return 0x0703; }

OSStatus OpenStuffItEngine(StuffItEngineRef* engine) {
  if (engine == nullptr) return paramErr;
  *engine = new OpaqueEngineObject;
  return noErr;
}

OSStatus CloseStuffItEngine(StuffItEngineRef engine) {
  delete engine;
  return noErr;
}

OSStatus DetermineFileFormat(StuffItEngineRef engine, FSObjectRef file, std::string* format) {
  if (engine == nullptr || file == nullptr || format == nullptr) return kEngineBadArgument;
  format->clear();
  struct stat info;
  if (stat(file->path.c_str(), &info) != 0) return ErrnoStatus(errno);
  if (!S_ISREG(info.st_mode)) return kEngineUnknownFormat;
  // Every downloaded file is asked about, and most are small and no archive:
  // one read of its first bytes serves StuffIt's marks and libarchive both,
  // which is handed a file that fits the read from memory rather than
  // opening it again with a buffer of its own for each file.
  thread_local std::vector<char> head(65536);
  const ssize_t length = ReadHead(file->path, head);
  // StuffIt is told before libarchive, which does not know it, so that an
  // archive is recognised even where its reader is not installed.
  std::string found = length > 0 ? stuffit_reader::FormatOfBytes(head.data(), size_t(length)) : std::string();
  if (!found.empty()) {
    *format = found;
    return noErr;
  }
  if (LibraryMissing()) return kEngineUnknownFormat;
  const bool whole = length > 0 && size_t(length) < head.size();
  std::unique_ptr<Reader> reader;
  archive_entry* entry;
  if (!OpenArchive(reader, whole ? Source(file->path, head.data(), size_t(length)) : Source(file->path), &entry,
                   &found))
    return kEngineUnknownFormat;
  *format = found;
  return noErr;
}

OSStatus NewFormatIterator(StuffItEngineRef engine, FormatIteratorRef* iterator) {
  if (engine == nullptr || iterator == nullptr) return kEngineBadArgument;
  *iterator = new OpaqueFormatIterator;
  return noErr;
}

OSStatus GetNextFormat(FormatIteratorRef iterator, FormatRef* format) {
  if (iterator == nullptr || format == nullptr) return kEngineBadArgument;
  if (iterator->next >= std::size(kFormats)) return kEngineIteratorEnd;
  *format = const_cast<FormatRef>(&kFormats[iterator->next++]);
  return noErr;
}

OSStatus GetFormatName(FormatRef format, std::string* name) {
  if (format == nullptr || name == nullptr) return kEngineBadArgument;
  *name = format->name;
  return noErr;
}

OSStatus GetFormatExtension(FormatRef format, std::string* extension) {
  if (format == nullptr || extension == nullptr) return kEngineBadArgument;
  *extension = format->extension;
  return noErr;
}

OSStatus GetFormatPrimaryFileType(FormatRef format, OSType* type) {
  if (format == nullptr || type == nullptr) return kEngineBadArgument;
  *type = format->types[0];
  return noErr;
}

OSStatus GetFormatSecondaryFileType(FormatRef format, OSType* type) {
  if (format == nullptr || type == nullptr) return kEngineBadArgument;
  *type = format->types[1];
  return noErr;
}

OSStatus GetFormatTertiaryFileType(FormatRef format, OSType* type) {
  if (format == nullptr || type == nullptr) return kEngineBadArgument;
  *type = format->types[2];
  return noErr;
}

OSStatus DisposeFormatIterator(FormatIteratorRef iterator) {
  delete iterator;
  return noErr;
}

OSStatus SetDeleteAction(StuffItEngineRef engine, bool delete_sources) {
  if (engine == nullptr) return kEngineBadArgument;
  engine->delete_sources = delete_sources;
  return noErr;
}

OSStatus SetNoRecompression(StuffItEngineRef engine, bool no_recompression) {
  if (engine == nullptr) return kEngineBadArgument;
  engine->no_recompression = no_recompression;
  return noErr;
}

OSStatus SetExpansionLimit(StuffItEngineRef engine, UInt64 bytes) {
  if (engine == nullptr) return kEngineBadArgument;
  engine->expansion_limit = bytes;
  return noErr;
}

OSStatus SetExpansionEntryLimit(StuffItEngineRef engine, UInt64 entries) {
  if (engine == nullptr) return kEngineBadArgument;
  engine->entry_limit = entries;
  return noErr;
}

OSStatus SetExpansionNameRule(StuffItEngineRef engine, std::function<std::string(const std::string&)> rule) {
  if (engine == nullptr) return kEngineBadArgument;
  engine->name_rule = std::move(rule);
  return noErr;
}

OSStatus CancelExpansion(StuffItEngineRef engine) {
  if (engine == nullptr) return kEngineBadArgument;
  engine->stop.Raise();
  return noErr;
}

OSStatus ExpandOrDecodeFile(StuffItEngineRef engine, FSObjectRef source, FSObjectRef destination,
                            FSObjectListRef results, UInt32) {
  if (engine == nullptr || source == nullptr || results == nullptr) return kEngineBadArgument;
  if (engine->stop.Raised()) return userCanceledErr;
  std::string folder = destination != nullptr ? destination->path : Parent(source->path);
  char* real = realpath(folder.c_str(), nullptr);
  if (real == nullptr) return ErrnoStatus(errno);
  folder = real;
  free(real);
  std::string scratch = QuoltFiles::Join(folder, ".quolt-expanding-XXXXXX");
  if (mkdtemp(scratch.data()) == nullptr) return ErrnoStatus(errno);
  bool skipped = false;
  OSStatus status =
      stuffit_reader::FormatOfFile(source->path).empty()
          ? ExpandInto(source->path, scratch, engine->expansion_limit, engine->entry_limit, engine->stop, &skipped)
          : stuffit_reader::Expand(source->path, scratch, engine->expansion_limit, engine->entry_limit, engine->stop,
                                   &skipped);
  if (status == noErr && engine->stop.Raised()) status = userCanceledErr;
  if (status == noErr && engine->name_rule) status = RenameByRule(scratch, engine->name_rule);
  std::vector<std::string> names = FolderNames(scratch);
  // A lone link would come out beside the download, where whatever it names
  // is not of the archive: it stays in the archive.
  struct stat lone;
  if (status == noErr && names.size() == 1 && lstat(QuoltFiles::Join(scratch, names[0]).c_str(), &lone) == 0 &&
      S_ISLNK(lone.st_mode)) {
    ::unlink(QuoltFiles::Join(scratch, names[0]).c_str());
    names.clear();
    skipped = true;
  }
  // A file's sidecar goes where the file goes; it is not an item of its own.
  std::vector<std::string> items;
  for (const std::string& name : names)
    if (!AppleDouble::IsSidecarName(name) || !std::binary_search(names.begin(), names.end(), name.substr(2)))
      items.push_back(name);
  if (status == noErr && items.empty()) status = kEngineNothingExpanded;
  std::string result;
  if (status == noErr && items.size() == 1) {
    status = MoveToFreeName(QuoltFiles::Join(scratch, items[0]), folder, items[0], &result);
    // The item's name was free, so a sidecar already there of that name
    // belonged to nothing.
    const std::string sidecar = AppleDouble::SidecarPath(QuoltFiles::Join(scratch, items[0]));
    struct stat info;
    if (status == noErr && lstat(sidecar.c_str(), &info) == 0 &&
        ::rename(sidecar.c_str(), AppleDouble::SidecarPath(result).c_str()) != 0)
      status = ErrnoStatus(errno);
  } else if (status == noErr) {
    mode_t mask = umask(0);
    umask(mask);
    chmod(scratch.c_str(), 0777 & ~mask);
    status = MoveToFreeName(scratch, folder, BaseName(Leaf(source->path)), &result);
    if (status == noErr) scratch.clear();
  }
  if (!scratch.empty()) RemoveTree(scratch);
  if (status != noErr) return status;
  auto object = std::make_unique<OpaqueFSObject>();
  object->path = result;
  results->objects.push_back(std::move(object));
  // Only a complete expansion lets the source go: with entries left out,
  // the archive is all that still holds them.
  if (engine->delete_sources && !skipped) DeleteSource(source->path);
  return noErr;
}

OSStatus ArchiveFSObjectList(StuffItEngineRef engine, const char* format, FSObjectListRef items,
                             FSObjectRef destination, FSObjectRef* archive, UInt32) {
  if (engine == nullptr || format == nullptr || items == nullptr || destination == nullptr || archive == nullptr ||
      items->objects.empty())
    return kEngineBadArgument;
  std::vector<std::string> paths;
  for (const auto& object : items->objects) paths.push_back(object->path);
  OSStatus status = MakeArchive(format, paths, destination->path);
  if (status != noErr) return status;
  if (engine->delete_sources)
    for (const std::string& path : paths) DeleteSource(path);
  *archive = new OpaqueFSObject{destination->path};
  return noErr;
}

OSStatus NewFSObjectFromFSSpec(const FSSpec* spec, FSObjectRef* object) {
  if (spec == nullptr || object == nullptr) return paramErr;
  std::string path;
  OSErr status = QuoltFiles::ClassicPath(spec->vRefNum, spec->parID, spec->name, path);
  if (status != noErr && status != fnfErr) return status;
  *object = new OpaqueFSObject{path};
  return noErr;
}

OSStatus NewFSObjectFromFSRef(const FSRef* folder, const char* name, FSObjectRef* object) {
  if (folder == nullptr || object == nullptr || folder->path.empty()) return paramErr;
  std::string path = folder->path;
  if (name != nullptr && name[0] != '\0') {
    std::string disk;
    OSErr status = QuoltFiles::DiskNameFromBytes(name, disk);
    if (status != noErr) return status;
    path = QuoltFiles::Join(path, disk);
  }
  *object = new OpaqueFSObject{path};
  return noErr;
}

OSStatus GetFSSpecFromFSObject(FSObjectRef object, FSSpec* spec) {
  if (object == nullptr || spec == nullptr) return paramErr;
  return QuoltFiles::SpecForPath(object->path, spec);
}

OSStatus DisposeFSObject(FSObjectRef object) {
  delete object;
  return noErr;
}

OSStatus NewFSObjectList(FSObjectListRef* list) {
  if (list == nullptr) return paramErr;
  *list = new OpaqueFSObjectList;
  return noErr;
}

OSStatus AddFSSpecToFSObjectList(FSObjectListRef list, const FSSpec* spec) {
  if (list == nullptr) return paramErr;
  FSObjectRef object;
  OSStatus status = NewFSObjectFromFSSpec(spec, &object);
  if (status != noErr) return status;
  list->objects.emplace_back(object);
  return noErr;
}

OSStatus CountFSObjectList(FSObjectListRef list, UInt32* count) {
  if (list == nullptr || count == nullptr) return paramErr;
  *count = UInt32(list->objects.size());
  return noErr;
}

OSStatus GetNthFSObject(FSObjectListRef list, UInt32 index, FSObjectRef* object) {
  if (list == nullptr || object == nullptr || index >= list->objects.size()) return paramErr;
  *object = list->objects[index].get();
  return noErr;
}

OSStatus DisposeFSObjectList(FSObjectListRef list) {
  delete list;
  return noErr;
}

std::string FSObjectPath(FSObjectRef object) { return object != nullptr ? object->path : std::string(); }
