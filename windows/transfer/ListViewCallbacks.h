// The transfer window's list: what its cells show, how it sorts, what the
// user's edits, double-clicks and selection changes do, whether a stored
// column layout can be used, and the window's folder path menu.
#pragma once

#include "engine/TransferWindow.h"
#include "platform/HIToolbox/DataBrowser.h"
#include "ui/Control.h"
#include "ui/Menu.h"

#include <functional>
#include <string>

// The columns' properties; a column's kind is its property minus 'QLC0'.
constexpr DataBrowserPropertyID kNameColumnProperty = FOUR_CHAR_CODE("QLC0");
constexpr DataBrowserPropertyID kKindColumnProperty = FOUR_CHAR_CODE("QLC1");
constexpr DataBrowserPropertyID kSizeColumnProperty = FOUR_CHAR_CODE("QLC2");
constexpr DataBrowserPropertyID kDateColumnProperty = FOUR_CHAR_CODE("QLC3");

// What the list hands to the layers that carry commands out. The
// application installs them; an unset one does nothing.
struct TransferListActions {
  // Opens the window's selected items (folders change folder, files are
  // got or viewed); command_key as the user held it.
  std::function<void(TransferWindow*, bool command_key)> open_selected_items;
  // Goes to a path of the window's server.
  std::function<void(TransferWindow*, const std::string& path)> open_path_or_url;
  std::function<void(TransferWindow*)> update_item_count_text;
  std::function<void(TransferWindow*)> update_security_icon;
  // Shows a command's failure status for the window.
  std::function<void(TransferWindow*, SInt16 status)> show_command_error;
};
void SetTransferListActions(const TransferListActions& actions);
const TransferListActions& GetTransferListActions();

// The rename command (issue_command's CMD_RENAME) for the old and the new
// record in shared_name_list; its status (0: accepted). Tests may put a
// recorder in its place; the previous one is returned.
using RenameCommandIssuer = std::function<SInt16(TransferWindow*)>;
RenameCommandIssuer SetRenameCommandIssuer(RenameCommandIssuer issuer);
SInt16 issue_rename_command(TransferWindow* tw);

// The list's callbacks, made once; every list of a transfer window gets them.
void register_list_view_callbacks();
const DataBrowserCallbacks& transfer_list_callbacks();

// The list leads to its record through this.
void set_list_record(const Utilities::ControlRef& list, TransferWindow* tw);
TransferWindow* list_record(ControlRef list);

OSStatus list_item_data(ControlRef browser, DataBrowserItemID item, DataBrowserPropertyID property,
                        DataBrowserItemDataRef itemData, Boolean setValue);
Boolean list_item_compare(ControlRef browser, DataBrowserItemID itemOne, DataBrowserItemID itemTwo,
                          DataBrowserPropertyID sortProperty);
void list_item_notification(ControlRef browser, DataBrowserItemID item, DataBrowserItemNotification message);

// The item sort key behind a column's header, by the name preferences.
SInt32 sort_key_for_column(DataBrowserPropertyID property);

// Whether the stored TransferWindowColumnLayout can be used: each of the four
// columns exactly once, none of them 0 pixels wide.
bool column_layout_is_valid();

// Refills the window's path menu for the folder (and its proxy icon).
void update_path_menu(TransferWindow* tw, const std::string& folder, const std::string& home);
// A path menu item's folder, made absolute, handed to open_path_or_url.
bool path_menu_command(TransferWindow* tw, const Utilities::MenuItemRef& item);
// Follows modifier changes: the lock icon's help may name them.
bool modifiers_changed_handler(TransferWindow* tw);

// Types the items of one window's list again and redraws its rows; a window
// without a list on screen is left as it is.
void RetypeTransferWindowItems(TransferWindow* tw);
// Asks every open transfer window to type its items again and redraw their
// rows (after the user changed the type settings).
void RefreshTransferWindowLists();
