// Where a Get saves and what it asks on the way, as a person meets it: with
// Preferences > Download folder set to "Ask each time", a Get shows the
// folder sheet on its window, Cancel gets nothing and says nothing, and the
// chosen folder receives the file; a file named like MacBinary that is not
// brings the question whether to get it without decoding, Yes gets its raw
// bytes and No leaves nothing half-written behind. The built program runs
// on the tests' display with a window manager against pyftpdlib on
// 127.0.0.1, driven by keyboard and mouse.
#include "tests/e2e/e2e_support.h"
#include "tests/support/Sha256.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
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

constexpr const char* kPassword = "Pw-e2e-get-5q";

testpeers::XSession& X() { return e2e::Display(); }

bool Contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

using e2e::Joined;
using e2e::LocalNames;

// A MacBinary II header for a file called name whose data fork claims
// data_length bytes: a stream that stops before them is not a proper
// MacBinary file.
std::string MacBinaryHeader(const std::string& name, unsigned data_length) {
  std::string header(128, '\0');
  header[1] = char(name.size());
  header.replace(2, name.size(), name);
  header.replace(65, 8, "TEXTttxt");
  for (int i = 0; i < 4; ++i) header[83 + i] = char((data_length >> (24 - 8 * i)) & 0xFF);
  header[122] = char(129);
  header[123] = char(129);
  // CRC-16/XMODEM of the first 124 bytes.
  unsigned crc = 0;
  for (int i = 0; i < 124; ++i) {
    crc ^= unsigned(static_cast<unsigned char>(header[i])) << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) & 0xFFFF : (crc << 1) & 0xFFFF;
  }
  header[124] = char(crc >> 8);
  header[125] = char(crc & 0xFF);
  return header;
}

// A window of the program's with a title, among those not shown before,
// once one shows; empty when none does within the time.
std::string NewWindow(const std::vector<std::string>& before, double timeout_seconds) {
  std::string shown;
  testpeers::WaitFor(
      [&] {
        for (const std::string& id : e2e::Windows(X(), ".*"))
          if (!Contains(before, id) && !X().WindowTitle(id).empty() && X().WindowPlace(id)) shown = id;
        return !shown.empty();
      },
      timeout_seconds);
  return shown;
}

// A person's Quolt with one transfer window on the server's folder.
struct Person {
  std::unique_ptr<e2e::QuoltProgram> quolt;
  std::string front, window;
  QRect place;

  void Start(bool desktop_folders = true) {
    quolt = std::make_unique<e2e::QuoltProgram>(X(), QUOLT_BINARY, std::vector<std::string>{},
                                                std::map<std::string, std::string>{}, false, desktop_folders);
    front = e2e::WaitForFirstWindow(X());
    ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt->Log();
  }

  // Edit > Preferences, the Download tab, and an item of the Download
  // folder pop-up chosen by typing its first letters: "Ask each time", or
  // "Other..." with the folder typed into its sheet.
  void SetDownloadFolder(const std::string& item, const std::string& folder = "") {
    std::string preferences;
    ASSERT_TRUE(testpeers::WaitFor(
        [&] {
          X().Activate(front);
          X().Key("alt+e");
          X().Key("Up");
          X().Key("Return");
          preferences = X().WaitForWindow("^Preferences$", 5);
          if (preferences.empty()) X().Key("Escape");
          return !preferences.empty();
        },
        60))
        << "no Preferences window\n"
        << quolt->Log();
    std::optional<QRect> at;
    ASSERT_TRUE(
        testpeers::WaitFor([&] { return (at = X().WindowPlace(preferences)) && e2e::WaitPainted(X(), *at, 1); }, 30));
    // The window's 600 x 500 layout: the tabs at (12, 12), the Download tab
    // second; its pane 25 pixels lower, the pop-up at (168, 68) in it.
    const QPoint origin = at->topLeft() + QPoint(0, at->height() - 500);
    X().Activate(preferences);
    X().Click(origin + QPoint(12 + 95, 12 + 12));
    const QPoint popup = origin + QPoint(14 + 168 + 185, 37 + 68 + 12);
    e2e::KeepScreen(X(), "e2e-get-download-pane.png", preferences);
    const std::vector<std::string> before = e2e::Windows(X(), ".*");
    X().Click(popup);
    X().Type(item);
    X().Key("Return");
    e2e::KeepScreen(X(), "e2e-get-download-folder-" + item + ".png", preferences);
    if (!folder.empty()) {
      const std::string sheet = NewWindow(before, 30);
      ASSERT_FALSE(sheet.empty()) << "no sheet to choose the download folder";
      X().Activate(sheet);
      X().Key("ctrl+a");
      X().Type(folder);
      X().Key("Return");
      ASSERT_TRUE(testpeers::WaitFor([&] { return !Contains(e2e::Windows(X(), ".*"), sheet); }, 30))
          << "the sheet stays";
    }
    ASSERT_TRUE(testpeers::WaitFor(
        [&] {
          // The key goes to Preferences only: once it has closed, another
          // press would close the window below it.
          if (!X().WindowPlace(preferences)) return true;
          X().Activate(preferences);
          if (X().ActiveWindow() == preferences) X().Key("ctrl+w");
          return X().WaitForNoWindow("^Preferences$", 3);
        },
        60))
        << "the Preferences window does not close";
  }

