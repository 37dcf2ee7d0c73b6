// The update check: on a randomised schedule and on 'UPD!', the list of the
// updates for this version is fetched from the build's feed, its signature
// is checked with the build's public key before it is read, and the last
// update that fits this system is offered. Getting it opens its download in
// the web browser and quits once every window has been dealt with. A build
// that names no feed never checks.
#pragma once

#include "core/Errors.h"
#include "platform/CoreFoundation/MacTypes.h"
#include "prefs/Preference.h"
#include "ui/EventTarget.h"
#include "ui/Window.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

constexpr UInt32 kCommandCheckForUpdates = FOUR_CHAR_CODE("UPD!");
constexpr UInt32 kCommandGetUpdate = FOUR_CHAR_CODE("IUP!");
constexpr UInt32 kCommandUpdateLater = FOUR_CHAR_CODE("LUP!");
constexpr UInt32 kCommandUpdateInfo = FOUR_CHAR_CODE("?UP!");
constexpr UInt32 kCommandSkipUpdate = FOUR_CHAR_CODE("SUP!");

// ---- The feed of the build ----

struct UpdateFeed {
  // "https://host/folder", where "/list/quolt-VERSION-tr.plist" lies;
  // empty: this build never checks.
  std::string list_base;
  // The public key that signs the lists, as PEM text.
  std::string public_key;
};
// The build's own (the QUOLT_UPDATE_FEED_URL and QUOLT_UPDATE_PUBLIC_KEY options).
UpdateFeed BuildUpdateFeed();
// The feed in use: the build's, unless one was set (a test's own server).
const UpdateFeed& CurrentUpdateFeed();
void SetUpdateFeed(const UpdateFeed& feed);
bool UpdateCheckAvailable();
// The host of the feed, the one the reachability test names.
std::string UpdateFeedHost(const UpdateFeed& feed);

// ---- Scheduling ----

// What the schedule reads of the outside world; tests put in a clock of
// their own, a chosen random value and a fake timer.
struct UpdateCheckEnvironment {
  // Seconds since 1 January 1904, local time.
  std::function<double()> now;
  // -32767 ... 32767.
  std::function<SInt16()> random;
  // Whether the host can be reached now.
  std::function<bool(const std::string& host)> reachable;
  // Installs the repeating timer of the automatic check.
  std::function<void(double delay, double interval, const std::function<void()>& fire)> install_timer;
};
UpdateCheckEnvironment& update_check_environment();
// The real clock, random generator, name resolution and event-loop timer.
UpdateCheckEnvironment DefaultUpdateCheckEnvironment();

void InstallUpdateCheck(const Utilities::EventTarget& application);
void AutomaticUpdateCheck();
void ScheduleNextUpdateCheck(bool listRetrieved);
// The value for which the "skipped" line was written last (0 at start-up).
void ResetUpdateCheckReport();

// ---- The check ----

struct UpdateRecord {
  std::vector<std::string> bases;
  std::string name;
  std::string info;
  std::string download;
  std::string signature;
  // "a.b.c": the lowest system it runs on.
  std::string required_os;
};

// The names of the updates the user chose to skip: sorted, each once.
extern Preference<std::vector<std::string>> SkippedUpdates;

class SoftwareUpdateError : public Error {
 public:
  using Error::Error;
};
QUOLT_ERROR_TYPE_CHAIN(SoftwareUpdateError, "!std::exception!!Error!!SoftwareUpdateError!!");

bool HandleUpdateCommand(const HICommandExtended& command);
void CheckForUpdates(bool automatic);
// The window of the check in progress, if any.
std::optional<Utilities::WindowRef> CurrentUpdateProgressWindow();
// Closes it (and ends its request and the sheets it keeps).
void CloseUpdateProgressWindow();
// A sheet of the progress window that goes when the window goes.
void KeepWithUpdateProgressWindow(const Utilities::Window& sheet);

// The URL of the list for this version, under the feed's base.
std::string UpdateListURL(const UpdateFeed& feed, const std::string& version);
std::string UpdateUserAgent(bool automatic);
// "a.b.c" as the system codes its version; nothing for any other text.
std::optional<UInt32> RequiredSystemVersionCode(const std::string& text);
// The entries of a verified list; throws for a list of another shape.
std::vector<UpdateRecord> ParseUpdateList(const std::vector<unsigned char>& bytes);

// ---- The offer ----

void OfferUpdate(const Utilities::WindowRef& progress, const std::vector<UpdateRecord>& records);
