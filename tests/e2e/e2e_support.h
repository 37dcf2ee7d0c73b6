// What the end-to-end tests share: the built program started as a person's
// own copy on the tests' display, the New Connection form filled in by
// keyboard and mouse, places in a transfer window, screenshots, and an FTP
// server that can send slowly.
#pragma once

#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"
#include "tests/support/XSession.h"

#include <QImage>
#include <QPoint>
#include <QRect>

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace e2e {

// The program in a home of its own: fresh settings, runtime folder and
// desktop (where its user-dirs.dirs sends downloads). Whatever state it is left in, it is ended
// when the object goes: asked first (SIGTERM), then killed.
class QuoltProgram {
 public:
  // With own_user_home, the program sees its home in place of the user's
  // home folder from the password database too (ssh reads ~/.ssh from
  // there, not from $HOME): a mount namespace of its own, which needs root.
  // Without desktop_folders the home is a new account's: no Desktop folder
  // and no user-dirs.dirs.
  QuoltProgram(const testpeers::XSession& x, const std::string& binary, const std::vector<std::string>& arguments = {},
               std::map<std::string, std::string> settings = {}, bool own_user_home = false,
               bool desktop_folders = true);
  QuoltProgram(const QuoltProgram&) = delete;
  QuoltProgram& operator=(const QuoltProgram&) = delete;
  ~QuoltProgram();

  std::map<std::string, std::string> Environment() const;
  std::string Home() const { return home_.Path(); }
  std::string Desktop() const { return home_ / "Desktop"; }
  // Standard output and error: the program's log.
  std::string Log() const;
  pid_t Pid() const { return pid_; }
  bool Running();
  // Waits for the program to end by itself: its exit status (-1 when a
  // signal ended it), nothing when it still runs after the time.
  std::optional<int> WaitForExit(double timeout_seconds);
  // The quit a desktop asks for (SIGTERM), then SIGKILL after the time:
  // the exit status, -1 when it had to be killed. The first End (or the
  // object's end) also fails the test on every layout fault the probe saw
  // in a window of the program (LayoutFaults).
  int End(double timeout_seconds = 30);

  // Where the end-to-end programs build it, the layout probe
  // (layout_probe.cpp) is loaded into the program and looks at its windows
  // as a person sees them. Its last report on a window (an X id): the
  // window's title, its size, then a line for each thing looked at or
  // found wrong; empty before the first, or without the probe.
  std::vector<std::string> LayoutReport(const std::string& window) const;
  // Waits for a report on the window that holds; the last report read.
  std::vector<std::string> WaitForLayoutReport(const std::string& window,
                                               const std::function<bool(const std::vector<std::string>&)>& holds,
                                               double timeout_seconds = 60) const;
  // Every fault the probe saw hold in any of the program's windows, each
  // after its window's title, but a name or a long path cut short in a list
  // (NameCut).
  std::vector<std::string> LayoutFaults() const;

 private:
  const testpeers::XSession& x_;
  testpeers::TempFolder home_;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool layout_checked_ = false;
};

// Waits until the program's transfer window has listed its folder: rows in
// its list (as the layout probe reports them, where it is loaded), its first
// row painted and no busy mark in its title, all at one look, where the
// window is then (kept in place). No one of them alone is proof: the title
// has no mark while the folder is changed, before the listing starts, and
// the screen may still show a window gone from there, such as the New
// Connection form.
bool WaitForListed(const testpeers::XSession& x, const QuoltProgram& quolt, const std::string& window, QRect* place,
                   double timeout_seconds = 60);

// The faults of a probe's report: its lines past the title and the size,
// less those that only say what was looked at ("list ", "text ", "off ")
// and those the caller allows.
std::vector<std::string> LayoutFaultsOf(const std::vector<std::string>& report,
                                        const std::function<bool(const std::string&)>& allowed = {});
// Whether a fault of the probe is a cut that a list may show: a cell of its
// Name column, or of its Path column holding a path of over 20 characters,
// cut short. A short path is shown whole.
bool NameCut(const std::string& fault);

// The display the scenarios of a test program run on, set up once for the
// whole run by e2e_display.cpp, which every end-to-end program links.
testpeers::XSession& Display();

// The server's account and where it listens, as a person types them.
struct Account {
  std::string host, user, password, path;
  int port = 0;
  // Chosen from the form's protocol menu when set: its place in the menu
  // (0 is FTP, 1 SFTP).
  int protocol = 0;
};

// The program's first window (the transcript); empty when none shows.
std::string WaitForFirstWindow(const testpeers::XSession& x);

// File > New Connection (its key, Ctrl+N, and the menu in turn until the
// form shows: keys typed while the program still starts go nowhere), the
// form filled in field by field, then Connect. The form's window id.
std::string ConnectThroughTheForm(const testpeers::XSession& x, const std::string& front, const Account& account,
                                  const std::string& screenshot = "");

// A screenshot kept under the name, of the window's area when one is given,
// else of the whole screen; the whole screen.
QImage KeepScreen(const testpeers::XSession& x, const std::string& name, const std::string& window = "");

// Waits until the area of the screen is painted with more than a few
// colours.
bool WaitPainted(const testpeers::XSession& x, const QRect& area, double timeout_seconds = 30);

// Places in a transfer window as its layout has them, below the menu bar:
// the toolbar and the list's header, its rows, then the status views.
QRect ListArea(const QRect& window);
QPoint Row(const QRect& window, int index);


// The program's alerts and sheets: its windows without a title of their
// own (the display names them after the program).
std::vector<std::string> Alerts(const testpeers::XSession& x);
// The first alert or sheet that shows within the time; empty when none.
std::string WaitForAlert(const testpeers::XSession& x, double timeout_seconds = 180);
bool WaitForNoAlert(const testpeers::XSession& x, double timeout_seconds = 60);
// The lines of an alert's texts on the shared display, each selected with
// three clicks as a person selects a line, down the column past the icon
// from the top margin to the buttons.
std::string AlertText(const std::string& alert);

// The items of a local folder, sorted; the sidecars that keep Finder
// information and resource forks ("._" files) go with their files.
std::vector<std::string> LocalNames(const std::string& folder);
// Names one after another, each after a space, for a failure message.
std::string Joined(const std::vector<std::string>& names);

// The visible windows whose titles match, and their titles.
std::vector<std::string> Windows(const testpeers::XSession& x, const std::string& title_pattern);
// Whether a window is one of this program's (its WM_CLASS says so).
bool IsOurs(const testpeers::XSession& x, const std::string& id);

// The pop-up window of a menu (one the window manager does not frame) that
// was not among the windows listed before; empty when none shows within the
// time.
std::string WaitForPopup(const testpeers::XSession& x, const std::vector<std::string>& before,
                         double timeout_seconds = 20);
// The same for a menu of the program, once the layout probe has seen it
// painted with its items: a menu only takes keys once it is up, and under
// load keys sent as soon as its window appears went to the window below.
std::string WaitForMenu(const testpeers::XSession& x, const QuoltProgram& quolt, const std::vector<std::string>& before,
                        double timeout_seconds = 20);

// pyftpdlib with one user of all rights and the password given, which logs
// every command but the password; with a pace, it sends and takes every
// file's bytes at that many a second, so that a transfer lasts.
class PacedFtpServer {
 public:
  PacedFtpServer(int bytes_per_second, const std::string& password);
  const std::string& Root() const { return root_; }
  int Port() const { return port_; }
  const char* User() const { return "person"; }
  const std::string& Password() const { return password_; }
  std::string Log() const;
  bool LogShows(const std::string& text, double timeout_seconds = 30) const;
  // How many commands of the log begin with the text ("LIST", "REST 123").
  size_t Commands(const std::string& command) const;

 private:
  testpeers::TempFolder dir_{"pacedftpd", 0755};
  std::string root_, password_;
  int port_ = 0;
  std::unique_ptr<testpeers::Process> process_;
};

// The program started, connected through the New Connection form to the
// server's /pub/ folder, its transfer window in front and its list painted.
struct ConnectedProgram {
  std::unique_ptr<QuoltProgram> quolt;
  std::string front, window;
  QRect place;
  // Fails the test (fatally) when a step does not come.
  void Connect(testpeers::XSession& x, const char* binary, const PacedFtpServer& server,
               std::map<std::string, std::string> settings = {});
};

// Bytes of a file that tell one copy from another.
std::string PatternedBytes(size_t size, unsigned seed);
// Writes a file (and its folder) with its type and creator ("QLSTQuLT") in
// the Finder information of an AppleDouble sidecar beside it, as the program
// and other systems' file managers leave their documents.
void WriteTypedFile(const std::string& path, const std::string& text, const std::string& type_and_creator);
// The names of a folder's entries on this disk; none when it cannot be read.
std::set<std::string> FolderNames(const std::string& folder);
// Names a line each, for a failure's message.
std::string NameLines(const std::set<std::string>& names);

// The size of a file, -1 when there is none.
long long FileSize(const std::string& path);

// Whether the running process holds the file open (its descriptors in
// /proc name it).
bool FileOpenIn(pid_t pid, const std::string& path);

// A folder of many entries, made quickly: empty or sparse files named
// "item-000000" upwards, of a few sizes and dates, with one entry standing
// alone in each column's order: the one folder (its kind), the empty file
// and the largest (sizes), the oldest and the newest (dates).
struct BigFolder {
  static std::string Name(int index);
  int count = 0;
  int folder = 0, smallest = 0, largest = 0, oldest = 0, newest = 0;
};
// Makes it in the folder given; the entries it made, nothing when one could
// not be made.
std::optional<BigFolder> MakeBigFolder(const std::string& folder, int count);

// The text on the clipboard, as another program reads it; empty when there
// is none or its owner does not answer within a few seconds.
std::string Clipboard(const testpeers::XSession& x);

// The name a copied item URL ends in, its escapes undone (a folder's URL
// may close with "/", and an item of the top folder follows "%2F").
std::string CopiedName(std::string url);
// The whole text of a window's view at `place` as a person copies it: a
// click in it, Select All and Copy; then the clipboard.
std::string CopyAllOf(const testpeers::XSession& x, const std::string& window, const QRect& place);

// The peak resident memory of a running process (VmHWM), in KiB; -1 when it
// cannot be read.
long long PeakResidentKiB(pid_t pid);

}  // namespace e2e

