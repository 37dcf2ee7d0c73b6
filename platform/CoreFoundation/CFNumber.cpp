// Numbers, booleans and data.
#include "platform/CoreFoundation/CFRuntime.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

// Boxes numbers, booleans and byte buffers as reference-counted objects on QuoltCFObject, and
// reads the wall clock. A number is widened on creation to either int64_t or double, with is_float
// telling which field counts; reading narrows it again to the requested type and reports whether
// the value survived. Equality goes through CFNumberCompare, so the hash has to agree with that
// function. Data objects own a vector that the mutable and immutable calls share.
struct __CFNumber : QuoltCFObject {
  __CFNumber() : QuoltCFObject(CFNumberGetTypeID()) {}
  bool Equals(const QuoltCFObject& other) const override {
    return CFNumberCompare(this, static_cast<const __CFNumber*>(&other), nullptr) == kCFCompareEqualTo;
  }
  CFHashCode Hash() const override {
    // An integer 3 and a real 3.0 compare equal, so they must hash alike: whole reals and integers
    // both end up hashed as a double. Other reals, such as 2.5, hash as they are.
    return is_float ? std::hash<double>()(real == std::floor(real) ? double(int64_t(real)) : real)
                    : std::hash<double>()(double(integer));
  }
  // The type given at creation, kept only to be reported; the stored value is always 64 bits wide.
  CFNumberType type = kCFNumberSInt64Type;
  bool is_float = false;
  int64_t integer = 0;
  double real = 0;
};

namespace {

bool IsFloatType(CFNumberType type) {
  return type == kCFNumberFloat32Type || type == kCFNumberFloat64Type || type == kCFNumberFloatType ||
         type == kCFNumberDoubleType;
}

template <class T>
bool StoreInteger(int64_t value, void* out) {
  // The cut value is written even when it does not fit: 300 asked for as int8_t stores 44 and
  // returns false.
  T cut = T(value);
  std::memcpy(out, &cut, sizeof cut);
  return value >= int64_t(std::numeric_limits<T>::min()) && value <= int64_t(std::numeric_limits<T>::max());
}

}  // namespace

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* value_ptr) {
  // The pointer must lead to a value of exactly the width the type names, since the cases below
  // read through it unchecked.
  if (value_ptr == nullptr) return nullptr;
  auto* number = new __CFNumber;
  number->type = type;
  switch (type) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType: number->integer = *static_cast<const int8_t*>(value_ptr); break;
    case kCFNumberSInt16Type:
    case kCFNumberShortType: number->integer = *static_cast<const int16_t*>(value_ptr); break;
    case kCFNumberSInt32Type:
    case kCFNumberIntType: number->integer = *static_cast<const int32_t*>(value_ptr); break;
    case kCFNumberSInt64Type:
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType: number->integer = *static_cast<const int64_t*>(value_ptr); break;
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
      number->is_float = true;
      number->real = *static_cast<const float*>(value_ptr);
      break;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
      number->is_float = true;
      number->real = *static_cast<const double*>(value_ptr);
      break;
    default: delete number; return nullptr;
  }
  return number;
}

CFNumberType CFNumberGetType(CFNumberRef number) { return number->type; }

Boolean CFNumberIsFloatType(CFNumberRef number) { return number->is_float; }

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value_ptr) {
  if (IsFloatType(type)) {
    double value = number->is_float ? number->real : double(number->integer);
    if (type == kCFNumberFloat32Type || type == kCFNumberFloatType) {
      float f = float(value);
      std::memcpy(value_ptr, &f, sizeof f);
      // False when float loses digits, as with 0.1; NaN never equals itself, so it is let through
      // separately.
      return double(f) == value || std::isnan(value);
    }
    std::memcpy(value_ptr, &value, sizeof value);
    return number->is_float || double(int64_t(value)) == double(number->integer);
  }
  int64_t value = number->integer;
  bool exact = true;
  if (number->is_float) {
    double r = number->real;
    // Written as a negated range so that NaN fails it too. The upper bound is 2^63, which int64_t
    // cannot hold, hence the strict comparison; values outside are clamped and reported as
    // inexact.
    if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18)) {
      value = r < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
      exact = false;
    } else {
      value = int64_t(r);
      // 2.5 becomes 2 and is reported as inexact, though the 2 is still stored.
      exact = double(value) == r;
    }
  }
  switch (type) {
    case kCFNumberSInt8Type:
    // StoreInteger stands first because && would otherwise skip the store for an inexact value.
    case kCFNumberCharType: return StoreInteger<int8_t>(value, value_ptr) && exact;
    case kCFNumberSInt16Type:
    case kCFNumberShortType: return StoreInteger<int16_t>(value, value_ptr) && exact;
    case kCFNumberSInt32Type:
    case kCFNumberIntType: return StoreInteger<int32_t>(value, value_ptr) && exact;
    case kCFNumberSInt64Type:
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType: return StoreInteger<int64_t>(value, value_ptr) && exact;
    default: return false;
  }
}

