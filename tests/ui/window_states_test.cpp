// The cursor over a window's views as the mouse moves, zooming between the
// standard and the user state, and pop-up buttons' menus as they open
// (offscreen Qt, real mouse moves and clicks).
#include "platform/HIToolbox/Cursors.h"
#include "platform/HIToolbox/DesktopServices.h"
#include "tests/ui/ui_test_support.h"
#include "ui/Control.h"
#include "ui/Event.h"
#include "ui/EventHandlers.h"
#include "ui/Menu.h"
#include "ui/Window.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCursor>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <optional>
#include <vector>

namespace Utilities {
namespace {

// A window of plain widgets: field (10,10 200x24), button (240,50 100x30),
// pop-up (10,120 150x24); nothing at (400,180).
class StatesWindow {
 public:
  // Waits until the window is exposed, because the tests send it real mouse moves and clicks. Zoom
  // tests pass their own geometry, as their expected rectangles are worked out from it.
  explicit StatesWindow(QRect geometry = QRect(40, 60, 420, 200)) : top_(new QWidget) {
    top_->setGeometry(geometry);
    field = new QLineEdit(top_);
    field->setGeometry(10, 10, 200, 24);
    button = new QPushButton("Connect", top_);
    button->setGeometry(240, 50, 100, 30);
    combo = new QComboBox(top_);
    combo->setGeometry(10, 120, 150, 24);
    top_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(top_));
    window.emplace(QuoltWindowFromWidget(top_));
  }
  ~StatesWindow() { delete top_; }

  ControlRef Control(QWidget* widget) const { return ControlRef(QuoltControlFromWidget(widget)); }
  QWidget* Top() const { return top_; }

  QLineEdit* field;
  QPushButton* button;
  QComboBox* combo;
  std::optional<WindowRef> window;

