/*
 * Builds the transfer window's toolbar from one static table of item rows and keeps each window's
 * help texts in step with its state. A saved or default list of identifiers goes through
 * create_toolbar_item, which turns a row into a toolbar item with icon, label, command and
 * sometimes a menu. Views, the Parent drop target and texts belong to the items of one toolbar, so
 * they are installed after the items are in place and again after a rebuild. The setters and
 * update functions write state into help texts by item identifier. Icons, table and two menus are
 * shared by the windows.
 */
#include "windows/transfer/TransferToolbar.h"

#include "core/CFObject.h"
#include "core/ErrorHandling.h"
#include "core/Icon.h"
#include "core/LocalizedText.h"
#include "engine/WindowAccessSpecs.h"
#include "engine/WindowTable.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "remote/RemoteItemSpec.h"
#include "ui/CarbonStatus.h"
#include "ui/CommandIDs.h"
#include "ui/Cursor.h"
#include "ui/IBNib.h"
#include "windows/transfer/ToolbarPopups.h"
#include "windows/transfer/TransferWindowDrops.h"
#include "windows/transfer/TransferWindowObject.h"

#include <QAction>
#include <QToolBar>
#include <QToolButton>

#include <boost/format.hpp>

#include <algorithm>
#include <map>

namespace {

// Set while a new window's toolbar is built.
bool g_building_window_toolbar = false;

using namespace command_ids;

// Makes the note for translators that goes with a text. Label "Back" and what "tooltip" give
// "Transfer window toolbar: Back button tooltip". If Localize tells texts apart by this note, a
// changed wording here changes the lookup too.
std::string Comment(const std::string& label, const char* what) {
  return "Transfer window toolbar: " + label + " button " + what;
}

// The English text itself is the lookup key, so rewording a row's text also changes the key its
// translation is found by.
std::string Text(const std::string& key, const std::string& comment) { return Localize(key.c_str(), comment.c_str()); }

// One row; long_tooltip empty means the tooltip serves for both.
ToolbarItemSpec Row(const char* suffix, const char* icon, OSType type, UInt32 command, const std::string& label,
                    const std::string& tooltip, const std::string& long_tooltip, const std::string& label_comment = "",
                    const std::string& tooltip_comment = "") {
  ToolbarItemSpec spec;
  spec.identifier = toolbar_item_identifier(suffix);
  spec.icon_name = icon;
  spec.icon_type = type;
  spec.command_id = command;
  // The notes are built from the untranslated label parameter, not from spec.label, so they stay
  // the same in every language. A note passed by the caller replaces the built one.
  spec.label = Text(label, label_comment.empty() ? Comment(label, "label") : label_comment);
  spec.tooltip = Text(tooltip, tooltip_comment.empty() ? Comment(label, "tooltip") : tooltip_comment);
  // With no long text the already translated tooltip is copied, so no second lookup is made and
  // the two cannot differ.
  spec.long_tooltip = long_tooltip.empty() ? spec.tooltip : Text(long_tooltip, Comment(label, "long tooltip"));
  return spec;
}

// Registered the first time an item needs it, then kept.
std::map<std::string, Utilities::Icon>& Icons() {
  // The map is allocated once and not destroyed at exit, so references into it hold until the
  // process ends.
  static auto* icons = new std::map<std::string, Utilities::Icon>;
  return *icons;
}

// Looks the icon up by item identifier and loads it from the bundle on a miss. The returned
// reference stays good while other icons are added, because std::map does not move its elements.
// If loading throws, nothing has been inserted and the next call tries again.
const Utilities::Icon& IconOf(const ToolbarItemSpec& spec) {
  auto found = Icons().find(spec.identifier);
  if (found == Icons().end())
    found = Icons()
                .emplace(spec.identifier,
                         Utilities::Icon::FromBundleResource(FOUR_CHAR_CODE("QuLT"), spec.icon_type, spec.icon_name))
                .first;
  return found->second;
}

// Linear search through the table. The pointer leads into the static table, so callers may keep it
// and must not free it. Null means the identifier has no row, which is also the answer for the
// separator, space and customize items.
const ToolbarItemSpec* Find(const std::string& identifier) {
  for (const ToolbarItemSpec& spec : toolbar_item_table())
    if (spec.identifier == identifier) return &spec;
  return nullptr;
}

// Precondition: the suffix has a row in the table, since the result of Find is dereferenced
// unchecked. Callers here pass "back", "path" and "parent"; renaming one of those rows means
// changing its caller too.
const ToolbarItemSpec& Entry(const char* suffix) { return *Find(toolbar_item_identifier(suffix)); }

// The menus every toolbar shares, made once.
Utilities::MenuRef PathMenu() {
  // Release takes the menu away from the temporary wrapper, which would otherwise dispose of it at
  // the end of this statement. Later calls wrap the same reference again.
  static ::MenuRef menu = Utilities::Menu(MenuID(-1), 0).Release().Get();
  return Utilities::MenuRef(menu);
}

// Gives null for a null record, for one without a window and for one whose window is of another
// class. Callers take null as "no toolbar to work on" and do nothing.
TransferWindowObject* ObjectOf(TransferWindow* tw) {
  return tw != nullptr ? dynamic_cast<TransferWindowObject*>(tw->window.get()) : nullptr;
}

// Addresses the item by identifier, not by position, because the user chooses which items a
// toolbar has and in what order.
void SetHelp(TransferWindow* tw, const char* suffix, const std::string& text, const std::string& long_text) {
  if (TransferWindowObject* object = ObjectOf(tw))
    object->toolbar.SetItemHelpText(toolbar_item_identifier(suffix), text, long_text);
}

// Puts the name where %1% stands. A translated text has to keep its %1%: by default boost::format
// throws when it is fed an argument the text has no place for, and also when the text is
// malformed.
std::string Format(const std::string& format, const std::string& name) { return (boost::format(format) % name).str(); }

// A folder spec with an empty name is shown as "/", so a help text reads "(/)" and not "()".
std::string FolderName(const RemoteItemSpec& spec) {
  std::string name = spec.GetName();
  return name.empty() ? "/" : name;
}

// Maps the mode's command code to a translated name. A code other than these three gives an empty
// name, and the Mode tooltip then ends in "(currently: )".
std::string ModeName(const TransferMode& mode) {
  const char* comment = "Transfer window toolbar tooltip download mode name";
  switch (mode.GetCommand()) {
    case FOUR_CHAR_CODE("tAUT"): return Localize("Automatic", comment);
    case FOUR_CHAR_CODE("tTXT"): return Localize("Text", comment);
    case FOUR_CHAR_CODE("tBIN"): return Localize("Binary", comment);
    default: return "";
  }
}

// Same idea as ModeName, for upload formats: Code(kFlorin, 'G', 'Z', 'P') gives "Gzip", and a code
// missing from the list gives an empty name. A new format needs a row here for its name to show in
// the Format and Put tooltips.
std::string FormatName(UInt32 format) {
  const char* comment = "Transfer window toolbar tooltip upload format name";
  static const std::pair<UInt32, const char*> kNames[] = {
      {Code(kFlorin, 'A', 'U', 'T'), "Automatic"},
      {Code(kFlorin, 'T', 'X', 'T'), "Text"},
      {Code(kFlorin, 'B', 'I', 'N'), "Binary"},
      {Code(kFlorin, 'A', 'P', 'S'), "AppleSingle"},
      {Code(kFlorin, 'M', 'B', 'N'), "MacBinary III"},
      {Code(kFlorin, 'H', 'Q', 'X'), "BinHex"},
      {Code(kFlorin, 'S', 'T', 'X'), "StuffIt X Archive"},
      {Code(kFlorin, 'G', 'Z', 'P'), "Gzip"},
      {Code(kFlorin, 'Z', 'I', 'P'), "Zip Archive"},
      {Code(kFlorin, 'T', 'R', 'G'), "Gzipped Tar Archive"},
  };
  // The table holds English names; the one that matches is translated at the time of the call.
  for (const auto& [code, name] : kNames)
    if (code == format) return Localize(name, comment);
  return "";
}

// The standard items: the system's separator, space and customize item.
bool IsStandard(const std::string& identifier) {
  // These three have no row in the item table, so create_toolbar_item and the customize dialog
  // handle them apart from the rest.
  return identifier == kHIToolbarSeparatorIdentifier || identifier == kHIToolbarFlexibleSpaceIdentifier ||
         identifier == kHIToolbarCustomizeIdentifier;
}

// The toolbar holds the item from then on; the creation reference goes.
void AppendItem(const Utilities::ToolbarRef& toolbar, const std::string& identifier, TransferWindowObject* owner) {
  // A null item comes from an identifier the program does not know, for instance in a saved list.
  // It is skipped, and the remaining items are still appended.
  HIToolbarItemRef item = create_toolbar_item(identifier, owner);
  if (item == nullptr) return;
  // The status is kept and checked after CFRelease, so the creation reference is given up even
  // when the append fails and throws.
  OSStatus status = HIToolbarAppendItem(toolbar.Get(), item);
  CFRelease(item);
  Utilities::ThrowIfOSStatus(status);
}

// Option held in the drag's latest event.
bool OptionHeld(DragRef drag) {
  // modifiers is the current state of the keys, down and up their state when the mouse was pressed
  // and released. The answer uses the first, so pressing Option in the middle of a drag counts.
  SInt16 modifiers = 0, down = 0, up = 0;
  Utilities::ThrowIfOSStatus(GetDragModifiers(drag, &modifiers, &down, &up));
  return (modifiers & optionKey) != 0;
}

// Finds the Qt button behind the Parent item by walking the toolbar's actions, whose object names
// are compared with the item identifier. Null when there is no Qt toolbar, when the user has left
// the Parent item out, or when the action's widget is not a QToolButton.
QToolButton* ParentButton(TransferWindowObject* object) {
  QToolBar* toolbar = QuoltQToolBarOfToolbar(object->toolbar.Get());
  if (toolbar == nullptr) return nullptr;
  const QString identifier = QString::fromStdString(toolbar_item_identifier("parent"));
  for (QAction* action : toolbar->actions())
    if (action->objectName() == identifier) return qobject_cast<QToolButton*>(toolbar->widgetForAction(action));
  return nullptr;
}

}  // namespace

