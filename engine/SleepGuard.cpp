/*
 * Registers a window for system power messages and answers them so that idle sleep is refused
 * while that window is busy. The first state change of a window makes the registration and keeps
 * its connection, port and notifier in the window's record; later changes just update power_busy
 * and send a fresh answer. The system's callback and the state change share one path,
 * system_power_callback to Answer, so both apply the same rule. Closing the window undoes the
 * registration and clears the record's fields.
 */
#include "engine/SleepGuard.h"

#include "platform/SystemConfiguration/IOPower.h"

namespace {

// Looked up once, on first use.
struct PowerFunctions {
  IORegisterForSystemPowerFunction* register_for_power = nullptr;
  IODeregisterForSystemPowerFunction* deregister = nullptr;
  IOPowerChangeFunction* allow = nullptr;
  IOPowerChangeFunction* cancel = nullptr;
  IONotificationPortGetRunLoopSourceFunction* run_loop_source = nullptr;
};

const PowerFunctions& Functions() {
  static const PowerFunctions functions = [] {
    PowerFunctions f;
    f.register_for_power =
        reinterpret_cast<IORegisterForSystemPowerFunction*>(IOPowerFunction("IORegisterForSystemPower"));
    f.deregister = reinterpret_cast<IODeregisterForSystemPowerFunction*>(IOPowerFunction("IODeregisterForSystemPower"));
    f.allow = reinterpret_cast<IOPowerChangeFunction*>(IOPowerFunction("IOAllowPowerChange"));
    f.cancel = reinterpret_cast<IOPowerChangeFunction*>(IOPowerFunction("IOCancelPowerChange"));
    f.run_loop_source = reinterpret_cast<IONotificationPortGetRunLoopSourceFunction*>(
        IOPowerFunction("IONotificationPortGetRunLoopSource"));
    return f;
  }();
  return functions;
}

void Answer(TransferWindow* tw, bool veto, void* argument) {
  const PowerFunctions& f = Functions();
  // A function that was not found, or a window without a connection, means no answer is sent at
  // all.
  IOPowerChangeFunction* answer = veto ? f.cancel : f.allow;
  if (answer != nullptr && tw->power_connection != 0)
    answer(io_connect_t(tw->power_connection), long(reinterpret_cast<intptr_t>(argument)));
}

}  // namespace

void system_power_callback(void* refcon, UInt32, UInt32 message_type, void* message_argument) {
  auto* tw = static_cast<TransferWindow*>(refcon);
  // Sleep that is already decided cannot be refused, so it is acknowledged even while the window
  // is busy.
  if (message_type == kIOMessageSystemWillSleep)
    Answer(tw, false, message_argument);
  else if (message_type == kIOMessageCanSystemSleep)
    Answer(tw, tw->power_busy != 0, message_argument);
}

void sleep_guard_state_changed(TransferWindow* tw, bool busy) {
  const PowerFunctions& f = Functions();
  // A null port stands for "not registered yet", so a registration that gave no port is tried
  // again at the next change.
  if (tw->power_port == nullptr && f.register_for_power != nullptr) {
    IONotificationPortRef port = nullptr;
    io_object_t notifier = 0;
    tw->power_connection = f.register_for_power(tw, &port, system_power_callback, &notifier);
    tw->power_port = port;
    tw->power_notifier = notifier;
    if (port != nullptr && f.run_loop_source != nullptr)
      if (CFRunLoopSourceRef source = f.run_loop_source(port))
        CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopCommonModes);
  }
  // Must be set before the callback below, which reads it to choose between veto and consent.
  tw->power_busy = busy ? 1 : 0;
  // logind takes its veto in advance, so the question the system would ask
  // before sleeping is answered at every change.
  if (tw->power_connection != 0) system_power_callback(tw, 0, kIOMessageCanSystemSleep, nullptr);
}

void sleep_guard_window_closed(TransferWindow* tw) {
  const PowerFunctions& f = Functions();
  if (tw->power_port != nullptr && f.deregister != nullptr) {
    io_object_t notifier = tw->power_notifier;
    f.deregister(&notifier);
  }
  // Cleared even when nothing was deregistered: the zero connection keeps Answer from using a dead
  // one.
  tw->power_port = nullptr;
  tw->power_notifier = 0;
  tw->power_connection = 0;
  tw->power_busy = 0;
}