CFComparisonResult CFNumberCompare(CFNumberRef a, CFNumberRef b, void*) {
  if (!a->is_float && !b->is_float)
    return a->integer < b->integer   ? kCFCompareLessThan
           : a->integer > b->integer ? kCFCompareGreaterThan
                                     : kCFCompareEqualTo;
  // A mixed pair is compared as doubles, so integer 9007199254740993 equals real
  // 9007199254740992.0; two integers are compared exactly above.
  double x = a->is_float ? a->real : double(a->integer);
  double y = b->is_float ? b->real : double(b->integer);
  return x < y ? kCFCompareLessThan : x > y ? kCFCompareGreaterThan : kCFCompareEqualTo;
}

struct __CFBoolean : QuoltCFObject {
  // Both instances are statics, so a release must not delete them; the property list reader
  // returns them without a retain and its callers release them.
  explicit __CFBoolean(bool v) : QuoltCFObject(CFBooleanGetTypeID()), value(v) { immortal = true; }
  bool value;
};
static __CFBoolean true_object(true);
static __CFBoolean false_object(false);
const CFBooleanRef kCFBooleanTrue = &true_object;
const CFBooleanRef kCFBooleanFalse = &false_object;

Boolean CFBooleanGetValue(CFBooleanRef boolean) { return boolean->value; }

struct __CFData : QuoltCFObject {
  __CFData() : QuoltCFObject(CFDataGetTypeID()) {}
  bool Equals(const QuoltCFObject& other) const override { return bytes == static_cast<const __CFData&>(other).bytes; }
  CFHashCode Hash() const override {
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  std::vector<UInt8> bytes;
};

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
  // Null bytes with length 0 are allowed and give an empty object.
  if (length < 0 || (bytes == nullptr && length > 0)) return nullptr;
  auto* data = new __CFData;
  data->bytes.assign(bytes, bytes + length);
  return data;
}

CFDataRef CFDataCreateWithBytesNoCopy(CFAllocatorRef alloc, const UInt8* bytes, CFIndex length,
                                      CFAllocatorRef bytes_deallocator) {
  CFDataRef data = CFDataCreate(alloc, bytes, length);
  // The bytes have been copied by now, so a null deallocator means the caller's buffer, which must
  // come from malloc, is freed at once. On failure it stays with the caller.
  if (data != nullptr && bytes_deallocator == nullptr) std::free(const_cast<UInt8*>(bytes));
  return data;
}

CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex) { return new __CFData; }

CFIndex CFDataGetLength(CFDataRef data) { return CFIndex(data->bytes.size()); }

const UInt8* CFDataGetBytePtr(CFDataRef data) { return data->bytes.data(); }

// Appending or resizing may move the storage, so fetch the pointer again afterwards.
UInt8* CFDataGetMutableBytePtr(CFMutableDataRef data) { return data->bytes.data(); }

void CFDataAppendBytes(CFMutableDataRef data, const UInt8* bytes, CFIndex length) {
  // The source must not lie inside this object's own bytes, because insert may move them while
  // copying.
  if (length > 0) data->bytes.insert(data->bytes.end(), bytes, bytes + length);
}

void CFDataSetLength(CFMutableDataRef data, CFIndex length) {
  // Growth fills with zero bytes; a negative length empties the object.
  data->bytes.resize(size_t(std::max<CFIndex>(length, 0)));
}

const CFTimeInterval kCFAbsoluteTimeIntervalSince1970 = 978307200.0;
const CFTimeInterval kCFAbsoluteTimeIntervalSince1904 = 3061152000.0;

CFAbsoluteTime CFAbsoluteTimeGetCurrent() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  // Shifts the count from 1970 to 2001: a system clock at 978307200 seconds gives 0, and earlier
  // times are negative.
  return std::chrono::duration<double>(now).count() - kCFAbsoluteTimeIntervalSince1970;
}
