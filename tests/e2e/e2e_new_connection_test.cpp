// The New Connection form and the first window as a person meets them: the
// form put away by Escape, by the window manager's close box or by Cancel,
// a connection that fails, and a desktop whose secret store has no default
// keyring. After
// each, the program must still be usable: its menus open, and Ctrl+Q or a
// desktop's SIGTERM ends it. The built program runs on the tests' own
// display with a window manager, driven by keyboard and mouse events.
#include "tests/e2e/e2e_support.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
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

constexpr const char* kForm = "^New Connection$";
constexpr const char* kPassword = "Pw-newconn-5q";

// Settings under which a fresh start shows the form by itself, over the
// main shortcuts window only.
std::map<std::string, std::string> FormFirst() { return {{"TranscriptVisible", "<false/>"}}; }

// The form that a fresh start shows by itself, once it is drawn: its id
// and place.
std::string WaitForForm(e2e::QuoltProgram& quolt, QRect* place) {
  const std::string form = X().WaitForWindow(kForm, 120);
  EXPECT_FALSE(form.empty()) << "no New Connection form at start\n" << quolt.Log();
  if (form.empty()) return form;
  X().Activate(form);
  std::optional<QRect> at;
  EXPECT_TRUE(testpeers::WaitFor([&] { return (at = X().WindowPlace(form)) && e2e::WaitPainted(X(), *at, 1); }, 60));
  if (at) *place = *at;
  return at ? form : std::string();
}

// The form's 450 x 356 layout sits at the bottom of its window.
QPoint FormOrigin(const QRect& place) { return QPoint(place.x(), place.bottom() + 1 - 356); }

// A click on the window's File menu opens it (a pop-up window shows), and
// Escape closes it again.
bool MenuOpens(const std::string& window) {
  X().Activate(window);
  std::optional<QRect> at = X().WindowPlace(window);
  if (!at) return false;
  const size_t before = e2e::Windows(X(), ".*").size();
  X().Click(at->topLeft() + QPoint(18, 10));
  const bool opened = testpeers::WaitFor([&] { return e2e::Windows(X(), ".*").size() > before; }, 30);
  if (opened) {
    X().Key("Escape");
    testpeers::WaitFor([&] { return e2e::Windows(X(), ".*").size() == before; }, 30);
  }
  return opened;
}

// The key (Ctrl+Q unless told) in the window until the program ends: its
// exit status, nothing when it still runs after the time.
std::optional<int> QuitByKey(e2e::QuoltProgram& quolt, const std::string& window, const char* key = "ctrl+q") {
  std::optional<int> status;
  testpeers::WaitFor(
      [&] {
        X().Activate(window);
        X().Key(key);
        return (status = quolt.WaitForExit(10)).has_value();
      },
      120);
  return status;
}

// The program's saved settings, as it wrote them at quit.
std::string SavedSettings(const e2e::QuoltProgram& quolt) {
  return testpeers::ReadFile(quolt.Home() + "/config/Quolt/com.tallowin.Quolt.plist");
}

bool SavedAs(const std::string& settings, const std::string& key, bool value) {
  const size_t at = settings.find("<key>" + key + "</key>");
  if (at == std::string::npos) return false;
  const size_t next = settings.find('<', at + key.size() + 11);
  const std::string wanted = value ? "<true/>" : "<false/>";
  return next != std::string::npos && settings.compare(next, wanted.size(), wanted) == 0;
}

}  // namespace

// Escape in the first form acts as its Cancel: the form goes, the program
// goes on with its windows and menus, and a desktop's SIGTERM ends it.
TEST(EndToEndNewConnection, EscapeInTheFirstFormCancelsIt) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY, {}, FormFirst());
  QRect place;
  const std::string form = WaitForForm(quolt, &place);
  const std::string front = X().WaitForWindow("Shortcuts$", 60);
  ASSERT_FALSE(front.empty()) << "no shortcuts window\n" << quolt.Log();
  ASSERT_FALSE(form.empty());
  X().Key("Escape");
  EXPECT_TRUE(X().WaitForNoWindow(kForm, 60)) << "the form stays";
  e2e::KeepScreen(X(), "e2e-newconn-escape.png");
  EXPECT_TRUE(MenuOpens(front)) << "no menu opens after Escape\n" << quolt.Log();
  EXPECT_EQ(quolt.End(60), 0) << "SIGTERM does not end the program\n" << quolt.Log();
}

