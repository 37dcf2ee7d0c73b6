// Every control of the Preferences window, set from its setting and bound to
// it: each change the user makes is written to the setting at once. The
// settings reach the disk when the window closes and at quit.
#include "core/TextEncodings.h"
#include "engine/ServerTransfer.h"
#include "files/types/FileTypes.h"
#include "files/types/TransferMode.h"
#include "platform/CoreFoundation/CFStringEncodingTable.h"
#include "prefs/Preferences.h"
#include "scripting/EnumMaps.h"
#include "scripting/ScriptRecording.h"
#include "shortcuts/ShortcutsMenuSection.h"
#include "transfer/FormatCodes.h"
#include "ui/DataTag.h"
#include "ui/EventHandlers.h"
#include "ui/IBNib.h"
#include "ui/TextFilters.h"
#include "windows/prefs/PreferencesWindowParts.h"

#include <charconv>
#include <utility>

namespace prefs_window {

namespace {

constexpr UInt32 kCommandDefaultShortcut = FOUR_CHAR_CODE("DSTC");
constexpr UInt32 kCommandNoDefaultShortcut = FOUR_CHAR_CODE("-STC");
// Items with this command come with the shortcuts section that FillShortcutsSection writes.
// RebuildDefaultShortcutMenu hides them each time it fills the menu, and HandlePreferencesCommand
// has no case for the code.
constexpr UInt32 kCommandShortcutAlternate = FOUR_CHAR_CODE("DSTc");
constexpr UInt32 kAutomaticMode = FOUR_CHAR_CODE("tAUT");

// Window properties: present once their pane's menus were filled.
constexpr OSType kGeneralPaneFilled = FOUR_CHAR_CODE("GMPP");
constexpr OSType kDownloadPaneFilled = FOUR_CHAR_CODE("DMPP");
constexpr OSType kAdvancedPaneFilled = FOUR_CHAR_CODE("OMPP");

// The archive formats are made after the upload, never chosen for it.
constexpr UInt32 kArchiveFormatCommands[] = {kFormatCommandStuffItX, kFormatCommandGzip, kFormatCommandZip,
                                             kFormatCommandTarGz};

// One row ties a check box to its setting. The row holds the address of the setting, and the
// handler installed for the box keeps that address too, so the setting must outlive the window.
struct CheckboxBinding {
  SInt32 control;
  Preference<bool>* preference;
  OSType property;  // the application's scripting property of the setting
};

// In the order they are bound.
const CheckboxBinding kFirstCheckboxes[] = {{105, &NotifyBlinkIcon, FOUR_CHAR_CODE("pBli")},
                                            {108, &PreferPassiveMode, FOUR_CHAR_CODE("pPSV")},
                                            {109, &TickleServer, FOUR_CHAR_CODE("pTkl")},
                                            {608, &ShowConnectWindow, FOUR_CHAR_CODE("pSSD")}};
// Kept out of the lists because BindPreferencesControls binds it on its own, between the download
// mode and line endings pop-ups.
const CheckboxBinding kOverwriteCheckbox{204, &OverwriteFiles, FOUR_CHAR_CODE("pOvw")};
const CheckboxBinding kSecurityAndListingCheckboxes[] = {{501, &WarnInsecurePassword, FOUR_CHAR_CODE("pWIP")},
                                                         {502, &AskAboutUnknownHosts, FOUR_CHAR_CODE("pAAU")},
                                                         {503, &WarnCleartextSecureServer, FOUR_CHAR_CODE("pWCS")},
                                                         {504, &StrictCheckProtLevel, FOUR_CHAR_CODE("pSCP")},
                                                         {505, &UseGSSChannelBindings, FOUR_CHAR_CODE("pGCB")},
                                                         {602, &UnixListDashAL, FOUR_CHAR_CODE("pUL-")},
                                                         {603, &OmitDotFiles, FOUR_CHAR_CODE("pODF")},
                                                         {604, &CaseSensitiveNames, FOUR_CHAR_CODE("pCSN")},
                                                         {605, &FoldersFirstSorting, FOUR_CHAR_CODE("pFFS")},
                                                         {606, &MysteryItemsAreFiles, FOUR_CHAR_CODE("pMIF")},
                                                         {607, &PowerUserAsync, FOUR_CHAR_CODE("pADC")},
                                                         {609, &IgnoreCache, FOUR_CHAR_CODE("pIgC")},
                                                         {612, &AutoCheckForUpdates, FOUR_CHAR_CODE("pACU")},
                                                         {610, &EncodedNames, FOUR_CHAR_CODE("pEcN")}};
const CheckboxBinding kAdvancedCheckboxes[] = {
    {702, &SkeyMD5, FOUR_CHAR_CODE("pSM5")},          {703, &NoAdat, FOUR_CHAR_CODE("p!AD")},
    {704, &NoMacb, FOUR_CHAR_CODE("p!MB")},           {706, &NoMdtm, FOUR_CHAR_CODE("p!MD")},
    {707, &SendDummyPass, FOUR_CHAR_CODE("pSDP")},    {708, &UseTypeImage, FOUR_CHAR_CODE("pTpI")},
    {709, &DontPreserveDates, FOUR_CHAR_CODE("p!PD")}};
const CheckboxBinding kLastCheckboxes[] = {{710, &DontUploadDotFiles, FOUR_CHAR_CODE("pDUD")},
                                           {711, &FancyTransfers, FOUR_CHAR_CODE("pDXf")},
                                           {716, &TickleDuringTransfers, FOUR_CHAR_CODE("pTdT")},
                                           {713, &TextModeEditTransfers, FOUR_CHAR_CODE("pTMX")}};

// One row ties a check box to a file type found by its identifier. The state lives in the type
// itself, not in a Preference, and the flag picks which of two properties of the type the box
// reads and writes.
struct TypeBinding {
  SInt32 control;
  const char* identifier;
  bool auto_decode;  // else: append the extension to uploaded names
  OSType property;
};
const TypeBinding kTypeCheckboxes[] = {{302, "com.apple.binhex-archive", false, FOUR_CHAR_CODE("pAHS")},
                                       {303, "com.apple.macbinary-archive", false, FOUR_CHAR_CODE("pABS")},
                                       {304, "public.text", false, FOUR_CHAR_CODE("pATS")},
                                       {305, "public.data", false, FOUR_CHAR_CODE("pAIS")}};
const TypeBinding kAppleSingleCheckbox{717, "com.tallowin.applesingle", true, FOUR_CHAR_CODE("pASg")};

void BindCheckboxToPreference(const Utilities::WindowRef& window, const CheckboxBinding& binding) {
  // Pointer and property are copied out of the row, so that the handler below captures two plain
  // values and no reference to the row.
  Preference<bool>* preference = binding.preference;
  const OSType property = binding.property;
  BindCheckbox(
      ControlOf(window, binding.control),
      [preference, property](bool on) {
        // Stored first, because the engine's re-read below has to find the new value. If storing
        // throws, neither the re-read nor the recording happens.
        preference->Set(on);
        // The engine keeps its own copy of this one, read again now so that
        // the next transfer between servers goes as the box says.
        if (preference == &FancyTransfers) read_fancy_transfers();
        RecordSetPropertyEvent(property, on);
      },
      preference->Get());
}

// Reads the starting state from the type and installs a handler that writes it back. Box 302, with
// auto_decode false, switches the appended extension of its type; box 717, with auto_decode true,
// switches decoding. The handler keeps the LazyType and resolves it again at each change, so it
// writes to what the identifier stands for at that moment.
void BindTypeCheckbox(const Utilities::WindowRef& window, const TypeBinding& binding) {
  LazyType type(binding.identifier);
  const AbstractType resolved = type.Resolve();
  const bool initial = binding.auto_decode ? resolved.GetAutoDecode() : resolved.GetAppendOutgoingExtension();
  const bool auto_decode = binding.auto_decode;
  const OSType property = binding.property;
  BindCheckbox(
      ControlOf(window, binding.control),
      [type, auto_decode, property](bool on) {
        // Set as the user's own override of the type, saved by the type.
        AbstractType target = type.Resolve();
        if (auto_decode)
          target.SetAutoDecode(on);
        else
          target.SetAppendOutgoingExtension(on);
        RecordSetPropertyEvent(property, on);
      },
      initial);
}

// Radio buttons 106 and 107 both edit DisplayMessages; one handler keeps the
// pair exclusive and stores the value of the button turned on, so that the
// order of two handlers cannot matter.
void BindMessageRadios(const Utilities::WindowRef& window) {
  // False means the transcript (106), true means the window (107). Both buttons get their values
  // before a handler is installed, so showing the stored choice does not count as a change by the
  // user.
  const bool in_window = DisplayMessages.Get();
  Utilities::ControlRef transcript = ControlOf(window, kMessagesInTranscript);
  Utilities::ControlRef shown = ControlOf(window, kMessagesInWindow);
  transcript.SetValue(in_window ? 0 : 1);
  shown.SetValue(in_window ? 1 : 0);
  // Each button is paired with the value it stands for. When the user turns on 107, its handler
  // has value true: it sets 106 to 0 and 107 to 1, then stores true. If setting 106 to 0 calls
  // that button's handler in turn, the handler finds 0 and stops before storing false.
  for (const auto& [control, value] : {std::pair{transcript, false}, std::pair{shown, true}}) {
    Utilities::InstallTypedEventHandler<kEventClassControl, kEventControlValueFieldChanged>(
        control, [window, control = control, value = value](Utilities::ControlRef changed) {
          if (changed != control) return false;
          // A button turned off by its partner stores nothing.
          if (control.GetValue() == 0) return true;
          ControlOf(window, kMessagesInTranscript).SetValue(value ? 0 : 1);
          ControlOf(window, kMessagesInWindow).SetValue(value ? 1 : 0);
          DisplayMessages.Set(value);
          RecordSetPropertyEvent(FOUR_CHAR_CODE("pMgs"), value);
          return true;
        });
  }
}

// Finds a label for the menu, trying the two fixed names first, then ICU's name, then iconv's. If
// none is known, the label is made of the low three bytes of the code, the top byte being left
// out: 0x78414243 gives "ABC". The result is therefore a label only; the command of the item is
// what identifies the encoding.
std::string EncodingName(CFStringEncoding encoding, FourCharCode code) {
  if (encoding == kCFStringEncodingUTF8) return "UTF-8";
  // Latin-1 is converted without ICU, so ICU's table does not name it.
  if (encoding == kCFStringEncodingISOLatin1) return "ISO-8859-1";
  if (const char* name = QuoltICUNameForCFStringEncoding(encoding)) return name;
  if (const char* name = QuoltIconvNameForCFStringEncoding(encoding)) return name;
  const char text[] = {char(code >> 16), char(code >> 8), char(code), 0};
  return text;
}

// The encodings this system can convert, each under its command.
Utilities::Menu MakeEncodingMenu() {
  Utilities::Menu menu(0, 0);
  for (const EncodingCode& row : EncodingCodeTable) {
    if (!IsAvailableEncodingCode(row.code)) continue;
    menu.Append(EncodingName(row.encoding, row.code), false).SetCommandID(row.code);
  }
  return menu;
}

// Leaves the pop-up as it is when its menu has no such item. That happens, for instance, when the
// preferred encoding cannot be converted on this system, since MakeEncodingMenu then left it out.
void SelectIfPresent(const Utilities::ControlRef& popup, UInt32 command) {
  if (popup.GetMenu().FindItemWithCommandID(command)) popup.SelectItemWithCommandID(command);
}

// Gives the pop-ups their menus, and so has to run before anything selects an item or refills a
// section. Several of these menus are only skeletons at this point; PopulateCurrentPreferencesPane
// completes them when their pane is first shown.
void AttachMenus(const Utilities::WindowRef& window) {
  IBNib main("Quolt");
  IBNib own("Preferences");
  // The menu is created anew for each of the two pop-ups. Both carry the same commands, and
  // IsFromPopup tells them apart by comparing menus, so a shared menu would make a data files
  // choice look like a download choice.
  for (SInt32 number : {kDownloadModePopup, kDataFilesModePopup}) {
    Utilities::Menu modes = main.CreateMenu("Mode Menu");
    modes.GetItemWithCommandID(kAutomaticMode).Show();
    ControlOf(window, number).SetMenu(modes);
  }
  Utilities::Menu formats = main.CreateMenu("Format Menu");
  for (UInt32 archive : kArchiveFormatCommands)
    if (std::optional<Utilities::MenuItemRef> item = formats.FindItemWithCommandID(archive)) item->Hide();
  // Comes after the hiding, as it is the hidden archive items that can leave separators with
  // nothing between them.
  formats.HideRedundantSeparators();
  ControlOf(window, kUploadFormatPopup).SetMenu(formats);
  ControlOf(window, kLineEndingsPopup).SetMenu(own.CreateMenu("Line Endings Menu"));
  ControlOf(window, kProxyPopup).SetMenu(own.CreateMenu("Proxy Menu"));
  ControlOf(window, kEncodingPopup).SetMenu(MakeEncodingMenu());
  ControlOf(window, kDefaultShortcutPopup).SetMenu(own.CreateMenu("Default Shortcut Menu"));
  ControlOf(window, kNotificationPopup).SetMenu(own.CreateMenu("Notification Menu"));
  ControlOf(window, kDownloadFolderPopup).SetMenu(own.CreateMenu("Download Folder Menu"));
  ControlOf(window, kFTPHelperPopup).SetMenu(own.CreateMenu("Helper Menu"));
  ControlOf(window, kSFTPHelperPopup).SetMenu(own.CreateMenu("Helper Menu"));
  ControlOf(window, kTextEditorPopup).SetMenu(own.CreateMenu("Text Editor Menu"));
  ControlOf(window, kImageEditorPopup).SetMenu(own.CreateMenu("Image Editor Menu"));
}

// Stores the delay only when the whole text is one number that fits. Empty text, as while the user
// retypes the value, leaves the setting alone. So does "12a": parsing stops at the "a", before the
// end of the text, and the 12 is dropped. A number too large for the type comes back as an error.
void RetryDelayChanged(const std::string& text) {
  if (text.empty()) return;
  PrefLong delay = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), delay);
  if (error != std::errc() || end != text.data() + text.size()) return;
  RetryDelay.Set(delay);
  RecordSetPropertyEvent(FOUR_CHAR_CODE("pRDy"), SInt32(delay));
}

