// Menus as values: MenuRef names a menu without owning it, Menu owns one
// reference to it; MenuItemRef is an item (and the item iterator). Items
// keep plain values as item properties, and values of any type in the
// process-wide item storage, discarded with their items or menus.
#pragma once

#include "platform/HIToolbox/Menus.h"
#include "ui/EventTarget.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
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
  MenuItemRef Append(const std::string& text, MenuCommand command = 0) const;
  // Discards what the items keep in the item storage, then deletes them.
  void erase(const MenuItemRef& first, const MenuItemRef& last) const;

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

 private:
  bool owned_ = true;
};

class MenuItemRef {
 public:
  MenuItemRef(const MenuRef& menu, MenuItemIndex index) : mMenu(menu), mIndex(index) {}

  const MenuRef& GetMenu() const { return mMenu; }
  MenuItemIndex GetIndex() const { return mIndex; }
  MenuItemRef& operator++() {
    ++mIndex;
    return *this;
  }
  bool operator==(const MenuItemRef& other) const { return mMenu == other.mMenu && mIndex == other.mIndex; }
  bool operator!=(const MenuItemRef& other) const { return !(*this == other); }

  std::string GetText() const;
  MenuCommand GetCommandID() const;

 private:
  MenuRef mMenu;
  MenuItemIndex mIndex;
};

// A Menu Manager item property under (creator, tag): plain bytes only.
class MenuItemProperty {
 public:
  MenuItemProperty(const MenuItemRef& item, OSType creator, OSType tag) : item_(item), creator_(creator), tag_(tag) {}
  void Set(ByteCount size, const void* data) const;
  void Get(ByteCount size, void* buffer) const;
  // A missing property is no error.
  void Remove() const;
  bool Exists() const;

 private:
  MenuItemRef item_;
  OSType creator_;
  OSType tag_;
};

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
