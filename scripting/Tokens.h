// Object tokens: what an object specifier resolves to. A token carries one
// TokenRecord naming the object; the token operations, index resolution and
// the accessors that no one class owns live here.
#pragma once

#include "platform/AppleEvents/AEDispatch.h"
#include "platform/HIToolbox/MacWindows.h"

#include <functional>
#include <optional>

struct TokenRecord {
  DescType object_class = typeNull;
  UInt8 is_property = 0;
  DescType property_code = 0;
  WindowRef window = nullptr;
  SInt16 window_kind = 0;
  // The class part: remote items and shortcuts use index, is_url and text;
  // local files use spec.
  SInt16 index = -1;
  UInt8 is_url = 0;
  char text[512] = {0};
  FSSpec spec;
};

OSErr MakeToken(const TokenRecord& record, AEDesc* token);
OSErr AppendTokenToList(const TokenRecord& record, AEDescList* list);
void GetTokenRecord(const AEDesc* token, TokenRecord* record);
OSErr GetFirstTokenRecord(const AEDesc* token, TokenRecord* record);
DescType GetTokenClass(const AEDesc* token);
OSErr AllTokensIndexed(const AEDesc* token, Boolean* indexed);

OSErr PropertyAccessor(DescType desiredClass, const AEDesc* container, DescType containerClass, DescType form,
                       const AEDesc* selectionData, AEDesc* value, SRefCon refcon);
OSErr ListElementAccessor(DescType desiredClass, const AEDesc* container, DescType containerClass, DescType form,
                          const AEDesc* selectionData, AEDesc* value, SRefCon refcon);
OSErr ListContainerAccessor(DescType desiredClass, const AEDesc* container, DescType containerClass, DescType form,
                            const AEDesc* selectionData, AEDesc* value, SRefCon refcon);
OSErr ResolveEachKey(DescType desiredClass, const AEDesc* container, DescType containerClass, DescType form,
                     const AEDesc* keyList, AEDesc* result, SRefCon refcon, OSLAccessorUPP accessor);

// The keys every class's accessor takes alike, handled before its own: a key
// that is an object specifier stands for that object's value (a value that
// is again a specifier names nothing), and a list of keys gives a list of
// tokens, one per key. Starts the token empty; answers nothing for a plain
// key, which is the accessor's own to resolve.
std::optional<OSErr> ResolveIndirectKey(DescType desiredClass, const AEDesc* container, DescType containerClass,
                                        DescType form, const AEDesc* keyData, AEDesc* token, SRefCon refcon,
                                        OSLAccessorUPP accessor);

// The position that a formAbsolutePosition key names among count elements,
// from 1. Positions that name no element (0, a negative one past the start,
// 'midd' or 'any ' of nothing, one past the end) are errAENoSuchObject;
// 'all ' gives 1 with *all set, even of nothing.
OSErr ResolveAbsolutePosition(const AEDesc* keyData, long count, long* index, Boolean* all);
// The container token and position of an event's 'insh' (default 'bgng').
OSErr GetInsertionLocation(const AppleEvent* event, DescType* position, AEDesc* container);
OSErr CoerceToRequestedType(const AEDesc* value, const AEDesc* requestedType, AEDesc* result);
OSErr CoerceDescToOneOf(const AEDesc* desc, AEDesc* result, int count, const DescType* types);
// Reads a parameter as one of up to three types (typeNull ends the list):
// param then refers to the parameter itself or to storage.
OSErr CoerceParamInPlace(const AEDesc*& param, AEDesc& storage, DescType a, DescType b = typeNull,
                         DescType c = typeNull);

// Runs each for every token of a direct object, nested lists walked in
// order; the first error stops the walk.
OSErr ForEachSingleToken(const AEDesc* direct, int depth, const std::function<OSErr(const AEDesc*)>& each);
// Runs one routine per token; the answers are gathered into a list when
// the direct object is one.
OSErr PerToken(const AEDesc* direct, AEDesc* result, const std::function<OSErr(const TokenRecord&, AEDesc*)>& each);

// The object accessors of this file, installed once.
OSErr InstallGenericAccessors();
