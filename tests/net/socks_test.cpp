// SOCKS gateways: the requests the streams send, as a scripted gateway
// receives them; how refusals, odd replies and over-long names end; hosts
// exempted from the gateway; and log-ins, listings and downloads through
// Dante and through a scripted SOCKS 4a gateway against real FTP servers.
#include "net/CStreamOTSOCKS.h"
#include "net/CStreamOTSOCKS5.h"
#include "net/DataPeerCheck.h"
#include "prefs/Preferences.h"
#include "tests/net/ftp_test_support.h"
#include "tests/net/step_log_capture.h"
#include "tests/support/Dante.h"
#include "tests/support/Ports.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <netinet/tcp.h>

#include <cstdlib>
#include <future>
#include <random>

namespace {

using testpeers::Dante;
using testpeers::PyFtpServer;
using testpeers::Socks4aPeer;
using testpeers::Vsftpd;

// Iterating as unsigned char keeps c >> 4 within 0 to 15; a negative plain char would index before
// the table. The byte D2 gives "d2".
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  return text;
}

// The gateway settings for the life of the object.
struct GatewaySettings {
  // The default user id "u" adds two bytes, 75 00, to a SOCKS 4 request; the lengths and byte
  // strings expected further down count on it.
  GatewaySettings(UInt16 version, int port, const std::string& user_id = "u", const std::string& exempt = "")
      : use(UseSocksGateway, true),
        host(SocksGateway, std::string("127.0.0.1")),
        gateway_port(SocksGatewayPort, UInt16(port)),
        socks_version(SocksVersion, version),
        user(ProxyUsername, user_id),
        dont_proxy(DontProxyList, exempt) {}
  Setting<bool> use;
  Setting<std::string> host;
  Setting<UInt16> gateway_port;
  Setting<UInt16> socks_version;
  Setting<std::string> user;
  Setting<std::string> dont_proxy;
};

// Looks through a DataPeerCheck wrapper first, because the negotiation state belongs to the stream
// inside it. The result is null when that stream is not a SOCKS stream.
CStreamOTSOCKSBase* SOCKSStream(CStream* stream) {
  if (auto* check = dynamic_cast<DataPeerCheck*>(stream)) stream = check->Inner();
  return dynamic_cast<CStreamOTSOCKSBase*>(stream);
}

// A new stream of the class the settings call for, as FTP makes them.
CStreamPtr NewStream() {
  CStream* stream = NewFTPTransportStream();
  stream->Init(CountingOwner::kKey);
  return CStreamPtr(stream);
}

// Waits for either outcome, so a refused connection returns false as soon as the stream has
// disconnected. While negotiating, the stream is in neither state and the wait goes on.
bool WaitUntilConnected(CStream& stream) {
  RunUntil([&] { return stream.Disconnected() || stream.Connected(); });
  return stream.Connected();
}

// Collects at least size bytes unless the stream fails or ends first; more can come back, since a
// read takes whatever fits the buffer.
std::string ReadSome(CStream& stream, size_t size) {
  std::string bytes;
  char buffer[4096];
  RunUntil([&] {
    // Read takes the buffer's capacity in length and leaves the count there, so it is set again
    // before each call.
    UInt32 length = sizeof buffer;
    OSErr status = stream.Read(buffer, &length);
    bytes.append(buffer, length);
    // An empty read alone means nothing has come yet. It ends the loop only when the stream has
    // also disconnected.
    return status != 0 || bytes.size() >= size || (length == 0 && stream.Disconnected());
  });
  return bytes;
}

// Version 5, one method offered, method 0 (no authentication). The length is given because a
// string built from the bare literal would stop at the zero byte.
const std::string kGreeting("\x05\x01\x00", 3);
const std::string kMethodNone("\x05\x00", 2);
// A granted reply naming 127.0.0.1 port 1234.
const std::string kSOCKS5Granted("\x05\x00\x00\x01\x7F\x00\x00\x01\x04\xD2", 10);
// SOCKS 4 puts the port before the address, the reverse of SOCKS 5: code 5A (granted), port 04 D2
// = 1234, then 127.0.0.1.
const std::string kSOCKS4Granted("\x00\x5A\x04\xD2\x7F\x00\x00\x01", 8);

// A scripted gateway: greets (SOCKS 5), takes a request of the expected
// length, answers with the replies given and records what it received.
class ScriptedGateway {
 public:
  // request_length has to match what the client sends: too small leaves bytes unrecorded, too
  // large holds back the replies while the gateway waits for more.
  ScriptedGateway(UInt16 version, size_t request_length, std::vector<std::string> replies,
                  std::string method_answer = kMethodNone)
      : peer_("127.0.0.1") {
    // The arguments are captured by value because this function still runs after the constructor
    // has returned. It also holds this, so the object must stay where it is.
    peer_.Serve([this, version, request_length, replies, method_answer](int fd) {
      if (version == kSOCKSVersion5) {
        greeting_ = ReceiveAll(fd, 3);
        SendAll(fd, method_answer);
        // Any answer but "no authentication" ends the script here. Whatever the client still sends
        // is kept, so a test can show that it sent nothing.
        if (method_answer != kMethodNone) {
          after_refusal_ = ReceiveAll(fd, 1 << 16);  // until the client closes
          return;
        }
      }
      request_ = ReceiveAll(fd, request_length);
      for (const std::string& reply : replies) {
        // An empty string in the list stands for closing the connection at that point, either
        // instead of a reply or after the replies before it.
        if (reply.empty()) return;  // closes before answering
        SendAll(fd, reply);
      }
      // Holds the connection open after the last reply, so that the client sees it end only when
      // the client itself closes.
      ReadUntilClosed(fd);
    });
  }
  // The client must have gone first (declare the gateway before it).
  ~ScriptedGateway() { peer_.Join(); }
  int Port() const { return peer_.port; }
  // What it received, once the client has gone.
  std::string Greeting() { return peer_.Join(), greeting_; }
  // Join comes first so that the serving function has finished writing the string. A test must
  // reset its stream before asking, or the gateway would still be waiting for the client to close.
  std::string Request() { return peer_.Join(), request_; }
  // Filled only when the method answer was something other than kMethodNone; otherwise it stays
  // empty.
  std::string AfterRefusal() { return peer_.Join(), after_refusal_; }

