/*
 * Keeps a run of menu items, bounded by two hidden marker items, in step with the windows it is
 * told about. Each item carries its WindowRef as a property, and no separate list is kept:
 * finding, choosing and removing a window all go through that property. Items are added without a
 * title, and the populate handler fills in text, mark and visibility when the menu is filled.
 * Initialize must come first, since windows added before it get no item. Two designated windows
 * are held in file-level variables instead, which their close handlers clear.
 */
#include "app/WindowMenu.h"

#include "platform/HIToolbox/ApplicationEvents.h"

#include "core/Assertions.h"
#include "scripting/ScriptRecording.h"
#include "ui/EventHandlers.h"
#include "ui/TranscriptWindow.h"

#include <optional>
#include <vector>

namespace {

using Utilities::MenuItemRef;

// Creator and tag together form the key of the item property that holds the WindowRef; having that
// property is what makes an item a window item.
constexpr OSType kItemWindowTag = FOUR_CHAR_CODE("WIND");
constexpr OSType kCreator = FOUR_CHAR_CODE("QuLT");

std::optional<Utilities::MenuRef> sWindowsMenu;
std::optional<::WindowRef> sShortcutListWindow;
std::optional<::WindowRef> sTranscriptWindow;
// True while UpdateWindowItems runs, so that a populate event arriving in the middle of it returns
// at once.
bool sUpdatingItems = false;

std::vector<EventHandlerRef>& Installed() {
  static std::vector<EventHandlerRef> installed;
  return installed;
}

// When the application's toolkit goes at exit.
void RemoveWindowMenu() {
  // The handlers go before the menu reference, so none of them can run against a menu already
  // given up. With sWindowsMenu empty, a later AddWindowItem or RemoveWindowItem does nothing.
  for (EventHandlerRef handler : Installed()) RemoveEventHandler(handler);
  Installed().clear();
  sWindowsMenu.reset();
}

// A function-local static is built on first use, so another module can set the hook whatever the
// order of static initialisation.
std::function<void()>& OpenShortcutsHook() {
  static std::function<void()> hook;
  return hook;
}

// The items between the markers: [first, last).
std::pair<MenuItemRef, MenuItemRef> WindowItems(const Utilities::MenuRef& menu) {
  // With no windows listed, the item after the opening marker is the closing marker, so first
  // equals last and loops over the range do nothing.
  MenuItemRef first = menu.GetItemWithCommandID(kCommandWindowItemsBegin) + 1;
  MenuItemRef last = menu.GetItemWithCommandID(kCommandWindowItemsEnd);
  return {first, last};
}

// A sheet takes the active state from its parent window, so the parent counts as active while its
// sheet is.
bool IsWindowOrSheetActive(const Utilities::WindowRef& window) {
  if (window.IsActive()) return true;
  std::optional<Utilities::WindowRef> sheet = window.GetSheet();
  return sheet && sheet->IsActive();
}

// Diamond for a collapsed window, check for the active one, none otherwise.
CharParameter ShownMark(const Utilities::WindowRef& window) {
  if (window.IsCollapsed()) return diamondMark;
  if (IsWindowOrSheetActive(window)) return checkMark;
  return noMark;
}

void UpdateWindowItems(Utilities::EventRef event) {
  if (sUpdatingItems || !sWindowsMenu) return;
  // Stays 0 when the event has no context parameter, and the update then goes ahead. Populating
  // for a key match or a command search displays nothing, so that work is skipped.
  UInt32 context = 0;
  if (GetEventParameter(event.Get(), kEventParamMenuContext, typeUInt32, nullptr, sizeof context, nullptr, &context) ==
          noErr &&
      (context & (kMenuContextKeyMatching | kMenuContextCommandIDSearch)) != 0)
    return;
  sUpdatingItems = true;
  try {
    // Everything between the markers must carry the window property, because GetWindowForItem is
    // called here without a check.
    auto [first, last] = WindowItems(*sWindowsMenu);
    for (MenuItemRef item = first; item != last; ++item) {
      Utilities::WindowRef window = GetWindowForItem(item);
      // A server's folder name is shown as it is: no mnemonics.
      item.SetText(window.GetTitle(), false);
      CharParameter mark = ShownMark(window);
      // The bullet is used only if no other mark applies: a modified window that is active shows
      // the check, and a collapsed one the diamond.
      if (mark == noMark && window.IsModified()) mark = kWindowItemBulletMark;
      item.SetMark(mark);
      item.Show(window.IsVisible());
    }
    // Comes after the loop because which separators are redundant depends on the items just shown
    // or hidden.
    sWindowsMenu->HideRedundantSeparators();
  } catch (...) {
    // Without this reset, one exception would leave the flag set and every later update would
    // return at its first line.
    sUpdatingItems = false;
    throw;
  }
  sUpdatingItems = false;
}

void MarkDesignated(const MenuItemRef& item, const std::optional<::WindowRef>& designated) {
  item.SetMark(designated ? ShownMark(Utilities::WindowRef(*designated)) : noMark);
}

// Returning false leaves an item to other handlers; that happens only for items that have another
// command and no window property.
bool UpdateWindowMenuCommandStatus(const HICommandExtended& command, const MenuItemRef& item) {
  switch (command.commandID) {
    case kCommandShowTranscript:
      item.Enable();
      MarkDesignated(item, sTranscriptWindow);
      return true;
    case kCommandShowShortcuts:
      item.Enable();
      // Without a shortcuts window the mark is cleared in whichever menu the item is. With one,
      // only the item in the Window menu is marked, and an item with the same command elsewhere
      // keeps the mark it has.
      if (!sShortcutListWindow)
        item.SetMark(noMark);
      else if (sWindowsMenu && item.GetMenu() == *sWindowsMenu)
        MarkDesignated(item, sShortcutListWindow);
      return true;
    default:
      if (!IsWindowItem(item)) return false;
      item.Enable();
      return true;
  }
}

bool HandleSelectWindowCommand(const MenuItemRef& item) {
  if (!IsWindowItem(item)) return false;
  ChooseWindow(item);
  return true;
}

bool ShowTranscriptCommand() {
  TextWindowRef transcript = transcript_window();
  transcript.Show();
  // Both ends of the selection are at the end of the text, so it is an insertion point there, and
  // ShowSelection scrolls to the last lines.
  transcript.SetSelection(kTXNEndOffset, kTXNEndOffset);
  transcript.ShowSelection();
  transcript.Select();
  RecordOpenWindow(FOUR_CHAR_CODE("cQWF"));
  return true;
}

bool ShowShortcutsCommand() {
  if (!sShortcutListWindow) {
    if (!OpenShortcutsHook()) return false;
    OpenShortcutsHook()();
    // The hook is expected to designate its window through SetShortcutListWindow. If it did not,
    // the command still counts as handled, though nothing is shown or recorded.
    if (!sShortcutListWindow) return true;
  }
  Utilities::WindowRef window(*sShortcutListWindow);
  window.Show();
  window.Select();
  RecordOpenWindow(FOUR_CHAR_CODE("cQWE"));
  return true;
}

}  // namespace

