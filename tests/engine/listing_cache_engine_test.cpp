// A folder listed once by the server is shown again from the listing cache
// when a window opens it later, without asking the server.
#include "net/ListingCache.h"
#include "prefs/Preferences.h"
#include "tests/engine/connection_test_support.h"
#include "tests/engine/login_test_support.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A window on screen that keeps the rows and the listing date it was shown.
class ListingView : public RecordingView {
 public:
  void StateChanged(SInt16, SInt16 new_state) override { states.push_back(new_state); }
  void AddRows(const std::vector<UInt32>& ids) override { rows_added += ids.size(); }
  void ShowListDate(UInt64 date) override { list_dates.push_back(date); }
  std::vector<SInt16> states;
  size_t rows_added = 0;
  std::vector<UInt64> list_dates;
};

struct OpenedWindow {
  TransferWindow* tw = nullptr;
  ListingView* view = nullptr;
  std::vector<std::string> errors;
};

// A new window that the engine connects to the folder, run until it rests.
void OpenAndList(OpenedWindow& opened, const std::string& host, const char* user, const char* password,
                 const char* folder) {
  auto view = std::make_unique<ListingView>();
  opened.view = view.get();
  TransferWindow* tw = opened.tw = take_free_window(std::move(view));
  tw->in_use = 1;
  tw->conn_kind = kConnFTP;
  new_item_list(&tw->file_list);
  new_item_list(&tw->namelist);
  tw->error_handler = ErrorHandler([&opened] {
    try {
      throw;
    } catch (...) {
      opened.errors.push_back(DescribeCurrentException().text);
    }
  });
  set_window_host(tw, host.c_str());
  set_window_user(tw, user);
  set_window_password(tw, password);
  copyCStringBounded(tw->initial_path, folder, sizeof tw->initial_path);
  set_conn_state(tw, CONNECTING);
  ASSERT_TRUE(LoopUntil([&] { return tw->quolt_state == IDLE || tw->quolt_state == NOT_CONNECTED; }))
      << conn_state_name(tw->quolt_state);
  ASSERT_EQ(tw->quolt_state, IDLE) << (opened.errors.empty() ? "" : opened.errors[0]);
}

std::vector<std::string> Names(TransferWindow* tw) {
  std::vector<std::string> names;
  item_rec item;
  for (SInt32 row = 1; get_item_at_row(tw->file_list, row, &item); ++row) names.push_back(item.name);
  std::sort(names.begin(), names.end());
  return names;
}

void SetAge(const std::string& path, time_t seconds) {
  const time_t when = time(nullptr) - seconds;
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The cache file lives in the preferences folder: the steps run in a new
// process whose home is a temporary folder of their own.
TEST(ListingCacheThroughTheEngine, AFolderListedBeforeIsShownWithoutAskingTheServer) {
  testpeers::TempFolder home("engine-cache-home");
  EXPECT_EQ(
      testpeers::RunTestsInNewProcess("ListingCacheThroughTheEngineSteps.DISABLED_ListsOnceThenShowsTheCachedListing",
                                      {{"HOME", home.Path()}, {"XDG_CONFIG_HOME", home.Path() + "/config"}}),
      0);
}

TEST(ListingCacheThroughTheEngineSteps, DISABLED_ListsOnceThenShowsTheCachedListing) {
  make_window_table();
  ReadyFTPTestSettings();
  LoginStatesInstalled installed;
  Setting<bool> use_cache(IgnoreCache, false);
  listing_cache_startup();
  testpeers::PyFtpServer server;
  mkdir((server.Root() + "/sub").c_str(), 0755);
  std::ofstream(server.Root() + "/sub/one.txt") << "one";
  std::ofstream(server.Root() + "/sub/two.txt") << "two";
  // Unchanged for a month: its listing is trusted for well over a day.
  for (const char* name : {"/sub/one.txt", "/sub/two.txt"}) SetAge(server.Root() + name, 30 * 86400);
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  const std::vector<std::string> expected{"one.txt", "two.txt"};

  OpenedWindow first;
  OpenAndList(first, host, server.User(), server.Password(), "/sub");
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  EXPECT_EQ(Names(first.tw), expected);
  ASSERT_TRUE(server.LogShows("listing command")) << server.Log();
  const size_t listed = Count(server.Log(), "listing command");
  if (first.tw->gftp) first.tw->gftp->close_session();
  free_window_record(first.tw);

  OpenedWindow second;
  OpenAndList(second, host, server.User(), server.Password(), "/sub");
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  EXPECT_EQ(Names(second.tw), expected);
  EXPECT_EQ(second.view->rows_added, expected.size());
  ASSERT_FALSE(second.view->list_dates.empty());
  EXPECT_NE(second.view->list_dates.back(), 0u);
  EXPECT_STREQ(second.tw->list_dir, "/sub");
  // The server was asked for the folder once, by the first window only; its
  // log is read after the second session ended, so nothing is still on the way.
  if (second.tw->gftp) second.tw->gftp->close_session();
  ASSERT_TRUE(testpeers::WaitFor([&] { return Count(server.Log(), "FTP session closed") >= 2; })) << server.Log();
  EXPECT_EQ(Count(server.Log(), "listing command"), listed) << server.Log();
  free_window_record(second.tw);

  // A folder whose newest entry changed less than a day before it was
  // listed is never taken from the cache: the server is asked each time.
  {
    mkdir((server.Root() + "/fresh").c_str(), 0755);
    std::ofstream(server.Root() + "/fresh/new.txt") << "new";
    SetAge(server.Root() + "/fresh/new.txt", 86400 - 60);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      const size_t before = Count(server.Log(), "listing command");
      OpenedWindow opened;
      OpenAndList(opened, host, server.User(), server.Password(), "/fresh");
      ASSERT_FALSE(::testing::Test::HasFatalFailure());
      EXPECT_EQ(Names(opened.tw), std::vector<std::string>{"new.txt"});
      EXPECT_TRUE(testpeers::WaitFor([&] { return Count(server.Log(), "listing command") > before; }))
          << server.Log();
      if (opened.tw->gftp) opened.tw->gftp->close_session();
      free_window_record(opened.tw);
    }
  }

  // With the cache ignored the folder is listed by the server again.
  {
    Setting<bool> ignore(IgnoreCache, true);
    OpenedWindow third;
    OpenAndList(third, host, server.User(), server.Password(), "/sub");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    EXPECT_EQ(Names(third.tw), expected);
    EXPECT_TRUE(testpeers::WaitFor([&] { return Count(server.Log(), "listing command") > listed; }));
    if (third.tw->gftp) third.tw->gftp->close_session();
    free_window_record(third.tw);
  }
  listing_cache_close();
  RunUntil([] { return CTask::ReapEndedChildren().empty(); });
}

}  // namespace
