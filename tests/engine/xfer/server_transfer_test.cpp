// Copies between two connection windows, issued through the command
// interface as a drop between the windows issues them: pyftpdlib and vsftpd
// on 127.0.0.1 at once, and sshd for text relayed to an SFTP server.
#include "engine/FolderWalk.h"
#include "engine/OpenTyped.h"
#include "engine/ServerTransfer.h"
#include "tests/engine/upload/engine_upload_support.h"

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>

namespace enginetest {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes, time_t modified = 0) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  if (modified != 0) {
    struct utimbuf times {
      modified, modified
    };
    utime(path.c_str(), &times);
  }
}

// Every regular file below the folder, by its path inside it, with its
// SHA-256; folders as "path/".
std::map<std::string, std::string> TreeOf(const std::string& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string inside = fs::relative(entry.path(), folder).string();
    if (entry.is_directory())
      tree[inside + "/"] = "";
    else if (entry.is_regular_file())
      tree[inside] = testpeers::Sha256OfFile(entry.path().string());
  }
  return tree;
}

// A tree of three levels with files of every size class, an empty folder
// and names with spaces and UTF-8.
void MakeTree(const std::string& root) {
  WriteFile(root + "/top.bin", RandomBytes(300000, 1));
  WriteFile(root + "/empty file", "");
  WriteFile(root + "/sub one/mittel ü.txt", "line one\nline two\n");
  WriteFile(root + "/sub one/deeper/last.dat", RandomBytes(70001, 2));
  fs::create_directories(root + "/sub one/nothing here");
}

class ServerTransferTest : public EngineCommandTest {
 protected:
  void SetUp() override {
    EngineCommandTest::SetUp();
    install_folder_walk_states();
    install_server_transfer_states();
    old_sink_ = SetTranscriptSink([this](const std::string& entry) { transcript_ += entry; });
  }
  void TearDown() override {
    SetTranscriptSink(old_sink_);
    for (RecordList*& list : lists_) dispose_item_list(&list);
    EngineCommandTest::TearDown();
  }

  // The dropped items: folders as named with a final "/", files otherwise.
  RecordList* Items(const std::vector<std::string>& names) {
    RecordList* list = nullptr;
    new_item_list(&list);
    for (std::string name : names) {
      const bool folder = !name.empty() && name.back() == '/';
      if (folder) name.pop_back();
      item_rec item = Item(name.c_str(), folder ? kItemFolder : kItemFile);
      append_item(list, &item, nullptr);
    }
    lists_.push_back(list);
    return list;
  }

  // The end of the transcript, for a failure's message.
  std::string TranscriptTail() const {
    return transcript_.size() > 4000 ? transcript_.substr(transcript_.size() - 4000) : transcript_;
  }

  // The two commands of a drop of the names from the source window onto the
  // destination window, the windows linked; waits until both rest.
  ::testing::AssertionResult Copy(TransferWindow* source, TransferWindow* destination,
                                  const std::vector<std::string>& names, UInt32 word = 0) {
    TransferWindow* sender = nullptr;
    TransferWindow* receiver = nullptr;
    OSErr status = issue_command(CMD_SERVER_PUT, destination, nullptr, Items(names), nullptr, word | kWordNotRecorded,
                                 nullptr, nullptr, &sender, false);
    if (status == 0)
      status = issue_command(CMD_SERVER_GET, source, nullptr, Items(names), nullptr, word | kWordNotRecorded, nullptr,
                             nullptr, &receiver, false);
    if (status != 0) return ::testing::AssertionFailure() << "the command gave " << status;
    if (sender != destination || receiver != source) return ::testing::AssertionFailure() << "other windows chosen";
    sender->partner = receiver;
    receiver->partner = sender;
    if (!Rests(source) || !Rests(destination))
      return ::testing::AssertionFailure() << "busy in " << conn_state_name(source->quolt_state) << " and "
                                           << conn_state_name(destination->quolt_state);
    return ::testing::AssertionSuccess();
  }

  static void Close(TransferWindow* tw) {
    if (tw->gftp) tw->gftp->close_session();
    free_window_record(tw);
  }

  std::string transcript_;

 private:
  TranscriptSink old_sink_;
  std::vector<RecordList*> lists_;
};

