// One folder holding names in Latin-1 and in UTF-8 side by side, as a
// server that never says which encoding it takes gathers them from clients
// of different years (vsftpd keeps every name as the bytes it was sent).
// With Latin-1 chosen for servers, the window lists each name as it is,
// whichever kind the server sends first, and a Get of every row brings each
// file to the Desktop under its name with its bytes. The built program runs
// on the tests' display with a window manager, driven by keyboard and mouse.
#include "tests/e2e/e2e_support.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif

namespace {

testpeers::XSession& X() { return e2e::Display(); }

struct File {
  std::string name;   // as a person reads it (UTF-8)
  std::string bytes;  // the name on the server's disk
  std::string data;
};

// The files put on the server under their bytes, the program started with
// the preferences and connected through its New Connection form; the
// transfer window and its place once its list shows rows.
void ConnectToServedFiles(testpeers::Vsftpd& server, const std::vector<File>& files,
                          const std::map<std::string, std::string>& preferences,
                          std::unique_ptr<e2e::QuoltProgram>& quolt, std::string& window, QRect& place) {
  for (const File& file : files) testpeers::WriteFile(server.Root() + "/" + file.bytes, file.data);
  ASSERT_EQ(std::system(("chown -R quoltftp: '" + server.Root() + "'").c_str()), 0);
  quolt = std::make_unique<e2e::QuoltProgram>(X(), QUOLT_BINARY, std::vector<std::string>{}, preferences);
  const std::string front = e2e::WaitForFirstWindow(X());
  ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt->Log();
  const e2e::Account account{"127.0.0.1", server.User(), server.Password(), "", server.Port()};
  ASSERT_FALSE(e2e::ConnectThroughTheForm(X(), front, account).empty()) << "no New Connection form\n" << quolt->Log();
  window = X().WaitForWindow("127\\.0\\.0\\.1:" + std::to_string(server.Port()), 120);
  ASSERT_FALSE(window.empty()) << "no transfer window\n" << quolt->Log() << server.Log();
  std::optional<QRect> at;
  ASSERT_TRUE(testpeers::WaitFor([&] { return (at = X().WindowPlace(window)).has_value(); }, 30));
  place = *at;
  ASSERT_TRUE(e2e::WaitPainted(X(), e2e::ListArea(place), 60)) << "the list shows no rows\n" << quolt->Log();
}

}  // namespace

TEST(EndToEndMixedNames, Latin1AndUTF8NamesInOneFolderListRightAndAGetOfAllBringsEachDown) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  testpeers::Vsftpd server;
  QUOLT_REQUIRE_PEER(server);
  // vsftpd lists in byte order: "Grüße" (Latin-1) comes before the UTF-8
  // names, "Ärger" and "Übung" (Latin-1) after them, the Russian name
  // (UTF-8) between those two. Binary files, which no line-end conversion
  // touches.
  const std::vector<File> files{
      {"Gr\xC3\xBC\xC3\x9F" "e.bin", "Gr\xFC\xDF" "e.bin", e2e::PatternedBytes(1300, 11)},
      {"\xC3\x9C" "berweisung.bin", "\xC3\x9C" "berweisung.bin", e2e::PatternedBytes(2100, 12)},
      {"\xC3\x84rger.bin", "\xC4rger.bin", e2e::PatternedBytes(1700, 13)},
      {"\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.bin", "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.bin",
       e2e::PatternedBytes(900, 14)},
      {"\xC3\x9C" "bung.bin", "\xDC" "bung.bin", e2e::PatternedBytes(2500, 15)},
      {"\xE6\x97\xA5\xE6\x9C\xAC.bin", "\xE6\x97\xA5\xE6\x9C\xAC.bin", e2e::PatternedBytes(3100, 16)},
  };
  std::unique_ptr<e2e::QuoltProgram> started;
  std::string window;
  QRect at;
  ASSERT_NO_FATAL_FAILURE(
      ConnectToServedFiles(server, files, {{"PreferredEncoding", "<integer>513</integer>"}}, started, window, at));
  e2e::QuoltProgram& quolt = *started;
  const std::optional<QRect> place = at;

  // Every name lists as it is, and no other.
  std::set<std::string> wanted;
  for (const File& file : files) wanted.insert(file.name);
  std::set<std::string> listed;
  std::string copied;
  EXPECT_TRUE(testpeers::WaitFor(
      [&] {
        listed = e2e::CopiedRowNames(X(), window, *place, files.size() + 1, &copied);
        return listed == wanted;
      },
      60))
      << "listed:\n"
      << e2e::NameLines(listed) << "copied:\n"
      << copied << "\n"
      << quolt.Log();
  e2e::KeepScreen(X(), "e2e-mixed-names-listed.png", window);

  // Get of every row: each file comes down under its name with its bytes.
  X().Activate(window);
  X().Key("ctrl+a");
  X().Key("ctrl+g");
  EXPECT_TRUE(testpeers::WaitFor(
      [&] {
        return std::all_of(files.begin(), files.end(), [&](const File& file) {
          return testpeers::ReadFile(quolt.Desktop() + "/" + file.name) == file.data;
        });
      },
      120))
      << "on the Desktop:\n"
      << e2e::NameLines(e2e::FolderNames(quolt.Desktop())) << server.Log() << quolt.Log();
  EXPECT_EQ(e2e::FolderNames(quolt.Desktop()), wanted);
  EXPECT_TRUE(e2e::Alerts(X()).empty()) << quolt.Log();
  quolt.End();
}

