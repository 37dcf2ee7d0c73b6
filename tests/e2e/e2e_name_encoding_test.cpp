// Names beyond ASCII as a person puts them on servers through the window:
// files dropped on the window of a server that speaks Latin-1 go up as the
// Latin-1 bytes of their names and list back as they were, while a name
// Latin-1 cannot carry is left out with its characters named and the other
// files of the same Put still go; and over SFTP (a real sshd) German,
// Japanese and Cyrillic names list, come to the Desktop, go up and name a
// new folder as they are, whatever encoding is chosen for FTP servers. The
// built program runs on the tests' display with a window manager, driven by
// keyboard and mouse.
#include "tests/e2e/e2e_support.h"
#include "tests/support/SSHServer.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif
#ifndef DRAG_SOURCE_BINARY
#error "DRAG_SOURCE_BINARY must name the drag source"
#endif

namespace {

constexpr const char* kPassword = "Pw-e2e-encoding-8k";
const char* const kLatin1Choice = "<integer>513</integer>";

testpeers::XSession& X() { return e2e::Display(); }

struct File {
  std::string name, bytes;
};

// The program connected through the New Connection form, its transfer
// window's list painted.
struct Session {
  std::unique_ptr<e2e::QuoltProgram> quolt;
  std::string window;
  QRect place;
};

void Connect(const e2e::Account& account, const std::map<std::string, std::string>& settings, bool own_user_home,
             const std::function<void(const e2e::QuoltProgram&)>& before, Session* session) {
  session->quolt = std::make_unique<e2e::QuoltProgram>(X(), QUOLT_BINARY, std::vector<std::string>{}, settings,
                                                       own_user_home);
  e2e::QuoltProgram& quolt = *session->quolt;
  if (before) before(quolt);
  const std::string front = e2e::WaitForFirstWindow(X());
  ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt.Log();
  ASSERT_FALSE(e2e::ConnectThroughTheForm(X(), front, account).empty()) << "no New Connection form\n" << quolt.Log();
  session->window = X().WaitForWindow("127\\.0\\.0\\.1:" + std::to_string(account.port), 120);
  ASSERT_FALSE(session->window.empty()) << "no transfer window\n" << quolt.Log();
  std::optional<QRect> place;
  ASSERT_TRUE(testpeers::WaitFor([&] { return (place = X().WindowPlace(session->window)).has_value(); }, 30));
  session->place = *place;
  ASSERT_TRUE(e2e::WaitPainted(X(), e2e::ListArea(*place), 60)) << "the list shows no rows\n" << quolt.Log();
}

// Waits until the window lists every name wanted, read by Copy row by row.
bool Lists(const Session& session, const std::vector<std::string>& wanted, size_t rows, std::set<std::string>* listed,
           std::string* copied) {
  return testpeers::WaitFor(
      [&] {
        *listed = e2e::CopiedRowNames(X(), session.window, session.place, rows, copied);
        return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& name) { return listed->count(name); });
      },
      60);
}

}  // namespace

