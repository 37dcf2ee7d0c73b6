// The transfer window's toolbar: its twenty items with their icons, labels,
// commands and help texts, the default and allowed item sets, the saved
// choice of items, and the help texts that follow each window's download
// mode, upload format and folders. Every window has a toolbar of its own,
// made from the one table; its help texts describe that window.
#pragma once

#include "engine/TransferWindow.h"
#include "files/types/TransferMode.h"
#include "platform/HIToolbox/Drags.h"
#include "platform/HIToolbox/Toolbars.h"
#include "ui/Menu.h"
#include "ui/Toolbar.h"

#include <optional>
#include <string>
#include <vector>

class QToolButton;
class TransferWindowObject;

constexpr const char* kTransferToolbarIdentifier = "com.tallowin.transferwindowtoolbar";

struct ToolbarItemSpec {
  std::string identifier;
  std::string icon_name;  // a bundle image
  std::string label;
  std::string tooltip;
  std::string long_tooltip;
  OSType icon_type;
  UInt32 command_id;
};

// The twenty items, in table order.
const std::vector<ToolbarItemSpec>& toolbar_item_table();
// "com.tallowin.transferwindowtoolbar." and the suffix.
std::string toolbar_item_identifier(const char* suffix);
const std::vector<std::string>& default_toolbar_identifiers();
const std::vector<std::string>& allowed_toolbar_identifiers();

// The items the user chose, as saved under the toolbar's identifier; the
// defaults when nothing (or nothing usable) was saved.
std::vector<std::string> toolbar_configuration();
// Saves the choice and gives every open window's toolbar those items.
void set_toolbar_configuration(const std::vector<std::string>& identifiers);

// The command of the customize item: lets the user choose the items of
// the toolbars (for the window's toolbar; every window takes the choice).
constexpr UInt32 kCustomizeToolbarCommand = FOUR_CHAR_CODE("tcfg");
void customize_transfer_toolbar(TransferWindow* tw);

// A new item for the identifier, for the window's toolbar; null for an
// identifier that is not among the allowed ones (an old configuration's).
// The caller releases the item it gets (after giving it to a toolbar).
HIToolbarItemRef create_toolbar_item(const std::string& identifier, TransferWindowObject* owner);
// A new toolbar with the configured items, for the window.
Utilities::Toolbar make_transfer_toolbar(TransferWindowObject* owner);
// Shows the window's toolbar and sets its help texts.
void install_transfer_toolbar(TransferWindow* tw);
// The Recent item's menu, one for every toolbar: the Recent Folders section
// of the window it opens in, and Forget Recent Folders.
Utilities::MenuRef transfer_toolbar_directories_menu();

// The Parent item as a drop target: local files dropped on it are uploaded
// into the parent of the listed folder, and this program's items moved or
// copied there. It takes what the list would take (nothing while the window
// is not connected, nor while busy unless PowerUserAsync is set) and is
// highlighted while it holds a drag; Option shows the copy arrow. At the top
// folder a drop does nothing.
void install_parent_drop_target(TransferWindow* tw);
bool parent_view_drag_enter(TransferWindow* tw, QToolButton* view, DragRef drag);
bool parent_view_drag_within(QToolButton* view, DragRef drag);
bool parent_view_drag_leave(QToolButton* view, DragRef drag);
bool parent_view_drag_receive(TransferWindow* tw, QToolButton* view, DragRef drag);

void set_download_mode(TransferWindow* tw, const TransferMode& mode);
TransferMode get_download_mode(TransferWindow* tw);
void set_upload_format(TransferWindow* tw, UInt32 format);
UInt32 get_upload_format(TransferWindow* tw);
void update_back_button(TransferWindow* tw);
void update_path_button(TransferWindow* tw);
void update_parent_button(TransferWindow* tw);
bool has_previous_folder(TransferWindow* tw);
void refresh_toolbar_texts(TransferWindow* tw);
// Every open transfer window (one with a window object and a stream key).
void refresh_all_toolbar_texts();
