/*
 * Turns the services of the three browsers into menu items and opens the one chosen.
 * ServicesChanged rebuilds a private menu from the latest lists; when a real menu opens,
 * FillSection copies those items between its markers. Choosing one runs OpenItem, which reads the
 * service from the item's tags, resolves it and later hands a Shortcut to the installer's action.
 * Items come in pairs, plain then alternate, and FillSection's steps of two depend on that order.
 * One client serves every installed menu.
 */
#include "shortcuts/BonjourMenu.h"

#include "core/ErrorHandling.h"
#include "core/Icon.h"
#include "core/LocalizedText.h"
#include "engine/ConnectionErrors.h"
#include "engine/OpenConnections.h"
#include "files/Launching.h"
#include "remote/SessionOptions.h"
#include "ui/DataTag.h"
#include "ui/EventHandlers.h"

#include <boost/format.hpp>

#include <algorithm>
#include <list>
#include <memory>

namespace {

// The tags tie a service to its menu item, so a command handler needs nothing but the item chosen.
constexpr OSType kCreator = FOUR_CHAR_CODE("QuLT");
using NameTag = Utilities::MenuItemPropertyTag<kCreator, FOUR_CHAR_CODE("NAME"), std::string>;
using DomainTag = Utilities::MenuItemPropertyTag<kCreator, FOUR_CHAR_CODE("DOM "), std::string>;
using ProtocolTag = Utilities::MenuItemPropertyTag<kCreator, FOUR_CHAR_CODE("PROT"), const Protocol*>;

const Utilities::Icon& BonjourIcon() {
  static const Utilities::Icon* icon =
      new Utilities::Icon(Utilities::Icon::FromBundleResource(kCreator, FOUR_CHAR_CODE("RNDV"), "Rendezvous"));
  return *icon;
}

std::string OpenFailureText() {
  return Localize("The shortcut cannot be used", "Opening Bonjour shortcut error message");
}

// One fill at a time in the whole process.
bool& FillingSection() {
  static bool filling = false;
  return filling;
}

}  // namespace

RendezvousMenuClient::RendezvousMenuClient() : menu_(MenuID(-1), 0) {}

RendezvousMenuClient::~RendezvousMenuClient() = default;

void RendezvousMenuClient::ServicesChanged(RendezvousBrowser& browser) {
  // Only the reporting browser's list is replaced; the menu is then rebuilt from all three, the
  // others as they were last reported.
  services_[&browser.GetProtocol()] = browser.GetServices();
  menu_.clear();

  // One entry per name, whatever the case of its letters, listing every
  // protocol that found it; the first key seen keeps its domain.
  std::map<RendezvousServiceKey, std::list<const Protocol*>, ServiceNameLess> merged;
  // The order matters: it sets the order of a server's items and whose spelling and domain win.
  // "Lab" from SFTP and "LAB" from FTP become one entry, "Lab", with both protocols.
  for (const Protocol* protocol : {&Protocol::SFTP, &Protocol::SSHServiceSFTP, &Protocol::FTP}) {
    auto found = services_.find(protocol);
    if (found == services_.end()) continue;
    for (const RendezvousServiceKey& key : found->second) merged[key].push_back(protocol);
  }
  for (auto& entry : merged) {
    const RendezvousServiceKey& key = entry.first;
    auto& protocols = entry.second;
    // Both are SFTP to the user, so the plain ssh one gives way. A server found by just these two
    // gets one item without a protocol in its title; if FTP found it too, two items remain and
    // each names its protocol.
    bool both_sftp = std::count(protocols.begin(), protocols.end(), &Protocol::SFTP) > 0 &&
                     std::count(protocols.begin(), protocols.end(), &Protocol::SSHServiceSFTP) > 0;
    if (both_sftp) protocols.remove(&Protocol::SSHServiceSFTP);
    for (const Protocol* protocol : protocols) {
      std::string title = key.first;
      if (protocols.size() > 1) title += " (" + protocol->GetName() + ")";
      auto describe = [&](const Utilities::MenuItemRef& item) {
        item.SetIcon(BonjourIcon());
        NameTag(item).Set(key.first);
        DomainTag(item).Set(key.second);
        ProtocolTag(item).Set(protocol);
      };
      // A server's name is shown exactly as it is.
      describe(menu_.Append(title, false));
      std::string alternate_title =
          (boost::format(Localize("%1%...", "Menu item name for shortcuts (when option key pressed)")) % title).str();
      Utilities::MenuItemRef alternate = menu_.Append(alternate_title, false);
      describe(alternate);
      // The alternate directly follows its plain item and differs by the option key, as the Menu
      // Manager needs to show one in the other's place.
      alternate.SetModifiers(kMenuOptionModifier);
      alternate.Show();
    }
  }
}

