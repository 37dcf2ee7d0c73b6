/*
 * Copies a file or a whole folder tree through the File Manager, and deletes trees. copy_object
 * inspects both ends, sets up a CopyContext with the buffer and the traits of the destination, and
 * hands over to CopyFile or CopyFolder. A name clash is settled before the copy and tidied up
 * after it, so that a replaced item can be put back on failure. Inside a folder, a failing item is
 * recorded and the copy goes on; the first such error is reported at the end. Drop boxes take a
 * separate course throughout, because their items cannot be changed afterwards.
 */
#include "files/FileTreeCopy.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <list>
#include <memory>
#include <new>
#include <random>
#include <vector>

namespace {

// The number of entries fetched in one bulk call; the three arrays in CopyFolder are sized by it.
constexpr UInt32 kBulkCount = 80;
constexpr OSType kBusyFileType = FOUR_CHAR_CODE("bzy ");
// Octal 0700: read, write and search for the owner, added while an item is being filled.
constexpr UInt16 kOwnerReadWriteSearch = 0x1C0;
// Nine units without a terminator; ResolveClash passes the length 9 as a literal, so the two must
// change together.
const UniChar kDeleteMeName[] = {'.', 'D', 'e', 'l', 'e', 't', 'e', 'M', 'e'};

// Settings and scratch space shared by one copy_object call. bufferSize is a multiple of 512, and
// CopyForkData relies on that when it pads a block.
struct CopyContext {
  std::unique_ptr<char[]> buffer;
  ByteCount bufferSize = 0;
  bool destinationIsDropBox = false;
  bool destinationIsLocal = true;
  UInt32 clashAction = 0;
  // The first failure of an item inside a copied folder.
  OSErr firstItemError = noErr;
};

struct FolderWork {
  FSRef source;
  FSRef copy;
  // The depth of the items in this folder, as the filter is told it: 0 for those directly in the
  // copied folder.
  ItemCount level;
};

// A view into the catalog's own bytes, so writing through it changes the record itself.
FileInfo& FileInfoOf(FSCatalogInfo& info) { return *reinterpret_cast<FileInfo*>(info.finderInfo); }
FolderInfo& FolderInfoOf(FSCatalogInfo& info) { return *reinterpret_cast<FolderInfo*>(info.finderInfo); }

OSErr VolumeParms(FSVolumeRefNum volume, GetVolParmsInfoBuffer& parms, SInt32& size) {
  HParamBlockRec pb;
  pb.ioVRefNum = volume;
  pb.ioBuffer = reinterpret_cast<Ptr>(&parms);
  pb.ioReqCount = 32 < sizeof parms ? 32 : SInt32(sizeof parms);
  // Zeroed first, so that fields beyond what the volume fills in read as zero. The caller learns
  // from size how far the answer reaches.
  std::memset(&parms, 0, sizeof parms);
  OSErr status = PBHGetVolParmsSync(&pb);
  size = pb.ioActCount;
  return status;
}

// The copy buffer for one volume: from its speed grade, 256 KiB without one.
ByteCount VolumeBufferSize(FSVolumeRefNum volume) {
  GetVolParmsInfoBuffer parms;
  SInt32 size = 0;
  SInt32 grade = 0;
  // The grade counts only if the answer is long enough to contain it. Zero or negative values are
  // speeds with the sign turned round; a positive one is ignored.
  if (VolumeParms(volume, parms, size) == noErr && size_t(size) >= offsetof(GetVolParmsInfoBuffer, vMVolumeGrade) + 4 &&
      parms.vMVolumeGrade <= 0)
    grade = -parms.vMVolumeGrade;
  if (grade == 0) return 262144;
  // A quarter of the grade, rounded down to whole 512-byte blocks: a grade of 1000000 gives 250000
  // and then 249856. The limits, 1 KiB and 2 MiB, are themselves multiples of 512.
  ByteCount bytes = ByteCount(grade / 4) / 512 * 512;
  return std::clamp<ByteCount>(bytes, 1024, 2097152);
}

// The creation date a folder carries while it is being filled.
UTCDateTime MarkerCreationDate() {
  static const UTCDateTime marker = [] {
    // The constant is a local time in seconds since 1904. It is moved to the Unix epoch of 1970
    // only to ask for the zone's offset at that date, which is then taken off: one hour east of
    // UTC gives 1329262496. The static keeps the first result for the life of the process.
    SInt64 local = 1329266096;
    time_t as_unix = time_t(local - 2082844800);
    struct tm parts;
    localtime_r(&as_unix, &parts);
    UInt64 utc = UInt64(local - parts.tm_gmtoff);
    return UTCDateTime{UInt16(utc >> 32), UInt32(utc), 0};
  }();
  return marker;
}

// A lookup that fails for any reason counts as "not there"; the create or rename that follows
// still reports a real clash.
bool NameExists(const FSRef* folder, const HFSUniStr255& name) {
  FSRef found;
  return FSMakeFSRefUnicode(folder, name.length, name.unicode, kTextEncodingUnknown, &found) == noErr;
}

// Resolves a clash of name in destDir; setAside receives an item renamed to ".DeleteMe".
OSErr ResolveClash(const CopyContext& context, const FSRef* destDir, HFSUniStr255& name, FSRef& setAside,
                   bool& haveSetAside) {
  haveSetAside = false;
  FSRef existing;
  OSErr status = FSMakeFSRefUnicode(destDir, name.length, name.unicode, kTextEncodingUnknown, &existing);
  // No clash: the name stays as it is and nothing is set aside.
  if (status == fnfErr) return noErr;
  if (status != noErr) return status;
  if (context.clashAction == kCopyReplaceOnClash) {
    // The old item is renamed, not deleted, so that CleanUpClash can give it back its name if the
    // copy fails. If this rename fails, the copy ends before anything was created.
    status = FSRenameUnicode(&existing, 9, kDeleteMeName, kTextEncodingUnknown, &setAside);
    if (status == noErr) haveSetAside = true;
    return status;
  }
  if (context.clashAction == kCopyRenameOnClash) {
    // "name 1.ext" .. "name 9.ext"; a dot that starts the name is no extension.
    if (name.length > 253) return dupFNErr;
    // Looks for the last dot, leaving out the first unit. "photo.jpg" splits at 5 and becomes
    // "photo 1.jpg"; "a.tar.gz" becomes "a.tar 1.gz"; ".profile" has no split and becomes
    // ".profile 1". The two added units are why names above 253 were refused.
    UInt16 at = name.length;
    for (UInt16 i = name.length; i > 1; --i)
      if (name.unicode[i - 1] == '.') {
        at = UInt16(i - 1);
        break;
      }
    for (UniChar digit = '1'; digit <= '9'; ++digit) {
      HFSUniStr255 candidate;
      candidate.length = UInt16(name.length + 2);
      std::copy_n(name.unicode, at, candidate.unicode);
      candidate.unicode[at] = ' ';
      candidate.unicode[at + 1] = digit;
      std::copy(name.unicode + at, name.unicode + name.length, candidate.unicode + at + 2);
      if (!NameExists(destDir, candidate)) {
        // Changes the caller's name, which the copy is then created under. If all nine candidates
        // are taken, the name stays unchanged and the clash surfaces on creation.
        name = candidate;
        return noErr;
      }
    }
  }
  // Creating the copy fails on the clash.
  return noErr;
}

// Ends what ResolveClash began. After success the old item is deleted, and a failure to do so
// becomes the result of the copy. After a failure the partial copy has to go first, because it
// occupies the name the old item needs back; the original error is kept. An empty path in copy
// means that none was created.
OSErr CleanUpClash(OSErr status, const FSRef* destDir, const HFSUniStr255& name, FSRef& setAside, bool haveSetAside,
                   const FSRef* copy) {
  if (!haveSetAside) return status;
  if (status == noErr) return delete_object(&setAside);
  if (copy != nullptr && !copy->path.empty()) delete_object(copy);
  (void)destDir;
  FSRenameUnicode(&setAside, name.length, name.unicode, kTextEncodingUnknown, nullptr);
  return status;
}

OSErr CopyForkData(CopyContext& context, FSIORefNum source, FSIORefNum destination, SInt64 size) {
  // Reserving the full size first lets a full disk show before data is written.
  OSErr status = FSAllocateFork(destination, kFSAllocNoRoundUpMask, fsFromStart, 0, UInt64(size), nullptr);
  if (status != noErr) return status;
  SInt64 done = 0;
  while (done < size) {
    ByteCount piece = ByteCount(std::min<SInt64>(size - done, SInt64(context.bufferSize)));
    ByteCount got = 0;
    status = FSReadFork(source, fsAtMark | noCacheMask, 0, piece, context.buffer.get(), &got);
    if (status != noErr) return status;
    ByteCount to_write = piece;
    // Local volumes take whole blocks; the fork is cut back afterwards.
    if (context.destinationIsLocal && piece % 512 != 0) {
      // Only the last piece can be uneven, since the buffer holds whole blocks; for the same
      // reason the padding fits in it. With a buffer of 1024 and a size of 1300, the pieces are
      // 1024 and 276; the second is written as 512, and the fork of 1536 bytes is then cut to
      // 1300.
      to_write = (piece + 511) / 512 * 512;
      std::memset(context.buffer.get() + piece, 0, to_write - piece);
    }
    status = FSWriteFork(destination, fsAtMark | noCacheMask, 0, to_write, context.buffer.get(), nullptr);
    if (status != noErr) return status;
    done += SInt64(piece);
  }
  if (context.destinationIsLocal && size % 512 != 0) status = FSSetForkSize(destination, fsFromStart, size);
  return status;
}

OSErr CopyOneFork(CopyContext& context, const FSRef* source, const FSRef* destination, const HFSUniStr255& fork,
                  SInt64 size) {
  FSIORefNum in = 0, out = 0;
  OSErr status = FSOpenFork(destination, fork.length, fork.unicode, fsWrPerm, &out);
  if (status != noErr) return status;
  status = FSOpenFork(source, fork.length, fork.unicode, fsRdPerm, &in);
  if (status == noErr) {
    status = CopyForkData(context, in, out, size);
    OSErr closed = FSCloseFork(in);
    if (status == noErr) status = closed;
  }
  // A close can report a late write error, so its status counts when nothing failed before. The
  // first error wins.
  OSErr closed = FSCloseFork(out);
  return status != noErr ? status : closed;
}

// Recreates each fork of the source on the copy. Ordinary destinations get their data fork by fork
// within the loop; for a drop box the loop only opens the forks, and the data follows in the
// second loop.
OSErr CopyForks(CopyContext& context, const FSRef* source, const FSRef* destination) {
  struct PendingFork {
    HFSUniStr255 name;
    SInt64 size;
    FSIORefNum out;
  };
  std::vector<PendingFork> pending;
  CatPositionRec iterator;
  OSErr status = noErr;
  for (;;) {
    HFSUniStr255 fork;
    SInt64 size = 0;
    status = FSIterateForks(source, &iterator, &fork, &size, nullptr);
    if (status == errFSNoMoreItems) {
      status = noErr;
      break;
    }
    if (status != noErr) break;
    OSErr created = FSCreateFork(destination, fork.length, fork.unicode);
    if (!context.destinationIsDropBox) {
      // On a server a fork that exists already is accepted; on a local volume it is an error.
      if (created != noErr && !(created == errFSForkExists && !context.destinationIsLocal)) {
        status = created;
        break;
      }
      // An empty fork is created but needs no data, so it is not opened.
      if (size > 0 && (status = CopyOneFork(context, source, destination, fork, size)) != noErr) break;
    } else {
      // A drop box's item cannot be opened again once closed: open every fork first.
      if (created != noErr && created != afpAccessDenied) {
        status = created;
        break;
      }
      // An out of 0 marks an empty fork. An entry joins the list only after its open has
      // succeeded, so the later loop closes nothing that was not opened.
      PendingFork entry{fork, size, 0};
      if (size > 0 && (status = FSOpenFork(destination, fork.length, fork.unicode, fsWrPerm, &entry.out)) != noErr)
        break;
      pending.push_back(entry);
    }
  }
  // Runs after a failure too: the copying is skipped, but the forks opened so far must still be
  // closed.
  for (auto& entry : pending) {
    if (entry.out == 0) continue;
    if (status == noErr) {
      FSIORefNum in = 0;
      status = FSOpenFork(source, entry.name.length, entry.name.unicode, fsRdPerm, &in);
      if (status == noErr) {
        status = CopyForkData(context, in, entry.out, entry.size);
        FSCloseFork(in);
      }
    }
    OSErr closed = FSCloseFork(entry.out);
    if (status == noErr) status = closed;
  }
  return status;
}

// Finder comments travel with their items.
OSErr CopyComment(const FSRef* source, const FSRef* destination) {
  FSSpec from, to;
  OSErr status = FSGetCatalogInfo(source, kFSCatInfoNone, nullptr, nullptr, &from, nullptr);
  if (status == noErr) status = FSGetCatalogInfo(destination, kFSCatInfoNone, nullptr, nullptr, &to, nullptr);
  if (status != noErr) return status;
  char comment[256];
  DTPBRec pb;
  pb.ioVRefNum = from.vRefNum;
  // Opens the desktop database of the source's volume; the same block is later opened again for
  // the destination's, as the two volumes may differ.
  if ((status = PBDTOpenInform(&pb)) != noErr) return status;
  pb.ioNamePtr = from.name;
  pb.ioDirID = from.parID;
  pb.ioDTBuffer = comment;
  pb.ioDTReqCount = sizeof comment - 1;
  status = PBDTGetCommentSync(&pb);
  // An item without a comment is the usual case and counts as success.
  if (status == afpItemNotFound) return noErr;
  if (status != noErr) return status;
  pb.ioVRefNum = to.vRefNum;
  // The name would otherwise still be the source's; cleared, it leaves the volume number alone to
  // choose the database.
  pb.ioNamePtr = nullptr;
  if ((status = PBDTOpenInform(&pb)) != noErr) return status;
  pb.ioNamePtr = to.name;
  pb.ioDirID = to.parID;
  // The buffer still holds the comment, so only the number of bytes actually read is written.
  pb.ioDTReqCount = pb.ioDTActCount;
  return PBDTSetCommentSync(&pb);
}

// A name no item of the folder has, for a file while it is being written.
OSErr TemporaryName(const FSRef* folder, HFSUniStr255& name) {
  static std::mt19937_64 random{std::random_device{}()};
  static const char kDigits[] = "0123456789abcdef";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const char* prefix = ".quolt-copy-";
    name.length = 0;
    for (const char* p = prefix; *p != '\0'; ++p) name.unicode[name.length++] = UniChar(*p);
    UInt64 bits = random();
    for (int i = 0; i < 12; ++i, bits >>= 4) name.unicode[name.length++] = UniChar(kDigits[bits & 15]);
    if (!NameExists(folder, name)) return noErr;
  }
  return dupFNErr;
}

