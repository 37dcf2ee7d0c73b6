// Small messages (one 32-bit value each) from a signal handler into the main
// run loop, over a pair of local sockets: posting is a single write, which a
// signal handler may do; the run loop reads each value and hands it to the
// callback on the main thread.
#pragma once

#include "platform/CoreFoundation/CFRunLoop.h"

#include <boost/noncopyable.hpp>

#include <functional>

class SocketMessageDepot : boost::noncopyable {
 public:
  using Callback = std::function<void(UInt32 value)>;

  // Throws NumericError of domain "UNIX" when the sockets cannot be made,
  // OSError -108 when the run loop cannot watch them.
  explicit SocketMessageDepot(Callback callback);
  ~SocketMessageDepot();

  // Safe in a signal handler: one write, errno left as it was. A value that
  // does not fit into the socket's buffer any more is lost.
  void Post(UInt32 value);

 private:
  static void ReadHandler(CFFileDescriptorRef watch, CFOptionFlags types, void* info);

  Callback callback_;
  int read_end_ = -1;
  int write_end_ = -1;
  CFFileDescriptorRef watch_ = nullptr;
  // A value whose bytes came in more than one read.
  unsigned char partial_[4] = {};
  size_t partial_count_ = 0;
};
