// A person's day with Quolt, on a laptop's 1280 x 800 screen under a real
// window manager: the program started, connected over FTP and over SFTP,
// every menu of the menu bar used more than once, each kind of window
// opened and closed, a large download stopped on a slow line and resumed,
// a file put, one renamed and one deleted, then Quit from the menu and a
// second start that brings back the windows and settings of the first.
// The built program is driven only by keyboard and mouse events; in every
// screenshot kept, each visible window lies on the screen, frame and all.
#include "tests/e2e/e2e_support.h"
#include "tests/support/SSHLoginPeer.h"
#include "tests/support/Sha256.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif

namespace {

constexpr const char* kPassword = "Pw-e2e-day-7z";

testpeers::XSession& X() { return e2e::Display(); }

// Every visible window whose frame does not lie wholly on the screen, with
// its title and frame.
std::string WindowsOffScreen(const QRect& screen) {
  std::string off;
  for (const std::string& id : e2e::Windows(X(), ".*")) {
    // Windows of programs (named by their class), not the manager's own
    // parts of frames.
    const std::vector<std::string> named = X().WindowClass(id);
    if (named.empty() || named.front().empty()) continue;
    std::optional<QRect> frame = e2e::FramePlace(X(), id);
    if (!frame || frame->isEmpty() || screen.contains(*frame)) continue;
    std::ostringstream line;
    line << "\"" << X().WindowTitle(id) << "\" frame at " << frame->x() << "," << frame->y() << " size "
         << frame->width() << "x" << frame->height() << "\n";
    off += line.str();
  }
  return off;
}

// A screenshot kept under the name; each window it shows lies on the
// screen.
void Shot(const std::string& name) {
  const QImage screen = e2e::KeepScreen(X(), "day-" + name + ".png");
  EXPECT_EQ(WindowsOffScreen(screen.rect()), "") << "in the screenshot day-" << name << ".png";
}

// The titles of the menu bar along the top of a window's content, as the
// program's menu bar lays them out.
enum class Menu { kFile, kEdit, kWindow, kHelp };
QPoint MenuTitle(const QRect& window, Menu menu) {
  static const int kX[] = {20, 56, 106, 158};
  return window.topLeft() + QPoint(kX[int(menu)], 9);
}

// Items of the open menus, by their rows below the top of the menu's
// window: a transfer window's File menu, and the Window menu.
constexpr int kFileGet = 144, kFilePut = 166, kFileMirror = 188;
constexpr int kWindowTranscript = 80, kWindowShortcuts = 102, kWindowResumeDownloads = 124;

// The program's windows that show now, menus among them.
std::vector<std::string> ProgramWindows() {
  std::vector<std::string> ids;
  for (const std::string& id : e2e::Windows(X(), ".*"))
    if (e2e::IsOurs(X(), id)) ids.push_back(id);
  return ids;
}

// A menu opened with a click on its title in the window's menu bar: waits
// until it shows (a window of its own), keeps a screenshot, then picks an
// item, with a click on its row when one is given, else by the keys a
// person uses in an open menu ("Up" then "Return" picks the last item).
// False when the menu did not open.
bool UseMenu(const std::string& window, Menu menu, const std::string& name, std::optional<int> row,
             const std::vector<std::string>& keys = {}) {
  const std::vector<std::string> before = ProgramWindows();
  std::optional<QRect> popup;
  // A click that reached the window before it was ready is made again; a
  // menu that has come but is slow to paint (a loaded machine) is waited
  // for, since a second click on its title would put it away again.
  const bool opened = testpeers::WaitFor(
      [&] {
        X().Activate(window);
        std::optional<QRect> place = X().WindowPlace(window);
        if (!place) return false;
        X().Click(MenuTitle(*place, menu));
        std::string shown;
        const bool came = testpeers::WaitFor(
            [&] {
              for (const std::string& id : ProgramWindows())
                if (std::find(before.begin(), before.end(), id) == before.end()) shown = id;
              return !shown.empty();
            },
            15);
        return came && testpeers::WaitFor(
                           [&] { return (popup = X().WindowPlace(shown)) && e2e::WaitPainted(X(), *popup, 0); }, 30);
      },
      90);
  Shot("menu-" + name);
  if (!opened) return false;
  if (row) X().Click(popup->topLeft() + QPoint(40, *row));
  for (const std::string& key : keys) X().Key(key);
  return true;
}

// The sheet or alert that shows next, answered with its default button.
bool AnswerWithReturn(double timeout_seconds = 60) {
  const std::string alert = e2e::WaitForAlert(X(), timeout_seconds);
  if (alert.empty()) return false;
  X().Activate(alert);
  X().Key("Return");
  return e2e::WaitForNoAlert(X(), 30);
}

// ssh's settings in the program's home: passwords only, no agent.
void WriteSshSettings(const e2e::QuoltProgram& quolt) {
  const std::string folder = quolt.Home() + "/.ssh";
  testpeers::WriteFile(folder + "/config",
                       "Host *\n  IdentitiesOnly yes\n  IdentityAgent none\n  PubkeyAuthentication no\n"
                       "  KbdInteractiveAuthentication no\n");
  chmod(folder.c_str(), 0700);
}

// A window of the program's that shows next and is none of those listed,
// once it is painted. Alerts and sheets (windows without a title of their
// own, or named for what they ask) count only when asked for.
std::string NextWindow(const std::vector<std::string>& known, bool sheet, double timeout_seconds = 60) {
  std::string found;
  testpeers::WaitFor(
      [&] {
        for (const std::string& id : e2e::Windows(X(), ".*")) {
          if (std::find(known.begin(), known.end(), id) != known.end()) continue;
          const std::string title = X().WindowTitle(id);
          if (!sheet && (title.empty() || title == "quolt" || title == "Quolt")) continue;
          // A sheet is none of the connection windows or their form.
          if (sheet && (title.find("127.0.0.1") != std::string::npos || title == "New Connection")) continue;
          if (!e2e::IsOurs(X(), id)) continue;
          if (std::optional<QRect> place = X().WindowPlace(id); place && e2e::WaitPainted(X(), *place, 1)) {
            found = id;
            return true;
          }
        }
        return false;
      },
      timeout_seconds);
  return found;
}

// An alert left open by a step is a fault of that step: it is kept in a
// screenshot, reported, and answered with its default button so that the
// day goes on.
void NoAlertLeft(const std::string& step) {
  const std::vector<std::string> alerts = e2e::Alerts(X());
  if (alerts.empty()) return;
  e2e::KeepScreen(X(), "day-alert-after-" + step + ".png");
  ADD_FAILURE() << "an alert is open after " << step << " (day-alert-after-" << step << ".png)";
  for (int i = 0; i < 5 && !e2e::Alerts(X()).empty(); ++i) {
    for (const std::string& alert : e2e::Alerts(X())) {
      X().Activate(alert);
      X().Key("Return");
    }
    e2e::WaitForNoAlert(X(), 5);
  }
}

// Closes a window as a person does with the keyboard (Ctrl+W) and waits
// until it is gone.
bool CloseWithKey(const std::string& id) {
  return testpeers::WaitFor(
      [&] {
        X().Activate(id);
        X().Key("ctrl+w");
        return testpeers::WaitFor([&] { return !X().WindowPlace(id).has_value(); }, 5);
      },
      30);
}

// Closes a window with the close button of its frame's title bar, as a
// person does with a window that has no menu bar, and waits until it is
// gone.
bool CloseWithBox(const std::string& id) {
  return testpeers::WaitFor(
      [&] {
        std::optional<QRect> frame = e2e::FramePlace(X(), id);
        if (!frame) return true;
        X().Click(QPoint(frame->right() - 10, frame->top() + 9));
        return testpeers::WaitFor([&] { return !X().WindowPlace(id).has_value(); }, 5);
      },
      30);
}

// The settings the program saved, each key with its value as written, in
// the form a new start of the program takes them.
std::map<std::string, std::string> SavedSettings(const e2e::QuoltProgram& quolt) {
  const std::string text = testpeers::ReadFile(quolt.Home() + "/config/Quolt/com.tallowin.Quolt.plist");
  std::map<std::string, std::string> settings;
  size_t at = text.find("<dict>");
  if (at == std::string::npos) return settings;
  at += 6;
  for (;;) {
    const size_t key = text.find("<key>", at);
    const size_t close = text.find("</dict>", at);
    if (key == std::string::npos || (close != std::string::npos && close < key)) break;
    const size_t key_end = text.find("</key>", key);
    if (key_end == std::string::npos) break;
    const std::string name = text.substr(key + 5, key_end - key - 5);
    const size_t value = text.find('<', key_end + 6);
    if (value == std::string::npos) break;
    const size_t tag_end = text.find_first_of(" />", value + 1);
    const std::string tag = text.substr(value + 1, tag_end - value - 1);
    size_t end = text.find('>', value);
    if (end == std::string::npos) break;
    if (text[end - 1] != '/') {
      // Its matching end tag, past values of the same kind nested in it.
      int depth = 1;
      size_t scan = end;
      while (depth > 0) {
        const size_t next = text.find("<", scan + 1);
        if (next == std::string::npos) return settings;
        if (text.compare(next, tag.size() + 2, "</" + tag) == 0) {
          --depth;
        } else if (text.compare(next, tag.size() + 1, "<" + tag) == 0 &&
                   (text[next + 1 + tag.size()] == '>' || text[next + 1 + tag.size()] == ' ')) {
          const size_t nested_end = text.find('>', next);
          if (nested_end != std::string::npos && text[nested_end - 1] != '/') ++depth;
        }
        scan = next;
      }
      end = text.find('>', scan);
      if (end == std::string::npos) break;
    }
    settings[name] = text.substr(value, end + 1 - value);
    at = end + 1;
  }
  return settings;
}

// The window's content, as its screen area shows it now.
QImage Area(const QRect& area) { return X().Screen(area); }

}  // namespace

