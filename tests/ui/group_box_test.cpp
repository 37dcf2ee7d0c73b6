// The rounded group box as a person sees it, from the fixture bundle's
// images: a red left cap and a blue right cap, 12 by 24 pixels, and a green
// middle piece 30 pixels wide whose first column is black, so that each
// tile drawn shows as one black column; yellow background stripes.
#include "ui/RoundedGroupBoxView.h"

#include "core/CFObject.h"
#include "core/Errors.h"
#include "platform/HIToolbox/Nibs.h"
#include "tests/ui/ui_test_support.h"
#include "ui/DataTag.h"
#include "ui/EventHandlers.h"
#include "ui/ViewBindings.h"

#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using Utilities::ControlRef;
using Utilities::RoundedGroupBoxView;

const QColor kRed(255, 0, 0), kBlue(0, 0, 255), kGreen(0, 255, 0), kBlack(0, 0, 0), kYellow(255, 255, 0);
const QColor kField(255, 0, 255);

// Registers the class for this test program; another test file of the
// program may have done so first.
void RegisterClass(void (*registration)()) {
  ErrorReportSuppressor quiet;
  try {
    registration();
  } catch (const OSError& error) {
    if (error.Number() != hiObjectClassExistsErr) throw;
  }
}

void RegisterOnce() {
  static const bool registered = [] {
    RegisterClass([] { Utilities::RegisterRoundedGroupBoxView(0x1040); });
    return true;
  }();
  (void)registered;
}

