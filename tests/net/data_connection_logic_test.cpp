// The choice of passive or active mode for data connections, their
// deadlines, and which failure is reported.
#include "net/DataConnectionLogic.h"
#include "platform/OSUtils/OSUtils.h"
#include "prefs/Preferences.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs one attempt in the mode asked for, whatever the policy would choose,
// and fails it.
void FailAttempt(bool passive) {
  // With the adaptive policy off the mode follows the preference, so setting the preference picks
  // the mode. The caller's preference is put back at the end, while the policy is left switched
  // on.
  bool preferred = PreferPassiveMode.Get();
  UseDataConnectionMagic.Set(false);
  PreferPassiveMode.Set(passive);
  DataConnectionLogic logic;
  logic.BeginTransfer();
  logic.UsePassive();
  passive ? logic.StartPassive() : logic.StartActive();
  // The failure goes into the process-wide counts, which outlive this local object. That is all
  // the helper is called for.
  logic.Failed(-3260, "", 20);
  UseDataConnectionMagic.Set(true);
  PreferPassiveMode.Set(preferred);
}

// The process-wide failure counts decide a new connection's first mode;
// equal counts leave it to the preference.
void BalanceProcessCounts() {
  while (DataConnectionLogic::TotalActiveFailures() < DataConnectionLogic::TotalPassiveFailures()) FailAttempt(false);
  while (DataConnectionLogic::TotalPassiveFailures() < DataConnectionLogic::TotalActiveFailures()) FailAttempt(true);
}

// Every test starts with equal failure counts, the adaptive policy on and passive mode preferred.
// The counts outlast each test, so SetUp evens them out by failing more attempts in the mode that
// is behind: with 3 passive failures and 1 active, two active attempts are failed.
class DataConnectionPolicy : public testing::Test {
 protected:
  void SetUp() override {
    BalanceProcessCounts();
    UseDataConnectionMagic.Set(true);
    PreferPassiveMode.Set(true);
  }
  void TearDown() override {
    UseDataConnectionMagic.Set(true);
    PreferPassiveMode.Set(true);
  }

  // Asks for the next mode and starts the attempt in it.
  static bool Start(DataConnectionLogic& logic) {
    // The mode is asked for once and the matching start follows, so the attempt and its later
    // failure belong to the same mode.
    bool passive = logic.UsePassive();
    passive ? logic.StartPassive() : logic.StartActive();
    return passive;
  }

  SInt16 status = 0;
  char text[DataConnectionLogic::kErrorTextSize] = "";
};

// With the policy off, failures change nothing: the mode stays passive for all four attempts, no
// deadline applies (0x7FFFFFFF), and each failure is reported as it came with no retry.
TEST_F(DataConnectionPolicy, WithoutTheAdaptivePolicyTheConfiguredModeIsAlwaysUsed) {
  UseDataConnectionMagic.Set(false);
  DataConnectionLogic logic;
  logic.BeginTransfer();
  for (int attempt = 0; attempt < 4; ++attempt) {
    EXPECT_TRUE(Start(logic));
    UInt32 deadline = 0;
    EXPECT_FALSE(logic.TimedOut(&deadline));
    EXPECT_EQ(deadline, 0x7FFFFFFFu);
    logic.Failed(-3260, "refused", 20);
    EXPECT_FALSE(logic.ShouldRetry(false, &status, text));
    EXPECT_EQ(status, -3260);
    EXPECT_STREQ(text, "refused");
  }
}

TEST_F(DataConnectionPolicy, AFreshConnectionStartsInThePreferredModeAndRetriesInTheOther) {
  DataConnectionLogic logic;
  logic.BeginTransfer();
  EXPECT_TRUE(Start(logic));
  logic.Failed(-3260, "", 20);
  // One failure is enough to change modes here, because neither mode has yet succeeded on this
  // connection.
  EXPECT_TRUE(logic.ShouldRetry(false, &status, text));
  EXPECT_FALSE(Start(logic));  // passive has never worked here
  EXPECT_FALSE(logic.IsPassive());
}

