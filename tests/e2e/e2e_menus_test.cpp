// Quolt's menus and keys as a person uses them on a display with a window
// manager: every menu of the menu bar opened by its title and by its
// mnemonic, used, closed with Escape and with a click elsewhere, and opened
// and used again; the key equivalents still work afterwards and Ctrl+Q ends
// the program. In a transfer window on a real FTP server the list's keys
// open a folder, go to the parent and delete with the confirmation, an item
// command works from the menu bar, and the heart button's menu opens on a
// plain click; a click on a row of several chosen chooses it alone and
// opens no name. New Shortcut... from the list's own menu ends with OK and
// with Cancel and the program quits cleanly afterwards; a file's shortcut
// in the Shortcuts window offers View As..., which asks in a dialog of its
// own. Screenshots are kept beside the test output.
#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif

namespace {

constexpr const char* kPassword = "Pw-e2e-menus-7k";

testpeers::XSession& X() { return e2e::Display(); }

bool Contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The pop-up window of a menu that opened since the windows listed before
// were shown (one the window manager does not frame); empty when none shows
// within the time.
std::string WaitForPopup(const std::vector<std::string>& before, double timeout_seconds = 20) {
  std::string popup;
  testpeers::WaitFor(
      [&] {
        for (const std::string& id : e2e::Windows(X(), ".*"))
          if (!Contains(before, id) &&
              X().OverrideRedirect(id)) {
            popup = id;
            return true;
          }
        return false;
      },
      timeout_seconds);
  return popup;
}

bool WaitGone(const std::string& id, double timeout_seconds = 20) {
  return testpeers::WaitFor([&] { return !Contains(e2e::Windows(X(), ".*"), id); }, timeout_seconds);
}

// A menu of the bar: its mnemonic, what choosing an item with keys does
// and how the result is seen and undone.
struct BarMenu {
  std::string title;
  std::string mnemonic;  // the key with Alt that opens it
  std::string choose;    // keys that pick the item in the open menu
  std::string shows;     // the window the item opens
};

// Quolt started fresh: its transcript, the first window.
struct Started {
  std::unique_ptr<e2e::QuoltProgram> quolt;
  std::string front;
  QRect place;

  void Start() {
    quolt = std::make_unique<e2e::QuoltProgram>(X(), QUOLT_BINARY);
    front = e2e::WaitForFirstWindow(X());
    ASSERT_FALSE(front.empty()) << "Quolt shows no window\n" << quolt->Log();
    std::optional<QRect> at;
    ASSERT_TRUE(testpeers::WaitFor([&] { return (at = X().WindowPlace(front)).has_value(); }, 30));
    place = *at;
    ASSERT_TRUE(e2e::WaitPainted(X(), place, 60));
  }
  void Front() {
    X().Activate(front);
    // A click on the transcript's text: the window is the program's active
    // one, not only the window manager's.
    X().Click(place.center());
  }
};

// The New Connection form closed with its Cancel button.
bool CancelForm(const std::string& form) {
  std::optional<QRect> at = X().WindowPlace(form);
  if (!at) return false;
  X().Activate(form);
  X().Click(QPoint(at->x() + 240 + 45, at->bottom() + 1 - 356 + 312 + 15));
  return X().WaitForNoWindow("^New Connection$", 30);
}

}  // namespace

