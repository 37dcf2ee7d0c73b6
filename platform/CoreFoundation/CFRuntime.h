// The object base of the Core Foundation substitute, for substitutes that add
// kinds of objects of their own (run-loop timers, URLs, HTTP messages...).
#pragma once

#include "platform/CoreFoundation/CoreFoundation.h"

#include <atomic>
#include <string>

struct QuoltCFObject {
  explicit QuoltCFObject(CFTypeID type) : type_id(type) {}
  virtual ~QuoltCFObject() = default;
  QuoltCFObject(const QuoltCFObject&) = delete;
  QuoltCFObject& operator=(const QuoltCFObject&) = delete;

  virtual bool Equals(const QuoltCFObject& other) const { return this == &other; }
  virtual CFHashCode Hash() const { return CFHashCode(reinterpret_cast<uintptr_t>(this) >> 4); }

  const CFTypeID type_id;
  std::atomic<long> retain_count{1};
  bool immortal = false;  // constants: never freed, counts unchanged
};

inline const QuoltCFObject* QuoltCFCast(CFTypeRef cf) { return static_cast<const QuoltCFObject*>(cf); }

// UTF-16 text of a CF string; UTF-8 of it (characters that cannot be
// converted end the text, as CFStringGetBytes with no loss byte does).
const std::u16string& QuoltCFStringChars(CFStringRef str);
std::string QuoltCFStringToUTF8(CFStringRef str);
CFStringRef QuoltCFStringCreateUTF16(std::u16string chars);
