/*
 * Puts handlers on the application's event target that carry out commands and set the state of
 * menu items nothing nearer has claimed. A handler returns true to claim an event and false to let
 * it travel on, and the newest installed is asked first, so the order in
 * install_application_commands decides which rule wins. application_command_available is the
 * shared answer to what can be done here, read both when a command runs and when its item is
 * updated. The installed handlers sit in one static list that is emptied at teardown. A folder
 * watch feeds a timer that raises the launched event, on which the file types are reloaded.
 */
#include "app/AppCommands.h"

#include "app/AppStartup.h"
#include "app/OneRunningCopy.h"
#include "app/QuitSequence.h"
#include "app/WindowCommands.h"
#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "engine/Commands.h"
#include "engine/ConnectionErrors.h"
#include "engine/OpenConnections.h"
#include "engine/SelectionCommands.h"
#include "files/FilesAndForks.h"
#include "files/types/TypeRegistry.h"
#include "platform/Files/FolderWatch.h"
#include "platform/HIToolbox/Controls.h"
#include "platform/LaunchServices/LaunchServices.h"
#include "scripting/ScriptRecording.h"
#include "shortcuts/ShortcutListCommands.h"
#include "shortcuts/ShortcutListWindow.h"
#include "ui/CarbonStatus.h"
#include "ui/Control.h"
#include "ui/DataTag.h"
#include "ui/EventHandlers.h"
#include "ui/Menu.h"
#include "ui/RemotePathMenu.h"
#include "windows/items/MirrorWindow.h"
#include "windows/transfer/TransferWindowCommands.h"

#include <QTimer>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <vector>

