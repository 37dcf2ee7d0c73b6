#include "ui/ProgressDonutView.h"

#include "core/Assertions.h"
#include "core/Errors.h"
#include "ui/ViewBindings.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace Utilities {

namespace {

using namespace std::placeholders;

// A busy bar's stripes: one every 16 pixels of track, moved a pixel a phase.
constexpr int kBusyStripePeriod = 16;
constexpr int kBusyStripeWidth = 6;

int NextPowerOfTwo(int value) {
  unsigned v = unsigned(value) - 1;
  v |= v >> 1;
  v |= v >> 2;
  v |= v >> 4;
  v |= v >> 8;
  v |= v >> 16;
  return int(v + 1);
}

QWidget* WidgetOf(const ControlRef& control) {
  QWidget* widget = QuoltWidgetOfControl(control.Get());
  if (widget == nullptr) ThrowIfOSStatus(errInvalidWindowRef);
  return widget;
}

// One channel of a texel, sampled between the four nearest ones, the strip
// repeating in both directions.
struct Sampler {
  const QImage& image;

  QRgb Texel(int x, int y) const {
    int w = image.width(), h = image.height();
    x = ((x % w) + w) % w;
    y = ((y % h) + h) % h;
    return reinterpret_cast<const QRgb*>(image.constScanLine(y))[x];
  }

