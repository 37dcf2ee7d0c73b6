#include "platform/CoreFoundation/CFMessagePort.h"

#include "platform/CoreFoundation/CFMessagePortControl.h"
#include "platform/CoreFoundation/CFRuntime.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// CFRunLoop.cpp: true on the main thread while the run loop runs.
Boolean QuoltRunLoopIsRunningHere();

namespace {

CFTypeID PortType() {
  static const CFTypeID id = QuoltRegisterCFType("CFMessagePort");
  return id;
}

// Each message on a socket: message ID and length (both 32-bit, big-endian),
// then the bytes.
constexpr size_t kHeaderSize = 8;

// Linux 6.5 and later: a handle on the peer process itself, taken when it
// connected. Older C libraries lack the name.
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

}  // namespace

CFTypeID CFMessagePortGetTypeID() { return PortType(); }

struct __CFMessagePort : QuoltCFObject {
  __CFMessagePort() : QuoltCFObject(PortType()) {}
  ~__CFMessagePort() override;

  std::string name;
  CFStringRef name_string = nullptr;
  bool remote = false;
  std::atomic<bool> valid{true};
  // Local ports.
  CFMessagePortCallBack callout = nullptr;
  CFMessagePortContext context{};
  int listener = -1;
  std::string socket_path;
  CFFileDescriptorRef listener_watch = nullptr;
  CFRunLoopSourceRef listener_source = nullptr;
  bool scheduled = false;
  // Connections open now; at the limit the listener is not watched.
  int open_connections = 0;
  bool accept_paused = false;
  // The sender of the message whose callback runs, and a handle on that
  // process (a pidfd; -1 for none, kSenderIsThisProcess for ourselves).
  bool delivering = false;
  ucred sender{};
  int sender_handle = -1;
  // Remote ports: the local port when it lives in this process.
  __CFMessagePort* in_process = nullptr;
  // The largest message a local port takes, or a remote one sends.
  CFIndex max_message = kQuoltMessagePortMaxMessage;
};

namespace {

constexpr int kSenderIsThisProcess = -2;

// The sender of a message within the process: this process, asked once (a
// transfer posts a message for each block it reads). A child made by fork
// runs another program at once and never delivers one.
const ucred& ThisProcess() {
  static const ucred self{getpid(), geteuid(), getegid()};
  return self;
}

std::mutex registry_lock;
std::map<std::string, __CFMessagePort*>& Registry() {
  static std::map<std::string, __CFMessagePort*> ports;
  return ports;
}

// A socket file name for a port name: the name itself, or a hash of it when
// it does not fit into a socket address.
std::string SocketPath(const std::string& name) {
  std::string folder = QuoltMessagePortFolder();
  if (folder.empty()) return {};
  bool plain = !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
  std::string path = folder + "/" + name;
  if (!plain || path.size() >= sizeof(sockaddr_un::sun_path)) {
    uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ULL;
    char text[32];
    std::snprintf(text, sizeof text, "h%016llx", static_cast<unsigned long long>(hash));
    path = folder + "/" + text;
  }
  return path.size() < sizeof(sockaddr_un::sun_path) ? path : std::string();
}

bool Address(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Connecting never waits: a port whose queue of connections is full says
// so at once (kBusy), and the caller decides how long to try again.
enum class Connecting { kConnected, kBusy, kNoSocket, kGone };

Connecting TryConnect(const std::string& path, int* fd_out) {
  *fd_out = -1;
  sockaddr_un address;
  if (!Address(path, address)) return Connecting::kGone;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Connecting::kNoSocket;
  int result;
  do result = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  while (result != 0 && errno == EINTR);
  if (result == 0) {
    *fd_out = fd;
    return Connecting::kConnected;
  }
  const int error = errno;
  close(fd);
  return error == EAGAIN || error == EINPROGRESS ? Connecting::kBusy : Connecting::kGone;
}

// Whether a process listens on the socket, busy or not.
bool SomeoneListens(const std::string& path) {
  int fd;
  Connecting result = TryConnect(path, &fd);
  if (fd >= 0) close(fd);
  return result == Connecting::kConnected || result == Connecting::kBusy;
}

// The callback's reply, or null.
CFDataRef Deliver(__CFMessagePort* port, SInt32 msgid, CFDataRef data, const ucred& sender, int sender_handle) {
  if (!port->valid || port->callout == nullptr) return nullptr;
  // A callback may run the loop again and so receive another message.
  bool was_delivering = port->delivering;
  ucred previous = port->sender;
  int previous_handle = port->sender_handle;
  port->delivering = true;
  port->sender = sender;
  port->sender_handle = sender_handle;
  CFDataRef reply = port->callout(port, msgid, data, port->context.info);
  port->delivering = was_delivering;
  port->sender = previous;
  port->sender_handle = previous_handle;
  return reply;
}

// A handle on the process at the other end of a connection: the one that
// connected, even when it has ended since and its number went to another
// process. -1 when the system gives none.
int PeerProcessHandle(int fd, pid_t pid) {
  int handle = -1;
  socklen_t size = sizeof handle;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &handle, &size) == 0 && size == sizeof handle && handle >= 0) {
    fcntl(handle, F_SETFD, FD_CLOEXEC);
    return handle;
  }
  // Kernels before 6.5: opened by number as the connection is taken, the
  // nearest we can come to the moment of connecting.
  if (errno == ENOPROTOOPT) return int(syscall(SYS_pidfd_open, pid, 0));
  return -1;
}

