/*
 * Tests the translation of errno values, then endpoints and name lookups against sockets on the
 * same machine. Results of asynchronous calls arrive as notifier calls: Record appends each to a
 * vector owned by the test, and WaitForEvent turns the run loop until the wanted code is in it.
 * The endpoint tests share a fixture that opens an endpoint before the body and closes it
 * afterwards, so a body starts unbound and has to bind before it connects. The vector must outlive
 * the provider, because the notifier works through its address.
 */
#include "platform/OpenTransport/OpenTransport.h"
#include "platform/CoreFoundation/CFRunLoop.h"
#include "platform/OpenTransport/OTErrors.h"
#include "tests/support/Ports.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

TEST(OTErrors, LinuxNumbersBecomeOpenTransportStatuses) {
  struct Case {
    int linux_errno;
    OSStatus status;
  };
  // A status is -3199 minus the BSD number of the error, not the Linux one. A refused connection
  // is 111 on Linux but 61 here, giving -3260; an address in use is 98 on Linux but 48 here,
  // giving -3247.
  const Case cases[] = {
      {0, 0},
      {EPERM, kEPERMErr},
      {EPIPE, kEPIPEErr},
      {EAGAIN, kEWOULDBLOCKErr},
      {EADDRINUSE, kEADDRINUSEErr},
      {EADDRNOTAVAIL, kEADDRNOTAVAILErr},
      {ENETUNREACH, kENETUNREACHErr},
      {ECONNABORTED, kECONNABORTEDErr},
      {ECONNRESET, kECONNRESETErr},
      {ENOTCONN, kENOTCONNErr},
      {ETIMEDOUT, kETIMEDOUTErr},
      {ECONNREFUSED, kECONNREFUSEDErr},
      {EHOSTUNREACH, kEHOSTUNREACHErr},
      {EPROTO, -3199 - 100},
      {EDEADLK, -3199 - 11},
      {ENOENT, -3199 - 2},
      {EHWPOISON, -3199 - EIO},  // no counterpart
  };
  for (const Case& c : cases) EXPECT_EQ(OTStatusFromErrno(c.linux_errno), c.status) << c.linux_errno;
  EXPECT_EQ(kEADDRINUSEErr, -3247);
  EXPECT_EQ(kECONNREFUSEDErr, -3260);
}

// One notifier call as it arrived. What the cookie means depends on the code: with T_OPENCOMPLETE
// it is the new provider.
struct Event {
  OTEventCode code;
  OTResult result;
  void* cookie;
};

// The context is the vector that was handed to the open call. Appending may move the elements, so
// a pointer got from WaitForEvent holds only until the loop turns again.
void Record(void* context, OTEventCode code, OTResult result, void* cookie) {
  static_cast<std::vector<Event>*>(context)->push_back({code, result, cookie});
}

// Turns the loop until an event of that code has arrived.
const Event* WaitForEvent(std::vector<Event>& events, OTEventCode code) {
  // Events already in the vector are looked at before the loop turns, so an older one with the
  // same code is returned at once. The wait ends with null after 2000 turns of about 0.05 seconds
  // at most, some 100 seconds.
  for (int i = 0; i < 2000; ++i) {
    for (const Event& e : events)
      if (e.code == code) return &e;
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
  }
  return nullptr;
}

class EndpointTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(OTAsyncOpenEndpointInContext(OTCreateConfiguration("tilisten,tcp"), 0, nullptr, Record, &events, nullptr),
              kOTNoError);
    // Completions never arrive inside the call that asks for them.
    EXPECT_TRUE(events.empty());
    const Event* opened = WaitForEvent(events, T_OPENCOMPLETE);
    ASSERT_NE(opened, nullptr);
    // The reference comes only with the completion, as its cookie, so nothing can be done with the
    // endpoint before this event.
    endpoint = static_cast<EndpointRef>(opened->cookie);
    EXPECT_EQ(OTGetEndpointState(endpoint), T_UNBND);
  }
  void TearDown() override {
    EXPECT_EQ(OTCloseProvider(endpoint), kOTNoError);
    // A closed reference is answered with an error value, and a provider count of 0 shows that
    // this test leaves nothing open for the next one.
    EXPECT_EQ(OTGetEndpointState(endpoint), kOTBadReferenceErr);
    EXPECT_EQ(QuoltOTOpenProviderCount(), 0u);
  }

  // A member rather than a local of SetUp, because the notifier writes to it until TearDown has
  // closed the endpoint.
  std::vector<Event> events;
  EndpointRef endpoint = nullptr;
};

