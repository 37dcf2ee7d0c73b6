// Open forks: the data fork is the file; the resource fork is read from the
// sidecar when opened and written back to it when flushed or closed.
#include "platform/Files/FilesInternal.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// Early write-backs run on a thread of their own: starting the disk's
// writing waits whenever the device's queue is full, for milliseconds at a
// time, and the transfer that asks for it must not. The thread works on a
// copy of the fork's descriptor and keeps the first error it met for the
// fork's next write or its close; it touches nothing else and posts
// nothing. A stretch asked for while an earlier one still waits its turn
// joins it, so a slow disk gets fewer, larger requests.
class WriteBacks {
 public:
  // The queue holds plain pointers to these, so a File must keep its address and may be destroyed
  // only after Close. Its owner holds it through a unique_ptr, which lets the fork's record move
  // without moving the File.
  struct File {
    int fd = -1;  // the copy, closed by Close
    // The stretch waiting for the thread, [begin, end); empty when none.
    off_t begin = 0;
    off_t end = 0;
    // True exactly while the File is in queue_, which keeps it from being queued twice.
    bool queued = false;
    // True while the thread is using the descriptor outside the lock. A File can be running and
    // queued at once, when Start is called during the write-back.
    bool running = false;
    int error = 0;  // errno of a failed write-back not yet reported
  };

  // The error of an earlier write-back, else 0 once the stretch is queued.
  int Start(File& file, off_t begin, off_t end) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An error is handed out once and cleared. The new stretch is not queued in that case, so the
    // caller has to ask again if it still wants it.
    if (int error = std::exchange(file.error, 0)) return error;
    if (file.begin == file.end) {
      file.begin = begin;
      file.end = end;
    } else {
      // The joined stretch spans any gap between the two: [0, 4096) waiting and [8192, 12288)
      // asked for become [0, 12288).
      file.begin = std::min(file.begin, begin);
      file.end = std::max(file.end, end);
    }
    if (!file.queued) {
      file.queued = true;
      queue_.push_back(&file);
    }
    // The thread starts with the first request. Work never returns, so it stays joinable and no
    // second one is made.
    if (!thread_.joinable()) thread_ = std::thread([this] { Work(); });
    wake_.notify_one();
    return 0;
  }

  // Lets a write learn of an earlier failure without queueing anything. Reading clears the error,
  // so it is reported by one call only.
  int TakeError(File& file) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(file.error, 0);
  }

  // A stretch still waiting is dropped (the file's flush writes it); one
  // being started is waited for. Then the copy is closed: nothing of the
  // fork is left open. Answers the error not yet reported, else 0.
  int Close(File& file) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (file.queued) {
      // The search cannot miss, because queued is set and cleared under the same lock as the
      // queue's own changes.
      queue_.erase(std::find(queue_.begin(), queue_.end(), &file));
      file.queued = false;
    }
    // Waiting gives up the lock, which the thread needs to clear running. Closing the descriptor
    // before that could let its number be reused for another file while the thread still works
    // with it.
    done_.wait(lock, [&file] { return !file.running; });
    const int error = std::exchange(file.error, 0);
    lock.unlock();
    if (file.fd >= 0) close(file.fd);
    file.fd = -1;
    return error;
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      // The predicate makes a false wake-up harmless and catches a request queued while the thread
      // was not waiting.
      wake_.wait(lock, [this] { return !queue_.empty(); });
      File& file = *queue_.front();
      queue_.pop_front();
      // queued is cleared and running set under one hold of the lock, so Close finds a File in use
      // marked by at least one of them.
      file.queued = false;
      file.running = true;
      // Everything the system call needs is copied before unlocking. Emptying the stretch lets a
      // Start that arrives meanwhile begin a new one rather than widen the one being written.
      const int fd = file.fd;
      const off_t begin = file.begin, length = file.end - file.begin;
      file.begin = file.end = 0;
      lock.unlock();
      // Only a hint: a file system that cannot start it early writes at
      // the flush.
      int error = 0;
      // SYNC_FILE_RANGE_WRITE starts writing the dirty pages of the range; it neither waits for
      // them all to reach the disk nor writes the file's metadata, so it is no replacement for a
      // flush.
      if (sync_file_range(fd, begin, length, SYNC_FILE_RANGE_WRITE) != 0 && errno != ENOSYS && errno != EINVAL &&
          errno != ESPIPE)
        error = errno;
      // The File still exists here, since Close does not return while running is set.
      lock.lock();
      file.running = false;
      // An error that has not been collected yet is kept over a newer one.
      if (error != 0 && file.error == 0) file.error = error;
      done_.notify_all();
    }
  }

  // Guards the queue, the thread's start and the stretch, flags and error of each File. It is not
  // held during sync_file_range, so Start does not wait for the disk.
  std::mutex mutex_;
  std::condition_variable wake_;
  // All Files share this condition, hence notify_all in Work and a predicate in Close that looks
  // at its own File.
  std::condition_variable done_;
  std::deque<File*> queue_;
  std::thread thread_;
};