// One incoming connection: bytes are gathered until the message is whole.
struct Connection {
  __CFMessagePort* port;
  CFFileDescriptorRef watch;
  std::vector<UInt8> bytes;
  ucred peer;
  int peer_handle;
  // Closes a connection whose message has not come whole in time; stopped
  // once it has.
  CFRunLoopTimerRef idle = nullptr;
  // While its message is delivered (a callback may run a loop of its own
  // for as long as a person takes), the connection is not freed: the
  // reader closes it once the delivery has returned.
  bool delivering = false;
};

// A port keeps at most this many connections, and takes no more until one
// closes; a sender has this long to send its whole message.
int g_max_connections = 32;
CFTimeInterval g_connection_idle_seconds = 30;
// With the process out of descriptors, accepting pauses this long (or until
// a connection of the port closes) instead of failing again at once.
constexpr CFTimeInterval kAcceptPauseSeconds = 1;

// Messages may carry passwords (answers to ssh's prompts): the copies this
// layer makes are wiped before their memory goes back.
void Wipe(std::vector<UInt8>& bytes) {
  if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
  bytes.clear();
}

// Only a copy that nobody else holds: a callback may keep the data.
void WipeAndRelease(CFDataRef data) {
  if (CFGetRetainCount(data) == 1 && CFDataGetLength(data) > 0)
    explicit_bzero(const_cast<UInt8*>(CFDataGetBytePtr(data)), size_t(CFDataGetLength(data)));
  CFRelease(data);
}

// The answer to a message, for a sender that waits for one (a sender that
// does not has closed its end, and the answer is dropped): the message ID
// and the reply's length, kNoReply for a null reply, then its bytes. The
// socket does not block; a reply that does not fit at once is cut short,
// and the sender sees a transport error.
constexpr uint32_t kNoReply = 0xFFFFFFFFu;

void Header(UInt8* header, uint32_t msgid, uint32_t length) {
  const uint32_t fields[2] = {msgid, length};
  for (int i = 0; i < 8; ++i) header[i] = UInt8(fields[i / 4] >> (24 - 8 * (i % 4)));
}

void SendReply(int fd, uint32_t msgid, CFDataRef reply) {
  CFIndex length = reply != nullptr ? CFDataGetLength(reply) : 0;
  if (length > kQuoltMessagePortMaxMessage) return;
  std::vector<UInt8> frame(kHeaderSize + size_t(length));
  Header(frame.data(), msgid, reply != nullptr ? uint32_t(length) : kNoReply);
  if (length > 0) std::memcpy(frame.data() + kHeaderSize, CFDataGetBytePtr(reply), size_t(length));
  size_t sent = 0;
  while (sent < frame.size()) {
    ssize_t n = send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += size_t(n);
  }
  Wipe(frame);
}

void ResumeAccepting(__CFMessagePort* port) {
  if (!port->accept_paused || !port->valid || port->listener_watch == nullptr) return;
  port->accept_paused = false;
  CFFileDescriptorEnableCallBacks(port->listener_watch, kCFFileDescriptorReadCallBack);
}

void StopIdleTimer(Connection* connection) {
  if (connection->idle == nullptr) return;
  CFRunLoopTimerInvalidate(connection->idle);
  CFRelease(connection->idle);
  connection->idle = nullptr;
}

void CloseConnection(Connection* connection) {
  if (connection->delivering) return;
  Wipe(connection->bytes);
  StopIdleTimer(connection);
  CFFileDescriptorInvalidate(connection->watch);  // closes the socket
  CFRelease(connection->watch);
  __CFMessagePort* port = connection->port;
  --port->open_connections;
  ResumeAccepting(port);
  CFRelease(port);
  if (connection->peer_handle >= 0) close(connection->peer_handle);
  delete connection;
}