// Refills the shortcuts section and selects the stored default by name. It runs when the pane is
// first filled and again after each choice, so it reads the setting afresh and must be called
// after the setting was changed.
void RebuildDefaultShortcutMenu(const Utilities::WindowRef& window) {
  Utilities::ControlRef popup = ControlOf(window, kDefaultShortcutPopup);
  Utilities::MenuRef menu = popup.GetMenu();
  FillShortcutsSection(menu, kCommandDefaultShortcut, kCommandShortcutAlternate);
  // Choosing a shortcut here names it; its option variant has nothing to add.
  for (Utilities::MenuItemRef item = menu.begin(); item != menu.end(); ++item)
    if (item.GetCommandID() == kCommandShortcutAlternate) item.Hide();
  // The first item is the fallback: it stays selected when no default is stored and when no item
  // in the menu bears the stored name.
  Utilities::MenuItemRef selected = menu.begin();
  const std::string& name = DefaultShortcut.Get();
  if (!name.empty()) {
    for (Utilities::MenuItemRef item = menu.begin(); item != menu.end(); ++item) {
      if (item.GetCommandID() != kCommandDefaultShortcut) continue;
      // An item whose shortcut cannot be found is passed over. Without the catch, one such item
      // would end the search and leave the pop-up without its selection.
      try {
        if (ShortcutForMenuItem(item).GetName() == name) {
          selected = item;
          break;
        }
      } catch (const std::range_error&) {
      }
    }
  }
  menu.HideRedundantSeparators();
  // The control's maximum has to follow the new number of items before the selection is made, or
  // an item past the old maximum could not be selected.
  popup.UpdateMaximumFromMenu();
  popup.SelectItem(selected);
}