// One Put of three files and a folder dropped together on the window of a
// Latin-1 server: the two files whose names Latin-1 holds go up as its
// bytes and list back; the Japanese file and folder are left out, their
// characters named in the program's own words (no "Server responded"), and
// nothing is stored under a name made of "_".
TEST(EndToEndNameEncoding, APutToALatin1ServerSendsItsBytesListsBackAndLeavesOutOnlyTheNameItCannotCarry) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::Latin1FtpServer server(kPassword);
  const std::string already = "Caf\xC3\xA9.bin";
  testpeers::WriteFile(server.Root() + "/" + already, e2e::PatternedBytes(900, 1));
  Session session;
  ASSERT_NO_FATAL_FAILURE(Connect({"127.0.0.1", server.User(), kPassword, "", server.Port()},
                                  {{"PreferredEncoding", kLatin1Choice}}, false, nullptr, &session));
  e2e::QuoltProgram& quolt = *session.quolt;

  // "Überweisung.txt", "日本.txt", "Ärger.txt": no line ends, which a text
  // upload could change.
  const File transfer{"\xC3\x9C" "berweisung.txt", "Transfer order 4711, EUR 12.50"};
  const File japanese{"\xE6\x97\xA5\xE6\x9C\xAC.txt", "Japanese name"};
  const File trouble{"\xC3\x84rger.txt", "Another Latin-1 name"};
  testpeers::TempFolder documents("e2e-latin1-put");
  std::vector<std::string> paths;
  for (const File& file : {transfer, japanese, trouble}) {
    testpeers::WriteFile(documents / file.name, file.bytes);
    paths.push_back(documents / file.name);
  }
  // A folder "東京" with a file in it: left out whole.
  const std::string tokyo = "\xE6\x9D\xB1\xE4\xBA\xAC";
  testpeers::WriteFile(documents / tokyo + "/inside.txt", "in a folder Latin-1 cannot name");
  paths.push_back(documents / tokyo);
  auto stored = [&](const File& file) { return testpeers::ReadFile(server.Root() + "/" + file.name) == file.bytes; };
  EXPECT_TRUE(e2e::DropFiles(X(), DRAG_SOURCE_BINARY, paths, session.place,
                             [&] { return stored(transfer) && stored(trouble); }))
      << "on the server:\n"
      << e2e::NameLines(e2e::FolderNames(server.Root())) << server.Log() << quolt.Log();

  // The put's end names what it left out, by their characters.
  const std::string alert = e2e::WaitForAlert(X(), 120);
  ASSERT_FALSE(alert.empty()) << "no alert\n" << quolt.Log();
  e2e::KeepScreen(X(), "e2e-name-encoding-left-out.png");
  std::string shown;
  EXPECT_TRUE(testpeers::WaitFor(
      [&] {
        shown = e2e::AlertText(alert);
        return shown.find("has no \"\xE6\x97\xA5\xE6\x9C\xAC\"") != std::string::npos &&
               shown.find("has no \"" + tokyo + "\"") != std::string::npos;
      },
      30))
      << "the alert says: " << shown << "\n"
      << quolt.Log();
  EXPECT_EQ(shown.find("parameter"), std::string::npos) << shown;
  // No server said why: the reasons are the program's own.
  EXPECT_EQ(shown.find("Server responded"), std::string::npos) << shown;
  X().Activate(alert);
  X().Key("Return");
  EXPECT_TRUE(e2e::WaitForNoAlert(X(), 30));

  // The names went as their Latin-1 bytes, and only those two were stored.
  const std::string log = server.Log();
  EXPECT_NE(log.find("bytes STOR " + e2e::Hex("\xDC" "berweisung.txt") + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("bytes STOR " + e2e::Hex("\xC4rger.txt") + "\n"), std::string::npos) << log;
  EXPECT_EQ(server.Commands("STOR"), 2u) << log;
  EXPECT_EQ(server.Commands("MKD"), 0u) << log;
  EXPECT_EQ(e2e::FolderNames(server.Root()), (std::set<std::string>{already, transfer.name, trouble.name}))
      << e2e::NameLines(e2e::FolderNames(server.Root()));

  // Listed again from the server (Refresh), the names read as they were.
  const size_t listings = server.Commands("LIST");
  X().Activate(session.window);
  X().Key("ctrl+r");
  EXPECT_TRUE(testpeers::WaitFor([&] { return server.Commands("LIST") > listings; }, 60)) << server.Log();
  std::set<std::string> listed;
  std::string copied;
  EXPECT_TRUE(Lists(session, {already, transfer.name, trouble.name}, 4, &listed, &copied))
      << "listed:\n"
      << e2e::NameLines(listed) << "copied:\n"
      << copied << quolt.Log();
  EXPECT_EQ(listed.count(japanese.name), 0u);
  EXPECT_TRUE(e2e::Alerts(X()).empty()) << quolt.Log();
  quolt.End();
}

