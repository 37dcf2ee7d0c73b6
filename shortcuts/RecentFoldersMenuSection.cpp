/*
 * Lists the folders with cached listings for the host and user of the window in front, and opens
 * the one chosen. One populate handler on the application empties the section and refills it from
 * a map that ties each window to its transfer window. A chosen folder takes two steps: the menu
 * handler posts a copy of the command to the event queue, and a second handler on the window reads
 * the path from the item and opens it. The path travels as a property of the item, apart from the
 * text shown.
 */
#include "shortcuts/RecentFoldersMenuSection.h"

#include "core/Icon.h"
#include "core/TextEncodings.h"
#include "engine/ConnectionStates.h"
#include "engine/OpenTyped.h"
#include "net/ListingCache.h"
#include "platform/HIToolbox/MacWindows.h"
#include "platform/MemoryManager/MacMemory.h"
#include "prefs/Preferences.h"
#include "shortcuts/MenuSectionSupport.h"
#include "ui/CarbonStatus.h"
#include "ui/DataTag.h"
#include "ui/EventHandlers.h"
#include "windows/transfer/TransferToolbar.h"
#include "windows/transfer/TransferWindowObject.h"

#include <QApplication>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr MenuCommand kSectionStart = FOUR_CHAR_CODE("DIR{");
constexpr MenuCommand kSectionEnd = FOUR_CHAR_CODE("}DIR");
constexpr MenuCommand kRecentFoldersMenu = FOUR_CHAR_CODE("DIRm");
constexpr MenuCommand kGoToFolder = FOUR_CHAR_CODE("SDR!");
constexpr MenuCommand kForgetFolders = FOUR_CHAR_CODE("-DR!");
// The folder an item stands for, whatever its text shows.
constexpr OSType kFolderPathTag = FOUR_CHAR_CODE("SDRp");

// Each flag stops its own function from being entered again while it works on the section. They
// are separate because the emptying calls the filling.
bool sEmptyingSection = false;
bool sFillingSection = false;

const Utilities::Icon& HomeFolderIcon() {
  static const Utilities::Icon icon =
      Utilities::Icon::FromBundleResource(FOUR_CHAR_CODE("QuLT"), FOUR_CHAR_CODE("HOUS"), "home");
  return icon;
}

const Utilities::Icon& FolderIcon() {
  static const Utilities::Icon icon =
      Utilities::Icon::FromCreatorAndType(FOUR_CHAR_CODE("macs"), FOUR_CHAR_CODE("fldr"));
  return icon;
}

// What the filling needs to know of a window. The pointer is not owned and is dereferenced at each
// filling, so it must stay valid as long as the entry does. With enabled false the folders are
// still listed, but dimmed.
struct WindowLayer {
  TransferWindow* tw;
  bool enabled;
};

// The window layers by the window (or sheet) they were installed on.
std::map<::WindowRef, WindowLayer>& WindowLayers() {
  static std::map<::WindowRef, WindowLayer> layers;
  return layers;
}

// The window whose layer fills the section: the one the menu's commands go
// to.
::WindowRef FocusWindow() {
  // An active widget that has no window of its own falls through to the front window.
  if (QWidget* active = QApplication::activeWindow())
    if (::WindowRef window = QuoltExistingWindowOfWidget(active)) return window;
  return FrontWindow();
}

