// The commands of a transfer window's menus, toolbar and buttons: which of
// them the window carries out, through which operations of the connection
// engine, and when each menu item and toolbar button is enabled, shown,
// checked or given its text. Most rules depend on the connection state and
// on PowerUserAsync, which lets the user start commands while the connection
// is busy. Toolbar buttons act as (and take the state of) the menu alternate
// that matches the modifier keys held.
#pragma once

#include "engine/TransferWindow.h"
#include "platform/HIToolbox/CarbonEvents.h"
#include "ui/Control.h"
#include "ui/Window.h"

#include <optional>

// ---- Readiness ----------------------------------------------------------------------------

// The activity classes of the connection states.
enum ActivityClass : int {
  kActivityNotConnected = 0,
  kActivityIdleDisconnected = 1,
  kActivityIdle = 2,
  kActivityCancelling = 3,
  kActivityReceiving = 4,
  kActivityKeepingAlive = 5,
  kActivityBusy = 6,
};
ActivityClass activity_class(SInt16 state);

// Whether a command may start in the state; power_user is PowerUserAsync.
bool state_ready(SInt16 state, bool power_user);
// Like ready, and while the connection works also when only plain files
// are selected (their information is in the listing already).
bool state_ready_for_info(SInt16 state, bool power_user, bool only_plain_files_selected);
bool state_free(SInt16 state, bool power_user);
bool state_connected_free(SInt16 state, bool power_user);

// ---- Modifier variants ----------------------------------------------------------------------

// The modifier keys held now in the menu manager's encoding (Shift 1,
// Option 2, Control 4; Command does not count).
UInt8 held_menu_modifiers();

// For a command from a control: the toolbar Edit button becomes Edit or Edit
// New File by the window's selection, and the command becomes the menu
// alternate of its item that matches the held modifiers. Commands from menus
// and every other source come back unchanged. Results are kept for the run.
HICommandExtended ResolveModifierVariant(const HICommandExtended& command);

// ---- Commands that other modules carry out ---------------------------------------------------

// The commands whose sheets or windows belong to other modules: each entry
// is filled in when its module is part of the program. An empty entry leaves
// its menu items and buttons disabled. whole_folder is set only for a copy
// chosen from a contextual menu made for the listed folder.
using TransferCommandRoutine = void (*)(TransferWindow* tw, UInt32 command, bool whole_folder);
struct TransferCommandEntry {
  UInt32 command;
  TransferCommandRoutine routine;
};
// 'CD !', 'MKD!', 'FTP!', 'ULƒ!', 'save', 'svas', 'prnt', 'CPY!', 'CPU!',
// 'SI?!', 'QI?!', 'OI?!', 'MRƒ!', '+ST!'.
TransferCommandEntry* transfer_command_table();
// The entry's routine; null for an empty entry or a command not in the table.
TransferCommandRoutine transfer_command_routine(UInt32 command);

// ---- Handlers -------------------------------------------------------------------------------

// Installs the window's command and status handlers (and its list's edit
// handlers) in their order; the window's WRefCon is its record.
void InstallTransferWindowCommandHandlers(const Utilities::WindowRef& window);

// Carries out one command as the window's handlers do; whether one did.
bool process_transfer_window_command(TransferWindow* tw, const HICommandExtended& command);

// What the status handlers give a menu item or control; nothing set: the
// command goes on to the application's handlers.
struct TransferCommandState {
  std::optional<bool> enabled;
  std::optional<bool> shown;
  std::optional<bool> dynamic;
  std::optional<bool> checked;
  std::optional<std::string> text;
};
// The state of the command (after ResolveModifierVariant for a control); for
// a menu item from_menu, which also answers the menu-only rules.
std::optional<TransferCommandState> transfer_command_state(TransferWindow* tw, const HICommandExtended& command);

// Gives the window's toolbar items and its Stop button their states now; the
// window calls it whenever its state or selection changes.
void refresh_transfer_window_command_status(TransferWindow* tw);

// Find Again in the window's list with the Find window's settings; whether
// an item matched (without one the user hears a beep).
bool find_again_in_transfer_window(TransferWindow* tw);

// The list's edit commands: copying the items' URLs, select all, and the
// paste into a name being edited that keeps line breaks out of it.
void InstallTransferListEditHandlers(TransferWindow* tw, const Utilities::ControlRef& list);