 private:
  TestPeer peer_;
  // Written by the serving function. The destructor joins before the members are destroyed, so
  // that function has ended by the time these strings go.
  std::string greeting_, request_, after_refusal_;
};

// ---- The requests ---------------------------------------------------------------------------------------

struct RequestCase {
  const char* name;
  UInt16 version;
  std::string host;
  StreamPort port;  // the destination's, or the BIND port when listening
  bool active;
  std::string user_id;
  // The exact bytes expected; their count also tells the gateway how much to receive before it
  // answers.
  std::string request;
};

// Keeps zero bytes inside the literal, which a conversion from a plain C string would cut off.
// Literals are also split before text such as "ftphost", since the f would otherwise be read as
// part of the escape \x07.
std::string U(const char* bytes, size_t length) { return std::string(bytes, length); }

TEST(SOCKSRequests, AreTheBytesTheGatewayReceives) {
  // The longest name a SOCKS 5 request can carry, as its length is a single byte: FF.
  const std::string name255(255, 'n');
  // With "hostname10" this fills the 512 bytes exactly: 500 + 1 + 10 + 1, counting both
  // terminating zeros.
  const std::string user500(500, 'u');
  // Alone in a SOCKS 4 request this also makes 512 bytes: 511 and the terminating zero.
  const std::string user511(511, 'u');
  const RequestCase cases[] = {
      {"SOCKS 5 CONNECT to a name", kSOCKSVersion5, "ftphost", 21, true, "u",
       U("\x05\x01\x00\x03\x07", 5) + "ftphost" + U("\x00\x15", 2)},
      {"SOCKS 5 CONNECT to an address", kSOCKSVersion5, "192.0.2.7", 21, true, "u",
       U("\x05\x01\x00\x01\xC0\x00\x02\x07\x00\x15", 10)},
      {"SOCKS 5: a first part 0 is no address", kSOCKSVersion5, "0.1.2.3", 21, true, "u",
       U("\x05\x01\x00\x03\x07", 5) + "0.1.2.3" + U("\x00\x15", 2)},
      {"SOCKS 5: three parts are no address", kSOCKSVersion5, "1.2.3", 21, true, "u",
       U("\x05\x01\x00\x03\x05", 5) + "1.2.3" + U("\x00\x15", 2)},
      {"SOCKS 5: a letter after the fourth part is no address", kSOCKSVersion5, "1.2.3.4x", 21, true, "u",
       U("\x05\x01\x00\x03\x08", 5) + "1.2.3.4x" + U("\x00\x15", 2)},
      {"SOCKS 5 BIND", kSOCKSVersion5, "192.0.2.7", 21, false, "u", U("\x05\x02\x00\x01\xC0\x00\x02\x07\x00\x15", 10)},
      {"SOCKS 5 with a 255-byte name", kSOCKSVersion5, name255, 2121, true, "u",
       U("\x05\x01\x00\x03\xFF", 5) + name255 + U("\x08\x49", 2)},
      {"SOCKS 4a CONNECT to a name", kSOCKSVersion4a, "h", 21, true, "u",
       U("\x04\x01\x00\x15\x00\x00\x00\x01\x75\x00\x68\x00", 12)},
      {"SOCKS 4a BIND", kSOCKSVersion4a, "h", 21, false, "u",
       U("\x04\x02\x00\x15\x00\x00\x00\x01\x75\x00\x68\x00", 12)},
      {"SOCKS 4 CONNECT to a host this machine resolves", kSOCKSVersion4, "127.0.0.1", 21, true, "u",
       U("\x04\x01\x00\x15\x7F\x00\x00\x01\x75\x00", 10)},
      {"SOCKS 4 BIND", kSOCKSVersion4, "127.0.0.1", 2121, false, "u",
       U("\x04\x02\x08\x49\x7F\x00\x00\x01\x75\x00", 10)},
      {"SOCKS 4 with a name this machine cannot resolve", kSOCKSVersion4, "no-such-host.invalid", 21, true, "u",
       U("\x04\x01\x00\x15\x00\x00\x00\x01\x75\x00", 10) + "no-such-host.invalid" + U("\x00", 1)},
      {"SOCKS 4a: user id and name take all 512 bytes", kSOCKSVersion4a, "hostname10", 21, true, user500,
       U("\x04\x01\x00\x15\x00\x00\x00\x01", 8) + user500 + U("\x00", 1) + "hostname10" + U("\x00", 1)},
      {"SOCKS 4: a user id of 511 bytes", kSOCKSVersion4, "127.0.0.1", 21, true, user511,
       U("\x04\x01\x00\x15\x7F\x00\x00\x01", 8) + user511 + U("\x00", 1)},
  };
  // Declared ahead of the streams, which are set up with its kKey, so that it outlives every one
  // of them.
  CountingOwner owner;
  for (const RequestCase& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<std::string> replies{test.version == kSOCKSVersion5 ? kSOCKS5Granted : kSOCKS4Granted};
    if (!test.active) replies.push_back(replies.front());  // BIND: a second reply when the peer has connected
    // Built before the settings, which need its port, and before the stream, so that even an early
    // return from an ASSERT destroys the stream first and lets the gateway's Join finish.
    ScriptedGateway gateway(test.version, test.request.size(), replies);
    GatewaySettings settings(test.version, gateway.Port(), test.user_id);
    CStreamPtr stream = NewStream();
    // For a BIND the port in the request comes from SetBindPort, while Connect is passed port 0.
    if (!test.active) stream->SetBindPort(test.port);
    ASSERT_EQ(stream->Connect(test.host.c_str(), test.active ? test.port : 0, 0, test.active, 4096), 0);
    EXPECT_TRUE(WaitUntilConnected(*stream)) << stream->Result();
    EXPECT_EQ(SOCKSStream(stream.get())->NegotiationState(), CStreamOTSOCKSBase::kDone);
    // Closes the connection; the gateway's record can be read only after that.
    stream.reset();
    if (test.version == kSOCKSVersion5) {
      EXPECT_EQ(Hex(gateway.Greeting()), Hex(kGreeting));
    }
    // Compared as hex so that a mismatch prints readable bytes instead of control characters.
    EXPECT_EQ(Hex(gateway.Request()), Hex(test.request));
  }
}