bool FillForWindow(const WindowLayer& layer, const Utilities::MenuRef& menu) {
  if (sFillingSection) return false;
  bool saved = std::exchange(sFillingSection, true);
  try {
    Utilities::MenuItemRef position = EraseMenuSection(menu, kSectionStart, kSectionEnd);
    const Utilities::MenuRef& section = position.GetMenu();
    TransferWindow* tw = layer.tw;
    const SInt16 state = tw->quolt_state;
    // Nothing is listed for a window that isn't connected. A connected one that is in neither idle
    // state gets its folders only when PowerUserAsync is on.
    if (state != NOT_CONNECTED && (PowerUserAsync.Get() || state == IDLE || state == IDLE_DISC)) {
      Handle block = NewHandle(0);
      if (block == nullptr) throw std::bad_alloc();
      std::vector<std::string> paths;
      // The block comes back as paths laid end to end, each closed by a zero byte; an empty path
      // or the end of the block finishes the list.
      cached_listing_paths(tw->host, tw->user, block);
      const char* text = *block;
      const char* end = text + GetHandleSize(block);
      while (text < end && *text != '\0') {
        // The length is bounded by the bytes left, so a last path without its zero byte isn't read
        // past the block. For "/a", 0, "/b", 0, 0 the text moves from offset 0 to 3 to 6, where
        // the empty path ends the loop.
        const size_t length = strnlen(text, size_t(end - text));
        paths.emplace_back(text, length);
        text += length + 1;
      }
      // The paths have been copied into strings by now; text and end point into the block and must
      // not be used after this.
      DisposeHandle(block);
      for (const std::string& path : paths) {
        // A server's path shows as it is: no mnemonics.
        Utilities::MenuItemRef item = section.insert(position, UTF8OrMacRomanToUTF8(path), false);
        if (!layer.enabled) item.Disable();
        item.SetCommandID(kGoToFolder);
        // Stores the path's own bytes. The item's text may have been converted from Mac Roman, and
        // would then no longer be the name the server knows.
        Utilities::MenuItemExternalProperty(item, FOUR_CHAR_CODE("QuLT"), kFolderPathTag)
            .Set(ByteCount(path.size()), path.data());
        // The comparison is exact: with a home of "/home/u", the path "/home/u/" gets the plain
        // folder icon.
        item.SetIcon(path == tw->home_dir ? HomeFolderIcon() : FolderIcon());
        ++position;
      }
    }
    section.HideRedundantSeparators();
  } catch (...) {
    sFillingSection = saved;
    throw;
  }
  sFillingSection = saved;
  return false;
}

// Empties the section before looking for a layer, so a front window without one leaves it empty
// and doesn't show another window's folders.
bool EmptyRecentFoldersSection(const Utilities::MenuRef& menu) {
  if (sEmptyingSection) return false;
  bool saved = std::exchange(sEmptyingSection, true);
  try {
    EraseMenuSection(menu, kSectionStart, kSectionEnd).GetMenu().HideRedundantSeparators();
    auto found = WindowLayers().find(FocusWindow());
    if (found != WindowLayers().end()) FillForWindow(found->second, menu);
  } catch (...) {
    sEmptyingSection = saved;
    throw;
  }
  sEmptyingSection = saved;
  return true;
}

// Reads back the path stored by FillForWindow. The item's text serves only when the property or
// its stored value is absent.
std::string FolderOfItem(const Utilities::MenuItemRef& item) {
  Utilities::MenuItemExternalProperty property(item, FOUR_CHAR_CODE("QuLT"), kFolderPathTag);
  if (!property.Exists()) return item.GetText();
  const UInt32 id = property.GetStorageID();
  const Utilities::MenuItemStorage& storage = Utilities::GetItemExternalPropertyData(id);
  const auto value = storage.properties.find({FOUR_CHAR_CODE("QuLT"), kFolderPathTag});
  return value != storage.properties.end() && value->second ? std::string(value->second->begin(), value->second->end())
                                                            : item.GetText();
}

}  // namespace

namespace {

// The section of the menu, filled afresh for the window in front each time
// it opens.
EventHandlerRef InstallSectionFilling(const Utilities::EventTarget& target, const Utilities::MenuRef& menu) {
  HideMenuSectionMarkers(menu, kSectionStart, kSectionEnd);
  return Utilities::InstallMenuPopulateHandler(
      target, menu, [](const Utilities::MenuRef& opened) { return EmptyRecentFoldersSection(opened); });
}

}  // namespace

std::vector<EventHandlerRef> InstallEmptyRecentFoldersMenu(const Utilities::EventTarget& target,
                                                           const Utilities::MenuRef& menu) {
  std::vector<EventHandlerRef> installed;
  // The application's own answer is to dim the item; a window layer has its own handler for this
  // command, which decides by the cache.
  installed.push_back(Utilities::InstallMenuCommandUpdateHandler(
      target, kForgetFolders, [](const HICommandExtended&, const Utilities::MenuItemRef& item) {
        item.Disable();
        return true;
      }));
  installed.push_back(InstallSectionFilling(target, menu));
  return installed;
}

