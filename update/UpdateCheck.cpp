/*
 * Runs an update check as two requests in a row, first the list and then its signature, with a
 * progress window as their common owner. CheckForUpdates tests the conditions, creates the window
 * and starts the first request; UpdateListReceived keeps the list and starts the second;
 * UpdateSignatureReceived verifies, parses and filters it and passes what is left to OfferUpdate.
 * Failures of the requests end in UpdateCheckFailed. One CheckState records window, request and
 * sheets, and CloseUpdateProgressWindow ends them together.
 */
#include "update/SoftwareUpdate.h"

#include "app/AppStartup.h"
#include "app/WindowCommands.h"
#include "app/WindowMenu.h"
#include "core/CFObject.h"
#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "engine/ConnectionErrors.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "platform/HIToolbox/ApplicationEvents.h"
#include "ui/Alert.h"
#include "ui/CommandIDs.h"
#include "ui/Control.h"
#include "ui/EventHandlers.h"
#include "ui/IBNib.h"
#include "ui/Menu.h"
#include "update/URLAccess.h"
#include "update/UpdateSignature.h"

#include <QUrl>
#include <boost/format.hpp>

#include <sys/statvfs.h>

#include <cerrno>
#include <memory>

namespace {

using Bytes = std::vector<unsigned char>;
using SharedBytes = std::shared_ptr<const Bytes>;

constexpr const char* kUpdatesKey = "com.tallowin.Quolt.Updates";

// The check in progress: its window, owned here until it closes, and the
// request it waits for.
struct CheckState {
  std::unique_ptr<Utilities::Window> owner;
  // Set exactly while a check has its window; CheckForUpdates takes it as the sign that one is
  // under way.
  std::optional<Utilities::WindowRef> window;
  std::optional<Utilities::URLAccess> request;
  std::vector<Utilities::Window> sheets;
};

CheckState& State() {
  static CheckState state;
  return state;
}

// A request that is let go is cancelled: its answer would find no window.
void EndRequest() {
  if (!State().request) return;
  // The copy shares the running transfer, so cancelling it is enough. The state is emptied first,
  // so a nested call finds nothing left to end.
  Utilities::URLAccess request = *State().request;
  State().request.reset();
  request.Cancel();
}

std::string InfoString(const char* key) {
  CFTypeRef value = CFBundleGetValueForInfoDictionaryKey(CFBundleGetMainBundle(), Whisper::MakeCFString(key).Get());
  ThrowIfNil(const_cast<void*>(value));
  Utilities::CheckCFType(value, CFStringGetTypeID());
  return Utilities::CFStringToUTF8(static_cast<CFStringRef>(value));
}

// Throws if the key is missing or its value is not a string, so one incomplete entry rejects the
// whole list.
std::string StringOf(CFDictionaryRef entry, const char* key) {
  CFTypeRef value = CFDictionaryGetValue(entry, Whisper::MakeCFString(key).Get());
  ThrowIfNil(const_cast<void*>(value));
  Utilities::CheckCFType(value, CFStringGetTypeID());
  return Utilities::CFStringToUTF8(static_cast<CFStringRef>(value));
}

// Only an https base with a host gives a URL to open.
bool IsSecureBase(const std::string& base) {
  QUrl url(QString::fromStdString(base), QUrl::StrictMode);
  return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
         base.rfind("https://", 0) == 0;
}

// One unsuitable base rules out the whole update, as does a version text that cannot be read. An
// update that needs 10.4.0, coded 0x1040, does not qualify on 0x1039. Skipped names count only for
// an automatic check, so a check by command still finds them.
bool Qualifies(const UpdateRecord& record, const std::string& required_os, bool automatic,
               const std::vector<std::string>& skipped) {
  std::optional<UInt32> needed = RequiredSystemVersionCode(required_os);
  if (!needed || *needed > system_version) return false;
  if (record.bases.empty()) return false;
  for (const std::string& base : record.bases)
    if (!IsSecureBase(base)) return false;
  if (automatic)
    for (const std::string& name : skipped)
      if (name == record.name) return false;
  return true;
}

void CloseUpToDateSheet(const Utilities::WindowRef& sheet) {
  // A standard sheet hides itself as its button is pressed, and may be gone.
  if (IsValidWindowPtr(sheet.Get()) && sheet.IsVisible()) sheet.Hide();
  CloseUpdateProgressWindow();
}

// Must run while an exception is being handled: it throws it again to learn its kind. A 404 is an
// answer, not a failure, and is shown only for a check by command. For anything else the window
// closes, and only a check by command passes the error on.
void UpdateCheckFailed(const Utilities::WindowRef& window, bool automatic) {
  ErrorReportSuppressor quiet;
  bool not_found = false;
  try {
    throw;
  } catch (const NumericError& error) {
    not_found = error.Number() == 404;
  } catch (...) {
  }
  if (not_found) {
    // The server has no list for this version: nothing newer exists.
    ScheduleNextUpdateCheck(false);
    // The window stays open as the parent of the sheet below, but with no request left
    // StopUpdateCheck no longer acts on it.
    EndRequest();
    if (automatic) {
      CloseUpdateProgressWindow();
      return;
    }
    Utilities::Window sheet = Utilities::CreateStandardSheet(
        kAlertNoteAlert,
        Localize("Your copy of Quolt is up to date.", "Check for update no-update-available message text"),
        std::nullopt, Utilities::AlertParams());
    Utilities::WindowRef sheet_ref = sheet;
    // The sheet's button reaches the progress window as a command.
    window.InstallCommandHandler([sheet_ref](const HICommandExtended& command) {
      if (command.commandID != kHICommandOK && command.commandID != kHICommandCancel) return false;
      CloseUpToDateSheet(sheet_ref);
      return true;
    });
    sheet.Show(window);
    sheet.Release();
    return;
  }
  CloseUpdateProgressWindow();
  if (!automatic) throw;  // to the handler of the check's start: an alert
}

// Last step of the check. No signature closes the window quietly; a list without a suitable update
// does so too, with a message if the user asked.
void UpdateSignatureReceived(const SharedBytes& list, const Utilities::WindowRef& window, bool automatic,
                             const SharedBytes& key, std::optional<Bytes> signature) {
  if (!signature) {
    CloseUpdateProgressWindow();
    return;
  }
  // This request has delivered its answer, so it is dropped rather than cancelled.
  State().request.reset();
  // Nothing of the list is read before its signature holds.
  VerifyUpdateListSignature(list->data(), list->size(), key->data(), key->size(), signature->data(), signature->size());
  std::vector<UpdateRecord> entries = ParseUpdateList(*list);
  std::vector<std::string> skipped;
  if (automatic) skipped = SkippedUpdates.Get();
  std::vector<UpdateRecord> qualifying;
  // Moves the suitable entries over in the order of the list; entries must not be used afterwards.
  for (UpdateRecord& entry : entries)
    if (Qualifies(entry, entry.required_os, automatic, skipped)) qualifying.push_back(std::move(entry));
  if (qualifying.empty()) {
    CloseUpdateProgressWindow();
    if (!automatic)
      show_error_alert(
          0, Localize("Your copy of Quolt is up to date.", "Check for Update: version up to date message").c_str());
    return;
  }
  OfferUpdate(window, qualifying);
}

// The next check is scheduled before anything that can fail, so the list counts as retrieved even
// if its signature never arrives. The key is the one taken when the check began; a feed changed in
// between has no effect on it.
void UpdateListReceived(const Utilities::WindowRef& window, const std::string& signature_url, bool automatic,
                        const std::string& agent, const SharedBytes& key, std::optional<Bytes> body) {
  ScheduleNextUpdateCheck(true);
  if (!body) {
    CloseUpdateProgressWindow();
    return;
  }
  // Shared with the callback below, because the bytes must last until the signature arrives.
  auto list = std::make_shared<const Bytes>(std::move(*body));
  Utilities::URLAccess request(signature_url);
  request.SetUserAgent(agent);
  request.Start(
      [list, window, automatic, key](std::optional<Bytes> signature) {
        UpdateSignatureReceived(list, window, automatic, key, std::move(signature));
      },
      nullptr, nullptr);
  // Replaces the finished list request, so stopping or closing now cancels this one.
  State().request = request;
}

// Returns false when nothing is running, which leaves the command unhandled here.
bool StopUpdateCheck(const Utilities::WindowRef&) {
  if (!State().request) return false;
  EndRequest();
  CloseUpdateProgressWindow();
  return true;
}

}  // namespace

