/*
 * Links the rows of a window's DataBrowser list to the records of file_list, with the item ID as
 * the key both sides know. An iteration is a snapshot: begin_item_iteration sorts the IDs by row
 * into a Handle, next_item steps through it and looks up each record, and end_item_iteration
 * disposes of it. The single-row functions go from row to ID by reading the list's items anew, so
 * their answer follows the list's present order. Removal takes the item from the list first and
 * from file_list second, and compares the selection before and after.
 */
#include "windows/transfer/ItemIteration.h"

#include "core/Assertions.h"
#include "core/Transcript.h"
#include "platform/HIToolbox/DataBrowser.h"
#include "platform/MemoryManager/MacMemory.h"
#include "windows/transfer/TransferWindowObject.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Null when there is no record or its window is not a TransferWindowObject; ItemsInRowOrder turns
// a null list into an empty answer.
ControlRef ListOf(TransferWindow* tw) {
  auto* object = tw != nullptr ? dynamic_cast<TransferWindowObject*>(tw->window.get()) : nullptr;
  return object != nullptr ? object->List().Get() : nullptr;
}

// The index must be below the count of IDs in the handle; nothing here checks it. The handle is
// dereferenced anew at each call, since its block may move.
UInt32 IDAt(Handle ids, UInt32 index) {
  UInt32 id = 0;
  std::memcpy(&id, *ids + size_t(index) * sizeof id, sizeof id);
  return id;
}

// The list's items in row order (or the selected ones); empty when the list
// cannot tell, with the failing call written to the transcript.
std::vector<DataBrowserItemID> ItemsInRowOrder(ControlRef list, bool selected_only) {
  std::vector<DataBrowserItemID> items;
  if (list == nullptr) return items;
  DataBrowserItemState state = selected_only ? kDataBrowserItemIsSelected : kDataBrowserItemAnyState;
  Handle handle = NewHandle(0);
  if (handle == nullptr) {
    transcript_printf("MyTempNewHandle returns %d\n", int(memFullErr));
    return items;
  }
  if (OSStatus status = GetDataBrowserItems(list, kDataBrowserNoItem, false, state, handle); status != noErr) {
    transcript_printf("GetDataBrowserItems returns %d\n", int(status));
  } else {
    // The list sizes the handle to fit its answer, so the byte count gives the number of items: 12
    // bytes are 3 IDs.
    UInt32 count = UInt32(size_t(GetHandleSize(handle)) / sizeof(DataBrowserItemID));
    for (UInt32 i = 0; i < count; ++i) items.push_back(IDAt(handle, i));
  }
  DisposeHandle(handle);
  return items;
}

// Row 1 is items[0]; with 3 items, rows 0 and 4 give nullopt. Each call fetches the whole list, so
// a loop over rows costs far more than an ItemIterator.
std::optional<DataBrowserItemID> ItemAtRow(ControlRef list, SInt32 row) {
  std::vector<DataBrowserItemID> items = ItemsInRowOrder(list, false);
  if (row < 1 || size_t(row) > items.size()) return std::nullopt;
  return items[size_t(row - 1)];
}

// The selection as the removal checks it: the handle's byte count and the
// counted items.
struct SelectionState {
  Size handle_bytes = 0;
  UInt32 counted = 0;
  // Tells an empty selection (true, with 0 bytes and 0 items) from one that could not be read.
  bool read = false;
};

SelectionState ReadSelection(ControlRef list) {
  SelectionState state;
  if (OSStatus status =
          GetDataBrowserItemCount(list, kDataBrowserNoItem, false, kDataBrowserItemIsSelected, &state.counted);
      status != noErr) {
    transcript_printf("GetDataBrowserItemCount returns %d\n", int(status));
    return state;
  }
  Handle handle = NewHandle(0);
  if (handle == nullptr) {
    transcript_printf("MyTempNewHandle returns %d\n", int(memFullErr));
    return state;
  }
  if (OSStatus status = GetDataBrowserItems(list, kDataBrowserNoItem, false, kDataBrowserItemIsSelected, handle);
      status != noErr) {
    transcript_printf("GetDataBrowserItems returns %d\n", int(status));
  } else {
    state.handle_bytes = GetHandleSize(handle);
    state.read = true;
  }
  DisposeHandle(handle);
  return state;
}

// Three selected items must come with 12 bytes. A failed read counts as inconsistent too.
bool Consistent(const SelectionState& state) {
  return state.read && size_t(state.handle_bytes) == size_t(state.counted) * sizeof(DataBrowserItemID);
}

}  // namespace

void begin_item_iteration(ItemIterator* iterator, TransferWindow* tw, bool selected_only) {
  // The fields are set before the first early return, so after a failure next_item returns false
  // and end_item_iteration has nothing to dispose of. An old handle is not freed here: end the
  // earlier iteration before beginning again.
  iterator->tw = tw;
  iterator->selected_only = selected_only;
  iterator->ids = nullptr;
  iterator->count = 0;
  iterator->next = 0;
  ControlRef list = ListOf(tw);
  if (list == nullptr) {
    InlineAssertReport("twind", __LINE__);
    return;
  }
  // The row comes first in the pair because std::sort compares that first; an item whose row the
  // list cannot tell is reported and left out.
  std::vector<std::pair<DataBrowserTableViewRowIndex, DataBrowserItemID>> rows;
  for (DataBrowserItemID id : ItemsInRowOrder(list, selected_only)) {
    DataBrowserTableViewRowIndex row = 0;
    if (GetDataBrowserTableViewItemRow(list, id, &row) != noErr) {
      InlineAssertReport("twind", __LINE__);
      continue;
    }
    rows.emplace_back(row, id);
  }
  std::sort(rows.begin(), rows.end());
  Handle ids = NewHandle(Size(rows.size() * sizeof(UInt32)));
  if (ids == nullptr) {
    InlineAssertReport("twind", __LINE__);
    return;
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    UInt32 id = rows[i].second;
    std::memcpy(*ids + i * sizeof id, &id, sizeof id);
  }
  iterator->ids = ids;
  iterator->count = UInt32(rows.size());
}