void InstallRecentFoldersMenu(const Utilities::WindowRef& target, const Utilities::MenuRef&, TransferWindow* tw,
                              bool enabled) {
  const ::WindowRef window = target.Get();
  // A second installation on the same window replaces its entry.
  WindowLayers()[window] = WindowLayer{tw, enabled};
  // The entry goes with the window, so FocusWindow can't lead the filling to a pointer left from a
  // disposed one.
  target.AddDisposeAction([window] { WindowLayers().erase(window); });

  Utilities::InstallMenuCommandUpdateHandler(target, kGoToFolder, [](const HICommandExtended&) { return true; });
  Utilities::InstallMenuCommandUpdateHandler(target, kForgetFolders,
                                             [tw](const HICommandExtended&, const Utilities::MenuItemRef& item) {
                                               // A result of 0 enables the item, any other dims it.
                                               item.Enable(no_cached_listings(tw->host, tw->user) == 0);
                                               return true;
                                             });
  // The reposted choice: the menu has closed by the time it comes.
  target.InstallCommandHandler([tw](const HICommandExtended& command) {
    if (command.commandID != kGoToFolder || command.source.menu.menuRef == nullptr) return false;
    // The path is read only now, through the menu reference and index carried in the command, so
    // the item must still be at that index.
    Utilities::MenuItemRef item(Utilities::MenuRef(command.source.menu.menuRef), command.source.menu.menuItemIndex);
    open_path_or_url(tw, FolderOfItem(item), false, false, false);
    return true;
  });
  // Posts the choice instead of opening the folder here, while the menu may still be closing.
  Utilities::InstallMenuCommandHandler(target, kGoToFolder, [tw](const HICommandExtended& command) {
    Utilities::Event copy = Utilities::Event::Create(kEventClassCommand, kEventCommandProcess);
    HICommandExtended reposted = command;
    // Only the from-menu flag is cleared. The menu reference and index stay in the copy, because
    // the command handler above declines a command without a menu and finds the item by them.
    reposted.attributes &= ~UInt32(kHICommandFromMenu);
    SetEventParameter(copy.Get(), kEventParamDirectObject, typeHICommand, sizeof reposted, &reposted);
    auto* object = dynamic_cast<TransferWindowObject*>(tw->window.get());
    if (object == nullptr) return false;
    // The copy is addressed to the transfer window itself, even when this layer sits on a sheet.
    EventTargetRef window = object->nib_window.GetEventTarget();
    SetEventParameter(copy.Get(), kEventParamPostTarget, typeEventTargetRef, sizeof window, &window);
    Utilities::ThrowIfOSStatus(PostEventToQueue(GetMainEventQueue(), copy.Get(), kEventPriorityStandard));
    return true;
  });
  Utilities::InstallMenuCommandHandler(target, kForgetFolders, [tw](const HICommandExtended&) {
    // The cache is keyed by host and user, so another window on the same account loses these
    // folders too.
    remove_cached_listings(tw->host, tw->user);
    return true;
  });
}

namespace {

std::vector<EventHandlerRef>& Installed() {
  static std::vector<EventHandlerRef> installed;
  return installed;
}

// When the application's toolkit goes at exit.
void RemoveRecentFoldersMenuSection() {
  for (EventHandlerRef handler : Installed()) RemoveEventHandler(handler);
  Installed().clear();
}

}  // namespace

void install_recent_folders_menu_section() {
  const Utilities::EventTarget application = Utilities::EventTarget::GetApplicationTarget();
  // The assignment replaces the whole vector, so the toolbar menu's handler has to be added after
  // it.
  Installed() =
      InstallEmptyRecentFoldersMenu(application, Utilities::Menu::RootMenu().GetSubmenuOfCommand(kRecentFoldersMenu));
  // The toolbars' Recent item shows the same section: it opens on the window
  // in front, whose layer fills it and takes its commands.
  Installed().push_back(InstallSectionFilling(application, transfer_toolbar_directories_menu()));
  AddApplicationTeardownRoutine(RemoveRecentFoldersMenuSection);
}

void install_recent_folders_window_layer(const Utilities::WindowRef& target, const Utilities::WindowRef& parent,
                                         bool window) {
  // The transfer window is taken from the parent's reference constant because target may be a
  // sheet. If that is zero, no layer is installed. The window argument becomes the layer's enabled
  // flag.
  auto* tw = reinterpret_cast<TransferWindow*>(GetWRefCon(parent.Get()));
  if (tw != nullptr)
    InstallRecentFoldersMenu(target, Utilities::Menu::RootMenu().GetSubmenuOfCommand(kRecentFoldersMenu), tw, window);
}
