#include "ui/RoundedGroupBoxView.h"

#include "core/Errors.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "ui/DataTag.h"
#include "ui/ViewBindings.h"

#include <QBrush>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QRegion>
#include <QWidget>

#include <functional>
#include <stdexcept>
#include <string>

namespace Utilities {

namespace {

using namespace std::placeholders;

UInt32 g_system_version = 0;

// The bar's images, loaded on the first draw and kept for the run.
struct GroupBoxParts {
  QImage left_cap;
  QImage right_cap;
  QImage middle;
  QImage stripes;
};

QImage LoadBundleImage(const std::string& name) {
  const char* bundle = QuoltBundleGetPath(CFBundleGetMainBundle());
  if (bundle == nullptr) ThrowWithReport(OSError(fnfErr));
  QImage image(QString::fromStdString(std::string(bundle) + "/" + name + ".png"));
  if (image.isNull()) ThrowWithReport(std::runtime_error("Image resource " + name + " not found"));
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// A failed load leaves the parts unloaded, so the next draw tries again.
const GroupBoxParts& Parts() {
  static std::unique_ptr<GroupBoxParts> parts;
  if (!parts) {
    auto loaded = std::make_unique<GroupBoxParts>();
    loaded->left_cap = LoadBundleImage("rounded_groupbox_endcap_left");
    loaded->right_cap = LoadBundleImage("rounded_groupbox_endcap_right");
    loaded->middle = LoadBundleImage("rounded_groupbox_midsection");
    loaded->stripes =
        LoadBundleImage(g_system_version >= 0x1030 ? "rounded_groupbox_stripes_103" : "rounded_groupbox_stripes_102");
    parts = std::move(loaded);
  }
  return *parts;
}

QWidget* WidgetOf(const ControlRef& control) {
  QWidget* widget = QuoltWidgetOfControl(control.Get());
  if (widget == nullptr) ThrowIfOSStatus(errInvalidWindowRef);
  return widget;
}

ControlPropertyTag<EventHandlerRef> SubviewClip(const ControlRef& subview) {
  return ControlPropertyTag<EventHandlerRef>(subview, kApplicationPropertyCreator,
                                             RoundedGroupBoxView::kSubviewClipTag);
}

}  // namespace

RoundedGroupBoxView::RoundedGroupBoxView(const ControlRef& view) : view_(view) {
  InstallTypedEventHandler<kEventClassControl, kEventControlInitialize>(
      view, std::bind(&RoundedGroupBoxView::InitializeHandler, this, _2, _3));
  InstallTypedEventHandler<kEventClassControl, kEventControlAddedSubControl>(
      view, std::bind(&RoundedGroupBoxView::AddedSubControlHandler, this, _1, _2));
  InstallTypedEventHandler<kEventClassControl, kEventControlRemovingSubControl>(
      view, std::bind(&RoundedGroupBoxView::RemovingSubControlHandler, this, _1, _2));
  InstallTypedEventHandler<kEventClassControl, kEventControlApplyBackground>(
      view, std::bind(&RoundedGroupBoxView::ApplyBackgroundHandler, this, _1, _2, _3));
  InstallTypedEventHandler<kEventClassControl, kEventControlDraw>(
      view, std::bind(&RoundedGroupBoxView::DrawHandler, this, _1, _2));
  InstallTypedEventHandler<kEventClassControl, kEventControlHitTest>(
      view, std::bind(&RoundedGroupBoxView::HitTestHandler, this, _1, _2));
}

bool RoundedGroupBoxView::InitializeHandler(EventRef event, EventHandlerCallRef call) {
  CallNextEventHandler(call, event.Get());
  UInt32 features = event.GetOptionalParameter<eventParamControlFeatures>().value_or(0);
  event.SetParameter<eventParamControlFeatures>(features | kControlSupportsEmbedding | kControlHasSpecialBackground);
  return true;
}

// Events of views inside the box travel through it too; only its own count.
bool RoundedGroupBoxView::AddedSubControlHandler(ControlRef control, EventRef event) {
  if (control != view_) return false;
  ControlRef subview = event.GetParameter<eventParamControlSubview>();
  auto clip = SubviewClip(subview);
  if (!clip.Exists()) {
    EventHandlerRef installed = InstallTypedEventHandler<kEventClassControl, kEventControlDraw>(
        subview, std::bind(&RoundedGroupBoxView::SubviewDrawHandler, this, _1, _2, _3));
    clip.Set(installed);
  }
  return false;
}

bool RoundedGroupBoxView::RemovingSubControlHandler(ControlRef control, EventRef event) {
  if (control != view_) return false;
  ControlRef subview = event.GetParameter<eventParamControlSubview>();
  auto clip = SubviewClip(subview);
  if (clip.Exists()) {
    RemoveEventHandler(clip.GetValue());
    clip.Remove();
    // The clip was the box's: outside it the view draws whole again.
    WidgetOf(subview)->clearMask();
  }
  return false;
}

bool RoundedGroupBoxView::ApplyBackgroundHandler(ControlRef control, EventRef event, EventHandlerCallRef call) {
  if (control != view_) return false;
  CallNextEventHandler(call, event.Get());
  // Subviews that fill their background take it from the box's palette.
  QWidget* box = WidgetOf(view_);
  QPalette palette = box->palette();
  palette.setBrush(QPalette::Window, QBrush(Parts().stripes));
  box->setPalette(palette);
  return true;
}

bool RoundedGroupBoxView::DrawHandler(ControlRef control, EventRef event) {
  if (control != view_) return false;
  QPainter* painter = PainterOfContext(event.GetOptionalParameter<eventParamCGContextRef>().value_or(nullptr));
  if (painter == nullptr) return true;
  const GroupBoxParts& parts = Parts();
  QRect bounds = WidgetOf(view_)->rect();
  painter->drawImage(QPoint(bounds.left(), bounds.top()), parts.left_cap);
  painter->drawImage(QPoint(bounds.right() + 1 - parts.right_cap.width(), bounds.top()), parts.right_cap);

  painter->save();
  QRect clip(bounds.left() + parts.left_cap.width(), bounds.top(),
             bounds.width() - parts.left_cap.width() - parts.right_cap.width(), bounds.height());
  painter->setClipRect(clip.isValid() ? clip : QRect(), Qt::IntersectClip);
  // Too narrow a box has no middle: the caps overlap.
  for (QRect tile(clip.left(), bounds.top(), parts.middle.width(), parts.middle.height());
       clip.isValid() && parts.middle.width() > 0 && tile.intersects(clip); tile.translate(tile.width(), 0))
    painter->drawImage(tile.topLeft(), parts.middle);
  painter->restore();
  return true;
}

bool RoundedGroupBoxView::HitTestHandler(ControlRef control, EventRef event) {
  if (control != view_) return false;
  Point where = event.GetParameter<eventParamMouseLocation>();
  bool inside = WidgetOf(view_)->rect().contains(QPoint(where.h, where.v));
  event.SetParameter<eventParamControlPart>(inside ? ControlPartCode(1) : ControlPartCode(kControlNoPart));
  return true;
}

// The subview is clipped to the box's frame inset by kClipInset, rounded at
// both ends (corner ovals half the frame's height wide and high). The clip
// is the subview's mask, kept while it stays in the box; a changed mask
// repaints what it uncovers.
bool RoundedGroupBoxView::SubviewDrawHandler(ControlRef subview, EventRef event, EventHandlerCallRef call) {
  QWidget* widget = WidgetOf(subview);
  QWidget* box = WidgetOf(view_);
  QRectF frame = QRectF(box->rect()).adjusted(kClipInset, kClipInset, -kClipInset, -kClipInset);
  QPainterPath rounded;
  double radius = frame.height() / 4;
  if (frame.width() > 0 && frame.height() > 0) rounded.addRoundedRect(frame, radius, radius);
  QRegion clip(rounded.toFillPolygon().toPolygon());
  clip = clip.translated(-widget->pos()) & QRegion(widget->rect());
  // An empty mask would mean none at all: keep a view outside the frame
  // hidden with a mask that shows nothing of it.
  if (clip.isEmpty()) clip = QRegion(-1, -1, 1, 1);
  if (widget->mask() != clip) widget->setMask(clip);
  CallNextEventHandler(call, event.Get());
  return true;
}

void RegisterRoundedGroupBoxView(UInt32 systemVersion) {
  g_system_version = systemVersion;
  RegisterViewClass<RoundedGroupBoxView>();
}

}  // namespace Utilities
