// What a person sees in each window of the program, at its default size:
// every text whole, no control drawn over another, every button and list row
// with an icon that draws, the list's dates and kinds whole at the default
// width and once the window is widened, and a download's progress with its
// rate and time left on a line of its own. The built program runs on the
// tests' display with a window manager against pyftpdlib on 127.0.0.1,
// driven by keyboard and mouse; a probe loaded into it as a Qt plugin looks
// at each shown window's controls and writes what is wrong (layout_probe.cpp).
#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif
#ifndef LAYOUT_PROBE_PLUGIN_DIR
#error "LAYOUT_PROBE_PLUGIN_DIR must name the folder of the probe plugin"
#endif

namespace {

constexpr const char* kPassword = "Pw-e2e-window-7k";

testpeers::XSession& X() { return e2e::Display(); }

using Lines = std::vector<std::string>;

Lines Faults(const Lines& report, const std::function<bool(const std::string&)>& allowed = {}) {
  return e2e::LayoutFaultsOf(report, allowed);
}

bool Has(const Lines& report, const std::string& pattern) {
  const std::regex wanted(pattern);
  for (const std::string& line : report)
    if (std::regex_search(line, wanted)) return true;
  return false;
}

std::string Joined(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text.empty() ? " (none)" : text;
}

// A port of 127.0.0.1 where nothing listens.
int ClosedPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  close(s);
  return ntohs(address.sin_port);
}

// A window of the program's with a title, among those not shown before,
// once one shows; empty when none does within the time.
std::string NewWindow(const std::vector<std::string>& before, double timeout_seconds = 60,
                      const std::string& title_pattern = ".*") {
  std::string shown;
  testpeers::WaitFor(
      [&] {
        for (const std::string& id : e2e::Windows(X(), title_pattern))
          if (std::find(before.begin(), before.end(), id) == before.end() && !X().WindowTitle(id).empty() &&
              X().WindowPlace(id))
            shown = id;
        return !shown.empty();
      },
      timeout_seconds);
  return shown;
}

}  // namespace

// The transcript, the New Connection form, the transfer window at its
// default size and widened, and the window during a download: the probe
// finds nothing wrong in any, and the download's line says how much of how
// much, how fast and how long is left.
TEST(EndToEndWindow, EveryWindowShowsItsTextsWholeAndItsIconsAndTheProgressSaysHowLong) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(4 * 1024 * 1024, kPassword);
  const std::string pub = server.Root() + "/pub";
  std::filesystem::create_directories(pub + "/subfolder");
  testpeers::WriteFile(pub + "/a-big-file.bin", e2e::PatternedBytes(40 * 1024 * 1024, 79));
  testpeers::WriteFile(pub + "/notes.txt", "twelve bytes");
  testpeers::WriteFile(pub + "/picture.png", e2e::PatternedBytes(2000, 7));

  auto quolt = std::make_unique<e2e::QuoltProgram>(X(), QUOLT_BINARY);
  const std::string front = e2e::WaitForFirstWindow(X());
  ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt->Log();
  {
    SCOPED_TRACE("the transcript");
    const Lines report = quolt->WaitForLayoutReport(
        front, [](const Lines& r) { return Faults(r).empty(); }, 30);
    e2e::KeepScreen(X(), "e2e-window-transcript.png", front);
    EXPECT_EQ(Faults(report), Lines{}) << Joined(report);
  }

  const std::string form = e2e::ConnectThroughTheForm(
      X(), front, {"127.0.0.1", server.User(), kPassword, "/pub/", server.Port()}, "e2e-window-new-connection.png");
  ASSERT_FALSE(form.empty()) << "no New Connection form\n" << quolt->Log();
  {
    SCOPED_TRACE("New Connection");
    const Lines report = quolt->LayoutReport(form);
    ASSERT_FALSE(report.empty()) << "the probe saw no form";
    EXPECT_EQ(Faults(report), Lines{}) << Joined(report);
  }

  const std::string window = X().WaitForWindow("127\\.0\\.0\\.1", 60);
  ASSERT_FALSE(window.empty()) << "no transfer window\n" << quolt->Log();
  ASSERT_TRUE(server.LogShows("command LIST", 60)) << server.Log() << quolt->Log();
  std::optional<QRect> place;
  ASSERT_TRUE(testpeers::WaitFor([&] { return (place = X().WindowPlace(window)).has_value(); }, 30));
  ASSERT_TRUE(e2e::WaitPainted(X(), e2e::ListArea(*place), 60)) << "the list shows no rows";
  // The Name and Kind columns share what the fixed Size and Date columns
  // leave: at the default width the kinds are whole too ("plain text
  // document").
  {
    SCOPED_TRACE("the transfer window at its default size");
    const Lines report = quolt->WaitForLayoutReport(
        window, [&](const Lines& r) { return Has(r, "^list of 4 rows$") && Faults(r).empty(); });
    e2e::KeepScreen(X(), "e2e-window-transfer-default.png", window);
    EXPECT_TRUE(Has(report, "^list of 4 rows$")) << Joined(report);
    EXPECT_EQ(Faults(report), Lines{}) << Joined(report);
  }
  {
    SCOPED_TRACE("the transfer window widened");
    const Lines before = quolt->LayoutReport(window);
    X().Run({"xdotool", "windowsize", window, std::to_string(place->width() + 320), std::to_string(place->height())});
    const Lines report = quolt->WaitForLayoutReport(
        window, [&](const Lines& r) { return r.size() > 1 && r[1] != before[1] && Faults(r).empty(); });
    e2e::KeepScreen(X(), "e2e-window-transfer-widened.png", window);
    EXPECT_NE(report[1], before[1]) << "the window did not widen";
    EXPECT_EQ(Faults(report), Lines{}) << Joined(report);
    X().Run({"xdotool", "windowsize", window, std::to_string(place->width()), std::to_string(place->height())});
    quolt->WaitForLayoutReport(
        window, [&](const Lines& r) { return r.size() > 1 && r[1] == before[1]; }, 30);
  }
  {
    SCOPED_TRACE("a download under way");
    X().Activate(window);
    X().Click(e2e::Row(*place, 0));
    X().Type("a-big");
    X().Key("ctrl+g");
    ASSERT_TRUE(server.LogShows("command RETR a-big-file.bin", 60)) << server.Log() << quolt->Log();
    // "12.0 of 40.0MB, 4.0MB/s, 0:07 remaining"
    const std::string progress = "^text [A-Za-z]+: [0-9.]+ of 40\\.0MB, [0-9.]+[KM]B/s, [0-9]+:[0-9]{2} remaining$";
    const Lines report = quolt->WaitForLayoutReport(
        window, [&](const Lines& r) { return Has(r, progress) && Faults(r).empty(); }, 60);
    e2e::KeepScreen(X(), "e2e-window-transfer-progress.png", window);
    EXPECT_TRUE(Has(report, progress)) << Joined(report);
    EXPECT_EQ(Faults(report), Lines{}) << Joined(report);
  }
  EXPECT_EQ(quolt->End(), 0) << quolt->Log();
}

