/*
 * Turns object specifiers into tokens, descriptors carrying a raw TokenRecord, and reads them
 * back. During resolution the installed accessors take a container token and a key and produce the
 * next token, or a list of tokens when the container or key is a list. Handlers then unpack the
 * direct object through GetTokenRecord, ForEachSingleToken or PerToken, which also cope with
 * nested lists. The coercion routines shape parameters and answers to the types wanted. Nothing is
 * kept between calls, and descriptors handed back through result parameters belong to the caller.
 */
#include "scripting/Tokens.h"

#include "core/UCarbon.h"
#include "scripting/AEDescriptors.h"
#include "scripting/AppleEventDispatch.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

// Records are copied into and out of descriptors as plain bytes, so a member such as std::string
// would leave two owners of one buffer.
static_assert(std::is_trivially_copyable_v<TokenRecord>);

namespace {

constexpr DescType kBeginning = FOUR_CHAR_CODE("bgng");
constexpr AEKeyword kInsertHere = FOUR_CHAR_CODE("insh");
constexpr AEKeyword kPosition = FOUR_CHAR_CODE("kpos");
constexpr AEKeyword kObject = FOUR_CHAR_CODE("kobj");
// Taken like typeWildCard in lists of types: the value is duplicated in the type it already has.
constexpr DescType kBest = FOUR_CHAR_CODE("best");

// Text as a key means a name, so ListElementAccessor refuses it as a position.
bool IsText(DescType type) {
  return type == typeUnicodeText || type == typeUTF8Text || type == typeStyledText || type == typeChar ||
         type == typeIntlText;
}

// Goes depth first and stops at the first element that gives a record. Elements that cannot be
// fetched and empty inner lists are passed over, so {{}, a} gives a; a list with no token at all
// gives errAENoSuchObject. The depth limit bounds the recursion.
OSErr FirstRecord(const AEDesc* token, TokenRecord* record, int depth) {
  if (depth > kAEResolveMaxDepth) return errAENoSuchObject;
  if (token->descriptorType != typeAEList) {
    GetTokenRecord(token, record);
    return noErr;
  }
  long count = 0;
  OSErr status = AECountItems(token, &count);
  if (status != noErr) return status;
  for (long i = 1; i <= count; ++i) {
    AEDesc item;
    if (AEGetNthDesc(token, i, typeWildCard, nullptr, &item) != noErr) continue;
    status = FirstRecord(&item, record, depth + 1);
    ReleaseDesc(&item);
    if (status == noErr) return noErr;
  }
  return errAENoSuchObject;
}

// Only ever lowers the flag, so the caller has to set it to true first. A negative index marks a
// token that has no position, and the walk ends at the first one. An empty list leaves the flag as
// it was.
OSErr Indexed(const AEDesc* token, Boolean* indexed, int depth) {
  if (depth > kAEResolveMaxDepth) return errAENoSuchObject;
  if (token->descriptorType != typeAEList) {
    TokenRecord record;
    GetTokenRecord(token, &record);
    if (record.index < 0) *indexed = false;
    return noErr;
  }
  long count = 0;
  OSErr status = AECountItems(token, &count);
  for (long i = 1; i <= count && status == noErr && *indexed; ++i) {
    AEDesc item;
    status = AEGetNthDesc(token, i, typeWildCard, nullptr, &item);
    if (status == noErr) status = Indexed(&item, indexed, depth + 1);
    ReleaseDesc(&item);
  }
  return status;
}

}  // namespace

// The descriptor is relabelled with the object's class because the Object Support Library picks
// the next accessor by the container's descriptor type. A record whose class is typeNull stays
// typeToken.
OSErr MakeToken(const TokenRecord& record, AEDesc* token) {
  OSErr status = AECreateDesc(typeToken, &record, sizeof record, token);
  if (status == noErr && record.object_class != typeNull) token->descriptorType = record.object_class;
  return status;
}