namespace e2e {

// The client windows from bottom to top, as the window manager stacks them
// (_NET_CLIENT_LIST_STACKING), as decimal ids like the others here.
std::vector<std::string> Stacking(const testpeers::XSession& x);

// The window's frame as the window manager drew it around the window
// (_NET_FRAME_EXTENTS added to its place); nothing when it is not shown.
std::optional<QRect> FramePlace(const testpeers::XSession& x, const std::string& window);
// Whether the window's whole frame, title bar included, lies on the screen.
bool FrameWithinScreen(const testpeers::XSession& x, const std::string& window);

}  // namespace e2e

#include <functional>

namespace e2e {

// The names of a transfer window's rows as Copy gives them, row by row from
// the first (Home, then Down): the last part of each URL, unescaped. What
// was copied, one URL a line, goes to copied_text for a failure message.
std::set<std::string> CopiedRowNames(const testpeers::XSession& x, const std::string& window, const QRect& place,
                                     size_t rows, std::string* copied_text);

// Another program that holds the text on the desktop's clipboard while the
// object lives, so that a person can paste it; as the type given (e.g. a
// file manager's "text/uri-list") or else as plain text.
class ClipboardOwner {
 public:
  ClipboardOwner(const testpeers::XSession& x, const std::string& text, const std::string& type = "");

