// Shortcuts as a person meets them: a server search's results open in a
// shortcut list window; a shortcut made the default from the New
// Connection form fills the next form; a right click on a shortcut shows
// its commands, which work; Get Info on a shortcut opens the Info of what it
// names, by its key and from its menu, and Copy gives another program its
// plain URL; and the Shortcuts window, open when a desktop ends the program,
// is open at the next start. The built program runs on
// the tests' display with a window manager, against pyftpdlib, driven by
// keyboard and mouse.
#include "tests/e2e/e2e_support.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif

namespace {

testpeers::XSession& X() { return e2e::Display(); }

constexpr const char* kPassword = "Pw-e2e-shortcuts-3v";
constexpr const char* kForm = "^New Connection$";

// pyftpdlib, with the SITE INDEX search that it lacks: every file below the
// root whose name matches the pattern, one "size | path" line each, in a
// multi-line 200 reply. Every command but the password is logged.
constexpr const char* kSearchServer = R"(
import fnmatch, logging, os, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
root, portfile, user, password = sys.argv[1:5]
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
class Handler(FTPHandler):
    proto_cmds = dict(FTPHandler.proto_cmds)
    proto_cmds["SITE INDEX"] = dict(perm=None, auth=True, arg=True, help="Syntax: SITE INDEX <SP> pattern.")
    def pre_process_command(self, line, cmd, arg):
        logging.info("command %s", "PASS" if cmd == "PASS" else line)
        FTPHandler.pre_process_command(self, line, cmd, arg)
    def ftp_SITE_INDEX(self, pattern):
        found = []
        for folder, _, names in os.walk(root):
            for name in names:
                if fnmatch.fnmatch(name, pattern):
                    path = os.path.join(folder, name)
                    found.append(" %d | /%s" % (os.path.getsize(path), os.path.relpath(path, root)))
        self.push("200-Index of %s\r\n" % pattern + "".join(entry + "\r\n" for entry in sorted(found)))
        self.respond("200 End of index.")
Handler.authorizer = authorizer
logging.basicConfig(level=logging.INFO, format="%(asctime)s %(message)s")
server = FTPServer(("127.0.0.1", 0), Handler)
with open(portfile + ".tmp", "w") as f:
    f.write("%d\n" % server.socket.getsockname()[1])
os.rename(portfile + ".tmp", portfile)
server.serve_forever(handle_exit=True)
)";

class SearchFtpServer {
 public:
  SearchFtpServer() {
    root_ = dir_ / "root";
    mkdir(root_.c_str(), 0755);
    const std::string script = dir_ / "search_ftpd.py", port_file = dir_ / "port";
    testpeers::WriteFile(script, kSearchServer);
    process_ = std::make_unique<testpeers::Process>(
        std::vector<std::string>{"/usr/bin/python3", script, root_, port_file, "person", kPassword},
        std::map<std::string, std::string>{}, dir_ / "log");
    std::string text;
    testpeers::WaitFor([&] { return !(text = testpeers::ReadFile(port_file)).empty() || !process_->Running(); }, 30);
    port_ = std::atoi(text.c_str());
  }
  const std::string& Root() const { return root_; }
  int Port() const { return port_; }
  std::string Log() const { return testpeers::ReadFile(dir_ / "log"); }
  bool LogShows(const std::string& text, double timeout_seconds = 60) const {
    return testpeers::WaitFor([&] { return Log().find(text) != std::string::npos; }, timeout_seconds);
  }

 private:
  testpeers::TempFolder dir_{"searchftpd", 0755};
  std::string root_;
  int port_ = 0;
  std::unique_ptr<testpeers::Process> process_;
};

// The window's place once it shows painted; nothing when it does not.
std::optional<QRect> PaintedPlace(const std::string& window) {
  std::optional<QRect> at;
  testpeers::WaitFor([&] { return (at = X().WindowPlace(window)) && e2e::WaitPainted(X(), *at, 1); }, 60);
  return at;
}

