/*
 * Runs a modal dialog in which a shortcut's name, server, account, path, kind and protocol are
 * edited, and puts the result into a shortcut list window. change_bookmark picks the starting
 * values and calls one of three entry functions; each builds a ShortcutEditorWindow on the stack
 * and calls Run, which blocks until a command, or an Apple event from outside, ends the dialog.
 * Fill writes the controls, Read turns them back into a Shortcut, and the keychain lookup runs
 * between them whenever focus, protocol or contents change. Handlers installed on the dialog share
 * live_, which tells them whether the editor object can still be used.
 */
#include "shortcuts/ShortcutEditorWindow.h"
#include "shortcuts/KeptPasswords.h"

#include "core/Assertions.h"
#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "core/Icon.h"
#include "core/LocalizedText.h"
#include "core/TextEncodings.h"
#include "engine/ConnectionErrors.h"
#include "engine/ItemListRoutines.h"
#include "engine/WindowAccessSpecs.h"
#include "files/ApplicationRef.h"
#include "files/FileNameExtensions.h"
#include "files/Keychain.h"
#include "platform/HIToolbox/Controls.h"
#include "prefs/Preferences.h"
#include "remote/ItemRecordConversions.h"
#include "remote/Protocol.h"
#include "remote/SessionOptions.h"
#include "shortcuts/ShortcutIteration.h"
#include "shortcuts/ShortcutListCommands.h"
#include "ui/Alert.h"
#include "ui/CarbonStatus.h"
#include "ui/CommandIDs.h"
#include "ui/Control.h"
#include "ui/DataTag.h"
#include "ui/EngineControls.h"
#include "ui/EventHandlers.h"
#include "ui/IBNib.h"
#include "ui/Menu.h"
#include "ui/ScriptRecorders.h"
#include "ui/TextFilters.h"
#include "ui/WindowUtilities.h"
#include "windows/transfer/TransferWindowCommands.h"

#include <boost/format.hpp>
#include <boost/lexical_cast.hpp>

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include <memory>
#include <utility>
#include <vector>

namespace {

using Utilities::ControlRef;

// Control numbers of the dialog.
enum : SInt32 {
  // These numbers have to agree with the control IDs in the "ShortcutEditor" nib, since each
  // control is looked up by its number alone.
  kNameField = 3,
  kHostField = 4,
  kUserField = 5,
  kPasswordField = 6,
  kPathField = 13,
  kKindPopup = 14,
  kKeychainBox = 15,
  kProtocolPopup = 17,
  kEncryptBox = 18,
  kOKButton = 20,
  kPortField = 21,
  kCancelButton = 22,
};

// The three kind commands are carried by the items of the nib's "Kind Popup Menu": SetUp finds
// items by them to set icons, Fill selects by them and Read turns them back into a kind.
constexpr MenuCommand kQuitCommand = FOUR_CHAR_CODE("quit");
constexpr MenuCommand kUnknownKindCommand = FOUR_CHAR_CODE("ST?!");
// Given as a number because the byte C4 is outside ASCII: in a character literal its value would
// depend on the encoding of the source text.
constexpr MenuCommand kFolderKindCommand = 0x5354C421;  // 'ST', the Mac Roman florin, '!'
constexpr MenuCommand kFileKindCommand = FOUR_CHAR_CODE("STf!");

// The engine keeps a password in 100 bytes with its terminator.
constexpr size_t kLongestPassword = 99;

// Loaded at the first call and then shared by later editors. If loading throws, the static stays
// uninitialised and the next call tries again.
const Utilities::Icon& UnknownKindIcon() {
  static const Utilities::Icon icon =
      Utilities::Icon::FromBundleResource(kQuoltCreator, FOUR_CHAR_CODE("STT?"), "mysteryitem");
  return icon;
}

std::string FailureText() { return Localize("These settings cannot be used", "Shortcut editor error message"); }

// Holds the dialog and what has to be remembered between its events. An object serves one run:
// ended_ is not reset, so a second Run on it would find its commands ignored. Copying is ruled out
// because the installed handlers keep a pointer to this very object.
class ShortcutEditorWindow {
 public:
  ShortcutEditorWindow();
  explicit ShortcutEditorWindow(const std::string& name);
  // Handlers and the field watcher hold their own copies of the pointer, so the flag outlives the
  // editor; one called later reads false and leaves the destroyed object alone.
  ~ShortcutEditorWindow() { *live_ = false; }
  ShortcutEditorWindow(const ShortcutEditorWindow&) = delete;
  ShortcutEditorWindow& operator=(const ShortcutEditorWindow&) = delete;

  // usePassword lets the password inside spec into the field. storedPassword says that it comes
  // from the shortcut itself, and then the keychain box is left off so that it goes back there.
  void Fill(const ItemAccessSpec& spec, bool usePassword, bool storedPassword);
  void FillFromShortcut(const Shortcut& shortcut);
  // Returns nothing when the dialog was cancelled or dismissed from outside.
  std::optional<Shortcut> Run();

 private:
  friend class EditorFieldWatcher;

