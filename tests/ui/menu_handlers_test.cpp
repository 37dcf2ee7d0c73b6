// Handlers of menu commands, of the item updates a menu asks for as it
// opens, and of filling a menu as it opens.
#include "tests/ui/ui_test_support.h"
#include "ui/Event.h"
#include "ui/EventHandlers.h"
#include "ui/Menu.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QTest>

#include <string>
#include <vector>

namespace Utilities {
namespace {

QAction* ActionOf(const MenuItemRef& item) { return QuoltActionOfMenuItem(item.GetMenu().Get(), item.GetIndex()); }

QMenu* Open(const MenuRef& menu) {
  QMenu* qmenu = QuoltQMenuOfMenu(menu.Get());
  qmenu->popup(QPoint(10, 10));
  EXPECT_TRUE(RunLoopUntil([&] { return qmenu->isVisible(); }));
  return qmenu;
}

void Close(QMenu* qmenu) {
  qmenu->close();
  EXPECT_TRUE(RunLoopUntil([&] { return !qmenu->isVisible(); }));
}

// Chooses the item as a person does, with the mouse on the open menu.
void Choose(const MenuItemRef& item) {
  QMenu* qmenu = QuoltQMenuOfMenu(item.GetMenu().Get());
  QTest::mouseClick(qmenu, Qt::LeftButton, Qt::NoModifier, qmenu->actionGeometry(ActionOf(item)).center());
}

struct Chosen {
  MenuCommand command;
  std::string text;
  MenuItemIndex index;
  bool operator==(const Chosen&) const = default;
};

// Installations on the application target outlive the test unless removed.
class ApplicationHandlers {
 public:
  ~ApplicationHandlers() {
    for (EventHandlerRef ref : refs_) RemoveEventHandler(ref);
  }
  void Add(EventHandlerRef ref) { refs_.push_back(ref); }