void RightClick(const QPoint& where) {
  X().Run({"xdotool", "mousemove", "--sync", std::to_string(where.x()), std::to_string(where.y()), "click", "3"});
}

// A row of a shortcut list window's list, below its menu bar and the
// list's header.
QPoint ShortcutRow(const QRect& window, int index) { return window.topLeft() + QPoint(60, 20 + 24 + 9 + 17 * index); }

// Waits until a menu chosen from has gone: untitled like the program's
// sheets, it would pass for the one looked for next.
bool MenuGone(const std::string& popup) {
  return testpeers::WaitFor(
      [&] {
        const std::vector<std::string> open = e2e::Windows(X(), ".*");
        return std::find(open.begin(), open.end(), popup) == open.end();
      },
      30);
}

// Answers the password sheet that a connection without a kept password
// asks with, once it shows.
bool AnswerPassword() {
  constexpr const char* kSheet = "^(Password|Quolt|quolt)$";
  const std::string sheet = X().WaitForWindow(kSheet, 60);
  if (sheet.empty()) return false;
  X().Activate(sheet);
  X().Type(kPassword);
  X().Key("Return");
  return X().WaitForNoWindow(kSheet, 30);
}

size_t Logins(const e2e::PacedFtpServer& server) { return server.Commands("USER"); }

// The value of a setting the program saved, as written ("<true/>", ...);
// empty when it saved none.
std::string SavedSetting(const e2e::QuoltProgram& quolt, const std::string& key) {
  const std::string text = testpeers::ReadFile(quolt.Home() + "/config/Quolt/com.tallowin.Quolt.plist");
  const size_t at = text.find("<key>" + key + "</key>");
  if (at == std::string::npos) return "";
  const size_t value = text.find('<', at + key.size() + 11);
  const size_t end = text.find('>', value);
  if (value == std::string::npos || end == std::string::npos) return "";
  if (text[end - 1] == '/') return text.substr(value, end + 1 - value);
  const size_t close = text.find('>', text.find("</", end));
  return close == std::string::npos ? "" : text.substr(value, close + 1 - value);
}

}  // namespace

