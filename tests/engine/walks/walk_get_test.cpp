// Recursive gets of folder trees from pyftpdlib, vsftpd and sshd: the tree
// rebuilt in the chosen folder byte for byte, links neither entered nor
// fetched, and the depth limit of the folder stack.
#include "tests/engine/walks/walk_test_support.h"

namespace walktest {
namespace {

TEST_F(WalkTest, GetRebuildsAFolderTreeWithoutFollowingLinks) {
  Peers peers;
  for (const Peer& peer : peers.List()) {
    SCOPED_TRACE(peer.name);
    testpeers::TempFolder outside("outside");
    MakeTree(peer.root + "/tree", outside / "target");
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

}  // namespace
}  // namespace walktest
