/*
 * Carries values from Post to the callback through a connected pair of sockets: Post writes four
 * bytes to one end, and ReadHandler, called by the run loop of the thread that made the depot,
 * collects them from the other. Both ends are non-blocking, so neither side waits. The watch
 * reports once each time it is enabled, so ReadHandler has to turn it on again in every run.
 */
#include "net/SocketMessageDepot.h"

#include "core/Assertions.h"
#include "core/Errors.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

SocketMessageDepot::SocketMessageDepot(Callback callback) : callback_(std::move(callback)) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0)
    ThrowWithReport(NumericError("UNIX", errno));
  read_end_ = ends[0];
  write_end_ = ends[1];
  CFFileDescriptorContext context{0, this, nullptr, nullptr, nullptr};
  watch_ = CFFileDescriptorCreate(nullptr, read_end_, true, ReadHandler, &context);
  CFRunLoopSourceRef source = watch_ != nullptr ? CFFileDescriptorCreateRunLoopSource(nullptr, watch_, 10000) : nullptr;
  if (source == nullptr) {
    // The watch was made to close the read end when invalidated, so that end is closed by hand
    // only if there is no watch.
    if (watch_ != nullptr) {
      CFFileDescriptorInvalidate(watch_);
      CFRelease(watch_);
    } else {
      close(read_end_);
    }
    close(write_end_);
    ThrowWithReport(OSError(-108));
  }
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopCommonModes);
  CFRelease(source);
  CFFileDescriptorEnableCallBacks(watch_, kCFFileDescriptorReadCallBack);
}

SocketMessageDepot::~SocketMessageDepot() {
  CFFileDescriptorInvalidate(watch_);  // closes the read end
  CFRelease(watch_);
  close(write_end_);
}

void SocketMessageDepot::Post(UInt32 value) {
  int saved = errno;
  unsigned char bytes[4];
  std::memcpy(bytes, &value, sizeof bytes);
  // Nothing else is safe here: a value that cannot be written is lost.
  ssize_t written;
  do {
    written = write(write_end_, bytes, sizeof bytes);
  } while (written < 0 && errno == EINTR);
  errno = saved;
}

void SocketMessageDepot::ReadHandler(CFFileDescriptorRef watch, CFOptionFlags types, void* info) {
  auto* depot = static_cast<SocketMessageDepot*>(info);
  QUOLT_INLINE_CHECK(types & kCFFileDescriptorReadCallBack, "SocketMessageDepot");
  // One value per run, so that each reaches its own callback in turn.
  ssize_t n;
  do {
    // Asks only for the bytes still missing: with 3 of 4 held it reads 1, so the next value's
    // bytes stay in the socket.
    n = read(depot->read_end_, depot->partial_ + depot->partial_count_, sizeof depot->partial_ - depot->partial_count_);
  } while (n < 0 && errno == EINTR);
  // A read that brings nothing leaves the bytes collected so far for the next run.
  if (n > 0) depot->partial_count_ += size_t(n);
  bool whole = depot->partial_count_ == sizeof depot->partial_;
  UInt32 value = 0;
  if (whole) {
    std::memcpy(&value, depot->partial_, sizeof value);
    depot->partial_count_ = 0;
  }
  // The callback may destroy the depot; the watch is turned on again first.
  CFFileDescriptorEnableCallBacks(watch, kCFFileDescriptorReadCallBack);
  if (whole && depot->callback_) depot->callback_(value);
}