// Labels the entry as MakeToken does, so a token fetched from the list dispatches like a single
// one. Index 0 appends.
OSErr AppendTokenToList(const TokenRecord& record, AEDescList* list) {
  return AEPutPtr(list, 0, record.object_class == typeNull ? DescType(typeToken) : record.object_class, &record,
                  sizeof record);
}

void GetTokenRecord(const AEDesc* token, TokenRecord* record) {
  *record = TokenRecord{};
  // Without data the record keeps its defaults, which is what a null container gives.
  if (token->dataHandle == nullptr) return;
  Size size = UCarbon::AEGetDescDataSize(token);
  if (size > Size(sizeof *record)) size = Size(sizeof *record);
  // Only tokens of our own making hold a whole record; anything else reads
  // as the application.
  if (size != Size(sizeof *record)) return;
  UCarbon::AEGetDescData(token, record, size);
}

// Single tokens succeed even when they hold no whole record; the caller then gets a default
// record.
OSErr GetFirstTokenRecord(const AEDesc* token, TokenRecord* record) { return FirstRecord(token, record, 0); }

DescType GetTokenClass(const AEDesc* token) {
  TokenRecord record;
  return GetFirstTokenRecord(token, &record) == noErr ? record.object_class : DescType(typeNull);
}

OSErr AllTokensIndexed(const AEDesc* token, Boolean* indexed) {
  *indexed = true;
  return Indexed(token, indexed, 0);
}

// The property token is the container's own record with the property code added. It keeps the
// object's class as its descriptor type, so it reaches the same class handler as the object, which
// tells the two apart by is_property.
OSErr PropertyAccessor(DescType, const AEDesc* container, DescType, DescType form, const AEDesc* selectionData,
                       AEDesc* value, SRefCon) {
  if (form != formPropertyID || selectionData->descriptorType != typeType) return errAEBadKeyForm;
  TokenRecord record;
  GetTokenRecord(container, &record);
  // A record has room for one property code, so a property of a property cannot be expressed.
  if (record.is_property) return errAENoSuchObject;
  record.is_property = 1;
  OSErr status = GetOSTypeFromDesc(selectionData, &record.property_code);
  if (status != noErr) return status;
  return MakeToken(record, value);
}

// Gives a 1-based index within count. For kAEAll it sets all instead and succeeds even when count
// is 0, so callers must test all before using the index.
OSErr ResolveAbsolutePosition(const AEDesc* keyData, long count, long* index, Boolean* all) {
  *all = false;
  UInt8 bytes[4] = {};
  // Both accepted key types are four bytes wide; other sizes are refused before the bytes are
  // interpreted.
  if (UCarbon::AEGetDescDataSize(keyData) != 4) return errAEBadKeyForm;
  UCarbon::AEGetDescData(keyData, bytes, 4);
  long position = 0;
  if (keyData->descriptorType == typeSInt32) {
    SInt32 number;
    std::memcpy(&number, bytes, 4);
    // Negative numbers count from the end: with 5 items, -1 gives 5 and -5 gives 1, while -6 gives
    // 0 and fails the range check below.
    position = number < 0 ? count + number + 1 : number;
  } else if (keyData->descriptorType == typeAbsoluteOrdinal) {
    OSType ordinal;
    std::memcpy(&ordinal, bytes, 4);
    switch (ordinal) {
      case kAEFirst: position = 1; break;
      case kAELast: position = count; break;
      // Rounds down to the earlier of two middle items: 5 items give 3, 4 items give 2. An empty
      // list gives 0, which the range check rejects.
      case kAEMiddle: position = (count + 1) / 2; break;
      // The test for an empty list comes first because the remainder by zero would be undefined.
      case kAEAny: position = count > 0 ? 1 + std::rand() % count : 0; break;
      case kAEAll:
        *index = 1;
        *all = true;
        return noErr;
      default: return errAEBadKeyForm;
    }
  } else {
    return errAEBadKeyForm;
  }
  if (position < 1 || position > count) return errAENoSuchObject;
  *index = position;
  return noErr;
}

