/*
 * Runs the tested program under an X session in a home folder of its own, drives it with keys,
 * clicks and drags, and reads back what it did from window titles, screen pixels, the clipboard,
 * logs and, when the layout probe is built in, per-window text reports. A test usually starts a
 * server, starts the program, connects through the form and then waits for painted rows. Waits are
 * polls with a time limit whose helpers mostly answer with an empty value or false, so the caller
 * has to check. Pixel offsets here mirror the program's window layouts and must change with them.
 */
#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace e2e {

namespace {

// Without the variable the suppression path starts at ".", so it is found only if the started
// program's working folder, inherited from the test, is the source folder.
std::string LeakOptions() {
  const char* source = std::getenv("QUOLT_SOURCE_DIR");
  return std::string("suppressions=") + (source != nullptr ? source : ".") + "/tests/lsan.supp:print_suppressions=0";
}

// Keys and values go into the XML as they are: a value must be a complete plist element such as
// "<true/>", with its special characters already escaped.
std::string Plist(const std::map<std::string, std::string>& values) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n";
  for (const auto& [key, value] : values) text += "\t<key>" + key + "</key>\n\t" + value + "\n";
  return text + "</dict>\n</plist>\n";
}

// Whether the process's descriptor says it ended within the time.
bool EndsWithin(int pidfd, double timeout_seconds) {
  // A pidfd turns readable when the process ends, and polling it does not reap the process, so
  // WaitForExit can still collect the status afterwards.
  pollfd ended{pidfd, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The time left is worked out anew after each interrupted poll, so signals do not prolong the
    // wait. It is held at zero or more because a negative timeout would make poll wait for ever; a
    // timeout of zero is a single immediate look.
    int ready = poll(&ended, 1, int(std::max<long long>(0, left.count())));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

// Settings, folders, arguments and environment are all prepared before the fork, so the child has
// only its mounts and descriptors to arrange before it becomes the program. The constructor
// returns without waiting for a window; WaitForFirstWindow does that.
QuoltProgram::QuoltProgram(const testpeers::XSession& x, const std::string& binary,
                           const std::vector<std::string>& arguments, std::map<std::string, std::string> settings,
                           bool own_user_home, bool desktop_folders)
    : x_(x), home_("e2e-home") {
  // emplace leaves a value the caller already gave, so these are defaults and a test's own
  // settings win.
  settings.emplace("NewConnectionExpanded", "<true/>");
  // The transcript is the first window a fresh start shows, alone: the New
  // Connection form comes to a test that hides the transcript or asks for it.
  if (settings.emplace("TranscriptVisible", "<true/>").second) settings.emplace("ShowConnectWindow", "<false/>");
  testpeers::WriteFile(home_ / "config/Quolt/com.tallowin.Quolt.plist", Plist(settings));
  if (desktop_folders) {
    std::filesystem::create_directories(home_ / "Desktop");
    // This person's desktop keeps downloads on the Desktop, where the tests
    // look for them.
    testpeers::WriteFile(home_ / "config/user-dirs.dirs",
                         "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Desktop\"\n");
  }
  // The runtime folder is made for its user alone, as the XDG rules ask of XDG_RUNTIME_DIR.
  mkdir((home_ / "run").c_str(), 0700);

  std::vector<std::string> argv{binary};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::map<std::string, std::string> extra = Environment();
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // An inherited variable that Environment() also sets is left out, so the program finds one
    // value for it and not two entries of which either might be read.
    if (extra.count(entry.substr(0, entry.find('='))) == 0) env_strings.push_back(entry);
  }
  for (const auto& [key, value] : extra) env_strings.push_back(key + "=" + value);
  // These pointers refer into the strings of argv and env_strings, which must stay unchanged from
  // here to execve. Both lists end with a null pointer, as execve requires.
  std::vector<char*> args, env;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (std::string& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);
  const std::string log = home_ / "quolt.log";
  std::string user_home;
  // The account's home is looked up before the fork, since getpwuid is not among the calls that
  // are dependable in the child of a process with several threads.
  if (own_user_home)
    if (passwd* pw = getpwuid(getuid())) user_home = pw->pw_dir;
  if (own_user_home && user_home.empty()) throw std::runtime_error("the user has no home folder");
  pid_ = fork();
  if (pid_ == 0) {
    // The test's home is mounted over the account's real home, so that a program which ignores
    // HOME and asks the user database still lands in the test's folder. The new namespace and the
    // private propagation keep that mount from showing outside the child. This needs the right to
    // mount; without it the child ends with status 126.
    if (own_user_home &&
        (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
         mount(home_.Path().c_str(), user_home.c_str(), nullptr, MS_BIND, nullptr) != 0))
      _exit(126);
    // dup2 clears the close-on-exec flag on the copy, so descriptors 0, 1 and 2 outlive execve
    // while the originals close by themselves.
    int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input >= 0) dup2(input, 0);
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      // Both outputs share one open file and so one write position; opened separately, they would
      // write over each other.
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execve(args[0], args.data(), env.data());
    // Reached only when execve failed. _exit skips the exit handlers and stream buffers copied
    // from the test process, which would otherwise run or be written a second time.
    _exit(127);
  }
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // The child has not been reaped yet, so its number cannot have passed to another process and the
  // descriptor surely names it.
  pidfd_ = int(syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd_ < 0) {
    // The destructor does not run for an object whose constructor throws, so the child is killed
    // and reaped here.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("pidfd_open failed");
  }
}

// End comes before the close because it polls pidfd_ to learn whether the program stopped. A
// program the test has already ended has pid_ at -1 and is not signalled again.
QuoltProgram::~QuoltProgram() {
  if (pid_ > 0) End(10);
  if (pidfd_ >= 0) close(pidfd_);
}

