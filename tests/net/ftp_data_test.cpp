// Data connections: the reply forms of PASV, EPSV and TYPE, the ports
// offered with PORT, where passive connections go and whom active ones
// accept, and listings over each mode from real servers on IPv4 and IPv6.
#include "core/TextEncodings.h"
#include "net/DataConnectionLogic.h"
#include "platform/OpenTransport/OpenTransport.h"
#include "prefs/Preferences.h"
#include "remote/RemoteItemSpec.h"
#include "tests/net/ftp_test_support.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <net/if.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

using testpeers::PureFtpd;
using testpeers::PyFtpServer;
using testpeers::Vsftpd;

// ---- Ports for PORT ----------------------------------------------------------------------------------------

TEST(FTPData, PortsOfferedWithPort) {
  // An expected range of 0 to 0 means that 0 is the only pick allowed, which leaves the choice of
  // port to the system. An inverted range and a minimum below 1024 must end there too, rather than
  // being clamped or swapped.
  struct {
    UInt16 minimum, maximum;
    UInt16 low, high;  // every pick lies here
  } cases[] = {
      {1024, 65535, 0, 0},  // the whole range: the system chooses
      {2000, 2000, 2000, 2000},
      {3000, 2000, 0, 0},  // minimum above maximum
      {80, 2000, 0, 0},    // below 1024
      {40000, 40003, 40000, 40003},
  };
  for (const auto& c : cases) {
    Setting<UInt16> minimum(DataPortMin, c.minimum);
    Setting<UInt16> maximum(DataPortMax, c.maximum);
    // One slot for each port in the expected range: 40000 to 40003 gives four, and 0 to 0 gives
    // one.
    std::vector<bool> seen(c.high - c.low + 1);
    // With even picks among four ports, the chance of missing a given one in 200 draws is 0.75 to
    // the power 200, so a slot left unset points to a bound that is never picked.
    for (int i = 0; i < 200; ++i) {
      UInt16 port = pick_random_port();
      // These are assertions, not expectations, because the port becomes an index just below: a
      // pick outside the range would write past the vector.
      ASSERT_GE(port, c.low);
      ASSERT_LE(port, c.high);
      seen[port - c.low] = true;
    }
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](bool b) { return b; })) << c.minimum << "-" << c.maximum;
  }
}

// ---- Reply forms ------------------------------------------------------------------------------------------------

