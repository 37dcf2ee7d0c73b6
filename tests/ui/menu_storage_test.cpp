// The process-wide storage of menu items' values.
#include "tests/support/Process.h"
#include "tests/ui/ui_test_support.h"
#include "ui/DataTag.h"
#include "ui/Menu.h"

#include <QAction>
#include <QMenu>

#include <stdexcept>
#include <string>
#include <vector>

namespace Utilities {
namespace {

// Checks that the values and dispose actions attached to a menu item live in a record found by a
// storage ID, and that the record goes when its item goes. The tests attach something to an item,
// remove the item by one route (erase, disposal of the menu, deletion by Qt, or a direct
// DeleteMenuItems call), then look the ID up in the shared storage. Because that storage spans the
// process, the test of exact ID numbers runs in a process of its own.
constexpr OSType kApplication = FOUR_CHAR_CODE("QuLT");
constexpr OSType kTag = FOUR_CHAR_CODE("TeST");

bool HasRecord(UInt32 id) { return GetExternalPropertyStorage().count(id) != 0; }

// Size is the room in the buffer, not the length of the value. Prefilling with a known character
// shows which bytes Get left unwritten.
std::string Read(const MenuItemExternalProperty& property, ByteCount size, char fill = '*') {
  std::string buffer(size, fill);
  property.Get(size, buffer.data());
  return buffer;
}

class MenuStorageTest : public testing::Test {
 protected:
  // Pending Qt deletions are run here so that none of them spills into the next test.
  void TearDown() override { FlushDeletions(); }
};

TEST_F(MenuStorageTest, TheFirstStorageIDsOfARunAre0Then1) {
  // A fresh process: every other test makes records of its own.
  EXPECT_EQ(testpeers::RunTestsInNewProcess("MenuStorageChild.DISABLED_NumbersRecordsFrom0", {}), 0);
}

// Runs only in the fresh process that the test above starts.
TEST(MenuStorageChild, DISABLED_NumbersRecordsFrom0) {
  Menu menu(0, 0);
  MenuItemRef first = menu.Append("First");
  MenuItemRef second = menu.Append("Second");
  EXPECT_EQ(GetItemStorageID(first), 0u);
  EXPECT_EQ(GetItemStorageID(second), 1u);
  // Asking again gives the same number and doesn't use up a new one.
  EXPECT_EQ(GetItemStorageID(first), 0u);
  // IDs are never reused.
  menu.erase(menu.begin(), menu.end());
  EXPECT_EQ(GetItemStorageID(menu.Append("Third")), 2u);
}

TEST_F(MenuStorageTest, ValuesAreSetReplacedReadAndRemoved) {
  Menu menu(0, 0);
  MenuItemExternalProperty property(menu.Append("Item"), kApplication, kTag);
  EXPECT_FALSE(property.Exists());
  EXPECT_FALSE(property.Remove());
  property.Set(4, "abcd");
  // The shorter value replaces the whole of the longer one. If old bytes lingered, the five-byte
  // read below would give "xycd*".
  property.Set(2, "xy");
  EXPECT_TRUE(property.Exists());
  EXPECT_EQ(Read(property, 5), "xy***");  // the rest of a larger buffer is left alone
  // A buffer smaller than the value gets only as much as fits, here one byte of two.
  EXPECT_EQ(Read(property, 1), "x");
  EXPECT_TRUE(property.Remove());
  EXPECT_FALSE(property.Remove());
  try {
    Read(property, 2);
    // Reached only if Read returns; the expected exception jumps past it.
    ADD_FAILURE() << "read a value that is not there";
  } catch (const std::logic_error& error) {
    EXPECT_NE(std::string(error.what()).find("(Exists())"), std::string::npos) << error.what();
  }
}

TEST_F(MenuStorageTest, ACopyInAnotherMenuReadsNoValue) {
  Menu source(0, 0);
  Menu other(0, 0);
  MenuItemRef item = source.Append("Folder");
  item.SetCommandID(FOUR_CHAR_CODE("PPI!"));
  MenuItemPropertyTag<kApplication, FOUR_CHAR_CODE("PPXS"), std::string>(item).Set("ftp://example.org/pub/");
  MenuItemPropertyTag<kApplication, FOUR_CHAR_CODE("USEL"), bool>(item).Set(true);
  UInt32 id = GetItemStorageID(item);

  // Copies one item, starting at item 1, and inserts it after position 0, so the copy is item 1 of
  // the other menu.
  ASSERT_EQ(CopyMenuItems(source.Get(), 1, 1, other.Get(), 0), noErr);
  MenuItemRef copy = other.GetItem(1);
  EXPECT_EQ(copy.GetText(), "Folder");
  EXPECT_EQ(copy.GetCommandID(), FOUR_CHAR_CODE("PPI!"));
  // Plain values are item properties and travel with the copy; the stored
  // ones stay with the item they were given to.
  EXPECT_EQ((MenuItemPropertyTag<kApplication, FOUR_CHAR_CODE("USEL"), bool>(copy).Get()), std::optional<bool>(true));
  // The extra parentheses keep the macro from splitting its argument at the commas of the
  // template.
  EXPECT_FALSE((MenuItemPropertyTag<kApplication, FOUR_CHAR_CODE("PPXS"), std::string>(copy).Exists()));
  EXPECT_NE(GetItemStorageID(copy), id);
  EXPECT_EQ((MenuItemPropertyTag<kApplication, FOUR_CHAR_CODE("PPXS"), std::string>(item).GetValue()),
            "ftp://example.org/pub/");
}

TEST_F(MenuStorageTest, EraseRunsTheDisposeActionsBeforeTheItemsGo) {
  Menu menu(0, 0);
  for (const char* text : {"A", "B", "C"}) menu.Append(text);
  std::vector<std::string> log;
  std::vector<UInt32> ids;
  for (MenuItemIndex index : {3, 2}) {
    MenuItemRef item = menu.GetItem(index);
    MenuItemExternalProperty property(item, kApplication, kTag);
    ids.push_back(property.GetStorageID());
    // The captured item names a position, so its text can be read only while the items still
    // stand. Had B gone before C's action ran, the second entry could not be "C of 3".
    property.AddDisposeAction([&log, &menu, item] {
      // The item is still there, and so are the others.
      log.push_back(item.GetText() + " of " + std::to_string(menu.CountItems()));
    });
  }
  menu.erase(menu.GetItem(2), menu.end());
  // Actions were added to item 3 before item 2, yet they run in item order.
  EXPECT_EQ(log, (std::vector<std::string>{"B of 3", "C of 3"}));
  EXPECT_EQ(menu.CountItems(), 1);
  EXPECT_EQ(menu.GetItem(1).GetText(), "A");
  for (UInt32 id : ids) EXPECT_FALSE(HasRecord(id));
  FlushDeletions();
  EXPECT_EQ(log.size(), 2u);
}

TEST_F(MenuStorageTest, DisposingAMenuRunsEachItemsActionsOnceFirstItemFirst) {
  // Declared outside the block because the actions write to the log while the menu is being
  // destroyed.
  std::vector<std::string> log;
  std::vector<UInt32> ids;
  {
    Menu menu(0, 0);
    for (const char* text : {"1", "2", "3"}) menu.Append(text);
    // Registered out of item order: the items' order decides.
    for (auto [index, name] :
         std::vector<std::pair<MenuItemIndex, std::string>>{{3, "3"}, {1, "1a"}, {2, "2"}, {1, "1b"}}) {
      MenuItemExternalProperty property(menu.GetItem(index), kApplication, kTag);
      ids.push_back(property.GetStorageID());
      property.AddDisposeAction([&log, name] { log.push_back(name); });
    }
    EXPECT_TRUE(log.empty());
  }
  // Items go by position, and the two actions of item 1 keep the order they were added in: 3, 1a,
  // 2, 1b becomes 1a, 1b, 2, 3.
  EXPECT_EQ(log, (std::vector<std::string>{"1a", "1b", "2", "3"}));
  FlushDeletions();  // the menu's QMenu and items go now: nothing runs twice
  EXPECT_EQ(log.size(), 4u);
  for (UInt32 id : ids) EXPECT_FALSE(HasRecord(id));
}

TEST_F(MenuStorageTest, RecordsGoWithAMenuThatQtDeletes) {
  auto* qmenu = new QMenu;
  qmenu->addAction(QStringLiteral("With a value"));
  qmenu->addAction(QStringLiteral("With an action"));
  MenuRef menu(QuoltMenuFromQMenu(qmenu));
  MenuItemExternalProperty value(menu.GetItem(1), kApplication, kTag);
  value.Set(3, "abc");
  MenuItemExternalProperty withAction(menu.GetItem(2), kApplication, kTag);
  int runs = 0;
  withAction.AddDisposeAction([&runs] { ++runs; });
  delete qmenu;
  // Checked without flushing deletions first, so the records must go during the delete itself.
  EXPECT_FALSE(HasRecord(value.GetStorageID()));
  EXPECT_FALSE(HasRecord(withAction.GetStorageID()));
  EXPECT_EQ(runs, 1);
}

TEST_F(MenuStorageTest, AnItemDeletedOutsideEraseTakesItsRecord) {
  Menu menu(0, 0);
  menu.Append("Kept");
  MenuItemRef item = menu.Append("Deleted");
  MenuItemExternalProperty property(item, kApplication, kTag);
  property.Set(1, "x");
  int runs = 0;
  property.AddDisposeAction([&runs] { ++runs; });
  // Deletes one item from position 2 on, without going through the menu's erase. The action must
  // have run by the time the call returns.
  ASSERT_EQ(DeleteMenuItems(menu.Get(), 2, 1), noErr);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(HasRecord(property.GetStorageID()));
  EXPECT_EQ(menu.CountItems(), 1);
}

}  // namespace
}  // namespace Utilities
