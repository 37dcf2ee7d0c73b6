// Pop-up menus, icons, cursors and subviews of windows and controls, on
// widgets built here (offscreen Qt).
#include "core/Icon.h"
#include "platform/HIToolbox/Cursors.h"
#include "platform/IconServices/Icons.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/ui_test_support.h"
#include "ui/Control.h"
#include "ui/Event.h"
#include "ui/EventHandlers.h"
#include "ui/Menu.h"
#include "ui/Window.h"

#include <QComboBox>
#include <QCursor>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace Utilities {
namespace {

// Builds small windows out of plain Qt widgets, drives them through the control, menu, icon and
// window wrappers, and checks the outcome on both sides: what the wrapper reports and what the
// widget really holds. Each test makes its own OpsWindow, and the controls it takes from that
// window are good only while the window lives. The theme cursor outlasts a single window, so the
// fixture puts the arrow back after each test and then runs the pending deletions.
constexpr OSType kTestCreator = FOUR_CHAR_CODE("Qtst");

// A window of plain widgets:
//   field (10,10 200x24), group box (10,50 220x100) holding radio
//   (10,30 150x22) and inner field (10,60 150x24), combo (240,10 150x24),
//   button (240,50 100x30), picture label (240,90 64x64).
class OpsWindow {
 public:
  // The children are made while the top widget is still hidden, so the one show() at the end makes
  // them all visible. Tests that check visibility start from there.
  OpsWindow() : top_(new QWidget) {
    top_->setGeometry(50, 50, 420, 200);
    field = Make<QLineEdit>(top_, 10, 10, 200, 24);
    group = Make<QGroupBox>(top_, 10, 50, 220, 100);
    radio = Make<QRadioButton>(group, 10, 30, 150, 22);
    radio->setText("Passive");
    innerField = Make<QLineEdit>(group, 10, 60, 150, 24);
    combo = Make<QComboBox>(top_, 240, 10, 150, 24);
    button = Make<QPushButton>(top_, 240, 50, 100, 30);
    button->setText("Connect");
    picture = Make<QLabel>(top_, 240, 90, 64, 64);
    top_->show();
    window.emplace(QuoltWindowFromWidget(top_));
  }
  // Qt parents own their children, so deleting the top widget deletes every widget the public
  // pointers name.
  ~OpsWindow() { delete top_; }

  ControlRef Control(QWidget* widget) const { return ControlRef(QuoltControlFromWidget(widget)); }
  QWidget* Top() const { return top_; }

  QLineEdit* field;
  QGroupBox* group;
  QRadioButton* radio;
  QLineEdit* innerField;
  QComboBox* combo;
  QPushButton* button;
  QLabel* picture;
  std::optional<WindowRef> window;

 private:
  // The position counts from the parent's corner, not the window's: the radio at (10,30) in a
  // group box at (10,50) lies at (20,80) in the window. The points used in the tests depend on
  // this.
  template <class W>
  static W* Make(QWidget* parent, int x, int y, int w, int h) {
    auto* widget = new W(parent);
    widget->setGeometry(x, y, w, h);
    return widget;
  }
  QWidget* top_;
};

class WindowControlOpsTest : public testing::Test {
 protected:
  void TearDown() override {
    SetThemeCursor(kThemeArrowCursor);
    FlushDeletions();
  }
};

// Gives the message of the logic_error that the call throws, or an empty string when it throws
// nothing. Any other exception passes through and fails the test.
std::string FailedCheck(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::logic_error& e) {
    return e.what();
  }
  return "";
}

