// The Debug menu's "Dump File Types": enabled, and writes the type
// registry's report to standard error.
#include "files/types/TypeRegistry.h"
#include "files/types/TypeReport.h"
#include "tests/ui/ui_test_support.h"
#include "ui/DebugMenu.h"

#include <QAction>
#include <QMenu>

#include <iostream>
#include <memory>
#include <sstream>

namespace Utilities {
namespace {

TEST(DebugMenuTypes, DumpFileTypesWritesTheRegistryReport) {
  TypeRegistry saved;
  saved.swap(GetTypeRegistry());
  auto impl = std::make_shared<AbstractType::Impl>(kBuiltinTypeSource, "org.example.dumped", std::vector<LazyType>{},
                                                   std::vector<std::string>{"dmp"}, std::nullopt);
  impl->description_cache = "Dumped kind";
  impl->loaded = kTransferActionProperty;
  impl->transfer_action.Set(kTransferActionEdit, kUserPreferencesTypeSource);
  RegisterType(AbstractType(impl));

  Menu root = Menu::RootMenu();
  UInt16 first = root.CountItems();
  MenuRef menu = AppendDebugMenu(root);
  InstallDebugMenu(menu);
  emit QuoltQMenuOfMenu(menu.Get())->aboutToShow();
  MenuItemRef item = menu.GetItemWithCommandID(kDebugDumpTypesCommand);
  EXPECT_TRUE(item.IsEnabled());

  std::ostringstream captured;
  std::streambuf* old = std::cerr.rdbuf(captured.rdbuf());
  QuoltActionOfMenuItem(item.GetMenu().Get(), item.GetIndex())->trigger();
  std::cerr.rdbuf(old);

  EXPECT_EQ(captured.str(),
            "org.example.dumped\n"
            "    Read from: Quolt builtins\n"
            "    Description: Dumped kind\n"
            "    Supertypes: \n"
            "    Extensions: \n"
            "        dmp\n"
            "    Can be auto-decoded: not loaded\n"
            "    Should be auto-decoded: not loaded\n"
            "    Append extension: not loaded\n"
            "    Transfer action: edit\n"
            "        From: User preferences\n"
            "    Transfer mode: not loaded\n"
            "    Outgoing type: not loaded\n"
            "    Applications: not loaded\n"
            "    Preferred application: not loaded\n"
            "    Editors: not loaded\n"
            "    Preferred editor: not loaded\n"
            "\n");

  root.erase(root.GetItem(MenuItemIndex(first + 1)), root.end());
  FlushDeletions();
  GetTypeRegistry().swap(saved);
}

}  // namespace
}  // namespace Utilities
