/*
 * Ties the Menu Sharing client to the application: it fills the client's hooks and then starts it
 * with the error callback. A script server is known by its four-byte signature, which also names
 * its message port, so the test for a running server and the sending of a request look for the
 * same port.
 */
#include "app/SharedMenus.h"

#include "app/AppEvents.h"
#include "app/AppStartup.h"
#include "app/OneRunningCopy.h"
#include "engine/ConnectionErrors.h"
#include "platform/CoreFoundation/CFMessagePort.h"
#include "scripting/MenuSharing.h"

namespace {

// Takes the bytes from the highest down: 0x41424344 gives "ABCD" on any machine.
std::string PortNameOf(OSType signature) {
  std::string name;
  for (int shift = 24; shift >= 0; shift -= 8) name += char(signature >> shift);
  return name;
}

}  // namespace

void menu_sharing_error_hook(const std::string& text) {
  bring_window_forward(nullptr);
  show_note_alert(nullptr, error_text_for_code(0, text));
}

void install_menu_sharing() {
  MenuSharingClientHooks& hooks = menu_sharing_client_hooks();
  hooks.process_running = [](OSType signature) {
    CFStringRef name = CFStringCreateWithCString(nullptr, PortNameOf(signature).c_str(), kCFStringEncodingUTF8);
    CFMessagePortRef remote = CFMessagePortCreateRemote(nullptr, name);
    CFRelease(name);
    if (remote == nullptr) return false;
    // Finding the port was the whole test.
    CFRelease(remote);
    return true;
  };
  hooks.send_request = [](OSType signature, const AppleEvent& event, AppleEvent* reply) {
    return send_event_to_port(PortNameOf(signature), event, true, kMenuServerAnswerSeconds, reply);
  };
  hooks.application_in_front = [] { return !in_background; };
  hooks.menus_need_updating = wake_app_idle_timer;
  MenuSharingStart(menu_sharing_error_hook);
  // Command-period and Escape cancel a shared script that runs.
  menu_sharing_hooks().script_running = [] { return bool(MenuSharingScriptRunning()); };
  menu_sharing_hooks().cancel_script = [] { MenuSharingCancelScript(); };
}