void Initialize(const Utilities::EventTarget& application, const Utilities::MenuRef& menu) {
  QUOLT_ASSERT(not sWindowsMenu);
  // The markers are there only to be found.
  menu.GetItemWithCommandID(kCommandWindowItemsBegin).Hide();
  menu.GetItemWithCommandID(kCommandWindowItemsEnd).Hide();
  std::vector<EventHandlerRef>& installed = Installed();
  installed.push_back(Utilities::InstallMenuCommandUpdateHandler(application, UpdateWindowMenuCommandStatus));
  installed.push_back(Utilities::InstallMenuCommandHandler(
      application, kCommandSelectWindow,
      [](const HICommandExtended&, const MenuItemRef& item) { return HandleSelectWindowCommand(item); }));
  installed.push_back(application.InstallCommandHandler(
      kCommandShowTranscript, [](const HICommandExtended&) { return ShowTranscriptCommand(); }));
  installed.push_back(application.InstallCommandHandler(
      kCommandShowShortcuts, [](const HICommandExtended&) { return ShowShortcutsCommand(); }));
  // Returns false so that other populate handlers of this menu still run.
  installed.push_back(
      Utilities::InstallMenuPopulateHandler(application, menu, [](Utilities::MenuRef, Utilities::EventRef event) {
        UpdateWindowItems(event);
        return false;
      }));
  sWindowsMenu = menu;
  AddApplicationTeardownRoutine(RemoveWindowMenu);
}