// create_toolbar_item undoes this join by cutting off the prefix and the dot, so the two must
// change together. The full identifiers are also what the preferences store: after a suffix is
// renamed, saved lists that hold the old one lose that item.
std::string toolbar_item_identifier(const char* suffix) {
  return std::string(kTransferToolbarIdentifier) + "." + suffix;
}

// The rows are made and translated on the first call and then kept, so the texts do not follow a
// later change of language. Row order is also the order in which the customize dialog is offered
// the items. Pointers and references to rows stay valid until the process ends.
const std::vector<ToolbarItemSpec>& toolbar_item_table() {
  static const auto* table = new std::vector<ToolbarItemSpec>{
      Row("back", "back", FOUR_CHAR_CODE("back"), FOUR_CHAR_CODE("BACK"), "Back", "Go back to the previous folder.",
          "Go back to the folder viewed before the current one."),
      Row("path", "path", FOUR_CHAR_CODE("path"), FOUR_CHAR_CODE("PTHm"), "Path",
          "Go to a folder that contains the current folder.", ""),
      Row("get", "get", FOUR_CHAR_CODE("get "), Code('G', 'S', kFlorin, '!'), "Get",
          "Download the selected items to this computer.", ""),
      Row("mode", "mode", FOUR_CHAR_CODE("mode"), FOUR_CHAR_CODE("MODm"), "Mode",
          "Choose the download mode for this connection.",
          "Choose the mode Quolt will use when getting files from the server during this connection."),
      Row("put", "put", FOUR_CHAR_CODE("put "), Code('U', 'L', kFlorin, '!'), "Put",
          "Upload files or folders to the server.", ""),
      Row("format", "format", FOUR_CHAR_CODE("frmt"), FOUR_CHAR_CODE("FMTm"), "Format",
          "Choose the upload format for this connection.",
          "Choose the format Quolt will use when putting files during this connection."),
      Row("changedirectory", "changedirectory", FOUR_CHAR_CODE("cwd "), FOUR_CHAR_CODE("CD !"), "Go To Folder",
          "Change to a different folder by entering its name or path.", ""),
      Row("parent", "parentdirectory", FOUR_CHAR_CODE("prnt"), FOUR_CHAR_CODE("RENT"), "Parent",
          "Go to the parent folder.",
          "Go to the parent folder, i.e., the folder that contains the folder being viewed now."),
      Row("directories", "directories", FOUR_CHAR_CODE("dirs"), FOUR_CHAR_CODE("DRPm"), "Recent",
          "Go to a recently visited folder on this server.", "", "Transfer window toolbar: Recent Folders button label",
          "Transfer window toolbar: Folders button tooltip"),
      Row("createdirectory", "newfolder", FOUR_CHAR_CODE("crdr"), FOUR_CHAR_CODE("MKD!"), "New Folder",
          "Create a new folder on the server.", ""),
      Row("newshortcut", "addshortcut", FOUR_CHAR_CODE("news"), FOUR_CHAR_CODE("+ST!"), "New Shortcut",
          "Create a new shortcut to the selected item or current folder.", ""),
      Row("refresh", "refresh", FOUR_CHAR_CODE("rfsh"), FOUR_CHAR_CODE("RFD!"), "Refresh",
          "Update the file list with the latest information from the server.", ""),
      Row("view", "viewfile", FOUR_CHAR_CODE("view"), Code(kInfinity, 'S', 'L', '!'), "View",
          "View the selected files in new windows.",
          "View the contents of the selected files in new text or media windows.",
          "Transfer window toolbar: View button icon label"),
      Row("getinfo", "info", FOUR_CHAR_CODE("info"), FOUR_CHAR_CODE("SI?!"), "Get Info",
          "Display total size, permissions, and transfer options of the selected items.", "",
          "Transfer window toolbar: Get Info button icon label"),
      Row("delete", "delete", FOUR_CHAR_CODE("dele"), FOUR_CHAR_CODE("XXS!"), "Delete",
          "Permanently delete the selected items and their contents.", ""),
      Row("mirror", "mirrorfolder", FOUR_CHAR_CODE("mror"), Code('M', 'R', kFlorin, '!'), "Mirror",
          "Synchronize a folder on this computer with a folder on the server.",
          "Synchronize a folder on this computer with a folder on the server, or synchronize two server folders."),
      Row("home", "home", FOUR_CHAR_CODE("home"), FOUR_CHAR_CODE("HOME"), "Home",
          "Go to your home folder on the server.", ""),
      Row("edit", "edit", FOUR_CHAR_CODE("etxt"), Code(kBullet, 'T', 'A', 'F'), "Edit",
          "Edit the selected files in an external editor.",
          "Edit the selected files in an external text or image editor. Create a new file on the server when no file "
          "is selected."),
      Row("sendftpcommand", "sendftp", FOUR_CHAR_CODE("fcmd"), FOUR_CHAR_CODE("FTP!"), "Send FTP Commands",
          "Send raw FTP commands to the server.",
          "Send raw FTP commands to the server, including search and set upload permissions."),
      Row("resumedownload", "resumedownload", FOUR_CHAR_CODE("rdld"), FOUR_CHAR_CODE("RDN!"), "Resume Download",
          "Resume a partially completed download.",
          "Display the Resume Download window, where you can resume a partially completed download."),
  };
  return *table;
}

