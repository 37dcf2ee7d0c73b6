/*
 * Wraps the StuffIt engine's calls for telling file formats, expanding files and making archives.
 * Engine objects sit in small owners that dispose of them on scope exit, and most nonzero statuses
 * become exceptions. An expansion runs in three steps over one pending state: PrepareExpansion
 * builds the engine objects, RunExpansion does the work and returns a bare status, and
 * FinishExpansion judges that status and hands back the result. Engines below version 0x703 are
 * opened once and shared by a count of sessions, while later ones give each session its own
 * handle. Archiving takes one engine call, except for the gzipped tar, which takes two.
 */
#include "files/types/StuffItSession.h"

#include "core/Assertions.h"
#include "files/FileNameExtensions.h"
#include "files/FilesAndForks.h"

#include <ostream>
#include <vector>

namespace {

// Set only while a shared engine is open; while it is null, each session closes its own handle.
// Neither this pointer nor the count has a lock, so sessions must be made and destroyed on one
// thread.
StuffItEngineRef sEngineRef = nullptr;
int sSharedCount = 0;

struct ExtraFormat {
  const char* name;
  const char* extension;
};
// Known by extension although the engine's own list does not offer them.
const ExtraFormat kExtraFormats[] = {{"rar", "rar"}, {"gz", "tgz"}, {"lha", "lha"}, {"bz2", "bz2"}};

// Zero is success and anything else leaves as a StuffItError, so code after a Check may rely on
// what the call filled in.
void Check(OSStatus status) {
  if (status != 0) ThrowWithReport(StuffItError(status));
}

// Owners of engine objects, disposed of on every path.
class FSObject {
 public:
  FSObject() = default;
  explicit FSObject(const FSSpec& spec) { Check(NewFSObjectFromFSSpec(&spec, &object_)); }
  // A folder and a name in it; no folder gives an empty owner.
  FSObject(const FSSpec* folder, const std::string& name) {
    if (folder == nullptr) return;
    FSRef ref;
    OSErr status = FSpMakeFSRef(folder, &ref);
    if (status != noErr) ThrowWithReport(OSError(status));
    // An empty name goes in as null; Expansion uses this to name the destination folder itself.
    Check(NewFSObjectFromFSRef(&ref, name.empty() ? nullptr : name.c_str(), &object_));
  }
  ~FSObject() { DisposeFSObject(object_); }
  FSObject(const FSObject&) = delete;
  FSObject& operator=(const FSObject&) = delete;
  FSObjectRef get() const { return object_; }
  // For engine calls that fill in a new object. The owner must still be empty, or the object it
  // holds would be overwritten and never disposed of.
  FSObjectRef* Address() {
    QUOLT_INLINE_CHECK(object_ == nullptr, "StuffItSession.cp");
    return &object_;
  }

 private:
  FSObjectRef object_ = nullptr;
};

class FSObjectList {
 public:
  FSObjectList() { Check(NewFSObjectList(&list_)); }
  // Delegates to the default constructor first: once that has finished, the destructor runs even
  // if adding an item throws, so a half-filled list is still disposed of.
  FSObjectList(const FSSpec* specs, UInt32 count) : FSObjectList() {
    for (UInt32 i = 0; i < count; ++i) Check(AddFSSpecToFSObjectList(list_, &specs[i]));
  }
  ~FSObjectList() { DisposeFSObjectList(list_); }
  FSObjectList(const FSObjectList&) = delete;
  FSObjectList& operator=(const FSObjectList&) = delete;
  FSObjectListRef get() const { return list_; }

 private:
  FSObjectListRef list_ = nullptr;
};

class FormatIterator {
 public:
  explicit FormatIterator(StuffItEngineRef engine) { Check(NewFormatIterator(engine, &iterator_)); }
  ~FormatIterator() { DisposeFormatIterator(iterator_); }
  FormatIterator(const FormatIterator&) = delete;
  FormatIterator& operator=(const FormatIterator&) = delete;
  // False after the last format.
  bool Next(FormatRef* format) { return GetNextFormat(iterator_, format) == 0; }

 private:
  FormatIteratorRef iterator_ = nullptr;
};

// Brings both spellings to one form: "sit" becomes ".sit" and ".sit" stays. An empty extension
// stays empty instead of turning into a lone dot.
std::string Dotted(const std::string& extension) {
  return extension.empty() || extension[0] == '.' ? extension : "." + extension;
}

// Takes the bytes from the highest down, with shifts of 24, 16, 8 and 0, so the code 'TEXT' prints
// as TEXT whatever the machine's byte order.
std::string TypeText(OSType type) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) text[size_t(i)] = char((type >> (24 - 8 * i)) & 0xFF);
  return text;
}

