// The shell's side of shared script menus: the Menu Sharing client gets the
// message ports to reach a script server by and the application's state,
// and shows the error text of a shared script that failed.
#pragma once

#include <string>

// How long a request to the script server may take before it counts as
// failed: a stalled server must not hold the menus up for ever.
constexpr double kMenuServerAnswerSeconds = 20;

// Starts the Menu Sharing client with the hooks below; once, at start-up.
void install_menu_sharing();

// The client's error callback: the application comes forward and the text
// shows whole in an alert.
void menu_sharing_error_hook(const std::string& text);
