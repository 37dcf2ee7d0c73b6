// What a transfer window tells a person about the connection's safety and
// state: the warning when a reply arrives without its protection (Ignore goes
// on, Disconnect ends the session), the lock of a protected connection, the
// close box's working mark, and the status line's word that the server
// closed the connection. The built program runs on the tests' display
// against a GSS-API FTP server in a throwaway Kerberos realm and pyftpdlib.
#include "tests/e2e/e2e_support.h"
#include "tests/support/KerberosRealm.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <QColor>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif

namespace {

constexpr const char* kPassword = "Pw-e2e-secure-8d";

// The protocol menu of the New Connection form: FTP, SFTP, FTP with
// Kerberos IV, FTP with GSSAPI.
constexpr int kGssApiProtocol = 3;

// The status views along the bottom of a transfer window.
QRect StatusArea(const QRect& window) {
  return QRect(window.x(), window.bottom() - 60, window.width(), 61).intersected(window);
}

// The status line: the lowest row of text, at the window's left.
QRect StatusLine(const QRect& window) { return QRect(window.x() + 4, window.bottom() - 48, 340, 22); }

bool Near(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 && std::abs(a.blue() - b.blue()) < 24;
}

// Pixels of the lock's golden body in the area.
int LockPixels(const QImage& screen, const QRect& area) {
  const QColor body(214, 160, 32);
  int pixels = 0;
  const QRect within = area.intersected(screen.rect());
  for (int y = within.top(); y <= within.bottom(); ++y)
    for (int x = within.left(); x <= within.right(); ++x)
      if (Near(screen.pixelColor(x, y), body)) ++pixels;
  return pixels;
}

// How far the dark text of a line runs: from its first dark column to its
// last, 0 for none.
int InkWidth(const QImage& screen, const QRect& area) {
  int left = -1, right = -1;
  const QRect within = area.intersected(screen.rect());
  for (int x = within.left(); x <= within.right(); ++x)
    for (int y = within.top(); y <= within.bottom(); ++y)
      if (qGray(screen.pixel(x, y)) < 110) {
        if (left < 0) left = x;
        right = x;
        break;
      }
  return left < 0 ? 0 : right - left + 1;
}

using e2e::AlertText;

// A Quolt of its own, its first window up.
struct Program {
  std::unique_ptr<e2e::QuoltProgram> quolt;
  std::string front;

  void Start() {
    quolt = std::make_unique<e2e::QuoltProgram>(e2e::Display(), QUOLT_BINARY);
    front = e2e::WaitForFirstWindow(e2e::Display());
    ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt->Log();
  }
};

// The GSS-API server's account: Kerberos names the user; the service's
// principal is ftp/localhost, so the host is named.
e2e::Account GssAccount(const testpeers::GssFtpServer& server) {
  e2e::Account account{"localhost", testpeers::KerberosRealm::kUser, kPassword, "", server.Port()};
  account.protocol = kGssApiProtocol;
  return account;
}

}  // namespace