// Writes the file under a temporary name and renames it as the last step. Two sets of facts are in
// play: info is what the file is created with, and realInfo is what it ends up with.
OSErr CopyFile(CopyContext& context, const FSRef* source, const FSCatalogInfo& sourceInfo, const FSRef* destDir,
               const HFSUniStr255& name, FSRef* newRef, FSSpec* newSpec) {
  FSCatalogInfo realInfo = sourceInfo;
  // The Finder sets this flag once it has placed an item; the copy is new to it.
  FileInfoOf(realInfo).finderFlags &= UInt16(~kHasBeenInited);
  FSCatalogInfo info = realInfo;
  // Marks the file as busy until realInfo is written. A drop box gets the true type at once, as it
  // cannot be corrected there later.
  if (!context.destinationIsDropBox) FileInfoOf(info).fileType = kBusyFileType;
  // A locked or read-only source would otherwise yield a copy that cannot be filled.
  info.nodeFlags &= UInt16(~kFSNodeLockedMask);
  info.permissions.mode |= kOwnerReadWriteSearch;
  // Spares copying all the data for a name that is already taken. The rename at the end decides
  // again.
  if (NameExists(destDir, name)) return dupFNErr;

  HFSUniStr255 temporary;
  OSErr status = TemporaryName(destDir, temporary);
  FSRef made;
  if (status == noErr)
    status = FSCreateFileUnicode(destDir, temporary.length, temporary.unicode, kFSCatInfoSettableInfo, &info, &made,
                                 nullptr);
  if (status != noErr) return status;
  status = CopyForks(context, source, &made);
  if (status == noErr) status = CopyComment(source, &made);
  if (status == noErr && !context.destinationIsDropBox)
    status = FSSetCatalogInfo(
        &made, kFSCatInfoNodeFlags | kFSCatInfoAllDates | kFSCatInfoPermissions | kFSCatInfoFinderInfo, &realInfo);
  // Only a complete file ever carries the wanted name.
  FSRef renamed;
  if (status == noErr) status = FSRenameUnicode(&made, name.length, name.unicode, kTextEncodingUnknown, &renamed);
  if (status != noErr) {
    // The unfinished file is removed here, which is why copy_object passes no copy to
    // CleanUpClash.
    FSDeleteObject(&made);
    return status;
  }
  if (newRef != nullptr) *newRef = renamed;
  if (newSpec != nullptr) status = FSGetCatalogInfo(&renamed, kFSCatInfoNone, nullptr, nullptr, newSpec, nullptr);
  return status;
}

