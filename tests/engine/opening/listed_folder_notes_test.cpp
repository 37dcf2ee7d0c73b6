// Each listed folder becomes the first of the recent connections: one per
// host and user, newest first, without its password, at most
// MaxRecentConnections, and read back by the next start. Also: how names
// are viewed, a search's results as a shortcut list, and the lock that
// follows each change of a window's state.
#include "core/DateUtilities.h"
#include "engine/ListedFolderNotes.h"
#include "engine/SecurityLock.h"
#include "remote/RecentConnections.h"
#include "tests/engine/opening/opening_test_support.h"
#include "tests/support/Process.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace {

SInt64 Now() {
  SInt64 seconds = 0;
  getLocalDateTime(&seconds);
  return seconds;
}

std::vector<std::string> RecentURLs() {
  std::vector<std::string> urls;
  ShortcutRecord record;
  for (SInt32 position = 1; shortcut_list_get(&RecentConnectionsList(), position, &record); ++position)
    urls.push_back(shortcut_record_url(&record));
  return urls;
}

std::vector<std::string> RecentNames() {
  std::vector<std::string> names;
  ShortcutRecord record;
  for (SInt32 position = 1; shortcut_list_get(&RecentConnectionsList(), position, &record); ++position)
    names.push_back(shortcut_record_name(&record));
  return names;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class ListedFolders : public OpeningTest {
 protected:
  void SetUp() override {
    OpeningTest::SetUp();
    if (std::getenv("QUOLT_RECENT_READ_BACK") != nullptr) return;
    shortcut_list_clear(&RecentConnectionsList());
    SaveRecentConnections();
  }
  // Opens the folder in a new window and waits until its listing is done.
  void List(const std::string& url) {
    SCOPED_TRACE(url);
    // Records of one second sort by name: each listing gets a second of
    // its own, so that the newest is the first.
    SInt64 start = Now();
    ASSERT_TRUE(OpeningLoopUntil([&] { return Now() != start; }));
    open_shortcut_record(Shortcut(url, kItemFolder));
    TransferWindow* tw = NewWindow();
    ASSERT_NE(tw, nullptr);
    ASSERT_TRUE(OpeningLoopUntil([&] {
      return (tw->quolt_state == IDLE && tw->file_list_valid) || !tw->window || tw->quolt_state == NOT_CONNECTED;
    }));
    ASSERT_EQ(tw->quolt_state, IDLE);
    if (tw->gftp) tw->gftp->close_session();
    free_window_record(tw);
  }
};

TEST_F(ListedFolders, ListingsAsTwoUsersLeaveOneRecentConnectionEach) {
  if (const char* expected = std::getenv("QUOLT_RECENT_READ_BACK")) {
    // A new start reads the list back as it was saved.
    LoadRecentConnections();
    EXPECT_EQ(Joined(RecentURLs()), expected);
    return;
  }
  testpeers::PyFtpServer server;
  std::filesystem::create_directories(server.Root() + "/dir");
  const std::string at = "127.0.0.1:" + std::to_string(server.Port());
  List("ftp://test:secret@" + at + "/dir/");
  List("ftp://" + at + "/");
  List("ftp://test:secret@" + at + "/");
  // The second listing as test replaced the first; anonymous keeps its own.
  EXPECT_EQ(RecentURLs(), (std::vector<std::string>{"ftp://test:@" + at + "/", "ftp://" + at + "/"}));
  // The server's port is not FTP's own, so the names show it.
  EXPECT_EQ(RecentNames(), (std::vector<std::string>{"test@" + at, at}));
  List("ftp://test:secret@" + at + "/dir/");
  EXPECT_EQ(RecentURLs(), (std::vector<std::string>{"ftp://test:@" + at + "/dir/", "ftp://" + at + "/"}));
  EXPECT_EQ(RecentNames(), (std::vector<std::string>{"test@" + at + " -- dir", at}));

  // No password is kept, in the list or in the file; the next start finds
  // the same list.
  const std::string expected = Joined(RecentURLs());
  EXPECT_EQ(expected.find("secret"), std::string::npos);
  ASSERT_EQ(testpeers::RunTestsInNewProcess("ListedFolders.ListingsAsTwoUsersLeaveOneRecentConnectionEach",
                                            {{"QUOLT_RECENT_READ_BACK", expected}}),
            0);

  // The list never grows past MaxRecentConnections, however small.
  {
    Setting<PrefULong> most(MaxRecentConnections, 1);
    List("ftp://" + at + "/dir/");
    EXPECT_EQ(RecentURLs(), std::vector<std::string>{"ftp://" + at + "/dir/"});
  }
  {
    Setting<PrefULong> none(MaxRecentConnections, 0);
    List("ftp://test:secret@" + at + "/");
    EXPECT_TRUE(RecentURLs().empty());
  }
}

TEST_F(ListedFolders, NamesAreViewedByTheirTypes) {
  struct Case {
    const char* name;
    const char* view_type;
    bool media;
  };
  const Case cases[] = {
      {"notes.txt", "public.text", false},
      {"page.html", "public.text", false},
      {"photo.png", "public.image", true},
      {"photo.jpg", "public.image", true},
      {"song.mp3", "public.audio", true},
      {"movie.mp4", "public.video", true},
      {"archive.zip", "public.data", false},
      {"ftp://ftp.example.org/pub/pictures/photo.png", "public.data", true},
      {"ftp://ftp.example.org/pub/notes.txt", "public.data", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name).rfind("ftp://", 0) != 0) {
      EXPECT_EQ(view_type_for_name(c.name), c.view_type);
    }
    EXPECT_EQ(is_media_name(c.name), c.media);
  }
}

