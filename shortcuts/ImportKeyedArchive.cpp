/*
 * Decodes a keyed archive into nested CoreFoundation dictionaries and arrays.
 * UnarchiveFavoriteCollection bounds the input, lets BinaryPlistCount measure what a binary list
 * would expand to, and after that has libplist parse it. Unarchiver then follows UID references
 * from "$top" through the "$objects" table, with Object, Decode and Member calling one another
 * down the tree. Refusals go through Broken, and owning pointers free what was half built.
 */
#include "shortcuts/ImportKeyedArchive.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Limits the chain of decoded references, separately from kNestingLimit, which limits nesting in
// the raw binary list.
constexpr int kDepthLimit = 64;
// 4u << 20 is 4194304 bytes, which also keeps the length within the uint32_t the parser takes.
constexpr size_t kArchiveLimit = 4u << 20;
// A binary property list names shared objects by reference, and the parser
// gives every reference a copy of its own: a few bytes can stand for more
// copies than memory holds. The copies are counted before parsing.
constexpr uint64_t kNodeLimit = 200000;
constexpr int kNestingLimit = 256;
// Objects may be shared; a limit on the decoding steps keeps a few shared
// references from multiplying into endless work.
constexpr uint64_t kStepLimit = 50000;

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};

[[noreturn]] void Broken(const std::string& why) {
  throw std::runtime_error("The favorites archive is damaged: " + why);
}

struct CFRelease_ {
  void operator()(CFTypeRef object) const {
    if (object != nullptr) CFRelease(object);
  }
};
using Owned = std::unique_ptr<const void, CFRelease_>;

CFStringRef String(const std::string& text) {
  CFStringRef made = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size()),
                                             kCFStringEncodingUTF8, false);
  if (made == nullptr) Broken("a text is not UTF-8");
  return made;
}

// A string node's text; the library's own copy refuses a NUL inside.
std::string TextOf(plist_t node) {
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  if (text == nullptr) return {};
  if (std::memchr(text, 0, size_t(length)) != nullptr) Broken("a text holds a NUL");
  return std::string(text, size_t(length));
}

// Counts the nodes a binary property list expands to, refusing cycles,
// references out of range and deep nesting.
class BinaryPlistCount {
 public:
  BinaryPlistCount(const uint8_t* bytes, size_t length) : bytes_(bytes), length_(length) {}

  // Reads the 32-byte trailer, checks the offset table against the data, then sums from the top
  // object. False means malformed as well as too large.
  bool Within() {
    // An 8-byte header and the trailer are the least there can be; the subtractions of 32 below
    // rely on this.
    if (length_ < 8 + 32) return false;
    const uint8_t* trailer = bytes_ + length_ - 32;
    offset_size_ = trailer[6];
    ref_size_ = trailer[7];
    count_ = Read(trailer + 8, 8);
    const uint64_t top = Read(trailer + 16, 8), table = Read(trailer + 24, 8);
    // Zero would divide by zero below, and more than 8 bytes would not fit the uint64_t that Read
    // builds.
    if (offset_size_ < 1 || offset_size_ > 8 || ref_size_ < 1 || ref_size_ > 8) return false;
    // The table offset is checked before it is subtracted, and the division avoids an overflowing
    // product. With 100 bytes, a table at 60 and 1-byte offsets there is room for (100 - 32 - 60)
    // / 1 = 8 entries, so a count of 9 is refused. Holding count_ to the length also bounds the
    // two vectors below.
    if (count_ == 0 || count_ > length_ || top >= count_ || table > length_ - 32 ||
        (length_ - 32 - table) / offset_size_ < count_)
      return false;
    table_ = bytes_ + table;
    sizes_.assign(count_, 0);
    state_.assign(count_, 0);
    return Size(top, 0) <= kNodeLimit;
  }

 private:
  // Big-endian: the bytes 01 02 give 258. The caller has to make sure that n bytes are there.
  static uint64_t Read(const uint8_t* at, size_t n) {
    uint64_t value = 0;
    for (size_t i = 0; i < n; ++i) value = (value << 8) | at[i];
    return value;
  }