// Tells a choice made in one of this window's pop-ups from the same command sent by another menu.
// It compares the menu itself, as the command alone cannot tell the two mode pop-ups apart.
bool IsFromPopup(const Utilities::WindowRef& window, SInt32 number, const Utilities::MenuItemRef& item) {
  return item.GetMenu() == ControlOf(window, number).GetMenu();
}

// Expects an item from one of the two mode pop-ups, which HandlePreferencesCommand has checked;
// hence an item that is not from the download pop-up is taken to be from the data files one.
void TransferModeChosen(const Utilities::WindowRef& window, UInt32 command, const Utilities::MenuItemRef& item) {
  const TransferMode& mode = WithCommand(command);
  if (IsFromPopup(window, kDownloadModePopup, item)) {
    // The setting holds the code of the mode, not the menu command. BindPreferencesControls goes
    // the other way with WithCode and GetCommand to select the item.
    DefaultDownloadMode.Set(SInt16(mode.GetCode()));
    RecordSetPropertyEvent(FOUR_CHAR_CODE("pDDM"), SInt16(mode.GetCode()));
    ControlOf(window, kDownloadModePopup).SelectItemWithCommandID(command);
  } else {
    // The mode of data files has no scripting property: nothing to record.
    LazyType("public.data").Resolve().SetTransferMode(mode);
    ControlOf(window, kDataFilesModePopup).SelectItemWithCommandID(command);
  }
}