  void SetUp();
  void FillPasswordFromKeychain();
  // With force the typed password is read even when the keychain box is on. Without it, a password
  // that belongs in the keychain is left out of the result. Throws when a field cannot be used.
  Shortcut Read(bool force);
  bool OnCommand(const HICommandExtended& command);
  bool UpdateMenuItem(const HICommandExtended& command);
  bool PasteURL();
  void ReportError();
  void ApplyProtocolState(MenuCommand command, bool encrypt);
  ProtocolChoice ChosenProtocol() const;
  // Runs a handler of the dialog: an error ends it, leaves the fields as
  // they are and is shown on the dialog.
  template <class F>
  void Guarded(F handler) {
    // Stands outside the try block so that it is still in force while ReportError composes the
    // message in the catch clause.
    FailureDescriptionTextScope description(FailureText());
    try {
      handler();
    } catch (...) {
      ReportError();
    }
  }

  ControlRef Control(SInt32 number) const { return window_.GetControlByID(Utilities::ControlID(number)); }
  // Gives null for a control that is not a line edit. Text, SetText and FocusAndSelect use the
  // result unchecked, so they may be called with the numbers of the six text fields only.
  QLineEdit* Edit(SInt32 number) const { return qobject_cast<QLineEdit*>(QuoltWidgetOfControl(Control(number).Get())); }
  // The text comes back as UTF-8, so sizes taken from it count bytes and not characters.
  std::string Text(SInt32 number) const { return Edit(number)->text().toStdString(); }
  void SetText(SInt32 number, const std::string& text) const { Edit(number)->setText(QString::fromStdString(text)); }
  void FocusAndSelect(SInt32 number) const;

  Utilities::Window window_;
  // The 'ESC!' state: true until the dialog is confirmed.
  bool dismissed_ = true;
  // Set once the modal loop has been told to quit. Commands and Apple events can still arrive
  // before Run goes on, and they must not change dismissed_ any more.
  bool ended_ = false;
  // An error alert is up: its button's command comes back to the dialog.
  bool alert_showing_ = false;
  // The password field holds what the keyring gave for the server the
  // fields named, not what the person typed or pasted: only such a text is
  // looked up again when the server changes.
  bool password_from_keychain_ = false;
  // False while SetUp is still building the dialog, true from its end until the destructor. The
  // handlers that test it therefore do nothing when a half-built dialog sends them events.
  std::shared_ptr<bool> live_ = std::make_shared<bool>(false);
  // The name the dialog last proposed from a URL; any other name in the
  // field was given by the person, and a pasted URL leaves it.
  std::string proposed_name_;
  // Kept beyond SetUp because Fill walks its items again to find the one that fits a shortcut's
  // authentication.
  Utilities::Menu protocols_;
  Utilities::Menu kinds_;
};

// Keyboard focus changes and pastes of the six text fields.
class EditorFieldWatcher : public QObject {
 public:
  EditorFieldWatcher(ShortcutEditorWindow& editor, QObject* parent)
      : QObject(parent), editor_(editor), live_(editor.live_) {}

  // A focus change is only observed and still reaches the field. A paste key is swallowed when
  // PasteURL has filled the dialog; otherwise false lets the field paste the text itself.
  bool eventFilter(QObject*, QEvent* event) override {
    if (!*live_) return false;
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
      // Leaving a field is when a new server, account or port is complete enough to look up. Doing
      // it here rather than at each keystroke spares the keychain a query for every half-typed
      // name.
      editor_.Guarded([&] { editor_.FillPasswordFromKeychain(); });
    } else if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) {
      bool pasted = false;
      editor_.Guarded([&] { pasted = editor_.PasteURL(); });
      return pasted;
    }
    return false;
  }

 private:
  ShortcutEditorWindow& editor_;
  std::shared_ptr<bool> live_;
};

Utilities::Menu NewEmptyMenu() {
  ::MenuRef made = nullptr;
  Utilities::ThrowIfOSStatus(CreateNewMenu(0, 0, &made));
  return Utilities::Menu(made);
}

ShortcutEditorWindow::ShortcutEditorWindow()
    : window_(IBNib("ShortcutEditor").CreateWindow("Shortcut Editor Dialog")),
      protocols_(NewEmptyMenu()),
      kinds_(IBNib("ShortcutEditor").CreateMenu("Kind Popup Menu")) {
  SetUp();
}

// The first constructor does the building. Once it has returned the object counts as constructed,
// so the destructor runs even if setting the title throws.
ShortcutEditorWindow::ShortcutEditorWindow(const std::string& name) : ShortcutEditorWindow() {
  window_.SetTitle((boost::format(Localize("Quolt: Edit Shortcut: %1%",
                                           "Shortcut editor window: window title; %1% = shortcut name")) %
                    name)
                       .str());
}

