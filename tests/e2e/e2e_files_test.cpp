// Quolt as a person uses it to move and change files: a large download by
// the Get command with its progress on the screen, an upload, a rename in
// place, a new folder and deletes, each checked on the server's disk; and a
// file got again whole after Stop ended its download from a server that
// stopped sending. The built program runs on a display of the tests' own,
// driven only by keyboard and mouse events, against real servers on
// 127.0.0.1; every scenario keeps screenshots beside the test output.
#include "tests/e2e/e2e_support.h"
#include "tests/support/Sha256.h"
#include "tests/support/SilentFtpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

constexpr const char* kPassword = "Pw-e2e-files-4q";

// The status views along the bottom of the window: the status line, the
// byte count and the progress bar.
QRect StatusArea(const QRect& window) {
  return QRect(window.x(), window.bottom() - 60, window.width(), 60).intersected(window);
}

// A person's Quolt connected through the form to a server's folder: the
// transfer window, once it lists.
struct Connected {
  std::unique_ptr<e2e::QuoltProgram> quolt;
  std::string front, window;
  QRect place;

  void Start() {
    quolt = std::make_unique<e2e::QuoltProgram>(e2e::Display(), QUOLT_BINARY);
    front = e2e::WaitForFirstWindow(e2e::Display());
    ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt->Log();
  }
  void Connect(const e2e::Account& account, const std::function<bool()>& listed) {
    ASSERT_FALSE(e2e::ConnectThroughTheForm(e2e::Display(), front, account).empty()) << "no New Connection form";
    window = e2e::Display().WaitForWindow("127\\.0\\.0\\.1", 60);
    ASSERT_FALSE(window.empty()) << "no transfer window\n" << quolt->Log();
    ASSERT_TRUE(listed()) << "the server was never asked for the folder\n" << quolt->Log();
    e2e::Display().Activate(window);
    std::optional<QRect> at = e2e::Display().WindowPlace(window);
    ASSERT_TRUE(at.has_value());
    place = *at;
    ASSERT_TRUE(e2e::WaitPainted(e2e::Display(), e2e::ListArea(place), 60)) << "the list shows no rows";
  }
  // The row chosen with a click, then File > Get by its key.
  void Get(int row) {
    e2e::Display().Activate(window);
    e2e::Display().Click(e2e::Row(place, row));
    e2e::Display().Key("ctrl+g");
  }
};

bool WaitForSha(const std::string& path, long long size, const std::string& sum, double timeout_seconds) {
  return testpeers::WaitFor([&] { return e2e::FileSize(path) == size && testpeers::Sha256OfFile(path) == sum; },
                            timeout_seconds);
}

// Toolbar items of a transfer window as its default toolbar places them.
QPoint NewFolderButton(const QRect& window) { return window.topLeft() + QPoint(305, 38); }
QPoint DeleteButton(const QRect& window) { return window.topLeft() + QPoint(404, 38); }

// The entries of a folder on the server's disk, one name a line, in order.
std::string Entries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    names.push_back(entry.path().filename().string() + (entry.is_directory(error) ? "/" : ""));
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  return text;
}

// Answers the sheet or alert that shows with its default button.
bool AnswerWithReturn(double timeout_seconds = 60) {
  const std::string alert = e2e::WaitForAlert(e2e::Display(), timeout_seconds);
  if (alert.empty()) return false;
  e2e::Display().Activate(alert);
  e2e::Display().Key("Return");
  return e2e::WaitForNoAlert(e2e::Display(), 30);
}

}  // namespace

