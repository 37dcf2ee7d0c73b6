// The desktop's standard keys and the Window menu as a person uses them under
// a window manager: every menu shows its items' keys and mnemonics (kept as
// screenshots), the keys work in the window where they apply, each twice,
// Minimize, Zoom and Bring All to Front change what the window manager
// holds of the windows (_NET_WM_STATE, the stacking order), Ctrl+W and
// Escape put away every kind of window, and the keys the row menu shows work
// with a row chosen.
#include "tests/e2e/e2e_support.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif
#ifndef DRAG_SOURCE_BINARY
#error "DRAG_SOURCE_BINARY must name another program's window"
#endif

namespace {

constexpr const char* kPassword = "Pw-e2e-keys-3v";

testpeers::XSession& X() { return e2e::Display(); }

bool Contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool WaitGone(const std::string& id, double timeout_seconds = 30) {
  return testpeers::WaitFor([&] { return !Contains(e2e::Windows(X(), ".*"), id); }, timeout_seconds);
}

// A person's Quolt connected to the server's /pub/ folder.
struct Session : e2e::ConnectedProgram {
  void Connect(const e2e::PacedFtpServer& server) { ConnectedProgram::Connect(X(), QUOLT_BINARY, server); }
  // The window in front with the keys going to it: a click on its title bar,
  // as a person does (a click on an already selected row would start
  // renaming it in place).
  void Front() {
    X().Activate(window);
    std::optional<QRect> frame = e2e::FramePlace(X(), window);
    std::optional<QRect> inside = X().WindowPlace(window);
    if (frame && inside && inside->top() > frame->top())
      X().Click(QPoint(frame->left() + frame->width() / 3, (frame->top() + inside->top()) / 2));
  }
};

// An item of a shown menu as the layout probe read it.
struct MenuItem {
  std::string title, key, mnemonic;
  QPoint at;  // where a person clicks it
  bool enabled = true;
};

std::vector<MenuItem> ShownItems(const e2e::QuoltProgram& quolt, const std::string& popup) {
  const std::vector<std::string> report = quolt.WaitForLayoutReport(
      popup,
      [](const std::vector<std::string>& lines) {
        return std::any_of(lines.begin(), lines.end(),
                           [](const std::string& line) { return line.rfind("text item: ", 0) == 0; });
      },
      30);
  std::vector<MenuItem> items;
  for (const std::string& line : report) {
    if (line.rfind("text item: ", 0) == 0)
      items.push_back({line.substr(11), "", "", QPoint(), true});
    else if (line.rfind("text item key: ", 0) == 0 && !items.empty())
      items.back().key = line.substr(15);
    else if (line.rfind("text item mnemonic: ", 0) == 0 && !items.empty())
      items.back().mnemonic = line.substr(20);
    else if (line.rfind("text item at: ", 0) == 0 && !items.empty())
      std::sscanf(line.c_str() + 14, "%d %d", &items.back().at.rx(), &items.back().at.ry());
    else if (line == "text item off" && !items.empty())
      items.back().enabled = false;
  }
  return items;
}

// A menu of the bar opened by its mnemonic; its pop-up window.
std::string OpenMenu(const std::string& mnemonic) {
  const std::vector<std::string> before = e2e::Windows(X(), ".*");
  X().Key(mnemonic);
  return e2e::WaitForPopup(X(), before, 20);
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The window manager's state of a window (_NET_WM_STATE), as xprop prints it.
std::string WmState(const std::string& id) { return X().Run({"xprop", "-id", id, "_NET_WM_STATE"}); }

// The text of the field the keys go to in a window, as the probe last saw
// it; nothing when no field has them.
std::optional<std::string> FieldInFocus(const std::vector<std::string>& report) {
  for (const std::string& line : report)
    if (line.rfind("text field in focus: ", 0) == 0) return line.substr(21);
  return std::nullopt;
}

size_t StackIndex(const std::vector<std::string>& stacking, const std::string& id) {
  return size_t(std::find(stacking.begin(), stacking.end(), id) - stacking.begin());
}

}  // namespace

// The File, Edit, Window and Help menus of a transfer window show the
// desktop's keys beside their items, and every item has a mnemonic of its
// own within its menu. Screenshots of each open menu are kept (the README
// shows them).
TEST(EndToEndKeys, TheMenusShowTheDesktopsKeysAndEveryItemHasItsOwnMnemonic) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  testpeers::WriteFile(server.Root() + "/pub/notes.txt", "some notes\n");
  Session s;
  ASSERT_NO_FATAL_FAILURE(s.Connect(server));

