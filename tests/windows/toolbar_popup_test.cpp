// The toolbar's item views: the Mode, Format, Recent and Path items pop
// their menus up below themselves, icons stay square and centred, the views
// are named by their labels, and the Path menu is filled from the window's
// own path menu each time it opens.
#include "tests/windows/ftp_windows_fixture.h"

#include "engine/OpenTyped.h"
#include "platform/HIToolbox/Menus.h"
#include "tests/support/TestPeers.h"
#include "ui/RemotePathMenu.h"
#include "windows/transfer/ListViewCallbacks.h"
#include "windows/transfer/ToolbarPopups.h"
#include "windows/transfer/TransferToolbar.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string ScreenshotPath(const std::string& name) {
  const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR");
  return (folder != nullptr && *folder != '\0' ? std::string(folder) : QDir::currentPath().toStdString()) + "/" + name;
}

QToolButton* Button(TransferWindow* tw, const char* suffix) {
  auto* object = dynamic_cast<TransferWindowObject*>(tw->window.get());
  QToolBar* toolbar = QuoltQToolBarOfToolbar(object->toolbar.Get());
  const QString identifier = QString::fromStdString(toolbar_item_identifier(suffix));
  for (QAction* action : toolbar->actions())
    if (action->objectName() == identifier) return qobject_cast<QToolButton*>(toolbar->widgetForAction(action));
  ADD_FAILURE() << "no item " << suffix;
  return nullptr;
}

QLabel* IconView(QToolButton* button) { return button->findChild<QLabel*>("itemIcon"); }

QMenu* OpenMenu() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* menu = qobject_cast<QMenu*>(widget); menu != nullptr && menu->isVisible()) return menu;
  return nullptr;
}

void CloseMenu() {
  if (QMenu* menu = OpenMenu()) menu->close();
  RunLoopUntil([] { return OpenMenu() == nullptr; });
}

TEST(ItemViewGeometry, TheIconIsAsHighAsThePaneAndCentredAcrossIt) {
  struct Case {
    QSize pane;
    QRect icon;
  };
  for (const Case& c : {Case{{40, 32}, {4, 0, 32, 32}}, Case{{32, 32}, {0, 0, 32, 32}}, Case{{24, 24}, {0, 0, 24, 24}},
                        Case{{33, 24}, {4, 0, 24, 24}}, Case{{24, 32}, {0, 0, 32, 32}}}) {
    SCOPED_TRACE(c.pane.width());
    EXPECT_EQ(center_item_icon(c.pane), c.icon);
    // The same in a real pane, as it is resized.
    QToolButton button;
    QWidget* pane = make_item_pane(&button, QIcon(), "Mode");
    button.show();
    pane->resize(c.pane);
    EXPECT_EQ(pane->findChild<QLabel*>("itemIcon")->geometry(), c.icon);
  }
  QToolButton button;
  make_item_pane(&button, QIcon(), "Mode");
  EXPECT_EQ(button.minimumSize(), kItemViewMinimumSize);
  EXPECT_EQ(button.maximumSize(), kItemViewMaximumSize);
  EXPECT_EQ(button.accessibleName(), "Mode");
}

class ToolbarPopupTest : public TransferWindowTest {
 protected:
  void SetUp() override {
    TransferWindowTest::SetUp();
    std::vector<std::string> all(allowed_toolbar_identifiers().begin(), allowed_toolbar_identifiers().begin() + 20);
    set_toolbar_configuration(all);
  }
  void TearDown() override {
    CloseMenu();
    CFPreferencesSetAppValue(CFSTR("com.tallowin.transferwindowtoolbar"), nullptr, kCFPreferencesCurrentApplication);
    TransferWindowTest::TearDown();
  }
};