void end_item_iteration(ItemIterator* iterator) {
  if (iterator->ids != nullptr) DisposeHandle(iterator->ids);
  // With the handle nulled, a second call disposes of nothing and next_item returns false.
  iterator->ids = nullptr;
  iterator->count = 0;
}

bool next_item(ItemIterator* iterator, SInt32* row, UInt32* id, item_rec* item) {
  if (iterator->ids == nullptr || iterator->next >= iterator->count) return false;
  UInt32 current = IDAt(iterator->ids, iterator->next);
  // This comes before the counter moves, so an ID without a record stops the iteration there:
  // calling again tries the same ID.
  if (iterator->tw->file_list == nullptr || !get_item_by_id(iterator->tw->file_list, current, item)) return false;
  if (row != nullptr) {
    // The row is asked for now, not taken from the snapshot, so it reflects removals made during
    // the iteration. The list counts from 0: index 4 becomes row 5.
    DataBrowserTableViewRowIndex index = 0;
    *row = GetDataBrowserTableViewItemRow(ListOf(iterator->tw), current, &index) == noErr ? SInt32(index) + 1 : -1;
  }
  if (id != nullptr) *id = current;
  ++iterator->next;
  return true;
}

bool is_row_selected(SInt32 row, TransferWindow* tw) {
  ControlRef list = ListOf(tw);
  std::optional<DataBrowserItemID> id = ItemAtRow(list, row);
  return id && IsDataBrowserItemSelected(list, *id);
}

void select_item_at_row(bool select, SInt32 row, TransferWindow* tw) {
  ControlRef list = ListOf(tw);
  if (std::optional<DataBrowserItemID> id = ItemAtRow(list, row))
    SetDataBrowserSelectedItems(list, 1, &*id, select ? kDataBrowserItemsAdd : kDataBrowserItemsRemove);
}

bool get_item_at_view_row(SInt32 row, item_rec* item, TransferWindow* tw) {
  std::optional<DataBrowserItemID> id = ItemAtRow(ListOf(tw), row);
  // A null tw yields no ID, so the test of id has to come before tw->file_list is read.
  return id && tw->file_list != nullptr && get_item_by_id(tw->file_list, *id, item);
}

SInt32 item_row_of_position(SInt32 position, TransferWindow* tw) {
  if (tw == nullptr || tw->file_list == nullptr) return -1;
  // Positions follow file_list and rows follow the list's sorting, so the ID has to carry the one
  // over to the other. An ID of 0 is taken as no item.
  UInt32 id = item_id_at(tw->file_list, position);
  DataBrowserTableViewRowIndex row = 0;
  if (id == 0 || GetDataBrowserTableViewItemRow(ListOf(tw), id, &row) != noErr) return -1;
  return SInt32(row) + 1;
}

void remove_item_at_row(SInt32 row, TransferWindow* tw) {
  ControlRef list = ListOf(tw);
  if (list == nullptr) return;
  // Read before anything changes, as the yardstick for both checks; if it cannot be read, nothing
  // is removed.
  SelectionState before = ReadSelection(list);
  if (!before.read) return;
  std::optional<DataBrowserItemID> id = ItemAtRow(list, row);
  if (!id) {
    transcript_printf("GetDataBrowserTableViewItemID returns %d\n", int(errDataBrowserItemNotFound));
    InlineAssertReport("twind", __LINE__);
    return;
  }
  // If the list refuses, the function returns with file_list untouched, so the row keeps its
  // record.
  if (OSStatus status = RemoveDataBrowserItems(list, kDataBrowserNoItem, 1, &*id, kDataBrowserItemNoProperty);
      status != noErr) {
    transcript_printf("RemoveDataBrowserItems(item == %d returns %d\n", int(*id), int(status));
    InlineAssertReport("twind", __LINE__);
    return;
  }
  auto check = [&](const char* prefix) {
    SelectionState after = ReadSelection(list);
    // Writes only when the selection was consistent before and is not now, for example 2 counted
    // items with 8 bytes before and 2 with 4 bytes after.
    if (Consistent(before) && !Consistent(after))
      transcript_printf(
          "%s n == %d item == %d before_ghs == %d before_sel_items == %d after_ghs == %d "
          "after_sel_items == %d\n",
          prefix, int(row), int(*id), int(before.handle_bytes), int(before.counted), int(after.handle_bytes),
          int(after.counted));
  };
  check("#1");
  item_rec removed;
  if (tw->file_list == nullptr || !remove_item_by_id(tw->file_list, *id, &removed)) {
    transcript_printf("RemoveByID returns %d\n", -1111);
    InlineAssertReport("twind", __LINE__);
  }
  // The second check shows whether the selection went wrong with the record's removal rather than
  // with the list's.
  check("#2");
}
