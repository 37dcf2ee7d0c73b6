// How Quolt's windows behave under a window manager, read back from the
// window manager itself: transfer windows cascaded so that every title bar
// stays in sight, a status line that never cuts its message, and Help on a
// desktop without a web browser. The built
// program on a display with openbox, driven by keys and clicks only, against
// a real FTP server on 127.0.0.1.
#include "tests/e2e/e2e_support.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif

namespace {

constexpr const char* kPassword = "Pw-e2e-b3have";

testpeers::XSession& X() { return e2e::Display(); }

bool Shown(const std::string& id) {
  const std::vector<std::string> shown = e2e::Windows(X(), ".*");
  return std::find(shown.begin(), shown.end(), id) != shown.end();
}

struct Session : e2e::ConnectedProgram {
  void Connect(const e2e::PacedFtpServer& server) { ConnectedProgram::Connect(X(), QUOLT_BINARY, server); }
};

std::string Describe(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

// The window's title bar as the window manager draws it: the top of its
// frame, above the content.
struct Placed {
  std::string id;
  QRect frame, content;
  QRect TitleBar() const { return QRect(frame.left(), frame.top(), frame.width(), content.top() - frame.top()); }
};

std::optional<Placed> PlacedWindow(const std::string& id) {
  std::optional<QRect> content = X().WindowPlace(id);
  std::optional<QRect> frame = e2e::FramePlace(X(), id);
  if (!content || !frame) return std::nullopt;
  return Placed{id, *frame, *content};
}

// How much of a title bar no window stacked above it covers, in pixels of
// its area.
int UncoveredArea(const Placed& window, const std::vector<Placed>& above) {
  const QRect bar = window.TitleBar();
  int uncovered = 0;
  for (int y = bar.top(); y <= bar.bottom(); ++y)
    for (int x = bar.left(); x <= bar.right(); ++x) {
      bool covered = false;
      for (const Placed& other : above) covered = covered || other.frame.contains(x, y);
      if (!covered) ++uncovered;
    }
  return uncovered;
}

}  // namespace

// Four transfer windows, each opened from the one in front: each new one
// goes down by a title bar's height and to the right, so that every earlier
// title bar shows whole (its text and close box within reach), as the window
// manager's frame extents and stacking order say.
TEST(EndToEndWindowBehaviour, FourCascadedTransferWindowsKeepEveryTitleBarInSight) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  testpeers::WriteFile(server.Root() + "/pub/note.txt", "a note\n");
  Session s;
  ASSERT_NO_FATAL_FAILURE(s.Connect(server));
  std::vector<std::string> windows{s.window};
  for (int n = 2; n <= 4; ++n) {
    std::vector<std::string> before = e2e::Windows(X(), "127\\.0\\.0\\.1");
    ASSERT_FALSE(
        e2e::ConnectThroughTheForm(X(), windows.back(), {"127.0.0.1", server.User(), kPassword, "/pub/", server.Port()})
            .empty())
        << s.quolt->Log();
    std::string added;
    ASSERT_TRUE(testpeers::WaitFor(
        [&] {
          for (const std::string& id : e2e::Windows(X(), "127\\.0\\.0\\.1"))
            if (std::find(before.begin(), before.end(), id) == before.end() &&
                X().Run({"xprop", "-id", id, "_NET_FRAME_EXTENTS"}).find('=') != std::string::npos)
              added = id;
          return !added.empty();
        },
        60))
        << "no transfer window " << n << "\n"
        << s.quolt->Log();
    windows.push_back(added);
    ASSERT_TRUE(server.LogShows("listing command", 60));
  }
  // The window manager has placed and framed them all. A window it placed
  // by a frame it had not drawn yet is moved once the frame is known: the
  // checks below wait for that (or for the deadline, and then say where
  // each window is).
  std::vector<Placed> placed;
  auto read = [&] {
    placed.clear();
    for (const std::string& id : windows)
      if (std::optional<Placed> p = PlacedWindow(id); p && p->TitleBar().height() > 0) placed.push_back(*p);
    return placed.size() == windows.size();
  };
  ASSERT_TRUE(testpeers::WaitFor(read, 30));
  testpeers::WaitFor(
      [&] {
        if (!read()) return false;
        for (size_t i = 1; i < placed.size(); ++i)
          if (placed[i].frame.top() - placed[i - 1].frame.top() != placed[i - 1].TitleBar().height()) return false;
        return true;
      },
      30);
  ASSERT_EQ(placed.size(), windows.size());
  e2e::KeepScreen(X(), "b-cascade.png");
  const std::vector<std::string> order = e2e::Stacking(X());
  std::string layout;
  for (const Placed& p : placed) layout += "frame " + Describe(p.frame) + " content " + Describe(p.content) + "\n";
  for (size_t i = 0; i < placed.size(); ++i) {
    SCOPED_TRACE("window " + std::to_string(i + 1) + "\n" + layout);
    const Placed& window = placed[i];
    std::vector<Placed> above;
    const auto at = std::find(order.begin(), order.end(), window.id);
    ASSERT_NE(at, order.end());
    for (const Placed& other : placed)
      if (std::find(at + 1, order.end(), other.id) != order.end()) above.push_back(other);
    // Every window opened later is stacked above, and none covers the
    // title bar: it shows whole.
    EXPECT_EQ(above.size(), placed.size() - 1 - i);
    const QRect bar = window.TitleBar();
    EXPECT_EQ(UncoveredArea(window, above), bar.width() * bar.height());
    if (i > 0) {
      // Down by the title bar's height, and to the right.
      EXPECT_EQ(window.frame.top() - placed[i - 1].frame.top(), placed[i - 1].TitleBar().height());
      EXPECT_GT(window.frame.left(), placed[i - 1].frame.left());
    }
  }
  EXPECT_TRUE(e2e::Alerts(X()).empty()) << s.quolt->Log();
  s.quolt->End();
}

