// One file between two connected windows, the pair set into its first
// states directly: the transfer states alone, whatever walk drives them.
#include "engine/ServerTransfer.h"
#include "tests/engine/upload/engine_upload_support.h"

#include <filesystem>

namespace enginetest {
namespace {

// Copies single files between two connected windows, talking to FTP and SFTP servers on this
// machine, and checks the bytes on disk, the states the source passed and the servers' logs.
// CopyFile fills in by hand what a folder walk would have left behind (partner links, current
// item, a one-folder stack), parks the destination, starts the source and runs the loop until the
// windows stop. Its success says nothing about the file, so the tests look at errors and contents
// themselves. A separate test feeds the line end converter without any connection.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class FileStatesTest : public EngineCommandTest {
 protected:
  void SetUp() override {
    EngineCommandTest::SetUp();
    install_server_transfer_states();
  }

  // Links the windows and starts the file as the source's walk would, with
  // nothing left for the walk to do afterwards; waits until the source's
  // walk takes over again (or, where a walk runs, both windows rest).
  ::testing::AssertionResult CopyFile(TransferWindow* source, TransferWindow* destination, const std::string& name,
                                      SInt64 size) {
    // Both links are in place before either window gets a state, since the source waits on its
    // partner.
    source->partner = destination;
    destination->partner = source;
    init_item(&source->cur_name);
    copyCStringBounded(source->cur_name.name, name.c_str(), sizeof source->cur_name.name);
    source->cur_name.code = kItemFile;
    source->cur_name.size = size;
    // Copied once name, code and size are complete, so both windows describe the same item.
    destination->cur_name = source->cur_name;
    // The old stack and list are emptied before the indexes are reset and slot 0 gets a new
    // handle.
    free_dir_stack(source);
    clear_item_list(source->namelist);
    source->dir_stack_top = source->dir_stack_base = 0;
    // The extra byte holds the terminating null: a work_dir of "/tmp" takes 5 bytes.
    Handle path = NewHandle(Size(std::strlen(source->work_dir) + 1));
    std::memcpy(*path, source->work_dir, std::strlen(source->work_dir) + 1);
    source->dir_stack[0].path = path;
    // The stack's one folder shares the list emptied above, so no further item is left to start
    // after this file.
    source->dir_stack[0].list = source->namelist;
    // Drops the states recorded while connecting, so that a later WentThrough speaks of this copy
    // alone. The tests ask it about the source, hence no clearing for the destination.
    View(source).states.clear();
    // The destination has to be waiting for its half of the pair; without this the source stays in
    // XFER_GET_SYNC_WAIT, as ClosingOneWindowEndsTheOthersCommand shows.
    set_conn_state(destination, XFER_PUT_WAITING);
    await_partner(source, XFER_GET_FILE_START);
    auto quiet = [](TransferWindow* tw) { return conn_state_is_quiet(tw->quolt_state) && !tw->busy; };
    // Two ends count: the source back at XFER_GET_START with the destination waiting again, or
    // both windows quiet, as after a failure. The busy flags are checked too, because a state
    // alone may still have work under way.
    if (!LoopUntil([&] {
          return (source->quolt_state == XFER_GET_START && !source->busy &&
                  destination->quolt_state == XFER_PUT_WAITING && !destination->busy) ||
                 (quiet(source) && quiet(destination));
        }))
      return ::testing::AssertionFailure() << "busy in " << conn_state_name(source->quolt_state) << " and "
                                           << conn_state_name(destination->quolt_state);
    return ::testing::AssertionSuccess();
  }
};

TEST(RelayLineEnds, EveryLineEndSurvivesAnySplitIntoChunks) {
  // These 29 bytes mix CR LF, a lone CR and a lone LF, and hold an empty line whose two adjacent
  // CR LF pairs must stay two line ends.
  const std::string text = "one\r\ntwo\r\n\r\nthree\rfour\nfive\r\n";
  const struct {
    SInt16 style;
    std::string expected;
  } cases[] = {
      {1, "one\rtwo\r\rthree\rfour\rfive\r"},
      {2, "one\ntwo\n\nthree\nfour\nfive\n"},
      {3, "one\r\ntwo\r\n\r\nthree\r\nfour\r\nfive\r\n"},
  };
  for (const auto& c : cases) {
    // Every chunk size from one byte up: each CR LF is split somewhere.
    for (size_t chunk = 1; chunk <= text.size(); ++chunk) {
      SCOPED_TRACE("style " + std::to_string(c.style) + ", chunks of " + std::to_string(chunk));
      // Carries a trailing CR from one call to the next and starts afresh for each chunk size.
      // With chunks of 4 the text splits into "one\r" and "\ntwo"; without the state the LF would
      // count as a second line end.
      UInt8 state = 0;
      std::string out;
      // The last chunk may be short: with chunks of 4, seven full calls are followed by one of a
      // single byte.
      for (size_t at = 0; at < text.size(); at += chunk)
        out += relay_line_ends(reinterpret_cast<const UInt8*>(text.data()) + at, std::min(chunk, text.size() - at),
                               c.style, &state);
      EXPECT_EQ(out, c.expected);
    }
  }
}

// Direct, relayed, and direct refused by the destination (which then marks
// it and relays): the copy is byte-equal each time.
TEST_F(FileStatesTest, OneFileDirectlyOrRelayedIsByteEqual) {
  testpeers::PyFtpServer pyftpd;
  // A server of its own for the refusal, so the other three cases still meet one that accepts
  // PORT.
  testpeers::PyFtpServer no_port("127.0.0.1", {"PORT"});
  testpeers::Vsftpd vsftpd;
  QUOLT_REQUIRE_PEER(vsftpd);
  // fancy is the preference set for the round, direct the outcome expected. They differ in the
  // last row, where a direct copy is tried and falls back to relaying.
  const struct {
    const char* label;
    bool fancy;
    bool from_vsftpd;
    bool port_refused;
    bool direct;
  } cases[] = {
      {"direct to vsftpd", true, false, false, true},
      {"direct to pyftpdlib", true, true, false, true},
      {"relayed to pyftpdlib", false, true, false, false},
      {"PORT refused", true, true, true, false},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Setting<bool> fancy(FancyTransfers, c.fancy);
    // Must follow the Setting, or the round would run with the choice read before.
    read_fancy_transfers();
    const std::string name = "file" + std::to_string(++round) + ".bin";
    // Name, length and seed all change with the round (the first is 200001 bytes from seed 1), so
    // a file left by an earlier round cannot pass for this one.
    const std::string bytes = RandomBytes(200000 + size_t(round), unsigned(round));
    testpeers::PyFtpServer& py = c.port_refused ? no_port : pyftpd;
    const std::string source_root = c.from_vsftpd ? vsftpd.Root() : py.Root();
    const std::string destination_root = c.from_vsftpd ? py.Root() : vsftpd.Root();
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // server reads it.
    std::ofstream(source_root + "/" + name, std::ios::binary) << bytes;
    TransferWindow* p = Open(kConnFTP, "127.0.0.1:" + std::to_string(py.Port()), py.User(), py.Password(), "");
    TransferWindow* v =
        Open(kConnFTP, "127.0.0.1:" + std::to_string(vsftpd.Port()), vsftpd.User(), vsftpd.Password(), vsftpd.Root());
    TransferWindow* source = c.from_vsftpd ? v : p;
    TransferWindow* destination = c.from_vsftpd ? p : v;
    ASSERT_TRUE(CopyFile(source, destination, name, SInt64(bytes.size())));
    EXPECT_EQ(ErrorText(source) + ErrorText(destination), "");
    EXPECT_EQ(ReadBytes(destination_root + "/" + name), bytes);
    EXPECT_EQ(WentThrough(source, XFER_GET_TRANSMITTING), c.direct);
    EXPECT_EQ(WentThrough(source, XFER_GET_RETRIEVING), !c.direct);
    // Compared with fancy, not direct: in the refused case the source has already gone through
    // XFER_GET_PASV when the destination turns PORT down.
    EXPECT_EQ(WentThrough(source, XFER_GET_PASV), c.fancy);
    if (c.port_refused) {
      EXPECT_FALSE(destination->gftp->server_to_server_allowed());
    }
    if (c.direct) {
      const std::string destination_log = c.from_vsftpd ? py.Log() : vsftpd.Log();
      // PORT lists four address bytes and then two port bytes; the match stops after the address
      // because the port varies.
      EXPECT_NE(destination_log.find("PORT 127,0,0,1,"), std::string::npos) << destination_log;
    }
    for (TransferWindow* tw : {p, v}) {
      // The session is reached through the record, so it is closed before the record is freed.
      if (tw->gftp) tw->gftp->close_session();
      free_window_record(tw);
    }
  }
}

// A source server whose passive reply names another machine: the
// destination is still sent only to the source server itself.
TEST_F(FileStatesTest, DirectCopyNeverFollowsTheAddressAPassiveReplyNames) {
  testpeers::PyFtpServer pyftpd;
  testpeers::Vsftpd vsftpd({"pasv_address=127.0.0.9"});
  QUOLT_REQUIRE_PEER(vsftpd);
  Setting<bool> fancy(FancyTransfers, true);
  read_fancy_transfers();
  const std::string bytes = RandomBytes(123457, 7);
  std::ofstream(vsftpd.Root() + "/file.bin", std::ios::binary) << bytes;
  TransferWindow* source =
      Open(kConnFTP, "127.0.0.1:" + std::to_string(vsftpd.Port()), vsftpd.User(), vsftpd.Password(), vsftpd.Root());
  TransferWindow* destination =
      Open(kConnFTP, "127.0.0.1:" + std::to_string(pyftpd.Port()), pyftpd.User(), pyftpd.Password(), "");
  ASSERT_TRUE(CopyFile(source, destination, "file.bin", SInt64(bytes.size())));
  EXPECT_EQ(ErrorText(source) + ErrorText(destination), "");
  EXPECT_EQ(ReadBytes(pyftpd.Root() + "/file.bin"), bytes);
  EXPECT_TRUE(WentThrough(source, XFER_GET_TRANSMITTING));
  // Proves that the misleading address really was announced; without it the two checks on the
  // destination's log would show nothing.
  EXPECT_NE(vsftpd.Log().find("227 Entering Passive Mode (127,0,0,9,"), std::string::npos) << vsftpd.Log();
  EXPECT_NE(pyftpd.Log().find("PORT 127,0,0,1,"), std::string::npos) << pyftpd.Log();
  EXPECT_EQ(pyftpd.Log().find("127,0,0,9"), std::string::npos) << pyftpd.Log();
}

// Text read from an FTP server in chunks that split its CR LF pairs reaches
// the SFTP server with every line end once.
TEST_F(FileStatesTest, TextRelayedToSFTPKeepsEveryLineEndAcrossChunks) {
  testpeers::PyFtpServer pyftpd;
  testpeers::SSHServer sshd;
  ASSERT_EQ(sshd.Failure(), "");
  SFTP::SetProgramPath(sshd.SSHProgram());
  SFTP::SetPromptToolPath(sshd.PromptTool());
  Setting<PrefLong> chunks(TransferBufferSize, 2);
  // Style 2 writes a bare LF, so the stored file can be compared directly with the LF text made
  // below.
  Setting<SInt16> style(SFTPUploadTextEOLStyle, 2);
  std::string text;
  // Lines of 0 to 4 characters put the CR LF pairs at both odd and even offsets on the wire: the
  // first CRs fall at 0, 3, 7, 13 and 20.
  for (int line = 0; line < 60; ++line) text += std::string(size_t(line % 5), char('a' + line % 26)) + "\n";
  std::ofstream(pyftpd.Root() + "/notes.txt", std::ios::binary) << text;
  TransferWindow* source =
      Open(kConnFTP, "127.0.0.1:" + std::to_string(pyftpd.Port()), pyftpd.User(), pyftpd.Password(), "");
  TransferWindow* destination = Open(kConnSFTP, sshd.HostText(), sshd.User(), "", sshd.Root());
  ASSERT_TRUE(CopyFile(source, destination, "notes.txt", SInt64(text.size())));
  EXPECT_EQ(ErrorText(source) + ErrorText(destination), "");
  EXPECT_TRUE(WentThrough(source, XFER_GET_RETRIEVING));
  // Confirms text mode; a binary copy would also be byte-equal here without converting a single
  // line end.
  EXPECT_EQ(source->binary_xfer, 0);
  EXPECT_EQ(ReadBytes(sshd.Root() + "/notes.txt"), text);
}

// Closing the destination while the source waits for it ends the source's
// command, and neither names the other afterwards.
TEST_F(FileStatesTest, ClosingOneWindowEndsTheOthersCommand) {
  testpeers::PyFtpServer pyftpd;
  testpeers::PyFtpServer other;
  std::ofstream(pyftpd.Root() + "/waiting.bin", std::ios::binary) << RandomBytes(1000, 3);
  TransferWindow* source =
      Open(kConnFTP, "127.0.0.1:" + std::to_string(pyftpd.Port()), pyftpd.User(), pyftpd.Password(), "");
  TransferWindow* destination =
      Open(kConnFTP, "127.0.0.1:" + std::to_string(other.Port()), other.User(), other.Password(), "");
  // The destination never gets its half of the pair.
  source->partner = destination;
  destination->partner = source;
  copyCStringBounded(source->cur_name.name, "waiting.bin", sizeof source->cur_name.name);
  source->cur_name.code = kItemFile;
  await_partner(source, XFER_GET_FILE_START);
  // The source must have settled into its wait first, or the close would test some earlier moment
  // of the command.
  ASSERT_TRUE(LoopUntil([&] { return source->quolt_state == XFER_GET_SYNC_WAIT && !source->busy; }));
  disconnect_window(destination, true, true);
  // The destination's record is gone from here on, so the checks below touch the source alone.
  free_window_record(destination);
  EXPECT_TRUE(LoopUntil([&] { return conn_state_is_quiet(source->quolt_state) && !source->busy; }))
      << conn_state_name(source->quolt_state);
  EXPECT_EQ(source->command, 0);
  // A link kept here would point to the freed record.
  EXPECT_EQ(source->partner, nullptr);
  EXPECT_FALSE(std::filesystem::exists(other.Root() + "/waiting.bin"));
}

// A file the source server cannot send ends the transfer on both windows:
// reported once, both at rest and unlinked, nothing stored.
TEST_F(FileStatesTest, AFailedFileEndsTheTransferOnBothWindows) {
  testpeers::PyFtpServer source_server;
  testpeers::PyFtpServer destination_server;
  for (bool fancy_on : {false, true}) {
    SCOPED_TRACE(fancy_on ? "direct" : "relayed");
    Setting<bool> fancy(FancyTransfers, fancy_on);
    read_fancy_transfers();
    TransferWindow* source = Open(kConnFTP, "127.0.0.1:" + std::to_string(source_server.Port()), source_server.User(),
                                  source_server.Password(), "");
    TransferWindow* destination = Open(kConnFTP, "127.0.0.1:" + std::to_string(destination_server.Port()),
                                       destination_server.User(), destination_server.Password(), "");
    // A record taken again keeps no errors of the round before.
    Errors(source).clear();
    Errors(destination).clear();
    // No such file was created on the source server; the size of 10 is merely claimed. CopyFile
    // still succeeds, as windows that stop after a failure satisfy its wait.
    ASSERT_TRUE(CopyFile(source, destination, "missing.bin", 10));
    // Stricter than CopyFile's wait, which also accepts a source at XFER_GET_START: here both
    // windows must be quiet.
    ASSERT_TRUE(LoopUntil([&] {
      return conn_state_is_quiet(source->quolt_state) && !source->busy &&
             conn_state_is_quiet(destination->quolt_state) && !destination->busy;
    })) << conn_state_name(source->quolt_state)
        << " " << conn_state_name(destination->quolt_state);
    // The sum is checked because either window may be the one that reports; two alerts for one
    // failure would give 2.
    EXPECT_EQ(Errors(source).size() + Errors(destination).size(), 1u) << ErrorText(source) << ErrorText(destination);
    EXPECT_EQ(source->partner, nullptr);
    EXPECT_EQ(destination->partner, nullptr);
    EXPECT_FALSE(std::filesystem::exists(source_server.Root() + "/missing.bin"));
    for (TransferWindow* tw : {source, destination}) {
      if (tw->gftp) tw->gftp->close_session();
      free_window_record(tw);
    }
  }
}

}  // namespace
}  // namespace enginetest
