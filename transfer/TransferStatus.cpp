/*
 * Turns the running figures of a transfer into two lines of text and a progress bar, and hands
 * them to a view and to one program-wide observer. txstatus_start clears the record and begins the
 * measuring; byte counts then only change figures and arm the record's timer, while changes of
 * state, name, format or total call txstatus_redraw directly. That function computes rate, time
 * left and stall, and either draws or leaves the drawing to the timer. txstatus_log_summary ends a
 * transfer and keeps its names for the idle text. txstatus_init must come first, and
 * txstatus_dispose must come before the record's memory goes.
 */
#include "transfer/TransferStatus.h"

#include "core/Assertions.h"
#include "core/DateUtilities.h"
#include "core/LocalizedText.h"
#include "core/NumberUtilities.h"
#include "core/Transcript.h"
#include "platform/OSUtils/OSUtils.h"
#include "transfer/FormatCodes.h"
#include "transfer/TransferStatusTexts.h"

#include <boost/format.hpp>

#include <utility>

namespace {

// "Never" for a timer that must stay valid between firings.
constexpr CFTimeInterval kNever = 1.0e10;
constexpr double kMovingInterval = 0.125;
// Half a second at 60 ticks a second: the wait between drawings while the first line stays the
// same and only the figures move.
constexpr UInt32 kThrottleTicks = 30;
// However the lines change, the pane and the application icon are drawn at
// most four times a second: a Get of many small files would otherwise draw
// both (and wait on the display) for every file. What is held back is drawn
// by the timer with the figures of that moment, so the last figures shown
// are always the last ones.
constexpr UInt32 kLeastDrawTicks = 15;
constexpr SInt16 kStateIdle = 106;
constexpr SInt16 kStateNotConnected = 0;
constexpr SInt16 kStateIdleDisconnected = 1;
constexpr SInt16 kStateTickling = 137;

// Runs on the main run loop. redraw_pending is cleared before the redraw, so that finding it set
// afterwards means txstatus_redraw chose a firing time of its own, which must not be overwritten
// here.
void TimerFired(CFRunLoopTimerRef /*timer*/, void* info) {
  auto* status = static_cast<txstatus_rec*>(info);
  // The redraw may set the timer itself (the throttle); otherwise the answer
  // decides whether it fires again soon.
  status->redraw_pending = 0;
  bool go_on = txstatus_redraw(status);
  if (status->timer == nullptr || status->redraw_pending) return;
  if (go_on) {
    CFRunLoopTimerSetNextFireDate(status->timer, CFAbsoluteTimeGetCurrent() + kMovingInterval);
    status->redraw_pending = 1;
  } else {
    CFRunLoopTimerSetNextFireDate(status->timer, CFAbsoluteTimeGetCurrent() + kNever);
  }
}

// Asks for a redraw at the next turn of the main loop. Many calls between two turns cost one
// redraw, and a firing already set is left at its time, so new bytes cannot bring a throttled
// drawing forward.
void ScheduleRedraw(txstatus_rec* status) {
  if (status->redraw_pending || status->timer == nullptr) return;
  CFRunLoopTimerSetNextFireDate(status->timer, CFAbsoluteTimeGetCurrent());
  status->redraw_pending = 1;
}

// count includes bytes still queued for sending, so count - queued is what has really moved. A
// larger queued would make that figure negative.
void CheckQueued(const txstatus_rec* status, long line) {
  if (status->queued > status->count) InlineAssertReport("txstatus", line);
}

// A negative value is shown as 0, since the formatter takes an unsigned number. Its result is a
// Pascal string: the length is in text[0] and the characters start at text + 1.
std::string Thousands(SInt64 value) {
  Str255 text;
  formatWithThousands(UInt64(value < 0 ? 0 : value), text);
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

std::string Format(const char* key, const char* comment) { return Localize(key, comment); }

// Shared by the records of the whole program; null means nobody listens.
TransferProgressObserver g_progress_observer = nullptr;

}  // namespace

void txstatus_init(txstatus_rec* status, SInt16 state, TransferStatusView* view) {
  status->state = state;
  status->view = view;
  status->name.clear();
  status->last_name.clear();
  status->last_line1.clear();
  status->last_line2.clear();
  // The timer holds the bare record pointer, with no retain or release callbacks, so the record
  // must stay at its address until txstatus_dispose.
  CFRunLoopTimerContext context = {0, status, nullptr, nullptr, nullptr};
  status->timer =
      CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + kNever, kNever, 0, 0, TimerFired, &context);
  // The common modes let the timer fire during event tracking too, not just in the default mode.
  CFRunLoopAddTimer(CFRunLoopGetMain(), status->timer, kCFRunLoopCommonModes);
  status->last_draw_tick = 0;
  status->last_drawn_state = 0;
  status->last_activity = 0x7FFFFFFF;
  status->redraw_pending = 0;
  // Comes last because it redraws, which needs the timer, the view and the drawing fields set
  // above.
  txstatus_reset(status);
}

