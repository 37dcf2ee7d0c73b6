#include "app/AppStartup.h"
#include "app/SharedMenus.h"
#include "scripting/MenuSharing.h"

#include "app/AboutWindow.h"
#include "app/AppEvents.h"
#include "app/DebugCommands.h"
#include "app/HelpBook.h"
#include "app/LastWindowQuit.h"
#include "app/MainLoopProbe.h"
#include "app/MediaWindow.h"
#include "app/TextWindows.h"
#include "app/WindowCommands.h"
#include "engine/ConnectionStates.h"
#include "platform/CoreFoundation/CFMessagePortControl.h"
#include "scripting/SuspendedEvents.h"
#include "app/WindowMenu.h"
#include "ui/CarbonStatus.h"

#include "app/OneRunningCopy.h"
#include "app/Presenters.h"
#include "app/ProgramHooks.h"
#include "app/ShellUtilities.h"
#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "core/LocalizedText.h"
#include "core/LogStream.h"
#include "core/StringUtilities.h"
#include "core/SystemSettings.h"
#include "core/Transcript.h"
#include "core/toolbox/UCarbonToolbox.h"
#include "engine/ChildProcesses.h"
#include "engine/ConnectionErrors.h"
#include "engine/DownloadStates.h"
#include "engine/EngineLifetime.h"
#include "engine/FolderStates.h"
#include "engine/FolderWalk.h"
#include "engine/ItemCommandStates.h"
#include "engine/LoginStates.h"
#include "engine/OpenConnections.h"
#include "engine/PutStates.h"
#include "engine/RecursivePut.h"
#include "engine/ResumeRecording.h"
#include "engine/ResumeStates.h"
#include "engine/SSHPrompts.h"
#include "engine/SelectionCommands.h"
#include "engine/ServerTransfer.h"
#include "engine/StartCommand.h"
#include "files/types/StuffItSession.h"
#include "net/SSHPromptHelper.h"
#include "net/SecurityCapabilities.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "platform/HIToolbox/CarbonEvents.h"
#include "platform/HIToolbox/ApplicationEvents.h"
#include "platform/HIToolbox/MacWindows.h"
#include "platform/HIToolbox/Nibs.h"
#include "platform/IconServices/Icons.h"
#include "platform/OSUtils/OSUtils.h"
#include "prefs/InternetConfig.h"
#include "prefs/OldPreferences.h"
#include "prefs/Preferences.h"
#include "shortcuts/BonjourMenu.h"
#include "shortcuts/ImportOnFirstRun.h"
#include "shortcuts/NewConnection.h"
#include "shortcuts/RecentConnectionsMenuSection.h"
#include "shortcuts/RecentFoldersMenuSection.h"
#include "shortcuts/ShortcutEditorWindow.h"
#include "shortcuts/ShortcutsMenuSection.h"
#include "shortcuts/ShortcutListSaving.h"
#include "shortcuts/ShortcutListWindow.h"
#include "transfer/Download.h"
#include "ui/Alert.h"
#include "ui/CompletionNotice.h"
#include "ui/DataTag.h"
#include "ui/DebugMenu.h"
#include "ui/DockProgress.h"
#include "ui/IBNib.h"
#include "ui/NavigationServices.h"
#include "ui/ProgressDonutView.h"
#include "ui/RoundedGroupBoxView.h"
#include "ui/TranscriptWindow.h"
#include "windows/items/InfoWindow.h"
#include "windows/items/MirrorWindow.h"
#include "windows/items/ResumeDownloads.h"
#include "windows/items/ResumeTransferWindow.h"
#include "windows/prefs/PreferencesWindow.h"
#include "windows/transfer/DownloadQuestions.h"
#include "windows/transfer/PutSheet.h"
#include "windows/transfer/TransferWindowModule.h"
#include "windows/transfer/TransferWindowOpen.h"

#include <QApplication>
#include <QMenu>
#include <QKeySequence>
#include <QMenuBar>
#include <QPointer>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QVersionNumber>
#include <QWidget>
#include <boost/format.hpp>