// Fifteen entries: eleven table items, three separators and one flexible space. An identifier may
// therefore occur more than once in a list. Mode, Format and Parent are not among them, so the
// code that updates or decorates those items must cope with their absence.
const std::vector<std::string>& default_toolbar_identifiers() {
  static const auto* identifiers = new std::vector<std::string>{
      toolbar_item_identifier("back"),    toolbar_item_identifier("path"),   toolbar_item_identifier("directories"),
      kHIToolbarSeparatorIdentifier,      toolbar_item_identifier("get"),    toolbar_item_identifier("put"),
      kHIToolbarSeparatorIdentifier,      toolbar_item_identifier("view"),   toolbar_item_identifier("edit"),
      toolbar_item_identifier("getinfo"), kHIToolbarSeparatorIdentifier,     toolbar_item_identifier("createdirectory"),
      toolbar_item_identifier("refresh"), kHIToolbarFlexibleSpaceIdentifier, toolbar_item_identifier("delete"),
  };
  return *identifiers;
}

// The twenty table rows followed by the three standard items, 23 entries in all. A new table row
// becomes available to the user without a change here.
const std::vector<std::string>& allowed_toolbar_identifiers() {
  static const auto* identifiers = [] {
    auto* made = new std::vector<std::string>;
    for (const ToolbarItemSpec& spec : toolbar_item_table()) made->push_back(spec.identifier);
    made->push_back(kHIToolbarSeparatorIdentifier);
    made->push_back(kHIToolbarFlexibleSpaceIdentifier);
    made->push_back(kHIToolbarCustomizeIdentifier);
    return made;
  }();
  return *identifiers;
}