  // The expanded size of an object, more than the limit when too large.
  uint64_t Size(uint64_t index, int depth) {
    constexpr uint64_t kTooMany = kNodeLimit + 1;
    // State 1 means the object is still being summed further up, so meeting it again is a cycle.
    if (index >= count_ || depth > kNestingLimit || state_[index] == 1) return kTooMany;
    // A shared object is walked once but added for each reference: an array of ten strings counts
    // 11, and an outer array naming it twice counts 1 + 11 + 11 = 23.
    if (state_[index] == 2) return sizes_[index];
    state_[index] = 1;
    const uint64_t offset = Read(table_ + index * offset_size_, offset_size_);
    uint64_t total = 1;
    if (offset >= length_ - 32) {
      total = kTooMany;
    } else {
      const uint8_t marker = bytes_[offset];
      const uint8_t kind = marker >> 4;
      if (kind == 0xA || kind == 0xC || kind == 0xD) {
        uint64_t items = marker & 0x0F;
        uint64_t at = offset + 1;
        // A low half of 15 says that the count follows as an integer object: AF 10 14 is an array,
        // then a 1-byte integer, 0x14 = 20 items, and the references start at offset + 3.
        if (items == 0x0F) {
          if (at >= length_ - 32 || (bytes_[at] >> 4) != 0x1) return Done(index, kTooMany);
          // The integer's width is a power of two: low bits 0 to 3 give 1, 2, 4 or 8 bytes.
          const size_t n = size_t(1) << (bytes_[at] & 0x03);
          if (at + 1 + n > length_ - 32) return Done(index, kTooMany);
          items = Read(bytes_ + at + 1, n);
          at += 1 + n;
        }
        // A dictionary lists its key references and then as many value references.
        const uint64_t refs = kind == 0xD ? items * 2 : items;
        // The item count is tested by itself because items * 2 can wrap for a huge count.
        if (items > length_ || refs > (length_ - 32 - at) / ref_size_) return Done(index, kTooMany);
        // Stopping once the limit is passed keeps total far from overflow and ends the work early.
        for (uint64_t i = 0; i < refs && total <= kNodeLimit; ++i)
          total += Size(Read(bytes_ + at + i * ref_size_, ref_size_), depth + 1);
      }
    }
    return Done(index, std::min<uint64_t>(total, kTooMany));
  }

  // Once state 1 is set, each return of Size goes through here; otherwise a later reference to the
  // object would look like a cycle.
  uint64_t Done(uint64_t index, uint64_t size) {
    state_[index] = 2;
    sizes_[index] = size;
    return size;
  }

  const uint8_t* bytes_;
  size_t length_;
  const uint8_t* table_ = nullptr;
  size_t offset_size_ = 0, ref_size_ = 0;
  uint64_t count_ = 0;
  std::vector<uint64_t> sizes_;
  std::vector<uint8_t> state_;
};

// Turns objects of the table into CoreFoundation values the caller owns. The table is borrowed, so
// the parsed tree must outlive this object.
class Unarchiver {
 public:
  explicit Unarchiver(plist_t objects) : objects_(objects), count_(plist_array_get_size(objects)) {
    visiting_.assign(count_, false);
  }

  // The object a reference names, decoded; null for "$null".
  Owned Object(plist_t reference, int depth) {
    if (plist_get_node_type(reference) != PLIST_UID) return Inline(reference);
    uint64_t index = 0;
    plist_get_uid_val(reference, &index);
    if (index >= count_) Broken("a reference names no object");
    if (depth > kDepthLimit) Broken("objects nest too deeply");
    if (visiting_[index]) Broken("an object contains itself");
    // Nothing is cached: an object named by three references is decoded three times and takes
    // three steps.
    if (++steps_ > kStepLimit) Broken("it holds too many objects");
    visiting_[index] = true;
    Owned made = Decode(plist_array_get_item(objects_, uint32_t(index)), depth + 1);
    // Cleared so that a sibling may name the same object; the mark covers just the path being
    // decoded.
    visiting_[index] = false;
    return made;
  }

