/*
 * Carries out the commands sent to a transfer window and decides how each one's menu item, control
 * or toolbar button looks. Window handlers reach the record through the window's reference
 * constant, list handlers through a captured record and its key. A command is resolved against the
 * held modifier keys, then acts on the selection, the connection or the window's settings. The
 * status path judges one set of facts by a fixed order of rules and hands back optional properties
 * to apply. Both paths share a table of routines, in which a null entry leaves its command without
 * an action.
 */
#include "windows/transfer/TransferWindowCommands.h"

#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "core/toolbox/UCarbonToolbox.h"
#include "engine/Commands.h"
#include "engine/ConnectionEngine.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/ItemListRoutines.h"
#include "engine/OpenTyped.h"
#include "engine/SecurityLock.h"
#include "engine/SelectionCommands.h"
#include "engine/WindowAccessSpecs.h"
#include "files/types/StuffItSession.h"
#include "files/types/TransferMode.h"
#include "files/types/TypeRegistry.h"
#include "net/ItemRecords.h"
#include "net/ListingCache.h"
#include "platform/HIToolbox/DesktopServices.h"
#include "platform/HIToolbox/Drags.h"
#include "platform/HIToolbox/MacWindows.h"
#include "platform/HIToolbox/Menus.h"
#include "platform/HIToolbox/Toolbars.h"
#include "platform/MemoryManager/MacMemory.h"
#include "prefs/OldPreferences.h"
#include "prefs/Preferences.h"
#include "transfer/FormatCodes.h"
#include "ui/CarbonStatus.h"
#include "ui/CommandIDs.h"
#include "ui/DataTag.h"
#include "ui/EventHandlers.h"
#include "ui/FindWindow.h"
#include "ui/Menu.h"
#include "ui/ScriptRecorders.h"
#include "ui/SecurityLockView.h"
#include "ui/SetFontSheet.h"
#include "ui/WindowUtilities.h"
#include "windows/transfer/FolderSheets.h"
#include "windows/transfer/ItemIteration.h"
#include "windows/transfer/ListViewCallbacks.h"
#include "windows/transfer/TransferWindowDrops.h"
#include "windows/transfer/SendCommandsSheet.h"
#include "windows/transfer/TransferContextMenu.h"
#include "windows/transfer/TransferCopyPrint.h"
#include "windows/transfer/TransferLayout.h"
#include "windows/transfer/TransferToolbar.h"
#include "windows/transfer/TransferWindowObject.h"
#include "windows/transfer/TransferWindowOpen.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QToolBar>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace {

using namespace command_ids;

// The upload formats that need the archive engine.
constexpr UInt32 kArchiveFormats[] = {Code(kFlorin, 'S', 'T', 'X'), Code(kFlorin, 'G', 'Z', 'P'),
                                      Code(kFlorin, 'Z', 'I', 'P'), Code(kFlorin, 'T', 'R', 'G')};
// These formats are enabled and shown whatever the state of the archive engine, while the archive
// formats are hidden when it is not available. An ID put in the wrong one of the two lists
// therefore still sets the format but follows the wrong menu rule.
constexpr UInt32 kPlainFormats[] = {Code(kFlorin, 'T', 'X', 'T'), Code(kFlorin, 'M', 'B', 'N'),
                                    Code(kFlorin, 'B', 'I', 'N'), Code(kFlorin, 'H', 'Q', 'X'),
                                    Code(kFlorin, 'A', 'P', 'S'), Code(kFlorin, 'A', 'U', 'T')};
constexpr UInt32 kDownloadModes[] = {FOUR_CHAR_CODE("tTXT"), FOUR_CHAR_CODE("tBIN"), FOUR_CHAR_CODE("tAUT")};

// Taking the array by reference lets the compiler deduce its length, so a braced list written at
// the call works as well as a named table.
template <size_t N>
bool Among(UInt32 command, const UInt32 (&ids)[N]) {
  return std::find(std::begin(ids), std::end(ids), command) != std::end(ids);
}

// Gives null once closing has set the window's reference constant to 0, and also for a record that
// has no window object. The handlers then decline the command instead of working on a record that
// may already serve another window.
TransferWindow* RecordOf(const Utilities::WindowRef& window) {
  auto* tw = reinterpret_cast<TransferWindow*>(GetWRefCon(window.Get()));
  return tw != nullptr && tw->window ? tw : nullptr;
}

// The record itself must not be null here. An empty window pointer or an object of another type
// gives null, which the callers test before they touch the list or the native window.
TransferWindowObject* ObjectOf(TransferWindow* tw) { return dynamic_cast<TransferWindowObject*>(tw->window.get()); }

bool PowerUser() { return PowerUserAsync.Get(); }

// A command-layer refusal: the window comes forward and shows it.
void ShowStatusOnWindow(TransferWindow* tw, OSErr status) {
  bring_window_forward(tw);
  // The alert routine takes no status, so the error is thrown and caught on the spot to make it
  // the current exception while the alert is built. Nothing leaves this function for the caller to
  // handle.
  try {
    ThrowWithReport(OSError(status));
  } catch (...) {
    show_exception_alert(tw);
  }
}

// Goes into a folder of the window's connection by its path. The path never
// counts as a URL: names from a listing and folders a server reported must
// not send the command to another server.
void GoToFolderPath(TransferWindow* tw, const std::string& path) {
  // The guard below owns the list from here on, because the length check and the refused command
  // both leave by an exception and would otherwise leak it. It also frees the list on the normal
  // way out.
  RecordList* names = nullptr;
  new_item_list(&names);
  struct Owner {
    RecordList** list;
    ~Owner() { dispose_item_list(list); }
  } owner{&names};
  item_rec item;
  init_item(&item);
  item.size = -1;
  if (path.size() >= sizeof item.name) ThrowWithReport(OSError(paramErr));  // a cut path names another folder
  // The copy takes the terminating null along, which the check above leaves room for: if the array
  // held 8 bytes, a path of 7 characters would pass and fill it exactly, and one of 8 would be
  // refused.
  std::memcpy(item.name, path.c_str(), path.size() + 1);
  item.code = kItemFolder;
  item.conn_kind = UInt8(tw->conn_kind);
  // Set only when both the control and the data channel are private; a window without a protocol
  // object gets 0, as the test stops at the null pointer.
  item.protect = tw->gftp && tw->gftp->control_private() && tw->gftp->data_private() ? 1 : 0;
  append_item(names, &item, nullptr);
  // The folder travels in the item list, and the text arguments stay null, so nothing parses the
  // path as typed input. A refusal becomes an exception, which Back relies on to restore its
  // history.
  OSErr status = issue_command(CMD_CHANGE_FOLDER, tw, nullptr, names, nullptr, 0, nullptr, nullptr, nullptr, false);
  if (status != noErr) ThrowWithReport(OSError(status));
}

