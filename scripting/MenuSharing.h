// The client side of shared script menus: a script server (a process that
// keeps the Apple event port of signature 'LAND') lends the application
// menus of scripts while the application is in front. No shared-menus
// component exists here, so the client always asks the server itself: the
// menu list with 'gmry', each menu with 'gmhd', refreshed after the server's
// 'updm' notice; a shared script that ends tells so with 'done' and its
// error text, if any.
#pragma once

#include "platform/AppleEvents/AEDispatch.h"
#include "platform/HIToolbox/Menus.h"

#include <functional>
#include <string>
#include <vector>

constexpr OSType kMenuSharingServerSignature = FOUR_CHAR_CODE("LAND");

// What the client needs of the application and of the transport. Until
// they are set the client sees no server and the application in the
// background.
struct MenuSharingClientHooks {
  // Whether a process keeps the port of the signature.
  std::function<bool(OSType signature)> process_running;
  // Sends a request to the process of the signature and waits for its
  // answer, put into *reply.
  std::function<OSErr(OSType signature, const AppleEvent& event, AppleEvent* reply)> send_request;
  // Whether the application is the front process.
  std::function<bool()> application_in_front;
  // Told when the menus must be asked for again, so that the idle work
  // that asks for them runs.
  std::function<void()> menus_need_updating;
};
MenuSharingClientHooks& menu_sharing_client_hooks();

// Called with the error text of a shared script that ended, whole.
using MenuSharingErrorProc = std::function<void(const std::string& text)>;

// Starts the client (once, at start-up) and installs the notice handlers;
// true when both were installed.
Boolean MenuSharingStart(MenuSharingErrorProc error_proc);
// The periodic check, from the application idle timer: while the
// application is in front and the menus need updating, the server's menus
// replace those shown. Answers true.
Boolean MenuSharingIdle(MenuID base);
// Whether MenuSharingIdle has work: the client runs and its menus must be
// asked for again.
Boolean MenuSharingNeedsIdle();
// Nothing in the application starts a shared script, so none runs.
Boolean MenuSharingScriptRunning();
Boolean MenuSharingCancelScript();
Boolean MenuSharingRemoveMenus();
Boolean MenuSharingEnableMenus(Boolean enable);

// Installs the handlers of the server's two notices; true when both were
// installed.
Boolean MenuSharingInstallNotices();
void MenuSharingRemoveNotices();
OSErr MenuSharingUpdateNotice(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);
OSErr MenuSharingDoneNotice(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);

// The shared menus in the menu bar now, in order.
std::vector<MenuRef> MenuSharingMenus();
