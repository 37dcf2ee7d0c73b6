#include "core/Errors.h"
#include "engine/WindowTable.h"
#include "net/CStreamOT.h"
#include "net/ControlConnection.h"
#include "net/WindowWakeup.h"
#include "platform/OSUtils/OSUtils.h"
#include "tests/engine/engine_test_support.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

TEST_F(WindowTableTest, AClosedRecordTakesANewKeyAndTheOldKeyFindsNothing) {
  SteppedWindows stepped;
  TransferWindow* tw = Take();
  const UInt32 old_key = tw->stream_key;
  ASSERT_NE(old_key, 0u);
  EXPECT_EQ(find_window_by_key(old_key), tw);

  free_window_record(tw);
  EXPECT_EQ(tw->window, nullptr);
  EXPECT_NE(tw->stream_key, 0u);
  EXPECT_NE(tw->stream_key, old_key);
  EXPECT_EQ(find_window_by_key(old_key), nullptr);

  // The record is the first free one again, and its new window has a key of
  // its own: a late wake-up of the old connection steps nothing.
  TransferWindow* again = Take();
  ASSERT_EQ(again, tw);
  EXPECT_NE(again->stream_key, old_key);
  post_window_wakeup(old_key);
  post_window_wakeup(again->stream_key);
  ASSERT_TRUE(LoopUntil([&] { return stepped.Steps(again) == 1; }));
  Drain();
  EXPECT_EQ(stepped.Steps(again), 1);
}

// A slot's record is made when a window first takes the slot: the slots no
// window has taken have none, and filling the table makes them one by one,
// in index order. Only this test fills the table.
TEST_F(WindowTableTest, RecordsAreMadeAsSlotsAreTakenAndWithEveryRecordOpenTheNextTakeFails) {
  int made = 0;
  while (made < kWindowTableSize && window_table_record(made) != nullptr) ++made;
  ASSERT_LT(made, kWindowTableSize) << "every slot has a record before the table was ever full";
  for (int i = made; i < kWindowTableSize; ++i) EXPECT_EQ(window_table_record(i), nullptr) << "slot " << i;

  std::vector<TransferWindow*> opened;
  for (int i = 0; i < kWindowTableSize; ++i) {
    TransferWindow* record = window_table_record(i);
    if (record != nullptr && record->window) continue;
    opened.push_back(Take());
    // The first free slot, with the record it had when it had one.
    EXPECT_EQ(window_table_record(i), opened.back()) << "slot " << i;
    if (record != nullptr) {
      EXPECT_EQ(opened.back(), record) << "slot " << i;
    }
    if (i + 1 < kWindowTableSize && i + 1 >= made) {
      EXPECT_EQ(window_table_record(i + 1), nullptr) << "slot " << i + 1;
    }
  }
  std::vector<std::pair<UInt32, const TransferWindowView*>> before;
  for (int i = 0; i < kWindowTableSize; ++i)
    before.emplace_back(window_table_record(i)->stream_key, window_table_record(i)->window.get());

  ErrorReportSuppressor quiet;
  try {
    take_free_window(std::make_unique<TestView>());
    ADD_FAILURE() << "a 257th record was taken";
  } catch (const OSError& error) {
    EXPECT_EQ(error.Number(), kWindowTableFull);
    // Said as what it is, not as a shortage of memory.
    EXPECT_EQ(LookUpErrorMessage("Mac OS", error.Number()).Message(), "too many connection windows are open");
  }
  for (int i = 0; i < kWindowTableSize; ++i) {
    EXPECT_EQ(window_table_record(i)->stream_key, before[size_t(i)].first) << "record " << i;
    EXPECT_EQ(window_table_record(i)->window.get(), before[size_t(i)].second) << "record " << i;
  }

  // One closed, one can be taken again.
  free_window_record(opened.back());
  EXPECT_EQ(Take(), opened.back());
}

