/*
 * Checks the wording of the status line as pure functions of their arguments, table by table, with
 * no transfer record or view involved.
 */
#include "transfer/TransferStatusTexts.h"

#include <gtest/gtest.h>

namespace {

TEST(StatusTexts, ByteCounts) {
  // A unit is dropped when the reference shares it: 1536 against 2048 gives "1.5", but against
  // 3000000, which is in MB, "1.5KB". A zero reference keeps the unit. Gigabytes below ten take
  // two decimals, so one byte short of 10 * 2^30 rounds to "10.00GB", while the exact value gives
  // "10.0GB".
  struct {
    SInt64 value, reference;
    const char* text;
  } cases[] = {
      {1536, 0, "1.5KB"},
      {1536, 3000000, "1.5KB"},
      {1536, 2048, "1.5"},
      {500, 800, "500"},
      {500, 0, "500 bytes"},
      {0, 0, "0 bytes"},
      {1, 0, "1 byte"},
      {1, 800, "1"},
      {1048576, 0, "1.0MB"},
      {1048576, 2097152, "1.0"},
      {10737418240LL, 0, "10.0GB"},
      {10737418239LL, 0, "10.00GB"},
      {1073741824, 20000000000LL, "1.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(byte_count_text(c.value, c.reference), c.text) << c.value;
  EXPECT_EQ(rate_suffix_text(), "/s");
}

// Hours appear only from 3600 seconds on, and minutes are then padded to two digits: 3661 gives
// "1:01:01", 61 gives "1:01".
TEST(StatusTexts, TimeLeft) {
  EXPECT_EQ(time_left_text(0), "0:00");
  EXPECT_EQ(time_left_text(59), "0:59");
  EXPECT_EQ(time_left_text(61), "1:01");
  EXPECT_EQ(time_left_text(3600), "1:00:00");
  EXPECT_EQ(time_left_text(3661), "1:01:01");
}

TEST(StatusTexts, States) {
  struct {
    SInt16 state;
    bool done;
    const char* name;
    const char* last;
    const char* text;
    bool generic;
  } cases[] = {
      {106, true, "", "report.pdf", "Transfer of report.pdf complete.", false},
      {106, true, "", "", "Transfer complete.", false},
      {106, false, "", "report.pdf", "Connected.", false},
      {0, false, "", "", "Not Connected.", false},
      {112, false, "a.txt", "", "Getting a.txt", false},
      {112, false, "", "", "Getting file...", true},
      {113, false, "", "", "Putting file...", true},
      {205, false, "", "", "Receiving...", false},
      {205, false, "b", "", "Receiving b", false},
      {110, false, "x", "", "Changing folder?", false},
      {181, false, "x", "", "Checking x modification date...", false},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected value, so a call that leaves the flag unwritten fails
    // the row.
    bool generic = !c.generic;
    EXPECT_EQ(status_state_text(c.state, c.done, c.name, c.last, &generic), c.text) << c.state;
    EXPECT_EQ(generic, c.generic) << c.state;
  }
  // State 50 yields an empty text and an assertion message on stderr, so capturing must begin
  // before the call.
  testing::internal::CaptureStderr();
  EXPECT_EQ(status_state_text(50, false, "", "", nullptr), "");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Quolt ASSERT Failed txstatus:429"), std::string::npos);
}

}  // namespace
