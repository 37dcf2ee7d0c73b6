/*
 * Runs the commands of a shortcut list window and sets the state and text of their menu items. The
 * handlers look the BookmarkWindow up again at each event and then switch on the command id. View,
 * edit, get and info turn the selected records into URLs and pass them to the engine, while
 * editing, saving, clipboard work and deleting go through a table whose routines start out null.
 * Handlers and updaters both consult that table, so an empty entry disables the items tied to it
 * and leaves its command unhandled.
 */
#include "shortcuts/ShortcutListCommands.h"

#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "core/toolbox/UCarbonToolbox.h"
#include "engine/Commands.h"
#include "engine/OpenConnections.h"
#include "engine/SelectionCommands.h"
#include "platform/MemoryManager/MacMemory.h"
#include "prefs/OldPreferences.h"
#include "prefs/Preferences.h"
#include "remote/ShortcutRecord.h"
#include "shortcuts/ShortcutConnecting.h"
#include "shortcuts/ShortcutEditing.h"
#include "shortcuts/ShortcutIteration.h"
#include "shortcuts/ShortcutListBehaviour.h"
#include "ui/CarbonStatus.h"
#include "ui/CommandIDs.h"
#include "ui/FindWindow.h"
#include "ui/Menu.h"
#include "ui/ScriptRecorders.h"
#include "ui/SetFontSheet.h"
#include "ui/WindowUtilities.h"
#include "windows/transfer/TransferWindowCommands.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace command_ids;

// The flags come from one summary call and the records from a separate walk, so both describe the
// selection at the moment SelectionOf ran. It is a snapshot: take a new one for each command
// instead of keeping it.
struct Selection {
  bool any = false, several = false, folder = false;
  std::vector<ShortcutRecord> records;
};

// The iteration has to be closed with end_shortcut_iteration once the loop ends. The records are
// copied into the result, so they stay usable after the iterator is closed.
Selection SelectionOf(BookmarkWindow* window) {
  Selection s;
  summarize_shortcut_selection(window, &s.any, &s.several, &s.folder, nullptr, nullptr);
  shortcut_iterator iterator;
  begin_shortcut_iteration(&iterator, window, true);
  ShortcutRecord record;
  while (next_shortcut(&iterator, nullptr, &record)) s.records.push_back(record);
  end_shortcut_iteration(&iterator);
  return s;
}

// URLs are in iteration order, one per selected record; with nothing selected the vector is empty
// and is still passed on to the engine by the callers.
std::vector<std::string> SelectedURLs(BookmarkWindow* window) {
  std::vector<std::string> urls;
  for (const ShortcutRecord& record : SelectionOf(window).records) urls.push_back(shortcut_record_url(&record));
  return urls;
}

UInt32 GetWord() { return encode_download_args(false, false, false, true, false); }

// Runs the table's routine for the id. An id that is not in the table and an id whose entry is
// still null both give false, which leaves the command unhandled instead of swallowing it.
bool RunLater(BookmarkWindow* window, UInt32 id) {
  ShortcutListCommandRoutine routine = shortcut_list_command_routine(id);
  if (routine == nullptr) return false;
  routine(window, id);
  return true;
}

bool HandleSelectionCommand(BookmarkWindow* window, HICommandExtended command) {
  // Must come before the id is read: the modifier keys can turn the command into another one, and
  // the switch has to see the resolved id.
  command = ResolveModifierVariant(command);
  const UInt32 id = command.commandID;
  // Collects the URLs only when a case calls it, so a command that falls to the default costs no
  // walk over the selection. It returns true whatever the engine does, which marks the command as
  // handled.
  auto on_shortcuts = [window](SInt32 cmd, UInt32 word, bool ask) {
    do_command_on_shortcuts(cmd, SelectedURLs(window), word, ask);
    return true;
  };
  switch (id) {
    case kView: return on_shortcuts(CMD_VIEW, kWordViewByType, false);
    case kViewAs: return on_shortcuts(CMD_VIEW, kWordViewByType, true);
    case kViewOther: return on_shortcuts(CMD_VIEW, kWordViewByType | kWordAskForName, true);
    case kEdit: return on_shortcuts(CMD_EDIT, kWordEditorByType, false);
    case kEditWith: return on_shortcuts(CMD_EDIT, kWordEditorByType, true);
    case kEditOther: return on_shortcuts(CMD_EDIT, kWordEditorByType | kWordAskForName, true);
    case kEditNewFile: return on_shortcuts(CMD_EDIT, kWordEditorByType | kWordEditNewFile, true);
    case kGet: return on_shortcuts(CMD_GET, GetWord(), false);
    // A shortcut names no listed item: its Info comes from a connection to
    // its folder, as the Info of a transfer window's selection does.
    case kShowInfo:
    case kQuickInfo: return on_shortcuts(CMD_GET_INFO, 0, false);
    default: return false;
  }
}

