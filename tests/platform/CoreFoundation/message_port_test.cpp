// Message ports against processes that misbehave or are merely slow: a port
// that never accepts, a burst of one-way messages to a reader that takes one
// connection at a time, connections that say nothing, a process out of
// descriptors, and a callback that takes longer than the idle limit.
#include "platform/CoreFoundation/CFMessagePort.h"
#include "platform/CoreFoundation/CFMessagePortControl.h"
#include "platform/CoreFoundation/CFRunLoop.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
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
  std::string Path() const { return runtime_.Path(); }

 private:
  testpeers::TempFolder runtime_{"ports"};
  std::string saved_;
};

sockaddr_un AddressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

int Listen(const std::string& path, int backlog) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = AddressOf(path);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int ConnectNonBlocking(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address = AddressOf(path);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool RunLoopUntil(const std::function<bool()>& done, double seconds) {
  const auto start = std::chrono::steady_clock::now();
  while (!done()) {
    if (SecondsSince(start) > seconds) return false;
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
  }
  return true;
}

// Runs the work inside the run loop, as a callback of the program runs.
void InsideTheLoop(std::function<void()> work) {
  bool ran = false;
  QuoltRunLoopPerform([&] {
    work();
    ran = true;
  });
  ASSERT_TRUE(RunLoopUntil([&] { return ran; }, 30));
}

CFStringRef Name(const std::string& text) {
  return CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
}

CFDataRef Data(const std::string& text) {
  return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size()));
}

int OpenDescriptors() {
  int count = 0;
  if (DIR* folder = opendir("/proc/self/fd")) {
    while (readdir(folder) != nullptr) ++count;
    closedir(folder);
  }
  return count - 3;  // ".", ".." and the folder's own
}

// A process that names a port and never accepts on it: a sender inside the
// loop is never held (the message waits, then goes at its time-out), and a
// sender outside the loop waits no longer than its send time-out.
TEST(MessagePorts, APortThatNeverAcceptsNeverHoldsTheLoopNorASenderPastItsTimeOut) {
  PortFolder folder;
  const std::string path = folder.SocketOf("never-accepts");
  int listener = Listen(path, 0);
  ASSERT_GE(listener, 0) << std::strerror(errno);
  std::vector<int> queued;
  for (int fd; queued.size() < 64 && (fd = ConnectNonBlocking(path)) >= 0;) queued.push_back(fd);
  ASSERT_LT(queued.size(), 64u) << "the queue never filled";
  CFStringRef name = Name("never-accepts");
  CFMessagePortRef remote = CFMessagePortCreateRemote(nullptr, name);
  ASSERT_NE(remote, nullptr) << "a busy port is there all the same";

  double held = -1;
  SInt32 status = 99;
  InsideTheLoop([&] {
    const auto start = std::chrono::steady_clock::now();
    status = CFMessagePortSendRequest(remote, 1, nullptr, 2.0, 0, nullptr, nullptr);
    held = SecondsSince(start);
  });
  EXPECT_EQ(status, kCFMessagePortSuccess);
  EXPECT_LT(held, 1.0) << "the loop was held";
  EXPECT_EQ(QuoltMessagePortWaitingCount(), 1);
  EXPECT_TRUE(RunLoopUntil([] { return QuoltMessagePortWaitingCount() == 0; }, 30)) << "it never gave up";

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CFMessagePortSendRequest(remote, 1, nullptr, 1.0, 0, nullptr, nullptr), kCFMessagePortSendTimeout);
  EXPECT_LT(SecondsSince(start), 20.0);
  for (int fd : queued) close(fd);
  close(listener);
  CFRelease(remote);
  CFRelease(name);
}

