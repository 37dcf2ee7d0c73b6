/*
 * Orders names and texts by turning them into UTF-16 and handing them to the system's collation,
 * and picks the punctuation for formatted numbers. UTF-16 travels here as raw bytes in a
 * std::string, so unit counts are the size halved. The comparisons and the sort key must use the
 * same collation options wherever their orders are meant to agree. The number locale is built from
 * the formatter's separators or, failing that, from the C library and the recorded settings.
 */
#include "core/Collation.h"

#include "core/Errors.h"
#include "core/SystemSettings.h"
#include "core/TextEncodings.h"
#include "platform/UnicodeUtilities/CollationKeys.h"

#include <langinfo.h>
#include <clocale>
#include <cstring>
#include <string>

namespace {

bool ReadUnicodeName(const FSSpec* spec, HFSUniStr255& name) {
  FSRef ref;
  if (FSpMakeFSRef(spec, &ref) != noErr) return false;
  return FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, &name, nullptr, nullptr) == noErr;
}

OSStatus CompareUTF16(UCCollateOptions options, const std::string& a, const std::string& b, SInt32& order) {
  Boolean equivalent = false;
  return UCCompareTextDefault(options, reinterpret_cast<const UniChar*>(a.data()), UniCharCount(a.size() / 2),
                              reinterpret_cast<const UniChar*>(b.data()), UniCharCount(b.size() / 2), &equivalent,
                              &order);
}

// The UTF-16 form of an ASCII text is its bytes widened; false for any
// other text.
bool WidenASCII(const char* text, std::string& out) {
  const size_t length = std::strlen(text);
  out.resize(length * sizeof(UniChar));
  for (size_t i = 0; i < length; ++i) {
    // Plain char may be signed: the byte 0xC3 would then be negative and pass for ASCII. After a
    // false return the output is partly filled, so callers must replace it.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) return false;
    const UniChar unit = byte;
    std::memcpy(out.data() + i * sizeof unit, &unit, sizeof unit);
  }
  return true;
}

// The radix character of the user's numeric locale, read without changing
// the process's own locale.
char UserRadixCharacter() {
  locale_t user = newlocale(LC_NUMERIC_MASK, "", locale_t(0));
  if (!user) return '.';
  const char* radix = nl_langinfo_l(RADIXCHAR, user);
  // The radix text belongs to the locale object, so its character is copied before the locale is
  // freed. A radix of several bytes does not fit a char and gives '.'.
  char result = (radix && std::strlen(radix) == 1) ? radix[0] : '.';
  freelocale(user);
  return result;
}

}  // namespace

int compareFSSpecNames(const void* a, const void* b) {
  HFSUniStr255 nameA, nameB;
  if (!ReadUnicodeName(static_cast<const FSSpec*>(a), nameA)) return 1;
  if (!ReadUnicodeName(static_cast<const FSSpec*>(b), nameB)) return -1;
  SInt32 order = 0;
  Boolean equivalent = false;
  if (UCCompareTextDefault(kFinderCollateOptions, nameA.unicode, nameA.length, nameB.unicode, nameB.length, &equivalent,
                           &order) != noErr)
    return 0;
  return -order;
}

int compareStringsLocalized(const char* a, const char* b, bool bytewise) {
  // A long listing sorts by millions of comparisons of mostly ASCII names,
  // and going through a CFString for each cost more than the collation.
  thread_local std::string unicodeA, unicodeB;
  // When the first text is not ASCII the second is not widened at all, so both are converted again
  // below. The buffers are kept per thread to reuse their memory.
  const bool ascii = WidenASCII(a, unicodeA) && WidenASCII(b, unicodeB);
  if (!ascii) {
    unicodeA = UTF8ToUTF16String(a);
    unicodeB = UTF8ToUTF16String(b);
  }
  if (bytewise) return std::strcmp(a, b);
  SInt32 order = 0;
  OSStatus status = CompareUTF16(kFinderCollateOptions, unicodeA, unicodeB, order);
  if (status != noErr) ThrowWithReport(OSError(status));
  return order;
}

bool finderCollationKey(const char* text, std::string& key) {
  thread_local std::string unicode;
  if (!WidenASCII(text, unicode)) unicode = UTF8ToUTF16String(text);
  return QuoltUCCollationKey(kFinderCollateOptions, reinterpret_cast<const UniChar*>(unicode.data()),
                             UniCharCount(unicode.size() / 2), key);
}

int compareStringsLocalizedOptions(const char* a, const char* b, bool caseSensitive) {
  std::string unicodeA = UTF8ToUTF16String(a);
  std::string unicodeB = UTF8ToUTF16String(b);
  UCCollateOptions options =
      kPlainCollateOptions | (caseSensitive ? 0u : UCCollateOptions(kUCCollateCaseInsensitiveMask));
  SInt32 order = 0;
  if (CompareUTF16(options, unicodeA, unicodeB, order) != noErr) return 1;
  // Texts that differ only in case still need a stable order.
  if (!caseSensitive && order == 0 && CompareUTF16(kPlainCollateOptions, unicodeA, unicodeB, order) != noErr) return 1;
  return order;
}

void chooseNumberPunctuation(const char* localeName, char* decimalPoint, char* thousandsSeparator) {
  char decimal[8], grouping[8];
  // Both separators are taken or neither is: a grouping character such as the no-break space, two
  // bytes in UTF-8, sends the decimal point to the fallback as well.
  if (CopyNumberFormatterSeparators(localeName, decimal, grouping) && std::strlen(decimal) == 1 &&
      std::strlen(grouping) == 1) {
    *decimalPoint = decimal[0];
    *thousandsSeparator = grouping[0];
    return;
  }
  *decimalPoint = UserRadixCharacter();
  *thousandsSeparator = InternationalSettings.thousandsSeparator;
}

void makeNumpunctLocale(std::locale& locale) {
  // Built at the first call, so later changes to the global locale or the settings have no effect
  // on it. It is never deleted, and the locale owns the facet because its reference count starts
  // at 0.
  static std::locale* result = [] {
    std::locale base;  // the global locale of this moment
    char decimalPoint = '.', thousandsSeparator = ',';
    chooseNumberPunctuation(CurrentNumberLocaleName(), &decimalPoint, &thousandsSeparator);
    return new std::locale(base, new numpunct_macos(decimalPoint, thousandsSeparator));
  }();
  locale = *result;
}