std::map<std::string, std::string> QuoltProgram::Environment() const {
  std::map<std::string, std::string> environment{
      {"DISPLAY", x_.Display()},          {"QT_QPA_PLATFORM", "xcb"}, {"XDG_CONFIG_HOME", home_ / "config"},
      {"XDG_RUNTIME_DIR", home_ / "run"}, {"HOME", home_.Path()},     {"LSAN_OPTIONS", LeakOptions()}};
#ifdef LAYOUT_PROBE_PLUGIN_DIR
  // Qt loads the probe through these variables, so the program needs no code for it. The last one
  // names the folder LayoutReport and LayoutFaults read.
  environment["QT_PLUGIN_PATH"] = LAYOUT_PROBE_PLUGIN_DIR;
  environment["QT_QPA_GENERIC_PLUGINS"] = "quoltlayoutprobe";
  environment["QUOLT_LAYOUT_PROBE_DIR"] = home_ / "layout-probe";
#endif
  return environment;
}

// The report's file is named after the window's id, so each window has its own. An empty result is
// what WaitForLayoutReport takes for a report not written yet.
std::vector<std::string> QuoltProgram::LayoutReport(const std::string& window) const {
  std::vector<std::string> lines;
  std::istringstream text(testpeers::ReadFile(home_ / ("layout-probe/" + window + ".txt")));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// Returns the report read last even when the time ran out before the condition held, so that a
// failing test can print it. A caller that depends on the condition must test the result again, as
// WaitForMenu does.
std::vector<std::string> QuoltProgram::WaitForLayoutReport(
    const std::string& window, const std::function<bool(const std::vector<std::string>&)>& holds,
    double timeout_seconds) const {
  std::vector<std::string> last;
  testpeers::WaitFor([&] { return !(last = LayoutReport(window)).empty() && holds(last); }, timeout_seconds);
  return last;
}

// Gathers the lines of every ".faults" file, leaving out the cut names that NameCut tolerates. The
// error code keeps a missing folder, as in a build without the probe, from throwing: the result is
// then empty.
std::vector<std::string> QuoltProgram::LayoutFaults() const {
  std::vector<std::string> faults;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(home_ / "layout-probe", error)) {
    if (entry.path().extension() != ".faults") continue;
    std::istringstream text(testpeers::ReadFile(entry.path().string()));
    for (std::string line; std::getline(text, line);)
      if (!line.empty() && !NameCut(line)) faults.push_back(line);
  }
  // A folder is read in no set order; sorting keeps the failure message the same from run to run.
  std::sort(faults.begin(), faults.end());
  return faults;
}

std::vector<std::string> LayoutFaultsOf(const std::vector<std::string>& report,
                                        const std::function<bool(const std::string&)>& allowed) {
  std::vector<std::string> faults;
  // The first two lines of a report are passed over without being judged, so a report of two lines
  // or fewer has no faults.
  for (size_t i = 2; i < report.size(); ++i) {
    const std::string& line = report[i];
    // Lines that start with these words describe the window and are not faults: "list of 12" is
    // skipped, while a line beginning with "cell" goes on to the caller's exception.
    if (line.rfind("list ", 0) == 0 || line.rfind("text ", 0) == 0 || line.rfind("off ", 0) == 0) continue;
    if (allowed && allowed(line)) continue;
    faults.push_back(line);
  }
  return faults;
}

// Tells the tolerated cuts from real faults. A line such as: cell Name: "a.txt" is cut short: 40
// of 52 pixels, counts at whatever length the name has, whereas a cut Path counts only when it is
// longer than 20 characters.
bool NameCut(const std::string& fault) {
  static const std::regex cut("(^|: )cell (Name|Path): \"(.*)\" is cut short: [0-9]+ of [0-9]+ pixels$");
  std::smatch found;
  if (!std::regex_search(fault, found, cut)) return false;
  if (found[2] == "Name") return true;
  // Characters, not bytes: a UTF-8 sequence's continuation bytes are not counted.
  const std::string path = found[3];
  // In UTF-8 a continuation byte has the top bits 10: for the two bytes C3 A9 the first is counted
  // and the second is not, giving one character.
  const auto characters = std::count_if(path.begin(), path.end(), [](char c) { return (c & 0xC0) != 0x80; });
  return characters > 20;
}

std::string QuoltProgram::Log() const { return testpeers::ReadFile(home_ / "quolt.log"); }

// A zero timeout makes this a look without waiting. The process is not reaped, so its exit status
// remains for WaitForExit.
bool QuoltProgram::Running() { return pid_ > 0 && !EndsWithin(pidfd_, 0); }