// Send FTP Commands in its search mode: the server is searched with SITE
// INDEX, and what it found opens in a new shortcut list window titled with
// the search, one shortcut a result.
TEST(EndToEndShortcuts, ASearchsResultsOpenInAShortcutListWindow) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  SearchFtpServer server;
  ASSERT_NE(server.Port(), 0) << server.Log();
  testpeers::WriteFile(server.Root() + "/pub/notes.txt", "notes\n");
  testpeers::WriteFile(server.Root() + "/pub/deep/plan.txt", "plan\n");
  testpeers::WriteFile(server.Root() + "/pub/picture.png", "not a text\n");
  // A toolbar the person set up with the Send FTP Commands button alone.
  e2e::QuoltProgram quolt(
      X(), QUOLT_BINARY, {},
      {{"com.tallowin.transferwindowtoolbar",
        "<array><string>com.tallowin.transferwindowtoolbar.sendftpcommand</string></array>"}});
  const std::string front = e2e::WaitForFirstWindow(X());
  ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt.Log();
  ASSERT_FALSE(e2e::ConnectThroughTheForm(X(), front, {"127.0.0.1", "person", kPassword, "/pub/", server.Port()})
                   .empty())
      << "no New Connection form\n"
      << quolt.Log();
  const std::string window = X().WaitForWindow("127\\.0\\.0\\.1", 60);
  ASSERT_FALSE(window.empty()) << "no transfer window\n" << quolt.Log();
  ASSERT_TRUE(server.LogShows("command LIST")) << server.Log();
  // Listed and idle: a busy window's toolbar takes no click.
  std::optional<QRect> place = QRect();
  ASSERT_TRUE(e2e::WaitForListed(X(), quolt, window, &*place)) << "the window stays busy\n" << quolt.Log();

  X().Activate(window);
  X().Click(place->topLeft() + QPoint(30, 20 + 22));
  const std::string sheet = X().WaitForWindow("^Send FTP Commands$", 60);
  e2e::KeepScreen(X(), "shortcuts-send-commands.png");
  ASSERT_FALSE(sheet.empty()) << "the toolbar's Send FTP Commands shows no sheet\n" << quolt.Log();
  const std::optional<QRect> sheet_at = PaintedPlace(sheet);
  ASSERT_TRUE(sheet_at.has_value());
  // Typing in the search field chooses the search; Return there sends it.
  X().Click(sheet_at->topLeft() + QPoint(40 + 200, 166 + 12));
  X().Type("*.txt");
  X().Key("Return");

  ASSERT_TRUE(server.LogShows("command SITE INDEX *.txt")) << server.Log();
  const std::string results = X().WaitForWindow(":\\*\\.txt$", 60);
  e2e::KeepScreen(X(), "shortcuts-search-results.png");
  ASSERT_FALSE(results.empty()) << "the search's results show in no window\n" << quolt.Log();
  const std::optional<QRect> results_at = PaintedPlace(results);
  ASSERT_TRUE(results_at.has_value());
  // The two results are rows of the list: their icons and names paint the
  // rows, where an empty list is plain.
  const QRect rows(results_at->topLeft() + QPoint(4, 20 + 24), QSize(120, 2 * 17));
  EXPECT_TRUE(e2e::WaitPainted(X(), rows, 30)) << "the results window lists nothing\n" << quolt.Log();
  // At the window's first size each result shows whole: paths as short as
  // these are never cut.
  const std::vector<std::string> report = quolt.WaitForLayoutReport(results, [](const std::vector<std::string>& r) {
    return std::find(r.begin(), r.end(), "list of 2 rows") != r.end();
  });
  std::string faults;
  for (const std::string& fault : e2e::LayoutFaultsOf(report, e2e::NameCut)) faults += "\n  " + fault;
  EXPECT_TRUE(faults.empty()) << "the results window at its first size:" << faults;
  EXPECT_EQ(quolt.End(60), 0) << quolt.Log();
}