void Indent(std::ostream& out, long level) {
  for (long i = 0; i < level; ++i) out << "    ";
}

}  // namespace

SInt16 StuffItSession::GetEngineVersion() {
  static const SInt16 version = GetStuffItEngineLibraryVersion();
  return version;
}

bool StuffItSession::EngineAvailable() {
  // The engine is a library of the program here, never missing; only its
  // version decides.
  static const bool available = GetEngineVersion() >= 0x700;
  return available;
}

bool StuffItSession::CanArchive(const std::string& format) {
  return EngineAvailable() && (format == "zip" || format == "tar" || format == "gz" || format == "targz");
}

// The index is allocated once for the whole program, so code using this slot on the same stream
// reads and changes the same level. A stream's level starts at zero.
int StuffItSession::IndentationSlot() {
  static const int slot = std::ios_base::xalloc();
  return slot;
}

// The engine's objects of one expansion, made and read on the main thread.
struct StuffItSession::Expansion {
  FSObjectList results;
  FSObject from;
  FSObject to;
  Expansion(const FSSpec& source, const FSSpec* destination_folder)
      : from(source), to(destination_folder, std::string()) {}
};

// With version 0x702, the first session opens the engine and sets the count to 1, and a second one
// borrows the handle and makes it 2. From 0x703 on, sEngineRef stays null and each session opens
// its own.
StuffItSession::StuffItSession() {
  if (!EngineAvailable()) ThrowWithReport(StuffItError(kEngineNotAvailable));
  if (sEngineRef != nullptr) {
    mEngineRef = sEngineRef;
    ++sSharedCount;
    return;
  }
  Check(OpenStuffItEngine(&mEngineRef));
  if (GetEngineVersion() < 0x700) {
    CloseStuffItEngine(mEngineRef);
    mEngineRef = nullptr;
    ThrowWithReport(StuffItError(kEngineNotAvailable));
  }
  // Older engines could be opened only once per process.
  if (GetEngineVersion() < 0x703) {
    sEngineRef = mEngineRef;
    sSharedCount = 1;
  }
}

StuffItSession::~StuffItSession() {
  if (sEngineRef != nullptr) {
    QUOLT_INLINE_CHECK(sEngineRef == mEngineRef, "StuffItSession.cp");
    // The count is compared before it drops: of two sessions, the first to go sees 2 and leaves
    // the engine open, the last sees 1 and closes it. Clearing the pointer lets a later session
    // open the engine afresh.
    if (sSharedCount-- == 1) {
      CloseStuffItEngine(sEngineRef);
      sEngineRef = nullptr;
    }
  } else {
    CloseStuffItEngine(mEngineRef);
  }
}

StuffItEngineRef StuffItSession::GetEngineRef() const {
  QUOLT_INLINE_CHECK(mEngineRef != nullptr, "StuffItSession.cp");
  return mEngineRef;
}

// An unknown format is an ordinary answer, given as an empty string; other failures throw.
std::string StuffItSession::DetermineFormat(const FSSpec& file) {
  FSObject object(file);
  std::string format;
  OSStatus status = DetermineFileFormat(GetEngineRef(), object.get(), &format);
  if (status == kEngineUnknownFormat) return {};
  Check(status);
  return format;
}

// Returns the format's name, or an empty string. The engine's own formats are tried before the
// extra ones, and a hit is cached under the spelling asked for, so "sit" and ".sit" get separate
// entries. A miss is not cached and walks the formats again next time.
std::string StuffItSession::FormatForExtension(const std::string& extension) {
  auto cached = extension_cache_.find(extension);
  if (cached != extension_cache_.end()) return cached->second;
  FormatIterator formats(GetEngineRef());
  FormatRef format;
  while (formats.Next(&format)) {
    std::string own;
    Check(GetFormatExtension(format, &own));
    if (!own.empty() && Dotted(own) == Dotted(extension)) {
      std::string name;
      Check(GetFormatName(format, &name));
      return extension_cache_[extension] = name;
    }
  }
  // Compared without Dotted, so the match needs the bare extension: "tgz" gives "gz".
  for (const ExtraFormat& extra : kExtraFormats)
    if (extension == extra.extension) return extension_cache_[extension] = extra.name;
  return {};
}