// The close box of the form's frame acts as its Cancel: nothing crashes,
// the program goes on, and Ctrl+Q quits it.
TEST(EndToEndNewConnection, TheCloseBoxCancelsTheForm) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY, {}, FormFirst());
  QRect place;
  const std::string form = WaitForForm(quolt, &place);
  const std::string front = X().WaitForWindow("Shortcuts$", 60);
  ASSERT_FALSE(front.empty()) << "no shortcuts window\n" << quolt.Log();
  ASSERT_FALSE(form.empty());
  // Something typed first, as a person who changes their mind would have.
  X().Click(FormOrigin(place) + QPoint(126 + 150, 52 + 12));
  X().Type("example.invalid");
  // The close button at the right end of the window manager's title bar.
  X().Click(QPoint(place.right() - 9, place.top() - 11));
  EXPECT_TRUE(X().WaitForNoWindow(kForm, 60)) << "the form stays";
  e2e::KeepScreen(X(), "e2e-newconn-close-box.png");
  ASSERT_TRUE(quolt.Running()) << quolt.Log();
  EXPECT_TRUE(e2e::Alerts(X()).empty()) << "an error is shown for a form put away";
  EXPECT_EQ(QuitByKey(quolt, front), std::optional<int>(0)) << quolt.Log();
  EXPECT_EQ(quolt.Log().find("escaped"), std::string::npos) << quolt.Log();
}

// Cancel in the first form of a program that shows no other window at
// start: the main shortcuts window comes, with the menus and their keys; it
// is remembered as shown at Quit.
TEST(EndToEndNewConnection, CancelAtStartLeavesTheShortcutsWindow) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY, {},
                          {{"TranscriptVisible", "<false/>"}, {"ShortcutListVisible", "<false/>"}});
  QRect place;
  const std::string form = WaitForForm(quolt, &place);
  ASSERT_FALSE(form.empty());
  X().Click(FormOrigin(place) + QPoint(240 + 45, 312 + 15));
  EXPECT_TRUE(X().WaitForNoWindow(kForm, 60)) << "the form stays";
  const std::string shortcuts = X().WaitForWindow("Shortcuts$", 60);
  e2e::KeepScreen(X(), "e2e-newconn-cancel-at-start.png");
  ASSERT_FALSE(shortcuts.empty()) << "no window after Cancel\n" << quolt.Log();
  EXPECT_EQ(QuitByKey(quolt, shortcuts), std::optional<int>(0)) << quolt.Log();
  const std::string settings = SavedSettings(quolt);
  EXPECT_TRUE(SavedAs(settings, "ShortcutListVisible", true)) << settings;
}

// A connection that fails at log-in: the alert says so; after its OK the
// form comes back filled in for another try, and putting it away with
// Escape closes the window that never connected.
TEST(EndToEndNewConnection, AFailedConnectionLeavesNoEmptyWindow) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY);
  const std::string front = e2e::WaitForFirstWindow(X());
  ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt.Log();
  ASSERT_FALSE(
      e2e::ConnectThroughTheForm(X(), front, {"127.0.0.1", server.User(), "not-the-password", "/pub/", server.Port()})
          .empty());
  const std::string alert = e2e::WaitForAlert(X());
  ASSERT_FALSE(alert.empty()) << "no alert\n" << quolt.Log();
  X().Activate(alert);
  X().Key("Return");
  EXPECT_TRUE(e2e::WaitForNoAlert(X())) << "the alert stays";
  QRect place;
  const std::string retry = WaitForForm(quolt, &place);
  e2e::KeepScreen(X(), "e2e-newconn-failed-retry.png");
  ASSERT_FALSE(retry.empty()) << "no form to try again\n" << quolt.Log();
  X().Key("Escape");
  EXPECT_TRUE(X().WaitForNoWindow(kForm, 60)) << "the form stays";
  EXPECT_TRUE(X().WaitForNoWindow("127\\.0\\.0\\.1|Not Connected", 60)) << "the failed window stays\n" << quolt.Log();
  e2e::KeepScreen(X(), "e2e-newconn-failed-closed.png");
  EXPECT_TRUE(MenuOpens(front)) << quolt.Log();
  EXPECT_EQ(quolt.End(60), 0) << quolt.Log();
}

