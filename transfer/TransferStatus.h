// The status line of a transfer window: what the connection is doing, and
// how far the running transfer is (bytes done of the total, the rate, the
// time left, or that it is stalled). The engine reports states, names and
// byte counts; the record redraws from a timer, never for each block, and
// writes one transcript line at the end of each transfer.
#pragma once

#include "platform/CoreFoundation/CFRunLoop.h"
#include "platform/CoreFoundation/MacTypes.h"

#include <string>

// Where the lines go: the window's pane. Drawing only; the record decides.
class TransferStatusView {
 public:
  virtual ~TransferStatusView() = default;
  virtual void ShowLines(const std::string& line1, const std::string& line2) = 0;
  // shown false hides the bar; indeterminate ignores maximum and value.
  virtual void ShowProgress(bool shown, bool indeterminate, SInt32 maximum, SInt32 value) = 0;
};

struct txstatus_rec {
  SInt16 state = 0;
  TransferStatusView* view = nullptr;
  std::string name;
  std::string last_name;
  // The name the running download is saved under, where it is not its own;
  // then that of the last one.
  std::string saved_as;
  std::string last_saved_as;
  // The local folder the running download is saved in; then that of the
  // last one, which the idle status names.
  std::string saved_in;
  std::string last_saved_in;
  // The top folder a Get is fetching; it names the transfer once left.
  std::string folder_name;
  SInt16 format = 0;
  SInt64 start_offset = 0;
  SInt64 count = 0;
  SInt64 queued = 0;
  UInt32 start_tick = 0;
  UInt32 end_tick = 0;
  SInt64 total = 0;
  UInt8 in_progress = 0;
  UInt32 last_activity = 0x7FFFFFFF;
  UInt32 last_draw_tick = 0;
  SInt16 last_drawn_state = 0;
  std::string last_line1;
  std::string last_line2;
  UInt8 last_done = 0;
  CFRunLoopTimerRef timer = nullptr;
  UInt8 redraw_pending = 0;
};

constexpr SInt32 kProgressMaximum = 32000;
// No byte for a minute: the transfer is stalled.
constexpr UInt32 kStalledTicks = 3600;

void txstatus_init(txstatus_rec* status, SInt16 state, TransferStatusView* view);
void txstatus_dispose(txstatus_rec* status);
void txstatus_reset(txstatus_rec* status);
void txstatus_set_state(txstatus_rec* status, SInt16 state);
void txstatus_set_name(txstatus_rec* status, const std::string& name);
// The running download is saved under another name than its own.
void txstatus_set_saved_as(txstatus_rec* status, const std::string& name);
void txstatus_start(txstatus_rec* status, const std::string& name, SInt64 start_offset);
// The local folder the running download is saved in.
void txstatus_set_saved_in(txstatus_rec* status, const std::string& folder);
// A Get enters a folder of its own items: once it leaves it, a completed
// transfer is named by the folder, not by the folder's last file, and lies
// in the local folder where (the one the folder was made in).
void txstatus_set_folder(txstatus_rec* status, const std::string& name);
void txstatus_folder_done(txstatus_rec* status, const std::string& where);
void txstatus_set_format(txstatus_rec* status, SInt16 format);
void txstatus_set_total(txstatus_rec* status, SInt64 total);
void txstatus_add_bytes(txstatus_rec* status, SInt64 n);
void txstatus_set_queued(txstatus_rec* status, SInt64 queued);
void txstatus_add_sent(txstatus_rec* status, SInt64 n, SInt64 queued);
void txstatus_set_count(txstatus_rec* status, SInt64 count);
// "Transfer of name (N bytes, R bytes/sec, T elapsed) completed at ..." or
// "Unsuccessful transfer of ... stopped at ..." to the transcript, when a
// named transfer was running; then the record is idle again.
void txstatus_log_summary(txstatus_rec* status, bool success);

std::string txstatus_get_status_text(const txstatus_rec* status);
std::string txstatus_get_detail_text(const txstatus_rec* status);
const std::string& txstatus_get_name(const txstatus_rec* status);
SInt16 txstatus_get_format(const txstatus_rec* status);
SInt64 txstatus_total_bytes(const txstatus_rec* status);
SInt64 txstatus_bytes_done(const txstatus_rec* status);
UInt32 txstatus_elapsed_ticks(const txstatus_rec* status);

// Hears the progress bar of every status record as it is drawn: shown with
// the fraction done (negative while the total is not known), or hidden,
// which a disposed record also reports. The application icon follows it.
using TransferProgressObserver = void (*)(const txstatus_rec* status, bool shown, double fraction);
void txstatus_set_progress_observer(TransferProgressObserver observer);

// Builds the lines and draws them (subject to the throttle); whether the
// timer should keep redrawing. The timer calls it; tests may too.
bool txstatus_redraw(txstatus_rec* status);
