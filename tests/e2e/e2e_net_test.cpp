// Addresses and kinds of connection as a person meets them: an sftp URL
// naming an IPv6 address, copied by another program and pasted into the
// New Connection form, fills it and lists the folder of an sshd that
// listens on ::1 alone; a Kerberos IV shortcut opened from the Shortcuts
// window says that Kerberos IV is missing and dials nothing. The built
// program runs on the tests' display with a window manager, driven by
// keyboard and mouse.
#include "tests/e2e/e2e_support.h"
#include "tests/support/Process.h"
#include "tests/support/SSHServer.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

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

constexpr const char* kPassword = "Pw-e2e-net-5q";

// The window's place once it shows painted; nothing when it does not.
std::optional<QRect> PaintedPlace(const std::string& window) {
  std::optional<QRect> at;
  testpeers::WaitFor([&] { return (at = X().WindowPlace(window)) && e2e::WaitPainted(X(), *at, 1); }, 60);
  return at;
}

// Another program that holds the text on the desktop's clipboard for as
// long as the object lives, as a browser does after Copy.
class ClipboardOwner {
 public:
  explicit ClipboardOwner(const std::string& text) {
    testpeers::WriteFile(dir_ / "text", text);
    std::map<std::string, std::string> environment{{"DISPLAY", X().Display()}};
    process_ = std::make_unique<testpeers::Process>(
        std::vector<std::string>{"/usr/bin/xclip", "-quiet", "-selection", "clipboard", dir_ / "text"}, environment,
        dir_ / "log");
  }
  // Whether the desktop hands the text out.
  bool Holds(const std::string& text) const {
    return testpeers::WaitFor([&] { return e2e::Clipboard(X()) == text; }, 30);
  }

 private:
  testpeers::TempFolder dir_{"clipboard", 0755};
  std::unique_ptr<testpeers::Process> process_;
};

// The lines of text a person selects in a window with three clicks each,
// down a column from a point to a depth: read from the selections they make.
std::string SelectedLines(const std::string& window, const QPoint& from, int depth, int step) {
  std::string text;
  X().Activate(window);
  std::optional<QRect> place = X().WindowPlace(window);
  if (!place) return text;
  for (int y = from.y(); y < depth; y += step) {
    X().Click(place->topLeft() + QPoint(from.x(), y), 3);
    std::string selected = X().Run({"xclip", "-o", "-selection", "primary"});
    if (!selected.empty() && text.find(selected) == std::string::npos) text += selected + "\n";
  }
  return text;
}

// The alert's texts: past the icon's column, from the top margin down to
// the buttons.
std::string AlertText(const std::string& alert) {
  std::optional<QRect> place = X().WindowPlace(alert);
  return place ? SelectedLines(alert, QPoint(20 + 48 + 16 + 30, 16 + 6), place->height() - 50, 10) : std::string();
}

}  // namespace

