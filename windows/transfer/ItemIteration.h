// The items of a transfer window in the order the user sees them (all, or
// the selected ones), and the translation between the list's rows (1-based,
// as shown) and the records of file_list. Nothing here throws: a failing
// list or memory call is reported and leaves the answer shorter or empty.
#pragma once

#include "engine/TransferWindow.h"
#include "net/ItemRecords.h"

// A value on the caller's stack; end_item_iteration frees what begin took.
struct ItemIterator {
  TransferWindow* tw = nullptr;
  bool selected_only = false;
  Handle ids = nullptr;  // item IDs (32-bit each) in row order
  UInt32 count = 0;
  UInt32 next = 0;
};

void begin_item_iteration(ItemIterator* iterator, TransferWindow* tw, bool selected_only);
void end_item_iteration(ItemIterator* iterator);
// The next item's record (and its row and ID when asked for); false when
// all were taken, or at the first ID that has no record.
bool next_item(ItemIterator* iterator, SInt32* row, UInt32* id, item_rec* item);

bool is_row_selected(SInt32 row, TransferWindow* tw);
void select_item_at_row(bool select, SInt32 row, TransferWindow* tw);
bool get_item_at_view_row(SInt32 row, item_rec* item, TransferWindow* tw);
// The row showing the item at a 1-based position of file_list; -1 when the
// list does not show it.
SInt32 item_row_of_position(SInt32 position, TransferWindow* tw);
// Takes the item at the row out of the list and its record out of
// file_list; the transcript tells of a selection that went wrong meanwhile.
void remove_item_at_row(SInt32 row, TransferWindow* tw);
