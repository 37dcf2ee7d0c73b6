// Copying out of the program's text windows as a person does: Select All
// and Copy in the transcript by their keys, and in the window of a viewed
// file from the Edit menu; each time another program reading the desktop's
// clipboard gets the window's text. Copy on several rows gives another
// program one URL a line and a text/uri-list; a Duplicate on the server is
// listed under the name the server gave the copy, and a Get of it brings
// that file; the transcript's Save As... key saves its text. The built
// program runs on the tests' display with a window manager, against
// pyftpdlib on 127.0.0.1.
#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif

namespace {

constexpr const char* kPassword = "Pw-e2e-c0py";

testpeers::XSession& X() { return e2e::Display(); }

// The toolbar's View button, from the window's top left.
QPoint ViewButton(const QRect& window) { return window.topLeft() + QPoint(199, 38); }

// The program's windows that show now, menus among them.
std::vector<std::string> ProgramWindows() {
  std::vector<std::string> ids;
  for (const std::string& id : e2e::Windows(X(), ".*"))
    if (e2e::IsOurs(X(), id)) ids.push_back(id);
  return ids;
}

// A menu of the bar opened with its key in the window, and an item picked
// with the keys given once it shows. False when no menu opened.
bool ChooseWithKeys(const std::string& window, const std::string& menu_key, const std::vector<std::string>& keys) {
  const std::vector<std::string> before = ProgramWindows();
  X().Activate(window);
  X().Key(menu_key);
  const bool opened = testpeers::WaitFor(
      [&] {
        for (const std::string& id : ProgramWindows())
          if (std::find(before.begin(), before.end(), id) == before.end()) return true;
        return false;
      },
      10);
  if (opened)
    for (const std::string& key : keys) X().Key(key);
  return opened;
}

// Edit's first item that a person can choose, picked with Return.
bool ChooseFirstEditItem(const std::string& window) { return ChooseWithKeys(window, "alt+e", {"Return"}); }

// The clipboard as another program reads it in the type given.
std::string ClipboardAs(const std::string& type) {
  return X().Run({"timeout", "5", "xclip", "-o", "-selection", "clipboard", "-t", type});
}

// The rows of a transfer window chosen by keys from the first: a click
// below the rows first, since a click on a chosen row opens its name.
void ChooseRows(const std::string& window, const QRect& place, int first, int count) {
  X().Activate(window);
  const QRect list = e2e::ListArea(place);
  X().Click(QPoint(list.center().x(), list.bottom() - 20));
  X().Key("Home");
  for (int i = 0; i < first; ++i) X().Key("Down");
  for (int i = 1; i < count; ++i) X().Key("shift+Down");
}

}  // namespace