// Work never ends, and destroying a std::thread that is still joinable would terminate the
// program, so the object is never deleted.
WriteBacks& TheWriteBacks() {
  // Kept for the life of the process: the thread may still wait at exit.
  static auto* write_backs = new WriteBacks;
  return *write_backs;
}

// A data fork uses fd and leaves bytes empty; a resource fork lives wholly in bytes and keeps fd
// at -1.
struct ForkRecord {
  std::string path;
  bool resource = false;
  bool writable = false;
  int fd = -1;
  std::string bytes;
  // Set when bytes differs from what was read or last written; only a resource fork uses it.
  bool dirty = false;
  // The position of the next transfer at the mark. Transfers use pread and pwrite, so the
  // descriptor's own offset plays no part.
  SInt64 mark = 0;
  // Made with the fork's first early write-back.
  std::unique_ptr<WriteBacks::File> write_back;
};

// Keys run from 1 to 32766. A map does not move its entries, so a pointer from Find stays good
// while other forks are opened or closed, until its own fork is closed.
std::map<FSIORefNum, ForkRecord> open_forks;

const UniChar kResourceForkName[] = {'R', 'E', 'S', 'O', 'U', 'R', 'C', 'E', '_', 'F', 'O', 'R', 'K'};
// The array has no terminating zero, so this is the plain count of its letters, 13.
constexpr UniCharCount kResourceForkNameLength = sizeof kResourceForkName / sizeof kResourceForkName[0];

// 0 data fork, 1 resource fork, -1 a fork that does not exist here.
int ForkKind(UniCharCount length, const UniChar* name) {
  // An empty name means the data fork, whatever the name pointer is.
  if (length == 0) return 0;
  if (name != nullptr && length == kResourceForkNameLength && std::equal(name, name + length, kResourceForkName))
    return 1;
  return -1;
}

ForkRecord* Find(FSIORefNum refNum) {
  auto found = open_forks.find(refNum);
  return found == open_forks.end() ? nullptr : &found->second;
}

// For a resource fork this includes changes not yet flushed. For a data fork the file is asked
// each time, so growth through another descriptor shows; a failed fstat counts as 0.
SInt64 ForkSize(const ForkRecord& fork) {
  if (fork.resource) return SInt64(fork.bytes.size());
  struct stat info;
  return fstat(fork.fd, &info) == 0 ? SInt64(info.st_size) : 0;
}

// Only the two lowest bits of the mode choose the base; other flags in it are ignored, and
// fsAtMark ignores the offset. In a fork of 100 bytes, fsFromLEOF with -20 gives 80. A result past
// the end is accepted here, and the callers decide what it means.
OSErr Position(ForkRecord& fork, UInt16 mode, SInt64 offset, SInt64& position) {
  switch (mode & 3) {
    case fsAtMark: position = fork.mark; break;
    case fsFromStart: position = offset; break;
    case fsFromLEOF: position = ForkSize(fork) + offset; break;
    default: position = fork.mark + offset;
  }
  return position < 0 ? OSErr(posErr) : OSErr(noErr);
}

