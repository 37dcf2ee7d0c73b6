// Puts of local folder trees to pyftpdlib, vsftpd and sshd, and put mirrors
// that send only newer files and delete remote strays.
#include "tests/engine/walks/walk_test_support.h"

namespace walktest {
namespace {

UInt32 PutWord(bool mirror = false, bool destructive = false) {
  return encode_upload_args(1, 4, false, mirror, destructive, false, false, false);
}

TEST_F(WalkTest, PutRecreatesALocalTreeWithoutFollowingALinkLoop) {
  Peers peers;
  for (const Peer& peer : peers.List()) {
    SCOPED_TRACE(peer.name);
    testpeers::TempFolder local("put");
    MakeTree(local / "tree", local / "outside");
    ASSERT_EQ(::symlink("..", (local / "tree/level two/loop").c_str()), 0);
    // Links inside the tree, to files ("file link") or folders, are passed by.
    const auto expected = WithoutLinks(TreeOf(local / "tree"));
    TransferWindow* tw = Open(peer);
    TranscriptCapture transcript;
    ASSERT_TRUE(RunOn(tw, CMD_PUT, {}, {SpecOf(local / "tree")}, PutWord())) << transcript.text;
    EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
    EXPECT_EQ(TreeDifferences(WithoutLinks(TreeOf(peer.root + "/tree")), expected), "");
    EXPECT_FALSE(Exists(peer.root + "/tree/level two/loop/level two"));
    EXPECT_FALSE(Exists(peer.root + "/tree/level two/file link"));
    EXPECT_NE(Listed(tw, "tree").code, 0);
    EXPECT_EQ(tw->quolt_state, IDLE);
  }
}

TEST_F(WalkTest, APutMirrorSendsNewerFilesAndDeletesRemoteStraysButNotLinksOrTwins) {
  Peers peers;
  for (const Peer& peer : peers.List()) {
    SCOPED_TRACE(peer.name);
    const std::string remote = peer.root + "/m";
    MakeFolder(remote);
    WriteFile(remote + "/older", "old remote");
    WriteFile(remote + "/newer", "new remote");
    WriteFile(remote + "/stray", "stray");
    MakeFolder(remote + "/stray folder");
    WriteFile(remote + "/stray folder/inside", "stray too");
    WriteFile(peer.root + "/target", "linked");
    ASSERT_EQ(::symlink((peer.root + "/target").c_str(), (remote + "/link").c_str()), 0);
    const time_t now = std::time(nullptr);
    SetTime(remote + "/older", now - 10 * 86400);
    SetTime(remote + "/newer", now + 10 * 86400);
    GiveToServer(peer.root);

    testpeers::TempFolder local("mirror");
    MakeFolder(local / "m");
    WriteFile(local / "m/older", "new local");
    WriteFile(local / "m/newer", "old local");
    WriteFile(local / "m/only here", "local only");
    SetTime(local / "m/newer", now - 20 * 86400);

    TransferWindow* tw = Open(peer.kind, peer.host, peer.user, peer.password, peer.folder.empty() ? "/m" : remote);
    TranscriptCapture transcript;
    ASSERT_TRUE(RunOn(tw, CMD_PUT, {}, {SpecOf(local / "m")}, PutWord(true, true))) << transcript.text;
    EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
    EXPECT_EQ(ReadFile(remote + "/older"), "new local") << transcript.text;
    EXPECT_EQ(ReadFile(remote + "/newer"), "new remote");
    EXPECT_EQ(ReadFile(remote + "/only here"), "local only");
    EXPECT_FALSE(Exists(remote + "/stray"));
    EXPECT_FALSE(Exists(remote + "/stray folder"));
    EXPECT_TRUE(Exists(remote + "/link"));
    EXPECT_EQ(ReadFile(peer.root + "/target"), "linked");
    EXPECT_NE(transcript.text.find("RPUT_CHECKING_DATE: Local file newer modified"), std::string::npos)
        << transcript.text;
    EXPECT_NE(transcript.text.find(", no need to upload\n"), std::string::npos);
    EXPECT_EQ(tw->quolt_state, IDLE);
  }
}

// vsftpd does not list UTF8, so with Latin-1 chosen a Japanese name cannot
// be sent. The mirror's date check refuses "日本.txt" before anything goes
// out; that file is left out as a plain put leaves it, the folder "東京"
// likewise, and the walk goes on past them (folder "b" comes after "a" in
// the walk). The one alert at the end names both.
TEST_F(WalkTest, APutMirrorLeavesOutNamesTheServersEncodingLacksAndGoesOn) {
  Setting<PrefULong> latin1(PreferredEncoding, kCFStringEncodingISOLatin1);
  testpeers::Vsftpd server;
  QUOLT_REQUIRE_PEER(server);
  const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC", tokyo = "\xE6\x9D\xB1\xE4\xBA\xAC";
  const std::string remote = server.Root() + "/m";
  MakeFolder(remote);
  WriteFile(remote + "/older", "old remote");
  const time_t now = std::time(nullptr);
  SetTime(remote + "/older", now - 10 * 86400);
  GiveToServer(server.Root());

  testpeers::TempFolder local("mirror-names");
  MakeFolder(local / "m");
  MakeFolder(local / "m/a");
  MakeFolder(local / "m/b");
  MakeFolder(local / ("m/" + tokyo));
  WriteFile(local / "m/older", "new local");
  WriteFile(local / "m/a/\xC3\x84rger.txt", "a Latin-1 name");
  WriteFile(local / ("m/a/" + japanese + ".txt"), "a Japanese name");
  WriteFile(local / "m/b/zeta.txt", "after the refusal");
  WriteFile(local / ("m/" + tokyo + "/inside.txt"), "in a folder Latin-1 cannot name");

  TransferWindow* tw =
      Open(kConnFTP, "127.0.0.1:" + std::to_string(server.Port()), server.User(), server.Password(), remote);
  TranscriptCapture transcript;
  ASSERT_TRUE(RunOn(tw, CMD_PUT, {}, {SpecOf(local / "m")}, PutWord(true, false))) << transcript.text;
  EXPECT_EQ(tw->quolt_state, IDLE) << transcript.text;

  // Everything Latin-1 can name went, the Latin-1 name as its bytes.
  std::set<std::string> stored;
  for (const auto& [path, what] : TreeOf(remote)) stored.insert(path);
  EXPECT_EQ(stored, (std::set<std::string>{"/a", "/a/\xC4rger.txt", "/b", "/b/zeta.txt", "/older"})) << transcript.text;
  EXPECT_EQ(ReadFile(remote + "/older"), "new local");
  EXPECT_EQ(ReadFile(remote + "/a/\xC4rger.txt"), "a Latin-1 name");
  EXPECT_EQ(ReadFile(remote + "/b/zeta.txt"), "after the refusal");

  // One alert, at the end, naming each item left out by its characters.
  ASSERT_EQ(Errors(tw).size(), 1u) << ErrorText(tw);
  const ShownError& shown = Errors(tw).front();
  EXPECT_EQ(shown.code, kFTPErrorNameNotInEncoding);
  EXPECT_NE(shown.detail.find(japanese + ".txt: "), std::string::npos) << shown.detail;
  EXPECT_NE(shown.detail.find("has no \"" + japanese + "\""), std::string::npos) << shown.detail;
  EXPECT_NE(shown.detail.find(tokyo + ": "), std::string::npos) << shown.detail;
  EXPECT_NE(shown.detail.find("has no \"" + tokyo + "\""), std::string::npos) << shown.detail;
}

}  // namespace
}  // namespace walktest
