// The About window: the application's icon, name and version, and buttons
// that open a feedback mail and the maker's web site. There is at most one.
#pragma once

#include "ui/Window.h"

#include <optional>

// Brings the About window to the front, making it first when there is none.
void ShowAboutWindow();
// The About window while it is open.
std::optional<Utilities::WindowRef> about_window();
// Once, at start-up: the About command of the application menu.
void install_about_command();
