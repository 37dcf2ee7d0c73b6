// The routines through which the state machine and the menus work on a
// window's item list, its selection and the folder stack of recursive
// commands.
#pragma once

#include "engine/TransferWindow.h"

// The folder stack refuses a level past its last entry with this status.
enum : SInt16 { kFolderNestingTooDeep = -21018 };

// A new level with the folder's name and an empty list, which becomes the
// namelist; -21018, changing nothing, when all 64 entries are taken.
OSErr push_dir_stack(TransferWindow* tw, const char* folder);
void pop_dir_stack(TransferWindow* tw);
// Frees every level (a list that is the namelist stays with it) and zeroes
// the entries.
void free_dir_stack(TransferWindow* tw);

void clear_file_list(TransferWindow* tw);
void show_cached_listing(TransferWindow* tw, const RecordList* listing, UInt32 date_high, UInt32 date_low);
void remove_list_row(TransferWindow* tw, UInt32 id);
SInt32 row_of_item(TransferWindow* tw, const item_rec* item);
SInt32 put_item_in_list(TransferWindow* tw, const item_rec* item, bool add);
void stamp_item_security(TransferWindow* tw, item_rec* item);

void selected_items_to_list(TransferWindow* tw, RecordList* list);
bool items_selected(TransferWindow* tw);
bool multiple_items_selected(TransferWindow* tw);
bool selection_has_folder(TransferWindow* tw);
bool selection_has_link(TransferWindow* tw);
bool selection_has_nonfile(TransferWindow* tw);
bool selection_lacks_folder(TransferWindow* tw);
bool selection_lacks_file(TransferWindow* tw);

// The name a server stored a store-unique upload under, as the connection
// read it from the server's replies, into the buffer that holds the name
// sent. Only its first line counts: the name ends at the first CR or LF.
// False, and the buffer unchanged, when the connection read no name (or one
// that does not fit): which file the server made is then unknown.
bool unique_name_from_reply(const char* reply, char* name, size_t capacity);
// Whether b's name looks like a copy of a's (b a file or of no kind).
bool names_look_alike(const item_rec* a, const item_rec* b);
// Removes a dragged item's row from the window it came from, when that is
// still open.
void clear_drag_source(TransferWindow* source, const item_rec* item);
