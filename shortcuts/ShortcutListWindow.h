// Shortcut list windows: the fixed table of their records, making a window
// with its columns (Name, Hostname, the security lock, Username, Path), and
// the modified state. Older style: free functions over the record, statuses
// for results, failed internal checks written to the error log.
#pragma once

#include "platform/Files/Files.h"
#include "platform/HIToolbox/DataBrowser.h"
#include "platform/HIToolbox/MacWindows.h"
#include "platform/MemoryManager/MacMemory.h"
#include "remote/ShortcutRecord.h"

#include <functional>
#include <string>

// One list column as list files keep it.
struct ColumnEntry {
  char title[64];  // NUL-terminated UTF-8
  SInt16 kind;     // 0 name, 1 size, 2 date, 3 host, 4 lock, 5 user, 6 path; -1 an empty slot
  SInt16 width;
  UInt8 flags[2];  // carried to and from list files unread
};

enum : SInt16 {
  kShortcutListNameKind = 0,
  kShortcutListSizeKind = 1,
  kShortcutListDateKind = 2,
  kShortcutListHostKind = 3,
  kShortcutListLockKind = 4,
  kShortcutListUserKind = 5,
  kShortcutListPathKind = 6,
  kShortcutListNoKind = -1,
};

constexpr int kShortcutListColumnSlots = 7;
constexpr int kShortcutListWindowTableSize = 256;
constexpr SInt16 kShortcutListWindowKind = 11;
constexpr SInt16 kLockColumnWidth = 54;
// 'ULC0' plus the kind is a column's list property.
constexpr DataBrowserPropertyID kShortcutColumnPropertyBase = FOUR_CHAR_CODE("ULC0");

struct BookmarkWindow {
  ::WindowRef window;  // null: the slot is free
  ControlRef browser;
  ShortcutRecordList* shortcuts;
  ColumnEntry columns[kShortcutListColumnSlots];
  FSSpec file;  // an empty name: the list has no file yet
  UInt8 modified;
  UInt32 fontID;
  SInt16 fontSize;
};

// The main "Quolt Shortcuts" window; null until it is opened.
extern ::WindowRef sShortcutsWindow;

// What the shell gives every list window as it opens: its window commands
// and its entry in the Window menu. Either may be left empty.
struct ShortcutListWindowHooks {
  std::function<void(::WindowRef)> install_window_commands;
  std::function<void(::WindowRef)> add_window_item;
  std::function<void(ControlRef)> install_list_commands;
};
ShortcutListWindowHooks& shortcut_list_window_hooks();

// Makes the window table (once) and registers the list's view class.
void init_shortcut_list_windows();

// The record of slot 0..255 (the table must exist); of a list window; null
// for another window.
BookmarkWindow* shortcut_list_window_slot(int index);
BookmarkWindow* shortcut_list_window_record(::WindowRef window);

// A new, empty list window. The title is UTF-8 or null for "untitled
// shortcut list N"; saved columns are ColumnEntry records back to back, or
// null for the defaults. memFullErr when all 256 slots are taken; any other
// failure frees the slot and answers its status. *out is written only on
// success.
OSStatus open_shortcut_list_window(const char* title, const Rect& bounds, const std::string& font_name,
                                   SInt16 font_size, Handle saved_columns, bool show, BookmarkWindow** out);

// An untitled list at the remembered bounds, in the default font.
OSStatus new_shortcut_list_window(BookmarkWindow** out = nullptr);

// Lets the connection engine show a server search's results, each time in
// a new list window with the title given and the records in their order.
void install_search_results_window();

// Every entry of a kind in 0..6 has a width of at least 1 and no such kind
// occurs twice; other kinds are ignored.
bool check_saved_columns(Handle saved_columns);

// The columns a window gets: shown kinds only, the lock column at least 54
// wide and present (before Path, else last), at most 7 slots, empty slots
// of kind -1. Without saved columns the defaults, measured with the
// measure function (text width in the window's font).
void make_shortcut_list_columns(Handle saved_columns, const std::function<int(const std::string&)>& measure,
                                ColumnEntry (&columns)[kShortcutListColumnSlots]);

void mark_shortcut_list_modified(BookmarkWindow* window);
void mark_shortcut_list_saved(BookmarkWindow* window);

// Closes at once, without asking, and frees the slot.
void close_shortcut_list_window(BookmarkWindow* window);

// The localized "untitled shortcut list %1%" for that number.
std::string untitled_shortcut_list_title(int number);