// False both when the window has no usable location and when the location is a top folder without
// a parent.
bool HasParentFolder(TransferWindow* tw) {
  std::optional<ItemAccessSpec> location = OptionalItemAccessSpecForTransferWindowLocation(tw, true);
  return location && location->GetRemoteItemSpec().GetParentSpec().has_value();
}

// ---- Modifier variants ----

std::map<std::pair<UInt32, UInt8>, UInt32>& VariantCache() {
  // The key is the command together with the modifier flags. Nothing erases an entry, so the first
  // answer for a pair stays in force while the program runs, and later changes to the menus'
  // modifiers do not reach it.
  static std::map<std::pair<UInt32, UInt8>, UInt32> cache;
  return cache;
}

// Finds the menu item that carries the command, widens the search to its group of alternates and
// returns the command of the member whose modifiers equal the flags exactly. If an item with no
// extra modifier has an Option alternate, its command with Option held turns into the alternate's.
// Without a menu bar, an item or a matching member the command comes back unchanged.
UInt32 ResolveInMenus(UInt32 command, UInt8 flags) {
  ::MenuRef root = AcquireRootMenu();
  if (root == nullptr) return command;
  std::optional<Utilities::MenuItemRef> found = Utilities::MenuRef(root).FindItemWithCommandID(command);
  if (!found) return command;
  if (found->GetModifiers() == flags) return found->GetCommandID();
  const Utilities::MenuRef& menu = found->GetMenu();
  // An item belongs to the group of the item before it when it is dynamic,
  // not marked as a new group, and has the same key.
  auto joins_previous = [&](MenuItemIndex index) {
    Utilities::MenuItemRef item = menu.GetItem(index);
    // The first item joins nothing, which ends the backward walk at 1 and keeps the key comparison
    // from asking for item 0.
    return index > 1 && item.TestAttributes(kMenuItemAttrDynamic) &&
           !item.TestAttributes(kMenuItemAttrNotPreviousAlternate) &&
           item.GetCommandKey() == menu.GetItem(MenuItemIndex(index - 1)).GetCommandKey();
  };
  // Both walks start at the item found, since it may stand anywhere in its group. If items 4 and 5
  // each join the one before and item 4 was found, the first walk stops at 3 and the second at 5,
  // so 3 to 5 are searched.
  MenuItemIndex first = found->GetIndex();
  while (joins_previous(first)) --first;
  MenuItemIndex last = found->GetIndex();
  while (last < menu.CountItems() && joins_previous(MenuItemIndex(last + 1))) ++last;
  for (MenuItemIndex index = first; index <= last; ++index) {
    Utilities::MenuItemRef item = menu.GetItem(index);
    if (item.GetModifiers() == flags) return item.GetCommandID();
  }
  return command;
}

// ---- Commands carried out ----

// The toolbar's buttons reach the window without a control: the Edit
// button goes by this window's selection before the held keys count.
HICommandExtended ResolveFor(TransferWindow* tw, HICommandExtended command) {
  // Choosing by this window's record has to come first: once the ID is replaced,
  // ResolveModifierVariant no longer sees the toolbar's Edit command and does not go by the front
  // window, which may be a different one.
  if (command.attributes == kHICommandFromControl && command.commandID == kToolbarEdit)
    command.commandID = items_selected(tw) ? kEdit : kEditNewFile;
  return ResolveModifierVariant(command);
}

UInt32 GetWord() { return encode_download_args(false, false, false, true, false); }

bool HandleSelectionCommand(TransferWindow* tw, HICommandExtended command) {
  command = ResolveFor(tw, command);
  UInt32 id = command.commandID;
  // ResolveFor leaves menu commands as they came, so the toolbar's Edit command chosen from a menu
  // is still unresolved here. It goes by the selection alone, because a menu choice is not altered
  // by held keys.
  if (id == kToolbarEdit && (command.attributes & kHICommandFromMenu) != 0)
    id = items_selected(tw) ? kEdit : kEditNewFile;
  switch (id) {
    case kView: do_command_on_selection(CMD_VIEW, tw, kWordViewByType, false); return true;
    case kViewAs: do_command_on_selection(CMD_VIEW, tw, kWordViewByType, true); return true;
    case kViewOther: do_command_on_selection(CMD_VIEW, tw, kWordViewByType | kWordAskForName, true); return true;
    case kEdit: do_command_on_selection(CMD_EDIT, tw, kWordEditorByType, false); return true;
    case kEditWith: do_command_on_selection(CMD_EDIT, tw, kWordEditorByType, true); return true;
    case kEditOther: do_command_on_selection(CMD_EDIT, tw, kWordEditorByType | kWordAskForName, true); return true;
    case kEditNewFile: do_command_on_selection(CMD_EDIT, tw, kWordEditorByType | kWordEditNewFile, true); return true;
    case kGet: do_command_on_selection(CMD_GET, tw, GetWord(), false); return true;
    case kGetOther: do_command_on_selection(CMD_GET, tw, GetWord() + kWordAskForName, true); return true;
    case kDelete: do_command_on_selection(CMD_DELETE, tw, 0, false); return true;
    case kDeleteOther: do_command_on_selection(CMD_DELETE, tw, kWordAskForName, true); return true;
    case kOtherInfo:
    case kShowInfo:
    case kQuickInfo:
      // The Info window's module carries these out.
      if (TransferCommandRoutine routine = transfer_command_routine(id)) {
        routine(tw, id, false);
        return true;
      }
      // False passes the command on to the next handler, so a command without a routine is not
      // swallowed here.
      return false;
    default: return false;
  }
}

// Unlike GoToFolderPath, this reports a refusal on the window itself and returns normally, so
// callers cannot tell from it whether the command was accepted.
void IssueOrShow(TransferWindow* tw, SInt32 cmd, UInt32 word) {
  OSErr status = issue_command(cmd, tw, nullptr, nullptr, nullptr, word, nullptr, nullptr, nullptr, false);
  if (status != noErr) ShowStatusOnWindow(tw, status);
}

void Refresh(TransferWindow* tw) {
  ReloadFileTypes();
  std::string path;
  // With no listing now or earlier, the working folder is the one to refresh, if it is known;
  // otherwise the listed folder is. The cached copy is dropped first so that the new listing is
  // not answered from it. If the list shows /pub while the working folder is /pub/a, the window
  // goes to /pub; if both are /pub, a plain refresh is issued. An empty path also ends in the
  // plain refresh.
  if (!tw->file_list_valid && !tw->file_list_was_valid) {
    if (tw->work_dir_valid) {
      invalidate_cached_listing(tw->host, tw->user, tw->work_dir);
      path = tw->work_dir;
    }
  } else {
    invalidate_cached_listing(tw->host, tw->user, tw->list_dir);
    path = tw->list_dir;
  }
  // The working folder is listed again where the window is; another
  // folder, or none (the start folder), is gone to.
  if (!path.empty() && path != tw->work_dir) {
    GoToFolderPath(tw, path);
    return;
  }
  IssueOrShow(tw, CMD_REFRESH, 0);
}