// A reply to PWD that comes back unprotected: the program asks, with
// Disconnect and Ignore. Ignore goes on to list the folder, and the window
// shows the lock of its protected connection; on a second server Disconnect
// ends the session before anything is listed.
TEST(EndToEndSecure, AnUnprotectedReplyAsksIgnoreListsUnderTheLockDisconnectEnds) {
  ASSERT_TRUE(e2e::Display().Ready()) << e2e::Display().Log();
  testpeers::KerberosRealm realm;
  QUOLT_REQUIRE_PEER(realm);
  // The program inherits the realm's configuration and the user's ticket.
  testpeers::ScopedEnvironment environment(realm.ClientEnvironment());
  testpeers::GssFtpServer ignored(realm, {"--clear-reply", "PWD"});
  ASSERT_TRUE(ignored.Available()) << ignored.Why();
  testpeers::WriteFile(ignored.Root() + "/listed.txt", "in the folder");

  Program program;
  program.Start();
  ASSERT_FALSE(
      e2e::ConnectThroughTheForm(e2e::Display(), program.front, GssAccount(ignored), "e2e-secure-form.png").empty())
      << program.quolt->Log();
  ASSERT_TRUE(ignored.LogShows("CLEAR REPLY PWD", 120)) << ignored.Log() << program.quolt->Log();
  std::string alert = e2e::WaitForAlert(e2e::Display(), 120);
  e2e::KeepScreen(e2e::Display(), "e2e-secure-warning.png");
  ASSERT_FALSE(alert.empty()) << "no warning\n" << ignored.Log() << program.quolt->Log();
  EXPECT_NE(AlertText(alert).find("was not secure"), std::string::npos);
  // Escape is the alert's cancel button: Ignore.
  e2e::Display().Activate(alert);
  e2e::Display().Key("Escape");
  EXPECT_TRUE(e2e::WaitForNoAlert(e2e::Display()));
  EXPECT_TRUE(ignored.LogShows("CMD LIST", 120)) << ignored.Log() << program.quolt->Log();
  const std::string window = e2e::Display().WaitForWindow("localhost", 60);
  ASSERT_FALSE(window.empty()) << program.quolt->Log();
  std::optional<QRect> place = e2e::Display().WindowPlace(window);
  ASSERT_TRUE(place.has_value());
  EXPECT_TRUE(e2e::WaitPainted(e2e::Display(), e2e::ListArea(*place), 60)) << "the list shows no rows";
  EXPECT_TRUE(testpeers::WaitFor([&] { return LockPixels(e2e::Display().Screen(), StatusArea(*place)) > 30; }, 60))
      << "no lock in the window's status views";
  e2e::KeepScreen(e2e::Display(), "e2e-secure-ignored.png", window);
  EXPECT_EQ(ignored.Log().find("CLIENT CLOSED"), std::string::npos) << ignored.Log();

  testpeers::GssFtpServer disconnected(realm, {"--clear-reply", "PWD"});
  ASSERT_TRUE(disconnected.Available()) << disconnected.Why();
  ASSERT_FALSE(e2e::ConnectThroughTheForm(e2e::Display(), program.front, GssAccount(disconnected)).empty());
  ASSERT_TRUE(disconnected.LogShows("CLEAR REPLY PWD", 120)) << disconnected.Log();
  alert = e2e::WaitForAlert(e2e::Display(), 120);
  ASSERT_FALSE(alert.empty()) << "no warning\n" << disconnected.Log() << program.quolt->Log();
  // Return is its default button: Disconnect.
  e2e::Display().Activate(alert);
  e2e::Display().Key("Return");
  EXPECT_TRUE(disconnected.LogShows("CLIENT CLOSED", 120)) << disconnected.Log() << program.quolt->Log();
  e2e::KeepScreen(e2e::Display(), "e2e-secure-disconnected.png");
  EXPECT_EQ(disconnected.Log().find("CMD LIST"), std::string::npos) << disconnected.Log();
  program.quolt->End();
}