  void Connect(const e2e::PacedFtpServer& server) {
    e2e::Account account{"127.0.0.1", server.User(), kPassword, "/pub/", server.Port()};
    ASSERT_FALSE(e2e::ConnectThroughTheForm(X(), front, account).empty()) << "no New Connection form";
    window = X().WaitForWindow("127\\.0\\.0\\.1", 60);
    ASSERT_FALSE(window.empty()) << "no transfer window\n" << quolt->Log();
    ASSERT_TRUE(server.LogShows("command LIST", 60)) << server.Log() << quolt->Log();
    std::optional<QRect> at;
    ASSERT_TRUE(testpeers::WaitFor([&] { return (at = X().WindowPlace(window)).has_value(); }, 30));
    place = *at;
    ASSERT_TRUE(e2e::WaitPainted(X(), e2e::ListArea(place), 60)) << "the list shows no rows";
  }

  // The first row chosen and got with File > Get's key; the window that
  // comes up for it.
  std::string GetFirstRow() {
    const std::vector<std::string> before = e2e::Windows(X(), ".*");
    X().Activate(window);
    X().Click(e2e::Row(place, 0));
    X().Key("ctrl+g");
    return NewWindow(before, 60);
  }
};

}  // namespace

// "Ask each time": each Get asks for the folder on its window. Cancel puts
// the sheet away, and nothing is fetched, written or said; the folder typed
// into the sheet then receives the server's bytes, and the Desktop (where
// downloads went before) nothing. A download folder chosen in Preferences
// and gone since: the Get says so, then asks for the folder the same way.
TEST(EndToEndGet, WithoutADownloadFolderGetAsksForOneAndCancelGetsNothing) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  std::filesystem::create_directories(server.Root() + "/pub");
  const std::string bytes = e2e::PatternedBytes(300000, 31);
  testpeers::WriteFile(server.Root() + "/pub/a-report.bin", bytes);
  Person p;
  ASSERT_NO_FATAL_FAILURE(p.Start());
  ASSERT_NO_FATAL_FAILURE(p.SetDownloadFolder("Ask"));
  ASSERT_NO_FATAL_FAILURE(p.Connect(server));

  {
    SCOPED_TRACE("Cancel");
    const std::string sheet = p.GetFirstRow();
    ASSERT_FALSE(sheet.empty()) << "Get shows no folder sheet\n" << p.quolt->Log();
    e2e::KeepScreen(X(), "e2e-get-folder-sheet.png");
    X().Activate(sheet);
    X().Key("Escape");
    ASSERT_TRUE(testpeers::WaitFor([&] { return !Contains(e2e::Windows(X(), ".*"), sheet); }, 30)) << "the sheet stays";
    // Nothing says anything about it.
    EXPECT_TRUE(e2e::WaitForAlert(X(), 5).empty()) << "a cancelled Get shows an alert";
    EXPECT_EQ(server.Commands("RETR"), 0u) << server.Log();
    EXPECT_TRUE(LocalNames(p.quolt->Desktop()).empty()) << Joined(LocalNames(p.quolt->Desktop()));
  }
  {
    SCOPED_TRACE("a folder chosen");
    testpeers::TempFolder chosen("e2e-get-chosen");
    const std::string sheet = p.GetFirstRow();
    ASSERT_FALSE(sheet.empty()) << "the second Get shows no folder sheet\n" << p.quolt->Log();
    X().Activate(sheet);
    X().Key("ctrl+a");
    X().Type(chosen.Path());
    e2e::KeepScreen(X(), "e2e-get-folder-typed.png");
    X().Key("Return");
    const std::string local = chosen / "a-report.bin";
    EXPECT_TRUE(testpeers::WaitFor(
        [&] { return e2e::FileSize(local) == (long long)bytes.size() && testpeers::ReadFile(local) == bytes; }, 120))
        << "the chosen folder did not receive the file:" << Joined(LocalNames(chosen.Path())) << "\n"
        << server.Log() << p.quolt->Log();
    EXPECT_TRUE(LocalNames(p.quolt->Desktop()).empty()) << Joined(LocalNames(p.quolt->Desktop()));
    EXPECT_TRUE(e2e::Alerts(X()).empty());
  }
  {
    SCOPED_TRACE("a download folder that is gone");
    testpeers::TempFolder gone("e2e-get-gone"), chosen("e2e-get-instead");
    ASSERT_NO_FATAL_FAILURE(p.SetDownloadFolder("Oth", gone.Path()));
    std::filesystem::remove_all(gone.Path());
    // The note that says so, then the sheet.
    const std::vector<std::string> before = e2e::Windows(X(), ".*");
    const std::string note = p.GetFirstRow();
    ASSERT_TRUE(Contains(e2e::Alerts(X()), note)) << "no note about the missing folder\n" << p.quolt->Log();
    e2e::KeepScreen(X(), "e2e-get-folder-gone.png");
    X().Activate(note);
    X().Key("Return");
    ASSERT_TRUE(testpeers::WaitFor([&] { return !Contains(e2e::Windows(X(), ".*"), note); }, 30)) << "the note stays";
    std::vector<std::string> shown = before;
    shown.push_back(note);
    const std::string sheet = NewWindow(shown, 60);
    ASSERT_FALSE(sheet.empty()) << "no folder sheet after the note\n" << p.quolt->Log();
    X().Activate(sheet);
    X().Key("ctrl+a");
    X().Type(chosen.Path());
    X().Key("Return");
    const std::string local = chosen / "a-report.bin";
    EXPECT_TRUE(testpeers::WaitFor(
        [&] { return e2e::FileSize(local) == (long long)bytes.size() && testpeers::ReadFile(local) == bytes; }, 120))
        << "the chosen folder did not receive the file:" << Joined(LocalNames(chosen.Path())) << "\n"
        << server.Log() << p.quolt->Log();
    EXPECT_FALSE(std::filesystem::exists(gone.Path())) << "the gone folder was made again";
  }
  p.quolt->End();
}

