// The mouse cursor: theme cursors as Qt's cursor shapes, cursor resources
// (which the program has none of) and named image cursors. The current
// cursor is the application's override cursor; the arrow removes it, so
// that views show their own cursors again.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <QCursor>

class QImage;

typedef UInt32 ThemeCursor;
enum : ThemeCursor {
  kThemeArrowCursor = 0,
  kThemeCopyArrowCursor = 1,
  kThemeAliasArrowCursor = 2,
  kThemeContextualMenuArrowCursor = 3,
  kThemeIBeamCursor = 4,
  kThemeCrossCursor = 5,
  kThemePlusCursor = 6,
  kThemeWatchCursor = 7,
  kThemeClosedHandCursor = 8,
  kThemeOpenHandCursor = 9,
  kThemePointingHandCursor = 10,
  kThemeCountingUpHandCursor = 11,
  kThemeCountingDownHandCursor = 12,
  kThemeCountingUpAndDownHandCursor = 13,
  kThemeSpinningCursor = 14,
  kThemeResizeLeftCursor = 15,
  kThemeResizeRightCursor = 16,
  kThemeResizeLeftRightCursor = 17,
  kThemeNotAllowedCursor = 18,
  kThemeResizeUpCursor = 19,
  kThemeResizeDownCursor = 20,
  kThemeResizeUpDownCursor = 21,
  kThemePoofCursor = 22
};

enum : OSStatus {
  themeBadCursorIndexErr = -30565,
  kQDCursorNotRegistered = -3951,
  // No image importer reads the file.
  cantFindHandler = -2003
};

// The Qt shape of a theme cursor kind; false for a kind there is none of.
bool QuoltThemeCursorShape(ThemeCursor kind, Qt::CursorShape* shape);
// themeBadCursorIndexErr for an unknown kind.
OSStatus SetThemeCursor(ThemeCursor kind);

// 'CURS' and 'crsr' resources: none exist, so both give null with ResError
// resNotFound.
typedef struct OpaqueCursorRecord** CursHandle;
typedef struct OpaqueColorCursorRecord** CCrsrHandle;
CursHandle GetCursor(short resourceID);
CCrsrHandle GetCCursor(short resourceID);

// Named image cursors: registering a name again replaces its cursor. The
// hot spot is in the image's pixels.
OSStatus QDRegisterNamedPixMapCursor(const QImage& image, Point hotSpot, const char* name);
// kQDCursorNotRegistered for a name never registered.
OSStatus QDSetNamedPixMapCursor(const char* name);

// The cursor shown now: the override cursor, or the arrow when there is none.
QCursor QuoltCurrentCursor();