void ConnectionIdle(CFRunLoopTimerRef, void* info) {
  auto* connection = static_cast<Connection*>(info);
  std::fprintf(stderr, "Message port %s: a connection sent no whole message in %g s and was closed\n",
               connection->port->name.c_str(), g_connection_idle_seconds);
  CloseConnection(connection);
}

void AcceptPauseEnded(CFRunLoopTimerRef timer, void* info) {
  ResumeAccepting(static_cast<__CFMessagePort*>(info));
  CFRunLoopTimerInvalidate(timer);
}

void ReadConnection(CFFileDescriptorRef f, CFOptionFlags, void* info) {
  auto* connection = static_cast<Connection*>(info);
  int fd = CFFileDescriptorGetNativeDescriptor(f);
  bool done = false;
  UInt8 buffer[16384];
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      if (connection->bytes.size() + size_t(n) > connection->bytes.capacity()) {
        // Grown by hand, so that the old block is wiped before it is freed.
        std::vector<UInt8> larger;
        larger.reserve(std::max(connection->bytes.capacity() * 2, connection->bytes.size() + size_t(n)));
        larger.assign(connection->bytes.begin(), connection->bytes.end());
        Wipe(connection->bytes);
        connection->bytes.swap(larger);
      }
      connection->bytes.insert(connection->bytes.end(), buffer, buffer + n);
      if (connection->bytes.size() > kHeaderSize + size_t(connection->port->max_message)) {
        std::fprintf(stderr, "Message port %s: a message over %ld bytes was refused\n", connection->port->name.c_str(),
                     long(connection->port->max_message));
        done = true;
        break;
      }
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0 && errno == EINTR) continue;
    // The sender closed: the message is whole, or it was cut short.
    done = true;
    auto& b = connection->bytes;
    if (b.size() >= kHeaderSize) {
      uint32_t msgid = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
      uint32_t length = uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7];
      if (length == b.size() - kHeaderSize) {
        // The message is whole: the time limit is over, however long the
        // callback takes.
        StopIdleTimer(connection);
        CFDataRef data = CFDataCreate(nullptr, b.data() + kHeaderSize, CFIndex(length));
        connection->delivering = true;
        CFDataRef reply = Deliver(connection->port, SInt32(msgid), data, connection->peer, connection->peer_handle);
        connection->delivering = false;
        WipeAndRelease(data);
        SendReply(fd, msgid, reply);
        if (reply != nullptr) CFRelease(reply);
      }
    }
    break;
  }
  explicit_bzero(buffer, sizeof buffer);
  if (done) {
    CloseConnection(connection);
  } else {
    CFFileDescriptorEnableCallBacks(f, kCFFileDescriptorReadCallBack);
  }
}

void AcceptConnections(CFFileDescriptorRef f, CFOptionFlags, void* info) {
  auto* port = static_cast<__CFMessagePort*>(info);
  for (;;) {
    // At the limit the rest wait in the socket's queue (their senders try
    // again within their time-outs) until a connection closes.
    if (port->open_connections >= g_max_connections) {
      port->accept_paused = true;
      return;
    }
    int fd = accept4(CFFileDescriptorGetNativeDescriptor(f), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0 && errno == EINTR) continue;
    if (fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)) {
      // The waiting connection stays queued and the listener stays readable:
      // watching it now would fail again as fast as the loop turns.
      std::fprintf(stderr, "Message port %s: cannot accept a connection (%s); trying again in %g s\n",
                   port->name.c_str(), std::strerror(errno), kAcceptPauseSeconds);
      port->accept_paused = true;
      CFRunLoopTimerContext context{0, port, CFRetain, CFRelease, nullptr};
      CFRunLoopTimerRef pause = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + kAcceptPauseSeconds, 0, 0,
                                                     0, AcceptPauseEnded, &context);
      CFRunLoopAddTimer(CFRunLoopGetMain(), pause, kCFRunLoopCommonModes);
      CFRelease(pause);
      return;
    }
    if (fd < 0) break;
    // Only processes of the same user may talk to a port.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) {
      close(fd);
      continue;
    }
    auto* connection = new Connection{port, nullptr, {}, peer, PeerProcessHandle(fd, peer.pid)};
    CFRetain(port);
    ++port->open_connections;
    CFRunLoopTimerContext idle_context{0, connection, nullptr, nullptr, nullptr};
    connection->idle = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + g_connection_idle_seconds, 0, 0, 0,
                                            ConnectionIdle, &idle_context);
    CFRunLoopAddTimer(CFRunLoopGetMain(), connection->idle, kCFRunLoopCommonModes);
    CFFileDescriptorContext context{0, connection, nullptr, nullptr, nullptr};
    connection->watch = CFFileDescriptorCreate(nullptr, fd, true, ReadConnection, &context);
    CFRunLoopSourceRef source = CFFileDescriptorCreateRunLoopSource(nullptr, connection->watch, 0);
    CFRunLoopAddSource(CFRunLoopGetMain(), source, kCFRunLoopCommonModes);
    CFRelease(source);
    CFFileDescriptorEnableCallBacks(connection->watch, kCFFileDescriptorReadCallBack);
  }
  if (port->valid) CFFileDescriptorEnableCallBacks(f, kCFFileDescriptorReadCallBack);
}