// A reader in another process that takes one connection at a time through
// a short queue: a burst of one-way messages, sent inside the loop and
// outside it, all arrive, whole and in the order sent.
TEST(MessagePorts, ABurstOfOneWayMessagesArrivesWholeAndInOrder) {
  PortFolder folder;
  const std::string path = folder.SocketOf("slow-reader");
  const std::string out = folder.Path() + "/received.txt";
  const std::string script =
      "import socket, struct, sys\n"
      "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
      "s.bind(sys.argv[1]); s.listen(2)\n"
      "log = open(sys.argv[2], 'a')\n"
      "while True:\n"
      "    c, _ = s.accept(); data = b''\n"
      "    while True:\n"
      "        chunk = c.recv(65536)\n"
      "        if not chunk: break\n"
      "        data += chunk\n"
      "    c.close()\n"
      "    if len(data) < 8: continue\n"
      "    msgid, length = struct.unpack('>II', data[:8])\n"
      "    body = data[8:]\n"
      "    log.write('%d %s\\n' % (msgid, body.decode() if len(body) == length else 'CUT')); log.flush()\n";
  testpeers::Process reader({"/usr/bin/python3", "-c", script, path, out}, {}, folder.Path() + "/reader.log");
  ASSERT_TRUE(testpeers::WaitFor([&] { return access(path.c_str(), F_OK) == 0; }, 30));
  CFStringRef name = Name("slow-reader");
  CFMessagePortRef remote = nullptr;
  ASSERT_TRUE(testpeers::WaitFor([&] { return (remote = CFMessagePortCreateRemote(nullptr, name)) != nullptr; }, 30));

  constexpr int kBurst = 500;
  // Each message is longer than one socket buffer now and then, so that
  // some wait for room as well as for a connection.
  auto Body = [](int i) { return std::to_string(i) + std::string(i % 50 == 0 ? 300000 : 20, 'x'); };
  std::string expected;
  for (int round = 0; round < 2; ++round) {
    const bool inside = round == 0;
    const int msgid = inside ? 1 : 2;
    auto SendAll = [&] {
      for (int i = 0; i < kBurst; ++i) {
        CFDataRef data = Data(Body(i));
        const SInt32 status = CFMessagePortSendRequest(remote, msgid, data, 60.0, 0, nullptr, nullptr);
        CFRelease(data);
        ASSERT_EQ(status, kCFMessagePortSuccess) << (inside ? "inside" : "outside") << " the loop, message " << i;
      }
    };
    if (inside)
      InsideTheLoop(SendAll);
    else
      SendAll();
    for (int i = 0; i < kBurst; ++i) expected += std::to_string(msgid) + " " + Body(i) + "\n";
    EXPECT_TRUE(RunLoopUntil([&] { return testpeers::ReadFile(out).size() >= expected.size(); }, 120))
        << testpeers::ReadFile(out).size() << " of " << expected.size() << " bytes";
    EXPECT_EQ(QuoltMessagePortWaitingCount(), 0);
  }
  const std::string received = testpeers::ReadFile(out);
  EXPECT_TRUE(received == expected) << "the messages arrived cut, lost or out of order (" << received.size() << " of "
                                    << expected.size() << " bytes)";
  CFRelease(remote);
  CFRelease(name);
}

struct Counting {
  int delivered = 0;
  std::vector<std::string> bodies;
};

CFMessagePortRef CountingPort(const std::string& text, Counting* counting, CFRunLoopSourceRef* source) {
  CFMessagePortContext context{0, counting, nullptr, nullptr, nullptr};
  CFStringRef name = Name(text);
  CFMessagePortRef local = CFMessagePortCreateLocal(
      nullptr, name,
      [](CFMessagePortRef, SInt32, CFDataRef data, void* info) -> CFDataRef {
        auto* c = static_cast<Counting*>(info);
        ++c->delivered;
        if (data != nullptr)
          c->bodies.emplace_back(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), size_t(CFDataGetLength(data)));
        return nullptr;
      },
      &context, nullptr);
  CFRelease(name);
  if (local != nullptr) {
    *source = CFMessagePortCreateRunLoopSource(nullptr, local, 0);
    CFRunLoopAddSource(CFRunLoopGetMain(), *source, kCFRunLoopCommonModes);
  }
  return local;
}

void Close(CFMessagePortRef local, CFRunLoopSourceRef source) {
  CFRunLoopRemoveSource(CFRunLoopGetMain(), source, kCFRunLoopCommonModes);
  CFRelease(source);
  CFMessagePortInvalidate(local);
  CFRelease(local);
}

