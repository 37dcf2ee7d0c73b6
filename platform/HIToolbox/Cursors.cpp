#include "platform/HIToolbox/Cursors.h"

#include "platform/HIToolbox/HIToolboxObjects.h"
#include "platform/ResourceManager/Resources.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>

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

bool QuoltThemeCursorShape(ThemeCursor kind, Qt::CursorShape* shape) {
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