// A tree copied between pyftpdlib and vsftpd both ways, directly between the
// servers and through the program.
TEST_F(ServerTransferTest, TreeCopiedDirectlyOrRelayedIsByteEqual) {
  testpeers::PyFtpServer pyftpd;
  testpeers::Vsftpd vsftpd;
  QUOLT_REQUIRE_PEER(vsftpd);
  const struct {
    bool direct;
    bool from_pyftpdlib;
  } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  int round = 0;
  for (const auto& c : cases) {
    const std::string name = "tree" + std::to_string(++round);
    SCOPED_TRACE((c.direct ? "direct, " : "relayed, ") + std::string(c.from_pyftpdlib ? "from" : "to") + " pyftpdlib");
    Setting<bool> fancy(FancyTransfers, c.direct);
    read_fancy_transfers();
    const std::string source_root = c.from_pyftpdlib ? pyftpd.Root() : vsftpd.Root();
    const std::string destination_root = c.from_pyftpdlib ? vsftpd.Root() : pyftpd.Root();
    MakeTree(source_root + "/" + name);
    TransferWindow* py =
        Open(kConnFTP, "127.0.0.1:" + std::to_string(pyftpd.Port()), pyftpd.User(), pyftpd.Password(), "");
    TransferWindow* vs =
        Open(kConnFTP, "127.0.0.1:" + std::to_string(vsftpd.Port()), vsftpd.User(), vsftpd.Password(), vsftpd.Root());
    TransferWindow* source = c.from_pyftpdlib ? py : vs;
    TransferWindow* destination = c.from_pyftpdlib ? vs : py;
    transcript_.clear();
    const size_t pyftpd_seen = pyftpd.Log().size(), vsftpd_seen = vsftpd.Log().size();
    ASSERT_TRUE(Copy(source, destination, {name + "/"})) << TranscriptTail();
    EXPECT_EQ(ErrorText(source) + ErrorText(destination), "") << TranscriptTail();
    EXPECT_EQ(TreeOf(destination_root + "/" + name), TreeOf(source_root + "/" + name));
    EXPECT_EQ(WentThrough(source, XFER_GET_TRANSMITTING), c.direct);
    EXPECT_EQ(WentThrough(source, XFER_GET_RETRIEVING), !c.direct);
    // Both servers saw the direct transfer's commands; the destination was
    // sent to the source server's own address.
    const std::string pyftpd_log = pyftpd.Log().substr(pyftpd_seen), vsftpd_log = vsftpd.Log().substr(vsftpd_seen);
    const std::string& source_log = c.from_pyftpdlib ? pyftpd_log : vsftpd_log;
    const std::string& destination_log = c.from_pyftpdlib ? vsftpd_log : pyftpd_log;
    if (c.direct) {
      EXPECT_NE(source_log.find("PASV"), std::string::npos) << source_log;
      EXPECT_NE(destination_log.find("PORT 127,0,0,1,"), std::string::npos) << destination_log;
    } else {
      EXPECT_EQ(destination_log.find("PORT "), std::string::npos) << destination_log;
    }
    Close(py);
    Close(vs);
  }
}

// Duplicate copies the selection onto the same server through a second
// window; the copy is stored under a name of its own.
TEST_F(ServerTransferTest, DuplicateStoresTheCopyUnderAUniqueName) {
  testpeers::PyFtpServer pyftpd;
  const std::string bytes = RandomBytes(40000, 5);
  WriteFile(pyftpd.Root() + "/twice.bin", bytes);
  item_rec selected = Item("twice.bin", kItemFile);
  selected.size = SInt64(bytes.size());
  TransferWindow* window = Open(kConnFTP, "127.0.0.1:" + std::to_string(pyftpd.Port()), pyftpd.User(),
                                pyftpd.Password(), "", std::make_unique<TestView>(std::vector<item_rec>{selected}));
  duplicate_selection(window);
  TransferWindow* other = window->partner;
  ASSERT_NE(other, nullptr);
  ASSERT_NE(other, window);
  EXPECT_TRUE(Rests(window));
  EXPECT_TRUE(Rests(other));
  EXPECT_EQ(ErrorText(window) + ErrorText(other), "") << TranscriptTail();
  std::map<std::string, std::string> files = TreeOf(pyftpd.Root());
  ASSERT_EQ(files.size(), 2u) << TranscriptTail();
  for (const auto& [name, sum] : files) EXPECT_EQ(sum, testpeers::Sha256OfBytes(bytes)) << name;
  Close(other);
}