// Connections that send nothing: a port holds no more of them than its
// limit (each is a socket and a process handle), closes each once it has
// been silent too long, and a real message waiting behind them arrives.
TEST(MessagePorts, SilentConnectionsAreCappedAndClosedAndARealMessageStillArrives) {
  PortFolder folder;
  int previous_max;
  CFTimeInterval previous_idle;
  QuoltMessagePortSetLimits(4, 0.5, &previous_max, &previous_idle);
  Counting counting;
  CFRunLoopSourceRef source = nullptr;
  CFMessagePortRef local = CountingPort("capped", &counting, &source);
  ASSERT_NE(local, nullptr);
  const std::string path = folder.SocketOf("capped");

  const int base = OpenDescriptors();
  constexpr int kSilent = 12;
  std::vector<int> silent;
  for (int i = 0; i < kSilent; ++i) {
    int fd = ConnectNonBlocking(path);
    ASSERT_GE(fd, 0) << i;
    silent.push_back(fd);
  }
  // A real sender from outside the loop gets its message into the queue.
  CFStringRef name = Name("capped");
  CFMessagePortRef remote = CFMessagePortCreateRemote(nullptr, name);
  ASSERT_NE(remote, nullptr);
  CFDataRef data = Data("real");
  ASSERT_EQ(CFMessagePortSendRequest(remote, 7, data, 30.0, 0, nullptr, nullptr), kCFMessagePortSuccess);
  CFRelease(data);

  // Every silent connection is closed in time; meanwhile the port never
  // holds more than its limit open.
  int most = 0;
  auto AllClosed = [&] {
    most = std::max(most, OpenDescriptors() - base);
    for (int fd : silent) {
      char byte;
      if (recv(fd, &byte, 1, MSG_DONTWAIT) != 0) return false;
    }
    return true;
  };
  EXPECT_TRUE(RunLoopUntil(AllClosed, 60)) << "silent connections stay open";
  // The test's own ends of the connections, and two descriptors for each
  // connection the port holds (its socket and the sender's process handle).
  EXPECT_LE(most, kSilent + 2 * 4 + 2) << "the port holds more connections than its limit";
  EXPECT_TRUE(RunLoopUntil([&] { return counting.delivered == 1; }, 60));
  EXPECT_EQ(counting.bodies, std::vector<std::string>{"real"});

  for (int fd : silent) close(fd);
  CFRelease(remote);
  CFRelease(name);
  Close(local, source);
  QuoltMessagePortSetLimits(previous_max, previous_idle);
}

// With the process out of descriptors the port does not spin on a failing
// accept: the loop stays nearly idle, and once descriptors are free again
// the waiting message arrives.
TEST(MessagePorts, OutOfDescriptorsThePortPausesInsteadOfSpinningAndGoesOnAfter) {
  PortFolder folder;
  Counting counting;
  CFRunLoopSourceRef source = nullptr;
  CFMessagePortRef local = CountingPort("exhausted", &counting, &source);
  ASSERT_NE(local, nullptr);
  const std::string path = folder.SocketOf("exhausted");
  // One message first, while descriptors are plenty: the loop's and the
  // sanitizers' one-time set-up must not be what runs out of them.
  int first = ConnectNonBlocking(path);
  ASSERT_GE(first, 0);
  const char hello[] = {0, 0, 0, 9, 0, 0, 0, 2, 'h', 'i'};
  ASSERT_EQ(send(first, hello, sizeof hello, MSG_NOSIGNAL), ssize_t(sizeof hello));
  close(first);
  ASSERT_TRUE(RunLoopUntil([&] { return counting.delivered == 1; }, 60));
  bool fired = false;
  CFRunLoopTimerContext context{0, &fired, nullptr, nullptr, nullptr};
  CFRunLoopTimerRef timer = CFRunLoopTimerCreate(
      nullptr, CFAbsoluteTimeGetCurrent(), 0, 0, 0, [](CFRunLoopTimerRef, void* info) { *static_cast<bool*>(info) = true; },
      &context);
  CFRunLoopAddTimer(CFRunLoopGetMain(), timer, kCFRunLoopCommonModes);
  ASSERT_TRUE(RunLoopUntil([&] { return fired; }, 60));
  CFRelease(timer);
  // The sender's socket is made before the descriptors run out.
  int sender = ConnectNonBlocking(path);
  ASSERT_GE(sender, 0);
  const char frame[] = {0, 0, 0, 9, 0, 0, 0, 2, 'o', 'k'};
  ASSERT_EQ(send(sender, frame, sizeof frame, MSG_NOSIGNAL), ssize_t(sizeof frame));
  shutdown(sender, SHUT_WR);

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<int> filler;
  rlimit tight = saved;
  tight.rlim_cur = rlim_t(OpenDescriptors() + 64);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  for (int fd; (fd = dup(0)) >= 0;) filler.push_back(fd);
  ASSERT_EQ(errno, EMFILE);

  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  // The loop runs for a while with the connection waiting: watched, the
  // process's CPU time shows whether it spun.
  RunLoopUntil([&] { return SecondsSince(start) > 2.0; }, 30);
  getrusage(RUSAGE_SELF, &after);
  auto Seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  const double cpu = Seconds(after.ru_utime) - Seconds(before.ru_utime) + Seconds(after.ru_stime) -
                     Seconds(before.ru_stime);
  for (int fd : filler) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_LT(cpu, 1.0) << "the loop spun on a failing accept";
  EXPECT_EQ(counting.delivered, 1);

  EXPECT_TRUE(RunLoopUntil([&] { return counting.delivered == 2; }, 60)) << "accepting never went on";
  EXPECT_EQ(counting.bodies, (std::vector<std::string>{"hi", "ok"}));
  close(sender);
  Close(local, source);
}