void Stop(TransferWindow* tw) { stop_current_operation(tw); }

void Back(TransferWindow* tw) {
  FolderHistory& history = tw->window->folder_history;
  if (!history.has_previous()) return;
  // This is a copy, because the history itself is a reference into the window object and changes
  // with the pop. If A and B are recorded, B is popped and tried, and a refused change puts A and
  // B back. The restore goes through the record again, as the window object may have gone while
  // the command ran.
  const FolderHistory before = history;
  const std::string previous = history.pop_previous();
  try {
    GoToFolderPath(tw, previous);
  } catch (...) {
    // A refused change leaves the history as it was.
    if (tw->window) tw->window->folder_history = before;
    throw;
  }
}

void OpenFirstSelectedFolder(TransferWindow* tw) {
  RecordList* list = nullptr;
  new_item_list(&list);
  selected_items_to_list(tw, list);
  item_rec item;
  // Rows count from 1, and the count is tested first so that an empty selection reads nothing. The
  // item is copied out before the list is disposed of, so its name can still be used afterwards.
  const bool any = list->count > 0 && get_item_at_row(list, 1, &item);
  dispose_item_list(&list);
  if (any) GoToFolderPath(tw, item.name);
}

// Rename: the one selected item's name opens for editing in the list; the
// list renames the item on the server once the edit ends with a new name.
void RenameSelected(TransferWindow* tw) {
  TransferWindowObject* object = ObjectOf(tw);
  if (object == nullptr || !state_connected_free(tw->quolt_state, PowerUser())) return;
  ItemIterator iterator;
  begin_item_iteration(&iterator, tw, true);
  UInt32 id = 0, other = 0;
  item_rec item;
  // The first call must find an item and the second must not: an empty selection fails at the
  // first, two selected items at the second. The second call writes its ID to a separate variable,
  // so the ID of the single item survives for the edit.
  const bool one = next_item(&iterator, nullptr, &id, &item) && !next_item(&iterator, nullptr, &other, &item);
  end_item_iteration(&iterator);
  if (!one) return;
  ControlRef list = object->List().Get();
  // The row is scrolled into view before its editor opens, without changing the selection; a
  // failure in either call is thrown.
  Utilities::ThrowIfOSStatus(RevealDataBrowserItem(list, id, kNameColumnProperty, kDataBrowserRevealOnly));
  Utilities::ThrowIfOSStatus(SetDataBrowserEditItem(list, id, kNameColumnProperty));
}

void ShowTransferWindowFontSheet(TransferWindow* tw) {
  TransferWindowObject* object = ObjectOf(tw);
  if (object == nullptr) return;
  // A record can be freed and taken by another window while the sheet is open, so the pointer
  // alone does not identify the window. The callback compares the key first and gives up when it
  // differs or the window object has gone.
  const UInt32 key = tw->stream_key;
  ShowSetFontAndTabsSheet(object->nib_window, tw->font_family, tw->font_size, std::nullopt,
                          [tw, key](FMFontFamily font, SInt16 size, SInt32, bool make_default) {
                            if (tw->stream_key != key || !tw->window) return;  // the window has gone
                            const std::string name = font_family_name(font);
                            set_window_font(tw, name, size);
                            // The window takes the font in either case. Only a choice made the
                            // default goes on to the preferences and the script recorder, and the
                            // preferences are written once, after both font and size are set.
                            if (!make_default) return;
                            DefaultTransferWindowFont.Set(name);
                            DefaultTransferWindowFontSize.Set(size);
                            RecordIfInstalled(&ScriptRecorders::set_text_property, FOUR_CHAR_CODE("pDTF"), name);
                            RecordIfInstalled(&ScriptRecorders::set_number_property, FOUR_CHAR_CODE("pDTS"),
                                              SInt32(size));
                            SavePreferences();
                          });
}

// True means the command is used up, even if nothing came of it: Open with no selection, or Home
// without a known home folder, does nothing and still goes no further. False lets another handler,
// in the end the application, have it.
bool HandleTransferWindowCommand(TransferWindow* tw, HICommandExtended command) {
  command = ResolveFor(tw, command);
  const UInt32 id = command.commandID;
  const SInt16 state = tw->quolt_state;
  switch (id) {
    case kOpen:
    case kOpenEdit:
      if (items_selected(tw) && state_free(state, PowerUser())) open_selected_items(tw, false);
      return true;
    case kOpenFolder: OpenFirstSelectedFolder(tw); return true;
    case kRename: RenameSelected(tw); return true;
    case kBack: Back(tw); return true;
    case kHome:
      if (tw->home_dir[0] != '\0') GoToFolderPath(tw, tw->home_dir);
      return true;
    case kParent:
      if (state_connected_free(state, PowerUser())) IssueOrShow(tw, CMD_PARENT_FOLDER, 0);
      return true;
    case kRefresh:
      Refresh(tw);
      RecordIfInstalled(&ScriptRecorders::refresh);
      return true;
    case kStop: Stop(tw); return true;
    case kViewFileList: IssueOrShow(tw, CMD_VIEW_FILE_LIST, 0); return true;
    case kEncryptOn:
    case kEncryptOff:
    // All three commands toggle. That gives the right direction because the menu rules enable the
    // On item only while the data channel is not private and the Off item only while it is.
    case kEncryptToggle: toggle_encryption(tw); return true;
    case kCloneWindow: {
      TransferWindow* copy = nullptr;
      if (OSErr status = duplicate_transfer_window(tw, &copy); status != noErr) show_error_alert(status, nullptr);
      return true;
    }
    case kMirror:
    case kNewShortcut:
      if (id == kMirror && state == NOT_CONNECTED) return false;  // the application opens an unconnected one
      [[fallthrough]];
    case kGoTo:
    case kNewFolder:
    case kSendCommands:
    case kPut:
    case kSave:
    case kSaveAs:
    case kPrint:
      if (TransferCommandRoutine routine = transfer_command_routine(id)) {
        routine(tw, id, false);
        return true;
      }
      return false;
    case kSetFont: ShowTransferWindowFontSheet(tw); return true;
    default: break;
  }
  // The command ID itself names the mode or format, so one branch serves a whole table. The choice
  // is set first and then recorded, and recording is skipped without a window object because the
  // recorder needs the window reference.
  if (Among(id, kDownloadModes)) {
    set_download_mode(tw, WithCommand(id));
    if (TransferWindowObject* object = ObjectOf(tw))
      RecordIfInstalled(&ScriptRecorders::download_mode_chosen, object->nib_window.Get(),
                        WithCommand(id).GetEnumeration());
    return true;
  }
  if (Among(id, kPlainFormats) || Among(id, kArchiveFormats)) {
    set_upload_format(tw, id);
    if (TransferWindowObject* object = ObjectOf(tw))
      RecordIfInstalled(&ScriptRecorders::upload_format_chosen, object->nib_window.Get(), CommandToFormatCode(id));
    return true;
  }
  return false;
}

