// The application's own event handlers: the background and menu-tracking
// flags, the mouse wheel over the front list window, and the cursor when
// modifier keys change. Installed once at start-up.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <functional>

// The application's command handlers are installed in their place among
// these by the caller (install_application_commands).
OSStatus install_application_handlers(const std::function<void()>& install_application_commands);

// Whether a shared-menu script is running, and how to cancel it: empty
// until the script menus exist.
struct MenuSharingHooks {
  std::function<bool()> script_running;
  std::function<void()> cancel_script;
};
MenuSharingHooks& menu_sharing_hooks();