// Each menu of the bar works again and again: opened by its mnemonic and
// by a click on its title, closed with Escape, with a click elsewhere and
// by choosing an item, in two rounds. The key equivalents still work after
// all that, and Ctrl+Q ends the program with status 0.
TEST(EndToEndMenus, EveryMenuOpensAgainAfterUseAndTheKeysStillWork) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  Started s;
  ASSERT_NO_FATAL_FAILURE(s.Start());
  // A fresh start may show the New Connection form by itself.
  if (std::string form = X().WaitForWindow("^New Connection$", 5); !form.empty()) {
    ASSERT_TRUE(CancelForm(form));
  }

  const std::vector<BarMenu> menus = {
      {"File", "alt+f", "Down Return", "^New Connection$"},
      {"Edit", "alt+e", "Up Return", "^Preferences$"},
      {"Window", "alt+w", "Up Return", "^Quolt Shortcuts$"},
      {"Help", "alt+h", "Up Return", "About"},
  };
  // Where each title lies, learnt from its menu's place when its mnemonic
  // opened it: the menu opens below its title's left end.
  std::vector<QPoint> titles(menus.size());
  auto open = [&](size_t i, bool by_mnemonic, const std::string& step) {
    s.Front();
    const std::vector<std::string> before = e2e::Windows(X(), ".*");
    if (by_mnemonic)
      X().Key(menus[i].mnemonic);
    else
      X().Click(titles[i]);
    std::string popup = WaitForPopup(before);
    if (popup.empty()) e2e::KeepScreen(X(), "menus-not-open-" + menus[i].title + ".png");
    EXPECT_FALSE(popup.empty()) << menus[i].title << " does not open " << step << " (title at " << titles[i].x()
                                << ", " << titles[i].y() << ")\n"
                                << s.quolt->Log();
    return popup;
  };

  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < menus.size(); ++i) {
      const BarMenu& menu = menus[i];
      SCOPED_TRACE(menu.title + ", round " + std::to_string(round + 1));
      // By its mnemonic, closed with Escape.
      std::string popup = open(i, true, "by its mnemonic");
      if (popup.empty()) return;
      if (round == 0) {
        std::optional<QRect> at = X().WindowPlace(popup);
        ASSERT_TRUE(at.has_value());
        titles[i] = QPoint(at->x() + 12, s.place.y() + 10);
        e2e::KeepScreen(X(), "menus-" + menu.title + ".png");
      }
      X().Key("Escape");
      // Escape may first leave the title selected in the bar.
      ASSERT_TRUE(WaitGone(popup)) << menu.title << " stays open after Escape";
      X().Key("Escape");

      // By a click on its title, closed with a click on the window below.
      popup = open(i, false, "by a click on its title after Escape closed it");
      if (popup.empty()) return;
      X().Click(QPoint(s.place.right() - 40, s.place.bottom() - 40));
      ASSERT_TRUE(WaitGone(popup)) << menu.title << " stays open after a click elsewhere";

      // Used: an item chosen.
      popup = open(i, false, "after a click elsewhere closed it");
      if (popup.empty()) return;
      for (const char* key : {"Down", "Up"})
        if (menu.choose.find(key) == 0) X().Key(key);
      X().Key("Return");
      ASSERT_TRUE(WaitGone(popup)) << menu.title << " stays open after an item was chosen";
      const std::string shown = X().WaitForWindow(menu.shows, 30);
      ASSERT_FALSE(shown.empty()) << menu.title << "'s item opened no window\n" << s.quolt->Log();
      if (round == 0) e2e::KeepScreen(X(), "menus-" + menu.title + "-used.png");
      if (menu.title == "Window") {
        // Window > Shortcuts: that window comes in front of the transcript.
        EXPECT_TRUE(testpeers::WaitFor(
            [&] { return X().ActiveWindow() == shown; },
            30))
            << "Window > Shortcuts did not bring the Shortcuts window forward";
      } else if (menu.title == "File") {
        ASSERT_TRUE(CancelForm(shown));
      } else {
        // Preferences closes with Ctrl+W; the About window, which has no
        // Close command, through the window manager.
        X().Activate(shown);
        X().Key(menu.title == "Help" ? "alt+F4" : "ctrl+w");
        ASSERT_TRUE(WaitGone(shown)) << "could not close " << X().WindowTitle(shown);
      }
    }
  }

  // The key equivalents after all the menus were used: Ctrl+N opens the
  // form, and Ctrl+Q quits.
  s.Front();
  X().Key("ctrl+n");
  const std::string form = X().WaitForWindow("^New Connection$", 30);
  ASSERT_FALSE(form.empty()) << "Ctrl+N opens nothing after the menus were used\n" << s.quolt->Log();
  ASSERT_TRUE(CancelForm(form));
  s.Front();
  e2e::KeepScreen(X(), "menus-before-quit.png");
  X().Key("ctrl+q");
  std::optional<int> status = s.quolt->WaitForExit(60);
  ASSERT_TRUE(status.has_value()) << "Ctrl+Q does not end the program after the menus were used\n" << s.quolt->Log();
  EXPECT_EQ(0, *status) << s.quolt->Log();
}

namespace {

// A person's Quolt connected through the form to a server's folder, once
// the transfer window lists it.
struct Connected : Started {
  std::string window;
  QRect list;