// Over SFTP names are UTF-8 whatever encoding is chosen for FTP servers: a
// choice of Latin-1 kept from before changes nothing.
TEST(EndToEndNameEncoding, SftpNamesInGermanJapaneseAndCyrillicListGetPutAndNameAFolder) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  testpeers::SSHServer server;
  ASSERT_EQ(server.Failure(), "");
  // "Überweisung.bin", "日本語の資料.bin", "Отчёт.bin".
  const std::vector<File> listed_files{
      {"\xC3\x9C" "berweisung.bin", e2e::PatternedBytes(2100, 11)},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE8\xB3\x87\xE6\x96\x99.bin", e2e::PatternedBytes(3200, 12)},
      {"\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.bin", e2e::PatternedBytes(1500, 13)},
  };
  // "Grüße-東京-Москва.bin", dropped on the window.
  const File put{"Gr\xC3\xBC\xC3\x9F" "e-\xE6\x9D\xB1\xE4\xBA\xAC-\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0.bin",
                 e2e::PatternedBytes(4800, 14)};
  const std::string folder = "Ordner-\xC3\xA4\xC3\xB6\xC3\xBC-\xE6\x97\xA5\xE6\x9C\xAC";
  // ssh as the test's account: its key, the server's host key known.
  const std::string ssh_settings = testpeers::ReadFile(server.Folder() + "/ssh_config") + "  IdentityAgent none\n";

  struct Choice {
    const char* what;
    std::map<std::string, std::string> settings;
  };
  const Choice choices[] = {{"UTF-8, the default", {}},
                            {"Latin-1 chosen before", {{"PreferredEncoding", kLatin1Choice}}}};
  for (const Choice& choice : choices) {
    SCOPED_TRACE(choice.what);
    for (const File& file : listed_files) testpeers::WriteFile(server.Root() + "/" + file.name, file.bytes);
    Session session;
    ASSERT_NO_FATAL_FAILURE(Connect({"127.0.0.1", server.User(), "", "", int(server.Port()), 1}, choice.settings, true,
                                    [&](const e2e::QuoltProgram& quolt) {
                                      testpeers::WriteFile(quolt.Home() + "/.ssh/config", ssh_settings);
                                      chmod((quolt.Home() + "/.ssh").c_str(), 0700);
                                    },
                                    &session));
    e2e::QuoltProgram& quolt = *session.quolt;
    // No password was given: the sheet that asks for one is left empty, and
    // ssh logs in with the account's key.
    const std::string password_sheet = X().WaitForWindow("^Password$", 120);
    ASSERT_FALSE(password_sheet.empty()) << "no password sheet\n" << quolt.Log();
    X().Activate(password_sheet);
    X().Key("Return");
    ASSERT_TRUE(testpeers::WaitFor([&] { return e2e::Windows(X(), "^Password$").empty(); }, 60)) << quolt.Log();

    // The names list as they are.
    std::vector<std::string> names;
    for (const File& file : listed_files) names.push_back(file.name);
    std::set<std::string> listed;
    std::string copied;
    const bool all_listed = Lists(session, names, names.size() + 1, &listed, &copied);
    e2e::KeepScreen(X(), std::string("e2e-name-encoding-sftp-listed-") + (choice.settings.empty() ? "utf8" : "latin1") +
                             ".png");
    EXPECT_TRUE(all_listed) << "listed:\n" << e2e::NameLines(listed) << "copied:\n" << copied << quolt.Log();

    // Dropped on the window, a file goes up under its own name.
    testpeers::TempFolder documents("e2e-sftp-put");
    testpeers::WriteFile(documents / put.name, put.bytes);
    const std::string on_server = server.Root() + "/" + put.name;
    EXPECT_TRUE(e2e::DropFiles(X(), DRAG_SOURCE_BINARY, {documents / put.name}, session.place,
                               [&] { return testpeers::ReadFile(on_server) == put.bytes; }))
        << "on the server:\n"
        << e2e::NameLines(e2e::FolderNames(server.Root())) << quolt.Log();

    // Get of every row brings each file to the Desktop under its name.
    std::vector<File> all = listed_files;
    all.push_back(put);
    X().Activate(session.window);
    X().Key("ctrl+a");
    X().Key("ctrl+g");
    EXPECT_TRUE(testpeers::WaitFor(
        [&] {
          return std::all_of(all.begin(), all.end(), [&](const File& file) {
            return testpeers::ReadFile(quolt.Desktop() + "/" + file.name) == file.bytes;
          });
        },
        120))
        << "on the Desktop:\n"
        << e2e::NameLines(e2e::FolderNames(quolt.Desktop())) << quolt.Log();

    // New Folder, its name pasted into the sheet.
    {
      e2e::ClipboardOwner clipboard(X(), folder);
      X().Activate(session.window);
      X().Key("ctrl+shift+n");
      const std::string sheet = e2e::WaitForAlert(X(), 60);
      ASSERT_FALSE(sheet.empty()) << "no New Folder sheet\n" << quolt.Log();
      X().Activate(sheet);
      X().Key("ctrl+a");
      X().Key("ctrl+v");
      X().Key("Return");
      EXPECT_TRUE(
          testpeers::WaitFor([&] { return std::filesystem::is_directory(server.Root() + "/" + folder); }, 60))
          << "on the server:\n"
          << e2e::NameLines(e2e::FolderNames(server.Root())) << quolt.Log();
    }
    EXPECT_TRUE(testpeers::WaitFor([&] { return e2e::Alerts(X()).empty(); }, 30)) << quolt.Log();
    e2e::KeepScreen(X(), std::string("e2e-name-encoding-sftp-") + (choice.settings.empty() ? "utf8" : "latin1") + ".png",
                    session.window);
    quolt.End();

    std::error_code ignored;
    for (const File& file : all) std::filesystem::remove(server.Root() + "/" + file.name, ignored);
    std::filesystem::remove(server.Root() + "/" + folder, ignored);
  }
}
