/*
 * Connects the application to its help book and opens it on the Help menu's command. At start-up
 * the book is registered with the system, then a browser failure handler and the command's two
 * handlers are installed, and a teardown routine is left to undo these. A missing browser can show
 * up as a status from opening the page or through the failure handler; both ways end in the same
 * alert.
 */
#include "app/HelpBook.h"

#include "core/LocalizedText.h"
#include "platform/AppleHelp/AppleHelp.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "platform/HIToolbox/CarbonEvents.h"
#include "ui/Alert.h"
#include "ui/CarbonStatus.h"
#include "ui/EventHandlers.h"
#include "ui/Menu.h"
#include "ui/WindowUtilities.h"

#include <boost/format.hpp>

#include <cstdio>
#include <vector>

namespace {

// Shared by the installation and the teardown routine, which needs the references to remove the
// handlers.
std::vector<EventHandlerRef>& HelpCommandHandlers() {
  static std::vector<EventHandlerRef> handlers;
  return handlers;
}

void RegisterBundleHelpBook() {
  FSRef bundle;
  const char* path = QuoltBundleGetPath(CFBundleGetMainBundle());
  // Without its book the program runs on; the help items then do nothing.
  if (path == nullptr || FSPathMakeRef(reinterpret_cast<const UInt8*>(path), &bundle, nullptr) != noErr) return;
  // A failed registration is reported on standard error and start-up goes on.
  if (OSStatus status = AHRegisterHelpBook(&bundle); status != noErr)
    std::fprintf(stderr, "The help book of %s could not be registered (%d)\n", path, int(status));
}

// No web browser showed the page: the person is told so, and where the
// pages are, to open them in a browser of their own choosing.
void SayNoBrowserShowsHelp() {
  // The folder is looked up when the alert is made, and its path goes into the explanation in
  // place of %1%.
  const std::string folder = QuoltHelpBookFolder(CFSTR("Quolt Help"));
  const std::string message =
      Localize("Quolt Help could not be shown, because no web browser was found.", "Help without a browser: message");
  const std::string explanation =
      (boost::format(Localize("The help's pages are in the folder %1%. Open index.html there in a web browser.",
                              "Help without a browser: explanation; %1% = the help folder's path")) %
       folder)
          .str();
  Utilities::Window alert =
      Utilities::CreateStandardAlert(kAlertCautionAlert, message, explanation, Utilities::AlertParams());
  Utilities::RunStandardAlert(alert, true);
}

// No browser could even be started: said the same way.
OSStatus SayWhenNoBrowser(OSStatus status) {
  // Other statuses go back unchanged for the caller to throw. The missing browser becomes noErr
  // once the alert has been shown, so the person does not get a second error for it.
  if (status != kAHInternetConfigPrefErr) return status;
  SayNoBrowserShowsHelp();
  return noErr;
}

}  // namespace

void install_help_book() {
  RegisterBundleHelpBook();
  InstallURLErrorHelp();
  QuoltSetBrowserFailureHandler([](const std::string&) { SayNoBrowserShowsHelp(); });
  // The failure handler goes first, so no alert can be asked for while the rest is taken down.
  // Clearing the list keeps removed references from being used again.
  AddApplicationTeardownRoutine([] {
    QuoltSetBrowserFailureHandler(nullptr);
    for (EventHandlerRef handler : HelpCommandHandlers()) RemoveEventHandler(handler);
    HelpCommandHandlers().clear();
  });
  Utilities::EventTarget application = Utilities::EventTarget::GetApplicationTarget();
  HelpCommandHandlers().push_back(
      application.InstallCommandHandler(kCommandApplicationHelp, [](const HICommandExtended&) {
        Utilities::ThrowIfOSStatus(SayWhenNoBrowser(AHGotoPage(CFSTR("Quolt Help"), nullptr, nullptr)));
        return true;
      }));
  // Keeps the item enabled whatever window is in front, as the command is handled by the
  // application itself.
  HelpCommandHandlers().push_back(Utilities::InstallMenuCommandUpdateHandler(
      application, kCommandApplicationHelp, [](const HICommandExtended&, const Utilities::MenuItemRef& item) {
        item.Enable();
        return true;
      }));
}