bool HandleShortcutListCommand(BookmarkWindow* window, const HICommandExtended& command) {
  switch (command.commandID) {
    case kEditShortcut:
      // With no selection the command is declined before the table is consulted, matching the
      // disabled state that UpdateShortcutListItems gives the item.
      if (!SelectionOf(window).any) return false;
      return RunLater(window, kEditShortcut);
    case kNewShortcut:
    case kDuplicate:
    case kOpenShortcuts:
    case kSave:
    case kSaveAs:
    case kSaveCopyAs: return RunLater(window, command.commandID);
    case kGetOther: do_command_on_selection(CMD_GET, nullptr, GetWord() + kWordAskForName, true); return true;
    case kSetFont: ShowShortcutListFontSheet(window); return true;
    case kFind: ShowFindWindow(); return true;
    case kFindAgain: find_again_in_shortcut_list(window); return true;
    default: return false;
  }
}

// An empty optional leaves that aspect of the item as it was; it does not mean false. So
// Apply(item, false, nullopt, nullopt) disables an item without hiding it, whereas three false
// values disable it, hide it and clear its dynamic attribute.
void Apply(const Utilities::MenuItemRef& item, std::optional<bool> enabled, std::optional<bool> shown,
           std::optional<bool> dynamic) {
  if (dynamic) item.SetAttributes(kMenuItemAttrDynamic, *dynamic);
  if (shown) item.Show(*shown);
  if (enabled) item.Enable(*enabled);
}

bool UpdateShortcutListItems(BookmarkWindow* window, const HICommandExtended& command) {
  // Without a menu as its source the command has no item to change, and the menu reference and
  // index below would mean nothing.
  if ((command.attributes & kHICommandFromMenu) == 0 || command.source.menu.menuRef == nullptr) return false;
  const Utilities::MenuItemRef item(Utilities::MenuRef(command.source.menu.menuRef), command.source.menu.menuItemIndex);
  const Selection s = SelectionOf(window);
  const UInt32 id = command.commandID;
  // An item is enabled only if its own rule holds and a routine is present. For example, Duplicate
  // with one shortcut selected stays disabled while its table entry is null.
  auto later = [id](bool rule) { return rule && shortcut_list_command_routine(id) != nullptr; };
  const bool main_window = window->window == sShortcutsWindow;
  switch (id) {
    // These two and kGetFile below are mirror images: a selection shows and enables the Get pair
    // and hides kGetFile, and an empty selection does the reverse. Change the rules together, or
    // both sets could be visible at once.
    case kGet:
    case kGetOther: Apply(item, s.any, s.any, s.any); return true;
    case kGetFile: Apply(item, !s.any, !s.any, !s.any); return true;
    case kView:
    case kViewAs:
    case kEditWith: Apply(item, s.any && !s.folder, std::nullopt, std::nullopt); return true;
    case kEdit: Apply(item, s.any && !s.folder, true, true); return true;
    case kEditNewFile: Apply(item, false, false, false); return true;
    case kEditOther:
    case kViewOther:
    case kOtherInfo:
    case FOUR_CHAR_CODE("XXO!"): Apply(item, false, std::nullopt, std::nullopt); return true;
    case kEditShortcut:
    case kDuplicate:
    case kOpenShortcuts: Apply(item, later(s.any), std::nullopt, std::nullopt); return true;
    case kShowInfo: Apply(item, s.any, std::nullopt, std::nullopt); return true;
    case kNewShortcut: Apply(item, later(true), std::nullopt, std::nullopt); return true;
    // Save Copy As and Save As exclude each other by window: the one held in sShortcutsWindow
    // shows the former, other list windows show the latter.
    case kSaveCopyAs: Apply(item, later(main_window), main_window, std::nullopt); return true;
    case kSaveAs:
      item.SetText(Localize("Save As...", "Shortcut list window: File menu's save as command text"), false);
      Apply(item, later(!main_window), !main_window, std::nullopt);
      return true;
    case kSave:
      item.SetText(Localize("Save", "Shortcut list window: File menu's save command text"), false);
      // A list whose file has an empty name can be saved even when unmodified; one with a named
      // file needs a change first.
      Apply(item, later(window->modified || window->file.name[0] == 0), true, std::nullopt);
      return true;
    // One selected shortcut gives the singular text; none or several give the plural. The command
    // itself is run by the list's edit handler, not by HandleShortcutListCommand.
    case kDelete:
      if (s.any && s.several)
        item.SetText(Localize("Delete Items", "Delete menu command text when multiple shortcuts are selected"), false);
      else if (s.any)
        item.SetText(Localize("Delete Item", "Delete menu command text when one shortcut is selected"), false);
      else
        item.SetText(Localize("Delete Items", "Delete menu command text when zero shortcuts are selected"), false);
      Apply(item, later(s.any), std::nullopt, std::nullopt);
      return true;
    case kQuickInfo: Apply(item, false, std::nullopt, std::nullopt); return true;
    case kFind:
    case kSetFont: Apply(item, true, std::nullopt, std::nullopt); return true;
    case kFindAgain: Apply(item, find_text[0] != '\0', std::nullopt, std::nullopt); return true;
    default: return false;
  }
}