  struct Expected {
    const char* menu;
    const char* mnemonic;
    std::map<std::string, std::string> keys;
  };
  const Expected menus[] = {
      {"File",
       "alt+f",
       {{"New Connection...", "Ctrl+N"},
        {"Open...", "Ctrl+O"},
        {"Close", "Ctrl+W"},
        {"Save As...", "Ctrl+Shift+S"},
        {"Print...", "Ctrl+P"},
        {"Quit", "Ctrl+Q"},
        {"Get", "Ctrl+G"}}},
      {"Edit",
       "alt+e",
       {{"Undo", "Ctrl+Z"},
        {"Cut", "Ctrl+X"},
        {"Copy", "Ctrl+C"},
        {"Paste", "Ctrl+V"},
        {"Select All", "Ctrl+A"},
        {"Find...", "Ctrl+F"},
        {"Find Again", "F3"}}},
      {"Window", "alt+w", {{"Minimize", "Ctrl+M"}}},
      {"Help", "alt+h", {{"Quolt Help", "F1"}}},
  };
  for (const Expected& expected : menus) {
    SCOPED_TRACE(expected.menu);
    s.Front();
    const std::string popup = OpenMenu(expected.mnemonic);
    ASSERT_FALSE(popup.empty()) << "the menu does not open\n" << s.quolt->Log();
    const std::vector<MenuItem> items = ShownItems(*s.quolt, popup);
    ASSERT_FALSE(items.empty());
    std::optional<QRect> at = X().WindowPlace(popup);
    ASSERT_TRUE(at.has_value());
    // The menu and the bar above it.
    const std::string name = std::string("menu-") + expected.menu + ".png";
    const QImage screen = e2e::KeepScreen(X(), "keys-" + name);
    const QRect shot = at->adjusted(-8, -30, 8, 8).intersected(screen.rect());
    screen.copy(shot).save(QString::fromStdString(testpeers::ScreenshotPath(name)));

    // Unique, and only an item whose every letter another item has goes
    // without one (the File menu of a transfer window has more items than
    // their texts have different letters).
    std::string mnemonics;
    for (const MenuItem& item : items) {
      if (item.mnemonic.empty()) continue;
      EXPECT_EQ(mnemonics.find(item.mnemonic), std::string::npos)
          << item.title << "'s mnemonic " << item.mnemonic << " is taken";
      mnemonics += item.mnemonic;
    }
    size_t without = 0;
    for (const MenuItem& item : items) {
      if (!item.mnemonic.empty()) continue;
      ++without;
      for (char c : item.title) {
        if (!std::isalnum(static_cast<unsigned char>(c))) continue;
        EXPECT_NE(mnemonics.find(char(std::toupper(static_cast<unsigned char>(c)))), std::string::npos)
            << item.title << " has no mnemonic though " << c << " is free";
      }
    }
    EXPECT_LE(without, std::string(expected.menu) == "File" ? 1u : 0u) << without << " items have no mnemonic";
    for (const auto& [title, key] : expected.keys) {
      auto found = std::find_if(items.begin(), items.end(), [&](const MenuItem& item) { return item.title == title; });
      if (found == items.end()) {
        ADD_FAILURE() << "no item " << title;
        continue;
      }
      EXPECT_EQ(found->key, key) << title;
    }
    // Nothing keeps what Undo undid: no Redo to grey out.
    EXPECT_TRUE(std::none_of(items.begin(), items.end(), [](const MenuItem& item) { return item.title == "Redo"; }));
    X().Key("Escape");
    ASSERT_TRUE(WaitGone(popup)) << "the menu stays open after Escape";
    X().Key("Escape");
  }
  EXPECT_EQ(s.quolt->End(60), 0) << s.quolt->Log();
}

