// Each call is counted, then passed on to the next definition of its name
// (the C library's, or a sanitizer's that passes it on in turn).
#define _GNU_SOURCE
#include "FileCallCounter.h"

#include <dlfcn.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stddef.h>
#include <errno.h>
#include <sys/types.h>
#include <sys/uio.h>

// The switch behind all the wrappers, tested in count and count_write. It is atomic because calls
// arrive from any thread.
static atomic_int counting;
// Totals since the last start. Stopping leaves them as they are; the next start clears them.
static atomic_ulong looks, writes, flushes, opens;

void file_calls_start(void) {
  atomic_store(&looks, 0);
  atomic_store(&writes, 0);
  atomic_store(&flushes, 0);
  atomic_store(&opens, 0);
  // The switch goes on last: if it came before the clearing, a call on another thread could be
  // counted and then wiped.
  atomic_store(&counting, 1);
}

struct FileCallCounts file_calls_stop(void) {
  // Counting ends before the totals are read, so that the four figures belong to the same span.
  // For exact figures, the calls being measured should have returned by now.
  atomic_store(&counting, 0);
  struct FileCallCounts counts = {atomic_load(&looks), atomic_load(&writes), atomic_load(&flushes),
                                  atomic_load(&opens)};
  return counts;
}

// Adds one to a total if counting is on. Relaxed order is enough: the totals are plain tallies,
// and no other data is handed between threads through them.
static void count(atomic_ulong* which) {
  if (atomic_load_explicit(&counting, memory_order_relaxed)) atomic_fetch_add_explicit(which, 1, memory_order_relaxed);
}

// Defined in FileCallKinds.c, which asks the kernel through syscall. Using fstat here instead
// would enter this file's own wrapper and add a look for each write.
int file_call_counter_is_regular_file(int fd);

// A write is counted when it goes to a file on disk; the event loop's
// wake-ups and the sockets' bytes are not the disk's work.
static void count_write(int fd) {
  // Leaving early spares the program an extra system call per write while counting is off.
  if (!atomic_load_explicit(&counting, memory_order_relaxed)) return;
  // The check below makes a system call that can fail and set errno, for instance on a closed
  // descriptor. The caller must not see a change that its own write did not cause.
  const int saved = errno;
  // A descriptor that cannot be examined gives 0 here, so a write to it is not counted.
  if (file_call_counter_is_regular_file(fd)) count(&writes);
  errno = saved;
}