// Reads exactly length bytes; false at the end of the stream, on an error or
// when the socket's receive limit passed.
bool ReceiveAll(int fd, UInt8* bytes, size_t length) {
  while (length > 0) {
    ssize_t n = recv(fd, bytes, length, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    length -= size_t(n);
  }
  return true;
}

void SetLimit(int fd, int option, CFTimeInterval timeout) {
  timeval limit{};
  double seconds = timeout > 0 ? timeout : 5.0;
  limit.tv_sec = time_t(seconds);
  limit.tv_usec = suseconds_t((seconds - double(limit.tv_sec)) * 1e6);
  setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit);
}

// A send time-out of 0 is the ports' usual 5 s, never "no limit".
CFAbsoluteTime SendDeadline(CFTimeInterval send_timeout) {
  return CFAbsoluteTimeGetCurrent() + (send_timeout > 0 ? send_timeout : 5.0);
}

// Sends what is left of the frame without waiting; false on an error of
// the connection (the reader went away).
bool SendSome(int fd, const std::vector<UInt8>& frame, size_t& sent) {
  while (sent < frame.size()) {
    ssize_t n = send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

// Connects and sends the whole frame by the deadline, trying a busy port
// again and waiting for room while the reader is slow; for senders outside
// the run loop (tools, other threads), which may wait that long. The
// connected socket, or -1 with the status.
int SendWithin(const std::string& path, const std::vector<UInt8>& frame, CFAbsoluteTime deadline, size_t sent,
               int fd, SInt32* status) {
  while (fd < 0) {
    switch (TryConnect(path, &fd)) {
      case Connecting::kConnected:
        break;
      case Connecting::kGone:
        *status = kCFMessagePortIsInvalid;
        return -1;
      default:
        if (CFAbsoluteTimeGetCurrent() >= deadline) {
          *status = kCFMessagePortSendTimeout;
          return -1;
        }
        // A full queue of connections gives no descriptor to wait on.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  while (sent < frame.size()) {
    if (!SendSome(fd, frame, sent)) break;
    if (sent == frame.size()) break;
    const double left = deadline - CFAbsoluteTimeGetCurrent();
    if (left <= 0) break;
    pollfd room{fd, POLLOUT, 0};
    poll(&room, 1, int(std::ceil(left * 1000)));
  }
  if (sent < frame.size()) {
    close(fd);
    *status = kCFMessagePortSendTimeout;
    return -1;
  }
  *status = kCFMessagePortSuccess;
  return fd;
}

// ---- One-way messages waiting for their port (main thread only) ----

struct Queued {
  std::vector<UInt8> frame;
  size_t sent = 0;
  CFAbsoluteTime deadline = 0;
};

struct Destination {
  std::string path;
  std::string name;
  std::deque<Queued> waiting;
  // The first message's connection, once made.
  int fd = -1;
  CFFileDescriptorRef watch = nullptr;
  CFRunLoopTimerRef timer = nullptr;
};

std::map<std::string, std::unique_ptr<Destination>>& Destinations() {
  static auto* destinations = new std::map<std::string, std::unique_ptr<Destination>>;
  return *destinations;
}

constexpr CFTimeInterval kBusyRetrySeconds = 0.01;

void DropFirst(Destination& d, const char* why) {
  if (why != nullptr)
    std::fprintf(stderr, "Message port %s: a one-way message was dropped: %s\n", d.name.c_str(), why);
  if (d.watch != nullptr) {
    CFFileDescriptorInvalidate(d.watch);
    CFRelease(d.watch);
    d.watch = nullptr;
  }
  if (d.fd >= 0) close(d.fd);
  d.fd = -1;
  Wipe(d.waiting.front().frame);
  d.waiting.pop_front();
}

void StopTimer(Destination& d) {
  if (d.timer == nullptr) return;
  CFRunLoopTimerInvalidate(d.timer);
  CFRelease(d.timer);
  d.timer = nullptr;
}

void ServeDestination(Destination& d);

void DestinationTimerFired(CFRunLoopTimerRef, void* info) { ServeDestination(*static_cast<Destination*>(info)); }

void DestinationWritable(CFFileDescriptorRef, CFOptionFlags, void* info) {
  ServeDestination(*static_cast<Destination*>(info));
}

void StartTimer(Destination& d, CFAbsoluteTime when) {
  CFRunLoopTimerContext context{0, &d, nullptr, nullptr, nullptr};
  d.timer = CFRunLoopTimerCreate(nullptr, when, 0, 0, 0, DestinationTimerFired, &context);
  CFRunLoopAddTimer(CFRunLoopGetMain(), d.timer, kCFRunLoopCommonModes);
}

// Sends the waiting messages in order, as far as the port takes them now;
// waits for room or tries a busy port again later. The destination goes
// once nothing waits.
void ServeDestination(Destination& d) {
  StopTimer(d);
  while (!d.waiting.empty()) {
    Queued& first = d.waiting.front();
    const CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
    if (now >= first.deadline) {
      DropFirst(d, "the port did not take it within its send time-out");
      continue;
    }
    if (d.fd < 0) {
      Connecting result = TryConnect(d.path, &d.fd);
      if (result == Connecting::kGone) {
        DropFirst(d, "the port is gone");
        continue;
      }
      if (result != Connecting::kConnected) {
        StartTimer(d, std::min(now + kBusyRetrySeconds, first.deadline));
        return;
      }
    }
    if (!SendSome(d.fd, first.frame, first.sent)) {
      DropFirst(d, "the port closed its connection");
      continue;
    }
    if (first.sent < first.frame.size()) {
      if (d.watch == nullptr) {
        CFFileDescriptorContext context{0, &d, nullptr, nullptr, nullptr};
        d.watch = CFFileDescriptorCreate(nullptr, d.fd, false, DestinationWritable, &context);
        CFRunLoopSourceRef source = CFFileDescriptorCreateRunLoopSource(nullptr, d.watch, 0);
        CFRunLoopAddSource(CFRunLoopGetMain(), source, kCFRunLoopCommonModes);
        CFRelease(source);
      }
      CFFileDescriptorEnableCallBacks(d.watch, kCFFileDescriptorWriteCallBack);
      StartTimer(d, first.deadline);
      return;
    }
    DropFirst(d, nullptr);  // sent whole
  }
  const std::string path = d.path;
  Destinations().erase(path);
}

// Queues a one-way frame behind the port's waiting messages and sends what
// can go now; kCFMessagePortIsInvalid when nothing waits and the port is
// gone, as a direct send says.
SInt32 SendFromLoop(const std::string& path, const std::string& name, std::vector<UInt8> frame,
                    CFAbsoluteTime deadline) {
  auto& destinations = Destinations();
  auto found = destinations.find(path);
  if (found == destinations.end()) {
    int fd;
    Connecting result = TryConnect(path, &fd);
    if (result == Connecting::kGone) {
      Wipe(frame);
      return kCFMessagePortIsInvalid;
    }
    auto d = std::make_unique<Destination>();
    d->path = path;
    d->name = name;
    d->fd = fd;
    found = destinations.emplace(path, std::move(d)).first;
  }
  Destination& d = *found->second;
  d.waiting.push_back(Queued{std::move(frame), 0, deadline});
  // Behind others it waits its turn; alone it goes now.
  if (d.waiting.size() == 1) ServeDestination(d);
  return kCFMessagePortSuccess;
}

// Sends, outside the loop, what waits for one destination, in order.
void FlushDestination(const std::string& path) {
  auto found = Destinations().find(path);
  if (found == Destinations().end()) return;
  Destination& d = *found->second;
  StopTimer(d);
  if (d.watch != nullptr) {
    CFFileDescriptorInvalidate(d.watch);
    CFRelease(d.watch);
    d.watch = nullptr;
  }
  for (Queued& message : d.waiting) {
    SInt32 status;
    int fd = SendWithin(d.path, message.frame, message.deadline, message.sent, d.fd, &status);
    d.fd = -1;
    if (fd >= 0)
      close(fd);
    else
      std::fprintf(stderr, "Message port %s: a one-way message was dropped: it could not be sent in time\n",
                   d.name.c_str());
    Wipe(message.frame);
  }
  Destinations().erase(found);
}

std::vector<UInt8> Frame(SInt32 msgid, CFDataRef data) {
  const CFIndex length = data != nullptr ? CFDataGetLength(data) : 0;
  std::vector<UInt8> frame(kHeaderSize + size_t(length));
  Header(frame.data(), uint32_t(msgid), uint32_t(length));
  if (length > 0) std::memcpy(frame.data() + kHeaderSize, CFDataGetBytePtr(data), size_t(length));
  return frame;
}

}  // namespace

__CFMessagePort::~__CFMessagePort() {
  if (!remote) {
    if (valid) CFMessagePortInvalidate(this);
    if (context.release != nullptr) context.release(context.info);
  }
  if (in_process != nullptr) CFRelease(in_process);
  if (name_string != nullptr) CFRelease(name_string);
}

namespace {

// The folder set for this process's ports, in place of the usual choice.
std::string& UsedFolder() {
  static std::string folder;
  return folder;
}

// The user's runtime folder as the session makes it, when it is the user's
// own and closed to others: a process started outside the session (cron, a
// service, sudo -u) meets there the ports of the session's processes.
std::string UserRuntimeFolder() {
  const std::string folder = "/run/user/" + std::to_string(geteuid());
  struct stat info;
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
      (info.st_mode & 077) != 0)
    return {};
  return folder;
}

}  // namespace

std::vector<std::string> QuoltMessagePortFolderCandidates() {
  std::vector<std::string> folders;
  auto add = [&](const std::string& folder) {
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  };
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') add(std::string(runtime) + "/quolt");
  if (std::string user_runtime = UserRuntimeFolder(); !user_runtime.empty()) add(user_runtime + "/quolt");
  add("/tmp/quolt-" + std::to_string(geteuid()));
  return folders;
}

void QuoltMessagePortUseFolder(const std::string& folder) { UsedFolder() = folder; }

QuoltMessagePortFolderState QuoltMessagePortFolderCheck(std::string* folder_out, int* error_number) {
  const std::string folder = UsedFolder().empty() ? QuoltMessagePortFolderCandidates().front() : UsedFolder();
  if (folder_out != nullptr) *folder_out = folder;
  if (error_number != nullptr) *error_number = 0;
  struct stat info;
  if ((mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) || lstat(folder.c_str(), &info) != 0) {
    if (error_number != nullptr) *error_number = errno;
    return kQuoltMessagePortFolderNotMade;
  }
  if (!S_ISDIR(info.st_mode)) return kQuoltMessagePortFolderNotAFolder;
  if (info.st_uid != geteuid()) return kQuoltMessagePortFolderOtherOwner;
  if ((info.st_mode & 077) != 0) return kQuoltMessagePortFolderOpenToOthers;
  return kQuoltMessagePortFolderSafe;
}

std::string QuoltMessagePortFolder() {
  std::string folder;
  return QuoltMessagePortFolderCheck(&folder, nullptr) == kQuoltMessagePortFolderSafe ? folder : std::string();
}

CFMessagePortRef CFMessagePortCreateLocal(CFAllocatorRef, CFStringRef name, CFMessagePortCallBack callout,
                                          CFMessagePortContext* context, Boolean* should_free_info) {
  if (should_free_info != nullptr) *should_free_info = false;
  if (name == nullptr) return nullptr;
  std::string text = QuoltCFStringToUTF8(name);
  std::string path = SocketPath(text);
  if (path.empty()) return nullptr;
  std::lock_guard<std::mutex> guard(registry_lock);
  if (Registry().count(text) != 0) return nullptr;
  // A socket file nobody listens on is left from a process that ended.
  if (SomeoneListens(path)) return nullptr;
  unlink(path.c_str());
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address;
  if (listener < 0 || !Address(path, address) ||
      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 64) != 0) {
    if (listener >= 0) close(listener);
    return nullptr;
  }
  auto* port = new __CFMessagePort;
  port->name = text;
  port->name_string = CFStringCreateCopy(nullptr, name);
  port->callout = callout;
  port->listener = listener;
  port->socket_path = path;
  if (context != nullptr) {
    port->context = *context;
    if (context->retain != nullptr) port->context.info = const_cast<void*>(context->retain(context->info));
  }
  Registry()[text] = port;
  return port;
}