// Reads the list without checking its identifiers against the allowed ones; unknown ones drop out
// later, in AppendItem. A saved array that is empty is returned as an empty list and does not
// bring back the defaults.
std::vector<std::string> toolbar_configuration() {
  Whisper::MCFObject<CFStringRef> key = Whisper::MakeCFString(kTransferToolbarIdentifier);
  CFPropertyListRef value = CFPreferencesCopyAppValue(key.Get(), kCFPreferencesCurrentApplication);
  if (value == nullptr) return default_toolbar_identifiers();
  // The wrapper takes over the reference that the Copy call returned, so it is released on each
  // way out below.
  Whisper::MCFObject<CFPropertyListRef> stored(value, true);
  // A preference can hold any property list type. The type is checked before the cast to
  // CFArrayRef further down.
  if (CFGetTypeID(stored.Get()) != CFArrayGetTypeID()) return default_toolbar_identifiers();
  std::vector<std::string> identifiers;
  auto array = static_cast<CFArrayRef>(stored.Get());
  for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
    // A borrowed reference that the array keeps alive, so it is not released here. Entries that
    // are not strings are passed over.
    CFTypeRef value = CFArrayGetValueAtIndex(array, i);
    if (CFGetTypeID(value) == CFStringGetTypeID())
      identifiers.push_back(Utilities::CFStringToUTF8(static_cast<CFStringRef>(value)));
  }
  return identifiers;
}