// x.bin begins as a MacBinary file does but ends long before the length its
// header gives. Its URL opened with Quolt (as a browser or xdg-open hands it
// on) gets it into the download folder, and the question comes whether to
// get it without decoding. OK (yes) gets the server's bytes as they are
// and nothing else; Cancel (no) stops, and the download folder keeps
// nothing of it, neither the file nor a partial one.
TEST(EndToEndGet, AFileThatIsNotMacBinaryAsksAndYesGetsTheRawBytesAndNoKeepsNothing) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  std::filesystem::create_directories(server.Root() + "/pub");
  const std::string bytes = MacBinaryHeader("inner-name", 400000) + e2e::PatternedBytes(150000, 47);
  testpeers::WriteFile(server.Root() + "/pub/x.bin", bytes);
  Person p;
  ASSERT_NO_FATAL_FAILURE(p.Start());
  const std::string desktop = p.quolt->Desktop();
  const std::string url = std::string("ftp://") + server.User() + ":" + kPassword +
                          "@127.0.0.1:" + std::to_string(server.Port()) + "/pub/x.bin";

  struct Answer {
    const char* name;
    const char* key;
    bool yes;
  };
  for (const Answer& answer : {Answer{"Yes", "Return", true}, Answer{"No", "Escape", false}}) {
    SCOPED_TRACE(answer.name);
    const std::vector<std::string> before = e2e::Windows(X(), ".*");
    // The running copy takes the URL; the opener's own wait for its answer
    // may end before the question is answered.
    testpeers::Process opener({QUOLT_BINARY, url}, p.quolt->Environment(), p.quolt->Home() + "/opener.log");
    std::string question;
    ASSERT_TRUE(testpeers::WaitFor(
        [&] {
          for (const std::string& id : e2e::Alerts(X()))
            if (!Contains(before, id)) question = id;
          return !question.empty();
        },
        120))
        << "no question about the file\n"
        << server.Log() << p.quolt->Log();
    e2e::KeepScreen(X(), std::string("e2e-get-not-macbinary-") + answer.name + ".png");
    X().Activate(question);
    X().Key(answer.key);
    ASSERT_TRUE(testpeers::WaitFor([&] { return !Contains(e2e::Windows(X(), ".*"), question); }, 30))
        << "the question stays";
    if (answer.yes) {
      const std::string local = desktop + "/x.bin";
      EXPECT_TRUE(testpeers::WaitFor(
          [&] {
            return e2e::FileSize(local) == (long long)bytes.size() && !e2e::FileOpenIn(p.quolt->Pid(), local) &&
                   testpeers::ReadFile(local) == bytes;
          },
          120))
          << "not the raw bytes (" << e2e::FileSize(local) << " of " << bytes.size() << "):" << Joined(LocalNames(desktop))
          << "\n"
          << server.Log() << p.quolt->Log();
      EXPECT_EQ(Joined(LocalNames(desktop)), " x.bin") << "the decoded attempt left its partial file";
      std::filesystem::remove(local);
    } else {
      // The stop has ended once the program holds no file of the folder
      // open; then nothing of the download is left in it.
      EXPECT_TRUE(testpeers::WaitFor(
          [&] {
            for (const std::string& name : LocalNames(desktop))
              if (e2e::FileOpenIn(p.quolt->Pid(), desktop + "/" + name)) return false;
            return LocalNames(desktop).empty();
          },
          60))
          << "left in the download folder:" << Joined(LocalNames(desktop)) << "\n"
          << p.quolt->Log();
      EXPECT_TRUE(e2e::WaitForNoAlert(X(), 30));
    }
    opener.Wait();
  }
  p.quolt->End();
}