  // x and y in texels, texel centres at n + 0.5.
  void Sample(double x, double y, double rgba[4]) const {
    x -= 0.5;
    y -= 0.5;
    int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    double fx = x - x0, fy = y - y0;
    QRgb corners[4] = {Texel(x0, y0), Texel(x0 + 1, y0), Texel(x0, y0 + 1), Texel(x0 + 1, y0 + 1)};
    double weights[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    for (int c = 0; c < 4; ++c) rgba[c] = 0;
    for (int i = 0; i < 4; ++i) {
      rgba[0] += weights[i] * qRed(corners[i]);
      rgba[1] += weights[i] * qGreen(corners[i]);
      rgba[2] += weights[i] * qBlue(corners[i]);
      rgba[3] += weights[i] * qAlpha(corners[i]);
    }
  }
};

}  // namespace

ProgressDonutView::ProgressDonutView(const ControlRef& view) : view_(view) {
  InstallTypedEventHandler<kEventClassControl, kEventControlInitialize>(
      view, std::bind(&ProgressDonutView::InitializeHandler, this, _1));
  InstallTypedEventHandler<kEventClassControl, kEventControlGetData>(
      view, std::bind(&ProgressDonutView::GetDataHandler, this, _2));
  InstallTypedEventHandler<kEventClassControl, kEventControlSetData>(
      view, std::bind(&ProgressDonutView::SetDataHandler, this, _2));
  InstallTypedEventHandler<kEventClassControl, kEventControlValueFieldChanged>(
      view, std::bind(&ProgressDonutView::ValueFieldChangedHandler, this, _1));
  InstallTypedEventHandler<kEventClassControl, kEventControlDraw>(
      view, std::bind(&ProgressDonutView::DrawHandler, this, _1, _2));
  InstallTypedEventHandler<kEventClassControl, kEventControlVisibilityChanged>(
      view, std::bind(&ProgressDonutView::VisibilityChangedHandler, this, _1, _2));
  InstallTypedEventHandler<kEventClassControl, kEventControlHitTest>(
      view, std::bind(&ProgressDonutView::HitTestHandler, this, _1, _2));
}

ProgressDonutView::~ProgressDonutView() {
  RemoveTimer();
  post_process_ = nullptr;
}

bool ProgressDonutView::InitializeHandler(ControlRef) { return true; }

bool ProgressDonutView::GetDataHandler(EventRef event) {
  if (event.GetParameter<eventParamControlDataTag>() != kControlProgressBarIndeterminateTag) return false;
  QUOLT_ASSERT(event.GetParameter<eventParamControlDataBufferSize>() == sizeof(UInt8));
  auto* buffer = static_cast<UInt8*>(event.GetParameter<eventParamControlDataBuffer>());
  if (buffer != nullptr) *buffer = indeterminate_ ? 1 : 0;
  return true;
}

bool ProgressDonutView::SetDataHandler(EventRef event) {
  UInt32 tag = event.GetParameter<eventParamControlDataTag>();
  if (tag != kControlProgressBarIndeterminateTag && tag != kProgressDonutAlphaTag &&
      tag != kProgressDonutPostProcessTag)
    return false;
  SInt32 size = event.GetParameter<eventParamControlDataBufferSize>();
  const void* buffer = event.GetParameter<eventParamControlDataBuffer>();
  QUOLT_ASSERT(buffer != nullptr);
  switch (tag) {
    case kControlProgressBarIndeterminateTag:
      // A Boolean or a 4-byte big-endian number: the last byte counts.
      QUOLT_ASSERT(size == sizeof(UInt8) || size == sizeof(UInt32));
      indeterminate_ = static_cast<const UInt8*>(buffer)[size - 1] != 0;
      view_.Invalidate();
      return true;
    case kProgressDonutAlphaTag:
      QUOLT_ASSERT(size == sizeof(float));
      std::memcpy(&alpha_, buffer, sizeof alpha_);
      view_.Invalidate();
      return true;
    case kProgressDonutPostProcessTag:
      QUOLT_ASSERT(size == sizeof(DrawPostProcessHandler));
      post_process_ = *static_cast<const DrawPostProcessHandler*>(buffer);
      return true;
  }
  return false;
}

// A shown ring redraws through its invalidation; a hidden one still feeds
// its post-process function.
bool ProgressDonutView::ValueFieldChangedHandler(ControlRef control) {
  if (control != view_) return false;
  if (!WidgetOf(view_)->isVisible()) Render(nullptr);
  return false;
}

bool ProgressDonutView::DrawHandler(ControlRef control, EventRef event) {
  if (control != view_) return false;
  Render(PainterOfContext(event.GetOptionalParameter<eventParamCGContextRef>().value_or(nullptr)));
  return true;
}

bool ProgressDonutView::VisibilityChangedHandler(ControlRef control, EventRef) {
  if (control != view_) return false;
  RemoveTimer();
  if (WidgetOf(view_)->isVisible()) {
    timer_ = InstallTimer(EventLoopRef::GetMain(), 0, kPhaseInterval, [this](EventLoopTimerRef) {
      ++phase_;
      view_.Invalidate();
    });
  }
  return false;
}

bool ProgressDonutView::HitTestHandler(ControlRef control, EventRef event) {
  if (control != view_) return false;
  Point where = event.GetParameter<eventParamMouseLocation>();
  bool inside = WidgetOf(view_)->rect().contains(QPoint(where.h, where.v));
  event.SetParameter<eventParamControlPart>(inside ? ControlPartCode(1) : ControlPartCode(kControlNoPart));
  return true;
}

void ProgressDonutView::RemoveTimer() {
  if (timer_ == nullptr) return;
  Utilities::RemoveTimer(EventLoopRef::GetMain(), timer_);
  timer_ = nullptr;
}

// The strip and the ring's image are made again only when the style's bar
// thickness or the view's size changes.
void ProgressDonutView::Prepare() {
  QWidget* widget = WidgetOf(view_);
  QStyleOptionProgressBar option;
  option.initFrom(widget);
  option.state |= QStyle::State_Horizontal;
  QFontMetrics metrics(widget->font());
  int thickness =
      widget->style()
          ->sizeFromContents(QStyle::CT_ProgressBar, &option, QSize(kStripLength, metrics.height() + 8), widget)
          .height();
  if (thickness < 2) ThrowWithReport(OSError(paramErr));

  QSize strip(kStripLength, thickness);
  if (strip_.isNull() || strip != strip_size_) {
    strip_world_size_ = QSize(NextPowerOfTwo(strip.width()), NextPowerOfTwo(strip.height()));
    strip_ = QImage(strip_world_size_, QImage::Format_ARGB32);
    strip_.fill(Qt::white);
    strip_size_ = strip;
  }
  QSize ring = widget->size();
  if (ring_.isNull() || ring != ring_size_) {
    ring_ = QImage(ring, QImage::Format_ARGB32);
    ring_size_ = ring;
  }
}

// The style's progress track, in the state of the view: determinate from
// its minimum, maximum and value; busy with stripes moved by the phase.
void ProgressDonutView::DrawStrip() {
  QWidget* widget = WidgetOf(view_);
  QStyleOptionProgressBar option;
  option.initFrom(widget);
  option.state |= QStyle::State_Horizontal;
  option.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
  if (!widget->isActiveWindow()) {
    option.state &= ~QStyle::State_Active;
    option.palette.setCurrentColorGroup(QPalette::Inactive);
  }
  if (!view_.IsEnabled()) {
    option.state &= ~QStyle::State_Enabled;
    option.palette.setCurrentColorGroup(QPalette::Disabled);
  }
  option.textVisible = false;
  QRect track(QPoint(0, 0), strip_size_);

  strip_.fill(Qt::white);
  QPainter painter(&strip_);
  option.rect = track;
  if (indeterminate_) {
    // A full bar with stripes that the phase moves: the style's own busy
    // bar runs on an animation clock of its own instead.
    option.minimum = 0;
    option.maximum = option.progress = 1;
    widget->style()->drawControl(QStyle::CE_ProgressBar, &option, &painter, nullptr);
    QColor stripe = option.palette.color(QPalette::Highlight).lighter(140);
    stripe.setAlpha(140);
    int height = track.height();
    painter.setClipRect(track.adjusted(1, 1, -1, -1));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(stripe, kBusyStripeWidth));
    int offset = int(phase_ % kBusyStripePeriod);
    for (int x = offset - height - kBusyStripePeriod; x < track.width() + height; x += kBusyStripePeriod)
      painter.drawLine(QPointF(x, height), QPointF(x + height, 0));
  } else {
    option.minimum = view_.GetMinimum();
    // An empty range is no busy bar here: nothing done.
    option.maximum = std::max(view_.GetMaximum(), option.minimum + 1);
    option.progress = std::clamp(view_.GetValue(), option.minimum, option.maximum);
    widget->style()->drawControl(QStyle::CE_ProgressBar, &option, &painter, nullptr);
  }
}

