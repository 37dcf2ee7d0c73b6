// Collation keys: a text's place in a collation order as bytes, for
// comparing one text with many.
#pragma once

#include "platform/UnicodeUtilities/UnicodeUtilities.h"

#include <string>

// Of this substitute: the collation key of a UTF-16 text under the options.
// Two keys, compared by their bytes as unsigned (std::string's order), order
// their texts as UCCompareTextDefault does. False when the options are
// unknown or no collator can be had.
bool QuoltUCCollationKey(UCCollateOptions options, const UniChar* text, UniCharCount length, std::string& key);
