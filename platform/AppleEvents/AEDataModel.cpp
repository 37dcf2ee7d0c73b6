// Descriptors as owned byte strings or owned lists of keyed descriptors.
#include "platform/AppleEvents/AEDataModel.h"

#include "platform/AppleEvents/AEFileCoercion.h"

#include "platform/CoreFoundation/CFRuntime.h"
#include "platform/CoreFoundation/CFURL.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Stores typed values, lists and records behind descriptor handles, and converts between their
// types. A handle points either to raw bytes or to keyed child descriptors, and a container owns
// its children, so copying and disposal walk the whole tree. Insertions store a deep copy and
// reads hand back a new descriptor, so a caller keeps and must dispose its own. Pointer variants
// wrap their data in a temporary descriptor and then use the descriptor calls. Reads from lists
// and records pass through the general coercion, which tries its conversions in a fixed order.
struct OpaqueAEDataStorageType {
  bool container = false;  // a list or a record: items, no bytes
  std::vector<UInt8> bytes;
  // Items of a list carry keyword 0; a record's are found by keyword. AEDesc has no destructor, so
  // dropping an entry without AEDisposeDesc leaks its storage.
  std::vector<std::pair<AEKeyword, AEDesc>> items;
};

namespace {

bool IsText(DescType type) { return type == typeChar || type == typeStyledText || type == typeUnicodeText; }

// The null test comes first because a null descriptor has no storage to look into.
bool IsContainer(const AEDesc* desc) { return desc->dataHandle != nullptr && desc->dataHandle->container; }

// Any container not typed as a list counts, so events, object specifiers and styled text all work
// with the keyword calls.
bool IsRecord(const AEDesc* desc) { return IsContainer(desc) && desc->descriptorType != typeAEList; }

// Layout: 8 bytes of device, 8 of inode, then the path without a terminator, its length implied by
// the total. A 10-byte path gives 26 bytes. Unflatten relies on these same offsets.
void Flatten(const FSRef& ref, std::vector<UInt8>& bytes) {
  bytes.resize(16 + ref.path.size());
  std::memcpy(bytes.data(), &ref.device, 8);
  std::memcpy(bytes.data() + 8, &ref.inode, 8);
  std::memcpy(bytes.data() + 16, ref.path.data(), ref.path.size());
}

bool Unflatten(const std::vector<UInt8>& bytes, FSRef& ref) {
  // Fewer than 16 bytes cannot hold both numbers, and the subtraction below would wrap. Exactly 16
  // bytes gives an empty path.
  if (bytes.size() < 16) return false;
  std::memcpy(&ref.device, bytes.data(), 8);
  std::memcpy(&ref.inode, bytes.data() + 8, 8);
  ref.path.assign(reinterpret_cast<const char*>(bytes.data()) + 16, bytes.size() - 16);
  return true;
}

// Overwrites the result without freeing what it held, so callers pass a descriptor that owns
// nothing. Empty bytes still get a storage object, which keeps an empty value distinct from one
// with no handle.
void MakeBytes(DescType type, std::vector<UInt8> bytes, AEDesc* result) {
  result->descriptorType = type;
  result->dataHandle = new OpaqueAEDataStorageType;
  result->dataHandle->bytes = std::move(bytes);
}

// The text of a text descriptor as UTF-16.
OSErr TextOf(const AEDesc* desc, std::u16string& text) {
  if (desc->descriptorType == typeStyledText) {
    AEDesc plain;
    AEInitializeDesc(&plain);
    // Asking for typeChar means the inner call to TextOf takes the plain byte route below. If the
    // field is itself styled text, AECoerceDesc unwraps it first.
    OSErr status = AEGetParamDesc(desc, keyAEText, typeChar, &plain);
    if (status == noErr) status = TextOf(&plain, text);
    AEDisposeDesc(&plain);
    // Folds every cause, such as a missing text field, into a coercion failure, since the caller
    // asked for a conversion and not for a parameter.
    return status != noErr ? OSErr(errAECoercionFail) : OSErr(noErr);
  }
  if (desc->dataHandle == nullptr || desc->dataHandle->container) return errAECoercionFail;
  const std::vector<UInt8>& bytes = desc->dataHandle->bytes;
  if (desc->descriptorType == typeUnicodeText) {
    // UTF-16 units take two bytes each, so 5 bytes cannot be whole text and are refused rather
    // than cut.
    if (bytes.size() % 2 != 0) return errAECoercionFail;
    text.resize(bytes.size() / 2);
    if (!bytes.empty()) std::memcpy(text.data(), bytes.data(), bytes.size());
    return noErr;
  }
  CFStringRef string =
      CFStringCreateWithBytes(nullptr, bytes.data(), CFIndex(bytes.size()), CFStringGetSystemEncoding(), false);
  if (string == nullptr) return errAECoercionFail;
  text = QuoltCFStringChars(string);
  CFRelease(string);
  return noErr;
}

// Counterpart of TextOf. On failure the result may already own a half-built record; AECoerceDesc
// disposes it.
OSErr MakeText(DescType type, const std::u16string& text, AEDesc* result) {
  if (type == typeUnicodeText) {
    std::vector<UInt8> bytes(text.size() * 2);
    if (!bytes.empty()) std::memcpy(bytes.data(), text.data(), bytes.size());
    MakeBytes(type, std::move(bytes), result);
    return noErr;
  }
  CFStringRef string = QuoltCFStringCreateUTF16(text);
  std::string encoded = QuoltCFStringToUTF8(string);
  CFRelease(string);
  std::vector<UInt8> bytes(encoded.begin(), encoded.end());
  if (type == typeChar) {
    MakeBytes(type, std::move(bytes), result);
    return noErr;
  }
  AECreateList(nullptr, 0, true, result);
  // The container is made as a record and then relabelled. AEPutParamPtr still accepts it because
  // IsRecord rules out only the list type.
  result->descriptorType = typeStyledText;
  return AEPutParamPtr(result, keyAEText, typeChar, bytes.data(), Size(bytes.size()));
}

// The coercions between numbers, truth values and codes that parameters
// need; nothing for any other pair.
std::optional<std::vector<UInt8>> CoerceScalar(const AEDesc* desc, DescType to) {
  if (desc->dataHandle == nullptr || desc->dataHandle->container) return std::nullopt;
  const std::vector<UInt8>& bytes = desc->dataHandle->bytes;
  const DescType from = desc->descriptorType;
  constexpr DescType kShort = FOUR_CHAR_CODE("shor"), kBool = FOUR_CHAR_CODE("bool"), kTrue = FOUR_CHAR_CODE("true"),
                     kFalse = FOUR_CHAR_CODE("fals"), kEnum = FOUR_CHAR_CODE("enum"), kAbso = FOUR_CHAR_CODE("abso");
  // Widens a long or a short to 64 bits so that the range tests below see the full value. The byte
  // count must match the type exactly, otherwise the descriptor is not treated as a number.
  auto number = [&](SInt64* value) {
    if (from == typeSInt32 && bytes.size() == 4) {
      SInt32 v;
      std::memcpy(&v, bytes.data(), 4);
      *value = v;
      return true;
    }
    if (from == kShort && bytes.size() == 2) {
      SInt16 v;
      std::memcpy(&v, bytes.data(), 2);
      *value = v;
      return true;
    }
    return false;
  };
  SInt64 value = 0;
  if (to == typeSInt32 && number(&value)) {
    SInt32 v = SInt32(value);
    return std::vector<UInt8>(reinterpret_cast<UInt8*>(&v), reinterpret_cast<UInt8*>(&v) + 4);
  }
  if (to == kShort && number(&value)) {
    // A long of 40000 is refused instead of wrapping to -25536; 300 passes.
    if (value < -32768 || value > 32767) return std::nullopt;
    SInt16 v = SInt16(value);
    return std::vector<UInt8>(reinterpret_cast<UInt8*>(&v), reinterpret_cast<UInt8*>(&v) + 2);
  }
  if (to == kBool) {
    // The type alone carries the truth value here, so the bytes are not read and may be empty. The
    // storage must exist, though, because of the null test at the top.
    if (from == kTrue || from == kFalse) return std::vector<UInt8>{UInt8(from == kTrue)};
    // Only 0 and 1 convert; a long of 5 is refused rather than taken as true.
    if (number(&value) && (value == 0 || value == 1)) return std::vector<UInt8>{UInt8(value)};
    return std::nullopt;
  }
  bool code_from = from == typeType || from == kEnum || from == kAbso;
  bool code_to = to == typeType || to == kEnum || to == kAbso;
  // All three code types hold the same four bytes, so only the descriptor's type changes and the
  // data goes over as it is.
  if (code_from && code_to && bytes.size() == 4) return bytes;
  return std::nullopt;
}

// Indexes count from 1. The returned pointer looks into the list's own storage, so it is good only
// until the list is changed or disposed.
OSErr ItemAt(const AEDescList* list, long index, const AEDesc*& item, AEKeyword* keyword) {
  if (!IsContainer(list)) return errAEWrongDataType;
  if (index < 1 || size_t(index) > list->dataHandle->items.size()) return errAEBadListItem;
  const auto& entry = list->dataHandle->items[size_t(index) - 1];
  if (keyword) *keyword = entry.first;
  item = &entry.second;
  return noErr;
}

}  // namespace

