// Plain callbacks of the older window modules: what the rows of the transfer
// window's and the shortcuts window's lists show (icons, texts, the widths
// those need), where their sort keys and column codes stand, and the event
// callback of the Open command's choose dialog, which reopens in the folder
// chosen last.
#pragma once

#include "core/Icon.h"
#include "net/ItemRecords.h"
#include "platform/NavigationServices/Navigation.h"
#include "remote/ShortcutRecord.h"
#include "ui/Drag.h"

#include <string>

// The user data of a dialog that runs handle_nav_event; kind selects what
// the callback does. The other fields serve only the save dialogs' kinds.
struct nav_dialog_context {
  UInt32 kind;
  Handle custom_items;
  SInt16 first_custom_item;
  Boolean flag;
};

// The choose dialog of the File menu's Open command.
constexpr UInt32 kNavContextOpenChoose = 7;

// A choose dialog of kind 7 starts in the folder where the last one was
// accepted. Never reports a failure.
void handle_nav_event(NavEventCallbackMessage message, NavCBRecPtr record, void* context);
// Forgets the remembered folder (for a fresh start).
void forget_nav_locations();

// A transfer window row's icon: its file type's (among folders for a
// folder, among data for the rest), with the alias badge on a link's.
Utilities::Icon item_icon(const item_rec& item);
// A shortcut row's icon by its item type: folders and links the folder
// icon, files the document icon, anything else the unknown-item icon.
// The caller owns the icon it gets.
OSStatus shortcut_item_icon(SInt16 item_type, IconRef* icon);

// The transfer window's columns.
enum : SInt16 { kItemColumnName = 0, kItemColumnKind = 1, kItemColumnSize = 2, kItemColumnDate = 3 };
// The shortcuts window's columns.
enum : SInt16 {
  kShortcutColumnName = 0,
  kShortcutColumnSize = 1,
  kShortcutColumnDate = 2,
  kShortcutColumnHost = 3,
  kShortcutColumnConnection = 4,
  kShortcutColumnUser = 5,
  kShortcutColumnPath = 6,
};

// The Kind, Size and Date texts of a row; "" for other columns. Working out
// the kind may fill in the record's cached kind index: *changed then tells
// the caller to store the record back into its list.
std::string item_column_text(item_rec& item, SInt16 column, bool* changed = nullptr);
// The pixels the column's text of the row needs.
UInt16 item_column_width(item_rec& item, SInt16 column);
// The Size and Date texts of a shortcut; the date as long as it fits the
// limit (with century and time, then without time, then without century).
std::string shortcut_column_text(const ShortcutRecord& record, SInt16 column, UInt16 width_limit);
UInt16 shortcut_column_width(const ShortcutRecord& record, SInt16 column);

// An entry of a window's column table; a negative code hides the column
// (in the shortcuts window's table).
struct list_column {
  SInt16 code;
  SInt16 width;
};
constexpr int kShortcutColumnCount = 7;
constexpr int kItemColumnCount = 4;
// Where the column stands and how far from the left its visible columns
// put it; false when the table has no such column.
bool find_column_index(const list_column (&table)[kShortcutColumnCount], SInt16 code, SInt16* position, SInt16* left);
bool find_item_column_index(const list_column (&table)[kItemColumnCount], SInt16 code, SInt16* position, SInt16* left);

// The column whose header marks the sort; -1 for none.
SInt16 item_sort_key_to_column(SInt32 sort_key);
SInt16 shortcut_sort_key_to_column(SInt32 sort_key);

// True when the drag carries exactly one item and that item is a file or
// folder on this machine; a drag that cannot be read counts as none.
bool drag_is_single_hfs_item(const Utilities::DragRef& drag);