void ShortcutEditorWindow::SetUp() {
  FailureDescriptionTextScope description(FailureText());
  window_.InstallCommandHandler([this](const HICommandExtended& command) { return OnCommand(command); });
  window_.InstallCommandUpdateHandler([this](const HICommandExtended& command) {
    bool handled = false;
    // An update that throws goes through Guarded too, and handled stays false, so the menu item is
    // then treated as not answered here.
    if (*live_) Guarded([&] { handled = UpdateMenuItem(command); });
    return handled;
  });

  ControlRef protocol = Control(kProtocolPopup);
  fill_authentication_menu(protocols_);
  protocol.SetMenu(protocols_);
  protocol.UpdateMaximumFromMenu();
  // The menu has to be filled and attached first, because the state of the other controls is
  // derived from the command of the item now selected. Encryption starts switched on.
  ApplyProtocolState(protocol.GetSelectedCommandID(), true);

  ControlRef kind = Control(kKindPopup);
  for (Utilities::MenuItemRef item = kinds_.begin(); item != kinds_.end(); ++item) {
    switch (item.GetCommandID()) {
      case kUnknownKindCommand: item.SetIcon(UnknownKindIcon()); break;
      case kFolderKindCommand: item.SetIcon(Utilities::Icon::FromSystemType(FOUR_CHAR_CODE("fldr"))); break;
      case kFileKindCommand: item.SetIcon(Utilities::Icon::FromSystemType(FOUR_CHAR_CODE("docu"))); break;
      default: break;
    }
  }
  kind.SetMenu(kinds_);
  kind.UpdateMaximumFromMenu();

  QWidget* dialog = QuoltWidgetOfWindow(window_.Get());
  auto* watcher = new EditorFieldWatcher(*this, dialog);
  // Every text field gets the same watcher and its own Paste handler, so a URL may be pasted into
  // any of them and still fills the whole dialog.
  for (SInt32 field : {kNameField, kHostField, kUserField, kPasswordField, kPathField, kPortField}) {
    Edit(field)->installEventFilter(watcher);
    // The Paste command of the Edit menu; not handled, it pastes the text.
    Control(field).InstallCommandHandler(FOUR_CHAR_CODE("past"), [this, live = live_](const HICommandExtended&) {
      bool pasted = false;
      if (*live) Guarded([&] { pasted = PasteURL(); });
      return pasted;
    });
  }
  // Nothing typed as a password goes to the input method.
  Edit(kPasswordField)->setAttribute(Qt::WA_InputMethodEnabled, false);
  // Typed or pasted by the person: the keyring no longer replaces it.
  QObject::connect(Edit(kPasswordField), &QLineEdit::textEdited, dialog, [this, live = live_](const QString&) {
    // Qt sends textEdited for the person's edits but not for setText, so filling the field from
    // the keychain does not clear the flag that FillPasswordFromKeychain sets.
    if (*live) password_from_keychain_ = false;
  });
  Control(kPortField).SetTextFilter(Utilities::IntegerTextFilter(0, 65535));
  bind_button_to_two_text_fields(Control(kNameField), Control(kHostField), Control(kOKButton));

  auto* combo = qobject_cast<QComboBox*>(QuoltWidgetOfControl(protocol.Get()));
  // Qt sends activated when the person chooses an item, not when code changes the selection, so
  // Fill does not set this off. The choice is turned into a command and takes the same path
  // through OnCommand as one from a menu.
  QObject::connect(combo, &QComboBox::activated, dialog, [this, live = live_](int) {
    if (!*live) return;
    HICommandExtended command{};
    command.commandID = Control(kProtocolPopup).GetSelectedCommandID();
    OnCommand(command);
  });
  *live_ = true;
}

void ShortcutEditorWindow::FocusAndSelect(SInt32 number) const {
  // Focus is set twice, once for the window's own notion of the focused control and once for the
  // Qt widget. selectAll then lets the next keystroke replace the contents.
  window_.SetKeyboardFocus(Control(number));
  QLineEdit* edit = Edit(number);
  edit->setFocus(Qt::OtherFocusReason);
  edit->selectAll();
}

ProtocolChoice ShortcutEditorWindow::ChosenProtocol() const { return ::ChosenProtocol(Control(kProtocolPopup)); }

void ShortcutEditorWindow::ApplyProtocolState(MenuCommand command, bool encrypt) {
  ::ApplyProtocolState(
      {Control(kProtocolPopup), Control(kEncryptBox), Control(kKeychainBox), Control(kPasswordField), std::nullopt},
      command, encrypt);
}