// A 100 MiB file got by the Get command: the window's status views move
// while it comes, and the copy's SHA-256 is the server's. Then a file
// dragged in from a file manager goes up, whole, onto the server's disk; it
// is renamed in place (F2, a click on the selected name, the contextual
// menu's Rename), a folder is made with New Folder, and Delete removes
// both: each change is on the server's disk.
TEST(EndToEndFiles, AGetShowsItsProgressAndADraggedFileGoesUpIsRenamedAndDeletedWithANewFolder) {
  ASSERT_TRUE(e2e::Display().Ready()) << e2e::Display().Log();
  constexpr size_t kBigSize = size_t(100) << 20;
  // About eight seconds for the whole file: long enough to watch.
  e2e::PacedFtpServer server(int(kBigSize / 8), kPassword);
  const std::string pub = server.Root() + "/pub";
  std::string sum;
  {
    const std::string bytes = e2e::PatternedBytes(kBigSize, 3);
    sum = testpeers::Sha256OfBytes(bytes);
    testpeers::WriteFile(pub + "/big-file.bin", bytes);
  }
  testpeers::WriteFile(pub + "/notes.txt", "twelve bytes");

  Connected c;
  ASSERT_NO_FATAL_FAILURE(c.Start());
  ASSERT_NO_FATAL_FAILURE(c.Connect({"127.0.0.1", server.User(), kPassword, "/pub/", server.Port()},
                                    [&] { return server.LogShows("listing command", 60); }));

  // The first row by name is the large file.
  c.Get(0);
  const std::string local = c.quolt->Desktop() + "/big-file.bin";
  auto coming = [&] {
    const long long size = e2e::FileSize(local);
    return size > 0 && size < (long long)kBigSize;
  };
  ASSERT_TRUE(testpeers::WaitFor(coming, 60)) << "no download in progress\n" << c.quolt->Log();
  // While the file grows, what the status views show changes.
  const QRect status = StatusArea(c.place);
  const QImage before = e2e::Display().Screen(status);
  bool moved = false;
  EXPECT_TRUE(testpeers::WaitFor(
      [&] {
        moved = e2e::Display().Screen(status) != before;
        return moved || !coming();
      },
      60));
  EXPECT_TRUE(moved) << "the window's status views stayed the same while the file came";
  EXPECT_TRUE(e2e::WaitPainted(e2e::Display(), status, 1));
  if (coming()) e2e::KeepScreen(e2e::Display(), "transfer-in-progress.png", c.window);
  ASSERT_TRUE(WaitForSha(local, kBigSize, sum, 180)) << "the copy is not the server's file\n" << c.quolt->Log();
  EXPECT_TRUE(server.LogShows("big-file.bin completed=1")) << server.Log();

  // A file dragged from a file manager's window onto the list goes up.
  testpeers::TempFolder documents("e2e-documents");
  const std::string contents = "a file a person uploads\n" + std::string(5000, 'u');
  testpeers::WriteFile(documents / "0-uploaded.txt", contents);
  testpeers::Process source({DRAG_SOURCE_BINARY, documents / "0-uploaded.txt"},
                            {{"DISPLAY", e2e::Display().Display()}, {"QT_QPA_PLATFORM", "xcb"}},
                            documents / "source.log");
  const std::string source_window = e2e::Display().WaitForWindow("^Drag Source$", 60);
  ASSERT_FALSE(source_window.empty());
  std::optional<QRect> source_place;
  ASSERT_TRUE(
      testpeers::WaitFor([&] { return (source_place = e2e::Display().WindowPlace(source_window)).has_value(); }, 30));
  ASSERT_TRUE(e2e::WaitPainted(e2e::Display(), *source_place));
  ASSERT_FALSE(source_place->intersects(c.place)) << "the file manager's window covers the list";
  const std::string uploaded = pub + "/0-uploaded.txt";
  // A drag the program did not take is made again, as a person would.
  ASSERT_TRUE(testpeers::WaitFor(
      [&] {
        e2e::Display().Drag(source_place->center(), e2e::ListArea(c.place).center());
        return testpeers::WaitFor([&] { return testpeers::ReadFile(uploaded) == contents; }, 20);
      },
      90))
      << testpeers::ReadFile(documents / "source.log") << c.quolt->Log();
  source.Stop();

  // The list shows the new file once it is up.
  EXPECT_TRUE(testpeers::WaitFor([&] { return server.LogShows("completed=1 bytes=5025", 1); }, 60)) << server.Log();
  EXPECT_TRUE(testpeers::Exists(pub + "/big-file.bin"));
  EXPECT_TRUE(testpeers::Exists(pub + "/notes.txt"));

  // The uploaded file, first by name, renamed in place each way a person
  // opens a name for editing; the new name typed and Return rename it on
  // the server's disk, where it keeps its bytes.
  const QRect rows = e2e::ListArea(c.place);
  auto first_row = [&] {
    return e2e::Display().Screen(QRect(rows.x(), e2e::Row(c.place, 0).y() - 8, rows.width(), 17));
  };
  // Waits until Copy names the file: the key that chose the first row has
  // been handled, and its selection painted, before the copy was.
  auto first_row_holds = [&](const std::string& file) {
    return testpeers::WaitFor(
        [&] {
          e2e::Display().Activate(c.window);
          e2e::Display().Key("ctrl+c");
          return e2e::CopiedName(e2e::Clipboard(e2e::Display())) == file;
        },
        30);
  };
  struct Opening {
    const char* how;
    std::function<void()> open;
  };
  const Opening openings[] = {
      {"F2, the Rename key", [&] { e2e::Display().Key("F2"); }},
      {"a click on the selected name", [&] { e2e::Display().Click(e2e::Row(c.place, 0)); }},
      {"the contextual menu's Rename",
       [&] {
         const QImage before = e2e::Display().Screen();
         const QPoint row = e2e::Row(c.place, 0);
         e2e::Display().Run({"xdotool", "mousemove", "--sync", std::to_string(row.x()), std::to_string(row.y())});
         e2e::Display().Run({"xdotool", "click", "3"});
         EXPECT_TRUE(testpeers::WaitFor([&] { return e2e::Display().Screen() != before; }, 30)) << "no contextual menu";
         e2e::KeepScreen(e2e::Display(), "e2e-contextual-menu.png");
         // Get, Duplicate, then Rename (Open Folder is hidden for a file).
         for (int item = 0; item < 3; ++item) e2e::Display().Key("Down");
         e2e::Display().Key("Return");
       }},
  };
  std::string name = "0-uploaded.txt";
  int round = 0;
  for (const Opening& opening : openings) {
    SCOPED_TRACE(opening.how);
    const std::string renamed = "0-renamed-" + std::to_string(++round) + ".txt";
    // Chosen by keyboard, so that no click of the choice opens the name.
    e2e::Display().Activate(c.window);
    e2e::Display().Click(e2e::Row(c.place, 1));
    e2e::Display().Key("Up");
    ASSERT_TRUE(first_row_holds(name)) << "the first row is not " << name << "\n" << c.quolt->Log();
    // The pointer rests on the row first, so that its hover look is part of
    // what the row looked like before: only the editor changes it then, and
    // nothing is typed before the editor is there.
    const QPoint on_row = e2e::Row(c.place, 0);
    e2e::Display().Run({"xdotool", "mousemove", "--sync", std::to_string(on_row.x()), std::to_string(on_row.y())});
    QImage selected = first_row();
    auto unchanged_since = std::chrono::steady_clock::now();
    ASSERT_TRUE(testpeers::WaitFor(
        [&] {
          const QImage now = first_row();
          if (now != selected) {
            selected = now;
            unchanged_since = std::chrono::steady_clock::now();
          }
          return std::chrono::steady_clock::now() - unchanged_since > std::chrono::milliseconds(300);
        },
        30));
    opening.open();
    const bool editing = testpeers::WaitFor([&] { return first_row() != selected; }, 30);
    e2e::KeepScreen(e2e::Display(), "e2e-rename-" + std::to_string(round) + ".png", c.window);
    ASSERT_TRUE(editing) << "no name opened for editing\n" << c.quolt->Log();
    e2e::Display().Key("ctrl+a");
    e2e::Display().Type(renamed);
    e2e::Display().Key("Return");
    ASSERT_TRUE(testpeers::WaitFor([&] { return testpeers::ReadFile(pub + "/" + renamed) == contents; }, 60))
        << "not renamed to " << renamed << " on the server's disk:\n"
        << Entries(pub) << server.Log() << c.quolt->Log();
    EXPECT_FALSE(testpeers::Exists(pub + "/" + name)) << Entries(pub);
    name = renamed;
  }

  // New Folder: its sheet takes the name, and the folder is made.
  e2e::Display().Activate(c.window);
  e2e::Display().Click(NewFolderButton(c.place));
  const std::string sheet = e2e::WaitForAlert(e2e::Display(), 60);
  if (sheet.empty()) e2e::KeepScreen(e2e::Display(), "e2e-no-new-folder-sheet.png");
  ASSERT_FALSE(sheet.empty()) << "no New Folder sheet\n" << c.quolt->Log();
  e2e::Display().Activate(sheet);
  e2e::Display().Type("0-new-folder");
  e2e::KeepScreen(e2e::Display(), "e2e-new-folder.png", c.window);
  e2e::Display().Key("Return");
  EXPECT_TRUE(e2e::WaitForNoAlert(e2e::Display(), 30));
  ASSERT_TRUE(testpeers::WaitFor([&] { return std::filesystem::is_directory(pub + "/0-new-folder"); }, 60))
      << "no folder made on the server's disk:\n"
      << Entries(pub) << server.Log() << c.quolt->Log();

  // Delete, on the two first rows (the new folder and the renamed file),
  // asks first; its default answer removes both from the server's disk.
  const std::string listed = Entries(pub);
  const QPoint fourth = e2e::Row(c.place, 3);
  ASSERT_TRUE(e2e::WaitPainted(e2e::Display(), QRect(rows.x(), fourth.y() - 6, rows.width() / 3, 12), 60))
      << "the new folder is not listed";
  e2e::Display().Activate(c.window);
  e2e::Display().Click(e2e::Row(c.place, 0));
  e2e::Display().Key("shift+Down");
  e2e::KeepScreen(e2e::Display(), "e2e-delete-selection.png", c.window);
  e2e::Display().Click(DeleteButton(c.place));
  const std::string question = e2e::WaitForAlert(e2e::Display(), 60);
  ASSERT_FALSE(question.empty()) << "Delete asked nothing\n" << c.quolt->Log();
  e2e::KeepScreen(e2e::Display(), "e2e-delete-question.png");
  e2e::Display().Activate(question);
  e2e::Display().Key("Return");
  EXPECT_TRUE(testpeers::WaitFor(
      [&] { return !testpeers::Exists(pub + "/0-new-folder") && !testpeers::Exists(pub + "/" + name); }, 60))
      << "not deleted from the server's disk:\n"
      << Entries(pub) << server.Log() << c.quolt->Log();
  EXPECT_EQ(Entries(pub), "big-file.bin\nnotes.txt\n") << "was:\n" << listed;
  e2e::KeepScreen(e2e::Display(), "e2e-deleted.png", c.window);
  c.quolt->End();
}