namespace {

// The text the window's view of that name shows in the probe's report that
// holds, or in its last one.
std::string WaitForShownText(const e2e::QuoltProgram& quolt, const std::string& window, const std::string& name,
                             const std::function<bool(const std::string&)>& holds) {
  const std::string start = "text " + name + ": ";
  auto shown = [&](const std::vector<std::string>& report) {
    for (const std::string& line : report)
      if (line.rfind(start, 0) == 0) return line.substr(start.size());
    return std::string();
  };
  return shown(quolt.WaitForLayoutReport(
      window, [&](const std::vector<std::string>& report) { return holds(shown(report)); }, 60));
}

}  // namespace

// A Get of a file the download folder already holds keeps that file and
// saves a numbered copy beside it, and the window's status line says under
// which name; the count below the list reads "1 item".
TEST(EndToEndGet, AFileAlreadyThereIsKeptAndTheStatusNamesTheNumberedCopy) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  std::filesystem::create_directories(server.Root() + "/pub");
  testpeers::WriteFile(server.Root() + "/pub/notes.txt", "the server's notes\n");
  e2e::ConnectedProgram p;
  ASSERT_NO_FATAL_FAILURE(p.Connect(X(), QUOLT_BINARY, server));
  const std::string count =
      WaitForShownText(*p.quolt, p.window, "itemCount", [](const std::string& text) { return text == "1 item"; });
  EXPECT_EQ(count, "1 item");

  const std::string desktop = p.quolt->Desktop();
  std::filesystem::create_directories(desktop);
  testpeers::WriteFile(desktop + "/notes.txt", "my own notes\n");
  X().Activate(p.window);
  X().Click(e2e::Row(p.place, 0));
  X().Key("ctrl+g");
  const std::string copy = desktop + "/notes 1.txt";
  EXPECT_TRUE(testpeers::WaitFor(
      [&] { return testpeers::ReadFile(copy) == "the server's notes\n" && !e2e::FileOpenIn(p.quolt->Pid(), copy); },
      120))
      << "the Desktop holds:" << Joined(LocalNames(desktop)) << "\n"
      << server.Log() << p.quolt->Log();
  EXPECT_EQ(testpeers::ReadFile(desktop + "/notes.txt"), "my own notes\n");
  const std::string said = "Transfer of notes.txt complete, saved as notes 1.txt.";
  const std::string status =
      WaitForShownText(*p.quolt, p.window, "statusText", [&](const std::string& text) { return text == said; });
  e2e::KeepScreen(X(), "e2e-get-numbered-copy.png", p.window);
  EXPECT_EQ(status, said);
  p.quolt->End();
}