// No value means only that the time ran out. -1 stands both for a program ended by a signal and
// for one whose status was collected before, so the real status can be had just once.
std::optional<int> QuoltProgram::WaitForExit(double timeout_seconds) {
  if (pid_ <= 0) return -1;
  if (!EndsWithin(pidfd_, timeout_seconds)) return std::nullopt;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Once reaped, the number may be given to another process; clearing it keeps a later End or the
  // destructor from signalling a stranger.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Asks with SIGTERM first, which lets the program finish in order and give its own exit status,
// and kills it only after the timeout. The result is -1 when it had to be killed or was already
// collected.
int QuoltProgram::End(double timeout_seconds) {
  if (!layout_checked_) {
    // The test and the destructor may both call End; the flag makes the faults fail the test once.
    // The check comes before the early return so that a program which ended by itself is still
    // judged.
    layout_checked_ = true;
    const std::vector<std::string> faults = LayoutFaults();
    std::string listed;
    for (const std::string& fault : faults) listed += "\n  " + fault;
    if (!faults.empty()) ADD_FAILURE() << "the layout probe found faults in Quolt's windows:" << listed;
  }
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  if (std::optional<int> status = WaitForExit(timeout_seconds)) return *status;
  kill(pid_, SIGKILL);
  // SIGKILL cannot be refused, so this wait is there to reap the process and leave no zombie.
  WaitForExit(60);
  return -1;
}

// Relies on the transcript being visible, which the constructor arranges by default; a test that
// hides it has to wait for another window.
std::string WaitForFirstWindow(const testpeers::XSession& x) { return x.WaitForWindow("^Quolt Transcript$", 60); }

// Opens the New Connection form if it is not there yet, fills it in and clicks its last button.
// Returns the form's id without waiting for the connection, or an empty string if the form or its
// protocol menu did not respond. The fields are reached by fixed offsets from the form's origin.
std::string ConnectThroughTheForm(const testpeers::XSession& x, const std::string& front, const Account& account,
                                  const std::string& screenshot) {
  // A fresh start shows the form by itself; keys and clicks meant for the
  // menu would only land in it (Escape would even cancel it).
  std::string form = x.WaitForWindow("^New Connection$", 5);
  bool by_key = true;
  testpeers::WaitFor(
      [&] {
        if (!form.empty()) return true;
        // The window is activated and measured again on each try, because it may have moved or
        // lost the focus since the last one.
        x.Activate(front);
        std::optional<QRect> at = x.WindowPlace(front);
        if (!at) return false;
        // The menu's key and the menu itself in turn: a person whose key
        // went nowhere opens the menu.
        if (by_key) {
          x.Click(at->center());
          x.Key("ctrl+n");
        } else {
          // File > New Connection...: the menu opens below its title and
          // its first item is clicked once drawn.
          const QRect below(at->x(), at->y() + 22, 150, 30);
          // The picture from before the click is the only sign used to tell that the menu opened:
          // something must change in the area under its title.
          const QImage before = x.Screen(below);
          x.Click(at->topLeft() + QPoint(18, 10));
          // A menu that did not open is left alone: Escape would cancel a
          // form that a slow program shows only now, and the next try's
          // click closes a menu left open.
          if (testpeers::WaitFor([&] { return x.Screen(below) != before; }, 3))
            x.Click(at->topLeft() + QPoint(60, 20 + 14));
        }
        // The next try uses the other way. A try that found no window place returned earlier and
        // does not use up its turn.
        by_key = !by_key;
        form = x.WaitForWindow("^New Connection$", 10);
        return !form.empty();
      },
      180);
  if (form.empty()) {
    KeepScreen(x, "e2e-no-new-connection.png");
    return form;
  }
  x.Activate(form);
  std::optional<QRect> place;
  // The place is read again on each round, so a window still being placed yields its final
  // position. If the form never looks painted but has a place, the filling goes ahead all the
  // same.
  testpeers::WaitFor([&] { return (place = x.WindowPlace(form)) && WaitPainted(x, *place, 1); }, 30);
  if (!place) return std::string();
  // The form's 450 x 356 layout sits at the bottom of its window.
  const QPoint origin(place->x(), place->bottom() + 1 - 356);
  // ctrl+a selects what the field holds, so the typed text replaces it and is not added to it.
  auto field = [&](int fx, int fy, const std::string& text) {
    x.Click(origin + QPoint(fx, fy));
    x.Key("ctrl+a");
    x.Type(text);
  };
  // The protocol is the number of steps down from the menu's first position; zero leaves the
  // form's own choice and opens no menu.
  if (account.protocol > 0) {
    // The protocol menu opens over its button; the keys move through it
    // only once it shows (a window of its own), else they would reach
    // the form, where Return connects.
    const QRect button(origin + QPoint(126, 16), QSize(222, 26));
    const QImage before = x.Screen(button);
    // The open menu is noticed by the count of visible windows going up by at least one, and its
    // closing by the count returning to this number, so no other window may open or close
    // meanwhile.
    const size_t windows = Windows(x, ".*").size();
    x.Click(button.center());
    if (!testpeers::WaitFor([&] { return Windows(x, ".*").size() > windows; }, 30)) return std::string();
    for (int i = 0; i < account.protocol; ++i) x.Key("Down");
    x.Key("Return");
    // The changed picture of the button shows that the choice was taken; a closed menu alone could
    // also mean that it was dismissed.
    if (!testpeers::WaitFor([&] { return Windows(x, ".*").size() == windows && x.Screen(button) != before; },
                            30))
      return std::string();
  }
  field(126 + 150, 52 + 12, account.host);
  // User and password are reached by Tab from the host field, so the form's tab order matters here
  // as much as its layout.
  x.Key("Tab");
  x.Key("ctrl+a");
  x.Type(account.user);
  x.Key("Tab");
  x.Key("ctrl+a");
  x.Type(account.password);
  field(16 + 110 + 40, 208 + 12, std::to_string(account.port));
  field(16 + 110 + 150, 208 + 32 + 12, account.path);
  // The picture is taken before the click, while the form is still filled in and open.
  if (!screenshot.empty()) KeepScreen(x, screenshot, form);
  x.Click(origin + QPoint(340 + 48, 312 + 15));
  return form;
}

// Only the saved file is cropped to the window, and cut at the screen's edges; the returned image
// is the whole screen. A window without a place, or no window given, saves the whole screen too.
QImage KeepScreen(const testpeers::XSession& x, const std::string& name, const std::string& window) {
  QImage screen = x.Screen();
  std::optional<QRect> place = window.empty() ? std::nullopt : x.WindowPlace(window);
  QImage shot = place ? screen.copy(place->intersected(screen.rect())) : screen;
  shot.save(QString::fromStdString(testpeers::ScreenshotPath(name)));
  return screen;
}

// Counts an area as painted once it shows more than eight colours, which a plain background does
// not reach. It tells that something is drawn, not what.
bool WaitPainted(const testpeers::XSession& x, const QRect& area, double timeout_seconds) {
  return testpeers::WaitFor(
      [&] {
        // The pointer shows in the screen's image, and a busy pointer over an
        // empty list has colours enough to pass for rows: it is painted over
        // with the list's background first.
        QImage shown = x.Screen(area);
        // Negative values remain if the pointer's place cannot be read, and then nothing is
        // painted over.
        int px = -1, py = -1;
        std::istringstream where(x.Run({"xdotool", "getmouselocation", "--shell"}));
        for (std::string line; std::getline(where, line);) {
          if (line.rfind("X=", 0) == 0) px = std::atoi(line.c_str() + 2);
          if (line.rfind("Y=", 0) == 0) py = std::atoi(line.c_str() + 2);
        }
        if (!shown.isNull() && px >= 0 && py >= 0 && !area.isEmpty()) {
          QPainter painter(&shown);
          // A square of 64 pixels round the pointer is moved from screen to image coordinates.
          // With the pointer at (500, 300) and the area starting at (480, 290), it begins at (468,
          // 268) on the screen and at (-12, -22) in the image, where the part outside is clipped.
          // The top left pixel serves as the background colour.
          painter.fillRect(QRect(px - 32, py - 32, 64, 64).translated(-area.topLeft()), shown.pixelColor(0, 0));
        }
        return testpeers::Colours(shown, shown.rect()) > 8;
      },
      timeout_seconds);
}

namespace {
// Heights in pixels of the transfer window's parts, shared by ListArea and Row so that both agree
// on where the rows begin.
constexpr int kMenuBar = 20, kToolbarAndHeader = 60, kRowHeight = 17, kStatusHeight = 90;
}  // namespace

// A window at (100, 50) of 600 x 400 gives a list at (110, 130) of 560 x 230: 80 pixels go above
// it, 90 below it and 40 from the width.
QRect ListArea(const QRect& window) {
  return QRect(window.x() + 10, window.y() + kMenuBar + kToolbarAndHeader, window.width() - 40,
               window.height() - kMenuBar - kToolbarAndHeader - kStatusHeight);
}

// The index counts from zero at the top of an unscrolled list and the point is at mid-height of
// the row. For a window whose top is at 50, row 2 is at 50 + 80 + 34 + 8 = 172. Nothing checks
// that the row is visible.
QPoint Row(const QRect& window, int index) {
  return QPoint(window.x() + 60, window.y() + kMenuBar + kToolbarAndHeader + kRowHeight * index + kRowHeight / 2);
}

// Succeeds when the title has no "*", which marks a busy window, and the first row is painted.
// With the probe, the report must also name a list with at least one row, which an empty folder
// never satisfies. The place is written only on success.
bool WaitForListed(const testpeers::XSession& x, const QuoltProgram& quolt, const std::string& window, QRect* place,
                   double timeout_seconds) {
  return testpeers::WaitFor(
      [&] {
        if (x.WindowTitle(window).find('*') != std::string::npos) return false;
#ifdef LAYOUT_PROBE_PLUGIN_DIR
        // The number follows the eight characters of "list of ", so "list of 12" yields 12. This
        // tells real rows from other colourful pixels.
        const std::vector<std::string> report = quolt.LayoutReport(window);
        if (std::none_of(report.begin(), report.end(), [](const std::string& line) {
              return line.rfind("list of ", 0) == 0 && std::atoi(line.c_str() + 8) > 0;
            }))
          return false;
#else
        (void)quolt;
#endif
        std::optional<QRect> now = x.WindowPlace(window);
        if (!now) return false;
        // The first row across all its columns: the pointer, painted over,
        // may cover a part of it.
        const QRect list = ListArea(*now);
        // The zero timeout leaves the repeating to the outer wait, so title, report and place are
        // read afresh for every look at the row.
        if (!WaitPainted(x, QRect(list.x(), list.y() + 1, list.width(), kRowHeight - 2), 0)) return false;
        // Still idle once the row is seen: the mark may have come meanwhile.
        if (x.WindowTitle(window).find('*') != std::string::npos) return false;
        *place = *now;
        return true;
      },
      timeout_seconds);
}

// Leaves out the "._" sidecar files, so a test compares only the files a person would name. The
// names are sorted because a folder is read in no set order; a missing folder gives an empty list.
std::vector<std::string> LocalNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (entry.path().filename().string().rfind("._", 0) != 0) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Made for messages: every name has a space before it, so the text can be joined straight to a
// sentence.
std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += " " + name;
  return text.empty() ? " (none)" : text;
}

