/*
 * Walks, reads and changes the shortcuts of a list window by displayed row. The window keeps its
 * data twice: records in its shortcut list and items in its browser control, joined by a 32-bit
 * ID. Row functions first turn the 1-based row into an ID through the browser, then use that ID on
 * both sides, so a change must keep the two in step. Iterators work on a sorted snapshot of IDs
 * and look up each record when it is reached. Functions that change the list also mark it
 * modified.
 */
#include "shortcuts/ShortcutIteration.h"

#include "core/Assertions.h"
#include "net/ItemRecords.h"
#include "prefs/Preferences.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace {

// The handle is dereferenced afresh on each call because its block may move. There is no range
// check: the index must lie below the handle's size divided by 4.
UInt32 IDAt(Handle ids, UInt32 index) {
  UInt32 id = 0;
  std::memcpy(&id, *ids + size_t(index) * sizeof id, sizeof id);
  return id;
}

// Gets the IDs from the browser, asks for the row of each and sorts the pairs by row. Items whose
// row cannot be read are left out, and a failing call gives an empty list.
std::vector<DataBrowserItemID> ItemsInRowOrder(ControlRef browser) {
  std::vector<DataBrowserItemID> items;
  Handle handle = NewHandle(0);
  if (handle == nullptr) {
    InlineAssertReport("bwind", __LINE__);
    return items;
  }
  if (GetDataBrowserItems(browser, kDataBrowserNoItem, false, kDataBrowserItemAnyState, handle) == noErr) {
    UInt32 count = UInt32(size_t(GetHandleSize(handle)) / sizeof(DataBrowserItemID));
    for (UInt32 i = 0; i < count; ++i) items.push_back(IDAt(handle, i));
  }
  DisposeHandle(handle);
  std::vector<std::pair<DataBrowserTableViewRowIndex, DataBrowserItemID>> rows;
  for (DataBrowserItemID id : items) {
    DataBrowserTableViewRowIndex row = 0;
    if (GetDataBrowserTableViewItemRow(browser, id, &row) == noErr) rows.emplace_back(row, id);
  }
  std::sort(rows.begin(), rows.end());
  items.clear();
  for (const auto& [row, id] : rows) items.push_back(id);
  return items;
}

// Rows count from 1, so row 3 is items[2]. A null window, a row below 1 or one past the last item
// gives nothing, which callers must test before using the ID.
std::optional<DataBrowserItemID> ItemAtRow(BookmarkWindow* window, SInt32 row) {
  if (window == nullptr || window->browser == nullptr || row < 1) return std::nullopt;
  std::vector<DataBrowserItemID> items = ItemsInRowOrder(window->browser);
  if (size_t(row) > items.size()) return std::nullopt;
  return items[size_t(row - 1)];
}

// The browser counts rows from 0 and this code from 1, hence the added 1. Since -1 means failure,
// callers can test for a row below 1.
SInt32 RowOf(BookmarkWindow* window, DataBrowserItemID id) {
  DataBrowserTableViewRowIndex row = 0;
  if (GetDataBrowserTableViewItemRow(window->browser, id, &row) != noErr) return -1;
  return SInt32(row) + 1;
}

}  // namespace

// Name and path have two keys each, and the preference for case-sensitive names picks one at the
// time of the call. The same column can therefore give another key after the preference changes.
SInt32 sort_key_for_column(SInt16 kind) {
  const bool exact = CaseSensitiveNames.Get();
  switch (kind) {
    case kShortcutListNameKind: return exact ? 4 : 1;
    case kShortcutListSizeKind: return 3;
    case kShortcutListDateKind: return 9;
    case kShortcutListHostKind: return 5;
    case kShortcutListLockKind: return 2;
    case kShortcutListUserKind: return 6;
    case kShortcutListPathKind: return exact ? 8 : 7;
    default: return 0;
  }
}

// Several keys share an answer: 7 and 8 both give 6, while 0, 1 and 4 all give 0. The answer 0
// does not tell "no sorting" from a real column, so a caller has to test for key 0 beforehand.
SInt16 column_for_sort_key(SInt32 key) {
  static constexpr SInt16 kKinds[] = {0, 0, 4, 1, 0, 3, 5, 6, 6, 2};
  return key >= 0 && key < 10 ? kKinds[key] : SInt16(0);
}