#include <fcntl.h>
#include <sys/utsname.h>
#include <syslog.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

bool quit_in_progress = false;
bool starting_up = true;
bool in_background = false;
bool menu_tracking = false;
UInt32 system_version = 0x1040;
std::string system_version_text;
std::string system_build_text;
std::string system_language_code = "EN";
char application_name[100] = {};

namespace {

constexpr const char* kLongNameKey = "com.tallowin.Quolt.LongAppName";
constexpr size_t kOsReleaseLimit = 64 * 1024;
constexpr size_t kOsReleaseValueLimit = 255;

#if defined(__x86_64__)
constexpr const char* kBuildProcessor = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kBuildProcessor = "aarch64";
#elif defined(__i386__)
constexpr const char* kBuildProcessor = "i386";
#else
constexpr const char* kBuildProcessor = "unknown";
#endif

AppShellHooks g_hooks;

// ---- Errors of event handlers and timers ----

void app_error_handler() {
  if (quit_in_progress) {
    LogCurrentException();
    return;
  }
  show_current_exception_alert();
}

// ---- The version check ----

std::string RunningQtVersion(const AppStartupOptions& options) {
  if (options.running_qt_version) return *options.running_qt_version;
  if (const char* forced = std::getenv("QUOLT_RUNTIME_QT_VERSION"); forced != nullptr && *forced != '\0') return forced;
  return qVersion();
}

void ShowVersionStopAlert() {
  std::string message =
      (boost::format(Localize("Quolt requires Linux with Qt %1% or later.", "OS version not supported alert text")) %
       QT_VERSION_STR)
          .str();
  std::optional<std::string> explanation;
  std::string home = system_os_release_value("HOME_URL");
  if (!home.empty())
    explanation = (boost::format(Localize("Please upgrade your system by visiting %1%.",
                                          "OS version not supported alert explanation text")) %
                   home)
                      .str();
  Utilities::Window alert =
      Utilities::CreateStandardAlert(kAlertStopAlert, message, explanation, Utilities::AlertParams());
  Utilities::RunStandardAlert(alert, true);
}

// ---- The menu bar ----

// Every program window shows the one menu bar: its own QMenuBar lists the
// root menu's menus, and follows the root menu as menus come and go.
class WindowMenuBar : public QObject {
 public:
  WindowMenuBar(QMenu* root, QMenuBar* bar) : QObject(bar), root_(root), bar_(bar) {
    root->installEventFilter(this);
    Refresh();
  }
  ~WindowMenuBar() override {
    if (root_) root_->removeEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    // A changed action updates every bar that shows it by itself.
    if (event->type() == QEvent::ActionAdded || event->type() == QEvent::ActionRemoved) Refresh();
    return false;
  }
  void Refresh() {
    if (!root_ || !bar_) return;
    bar_->clear();
    bar_->addActions(root_->actions());
  }

 private:
  QPointer<QMenu> root_;
  QPointer<QMenuBar> bar_;
};

QPointer<QMenu>& RootQMenu() {
  static QPointer<QMenu> root;
  return root;
}

bool IsProgramWindowWidget(QWidget* widget) {
  if (widget == nullptr || !widget->isWindow()) return false;
  // Only asked: a record made here for a menu's pop-up would outlive its
  // use and take the menu with it when it goes.
  WindowRef window = QuoltExistingWindowOfWidget(widget);
  return window != nullptr && UCarbon::GetWindowKind(window) >= kApplicationWindowKind;
}

// The bar goes above the window's contents: into its layout, or above the
// content area of a window that places its views itself.
void GiveMenuBar(QWidget* widget) {
  if (!RootQMenu() ||
      widget->findChild<QMenuBar*>(QStringLiteral("quoltWindowMenuBar"), Qt::FindDirectChildrenOnly) != nullptr)
    return;
  auto* bar = new QMenuBar(widget);
  bar->setObjectName(QStringLiteral("quoltWindowMenuBar"));
  bar->setNativeMenuBar(false);
  new WindowMenuBar(RootQMenu(), bar);
  if (QuoltSetWindowTopBar(QuoltWindowFromWidget(widget), bar) != noErr) delete bar;
}

class ProgramWindowWatcher : public QObject {
 public:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Show && object->isWidgetType()) {
      auto* widget = static_cast<QWidget*>(object);
      if (IsProgramWindowWidget(widget)) GiveMenuBar(widget);
    }
    return false;
  }
};