TEST(EndToEndCopy, SelectAllAndCopyPutATextWindowsTextOnTheClipboard) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  std::filesystem::create_directories(server.Root() + "/pub");
  const std::string notes = "The first line of the notes\nand the second, the last one\n";
  testpeers::WriteFile(server.Root() + "/pub/notes.txt", notes);

  e2e::QuoltProgram quolt(X(), QUOLT_BINARY);
  const std::string transcript = e2e::WaitForFirstWindow(X());
  ASSERT_FALSE(transcript.empty()) << "Quolt shows no window\n" << quolt.Log();
  ASSERT_FALSE(
      e2e::ConnectThroughTheForm(X(), transcript, {"127.0.0.1", server.User(), kPassword, "/pub/", server.Port()})
          .empty())
      << "no New Connection form\n"
      << quolt.Log();
  const std::string window = X().WaitForWindow("127\\.0\\.0\\.1", 60);
  ASSERT_FALSE(window.empty()) << "no transfer window\n" << quolt.Log();
  ASSERT_TRUE(server.LogShows("listing command", 60)) << server.Log() << quolt.Log();

  {
    SCOPED_TRACE("the transcript, by keys");
    std::optional<QRect> at;
    ASSERT_TRUE(testpeers::WaitFor([&] { return (at = X().WindowPlace(transcript)).has_value(); }, 30));
    // The transcript shows the session: the login is among its lines.
    std::string copied;
    const bool got = testpeers::WaitFor(
        [&] {
          copied = e2e::CopyAllOf(X(), transcript, *at);
          return copied.find("USER person") != std::string::npos && copied.find("LIST") != std::string::npos;
        },
        90);
    e2e::KeepScreen(X(), "e2e-copy-transcript.png", transcript);
    EXPECT_TRUE(got) << "the clipboard holds: \"" << copied << "\"\n" << quolt.Log();
  }

  {
    SCOPED_TRACE("a viewed file, by the Edit menu");
    std::optional<QRect> at = X().WindowPlace(window);
    ASSERT_TRUE(at.has_value());
    ASSERT_TRUE(e2e::WaitPainted(X(), e2e::ListArea(*at), 60)) << "the list shows no rows";
    X().Activate(window);
    X().Click(e2e::Row(*at, 0));
    X().Click(ViewButton(*at));
    const std::string view = X().WaitForWindow("notes\\.txt", 60);
    ASSERT_FALSE(view.empty()) << "no view window\n" << server.Log() << quolt.Log();
    // With nothing selected the first item Edit offers is Select All; with
    // the text selected, Copy.
    std::string copied;
    const bool got = testpeers::WaitFor(
        [&] {
          if (!ChooseFirstEditItem(view) || !ChooseFirstEditItem(view)) return false;
          copied = e2e::Clipboard(X());
          return copied.find("The first line of the notes") != std::string::npos &&
                 copied.find("the second, the last one") != std::string::npos;
        },
        90);
    e2e::KeepScreen(X(), "e2e-copy-view.png", view);
    EXPECT_TRUE(got) << "the clipboard holds: \"" << copied << "\"\n" << quolt.Log();
  }
  EXPECT_TRUE(e2e::Alerts(X()).empty()) << quolt.Log();
  quolt.End();
}

// A transcript that starts hidden is made when a person first asks for it:
// Window > Transcript, long after the start and a session, shows every line
// written before, the start's own line and the session's among them.
TEST(EndToEndCopy, ATranscriptHiddenAtStartShowsWhatCameBeforeItWasFirstShown) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  std::filesystem::create_directories(server.Root() + "/pub");
  testpeers::WriteFile(server.Root() + "/pub/notes.txt", "notes\n");
  const std::string url =
      std::string("ftp://") + server.User() + ":" + kPassword + "@127.0.0.1:" + std::to_string(server.Port()) + "/pub/";
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY, {url}, {{"TranscriptVisible", "<false/>"}});
  const std::string window = X().WaitForWindow("127\\.0\\.0\\.1", 60);
  ASSERT_FALSE(window.empty()) << "no transfer window\n" << quolt.Log();
  ASSERT_TRUE(server.LogShows("listing command", 60)) << server.Log() << quolt.Log();
  std::optional<QRect> at = X().WindowPlace(window);
  ASSERT_TRUE(at.has_value());
  ASSERT_TRUE(e2e::WaitPainted(X(), e2e::ListArea(*at), 60)) << "the list shows no rows";
  EXPECT_TRUE(X().WaitForNoWindow("^Quolt Transcript$", 0)) << "the transcript shows at start";

  // Window > Transcript: the menu opens with Minimize chosen; Zoom and Bring
  // All to Front come next.
  std::string transcript;
  ASSERT_TRUE(testpeers::WaitFor(
      [&] {
        return ChooseWithKeys(window, "alt+w", {"Down", "Down", "Down", "Return"}) &&
               !(transcript = X().WaitForWindow("^Quolt Transcript$", 5)).empty();
      },
      60))
      << "Window > Transcript shows no transcript\n"
      << quolt.Log();
  ASSERT_TRUE(testpeers::WaitFor([&] { return (at = X().WindowPlace(transcript)).has_value(); }, 30));
  std::string copied;
  const bool got = testpeers::WaitFor(
      [&] {
        copied = e2e::CopyAllOf(X(), transcript, *at);
        return copied.find(" running on Linux ") != std::string::npos &&
               copied.find("USER person") != std::string::npos && copied.find("LIST") != std::string::npos;
      },
      90);
  e2e::KeepScreen(X(), "e2e-copy-transcript-first-shown.png", transcript);
  EXPECT_TRUE(got) << "the clipboard holds: \"" << copied << "\"\n" << quolt.Log();
  EXPECT_TRUE(e2e::Alerts(X()).empty()) << quolt.Log();
  quolt.End();
}

