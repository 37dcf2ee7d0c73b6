// A transfer window's own event handling: a drag above the list scrolls it
// one row every sixth of a second, below it only close to its edge; the
// menu key alone over the list shows the contextual-menu arrow; command
// errors end in the window's sheet and other exceptions go on.
#include "tests/windows/transfer_window_support.h"

#include "engine/ConnectionErrors.h"
#include "platform/HIToolbox/Cursors.h"
#include "tests/support/TempFolder.h"
#include "windows/transfer/TransferWindowDrops.h"
#include "windows/transfer/TransferWindowEvents.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include <fstream>
#include <stdexcept>

namespace {

class WindowEvents : public TransferWindowTest {
 protected:
  TransferWindow* OpenWithRows(int rows) {
    TransferWindow* tw = Open();
    install_transfer_window_event_handlers(tw);
    std::vector<std::string> names;
    std::vector<FixtureItem> items;
    for (int i = 0; i < rows; ++i) names.push_back("item" + std::to_string(1000 + i));
    for (const std::string& name : names) items.push_back({name.c_str(), 3, 1, kFixtureDate});
    Fill(tw, items);
    WidgetOf(tw)->resize(500, 300);
    FlushEvents();
    return tw;
  }
  static UInt32 Top(TransferWindow* tw) {
    UInt32 top = 0, left = 0;
    GetDataBrowserScrollPosition(ObjectOf(tw)->List().Get(), &top, &left);
    return top;
  }
  static UInt16 RowHeight(TransferWindow* tw) {
    UInt16 height = 0;
    GetDataBrowserTableViewRowHeight(ObjectOf(tw)->List().Get(), &height);
    return height;
  }
  static QWidget* List(TransferWindow* tw) { return QuoltWidgetOfControl(ObjectOf(tw)->List().Get()); }

