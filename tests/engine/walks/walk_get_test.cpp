// Recursive gets of folder trees from pyftpdlib, vsftpd and sshd: the tree
// rebuilt in the chosen folder byte for byte, links neither entered nor
// fetched, the depth limit of the folder stack, and the get mirror.
#include "tests/engine/walks/walk_test_support.h"

#include <sstream>

namespace walktest {
namespace {

TEST_F(WalkTest, GetRebuildsAFolderTreeWithoutFollowingLinks) {
  Peers peers;
  for (const Peer& peer : peers.List()) {
    SCOPED_TRACE(peer.name);
    MakeTree(peer.root + "/tree", peer.root + "/outside");
    GiveToServer(peer.root);
    const auto expected = WithoutLinks(TreeOf(peer.root + "/tree"));
    ASSERT_EQ(expected.size(), 103u);  // 100 files, 3 folders
    testpeers::TempFolder local("get");
    TransferWindow* tw = Open(peer);
    TranscriptCapture transcript;
    ASSERT_TRUE(RunOn(tw, CMD_GET, {"tree"}, {SpecOf(local.Path())})) << transcript.text;
    EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
    EXPECT_EQ(TreeDifferences(TreeOf(local / "tree"), expected), "");
    // The window is back in its folder with its list.
    EXPECT_EQ(tw->quolt_state, IDLE);
    EXPECT_NE(Listed(tw, "tree").code, 0);
  }
}

// The state each step of the window ended in, the step being the engine's
// own.
class StepEnds {
 public:
  StepEnds() {
    current_ = this;
    previous_ = SetConnStateStep(&Step);
  }
  ~StepEnds() {
    SetConnStateStep(previous_);
    current_ = nullptr;
  }
  std::map<SInt16, int> ends;