 private:
  Owned Inline(plist_t node) {
    switch (plist_get_node_type(node)) {
      case PLIST_STRING: {
        const std::string value = TextOf(node);
        // Null travels up as an empty Owned: Typed accepts it as absent, an array refuses it.
        if (value == "$null") return nullptr;
        return Owned(String(value));
      }
      case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        SInt64 number = SInt64(value);
        return Owned(CFNumberCreate(nullptr, kCFNumberSInt64Type, &number));
      }
      case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return Owned(CFNumberCreate(nullptr, kCFNumberFloat64Type, &value));
      }
      case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        // Retained because Owned releases one reference even for these constants.
        return Owned(CFRetain(value ? kCFBooleanTrue : kCFBooleanFalse));
      }
      default: Broken("a value of an unknown kind");
    }
  }

  // Follows "$class" to the class description in the table and reads its "$classname"; it resolves
  // the reference itself, so no step is counted.
  std::string ClassName(plist_t object, int depth) {
    plist_t reference = plist_dict_get_item(object, "$class");
    if (reference == nullptr || plist_get_node_type(reference) != PLIST_UID) Broken("an object without a class");
    uint64_t index = 0;
    plist_get_uid_val(reference, &index);
    if (index >= count_ || depth > kDepthLimit) Broken("a class reference names no object");
    plist_t description = plist_array_get_item(objects_, uint32_t(index));
    plist_t name =
        plist_get_node_type(description) == PLIST_DICT ? plist_dict_get_item(description, "$classname") : nullptr;
    if (name == nullptr || plist_get_node_type(name) != PLIST_STRING) Broken("a class without a name");
    return TextOf(name);
  }

  Owned Member(plist_t object, const char* key, int depth) {
    plist_t value = plist_dict_get_item(object, key);
    return value != nullptr ? Object(value, depth) : nullptr;
  }

  // A member of a kind; absent or null stays null.
  Owned Typed(plist_t object, const char* key, CFTypeID type, int depth) {
    Owned value = Member(object, key, depth);
    if (value && CFGetTypeID(value.get()) != type) Broken(std::string("the member \"") + key + "\" has another kind");
    return value;
  }

  // Objects that are no dictionaries, such as plain strings in the table, are decoded in place;
  // the rest are chosen by class name.
  Owned Decode(plist_t object, int depth) {
    if (plist_get_node_type(object) != PLIST_DICT) return Inline(object);
    const std::string name = ClassName(object, depth);
    if (name == "NSArray" || name == "NSMutableArray") {
      plist_t items = plist_dict_get_item(object, "NS.objects");
      if (items == nullptr || plist_get_node_type(items) != PLIST_ARRAY) Broken("an array without its objects");
      CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
      // Owned at once, so that a throw from a bad element frees the array; appending retains the
      // element, whose own Owned then lets go.
      Owned owned(array);
      for (uint32_t i = 0; i < plist_array_get_size(items); ++i) {
        Owned element = Object(plist_array_get_item(items, i), depth);
        if (!element) Broken("an array holds nothing");
        CFArrayAppendValue(array, element.get());
      }
      return owned;
    }
    if (name == "NSString" || name == "NSMutableString") return Typed(object, "NS.string", CFStringGetTypeID(), depth);
    if (name == "FavoriteCollection" || name == "DotMacCollection" || name == "BonjourCollection" ||
        name == "HistoryCollection")
      return Collection(object, depth);
    if (name == "Favorite") return Favorite(object, depth);
    Broken("an object of the unknown class \"" + name + "\"");
  }

  // A missing name leaves the key out, but "contents" is set in either case, to an empty array
  // when the member is absent.
  Owned Collection(plist_t object, int depth) {
    CFMutableDictionaryRef result =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    Owned owned(result);
    if (Owned name = Typed(object, "name", CFStringGetTypeID(), depth))
      CFDictionarySetValue(result, CFSTR("name"), name.get());
    CFMutableArrayRef contents = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    Owned owned_contents(contents);
    if (Owned elements = Typed(object, "contents", CFArrayGetTypeID(), depth)) {
      auto array = static_cast<CFArrayRef>(elements.get());
      for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
        CFTypeRef element = CFArrayGetValueAtIndex(array, i);
        // Every element answers its dictionary: favorites and collections do.
        if (CFGetTypeID(element) != CFDictionaryGetTypeID()) Broken("a collection holds no favorite");
        CFArrayAppendValue(contents, element);
      }
    }
    CFDictionarySetValue(result, CFSTR("contents"), contents);
    return owned;
  }

  // Renames the members to the keys ImportRelayoFavorite looks up. An absent text leaves its key
  // out, and the import then decides whether the favorite is usable.
  Owned Favorite(plist_t object, int depth) {
    CFMutableDictionaryRef result =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    Owned owned(result);
    static const std::pair<const char*, CFStringRef> kTexts[] = {{"nickname", CFSTR("Nickname")},
                                                                 {"server", CFSTR("RemoteHost")},
                                                                 {"initialRemotePath", CFSTR("InitialPath")},
                                                                 {"initialLocalPath", CFSTR("InitialLocalPath")},
                                                                 {"password", CFSTR("RemotePassword")},
                                                                 {"protocol", CFSTR("Protocol")},
                                                                 {"username", CFSTR("RemoteUser")}};
    for (const auto& [member, key] : kTexts)
      if (Owned value = Typed(object, member, CFStringGetTypeID(), depth))
        CFDictionarySetValue(result, key, value.get());
    auto number = [&](const char* member, CFStringRef key) {
      Owned value = Typed(object, member, CFNumberGetTypeID(), depth);
      SInt32 zero = 0;
      // An absent port becomes 0, which the import reads as the protocol's default port.
      if (!value) value = Owned(CFNumberCreate(nullptr, kCFNumberSInt32Type, &zero));
      CFDictionarySetValue(result, key, value.get());
    };
    auto flag = [&](const char* member, CFStringRef key) {
      Owned value = Typed(object, member, CFBooleanGetTypeID(), depth);
      CFDictionarySetValue(result, key, value ? value.get() : kCFBooleanFalse);
    };
    number("stringEncoding", CFSTR("StringEncoding"));
    number("port", CFSTR("RemotePort"));
    flag("folderLinkingEnabled", CFSTR("FolderLinkingEnabled"));
    flag("passiveModeEnabled", CFSTR("PassiveModeEnabled"));
    // Decoded for its kind only: the prompt rule of the import decides.
    Typed(object, "promptForPassword", CFBooleanGetTypeID(), depth);
    Typed(object, "dockSendEnabled", CFBooleanGetTypeID(), depth);
    return owned;
  }

  plist_t objects_;
  uint64_t count_;
  uint64_t steps_ = 0;
  std::vector<bool> visiting_;
};

}  // namespace

