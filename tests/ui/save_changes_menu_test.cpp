// The save-changes sheet keeps its Don't Save menu item enabled while it is
// up, and lets the menu alone once it is answered.
#include "tests/ui/ui_test_support.h"
#include "ui/Alert.h"
#include "ui/Event.h"
#include "ui/Menu.h"
#include "ui/NavigationServices.h"

#include <QAbstractButton>

namespace Utilities {
namespace {

class SaveChangesMenuTest : public testing::Test {
 protected:
  void SetUp() override { window.Show(); }
  void TearDown() override { FlushDeletions(); }

  // Asks the window about the item's command, as opening its menu does.
  bool SendUpdate(const MenuItemRef& item) {
    Event update = Event::Create(kEventClassCommand, kEventCommandUpdateStatus);
    HICommandExtended record{};
    record.attributes = kHICommandFromMenu;
    record.commandID = item.GetCommandID();
    record.source.menu.menuRef = item.GetMenu().Get();
    record.source.menu.menuItemIndex = item.GetIndex();
    SetEventParameter(update.Get(), kEventParamDirectObject, typeHICommand, sizeof record, &record);
    return window.SendEvent(update);
  }

  Window window = LoadWindow("Connection");
};

TEST_F(SaveChangesMenuTest, DontSaveIsEnabledFromTheMenuWhileTheSheetIsUp) {
  Menu menu(0, 0);
  MenuItemRef dontSave = menu.Append("Don't Save");
  dontSave.SetCommandID(kHICommandOther);
  MenuItemRef other = menu.Append("Connect");
  other.SetCommandID(FOUR_CHAR_CODE("conn"));
  dontSave.Disable();
  other.Disable();

  int dontSaves = 0;
  WindowRef sheet = AskSaveChanges(
      window, "Save the changes?", "", [] {}, [&] { ++dontSaves; }, nullptr);
  EXPECT_TRUE(SendUpdate(dontSave));
  EXPECT_TRUE(dontSave.IsEnabled());
  EXPECT_FALSE(SendUpdate(other));
  EXPECT_FALSE(other.IsEnabled());

  // Cancelled: the sheet's handlers are gone with it.
  ::ControlRef cancel = nullptr;
  ASSERT_EQ(GetDialogItemAsControl(GetDialogFromWindow(sheet.Get()), kAlertStdAlertCancelButton, &cancel), noErr);
  static_cast<QAbstractButton*>(QuoltWidgetOfControl(cancel))->click();
  EXPECT_FALSE(window.GetSheet());
  dontSave.Disable();
  EXPECT_FALSE(SendUpdate(dontSave));
  EXPECT_FALSE(dontSave.IsEnabled());
  EXPECT_EQ(dontSaves, 0);
}

}  // namespace
}  // namespace Utilities
