// File > Open as a person uses it: the dialog lists only the kinds of file
// the program opens. Everything in a folder is selected with the keyboard
// and opened; the text files open in their windows, and the picture and the
// binary file, which the dialog never listed, are never tried. The built
// program runs on the tests' display with a window manager.
#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif

namespace {

testpeers::XSession& X() { return e2e::Display(); }

// The program's windows with a frame of the window manager's.
std::vector<std::string> FramedWindows() {
  std::vector<std::string> framed;
  for (const std::string& id : e2e::Windows(X(), ".*"))
    if (e2e::IsOurs(X(), id) && !X().Numbers(id, "_NET_FRAME_EXTENTS").empty())
      framed.push_back(id);
  return framed;
}

bool Shows(const std::string& window) {
  std::vector<std::string> framed = FramedWindows();
  return std::find(framed.begin(), framed.end(), window) != framed.end();
}

}  // namespace

TEST(EndToEndDesktop, FileOpenListsOnlyTheKindsTheProgramOpens) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY);
  const std::string transcript = e2e::WaitForFirstWindow(X());
  ASSERT_FALSE(transcript.empty()) << "Quolt shows no window\n" << quolt.Log();

  const std::string folder = quolt.Home() + "/kinds";
  std::filesystem::create_directories(folder);
  testpeers::WriteFile(folder + "/first.txt", "The first notes\n");
  testpeers::WriteFile(folder + "/second", "More notes, in a file without an extension\n");
  testpeers::WriteFile(folder + "/third.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\0'));
  testpeers::WriteFile(folder + "/fourth.bin", std::string("\x00\x01\x02\xfe\xff", 5));

  const std::vector<std::string> before = FramedWindows();
  X().Activate(transcript);
  X().Key("ctrl+o");
  std::string dialog;
  ASSERT_TRUE(testpeers::WaitFor(
      [&] {
        for (const std::string& id : FramedWindows())
          if (std::find(before.begin(), before.end(), id) == before.end()) dialog = id;
        return !dialog.empty();
      },
      60))
      << "no file dialog\n"
      << quolt.Log();
  // The folder typed into the name field, as a person goes to it.
  X().Activate(dialog);
  X().Type(folder + "/");
  X().Key("Return");
  // Then everything listed selected in the list and opened; until the
  // folder's files are listed there is nothing to open and the dialog stays.
  ASSERT_TRUE(testpeers::WaitFor(
      [&] {
        if (!Shows(dialog)) return true;
        std::optional<QRect> at = X().WindowPlace(dialog);
        if (!at) return false;
        X().Activate(dialog);
        X().Click(QPoint(at->left() + at->width() * 3 / 5, at->top() + at->height() * 2 / 5));
        X().Key("ctrl+a");
        e2e::KeepScreen(X(), "e2e-desktop-open-dialog.png", dialog);
        // The name field, which now names what is selected, by its label's
        // key; Return there opens.
        X().Key("alt+n");
        X().Key("Return");
        return testpeers::WaitFor([&] { return !Shows(dialog); }, 5);
      },
      120))
      << quolt.Log();

  EXPECT_FALSE(X().WaitForWindow("^first\\.txt$", 60).empty()) << quolt.Log();
  EXPECT_FALSE(X().WaitForWindow("^second$", 60).empty()) << quolt.Log();
  // The transcript, from its first line on, names each chosen file that the
  // program does not open.
  std::optional<QRect> at = X().WindowPlace(transcript);
  ASSERT_TRUE(at.has_value());
  std::string copied;
  ASSERT_TRUE(testpeers::WaitFor(
      [&] {
        copied = e2e::CopyAllOf(X(), transcript, *at);
        return copied.find("Quolt") != std::string::npos;
      },
      60));
  e2e::KeepScreen(X(), "e2e-desktop-opened.png");
  EXPECT_EQ(copied.find("third.png"), std::string::npos) << copied;
  EXPECT_EQ(copied.find("fourth.bin"), std::string::npos) << copied;
  EXPECT_TRUE(e2e::Alerts(X()).empty()) << quolt.Log();
  quolt.End();
}
