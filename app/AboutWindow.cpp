/*
 * Builds and shows a single window whose owning pointer, a function-local static, also records
 * whether the window is open. ShowAboutWindow brings a held window forward, or else creates,
 * fills, sizes and shows a new one and stores it as the last step. The pointer is emptied in two
 * places, the window's closed handler and the teardown routine, and both call Release before
 * reset. The menu command reaches all this through handlers that install_about_command puts on the
 * application target.
 */
#include "app/AboutWindow.h"

#include "app/WindowCommands.h"
#include "app/WindowMenu.h"
#include "core/CFObject.h"
#include "core/ErrorHandling.h"
#include "core/Icon.h"
#include "core/LocalizedText.h"
#include "engine/ConnectionErrors.h"
#include "files/LaunchServicesUtilities.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "platform/HIToolbox/CarbonEvents.h"
#include "ui/Control.h"
#include "ui/EventHandlers.h"
#include "ui/IBNib.h"
#include "ui/Menu.h"

#include <boost/format.hpp>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

constexpr MenuCommand kCommandAbout = FOUR_CHAR_CODE("abou");
constexpr MenuCommand kCommandEmailSupport = FOUR_CHAR_CODE("MLTO");
constexpr MenuCommand kCommandVisitWebsite = FOUR_CHAR_CODE("WWW ");
const Utilities::ControlID kVersionText(2), kIconControl(6);

std::unique_ptr<Utilities::Window>& TheAboutWindow() {
  static std::unique_ptr<Utilities::Window> window;
  return window;
}

// The icon is loaded at the first call and kept for the rest of the run, so the returned reference
// stays valid after the window has gone.
const Utilities::Icon& ApplicationIcon() {
  static const Utilities::Icon icon =
      Utilities::Icon::FromBundleResource(FOUR_CHAR_CODE("QuLT"), FOUR_CHAR_CODE("APPL"), "Quolt");
  return icon;
}

// The Copy in CFCopyTypeIDDescription means the caller owns the string, so an MCFObject holds it
// while it is converted.
std::string TypeDescription(CFTypeID type) {
  Whisper::MCFObject<CFStringRef> description(CFCopyTypeIDDescription(type), true);
  return Utilities::CFStringToUTF8(description.Get());
}

// The value is borrowed from the main bundle and is not released here. If the key is absent, the
// message starts "Cannot convert from null to" and ends with the string type's description.
std::string ShortVersionString() {
  CFTypeRef value = CFBundleGetValueForInfoDictionaryKey(CFBundleGetMainBundle(), CFSTR("CFBundleShortVersionString"));
  // The null test has to come first, because CFGetTypeID needs a real object.
  if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID())
    ThrowWithReport(std::runtime_error("Cannot convert from " +
                                       (value == nullptr ? std::string("null") : TypeDescription(CFGetTypeID(value))) +
                                       " to " + TypeDescription(CFStringGetTypeID())));
  return Utilities::CFStringToUTF8(static_cast<CFStringRef>(value));
}

std::unique_ptr<Utilities::Window> CreateAboutWindow() {
  auto window = std::make_unique<Utilities::Window>(IBNib("About").CreateWindow("About Window").Release());
  // Failures of the window's own handlers show on it.
  CapturedErrorHandlerScope errors{ErrorHandler(show_current_exception_alert)};
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowClosed>(*window, [] {
    // The pointer is still empty if the window closes before ShowAboutWindow has stored it, hence
    // the test.
    if (std::unique_ptr<Utilities::Window>& about = TheAboutWindow()) {
      about->Release();
      about.reset();
    }
    // False leaves the event unclaimed, so other handlers of the closing still see it.
    return false;
  });
  InstallWindowCommandHandlers(*window);
  const std::string mail =
      Localize("mailto:quolt-support@tallowin.com?subject=Quolt%20feedback", "About window: Email Support button URL");
  const std::string site = Localize("https://www.tallowin.com/quolt/", "About window: Visit website button URL");
  // The handlers run long after this function has returned, so they capture their address by
  // value.
  window->InstallCommandHandler(kCommandEmailSupport, [mail](const HICommandExtended&) {
    OpenURL(mail);
    return true;
  });
  window->InstallCommandHandler(kCommandVisitWebsite, [site](const HICommandExtended&) {
    OpenURL(site);
    return true;
  });
  return window;
}

// The version control's own text is the format string: with "Version %s" and a version of 1.2 it
// becomes "Version 1.2". Fill a window once, because the placeholder is then gone and
// boost::format throws when it is given more arguments than it has places for.
void FillAboutWindow(const Utilities::WindowRef& window) {
  window.GetControlByID(kIconControl).SetIcon(ApplicationIcon());
  Utilities::ControlRef version = window.GetControlByID(kVersionText);
  version.SetText((boost::format(version.GetText()) % ShortVersionString()).str());
}

}  // namespace

std::optional<Utilities::WindowRef> about_window() {
  if (const std::unique_ptr<Utilities::Window>& about = TheAboutWindow()) return Utilities::WindowRef(about->Get());
  return std::nullopt;
}

void ShowAboutWindow() {
  if (std::unique_ptr<Utilities::Window>& about = TheAboutWindow()) {
    about->Select(false);
    return;
  }
  // The window stays in a local pointer until it is complete. If a later step throws,
  // TheAboutWindow is still empty and the next command builds a new window instead of selecting a
  // half-filled one.
  std::unique_ptr<Utilities::Window> window = CreateAboutWindow();
  FillAboutWindow(*window);
  // Sizing follows filling so that it works from the final version text, and comes before showing.
  window->AutoSize();
  window->Show();
  window->Select(false);
  AddWindowItem(*window);
  TheAboutWindow() = std::move(window);
}

namespace {

std::vector<EventHandlerRef>& AboutCommandHandlers() {
  static std::vector<EventHandlerRef> installed;
  return installed;
}

}  // namespace

void install_about_command() {
  // The toolkit takes its windows with it at exit; the handlers go first.
  AddApplicationTeardownRoutine([] {
    for (EventHandlerRef handler : AboutCommandHandlers()) RemoveEventHandler(handler);
    AboutCommandHandlers().clear();
    if (std::unique_ptr<Utilities::Window>& about = TheAboutWindow()) {
      about->Release();
      about.reset();
    }
  });
  Utilities::EventTarget application = Utilities::EventTarget::GetApplicationTarget();
  AboutCommandHandlers().push_back(application.InstallCommandHandler(kCommandAbout, [](const HICommandExtended&) {
    ShowAboutWindow();
    return true;
  }));
  // UpdateApplicationMenuItems in the application's command handlers would set this same item from
  // application_command_available, which answers false for About. This handler has to be reached
  // first and claim the item by returning true.
  AboutCommandHandlers().push_back(Utilities::InstallMenuCommandUpdateHandler(
      application, kCommandAbout, [](const HICommandExtended&, const Utilities::MenuItemRef& item) {
        item.Enable();
        return true;
      }));
}
