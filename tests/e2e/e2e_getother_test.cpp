// File > Get Other's key, Ctrl+Alt+G, as a person uses it again and again:
// from the transfer window it asks for the name of the item to get each
// time, however the File menu was last opened and after Put's sheet; from
// the transcript, where no connection's commands apply, it is Get File's
// key and asks for a URL, and the file at the URL typed there arrives
// whole. The built program runs on the tests' display with a window manager
// against pyftpdlib on 127.0.0.1, driven by keyboard and mouse; a probe
// loaded into it reports the texts of each window that shows, which tells
// one question from the other.
#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif
#ifndef LAYOUT_PROBE_PLUGIN_DIR
#error "LAYOUT_PROBE_PLUGIN_DIR must name the folder of the probe plugin"
#endif

namespace {

constexpr const char* kPassword = "Pw-e2e-getother-4m";

testpeers::XSession& X() { return e2e::Display(); }

using Lines = std::vector<std::string>;

bool Contains(const Lines& lines, const std::string& wanted) {
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

bool Mentions(const Lines& report, const std::string& text) {
  return std::any_of(report.begin(), report.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// A window of the program's that was not among those listed before, once it
// shows painted; empty when none does within the time. Sheets and dialogs
// have a title (the program's name at least); a menu's pop-up has none.
std::string NewWindow(const Lines& before, double timeout_seconds, bool titled = true) {
  std::string shown;
  testpeers::WaitFor(
      [&] {
        for (const std::string& id : e2e::Windows(X(), ".*"))
          if (!Contains(before, id) && (!titled || !X().WindowTitle(id).empty()))
            if (std::optional<QRect> at = X().WindowPlace(id); at && e2e::WaitPainted(X(), *at, 0)) {
              shown = id;
              return true;
            }
        return false;
      },
      timeout_seconds);
  return shown;
}

bool Gone(const std::string& id, double timeout_seconds = 30) {
  return testpeers::WaitFor([&] { return !X().WindowPlace(id).has_value(); }, timeout_seconds);
}

struct Person {
  e2e::ConnectedProgram p;

  // The window that the keys pressed in the window in front open. A key
  // typed just as another window went may go nowhere: pressed again while
  // nothing opened.
  std::string Opens(const std::string& in_front, const std::string& keys) {
    Lines before = e2e::Windows(X(), ".*");
    before.push_back(p.window);
    before.push_back(p.front);
    std::string shown;
    for (int attempt = 0; attempt < 3 && shown.empty(); ++attempt) {
      X().Activate(in_front);
      X().Key(keys);
      shown = NewWindow(before, 20);
    }
    return shown;
  }

  // The question asked in the window: its report from the probe once it
  // names the prompt.
  Lines Asks(const std::string& window, const std::string& prompt) {
    return p.quolt->WaitForLayoutReport(window, [&](const Lines& r) { return Mentions(r, prompt); }, 30);
  }

  void Cancel(const std::string& window) {
    X().Activate(window);
    X().Key("Escape");
    ASSERT_TRUE(Gone(window)) << "Escape leaves it open";
  }

  // The File menu opened with a click on its title in the transfer window's
  // menu bar, as a person does without a key held; its pop-up once drawn.
  std::string OpenFileMenu() {
    Lines before = e2e::Windows(X(), ".*");
    before.push_back(p.window);
    before.push_back(p.front);
    X().Activate(p.window);
    X().Click(p.place.topLeft() + QPoint(20, 9));
    return NewWindow(before, 20, false);
  }
};

}  // namespace

TEST(EndToEndGetOther, CtrlAltGAsksFromTheTranscriptAndFromTheTransferWindowEveryTimePutAndMenusBetween) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  std::filesystem::create_directories(server.Root() + "/pub");
  const std::string bytes = e2e::PatternedBytes(250000, 79);
  testpeers::WriteFile(server.Root() + "/pub/statement.bin", bytes);
  Person person;
  e2e::ConnectedProgram& p = person.p;
  ASSERT_NO_FATAL_FAILURE(p.Connect(X(), QUOLT_BINARY, server));
  const std::string url = std::string("ftp://") + server.User() + ":" + kPassword +
                          "@127.0.0.1:" + std::to_string(server.Port()) + "/pub/statement.bin";
  const std::string local = p.quolt->Desktop() + "/statement.bin";

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    {
      SCOPED_TRACE("Ctrl+Alt+G in the transfer window");
      const std::string sheet = person.Opens(p.window, "ctrl+alt+g");
      ASSERT_FALSE(sheet.empty()) << "Ctrl+Alt+G asks nothing\n" << p.quolt->Log();
      const Lines report = person.Asks(sheet, "Get item named:");
      EXPECT_TRUE(Mentions(report, "Get item named:")) << X().WindowTitle(sheet) << e2e::Joined(report);
      ASSERT_NO_FATAL_FAILURE(person.Cancel(sheet));
    }
    {
      SCOPED_TRACE("the File menu opened and closed");
      const std::string menu = person.OpenFileMenu();
      ASSERT_FALSE(menu.empty()) << "the File menu does not open";
      e2e::KeepScreen(X(), "e2e-getother-file-menu-" + std::to_string(round) + ".png", menu);
      X().Key("Escape");
      ASSERT_TRUE(Gone(menu)) << "the File menu stays open";
    }
    {
      SCOPED_TRACE("File > Put... cancelled");
      const std::string menu = person.OpenFileMenu();
      ASSERT_FALSE(menu.empty()) << "the File menu does not open";
      std::optional<QRect> at = X().WindowPlace(menu);
      ASSERT_TRUE(at.has_value());
      Lines before = e2e::Windows(X(), ".*");
      before.push_back(p.window);
      before.push_back(p.front);
      // Put... at its row in the menu of a transfer window.
      X().Click(at->topLeft() + QPoint(40, 166));
      const std::string put = NewWindow(before, 60);
      ASSERT_FALSE(put.empty()) << "File > Put... shows nothing\n" << p.quolt->Log();
      ASSERT_NO_FATAL_FAILURE(person.Cancel(put));
    }
    {
      SCOPED_TRACE("Ctrl+Alt+G in the transfer window again");
      const std::string sheet = person.Opens(p.window, "ctrl+alt+g");
      ASSERT_FALSE(sheet.empty()) << "Ctrl+Alt+G asks nothing after the menus were used\n" << p.quolt->Log();
      e2e::KeepScreen(X(), "e2e-getother-sheet-" + std::to_string(round) + ".png", sheet);
      EXPECT_TRUE(Mentions(person.Asks(sheet, "Get item named:"), "Get item named:"));
      ASSERT_NO_FATAL_FAILURE(person.Cancel(sheet));
    }
    {
      SCOPED_TRACE("Ctrl+Alt+G in the transcript");
      const std::string dialog = person.Opens(p.front, "ctrl+alt+g");
      ASSERT_FALSE(dialog.empty()) << "Ctrl+Alt+G in the transcript asks nothing\n" << p.quolt->Log();
      e2e::KeepScreen(X(), "e2e-getother-url-dialog-" + std::to_string(round) + ".png", dialog);
      const Lines report = person.Asks(dialog, "Get items at URL:");
      ASSERT_TRUE(Mentions(report, "Get items at URL:")) << "another question:" << e2e::Joined(report);
      if (round == 1) {
        ASSERT_NO_FATAL_FAILURE(person.Cancel(dialog));
        continue;
      }
      X().Activate(dialog);
      X().Type(url);
      X().Key("Return");
      EXPECT_TRUE(testpeers::WaitFor(
          [&] { return testpeers::ReadFile(local) == bytes && !e2e::FileOpenIn(p.quolt->Pid(), local); }, 120))
          << "the Desktop holds:" << e2e::Joined(e2e::LocalNames(p.quolt->Desktop())) << " ("
          << e2e::FileSize(local) << " of " << bytes.size() << " bytes)\n"
          << server.Log() << p.quolt->Log();
      EXPECT_EQ(e2e::FileSize(local), static_cast<long long>(bytes.size()));
    }
  }
  // Only the file asked for by its URL was fetched, once.
  EXPECT_EQ(server.Commands("RETR"), 1u) << server.Log();
  EXPECT_EQ(p.quolt->End(), 0) << p.quolt->Log();
}
