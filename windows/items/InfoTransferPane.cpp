// The Info window's Transfer pane: how files of the item's type travel and
// what happens to them after a download. Every change is made on the type
// at once, as the user's own setting; the type's setters save it and
// refresh every Info window.
#include "core/Errors.h"
#include "core/LocalizedText.h"
#include "files/ApplicationRef.h"
#include "files/FileNameExtensions.h"
#include "files/types/TransferMode.h"
#include "ui/EventHandlers.h"
#include "ui/IBNib.h"
#include "ui/NavigationServices.h"
#include "windows/items/InfoWindowParts.h"

#include <boost/format.hpp>

using namespace info_window;

namespace {

constexpr UInt32 kAutomaticMode = FOUR_CHAR_CODE("tAUT");
constexpr UInt32 kBinaryMode = FOUR_CHAR_CODE("tBIN");
constexpr UInt32 kTextMode = FOUR_CHAR_CODE("tTXT");

// The application an item of the application pop-ups stands for.
using ApplicationTag = Utilities::MenuItemPropertyTag<kCreator, FOUR_CHAR_CODE("APPL"), ApplicationRef>;

// What one of the two pop-ups shows.
struct PopupKind {
  SInt32 control;
  UInt32 choose_command;
  UInt32 placeholder;
  UInt32 item_command;
  bool editors;
};
constexpr PopupKind kOpenWith{kOpenWithPopup, kChooseOpenWithCommand, kOpenWithPlaceholder, kOpenWithCommand, false};
constexpr PopupKind kEditWith{kEditWithPopup, kChooseEditWithCommand, kEditWithPlaceholder, kEditWithCommand, true};

AbstractType TypeOf(const Utilities::WindowRef& window) { return Property<AbstractType>(window, kTypeTag).GetValue(); }

void EraseBetween(const Utilities::MenuRef& menu, UInt32 begin, UInt32 end) {
  Utilities::MenuItemRef first = menu.GetItemWithCommandID(begin) + 1;
  Utilities::MenuItemRef last = menu.GetItemWithCommandID(end);
  if (first != last) menu.erase(first, last);
}

Utilities::MenuItemRef InsertApplication(const Utilities::MenuRef& menu, const Utilities::MenuItemRef& before,
                                         const std::string& name, const ApplicationRef& application) {
  // A desktop entry's name comes from a file: shown as it is.
  Utilities::MenuItemRef item = menu.insert(before, name, false);
  item.SetIcon(application.GetIcon());
  ApplicationTag(item).Set(application);
  return item;
}

void FillApplicationPopup(const Utilities::WindowRef& window, const PopupKind& kind) {
  AbstractType type = TypeOf(window);
  const std::optional<ApplicationRef> preferred =
      kind.editors ? type.GetPreferredEditor() : type.GetPreferredApplication();
  const std::vector<NamedApplication> applications = kind.editors ? type.GetEditors() : type.GetApplications();
  Utilities::ControlRef popup = ControlOf(window, kind.control);
  Utilities::MenuRef menu = popup.GetMenu();

  EraseBetween(menu, kBuiltInBegin, kBuiltInEnd);
  bool found = false;
  for (const NamedApplication& application : applications) {
    if (!application.application.GetFileRefIfExists()) continue;
    Utilities::MenuItemRef item =
        InsertApplication(menu, menu.GetItemWithCommandID(kBuiltInEnd), application.name, application.application);
    item.SetCommandID(kind.item_command);
    if (preferred && *preferred == application.application) found = true;
  }
  Utilities::MenuItemRef placeholder = menu.GetItemWithCommandID(kind.placeholder);
  EraseBetween(menu, kUserBegin, kUserEnd);
  if (found) {
    placeholder.Show();
  } else if (preferred && preferred->GetFileRefIfExists()) {
    ApplicationRef chosen = *preferred;
    InsertApplication(menu, menu.GetItemWithCommandID(kUserEnd), chosen.GetName(), chosen);
    placeholder.Show();
    found = true;
  } else {
    placeholder.Hide();
  }
  if (kind.editors) menu.GetItemWithCommandID(kind.choose_command).Show();
  menu.HideRedundantSeparators();
  popup.SetMaximum(menu.CountItems());

  if (found) {
    for (Utilities::MenuItemRef item = menu.begin(); item != menu.end(); ++item) {
      std::optional<ApplicationRef> stored = ApplicationTag(item).Get();
      if (stored && *stored == *preferred) {
        popup.SelectItem(item);
        return;
      }
    }
  }
  popup.SelectItem(menu.GetItemWithCommandID(kind.placeholder));
}

void SelectTypeMode(const Utilities::WindowRef& window) {
  Utilities::ControlRef popup = ControlOf(window, kModePopup);
  const UInt32 command = TypeOf(window).GetTransferMode().GetCommand();
  if (popup.GetMenu().FindItemWithCommandID(command))
    popup.SelectItemWithCommandID(command);
  else
    popup.SelectItemWithCommandID(kBinaryMode);
}

void OnTransferModeChosen(const Utilities::WindowRef& window, UInt32 command) {
  for (const TransferMode& mode : GetTransferModes()) {
    if (mode.GetCommand() != command) continue;
    TypeOf(window).SetTransferMode(mode);
    ControlOf(window, kModePopup).SelectItemWithCommandID(command);
    return;
  }
}

void OnAfterDownload(const Utilities::WindowRef& window, SInt32 clicked) {
  // The three buttons say one thing: the clicked one is the action, even
  // when a second click would have turned it off.
  const SInt32 buttons[] = {kSaveButton, kOpenButton, kEditButton};
  SInt32 action = 0;
  for (int index = 0; index < 3; ++index) {
    ControlOf(window, buttons[index]).SetValue(buttons[index] == clicked ? 1 : 0);
    if (buttons[index] == clicked) action = index + 1;
  }
  TypeOf(window).SetTransferAction(action);
}

void ChooseApplication(const Utilities::WindowRef& window, const PopupKind& kind) {
  const InfoWindowContents contents = InfoWindowContentsOf(window);
  const std::string extension = GetExtension(contents.items.front().GetRemoteItemSpec().GetName());
  std::string prompt;
  if (kind.editors)
    prompt = extension.empty()
                 ? Localize("Choose an application to edit files without an extension:",
                            "Navigation services dialog to pick editing application: prompt, no extension")
                 : (boost::format(Localize("Choose an application to edit files with extension \"%1%\":",
                                           "Navigation services dialog to pick editing application: prompt; %1% = "
                                           "file type extension")) %
                    extension)
                       .str();
  else
    prompt = extension.empty()
                 ? Localize("Choose an application to open files without an extension:",
                            "Navigation services dialog to pick opening application: prompt, no extension")
                 : (boost::format(Localize("Choose an application to open files with extension \"%1%\":",
                                           "Navigation services dialog to pick opening application: prompt text; "
                                           "%1% = file type extension")) %
                    extension)
                       .str();
  Utilities::NavDialogOptions options;
  Utilities::GetDefaultNavDialogOptions(options);
  const bool editors = kind.editors;
  Utilities::ChooseFile(
      window, prompt,
      [window, editors](const Utilities::FileRef& file) {
        ApplicationRef application(file);
        AbstractType type = TypeOf(window);
        if (editors) {
          type.SetPreferredEditor(application);
          FillEditWithPopup(window);
        } else {
          type.SetPreferredApplication(application);
          FillOpenWithPopup(window);
        }
      },
      options);
  // Until the user chooses, the pop-up shows what the type has.
  FillApplicationPopup(window, kind);
}

void OnApplicationPopupItem(const Utilities::WindowRef& window, const PopupKind& kind,
                            const Utilities::MenuItemRef& item) {
  const UInt32 command = item.GetCommandID();
  if (command == kind.choose_command) {
    ChooseApplication(window, kind);
  } else if (command == kind.item_command) {
    std::optional<ApplicationRef> application = ApplicationTag(item).Get();
    if (!application) return;
    AbstractType type = TypeOf(window);
    if (kind.editors) {
      type.SetPreferredEditor(*application);
      FillEditWithPopup(window);
    } else {
      type.SetPreferredApplication(*application);
      FillOpenWithPopup(window);
    }
  }
  // The user's own application, the placeholder: already the choice.
}

}  // namespace

