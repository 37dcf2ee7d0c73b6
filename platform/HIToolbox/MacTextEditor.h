// The text engine of read-only text views: a view of a nib window that holds
// text (a plain-text editor widget) gives its text object, whose offsets
// count UTF-16 units, line ends included.
#pragma once

#include "platform/HIToolbox/Controls.h"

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