OSErr AECreateDesc(DescType typeCode, const void* dataPtr, Size dataSize, AEDesc* result) {
  if (result == nullptr || dataSize < 0 || (dataSize > 0 && dataPtr == nullptr)) return paramErr;
  AEInitializeDesc(result);
  // A null descriptor has no storage, so any data passed with this type is dropped.
  if (typeCode == typeNull) return noErr;
  std::vector<UInt8> bytes;
  if (typeCode == typeFSRef) {
    if (dataSize != Size(sizeof(FSRef))) return paramErr;
    // The caller's FSRef is an object whose path lives in a string; copying its raw memory would
    // capture the string's internals instead of its text.
    Flatten(*static_cast<const FSRef*>(dataPtr), bytes);
  } else {
    bytes.assign(static_cast<const UInt8*>(dataPtr), static_cast<const UInt8*>(dataPtr) + dataSize);
  }
  MakeBytes(typeCode, std::move(bytes), result);
  return noErr;
}

OSErr AEDisposeDesc(AEDesc* theAEDesc) {
  if (theAEDesc == nullptr) return paramErr;
  if (theAEDesc->dataHandle != nullptr) {
    // Children must go first: deleting the storage destroys the vector but not what each child's
    // handle points to. The recursion reaches nested lists and records.
    for (auto& entry : theAEDesc->dataHandle->items) AEDisposeDesc(&entry.second);
    delete theAEDesc->dataHandle;
  }
  // Clearing the handle makes a second call on the same descriptor find nothing to free.
  AEInitializeDesc(theAEDesc);
  return noErr;
}