// The desktop's own keys for the standard commands: the first of Qt's keys
// for the command on this desktop that no other item of the bar has (Find
// Again's Ctrl+G is Get's, so it is F3 here), else the usual key where the
// desktop names none.
struct StandardMenuKey {
  MenuCommand command;
  std::optional<QKeySequence::StandardKey> standard;
  const char* usual;
};
const StandardMenuKey kStandardMenuKeys[] = {
    {FOUR_CHAR_CODE("new "), QKeySequence::New, "Ctrl+N"},
    {FOUR_CHAR_CODE("open"), QKeySequence::Open, "Ctrl+O"},
    {FOUR_CHAR_CODE("clos"), QKeySequence::Close, "Ctrl+W"},
    {FOUR_CHAR_CODE("save"), QKeySequence::Save, "Ctrl+S"},
    {FOUR_CHAR_CODE("svas"), QKeySequence::SaveAs, "Ctrl+Shift+S"},
    {FOUR_CHAR_CODE("prnt"), QKeySequence::Print, "Ctrl+P"},
    {FOUR_CHAR_CODE("quit"), QKeySequence::Quit, "Ctrl+Q"},
    {FOUR_CHAR_CODE("undo"), QKeySequence::Undo, "Ctrl+Z"},
    {FOUR_CHAR_CODE("cut "), QKeySequence::Cut, "Ctrl+X"},
    {FOUR_CHAR_CODE("copy"), QKeySequence::Copy, "Ctrl+C"},
    {FOUR_CHAR_CODE("past"), QKeySequence::Paste, "Ctrl+V"},
    {FOUR_CHAR_CODE("sall"), QKeySequence::SelectAll, "Ctrl+A"},
    {FOUR_CHAR_CODE("FND!"), QKeySequence::Find, "Ctrl+F"},
    {FOUR_CHAR_CODE("GND!"), QKeySequence::FindNext, "F3"},
    {FOUR_CHAR_CODE("ahlp"), QKeySequence::HelpContents, "F1"},
    {FOUR_CHAR_CODE("mini"), std::nullopt, "Ctrl+M"},
};

void GiveStandardKeys(const Utilities::Menu& menuBar) {
  // A key that some platforms bind is no menu key: one the menu takes from
  // every text field (Alt+Backspace, Shift+Ins) or from the window manager.
  auto usable = [](const QKeySequence& keys) {
    if (keys.count() != 1) return false;
    const QKeyCombination combination = keys[0];
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    const int key = int(combination.key());
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) return key <= Qt::Key_F12 && modifiers == Qt::NoModifier;
    return modifiers.testFlag(Qt::ControlModifier) && !modifiers.testFlag(Qt::AltModifier) &&
           key != Qt::Key_Insert && key != Qt::Key_Delete;
  };
  for (const StandardMenuKey& entry : kStandardMenuKeys) {
    std::optional<Utilities::MenuItemRef> item = menuBar.FindItemWithCommandID(entry.command);
    if (!item) continue;
    std::vector<QKeySequence> choices;
    if (entry.standard)
      for (const QKeySequence& keys : QKeySequence::keyBindings(*entry.standard))
        if (usable(keys)) choices.push_back(keys);
    choices.emplace_back(QString::fromLatin1(entry.usual));
    for (const QKeySequence& keys : choices)
      if (!QuoltMenuHasKeySequence(menuBar.Get(), keys)) {
        Utilities::ThrowIfOSStatus(QuoltSetMenuItemKeySequence(item->GetMenu().Get(), item->GetIndex(), keys));
        break;
      }
  }
}