void set_shortcut_list_sort_key(BookmarkWindow* window, SInt32 key) {
  // A list has no size or date column to sort by (a list file may still
  // name them): the name column is the nearest, rather than no order at all.
  if (key == sort_key_for_column(kShortcutListSizeKind) || key == sort_key_for_column(kShortcutListDateKind))
    key = sort_key_for_column(kShortcutListNameKind);
  // Property 0 means that no column sorts. It is kept apart from the others because taking the
  // base off it would not give a column kind.
  DataBrowserPropertyID current = 0;
  if (GetDataBrowserSortProperty(window->browser, &current) != noErr) {
    InlineAssertReport("bwind", __LINE__);
    return;
  }
  const SInt32 now = current == 0 ? 0 : sort_key_for_column(SInt16(current - kShortcutColumnPropertyBase));
  // Nothing is set when the order is already the wanted one, which spares the browser a needless
  // change.
  if (now == key) return;
  DataBrowserPropertyID wanted = key == 0
                                     ? DataBrowserPropertyID(0)
                                     : kShortcutColumnPropertyBase + DataBrowserPropertyID(column_for_sort_key(key));
  if (SetDataBrowserSortProperty(window->browser, wanted) != noErr) InlineAssertReport("bwind", __LINE__);
}

SInt32 get_shortcut_list_sort_key(BookmarkWindow* window) {
  DataBrowserPropertyID property = 0;
  if (window == nullptr || GetDataBrowserSortProperty(window->browser, &property) != noErr) return -1;
  if (property == 0) return 0;
  return sort_key_for_column(SInt16(property - kShortcutColumnPropertyBase));
}

void begin_shortcut_iteration(shortcut_iterator* iterator, BookmarkWindow* window, bool selected_only) {
  *iterator = shortcut_iterator{window, SInt16(selected_only ? 1 : 0), nullptr, 0, 0};
  Handle ids = NewHandle(0);
  if (ids == nullptr) {
    InlineAssertReport("bwind", __LINE__);
    return;
  }
  iterator->item_ids = ids;
  const DataBrowserItemState state = selected_only ? kDataBrowserItemIsSelected : kDataBrowserItemAnyState;
  UInt32 count = 0;
  if (GetDataBrowserItemCount(window->browser, kDataBrowserNoItem, false, state, &count) != noErr ||
      GetDataBrowserItems(window->browser, kDataBrowserNoItem, false, state, ids) != noErr) {
    InlineAssertReport("bwind", __LINE__);
    SetHandleSize(ids, 0);
    return;
  }
  // The count is taken again from the handle's real size, so the loops below cannot read past the
  // IDs that were delivered.
  count = UInt32(size_t(GetHandleSize(ids)) / sizeof(UInt32));
  iterator->count = count;
  // By displayed row; when a row cannot be read the list's own order stays.
  std::vector<std::pair<DataBrowserTableViewRowIndex, UInt32>> pairs;
  for (UInt32 i = 0; i < count; ++i) {
    DataBrowserTableViewRowIndex row = 0;
    if (GetDataBrowserTableViewItemRow(window->browser, IDAt(ids, i), &row) != noErr) {
      InlineAssertReport("bwind", __LINE__);
      // The count and the unsorted IDs are already in the iterator, so returning here still leaves
      // a complete walk.
      return;
    }
    pairs.emplace_back(row, IDAt(ids, i));
  }
  std::sort(pairs.begin(), pairs.end());
  for (UInt32 i = 0; i < count; ++i) std::memcpy(*ids + size_t(i) * sizeof(UInt32), &pairs[i].second, sizeof(UInt32));
}

// The row is asked for at each step, not remembered, so it is right even after rows were added or
// removed during the walk. When a record has gone, next stays put, and a further call tries the
// same ID again.
bool next_shortcut(shortcut_iterator* iterator, SInt32* row, ShortcutRecord* record) {
  if (iterator->item_ids == nullptr || iterator->next >= iterator->count) return false;
  const UInt32 id = IDAt(iterator->item_ids, iterator->next);
  // A record deleted meanwhile ends the walk there.
  if (!shortcut_record_by_id(iterator->window->shortcuts, id, record)) return false;
  if (row != nullptr) *row = RowOf(iterator->window, id);
  ++iterator->next;
  return true;
}

void rewind_shortcut_iteration(shortcut_iterator* iterator) { iterator->next = 0; }

void end_shortcut_iteration(shortcut_iterator* iterator) {
  if (iterator->item_ids != nullptr) DisposeHandle(iterator->item_ids);
  iterator->item_ids = nullptr;
  iterator->count = 0;
  iterator->next = 0;
}

// Makes one pass over the selection. A folder and a file selected together give any, several,
// any_folder and any_file as true and all_files as false; only_files starts as true, which is what
// an empty selection reports.
void summarize_shortcut_selection(BookmarkWindow* window, bool* any, bool* several, bool* any_folder, bool* any_file,
                                  bool* all_files) {
  UInt32 count = 0;
  bool folder = false, file = false, only_files = true;
  shortcut_iterator iterator;
  begin_shortcut_iteration(&iterator, window, true);
  ShortcutRecord record;
  while (next_shortcut(&iterator, nullptr, &record)) {
    ++count;
    const SInt16 kind = record.item_kind;
    folder = folder || kind == kItemFolder;
    file = file || kind == kItemFile;
    only_files = only_files && kind == kItemFile;
  }
  end_shortcut_iteration(&iterator);
  if (any) *any = count > 0;
  if (several) *several = count > 1;
  if (any_folder) *any_folder = folder;
  if (any_file) *any_file = file;
  if (all_files) *all_files = only_files;
}

