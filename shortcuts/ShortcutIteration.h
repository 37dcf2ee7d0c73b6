// The shortcuts of a list window in the order the user sees them (all, or
// the selected ones), the translation between displayed rows (1-based) and
// records, and the list's sort keys. A failing list or memory call is
// written to the error log and leaves the answer shorter or empty.
#pragma once

#include "shortcuts/ShortcutListWindow.h"

#include <vector>

// A value on the caller's stack; every begin is paired with an end.
struct shortcut_iterator {
  BookmarkWindow* window = nullptr;
  SInt16 selected_only = 0;
  Handle item_ids = nullptr;  // 32-bit item IDs in displayed order
  UInt32 count = 0;
  UInt32 next = 0;
};

// The key written for a column kind: 1 or 4 (case-sensitive names) for the
// name, 7 or 8 for the path, 3 size, 9 date, 5 host, 2 lock, 6 user; 0 for
// any other kind.
SInt32 sort_key_for_column(SInt16 kind);
// The column kind a key sorts by; 0 for keys outside 0..9.
SInt16 column_for_sort_key(SInt32 key);
// Key 0 turns sorting off.
void set_shortcut_list_sort_key(BookmarkWindow* window, SInt32 key);
// -1 when the list cannot tell its sort column.
SInt32 get_shortcut_list_sort_key(BookmarkWindow* window);

void begin_shortcut_iteration(shortcut_iterator* iterator, BookmarkWindow* window, bool selected_only);
// The next record (a whole one) and, when asked, its current row; false at
// the end or at an ID whose record has gone.
bool next_shortcut(shortcut_iterator* iterator, SInt32* row, ShortcutRecord* record);
void rewind_shortcut_iteration(shortcut_iterator* iterator);
void end_shortcut_iteration(shortcut_iterator* iterator);

// The selected shortcuts, in the order they show.
std::vector<ShortcutRecord> selected_shortcut_records(BookmarkWindow* window);

// Over the selection: any, more than one, a folder among them, a file among
// them, all files (true when nothing is selected). Each out may be null.
void summarize_shortcut_selection(BookmarkWindow* window, bool* any, bool* several, bool* any_folder, bool* any_file,
                                  bool* all_files);

bool is_shortcut_row_selected(SInt32 row, BookmarkWindow* window);
OSStatus set_shortcut_row_selected(bool selected, SInt32 row, BookmarkWindow* window);
bool shortcut_record_at_row(SInt32 row, ShortcutRecord* record, BookmarkWindow* window);
// The row showing the record at a 1-based position of the list's own
// order; -1 when it has none.
SInt32 shortcut_row_at_position(SInt32 position, BookmarkWindow* window);
void replace_shortcut_at_row(SInt32 row, const ShortcutRecord* record, BookmarkWindow* window);
void delete_shortcut_at_row(SInt32 row, BookmarkWindow* window);
// The new item's row.
SInt32 add_shortcut_record(const ShortcutRecord* record, BookmarkWindow* window);
// Turns sorting off and puts the new item at the row.
void insert_shortcut_at_row(SInt32 row, const ShortcutRecord* record, BookmarkWindow* window);