TEST(FTPData, PassiveRepliesAndTransferTypes) {
  // Declared before the clients, so it is destroyed after them.
  CountingOwner owner;
  // Each row gives the replies the server sends, the operation run against them, and what must
  // come of it: the status, the address and port parsed, and the exact commands the server
  // received.
  struct {
    const char* what;
    std::vector<std::string> replies;
    std::function<SInt16(TestFTP&)> operation;
    SInt16 status;
    // The first number of the dotted address is the high byte: 192,168,1,2 becomes 0xC0A80102.
    // Zero means that the row has no address or port to compare.
    UInt32 address;
    // For PASV the port is the fifth number times 256 plus the sixth: 19,137 gives 4864 + 137 =
    // 5001, and 196,133 gives 50309.
    UInt16 port;
    std::vector<std::string> commands;
  } cases[] = {
      {"PASV",
       {"227 Entering Passive Mode (192,168,1,2,19,137).\r\n"},
       [](TestFTP& f) { return f.Drive([&] { return f.pasv(&f.address, &f.data_port_out); }); },
       0,
       0xC0A80102,
       5001,
       {"PASV"}},
      {"PASV without a final period",
       {"227 Entering Passive Mode (127,0,0,1,196,133)\r\n"},
       [](TestFTP& f) { return f.Drive([&] { return f.pasv(&f.address, &f.data_port_out); }); },
       0,
       0x7F000001,
       50309,
       {"PASV"}},
      {"PASV refused",
       {"502 no\r\n"},
       [](TestFTP& f) { return f.Drive([&] { return f.pasv(&f.address, &f.data_port_out); }); },
       kFTPErrorUnexpectedReply,
       0,
       0,
       {"PASV"}},
      {"EPSV names only the port: the control connection's peer",
       {"229 Extended Passive Mode (|||6446|)\r\n"},
       [](TestFTP& f) { return f.Drive([&] { return f.epsv(&f.address, &f.data_port_out); }); },
       0,
       0x7F000001,
       6446,
       {"EPSV"}},
      {"EPSV with protocol and address",
       {"229 ok (|1|10.0.0.9|6447|)\r\n"},
       [](TestFTP& f) { return f.Drive([&] { return f.epsv(&f.address, &f.data_port_out); }); },
       0,
       0x0A000009,
       6447,
       {"EPSV"}},
      {"EPSV for another protocol",
       {"229 ok (|2|::1|6447|)\r\n"},
       [](TestFTP& f) { return f.Drive([&] { return f.epsv(&f.address, &f.data_port_out); }); },
       kFTPErrorUnexpectedReply,
       0,
       0,
       {"EPSV"}},
      {"EPSV with port 0",
       {"229 ok (|||0|)\r\n"},
       [](TestFTP& f) { return f.Drive([&] { return f.epsv(&f.address, &f.data_port_out); }); },
       kFTPErrorUnexpectedReply,
       0,
       0,
       {"EPSV"}},
      {"EPSV with a port too large",
       {"229 ok (|||70000|)\r\n"},
       [](TestFTP& f) { return f.Drive([&] { return f.epsv(&f.address, &f.data_port_out); }); },
       kFTPErrorUnexpectedReply,
       0,
       0,
       {"EPSV"}},
      {"EPSV cut short",
       {"229 (|\r\n"},
       [](TestFTP& f) { return f.Drive([&] { return f.epsv(&f.address, &f.data_port_out); }); },
       kFTPErrorUnexpectedReply,
       0,
       0,
       {"EPSV"}},
      {"PASV without parentheses",
       {"227 =127,0,0,1,196,133\r\n"},
       [](TestFTP& f) { return f.Drive([&] { return f.pasv(&f.address, &f.data_port_out); }); },
       0,
       0x7F000001,
       50309,
       {"PASV"}},
      {"EPSV answered as PASV",
       {"227 Entering Passive Mode (127,0,0,1,196,133)\r\n"},
       [](TestFTP& f) { return f.Drive([&] { return f.epsv(&f.address, &f.data_port_out); }); },
       0,
       0x7F000001,
       50309,
       {"EPSV"}},
      {"PASV with letters in a number",
       {"227 Entering Passive Mode (127,0,0,1,12ab,5)\r\n"},
       [](TestFTP& f) { return f.Drive([&] { return f.pasv(&f.address, &f.data_port_out); }); },
       kFTPErrorUnexpectedReply,
       0,
       0,
       {"PASV"}},
      {"PASV with a negative number",
       {"227 Entering Passive Mode (127,0,0,1,-1,5)\r\n"},
       [](TestFTP& f) { return f.Drive([&] { return f.pasv(&f.address, &f.data_port_out); }); },
       kFTPErrorUnexpectedReply,
       0,
       0,
       {"PASV"}},
      {"PASV with a negative first number",
       {"227 Entering Passive Mode -127,0,0,1,4,5\r\n"},
       [](TestFTP& f) { return f.Drive([&] { return f.pasv(&f.address, &f.data_port_out); }); },
       kFTPErrorUnexpectedReply,
       0,
       0,
       {"PASV"}},
      {"PASV with a field missing",
       {"227 Entering Passive Mode (127,0,0,1,196)\r\n"},
       [](TestFTP& f) { return f.Drive([&] { return f.pasv(&f.address, &f.data_port_out); }); },
       kFTPErrorUnexpectedReply,
       0,
       0,
       {"PASV"}},
      {"PASV with an empty field",
       {"227 Entering Passive Mode (127,0,,1,196,133)\r\n"},
       [](TestFTP& f) { return f.Drive([&] { return f.pasv(&f.address, &f.data_port_out); }); },
       kFTPErrorUnexpectedReply,
       0,
       0,
       {"PASV"}},
      {"PASV with a number over 255",
       {"227 Entering Passive Mode (127,0,0,1,256,133)\r\n"},
       [](TestFTP& f) { return f.Drive([&] { return f.pasv(&f.address, &f.data_port_out); }); },
       kFTPErrorUnexpectedReply,
       0,
       0,
       {"PASV"}},
      {"PASV with a seventh field",
       {"227 Entering Passive Mode (127,0,0,1,196,133,7)\r\n"},
       [](TestFTP& f) { return f.Drive([&] { return f.pasv(&f.address, &f.data_port_out); }); },
       kFTPErrorUnexpectedReply,
       0,
       0,
       {"PASV"}},
      {"PASV with port 0",
       {"227 Entering Passive Mode (127,0,0,1,0,0)\r\n"},
       [](TestFTP& f) { return f.Drive([&] { return f.pasv(&f.address, &f.data_port_out); }); },
       kFTPErrorUnexpectedReply,
       0,
       0,
       {"PASV"}},
      {"EPSV with letters in the port",
       {"229 ok (|||64ab|)\r\n"},
       [](TestFTP& f) { return f.Drive([&] { return f.epsv(&f.address, &f.data_port_out); }); },
       kFTPErrorUnexpectedReply,
       0,
       0,
       {"EPSV"}},
      {"EPSV with a negative port",
       {"229 ok (|||-1|)\r\n"},
       [](TestFTP& f) { return f.Drive([&] { return f.epsv(&f.address, &f.data_port_out); }); },
       kFTPErrorUnexpectedReply,
       0,
       0,
       {"EPSV"}},
      {"EPSV without a port",
       {"229 ok (||||)\r\n"},
       [](TestFTP& f) { return f.Drive([&] { return f.epsv(&f.address, &f.data_port_out); }); },
       kFTPErrorUnexpectedReply,
       0,
       0,
       {"EPSV"}},
      {"EPSV with a port over 65535",
       {"229 ok (|||65536|)\r\n"},
       [](TestFTP& f) { return f.Drive([&] { return f.epsv(&f.address, &f.data_port_out); }); },
       kFTPErrorUnexpectedReply,
       0,
       0,
       {"EPSV"}},
      {"EPSV without the closing delimiter",
       {"229 ok (|||6446)\r\n"},
       [](TestFTP& f) { return f.Drive([&] { return f.epsv(&f.address, &f.data_port_out); }); },
       kFTPErrorUnexpectedReply,
       0,
       0,
       {"EPSV"}},
      {"EPSV with an address of letters",
       {"229 ok (|1|10.0.x.9|6447|)\r\n"},
       [](TestFTP& f) { return f.Drive([&] { return f.epsv(&f.address, &f.data_port_out); }); },
       kFTPErrorUnexpectedReply,
       0,
       0,
       {"EPSV"}},
      {"EPSV with an address number over 255",
       {"229 ok (|1|10.0.256.9|6447|)\r\n"},
       [](TestFTP& f) { return f.Drive([&] { return f.epsv(&f.address, &f.data_port_out); }); },
       kFTPErrorUnexpectedReply,
       0,
       0,
       {"EPSV"}},
      {"EPSV with a digit as delimiter",
       {"229 ok (11164461)\r\n"},
       [](TestFTP& f) { return f.Drive([&] { return f.epsv(&f.address, &f.data_port_out); }); },
       kFTPErrorUnexpectedReply,
       0,
       0,
       {"EPSV"}},
      {"TYPE L 8 refused switches to TYPE I; the type in force is not sent again",
       {"500 no\r\n", "200 ok\r\n", "200 ok\r\n"},
       [](TestFTP& f) {
         // This call uses up two replies: "TYPE L 8" gets the 500 and "TYPE I" the first 200. The
         // refusal stays inside the call, which still returns 0.
         EXPECT_EQ(f.Drive([&] { return f.type(true, false); }), 0);
         // The same request again must send nothing. A repeated command would appear in the
         // recorded list and also take the reply meant for "TYPE A".
         EXPECT_EQ(f.Drive([&] { return f.type(true, false); }), 0);
         // Going back to text does change the type in force, so this one is sent and takes the
         // third reply.
         return f.Drive([&] { return f.type(false, false); });
       },
       0,
       0,
       0,
       {"TYPE L 8", "TYPE I", "TYPE A"}},
      {"PORT",
       {"200 ok\r\n"},
       [](TestFTP& f) { return f.Drive([&] { return f.port(0x7F000001, 0x1234); }); },
       0,
       0,
       0,
       {"PORT 127,0,0,1,18,52"}},
      {"PORT refused",
       {"500 no\r\n"},
       [](TestFTP& f) { return f.Drive([&] { return f.port(0x7F000001, 80); }); },
       kFTPErrorUnexpectedReply,
       0,
       0,
       {"PORT 127,0,0,1,0,80"}},
  };
  // The TYPE row expects "TYPE L 8" to be tried before "TYPE I", so the preference is fixed here
  // and not left to whatever value it has.
  Setting<bool> image(UseTypeImage, false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row gets a new server and a new client, so neither a type in force nor a parsed
    // address can carry over from the row before.
    ScriptedServer server("220 hi\r\n", c.replies);
    {
      // The client lives only in this block and is gone before the server's recorded commands are
      // compared.
      TestFTP ftp;
      ASSERT_TRUE(OpenAndGreet(ftp, server.Port()));
      EXPECT_EQ(c.operation(ftp), c.status);
      // The address test also leaves out the TYPE and PORT rows, which succeed without yielding an
      // address.
      if (c.status == 0 && c.address != 0) {
        EXPECT_EQ(ftp.address, c.address);
        EXPECT_EQ(ftp.data_port_out, c.port);
      }
    }
    EXPECT_EQ(server.Commands(), c.commands);
  }
}