// Makes a deep copy. Copying the AEDesc struct alone would share one handle, and disposing both
// would free it twice.
OSErr AEDuplicateDesc(const AEDesc* theAEDesc, AEDesc* result) {
  if (theAEDesc == nullptr || result == nullptr) return paramErr;
  AEInitializeDesc(result);
  // A descriptor without storage keeps its type, which need not be typeNull.
  if (theAEDesc->dataHandle == nullptr) {
    result->descriptorType = theAEDesc->descriptorType;
    return noErr;
  }
  auto* storage = new OpaqueAEDataStorageType;
  storage->container = theAEDesc->dataHandle->container;
  storage->bytes = theAEDesc->dataHandle->bytes;
  for (const auto& entry : theAEDesc->dataHandle->items) {
    AEDesc copy;
    AEDuplicateDesc(&entry.second, &copy);
    storage->items.emplace_back(entry.first, copy);
  }
  result->descriptorType = theAEDesc->descriptorType;
  result->dataHandle = storage;
  return noErr;
}

Size AEGetDescDataSize(const AEDesc* theAEDesc) {
  if (theAEDesc == nullptr || theAEDesc->dataHandle == nullptr || theAEDesc->dataHandle->container) return 0;
  // Reports the size of the structure AEGetDescData fills, not that of the flat form, so a caller
  // can size its buffer from it.
  if (theAEDesc->descriptorType == typeFSRef) return Size(sizeof(FSRef));
  return Size(theAEDesc->dataHandle->bytes.size());
}

OSErr AEGetDescData(const AEDesc* theAEDesc, void* dataPtr, Size maximumSize) {
  if (theAEDesc == nullptr || (maximumSize > 0 && dataPtr == nullptr)) return paramErr;
  if (IsContainer(theAEDesc)) return errAEWrongDataType;
  if (theAEDesc->dataHandle == nullptr) return noErr;
  const std::vector<UInt8>& bytes = theAEDesc->dataHandle->bytes;
  if (theAEDesc->descriptorType == typeFSRef) {
    // An FSRef cannot be delivered in part, so a short buffer is an error here, while other data
    // is cut to fit.
    if (maximumSize < Size(sizeof(FSRef))) return paramErr;
    return Unflatten(bytes, *static_cast<FSRef*>(dataPtr)) ? OSErr(noErr) : OSErr(errAECoercionFail);
  }
  // With 10 bytes stored and room for 4, the first 4 are copied and the call still returns noErr.
  // Compare with AEGetDescDataSize to notice the cut.
  size_t count = std::min(size_t(maximumSize), bytes.size());
  if (count > 0) std::memcpy(dataPtr, bytes.data(), count);
  return noErr;
}