// ---- Over-long names --------------------------------------------------------------------------------------

TEST(SOCKSRequests, NamesTooLongForARequestAreRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    UInt16 version;
    std::string host;
    std::string user_id;
    OSErr status;
  };
  // The sizes sit just past the limits: 256 does not fit a length byte, and 500 + 1 + 11 + 1 and
  // 512 + 1 both make 513. Cut to one byte, 70000 would become 112 and look like a valid length,
  // so that case shows that the whole length is checked.
  const Case cases[] = {
      {"SOCKS 5, a 256-byte name", kSOCKSVersion5, std::string(256, 'n'), "u", kSOCKSHostNameTooLong},
      {"SOCKS 5, a 70000-byte name", kSOCKSVersion5, std::string(70000, 'n'), "u", kSOCKSHostNameTooLong},
      {"SOCKS 4a, user id and name of 513 bytes", kSOCKSVersion4a, "hostname-11", std::string(500, 'u'),
       kSOCKSRequestTooLong},
      {"SOCKS 4, a user id of 512 bytes", kSOCKSVersion4, "127.0.0.1", std::string(512, 'u'), kSOCKSRequestTooLong},
      {"SOCKS 4a, a 600-byte name", kSOCKSVersion4a, std::string(600, 'n'), "u", kSOCKSRequestTooLong},
  };
  CountingOwner owner;
  // Nothing may reach the gateway: it refuses every connection.
  testpeers::ClosedPort gateway;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    GatewaySettings settings(test.version, gateway.Port(), test.user_id);
    TranscriptCapture transcript;
    CStreamPtr stream = NewStream();
    // The error comes back from Connect itself, before any waiting. The stream then has to report
    // the same status through Result.
    EXPECT_EQ(stream->Connect(test.host.c_str(), 21, 0, true, 4096), test.status);
    EXPECT_EQ(stream->Result(), test.status);
    // kNone shows that the negotiation did not even reach the step of connecting to the gateway.
    EXPECT_EQ(SOCKSStream(stream.get())->NegotiationState(), CStreamOTSOCKSBase::kNone);
    EXPECT_TRUE(stream->Disconnected());
    EXPECT_FALSE(stream->Connected());
    EXPECT_NE(transcript.text.find("nothing was sent"), std::string::npos) << transcript.text;
  }
}

// Every status the gateways' streams report has its text for the alert.
TEST(SOCKSRequests, EachStatusHasItsText) {
  std::string table = testpeers::ReadFile(std::string(std::getenv("QUOLT_SOURCE_DIR")) +
                                          "/resources/English.lproj/ErrorMessages.strings");
  ASSERT_FALSE(table.empty());
  // Naming the element type lets constants of different declared types share one list.
  for (int status : std::initializer_list<int>{kSOCKSHostNameTooLong, kSOCKSRequestTooLong, kSOCKSMethodRefused,
                                               kSOCKSRequestRefused, kSOCKSBadReply, int(kFTPErrorDataPeerRefused)}) {
    for (const char* part : {"message", "explanation"}) {
      // The "#" before the number and the space after it keep one status from matching inside a
      // longer one. Ending the key with the value's opening quote makes the search find an entry,
      // not a mere mention.
      std::string key = "\"Mac OS error #" + std::to_string(status) + " " + part + "\" = \"";
      EXPECT_NE(table.find(key), std::string::npos) << key;
    }
  }
}

// ---- Refusals and odd replies ---------------------------------------------------------------------------