// The choice is saved before any window is touched, so windows opened later get it through
// toolbar_configuration even if a rebuild here throws. After that each open window's toolbar is
// emptied and filled again in the order given.
void set_toolbar_configuration(const std::vector<std::string>& identifiers) {
  // With kCFTypeArrayCallBacks the array retains what is appended, so the temporary strings made
  // in the loop may go at once.
  Whisper::MCFObject<CFMutableArrayRef> array(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks), true);
  for (const std::string& identifier : identifiers)
    CFArrayAppendValue(array.Get(), Whisper::MakeCFString(identifier).Get());
  Whisper::MCFObject<CFStringRef> key = Whisper::MakeCFString(kTransferToolbarIdentifier);
  CFPreferencesSetAppValue(key.Get(), array.Get(), kCFPreferencesCurrentApplication);
  CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication);
  for (int index = 0; index < kWindowTableSize; ++index) {
    TransferWindow* tw = window_table_record(index);
    if (tw == nullptr) continue;
    TransferWindowObject* object = ObjectOf(tw);
    if (object == nullptr) continue;
    // The old items go with their actions; the new ones are made afresh.
    CFArrayRef items = nullptr;
    // The copied array serves to count the items and is released straight away. Removing an item
    // moves the others down by one, so taking index 0 as many times as there were items empties
    // the toolbar: with 15 items, 15 removals at index 0.
    Utilities::ThrowIfOSStatus(HIToolbarCopyItems(object->toolbar.Get(), &items));
    CFIndex count = CFArrayGetCount(items);
    CFRelease(items);
    while (count-- > 0) Utilities::ThrowIfOSStatus(HIToolbarRemoveItemAtIndex(object->toolbar.Get(), 0));
    // The building flag is not set here, so appending an item such as Mode refreshes the texts of
    // the open windows while this toolbar is still incomplete. The refresh after the loop covers
    // the items appended last.
    for (const std::string& identifier : identifiers) AppendItem(object->toolbar, identifier, object);
    // Views and the drop target hang on the buttons of the removed items, so both are installed
    // anew, and this has to wait until the new items are in the toolbar.
    install_toolbar_item_views(tw);
    install_parent_drop_target(tw);
    refresh_toolbar_texts(tw);
  }
}

// Standard items are made from their identifier alone; the others take icon, label, command and
// help texts from their table row, and four of them also get a menu. The help texts set here are
// the general ones, and the names of modes and folders are filled in by the later refresh.
HIToolbarItemRef create_toolbar_item(const std::string& identifier, TransferWindowObject* owner) {
  HIToolbarItemRef item = nullptr;
  // Tested before the table search, which would find no row for these and make the function return
  // null.
  if (IsStandard(identifier)) {
    Utilities::ThrowIfOSStatus(HIToolbarItemCreate(Whisper::MakeCFString(identifier).Get(), 0, &item));
    if (identifier == kHIToolbarCustomizeIdentifier) {
      Utilities::ThrowIfOSStatus(HIToolbarItemSetLabel(
          item, Whisper::MakeCFString(Localize("Customize", "Transfer window toolbar: Customize button label")).Get()));
      Utilities::ThrowIfOSStatus(HIToolbarItemSetCommandID(item, kCustomizeToolbarCommand));
    }
    return item;
  }
  const ToolbarItemSpec* spec = Find(identifier);
  if (spec == nullptr) return nullptr;
  const Utilities::Icon& icon = IconOf(*spec);
  Utilities::ThrowIfOSStatus(HIToolbarItemCreate(Whisper::MakeCFString(identifier).Get(), 0, &item));
  Utilities::ThrowIfOSStatus(HIToolbarItemSetIconRef(item, icon.Get()));
  Utilities::ThrowIfOSStatus(HIToolbarItemSetLabel(item, Whisper::MakeCFString(spec->label).Get()));
  if (spec->command_id != 0) Utilities::ThrowIfOSStatus(HIToolbarItemSetCommandID(item, spec->command_id));
  Utilities::ThrowIfOSStatus(HIToolbarItemSetHelpText(item, Whisper::MakeCFString(spec->tooltip).Get(),
                                                      Whisper::MakeCFString(spec->long_tooltip).Get()));
  // Skips the prefix and the dot after it. The prefix has 34 characters, so the suffix starts at
  // index 35 and "mode" or "path" is left. Find has succeeded by now, so the identifier is known
  // to have this form.
  const std::string suffix = identifier.substr(std::string(kTransferToolbarIdentifier).size() + 1);
  // Stays true for the seven items whose help texts depend on the window: mode, format, path,
  // parent, get, put and back. An item that gains such a text must be added to the conditions
  // below, or its text stays general until something else refreshes it.
  bool refresh = true;
  if (suffix == "mode" || suffix == "format") {
    // Each Mode or Format item gets a menu of its own, loaded from the nib. The owner's item_menus
    // holds it, because the local wrapper would otherwise dispose of a menu the item still uses.
    Utilities::Menu menu = IBNib("Quolt").CreateMenu(suffix == "mode" ? "Mode Menu" : "Format Menu");
    Utilities::ThrowIfOSStatus(HIToolbarItemSetMenu(item, menu.Get()));
    if (owner != nullptr)
      owner->item_menus.push_back(std::move(menu));
    else
      menu.Release();  // an item without a window keeps its menu for good
  } else if (suffix == "directories") {
    // One menu serves the Recent items of all toolbars, so a change to it shows in every window.
    // The item's help text names no folder, hence no refresh.
    Utilities::ThrowIfOSStatus(HIToolbarItemSetMenu(item, transfer_toolbar_directories_menu().Get()));
    refresh = false;
  } else if (suffix == "path") {
    Utilities::ThrowIfOSStatus(HIToolbarItemSetMenu(item, PathMenu().Get()));
  } else if (suffix != "parent" && suffix != "get" && suffix != "put" && suffix != "back") {
    refresh = false;
  }
  // The new item is not in its toolbar yet: its window's texts are set
  // again once it is (make_transfer_toolbar); the other windows' now.
  if (refresh && !g_building_window_toolbar) refresh_all_toolbar_texts();
  return item;
}