// Unlike FormatForExtension, this caches misses too, as empty strings. 'TEXT' gets an empty answer
// without asking the engine, even if a format lists it.
std::string StuffItSession::FormatForFileType(OSType file_type) {
  auto cached = type_cache_.find(file_type);
  if (cached != type_cache_.end()) return cached->second;
  std::string result;
  if (file_type != FOUR_CHAR_CODE("TEXT")) {
    FormatIterator formats(GetEngineRef());
    FormatRef format;
    // The result is tested before Next, so the first format that matches ends the walk.
    while (result.empty() && formats.Next(&format)) {
      OSType types[3];
      Check(GetFormatPrimaryFileType(format, &types[0]));
      Check(GetFormatSecondaryFileType(format, &types[1]));
      Check(GetFormatTertiaryFileType(format, &types[2]));
      // Zero marks an unused type slot, so a file type of zero matches no format.
      for (OSType type : types)
        if (type != 0 && type == file_type) {
          Check(GetFormatName(format, &result));
          break;
        }
    }
  }
  return type_cache_[file_type] = result;
}

bool StuffItSession::ExpandOrDecode(const FSSpec& source, const FSSpec* destination_folder, FSSpec& result,
                                    bool delete_source) {
  PrepareExpansion(source, destination_folder, delete_source);
  return FinishExpansion(RunExpansion(), result);
}

// Deletion of the source is a setting of the engine, not an argument of the expansion, so it is
// set every time, also when false.
void StuffItSession::PrepareExpansion(const FSSpec& source, const FSSpec* destination_folder, bool delete_source) {
  Check(SetDeleteAction(GetEngineRef(), delete_source));
  // The old objects go before the new ones are made. If making them throws, nothing is left
  // pending and RunExpansion reports a bad argument.
  expansion_.reset();
  expansion_ = std::make_unique<Expansion>(source, destination_folder);
}

// Gives failures back as a status instead of throwing; pass it to FinishExpansion, which also
// releases the pending objects.
OSStatus StuffItSession::RunExpansion() {
  if (!expansion_) return kEngineBadArgument;
  return ExpandOrDecodeFile(mEngineRef, expansion_->from.get(), expansion_->to.get(), expansion_->results.get(), 0);
}

bool StuffItSession::FinishExpansion(OSStatus status, FSSpec& result) {
  // Taken out of the member first, so the engine objects are released on every way out, exceptions
  // included.
  std::unique_ptr<Expansion> expansion = std::move(expansion_);
  // Nothing to expand is not an error: the caller gets false and the result is left untouched.
  if (status == kEngineNothingExpanded || status == kEngineUnknownFormat) return false;
  Check(status);
  QUOLT_INLINE_CHECK(expansion != nullptr, "StuffItSession.cp");
  if (!expansion) return false;
  UInt32 count = 0;
  Check(CountFSObjectList(expansion->results.get(), &count));
  QUOLT_INLINE_CHECK(count == 1, "StuffItSession.cp");
  FSObjectRef first;
  Check(GetNthFSObject(expansion->results.get(), 0, &first));
  Check(GetFSSpecFromFSObject(first, &result));
  return true;
}

void StuffItSession::CancelExpansion() { ::CancelExpansion(mEngineRef); }