// "Add to Keychain" on, and a secret store without a default keyring:
// Connect says the password cannot be kept and, asked to go on, connects.
TEST(EndToEndNewConnection, ConnectGoesOnWithoutADefaultKeyring) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::DesktopKeyring keyring(false);
  ASSERT_TRUE(keyring.Ready());
  e2e::PacedFtpServer server(0, kPassword);
  testpeers::WriteFile(server.Root() + "/pub/listed.txt", "in the folder");
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY, {}, FormFirst());
  QRect place;
  const std::string form = WaitForForm(quolt, &place);
  ASSERT_FALSE(form.empty());
  X().Click(FormOrigin(place) + QPoint(126 + 10, 148 + 11));  // "Add to Keychain"
  ASSERT_FALSE(
      e2e::ConnectThroughTheForm(X(), form, {"127.0.0.1", server.User(), kPassword, "/pub/", server.Port()}).empty());
  const std::string alert = e2e::WaitForAlert(X(), 120);
  e2e::KeepScreen(X(), "e2e-newconn-no-keyring.png");
  ASSERT_FALSE(alert.empty()) << "nothing says the password cannot be kept\n" << quolt.Log();
  // Its default button goes on without keeping the password.
  X().Activate(alert);
  X().Key("Return");
  EXPECT_TRUE(server.LogShows("listing command", 120)) << server.Log() << quolt.Log();
  EXPECT_FALSE(X().WaitForWindow("127\\.0\\.0\\.1", 60).empty()) << "no transfer window\n" << quolt.Log();
  EXPECT_TRUE(e2e::WaitForNoAlert(X())) << quolt.Log();
  quolt.End();
}

// The "Connect with" pop-up opened and put away with Escape, then the form
// filled in and Connect: the connection opens, and nothing crashes.
TEST(EndToEndNewConnection, EscapeOnTheProtocolMenuThenConnectConnects) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  testpeers::WriteFile(server.Root() + "/pub/listed.txt", "in the folder");
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY, {}, FormFirst());
  QRect place;
  const std::string form = WaitForForm(quolt, &place);
  ASSERT_FALSE(form.empty());
  const size_t windows = e2e::Windows(X(), ".*").size();
  X().Click(FormOrigin(place) + QPoint(126 + 111, 16 + 13));
  ASSERT_TRUE(testpeers::WaitFor([&] { return e2e::Windows(X(), ".*").size() > windows; }, 30))
      << "the pop-up does not open";
  e2e::KeepScreen(X(), "e2e-newconn-protocol-menu.png");
  X().Key("Escape");
  ASSERT_TRUE(testpeers::WaitFor([&] { return e2e::Windows(X(), ".*").size() == windows; }, 30))
      << "the pop-up stays";
  EXPECT_TRUE(quolt.Running()) << quolt.Log();
  ASSERT_FALSE(
      e2e::ConnectThroughTheForm(X(), form, {"127.0.0.1", server.User(), kPassword, "/pub/", server.Port()}).empty());
  EXPECT_TRUE(server.LogShows("listing command", 120)) << server.Log() << quolt.Log();
  EXPECT_FALSE(X().WaitForWindow("127\\.0\\.0\\.1", 60).empty()) << "no transfer window\n" << quolt.Log();
  EXPECT_TRUE(quolt.Running()) << quolt.Log();
  EXPECT_EQ(quolt.End(60), 0) << quolt.Log();
}

namespace {

// Window > Transcript from the window's menu bar: the Window menu opened by
// its mnemonic, its Transcript item clicked once the menu shows.
bool ShowTranscriptFromTheWindowMenu(const std::string& window) {
  constexpr int kTranscriptRow = 80;
  return testpeers::WaitFor(
      [&] {
        const std::vector<std::string> before = e2e::Windows(X(), ".*");
        X().Activate(window);
        X().Key("alt+w");
        std::optional<QRect> menu;
        const bool opened = testpeers::WaitFor(
            [&] {
              for (const std::string& id : e2e::Windows(X(), ".*"))
                if (std::find(before.begin(), before.end(), id) == before.end() &&
                    (menu = X().WindowPlace(id)) && e2e::WaitPainted(X(), *menu, 0))
                  return true;
              return false;
            },
            5);
        if (!opened) return false;
        X().Click(menu->topLeft() + QPoint(40, kTranscriptRow));
        return !X().WaitForWindow("^Quolt Transcript$", 10).empty();
      },
      120);
}

}  // namespace