// Six bands from a third of the radius to all of it, 64 segments round, the
// first pointing down and turning anticlockwise, one strip column per
// segment (columns 1 to 65); the strip's bottom row at the inner edge and
// its top row at the outer one. Rows come out bottom first, as the picture
// is read back. Band 0's inner and band 5's outer edge fade out.
void ProgressDonutView::WrapStrip() {
  const int width = ring_size_.width(), height = ring_size_.height();
  const int thickness = strip_size_.height();
  const double opacity = 1.0 - alpha_;
  const double inner = 1.0 / 3, bandWidth = (1.0 - inner) / kBands;
  const double step = 2 * std::numbers::pi / kSegments;
  Sampler sampler{strip_};
  for (int row = 0; row < height; ++row) {
    auto* line = reinterpret_cast<QRgb*>(ring_.scanLine(row));
    double y = -1 + (row + 0.5) * 2 / height;
    for (int column = 0; column < width; ++column) {
      double x = -1 + (column + 0.5) * 2 / width;
      double r = std::hypot(x, y);
      if (r < inner || r > 1) {
        line[column] = qRgba(255, 255, 255, 0);
        continue;
      }
      int band = std::min(kBands - 1, int((r - inner) / bandWidth));
      double across = (r - inner - band * bandWidth) / bandWidth;
      double innerAlpha = band == 0 ? 0 : opacity;
      double outerAlpha = band == kBands - 1 ? 0 : opacity;
      double vertexAlpha = innerAlpha + (outerAlpha - innerAlpha) * across;

      double angle = std::atan2(x, -y);
      if (angle < 0) angle += 2 * std::numbers::pi;
      double s = 1 + angle / step;
      double t = (thickness - 1) - (thickness - 2) * (r - inner) / (1 - inner);
      double rgba[4];
      sampler.Sample(s, t, rgba);
      auto channel = [](double value) { return std::clamp(int(std::lround(value)), 0, 255); };
      line[column] = qRgba(channel(rgba[0]), channel(rgba[1]), channel(rgba[2]), channel(rgba[3] * vertexAlpha));
    }
  }
}

void ProgressDonutView::Render(QPainter* painter) {
  // A view without room has no ring to show or hand on.
  if (WidgetOf(view_)->size().isEmpty()) return;
  Prepare();
  DrawStrip();
  WrapStrip();
  if (painter != nullptr) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(QRect(QPoint(0, 0), ring_size_), ring_);
    painter->restore();
  }
  if (post_process_) post_process_(ring_);
}

void RegisterProgressDonutView() { RegisterViewClass<ProgressDonutView>(); }

}  // namespace Utilities
