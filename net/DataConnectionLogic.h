// Chooses passive or active mode for each data-connection attempt of an FTP
// connection, from what has worked on this connection and in this process;
// gives each attempt a deadline, keeps the first failure of a listing or
// transfer and decides whether a failed attempt is tried again.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <cstddef>

enum : SInt16 {
  kDataConnectTimeout = -30026,         // an attempt missed its deadline (as the operations report it)
  kPassiveDataConnectTimeout = -30027,  // the same, recorded for a passive attempt
  kActiveDataConnectTimeout = -30028    // the same, recorded for an active attempt
};

class DataConnectionLogic {
 public:
  static constexpr size_t kErrorTextSize = 256;
  static constexpr UInt32 kShortDeadline = 1200;  // ticks: 20 seconds
  static constexpr UInt32 kLongDeadline = 5400;   // ticks: 90 seconds, for active mode that has worked
  static constexpr SInt32 kMaxFailuresPerMode = 3;

  // Also run by every connect: a new connection starts with no history.
  DataConnectionLogic();

  void BeginTransfer();
  bool UsePassive();
  void StartPassive();
  void StartActive();
  bool IsPassive() const { return fPassive; }
  bool TimedOut(UInt32* deadline) const;
  void Succeeded();
  void Failed(SInt16 status, const char* text, UInt16 data_port);
  // When false, the first failure's code and text (text holds kErrorTextSize
  // bytes) are delivered, unless the attempt had already succeeded.
  bool ShouldRetry(bool connection_lost, SInt16* status, char* text);
  void FirstError(SInt16* status, char* text) const;

  // The failed attempts of this process, for tests of the first choice.
  static UInt32 TotalPassiveFailures() { return sPassiveFailuresTotal; }
  static UInt32 TotalActiveFailures() { return sActiveFailuresTotal; }

 private:
  UInt32 fActiveSuccessTime;
  UInt32 fPassiveSuccessTime;
  bool fActiveTried;
  bool fPassiveTried;
  SInt32 fFirstErrorCode;
  char fFirstErrorText[kErrorTextSize];
  bool fPassive;
  SInt32 fPassiveFailures;
  SInt32 fActiveFailures;
  UInt32 fAttemptStart;
  bool fConcluded;

  static UInt32 sPassiveFailuresTotal;
  static UInt32 sActiveFailuresTotal;
};

// Whether the system firewall is on, and whether it would refuse an incoming
// connection on the port. This system keeps no such settings for programs
// to read, so the firewall counts as off and no port as blocked.
bool firewall_is_on();
bool port_blocked_by_firewall(UInt16 port);
