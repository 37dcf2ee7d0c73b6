// Unicode collation of the old platform, over ICU: the option masks the
// callers pass, and one comparison call.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

typedef UInt32 UCCollateOptions;

enum : UCCollateOptions {
  kUCCollateComposeInsensitiveMask = 1u << 1,
  kUCCollateWidthInsensitiveMask = 1u << 2,
  kUCCollateCaseInsensitiveMask = 1u << 3,
  kUCCollateDiacritInsensitiveMask = 1u << 4,
  kUCCollatePunctuationSignificantMask = 1u << 15,
  kUCCollateDigitsOverrideMask = 1u << 16,
  kUCCollateDigitsAsNumberMask = 1u << 17,
};

enum : OSStatus {
  kCollateAttributesNotFoundErr = -7100,
  kCollateInvalidOptions = -7101,
};

// Compares two UTF-16 texts under the options in the user's collation locale
// (LC_ALL, LC_COLLATE or LANG; ICU's root order for none). order is negative, 0 or positive; equivalent is set when
// the texts are equal under the options.
OSStatus UCCompareTextDefault(UCCollateOptions options, const UniChar* text1, UniCharCount length1,
                              const UniChar* text2, UniCharCount length2, Boolean* equivalent, SInt32* order);

// The user's locale for number punctuation, as an ICU locale name taken from
// LC_ALL, LC_NUMERIC or LANG; empty when the user chose none ("C", "POSIX").
const char* CurrentNumberLocaleName();

// The decimal and grouping separators of a locale as UTF-8 texts; false when
// the locale has no number formatter.
bool CopyNumberFormatterSeparators(const char* localeName, char (&decimal)[8], char (&grouping)[8]);
