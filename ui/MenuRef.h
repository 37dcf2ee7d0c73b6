// A menu as a value: its event target and the menu, not owned.
#pragma once

#include "core/Assertions.h"
#include "ui/EventTarget.h"

namespace Utilities {

class MenuRef : public EventTarget {
 public:
  explicit MenuRef(::MenuRef menu) : EventTarget(GetMenuEventTarget(menu)), mMenu(menu) { QUOLT_ASSERT(Get()); }
  MenuRef(const MenuRef& other) : EventTarget(other), mMenu(other.mMenu) { QUOLT_ASSERT(Get()); }
  MenuRef& operator=(const MenuRef& other) = default;

  ::MenuRef Get() const { return mMenu; }
  bool operator==(const MenuRef& other) const { return mMenu == other.mMenu; }
  bool operator!=(const MenuRef& other) const { return !(*this == other); }

 private:
  ::MenuRef mMenu;
};

}  // namespace Utilities