// Ctrl+C on three rows: another program reads three lines, one URL each,
// separated by line feeds, and the same URLs as a text/uri-list with CR LF
// after each; no angle brackets, no sign of a password ("person:@"), and no
// "%2F" where the path from the login folder reaches the same place.
TEST(EndToEndCopy, CopiedURLsOfSeveralRowsAreLinesAndAURIList) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  for (const char* name : {"a-one.txt", "b-two.txt", "c-three.txt"})
    testpeers::WriteFile(server.Root() + "/pub/" + name, std::string(name) + "\n");
  e2e::ConnectedProgram c;
  ASSERT_NO_FATAL_FAILURE(c.Connect(X(), QUOLT_BINARY, server));

  const std::string base = "ftp://person@127.0.0.1:" + std::to_string(server.Port()) + "/pub/";
  const std::string plain = base + "a-one.txt\n" + base + "b-two.txt\n" + base + "c-three.txt";
  const std::string list = base + "a-one.txt\r\n" + base + "b-two.txt\r\n" + base + "c-three.txt\r\n";
  std::string copied;
  const bool got = testpeers::WaitFor(
      [&] {
        ChooseRows(c.window, c.place, 0, 3);
        X().Key("ctrl+c");
        return testpeers::WaitFor([&] { return (copied = e2e::Clipboard(X())) == plain; }, 5);
      },
      60);
  e2e::KeepScreen(X(), "e2e-copy-three-rows.png", c.window);
  EXPECT_TRUE(got) << "the clipboard holds: \"" << copied << "\"\n" << c.quolt->Log();
  EXPECT_EQ(ClipboardAs("text/uri-list"), list);
  EXPECT_TRUE(e2e::Alerts(X()).empty()) << c.quolt->Log();
  EXPECT_EQ(c.quolt->End(60), 0) << c.quolt->Log();
}

// Duplicate on a file of pyftpdlib: the program asks for a copy with STOU,
// and the server stores it under a name it makes up and says so ("150 FILE:
// README.x1y2"). The copy is listed under that name, and a Get of it brings
// that file.
TEST(EndToEndCopy, ADuplicateIsListedUnderTheNameTheServerGaveAndAGetBringsIt) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  const std::string pub = server.Root() + "/pub";
  const std::string contents = "read me, then read the copy\n";
  testpeers::WriteFile(pub + "/README", contents);
  e2e::ConnectedProgram c;
  ASSERT_NO_FATAL_FAILURE(c.Connect(X(), QUOLT_BINARY, server));

  // The row menu's Duplicate: after Get.
  ChooseRows(c.window, c.place, 0, 1);
  const std::vector<std::string> before = e2e::Windows(X(), ".*");
  const QPoint row = e2e::Row(c.place, 0);
  X().Run({"xdotool", "mousemove", "--sync", std::to_string(row.x()), std::to_string(row.y()), "click", "3"});
  const std::string menu = e2e::WaitForMenu(X(), *c.quolt, before);
  ASSERT_FALSE(menu.empty()) << "no row menu\n" << c.quolt->Log();
  X().Key("Down");
  X().Key("Down");
  X().Key("Return");
  ASSERT_TRUE(server.LogShows("command STOU README", 60)) << server.Log() << c.quolt->Log();
  std::string copy;
  ASSERT_TRUE(testpeers::WaitFor(
      [&] {
        for (const std::string& name : e2e::FolderNames(pub))
          if (name != "README" && testpeers::ReadFile(pub + "/" + name) == contents) copy = name;
        return !copy.empty();
      },
      60))
      << e2e::NameLines(e2e::FolderNames(pub)) << server.Log();

  // The windows of the connection list the copy under the server's name,
  // and none under another.
  const std::set<std::string> both{"README", copy};
  std::string lister;
  QRect lister_place;
  std::string copied;
  const bool listed = testpeers::WaitFor(
      [&] {
        lister.clear();
        copied.clear();
        for (const std::string& window : e2e::Windows(X(), "127\\.0\\.0\\.1")) {
          QRect place;
          if (!e2e::WaitForListed(X(), *c.quolt, window, &place, 5)) return false;
          std::string rows;
          const std::set<std::string> names = e2e::CopiedRowNames(X(), window, place, 2, &rows);
          copied += X().WindowTitle(window) + ":\n" + rows;
          for (const std::string& name : names)
            if (both.count(name) == 0) return false;
          if (names == both) {
            lister = window;
            lister_place = place;
          }
        }
        return !lister.empty();
      },
      90);
  e2e::KeepScreen(X(), "e2e-copy-duplicate.png");
  ASSERT_TRUE(listed) << "no window lists README and " << copy << "; copied last:\n"
                      << copied << c.quolt->Log() << server.Log();

  // Get of the copy, its second row.
  ChooseRows(lister, lister_place, 1, 1);
  X().Key("ctrl+g");
  EXPECT_TRUE(server.LogShows("command RETR " + copy, 60)) << server.Log() << c.quolt->Log();
  const std::string desktop = c.quolt->Desktop(), downloads = c.quolt->Home() + "/Downloads";
  EXPECT_TRUE(testpeers::WaitFor(
      [&] {
        return testpeers::ReadFile(desktop + "/" + copy) == contents ||
               testpeers::ReadFile(downloads + "/" + copy) == contents;
      },
      60))
      << e2e::NameLines(e2e::FolderNames(desktop)) << e2e::NameLines(e2e::FolderNames(downloads)) << server.Log()
      << c.quolt->Log();
  EXPECT_TRUE(e2e::Alerts(X()).empty()) << c.quolt->Log();
  EXPECT_EQ(c.quolt->End(60), 0) << c.quolt->Log();
}

