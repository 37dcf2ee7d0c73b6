// How Info windows are reached: Get Info on a transfer window's selection,
// the engine once it has counted through the selected folders, and the
// type settings that every Info window shows.
#include "core/Errors.h"
#include "engine/Commands.h"
#include "engine/ItemListRoutines.h"
#include "engine/ScriptResults.h"
#include "engine/SelectionCommands.h"
#include "engine/WindowAccessSpecs.h"
#include "files/types/TypeDefinitions.h"
#include "net/ItemRecords.h"
#include "ui/CommandIDs.h"
#include "windows/items/InfoWindow.h"
#include "windows/transfer/TransferWindowCommands.h"
#include "windows/transfer/TransferWindowModule.h"

// Turns a Get Info request into an open Info window, using the transfer window as the carrier.
// GetInfoCommand either leaves the selection to the engine or stores its items and totals in the
// transfer window. OpenInfoWindowForTransferWindow then builds the contents from that stored
// state, so the lists and totals must be in place before it runs. install_info_windows connects
// both entrances, the command table and the engine's hook.
void OpenInfoWindowForTransferWindow(TransferWindow* tw) {
  const SInt64 total = info_total_size(tw);
  // Tested once for both forms, so the absolute and the relative location describe the same place.
  const bool current = tw->work_dir_valid != 0;
  InfoWindowContents contents{ItemAccessSpecForTransferWindowPath(tw, tw->home_dir, true, true),
                              current ? ItemAccessSpecForTransferWindowCurrentLocation(tw, true)
                                      : ItemAccessSpecForTransferWindowLocation(tw, true),
                              current ? ItemAccessSpecForTransferWindowCurrentLocation(tw, false)
                                      : ItemAccessSpecForTransferWindowLocation(tw, false),
                              ItemAccessSpecsForTransferWindowNamelistCopy(tw, true),
                              ItemAccessSpecsForTransferWindowNamelistCopy(tw, false),
                              total >= 0 ? std::optional<UInt64>(UInt64(total)) : std::nullopt,
                              SInt64(SInt32(tw->command_values[kValueInfoFiles])),
                              SInt64(SInt32(tw->command_values[kValueInfoFolders]))};
  if (contents.items.empty()) return;
  OpenInfoWindow(contents);
}

void GetInfoCommand(TransferWindow* tw, bool openAtOnce) {
  RecordList* selection = selection_list();
  clear_item_list(selection);
  selected_items_to_list(tw, selection);
  SInt32 files = 0, folders = 0;
  SInt64 total = 0;
  bool only_files = true;
  item_rec item;
  // Rows count from 1, so the last one is count itself.
  for (SInt32 row = 1; row <= selection->count; ++row) {
    if (!get_item_at_row(selection, row, &item)) continue;
    if (item.code == kItemFile) ++files;
    if (item.code == kItemFolder) ++folders;
    if (item.code != kItemFile || item.size < 0)
      only_files = false;
    else
      total += item.size;
  }
  // An empty selection goes to the engine even with openAtOnce, which only waives the need for
  // known sizes.
  if (selection->count == 0 || (!only_files && !openAtOnce)) {
    // The engine counts through the folders, then opens the window.
    do_command_on_selection(CMD_GET_INFO, tw, 0, false);
    return;
  }
  if (tw->namelist == nullptr) new_item_list(&tw->namelist);
  if (tw->aux_list == nullptr) new_item_list(&tw->aux_list);
  clear_item_list(tw->namelist);
  copy_item_list(tw->namelist, selection);
  clear_item_list(tw->aux_list);
  copy_item_list(tw->aux_list, selection);
  // Files of 300 and 500 bytes give 2, 0 and 800; adding a folder under openAtOnce gives 2, 1 and
  // -1, and a negative total becomes an empty total_size.
  set_info_totals(tw, files, folders, only_files ? total : -1);
  OpenInfoWindowForTransferWindow(tw);
}

void install_info_windows(const InfoWindowShellHooks& hooks) {
  info_window_shell_hooks() = hooks;
  // The shared table is changed in place, up to the entry whose command is 0.
  for (TransferCommandEntry* entry = transfer_command_table(); entry->command != 0; ++entry) {
    if (entry->command == command_ids::kShowInfo)
      entry->routine = [](TransferWindow* tw, UInt32, bool) { GetInfoCommand(tw, false); };
    else if (entry->command == command_ids::kQuickInfo)
      entry->routine = [](TransferWindow* tw, UInt32, bool) { GetInfoCommand(tw, true); };
  }
  // The engine enters past GetInfoCommand, so its own counts are used and the selection isn't sent
  // back to it.
  script_result_hooks().open_info_window = OpenInfoWindowForTransferWindow;
  // Both the lists and the Info windows show the types' settings.
  TypeSettingsRefreshHooks refresh;
  refresh.refreshTransferWindowLists = reset_item_kinds_in_all_windows;
  refresh.refreshInfoWindows = RefreshAllInfoWindows;
  SetTypeSettingsRefreshHooks(refresh);
}