  void SendMove(TransferWindow* tw, QPoint at) {
    QDragMoveEvent move(at, Qt::CopyAction, &data_, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(List(tw), &move);
  }
  bool SendEnter(TransferWindow* tw, QPoint at) {
    QDragEnterEvent enter(at, Qt::CopyAction, &data_, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(List(tw), &enter);
    return enter.isAccepted();
  }
  void SendLeave(TransferWindow* tw) {
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(List(tw), &leave);
  }

  void SetUp() override {
    TransferWindowTest::SetUp();
    std::ofstream(local_ / "dragged.txt") << "x";
    data_.setUrls({QUrl::fromLocalFile(QString::fromStdString(local_ / "dragged.txt"))});
  }

  testpeers::TempFolder local_{"events"};
  QMimeData data_;
};

TEST_F(WindowEvents, ADragAboveScrollsUpOneRowASixthOfASecondBelowOnlyNearTheEdge) {
  TransferWindow* tw = OpenWithRows(80);
  const UInt16 row = RowHeight(tw);
  ASSERT_GT(row, 0);
  SetDataBrowserScrollPosition(ObjectOf(tw)->List().Get(), 20 * row, 0);
  ASSERT_EQ(Top(tw), 20u * row);
  const QPoint middle(List(tw)->width() / 2, List(tw)->height() / 2);
  ASSERT_TRUE(SendEnter(tw, middle));
  ASSERT_NE(accepted_drag(), nullptr);

  // Far above the list: one row at a time, a sixth of a second apart.
  QElapsedTimer clock;
  clock.start();
  SendMove(tw, QPoint(middle.x(), -200));
  std::vector<qint64> steps;
  UInt32 last = Top(tw);
  ASSERT_TRUE(RunLoopUntil([&] {
    if (Top(tw) != last) {
      EXPECT_EQ(last - Top(tw), row);
      last = Top(tw);
      steps.push_back(clock.elapsed());
    }
    return steps.size() == 3;
  }));
  // Counted from the start: a step seen late under load only makes the
  // gap to the next one look short.
  EXPECT_GE(steps[0], 140);
  EXPECT_GE(steps[1], 290);
  EXPECT_GE(steps[2], 450);

  // Just below the list: down again.
  const int bottom = List(tw)->height();
  SendMove(tw, QPoint(middle.x(), bottom + 10));
  const UInt32 before = Top(tw);
  ASSERT_TRUE(RunLoopUntil([&] { return Top(tw) > before; }));
  EXPECT_EQ(Top(tw) - before, row);

  // Further below, the step leaves the list where it is.
  SendMove(tw, QPoint(middle.x(), bottom + 30));
  const UInt32 far = Top(tw);
  list_auto_scroll(tw, accepted_drag());
  EXPECT_EQ(Top(tw), far);

  // Once the drag has left, the timer is gone.
  SendLeave(tw);
  EXPECT_EQ(accepted_drag(), nullptr);
  EXPECT_EQ(tw->drag_timer, nullptr);
}

TEST_F(WindowEvents, AnEmptyListNeverScrolls) {
  TransferWindow* tw = OpenWithRows(0);
  ASSERT_TRUE(SendEnter(tw, QPoint(10, 10)));
  SendMove(tw, QPoint(10, -100));
  DragRef drag = accepted_drag();
  ASSERT_NE(drag, nullptr);
  list_auto_scroll(tw, drag);
  EXPECT_EQ(Top(tw), 0u);
  SendLeave(tw);
}

TEST_F(WindowEvents, TheMenuKeyAloneShowsTheContextualMenuArrow) {
  TransferWindow* tw = OpenWithRows(3);
  struct Case {
    EventModifiers modifiers;
    bool menu_arrow;
  };
  const Case cases[] = {{controlKey, true},
                        {controlKey | shiftKey, false},
                        {controlKey | optionKey, false},
                        {controlKey | cmdKey, false},
                        {0, false}};
  for (const Case& c : cases) {
    SetThemeCursor(kThemeArrowCursor);
    Boolean set = false;
    ASSERT_EQ(HandleControlSetCursor(ObjectOf(tw)->List().Get(), Point{20, 20}, c.modifiers, &set), noErr);
    EXPECT_EQ(bool(set), c.menu_arrow) << c.modifiers;
    const QCursor cursor = QuoltCurrentCursor();
    if (c.menu_arrow) {
      EXPECT_EQ(cursor.shape(), Qt::BitmapCursor);
      // The arrow with the menu beside it: black and white pixels in its
      // lower right corner.
      const QImage image = cursor.pixmap().toImage();
      ASSERT_EQ(image.size(), QSize(20, 20));
      EXPECT_EQ(image.pixelColor(10, 14), QColor(Qt::black));
      EXPECT_EQ(image.pixelColor(11, 13), QColor(Qt::white));
    } else {
      EXPECT_NE(cursor.shape(), Qt::BitmapCursor) << c.modifiers;
    }
  }
}

TEST_F(WindowEvents, ACommandErrorEndsInTheSheetOthersGoToThePreviousHandler) {
  TransferWindow* tw = OpenWithRows(1);
  std::vector<std::string> previous;
  ErrorHandler recorder([&previous] {
    try {
      throw;
    } catch (const std::exception& error) {
      previous.push_back(error.what());
    }
  });
  CapturedErrorHandlerScope captured(recorder);
  const ErrorHandler handler = transfer_window_error_handler();

  try {
    throw TransferWindowError(-50, "550 No such file.", false, tw);
  } catch (...) {
    ErrorHandlerScope scope(handler);
    ErrorHandler::HandleCurrentException();
  }
  std::optional<Utilities::WindowRef> sheet = ObjectOf(tw)->nib_window.GetSheet();
  ASSERT_TRUE(sheet.has_value());
  QWidget* shown = QuoltWidgetOfWindow(sheet->Get());
  ASSERT_NE(shown, nullptr);
  bool detail = false;
  for (QWidget* child : shown->findChildren<QWidget*>())
    if (child->property("text").toString().contains(QLatin1String("550 No such file."))) detail = true;
  EXPECT_TRUE(detail);
  EXPECT_TRUE(previous.empty());
  // The sheet's button ends it.
  QPushButton* ok = shown->findChild<QPushButton*>();
  ASSERT_NE(ok, nullptr);
  ok->click();
  FlushEvents();

  try {
    throw std::runtime_error("not the window's");
  } catch (...) {
    ErrorHandlerScope scope(handler);
    ErrorHandler::HandleCurrentException();
  }
  EXPECT_EQ(previous, std::vector<std::string>{"not the window's"});
}

}  // namespace