// The delete choice is set on the engine before the work starts; for "targz" it governs the tar
// step, which is the one that reads the caller's items.
void StuffItSession::Archive(const FSSpec* items, UInt32 count, const FSSpec& destination_folder,
                             const std::string& name, const std::string& format, FSSpec& result, bool delete_sources) {
  StuffItEngineRef engine = GetEngineRef();
  Check(SetDeleteAction(engine, delete_sources));
  Check(SetNoRecompression(engine, true));
  FSObjectList list(items, count);
  FSObject archive;
  if (format != "targz") {
    FSObject destination(&destination_folder, name);
    Check(ArchiveFSObjectList(engine, format.c_str(), list.get(), destination.get(), archive.Address(), 0));
  } else {
    // A gzipped tar is made in two steps: the tar in a temporary folder of
    // its own, then the gzip of it where it was asked for.
    std::string tar_name = RemoveExtension(name);
    FSVolumeRefNum volume = 0;
    SInt32 folder = 0;
    OSErr status = tar_name.empty() ? getChewableFolder(&volume, &folder)
                                    : chooseTemporaryFolder(tar_name.c_str(), &volume, &folder);
    if (status != noErr) ThrowWithReport(OSError(status));
    // The gzip takes the tar's name: the tar must not lie in the gzip's folder.
    FSVolumeRefNum destination_volume = 0;
    SInt32 destination_id = 0;
    // A destination whose location can't be found skips the comparison, and the chosen folder is
    // used as it is.
    if (getFolderLocation(&destination_folder, &destination_volume, &destination_id) == noErr &&
        destination_volume == volume && destination_id == folder) {
      SInt32 own = 0;
      status = createFolderUnicode(volume, folder, "QuolBBTemp", &own, false);
      if (status != noErr) ThrowWithReport(OSError(status));
      folder = own;
    }
    FSSpec temporary;
    status = makeFolderFSSpec(volume, folder, &temporary);
    if (status != noErr) ThrowWithReport(OSError(status));
    // Declared outside the inner block because its location is still needed for the gzip step,
    // while the destination object can go at once.
    FSObject tar;
    {
      FSObject tar_destination(&temporary, tar_name);
      Check(ArchiveFSObjectList(engine, "tar", list.get(), tar_destination.get(), tar.Address(), 0));
    }
    FSSpec tar_spec;
    Check(GetFSSpecFromFSObject(tar.get(), &tar_spec));
    // The intermediate tar goes once the gzip is made, and so does its
    // temporary folder.
    Check(SetDeleteAction(engine, true));
    FSObjectList tar_list(&tar_spec, 1);
    FSObject destination(&destination_folder, name);
    // The status is kept rather than checked at once, so that a failed gzip still removes the tar
    // before the exception leaves.
    OSStatus gzip = ArchiveFSObjectList(engine, "gz", tar_list.get(), destination.get(), archive.Address(), 0);
    if (gzip != 0) deleteTemporaryItem(&tar_spec);
    Check(gzip);
    deleteTemporaryItem(&tar_spec);
    // Puts back the caller's choice, which the gzip step had replaced with true on this same
    // engine.
    Check(SetDeleteAction(engine, delete_sources));
  }
  Check(GetFSSpecFromFSObject(archive.get(), &result));
}

void StuffItSession::SetExpansionLimit(UInt64 bytes) { Check(::SetExpansionLimit(GetEngineRef(), bytes)); }

void StuffItSession::SetExpansionNameRule(std::function<std::string(const std::string&)> rule) {
  Check(::SetExpansionNameRule(GetEngineRef(), std::move(rule)));
}

void StuffItSession::SetExpansionEntryLimit(UInt64 entries) {
  Check(::SetExpansionEntryLimit(GetEngineRef(), entries));
}

void StuffItSession::WriteInfo(std::ostream& out) {
  // A reference into the stream's own storage, so the increments below take effect on the stream.
  // They are paired with decrements, and a normal return leaves the level as it was found.
  long& level = out.iword(IndentationSlot());
  if (!EngineAvailable()) {
    Indent(out, level);
    out << "Archive support: not available\n";
    return;
  }
  Indent(out, level);
  out << "Archive support: available\n";
  // Made only after the availability test, since the constructor throws without a usable engine.
  // The iterator is declared after it and so is disposed of before the engine can close.
  StuffItSession session;
  FormatIterator formats(session.GetEngineRef());
  FormatRef format;
  while (formats.Next(&format)) {
    std::string name, extension;
    Check(GetFormatName(format, &name));
    Check(GetFormatExtension(format, &extension));
    Indent(out, level);
    out << name << "\n";
    ++level;
    if (!extension.empty()) {
      Indent(out, level);
      out << "Extension: " << extension << "\n";
    }
    OSType types[3];
    Check(GetFormatPrimaryFileType(format, &types[0]));
    Check(GetFormatSecondaryFileType(format, &types[1]));
    Check(GetFormatTertiaryFileType(format, &types[2]));
    for (OSType type : types)
      if (type != 0 && type != FOUR_CHAR_CODE("????")) {
        Indent(out, level);
        out << "File type: " << TypeText(type) << "\n";
      }
    --level;
  }
  Indent(out, level);
  out << "Additional formats:\n";
  ++level;
  for (const ExtraFormat& extra : kExtraFormats) {
    Indent(out, level);
    out << extra.name << "\n";
    ++level;
    Indent(out, level);
    out << "Extension: " << extra.extension << "\n";
    --level;
  }
  --level;
}