// A connection nobody answers: the alert that says so is titled with the
// program's name, as the desktop shows it, and shows its texts whole.
TEST(EndToEndWindow, AnAlertIsTitledWithTheProgramsNameAndShowsItsTextsWhole) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  auto quolt = std::make_unique<e2e::QuoltProgram>(X(), QUOLT_BINARY);
  const std::string front = e2e::WaitForFirstWindow(X());
  ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt->Log();
  ASSERT_FALSE(e2e::ConnectThroughTheForm(X(), front, {"127.0.0.1", "person", kPassword, "/", ClosedPort()}).empty())
      << "no New Connection form\n"
      << quolt->Log();
  const std::string alert = e2e::WaitForAlert(X(), 120);
  ASSERT_FALSE(alert.empty()) << "no alert\n" << quolt->Log();
  e2e::KeepScreen(X(), "e2e-window-alert.png", alert);
  EXPECT_EQ(X().WindowTitle(alert), "Quolt");
  const Lines report = quolt->WaitForLayoutReport(
      alert, [](const Lines& r) { return Faults(r).empty(); }, 30);
  ASSERT_FALSE(report.empty()) << "the probe saw no alert";
  EXPECT_EQ(Faults(report), Lines{}) << Joined(report);
  EXPECT_EQ(quolt->End(), 0) << quolt->Log();
}