// Empty until the user skips an update.
Preference<std::vector<std::string>> SkippedUpdates(
    CoreFoundationPreferenceStorage<std::vector<std::string>>("SkippedUpdates"),
    ConstantDefaultPreferenceStorage<std::vector<std::string>>({}), AlwaysValid<std::vector<std::string>>);

std::optional<Utilities::WindowRef> CurrentUpdateProgressWindow() { return State().window; }

void KeepWithUpdateProgressWindow(const Utilities::Window& sheet) { State().sheets.push_back(sheet); }

// Safe to call with no check under way. The sheets go before the window they belong to. The owner
// is moved out of the state first because destroying the window can run the window-closed handler,
// which must then find no owner to release.
void CloseUpdateProgressWindow() {
  EndRequest();
  std::vector<Utilities::Window> sheets = std::move(State().sheets);
  State().sheets.clear();
  sheets.clear();
  std::unique_ptr<Utilities::Window> owner = std::move(State().owner);
  owner.reset();  // the window-closed event clears the rest
  State().window.reset();
}

// Appends straight to the base, which therefore has no slash at its end: version "1.2" adds
// "/list/quolt-1.2-tr.plist".
std::string UpdateListURL(const UpdateFeed& feed, const std::string& version) {
  return feed.list_base + (boost::format("/list/quolt-%1%-%2%.plist") % version % "tr").str();
}