// A destructive mirror copies only what is newer on the source and deletes
// what the source lacks on the destination.
TEST_F(ServerTransferTest, MirrorSkipsWhatIsNotNewerAndDeletesStrays) {
  testpeers::PyFtpServer pyftpd;
  testpeers::Vsftpd vsftpd;
  QUOLT_REQUIRE_PEER(vsftpd);
  const time_t now = time(nullptr);
  const time_t old = now - 10 * 86400;
  WriteFile(pyftpd.Root() + "/m/same.txt", "source copy\n", old);
  WriteFile(pyftpd.Root() + "/m/newer.bin", RandomBytes(5000, 9), now - 60);
  WriteFile(pyftpd.Root() + "/m/sub/inner.bin", RandomBytes(700, 10), now - 60);
  WriteFile(vsftpd.Root() + "/m/same.txt", "destination copy\n", now - 3600);
  WriteFile(vsftpd.Root() + "/m/newer.bin", "old bytes", old);
  WriteFile(vsftpd.Root() + "/m/stray.txt", "stray\n", now);
  WriteFile(vsftpd.Root() + "/m/stray folder/inside.txt", "stray too\n", now);
  ASSERT_EQ(std::system(("chown -R quoltftp: '" + vsftpd.Root() + "'").c_str()), 0);
  TransferWindow* source =
      Open(kConnFTP, "127.0.0.1:" + std::to_string(pyftpd.Port()), pyftpd.User(), pyftpd.Password(), "");
  TransferWindow* destination =
      Open(kConnFTP, "127.0.0.1:" + std::to_string(vsftpd.Port()), vsftpd.User(), vsftpd.Password(), vsftpd.Root());
  transcript_.clear();
  ASSERT_TRUE(Copy(source, destination, {"m/"}, encode_download_args(true, true, false, false, false)))
      << TranscriptTail();
  EXPECT_EQ(ErrorText(source) + ErrorText(destination), "") << TranscriptTail();
  EXPECT_EQ(ReadAll(vsftpd.Root() + "/m/same.txt"), "destination copy\n");
  EXPECT_EQ(testpeers::Sha256OfFile(vsftpd.Root() + "/m/newer.bin"),
            testpeers::Sha256OfFile(pyftpd.Root() + "/m/newer.bin"));
  EXPECT_EQ(testpeers::Sha256OfFile(vsftpd.Root() + "/m/sub/inner.bin"),
            testpeers::Sha256OfFile(pyftpd.Root() + "/m/sub/inner.bin"));
  EXPECT_FALSE(fs::exists(vsftpd.Root() + "/m/stray.txt"));
  EXPECT_FALSE(fs::exists(vsftpd.Root() + "/m/stray folder"));

  // Again, not destructive: every copy is as new now, and the dates say so.
  transcript_.clear();
  const size_t seen = vsftpd.Log().size();
  ASSERT_TRUE(Copy(source, destination, {"m/"}, encode_download_args(true, false, false, false, false)))
      << TranscriptTail();
  EXPECT_EQ(ErrorText(source) + ErrorText(destination), "") << TranscriptTail();
  EXPECT_EQ(vsftpd.Log().substr(seen).find("STOR"), std::string::npos) << TranscriptTail();
  EXPECT_NE(transcript_.find("XFER_GET_COMPARE_DATES: src file newer.bin"), std::string::npos) << TranscriptTail();
  EXPECT_NE(transcript_.find("XFER_GET_COMPARE_DATES: src file inner.bin"), std::string::npos) << TranscriptTail();
}

