/*
 * Keeps a run of menu items in step with the records of the main list window, and turns a chosen
 * item back into its record. When the menu opens, the items between two markers are erased and
 * each record gets a named item and a hidden option-key alternate. Choosing one derives a row from
 * the item and the start marker, reads that record and hands it to the action given at
 * installation. No record is attached to an item, so the items must follow the order of the rows.
 */
#include "shortcuts/ShortcutsMenuSection.h"

#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "engine/OpenConnections.h"
#include "remote/ItemRecordConversions.h"
#include "shortcuts/MenuSectionSupport.h"
#include "shortcuts/ShortcutIteration.h"
#include "shortcuts/ShortcutListWindow.h"
#include "ui/EventHandlers.h"

#include <boost/format.hpp>

#include <stdexcept>
#include <utility>
#include <vector>

namespace {

constexpr MenuCommand kSectionStart = FOUR_CHAR_CODE("SCT{");
constexpr MenuCommand kSectionEnd = FOUR_CHAR_CODE("}SCT");
constexpr MenuCommand kShortcutsMenu = FOUR_CHAR_CODE("SCTm");
constexpr MenuCommand kOpenShortcut = FOUR_CHAR_CODE("OSC!");
constexpr MenuCommand kConnectWithShortcut = FOUR_CHAR_CODE("CWS!");

// True while a fill runs, so that a populate event arriving in the middle of it returns at once
// instead of erasing items under the running loop.
bool sFillingShortcutsSection = false;

// Looked up afresh on each call, because the window may open or close between two uses of the
// menu. Callers must check for null.
BookmarkWindow* MainList() {
  return sShortcutsWindow != nullptr ? shortcut_list_window_record(sShortcutsWindow) : nullptr;
}

// The first attribute argument sets and the second clears. With an alternate, the item heads a
// dynamic group, and NotPreviousAlternate keeps it from joining the pair above it; without one,
// both attributes are cleared.
bool UpdateShortcutItem(const Utilities::MenuItemRef& item, bool hasAlternate) {
  item.Enable();
  constexpr MenuItemAttributes kGroup = kMenuItemAttrDynamic | kMenuItemAttrNotPreviousAlternate;
  item.ChangeAttributes(hasAlternate ? kGroup : 0, hasAlternate ? 0 : kGroup);
  return true;
}

bool UpdateShortcutAlternateItem(const Utilities::MenuItemRef& item, bool hasAlternate) {
  item.Enable();
  // Clearing Hidden undoes the Hide() of the fill, and Dynamic lets the menu swap this item with
  // the one before it while Option is held.
  if (hasAlternate)
    item.ChangeAttributes(kMenuItemAttrDynamic, kMenuItemAttrHidden);
  else
    item.ChangeAttributes(kMenuItemAttrHidden, kMenuItemAttrDynamic);
  return true;
}

bool HandleShortcutCommand(const ShortcutMenuAction& action, const Utilities::MenuItemRef& item) {
  // Tested before the lookup, so an empty action passes the command on even where
  // ShortcutForMenuItem would throw.
  if (!action) return false;
  return action(ShortcutForMenuItem(item), item);
}

bool PopulateShortcutsSection(const Utilities::MenuRef& menu, UInt32 command, UInt32 alternateCommand) {
  if (sFillingShortcutsSection) return false;
  bool saved = std::exchange(sFillingShortcutsSection, true);
  try {
    FillShortcutsSection(menu, command, alternateCommand);
  } catch (...) {
    // Without this reset, one failed fill would leave the flag set and block every later rebuild.
    sFillingShortcutsSection = saved;
    throw;
  }
  sFillingShortcutsSection = saved;
  // Other sections of the menu rebuild too.
  return false;
}

}  // namespace

void FillShortcutsSection(const Utilities::MenuRef& menu, UInt32 command, UInt32 alternateCommand) {
  BookmarkWindow* main = MainList();
  if (main == nullptr) return;
  // The insertion point left by the erase. Each insert goes here and the increment after it steps
  // past the new item, which keeps the records in order.
  Utilities::MenuItemRef position = EraseMenuSection(menu, kSectionStart, kSectionEnd);
  const Utilities::MenuRef& section = position.GetMenu();
  const std::string alternateFormat = Localize("%1%...", "Menu item name for shortcuts (when option key pressed)");
  shortcut_iterator iterator;
  // From here the iteration must be ended on every way out, hence the catch that ends it and
  // rethrows.
  begin_shortcut_iteration(&iterator, main, false);
  try {
    ShortcutRecord record;
    while (next_shortcut(&iterator, nullptr, &record)) {
      std::string text = shortcut_record_name(&record);
      // A record without a name still gets its pair; leaving it out would put the later items out
      // of step with their rows.
      if (text.empty()) text = Localize("<untitled>", "Menu item name for untitled shortcuts");
      // A name shows as it is: "&" is no mnemonic.
      Utilities::MenuItemRef item = section.insert(position, text, false);
      item.SetCommandID(command);
      ++position;
      // Must directly follow its plain item, since a dynamic group is made of neighbouring items.
      // A record "Home" gives "Home" and then "Home...", if the format is not translated.
      Utilities::MenuItemRef alternate = section.insert(position, (boost::format(alternateFormat) % text).str(), false);
      alternate.SetCommandID(alternateCommand);
      alternate.SetModifiers(kMenuOptionModifier);
      // Stays hidden until the update handler finds that there is an alternate action.
      alternate.Hide();
      ++position;
    }
  } catch (...) {
    end_shortcut_iteration(&iterator);
    throw;
  }
  end_shortcut_iteration(&iterator);
  section.HideRedundantSeparators();
}