  void Connect(const e2e::PacedFtpServer& server) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_FALSE(e2e::ConnectThroughTheForm(X(), front, {"127.0.0.1", server.User(), kPassword, "/pub/", server.Port()})
                     .empty())
        << "no New Connection form";
    window = X().WaitForWindow("127\\.0\\.0\\.1", 60);
    ASSERT_FALSE(window.empty()) << "no transfer window\n" << quolt->Log();
    ASSERT_TRUE(server.LogShows("listing command", 60)) << server.Log();
    X().Activate(window);
    std::optional<QRect> at = X().WindowPlace(window);
    ASSERT_TRUE(at.has_value());
    place = *at;
    ASSERT_TRUE(e2e::WaitPainted(X(), e2e::ListArea(place), 60)) << "the list shows no rows";
  }
  size_t Listings(const e2e::PacedFtpServer& server) const {
    const std::string log = server.Log();
    size_t count = 0;
    for (size_t at = log.find("listing command"); at != std::string::npos; at = log.find("listing command", at + 1))
      ++count;
    return count;
  }
  // Waits until the server was asked for one more listing than before.
  bool ListedAgain(const e2e::PacedFtpServer& server, size_t before) const {
    return testpeers::WaitFor([&] { return Listings(server) > before; }, 60);
  }
  void Choose(int row) {
    X().Activate(window);
    X().Click(e2e::Row(place, row));
  }
};

// Answers the confirmation sheet with its default button, Delete.
bool ConfirmWithReturn() {
  const std::string alert = e2e::WaitForAlert(X(), 60);
  if (alert.empty()) return false;
  X().Activate(alert);
  X().Key("Return");
  return e2e::WaitForNoAlert(X(), 30);
}

}  // namespace

// In a transfer window on pyftpdlib: Return on a folder opens it, Delete
// asks and deletes the chosen file on the server, Alt+Up goes back to the
// parent folder, and the Edit menu's Delete, chosen from the menu bar,
// deletes there too; Backspace goes to the parent as well, and files copied
// in a file manager are uploaded by Ctrl+V.
TEST(EndToEndMenus, ListKeysOpenGoUpAndDeleteAndTheMenuBarCarriesItemCommands) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  const std::string pub = server.Root() + "/pub";
  testpeers::WriteFile(pub + "/a-folder/inner.txt", "inside the folder\n");
  testpeers::WriteFile(pub + "/b-file.txt", "beside the folder\n");
  Connected c;
  ASSERT_NO_FATAL_FAILURE(c.Connect(server));

  // Return on the folder, the first row by name, goes into it.
  size_t listings = c.Listings(server);
  c.Choose(0);
  X().Key("Return");
  ASSERT_TRUE(c.ListedAgain(server, listings)) << "Return did not open the folder\n" << c.quolt->Log();
  ASSERT_TRUE(e2e::WaitPainted(X(), e2e::ListArea(c.place), 60));
  e2e::KeepScreen(X(), "menus-return-opened-folder.png", c.window);

  // Delete on its one file asks, and Delete in the sheet deletes it on the
  // server: the folder listed is the one Return opened.
  c.Choose(0);
  X().Key("Delete");
  ASSERT_TRUE(ConfirmWithReturn()) << "Delete asked nothing\n" << c.quolt->Log();
  ASSERT_TRUE(testpeers::WaitFor([&] { return !testpeers::Exists(pub + "/a-folder/inner.txt"); }, 60))
      << "the file is still on the server\n" << server.Log() << c.quolt->Log();

  // Alt+Up goes back to /pub, whose listing may come from the cache: the
  // list changes, and the next delete happens there.
  X().Activate(c.window);
  const QImage inside = X().Screen(e2e::ListArea(c.place));
  X().Key("alt+Up");
  ASSERT_TRUE(testpeers::WaitFor([&] { return X().Screen(e2e::ListArea(c.place)) != inside; }, 60))
      << "Alt+Up did not go to the parent\n" << c.quolt->Log();
  ASSERT_TRUE(e2e::WaitPainted(X(), e2e::ListArea(c.place), 60));

  // The file, the second row, deleted with Edit > Delete from the menu bar,
  // chosen by its mnemonic (Copy, above it, is usable too with a selection).
  c.Choose(1);
  const std::vector<std::string> before = e2e::Windows(X(), ".*");
  X().Key("alt+e");
  const std::string popup = WaitForPopup(before);
  ASSERT_FALSE(popup.empty()) << "the Edit menu does not open";
  e2e::KeepScreen(X(), "menus-edit-delete.png");
  X().Key("d");
  ASSERT_TRUE(ConfirmWithReturn()) << "Edit > Delete asked nothing\n" << c.quolt->Log();
  ASSERT_TRUE(testpeers::WaitFor([&] { return !testpeers::Exists(pub + "/b-file.txt"); }, 60))
      << "Edit > Delete left the file on the server\n" << server.Log() << c.quolt->Log();
  EXPECT_TRUE(testpeers::Exists(pub + "/a-folder"));

  // Backspace goes back to the enclosing folder, as in a file manager, and
  // Ctrl+V puts the files a file manager copied into the listed folder.
  testpeers::TempFolder local("e2e-menus-paste");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // The folder, the first row, chosen by the keys: a click on a row
    // already chosen would open its name for renaming.
    // The window's title names the folder it lists (the second time the
    // listing may come from the cache).
    X().Activate(c.window);
    X().Key("Home");
    X().Key("Return");
    ASSERT_EQ(X().WaitForWindow(" -- a-folder$", 60), c.window) << "Return did not open the folder\n" << c.quolt->Log();
    // Until the folder's listing has come the key only beeps: a person
    // presses it again once nothing happened.
    ASSERT_TRUE(testpeers::WaitFor(
        [&] {
          if (X().WaitForWindow(" -- a-folder$", 1) == c.window) X().Key("BackSpace");
          return X().WaitForWindow(" -- pub$", 15) == c.window;
        },
        90))
        << "Backspace did not go to the enclosing folder\n" << c.quolt->Log();
    ASSERT_TRUE(e2e::WaitPainted(X(), e2e::ListArea(c.place), 60));

    const std::string name = "pasted-" + std::to_string(round) + ".txt";
    testpeers::WriteFile(local / name, "pasted into the list, round " + std::to_string(round) + "\n");
    e2e::ClipboardOwner copied(X(), "file://" + (local / name) + "\r\n", "text/uri-list");
    X().Activate(c.window);
    X().Key("ctrl+v");
    ASSERT_TRUE(testpeers::WaitFor(
        [&] { return testpeers::ReadFile(pub + "/" + name) == testpeers::ReadFile(local / name); }, 60))
        << "Ctrl+V did not upload the copied file into the listed folder\n" << server.Log() << c.quolt->Log();
  }
}