void RendezvousMenuClient::FillSection(const Utilities::MenuRef& menu, MenuCommand start, MenuCommand end,
                                       MenuCommand item_command, MenuCommand alternate_command) {
  Utilities::MenuItemRef first = menu.GetItemWithCommandID(start);
  Utilities::MenuItemRef last = menu.GetItemWithCommandID(end);
  // The markers may sit in a submenu: the section is in theirs.
  Utilities::MenuRef section = first.GetMenu();
  // Clears what the last fill left, strictly between the markers: with these at 3 and 7, items 4
  // to 6 go; at 3 and 4 there is nothing to erase.
  if (last.GetIndex() > first.GetIndex() + 1) section.erase(first + 1, last);
  if (menu_.CountItems() > 0) section.copy(menu_.begin(), menu_.end(), first + 1);
  // Looked up again, because erasing and copying have moved the end marker.
  Utilities::MenuItemRef end_marker = section.GetItemWithCommandID(end);
  Utilities::MenuItemRef source = menu_.begin();
  // Runs while both items of a pair lie before the end marker. With the start at 3 and four copies
  // the end is at 8: the pairs at 4 and 6 are handled, and 8 stops the loop.
  for (Utilities::MenuItemRef copy = first + 1; copy.GetIndex() + 1 <= end_marker.GetIndex() - 1;
       copy += 2, source += 2) {
    // The private items carry no command; the copies get theirs here, so each menu can use its
    // own.
    copy.SetCommandID(item_command);
    (copy + 1).SetCommandID(alternate_command);
    for (int i = 0; i < 2; ++i) {
      NameTag(copy + i).Set(NameTag(source + i).GetValue());
      DomainTag(copy + i).Set(DomainTag(source + i).GetValue());
    }
  }
  // An empty section can leave two separators side by side. When the markers sit in a submenu, the
  // outer menu is tidied as well.
  section.HideRedundantSeparators();
  if (section != menu) menu.HideRedundantSeparators();
}

void RendezvousMenuClient::OpenItem(const Utilities::MenuItemRef& item, const ShortcutAction& action) {
  std::string name = NameTag(item).GetValue();
  const Protocol* protocol = ProtocolTag(item).GetValue();
  std::string domain = DomainTag(item).GetValue();
  // Returns before the service is resolved, so the action is captured by value. The service
  // supplies host and port, the console user the login name.
  ResolveService(*protocol, name, domain,
                 [action](const Protocol* resolved, const std::string& service, const std::string& host, UInt16 port) {
                   std::string user;
                   consoleUserName(user);
                   RemoteItemSpec spec(*resolved, host, port, user, std::nullopt, "");
                   if (action) action(Shortcut(service, ItemAccessSpec(spec, SessionOptions())));
                 });
}

RendezvousMenuClient& GetRendezvousMenuClient() {
  static RendezvousMenuClient* client = nullptr;
  if (client != nullptr) return *client;
  FailureDescriptionScope description(Localize("Bonjour is unavailable", "Bonjour unavailable error"));
  // All three browsers are fetched before the client exists: if one throws, client is still null
  // and the next call tries again.
  RendezvousBrowser& ftp = ftp_rendezvous_browser();
  RendezvousBrowser& ssh = ssh_rendezvous_browser();
  RendezvousBrowser& sftp = sftp_rendezvous_browser();
  // Stored before it is attached: a later call does not attach again. It
  // stays to the end: its menu cannot go after the toolbox's tables have.
  client = new RendezvousMenuClient;
  // Each attachment calls ServicesChanged at once, so services already known enter the private
  // menu here.
  client->AddBrowser(ftp);
  client->AddBrowser(ssh);
  client->AddBrowser(sftp);
  return *client;
}

