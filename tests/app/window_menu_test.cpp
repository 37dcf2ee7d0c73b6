// The Window menu lists the open windows by title with their marks, leaves
// the transcript to its fixed item, follows new titles and closed windows,
// and brings a chosen window to the front.
#include "app/WindowMenu.h"

#include "platform/HIToolbox/Menus.h"
#include "shortcuts/ShortcutListWindow.h"
#include "tests/app/window_shell_test_support.h"
#include "tests/support/TestHome.h"
#include "ui/TextWindow.h"
#include "ui/TranscriptWindow.h"

#include <QAction>
#include <QKeySequence>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace window_shell_test;

namespace {

testing::Environment* const home = testing::AddGlobalTestEnvironment(new testpeers::TestHome("window-menu-test"));

struct ShownItem {
  std::string title;
  CharParameter mark;
  bool hidden;
  ::WindowRef window;
};

// Opens the menu as the menu bar does and reads its window items.
std::vector<ShownItem> OpenAndRead(const Utilities::MenuRef& menu) {
  QMenu* qmenu = QuoltQMenuOfMenu(menu.Get());
  qmenu->popup(QPoint(20, 20));
  EXPECT_TRUE(RunLoopUntil([&] { return qmenu->isVisible(); }));
  std::vector<ShownItem> items;
  Utilities::MenuItemRef end = menu.GetItemWithCommandID(kCommandWindowItemsEnd);
  for (Utilities::MenuItemRef item = menu.GetItemWithCommandID(kCommandWindowItemsBegin) + 1; item != end; ++item)
    items.push_back(
        {item.GetText(), item.GetMark(), item.TestAttributes(kMenuItemAttrHidden), GetWindowForItem(item).Get()});
  return items;
}

void CloseMenu(const Utilities::MenuRef& menu) {
  QMenu* qmenu = QuoltQMenuOfMenu(menu.Get());
  qmenu->hide();
  EXPECT_TRUE(RunLoopUntil([&] { return !qmenu->isVisible(); }));
}

CharParameter TranscriptItemMark(const Utilities::MenuRef& menu) {
  Utilities::MenuItemRef item = menu.GetItemWithCommandID(kCommandShowTranscript);
  return item.GetMark();
}

}  // namespace

class WindowMenu : public WindowShellTest {};

