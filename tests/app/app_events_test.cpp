// The application's own events: the background flag and the idle
// interval, menu tracking and the cursor, the wheel, and the cursor event a
// modifier key sends to the window under the mouse.
#include "app/AppEvents.h"

#include "app/AppGlobals.h"
#include "app/AppStartup.h"
#include "platform/HIToolbox/Cursors.h"
#include "tests/app/window_shell_test_support.h"
#include "tests/support/TestHome.h"
#include "ui/EventHandlers.h"
#include "ui/TextWindow.h"

#include <QCursor>
#include <QTest>
#include <QWheelEvent>

#include <optional>

using namespace window_shell_test;

namespace {

testing::Environment* const home = testing::AddGlobalTestEnvironment(new testpeers::TestHome("app-events-test"));

TextWindowRef ShownTextWindow(const char* title) {
  std::optional<TextWindowRef> window;
  EXPECT_EQ(noErr, NewTextWindow(window, title, Rect{80, 60, 360, 520}, false, std::nullopt));
  window->Show();
  return *window;
}

// Sends a wheel turn to the widget as the window system does; whether it
// was taken.
bool Turn(QWidget* widget, QPoint angle) {
  QPointF local(widget->width() / 2.0, widget->height() / 2.0);
  QWheelEvent wheel(local, widget->mapToGlobal(local), QPoint(), angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                    false);
  QApplication::sendEvent(widget, &wheel);
  return wheel.isAccepted();
}

}  // namespace

class AppEvents : public WindowShellTest {};

TEST_F(AppEvents, LeavingTheApplicationSetsTheBackgroundFlagAndSlowsTheIdleTimer) {
  StartWindowShell();
  TextWindowRef window = ShownTextWindow("front");
  window.Select();
  ASSERT_TRUE(QTest::qWaitForWindowActive(QuoltWidgetOfWindow(window.Get())));
  ASSERT_TRUE(RunLoopUntil([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }));
  EXPECT_FALSE(in_background);
  // A text window is a program window: in front, the timer runs fast.
  EXPECT_DOUBLE_EQ(app_idle_interval(), 1.0 / 3.0);

  // Another application comes to the front: the state change reaches the
  // application target as the Carbon event.
  auto tell = [](UInt32 kind) {
    EventRef event = nullptr;
    CreateEvent(nullptr, kEventClassApplication, kind, GetCurrentEventTime(), kEventAttributeNone, &event);
    OSStatus status = SendEventToEventTarget(event, GetApplicationEventTarget());
    ReleaseEvent(event);
    return status;
  };
  EXPECT_EQ(tell(kEventAppDeactivated), eventNotHandledErr) << "others see it too";
  EXPECT_TRUE(in_background);
  EXPECT_DOUBLE_EQ(app_idle_interval(), 60.0);
  EXPECT_EQ(tell(kEventAppActivated), eventNotHandledErr);
  EXPECT_FALSE(in_background);
  EXPECT_DOUBLE_EQ(app_idle_interval(), 1.0 / 3.0);
}

TEST_F(AppEvents, AnOpenMenuShowsTheArrowOverABusyCursorAndStopsIdleWork) {
  Utilities::MenuRef menu = StartWindowShell();
  TextWindowRef window = ShownTextWindow("busy");
  window.Select();
  ASSERT_TRUE(QTest::qWaitForWindowActive(QuoltWidgetOfWindow(window.Get())));
  SetThemeCursor(kThemeWatchCursor);
  ASSERT_NE(QuoltCurrentCursor().shape(), Qt::ArrowCursor);

  QMenu* qmenu = QuoltQMenuOfMenu(menu.Get());
  qmenu->popup(QPoint(30, 30));
  ASSERT_TRUE(RunLoopUntil([&] { return qmenu->isVisible(); }));
  EXPECT_TRUE(menu_tracking);
  EXPECT_EQ(QuoltCurrentCursor().shape(), Qt::ArrowCursor);
  EXPECT_DOUBLE_EQ(app_idle_interval(), 60.0);
  qmenu->hide();
  ASSERT_TRUE(RunLoopUntil([] { return !menu_tracking; }));
}

TEST_F(AppEvents, TheWheelScrollsTheFrontTransferListAndSwallowsSidewaysTurns) {
  StartWindowShell();
  auto [tw, window] = OpenTransferWindow("wheel.example.org", Rect{60, 40, 420, 640});
  window.Select();
  QWidget* widget = QuoltWidgetOfWindow(window.Get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(widget));
  // A turn over the toolbar, which does not scroll, goes up to the window itself.
  QWidget* toolbar = widget;

  // The application receives what no view took, with the axis and the lines.
  struct Heard {
    UInt16 axis = 99;
    SInt32 delta = 0;
    int count = 0;
  } heard;
  const EventTypeSpec wheelSpec{kEventClassMouse, kEventMouseWheelMoved};
  EventHandlerRef listener = Utilities::EventTarget::GetApplicationTarget().InstallHandler(
      1, &wheelSpec, [&heard](Utilities::EventRef wheel, EventHandlerCallRef, EventHandlerRef) {
        EventRef event = wheel.Get();
        GetEventParameter(event, kEventParamMouseWheelAxis, typeMouseWheelAxis, nullptr, sizeof heard.axis, nullptr,
                          &heard.axis);
        GetEventParameter(event, kEventParamMouseWheelDelta, typeLongInteger, nullptr, sizeof heard.delta, nullptr,
                          &heard.delta);
        ++heard.count;
        return false;  // on to the program's own handler
      });
  EXPECT_TRUE(Turn(toolbar, QPoint(120, 0))) << "a sideways turn is taken and nothing scrolls";
  EXPECT_EQ(heard.count, 1);
  EXPECT_EQ(heard.axis, kEventMouseWheelAxisX);
  EXPECT_TRUE(Turn(toolbar, QPoint(0, -120))) << "a vertical turn scrolls the list";
  EXPECT_EQ(heard.count, 2);
  EXPECT_EQ(heard.axis, kEventMouseWheelAxisY);
  EXPECT_EQ(heard.delta, -3);
  RemoveEventHandler(listener);

  // With a text window in front the application leaves the turn alone.
  TextWindowRef text = ShownTextWindow("text");
  text.Select();
  ASSERT_TRUE(QTest::qWaitForWindowActive(QuoltWidgetOfWindow(text.Get())));
  EXPECT_FALSE(Turn(QuoltWidgetOfWindow(text.Get()), QPoint(0, -120)));
  close_transfer_window_now(tw);
}

TEST_F(AppEvents, AModifierKeyOverAWindowSendsItACursorEventWithTheModifiers) {
  StartWindowShell();
  TextWindowRef window = ShownTextWindow("under the mouse");
  QWidget* widget = QuoltWidgetOfWindow(window.Get());
  window.Select();
  ASSERT_TRUE(QTest::qWaitForWindowActive(widget));
  QCursor::setPos(widget->mapToGlobal(QPoint(widget->width() / 2, widget->height() / 2)));
  std::optional<UInt32> told;
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowCursorChange>(
      window, [&told](Utilities::WindowRef, Utilities::EventRef event) {
        told = event.GetParameter<Utilities::eventParamKeyModifiers>();
        return true;
      });
  QTest::keyPress(widget->focusWidget() ? widget->focusWidget() : widget, Qt::Key_Meta, Qt::MetaModifier);
  ASSERT_TRUE(told.has_value());
  EXPECT_EQ(*told, UInt32(controlKey));
  QTest::keyRelease(widget->focusWidget() ? widget->focusWidget() : widget, Qt::Key_Meta, Qt::NoModifier);
  EXPECT_EQ(*told, 0u);
}