bool is_shortcut_row_selected(SInt32 row, BookmarkWindow* window) {
  std::optional<DataBrowserItemID> id = ItemAtRow(window, row);
  return id && IsDataBrowserItemSelected(window->browser, *id);
}

// Adds to or takes from the selection and leaves the other selected rows as they are.
OSStatus set_shortcut_row_selected(bool selected, SInt32 row, BookmarkWindow* window) {
  std::optional<DataBrowserItemID> id = ItemAtRow(window, row);
  if (!id) return errDataBrowserItemNotFound;
  return SetDataBrowserSelectedItems(window->browser, 1, &*id,
                                     selected ? kDataBrowserItemsAdd : kDataBrowserItemsRemove);
}

bool shortcut_record_at_row(SInt32 row, ShortcutRecord* record, BookmarkWindow* window) {
  std::optional<DataBrowserItemID> id = ItemAtRow(window, row);
  return id && shortcut_record_by_id(window->shortcuts, *id, record);
}

// Goes from the list's own order to the displayed one by way of the ID; the two orders differ once
// the list is sorted. ID 0 means that the position holds no record.
SInt32 shortcut_row_at_position(SInt32 position, BookmarkWindow* window) {
  const UInt32 id = shortcut_record_id_at(window->shortcuts, position);
  if (id == 0) return -1;
  return RowOf(window, id);
}

// The record keeps its ID, so the browser item stays and only needs to be told to show the new
// contents.
void replace_shortcut_at_row(SInt32 row, const ShortcutRecord* record, BookmarkWindow* window) {
  std::optional<DataBrowserItemID> id = ItemAtRow(window, row);
  if (!id) return;
  if (shortcut_record_replace(window->shortcuts, *id, record) >= 0) {
    if (UpdateDataBrowserItems(window->browser, kDataBrowserNoItem, 1, &*id, kDataBrowserItemNoProperty,
                               kDataBrowserItemNoProperty) != noErr)
      InlineAssertReport("bwind", __LINE__);
  }
  mark_shortcut_list_modified(window);
}

void delete_shortcut_at_row(SInt32 row, BookmarkWindow* window) {
  std::optional<DataBrowserItemID> id = ItemAtRow(window, row);
  if (!id) return;
  // The record goes only with its row.
  if (RemoveDataBrowserItems(window->browser, kDataBrowserNoItem, 1, &*id, kDataBrowserItemNoProperty) != noErr) return;
  shortcut_record_delete(window->shortcuts, *id, nullptr);
  mark_shortcut_list_modified(window);
}

// The steps run left to right and stop at the first failure. The record goes in first, because the
// browser can ask for an item's contents by ID as soon as it has the item. The row stays -1 unless
// the last step is reached and succeeds.
SInt32 add_shortcut_record(const ShortcutRecord* record, BookmarkWindow* window) {
  UInt32 id = 0;
  SInt32 row = -1;
  if (shortcut_list_append(window->shortcuts, record, &id) < 1 ||
      AddDataBrowserItems(window->browser, kDataBrowserNoItem, 1, &id, kDataBrowserItemNoProperty) != noErr ||
      (row = RowOf(window, id)) < 1)
    InlineAssertReport("bwind", __LINE__);
  mark_shortcut_list_modified(window);
  return row;
}

void insert_shortcut_at_row(SInt32 row, const ShortcutRecord* record, BookmarkWindow* window) {
  // Sorting has to go off first: a sorted list places its rows by the sort column, not where the
  // caller wants them.
  set_shortcut_list_sort_key(window, 0);
  UInt32 id = 0;
  if (shortcut_list_append(window->shortcuts, record, &id) >= 1 &&
      AddDataBrowserItems(window->browser, kDataBrowserNoItem, 1, &id, kDataBrowserItemNoProperty) == noErr) {
    // Turns the 1-based row into the browser's 0-based one: row 3 becomes 2, and 0 or a negative
    // row goes to the top.
    if (SetDataBrowserTableViewItemRow(window->browser, id, DataBrowserTableViewRowIndex(std::max(row, 1) - 1)) !=
        noErr)
      InlineAssertReport("bwind", __LINE__);
  } else {
    InlineAssertReport("bwind", __LINE__);
  }
  mark_shortcut_list_modified(window);
}

// The result holds copies, so it stays usable when the list or the selection changes afterwards.
std::vector<ShortcutRecord> selected_shortcut_records(BookmarkWindow* window) {
  std::vector<ShortcutRecord> records;
  shortcut_iterator iterator;
  begin_shortcut_iteration(&iterator, window, true);
  ShortcutRecord record;
  while (next_shortcut(&iterator, nullptr, &record)) records.push_back(record);
  end_shortcut_iteration(&iterator);
  return records;
}