bool HandleTransferWindowItemCommand(TransferWindow* tw, const HICommandExtended& command) {
  switch (command.commandID) {
    case kDuplicate: duplicate_selection(tw); return true;
    case kEdit: do_command_on_selection(CMD_EDIT, tw, kWordEditorByType, false); return true;
    default: return false;
  }
}

bool HandleFindCommand(TransferWindow* tw, const HICommandExtended& command) {
  switch (command.commandID) {
    case kFind: ShowFindWindow(); return true;
    case kFindAgain: find_again_in_transfer_window(tw); return true;
    default: return false;
  }
}

// ---- States ----

struct Facts {
  SInt16 state;
  bool power;
  // The last four are false when nothing is selected. With three items selected, one of them a
  // folder, selected and folder are true and one is false.
  bool selected, one, folder, link, nonfile;
};

// One refresh of a window's command status asks every view and toolbar item
// of it; what they are judged by (the selection, the held modifier keys, the
// latter a round trip to the display) is gathered once for all of them.
struct RefreshFacts {
  // The optionals stay empty until something first asks, so a refresh that needs no modifier keys
  // does not fetch them.
  TransferWindow* tw = nullptr;
  std::optional<Facts> facts;
  std::optional<UInt8> modifiers;
};
// Points to a local variable of the refresh in progress and is null outside it. Facts are thus
// kept no longer than one refresh, and a status query at any other time gathers them anew.
RefreshFacts* current_refresh = nullptr;

Facts FactsOf(TransferWindow* tw) {
  // The memo serves only the window being refreshed. A query about another window during that
  // refresh gets fresh facts and leaves the stored ones alone.
  const bool memo = current_refresh != nullptr && current_refresh->tw == tw;
  if (memo && current_refresh->facts) return *current_refresh->facts;
  Facts f{};
  f.state = tw->quolt_state;
  f.power = PowerUser();
  f.selected = items_selected(tw);
  f.one = f.selected && !multiple_items_selected(tw);
  f.folder = f.selected && selection_has_folder(tw);
  f.link = f.selected && selection_has_link(tw);
  f.nonfile = f.selected && selection_has_nonfile(tw);
  if (memo) current_refresh->facts = f;
  return f;
}

bool ListHasItems(TransferWindow* tw) { return tw->file_list != nullptr && tw->file_list->count > 0; }

// Answers menu items and controls alike.
std::optional<bool> CommandStatusEnabled(TransferWindow* tw, UInt32 id, const Facts& f) {
  // An empty result means that this function has no rule for the command and the next set of rules
  // is asked, while false means disabled. The two must not be confused: returning false by default
  // would cut off the menu-only rules.
  const bool ready = state_ready(f.state, f.power);
  const bool info_ready = state_ready_for_info(f.state, f.power, f.selected && !f.nonfile);
  const ActivityClass activity = activity_class(f.state);
  // Commands whose module has not filled its entry stay disabled.
  auto later = [&](bool rule) { return rule && transfer_command_routine(id) != nullptr; };
  switch (id) {
    case kGet:
    case kDelete: return f.selected && ready;
    case kGetOther:
    case kDeleteOther:
    case kEditOther:
    case kViewOther:
    case kPathMenu:
    case kRefresh: return ready;
    case kHome: return ready;
    case kGoTo:
    case kNewFolder:
    case kPut: return later(ready);
    case kMirror: return later(ready);
    case kView:
    case kViewAs:
    case kEdit:
    case kEditWith: return f.selected && !f.folder && ready;
    case kEditNewFile: return !f.selected && ready;
    // True with nothing selected, since the command then stands for editing a new file; a
    // selection that includes a folder disables it.
    case kToolbarEdit: return !(f.selected && f.folder) && ready;
    case kShowInfo:
    case kQuickInfo: return later(f.selected && info_ready);
    case kOtherInfo: return later(info_ready);
    case kBack: return tw->window->folder_history.has_previous() && ready;
    // An unconnected window would fail the readiness test as well, but checking the state first
    // avoids working out a location for it.
    case kParent: return f.state != NOT_CONNECTED && HasParentFolder(tw) && ready;
    // Zero is the answer that enables the menu here; a nonzero one disables it.
    case kRecentMenu: return no_cached_listings(tw->host, tw->user) == 0 && ready;
    case kSendCommands:
      // Stricter than the readiness rule: the power-user setting does not open this command during
      // a transfer, and an SFTP connection does not offer it at all.
      return later(tw->conn_kind != kConnSFTP && (activity == kActivityIdleDisconnected || activity == kActivityIdle ||
                                                  activity == kActivityKeepingAlive));
    // Cancelling is left out, so a stop already under way cannot be asked for again; neither
    // resting nor keeping the connection alive counts as something to stop.
    case kStop: return activity == kActivityReceiving || activity == kActivityBusy;
    case kCustomize: {
      TransferWindowObject* object = ObjectOf(tw);
      return object != nullptr && object->nib_window.GetToolbar().has_value() && object->nib_window.IsToolbarVisible();
    }
    case kModeMenu:
    case kFormatMenu: return true;
    case kNewShortcut: return later(true);
    default: return std::nullopt;
  }
}