// A plain click on a row of a selection of two chooses that row alone and
// opens no name for editing, however long the pointer then rests: the row
// looks as it does when the keys chose it alone.
TEST(EndToEndMenus, AClickOnARowOfSeveralChosenChoosesItAloneAndOpensNoName) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  const std::string pub = server.Root() + "/pub";
  testpeers::WriteFile(pub + "/a-first.txt", "first\n");
  testpeers::WriteFile(pub + "/b-second.txt", "second\n");
  Connected c;
  ASSERT_NO_FATAL_FAILURE(c.Connect(server));
  ASSERT_TRUE(e2e::WaitForListed(X(), *c.quolt, c.window, &c.place)) << c.quolt->Log();

  const QRect list = e2e::ListArea(c.place);
  const QPoint on_row = e2e::Row(c.place, 0);
  const QRect first(list.x(), on_row.y() - 8, list.width(), 17);
  // The row's look once it has not changed for longer than the toolkit
  // waits before it opens a name clicked on.
  auto settled = [&] {
    QImage look = X().Screen(first);
    auto since = std::chrono::steady_clock::now();
    testpeers::WaitFor(
        [&] {
          const QImage now = X().Screen(first);
          if (now != look) {
            look = now;
            since = std::chrono::steady_clock::now();
          }
          return std::chrono::steady_clock::now() - since > std::chrono::milliseconds(1500);
        },
        30);
    return look;
  };
  // The first row chosen alone by the keys, the pointer resting on it.
  X().Activate(c.window);
  X().Click(QPoint(list.center().x(), list.bottom() - 20));
  X().Run({"xdotool", "mousemove", "--sync", std::to_string(on_row.x()), std::to_string(on_row.y())});
  X().Key("Home");
  const QImage alone = settled();

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    X().Key("Home");
    X().Key("shift+Down");
    X().Click(on_row);
    const QImage after = settled();
    e2e::KeepScreen(X(), "menus-click-in-a-selection.png", c.window);
    EXPECT_TRUE(after == alone) << "the clicked row does not look chosen alone: a name opened, or the rest stayed "
                                   "chosen";
    X().Key("Escape");
  }
  EXPECT_TRUE(testpeers::Exists(pub + "/a-first.txt"));
  EXPECT_EQ(c.quolt->End(60), 0) << c.quolt->Log();
}

