/*
 * Carries TCP endpoints and a name service on non-blocking Linux sockets and the C library's
 * resolver. A request looks its provider up by reference in one shared map, acts on the socket
 * without waiting, and reports by return value or through the notifier, which runs from the main
 * run loop. Socket readiness and lookup answers come back on that loop as well, move the
 * endpoint's flags on, and become events that the caller takes up with a further request, as
 * OTRcvConnect does after T_CONNECT. An endpoint must be bound before it can connect or listen.
 * The map and the endpoints have no lock.
 */
#include "platform/OpenTransport/OpenTransport.h"

#include "platform/CoreFoundation/CFRunLoop.h"
#include "platform/OpenTransport/OTErrors.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Made by OTCreateConfiguration and owned by the caller until an open request consumes it or
// OTDestroyConfiguration deletes it.
struct OpaqueOTConfigurationRef {
  std::string path;
};

namespace {

// The largest buffer the kernel grows a TCP socket's to by itself: the third
// of the sizes in the file (minimum, default, maximum); 0 when unknown.
int ReadAutoTunedMost(const char* path) {
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) return 0;
  long sizes[3] = {0, 0, 0};
  // All three numbers must be read, or the answer is 0. A line "4096 131072 6291456" gives
  // 6291456; a maximum too large for an int is cut to INT_MAX.
  const int read = std::fscanf(file, "%ld %ld %ld", &sizes[0], &sizes[1], &sizes[2]);
  std::fclose(file);
  return read == 3 && sizes[2] > 0 ? int(std::min<long>(sizes[2], INT_MAX)) : 0;
}

// The same, read again at most once a second: a walk makes a data connection
// for every file, and the sizes change only when the system's settings do.
int AutoTunedMost(const char* path) {
  struct Known {
    std::string path;
    int most = 0;
    long long read_at = 0;
  };
  // One list for each thread, so it needs no lock.
  thread_local std::vector<Known> known;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  const long long ms = (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
  auto found = std::find_if(known.begin(), known.end(), [&](const Known& k) { return k.path == path; });
  // A new entry is dated two seconds back so that the test below reads the file at once: at ms
  // 5000 it gets read_at 3000, and 2000 is past the limit of 1000.
  if (found == known.end()) found = known.insert(known.end(), Known{path, 0, ms - 2000});
  if (ms - found->read_at >= 1000) {
    found->most = ReadAutoTunedMost(path);
    found->read_at = ms;
  }
  return found->most;
}

// ---- Providers ----------------------------------------------------------------------------

struct Provider : std::enable_shared_from_this<Provider> {
  // Being virtual, it also makes the type polymorphic, which the dynamic_cast in Find needs.
  virtual ~Provider() = default;
  virtual void Close() {}

  // The reference is the object's own address, used as the key in Providers(). Find turns it back
  // into a pointer by looking it up, not by casting it.
  ProviderRef Ref() { return reinterpret_cast<ProviderRef>(this); }

  // Hands an event to the notifier from the main run loop, unless the
  // provider has been closed or its notifier removed by then.
  void Post(OTEventCode code, OTResult result, void* cookie) {
    // A weak pointer, so that a queued event does not keep a closed provider alive.
    // shared_from_this needs a shared_ptr to own the provider already, hence the make_shared in
    // the open requests.
    std::weak_ptr<Provider> weak = shared_from_this();
    QuoltRunLoopPerform([weak, code, result, cookie] {
      // Held through the notifier call, so the provider outlives it even when the notifier closes
      // that same provider.
      std::shared_ptr<Provider> provider = weak.lock();
      if (!provider || !provider->open || provider->notifier == nullptr) return;
      provider->notifier(provider->context, code, result, cookie);
    });
  }

  // The result of a request: returned in synchronous mode, else delivered
  // as the completion event.
  OSStatus Complete(OTEventCode code, OSStatus result, void* cookie) {
    // In asynchronous mode a failure too is returned as kOTNoError, and the real result comes only
    // with the event. An OTBind to a port in use returns kOTNoError and then delivers
    // T_BINDCOMPLETE with -3247.
    if (synchronous) return result;
    Post(code, result, cookie);
    return kOTNoError;
  }

  // While this is null, events are dropped, not kept for later.
  OTNotifyUPP notifier = nullptr;
  void* context = nullptr;
  bool synchronous = false;
  // Cleared by OTCloseProvider before Close runs; events and lookup answers already queued test it
  // and do nothing.
  bool open = true;
};

// Every open provider, so that a stale or foreign reference is refused
// instead of followed.
std::map<ProviderRef, std::shared_ptr<Provider>>& Providers() {
  // Allocated once and never deleted, so providers still open at exit are not torn down during
  // static destruction.
  static auto* providers = new std::map<ProviderRef, std::shared_ptr<Provider>>;
  return *providers;
}

// Gives null for a reference not in the map and also for a provider of another kind, so an
// internet services reference passed to an endpoint request ends as kOTBadReferenceErr. The
// pointer is borrowed: the map keeps the object alive, and OTCloseProvider may end it.
template <class T>
T* Find(ProviderRef ref) {
  auto found = Providers().find(ref);
  if (found == Providers().end()) return nullptr;
  return dynamic_cast<T*>(found->second.get());
}

// ---- Name lookups ---------------------------------------------------------------------------

// One getaddrinfo_a request. The C library answers on a thread of its own,
// which only posts the answer to the main run loop.
struct Lookup {
  // The answer's list dies with the lookup, so whoever wants addresses from it must copy them
  // inside done.
  ~Lookup() {
    if (request.ar_result != nullptr) freeaddrinfo(request.ar_result);
  }
  // The request points into this string and at the hints, so neither may change or move while the
  // resolver works. That is why a lookup lives behind a shared_ptr.
  std::string host;
  addrinfo hints{};
  gaicb request{};
  // Runs on the main loop with the lookup's error (0 or EAI_*) and answer;
  // cleared when the asker has gone.
  std::function<void(int, const addrinfo*)> done;
};

// Runs on the resolver's thread. It takes over the heap-held shared_ptr that StartLookup passed as
// a plain pointer, and touches nothing of the provider. done is looked at only in the step posted
// to the main loop, so clearing it before that step cancels the answer.
void LookupAnswered(sigval value) {
  auto* holder = static_cast<std::shared_ptr<Lookup>*>(value.sival_ptr);
  std::shared_ptr<Lookup> lookup = std::move(*holder);
  delete holder;
  QuoltRunLoopPerform([lookup] {
    if (lookup->done) lookup->done(gai_error(&lookup->request), lookup->request.ar_result);
  });
}

// Starts the request and returns at once. The outcome, an immediate failure included, arrives
// through done from the main run loop, so a caller can finish its own bookkeeping first.
void StartLookup(const std::shared_ptr<Lookup>& lookup) {
  CFRunLoopGetMain();  // the loop must exist before another thread posts to it
  lookup->request.ar_name = lookup->host.c_str();
  lookup->request.ar_service = nullptr;
  lookup->request.ar_request = &lookup->hints;
  gaicb* list[1] = {&lookup->request};
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD;
  event.sigev_notify_function = LookupAnswered;
  // A sigval carries only a raw pointer, so this extra shared_ptr on the heap keeps the lookup
  // alive until LookupAnswered runs, even if the asker lets go of its own.
  auto* holder = new std::shared_ptr<Lookup>(lookup);
  event.sigev_value.sival_ptr = holder;
  int error = getaddrinfo_a(GAI_NOWAIT, list, 1, &event);
  // The request was not started, so the holder is freed here, and the error takes the same path
  // through the run loop as an answer would.
  if (error != 0) {
    delete holder;
    QuoltRunLoopPerform([lookup, error] {
      if (lookup->done) lookup->done(error, nullptr);
    });
  }
}

// ---- Addresses ----------------------------------------------------------------------------------

struct SocketAddress {
  // Zeroed and large enough for either family. The system calls that fill it need length set to
  // its full size beforehand and leave the real size there.
  sockaddr_storage storage{};
  socklen_t length = 0;

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
};

// An IPv4 host and port as an address of the socket's family (IPv4 inside
// IPv6 on a dual-stack socket); host 0 is any.
SocketAddress ToSocketAddress(int family, InetHost host, InetPort port) {
  // Host and port come in host byte order and are swapped here. For an IPv6 socket, host
  // 0x7F000001 becomes bytes 10 to 15 as FF FF 7F 00 00 01, the mapped form of the IPv4 loopback.
  SocketAddress address;
  if (family == AF_INET6) {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(port);
    // Host 0 leaves all sixteen bytes zero, the IPv6 "any", which covers both families on a
    // dual-stack socket. The mapped form of IPv4's zero address would cover IPv4 alone.
    if (host != 0) {
      sin6->sin6_addr.s6_addr[10] = 0xFF;
      sin6->sin6_addr.s6_addr[11] = 0xFF;
      UInt32 network = htonl(host);
      std::memcpy(&sin6->sin6_addr.s6_addr[12], &network, 4);
    }
    address.length = sizeof(sockaddr_in6);
  } else {
    auto* sin = reinterpret_cast<sockaddr_in*>(&address.storage);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(port);
    sin->sin_addr.s_addr = htonl(host);
    address.length = sizeof(sockaddr_in);
  }
  return address;
}

// A target of a connection in the form the socket takes; false when the
// socket's family cannot reach it.
bool ForSocket(int family, const sockaddr* target, socklen_t length, SocketAddress& out) {
  if (target->sa_family == family) {
    // Keeps the copy below inside the storage.
    if (length > sizeof(out.storage)) return false;
    std::memcpy(&out.storage, target, length);
    out.length = length;
    return true;
  }
  // IPv4 goes into an IPv6 socket in mapped form. The other way round there is no such form, so an
  // IPv6 target on an IPv4 socket falls through to false and StartNextAttempt moves on.
  if (family == AF_INET6 && target->sa_family == AF_INET) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(target);
    out = ToSocketAddress(AF_INET6, ntohl(sin->sin_addr.s_addr), ntohs(sin->sin_port));
    return true;
  }
  return false;
}