// Lists the formats that can be chosen for an upload. The archive formats hidden by AttachMenus
// are not among them, so their commands are not taken as a choice here.
bool IsUploadFormatCommand(UInt32 command) {
  for (UInt32 offered : {kFormatCommandText, kFormatCommandMacBinary, kFormatCommandBinary, kFormatCommandBinHex,
                         kFormatCommandAppleSingle, kFormatCommandAutomatic})
    if (command == offered) return true;
  return false;
}

}  // namespace

// The value is set before the handler is installed, so the starting state is not reported as a
// change. An event for another control is declined with false; any value other than 0 counts as
// on.
void BindCheckbox(const Utilities::ControlRef& control, std::function<void(bool)> changed, bool initial) {
  control.SetValue(initial ? 1 : 0);
  Utilities::InstallTypedEventHandler<kEventClassControl, kEventControlValueFieldChanged>(
      control, [control, changed = std::move(changed)](Utilities::ControlRef hit) {
        if (hit != control) return false;
        changed(control.GetValue() != 0);
        return true;
      });
}

// Puts in the text and removes the field's filter before it starts listening. A caller that wants
// a filter must therefore set it after this call. The handler returns false, so the event goes on
// to others once the text has been reported.
void BindEditText(const Utilities::ControlRef& control, std::function<void(std::string)> changed,
                  const std::string& initial) {
  control.SetText(initial);
  control.RemoveTextFilter();
  control.InstallUTLSHandler([changed = std::move(changed)](Utilities::ControlRef field, Utilities::EventRef) {
    changed(field.GetText());
    return false;
  });
}

