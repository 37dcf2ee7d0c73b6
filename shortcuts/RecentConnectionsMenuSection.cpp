/*
 * Turns the shared list of recent connections into menu items each time the menu is populated, and
 * a chosen item back into a connection. The items carry no record of their own: they are inserted
 * in list order, and the choice is looked up by its place in the section, so the order of the
 * items and of the list must agree. The filling sets each item's command and state, and the
 * handlers registered with it act on those commands. At start-up the saved list is loaded before
 * the handlers go in, and their references are kept for removal at teardown.
 */
#include "shortcuts/RecentConnectionsMenuSection.h"

#include "core/LocalizedText.h"
#include "core/TextEncodings.h"
#include "engine/OpenConnections.h"
#include "remote/ItemRecordConversions.h"
#include "remote/RecentConnections.h"
#include "remote/RemoteItemSpec.h"
#include "remote/Shortcut.h"
#include "shortcuts/MenuSectionSupport.h"
#include "ui/EventHandlers.h"

#include <boost/format.hpp>

#include <stdexcept>
#include <utility>
#include <vector>

namespace {

constexpr MenuCommand kSectionStart = FOUR_CHAR_CODE("RCT{");
constexpr MenuCommand kSectionEnd = FOUR_CHAR_CODE("}RCT");
constexpr MenuCommand kRecentConnectionsMenu = FOUR_CHAR_CODE("RCTm");
constexpr MenuCommand kOpenRecent = FOUR_CHAR_CODE("ORC!");
constexpr MenuCommand kConnectWithRecent = FOUR_CHAR_CODE("CRC!");
constexpr MenuCommand kClearRecent = FOUR_CHAR_CODE("-RC!");

// True while the section is being rebuilt. A nested call then returns at once and doesn't erase
// items the outer call is still inserting.
bool sFillingRecentConnections = false;

// The leading space is part of each text because the caller appends it straight to the name. A
// kind without a case of its own reads as plain FTP.
const char* SuffixForKind(UInt8 kind) {
  switch (kind) {
    case kShortcutConnectionGSSAPI: return " (FTP with GSSAPI)";
    case kShortcutConnectionKerberosIV: return " (FTP with Kerberos IV)";
    case kShortcutConnectionSFTP: return " (SFTP)";
    default: return " (FTP)";
  }
}

// Host and user are compared through the parsed URL, from which the stored password is left out.
// An empty result means the URL gave no spec, and TitleOfEntry then treats the record as having no
// twin.
std::optional<RemoteItemSpec> SpecOf(const ShortcutRecord& record) {
  return RemoteItemSpec::TryParseURL(URLWithoutStoredPassword(shortcut_record_url(&record)),
                                     MakeEncodingList(kCFStringEncodingUTF8));
}

// The entry's name, with the kind of connection when another entry is of
// the same host and user.
std::string TitleOfEntry(const ShortcutRecordList& list, SInt32 position, const ShortcutRecord& record) {
  std::string title = shortcut_record_name(&record);
  if (std::optional<RemoteItemSpec> spec = SpecOf(record)) {
    ShortcutRecord other;
    // Positions count from 1, and the loop ends when the list has no record at j.
    for (SInt32 j = 1; shortcut_list_get(&list, j, &other); ++j) {
      if (j == position) continue;
      std::optional<RemoteItemSpec> twin = SpecOf(other);
      // Only host and user count, not the kind: with an SFTP and an FTP entry for the same user
      // and host, each finds the other, so one title ends in " (SFTP)" and the other in " (FTP)".
      // One twin is enough, hence the break.
      if (twin && twin->GetHost() == spec->GetHost() && twin->GetUser() == spec->GetUser()) {
        title += Localize(SuffixForKind(record.connection_kind), "Recent connection menu item suffix");
        break;
      }
    }
  }
  title = UTF8OrMacRomanToUTF8(title);
  if (title.empty()) title = Localize("<untitled>", "Menu item name for untitled shortcuts");
  return title;
}

bool UpdateClearRecentConnectionsItem(const Utilities::MenuItemRef& item) {
  item.Enable(record_list_count(&RecentConnectionsList()) > 0);
  return true;
}

// The emptied list is saved at once, or the old entries would be loaded again at the next start.
// Items already in the menu go when the section is next filled.
bool ClearRecentConnections() {
  shortcut_list_clear(&RecentConnectionsList());
  SaveRecentConnections();
  return true;
}

}  // namespace

