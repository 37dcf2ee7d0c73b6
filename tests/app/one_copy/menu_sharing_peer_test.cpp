// Shared script menus lent by a script server, a peer process that keeps the
// port of signature 'LAND': without one the idle check changes nothing; its
// menus reach the menu bar after its 'updm' only while the application is in
// front; the error text of a script that ended shows whole in an alert.
#include "tests/app/one_copy/script_peer_support.h"

#include "app/Presenters.h"
#include "app/SharedMenus.h"
#include "engine/ConnectionErrors.h"
#include "platform/HIToolbox/Menus.h"
#include "scripting/MenuSharing.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QTimer>

namespace {

// The titles as they read, without the mnemonics the bar gives them.
std::vector<std::string> MenuBarTitles() {
  std::vector<std::string> titles;
  for (QAction* action : QuoltMenuBar()->actions())
    titles.push_back(QString(action->text()).remove(QLatin1Char('&')).toStdString());
  return titles;
}

std::vector<std::string> ItemTexts(MenuRef menu) {
  std::vector<std::string> texts;
  for (MenuItemIndex i = 1; i <= CountMenuItems(menu); ++i) {
    CFStringRef text = nullptr;
    if (CopyMenuItemTextAsCFString(menu, i, &text) != noErr) continue;
    char buffer[256] = {};
    CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8);
    CFRelease(text);
    texts.emplace_back(buffer);
  }
  return texts;
}

class MenuSharing : public ScriptPeer {
 protected:
  void SetUp() override {
    ScriptPeer::SetUp();
    install_presenters();
    ASSERT_EQ(CreateNewMenu(0, 0, &root_), noErr);
    MenuItemIndex item = 0;
    ASSERT_EQ(AppendMenuItemTextWithCFString(root_, CFSTR("File"), 0, 0, &item), noErr);
    ASSERT_EQ(SetRootMenu(root_), noErr);
    install_menu_sharing();
  }
  void TearDown() override {
    MenuSharingRemoveMenus();
    in_background = false;
    SetAlertPresenter({});
    ReleaseMenu(root_);
    ScriptPeer::TearDown();
  }
  MenuRef root_ = nullptr;
};

TEST_F(MenuSharing, TheServersMenusShowInFrontAfterItsNoticeAndAScriptsErrorShowsWhole) {
  // Neither a component nor a server: nothing changes.
  in_background = false;
  EXPECT_TRUE(MenuSharingIdle(128));
  EXPECT_TRUE(MenuSharingMenus().empty());
  EXPECT_EQ(MenuBarTitles(), std::vector<std::string>{"File"});

  std::string error;
  for (int i = 0; i < 30; ++i) error += "error text" + std::string(i % 10 == 9 ? "\n" : " ");
  ASSERT_EQ(error.size(), 330u);
  error.resize(300);
  // The alert is modal: its OK ends it once its text was seen whole.
  bool alert_seen = false;
  QTimer watcher;
  watcher.setInterval(10);
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (!widget->isVisible()) continue;
      for (QLabel* label : widget->findChildren<QLabel*>()) {
        if (label->text().toStdString() != error) continue;
        alert_seen = true;
        for (QAbstractButton* button : widget->findChildren<QAbstractButton*>())
          if (button->isVisible()) {
            button->click();
            return;
          }
      }
    }
  });
  watcher.start();

  in_background = true;
  const std::string log = runtime_ / "server.log";
  testpeers::Process server({"/usr/bin/python3", Script("menu_server.py"), folder_, error}, {}, log);
  ASSERT_TRUE(
      RunLoopUntil([&] { return testpeers::ReadFile(log).find("updm answered\n") != std::string::npos; }, 30000))
      << testpeers::ReadFile(log);
  // In the background the notice only marks the menus for later.
  EXPECT_TRUE(MenuSharingIdle(128));
  EXPECT_EQ(testpeers::ReadFile(log), "updm answered\n");
  EXPECT_EQ(MenuBarTitles(), std::vector<std::string>{"File"});

  in_background = false;
  ASSERT_TRUE(RunLoopUntil(
      [&] {
        MenuSharingIdle(128);
        return MenuSharingMenus().size() == 2;
      },
      30000))
      << testpeers::ReadFile(log);
  EXPECT_EQ(MenuBarTitles(), (std::vector<std::string>{"File", "Scripts", "Tools"}));
  EXPECT_EQ(ItemTexts(MenuSharingMenus()[0]), (std::vector<std::string>{"Say Hello", "Mirror Site"}));
  EXPECT_EQ(ItemTexts(MenuSharingMenus()[1]), std::vector<std::string>{"Clean Up"});

  EXPECT_TRUE(RunLoopUntilEnded(server, 60000)) << testpeers::ReadFile(log);
  EXPECT_EQ(server.Wait(), 0);
  EXPECT_EQ(testpeers::ReadFile(log), "updm answered\ngmry\ngmhd 0\ngmhd 1\ndone answered\n");
  EXPECT_TRUE(alert_seen) << "the script's whole error text was not shown";

  // The server has gone: the menus stay until the next notice.
  EXPECT_TRUE(MenuSharingIdle(128));
  EXPECT_EQ(MenuSharingMenus().size(), 2u);
  EXPECT_TRUE(MenuSharingRemoveMenus());
  EXPECT_EQ(MenuBarTitles(), std::vector<std::string>{"File"});
}

}  // namespace