// Order matters here: the menus are attached first, then the stored pane is opened and filled, and
// then the controls get their values. The selections below look for items in menus that
// AttachMenus has put in place.
void BindPreferencesControls(const Utilities::WindowRef& window) {
  AttachMenus(window);
  Utilities::ControlRef tabs = ControlOf(window, kTabs);
  // A pane number the tabs no longer have (the window has fewer) opens the first.
  if (PreferencesWindowPane.Get() < 1 || PreferencesWindowPane.Get() > tabs.CountTabs()) PreferencesWindowPane.Set(1);
  tabs.SwitchToTab(SInt16(PreferencesWindowPane.Get()));
  // Called directly because the handler that fills a pane on a tab change is installed only below,
  // after the switch to the stored tab.
  PopulateCurrentPreferencesPane(window);

  Utilities::InstallTypedEventHandler<kEventClassControl, kEventControlValueFieldChanged>(
      tabs, [window, tabs](Utilities::ControlRef changed) {
        if (changed == tabs) PopulateCurrentPreferencesPane(window);
        return false;
      });
  // Box 105 goes first, then the radio buttons 106 and 107, then the rest of the list from index
  // 1.
  BindCheckboxToPreference(window, kFirstCheckboxes[0]);
  BindMessageRadios(window);
  for (size_t i = 1; i < std::size(kFirstCheckboxes); ++i) BindCheckboxToPreference(window, kFirstCheckboxes[i]);

  ControlOf(window, kDownloadModePopup).SelectItemWithCommandID(WithCode(DefaultDownloadMode.Get()).GetCommand());
  BindCheckboxToPreference(window, kOverwriteCheckbox);
  ControlOf(window, kLineEndingsPopup).SelectItemWithCommandID(LineEndingToCommand(NewLineStyle.Get()));

  SelectIfPresent(ControlOf(window, kUploadFormatPopup), FormatCodeToCommand(DefaultBinaryUploadFormat.Get()));
  for (const TypeBinding& binding : kTypeCheckboxes) BindTypeCheckbox(window, binding);

  BindProxyControls(window);

  for (const CheckboxBinding& binding : kSecurityAndListingCheckboxes) BindCheckboxToPreference(window, binding);
  // The setting holds the encoding's number, while the menu items carry the codes from
  // EncodingCodeTable, so the number is translated first.
  SelectIfPresent(ControlOf(window, kEncodingPopup), CodeForEncoding(PreferredEncoding.Get()));
  for (const CheckboxBinding& binding : kAdvancedCheckboxes) BindCheckboxToPreference(window, binding);
  BindTypeCheckbox(window, kAppleSingleCheckbox);
  for (const CheckboxBinding& binding : kLastCheckboxes) BindCheckboxToPreference(window, binding);

  Utilities::ControlRef retry = ControlOf(window, kRetryDelay);
  BindEditText(retry, RetryDelayChanged, std::to_string(RetryDelay.Get()));
  // Must follow BindEditText, which removes the filter of the field.
  retry.SetTextFilter(Utilities::IntegerTextFilter(0, 600));
}

