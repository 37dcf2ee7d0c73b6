#include "protocol.h"

#include <cstring>

GFTP::GFTP()
    : fWakeNow(nullptr),
      fWakeAt(nullptr),
      fCancelWake(nullptr),
      fReference(0),
      fServerType(kServerUnknown),
      fMacBinaryAccepted(false),
      fServerToServerAllowed(false),
      fDataAddress(0),
      fDataPort(0),
      fRetryCount(0),
      fRedialTime(0) {
  std::memset(fReplyText, 0, sizeof fReplyText);
}

GFTP::~GFTP() = default;

void GFTP::set_callbacks(WakeNowCallback wake_now, WakeAtCallback wake_at, CancelWakeCallback cancel_wake,
                         UInt32 reference) {
  fWakeNow = wake_now;
  fWakeAt = wake_at;
  fCancelWake = cancel_wake;
  fReference = reference;
}

void GFTP::wake_now() {
  if (fWakeNow != nullptr) fWakeNow(this, fReference);
}

void GFTP::wake_at(UInt32 tick_time) {
  if (fWakeAt != nullptr) fWakeAt(this, tick_time, fReference);
}

void GFTP::cancel_wake() {
  if (fCancelWake != nullptr) fCancelWake(this, fReference);
}

void GFTP::set_retry_count(UInt32 count) { fRetryCount = count; }

bool UnixLikeServerType(SInt32 server_type) {
  // Negative codes count as large unsigned ones: not Unix-like.
  switch (UInt32(server_type)) {
    case kServerVMS:
    case kServerVMCMS:
    case kServerDCTS:
    case kServerMVS:
      return false;
    default:
      return UInt32(server_type) <= UInt32(kServerPSOS);
  }
}

bool GFTP::unix_like_server() { return UnixLikeServerType(fServerType); }

bool GFTP::supports_unix_listing() { return unix_like_server(); }
