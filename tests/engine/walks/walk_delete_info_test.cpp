// A recursive delete empties and removes a tree (its links deleted, never
// followed) and the window loses its row; Get Info counts a tree.
#include "tests/engine/walks/walk_test_support.h"

namespace walktest {
namespace {

TEST_F(WalkTest, DeleteRemovesATreeAndItsRowButNothingItsLinksPointAt) {
  Peers peers;
  for (const Peer& peer : peers.List()) {
    SCOPED_TRACE(peer.name);
    MakeTree(peer.root + "/tree", peer.root + "/outside");
    WriteFile(peer.root + "/kept", "stays");
    // Ownership is handed over only for what exists at this point, so this call has to follow the
    // last file made.
    GiveToServer(peer.root);
    TransferWindow* tw = Open(peer);
    // Code 0 means the name is not listed. RunOn would then pass "tree" as a plain file, and no
    // folder walk would be tested.
    ASSERT_NE(Listed(tw, "tree").code, 0);
    TranscriptCapture transcript;
    ASSERT_TRUE(RunOn(tw, CMD_DELETE, {"tree"})) << transcript.text;
    EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
    EXPECT_FALSE(Exists(peer.root + "/tree"));
    // Both links in the tree lead here, one to the folder and one to this file, so a delete that
    // followed either would show.
    EXPECT_EQ(ReadFile(peer.root + "/outside/secret"), "not to be fetched");
    EXPECT_EQ(ReadFile(peer.root + "/kept"), "stays");
    EXPECT_EQ(Listed(tw, "tree").code, 0);
    // A row that remains shows that "tree" is missing from a filled list, not from an empty one.
    EXPECT_NE(Listed(tw, "kept").code, 0);
    EXPECT_EQ(tw->quolt_state, IDLE);
  }
}

TEST_F(WalkTest, GetInfoCountsFilesFoldersAndBytesOfATree) {
  Peers peers;
  for (const Peer& peer : peers.List()) {
    SCOPED_TRACE(peer.name);
    MakeFolder(peer.root + "/info");
    MakeFolder(peer.root + "/info/sub");
    WriteFile(peer.root + "/info/ten", std::string(10, 'a'));
    WriteFile(peer.root + "/info/twenty", std::string(20, 'b'));
    WriteFile(peer.root + "/info/thirty", std::string(30, 'c'));
    WriteFile(peer.root + "/info/sub/five", std::string(5, 'd'));
    GiveToServer(peer.root);
    TransferWindow* tw = Open(peer);
    ASSERT_TRUE(RunOn(tw, CMD_GET_INFO, {"info"}));
    EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
    EXPECT_EQ(tw->command_values[kValueInfoFiles], 4u);
    // The chosen folder counts itself: "info" and "sub" make 2.
    EXPECT_EQ(tw->command_values[kValueInfoFolders], 2u);
    // 10 + 20 + 30 + 5 bytes; folders add nothing to the total.
    EXPECT_EQ(info_total_size(tw), 65);
    EXPECT_EQ(tw->quolt_state, IDLE);
  }
}

}  // namespace
}  // namespace walktest