// Picks from the list itself, so item 2 of {a, b, c} is b, whereas ListContainerAccessor asks
// every element for something inside it.
OSErr ListElementAccessor(DescType, const AEDesc* container, DescType, DescType form, const AEDesc* selectionData,
                          AEDesc* value, SRefCon) {
  if (form != formAbsolutePosition || IsText(selectionData->descriptorType)) return errAENoSuchObject;
  long count = 0;
  OSErr status = AECountItems(container, &count);
  if (status != noErr) return status;
  long index = 0;
  Boolean all = false;
  status = ResolveAbsolutePosition(selectionData, count, &index, &all);
  if (status != noErr) return status;
  if (all) return AEDuplicateDesc(container, value);
  return AEGetNthDesc(container, index, typeWildCard, nullptr, value);
}

// Applies the same key to each token of the list, so a request on {a, b} becomes {x of a, x of b}.
// The call goes back through the installed accessors by the item's own type, which also handles
// lists inside lists. One failure discards the whole result.
OSErr ListContainerAccessor(DescType desiredClass, const AEDesc* container, DescType, DescType form,
                            const AEDesc* selectionData, AEDesc* value, SRefCon) {
  long count = 0;
  OSErr status = AECountItems(container, &count);
  if (status != noErr) return status;
  status = AECreateList(nullptr, 0, false, value);
  for (long i = 1; i <= count && status == noErr; ++i) {
    AEDesc item;
    AEDesc token;
    InitNullDesc(&token);
    status = AEGetNthDesc(container, i, typeWildCard, nullptr, &item);
    if (status == noErr)
      status = AECallObjectAccessor(desiredClass, &item, item.descriptorType, form, selectionData, &token);
    if (status == noErr) status = AEPutDesc(value, i, &token);
    ReleaseDesc(&item);
    ReleaseDesc(&token);
  }
  if (status != noErr) ReleaseDesc(value);
  return status;
}

// Resolves a list of keys against one container, keeping their order. The form given for the whole
// list is ignored: typeChar and typeIntlText keys go as names and other types as positions, so
// {"a", 3} mixes both.
OSErr ResolveEachKey(DescType desiredClass, const AEDesc* container, DescType containerClass, DescType,
                     const AEDesc* keyList, AEDesc* result, SRefCon refcon, OSLAccessorUPP accessor) {
  long count = 0;
  OSErr status = AECountItems(keyList, &count);
  if (status != noErr) return status;
  status = AECreateList(nullptr, 0, false, result);
  for (long i = 1; i <= count && status == noErr; ++i) {
    AEDesc key;
    AEDesc token;
    InitNullDesc(&token);
    status = AEGetNthDesc(keyList, i, typeWildCard, nullptr, &key);
    if (status == noErr) {
      DescType form = key.descriptorType == typeChar || key.descriptorType == typeIntlText
                          ? DescType(formName)
                          : DescType(formAbsolutePosition);
      status = accessor(desiredClass, container, containerClass, form, &key, &token, refcon);
    }
    if (status == noErr) status = AEPutDesc(result, i, &token);
    ReleaseDesc(&key);
    ReleaseDesc(&token);
  }
  if (status != noErr) ReleaseDesc(result);
  return status;
}

// An empty optional means the key is direct and the accessor should go on with it itself;
// otherwise the value is the final status. The token is cleared in either case.
std::optional<OSErr> ResolveIndirectKey(DescType desiredClass, const AEDesc* container, DescType containerClass,
                                        DescType form, const AEDesc* keyData, AEDesc* token, SRefCon refcon,
                                        OSLAccessorUPP accessor) {
  InitNullDesc(token);
  if (keyData->descriptorType == typeAEList)
    return ResolveEachKey(desiredClass, container, containerClass, form, keyData, token, refcon, accessor);
  if (keyData->descriptorType != typeObjectSpecifier) return std::nullopt;
  AEDesc value;
  OSErr status = GetObjectValue(keyData, &value);
  // A value that is still a specifier would send the accessor round again with another indirect
  // key, so it ends here.
  if (status == noErr && value.descriptorType == typeObjectSpecifier) status = errAENoSuchObject;
  if (status == noErr) status = accessor(desiredClass, container, containerClass, form, &value, token, refcon);
  ReleaseDesc(&value);
  return status;
}