OSErr FlushResource(ForkRecord& fork) {
  if (!fork.resource || !fork.dirty) return noErr;
  AppleDouble::Sidecar sidecar;
  // The sidecar is read afresh so that its other contents, which may have changed since the fork
  // was opened, are written back as they are now; only the resource fork is replaced.
  OSErr status = AppleDouble::Read(fork.path, sidecar);
  if (status != noErr) return status;
  // An empty fork is removed rather than stored with no bytes, so FSIterateForks will not list it.
  if (fork.bytes.empty())
    sidecar.resource_fork.reset();
  else
    sidecar.resource_fork = fork.bytes;
  status = AppleDouble::Write(fork.path, sidecar);
  // Cleared only on success, so that a flush after a failed one tries again.
  if (status == noErr) fork.dirty = false;
  return status;
}

// Growing either kind of fork fills the new part with zeros. Shrinking pulls the mark back: at
// size 10 a mark of 50 becomes 10, while a mark of 5 stays.
OSErr SetSize(ForkRecord& fork, SInt64 size) {
  if (!fork.writable) return wrPermErr;
  if (size < 0) return posErr;
  if (fork.resource) {
    if (size_t(size) > AppleDouble::kMaxResourceFork) return dskFulErr;
    fork.bytes.resize(size_t(size));
    fork.dirty = true;
  } else {
    // Comes before the change, so a lookup batch does not go on answering with the old size.
    QuoltFiles::ForgetFiles();
    if (ftruncate(fork.fd, off_t(size)) != 0) return QuoltFileErrorFromErrno(errno);
  }
  fork.mark = std::min(fork.mark, size);
  return noErr;
}

}  // namespace