// The heart button of the New Connection form opens its menu of shortcuts
// on a plain click, as a button with a menu does.
TEST(EndToEndMenus, TheHeartMenuOpensOnAPlainClick) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  Started s;
  ASSERT_NO_FATAL_FAILURE(s.Start());
  std::string form = X().WaitForWindow("^New Connection$", 5);
  if (form.empty()) {
    s.Front();
    X().Key("ctrl+n");
    form = X().WaitForWindow("^New Connection$", 60);
  }
  ASSERT_FALSE(form.empty()) << "no New Connection form\n" << s.quolt->Log();
  X().Activate(form);
  std::optional<QRect> at;
  ASSERT_TRUE(testpeers::WaitFor([&] { return (at = X().WindowPlace(form)) && e2e::WaitPainted(X(), *at, 1); }, 30));
  // The form's 450 x 356 layout sits at the bottom of its window; the heart
  // is the right one of the two buttons at its top right.
  const QPoint heart(at->x() + 396 + 17, at->bottom() + 1 - 356 + 16 + 13);
  const std::vector<std::string> before = e2e::Windows(X(), ".*");
  X().Click(heart);
  const std::string popup = WaitForPopup(before, 10);
  e2e::KeepScreen(X(), "menus-heart.png");
  ASSERT_FALSE(popup.empty()) << "a click on the heart opened no menu\n" << s.quolt->Log();
  X().Key("Escape");
  EXPECT_TRUE(WaitGone(popup));
}

namespace {

// What the layout probe read of a shown menu: each item's title, then
// where it is on the screen; empty until it has.
std::vector<std::string> MenuReport(const e2e::QuoltProgram& quolt, const std::string& popup) {
  return quolt.WaitForLayoutReport(
      popup,
      [](const std::vector<std::string>& lines) {
        return std::any_of(lines.begin(), lines.end(),
                           [](const std::string& line) { return line.rfind("text item: ", 0) == 0; });
      },
      30);
}

// The titles of a shown menu's items, in order.
std::vector<std::string> MenuItems(const e2e::QuoltProgram& quolt, const std::string& popup) {
  std::vector<std::string> items;
  for (const std::string& line : MenuReport(quolt, popup))
    if (line.rfind("text item: ", 0) == 0) items.push_back(line.substr(11));
  return items;
}

// Where the shown menu's item titled so is on the screen, as the layout
// probe read it; nothing when the menu has no such item.
std::optional<QPoint> ItemPlace(const e2e::QuoltProgram& quolt, const std::string& popup, const std::string& title) {
  const std::vector<std::string> report = MenuReport(quolt, popup);
  for (size_t i = 0; i + 1 < report.size(); ++i)
    if (report[i] == "text item: " + title && report[i + 1].rfind("text item at: ", 0) == 0) {
      int x = 0, y = 0;
      if (std::sscanf(report[i + 1].c_str() + 14, "%d %d", &x, &y) == 2) return QPoint(x, y);
    }
  return std::nullopt;
}

void RightClick(const QPoint& where) {
  X().Run({"xdotool", "mousemove", "--sync", std::to_string(where.x()), std::to_string(where.y()), "click", "3"});
}

// Opens a menu by what open does and moves to the item titled so with the
// keys; false when the menu or the item is not there. The menu's items as
// shown go to items.
bool OpenAndGoTo(const e2e::QuoltProgram& quolt, const std::function<void()>& open, const std::string& title,
                 std::string* popup, std::vector<std::string>* items = nullptr) {
  const std::vector<std::string> before = e2e::Windows(X(), ".*");
  open();
  *popup = WaitForPopup(before);
  if (popup->empty()) return false;
  const std::vector<std::string> shown = MenuItems(quolt, *popup);
  if (items != nullptr) *items = shown;
  auto at = std::find(shown.begin(), shown.end(), title);
  if (at == shown.end()) {
    ADD_FAILURE() << "the menu has no " << title << ": " << ::testing::PrintToString(shown);
    return false;
  }
  for (auto step = shown.begin(); step <= at; ++step) X().Key("Down");
  return true;
}

// The list's menu, opened with a right click on a row or below the rows.
bool RightClickAndGoTo(const Connected& c, const std::string& title, std::string* popup, int row = 4) {
  X().Activate(c.window);
  return OpenAndGoTo(
      *c.quolt, [&] { RightClick(e2e::Row(c.place, row)); }, title, popup);
}

// A window of the program that was not there before, once one shows.
std::string WaitForNewWindow(const std::vector<std::string>& before, const std::string& title_pattern,
                             double timeout_seconds = 60) {
  std::string found;
  testpeers::WaitFor(
      [&] {
        for (const std::string& id : e2e::Windows(X(), title_pattern))
          if (!Contains(before, id)) {
            found = id;
            return true;
          }
        return false;
      },
      timeout_seconds);
  return found;
}

}  // namespace

