// The archive engine's programming interface, as far as Quolt calls it, on
// libarchive. It reads zip, tar (plain or compressed), gzip, bzip2, rar and
// lha; it makes zip, tar and gzip. StuffIt archives, classic ("sit") and
// StuffIt X ("sitx"), are told by their first bytes and read by the outside
// programs lsar and unar when they are installed (kEngineNotInstalled when
// not); they are never made here (kEngineCannotMake).
//
// Expansion is confined to the folder it is asked to expand into: entries
// with "..", absolute paths or paths through links are refused, and the
// items are first written into a private folder there, so that a failure
// leaves nothing half-expanded behind. Links whose targets would leave the
// expanded items are left in the archive, and an expansion stops at a
// number of entries as well as at a number of bytes.
//
// ExpandOrDecodeFile may run on a thread of its own, one expansion per
// engine object, while no other call uses that object; CancelExpansion may
// be called from any thread meanwhile.
#pragma once

#include "platform/Files/Files.h"

#include <cstdint>
#include <functional>
#include <string>

typedef struct OpaqueEngineObject* StuffItEngineRef;
typedef struct OpaqueFSObject* FSObjectRef;
typedef struct OpaqueFSObjectList* FSObjectListRef;
typedef struct OpaqueFormatIterator* FormatIteratorRef;
typedef struct OpaqueFormatObject* FormatRef;

enum : OSStatus {
  kEngineNothingExpanded = 17501,  // the source held no item that could be written
  kEngineNotAvailable = 17503,     // Quolt's own code: no usable engine
  kEngineFailed = 17510,           // libarchive could not read or write the archive
  kEngineSizeLimit = 17512,        // the expanded items would pass the expansion limit
  kEngineBadArgument = 17513,      // a null object, an empty list, several items for gzip
  kEngineUnknownFormat = 17514,    // a format the engine does not read or make
  kEngineIteratorEnd = 17515,      // GetNextFormat: no more formats
  kEngineNotInstalled = 17516,     // the outside program that reads this format is missing
  kEngineCannotMake = 17517,       // a format that is read here but never made
  kEngineEntryLimit = 17518        // the archive holds more entries than the entry limit
};

// 0x0703: sessions keep their own engine references.
SInt16 GetStuffItEngineLibraryVersion();
OSStatus OpenStuffItEngine(StuffItEngineRef* engine);
OSStatus CloseStuffItEngine(StuffItEngineRef engine);

// The format name of a file ("zip", "tar", "targz", "gz", "bz2", "rar",
// "lha", "sit", "sitx"); kEngineUnknownFormat when the engine does not know it.
OSStatus DetermineFileFormat(StuffItEngineRef engine, FSObjectRef file, std::string* format);

OSStatus NewFormatIterator(StuffItEngineRef engine, FormatIteratorRef* iterator);
// kEngineIteratorEnd after the last format.
OSStatus GetNextFormat(FormatIteratorRef iterator, FormatRef* format);
OSStatus GetFormatName(FormatRef format, std::string* name);
OSStatus GetFormatExtension(FormatRef format, std::string* extension);
OSStatus GetFormatPrimaryFileType(FormatRef format, OSType* type);
OSStatus GetFormatSecondaryFileType(FormatRef format, OSType* type);
OSStatus GetFormatTertiaryFileType(FormatRef format, OSType* type);
OSStatus DisposeFormatIterator(FormatIteratorRef iterator);

OSStatus SetDeleteAction(StuffItEngineRef engine, bool delete_sources);
OSStatus SetNoRecompression(StuffItEngineRef engine, bool no_recompression);
// The most bytes one expansion may write; beyond it the expansion fails with
// kEngineSizeLimit and leaves nothing behind.
OSStatus SetExpansionLimit(StuffItEngineRef engine, UInt64 bytes);
// The most entries one expansion may read (default 100,000); beyond it the
// expansion fails with kEngineEntryLimit and leaves nothing behind.
OSStatus SetExpansionEntryLimit(StuffItEngineRef engine, UInt64 entries);
// The rule each expanded item's name goes through (an archive's names come
// from outside); without one, names stay as the archive gives them.
OSStatus SetExpansionNameRule(StuffItEngineRef engine, std::function<std::string(const std::string&)> rule);
// From any thread: the engine's running expansion, and any later one, ends
// with userCanceledErr, leaving nothing behind and the source as it was.
OSStatus CancelExpansion(StuffItEngineRef engine);

// Expands an archive, or decodes a compressed file, next to it (or into the
// destination folder when one is given). One item results: the single item
// the archive held, else a folder named after the archive holding them all.
// The result list receives that one item. The source is deleted only after
// a complete expansion, and only when the delete action says so.
OSStatus ExpandOrDecodeFile(StuffItEngineRef engine, FSObjectRef source, FSObjectRef destination,
                            FSObjectListRef results, UInt32 flags);
// Makes a new archive (never replacing an item) of the listed items: the
// destination object names the folder and the archive's name.
OSStatus ArchiveFSObjectList(StuffItEngineRef engine, const char* format, FSObjectListRef items,
                             FSObjectRef destination, FSObjectRef* archive, UInt32 flags);

OSStatus NewFSObjectFromFSSpec(const FSSpec* spec, FSObjectRef* object);
// A folder and, when name is not null or empty, an item of that (Mac, UTF-8) name in it.
OSStatus NewFSObjectFromFSRef(const FSRef* folder, const char* name, FSObjectRef* object);
OSStatus GetFSSpecFromFSObject(FSObjectRef object, FSSpec* spec);
OSStatus DisposeFSObject(FSObjectRef object);

OSStatus NewFSObjectList(FSObjectListRef* list);
OSStatus AddFSSpecToFSObjectList(FSObjectListRef list, const FSSpec* spec);
OSStatus CountFSObjectList(FSObjectListRef list, UInt32* count);
// The object stays the list's.
OSStatus GetNthFSObject(FSObjectListRef list, UInt32 index, FSObjectRef* object);
OSStatus DisposeFSObjectList(FSObjectListRef list);

// The POSIX path an object stands for (for the program's logs and tests).
std::string FSObjectPath(FSObjectRef object);