// Undoes the mapping of ToSocketAddress. An IPv6 address that is not a mapped IPv4 one keeps its
// port but has host 0, since the record has no room for it.
InetAddress ToInetAddress(const SocketAddress& address) {
  InetAddress inet{};
  inet.fAddressType = AF_INET_OT;
  if (address.storage.ss_family == AF_INET) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(&address.storage);
    inet.fPort = ntohs(sin->sin_port);
    inet.fHost = ntohl(sin->sin_addr.s_addr);
  } else if (address.storage.ss_family == AF_INET6) {
    const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&address.storage);
    inet.fPort = ntohs(sin6->sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&sin6->sin6_addr)) {
      UInt32 network;
      std::memcpy(&network, &sin6->sin6_addr.s6_addr[12], 4);
      inet.fHost = ntohl(network);
    }
  }
  return inet;
}

// Writes an address record into a caller's buffer when it has room.
void PutInetAddress(TNetbuf* buffer, const InetAddress& address) {
  // Without room nothing is written and len stays as it was, so the caller gets no sign of it
  // here.
  if (buffer == nullptr || buffer->buf == nullptr || buffer->maxlen < sizeof(InetAddress)) return;
  std::memcpy(buffer->buf, &address, sizeof address);
  buffer->len = sizeof address;
}

// Writes the record of an address: an InetAddress6 for an IPv6 address when
// the buffer has room for one, else an InetAddress.
void PutAddress(TNetbuf* buffer, const SocketAddress& address) {
  if (buffer == nullptr || buffer->buf == nullptr) return;
  if (address.storage.ss_family == AF_INET6 && buffer->maxlen >= sizeof(InetAddress6)) {
    const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&address.storage);
    // A mapped address is really IPv4 and goes out as an InetAddress even when the larger record
    // would fit.
    if (!IN6_IS_ADDR_V4MAPPED(&sin6->sin6_addr)) {
      InetAddress6 record{};
      record.fAddressType = AF_INET6_OT;
      record.fPort = ntohs(sin6->sin6_port);
      std::memcpy(record.fHost, &sin6->sin6_addr, 16);
      record.fScopeID = sin6->sin6_scope_id;
      std::memcpy(buffer->buf, &record, sizeof record);
      buffer->len = sizeof record;
      return;
    }
  }
  PutInetAddress(buffer, ToInetAddress(address));
}

