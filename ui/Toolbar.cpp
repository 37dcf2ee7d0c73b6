/*
 * Walks a toolbar's items, sets their help texts and manages the reference an owning toolbar
 * holds. SetItemHelpText goes through ForEachItem and compares identifiers as UTF-8. A Toolbar
 * either adopts the reference from creation or retains one of its own, and its destructor releases
 * that one.
 */
#include "ui/Toolbar.h"

#include "core/Assertions.h"
#include "core/CFObject.h"
#include "ui/CarbonStatus.h"

namespace Utilities {

void ToolbarRef::ForEachItem(const std::function<void(HIToolbarItemRef)>& function) const {
  CFArrayRef items = nullptr;
  ThrowIfOSStatus(HIToolbarCopyItems(mToolbar, &items));
  // The copied array is ours to release, also when the function throws midway.
  Whisper::MCFObject<CFArrayRef> held(items, true);
  for (CFIndex i = 0, count = CFArrayGetCount(items); i < count; ++i)
    function(static_cast<HIToolbarItemRef>(const_cast<void*>(CFArrayGetValueAtIndex(items, i))));
}

void ToolbarRef::SetItemHelpText(const std::string& identifier, const std::string& text,
                                 const std::string& longText) const {
  Whisper::MCFObject<CFStringRef> shortText = Whisper::MakeCFString(text);
  Whisper::MCFObject<CFStringRef> longerText = Whisper::MakeCFString(longText);
  ForEachItem([&](HIToolbarItemRef item) {
    // A failure throws out of the walk, so later items keep their old texts.
    if (GetToolbarItemIdentifier(item) == identifier)
      ThrowIfOSStatus(HIToolbarItemSetHelpText(item, shortText.Get(), longerText.Get()));
  });
}

Toolbar Toolbar::Create(const std::string& identifier, OptionBits attributes) {
  HIToolbarRef toolbar = nullptr;
  ThrowIfOSStatus(HIToolbarCreate(Whisper::MakeCFString(identifier).Get(), attributes, &toolbar));
  // No retain here: creation already gave the one reference that the destructor releases.
  return Toolbar(toolbar, Adopt{});
}

Toolbar::Toolbar(const ToolbarRef& toolbar) : ToolbarRef(toolbar) {
  QUOLT_ASSERT(mToolbar != nullptr);
  CFRetain(mToolbar);
}

Toolbar::~Toolbar() { CFRelease(mToolbar); }

std::string GetToolbarItemIdentifier(HIToolbarItemRef item) {
  CFStringRef identifier = nullptr;
  ThrowIfOSStatus(HIToolbarItemCopyIdentifier(item, &identifier));
  Whisper::MCFObject<CFStringRef> held(identifier, true);
  return CFStringToUTF8(held.Get());
}

}  // namespace Utilities
