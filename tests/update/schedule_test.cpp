// When automatic checks run, what they write, and when the next one is due.
#include "tests/update/UpdateCheckFixture.h"

#include <cmath>

namespace {

// A stand-in for the application: a window of the program's own nib, whose
// handlers go with it.
struct ScratchTarget {
  Utilities::Window window = IBNib("SoftwareUpdate").CreateWindow("Progress Window");
  Utilities::EventTarget Target() const { return window; }
};

using UpdateSchedule = UpdateCheckTest;

TEST_F(UpdateSchedule, ABuildWithoutAFeedNeverChecks) {
  // A build names both the feed and its key, or neither.
  EXPECT_EQ(BuildUpdateFeed().list_base.empty(), BuildUpdateFeed().public_key.empty());
  SetUpdateFeed(UpdateFeed{});
  PutList({{"Quolt 0.2"}});
  ScratchTarget application;
  InstallUpdateCheck(application.Target());
  EXPECT_TRUE(timers_.empty()) << "a timer was installed";
  EXPECT_FALSE(ItemEnabled(application.Target().GetEventTarget(), kCommandCheckForUpdates));
  EXPECT_FALSE(SendCommand(application.Target().GetEventTarget(), kCommandCheckForUpdates));
  // Ten minutes go by: nothing is asked of anyone.
  for (int minute = 0; minute < 10; ++minute) {
    now_ += 60;
    QCoreApplication::processEvents();
  }
  EXPECT_FALSE(CurrentUpdateProgressWindow());
  EXPECT_TRUE(asked_hosts_.empty());
  EXPECT_EQ(peer_.Log(), "");
  EXPECT_TRUE(transcript_.empty());
}

TEST_F(UpdateSchedule, TheFirstFiringOfAFirstLaunchChecksAndSchedulesFromTheRetrievedList) {
  PutList({{"Quolt 0.2", "10.5.0"}});  // nothing for this system
  ScratchTarget application;
  InstallUpdateCheck(application.Target());
  ASSERT_EQ(timers_.size(), 1u);
  EXPECT_EQ(timers_[0].delay, 120.0);
  EXPECT_EQ(timers_[0].interval, 60.0);
  EXPECT_TRUE(ItemEnabled(application.Target().GetEventTarget(), kCommandCheckForUpdates));

  random_ = 32767;
  timers_[0].fire();
  EXPECT_EQ(asked_hosts_, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(TranscriptLines("Update check started at "), 1);
  ASSERT_TRUE(CurrentUpdateProgressWindow());
  EXPECT_FALSE(CurrentUpdateProgressWindow()->IsVisible()) << "an automatic check shows no window";
  ASSERT_TRUE(CheckEnds());
  EXPECT_FALSE(CurrentUpdateProgressWindow());
  EXPECT_NE(peer_.Log().find(std::string("GET ") + kListPath + " | Quolt A (10.4; EN) |"), std::string::npos)
      << peer_.Log();
  EXPECT_EQ(peer_.Requests(std::string(kListPath) + ".sig"), 1);
  EXPECT_TRUE(notes_.empty()) << "an automatic check is silent about being up to date";
  EXPECT_TRUE(failures_.texts.empty());
  EXPECT_EQ(UpdateLastCheck.Get(), kStart);
  EXPECT_EQ(UpdateSuccessfulCheck.Get(), kStart);
  EXPECT_NEAR(UpdateNextCheck.Get(), kStart + 60480.0 * (1.0 + 32767.0 / 131070.0), 0.5);
}

TEST_F(UpdateSchedule, SkippedLinesAreWrittenOncePerScheduledTimeAndNotOnAFirstLaunch) {
  ScratchTarget application;
  InstallUpdateCheck(application.Target());
  ASSERT_EQ(timers_.size(), 1u);
  // A first launch with the host out of reach: 0.0 was "reported" already.
  reachable_ = false;
  timers_[0].fire();
  EXPECT_TRUE(transcript_.empty());
  EXPECT_FALSE(CurrentUpdateProgressWindow());

  // A check scheduled the next one; the firings before it write one line.
  reachable_ = true;
  ScheduleNextUpdateCheck(false);
  const double next = UpdateNextCheck.Get();
  ASSERT_GT(next, now_);
  for (int firing = 0; firing < 3; ++firing) {
    now_ += 60;
    timers_[0].fire();
  }
  ASSERT_EQ(transcript_.size(), 1u);
  EXPECT_EQ(transcript_[0].rfind("Update check skipped at ", 0), 0u) << transcript_[0];
  EXPECT_NE(transcript_[0].find(" (next check after "), std::string::npos);
  // Due exactly now is not yet due.
  now_ = next;
  timers_[0].fire();
  EXPECT_FALSE(CurrentUpdateProgressWindow());
  EXPECT_EQ(peer_.Log(), "");
}

TEST_F(UpdateSchedule, TheNextCheckIsATenthOfTheIntervalWhileTheLastListIsRecent) {
  struct Case {
    const char* what;
    bool retrieved;
    double last_list_age;  // seconds before now; negative: none retrieved before
    double interval;
    SInt16 r;
    double base_delay;
  };
  const Case cases[] = {
      {"a retrieved list, r 0", true, -1, 604800.0, 0, 60480.0},
      {"a retrieved list, r at its top", true, -1, 604800.0, 32767, 60480.0},
      {"a retrieved list, r at its bottom", true, -1, 604800.0, -32767, 60480.0},
      {"a failed attempt 10 days after the last list", false, 10 * 86400.0, 604800.0, 0, 60480.0},
      {"a failed attempt 11 days after the last list", false, 11 * 86400.0, 604800.0, 0, 604800.0},
      {"11 days, r at its bottom", false, 11 * 86400.0, 604800.0, -32767, 604800.0},
      {"no interval", true, -1, 0.0, 32767, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    now_ = kStart;
    random_ = c.r;
    AutoUpdateCheckInterval.Set(c.interval);
    UpdateSuccessfulCheck.Set(c.last_list_age < 0 ? 0.0 : kStart - c.last_list_age);
    ScheduleNextUpdateCheck(c.retrieved);
    EXPECT_EQ(UpdateLastCheck.Get(), kStart);
    EXPECT_EQ(UpdateSuccessfulCheck.Get(), c.retrieved ? kStart : kStart - c.last_list_age);
    // The factor is 1 + r / 131070 (0.75 to 1.25), in single precision.
    const double factor = 1.0 + double(c.r) / 131070.0;
    EXPECT_GE(factor, 0.749);
    EXPECT_LE(factor, 1.251);
    EXPECT_NEAR(UpdateNextCheck.Get() - kStart, c.base_delay * factor, std::max(0.5, c.base_delay * 1e-6));
  }
}

TEST_F(UpdateSchedule, WithAutomaticChecksOffNothingIsWrittenButTheCommandStillChecks) {
  PutList({{"Quolt 0.2", "10.5.0"}});
  ScratchTarget application;
  InstallUpdateCheck(application.Target());
  ASSERT_EQ(timers_.size(), 1u);
  AutoCheckForUpdates.Set(false);
  for (int firing = 0; firing < 3; ++firing) {
    now_ += 3600;
    timers_[0].fire();
  }
  EXPECT_TRUE(transcript_.empty());
  EXPECT_TRUE(asked_hosts_.empty());
  EXPECT_EQ(peer_.Log(), "");

  ASSERT_TRUE(SendCommand(application.Target().GetEventTarget(), kCommandCheckForUpdates));
  ASSERT_TRUE(CurrentUpdateProgressWindow());
  EXPECT_TRUE(CurrentUpdateProgressWindow()->IsVisible());
  ASSERT_TRUE(CheckEnds());
  EXPECT_NE(peer_.Log().find(std::string("GET ") + kListPath + " | Quolt M (10.4; EN) |"), std::string::npos)
      << peer_.Log();
  EXPECT_EQ(notes_, std::vector<std::string>{"Your copy of Quolt is up to date."});
  EXPECT_EQ(UpdateSuccessfulCheck.Get(), now_);
  EXPECT_TRUE(transcript_.empty());
}

}  // namespace