TEST_F(WindowControlOpsTest, PopUpButtonShowsItsMenuAndSelectsByCommand) {
  OpsWindow w;
  ControlRef popup = w.Control(w.combo);
  Menu menu(0, 0);
  const struct {
    const char* text;
    MenuCommand command;
  } items[] = {{"FTP", FOUR_CHAR_CODE("ftp ")}, {"SFTP", FOUR_CHAR_CODE("sftp")}, {"R&D; (x)", FOUR_CHAR_CODE("rnd ")}};
  // The third text holds characters that menus can take as markup: Qt reads & as a mnemonic, and
  // the Menu Manager's AppendMenu gives ; and ( meanings of their own. It must reach the combo box
  // unchanged.
  for (const auto& item : items) menu.Append(item.text, false).SetCommandID(item.command);

  popup.SetMenu(menu);
  EXPECT_EQ(popup.GetMenu(), menu);
  EXPECT_EQ(popup.GetMaximum(), 3);
  EXPECT_EQ(w.combo->count(), 3);
  // Menu items and control values count from 1, combo rows from 0, so item 3 is row 2.
  EXPECT_EQ(w.combo->itemText(2).toStdString(), "R&D; (x)");

  int changes = 0;
  InstallTypedEventHandler<kEventClassControl, kEventControlValueFieldChanged>(popup, [&] {
    ++changes;
    return false;
  });
  // Marks an item other than the one selected next, so that the selection has an old check mark to
  // clear.
  menu.GetItem(3).SetChecked(true);
  popup.SelectItemWithCommandID(FOUR_CHAR_CODE("sftp"));
  EXPECT_EQ(popup.GetValue(), 2);
  EXPECT_EQ(popup.GetSelectedCommandID(), FOUR_CHAR_CODE("sftp"));
  EXPECT_EQ(popup.GetSelectedItem(), menu.GetItem(2));
  EXPECT_EQ(w.combo->currentText().toStdString(), "SFTP");
  EXPECT_FALSE(menu.GetItem(3).IsChecked());
  EXPECT_EQ(changes, 1);

  // The selected item again: the value goes through 0, so handlers hear it.
  popup.SelectItem(menu.GetItem(2));
  EXPECT_EQ(popup.GetValue(), 2);
  // Going from 2 to 0 and back to 2 is two changes, which on top of the earlier one makes 3.
  EXPECT_EQ(changes, 3);

  menu.Append("SCP", false).SetCommandID(FOUR_CHAR_CODE("scp "));
  // The item was appended to the menu after SetMenu, so the control is told to take the new count,
  // 4, before the item with value 4 is selected.
  popup.UpdateMaximumFromMenu();
  EXPECT_EQ(popup.GetMaximum(), 4);
  popup.SelectItemWithCommandID(FOUR_CHAR_CODE("scp "));
  EXPECT_EQ(w.combo->currentText().toStdString(), "SCP");
  EXPECT_ANY_THROW(popup.SelectItemWithCommandID(FOUR_CHAR_CODE("none")));
}

TEST_F(WindowControlOpsTest, OnlyPopUpsHaveMenus) {
  OpsWindow w;
  Menu menu(0, 0);
  ControlRef button = w.Control(w.button);
  // The message holds the text of the condition that failed, and the two calls check for different
  // kinds. If a call did not throw, the empty string would contain neither text and the
  // expectation would fail.
  EXPECT_NE(FailedCheck([&] { button.GetMenu(); }).find("GetKind() == ControlKind(kControlKindPopupGroupBox)"),
            std::string::npos);
  EXPECT_NE(FailedCheck([&] { button.SetMenu(menu); }).find("GetKind() == ControlKind(kControlKindPopupButton)"),
            std::string::npos);
}

// A red square image registered as an icon.
Icon RedIcon(const testpeers::TempFolder& temp, OSType type) {
  QImage image(32, 32, QImage::Format_ARGB32);
  image.fill(Qt::red);
  std::string path = temp / "red.png";
  EXPECT_TRUE(image.save(QString::fromStdString(path)));
  FSRef ref;
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
  ::IconRef icon = nullptr;
  // Throws instead of using ASSERT_EQ, because the ASSERT macros work only in functions that
  // return void.
  if (OSErr status = RegisterIconRefFromFSRef(kTestCreator, type, &ref, &icon); status != noErr)
    throw std::runtime_error("no icon: " + std::to_string(status));
  Icon result = Icon::FromIconRef(icon);
  // Gives back the reference that the registration handed out. This has to come after the Icon is
  // made, as icon may not be used here once it is released.
  ReleaseIconRef(icon);
  return result;
}

// Looks at the centre pixel only, and with some slack, so smoothing at the edges or slight colour
// changes from scaling do not matter. A null image has no pixel to read and counts as not red.
bool IsRed(const QImage& image) {
  if (image.isNull()) return false;
  QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
  return centre.red() > 200 && centre.green() < 50 && centre.blue() < 50 && centre.alpha() > 200;
}