// A shortcut made from the New Connection form as the default shortcut:
// the next New Connection form is filled from it and connects at once. A
// right click on the shortcut in the Shortcuts window shows its commands,
// and Edit Shortcut... among them opens its editor. The
// Shortcuts window, open when the desktop ends the program, is open again
// at the next start.
TEST(EndToEndShortcuts, TheDefaultShortcutFillsTheFormAndAShortcutsContextualMenuWorks) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  ASSERT_NE(server.Port(), 0) << server.Log();
  testpeers::WriteFile(server.Root() + "/pub/readme.txt", "read me\n");
  auto quolt = std::make_unique<e2e::QuoltProgram>(X(), QUOLT_BINARY);
  const std::string front = e2e::WaitForFirstWindow(X());
  ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt->Log();

  // The form, filled in by hand.
  std::string form = X().WaitForWindow(kForm, 5);
  testpeers::WaitFor(
      [&] {
        if (!form.empty()) return true;
        X().Activate(front);
        if (std::optional<QRect> at = X().WindowPlace(front)) X().Click(at->center());
        X().Key("ctrl+n");
        form = X().WaitForWindow(kForm, 10);
        return !form.empty();
      },
      120);
  ASSERT_FALSE(form.empty()) << "no New Connection form\n" << quolt->Log();
  X().Activate(form);
  std::optional<QRect> form_at = PaintedPlace(form);
  ASSERT_TRUE(form_at.has_value());
  QPoint origin(form_at->x(), form_at->bottom() + 1 - 356);
  auto field = [&](int fx, int fy, const std::string& text) {
    X().Click(origin + QPoint(fx, fy));
    X().Key("ctrl+a");
    X().Type(text);
  };
  field(126 + 150, 52 + 12, "127.0.0.1");
  X().Key("Tab");
  X().Key("ctrl+a");
  X().Type("person");
  X().Key("Tab");
  X().Key("ctrl+a");
  X().Type(kPassword);
  field(16 + 110 + 40, 208 + 12, std::to_string(server.Port()));
  field(16 + 110 + 150, 208 + 32 + 12, "/pub/");

  // The heart's Make Shortcut..., named and made the default.
  std::vector<std::string> before = e2e::Windows(X(), ".*");
  X().Click(origin + QPoint(396 + 17, 16 + 13));
  std::string popup = e2e::WaitForMenu(X(), *quolt, before);
  e2e::KeepScreen(X(), "shortcuts-heart-menu.png");
  ASSERT_FALSE(popup.empty()) << "the heart opens no menu\n" << quolt->Log();
  // Below Make Shortcut... the menu lists the two shortcuts a fresh start
  // has, Debian and GNU Project, last.
  X().Key("Up");
  X().Key("Up");
  X().Key("Up");
  X().Key("Return");
  ASSERT_TRUE(MenuGone(popup)) << "the menu stays open";
  const std::string sheet = X().WaitForWindow("^New Shortcut$", 60);
  ASSERT_FALSE(sheet.empty()) << "Make Shortcut... asks for no name\n" << quolt->Log();
  const std::optional<QRect> sheet_at = PaintedPlace(sheet);
  ASSERT_TRUE(sheet_at.has_value());
  X().Key("ctrl+a");
  X().Type("Team Server");
  X().Click(sheet_at->topLeft() + QPoint(20 + 10, 76 + 11));
  e2e::KeepScreen(X(), "shortcuts-new-shortcut-sheet.png", sheet);
  X().Click(sheet_at->topLeft() + QPoint(314 + 43, 112 + 12));
  ASSERT_TRUE(X().WaitForNoWindow("^New Shortcut$", 30)) << "the New Shortcut sheet stays";
  X().Activate(form);
  X().Click(origin + QPoint(340 + 48, 312 + 15));
  const std::string window = X().WaitForWindow("127\\.0\\.0\\.1", 60);
  ASSERT_FALSE(window.empty()) << "no transfer window\n" << quolt->Log();
  ASSERT_TRUE(server.LogShows("listing command", 60)) << server.Log();
  ASSERT_EQ(Logins(server), 1u);

  // The next form comes filled in from the default shortcut (its Connect
  // button is on). A server typed over it is mistaken; the shortcut chosen
  // from the heart, the last of its shortcuts, fills the form again, Return
  // connects, and only the password, which shortcuts do not keep, is asked.
  std::optional<QRect> window_at = QRect();
  ASSERT_TRUE(e2e::WaitForListed(X(), *quolt, window, &*window_at)) << "the window stays busy\n" << quolt->Log();
  X().Activate(window);
  X().Click(e2e::Row(*window_at, 0));
  X().Key("ctrl+n");
  form = X().WaitForWindow(kForm, 60);
  ASSERT_FALSE(form.empty()) << "Ctrl+N shows no form\n" << quolt->Log();
  form_at = PaintedPlace(form);
  ASSERT_TRUE(form_at.has_value());
  e2e::KeepScreen(X(), "shortcuts-default-filled.png", form);
  constexpr const char* kConnectOff = "off \"&Connect\"";
  auto connect_on = [&](const std::vector<std::string>& report) {
    return std::find(report.begin(), report.end(), kConnectOff) == report.end();
  };
  const std::vector<std::string> filled = quolt->WaitForLayoutReport(form, connect_on, 30);
  EXPECT_TRUE(!filled.empty() && connect_on(filled))
      << "the form was not filled from the default shortcut\n" << quolt->Log();
  X().Activate(form);
  origin = QPoint(form_at->x(), form_at->bottom() + 1 - 356);
  field(126 + 150, 52 + 12, "nowhere.invalid");
  before = e2e::Windows(X(), ".*");
  X().Click(origin + QPoint(396 + 17, 16 + 13));
  popup = e2e::WaitForMenu(X(), *quolt, before);
  e2e::KeepScreen(X(), "shortcuts-heart-menu-with-shortcuts.png");
  ASSERT_FALSE(popup.empty()) << "the heart opens no menu\n" << quolt->Log();
  X().Key("Up");
  X().Key("Return");
  ASSERT_TRUE(MenuGone(popup)) << "the menu stays open";
  X().Activate(form);
  X().Key("Return");
  ASSERT_TRUE(AnswerPassword()) << "the form was not filled from the shortcut chosen\n" << quolt->Log();
  EXPECT_TRUE(testpeers::WaitFor([&] { return Logins(server) == 2; }, 60))
      << "the filled form did not connect\n" << server.Log() << quolt->Log();

  // The Shortcuts window's shortcut, right-clicked.
  const std::string shortcuts = X().WaitForWindow("^Quolt Shortcuts$", 60);
  ASSERT_FALSE(shortcuts.empty()) << "no Shortcuts window\n" << quolt->Log();
  const std::optional<QRect> shortcuts_at = PaintedPlace(shortcuts);
  ASSERT_TRUE(shortcuts_at.has_value());
  X().Activate(shortcuts);
  before = e2e::Windows(X(), ".*");
  // By name, after the two shortcuts that a fresh start has.
  RightClick(ShortcutRow(*shortcuts_at, 2));
  popup = e2e::WaitForMenu(X(), *quolt, before);
  e2e::KeepScreen(X(), "shortcuts-contextual-menu.png");
  ASSERT_FALSE(popup.empty()) << "a right click on a shortcut shows no menu\n" << quolt->Log();
  // A folder's shortcut: Get, Open Shortcut, then Edit Shortcut...
  X().Key("Down");
  X().Key("Down");
  X().Key("Down");
  X().Key("Return");
  ASSERT_TRUE(MenuGone(popup)) << "the menu stays open";
  const std::string editor = X().WaitForWindow("^Quolt: Edit Shortcut: Team Server$", 60);
  EXPECT_FALSE(editor.empty()) << "Edit Shortcut... opened no editor\n" << quolt->Log();
  if (!editor.empty()) {
    // Once the layout probe has seen it painted: an Escape sent before the
    // window was up went nowhere on a loaded machine.
    quolt->WaitForLayoutReport(editor, [](const std::vector<std::string>&) { return true; }, 30);
    X().Activate(editor);
    X().Key("Escape");
    EXPECT_TRUE(X().WaitForNoWindow("^Quolt: Edit Shortcut", 30));
  }

  // Ended by the desktop with the Shortcuts window open: it is open at the
  // next start.
  EXPECT_EQ(quolt->End(60), 0) << quolt->Log();
  EXPECT_EQ(SavedSetting(*quolt, "DefaultShortcut"), "<string>Team Server</string>");
  const std::string visible = SavedSetting(*quolt, "ShortcutListVisible");
  EXPECT_NE(visible, "<false/>");
  std::map<std::string, std::string> saved;
  if (!visible.empty()) saved["ShortcutListVisible"] = visible;
  quolt = std::make_unique<e2e::QuoltProgram>(X(), QUOLT_BINARY, std::vector<std::string>{}, saved);
  EXPECT_FALSE(X().WaitForWindow("^Quolt Shortcuts$", 60).empty()) << "the Shortcuts window is not back\n"
                                                                    << quolt->Log();
  EXPECT_EQ(quolt->End(60), 0) << quolt->Log();
}

