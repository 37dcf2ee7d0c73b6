// What the SFTP engine needs of neighbouring subsystems that the program
// does not have yet: the process-wide pool of owner and group names and the
// transfer window's item records. Each keeps the name and behaviour its
// callers rely on; the full services replace these. The conversions of
// servers' text follow the PreferredEncoding setting.
#pragma once

#include "OSUtils.h"

#include "HandleContainers.h"
#include "MacTypes.h"
#include "RecordList.h"

#include <string>

// Servers' text is in the PreferredEncoding. A text the encoding cannot hold
// throws OSError -21019, bytes it cannot read -21020; both are written to
// the transcript first. ServerEncodingToUTF8 reads such bytes as Mac Roman
// instead.
std::string UTF8ToServerEncoding(const std::string& text);
std::string ServerEncodingToUTF8(const std::string& bytes);
std::string PreferredEncodingToUTF8(const std::string& bytes);

// The pool of owner and group names that listings share; made on first use
// (OSError -108 when it cannot be).
StringPool& OwnerGroupNames();

// One row of a transfer window's folder listing. Records of a fixed size,
// so that each one in an item list stays aligned.
struct item_rec {
  UInt64 date;
  SInt64 size;
  UInt32 permissions;
  UInt32 kind_name_index;
  UInt32 owner;
  UInt32 group;
  SInt16 kind;  // -1 unknown, 1 folder, 3 file, 4 link
  UInt8 connection_kind;
  UInt8 protection;
  char name[512];
};
enum : SInt16 { kItemFolder = 1, kItemFile = 3, kItemLink = 4 };

// The record-size function of an item list (a RecordList of item_rec).
Size item_record_size(const void* record, Size available);
void init_item(item_rec* item);
// Appends a copy of the record after the last item; memFullErr when the list
// cannot grow.
OSErr append_item(RecordList* list, const item_rec* item, UInt32 flags);
