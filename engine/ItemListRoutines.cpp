/*
 * Keeps a window's item list and its displayed rows in step, manages the stack of folders a walk
 * has entered, and answers questions about the selection. Lists are addressed by rows counted from
 * 1, while the window is told of changes by item id, so most changes first turn a row into an id.
 * During a walk, namelist points at the list of the top stack entry; push_dir_stack and
 * pop_dir_stack move both together. The selection tests read a fresh copy of the selection on
 * every call.
 */
#include "engine/ItemListRoutines.h"

#include "core/RecordList.h"
#include "core/StringUtilities.h"
#include "core/Transcript.h"
#include "engine/RemotePathRules.h"
#include "engine/WindowTable.h"
#include "platform/MemoryManager/MacMemory.h"

#include <cctype>
#include <cstring>
#include <new>
#include <string>

namespace {

// The selection of the window, in displayed row order.
template <class Visit>
void ForEachSelected(TransferWindow* tw, Visit visit) {
  if (!tw->window) return;
  RecordList* selection = nullptr;
  new_item_list(&selection);
  try {
    tw->window->CopySelectedItems(selection);
    item_rec item;
    // Rows count from 1, and get_item_at_row returning false ends the list. A visitor stops the
    // walk early by returning true.
    for (SInt32 row = 1; get_item_at_row(selection, row, &item); ++row)
      if (visit(item)) break;
  } catch (...) {
    // The copy is freed on this path too before the exception goes on to the caller.
    dispose_item_list(&selection);
    throw;
  }
  dispose_item_list(&selection);
}

// Stops at the second item, so the result is 0, 1 or 2: enough to tell none, one and several apart
// without reading a long selection.
SInt32 SelectedCount(TransferWindow* tw) {
  SInt32 count = 0;
  try {
    ForEachSelected(tw, [&](const item_rec&) {
      ++count;
      return count > 1;
    });
  } catch (...) {
    // A selection that cannot be read counts as none.
    return 0;
  }
  return count;
}

// Unlike SelectedCount, this lets an exception from reading the selection reach the caller. An
// empty selection gives false.
bool AnySelected(TransferWindow* tw, bool (*test)(const item_rec&)) {
  bool found = false;
  ForEachSelected(tw, [&](const item_rec& item) {
    found = test(item);
    return found;
  });
  return found;
}

void FreeName(Handle& handle) {
  if (handle == nullptr) return;
  DisposeHandle(handle);
  handle = nullptr;
}

}  // namespace

OSErr push_dir_stack(TransferWindow* tw, const char* folder) {
  // Never past the last entry, whatever the caller's own depth check says.
  if (tw->dir_stack_top + 1 >= SInt16(kDirStackDepth)) return kFolderNestingTooDeep;
  size_t length = std::strlen(folder) + 1;
  // The name and the list are both obtained before the stack is touched, so running out of memory
  // leaves dir_stack_top and namelist as they were.
  Handle name = NewHandle(Size(length));
  if (name == nullptr) return memFullErr;
  std::memcpy(*name, folder, length);
  RecordList* list = nullptr;
  try {
    new_item_list(&list);
  } catch (...) {
    DisposeHandle(name);
    throw;
  }
  ++tw->dir_stack_top;
  DirStackEntry& entry = tw->dir_stack[tw->dir_stack_top];
  // pop_dir_stack and free_dir_stack clear this field, but anything still left in the slot is
  // freed here rather than overwritten.
  FreeName(entry.path);
  entry.path = name;
  entry.list = list;
  tw->namelist = list;
  return noErr;
}

void pop_dir_stack(TransferWindow* tw) {
  // Going below the walk's base is only logged; the pop still happens. The bounds test that
  // follows is what protects the array.
  if (tw->dir_stack_top < tw->dir_stack_base)
    transcript_printf("pop_dir_stack tw->dir_stack_top < dir_stack_base!!!!\n");
  if (tw->dir_stack_top < 0 || tw->dir_stack_top >= SInt16(kDirStackDepth)) return;
  DirStackEntry& entry = tw->dir_stack[tw->dir_stack_top];
  FreeName(entry.path);
  // Entry 0's list belongs to whoever started the walk.
  if (tw->dir_stack_top > 0) dispose_item_list(&entry.list);
  entry.list = nullptr;
  // The bottom entry is emptied but not removed: dir_stack_top stays 0 and namelist keeps its
  // value.
  if (tw->dir_stack_top > 0) {
    --tw->dir_stack_top;
    tw->namelist = tw->dir_stack[tw->dir_stack_top].list;
  }
}