// The keys the transfer list's row menu shows beside its items work with a
// row chosen and the menu closed, as the items would: View (Ctrl+Y) shows
// the file, Edit (Ctrl+E) starts an edit (here, with no editor chosen, its
// question), Copy URL (Ctrl+U) puts the row's URL on the clipboard, Get Info
// (Ctrl+I) opens its Info.
TEST(EndToEndKeys, TheKeysTheRowMenuShowsWorkWithARowChosen) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  testpeers::WriteFile(server.Root() + "/pub/notes.txt", "some notes\n");
  Session s;
  ASSERT_NO_FATAL_FAILURE(s.Connect(server));
  auto choose_row = [&] {
    s.Front();
    const QRect list = e2e::ListArea(s.place);
    X().Click(QPoint(list.center().x(), list.bottom() - 20));
    X().Key("Home");
  };

  // What the row menu shows.
  choose_row();
  const std::vector<std::string> before = e2e::Windows(X(), ".*");
  const QPoint row = e2e::Row(s.place, 0);
  X().Run({"xdotool", "mousemove", "--sync", std::to_string(row.x()), std::to_string(row.y()), "click", "3"});
  const std::string menu = e2e::WaitForMenu(X(), *s.quolt, before);
  ASSERT_FALSE(menu.empty()) << "no row menu\n" << s.quolt->Log();
  const std::vector<MenuItem> shown = ShownItems(*s.quolt, menu);
  e2e::KeepScreen(X(), "keys-row-menu.png");
  X().Key("Escape");
  ASSERT_TRUE(WaitGone(menu)) << "the row menu stays open";

  const std::string url = "ftp://person@127.0.0.1:" + std::to_string(server.Port()) + "/pub/notes.txt";
  struct Case {
    const char* item;
    const char* key;
    std::function<bool()> done;
    std::function<void()> put_away;
  };
  std::string window;
  const Case cases[] = {
      {"View", "Ctrl+Y", [&] { return !(window = X().WaitForWindow("notes\\.txt$", 60)).empty(); },
       [&] {
         X().Activate(window);
         X().Key("ctrl+w");
         WaitGone(window);
       }},
      {"Edit", "Ctrl+E",
       [&] {
         window = e2e::WaitForAlert(X(), 60);
         return !window.empty();
       },
       [&] {
         X().Activate(window);
         X().Key("Escape");
         e2e::WaitForNoAlert(X(), 30);
       }},
      {"Copy URL", "Ctrl+U", [&] { return testpeers::WaitFor([&] { return e2e::Clipboard(X()) == url; }, 30); }, [] {}},
      {"Get Info", "Ctrl+I", [&] { return !(window = X().WaitForWindow("^notes\\.txt Info$", 60)).empty(); },
       [&] {
         X().Activate(window);
         X().Key("Escape");
         WaitGone(window);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    auto item = std::find_if(shown.begin(), shown.end(), [&](const MenuItem& i) { return i.title == c.item; });
    ASSERT_NE(item, shown.end()) << "the row menu has no " << c.item;
    EXPECT_EQ(item->key, c.key);
    std::string keys = c.key;
    std::transform(keys.begin(), keys.end(), keys.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
    choose_row();
    X().Key(keys);
    const bool done = c.done();
    e2e::KeepScreen(X(), std::string("keys-row-menu-") + c.key + ".png");
    EXPECT_TRUE(done) << c.key << " did nothing\n" << server.Log() << s.quolt->Log();
    if (done) c.put_away();
  }
  EXPECT_EQ(s.quolt->End(60), 0) << s.quolt->Log();
}

// In a transfer window: Window > Minimize (by Ctrl+M, then by the menu's
// mnemonics) hides the window as the window manager says, Zoom grows it to
// the screen and back, and Bring All to Front raises the program's windows
// above another program's, keeping their order. Each twice.
TEST(EndToEndKeys, MinimizeZoomAndBringAllToFrontChangeWhatTheWindowManagerHolds) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  // Enough rows that the list's standard state is taller than the window.
  for (int i = 0; i < 60; ++i) testpeers::WriteFile(server.Root() + "/pub/file-" + std::to_string(100 + i), "x\n");
  Session s;
  ASSERT_NO_FATAL_FAILURE(s.Connect(server));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    // Minimize: Ctrl+M, then Alt+W and the item's mnemonic.
    s.Front();
    const std::optional<QRect> shown = X().WindowPlace(s.window);
    ASSERT_TRUE(shown.has_value());
    if (round == 0) {
      X().Key("ctrl+m");
    } else {
      ASSERT_FALSE(OpenMenu("alt+w").empty());
      X().Key("m");
    }
    EXPECT_TRUE(testpeers::WaitFor(
        [&] { return WmState(s.window).find("_NET_WM_STATE_HIDDEN") != std::string::npos; }, 30))
        << WmState(s.window) << s.quolt->Log();
    e2e::KeepScreen(X(), "keys-minimized.png");
    // Back, as from a task bar.
    X().Run({"xdotool", "windowactivate", s.window});
    ASSERT_TRUE(testpeers::WaitFor(
        [&] { return WmState(s.window).find("_NET_WM_STATE_HIDDEN") == std::string::npos; }, 30))
        << WmState(s.window);
    // Back where it was. The window manager moves the frame from its icon
    // to its place while it restores it: a click on the title bar before
    // then could land on the window below.
    ASSERT_TRUE(testpeers::WaitFor([&] { return X().WindowPlace(s.window) == shown; }, 30))
        << "not back at " << shown->x() << "," << shown->y();

    // Zoom to the standard state: the window fills most of the screen;
    // again, back to where it was.
    const QRect before = *X().WindowPlace(s.window);
    s.Front();
    ASSERT_FALSE(OpenMenu("alt+w").empty());
    X().Key("z");
    std::optional<QRect> zoomed;
    EXPECT_TRUE(testpeers::WaitFor(
        [&] { return (zoomed = X().WindowPlace(s.window)) && zoomed->height() > before.height(); }, 30))
        << "Zoom did not grow the window from " << before.width() << "x" << before.height();
    e2e::KeepScreen(X(), "keys-zoomed.png");
    s.place = zoomed.value_or(before);
    s.Front();
    ASSERT_FALSE(OpenMenu("alt+w").empty());
    X().Key("z");
    EXPECT_TRUE(testpeers::WaitFor(
        [&] {
          std::optional<QRect> now = X().WindowPlace(s.window);
          return now && now->size() == before.size();
        },
        30))
        << "Zoom again did not return the window to its size";
    s.place = X().WindowPlace(s.window).value_or(before);
  }

  // Another program's window over the program's two (the transcript and the
  // transfer window), then a click on the transfer window: only that comes
  // above it.
  testpeers::TempFolder logs("e2e-keys-other");
  testpeers::Process clock({DRAG_SOURCE_BINARY}, {{"DISPLAY", X().Display()}, {"QT_QPA_PLATFORM", "xcb"}},
                           logs / "other.log");
  const std::string other = X().WaitForWindow("^Drag Source$", 60);
  ASSERT_FALSE(other.empty()) << "no other program's window";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("Bring All to Front, round " + std::to_string(round + 1));
    X().Activate(other);
    s.Front();
    std::vector<std::string> stacking;
    ASSERT_TRUE(testpeers::WaitFor(
        [&] {
          stacking = e2e::Stacking(X());
          return StackIndex(stacking, s.window) > StackIndex(stacking, other) &&
                 StackIndex(stacking, s.front) < StackIndex(stacking, other);
        },
        30))
        << "the transcript is not below the other program's window";
    ASSERT_FALSE(OpenMenu("alt+w").empty());
    X().Key("b");
    EXPECT_TRUE(testpeers::WaitFor(
        [&] {
          stacking = e2e::Stacking(X());
          return StackIndex(stacking, s.front) > StackIndex(stacking, other) &&
                 StackIndex(stacking, s.window) > StackIndex(stacking, s.front) &&
                 StackIndex(stacking, s.window) < stacking.size();
        },
        30))
        << "Bring All to Front left the program's windows under the other one";
    e2e::KeepScreen(X(), "keys-all-in-front.png");
    EXPECT_EQ(Trimmed(X().Run({"xdotool", "getactivewindow"})), s.window) << "the window in front changed";
  }
  clock.Stop();
  EXPECT_EQ(s.quolt->End(60), 0) << s.quolt->Log();
}