TEST(SOCKSReplies, ARefusalEndsTheConnectionWithAnError) {
  struct Case {
    const char* name;
    UInt16 version;
    std::string method_answer;  // SOCKS 5
    std::string reply;          // empty: the gateway closes instead
    OSErr status;
  };
  // A SOCKS 5 refusal is recognised from its second byte, so the two-byte reply 05 02 counts as
  // refused, not as malformed. A granted reply with address type 9 is a bad reply, because without
  // a known address length its end cannot be found.
  const Case cases[] = {
      {"SOCKS 5: no acceptable method (05 FF)", kSOCKSVersion5, U("\x05\xFF", 2), "", kSOCKSMethodRefused},
      {"SOCKS 5: a method that asks for a password (05 02)", kSOCKSVersion5, U("\x05\x02", 2), "", kSOCKSMethodRefused},
      {"SOCKS 5: a method answer of another version", kSOCKSVersion5, U("\x04\x00", 2), "", kSOCKSBadReply},
      {"SOCKS 5: the request refused", kSOCKSVersion5, kMethodNone, U("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10),
       kSOCKSRequestRefused},
      {"SOCKS 5: a refusal cut short", kSOCKSVersion5, kMethodNone, U("\x05\x02", 2), kSOCKSRequestRefused},
      {"SOCKS 5: an address type of unknown length", kSOCKSVersion5, kMethodNone,
       U("\x05\x00\x00\x09\x00\x00\x00\x00\x00\x00", 10), kSOCKSBadReply},
      {"SOCKS 5: closed before the reply", kSOCKSVersion5, kMethodNone, "", kSOCKSBadReply},
      {"SOCKS 4: code 91", kSOCKSVersion4, "", U("\x00\x5B\x00\x00\x00\x00\x00\x00", 8), kSOCKSRequestRefused},
      {"SOCKS 4: code 92", kSOCKSVersion4, "", U("\x00\x5C\x00\x00\x00\x00\x00\x00", 8), kSOCKSRequestRefused},
      {"SOCKS 4: code 0", kSOCKSVersion4, "", U("\x00\x00\x00\x00\x00\x00\x00\x00", 8), kSOCKSRequestRefused},
      {"SOCKS 4: closed before the reply", kSOCKSVersion4, "", "", kSOCKSBadReply},
      {"SOCKS 4: closed in the middle of the reply", kSOCKSVersion4, "", U("\x00\x5A\x00", 3), kSOCKSBadReply},
  };
  CountingOwner owner;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // To 192.0.2.7 port 21 (user id "u" for SOCKS 4): a request of 10 bytes.
    size_t request_length = 10;
    // Both versions make 10 bytes: SOCKS 5 has 4 + 4 + 2 (header, address, port), SOCKS 4 has 8
    // and then "u" with its zero.
    std::vector<std::string> replies{test.reply};
    // Closing after the reply matters for the short ones: with the connection left open, the three
    // bytes 00 5A 00 would look like a reply still on its way.
    if (!test.reply.empty()) replies.push_back("");  // and then closes
    ScriptedGateway gateway(test.version, request_length, replies, test.method_answer);
    GatewaySettings settings(test.version, gateway.Port());
    TranscriptCapture transcript;
    CStreamPtr stream = NewStream();
    // Connect succeeds here because the refusal arrives later, during the negotiation; the status
    // is read from the stream once it has disconnected.
    ASSERT_EQ(stream->Connect("192.0.2.7", 21, 0, true, 4096), 0);
    EXPECT_FALSE(WaitUntilConnected(*stream));
    EXPECT_TRUE(stream->Disconnected());
    EXPECT_EQ(stream->Result(), test.status);
    char byte;
    UInt32 length = 1;
    // Reading from the failed stream repeats the negotiation's status and sets length to 0, so a
    // caller that only reads still learns why the connection ended.
    EXPECT_EQ(stream->Read(&byte, &length), test.status);
    EXPECT_EQ(length, 0u);
    // The gateway reads until the client closes, so the stream goes before AfterRefusal joins it.
    stream.reset();
    // After a refused method nothing more is sent.
    if (test.version == kSOCKSVersion5 && test.method_answer != kMethodNone) {
      EXPECT_EQ(gateway.AfterRefusal(), "");
    }
    if (test.version == kSOCKSVersion4 && test.status == kSOCKSRequestRefused) {
      EXPECT_NE(transcript.text.find("Got bad SOCKS reply code"), std::string::npos) << transcript.text;
    }
  }
}

TEST(SOCKSReplies, ALogInThroughARefusingGatewayEndsWithItsError) {
  CountingOwner owner;
  // The refused method ends the script before a request is read, so the request length of 0 and
  // the empty reply list are not used.
  ScriptedGateway gateway(kSOCKSVersion5, 0, {}, U("\x05\xFF", 2));
  GatewaySettings settings(kSOCKSVersion5, gateway.Port());
  TestFTP ftp;
  ASSERT_EQ(ftp.prepare_connection(CountingOwner::kKey, nullptr), 0);
  char password[16] = "secret";
  // The destination does not matter, because the request that would name it is not sent. What
  // counts is that the stream's own status comes out of the log-in unchanged.
  EXPECT_EQ(
      ftp.Drive([&] { return ftp.connect_and_login("127.0.0.1:21", "user", password, sizeof password, 0, false); }),
      kSOCKSMethodRefused);
}

