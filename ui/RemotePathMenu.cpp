/*
 * Fills a menu by walking from a remote item up through its parents, one entry a level, then adds
 * the host as a disabled last entry.
 */
#include "ui/RemotePathMenu.h"

#include "core/Icon.h"
#include "remote/Protocol.h"

namespace {

const Utilities::Icon& HomeIcon() {
  static const Utilities::Icon icon =
      Utilities::Icon::FromBundleResource(FOUR_CHAR_CODE("QuLT"), FOUR_CHAR_CODE("HOME"), "home");
  return icon;
}

}  // namespace

void FillRemotePathMenu(const Utilities::MenuRef& menu, const ItemAccessSpec& item,
                        const std::optional<RemoteItemSpec>& home) {
  // If loading the icon throws, it does so here, while the menu still has its old items.
  HomeIcon();
  menu.clear();
  RemoteItemSpec current = item.GetRemoteItemSpec();
  while (true) {
    std::optional<RemoteItemSpec> parent = current.GetParentSpec();
    static const std::string kRoot = "/";
    const std::string name = current.GetName();
    // With an unnamed root, /pub/docs gives docs, pub and "/".
    Utilities::MenuItemRef entry = menu.Append(!parent && name.empty() ? kRoot : name, false);
    if (home && current == *home)
      entry.SetIcon(HomeIcon());
    else
      entry.SetIcon(current.GetInfo().GetIconRef());
    if (current.GetInfo().IsFolder() == true) {
      entry.SetCommandID(kRemotePathItemCommand);
      RemotePathItemSpecTag(entry).Set(ItemAccessSpec(current, item.GetSessionOptions()));
    }
    if (!parent) break;
    current = *parent;
  }
  // The loop ended on the topmost item, which supplies the host and protocol.
  Utilities::MenuItemRef server = menu.Append(current.GetHost(), false);
  server.Disable();
  server.SetIcon(current.GetProtocol().GetIconRef());
}