bool FillRecentConnectionsSection(const Utilities::MenuRef& menu, bool hasAlternate) {
  if (sFillingRecentConnections) return false;
  // The old value is put back both on return and on an exception; a flag left true would stop
  // every later filling.
  bool saved = std::exchange(sFillingRecentConnections, true);
  try {
    Utilities::MenuItemRef position = EraseMenuSection(menu, kSectionStart, kSectionEnd);
    const Utilities::MenuRef& section = position.GetMenu();
    const ShortcutRecordList& list = RecentConnectionsList();
    const std::string alternateFormat = Localize("%1%...", "Menu item name for shortcuts (when option key pressed)");
    ShortcutRecord record;
    for (SInt32 i = 1; i <= record_list_count(&list) && shortcut_list_get(&list, i, &record); ++i) {
      const std::string title = TitleOfEntry(list, i, record);
      Utilities::MenuItemRef item = section.insert(position, title, false);
      item.SetCommandID(kOpenRecent);
      // Marks the main item as not an alternate of the item before it, so that it doesn't join the
      // previous entry's pair.
      if (hasAlternate) item.SetAttributes(kMenuItemAttrDynamic | kMenuItemAttrNotPreviousAlternate, true);
      item.Enable();
      // Stepping past each inserted item keeps the order: two entries give title 1, alternate 1,
      // title 2, alternate 2.
      ++position;
      // The localized format takes the finished title, suffix included: "Work (SFTP)" gives "Work
      // (SFTP)...".
      Utilities::MenuItemRef alternate =
          section.insert(position, (boost::format(alternateFormat) % title).str(), false);
      alternate.SetCommandID(kConnectWithRecent);
      if (hasAlternate) {
        alternate.SetAttributes(kMenuItemAttrDynamic, true);
        alternate.SetModifiers(kMenuOptionModifier);
      }
      alternate.Enable();
      // The alternate is inserted even when it stays hidden, so an entry takes two places in the
      // section in either case.
      alternate.Show(hasAlternate);
      ++position;
    }
    section.HideRedundantSeparators();
  } catch (...) {
    sFillingRecentConnections = saved;
    throw;
  }
  sFillingRecentConnections = saved;
  return false;
}

// The record is read from the list as it is now, not as it was when the menu was filled. A
// position below 1 or past the end throws.
ItemAccessSpec RecentConnectionForMenuItem(const Utilities::MenuItemRef& item) {
  const SInt32 position = MenuSectionEntry(item, kSectionStart);
  ShortcutRecord record;
  if (position < 1 || !shortcut_list_get(&RecentConnectionsList(), position, &record))
    throw std::range_error("Not a valid shortcut");
  return ItemAccessSpec(ShortcutFromShortcutRecord(record).Spec());
}

std::vector<EventHandlerRef> InstallRecentConnectionsMenu(const Utilities::EventTarget& target,
                                                          const Utilities::MenuRef& menu,
                                                          RecentConnectionMenuAction open,
                                                          RecentConnectionMenuAction alternate) {
  std::vector<EventHandlerRef> installed;
  // Must be taken before alternate is moved from in the loop below.
  const bool hasAlternate = bool(alternate);
  HideMenuSectionMarkers(menu, kSectionStart, kSectionEnd);
  // Leaves the items as the filling set them.
  auto unchanged = [](const HICommandExtended&) { return true; };
  installed.push_back(Utilities::InstallMenuCommandUpdateHandler(target, kOpenRecent, unchanged));
  installed.push_back(Utilities::InstallMenuCommandUpdateHandler(target, kConnectWithRecent, unchanged));
  installed.push_back(Utilities::InstallMenuCommandUpdateHandler(
      target, kClearRecent, [](const HICommandExtended&, const Utilities::MenuItemRef& item) {
        return UpdateClearRecentConnectionsItem(item);
      }));
  // Both commands share one handler body. The action is copied into the lambda by name because a
  // structured binding can't be captured directly before C++20. An empty action is tested first,
  // since calling an empty std::function throws.
  for (auto [command, action] :
       {std::pair{kOpenRecent, std::move(open)}, std::pair{kConnectWithRecent, std::move(alternate)}})
    installed.push_back(Utilities::InstallMenuCommandHandler(
        target, command, [action = action](const HICommandExtended&, const Utilities::MenuItemRef& item) {
          if (!action) return false;
          return action(RecentConnectionForMenuItem(item), item);
        }));
  installed.push_back(Utilities::InstallMenuCommandHandler(
      target, kClearRecent, [](const HICommandExtended&) { return ClearRecentConnections(); }));
  installed.push_back(Utilities::InstallMenuPopulateHandler(
      target, menu,
      [hasAlternate](const Utilities::MenuRef& opened) { return FillRecentConnectionsSection(opened, hasAlternate); }));
  return installed;
}

namespace {

std::vector<EventHandlerRef>& Installed() {
  static std::vector<EventHandlerRef> installed;
  return installed;
}

// When the application's toolkit goes at exit.
void RemoveRecentConnectionsMenuSection() {
  for (EventHandlerRef handler : Installed()) RemoveEventHandler(handler);
  Installed().clear();
}

}  // namespace

void install_recent_connections_menu_section() {
  LoadRecentConnections();
  Utilities::MenuRef menu = Utilities::Menu::RootMenu().GetSubmenuOfCommand(kRecentConnectionsMenu);
  Installed() = InstallRecentConnectionsMenu(
      Utilities::EventTarget::GetApplicationTarget(), menu,
      [](const ItemAccessSpec& spec, const Utilities::MenuItemRef&) { return open_item_access_spec(spec); },
      [](const ItemAccessSpec& spec, const Utilities::MenuItemRef&) {
        // The dialog gets a local record made from the spec, with no window and no error, so the
        // list entry itself is not handed out.
        ShortcutRecord record{};
        ShortcutRecordForItemAccessSpec(record, spec, true);
        show_new_connection_dialog(nullptr, &record, 0, false);
        return true;
      });
  AddApplicationTeardownRoutine(RemoveRecentConnectionsMenuSection);
}