// An IPv6 address in a reply has no IPv4 form to report: it is read and
// dropped, and what follows the reply is the connection's data. Replies that
// come a byte at a time are put together first.
TEST(SOCKSReplies, AnIPv6ReplyIsReadAndDroppedAndSplitRepliesArePutTogether) {
  CountingOwner owner;
  // 22 bytes: a 4-byte header with address type 4, 16 address bytes and port 1234. A reader that
  // assumed the 10 bytes of an IPv4 reply would hand the other 12 on as data.
  std::string reply = U("\x05\x00\x00\x04", 4) + std::string(16, '\x20') + U("\x04\xD2", 2);
  TestPeer peer("127.0.0.1");
  std::string request;
  peer.Serve([&](int fd) {
    int on = 1;
    // Without this the system could gather the single-byte sends into larger segments, and the
    // split replies would not be exercised.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ReceiveAll(fd, 3);
    for (char c : kMethodNone) SendAll(fd, std::string(1, c));
    request = ReceiveAll(fd, 10);
    for (char c : reply) SendAll(fd, std::string(1, c));
    // Follows the reply at once, so it can arrive together with the reply's last byte. The stream
    // must stop at the end of the reply and leave these five bytes for the reader.
    SendAll(fd, "hello");
    ReadUntilClosed(fd);
  });
  GatewaySettings settings(kSOCKSVersion5, peer.port);
  CStreamPtr stream = NewStream();
  ASSERT_EQ(stream->Connect("192.0.2.7", 21, 0, true, 4096), 0);
  ASSERT_TRUE(WaitUntilConnected(*stream)) << stream->Result();
  EXPECT_EQ(ReadSome(*stream, 5), "hello");
  // Port and address remain those asked for: the 1234 in the reply is dropped along with the IPv6
  // address.
  EXPECT_EQ(stream->RemotePort(), 21);
  EXPECT_EQ(stream->RemoteAddrText(), "192.0.2.7");
  stream.reset();
  // The serving function writes request, so it has to finish before the comparison.
  peer.Join();
  EXPECT_EQ(Hex(request), Hex(U("\x05\x01\x00\x01\xC0\x00\x02\x07\x00\x15", 10)));
}

// BIND: while the gateway listens the stream reports the gateway's address
// and port (its own address when the reply says 0.0.0.0), is neither
// connected nor disconnected and has nothing to read; the second reply names
// the peer, and the bytes after it are the data.
TEST(SOCKSReplies, BindReportsTheGatewaysAddressUntilThePeerHasConnected) {
  CountingOwner owner;
  // Holds back the second reply until the listening state has been checked; otherwise both replies
  // could be handled before the first check ran.
  std::promise<void> go;
  std::future<void> second = go.get_future();
  TestPeer peer("127.0.0.1");
  peer.Serve([&](int fd) {
    ReceiveAll(fd, 3);
    SendAll(fd, kMethodNone);
    ReceiveAll(fd, 10);
    SendAll(fd, U("\x05\x00\x00\x01\x00\x00\x00\x00\x30\x39", 10));  // 0.0.0.0 port 12345
    second.wait();
    SendAll(fd, U("\x05\x00\x00\x01\xC0\x00\x02\x09\x56\xCE", 10) + "data");  // 192.0.2.9 port 22222
    ReadUntilClosed(fd);
  });
  GatewaySettings settings(kSOCKSVersion5, peer.port);
  // Started before the stream exists, so that the first step, out of "none", is in the log.
  StepLogCapture log(true);
  CStreamPtr stream = NewStream();
  stream->SetBindPort(21);
  ASSERT_EQ(stream->Connect("192.0.2.7", 0, 0, false, 4096), 0);
  EXPECT_TRUE(stream->IsNegotiating());
  // A nonzero local port marks the arrival of the first reply. Watching for a disconnect too ends
  // the wait early on failure, and the port check below then reports it.
  ASSERT_TRUE(RunUntil([&] { return stream->LocalPort() != 0 || stream->Disconnected(); }));
  EXPECT_EQ(stream->LocalPort(), 12345);
  EXPECT_EQ(stream->LocalAddr(), 0x7F000001u);  // the gateway's own address
  EXPECT_TRUE(stream->IsNegotiating());
  EXPECT_FALSE(stream->Connected());
  EXPECT_FALSE(stream->Disconnected());
  char byte;
  UInt32 length = 1;
  // Status 0 with length 0 means "nothing yet": the first reply's bytes must not show up as data,
  // nor may the wait look like the end of the connection.
  EXPECT_EQ(stream->Read(&byte, &length), 0);
  EXPECT_EQ(length, 0u);
  go.set_value();
  ASSERT_TRUE(WaitUntilConnected(*stream)) << stream->Result();
  EXPECT_FALSE(stream->IsNegotiating());
  // From here the second reply's address and port count: 56 CE is 22222.
  EXPECT_EQ(stream->RemoteAddrText(), "192.0.2.9");
  EXPECT_EQ(stream->RemotePort(), 22222);
  EXPECT_EQ(ReadSome(*stream, 4), "data");
  // The whole sequence is compared, so a step that is skipped, repeated or out of order fails the
  // test even when the connection works.
  EXPECT_EQ(log.LinesOf("SOCKS 5 step: negotiation "),
            (std::vector<std::string>{"none -> connecting to the gateway", "connecting to the gateway -> greeting sent",
                                      "greeting sent -> request sent", "request sent -> BIND waiting",
                                      "BIND waiting -> done"}));
  stream.reset();
  peer.Join();
}

// ---- The peer of a data connection through a gateway's BIND ------------------------------------------------