TEST_F(WindowControlOpsTest, IconsShowOnButtonsPicturesAndTheWindow) {
  testpeers::TempFolder temp("icons");
  OpsWindow w;
  Icon icon = RedIcon(temp, FOUR_CHAR_CODE("red1"));

  w.Control(w.button).SetIcon(icon);
  EXPECT_TRUE(IsRed(w.button->icon().pixmap(32, 32).toImage()));
  w.Control(w.picture).SetIcon(icon);
  EXPECT_TRUE(IsRed(w.picture->pixmap().toImage()));
  // The source image is 32 pixels wide and the label 64, so the picture is fitted to the label and
  // not shown at its own size.
  EXPECT_EQ(w.picture->pixmap().width(), 64);
  EXPECT_THROW(w.Control(w.field).SetIcon(icon), OSError);

  // Counted after the button and the label got the icon, so the differences below come from the
  // window's proxy alone.
  UInt16 owners = QuoltIconRefGetOwnerCount(icon.Get());
  w.window->SetProxyIcon(icon);
  EXPECT_EQ(QuoltIconRefGetOwnerCount(icon.Get()), owners + 1);  // the window keeps it
  ::IconRef proxy = nullptr;
  ASSERT_EQ(GetWindowProxyIcon(w.window->Get(), &proxy), noErr);
  EXPECT_EQ(proxy, icon.Get());
  EXPECT_TRUE(IsRed(w.Top()->windowIcon().pixmap(32, 32).toImage()));
  w.window->SetProxyIcon(icon);  // again: still one reference
  EXPECT_EQ(QuoltIconRefGetOwnerCount(icon.Get()), owners + 1);

  w.window->RemoveProxy();
  EXPECT_EQ(QuoltIconRefGetOwnerCount(icon.Get()), owners);
  // proxy still holds the icon from the earlier call, so a null afterwards shows that the call
  // really wrote its answer.
  ASSERT_EQ(GetWindowProxyIcon(w.window->Get(), &proxy), noErr);
  EXPECT_EQ(proxy, nullptr);
  EXPECT_TRUE(w.Top()->windowIcon().isNull());
}

TEST_F(WindowControlOpsTest, ViewsUnderThePointSetTheCursor) {
  OpsWindow w;
  ControlRef root = w.window->GetRootControl();
  ControlRef group = w.Control(w.group);
  // Points are in window coordinates with v first, even when a group is asked. {120, 40} is h 40,
  // v 120; less the group's corner (10,50) that is (30,70), inside the inner field, which spans 10
  // to 160 across and 60 to 84 down. {20, 30} lies over the outer field but above the group, so
  // the group must not answer for it.
  struct Case {
    const char* what;
    ControlRef view;
    Point windowPoint;  // {v, h}
    bool set;
    Qt::CursorShape shape;
  } cases[] = {
      {"edit field", root, {20, 30}, true, Qt::IBeamCursor},
      {"button", root, {60, 260}, false, Qt::ArrowCursor},
      {"field in a group, asked of the group", group, {120, 40}, true, Qt::IBeamCursor},
      {"radio in a group, asked of the group", group, {90, 40}, false, Qt::ArrowCursor},
      {"point outside the view", group, {20, 30}, false, Qt::ArrowCursor},
  };
  for (const Case& c : cases) {
    // Starts each case from the arrow. A view that sets no cursor leaves the current one, so an
    // I-beam from the case before would otherwise still show.
    SetThemeCursor(kThemeArrowCursor);
    EXPECT_EQ(c.view.SetCursor(c.windowPoint, 0), c.set) << c.what;
    EXPECT_EQ(QuoltCurrentCursor().shape(), c.shape) << c.what;
  }

  // A disabled field sets none.
  w.Control(w.field).Disable();
  SetThemeCursor(kThemeArrowCursor);
  // The same point gave an I-beam in the first case; only the field's enabled state differs.
  EXPECT_FALSE(root.SetCursor(Point{20, 30}, 0));

  // A view's own handler comes first, with the point in its coordinates.
  ControlRef button = w.Control(w.button);
  Point seen{};
  InstallTypedEventHandler<kEventClassControl, kEventControlSetCursor>(
      button, [&](const ControlRef&, const EventRef& event) {
        GetEventParameter(event.Get(), kEventParamMouseLocation, typeQDPoint, nullptr, sizeof seen, nullptr, &seen);
        SetThemeCursor(kThemeCrossCursor);
        // Returning true marks the event as handled, and that is what makes SetCursor report that
        // a cursor was set.
        return true;
      });
  EXPECT_TRUE(root.SetCursor(Point{60, 260}, 0));
  EXPECT_EQ(QuoltCurrentCursor().shape(), Qt::CrossCursor);
  // The button's corner is (240,50), so the window point h 260, v 60 becomes h 20, v 10.
  EXPECT_EQ(seen.h, 20);
  EXPECT_EQ(seen.v, 10);
}

