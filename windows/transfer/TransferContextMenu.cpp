/*
 * Opens a menu for a click in a transfer window and fits its items to the window's state.
 * install_contextual_menu hangs one event filter on the window and one on the list, which differ
 * only in the on_selection flag. A matching click reaches show_contextual_menu, which has
 * make_contextual_menu load the menu, store that flag on item 1 and install the update handler.
 * The handler calls update_contextual_menu_item for an item's command, which reads the flag back.
 * Filters and handler hold the window's stream key and look the window up on each use, so a window
 * closed meanwhile is not touched.
 */
#include "windows/transfer/TransferContextMenu.h"

#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "engine/ConnectionStates.h"
#include "engine/ItemListRoutines.h"
#include "engine/WindowTable.h"
#include "platform/HIToolbox/MacWindows.h"
#include "platform/HIToolbox/Menus.h"
#include "prefs/Preferences.h"
#include "ui/CommandIDs.h"
#include "ui/DataTag.h"
#include "ui/EventHandlers.h"
#include "ui/IBNib.h"
#include "windows/transfer/TransferWindowObject.h"

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>

namespace {

using SelectionTag =
    Utilities::MenuItemPropertyTag<Utilities::kApplicationPropertyCreator, kContextualSelectionTag, bool>;

using namespace command_ids;

// What the rules look at.
struct MenuInputs {
  bool on_selection = false;
  // This and the next four fields stay false unless the click was on the list, so a rule that
  // needs a selection hides its item elsewhere in the window.
  bool selected = false;
  bool several = false;
  bool has_folder = false;
  bool has_file = false;
  bool has_link = false;
  bool connected = false;
  bool ready = false;
  bool list_usable = false;
};

MenuInputs InputsOf(TransferWindow* tw, bool on_selection) {
  MenuInputs in;
  in.on_selection = on_selection;
  in.connected = tw->quolt_state != NOT_CONNECTED;
  // With the preference on, ready is true even for a window that is not connected, so the rules
  // test connected as well.
  in.ready = PowerUserAsync.Get() || tw->quolt_state == IDLE || tw->quolt_state == IDLE_DISC;
  in.list_usable = tw->file_list_valid || tw->file_list_was_valid || tw->quolt_state == GETTING_LIST;
  if (!on_selection) return in;
  in.selected = items_selected(tw);
  in.several = multiple_items_selected(tw);
  in.has_folder = selection_has_folder(tw);
  in.has_file = !selection_lacks_file(tw);
  in.has_link = selection_has_link(tw);
  return in;
}

// Shown or hidden together with the dynamic attribute, in one change.
void ShowDynamic(const Utilities::MenuItemRef& item, bool shown) {
  // The first argument is set and the second cleared, so the item ends with just one of the two
  // attributes.
  if (shown)
    item.ChangeAttributes(kMenuItemAttrDynamic, kMenuItemAttrHidden);
  else
    item.ChangeAttributes(kMenuItemAttrHidden, kMenuItemAttrDynamic);
}

}  // namespace

Utilities::Menu make_contextual_menu(TransferWindow* tw, const Utilities::ControlRef& list, bool on_selection) {
  Utilities::Menu menu = IBNib("Transfer").CreateMenu("Contextual Menu");
  // update_contextual_menu_item recognises the menu by this property and refuses one whose first
  // item lacks it, so it must be set before the handler can run.
  SelectionTag(menu.GetItem(1)).Set(on_selection);
  const UInt32 key = tw->stream_key;
  Utilities::InstallMenuCommandUpdateHandler(
      menu, [key, list](const HICommandExtended& command, const Utilities::MenuItemRef& item) {
        TransferWindow* window = find_window_by_key(key);
        return window != nullptr && update_contextual_menu_item(window, list, command, item);
      });
  return menu;
}