// The order matters. The protocol comes first because it decides whether the password field and
// keychain box are enabled, and the user, host and port come before the password because the
// keychain lookup reads them from the controls. Focus moves last, when the fields are complete.
void ShortcutEditorWindow::Fill(const ItemAccessSpec& spec, bool usePassword, bool storedPassword) {
  const RemoteItemSpec& item = spec.GetRemoteItemSpec();
  const SessionOptions& options = spec.GetSessionOptions();
  SetText(kPathField, item.GetPath());

  // An item known to be a folder is shown as one. An optional that merely holds a value also
  // counts as knowledge: IsFolder holding false gives the file kind, while an empty one, with
  // nothing known about file or link either, leaves the unknown kind.
  const RemoteItemInfo& info = item.GetInfo();
  MenuCommand kind = kUnknownKindCommand;
  if (info.IsFolder().value_or(false))
    kind = kFolderKindCommand;
  else if (info.IsFolder() || info.IsFile() || info.IsLink())
    kind = kFileKindCommand;
  Control(kKindPopup).SelectItemWithCommandID(kind);

  if (IsSFTPProtocol(item.GetProtocol())) {
    ApplyProtocolState(kSFTPCommand, true);
  } else {
    // Plain FTP stays chosen when no menu item carries the authentication kind stored in the
    // options.
    MenuCommand command = kFTPCommand;
    for (Utilities::MenuItemRef entry = protocols_.begin(); entry != protocols_.end(); ++entry) {
      if (SInt32(entry.GetProperty<UInt32>(Utilities::kApplicationPropertyCreator, kAuthenticationKindProperty)) ==
          options.GetAuthentication()) {
        command = entry.GetCommandID();
        break;
      }
    }
    ApplyProtocolState(command, options.GetProtection() == SessionOptions::kProtectionBoth);
  }

  SetText(kUserField, item.GetUser());
  SetText(kHostField, item.GetHost());
  Control(kOKButton).Enable(!item.GetHost().empty());
  // The default port is shown as an empty field, which Read turns back into the default. With a
  // default of 21, port 21 leaves the field empty and 2121 is written out.
  SetText(kPortField, item.GetPort() != item.GetProtocol().GetDefaultPort() ? std::to_string(item.GetPort()) : "");

  std::optional<std::string> password = item.GetPassword();
  // Whatever was in the field belonged to the earlier contents. It is replaced or emptied below,
  // and only the lookup may set the flag again.
  password_from_keychain_ = false;
  // A password is taken over only if the protocol just applied accepts one. In all other cases the
  // field is emptied before the lookup, which would otherwise take a leftover text for one the
  // person typed.
  if (usePassword && password && !password->empty() && Control(kPasswordField).IsEnabled()) {
    SetText(kPasswordField, *password);
    Control(kKeychainBox).SetValue(storedPassword ? 0 : 1);
  } else {
    SetText(kPasswordField, "");
    if (Control(kKeychainBox).IsEnabled()) Control(kKeychainBox).SetValue(1);
    FillPasswordFromKeychain();
  }

  const std::string name = item.GetName();
  // Remembered so that PasteURL can tell this proposal from a name the person chose. Item "docs"
  // on host "alpha" gives "docs on alpha" in the untranslated form; without an item name the host
  // alone is proposed.
  proposed_name_ = name.empty() ? item.GetHost()
                                : (boost::format(Localize("%1% on %2%",
                                                          "Proposed shortcut name; %1% = item name, "
                                                          "%2% = hostname")) %
                                   name % item.GetHost())
                                      .str();
  SetText(kNameField, proposed_name_);
  FocusAndSelect(kNameField);
}

void ShortcutEditorWindow::FillFromShortcut(const Shortcut& shortcut) {
  Fill(shortcut.Spec(), true, true);
  // Fill has put its proposal into the field; the shortcut's own name replaces it while
  // proposed_name_ keeps the proposal. Unless the two are equal, a URL pasted later therefore
  // leaves the name alone.
  SetText(kNameField, shortcut.GetName());
  FocusAndSelect(kNameField);
}

// Only an item of exactly this server, account, port and protocol: one kept
// for another port of the host is never filled in. What the person typed or
// pasted is never replaced; a kept password filled in for another server
// goes when this one has none.
void ShortcutEditorWindow::FillPasswordFromKeychain() {
  ProtocolChoice choice = ChosenProtocol();
  // An empty port field means the protocol's default, as in Read, so the lookup and the finished
  // shortcut agree on the port.
  UInt16 port = choice.protocol->GetDefaultPort();
  const std::string port_text = Text(kPortField);
  if (!port_text.empty()) {
    try {
      port = boost::lexical_cast<UInt16>(port_text);
    } catch (const boost::bad_lexical_cast&) {
      return;  // reading the dialog reports it
    }
  }
  const std::string host = Text(kHostField);
  const std::string user = Text(kUserField);
  // A filled field stops the lookup unless its text came from the keychain. Suppose a password was
  // found for host A and the host becomes B: the flag lets the lookup go on, and if B has no item
  // the field is emptied below. The two Kerberos-based kinds are not looked up at all.
  if (host.empty() || user.empty() || (!Text(kPasswordField).empty() && !password_from_keychain_) ||
      choice.authentication == SessionOptions::kAuthKerberosIV || choice.authentication == SessionOptions::kAuthGSSAPI)
    return;
  std::optional<std::string> password;
  if (std::optional<KeychainItemHolder> found = FindInternetPassword(
          host, user, "", port, choice.protocol->GetKeychainProtocol(), kSecAuthenticationTypeDefault))
    password = CopyKeychainItemPassword(*found);
  if (password) {
    SetText(kPasswordField, *password);
    password_from_keychain_ = true;
    // The password is in the keychain already, so the box is turned on and Read(false) will leave
    // it out of the shortcut.
    Control(kKeychainBox).SetValue(1);
  } else if (password_from_keychain_) {
    SetText(kPasswordField, "");
    password_from_keychain_ = false;
  }
}