// A Get of a folder fetches its tree, and the status line then names the
// folder, not the last file fetched inside it.
TEST(EndToEndGet, AGetOfAFolderEndsNamingTheFolder) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  std::filesystem::create_directories(server.Root() + "/pub/docs/sub");
  testpeers::WriteFile(server.Root() + "/pub/docs/one.txt", "one\n");
  testpeers::WriteFile(server.Root() + "/pub/docs/sub/two.txt", "two\n");
  e2e::ConnectedProgram p;
  ASSERT_NO_FATAL_FAILURE(p.Connect(X(), QUOLT_BINARY, server));

  const std::string desktop = p.quolt->Desktop();
  X().Activate(p.window);
  X().Click(e2e::Row(p.place, 0));
  X().Key("ctrl+g");
  EXPECT_TRUE(testpeers::WaitFor(
      [&] {
        return testpeers::ReadFile(desktop + "/docs/one.txt") == "one\n" &&
               testpeers::ReadFile(desktop + "/docs/sub/two.txt") == "two\n";
      },
      120))
      << "the download folder holds:" << Joined(LocalNames(desktop)) << "\n"
      << server.Log() << p.quolt->Log();
  const std::string said = "Transfer of docs complete.";
  const std::string status =
      WaitForShownText(*p.quolt, p.window, "statusText", [&](const std::string& text) { return text == said; });
  EXPECT_EQ(status, said);
  p.quolt->End();
}

// A home whose desktop names no download folder and has neither Downloads
// nor Desktop: a Get makes ~/Downloads, for its owner alone, and saves
// there, and no Desktop folder appears; the status line says where the file
// went (in full in its tooltip when the line is too narrow).
TEST(EndToEndGet, AGetInAFreshHomeSavesInDownloadsAndTheStatusNamesTheFolder) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  std::filesystem::create_directories(server.Root() + "/pub");
  testpeers::WriteFile(server.Root() + "/pub/notes.txt", "the server's notes\n");
  Person p;
  ASSERT_NO_FATAL_FAILURE(p.Start(false));
  ASSERT_NO_FATAL_FAILURE(p.Connect(server));
  const std::string home = p.quolt->Home();
  ASSERT_FALSE(std::filesystem::exists(p.quolt->Desktop()));

  X().Activate(p.window);
  X().Click(e2e::Row(p.place, 0));
  X().Key("ctrl+g");
  const std::string downloads = home + "/Downloads";
  EXPECT_TRUE(testpeers::WaitFor(
      [&] {
        return testpeers::ReadFile(downloads + "/notes.txt") == "the server's notes\n" &&
               !e2e::FileOpenIn(p.quolt->Pid(), downloads + "/notes.txt");
      },
      120))
      << "the home holds:" << Joined(LocalNames(home)) << "\n"
      << server.Log() << p.quolt->Log();
  struct stat made {};
  EXPECT_EQ(stat(downloads.c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0700u);
  EXPECT_FALSE(std::filesystem::exists(p.quolt->Desktop()));

  const std::string said = "Transfer of notes.txt complete.";
  const std::string where = "In " + downloads;
  auto line = [](const std::vector<std::string>& report, const std::string& start) {
    for (const std::string& l : report)
      if (l.rfind(start, 0) == 0) return l.substr(start.size());
    return std::string();
  };
  auto names_the_folder = [&](const std::vector<std::string>& report) {
    return line(report, "text bytesDone: ") == where || line(report, "text bytesDone tip: ") == where;
  };
  const std::vector<std::string> report = p.quolt->WaitForLayoutReport(
      p.window,
      [&](const std::vector<std::string>& r) { return line(r, "text statusText: ") == said && names_the_folder(r); },
      60);
  std::string all;
  for (const std::string& l : report) all += l + "\n";
  EXPECT_EQ(line(report, "text statusText: "), said) << all;
  EXPECT_TRUE(names_the_folder(report)) << all;
  e2e::KeepScreen(X(), "e2e-get-saved-in-downloads.png", p.window);
  p.quolt->End();
}
