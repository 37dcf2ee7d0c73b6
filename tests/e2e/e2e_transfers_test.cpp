// Quolt's transfers as a person sees them over time: a large download
// stopped midway and continued later, from the Resume Downloads window or
// by opening the partial file, goes on where it stopped (the server is
// asked to restart at the partial size) and arrives exact; folders listed
// before are shown again from the listing cache only while their listing
// can still be trusted; a text file put on the server is listed at the size
// the server keeps. The built program runs on a display of the tests' own
// with a window manager, driven by keyboard and mouse events, against
// pyftpdlib on 127.0.0.1 that logs every command it is sent.
#include "tests/e2e/e2e_support.h"
#include "tests/support/Sha256.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif
#ifndef DRAG_SOURCE_BINARY
#error "DRAG_SOURCE_BINARY must name the drag source"
#endif

namespace {

constexpr const char* kPassword = "Pw-e2e-transfers-7k";

// The paced server with the folder every scenario lists; a rate of 0 sends
// at full speed.
struct LoggingFtpServer : e2e::PacedFtpServer {
  explicit LoggingFtpServer(int bytes_per_second) : PacedFtpServer(bytes_per_second, kPassword) {
    std::filesystem::create_directories(Root() + "/pub");
  }
};

void SetAge(const std::string& path, time_t seconds) {
  const time_t when = std::time(nullptr) - seconds;
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A person's Quolt and its transfer windows, each connected through the
// New Connection form.
struct Person {
  std::unique_ptr<e2e::QuoltProgram> quolt;
  std::string front, window;
  QRect place;

  void Start() {
    quolt = std::make_unique<e2e::QuoltProgram>(e2e::Display(), QUOLT_BINARY);
    front = e2e::WaitForFirstWindow(e2e::Display());
    ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt->Log();
  }
  // Connects to the folder; listed tells when the server was asked for it
  // or the window shows it otherwise.
  void Connect(const LoggingFtpServer& server, const std::string& folder, const std::function<bool()>& listed) {
    e2e::Account account{"127.0.0.1", server.User(), kPassword, folder, server.Port()};
    ASSERT_FALSE(e2e::ConnectThroughTheForm(e2e::Display(), front, account).empty()) << "no New Connection form";
    window = e2e::Display().WaitForWindow("127\\.0\\.0\\.1", 60);
    ASSERT_FALSE(window.empty()) << "no transfer window\n" << quolt->Log();
    ASSERT_TRUE(listed()) << "the folder was not shown\n" << server.Log() << quolt->Log();
    e2e::Display().Activate(window);
    std::optional<QRect> at = e2e::Display().WindowPlace(window);
    ASSERT_TRUE(at.has_value());
    place = *at;
    ASSERT_TRUE(e2e::WaitPainted(e2e::Display(), e2e::ListArea(place), 60)) << "the list shows no rows";
  }
  // Closes the transfer window (File > Close by its key) once it is at rest.
  void CloseWindow() {
    ASSERT_TRUE(testpeers::WaitFor(
        [&] {
          // The key goes to the transfer window only: once it has closed,
          // another press would close the window below it.
          if (!e2e::Display().WindowPlace(window)) return true;
          e2e::Display().Activate(window);
          if (e2e::Display().ActiveWindow() == window) e2e::Display().Key("ctrl+w");
          return e2e::Display().WaitForNoWindow("127\\.0\\.0\\.1", 3);
        },
        60))
        << "the transfer window does not close\n"
        << quolt->Log();
  }
  // The name of the row a key selects, from what Copy puts on the
  // clipboard (its URL); empty when none came in time.
  std::string RowAfterKey(const std::string& key, double timeout_seconds = 30) {
    std::string name;
    testpeers::WaitFor(
        [&] {
          e2e::Display().Activate(window);
          e2e::Display().Key(key);
          e2e::Display().Key("ctrl+c");
          name = e2e::CopiedName(e2e::Clipboard(e2e::Display()));
          return !name.empty();
        },
        timeout_seconds);
    return name;
  }
  // Answers the password sheet of a window that connects without one.
  void AnswerPasswordSheet() {
    for (const std::string& alert : e2e::Alerts(e2e::Display())) {
      e2e::KeepScreen(e2e::Display(), "e2e-transfers-password-sheet.png", alert);
      e2e::Display().Activate(alert);
      e2e::Display().Key("ctrl+a");
      e2e::Display().Type(kPassword);
      e2e::Display().Key("Return");
      e2e::WaitForNoAlert(e2e::Display(), 10);
    }
  }
};

// The Stop button, at the right of a transfer window's status views.
QPoint StopButton(const QRect& window) {
  return QPoint(window.right() - (640 - 522) + 11, window.bottom() - (420 - 392) + 11);
}

}  // namespace

// A 24 MiB file got on a slow line and stopped midway keeps its partial
// file; it is continued once from the Resume Downloads window (Window menu,
// a double click on its row) and once by opening the partial file with
// Quolt, as a file manager does. Each time the server is asked to restart
// at the partial file's size, only the rest comes, and the copy's SHA-256
// is the server's.
TEST(EndToEndTransfers, AStoppedDownloadGoesOnWhereItStoppedFromResumeDownloadsOrItsPartialFile) {
  ASSERT_TRUE(e2e::Display().Ready()) << e2e::Display().Log();
  constexpr size_t kSize = size_t(24) << 20;
  const std::string bytes = e2e::PatternedBytes(kSize, 11);
  const std::string sum = testpeers::Sha256OfBytes(bytes);
  enum class Way { kResumeWindow, kOpenPartialFile };
  for (Way way : {Way::kResumeWindow, Way::kOpenPartialFile}) {
    const bool from_window = way == Way::kResumeWindow;
    SCOPED_TRACE(from_window ? "Window > Resume Downloads" : "the partial file opened with Quolt");
    // About twelve seconds for the whole file.
    LoggingFtpServer server(int(kSize / 12));
    testpeers::WriteFile(server.Root() + "/pub/big-file.bin", bytes);
    Person p;
    ASSERT_NO_FATAL_FAILURE(p.Start());
    ASSERT_NO_FATAL_FAILURE(p.Connect(server, "/pub/", [&] { return server.LogShows("command LIST", 60); }));

    // The Get, stopped once a few MiB are in.
    e2e::Display().Activate(p.window);
    e2e::Display().Click(e2e::Row(p.place, 0));
    e2e::Display().Key("ctrl+g");
    const std::string local = p.quolt->Desktop() + "/big-file.bin";
    ASSERT_TRUE(testpeers::WaitFor([&] { return e2e::FileSize(local) >= (4 << 20); }, 120))
        << "the download does not come\n"
        << server.Log() << p.quolt->Log();
    // While it comes, the program holds the file open.
    ASSERT_TRUE(e2e::FileOpenIn(p.quolt->Pid(), local));
    e2e::Display().Activate(p.window);
    e2e::Display().Click(StopButton(p.place));
    // ABOR comes after the Telnet interrupt bytes.
    ASSERT_TRUE(server.LogShows("ABOR", 30)) << "no Stop reached the server\n" << server.Log();
    // The stop has ended once the program has closed the partial file: its
    // size is then the one the download record keeps.
    ASSERT_TRUE(testpeers::WaitFor([&] { return !e2e::FileOpenIn(p.quolt->Pid(), local); }, 60))
        << "the partial file stays open\n"
        << p.quolt->Log();
    const long long partial = e2e::FileSize(local);
    ASSERT_GT(partial, 0);
    ASSERT_LT(partial, (long long)kSize);
    e2e::KeepScreen(e2e::Display(), std::string("e2e-stopped-") + (from_window ? "window" : "file") + ".png",
                    p.window);
    ASSERT_EQ(server.Commands("REST"), 0u) << server.Log();

    if (from_window) {
      // Window > Resume Downloads, from the transfer window's menu bar.
      const std::string title = "^Resume Downloads$";
      std::string resume_window;
      ASSERT_TRUE(testpeers::WaitFor(
          [&] {
            e2e::Display().Activate(p.window);
            const std::vector<std::string> shown = e2e::Windows(e2e::Display(), ".*");
            e2e::Display().Click(p.place.topLeft() + QPoint(100, 9));
            // The menu: the window that opens on the click.
            std::optional<QRect> menu;
            testpeers::WaitFor(
                [&] {
                  for (const std::string& id : e2e::Windows(e2e::Display(), ".*"))
                    if (std::find(shown.begin(), shown.end(), id) == shown.end() &&
                        (menu = e2e::Display().WindowPlace(id)) && e2e::WaitPainted(e2e::Display(), *menu, 1))
                      return true;
                  menu.reset();
                  return false;
                },
                5);
            if (!menu) return false;
            e2e::KeepScreen(e2e::Display(), "e2e-window-menu.png");
            // Minimize, Zoom, Bring All to Front, Transcript, Shortcuts,
            // then Resume Downloads, in rows of 22 or 23 pixels.
            e2e::Display().Click(menu->topLeft() + QPoint(40, 124));
            resume_window = e2e::Display().WaitForWindow(title, 10);
            if (resume_window.empty()) e2e::Display().Key("Escape");
            return !resume_window.empty();
          },
          90))
          << "no Resume Downloads window\n"
          << p.quolt->Log();
      std::optional<QRect> at;
      ASSERT_TRUE(testpeers::WaitFor(
          [&] { return (at = e2e::Display().WindowPlace(resume_window)) && e2e::WaitPainted(e2e::Display(), *at, 1); },
          30));
      e2e::KeepScreen(e2e::Display(), "e2e-resume-downloads.png", resume_window);
      // Its 520 x 260 layout at the bottom of the window: the list's first
      // row below the list's header.
      const QPoint first_row(at->x() + 80, at->bottom() + 1 - 260 + 12 + 24 + 9);
      e2e::Display().Activate(resume_window);
      e2e::Display().Click(first_row, 2);
    } else {
      // The partial file opened with Quolt: the running copy takes it.
      testpeers::Process opener({QUOLT_BINARY, local}, p.quolt->Environment(),
                                p.quolt->Home() + "/opener.log");
      EXPECT_EQ(opener.Wait(), 0) << testpeers::ReadFile(p.quolt->Home() + "/opener.log");
    }

    // A new connection window continues the download; it may ask for the
    // password, which the record does not keep.
    bool restarted = false;
    ASSERT_TRUE(testpeers::WaitFor(
        [&] {
          p.AnswerPasswordSheet();
          restarted = server.Commands("RETR") >= 2;
          return restarted;
        },
        120))
        << "the download was not continued\n"
        << server.Log() << p.quolt->Log();
    EXPECT_EQ(server.Commands("REST " + std::to_string(partial) + "\n"), 1u)
        << "the server was not asked to restart at " << partial << "\n"
        << server.Log();
    EXPECT_EQ(server.Commands("REST"), 1u) << server.Log();
    ASSERT_TRUE(testpeers::WaitFor(
        [&] { return e2e::FileSize(local) == (long long)kSize && testpeers::Sha256OfFile(local) == sum; }, 180))
        << "the continued copy is not the server's file (" << e2e::FileSize(local) << " bytes)\n"
        << server.Log() << p.quolt->Log();
    // Only the rest came over the line the second time.
    EXPECT_TRUE(server.LogShows("bytes=" + std::to_string((long long)kSize - partial) + " ", 30)) << server.Log();
    e2e::KeepScreen(e2e::Display(), std::string("e2e-resumed-") + (from_window ? "window" : "file") + ".png");
    p.quolt->End();
  }
}

// Folders listed once and shown again after the window was closed: one
// whose entries have not changed for a month is shown from the cache (the
// server is not asked again, and a file added since does not show); one
// whose newest entry changed within the day before it was listed is not
// trusted at all, so the server is asked again and the file added since
// shows.
TEST(EndToEndTransfers, AFolderIsShownFromTheListingCacheOnlyWhileItsListingIsFresh) {
  ASSERT_TRUE(e2e::Display().Ready()) << e2e::Display().Log();
  LoggingFtpServer server(0);
  struct Folder {
    const char* name;
    time_t age;  // of its entries
    bool cached;
  } folders[] = {
      {"settled", 30 * 86400, true},
      {"recent", 86400 - 3600, false},
  };
  for (const Folder& folder : folders) {
    const std::string path = server.Root() + "/pub/" + folder.name;
    std::filesystem::create_directories(path);
    testpeers::WriteFile(path + "/a-listed.txt", "listed\n");
    SetAge(path + "/a-listed.txt", folder.age);
  }
  Person p;
  ASSERT_NO_FATAL_FAILURE(p.Start());
  size_t listings = 0;
  for (const Folder& folder : folders) {
    SCOPED_TRACE(folder.name);
    ASSERT_NO_FATAL_FAILURE(p.Connect(server, std::string("/pub/") + folder.name + "/",
                                      [&] { return testpeers::WaitFor([&] { return server.Commands("LIST") > listings; }, 60); }));
    listings = server.Commands("LIST");
    EXPECT_EQ(p.RowAfterKey("End"), "a-listed.txt");
    ASSERT_NO_FATAL_FAILURE(p.CloseWindow());
    const std::string added = server.Root() + "/pub/" + folder.name + "/z-added.txt";
    testpeers::WriteFile(added, "added later\n");
    SetAge(added, folder.age);
  }

  for (const Folder& folder : folders) {
    SCOPED_TRACE(folder.name);
    const size_t before = server.Commands("LIST"), changes = server.Commands("CWD");
    // Shown from the cache once the window went to the folder; else listed.
    const std::string shown_when = folder.cached ? "CWD" : "LIST";
    const size_t shown_after = folder.cached ? changes : before;
    ASSERT_NO_FATAL_FAILURE(p.Connect(server, std::string("/pub/") + folder.name + "/", [&] {
      return testpeers::WaitFor([&] { return server.Commands(shown_when) > shown_after; }, 60);
    }));
    const std::string expected_last = folder.cached ? "a-listed.txt" : "z-added.txt";
    std::string last;
    EXPECT_TRUE(testpeers::WaitFor([&] { return (last = p.RowAfterKey("End", 5)) == expected_last; }, 60))
        << "the last row is " << last << "\n"
        << server.Log();
    e2e::KeepScreen(e2e::Display(), std::string("e2e-cache-") + folder.name + ".png", p.window);
    if (folder.cached) {
      EXPECT_FALSE(testpeers::WaitFor([&] { return server.Commands("LIST") > before; }, 3))
          << "the settled folder was listed again\n"
          << server.Log();
    }
    ASSERT_NO_FATAL_FAILURE(p.CloseWindow());
  }
  // The settled folder came from the cache; the recent one from the server.
  EXPECT_EQ(server.Commands("LIST"), listings + 1) << server.Log();
  p.quolt->End();
}

// An 18-byte text file dragged onto the list goes up in text mode (its line
// end travels as CR LF, 19 bytes on the line) and the server keeps 18
// bytes: its row shows the size exactly as the row of a file listed at 18
// bytes does, and not as the row of one of 19 bytes.
TEST(EndToEndTransfers, ATextFilePutOnTheServerIsListedAtTheSizeTheServerKeeps) {
  ASSERT_TRUE(e2e::Display().Ready()) << e2e::Display().Log();
  LoggingFtpServer server(0);
  const std::string pub = server.Root() + "/pub";
  testpeers::WriteFile(pub + "/b-18.bin", std::string(18, 'x'));
  testpeers::WriteFile(pub + "/c-19.bin", std::string(19, 'x'));
  Person p;
  ASSERT_NO_FATAL_FAILURE(p.Start());
  ASSERT_NO_FATAL_FAILURE(p.Connect(server, "/pub/", [&] { return server.LogShows("command LIST", 60); }));

  testpeers::TempFolder documents("e2e-text-upload");
  const std::string contents = "eighteen bytes ok\n";
  ASSERT_EQ(contents.size(), 18u);
  testpeers::WriteFile(documents / "a-note.txt", contents);
  testpeers::Process source({DRAG_SOURCE_BINARY, documents / "a-note.txt"},
                            {{"DISPLAY", e2e::Display().Display()}, {"QT_QPA_PLATFORM", "xcb"}},
                            documents / "source.log");
  const std::string source_window = e2e::Display().WaitForWindow("^Drag Source$", 60);
  ASSERT_FALSE(source_window.empty());
  std::optional<QRect> source_place;
  ASSERT_TRUE(
      testpeers::WaitFor([&] { return (source_place = e2e::Display().WindowPlace(source_window)).has_value(); }, 30));
  ASSERT_TRUE(e2e::WaitPainted(e2e::Display(), *source_place));
  const std::string uploaded = pub + "/a-note.txt";
  ASSERT_TRUE(testpeers::WaitFor(
      [&] {
        e2e::Display().Drag(source_place->center(), e2e::ListArea(p.place).center());
        return testpeers::WaitFor([&] { return testpeers::Exists(uploaded); }, 20);
      },
      90))
      << testpeers::ReadFile(documents / "source.log") << p.quolt->Log();
  source.Stop();
  ASSERT_TRUE(server.LogShows("STOR", 60)) << server.Log();
  ASSERT_TRUE(testpeers::WaitFor([&] { return e2e::FileSize(uploaded) == 18; }, 60))
      << "the server keeps " << e2e::FileSize(uploaded) << " bytes";
  {
    const std::string log = server.Log();
    const size_t type = log.rfind("command TYPE", log.find("command STOR"));
    EXPECT_TRUE(type != std::string::npos && log.compare(type, 14, "command TYPE A") == 0)
        << "not put in text mode\n"
        << log;
  }
  // The new row first, the file of 19 bytes chosen (its row is drawn as
  // selected), and the pointer away from the rows.
  std::string first;
  ASSERT_TRUE(testpeers::WaitFor([&] { return (first = p.RowAfterKey("Home", 5)) == "a-note.txt"; }, 60))
      << "the first row is " << first << "\n"
      << p.quolt->Log();
  ASSERT_EQ(p.RowAfterKey("End"), "c-19.bin");
  e2e::Display().Run({"xdotool", "mousemove", "--sync", std::to_string(p.place.right() + 40),
                      std::to_string(p.place.bottom() + 40)});
  const QRect rows = e2e::ListArea(p.place);
  // The size column, between the kind's and the date's: its dark pixels,
  // the text, whatever the row's background.
  auto size_cell = [&](const QImage& screen, int row) {
    const int y = e2e::Row(p.place, row).y();
    const QImage cell =
        screen.copy(QRect(rows.x() + int(0.62 * rows.width()), y - 6, int(0.16 * rows.width()), 13));
    std::vector<bool> ink;
    for (int x = 0; x < cell.width(); ++x)
      for (int yy = 0; yy < cell.height(); ++yy) ink.push_back(qGray(cell.pixel(x, yy)) < 110);
    return ink;
  };
  // Pixels that differ; the edges of the same text may differ by a few.
  auto differing = [](const std::vector<bool>& a, const std::vector<bool>& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
    return n;
  };
  size_t from_eighteen = 0, from_nineteen = 0, eighteen_from_nineteen = 0;
  const bool same = testpeers::WaitFor(
      [&] {
        const QImage screen = e2e::Display().Screen();
        const std::vector<bool> shown = size_cell(screen, 0), eighteen = size_cell(screen, 1),
                                nineteen = size_cell(screen, 2);
        from_eighteen = differing(shown, eighteen);
        from_nineteen = differing(shown, nineteen);
        eighteen_from_nineteen = differing(eighteen, nineteen);
        return eighteen_from_nineteen > 10 && from_eighteen <= 3;
      },
      60);
  e2e::KeepScreen(e2e::Display(), "e2e-text-put-size.png", p.window);
  EXPECT_GT(eighteen_from_nineteen, 10u) << "the size column is not where the test looks";
  EXPECT_TRUE(same) << "the uploaded file's row does not show 18 bytes: " << from_eighteen
                    << " pixels differ from the 18 bytes row, " << from_nineteen << " from the 19 bytes row\n"
                    << server.Log() << p.quolt->Log();
  p.quolt->End();
}