// The FTP object names the server as the only peer it accepts; through a
// gateway the second BIND reply says who connected, and anyone else (or an
// address the reply does not give) is refused before a byte is read.
TEST(SOCKSReplies, ABindConnectionFromAnotherAddressIsRefused) {
  struct Case {
    const char* name;
    std::string second_reply;
    bool accepted;
  };
  const Case cases[] = {
      {"from the server", U("\x05\x00\x00\x01\x7F\x00\x00\x01\x56\xCE", 10), true},
      {"from another machine", U("\x05\x00\x00\x01\xC0\x00\x02\x09\x56\xCE", 10), false},
      {"from an IPv6 address", U("\x05\x00\x00\x04", 4) + std::string(16, '\x01') + U("\x56\xCE", 2), false},
  };
  CountingOwner owner;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TestPeer peer("127.0.0.1");
    peer.Serve([&](int fd) {
      ReceiveAll(fd, 3);
      SendAll(fd, kMethodNone);
      ReceiveAll(fd, 10);
      SendAll(fd, U("\x05\x00\x00\x01\x7F\x00\x00\x01\x30\x39", 10));
      // The data goes out in the same send as the reply, so bytes may already be at hand when the
      // peer is judged. A refused connection still must not deliver them.
      SendAll(fd, test.second_reply + "data");
      ReadUntilClosed(fd);
    });
    GatewaySettings settings(kSOCKSVersion5, peer.port);
    TranscriptCapture transcript;
    // The check wraps the SOCKS stream and is used in its place; release() keeps the first smart
    // pointer from deleting the inner stream.
    CStreamPtr stream(new DataPeerCheck(NewStream().release()));
    stream->SetBindPort(21);
    ASSERT_EQ(stream->Connect("127.0.0.1", 0, 0, false, 4096), 0);
    // Set before the wait below, so the permitted address is known by the time the second reply is
    // handled.
    stream->AcceptOnlyFrom("127.0.0.1");
    bool connected = WaitUntilConnected(*stream);
    EXPECT_EQ(connected, test.accepted);
    char buffer[16];
    UInt32 length = sizeof buffer;
    if (test.accepted) {
      EXPECT_EQ(ReadSome(*stream, 4), "data");
    } else {
      EXPECT_TRUE(stream->Disconnected());
      EXPECT_EQ(stream->Result(), kFTPErrorDataPeerRefused);
      // The refusal lasts: reading gives the same status with no bytes, although the gateway sent
      // "data".
      EXPECT_EQ(stream->Read(buffer, &length), kFTPErrorDataPeerRefused);
      EXPECT_EQ(length, 0u);
      EXPECT_NE(transcript.text.find("Refused a data connection from "), std::string::npos) << transcript.text;
    }
    stream.reset();
    peer.Join();
  }
}

// ---- FTP through gateways ---------------------------------------------------------------------------------

std::string RandomBytes(size_t size, unsigned seed) {
  // The standard fixes this generator's output, so one seed gives the same bytes with any library;
  // char() keeps the low 8 bits of each number.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = char(random());
  return bytes;
}

SInt16 Download(TestFTP& ftp, const std::string& name, std::string* bytes) {
  std::vector<UInt8> buffer(1 << 16);
  // Each call of the lambda can bring a piece of the file, the last one included, so the bytes are
  // appended before the status is looked at.
  return ftp.Drive([&] {
    // Set to the full capacity for each call, since ftp_retrieve replaces it with the number of
    // bytes it delivered.
    UInt64 length = buffer.size();
    UInt64 announced = 0;
    SInt16 status = ftp.ftp_retrieve(name.c_str(), true, false, buffer.data(), 0, &length, &announced, nullptr, false);
    bytes->append(reinterpret_cast<const char*>(buffer.data()), length);
    return status;
  });
}

// Logs in through the gateway the settings name, lists the folder and
// downloads a file, passive and active, and checks that each connection went
// through the gateway.
// Logs in to host:port, as the engine does.
::testing::AssertionResult LogInTo(TestFTP& ftp, const std::string& host, int port, const char* user,
                                   const char* pass) {
  // Returning an AssertionResult instead of asserting here lets the caller stop its own test and
  // add its transcript to the message.
  if (ftp.prepare_connection(CountingOwner::kKey, nullptr) != 0) return ::testing::AssertionFailure() << "prepare";
  char password[64];
  // The log-in is given a buffer and its size, so the constant password is copied into local
  // storage first.
  copyCStringBounded(password, pass, sizeof password);
  std::string address = host + ":" + std::to_string(port);
  SInt16 status =
      ftp.Drive([&] { return ftp.connect_and_login(address.c_str(), user, password, sizeof password, 0, false); });
  if (status != 0) return ::testing::AssertionFailure() << "the log-in gave " << status;
  return ::testing::AssertionSuccess();
}