// Position falls back to the beginning and the container to a null descriptor, both set before
// anything can fail. The caller releases the container.
OSErr GetInsertionLocation(const AppleEvent* event, DescType* position, AEDesc* container) {
  InitNullDesc(container);
  *position = kBeginning;
  AEDesc record;
  AEDesc object;
  InitNullDesc(&object);
  OSErr status = AEGetParamDesc(event, kInsertHere, typeAERecord, &record);
  // The parameter may be a bare object instead of an insertion record. A specifier can itself be
  // read as a record, hence the check of the type as well as the status.
  if (status != noErr || record.descriptorType == typeObjectSpecifier) {
    ReleaseDesc(&record);
    status = AEGetParamDesc(event, kInsertHere, typeWildCard, &object);
  } else {
    AEDesc kpos;
    if (AEGetParamDesc(&record, kPosition, typeEnumerated, &kpos) == noErr) {
      if (UCarbon::AEGetDescDataSize(&kpos) == 4) UCarbon::AEGetDescData(&kpos, position, 4);
      ReleaseDesc(&kpos);
    }
    status = AEGetParamDesc(&record, kObject, typeWildCard, &object);
    // A record without an object entry is tried as the object itself.
    if (status != noErr) status = AEGetParamDesc(event, kInsertHere, typeWildCard, &object);
    ReleaseDesc(&record);
  }
  // A null object stands for no particular container, so it is not resolved and the container
  // stays null.
  if (status == noErr && object.descriptorType != typeNull) status = AEResolve(&object, 0, container);
  ReleaseDesc(&object);
  return status;
}

// A single type must succeed, a list is tried in order until one type works, and any other
// descriptor means the value is copied unchanged.
OSErr CoerceToRequestedType(const AEDesc* value, const AEDesc* requestedType, AEDesc* result) {
  InitNullDesc(result);
  OSErr status = noErr;
  if (requestedType->descriptorType == typeType) {
    OSType type = 0;
    status = GetOSTypeFromDesc(requestedType, &type);
    if (status == noErr) status = AECoerceDesc(value, type, result);
  } else if (requestedType->descriptorType == typeAEList) {
    long count = 0;
    status = AECountItems(requestedType, &count);
    // Starting from a failure makes the loop run, and makes an empty list end as
    // errAECantSupplyType.
    if (status == noErr) status = errAECoercionFail;
    for (long i = 1; i <= count && status != noErr; ++i) {
      AEDesc item;
      OSType type = 0;
      if (AEGetNthDesc(requestedType, i, typeWildCard, nullptr, &item) != noErr) continue;
      OSErr read = GetOSTypeFromDesc(&item, &type);
      ReleaseDesc(&item);
      if (read != noErr) continue;
      status =
          type == typeWildCard || type == kBest ? AEDuplicateDesc(value, result) : AECoerceDesc(value, type, result);
    }
  } else {
    status = AEDuplicateDesc(value, result);
  }
  if (status == errAECoercionFail) status = errAECantSupplyType;
  if (status != noErr) ReleaseDesc(result);
  return status;
}

// The order of types is the order of preference. Success always gives a new descriptor, even when
// the type already matched, so the caller has one thing to release.
OSErr CoerceDescToOneOf(const AEDesc* desc, AEDesc* result, int count, const DescType* types) {
  InitNullDesc(result);
  OSErr status = errAECoercionFail;
  for (int i = 0; i < count && status != noErr; ++i) {
    DescType type = types[i];
    status = type == typeWildCard || type == kBest || type == desc->descriptorType ? AEDuplicateDesc(desc, result)
                                                                                   : AECoerceDesc(desc, type, result);
  }
  if (status == errAECoercionFail) status = errAECantSupplyType;
  if (status != noErr) ReleaseDesc(result);
  return status;
}

