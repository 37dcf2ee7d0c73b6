// Names beyond ASCII as a person meets them on today's servers: German,
// Japanese and Cyrillic names list as they are, Get brings them to the
// Desktop under the same names, a file dragged in goes up under its own name
// and comes back by Get, and New Folder makes "Ordner-äöü-日本". Against
// pyftpdlib (which says it takes UTF-8), vsftpd (which does not say so) and
// the same vsftpd with a Latin-1 choice kept from before; then a server that
// speaks Latin-1: its names still come right, and a
// name it cannot carry is refused with its characters named. The built
// program runs on the tests' display with a window manager, driven by
// keyboard and mouse.
#include "tests/e2e/e2e_support.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

constexpr const char* kPassword = "Pw-e2e-utf8-4q";

testpeers::XSession& X() { return e2e::Display(); }

struct File {
  std::string name, bytes;
};

// On every server: "Überweisung", a Japanese and a Russian name (binary files, which no line-end conversion touches).
const std::vector<File>& ServerFiles() {
  static const std::vector<File> files{
      {"\xC3\x9C" "berweisung.bin", e2e::PatternedBytes(2100, 1)},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE8\xB3\x87\xE6\x96\x99.bin", e2e::PatternedBytes(3200, 2)},
      {"\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.bin", e2e::PatternedBytes(1500, 3)},
  };
  return files;
}
// "Grüße-東京-Москва.bin", dragged from a file manager.
const File& PutFile() {
  static const File file{"Gr\xC3\xBC\xC3\x9F" "e-\xE6\x9D\xB1\xE4\xBA\xAC-\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0.bin",
                         e2e::PatternedBytes(4800, 4)};
  return file;
}
const std::string kFolder = "Ordner-\xC3\xA4\xC3\xB6\xC3\xBC-\xE6\x97\xA5\xE6\x9C\xAC";

// The names in a folder, one a line, in order.
std::string Entries(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) names.insert(entry.path().filename());
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  return text;
}

// The names of the list's rows as Copy gives them.
std::set<std::string> ListedNames(const std::string& window, const QRect& place, size_t rows,
                                  std::string* copied_text) {
  return e2e::CopiedRowNames(X(), window, place, rows, copied_text);
}

std::string Joined(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  return text;
}

using e2e::AlertText;

// A server of the table: where its files are, and how a person reaches it.
struct Server {
  std::string what;
  std::string root;  // the folder the window lists
  e2e::Account account;
  std::map<std::string, std::string> settings;
  std::function<std::string()> log;
};

// The program connected to the server through the New Connection form, its
// transfer window painted.
struct Session {
  std::unique_ptr<e2e::QuoltProgram> quolt;
  std::string window;
  QRect place;
};

void Connect(const Server& server, Session* session) {
  session->quolt =
      std::make_unique<e2e::QuoltProgram>(X(), QUOLT_BINARY, std::vector<std::string>{}, server.settings);
  e2e::QuoltProgram& quolt = *session->quolt;
  const std::string front = e2e::WaitForFirstWindow(X());
  ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt.Log();
  ASSERT_FALSE(e2e::ConnectThroughTheForm(X(), front, server.account).empty())
      << "no New Connection form\n"
      << quolt.Log();
  session->window = X().WaitForWindow("127\\.0\\.0\\.1:" + std::to_string(server.account.port), 120);
  ASSERT_FALSE(session->window.empty()) << "no transfer window\n" << quolt.Log() << server.log();
  std::optional<QRect> place;
  ASSERT_TRUE(testpeers::WaitFor([&] { return (place = X().WindowPlace(session->window)).has_value(); }, 30));
  session->place = *place;
  ASSERT_TRUE(e2e::WaitPainted(X(), e2e::ListArea(*place), 60)) << "the list shows no rows\n" << quolt.Log();
}

// The file dragged from a file manager's window onto the list, until the
// server's disk holds it.
bool PutByDrag(const Session& session, const File& file, const std::string& on_server) {
  testpeers::TempFolder documents("e2e-utf8-put");
  testpeers::WriteFile(documents / file.name, file.bytes);
  return e2e::DropFiles(X(), DRAG_SOURCE_BINARY, {documents / file.name}, session.place,
                        [&] { return testpeers::ReadFile(on_server) == file.bytes; });
}