// The order of the tests matters: an equal type or the wild card is copied before any conversion
// is tried, and wrapping into a list comes only after text and scalar conversions. On failure in
// these branches the result is left null.
OSErr AECoerceDesc(const AEDesc* theAEDesc, DescType toType, AEDesc* result) {
  if (theAEDesc == nullptr || result == nullptr) return paramErr;
  AEInitializeDesc(result);
  DescType from = theAEDesc->descriptorType;
  if (from == toType || toType == typeWildCard) return AEDuplicateDesc(theAEDesc, result);
  if (IsText(from) && IsText(toType)) {
    std::u16string text;
    OSErr status = TextOf(theAEDesc, text);
    if (status != noErr) return status;
    status = MakeText(toType, text, result);
    if (status != noErr) AEDisposeDesc(result);
    return status;
  }
  if (std::optional<std::vector<UInt8>> bytes = CoerceScalar(theAEDesc, toType)) {
    MakeBytes(toType, std::move(*bytes), result);
    return noErr;
  }
  // Anything but a list becomes a list of one item.
  if (toType == typeAEList && from != typeNull) {
    AECreateList(nullptr, 0, false, result);
    OSErr status = AEPutDesc(result, 0, theAEDesc);
    if (status != noErr) AEDisposeDesc(result);
    return status;
  }
  // Records differ only in their label, so the items are copied and the type replaced. Styled text
  // is kept out because its record form is just a carrier for text.
  if (IsRecord(theAEDesc) && from != typeStyledText && (toType == typeAERecord || toType == typeObjectSpecifier)) {
    OSErr status = AEDuplicateDesc(theAEDesc, result);
    result->descriptorType = toType;
    return status;
  }
  // A file or alias specifier becomes the file it names.
  if (from == typeObjectSpecifier && (toType == typeFSS || toType == typeAlias || toType == typeFSRef))
    return QuoltCoerceFileSpecifier(theAEDesc, toType, result);
  return errAECoercionFail;
}

OSErr AECoercePtr(DescType typeCode, const void* dataPtr, Size dataSize, DescType toType, AEDesc* result) {
  AEDesc source;
  OSErr status = AECreateDesc(typeCode, dataPtr, dataSize, &source);
  if (status != noErr) return status;
  status = AECoerceDesc(&source, toType, result);
  AEDisposeDesc(&source);
  return status;
}

// Replaces whatever the result held without disposing it.
OSErr AECreateList(const void* factoringPtr, Size factoredSize, Boolean isRecord, AEDescList* resultList) {
  if (resultList == nullptr || factoringPtr != nullptr || factoredSize != 0) return paramErr;
  resultList->descriptorType = isRecord ? typeAERecord : typeAEList;
  resultList->dataHandle = new OpaqueAEDataStorageType;
  resultList->dataHandle->container = true;
  return noErr;
}

OSErr AECountItems(const AEDescList* theAEDescList, long* theCount) {
  if (theAEDescList == nullptr || theCount == nullptr) return paramErr;
  if (!IsContainer(theAEDescList)) return errAEWrongDataType;
  *theCount = long(theAEDescList->dataHandle->items.size());
  return noErr;
}

OSErr AEPutDesc(AEDescList* theAEDescList, long index, const AEDesc* theAEDesc) {
  if (theAEDescList == nullptr || theAEDesc == nullptr) return paramErr;
  if (!IsContainer(theAEDescList)) return errAEWrongDataType;
  auto& items = theAEDescList->dataHandle->items;
  // With 2 items, 0 and 3 append, 1 and 2 replace, and 4 is refused.
  if (index < 0 || size_t(index) > items.size() + 1) return errAEBadListItem;
  // The copy is made before the list is touched, so a failure leaves the list as it was, and the
  // source may even be an item of this list.
  AEDesc copy;
  OSErr status = AEDuplicateDesc(theAEDesc, &copy);
  if (status != noErr) return status;
  if (index == 0 || size_t(index) == items.size() + 1) {
    items.emplace_back(0, copy);
  } else {
    AEDisposeDesc(&items[size_t(index) - 1].second);
    // Only the value is replaced; the entry keeps its keyword.
    items[size_t(index) - 1].second = copy;
  }
  return noErr;
}