// A file whose name is as long as the disk allows, downloaded: the status
// line's message ("Transfer of ... complete.", 277 characters) is not cut
// at the window's edge but left out in the middle, its beginning and end in
// sight, and the whole message is the line's tooltip; fitted again when the
// window is made wider.
TEST(EndToEndWindowBehaviour, ALongStatusMessageShowsItsEndsAndIsWholeInItsTooltip) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  std::string name;
  while (name.size() < 251) name += "quarterly-figures-of-the-northern-region-";
  name.resize(251);
  name += ".txt";
  ASSERT_EQ(name.size(), 255u);
  testpeers::WriteFile(server.Root() + "/pub/" + name, "figures\n");
  Session s;
  ASSERT_NO_FATAL_FAILURE(s.Connect(server));
  const std::string message = "Transfer of " + name + " complete.";
  ASSERT_GE(message.size(), 270u);

  X().Click(e2e::Row(s.place, 0), 2);
  ASSERT_TRUE(testpeers::WaitFor([&] { return e2e::FileSize(s.quolt->Desktop() + "/" + name) == 8; }, 60))
      << s.quolt->Log();
  auto line = [](const std::vector<std::string>& report, const std::string& start) {
    for (const std::string& l : report)
      if (l.rfind(start, 0) == 0) return l.substr(start.size());
    return std::string();
  };
  auto faults_of_the_line = [](const std::vector<std::string>& report) {
    std::vector<std::string> faults;
    for (const std::string& fault : e2e::LayoutFaultsOf(report))
      if (fault.find("Transfer of") != std::string::npos) faults.push_back(fault);
    return faults;
  };
  for (int wider : {0, 300}) {
    SCOPED_TRACE("wider by " + std::to_string(wider));
    if (wider > 0)
      X().Run({"xdotool", "windowsize", s.window, std::to_string(s.place.width() + wider),
               std::to_string(s.place.height())});
    const std::vector<std::string> report = s.quolt->WaitForLayoutReport(
        s.window,
        [&](const std::vector<std::string>& r) {
          return line(r, "text statusText tip: ") == message &&
                 (wider == 0 || r.size() < 2 || r[1] != std::to_string(s.place.width()) + "x" +
                                                               std::to_string(s.place.height()));
        },
        60);
    e2e::KeepScreen(X(), "b-status-" + std::to_string(wider) + ".png");
    std::string all;
    for (const std::string& l : report) all += l + "\n";
    EXPECT_EQ(line(report, "text statusText tip: "), message) << all;
    const std::string shown = line(report, "text statusText: ");
    EXPECT_EQ(shown.rfind("Transfer of quarterly", 0), 0u) << all;
    EXPECT_GE(shown.size(), 30u) << all;
    EXPECT_NE(shown.find("\u2026"), std::string::npos) << all;
    EXPECT_TRUE(shown.size() > 9 && shown.compare(shown.size() - 9, 9, "complete.") == 0) << all;
    EXPECT_TRUE(faults_of_the_line(report).empty()) << all;
  }
  s.quolt->End();
}