// The stream addresses of a resolver's answer, with the port put in.
std::vector<SocketAddress> AddressesOf(const addrinfo* answer, InetPort port) {
  // Keeps the resolver's order, which becomes the order of the connection attempts. The addresses
  // are copied, so the answer can be freed afterwards. Entries of other families are left out.
  std::vector<SocketAddress> addresses;
  for (const addrinfo* a = answer; a != nullptr; a = a->ai_next) {
    if (a->ai_addr == nullptr || a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress target;
    std::memcpy(&target.storage, a->ai_addr, a->ai_addrlen);
    target.length = a->ai_addrlen;
    if (target.storage.ss_family == AF_INET)
      reinterpret_cast<sockaddr_in*>(&target.storage)->sin_port = htons(port);
    else if (target.storage.ss_family == AF_INET6)
      reinterpret_cast<sockaddr_in6*>(&target.storage)->sin6_port = htons(port);
    else
      continue;
    addresses.push_back(target);
  }
  return addresses;
}

// "host:port", "[v6 host]:port", or an IPv6 host with ":port" after it.
bool SplitHostAndPort(const std::string& text, std::string& host, InetPort& port) {
  // The last colon divides host and port, so "::1:80" gives "::1" and 80, as does "[::1]:80" once
  // its brackets are taken off.
  size_t colon = text.rfind(':');
  // Refuses a missing or empty port and one of more than five digits, so value stays at 99999 or
  // less before the range test. An empty host passes, as in ":80"; OTConnect deals with that.
  if (colon == std::string::npos || colon + 1 >= text.size() || text.size() - colon - 1 > 5) return false;
  unsigned long value = 0;
  for (size_t i = colon + 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + unsigned(text[i] - '0');
  }
  if (value > 65535) return false;
  host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  port = InetPort(value);
  return true;
}

// ---- Endpoints ---------------------------------------------------------------------------------------

struct Endpoint : Provider {
  // Close may have run already through OTCloseProvider. Running it twice does no harm, because
  // each part clears what it released.
  ~Endpoint() override { Close(); }

  void Close() override {
    CloseSocket();
    DropIncoming();
    // The resolver may still be at work, and its own reference keeps the lookup alive. With done
    // cleared, the answer is discarded when it comes.
    if (lookup) lookup->done = nullptr;
    lookup.reset();
  }

  // A socket of its own family (IPv6 with IPv4 inside where the system has
  // IPv6), with the options asked for, watched on the main run loop.
  int MakeSocket() {
    // The old socket goes first so that it no longer holds the port that Rebind is about to bind.
    CloseSocket();
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int family = AF_INET6;
    if (fd < 0 && (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT)) {
      fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      family = AF_INET;
    }
    if (fd < 0) return errno;
    if (family == AF_INET6) {
      // Set outright because the system's default for new IPv6 sockets is configurable, and the
      // mapped addresses used here need the option off.
      int off = 0;
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    Adopt(fd, family);
    // Applied before bind, listen or connect: on Linux, buffer sizes must be set by then to have
    // their full effect on a TCP connection.
    ApplyOptions();
    return 0;
  }

  // Takes ownership of the descriptor and closes any socket held before. No callback is enabled
  // yet; nothing is reported until Arm is called.
  void Adopt(int fd, int family) {
    CloseSocket();
    this->fd = fd;
    this->family = family;
    // The watcher holds a bare pointer to the endpoint and does not retain it, so it must be
    // invalidated before the endpoint goes. The destructor sees to that through Close.
    CFFileDescriptorContext context{0, this, nullptr, nullptr, nullptr};
    // The false leaves closing the descriptor to CloseSocket; with true it would be closed twice.
    watcher = CFFileDescriptorCreate(nullptr, fd, false, &Endpoint::SocketReady, &context);
    source = CFFileDescriptorCreateRunLoopSource(nullptr, watcher, 0);
    CFRunLoopAddSource(CFRunLoopGetMain(), source, kCFRunLoopCommonModes);
    socket_spent = false;
  }

  void CloseSocket() {
    // The watcher is ended before the descriptor is closed, because the system may hand the same
    // number to another file at once. It and its source are set and cleared together.
    if (watcher != nullptr) {
      CFFileDescriptorInvalidate(watcher);
      CFRelease(source);
      CFRelease(watcher);
      watcher = nullptr;
      source = nullptr;
    }
    if (fd >= 0) close(fd);
    fd = -1;
  }

  // Closes a connection that was accepted from the kernel but not yet taken by OTAccept.
  void DropIncoming() {
    if (incoming_fd >= 0) close(incoming_fd);
    incoming_fd = -1;
  }

  void ApplyOptions() {
    // With no socket yet, the values wait in the fields and MakeSocket applies them to the next
    // one.
    if (fd < 0) return;
    // A size asked for is a least: Linux grows a TCP socket's buffers with
    // its traffic up to megabytes unless it is told a size, which then stays
    // fixed. Only a size beyond that growth is set; a smaller one would cap
    // a fast transfer at a few reads per round trip.
    if (receive_buffer > AutoTunedMost("/proc/sys/net/ipv4/tcp_rmem"))
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    if (send_buffer > AutoTunedMost("/proc/sys/net/ipv4/tcp_wmem"))
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
    if (keep_alive) {
      int on = 1;
      setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
      // A time of 0 leaves the system's own idle time in force.
      int idle = keep_alive_seconds;
      if (idle > 0) setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    }
  }

  // Binds a fresh socket to the bound address again, for a new connection
  // after one has ended or failed.
  int Rebind() {
    // A new socket carries nothing over from the old one, so the options are set by MakeSocket and
    // the address must be bound again here.
    int error = MakeSocket();
    if (error != 0) return error;
    SocketAddress address = ToSocketAddress(family, bind_host, bound_port);
    // Without SO_REUSEADDR the bind would fail while an ended connection on the same port is still
    // in TIME_WAIT.
    if (bound_port != 0) {
      int on = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    if (bind(fd, address.get(), address.length) != 0 && bound_port != 0) {
      // The port is taken now; any port will do for an outgoing connection.
      address = ToSocketAddress(family, bind_host, 0);
      // Only the port is given up; the host asked for is kept. bound_port is not changed, so the
      // next Rebind tries the old port again.
      if (bind(fd, address.get(), address.length) != 0) return errno;
    }
    return 0;
  }

  void Arm(CFOptionFlags kinds) {
    // A callback fires once for each enabling, so whoever wants to hear again must call Arm again.
    // The flow of T_DATA and T_GODATA rests on this.
    if (watcher != nullptr) CFFileDescriptorEnableCallBacks(watcher, kinds);
  }

  // Clears what belongs to one connection. The socket, the bound address, the options and
  // socket_spent stay, so callers that replace or use up the socket must handle those themselves.
  void ResetConnection() {
    targets.clear();
    next_target = 0;
    last_error = 0;
    connect_confirm_pending = false;
    disconnect_pending = false;
    disconnect_reason = 0;
    end_of_input = false;
    release_pending = false;
    peer = SocketAddress{};
  }

  void PostDisconnect(OTReason reason) {
    // The first reason stands until OTRcvDisconnect collects it; later failures on the same
    // connection add no second event. The socket stays open until then, while other requests
    // answer kOTLookErr.
    if (disconnect_pending) return;
    disconnect_pending = true;
    disconnect_reason = reason;
    Post(T_DISCONNECT, kOTNoError, nullptr);
  }

  // Tries the next address of the connection's target, each on a fresh
  // socket; when none is left the connection fails with the last error.
  void StartNextAttempt() {
    while (next_target < targets.size()) {
      // The index moves on before the attempt, so when FinishConnect calls this again after a late
      // failure it goes on with the following address.
      SocketAddress target = targets[next_target++];
      // The first attempt uses the socket that OTBind made. Later ones need a new socket, because
      // a TCP socket is not reliably usable again after a failed connect.
      if (fd < 0 || socket_spent) {
        int error = Rebind();
        if (error != 0) {
          last_error = error;
          continue;
        }
      }
      SocketAddress address;
      if (!ForSocket(family, target.get(), target.length, address)) {
        last_error = EAFNOSUPPORT;
        continue;
      }
      socket_spent = true;
      int result;
      do {
        result = connect(fd, address.get(), address.length);
      } while (result != 0 && errno == EINTR);
      if (result == 0) {
        Connected();
        return;
      }
      // The connection is under way. The socket becomes writable when it succeeds or fails, and
      // SocketReady then calls FinishConnect to find out which.
      if (errno == EINPROGRESS) {
        Arm(kCFFileDescriptorWriteCallBack);
        return;
      }
      last_error = errno;
    }
    // The reason is the plain BSD number, not a status: a refused connection (111 here) reports
    // 61. Only the last address's error is reported, and ECONNREFUSED stands in when none was
    // recorded.
    PostDisconnect(OTBSDErrorNumber(last_error != 0 ? last_error : ECONNREFUSED));
  }

  void Connected() {
    // getpeername reads this as the room available and replaces it with the size used.
    peer.length = sizeof peer.storage;
    if (getpeername(fd, peer.get(), &peer.length) != 0) peer = SocketAddress{};
    // The state stays T_OUTCON until the caller takes the connection with OTRcvConnect. This flag
    // lets that request succeed and keeps SocketReady from finishing the connection a second time.
    connect_confirm_pending = true;
    Post(T_CONNECT, kOTNoError, nullptr);
  }

  void FinishConnect() {
    int error = 0;
    socklen_t length = sizeof error;
    // Writability alone does not tell success from failure; SO_ERROR does, and reading it also
    // clears it.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error == 0) {
      Connected();
    } else if (error == EINPROGRESS || error == EALREADY) {
      Arm(kCFFileDescriptorWriteCallBack);
    } else {
      last_error = error;
      StartNextAttempt();
    }
  }

  // The addresses of the connection's target, in the resolver's order;
  // none when the name could not be resolved.
  void TargetsResolved(std::vector<SocketAddress> addresses) {
    // Safe to drop inside done, because the step posted to the run loop holds its own reference to
    // the lookup.
    lookup.reset();
    // The caller may have given the connection up with OTSndDisconnect while the name was being
    // looked up; then nothing is started.
    if (state != T_OUTCON) return;
    if (addresses.empty()) {
      PostDisconnect(kOTNameNotResolvedReason);
      return;
    }
    targets = std::move(addresses);
    next_target = 0;
    StartNextAttempt();
  }

  void AcceptIncoming() {
    SocketAddress address;
    address.length = sizeof address.storage;
    // accept4 sets both flags on the new descriptor, since on Linux they are not inherited from
    // the listening socket.
    int accepted = accept4(fd, address.get(), &address.length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (accepted >= 0) {
      // One caller is held at a time. Reading is not armed again here, so further callers wait in
      // the kernel's queue until OTSndDisconnect refuses this one.
      incoming_fd = accepted;
      incoming_address = address;
      Post(T_LISTEN, kOTNoError, nullptr);
      return;
    }
    int error = errno;
    // These concern a single caller that has gone or a call that was interrupted; the listening
    // socket itself is still good.
    if (error == EAGAIN || error == EINTR || error == ECONNABORTED || error == EPROTO) {
      Arm(kCFFileDescriptorReadCallBack);
      return;
    }
    // Out of descriptors or memory: listening again at once would spin.
    PostDisconnect(OTBSDErrorNumber(error));
  }

  void PeerFailed(int error) { PostDisconnect(OTBSDErrorNumber(error)); }

  void EndOfInput() {
    // Both CheckInput and OTRcv can meet the end of the stream. This makes it one T_ORDREL,
    // whichever comes first.
    if (end_of_input) return;
    end_of_input = true;
    // Cleared when OTRcvOrderlyDisconnect takes the release, while end_of_input stays set for the
    // rest of the connection. OTRcv tells the two stages apart by this flag.
    release_pending = true;
    Post(T_ORDREL, kOTNoError, nullptr);
  }

  // Read readiness on a connection: data, the peer's release, or its abort.
  void CheckInput() {
    char byte;
    // Peeking leaves the byte in place for OTRcv; it only serves to tell data from an end of input
    // or an error.
    ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
      Post(T_DATA, kOTNoError, nullptr);  // the reader re-arms when it has drained the input
    } else if (n == 0) {
      EndOfInput();
    } else if (errno == EAGAIN || errno == EINTR) {
      Arm(kCFFileDescriptorReadCallBack);
    } else {
      PeerFailed(errno);
    }
  }

  static void SocketReady(CFFileDescriptorRef, CFOptionFlags kinds, void* info) {
    auto* endpoint = static_cast<Endpoint*>(info);
    // The handlers may drop other references to the endpoint, so one is held until this returns.
    std::shared_ptr<Provider> keep = endpoint->shared_from_this();
    // A writable socket means two things: in T_OUTCON the connection attempt has ended, and in a
    // state that can send there is room again after OTSnd returned kOTFlowErr.
    if (kinds & kCFFileDescriptorWriteCallBack) {
      if (endpoint->state == T_OUTCON && !endpoint->connect_confirm_pending && !endpoint->disconnect_pending)
        endpoint->FinishConnect();
      else if ((endpoint->state == T_DATAXFER || endpoint->state == T_INREL) && !endpoint->disconnect_pending)
        endpoint->Post(T_GODATA, kOTNoError, nullptr);
    }
    // The descriptor is tested again because a failed attempt in the branch above can leave the
    // endpoint without a socket.
    if ((kinds & kCFFileDescriptorReadCallBack) && endpoint->fd >= 0 && !endpoint->disconnect_pending) {
      if (endpoint->listening && endpoint->incoming_fd < 0)
        endpoint->AcceptIncoming();
      else if (endpoint->state == T_DATAXFER || endpoint->state == T_OUTREL)
        endpoint->CheckInput();
    }
  }

  int fd = -1;
  // The family of the current socket, which decides the form an address must take for bind and
  // connect.
  int family = AF_INET6;
  // OTBind leads from T_UNBND to T_IDLE. OTConnect goes on to T_OUTCON and OTRcvConnect to
  // T_DATAXFER, which OTAccept reaches straight from T_IDLE. The first orderly release leads to
  // T_INREL (the peer's) or T_OUTREL (ours), the second back to T_IDLE. A disconnect returns to
  // T_IDLE from any connection state.
  OTResult state = T_UNBND;
  CFFileDescriptorRef watcher = nullptr;
  CFRunLoopSourceRef source = nullptr;
  bool socket_spent = false;  // a connection was tried on it: the next one takes a new socket

  // Zero means no size was asked for. It never exceeds the automatic maximum, so ApplyOptions
  // leaves the system's sizing alone.
  int receive_buffer = 0;
  int send_buffer = 0;
  bool keep_alive = false;
  int keep_alive_seconds = 0;

  // The host as asked for and the port actually bound, kept so that Rebind can give a later socket
  // the same address.
  InetHost bind_host = 0;
  InetPort bound_port = 0;
  OTQLen queue_length = 0;
  bool listening = false;
  int incoming_fd = -1;
  SocketAddress incoming_address;
  // The number OTListen gave out last. OTAccept and OTSndDisconnect compare the caller's number
  // with it.
  OTSequence sequence = 0;

  std::vector<SocketAddress> targets;
  size_t next_target = 0;
  int last_error = 0;
  std::shared_ptr<Lookup> lookup;
  bool connect_confirm_pending = false;
  bool disconnect_pending = false;
  OTReason disconnect_reason = 0;
  bool end_of_input = false;
  bool release_pending = false;
  SocketAddress peer;
};

struct Services : Provider {
  void Close() override {
    // The resolver may still hold these lookups. Without done they finish quietly and do not write
    // into the caller's record after the close.
    for (auto& lookup : lookups) lookup->done = nullptr;
    lookups.clear();
  }
  // Requests still waiting for an answer. Several can run at once, and each takes itself out when
  // its answer arrives.
  std::vector<std::shared_ptr<Lookup>> lookups;
};

void FillHostInfo(InetHostInfo* info, const char* name, const addrinfo* answer) {
  // Clears the whole record, so address slots that stay unused read as 0.
  OTMemzero(info, sizeof *info);
  const char* canonical = (answer != nullptr && answer->ai_canonname != nullptr) ? answer->ai_canonname : name;
  std::strncpy(info->name, canonical, kMaxHostNameLen);
  int count = 0;
  for (const addrinfo* a = answer; a != nullptr && count < kMaxHostAddrs; a = a->ai_next) {
    // The record holds IPv4 hosts only. Each is stored once, in the resolver's order, and the list
    // stops at kMaxHostAddrs.
    if (a->ai_family != AF_INET) continue;
    InetHost host = ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
    if (std::find(info->addrs, info->addrs + count, host) == info->addrs + count) info->addrs[count++] = host;
  }
}

}  // namespace

// ---- Configurations and providers ---------------------------------------------------------------------

OTConfigurationRef OTCreateConfiguration(const char* path) {
  if (path == nullptr) return nullptr;
  std::string text(path);
  // Only these two exact spellings are accepted. Both open the same kind of endpoint; whether it
  // listens is settled by the queue length given to OTBind.
  if (text != "tcp" && text != "tilisten,tcp") return nullptr;
  return new OpaqueOTConfigurationRef{text};
}

void OTDestroyConfiguration(OTConfigurationRef config) {
  // The default services path is a constant, not an object made by OTCreateConfiguration, so it
  // must not be deleted.
  if (config != kDefaultInternetServicesPath) delete config;
}

OSStatus OTAsyncOpenEndpointInContext(OTConfigurationRef config, OTOpenFlags, TEndpointInfo*, OTNotifyUPP upp,
                                      void* context, OTClientContextPtr) {
  if (config == nullptr || config == kDefaultInternetServicesPath) return kOTBadNameErr;
  // The open request consumes the configuration; the caller must not use or destroy it afterwards.
  OTDestroyConfiguration(config);
  CFRunLoopGetMain();
  auto endpoint = std::make_shared<Endpoint>();
  endpoint->notifier = upp;
  endpoint->context = context;
  // This entry is the owning reference. Without it the endpoint would end with this function, and
  // the event posted below would find nothing.
  Providers()[endpoint->Ref()] = endpoint;
  // The new reference reaches the caller as this event's cookie; the return value only says that
  // the opening was started.
  endpoint->Post(T_OPENCOMPLETE, kOTNoError, endpoint->Ref());
  return kOTNoError;
}

OSStatus OTAsyncOpenInternetServicesInContext(OTConfigurationRef config, OTOpenFlags, OTNotifyUPP upp, void* context,
                                              OTClientContextPtr) {
  if (config != kDefaultInternetServicesPath) {
    // A wrong configuration is consumed as well, so the caller has nothing to free after this
    // error.
    OTDestroyConfiguration(config);
    return kOTBadNameErr;
  }
  CFRunLoopGetMain();
  auto services = std::make_shared<Services>();
  services->notifier = upp;
  services->context = context;
  Providers()[services->Ref()] = services;
  services->Post(T_OPENCOMPLETE, kOTNoError, services->Ref());
  return kOTNoError;
}

OSStatus OTCloseProvider(ProviderRef ref) {
  auto found = Providers().find(ref);
  if (found == Providers().end()) return kOTBadReferenceErr;
  // Keeps the provider alive past the erase. The order matters: once it is out of the map no
  // request finds it, with open cleared its queued events are dropped, and only then are its
  // resources released.
  std::shared_ptr<Provider> provider = found->second;
  Providers().erase(found);
  provider->open = false;
  provider->Close();
  return kOTNoError;
}

std::string QuoltOTNumericZone(const std::string& host) {
  size_t percent = host.find('%');
  // Only a text with both a zone and a colon is changed. If interface eth0 has index 2,
  // "fe80::1%eth0" becomes "fe80::1%2"; a zone that is empty or already a number stays.
  if (percent == std::string::npos || host.find(':') == std::string::npos) return host;
  std::string zone = host.substr(percent + 1);
  if (zone.empty() || zone.find_first_not_of("0123456789") == std::string::npos) return host;
  // A name no interface has is left for the lookup to fail.
  unsigned index = if_nametoindex(zone.c_str());
  return index == 0 ? host : host.substr(0, percent + 1) + std::to_string(index);
}

size_t QuoltOTOpenProviderCount() { return Providers().size(); }

// The mode decides how Complete reports. Events such as T_DATA go through Post and still arrive,
// while OTConnect and lookups of names are refused in this mode.
OSStatus OTSetSynchronous(ProviderRef ref) {
  Provider* provider = Find<Provider>(ref);
  if (provider == nullptr) return kOTBadReferenceErr;
  provider->synchronous = true;
  return kOTNoError;
}

OSStatus OTSetAsynchronous(ProviderRef ref) {
  Provider* provider = Find<Provider>(ref);
  if (provider == nullptr) return kOTBadReferenceErr;
  provider->synchronous = false;
  return kOTNoError;
}

// An unknown reference answers false, the same as an asynchronous provider.
Boolean OTIsSynchronous(ProviderRef ref) {
  Provider* provider = Find<Provider>(ref);
  return provider != nullptr && provider->synchronous;
}

// Takes no lock. Notifiers are called from the main run loop, so none can break in on code that is
// itself running on that loop.
Boolean OTEnterNotifier(ProviderRef) { return true; }
void OTLeaveNotifier(ProviderRef) {}

void OTRemoveNotifier(ProviderRef ref) {
  // Events already queued are stopped too, because Post looks at the notifier when it delivers,
  // not when it queues.
  if (Provider* provider = Find<Provider>(ref)) provider->notifier = nullptr;
}

// ---- Endpoint requests ---------------------------------------------------------------------------------

OSStatus OTOptionManagement(EndpointRef ref, TOptMgmt* req, TOptMgmt* ret) {
  Endpoint* endpoint = Find<Endpoint>(ref);
  if (endpoint == nullptr) return kOTBadReferenceErr;
  if (req == nullptr || req->flags != T_NEGOTIATE) return kOTNotSupportedErr;
  if (req->opt.len > 0 && req->opt.buf == nullptr) return kOTBadOptionErr;
  OSStatus result = kOTNoError;
  OTByteCount offset = 0;
  // The fixed part of an option, before its value. A remainder shorter than this ends the walk.
  const OTByteCount header = offsetof(TOption, value);
  while (offset + header <= req->opt.len) {
    TOption option;
    // Copied out because the buffer need not be aligned, and cut short because the last option may
    // be smaller than a whole TOption.
    std::memcpy(&option, req->opt.buf + offset, std::min<size_t>(sizeof option, req->opt.len - offset));
    // A length below the header would not move the walk past it, and one beyond the remainder
    // would read outside the buffer. Options handled before this one keep their effect.
    if (option.len < header || option.len > req->opt.len - offset) {
      result = kOTBadOptionErr;
      break;
    }
    // Value words that the option does not carry stay 0.
    UInt32 values[2] = {0, 0};
    std::memcpy(values, req->opt.buf + offset + header, std::min<size_t>(sizeof values, option.len - header));
    UInt32 status = T_SUCCESS;
    if (option.level == XTI_GENERIC && option.name == XTI_RCVBUF && option.len >= header + 4) {
      endpoint->receive_buffer = int(std::min<UInt32>(values[0], INT_MAX));
    } else if (option.level == XTI_GENERIC && option.name == XTI_SNDBUF && option.len >= header + 4) {
      endpoint->send_buffer = int(std::min<UInt32>(values[0], INT_MAX));
    } else if (option.level == INET_TCP && option.name == TCP_KEEPALIVE && option.len >= header + 8) {
      // The time is given in minutes: 120 becomes 7200 seconds, and anything above 546 becomes 546
      // * 60 = 32760. Limiting it before the multiplication also prevents an overflow.
      endpoint->keep_alive = values[0] != 0;
      // Linux keeps the idle time in seconds, at most 32767.
      endpoint->keep_alive_seconds = int(std::min<UInt32>(values[1], 32767 / 60) * 60);
    } else {
      // An unknown or too short option does not fail the request. The caller learns of it from the
      // status written into that option.
      status = T_NOTSUPPORT;
    }
    std::memcpy(req->opt.buf + offset + offsetof(TOption, status), &status, sizeof status);
    // Options start on multiples of four, so a length of 18 moves the offset by 20.
    offset += (option.len + 3) & ~OTByteCount(3);
  }
  endpoint->ApplyOptions();
  // The answer is the request's buffer with its status fields filled in, cut to the room given.
  // memmove allows both to be the same buffer.
  if (ret != nullptr && ret->opt.buf != nullptr) {
    OTByteCount n = std::min(req->opt.len, ret->opt.maxlen);
    std::memmove(ret->opt.buf, req->opt.buf, n);
    ret->opt.len = n;
    ret->flags = req->flags;
  }
  return endpoint->Complete(T_OPTMGMTCOMPLETE, result, ret);
}

OSStatus OTBind(EndpointRef ref, TBind* req_addr, TBind* ret_addr) {
  Endpoint* endpoint = Find<Endpoint>(ref);
  if (endpoint == nullptr) return kOTBadReferenceErr;
  if (endpoint->state != T_UNBND) return kOTOutStateErr;
  InetHost host = 0;
  InetPort port = 0;
  OTQLen queue_length = 0;
  if (req_addr != nullptr) {
    // Either a whole InetAddress, or none at all, which means any host and a port of the system's
    // choice. A length in between is refused.
    if (req_addr->addr.len >= sizeof(InetAddress) && req_addr->addr.buf != nullptr) {
      InetAddress address;
      std::memcpy(&address, req_addr->addr.buf, sizeof address);
      if (address.fAddressType != AF_INET_OT) return kOTBadAddressErr;
      host = address.fHost;
      port = address.fPort;
    } else if (req_addr->addr.len != 0) {
      return kOTBadAddressErr;
    }
    queue_length = req_addr->qlen;
  }
  int error = endpoint->MakeSocket();
  if (error == 0) {
    if (port != 0) {
      int on = 1;
      setsockopt(endpoint->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    SocketAddress address = ToSocketAddress(endpoint->family, host, port);
    if (bind(endpoint->fd, address.get(), address.length) != 0) error = errno;
  }
  // A queue length above zero is what makes the endpoint a listener; the kernel's queue is limited
  // to SOMAXCONN.
  if (error == 0 && queue_length > 0 && listen(endpoint->fd, int(std::min<OTQLen>(queue_length, SOMAXCONN))) != 0)
    error = errno;
  // The state is still T_UNBND, so the caller may bind again. Unlike the argument errors above,
  // this one goes through Complete.
  if (error != 0) {
    endpoint->CloseSocket();
    return endpoint->Complete(T_BINDCOMPLETE, OTStatusFromErrno(error), ret_addr);
  }
  // Asked back from the system because port 0 lets it choose, and both the caller and Rebind need
  // the real number.
  SocketAddress bound;
  bound.length = sizeof bound.storage;
  getsockname(endpoint->fd, bound.get(), &bound.length);
  InetAddress local = ToInetAddress(bound);
  endpoint->bind_host = host;
  endpoint->bound_port = local.fPort;
  endpoint->queue_length = queue_length;
  endpoint->state = T_IDLE;
  endpoint->listening = queue_length > 0;
  if (ret_addr != nullptr) {
    PutInetAddress(&ret_addr->addr, local);
    ret_addr->qlen = queue_length;
  }
  // Only now can callers be reported, when the state and the listening flag that AcceptIncoming
  // depends on are in place.
  if (endpoint->listening) endpoint->Arm(kCFFileDescriptorReadCallBack);
  return endpoint->Complete(T_BINDCOMPLETE, kOTNoError, ret_addr);
}

OSStatus OTUnbind(EndpointRef ref) {
  Endpoint* endpoint = Find<Endpoint>(ref);
  if (endpoint == nullptr) return kOTBadReferenceErr;
  // An endpoint with a connection must be disconnected or released first.
  if (endpoint->state != T_IDLE) return kOTOutStateErr;
  endpoint->CloseSocket();
  endpoint->DropIncoming();
  endpoint->listening = false;
  endpoint->state = T_UNBND;
  return endpoint->Complete(T_UNBINDCOMPLETE, kOTNoError, nullptr);
}

// Returns kOTNoDataErr once the attempt is under way. From then on success comes as T_CONNECT and
// failure as T_DISCONNECT, a name that cannot be resolved included; other errors mean nothing was
// started.
OSStatus OTConnect(EndpointRef ref, TCall* snd_call, TCall*) {
  Endpoint* endpoint = Find<Endpoint>(ref);
  if (endpoint == nullptr) return kOTBadReferenceErr;
  if (endpoint->state != T_IDLE) return kOTOutStateErr;
  // A connection is never waited for inside the call.
  if (endpoint->synchronous) return kOTNotSupportedErr;
  if (snd_call == nullptr || snd_call->addr.buf == nullptr || snd_call->addr.len < sizeof(OTAddressType))
    return kOTBadAddressErr;
  OTAddressType type;
  std::memcpy(&type, snd_call->addr.buf, sizeof type);
  std::string host;
  InetPort port = 0;
  bool numeric_v4 = false;
  InetHost v4_host = 0;
  if (type == AF_DNS) {
    const char* name = reinterpret_cast<const char*>(snd_call->addr.buf + sizeof type);
    size_t length = snd_call->addr.len - sizeof type;
    // The name may lack a terminating zero, so the search for one stops at the length given.
    std::string text(name, strnlen(name, length));
    if (!SplitHostAndPort(text, host, port)) return kOTBadAddressErr;
  } else if (type == AF_INET_OT && snd_call->addr.len >= sizeof(InetAddress)) {
    InetAddress address;
    std::memcpy(&address, snd_call->addr.buf, sizeof address);
    numeric_v4 = true;
    v4_host = address.fHost;
    port = address.fPort;
  } else {
    return kOTBadAddressErr;
  }

  endpoint->ResetConnection();
  if (endpoint->listening) {
    endpoint->listening = false;
    endpoint->DropIncoming();
    // A listening socket cannot connect, so StartNextAttempt is made to bind a new one.
    endpoint->socket_spent = true;
  }
  // Must be set before the targets are handed over: TargetsResolved does nothing in another state.
  endpoint->state = T_OUTCON;

  if (numeric_v4) {
    SocketAddress target = ToSocketAddress(AF_INET, v4_host, port);
    endpoint->targets.push_back(target);
    endpoint->StartNextAttempt();
    return kOTNoDataErr;
  }

  // Numeric hosts need no lookup.
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // Numeric only, so this call does not go out to a name server and cannot hold up the run loop.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_family = endpoint->family == AF_INET ? AF_INET : AF_UNSPEC;
  addrinfo* answer = nullptr;
  std::string service = std::to_string(port);
  // An empty or overlong host, or one with a space or control character, is not sent to the
  // resolver. It fails below with the same reason as an unknown name.
  bool valid_name = !host.empty() && host.size() <= kMaxHostNameLen &&
                    std::none_of(host.begin(), host.end(), [](char c) { return UInt8(c) <= ' ' || c == 0x7F; });
  if (valid_name && getaddrinfo(QuoltOTNumericZone(host).c_str(), service.c_str(), &hints, &answer) == 0) {
    endpoint->TargetsResolved(AddressesOf(answer, port));
    freeaddrinfo(answer);
    return kOTNoDataErr;
  }
  if (!valid_name) {
    endpoint->PostDisconnect(kOTNameNotResolvedReason);
    return kOTNoDataErr;
  }

  auto lookup = std::make_shared<Lookup>();
  lookup->host = host;
  lookup->hints.ai_socktype = SOCK_STREAM;
  lookup->hints.ai_family = hints.ai_family;
  // Weak, so that a slow lookup does not keep a closed endpoint alive.
  std::weak_ptr<Provider> weak = endpoint->shared_from_this();
  lookup->done = [weak, port](int error, const addrinfo* answer) {
    std::shared_ptr<Provider> provider = weak.lock();
    if (!provider || !provider->open) return;
    auto* endpoint = static_cast<Endpoint*>(provider.get());
    endpoint->TargetsResolved(error == 0 ? AddressesOf(answer, port) : std::vector<SocketAddress>{});
  };
  endpoint->lookup = lookup;
  StartLookup(lookup);
  return kOTNoDataErr;
}

OSStatus OTRcvConnect(EndpointRef ref, TCall* call) {
  Endpoint* endpoint = Find<Endpoint>(ref);
  if (endpoint == nullptr) return kOTBadReferenceErr;
  if (endpoint->disconnect_pending) return kOTLookErr;
  if (endpoint->state != T_OUTCON) return kOTOutStateErr;
  if (!endpoint->connect_confirm_pending) return kOTNoDataErr;
  endpoint->connect_confirm_pending = false;
  endpoint->state = T_DATAXFER;
  if (call != nullptr) PutAddress(&call->addr, endpoint->peer);
  // Reading is first armed here, so no T_DATA comes before the caller has taken the connection.
  endpoint->Arm(kCFFileDescriptorReadCallBack);
  return kOTNoError;
}

OSStatus OTListen(EndpointRef ref, TCall* call) {
  Endpoint* endpoint = Find<Endpoint>(ref);
  if (endpoint == nullptr) return kOTBadReferenceErr;
  if (!endpoint->listening || endpoint->state != T_IDLE) return kOTOutStateErr;
  if (endpoint->incoming_fd < 0) return kOTNoDataErr;
  if (call != nullptr) {
    // Tested before a number is given out, so the caller can try again with a larger buffer and
    // the waiting connection is kept.
    if (call->addr.buf != nullptr && call->addr.maxlen < sizeof(InetAddress)) return kOTBufferOverflowErr;
    PutAddress(&call->addr, endpoint->incoming_address);
    // Each call gives a new number, so asking twice about the same caller makes the first number
    // stale.
    call->sequence = ++endpoint->sequence;
  }
  return kOTNoError;
}

OSStatus OTAccept(EndpointRef listener, EndpointRef worker, TCall* call) {
  Endpoint* endpoint = Find<Endpoint>(listener);
  if (endpoint == nullptr) return kOTBadReferenceErr;
  // The connection is taken on the listening endpoint itself.
  if (worker != listener) return kOTNotSupportedErr;
  if (!endpoint->listening || endpoint->state != T_IDLE) return kOTOutStateErr;
  if (endpoint->incoming_fd < 0 || (call != nullptr && call->sequence != endpoint->sequence)) return kOTBadSequenceErr;
  int accepted = endpoint->incoming_fd;
  // The descriptor changes hands: cleared here, it can no longer be closed by DropIncoming.
  endpoint->incoming_fd = -1;
  endpoint->ResetConnection();
  // After ResetConnection, which would otherwise clear it.
  endpoint->peer = endpoint->incoming_address;
  // Adopt closes the listening socket, so the endpoint takes this one connection and must be
  // unbound and bound again to listen anew.
  endpoint->Adopt(accepted, endpoint->incoming_address.storage.ss_family == AF_INET ? AF_INET : AF_INET6);
  endpoint->ApplyOptions();
  endpoint->socket_spent = true;
  endpoint->listening = false;
  endpoint->state = T_DATAXFER;
  endpoint->Arm(kCFFileDescriptorReadCallBack);
  return endpoint->Complete(T_ACCEPTCOMPLETE, kOTNoError, nullptr);
}

OTResult OTRcv(EndpointRef ref, void* buf, OTByteCount nbytes, OTFlags* flags) {
  Endpoint* endpoint = Find<Endpoint>(ref);
  if (endpoint == nullptr) return kOTBadReferenceErr;
  if (flags != nullptr) *flags = 0;
  if (endpoint->disconnect_pending) return kOTLookErr;
  if (endpoint->state != T_DATAXFER && endpoint->state != T_OUTREL) return kOTOutStateErr;
  // The first kOTLookErr sends the caller to OTRcvOrderlyDisconnect; once that has taken the
  // release, further reading is out of state.
  if (endpoint->end_of_input) return endpoint->release_pending ? kOTLookErr : kOTOutStateErr;
  // The count is returned in a signed 32-bit result, so a single call reads no more than that can
  // hold.
  size_t room = std::min<size_t>(nbytes, INT32_MAX);
  for (;;) {
    ssize_t n = recv(endpoint->fd, buf, room, MSG_DONTWAIT);
    if (n > 0) return OTResult(n);
    // With no room asked for, 0 says nothing about the end of the stream.
    if (n == 0 && room == 0) return 0;
    if (n == 0) {
      endpoint->EndOfInput();
      return kOTLookErr;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      // Only an emptied socket is armed again. A reader that stops before it sees kOTNoDataErr
      // gets no further T_DATA.
      endpoint->Arm(kCFFileDescriptorReadCallBack);
      return kOTNoDataErr;
    }
    endpoint->PeerFailed(errno);
    return kOTLookErr;
  }
}

OTResult OTSnd(EndpointRef ref, const void* buf, OTByteCount nbytes, OTFlags flags) {
  Endpoint* endpoint = Find<Endpoint>(ref);
  if (endpoint == nullptr) return kOTBadReferenceErr;
  if (endpoint->disconnect_pending) return kOTLookErr;
  // T_INREL may still send: the peer has finished its half, not ours.
  if (endpoint->state != T_DATAXFER && endpoint->state != T_INREL) return kOTOutStateErr;
  // MSG_NOSIGNAL turns a write to a closed connection into an error, where the default would raise
  // SIGPIPE.
  int send_flags = MSG_NOSIGNAL | MSG_DONTWAIT | ((flags & T_EXPEDITED) ? MSG_OOB : 0);
  size_t length = std::min<size_t>(nbytes, INT32_MAX);
  for (;;) {
    ssize_t n = send(endpoint->fd, buf, length, send_flags);
    // May be less than was asked; the caller sends the rest itself.
    if (n >= 0) return OTResult(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      // Nothing was taken. T_GODATA follows when the socket has room again.
      endpoint->Arm(kCFFileDescriptorWriteCallBack);
      return kOTFlowErr;
    }
    endpoint->PeerFailed(errno);
    return kOTLookErr;
  }
}

OSStatus OTRcvDisconnect(EndpointRef ref, TDiscon* discon) {
  Endpoint* endpoint = Find<Endpoint>(ref);
  if (endpoint == nullptr) return kOTBadReferenceErr;
  if (!endpoint->disconnect_pending) return kOTNoDisconnectErr;
  endpoint->disconnect_pending = false;
  if (discon != nullptr) {
    discon->reason = endpoint->disconnect_reason;
    discon->sequence = 0;
    discon->udata.len = 0;
  }
  // With no socket left, the next OTConnect makes one through Rebind at the same address, so
  // T_IDLE still counts as bound. A listener that failed does not listen again by itself.
  endpoint->CloseSocket();
  endpoint->listening = false;
  endpoint->state = T_IDLE;
  return kOTNoError;
}

OSStatus OTSndDisconnect(EndpointRef ref, TCall* call) {
  Endpoint* endpoint = Find<Endpoint>(ref);
  if (endpoint == nullptr) return kOTBadReferenceErr;
  if (endpoint->listening && endpoint->state == T_IDLE && call != nullptr) {
    // Refuses the caller that OTListen reported: it sees a reset.
    if (endpoint->incoming_fd < 0 || call->sequence != endpoint->sequence) return kOTBadSequenceErr;
    // Lingering on with a time of zero makes close send a reset in place of the normal ending.
    linger hard{1, 0};
    setsockopt(endpoint->incoming_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    endpoint->DropIncoming();
    // Lets the next waiting caller be accepted and reported.
    endpoint->Arm(kCFFileDescriptorReadCallBack);
    return endpoint->Complete(T_DISCONNECTCOMPLETE, kOTNoError, nullptr);
  }
  if (endpoint->state == T_UNBND || endpoint->state == T_IDLE) return kOTOutStateErr;
  // An abortive close: the peer sees a reset.
  if (endpoint->fd >= 0) {
    linger hard{1, 0};
    setsockopt(endpoint->fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  endpoint->CloseSocket();
  // Also drops a disconnect still to be collected, so OTRcvDisconnect has nothing to report
  // afterwards.
  endpoint->ResetConnection();
  endpoint->state = T_IDLE;
  return endpoint->Complete(T_DISCONNECTCOMPLETE, kOTNoError, nullptr);
}

OSStatus OTRcvOrderlyDisconnect(EndpointRef ref) {
  Endpoint* endpoint = Find<Endpoint>(ref);
  if (endpoint == nullptr) return kOTBadReferenceErr;
  if (!endpoint->release_pending) return kOTNoReleaseErr;
  endpoint->release_pending = false;
  // The peer's release comes first here and leaves our half open. In T_OUTREL ours went before it,
  // so both halves are done.
  if (endpoint->state == T_DATAXFER) {
    endpoint->state = T_INREL;
  } else if (endpoint->state == T_OUTREL) {
    endpoint->state = T_IDLE;
    // The socket is left open but marked, so the next OTConnect replaces it.
    endpoint->socket_spent = true;
  }
  return kOTNoError;
}

OSStatus OTSndOrderlyDisconnect(EndpointRef ref) {
  Endpoint* endpoint = Find<Endpoint>(ref);
  if (endpoint == nullptr) return kOTBadReferenceErr;
  if (endpoint->disconnect_pending) return kOTLookErr;
  if (endpoint->state != T_DATAXFER && endpoint->state != T_INREL) return kOTOutStateErr;
  // Ends only the sending half; input can still arrive. ENOTCONN is let pass because a connection
  // already gone has nothing left to shut down.
  if (shutdown(endpoint->fd, SHUT_WR) != 0 && errno != ENOTCONN) return OTStatusFromErrno(errno);
  if (endpoint->state == T_DATAXFER) {
    endpoint->state = T_OUTREL;
  } else {
    endpoint->state = T_IDLE;
    endpoint->socket_spent = true;
  }
  return kOTNoError;
}

OTResult OTGetEndpointState(EndpointRef ref) {
  Endpoint* endpoint = Find<Endpoint>(ref);
  if (endpoint == nullptr) return kOTBadReferenceErr;
  return endpoint->state;
}

OSStatus OTGetProtAddress(EndpointRef ref, TBind* bound_addr, TBind* peer_addr) {
  Endpoint* endpoint = Find<Endpoint>(ref);
  if (endpoint == nullptr) return kOTBadReferenceErr;
  if (endpoint->fd < 0) return kOTOutStateErr;
  if (bound_addr != nullptr) {
    // Read from the socket itself, because the port can differ from bound_port after Rebind had to
    // take another.
    SocketAddress local;
    local.length = sizeof local.storage;
    if (getsockname(endpoint->fd, local.get(), &local.length) != 0)
      return endpoint->Complete(T_GETPROTADDRCOMPLETE, OTStatusFromErrno(errno), bound_addr);
    PutAddress(&bound_addr->addr, local);
  }
  if (peer_addr != nullptr) {
    // Outside a connection the peer's length is set to 0 to say there is none.
    if (endpoint->state == T_DATAXFER || endpoint->state == T_OUTREL || endpoint->state == T_INREL)
      PutAddress(&peer_addr->addr, endpoint->peer);
    else
      peer_addr->addr.len = 0;
  }
  return endpoint->Complete(T_GETPROTADDRCOMPLETE, kOTNoError, bound_addr);
}

// ---- Internet services ---------------------------------------------------------------------------------

OSStatus OTInetStringToAddress(InetSvcRef ref, char* name, InetHostInfo* info) {
  Services* services = Find<Services>(ref);
  if (services == nullptr) return kOTBadReferenceErr;
  if (name == nullptr || info == nullptr) return kOTBadNameErr;
  // Reads one character past the limit at most, enough to notice a name that is too long.
  std::string host(name, strnlen(name, kMaxHostNameLen + 1));
  bool valid_name = !host.empty() && host.size() <= kMaxHostNameLen &&
                    std::none_of(host.begin(), host.end(), [](char c) { return UInt8(c) <= ' ' || c == 0x7F; });
  if (!valid_name) return services->Complete(T_DNRSTRINGTOADDRCOMPLETE, kOTBadNameErr, info);

  in_addr numeric;
  // A dotted IPv4 address is answered on the spot, which is why it works in synchronous mode too.
  if (inet_pton(AF_INET, host.c_str(), &numeric) == 1) {
    OTMemzero(info, sizeof *info);
    std::strncpy(info->name, host.c_str(), kMaxHostNameLen);
    info->addrs[0] = ntohl(numeric.s_addr);
    return services->Complete(T_DNRSTRINGTOADDRCOMPLETE, kOTNoError, info);
  }
  // Names are never waited for inside the call.
  if (services->synchronous) return kOTNotSupportedErr;

  auto lookup = std::make_shared<Lookup>();
  lookup->host = host;
  lookup->hints.ai_family = AF_INET;
  lookup->hints.ai_socktype = SOCK_STREAM;
  lookup->hints.ai_flags = AI_CANONNAME;
  std::weak_ptr<Provider> weak = services->shared_from_this();
  // A plain pointer, because done belongs to the lookup: a shared_ptr kept in it would make the
  // lookup own itself and never be freed.
  Lookup* raw = lookup.get();
  lookup->done = [weak, info, raw](int error, const addrinfo* answer) {
    std::shared_ptr<Provider> provider = weak.lock();
    if (!provider || !provider->open) return;
    auto* services = static_cast<Services*>(provider.get());
    // The list lets go here, but the step that runs done still holds the lookup, so raw stays
    // valid to the end.
    std::erase_if(services->lookups, [raw](const std::shared_ptr<Lookup>& l) { return l.get() == raw; });
    OSStatus result = kOTNoError;
    if (error != 0 || answer == nullptr)
      result = error == EAI_MEMORY ? kOTOutOfMemoryErr : kOTBadNameErr;
    else
      FillHostInfo(info, raw->host.c_str(), answer);
    // Post and not Complete: the request returned long ago, so the result must go out as an event
    // even if the provider has been made synchronous since.
    services->Post(T_DNRSTRINGTOADDRCOMPLETE, result, info);
  };
  services->lookups.push_back(lookup);
  StartLookup(lookup);
  return kOTNoError;
}

void OTInitInetAddress(InetAddress* addr, InetPort port, InetHost host) {
  // Clears the bytes outside the three fields set below as well.
  OTMemzero(addr, sizeof *addr);
  addr->fAddressType = AF_INET_OT;
  addr->fPort = port;
  addr->fHost = host;
}

void OTMemzero(void* mem, ByteCount size) {
  // A null pointer or a size of 0 does nothing.
  if (mem != nullptr && size > 0) std::memset(mem, 0, size);
}

OSStatus InitOpenTransportInContext(OTInitializationFlags, OTClientContextPtr* outClientContext) {
  // There is no per-client state to set up; the context given out is null, and the open requests
  // ignore the one they are passed.
  if (outClientContext != nullptr) *outClientContext = nullptr;
  return noErr;
}

// Open providers are not touched; each needs its own OTCloseProvider.
void CloseOpenTransportInContext(OTClientContextPtr) {}
