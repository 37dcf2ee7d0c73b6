// Values on menu items: plain ones as item properties, objects in the item
// storage, and what becomes of both when items are copied and deleted.
#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "remote/ItemAccessSpec.h"
#include "remote/Protocol.h"
#include "tests/ui/ui_test_support.h"
#include "ui/DataTag.h"
#include "ui/Menu.h"

#include <QAction>
#include <QMenu>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Utilities {
namespace {

constexpr OSType kQuolt = kApplicationPropertyCreator;
constexpr OSType kFolderSpec = FOUR_CHAR_CODE("PPXS");

// Counts the copies of a value that exist, and how many have gone.
struct Tracked {
  static int live;
  static int destroyed;
  Tracked() { ++live; }
  Tracked(const Tracked&) { ++live; }
  Tracked& operator=(const Tracked&) = default;
  ~Tracked() {
    --live;
    ++destroyed;
  }
};
int Tracked::live = 0;
int Tracked::destroyed = 0;

// What a folder item of a path pop-up carries.
struct FolderValue {
  ItemAccessSpec spec;
  Tracked tracked;
};

using FolderSlot = MenuItemPropertyTag<kQuolt, kFolderSpec, FolderValue>;
using SpecSlot = MenuItemPropertyTag<kQuolt, kFolderSpec, ItemAccessSpec>;

ItemAccessSpec Folder(const std::string& path) {
  return ItemAccessSpec(RemoteItemSpec(Protocol::FTP, "127.0.0.1", 2121, "anna", std::nullopt, path),
                        SessionOptions(0, 0, 3));
}

OSStatus StatusOf(const std::function<void()>& body) {
  ErrorReportSuppressor quiet;
  try {
    body();
  } catch (const OSError& error) {
    return OSStatus(error.Number());
  }
  return noErr;
}

class MenuItemPropertiesTest : public testing::Test {
 protected:
  void SetUp() override {
    Tracked::live = 0;
    Tracked::destroyed = 0;
  }
  void TearDown() override {
    FlushDeletions();
    EXPECT_EQ(Tracked::live, 0);
  }
};

TEST_F(MenuItemPropertiesTest, PlainPropertiesAreSetReadSizedAndRemoved) {
  Menu menu(0, 0);
  MenuItemRef item = menu.Append("Item");
  MenuItemRef other = menu.Append("Other");
  const OSType kTag = FOUR_CHAR_CODE("USEL");

  EXPECT_FALSE(item.HasProperty(kQuolt, kTag));
  EXPECT_EQ(StatusOf([&] { item.GetProperty<UInt32>(kQuolt, kTag); }), menuPropertyNotFoundErr);
  EXPECT_EQ(StatusOf([&] { MenuItemProperty(item, kQuolt, kTag).GetSize(); }), menuPropertyNotFoundErr);

  item.SetProperty<UInt32>(kQuolt, kTag, 0xCAFEF00D);
  item.SetProperty<UInt16>(FOUR_CHAR_CODE("UTLS"), kTag, 7);
  EXPECT_EQ(item.GetProperty<UInt32>(kQuolt, kTag), 0xCAFEF00Du);
  EXPECT_EQ(MenuItemProperty(item, kQuolt, kTag).GetSize(), 4u);
  // Another creator, or another item, is another property.
  EXPECT_EQ(item.GetProperty<UInt16>(FOUR_CHAR_CODE("UTLS"), kTag), 7);
  EXPECT_EQ(MenuItemProperty(item, FOUR_CHAR_CODE("UTLS"), kTag).GetSize(), 2u);
  EXPECT_FALSE(other.HasProperty(kQuolt, kTag));

  // Changing the item's text and attributes leaves its properties alone.
  item.SetText("R&D; (x)", false);
  item.Disable();
  item.Hide();
  item.SetAttributes(kMenuItemAttrDynamic, true);
  EXPECT_EQ(item.GetProperty<UInt32>(kQuolt, kTag), 0xCAFEF00Du);

  // A second set replaces the value, size and all.
  item.SetProperty<UInt8>(kQuolt, kTag, 0x42);
  EXPECT_EQ(MenuItemProperty(item, kQuolt, kTag).GetSize(), 1u);
  EXPECT_EQ(item.GetProperty<UInt8>(kQuolt, kTag), 0x42);

  item.RemoveProperty(kQuolt, kTag);
  EXPECT_FALSE(item.HasProperty(kQuolt, kTag));
  item.RemoveProperty(kQuolt, kTag);  // nothing there: no error
  EXPECT_TRUE(item.HasProperty(FOUR_CHAR_CODE("UTLS"), kTag));
}

TEST_F(MenuItemPropertiesTest, AnObjectIsKeptWholeAndDestroyedOnceHoweverItsItemGoes) {
  struct Ending {
    const char* name;
    std::function<void(std::optional<Menu>&, const MenuItemRef&)> end;
  };
  const std::vector<Ending> endings = {
      {"erase", [](std::optional<Menu>& menu, const MenuItemRef& item) { menu->erase(item); }},
      {"clear", [](std::optional<Menu>& menu, const MenuItemRef&) { menu->clear(); }},
      {"the menu's disposal", [](std::optional<Menu>& menu, const MenuItemRef&) { menu.reset(); }},
      {"deletion outside the wrappers",
       [](std::optional<Menu>&, const MenuItemRef& item) {
         delete QuoltActionOfMenuItem(item.GetMenu().Get(), item.GetIndex());
       }},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    Tracked::live = 0;
    Tracked::destroyed = 0;
    std::optional<Menu> menu(std::in_place, MenuID(0), MenuAttributes(0));
    menu->Append("Before");
    MenuItemRef item = menu->Append("pub");
    menu->Append("After");

    FolderSlot(item).Set(FolderValue{Folder("/srv/"), {}});
    FolderSlot(item).Set(FolderValue{Folder("/srv/pub/"), {}});
    // One copy is stored, the second value: the first went when it was replaced.
    EXPECT_EQ(Tracked::live, 1);
    std::optional<FolderValue> read = FolderSlot(item).Get();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->spec, Folder("/srv/pub/"));
    EXPECT_EQ(read->spec.GetSessionOptions().GetRetryCount(), 3);
    read.reset();
    int destroyedBefore = Tracked::destroyed;

    ending.end(menu, item);
    EXPECT_EQ(Tracked::live, 0);
    EXPECT_EQ(Tracked::destroyed, destroyedBefore + 1);
    FlushDeletions();  // the QActions and QMenu go now: nothing is freed twice
    EXPECT_EQ(Tracked::destroyed, destroyedBefore + 1);
    if (menu && menu->CountItems() > 0) {
      // The items that stayed keep no record of the one that went.
      EXPECT_FALSE(FolderSlot(menu->GetItem(2)).Exists());
    }
  }
}

