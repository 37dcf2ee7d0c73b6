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
#include <vector>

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
  struct File {
    int fd = -1;  // the copy, closed by Close
    // The stretch waiting for the thread, [begin, end); empty when none.
    off_t begin = 0;
    off_t end = 0;
    bool queued = false;
    bool running = false;
    int error = 0;  // errno of a failed write-back not yet reported
  };

  // The error of an earlier write-back, else 0 once the stretch is queued.
  int Start(File& file, off_t begin, off_t end) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (int error = std::exchange(file.error, 0)) return error;
    if (file.begin == file.end) {
      file.begin = begin;
      file.end = end;
    } else {
      file.begin = std::min(file.begin, begin);
      file.end = std::max(file.end, end);
    }
    if (!file.queued) {
      file.queued = true;
      queue_.push_back(&file);
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { Work(); });
    wake_.notify_one();
    return 0;
  }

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
      queue_.erase(std::find(queue_.begin(), queue_.end(), &file));
      file.queued = false;
    }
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
      wake_.wait(lock, [this] { return !queue_.empty(); });
      File& file = *queue_.front();
      queue_.pop_front();
      file.queued = false;
      file.running = true;
      const int fd = file.fd;
      const off_t begin = file.begin, length = file.end - file.begin;
      file.begin = file.end = 0;
      lock.unlock();
      // Only a hint: a file system that cannot start it early writes at
      // the flush.
      int error = 0;
      if (sync_file_range(fd, begin, length, SYNC_FILE_RANGE_WRITE) != 0 && errno != ENOSYS && errno != EINVAL &&
          errno != ESPIPE)
        error = errno;
      lock.lock();
      file.running = false;
      if (error != 0 && file.error == 0) file.error = error;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<File*> queue_;
  std::thread thread_;
};

WriteBacks& TheWriteBacks() {
  // Kept for the life of the process: the thread may still wait at exit.
  static auto* write_backs = new WriteBacks;
  return *write_backs;
}

// A download's data fork is written behind its caller: the bytes of a large
// write are copied into a buffer of a small pool and written by a thread of
// their own, in the order given, while the caller goes on reading the
// network. Small writes go straight to the file while nothing of the fork
// waits. The first failure is kept and answered by the fork's next write,
// flush or close; what was handed over after it is dropped, and later writes
// fail alike, so that the file never holds bytes past a gap. Anything that
// looks at the file (its size, a read, a flush, a close) waits for the
// fork's writes first.
class WritesBehind {
 public:
  struct Fork {
    int fd = -1;  // the fork's own descriptor, never closed here
    size_t waiting = 0;  // jobs of this fork queued or running
    int error = 0;       // errno of a failed write not yet reported
    int failed = 0;      // errno of the first failure, kept for later writes
  };

  // Writes smaller than this go straight to the file when the fork has
  // nothing waiting: a thread's turn would cost more than the write.
  static constexpr size_t kSmallestBehind = 64 << 10;
  // The bytes all forks may have waiting: a few of the driver's blocks.
  static constexpr size_t kMostBehind = 4 << 20;

