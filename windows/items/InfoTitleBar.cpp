// The Info window's title bar works like a document's: a Ctrl-click on the
// icon or the name shows the item's folders, and the icon drags out a
// shortcut document for the window's items.
#include "core/Errors.h"
#include "core/LocalizedText.h"
#include "files/FilesAndForks.h"
#include "platform/HIToolbox/Drags.h"
#include "remote/Shortcut.h"
#include "ui/CarbonStatus.h"
#include "ui/EventHandlers.h"
#include "ui/RemotePathMenu.h"
#include "ui/ShortcutDrag.h"
#include "windows/items/InfoWindowParts.h"

#include <QDrag>
#include <QMimeData>
#include <QPointer>
#include <QWidget>

#include <boost/format.hpp>

using namespace info_window;

namespace {

using PathMenuTag = Utilities::WindowPropertyTag<std::shared_ptr<Utilities::Menu>>;

constexpr DragItemRef kProxyDragItem = FOUR_CHAR_CODE("prxy");

// Drag data is open to every program: no password goes with it.
ItemAccessSpec WithoutPassword(const ItemAccessSpec& spec) {
  const RemoteItemSpec& item = spec.GetRemoteItemSpec();
  RemoteItemSpec bare(item.GetProtocol(), item.GetHost(), item.GetPort(), item.GetUser(), std::nullopt, item.GetPath());
  return ItemAccessSpec(RemoteItemSpec(bare, item.GetInfo()), spec.GetSessionOptions());
}

// The document's name: after the single item, else after the host. The
// item's name comes from a server and becomes a local name: a "/" in it
// would name another folder.
std::string ShortcutFileName(const std::vector<ItemAccessSpec>& items) {
  std::string name;
  if (items.size() == 1 && !items.front().GetRemoteItemSpec().GetName().empty())
    name = (boost::format(Localize("%1% shortcut",
                                   "Info window: default single item proxy icon drag shortcut file "
                                   "name; %1% = file or folder name")) %
            items.front().GetRemoteItemSpec().GetName())
               .str();
  else
    name = (boost::format(
                Localize("%1% shortcut", "Info window: default proxy icon drag shortcut file name; %1% = hostname")) %
            items.front().GetRemoteItemSpec().GetHost())
               .str();
  for (char& c : name)
    if (c == '/' || c == '\0') c = ':';
  return name;
}

// Writes the shortcut document into the private temporary folder, under a
// name no other file there has, when a receiver first asks for the file.
OSErr SendProxyShortcutFile(const std::vector<ItemAccessSpec>& items, FlavorType type, DragItemRef item, DragRef drag) {
  if (type != kDragPromisedFlavor) return cantGetFlavorErr;
  try {
    FSVolumeRefNum volume = kOnSystemDisk;
    SInt32 folder = 0;
    if (OSErr status = getChewableFolder(&volume, &folder); status != noErr) ThrowWithReport(OSError(status));
    FSSpec document;
    WriteShortcutDocument(items, volume, folder, ShortcutFileName(items), false, &document);
    if (OSErr status = SetDragItemFlavorData(drag, item, kDragPromisedFlavor, &document, sizeof document, 0);
        status != noErr)
      ThrowWithReport(OSError(status));
    notifyFolderChanged(volume, folder);
    return noErr;
  } catch (const OSError& error) {
    LogCurrentException();
    return OSErr(error.Number());
  } catch (...) {
    LogCurrentException();
    return ioErr;
  }
}

bool OnPathSelect(const Utilities::WindowRef& window, Utilities::EventRef event) {
  std::optional<std::shared_ptr<Utilities::Menu>> menu = PathMenuTag(window, kCreator, kPathMenuTag).Get();
  if (!menu || !*menu) return false;
  event.SetParameter<Utilities::eventParamMenuRef>(**menu);
  return true;
}

bool OnProxyBeginDrag(const Utilities::WindowRef& window) {
  DragRef drag = NewInfoWindowProxyDrag(window);
  QWidget* source = QuoltWidgetOfWindow(window.Get());
  auto* qdrag = new QDrag(source);
  qdrag->setMimeData(QuoltNewMimeDataFromDrag(drag));
  qdrag->exec(Qt::CopyAction, Qt::CopyAction);
  DisposeDrag(drag);
  return true;
}

}  // namespace

namespace info_window {

void FillPathMenu(const Utilities::WindowRef& window, const InfoWindowContents& contents, const std::string& title) {
  auto menu = std::make_shared<Utilities::Menu>(MenuID(129), MenuAttributes(0));
  const bool several = contents.items.size() > 1;
  FillRemotePathMenu(*menu, several ? contents.location : contents.items.front(), contents.home.GetRemoteItemSpec());
  if (several) {
    Utilities::MenuItemRef first = menu->insert(menu->begin(), title, false);
    first.SetIcon(MultipleItemsIcon());
  }
  PathMenuTag(window, kCreator, kPathMenuTag).Set(menu);
}

void InstallTitleBarHandlers(const Utilities::WindowRef& window) {
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowPathSelect>(
      window, [](Utilities::WindowRef selected, Utilities::EventRef event) { return OnPathSelect(selected, event); });
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowProxyBeginDrag>(
      window, [](Utilities::WindowRef dragged) { return OnProxyBeginDrag(dragged); });
}

}  // namespace info_window

DragRef NewInfoWindowProxyDrag(const Utilities::WindowRef& window) {
  std::vector<ItemAccessSpec> items;
  for (const ItemAccessSpec& item : InfoWindowContentsOf(window).items_relative) items.push_back(WithoutPassword(item));
  DragRef drag = nullptr;
  Utilities::ThrowIfOSStatus(NewDrag(&drag));
  try {
    AddItemAccessSpecsToDragItem(items, drag, kProxyDragItem, false, true);
    Utilities::ThrowIfOSStatus(
        QuoltSetDragItemSendFunction(drag, kProxyDragItem, [items](FlavorType type, DragItemRef item, DragRef of) {
          return SendProxyShortcutFile(items, type, item, of);
        }));
    QuoltSetDragSource(drag, QuoltWidgetOfWindow(window.Get()));
  } catch (...) {
    DisposeDrag(drag);
    throw;
  }
  return drag;
}