// A callback that runs a loop of its own for longer than the port's idle
// limit (a question to the person, say): its connection is not closed
// under it, and its reply reaches the sender once it returns.
TEST(MessagePorts, ADeliveryThatOutlastsTheIdleLimitKeepsItsConnectionAndReplies) {
  PortFolder folder;
  int previous_max;
  CFTimeInterval previous_idle;
  QuoltMessagePortSetLimits(8, 0.3, &previous_max, &previous_idle);
  struct Slow {
    std::string path;
    int silent = -1;
    bool silent_closed = false;
    bool returned = false;
  } slow;
  slow.path = folder.SocketOf("slow-callback");
  CFMessagePortContext context{0, &slow, nullptr, nullptr, nullptr};
  CFStringRef name = Name("slow-callback");
  CFMessagePortRef local = CFMessagePortCreateLocal(
      nullptr, name,
      [](CFMessagePortRef, SInt32, CFDataRef, void* info) -> CFDataRef {
        auto* s = static_cast<Slow*>(info);
        // A connection made now that sends nothing: once the port has
        // closed it for its silence, the idle limit of the connection
        // being delivered, started before, has passed as well.
        s->silent = ConnectNonBlocking(s->path);
        s->silent_closed = RunLoopUntil(
            [&] {
              char byte;
              return recv(s->silent, &byte, 1, MSG_DONTWAIT) == 0;
            },
            30);
        s->returned = true;
        return Data("answered late");
      },
      &context, nullptr);
  CFRelease(name);
  ASSERT_NE(local, nullptr);
  CFRunLoopSourceRef source = CFMessagePortCreateRunLoopSource(nullptr, local, 0);
  CFRunLoopAddSource(CFRunLoopGetMain(), source, kCFRunLoopCommonModes);

  // A sender that waits for the answer, as one outside the loop does.
  int sender = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = AddressOf(slow.path);
  ASSERT_EQ(connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  const char frame[] = {0, 0, 0, 5, 0, 0, 0, 3, 'a', 's', 'k'};
  ASSERT_EQ(send(sender, frame, sizeof frame, MSG_NOSIGNAL), ssize_t(sizeof frame));
  shutdown(sender, SHUT_WR);
  timeval limit{30, 0};
  setsockopt(sender, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ASSERT_TRUE(RunLoopUntil([&] { return slow.returned; }, 60)) << "the callback never returned";
  EXPECT_TRUE(slow.silent_closed) << "the idle limit never passed during the delivery";

  std::string answer;
  char buffer[256];
  for (ssize_t n; (n = recv(sender, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, size_t(n));
  const std::string expected = std::string("\0\0\0\x05\0\0\0\x0d", 8) + "answered late";
  EXPECT_TRUE(answer == expected) << "the sender got " << answer.size() << " bytes of the reply";

  close(sender);
  if (slow.silent >= 0) close(slow.silent);
  CFRunLoopRemoveSource(CFRunLoopGetMain(), source, kCFRunLoopCommonModes);
  CFRelease(source);
  CFMessagePortInvalidate(local);
  CFRelease(local);
  QuoltMessagePortSetLimits(previous_max, previous_idle);
}

}  // namespace