// The transcript open at Quit comes back at the next start, and the New
// Connection form with it: a window brought back as it was left is no
// connection of its own, so the setting to show the form at start decides.
TEST(EndToEndNewConnection, TheTranscriptOpenAtQuitStillLetsTheFormShowAtTheNextStart) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  std::string settings;
  {
    e2e::QuoltProgram quolt(X(), QUOLT_BINARY, {}, FormFirst());
    QRect place;
    const std::string form = WaitForForm(quolt, &place);
    ASSERT_FALSE(form.empty());
    X().Key("Escape");
    ASSERT_TRUE(X().WaitForNoWindow(kForm, 60)) << "the form stays";
    const std::string shortcuts = X().WaitForWindow("Shortcuts$", 60);
    ASSERT_FALSE(shortcuts.empty()) << "no shortcuts window\n" << quolt.Log();
    ASSERT_TRUE(ShowTranscriptFromTheWindowMenu(shortcuts)) << "Window > Transcript shows no transcript\n"
                                                            << quolt.Log();
    e2e::KeepScreen(X(), "e2e-newconn-transcript-before-quit.png");
    const std::string transcript = X().WaitForWindow("^Quolt Transcript$", 5);
    ASSERT_EQ(QuitByKey(quolt, transcript), std::optional<int>(0)) << quolt.Log();
    settings = SavedSettings(quolt);
  }
  ASSERT_TRUE(SavedAs(settings, "TranscriptVisible", true)) << settings;

  e2e::QuoltProgram again(X(), QUOLT_BINARY, {}, {{"TranscriptVisible", "<true/>"}, {"ShowConnectWindow", "<true/>"}});
  EXPECT_FALSE(X().WaitForWindow("^Quolt Transcript$", 120).empty()) << "the transcript is not back\n" << again.Log();
  QRect place;
  const std::string form = WaitForForm(again, &place);
  e2e::KeepScreen(X(), "e2e-newconn-form-with-transcript.png");
  ASSERT_FALSE(form.empty()) << "no New Connection form at the next start";
  X().Key("Escape");
  EXPECT_TRUE(X().WaitForNoWindow(kForm, 60)) << "the form stays";
  EXPECT_EQ(again.End(60), 0) << again.Log();
}