// The whole day, step by step: each step's failures are reported under its
// name, and the day goes on where a step's failure leaves the program
// usable.
TEST(EndToEndDayOfUse, APersonConnectsMovesFilesUsesEveryMenuAndWindowQuitsAndFindsItAllBack) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  // 12 MiB at 512 KiB a second: a slow line, some 24 seconds for the file.
  constexpr size_t kBigSize = size_t(12) << 20;
  e2e::PacedFtpServer server(512 * 1024, kPassword);
  ASSERT_NE(server.Port(), 0) << server.Log();
  const std::string pub = server.Root() + "/pub";
  const std::string big = e2e::PatternedBytes(kBigSize, 11);
  const std::string big_sum = testpeers::Sha256OfBytes(big);
  testpeers::WriteFile(pub + "/big-file.bin", big);
  const std::string notes = "Notes for the day.\nSecond line of notes.\n";
  testpeers::WriteFile(pub + "/notes.txt", notes);
  testpeers::WriteFile(pub + "/old-draft.txt", "to be thrown away\n");
  const std::string report = "the monthly report\n";
  testpeers::WriteFile(pub + "/report.txt", report);
  testpeers::SSHLoginPeer peer;
  ASSERT_EQ(peer.Failure(), "");
  testpeers::WriteFile(peer.Server().Root() + "/over-sftp.txt", "listed over SFTP");
  const std::string sshd_log = peer.Server().Folder() + "/sshd.log";
  testpeers::TempFolder documents("day-documents");
  const std::string upload = "a file put in the afternoon\n" + std::string(3000, 'p');
  testpeers::WriteFile(documents / "zz-afternoon.txt", upload);

  auto quolt = std::make_unique<e2e::QuoltProgram>(X(), QUOLT_BINARY, std::vector<std::string>{},
                                                   std::map<std::string, std::string>{}, true);
  WriteSshSettings(*quolt);
  const std::string transcript = e2e::WaitForFirstWindow(X());
  ASSERT_FALSE(transcript.empty()) << "Quolt shows no window\n" << quolt->Log();
  Shot("01-start");

  std::string ftp;
  QRect at;
  {
    SCOPED_TRACE("connecting over FTP");
    ASSERT_FALSE(
        e2e::ConnectThroughTheForm(X(), transcript, {"127.0.0.1", server.User(), kPassword, "/pub/", server.Port()})
            .empty())
        << "no New Connection form\n"
        << quolt->Log();
    ftp = X().WaitForWindow("127\\.0\\.0\\.1:" + std::to_string(server.Port()), 60);
    ASSERT_FALSE(ftp.empty()) << "no transfer window\n" << quolt->Log();
    ASSERT_TRUE(server.LogShows("command LIST", 60)) << server.Log();
    X().Activate(ftp);
    at = *X().WindowPlace(ftp);
    ASSERT_TRUE(e2e::WaitPainted(X(), e2e::ListArea(at), 60)) << "the list shows no rows";
    Shot("02-ftp-listing");
  }
  // Rows by name: big-file.bin, notes.txt, old-draft.txt, report.txt.
  // A row is chosen by a click on its size: a click on the name of a row
  // that is already selected would start renaming it a moment later.
  auto choose_row = [&](int row) {
    X().Activate(ftp);
    X().Click(e2e::Row(at, row) + QPoint(340, 0));
  };
  // A toolbar button, clicked once the window shows it on: its state
  // follows the chosen row a moment later, and a click while it is off is
  // lost.
  auto click_tool = [&](const std::string& name, const QPoint& where) {
    const std::string off = "off \"" + name + "\"";
    const std::vector<std::string> report = quolt->WaitForLayoutReport(
        ftp, [&](const std::vector<std::string>& lines) { return std::find(lines.begin(), lines.end(), off) == lines.end(); },
        30);
    EXPECT_EQ(std::find(report.begin(), report.end(), off), report.end()) << name << " stays off";
    X().Click(at.topLeft() + where);
  };
  std::vector<std::string> seen = ProgramWindows();
  // A window that the program opens next, once painted.
  auto next_window = [&](const std::string& what, bool sheet = false) {
    const std::string id = NextWindow(seen, sheet);
    if (id.empty()) {
      e2e::KeepScreen(X(), "day-no-" + what + ".png");
    } else {
      seen.push_back(id);
    }
    return id;
  };

  const std::string local = quolt->Desktop() + "/big-file.bin";
  long long partial = -1;
  {
    SCOPED_TRACE("File > Get of a large file on a slow line, then Stop");
    choose_row(0);
    ASSERT_TRUE(UseMenu(ftp, Menu::kFile, "02-file-get", kFileGet)) << "the File menu does not open";
    ASSERT_TRUE(testpeers::WaitFor([&] { return e2e::FileSize(local) >= 2 << 20; }, 120))
        << "no download in progress\n"
        << quolt->Log() << server.Log();
    Shot("03-getting");
    // The Stop button, at the right of the status views.
    X().Activate(ftp);
    X().Click(QPoint(at.right() - (640 - 522) + 11, at.bottom() - (420 - 392) + 11));
    // The server either aborts the transfer on ABOR or, when the closed data
    // connection reached it first, records the RETR as not completed.
    ASSERT_TRUE(testpeers::WaitFor(
        [&] {
          const std::string log = server.Log();
          return log.find("Transfer aborted") != std::string::npos ||
                 std::regex_search(log, std::regex("RETR [^\\n]*big-file\\.bin completed=0"));
        },
        30))
        << "no Stop reached the server\n"
        << server.Log();
    // The partial copy stays as it was left: its size holds for two seconds.
    auto changed = std::chrono::steady_clock::now();
    ASSERT_TRUE(testpeers::WaitFor(
        [&] {
          const long long size = e2e::FileSize(local);
          if (size != partial) {
            partial = size;
            changed = std::chrono::steady_clock::now();
          }
          return std::chrono::steady_clock::now() - changed > std::chrono::seconds(2);
        },
        60));
    ASSERT_GT(partial, 0);
    ASSERT_LT(partial, (long long)kBigSize);
    Shot("04-stopped");
    NoAlertLeft("stop");
  }
  {
    SCOPED_TRACE("Window > Resume Downloads > Resume");
    ASSERT_TRUE(UseMenu(ftp, Menu::kWindow, "05-window-resume-downloads", kWindowResumeDownloads));
    const std::string resume = X().WaitForWindow("^Resume Downloads$", 60);
    ASSERT_FALSE(resume.empty()) << "no Resume Downloads window\n" << quolt->Log();
    seen.push_back(resume);
    std::optional<QRect> place;
    ASSERT_TRUE(
        testpeers::WaitFor([&] { return (place = X().WindowPlace(resume)) && e2e::WaitPainted(X(), *place, 1); }, 30));
    Shot("06-resume-downloads");
    // The stopped download, the list's first row of the window's 520 x 260
    // layout, then Resume. The record keeps no password: it may be asked.
    X().Activate(resume);
    X().Click(QPoint(place->x() + 80, place->bottom() + 1 - 260 + 12 + 24 + 9));
    X().Click(QPoint(place->right() - 62, place->bottom() - 27));
    const std::string rest = "command REST " + std::to_string(partial);
    EXPECT_TRUE(testpeers::WaitFor(
        [&] {
          for (const std::string& sheet : e2e::Alerts(X())) {
            Shot("06-resume-password");
            X().Activate(sheet);
            X().Key("ctrl+a");
            X().Type(kPassword);
            X().Key("Return");
            e2e::WaitForNoAlert(X(), 10);
          }
          return server.LogShows(rest, 1);
        },
        90))
        << "the download did not go on from where it stopped (" << partial << " bytes)\n"
        << server.Log() << quolt->Log();
    EXPECT_TRUE(testpeers::WaitFor(
        [&] { return e2e::FileSize(local) == (long long)kBigSize && testpeers::Sha256OfFile(local) == big_sum; }, 180))
        << "the resumed copy is not the server's file\n"
        << quolt->Log();
    Shot("07-resumed");
    EXPECT_TRUE(CloseWithKey(resume)) << "the Resume Downloads window does not close";
    NoAlertLeft("resume");
  }

  QImage setting_on;
  QPoint setting;
  {
    SCOPED_TRACE("Edit > Preferences: Keep idle connections alive");
    ASSERT_TRUE(UseMenu(ftp, Menu::kEdit, "08-edit-preferences", std::nullopt, {"Up", "Return"}))
        << "the Edit menu does not open";
    const std::string preferences = X().WaitForWindow("^Preferences$", 60);
    ASSERT_FALSE(preferences.empty()) << "no Preferences window\n" << quolt->Log();
    const QRect place = *X().WindowPlace(preferences);
    // The first pane's check box, below its tabs.
    setting = place.topLeft() + QPoint(44, place.height() - 500 + 284);
    // Its box alone, with the pointer away from it.
    const QRect box(setting - QPoint(5, 5), QSize(11, 11));
    const QImage off = Area(box);
    X().Activate(preferences);
    X().Click(setting);
    X().Run({"xdotool", "mousemove", "--sync", std::to_string(place.x() + 300), std::to_string(place.bottom() - 30)});
    // Its look once it holds still: the box first shows the pointer's
    // hover, which goes only after the pointer has left it.
    EXPECT_TRUE(testpeers::WaitFor(
        [&] {
          setting_on = Area(box);
          return setting_on != off && !testpeers::WaitFor([&] { return Area(box) != setting_on; }, 0.5);
        },
        10))
        << "the check box did not change";
    Shot("09-preferences");
    EXPECT_TRUE(CloseWithKey(preferences)) << "the Preferences window does not close";
    setting -= place.topLeft();
    NoAlertLeft("preferences");
  }
  {
    SCOPED_TRACE("Help > About Quolt");
    ASSERT_TRUE(UseMenu(ftp, Menu::kHelp, "10-help-about", std::nullopt, {"Up", "Return"}))
        << "the Help menu does not open";
    const std::string about = X().WaitForWindow("^About Quolt$", 60);
    EXPECT_FALSE(about.empty()) << "no About window\n" << quolt->Log();
    Shot("11-about");
    if (!about.empty()) {
      EXPECT_TRUE(CloseWithBox(about)) << "the About window does not close";
    }
  }
  NoAlertLeft("about");
  {
    SCOPED_TRACE("View of a text file");
    choose_row(1);
    // The toolbar's View.
    click_tool("View", QPoint(199, 38));
    const std::string text = next_window("text-window");
    EXPECT_FALSE(text.empty()) << "no text window\n" << quolt->Log();
    Shot("12-view-notes");
    if (!text.empty()) {
      EXPECT_NE(X().WindowTitle(text).find("notes.txt"), std::string::npos) << X().WindowTitle(text);
      EXPECT_TRUE(CloseWithKey(text)) << "the text window does not close";
    }
  }
  NoAlertLeft("view");
  {
    SCOPED_TRACE("Get Info");
    choose_row(3);
    // The toolbar's Get Info.
    click_tool("Get Info", QPoint(265, 38));
    const std::string info = next_window("info-window");
    EXPECT_FALSE(info.empty()) << "no Info window\n" << quolt->Log();
    Shot("13-get-info");
    if (!info.empty()) {
      EXPECT_TRUE(e2e::Alerts(X()).empty()) << "Get Info showed an alert";
      EXPECT_TRUE(CloseWithKey(info)) << "the Info window does not close";
    }
  }
  NoAlertLeft("info");
  {
    SCOPED_TRACE("File > Put...");
    ASSERT_TRUE(UseMenu(ftp, Menu::kFile, "14-file-put", kFilePut)) << "the File menu does not open again";
    const std::string chooser = next_window("put-dialog");
    ASSERT_FALSE(chooser.empty()) << "no file dialog for Put\n" << quolt->Log();
    Shot("15-put-dialog");
    X().Activate(chooser);
    X().Type(documents / "zz-afternoon.txt");
    X().Key("Return");
    EXPECT_TRUE(testpeers::WaitFor([&] { return testpeers::ReadFile(pub + "/zz-afternoon.txt") == upload; }, 60))
        << "the file was not put\n"
        << server.Log() << quolt->Log();
    // Options asked about the upload take their defaults.
    for (int i = 0; i < 3 && !e2e::Alerts(X()).empty(); ++i) AnswerWithReturn(5);
    Shot("16-put");
    NoAlertLeft("put");
  }
  {
    SCOPED_TRACE("rename with the contextual menu");
    choose_row(3);
    const QPoint row = e2e::Row(at, 3);
    // The selected name as the list paints it, once it holds still.
    const QRect name(at.x() + 10, row.y() - 8, 200, 17);
    // The pointer rests on the row before its look is taken: the hover look
    // must not pass for the name opened for editing.
    X().Run({"xdotool", "mousemove", "--sync", std::to_string(row.x()), std::to_string(row.y())});
    QImage listed = Area(name);
    testpeers::WaitFor(
        [&] {
          const QImage now = Area(name);
          const bool still = now == listed;
          listed = now;
          return still && testpeers::WaitFor([&] { return Area(name) != listed; }, 0.5) == false;
        },
        30);
    // The name opened for editing: its field is white where the chosen row
    // is the selection's colour, and its text is selected. A look that only
    // differs from the row's may be the menu's pixels not painted over yet,
    // and keys typed then went to the list, whose Return got the file.
    auto editing = [&] {
      const QImage shown = Area(name);
      int white = 0, selected = 0;
      for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
          const QColor c = shown.pixelColor(x, y);
          if (c.red() > 235 && c.green() > 235 && c.blue() > 235) ++white;
          if (c.blue() > 150 && c.blue() > c.red() + 60) ++selected;
        }
      return white * 5 >= shown.width() * shown.height() * 2 && selected >= 10;
    };
    auto opened = [&](double seconds) {
      return testpeers::WaitFor(
          [&] { return editing() && testpeers::WaitFor([&] { return !editing(); }, 0.3) == false; }, seconds);
    };
    auto choose_rename = [&] {
      const std::vector<std::string> before = ProgramWindows();
      auto menu_shows = [&] { return ProgramWindows().size() > before.size(); };
      X().Run({"xdotool", "mousemove", "--sync", std::to_string(row.x()), std::to_string(row.y())});
      X().Run({"xdotool", "click", "3"});
      // The menu, as the program reports it laid out with its items: a
      // tooltip of the row, also a window of its own, may come first, and
      // keys typed then would go to the list.
      EXPECT_TRUE(testpeers::WaitFor(
          [&] {
            for (const std::string& id : ProgramWindows()) {
              if (std::find(before.begin(), before.end(), id) != before.end()) continue;
              const std::vector<std::string> report = quolt->LayoutReport(id);
              if (std::find(report.begin(), report.end(), "text item: Rename") != report.end()) return true;
            }
            return false;
          },
          30))
          << "no contextual menu";
      Shot("17-contextual-menu");
      // Get, Duplicate, then Rename (Open Folder is hidden for a file).
      for (int item = 0; item < 3; ++item) X().Key("Down");
      X().Key("Return");
      EXPECT_TRUE(testpeers::WaitFor([&] { return !menu_shows(); }, 30)) << "the contextual menu stays open";
    };
    // Chosen once: the window is active again after the Put sheet, and its
    // contextual menu's command reaches it.
    choose_rename();
    EXPECT_TRUE(opened(30)) << "no name opened for editing\n" << quolt->Log();
    X().Key("ctrl+a");
    X().Type("report-final.txt");
    X().Key("Return");
    EXPECT_TRUE(testpeers::WaitFor([&] { return testpeers::ReadFile(pub + "/report-final.txt") == report; }, 60))
        << "not renamed on the server\n"
        << server.Log() << quolt->Log();
    EXPECT_FALSE(testpeers::Exists(pub + "/report.txt"));
    Shot("18-renamed");
    NoAlertLeft("rename");
  }
  {
    SCOPED_TRACE("delete with its confirmation");
    choose_row(2);
    // The toolbar's Delete asks first; its default answer deletes.
    click_tool("Delete", QPoint(404, 38));
    const std::string question = e2e::WaitForAlert(X(), 60);
    EXPECT_FALSE(question.empty()) << "Delete asked nothing\n" << quolt->Log();
    Shot("19-delete-question");
    if (!question.empty()) {
      EXPECT_TRUE(testpeers::Exists(pub + "/old-draft.txt")) << "deleted before the answer";
      X().Activate(question);
      X().Key("Return");
    }
    EXPECT_TRUE(testpeers::WaitFor([&] { return !testpeers::Exists(pub + "/old-draft.txt"); }, 60))
        << "not deleted on the server\n"
        << server.Log() << quolt->Log();
    EXPECT_TRUE(testpeers::Exists(pub + "/notes.txt"));
    Shot("20-deleted");
    NoAlertLeft("delete");
  }
  {
    SCOPED_TRACE("File > Mirror...");
    ASSERT_TRUE(UseMenu(ftp, Menu::kFile, "21-file-mirror", kFileMirror)) << "the File menu does not open again";
    const std::string mirror = X().WaitForWindow("^Mirror$", 60);
    EXPECT_FALSE(mirror.empty()) << "no Mirror window\n" << quolt->Log();
    Shot("22-mirror");
    if (!mirror.empty()) {
      EXPECT_TRUE(CloseWithBox(mirror)) << "the Mirror window does not close";
    }
  }
  NoAlertLeft("mirror");
  {
    SCOPED_TRACE("connecting over SFTP");
    e2e::Account account{"127.0.0.1", peer.PasswordUser(), "", "", int(peer.Server().Port()), 1};
    ASSERT_FALSE(e2e::ConnectThroughTheForm(X(), ftp, account).empty())
        << "no New Connection form, or its protocol menu did not open\n"
        << quolt->Log();
    // The password, then the unknown host's key, asked in sheets.
    std::string sheet = next_window("password-sheet", true);
    ASSERT_FALSE(sheet.empty()) << "no password sheet\n" << quolt->Log();
    Shot("23-sftp-password");
    X().Activate(sheet);
    X().Type(peer.Password());
    X().Key("Return");
    sheet = next_window("host-key-sheet", true);
    ASSERT_FALSE(sheet.empty()) << "the unknown host key was not asked about\n" << quolt->Log();
    Shot("24-sftp-host-key");
    X().Activate(sheet);
    X().Key("Return");
    EXPECT_TRUE(testpeers::WaitFor(
        [&] {
          return testpeers::ReadFile(sshd_log).find("Accepted password for " + peer.PasswordUser()) !=
                 std::string::npos;
        },
        120))
        << testpeers::ReadFile(sshd_log) << quolt->Log();
    const std::string sftp = X().WaitForWindow("127\\.0\\.0\\.1:" + std::to_string(peer.Server().Port()), 60);
    ASSERT_FALSE(sftp.empty()) << "no SFTP window\n" << quolt->Log();
    seen.push_back(sftp);
    std::optional<QRect> place = X().WindowPlace(sftp);
    ASSERT_TRUE(place.has_value());
    EXPECT_TRUE(e2e::WaitPainted(X(), e2e::ListArea(*place), 60)) << "the SFTP list shows no rows";
    Shot("25-sftp-listing");
    NoAlertLeft("sftp");
  }
  {
    SCOPED_TRACE("Window > Transcript, closed and shown again; Window > Shortcuts");
    ASSERT_TRUE(UseMenu(ftp, Menu::kWindow, "26-window-transcript", kWindowTranscript))
        << "the Window menu does not open again";
    EXPECT_FALSE(X().WaitForWindow("^Quolt Transcript$", 30).empty()) << "no transcript";
    Shot("27-transcript");
    EXPECT_TRUE(CloseWithKey(transcript)) << "the transcript does not close";
    ASSERT_TRUE(UseMenu(ftp, Menu::kWindow, "28-window-transcript-again", kWindowTranscript));
    EXPECT_FALSE(X().WaitForWindow("^Quolt Transcript$", 30).empty()) << "the transcript does not show again";
    ASSERT_TRUE(UseMenu(ftp, Menu::kWindow, "29-window-shortcuts", kWindowShortcuts));
    EXPECT_FALSE(X().WaitForWindow("^Quolt Shortcuts$", 30).empty()) << "no shortcuts window";
    Shot("30-transcript-and-shortcuts");
    NoAlertLeft("window-menu");
  }
  {
    SCOPED_TRACE("Edit > Preferences and Help > About again");
    ASSERT_TRUE(UseMenu(ftp, Menu::kEdit, "31-edit-preferences-again", std::nullopt, {"Up", "Return"}))
        << "the Edit menu does not open again";
    const std::string preferences = X().WaitForWindow("^Preferences$", 60);
    EXPECT_FALSE(preferences.empty()) << "no Preferences window\n" << quolt->Log();
    if (!preferences.empty()) {
      EXPECT_TRUE(CloseWithKey(preferences));
    }
    ASSERT_TRUE(UseMenu(ftp, Menu::kHelp, "32-help-about-again", std::nullopt, {"Up", "Return"}))
        << "the Help menu does not open again";
    const std::string about = X().WaitForWindow("^About Quolt$", 60);
    EXPECT_FALSE(about.empty()) << "no About window\n" << quolt->Log();
    if (!about.empty()) {
      EXPECT_TRUE(CloseWithBox(about));
    }
  }
  NoAlertLeft("preferences-and-about-again");
  const std::optional<QRect> transcript_at = X().WindowPlace(X().WaitForWindow("^Quolt Transcript$", 5));
  {
    SCOPED_TRACE("File > Quit");
    ASSERT_TRUE(UseMenu(ftp, Menu::kFile, "33-file-quit", std::nullopt, {"Up", "Return"}))
        << "the File menu does not open again";
    std::optional<int> status;
    // Whatever the program asks before it quits takes its default answer.
    testpeers::WaitFor(
        [&] {
          if (!e2e::Alerts(X()).empty()) {
            Shot("34-quit-question");
            AnswerWithReturn(5);
          }
          return (status = quolt->WaitForExit(1)).has_value();
        },
        90);
    ASSERT_TRUE(status.has_value()) << "Quit did not end the program\n" << quolt->Log();
    EXPECT_EQ(*status, 0) << quolt->Log();
  }

  const std::map<std::string, std::string> saved = SavedSettings(*quolt);
  {
    SCOPED_TRACE("the next morning: the same windows and settings");
    auto find = [&](const char* key) {
      auto it = saved.find(key);
      return it == saved.end() ? std::string("(none)") : it->second;
    };
    EXPECT_EQ(find("TickleServer"), "<true/>");
    // The windows' visibility, kept unless it is the default (shown).
    EXPECT_NE(find("TranscriptVisible"), "<false/>");
    EXPECT_NE(find("ShortcutListVisible"), "<false/>");
    quolt = std::make_unique<e2e::QuoltProgram>(X(), QUOLT_BINARY, std::vector<std::string>{}, saved, true);
    const std::string again = X().WaitForWindow("^Quolt Transcript$", 60);
    ASSERT_FALSE(again.empty()) << "the transcript is not back\n" << quolt->Log();
    EXPECT_FALSE(X().WaitForWindow("^Quolt Shortcuts$", 60).empty()) << "the shortcuts window is not back";
    std::optional<QRect> place;
    EXPECT_TRUE(testpeers::WaitFor([&] { return (place = X().WindowPlace(again)) && place == transcript_at; }, 30))
        << "the transcript is not where it was left";
    Shot("35-next-start");
    // A New Connection form the start shows by itself is put away.
    if (const std::string form = X().WaitForWindow("^New Connection$", 5); !form.empty()) {
      X().Activate(form);
      X().Key("Escape");
      X().WaitForNoWindow("^New Connection$", 30);
    }
    ASSERT_TRUE(UseMenu(again, Menu::kEdit, "36-edit-preferences-next-start", std::nullopt, {"Up", "Return"}))
        << "the Edit menu does not open";
    const std::string preferences = X().WaitForWindow("^Preferences$", 60);
    ASSERT_FALSE(preferences.empty()) << "no Preferences window\n" << quolt->Log();
    const QRect prefs_at = *X().WindowPlace(preferences);
    const QRect box(prefs_at.topLeft() + setting - QPoint(5, 5), QSize(11, 11));
    X().Run(
        {"xdotool", "mousemove", "--sync", std::to_string(prefs_at.x() + 300), std::to_string(prefs_at.bottom() - 30)});
    EXPECT_TRUE(testpeers::WaitFor([&] { return Area(box) == setting_on; }, 10))
        << "Keep idle connections alive is not checked any more";
    Shot("37-preferences-next-start");
    EXPECT_TRUE(CloseWithKey(preferences));
    ASSERT_TRUE(UseMenu(again, Menu::kFile, "38-file-quit-next-start", std::nullopt, {"Up", "Return"}));
    const std::optional<int> status = quolt->WaitForExit(60);
    ASSERT_TRUE(status.has_value()) << "Quit did not end the program\n" << quolt->Log();
    EXPECT_EQ(*status, 0) << quolt->Log();
  }
}
