// The mouse cursor: theme cursors as Qt's cursor shapes, cursor resources
// ('CURS' and 'crsr', read from the resource files) and named image cursors. The current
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

// A black-and-white cursor: 16 rows of 16 pixels, the leftmost pixel in a
// row's top bit. A pixel is black where data and mask are set, white where
// only the mask is, and not drawn where the mask is clear.
typedef SInt16 Bits16[16];
struct Cursor {
  Bits16 data;
  Bits16 mask;
  Point hotSpot;  // v, h
};
typedef Cursor* CursPtr;
typedef CursPtr* CursHandle;
typedef struct OpaqueColorCursorRecord** CCrsrHandle;

// A 'CURS' resource (the record above, big-endian) as a record of this
// machine. Null with ResError resNotFound when there is none, eofErr when
// the resource is shorter than the record. Each resource is read once; its
// handle lives as long as the program.
CursHandle GetCursor(short resourceID);
// A 'crsr' resource: the black-and-white cursor it carries and its colour
// pixel map (1, 2, 4 or 8 bits a pixel, with its colour table). A pixel map
// that does not fit the resource is passed over for the black-and-white
// cursor; a resource too short for that is eofErr.
CCrsrHandle GetCCursor(short resourceID);
// Make the cursor the current one.
void SetCursor(const Cursor* crsr);
void SetCCursor(CCrsrHandle cCrsr);
// The Qt cursors they show.
QCursor QuoltCursorOf(const Cursor& crsr);
QCursor QuoltColorCursorOf(CCrsrHandle cCrsr);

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
