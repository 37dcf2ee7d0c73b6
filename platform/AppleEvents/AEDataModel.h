// Apple event descriptors: typed data, lists and records, with the
// coercions between text types that callers of file parameters need.
//
// A descriptor owns its storage; AEDisposeDesc frees it and leaves a null
// descriptor. An FSRef holds a path, so a typeFSRef descriptor keeps it in
// a flat form; the data calls take and give a whole FSRef (sizeof(FSRef)).
#pragma once

#include "platform/CoreFoundation/AETypeCodes.h"
#include "platform/Files/Files.h"

typedef FourCharCode DescType;
typedef FourCharCode AEKeyword;
typedef struct OpaqueAEDataStorageType* AEDataStorage;

struct AEDesc {
  DescType descriptorType;
  AEDataStorage dataHandle;
};
typedef AEDesc AEDescList;
typedef AEDesc AERecord;
typedef AEDesc AppleEvent;

enum : DescType {
  typeNull = FOUR_CHAR_CODE("null"),
  typeWildCard = FOUR_CHAR_CODE("****"),
  typeAEList = FOUR_CHAR_CODE("list"),
  typeAERecord = FOUR_CHAR_CODE("reco"),
  typeStyledText = FOUR_CHAR_CODE("STXT"),
  typeFSRef = FOUR_CHAR_CODE("fsrf"),
  typeFSS = FOUR_CHAR_CODE("fss "),
  typeAlias = FOUR_CHAR_CODE("alis"),
  typeFileURL = FOUR_CHAR_CODE("furl"),
  typeObjectSpecifier = FOUR_CHAR_CODE("obj "),
  cFile = FOUR_CHAR_CODE("file")
};

enum : AEKeyword {
  keyAEText = FOUR_CHAR_CODE("ktxt"),  // the text of a styled text record
  keyAEDesiredClass = FOUR_CHAR_CODE("want"),
  keyAEKeyData = FOUR_CHAR_CODE("seld")
};

enum : OSErr {
  errAEDescNotFound = -1701,
  errAEWrongDataType = -1703,
  errAENotAEDesc = -1704,
  errAEBadListItem = -1705
};

// An empty descriptor, as a declaration's initialiser.
inline void AEInitializeDesc(AEDesc* desc) {
  desc->descriptorType = typeNull;
  desc->dataHandle = nullptr;
}

OSErr AECreateDesc(DescType typeCode, const void* dataPtr, Size dataSize, AEDesc* result);
OSErr AEDisposeDesc(AEDesc* theAEDesc);
OSErr AEDuplicateDesc(const AEDesc* theAEDesc, AEDesc* result);
Size AEGetDescDataSize(const AEDesc* theAEDesc);
// Copies up to maximumSize bytes of the data (a typeFSRef descriptor fills a
// whole FSRef); errAEWrongDataType for a list or a record.
OSErr AEGetDescData(const AEDesc* theAEDesc, void* dataPtr, Size maximumSize);
// The same type gives a copy; text converts between 'TEXT' (the system
// encoding), 'STXT' (a record whose 'ktxt' is 'TEXT') and 'utxt' (UTF-16 of
// this machine's order); a record or an object specifier becomes 'reco';
// anything else is errAECoercionFail.
// A file or alias specifier by name also becomes 'fss ', 'alis' or 'fsrf'
// (AEFileCoercion.h).
OSErr AECoerceDesc(const AEDesc* theAEDesc, DescType toType, AEDesc* result);
OSErr AECoercePtr(DescType typeCode, const void* dataPtr, Size dataSize, DescType toType, AEDesc* result);

// Lists and records. Factoring is not used: factoringPtr must be null.
OSErr AECreateList(const void* factoringPtr, Size factoredSize, Boolean isRecord, AEDescList* resultList);
OSErr AECountItems(const AEDescList* theAEDescList, long* theCount);
// Index 0 or count + 1 appends; 1 to count replaces.
OSErr AEPutPtr(AEDescList* theAEDescList, long index, DescType typeCode, const void* dataPtr, Size dataSize);
OSErr AEPutDesc(AEDescList* theAEDescList, long index, const AEDesc* theAEDesc);
OSErr AEGetNthDesc(const AEDescList* theAEDescList, long index, DescType desiredType, AEKeyword* theAEKeyword,
                   AEDesc* result);
OSErr AEGetNthPtr(const AEDescList* theAEDescList, long index, DescType desiredType, AEKeyword* theAEKeyword,
                  DescType* typeCode, void* dataPtr, Size maximumSize, Size* actualSize);
OSErr AEPutParamPtr(AERecord* theAERecord, AEKeyword theAEKeyword, DescType typeCode, const void* dataPtr,
                    Size dataSize);
OSErr AEPutParamDesc(AERecord* theAERecord, AEKeyword theAEKeyword, const AEDesc* theAEDesc);
OSErr AEGetParamDesc(const AERecord* theAERecord, AEKeyword theAEKeyword, DescType desiredType, AEDesc* result);
OSErr AEDeleteParam(AERecord* theAERecord, AEKeyword theAEKeyword);