// True only while the browser reports an item in inline editing. The edit handlers then stand
// aside, so Cut, Copy, Paste and Delete are not applied to whole shortcuts while a name is being
// typed.
bool NameBeingEdited(const Utilities::ControlRef& list) {
  DataBrowserItemID item = kDataBrowserNoItem;
  DataBrowserPropertyID property = 0;
  return GetDataBrowserEditItem(list.Get(), &item, &property) == noErr && item != kDataBrowserNoItem;
}

bool HandleShortcutListEditCommand(const Utilities::ControlRef& list, const HICommandExtended& command) {
  BookmarkWindow* window = shortcut_list_window_record(UCarbon::GetControlOwner(list.Get()));
  if (window == nullptr || NameBeingEdited(list)) return false;
  switch (command.commandID) {
    case kCopy:
    case kCopyPlainURL:
    case kCut:
    case kPaste:
    case kUndo:
    case kClear:
    // The table has an entry for kCopy but none for kCopyPlainURL, so the plain form is mapped to
    // kCopy; passed unchanged, it would find no routine.
    case kDelete: return RunLater(window, command.commandID == kCopyPlainURL ? kCopy : command.commandID);
    case kOpen: connect_selected_shortcuts(window, false); return true;
    case kSelectAll: select_all_shortcuts(window); return true;
    case kDown: return true;
    default: return false;
  }
}

// Tests only that text or the 'STCT' flavor is present, not what it contains, so Paste can be
// enabled for text that is not a URL. If the scrap cannot be reached, the answer is false.
bool ClipboardHasShortcuts() {
  ScrapRef scrap = nullptr;
  if (currentScrap(scrap) != noErr) return false;
  return scrapHasFlavor(scrap, kScrapFlavorTypeText) || scrapHasFlavor(scrap, FOUR_CHAR_CODE("STCT"));
}

// Takes the items that belong to the list itself. Commands it declines, kDelete among them, are
// covered by the window's updater, UpdateShortcutListItems.
bool UpdateShortcutListEditItems(const Utilities::ControlRef& list, const HICommandExtended& command) {
  BookmarkWindow* window = shortcut_list_window_record(UCarbon::GetControlOwner(list.Get()));
  if (window == nullptr || NameBeingEdited(list)) return false;
  if ((command.attributes & kHICommandFromMenu) == 0 || command.source.menu.menuRef == nullptr) return false;
  const Utilities::MenuItemRef item(Utilities::MenuRef(command.source.menu.menuRef), command.source.menu.menuItemIndex);
  const bool any = SelectionOf(window).any;
  // Takes the id as a parameter, unlike its namesake in UpdateShortcutListItems, because Copy
  // Plain must be judged by the kCopy entry.
  auto later = [](UInt32 id, bool rule) { return rule && shortcut_list_command_routine(id) != nullptr; };
  switch (command.commandID) {
    case kCopyPlainURL:
      item.SetText(Localize("Copy Plain", "Shortcut list: Edit menu's plain copy command text"), false);
      Apply(item, later(kCopy, any), true, true);
      return true;
    case kCopyURL: Apply(item, false, false, false); return true;
    case kCopy: Apply(item, later(kCopy, any), true, true); return true;
    case kCut:
    case kClear: Apply(item, later(command.commandID, any), std::nullopt, std::nullopt); return true;
    case kPaste: Apply(item, later(kPaste, ClipboardHasShortcuts()), std::nullopt, std::nullopt); return true;
    case kSelectAll:
      Apply(item, window->shortcuts != nullptr && window->shortcuts->count > 0, std::nullopt, std::nullopt);
      return true;
    case kOpen:
    case kDown: Apply(item, true, std::nullopt, std::nullopt); return true;
    default: return false;
  }
}

}  // namespace