// The next definition of a name, looked up once.
#define NEXT(type, name)                                   \
  static __typeof__(type) next_##name = NULL;              \
  if (next_##name == NULL) next_##name = (type)dlsym(RTLD_NEXT, #name)

// The stat family takes the structures as opaque pointers, under names of
// this file's own: the declarations of <sys/stat.h> differ between them.
#define LOOK_PATH(name)                                                  \
  int name(const char* path, void* info) {                               \
    NEXT(int (*)(const char*, void*), name);                             \
    count(&looks);                                                       \
    return next_##name(path, info);                                      \
  }
// Unlike writes, looks are not filtered by kind: fstat on a socket or a pipe counts too.
#define LOOK_FD(name)                                                    \
  int name(int fd, void* info) {                                         \
    NEXT(int (*)(int, void*), name);                                     \
    count(&looks);                                                       \
    return next_##name(fd, info);                                        \
  }
#define LOOK_AT(name)                                                    \
  int name(int dirfd, const char* path, void* info, int flags) {         \
    NEXT(int (*)(int, const char*, void*, int), name);                   \
    count(&looks);                                                       \
    return next_##name(dirfd, path, info, flags);                        \
  }
// Programs built against older glibc headers reach these names when their source says stat or
// lstat, and pass a structure version first. It is handed on untouched.
#define LOOK_VERSIONED_PATH(name)                                        \
  int name(int version, const char* path, void* info) {                 \
    NEXT(int (*)(int, const char*, void*), name);                        \
    count(&looks);                                                       \
    return next_##name(version, path, info);                             \
  }

// The names ending in 64 are symbols of their own in glibc, so each needs its own wrapper. The
// next definition is looked up at the first call, not at load time.
LOOK_PATH(stat)
LOOK_PATH(stat64)
LOOK_PATH(lstat)
LOOK_PATH(lstat64)
LOOK_FD(fstat)
LOOK_FD(fstat64)
LOOK_AT(fstatat)
LOOK_AT(fstatat64)
LOOK_VERSIONED_PATH(__xstat)
LOOK_VERSIONED_PATH(__xstat64)
LOOK_VERSIONED_PATH(__lxstat)
LOOK_VERSIONED_PATH(__lxstat64)

int statx(int dirfd, const char* path, int flags, unsigned int mask, void* info) {
  NEXT(int (*)(int, const char*, int, unsigned int, void*), statx);
  // The check in FileCallKinds.c also uses statx, but by system call number, so it does not pass
  // through here and adds no look.
  count(&looks);
  return next_statx(dirfd, path, flags, mask, info);
}

int access(const char* path, int mode) {
  NEXT(int (*)(const char*, int), access);
  // Counted before the call and whatever its result, so a probe for a file that does not exist is
  // a look as well.
  count(&looks);
  return next_access(path, mode);
}

int faccessat(int dirfd, const char* path, int mode, int flags) {
  NEXT(int (*)(int, const char*, int, int), faccessat);
  count(&looks);
  return next_faccessat(dirfd, path, mode, flags);
}

ssize_t write(int fd, const void* bytes, size_t n) {
  NEXT(ssize_t (*)(int, const void*, size_t), write);
  // Counts calls, not bytes: a write of 10 bytes and one of a million add one each, and so does
  // one that fails on a full disk. It runs before the real write, whose errno is then the last one
  // set.
  count_write(fd);
  return next_write(fd, bytes, n);
}

ssize_t pwrite(int fd, const void* bytes, size_t n, off_t offset) {
  NEXT(ssize_t (*)(int, const void*, size_t, off_t), pwrite);
  count_write(fd);
  return next_pwrite(fd, bytes, n, offset);
}

ssize_t pwrite64(int fd, const void* bytes, size_t n, off_t offset) {
  NEXT(ssize_t (*)(int, const void*, size_t, off_t), pwrite64);
  count_write(fd);
  return next_pwrite64(fd, bytes, n, offset);
}

ssize_t writev(int fd, const struct iovec* parts, int n) {
  NEXT(ssize_t (*)(int, const struct iovec*, int), writev);
  // One call is one write, however many parts it gathers.
  count_write(fd);
  return next_writev(fd, parts, n);
}

ssize_t pwritev(int fd, const struct iovec* parts, int n, off_t offset) {
  NEXT(ssize_t (*)(int, const struct iovec*, int, off_t), pwritev);
  count_write(fd);
  return next_pwritev(fd, parts, n, offset);
}

int fsync(int fd) {
  NEXT(int (*)(int), fsync);
  // Flushes are counted for any descriptor, with no check for a regular file.
  count(&flushes);
  return next_fsync(fd);
}

int fdatasync(int fd) {
  NEXT(int (*)(int), fdatasync);
  count(&flushes);
  return next_fdatasync(fd);
}

int sync_file_range(int fd, off_t offset, off_t n, unsigned int flags) {
  NEXT(int (*)(int, off_t, off_t, unsigned int), sync_file_range);
  count(&flushes);
  return next_sync_file_range(fd, offset, n, flags);
}

// open and openat take a mode only when they may create the file.
#define OPEN_MODE(flags, mode)                                           \
  unsigned int mode = 0;                                                 \
  if ((flags) & (0100 | 020000000)) { /* O_CREAT, O_TMPFILE */           \
    va_list more;                                                        \
    va_start(more, flags);                                               \
    mode = va_arg(more, unsigned int);                                   \
    va_end(more);                                                        \
  }

int open(const char* path, int flags, ...) {
  NEXT(int (*)(const char*, int, ...), open);
  // Reading an argument the caller did not pass is undefined, so mode stays 0 unless the flags
  // call for one. With O_WRONLY | O_CREAT (0101) and 0644, the test finds 0100 set and mode
  // becomes 0644.
  OPEN_MODE(flags, mode)
  count(&opens);
  // Mode is passed on in both cases; the kernel ignores it when no file can be created.
  return next_open(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  NEXT(int (*)(const char*, int, ...), open64);
  OPEN_MODE(flags, mode)
  count(&opens);
  // Goes on to open64 and not to open, which keeps the large-file behaviour the caller asked for.
  return next_open64(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  NEXT(int (*)(int, const char*, int, ...), openat);
  OPEN_MODE(flags, mode)
  count(&opens);
  // dirfd is passed on unchanged, so relative paths still resolve against the caller's folder.
  return next_openat(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  NEXT(int (*)(int, const char*, int, ...), openat64);
  OPEN_MODE(flags, mode)
  count(&opens);
  return next_openat64(dirfd, path, flags, mode);
}