std::optional<TransferCommandState> MenuItemsState(TransferWindow* tw, UInt32 id, const Facts& f) {
  TransferCommandState s;
  if (Among(id, kPlainFormats) || Among(id, kArchiveFormats)) {
    // Without the engine these items are hidden as well as disabled, and the result returns early
    // so that the check mark is left untouched.
    if (Among(id, kArchiveFormats) && !StuffItSession::EngineAvailable()) {
      s.enabled = false;
      s.shown = false;
      return s;
    }
    s.enabled = true;
    s.shown = true;
    s.checked = get_upload_format(tw) == id;
    return s;
  }
  if (Among(id, kDownloadModes)) {
    s.enabled = true;
    s.checked = get_download_mode(tw) == WithCommand(id);
    return s;
  }
  // Only these two connection kinds can switch encryption here. Together the next two cases show
  // exactly one item of the pair: On, disabled, for other kinds; On for a suitable connection that
  // is not private; Off for one that is. Switching needs the IDLE state, whatever the power-user
  // setting.
  const bool secure = tw->conn_kind == kConnFTPGSSAPI || tw->conn_kind == kConnFTPKerberosIV;
  const bool encrypted = tw->gftp && tw->gftp->data_private();
  switch (id) {
    case kEncryptOn:
      if (!secure) {
        s.enabled = false;
        s.shown = true;
      } else if (encrypted) {
        s.enabled = false;
        s.shown = false;
      } else {
        s.enabled = f.state == IDLE;
        s.shown = true;
      }
      return s;
    case kEncryptOff:
      if (secure && encrypted) {
        s.enabled = f.state == IDLE;
        s.shown = true;
      } else {
        s.enabled = false;
        s.shown = false;
      }
      return s;
    case kRename:
    case kViewFileList: s.enabled = state_connected_free(f.state, f.power); return s;
    case kCloneWindow:
    case kSelectAll: s.enabled = ListHasItems(tw); return s;
    case kSave:
      s.text = Localize("Save Shortcut...", "Transfer window: File menu's save command text");
      s.shown = true;
      s.enabled = f.state != NOT_CONNECTED && transfer_command_routine(id) != nullptr;
      return s;
    default: return std::nullopt;
  }
}

// An error from the list counts as no edit. Success with no item does too, so a list that merely
// answers the question does not block the item commands.
bool NameBeingEdited(TransferWindow* tw) {
  TransferWindowObject* object = ObjectOf(tw);
  if (object == nullptr) return false;
  DataBrowserItemID item = kDataBrowserNoItem;
  DataBrowserPropertyID property = 0;
  return GetDataBrowserEditItem(object->List().Get(), &item, &property) == noErr && item != kDataBrowserNoItem;
}

std::optional<TransferCommandState> ItemCommandsState(TransferWindow* tw, UInt32 id, const Facts& f) {
  TransferCommandState s;
  const bool free = state_free(f.state, f.power);
  switch (id) {
    case kOpen: s.enabled = true; return s;
    case kOpenEdit: s.enabled = free && f.selected && !NameBeingEdited(tw); return s;
    case kDuplicate: s.enabled = free && f.selected && !f.link; return s;
    case kGetFile:
      s.shown = false;
      s.dynamic = false;
      s.enabled = false;
      return s;
    default: return std::nullopt;
  }
}

std::optional<TransferCommandState> FindItemsState(UInt32 id) {
  TransferCommandState s;
  switch (id) {
    case kFind:
    case kSetFont: s.enabled = true; return s;
    // Find Again needs a text from an earlier search; these answers depend on no window state,
    // which is why they are asked for before the facts are used.
    case kFindAgain: s.enabled = find_text[0] != '\0'; return s;
    default: return std::nullopt;
  }
}

// A property left unset keeps whatever the menu item had, so a rule states only what it wants to
// change.
void Apply(const Utilities::MenuItemRef& item, const TransferCommandState& s) {
  if (s.text) item.SetText(*s.text, false);
  if (s.dynamic) item.SetAttributes(kMenuItemAttrDynamic, *s.dynamic);
  if (s.shown) item.Show(*s.shown);
  if (s.checked) item.SetChecked(*s.checked);
  if (s.enabled) item.Enable(*s.enabled);
}

bool AnswerStatus(TransferWindow* tw, const HICommandExtended& command) {
  std::optional<TransferCommandState> state = transfer_command_state(tw, command);
  if (!state) return false;
  // A menu source is recognised by its bit, a control source by the exact value. A toolbar action
  // sends no control, so it gets no answer here; refresh_transfer_window_command_status applies
  // its state directly.
  if ((command.attributes & kHICommandFromMenu) != 0 && command.source.menu.menuRef != nullptr) {
    Apply(Utilities::MenuItemRef(Utilities::MenuRef(command.source.menu.menuRef), command.source.menu.menuItemIndex),
          *state);
    return true;
  }
  if (command.attributes == kHICommandFromControl && command.source.control != nullptr) {
    Utilities::ControlRef control(command.source.control);
    if (state->enabled) control.Enable(*state->enabled);
    if (state->shown) control.Show(*state->shown);
    return true;
  }
  return false;
}

// ---- Find Again ----

}  // namespace

// ---- Readiness ----

ActivityClass activity_class(SInt16 state) {
  switch (state) {
    case NOT_CONNECTED: return kActivityNotConnected;
    case IDLE_DISC: return kActivityIdleDisconnected;
    case IDLE: return kActivityIdle;
    case TICKLING: return kActivityKeepingAlive;
    case ABORTING:
    case GET_CANCELING:
    case EDIT_CANCELING:
    case RGET_CANCELING: return kActivityCancelling;
    case GET_NO_CHNG_DIR:
    case GET_RETRIEVING:
    case VIEW_FILE_START:
    case VIEW_FILE_RETRIEVING:
    case GET_NO_CHNG_DIR_RETRY:
    case EDIT_START_RETRY:
    case RGET_FILE_START_RETRY:
    case RGET_TRY_CWD_HOMEREL:
    case RGET_FILE_START_HOMEREL:
    case RESTART_START:
    case RESTART_RETRIEVING: return kActivityReceiving;
    default: break;
  }
  // The ranges depend on the numeric order of the states, so a state inserted between their ends
  // becomes receiving unless the switch above names it. The switch runs first and therefore keeps
  // its cancelling states out of the ranges. What matches neither is busy, which includes the
  // steps of connecting.
  if ((state >= EDIT_START && state <= RGET_BACKTRACK) || (state >= RGET_DELETE_STRAYS && state <= XFER_PUT_CLOSING))
    return kActivityReceiving;
  return kActivityBusy;
}

// Power users may also issue commands while the connection is working or cancelling, but even they
// need a connection.
bool state_ready(SInt16 state, bool power_user) {
  switch (activity_class(state)) {
    case kActivityNotConnected: return false;
    case kActivityIdleDisconnected:
    case kActivityIdle:
    case kActivityKeepingAlive: return true;
    default: return power_user;
  }
}

// A selection of plain files lifts the limit during a transfer, so information can be asked for
// while a download is refused. The remaining classes follow state_ready, and an unconnected window
// stays refused.
bool state_ready_for_info(SInt16 state, bool power_user, bool only_plain_files_selected) {
  switch (activity_class(state)) {
    case kActivityCancelling:
    case kActivityReceiving:
    case kActivityBusy: return power_user || only_plain_files_selected;
    default: return state_ready(state, power_user);
  }
}

// Narrower than state_ready for ordinary users, as it tests the raw states: TICKLING is ready but
// not free. It is wider at the other end, since an unconnected window counts as free.
bool state_free(SInt16 state, bool power_user) {
  return power_user || state == NOT_CONNECTED || state == IDLE_DISC || state == IDLE;
}