TEST(FTPData, AnAbortEndsWhenEveryOwedReplyHasCome) {
  CountingOwner owner;
  // The second entry puts two replies behind one command: the 426 ends the RETR and the 226
  // answers the ABOR.
  ScriptedServer server("220 hi\r\n", {"150 sending\r\n", "426 aborted\r\n226 abort done\r\n"});
  {
    TestFTP ftp;
    ASSERT_TRUE(OpenAndGreet(ftp, server.Port()));
    // Only the preliminary reply is read here, so the client enters the abort with the transfer
    // still open.
    ASSERT_EQ(ftp.Command("RETR ", "big"), 0);
    ASSERT_EQ(ftp.reply_code(), 150);  // the transfer's final reply is owed
    // The abort has to read past the 426 and still report success. Stopping at the first reply
    // would leave 426 as the reply code below.
    EXPECT_EQ(ftp.Drive([&] { return ftp.abort(); }), 0);
    EXPECT_EQ(ftp.reply_code(), 226);
    // A reply left unread would be taken as the answer to the next command, and every later
    // command would then be one reply behind.
    EXPECT_EQ(ftp.replies_outstanding(), 0);
  }
  auto commands = server.Commands();
  ASSERT_EQ(commands.size(), 2u);
  // The Telnet interrupt goes before the command.
  EXPECT_EQ(commands[1].substr(commands[1].size() - 4), "ABOR");
  // 0xFF and 0xF4 are Telnet's IAC and Interrupt Process. Only these two bytes and the final verb
  // are compared; what lies between them is left open.
  EXPECT_EQ(commands[1].substr(0, 2), "\xFF\xF4");
}