// A folder's shortcut in the Shortcuts window: Ctrl+I, and Get Info from
// its right-click menu, each connect to the server and open the Info of the
// folder it names. Copy gives another program the shortcut's URL as it is
// written, without angle brackets or the sign of a password, also as a
// text/uri-list.
TEST(EndToEndShortcuts, GetInfoOnAShortcutOpensItsInfoAndCopyGivesItsPlainURL) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  ASSERT_NE(server.Port(), 0) << server.Log();
  testpeers::WriteFile(server.Root() + "/pub/readme.txt", "read me\n");
  // Kept with the colon that says its password is asked for; another
  // program reads the URL without it.
  const std::string place = "127.0.0.1:" + std::to_string(server.Port()) + "/pub/";
  const std::string url = "ftp://person@" + place;
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY, {}, {{"ShortcutListVisible", "<true/>"}});
  e2e::WriteTypedFile(quolt.Home() + "/config/Quolt/Quolt Shortcuts",
                      "Team Files\tftp://person:@" + place + "\t1\t-1\t0\t0\t0\r", "QLSTQuLT");
  const std::string front = e2e::WaitForFirstWindow(X());
  ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt.Log();
  const std::string shortcuts = X().WaitForWindow("^Quolt Shortcuts$", 60);
  ASSERT_FALSE(shortcuts.empty()) << "no Shortcuts window\n" << quolt.Log();
  // A form a fresh start shows is put away first.
  if (const std::string form = X().WaitForWindow(kForm, 5); !form.empty()) {
    X().Activate(form);
    X().Key("Escape");
    ASSERT_TRUE(X().WaitForNoWindow(kForm, 30));
  }
  const std::optional<QRect> at = PaintedPlace(shortcuts);
  ASSERT_TRUE(at.has_value());

  struct Way {
    const char* name;
    std::function<void()> ask;
  };
  const Way ways[] = {
      {"Ctrl+I",
       [&] {
         X().Activate(shortcuts);
         X().Click(ShortcutRow(*at, 0));
         X().Key("ctrl+i");
       }},
      {"the right-click menu's Get Info",
       [&] {
         X().Activate(shortcuts);
         const std::vector<std::string> before = e2e::Windows(X(), ".*");
         RightClick(ShortcutRow(*at, 0));
         const std::string popup = e2e::WaitForMenu(X(), quolt, before);
         ASSERT_FALSE(popup.empty()) << "a right click on a shortcut shows no menu";
         // A folder's shortcut: Get, Open Shortcut, Edit Shortcut..., then
         // Get Info.
         for (int i = 0; i < 4; ++i) X().Key("Down");
         X().Key("Return");
         ASSERT_TRUE(MenuGone(popup)) << "the menu stays open";
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    const size_t logins = Logins(server);
    way.ask();
    ASSERT_TRUE(AnswerPassword()) << "no connection asked for the password\n" << quolt.Log();
    const std::string info = X().WaitForWindow("^pub Info$", 60);
    e2e::KeepScreen(X(), "shortcuts-get-info.png");
    ASSERT_FALSE(info.empty()) << "no Info of the shortcut's folder\n" << server.Log() << quolt.Log();
    EXPECT_GT(Logins(server), logins);
    X().Activate(info);
    X().Key("Escape");
    EXPECT_TRUE(X().WaitForNoWindow("^pub Info$", 30));
    // The connection's window goes too: it would cover the Shortcuts window.
    for (const std::string& window : e2e::Windows(X(), "127\\.0\\.0\\.1")) {
      X().Activate(window);
      X().Key("ctrl+w");
    }
    EXPECT_TRUE(X().WaitForNoWindow("127\\.0\\.0\\.1", 30));
  }

  // Copy of the shortcut.
  std::string copied;
  EXPECT_TRUE(testpeers::WaitFor(
      [&] {
        X().Activate(shortcuts);
        X().Click(ShortcutRow(*at, 0));
        X().Key("ctrl+c");
        return testpeers::WaitFor([&] { return (copied = e2e::Clipboard(X())) == url; }, 5);
      },
      60))
      << "the clipboard holds: \"" << copied << "\"\n"
      << quolt.Log();
  EXPECT_EQ(X().Run({"timeout", "5", "xclip", "-o", "-selection", "clipboard", "-t", "text/uri-list"}), url + "\r\n");
  EXPECT_EQ(quolt.End(60), 0) << quolt.Log();
}