namespace QuoltFiles {

OSErr OpenFork(const std::string& path, bool resource, SInt8 permission, FSIORefNum* refNum) {
  if (refNum == nullptr) return paramErr;
  struct stat info;
  OSErr status = Stat(path, info);
  if (status != noErr) return status;
  if (S_ISDIR(info.st_mode)) return notAFileErr;
  ForkRecord fork;
  fork.path = path;
  fork.resource = resource;
  bool want_write = permission == fsWrPerm || permission == fsRdWrPerm || permission == fsRdWrShPerm;
  // fsCurPerm takes what the file allows: writing if the user may write to it, else reading only,
  // without an error.
  if (permission == fsCurPerm) want_write = access(path.c_str(), W_OK) == 0;
  fork.writable = want_write;
  if (resource) {
    if (!S_ISREG(info.st_mode)) return afpAccessDenied;
    // No descriptor is opened for a resource fork, so the rights are tested here on the file
    // itself, not on its sidecar.
    if (access(path.c_str(), want_write ? R_OK | W_OK : R_OK) != 0) return QuoltFileErrorFromErrno(errno);
    AppleDouble::Sidecar sidecar;
    status = AppleDouble::Read(path, sidecar);
    if (status != noErr) return status;
    // A file without a resource fork opens as an empty one. Nothing is written for it unless it is
    // changed.
    if (sidecar.resource_fork) fork.bytes = *sidecar.resource_fork;
  } else {
    // Not blocking: a pipe or device in a folder must not hang the program.
    fork.fd = open(path.c_str(), (want_write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fork.fd < 0) return QuoltFileErrorFromErrno(errno);
    // The path may name something else by now than when Stat looked, so the opened descriptor is
    // asked again. Only a regular file is let through.
    if (fstat(fork.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      close(fork.fd);
      return afpAccessDenied;
    }
    // O_NONBLOCK was needed only for the opening; the descriptor is now known to be a regular
    // file's.
    fcntl(fork.fd, F_SETFL, fcntl(fork.fd, F_GETFL) & ~O_NONBLOCK);
  }
  // The lowest free number is taken, so a closed fork's number soon names another fork. Callers
  // must not keep one after FSCloseFork.
  for (FSIORefNum candidate = 1; candidate < 32767; ++candidate)
    if (open_forks.find(candidate) == open_forks.end()) {
      open_forks.emplace(candidate, std::move(fork));
      *refNum = candidate;
      return noErr;
    }
  // Every number is in use. The record was not moved into the map, so its descriptor still has to
  // be closed here.
  if (fork.fd >= 0) close(fork.fd);
  return tmfoErr;
}

}  // namespace QuoltFiles

OSErr FSGetDataForkName(HFSUniStr255* dataForkName) {
  if (dataForkName == nullptr) return paramErr;
  dataForkName->length = 0;
  return noErr;
}

OSErr FSGetResourceForkName(HFSUniStr255* resourceForkName) {
  if (resourceForkName == nullptr) return paramErr;
  resourceForkName->length = UInt16(kResourceForkNameLength);
  std::copy_n(kResourceForkName, kResourceForkNameLength, resourceForkName->unicode);
  return noErr;
}

// The iterator's reserved[0] holds the next step: 0 for the data fork, 1 for the resource fork, 2
// for the end. The caller sets initialize to 0 to start over and passes the same record each time.
// The other results may be null.
OSErr FSIterateForks(const FSRef* ref, CatPositionRec* forkIterator, HFSUniStr255* forkName, SInt64* forkSize,
                     UInt64* forkPhysicalSize) {
  if (forkIterator == nullptr) return paramErr;
  struct stat info;
  OSErr status = QuoltFiles::Resolve(ref, info);
  if (status != noErr) return status;
  if (forkIterator->initialize == 0) {
    forkIterator->initialize = 1;
    forkIterator->reserved[0] = 0;
  }
  if (S_ISDIR(info.st_mode)) return errFSNoMoreItems;
  // Links, pipes and devices have no fork that can be read as a file's.
  if (!S_ISREG(info.st_mode)) return afpAccessDenied;
  AppleDouble::Sidecar sidecar;
  status = AppleDouble::Read(ref->path, sidecar);
  if (status != noErr) return status;
  // Every file has a data fork; a resource fork only when the sidecar keeps one.
  SInt16& next = forkIterator->reserved[0];
  if (next == 0) {
    next = 1;
    FSGetDataForkName(forkName);
    if (forkSize != nullptr) *forkSize = SInt64(info.st_size);
    // st_blocks counts units of 512 bytes whatever the file system's block size, so a sparse file
    // can have a physical size below its logical one.
    if (forkPhysicalSize != nullptr) *forkPhysicalSize = UInt64(info.st_blocks) * 512;
    return noErr;
  }
  if (next == 1 && sidecar.resource_fork) {
    next = 2;
    FSGetResourceForkName(forkName);
    if (forkSize != nullptr) *forkSize = SInt64(sidecar.resource_fork->size());
    // Rounds up to whole units of 512: 1000 bytes give 1511 / 512 = 2 units, so 1024.
    if (forkPhysicalSize != nullptr) *forkPhysicalSize = (sidecar.resource_fork->size() + 511) / 512 * 512;
    return noErr;
  }
  next = 2;
  return errFSNoMoreItems;
}

OSErr FSCreateFork(const FSRef* ref, UniCharCount forkNameLength, const UniChar* forkName) {
  struct stat info;
  OSErr status = QuoltFiles::Resolve(ref, info);
  if (status != noErr) return status;
  // The data and resource forks always exist; there are no other named forks.
  return ForkKind(forkNameLength, forkName) < 0 ? OSErr(errFSBadForkName) : OSErr(noErr);
}

// Resolve comes first, so a reference whose item has been replaced is refused before anything is
// opened under its path.
OSErr FSOpenFork(const FSRef* ref, UniCharCount forkNameLength, const UniChar* forkName, SInt8 permissions,
                 FSIORefNum* forkRefNum) {
  struct stat info;
  OSErr status = QuoltFiles::Resolve(ref, info);
  if (status != noErr) return status;
  int kind = ForkKind(forkNameLength, forkName);
  if (kind < 0) return errFSBadForkName;
  return QuoltFiles::OpenFork(ref->path, kind == 1, permissions, forkRefNum);
}

OSErr FSReadFork(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset, ByteCount requestCount,
                 void* buffer, ByteCount* actualCount) {
  // Cleared before any check, so that a call refused early reports no bytes.
  if (actualCount != nullptr) *actualCount = 0;
  ForkRecord* fork = Find(forkRefNum);
  if (fork == nullptr) return rfNumErr;
  if (buffer == nullptr && requestCount > 0) return paramErr;
  SInt64 position;
  OSErr status = Position(*fork, positionMode, positionOffset, position);
  if (status != noErr) return status;
  size_t done = 0;
  if (fork->resource) {
    // A position at or past the end copies nothing, and the request then ends in eofErr.
    if (size_t(position) < fork->bytes.size()) {
      done = std::min<size_t>(requestCount, fork->bytes.size() - size_t(position));
      std::memcpy(buffer, fork->bytes.data() + position, done);
    }
  } else {
    while (done < requestCount) {
      // pread may deliver less than asked for, so it is repeated from where it stopped until the
      // request is filled or it answers 0 at the end of the file.
      ssize_t n =
          pread(fork->fd, static_cast<char*>(buffer) + done, requestCount - done, off_t(position) + off_t(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return QuoltFileErrorFromErrno(errno);
      if (n == 0) break;
      done += size_t(n);
    }
  }
  fork->mark = position + SInt64(done);
  if (actualCount != nullptr) *actualCount = ByteCount(done);
  // A short read still delivers its bytes and moves the mark. Asking for 20 at position 90 of 100
  // gives 10 bytes, mark 100 and eofErr.
  return done < requestCount ? OSErr(eofErr) : OSErr(noErr);
}

OSErr FSWriteFork(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset, ByteCount requestCount,
                  const void* buffer, ByteCount* actualCount) {
  if (actualCount != nullptr) *actualCount = 0;
  ForkRecord* fork = Find(forkRefNum);
  if (fork == nullptr) return rfNumErr;
  if (!fork->writable) return wrPermErr;
  if (buffer == nullptr && requestCount > 0) return paramErr;
  SInt64 position;
  OSErr status = Position(*fork, positionMode, positionOffset, position);
  if (status != noErr) return status;
  size_t done = 0;
  if (fork->resource) {
    if (size_t(position) + requestCount > AppleDouble::kMaxResourceFork) return dskFulErr;
    // Grows the fork but never shrinks it; a gap before the position is filled with zeros. Writing
    // 5 bytes at 20 into a fork of 10 makes it 25 long, with zeros from 10 to 19.
    if (fork->bytes.size() < size_t(position) + requestCount) fork->bytes.resize(size_t(position) + requestCount);
    std::memcpy(fork->bytes.data() + position, buffer, requestCount);
    // The bytes are only in memory so far; FlushResource takes them to the sidecar.
    fork->dirty = true;
    done = requestCount;
  } else {
    // A write-back that failed since is this write's failure.
    if (fork->write_back)
      if (int error = TheWriteBacks().TakeError(*fork->write_back)) return QuoltFileErrorFromErrno(error);
    // Done before the first pwrite, so that it also holds when the loop fails after part of the
    // data was written.
    QuoltFiles::ForgetFiles();
    while (done < requestCount) {
      ssize_t n =
          pwrite(fork->fd, static_cast<const char*>(buffer) + done, requestCount - done, off_t(position) + off_t(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // Bytes already written stay in the file, so the mark and the count tell how far the write
        // got before the error.
        fork->mark = position + SInt64(done);
        if (actualCount != nullptr) *actualCount = ByteCount(done);
        return QuoltFileErrorFromErrno(errno);
      }
      done += size_t(n);
    }
  }
  fork->mark = position + SInt64(done);
  if (actualCount != nullptr) *actualCount = ByteCount(done);
  return noErr;
}

OSErr FSGetForkPosition(FSIORefNum forkRefNum, SInt64* position) {
  ForkRecord* fork = Find(forkRefNum);
  if (fork == nullptr) return rfNumErr;
  if (position == nullptr) return paramErr;
  *position = fork->mark;
  return noErr;
}

OSErr FSSetForkPosition(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset) {
  ForkRecord* fork = Find(forkRefNum);
  if (fork == nullptr) return rfNumErr;
  SInt64 position;
  OSErr status = Position(*fork, positionMode, positionOffset, position);
  if (status != noErr) return status;
  // The mark may stand at the end but not beyond it, unlike the position given directly to a read
  // or write. When refused, the old mark stays.
  if (position > ForkSize(*fork)) return eofErr;
  fork->mark = position;
  return noErr;
}

OSErr FSGetForkSize(FSIORefNum forkRefNum, SInt64* forkSize) {
  ForkRecord* fork = Find(forkRefNum);
  if (fork == nullptr) return rfNumErr;
  if (forkSize == nullptr) return paramErr;
  *forkSize = ForkSize(*fork);
  return noErr;
}

// The computed position is the new size: fsFromLEOF with -20 cuts the last 20 bytes off. SetSize
// checks the write permission.
OSErr FSSetForkSize(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset) {
  ForkRecord* fork = Find(forkRefNum);
  if (fork == nullptr) return rfNumErr;
  SInt64 position;
  OSErr status = Position(*fork, positionMode, positionOffset, position);
  return status != noErr ? status : SetSize(*fork, position);
}

OSErr FSAllocateFork(FSIORefNum forkRefNum, FSAllocationFlags, UInt16 positionMode, SInt64 positionOffset,
                     UInt64 requestCount, UInt64* actualCount) {
  if (actualCount != nullptr) *actualCount = 0;
  ForkRecord* fork = Find(forkRefNum);
  if (fork == nullptr) return rfNumErr;
  if (!fork->writable) return wrPermErr;
  SInt64 position;
  OSErr status = Position(*fork, positionMode, positionOffset, position);
  // A resource fork is held in memory and has nothing to reserve, so it succeeds with a count of
  // 0, as a request for nothing does.
  if (status != noErr || fork->resource || requestCount == 0) return status;
  QuoltFiles::ForgetFiles();
  // FALLOC_FL_KEEP_SIZE reserves the blocks without moving the end of the file, so ForkSize
  // answers the same afterwards.
  if (fallocate(fork->fd, FALLOC_FL_KEEP_SIZE, off_t(position), off_t(requestCount)) != 0) {
    // A file system that cannot reserve space just allocates as it writes.
    if (errno == EOPNOTSUPP) return noErr;
    return QuoltFileErrorFromErrno(errno);
  }
  if (actualCount != nullptr) *actualCount = requestCount;
  return noErr;
}

// Only a resource fork has bytes waiting in this process; those of a data fork went to the kernel
// with each pwrite, and nothing is done for them here.
OSErr FSFlushFork(FSIORefNum forkRefNum) {
  ForkRecord* fork = Find(forkRefNum);
  if (fork == nullptr) return rfNumErr;
  return FlushResource(*fork);
}

OSErr QuoltStartForkWriteBack(FSIORefNum forkRefNum, SInt64 offset, SInt64 length) {
  ForkRecord* fork = Find(forkRefNum);
  if (fork == nullptr) return rfNumErr;
  // As this is only a hint, a resource fork or a stretch with nothing in it is accepted without
  // doing anything.
  if (fork->resource || fork->fd < 0 || offset < 0 || length <= 0) return noErr;
  if (!fork->write_back) {
    auto made = std::make_unique<WriteBacks::File>();
    // The copy refers to the same open file but has its own number, so the thread never depends on
    // fork->fd. It is made once and kept until the fork is closed.
    made->fd = fcntl(fork->fd, F_DUPFD_CLOEXEC, 0);
    if (made->fd < 0) return QuoltFileErrorFromErrno(errno);
    fork->write_back = std::move(made);
  }
  // Tested by subtraction because the sum could overflow: an offset of INT64_MAX - 10 with a
  // length of 100 ends at INT64_MAX.
  const off_t end = length > SInt64(INT64_MAX) - offset ? off_t(INT64_MAX) : off_t(offset + length);
  if (int error = TheWriteBacks().Start(*fork->write_back, off_t(offset), end)) return QuoltFileErrorFromErrno(error);
  return noErr;
}

// Each step runs even if one before it failed, and the first error is the one returned. The
// write-back must be closed before the record is erased, since the queue may still point to the
// File it owns. Afterwards the number is free, also when an error is returned.
OSErr FSCloseFork(FSIORefNum forkRefNum) {
  ForkRecord* fork = Find(forkRefNum);
  if (fork == nullptr) return rfNumErr;
  OSErr status = FlushResource(*fork);
  if (fork->write_back)
    if (int error = TheWriteBacks().Close(*fork->write_back); error != 0 && status == noErr)
      status = QuoltFileErrorFromErrno(error);
  if (fork->fd >= 0 && close(fork->fd) != 0 && status == noErr) status = QuoltFileErrorFromErrno(errno);
  open_forks.erase(forkRefNum);
  return status;
}

// count goes in as the bytes wanted and comes back as the bytes read, also with eofErr; an unknown
// reference leaves it at 0.
OSErr FSRead(FSIORefNum refNum, SInt32* count, void* buffPtr) {
  if (count == nullptr || *count < 0) return paramErr;
  ByteCount done = 0;
  OSErr status = FSReadFork(refNum, fsAtMark, 0, ByteCount(*count), buffPtr, &done);
  *count = SInt32(done);
  return status;
}

// On a failure partway, count comes back as the bytes that were written, and the mark stands
// behind them.
OSErr FSWrite(FSIORefNum refNum, SInt32* count, const void* buffPtr) {
  if (count == nullptr || *count < 0) return paramErr;
  ByteCount done = 0;
  OSErr status = FSWriteFork(refNum, fsAtMark, 0, ByteCount(*count), buffPtr, &done);
  *count = SInt32(done);
  return status;
}

OSErr FSClose(FSIORefNum refNum) { return FSCloseFork(refNum); }

OSErr GetEOF(FSIORefNum refNum, SInt64* logEOF) { return FSGetForkSize(refNum, logEOF); }

// Counted from the start, the offset is itself the new size, and a negative one ends in posErr.
OSErr SetEOF(FSIORefNum refNum, SInt64 logEOF) { return FSSetForkSize(refNum, fsFromStart, logEOF); }

OSErr SetFPos(FSIORefNum refNum, SInt16 posMode, SInt64 posOff) {
  return FSSetForkPosition(refNum, UInt16(posMode), posOff);
}

// The result is both returned and stored in ioResult, except for a bad block or a negative count,
// which is refused before anything is stored.
OSErr PBReadSync(ParmBlkPtr paramBlock) {
  if (paramBlock == nullptr || paramBlock->ioReqCount < 0) return paramErr;
  ByteCount done = 0;
  paramBlock->ioResult = FSReadFork(paramBlock->ioRefNum, UInt16(paramBlock->ioPosMode), paramBlock->ioPosOffset,
                                    ByteCount(paramBlock->ioReqCount), paramBlock->ioBuffer, &done);
  paramBlock->ioActCount = SInt32(done);
  // ioPosOffset comes back as the absolute mark, whatever mode it was given in. Reading 10 bytes
  // with fsFromLEOF and -20 in a fork of 100 leaves 90 there. An unknown reference leaves it
  // alone.
  if (ForkRecord* fork = Find(paramBlock->ioRefNum)) paramBlock->ioPosOffset = fork->mark;
  return paramBlock->ioResult;
}

OSErr PBWriteSync(ParmBlkPtr paramBlock) {
  if (paramBlock == nullptr || paramBlock->ioReqCount < 0) return paramErr;
  ByteCount done = 0;
  paramBlock->ioResult = FSWriteFork(paramBlock->ioRefNum, UInt16(paramBlock->ioPosMode), paramBlock->ioPosOffset,
                                     ByteCount(paramBlock->ioReqCount), paramBlock->ioBuffer, &done);
  paramBlock->ioActCount = SInt32(done);
  // After a write that failed partway this is the place just behind the last byte written.
  if (ForkRecord* fork = Find(paramBlock->ioRefNum)) paramBlock->ioPosOffset = fork->mark;
  return paramBlock->ioResult;
}

OSErr PBGetFCBInfoSync(FCBPBPtr paramBlock) {
  if (paramBlock == nullptr) return paramErr;
  ForkRecord* fork = Find(paramBlock->ioRefNum);
  // Forks are found by reference number only; a nonzero index is refused.
  if (fork == nullptr || paramBlock->ioFCBIndx != 0) return paramBlock->ioResult = rfNumErr;
  std::string parent = QuoltFiles::ParentPath(fork->path);
  struct stat info;
  // Volume and folder ID both describe the folder that holds the file, so it is the parent that is
  // looked up, not the file.
  OSErr status = QuoltFiles::Stat(parent, info);
  if (status != noErr) return paramBlock->ioResult = status;
  paramBlock->ioFCBVRefNum = QuoltFiles::VolumeFor(parent, info);
  paramBlock->ioVRefNum = paramBlock->ioFCBVRefNum;
  paramBlock->ioFCBParID = QuoltFiles::DirIDFor(parent, info);
  QuoltFiles::PascalFromDiskName(QuoltFiles::LeafName(fork->path), paramBlock->ioNamePtr);
  return paramBlock->ioResult = noErr;
}