CFMessagePortRef CFMessagePortCreateRemote(CFAllocatorRef, CFStringRef name) {
  if (name == nullptr) return nullptr;
  std::string text = QuoltCFStringToUTF8(name);
  auto* port = new __CFMessagePort;
  port->name = text;
  port->name_string = CFStringCreateCopy(nullptr, name);
  port->remote = true;
  {
    std::lock_guard<std::mutex> guard(registry_lock);
    auto found = Registry().find(text);
    if (found != Registry().end() && found->second->valid) {
      port->in_process = found->second;
      CFRetain(port->in_process);
      return port;
    }
  }
  port->socket_path = SocketPath(text);
  // A port too busy to take a connection now is there all the same.
  if (!SomeoneListens(port->socket_path)) {
    delete port;
    return nullptr;
  }
  return port;
}

SInt32 CFMessagePortSendRequest(CFMessagePortRef remote, SInt32 msgid, CFDataRef data, CFTimeInterval send_timeout,
                                CFTimeInterval receive_timeout, CFStringRef reply_mode, CFDataRef* return_data) {
  if (return_data != nullptr) *return_data = nullptr;
  if (remote == nullptr || !remote->valid) return kCFMessagePortIsInvalid;
  // Waiting for a port of this very process would wait for ourselves.
  if (reply_mode != nullptr && remote->in_process != nullptr) return kCFMessagePortIsInvalid;
  CFIndex length = data != nullptr ? CFDataGetLength(data) : 0;
  if (length > remote->max_message) return kCFMessagePortTransportError;
  if (remote->in_process != nullptr) {
    __CFMessagePort* target = remote->in_process;
    if (!target->valid) return kCFMessagePortIsInvalid;
    // The waiting message keeps the port and its bytes until it is
    // delivered, or until it is dropped undelivered because the run loop
    // ended first (at quit): either way they are released.
    struct Waiting {
      __CFMessagePort* target;
      CFDataRef copy;
      Waiting(__CFMessagePort* t, CFDataRef c) : target(t), copy(c) { CFRetain(target); }
      Waiting(const Waiting&) = delete;
      Waiting& operator=(const Waiting&) = delete;
      ~Waiting() {
        WipeAndRelease(copy);
        CFRelease(target);
      }
    };
    auto waiting = std::make_shared<Waiting>(
        target, CFDataCreate(nullptr, data != nullptr ? CFDataGetBytePtr(data) : nullptr, length));
    QuoltRunLoopPerform([waiting, msgid] {
      // Dropped when the port went away while the message waited.
      if (waiting->target->valid && waiting->target->scheduled) {
        CFDataRef reply = Deliver(waiting->target, msgid, waiting->copy, ThisProcess(), kSenderIsThisProcess);
        if (reply != nullptr) CFRelease(reply);
      }
    });
    return kCFMessagePortSuccess;
  }
  const CFAbsoluteTime deadline = SendDeadline(send_timeout);
  std::vector<UInt8> frame = Frame(msgid, data);
  // Inside the loop a port that does not take the message at once never
  // holds the loop: the message waits for it.
  if (reply_mode == nullptr && QuoltRunLoopIsRunningHere())
    return SendFromLoop(remote->socket_path, remote->name, std::move(frame), deadline);
  // Messages to the port that still wait go first.
  if (QCoreApplication::instance() != nullptr && QThread::currentThread() == QCoreApplication::instance()->thread())
    FlushDestination(remote->socket_path);
  SInt32 sending;
  int fd = SendWithin(remote->socket_path, frame, deadline, 0, -1, &sending);
  Wipe(frame);
  if (fd < 0 || reply_mode == nullptr) {
    if (fd >= 0) close(fd);
    return sending;
  }
  // The answer is waited for within the receive time-out.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The end of our message tells the port that it is whole; its answer
  // comes once its callback has run.
  shutdown(fd, SHUT_WR);
  SetLimit(fd, SO_RCVTIMEO, receive_timeout);
  UInt8 answer[kHeaderSize];
  if (!ReceiveAll(fd, answer, kHeaderSize)) {
    bool timed_out = errno == EAGAIN || errno == EWOULDBLOCK;
    close(fd);
    return timed_out ? kCFMessagePortReceiveTimeout : kCFMessagePortTransportError;
  }
  uint32_t answer_length =
      uint32_t(answer[4]) << 24 | uint32_t(answer[5]) << 16 | uint32_t(answer[6]) << 8 | uint32_t(answer[7]);
  SInt32 status = kCFMessagePortSuccess;
  if (answer_length != kNoReply) {
    if (answer_length > uint32_t(kQuoltMessagePortMaxMessage)) {
      status = kCFMessagePortTransportError;
    } else {
      std::vector<UInt8> bytes(answer_length);
      if (!ReceiveAll(fd, bytes.data(), bytes.size()))
        status = kCFMessagePortTransportError;
      else if (return_data != nullptr)
        *return_data = CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size()));
      Wipe(bytes);
    }
  }
  close(fd);
  return status;
}

