/*
 * Tests the stream classes against real sockets on the loopback interface: connecting, listening,
 * transfer, failures and idleness, and the parsing of reverse DNS answers. Connect only starts an
 * attempt; the tests then turn the run loop and poll Disconnected and Connected until one holds,
 * and read the outcome from Result. Peers run on threads of their own and are held at chosen
 * points by promises, which fixes the order of events on both sides. A CountingOwner, declared
 * before the stream so that it outlives it, counts the wakeups and cancelled polls.
 */
#include "net/CStreamOT.h"
#include "tests/net/net_test_support.h"
#include "tests/support/Ports.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <future>
#include <vector>

// Declared by the program itself, as POSIX asks; the private network test copies it for its child.
extern char** environ;

namespace {

// The stream finds its owner by this key, so a test creates a CountingOwner before calling this.
CStreamPtr MakeStream() {
  auto* stream = new CStreamOT;
  stream->Init(CountingOwner::kKey);
  return CStreamPtr(stream);
}

// Polls as the FTP engine does: a disconnect first, then a connection.
bool WaitUntilConnected(CStream& stream) {
  RunUntil([&] { return stream.Disconnected() || stream.Connected(); });
  // Asks again after the loop, so a failed attempt and a wait that ran out both give false.
  return stream.Connected();
}

// Reads until size bytes have come, the stream fails, or the peer has gone
// and nothing more is there.
std::string ReadUntil(CStream& stream, size_t size, OSErr* status = nullptr) {
  std::string bytes;
  std::vector<char> buffer(65536);
  OSErr result = 0;
  RunUntil([&] {
    // length goes in as the room in the buffer and comes back as the bytes read, so it must be set
    // anew each round.
    UInt32 length = UInt32(buffer.size());
    result = stream.Read(buffer.data(), &length);
    bytes.append(buffer.data(), length);
    // A disconnect counts only together with an empty read, since bytes that came before the
    // peer's end may still be waiting.
    return result != 0 || bytes.size() >= size || (length == 0 && stream.Disconnected());
  });
  if (status != nullptr) *status = result;
  return bytes;
}

// A DNS label holds at most 63 bytes, so one of 70 can't be looked up on any network.
const std::string kUnresolvableName = std::string(70, 'a') + ".invalid";

// ---- The base class ----------------------------------------------------------------------------

// A stream whose reads answer from a script.
class ScriptedStream : public CStream {
 public:
  struct Answer {
    OSErr status;
    UInt32 length;
  };
  explicit ScriptedStream(std::vector<Answer> answers) : answers_(std::move(answers)) {}
  OSErr Read(void*, UInt32* length) override {
    ++reads;
    // reads has already been counted up, hence the -1. at() throws when a stream reads past its
    // script, so a read too many fails the test.
    Answer answer = answers_.at(size_t(reads - 1));
    *length = answer.length;
    return answer.status;
  }
  UInt32 PendingOutput() override { return 0; }
  OSErr Release() override { return 0; }
  int reads = 0;