// Names that are not UTF-8 under the default setting read as Latin-1 (with
// Windows-1252's characters for 0x80 to 0x9F); and with Latin-1 chosen, a
// folder holding "Übung" both in UTF-8 and in Latin-1 bytes lists the
// second (by vsftpd's byte order) with its bytes shown. Either way a Get of
// every row brings each file down with its own bytes.
TEST(EndToEndMixedNames, NamesThatReadAlikeOrAreNotUTF8ListApartAndEachGetBringsItsOwnFile) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  const struct {
    const char* what;
    std::map<std::string, std::string> preferences;
    std::vector<File> files;
  } cases[] = {
      {"the default setting",
       {},
       {{"\xC3\x9C" "bung.bin", "\xDC" "bung.bin", e2e::PatternedBytes(1100, 21)},
        {"caf\xC3\xA9.bin", "caf\xE9.bin", e2e::PatternedBytes(1500, 22)},
        {"\xE2\x82\xAC" "uro.bin", "\x80" "uro.bin", e2e::PatternedBytes(700, 23)}}},
      {"Latin-1 chosen",
       {{"PreferredEncoding", "<integer>513</integer>"}},
       {{"\xC3\x9C" "bung.bin", "\xC3\x9C" "bung.bin", e2e::PatternedBytes(1300, 24)},
        {"\\xDCbung.bin", "\xDC" "bung.bin", e2e::PatternedBytes(2300, 25)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testpeers::Vsftpd server;
    QUOLT_REQUIRE_PEER(server);
    std::unique_ptr<e2e::QuoltProgram> started;
    std::string window;
    QRect at;
    ASSERT_NO_FATAL_FAILURE(ConnectToServedFiles(server, c.files, c.preferences, started, window, at));
    e2e::QuoltProgram& quolt = *started;
    const std::optional<QRect> place = at;

    // Copy gives each row's URL, which joins the name to the folder's path:
    // there a leading backslash counts as a separator, so the name shown as
    // "\xDCbung.bin" is read back without it. The Get below brings it down
    // under the whole name shown.
    std::set<std::string> wanted, read_back;
    for (const File& file : c.files) {
      wanted.insert(file.name);
      read_back.insert(file.name.substr(file.name.find_first_not_of('\\')));
    }
    std::set<std::string> listed;
    std::string copied;
    EXPECT_TRUE(testpeers::WaitFor(
        [&] {
          listed = e2e::CopiedRowNames(X(), window, *place, c.files.size() + 1, &copied);
          return listed == read_back;
        },
        60))
        << "listed:\n"
        << e2e::NameLines(listed) << "copied:\n"
        << copied << "\n"
        << quolt.Log();

    X().Activate(window);
    X().Key("ctrl+a");
    X().Key("ctrl+g");
    EXPECT_TRUE(testpeers::WaitFor(
        [&] {
          return std::all_of(c.files.begin(), c.files.end(), [&](const File& file) {
            return testpeers::ReadFile(quolt.Desktop() + "/" + file.name) == file.data;
          });
        },
        120))
        << "on the Desktop:\n"
        << e2e::NameLines(e2e::FolderNames(quolt.Desktop())) << server.Log() << quolt.Log();
    EXPECT_EQ(e2e::FolderNames(quolt.Desktop()), wanted);
    EXPECT_TRUE(e2e::Alerts(X()).empty()) << quolt.Log();
    quolt.End();
  }
}

// Each row keeps the bytes the server sent its name in, also when its
// folder is shown again from the listing cache after a listing of another
// folder whose name of the same reading came in the other bytes. With
// Latin-1 chosen, "a-twins" holds "Übung.bin" in UTF-8 and in Latin-1 bytes
// (shown as "\xDCbung.bin"), "b-other" holds it in Latin-1 alone. Reached
// again by Alt+Up and Return, "a-twins" lists from the cache, and a Get of
// its rows brings each file down with its own content.
TEST(EndToEndMixedNames, RowsOfAFolderShownFromTheCacheBringTheirOwnFiles) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  testpeers::Vsftpd server;
  QUOLT_REQUIRE_PEER(server);
  const std::vector<File> files{
      {"a-twins/\xC3\x9C" "bung.bin", "a-twins/\xC3\x9C" "bung.bin", e2e::PatternedBytes(1400, 31)},
      {"a-twins/\\xDCbung.bin", "a-twins/\xDC" "bung.bin", e2e::PatternedBytes(2600, 32)},
      {"b-other/\xC3\x9C" "bung.bin", "b-other/\xDC" "bung.bin", e2e::PatternedBytes(900, 33)},
  };
  // Files that have stood unchanged for years: their folders' listings are
  // shown again from the cache.
  for (const File& file : files) {
    const std::string path = server.Root() + "/" + file.bytes;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    testpeers::WriteFile(path, file.data);
  }
  for (const std::string& path :
       {files[0].bytes, files[1].bytes, files[2].bytes, std::string("a-twins"), std::string("b-other")}) {
    const struct timeval years_ago[2] = {{1262304000, 0}, {1262304000, 0}};  // 2010-01-01
    ASSERT_EQ(::utimes((server.Root() + "/" + path).c_str(), years_ago), 0) << path;
  }
  std::unique_ptr<e2e::QuoltProgram> started;
  std::string window;
  QRect place;
  ASSERT_NO_FATAL_FAILURE(
      ConnectToServedFiles(server, {}, {{"PreferredEncoding", "<integer>513</integer>"}}, started, window, place));
  e2e::QuoltProgram& quolt = *started;

  // The folder chosen by keys (Home, then Down as often as given) opens
  // with Return, pressed again while the listing has not come yet.
  auto open_folder = [&](int downs, const std::string& name) {
    return testpeers::WaitFor(
        [&] {
          X().Activate(window);
          X().Key("Home");
          for (int i = 0; i < downs; ++i) X().Key("Down");
          X().Key("Return");
          return X().WaitForWindow(" -- " + name + "$", 10) == window;
        },
        90) &&
           e2e::WaitForListed(X(), quolt, window, &place);
  };
  auto go_up = [&](const std::string& from) {
    return testpeers::WaitFor(
        [&] {
          X().Activate(window);
          X().Key("alt+Up");
          return testpeers::WaitFor([&] { return X().WaitForWindow(" -- " + from + "$", 1) != window; }, 10);
        },
        90) &&
           e2e::WaitForListed(X(), quolt, window, &place);
  };
  ASSERT_TRUE(open_folder(0, "a-twins")) << quolt.Log();
  ASSERT_TRUE(go_up("a-twins")) << quolt.Log();
  ASSERT_TRUE(open_folder(1, "b-other")) << quolt.Log();
  ASSERT_TRUE(go_up("b-other")) << quolt.Log();
  const size_t listings_before = server.Log().size();
  ASSERT_TRUE(open_folder(0, "a-twins")) << quolt.Log();
  e2e::KeepScreen(X(), "e2e-mixed-names-from-cache.png", window);

  X().Activate(window);
  X().Key("ctrl+a");
  X().Key("ctrl+g");
  const std::set<std::string> wanted{"\xC3\x9C" "bung.bin", "\\xDCbung.bin"};
  EXPECT_TRUE(testpeers::WaitFor([&] { return e2e::FolderNames(quolt.Desktop()) == wanted; }, 120))
      << "on the Desktop:\n"
      << e2e::NameLines(e2e::FolderNames(quolt.Desktop())) << server.Log() << quolt.Log();
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(files[i].name);
    const std::string name = files[i].name.substr(files[i].name.find('/') + 1);
    EXPECT_TRUE(testpeers::WaitFor([&] { return testpeers::ReadFile(quolt.Desktop() + "/" + name) == files[i].data; },
                                   60))
        << "got " << testpeers::ReadFile(quolt.Desktop() + "/" + name).size() << " bytes\n"
        << server.Log().substr(listings_before) << quolt.Log();
  }
  EXPECT_TRUE(e2e::Alerts(X()).empty()) << quolt.Log();
  quolt.End();
}
