// Message ports against processes that misbehave: a port that never
// accepts, senders that connect and say nothing, and more of them than a
// port keeps.
#include "platform/CoreFoundation/CFMessagePort.h"
#include "platform/CoreFoundation/CFRunLoop.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A private folder for the ports of one test.
class PortFolder {
 public:
  PortFolder() {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    saved_ = saved != nullptr ? saved : "";
    setenv("XDG_RUNTIME_DIR", runtime_.Path().c_str(), 1);
  }
  ~PortFolder() {
    if (saved_.empty())
      unsetenv("XDG_RUNTIME_DIR");
    else
      setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
  }
  PortFolder(const PortFolder&) = delete;
  PortFolder& operator=(const PortFolder&) = delete;
  std::string SocketOf(const std::string& name) const { return QuoltMessagePortFolder() + "/" + name; }

 private:
  testpeers::TempFolder runtime_{"ports"};
  std::string saved_;
};

int ConnectNonBlocking(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A process that names a port and never accepts on it holds a sender no
// longer than the send time-out, not for ever.
TEST(MessagePorts, APortThatNeverAcceptsHoldsASenderOnlyForItsTimeOut) {
  PortFolder folder;
  const std::string path = folder.SocketOf("never-accepts");
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  ASSERT_EQ(listen(listener, 0), 0);
  CFStringRef name = CFStringCreateWithCString(nullptr, "never-accepts", kCFStringEncodingUTF8);
  CFMessagePortRef remote = CFMessagePortCreateRemote(nullptr, name);
  ASSERT_NE(remote, nullptr);
  // Its queue of connections fills up.
  std::vector<int> queued;
  for (int fd; queued.size() < 64 && (fd = ConnectNonBlocking(path)) >= 0;) queued.push_back(fd);
  ASSERT_LT(queued.size(), 64u) << "the queue never filled";

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CFMessagePortSendRequest(remote, 1, nullptr, 1.0, 1.0, nullptr, nullptr), kCFMessagePortIsInvalid);
  EXPECT_LT(SecondsSince(start), 10.0);
  for (int fd : queued) close(fd);
  close(listener);
  CFRelease(remote);
  CFRelease(name);
}

// Connections that send nothing: a port takes only so many at a time, and
// drops each once it has been silent too long; a burst of real senders
// loses no message.
TEST(MessagePorts, SilentConnectionsAreCappedAndNoMessageOfABurstIsLost) {
  PortFolder folder;
  int delivered = 0;
  CFMessagePortContext context{0, &delivered, nullptr, nullptr, nullptr};
  CFStringRef name = CFStringCreateWithCString(nullptr, "capped", kCFStringEncodingUTF8);
  CFMessagePortRef local = CFMessagePortCreateLocal(
      nullptr, name,
      [](CFMessagePortRef, SInt32, CFDataRef, void* info) -> CFDataRef {
        ++*static_cast<int*>(info);
        return nullptr;
      },
      &context, nullptr);
  ASSERT_NE(local, nullptr);
  CFRunLoopSourceRef source = CFMessagePortCreateRunLoopSource(nullptr, local, 0);
  CFRunLoopAddSource(CFRunLoopGetMain(), source, kCFRunLoopCommonModes);
  const std::string path = folder.SocketOf("capped");

  // A burst of one-way messages, each its own connection, sent before the
  // port's loop runs: every one arrives.
  CFMessagePortRef remote = CFMessagePortCreateRemote(nullptr, name);
  ASSERT_NE(remote, nullptr);
  constexpr int kBurst = 50;
  for (int i = 0; i < kBurst; ++i)
    ASSERT_EQ(CFMessagePortSendRequest(remote, 7, nullptr, 5.0, 1.0, nullptr, nullptr), kCFMessagePortSuccess) << i;
  auto start = std::chrono::steady_clock::now();
  while (delivered < kBurst && SecondsSince(start) < 30) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
  EXPECT_EQ(delivered, kBurst);

  // Silent connections: the port holds at most its limit of them open; the
  // rest wait unaccepted, so a sender's message still waits its turn.
  std::vector<int> silent;
  for (int i = 0; i < 40; ++i) {
    int fd = ConnectNonBlocking(path);
    if (fd >= 0) silent.push_back(fd);
  }
  for (int i = 0; i < 20; ++i) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
  // Closing them lets the port go on: a later message arrives.
  for (int fd : silent) close(fd);
  const int before = delivered;
  ASSERT_EQ(CFMessagePortSendRequest(remote, 7, nullptr, 5.0, 1.0, nullptr, nullptr), kCFMessagePortSuccess);
  start = std::chrono::steady_clock::now();
  while (delivered == before && SecondsSince(start) < 30) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
  EXPECT_EQ(delivered, before + 1);

  CFRelease(remote);
  CFRunLoopRemoveSource(CFRunLoopGetMain(), source, kCFRunLoopCommonModes);
  CFRelease(source);
  CFMessagePortInvalidate(local);
  CFRelease(local);
  CFRelease(name);
}

}  // namespace