void free_dir_stack(TransferWindow* tw) {
  for (DirStackEntry& entry : tw->dir_stack) {
    // The list that namelist points at is spared, because the window still uses it. dir_stack_top
    // is not changed here.
    if (entry.list != tw->namelist) dispose_item_list(&entry.list);
    entry.list = nullptr;
    FreeName(entry.path);
    entry.word = 0;
  }
}

void clear_file_list(TransferWindow* tw) {
  if (tw->window) tw->window->RemoveAllRows();
  if (tw->file_list != nullptr) clear_item_list(tw->file_list);
  tw->list_date = 0;
  tw->file_list_valid = 0;
  if (tw->window) {
    tw->window->ShowListDate(0);
    tw->window->UpdateItemCount();
  }
}

// Fills the list from a cached listing and dates it with the cache's two halves: high 1 and low 5
// give 0x100000005. Neither file_list_valid nor rows already displayed are touched;
// clear_file_list resets those.
void show_cached_listing(TransferWindow* tw, const RecordList* listing, UInt32 date_high, UInt32 date_low) {
  if (tw->file_list == nullptr) return;
  std::vector<UInt32> ids;
  try {
    // Reserved before the copy, so that lack of memory for the ids leaves the old list in place.
    ids.reserve(size_t(listing->count));
  } catch (const std::bad_alloc&) {
    return;
  }
  copy_item_list(tw->file_list, listing);
  for (SInt32 row = 1; row <= tw->file_list->count; ++row) ids.push_back(item_id_at(tw->file_list, row));
  tw->list_date = (UInt64(date_high) << 32) | date_low;
  if (tw->window) {
    tw->window->AddRows(ids);
    tw->window->ShowListDate(tw->list_date);
    tw->window->UpdateItemCount();
  }
}

// The row leaves the window before its record leaves file_list; the count is updated last, when
// both agree.
void remove_list_row(TransferWindow* tw, UInt32 id) {
  if (tw->window) tw->window->RemoveRow(id);
  item_rec removed;
  if (tw->file_list != nullptr) remove_item_by_id(tw->file_list, id, &removed);
  if (tw->window) tw->window->UpdateItemCount();
}

// Searches by name alone. Callers must treat a result below 1 as not found.
SInt32 row_of_item(TransferWindow* tw, const item_rec* item) {
  if (tw->file_list == nullptr) return -1;
  return find_item_row(tw->file_list, item->name, false);
}

// Replaces the item of the same name, or appends when there is none or add is true. The result
// counts from 0, unlike list rows: replacing row 3 returns 2, and -1 means nothing was stored.
SInt32 put_item_in_list(TransferWindow* tw, const item_rec* item, bool add) {
  if (tw->file_list == nullptr) return -1;
  SInt32 row = row_of_item(tw, item);
  if (row > 0 && !add) {
    UInt32 id = item_id_at(tw->file_list, row);
    // The id stays the same across the replacement, so the window updates the existing row.
    replace_item(tw->file_list, id, item);
    if (tw->window) tw->window->UpdateRow(id);
    return row - 1;
  }
  UInt32 id = 0;
  SInt32 new_row = append_item(tw->file_list, item, &id);
  if (new_row < 0) return -1;
  if (tw->window) {
    tw->window->AddRows({id});
    tw->window->UpdateItemCount();
  }
  return new_row - 1;
}

void stamp_item_security(TransferWindow* tw, item_rec* item) {
  item->conn_kind = UInt8(tw->conn_kind & 0xFF);
  item->protect = tw->protect;
}

// The list is emptied first, so without a window the result is an empty list and not the previous
// contents.
void selected_items_to_list(TransferWindow* tw, RecordList* list) {
  clear_item_list(list);
  ForEachSelected(tw, [&](const item_rec& item) {
    append_item(list, &item, nullptr);
    return false;
  });
}