TEST_F(WindowMenu, ListsTheOpenWindowsWithTheirMarksAndRaisesTheChosenOne) {
  Utilities::MenuRef menu = StartWindowShell();
  auto [firstRecord, first] = OpenTransferWindow("ftp.example.org", Rect{60, 40, 360, 520});
  auto [secondRecord, second] = OpenTransferWindow("Tom & Jerry", Rect{90, 70, 390, 550});
  BookmarkWindow* list = nullptr;
  ASSERT_EQ(noErr, new_shortcut_list_window(&list));
  Utilities::WindowRef listWindow(list->window);
  std::optional<TextWindowRef> hidden;
  ASSERT_EQ(noErr, NewTextWindow(hidden, "hidden.txt", Rect{120, 100, 300, 500}, true, std::nullopt));
  TextWindowRef transcript = transcript_window();
  transcript.Show();
  // The program's windows list themselves as they are made.
  for (const Utilities::WindowRef& window : {first, second, listWindow}) AddWindowItem(window);

  listWindow.SetModified(true);
  first.Collapse(true);
  second.Select();
  ASSERT_TRUE(QTest::qWaitForWindowActive(QuoltWidgetOfWindow(second.Get())));

  std::vector<ShownItem> items = OpenAndRead(menu);
  ASSERT_EQ(items.size(), 4u) << "one item per window, none for the transcript";
  const struct {
    std::string title;
    CharParameter mark;
    bool hidden;
  } expected[] = {{"hidden.txt", noMark, true},
                  {"ftp.example.org", diamondMark, false},
                  {"Tom & Jerry", checkMark, false},
                  {listWindow.GetTitle(), kWindowItemBulletMark, false}};
  // Items are in the order the windows were made: the text window first.
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(expected[i].title);
    EXPECT_EQ(items[i].title, expected[i].title);
    EXPECT_EQ(items[i].mark, expected[i].mark);
    EXPECT_EQ(items[i].hidden, expected[i].hidden);
  }
  EXPECT_EQ(items[0].window, hidden->Get());
  EXPECT_EQ(TranscriptItemMark(menu), noMark);

  // The picture of the open menu: "&" shows as itself, and every shown item has text.
  QMenu* qmenu = QuoltQMenuOfMenu(menu.Get());
  QImage image = qmenu->grab().toImage();
  ASSERT_TRUE(image.save(QString::fromStdString(ScreenshotPath("window-menu.png"))));
  std::printf("Screenshot: %s\n", ScreenshotPath("window-menu.png").c_str());
  int shownItems = 0;
  for (QAction* action : qmenu->actions()) {
    if (!action->isVisible() || action->isSeparator()) continue;
    ++shownItems;
    if (!action->isEnabled()) continue;  // greyed out: lighter than the threshold
    EXPECT_GT(DarkPixels(image, qmenu->actionGeometry(action)), 10) << action->text().toStdString();
  }
  // The checked item's "&" shows as itself and is no mnemonic: the item's
  // mnemonic is its first letter.
  for (QAction* action : qmenu->actions()) {
    if (action->isChecked()) {
      EXPECT_EQ(QuoltShownTextOfAction(action).toStdString(), "Tom & Jerry");
      EXPECT_EQ(QKeySequence::mnemonic(action->text()), QKeySequence(Qt::ALT | Qt::Key_T));
    }
  }
  EXPECT_GE(shownItems, 3 + 2 + 3);
  // The marks as drawn: the check by Qt, the diamond and the bullet as the item's picture.
  for (QAction* action : qmenu->actions()) {
    const std::string text = QuoltShownTextOfAction(action).toStdString();
    QRect geometry = qmenu->actionGeometry(action);
    QRect markArea(geometry.left(), geometry.top(), std::min(28, geometry.width()), geometry.height());
    if (text == "ftp.example.org" || text == listWindow.GetTitle()) {
      SCOPED_TRACE(text);
      EXPECT_FALSE(action->icon().isNull());
      EXPECT_GT(DarkPixels(image, markArea), 3);
    }
  }
  CloseMenu(menu);

  // 'TSW!' stands for the transcript and is checked while it is active.
  transcript.Select();
  ASSERT_TRUE(QTest::qWaitForWindowActive(QuoltWidgetOfWindow(transcript.Get())));
  OpenAndRead(menu);
  EXPECT_EQ(TranscriptItemMark(menu), checkMark);
  CloseMenu(menu);

  // A new title shows at the next opening; a closed window's item is gone.
  first.SetTitle("renamed.example.org");
  close_transfer_window_now(secondRecord);
  items = OpenAndRead(menu);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1].title, "renamed.example.org");
  EXPECT_EQ(items[2].window, listWindow.Get());

  // Choosing an item brings its window to the front.
  QAction* listItem = nullptr;
  for (QAction* action : QuoltQMenuOfMenu(menu.Get())->actions())
    if (QuoltShownTextOfAction(action).toStdString() == listWindow.GetTitle()) listItem = action;
  ASSERT_NE(listItem, nullptr);
  listItem->trigger();
  CloseMenu(menu);
  EXPECT_TRUE(QTest::qWaitForWindowActive(QuoltWidgetOfWindow(listWindow.Get())));
  EXPECT_TRUE(listWindow.IsActive());

  close_transfer_window_now(firstRecord);
}

TEST_F(WindowMenu, TheShortcutsItemOpensNothingWithoutTheShortcutsModule) {
  Utilities::MenuRef menu = StartWindowShell();
  Utilities::MenuItemRef item = menu.GetItemWithCommandID(kCommandShowShortcuts);
  EXPECT_FALSE(SendCommand(GetApplicationEventTarget(), kEventCommandProcess, kCommandShowShortcuts));
  // Once a window is designated, the item shows it.
  BookmarkWindow* list = nullptr;
  ASSERT_EQ(noErr, new_shortcut_list_window(&list));
  Utilities::WindowRef window(list->window);
  AddWindowItem(window);
  SetShortcutListWindow(window);
  window.Hide();
  EXPECT_TRUE(OpenAndRead(menu).empty()) << "a designated window has no item of its own";
  CloseMenu(menu);
  EXPECT_TRUE(SendCommand(GetApplicationEventTarget(), kEventCommandProcess, kCommandShowShortcuts));
  EXPECT_TRUE(window.IsVisible());
  EXPECT_TRUE(item.IsEnabled());
}