bool state_connected_free(SInt16 state, bool power_user) {
  return state != NOT_CONNECTED && (power_user || state == IDLE_DISC || state == IDLE);
}

// ---- Modifier variants ----

UInt8 held_menu_modifiers() {
  // During a refresh the keys are read once and reused, so all buttons are judged by the same
  // modifiers even if a key changes meanwhile. The command key is not among the flags.
  if (current_refresh != nullptr && current_refresh->modifiers) return *current_refresh->modifiers;
  const UInt32 keys = GetCurrentKeyModifiers();
  UInt8 flags = 0;
  if ((keys & shiftKey) != 0) flags |= kMenuShiftModifier;
  if ((keys & optionKey) != 0) flags |= kMenuOptionModifier;
  if ((keys & controlKey) != 0) flags |= kMenuControlModifier;
  if (current_refresh != nullptr) current_refresh->modifiers = flags;
  return flags;
}

HICommandExtended ResolveModifierVariant(const HICommandExtended& command) {
  HICommandExtended resolved = command;
  // A menu command already is the alternate the user picked, so held keys must not change it a
  // second time.
  if (command.attributes != kHICommandFromControl) return resolved;
  if (resolved.commandID == kToolbarEdit) {
    // The toolbar's own commands come without a control; the front window's
    // record answers for them.
    ::WindowRef owner = command.source.control != nullptr ? UCarbon::GetControlOwner(command.source.control) : nullptr;
    if (owner == nullptr) owner = GetFrontWindowOfClass(kDocumentWindowClass, true);
    // The window kind is checked before the reference constant is cast, because a window of
    // another kind may keep something else there. Without a usable record the command falls to
    // editing a new file.
    auto* tw = owner != nullptr && UCarbon::GetWindowKind(owner) == kTransferWindowKind
                   ? reinterpret_cast<TransferWindow*>(GetWRefCon(owner))
                   : nullptr;
    resolved.commandID = tw != nullptr && tw->window && items_selected(tw) ? kEdit : kEditNewFile;
  }
  const UInt8 flags = held_menu_modifiers();
  const std::pair<UInt32, UInt8> key(resolved.commandID, flags);
  auto& cache = VariantCache();
  auto found = cache.find(key);
  if (found == cache.end()) found = cache.emplace(key, ResolveInMenus(resolved.commandID, flags)).first;
  resolved.commandID = found->second;
  return resolved;
}

// ---- The table of commands of other modules ----

TransferCommandEntry* transfer_command_table() {
  // The array is static and not constant, so the pointer returned lets a module fill its entry at
  // run time. The entry with command 0 ends the search; a new entry must stand before it or it
  // will not be found.
  static TransferCommandEntry table[] = {
      {kGoTo, [](TransferWindow* tw, UInt32, bool) { goto_folder_sheet(tw); }},
      {kNewFolder, [](TransferWindow* tw, UInt32, bool) { new_folder_sheet(tw); }},
      {kSendCommands, [](TransferWindow* tw, UInt32, bool) { send_commands_sheet(tw); }},
      {kPut, [](TransferWindow* tw, UInt32, bool) { put_with_sheet(tw); }},
      {kSave, [](TransferWindow* tw, UInt32, bool) { show_save_shortcut_sheet(tw); }},
      {kSaveAs, [](TransferWindow* tw, UInt32, bool) { show_save_shortcut_sheet(tw); }},
      {kPrint, [](TransferWindow* tw, UInt32, bool) { print_item_list(tw); }},
      {kCopyPlainURL, [](TransferWindow* tw, UInt32, bool whole) { copy_item_urls(tw, false, whole); }},
      {kCopyURL, [](TransferWindow* tw, UInt32, bool whole) { copy_item_urls(tw, true, whole); }},
      {kShowInfo, nullptr},
      {kQuickInfo, nullptr},
      {kOtherInfo, nullptr},
      {kMirror, nullptr},
      {kNewShortcut, nullptr},
      {0, nullptr},
  };
  return table;
}

TransferCommandRoutine transfer_command_routine(UInt32 command) {
  // A command missing from the table and one whose entry is still empty both give null, and
  // callers treat them alike.
  for (TransferCommandEntry* entry = transfer_command_table(); entry->command != 0; ++entry)
    if (entry->command == command) return entry->routine;
  return nullptr;
}

// ---- States ----

std::optional<TransferCommandState> transfer_command_state(TransferWindow* tw, const HICommandExtended& command) {
  const bool from_menu = (command.attributes & kHICommandFromMenu) != 0;
  // While a name is edited, the keys typed are the field's: the row menu's
  // item commands take none of them.
  if (from_menu && NameBeingEdited(tw) &&
      Among(command.commandID, {kView, kViewAs, kEdit, kEditWith, kQuickInfo, kCopyURL, kCopyPlainURL})) {
    // Only the enabled state is set, so the item stays where it is in the menu and is merely
    // disabled until the edit ends.
    TransferCommandState s;
    s.enabled = false;
    return s;
  }
  const Facts f = FactsOf(tw);
  // The find items first, then the window's command status (toolbar
  // buttons resolved to their alternates), then the menu-only rules.
  if (from_menu)
    if (std::optional<TransferCommandState> find = FindItemsState(command.commandID)) return find;
  const HICommandExtended resolved = ResolveFor(tw, command);
  if (std::optional<bool> enabled = CommandStatusEnabled(tw, resolved.commandID, f)) {
    TransferCommandState s;
    s.enabled = *enabled;
    const UInt32 id = resolved.commandID;
    if (from_menu) {
      // Get and its alternate stay visible as a dynamic pair even when disabled. The two edit
      // items instead take turns: with a plain file selected on a ready connection Edit is enabled
      // and shown while the new-file item is hidden, and with nothing selected it is the other way
      // round. With a folder selected both are hidden.
      if (id == kGet || id == kGetOther) {
        s.dynamic = true;
        s.shown = true;
      } else if (id == kEditNewFile || id == kEdit) {
        s.dynamic = *enabled;
        s.shown = *enabled;
      }
    } else if (id == kStop) {
      s.shown = *enabled;
    }
    return s;
  }
  // The rules from here on describe menu items; an empty answer for a control leaves it to other
  // handlers.
  if (!from_menu) return std::nullopt;
  if (std::optional<TransferCommandState> menu = MenuItemsState(tw, command.commandID, f)) return menu;
  return ItemCommandsState(tw, command.commandID, f);
}