namespace {

// How often a text shows in a log.
size_t Count(const std::string& log, const std::string& text) {
  size_t count = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

// Log-ins the server took, as pyftpdlib logs them.
size_t LogIns(const e2e::PacedFtpServer& server) { return Count(server.Log(), "logged in."); }

// The alert that says the log-in failed, answered with Return; the form
// that then comes back to try again, with its place.
std::string RetryForm(e2e::QuoltProgram& quolt, QRect* place) {
  const std::string alert = e2e::WaitForAlert(X());
  EXPECT_FALSE(alert.empty()) << "no alert\n" << quolt.Log();
  if (alert.empty()) return alert;
  X().Activate(alert);
  X().Key("Return");
  EXPECT_TRUE(e2e::WaitForNoAlert(X())) << "the alert stays";
  return WaitForForm(quolt, place);
}

}  // namespace

// A password kept in the keyring that the server no longer takes: the one
// a person types in the form is the one sent, whatever was kept, and when
// the kept one is refused, the form that comes back replaces it with the
// one that logs in.
TEST(EndToEndNewConnection, ATypedPasswordWinsOverAKeptOneAndTheRetryReplacesARefusedOne) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::DesktopKeyring keyring(true);
  ASSERT_TRUE(keyring.Ready());
  e2e::PacedFtpServer server(0, kPassword);
  testpeers::WriteFile(server.Root() + "/pub/listed.txt", "in the folder");
  const e2e::Account right{"127.0.0.1", server.User(), kPassword, "/pub/", server.Port()};
  e2e::Account old = right;
  old.password = "Pw-old-7w";
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY, {}, FormFirst());

  // The old password, kept by "Add to Keychain" when it was still good.
  QRect place;
  std::string form = WaitForForm(quolt, &place);
  ASSERT_FALSE(form.empty());
  X().Click(FormOrigin(place) + QPoint(126 + 10, 148 + 11));  // "Add to Keychain"
  ASSERT_FALSE(e2e::ConnectThroughTheForm(X(), form, old).empty());
  form = RetryForm(quolt, &place);
  ASSERT_FALSE(form.empty()) << "no form to try again\n" << quolt.Log();
  ASSERT_EQ(keyring.Kept("127.0.0.1", server.User(), server.Port()), old.password);
  X().Key("Escape");
  ASSERT_TRUE(X().WaitForNoWindow(kForm, 60)) << "the form stays";

  {
    SCOPED_TRACE("the right password typed before the port");
    const std::string shortcuts = X().WaitForWindow("Shortcuts$", 60);
    ASSERT_FALSE(shortcuts.empty()) << quolt.Log();
    ASSERT_FALSE(e2e::ConnectThroughTheForm(X(), shortcuts, right, "e2e-newconn-typed-over-kept.png").empty());
    EXPECT_TRUE(testpeers::WaitFor([&] { return LogIns(server) == 1; }, 120)) << server.Log() << quolt.Log();
    EXPECT_TRUE(server.LogShows("listing command", 60)) << server.Log();
    EXPECT_TRUE(e2e::Alerts(X()).empty()) << "an alert shows\n" << quolt.Log();
    EXPECT_EQ(keyring.Kept("127.0.0.1", server.User(), server.Port()), old.password);
  }

  {
    SCOPED_TRACE("the kept password filled in, refused, and kept by the box's letter");
    const std::string window = X().WaitForWindow("127\\.0\\.0\\.1", 60);
    ASSERT_FALSE(window.empty()) << quolt.Log();
    e2e::Account filled = right;
    filled.password.clear();
    ASSERT_FALSE(e2e::ConnectThroughTheForm(X(), window, filled).empty());
    form = RetryForm(quolt, &place);
    ASSERT_FALSE(form.empty()) << "no form to try again\n" << quolt.Log();
    // The refused password is selected in its field: typing replaces it.
    X().Type(kPassword);
    // The box, on, offers to replace the kept password, and its Alt letter
    // is still K: Alt+K turns it off, and Return connects.
    const std::string box = "text checked: \"Replace in &Keychain\"";
    auto box_on = [&](const std::vector<std::string>& lines) {
      return std::find(lines.begin(), lines.end(), box) != lines.end();
    };
    const std::vector<std::string> before = quolt.WaitForLayoutReport(form, box_on, 30);
    ASSERT_TRUE(box_on(before)) << "no box to replace the kept password, with its letter K:\n" << e2e::Joined(before);
    X().Key("alt+k");
    const std::vector<std::string> after = quolt.WaitForLayoutReport(
        form, [&](const std::vector<std::string>& lines) { return !box_on(lines); }, 30);
    ASSERT_FALSE(box_on(after)) << "Alt+K left the box on";
    X().Key("Return");
    EXPECT_TRUE(testpeers::WaitFor([&] { return LogIns(server) == 2; }, 120)) << server.Log() << quolt.Log();
    // The new connection lists its folder once it has logged in, past the
    // point where a password would be kept.
    EXPECT_TRUE(testpeers::WaitFor([&] { return Count(server.Log(), "listing command") >= 2; }, 60)) << server.Log();
    EXPECT_EQ(keyring.Kept("127.0.0.1", server.User(), server.Port()), old.password);
  }

  {
    SCOPED_TRACE("the kept password filled in, refused, and replaced");
    const std::string window = X().WaitForWindow("127\\.0\\.0\\.1", 60);
    ASSERT_FALSE(window.empty()) << quolt.Log();
    e2e::Account filled = right;
    filled.password.clear();
    ASSERT_FALSE(e2e::ConnectThroughTheForm(X(), window, filled).empty());
    form = RetryForm(quolt, &place);
    e2e::KeepScreen(X(), "e2e-newconn-replace-kept.png", form);
    ASSERT_FALSE(form.empty()) << "no form to try again\n" << quolt.Log();
    // The refused password is selected in its field: typing replaces it,
    // and Return connects.
    X().Type(kPassword);
    X().Key("Return");
    EXPECT_TRUE(testpeers::WaitFor([&] { return LogIns(server) == 3; }, 120)) << server.Log() << quolt.Log();
    EXPECT_TRUE(testpeers::WaitFor(
        [&] { return keyring.Kept("127.0.0.1", server.User(), server.Port()) == kPassword; }, 60))
        << keyring.Kept("127.0.0.1", server.User(), server.Port());
  }
  EXPECT_EQ(quolt.End(60), 0) << quolt.Log();
}