// An alert is recognised by what it lacks: a title of its own. Visible windows with no title or
// just the program's name count, provided they belong to the program.
std::vector<std::string> Alerts(const testpeers::XSession& x) {
  std::vector<std::string> alerts;
  for (const std::string& id : Windows(x, ".*")) {
    const std::string title = x.WindowTitle(id);
    // Untitled windows are named after the program, by its binary's name
    // or its own.
    if (!title.empty() && title != "quolt" && title != "Quolt") continue;
    if (!IsOurs(x, id)) continue;
    // A window may close between the listing and this question; one without a place is no longer
    // an alert to act on.
    if (x.WindowPlace(id)) alerts.push_back(id);
  }
  return alerts;
}

// Gives the first alert found, or an empty string when the time ran out.
std::string WaitForAlert(const testpeers::XSession& x, double timeout_seconds) {
  std::string alert;
  testpeers::WaitFor(
      [&] {
        std::vector<std::string> shown = Alerts(x);
        if (!shown.empty()) alert = shown.front();
        return !alert.empty();
      },
      timeout_seconds);
  return alert;
}

// Succeeds at once if no alert has appeared yet, so it proves that an alert went away only after
// WaitForAlert has seen one.
bool WaitForNoAlert(const testpeers::XSession& x, double timeout_seconds) {
  return testpeers::WaitFor([&] { return Alerts(x).empty(); }, timeout_seconds);
}

std::vector<std::string> Windows(const testpeers::XSession& x, const std::string& title_pattern) {
  return x.VisibleWindows(title_pattern);
}

// Comparing just the last four letters accepts both "quolt" and "Quolt". The length is tested
// first because the subtraction would wrap round for a shorter name.
bool IsOurs(const testpeers::XSession& x, const std::string& id) {
  // The instance is the binary's name, the class the program's own.
  for (const std::string& name : x.WindowClass(id))
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, "uolt") == 0) return true;
  return false;
}

// The list of windows must be taken before the action that opens the popup, or the popup would
// count as old. Override-redirect windows are those the window manager leaves alone, as menus are,
// so an ordinary new window is not mistaken for one.
std::string WaitForPopup(const testpeers::XSession& x, const std::vector<std::string>& before,
                         double timeout_seconds) {
  std::string popup;
  testpeers::WaitFor(
      [&] {
        for (const std::string& id : Windows(x, ".*"))
          if (std::find(before.begin(), before.end(), id) == before.end() &&
              x.OverrideRedirect(id)) {
            popup = id;
            return true;
          }
        return false;
      },
      timeout_seconds);
  return popup;
}