// With Latin-1 chosen, vsftpd (which does not list UTF8) cannot be sent the
// Japanese names pyftpdlib holds. The mirror leaves out the file and the
// folder that bear them at the destination's first command naming each,
// before anything goes out, and goes on: every other item arrives, the
// Latin-1 name as its Latin-1 bytes, and the one alert at the end names both
// left-out items by their characters. The mirror is destructive: a folder
// left out must not cost its parent's items on the destination.
TEST_F(ServerTransferTest, MirrorLeavesOutNamesTheDestinationsEncodingLacksAndGoesOn) {
  Setting<PrefULong> latin1(PreferredEncoding, kCFStringEncodingISOLatin1);
  testpeers::PyFtpServer pyftpd;
  testpeers::Vsftpd vsftpd;
  QUOLT_REQUIRE_PEER(vsftpd);
  const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC", tokyo = "\xE6\x9D\xB1\xE4\xBA\xAC";
  const time_t now = time(nullptr);
  WriteFile(pyftpd.Root() + "/m/plain.txt", "plain\n", now - 60);
  WriteFile(pyftpd.Root() + "/m/\xC3\x84rger.txt", "a Latin-1 name\n", now - 60);
  WriteFile(pyftpd.Root() + "/m/" + japanese + ".txt", "a Japanese name\n", now - 60);
  WriteFile(pyftpd.Root() + "/m/" + tokyo + "/inside.txt", "in a folder Latin-1 cannot name\n", now - 60);
  WriteFile(pyftpd.Root() + "/m/zeta/last.txt", "after the refusals\n", now - 60);
  WriteFile(pyftpd.Root() + "/m/kept.txt", "older source copy\n", now - 10 * 86400);
  WriteFile(vsftpd.Root() + "/m/kept.txt", "newer destination copy\n", now - 3600);
  ASSERT_EQ(std::system(("chown -R quoltftp: '" + vsftpd.Root() + "'").c_str()), 0);
  TransferWindow* source =
      Open(kConnFTP, "127.0.0.1:" + std::to_string(pyftpd.Port()), pyftpd.User(), pyftpd.Password(), "");
  TransferWindow* destination =
      Open(kConnFTP, "127.0.0.1:" + std::to_string(vsftpd.Port()), vsftpd.User(), vsftpd.Password(), vsftpd.Root());
  transcript_.clear();
  ASSERT_TRUE(Copy(source, destination, {"m/"}, encode_download_args(true, true, false, false, false)))
      << TranscriptTail();
  EXPECT_EQ(source->quolt_state, IDLE) << TranscriptTail();
  EXPECT_EQ(destination->quolt_state, IDLE) << TranscriptTail();

  const std::map<std::string, std::string> expected = {
      {"plain.txt", testpeers::Sha256OfBytes("plain\n")},
      {"\xC4rger.txt", testpeers::Sha256OfBytes("a Latin-1 name\n")},
      {"kept.txt", testpeers::Sha256OfBytes("newer destination copy\n")},
      {"zeta/", ""},
      {"zeta/last.txt", testpeers::Sha256OfBytes("after the refusals\n")}};
  EXPECT_EQ(TreeOf(vsftpd.Root() + "/m"), expected) << TranscriptTail();

  EXPECT_EQ(ErrorText(source), "") << TranscriptTail();
  ASSERT_EQ(Errors(destination).size(), 1u) << ErrorText(destination) << TranscriptTail();
  const ShownError& shown = Errors(destination).front();
  EXPECT_EQ(shown.code, kFTPErrorNameNotInEncoding);
  const std::pair<std::string, std::string> left_out[] = {{japanese + ".txt", japanese}, {tokyo, tokyo}};
  for (const auto& [item, characters] : left_out) {
    EXPECT_NE(shown.detail.find(item + ": "), std::string::npos) << shown.detail;
    EXPECT_NE(shown.detail.find("has no \"" + characters + "\""), std::string::npos) << shown.detail;
  }
}