Shortcut ShortcutEditorWindow::Read(bool force) {
  // The last field may have been changed without a focus event, for instance when Return confirms
  // the dialog, so the lookup is brought up to date before the password is read.
  FillPasswordFromKeychain();
  ProtocolChoice choice = ChosenProtocol();
  UInt16 port = choice.protocol->GetDefaultPort();
  const std::string port_text = Text(kPortField);
  if (!port_text.empty()) {
    // Port 0 passes the field's filter, but no server listens there.
    std::optional<UInt16> number;
    try {
      // A text such as "70000" does not fit 16 bits and throws; number then stays empty and gets
      // the same error as port 0.
      number = boost::lexical_cast<UInt16>(port_text);
    } catch (const boost::bad_lexical_cast&) {
    }
    if (!number || *number == 0)
      throw RemoteItemSpec::URLParseError(
          Localize("the port number is invalid", "Shortcut editor invalid port number error message"),
          Localize("Port numbers have to be between 1 and 65535, inclusive.",
                   "Shortcut editor invalid port number error explanation"),
          RemoteItemSpec::URLParseError::kPort);
    port = *number;
  }

  std::optional<std::string> password;
  // The limit below is in UTF-8 bytes: 99 ASCII letters pass, while 50 letters of two bytes each
  // make 100 and are refused.
  const std::string typed = Text(kPasswordField);
  if (Control(kPasswordField).IsEnabled() && (force || Control(kKeychainBox).GetValue() == 0) && !typed.empty()) {
    // Cut, it would be another password: the user says a shorter one.
    if (typed.size() > kLongestPassword)
      throw RemoteItemSpec::URLParseError(
          Localize("the password is longer than 99 bytes", "Shortcut editor: password too long"),
          Localize("Passwords of up to 99 bytes can be used.", "Shortcut editor: password too long explanation"),
          RemoteItemSpec::URLParseError::kPassword);
    password = typed;
  }
  // The host, user and path are taken as typed. The URL composed next is thrown away; it is wanted
  // for the error it raises, which names the part at fault so that ReportError can select that
  // field.
  RemoteItemSpec item(*choice.protocol, Text(kHostField), port, Text(kUserField), password, Text(kPathField));
  // Composing the URL checks that every part can be written.
  (void)item.GetURL(CFStringEncoding(PreferredEncoding.Get()), true, false);

  switch (Control(kKindPopup).GetSelectedCommandID()) {
    case kFileKindCommand: item.GetInfo().SetIsFile(true); break;
    case kFolderKindCommand: item.GetInfo().SetIsFolder(true); break;
    default: item.GetInfo().ClearKind(); break;
  }

  // The encryption box counts only for FTP with an authentication kind. There, switched off, it
  // replaces the protection that comes with the chosen protocol by clear; SFTP and plain FTP keep
  // theirs.
  SInt32 protection = SInt32(choice.protection);
  if (!IsSFTPProtocol(*choice.protocol) && choice.authentication != SessionOptions::kAuthNone &&
      Control(kEncryptBox).GetValue() == 0)
    protection = SessionOptions::kProtectionClear;
  return Shortcut(Text(kNameField), ItemAccessSpec(item, SessionOptions(SInt32(choice.authentication), protection, 0)));
}

// With the keychain box on, the password goes to the keychain for exactly
// this server, account, port and protocol.
// False when the user would rather stay in the editor than save without
// keeping it.
bool StoreInKeychain(const ItemAccessSpec& spec) {
  return KeepPasswordOrAsk(spec, Localize("Save Without Keeping", "Keychain alert: go on with the shortcut editor"));
}

bool ShortcutEditorWindow::OnCommand(const HICommandExtended& command) {
  // Without this the alert's OK would confirm the dialog underneath, and its Cancel would close
  // it. One such command is swallowed for each alert.
  if (alert_showing_ && (command.commandID == kHICommandOK || command.commandID == kHICommandCancel)) {
    alert_showing_ = false;  // the error alert's button
    return true;
  }
  // After the end, further commands are reported as handled so that nothing else acts on them.
  // Quit is declined, which lets it travel on to the application.
  if (ended_) return command.commandID != kQuitCommand;
  bool handled = false;
  Guarded([&] {
    switch (command.commandID) {
      case kHICommandOK: {
        handled = true;
        // Everything that can be refused is checked here, while the dialog is still up. If Read
        // throws, ended_ is still false and the person can correct the field; handled was set
        // before, so the OK command does not go elsewhere. The password is forced out because it
        // may have to be stored next.
        Shortcut read = Read(true);
        const RemoteItemSpec& item = read.Spec().GetRemoteItemSpec();
        // The keychain is written before the dialog closes. When the user would rather stay, the
        // break leaves both flags untouched and the loop runs on.
        if (item.GetPassword() && Control(kKeychainBox).GetValue() != 0 && !StoreInKeychain(read.Spec())) break;
        dismissed_ = false;
        ended_ = true;
        window_.QuitAppModalLoop();
        break;
      }
      case kHICommandCancel:
        handled = true;
        dismissed_ = true;
        ended_ = true;
        window_.QuitAppModalLoop();
        break;
      case kQuitCommand: {
        // Quitting cancels the dialog first; then the application quits.
        handled = true;
        Control(kCancelButton).SimulateClick(kControlButtonPart, 0);
        ::EventRef raw = nullptr;
        Utilities::ThrowIfOSStatus(CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, GetCurrentEventTime(),
                                               kEventAttributeNone, &raw));
        Utilities::Event event(raw);
        HICommandExtended forwarded = command;
        SetEventParameter(raw, kEventParamDirectObject, typeHICommand, sizeof forwarded, &forwarded);
        // Sent to the application's target and not to the dialog, so the command does not come
        // back to this case.
        SendEventToEventTarget(raw, GetApplicationEventTarget());
        break;
      }
      case kEncryptOnCommand:
      case kEncryptOffCommand:
        handled = true;
        Control(kEncryptBox).SimulateClick(kControlCheckBoxPart, 0);
        break;
      case kKeychainCommand:
        handled = true;
        Control(kKeychainBox).SimulateClick(kControlCheckBoxPart, 0);
        break;
      case kFTPCommand:
      case kSFTPCommand:
      case kKerberosIVCommand:
      case kGSSAPICommand:
        // Reached from the popup as well as from a menu. handled stays false, so a menu command
        // can go on to other handlers. Another protocol may mean another default port and keychain
        // protocol, hence the new lookup afterwards.
        ApplyProtocolState(command.commandID, true);
        FillPasswordFromKeychain();
        break;
      default: break;
    }
  });
  return handled;
}