TEST_F(ToolbarPopupTest, TheFourMenusOpenFourPixelsBelowTheirItemsWhichAreNamedByTheirLabels) {
  TransferWindow* tw = Open();
  QWidget* window = WidgetOf(tw);
  window->resize(1000, 400);
  FlushEvents();
  ObjectOf(tw)->path_menu.Append("here", false);
  struct Case {
    const char* suffix;
    const char* label;
    const char* first_item;  // of the menu, when it has a fixed one
  };
  for (const Case& c : {Case{"mode", "Mode", "Automatic"}, Case{"format", "Format", "Automatic"},
                        Case{"directories", "Recent", nullptr}, Case{"path", "Path", "here"}}) {
    SCOPED_TRACE(c.suffix);
    QToolButton* button = Button(tw, c.suffix);
    ASSERT_NE(button, nullptr);
    QLabel* icon = IconView(button);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(button->accessibleName().toStdString(), c.label);
    EXPECT_EQ(icon->accessibleName().toStdString(), c.label);
    // Square and centred in its button.
    EXPECT_EQ(icon->width(), icon->height());
    EXPECT_EQ(icon->geometry(), center_item_icon(button->size()));
    QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    ASSERT_TRUE(RunLoopUntil([] { return OpenMenu() != nullptr; }));
    QMenu* menu = OpenMenu();
    EXPECT_TRUE(button->isDown());
    const QPoint below = icon->mapToGlobal(QPoint(0, icon->height() + 4));
    EXPECT_EQ(menu->geometry().topLeft(), below);
    if (c.first_item != nullptr) {
      ASSERT_FALSE(menu->actions().isEmpty());
      EXPECT_EQ(QuoltShownTextOfAction(menu->actions().first()).toStdString(), c.first_item);
    }
    QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    CloseMenu();
    EXPECT_FALSE(button->isDown());
  }
  EXPECT_EQ(Button(tw, "parent")->accessibleName(), "Parent");

  // The views draw their icons: each icon's square differs from the bar.
  QToolBar* toolbar = window->findChild<QToolBar*>();
  QImage shot = toolbar->grab().toImage();
  ASSERT_TRUE(shot.save(QString::fromStdString(ScreenshotPath("toolbar-item-views.png"))));
  const QColor bar = shot.pixelColor(shot.width() - 2, 1);
  for (const char* suffix : {"mode", "format", "directories", "path", "parent"}) {
    QLabel* icon = IconView(Button(tw, suffix));
    QRect area(icon->mapTo(toolbar, QPoint(0, 0)), icon->size());
    int drawn = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x) {
        QColor c = shot.pixelColor(x, y);
        if (std::abs(c.red() - bar.red()) + std::abs(c.green() - bar.green()) + std::abs(c.blue() - bar.blue()) > 60)
          ++drawn;
      }
    EXPECT_GT(drawn, area.width() * area.height() / 10) << suffix;
  }
}

class PathMenuOnServer : public FtpWindows {
 protected:
  void SetUp() override {
    FtpWindows::SetUp();
    ASSERT_EQ(mkdir((server_.Root() + "/a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((server_.Root() + "/a/b").c_str(), 0755), 0);
    TransferListActions actions;
    actions.open_path_or_url = [](TransferWindow* tw, const std::string& path) {
      open_path_or_url(tw, path, false, true, false);
    };
    SetTransferListActions(actions);
  }
  void TearDown() override {
    CloseMenu();
    SetTransferListActions(TransferListActions{});
    FtpWindows::TearDown();
  }
  testpeers::PyFtpServer server_;
};

TEST_F(PathMenuOnServer, ThePathMenuListsTheFrontWindowsFoldersAndChoosingOneListsIt) {
  const std::string account = std::string("ftp://") + server_.User() + ":" + server_.Password() +
                              "@127.0.0.1:" + std::to_string(server_.Port());
  TransferWindow* tw = Issue(account + "/a/b/");
  ASSERT_NE(tw, nullptr);
  ASSERT_TRUE(Listed(tw));
  QToolButton* button = Button(tw, "path");
  ASSERT_NE(button, nullptr);
  QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
  ASSERT_TRUE(RunLoopUntil([] { return OpenMenu() != nullptr; }));
  QMenu* menu = OpenMenu();
  const Utilities::MenuRef shown(QuoltMenuFromQMenu(menu));
  const Utilities::MenuRef& source = ObjectOf(tw)->path_menu;
  ASSERT_EQ(shown.CountItems(), source.CountItems());
  std::vector<std::string> texts;
  for (MenuItemIndex i = 1; i <= shown.CountItems(); ++i) {
    Utilities::MenuItemRef item = shown.GetItem(i), from = source.GetItem(i);
    texts.push_back(item.GetText());
    EXPECT_EQ(item.GetCommandID(), from.GetCommandID());
    EXPECT_EQ(item.GetAttributes(), from.GetAttributes());
    std::optional<ItemAccessSpec> spec = RemotePathItemSpecTag(item).Get();
    std::optional<ItemAccessSpec> original = RemotePathItemSpecTag(from).Get();
    // A folder keeps its spec; the server's item, which has none, gets none.
    ASSERT_EQ(spec.has_value(), original.has_value()) << item.GetText();
    if (spec) {
      EXPECT_EQ(spec->GetRemoteItemSpec().GetPath(), original->GetRemoteItemSpec().GetPath());
    }
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"b", "a", "/", "127.0.0.1"}));
  EXPECT_FALSE(RemotePathItemSpecTag(shown.GetItem(4)).Exists());

  // A command search leaves the menu as it is.
  ObjectOf(tw)->path_menu.Append("extra", false);
  EXPECT_FALSE(populate_path_menu(tw, shown, 0x100000));
  EXPECT_FALSE(populate_path_menu(tw, shown, 0x40000));
  EXPECT_EQ(shown.CountItems(), 4);

  // Choosing "a" lists /a.
  QAction* a = menu->actions().at(1);
  ASSERT_EQ(QuoltShownTextOfAction(a).toStdString(), "a");
  menu->setActiveAction(a);
  QTest::keyClick(menu, Qt::Key_Return);
  ASSERT_TRUE(RunLoopUntil([&] { return std::string(tw->list_dir) == "/a"; }, 30000)) << tw->list_dir;
  ASSERT_TRUE(Listed(tw));
}

}  // namespace
