// Arrays and dictionaries.
#include "platform/CoreFoundation/CFRuntime.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

// The create functions below only test whether a callback pointer is null. A non-null one means
// that members are objects, retained and compared with CFEqual; null means plain pointers,
// compared by address and never retained.
const CFArrayCallBacks kCFTypeArrayCallBacks{0};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks{0};
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks{0};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks{0};

struct __CFArray : QuoltCFObject {
  explicit __CFArray(bool retains) : QuoltCFObject(CFArrayGetTypeID()), retain_members(retains) {}
  ~__CFArray() override {
    if (retain_members)
      for (const void* v : values) CFRelease(v);
  }
  bool Equals(const QuoltCFObject& other) const override {
    auto& o = static_cast<const __CFArray&>(other);
    if (values.size() != o.values.size()) return false;
    for (size_t i = 0; i < values.size(); ++i)
      if (retain_members ? !CFEqual(values[i], o.values[i]) : values[i] != o.values[i]) return false;
    return true;
  }
  // Equal arrays have equal counts, so the count meets the rule that equal objects hash alike.
  // Different arrays of one length collide, and CFEqual must tell them apart.
  CFHashCode Hash() const override { return values.size(); }
  // Keep and Drop pair up: each stored pointer passes Keep once and Drop once when removed. Null
  // passes through both, because CFRetain and CFRelease abort on it.
  const void* Keep(const void* v) const {
    if (retain_members && v != nullptr) CFRetain(v);
    return v;
  }
  void Drop(const void* v) const {
    if (retain_members && v != nullptr) CFRelease(v);
  }
  bool retain_members;
  std::vector<const void*> values;
};

CFArrayRef CFArrayCreate(CFAllocatorRef alloc, const void** values, CFIndex num_values,
                         const CFArrayCallBacks* callbacks) {
  CFMutableArrayRef array = CFArrayCreateMutable(alloc, num_values, callbacks);
  for (CFIndex i = 0; i < num_values; ++i) CFArrayAppendValue(array, values[i]);
  return array;
}

CFArrayRef CFArrayCreateCopy(CFAllocatorRef alloc, CFArrayRef array) {
  return CFArrayCreateMutableCopy(alloc, 0, array);
}

// The capacity is ignored: an array grows as needed.
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const CFArrayCallBacks* callbacks) {
  return new __CFArray(callbacks != nullptr);
}

CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef, CFIndex, CFArrayRef array) {
  auto* copy = new __CFArray(array->retain_members);
  for (const void* v : array->values) copy->values.push_back(copy->Keep(v));
  return copy;
}

CFIndex CFArrayGetCount(CFArrayRef array) { return CFIndex(array->values.size()); }

// The result is borrowed from the array. A bad index makes at() throw, a negative one too, as it
// turns into a huge size_t.
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex idx) { return array->values.at(size_t(idx)); }

void CFArrayGetValues(CFArrayRef array, CFRange range, const void** values) {
  for (CFIndex i = 0; i < range.length; ++i) values[i] = array->values.at(size_t(range.location + i));
}

CFIndex CFArrayGetFirstIndexOfValue(CFArrayRef array, CFRange range, const void* value) {
  // A range reaching past the end is cut to the array: location 2 and length 10 over 5 values
  // searches indexes 2 to 4.
  CFIndex end = std::min<CFIndex>(range.location + range.length, CFIndex(array->values.size()));
  for (CFIndex i = range.location; i < end; ++i) {
    const void* v = array->values[size_t(i)];
    // Identity is tested first, which also lets null be found; CFEqual would abort on it.
    if (v == value || (array->retain_members && v != nullptr && value != nullptr && CFEqual(v, value))) return i;
  }
  return kCFNotFound;
}

Boolean CFArrayContainsValue(CFArrayRef array, CFRange range, const void* value) {
  return CFArrayGetFirstIndexOfValue(array, range, value) != kCFNotFound;
}

void CFArrayAppendValue(CFMutableArrayRef array, const void* value) { array->values.push_back(array->Keep(value)); }

