// Toolbars as values: ToolbarRef names a toolbar without owning it (a
// window's), Toolbar owns one reference to it.
#pragma once

#include "platform/HIToolbox/Toolbars.h"
#include "ui/EventTarget.h"

#include <functional>
#include <string>

namespace Utilities {

class ToolbarRef : public EventTarget {
 public:
  explicit ToolbarRef(HIToolbarRef toolbar) : EventTarget(HIObjectGetEventTarget(toolbar)), mToolbar(toolbar) {}

  HIToolbarRef Get() const { return mToolbar; }
  bool operator==(const ToolbarRef& other) const { return mToolbar == other.mToolbar; }
  bool operator!=(const ToolbarRef& other) const { return !(*this == other); }

  // The items in order.
  void ForEachItem(const std::function<void(HIToolbarItemRef)>& function) const;
  // Every item of that identifier gets the texts.
  void SetItemHelpText(const std::string& identifier, const std::string& text, const std::string& longText) const;

 protected:
  HIToolbarRef mToolbar;
};

class Toolbar : public ToolbarRef {
 public:
  static Toolbar Create(const std::string& identifier, OptionBits attributes);

  // Another reference to the toolbar.
  explicit Toolbar(const ToolbarRef& toolbar);
  Toolbar(const Toolbar& other) : Toolbar(static_cast<const ToolbarRef&>(other)) {}
  Toolbar& operator=(const Toolbar&) = delete;
  ~Toolbar();

 private:
  // Adopts the creation reference.
  struct Adopt {};
  Toolbar(HIToolbarRef created, Adopt) : ToolbarRef(created) {}
};

// The identifier of a toolbar item.
std::string GetToolbarItemIdentifier(HIToolbarItemRef item);

}  // namespace Utilities