// A menu's window can be there before its items are, so with the probe this also waits for a line
// about an item. The time limit applies to each of the two waits, which may take twice as long
// together.
std::string WaitForMenu(const testpeers::XSession& x, const QuoltProgram& quolt, const std::vector<std::string>& before,
                        double timeout_seconds) {
  const std::string popup = WaitForPopup(x, before, timeout_seconds);
  if (popup.empty()) return popup;
#ifdef LAYOUT_PROBE_PLUGIN_DIR
  const std::vector<std::string> report = quolt.WaitForLayoutReport(
      popup,
      [](const std::vector<std::string>& lines) {
        return std::any_of(lines.begin(), lines.end(),
                           [](const std::string& line) { return line.rfind("text item: ", 0) == 0; });
      },
      timeout_seconds);
  // The report comes back even after a timeout, so the items are looked for again before the menu
  // is called ready.
  if (std::none_of(report.begin(), report.end(),
                   [](const std::string& line) { return line.rfind("text item: ", 0) == 0; }))
    return {};
#else
  (void)quolt;
#endif
  return popup;
}

namespace {

// pyftpdlib that logs every command it is sent but the password ("command
// REST 1234", "listing command LIST"), with its throttled data channel when
// a rate is given.
constexpr const char* kPacedServer = R"(
import logging, os, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer
root, portfile, user, password, rate = sys.argv[1:6]
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
class Data(ThrottledDTPHandler):
    read_limit = int(rate)
    write_limit = int(rate)
class Handler(FTPHandler):
    if int(rate) > 0:
        dtp_handler = Data
    def pre_process_command(self, line, cmd, arg):
        # A listing's line says so, and still counts as its command.
        kind = "listing command" if cmd in ("LIST", "NLST", "MLSD") else "command"
        logging.info("%s %s %s", kind, cmd, "" if cmd == "PASS" else (arg or ""))
        FTPHandler.pre_process_command(self, line, cmd, arg)
Handler.authorizer = authorizer
logging.basicConfig(level=logging.INFO, format="%(asctime)s %(message)s")
server = FTPServer(("127.0.0.1", 0), Handler)
with open(portfile + ".tmp", "w") as f:
    f.write("%d\n" % server.socket.getsockname()[1])
os.rename(portfile + ".tmp", portfile)
server.serve_forever(handle_exit=True)
)";

}  // namespace

// The server binds port 0, lets the system choose a free port and hands it over in a file. It
// writes that file under another name and renames it, so a reader never meets half a number. A
// rate of zero leaves the data channel unthrottled.
PacedFtpServer::PacedFtpServer(int bytes_per_second, const std::string& password) : password_(password) {
  root_ = dir_ / "root";
  mkdir(root_.c_str(), 0755);
  const std::string script = dir_ / "paced_ftpd.py", port_file = dir_ / "port";
  testpeers::WriteFile(script, kPacedServer);
  process_ = std::make_unique<testpeers::Process>(
      std::vector<std::string>{"/usr/bin/python3", script, root_, port_file, User(), Password(),
                               std::to_string(bytes_per_second)},
      std::map<std::string, std::string>{}, dir_ / "log");
  std::string text;
  // The wait also ends when the server dies, so a failed start is reported with its log at once
  // and not after 30 seconds.
  testpeers::WaitFor([&] { return !(text = testpeers::ReadFile(port_file)).empty() || !process_->Running(); }, 30);
  if (text.empty()) throw std::runtime_error("the FTP server did not start: " + Log());
  port_ = std::atoi(text.c_str());
}

std::string PacedFtpServer::Log() const { return testpeers::ReadFile(dir_ / "log"); }

// Searches the whole log, so text from before the call satisfies it as well. To wait for a
// repeated command, compare counts from Commands.
bool PacedFtpServer::LogShows(const std::string& text, double timeout_seconds) const {
  return testpeers::WaitFor([&] { return Log().find(text) != std::string::npos; }, timeout_seconds);
}

// Counts by plain text from the start of the command on: "RE" counts both REST and RETR, and "REST
// 12" also counts "REST 1234". Listings are included, since "listing command LIST" contains
// "command LIST".
size_t PacedFtpServer::Commands(const std::string& command) const {
  const std::string log = Log(), line = "command " + command;
  size_t count = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
  return count;
}

// Keeps every name, "._" sidecars included, unlike LocalNames. A missing folder gives an empty
// set.
std::set<std::string> FolderNames(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) names.insert(entry.path().filename());
  return names;
}

// The set is already in order, so two folders with the same names give the same text.
std::string NameLines(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  return text;
}

// Writes the file and beside it an AppleDouble sidecar that carries its type and creator. These
// must be eight bytes together: with the 24 zero bytes after them they fill the 32 bytes the
// entry's length promises.
void WriteTypedFile(const std::string& path, const std::string& text, const std::string& type_and_creator) {
  const std::filesystem::path file(path);
  std::filesystem::create_directories(file.parent_path());
  testpeers::WriteFile(path, text);
  std::string sidecar;
  // AppleDouble numbers have the highest byte first: 38 becomes 00 00 00 26 in hexadecimal,
  // whatever the machine's own byte order.
  auto be32 = [&](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) sidecar.push_back(char((v >> shift) & 0xFF));
  };
  be32(0x00051607);                   // AppleDouble
  be32(0x00020000);                   // version 2
  sidecar.append(16, '\0');           // filler
  // The length is given because the text begins with a zero byte, at which a plain string
  // constructor would stop and add nothing.
  sidecar += std::string("\0\1", 2);  // one entry
  be32(9);                            // Finder information
  // The data starts after the 26-byte header (4 + 4 + 16 + 2) and this one 12-byte entry, at
  // offset 38.
  be32(26 + 12);                      // at
  be32(32);                           // length
  sidecar += type_and_creator;         // type, creator: eight bytes
  sidecar.append(24, '\0');           // flags, place, folder, extended information
  testpeers::WriteFile((file.parent_path() / ("._" + file.filename().string())).string(), sidecar);
}

// The same size and seed give the same bytes again, so a test can rebuild what it expects without
// keeping a copy. Unsigned arithmetic wraps by definition, so the result does not depend on
// overflow behaviour.
std::string PatternedBytes(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  unsigned value = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    value = value * 1103515245u + 12345u;
    // The byte comes from bits 16 to 23 because the lowest bits of such a generator repeat after
    // very few steps.
    bytes[i] = char(value >> 16);
  }
  return bytes;
}

// -1 tells a file that cannot be examined from an empty one. Symbolic links are followed.
long long FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? (long long)info.st_size : -1;
}