// Fills the toolbar from the saved choice but sets no window-dependent texts. Those come from
// install_transfer_toolbar, once the toolbar is attached to its window.
Utilities::Toolbar make_transfer_toolbar(TransferWindowObject* owner) {
  Utilities::Toolbar toolbar =
      Utilities::Toolbar::Create(kTransferToolbarIdentifier, kHIToolbarAutoSavesConfig | kHIToolbarIsConfigurable);
  // The items of a new window's own toolbar change no other window's texts.
  g_building_window_toolbar = true;
  // The flag is cleared on failure as well. Left set, it would keep create_toolbar_item from
  // refreshing any texts for the rest of the run.
  try {
    for (const std::string& identifier : toolbar_configuration()) AppendItem(toolbar, identifier, owner);
  } catch (...) {
    g_building_window_toolbar = false;
    throw;
  }
  g_building_window_toolbar = false;
  return toolbar;
}

// Offers all allowed items in a dialog that starts from the saved choice, not from what the
// window's toolbar holds at the moment. A true answer passes the edited list to
// set_toolbar_configuration, which changes every open window; otherwise nothing is saved or
// rebuilt.
void customize_transfer_toolbar(TransferWindow* tw) {
  TransferWindowObject* object = ObjectOf(tw);
  if (object == nullptr) return;
  const char* comment = "Toolbar customization dialog";
  QuoltToolbarDialogTexts texts{Localize("Customize Toolbar", comment), Localize("Add", comment),
                                Localize("Remove", comment), Localize("Up", comment), Localize("Down", comment)};
  std::vector<QuoltToolbarChoice> allowed;
  for (const std::string& identifier : allowed_toolbar_identifiers()) {
    std::string label;
    // Table items already carry a translated label. The standard ones are named here, and the last
    // branch can only be the customize item, as the allowed list holds no other identifier without
    // a row.
    if (const ToolbarItemSpec* spec = Find(identifier))
      label = spec->label;
    else if (identifier == kHIToolbarSeparatorIdentifier)
      label = Localize("Separator", comment);
    else if (identifier == kHIToolbarFlexibleSpaceIdentifier)
      label = Localize("Flexible Space", comment);
    else
      label = Localize("Customize", "Transfer window toolbar: Customize button label");
    allowed.push_back({identifier, label});
  }
  std::vector<std::string> chosen = toolbar_configuration();
  // The dialog gets chosen by name and the same variable is saved afterwards, so it is both the
  // starting list and the result.
  if (QuoltRunToolbarCustomizeDialog(object->nib_window.Get(), texts, allowed, chosen))
    set_toolbar_configuration(chosen);
}

Utilities::MenuRef transfer_toolbar_directories_menu() {
  // Loaded from the nib on the first call and released from its wrapper, so the reference stays
  // usable for every toolbar made later.
  static ::MenuRef menu = IBNib("Transfer").CreateMenu("Directories Menu").Release().Get();
  return Utilities::MenuRef(menu);
}

// Call this once the window object holds its finished toolbar. The toolbar is attached and shown
// first, then the views and drop target are put on its buttons, and the texts come last. Without a
// window object it does nothing.
void install_transfer_toolbar(TransferWindow* tw) {
  TransferWindowObject* object = ObjectOf(tw);
  if (object == nullptr) return;
  Utilities::ThrowIfOSStatus(SetWindowToolbar(object->nib_window.Get(), object->toolbar.Get()));
  // The second argument shows the toolbar, the third turns the animation off.
  Utilities::ThrowIfOSStatus(ShowHideWindowToolbar(object->nib_window.Get(), true, false));
  // The handler keeps the plain tw pointer, so the record must still exist whenever the command
  // arrives.
  object->nib_window.InstallCommandHandler(kCustomizeToolbarCommand, [tw](const HICommandExtended&) {
    customize_transfer_toolbar(tw);
    return true;
  });
  install_toolbar_item_views(tw);
  install_parent_drop_target(tw);
  refresh_toolbar_texts(tw);
}

