// Quolt over SFTP as a person uses it: a real sshd on 127.0.0.1 whose host
// key the person has never seen, logins by password and by a key kept under
// a passphrase, every question asked in Quolt's own sheets (ssh asks through
// Askwren). The built program runs on a display of the tests' own, driven
// only by keyboard and mouse events; the screenshots stay beside the output.
#include "tests/e2e/e2e_support.h"
#include "tests/support/SSHLoginPeer.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif

namespace {

// ssh's own settings in the program's home: the passphrase key for the
// test's account, passwords for the other; no agent, no other key.
void WriteSshSettings(const e2e::QuoltProgram& quolt, const testpeers::SSHLoginPeer& peer) {
  const std::string folder = quolt.Home() + "/.ssh";
  testpeers::WriteFile(folder + "/config", "Host *\n  IdentitiesOnly yes\n  IdentityFile " + peer.Server().Folder() +
                                               "/id_pass\n  IdentityAgent none\n  KbdInteractiveAuthentication no\n"
                                               "Match user " +
                                               peer.PasswordUser() + "\n  PubkeyAuthentication no\n");
  chmod(folder.c_str(), 0700);
}

// The sheet that shows next on the transfer window, once it is painted: a
// window of the program's that is none of its main windows and was not
// answered before.
std::string NextSheet(std::vector<std::string>& answered) {
  std::string sheet;
  testpeers::WaitFor(
      [&] {
        for (const std::string& id : e2e::Windows(e2e::Display(), ".*")) {
          if (std::find(answered.begin(), answered.end(), id) != answered.end()) continue;
          const std::string title = e2e::Display().WindowTitle(id);
          if (title.find("127.0.0.1") != std::string::npos || title.find("Quolt ") == 0 || title == "New Connection")
            continue;
          if (!e2e::IsOurs(e2e::Display(), id)) continue;
          if (std::optional<QRect> place = e2e::Display().WindowPlace(id);
              place && e2e::WaitPainted(e2e::Display(), *place, 1)) {
            sheet = id;
            return true;
          }
        }
        return false;
      },
      120);
  if (sheet.empty()) {
    e2e::KeepScreen(e2e::Display(), "e2e-sftp-no-sheet.png");
    return sheet;
  }
  answered.push_back(sheet);
  e2e::Display().Activate(sheet);
  return sheet;
}

std::string KnownHosts(const e2e::QuoltProgram& quolt) {
  return testpeers::ReadFile(quolt.Home() + "/.ssh/known_hosts");
}

}  // namespace

// A first connection to a server: its host key is asked about before
// anything is sent, the password is asked in Quolt's sheet, and the folder
// lists. Then the test's own account with a key under a passphrase: the
// passphrase is asked in the same way.
TEST(EndToEndSftp, AnUnknownHostIsAskedAboutAndThePasswordOrPassphraseInQuoltsSheets) {
  ASSERT_TRUE(e2e::Display().Ready()) << e2e::Display().Log();
  testpeers::SSHLoginPeer peer;
  ASSERT_EQ(peer.Failure(), "");
  testpeers::WriteFile(peer.Server().Root() + "/over-sftp.txt", "listed over SFTP");
  const std::string sshd_log = peer.Server().Folder() + "/sshd.log";

  struct Login {
    std::string name, user, answer, accepted;
  };
  const Login logins[] = {
      {"password", peer.PasswordUser(), peer.Password(), "Accepted password for " + peer.PasswordUser()},
      {"passphrase", peer.Server().User(), testpeers::SSHLoginPeer::kPassphrase,
       "Accepted publickey for " + peer.Server().User()},
  };
  for (const Login& login : logins) {
    SCOPED_TRACE(login.name);
    e2e::QuoltProgram quolt(e2e::Display(), QUOLT_BINARY, {}, {}, true);
    WriteSshSettings(quolt, peer);
    const std::string front = e2e::WaitForFirstWindow(e2e::Display());
    ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt.Log();
    e2e::Account account{"127.0.0.1", login.user, "", "", int(peer.Server().Port()), 1};
    ASSERT_FALSE(
        e2e::ConnectThroughTheForm(e2e::Display(), front, account, "e2e-sftp-form-" + login.name + ".png").empty())
        << "no New Connection form, or its protocol menu did not open\n"
        << quolt.Log();

    std::vector<std::string> answered;
    // No password was given in the form: the password sheet comes first.
    // For the key login it is left empty; ssh then asks for the passphrase.
    std::string sheet = NextSheet(answered);
    ASSERT_FALSE(sheet.empty()) << "no password sheet\n" << quolt.Log();
    e2e::KeepScreen(e2e::Display(), "e2e-sftp-password-" + login.name + ".png", sheet);
    if (login.name == "password") e2e::Display().Type(login.answer);
    e2e::Display().Key("Return");

    sheet = NextSheet(answered);
    ASSERT_FALSE(sheet.empty()) << "the unknown host key was not asked about\n" << quolt.Log();
    e2e::KeepScreen(e2e::Display(), "e2e-sftp-host-key-" + login.name + ".png", sheet);
    // Nothing is accepted or sent while the question is open.
    EXPECT_EQ(KnownHosts(quolt), "");
    EXPECT_EQ(testpeers::ReadFile(sshd_log).find(login.accepted), std::string::npos);
    // Connect, the sheet's default button.
    e2e::Display().Key("Return");

    if (login.name == "passphrase") {
      sheet = NextSheet(answered);
      ASSERT_FALSE(sheet.empty()) << "the key's passphrase was not asked\n" << quolt.Log();
      e2e::KeepScreen(e2e::Display(), "e2e-sftp-passphrase.png", sheet);
      e2e::Display().Type(login.answer);
      e2e::Display().Key("Return");
    }

    EXPECT_TRUE(testpeers::WaitFor(
        [&] { return testpeers::ReadFile(sshd_log).find(login.accepted) != std::string::npos; }, 120))
        << testpeers::ReadFile(sshd_log) << quolt.Log();
    // The server's key (ssh may hash the host's name).
    const std::string host_key = testpeers::ReadFile(peer.Server().Folder() + "/hostkey.pub");
    const std::string key_text = host_key.substr(0, host_key.rfind(' '));
    EXPECT_NE(KnownHosts(quolt).find(key_text), std::string::npos) << "the accepted host key was not kept";
    const std::string window = e2e::Display().WaitForWindow("127\\.0\\.0\\.1", 60);
    ASSERT_FALSE(window.empty()) << "no transfer window\n" << quolt.Log();
    std::optional<QRect> place = e2e::Display().WindowPlace(window);
    ASSERT_TRUE(place.has_value());
    EXPECT_TRUE(e2e::WaitPainted(e2e::Display(), e2e::ListArea(*place), 60)) << "the list shows no rows\n"
                                                                             << quolt.Log();
    e2e::KeepScreen(e2e::Display(), "e2e-sftp-listing-" + login.name + ".png", window);
    EXPECT_TRUE(e2e::Alerts(e2e::Display()).empty()) << "a sheet or alert is left open";
    quolt.End();
  }
}