 private:
  QWidget* top_;
};

class WindowStatesTest : public testing::Test {
 protected:
  void TearDown() override {
    SetThemeCursor(kThemeArrowCursor);
    FlushDeletions();
  }
};

TEST_F(WindowStatesTest, TheViewUnderTheMovingMouseSetsTheWindowsCursor) {
  StatesWindow w;
  // Qt gives a widget its QWindow only once the native window exists, which the show() in
  // StatesWindow has seen to.
  QWindow* handle = w.Top()->windowHandle();
  ASSERT_NE(handle, nullptr);

  // Every cursor-change event the window gets, with its mouse location; this
  // handler is the newest, so it sees each one first and passes it on.
  std::vector<Point> asked;
  // Waits for a new entry in asked and not for a new cursor, since some moves rightly leave the
  // cursor as it was. The count is taken before the move so that an event delivered at once is not
  // missed.
  auto moveTo = [&](QPoint at) {
    size_t before = asked.size();
    QTest::mouseMove(handle, at);
    EXPECT_TRUE(RunLoopUntil([&] { return asked.size() > before; })) << at.x() << "," << at.y();
  };

  SetThemeCursor(kThemeArrowCursor);
  InstallTypedEventHandler<kEventClassWindow, kEventWindowCursorChange>(
      *w.window, [&](const WindowRef&, const EventRef& event) {
        asked.push_back(event.GetParameter<eventParamMouseLocation>());
        return false;
      });
  // Without the cursor handler the field's I-beam is no cursor of the program's.
  moveTo(QPoint(100, 20));
  EXPECT_EQ(QuoltCurrentCursor().shape(), Qt::ArrowCursor);

  w.window->InstallCursorHandler();
  // The recorder is installed a second time because the cursor handler is now newer than the first
  // one. An event the cursor handler takes goes no further, so the older recorder would miss it
  // and moveTo would wait in vain.
  InstallTypedEventHandler<kEventClassWindow, kEventWindowCursorChange>(
      *w.window, [&](const WindowRef&, const EventRef& event) {
        asked.push_back(event.GetParameter<eventParamMouseLocation>());
        return false;
      });
  Point seenByButton{};
  InstallTypedEventHandler<kEventClassControl, kEventControlSetCursor>(
      w.Control(w.button), [&](const ControlRef&, const EventRef& event) {
        seenByButton = event.GetParameter<eventParamMouseLocation>();
        SetThemeCursor(kThemeCrossCursor);
        return true;
      });

  struct Case {
    const char* what;
    QPoint at;  // in the window
    Qt::CursorShape shape;
  } cases[] = {
      {"edit field", {110, 22}, Qt::IBeamCursor},
      {"button with a handler of its own", {290, 65}, Qt::CrossCursor},
      {"no view: the view's cursor goes", {400, 180}, Qt::ArrowCursor},
      {"edit field again", {30, 15}, Qt::IBeamCursor},
  };
  for (const Case& c : cases) {
    moveTo(c.at);
    EXPECT_EQ(QuoltCurrentCursor().shape(), c.shape) << c.what;
    // The window event carries a global point while the cases are in window coordinates. With the
    // content at (40,60), the case (110,22) is expected as (150,82).
    QPoint global = w.Top()->mapToGlobal(c.at);
    EXPECT_EQ(asked.back().h, global.x()) << c.what;
    EXPECT_EQ(asked.back().v, global.y()) << c.what;
  }
  // The button's corner is (240,50), so (290,65) in the window is (50,15) in the button: the
  // control event is converted, the window event is not.
  EXPECT_EQ(seenByButton.h, 50);  // in the button's own coordinates
  EXPECT_EQ(seenByButton.v, 15);

  // A disabled field sets no cursor.
  w.field->setEnabled(false);
  // The last case left an I-beam, so the arrow here shows that it was taken away and not merely
  // never set.
  moveTo(QPoint(120, 20));
  EXPECT_EQ(QuoltCurrentCursor().shape(), Qt::ArrowCursor);
}

Rect ContentOf(const WindowRef& window) { return window.GetBounds(kWindowContentRgn); }

// The numbers come in the order of Rect's own fields, top, left, bottom, right, not as x, y,
// width, height.
void ExpectRect(const Rect& r, int top, int left, int bottom, int right, const char* what) {
  EXPECT_EQ(r.top, top) << what;
  EXPECT_EQ(r.left, left) << what;
  EXPECT_EQ(r.bottom, bottom) << what;
  EXPECT_EQ(r.right, right) << what;
}

TEST_F(WindowStatesTest, ZoomingGoesToTheIdealSizeAndBack) {
  StatesWindow w(QRect(40, 60, 200, 150));
  Point ideal{300, 400};  // height, width
  // The handler reads ideal by reference each time it is asked, so assigning to ideal later in the
  // test changes the answer without a new handler.
  InstallTypedEventHandler<kEventClassWindow, kEventWindowGetIdealSize>(
      *w.window, [&](const WindowRef&, const EventRef& event) {
        event.SetParameter<eventParamDimensions>(ideal);
        return true;
      });
  int zoomed = 0;
  InstallTypedEventHandler<kEventClassWindow, kEventWindowZoomed>(*w.window, [&] {
    ++zoomed;
    return false;
  });

  EXPECT_EQ(w.window->GetIdealSize().h, 400);
  EXPECT_FALSE(w.window->IsInStandardState());
  w.window->SetInStandardState(true);
  EXPECT_TRUE(w.window->IsInStandardState());
  // The top left corner stays at (40,60): the bottom is 60 + 300 = 360 and the right 40 + 400 =
  // 440.
  ExpectRect(ContentOf(*w.window), 60, 40, 360, 440, "standard state");
  w.window->SetInStandardState(true);  // there already: no zoom
  EXPECT_EQ(zoomed, 1);

  w.window->SetInStandardState(false);
  EXPECT_FALSE(w.window->IsInStandardState());
  // Back to the 200x150 content the window began with: 60 + 150 = 210 and 40 + 200 = 240.
  ExpectRect(ContentOf(*w.window), 60, 40, 210, 240, "user state");
  EXPECT_EQ(zoomed, 2);

  // Sized by hand to the ideal size, the window is in the standard state.
  w.window->SetBounds(kWindowContentRgn, Rect{100, 80, 400, 480});
  EXPECT_TRUE(w.window->IsInStandardState());
  // One pixel short, 299 high instead of 300, is enough to leave the standard state. This
  // rectangle is also the user state that the last step of the test returns to.
  w.window->SetBounds(kWindowContentRgn, Rect{100, 80, 399, 480});
  EXPECT_FALSE(w.window->IsInStandardState());

  // Larger than the screen: as large as its available area, on it.
  ideal = Point{3000, 4000};
  w.window->SetInStandardState(true);
  EXPECT_TRUE(w.window->IsInStandardState());
  Rect area{};
  ASSERT_EQ(GetAvailableWindowPositioningBounds(DMGetFirstScreenDevice(true), &area), noErr);
  // Compares the structure region, since the frame has to fit into the available area along with
  // the content.
  Rect structure = w.window->GetBounds(kWindowStructureRgn);
  ExpectRect(structure, area.top, area.left, area.bottom, area.right, "screen-sized");
  w.window->SetInStandardState(false);
  ExpectRect(ContentOf(*w.window), 100, 80, 399, 480, "user state before the second zoom");
}

TEST_F(WindowStatesTest, AWindowsZoomHandlerTakesTheZoomOver) {
  StatesWindow w(QRect(40, 60, 200, 150));
  InstallTypedEventHandler<kEventClassWindow, kEventWindowGetIdealSize>(
      *w.window, [](const WindowRef&, const EventRef& event) {
        event.SetParameter<eventParamDimensions>(Point{300, 400});
        return true;
      });
  int zooms = 0;
  // This event is the request to zoom, where the test before counts the report that a zoom took
  // place. Returning true takes the request over, so the ideal size is never applied and the
  // content keeps its 200x150.
  InstallTypedEventHandler<kEventClassWindow, kEventWindowZoom>(*w.window, [&] {
    ++zooms;
    return true;
  });
  w.window->SetInStandardState(true);
  EXPECT_EQ(zooms, 1);
  ExpectRect(ContentOf(*w.window), 60, 40, 210, 240, "left alone");
  // The zoom was swallowed, so the window never left the user state; asking for that state sends
  // no second request and the count stays at 1.
  w.window->SetInStandardState(false);  // already in the user state
  EXPECT_EQ(zooms, 1);
}

TEST_F(WindowStatesTest, APopUpButtonsMenuIsPopulatedAndUpdatedAsItOpens) {
  StatesWindow w;
  ControlRef popup = w.Control(w.combo);
  Menu menu(0, 0);
  popup.SetMenu(menu);
  ASSERT_EQ(w.combo->count(), 0);

  int populated = 0;
  // Runs at each opening, not only the first. The check for an empty menu keeps the items at 3;
  // without it the second opening would make 6.
  InstallMenuPopulateHandler(menu, menu, [&] {
    ++populated;
    if (menu.CountItems() == 0) {
      menu.Append("Binary", false).SetCommandID(FOUR_CHAR_CODE("bin "));
      menu.Append("Text", false).SetCommandID(FOUR_CHAR_CODE("text"));
      menu.Append("Automatic", false).SetCommandID(FOUR_CHAR_CODE("auto"));
    }
    return true;
  });
  bool textAllowed = false;
  std::vector<MenuItemIndex> updated;
  // Installed on the window and not on the menu, so the update request for an item has to travel
  // from the pop-up's menu to the window that holds it.
  InstallMenuCommandUpdateHandler(*w.window, FOUR_CHAR_CODE("text"), [&](const HICommandExtended&, MenuItemRef item) {
    updated.push_back(item.GetIndex());
    item.Enable(textAllowed);
    return true;
  });
  // Looks at the combo box's own model, to see that the enabled state got through to Qt. Menu item
  // 2 is row 1 there. A missing row gives false too, so a false result alone does not prove that
  // the row exists.
  auto textRowEnabled = [&] {
    auto* model = qobject_cast<QStandardItemModel*>(w.combo->model());
    return model != nullptr && model->item(1) != nullptr && model->item(1)->isEnabled();
  };

  // Opened by the mouse: the empty menu fills before its list shows.
  QTest::mouseClick(w.combo, Qt::LeftButton);
  // The list is waited for because it opens through the event loop; the counts below hold only
  // once it shows.
  EXPECT_TRUE(RunLoopUntil([&] { return w.combo->view()->isVisible(); }));
  EXPECT_EQ(populated, 1);
  EXPECT_EQ(w.combo->count(), 3);
  EXPECT_EQ(updated, std::vector<MenuItemIndex>{2});
  EXPECT_FALSE(menu.GetItem(2).IsEnabled());
  EXPECT_FALSE(textRowEnabled());
  w.combo->hidePopup();
  // The list must be gone before the next click, which would otherwise meet an open pop-up and not
  // open it anew.
  EXPECT_TRUE(RunLoopUntil([&] { return !w.combo->view()->isVisible(); }));

  // Opened again, by mouse and then by key: once more each time.
  textAllowed = true;
  QTest::mouseClick(w.combo, Qt::LeftButton);
  EXPECT_TRUE(RunLoopUntil([&] { return w.combo->view()->isVisible(); }));
  EXPECT_EQ(populated, 2);
  EXPECT_EQ(w.combo->count(), 3);
  EXPECT_TRUE(textRowEnabled());
  w.combo->hidePopup();
  EXPECT_TRUE(RunLoopUntil([&] { return !w.combo->view()->isVisible(); }));

  // Flipped back before the third opening, so a state left over from the second would show up as
  // an enabled row.
  textAllowed = false;
  QTest::keyClick(w.combo, Qt::Key_F4);
  EXPECT_TRUE(RunLoopUntil([&] { return w.combo->view()->isVisible(); }));
  EXPECT_EQ(populated, 3);
  // One update for each of the three openings, each time for item 2, the only one whose command
  // has a handler.
  EXPECT_EQ(updated, (std::vector<MenuItemIndex>{2, 2, 2}));
  EXPECT_FALSE(textRowEnabled());
  w.combo->hidePopup();
}

}  // namespace
}  // namespace Utilities