// The windows and sheets a connection opens on the way: Get Info on a file,
// the New Folder sheet, Preferences, the folder sheet of a Get that asks
// where to save, the Put sheet, and the Get Other sheet. The probe finds
// nothing wrong in any of them.
TEST(EndToEndWindow, TheInfoWindowTheNewFolderSheetAndPreferencesShowTheirTextsWholeAndTheirIcons) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  std::filesystem::create_directories(server.Root() + "/pub");
  testpeers::WriteFile(server.Root() + "/pub/notes.txt", "twelve bytes");
  e2e::ConnectedProgram p;
  // No download folder: each Get asks for one.
  ASSERT_NO_FATAL_FAILURE(p.Connect(X(), QUOLT_BINARY, server, {{"UseDownloadFolder", "<false/>"}}));

  // The File menu opened with a click on its title in the window's menu
  // bar, once it shows (a window of its own), and an item of it clicked by
  // its row.
  // Waits for a menu opened by open to show (a window of its own, painted),
  // so that the keys after it reach the menu rather than the window.
  auto menu_shown = [&](const std::function<void()>& open) {
    const std::vector<std::string> before = e2e::Windows(X(), ".*");
    open();
    return testpeers::WaitFor(
        [&] {
          for (const std::string& id : e2e::Windows(X(), ".*"))
            if (std::find(before.begin(), before.end(), id) == before.end())
              if (std::optional<QRect> menu = X().WindowPlace(id); menu && e2e::WaitPainted(X(), *menu, 0)) return true;
          return false;
        },
        20);
  };
  auto file_menu_item = [&](int row) {
    const std::vector<std::string> before = e2e::Windows(X(), ".*");
    X().Click(p.place.topLeft() + QPoint(20, 9));
    std::optional<QRect> menu;
    testpeers::WaitFor(
        [&] {
          for (const std::string& id : e2e::Windows(X(), ".*"))
            if (std::find(before.begin(), before.end(), id) == before.end() && (menu = X().WindowPlace(id)) &&
                e2e::WaitPainted(X(), *menu, 0))
              return true;
          return false;
        },
        10);
    if (menu) X().Click(menu->topLeft() + QPoint(40, row));
  };
  // A menu opened on the way is a titled window of its own for a moment:
  // a window opened through one is known by its title.
  struct Opening {
    const char* name;
    std::function<void()> open;
    const char* title = ".*";
  };
  const Opening openings[] = {
      {"get-info",
       [&] {
         X().Click(e2e::Row(p.place, 0));
         X().Key("ctrl+i");
       }},
      {"new-folder-sheet", [&] { X().Key("ctrl+shift+n"); }},
      {"preferences",
       [&] {
         // The pointer away from where the Edit menu drops, so that Up goes
         // from the menu's end and not from an item under the pointer.
         const QPoint corner = p.place.bottomRight() - QPoint(4, 4);
         X().Run({"xdotool", "mousemove", "--sync", std::to_string(corner.x()), std::to_string(corner.y())});
         if (!menu_shown([&] { X().Key("alt+e"); })) return;
         X().Key("Up");
         X().Key("Return");
       },
       "^Preferences$"},
      {"get-other-sheet", [&] { X().Key("ctrl+alt+g"); }},
      {"get-folder-sheet",
       [&] {
         X().Click(e2e::Row(p.place, 0));
         X().Key("ctrl+g");
       }},
      // File > Put..., at its row in the menu.
      {"put-sheet", [&] { file_menu_item(166); }},
  };
  for (const Opening& opening : openings) {
    SCOPED_TRACE(opening.name);
    // The connection's own windows are never the new one, even should the
    // display not list them for a moment.
    std::vector<std::string> before = e2e::Windows(X(), ".*");
    before.push_back(p.window);
    before.push_back(p.front);
    // Keys typed just as the last window went may go nowhere: tried again.
    // A file dialog can take half a minute to come on a loaded machine, and
    // an Escape sent as it comes would cancel it: each try waits that long.
    std::string shown;
    for (int attempt = 0; attempt < 3 && shown.empty(); ++attempt) {
      X().Activate(p.window);
      opening.open();
      shown = NewWindow(before, 40, opening.title);
      if (shown.empty()) X().Key("Escape");
    }
    ASSERT_FALSE(shown.empty()) << "nothing opened\n" << p.quolt->Log();
    const Lines report = p.quolt->WaitForLayoutReport(
        shown, [](const Lines& r) { return Faults(r).empty(); }, 30);
    e2e::KeepScreen(X(), std::string("e2e-window-") + opening.name + ".png", shown);
    ASSERT_FALSE(report.empty()) << "the probe saw no window";
    EXPECT_EQ(Faults(report), Lines{}) << Joined(report);
    // Escape cancels a sheet; a window closes with its key.
    X().Activate(shown);
    X().Key("Escape");
    if (!testpeers::WaitFor([&] { return !X().WindowPlace(shown).has_value(); }, 10)) {
      X().Activate(shown);
      X().Key("ctrl+w");
    }
    ASSERT_TRUE(testpeers::WaitFor([&] { return !X().WindowPlace(shown).has_value(); }, 30)) << "it stays open";
  }
  EXPECT_EQ(p.quolt->End(), 0) << p.quolt->Log();
}