bool ShortcutEditorWindow::UpdateMenuItem(const HICommandExtended& command) {
  // Commands that do not come from a menu have no item to update.
  if ((command.attributes & kHICommandFromMenu) == 0 || command.source.menu.menuRef == nullptr) return false;
  Utilities::MenuItemRef item(Utilities::MenuRef(command.source.menu.menuRef), command.source.menu.menuItemIndex);
  auto set = [&item](bool enabled, bool shown) {
    item.Show(shown);
    item.Enable(enabled);
  };
  const bool secured = IsSecuredCommand(Control(kProtocolPopup).GetSelectedCommandID());
  const bool encrypted = Control(kEncryptBox).GetValue() != 0;
  switch (command.commandID) {
    case kKeychainCommand:
    case kFTPCommand:
    case kSFTPCommand:
    case kKerberosIVCommand:
    case kGSSAPICommand:
    case kUnknownKindCommand:
    case kFolderKindCommand:
    case kFileKindCommand:
    case kQuitCommand: item.Enable(); return true;
    case kEncryptOnCommand:
      if (secured)
        set(!encrypted, encrypted);
      else
        set(false, false);
      return true;
    case kEncryptOffCommand:
      if (secured)
        set(encrypted, !encrypted);
      else
        set(false, true);
      return true;
    case FOUR_CHAR_CODE("CPY!"):
    // Run makes the opposite change to the ordinary Copy item, with the same two attributes
    // swapped.
    case FOUR_CHAR_CODE("CPU!"): item.ChangeAttributes(kMenuItemAttrHidden, kMenuItemAttrDynamic); return true;
    default: return false;
  }
}

// Only the first line of the clipboard's text is tried, as an ftp or sftp
// URL; anything else is pasted by the field as text.
bool ShortcutEditorWindow::PasteURL() {
  std::optional<RemoteItemSpec> item;
  clipboardURL(item);
  if (!item) return false;
  RemoteItemInfo& info = item->GetInfo();
  if (!info.IsFolder().value_or(false) && !info.IsFile().value_or(false)) {
    // A name whose extension some application opens is taken for a file.
    const std::string extension = GetExtension(item->GetName());
    // Needs a parent, so the root of a server is not taken for a file. A name like "notes.txt"
    // becomes a file if an application is found for its extension; one without an extension
    // becomes a folder.
    bool file = item->GetParentSpec().has_value() && !extension.empty() &&
                ApplicationRef::ForTypeAndCreator(0, 0, extension).has_value();
    if (file)
      info.SetIsFile(true);
    else
      info.SetIsFolder(true);
  }
  // Has to be read before Fill, which overwrites both the field and proposed_name_. If "docs on
  // alpha" was proposed and still stands, the new URL's proposal replaces it; a name such as
  // "Backup" is put back.
  const std::string named = Text(kNameField);
  const bool keep_name = !named.empty() && named != proposed_name_;
  Fill(ItemAccessSpec(*item, SessionOptions()), true, false);
  if (keep_name) SetText(kNameField, named);
  return true;
}

void ShortcutEditorWindow::ReportError() {
  try {
    // Throws the current exception again to sort it by type, so this may be called from within a
    // catch clause only; with no exception in flight the program would terminate.
    throw;
  } catch (const RemoteItemSpec::URLParseError& error) {
    SInt32 field = 0;
    switch (error.GetPart()) {
      case RemoteItemSpec::URLParseError::kHostname:
      case RemoteItemSpec::URLParseError::kAddress: field = kHostField; break;
      case RemoteItemSpec::URLParseError::kPort: field = kPortField; break;
      case RemoteItemSpec::URLParseError::kUsername: field = kUserField; break;
      case RemoteItemSpec::URLParseError::kPassword: field = kPasswordField; break;
      case RemoteItemSpec::URLParseError::kPath: field = kPathField; break;
      default: break;
    }
    if (field != 0) FocusAndSelect(field);
  } catch (...) {
  }
  // The inner handlers have finished, so the current exception is once more the one Guarded
  // caught, and it can be described whatever its type.
  ErrorDescription description = DescribeCurrentException();
  Utilities::Window sheet = Utilities::CreateStandardSheet(
      kAlertNoteAlert, description.text, description.detail,
      Utilities::AlertParams(Localize("OK", "Error alert: OK button"), std::nullopt, std::nullopt,
                             description.help_action, kAlertStdAlertOKButton, 0));
  // Set before the sheet appears, so that its button's command is recognised from the start.
  alert_showing_ = true;
  sheet.Show(window_);
  sheet.Release();
}

