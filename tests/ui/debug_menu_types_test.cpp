// The Debug menu's "Dump File Types": enabled, and writes the type
// registry's report to standard error.
#include "files/types/TypeRegistry.h"
#include "files/types/TypeReport.h"
#include "tests/ui/ui_test_support.h"
#include "ui/DebugMenu.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

#include <iostream>
#include <memory>
#include <sstream>

namespace Utilities {
namespace {

// A registry of the test's own and a Debug menu, both gone afterwards
// whatever the test found.
class DebugMenuTypes : public testing::Test {
 protected:
  void SetUp() override {
    // The process-wide registry is swapped with the empty saved_, so the test starts with no types
    // of others. The report is compared whole, and one more registered type would add its own
    // block to it.
    saved_.swap(GetTypeRegistry());
    first_ = root_.CountItems();
  }
  void TearDown() override {
    // Items past first_ are the ones the test appended; the check skips the erase when SetUp was
    // followed by no append. They go, and pending deletions run, before the saved registry comes
    // back.
    if (root_.CountItems() > first_) root_.erase(root_.GetItem(MenuItemIndex(first_ + 1)), root_.end());
    FlushDeletions();
    GetTypeRegistry().swap(saved_);
  }

  Menu root_ = Menu::RootMenu();

 private:
  TypeRegistry saved_;
  UInt16 first_ = 0;
};

TEST_F(DebugMenuTypes, DumpFileTypesWritesTheRegistryReport) {
  auto impl = std::make_shared<AbstractType::Impl>(kBuiltinTypeSource, "org.example.dumped", std::vector<LazyType>{},
                                                   std::vector<std::string>{"dmp"}, std::nullopt);
  impl->description_cache = "Dumped kind";
  // Only the transfer action is marked as loaded, which is why the properties below it in the
  // report read "not loaded". The description, supertypes and extensions are printed without such
  // a mark.
  impl->loaded = kTransferActionProperty;
  impl->transfer_action.Set(kTransferActionEdit, kUserPreferencesTypeSource);
  RegisterType(AbstractType(impl));

  MenuRef menu = AppendDebugMenu(root_);
  InstallDebugMenu(menu);
  // Emitting the signal by hand stands for opening the menu, so nothing has to appear on screen.
  emit QuoltQMenuOfMenu(menu.Get())->aboutToShow();
  MenuItemRef item = menu.GetItemWithCommandID(kDebugDumpTypesCommand);
  EXPECT_TRUE(item.IsEnabled());

  std::ostringstream captured;
  // The old buffer must be put back before captured is destroyed, or std::cerr would go on writing
  // into a dead buffer.
  std::streambuf* old = std::cerr.rdbuf(captured.rdbuf());
  QuoltActionOfMenuItem(item.GetMenu().Get(), item.GetIndex())->trigger();
  // The command runs once the menu's signal has returned.
  QCoreApplication::processEvents();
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
}

}  // namespace
}  // namespace Utilities
