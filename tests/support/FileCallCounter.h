// Counts the file system calls a test program makes while counting is on:
// the library linked in stands between the program (and every library it
// loads) and the C library, so a call made anywhere in the process is seen,
// on every thread.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct FileCallCounts {
  // stat, lstat, fstat, fstatat, statx, access and their kin: look-ups of a
  // path or an open file.
  unsigned long looks;
  // write, pwrite, writev and their kin, to a file on disk.
  unsigned long writes;
  // fsync, fdatasync, sync_file_range.
  unsigned long flushes;
  // open, openat, creat.
  unsigned long opens;
};

// Starts counting from zero.
void file_calls_start(void);
// Stops counting; what was counted since the start.
struct FileCallCounts file_calls_stop(void);

#ifdef __cplusplus
}
#endif