// A plain FTP window shows no lock. While a slow Get runs, its title bears
// the working mark, gone once the file is in; when the server then goes
// away, the status line says that the server closed the connection.
TEST(EndToEndSecure, TheWorkingMarkFollowsAGetAndAClosedConnectionIsSaidInTheStatusLine) {
  ASSERT_TRUE(e2e::Display().Ready()) << e2e::Display().Log();
  constexpr size_t kSize = 400000;
  auto server = std::make_unique<e2e::PacedFtpServer>(int(kSize / 4), kPassword);
  testpeers::WriteFile(server->Root() + "/pub/slow.bin", e2e::PatternedBytes(kSize, 5));

  Program program;
  program.Start();
  ASSERT_FALSE(e2e::ConnectThroughTheForm(e2e::Display(), program.front,
                                          {"127.0.0.1", server->User(), kPassword, "/pub/", server->Port()})
                   .empty());
  const std::string window = e2e::Display().WaitForWindow("127\\.0\\.0\\.1", 60);
  ASSERT_FALSE(window.empty()) << program.quolt->Log();
  ASSERT_TRUE(server->LogShows("LIST")) << server->Log();
  std::optional<QRect> place = e2e::Display().WindowPlace(window);
  ASSERT_TRUE(place.has_value());
  ASSERT_TRUE(e2e::WaitPainted(e2e::Display(), e2e::ListArea(*place), 60)) << "the list shows no rows";
  EXPECT_EQ(LockPixels(e2e::Display().Screen(), StatusArea(*place)), 0) << "a lock on a plain connection";
  auto title = [&] { return e2e::Display().WindowTitle(window); };
  EXPECT_TRUE(testpeers::WaitFor([&] { return title().find('*') == std::string::npos; }, 60)) << title();

  e2e::Display().Activate(window);
  e2e::Display().Click(e2e::Row(*place, 0));
  e2e::Display().Key("ctrl+g");
  EXPECT_TRUE(testpeers::WaitFor([&] { return title().find('*') != std::string::npos; }, 60))
      << "no working mark while the file comes: " << title();
  const std::string copy = program.quolt->Desktop() + "/slow.bin";
  EXPECT_TRUE(testpeers::WaitFor([&] { return e2e::FileSize(copy) == (long long)kSize; }, 120));
  EXPECT_TRUE(testpeers::WaitFor([&] { return title().find('*') == std::string::npos; }, 60))
      << "the working mark stays: " << title();

  e2e::KeepScreen(e2e::Display(), "e2e-secure-got.png", window);
  server.reset();
  // "The connection to 127.0.0.1 was closed by the server." runs some 53
  // characters, at least 3.5 pixels each; the state's own "Disconnected."
  // could not fill that even at twice the usual size.
  int closed = 0;
  EXPECT_TRUE(testpeers::WaitFor(
      [&] {
        closed = InkWidth(e2e::Display().Screen(), StatusLine(*place));
        return closed > 53 * 7 / 2;
      },
      120))
      << "the status line's text runs " << closed << " pixels\n"
      << program.quolt->Log();
  e2e::KeepScreen(e2e::Display(), "e2e-secure-closed.png", window);
  program.quolt->End();
}

namespace {

// A transfer window of the program connected to a server's /pub/, told from
// the others (they share its title) by the ones open before it.
std::string ConnectAnother(const Program& program, const e2e::PacedFtpServer& server) {
  const std::vector<std::string> before = e2e::Windows(e2e::Display(), "127\\.0\\.0\\.1");
  if (e2e::ConnectThroughTheForm(e2e::Display(), program.front,
                                 {"127.0.0.1", server.User(), kPassword, "/pub/", server.Port()})
          .empty())
    return std::string();
  std::string window;
  testpeers::WaitFor(
      [&] {
        for (const std::string& id : e2e::Windows(e2e::Display(), "127\\.0\\.0\\.1"))
          if (std::find(before.begin(), before.end(), id) == before.end()) window = id;
        return !window.empty();
      },
      60);
  return window;
}

// Puts a window's frame at a place of the screen, as a person drags it there.
std::optional<QRect> MoveWindow(const std::string& window, const QPoint& to) {
  std::optional<QRect> place;
  testpeers::WaitFor(
      [&] {
        e2e::Display().Run({"xdotool", "windowmove", window, std::to_string(to.x()), std::to_string(to.y())});
        place = e2e::Display().WindowPlace(window);
        return place && std::abs(place->x() - to.x()) < 40 && std::abs(place->y() - to.y()) < 60;
      },
      30);
  return place;
}

}  // namespace