// Apple events that only start or reopen the program leave the dialog up;
// any other one (opening a document, quitting) dismisses it first and is
// then handled as usual.
bool IsKeptAppleEvent(const Utilities::EventRef& event) {
  OSType event_class = 0;
  OSType event_id = 0;
  if (GetEventParameter(event.Get(), kEventParamAEEventClass, typeType, nullptr, sizeof event_class, nullptr,
                        &event_class) != noErr ||
      GetEventParameter(event.Get(), kEventParamAEEventID, typeType, nullptr, sizeof event_id, nullptr, &event_id) !=
          noErr)
    return true;  // not one that can be read
  return event_class == FOUR_CHAR_CODE("aevt") &&
         (event_id == FOUR_CHAR_CODE("oapp") || event_id == FOUR_CHAR_CODE("rapp") ||
          event_id == FOUR_CHAR_CODE("rec0") || event_id == FOUR_CHAR_CODE("rec1") ||
          event_id == FOUR_CHAR_CODE("rec9"));
}

std::optional<Shortcut> ShortcutEditorWindow::Run() {
  Rect bounds = ShortcutEditorWindowPosition.Get();
  // An empty rectangle, such as one of all zeros, is ignored and the window keeps the bounds it
  // was created with.
  if (bounds.bottom > bounds.top && bounds.right > bounds.left) window_.SetBoundsOnScreen(bounds);
  window_.Show();
  bindWindowBoundsToPreference(window_, ShortcutEditorWindowPosition);

  // Installed on the application and needed during the modal loop alone, so it is removed as soon
  // as the loop returns. It answers false even when it ends the dialog, so the event still reaches
  // its usual handler.
  EventHandlerRef filter = Utilities::InstallTypedEventHandler<kEventClassAppleEvent, kEventAppleEvent>(
      Utilities::EventTarget::GetApplicationTarget(), [this, live = live_](const Utilities::EventRef& event) {
        if (*live && !ended_ && !IsKeptAppleEvent(event)) {
          dismissed_ = true;
          ended_ = true;
          window_.QuitAppModalLoop();
        }
        return false;
      });
  // Copy is the fields' own while the dialog is up.
  try {
    if (std::optional<Utilities::MenuItemRef> copy =
            Utilities::Menu::RootMenu().FindItemWithCommandID(FOUR_CHAR_CODE("copy")))
      copy->ChangeAttributes(kMenuItemAttrDynamic, kMenuItemAttrHidden);
  } catch (...) {
    LogCurrentException();  // a program without a menu bar
  }
  window_.RunAppModalLoop(false);
  RemoveEventHandler(filter);
  window_.Hide();
  if (dismissed_) return std::nullopt;
  // Reads the controls of the hidden window once more, this time leaving out the password if the
  // keychain box is on. This runs outside Guarded, so an error here goes to the caller.
  return Read(false);
}

}  // namespace

std::optional<Shortcut> EditShortcut(const Shortcut& shortcut) {
  ShortcutEditorWindow editor(shortcut.GetName());
  editor.FillFromShortcut(shortcut);
  return editor.Run();
}

// A password taken from spec is not treated as stored in a shortcut, so the keychain box starts
// switched on.
std::optional<Shortcut> NewShortcutFromItemAccessSpec(const ItemAccessSpec& spec, bool usePassword) {
  ShortcutEditorWindow editor;
  editor.Fill(spec, usePassword, false);
  return editor.Run();
}

// Fill is not called: the fields stay as the nib and SetUp left them, with no name proposed.
std::optional<Shortcut> NewShortcut() {
  ShortcutEditorWindow editor;
  return editor.Run();
}