namespace {

// The environment of the programs the test starts, set for the object's
// life and then put back.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const std::string& name, const std::string& value) : name_(name) {
    if (const char* was = std::getenv(name.c_str())) was_ = was;
    setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (was_)
      setenv(name_.c_str(), was_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> was_;
};

}  // namespace

// A desktop where no web browser is to be had: $BROWSER names none that
// exists, and no desktop entry opens web pages (the shared MIME database
// and the icons stay). Help > Quolt Help says so in an alert that names the folder of the
// help's pages, where before it did nothing.
TEST(EndToEndWindowBehaviour, HelpWithoutAWebBrowserSaysSoAndNamesTheHelpFolder) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  testpeers::TempFolder data("e2e-no-browser");
  for (const char* kept : {"mime", "icons", "pixmaps"})
    std::filesystem::create_directory_symlink(std::string("/usr/share/") + kept, data / kept);
  ScopedEnvironment browser("BROWSER", data / "no-such-browser");
  ScopedEnvironment desktop_data("XDG_DATA_DIRS", data.Path());
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY);
  const std::string front = e2e::WaitForFirstWindow(X());
  ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt.Log();
  std::string alert;
  ASSERT_TRUE(testpeers::WaitFor(
      [&] {
        // One that came late, after the last look.
        if (const std::vector<std::string> shown = e2e::Alerts(X()); !shown.empty()) {
          alert = shown.front();
          return true;
        }
        X().Activate(front);
        if (std::optional<QRect> at = X().WindowPlace(front)) X().Click(at->center());
        // The menu's own window is untitled too: the alert is looked for
        // only once the menu is gone.
        const std::vector<std::string> before = e2e::Windows(X(), ".*");
        X().Key("alt+h");
        const std::string menu = e2e::WaitForPopup(X(), before, 15);
        if (menu.empty()) return false;
        // Its first item, whichever the menu lights when it opens.
        X().Key("Home");
        X().Key("Return");
        if (!testpeers::WaitFor([&] { return !Shown(menu); }, 15)) {
          X().Key("Escape");
          return false;
        }
        alert = e2e::WaitForAlert(X(), 15);
        return !alert.empty();
      },
      120))
      << "Help > Quolt Help says nothing\n"
      << quolt.Log();
  e2e::KeepScreen(X(), "b-help-no-browser.png");
  const std::string text = e2e::AlertText(alert);
  EXPECT_NE(text.find("no web browser"), std::string::npos) << text;
  EXPECT_NE(text.find("English.lproj/QuoltHelp"), std::string::npos) << text;
  EXPECT_NE(text.find("index.html"), std::string::npos) << text;
  // Its OK button puts it away, and the program goes on.
  EXPECT_TRUE(testpeers::WaitFor(
      [&] {
        X().Activate(alert);
        X().Key("Return");
        return e2e::WaitForNoAlert(X(), 5);
      },
      60));
  EXPECT_TRUE(quolt.Running()) << quolt.Log();
  quolt.End();
}

