// The mouse cursor: theme cursors as Qt's cursor shapes, cursor resources
// (which the program has none of) and named image cursors. The current
// cursor is the application's override cursor; the arrow removes it, so
// that views show their own cursors again.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

class QCursor;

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

// An affine matrix as QuickTime keeps one: row vectors, [x y 1] * matrix.
struct MatrixRecord {
  double matrix[3][3];
};
void SetIdentityMatrix(MatrixRecord* m);
// Turns the matrix by degrees (clockwise on screen) about a point.
void RotateMatrix(MatrixRecord* m, double degrees, double aboutX, double aboutY);
// The image file turned by the matrix, registered under name. The hot spot
// names a pixel of the unturned image: its centre is turned, so that it
// lands on the same pixel of the turned image. cantFindHandler (-2003) for
// a file that is no image.
OSStatus QuoltRegisterImageFileCursor(const char* path, Point hotSpot, const MatrixRecord* matrix, const char* name);
// kQDCursorNotRegistered for a name never registered.
OSStatus QDSetNamedPixMapCursor(const char* name);

// The cursor shown now: the override cursor, or the arrow when there is none.
QCursor QuoltCurrentCursor();
// Shows a view's own cursor as the current one (the arrow removes it).
void QuoltShowCursor(const QCursor& cursor);