// Creates the folder with its forks and comment but without contents. It is made unlocked and open
// to its owner so that items can be added; CopyFolder puts the permissions back afterwards. newRef
// must not be null, because the later steps work through it.
OSErr CreateFolder(CopyContext& context, const FSRef* source, const FSCatalogInfo& sourceInfo, const FSRef* destDir,
                   const HFSUniStr255& name, FSRef* newRef) {
  FSCatalogInfo info = sourceInfo;
  FolderInfoOf(info).finderFlags &= UInt16(~kHasBeenInited);
  info.nodeFlags &= UInt16(~kFSNodeLockedMask);
  info.permissions.mode |= kOwnerReadWriteSearch;
  OSErr status = FSCreateDirectoryUnicode(destDir, name.length, name.unicode, kFSCatInfoSettableInfo, &info, newRef,
                                          nullptr, nullptr);
  if (status == noErr) status = CopyForks(context, source, newRef);
  if (status == noErr) status = CopyComment(source, newRef);
  return status;
}

// Calls the filter for an item; true means stop.
bool Filter(CopyObjectFilterProcPtr filter, void* data, Boolean changed, ItemCount level, OSErr status,
            FSCatalogInfoBitmap whichInfo, FSCatalogInfo& info, const FSRef* newRef, bool wantSpec,
            const HFSUniStr255* name) {
  if (filter == nullptr) return false;
  FSSpec spec;
  FSSpec* specPointer = nullptr;
  // The record already holds the settable fields from the source; only the others are fetched from
  // the new item. A failed item has no reference to ask, so it is passed on as it stands.
  if (status == noErr && (whichInfo & ~kFSCatInfoSettableInfo))
    FSGetCatalogInfo(newRef, whichInfo & ~kFSCatInfoSettableInfo, &info, nullptr, nullptr, nullptr);
  if (wantSpec && status == noErr &&
      FSGetCatalogInfo(newRef, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr) == noErr)
    specPointer = &spec;
  // The specification lives only for this call; a filter that wants it later must copy it.
  return filter(changed, level, status, &info, newRef, specPointer, name, data);
}