namespace {

using Clock = std::chrono::steady_clock;

// The transfer window that Connect opened: the first framed one not among
// those before; empty when none shows within the time.
std::string WaitForNewTransferWindow(const std::vector<std::string>& before, double timeout_seconds = 60) {
  std::string added;
  testpeers::WaitFor(
      [&] {
        for (const std::string& id : e2e::Windows(X(), "127\\.0\\.0\\.1"))
          if (std::find(before.begin(), before.end(), id) == before.end() && e2e::FramePlace(X(), id)) added = id;
        return !added.empty();
      },
      timeout_seconds);
  return added;
}

// Whether the window manager made the window the active one (it has the
// keyboard focus and was raised) within two seconds of the click.
bool ActiveWithinTwoSeconds(const std::string& id, Clock::time_point clicked) {
  const double left = 2.0 - std::chrono::duration<double>(Clock::now() - clicked).count();
  return left > 0 && testpeers::WaitFor([&] { return X().ActiveWindow() == id; }, left);
}

// Where the window stands in the window manager's stacking: higher is
// nearer the front; -1 when not stacked.
long StackedAt(const std::string& id) {
  const std::vector<std::string> order = e2e::Stacking(X());
  const auto at = std::find(order.begin(), order.end(), id);
  return at == order.end() ? -1 : long(at - order.begin());
}

std::string Described(const std::vector<Placed>& placed) {
  std::string text;
  for (const Placed& p : placed)
    text += p.id + ": frame " + Describe(p.frame) + " content " + Describe(p.content) + "\n";
  return text;
}

}  // namespace

// The window a person's Connect opens comes to the front and takes the
// keyboard focus, as the window manager says (_NET_ACTIVE_WINDOW and the
// stacking order): at the first start, over the Shortcuts window the form
// was shown with, and from a transfer window's Ctrl+N twice. The two
// windows opened from the same window are not put at one place: the second
// goes a step past the first, whose title bar stays in sight.
TEST(EndToEndWindowBehaviour, TheWindowConnectOpensComesToTheFrontActive) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  testpeers::WriteFile(server.Root() + "/pub/note.txt", "a note\n");
  const e2e::Account account{"127.0.0.1", server.User(), kPassword, "/pub/", server.Port()};
  // A first start shows the form over the Shortcuts window only.
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY, {}, {{"TranscriptVisible", "<false/>"}});
  const std::string shortcuts = X().WaitForWindow("Shortcuts$", 120);
  ASSERT_FALSE(shortcuts.empty()) << "no Shortcuts window\n" << quolt.Log();
  ASSERT_FALSE(X().WaitForWindow("^New Connection$", 120).empty()) << quolt.Log();
  std::vector<std::string> before = e2e::Windows(X(), "127\\.0\\.0\\.1");
  ASSERT_FALSE(e2e::ConnectThroughTheForm(X(), shortcuts, account).empty()) << quolt.Log();
  Clock::time_point clicked = Clock::now();
  const std::string first = WaitForNewTransferWindow(before);
  ASSERT_FALSE(first.empty()) << "no transfer window\n" << quolt.Log();
  EXPECT_TRUE(ActiveWithinTwoSeconds(first, clicked))
      << "the active window is " << X().ActiveWindow() << ", not the new window " << first;
  ASSERT_TRUE(server.LogShows("listing command", 60)) << server.Log();
  QRect place;
  ASSERT_TRUE(e2e::WaitForListed(X(), quolt, first, &place));
  // Still in front once its folder is listed.
  e2e::KeepScreen(X(), "b-first-connection.png");
  EXPECT_EQ(X().ActiveWindow(), first);
  EXPECT_GT(StackedAt(first), StackedAt(shortcuts));
  // Not over the Shortcuts window's title bar.
  {
    std::optional<Placed> below = PlacedWindow(shortcuts), above = PlacedWindow(first);
    ASSERT_TRUE(below && above);
    SCOPED_TRACE(Described({*below, *above}));
    const QRect bar = below->TitleBar();
    EXPECT_GT(bar.height(), 0);
    EXPECT_EQ(UncoveredArea(*below, {*above}), bar.width() * bar.height());
  }

  // Ctrl+N twice in that window, each time with the window in front again:
  // each new window comes to the front.
  std::vector<std::string> opened;
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE("Ctrl+N number " + std::to_string(n));
    before = e2e::Windows(X(), "127\\.0\\.0\\.1");
    ASSERT_FALSE(e2e::ConnectThroughTheForm(X(), first, account).empty()) << quolt.Log();
    clicked = Clock::now();
    const std::string added = WaitForNewTransferWindow(before);
    ASSERT_FALSE(added.empty()) << "no transfer window\n" << quolt.Log();
    EXPECT_TRUE(ActiveWithinTwoSeconds(added, clicked))
        << "the active window is " << X().ActiveWindow() << ", not the new window " << added;
    EXPECT_GT(StackedAt(added), StackedAt(first));
    opened.push_back(added);
  }
  // The second a step past the first, down by a title bar and to the right,
  // stacked above it without covering its title bar.
  std::vector<Placed> placed;
  auto read = [&] {
    placed.clear();
    for (const std::string& id : opened)
      if (std::optional<Placed> p = PlacedWindow(id); p && p->TitleBar().height() > 0) placed.push_back(*p);
    return placed.size() == opened.size() &&
           placed[1].frame.top() - placed[0].frame.top() == placed[0].TitleBar().height();
  };
  testpeers::WaitFor(read, 30);
  e2e::KeepScreen(X(), "b-ctrl-n-twice.png");
  ASSERT_EQ(placed.size(), 2u);
  SCOPED_TRACE(Described(placed));
  EXPECT_EQ(placed[1].frame.top() - placed[0].frame.top(), placed[0].TitleBar().height());
  EXPECT_GT(placed[1].frame.left(), placed[0].frame.left());
  EXPECT_GT(StackedAt(opened[1]), StackedAt(opened[0]));
  const QRect bar = placed[0].TitleBar();
  EXPECT_EQ(UncoveredArea(placed[0], {placed[1]}), bar.width() * bar.height());
  EXPECT_TRUE(e2e::Alerts(X()).empty()) << quolt.Log();
  quolt.End();
}