// After Stop ended a download from a server that stopped sending, the same
// file got again from a server that sends comes whole: its SHA-256 is the
// server's, whatever the partial copy held.
TEST(EndToEndFiles, AFileStoppedMidwayIsGotWholeFromAServerThatSends) {
  ASSERT_TRUE(e2e::Display().Ready()) << e2e::Display().Log();
  testpeers::SilentFtpServer silent("partial-file-bin");
  ASSERT_NE(silent.Port(), 0) << silent.Log();
  auto silent_log_shows = [&](const std::string& text, double timeout) {
    return testpeers::WaitFor([&] { return silent.Log().find(text) != std::string::npos; }, timeout);
  };
  Connected c;
  ASSERT_NO_FATAL_FAILURE(c.Start());
  ASSERT_NO_FATAL_FAILURE(c.Connect({"127.0.0.1", "someone", "whatever", "/", silent.Port()},
                                    [&] { return silent_log_shows("CMD LIST", 60); }));
  const std::string name = "entry00000.bin";
  const std::string local = c.quolt->Desktop() + "/" + name;
  c.Get(0);
  ASSERT_TRUE(silent_log_shows("CMD RETR", 60)) << silent.Log() << c.quolt->Log();
  ASSERT_TRUE(testpeers::WaitFor([&] { return e2e::FileSize(local) >= 512 * 1024; }, 60))
      << "the first half does not come\n"
      << c.quolt->Log();
  e2e::Display().Activate(c.window);
  // The Stop button, at the right of the status views.
  e2e::Display().Click(QPoint(c.place.right() - (640 - 522) + 11, c.place.bottom() - (420 - 392) + 11));
  ASSERT_TRUE(silent_log_shows("CMD ABOR", 10)) << "no Stop reached the server\n" << silent.Log();
  // Closed once the stop has ended; a Close asked about while the server is
  // given its second to answer is cancelled and tried again.
  ASSERT_TRUE(testpeers::WaitFor(
      [&] {
        for (const std::string& alert : e2e::Alerts(e2e::Display())) {
          e2e::Display().Activate(alert);
          e2e::Display().Key("Escape");
        }
        e2e::WaitForNoAlert(e2e::Display(), 5);
        e2e::Display().Activate(c.window);
        e2e::Display().Key("ctrl+w");
        return e2e::Display().WaitForNoWindow("127\\.0\\.0\\.1", 1);
      },
      30))
      << "the window stays busy after Stop";
  const long long partial = e2e::FileSize(local);
  EXPECT_LT(partial, 2LL * 1024 * 1024);

  // The whole file, as the stalled server would have sent it.
  std::string whole(2 * 1024 * 1024, '\0');
  for (size_t i = 0; i < whole.size(); ++i) whole[i] = char(i % 251);
  e2e::PacedFtpServer server(1 << 20, kPassword);
  testpeers::WriteFile(server.Root() + "/pub/" + name, whole);
  ASSERT_NO_FATAL_FAILURE(c.Connect({"127.0.0.1", server.User(), kPassword, "/pub/", server.Port()},
                                    [&] { return server.LogShows("listing command", 60); }));
  c.Get(0);
  // A copy already there may be asked about: its default answer goes on.
  // The file got again is whole, under its name or one beside it.
  const std::string sum = testpeers::Sha256OfBytes(whole);
  auto whole_copy = [&] {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(c.quolt->Desktop(), error))
      if (entry.is_regular_file(error) && WaitForSha(entry.path().string(), (long long)whole.size(), sum, 0))
        return true;
    return false;
  };
  auto desktop = [&] {
    std::string listing;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(c.quolt->Desktop(), error))
      listing += entry.path().filename().string() + " " + std::to_string(e2e::FileSize(entry.path().string())) + "\n";
    return listing;
  };
  EXPECT_TRUE(testpeers::WaitFor(
      [&] {
        if (!e2e::Alerts(e2e::Display()).empty()) {
          e2e::KeepScreen(e2e::Display(), "e2e-get-again-question.png");
          AnswerWithReturn(5);
        }
        return whole_copy();
      },
      120))
      << "no copy of the file got again is the server's\n"
      << desktop() << server.Log() << c.quolt->Log();
  e2e::KeepScreen(e2e::Display(), "e2e-got-again.png", c.window);
  c.quolt->End();
}
