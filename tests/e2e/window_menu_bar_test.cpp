// The application's menu bar on a transfer window, whose views sit at fixed
// positions: the bar lies above the content area, so the toolbar and the
// list keep their places below it and nothing is covered. The run is the
// program's own start-up on the offscreen platform, in a process of its own.
#include "app/AppStartup.h"
#include "engine/TransferWindow.h"
#include "prefs/Preferences.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"
#include "tests/support/XSession.h"
#include "ui/Window.h"
#include "windows/transfer/TransferWindowObject.h"
#include "windows/transfer/TransferWindowOpen.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QImage>
#include <QMenuBar>
#include <QTableView>
#include <QTimer>
#include <QToolBar>

#include <csignal>
#include <cstdlib>
#include <functional>

namespace {

constexpr const char* kConfigVariable = "QUOLT_MENU_BAR_TEST_CONFIG";

struct TestApplication {
  int argc = 1;
  char name[9] = "test_bar";
  char* argv[2] = {name, nullptr};
  QApplication app{argc, argv};
};

TransferWindowObject* ObjectOf(const TransferWindow* tw) {
  return dynamic_cast<TransferWindowObject*>(tw->window.get());
}

void Poll(std::function<bool()> step) {
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, step] {
    if (step()) timer->deleteLater();
  });
  timer->start();
}

TEST(TransferWindowMenuBar, SitsAboveTheToolbarAndListWithoutCoveringThem) {
  testpeers::TempFolder config("bar-config");
  EXPECT_EQ(0, testpeers::RunTestsInNewProcess("TransferWindowMenuBar.DISABLED_SitsAboveTheToolbarAndListRun",
                                               {{kConfigVariable, config.Path()}}));
}

TEST(TransferWindowMenuBar, DISABLED_SitsAboveTheToolbarAndListRun) {
  const char* config = std::getenv(kConfigVariable);
  ASSERT_NE(config, nullptr);
  setenv("XDG_CONFIG_HOME", config, 1);
  TestApplication application;

  TransferWindow* tw = nullptr;
  bool checked = false;
  Poll([&] {
    if (starting_up) return false;
    if (tw == nullptr) {
      EXPECT_EQ(noErr, open_transfer_window("bar.example", "", 0, TransferWindowPosition.Get(), true, &tw));
      if (tw == nullptr) {
        raise(SIGTERM);
        return true;
      }
    }
    TransferWindowObject* object = ObjectOf(tw);
    QWidget* window = QuoltWidgetOfWindow(object->nib_window.Get());
    auto* bar = window->findChild<QMenuBar*>("quoltWindowMenuBar", Qt::FindDirectChildrenOnly);
    auto* toolbar = window->findChild<QToolBar*>();
    auto* list = window->findChild<QTableView*>();
    if (bar == nullptr || toolbar == nullptr || list == nullptr || !bar->isVisible()) return false;
    checked = true;

    // The bar spans the top; the toolbar and the list start below it.
    EXPECT_EQ(bar->geometry().topLeft(), QPoint(0, 0));
    EXPECT_EQ(bar->width(), window->width());
    EXPECT_FALSE(bar->actions().isEmpty());
    const QRect toolbar_place(toolbar->mapTo(window, QPoint(0, 0)), toolbar->size());
    const QRect list_place(list->mapTo(window, QPoint(0, 0)), list->size());
    EXPECT_GE(toolbar_place.top(), bar->geometry().bottom() + 1);
    EXPECT_GE(list_place.top(), bar->geometry().bottom() + 1);
    EXPECT_FALSE(bar->geometry().intersects(toolbar_place));
    EXPECT_FALSE(bar->geometry().intersects(list_place));

    // In the window's own coordinates nothing moved: the content area is
    // the widget below the bar, and the list's bounds count from its top.
    Rect content = object->nib_window.GetBounds(kWindowContentRgn);
    EXPECT_EQ(content.bottom - content.top, window->height() - bar->height());
    Rect list_bounds = object->List().GetBounds();
    QWidget* list_view = QuoltWidgetOfControl(object->List().Get());
    EXPECT_EQ(list_view->parentWidget(), window);
    EXPECT_EQ(list_view->y(), list_bounds.top + bar->height());

    // Growing the window grows the list by as much, the bar follows the width.
    const int list_height = list->height();
    content.bottom = SInt16(content.bottom + 100);
    content.right = SInt16(content.right + 80);
    object->nib_window.SetBounds(kWindowContentRgn, content);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->width(), window->width());
    EXPECT_GE(list->height(), list_height + 100 - 40) << "within a row of what was asked";

    QImage shot = window->grab().toImage();
    EXPECT_TRUE(shot.save(QString::fromStdString(testpeers::ScreenshotPath("transfer-window-menu-bar.png"))));
    EXPECT_GT(testpeers::Colours(shot, bar->geometry()), 2) << "the bar shows its titles";
    EXPECT_GT(testpeers::Colours(shot, toolbar_place), 2) << "the toolbar shows its buttons";
    raise(SIGTERM);
    return true;
  });
  EXPECT_EQ(0, app_main(1, nullptr, {}, AppStartupOptions{false, std::nullopt}));
  EXPECT_TRUE(checked) << "the transfer window never showed a menu bar";
}

}  // namespace