namespace {

using namespace command_ids;

// A download started by Get File: the Get origin, asked for by URL.
constexpr UInt32 kGetFileAskForURL = 0x40;

bool Among(UInt32 command, std::initializer_list<UInt32> ids) {
  for (UInt32 id : ids)
    if (id == command) return true;
  return false;
}

// The menu item a status or command event came from, when it came from one.
std::optional<Utilities::MenuItemRef> SourceItem(const HICommandExtended& command) {
  // The source is a union, so the attribute bit has to be tested before its menu member is read. A
  // command from a control, or one sent from code with no menu, gives nullopt.
  if ((command.attributes & kHICommandFromMenu) == 0 || command.source.menu.menuRef == nullptr) return std::nullopt;
  return Utilities::MenuItemRef(Utilities::MenuRef(command.source.menu.menuRef), command.source.menu.menuItemIndex);
}

// A change to a menu item in which an unset field means "leave as it is". The initialisers below
// follow this field order: {false, true, std::nullopt, text("Save")} disables the item, shows it,
// leaves its dynamic attribute alone and sets its text.
struct ItemState {
  std::optional<bool> enabled;
  std::optional<bool> shown;
  std::optional<bool> dynamic;
  std::optional<std::string> text;
};

void Apply(const Utilities::MenuItemRef& item, const ItemState& state) {
  if (state.text) item.SetText(*state.text, false);
  if (state.dynamic) item.SetAttributes(kMenuItemAttrDynamic, *state.dynamic);
  if (state.shown) item.Show(*state.shown);
  if (state.enabled) item.Enable(*state.enabled);
}

// ---- Carrying commands out ----

// A help property of a control as its nib sets it: UTF-8 text.
std::optional<std::string> HelpText(ControlRef control, OSType tag) {
  // The property has no fixed length, so its size is asked for first and the buffer made to fit. A
  // missing property and an empty one both give nullopt.
  ByteCount size = 0;
  if (GetControlPropertySize(control, Utilities::kApplicationPropertyCreator, tag, &size) != noErr || size == 0)
    return std::nullopt;
  std::string text(size, '\0');
  if (GetControlProperty(control, Utilities::kApplicationPropertyCreator, tag, size, &size, text.data()) != noErr)
    return std::nullopt;
  // The second call writes back the number of bytes it had, and the string is cut to that.
  text.resize(size);
  return text;
}

// File > Open: the chosen documents open as handed documents do; the first
// failure is shown and ends the opening.
void OpenChosenDocuments() {
  // Starts empty; chooseFiles fills it with FSSpec records laid end to end.
  Handle chosen = NewHandle(0);
  if (chosen == nullptr) return;
  const std::string prompt = Localize("Choose the documents to open:", "File > Open dialog message");
  // Only documents the program opens are listed: shortcut lists, old lists,
  // shortcut documents, mirror documents, and the kinds it opens when handed.
  std::vector<OSType> types{FOUR_CHAR_CODE("QLST"), FOUR_CHAR_CODE("ALST"), FOUR_CHAR_CODE("AURL"),
                            FOUR_CHAR_CODE("QMrr")};
  // Registered kinds without an opener are left out, since choosing one could open nothing, and a
  // type already in the list is not added twice.
  for (const auto& [type, opener] : handed_document_openers())
    if (opener && std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
  if (chooseFiles(prompt.c_str(), SInt16(types.size()), types.data(), true, chosen)) {
    // The number of documents comes from the handle's size: three records' worth of bytes gives
    // three specs. They are copied out before the loop so that no pointer into the relocatable
    // handle is held while documents open.
    std::vector<FSSpec> specs(size_t(GetHandleSize(chosen)) / sizeof(FSSpec));
    // With nothing chosen the vector may have no storage, so the copy is skipped.
    if (!specs.empty()) std::memcpy(specs.data(), *chosen, specs.size() * sizeof(FSSpec));
    for (const FSSpec& spec : specs) {
      OSErr status = open_document(spec);
      if (status != noErr) {
        // A cancel ends the loop just as a failure does, but without an alert. Documents opened
        // before it stay open.
        if (status != userCanceledErr) show_error_alert(status, nullptr);
        break;
      }
    }
  }
  DisposeHandle(chosen);
}

// Returning true claims the command even when carrying it out failed and an alert was shown. False
// is kept for commands this handler does not know or cannot carry out from the given source, and
// lets them go on.
bool HandleApplicationCommand(const HICommandExtended& command) {
  switch (command.commandID) {
    case kCommandQuit:
      do_quit(kSaveOptionAsk, nullptr, true);
      // Recorded once the quit has ended the event loop.
      if (quit_in_progress) RecordQuit();
      return true;
    case kCommandNew:
      // Tested here as well as in the menu update, because the command can arrive by another way
      // than an enabled menu item, and the dialog's hook may still be unset.
      if (!application_command_available(kCommandNew)) return false;
      show_new_connection_dialog(nullptr, nullptr, 0, false);
      return true;
    case kCommandNewShortcutList:
      // The new list is recorded for scripts after it has succeeded, so a failed attempt leaves no
      // step in a recording.
      if (OSStatus status = new_shortcut_list_window(); status != noErr)
        show_error_alert(OSErr(status), nullptr);
      else
        RecordNewShortcutList();
      return true;
    case kCommandMirror: OpenMirrorWindow(true, false); return true;
    case kCommandOpen: OpenChosenDocuments(); return true;
    case kCommandPathItem: {
      // The command itself carries no path. The target is a tag on the menu item, so without an
      // item, or with an item that has no tag, the command is passed on.
      std::optional<Utilities::MenuItemRef> item = SourceItem(command);
      if (!item) return false;
      std::optional<ItemAccessSpec> spec = RemotePathItemSpecTag(*item).Get();
      if (!spec) return false;
      open_item_access_spec(*spec);
      return true;
    }
    // From a control, the three help properties are read and passed along, an absent one as
    // nullopt, and a failing status is thrown. From anywhere else nothing opens, yet the command
    // is still claimed.
    case kCommandHelp:
      // A menu item has no help of its own.
      if ((command.attributes & kHICommandFromControl) != 0 && command.source.control != nullptr)
        Utilities::ThrowIfOSStatus(open_help(HelpText(command.source.control, FOUR_CHAR_CODE("HLPB")),
                                             HelpText(command.source.control, FOUR_CHAR_CODE("HLPA")),
                                             HelpText(command.source.control, FOUR_CHAR_CODE("HLPP"))));
      return true;
    default: return false;
  }
}

// The command is claimed whatever comes of the download. The extra origin value is added to the
// encoded download arguments, so both travel as one number.
bool HandleGetFileCommand(const HICommandExtended& command) {
  if (command.commandID != kCommandGetFile) return false;
  do_command_on_selection(CMD_GET, nullptr, encode_download_args(false, false, false, true, false) + kGetFileAskForURL,
                          true);
  return true;
}

// ---- States of items no window claims ----

bool UpdateGetCommandItems(const HICommandExtended& command) {
  // These rules must be asked before UpdateDefaultMenuItems, whose table also lists Get File and
  // would disable it. Get File is shown and enabled, while its alternatives are hidden and lose
  // the dynamic attribute, by which a modifier key swaps neighbouring items. Events from controls
  // are not claimed and go on to UpdateUnavailableWindowCommands.
  std::optional<Utilities::MenuItemRef> item = SourceItem(command);
  if (!item) return false;
  const UInt32 id = command.commandID;
  if (id == kCommandGetFile)
    Apply(*item, {true, true, true, std::nullopt});
  else if (Among(id, {kCommandGetOther, kCommandGetSelection, kEditNewFile}))
    Apply(*item, {false, false, false, std::nullopt});
  else if (id == kEdit)
    Apply(*item, {false, true, true, std::nullopt});
  else if (id == FOUR_CHAR_CODE("MODm"))
    item->Enable(false);
  else
    return false;
  return true;
}

// Answers for menu items and for controls that send the same commands. The listed IDs are disabled
// outright; the other two ask application_command_available, which gives true for kCommandMirror
// and false for kCommandNewShortcut.
bool UpdateUnavailableWindowCommands(const HICommandExtended& command) {
  static const std::initializer_list<UInt32> kWindowCommands = {FOUR_CHAR_CODE("MKD!"), FOUR_CHAR_CODE("CD !"),
                                                                FOUR_CHAR_CODE("FTP!"), FOUR_CHAR_CODE("FMTm"),
                                                                FOUR_CHAR_CODE("DRPm"), FOUR_CHAR_CODE("HOME"),
                                                                kCommandGetSelection,   kView,
                                                                kToolbarEdit,           kEdit,
                                                                FOUR_CHAR_CODE("BACK"), FOUR_CHAR_CODE("RFD!"),
                                                                FOUR_CHAR_CODE("XXS!"), kCommandPut,
                                                                FOUR_CHAR_CODE("SI?!"), FOUR_CHAR_CODE("tcfg"),
                                                                FOUR_CHAR_CODE("PTHm"), FOUR_CHAR_CODE("MODm"),
                                                                FOUR_CHAR_CODE("RENT"), FOUR_CHAR_CODE("QI?!")};
  bool enable;
  if (Among(command.commandID, kWindowCommands))
    enable = false;
  else if (Among(command.commandID, {kCommandNewShortcut, kCommandMirror}))
    enable = application_command_available(command.commandID);
  else
    return false;
  // This compares the whole attribute value, where SourceItem tests one bit. An event with further
  // bits set matches neither branch and goes on to the older handlers.
  if (command.attributes == kHICommandFromMenu && command.source.menu.menuRef != nullptr) {
    // SourceItem cannot be empty here, because the condition above covers both of its tests.
    SourceItem(command)->Enable(enable);
    return true;
  }
  if (command.attributes == kHICommandFromControl && command.source.control != nullptr) {
    Utilities::ControlRef(command.source.control).Enable(enable);
    return true;
  }
  return false;
}

// Whether the submenu offers anything once it is filled as it would be on
// opening.
bool HasUsableItem(const Utilities::MenuRef& submenu, const Utilities::EventRef& status) {
  // The menu context is handed on from the status event, so the submenu's handlers see the same
  // one. An event without it counts as 0.
  const UInt32 context = status.GetOptionalParameter<Utilities::eventParamMenuContext>().value_or(0);
  // A submenu that is filled on opening may hold nothing, or old items, before that. The two
  // events are therefore sent by hand in the order of a real opening: first populate, so that the
  // items exist, then enable, so that their states are current.
  Utilities::Event populate = Utilities::Event::Create(kEventClassMenu, kEventMenuPopulate);
  populate.SetParameter<Utilities::eventParamDirectObjectMenu>(submenu);
  populate.SetParameter<Utilities::eventParamMenuContext>(context);
  submenu.SendEvent(populate);
  Utilities::Event enable = Utilities::Event::Create(kEventClassMenu, kEventMenuEnableItems);
  enable.SetParameter<Utilities::eventParamDirectObjectMenu>(submenu);
  // Tells the enabling handlers that this is not done on behalf of a key press.
  const Boolean for_key = false;
  SetEventParameter(enable.Get(), FOUR_CHAR_CODE("fork"), FOUR_CHAR_CODE("bool"), sizeof for_key, &for_key);
  submenu.SendEvent(enable);
  // Menu indexes run from 1 to the count inclusive. An empty menu gives false, and so does one
  // holding a separator and two disabled items; the first visible, enabled item that is no
  // separator ends the search with true.
  for (MenuItemIndex index = 1; index <= submenu.CountItems(); ++index) {
    Utilities::MenuItemRef item = submenu.GetItem(index);
    if (!item.TestAttributes(kMenuItemAttrHidden) && !item.TestAttributes(kMenuItemAttrSeparator) && item.IsEnabled())
      return true;
  }
  return false;
}

bool UpdateApplicationMenuItems(const HICommandExtended& command, Utilities::EventRef event) {
  std::optional<Utilities::MenuItemRef> item = SourceItem(command);
  if (!item) return false;
  const UInt32 id = command.commandID;
  if (Among(id, {kCommandOpen, kCommandAbout, kCommandNewShortcutList, kCommandPreferences, kCommandQuit,
                 kCommandPageSetup, kCommandNew})) {
    // About, Preferences and Page Setup get false from application_command_available, so they are
    // disabled here unless the handler of their window has claimed the item first. Open, Quit and
    // New Shortcut List get true, and New follows the dialog's hook.
    item->Enable(application_command_available(id));
    return true;
  }
  if (id == kCommandRecentConnections) {
    // The submenu test must come first, since GetSubmenu has nothing to return for an item without
    // one. The check really fills the submenu, so its populate handlers run at this point as well
    // as on opening.
    item->Enable(item->HasSubmenu() && HasUsableItem(item->GetSubmenu(), event));
    return true;
  }
  return false;
}

// The broad fallback, installed early so that it is asked after the more specific handlers. For
// IDs listed in both places, such as "open", "new " and "page", UpdateApplicationMenuItems has
// already answered, and changing them here does not alter their menu items. An ID found in no
// branch returns false and goes on.
bool UpdateDefaultMenuItems(const HICommandExtended& command) {
  std::optional<Utilities::MenuItemRef> item = SourceItem(command);
  if (!item) return false;
  const UInt32 id = command.commandID;
  auto text = [](const char* english) { return Localize(english, "Menu item text when no window claims the item"); };
  // Command IDs are case-sensitive: "save" is disabled but stays visible with its general text,
  // while "SAVE", further down, is a different command and is hidden. The text replaces whatever
  // the item said before.
  if (id == FOUR_CHAR_CODE("save"))
    Apply(*item, {false, true, std::nullopt, text("Save")});
  else if (id == FOUR_CHAR_CODE("svas"))
    Apply(*item, {false, true, std::nullopt, text("Save As...")});
  else if (id == FOUR_CHAR_CODE("XXS!"))
    Apply(*item, {false, true, std::nullopt, text("Delete Items")});
  else if (id == FOUR_CHAR_CODE("HLPW"))
    Apply(*item, {false, std::nullopt, std::nullopt, text("Window Help")});
  else if (id == FOUR_CHAR_CODE("CPY!"))
    Apply(*item, {false, false, false, text("Copy Plain")});
  else if (id == FOUR_CHAR_CODE("CPU!"))
    Apply(*item, {false, false, false, std::nullopt});
  else if (id == FOUR_CHAR_CODE("copy"))
    Apply(*item, {false, true, true, std::nullopt});
  else if (id == FOUR_CHAR_CODE("CLK!"))
    item->Enable(true);
  else if (Among(id, {FOUR_CHAR_CODE("SAWS"), FOUR_CHAR_CODE("SAVE"), FOUR_CHAR_CODE("SVAS"), FOUR_CHAR_CODE("ENC-")}))
    Apply(*item, {false, false, std::nullopt, std::nullopt});
  else if (Among(id, {FOUR_CHAR_CODE("ESC!"),
                      // Its key is Return: left enabled where no window
                      // answers for it, it would take Return from every
                      // dialog and text.
                      FOUR_CHAR_CODE("CLE!"),
                      kCommandNewShortcutList,
                      kEditWith,
                      kEditOther,
                      kEditNewFile,
                      kEdit,
                      kViewAs,
                      kViewOther,
                      kView,
                      FOUR_CHAR_CODE("CLA!"),
                      FOUR_CHAR_CODE("CD !"),
                      FOUR_CHAR_CODE("ENC+"),
                      kCommandGetFile,
                      kCommandGetOther,
                      kCommandGetSelection,
                      FOUR_CHAR_CODE("FND!"),
                      FOUR_CHAR_CODE("FMTm"),
                      FOUR_CHAR_CODE("FTP!"),
                      FOUR_CHAR_CODE("GND!"),
                      FOUR_CHAR_CODE("RENT"),
                      FOUR_CHAR_CODE("OI?!"),
                      FOUR_CHAR_CODE("MKD!"),
                      FOUR_CHAR_CODE("QI?!"),
                      FOUR_CHAR_CODE("RNM!"),
                      FOUR_CHAR_CODE("RFD!"),
                      FOUR_CHAR_CODE("mina"),
                      FOUR_CHAR_CODE("SI?!"),
                      FOUR_CHAR_CODE("SFT!"),
                      FOUR_CHAR_CODE("STOP"),
                      FOUR_CHAR_CODE("VFL!"),
                      kCommandPut,
                      FOUR_CHAR_CODE("XXO!"),
                      FOUR_CHAR_CODE("clos"),
                      FOUR_CHAR_CODE("bfrt"),
                      FOUR_CHAR_CODE("^DN!"),
                      FOUR_CHAR_CODE("clea"),
                      FOUR_CHAR_CODE("cut "),
                      FOUR_CHAR_CODE("frnt"),
                      FOUR_CHAR_CODE("redo"),
                      FOUR_CHAR_CODE("othr"),
                      FOUR_CHAR_CODE("new "),
                      FOUR_CHAR_CODE("mini"),
                      FOUR_CHAR_CODE("open"),
                      FOUR_CHAR_CODE("past"),
                      FOUR_CHAR_CODE("page"),
                      FOUR_CHAR_CODE("prnt"),
                      FOUR_CHAR_CODE("tbhd"),
                      FOUR_CHAR_CODE("sall"),
                      FOUR_CHAR_CODE("undo"),
                      FOUR_CHAR_CODE("tbsh"),
                      FOUR_CHAR_CODE("zoom")}))
    item->Enable(false);
  else
    return false;
  return true;
}

// The system here has no character palette of its own: the item stays as
// on systems before it had one, and its menu keeps no stray separators.
bool UpdateCharacterPaletteItem(const HICommandExtended& command) {
  if (command.commandID != kCommandCharacterPalette) return false;
  std::optional<Utilities::MenuItemRef> item = SourceItem(command);
  if (!item) return false;
  Apply(*item, {false, false, std::nullopt, std::nullopt});
  // This has to follow the hiding, because whether a separator is redundant depends on which items
  // around it are visible.
  item->GetMenu().HideRedundantSeparators();
  return true;
}

}  // namespace

// HandleApplicationCommand, UpdateUnavailableWindowCommands and UpdateApplicationMenuItems rely on
// this answer. A command added to the first needs its case here too if either of the others sets
// its item, or the item stays disabled. False means "not carried out here", not that nobody does
// it.
bool application_command_available(UInt32 command) {
  switch (command) {
    case kCommandQuit:
    case kCommandOpen:
    case kCommandGetFile:
    case kCommandPathItem:
    case kCommandHelp:
    case kCommandNewShortcutList:
    case kCommandMirror: return true;
    // The New Connection dialog, once the windows have installed it.
    case kCommandNew: return bool(open_connection_hooks().run_new_connection_dialog);
    // About, Preferences, new shortcuts and Page Setup are answered by the
    // handlers of their windows.
    default: return false;
  }
}

namespace {

// The installations, removed when the application's toolkit goes at exit.
std::vector<EventHandlerRef>& InstalledHandlers() {
  static std::vector<EventHandlerRef> installed;
  return installed;
}

// The list is cleared after the removal, so a second call finds nothing and no removed reference
// is left behind.
void RemoveApplicationCommands() {
  for (EventHandlerRef handler : InstalledHandlers()) RemoveEventHandler(handler);
  InstalledHandlers().clear();
}

}  // namespace

void install_application_commands() {
  Utilities::EventTarget application = Utilities::EventTarget::GetApplicationTarget();
  // Transfer windows carry out their own commands and answer for their
  // items; what they leave goes on to the handlers here.
  window_kind_command_hooks().transfer_window = InstallTransferWindowCommandHandlers;
  window_kind_command_hooks().shortcut_list_window = InstallShortcutListCommandHandlers;
  // The hook supplies a plain ControlRef, which is wrapped for the handlers that expect the typed
  // one.
  shortcut_list_window_hooks().install_list_commands = [](ControlRef list) {
    InstallShortcutListEditHandlers(Utilities::ControlRef(list));
  };
  // A status event from a menu passes UpdateGetCommandItems, UpdateUnavailableWindowCommands,
  // UpdateApplicationMenuItems, UpdateDefaultMenuItems and UpdateCharacterPaletteItem, in that
  // order, until one claims it. For kCommandGetFile the first enables the item and stops there;
  // were the default table installed after it, the item would be disabled instead. Keep general
  // rules above specific ones when adding to this list.
  std::vector<EventHandlerRef>& installed = InstalledHandlers();
  // The newest installation answers first, so the status handlers run from
  // the last installed to the first.
  installed.push_back(application.InstallCommandHandler(HandleApplicationCommand));
  installed.push_back(application.InstallCommandUpdateHandler(UpdateCharacterPaletteItem));
  installed.push_back(application.InstallCommandUpdateHandler(UpdateDefaultMenuItems));
  // The longer parameter list gives access to the event itself, from which HasUsableItem reads the
  // menu context.
  installed.push_back(application.InstallCommandUpdateHandler(
      [](const HICommandExtended& command, Utilities::EventRef event, EventHandlerCallRef, EventHandlerRef) {
        return UpdateApplicationMenuItems(command, event);
      }));
  installed.push_back(application.InstallCommandUpdateHandler(UpdateUnavailableWindowCommands));
  installed.push_back(application.InstallCommandHandler(HandleGetFileCommand));
  installed.push_back(application.InstallCommandUpdateHandler(UpdateGetCommandItems));
  installed.push_back(Utilities::InstallTypedEventHandler<kEventClassApplication, kEventAppLaunched>(application, [] {
    // An installation elsewhere is no error of the user's: the kinds that
    // could not be read again are logged, and nothing leaves the event.
    try {
      ReloadFileTypes();
    } catch (...) {
      LogCurrentExceptionAndGetStatus();
    }
    // False leaves the launched event open to other handlers.
    return false;
  }));
  AddApplicationTeardownRoutine(RemoveApplicationCommands);
  // What raises that event here.
  install_application_folder_watch();
}

// Watches the application folders together with the MIME folders beside them. Changes do not
// reload the types directly: they raise the same launched event that install_application_commands
// handles, so there is one path for reloading.
void install_application_folder_watch() {
  std::vector<std::string> folders;
  const std::string suffix = "/applications";
  for (const std::string& applications : LSApplicationFolders()) {
    // With "/usr/share/applications", 23 characters long, cutting the 13 of the suffix leaves
    // "/usr/share", and "/usr/share/mime" is watched too. A folder that is exactly
    // "/applications", or has another ending, adds no MIME folder.
    folders.push_back(applications);
    if (applications.size() > suffix.size() &&
        applications.compare(applications.size() - suffix.size(), suffix.size(), suffix) == 0)
      folders.push_back(applications.substr(0, applications.size() - suffix.size()) + "/mime");
  }
  // An installation writes many files at once: one event for them all,
  // once it has settled.
  static QTimer* settle = [] {
    // Made at the first call and kept for the rest of the run. A QTimer fires through the event
    // loop of the thread it was made in, so that thread must run one.
    auto* timer = new QTimer;
    timer->setSingleShot(true);
    timer->setInterval(500);
    QObject::connect(timer, &QTimer::timeout, [] {
      Utilities::Event event = Utilities::Event::Create(kEventClassApplication, kEventAppLaunched);
      SendEventToEventTarget(event.Get(), GetApplicationEventTarget());
    });
    return timer;
  }();
  // Starting a running timer begins its 500 ms again: changes at 0, 200 and 400 ms give one event,
  // at about 900 ms. The timer is static, so the callback can use it without a capture after this
  // function has returned.
  WatchFolderChanges(folders, [](const std::string&) { settle->start(); });
}
