// Holders of Core Foundation objects and checked conversions of their values.
#pragma once

#include "core/Errors.h"
#include "platform/CoreFoundation/CoreFoundation.h"

#include <iosfwd>
#include <string>
#include <type_traits>

namespace Utilities {

template <class T>
struct CFTypeTraits;

#define QUOLT_CF_TYPE_TRAITS(Type, get_type_id)           \
  template <>                                             \
  struct CFTypeTraits<Type> {                             \
    static CFTypeID GetTypeID() { return get_type_id(); } \
  }

QUOLT_CF_TYPE_TRAITS(CFStringRef, CFStringGetTypeID);
QUOLT_CF_TYPE_TRAITS(CFMutableStringRef, CFStringGetTypeID);
QUOLT_CF_TYPE_TRAITS(CFNumberRef, CFNumberGetTypeID);
QUOLT_CF_TYPE_TRAITS(CFBooleanRef, CFBooleanGetTypeID);
QUOLT_CF_TYPE_TRAITS(CFDataRef, CFDataGetTypeID);
QUOLT_CF_TYPE_TRAITS(CFArrayRef, CFArrayGetTypeID);
QUOLT_CF_TYPE_TRAITS(CFMutableArrayRef, CFArrayGetTypeID);
QUOLT_CF_TYPE_TRAITS(CFDictionaryRef, CFDictionaryGetTypeID);
QUOLT_CF_TYPE_TRAITS(CFMutableDictionaryRef, CFDictionaryGetTypeID);
QUOLT_CF_TYPE_TRAITS(CFUUIDRef, CFUUIDGetTypeID);

// The text of a type's description, such as "CFNumber".
std::string CFTypeDescription(CFTypeID type_id);

// Throws std::runtime_error "Cannot convert from X to Y" when the object is
// not of the wanted type.
void CheckCFType(CFTypeRef object, CFTypeID wanted);

// A CF string's text in UTF-8; a character that cannot be converted ends it.
void CFStringToUTF8(std::ostream& stream, CFStringRef string);
std::string CFStringToUTF8(CFStringRef string);

}  // namespace Utilities

namespace Whisper {

// Owns one reference to a Core Foundation object.
template <class T>
class MCFObject {
 public:
  MCFObject() = default;

  // Takes a reference the caller owns already (adopt: the result of a Create
  // or Copy call) or retains a borrowed one.
  MCFObject(T object, bool adopt) : object_(ThrowIfNil(RemoveConst(object))) {
    if (!adopt) CFRetain(object_);
  }

  // The same for an untyped value, whose type is checked first.
  template <class U = T, class = std::enable_if_t<!std::is_same_v<U, CFTypeRef>>>
  MCFObject(CFTypeRef object, bool adopt) {
    ThrowIfNil(const_cast<void*>(object));
    Utilities::CheckCFType(object, Utilities::CFTypeTraits<T>::GetTypeID());
    object_ = static_cast<T>(const_cast<void*>(object));
    if (!adopt) CFRetain(object_);
  }

  MCFObject(const MCFObject& other) : object_(other.object_) {
    if (object_ != nullptr) CFRetain(object_);
  }

  MCFObject(MCFObject&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }

  MCFObject& operator=(const MCFObject& other) {
    if (other.object_ != object_) {
      if (other.object_ != nullptr) CFRetain(other.object_);
      if (object_ != nullptr) CFRelease(object_);
      object_ = other.object_;
    }
    return *this;
  }

  MCFObject& operator=(MCFObject&& other) noexcept {
    if (this != &other) {
      if (object_ != nullptr) CFRelease(object_);
      object_ = other.object_;
      other.object_ = nullptr;
    }
    return *this;
  }

  ~MCFObject() {
    if (object_ != nullptr) CFRelease(object_);
  }

  T Get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  template <class P>
  static T RemoveConst(P p) {
    return static_cast<T>(const_cast<std::remove_const_t<std::remove_pointer_t<P>>*>(p));
  }

  T object_ = nullptr;
};

// Streams of CF strings are UTF-8; boost::lexical_cast goes through these.
std::ostream& operator<<(std::ostream& stream, const MCFObject<CFStringRef>& string);
std::istream& operator>>(std::istream& stream, MCFObject<CFStringRef>& string);

// A new CF string from UTF-8 text; text that is not UTF-8 throws OSError.
MCFObject<CFStringRef> MakeCFString(const std::string& text);

}  // namespace Whisper

// The name of the HFS catalogue from UTF-8 text; a name longer than 255
// UTF-16 units fails the stream instead of being cut short silently.
std::istream& operator>>(std::istream& stream, HFSUniStr255& name);
