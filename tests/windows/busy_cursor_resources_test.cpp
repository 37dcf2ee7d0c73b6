// The running courier's cursor resources: the program's own 'CURS' and
// 'crsr' frames show the courier images they were drawn from.
#include "platform/CoreFoundation/CoreFoundation.h"
#include "platform/HIToolbox/Cursors.h"
#include "prefs/Preference.h"
#include "prefs/Preferences.h"
#include "ui/Cursor.h"
#include "windows/transfer/BusyCursor.h"
#include "windows/transfer/TransferWindowModule.h"

#include <gtest/gtest.h>

#include <QBitmap>
#include <QCursor>
#include <QImage>
#include <QPixmap>

#include <cstdlib>
#include <string>

namespace {

std::string Resources() { return std::string(std::getenv("QUOLT_SOURCE_DIR")) + "/resources"; }

// The image a frame was drawn from, facing the frame's way.
QImage Courier(int frame, bool right) {
  QImage image(QString::fromStdString(Resources() + "/courier_cursor_24_" + std::to_string(frame) + ".png"));
  image = image.convertToFormat(QImage::Format_ARGB32);
  return right ? image.mirrored(true, false) : image;
}

bool Opaque(const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)) >= 128; }
bool Set(const QImage& bits, int x, int y) { return qGray(bits.pixel(x, y)) < 128; }
// Dark by the usual luminance weights (30% red, 59% green, 11% blue).
bool Dark(QRgb pixel) { return qRed(pixel) * 30 + qGreen(pixel) * 59 + qBlue(pixel) * 11 < 128 * 100; }

// A black-and-white frame: drawn where the image is opaque, black where it is dark.
void ExpectBlackAndWhite(const QCursor& shown, const QImage& image) {
  const QImage mask = shown.mask().toImage(), bits = shown.bitmap().toImage();
  ASSERT_EQ(mask.size(), QSize(16, 16));
  ASSERT_EQ(bits.size(), QSize(16, 16));
  int drawn = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      EXPECT_EQ(Set(mask, x, y), Opaque(image, x, y)) << x << "," << y;
      if (Opaque(image, x, y)) {
        EXPECT_EQ(Set(bits, x, y), Dark(image.pixel(x, y))) << x << "," << y;
      }
      drawn += Opaque(image, x, y);
    }
  EXPECT_GT(drawn, 20);
}

// A colour frame: the image's own colours where it is opaque, nothing elsewhere.
void ExpectColour(const QCursor& shown, const QImage& image) {
  const QImage pixels = shown.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(pixels.size(), QSize(16, 16));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      EXPECT_EQ(qAlpha(pixels.pixel(x, y)) != 0, Opaque(image, x, y)) << x << "," << y;
      if (Opaque(image, x, y)) {
        EXPECT_EQ(qRgb(255, 255, 255) & pixels.pixel(x, y), qRgb(255, 255, 255) & image.pixel(x, y)) << x << "," << y;
      }
    }
}

class BusyCursorResources : public testing::Test {
 protected:
  void SetUp() override { QuoltSetMainBundlePath(Resources().c_str()); }
  void TearDown() override {
    CourierSpeed.Set(saved_speed_);
    Utilities::Cursor::Arrow().Set();
  }
  PrefULong saved_speed_ = CourierSpeed.Get();
};

TEST_F(BusyCursorResources, EveryFrameShowsItsImageAndHotSpot) {
  struct Frames {
    short first;
    bool color, right;
  };
  // The hot spot is the courier's hand: h 1, v 8, mirrored to h 14 facing right.
  for (const Frames& set :
       {Frames{128, false, false}, Frames{133, false, true}, Frames{138, true, false}, Frames{143, true, true}}) {
    for (int frame = 1; frame <= 5; ++frame) {
      SCOPED_TRACE(testing::Message() << "resource " << set.first + frame - 1);
      Utilities::Cursor::FromResource(short(set.first + frame - 1), set.color).Set();
      const QCursor shown = QuoltCurrentCursor();
      EXPECT_EQ(shown.hotSpot(), QPoint(set.right ? 14 : 1, 8));
      if (set.color)
        ExpectColour(shown, Courier(frame, set.right));
      else
        ExpectBlackAndWhite(shown, Courier(frame, set.right));
    }
  }
}

TEST_F(BusyCursorResources, TheColourCourierRunsFromTheResources) {
  // Standing still, the courier shows its first frame at once.
  CourierSpeed.Set(0);
  start_courier_color_left();
  ExpectColour(QuoltCurrentCursor(), Courier(1, false));
  start_courier_color_right();
  EXPECT_EQ(QuoltCurrentCursor().hotSpot(), QPoint(14, 8));
  ExpectColour(QuoltCurrentCursor(), Courier(1, true));
  start_courier_bw_left();
  ExpectBlackAndWhite(QuoltCurrentCursor(), Courier(1, false));
}

}  // namespace