TEST_F(WindowControlOpsTest, SubviewsAreFoundByClassAndByPoint) {
  OpsWindow w;
  ControlRef group = w.Control(w.group);

  // Both line edits match the class. A search from the window must give the outer one, and a
  // search from the group the one inside it.
  EXPECT_EQ(w.window->FindSubviewByClassID("QLineEdit"), w.Control(w.field).Get());
  EXPECT_EQ(group.FindSubviewByClassID("QLineEdit"), w.Control(w.innerField).Get());
  // The search includes the view it starts from.
  EXPECT_EQ(group.FindSubviewByClassID("QGroupBox"), group.Get());
  EXPECT_EQ(w.window->FindSubviewByClassID("QTreeView"), nullptr);

  struct Case {
    const char* what;
    Point point;  // {v, h} in the window
    QWidget* expected;
  } cases[] = {{"radio in the group", {90, 40}, w.radio},
               {"group box itself", {140, 200}, w.group},
               {"button", {60, 260}, w.button},
               {"nothing", {180, 400}, nullptr}};
  for (const Case& c : cases) {
    std::optional<ControlRef> hit = w.window->FindControlUnderMouse(c.point);
    if (c.expected == nullptr) {
      EXPECT_FALSE(hit) << c.what;
    } else {
      ASSERT_TRUE(hit) << c.what;
      EXPECT_EQ(QuoltWidgetOfControl(hit->Get()), c.expected) << c.what;
    }
  }
  // This point counts from the group's own corner: h 20, v 40 is inside the radio, which spans 30
  // to 52 down.
  std::optional<ControlRef> hit = group.GetSubviewHit(Point{40, 20});
  ASSERT_TRUE(hit);
  EXPECT_EQ(QuoltWidgetOfControl(hit->Get()), w.radio);
  // Inside the 220x100 group but over none of its subviews. The group does not report itself here,
  // unlike in FindControlUnderMouse above.
  EXPECT_FALSE(group.GetSubviewHit(Point{5, 200}));
}

TEST_F(WindowControlOpsTest, EmbeddingMovesAViewAndKeepsItsBounds) {
  OpsWindow w;
  ControlRef group = w.Control(w.group);
  ControlRef button = w.Control(w.button);
  ControlRef picture = w.Control(w.picture);
  Rect before = button.GetBounds();

  button.Embed(group);
  EXPECT_EQ(button.GetSuperControl(), group);
  Rect after = button.GetBounds();
  EXPECT_EQ(after.top, before.top);
  EXPECT_EQ(after.left, before.left);
  // QWidget::setParent hides the widget it moves, so a visible view has to be shown again after
  // the move.
  EXPECT_TRUE(button.IsVisible());
  // The radio, the inner field and the button just embedded.
  EXPECT_EQ(group.CountSubControls(), 3);

  // A hidden view stays hidden.
  picture.Hide();
  // Goes through the root first and then into the group, so neither move may show the view.
  w.window->GetRootControl().AddSubview(picture);
  group.AddSubview(picture);
  EXPECT_EQ(picture.GetSuperControl(), group);
  EXPECT_FALSE(picture.IsVisible());

  // Caught by hand because the error number matters here, not just the type of the exception.
  try {
    w.Control(w.field).Embed(w.Control(w.combo));
    ADD_FAILURE() << "a pop-up embeds nothing";
  } catch (const OSError& e) {
    EXPECT_EQ(e.Number(), errControlIsNotEmbedder);
  }
}

}  // namespace
}  // namespace Utilities