  // 0, or the error of an earlier write of the fork.
  int Write(Fork& fork, const void* bytes, size_t count, off_t offset) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (int error = Reported(fork)) return error;
    if (fork.waiting == 0 && count < kSmallestBehind) {
      lock.unlock();
      return WriteAll(fork.fd, static_cast<const char*>(bytes), count, offset);
    }
    // One write larger than the pool goes alone.
    room_.wait(lock, [&] { return behind_ == 0 || behind_ + count <= kMostBehind; });
    if (int error = Reported(fork)) return error;
    Job job{&fork, {}, offset, 0, 0, nullptr};
    if (!spare_.empty()) {
      job.bytes = std::move(spare_.back());
      spare_.pop_back();
    }
    lock.unlock();
    // The copy is made outside the lock: the thread may be writing.
    job.bytes.assign(static_cast<const char*>(bytes), static_cast<const char*>(bytes) + count);
    lock.lock();
    behind_ += count;
    Queue(std::move(job));
    return 0;
  }

  // The early write-back of a stretch starts once the fork's bytes before it
  // are written.
  void StartWriteBack(Fork& fork, WriteBacks::File& write_back, off_t begin, off_t end) {
    std::lock_guard<std::mutex> lock(mutex_);
    Queue(Job{&fork, {}, 0, begin, end, &write_back});
  }

  // Waits for the fork's writes; take_error: answers the error not yet
  // reported, which is then reported.
  int Drain(Fork& fork, bool take_error) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&fork] { return fork.waiting == 0; });
    return take_error ? std::exchange(fork.error, 0) : 0;
  }

 private:
  struct Job {
    Fork* fork;
    std::vector<char> bytes;
    off_t offset;
    // A write-back to start when bytes is empty and end > begin.
    off_t begin, end;
    WriteBacks::File* write_back = nullptr;
  };

  static int WriteAll(int fd, const char* bytes, size_t count, off_t offset) {
    for (size_t done = 0; done < count;) {
      const ssize_t n = pwrite(fd, bytes + done, count - done, offset + off_t(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      done += size_t(n);
    }
    return 0;
  }

  // With the lock held.
  int Reported(Fork& fork) {
    if (int error = std::exchange(fork.error, 0)) return error;
    return fork.failed;
  }

  // With the lock held.
  void Queue(Job job) {
    ++job.fork->waiting;
    queue_.push_back(std::move(job));
    if (!thread_.joinable()) thread_ = std::thread([this] { Work(); });
    wake_.notify_one();
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !queue_.empty(); });
      Job job = std::move(queue_.front());
      queue_.pop_front();
      Fork& fork = *job.fork;
      const bool skip = fork.failed != 0;
      lock.unlock();
      int error = 0;
      if (!skip && !job.bytes.empty())
        error = WriteAll(fork.fd, job.bytes.data(), job.bytes.size(), job.offset);
      else if (!skip && job.end > job.begin)
        error = TheWriteBacks().Start(*job.write_back, job.begin, job.end);
      lock.lock();
      if (error != 0 && fork.failed == 0) fork.failed = fork.error = error;
      if (!job.bytes.empty()) {
        behind_ -= job.bytes.size();
        job.bytes.clear();
        // Enough kept for the blocks of one download in flight.
        if (spare_.size() < kMostBehind / (1 << 20)) spare_.push_back(std::move(job.bytes));
        room_.notify_all();
      }
      if (--fork.waiting == 0) done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable room_;
  std::condition_variable done_;
  std::deque<Job> queue_;
  std::vector<std::vector<char>> spare_;
  size_t behind_ = 0;
  std::thread thread_;
};

WritesBehind& TheWritesBehind() {
  // Kept for the life of the process, as the write-backs are.
  static auto* writes_behind = new WritesBehind;
  return *writes_behind;
}

struct ForkRecord {
  std::string path;
  bool resource = false;
  bool writable = false;
  int fd = -1;
  std::string bytes;
  bool dirty = false;
  SInt64 mark = 0;
  // Made with the fork's first early write-back.
  std::unique_ptr<WriteBacks::File> write_back;
  // Made when the fork's writes are asked to go behind its caller.
  std::unique_ptr<WritesBehind::Fork> behind;
};

std::map<FSIORefNum, ForkRecord> open_forks;

const UniChar kResourceForkName[] = {'R', 'E', 'S', 'O', 'U', 'R', 'C', 'E', '_', 'F', 'O', 'R', 'K'};
constexpr UniCharCount kResourceForkNameLength = sizeof kResourceForkName / sizeof kResourceForkName[0];

// 0 data fork, 1 resource fork, -1 a fork that does not exist here.
int ForkKind(UniCharCount length, const UniChar* name) {
  if (length == 0) return 0;
  if (name != nullptr && length == kResourceForkNameLength && std::equal(name, name + length, kResourceForkName))
    return 1;
  return -1;
}

