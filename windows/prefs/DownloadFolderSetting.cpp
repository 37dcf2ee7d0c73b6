// The download folder pop-up: the Desktop, Documents and home folders, the
// folders chosen while the program runs, no download folder (ask each
// time), and a sheet to choose another folder.
#include "core/LocalizedText.h"
#include "files/Alias.h"
#include "files/FileRef.h"
#include "platform/Files/Files.h"
#include "platform/Files/Folders.h"
#include "platform/HIToolbox/Cursors.h"
#include "prefs/Preferences.h"
#include "scripting/ScriptRecording.h"
#include "ui/DataTag.h"
#include "ui/Drag.h"
#include "ui/EventHandlers.h"
#include "ui/NavigationServices.h"
#include "windows/prefs/PreferencesWindowParts.h"

#include <optional>
#include <vector>

namespace prefs_window {

namespace {

// Every folder item carries this same command, so the alias in its FolderTag is what tells one
// folder from another.
constexpr UInt32 kFolderItem = FOUR_CHAR_CODE("DNLD");
constexpr UInt32 kNoFolder = FOUR_CHAR_CODE("DNLN");
constexpr UInt32 kOtherFolder = FOUR_CHAR_CODE("DNLO");
// Commands of the marker items around the two sections that a rebuild empties and refills. The
// markers must stay in the menu, since new items are placed by them.
constexpr UInt32 kBuiltInBegin = FOUR_CHAR_CODE("BLT{"), kBuiltInEnd = FOUR_CHAR_CODE("}BLT");
constexpr UInt32 kUserBegin = FOUR_CHAR_CODE("USR{"), kUserEnd = FOUR_CHAR_CODE("}USR");
// 'DLDƒ', its last character the Mac Roman florin.
constexpr OSType kFolderTag = (OSType('D') << 24) | (OSType('L') << 16) | (OSType('D') << 8) | 0xC4;

using FolderTag = Utilities::MenuItemPropertyTag<kCreator, kFolderTag, Utilities::Alias>;

// The folders chosen while the program runs, oldest first.
std::vector<Utilities::Alias>& ChosenDownloadFolders() {
  // One list for the whole run, held in memory only; RebuildDownloadFolderMenu is what adds to it.
  static std::vector<Utilities::Alias> chosen;
  return chosen;
}

// Takes out what lies strictly between the two markers. The range begins one past the first and
// stops before the second, so both survive; with the markers side by side its ends are equal and
// nothing is erased.
void EraseSection(const Utilities::MenuRef& menu, UInt32 begin, UInt32 end) {
  Utilities::MenuItemRef first = menu.GetItemWithCommandID(begin) + 1;
  Utilities::MenuItemRef last = menu.GetItemWithCommandID(end);
  if (first != last) menu.erase(first, last);
}

// Places the item directly before the end marker, so folders keep the order of the calls: A, then
// B, gives A, B, marker.
void InsertFolder(const Utilities::MenuRef& menu, UInt32 end, const Utilities::FileRef& folder,
                  const Utilities::Alias& alias) {
  // A folder's name comes from the disk: shown as it is.
  Utilities::MenuItemRef item = menu.insert(menu.GetItemWithCommandID(end), folder.GetDisplayName(), false);
  item.SetIcon(folder.GetIcon());
  FolderTag(item).Set(alias);
  item.SetCommandID(kFolderItem);
}

void UseDownloadFolderSetting(bool on) {
  UseDownloadFolder.Set(on);
  RecordSetPropertyEvent(FOUR_CHAR_CODE("pUDF"), on);
}

// The rebuild comes last because it reads both the folder and the switch stored before it.
void UseFolder(const Utilities::WindowRef& window, const Utilities::FileRef& folder) {
  DownloadFolder.Set(Utilities::Alias(folder));
  RecordSetPropertyEvent(FOUR_CHAR_CODE("pDDr"), folder.GetFSSpec());
  UseDownloadFolderSetting(true);
  RebuildDownloadFolderMenu(window);
}

// Every item a file of this system's, the first a folder.
std::optional<Utilities::FileRef> DroppedFolder(const Utilities::DragRef& drag) {
  const UInt16 count = drag.CountItems();
  if (count == 0) return std::nullopt;
  for (UInt16 index = 1; index <= count; ++index)
    if (!drag.GetItem(index).HasFlavor(kDragFlavorTypeHFS)) return std::nullopt;
  // The other items only had to be files; the first alone supplies the folder.
  const HFSFlavor flavor = drag.GetItem(1).GetHFSFlavor();
  FSRef ref;
  if (FSpMakeFSRef(&flavor.fileSpec, &ref) != noErr) return std::nullopt;
  // An alias to a folder counts as that folder: the call replaces ref with the target and reports
  // whether it is a folder. kResolveAliasFileNoUI keeps dialogs from appearing in the middle of a
  // drag.
  Boolean folder = false, aliased = false;
  if (FSResolveAliasFileWithMountFlags(&ref, true, &folder, &aliased, kResolveAliasFileNoUI) != noErr || !folder)
    return std::nullopt;
  return Utilities::FileRef(ref, true);
}

}  // namespace

void InstallDownloadFolderDropTarget(const Utilities::WindowRef& window) {
  Utilities::ControlRef popup = ControlOf(window, kDownloadFolderPopup);
  popup.SetDragTrackingEnabled(true);
  Utilities::InstallDragEnterHandler(popup, [](const Utilities::ControlRef&, const Utilities::DragRef& drag) {
    if (!DroppedFolder(drag)) return false;
    SetThemeCursor(kThemeAliasArrowCursor);
    return true;
  });
  // The drag is tested afresh on receipt. The window is captured by value, because the handler
  // runs after this function has returned.
  Utilities::InstallDragReceiveHandler(popup, [window](const Utilities::ControlRef&, const Utilities::DragRef& drag) {
    const std::optional<Utilities::FileRef> folder = DroppedFolder(drag);
    if (!folder) return false;
    UseFolder(window, *folder);
    SetThemeCursor(kThemeArrowCursor);
    return true;
  });
  Utilities::InstallDragLeaveHandler(popup, [] {
    SetThemeCursor(kThemeArrowCursor);
    return true;
  });
}

void RebuildDownloadFolderMenu(const Utilities::WindowRef& window) {
  Utilities::ControlRef popup = ControlOf(window, kDownloadFolderPopup);
  Utilities::MenuRef menu = popup.GetMenu();
  const bool used = UseDownloadFolder.Get();
  // Read only when in use: the setting's default makes the Desktop folder.
  const std::optional<Utilities::FileRef> current =
      used ? DownloadFolder.Get().Resolve() : std::optional<Utilities::FileRef>();
  // The current folder once an item for it is in the menu. It stays empty while no download folder
  // is used or the stored one cannot be resolved.
  std::optional<Utilities::FileRef> remembered;
  auto remember = [&](const Utilities::FileRef& folder) {
    if (used && current && folder == *current) remembered = folder;
  };

  EraseSection(menu, kBuiltInBegin, kBuiltInEnd);
  // Only the ones there are: showing the list makes no folder.
  for (OSType type : {OSType(kDownloadsFolderType), OSType(kDesktopFolderType), OSType(kDocumentsFolderType),
                      OSType(kCurrentUserFolderType)}) {
    const std::optional<Utilities::FileRef> folder = Utilities::FileRef::FindFolderIfExists(kUserDomain, type, false);
    if (!folder) continue;
    InsertFolder(menu, kBuiltInEnd, *folder, Utilities::Alias(*folder));
    remember(*folder);
  }
  EraseSection(menu, kUserBegin, kUserEnd);
  std::vector<Utilities::Alias>& chosen = ChosenDownloadFolders();
  // Here the list of chosen folders grows. A current folder that is none of the built-in ones is
  // added once: after the user picks a folder X, the first rebuild appends it, and later ones find
  // it through RefersTo and add nothing. X stays on offer when another folder is picked.
  if (!remembered && used && current) {
    bool listed = false;
    for (const Utilities::Alias& alias : chosen) listed = listed || alias.RefersTo(*current);
    if (!listed) chosen.push_back(DownloadFolder.Get());
  }
  // Newest first; a folder that is gone now stays in the list for later.
  for (auto alias = chosen.rbegin(); alias != chosen.rend(); ++alias) {
    const std::optional<Utilities::FileRef> folder = alias->Resolve();
    if (!folder) continue;
    InsertFolder(menu, kUserEnd, *folder, *alias);
    remember(*folder);
  }
  // When no inserted item equalled the current folder, it gets an item for this rebuild alone, so
  // that the search below has something to select.
  if (!remembered && used && current) {
    InsertFolder(menu, kUserEnd, *current, Utilities::Alias(*current));
    remembered = current;
  }
  menu.HideRedundantSeparators();
  // A pop-up's value is the number of its item, so the maximum has to match the new menu before an
  // item is selected.
  popup.UpdateMaximumFromMenu();

  if (remembered) {
    for (Utilities::MenuItemRef item = menu.begin(); item != menu.end(); ++item) {
      const std::optional<Utilities::Alias> alias = FolderTag(item).Get();
      if (alias && alias->RefersTo(*remembered)) {
        popup.SelectItem(item);
        return;
      }
    }
  }
  // Reached with no folder in use, with one that cannot be resolved, or when no tag refers to it.
  popup.SelectItemWithCommandID(kNoFolder);
}

bool IsDownloadFolderCommand(UInt32 command) {
  return command == kFolderItem || command == kNoFolder || command == kOtherFolder;
}

void DownloadFolderCommandChosen(const Utilities::WindowRef& window, UInt32 command,
                                 const Utilities::MenuItemRef& item) {
  if (command == kFolderItem) {
    const std::optional<Utilities::Alias> alias = FolderTag(item).Get();
    if (!alias) return;
    // The alias is stored as it is, not through UseFolder, which needs a folder that resolves.
    DownloadFolder.Set(*alias);
    // A folder that is gone is stored all the same, but a script cannot name it.
    if (const std::optional<Utilities::FileRef> folder = alias->Resolve())
      RecordSetPropertyEvent(FOUR_CHAR_CODE("pDDr"), folder->GetFSSpec());
    UseDownloadFolderSetting(true);
    RebuildDownloadFolderMenu(window);
  } else if (command == kNoFolder) {
    // Only the switch goes off; the stored folder keeps its value.
    UseDownloadFolderSetting(false);
    RebuildDownloadFolderMenu(window);
  } else if (command == kOtherFolder) {
    Utilities::NavDialogOptions options;
    Utilities::GetDefaultNavDialogOptions(options);
    // Choosing a folder stores it and rebuilds the menu; the second callback only rebuilds,
    // leaving the settings as they were.
    Utilities::ChooseFolder(
        window, Localize("Choose a download folder:", "Choose download folder sheet: sheet caption"),
        [window](const Utilities::FileRef& folder) { UseFolder(window, folder); },
        [window] { RebuildDownloadFolderMenu(window); }, options);
    // Until a folder is chosen the pop-up shows the present one.
    RebuildDownloadFolderMenu(window);
  }
}

}  // namespace prefs_window
