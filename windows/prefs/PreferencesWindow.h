// The Preferences window: one tabbed window whose every control writes its
// setting at once. There is at most one; closing it saves the settings.
#pragma once

#include "ui/Window.h"

#include <functional>
#include <optional>

// What the window needs of the application: its window commands and its
// Window menu entry.
struct PreferencesWindowShellHooks {
  std::function<void(::WindowRef)> install_window_commands;
  std::function<void(::WindowRef)> add_window_item;
};
PreferencesWindowShellHooks& preferences_window_shell_hooks();

// Brings the window to the front, making it first when there is none.
void ShowPreferencesWindow();
// The window while it is open.
std::optional<Utilities::WindowRef> preferences_window();
// Once, at start-up: the application's Preferences command opens the window.
void install_preferences_command(const PreferencesWindowShellHooks& hooks);
