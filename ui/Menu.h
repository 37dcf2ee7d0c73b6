// Menus as values: MenuRef names a menu without owning it, Menu owns one
// reference to it; MenuItemRef is an item (and the item iterator). Items
// keep plain values as item properties, and values of any type in the
// process-wide item storage, discarded with their items or menus.
#pragma once

#include "core/Icon.h"
#include "platform/HIToolbox/Menus.h"
#include "ui/EventTarget.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Utilities {

class MenuItemRef;

class MenuRef : public EventTarget {
 public:
  // Both assert that there is a menu.
  explicit MenuRef(::MenuRef menu);
  MenuRef(const MenuRef& other);
  MenuRef& operator=(const MenuRef& other) = default;

  ::MenuRef Get() const { return mMenu; }
  bool operator==(const MenuRef& other) const { return mMenu == other.mMenu; }
  bool operator!=(const MenuRef& other) const { return !(*this == other); }

  UInt16 CountItems() const { return CountMenuItems(mMenu); }
  // Item 1, and one past the last item.
  MenuItemRef begin() const;
  MenuItemRef end() const;
  MenuItemRef GetItem(MenuItemIndex index) const;

  // The n-th item with the command, here or in a submenu.
  MenuItemRef GetItemWithCommandID(MenuCommand command, UInt32 n = 1) const;
  std::optional<MenuItemRef> FindItemWithCommandID(MenuCommand command, UInt32 n = 1) const;
  MenuRef GetSubmenuOfCommand(MenuCommand command, UInt32 n = 1) const;

  // Without interpretMetaCharacters the text shows exactly as given: use
  // that for every text that comes from outside (a server's names).
  MenuItemRef insert(const MenuItemRef& position, const std::string& text, bool interpretMetaCharacters) const;
  MenuItemRef Append(const std::string& text, bool interpretMetaCharacters = true) const;
  // A command where the flag belongs would silently turn into true.
  MenuItemRef Append(const std::string& text, MenuCommand command) const = delete;
  // Copies [first, last) before position.
  void copy(const MenuItemRef& first, const MenuItemRef& last, const MenuItemRef& position) const;
  // Discards what the items keep in the item storage, then deletes them.
  void erase(const MenuItemRef& first, const MenuItemRef& last) const;
  void erase(const MenuItemRef& item) const;
  void clear() const;

  MenuAttributes GetAttributes() const;
  void ChangeAttributes(MenuAttributes set, MenuAttributes clear) const;
  void SetAttributes(MenuAttributes attributes, bool on) const;
  // Whether all the given attributes are set.
  bool TestAttributes(MenuAttributes attributes) const;
  void Show(bool show) const;
  std::string GetTitle() const;

  // Populates the menu and its submenus as if the menu bar were opening.
  void Update() const;
  // A separator shows only between shown ordinary items, one to a gap.
  void HideRedundantSeparators() const;

 protected:
  ::MenuRef mMenu;
};

class Menu : public MenuRef {
 public:
  // An empty menu.
  Menu(MenuID id, MenuAttributes attributes);
  // Adopts the reference without retaining it.
  explicit Menu(::MenuRef menu);
  Menu(const Menu& other);
  Menu& operator=(const Menu&) = delete;
  ~Menu();

  // Gives up the reference: destruction then leaves the menu alone.
  MenuRef Release();

  // The menu bar's root menu, with a reference of its own.
  static Menu RootMenu();

 private:
  bool owned_ = true;
};

// A position in a menu: it names whichever item is at its index.
class MenuItemRef {
 public:
  MenuItemRef(const MenuRef& menu, MenuItemIndex index) : mMenu(menu), mIndex(index) {}

  const MenuRef& GetMenu() const { return mMenu; }
  MenuItemIndex GetIndex() const { return mIndex; }
  MenuItemRef& operator++() {
    ++mIndex;
    return *this;
  }
  MenuItemRef& operator--() {
    --mIndex;
    return *this;
  }
  MenuItemRef& operator+=(int n) {
    mIndex = MenuItemIndex(mIndex + n);
    return *this;
  }
  MenuItemRef& operator-=(int n) {
    mIndex = MenuItemIndex(mIndex - n);
    return *this;
  }
  friend MenuItemRef operator+(MenuItemRef item, int n) { return item += n; }
  friend MenuItemRef operator-(MenuItemRef item, int n) { return item -= n; }
  // Both must be in one menu.
  friend int operator-(const MenuItemRef& left, const MenuItemRef& right);
  bool operator==(const MenuItemRef& other) const { return mMenu == other.mMenu && mIndex == other.mIndex; }
  bool operator!=(const MenuItemRef& other) const { return !(*this == other); }

  MenuCommand GetCommandID() const;
  void SetCommandID(MenuCommand command) const;

  MenuItemAttributes GetAttributes() const;
  void ChangeAttributes(MenuItemAttributes set, MenuItemAttributes clear) const;
  void SetAttributes(MenuItemAttributes attributes, bool on) const;
  bool TestAttributes(MenuItemAttributes attributes) const;
  void Enable(bool enable = true) const;
  void Disable(bool disable = true) const { Enable(!disable); }
  bool IsEnabled() const;
  void Show(bool show = true) const;
  void Hide(bool hide = true) const { Show(!hide); }