bool FileOpenIn(pid_t pid, const std::string& path) {
  std::error_code error;
  // The links under /proc show resolved absolute paths, so the path asked for is resolved in the
  // same way before they are compared.
  const std::filesystem::path wanted = std::filesystem::weakly_canonical(path, error);
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    // A descriptor can close between the listing and this read. Its error is kept apart, and the
    // search goes on with the next one.
    std::error_code unreadable;
    if (std::filesystem::read_symlink(fd.path(), unreadable) == wanted) return true;
  }
  return false;
}

// Padding to six digits makes the order of names the order of numbers up to 999999: 42 becomes
// "item-000042".
std::string BigFolder::Name(int index) {
  char name[32];
  std::snprintf(name, sizeof name, "item-%06d", index);
  return name;
}

// Fills an existing folder with entries of which five stand out, at places apart from one another.
// For 1000 entries the folder is 500, the smallest 334, the largest 42, the oldest 780 and the
// newest 204. The count must be large enough to hold them: 10 would put the oldest at 10, past the
// last index 9. A failure gives no value and leaves the entries made so far.
std::optional<BigFolder> MakeBigFolder(const std::string& folder, int count) {
  BigFolder made;
  made.count = count;
  made.folder = count / 2;
  made.smallest = count / 3 + 1;
  made.largest = count / 25 + 2;
  made.oldest = count * 7 / 9 + 3;
  made.newest = count / 5 + 4;
  // The others: within a few weeks of the start of 2023, sizes under 4 KiB.
  constexpr time_t kStart = 1672531200, kOldest = 915148800, kNewest = 1748736000;
  for (int i = 0; i < count; ++i) {
    const std::string path = folder + "/" + BigFolder::Name(i);
    // Entries are 17 seconds apart, so sorting by date has one right answer even where only whole
    // seconds are compared.
    time_t when = kStart + time_t(i) * 17;
    if (i == made.oldest) when = kOldest;
    if (i == made.newest) when = kNewest;
    if (i == made.folder) {
      if (mkdir(path.c_str(), 0755) != 0) return std::nullopt;
    } else {
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) return std::nullopt;
      // Sparse: the largest takes no room on the disk.
      off_t size = i == made.smallest ? 0 : i == made.largest ? off_t(40) << 20 : 1 + (off_t(i) * 7919) % 4000;
      // Ordinary sizes run from 1 to 4000 bytes, entry 1 having 1 + 3919 = 3920, so none ties with
      // the empty smallest file. ftruncate sets the length without writing any data.
      bool sized = ftruncate(fd, size) == 0;
      close(fd);
      if (!sized) return std::nullopt;
    }
    const timespec times[2] = {{when, 0}, {when, 0}};
    // The times are set last because creating the file and setting its length would both change
    // them.
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return std::nullopt;
  }
  return made;
}

// The text comes from whichever program owns the selection; timeout ends the read after five
// seconds if that program does not answer.
std::string Clipboard(const testpeers::XSession& x) {
  return x.Run({"timeout", "5", "xclip", "-o", "-selection", "clipboard"});
}

// The click in the middle gives that part of the window the focus, so that ctrl+a selects its
// text. Whatever the clipboard held before is replaced.
std::string CopyAllOf(const testpeers::XSession& x, const std::string& window, const QRect& place) {
  x.Activate(window);
  x.Click(place.center());
  x.Key("ctrl+a");
  x.Key("ctrl+c");
  return Clipboard(x);
}

// VmHWM is the kernel's record of the highest resident size so far, in KiB, so a short peak
// between two readings is not missed. -1 means the line was not found.
long long PeakResidentKiB(pid_t pid) {
  const std::string status = testpeers::ReadFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::atoll(status.c_str() + at + 6);
}

}  // namespace e2e

namespace e2e {

// Grows the window's own place by the borders and title bar that the window manager reports.
std::optional<QRect> FramePlace(const testpeers::XSession& x, const std::string& window) {
  std::optional<QRect> place = x.WindowPlace(window);
  if (!place) return std::nullopt;
  // _NET_FRAME_EXTENTS: left, right, top, bottom; an undecorated window
  // has none.
  std::vector<uint32_t> extents = x.Numbers(window, "_NET_FRAME_EXTENTS");
  // A window without the property gets four zeros, which leaves its place as it was.
  extents.resize(4, 0);
  // The property goes left, right, top, bottom while adjusted takes left, top, right, bottom,
  // hence the order 0, 2, 1, 3. Extents 1, 1, 24, 1 move a corner at (100, 100) to (99, 76).
  return place->adjusted(-int(extents[0]), -int(extents[2]), int(extents[1]), int(extents[3]));
}

// The window manager lists its windows from the bottom to the top, so the last id is the
// frontmost. Ids are turned from hexadecimal to decimal text: 0x2a becomes "42".
std::vector<std::string> Stacking(const testpeers::XSession& x) {
  const std::string text = x.Run({"xprop", "-root", "-notype", "_NET_CLIENT_LIST_STACKING"});
  std::vector<std::string> ids;
  for (size_t at = text.find("0x"); at != std::string::npos; at = text.find("0x", at + 2))
    ids.push_back(std::to_string(std::stoul(text.substr(at), nullptr, 16)));
  return ids;
}

// A window that has no place counts as not within the screen.
bool FrameWithinScreen(const testpeers::XSession& x, const std::string& window) {
  std::optional<QRect> frame = FramePlace(x, window);
  return frame && x.Screen().rect().contains(*frame);
}

// Starts the program and leaves quolt, front, window and place ready for the test. A failed
// assertion returns only from this function, so the caller must check for a fatal failure before
// using those members.
void ConnectedProgram::Connect(testpeers::XSession& x, const char* binary, const PacedFtpServer& server,
                               std::map<std::string, std::string> settings) {
  quolt = std::make_unique<QuoltProgram>(x, binary, std::vector<std::string>{}, std::move(settings));
  front = WaitForFirstWindow(x);
  ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt->Log();
  ASSERT_FALSE(ConnectThroughTheForm(x, front, {"127.0.0.1", server.User(), server.Password(), "/pub/", server.Port()})
                   .empty())
      << "no New Connection form\n"
      << quolt->Log();
  // The title is matched as a pattern, so the dots are escaped to stand for themselves.
  window = x.WaitForWindow("127\\.0\\.0\\.1", 60);
  ASSERT_FALSE(window.empty()) << "no transfer window\n" << quolt->Log();
  // The server's log is checked before the rows, so that a failure tells a listing never requested
  // from one that was not shown.
  ASSERT_TRUE(server.LogShows("listing command", 60)) << server.Log() << quolt->Log();
  x.Activate(window);
  // The rows shown and the window at rest.
  ASSERT_TRUE(WaitForListed(x, *quolt, window, &place)) << "no rows, or the window stays busy: " << x.WindowTitle(window);
}

}  // namespace e2e