TEST_F(DataConnectionPolicy, DeadlinesAreLongerForActiveModeThatHasWorked) {
  DataConnectionLogic logic;
  logic.BeginTransfer();
  UInt32 deadline = 0;
  EXPECT_TRUE(Start(logic));
  // Read after the start, so the deadline can lie at most kShortDeadline ahead of it.
  UInt32 started = TickCount();
  EXPECT_FALSE(logic.TimedOut(&deadline));
  EXPECT_LE(deadline - started, DataConnectionLogic::kShortDeadline);
  // The clock is moved forward instead of waiting.
  QuoltAdvanceTickCount(DataConnectionLogic::kShortDeadline);
  EXPECT_TRUE(logic.TimedOut(&deadline));
  logic.Failed(kDataConnectTimeout, "", 20);
  ASSERT_TRUE(logic.ShouldRetry(false, &status, text));

  EXPECT_FALSE(Start(logic));
  logic.Succeeded();
  logic.BeginTransfer();
  EXPECT_FALSE(Start(logic));  // active has the later success
  // A second (60 ticks) beyond the short deadline the attempt still has time, since active mode
  // has now succeeded on this connection. The next step brings the total to 60 ticks past the long
  // deadline.
  QuoltAdvanceTickCount(DataConnectionLogic::kShortDeadline + 60);
  EXPECT_FALSE(logic.TimedOut(&deadline));
  QuoltAdvanceTickCount(DataConnectionLogic::kLongDeadline - DataConnectionLogic::kShortDeadline);
  EXPECT_TRUE(logic.TimedOut(&deadline));
}

TEST_F(DataConnectionPolicy, AModeThatHasWorkedIsKeptUntilItFailsThreeTimes) {
  DataConnectionLogic logic;
  logic.BeginTransfer();
  EXPECT_TRUE(Start(logic));
  logic.Succeeded();
  logic.BeginTransfer();
  // After one success the mode is offered again for each of these failures. Only when
  // kMaxFailuresPerMode of them have been counted does the choice pass to active.
  for (int failure = 1; failure <= DataConnectionLogic::kMaxFailuresPerMode; ++failure) {
    EXPECT_TRUE(Start(logic)) << failure;
    logic.Failed(-3260, "", 20);
    ASSERT_TRUE(logic.ShouldRetry(false, &status, text));
  }
  EXPECT_FALSE(Start(logic));
}

TEST_F(DataConnectionPolicy, TheFirstFailureIsReportedWhenBothModesFailOnANewConnection) {
  DataConnectionLogic logic;
  logic.BeginTransfer();
  EXPECT_TRUE(Start(logic));
  logic.Failed(kDataConnectTimeout, "", 20);
  ASSERT_TRUE(logic.ShouldRetry(false, &status, text));
  EXPECT_FALSE(Start(logic));
  // This second failure has a text of its own, yet the first one is reported. Its general timeout
  // comes out as the passive one, which tells the user which mode failed first.
  logic.Failed(-30000, "Cannot connect to 127.0.0.1", 20);
  EXPECT_FALSE(logic.ShouldRetry(false, &status, text));
  EXPECT_EQ(status, kPassiveDataConnectTimeout);
  EXPECT_STREQ(text, "");
}

TEST_F(DataConnectionPolicy, NoRetryAfterARefusalNamingPermissionsOrALostConnection) {
  struct {
    const char* text;
    // The refusal in capitals checks that the word is found whatever its case. The second case has
    // no text and depends on the lost flag alone.
    bool lost;
  } cases[] = {{"550 PERMISSION denied", false}, {"", true}};
  for (const auto& c : cases) {
    // Each case leaves one more passive failure behind. Without evening the counts, the second
    // connection would start in active mode.
    BalanceProcessCounts();
    DataConnectionLogic logic;
    logic.BeginTransfer();
    EXPECT_TRUE(Start(logic));
    logic.Failed(-30000, c.text, 20);
    EXPECT_FALSE(logic.ShouldRetry(c.lost, &status, text)) << c.text;
    EXPECT_EQ(status, -30000);
    EXPECT_STREQ(text, c.text);
  }
}

TEST_F(DataConnectionPolicy, FailuresAfterSuccessAreIgnored) {
  DataConnectionLogic logic;
  logic.BeginTransfer();
  EXPECT_TRUE(Start(logic));
  logic.Succeeded();
  logic.Failed(-3260, "late", 20);
  // A marker value: with the failure ignored there is nothing to report, and status must stay
  // untouched.
  status = 7;
  EXPECT_FALSE(logic.ShouldRetry(false, &status, text));
  EXPECT_EQ(status, 7);
  EXPECT_TRUE(Start(logic));  // no failure was counted: passive still leads
}

TEST_F(DataConnectionPolicy, ANewConnectionAvoidsTheModeThatFailedMoreOftenInThisProcess) {
  // Each call uses a connection of its own, so only the process-wide counts carry over. Passive is
  // then two failures ahead, which outweighs the preference for it.
  FailAttempt(true);
  FailAttempt(true);
  DataConnectionLogic third;
  third.BeginTransfer();
  EXPECT_FALSE(third.UsePassive());
}

// Outside the fixture, since it uses neither the counts nor the preferences.
TEST(Firewall, ThisSystemKeepsNoFirewallSettings) {
  EXPECT_FALSE(firewall_is_on());
  for (UInt16 port : {20, 21, 22, 5000}) EXPECT_FALSE(port_blocked_by_firewall(port));
}

}  // namespace