void CFArrayInsertValueAtIndex(CFMutableArrayRef array, CFIndex idx, const void* value) {
  // An index out of range is clamped: into 3 values, 9 inserts at the end and -2 at the front.
  array->values.insert(array->values.begin() + std::clamp<CFIndex>(idx, 0, CFIndex(array->values.size())),
                       array->Keep(value));
}

void CFArraySetValueAtIndex(CFMutableArrayRef array, CFIndex idx, const void* value) {
  // An index equal to the count appends; a larger one throws below before anything changes.
  if (size_t(idx) == array->values.size()) {
    CFArrayAppendValue(array, value);
    return;
  }
  const void* old = array->values.at(size_t(idx));
  // The new value is retained before the old one is released. If both are the same object and the
  // array holds its last reference, the other order would free it.
  array->values[size_t(idx)] = array->Keep(value);
  array->Drop(old);
}

void CFArrayRemoveValueAtIndex(CFMutableArrayRef array, CFIndex idx) {
  const void* old = array->values.at(size_t(idx));
  // The slot goes before the release, which may run a destructor: the array then no longer holds
  // the pointer.
  array->values.erase(array->values.begin() + idx);
  array->Drop(old);
}

void CFArrayRemoveAllValues(CFMutableArrayRef array) {
  std::vector<const void*> old;
  // Emptied first, so releases that reach back to this array find it empty.
  old.swap(array->values);
  for (const void* v : old) array->Drop(v);
}

void CFArrayAppendArray(CFMutableArrayRef array, CFArrayRef other, CFRange range) {
  // Reads by index each time, so appending an array to itself survives the vector's reallocation.
  for (CFIndex i = 0; i < range.length; ++i) CFArrayAppendValue(array, other->values.at(size_t(range.location + i)));
}

namespace {

// KeyHash and KeyEqual must use the same mode, or equal keys could land in different buckets and
// be missed.
struct KeyHash {
  bool by_value;
  size_t operator()(const void* key) const { return by_value ? size_t(CFHash(key)) : std::hash<const void*>()(key); }
};
struct KeyEqual {
  bool by_value;
  bool operator()(const void* a, const void* b) const { return by_value ? bool(CFEqual(a, b)) : a == b; }
};

}  // namespace

// entries holds the pairs and index maps each key to its position there. Set and Remove must
// change both together. A key is retained once, though both hold its pointer.
struct __CFDictionary : QuoltCFObject {
  __CFDictionary(bool keys_cf, bool values_cf)
      : QuoltCFObject(CFDictionaryGetTypeID()),
        retain_keys(keys_cf),
        retain_values(values_cf),
        index(16, KeyHash{keys_cf}, KeyEqual{keys_cf}) {}
  ~__CFDictionary() override {
    for (auto& [k, v] : entries) {
      if (retain_keys) CFRelease(k);
      if (retain_values && v != nullptr) CFRelease(v);
    }
  }
  bool Equals(const QuoltCFObject& other) const override {
    auto& o = static_cast<const __CFDictionary&>(other);
    if (entries.size() != o.entries.size()) return false;
    // Insertion order does not matter, as each key is looked up in the other's index. With equal
    // counts and unique keys, one direction is enough.
    for (auto& [k, v] : entries) {
      auto found = o.index.find(k);
      if (found == o.index.end()) return false;
      const void* w = o.entries[found->second].second;
      if (retain_values ? !(v == w || (v && w && CFEqual(v, w))) : v != w) return false;
    }
    return true;
  }
  CFHashCode Hash() const override { return entries.size(); }

  void Set(const void* key, const void* value) {
    auto found = index.find(key);
    // Retained before the old value is released, since both may be the same object.
    if (retain_values && value != nullptr) CFRetain(value);
    if (found != index.end()) {
      const void* old = entries[found->second].second;
      // Replacing a value keeps the original key object and its position.
      entries[found->second].second = value;
      if (retain_values && old != nullptr) CFRelease(old);
      return;
    }
    if (retain_keys) CFRetain(key);
    // Must come before the append: the size is still the new entry's position.
    index.emplace(key, entries.size());
    entries.emplace_back(key, value);
  }