// The transcript's File > Save As... by its key, Ctrl+Shift+S: the desktop's
// save dialog takes a name, and the file holds the transcript's text.
TEST(EndToEndCopy, CtrlShiftSSavesTheTranscriptsText) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY);
  const std::string transcript = e2e::WaitForFirstWindow(X());
  ASSERT_FALSE(transcript.empty()) << "Quolt shows no window\n" << quolt.Log();
  if (const std::string form = X().WaitForWindow("^New Connection$", 5); !form.empty()) {
    X().Activate(form);
    X().Key("Escape");
    ASSERT_TRUE(X().WaitForNoWindow("^New Connection$", 30));
  }
  const std::string saved = quolt.Home() + "/saved transcript.txt";
  std::string dialog;
  ASSERT_TRUE(testpeers::WaitFor(
      [&] {
        X().Activate(transcript);
        X().Key("ctrl+shift+s");
        return !(dialog = X().WaitForWindow("^Save As$", 10)).empty();
      },
      60))
      << "Ctrl+Shift+S shows no save dialog\n"
      << quolt.Log();
  // Keys typed before the dialog is up go elsewhere.
  std::optional<QRect> at;
  ASSERT_TRUE(testpeers::WaitFor([&] { return (at = X().WindowPlace(dialog)) && e2e::WaitPainted(X(), *at, 1); }, 30));
  // The dialog opens in the home folder; a name alone, since a path typed
  // there opens the field's completions, which take the keys.
  X().Activate(dialog);
  X().Key("ctrl+a");
  X().Type("saved transcript.txt");
  e2e::KeepScreen(X(), "e2e-copy-transcript-save-as.png");
  X().Activate(dialog);
  X().Key("Return");
  EXPECT_TRUE(X().WaitForNoWindow("^Save As$", 30)) << "the save dialog stays";
  EXPECT_TRUE(testpeers::WaitFor(
      [&] { return testpeers::ReadFile(saved).find(" running on Linux ") != std::string::npos; }, 60))
      << "not saved: \"" << testpeers::ReadFile(saved) << "\"\n"
      << quolt.Log();
  EXPECT_TRUE(e2e::Alerts(X()).empty()) << quolt.Log();
  EXPECT_EQ(quolt.End(60), 0) << quolt.Log();
}
