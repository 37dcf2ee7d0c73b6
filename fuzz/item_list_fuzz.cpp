// Feeds arbitrary bytes to the reader of cached item lists, as a damaged or
// hostile cache file would. A block is taken whole or refused whole: on a
// refusal the list is as it was; on success every record is whole and
// writing the list again gives a block the reader takes.
#include "net/ItemRecords.h"
#include "platform/MemoryManager/MacMemory.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  RecordList* list = nullptr;
  new_item_list(&list);
  item_rec item;
  init_item(&item);
  std::strcpy(item.name, "kept");
  append_item(list, &item, nullptr);
  set_item_sort_key(list, kSortByNameExact);

  Handle block = NewHandle(Size(size));
  if (block == nullptr) return 0;
  if (size > 0) std::memcpy(*block, data, size);
  OSErr status = read_item_list(list, block);
  if (status != noErr) {
    if (list->count != 1 || !get_item_at_row(list, 1, &item) || std::strcmp(item.name, "kept") != 0 ||
        list->sortKey != kSortByNameExact)
      __builtin_trap();
  } else {
    for (SInt32 row = 1; row <= list->count; ++row) {
      if (!get_item_at_row(list, row, &item) || strnlen(item.name, sizeof item.name) >= sizeof item.name ||
          item.kind_index != 0)
        __builtin_trap();
    }
    Handle again = NewHandle(0);
    if (write_item_list(list, again) != noErr || read_item_list(list, again) != noErr) __builtin_trap();
    DisposeHandle(again);
  }
  DisposeHandle(block);
  dispose_item_list(&list);
  return 0;
}
