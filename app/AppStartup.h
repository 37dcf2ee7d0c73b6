// The spine of the program: app_main checks the platform, starts every
// module in order, builds the menu bar, writes the transcript's start-up
// lines, runs the event loop and shuts the modules down again. It also holds
// the shell state other parts read.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <functional>
#include <optional>
#include <string>

// The kind every program window carries; a window is a program window when
// its kind is 8 or more.
enum WindowKind : SInt16 {
  kApplicationWindowKind = 8,
  // 9 transfer windows (kTransferWindowKind, windows/transfer), 10 text
  // windows, 11 shortcut lists (kShortcutListWindowKind, shortcuts/).
  kMediaWindowKind = 12,
  kInfoWindowKind = 13,
  kResumeWindowKind = 14,
  kPreferencesWindowKind = 15,
};

// ---- Shell state (main thread only) ----
extern bool quit_in_progress;
extern bool starting_up;
extern bool in_background;
extern bool menu_tracking;
// BCD; fixed here at the level whose behaviour the program keeps (10.4).
extern UInt32 system_version;
extern std::string system_version_text;
extern std::string system_build_text;
extern std::string system_language_code;
extern char application_name[100];

// The calls that lie in other files of the shell, which main hands in.
struct AppShellHooks {
  // Installs the application's command handlers (start-up step 32).
  std::function<void()> install_application_commands;
  // The quit sequence with save option 'no  ': SIGTERM and SIGINT run it.
  // Without one the event loop simply ends.
  std::function<void()> quit_without_saving;
  // Runs once start-up has ended and its modules run, just before the event
  // loop: the program's own arguments are opened here.
  std::function<void()> after_startup;
  // Installs the update check on the application (its command and timer).
  std::function<void()> install_update_check;
  // Installs the Apple event handlers and hears the program's port; events
  // that arrive before start-up has ended are put aside until then.
  std::function<void()> install_apple_events;
};

// The hooks the running start-up was given.
const AppShellHooks& app_shell_hooks();

struct AppStartupOptions {
  // Off in tests that run app_main in their own process: the test's output
  // must stay where it is.
  bool redirect_console = true;
  // The run-time Qt version to check; empty: the library's own
  // (QUOLT_RUNTIME_QT_VERSION overrides it, for tests of the stop alert).
  std::optional<std::string> running_qt_version;
};

// The application idle timer's next interval: a third of a second while a
// program window is in front, no menu is open and the application is
// active; 60 seconds otherwise.
double app_idle_interval();
// The timer runs only while its work waits (a completion mark to take off,
// shared menus to ask for): told that some has come, it runs again.
void wake_app_idle_timer();

// With no window in sight (the New Connection dialog cancelled at start or
// on reopening, every window's preference off), the main shortcuts window
// comes to the front, else the transcript: a running program always has a
// window, and with it the menus and Quit.
void show_a_window_when_none_shows();

// The engine's states and the windows' modules, as start-up installs them.
void install_shell_modules();

// The whole run. 0 when it ended by a quit; 1 when the version check stopped
// it or start-up failed.
int app_main(int argc, char** argv, const AppShellHooks& hooks = {}, const AppStartupOptions& options = {});

// Whether the running Qt is at least the one the program was built with.
bool qt_version_supported(const std::string& running, const std::string& built);

// "10.4" for 0x1040, "10.3.9" for 0x1039.
std::string version_text_of(UInt32 bcd_version);

// The value of a key of an os-release file ("PRETTY_NAME"), its quotes
// removed; empty when the file or the key is missing. Reads at most 64 KiB.
std::string os_release_value(const std::string& path, const std::string& key);
// /etc/os-release, else /usr/lib/os-release.
std::string system_os_release_value(const std::string& key);

// The transcript's first line: long name, the build's processor, kernel
// release, the system's pretty name, the machine and the localization.
std::string startup_banner_line(const std::string& long_name);
// The archive engine's line that follows it.
std::string archive_engine_line();

// The program's long name from the bundle's Info.plist; throws when missing.
std::string application_long_name();

// Ends the run as SIGTERM does: runs the installed quit sequence with 'no  '.
void quit_from_signal();