namespace {

// A window the window manager framed that was not among those before.
std::string WaitForNewWindow(const std::vector<std::string>& before, double timeout_seconds = 60) {
  std::string found;
  testpeers::WaitFor(
      [&] {
        for (const std::string& id : e2e::Windows(X(), ".*"))
          if (!Contains(before, id) &&
              X().Run({"xprop", "-id", id, "_NET_FRAME_EXTENTS"}).find('=') != std::string::npos) {
            found = id;
            return true;
          }
        return false;
      },
      timeout_seconds);
  return found;
}

// Chooses the item of a bar's menu by its mnemonic, as a person does with
// the keys: Alt and the menu's letter, then the item's.
bool ChooseByMnemonic(const e2e::QuoltProgram& quolt, const std::string& menu_key, const std::string& title) {
  const std::string popup = OpenMenu(menu_key);
  if (popup.empty()) return false;
  for (const MenuItem& item : ShownItems(quolt, popup))
    if (item.title == title && !item.mnemonic.empty()) {
      std::string letter = item.mnemonic;
      std::transform(letter.begin(), letter.end(), letter.begin(), ::tolower);
      X().Key(letter);
      return WaitGone(popup);
    }
  ADD_FAILURE() << "no item " << title << " with a mnemonic";
  X().Key("Escape");
  return false;
}

}  // namespace