TEST_F(MenuItemPropertiesTest, AnItemInTheDeletedItemsPlaceStartsWithNothing) {
  Menu menu(0, 0);
  menu.Append("Kept");
  MenuItemRef item = menu.Append("Gone");
  item.SetProperty<UInt32>(kQuolt, FOUR_CHAR_CODE("USEL"), 1);
  SpecSlot(item).Set(Folder("/"));
  UInt32 id = GetItemStorageID(item);

  menu.erase(item);
  MenuItemRef next = menu.Append("New");
  ASSERT_EQ(next, item);  // the same position names the new item
  EXPECT_FALSE(next.HasProperty(kQuolt, FOUR_CHAR_CODE("USEL")));
  EXPECT_FALSE(SpecSlot(next).Exists());
  EXPECT_EQ(GetExternalPropertyStorage().count(id), 0u);
  EXPECT_GT(GetItemStorageID(next), id);  // IDs are not reused
}

// A shared pop-up is refilled at each opening with copies of a window's
// folder items, each copy given the folder's spec.
TEST_F(MenuItemPropertiesTest, CopiesRefilledAtEachOpeningHoldTheirOwnValues) {
  Menu window(0, 0);
  const std::vector<std::string> paths = {"/srv/pub/", "/srv/", "/"};
  for (const std::string& path : paths) {
    MenuItemRef item = window.Append(path, false);
    item.SetCommandID(FOUR_CHAR_CODE("PPI!"));
    FolderSlot(item).Set(FolderValue{Folder(path), {}});
  }
  Menu shared(0, 0);
  for (int opening = 0; opening < 3; ++opening) {
    shared.clear();
    shared.copy(window.begin(), window.end(), shared.end());
    for (MenuItemRef copy = shared.begin(), source = window.begin(); copy != shared.end(); ++copy, ++source) {
      // The copy's item storage is its own: it starts empty.
      EXPECT_FALSE(FolderSlot(copy).Exists());
      EXPECT_NE(GetItemStorageID(copy), GetItemStorageID(source));
      FolderSlot(copy).Set(*FolderSlot(source).Get());
    }
    // The copies made at earlier openings are gone with their values.
    EXPECT_EQ(Tracked::live, 6);
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    MenuItemRef copy = shared.GetItem(MenuItemIndex(i + 1));
    EXPECT_EQ(copy.GetCommandID(), FOUR_CHAR_CODE("PPI!"));
    EXPECT_EQ(FolderSlot(copy).GetValue().spec, Folder(paths[i]));
  }
  shared.clear();
  EXPECT_EQ(Tracked::live, 3);
  for (size_t i = 0; i < paths.size(); ++i)
    EXPECT_EQ(FolderSlot(window.GetItem(MenuItemIndex(i + 1))).GetValue().spec, Folder(paths[i]));
}

}  // namespace
}  // namespace Utilities