// A junk EPSV reply is refused, and the connection is asked for with PASV.
TEST(FTPData, AnUnreadableExtendedPassiveReplyFallsBackToPasv) {
  CountingOwner owner;
  TestPeer data("127.0.0.1");
  // Atomic because the peer's callback sets it while the test polls it.
  std::atomic<bool> reached{false};
  data.Serve([&](int) { reached = true; });
  char reply[128];
  // The port is split into its high and low bytes as PASV needs it: 50309 would be written as
  // 196,133.
  std::snprintf(reply, sizeof reply, "227 Entering Passive Mode (127,0,0,1,%d,%d)\r\n", data.port >> 8,
                data.port & 0xFF);
  // The replies are handed out in order, so the EPSV gets the junk port "12ab" and the PASV that
  // follows gets the real one.
  ScriptedServer server("220 hi\r\n", {"229 Entering Extended Passive Mode (|||12ab|)\r\n", reply});
  {
    // With the automatic choice off, the two preferences below settle the mode, and the change
    // from EPSV to PASV has to happen within that one passive attempt.
    Setting<bool> magic(UseDataConnectionMagic, false);
    Setting<bool> passive(PreferPassiveMode, true);
    Setting<bool> epsv(PreferEpsv, true);
    TestFTP ftp;
    ASSERT_TRUE(OpenAndGreet(ftp, server.Port()));
    // A status of 0 shows that the caller sees nothing of the refused EPSV reply.
    EXPECT_EQ(ftp.Drive([&] { return ftp.open_data_connection(0, false); }), 0);
    // The port must be the one from the PASV reply, not a 12 read from the start of "12ab".
    EXPECT_EQ(ftp.data_port(), data.port);
    // The open can succeed before the peer's callback has run, so the flag is waited for and not
    // read just once.
    EXPECT_TRUE(RunUntil([&] { return reached.load(); }));
    ftp.close_session();
  }
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"EPSV", "PASV"}));
}

// A server that answers by verb, whatever mode the client picks: passive
// data connections are taken and held open, active ones never made, and a
// listing or download is answered "150" then "425".
class NoDataServer {
 public:
  NoDataServer() : control_("127.0.0.1"), data_("127.0.0.1") {
    // The data port is served before the control port, since a client learns of it only through a
    // reply on the control connection. Both start in the constructor's body, when all members, the
    // command list included, already exist.
    data_.Serve(ReadUntilClosed);
    control_.Serve([this](int fd) { Run(fd); });
  }
  // Joining the control thread first means that the client must have closed its control connection
  // by now, or this waits for it. Both threads are joined before the members they use are
  // destroyed.
  ~NoDataServer() {
    control_.Join();
    // In active mode nobody took the passive port: a connection of our own ends its wait.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(UInt16(data_.port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    // The result is not checked: the connection matters only when no client has used the port.
    // Closing it at once lets the handler, which reads until the peer closes, come to its end.
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    close(fd);
    data_.Join();
  }
  int Port() const { return control_.port; }
  // Blocks until the client has closed its control connection, because the list is filled by the
  // other thread and may be read only after that has ended. Call it after closing the session, or
  // it will wait on a client that the caller itself is holding open.
  std::vector<std::string> Commands() {
    control_.Join();
    return commands_;
  }

 private:
  // Runs on the control peer's thread: greets, then answers each command line with one text chosen
  // by its verb, until the lines end or a send fails.
  void Run(int fd) {
    if (!SendAll(fd, "220 hi\r\n")) return;
    CommandLines lines(fd);
    std::string line;
    while (lines.Next(&line)) {
      commands_.push_back(line);
      // A command without an argument has no space, so the search gives npos and the whole line is
      // the verb.
      std::string verb = line.substr(0, line.find(' '));
      // The four-letter verbs compared below are unaffected. Two interrupt bytes before ABOR make
      // a word of six, of which the last four are kept.
      if (verb.size() > 4) verb = verb.substr(verb.size() - 4);  // ABOR after the Telnet interrupt
      char reply[128];
      if (verb == "PASV") {
        std::snprintf(reply, sizeof reply, "227 Entering Passive Mode (127,0,0,1,%d,%d)\r\n", data_.port >> 8,
                      data_.port & 0xFF);
      } else if (verb == "EPSV") {
        std::snprintf(reply, sizeof reply, "229 Entering Extended Passive Mode (|||%d|)\r\n", data_.port);
      } else if (verb == "LIST" || verb == "NLST" || verb == "RETR") {
        // Both replies go out in one send, so the 425 may already be waiting in the client's
        // control stream while it is still looking for data. No data ever follows.
        std::snprintf(reply, sizeof reply, "150 Here it comes.\r\n425 Can't open data connection.\r\n");
      } else if (verb == "SIZE") {
        // Ten bytes, well within the 64-byte buffer that the download below offers.
        std::snprintf(reply, sizeof reply, "213 10\r\n");
      } else if (verb == "MDTM") {
        std::snprintf(reply, sizeof reply, "550 No.\r\n");
      } else if (verb == "ABOR") {
        std::snprintf(reply, sizeof reply, "225 No transfer to abort.\r\n");
      } else {
        // This also covers PORT and TYPE: the active mode is accepted here although no connection
        // to the client's port is ever made.
        std::snprintf(reply, sizeof reply, "200 OK.\r\n");
      }
      if (!SendAll(fd, reply)) return;
    }
  }