ForkRecord* Find(FSIORefNum refNum) {
  auto found = open_forks.find(refNum);
  return found == open_forks.end() ? nullptr : &found->second;
}

// The fork's writes handed to the writer are on the file. take_error: the
// failure among them is answered here, else by the fork's next write, flush
// or close.
int Settle(const ForkRecord& fork, bool take_error) {
  return fork.behind ? TheWritesBehind().Drain(*fork.behind, take_error) : 0;
}

SInt64 ForkSize(const ForkRecord& fork) {
  if (fork.resource) return SInt64(fork.bytes.size());
  Settle(fork, false);
  struct stat info;
  return fstat(fork.fd, &info) == 0 ? SInt64(info.st_size) : 0;
}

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
  OSErr status = AppleDouble::Read(fork.path, sidecar);
  if (status != noErr) return status;
  if (fork.bytes.empty())
    sidecar.resource_fork.reset();
  else
    sidecar.resource_fork = fork.bytes;
  status = AppleDouble::Write(fork.path, sidecar);
  if (status == noErr) fork.dirty = false;
  return status;
}

OSErr SetSize(ForkRecord& fork, SInt64 size) {
  if (!fork.writable) return wrPermErr;
  if (size < 0) return posErr;
  if (fork.resource) {
    if (size_t(size) > AppleDouble::kMaxResourceFork) return dskFulErr;
    fork.bytes.resize(size_t(size));
    fork.dirty = true;
  } else {
    if (int error = Settle(fork, true)) return QuoltFileErrorFromErrno(error);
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
  if (permission == fsCurPerm) want_write = access(path.c_str(), W_OK) == 0;
  fork.writable = want_write;
  if (resource) {
    if (!S_ISREG(info.st_mode)) return afpAccessDenied;
    if (access(path.c_str(), want_write ? R_OK | W_OK : R_OK) != 0) return QuoltFileErrorFromErrno(errno);
    AppleDouble::Sidecar sidecar;
    status = AppleDouble::Read(path, sidecar);
    if (status != noErr) return status;
    if (sidecar.resource_fork) fork.bytes = *sidecar.resource_fork;
  } else {
    // Not blocking: a pipe or device in a folder must not hang the program.
    fork.fd = open(path.c_str(), (want_write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fork.fd < 0) return QuoltFileErrorFromErrno(errno);
    if (fstat(fork.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      close(fork.fd);
      return afpAccessDenied;
    }
    fcntl(fork.fd, F_SETFL, fcntl(fork.fd, F_GETFL) & ~O_NONBLOCK);
  }
  for (FSIORefNum candidate = 1; candidate < 32767; ++candidate)
    if (open_forks.find(candidate) == open_forks.end()) {
      open_forks.emplace(candidate, std::move(fork));
      *refNum = candidate;
      return noErr;
    }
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
    if (forkPhysicalSize != nullptr) *forkPhysicalSize = UInt64(info.st_blocks) * 512;
    return noErr;
  }
  if (next == 1 && sidecar.resource_fork) {
    next = 2;
    FSGetResourceForkName(forkName);
    if (forkSize != nullptr) *forkSize = SInt64(sidecar.resource_fork->size());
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
  if (actualCount != nullptr) *actualCount = 0;
  ForkRecord* fork = Find(forkRefNum);
  if (fork == nullptr) return rfNumErr;
  if (buffer == nullptr && requestCount > 0) return paramErr;
  SInt64 position;
  OSErr status = Position(*fork, positionMode, positionOffset, position);
  if (status != noErr) return status;
  size_t done = 0;
  if (fork->resource) {
    if (size_t(position) < fork->bytes.size()) {
      done = std::min<size_t>(requestCount, fork->bytes.size() - size_t(position));
      std::memcpy(buffer, fork->bytes.data() + position, done);
    }
  } else {
    if (int error = Settle(*fork, true)) return QuoltFileErrorFromErrno(error);
    while (done < requestCount) {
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
    if (fork->bytes.size() < size_t(position) + requestCount) fork->bytes.resize(size_t(position) + requestCount);
    std::memcpy(fork->bytes.data() + position, buffer, requestCount);
    fork->dirty = true;
    done = requestCount;
  } else {
    // A write-back that failed since is this write's failure.
    if (fork->write_back)
      if (int error = TheWriteBacks().TakeError(*fork->write_back)) return QuoltFileErrorFromErrno(error);
    if (fork->behind) {
      // Counted as written: a failure is the answer of a later call.
      if (int error = TheWritesBehind().Write(*fork->behind, buffer, requestCount, off_t(position)))
        return QuoltFileErrorFromErrno(error);
      done = requestCount;
    }
    while (done < requestCount) {
      ssize_t n =
          pwrite(fork->fd, static_cast<const char*>(buffer) + done, requestCount - done, off_t(position) + off_t(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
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
  if (status != noErr || fork->resource || requestCount == 0) return status;
  if (int error = Settle(*fork, true)) return QuoltFileErrorFromErrno(error);
  if (fallocate(fork->fd, FALLOC_FL_KEEP_SIZE, off_t(position), off_t(requestCount)) != 0) {
    // A file system that cannot reserve space just allocates as it writes.
    if (errno == EOPNOTSUPP) return noErr;
    return QuoltFileErrorFromErrno(errno);
  }
  if (actualCount != nullptr) *actualCount = requestCount;
  return noErr;
}

OSErr FSFlushFork(FSIORefNum forkRefNum) {
  ForkRecord* fork = Find(forkRefNum);
  if (fork == nullptr) return rfNumErr;
  if (int error = Settle(*fork, true)) return QuoltFileErrorFromErrno(error);
  return FlushResource(*fork);
}

OSErr QuoltWriteForkBehind(FSIORefNum forkRefNum) {
  ForkRecord* fork = Find(forkRefNum);
  if (fork == nullptr) return rfNumErr;
  if (!fork->writable) return wrPermErr;
  if (fork->resource || fork->behind) return noErr;
  fork->behind = std::make_unique<WritesBehind::Fork>();
  fork->behind->fd = fork->fd;
  return noErr;
}

OSErr QuoltStartForkWriteBack(FSIORefNum forkRefNum, SInt64 offset, SInt64 length) {
  ForkRecord* fork = Find(forkRefNum);
  if (fork == nullptr) return rfNumErr;
  if (fork->resource || fork->fd < 0 || offset < 0 || length <= 0) return noErr;
  if (!fork->write_back) {
    auto made = std::make_unique<WriteBacks::File>();
    made->fd = fcntl(fork->fd, F_DUPFD_CLOEXEC, 0);
    if (made->fd < 0) return QuoltFileErrorFromErrno(errno);
    fork->write_back = std::move(made);
  }
  const off_t end = length > SInt64(INT64_MAX) - offset ? off_t(INT64_MAX) : off_t(offset + length);
  if (fork->behind) {
    // Started once the bytes before it are written; an earlier failure of
    // the fork's is answered now, as the write-back's own would be.
    if (int error = TheWriteBacks().TakeError(*fork->write_back)) return QuoltFileErrorFromErrno(error);
    TheWritesBehind().StartWriteBack(*fork->behind, *fork->write_back, off_t(offset), end);
    return noErr;
  }
  if (int error = TheWriteBacks().Start(*fork->write_back, off_t(offset), end)) return QuoltFileErrorFromErrno(error);
  return noErr;
}

OSErr FSCloseFork(FSIORefNum forkRefNum) {
  ForkRecord* fork = Find(forkRefNum);
  if (fork == nullptr) return rfNumErr;
  OSErr status = FlushResource(*fork);
  if (int error = Settle(*fork, true); error != 0 && status == noErr) status = QuoltFileErrorFromErrno(error);
  if (fork->write_back)
    if (int error = TheWriteBacks().Close(*fork->write_back); error != 0 && status == noErr)
      status = QuoltFileErrorFromErrno(error);
  if (fork->fd >= 0 && close(fork->fd) != 0 && status == noErr) status = QuoltFileErrorFromErrno(errno);
  open_forks.erase(forkRefNum);
  return status;
}

OSErr FSRead(FSIORefNum refNum, SInt32* count, void* buffPtr) {
  if (count == nullptr || *count < 0) return paramErr;
  ByteCount done = 0;
  OSErr status = FSReadFork(refNum, fsAtMark, 0, ByteCount(*count), buffPtr, &done);
  *count = SInt32(done);
  return status;
}

OSErr FSWrite(FSIORefNum refNum, SInt32* count, const void* buffPtr) {
  if (count == nullptr || *count < 0) return paramErr;
  ByteCount done = 0;
  OSErr status = FSWriteFork(refNum, fsAtMark, 0, ByteCount(*count), buffPtr, &done);
  *count = SInt32(done);
  return status;
}

OSErr FSClose(FSIORefNum refNum) { return FSCloseFork(refNum); }

OSErr GetEOF(FSIORefNum refNum, SInt64* logEOF) { return FSGetForkSize(refNum, logEOF); }

OSErr SetEOF(FSIORefNum refNum, SInt64 logEOF) { return FSSetForkSize(refNum, fsFromStart, logEOF); }

OSErr SetFPos(FSIORefNum refNum, SInt16 posMode, SInt64 posOff) {
  return FSSetForkPosition(refNum, UInt16(posMode), posOff);
}

OSErr PBReadSync(ParmBlkPtr paramBlock) {
  if (paramBlock == nullptr || paramBlock->ioReqCount < 0) return paramErr;
  ByteCount done = 0;
  paramBlock->ioResult = FSReadFork(paramBlock->ioRefNum, UInt16(paramBlock->ioPosMode), paramBlock->ioPosOffset,
                                    ByteCount(paramBlock->ioReqCount), paramBlock->ioBuffer, &done);
  paramBlock->ioActCount = SInt32(done);
  if (ForkRecord* fork = Find(paramBlock->ioRefNum)) paramBlock->ioPosOffset = fork->mark;
  return paramBlock->ioResult;
}

OSErr PBWriteSync(ParmBlkPtr paramBlock) {
  if (paramBlock == nullptr || paramBlock->ioReqCount < 0) return paramErr;
  ByteCount done = 0;
  paramBlock->ioResult = FSWriteFork(paramBlock->ioRefNum, UInt16(paramBlock->ioPosMode), paramBlock->ioPosOffset,
                                     ByteCount(paramBlock->ioReqCount), paramBlock->ioBuffer, &done);
  paramBlock->ioActCount = SInt32(done);
  if (ForkRecord* fork = Find(paramBlock->ioRefNum)) paramBlock->ioPosOffset = fork->mark;
  return paramBlock->ioResult;
}

OSErr PBGetFCBInfoSync(FCBPBPtr paramBlock) {
  if (paramBlock == nullptr) return paramErr;
  ForkRecord* fork = Find(paramBlock->ioRefNum);
  if (fork == nullptr || paramBlock->ioFCBIndx != 0) return paramBlock->ioResult = rfNumErr;
  std::string parent = QuoltFiles::ParentPath(fork->path);
  struct stat info;
  OSErr status = QuoltFiles::Stat(parent, info);
  if (status != noErr) return paramBlock->ioResult = status;
  paramBlock->ioFCBVRefNum = QuoltFiles::VolumeFor(parent, info);
  paramBlock->ioVRefNum = paramBlock->ioFCBVRefNum;
  paramBlock->ioFCBParID = QuoltFiles::DirIDFor(parent, info);
  QuoltFiles::PascalFromDiskName(QuoltFiles::LeafName(fork->path), paramBlock->ioNamePtr);
  return paramBlock->ioResult = noErr;
}
