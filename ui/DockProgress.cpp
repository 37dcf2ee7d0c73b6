#include "ui/DockProgress.h"

#include "core/Errors.h"
#include "core/Icon.h"
#include "platform/HIToolbox/Controls.h"
#include "platform/HIToolbox/MacWindows.h"
#include "ui/ControlData.h"
#include "ui/Event.h"
#include "ui/IBNib.h"
#include "ui/ProgressDonutView.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QVariantMap>

#include <algorithm>

namespace {

// Registered once for the process and kept until it ends.
const Utilities::Icon& ApplicationIcon() {
  static const Utilities::Icon icon =
      Utilities::Icon::FromBundleResource(FOUR_CHAR_CODE("APPL"), FOUR_CHAR_CODE("QuLT"), "Quolt");
  return icon;
}

void SetApplicationIcon(const QImage& image) { QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(image))); }

}  // namespace

SInt16 dock_ring_value(double fraction) {
  // Beyond 1 the product would pass 32767 and wrap negative.
  const double clamped = std::clamp(fraction, 0.0, 1.0);
  return SInt16(double(DockProgress::kRingMaximum) * clamped);
}

namespace {
// Kept until the process ends: its window is never closed before that.
DockProgress* g_progress = nullptr;
}  // namespace

DockProgress& DockProgress::Get() {
  if (g_progress == nullptr) g_progress = new DockProgress;
  return *g_progress;
}

DockProgress* DockProgress::Existing() { return g_progress; }

void DockProgress::DisposeInstance() {
  delete g_progress;
  g_progress = nullptr;
}

DockProgress::DockProgress()
    : window(IBNib("Quolt").CreateWindow("DockProgress")), ring(window.GetControlByID(Utilities::ControlID(0))) {
  ring.SetMaximum(kRingMaximum);
  ring.Hide();
  const float alpha = 0.2f;
  ring.SetData(kControlEntireControl, Utilities::kProgressDonutAlphaTag, sizeof alpha, &alpha);
  const Utilities::DrawPostProcessHandler handler = [this](const QImage& picture) { Draw(picture); };
  ring.SetData(kControlEntireControl, Utilities::kProgressDonutPostProcessTag, sizeof handler, &handler);
  iconImage = QImage(kTileSize, kTileSize, QImage::Format_ARGB32_Premultiplied);
  iconImage.fill(Qt::transparent);
  QPainter painter(&iconImage);
  painter.drawImage(QRect(0, 0, kTileSize, kTileSize), QuoltIconRefCreateImage(ApplicationIcon().Get(), kTileSize));
  painter.end();
  tile = iconImage;
}

DockProgress::~DockProgress() {
  // The ring outlives nothing of ours: it must not call back into a gone object.
  const Utilities::DrawPostProcessHandler none;
  ring.SetData(kControlEntireControl, Utilities::kProgressDonutPostProcessTag, sizeof none, &none);
  owner.reset();
}

void DockProgress::Update(const Utilities::WindowRef& window_, double fraction) {
  // An owner closed without giving the icon back owns nothing any more.
  if (owner && QuoltWidgetOfWindow(owner->Get()) == nullptr) owner.reset();
  if (owner && owner->Get() != window_.Get() && window_.IsBehind(*owner)) return;
  owner = window_;
  const UInt8 busy = fraction < 0 ? 1 : 0;
  ring.SetData(kControlEntireControl, kControlProgressBarIndeterminateTag, sizeof busy, &busy);
  const SInt32 before = ring.GetValue();
  if (fraction >= 0) {
    ring.SetValue(dock_ring_value(fraction));
    lastProgress = double(ring.GetValue()) / kRingMaximum;
  }
  ring.Show();
  // A hidden ring draws when its value changes; otherwise it is asked to.
  if (ring.GetValue() == before) {
    Utilities::Event changed = Utilities::Event::Create(kEventClassControl, kEventControlValueFieldChanged);
    ::ControlRef raw = ring.Get();
    SetEventParameter(changed.Get(), kEventParamDirectObject, typeControlRef, sizeof raw, &raw);
    ring.SendEvent(changed);
  }
  SendLauncherEntry(true, lastProgress);
}

void DockProgress::Restore(const Utilities::WindowRef& window_) {
  if (!owner || owner->Get() != window_.Get()) return;
  owner.reset();
  ring.Hide();
  tile = iconImage;
  SetApplicationIcon(iconImage);
  SendLauncherEntry(false, lastProgress);
}

void DockProgress::Draw(const QImage& picture) {
  // A picture drawn after the owner gave the icon back is not shown.
  if (!owner) return;
  QImage next = iconImage;
  QPainter painter(&next);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRect(kTileSize / 2, kTileSize / 2, kTileSize / 2, kTileSize / 2), picture);
  painter.end();
  tile = next;
  SetApplicationIcon(tile);
}

void DockProgress::SendLauncherEntry(bool visible, double progress) const {
  // Without a session bus there is no launcher to tell.
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage signal =
      QDBusMessage::createSignal(QStringLiteral("/com/canonical/unity/launcherentry/quolt"),
                                 QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
  QVariantMap properties;
  properties.insert(QStringLiteral("progress"), progress);
  properties.insert(QStringLiteral("progress-visible"), visible);
  signal << QString::fromLatin1(kApplicationURI) << properties;
  bus.send(signal);
}
