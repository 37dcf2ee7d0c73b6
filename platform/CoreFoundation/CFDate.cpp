// Dates: a moment as seconds since 2001-01-01 00:00:00 UTC.
#include "platform/CoreFoundation/CFRuntime.h"

#include <functional>

namespace {

CFTypeID DateTypeID() {
  // Registered once, on first use, even when threads race here. The number depends on which types
  // registered earlier.
  static const CFTypeID id = QuoltRegisterCFType("CFDate");
  return id;
}

}  // namespace

struct __CFDate : QuoltCFObject {
  explicit __CFDate(CFAbsoluteTime at) : QuoltCFObject(DateTypeID()), time(at) {}
  // Compares exactly, without tolerance. CFEqual has already matched the types, which the cast
  // relies on.
  bool Equals(const QuoltCFObject& other) const override { return time == static_cast<const __CFDate&>(other).time; }
  CFHashCode Hash() const override { return std::hash<double>()(time); }
  CFAbsoluteTime time;
};

CFTypeID CFDateGetTypeID() { return DateTypeID(); }

CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at) { return new __CFDate(at); }

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef date) { return date->time; }