// The greeting of a real FTP server arrives on a control connection that
// carries one window's key: that window is stepped to read it, the other
// open window never.
TEST_F(WindowTableTest, DataOnAControlConnectionWakesExactlyTheWindowOfItsKey) {
  testpeers::PyFtpServer server;
  SteppedWindows stepped;
  TransferWindow* quiet = Take();
  TransferWindow* talking = Take();

  auto* stream = new CStreamOT;
  stream->Init(talking->stream_key);
  ControlConnection control(stream);
  std::string greeting;
  stepped.step = [&](TransferWindow* tw) {
    ASSERT_EQ(tw, talking);
    char line[ControlConnection::kMaxLine + 1];
    if (greeting.empty() && control.Getline(line, ControlConnection::kMaxLine) == 0) greeting = line;
    clear_poll(tw);
  };
  ASSERT_EQ(control.Connect("127.0.0.1", StreamPort(server.Port()), 0, true, 0), 0);

  ASSERT_TRUE(LoopUntil([&] { return !greeting.empty(); })) << server.Log();
  EXPECT_EQ(greeting.substr(0, 4), "220 ");
  EXPECT_GE(stepped.Steps(talking), 1);
  EXPECT_EQ(stepped.Steps(quiet), 0);
}

// A step that reads every line the server sent at once is followed by one
// more step at most, not by one for every line it read: the control
// connection asks for a step after each line that leaves more behind, and
// a long listing would otherwise queue a message per line.
TEST_F(WindowTableTest, LinesReadInOneStepAskForOneMoreStepNotOnePerLine) {
  testpeers::PyFtpServer server;
  SteppedWindows stepped;
  TransferWindow* tw = Take();
  auto* stream = new CStreamOT;
  stream->Init(tw->stream_key);
  ControlConnection control(stream);
  bool asked = false;
  std::vector<std::string> reply;
  int lines_in_last_step = 0, steps_at_end = -1;
  stepped.step = [&](TransferWindow* stepping) {
    char line[ControlConnection::kMaxLine + 1];
    int lines = 0;
    while (steps_at_end < 0 && control.Getline(line, ControlConnection::kMaxLine) == 0) {
      ++lines;
      if (!asked) {
        // The greeting: HELP's answer is many lines, written at once.
        asked = true;
        ASSERT_EQ(control.Putline("HELP"), 0);
        continue;
      }
      reply.emplace_back(line);
      if (reply.back().substr(0, 4) == "214 ") {
        lines_in_last_step = lines;
        steps_at_end = stepped.Steps(stepping);
      }
    }
    clear_poll(stepping);
  };
  ASSERT_EQ(control.Connect("127.0.0.1", StreamPort(server.Port()), 0, true, 0), 0);
  ASSERT_TRUE(LoopUntil([&] { return steps_at_end >= 0; })) << server.Log();
  Drain();
  ASSERT_GE(reply.size(), 3u) << "HELP answered in " << reply.size() << " lines";
  EXPECT_LE(stepped.Steps(tw) - steps_at_end, 1)
      << "the last step read " << lines_in_last_step << " of the " << reply.size() << " lines";
}

TEST_F(WindowTableTest, OfTwoSchedulesTheEarlierTickWins) {
  SteppedWindows stepped;
  for (bool earlier_first : {true, false}) {
    SCOPED_TRACE(earlier_first ? "earlier first" : "later first");
    TransferWindow* tw = Take();
    const UInt32 now = TickCount();
    const UInt32 earlier = now + 6;        // a tenth of a second
    const UInt32 later = now + 60 * 3600;  // an hour
    schedule_window_wake(tw, earlier_first ? earlier : later);
    // The second through the streams' and protocol objects' path.
    schedule_window_wake_by_key(tw->stream_key, earlier_first ? later : earlier);
    EXPECT_EQ(tw->wake_tick, earlier);

    ASSERT_TRUE(LoopUntil([&] { return stepped.Steps(tw) == 1; }));
    EXPECT_EQ(tw->wake_tick, 0u);
    EXPECT_LT(TickCount(), later);
  }
}