// Works on one item at a time and gathers the inputs afresh for it. For one selected folder in a
// connected, idle window, usable is true and has_folder is true: kGet and RNM! show, while DUP!
// and kEdit are hidden.
bool update_contextual_menu_item(TransferWindow* tw, const Utilities::ControlRef&, const HICommandExtended& command,
                                 const Utilities::MenuItemRef& item) {
  const Utilities::MenuRef& menu = item.GetMenu();
  if (menu.CountItems() < 1) return false;
  std::optional<bool> on_selection = SelectionTag(menu.GetItem(1)).Get();
  if (!on_selection) return false;
  const MenuInputs in = InputsOf(tw, *on_selection);
  const bool usable = in.selected && in.connected && in.ready;
  const char* several_title = nullptr;
  const char* several_comment = nullptr;
  switch (command.commandID) {
    case kGet: item.Show(usable); break;
    case FOUR_CHAR_CODE("DUP!"): item.Show(usable && !in.has_folder && !in.has_link); break;
    case FOUR_CHAR_CODE("ODR!"): item.Show(usable && !in.has_file && !in.several); break;
    case FOUR_CHAR_CODE("RNM!"): item.Show(usable && !in.several); break;
    case kView:
    case kViewAs:
    case kEdit:
    case kEditWith: ShowDynamic(item, usable && !in.has_folder); break;
    case FOUR_CHAR_CODE("SI?!"):
    case FOUR_CHAR_CODE("QI?!"): ShowDynamic(item, usable); break;
    case FOUR_CHAR_CODE("XXS!"):
      // Only the title for several items is set here; the one from the nib needs no restoring
      // because each opening loads a new menu.
      if (in.several)
        item.SetText(Localize("Delete Items",
                              "Transfer window contextual menu: Delete Item menu item title for multiple selection"),
                     false);
      item.Show(usable);
      break;
    case FOUR_CHAR_CODE("RFD!"):
    case FOUR_CHAR_CODE("MKD!"): item.Show(in.connected && in.ready); break;
    case FOUR_CHAR_CODE("+ST!"):
    case FOUR_CHAR_CODE("CLW!"): item.Show(in.connected); break;
    // Shares the code of CPY! below. A several_title that is already set there tells that the
    // command was CPU!, so its own title is kept.
    case FOUR_CHAR_CODE("CPU!"):
      several_title = "Copy URLs";
      several_comment = "Transfer window contextual menu: Copy URL menu item title for multiple selection";
      [[fallthrough]];
    case FOUR_CHAR_CODE("CPY!"):
      if (several_title == nullptr) {
        several_title = "Copy Plain URLs";
        several_comment = "Transfer window contextual menu: Copy Plain URL menu item title for multiple selection";
      }
      ShowDynamic(item, in.list_usable);
      if (in.several) item.SetText(Localize(several_title, several_comment), false);
      break;
    default: return false;
  }
  // Hiding an item can leave separators with nothing between them. This runs after each handled
  // item, as the function does not know which one comes last.
  menu.HideRedundantSeparators();
  return true;
}

QMenu* show_contextual_menu(TransferWindow* tw, bool on_selection, int global_x, int global_y) {
  auto* object = dynamic_cast<TransferWindowObject*>(tw->window.get());
  if (object == nullptr) return nullptr;
  Utilities::Menu menu = make_contextual_menu(tw, object->List(), on_selection);
  QMenu* qmenu = QuoltQMenuOfMenu(menu.Get());
  // Nothing survives from one use to the next: the menu goes once closed.
  // The chosen item's command goes first to the menu, then to the window
  // in front: this one.
  ::MenuRef raw = menu.Release().Get();
  // Release gave up the wrapper's ownership, so this handler has to free the menu. With qmenu as
  // the context of both the connection and the queued call, neither runs once the QMenu is gone.
  QObject::connect(qmenu, &QMenu::aboutToHide, qmenu, [qmenu, raw] {
    // After the chosen item's command, which follows the hiding.
    QMetaObject::invokeMethod(
        qmenu, [raw] { ReleaseMenu(raw); }, Qt::QueuedConnection);
  });
  QuoltPopUpMenuAtClick(qmenu, QPoint(global_x, global_y), QuoltWidgetOfWindow(object->nib_window.Get()));
  return qmenu;
}

namespace {

// Right-clicks and Meta-clicks of one view of the window.
class ContextClickFilter : public QObject {
 public:
  // The parent owns the filter, so Qt deletes it together with the view or window.
  ContextClickFilter(QObject* parent, UInt32 key, bool on_selection)
      : QObject(parent), key_(key), on_selection_(on_selection) {}

  bool eventFilter(QObject*, QEvent* event) override {
    QPoint global;
    if (event->type() == QEvent::ContextMenu) {
      global = static_cast<QContextMenuEvent*>(event)->globalPos();
    } else if (event->type() == QEvent::MouseButtonPress) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      // The modifiers must be Meta alone: Meta with Shift, or a plain left click, goes on to the
      // view as usual.
      if (mouse->button() != Qt::LeftButton || mouse->modifiers() != Qt::MetaModifier) return false;
      global = mouse->globalPosition().toPoint();
    } else {
      return false;
    }
    TransferWindow* tw = find_window_by_key(key_);
    if (tw == nullptr) return false;
    // Exceptions must not pass through Qt's event delivery, so they are logged here. The event
    // still counts as handled.
    try {
      show_contextual_menu(tw, on_selection_, global.x(), global.y());
    } catch (...) {
      LogCurrentException();
    }
    return true;
  }

 private:
  UInt32 key_;
  bool on_selection_;
};

}  // namespace

void install_contextual_menu(TransferWindow* tw) {
  auto* object = dynamic_cast<TransferWindowObject*>(tw->window.get());
  if (object == nullptr) return;
  QWidget* window = QuoltWidgetOfWindow(object->nib_window.Get());
  QWidget* list = QuoltWidgetOfControl(object->List().Get());
  if (window == nullptr) return;
  window->installEventFilter(new ContextClickFilter(window, tw->stream_key, false));
  // An item view receives its mouse events in its viewport, so a filter on the view itself would
  // miss clicks on the rows. The list's filter consumes the click before the window's could open a
  // second menu.
  if (auto* view = qobject_cast<QAbstractItemView*>(list)) {
    view->viewport()->installEventFilter(new ContextClickFilter(view, tw->stream_key, true));
  } else if (list != nullptr) {
    list->installEventFilter(new ContextClickFilter(list, tw->stream_key, true));
  }
}
