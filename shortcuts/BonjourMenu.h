// The Bonjour section of a menu: the FTP and SFTP servers found on the
// local network, between the marker items 'RND{' and '}RND', rebuilt each
// time the menu opens. Choosing one resolves it and hands a shortcut for it
// to the installer's action.
#pragma once

#include "remote/Shortcut.h"
#include "shortcuts/BonjourBrowser.h"
#include "ui/EventTarget.h"
#include "ui/Menu.h"

#include <functional>
#include <map>
#include <vector>

using ShortcutAction = std::function<void(const Shortcut&)>;

// The one observer of the three browsers, keeping a private menu of what
// they found: each service an item and its option-key alternate.
class RendezvousMenuClient : public RendezvousClient {
 public:
  RendezvousMenuClient();
  ~RendezvousMenuClient();

  void ServiceAdded(RendezvousBrowser&, const RendezvousServiceKey&) override {}
  void ServiceRemoved(RendezvousBrowser&, const RendezvousServiceKey&) override {}
  void ServicesChanged(RendezvousBrowser& browser) override;

  // Replaces the items between the markers by copies of the private menu's.
  void FillSection(const Utilities::MenuRef& menu, MenuCommand start, MenuCommand end, MenuCommand item,
                   MenuCommand alternate);
  // Resolves the item's service; the action gets its shortcut later.
  void OpenItem(const Utilities::MenuItemRef& item, const ShortcutAction& action);

  const Utilities::MenuRef& GetPrivateMenu() const { return menu_; }

 private:
  Utilities::Menu menu_;
  std::map<const Protocol*, std::vector<RendezvousServiceKey>> services_;
};

// Made, and attached to the three browsers (which starts browsing), on the
// first call. Throws under "Bonjour is unavailable" when that fails.
RendezvousMenuClient& GetRendezvousMenuClient();

// Installs the section into menu (which holds the markers), its command
// handlers on target. Without an alternate action the option-key items
// stay hidden. The handlers made, for a target that outlives the caller.
std::vector<EventHandlerRef> InstallBonjourMenu(const Utilities::EventTarget& target, const Utilities::MenuRef& menu,
                                                const ShortcutAction& open, const ShortcutAction& alternate);

// Commands of the section's items.
constexpr MenuCommand kBonjourItemCommand = FOUR_CHAR_CODE("ORD!");
constexpr MenuCommand kBonjourAlternateCommand = FOUR_CHAR_CODE("CWR!");
constexpr MenuCommand kBonjourSectionStart = FOUR_CHAR_CODE("RND{");
constexpr MenuCommand kBonjourSectionEnd = FOUR_CHAR_CODE("}RND");

// The section of the menu bar's Shortcuts menu: a chosen server opens in a
// connection window; its option-key alternate opens the New Connection
// dialog filled from it. The handlers are for removing at quit.
std::vector<EventHandlerRef> install_bonjour_menu_bar_section();
