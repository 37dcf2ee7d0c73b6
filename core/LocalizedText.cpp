/*
 * Looks up texts in the main bundle's tables, converting between UTF-8 strings and CFString on the
 * way in and out. The public functions all end in LookUp, which hands the bundle a marker object
 * as the default value and takes its return to mean a missing entry. The optional forms report
 * that as nothing, while LocalizeKey falls back to the key.
 */
#include "core/LocalizedText.h"

#include "core/Errors.h"
#include "platform/CoreFoundation/CoreFoundation.h"

#include <vector>

namespace {

// Passed to the bundle as the value of a missing key; only this very object,
// not a string that reads like it, means "no entry".
CFStringRef NotFoundMarker() {
  static const CFStringRef marker =
      CFStringCreateWithCString(nullptr, "Not localized (A431C190-6986-11D8-BBDA-000A95AEFF06)", kCFStringEncodingUTF8);
  return marker;
}
// Makes the marker during static initialisation; a lookup that comes earlier still gets it,
// through the function's own static.
[[maybe_unused]] const CFStringRef marker_at_startup = NotFoundMarker();

CFStringRef MakeString(const std::string& text) {
  return ThrowIfNil(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size()),
                                            kCFStringEncodingUTF8, false));
}

std::optional<std::string> LookUp(const std::string* table, const std::string& key) {
  CFStringRef key_string = MakeString(key);
  CFStringRef table_string = nullptr;
  try {
    if (table != nullptr) table_string = MakeString(*table);
  } catch (...) {
    // These are plain references with no owner object, so the key must be released by hand before
    // the exception leaves.
    CFRelease(key_string);
    ThrowWithReport();
  }
  CFStringRef result = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), key_string, NotFoundMarker(), table_string);
  CFRelease(key_string);
  if (table_string != nullptr) CFRelease(table_string);
  if (result == nullptr) return std::nullopt;
  // Pointers are compared, not text. The release gives back only the reference this lookup
  // received; the marker keeps the one from its creation.
  if (result == NotFoundMarker()) {
    CFRelease(result);
    return std::nullopt;
  }
  CFIndex length = CFStringGetLength(result);
  // The length counts UTF-16 units, so the buffer takes the UTF-8 upper bound and used gives the
  // real size. An empty translation comes back as an empty string, not as nothing.
  std::vector<UInt8> buffer(size_t(CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1));
  CFIndex used = 0;
  CFStringGetBytes(result, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false, buffer.data(),
                   CFIndex(buffer.size()), &used);
  CFRelease(result);
  return std::string(reinterpret_cast<const char*>(buffer.data()), size_t(used));
}

}  // namespace

std::optional<std::string> LookUpLocalizedString(const std::string& key) { return LookUp(nullptr, key); }

std::optional<std::string> LookUpLocalizedString(const std::string& table, const std::string& key) {
  return LookUp(&table, key);
}

std::string LocalizeKey(const std::string& key) {
  auto text = LookUpLocalizedString(key);
  return text ? *text : key;
}

std::string Localize(const char* key, const char*) { return LocalizeKey(key); }