// The order matches that of the installed handlers, where the last installed is asked first: find,
// selection, window, item. A change to one order has to be made in the other, or the same command
// would act differently by the two ways.
bool process_transfer_window_command(TransferWindow* tw, const HICommandExtended& command) {
  if (HandleFindCommand(tw, command)) return true;
  if (HandleSelectionCommand(tw, command)) return true;
  if (HandleTransferWindowCommand(tw, command)) return true;
  return HandleTransferWindowItemCommand(tw, command);
}

void refresh_transfer_window_command_status(TransferWindow* tw) {
  TransferWindowObject* object = tw != nullptr && tw->window ? ObjectOf(tw) : nullptr;
  if (object == nullptr) return;
  RefreshFacts facts{tw, std::nullopt, std::nullopt};
  // A refresh can start inside another one. The earlier pointer is put back by the guard on every
  // way out, including the early returns below and exceptions, so the pointer does not outlive the
  // local facts it refers to.
  RefreshFacts* outer = current_refresh;
  current_refresh = &facts;
  struct Restore {
    RefreshFacts* outer;
    ~Restore() { current_refresh = outer; }
  } restore{outer};
  // The window's own views (the Stop button among them) ask their handlers.
  refresh_command_status(Utilities::ControlRef(object->nib_window.GetRootView()));
  HIToolbarRef toolbar = nullptr;
  if (GetWindowToolbar(object->nib_window.Get(), &toolbar) != noErr || toolbar == nullptr) return;
  QToolBar* bar = QuoltQToolBarOfToolbar(toolbar);
  if (bar == nullptr) return;
  for (QAction* action : bar->actions()) {
    QVariant id = action->property("quoltCommandID");
    // Actions without a command ID, such as ones the toolbar itself adds, are passed over and keep
    // their state.
    if (!id.isValid()) continue;
    HICommandExtended command{};
    // The action is judged as a button press would be, with the same modifier variants, so holding
    // a key can enable or disable the button according to the alternate command.
    command.attributes = kHICommandFromControl;
    command.commandID = id.value<quint32>();
    std::optional<TransferCommandState> state = transfer_command_state(tw, command);
    if (!state) continue;
    if (state->enabled) action->setEnabled(*state->enabled);
    if (state->shown) action->setVisible(*state->shown);
  }
}

bool find_again_in_transfer_window(TransferWindow* tw) {
  TransferWindowObject* object = ObjectOf(tw);
  if (object == nullptr) return false;
  const RecordList* list = tw->file_list;
  bool found = FindAgainInList(
      object->List(),
      [list](DataBrowserItemID id) {
        // The record's list may be null when nothing has been listed; then no row matches and the
        // search ends without a find.
        return list != nullptr &&
               item_matches_find_text(list, UInt32(id), find_text, find_case_sensitive, find_whole_word);
      },
      false);
  if (found) {
    update_security_icon(tw);
    object->nib_window.Select();
  }
  return found;
}

// ---- Installation ----

void InstallTransferWindowCommandHandlers(const Utilities::WindowRef& window) {
  // Installed in this order: the last installed answers first.
  window.InstallCommandHandler([window](const HICommandExtended& command) {
    // The record is looked up at each command and not captured at installation, so a handler that
    // still runs after closing has begun finds none.
    TransferWindow* tw = RecordOf(window);
    return tw != nullptr && HandleTransferWindowItemCommand(tw, command);
  });
  window.InstallCommandHandler([window](const HICommandExtended& command) {
    TransferWindow* tw = RecordOf(window);
    return tw != nullptr && HandleTransferWindowCommand(tw, command);
  });
  window.InstallCommandUpdateHandler([window](const HICommandExtended& command) {
    TransferWindow* tw = RecordOf(window);
    return tw != nullptr && AnswerStatus(tw, command);
  });
  window.InstallCommandHandler([window](const HICommandExtended& command) {
    TransferWindow* tw = RecordOf(window);
    return tw != nullptr && HandleSelectionCommand(tw, command);
  });
  window.InstallCommandHandler([window](const HICommandExtended& command) {
    TransferWindow* tw = RecordOf(window);
    return tw != nullptr && HandleFindCommand(tw, command);
  });
  if (TransferWindow* tw = RecordOf(window))
    if (TransferWindowObject* object = ObjectOf(tw)) InstallTransferListEditHandlers(tw, object->List());
}

// ---- The list's edit commands ----

namespace {

// Puts the text into the in-place editor through the clipboard, as the
// editor's own paste would, and gives the clipboard its text back.
void PasteIntoEditedName(const Utilities::ControlRef& list) {
  std::optional<std::string> text;
  clipboardText(text);  // a clipboard that cannot be read throws, and is left as it was
  if (!text) return;
  // The name editor holds a single line, so each line-break character becomes a space: a, CR, LF,
  // b turns into a and b with two spaces between them. The original text is kept for the
  // clipboard.
  std::string flat = *text;
  std::replace(flat.begin(), flat.end(), '\r', ' ');
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  QWidget* view = QuoltWidgetOfControl(list.Get());
  QLineEdit* editor = nullptr;
  // The editor with the keyboard focus is preferred, but only if it lies inside this list;
  // otherwise the first line editor found within the list's view is used. With neither, the
  // clipboard has not been touched yet.
  if (auto* focused = qobject_cast<QLineEdit*>(QApplication::focusWidget()))
    if (view != nullptr && view->isAncestorOf(focused)) editor = focused;
  if (editor == nullptr && view != nullptr) editor = view->findChild<QLineEdit*>();
  if (editor == nullptr) return;
  // The flattened text has to be on the clipboard before the paste, which reads it from there;
  // afterwards the unflattened text goes back.
  Utilities::ThrowIfOSStatus(setClipboardText(flat));
  editor->paste();
  Utilities::ThrowIfOSStatus(setClipboardText(*text));
}

void SelectAllRows(const Utilities::ControlRef& list) {
  Handle handle = NewHandle(0);
  if (handle == nullptr) ThrowWithReport(OSError(memFullErr));
  OSStatus status = GetDataBrowserItems(list.Get(), kDataBrowserNoItem, false, kDataBrowserItemAnyState, handle);
  if (status == noErr) {
    // The handle holds bare item IDs, so its size gives the count: 12 bytes of 4-byte IDs are 3
    // rows. An empty list gives an empty selection and skips the copy.
    std::vector<DataBrowserItemID> rows(size_t(GetHandleSize(handle)) / sizeof(DataBrowserItemID));
    if (!rows.empty()) std::memcpy(rows.data(), *handle, rows.size() * sizeof(DataBrowserItemID));
    status = SetDataBrowserSelectedItems(list.Get(), UInt32(rows.size()), rows.data(), kDataBrowserItemsAssign);
  }
  // The status is kept and thrown only after the handle is disposed of, so a failed list call does
  // not leak it.
  DisposeHandle(handle);
  Utilities::ThrowIfOSStatus(status);
}

// Files copied in the desktop's file manager (a list of file URLs on the
// clipboard), as a drop of the same files on the list: they go up to the
// listed folder.
class ClipboardDrag {
 public:
  ClipboardDrag() : drag_(QuoltNewDragFromMimeData(QGuiApplication::clipboard()->mimeData())) {}
  ~ClipboardDrag() { QuoltDisposeDrag(drag_); }
  // The destructor disposes of the drag, so a copy would dispose of it twice.
  ClipboardDrag(const ClipboardDrag&) = delete;
  ClipboardDrag& operator=(const ClipboardDrag&) = delete;
  bool HasFiles(const TransferWindow* tw) const {
    // All three answers have to be received, but only files count for a paste; the other two are
    // dropped.
    bool files = false, remote = false, move = false;
    classify_drop(tw, drag_, &files, &remote, &move);
    return files;
  }
  DragRef Get() const { return drag_; }