// Creates the top folder and then works through a list of folders instead of recursing, so that
// one set of bulk arrays serves every depth. Only a stop by the filter, or a failure at the top
// folder, ends the copy early.
OSErr CopyFolder(CopyContext& context, const FSRef* source, const FSRef* destDir, const HFSUniStr255* newName,
                 ItemCount maxLevels, FSCatalogInfoBitmap whichInfo, bool wantSpec, bool wantName,
                 CopyObjectFilterProcPtr filter, void* data, FSRef* newRef) {
  std::unique_ptr<FSCatalogInfo[]> infos(new (std::nothrow) FSCatalogInfo[kBulkCount]);
  std::unique_ptr<FSRef[]> refs(new (std::nothrow) FSRef[kBulkCount]);
  std::unique_ptr<HFSUniStr255[]> names(new (std::nothrow) HFSUniStr255[kBulkCount]);
  if (!infos || !refs || !names) return memFullErr;

  FSCatalogInfo info;
  HFSUniStr255 name;
  OSErr status = FSGetCatalogInfo(source, kFSCatInfoSettableInfo, &info, &name, nullptr, nullptr);
  if (status != noErr) return status;
  if (newName != nullptr) name = *newName;
  // Taken before the marker date goes into info, so that the top folder can get its true creation
  // date at the end.
  const FSCatalogInfo kept = info;
  FSRef setAside;
  bool haveSetAside = false;
  status = ResolveClash(context, destDir, name, setAside, haveSetAside);
  if (status != noErr) return status;
  if (!context.destinationIsDropBox) info.createDate = MarkerCreationDate();
  FSRef top;
  status = CreateFolder(context, source, info, destDir, name, &top);
  if (status == noErr &&
      Filter(filter, data, false, 0, status, whichInfo, info, &top, wantSpec, wantName ? &name : nullptr))
    status = kCopyStoppedByFilterErr;

  if (status == noErr) {
    std::list<FolderWork> work{FolderWork{*source, top, 0}};
    // Subfolders get their dates and permissions once they are filled, the
    // deepest first: a read-only folder must not keep its own items out.
    std::vector<std::pair<FSRef, FSCatalogInfo>> finished;
    // A list, because adding folders behind current must not invalidate the iterator.
    for (auto current = work.begin(); current != work.end() && status == noErr; ++current) {
      std::list<FolderWork> subfolders;
      FSIterator iterator;
      OSErr listing = FSOpenIterator(&current->source, kFSIterateFlat, &iterator);
      if (listing != noErr) {
        // A folder that cannot be listed is passed over and the rest goes on. Denied access is not
        // even recorded.
        if (context.firstItemError == noErr && listing != afpAccessDenied) context.firstItemError = listing;
        continue;
      }
      while (status == noErr) {
        UInt32 count = 0;
        Boolean changed = false;
        listing = FSGetCatalogInfoBulk(iterator, kBulkCount, &count, &changed, kFSCatInfoSettableInfo, infos.get(),
                                       refs.get(), nullptr, names.get());
        // The call that reports the end of the listing can still deliver items, so they are
        // handled before listing is examined.
        for (UInt32 i = 0; i < count && status == noErr; ++i) {
          FSRef made;
          OSErr itemStatus;
          if (infos[i].nodeFlags & kFSNodeIsDirectoryMask) {
            itemStatus = CreateFolder(context, &refs[i], infos[i], &current->copy, names[i], &made);
            // Noted before the filter runs, since Filter may overwrite fields of infos[i] with
            // those of the new item.
            if (itemStatus == noErr && !context.destinationIsDropBox) finished.emplace_back(made, infos[i]);
            // A limit of 0 means none. With a limit of 1, the subfolders at level 0 are created
            // but not filled, because 0 + 1 reaches the limit.
            if (itemStatus == noErr && !(maxLevels != 0 && current->level + 1 >= maxLevels))
              subfolders.push_back(FolderWork{refs[i], made, current->level + 1});
          } else {
            itemStatus = CopyFile(context, &refs[i], infos[i], &current->copy, names[i], &made, nullptr);
          }
          if (itemStatus != noErr && context.firstItemError == noErr) context.firstItemError = itemStatus;
          if (Filter(filter, data, changed, current->level, itemStatus, whichInfo, infos[i], &made, wantSpec,
                     wantName ? &names[i] : nullptr))
            status = kCopyStoppedByFilterErr;
        }
        if (listing != noErr) break;
      }
      FSCloseIterator(iterator);
      if (listing != errFSNoMoreItems && listing != afpAccessDenied && listing != noErr &&
          context.firstItemError == noErr)
        context.firstItemError = listing;
      // Subfolders come before the later siblings of their folder: depth first.
      work.splice(std::next(current), subfolders);
    }
    // Parents were added before their children, so going backwards reaches the children first.
    // This also runs after a stop by the filter, for the folders made until then.
    for (auto folder = finished.rbegin(); folder != finished.rend(); ++folder) {
      OSErr itemStatus = FSSetCatalogInfo(&folder->first, kFSCatInfoAllDates | kFSCatInfoPermissions, &folder->second);
      if (itemStatus != noErr && context.firstItemError == noErr) context.firstItemError = itemStatus;
    }
    if (status == noErr && !context.destinationIsDropBox)
      status = FSSetCatalogInfo(&top, kFSCatInfoCreateDate | kFSCatInfoPermissions, &kept);
  }
  // After a stop by the filter no copy is passed on, so the part copied so far is not deleted.
  status =
      CleanUpClash(status, destDir, name, setAside, haveSetAside, status == kCopyStoppedByFilterErr ? nullptr : &top);
  if (status == noErr && newRef != nullptr) *newRef = top;
  return status;
}

}  // namespace