// New Shortcut... chosen from the list's own menu opens the shortcut
// editor; its OK and, the next time, its Cancel close it, the window goes
// on working and Ctrl+Q ends the program with status 0.
TEST(EndToEndMenus, NewShortcutFromTheListsMenuEndsWithOkAndWithCancel) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  testpeers::WriteFile(server.Root() + "/pub/notes.txt", "some notes\n");
  Connected c;
  ASSERT_NO_FATAL_FAILURE(c.Connect(server));

  struct Ending {
    const char* name;
    const char* key;
  };
  for (const Ending& ending : {Ending{"OK", "Return"}, Ending{"Cancel", "Escape"}}) {
    SCOPED_TRACE(ending.name);
    std::string popup;
    ASSERT_TRUE(RightClickAndGoTo(c, "New Shortcut...", &popup)) << "no menu on the list\n" << c.quolt->Log();
    e2e::KeepScreen(X(), std::string("menus-new-shortcut-") + ending.name + ".png");
    // Chosen with the mouse, as a person does: the menu's own release
    // handling goes on after the item's command has returned.
    const std::optional<QPoint> item = ItemPlace(*c.quolt, popup, "New Shortcut...");
    ASSERT_TRUE(item.has_value()) << "the menu does not say where New Shortcut... is";
    X().Click(*item);
    ASSERT_TRUE(WaitGone(popup)) << "the menu stays open";
    const std::string editor = X().WaitForWindow("^Quolt: New Shortcut$", 60);
    ASSERT_FALSE(editor.empty()) << "New Shortcut... opened no editor\n" << c.quolt->Log();
    std::optional<QRect> editor_at;
    ASSERT_TRUE(testpeers::WaitFor([&] { return (editor_at = X().WindowPlace(editor)).has_value(); }, 30));
    ASSERT_TRUE(e2e::WaitPainted(X(), *editor_at, 30));
    X().Activate(editor);
    X().Key(ending.key);
    ASSERT_TRUE(X().WaitForNoWindow("^Quolt: New Shortcut$", 30)) << "the editor stays\n" << c.quolt->Log();
    ASSERT_TRUE(c.quolt->Running()) << "the program ended\n" << c.quolt->Log();
  }

  // The window still answers: Refresh from the same menu lists again.
  const size_t listings = c.Listings(server);
  std::string popup;
  ASSERT_TRUE(RightClickAndGoTo(c, "Refresh", &popup)) << c.quolt->Log();
  X().Key("Return");
  EXPECT_TRUE(c.ListedAgain(server, listings)) << "Refresh did not list again\n" << c.quolt->Log();

  X().Activate(c.window);
  X().Key("ctrl+q");
  std::optional<int> status = c.quolt->WaitForExit(60);
  ASSERT_TRUE(status.has_value()) << "Ctrl+Q does not end the program\n" << c.quolt->Log();
  EXPECT_EQ(0, *status) << c.quolt->Log();
}