void AddWindowItem(const Utilities::WindowRef& window) {
  // A window designated before it is added is turned away here; one designated afterwards loses
  // its item in SetShortcutListWindow or SetTranscriptWindow. Either order gives the same menu.
  if ((sShortcutListWindow && *sShortcutListWindow == window.Get()) ||
      (sTranscriptWindow && *sTranscriptWindow == window.Get()))
    return;
  if (!sWindowsMenu) return;
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowClosed>(window, [](Utilities::WindowRef closed) {
    RemoveWindowItem(closed);
    // Other closing handlers of the window still run.
    return false;
  });
  MenuItemRef end = sWindowsMenu->GetItemWithCommandID(kCommandWindowItemsEnd);
  MenuItemRef item = sWindowsMenu->insert(end, "", false);
  item.SetProperty<::WindowRef>(kCreator, kItemWindowTag, window.Get());
  item.SetCommandID(kCommandSelectWindow);
}

void RemoveWindowItem(const Utilities::WindowRef& window) {
  if (!sWindowsMenu) return;
  auto [first, last] = WindowItems(*sWindowsMenu);
  // Returns right after the erase: the items behind it move up, so last no longer fits. With
  // markers at 5 and 8, erasing item 6 moves the closing marker to 7. A window without an item is
  // simply not found.
  for (MenuItemRef item = first; item != last; ++item) {
    if (item.GetProperty<::WindowRef>(kCreator, kItemWindowTag) != window.Get()) continue;
    sWindowsMenu->erase(item);
    return;
  }
}

void SetShortcutListWindow(const Utilities::WindowRef& window) {
  RemoveWindowItem(window);
  sShortcutListWindow = window.Get();
  // Forgotten when it closes, so that the item never names a dead window.
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowClosed>(window, [](Utilities::WindowRef closed) {
    // The comparison matters when another window has been designated since: closing the earlier
    // one must not forget the newer.
    if (sShortcutListWindow && *sShortcutListWindow == closed.Get()) sShortcutListWindow.reset();
    return false;
  });
}

void SetTranscriptWindow(const Utilities::WindowRef& window) {
  RemoveWindowItem(window);
  sTranscriptWindow = window.Get();
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowClosed>(window, [](Utilities::WindowRef closed) {
    if (sTranscriptWindow && *sTranscriptWindow == closed.Get()) sTranscriptWindow.reset();
    return false;
  });
}

bool IsWindowItem(const MenuItemRef& item) {
  // The index is checked first, so the property is asked for only at a position the menu has, from
  // 1 to its item count.
  return item.GetIndex() >= 1 && item.GetIndex() <= item.GetMenu().CountItems() &&
         item.HasProperty(kCreator, kItemWindowTag);
}

// The item must belong to the Window menu and carry the property; callers outside the marker range
// check IsWindowItem first.
Utilities::WindowRef GetWindowForItem(const MenuItemRef& item) {
  QUOLT_ASSERT(sWindowsMenu && item.GetMenu() == *sWindowsMenu);
  return Utilities::WindowRef(item.GetProperty<::WindowRef>(kCreator, kItemWindowTag));
}

void ChooseWindow(const MenuItemRef& item) {
  QUOLT_ASSERT(IsWindowItem(item));
  GetWindowForItem(item).Select(false);
}

// Replaces any earlier hook; an empty function takes it away again.
void SetOpenShortcutsWindowHook(std::function<void()> open) { OpenShortcutsHook() = std::move(open); }
bool OpenShortcutsWindowHookInstalled() { return bool(OpenShortcutsHook()); }