OSErr AEPutPtr(AEDescList* theAEDescList, long index, DescType typeCode, const void* dataPtr, Size dataSize) {
  AEDesc item;
  OSErr status = AECreateDesc(typeCode, dataPtr, dataSize, &item);
  if (status != noErr) return status;
  status = AEPutDesc(theAEDescList, index, &item);
  AEDisposeDesc(&item);
  return status;
}

OSErr AEGetNthDesc(const AEDescList* theAEDescList, long index, DescType desiredType, AEKeyword* theAEKeyword,
                   AEDesc* result) {
  if (theAEDescList == nullptr || result == nullptr) return paramErr;
  AEInitializeDesc(result);
  const AEDesc* item = nullptr;
  OSErr status = ItemAt(theAEDescList, index, item, theAEKeyword);
  // typeWildCard as the desired type returns the item unconverted.
  return status != noErr ? status : AECoerceDesc(item, desiredType, result);
}

OSErr AEGetNthPtr(const AEDescList* theAEDescList, long index, DescType desiredType, AEKeyword* theAEKeyword,
                  DescType* typeCode, void* dataPtr, Size maximumSize, Size* actualSize) {
  AEDesc item;
  OSErr status = AEGetNthDesc(theAEDescList, index, desiredType, theAEKeyword, &item);
  if (status != noErr) return status;
  if (typeCode) *typeCode = item.descriptorType;
  // Gives the full size even when maximumSize cuts the copy below, so the caller can tell that
  // data was left out.
  if (actualSize) *actualSize = AEGetDescDataSize(&item);
  status = AEGetDescData(&item, dataPtr, maximumSize);
  AEDisposeDesc(&item);
  return status;
}

// Keeps each keyword unique among entries put through here: an existing one is replaced in place,
// keeping its position, and a new one goes to the end.
OSErr AEPutParamDesc(AERecord* theAERecord, AEKeyword theAEKeyword, const AEDesc* theAEDesc) {
  if (theAERecord == nullptr || theAEDesc == nullptr) return paramErr;
  if (!IsRecord(theAERecord)) return errAEWrongDataType;
  AEDesc copy;
  OSErr status = AEDuplicateDesc(theAEDesc, &copy);
  if (status != noErr) return status;
  for (auto& entry : theAERecord->dataHandle->items) {
    if (entry.first == theAEKeyword) {
      // Disposing the old value is possible only because the new one was copied first; the
      // argument may be that very entry.
      AEDisposeDesc(&entry.second);
      entry.second = copy;
      return noErr;
    }
  }
  theAERecord->dataHandle->items.emplace_back(theAEKeyword, copy);
  return noErr;
}

OSErr AEPutParamPtr(AERecord* theAERecord, AEKeyword theAEKeyword, DescType typeCode, const void* dataPtr,
                    Size dataSize) {
  AEDesc item;
  OSErr status = AECreateDesc(typeCode, dataPtr, dataSize, &item);
  if (status != noErr) return status;
  status = AEPutParamDesc(theAERecord, theAEKeyword, &item);
  AEDisposeDesc(&item);
  return status;
}

OSErr AEGetParamDesc(const AERecord* theAERecord, AEKeyword theAEKeyword, DescType desiredType, AEDesc* result) {
  if (theAERecord == nullptr || result == nullptr) return paramErr;
  AEInitializeDesc(result);
  if (!IsRecord(theAERecord)) return errAEWrongDataType;
  for (const auto& entry : theAERecord->dataHandle->items) {
    // Returns the coercion's own status, so a parameter that is present but not convertible
    // differs from one that is absent.
    if (entry.first == theAEKeyword) return AECoerceDesc(&entry.second, desiredType, result);
  }
  return errAEDescNotFound;
}

OSErr AEDeleteParam(AERecord* theAERecord, AEKeyword theAEKeyword) {
  if (theAERecord == nullptr) return paramErr;
  if (!IsRecord(theAERecord)) return errAEWrongDataType;
  auto& items = theAERecord->dataHandle->items;
  for (auto at = items.begin(); at != items.end(); ++at) {
    if (at->first == theAEKeyword) {
      // Erasing the entry would not free the storage its descriptor owns, so it is disposed first.
      // Returning right after the erase avoids using the invalidated iterator.
      AEDisposeDesc(&at->second);
      items.erase(at);
      return noErr;
    }
  }
  return errAEDescNotFound;
}