CFRunLoopSourceRef CFMessagePortCreateRunLoopSource(CFAllocatorRef, CFMessagePortRef local, CFIndex order) {
  if (local == nullptr || local->remote || !local->valid) return nullptr;
  if (local->listener_watch == nullptr) {
    CFFileDescriptorContext context{0, local, nullptr, nullptr, nullptr};
    local->listener_watch = CFFileDescriptorCreate(nullptr, local->listener, true, AcceptConnections, &context);
    local->listener_source = CFFileDescriptorCreateRunLoopSource(nullptr, local->listener_watch, order);
    CFFileDescriptorEnableCallBacks(local->listener_watch, kCFFileDescriptorReadCallBack);
    local->scheduled = true;
  }
  CFRetain(local->listener_source);
  return local->listener_source;
}

void CFMessagePortInvalidate(CFMessagePortRef port) {
  if (port == nullptr || !port->valid.exchange(false)) return;
  if (port->remote) return;
  {
    std::lock_guard<std::mutex> guard(registry_lock);
    auto found = Registry().find(port->name);
    if (found != Registry().end() && found->second == port) Registry().erase(found);
  }
  if (port->listener_watch != nullptr) {
    CFFileDescriptorInvalidate(port->listener_watch);  // closes the listener
    CFRelease(port->listener_watch);
    CFRelease(port->listener_source);
    port->listener_watch = nullptr;
    port->listener_source = nullptr;
  } else if (port->listener >= 0) {
    close(port->listener);
  }
  port->listener = -1;
  unlink(port->socket_path.c_str());
}