// New Folder by its key, the name pasted into its sheet, then Return.
void NewFolder(const Session& session, const std::string& name) {
  e2e::ClipboardOwner clipboard(X(), name);
  X().Activate(session.window);
  X().Key("ctrl+shift+n");
  const std::string sheet = e2e::WaitForAlert(X(), 60);
  ASSERT_FALSE(sheet.empty()) << "no New Folder sheet\n" << session.quolt->Log();
  X().Activate(sheet);
  X().Key("ctrl+a");
  X().Key("ctrl+v");
  e2e::KeepScreen(X(), "e2e-utf8-new-folder.png", session.window);
  X().Key("Return");
  // Gone before the caller looks for what comes next, which may be an alert.
  ASSERT_TRUE(testpeers::WaitFor(
      [&] {
        const std::vector<std::string> open = e2e::Alerts(X());
        return std::find(open.begin(), open.end(), sheet) == open.end();
      },
      60))
      << "the New Folder sheet stays\n"
      << session.quolt->Log();
}

}  // namespace

TEST(EndToEndUTF8, NamesInGermanJapaneseAndCyrillicListGetPutAndMakeAFolderOnEachServer) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer pyftpdlib(0, kPassword);
  testpeers::Vsftpd vsftpd;
  std::vector<Server> servers;
  servers.push_back({"pyftpdlib, which lists UTF8 among its features",
                     pyftpdlib.Root() + "/pub",
                     {"127.0.0.1", pyftpdlib.User(), kPassword, "/pub/", pyftpdlib.Port()},
                     {},
                     [&] { return pyftpdlib.Log(); }});
  if (vsftpd.Available()) {
    const e2e::Account account{"127.0.0.1", vsftpd.User(), vsftpd.Password(), "", vsftpd.Port()};
    servers.push_back({"vsftpd, which does not say UTF8", vsftpd.Root(), account, {}, [&] {
                         return vsftpd.Log();
                       }});
    // The server's encoding chosen before UTF-8 was the default: it stays
    // chosen, and the names the server sends in UTF-8 still come and go right.
    servers.push_back({"vsftpd, with Latin-1 chosen before",
                       vsftpd.Root(),
                       account,
                       {{"PreferredEncoding", "<integer>513</integer>"}},
                       [&] { return vsftpd.Log(); }});
  } else {
    ADD_FAILURE() << "no vsftpd: " << vsftpd.Why();
  }

  for (const Server& server : servers) {
    SCOPED_TRACE(server.what);
    std::error_code ignored;
    std::filesystem::create_directories(server.root, ignored);
    for (const File& file : ServerFiles()) testpeers::WriteFile(server.root + "/" + file.name, file.bytes);
    Session session;
    ASSERT_NO_FATAL_FAILURE(Connect(server, &session));
    e2e::QuoltProgram& quolt = *session.quolt;

    // The names list as they are.
    std::set<std::string> listed;
    std::string copied;
    auto lists = [&](const std::vector<std::string>& wanted) {
      return testpeers::WaitFor(
          [&] {
            listed = ListedNames(session.window, session.place, wanted.size() + 1, &copied);
            return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& name) { return listed.count(name); });
          },
          60);
    };
    std::vector<std::string> names;
    for (const File& file : ServerFiles()) names.push_back(file.name);
    EXPECT_TRUE(lists(names)) << "listed:\n" << Joined(listed) << "copied:\n" << copied << "\n" << quolt.Log();
    e2e::KeepScreen(X(), "e2e-utf8-listed-" + std::to_string(&server - servers.data()) + ".png", session.window);

    // A file dragged in goes up under its own name, and lists so.
    std::vector<File> all = ServerFiles();
    {
      const std::string put_on_server = server.root + "/" + PutFile().name;
      ASSERT_TRUE(PutByDrag(session, PutFile(), put_on_server))
          << "on the server:\n"
          << Entries(server.root) << server.log() << quolt.Log();
      names.push_back(PutFile().name);
      all.push_back(PutFile());
      EXPECT_TRUE(lists(names)) << "listed:\n" << Joined(listed) << "copied:\n" << copied << "\n" << quolt.Log();
    }

    // Get of every row brings each file to the Desktop under its name.
    X().Activate(session.window);
    X().Key("ctrl+a");
    X().Key("ctrl+g");
    auto all_down = [&] {
      return std::all_of(all.begin(), all.end(), [&](const File& file) {
        return testpeers::ReadFile(quolt.Desktop() + "/" + file.name) == file.bytes;
      });
    };
    EXPECT_TRUE(testpeers::WaitFor(all_down, 120))
        << "on the Desktop:\n"
        << Entries(quolt.Desktop()) << server.log() << quolt.Log();

    // New Folder makes the folder under its name.
    ASSERT_NO_FATAL_FAILURE(NewFolder(session, kFolder));
    EXPECT_TRUE(testpeers::WaitFor([&] { return std::filesystem::is_directory(server.root + "/" + kFolder); }, 60))
        << "on the server:\n"
        << Entries(server.root) << server.log() << quolt.Log();
    EXPECT_TRUE(e2e::Alerts(X()).empty()) << quolt.Log();
    quolt.End();

    for (const File& file : all) ::unlink((server.root + "/" + file.name).c_str());
    std::filesystem::remove(server.root + "/" + kFolder, ignored);
  }
}

