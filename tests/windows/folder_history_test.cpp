// The folders a window has shown: the engine adds each folder it lists,
// Back walks back through them, and the history goes with the connection
// only when the window drops its listing.
#include "tests/windows/ftp_windows_fixture.h"

#include "engine/Disconnect.h"
#include "engine/FolderHistory.h"
#include "tests/support/TestPeers.h"
#include "windows/transfer/TransferToolbar.h"

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

namespace {

using Entries = std::deque<std::string>;

TEST(FolderHistoryValue, OnlyAFolderEqualToTheNewestIsNotAddedAgain) {
  struct Case {
    std::vector<std::string> visits;
    Entries entries;
  };
  for (const Case& c : {Case{{"/a", "/b", "/c"}, {"/c", "/b", "/a"}}, Case{{"/a", "/a", "/a"}, {"/a"}},
                        Case{{"/a", "/b", "/a"}, {"/a", "/b", "/a"}}, Case{{"/a", "/A"}, {"/A", "/a"}}}) {
    FolderHistory history;
    for (const std::string& path : c.visits) history.push(path);
    EXPECT_EQ(history.entries(), c.entries) << c.visits.size() << " visits, first " << c.visits.front();
    EXPECT_EQ(history.has_previous(), c.entries.size() > 1);
    if (history.has_previous()) {
      EXPECT_EQ(history.peek_previous(), c.entries[1]);
      EXPECT_EQ(history.entries(), c.entries);  // peeking changes nothing
    }
  }
}

TEST(FolderHistoryValue, BackTakesTheCurrentAndThePreviousFolder) {
  FolderHistory history;
  for (const char* path : {"/a", "/b", "/c"}) history.push(path);
  EXPECT_EQ(history.pop_previous(), "/b");
  EXPECT_EQ(history.entries(), Entries{"/a"});
  history.push("/b");
  EXPECT_EQ(history.pop_previous(), "/a");
  EXPECT_TRUE(history.empty());
  history.push("/a");
  history.clear();
  EXPECT_FALSE(history.has_previous());
  EXPECT_THROW(history.pop_previous(), std::logic_error);
}

class FolderHistoryOnServer : public FtpWindows {
 protected:
  void SetUp() override {
    FtpWindows::SetUp();
    for (const char* folder : {"/a", "/b", "/c"}) ASSERT_EQ(mkdir((server_.Root() + folder).c_str(), 0755), 0);
    account_ = std::string("ftp://") + server_.User() + ":" + server_.Password() +
               "@127.0.0.1:" + std::to_string(server_.Port());
  }
  // Lists the folder in the account's window.
  TransferWindow* Visit(const std::string& path) {
    TransferWindow* tw = Issue(account_ + path + "/");
    EXPECT_TRUE(tw != nullptr && Listed(tw)) << path;
    return tw;
  }
  static const FolderHistory& History(TransferWindow* tw) { return tw->window->folder_history; }
  // The Back command's use of the history: both entries go, the change to
  // the previous folder pushes it again; a failed change puts the history
  // back as it was.
  bool Back(TransferWindow* tw) {
    const FolderHistory before = tw->window->folder_history;
    const std::string previous = tw->window->folder_history.pop_previous();
    EXPECT_EQ(Issue(account_ + previous + "/"), tw);
    EXPECT_TRUE(Rests(tw));
    if (tw->file_list_valid && previous == tw->list_dir) return true;
    tw->window->folder_history = before;
    return false;
  }
  std::string BackTooltip(TransferWindow* tw) {
    std::string tooltip;
    ObjectOf(tw)->toolbar.ForEachItem([&](HIToolbarItemRef item) {
      if (Utilities::GetToolbarItemIdentifier(item) != toolbar_item_identifier("back")) return;
      CFStringRef text = nullptr;
      HIToolbarItemCopyHelpText(item, &text, nullptr);
      tooltip = Utilities::CFStringToUTF8(text);
      CFRelease(text);
    });
    return tooltip;
  }

  testpeers::PyFtpServer server_;
  std::string account_;
};

TEST_F(FolderHistoryOnServer, BackListsTheFoldersInTheReverseOrderOfTheVisits) {
  // The log-in folder comes first.
  TransferWindow* tw = Visit("/a");
  ASSERT_NE(tw, nullptr);
  ASSERT_EQ(Visit("/b"), tw);
  ASSERT_EQ(Visit("/c"), tw);
  EXPECT_EQ(History(tw).entries(), (Entries{"/c", "/b", "/a", "/"}));
  EXPECT_EQ(BackTooltip(tw), "Go back to the previous folder (b).");

  // A refresh lists the same folder again: nothing is added.
  ASSERT_EQ(Visit("/c"), tw);
  EXPECT_EQ(History(tw).entries(), (Entries{"/c", "/b", "/a", "/"}));

  ASSERT_TRUE(Back(tw));
  EXPECT_STREQ(tw->list_dir, "/b");
  EXPECT_EQ(History(tw).entries(), (Entries{"/b", "/a", "/"}));
  EXPECT_EQ(BackTooltip(tw), "Go back to the previous folder (a).");
  ASSERT_TRUE(Back(tw));
  EXPECT_STREQ(tw->list_dir, "/a");
  EXPECT_EQ(History(tw).entries(), (Entries{"/a", "/"}));
  // The root has no name of its own.
  EXPECT_EQ(BackTooltip(tw), "Go back to the previous folder (/).");
  ASSERT_TRUE(Back(tw));
  EXPECT_STREQ(tw->list_dir, "/");
  EXPECT_EQ(History(tw).entries(), Entries{"/"});
  EXPECT_FALSE(has_previous_folder(tw));
  EXPECT_EQ(BackTooltip(tw), "Go back to the previous folder.");

  // Only equality with the newest counts: a, b, a are three more entries.
  ASSERT_EQ(Visit("/a"), tw);
  ASSERT_EQ(Visit("/b"), tw);
  ASSERT_EQ(Visit("/a"), tw);
  EXPECT_EQ(History(tw).entries(), (Entries{"/a", "/b", "/a", "/"}));
}

TEST_F(FolderHistoryOnServer, ABackWhoseChangeFailsLeavesTheHistoryAsItWas) {
  TransferWindow* tw = Visit("/a");
  ASSERT_NE(tw, nullptr);
  Visit("/b");
  Visit("/c");
  ASSERT_EQ(rmdir((server_.Root() + "/b").c_str()), 0);
  EXPECT_FALSE(Back(tw));
  EXPECT_STRNE(tw->list_dir, "/b");
  EXPECT_EQ(History(tw).entries(), (Entries{"/c", "/b", "/a", "/"}));
  EXPECT_TRUE(DismissErrorSheet(tw));
}

TEST_F(FolderHistoryOnServer, OnlyADisconnectionThatDropsTheListingClearsTheHistory) {
  TransferWindow* tw = Visit("/a");
  ASSERT_NE(tw, nullptr);
  Visit("/b");
  disconnect_window(tw, false, false);
  EXPECT_EQ(tw->quolt_state, IDLE_DISC);
  EXPECT_EQ(History(tw).entries(), (Entries{"/b", "/a", "/"}));
  EXPECT_EQ(BackTooltip(tw), "Go back to the previous folder (a).");

  disconnect_window(tw, true, false);
  EXPECT_EQ(tw->quolt_state, NOT_CONNECTED);
  EXPECT_TRUE(History(tw).empty());
  EXPECT_EQ(BackTooltip(tw), "Go back to the previous folder.");
}

}  // namespace