// With a transfer window the new shortcut starts from what that window shows, and new_flag must be
// set. Without one, new_flag chooses between an empty shortcut and editing the one at row; row has
// no meaning for a new shortcut. Cancelling leaves the list unchanged.
void change_bookmark(TransferWindow* tw, BookmarkWindow* bw, SInt32 row, bool new_flag) {
  QUOLT_INLINE_CHECK(bw, "ShortcutEditorWindow");
  if (bw == nullptr || bw->window == nullptr) return;
  QUOLT_INLINE_CHECK(tw == nullptr || new_flag, "ShortcutEditorWindow");

  std::optional<Shortcut> result;
  std::optional<ShortcutRecord> old_record;
  if (tw != nullptr) {
    std::optional<ItemAccessSpec> spec;
    // Exactly one selected item is taken itself. With none or several, the folder being shown is
    // used if its listing is valid.
    if (items_selected(tw) && !multiple_items_selected(tw))
      spec = ItemAccessSpecForSelectedTransferWindowItem(tw, true);
    else if (tw->file_list_valid)
      spec = OptionalItemAccessSpecForTransferWindowLocation(tw, true);
    // Falls back to the bare connection, for instance when no listing is valid. The password is
    // passed as an empty string.
    if (!spec)
      spec = ItemAccessSpecForConnection(
          ConnectionSettings{tw->host, tw->user, std::string(), tw->conn_kind, tw->protect});
    // The window's password stays with the window.
    result = NewShortcutFromItemAccessSpec(*spec, false);
  } else {
    ShortcutRecord record{};
    // A row that gives no record falls through to a new, empty shortcut, and the result is then
    // added and not put in place of anything.
    if (!new_flag && shortcut_record_at_row(row, &record, bw)) {
      old_record = record;
      result = EditShortcut(ShortcutFromShortcutRecord(record));
    } else {
      result = NewShortcut();
    }
  }
  if (!result) return;
  // The edited shortcut may have been deleted from the list meanwhile.
  bw = shortcut_list_window_record(bw->window);
  if (bw == nullptr) return;

  ShortcutRecord record{};
  result->ToShortcutRecord(record, true);
  if (!old_record) {
    // Only an addition that reports a positive result is passed to the script recorder.
    if (add_shortcut_record(&record, bw) > 0) RecordIfInstalled(&ScriptRecorders::shortcut_created, bw->window, record);
  } else {
    replace_shortcut_at_row(row, &record, bw);
    // Taken from the copy made before editing, because both the recorder and the default setting
    // refer to the shortcut by its earlier name.
    const std::string old_name = shortcut_record_name(&*old_record);
    RecordIfInstalled(&ScriptRecorders::shortcut_edited, bw->window, old_name, record);
    // The default shortcut is remembered by name, so it has to follow a renaming: if "Work" is the
    // default and becomes "Office", the setting becomes "Office" too.
    if (old_name == DefaultShortcut.Get() && old_name != result->GetName()) DefaultShortcut.Set(result->GetName());
  }
  // The main list saves itself here and shows a failure.
  mark_shortcut_list_modified(bw);
}

namespace {

// The first selected row in displayed order.
std::optional<SInt32> FirstSelectedRow(BookmarkWindow* bw) {
  // An iteration that was begun has to be ended, whether or not it found a row, so the result is
  // carried past the end call instead of being returned at once.
  shortcut_iterator iterator;
  begin_shortcut_iteration(&iterator, bw, true);
  SInt32 row = 0;
  ShortcutRecord record;
  std::optional<SInt32> first;
  if (next_shortcut(&iterator, &row, &record)) first = row;
  end_shortcut_iteration(&iterator);
  return first;
}

// Serves both table entries. Any command other than the new one edits the first selected shortcut,
// and nothing happens when none is selected.
void ShortcutListEditorCommand(BookmarkWindow* bw, UInt32 command) {
  if (command == command_ids::kNewShortcut) {
    change_bookmark(nullptr, bw, 0, true);
  } else if (std::optional<SInt32> row = FirstSelectedRow(bw)) {
    change_bookmark(nullptr, bw, *row, false);
  }
}

// Null while there is no main list window; callers test for it before they open the editor.
BookmarkWindow* MainShortcutList() {
  return sShortcutsWindow != nullptr ? shortcut_list_window_record(sShortcutsWindow) : nullptr;
}

// The application's handlers, removed when its toolkit goes at exit.
std::vector<EventHandlerRef>& InstalledApplicationHandlers() {
  static std::vector<EventHandlerRef> installed;
  return installed;
}

void RemoveApplicationHandlers() {
  // The references are dropped after removal, so a second call would find nothing left to remove.
  for (EventHandlerRef handler : InstalledApplicationHandlers()) RemoveEventHandler(handler);
  InstalledApplicationHandlers().clear();
}

void TransferWindowNewShortcut(TransferWindow* tw, UInt32, bool) {
  if (BookmarkWindow* main = MainShortcutList()) change_bookmark(tw, main, 0, true);
}

}  // namespace

void install_shortcut_editor() {
  // Both command tables end with an entry whose command is 0. Only the routines of matching
  // entries are replaced, so the tables must already contain these commands.
  for (ShortcutListCommandEntry* entry = shortcut_list_command_table(); entry->command != 0; ++entry)
    if (entry->command == command_ids::kNewShortcut || entry->command == command_ids::kEditShortcut)
      entry->routine = ShortcutListEditorCommand;
  for (TransferCommandEntry* entry = transfer_command_table(); entry->command != 0; ++entry)
    if (entry->command == command_ids::kNewShortcut) entry->routine = TransferWindowNewShortcut;

  // Anywhere else, a new empty shortcut of the main list.
  Utilities::EventTarget application = Utilities::EventTarget::GetApplicationTarget();
  std::vector<EventHandlerRef>& installed = InstalledApplicationHandlers();
  installed.push_back(application.InstallCommandHandler(command_ids::kNewShortcut, [](const HICommandExtended&) {
    BookmarkWindow* main = MainShortcutList();
    // False leaves the command to other handlers when there is no main list to receive the
    // shortcut.
    if (main == nullptr) return false;
    change_bookmark(nullptr, main, 0, true);
    return true;
  }));
  installed.push_back(Utilities::InstallMenuCommandUpdateHandler(
      application, command_ids::kNewShortcut, [](const HICommandExtended&, const Utilities::MenuItemRef& item) {
        // Uses the same test as the command handler, so the item can be chosen just when the
        // command would do something.
        item.Enable(MainShortcutList() != nullptr);
        return true;
      }));
  AddApplicationTeardownRoutine(RemoveApplicationHandlers);
}