  TestPeer control_;
  TestPeer data_;
  std::vector<std::string> commands_;  // read once the thread has ended
};

// A 425 after "150" ends a listing, a typed command's output or a download
// at once with that reply, in every data-connection mode, with the mode
// chosen automatically or not.
TEST(FTPData, A425AfterTheTransferStartedEndsItAtOnce) {
  enum class Op { kList, kListRead, kRetrieve };
  // The three flags are copied one for one into the preferences for the automatic choice, passive
  // mode and EPSV.
  struct Mode {
    const char* name;
    bool magic, passive, epsv;
  };
  const Mode modes[] = {
      {"PASV", false, true, false},
      {"EPSV", false, true, true},
      {"PORT", false, false, false},
      {"chosen automatically, active first", true, false, false},
  };
  for (const Mode& mode : modes) {
    for (Op op : {Op::kList, Op::kListRead, Op::kRetrieve}) {
      SCOPED_TRACE(std::string(mode.name) + (op == Op::kList       ? ", LIST"
                                             : op == Op::kListRead ? ", a typed command"
                                                                   : ", RETR"));
      CountingOwner owner;
      // All twelve pairs of mode and operation get their own server, so the commands checked at
      // the end belong to that pair alone.
      NoDataServer server;
      {
        Setting<bool> magic(UseDataConnectionMagic, mode.magic);
        Setting<bool> passive(PreferPassiveMode, mode.passive);
        Setting<bool> epsv(PreferEpsv, mode.epsv);
        Setting<bool> no_mdtm(NoMdtm, false);
        TestFTP ftp;
        ASSERT_TRUE(OpenAndGreet(ftp, server.Port()));
        // Set by hand because this test neither logs in nor asks for the system type before
        // listing.
        ftp.SetServerType(kServerUnix);
        ftp.SetKnownLongFormat(true);
        SInt16 status = 0;
        if (op == Op::kList) {
          ItemList items;
          status = ftp.Drive([&] { return ftp.list_setup(items.Get()); });
        } else if (op == Op::kListRead) {
          std::optional<std::string> line;
          status = ftp.Drive([&] { return ftp.list_read("NLST", &line); });
        } else {
          UInt8 buffer[64];
          status = ftp.Drive([&] {
            // The length goes in as the buffer's capacity. Both counters can be local to the
            // lambda, since the test looks only at the status and the reply.
            UInt64 length = sizeof buffer, announced = 0;
            return ftp.ftp_retrieve("x", true, false, buffer, 0, &length, &announced, nullptr, false);
          });
        }
        // The mode is read after the operation instead of from the table, because with the
        // automatic choice the policy may have changed it along the way.
        EXPECT_EQ(status, ftp.data_logic().IsPassive() ? kFTPErrorPassiveConnectFailed : kFTPErrorActiveConnectFailed);
        EXPECT_STREQ(ftp.reply_text(), "Can't open data connection.");
        // The session must be closed before the commands are asked for, since that call joins the
        // server's control thread.
        ftp.close_session();
      }
      auto commands = server.Commands();
      // The 425 was the transfer's final reply, so there is nothing left to abort. The search
      // covers the whole line because interrupt bytes would stand before the verb.
      EXPECT_TRUE(std::none_of(commands.begin(), commands.end(),
                               [](const std::string& c) { return c.find("ABOR") != std::string::npos; }));
    }
  }
}

// ---- Where data connections go and whom they accept ---------------------------------------------------------

TEST(FTPData, APassiveReplyNamingAnotherMachineConnectsToTheServerItself) {
  CountingOwner owner;
  TestPeer data("127.0.0.1");
  std::atomic<bool> reached{false};
  data.Serve([&](int) { reached = true; });
  char reply[128];
  // The address is foreign but the port is the local peer's, so the peer is reached only if the
  // client puts the server's own address in place of 10.9.9.9. The table of replies above shows
  // pasv itself returning a foreign address unchanged, so the replacement belongs to opening the
  // connection.
  std::snprintf(reply, sizeof reply, "227 Entering Passive Mode (10,9,9,9,%d,%d)\r\n", data.port >> 8,
                data.port & 0xFF);
  ScriptedServer server("220 hi\r\n", {reply});
  TranscriptCapture transcript;
  {
    Setting<bool> magic(UseDataConnectionMagic, false);
    Setting<bool> passive(PreferPassiveMode, true);
    TestFTP ftp;
    ASSERT_TRUE(OpenAndGreet(ftp, server.Port()));
    EXPECT_EQ(ftp.Drive([&] { return ftp.open_data_connection(0, false); }), 0);
    EXPECT_TRUE(RunUntil([&] { return reached.load(); }));
    ftp.close_session();
  }
  // The replacement must also be reported, with both addresses, so that it can be seen in the
  // transcript.
  EXPECT_NE(transcript.text.find("The server named 10.9.9.9 for the data connection; connecting to 127.0.0.1 instead"),
            std::string::npos);
}