// Returns void because the ASSERT macros leave the function with a plain return. A failure
// therefore ends this function but not the calling test, whose later checks still run.
void ListAndDownload(int port, const char* user, const char* pass, const std::string& root, bool active_too,
                     const std::string& host = "127.0.0.1") {
  // 1 MiB is 16 times the buffer in Download, so the file takes at least 16 pieces to arrive.
  const std::string bytes = RandomBytes(1 << 20, 7);
  testpeers::WriteFile(root + "/socks.bin", bytes);
  CountingOwner owner;
  TranscriptCapture transcript;
  Setting<bool> magic(UseDataConnectionMagic, false);
  Setting<bool> epsv(PreferEpsv, false);
  TestFTP ftp;
  ASSERT_TRUE(LogInTo(ftp, host, port, user, pass)) << transcript.text;
  // Whatever the streams, the FTP object checks its data connections' peers.
  ASSERT_NE(dynamic_cast<DataPeerCheck*>(ftp.FileData()), nullptr);
  ASSERT_NE(dynamic_cast<DataPeerCheck*>(ftp.ListingData()->Stream()), nullptr);
  // kDone means that the control connection went through a full negotiation; a connection that
  // bypassed the gateway would be in kDirect.
  ASSERT_EQ(SOCKSStream(ftp.Control()->Stream())->NegotiationState(), CStreamOTSOCKSBase::kDone) << transcript.text;
  EXPECT_NE(transcript.text.find(" gateway host: 127.0.0.1"), std::string::npos) << transcript.text;
  char folder[512] = "";
  ASSERT_EQ(ftp.Drive([&] { return ftp.syst(folder, sizeof folder); }), 0);
  for (bool passive : {true, false}) {
    if (!passive && !active_too) continue;
    SCOPED_TRACE(passive ? "passive" : "active");
    // Chosen anew for each pass on the same log-in, so both modes run over one control connection.
    Setting<bool> mode(PreferPassiveMode, passive);
    ItemList items;
    ASSERT_EQ(ftp.Drive([&] { return ftp.list_setup(items.Get()); }), 0) << transcript.text;
    auto by_name = items.ByName();
    // Asserted before the lookup below, because operator[] on a map would quietly add an empty
    // item for a missing name.
    ASSERT_EQ(by_name.count("socks.bin"), 1u) << transcript.text;
    EXPECT_EQ(by_name["socks.bin"].size, SInt64(bytes.size()));
    CStreamOTSOCKSBase* listing = SOCKSStream(ftp.ListingData()->Stream());
    ASSERT_NE(listing, nullptr);
    EXPECT_NE(listing->NegotiationState(), CStreamOTSOCKSBase::kDirect);
    std::string back;
    ASSERT_EQ(Download(ftp, "socks.bin", &back), 0) << transcript.text;
    // Compared inside EXPECT_TRUE so that a mismatch reports the size received instead of printing
    // a megabyte of random bytes.
    EXPECT_TRUE(back == bytes) << back.size() << " bytes came";
    EXPECT_NE(SOCKSStream(ftp.FileData())->NegotiationState(), CStreamOTSOCKSBase::kDirect);
  }
  if (active_too) {
    // The PORT commands named where the gateway listened, not this machine's own listener.
    EXPECT_NE(transcript.text.find("PORT 127,0,0,1,"), std::string::npos) << transcript.text;
  }
  EXPECT_EQ(ftp.Drive([&] { return ftp.quit(); }), 0);
}

TEST(SOCKSGateway, DanteSOCKS5WithVsftpd) {
  Dante dante;
  QUOLT_REQUIRE_PEER(dante);
  Vsftpd server;
  QUOLT_REQUIRE_PEER(server);
  GatewaySettings settings(kSOCKSVersion5, dante.Port());
  ListAndDownload(server.Port(), server.User(), server.Password(), server.Root(), true);
  // The active transfers need the gateway to listen for the server, so a bind in its log shows
  // that they did not go around it.
  EXPECT_NE(dante.Log().find("bind"), std::string::npos) << dante.Log();
}

// The gateway resolves the name; this machine only knows it as a name.
TEST(SOCKSGateway, DanteSOCKS5WithVsftpdByName) {
  Dante dante;
  QUOLT_REQUIRE_PEER(dante);
  Vsftpd server;
  QUOLT_REQUIRE_PEER(server);
  GatewaySettings settings(kSOCKSVersion5, dante.Port());
  // With "localhost" the SOCKS 5 request carries a name instead of four address bytes, as in the
  // "CONNECT to a name" case above.
  ListAndDownload(server.Port(), server.User(), server.Password(), server.Root(), true, "localhost");
}

// Through a gateway the passive data connection goes to the host the
// control connection was opened to, whatever machine the server names (the
// gateway's rules let it reach loopback only).
TEST(SOCKSGateway, APassiveReplyNamingAnotherMachineGoesToTheControlConnectionsHost) {
  Dante dante;
  QUOLT_REQUIRE_PEER(dante);
  CountingOwner owner;
  TestPeer data("127.0.0.1");
  std::string received;
  data.Serve([&](int fd) { received = ReceiveAll(fd, 4); });
  char reply[128];
  std::snprintf(reply, sizeof reply, "227 Entering Passive Mode (10,9,9,9,%d,%d)\r\n", data.port >> 8,
                data.port & 0xFF);
  // The answers are used up in order: two for the log-in, then the passive reply for the data
  // connection.
  ScriptedServer server("220 hi\r\n", {"331 pw\r\n", "230 ok\r\n", reply});
  GatewaySettings settings(kSOCKSVersion5, dante.Port());
  TranscriptCapture transcript;
  {
    Setting<bool> magic(UseDataConnectionMagic, false);
    Setting<bool> passive(PreferPassiveMode, true);
    Setting<bool> epsv(PreferEpsv, false);
    TestFTP ftp;
    ASSERT_TRUE(LogInTo(ftp, "localhost", server.Port(), "u", "pw")) << transcript.text;
    ASSERT_EQ(ftp.Drive([&] { return ftp.open_data_connection(0, false); }), 0) << transcript.text;
    EXPECT_EQ(SOCKSStream(ftp.FileData())->NegotiationState(), CStreamOTSOCKSBase::kDone);
    EXPECT_EQ(ftp.FileData()->Write("data", 4, true), 0);
    // The data connection may be closed only once the bytes have left; closing earlier could lose
    // them before the peer has its four.
    EXPECT_TRUE(RunUntil([&] { return ftp.data_flushed(); }));
    ftp.close_data_connection(false);
    // Makes sure that the serving function has stored what it received before the comparison after
    // this block.
    data.Join();
    ftp.close_session();
  }
  EXPECT_EQ(received, "data");
}

TEST(SOCKSGateway, DanteSOCKS5WithPyftpdlib) {
  Dante dante;
  QUOLT_REQUIRE_PEER(dante);
  PyFtpServer server;
  GatewaySettings settings(kSOCKSVersion5, dante.Port());
  ListAndDownload(server.Port(), server.User(), server.Password(), server.Root(), true);
}