namespace e2e {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass, so a decoded percent sign is not decoded again: "%2541" becomes "%41".
// A percent sign without two hex digits after it stays as it is.
std::string Unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += char(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A server that sends and reads file names in Latin-1. Its listings are turned from UTF-8 into
// Latin-1 and its feature list offers no UTF-8. Besides each command it logs the argument's bytes
// in hexadecimal, so an e with an acute accent shows as e9; a password is left out of both lines.
constexpr const char* kLatin1Server = R"(
import logging, os, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
root, portfile, user, password = sys.argv[1:5]
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
class Latin1FS(AbstractedFS):
    def format_list(self, *args, **kwargs):
        for line in AbstractedFS.format_list(self, *args, **kwargs):
            yield line.decode("utf8").encode("latin-1")
    def format_mlsx(self, *args, **kwargs):
        for line in AbstractedFS.format_mlsx(self, *args, **kwargs):
            yield line.decode("utf8").encode("latin-1")
class Handler(FTPHandler):
    abstracted_fs = Latin1FS
    def decode(self, bytes):
        return bytes.decode("latin-1", self.unicode_errors)
    def pre_process_command(self, line, cmd, arg):
        shown = "" if cmd == "PASS" else (arg or "")
        logging.info("command %s %s", cmd, shown)
        logging.info("bytes %s %s", cmd, shown.encode("latin-1", "replace").hex())
        FTPHandler.pre_process_command(self, line, cmd, arg)
    def ftp_FEAT(self, line):
        self.push("211-Features supported:\r\n EPSV\r\n MDTM\r\n SIZE\r\n211 End FEAT.\r\n")
Handler.authorizer = authorizer
logging.basicConfig(level=logging.INFO, format="%(asctime)s %(message)s")
server = FTPServer(("127.0.0.1", 0), Handler)
with open(portfile + ".tmp", "w") as f:
    f.write("%d\n" % server.socket.getsockname()[1])
os.rename(portfile + ".tmp", portfile)
server.serve_forever(handle_exit=True)
)";

}  // namespace

std::string CopiedName(std::string url) {
  while (!url.empty() && (url.back() == '\n' || url.back() == '\r' || url.back() == '/')) url.pop_back();
  // Decoding comes before the cut at the last slash: "pub/a%20b/" loses its end slash and gives "a
  // b". Without a slash rfind gives npos, and adding one wraps to zero, which keeps the whole
  // text.
  const std::string whole = Unescaped(url);
  return whole.substr(whole.rfind('/') + 1);
}

// Walks down the list with the keys and copies each row by itself. The set merges rows of equal
// name, while copied_text keeps every URL in order. Asking for more rows than there are copies the
// last one again and costs ten seconds each time.
std::set<std::string> CopiedRowNames(const testpeers::XSession& x, const std::string& window, const QRect& place,
                                     size_t rows, std::string* copied_text) {
  x.Activate(window);
  // A click below the rows: a click on a chosen row opens its name for renaming.
  const QRect list = ListArea(place);
  // The rows must leave this strip near the bottom of the list free, or the click would choose one
  // of them.
  x.Click(QPoint(list.center().x(), list.bottom() - 20));
  std::set<std::string> names;
  copied_text->clear();
  // The clipboard's text from before counts as the previous copy, so an older copy is not taken
  // for the first row.
  std::string previous = Clipboard(x);
  for (size_t row = 0; row < rows; ++row) {
    x.Key(row == 0 ? "Home" : "Down");
    x.Key("ctrl+c");
    // Each row copies another URL: the program may answer the clipboard's
    // reader before it has handled the keys sent just before.
    std::string url;
    testpeers::WaitFor([&] { return (url = Clipboard(x)) != previous; }, 10);
    previous = url;
    *copied_text += url + "\n";
    if (const std::string name = CopiedName(url); !name.empty()) names.insert(name);
  }
  return names;
}

// In X the clipboard's content is served by the program that owns it, so xclip has to run for as
// long as the test needs the text. process_ holds it.
ClipboardOwner::ClipboardOwner(const testpeers::XSession& x, const std::string& text, const std::string& type) {
  testpeers::WriteFile(dir_ / "text", text);
  // With -quiet xclip stays in the foreground; otherwise it would go on in a background process
  // that process_ does not control.
  std::vector<std::string> command{"/usr/bin/xclip", "-quiet", "-selection", "clipboard"};
  if (!type.empty()) command.insert(command.end(), {"-t", type});
  command.push_back(dir_ / "text");
  process_ = std::make_unique<testpeers::Process>(command, std::map<std::string, std::string>{{"DISPLAY", x.Display()}},
                                                  dir_ / "log");
  // Owning the selection takes a moment after the start, so the text is read back, under its type
  // if one was given, before a test may paste it.
  testpeers::WaitFor(
      [&] {
        if (type.empty()) return Clipboard(x) == text;
        return x.Run({"timeout", "5", "xclip", "-o", "-selection", "clipboard", "-t", type}) == text;
      },
      30);
}

// Starts a second program that offers the files and drags from its centre to the centre of the
// list. The condition should hold within 20 seconds of a drop that was taken, since otherwise the
// same files are dropped again.
bool DropFiles(const testpeers::XSession& x, const std::string& drag_source, const std::vector<std::string>& paths,
               const QRect& window_place, const std::function<bool()>& done, double timeout_seconds) {
  // Declared before the process, the folder is destroyed after it, so the log's place lasts as
  // long as its writer.
  testpeers::TempFolder logs("e2e-drop");
  std::vector<std::string> command{drag_source};
  command.insert(command.end(), paths.begin(), paths.end());
  testpeers::Process source(command, {{"DISPLAY", x.Display()}, {"QT_QPA_PLATFORM", "xcb"}}, logs / "source.log");
  const std::string source_window = x.WaitForWindow("^Drag Source$", 60);
  if (source_window.empty()) return false;
  std::optional<QRect> source_place;
  if (!testpeers::WaitFor([&] { return (source_place = x.WindowPlace(source_window)).has_value(); }, 30))
    return false;
  WaitPainted(x, *source_place);
  // A drag the program did not take is made again.
  const bool dropped = testpeers::WaitFor(
      [&] {
        x.Drag(source_place->center(), ListArea(window_place).center());
        return testpeers::WaitFor(done, 20);
      },
      timeout_seconds);
  source.Stop();
  return dropped;
}