// Every kind of window the program shows goes with Ctrl+W, and each that
// asks or tells something (dialogs, sheets, alerts, About, Find, Mirror,
// Info, Preferences) with Escape too, each opened again
// after it went. A transfer window stays on Escape and goes with Ctrl+W;
// the transcript goes with Ctrl+W last, and the program with it.
TEST(EndToEndKeys, CtrlWAndEscapePutAwayEveryKindOfWindow) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  testpeers::WriteFile(server.Root() + "/pub/notes.txt", "some notes\n");
  Session s;
  ASSERT_NO_FATAL_FAILURE(s.Connect(server));

  struct Kind {
    std::string name;
    std::function<void()> open;
    bool escape;
  };
  const e2e::QuoltProgram& quolt = *s.quolt;
  const std::vector<Kind> kinds = {
      {"New Connection", [] { X().Key("ctrl+n"); }, true},
      {"Find", [] { X().Key("ctrl+f"); }, true},
      {"Preferences", [] { X().Key("ctrl+comma"); }, true},
      {"About", [&] { ChooseByMnemonic(quolt, "alt+h", "About Quolt"); }, true},
      {"Mirror", [&] { ChooseByMnemonic(quolt, "alt+f", "Mirror..."); }, true},
      // Of the list's first item, chosen by the keys.
      {"Info",
       [] {
         X().Key("Home");
         X().Key("ctrl+i");
       },
       true},
      {"Shortcuts", [&] { ChooseByMnemonic(quolt, "alt+w", "Shortcuts"); }, false},
      {"New Folder sheet", [] { X().Key("ctrl+shift+n"); }, true},
  };
  for (const Kind& kind : kinds) {
    for (const char* key : {"ctrl+w", "Escape"}) {
      if (std::string(key) == "Escape" && !kind.escape) continue;
      SCOPED_TRACE(kind.name + " with " + key);
      s.Front();
      const std::vector<std::string> before = e2e::Windows(X(), ".*");
      kind.open();
      std::string shown = WaitForNewWindow(before, kind.name == "Shortcuts" ? 10 : 60);
      // The Shortcuts window may already show: its item brings it forward.
      if (shown.empty() && kind.name == "Shortcuts") shown = X().WaitForWindow("^Quolt Shortcuts$", 10);
      ASSERT_FALSE(shown.empty()) << kind.name << " did not open\n" << s.quolt->Log();
      ASSERT_TRUE(testpeers::WaitFor([&] { return X().WindowPlace(shown).has_value(); }, 30));
      X().Activate(shown);
      e2e::KeepScreen(X(), "keys-close-" + kind.name + ".png");
      X().Key(key);
      EXPECT_TRUE(WaitGone(shown)) << kind.name << " (" << X().WindowTitle(shown) << ") stays after " << key << "\n"
                                   << s.quolt->Log();
      if (!WaitGone(shown, 1)) {
        // Put away as a person would, so that the next one starts clean.
        X().Run({"xdotool", "windowclose", shown});
        WaitGone(shown);
      }
    }
  }

  // The transfer window stays on Escape, and goes with Ctrl+W.
  s.Front();
  X().Key("Escape");
  EXPECT_FALSE(WaitGone(s.window, 3)) << "Escape closed the transfer window";
  s.Front();
  X().Key("ctrl+w");
  EXPECT_TRUE(WaitGone(s.window)) << "Ctrl+W left the transfer window\n" << s.quolt->Log();
  // The transcript goes too; with the last window gone, the program ends
  // by itself.
  X().Activate(s.front);
  X().Key("ctrl+w");
  EXPECT_TRUE(WaitGone(s.front)) << "Ctrl+W left the transcript\n" << s.quolt->Log();
  EXPECT_EQ(s.quolt->WaitForExit(60), std::optional<int>(0)) << s.quolt->Log();
}