// "A" marks an automatic check and "M" one by command; the system version and the language follow
// in brackets.
std::string UpdateUserAgent(bool automatic) {
  return application_long_name() + (automatic ? " A (" : " M (") + system_version_text + "; " + system_language_code +
         ")";
}

// Accepts exactly three decimal numbers joined by dots. "10.3", "10..3", "10.3.9b" and the empty
// text all give nothing.
std::optional<UInt32> RequiredSystemVersionCode(const std::string& text) {
  UInt32 parts[3] = {0, 0, 0};
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    size_t start = at;
    UInt64 value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + UInt64(text[at] - '0');
      // Tested after each digit, so the 64-bit value can never overflow, however long the number
      // is.
      if (value > 0xFFFFFFFFull) return std::nullopt;
      ++at;
    }
    if (at == start) return std::nullopt;
    parts[i] = UInt32(value);
  }
  // Anything after the third number rejects the text. The sum below for 10.4.2 is 4096 + 0 + 64 +
  // 2 = 4162, or 0x1042.
  if (at != text.size()) return std::nullopt;
  // As the system codes its version: 10.3.9 is 0x1039.
  return UInt32(parts[0] / 10 * 4096 + parts[0] % 10 * 256 + parts[1] * 16 + parts[2]);
}

// All or nothing: the first missing value or wrong type throws and no records are returned. The
// values inside the property list are borrowed from it, so each text is copied into the record
// while it still exists. An empty array is valid and gives no records.
std::vector<UpdateRecord> ParseUpdateList(const Bytes& bytes) {
  Whisper::MCFObject<CFDataRef> data(CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size())), true);
  Whisper::MCFObject<CFTypeRef> plist(
      CFPropertyListCreateWithData(nullptr, data.Get(), kCFPropertyListImmutable, nullptr, nullptr), true);
  Utilities::CheckCFType(plist.Get(), CFDictionaryGetTypeID());
  CFTypeRef updates =
      CFDictionaryGetValue(static_cast<CFDictionaryRef>(plist.Get()), Whisper::MakeCFString(kUpdatesKey).Get());
  ThrowIfNil(const_cast<void*>(updates));
  Utilities::CheckCFType(updates, CFArrayGetTypeID());
  auto array = static_cast<CFArrayRef>(updates);
  std::vector<UpdateRecord> records;
  for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
    CFTypeRef element = CFArrayGetValueAtIndex(array, i);
    ThrowIfNil(const_cast<void*>(element));
    Utilities::CheckCFType(element, CFDictionaryGetTypeID());
    auto entry = static_cast<CFDictionaryRef>(element);
    UpdateRecord record;
    record.name = StringOf(entry, "Name");
    record.info = StringOf(entry, "Info");
    record.download = StringOf(entry, "Download");
    record.signature = StringOf(entry, "Signature");
    record.required_os = StringOf(entry, "Required OS");
    // An empty array of bases is accepted here; Qualifies rejects such an update later.
    CFTypeRef bases = CFDictionaryGetValue(entry, Whisper::MakeCFString("Bases").Get());
    ThrowIfNil(const_cast<void*>(bases));
    Utilities::CheckCFType(bases, CFArrayGetTypeID());
    auto base_array = static_cast<CFArrayRef>(bases);
    for (CFIndex b = 0; b < CFArrayGetCount(base_array); ++b) {
      CFTypeRef base = CFArrayGetValueAtIndex(base_array, b);
      ThrowIfNil(const_cast<void*>(base));
      Utilities::CheckCFType(base, CFStringGetTypeID());
      record.bases.push_back(Utilities::CFStringToUTF8(static_cast<CFStringRef>(base)));
    }
    records.push_back(std::move(record));
  }
  return records;
}