TEST(EndToEndUTF8, ALatin1ServerStillListsGetsAndTakesItsNamesAndAFolderItCannotNameIsRefusedByItsCharacters) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::Latin1FtpServer latin1(kPassword);
  const std::string root = latin1.Root();
  const std::vector<File> files{
      {"\xC3\x9C" "berweisung.bin", e2e::PatternedBytes(2100, 5)},
      {"Caf\xC3\xA9-\xC3\x91" "and\xC3\xBA.bin", e2e::PatternedBytes(1700, 6)},
  };
  for (const File& file : files) testpeers::WriteFile(root + "/" + file.name, file.bytes);
  const int port = latin1.Port();
  auto log = [&] { return latin1.Log(); };
  const Server server{"a Latin-1 server",
                      root,
                      {"127.0.0.1", "person", kPassword, "", port},
                      {{"PreferredEncoding", "<integer>513</integer>"}},
                      log};
  Session session;
  ASSERT_NO_FATAL_FAILURE(Connect(server, &session));
  e2e::QuoltProgram& quolt = *session.quolt;
  EXPECT_EQ(log().find("OPTS UTF8"), std::string::npos) << log();

  // Its Latin-1 names come to the Desktop under their names. Keys that
  // came before a loaded machine's list was ready to take them are pressed
  // again, while no file has been asked for.
  testpeers::WaitFor(
      [&] {
        X().Activate(session.window);
        X().Key("ctrl+a");
        X().Key("ctrl+g");
        return testpeers::WaitFor([&] { return log().find("command RETR") != std::string::npos; }, 30);
      },
      120);
  auto all_down = [&](const std::vector<File>& wanted) {
    return testpeers::WaitFor(
        [&] {
          return std::all_of(wanted.begin(), wanted.end(), [&](const File& file) {
            return testpeers::ReadFile(quolt.Desktop() + "/" + file.name) == file.bytes;
          });
        },
        120);
  };
  EXPECT_TRUE(all_down(files)) << "on the Desktop:\n" << Entries(quolt.Desktop()) << log() << quolt.Log();
  // The server was sent each name as its Latin-1 bytes (its log shows them
  // as it read them).
  EXPECT_NE(log().find("command RETR \xC3\x9C" "berweisung.bin"), std::string::npos) << log();

  // A name it can carry goes up as Latin-1 and is stored under that name.
  const File put{"Gr\xC3\xBC\xC3\x9F" "e.bin", e2e::PatternedBytes(3300, 7)};
  EXPECT_TRUE(PutByDrag(session, put, root + "/" + put.name)) << "on the server:\n"
                                                              << Entries(root) << log() << quolt.Log();

  // A folder whose name Latin-1 lacks two characters of: nothing is sent,
  // and the alert names them.
  ASSERT_NO_FATAL_FAILURE(NewFolder(session, kFolder));
  const std::string alert = e2e::WaitForAlert(X(), 60);
  ASSERT_FALSE(alert.empty()) << "no alert\n" << quolt.Log();
  e2e::KeepScreen(X(), "e2e-utf8-not-in-latin1.png");
  std::string shown;
  const bool named = testpeers::WaitFor(
      [&] {
        shown = AlertText(alert);
        // The characters named on their own, not only inside the folder's name.
        return shown.find("has no \"\xE6\x97\xA5\xE6\x9C\xAC\"") != std::string::npos;
      },
      30);
  EXPECT_TRUE(named) << "the alert says: " << shown << "\n" << quolt.Log();
  EXPECT_EQ(shown.find("parameter"), std::string::npos) << shown;
  EXPECT_EQ(log().find("command MKD"), std::string::npos) << log();
  EXPECT_FALSE(std::filesystem::exists(root + "/Ordner-\xC3\xA4\xC3\xB6\xC3\xBC-__"));
  X().Activate(alert);
  X().Key("Return");
  EXPECT_TRUE(e2e::WaitForNoAlert(X(), 30));
  quolt.End();
}
