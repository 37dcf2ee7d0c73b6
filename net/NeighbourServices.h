// What the SFTP engine needs of neighbouring subsystems that the program
// does not have yet: the process-wide pool of owner and group names and the
// transfer window's item records. Each keeps the name and behaviour its
// callers rely on; the full services replace these.
#pragma once

#include "platform/OSUtils/OSUtils.h"

#include "core/HandleContainers.h"
#include "core/RecordList.h"
#include "platform/CoreFoundation/MacTypes.h"
#include "remote/ServerEncoding.h"

#include <string>

// The pool of owner and group names that listings share; made on first use
// (OSError -108 when it cannot be).
StringPool& OwnerGroupNames();

// One row of a transfer window's folder listing. Records of a fixed size,
// so that each one in an item list stays aligned.
struct item_rec {
  SInt64 mod_date;  // seconds since 1904; 0 unknown
  SInt64 size;      // -1 unknown
  UInt32 mode;      // 0xFFFFF000 | permission bits; else unknown
  SInt32 kind_index;
  SInt32 owner;
  SInt32 group;
  SInt16 code;  // -1 unknown, 1 folder, 3 file, 4 link
  UInt8 conn_kind;
  UInt8 protect;
  char name[512];
};
enum : SInt16 { kItemFolder = 1, kItemFile = 3, kItemLink = 4 };

// The record-size function of an item list (a RecordList of item_rec).
Size item_record_size(const void* record, Size available);
void init_item(item_rec* item);
// Appends a copy of the record after the last item; memFullErr when the list
// cannot grow.
OSErr append_item(RecordList* list, const item_rec* item, UInt32 flags);
