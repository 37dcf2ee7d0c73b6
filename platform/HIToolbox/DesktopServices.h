// Screens, the keyboard's modifier state, the clipboard (scrap) and fonts,
// as the window utilities use them.
#pragma once

#include "platform/HIToolbox/MacWindows.h"

#include <string>

// ---- Screens -----------------------------------------------------------------------

typedef struct OpaqueGDevice* GDHandle;

// The screens in the system's order (the primary first); null after the last.
GDHandle DMGetFirstScreenDevice(Boolean activeOnly);
GDHandle DMGetNextScreenDevice(GDHandle device, Boolean activeOnly);
// The whole screen, in global coordinates; paramErr for a screen that is gone.
OSStatus QuoltGetScreenDeviceRect(GDHandle device, Rect* outRect);
// What windows may cover: the screen without the desktop's panels.
OSStatus GetAvailableWindowPositioningBounds(GDHandle device, Rect* outRect);

typedef UInt32 WindowConstrainOptions;
enum : WindowConstrainOptions {
  kWindowConstrainMayResize = 1u << 0,
  kWindowConstrainMoveRegardlessOfFit = 1u << 1,
  kWindowConstrainStandardOptions = kWindowConstrainMoveRegardlessOfFit,
};
// Moves (and with kWindowConstrainMayResize shrinks) the window so that the
// region lies on the screen that holds most of it, or the main screen.
OSStatus ConstrainWindowToScreen(WindowRef inWindowRef, WindowRegionCode inRegionCode, WindowConstrainOptions inOptions,
                                 const Rect* inScreenRect, Rect* outStructure);

// ---- Keyboard ------------------------------------------------------------------------

// The modifier keys held now (cmdKey for Ctrl, optionKey for Alt, shiftKey).
UInt32 GetCurrentKeyModifiers();

// ---- Clipboard -------------------------------------------------------------------------

typedef struct OpaqueScrapRef* ScrapRef;
typedef FourCharCode ScrapFlavorType;
typedef UInt32 ScrapFlavorFlags;

enum : ScrapFlavorType { kScrapFlavorTypeText = FOUR_CHAR_CODE("TEXT") };
enum : ScrapFlavorFlags { kScrapFlavorMaskNone = 0 };
enum : OSStatus {
  noScrapErr = -100,
  noTypeErr = -102,
  internalScrapErr = -4988,
  duplicateScrapFlavorErr = -4989,
  badScrapRefErr = -4990,
};

// The desktop's clipboard. 'TEXT' is its plain text as UTF-8; other flavors
// travel as data of their own type that only this program reads.
OSStatus GetCurrentScrap(ScrapRef* outScrap);
OSStatus ClearCurrentScrap();
OSStatus GetScrapFlavorFlags(ScrapRef scrap, ScrapFlavorType flavorType, ScrapFlavorFlags* flavorFlags);
OSStatus GetScrapFlavorSize(ScrapRef scrap, ScrapFlavorType flavorType, Size* byteCount);
// At most *byteCount bytes; *byteCount becomes the number read.
OSStatus GetScrapFlavorData(ScrapRef scrap, ScrapFlavorType flavorType, Size* byteCount, void* destination);
OSStatus PutScrapFlavor(ScrapRef scrap, ScrapFlavorType flavorType, ScrapFlavorFlags flavorFlags, Size flavorSize,
                        const void* flavorData);

struct ScrapFlavorInfo {
  ScrapFlavorType flavorType;
  ScrapFlavorFlags flavorFlags;
};
// The flavors on the clipboard: 'TEXT' first when there is text, then the
// program's own flavors in the clipboard's order.
OSStatus GetScrapFlavorCount(ScrapRef scrap, UInt32* infoCount);
// At most *infoCount entries; *infoCount becomes the number filled.
OSStatus GetScrapFlavorInfoList(ScrapRef scrap, UInt32* infoCount, ScrapFlavorInfo info[]);

// ---- Fonts -------------------------------------------------------------------------------

typedef UInt32 ATSUFontID;
typedef SInt16 FMFontFamily;
typedef UInt32 FontNameCode;
enum : FontNameCode { kFontFamilyName = 1, kFontStyleName = 2, kFontUniqueName = 3, kFontFullName = 4 };
enum : OSStatus { kATSUInvalidFontErr = -8796 };

// Installed fonts (family and style), numbered from 1 in the desktop's order.
UInt32 QuoltCountFonts();
// The name of that code as UTF-8 bytes; kATSUInvalidFontErr for no such font.
OSStatus QuoltGetFontName(ATSUFontID font, FontNameCode code, std::string* outName);
// The family of a font, numbered from 1; 0 for no such font.
FMFontFamily QuoltFontFamilyOf(ATSUFontID font);
// The font the desktop gives applications, by family name.
std::string QuoltApplicationFontFamily();

// ---- Control hiliting ----------------------------------------------------------------------

enum : ControlPartCode { kControlInactivePart = 255 };
// A part code shows that part pressed (buttons: the whole button); 0 shows
// none; 255 deactivates the control.
void HiliteControl(ControlRef theControl, ControlPartCode hiliteState);
// 255 for an inactive control, the pressed part, else 0.
ControlPartCode GetControlHilite(ControlRef theControl);
OSStatus ActivateControl(ControlRef inControl);
OSStatus DeactivateControl(ControlRef inControl);
Boolean IsControlActive(ControlRef inControl);
