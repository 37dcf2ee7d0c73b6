#include "shortcuts/ImportKeyedArchive.h"

#include <plist/plist.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kDepthLimit = 64;
constexpr size_t kArchiveLimit = 64u << 20;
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
    if (++steps_ > kStepLimit) Broken("it holds too many objects");
    visiting_[index] = true;
    Owned made = Decode(plist_array_get_item(objects_, uint32_t(index)), depth + 1);
    visiting_[index] = false;
    return made;
  }

 private:
  Owned Inline(plist_t node) {
    switch (plist_get_node_type(node)) {
      case PLIST_STRING: {
        char* text = nullptr;
        plist_get_string_val(node, &text);
        std::string value = text != nullptr ? text : "";
        free(text);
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
        return Owned(CFRetain(value ? kCFBooleanTrue : kCFBooleanFalse));
      }
      default: Broken("a value of an unknown kind");
    }
  }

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
    char* text = nullptr;
    plist_get_string_val(name, &text);
    std::string result = text != nullptr ? text : "";
    free(text);
    return result;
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

  Owned Decode(plist_t object, int depth) {
    if (plist_get_node_type(object) != PLIST_DICT) return Inline(object);
    const std::string name = ClassName(object, depth);
    if (name == "NSArray" || name == "NSMutableArray") {
      plist_t items = plist_dict_get_item(object, "NS.objects");
      if (items == nullptr || plist_get_node_type(items) != PLIST_ARRAY) Broken("an array without its objects");
      CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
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
  plist_t parsed = nullptr;
  plist_from_memory(reinterpret_cast<const char*>(bytes), uint32_t(length), &parsed);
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