  std::string GetText() const;
  void SetText(const std::string& text, bool interpretMetaCharacters) const;

  CharParameter GetMark() const;
  void SetMark(CharParameter mark) const;
  void SetChecked(bool checked) const;
  // The mark must be none or the check mark.
  bool IsChecked() const;

  // A character, or with kMenuItemAttrUseVirtualKey a virtual key code.
  UInt16 GetCommandKey() const;
  void SetCommandKey(UInt16 key) const;
  UInt8 GetModifiers() const;
  void SetModifiers(UInt8 modifiers) const;

  // The item must have a submenu.
  MenuRef GetSubmenu() const;
  void SetSubmenu(const MenuRef& submenu) const;
  bool HasSubmenu() const;

  // The item holds a reference to its icon while it shows it.
  void SetIcon(const IconRef& icon) const;
  std::optional<IconRef> GetIcon() const;

  // Menu Manager item properties: plain values only, copied with the item.
  // Values that own memory go in the item storage (MenuItemPropertyTag in
  // ui/DataTag.h keeps any copyable type there).
  bool HasProperty(OSType creator, OSType tag) const;
  template <class T>
  T GetProperty(OSType creator, OSType tag) const;
  template <class T>
  void SetProperty(OSType creator, OSType tag, const T& value) const;
  // A missing property is no error.
  void RemoveProperty(OSType creator, OSType tag) const;

 private:
  MenuRef mMenu;
  MenuItemIndex mIndex;
};

// Writes each item (text, key, command, attributes) and its submenus, four
// blanks deeper a level.
void WriteMenuDescription(std::ostream& stream, const MenuRef& menu);
// Counts the menu's enable requests, to skip those that plain keys cause
// on systems that ask for one at every key.
void InstallMenuEnablingShortcut(const MenuRef& menu);

// A Menu Manager item property under (creator, tag): plain bytes only.
class MenuItemProperty {
 public:
  MenuItemProperty(const MenuItemRef& item, OSType creator, OSType tag) : item_(item), creator_(creator), tag_(tag) {}
  void Set(ByteCount size, const void* data) const;
  void Get(ByteCount size, void* buffer) const;
  // The stored size; throws for a missing property.
  ByteCount GetSize() const;
  // A missing property is no error.
  void Remove() const;
  bool Exists() const;

 private:
  MenuItemRef item_;
  OSType creator_;
  OSType tag_;
};

template <class T>
T MenuItemRef::GetProperty(OSType creator, OSType tag) const {
  static_assert(std::is_trivially_copyable_v<T>, "an item property holds bytes, not objects");
  T value{};
  MenuItemProperty(*this, creator, tag).Get(sizeof value, &value);
  return value;
}

template <class T>
void MenuItemRef::SetProperty(OSType creator, OSType tag, const T& value) const {
  static_assert(std::is_trivially_copyable_v<T>, "an item property holds bytes, not objects");
  MenuItemProperty(*this, creator, tag).Set(sizeof value, &value);
}

// ---- The item storage ----

using PropertyKey = std::pair<OSType, OSType>;  // (creator, tag)

struct MenuItemStorage {
  MenuRef menu;  // that held the item when the record was made
  std::map<PropertyKey, std::shared_ptr<std::vector<char>>> properties;
  std::vector<std::function<void()>> disposeActions;
};

std::map<UInt32, MenuItemStorage>& GetExternalPropertyStorage();
// The item's storage ID ('UTLS', 'EPKY'); makes a record when the item has
// none, or when its ID names a record of another menu (a copied item).
UInt32 GetItemStorageID(const MenuItemRef& item);
// The record must exist.
MenuItemStorage& GetItemExternalPropertyData(UInt32 id);
MenuItemStorage& GetItemExternalPropertyData(const MenuItemRef& item);
// Runs the record's dispose actions in order, then drops it. An item
// without a record is left alone.
void DiscardItemExternalProperties(const MenuItemRef& item);
inline void RemoveItemExternalProperties(const MenuItemRef& item) { DiscardItemExternalProperties(item); }
void DiscardMenuExternalProperties(const MenuRef& menu);

// One value of an item in the item storage: it holds the location only.
class MenuItemExternalProperty {
 public:
  MenuItemExternalProperty(const MenuItemRef& item, OSType creator, OSType tag)
      : id_(GetItemStorageID(item)), creator_(creator), tag_(tag) {}

  UInt32 GetStorageID() const { return id_; }
  void Set(ByteCount size, const void* data) const;
  // Copies at most size bytes; the value must exist.
  void Get(ByteCount size, void* buffer) const;
  bool Exists() const;
  // Whether there was a value to erase.
  bool Remove() const;
  void AddDisposeAction(const std::function<void()>& action) const;

 private:
  UInt32 id_;
  OSType creator_;
  OSType tag_;
};

}  // namespace Utilities
