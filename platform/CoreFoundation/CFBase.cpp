/*
 * Implements what objects of every type share: type numbers, reference counting, equality and
 * hashing. The functions that take an object stop the program on NULL through CheckObject, then
 * work on the QuoltCFObject behind the reference; CFEqual and CFHash hand the real work to its
 * virtual methods. Type names sit in one table under type_lock, and a type's ID is its index
 * there.
 */
#include "platform/CoreFoundation/CFRuntime.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

struct __CFAllocator {};
static const __CFAllocator null_allocator{};
const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFAllocatorRef kCFAllocatorNull = &null_allocator;

namespace {

// Built-in kinds get fixed numbers; other substitutes register theirs after.
std::vector<std::string>& TypeNames() {
  // The order must match the numbers returned by the CF...GetTypeID functions below: "CFBundle" is
  // at index 8 and its function returns 8. The first registered type gets 10.
  static std::vector<std::string> names{"CFType",  "CFString",     "CFNumber", "CFBoolean", "CFData",
                                        "CFArray", "CFDictionary", "CFUUID",   "CFBundle",  "CFNull"};
  return names;
}
std::mutex type_lock;

}  // namespace

CFTypeID QuoltRegisterCFType(const char* name) {
  std::lock_guard<std::mutex> guard(type_lock);
  TypeNames().push_back(name);
  return TypeNames().size() - 1;
}

CFTypeID CFStringGetTypeID() { return 1; }
CFTypeID CFNumberGetTypeID() { return 2; }
CFTypeID CFBooleanGetTypeID() { return 3; }
CFTypeID CFDataGetTypeID() { return 4; }
CFTypeID CFArrayGetTypeID() { return 5; }
CFTypeID CFDictionaryGetTypeID() { return 6; }
CFTypeID CFUUIDGetTypeID() { return 7; }
CFTypeID CFBundleGetTypeID() { return 8; }
CFTypeID CFNullGetTypeID() { return 9; }

static void CheckObject(CFTypeRef cf, const char* function) {
  if (cf == nullptr) {
    // Core Foundation crashes here; say where before it does.
    std::fprintf(stderr, "%s called with NULL\n", function);
    std::abort();
  }
}

CFTypeRef CFRetain(CFTypeRef cf) {
  CheckObject(cf, "CFRetain");
  auto* object = const_cast<QuoltCFObject*>(QuoltCFCast(cf));
  if (!object->immortal) object->retain_count.fetch_add(1, std::memory_order_relaxed);
  return cf;
}

void CFRelease(CFTypeRef cf) {
  CheckObject(cf, "CFRelease");
  auto* object = const_cast<QuoltCFObject*>(QuoltCFCast(cf));
  if (object->immortal) return;
  // fetch_sub returns the count before the subtraction, so 1 means the last reference went.
  // acq_rel lets the deleting thread see what other threads wrote before their releases.
  if (object->retain_count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete object;
}

CFIndex CFGetRetainCount(CFTypeRef cf) {
  CheckObject(cf, "CFGetRetainCount");
  return QuoltCFCast(cf)->retain_count.load();
}

CFTypeID CFGetTypeID(CFTypeRef cf) {
  CheckObject(cf, "CFGetTypeID");
  return QuoltCFCast(cf)->type_id;
}

CFStringRef CFCopyTypeIDDescription(CFTypeID type_id) {
  std::string name;
  {
    // The name is copied under the lock, because a registration may reallocate the table.
    std::lock_guard<std::mutex> guard(type_lock);
    if (type_id >= TypeNames().size()) return nullptr;
    name = TypeNames()[type_id];
  }
  return CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8);
}

Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2) {
  CheckObject(cf1, "CFEqual");
  CheckObject(cf2, "CFEqual");
  if (cf1 == cf2) return true;
  const QuoltCFObject* a = QuoltCFCast(cf1);
  const QuoltCFObject* b = QuoltCFCast(cf2);
  // Equals overrides cast the other object unchecked, so the types must match first.
  if (a->type_id != b->type_id) return false;
  return a->Equals(*b);
}

CFHashCode CFHash(CFTypeRef cf) {
  CheckObject(cf, "CFHash");
  return QuoltCFCast(cf)->Hash();
}

struct __CFNull : QuoltCFObject {
  // Lives in static storage, so CFRelease must never delete it.
  __CFNull() : QuoltCFObject(CFNullGetTypeID()) { immortal = true; }
};
static __CFNull null_object;
const CFNullRef kCFNull = &null_object;