  void Remove(const void* key) {
    auto found = index.find(key);
    if (found == index.end()) return;
    size_t at = found->second;
    auto [k, v] = entries[at];
    index.erase(found);
    entries.erase(entries.begin() + at);
    // Entries behind the gap moved down by one, so their positions follow: removing position 1 of
    // 4 turns 2 and 3 into 1 and 2. This makes a removal linear in the dictionary's size.
    for (auto& [ik, pos] : index)
      if (pos > at) --pos;
    // Released last, since the index needs a live key to search and the caller's key may be this
    // very object.
    if (retain_keys) CFRelease(k);
    if (retain_values && v != nullptr) CFRelease(v);
  }

  bool retain_keys;
  bool retain_values;
  std::vector<std::pair<const void*, const void*>> entries;  // in insertion order
  std::unordered_map<const void*, size_t, KeyHash, KeyEqual> index;
};

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef alloc, const void** keys, const void** values, CFIndex num_values,
                                   const CFDictionaryKeyCallBacks* key_callbacks,
                                   const CFDictionaryValueCallBacks* value_callbacks) {
  CFMutableDictionaryRef dict = CFDictionaryCreateMutable(alloc, num_values, key_callbacks, value_callbacks);
  // A repeated key keeps its first position but takes the last value.
  for (CFIndex i = 0; i < num_values; ++i) dict->Set(keys[i], values[i]);
  return dict;
}

CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef alloc, CFDictionaryRef dict) {
  return CFDictionaryCreateMutableCopy(alloc, 0, dict);
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex, const CFDictionaryKeyCallBacks* key_callbacks,
                                                 const CFDictionaryValueCallBacks* value_callbacks) {
  return new __CFDictionary(key_callbacks != nullptr, value_callbacks != nullptr);
}

CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef, CFIndex, CFDictionaryRef dict) {
  auto* copy = new __CFDictionary(dict->retain_keys, dict->retain_values);
  for (auto& [k, v] : dict->entries) copy->Set(k, v);
  return copy;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dict) { return CFIndex(dict->entries.size()); }

// Null may mean an absent key or a stored null; CFDictionaryGetValueIfPresent tells them apart.
// The value is borrowed.
const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key) {
  const void* value = nullptr;
  CFDictionaryGetValueIfPresent(dict, key, &value);
  return value;
}

// When the key is absent, *value is left untouched.
Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef dict, const void* key, const void** value) {
  if (key == nullptr) return false;
  auto found = dict->index.find(key);
  if (found == dict->index.end()) return false;
  if (value != nullptr) *value = dict->entries[found->second].second;
  return true;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef dict, const void* key) {
  return CFDictionaryGetValueIfPresent(dict, key, nullptr);
}

// Fills in insertion order. Each array given must have room for CFDictionaryGetCount items; either
// may be null.
void CFDictionaryGetKeysAndValues(CFDictionaryRef dict, const void** keys, const void** values) {
  for (size_t i = 0; i < dict->entries.size(); ++i) {
    if (keys != nullptr) keys[i] = dict->entries[i].first;
    if (values != nullptr) values[i] = dict->entries[i].second;
  }
}

void CFDictionarySetValue(CFMutableDictionaryRef dict, const void* key, const void* value) {
  if (key != nullptr) dict->Set(key, value);
}

void CFDictionaryAddValue(CFMutableDictionaryRef dict, const void* key, const void* value) {
  // An existing key keeps its value, unlike with CFDictionarySetValue.
  if (key != nullptr && !CFDictionaryContainsKey(dict, key)) dict->Set(key, value);
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef dict, const void* key) {
  if (key != nullptr) dict->Remove(key);
}

// Removes from the back, so no remaining entry has to shift.
void CFDictionaryRemoveAllValues(CFMutableDictionaryRef dict) {
  while (!dict->entries.empty()) dict->Remove(dict->entries.back().first);
}