void txstatus_set_progress_observer(TransferProgressObserver observer) { g_progress_observer = observer; }

// The observer hears first, while the record is still whole, that no progress is shown.
// Invalidating takes the timer off the run loop, so it cannot fire into a dead record; the release
// gives back the reference from its creation. The view is only forgotten here, not deleted.
void txstatus_dispose(txstatus_rec* status) {
  if (g_progress_observer != nullptr) g_progress_observer(status, false, 0.0);
  if (status->timer != nullptr) {
    CFRunLoopTimerInvalidate(status->timer);
    CFRelease(status->timer);
    status->timer = nullptr;
  }
  status->name.clear();
  status->last_name.clear();
  status->view = nullptr;
}

// Leaves folder_name and the last_ names alone: a folder's name has to outlive the reset that
// txstatus_start makes for a file inside it.
void txstatus_reset(txstatus_rec* status) {
  status->name.clear();
  status->saved_as.clear();
  status->saved_in.clear();
  status->format = 0;
  status->start_offset = status->count = status->queued = status->total = 0;
  status->start_tick = status->end_tick = 0;
  status->in_progress = 0;
  status->last_done = 0;
  status->last_activity = 0x7FFFFFFF;
  txstatus_redraw(status);
}

void txstatus_set_state(txstatus_rec* status, SInt16 state) {
  // last_done makes the idle text speak of the finished transfer, so leaving idle drops it, except
  // for tickling. Going 106, 137, 106 keeps it, while setting 106 again when already at 106 clears
  // it.
  if (status->state == kStateIdle && state != kStateTickling) status->last_done = 0;
  status->state = state;
  if (!status->in_progress) status->name.clear();
  txstatus_redraw(status);
}

void txstatus_set_name(txstatus_rec* status, const std::string& name) {
  if (status->name == name) return;
  status->name = name;
  txstatus_redraw(status);
}

// No redraw is needed, because the value is first used when txstatus_log_summary copies it to
// last_saved_as. Set it after txstatus_start, whose reset clears it.
void txstatus_set_saved_as(txstatus_rec* status, const std::string& name) { status->saved_as = name; }

void txstatus_set_saved_in(txstatus_rec* status, const std::string& folder) { status->saved_in = folder; }

// Total, format and saved names must be set after this call, since the reset clears them. For the
// same reason name must not refer to status->name itself, as the result of txstatus_get_name does.
// count begins at start_offset, so a resumed transfer shows its whole progress while its rate
// covers new bytes only.
void txstatus_start(txstatus_rec* status, const std::string& name, SInt64 start_offset) {
  txstatus_reset(status);
  status->name = name;
  status->start_offset = status->count = start_offset;
  status->queued = 0;
  status->start_tick = TickCount();
  status->in_progress = 1;
  txstatus_redraw(status);
}

void txstatus_set_folder(txstatus_rec* status, const std::string& name) { status->folder_name = name; }

// Lets the idle text name the folder instead of the last file in it. The folder name is taken even
// when nothing else is done, so it cannot stick to a later transfer. A running transfer or a
// failed last one leaves the texts as they are.
void txstatus_folder_done(txstatus_rec* status, const std::string& where) {
  const std::string folder = std::move(status->folder_name);
  status->folder_name.clear();
  if (status->in_progress || !status->last_done || folder.empty()) return;
  status->last_name = folder;
  status->last_saved_as.clear();
  status->last_saved_in = where;
  txstatus_redraw(status);
}

void txstatus_set_format(txstatus_rec* status, SInt16 format) {
  status->format = format;
  txstatus_redraw(status);
}

// The total counts from the start of the file, start_offset included, since it is compared with
// count - queued. Zero means unknown and is shown as "?" once there is a rate.
void txstatus_set_total(txstatus_rec* status, SInt64 total) {
  status->total = total;
  txstatus_redraw(status);
}

void txstatus_add_bytes(txstatus_rec* status, SInt64 n) {
  status->last_activity = TickCount();
  status->count += n;
  ScheduleRedraw(status);
}

void txstatus_set_queued(txstatus_rec* status, SInt64 queued) {
  // An unchanged queue must not count as activity, or repeated reports of the same figure would
  // keep a stall from being noticed.
  if (queued == status->queued) return;
  status->last_activity = TickCount();
  status->queued = queued;
  CheckQueued(status, 859);
  ScheduleRedraw(status);
}