// "sftp://user:password@[::1]:port/", copied in another program, pasted
// into the form's host field: the form takes the URL's parts, Return
// connects, and ssh reaches the server on the IPv6 loopback address, whose
// folder the window lists.
TEST(EndToEndNet, AnIPv6SftpURLPastedIntoTheFormListsTheFolderOfAServerOnIPv6) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  testpeers::SSHServer server("", "::1");
  ASSERT_EQ(server.Failure(), "");
  testpeers::WriteFile(server.Root() + "/over-ipv6.txt", "listed over IPv6");
  const std::string sshd_log = server.Folder() + "/sshd.log";

  e2e::QuoltProgram quolt(X(), QUOLT_BINARY, {}, {}, true);
  // The server's key is known under its IPv6 name; ssh logs in with the
  // test's key and never asks anything.
  const std::string ssh = quolt.Home() + "/.ssh";
  mkdir(ssh.c_str(), 0700);
  testpeers::WriteFile(ssh + "/known_hosts", "[::1]:" + std::to_string(server.Port()) + " " +
                                                 testpeers::ReadFile(server.Folder() + "/hostkey.pub"));
  testpeers::WriteFile(ssh + "/config", "Host *\n  IdentitiesOnly yes\n  IdentityFile " + server.Folder() +
                                            "/id_client\n  IdentityAgent none\n  StrictHostKeyChecking yes\n"
                                            "  PasswordAuthentication no\n  KbdInteractiveAuthentication no\n");
  const std::string front = e2e::WaitForFirstWindow(X());
  ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt.Log();

  const std::string url = "sftp://" + server.User() + ":" + kPassword + "@[::1]:" + std::to_string(server.Port()) + "/";
  ClipboardOwner clipboard(url);
  ASSERT_TRUE(clipboard.Holds(url)) << "xclip holds no clipboard";

  // A fresh start shows the form by itself; else File > New Connection.
  std::string form = X().WaitForWindow("^New Connection$", 5);
  testpeers::WaitFor(
      [&] {
        if (!form.empty()) return true;
        X().Activate(front);
        if (std::optional<QRect> at = X().WindowPlace(front)) X().Click(at->center());
        X().Key("ctrl+n");
        form = X().WaitForWindow("^New Connection$", 10);
        return !form.empty();
      },
      120);
  ASSERT_FALSE(form.empty()) << "no New Connection form\n" << quolt.Log();
  X().Activate(form);
  const std::optional<QRect> form_at = PaintedPlace(form);
  ASSERT_TRUE(form_at.has_value());
  // The form's 450 x 356 layout sits at the bottom of its window.
  const QPoint origin(form_at->x(), form_at->bottom() + 1 - 356);
  X().Click(origin + QPoint(126 + 150, 52 + 12));
  X().Key("ctrl+v");
  e2e::KeepScreen(X(), "e2e-net-pasted-url.png", form);
  X().Key("Return");

  const std::string window = X().WaitForWindow("::1", 120);
  e2e::KeepScreen(X(), "e2e-net-ipv6-connection.png");
  ASSERT_FALSE(window.empty()) << "the pasted URL opened no connection\n" << quolt.Log();
  EXPECT_TRUE(testpeers::WaitFor(
      [&] {
        return testpeers::ReadFile(sshd_log).find("Accepted publickey for " + server.User() + " from ::1") !=
               std::string::npos;
      },
      120))
      << testpeers::ReadFile(sshd_log) << quolt.Log();
  const std::optional<QRect> place = PaintedPlace(window);
  ASSERT_TRUE(place.has_value());
  EXPECT_TRUE(e2e::WaitPainted(X(), e2e::ListArea(*place), 60)) << "the list shows no rows\n" << quolt.Log();
  e2e::KeepScreen(X(), "e2e-net-ipv6-listing.png", window);
  EXPECT_TRUE(e2e::Alerts(X()).empty()) << "an alert is open\n" << quolt.Log();
  quolt.End();
}

// A shortcut of a kind of connection this system does not have, opened by
// a double click in the Shortcuts window: an alert says that Kerberos IV is
// not installed, and the server never sees a connection.
TEST(EndToEndNet, AKerberosIVShortcutSaysSoAndDialsNothing) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  ASSERT_NE(server.Port(), 0) << server.Log();
  testpeers::WriteFile(server.Root() + "/pub/readme.txt", "read me\n");
  // The server's own first lines, so that a connection would show after them.
  ASSERT_TRUE(testpeers::WaitFor([&] { return !server.Log().empty(); }, 30));

  e2e::QuoltProgram quolt(X(), QUOLT_BINARY, {}, {{"ShortcutListVisible", "<true/>"}});
  e2e::WriteTypedFile(quolt.Home() + "/config/Quolt/Quolt Shortcuts",
                      "Old Kerberos\tftp://person@127.0.0.1:" + std::to_string(server.Port()) +
                          "/pub/\t1\t-1\t0\t2\t0\r",
                      "QLSTQuLT");
  const std::string front = e2e::WaitForFirstWindow(X());
  ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt.Log();
  const std::string shortcuts = X().WaitForWindow("^Quolt Shortcuts$", 60);
  ASSERT_FALSE(shortcuts.empty()) << "no Shortcuts window\n" << quolt.Log();
  // A form a fresh start shows is put away first.
  if (const std::string form = X().WaitForWindow("^New Connection$", 5); !form.empty()) {
    X().Activate(form);
    X().Key("Escape");
    ASSERT_TRUE(X().WaitForNoWindow("^New Connection$", 30));
  }
  const std::optional<QRect> at = PaintedPlace(shortcuts);
  ASSERT_TRUE(at.has_value());
  X().Activate(shortcuts);
  // The list's first row, below the menu bar and the list's header.
  X().Click(at->topLeft() + QPoint(60, 20 + 24 + 9), 2);

  const std::string alert = e2e::WaitForAlert(X(), 60);
  e2e::KeepScreen(X(), "e2e-net-kerberos-iv.png");
  ASSERT_FALSE(alert.empty()) << "opening the shortcut said nothing\n" << quolt.Log() << server.Log();
  EXPECT_NE(AlertText(alert).find("Kerberos IV"), std::string::npos) << AlertText(alert);
  EXPECT_EQ(server.Log().find("FTP session opened"), std::string::npos) << server.Log();
  EXPECT_EQ(server.Commands("USER"), 0u);
  EXPECT_TRUE(X().WaitForWindow("127\\.0\\.0\\.1", 1).empty()) << "a transfer window opened";
  X().Activate(alert);
  X().Key("Return");
  EXPECT_TRUE(e2e::WaitForNoAlert(X(), 30));
  EXPECT_EQ(quolt.End(60), 0) << quolt.Log();
}
