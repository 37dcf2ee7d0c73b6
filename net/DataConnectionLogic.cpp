/*
 * Picks passive or active mode for each data connection attempt and keeps the score that the
 * choice rests on. After BeginTransfer, each attempt runs UsePassive, StartPassive or StartActive,
 * TimedOut while waiting, then Succeeded or Failed; after a failure ShouldRetry decides whether to
 * go round again. Success times and tried flags last for the object's life, failure counts for one
 * transfer, and the static totals for the whole process.
 */
#include "net/DataConnectionLogic.h"

#include "core/Assertions.h"
#include "core/StringUtilities.h"
#include "net/StreamTranscript.h"
#include "platform/OSUtils/OSUtils.h"
#include "prefs/Preferences.h"

#include <cstring>

namespace {
constexpr const char* kSource = "DataConnectionLogic";
}

// Shared by every connection and not cleared by BeginTransfer; UsePassive consults them only when
// this connection's own history is a tie.
UInt32 DataConnectionLogic::sPassiveFailuresTotal = 0;
UInt32 DataConnectionLogic::sActiveFailuresTotal = 0;

// Zero doubles as a marker: a success time of 0 means the mode has never worked here, an attempt
// start of 0 that no attempt is running.
DataConnectionLogic::DataConnectionLogic()
    : fActiveSuccessTime(0),
      fPassiveSuccessTime(0),
      fActiveTried(false),
      fPassiveTried(false),
      fFirstErrorCode(0),
      fPassive(false),
      fPassiveFailures(0),
      fActiveFailures(0),
      fAttemptStart(0),
      fConcluded(false) {
  std::memset(fFirstErrorText, 0, sizeof fFirstErrorText);
}

void DataConnectionLogic::BeginTransfer() {
  fPassiveFailures = 0;
  fActiveFailures = 0;
  fAttemptStart = 0;
  fFirstErrorCode = 0;
  fFirstErrorText[0] = '\0';
}

bool DataConnectionLogic::UsePassive() {
  bool passive;
  if (!UseDataConnectionMagic.Get()) {
    passive = PreferPassiveMode.Get();
  } else if (fPassiveFailures == 0 && fActiveFailures == 0) {
    // The mode that worked last wins; with passive at tick 5000 and active at 0 (never), passive
    // is chosen.
    if (fActiveSuccessTime != fPassiveSuccessTime) {
      passive = fPassiveSuccessTime > fActiveSuccessTime;
    } else if (fPassiveTried != fActiveTried) {
      // Try the mode this connection has not tried yet.
      passive = fActiveTried;
    } else if (sActiveFailuresTotal != sPassiveFailuresTotal) {
      passive = sActiveFailuresTotal > sPassiveFailuresTotal;
    } else {
      passive = PreferPassiveMode.Get();
    }
  } else {
    // Keep the last mode unless it has never worked here or keeps failing.
    UInt32 success_time = fPassive ? fPassiveSuccessTime : fActiveSuccessTime;
    SInt32 failures = fPassive ? fPassiveFailures : fActiveFailures;
    // A mode that never worked is left after a single failure, one that has worked only after its
    // third in this transfer.
    bool hopeless = success_time == 0 || failures >= kMaxFailuresPerMode;
    passive = hopeless ? !fPassive : fPassive;
  }
  fPassive = passive;
  fAttemptStart = 0;
  return passive;
}

void DataConnectionLogic::StartPassive() {
  // UsePassive must have chosen passive first; it also zeroes the start time that this check
  // requires.
  QUOLT_INLINE_CHECK(fPassive && fAttemptStart == 0, kSource);
  fPassive = true;
  fAttemptStart = TickCount();
  fConcluded = false;
}

void DataConnectionLogic::StartActive() {
  QUOLT_INLINE_CHECK(!fPassive && fAttemptStart == 0, kSource);
  fPassive = false;
  fAttemptStart = TickCount();
  fConcluded = false;
}

bool DataConnectionLogic::TimedOut(UInt32* deadline) const {
  if (!UseDataConnectionMagic.Get()) {
    *deadline = 0x7FFFFFFF;
    return false;
  }
  UInt32 now = TickCount();
  // With no attempt started the base is now, so the distance is 0 and the full wait lies ahead.
  // For a base of 0xFFFFFF00 the short deadline wraps to 0x3B0; at tick 0x100 the distance is 512
  // of 1200, so there is still time.
  UInt32 base = fAttemptStart != 0 ? fAttemptStart : now;
  bool long_wait = !fPassive && fActiveSuccessTime != 0;
  *deadline = base + (long_wait ? kLongDeadline : kShortDeadline);
  // The tick count wraps: compare by the distance travelled since the base.
  return now - base >= *deadline - base;
}

void DataConnectionLogic::Succeeded() {
  UInt32 now = TickCount();
  if (fPassive) {
    fPassiveSuccessTime = now;
    fPassiveTried = true;
  } else {
    fActiveSuccessTime = now;
    fActiveTried = true;
  }
  fAttemptStart = 0;
  fConcluded = true;
}

void DataConnectionLogic::Failed(SInt16 status, const char* text, UInt16 data_port) {
  if (fConcluded) return;
  if (!fPassive && port_blocked_by_firewall(data_port))
    transcript_printf("Active mode connection blocked by the firewall, port %u\n", unsigned(data_port));
  // Must run before the counters below go up: zero counts in both modes mark the first failure of
  // the transfer, the one FirstError reports.
  if (fPassiveFailures == 0 && fActiveFailures == 0) {
    fFirstErrorCode = status;
    if (status == kDataConnectTimeout)
      fFirstErrorCode = fPassive ? kPassiveDataConnectTimeout : kActiveDataConnectTimeout;
    copyCStringBounded(fFirstErrorText, text != nullptr ? text : "", sizeof fFirstErrorText);
  }
  if (fPassive) {
    ++fPassiveFailures;
    ++sPassiveFailuresTotal;
    fPassiveTried = true;
  } else {
    ++fActiveFailures;
    ++sActiveFailuresTotal;
    fActiveTried = true;
  }
  fAttemptStart = 0;
}

bool DataConnectionLogic::ShouldRetry(bool connection_lost, SInt16* status, char* text) {
  if (fConcluded) return false;
  QUOLT_INLINE_CHECK(fPassiveFailures + fActiveFailures > 0, kSource);
  // A refusal that names permissions is the server's answer, not a
  // connection problem: another mode would get the same.
  bool permission = findTextCaseless(fFirstErrorText, "permission") != nullptr;
  // Where neither mode ever worked, one failure of each ends the attempts, so two in all.
  bool both_failed_never_worked =
      fPassiveFailures > 0 && fActiveFailures > 0 && fPassiveSuccessTime == 0 && fActiveSuccessTime == 0;
  bool attempts_left = fPassiveFailures < kMaxFailuresPerMode || fActiveFailures < kMaxFailuresPerMode;
  if (UseDataConnectionMagic.Get() && !permission && !connection_lost && !both_failed_never_worked && attempts_left)
    return true;
  FirstError(status, text);
  return false;
}

void DataConnectionLogic::FirstError(SInt16* status, char* text) const {
  QUOLT_INLINE_CHECK(fFirstErrorCode != 0, kSource);
  *status = SInt16(fFirstErrorCode);
  copyCStringBounded(text, fFirstErrorText, kErrorTextSize);
}

bool firewall_is_on() { return false; }

bool port_blocked_by_firewall(UInt16) {
  // With the firewall on and no list of open ports, every port would count
  // as blocked; here the firewall is never on.
  return firewall_is_on();
}