OSErr copy_object(const FSRef* source, const FSRef* destDir, const HFSUniStr255* newName, ItemCount maxLevels,
                  FSCatalogInfoBitmap whichInfo, UInt32 clashAction, Boolean wantFSSpec, Boolean wantName,
                  CopyObjectFilterProcPtr filterProcPtr, void* yourDataPtr, FSRef* newObjectRef,
                  FSSpec* newObjectSpec) {
  if (source == nullptr || destDir == nullptr) return paramErr;
  CopyContext context;
  context.clashAction = clashAction;
  bool wantSpec = wantFSSpec && filterProcPtr != nullptr;
  bool wantNames = wantName && filterProcPtr != nullptr;

  FSCatalogInfo sourceInfo, destInfo;
  OSErr status =
      FSGetCatalogInfo(source, kFSCatInfoNodeFlags | kFSCatInfoVolume, &sourceInfo, nullptr, nullptr, nullptr);
  if (status == noErr)
    status =
        FSGetCatalogInfo(destDir, kFSCatInfoNodeFlags | kFSCatInfoPermissions | kFSCatInfoVolume | kFSCatInfoNodeID,
                         &destInfo, nullptr, nullptr, nullptr);
  if (status != noErr) return status;
  if (!(destInfo.nodeFlags & kFSNodeIsDirectoryMask)) return errFSNotAFolder;

  context.bufferSize = VolumeBufferSize(sourceInfo.volume);
  // Between two volumes the smaller buffer is used, which keeps it a multiple of 512.
  if (destInfo.volume != sourceInfo.volume)
    context.bufferSize = std::min(context.bufferSize, VolumeBufferSize(destInfo.volume));
  context.buffer.reset(new (std::nothrow) char[context.bufferSize]);
  if (!context.buffer) return memFullErr;

  // A drop box lets the user add items but not see them.
  HParamBlockRec access;
  access.ioVRefNum = destInfo.volume;
  access.ioDirID = SInt32(destInfo.nodeID);
  status = PBHGetDirAccessSync(&access);
  // The top byte holds the user's own rights, and the value 4 is the right to write without those
  // to search or read. A volume that does not know the call answers paramErr; then the mode
  // decides, where 3 as the last octal digit means write and search without read, as in 0733.
  if (status == noErr)
    context.destinationIsDropBox = ((access.ioACAccess >> 24) & 7) == 4;
  else if (status == paramErr)
    context.destinationIsDropBox = (destInfo.permissions.mode & 7) == 3;
  else
    return status;

  GetVolParmsInfoBuffer parms;
  SInt32 size;
  status = VolumeParms(destInfo.volume, parms, size);
  if (status != noErr) return status;
  context.destinationIsLocal = parms.vMServerAdr == 0;

  if (sourceInfo.nodeFlags & kFSNodeIsDirectoryMask) {
    // The destination must not be the folder itself or lie inside it.
    FSRef above = *destDir;
    // Climbs from the destination to the root and compares each folder with the source. Without
    // this, the copy would keep finding its own output to copy. Another volume ends the climb at
    // once, as nothing there lies inside the source. The root is known by its parent ID or by
    // being its own parent.
    for (;;) {
      OSErr same = FSCompareFSRefs(source, &above);
      if (same == noErr) return kCopyIntoItselfErr;
      if (same == diffVolErr) break;
      if (same != errFSRefsDifferent) return same;
      FSCatalogInfo aboveInfo;
      FSRef parent;
      status = FSGetCatalogInfo(&above, kFSCatInfoParentDirID, &aboveInfo, nullptr, nullptr, &parent);
      if (status != noErr) return status;
      if (aboveInfo.parentDirID == UInt32(fsRtParID) || parent.path == above.path) break;
      above = parent;
    }
    FSRef made;
    status = CopyFolder(context, source, destDir, newName, maxLevels, whichInfo, wantSpec, wantNames, filterProcPtr,
                        yourDataPtr, &made);
    // Errors of single items show only if the copy as a whole went through. The copy then stands,
    // incomplete, and its reference is still handed back.
    if (status == noErr) status = context.firstItemError;
    if (status == noErr || context.firstItemError != noErr) {
      if (newObjectRef != nullptr) *newObjectRef = made;
      if (newObjectSpec != nullptr) FSGetCatalogInfo(&made, kFSCatInfoNone, nullptr, nullptr, newObjectSpec, nullptr);
    }
    return status;
  }

  FSCatalogInfo info;
  HFSUniStr255 name;
  status = FSGetCatalogInfo(source, kFSCatInfoSettableInfo, &info, &name, nullptr, nullptr);
  if (status != noErr) return status;
  if (newName != nullptr) name = *newName;
  FSRef setAside;
  bool haveSetAside = false;
  status = ResolveClash(context, destDir, name, setAside, haveSetAside);
  if (status != noErr) return status;
  FSRef made;
  status = CopyFile(context, source, info, destDir, name, &made, nullptr);
  status = CleanUpClash(status, destDir, name, setAside, haveSetAside, nullptr);
  // The filter's answer is ignored: with a single file there is nothing left to stop. It is also
  // told of a failure.
  if (filterProcPtr != nullptr)
    Filter(filterProcPtr, yourDataPtr, false, 0, status, whichInfo, info, &made, wantSpec, wantNames ? &name : nullptr);
  if (status == noErr) {
    if (newObjectRef != nullptr) *newObjectRef = made;
    if (newObjectSpec != nullptr)
      status = FSGetCatalogInfo(&made, kFSCatInfoNone, nullptr, nullptr, newObjectSpec, nullptr);
  }
  return status;
}