// A file's shortcut in the Shortcuts window: its menu names the commands
// for files as they are (View, View As..., Edit, Edit With...), and View
// As... asks how in a dialog of its own.
TEST(EndToEndMenus, AFileShortcutsMenuNamesItsCommandsAndViewAsAsksHow) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  testpeers::WriteFile(server.Root() + "/pub/notes.txt", "some notes\n");
  Connected c;
  ASSERT_NO_FATAL_FAILURE(c.Connect(server));

  // The file's shortcut, made from its row's menu.
  c.Choose(0);
  std::string popup;
  ASSERT_TRUE(RightClickAndGoTo(c, "New Shortcut...", &popup, 0)) << c.quolt->Log();
  X().Key("Return");
  const std::string editor = X().WaitForWindow("^Quolt: New Shortcut$", 60);
  ASSERT_FALSE(editor.empty()) << "New Shortcut... opened no editor\n" << c.quolt->Log();
  std::optional<QRect> editor_at;
  ASSERT_TRUE(testpeers::WaitFor([&] { return (editor_at = X().WindowPlace(editor)).has_value(); }, 30));
  ASSERT_TRUE(e2e::WaitPainted(X(), *editor_at, 30));
  X().Activate(editor);
  X().Key("Return");
  ASSERT_TRUE(X().WaitForNoWindow("^Quolt: New Shortcut$", 30)) << "the editor stays\n" << c.quolt->Log();

  // Window > Shortcuts.
  X().Activate(c.window);
  ASSERT_TRUE(OpenAndGoTo(
      *c.quolt, [] { X().Key("alt+w"); }, "Shortcuts", &popup))
      << c.quolt->Log();
  X().Key("Return");
  const std::string shortcuts = X().WaitForWindow("^Quolt Shortcuts$", 60);
  ASSERT_FALSE(shortcuts.empty()) << "no Shortcuts window\n" << c.quolt->Log();
  std::optional<QRect> at;
  ASSERT_TRUE(
      testpeers::WaitFor([&] { return (at = X().WindowPlace(shortcuts)) && e2e::WaitPainted(X(), *at, 1); }, 30));
  X().Activate(shortcuts);

  // By name, after the two shortcuts that a fresh start has.
  const QPoint row = at->topLeft() + QPoint(60, 20 + 24 + 9 + 17 * 2);
  std::vector<std::string> items;
  ASSERT_TRUE(OpenAndGoTo(
      *c.quolt, [&] { RightClick(row); }, "View As...", &popup, &items))
      << c.quolt->Log();
  e2e::KeepScreen(X(), "menus-file-shortcut-menu.png");
  EXPECT_TRUE(Contains(items, "View")) << ::testing::PrintToString(items);
  for (const std::string& item : items) EXPECT_EQ(item.rfind("Connect", 0), std::string::npos) << item;
  // Edit and Edit With... show where the desktop can start programs.
  const auto edit = std::find(items.begin(), items.end(), "Edit");
  const auto edit_with = std::find(items.begin(), items.end(), "Edit With...");
  EXPECT_EQ(edit == items.end(), edit_with == items.end()) << ::testing::PrintToString(items);

  const std::vector<std::string> before = e2e::Windows(X(), ".*");
  X().Key("Return");
  ASSERT_TRUE(WaitGone(popup)) << "the menu stays open";
  // The choice as a dialog of its own; no alert of a failed check.
  const std::string choice = WaitForNewWindow(before, "^Quolt$");
  ASSERT_FALSE(choice.empty()) << "View As... asks nothing\n" << c.quolt->Log();
  const std::vector<std::string> report = c.quolt->WaitForLayoutReport(
      choice,
      [](const std::vector<std::string>& lines) {
        return Contains(lines, "text caption: View the selected items as:");
      },
      30);
  e2e::KeepScreen(X(), "menus-file-shortcut-view-as.png");
  ASSERT_TRUE(Contains(report, "text caption: View the selected items as:"))
      << X().WindowTitle(choice) << "\n"
      << ::testing::PrintToString(report) << c.quolt->Log();
  // Its View shows the shortcut's file, as text (the first choice).
  X().Activate(choice);
  X().Key("Return");
  ASSERT_TRUE(X().WaitForNoWindow("^Quolt$", 30)) << "the choice stays\n" << c.quolt->Log();
  EXPECT_FALSE(X().WaitForWindow("notes\\.txt", 60).empty()) << "View showed nothing\n" << c.quolt->Log();
  EXPECT_EQ(c.quolt->End(60), 0) << c.quolt->Log();
}