TEST(FTPData, AnActiveDataConnectionIsAcceptedOnlyFromTheServer) {
  CountingOwner owner;
  ScriptedServer server("220 hi\r\n", {"200 PORT ok\r\n"});
  TranscriptCapture transcript;
  Setting<bool> magic(UseDataConnectionMagic, false);
  Setting<bool> passive(PreferPassiveMode, false);
  TestFTP ftp;
  ASSERT_TRUE(OpenAndGreet(ftp, server.Port()));
  // In active mode success means that the client is listening and the server has accepted PORT. No
  // data connection exists yet.
  ASSERT_EQ(ftp.Drive([&] { return ftp.open_data_connection(0, false); }), 0);
  // The address offered is the one on which the client can be reached over this control
  // connection, here the loopback.
  EXPECT_EQ(ftp.data_address(), 0x7F000001u);
  int port = ftp.data_port();
  ASSERT_NE(port, 0);

  // Another machine's caller is turned away, and the stream listens on.
  std::thread intruder([&] {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
    // Binding fixes the caller's source address at 127.0.0.2. The port is still zero, so the
    // system picks one, and the structure is then refilled with the destination.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    address.sin_port = htons(UInt16(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    // The connect can succeed even for a caller that will be refused, because the system completes
    // the handshake before the client looks at who is calling. The refusal then shows as the
    // connection being closed.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      char byte;
      recv(fd, &byte, 1, 0);  // ends when the client closes the connection
    }
    close(fd);
  });
  EXPECT_TRUE(
      RunUntil([&] { return transcript.text.find("Refused a data connection from 127.0.0.2") != std::string::npos; }));
  // Joined only after the client has been run: the thread sits in recv until the client closes its
  // connection, so joining earlier would wait for something that cannot happen.
  intruder.join();
  // The real server's connection is taken.
  std::thread server_side([&] {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(UInt16(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) SendAll(fd, "data");
    close(fd);
  });
  // The four bytes fit in the socket buffers, so the thread can finish before the client reads
  // anything.
  server_side.join();
  std::string received;
  EXPECT_TRUE(RunUntil([&] {
    char buffer[16];
    // Goes in as the capacity and comes back as the number of bytes read, so it has to be set
    // again on each pass. A failed read just means another try, and the data may arrive in pieces.
    UInt32 length = sizeof buffer;
    auto* stream = ftp.FileData();
    if (stream->Read(buffer, &length) == 0) received.append(buffer, length);
    return received == "data";
  }));
  EXPECT_EQ(ftp.close_data_connection(false), 0);
  ftp.close_session();
}

// ---- Listings from real servers ---------------------------------------------------------------------------------

// Opens a data connection as the listing operations do: the mode policy
// picks, and a failed attempt is tried again while it says so.
SInt16 OpenWithPolicy(TestFTP& ftp) {
  // Called once, outside the loop, so that all attempts count as parts of the same transfer.
  ftp.data_logic().BeginTransfer();
  for (;;) {
    SInt16 status = ftp.Drive([&] { return ftp.open_data_connection(0, true); });
    if (status == 0) return 0;
    // The failure is recorded before the policy is asked, with the reply text and port of the
    // attempt that failed, since the decision to retry builds on it.
    ftp.data_logic().Failed(status, ftp.reply_text(), ftp.data_port());
    char text[DataConnectionLogic::kErrorTextSize];
    // The status is passed by pointer, so what is returned is the value the policy leaves there.
    // Its error text is not used here. The loop ends only on success or when the policy declines
    // another attempt.
    if (!ftp.data_logic().ShouldRetry(!ftp.is_connected(), &status, text)) return status;
  }
}

