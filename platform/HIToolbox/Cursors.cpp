#include "platform/HIToolbox/Cursors.h"

#include "platform/HIToolbox/HIToolboxObjects.h"
#include "platform/ResourceManager/Resources.h"

#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QTransform>

#include <cmath>

#include <map>
#include <string>

namespace {

std::map<std::string, QCursor>& NamedCursors() {
  static std::map<std::string, QCursor> cursors;
  return cursors;
}

// One override cursor at most: a new cursor replaces the one shown.
void ShowCursor(const QCursor& cursor) {
  if (QGuiApplication::overrideCursor() != nullptr)
    QGuiApplication::changeOverrideCursor(cursor);
  else
    QGuiApplication::setOverrideCursor(cursor);
}

void ShowArrow() {
  while (QGuiApplication::overrideCursor() != nullptr) QGuiApplication::restoreOverrideCursor();
}

}  // namespace

// The Qt shape of a theme cursor kind; false for a kind there is none of.
static bool QuoltThemeCursorShape(ThemeCursor kind, Qt::CursorShape* shape) {
  switch (kind) {
    // Qt draws no menu mark on an arrow.
    case kThemeArrowCursor:
    case kThemeContextualMenuArrowCursor: *shape = Qt::ArrowCursor; break;
    case kThemeCopyArrowCursor: *shape = Qt::DragCopyCursor; break;
    case kThemeAliasArrowCursor: *shape = Qt::DragLinkCursor; break;
    case kThemeIBeamCursor: *shape = Qt::IBeamCursor; break;
    // Qt has no plus sign of its own; the cross is its nearest.
    case kThemeCrossCursor:
    case kThemePlusCursor: *shape = Qt::CrossCursor; break;
    case kThemeWatchCursor: *shape = Qt::WaitCursor; break;
    case kThemeSpinningCursor: *shape = Qt::BusyCursor; break;
    case kThemeClosedHandCursor: *shape = Qt::ClosedHandCursor; break;
    case kThemeOpenHandCursor: *shape = Qt::OpenHandCursor; break;
    // The counting hands are pointing hands that count clicks.
    case kThemePointingHandCursor:
    case kThemeCountingUpHandCursor:
    case kThemeCountingDownHandCursor:
    case kThemeCountingUpAndDownHandCursor: *shape = Qt::PointingHandCursor; break;
    case kThemeResizeLeftCursor:
    case kThemeResizeRightCursor:
    case kThemeResizeLeftRightCursor: *shape = Qt::SizeHorCursor; break;
    case kThemeResizeUpCursor:
    case kThemeResizeDownCursor:
    case kThemeResizeUpDownCursor: *shape = Qt::SizeVerCursor; break;
    // A drop that makes the item vanish does nothing here: the nearest Qt
    // meaning is the forbidden sign.
    case kThemeNotAllowedCursor:
    case kThemePoofCursor: *shape = Qt::ForbiddenCursor; break;
    default: return false;
  }
  return true;
}

OSStatus SetThemeCursor(ThemeCursor kind) {
  Qt::CursorShape shape = Qt::ArrowCursor;
  if (!QuoltThemeCursorShape(kind, &shape)) return themeBadCursorIndexErr;
  hitoolbox::EnsureApplication();
  if (shape == Qt::ArrowCursor)
    ShowArrow();
  else
    ShowCursor(QCursor(shape));
  return noErr;
}

CursHandle GetCursor(short) {
  QuoltSetResError(resNotFound);
  return nullptr;
}

CCrsrHandle GetCCursor(short) {
  QuoltSetResError(resNotFound);
  return nullptr;
}

OSStatus QDRegisterNamedPixMapCursor(const QImage& image, Point hotSpot, const char* name) {
  if (image.isNull() || name == nullptr) return paramErr;
  hitoolbox::EnsureApplication();
  NamedCursors().insert_or_assign(name, QCursor(QPixmap::fromImage(image), hotSpot.h, hotSpot.v));
  return noErr;
}

void SetIdentityMatrix(MatrixRecord* m) { *m = MatrixRecord{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}; }

namespace {

QTransform TransformOf(const MatrixRecord& m) {
  return QTransform(m.matrix[0][0], m.matrix[0][1], m.matrix[0][2], m.matrix[1][0], m.matrix[1][1], m.matrix[1][2],
                    m.matrix[2][0], m.matrix[2][1], m.matrix[2][2]);
}

void StoreTransform(const QTransform& t, MatrixRecord* m) {
  *m = MatrixRecord{{{t.m11(), t.m12(), t.m13()}, {t.m21(), t.m22(), t.m23()}, {t.m31(), t.m32(), t.m33()}}};
}

}  // namespace

void RotateMatrix(MatrixRecord* m, double degrees, double aboutX, double aboutY) {
  QTransform turn;
  turn.translate(aboutX, aboutY).rotate(degrees).translate(-aboutX, -aboutY);
  StoreTransform(TransformOf(*m) * turn, m);
}

OSStatus QuoltRegisterImageFileCursor(const char* path, Point hotSpot, const MatrixRecord* matrix, const char* name) {
  if (path == nullptr || matrix == nullptr || name == nullptr) return paramErr;
  QImageReader reader(QString::fromUtf8(path));
  QImage image = reader.read();
  if (image.isNull()) return cantFindHandler;
  // The turned image starts at its bounds' top-left corner, so the hot spot
  // is taken relative to it.
  QTransform transform = TransformOf(*matrix);
  QRectF bounds = transform.mapRect(QRectF(image.rect()));
  QImage turned = image.transformed(transform, Qt::FastTransformation).convertToFormat(QImage::Format_ARGB32);
  QPointF spot = transform.map(QPointF(hotSpot.h + 0.5, hotSpot.v + 0.5)) - bounds.topLeft();
  Point turnedSpot{static_cast<short>(std::floor(spot.y())), static_cast<short>(std::floor(spot.x()))};
  return QDRegisterNamedPixMapCursor(turned, turnedSpot, name);
}

OSStatus QDSetNamedPixMapCursor(const char* name) {
  if (name == nullptr) return paramErr;
  auto found = NamedCursors().find(name);
  if (found == NamedCursors().end()) return kQDCursorNotRegistered;
  ShowCursor(found->second);
  return noErr;
}

QCursor QuoltCurrentCursor() {
  const QCursor* shown = QGuiApplication::overrideCursor();
  return shown != nullptr ? *shown : QCursor(Qt::ArrowCursor);
}

void QuoltShowCursor(const QCursor& cursor) {
  if (cursor.shape() == Qt::ArrowCursor)
    ShowArrow();
  else
    ShowCursor(cursor);
}