// Fills the menus of the pane in front, once per window, so that folders, helpers and editors are
// not looked up for panes the user never opens. Calling it again for a filled pane does nothing.
void PopulateCurrentPreferencesPane(const Utilities::WindowRef& window) {
  const SInt32 shown = ControlOf(window, kTabs).GetCurrentTab();
  const std::pair<SInt32, OSType> panes[] = {
      {100, kGeneralPaneFilled}, {200, kDownloadPaneFilled}, {700, kAdvancedPaneFilled}};
  for (const auto& [number, tag] : panes) {
    Utilities::WindowPropertyTag<bool> filled(window, kCreator, tag);
    // The numbers 100, 200 and 700 are control numbers, not tab positions; the pane's own tab
    // number is what is compared with the tab in front.
    if (filled.Exists() || ControlOf(window, number).GetTabNumber() != shown) continue;
    if (number == 100) {
      RebuildFTPHelperMenu(window);
      RebuildSFTPHelperMenu(window);
      RebuildNotificationMenu(window);
      RebuildDefaultShortcutMenu(window);
    }
    if (number == 200) RebuildDownloadFolderMenu(window);
    if (number == 700) {
      RebuildTextEditorMenu(window);
      RebuildImageEditorMenu(window);
    }
    // Marked only after the menus were built. If a rebuild throws, as RebuildNotificationMenu does
    // when a sounds folder cannot be read, the pane stays unmarked and is tried again the next
    // time it comes up.
    filled.Set(true);
  }
}