namespace {

bool Overlapping(const QRect& a, const QRect& b) { return a.intersects(b); }

}  // namespace

// A viewed file searched from the Find window: it opens clear of the text
// window, not over the lines where a match is chosen, and Return in its
// field finds, as its default button does: the match is then the text
// window's selection, which Copy puts on the clipboard.
TEST(EndToEndWindowBehaviour, TheFindWindowStandsClearOfTheTextAndReturnFinds) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  std::string text;
  for (int line = 1; line <= 80; ++line)
    text += line == 57 ? "line 57 holds the needle we look for\n" : "line " + std::to_string(line) + " of the log\n";
  testpeers::WriteFile(server.Root() + "/pub/log.txt", text);
  // A start without the transcript: the text window cascades on the
  // transfer window at the screen's corner.
  e2e::QuoltProgram quolt(X(), QUOLT_BINARY, {}, {{"TranscriptVisible", "<false/>"}});
  const std::string shortcuts = X().WaitForWindow("Shortcuts$", 120);
  ASSERT_FALSE(shortcuts.empty()) << "no Shortcuts window\n" << quolt.Log();
  ASSERT_FALSE(
      e2e::ConnectThroughTheForm(X(), shortcuts, {"127.0.0.1", server.User(), kPassword, "/pub/", server.Port()})
          .empty())
      << quolt.Log();
  const std::string window = X().WaitForWindow("127\\.0\\.0\\.1", 60);
  ASSERT_FALSE(window.empty()) << "no transfer window\n" << quolt.Log();
  QRect place;
  ASSERT_TRUE(e2e::WaitForListed(X(), quolt, window, &place)) << quolt.Log();
  X().Activate(window);
  X().Click(e2e::Row(place, 0));
  // The toolbar's View button.
  X().Click(place.topLeft() + QPoint(199, 38));
  const std::string view = X().WaitForWindow("log\\.txt", 60);
  ASSERT_FALSE(view.empty()) << "no view window\n" << quolt.Log();
  ASSERT_TRUE(testpeers::WaitFor([&] { return e2e::FramePlace(X(), view).has_value(); }, 30));
  std::string find;
  ASSERT_TRUE(testpeers::WaitFor(
      [&] {
        X().Activate(view);
        X().Key("ctrl+f");
        find = X().WaitForWindow("^Find$", 10);
        return !find.empty();
      },
      60))
      << "no Find window\n"
      << quolt.Log();
  std::optional<QRect> find_frame, view_frame;
  testpeers::WaitFor(
      [&] {
        find_frame = e2e::FramePlace(X(), find);
        view_frame = e2e::FramePlace(X(), view);
        return find_frame && view_frame && !Overlapping(*find_frame, *view_frame);
      },
      30);
  e2e::KeepScreen(X(), "b-find-window.png");
  ASSERT_TRUE(find_frame && view_frame);
  EXPECT_FALSE(Overlapping(*find_frame, *view_frame))
      << "the Find window " << Describe(*find_frame) << " lies over the text " << Describe(*view_frame);
  EXPECT_TRUE(e2e::FrameWithinScreen(X(), find));

  X().Activate(find);
  X().Type("needle");
  X().Key("Return");
  std::string copied;
  EXPECT_TRUE(testpeers::WaitFor(
      [&] {
        X().Activate(view);
        X().Key("ctrl+c");
        return (copied = e2e::Clipboard(X())) == "needle";
      },
      30))
      << "the clipboard holds \"" << copied << "\"\n"
      << quolt.Log();
  EXPECT_TRUE(e2e::Alerts(X()).empty()) << quolt.Log();
  quolt.End();
}