 private:
  testpeers::TempFolder dir_{"e2e-clipboard", 0755};
  std::unique_ptr<testpeers::Process> process_;
};

// The files dragged together from a file manager's window (the drag source
// program) onto the list of the transfer window at the place, the drag made
// again, as a person would, until done() holds; false when it never does.
bool DropFiles(const testpeers::XSession& x, const std::string& drag_source, const std::vector<std::string>& paths,
               const QRect& window_place, const std::function<bool()>& done, double timeout_seconds = 120);

// pyftpdlib speaking Latin-1: names go out and come in as Latin-1 bytes, its
// features do not list UTF8, and it keeps its files under their names in
// UTF-8. Every command is logged as the server read it ("command STOR
// Grüße.bin") and as the bytes that came ("bytes STOR 4772fc...").
class Latin1FtpServer {
 public:
  explicit Latin1FtpServer(const std::string& password);
  const std::string& Root() const { return root_; }
  int Port() const { return port_; }
  const char* User() const { return "person"; }
  std::string Log() const;
  // How many commands of the log begin with the text.
  size_t Commands(const std::string& command) const;

 private:
  testpeers::TempFolder dir_{"latin1ftpd", 0755};
  std::string root_;
  int port_ = 0;
  std::unique_ptr<testpeers::Process> process_;
};

// The bytes as lower-case hexadecimal digits.
std::string Hex(const std::string& bytes);

}  // namespace e2e

namespace e2e {

// A D-Bus session of the test's own with gnome-keyring as its secret
// store: without a default keyring (the daemon started by the bus, with no
// keyring unlocked or made), or with an unlocked one, as a desktop session
// has. The program finds it through the environment it inherits.
class DesktopKeyring {
 public:
  explicit DesktopKeyring(bool unlocked);
  ~DesktopKeyring();
  DesktopKeyring(const DesktopKeyring&) = delete;
  DesktopKeyring& operator=(const DesktopKeyring&) = delete;
  bool Ready() const { return !address_.empty(); }

  // The password the keyring keeps for the account on the server, as
  // secret-tool shows it; empty when it keeps none.
  std::string Kept(const std::string& server, const std::string& user, int port) const;

 private:
  void StartUnlockedDaemon(std::map<std::string, std::string> places);

  testpeers::TempFolder dir_{"keyring", 0700};
  std::unique_ptr<testpeers::Process> bus_;
  std::unique_ptr<testpeers::Process> daemon_;
  std::string address_;
  std::optional<std::string> previous_;
};

}  // namespace e2e