// Closing the last window ends the program, which has no menu bar left to
// quit from: Escape puts the first form away and leaves the Shortcuts
// window, whose Ctrl+W then ends the program with its settings kept. And
// Ctrl+Q in the form itself, a dialog without a menu bar, quits.
TEST(EndToEndNewConnection, TheLastWindowClosedAndCtrlQInTheFormEndTheProgram) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  {
    SCOPED_TRACE("Escape, then Ctrl+W on the Shortcuts window");
    e2e::QuoltProgram quolt(X(), QUOLT_BINARY, {}, FormFirst());
    QRect place;
    ASSERT_FALSE(WaitForForm(quolt, &place).empty());
    X().Key("Escape");
    EXPECT_TRUE(X().WaitForNoWindow(kForm, 60)) << "the form stays";
    const std::string shortcuts = X().WaitForWindow("Shortcuts$", 60);
    ASSERT_FALSE(shortcuts.empty()) << "no window is left after Escape\n" << quolt.Log();
    // A window is left: the program goes on.
    EXPECT_FALSE(quolt.WaitForExit(2).has_value()) << quolt.Log();
    EXPECT_EQ(QuitByKey(quolt, shortcuts, "ctrl+w"), std::optional<int>(0))
        << "the program runs on with no window\n"
        << quolt.Log();
    EXPECT_TRUE(SavedAs(SavedSettings(quolt), "ShortcutListVisible", false)) << SavedSettings(quolt);
  }
  {
    SCOPED_TRACE("Ctrl+Q in the form");
    e2e::QuoltProgram quolt(X(), QUOLT_BINARY, {}, FormFirst());
    QRect place;
    const std::string form = WaitForForm(quolt, &place);
    ASSERT_FALSE(form.empty());
    EXPECT_EQ(QuitByKey(quolt, form), std::optional<int>(0)) << "Ctrl+Q in the form does nothing\n" << quolt.Log();
    EXPECT_EQ(quolt.Log().find("escaped"), std::string::npos) << quolt.Log();
  }
}

// Alt with a label's underlined letter moves the keyboard focus to the field
// that label names, typing nothing there; a button's letter presses it; an
// Alt letter that names nothing, or a hidden label, types nothing either.
// Each field is read back by copying its text.
TEST(EndToEndNewConnection, AltWithALabelsLetterMovesTheFocusToItsField) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY, {}, FormFirst());
  QRect place;
  const std::string form = WaitForForm(quolt, &place);
  ASSERT_FALSE(form.empty());
  struct Case {
    const char* keys;
    const char* typed;
    QPoint field;  // within the form's layout
  };
  const Case cases[] = {
      {"alt+s", "mnemonic.invalid", {126 + 150, 52 + 12}},   // Server
      {"alt+u", "m-user", {126 + 150, 84 + 12}},             // User name
      {"alt+t", "2121", {16 + 110 + 40, 208 + 12}},          // Port
      {"alt+a", "/m-path/", {16 + 110 + 150, 208 + 32 + 12}},  // Path
      {"alt+r", "7", {16 + 110 + 40, 208 + 64 + 12}},        // Retry count
  };
  const QPoint origin = FormOrigin(place);
  // The focus starts in the Path field, away from the first label's.
  X().Click(origin + cases[3].field);
  for (const Case& c : cases) {
    X().Key(c.keys);
    X().Type(c.typed);
    X().Key("alt+z");  // no label's or button's letter
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    X().Click(origin + c.field);
    std::string copied;
    EXPECT_TRUE(testpeers::WaitFor(
        [&] {
          X().Key("ctrl+a");
          X().Key("ctrl+c");
          return (copied = e2e::Clipboard(X())) == c.typed;
        },
        15))
        << "the field holds \"" << copied << "\"";
  }
  e2e::KeepScreen(X(), "e2e-newconn-mnemonics.png", form);
  // A button's letter presses it: Alt+O puts the options away, and the
  // letter of the Port label, now hidden, types nothing into the Server field.
  const QRect port(origin + QPoint(16, 208), QSize(190, 24));
  const QImage shown = X().Screen(port);
  X().Key("alt+o");
  EXPECT_TRUE(testpeers::WaitFor([&] { return X().Screen(port) != shown; }, 30)) << "Alt+O leaves the options";
  X().Key("alt+s");
  X().Type("second.invalid");
  X().Key("alt+t");
  X().Click(origin + cases[0].field);
  std::string copied;
  EXPECT_TRUE(testpeers::WaitFor(
      [&] {
        X().Key("ctrl+a");
        X().Key("ctrl+c");
        return (copied = e2e::Clipboard(X())) == "second.invalid";
      },
      15))
      << "the Server field holds \"" << copied << "\"";
  EXPECT_TRUE(quolt.Running()) << quolt.Log();
  EXPECT_EQ(QuitByKey(quolt, form), std::optional<int>(0)) << quolt.Log();
}