Boolean QuoltMessagePortGetSender(CFMessagePortRef local, SInt32* process, UInt32* user) {
  if (local == nullptr || local->remote || !local->delivering) return false;
  if (process != nullptr) *process = SInt32(local->sender.pid);
  if (user != nullptr) *user = UInt32(local->sender.uid);
  return true;
}

Boolean QuoltMessagePortSenderIsRunning(CFMessagePortRef local) {
  if (local == nullptr || local->remote || !local->delivering) return false;
  if (local->sender_handle == kSenderIsThisProcess) return true;
  if (local->sender_handle < 0) return false;
  // A process handle becomes readable when its process ends.
  pollfd watch{local->sender_handle, POLLIN, 0};
  int ready;
  do ready = poll(&watch, 1, 0);
  while (ready < 0 && errno == EINTR);
  return ready == 0;
}

QuoltMessagePortHolder QuoltMessagePortHolderOf(CFStringRef name) {
  if (name == nullptr) return kQuoltMessagePortNameFree;
  const std::string text = QuoltCFStringToUTF8(name);
  {
    std::lock_guard<std::mutex> guard(registry_lock);
    auto found = Registry().find(text);
    if (found != Registry().end() && found->second->valid) return kQuoltMessagePortHeldHere;
  }
  const std::string path = SocketPath(text);
  return !path.empty() && SomeoneListens(path) ? kQuoltMessagePortHeldElsewhere : kQuoltMessagePortNameFree;
}