 private:
  std::vector<EventHandlerRef> refs_;
};

class MenuHandlersTest : public testing::Test {
 protected:
  void TearDown() override { FlushDeletions(); }
};

TEST_F(MenuHandlersTest, AChosenItemReachesTheMenuCommandHandlersWithItsItem) {
  Menu menu(0, 0);
  MenuItemRef open = menu.Append("Open");
  open.SetCommandID(FOUR_CHAR_CODE("open"));
  menu.Append("-").SetAttributes(kMenuItemAttrSeparator, true);
  MenuItemRef newFolder = menu.Append("New Folder");
  newFolder.SetCommandID(FOUR_CHAR_CODE("MKD!"));

  std::vector<Chosen> any, mkd;
  InstallMenuCommandHandler(menu, [&](const HICommandExtended& command, const MenuItemRef& item) {
    any.push_back({command.commandID, item.GetText(), item.GetIndex()});
    return false;  // on to the handler of the command
  });
  // Installed later, so it runs first; it passes the event on itself.
  InstallMenuCommandHandler(
      menu, FOUR_CHAR_CODE("MKD!"),
      [&](const HICommandExtended& command, const MenuItemRef& item, EventRef event, EventHandlerCallRef call) {
        EXPECT_EQ(event.GetKind(), kEventCommandProcess);
        EXPECT_EQ(CallNextEventHandler(call, event.Get()), eventNotHandledErr);
        mkd.push_back({command.commandID, item.GetText(), item.GetIndex()});
        return true;
      });

  Open(menu);
  Choose(newFolder);
  ASSERT_TRUE(RunLoopUntil([&] { return !mkd.empty(); }));
  Open(menu);
  Choose(open);
  ASSERT_TRUE(RunLoopUntil([&] { return any.size() == 2; }));
  // The item's own shortcut is a choice from the menu too.
  ActionOf(newFolder)->trigger();
  ASSERT_TRUE(RunLoopUntil([&] { return mkd.size() == 2; }));

  const Chosen chosenMkd = {FOUR_CHAR_CODE("MKD!"), "New Folder", 3};  // the separator counts
  const Chosen chosenOpen = {FOUR_CHAR_CODE("open"), "Open", 1};
  EXPECT_EQ(mkd, (std::vector<Chosen>{chosenMkd, chosenMkd}));
  EXPECT_EQ(any, (std::vector<Chosen>{chosenMkd, chosenOpen, chosenMkd}));

  // Commands that do not come from a menu item pass by both handlers.
  any.clear();
  mkd.clear();
  Event fromControl = Event::Create(kEventClassCommand, kEventCommandProcess);
  fromControl.SetHICommand(kHICommandFromControl, FOUR_CHAR_CODE("MKD!"), nullptr, 0);
  EXPECT_FALSE(menu.SendEvent(fromControl));
  Event noMenu = Event::Create(kEventClassCommand, kEventCommandProcess);
  noMenu.SetHICommand(kHICommandFromMenu, FOUR_CHAR_CODE("MKD!"), nullptr, 0);
  EXPECT_FALSE(menu.SendEvent(noMenu));
  EXPECT_TRUE(any.empty());
  EXPECT_TRUE(mkd.empty());
}

TEST_F(MenuHandlersTest, OpeningAMenuAsksEachItemWithACommandForItsState) {
  Menu menu(0, 0);
  MenuItemRef copy = menu.Append("Copy");
  copy.SetCommandID(FOUR_CHAR_CODE("copy"));
  MenuItemRef paste = menu.Append("Paste");
  paste.SetCommandID(FOUR_CHAR_CODE("past"));
  menu.Append("No command");

  bool canPaste = false;
  std::vector<std::string> asked;
  ApplicationHandlers application;
  // Where the application answers for the items nobody nearer answers for.
  application.Add(InstallMenuCommandUpdateHandler(EventTarget::GetApplicationTarget(),
                                                  [&](const HICommandExtended& command, const MenuItemRef& item) {
                                                    EXPECT_EQ(command.source.menu.menuRef, menu.Get());
                                                    asked.push_back("application " + item.GetText());
                                                    return true;
                                                  }));
  InstallMenuCommandUpdateHandler(menu, FOUR_CHAR_CODE("past"), [&](const HICommandExtended&, const MenuItemRef& item) {
    asked.push_back("menu " + item.GetText());
    item.Enable(canPaste);
    item.SetText(canPaste ? "Paste Text" : "Paste", true);
    return true;
  });

  QMenu* qmenu = Open(menu);
  EXPECT_EQ(asked, (std::vector<std::string>{"application Copy", "menu Paste"}));
  EXPECT_FALSE(ActionOf(paste)->isEnabled());
  Close(qmenu);

  canPaste = true;
  asked.clear();
  Open(menu);
  EXPECT_EQ(asked, (std::vector<std::string>{"application Copy", "menu Paste"}));
  EXPECT_TRUE(ActionOf(paste)->isEnabled());
  EXPECT_EQ(QuoltShownTextOfAction(ActionOf(paste)), QStringLiteral("Paste Text"));
  Close(qmenu);

  // A menu that answers the enable request itself keeps its items as they are.
  InstallTypedEventHandler<kEventClassMenu, kEventMenuEnableItems>(menu, [] { return true; });
  asked.clear();
  Open(menu);
  EXPECT_TRUE(asked.empty());
  Close(qmenu);
}

TEST_F(MenuHandlersTest, ASubmenuIsFilledOnceEachTimeItOpens) {
  Menu file(0, 0);
  Menu recent(0, 0);
  file.Append("New Connection");
  MenuItemRef recentItem = file.Append("Recent Connections");
  recentItem.SetSubmenu(recent);
  file.Append("Close");

  std::vector<std::string> servers = {"ftp.example.org", "R&D; (x)"};
  int fileFills = 0, recentFills = 0;
  ApplicationHandlers application;
  // On the application: it hears every menu's populate event, and answers
  // only the one it was given.
  application.Add(
      InstallMenuPopulateHandler(EventTarget::GetApplicationTarget(), recent, [&](const MenuRef& menu, EventRef event) {
        EXPECT_EQ(event.GetKind(), kEventMenuPopulate);
        ++recentFills;
        menu.clear();
        for (const std::string& server : servers) menu.Append(server, false);
        return true;
      }));
  InstallMenuPopulateHandler(file, file, [&] {
    ++fileFills;
    return false;  // on to the application's handler, which leaves it alone
  });

  QMenu* fileMenu = QuoltQMenuOfMenu(file.Get());
  QMenu* recentMenu = QuoltQMenuOfMenu(recent.Get());
  for (int opening = 1; opening <= 2; ++opening) {
    SCOPED_TRACE(opening);
    Open(file);
    EXPECT_EQ(fileFills, opening);
    EXPECT_EQ(recentFills, opening - 1);
    // Into the submenu by the keyboard.
    QTest::keyClick(fileMenu, Qt::Key_Down);
    QTest::keyClick(fileMenu, Qt::Key_Down);
    ASSERT_EQ(fileMenu->activeAction(), ActionOf(recentItem));
    EXPECT_EQ(recentFills, opening - 1);
    QTest::keyClick(fileMenu, Qt::Key_Right);
    ASSERT_TRUE(RunLoopUntil([&] { return recentMenu->isVisible(); }));
    EXPECT_EQ(recentFills, opening);
    ASSERT_EQ(recent.CountItems(), servers.size());
    EXPECT_EQ(recent.GetItem(2).GetText(), "R&D; (x)");
    // Shown as given, its "&" no mnemonic: the item's own letter is its first.
    EXPECT_EQ(QuoltShownTextOfAction(ActionOf(recent.GetItem(2))), QStringLiteral("R&D; (x)"));
    EXPECT_EQ(QKeySequence::mnemonic(ActionOf(recent.GetItem(2))->text()), QKeySequence(Qt::ALT | Qt::Key_R));
    Close(recentMenu);
    Close(fileMenu);
    servers.push_back("sftp.example.net");
  }
  EXPECT_EQ(recent.CountItems(), 3);
  EXPECT_EQ(fileFills, 2);
  EXPECT_EQ(recentFills, 2);
}

}  // namespace
}  // namespace Utilities
