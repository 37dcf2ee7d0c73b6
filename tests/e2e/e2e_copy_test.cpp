// Copying out of the program's text windows as a person does: Select All
// and Copy in the transcript by their keys, and in the window of a viewed
// file from the Edit menu; each time another program reading the desktop's
// clipboard gets the window's text. The built program runs on the tests'
// display with a window manager, against pyftpdlib on 127.0.0.1.
#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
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
