#include "NeighbourServices.h"

#include "Errors.h"
#include "TextEncodings.h"

#include <chrono>
#include <cstring>

StringPool& OwnerGroupNames() {
  static StringPool pool;
  if (pool.strings == nullptr && !StringPool::Create(pool)) ThrowWithReport(OSError(memFullErr));
  return pool;
}

UInt32 TickCount() {
  static const auto start = std::chrono::steady_clock::now();
  auto elapsed = std::chrono::steady_clock::now() - start;
  return UInt32(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() * 60 / 1000);
}

SInt32 RetryDelayPreference() { return 0; }

Size item_record_size(const void*, Size available) {
  return available >= Size(sizeof(item_rec)) ? Size(sizeof(item_rec)) : 0;
}

void init_item(item_rec* item) {
  std::memset(item, 0, sizeof *item);
  item->size = -1;
  item->kind = -1;
}

OSErr append_item(RecordList* list, const item_rec* item, UInt32) {
  return recordListAppend(list, item, nullptr) < 0 ? OSErr(memFullErr) : OSErr(noErr);
}