// A name being edited in place in the list: Edit > Undo takes back what was
// typed in it, the menu opened by its mnemonic and by a click on its title,
// each twice, and the item chosen by its mnemonic and by a click. The name
// stays open for editing all along, and Escape then leaves the file's name
// on the server as it was.
TEST(EndToEndKeys, EditUndoTakesBackWhatWasTypedInANameBeingEdited) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  const std::string pub = server.Root() + "/pub";
  testpeers::WriteFile(pub + "/notes.txt", "some notes\n");
  Session s;
  ASSERT_NO_FATAL_FAILURE(s.Connect(server));
  auto field_shows = [&](const std::string& text) {
    std::vector<std::string> seen = s.quolt->WaitForLayoutReport(
        s.window, [&](const std::vector<std::string>& lines) { return FieldInFocus(lines) == text; }, 30);
    return FieldInFocus(seen) == text;
  };
  s.Front();
  const QRect list = e2e::ListArea(s.place);
  X().Click(QPoint(list.center().x(), list.bottom() - 20));
  X().Key("Home");
  X().Key("F2");
  ASSERT_TRUE(field_shows("notes.txt")) << "the name does not open for editing\n" << s.quolt->Log();
  X().Key("End");

  std::optional<QPoint> title;  // the Edit menu's title, learnt as its mnemonic opens it
  std::string shown = "notes.txt";
  int step = 0;
  for (int round = 0; round < 2; ++round)
    for (const bool by_key : {true, false}) {
      SCOPED_TRACE(std::string(by_key ? "by its mnemonic" : "by a click") + ", round " + std::to_string(round + 1));
      const std::string typed = " v" + std::to_string(++step);
      X().Type(typed);
      ASSERT_TRUE(field_shows(shown + typed))
          << "the typing did not reach the name: "
          << FieldInFocus(s.quolt->LayoutReport(s.window)).value_or("no name being edited");
      std::string popup;
      if (by_key) {
        popup = OpenMenu("alt+e");
        if (std::optional<QRect> at = X().WindowPlace(popup); at && !title)
          title = QPoint(at->x() + 12, s.place.y() + 10);
      } else {
        ASSERT_TRUE(title.has_value());
        const std::vector<std::string> before = e2e::Windows(X(), ".*");
        X().Click(*title);
        popup = e2e::WaitForPopup(X(), before, 20);
      }
      ASSERT_FALSE(popup.empty()) << "the Edit menu does not open\n" << s.quolt->Log();
      const std::vector<MenuItem> items = ShownItems(*s.quolt, popup);
      auto undo = std::find_if(items.begin(), items.end(), [](const MenuItem& item) { return item.title == "Undo"; });
      ASSERT_NE(undo, items.end()) << "no Undo in the Edit menu";
      e2e::KeepScreen(X(), "keys-undo-in-a-name.png");
      EXPECT_TRUE(undo->enabled) << "Undo is grey with a name being edited";
      if (by_key)
        X().Key(undo->mnemonic.empty() ? std::string("Escape") : std::string(1, char(std::tolower(undo->mnemonic[0]))));
      else
        X().Click(undo->at);
      ASSERT_TRUE(WaitGone(popup)) << "the Edit menu stays open";
      EXPECT_TRUE(field_shows(shown)) << "Undo left "
                                      << FieldInFocus(s.quolt->LayoutReport(s.window)).value_or("no name being edited");
      shown = FieldInFocus(s.quolt->LayoutReport(s.window)).value_or(shown);
    }
  X().Key("Escape");
  EXPECT_TRUE(testpeers::WaitFor([&] { return !FieldInFocus(s.quolt->LayoutReport(s.window)).has_value(); }, 30))
      << "the name stays open after Escape";
  EXPECT_TRUE(testpeers::Exists(pub + "/notes.txt")) << "the file was renamed";
  EXPECT_EQ(e2e::FolderNames(pub), std::set<std::string>{"notes.txt"});
  EXPECT_EQ(s.quolt->End(60), 0) << s.quolt->Log();
}