// Has to run again whenever the items are rebuilt, since the drag function sits on one particular
// button. A toolbar without the Parent item is left as it is.
void install_parent_drop_target(TransferWindow* tw) {
  TransferWindowObject* object = ObjectOf(tw);
  QToolButton* view = object != nullptr ? ParentButton(object) : nullptr;
  if (view == nullptr) return;
  // The window is looked up at each event: a drag may outlast it. Failures
  // go to the error handler of the toolbar's making.
  const UInt32 key = tw->stream_key;
  const CallbackErrorContext context;
  // owner is null once the window is gone. Entering is then refused, while within and leave still
  // work because they need just the button and the drag.
  auto handle = [key, view](UInt32 kind, DragRef drag) {
    TransferWindow* owner = find_window_by_key(key);
    switch (kind) {
      case kEventControlDragEnter: return owner != nullptr && parent_view_drag_enter(owner, view, drag);
      case kEventControlDragWithin: return parent_view_drag_within(view, drag);
      case kEventControlDragLeave: return parent_view_drag_leave(view, drag);
      case kEventControlDragReceive:
        // With the window gone there is nowhere to put the items, but the highlight and the copy
        // arrow are still cleared before the drop is refused.
        if (owner != nullptr) return parent_view_drag_receive(owner, view, drag);
        parent_view_drag_leave(view, drag);
        return false;
      default: return false;
    }
  };
  // answer starts as false and is set by the last step of the work, so a handler that throws
  // counts as a refused drag.
  Utilities::ThrowIfOSStatus(QuoltSetViewDragFunction(view, [context, handle](UInt32 kind, DragRef drag) {
    bool answer = false;
    context.Run([&] { answer = handle(kind, drag); });
    return answer;
  }));
}

// Decides whether the button takes the drag at all: it must be enabled, and classify_drop must
// find local files or this program's own items in it. On a refusal neither the highlight nor the
// cursor is touched.
bool parent_view_drag_enter(TransferWindow* tw, QToolButton* view, DragRef drag) {
  if (!view->isEnabled()) return false;
  bool finder = false, remote = false, move = true;
  // move is an output the call requires; it is not used here, as the cursor follows the Option key
  // alone.
  classify_drop(tw, drag, &finder, &remote, &move);
  if (!finder && !remote) return false;
  if (OptionHeld(drag)) Utilities::Cursor::CopyArrow().Set();
  view->setDown(true);
  return true;
}

// Sets the cursor anew at each event, so pressing or letting go of Option during the drag shows at
// once. The contents were judged on entry and are not examined again.
bool parent_view_drag_within(QToolButton*, DragRef drag) {
  (OptionHeld(drag) ? Utilities::Cursor::CopyArrow() : Utilities::Cursor::Arrow()).Set();
  return true;
}

// Undoes what entering did. Besides the leave event, it is used by the receive path and for a drop
// whose window has gone.
bool parent_view_drag_leave(QToolButton* view, DragRef) {
  view->setDown(false);
  // The drag is over for this item: its copy arrow must not stay.
  Utilities::Cursor::Arrow().Set();
  return true;
}

// The button is released and the cursor reset before the drop is handled, so both are right even
// if receive_drop throws. ".." names the target relative to the listed folder.
bool parent_view_drag_receive(TransferWindow* tw, QToolButton* view, DragRef drag) {
  parent_view_drag_leave(view, drag);
  return receive_drop(tw, drag, "..");
}

// Stores the mode, then rewrites the two help texts that mention it, Mode and Get. The value is
// stored even when the record has no window object; SetHelp then leaves the texts alone.
void set_download_mode(TransferWindow* tw, const TransferMode& mode) {
  tw->download_mode = mode;
  std::string name = ModeName(mode);
  SetHelp(tw, "mode",
          Format(Localize("Choose the download mode for this connection (currently: %1%).",
                          "Transfer window toolbar: Mode button tooltip; %1% == download mode"),
                 name),
          Format(Localize("Choose the mode Quolt will use when getting files from the server during this connection "
                          "(currently set to %1%).",
                          "Transfer window toolbar: Mode button long tooltip; %1% = download mode"),
                 name));
  // Get has a single text, used as both the short and the long help.
  std::string get = Format(Localize("Download the selected items to this computer (current download mode: %1%).",
                                    "Transfer window toolbar: Get button tooltip; %1% = download mode"),
                           name);
  SetHelp(tw, "get", get, get);
}

TransferMode get_download_mode(TransferWindow* tw) { return tw->download_mode; }