Shortcut ShortcutForMenuItem(const Utilities::MenuItemRef& item) {
  BookmarkWindow* main = MainList();
  // Counted when the item is used, not when the menu was filled. With 3 records, rows 1 to 3 pass
  // and 0 or 4 throw; without a main list the count is 0 and no row passes.
  const SInt32 count = main != nullptr && main->shortcuts != nullptr ? record_list_count(main->shortcuts) : 0;
  const SInt32 row = MenuSectionEntry(item, kSectionStart);
  ShortcutRecord record{};
  if (main != nullptr && row >= 1 && row <= count && shortcut_record_at_row(row, &record, main))
    return ShortcutFromShortcutRecord(record);
  throw std::range_error("Not a valid shortcut");
}

std::vector<EventHandlerRef> InstallShortcutsMenu(const Utilities::EventTarget& target, const Utilities::MenuRef& menu,
                                                  ShortcutMenuAction open, ShortcutMenuAction alternate, UInt32 command,
                                                  UInt32 alternateCommand) {
  std::vector<EventHandlerRef> installed;
  // Read before alternate is moved into its handler below; a moved-from function no longer tells
  // whether it held an action.
  const bool hasAlternate = bool(alternate);
  HideMenuSectionMarkers(menu, kSectionStart, kSectionEnd);
  installed.push_back(Utilities::InstallMenuCommandUpdateHandler(
      target, command, [hasAlternate](const HICommandExtended&, const Utilities::MenuItemRef& item) {
        return UpdateShortcutItem(item, hasAlternate);
      }));
  if (alternateCommand != 0)
    installed.push_back(Utilities::InstallMenuCommandUpdateHandler(
        target, alternateCommand, [hasAlternate](const HICommandExtended&, const Utilities::MenuItemRef& item) {
          return UpdateShortcutAlternateItem(item, hasAlternate);
        }));
  {
    // In scope only while the two command handlers are installed; the update and populate handlers
    // stay outside it.
    FailureDescriptionTextScope description(Localize("The shortcut cannot be used", "Shortcuts menu error message"));
    installed.push_back(Utilities::InstallMenuCommandHandler(
        target, command, [open = std::move(open)](const HICommandExtended&, const Utilities::MenuItemRef& item) {
          return HandleShortcutCommand(open, item);
        }));
    if (alternateCommand != 0)
      installed.push_back(Utilities::InstallMenuCommandHandler(
          target, alternateCommand,
          [alternate = std::move(alternate)](const HICommandExtended&, const Utilities::MenuItemRef& item) {
            return HandleShortcutCommand(alternate, item);
          }));
  }
  // Captures the two commands by value, because the handler runs long after this call has
  // returned.
  installed.push_back(Utilities::InstallMenuPopulateHandler(
      target, menu, [command, alternateCommand](const Utilities::MenuRef& opened) {
        return PopulateShortcutsSection(opened, command, alternateCommand);
      }));
  return installed;
}

namespace {

// Holds the menu bar section's handler references from installation to teardown. Other callers of
// InstallShortcutsMenu keep their own.
std::vector<EventHandlerRef>& Installed() {
  static std::vector<EventHandlerRef> installed;
  return installed;
}

// When the application's toolkit goes at exit.
void RemoveShortcutsMenuSection() {
  for (EventHandlerRef handler : Installed()) RemoveEventHandler(handler);
  Installed().clear();
}

}  // namespace

void install_shortcuts_menu_section() {
  Utilities::MenuRef menu = Utilities::Menu::RootMenu().GetSubmenuOfCommand(kShortcutsMenu);
  // The open action's result decides whether the command counts as handled; the dialog action
  // reports it handled each time.
  Installed() = InstallShortcutsMenu(
      Utilities::EventTarget::GetApplicationTarget(), menu,
      [](const Shortcut& shortcut, const Utilities::MenuItemRef&) { return open_item_access_spec(shortcut.Spec()); },
      [](const Shortcut& shortcut, const Utilities::MenuItemRef&) {
        ShortcutRecord record{};
        shortcut.ToShortcutRecord(record, true);
        show_new_connection_dialog(nullptr, &record, 0, false);
        return true;
      },
      kOpenShortcut, kConnectWithShortcut);
  AddApplicationTeardownRoutine(RemoveShortcutsMenuSection);
}