// LIST over a fresh data connection: the lines, or empty on failure.
std::vector<std::string> List(TestFTP& ftp, SInt16* status) {
  std::vector<std::string> lines;
  *status = OpenWithPolicy(ftp);
  if (*status != 0) return lines;
  *status = ftp.Command("LIST");
  // Only a 1xx reply, such as 150, announces data. Any other reply ends the listing, and its code
  // becomes the status: a 550 is returned as 550. The status can therefore hold either a client
  // error or a server's reply code.
  if (*status != 0 || ftp.reply_code() / 100 != 1) {
    if (*status == 0) *status = ftp.reply_code();
    return lines;
  }
  ControlConnection* data = ftp.ListingData();
  // Each poll takes all the lines that are ready and then gives control back, so the client can go
  // on receiving between polls.
  bool ended = RunUntil([&] {
    for (;;) {
      char line[ControlConnection::kMaxLine + 1];
      OSErr result = data->Getline(line, ControlConnection::kMaxLine);
      if (result == 0) {
        lines.push_back(line);
        continue;
      }
      // An incomplete line means waiting for more, unless the peer has disconnected. Any other
      // result ends the listing.
      if (result != kLineIncomplete) return true;
      return bool(data->Disconnected());
    }
  });
  // Marks a listing that never ended. The final reply below cannot overwrite it, because a status
  // is replaced only while it is 0.
  if (!ended) *status = -1;
  ftp.data_logic().Succeeded();
  ftp.close_data_connection(true);
  SInt16 reply = ftp.Reply();
  // The first failure wins: an earlier error is kept, then an error in reading the reply, then any
  // code but 226. A 426 after some lines is thus returned as 426, together with the lines already
  // read.
  if (*status == 0) *status = reply != 0 ? reply : ftp.reply_code() == 226 ? 0 : ftp.reply_code();
  return lines;
}

// Over IPv6 these name only passive or active: both passive modes are then expected to send EPSV,
// and the active one EPRT.
enum class Mode { kPasv, kEpsv, kPort };

// The host is written bare, "::1" without brackets, and the root is a local directory that the
// server shows to the user.
struct ListingCase {
  std::string server;
  std::string host;
  int port;
  std::string user, password;
  std::string root;
};

// Runs a whole session for each mode: login, system type, working directory, listing and quit. The
// server must already be running with the given account.
void CheckListings(const ListingCase& c) {
  testpeers::WriteFile(c.root + "/hello.txt", "hello\n");
  for (Mode mode : {Mode::kPasv, Mode::kEpsv, Mode::kPort}) {
    const char* mode_name = mode == Mode::kPasv ? "PASV" : mode == Mode::kEpsv ? "EPSV" : "PORT";
    SCOPED_TRACE(c.server + " over " + c.host + " with " + mode_name);
    CountingOwner owner;
    TranscriptCapture transcript;
    // The automatic choice is off, so a mode that does not work fails the test and is not hidden
    // by a fallback to another.
    Setting<bool> magic(UseDataConnectionMagic, false);
    Setting<bool> passive(PreferPassiveMode, mode != Mode::kPort);
    Setting<bool> epsv(PreferEpsv, mode == Mode::kEpsv);
    TestFTP ftp;
    ASSERT_EQ(ftp.prepare_connection(CountingOwner::kKey, nullptr), 0);
    char password[64];
    // The login takes a writable buffer with its size, so the constant string is copied into one.
    copyCStringBounded(password, c.password.c_str(), sizeof password);
    std::string host = c.host.find(':') != std::string::npos ? "[" + c.host + "]:" + std::to_string(c.port)
                                                             : c.host + ":" + std::to_string(c.port);
    ASSERT_EQ(ftp.Drive([&] {
      return ftp.connect_and_login(host.c_str(), c.user.c_str(), password, sizeof password, 0, false);
    }),
              0);
    char folder[512] = "";
    EXPECT_EQ(ftp.Drive([&] { return ftp.syst(folder, sizeof folder); }), 0);
    EXPECT_EQ(ftp.server_type(), kServerUnix);
    char working[512] = "";
    EXPECT_EQ(ftp.Drive([&] { return ftp.pwd(working, sizeof working); }), 0);
    // The folder filled in by syst has to agree with what pwd reports right after login.
    EXPECT_STREQ(working, folder);
    EXPECT_EQ(ftp.Drive([&] { return ftp.type(false, false); }), 0);
    SInt16 status;
    std::vector<std::string> lines = List(ftp, &status);
    EXPECT_EQ(status, 0) << ftp.reply_text();
    // A LIST line has permissions, size and date before the name, so only its end is compared.
    // "hello.txt" has nine characters, and the length test keeps the subtraction from wrapping on
    // shorter lines.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      return l.size() > 9 && l.compare(l.size() - 9, 9, "hello.txt") == 0;
    })) << transcript.text;
    bool ipv6 = c.host.find(':') != std::string::npos;
    // The command is looked for from the start of a transcript line. A PASV reply has room for
    // only four address numbers, so IPv6 needs EPSV even where EPSV is not preferred. In EPRT, 2
    // is the protocol number for IPv6.
    const char* command = mode == Mode::kPort ? (ipv6 ? "\nEPRT |2|" : "\nPORT ")
                                              : (mode == Mode::kEpsv || ipv6 ? "\nEPSV\n" : "\nPASV\n");
    EXPECT_NE(transcript.text.find(command), std::string::npos) << transcript.text;
    EXPECT_EQ(ftp.Drive([&] { return ftp.quit(); }), 0);
  }
}

TEST(FTPDataListings, PyftpdlibOverIPv4) {
  PyFtpServer server;
  CheckListings({"pyftpdlib", "127.0.0.1", server.Port(), server.User(), server.Password(), server.Root()});
}