// Counterpart of set_download_mode for the Format and Put items. With the AppleSingle code, the
// English Put text ends in "(current upload format: AppleSingle)."
void set_upload_format(TransferWindow* tw, UInt32 format) {
  tw->upload_format = format;
  std::string name = FormatName(format);
  SetHelp(tw, "format",
          Format(Localize("Choose the upload format for this connection (currently: %1%).",
                          "Transfer window toolbar: Format button tooltip; %1% == format"),
                 name),
          Format(Localize("Choose the format Quolt will use when putting files during this connection (currently set "
                          "to %1%).",
                          "Transfer window toolbar: Format button long tooltip; %1% == format"),
                 name));
  std::string put = Format(Localize("Upload files or folders to the server (current upload format: %1%).",
                                    "Transfer window toolbar: Put button tooltip; %1% == format"),
                           name);
  SetHelp(tw, "put", put, put);
}

UInt32 get_upload_format(TransferWindow* tw) { return tw->upload_format; }

bool has_previous_folder(TransferWindow* tw) {
  TransferWindowObject* object = ObjectOf(tw);
  return object != nullptr && object->folder_history.has_previous();
}

// Names the folder that Back would lead to. Call it after the folder history changes, or the
// tooltip keeps naming the old folder.
void update_back_button(TransferWindow* tw) {
  TransferWindowObject* object = ObjectOf(tw);
  if (object == nullptr) return;
  // Checked first because peek_previous needs an entry to look at. The general texts from the
  // table are written back, so a folder name shown earlier does not linger.
  if (!object->folder_history.has_previous()) {
    const ToolbarItemSpec& back = Entry("back");
    SetHelp(tw, "back", back.tooltip, back.long_tooltip);
    return;
  }
  ItemAccessSpec spec = ItemAccessSpecForTransferWindowPath(tw, object->folder_history.peek_previous(), true, true);
  std::string name = FolderName(spec.GetRemoteItemSpec());
  SetHelp(tw, "back",
          Format(Localize("Go back to the previous folder (%1%).",
                          "Transfer window toolbar: Back button tooltip; %1% is name of previous folder"),
                 name),
          Format(Localize("Go back to the folder viewed before the current one (%1%).",
                          "Transfer window toolbar: Back button long tooltip; %1% is name of previous folder"),
                 name));
}

void update_path_button(TransferWindow* tw) {
  TransferWindowObject* object = ObjectOf(tw);
  if (object == nullptr) return;
  // Item 1 is taken as the current folder and the items after it as the folders that contain it.
  // With fewer than two items there is no containing folder to go to, so the general text is used;
  // with three, the text names item 1.
  if (object->path_menu.CountItems() < 2) {
    const ToolbarItemSpec& path = Entry("path");
    SetHelp(tw, "path", path.tooltip, path.long_tooltip);
    return;
  }
  std::string text = Format(Localize("Go to a folder that contains the current folder (current folder: %1%).",
                                     "Transfer window toolbar: Path button tooltip; %1% is name of current folder"),
                            object->path_menu.GetItem(1).GetText());
  SetHelp(tw, "path", text, text);
}

// The parent stays empty in two cases: the window has no location, or its location has no parent.
// Both give the general texts. A parent that is the top folder has an empty name and is shown as
// "/".
void update_parent_button(TransferWindow* tw) {
  std::optional<RemoteItemSpec> parent;
  if (std::optional<ItemAccessSpec> location = OptionalItemAccessSpecForTransferWindowLocation(tw, true))
    parent = location->GetRemoteItemSpec().GetParentSpec();
  if (!parent) {
    const ToolbarItemSpec& entry = Entry("parent");
    SetHelp(tw, "parent", entry.tooltip, entry.long_tooltip);
    return;
  }
  std::string name = FolderName(*parent);
  SetHelp(tw, "parent",
          Format(Localize("Go to the parent folder (%1%).",
                          "Transfer window toolbar: Parent button tooltip; %1% = name of parent folder"),
                 name),
          Format(Localize("Go to the parent folder (%1%), i.e., the folder that contains the folder being viewed now.",
                          "Transfer window toolbar: Parent button long tooltip; %1% = name of parent folder"),
                 name));
}

// Stores the current mode and format again just for the texts the setters write, then updates the
// three folder items. Call it when the items are in the toolbar, since the texts are set on
// existing items.
void refresh_toolbar_texts(TransferWindow* tw) {
  set_download_mode(tw, get_download_mode(tw));
  set_upload_format(tw, get_upload_format(tw));
  update_back_button(tw);
  update_path_button(tw);
  update_parent_button(tw);
}

// create_toolbar_item calls this for items made outside a new window's construction. A table slot
// may be empty, and a record may have no window object or no stream key yet; these are passed
// over.
void refresh_all_toolbar_texts() {
  for (int index = 0; index < kWindowTableSize; ++index) {
    TransferWindow* tw = window_table_record(index);
    if (tw == nullptr) continue;
    if (ObjectOf(tw) != nullptr && tw->stream_key != 0) refresh_toolbar_texts(tw);
  }
}