// With Latin-1 chosen, vsftpd cannot be sent the Japanese name of a file
// pyftpdlib holds. A copy of that file alone, directly between the servers
// or through the program, tells neither server anything of it: the
// destination names the characters its encoding lacks, and both windows rest
// and copy the next file. Among other items, it is left out, and so is a
// folder of such a name with all it holds; the others arrive, the one alert
// at the end naming both.
TEST_F(ServerTransferTest, ACopyLeavesOutAFileNameTheDestinationsEncodingLacksBeforeEitherServerIsSentIt) {
  Setting<PrefULong> latin1(PreferredEncoding, kCFStringEncodingISOLatin1);
  testpeers::PyFtpServer pyftpd;
  testpeers::Vsftpd vsftpd;
  QUOLT_REQUIRE_PEER(vsftpd);
  const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC", unsendable = japanese + ".txt";
  const std::string tokyo = "\xE6\x9D\xB1\xE4\xBA\xAC";
  WriteFile(pyftpd.Root() + "/" + unsendable, "a Japanese name\n");
  WriteFile(pyftpd.Root() + "/first.txt", "before the refusal\n");
  WriteFile(pyftpd.Root() + "/last.txt", "after the refusal\n");
  WriteFile(pyftpd.Root() + "/\xC3\x84rger.txt", "a Latin-1 name\n");
  WriteFile(pyftpd.Root() + "/" + tokyo + "/inside.txt", "in a folder Latin-1 cannot name\n");
  const struct {
    bool direct;
    bool several;
  } cases[] = {{true, false}, {false, false}, {true, true}, {false, true}};
  const std::vector<std::string> one = {unsendable};
  const std::vector<std::string> several = {"first.txt", unsendable, tokyo + "/", "\xC3\x84rger.txt", "last.txt"};
  // What arrives of the several, by the name vsftpd holds it under.
  const std::map<std::string, std::string> arriving = {
      {"first.txt", testpeers::Sha256OfBytes("before the refusal\n")},
      {"\xC4rger.txt", testpeers::Sha256OfBytes("a Latin-1 name\n")},
      {"last.txt", testpeers::Sha256OfBytes("after the refusal\n")}};
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.direct ? "direct, " : "relayed, ") + (c.several ? "among others" : "alone"));
    Setting<bool> fancy(FancyTransfers, c.direct);
    read_fancy_transfers();
    const std::string folder = vsftpd.Root() + "/into" + std::to_string(++round);
    fs::create_directories(folder);
    ASSERT_EQ(std::system(("chown -R quoltftp: '" + vsftpd.Root() + "'").c_str()), 0);
    TransferWindow* source =
        Open(kConnFTP, "127.0.0.1:" + std::to_string(pyftpd.Port()), pyftpd.User(), pyftpd.Password(), "");
    TransferWindow* destination =
        Open(kConnFTP, "127.0.0.1:" + std::to_string(vsftpd.Port()), vsftpd.User(), vsftpd.Password(), folder);
    // A window of an earlier round may have had the same address.
    Errors(source).clear();
    Errors(destination).clear();
    transcript_.clear();
    const size_t pyftpd_seen = pyftpd.Log().size(), vsftpd_seen = vsftpd.Log().size();
    ASSERT_TRUE(Copy(source, destination, c.several ? several : one)) << TranscriptTail();
    EXPECT_EQ(source->quolt_state, IDLE) << TranscriptTail();
    EXPECT_EQ(destination->quolt_state, IDLE) << TranscriptTail();
    EXPECT_EQ(ErrorText(source), "") << TranscriptTail();
    ASSERT_EQ(Errors(destination).size(), 1u) << ErrorText(destination) << TranscriptTail();
    const ShownError& shown = Errors(destination).front();
    EXPECT_EQ(shown.code, kFTPErrorNameNotInEncoding);
    std::vector<std::pair<std::string, std::string>> left_out = {{unsendable, japanese}};
    if (c.several) left_out.emplace_back(tokyo, tokyo);
    for (const auto& [item, characters] : left_out) {
      EXPECT_NE(shown.detail.find(item + ": "), std::string::npos) << shown.detail;
      EXPECT_NE(shown.detail.find("has no \"" + characters + "\""), std::string::npos) << shown.detail;
    }
    const std::map<std::string, std::string> none;
    EXPECT_EQ(TreeOf(folder), c.several ? arriving : none) << TranscriptTail();
    if (!c.several) {
      // Neither server was sent anything for the file: no data connection
      // was asked for on either side.
      const std::string pyftpd_log = pyftpd.Log().substr(pyftpd_seen), vsftpd_log = vsftpd.Log().substr(vsftpd_seen);
      EXPECT_EQ(pyftpd_log.find("data command"), std::string::npos) << pyftpd_log;
      for (const char* command : {"\"PASV", "\"EPSV", "\"PORT", "\"EPRT", "\"STOR", "\"STOU"})
        EXPECT_EQ(vsftpd_log.find(command), std::string::npos) << vsftpd_log;
      // Both windows go on with the next copy.
      Errors(destination).clear();
      ASSERT_TRUE(Copy(source, destination, {"last.txt"})) << TranscriptTail();
      EXPECT_EQ(ErrorText(source) + ErrorText(destination), "") << TranscriptTail();
      EXPECT_EQ(ReadAll(folder + "/last.txt"), "after the refusal\n");
    }
    Close(source);
    Close(destination);
  }
}

}  // namespace
}  // namespace enginetest