TEST(FTPDataListings, PyftpdlibOverIPv6) {
  PyFtpServer server("::1");
  CheckListings({"pyftpdlib", "::1", server.Port(), server.User(), server.Password(), server.Root()});
}

// A link's zone given by its interface's name, as a URL names it: the
// address is not link-local, which the C library takes names for.
TEST(FTPDataListings, PyftpdlibOverIPv6WithTheZoneNamed) {
  if (if_nametoindex("lo") == 0) GTEST_SKIP() << "this machine's loopback interface is not named lo";
  PyFtpServer server("::1");
  const std::string url = "ftp://[::1%lo]:" + std::to_string(server.Port()) + "/";
  RemoteItemSpec spec(url, MakeEncodingList(kCFStringEncodingUTF8));
  // The zone stays part of the host, with its percent sign as a plain character.
  ASSERT_EQ(spec.GetHost(), "::1%lo");
  // Written out again, the percent sign becomes %25, since in a URL a bare one begins an escape.
  EXPECT_EQ(spec.GetURL(kCFStringEncodingUTF8, true, false),
            "ftp://[::1%25lo]:" + std::to_string(server.Port()) + "/");
  // Host and port come from the parsed item and not from the server object, so the sessions
  // connect with exactly what the URL yielded.
  CheckListings({"pyftpdlib", spec.GetHost(), spec.GetPort(), server.User(), server.Password(), server.Root()});
}

TEST(FTPDataListings, Vsftpd) {
  Vsftpd server;
  QUOLT_REQUIRE_PEER(server);
  CheckListings({"vsftpd", "127.0.0.1", server.Port(), server.User(), server.Password(), server.Root()});
}

TEST(FTPDataListings, PureFtpd) {
  PureFtpd server;
  QUOLT_REQUIRE_PEER(server);
  CheckListings({"pure-ftpd", "127.0.0.1", server.Port(), server.User(), server.Password(), server.Root()});
}

// A server with one mode switched off: the policy falls back to the other.
TEST(FTPDataListings, ThePolicyFallsBackToTheModeThatWorks) {
  // Each pass switches off one direction completely, both the old command and its extended form,
  // so that only a change of direction can succeed.
  for (bool passive_off : {true, false}) {
    SCOPED_TRACE(passive_off ? "passive switched off" : "active switched off");
    PyFtpServer server(
        "127.0.0.1", passive_off ? std::vector<std::string>{"PASV", "EPSV"} : std::vector<std::string>{"PORT", "EPRT"});
    testpeers::WriteFile(server.Root() + "/hello.txt", "hello\n");
    CountingOwner owner;
    Setting<bool> magic(UseDataConnectionMagic, true);
    Setting<bool> preferred(PreferPassiveMode, passive_off);  // the first attempt is the mode that is off
    TestFTP ftp;
    ASSERT_EQ(ftp.prepare_connection(CountingOwner::kKey, nullptr), 0);
    char password[16] = "secret";
    std::string host = "127.0.0.1:" + std::to_string(server.Port());
    ASSERT_EQ(
        ftp.Drive([&] { return ftp.connect_and_login(host.c_str(), "test", password, sizeof password, 0, false); }), 0);
    SInt16 status;
    std::vector<std::string> lines = List(ftp, &status);
    EXPECT_EQ(status, 0) << ftp.reply_text();
    // The shared folder should hold just hello.txt. More lines would mean extra entries or a
    // listing taken twice over the retry.
    EXPECT_EQ(lines.size(), 1u);
    // The policy must end in the mode that was left on, the opposite of the one it was told to
    // prefer.
    EXPECT_EQ(ftp.data_logic().IsPassive(), !passive_off);
    ftp.close_session();
  }
}

// vsftpd answers a switched-off mode with "Permission denied", which the
// policy takes as the server's refusal, not as a connection problem.
TEST(FTPDataListings, VsftpdRefusalWithPermissionIsNotRetried) {
  Vsftpd server({"pasv_enable=NO"});
  QUOLT_REQUIRE_PEER(server);
  CountingOwner owner;
  // The automatic choice is on and passive is preferred, the same setting in which the test above
  // does change modes, so the difference lies in the server's reply.
  Setting<bool> magic(UseDataConnectionMagic, true);
  Setting<bool> preferred(PreferPassiveMode, true);
  TestFTP ftp;
  ASSERT_EQ(ftp.prepare_connection(CountingOwner::kKey, nullptr), 0);
  char password[32] = "quoltsecret";
  std::string host = "127.0.0.1:" + std::to_string(server.Port());
  ASSERT_EQ(
      ftp.Drive([&] { return ftp.connect_and_login(host.c_str(), "quoltftp", password, sizeof password, 0, false); }),
      0);
  // The refusal itself comes back as the status. Had the policy gone on to active mode, the reply
  // text checked next would no longer be the answer to the passive request.
  EXPECT_EQ(OpenWithPolicy(ftp), kFTPErrorUnexpectedReply);
  EXPECT_NE(std::strstr(ftp.reply_text(), "Permission denied"), nullptr);
  ftp.close_session();
}

}  // namespace
