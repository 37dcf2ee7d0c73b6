// Opening transfer windows: a free record gets its window built from the
// nib, titled after its host, with its list, toolbar and handlers, placed
// in cascade on the front transfer window. Also a second window on the
// server of an open one, and closing a window at once.
#pragma once

#include "engine/TransferWindow.h"

#include <functional>
#include <string>
#include <vector>

// The window kind of transfer windows.
constexpr SInt16 kTransferWindowKind = 9;

// 0 with the open window in *out, or -108 when every record is taken.
// Other failures throw; what was built by then is destroyed and the record
// is free again. The title is the host text cut to 99 bytes, with " 2",
// " 3"... when other windows are open on the same host.
OSErr open_transfer_window(const std::string& host, const std::string& font_name, SInt16 font_size,
                           const Rect& saved_bounds, bool show, TransferWindow** out);

// A second window on the same server, connecting to the folder the source
// is in; -50 when the source is not connected. A failure after the new
// window opened closes it again.
OSErr duplicate_transfer_window(TransferWindow* source, TransferWindow** out);
// The per-window choices: connection kind, protection, encryption, download
// mode, upload format and sort order.
void copy_window_settings(const TransferWindow* from, TransferWindow* to);

// What a command opened for another window takes from it: the download
// mode, the upload format and the sort order; a window newly opened for it
// is cascaded on it.
void place_window_beside(TransferWindow* given, TransferWindow* chosen);

// Disconnects the window (forgetting its password) and frees its record and
// window without asking.
void close_transfer_window_now(TransferWindow* tw);

// The open transfer windows, front first.
std::vector<TransferWindow*> transfer_windows_front_to_back();

// What the shell gives every transfer window as it opens: its window
// commands and its entry in the Window menu. Either may be left empty.
struct TransferWindowShellHooks {
  std::function<void(::WindowRef)> install_window_commands;
  std::function<void(::WindowRef)> add_window_item;
};
TransferWindowShellHooks& transfer_window_shell_hooks();

// Makes the command layer and the New Connection dialog open their windows
// here, place a window opened for another one, look for reusable ones in
// the order the user sees them, and close them here.
void install_transfer_window_opening();