// Returns the one shared, writable table, so a routine stored through this pointer is what later
// lookups find. Being a function-local static, it is built on the first call and can be filled
// during start-up whatever the order of initialization. The last entry's zero command ends every
// walk; new entries go before it.
ShortcutListCommandEntry* shortcut_list_command_table() {
  static ShortcutListCommandEntry table[] = {
      {kEditShortcut, nullptr}, {kNewShortcut, nullptr},
      {kDuplicate, nullptr},    {kOpenShortcuts, nullptr},
      {kSave, nullptr},         {kSaveAs, nullptr},
      {kSaveCopyAs, nullptr},   {kCopy, nullptr},
      {kCut, nullptr},          {kPaste, nullptr},
      {kUndo, nullptr},         {kClear, nullptr},
      {kDelete, nullptr},       {0, nullptr},
  };
  return table;
}

ShortcutListCommandRoutine shortcut_list_command_routine(UInt32 command) {
  for (ShortcutListCommandEntry* entry = shortcut_list_command_table(); entry->command != 0; ++entry)
    if (entry->command == command) return entry->routine;
  return nullptr;
}

// Matches against the text and options last set for Find. The predicate reads records through the
// list pointer taken here, and a window without a list simply matches nothing. The window is
// brought forward only on a match.
bool find_again_in_shortcut_list(BookmarkWindow* window) {
  const ShortcutRecordList* list = window->shortcuts;
  const bool found = FindAgainInList(
      Utilities::ControlRef(window->browser),
      [list](DataBrowserItemID id) {
        ShortcutRecord record;
        return list != nullptr && shortcut_record_by_id(list, UInt32(id), &record) &&
               shortcut_record_matches(&record, find_text, find_case_sensitive, find_whole_word);
      },
      true);
  if (found) Utilities::WindowRef(window->window).Select();
  return found;
}

void ShowShortcutListFontSheet(BookmarkWindow* window) {
  // The sheet's callback keeps the window reference, not the BookmarkWindow pointer, since the
  // window may close while the sheet is open; the record is looked up again when the answer
  // arrives.
  const ::WindowRef target = window->window;
  ShowSetFontAndTabsSheet(Utilities::WindowRef(target), QuoltFontFamilyOf(window->fontID), window->fontSize,
                          std::nullopt, [target](FMFontFamily font, SInt16 size, SInt32, bool make_default) {
                            BookmarkWindow* record = shortcut_list_window_record(target);
                            if (record == nullptr) return;  // the window has gone
                            const std::string name = font_family_name(font);
                            set_shortcut_list_font(record, findFontByName(name), size);
                            // The chosen font has already been applied to this window; what
                            // follows changes the defaults, records them for scripting and writes
                            // the preferences.
                            if (!make_default) return;
                            DefaultShortcutListFont.Set(name);
                            DefaultShortcutListFontSize.Set(size);
                            RecordIfInstalled(&ScriptRecorders::set_text_property, FOUR_CHAR_CODE("pDBF"), name);
                            RecordIfInstalled(&ScriptRecorders::set_number_property, FOUR_CHAR_CODE("pDBS"),
                                              SInt32(size));
                            SavePreferences();
                          });
}

// Each handler captures the raw window and declines when its record no longer exists. The two
// command handlers switch on separate ids, the second after resolving modifier keys.
void InstallShortcutListCommandHandlers(const Utilities::WindowRef& window) {
  const ::WindowRef raw = window.Get();
  window.InstallCommandHandler([raw](const HICommandExtended& command) {
    BookmarkWindow* record = shortcut_list_window_record(raw);
    return record != nullptr && HandleShortcutListCommand(record, command);
  });
  window.InstallCommandUpdateHandler([raw](const HICommandExtended& command) {
    BookmarkWindow* record = shortcut_list_window_record(raw);
    return record != nullptr && UpdateShortcutListItems(record, command);
  });
  window.InstallCommandHandler([raw](const HICommandExtended& command) {
    BookmarkWindow* record = shortcut_list_window_record(raw);
    return record != nullptr && HandleSelectionCommand(record, command);
  });
}

// The handlers hold the control and find the window record through the control's owner at each
// event, so no record pointer is kept between events.
void InstallShortcutListEditHandlers(const Utilities::ControlRef& list) {
  list.InstallCommandHandler(
      [list](const HICommandExtended& command) { return HandleShortcutListEditCommand(list, command); });
  list.InstallCommandUpdateHandler(
      [list](const HICommandExtended& command) { return UpdateShortcutListEditItems(list, command); });
}