void BuildMenuBar() {
  // The nib's absence is the one failure here that a person can fix, so it
  // is named before anything is tried.
  IBNibRef probe = nullptr;
  if (CreateNibReference(CFSTR("Quolt"), &probe) != noErr)
    throw std::runtime_error("The nib \"Quolt\" is missing from the application's resources");
  DisposeNibReference(probe);

  IBNib nib("Quolt");
  Utilities::Menu menuBar = nib.SetMenuBar("Main Menu Bar");
  if (auto pref = menuBar.FindItemWithCommandID(FOUR_CHAR_CODE("pref"))) pref->SetCommandKey(',');
  // No window of the program keeps what Undo undid: an item that could
  // never be chosen is not shown.
  if (auto redo = menuBar.FindItemWithCommandID(FOUR_CHAR_CODE("redo"))) redo->GetMenu().erase(*redo);
  if (auto mode = menuBar.FindItemWithCommandID(FOUR_CHAR_CODE("MODm"))) mode->SetSubmenu(nib.CreateMenu("Mode Menu"));
  if (auto format = menuBar.FindItemWithCommandID(FOUR_CHAR_CODE("FMTm")))
    format->SetSubmenu(nib.CreateMenu("Format Menu"));

  Utilities::InstallDebugMenu(Utilities::AppendDebugMenu(menuBar));

  // The Help menu comes last, after the Debug menu.
  Utilities::Menu help = nib.CreateMenu("Help Menu");
  Utilities::MenuItemRef helpTitle = menuBar.Append(help.GetTitle());
  helpTitle.SetSubmenu(help);
  // Last: the keys the nib gave are taken first.
  GiveStandardKeys(menuBar);

  RootQMenu() = QuoltQMenuOfMenu(menuBar.Get());
  static ProgramWindowWatcher* watcher = nullptr;
  if (watcher == nullptr) {
    watcher = new ProgramWindowWatcher;
    watcher->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(watcher);
  }
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->isVisible() && IsProgramWindowWidget(widget)) GiveMenuBar(widget);
  menuBar.Release();  // the menu bar keeps the root menu for the whole run
}

// ---- Signals ----

int g_signal_pipe[2] = {-1, -1};

void OnQuitSignal(int) {
  int saved = errno;
  char byte = 1;
  ssize_t ignored = write(g_signal_pipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

// The handler only writes a byte; the loop wakes for it and runs the quit
// sequence on the main thread.
void InstallQuitSignals() {
  if (g_signal_pipe[0] == -1) {
    if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) ThrowWithReport(OSError(-1));
    auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
      char buffer[16];
      while (read(g_signal_pipe[0], buffer, sizeof buffer) > 0) {
      }
      quit_from_signal();
    });
  }
  struct sigaction action {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

// ---- Ending the run with a modal dialog up ----

// A modal dialog runs an event loop of its own inside the program's, so a
// quit from a signal would wait for a person to answer it: each one is
// answered with its Cancel first, as a person would before quitting.
void PutAwayMenusAndModalDialogs() {
  // An open menu goes first, as it would under a person's Escape.
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->isVisible() && widget->windowType() == Qt::Popup) widget->close();
  // A dialog's Cancel may close others.
  std::vector<QPointer<QWidget>> windows;
  for (QWidget* widget : QApplication::topLevelWidgets()) windows.emplace_back(widget);
  for (const QPointer<QWidget>& widget : windows) {
    if (!widget || !widget->isVisible() || widget->windowModality() != Qt::ApplicationModal) continue;
    WindowRef window = QuoltWindowFromWidget(widget);
    if (window == nullptr) continue;
    HICommandExtended cancel{};
    cancel.commandID = kHICommandCancel;
    EventRef process = nullptr;
    if (CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, GetCurrentEventTime(), kEventAttributeNone,
                    &process) != noErr)
      continue;
    SetEventParameter(process, kEventParamDirectObject, typeHICommand, sizeof cancel, &cancel);
    SendEventToEventTarget(process, GetWindowEventTarget(window));
    ReleaseEvent(process);
  }
}

