/*
 * Provides the shared pool of owner and group names, and clears, measures and appends fixed-size
 * item records.
 */
#include "net/NeighbourServices.h"

#include "core/Errors.h"
#include "core/TextEncodings.h"

#include <cstring>

StringPool& OwnerGroupNames() {
  static StringPool pool;
  // Tested on each call, so creation is tried again while the pool has no strings.
  if (pool.strings == nullptr && !StringPool::Create(pool)) ThrowWithReport(OSError(memFullErr));
  return pool;
}

Size item_record_size(const void*, Size available) {
  return available >= Size(sizeof(item_rec)) ? Size(sizeof(item_rec)) : 0;
}

void init_item(item_rec* item) {
  std::memset(item, 0, sizeof *item);
  item->size = -1;
  item->code = -1;
}

OSErr append_item(RecordList* list, const item_rec* item, UInt32) {
  return recordListAppend(list, item, nullptr) < 0 ? OSErr(memFullErr) : OSErr(noErr);
}
