// The connection state machine's step: one step of one window per wake-up,
// single-entry across all windows, each state run by its handler.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

struct TransferWindow;

// Runs one step of the window's connection state machine.
void run_conn_state(TransferWindow* tw);
// Whether some window's step is running now.
bool in_state_machine();
// Whether the window's step is running and waits in an event loop of its
// own (a stream waiting for a completion yields to events): what runs in
// that loop must not free the window's record or object under the step.
bool step_waits_in_nested_loop(const TransferWindow* tw);

// The handler of one state. Returns true to run the (new) state again in
// the same step, false to end the step.
using StateHandler = bool (*)(TransferWindow* tw);
// The highest state number a handler can be installed for.
constexpr SInt16 kLastConnectionState = 310;
// Installs the handler of a state and returns the one it replaces; a state
// without a handler leaves the window as it is.
StateHandler SetStateHandler(SInt16 state, StateHandler handler);

// Runs the handler when the window has its protocol object; a window without
// one (every state after CONNECTING needs it) is disconnected instead.
bool run_with_protocol_object(TransferWindow* tw, StateHandler handler);
template <bool (*Handler)(TransferWindow*)>
bool WithProtocolObject(TransferWindow* tw) {
  return run_with_protocol_object(tw, Handler);
}

// Stops what the window does: a connection attempt fails with -128, a quiet
// window is left alone, anything else enters ABORTING.
void stop_current_operation(TransferWindow* tw);
// Clears keep-polling: the window waits for a wake-up.
void stop_polling(TransferWindow* tw);

// How long a Stop may take before the connection is closed instead.
constexpr UInt32 kStopWaitTicks = 60;

// The walk-ending routines of the recursive commands.
void abandon_walk(TransferWindow* tw);
void abandon_put_walk(TransferWindow* tw);
void abandon_walk_forget_folder(TransferWindow* tw);
void abandon_info_walk(TransferWindow* tw);

// The state machine's step that run_conn_state runs instead of the engine's
// own; none (null) by default. For tests of the window table. Returns the
// step it replaces.
using ConnStateStep = void (*)(TransferWindow* tw);
ConnStateStep SetConnStateStep(ConnStateStep step);
