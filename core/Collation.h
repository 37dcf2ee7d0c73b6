// Names in the order people expect (case-insensitive, numbers by value), and
// the user's decimal point for every number the program formats.
#pragma once

#include "platform/Files/Files.h"
#include "platform/UnicodeUtilities/UnicodeUtilities.h"

#include <locale>
#include <string>

// The order of the file browser: case-, width- and composition-insensitive,
// punctuation significant, digits compared as numbers.
constexpr UCCollateOptions kFinderCollateOptions = 0x3800E;
// Case-sensitive plain order; adding kUCCollateCaseInsensitiveMask gives 0x800E.
constexpr UCCollateOptions kPlainCollateOptions = 0x8006;

// For qsort of an array of FSSpec: the negated Finder order of the items'
// names, so the array comes out descending; items whose names cannot be read
// (missing items) sort to the end.
int compareFSSpecNames(const void* a, const void* b);

// Order of two UTF-8 texts in Finder order, or by their bytes with bytewise;
// throws OSError when the comparison fails.
int compareStringsLocalized(const char* a, const char* b, bool bytewise);

// The key of a UTF-8 text in the order compareStringsLocalized gives without
// bytewise: two keys compared by their unsigned bytes order their texts as it
// does, for sorting many texts with one collation each. The key holds no NUL
// byte. False when it cannot be made.
bool finderCollationKey(const char* text, std::string& key);

// Plain order, case-insensitive unless caseSensitive, with a case-sensitive
// second pass that orders texts equal but for case. A failure gives 1.
int compareStringsLocalizedOptions(const char* a, const char* b, bool caseSensitive);

// Number punctuation that overrides only the decimal point and thousands
// separator; the grouping stays empty, so numbers get no separators.
class numpunct_macos : public std::numpunct<char> {
 public:
  numpunct_macos(char decimalPoint, char thousandsSeparator, size_t refs = 0)
      : std::numpunct<char>(refs), decimalPoint_(decimalPoint), thousandsSeparator_(thousandsSeparator) {}

 protected:
  char do_decimal_point() const override { return decimalPoint_; }
  char do_thousands_sep() const override { return thousandsSeparator_; }

 private:
  char decimalPoint_;
  char thousandsSeparator_;
};

// The separators for a locale (an ICU name such as "de_DE"): the number
// formatter's when both are one byte, otherwise those of the international
// settings (the C library's radix character for the user's locale and the
// recorded thousands separator).
void chooseNumberPunctuation(const char* localeName, char* decimalPoint, char* thousandsSeparator);

// The global locale of the first call with the user's number punctuation;
// made once, a copy each time.
void makeNumpunctLocale(std::locale& locale);
