// The table of all transfer window records, and what drives each window's
// connection: never a periodic timer, but messages to the record's own port
// on the main run loop, posted when its stream or protocol object asks to be
// woken, when its one-shot wake timer fires, or when the engine wants another
// step. Each message runs one idle step, which runs one step of the
// connection state machine.
#pragma once

#include "engine/TransferWindow.h"

#include <memory>

constexpr int kWindowTableSize = 256;
// All records are in use: no more connection windows.
constexpr OSErr kWindowTableFull = -30300;

// Makes the table once (later calls do nothing) on the main thread, and
// installs it as the handler of the streams' and protocol objects'
// wake-ups (net/WindowWakeup.h). A slot's record is made the first time a
// window takes the slot, and kept for the windows that take it later.
void make_window_table();
// The record at an index from 0 to kWindowTableSize - 1; null for a slot no
// window has taken yet (a free slot), as for any index before the table is
// made. Whoever walks the table skips the null ones.
TransferWindow* window_table_record(int index);

// The first free record by index (made if its slot has none yet), reset and
// given the window; OSError kWindowTableFull, changing no record, when all
// are open.
TransferWindow* take_free_window(std::unique_ptr<TransferWindowView> window);
// The record's side of closing a window: clears in_use and stream_key,
// frees what the record owns and resets it, so that it is free again under
// a new key.
void free_window_record(TransferWindow* tw);

// The first record, by index, whose stream_key is key; null for none.
// Main thread only.
TransferWindow* find_window_by_key(UInt32 key);

void post_window_idle(TransferWindow* tw);
void post_idle_to_all_windows();
void clear_poll(TransferWindow* tw);
// Arranges an idle message at the tick (ticks of TickCount()); an earlier
// pending wake is never put off, and a tick already past wakes at once.
void schedule_window_wake(TransferWindow* tw, UInt32 tick);
// One step: the state machine's when the record is open, has a key and is
// not busy; again as soon as possible while it is busy; nothing when free.
void transfer_window_idle_step(TransferWindow* tw, const UInt8* argument);