// Carries out a choice made in a pop-up: stores it, records it for scripting where there is a
// property, and selects the item. True means the command was dealt with. False leaves it to other
// handlers, which matters for commands that also reach the window from menus other than its own.
bool HandlePreferencesCommand(const Utilities::WindowRef& window, UInt32 command, const Utilities::MenuItemRef& item) {
  switch (command) {
    case kCommandDefaultShortcut:
      DefaultShortcut.Set(ShortcutForMenuItem(item).GetName());
      RecordSetPropertyEvent(FOUR_CHAR_CODE("pDSh"), DefaultShortcut.Get());
      RebuildDefaultShortcutMenu(window);
      return true;
    case kCommandNoDefaultShortcut:
      // An empty name stands for no default; the rebuild below then selects the first item.
      DefaultShortcut.Set(std::string());
      RecordSetPropertyEvent(FOUR_CHAR_CODE("pDSh"), std::string());
      RebuildDefaultShortcutMenu(window);
      return true;
    case FOUR_CHAR_CODE("tBIN"):
    case FOUR_CHAR_CODE("tAUT"):
    case FOUR_CHAR_CODE("tTXT"):
      if (!IsFromPopup(window, kDownloadModePopup, item) && !IsFromPopup(window, kDataFilesModePopup, item))
        return false;
      TransferModeChosen(window, command, item);
      return true;
    case FOUR_CHAR_CODE("LEr "):
    case FOUR_CHAR_CODE("LEn "):
    case FOUR_CHAR_CODE("LErn"):
      if (!IsFromPopup(window, kLineEndingsPopup, item)) return false;
      NewLineStyle.Set(CommandToLineEnding(command));
      RecordSetPropertyEvent(FOUR_CHAR_CODE("pESt"), SInt16(NewLineStyle.Get()));
      ControlOf(window, kLineEndingsPopup).SelectItemWithCommandID(command);
      return true;
    default: break;
  }
  // The remaining commands are recognised by functions rather than constants, so they cannot be
  // cases of the switch. The first group that accepts the command ends the search.
  if (IsUploadFormatCommand(command)) {
    if (!IsFromPopup(window, kUploadFormatPopup, item)) return false;
    DefaultBinaryUploadFormat.Set(SInt16(CommandToFormatCode(command)));
    RecordSetPropertyEvent(FOUR_CHAR_CODE("pUBF"), SInt16(DefaultBinaryUploadFormat.Get()));
    ControlOf(window, kUploadFormatPopup).SelectItemWithCommandID(command);
    return true;
  }
  if (IsEditorCommand(command)) {
    EditorCommandChosen(window, command, item);
    return true;
  }
  if (IsHelperCommand(command)) {
    HelperCommandChosen(window, command, item);
    return true;
  }
  if (IsDownloadFolderCommand(command)) {
    DownloadFolderCommandChosen(window, command, item);
    return true;
  }
  if (IsNotificationCommand(command)) {
    NotificationCommandChosen(window, command, item);
    return true;
  }
  if (IsProxyCommand(command)) {
    ProxyCommandChosen(window, command);
    return true;
  }
  // All three tests must hold, so a known code that this system cannot convert, or one from
  // another menu, is declined. What gets stored and recorded is the encoding's number, for UTF-8
  // 0x08000100, and not the four-character code of the item.
  if (IsEncodingCode(command) && IsAvailableEncodingCode(command) && IsFromPopup(window, kEncodingPopup, item)) {
    PreferredEncoding.Set(PrefULong(EncodingForCode(command)));
    RecordSetPropertyEvent(FOUR_CHAR_CODE("pPEc"), SInt32(PreferredEncoding.Get()));
    ControlOf(window, kEncodingPopup).SelectItemWithCommandID(command);
    return true;
  }
  return false;
}

}  // namespace prefs_window
