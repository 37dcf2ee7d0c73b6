// What kind of file a descriptor is, asked of the kernel straight away: the
// C library's calls for it are the counter's own (FileCallCounter.c).
#define _GNU_SOURCE
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

int file_call_counter_is_regular_file(int fd) {
  struct statx info;
  if (syscall(SYS_statx, fd, "", AT_EMPTY_PATH, STATX_TYPE, &info) != 0) return 0;
  return S_ISREG(info.stx_mode);
}
