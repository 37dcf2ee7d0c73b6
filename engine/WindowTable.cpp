#include "engine/WindowTable.h"

#include "core/Assertions.h"
#include "core/Errors.h"
#include "core/RecordList.h"
#include "engine/ConnectionEngine.h"
#include "engine/DownloadStates.h"
#include "engine/PutStates.h"
#include "engine/SleepGuard.h"
#include "net/WindowWakeup.h"
#include "platform/MemoryManager/MacMemory.h"
#include "platform/OSUtils/OSUtils.h"

#include <array>
#include <cstdint>
#include <thread>

namespace {

// A record is made the first time a window takes its slot, and kept for the
// windows that take the slot later: most people have a few windows open,
// and a record costs kilobytes. Records are never freed.
using RecordSlots = std::array<std::unique_ptr<TransferWindow>, kWindowTableSize>;
RecordSlots* g_table = nullptr;
std::thread::id g_main_thread;

// Far enough away to mean "not until it is set".
constexpr CFTimeInterval kForever = 1.0e10;

bool OnMainThread() { return std::this_thread::get_id() == g_main_thread; }

// Work for a record arrives from streams and protocol objects, some of them
// outside the main thread; the lookup by key always runs on the main thread,
// so that it sees records as the windows leave them.
template <class Work>
void OnMainLoop(Work work) {
  if (OnMainThread())
    work();
  else
    QuoltRunLoopPerform(work);
}

class TableWakeups : public WindowWakeupHandler {
 public:
  void PostWakeup(UInt32 stream_key) override {
    OnMainLoop([stream_key] {
      if (TransferWindow* tw = find_window_by_key(stream_key)) post_window_idle(tw);
    });
  }
  void CancelIdlePoll(UInt32 stream_key) override {
    OnMainLoop([stream_key] {
      if (TransferWindow* tw = find_window_by_key(stream_key)) clear_poll(tw);
    });
  }
  void ScheduleWakeByKey(UInt32 stream_key, UInt32 tick_time) override {
    OnMainLoop([stream_key, tick_time] {
      if (TransferWindow* tw = find_window_by_key(stream_key)) schedule_window_wake(tw, tick_time);
    });
  }
};

void WakeTimerFired(CFRunLoopTimerRef, void* info) {
  auto key = UInt32(reinterpret_cast<uintptr_t>(info));
  if (TransferWindow* tw = find_window_by_key(key)) {
    tw->wake_tick = 0;
    post_window_idle(tw);
  }
}

void DisposeList(RecordList*& list) { dispose_item_list(&list); }

void DisposeOwnedHandle(Handle& handle) {
  if (handle == nullptr) return;
  DisposeHandle(handle);
  handle = nullptr;
}

}  // namespace

void make_window_table() {
  if (g_table != nullptr) return;
  g_main_thread = std::this_thread::get_id();
  // Every port joins the run loop that is current now.
  CFRunLoopGetCurrent();
  g_table = new RecordSlots();
  static TableWakeups wakeups;
  SetWindowWakeupHandler(&wakeups);
}

TransferWindow* window_table_record(int index) {
  if (g_table == nullptr || index < 0 || index >= kWindowTableSize) return nullptr;
  return (*g_table)[size_t(index)].get();
}

TransferWindow* take_free_window(std::unique_ptr<TransferWindowView> window) {
  make_window_table();
  for (std::unique_ptr<TransferWindow>& slot : *g_table) {
    if (!slot) slot = std::make_unique<TransferWindow>();
    TransferWindow* tw = slot.get();
    if (tw->window) continue;
    // Nothing of the previous window survives into the next.
    reset_transfer_window(tw);
    // Only records in use listen: a free one has no port to be woken on.
    tw->recipient = std::make_unique<TransferWindowRecipient>(tw);
    tw->window = std::move(window);
    return tw;
  }
  ThrowWithReport(OSError(kWindowTableFull));
}

void free_window_record(TransferWindow* tw) {
  tw->in_use = 0;
  tw->stream_key = 0;
  tw->gftp.reset();
  DisposeList(tw->file_list);
  // A walk's levels may hold the name list itself: it is freed once.
  for (DirStackEntry& entry : tw->dir_stack)
    if (entry.list == tw->namelist) entry.list = nullptr;
  DisposeList(tw->namelist);
  DisposeList(tw->aux_list);
  for (DirStackEntry& entry : tw->dir_stack) {
    DisposeOwnedHandle(entry.path);
    DisposeList(entry.list);
  }
  DisposeOwnedHandle(tw->fsspec_handle);
  DisposeOwnedHandle(tw->work_handle);
  dispose_download_records(tw);
  // A put cut off by the window's end: its local file is closed and its
  // record freed here, since no state of the put will run again.
  end_put(tw);
  sleep_guard_window_closed(tw);
  reset_transfer_window(tw);
}

TransferWindow* find_window_by_key(UInt32 key) {
  if (g_table == nullptr) return nullptr;
  for (const std::unique_ptr<TransferWindow>& tw : *g_table)
    if (tw && tw->stream_key == key) return tw.get();
  return nullptr;
}

void post_window_idle(TransferWindow* tw) {
  if (!tw->recipient) return;  // a free record: nothing to step
  tw->recipient->PostIdleStep(tw->stream_key);
}

void post_idle_to_all_windows() {
  if (g_table == nullptr) return;
  for (const std::unique_ptr<TransferWindow>& tw : *g_table)
    if (tw && tw->stream_key != 0) post_window_idle(tw.get());
}

void clear_poll(TransferWindow* tw) { tw->poll_again = 0; }

void schedule_window_wake(TransferWindow* tw, UInt32 tick) {
  if (tw->wake_timer == nullptr) {
    CFRunLoopTimerContext context{0, reinterpret_cast<void*>(uintptr_t(tw->stream_key)), nullptr, nullptr, nullptr};
    // A repeating timer that is always set far ahead of its last fire, so
    // that it can be set again after firing.
    tw->wake_timer =
        CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + kForever, kForever, 0, 0, WakeTimerFired, &context);
    if (tw->wake_timer == nullptr)
      InlineAssertReport("WindowTable", __LINE__);
    else
      CFRunLoopAddTimer(CFRunLoopGetCurrent(), tw->wake_timer, kCFRunLoopCommonModes);
    tw->wake_tick = 0;
  }
  UInt32 now = TickCount();
  double delay = tick > now ? double(tick - now) / 60.0 : 0.0;
  if (tw->wake_tick != 0 && tick >= tw->wake_tick) return;
  if (tw->wake_timer == nullptr || !CFRunLoopTimerIsValid(tw->wake_timer)) {
    InlineAssertReport("WindowTable", __LINE__);
    return;
  }
  CFRunLoopTimerSetNextFireDate(tw->wake_timer, CFAbsoluteTimeGetCurrent() + delay);
  tw->wake_tick = tick;
}

void transfer_window_idle_step(TransferWindow* tw, const UInt8*) {
  if (!tw->busy && tw->window && tw->stream_key != 0) {
    tw->poll_again = 1;
    run_conn_state(tw);
    // Nobody cancelled the poll: step again as soon as the loop comes back.
    if (tw->poll_again != 0) schedule_window_wake(tw, TickCount());
  } else if (tw->busy) {
    schedule_window_wake(tw, TickCount());
  }
}