 private:
  DragRef drag_;
};

// True only when the first item of the menu carries the selection tag and the tag is false. A menu
// without the tag, or a command typed as a key, counts as working on the selection.
bool WholeFolderMenu(const HICommandExtended& command) {
  if ((command.attributes & kHICommandFromMenu) == 0 || command.source.menu.menuRef == nullptr) return false;
  Utilities::MenuItemRef first(Utilities::MenuRef(command.source.menu.menuRef), 1);
  if (!first.HasProperty(Utilities::kApplicationPropertyCreator, kContextualSelectionTag)) return false;
  return !first.GetProperty<bool>(Utilities::kApplicationPropertyCreator, kContextualSelectionTag);
}

bool HandleTransferListEditCommand(TransferWindow* tw, const Utilities::ControlRef& list,
                                   const HICommandExtended& command) {
  // While a name is edited only Paste is taken here; the other commands are declined, so Select
  // All does not select the rows behind the editor.
  if (NameBeingEdited(tw)) {
    if (command.commandID != kPaste) return false;
    PasteIntoEditedName(list);
    return true;
  }
  switch (command.commandID) {
    case kCopy:  // Edit > Copy and its key copy what the list shows: the items' plain URLs
    case kCopyPlainURL:
    case kCopyURL: {
      const UInt32 id = command.commandID == kCopy ? kCopyPlainURL : command.commandID;
      if (TransferCommandRoutine routine = transfer_command_routine(id)) {
        routine(tw, id, WholeFolderMenu(command));
        return true;
      }
      return false;
    }
    case kSelectAll: SelectAllRows(list); return true;
    case kPaste: {
      ClipboardDrag pasted;
      // The empty name stands for the listed folder itself. A clipboard without files and a
      // refused drop both end in a beep, and the command counts as handled either way.
      if (!pasted.HasFiles(tw) || !receive_drop(tw, pasted.Get(), "")) QApplication::beep();
      return true;
    }
    default: return false;
  }
}

bool UpdateTransferListEditItems(TransferWindow* tw, const HICommandExtended& command) {
  if ((command.attributes & kHICommandFromMenu) == 0 || command.source.menu.menuRef == nullptr) return false;
  Utilities::MenuItemRef item(Utilities::MenuRef(command.source.menu.menuRef), command.source.menu.menuItemIndex);
  if (NameBeingEdited(tw)) {
    // The first argument sets attributes and the second clears them: the item becomes a dynamic
    // alternate and is no longer hidden. The false below still leaves its enabled state to the
    // other handlers.
    if (command.commandID == kCopy) item.ChangeAttributes(kMenuItemAttrDynamic, kMenuItemAttrHidden);
    return false;
  }
  // An earlier listing, or one being fetched, is enough to keep the copy items enabled, so they do
  // not flicker off while a folder is reloaded.
  const bool listing = tw->file_list_valid || tw->file_list_was_valid || tw->quolt_state == GETTING_LIST;
  switch (command.commandID) {
    case kCopy:
      item.ChangeAttributes(0, kMenuItemAttrHidden | kMenuItemAttrDynamic);
      item.Enable(listing && transfer_command_routine(kCopyURL) != nullptr);
      return true;
    case kCopyPlainURL:
      item.SetText(Localize("Copy Plain URL", "Transfer window: Edit menu's plain URL copy command text"), false);
      [[fallthrough]];
    case kCopyURL:
      item.ChangeAttributes(kMenuItemAttrDynamic, kMenuItemAttrHidden);
      item.Enable(listing && transfer_command_routine(command.commandID) != nullptr);
      return true;
    case kSelectAll: item.Enable(ListHasItems(tw)); return true;
    // The temporary drag lives to the end of the statement, which covers the question about files,
    // and is disposed of then.
    case kPaste: item.Enable(ClipboardDrag().HasFiles(tw)); return true;
    default: return false;
  }
}

}  // namespace

void InstallTransferListEditHandlers(TransferWindow* tw, const Utilities::ControlRef& list) {
  const UInt32 key = tw->stream_key;
  // The handlers hold the record's address, and the key tells whether it still belongs to this
  // list's window. Closing sets the key to 0 and drops the window object, and either change makes
  // this return null.
  auto live = [tw, key]() { return tw->stream_key == key && tw->window ? tw : nullptr; };
  list.InstallCommandHandler([live, list](const HICommandExtended& command) {
    TransferWindow* record = live();
    return record != nullptr && HandleTransferListEditCommand(record, list, command);
  });
  list.InstallCommandUpdateHandler([live](const HICommandExtended& command) {
    TransferWindow* record = live();
    return record != nullptr && UpdateTransferListEditItems(record, command);
  });
  // Backspace in the list goes to the enclosing folder, as in the desktop's
  // file managers; while a name is edited in place the key is the editor's.
  Utilities::InstallTypedEventHandler<kEventClassKeyboard, kEventRawKeyDown>(
      list, [live](const Utilities::EventRef& event) {
        TransferWindow* record = live();
        if (record == nullptr || NameBeingEdited(record)) return false;
        if (event.GetParameter<Utilities::eventParamKeyMacCharCodes>() != 0x08) return false;
        // Backspace with a modifier is left to other handlers, so only the bare key changes the
        // folder.
        if ((event.GetParameter<Utilities::eventParamKeyModifiers>() & (cmdKey | optionKey | controlKey | shiftKey)) != 0)
          return false;
        // The attributes stay 0, meaning neither menu nor control, so the held-key variants do not
        // apply. The same state rule as for the menu item then decides between going up and a
        // beep; at a top folder it beeps. The key is used up in both cases.
        HICommandExtended command{};
        command.commandID = kParent;
        const std::optional<TransferCommandState> state = transfer_command_state(record, command);
        if (state && state->enabled.value_or(false))
          HandleTransferWindowCommand(record, command);
        else
          QApplication::beep();
        return true;
      });
}