TEST_F(WindowTableTest, AScheduleForATickAlreadyPastFiresAtOnce) {
  SteppedWindows stepped;
  TransferWindow* tw = Take();
  if (TickCount() < 600) QuoltAdvanceTickCount(600);
  const UInt32 past = TickCount() - 300;
  schedule_window_wake(tw, past);
  ASSERT_NE(tw->wake_timer, nullptr);
  EXPECT_LE(CFRunLoopTimerGetNextFireDate(tw->wake_timer), CFAbsoluteTimeGetCurrent());
  ASSERT_TRUE(LoopUntil([&] { return stepped.Steps(tw) == 1; }));
}

TEST_F(WindowTableTest, AnIdleMessageForAFreeRecordDoesNothing) {
  SteppedWindows stepped;
  TransferWindow* tw = Take();
  TransferWindow* sentinel = Take();
  free_window_record(tw);

  // Both ways of reaching a record: by its key and by the record itself.
  post_window_wakeup(tw->stream_key);
  post_window_idle(tw);
  // Messages are delivered in the order posted: once the sentinel has been
  // stepped, the free record's messages have been handled.
  post_window_idle(sentinel);
  ASSERT_TRUE(LoopUntil([&] { return stepped.Steps(sentinel) == 1; }));
  Drain();
  EXPECT_EQ(stepped.Steps(tw), 0);
  EXPECT_EQ(tw->poll_again, 0u);
  EXPECT_EQ(tw->wake_timer, nullptr);
}

TEST_F(WindowTableTest, ABusyRecordIsSteppedAgainOnceBusyClears) {
  SteppedWindows stepped;
  TransferWindow* tw = Take();
  tw->busy = 1;
  post_window_idle(tw);
  // The step was put off: the wake timer retries it.
  ASSERT_TRUE(LoopUntil([&] { return tw->wake_timer != nullptr; }));
  for (int i = 0; i < 20; ++i) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
  EXPECT_EQ(stepped.Steps(tw), 0);

  tw->busy = 0;
  ASSERT_TRUE(LoopUntil([&] { return stepped.Steps(tw) == 1; }));
}

// A step that leaves the poll on is followed by another as soon as the loop
// comes back; cancelling the poll by key lets the window rest.
TEST_F(WindowTableTest, AStepThatKeepsPollingIsSteppedAgainUntilThePollIsCancelled) {
  SteppedWindows stepped;
  TransferWindow* tw = Take();
  stepped.step = [&](TransferWindow* stepping) {
    if (stepped.Steps(stepping) == 3) cancel_idle_poll(stepping->stream_key);
  };
  post_window_idle(tw);
  ASSERT_TRUE(LoopUntil([&] { return stepped.Steps(tw) == 3; }));
  for (int i = 0; i < 20; ++i) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
  EXPECT_EQ(stepped.Steps(tw), 3);
  EXPECT_EQ(tw->poll_again, 0u);
}

// Streams may wake their window from outside the main thread; the lookup
// and the step still run on the main loop.
TEST_F(WindowTableTest, AWakeUpFromAnotherThreadStepsTheWindowOnTheMainLoop) {
  SteppedWindows stepped;
  TransferWindow* tw = Take();
  std::thread::id stepped_on;
  stepped.step = [&](TransferWindow* stepping) {
    stepped_on = std::this_thread::get_id();
    clear_poll(stepping);
  };
  const UInt32 key = tw->stream_key;
  std::thread waker([key] { post_window_wakeup(key); });
  waker.join();
  ASSERT_TRUE(LoopUntil([&] { return stepped.Steps(tw) == 1; }));
  EXPECT_EQ(stepped_on, std::this_thread::get_id());
}

}  // namespace