// ---- The post-launch step ----

// The first run that made the main shortcuts file takes in other clients'
// bookmarks and favorites.
void first_run_imports_step() {
  import_shortcuts_on_first_run(shortcut_list_window_record(sShortcutsWindow), sShortcutsFileCreated);
}

// The dialog comes only to a start that shows no connection or document of
// its own: one that opened its arguments' windows has something to show
// already. The main shortcuts window and the transcript, brought back as
// they were at the last Quit, leave it to the setting.
bool AnOpenedWindowShows() {
  for (WindowRef window = FrontWindow(); window != nullptr; window = UCarbon::GetNextWindow(window)) {
    if (window == sShortcutsWindow || is_transcript_window(window) || !UCarbon::IsWindowVisible(window)) continue;
    WindowClass window_class = kDocumentWindowClass;
    GetWindowClass(window, &window_class);
    if (window_class != kFloatingWindowClass) return true;
  }
  return false;
}

void post_launch_step() {
  if (ShowConnectWindow.Get() && !quit_in_progress && !AnOpenedWindowShows())
    show_new_connection_dialog(nullptr, nullptr, 0, false);
  show_a_window_when_none_shows();
}

// ---- The idle timer ----

void app_idle_work() {
  if (in_background) return;
  MenuSharingIdle(128);
  if (completion_notice_pending()) remove_completion_notice();
}

bool app_idle_works() {
  WindowRef front = GetFrontWindowOfClass(kAllWindowClasses, true);
  return front != nullptr && UCarbon::GetWindowKind(front) >= kApplicationWindowKind && !menu_tracking;
}

EventLoopTimerRef g_idle_timer = nullptr;

bool app_idle_pending() { return completion_notice_pending() || MenuSharingNeedsIdle(); }

void app_idle_timer_fired(EventLoopTimerRef timer, void*) {
  if (app_idle_works()) app_idle_work();
  // An idle program is not woken for nothing.
  SetEventLoopTimerNextFireTime(timer, app_idle_pending() ? app_idle_interval() : kEventDurationForever);
}

// A transfer's completion mark is idle work to come.
void install_idle_wakeups() {
  auto& notice = connection_engine_hooks().completion_notice;
  notice = [shown = notice](TransferWindow* tw) {
    if (shown) shown(tw);
    wake_app_idle_timer();
  };
}

}  // namespace

void wake_app_idle_timer() {
  if (g_idle_timer != nullptr && app_idle_pending()) SetEventLoopTimerNextFireTime(g_idle_timer, app_idle_interval());
}

EventTimerInterval app_idle_interval() { return app_idle_works() && !in_background ? 1.0 / 3.0 : 60.0; }

// ---- The engine and the windows below the shell ----

void install_shell_modules() {
  install_event_yielding();
  install_presenters();
  install_security_warning_alert();
  install_login_states();
  install_command_starter();
  install_connection_openers();
  install_item_command_states();
  install_folder_states();
  install_download_states();
  install_edit_hooks();
  install_put_states();
  install_put_sheet();
  install_download_questions([] { return in_background; });
  install_folder_walk_states();
  install_recursive_put_states();
  install_server_transfer_states();
  install_resume_states();
  install_resume_recording();
  install_resume_downloads();
  install_challenge_response_prompt();
  install_transfer_window_opening();
  init_transfer_windows();
  install_completion_notice();
  install_idle_wakeups();
  install_new_connection_dialog();
  init_shortcut_list_windows();
  install_search_results_window();
}

// ---- Public helpers ----

const AppShellHooks& app_shell_hooks() { return g_hooks; }

void show_a_window_when_none_shows() {
  if (quit_in_progress) return;
  for (WindowRef window = FrontWindow(); window != nullptr; window = UCarbon::GetNextWindow(window)) {
    WindowClass window_class = kDocumentWindowClass;
    GetWindowClass(window, &window_class);
    if (UCarbon::IsWindowVisible(window) && window_class != kFloatingWindowClass) return;
  }
  if (sShortcutsWindow != nullptr) {
    Utilities::WindowRef(sShortcutsWindow).Show();
    Utilities::WindowRef(sShortcutsWindow).Select();
    return;
  }
  TextWindowRef transcript = transcript_window();
  ShowWindow(transcript.Get());
  transcript.Select();
}