// Leaves param alone when its type already fits, otherwise points it at storage. Storage must be
// initialised before the call, must outlive param's use and is the caller's to release. The types
// end at the first typeNull.
OSErr CoerceParamInPlace(const AEDesc*& param, AEDesc& storage, DescType a, DescType b, DescType c) {
  DescType types[3] = {a, b, c};
  int count = 0;
  while (count < 3 && types[count] != typeNull) ++count;
  // The first pass tries the parameter as given; if that fails and it is an object specifier, the
  // second pass tries the value of the object it names.
  for (int attempt = 0; attempt < 2; ++attempt) {
    for (int i = 0; i < count; ++i)
      if (param->descriptorType == types[i]) return noErr;
    AEDesc coerced;
    OSErr status = CoerceDescToOneOf(param, &coerced, count, types);
    if (status == noErr) {
      // Released only after the coercion, since on the second pass param points at storage and is
      // the source being coerced.
      ReleaseDesc(&storage);
      storage = coerced;
      param = &storage;
      return noErr;
    }
    if (attempt > 0 || param->descriptorType != typeObjectSpecifier) return status;
    AEDesc value;
    status = GetObjectValue(param, &value);
    if (status != noErr) return status;
    ReleaseDesc(&storage);
    storage = value;
    param = &storage;
  }
  return errAECantSupplyType;
}

// Visits the leaves of nested lists in order and stops at the first error, leaving the effects of
// earlier calls in place. The element is released after the call, so the callback must copy what
// it wants to keep.
OSErr ForEachSingleToken(const AEDesc* direct, int depth, const std::function<OSErr(const AEDesc*)>& each) {
  if (depth > kAEResolveMaxDepth) return errAENoSuchObject;
  if (direct->descriptorType != typeAEList) return each(direct);
  long count = 0;
  OSErr status = AECountItems(direct, &count);
  for (long i = 1; i <= count && status == noErr; ++i) {
    AEDesc element;
    status = AEGetNthDesc(direct, i, typeWildCard, nullptr, &element);
    if (status == noErr) status = ForEachSingleToken(&element, depth + 1, each);
    ReleaseDesc(&element);
  }
  return status;
}

// A single token gives a bare answer, a list gives a flat list: {{a, b}, c} yields three answers
// side by side.
OSErr PerToken(const AEDesc* direct, AEDesc* result, const std::function<OSErr(const TokenRecord&, AEDesc*)>& each) {
  InitNullDesc(result);
  if (direct->descriptorType != typeAEList) {
    TokenRecord token;
    GetTokenRecord(direct, &token);
    return each(token, result);
  }
  OSErr status = AECreateList(nullptr, 0, false, result);
  if (status != noErr) return status;
  status = ForEachSingleToken(direct, 0, [&](const AEDesc* element) {
    TokenRecord token;
    GetTokenRecord(element, &token);
    AEDesc answer;
    InitNullDesc(&answer);
    OSErr s = each(token, &answer);
    // Null answers are left out, so the result can be shorter than the number of tokens and
    // positions need not correspond.
    if (s == noErr && !IsNullDesc(&answer)) s = AEPutDesc(result, 0, &answer);
    ReleaseDesc(&answer);
    return s;
  });
  if (status != noErr) ReleaseDesc(result);
  return status;
}

// The false arguments put the accessors in the application's own table rather than the system's.
// Installation stops at the first error, with earlier entries left installed.
OSErr InstallGenericAccessors() {
  OSErr status =
      AEInstallObjectAccessor(typeWildCard, typeAEList, NewOSLAccessorUPP(ListContainerAccessor), nullptr, false);
  if (status == noErr)
    status = AEInstallObjectAccessor(cProperty, typeWildCard, NewOSLAccessorUPP(PropertyAccessor), nullptr, false);
  if (status == noErr)
    status = AEInstallObjectAccessor(cObject, typeAEList, NewOSLAccessorUPP(ListElementAccessor), nullptr, false);
  return status;
}
