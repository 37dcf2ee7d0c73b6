/*
 * Moves text between Core Foundation strings and UTF-8 and words the error that a checked
 * conversion throws. Going out, a worst-case buffer is filled and only the bytes reported as used
 * are kept. Coming in, the stream operators take all that is left of the stream, spaces included,
 * and pass it through MakeCFString, so text that is not UTF-8 throws there instead of failing the
 * stream.
 */
#include "core/CFObject.h"

#include <istream>
#include <iterator>
#include <ostream>
#include <vector>

namespace Utilities {

std::string CFTypeDescription(CFTypeID type_id) {
  CFStringRef description = CFCopyTypeIDDescription(type_id);
  if (description == nullptr) return "CFType";
  std::string text = CFStringToUTF8(description);
  CFRelease(description);
  return text;
}

void CheckCFType(CFTypeRef object, CFTypeID wanted) {
  CFTypeID actual = CFGetTypeID(object);
  if (actual != wanted)
    ThrowWithReport(
        std::runtime_error("Cannot convert from " + CFTypeDescription(actual) + " to " + CFTypeDescription(wanted)));
}

void CFStringToUTF8(std::ostream& stream, CFStringRef string) {
  CFIndex length = CFStringGetLength(string);
  // Room for one unit more than the length, so the buffer is not empty even for an empty string.
  std::vector<UInt8> buffer(size_t(CFStringGetMaximumSizeForEncoding(length + 1, kCFStringEncodingUTF8)));
  CFIndex used = 0;
  CFStringGetBytes(string, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false, buffer.data(),
                   CFIndex(buffer.size()), &used);
  stream.write(reinterpret_cast<const char*>(buffer.data()), used);
}

std::string CFStringToUTF8(CFStringRef string) {
  CFIndex length = CFStringGetLength(string);
  std::vector<UInt8> buffer(size_t(CFStringGetMaximumSizeForEncoding(length + 1, kCFStringEncodingUTF8)));
  CFIndex used = 0;
  CFStringGetBytes(string, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false, buffer.data(),
                   CFIndex(buffer.size()), &used);
  return std::string(reinterpret_cast<const char*>(buffer.data()), size_t(used));
}

}  // namespace Utilities

namespace Whisper {

MCFObject<CFStringRef> MakeCFString(const std::string& text) {
  // The Create call hands over its reference, hence adopt is true; a null result throws in the
  // holder's constructor.
  return MCFObject<CFStringRef>(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                                        CFIndex(text.size()), kCFStringEncodingUTF8, false),
                                true);
}

std::ostream& operator<<(std::ostream& stream, const MCFObject<CFStringRef>& string) {
  if (string.Get() != nullptr) Utilities::CFStringToUTF8(stream, string.Get());
  return stream;
}

std::istream& operator>>(std::istream& stream, MCFObject<CFStringRef>& string) {
  std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  string = MakeCFString(text);
  return stream;
}

}  // namespace Whisper

std::istream& operator>>(std::istream& stream, HFSUniStr255& name) {
  std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  Whisper::MCFObject<CFStringRef> string = Whisper::MakeCFString(text);
  CFIndex length = CFStringGetLength(string.Get());
  // The length counts UTF-16 units, so a character outside the basic plane counts twice. On
  // failure the name is left as it was.
  if (length > 255) {
    stream.setstate(std::ios::failbit);
    return stream;
  }
  name.length = UInt16(length);
  CFStringGetCharacters(string.Get(), CFRangeMake(0, length), name.unicode);
  return stream;
}