bool qt_version_supported(const std::string& running, const std::string& built) {
  QVersionNumber have = QVersionNumber::fromString(QString::fromStdString(running));
  QVersionNumber need = QVersionNumber::fromString(QString::fromStdString(built));
  if (have.isNull()) return false;
  return QVersionNumber::compare(have, need) >= 0;
}

std::string version_text_of(UInt32 bcd) {
  int major = 10 * int((bcd >> 12) & 0xF) + int((bcd >> 8) & 0xF);
  int minor = int((bcd >> 4) & 0xF);
  int bug = int(bcd & 0xF);
  if (bug == 0) return std::to_string(major) + "." + std::to_string(minor);
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(bug);
}

std::string os_release_value(const std::string& path, const std::string& key) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text(kOsReleaseLimit, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(size_t(in.gcount()));
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    std::string clean;
    for (size_t i = 0; i < value.size() && clean.size() < kOsReleaseValueLimit; ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      if (static_cast<unsigned char>(value[i]) >= 0x20) clean += value[i];
    }
    return clean;
  }
  return {};
}

std::string system_os_release_value(const std::string& key) {
  if (access("/etc/os-release", R_OK) == 0) return os_release_value("/etc/os-release", key);
  return os_release_value("/usr/lib/os-release", key);
}

std::string startup_banner_line(const std::string& long_name) {
  struct utsname names {};
  uname(&names);
  std::string pretty = system_os_release_value("PRETTY_NAME");
  if (pretty.empty()) pretty = "Linux";
  char line[1024];
  std::snprintf(line, sizeof line, "%s %s running on Linux %s (%s) %s %s \n", long_name.c_str(), kBuildProcessor,
                names.release, pretty.c_str(), names.machine, "English");
  return line;
}

std::string archive_engine_line() {
  // In words: the engine's version number tells a person nothing.
  return StuffItSession::EngineAvailable() ? "Archive support: archives are expanded and made\n"
                                           : "Archive support: not available\n";
}

std::string application_long_name() {
  CFStringRef key = CFStringCreateWithCString(nullptr, kLongNameKey, kCFStringEncodingUTF8);
  CFTypeRef value = CFBundleGetValueForInfoDictionaryKey(CFBundleGetMainBundle(), key);
  CFRelease(key);
  if (value == nullptr) ThrowWithReport(OSError(coreFoundationUnknownErr));
  if (CFGetTypeID(value) != CFStringGetTypeID())
    throw std::runtime_error("Cannot convert the long application name to a string");
  char buffer[256] = {};
  if (!CFStringGetCString(static_cast<CFStringRef>(value), buffer, sizeof buffer, kCFStringEncodingUTF8))
    ThrowWithReport(OSError(coreFoundationUnknownErr));
  return buffer;
}

void quit_from_signal() {
  PutAwayMenusAndModalDialogs();
  if (g_hooks.quit_without_saving) {
    g_hooks.quit_without_saving();
    return;
  }
  quit_in_progress = true;
  QuitApplicationEventLoop();
}

// ---- The run ----