// Both figures change before the check and the redraw, so the bytes moved do not jump. With count
// 5000 and queued 1000, sending 2000 with 2500 now queued takes the moved bytes from 4000 to 4500.
void txstatus_add_sent(txstatus_rec* status, SInt64 n, SInt64 queued) {
  status->last_activity = TickCount();
  status->count += n;
  status->queued = queued;
  CheckQueued(status, 877);
  ScheduleRedraw(status);
}

void txstatus_set_count(txstatus_rec* status, SInt64 count) {
  status->last_activity = TickCount();
  status->count = count;
  CheckQueued(status, 888);
  ScheduleRedraw(status);
}

void txstatus_log_summary(txstatus_rec* status, bool success) {
  status->end_tick = TickCount();
  if (status->in_progress && !status->name.empty()) {
    // Bytes from before a resume and bytes still queued are left out. With offset 1000, count
    // 7000, nothing queued and 150 ticks, 6000 bytes in 2 whole seconds give 3000 bytes/sec; under
    // one second the rate is 0.
    const SInt64 moved = status->count - status->queued - status->start_offset;
    const UInt32 seconds = (status->end_tick - status->start_tick) / 60;
    const SInt64 rate = moved >= 0 && seconds != 0 ? moved / SInt64(seconds) : 0;
    const std::string elapsed = time_left_text(seconds);
    if (success)
      transcript_printf("Transfer of %s (%s bytes, %s bytes/sec, %s elapsed) completed at %s\n", status->name.c_str(),
                        Thousands(moved).c_str(), Thousands(rate).c_str(), elapsed.c_str(), currentDateTimeString());
    else
      transcript_printf("Unsuccessful transfer of %s (%s bytes, %s bytes/sec, %s elapsed) stopped at %s\n",
                        status->name.c_str(), Thousands(moved).c_str(), Thousands(rate).c_str(), elapsed.c_str(),
                        currentDateTimeString());
  }
  // This part runs even when no line was logged. The names move to the last_ fields before they
  // are cleared, and in_progress is already 0 at the redraw, so the resting text can appear at
  // once.
  status->in_progress = 0;
  status->last_done = success ? 1 : 0;
  status->last_name = status->name;
  status->last_saved_as = status->saved_as;
  status->last_saved_in = status->saved_in;
  status->name.clear();
  status->saved_as.clear();
  status->saved_in.clear();
  txstatus_redraw(status);
}

// Gives the line as last drawn, which may lag behind the figures while a drawing is held back.
std::string txstatus_get_status_text(const txstatus_rec* status) { return status->last_line1; }
std::string txstatus_get_detail_text(const txstatus_rec* status) { return status->last_line2; }
const std::string& txstatus_get_name(const txstatus_rec* status) { return status->name; }
SInt16 txstatus_get_format(const txstatus_rec* status) { return status->format; }
SInt64 txstatus_total_bytes(const txstatus_rec* status) { return status->total; }
// Includes start_offset and bytes still queued, unlike the moved figure on display.
SInt64 txstatus_bytes_done(const txstatus_rec* status) { return status->count; }

UInt32 txstatus_elapsed_ticks(const txstatus_rec* status) {
  return status->in_progress ? TickCount() - status->start_tick : status->end_tick - status->start_tick;
}

