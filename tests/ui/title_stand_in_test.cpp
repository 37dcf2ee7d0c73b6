/*
 * Sends mouse events to the controls that stand in for a title bar's proxy icon (number 8) and
 * title text (number 6), and counts the begin-drag, end-drag and path-select events that reach the
 * window. Each test loads a window, has Watch install the counting handlers, installs the proxy
 * icon handler and then activates the window before it clicks or drags. The path menu belongs to
 * the fixture, so it outlives the handlers' use of it.
 */
#include "tests/ui/ui_test_support.h"
#include "ui/Control.h"
#include "ui/EventHandlers.h"
#include "ui/Menu.h"
#include "ui/Window.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>

#include <memory>

namespace Utilities {
namespace {

// Mouse events as the window system delivers them to a view.
void Mouse(QWidget* view, QEvent::Type type, QPoint at, Qt::MouseButtons held, Qt::KeyboardModifiers modifiers) {
  // A move is caused by no button, so its button is NoButton while held still names the left one.
  // On a release held is already empty.
  QMouseEvent event(type, QPointF(at), QPointF(view->mapToGlobal(at)),
                    type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, modifiers);
  QApplication::sendEvent(view, &event);
}

void Click(QWidget* view, Qt::KeyboardModifiers modifiers) {
  QPoint at = view->rect().center();
  Mouse(view, QEvent::MouseButtonPress, at, Qt::LeftButton, modifiers);
  Mouse(view, QEvent::MouseButtonRelease, at, Qt::NoButton, modifiers);
}

void Drag(QWidget* view) {
  QPoint at = view->rect().center();
  Mouse(view, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::NoModifier);
  // Each step adds 8 across and 3 down, so the sixth move ends at (48, 18), where the button is
  // released.
  for (int step = 1; step <= 6; ++step)
    Mouse(view, QEvent::MouseMove, at + QPoint(step * 8, step * 3), Qt::LeftButton, Qt::NoModifier);
  Mouse(view, QEvent::MouseButtonRelease, at + QPoint(48, 18), Qt::NoButton, Qt::NoModifier);
}

class TitleStandInTest : public testing::Test {
 protected:
  void TearDown() override {
    // The menu goes first, so that a deletion it puts off is still run by the flush.
    menu_.reset();
    FlushDeletions();
  }

  // Counts the title bar's events; path selection answers with a menu.
  void Watch(const WindowRef& window) {
    menu_ = std::make_unique<Menu>(MenuID(900), MenuAttributes(0));
    menu_->Append("report.txt");
    menu_->Append("pub");
    menu_->Append("ftp.example.org");
    InstallTypedEventHandler<kEventClassWindow, kEventWindowProxyBeginDrag>(window, [this] {
      ++begins;
      return true;
    });
    InstallTypedEventHandler<kEventClassWindow, kEventWindowProxyEndDrag>(window, [this] {
      ++ends;
      return true;
    });
    InstallTypedEventHandler<kEventClassWindow, kEventWindowPathSelect>(window, [this](WindowRef, EventRef event) {
      ++paths;
      event.SetParameter<eventParamMenuRef>(*menu_);
      return true;
    });
  }

  QMenu* PathMenu() const { return QuoltQMenuOfMenu(menu_->Get()); }

  void ShowActive(const WindowRef& window) {
    window.Show();
    window.Select();
    ASSERT_TRUE(QTest::qWaitForWindowActive(QuoltWidgetOfWindow(window.Get())));
  }

  std::unique_ptr<Menu> menu_;
  int begins = 0, ends = 0, paths = 0;
};

TEST_F(TitleStandInTest, ADragFromTheProxyStandInRaisesBeginAndEndOnce) {
  Window window = LoadWindow("TitleStandIns");
  Watch(window);
  window.InstallProxyIconHandler();
  ShowActive(window);
  Drag(QuoltWidgetOfControl(window.GetControlByID(ControlID(kWindowStandInSignature, 8)).Get()));
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(paths, 0);
  // From the title text nothing is dragged.
  Drag(QuoltWidgetOfControl(window.GetControlByID(ControlID(kWindowStandInSignature, 6)).Get()));
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(ends, 1);
}

TEST_F(TitleStandInTest, ACtrlClickPopsThePathMenuUpBelowTheStandIn) {
  Window window = LoadWindow("TitleStandIns");
  Watch(window);
  window.InstallProxyIconHandler();
  ShowActive(window);
  for (SInt32 number : {8, 6}) {
    SCOPED_TRACE(number);
    QWidget* view = QuoltWidgetOfControl(window.GetControlByID(ControlID(kWindowStandInSignature, number)).Get());
    // The count runs on over both rounds: the second starts at 1 and must end at 2.
    int before = paths;
    // A plain click and a double click are not path clicks.
    Click(view, Qt::NoModifier);
    // Control is held here, so only the double click itself can be the reason that no path event
    // comes.
    Mouse(view, QEvent::MouseButtonDblClick, view->rect().center(), Qt::LeftButton, Qt::ControlModifier);
    Mouse(view, QEvent::MouseButtonRelease, view->rect().center(), Qt::NoButton, Qt::ControlModifier);
    EXPECT_EQ(paths, before);
    EXPECT_FALSE(PathMenu()->isVisible());

    Click(view, Qt::ControlModifier);
    EXPECT_EQ(paths, before + 1);
    ASSERT_TRUE(RunLoopUntil([&] { return PathMenu()->isVisible(); }));
    // The y of height() is one past the view's last row, so the menu starts right under its lower
    // left corner.
    QPoint below = view->mapToGlobal(QPoint(0, view->height()));
    EXPECT_EQ(PathMenu()->geometry().topLeft(), below);
    EXPECT_EQ(PathMenu()->actions().size(), 3);
    // The next round expects the menu to be hidden before its own control click.
    PathMenu()->hide();
  }
}

TEST_F(TitleStandInTest, AWindowWithoutStandInsGetsNeither) {
  Window window = LoadWindow("Binding");
  Watch(window);
  window.InstallProxyIconHandler();
  ShowActive(window);
  QWidget* status = QuoltWidgetOfControl(window.GetControlByID(ControlID(3)).Get());
  Click(status, Qt::ControlModifier);
  Drag(status);
  // Gives a menu that was queued to pop up the chance to show before the check.
  QCoreApplication::processEvents();
  EXPECT_EQ(begins + ends + paths, 0);
  EXPECT_FALSE(PathMenu()->isVisible());
}

}  // namespace
}  // namespace Utilities