namespace {

// A locked item cannot be deleted. The flag is cleared in the caller's record as well; an item
// that is not locked costs no call.
OSErr Unlock(const FSRef* ref, FSCatalogInfo& info) {
  if (!(info.nodeFlags & kFSNodeLockedMask)) return noErr;
  info.nodeFlags &= UInt16(~kFSNodeLockedMask);
  return FSSetCatalogInfo(ref, kFSCatInfoNodeFlags, &info);
}

}  // namespace

// Empties the folder but leaves the folder itself. Subfolders are emptied by recursion before they
// are deleted, since a folder with contents cannot be removed. The first failure stops the work,
// and what was deleted by then stays deleted.
OSErr delete_folder_contents(const FSRef* folder) {
  if (folder == nullptr) return paramErr;
  FSIterator iterator;
  OSErr status = FSOpenIterator(folder, kFSIterateDelete, &iterator);
  if (status != noErr) return status;
  for (;;) {
    UInt32 count = 0;
    FSCatalogInfo info;
    FSRef item;
    // Fetches one item at a time, so that each is gone before the next is asked for; the delete
    // mode of the iterator allows for this.
    status = FSGetCatalogInfoBulk(iterator, 1, &count, nullptr, kFSCatInfoNodeFlags, &info, &item, nullptr, nullptr);
    if (status != noErr || count == 0) break;
    if (info.nodeFlags & kFSNodeIsDirectoryMask) status = delete_folder_contents(&item);
    if (status == noErr) status = Unlock(&item, info);
    if (status == noErr) status = FSDeleteObject(&item);
    if (status != noErr) break;
  }
  FSCloseIterator(iterator);
  // Running out of items is the normal end, not an error.
  return status == errFSNoMoreItems ? OSErr(noErr) : status;
}

// The order matters: contents first, then the lock, then the item. An error at one step skips the
// rest, so a folder that could not be emptied stays in place.
OSErr delete_object(const FSRef* ref) {
  if (ref == nullptr) return paramErr;
  FSCatalogInfo info;
  OSErr status = FSGetCatalogInfo(ref, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr);
  if (status == noErr && (info.nodeFlags & kFSNodeIsDirectoryMask)) status = delete_folder_contents(ref);
  if (status == noErr) status = Unlock(ref, info);
  if (status == noErr) status = FSDeleteObject(ref);
  return status;
}
