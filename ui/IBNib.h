// Windows and menus from the nibs of the main bundle, with the settings the
// nib files write as text: a window's " Workarounds" menu of instructions,
// and instruction items inside menus that act on their neighbours.
#pragma once

#include "platform/HIToolbox/Nibs.h"
#include "ui/Menu.h"
#include "ui/Window.h"

#include <string>

class IBNib {
 public:
  // Fails the "mIBNibRef" check when the bundle has no nib of that name.
  explicit IBNib(const std::string& name);

  // The window with its workaround menu's instructions applied.
  Utilities::Window CreateWindow(const std::string& name) const;
  // The menu after its instruction items were applied and deleted.
  Utilities::Menu CreateMenu(const std::string& name) const;
  // The menu, made the menu bar's root.
  Utilities::Menu SetMenuBar(const std::string& name) const;

 private:
  IBNibRef mIBNibRef;
};