// A file viewed from a transfer window while no transcript (no other text
// window) is shown: its window is cascaded on the transfer window, down by
// that window's title bar and to the right, as every new window is, not put
// at a place of its own over the transfer window's title bar.
TEST(EndToEndWindowBehaviour, AViewedFilesWindowIsCascadedOnTheTransferWindowWithNoTranscriptShown) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  testpeers::WriteFile(server.Root() + "/pub/note.txt", "a note\n");
  Session s;
  ASSERT_NO_FATAL_FAILURE(s.Connect(server));
  X().Activate(s.front);
  X().Key("ctrl+w");
  ASSERT_TRUE(testpeers::WaitFor([&] { return !Shown(s.front); }, 30)) << "the transcript stays\n" << s.quolt->Log();
  X().Activate(s.window);
  const QRect list = e2e::ListArea(s.place);
  X().Click(QPoint(list.center().x(), list.bottom() - 20));
  X().Key("Home");
  X().Key("ctrl+y");
  const std::string viewed = X().WaitForWindow("note\\.txt$", 60);
  ASSERT_FALSE(viewed.empty()) << "no window shows the file\n" << s.quolt->Log();
  std::optional<Placed> transfer, text;
  auto cascaded = [&] {
    transfer = PlacedWindow(s.window);
    text = PlacedWindow(viewed);
    return transfer && text && transfer->TitleBar().height() > 0 && text->TitleBar().height() > 0 &&
           text->frame.top() - transfer->frame.top() == transfer->TitleBar().height() &&
           text->frame.left() > transfer->frame.left();
  };
  const bool placed = testpeers::WaitFor(cascaded, 30);
  e2e::KeepScreen(X(), "b-viewed-file-cascaded.png");
  ASSERT_TRUE(transfer && text);
  EXPECT_TRUE(placed) << "the transfer window's frame " << Describe(transfer->frame) << ", the file's "
                      << Describe(text->frame);
  EXPECT_EQ(UncoveredArea(*transfer, {*text}), transfer->TitleBar().width() * transfer->TitleBar().height())
      << "the file's window covers the transfer window's title bar";
  s.quolt->End();
}
