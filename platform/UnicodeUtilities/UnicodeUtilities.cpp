#include "platform/UnicodeUtilities/UnicodeUtilities.h"
#include "platform/UnicodeUtilities/CollationKeys.h"

#include <unicode/coll.h>
#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr UCCollateOptions kKnownOptions = kUCCollateComposeInsensitiveMask | kUCCollateWidthInsensitiveMask |
                                           kUCCollateCaseInsensitiveMask | kUCCollateDiacritInsensitiveMask |
                                           kUCCollatePunctuationSignificantMask | kUCCollateDigitsOverrideMask |
                                           kUCCollateDigitsAsNumberMask;

// The ICU name of the locale the user chose for a category ("de_DE" of
// "de_DE.UTF-8@euro"); empty for none ("C", "POSIX"), which is ICU's root.
std::string LocaleFromEnvironment(const char* category) {
  std::string locale;
  for (const char* name : {"LC_ALL", category, "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) {
      locale = value;
      break;
    }
  }
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale == "C" || locale == "POSIX") locale.clear();
  return locale;
}

// Not ICU's default locale: for "C" that is en_US_POSIX, whose collation is
// the code point order.
std::string CollationLocaleName() { return LocaleFromEnvironment("LC_COLLATE"); }

// One collator per option set, made on first use; main thread only.
icu::Collator* CollatorFor(UCCollateOptions options) {
  static std::map<UCCollateOptions, std::unique_ptr<icu::Collator>> collators;
  auto found = collators.find(options);
  if (found != collators.end()) return found->second.get();

  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(
      icu::Collator::createInstance(icu::Locale(CollationLocaleName().c_str()), status));
  if (U_FAILURE(status) || !collator) return nullptr;
  // Case and width are tertiary differences and diacritics secondary ones in
  // ICU; the strength drops the levels that the options ignore.
  icu::Collator::ECollationStrength strength = icu::Collator::TERTIARY;
  if (options & kUCCollateCaseInsensitiveMask) strength = icu::Collator::SECONDARY;
  if (options & kUCCollateDiacritInsensitiveMask) strength = icu::Collator::PRIMARY;
  collator->setStrength(strength);
  collator->setAttribute(UCOL_NORMALIZATION_MODE, (options & kUCCollateComposeInsensitiveMask) ? UCOL_ON : UCOL_OFF,
                         status);
  collator->setAttribute(UCOL_ALTERNATE_HANDLING,
                         (options & kUCCollatePunctuationSignificantMask) ? UCOL_NON_IGNORABLE : UCOL_SHIFTED, status);
  collator->setAttribute(UCOL_NUMERIC_COLLATION, (options & kUCCollateDigitsAsNumberMask) ? UCOL_ON : UCOL_OFF, status);
  if (U_FAILURE(status)) return nullptr;
  return collators.emplace(options, std::move(collator)).first->second.get();
}

// Full-width forms of ASCII and the ideographic space, folded for a
// width-insensitive comparison that still sees case.
icu::UnicodeString Text(const UniChar* text, UniCharCount length, bool foldWidth) {
  icu::UnicodeString result(reinterpret_cast<const char16_t*>(text), int32_t(length));
  if (!foldWidth) return result;
  for (int32_t i = 0; i < result.length(); ++i) {
    char16_t c = result.charAt(i);
    if (c >= 0xFF01 && c <= 0xFF5E)
      result.setCharAt(i, char16_t(c - 0xFF01 + 0x21));
    else if (c == 0x3000)
      result.setCharAt(i, u' ');
  }
  return result;
}

}  // namespace

OSStatus UCCompareTextDefault(UCCollateOptions options, const UniChar* text1, UniCharCount length1,
                              const UniChar* text2, UniCharCount length2, Boolean* equivalent, SInt32* order) {
  if ((length1 && !text1) || (length2 && !text2)) return -50;
  if (options & ~kKnownOptions) return kCollateInvalidOptions;
  icu::Collator* collator = CollatorFor(options);
  if (!collator) return kCollateAttributesNotFoundErr;
  bool foldWidth = (options & kUCCollateWidthInsensitiveMask) && !(options & kUCCollateCaseInsensitiveMask);
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult result = collator->compare(Text(text1, length1, foldWidth), Text(text2, length2, foldWidth), status);
  if (U_FAILURE(status)) return kCollateAttributesNotFoundErr;
  SInt32 value = result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
  if (order) *order = value;
  if (equivalent) *equivalent = value == 0;
  return 0;
}

bool QuoltUCCollationKey(UCCollateOptions options, const UniChar* text, UniCharCount length, std::string& key) {
  key.clear();
  if (length && !text) return false;
  if (options & ~kKnownOptions) return false;
  icu::Collator* collator = CollatorFor(options);
  if (!collator) return false;
  // The same text the comparison sees.
  bool foldWidth = (options & kUCCollateWidthInsensitiveMask) && !(options & kUCCollateCaseInsensitiveMask);
  const icu::UnicodeString unicode = Text(text, length, foldWidth);
  key.resize(64);
  int32_t needed = collator->getSortKey(unicode, reinterpret_cast<uint8_t*>(key.data()), int32_t(key.size()));
  if (needed > int32_t(key.size())) {
    key.resize(size_t(needed));
    needed = collator->getSortKey(unicode, reinterpret_cast<uint8_t*>(key.data()), int32_t(key.size()));
  }
  if (needed <= 0) return false;
  // Without ICU's closing NUL: a key that is another's start sorts first,
  // as that NUL would have made it.
  key.resize(size_t(needed - 1));
  return true;
}

const char* CurrentNumberLocaleName() {
  static std::string name;
  name = LocaleFromEnvironment("LC_NUMERIC");
  return name.c_str();
}

bool CopyNumberFormatterSeparators(const char* localeName, char (&decimal)[8], char (&grouping)[8]) {
  if (!localeName || !*localeName) return false;
  UErrorCode status = U_ZERO_ERROR;
  icu::DecimalFormatSymbols symbols(icu::Locale(localeName), status);
  if (U_FAILURE(status)) return false;
  auto copy = [](const icu::UnicodeString& text, char(&out)[8]) {
    std::string utf8;
    text.toUTF8String(utf8);
    if (utf8.size() >= sizeof out) utf8.clear();
    std::memcpy(out, utf8.c_str(), utf8.size() + 1);
  };
  copy(symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol), decimal);
  copy(symbols.getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol), grouping);
  return true;
}
