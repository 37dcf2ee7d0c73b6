// The connection engine's entry that the window table drives.
#pragma once

struct TransferWindow;

// Runs one step of the window's connection state machine.
void run_conn_state(TransferWindow* tw);

// The state machine's step that run_conn_state runs; none (null) until the
// engine installs one, and then a step only lets the window rest until it is
// woken. Returns the step it replaces.
using ConnStateStep = void (*)(TransferWindow* tw);
ConnStateStep SetConnStateStep(ConnStateStep step);