std::vector<EventHandlerRef> InstallBonjourMenu(const Utilities::EventTarget& target, const Utilities::MenuRef& menu,
                                                const ShortcutAction& open, const ShortcutAction& alternate) {
  // Starts the browsing now, ahead of the menu's first opening, and throws before any handler has
  // been installed.
  GetRendezvousMenuClient();
  std::vector<EventHandlerRef> installed;
  bool has_alternate = static_cast<bool>(alternate);
  installed.push_back(Utilities::InstallMenuCommandUpdateHandler(
      target, kBonjourItemCommand, [has_alternate](const HICommandExtended&, const Utilities::MenuItemRef& item) {
        item.Enable();
        // The first attribute lets the item swap with its neighbour as keys are pressed; the
        // second makes it start a new group, so it is not taken for an alternate of the pair
        // before it.
        constexpr MenuItemAttributes kAlternating = kMenuItemAttrDynamic | kMenuItemAttrNotPreviousAlternate;
        if (has_alternate)
          item.ChangeAttributes(kAlternating, 0);
        else
          item.ChangeAttributes(0, kAlternating);
        return true;
      }));
  installed.push_back(Utilities::InstallMenuCommandUpdateHandler(
      target, kBonjourAlternateCommand, [has_alternate](const HICommandExtended&, const Utilities::MenuItemRef& item) {
        item.Enable();
        // Without an alternate action the item is hidden and taken out of the swapping, so the
        // option key cannot bring it up.
        if (has_alternate)
          item.ChangeAttributes(kMenuItemAttrDynamic, kMenuItemAttrHidden);
        else
          item.ChangeAttributes(kMenuItemAttrHidden, kMenuItemAttrDynamic);
        return true;
      }));
  std::string failure = OpenFailureText();
  for (const auto& handler : {std::pair{kBonjourItemCommand, open}, std::pair{kBonjourAlternateCommand, alternate}}) {
    const auto& [command, action_of_command] = handler;
    // The handler outlives the list this loop walks, so it captures a copy of the action.
    auto action = action_of_command;
    installed.push_back(Utilities::InstallMenuCommandHandler(
        target, command, [failure, action](const HICommandExtended&, const Utilities::MenuItemRef& item) {
          FailureDescriptionTextScope description(failure);
          // ResolveService captures the handler and description in force here, so a failure that
          // comes later from the event loop also shows this alert.
          ErrorHandlerScope alerts(ErrorHandler([] { show_current_exception_alert(); }));
          try {
            GetRendezvousMenuClient().OpenItem(item, action);
          } catch (...) {
            ErrorHandler::HandleCurrentException();
          }
          // Handled even after a failure, which has already been reported.
          return true;
        }));
  }
  // The populate event goes from the menu to the application: on the menu
  // it is heard whoever the target is.
  installed.push_back(Utilities::InstallMenuPopulateHandler(menu, menu, [](const Utilities::MenuRef& populated) {
    // A populate event that arrives during a fill is passed over, so the section is not rebuilt
    // while it is being changed.
    if (FillingSection()) return false;
    FillingSection() = true;
    try {
      GetRendezvousMenuClient().FillSection(populated, kBonjourSectionStart, kBonjourSectionEnd, kBonjourItemCommand,
                                            kBonjourAlternateCommand);
    } catch (...) {
      // Must be cleared on this path too, or no menu's section would be filled again.
      FillingSection() = false;
      throw;
    }
    FillingSection() = false;
    // Not handled: the menu's other sections fill too.
    return false;
  }));
  return installed;
}

std::vector<EventHandlerRef> install_bonjour_menu_bar_section() {
  Utilities::MenuRef shortcuts = Utilities::Menu::RootMenu().GetSubmenuOfCommand(FOUR_CHAR_CODE("SCTm"));
  // The command handlers sit on the application, where commands arrive that nothing nearer has
  // handled; the populate handler goes on the menu itself.
  return InstallBonjourMenu(
      Utilities::EventTarget::GetApplicationTarget(), shortcuts,
      [](const Shortcut& shortcut) { open_item_access_spec(shortcut.Spec()); },
      [](const Shortcut& shortcut) {
        ShortcutRecord record;
        shortcut.ToShortcutRecord(record, false);
        show_new_connection_dialog(nullptr, &record, 0, false);
      });
}