 private:
  std::vector<Answer> answers_;
};

TEST(StreamBase, DiscardInputReadsUntilNothingOrAFailure) {
  struct Case {
    std::vector<ScriptedStream::Answer> answers;
    int reads;
    OSErr result;
  };
  // In the second case the short read of 100 bytes doesn't count as the end; only the read that
  // gives 0 does, which makes three. In the third the answer {0, 5} must stay unused.
  const Case cases[] = {
      {{{0, 0}}, 1, 0},                             // nothing pending: exactly one read
      {{{0, 2048}, {0, 100}, {0, 0}}, 3, 0},        // drained
      {{{0, 2048}, {-3253, 0}, {0, 5}}, 2, -3253},  // stops at the first failure
  };
  for (const Case& c : cases) {
    // The plain pointer keeps the derived type, whose reads counter is needed below; owner deletes
    // the object.
    auto* stream = new ScriptedStream(c.answers);
    CStreamPtr owner(stream);
    EXPECT_EQ(stream->DiscardInput(), c.result);
    EXPECT_EQ(stream->Result(), c.result);
    EXPECT_EQ(stream->reads, c.reads);
  }
}

// The defaults describe a stream that has ended, not connected and disconnected, so a caller that
// polls them stops waiting.
TEST(StreamBase, MissingOperationsSayWhatMustBeOverridden) {
  CStreamPtr stream(new ScriptedStream({}));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(stream->Connected());
  EXPECT_TRUE(stream->Disconnected());
  EXPECT_EQ(stream->Connect("h", 1, 0, true, 0), -1);
  EXPECT_EQ(stream->LocalAddr(), 0u);
  // Adds no line to the expected text, unlike the four calls before it.
  EXPECT_TRUE(stream->FlushOutput());
  std::string text = testing::internal::GetCapturedStderr();
  EXPECT_EQ(text,
            "CStream::Connected() must be overridden!\n"
            "CStream::Disconnected() must be overridden!\n"
            "CStream::Connect() must be overridden!\n"
            "CStream::LocalAddr() must be overridden!\n");
}

// ---- The TCP stream ----------------------------------------------------------------------------------

TEST(StreamOT, FreshStreamIsDisconnectedAndEndsCleanly) {
  CountingOwner owner;
  CStreamPtr stream = MakeStream();
  EXPECT_EQ(stream->Result(), 0);
  EXPECT_FALSE(stream->Connected());
  EXPECT_TRUE(stream->Disconnected());
  EXPECT_EQ(stream->Disconnect(), 0);
  EXPECT_EQ(stream->Release(), 0);
  stream.reset();
  // Counted after the stream is gone, so that a provider left open by it would show.
  EXPECT_EQ(QuoltOTOpenProviderCount(), 0u);
}

struct TransferCase {
  const char* peer_address;
  const char* host;
};

// googletest finds this by overload and prints the host in its messages, instead of the raw bytes
// of the struct.
void PrintTo(const TransferCase& c, std::ostream* out) { *out << c.host; }

class StreamTransfer : public testing::TestWithParam<TransferCase> {};

TEST_P(StreamTransfer, TenMebibytesEachWayArriveIntact) {
  CountingOwner owner;
  const size_t kSize = 10 * 1024 * 1024;
  const std::string outgoing = Pattern(kSize, 1);
  const std::string incoming = Pattern(kSize, 2);
  TestPeer peer(GetParam().peer_address);
  // Written on the peer's thread and read on this one.
  std::atomic<bool> peer_got_everything{false};
  peer.Serve([&](int fd) {
    // The peer sends nothing until it has received everything, so this side has to write and flush
    // first and read afterwards. The other order would leave both waiting.
    peer_got_everything = ReceiveAll(fd, kSize) == outgoing;
    SendAll(fd, incoming);
    char end;
    recv(fd, &end, 1, 0);  // until the stream closes its side
  });

  CStreamPtr stream = MakeStream();
  // 0 means only that the attempt has begun; whether it succeeds shows in the polling that
  // follows.
  ASSERT_EQ(stream->Connect(GetParam().host, peer.port, 0, true, 65536), 0);
  ASSERT_TRUE(WaitUntilConnected(*stream)) << stream->Result();
  EXPECT_EQ(stream->RemotePort(), peer.port);
  EXPECT_NE(stream->LocalPort(), 0);
  if (std::strchr(GetParam().peer_address, ':') == nullptr) {
    EXPECT_EQ(stream->RemoteAddr(), 0x7F000001u);
    EXPECT_EQ(stream->LocalAddr(), 0x7F000001u);
  } else {
    EXPECT_EQ(stream->RemoteAddr(), 0u);  // an IPv6 peer has no IPv4 address
  }

  // The odd 17 bytes keep the pieces off round boundaries. Nine pieces of 1048593 bytes leave
  // 1048423 for the tenth, and only that one is written with true as the last argument.
  const size_t kPiece = 1024 * 1024 + 17;
  for (size_t offset = 0; offset < kSize; offset += kPiece) {
    UInt32 length = UInt32(std::min(kPiece, kSize - offset));
    ASSERT_EQ(stream->Write(outgoing.data() + offset, length, offset + length == kSize), 0);
  }
  ASSERT_TRUE(RunUntil([&] { return stream->FlushOutput(); }));
  OSErr status;
  std::string received = ReadUntil(*stream, kSize, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(received.size(), kSize);
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print ten mebibytes.
  EXPECT_TRUE(received == incoming);
  EXPECT_EQ(stream->Disconnect(), 0);
  EXPECT_EQ(stream->Disconnect(), 0);  // the release goes out once
  // Comes after Disconnect, because the peer sits in recv until this side closes.
  peer.Join();
  EXPECT_TRUE(peer_got_everything);
  stream.reset();
  EXPECT_EQ(QuoltOTOpenProviderCount(), 0u);
}

// The cases are named by index, as test names can't hold the dots and colons of an address.
INSTANTIATE_TEST_SUITE_P(Loopback, StreamTransfer,
                         testing::Values(TransferCase{"127.0.0.1", "127.0.0.1"}, TransferCase{"::1", "::1"},
                                         // a name: looked up, and tried address after address
                                         TransferCase{"127.0.0.1", "localhost"}),
                         [](const testing::TestParamInfo<TransferCase>& info) { return std::to_string(info.index); });

TEST(StreamOT, RefusedConnectionReportsTheRefusal) {
  CountingOwner owner;
  CStreamPtr stream = MakeStream();
  // Nobody listens on this port, yet Connect returns 0: the refusal arrives later through the run
  // loop.
  ASSERT_EQ(stream->Connect("127.0.0.1", testpeers::FreePort(), 0, true, 0), 0);
  EXPECT_FALSE(WaitUntilConnected(*stream));
  EXPECT_TRUE(stream->Disconnected());
  EXPECT_EQ(stream->Result(), -3260);
  // A failed stream answers every later call with its failure.
  char byte;
  UInt32 length = 1;
  EXPECT_EQ(stream->Read(&byte, &length), -3260);
  EXPECT_EQ(stream->Write("x", 1, true), -3260);
  // The failure has to wake the owner too, or one that waits for events would never learn of it.
  EXPECT_GT(owner.wakeups, 0);
  // Nothing is redialled behind the caller's back.
  EXPECT_FALSE(stream->Connected());
  EXPECT_EQ(stream->Result(), -3260);
}

TEST(StreamOT, HostNameThatDoesNotResolve) {
  CountingOwner owner;
  CStreamPtr stream = MakeStream();
  ASSERT_EQ(stream->Connect(kUnresolvableName.c_str(), 21, 0, true, 0), 0);
  EXPECT_FALSE(WaitUntilConnected(*stream));
  EXPECT_EQ(stream->Result(), kOTBadNameErr);

  // A marker value, to show that a failed lookup leaves the caller's variable alone.
  StreamHost address = 0xDEADBEEF;
  EXPECT_EQ(stream->Resolve(kUnresolvableName.c_str(), &address), kOTBadNameErr);
  EXPECT_EQ(address, 0xDEADBEEFu);
}

TEST(StreamOT, ResolveGivesTheFirstIPv4Address) {
  CountingOwner owner;
  CStreamPtr stream = MakeStream();
  StreamHost address = 0;
  // The name may have an IPv6 address as well; the result has room for an IPv4 address only.
  EXPECT_EQ(stream->Resolve("localhost", &address), 0);
  EXPECT_EQ(address, 0x7F000001u);
  EXPECT_EQ(stream->Resolve("10.1.2.3", &address), 0);
  EXPECT_EQ(address, 0x0A010203u);
  // The stream still exists here, so this shows that Resolve closes what it opens by itself.
  EXPECT_EQ(QuoltOTOpenProviderCount(), 0u);
}

TEST(StreamOT, PeerThatEndsTheConnectionMidRead) {
  struct Case {
    bool reset;
    size_t size;
    OSErr status;
  };
  // First an orderly end after 300000 bytes, which is no error, then a reset after 1000, which is.
  for (const Case& c : {Case{false, 300000, 0}, Case{true, 1000, -3253}}) {
    CountingOwner owner;
    const std::string bytes = Pattern(c.size, 3);
    TestPeer peer("127.0.0.1");
    // The peer ends only after the client has seen the connection, or the
    // end could come first.
    std::promise<void> connected;
    peer.Serve([&](int fd) {
      connected.get_future().wait();
      SendAll(fd, bytes);
      if (c.reset) {
        // Lingering for zero seconds makes the close send a reset instead of an orderly end.
        linger hard{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      }
    });
    CStreamPtr stream = MakeStream();
    ASSERT_EQ(stream->Connect("127.0.0.1", peer.port, 0, true, 0), 0);
    bool is_connected = WaitUntilConnected(*stream);
    // Released before the assertion, since a return with the promise unset would leave the peer
    // waiting.
    connected.set_value();
    ASSERT_TRUE(is_connected);
    peer.Join();
    OSErr status;
    // Asks for more than will come, 300001 of 300000 bytes, so that the loop goes on to the end of
    // the connection and not just to the last byte. After a reset the bytes aren't compared, as
    // unread data may be lost with it.
    std::string received = ReadUntil(*stream, c.reset ? SIZE_MAX : c.size + 1, &status);
    EXPECT_EQ(status, c.status) << "reset " << c.reset;
    EXPECT_TRUE(stream->Disconnected());
    if (!c.reset) {
      EXPECT_TRUE(received == bytes);
      EXPECT_EQ(stream->Result(), 0);
      EXPECT_EQ(stream->Disconnect(), 0);
    } else {
      EXPECT_EQ(stream->Result(), -3253);
    }
  }
}

TEST(StreamOT, WriteToAPeerThatStopsReading) {
  CountingOwner owner;
  // Far more than the socket buffers are meant to take, so that part of the output stays in the
  // stream.
  const size_t kSize = 16 * 1024 * 1024;
  const std::string bytes = Pattern(kSize, 4);
  const std::string tail = "tail";
  std::promise<void> start_reading;
  std::atomic<bool> peer_got_everything{false};
  TestPeer peer("127.0.0.1", 65536);
  peer.Serve([&](int fd) {
    start_reading.get_future().wait();
    peer_got_everything = ReceiveAll(fd, kSize + tail.size()) == bytes + tail;
  });
  CStreamPtr stream = MakeStream();
  ASSERT_EQ(stream->Connect("127.0.0.1", peer.port, 0, true, 65536), 0);
  ASSERT_TRUE(WaitUntilConnected(*stream));

  // The write accepts all 16 MiB at once. The two checks after it show that some has left and the
  // rest is held as pending output.
  ASSERT_EQ(stream->Write(bytes.data(), UInt32(kSize), true), 0);
  EXPECT_GT(stream->PendingOutput(), 0u);
  EXPECT_LT(stream->PendingOutput(), kSize);
  int cancels = owner.poll_cancels;
  EXPECT_FALSE(stream->FlushOutput());
  // A poll that finds the output unfinished cancels exactly one poll at the owner.
  EXPECT_EQ(owner.poll_cancels, cancels + 1);

  // Must come before the next write, which can't return until the peer has taken the earlier
  // output.
  start_reading.set_value();
  // The next write waits, with the loop turning, until the earlier output is gone.
  ASSERT_EQ(stream->Write(tail.data(), UInt32(tail.size()), true), 0);
  ASSERT_TRUE(RunUntil([&] { return stream->FlushOutput(); }));
  EXPECT_EQ(stream->PendingOutput(), 0u);
  EXPECT_EQ(stream->Disconnect(), 0);
  peer.Join();
  EXPECT_TRUE(peer_got_everything);
}

class StreamListen : public testing::TestWithParam<const char*> {};

TEST_P(StreamListen, AcceptsOneIncomingConnection) {
  CountingOwner owner;
  CStreamPtr stream = MakeStream();
  // With no host and false for the fourth argument the stream listens. Port 0 lets the system
  // choose, and LocalPort tells the client where to go. The call is the same for IPv4 and IPv6
  // clients.
  ASSERT_EQ(stream->Connect("", 0, 0, false, 65536), 0);
  StreamPort port = stream->LocalPort();
  ASSERT_NE(port, 0);
  EXPECT_FALSE(stream->Disconnected());  // listening
  int cancels = owner.poll_cancels;
  EXPECT_FALSE(stream->Connected());
  EXPECT_EQ(owner.poll_cancels, cancels + 1);

  const std::string address = GetParam();
  std::string reply;
  // The client uses blocking calls, so it needs a thread of its own while this one turns the loop
  // that accepts it.
  std::thread client([&] {
    bool v6 = address.find(':') != std::string::npos;
    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    sockaddr_storage storage{};
    socklen_t length;
    if (v6) {
      auto* sin6 = reinterpret_cast<sockaddr_in6*>(&storage);
      sin6->sin6_family = AF_INET6;
      sin6->sin6_port = htons(port);
      inet_pton(AF_INET6, address.c_str(), &sin6->sin6_addr);
      length = sizeof *sin6;
    } else {
      auto* sin = reinterpret_cast<sockaddr_in*>(&storage);
      sin->sin_family = AF_INET;
      sin->sin_port = htons(port);
      inet_pton(AF_INET, address.c_str(), &sin->sin_addr);
      length = sizeof *sin;
    }
    // If this fails, reply stays empty and the comparison at the end reports it.
    if (connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0) {
      SendAll(fd, "hello");
      reply = ReceiveAll(fd, 5);
    }
    close(fd);
  });

  // Not an ASSERT: returning before the join would destroy a running std::thread, which ends the
  // whole program.
  EXPECT_TRUE(WaitUntilConnected(*stream)) << stream->Result();
  EXPECT_EQ(stream->RemoteAddr(), address == "127.0.0.1" ? 0x7F000001u : 0u);
  EXPECT_NE(stream->RemotePort(), 0);
  EXPECT_EQ(ReadUntil(*stream, 5), "hello");
  EXPECT_EQ(stream->Write("world", 5, true), 0);
  // The thread writes reply without a lock, so it may be read only after the join.
  client.join();
  EXPECT_EQ(reply, "world");
}

INSTANTIATE_TEST_SUITE_P(Loopback, StreamListen, testing::Values("127.0.0.1", "::1"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::to_string(info.index); });

TEST(StreamOT, IdleConnectionWakesItsOwnerOnlyWhenDataArrives) {
  CountingOwner owner;
  std::promise<void> send_now;
  std::promise<void> finish;
  TestPeer peer("127.0.0.1");
  peer.Serve([&](int fd) {
    send_now.get_future().wait();
    SendAll(fd, "ping");
    finish.get_future().wait();
  });
  CStreamPtr stream = MakeStream();
  ASSERT_EQ(stream->Connect("127.0.0.1", peer.port, 0, true, 0), 0);
  ASSERT_TRUE(WaitUntilConnected(*stream));
  char buffer[16];
  UInt32 length = sizeof buffer;
  ASSERT_EQ(stream->Read(buffer, &length), 0);
  EXPECT_EQ(length, 0u);
  // Lets events left over from connecting run now, so that they don't fall into the quiet period.
  Drain();

  // Idle: not one callback of any kind runs, and the owner hears nothing.
  int wakeups = owner.wakeups;
  // With true as its last argument the loop returns as soon as it has handled a source, so timing
  // out after 0.3 seconds means that none fired.
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.3, true), kCFRunLoopRunTimedOut);
  EXPECT_EQ(owner.wakeups, wakeups);

  send_now.set_value();
  ASSERT_TRUE(RunUntil([&] { return owner.wakeups > wakeups; }));
  EXPECT_EQ(ReadUntil(*stream, 4), "ping");
  Drain();
  // Taken afresh, as the arrival of the data may have caused more than one wakeup.
  wakeups = owner.wakeups;
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.3, true), kCFRunLoopRunTimedOut);
  EXPECT_EQ(owner.wakeups, wakeups);
  // Until now the peer kept its socket open; a close would have been an event in the quiet period.
  finish.set_value();
  peer.Join();
}