// Starts like PacedFtpServer, with the port handed over in a renamed file, but takes no rate.
Latin1FtpServer::Latin1FtpServer(const std::string& password) {
  root_ = dir_ / "root";
  mkdir(root_.c_str(), 0755);
  const std::string script = dir_ / "latin1_ftpd.py", port_file = dir_ / "port";
  testpeers::WriteFile(script, kLatin1Server);
  process_ = std::make_unique<testpeers::Process>(
      std::vector<std::string>{"/usr/bin/python3", script, root_, port_file, User(), password},
      std::map<std::string, std::string>{}, dir_ / "log");
  std::string text;
  testpeers::WaitFor([&] { return !(text = testpeers::ReadFile(port_file)).empty() || !process_->Running(); }, 30);
  if (text.empty()) throw std::runtime_error("the Latin-1 FTP server did not start: " + Log());
  port_ = std::atoi(text.c_str());
}

std::string Latin1FtpServer::Log() const { return testpeers::ReadFile(dir_ / "log"); }

// The lines of raw bytes start with "bytes" and so do not count a command twice.
size_t Latin1FtpServer::Commands(const std::string& command) const {
  const std::string log = Log(), line = "command " + command;
  size_t count = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
  return count;
}

// Writes the same lowercase form as the byte lines in the Latin-1 server's log, so the two can be
// compared. The bytes are read as unsigned because a negative one would give an index outside the
// digits.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  return text;
}

// Starts a session bus of its own and puts its address into the test's environment, where
// QuoltProgram copies it from. It must therefore exist before the program starts. The change
// applies to the whole test process until the destructor undoes it.
DesktopKeyring::DesktopKeyring(bool unlocked) {
  mkdir((dir_ / "run").c_str(), 0700);
  mkdir((dir_ / "home").c_str(), 0700);
  // Every folder the keyring might use lies under the test's own, so the person's real keyring is
  // neither read nor changed.
  const std::map<std::string, std::string> places{{"HOME", dir_ / "home"},
                                                  {"XDG_RUNTIME_DIR", dir_ / "run"},
                                                  {"XDG_DATA_HOME", dir_ / "home/.local/share"},
                                                  {"XDG_CONFIG_HOME", dir_ / "home/.config"}};
  const std::string address_file = dir_ / "address";
  bus_ = std::make_unique<testpeers::Process>(
      std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, places,
      address_file);
  testpeers::WaitFor(
      [&] {
        address_ = testpeers::ReadFile(address_file);
        // The line's end shows that the whole address has been written; without that check a part
        // of it could be used.
        return address_.find('\n') != std::string::npos || !bus_->Running();
      },
      30);
  address_ = address_.substr(0, address_.find('\n'));
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // An optional tells a variable that was not set from one set to nothing, so the destructor can
  // restore either state.
  if (old != nullptr) previous_ = old;
  setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  if (unlocked && !address_.empty()) StartUnlockedDaemon(places);
}

DesktopKeyring::~DesktopKeyring() {
  if (previous_)
    setenv("DBUS_SESSION_BUS_ADDRESS", previous_->c_str(), 1);
  else
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // The daemon stops while its bus is still there.
  daemon_.reset();
  // A keyring daemon the bus started goes with the bus.
  bus_.reset();
}

// Gives the first secret found for the three attributes. An empty result means that nothing was
// found or that the secret itself is empty.
std::string DesktopKeyring::Kept(const std::string& server, const std::string& user, int port) const {
  const std::string out = dir_ / "secret-tool.out";
  testpeers::Process({"/usr/bin/secret-tool", "search", "--all", "server", server, "user", user, "port",
                      std::to_string(port)},
                     {}, out)
      .Wait();
  const std::string text = testpeers::ReadFile(out);
  const size_t at = text.find("secret = ");
  if (at == std::string::npos) return std::string();
  // Nine is the length of "secret = ", and the text runs to the end of that line, or to the end of
  // the output if no line end follows.
  return text.substr(at + 9, text.find('\n', at) - at - 9);
}

// The daemon in the foreground, ours to stop, with its login keyring made
// and unlocked by a password on its input (an empty one would make it ask
// its graphical prompter); ready once it owns the secrets name, since
// asking earlier would let the bus start a second, locked daemon.
void DesktopKeyring::StartUnlockedDaemon(std::map<std::string, std::string> places) {
  const std::string password = dir_ / "keyring-password";
  testpeers::WriteFile(password, "quolt-e2e-keyring");
  places["DBUS_SESSION_BUS_ADDRESS"] = address_;
  // The file's path is passed as $0, so it needs no quoting inside the command. exec puts the
  // daemon in the shell's place, so stopping the process stops the daemon and not just a shell.
  daemon_ = std::make_unique<testpeers::Process>(
      std::vector<std::string>{"/bin/sh", "-c",
                               "exec /usr/bin/gnome-keyring-daemon --foreground --unlock --components=secrets < \"$0\"",
                               password},
      places, dir_ / "daemon.log");
  const bool owned = testpeers::WaitFor(
      [&] {
        // NameHasOwner asks the bus about the name without starting the service behind it.
        return testpeers::RunProgram({"/bin/sh", "-c",
                                      "dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                                      "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
                                      "string:org.freedesktop.secrets | grep -q 'boolean true'"}) == 0 ||
               !daemon_->Running();
      },
      30);
  // The wait also ends when the daemon dies, so it is checked once more. An empty address is the
  // sign that no unlocked keyring is available.
  if (!owned || !daemon_->Running()) address_.clear();
}

}  // namespace e2e
