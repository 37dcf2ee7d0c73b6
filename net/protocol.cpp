#include "protocol.h"

GFTP::GFTP() = default;
GFTP::~GFTP() = default;

void GFTP::set_callbacks(WakeNowCallback wake_now, WakeAtCallback wake_at, CancelWakeCallback cancel_wake,
                         UInt32 reference) {
  wake_now_callback = wake_now;
  wake_at_callback = wake_at;
  cancel_wake_callback = cancel_wake;
  refcon = reference;
}

void GFTP::wake_now() {
  if (wake_now_callback != nullptr) wake_now_callback(this, refcon);
}

void GFTP::wake_at(UInt32 tick) {
  if (wake_at_callback != nullptr) wake_at_callback(this, tick, refcon);
}

void GFTP::cancel_wake() {
  if (cancel_wake_callback != nullptr) cancel_wake_callback(this, refcon);
}

bool GFTP::unix_like_server() {
  switch (UInt32(server_type)) {
    case 2: case 4: case 5: case 15:
      return false;
    default:
      return UInt32(server_type) <= 17;
  }
}

bool GFTP::supports_unix_listing() { return unix_like_server(); }
