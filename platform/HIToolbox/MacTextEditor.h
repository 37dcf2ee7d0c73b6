// The text engine of read-only text views: a view of a nib window that holds
// text (a plain-text editor widget) gives its text object, whose offsets
// count UTF-16 units, line ends included.
#pragma once

#include "platform/HIToolbox/Controls.h"

#include <string>

typedef struct OpaqueTXNObject* TXNObject;
typedef UInt32 TXNOffset;
typedef OSType TXNDataType;
typedef OptionBits TXNMatchOptions;

enum : TXNOffset {
  kTXNStartOffset = 0,
  kTXNEndOffset = 0x7FFFFFFF,
};

enum : TXNDataType {
  kTXNTextData = FOUR_CHAR_CODE("TEXT"),         // bytes read as Mac Roman
  kTXNUnicodeTextData = FOUR_CHAR_CODE("utxt"),  // UTF-16 in the machine's order
};

enum : TXNMatchOptions {
  kTXNIgnoreCaseMask = 1u << 0,
  kTXNEntireWordMask = 1u << 1,
};

enum : OSStatus {
  kTXNNoMatchErr = -22008,
  kTXNInvalidRunIndex = -22016,
  kTXNOutsideOfLineErr = -22010,
  kTXNInvalidTXNObjectErr = -22002,
};

// Null for a view that holds no text.
TXNObject HITextViewGetTXNObject(HIViewRef inTextView);
// Replaces the text between the offsets (kTXNEndOffset: the end) by the data;
// the user's selection stays on the same text.
OSStatus TXNSetData(TXNObject iTXNObject, TXNDataType iDataType, const void* iDataPtr, ByteCount iDataSize,
                    TXNOffset iStartOffset, TXNOffset iEndOffset);
// The size of the text in bytes of UTF-16.
ByteCount TXNDataSize(TXNObject iTXNObject);
void TXNGetSelection(TXNObject iTXNObject, TXNOffset* oStartOffset, TXNOffset* oEndOffset);
OSStatus TXNSetSelection(TXNObject iTXNObject, TXNOffset iStartOffset, TXNOffset iEndOffset);
Boolean TXNIsSelectionEmpty(TXNObject iTXNObject);
// Scrolls so that the end (or the start) of the selection shows.
void TXNShowSelection(TXNObject iTXNObject, Boolean iShowEnd);
// The first match of the UTF-16 text between the offsets; kTXNEndOffset for
// both when there is none.
OSStatus TXNFind(TXNObject iTXNObject, const UniChar* iText, UniCharCount iLength, TXNMatchOptions iOptions,
                 TXNOffset iStartSearchOffset, TXNOffset iEndSearchOffset, TXNOffset* oStartMatchOffset,
                 TXNOffset* oEndMatchOffset);

// The text between the offsets as UTF-8.
OSStatus QuoltTXNGetText(TXNObject iTXNObject, TXNOffset iStartOffset, TXNOffset iEndOffset, std::string* oText);

typedef UInt16 TXNScrollUnit;
enum : TXNScrollUnit {
  kTXNScrollUnitsInPixels = 0,
  kTXNScrollUnitsInLines = 1,
  kTXNScrollUnitsInViewRects = 2,
};
// Vertical scrolling only: 0x7FFFFFFF pixels reach the bottom, 0x80000001
// the top.
OSStatus TXNScroll(TXNObject iTXNObject, TXNScrollUnit iVerticalScrollUnit, TXNScrollUnit iHorizontalScrollUnit,
                   SInt32* ioVerticalDelta, SInt32* ioHorizontalDelta);

// The one font of a view: by family name, else the system's fixed-width
// font; size in points.
OSStatus QuoltTXNSetFont(TXNObject iTXNObject, const std::string& iFamily, double iPointSize);
// The family the view shows (after the fall-back).
std::string QuoltTXNGetFontFamily(TXNObject iTXNObject);
// The advance of a space in the view's font, in pixels: the width of 40
// spaces / 40.
double QuoltTXNSpaceWidth(TXNObject iTXNObject);
// The single left tab stop, in pixels.
OSStatus QuoltTXNSetTabStop(TXNObject iTXNObject, UInt16 iPixels);
UInt16 QuoltTXNGetTabStop(TXNObject iTXNObject);
// Margins on every side, in pixels.
OSStatus QuoltTXNSetMargins(TXNObject iTXNObject, SInt16 iMargin);