std::string ScreenshotPath(const std::string& name) {
  if (const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR")) return std::string(folder) + "/" + name;
  return name;
}

QColor At(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

// A window with one group box, made as a nib makes it: a placeholder
// replaced by a view of the registered class.
class GroupBoxTest : public testing::Test {
 protected:
  void SetUp() override { RegisterOnce(); }
  void TearDown() override {
    top_.reset();
    FlushDeletions();
  }

  ControlRef MakeBox(const QRect& geometry) {
    top_ = std::make_unique<QWidget>();
    top_->resize(geometry.right() + 20, geometry.bottom() + 20);
    top_->setAutoFillBackground(true);
    QPalette palette = top_->palette();
    palette.setColor(QPalette::Window, QColor(200, 200, 200));
    top_->setPalette(palette);
    auto* placeholder = new QWidget(top_.get());
    placeholder->setGeometry(geometry);
    QuoltWindowFromWidget(top_.get());
    HIViewRef view = nullptr;
    EXPECT_EQ(QuoltReplaceViewWithNewView(QuoltControlFromWidget(placeholder),
                                          Whisper::MakeCFString(RoundedGroupBoxView::kClassID).Get(), &view),
              noErr);
    box_ = QuoltWidgetOfControl(view);
    box_->show();
    return ControlRef(view);
  }

  void ShowWindow() {
    top_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(top_.get()));
  }

  // The box's own pixels in a screenshot of the whole window.
  QImage BoxShot(const std::string& name) {
    QImage shot = top_->grab().toImage();
    shot.save(QString::fromStdString(ScreenshotPath(name)));
    return shot.copy(box_->geometry());
  }

  std::unique_ptr<QWidget> top_;
  QWidget* box_ = nullptr;
};

TEST_F(GroupBoxTest, ANarrowBoxDrawsBothCapsOverlappingAndNoMiddle) {
  MakeBox(QRect(10, 10, 20, 24));
  ShowWindow();
  QImage box = BoxShot("group-box-narrow.png");
  // The right cap, drawn second, starts at 20 - 12 = 8.
  for (int y : {0, 12, 23}) {
    for (int x = 0; x < 8; ++x) EXPECT_EQ(At(box, x, y), kRed) << x << "," << y;
    for (int x = 8; x < 20; ++x) EXPECT_EQ(At(box, x, y), kBlue) << x << "," << y;
  }
}

TEST_F(GroupBoxTest, TheMiddleIsTiledBetweenTheCapsAndItsLastTileClipped) {
  // 100 pixels between the caps: tiles at 12, 42, 72 and 102, the last one
  // cut off where the right cap starts, at 112.
  MakeBox(QRect(10, 10, 124, 24));
  ShowWindow();
  QImage box = BoxShot("group-box-tiles.png");
  std::vector<int> seams;
  for (int x = 0; x < box.width(); ++x) {
    QColor c = At(box, x, 12);
    if (c == kBlack) seams.push_back(x);
    QColor expected = x < 12 ? kRed : x >= 112 ? kBlue : c == kBlack ? kBlack : kGreen;
    EXPECT_EQ(c, expected) << x;
  }
  EXPECT_EQ(seams, (std::vector<int>{12, 42, 72, 102}));
}

TEST_F(GroupBoxTest, HitTestingAnswersPartOneOnTheBarOnly) {
  ControlRef box = MakeBox(QRect(10, 10, 124, 24));
  struct Case {
    SInt16 h, v;
    ControlPartCode part;
  } cases[] = {{0, 0, 1}, {60, 12, 1}, {123, 23, 1}, {-1, 12, 0}, {124, 12, 0}, {60, 24, 0}, {60, -3, 0}};
  for (const Case& c : cases) {
    Utilities::Event hit = Utilities::Event::Create(kEventClassControl, kEventControlHitTest);
    hit.SetControl(box);
    hit.SetParameter<Utilities::eventParamMouseLocation>(Point{c.v, c.h});
    EXPECT_TRUE(box.SendEvent(hit));
    EXPECT_EQ(hit.GetParameter<Utilities::eventParamControlPart>(), c.part) << c.h << "," << c.v;
  }
}

// A field filling the box is drawn only inside the frame 5 pixels in,
// rounded at both ends; outside the box it is whole again, and back inside
// clipped again.
TEST_F(GroupBoxTest, AFieldInsideIsClippedToTheFrameAgainAfterItCameBack) {
  ControlRef box = MakeBox(QRect(10, 10, 200, 60));
  auto* field = new QLineEdit(box_);
  field->setGeometry(0, 0, 200, 60);
  QPalette palette = field->palette();
  palette.setColor(QPalette::Base, kField);
  field->setPalette(palette);
  field->show();
  ShowWindow();

  // Inside the frame: (100, 30) and (30, 30); outside it: the 5-pixel rim
  // and the corner the rounding takes off (frame radius 50 / 4).
  auto clipped = [&](const QImage& shot) {
    return At(shot, 100, 30) == kField && At(shot, 30, 30) == kField && At(shot, 3, 30) != kField &&
           At(shot, 100, 3) != kField && At(shot, 7, 7) != kField && At(shot, 196, 56) != kField;
  };
  QImage shot;
  EXPECT_TRUE(RunLoopUntil([&] { return clipped(shot = BoxShot("group-box-field.png")); }));
  // The rim shows the box's own drawing: the caps and the middle.
  EXPECT_EQ(At(shot, 2, 12), kRed);
  EXPECT_EQ(At(shot, 197, 12), kBlue);
  EXPECT_EQ(At(shot, 100, 2), kGreen);

  // Out of the box, in the same place in the window.
  field->setParent(top_.get());
  field->setGeometry(10, 10, 200, 60);
  field->show();
  EXPECT_FALSE(Utilities::ControlPropertyTag<EventHandlerRef>(ControlRef(QuoltControlFromWidget(field)),
                                                              Utilities::kApplicationPropertyCreator,
                                                              RoundedGroupBoxView::kSubviewClipTag)
                   .Exists());
  EXPECT_TRUE(RunLoopUntil([&] {
    shot = BoxShot("group-box-field-outside.png");
    return At(shot, 7, 7) == kField && At(shot, 100, 4) == kField && At(shot, 4, 30) == kField;
  }));

  // And back in.
  field->setParent(box_);
  field->setGeometry(0, 0, 200, 60);
  field->show();
  EXPECT_TRUE(RunLoopUntil([&] { return clipped(shot = BoxShot("group-box-field-again.png")); }));
  (void)box;
}

TEST_F(GroupBoxTest, SubviewsThatFillTheirBackgroundGetTheBoxStripes) {
  MakeBox(QRect(10, 10, 200, 60));
  auto* pane = new QWidget(box_);
  pane->setAutoFillBackground(true);
  pane->setGeometry(40, 30, 100, 20);
  pane->show();
  ShowWindow();
  QImage shot;
  // The 10.3-and-later stripes, for the system version registered.
  EXPECT_TRUE(RunLoopUntil([&] { return At(shot = BoxShot("group-box-stripes.png"), 90, 40) == kYellow; }));
}

TEST(GroupBoxResources, TheBundleImagesFitTogether) {
  std::string folder = std::string(std::getenv("QUOLT_SOURCE_DIR")) + "/resources/";
  QImage left(QString::fromStdString(folder + "rounded_groupbox_endcap_left.png"));
  QImage right(QString::fromStdString(folder + "rounded_groupbox_endcap_right.png"));
  QImage middle(QString::fromStdString(folder + "rounded_groupbox_midsection.png"));
  ASSERT_FALSE(left.isNull());
  ASSERT_FALSE(right.isNull());
  ASSERT_FALSE(middle.isNull());
  EXPECT_EQ(left.height(), middle.height());
  EXPECT_EQ(right.height(), middle.height());
  for (const char* stripes : {"rounded_groupbox_stripes_102.png", "rounded_groupbox_stripes_103.png"})
    EXPECT_FALSE(QImage(QString::fromStdString(folder + stripes)).isNull()) << stripes;
}

}  // namespace
