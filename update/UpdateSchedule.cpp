/*
 * Decides when automatic update checks run and connects the update command to the application.
 * InstallUpdateCheck starts a repeating timer whose ticks call AutomaticUpdateCheck, which begins
 * a check once the stored next time has passed and the feed's host resolves.
 * ScheduleNextUpdateCheck stores that next time, so the timer's interval sets how often the date
 * is looked at, not how often a list is fetched. Clock, random numbers, name lookup and timer all
 * come from one replaceable environment.
 */
#include "update/SoftwareUpdate.h"

#include "core/DateUtilities.h"
#include "core/Transcript.h"
#include "platform/HIToolbox/QuickDraw.h"
#include "platform/OSUtils/OSUtils.h"
#include "prefs/Preferences.h"
#include "ui/EventHandlers.h"
#include "ui/Menu.h"
#include "ui/Timer.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <vector>

namespace {

constexpr double kFirstCheckDelay = 120.0;
constexpr double kCheckTimerInterval = 60.0;
// Seconds from 1 January 1904 to 1 January 1970.
constexpr double kSecondsFrom1904To1970 = 2082844800.0;

// The next-check time last named in a "skipped" line. It keeps a timer that ticks every minute
// from repeating the same line.
double sLastReportedNextCheck = 0.0;

// The local time as the system's clock of seconds since 1904 counts it.
double GetDateTime() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Adds the zone's offset to UTC: at the Unix epoch in a zone one hour ahead, the result is 0 +
  // 3600 + 2082844800 = 2082848400.
  return double(now) + double(local.tm_gmtoff) + kSecondsFrom1904To1970;
}

// Looks the name up without connecting to the host. The result list is freed on success alone, as
// a failed lookup yields none.
bool HostResolves(const std::string& host) {
  if (host.empty()) return false;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  freeaddrinfo(found);
  return true;
}

// A time as the transcript shows it; a value beyond any date shows as 0.
std::string DateTimeText(double seconds) {
  SInt64 whole = 0;
  // The bound lies below the largest SInt64, about 9.22e18, so the cast cannot overflow; NaN and
  // infinity keep the 0.
  if (std::isfinite(seconds) && std::fabs(seconds) < 9.0e18) whole = SInt64(seconds);
  char text[64] = {};
  formatDateTime(whole, true, true, text, sizeof text);
  return text;
}

}  // namespace

UpdateCheckEnvironment DefaultUpdateCheckEnvironment() {
  UpdateCheckEnvironment environment;
  environment.now = GetDateTime;
  environment.random = Random;
  environment.reachable = HostResolves;
  environment.install_timer = [](double delay, double interval, const std::function<void()>& fire) {
    Utilities::InstallTimer(Utilities::EventLoopRef::GetMain(), delay, interval, [fire](EventLoopTimerRef) { fire(); });
  };
  return environment;
}

// Returns a reference to the single instance, so a change made through it applies to later checks.
UpdateCheckEnvironment& update_check_environment() {
  static UpdateCheckEnvironment environment = DefaultUpdateCheckEnvironment();
  return environment;
}

void ResetUpdateCheckReport() { sLastReportedNextCheck = 0.0; }

namespace {

// The command's handlers, removed when the application's toolkit goes at
// exit.
std::vector<EventHandlerRef>& InstalledUpdateHandlers() {
  static std::vector<EventHandlerRef> installed;
  return installed;
}

void RemoveUpdateHandlers() {
  for (EventHandlerRef handler : InstalledUpdateHandlers()) RemoveEventHandler(handler);
  InstalledUpdateHandlers().clear();
}

}  // namespace

void InstallUpdateCheck(const Utilities::EventTarget& application) {
  // Without a feed the command stays disabled and no timer runs.
  const bool available = UpdateCheckAvailable();
  // An empty list means nothing is installed yet, so several calls share one teardown routine.
  if (InstalledUpdateHandlers().empty()) AddApplicationTeardownRoutine(RemoveUpdateHandlers);
  InstalledUpdateHandlers().push_back(Utilities::InstallMenuCommandUpdateHandler(
      application, kCommandCheckForUpdates, [available](const HICommandExtended&, const Utilities::MenuItemRef& item) {
        item.Enable(available);
        return true;
      }));
  if (!available) return;
  InstalledUpdateHandlers().push_back(application.InstallCommandHandler(HandleUpdateCommand));
  update_check_environment().install_timer(kFirstCheckDelay, kCheckTimerInterval, AutomaticUpdateCheck);
}

void AutomaticUpdateCheck() {
  if (!AutoCheckForUpdates.Get()) return;
  UpdateCheckEnvironment& environment = update_check_environment();
  const double now = environment.now();
  const double next = UpdateNextCheck.Get();
  const std::string now_text = DateTimeText(now);
  // The lookup comes second so that ticks before the due time cost no name query. A due check
  // whose host does not resolve falls through to the skip report and is tried again on the next
  // tick.
  if (next < now && environment.reachable(UpdateFeedHost(CurrentUpdateFeed()))) {
    transcript_printf("Update check started at %s\n", now_text.c_str());
    CheckForUpdates(true);
    return;
  }
  if (next != sLastReportedNextCheck) {
    transcript_printf("Update check skipped at %s (next check after %s)\n", now_text.c_str(),
                      DateTimeText(next).c_str());
    sLastReportedNextCheck = next;
  }
}

void ScheduleNextUpdateCheck(bool listRetrieved) {
  UpdateCheckEnvironment& environment = update_check_environment();
  const double now = environment.now();
  UpdateLastCheck.Set(now);
  if (listRetrieved) UpdateSuccessfulCheck.Set(now);
  const double interval = AutoUpdateCheckInterval.Get();
  double delay = interval;
  // While the last list is recent, attempts come ten times as often.
  if (UpdateLastCheck.Get() - UpdateSuccessfulCheck.Get() < 1.5 * interval) delay = interval / 10.0;
  const float r = float(environment.random());
  // Spreads the checks in time: a draw of 0 gives factor 1, 32767 about 1.25 and -32767 about
  // 0.75.
  const float factor = std::fma(r / 65535.0f, 0.5f, 1.0f);
  UpdateNextCheck.Set(now + delay * double(factor));
}