// A connection attempt whose SYNs are never answered, in a network namespace
// of its own where the system gives up after one retry. The test program runs
// itself there; the part inside is DISABLED_ so that it runs only so.
TEST(PrivateNetwork, DISABLED_InsideItsOwnNetwork) {
  // A second guard: someone may run all disabled tests, and this one must not change the network
  // of the calling process.
  if (getenv("QUOLT_PRIVATE_NETWORK") == nullptr) GTEST_SKIP();
  // Code 77 tells the parent that no namespace could be made, which it turns into a skip. _exit
  // leaves at once, without a googletest result.
  if (unshare(CLONE_NEWNET) != 0) _exit(77);
  int control = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq loopback{};
  std::strcpy(loopback.ifr_name, "lo");
  // Loopback starts out down in a new namespace. The flags are read first so that IFF_UP is added
  // to them and the others stay.
  ASSERT_EQ(ioctl(control, SIOCGIFFLAGS, &loopback), 0);
  loopback.ifr_flags |= IFF_UP;
  ASSERT_EQ(ioctl(control, SIOCSIFFLAGS, &loopback), 0);
  close(control);
  // The setting belongs to the namespace, so the rest of the system keeps its own. It brings the
  // wait down from minutes to seconds.
  int retries = open("/proc/sys/net/ipv4/tcp_syn_retries", O_WRONLY);
  ASSERT_GE(retries, 0);
  ASSERT_EQ(write(retries, "1", 1), 1);
  close(retries);

  // A listener that never accepts, with its queue full: further SYNs go unanswered.
  int port = 0;
  const int listener = testpeers::LoopbackListener(0, &port);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(UInt16(port));
  // This connection is completed by the system but never accepted. It has to stay open until the
  // attempt below has timed out, since it is what fills the queue.
  int filler = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  CountingOwner owner;
  CStreamPtr stream = MakeStream();
  ASSERT_EQ(stream->Connect("127.0.0.1", StreamPort(port), 0, true, 0), 0);
  // An attempt that is still under way doesn't count as disconnected.
  EXPECT_FALSE(stream->Disconnected());
  EXPECT_FALSE(WaitUntilConnected(*stream));
  EXPECT_EQ(stream->Result(), kETIMEDOUTErr);
  close(filler);
  close(listener);
}

