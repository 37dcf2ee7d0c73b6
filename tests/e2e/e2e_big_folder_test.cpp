// Quolt with a folder of 100,000 entries: the built program on a display of
// the tests' own, connected through the New Connection form to pyftpdlib
// serving the folder. The whole listing shows (its last row is reached with
// the End key and copied), and the window stays responsive: the keys that
// scroll and a click on each column's header repaint the list within a
// bound meant for a loaded sanitizer run, in the order the column gives.
#include "tests/e2e/e2e_support.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif

namespace {

constexpr int kEntries = 100000;
// How long the whole listing may take to show, and one scroll or sort to
// repaint the list, in a sanitizer build on a loaded machine.
constexpr double kListingSeconds = 600, kRepaintSeconds = 120;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The rows' part of the window as the screen shows it now.
QImage Rows(const QRect& window) { return e2e::Display().Screen(e2e::ListArea(window)); }

// Does what a person does, then waits until the list's rows look different:
// the seconds it took, nothing when they did not change within the bound.
std::optional<double> TimeToRepaint(const QRect& window, const std::function<void()>& act) {
  const QImage before = Rows(window);
  const Clock::time_point start = Clock::now();
  act();
  if (!testpeers::WaitFor([&] { return Rows(window) != before; }, kRepaintSeconds)) return std::nullopt;
  return SecondsSince(start);
}

// The name of the row a key selects (Home, End), read from the URL Copy puts
// on the clipboard; empty when no row's URL came within the time.
std::string RowAfterKey(const std::string& window, const std::string& key, double timeout_seconds = 60,
                        std::string* seen = nullptr) {
  std::string name;
  testpeers::WaitFor(
      [&] {
        e2e::Display().Activate(window);
        e2e::Display().Key(key);
        e2e::Display().Key("ctrl+c");
        const std::string url = e2e::Clipboard(e2e::Display());
        if (seen != nullptr) *seen = url;
        const std::string copied = e2e::CopiedName(url);
        if (copied.rfind("item-", 0) != 0) return false;
        name = copied;
        return true;
      },
      timeout_seconds);
  return name;
}

}  // namespace

TEST(EndToEndBigFolder, AHundredThousandEntriesShowAndTheListScrollsAndSortsByEachColumn) {
  ASSERT_TRUE(e2e::Display().Ready()) << e2e::Display().Log();
  e2e::PacedFtpServer server(0, "Big-folder-pw");
  const std::optional<e2e::BigFolder> folder = e2e::MakeBigFolder(server.Root(), kEntries);
  ASSERT_TRUE(folder.has_value()) << "the folder could not be made in " << server.Root();
  const std::string first = e2e::BigFolder::Name(0), last = e2e::BigFolder::Name(kEntries - 1);

  e2e::QuoltProgram quolt(e2e::Display(), QUOLT_BINARY);
  const std::string front = e2e::WaitForFirstWindow(e2e::Display());
  ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt.Log();
  e2e::Account account{"127.0.0.1", server.User(), server.Password(), "/", server.Port()};
  ASSERT_FALSE(e2e::ConnectThroughTheForm(e2e::Display(), front, account).empty()) << "no New Connection form\n"
                                                                                   << quolt.Log();
  const Clock::time_point connected = Clock::now();
  const std::string window = e2e::Display().WaitForWindow("127\\.0\\.0\\.1", 60);
  ASSERT_FALSE(window.empty()) << "no transfer window\n" << quolt.Log();
  ASSERT_TRUE(server.LogShows("listing command", 120)) << server.Log();
  std::optional<QRect> place = e2e::Display().WindowPlace(window);
  ASSERT_TRUE(place.has_value());

  // The whole listing: End reaches the folder's last entry.
  std::string copied;
  const bool shown =
      testpeers::WaitFor([&] { return RowAfterKey(window, "End", 5, &copied) == last; }, kListingSeconds);
  if (!shown) e2e::KeepScreen(e2e::Display(), "e2e-big-folder-not-shown.png");
  ASSERT_TRUE(shown) << "the listing's last entry did not show; the clipboard held: " << copied << "\n" << quolt.Log();
  std::printf("listing shown %.1f s after Connect\n", SecondsSince(connected));
  e2e::KeepScreen(e2e::Display(), "e2e-big-folder-end.png", window);

  // Scrolling: to the top, a page down, back to the end.
  for (const char* key : {"Home", "Page_Down", "End"}) {
    SCOPED_TRACE(key);
    std::optional<double> took = TimeToRepaint(*place, [&] { e2e::Display().Key(key); });
    ASSERT_TRUE(took.has_value()) << "the list did not repaint\n" << quolt.Log();
    std::printf("%s repainted in %.2f s\n", key, *took);
  }
  e2e::KeepScreen(e2e::Display(), "e2e-big-folder-scrolled.png", window);

  // A click on each column's header sorts by it: the entry that stands
  // alone in that column's order is at one end of the list (the other end
  // too, where the column has two). Names come last, back to their order.
  const e2e::BigFolder& big = *folder;
  struct Column {
    const char* name;
    double across;                   // where its header is, as a part of the list's width
    std::string one_end, other_end;  // empty: any entry
  };
  const Column columns[] = {
      {"Kind", 0.53, e2e::BigFolder::Name(big.folder), ""},
      {"Size", 0.70, e2e::BigFolder::Name(big.folder), e2e::BigFolder::Name(big.largest)},
      {"Date", 0.885, e2e::BigFolder::Name(big.oldest), e2e::BigFolder::Name(big.newest)},
      {"Name", 0.2, first, last},
  };
  for (const Column& column : columns) {
    SCOPED_TRACE(column.name);
    const QRect rows = e2e::ListArea(*place);
    const QPoint header(rows.x() + int(column.across * rows.width()), rows.y() - 10);
    // From the top, where every one of these sorts shows other rows.
    // Copy names the top row once Home has been handled and painted.
    ASSERT_FALSE(RowAfterKey(window, "Home").empty()) << quolt.Log();
    // The pointer rests a pixel beside where the click comes: a synchronous
    // move onto the very spot it is on waits for a move that never comes,
    // some fifteen seconds, which would count as the sort's time.
    e2e::Display().Run({"xdotool", "mousemove", "--sync", std::to_string(header.x() - 1), std::to_string(header.y())});
    std::optional<double> took = TimeToRepaint(*place, [&] { e2e::Display().Click(header); });
    e2e::KeepScreen(e2e::Display(), std::string("e2e-big-folder-by-") + column.name + ".png", window);
    ASSERT_TRUE(took.has_value()) << "the list did not repaint\n" << quolt.Log();
    std::printf("sorted by %s: repainted in %.2f s\n", column.name, *took);
    std::string top, bottom;
    auto ends = [&](const std::string& a, const std::string& b) {
      return (a == column.one_end && (column.other_end.empty() || b == column.other_end)) ||
             (b == column.one_end && (column.other_end.empty() || a == column.other_end));
    };
    EXPECT_TRUE(testpeers::WaitFor(
        [&] {
          top = RowAfterKey(window, "Home", 5);
          bottom = RowAfterKey(window, "End", 5);
          return ends(top, bottom);
        },
        kRepaintSeconds * 3))
        << "the list runs from " << top << " to " << bottom;
  }
  ASSERT_TRUE(quolt.Running()) << quolt.Log();
}