bool items_selected(TransferWindow* tw) { return SelectedCount(tw) > 0; }
bool multiple_items_selected(TransferWindow* tw) { return SelectedCount(tw) > 1; }
bool selection_has_folder(TransferWindow* tw) {
  return AnySelected(tw, [](const item_rec& item) { return item.code == kItemFolder; });
}
bool selection_has_link(TransferWindow* tw) {
  return AnySelected(tw, [](const item_rec& item) { return item.code == kItemLink; });
}
bool selection_has_nonfile(TransferWindow* tw) {
  return AnySelected(tw, [](const item_rec& item) { return item.code != kItemFile; });
}
// True for an empty selection as well, as is selection_lacks_file; callers that need an item must
// also ask items_selected.
bool selection_lacks_folder(TransferWindow* tw) { return !selection_has_folder(tw); }
bool selection_lacks_file(TransferWindow* tw) {
  return !AnySelected(tw, [](const item_rec& item) { return item.code == kItemFile; });
}

bool unique_name_from_reply(const char* reply, char* name, size_t capacity) {
  if (capacity == 0) return false;
  const size_t length = std::strcspn(reply, "\r\n");
  // A name that would not fit with its terminator is refused, not cut: "a.txt" needs a capacity of
  // 6. On false the caller's buffer is unchanged.
  if (length == 0 || length >= capacity) return false;
  std::memcpy(name, reply, length);
  name[length] = '\0';
  return true;
}

bool names_look_alike(const item_rec* a, const item_rec* b) {
  // Only the second item's kind matters; a folder or link there never matches.
  if (b->code != kItemFile && b->code != kItemUnknown) return false;
  SInt32 la = SInt32(strnlen(a->name, sizeof a->name));
  SInt32 lb = SInt32(strnlen(b->name, sizeof b->name));
  SInt32 prefix = 0;
  while (prefix < la && prefix < lb && a->name[prefix] == b->name[prefix]) ++prefix;
  SInt32 suffix = 0;
  for (SInt32 i = la - 1, j = lb - 1; i >= 0 && j >= 0 && a->name[i] == b->name[j]; --i, --j) ++suffix;
  // The common beginning and end together must reach half of b's length, rounded down. For
  // "report.txt" and "report2.txt" they are 6 and 4, and 10 is more than 11 / 2 = 5.
  return prefix + suffix >= lb / 2;
}

void clear_drag_source(TransferWindow* source, const item_rec* item) {
  bool open = false;
  // The source window may have closed since the drag began, so the pointer is only compared with
  // the window table and not followed until it is found there, open and connected.
  for (int i = 0; i < kWindowTableSize; ++i) {
    TransferWindow* tw = window_table_record(i);
    if (tw != nullptr && tw == source && tw->window && tw->stream_key != 0) open = true;
  }
  if (!open) {
    transcript_printf("clear_drag_source -- tw not found\n");
    return;
  }
  std::string name = item->name;
  if (!source->gftp || source->gftp->server_type() != kServerVMS) {
    // Reduces a path to the name its folder lists: "/pub/docs/" loses its closing slash first,
    // since otherwise nothing would follow the last one, and then becomes "docs".
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.pop_back();
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    // Cut to the capacity of a listed name, so that an overlong name can still match its entry.
    if (name.size() > kItemNameCapacity) name.resize(kItemNameCapacity);
  } else {
    // On VMS the folder part ends at the bracket, so "[DIR]A.TXT" becomes "A.TXT"; a folder is
    // then put into the form its entry has in the list.
    size_t bracket = name.find(']');
    if (bracket != std::string::npos) name = name.substr(bracket + 1);
    if (item->code == kItemFolder) name = vms_folder_entry_name(name);
  }
  SInt32 row = source->file_list ? find_item_row(source->file_list, name.c_str(), false) : -1;
  if (row < 1) {
    transcript_printf("clear_drag_source %s not found\n", name.c_str());
    return;
  }
  remove_list_row(source, item_id_at(source->file_list, row));
}