// Returns true for its command even when the check fails, since the error has been handled by
// then.
bool HandleUpdateCommand(const HICommandExtended& command) {
  if (command.commandID != kCommandCheckForUpdates) return false;
  FailureDescriptionScope description(
      Localize("Update information could not be accessed", "Check for update error message"));
  try {
    CheckForUpdates(false);
  } catch (...) {
    ErrorHandler::HandleCurrentException();
  }
  return true;
}

// Everything that can be tested without the window comes first, so a read-only volume, a missing
// key or a bad URL never leaves a window behind. Errors end in the current error handler and do
// not reach the caller.
void CheckForUpdates(bool automatic) {
  FailureDescriptionScope description(std::string("Quolt cannot check for updates"));
  try {
    // A copy on a read-only file system cannot be replaced by its update.
    const std::string bundle = QuoltBundleGetPath(CFBundleGetMainBundle());
    struct statvfs volume {};
    if (statvfs(bundle.c_str(), &volume) != 0) ThrowWithReport(POSIXError(errno));
    if ((volume.f_flag & ST_RDONLY) != 0) {
      if (!automatic)
        show_error_alert(0, Localize("Quolt cannot be updated because it is on a locked disk or a disk image.",
                                     "Check for update with Quolt on read-only volume error message")
                                .c_str());
      ScheduleNextUpdateCheck(false);
      return;
    }
    const UpdateFeed& feed = CurrentUpdateFeed();
    if (feed.public_key.empty())
      ThrowWithReport(SoftwareUpdateError("a file is missing", "Cannot load the public key."));
    auto key = std::make_shared<const Bytes>(feed.public_key.begin(), feed.public_key.end());
    const std::string agent = UpdateUserAgent(automatic);
    const std::string list_url = UpdateListURL(feed, InfoString("CFBundleVersion"));
    const std::string signature_url = list_url + ".sig";
    // Sends nothing yet, so it may be dropped when a check is already open.
    Utilities::URLAccess request(list_url);

    if (State().window) {
      // One check at a time: a second one brings the first forward.
      if (!automatic) {
        State().window->Show();
        State().window->Select();
      }
      ScheduleNextUpdateCheck(true);
      return;
    }

    Utilities::Window window = IBNib("SoftwareUpdate").CreateWindow("Progress Window");
    const Utilities::WindowRef ref = window;
    {
      Utilities::ControlFormat status(window.GetControlByID(Utilities::ControlID(100)), false);
      status % Localize("Checking for updates...", "Check for update window while checking: status text");
    }
    const Boolean indeterminate = true;
    window.GetControlByID(Utilities::ControlID(101))
        .SetData(0, kControlProgressBarIndeterminateTag, sizeof indeterminate, &indeterminate);
    // Runs when the user closes the window as well as when CloseUpdateProgressWindow does. The
    // comparison keeps the closing of another window from ending the current check. Returning
    // false leaves the event to other handlers.
    Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowClosed>(window, [](Utilities::WindowRef closed) {
      if (State().window && *State().window == closed) {
        State().window.reset();
        if (State().owner) {
          State().owner->Release();  // the window is going by itself
          State().owner.reset();
        }
        EndRequest();
        std::vector<Utilities::Window> sheets = std::move(State().sheets);
        State().sheets.clear();
      }
      return false;
    });
    InstallWindowCommandHandlers(window);
    AddWindowItem(window);
    {
      // Must surround Start, which records the handler that is current at that moment; the request
      // keeps using it after this scope has ended.
      CapturedErrorHandlerScope failures(ErrorHandler([ref, automatic] { UpdateCheckFailed(ref, automatic); }));
      request.SetUserAgent(agent);
      request.Start(
          [ref, signature_url, automatic, agent, key](std::optional<Bytes> body) {
            UpdateListReceived(ref, signature_url, automatic, agent, key, std::move(body));
          },
          nullptr, nullptr);
      // Stored after Start on purpose: a copy made earlier would hold no transfer, and cancelling
      // it would do nothing.
      State().request = request;
      window.InstallCommandHandler(command_ids::kStop,
                                   [ref](const HICommandExtended&) { return StopUpdateCheck(ref); });
      Utilities::InstallMenuCommandUpdateHandler(window, command_ids::kStop,
                                                 [](const HICommandExtended&, const Utilities::MenuItemRef& item) {
                                                   item.Enable();
                                                   return true;
                                                 });
    }
    // An automatic check keeps its window hidden.
    if (!automatic) window.Show();
    // Setting the state this late is in time, because the request's callbacks come only from the
    // event loop, after this function has returned.
    State().owner = std::make_unique<Utilities::Window>(window);
    State().window = ref;
  } catch (...) {
    ErrorHandler::HandleCurrentException();
  }
}
