#include "app/HelpBook.h"

#include "platform/AppleHelp/AppleHelp.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "platform/HIToolbox/CarbonEvents.h"
#include "ui/CarbonStatus.h"
#include "ui/EventHandlers.h"
#include "ui/Menu.h"
#include "ui/WindowUtilities.h"

#include <cstdio>
#include <vector>

namespace {

std::vector<EventHandlerRef>& HelpCommandHandlers() {
  static std::vector<EventHandlerRef> handlers;
  return handlers;
}

void RegisterBundleHelpBook() {
  FSRef bundle;
  const char* path = QuoltBundleGetPath(CFBundleGetMainBundle());
  // Without its book the program runs on; the help items then do nothing.
  if (path == nullptr || FSPathMakeRef(reinterpret_cast<const UInt8*>(path), &bundle, nullptr) != noErr) return;
  if (OSStatus status = AHRegisterHelpBook(&bundle); status != noErr)
    std::fprintf(stderr, "The help book of %s could not be registered (%d)\n", path, int(status));
}

}  // namespace

void install_help_book() {
  RegisterBundleHelpBook();
  InstallURLErrorHelp();
  AddApplicationTeardownRoutine([] {
    for (EventHandlerRef handler : HelpCommandHandlers()) RemoveEventHandler(handler);
    HelpCommandHandlers().clear();
  });
  Utilities::EventTarget application = Utilities::EventTarget::GetApplicationTarget();
  HelpCommandHandlers().push_back(
      application.InstallCommandHandler(kCommandApplicationHelp, [](const HICommandExtended&) {
        Utilities::ThrowIfOSStatus(AHGotoPage(CFSTR("Quolt Help"), nullptr, nullptr));
        return true;
      }));
  HelpCommandHandlers().push_back(Utilities::InstallMenuCommandUpdateHandler(
      application, kCommandApplicationHelp, [](const HICommandExtended&, const Utilities::MenuItemRef& item) {
        item.Enable();
        return true;
      }));
}