void QuoltMessagePortFlush() {
  while (!Destinations().empty()) FlushDestination(Destinations().begin()->first);
}

CFIndex QuoltMessagePortWaitingCount() {
  CFIndex count = 0;
  for (const auto& [path, destination] : Destinations()) count += CFIndex(destination->waiting.size());
  return count;
}

void QuoltMessagePortSetLimits(int max_connections, CFTimeInterval idle_seconds, int* previous_max,
                               CFTimeInterval* previous_idle) {
  if (previous_max != nullptr) *previous_max = g_max_connections;
  if (previous_idle != nullptr) *previous_idle = g_connection_idle_seconds;
  g_max_connections = std::max(max_connections, 1);
  g_connection_idle_seconds = idle_seconds > 0 ? idle_seconds : 30;
}

void QuoltMessagePortSetMaxMessage(CFMessagePortRef port, CFIndex bytes) {
  if (port == nullptr) return;
  port->max_message = std::clamp<CFIndex>(bytes, 0, kQuoltMessagePortLargestMessage);
}

Boolean CFMessagePortIsValid(CFMessagePortRef port) { return port->valid; }

Boolean CFMessagePortIsRemote(CFMessagePortRef port) { return port->remote; }

CFStringRef CFMessagePortGetName(CFMessagePortRef port) { return port->name_string; }