TEST_F(EndpointTest, BindingAPortInUseGivesAddressInUse) {
  int holder = socket(AF_INET6, SOCK_STREAM, 0);
  int off = 0;
  // With this option off the wildcard socket holds its port for IPv4 as well as IPv6, so a bind
  // from either family collides with it.
  setsockopt(holder, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t length = sizeof any;
  // The socket was bound to port 0, which lets the kernel choose; the chosen port is read back
  // here.
  getsockname(holder, reinterpret_cast<sockaddr*>(&any), &length);

  InetAddress address;
  OTInitInetAddress(&address, ntohs(any.sin6_port), 0);
  TBind request{{sizeof address, sizeof address, reinterpret_cast<UInt8*>(&address)}, 1};
  // Only the request is accepted here. The failure comes later as the result of T_BINDCOMPLETE,
  // and the endpoint is unbound again.
  ASSERT_EQ(OTBind(endpoint, &request, nullptr), kOTNoError);
  const Event* bound = WaitForEvent(events, T_BINDCOMPLETE);
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(bound->result, -3247);
  EXPECT_EQ(OTGetEndpointState(endpoint), T_UNBND);
  close(holder);
}

TEST_F(EndpointTest, RefusedConnectionDisconnectsWithTheRefusal) {
  // A port that nothing listens on.
  const int refused = testpeers::FreePort();

  InetAddress local{};
  // A length of 0 with the full maximum marks an output buffer. It must stay alive until
  // T_BINDCOMPLETE, when it holds the port that the null request left to the system.
  TBind result{{sizeof local, 0, reinterpret_cast<UInt8*>(&local)}, 0};
  ASSERT_EQ(OTBind(endpoint, nullptr, &result), kOTNoError);
  ASSERT_NE(WaitForEvent(events, T_BINDCOMPLETE), nullptr);
  EXPECT_NE(local.fPort, 0);
  EXPECT_EQ(OTGetEndpointState(endpoint), T_IDLE);

  InetAddress target;
  OTInitInetAddress(&target, InetPort(refused), INADDR_LOOPBACK);
  TCall call{};
  call.addr = {sizeof target, sizeof target, reinterpret_cast<UInt8*>(&target)};
  // For an asynchronous connect kOTNoDataErr is the normal answer: the attempt is under way and
  // its outcome follows as an event.
  EXPECT_EQ(OTConnect(endpoint, &call, nullptr), kOTNoDataErr);
  EXPECT_EQ(OTGetEndpointState(endpoint), T_OUTCON);
  ASSERT_NE(WaitForEvent(events, T_DISCONNECT), nullptr);
  TDiscon discon{};
  // Receiving the disconnect uses it up: the endpoint is idle again, and the second call below
  // finds nothing to receive.
  EXPECT_EQ(OTRcvDisconnect(endpoint, &discon), kOTNoError);
  EXPECT_EQ(discon.reason, 61);  // ECONNREFUSED as Open Transport numbers it
  EXPECT_EQ(OTGetEndpointState(endpoint), T_IDLE);
  EXPECT_EQ(OTRcvDisconnect(endpoint, &discon), kOTNoDisconnectErr);
}

// A connection asked for a receive buffer smaller than the kernel grows by
// itself still grows with its traffic: once the reader has kept up for a
// while, one read takes more than a fixed buffer of that size could hold.
TEST_F(EndpointTest, ASmallBufferAskedForStillGrowsWithTheTraffic) {
  constexpr UInt32 kAsked = 65536;
  // 64 MB, 1024 times the size asked for, gives the buffer time to grow.
  constexpr size_t kTraffic = size_t(64) << 20;
  int port = 0;
  const int listener = testpeers::LoopbackListener(1, &port);
  ASSERT_GE(listener, 0);

  // Synchronous for the option call alone, so that it is done before the bind. The waits below
  // need events, hence the switch back.
  OTSetSynchronous(endpoint);
  TOption option{kOTFourByteOptionSize, XTI_GENERIC, XTI_RCVBUF, 0, {kAsked}};
  TOptMgmt request{{sizeof option, sizeof option, reinterpret_cast<UInt8*>(&option)}, T_NEGOTIATE};
  TOptMgmt answer{{sizeof option, 0, reinterpret_cast<UInt8*>(&option)}, 0};
  OTOptionManagement(endpoint, &request, &answer);
  OTSetAsynchronous(endpoint);
  ASSERT_EQ(OTBind(endpoint, nullptr, nullptr), kOTNoError);
  ASSERT_NE(WaitForEvent(events, T_BINDCOMPLETE), nullptr);
  InetAddress target;
  OTInitInetAddress(&target, InetPort(port), INADDR_LOOPBACK);
  TCall call{};
  call.addr = {sizeof target, sizeof target, reinterpret_cast<UInt8*>(&target)};
  OTConnect(endpoint, &call, nullptr);
  ASSERT_NE(WaitForEvent(events, T_CONNECT), nullptr);
  ASSERT_EQ(OTRcvConnect(endpoint, nullptr), kOTNoError);
  // Sender and reader take turns on this one thread, so a send that blocked on a full connection
  // would never let the reader make room.
  const int sender = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  ASSERT_LE(0, sender);

  // The sender fills whatever room there is, then the reader empties it.
  std::vector<char> bytes(size_t(1) << 20, 'x');
  std::vector<char> into(size_t(16) << 20);
  size_t sent = 0, received = 0, largest = 0;
  while (received < kTraffic) {
    while (sent < kTraffic) {
      // The minimum stops the total at exactly kTraffic, which the outer loop needs to end.
      // MSG_NOSIGNAL makes a broken connection an error instead of a signal that ends the process.
      const ssize_t n = send(sender, bytes.data(), std::min(bytes.size(), kTraffic - sent), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += size_t(n);
    }
    OTFlags flags = 0;
    const OTResult got = OTRcv(endpoint, into.data(), into.size(), &flags);
    if (got == kOTNoDataErr) {
      // Nothing has arrived yet; turning the loop lets events through before the sender and the
      // reader try again.
      CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
      continue;
    }
    ASSERT_GT(got, 0);
    received += size_t(got);
    largest = std::max(largest, size_t(got));
  }
  // Linux doubles a size it is told; such a buffer never held more.
  EXPECT_GT(largest, 2 * size_t(kAsked));
  close(sender);
  close(listener);
}

TEST(InternetServices, DottedAddressAndUnresolvableName) {
  std::vector<Event> events;
  ASSERT_EQ(OTAsyncOpenInternetServicesInContext(kDefaultInternetServicesPath, 0, Record, &events, nullptr),
            kOTNoError);
  const Event* opened = WaitForEvent(events, T_OPENCOMPLETE);
  ASSERT_NE(opened, nullptr);
  auto services = static_cast<InetSvcRef>(opened->cookie);

  InetHostInfo info{};
  char dotted[] = "10.1.2.3";
  ASSERT_EQ(OTInetStringToAddress(services, dotted, &info), kOTNoError);
  const Event* done = WaitForEvent(events, T_DNRSTRINGTOADDRCOMPLETE);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->result, kOTNoError);
  // The first part of the address is in the highest byte: 10, 1, 2, 3 become 0A, 01, 02, 03.
  EXPECT_EQ(info.addrs[0], 0x0A010203u);

  // A label longer than DNS allows is refused without asking any server.
  events.clear();
  char bad[] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.invalid";
  // Even a name that is refused is accepted by the call itself; the error is the result of the
  // completion.
  ASSERT_EQ(OTInetStringToAddress(services, bad, &info), kOTNoError);
  done = WaitForEvent(events, T_DNRSTRINGTOADDRCOMPLETE);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->result, kOTBadNameErr);
  EXPECT_EQ(OTCloseProvider(services), kOTNoError);
}

}  // namespace