// "Server to server" switched on in Preferences while the program runs: a
// file dragged from one server's window to another's then goes directly
// between the servers (the receiving server is told where to connect, PORT)
// instead of through the program.
TEST(EndToEndSecure, ServerToServerSwitchedOnInPreferencesTakesEffectAtOnce) {
  ASSERT_TRUE(e2e::Display().Ready()) << e2e::Display().Log();
  e2e::PacedFtpServer from(0, kPassword), to(0, kPassword);
  const std::string bytes = e2e::PatternedBytes(300000, 7);
  testpeers::WriteFile(from.Root() + "/pub/direct.bin", bytes);
  testpeers::WriteFile(to.Root() + "/pub/.keep", "");

  Program program;
  program.Start();
  const std::string source = ConnectAnother(program, from);
  ASSERT_FALSE(source.empty()) << program.quolt->Log();
  ASSERT_TRUE(from.LogShows("LIST")) << from.Log();
  const std::string target = ConnectAnother(program, to);
  ASSERT_FALSE(target.empty()) << program.quolt->Log();
  ASSERT_TRUE(to.LogShows("LIST")) << to.Log();
  const std::optional<QRect> source_place = MoveWindow(source, QPoint(10, 60));
  const std::optional<QRect> target_place = MoveWindow(target, QPoint(640, 60));
  ASSERT_TRUE(source_place && target_place);
  ASSERT_TRUE(e2e::WaitPainted(e2e::Display(), e2e::ListArea(*source_place), 60));

  // Preferences > Advanced: its tab, the last of seven, clicked; then the
  // box (the window's menu bar and the tabs above the pane).
  e2e::Display().Activate(source);
  e2e::Display().Key("ctrl+comma");
  const std::string preferences = e2e::Display().WaitForWindow("^Preferences$", 60);
  ASSERT_FALSE(preferences.empty()) << program.quolt->Log();
  std::optional<QRect> prefs = MoveWindow(preferences, QPoint(300, 300));
  ASSERT_TRUE(prefs.has_value());
  ASSERT_TRUE(e2e::WaitPainted(e2e::Display(), *prefs, 30));
  e2e::Display().Click(prefs->topLeft() + QPoint(483, 44));
  const QPoint pane = prefs->topLeft() + QPoint(14, 56);
  const QPoint box = pane + QPoint(24 + 9, 236 + 11);
  const QImage unticked = e2e::Display().Screen(QRect(box - QPoint(9, 9), QSize(18, 18)));
  e2e::Display().Click(box);
  EXPECT_TRUE(testpeers::WaitFor(
      [&] { return e2e::Display().Screen(QRect(box - QPoint(9, 9), QSize(18, 18))) != unticked; }, 30));
  e2e::KeepScreen(e2e::Display(), "e2e-secure-server-to-server-preference.png", preferences);
  e2e::Display().Key("ctrl+w");
  ASSERT_TRUE(e2e::Display().WaitForNoWindow("^Preferences$", 30));

  // The row is dragged without a click of its own first: a press that
  // soon after a click on the same row is a double-click, which opens it.
  // A drag the program did not take (the source server was asked for
  // nothing) is made again, as a person would.
  const std::string copy = to.Root() + "/pub/direct.bin";
  EXPECT_TRUE(testpeers::WaitFor(
      [&] {
        if (from.Commands("RETR") == 0) {
          e2e::Display().Activate(source);
          e2e::Display().Drag(e2e::Row(*source_place, 0), e2e::ListArea(*target_place).center());
        }
        return testpeers::WaitFor([&] { return testpeers::ReadFile(copy) == bytes; }, 20);
      },
      120))
      << from.Log() << to.Log() << program.quolt->Log();
  e2e::KeepScreen(e2e::Display(), "e2e-secure-server-to-server.png");
  EXPECT_TRUE(to.LogShows("PORT", 30) || to.LogShows("EPRT", 1)) << "relayed through the program\n" << to.Log();
  program.quolt->End();
}