namespace info_window {

void FillTransferPane(const Utilities::WindowRef& window, const InfoWindowContents& contents) {
  const RemoteItemInfo& info = contents.items.front().GetRemoteItemSpec().GetInfo();
  if (contents.items.size() != 1 || !info.IsFile().value_or(false)) {
    for (SInt32 number : {kTransferPane, kApplySeparator, kTransferSeparator})
      ShowCollapsible(ControlOf(window, number), false);
    return;
  }
  Utilities::ControlRef mode = ControlOf(window, kModePopup);
  Utilities::Menu modes = IBNib("Quolt").CreateMenu("Mode Menu");
  modes.GetItemWithCommandID(kAutomaticMode).Show();
  mode.SetMenu(modes);

  AbstractType type = info.GetType();
  Property<AbstractType>(window, kTypeTag).Set(type);
  SelectTypeMode(window);
  FillOpenWithPopup(window);
  FillEditWithPopup(window);

  const SInt32 action = type.GetTransferAction();
  ControlOf(window, kSaveButton).SetValue(action == 1 ? 1 : 0);
  ControlOf(window, kOpenButton).SetValue(action == 2 ? 1 : 0);
  ControlOf(window, kEditButton).SetValue(action == 3 ? 1 : 0);
  const bool decodes = type.GetCanAutoDecode();
  if (decodes) ControlOf(window, kDecodeBox).SetValue(type.GetAutoDecode() ? 1 : 0);
  ShowCollapsible(ControlOf(window, kDecodeRow), decodes);
  const bool editors = !type.GetEditors().empty();
  ShowCollapsible(ControlOf(window, kEditorRow1), editors);
  ShowCollapsible(ControlOf(window, kEditorRow2), editors);
}

void AttachTransferPaneMenus(const Utilities::WindowRef& window) {
  // The application pop-ups keep their nib menus, whose sections are
  // refilled at every fill.
  IBNib nib("Info");
  ControlOf(window, kOpenWithPopup).SetMenu(nib.CreateMenu("Open With Menu"));
  ControlOf(window, kEditWithPopup).SetMenu(nib.CreateMenu("Edit With Menu"));
}

void InstallTransferPaneHandlers(const Utilities::WindowRef& window) {
  window.InstallCommandHandler([window](const HICommandExtended& command) {
    switch (command.commandID) {
      case kSaveAfterDownloadCommand: OnAfterDownload(window, kSaveButton); return true;
      case kOpenAfterDownloadCommand: OnAfterDownload(window, kOpenButton); return true;
      case kEditAfterDownloadCommand: OnAfterDownload(window, kEditButton); return true;
      case kAutoDecodeCommand: TypeOf(window).SetAutoDecode(ControlOf(window, kDecodeBox).GetValue() != 0); return true;
      default: break;
    }
    // The rest come from the pop-ups' menus only.
    if ((command.attributes & kHICommandFromMenu) == 0 || command.source.menu.menuRef == nullptr) return false;
    const Utilities::MenuItemRef item(Utilities::MenuRef(command.source.menu.menuRef),
                                      command.source.menu.menuItemIndex);
    switch (command.commandID) {
      case kBinaryMode:
      case kTextMode: OnTransferModeChosen(window, command.commandID); return true;
      case kChooseOpenWithCommand:
      case kOpenWithCommand: OnApplicationPopupItem(window, kOpenWith, item); return true;
      case kChooseEditWithCommand:
      case kEditWithCommand: OnApplicationPopupItem(window, kEditWith, item); return true;
      default: return false;
    }
  });
  // A choice in a pop-up arrives as the pop-up's hit; its item's command is
  // the one the window acts on.
  for (SInt32 number : {kModePopup, kOpenWithPopup, kEditWithPopup}) {
    Utilities::ControlRef popup = ControlOf(window, number);
    window.InstallControlHitHandler(popup, [window, number](Utilities::ControlRef hit, Utilities::EventRef) {
      const Utilities::MenuItemRef item = hit.GetSelectedItem();
      const UInt32 command = item.GetCommandID();
      if (number == kModePopup) {
        if (command == kBinaryMode || command == kTextMode)
          OnTransferModeChosen(window, command);
        else
          SelectTypeMode(window);  // Automatic is no setting of a type
      } else {
        OnApplicationPopupItem(window, number == kOpenWithPopup ? kOpenWith : kEditWith, item);
      }
      return true;
    });
  }
}

}  // namespace info_window

void FillOpenWithPopup(const Utilities::WindowRef& window) { FillApplicationPopup(window, kOpenWith); }
void FillEditWithPopup(const Utilities::WindowRef& window) { FillApplicationPopup(window, kEditWith); }