int app_main(int argc, char** argv, const AppShellHooks& hooks, const AppStartupOptions& options) {
  g_hooks = hooks;
  std::string long_name;
  try {
    long_name = application_long_name();
  } catch (...) {
    LogCurrentException();
    return 1;
  }
  if (options.redirect_console)
    Utilities::RedirectConsoleToSystemLog(long_name);
  else
    openlog(long_name.c_str(), LOG_PID | LOG_PERROR, LOG_USER);

  // An application object made here goes last, with the windows and the
  // routines that tear modules down when it goes.
  std::unique_ptr<QApplication> ownedApplication;
  ErrorHandlerScope handlerScope{ErrorHandler(app_error_handler)};
  std::unique_ptr<SSHPromptHelper> promptPort;
  EventLoopTimerRef idleTimer = nullptr;
  try {
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (application == nullptr) {
      // Qt keeps the count by reference for the application's life.
      static int qtArgc;
      qtArgc = argc;
      ownedApplication.reset(QuoltNewApplication(qtArgc, argv));
      application = ownedApplication.get();
    }
    // The toolkit fills and converts large images in slices on its shared
    // pool, which starts a thread per core for the first window's painting;
    // each keeps a stack and an allocator arena of its own for the rest of
    // the run, for slices that take microseconds on one thread.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    // The icon theme is read once, for the first icon drawn. Reading its
    // index takes several times the memory the theme then keeps: read now,
    // while the heap is small, that room is reused by the windows made next
    // instead of being added on top of them.
    QuoltFindIconTheme();
    // An error no handler of ours caught on its way out of a Qt event goes
    // to the program's handler, as one of a Carbon event's handler does.
    QuoltSetEventExceptionHandler([] { ErrorHandler::HandleCurrentException(); });
    // Qt's own end at the last window closed would skip the quit sequence:
    // install_last_window_quit() quits as Quit does instead.
    application->setQuitOnLastWindowClosed(false);

    // Shell state. Apple events that arrive while starting are held back by
    // their handlers once the scripting layer exists.
    quit_in_progress = false;
    starting_up = true;
    Boolean background = false;
    in_background = isInBackground(&background) == noErr && background;

    // Date, time and number conventions, the time zone and the services
    // the system has.
    RecordSystemSettings();
    RecordSecurityCapabilities();
    InstallNavigationServicesHooks();
    std::srand(unsigned(TickCount()));
    seed_random_from_ticks(TickCount());
    system_version = 0x1040;

    std::string running = RunningQtVersion(options);
    if (!qt_version_supported(running, QT_VERSION_STR)) {
      std::fprintf(stderr, "Qt %s is running; Quolt was built with Qt %s\n", running.c_str(), QT_VERSION_STR);
      ShowVersionStopAlert();
      return 1;
    }
    system_version_text = version_text_of(system_version);
    InstallQuitSignals();

    // The Apple event handlers and the shared script menus.
    scripting_starting_up = true;
    install_menu_sharing();
    if (g_hooks.install_apple_events) g_hooks.install_apple_events();

    StartInternetConfig();
    LoadPreferences();

    BuildMenuBar();
    const std::vector<EventHandlerRef> bonjourSection = install_bonjour_menu_bar_section();
    install_shortcuts_menu_section();
    install_recent_connections_menu_section();
    install_recent_folders_menu_section();
    window_kind_command_hooks().recent_folders = install_recent_folders_window_layer;

    install_shell_modules();
    // The program's own views, for the nibs that name them; a class stays
    // registered for the process.
    static const bool views_registered = [] {
      Utilities::RegisterRoundedGroupBoxView(system_version);
      Utilities::RegisterProgressDonutView();
      return true;
    }();
    (void)views_registered;
    engine_startup();
    const std::array<EventHandlerRef, 2> resumeCommand =
        InstallResumeDownloadsCommand(Utilities::EventTarget::GetApplicationTarget());
    handed_document_openers()[kPartialFileType] = [](const FSSpec& file) {
      return resume_download_of_file(file, nullptr, nullptr);
    };
    Utilities::Menu::RootMenu().Update();

    // ---- Application event and command handlers ----
    install_application_handlers(g_hooks.install_application_commands);
    install_shortcut_editor();
    if (std::optional<Utilities::MenuItemRef> windows =
            Utilities::Menu::RootMenu().FindItemWithCommandID(kCommandWindowItemsBegin))
      Initialize(Utilities::EventTarget::GetApplicationTarget(), windows->GetMenu());
    install_text_windows();
    install_shell_hooks();
    install_about_command();
    install_help_book();
    install_debug_menu_commands();
    install_media_windows();
    install_last_window_quit();
    if (g_hooks.install_update_check) g_hooks.install_update_check();
    // Transfer and shortcut list windows get their window commands and their
    // Window menu entry as they open.
    auto install_commands = [](::WindowRef window) { InstallWindowCommandHandlers(Utilities::WindowRef(window)); };
    auto add_item = [](::WindowRef window) { AddWindowItem(Utilities::WindowRef(window)); };
    transfer_window_shell_hooks() = {install_commands, add_item};
    shortcut_list_window_hooks().install_window_commands = install_commands;
    shortcut_list_window_hooks().add_window_item = add_item;
    install_info_windows({install_commands, add_item, nullptr});
    install_preferences_command({install_commands, add_item});
    // The main shortcuts window lives from here to quit; the Window menu
    // shows it through its own item. Its status is not checked: without it
    // the program runs on.
    if (open_shortcuts_window() == noErr && sShortcutsWindow != nullptr) {
      SetShortcutListWindow(Utilities::WindowRef(sShortcutsWindow));
      if (ShortcutListVisible.Get()) {
        Utilities::WindowRef(sShortcutsWindow).Show();
        Utilities::WindowRef(sShortcutsWindow).Select();
      }
    }
    install_mirror_window({InstallWindowCommandHandlers, AddWindowItem});
    // A sheet gets the window commands of its own as it first shows.
    Utilities::SheetShownHook() = [](const Utilities::WindowRef& parent, const Utilities::WindowRef& sheet) {
      Utilities::WindowPropertyTag<bool> installed(sheet, Utilities::kApplicationPropertyCreator,
                                                   FOUR_CHAR_CODE("SCMD"));
      if (installed.Exists()) return;
      InstallSheetCommandHandlers(parent, sheet);
      installed.Set(true);
    };
    resume_window_hooks() = {install_commands, add_item};

    copyCStringBounded(application_name, long_name.c_str(), sizeof application_name);
    InstallTranscriptWindow();
    std::string banner = startup_banner_line(application_name);
    transcript_printf("%s", banner.c_str());
    std::string engine = archive_engine_line();
    transcript_printf("%s", engine.c_str());

    starting_up = false;
    scripting_starting_up = false;
    ResumeSuspendedEvents(true);
    InstallEventLoopTimer(GetMainEventLoop(), 0.5, 0.5, NewEventLoopTimerUPP(app_idle_timer_fired), nullptr,
                          &idleTimer);
    g_idle_timer = idleTimer;
    install_main_loop_probe();
    install_child_reaper();
    promptPort = std::make_unique<SSHPromptHelper>(answer_ssh_prompt);
    // The program's own arguments, and the port a later start hands its
    // arguments to, come before the dialog, which waits for an answer.
    if (g_hooks.after_startup) g_hooks.after_startup();
    // The step is the loop's first work: the dialog it shows then runs
    // inside the program's loop, as one opened later from the menu does, and
    // a quit ends both.
    QuoltRunLoopPerform(first_run_imports_step);
    QuoltRunLoopPerform(post_launch_step);
    if (!quit_in_progress) RunApplicationEventLoop();

    // ---- Shut-down ----
    // Events still put aside are answered, not run.
    ResumeSuspendedEvents(false);
    // The quit sequence closed the windows before the loop ended; after a
    // signal they go without asking, since nothing dispatches events now.
    g_idle_timer = nullptr;
    if (idleTimer != nullptr) RemoveEventLoopTimer(idleTimer);
    // One-way messages still waiting for their ports go before the end.
    QuoltMessagePortFlush();
    dispose_shortcuts_window();
    SavePreferences();
    engine_quit();  // the resume records and the listing cache
    for (EventHandlerRef handler : resumeCommand) RemoveEventHandler(handler);
    for (EventHandlerRef handler : bonjourSection) RemoveEventHandler(handler);
    remove_completion_notice();
    DockProgress::DisposeInstance();
    StopInternetConfig();
    promptPort.reset();
  } catch (...) {
    LogCurrentException();
    return 1;
  }
  return 0;
}