TEST(PrivateNetwork, ConnectionAttemptTimesOut) {
  // On Linux this path is the running program itself. The filter picks the one test, and the
  // second flag is needed because its name begins with DISABLED_.
  const char* argv[] = {"/proc/self/exe", "--gtest_filter=PrivateNetwork.DISABLED_InsideItsOwnNetwork",
                        "--gtest_also_run_disabled_tests", nullptr};
  std::vector<char*> environment;
  for (char** e = environ; *e != nullptr; ++e) environment.push_back(*e);
  // The environment holds a pointer into this string, so it has to live until the child is
  // spawned.
  std::string flag = "QUOLT_PRIVATE_NETWORK=1";
  environment.push_back(flag.data());
  environment.push_back(nullptr);
  pid_t child;
  ASSERT_EQ(posix_spawn(&child, argv[0], nullptr, nullptr, const_cast<char**>(argv), environment.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code to look at, so this is checked first.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace of our own here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- Reverse lookups ------------------------------------------------------------------------------

std::vector<UInt8> Name(std::initializer_list<const char*> labels) {
  std::vector<UInt8> bytes;
  for (const char* label : labels) {
    bytes.push_back(UInt8(std::strlen(label)));
    bytes.insert(bytes.end(), label, label + std::strlen(label));
  }
  bytes.push_back(0);
  return bytes;
}

// A reply with one question (offset 12) and one answer of the given type.
std::vector<UInt8> Reply(UInt16 type, std::vector<UInt8> data) {
  // The twelve-byte header, with one question and one answer counted in bytes 4 to 7.
  std::vector<UInt8> m = {0, 1, 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0};
  std::vector<UInt8> question = Name({"3", "2", "1", "10", "in-addr", "arpa"});
  m.insert(m.end(), question.begin(), question.end());
  m.insert(m.end(), {0, 12, 0, 1});
  // The answer's own name is a pointer to offset 12, where the question's name starts. Then come
  // the type, the class and a lifetime of 0x0E10, or 3600, seconds.
  m.insert(m.end(), {0xC0, 12, UInt8(type >> 8), UInt8(type), 0, 1, 0, 0, 0x0E, 0x10});
  // The data length goes high byte first. The question ends at offset 39 and these fixed fields at
  // 51, so the data always starts at 51.
  m.push_back(UInt8(data.size() >> 8));
  m.push_back(UInt8(data.size()));
  m.insert(m.end(), data.begin(), data.end());
  return m;
}

TEST(ReverseLookup, QueryNameListsTheOctetsBackwards) {
  EXPECT_EQ(CStreamOT::ReverseLookupName(0x0A010203), "3.2.1.10.in-addr.arpa");
}

TEST(ReverseLookup, AnswersAreExpandedOrRefused) {
  std::vector<UInt8> plain = Name({"host", "example", "com"});
  std::vector<UInt8> compressed = {4, 'h', 'o', 's', 't', 0xC0, 12};  // into the question
  // The pointer leads to offset 200, but the message ends at 58.
  std::vector<UInt8> forward = {4, 'h', 'o', 's', 't', 0xC0, 200};
  std::vector<UInt8> self = {0xC0, 0};  // patched below to point at itself
  // Five labels of 61 bytes and the final zero make 306, over the 255 that a DNS name may have.
  std::vector<UInt8> too_long;
  for (int i = 0; i < 5; ++i) {
    too_long.push_back(60);
    too_long.insert(too_long.end(), 60, 'x');
  }
  too_long.push_back(0);
  // One more than the 63 bytes that a label may have.
  std::vector<UInt8> long_label = {64};
  long_label.insert(long_label.end(), 64, 'y');
  long_label.push_back(0);

  struct Case {
    std::vector<UInt8> message;
    // What the buffer holds before the call: a good answer is appended to it, and a refused one
    // must leave it as it was.
    const char* before;
    OSStatus status;
    const char* after;
  };
  std::vector<Case> cases = {
      {Reply(12, plain), "", 0, "host.example.com."},
      {Reply(12, plain), "x", 0, "xhost.example.com."},  // appended to what is there
      {Reply(12, compressed), "", 0, "host.3.2.1.10.in-addr.arpa."},
      {Reply(1, plain), "keep", 0, "keep"},  // not a PTR record
      {Reply(12, forward), "keep", -3150, "keep"},
      {Reply(12, too_long), "keep", -3150, "keep"},
      {Reply(12, long_label), "keep", -3150, "keep"},
  };
  std::vector<UInt8> loop = Reply(12, self);
  // The message is 53 bytes long with the pointer at 51 and 52. Writing 51 into the last byte
  // makes it point at itself, which must end in an error and not in an endless loop.
  loop[loop.size() - 1] = UInt8(loop.size() - 2);
  cases.push_back({loop, "keep", -3150, "keep"});
  std::vector<UInt8> cut = Reply(12, plain);
  // The stated data length stays 18 while only 15 bytes are left.
  cut.resize(cut.size() - 3);
  cases.push_back({cut, "keep", -3150, "keep"});
  std::vector<UInt8> no_answer = Reply(12, plain);
  // Byte 7 is the low byte of the answer count. No answers is not an error: the status is 0 and
  // the name stays.
  no_answer[7] = 0;
  cases.push_back({no_answer, "keep", 0, "keep"});
  // One byte short of a header.
  cases.push_back({std::vector<UInt8>(11, 0), "keep", -3150, "keep"});

  for (size_t i = 0; i < cases.size(); ++i) {
    char name[CStream::kCanonicalNameSize];
    std::strcpy(name, cases[i].before);
    EXPECT_EQ(CStreamOT::ParseReverseLookupAnswer(cases[i].message.data(), int(cases[i].message.size()), name),
              cases[i].status)
        << i;
    EXPECT_STREQ(name, cases[i].after) << i;
  }
}

}  // namespace

namespace {

TEST(StreamOT, TraceReachesTheDebugLogOnlyWhenItIsOn) {
  CountingOwner owner;
  for (bool enabled : {false, true}) {
    CStreamOT::OpenTransportLog().SetEnabled(enabled);
    testing::internal::CaptureStderr();
    CStreamPtr stream = MakeStream();
    ASSERT_EQ(stream->Connect("127.0.0.1", testpeers::FreePort(), 0, true, 0), 0);
    EXPECT_FALSE(WaitUntilConnected(*stream));
    // Late events write to the log as well, so they have to run before the capture ends.
    Drain();
    std::string log = testing::internal::GetCapturedStderr();
    if (enabled) {
      EXPECT_NE(log.find("event T_DISCONNECT"), std::string::npos) << log;
      // The trace gives the reason as 61, where Result reports a refused connection as -3260.
      EXPECT_NE(log.find("T_DISCONNECT reason = 61"), std::string::npos) << log;
    } else {
      EXPECT_EQ(log, "");
    }
  }
  // The log is shared by all streams in the program, so it is switched off again for the tests
  // that follow.
  CStreamOT::OpenTransportLog().SetEnabled(false);
}

}  // namespace