TEST(SOCKSGateway, DanteSOCKS4WithVsftpd) {
  Dante dante;
  QUOLT_REQUIRE_PEER(dante);
  Vsftpd server;
  QUOLT_REQUIRE_PEER(server);
  GatewaySettings settings(kSOCKSVersion4, dante.Port());
  ListAndDownload(server.Port(), server.User(), server.Password(), server.Root(), true);
}

TEST(SOCKSGateway, DanteSOCKS4WithPyftpdlib) {
  Dante dante;
  QUOLT_REQUIRE_PEER(dante);
  PyFtpServer server;
  GatewaySettings settings(kSOCKSVersion4, dante.Port());
  ListAndDownload(server.Port(), server.User(), server.Password(), server.Root(), true);
}

TEST(SOCKSGateway, ScriptedSOCKS4aWithPyftpdlib) {
  Socks4aPeer gateway("quolt-user");
  QUOLT_REQUIRE_PEER(gateway);
  PyFtpServer server;
  // The user id has to equal the one the gateway was created with; it is also part of the request
  // bytes rebuilt below.
  GatewaySettings settings(kSOCKSVersion4a, gateway.Port(), "quolt-user");
  ListAndDownload(server.Port(), server.User(), server.Password(), server.Root(), true);
  // The control connection's request, byte for byte, and a BIND for the
  // active connections naming the server's port.
  auto port_bytes = [](int port) { return std::string{char(port >> 8), char(port & 0xFF)}; };
  // The zero is added as a separate character, because one written inside the literal would be
  // lost in the conversion to a string.
  std::string host = std::string("127.0.0.1") + '\0';
  std::string user = std::string("quolt-user") + '\0';
  std::string connect = U("\x04\x01", 2) + port_bytes(server.Port()) + U("\x00\x00\x00\x01", 4) + user + host;
  std::string bind = U("\x04\x02", 2) + port_bytes(server.Port()) + U("\x00\x00\x00\x01", 4) + user + host;
  // The trailing newline ties the match to the end of the logged request, so one with extra bytes
  // after the host would not pass.
  EXPECT_NE(gateway.Log().find("request " + Hex(connect) + "\n"), std::string::npos) << gateway.Log();
  EXPECT_NE(gateway.Log().find("request " + Hex(bind) + "\n"), std::string::npos) << gateway.Log();
  EXPECT_EQ(gateway.Log().find("refused"), std::string::npos) << gateway.Log();
}

TEST(SOCKSGateway, ScriptedSOCKS4aWithVsftpd) {
  Socks4aPeer gateway("quolt-user");
  QUOLT_REQUIRE_PEER(gateway);
  Vsftpd server;
  QUOLT_REQUIRE_PEER(server);
  GatewaySettings settings(kSOCKSVersion4a, gateway.Port(), "quolt-user");
  ListAndDownload(server.Port(), server.User(), server.Password(), server.Root(), true);
  EXPECT_EQ(gateway.Log().find("refused"), std::string::npos) << gateway.Log();
}

// A host in DontProxyList is reached directly, even with the gateway down;
// any other host goes to the gateway, and its failure ends the log-in.
TEST(SOCKSGateway, AHostInDontProxyListConnectsDirectly) {
  PyFtpServer server;
  // Nothing listens on this port, so a log-in that succeeds with it as gateway cannot have gone
  // through it.
  testpeers::ClosedPort gateway;
  CountingOwner owner;
  for (UInt16 version : {kSOCKSVersion4, kSOCKSVersion5}) {
    SCOPED_TRACE(version);
    {
      // The host is the second entry, after a comma and a space, so the match also depends on the
      // list being split and trimmed.
      GatewaySettings settings(version, gateway.Port(), "u", "example.invalid, 127.0.0.1");
      Setting<bool> magic(UseDataConnectionMagic, false);
      TranscriptCapture transcript;
      TestFTP ftp;
      LogIn(ftp, server.Port(), server.User(), server.Password());
      EXPECT_EQ(SOCKSStream(ftp.Control()->Stream())->NegotiationState(), CStreamOTSOCKSBase::kDirect);
      EXPECT_EQ(transcript.text.find(" gateway host:"), std::string::npos) << transcript.text;
      for (bool passive : {true, false}) {
        Setting<bool> mode(PreferPassiveMode, passive);
        ItemList items;
        ASSERT_EQ(ftp.Drive([&] { return ftp.list_setup(items.Get()); }), 0) << transcript.text;
        // Data connections have to follow the exemption as well; in active mode a BIND sent to the
        // closed gateway would fail the listing.
        EXPECT_EQ(SOCKSStream(ftp.ListingData()->Stream())->NegotiationState(), CStreamOTSOCKSBase::kDirect);
      }
      EXPECT_EQ(ftp.Drive([&] { return ftp.quit(); }), 0);
    }
    {
      // The same closed gateway, with the server's address no longer in the list: the log-in must
      // now fail instead of falling back to a direct connection.
      GatewaySettings settings(version, gateway.Port(), "u", "example.invalid");
      TestFTP ftp;
      ASSERT_EQ(ftp.prepare_connection(CountingOwner::kKey, nullptr), 0);
      char password[16] = "secret";
      std::string host = "127.0.0.1:" + std::to_string(server.Port());
      SInt16 status =
          ftp.Drive([&] { return ftp.connect_and_login(host.c_str(), "test", password, sizeof password, 0, false); });
      EXPECT_NE(status, 0);
      // Rules out a log-in that is merely still waiting: the gateway's failure has to come back as
      // a final status.
      EXPECT_NE(status, kProtocolWaiting);
    }
  }
}

}  // namespace