TEST_F(ListedFolders, SearchResultsOpenAsAShortcutList) {
  SteppedWindows held;
  TransferWindow* tw = take_free_window(std::make_unique<TestView>());
  tw->in_use = 1;
  set_window_host(tw, "127.0.0.1:2121");
  set_window_user(tw, "test");
  std::strcpy(tw->home_dir, "/home/test");
  std::strcpy(tw->work_dir, "/home/test/pub");
  tw->work_dir_valid = 1;
  copyCStringBounded(tw->cur_name.name, "report", sizeof tw->cur_name.name);
  new_item_list(&tw->namelist);
  for (const char* name : {"b/report.txt", "a/report.pdf"}) {
    item_rec item;
    init_item(&item);
    copyCStringBounded(item.name, name, sizeof item.name);
    item.code = kItemFile;
    append_item(tw->namelist, &item, nullptr);
  }
  std::string title;
  std::vector<std::string> urls;
  ListedFolderHooks saved = listed_folder_hooks();
  listed_folder_hooks().open_shortcut_list_window = [&](const std::string& shown,
                                                        const std::vector<ShortcutRecord>& records) {
    title = shown;
    for (const ShortcutRecord& record : records) urls.push_back(shortcut_record_url(&record));
    return OSErr(noErr);
  };
  show_search_results(tw);
  EXPECT_EQ(title, "127.0.0.1:2121:report");
  // In the server's order, not sorted.
  EXPECT_EQ(urls, (std::vector<std::string>{"ftp://test@127.0.0.1:2121/%2Fhome/test/pub/b/report.txt",
                                            "ftp://test@127.0.0.1:2121/%2Fhome/test/pub/a/report.pdf"}));
  EXPECT_TRUE(alerts_shown.empty());

  // A window that cannot open is said in an alert.
  listed_folder_hooks().open_shortcut_list_window = [](const std::string&, const std::vector<ShortcutRecord>&) {
    return OSErr(memFullErr);
  };
  show_search_results(tw);
  EXPECT_EQ(alerts_shown.size(), 1u);
  listed_folder_hooks() = saved;
  free_window_record(tw);
}

// A window on screen that keeps each lock it was told to show.
class LockView : public TestView {
 public:
  void StateChanged(SInt16, SInt16) override { ++changes; }
  void ShowSecurityLock(const SecurityLockDisplay& lock) override { locks.push_back(lock); }
  int changes = 0;
  std::vector<SecurityLockDisplay> locks;
};

TEST_F(ListedFolders, TheLockFollowsEveryChangeOfState) {
  struct Case {
    SInt32 kind;
    bool shown;
    std::optional<bool> closed;
  };
  const Case cases[] = {{kConnSFTP, true, true}, {kConnFTPGSSAPI, true, false}, {kConnFTP, false, std::nullopt}};
  {
    SteppedWindows held;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.kind);
      auto view = std::make_unique<LockView>();
      LockView* shown = view.get();
      TransferWindow* tw = take_free_window(std::move(view));
      tw->conn_kind = c.kind;
      set_conn_state(tw, CONNECTING);
      ASSERT_EQ(shown->locks.size(), 1u);
      EXPECT_EQ(shown->locks[0].shown, c.shown);
      if (c.shown) {
        EXPECT_EQ(shown->locks[0].closed, c.closed);
      }
      free_window_record(tw);
    }
  }
  // Through a whole log-in and listing the lock is refreshed as a command
  // starts and as it ends; between two working states it may wait for the
  // next tenth of a second. Plain FTP keeps it hidden.
  testpeers::PyFtpServer server;
  auto view = std::make_unique<LockView>();
  LockView* shown = view.get();
  TransferWindow* tw = take_free_window(std::move(view));
  tw->in_use = 1;
  new_item_list(&tw->file_list);
  new_item_list(&tw->namelist);
  set_window_host(tw, ("127.0.0.1:" + std::to_string(server.Port())).c_str());
  set_window_user(tw, server.User());
  set_window_password(tw, server.Password());
  set_conn_state(tw, CONNECTING);
  ASSERT_TRUE(OpeningLoopUntil([&] { return tw->quolt_state == IDLE && tw->file_list_valid; }))
      << conn_state_name(tw->quolt_state);
  EXPECT_GT(shown->changes, 3);
  EXPECT_GE(shown->locks.size(), 2u);
  EXPECT_LE(int(shown->locks.size()), shown->changes);
  for (const SecurityLockDisplay& lock : shown->locks) EXPECT_FALSE(lock.shown);
  if (tw->gftp) tw->gftp->close_session();
  free_window_record(tw);
}

}  // namespace