CFDictionaryRef UnarchiveFavoriteCollection(const uint8_t* bytes, size_t length) {
  if (bytes == nullptr || length == 0 || length > kArchiveLimit) Broken("it is empty or too large");
  const bool binary = length >= 8 && std::memcmp(bytes, "bplist00", 8) == 0;
  // Must come before the parser runs; data without the binary header goes to it uncounted.
  if (binary && !BinaryPlistCount(bytes, length).Within()) Broken("it is malformed or expands too far");
  plist_t parsed = nullptr;
  plist_from_memory(reinterpret_cast<const char*>(bytes), uint32_t(length), &parsed);
  // Frees the tree on each way out; the dictionary returned holds nothing of it.
  std::unique_ptr<void, PlistFree> root(parsed);
  if (!root || plist_get_node_type(parsed) != PLIST_DICT) Broken("it is no property list");
  plist_t objects = plist_dict_get_item(parsed, "$objects");
  plist_t top = plist_dict_get_item(parsed, "$top");
  if (objects == nullptr || plist_get_node_type(objects) != PLIST_ARRAY || top == nullptr ||
      plist_get_node_type(top) != PLIST_DICT)
    Broken("it is no keyed archive");
  plist_t reference = plist_dict_get_item(top, "root");
  if (reference == nullptr || plist_get_node_type(reference) != PLIST_UID) Broken("it has no root object");
  Unarchiver unarchiver(objects);
  Owned object = unarchiver.Object(reference, 0);
  if (!object || CFGetTypeID(object.get()) != CFDictionaryGetTypeID()) Broken("its root is no collection");
  return static_cast<CFDictionaryRef>(object.release());
}