// Returns whether the display should be refreshed again without new events, also when this call
// drew nothing; TimerFired uses the answer to choose its next firing. A held-back drawing leaves
// the last_ lines untouched, so later comparisons are with what was really shown.
bool txstatus_redraw(txstatus_rec* status) {
  const UInt32 now = TickCount();
  const UInt32 elapsed = txstatus_elapsed_ticks(status);
  const SInt64 moved = status->count - status->queued;

  SInt64 rate = 0;
  if (moved > status->start_offset) {
    const UInt32 seconds = elapsed / 60;
    if (seconds != 0) rate = (moved - status->start_offset) / SInt64(seconds);
  }
  rate = SInt32(rate);  // kept as a 32-bit number
  SInt64 time_left = -1;
  if (status->in_progress && status->total != 0 && rate > 0) {
    // Rounds up: with 600 bytes left at 250 a second, 849 / 250 gives 3 seconds, not 2. A transfer
    // that has passed its stated total can come out negative and is held at 0.
    time_left = (status->total - moved + rate - 1) / rate;
    if (time_left < 0) time_left = 0;
  }
  // Before its first byte a transfer is measured from its start.
  const UInt32 activity = status->last_activity == 0x7FFFFFFF ? status->start_tick : status->last_activity;
  const bool stalled = status->in_progress && now - activity > kStalledTicks;
  const bool go_on = rate > 0 || time_left >= 0 || stalled;

  // A quarter second has not passed since the last drawing, and nothing is
  // at rest: whatever the lines would say waits, unbuilt, for the timer.
  const UInt32 since = now - status->last_draw_tick;
  const bool resting = !status->in_progress && (status->state == kStateIdle || status->state == kStateNotConnected ||
                                                 status->state == kStateIdleDisconnected);
  if (!resting && since < kLeastDrawTicks && status->last_draw_tick != 0) {
    if (status->timer != nullptr) {
      // Waits just the rest of the interval: 9 ticks after a drawing, the timer is set 6 ticks
      // ahead, a tenth of a second.
      CFRunLoopTimerSetNextFireDate(status->timer,
                                    CFAbsoluteTimeGetCurrent() + double(kLeastDrawTicks - since) / 60.0);
      status->redraw_pending = 1;
    }
    return go_on;
  }

  bool generic = false;
  const std::string state_text = status_state_text(status->state, status->last_done != 0, status->name,
                                                   status->last_name, &generic, status->last_saved_as);
  std::string line1, line2;
  bool shown = false, indeterminate = true;
  SInt32 value = 0;
  const std::string rate_text = byte_count_text(rate, 0) + rate_suffix_text();
  // Divides by the total, so it may be called only where that is not zero; both branches that use
  // it make sure of this.
  auto determinate = [&] {
    shown = true;
    indeterminate = false;
    value = SInt32(double(kProgressMaximum) * double(moved) / double(status->total));
  };
  if (status->in_progress && !status->name.empty()) {
    line1 = boost::str(boost::format(Format("%1%%2%",
                                            "TransferWindow: Status format string, 1=verb & filename, "
                                            "2=format")) %
                       state_text % format_suffix_text(status->format));
    const std::string done_of = byte_count_text(moved, status->total);
    const std::string total = byte_count_text(status->total, 0);
    if (time_left >= 0) {
      line2 = stalled ? boost::str(boost::format(Format("%1% of %2%, %3% (stalled)",
                                                        "TransferWindow: Status format string, 1=bytes txfrd, "
                                                        "2=total bytes, 3 = bytes/sec")) %
                                   done_of % total % rate_text)
                      : boost::str(boost::format(Format("%1% of %2%, %3%, %4% remaining",
                                                        "TransferWindow: Status format string, 1=bytes txfrd, "
                                                        "2=total bytes, 3 = bytes/sec, 4=time left")) %
                                   done_of % total % rate_text % time_left_text(time_left));
      determinate();
    } else if (status->total > 0) {
      line2 = boost::str(
          boost::format(Format("%1% of %2%", "TransferWindow: Status format string, 1=bytes txfrd, 2=total bytes")) %
          done_of % total);
      // The total is known but there is no rate yet, as in the first second. With nothing moved
      // the bar is shown as indeterminate rather than empty.
      if (moved > 0)
        determinate();
      else
        shown = true;
    } else if (rate > 0) {
      const char* comment = "TransferWindow: Status format string, 1=bytes txfrd, 2=bytes/sec";
      line2 = boost::str(boost::format(Format(stalled ? "%1% of ?, %2% (stalled)" : "%1% of ?, %2%", comment)) %
                         byte_count_text(moved, 0) % rate_text);
      shown = true;
    } else {
      const char* comment = "TransferWindow: Status format string, 1=bytes txfrd";
      line2 = boost::str(boost::format(Format(stalled ? "%1% (stalled)" : "%1%", comment)) % byte_count_text(moved, 0));
      shown = true;
    }
  } else {
    line1 = state_text;
    // Where the last download went, while the idle text names it.
    if (status->state == kStateIdle && status->last_done && !status->last_saved_in.empty())
      line2 = boost::str(boost::format(Format("In %1%",
                                              "TransferWindow: idle status detail after a download; "
                                              "%1% = the local folder it was saved in")) %
                         status->last_saved_in);
  }

  // A generic text counts as unchanged even when it differs, so during a transfer it gets the
  // longer wait.
  const bool same_line = line1 == status->last_line1 || generic;
  // A command's end (a rest with no transfer running) is shown at once.
  const UInt32 wait = resting && line1 != status->last_line1 ? 0 : same_line ? kThrottleTicks : kLeastDrawTicks;
  if (since < wait && status->last_draw_tick != 0) {
    if (status->timer != nullptr) {
      CFRunLoopTimerSetNextFireDate(status->timer, CFAbsoluteTimeGetCurrent() + double(wait - since) / 60.0);
      status->redraw_pending = 1;
    }
    return go_on;
  }
  status->last_draw_tick = now;
  status->last_drawn_state = status->state;
  status->last_line1 = line1;
  status->last_line2 = line2;
  if (status->view != nullptr) {
    status->view->ShowLines(line1, line2);
    status->view->ShowProgress(shown, indeterminate, kProgressMaximum, value);
  }
  if (g_progress_observer != nullptr)
    g_progress_observer(status, shown, indeterminate ? -1.0 : double(value) / double(kProgressMaximum));
  return go_on;
}
