// The Debug menu's diagnostics that work on transfer windows and on the
// Shortcuts window.
#pragma once

// Start-up: fills the Debug menu's hooks (ui/DebugMenu.h).
void install_debug_menu_commands();