 private:
  static void Step(TransferWindow* tw) {
    const ConnStateStep self = SetConnStateStep(nullptr);
    run_conn_state(tw);
    SetConnStateStep(self);
    ++current_->ends[tw->quolt_state];
  }
  static inline StepEnds* current_ = nullptr;
  ConnStateStep previous_;
};

// A step of a get's walk rests only where the server's reply is awaited:
// never at the next item of the walk, nor at a file whose retrieve has not
// begun, once the previous file's reply (fetched or left out) is in.
TEST_F(WalkTest, AGetsWalkGoesOnToTheNextFileInTheStepThatEndedTheLast) {
  Peers peers;
  for (const Peer& peer : peers.List()) {
    SCOPED_TRACE(peer.name);
    const std::string top = peer.root + "/steps";
    MakeFolder(top);
    MakeFolder(top + "/sub");
    for (int i = 0; i < 12; ++i)
      WriteFile(top + (i % 2 ? "/sub" : "") + "/f" + std::to_string(i), "file " + std::to_string(i));
    if (peer.kind == kConnFTP) WriteFile(top + "/cut\nname", "never fetched");
    GiveToServer(peer.root);
    testpeers::TempFolder local("steps");
    TransferWindow* tw = Open(peer);
    StepEnds steps;
    TranscriptCapture transcript;
    ASSERT_TRUE(RunOn(tw, CMD_GET, {"steps"}, {SpecOf(local.Path())})) << transcript.text;
    for (int i = 0; i < 12; ++i)
      EXPECT_EQ(ReadFile(local / ("steps/" + std::string(i % 2 ? "sub/" : "") + "f" + std::to_string(i))),
                "file " + std::to_string(i));
    EXPECT_EQ(Errors(tw).size(), peer.kind == kConnFTP ? 1u : 0u) << ErrorText(tw);
    for (SInt16 state : {RGET_START, RGET_FILE_START})
      EXPECT_EQ(steps.ends[state], 0) << conn_state_name(state) << "\n" << transcript.text;
    EXPECT_GT(steps.ends[RGET_RETRIEVING], 0);
    Errors(tw).clear();
  }
}

// A file the server will not give (its listed name, cut at a line feed,
// names nothing there) is left out: the walk goes on with the rest, the
// connection stays, and the end names what is missing.
TEST_F(WalkTest, AFileThatCannotBeFetchedIsLeftOutAndNamedAndTheRestComes) {
  Peers peers;
  for (const Peer& peer : peers.List()) {
    if (peer.kind != kConnFTP) continue;  // SFTP names may hold a line feed
    SCOPED_TRACE(peer.name);
    const std::string top = peer.root + "/mixed";
    MakeFolder(top);
    MakeFolder(top + "/sub");
    WriteFile(top + "/a first.txt", "first");
    WriteFile(top + "/cut\nname.txt", "never fetched");
    WriteFile(top + "/zed.txt", "last");
    WriteFile(top + "/sub/inner.txt", "inner");
    GiveToServer(peer.root);
    testpeers::TempFolder local("mixed");
    TransferWindow* tw = Open(peer);
    TranscriptCapture transcript;
    ASSERT_TRUE(RunOn(tw, CMD_GET, {"mixed"}, {SpecOf(local.Path())})) << transcript.text;
    ASSERT_EQ(Errors(tw).size(), 1u) << ErrorText(tw);
    EXPECT_NE(Errors(tw)[0].code, 0);
    EXPECT_FALSE(Errors(tw)[0].ends_connection);
    EXPECT_EQ(Errors(tw)[0].detail.rfind("cut", 0), 0u) << Errors(tw)[0].detail;
    EXPECT_EQ(ReadFile(local / "mixed/a first.txt"), "first");
    EXPECT_EQ(ReadFile(local / "mixed/zed.txt"), "last");
    EXPECT_EQ(ReadFile(local / "mixed/sub/inner.txt"), "inner");
    EXPECT_EQ(tw->quolt_state, IDLE) << "the connection was sound";
    Errors(tw).clear();
  }
}

// Many files left out: the alert names the first twenty, one a line, counts
// the others, and shows the carriage return each name holds as an escape,
// never as itself.
TEST_F(WalkTest, ManyLeftOutFilesAreNamedTwentyAtMostWithTheirControlCharactersEscaped) {
  Peers peers;
  for (const Peer& peer : peers.List()) {
    if (peer.kind != kConnFTP) continue;  // a name with a carriage return is sent as it is over SFTP
    SCOPED_TRACE(peer.name);
    const std::string top = peer.root + "/many";
    MakeFolder(top);
    WriteFile(top + "/kept.txt", "kept");
    for (int i = 0; i < 25; ++i) WriteFile(top + "/cut\r" + std::to_string(10 + i), "never fetched");
    GiveToServer(peer.root);
    testpeers::TempFolder local("many");
    TransferWindow* tw = Open(peer);
    TranscriptCapture transcript;
    ASSERT_TRUE(RunOn(tw, CMD_GET, {"many"}, {SpecOf(local.Path())})) << transcript.text;
    ASSERT_EQ(Errors(tw).size(), 1u) << ErrorText(tw);
    const std::string& detail = Errors(tw)[0].detail;
    EXPECT_EQ(detail.find('\r'), std::string::npos) << detail;
    std::vector<std::string> lines;
    std::istringstream in(detail);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 21u) << detail;
    for (size_t i = 0; i < 20; ++i) EXPECT_EQ(lines[i].rfind("cut", 0), 0u) << lines[i];
    EXPECT_NE(detail.find("\\x0D"), std::string::npos) << detail;
    EXPECT_EQ(lines.back(), "and 5 more");
    EXPECT_EQ(ReadFile(local / "many/kept.txt"), "kept");
    EXPECT_EQ(tw->quolt_state, IDLE);
    Errors(tw).clear();
  }
}

// A chain of folders levels deep below root/name, one file at the bottom.
std::string MakeChain(const std::string& root, const std::string& name, int levels) {
  std::string path = root + "/" + name;
  MakeFolder(path);
  for (int level = 2; level <= levels; ++level) {
    path += "/d";
    MakeFolder(path);
  }
  WriteFile(path + "/bottom", "level " + std::to_string(levels));
  return path.substr(root.size());
}

TEST_F(WalkTest, A62LevelTreeComesWholeAnd63LevelsFailOnceAndTheWindowReadsItsFolder) {
  Peers peers;
  for (const Peer& peer : peers.List()) {
    SCOPED_TRACE(peer.name);
    const std::string deepest = MakeChain(peer.root, "deep62", 62);
    const std::string too_deep = MakeChain(peer.root, "deep63", 63);
    GiveToServer(peer.root);
    testpeers::TempFolder local("deep");
    TransferWindow* tw = Open(peer);
    const std::string home = tw->work_dir;
    TranscriptCapture transcript;
    ASSERT_TRUE(RunOn(tw, CMD_GET, {"deep62"}, {SpecOf(local.Path())}));
    EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
    EXPECT_EQ(ReadFile(local.Path() + deepest + "/bottom"), "level 62");

    ASSERT_TRUE(RunOn(tw, CMD_GET, {"deep63"}, {SpecOf(local.Path())}));
    ASSERT_EQ(Errors(tw).size(), 1u) << ErrorText(tw);
    EXPECT_EQ(Errors(tw)[0].code, -21018);
    EXPECT_FALSE(Exists(local.Path() + too_deep + "/bottom"));
    // Back where it was, with its listing read again.
    EXPECT_EQ(tw->quolt_state, IDLE);
    EXPECT_EQ(std::string(tw->work_dir), home);
    EXPECT_TRUE(tw->file_list_valid);
    EXPECT_NE(Listed(tw, "deep63").code, 0);
  }
}

TEST_F(WalkTest, AGetMirrorFetchesOnlyWhatChangedAndTrashesLocalStrays) {
  Peers peers;
  testpeers::PyFtpServer without_mdtm("127.0.0.1", {"MDTM"});
  std::vector<std::pair<Peer, bool>> servers;
  for (const Peer& peer : peers.List()) servers.push_back({peer, true});
  servers.push_back({Peer{"pyftpdlib without MDTM", kConnFTP, "127.0.0.1:" + std::to_string(without_mdtm.Port()),
                          without_mdtm.User(), without_mdtm.Password(), without_mdtm.Root(), ""},
                     false});
  for (const auto& [peer, mdtm] : servers) {
    SCOPED_TRACE(peer.name);
    const std::string remote = peer.root + "/m";
    MakeFolder(remote);
    MakeFolder(remote + "/sub");
    WriteFile(remote + "/a.txt", "first a");
    WriteFile(remote + "/sub/b.txt", "first b");
    // Recent dates on the minute: the listing gives them exactly.
    const time_t minute = (std::time(nullptr) - 3600) / 60 * 60;
    for (const char* name : {"/a.txt", "/sub/b.txt", "/sub", ""}) SetTime(remote + name, minute);
    GiveToServer(peer.root);
    testpeers::TempFolder local("mirror");
    TransferWindow* tw = Open(peer.kind, peer.host, peer.user, peer.password, peer.folder.empty() ? "/m" : remote);
    const UInt32 mirror = encode_download_args(true, false, false, false, false);
    TranscriptCapture first;
    ASSERT_TRUE(RunOn(tw, CMD_GET, {""}, {SpecOf(local.Path())}, mirror)) << first.text;
    EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
    EXPECT_EQ(ReadFile(local / "a.txt"), "first a") << first.text;
    EXPECT_EQ(ReadFile(local / "sub/b.txt"), "first b");

    TranscriptCapture second;
    ASSERT_TRUE(RunOn(tw, CMD_GET, {""}, {SpecOf(local.Path())}, mirror));
    EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
    EXPECT_EQ(second.text.find("Transfer of"), std::string::npos) << second.text;
    const std::string why = mdtm ? ", will not download\n" : ", unsure of time zone, will not download\n";
    EXPECT_NE(second.text.find("Remote file a.txt modified"), std::string::npos) << second.text;
    EXPECT_NE(second.text.find(why), std::string::npos) << second.text;

    // A newer remote file comes; strays go with destructive.
    WriteFile(remote + "/a.txt", "second a");
    SetTime(remote + "/a.txt", minute + 1800);
    GiveToServer(peer.root);
    WriteFile(local / "stray.txt", "not on the server");
    MakeFolder(local / "sub/stray folder");
    TranscriptCapture third;
    ASSERT_TRUE(
        RunOn(tw, CMD_GET, {""}, {SpecOf(local.Path())}, encode_download_args(true, true, false, false, false)));
    EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
    EXPECT_EQ(ReadFile(local / "a.txt"), "second a") << third.text;
    EXPECT_EQ(ReadFile(local / "sub/b.txt"), "first b");
    EXPECT_FALSE(Exists(local / "stray.txt"));
    EXPECT_FALSE(Exists(local / "sub/stray folder"));
    EXPECT_EQ(third.text.find("Transfer of b.txt"), std::string::npos) << third.text;
  }
}

}  // namespace
}  // namespace walktest
