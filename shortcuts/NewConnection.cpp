#include "shortcuts/NewConnection.h"

#include "platform/KClient/KClient.h"
#include "remote/RecentConnections.h"
#include "remote/Shortcut.h"
#include "shortcuts/BonjourMenu.h"
#include "shortcuts/KeptPasswords.h"
#include "shortcuts/RecentConnectionsMenuSection.h"
#include "shortcuts/ShortcutIteration.h"
#include "shortcuts/ShortcutListWindow.h"
#include "shortcuts/ShortcutsMenuSection.h"

#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "core/LocalizedText.h"
#include "core/TextEncodings.h"
#include "engine/ConnectionStates.h"
#include "engine/Disconnect.h"
#include "engine/OpenConnections.h"
#include "files/ApplicationRef.h"
#include "files/FileNameExtensions.h"
#include "files/Keychain.h"
#include "platform/AppleEvents/AEDispatch.h"
#include "platform/HIToolbox/Controls.h"
#include "prefs/PreferenceStoragePolicy.h"
#include "remote/HostAddress.h"
#include "remote/ItemRecordConversions.h"
#include "remote/Protocol.h"
#include "remote/SessionOptions.h"
#include "ui/Alert.h"
#include "ui/CarbonStatus.h"
#include "ui/Control.h"
#include "ui/DataTag.h"
#include "ui/EngineControls.h"
#include "ui/Event.h"
#include "ui/EventHandlers.h"
#include "ui/IBNib.h"
#include "ui/Menu.h"
#include "ui/ScriptRecorders.h"
#include "ui/TextFilters.h"
#include "ui/WindowUtilities.h"

#include <boost/format.hpp>
#include <boost/lexical_cast.hpp>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTimer>

#include <memory>
#include <utility>
#include <vector>

namespace {

// A stored value that names none of the protocol items is not used.
bool IsProtocolCommand(PrefULong value) {
  return IsOneOf32({SInt32(FOUR_CHAR_CODE("CTX!")), SInt32(FOUR_CHAR_CODE("SSH!")), SInt32(FOUR_CHAR_CODE("KV4!")),
                    SInt32(FOUR_CHAR_CODE("GSS!"))},
                   SInt32(value));
}

}  // namespace

Preference<PrefULong> DefaultConnectionType(CoreFoundationPreferenceStorage<PrefULong>("DefaultConnectionType"),
                                            ConstantDefaultPreferenceStorage<PrefULong>(FOUR_CHAR_CODE("CTX!")),
                                            IsProtocolCommand);

namespace {

using Utilities::ControlRef;

// Control numbers of the form.
enum : SInt32 {
  kHostField = 3,
  kUserField = 4,
  kPasswordField = 5,
  kPasswordLabel = 6,
  kRecentButton = 11,
  kShortcutsButton = 12,
  kKeychainBox = 15,
  kProtocolPopup = 17,
  kEncryptBox = 18,
  kPathField = 20,
  kPortField = 22,
  kRetryField = 24,
  kDisclosure = 26,
  kConnectButton = 28,
  kCancelButton = 29,
  kOptionsGroup = 30,
};

constexpr MenuCommand kDisclosureCommand = FOUR_CHAR_CODE("TGL!");
constexpr MenuCommand kQuitCommand = FOUR_CHAR_CODE("quit");
constexpr MenuCommand kPreviousShortcutCommand = FOUR_CHAR_CODE("<SC!");
constexpr MenuCommand kNextShortcutCommand = FOUR_CHAR_CODE(">SC!");
constexpr MenuCommand kPreviousRecentCommand = FOUR_CHAR_CODE("<RC!");
constexpr MenuCommand kNextRecentCommand = FOUR_CHAR_CODE(">RC!");
constexpr MenuCommand kMakeShortcutCommand = FOUR_CHAR_CODE("MST!");

// Controls of the New Shortcut sheet.
enum : SInt32 {
  kSheetNameField = 3,
  kSheetDefaultBox = 4,
  kSheetPrompt = 5,
  kSheetOKButton = 7,
};

// The engine keeps a password in 100 bytes with its terminator.
constexpr size_t kLongestPassword = 99;

// The server the password field was last synchronised with the keychain for.
struct KeychainLookup {
  bool made = false;
  std::string host;
  std::string user;
  UInt16 port = 0;
  const Protocol* protocol = nullptr;
  UInt32 authentication = 0;
};

struct NewConnectionWindow {
  explicit NewConnectionWindow(Utilities::Window made) : window(std::move(made)) {}
  // Focus changes while the window goes away reach no handler.
  ~NewConnectionWindow() { *live = false; }
  NewConnectionWindow(const NewConnectionWindow&) = delete;
  NewConnectionWindow& operator=(const NewConnectionWindow&) = delete;

  Utilities::Window window;
  bool modal = false;
  bool cancelled = true;
  // The modal loop was told to end: a second click changes nothing.
  bool ended = false;
  // An error alert is up: its button's command comes back to this window.
  bool alert_showing = false;
  SInt32 last_shortcut = -1;
  SInt32 last_recent = -1;
  // The shortcut Connect is to make, and whether it becomes the default.
  std::optional<std::string> pending_name;
  bool pending_default = false;
  // The New Shortcut sheet, kept until the form goes.
  std::optional<Utilities::Window> shortcut_sheet;
  // The menu of the shortcuts button.
  std::optional<Utilities::Menu> heart_menu;
  std::optional<Utilities::Menu> recent_menu;
  KeychainLookup lookup;
  // The password field holds what the keychain gave, not what the person
  // typed or pasted: only such a text is looked up again.
  bool password_from_keychain = false;
  // The window whose kept password the server refused, while the form
  // offers to replace that password.
  TransferWindow* replaces_kept_password = nullptr;
  // Set once the window is set up; its Qt handlers act only while it holds.
  std::shared_ptr<bool> live = std::make_shared<bool>(false);
  std::optional<ItemAccessSpec> result;
  std::function<void(const ItemAccessSpec&)> done;
  // The hidden sheet lets go of itself once the event loop is back.
  std::function<void()> release;

  ControlRef Control(SInt32 number) const { return window.GetControlByID(Utilities::ControlID(number)); }
  QLineEdit* Edit(SInt32 number) const { return qobject_cast<QLineEdit*>(QuoltWidgetOfControl(Control(number).Get())); }
  std::string Text(SInt32 number) const { return Edit(number)->text().toStdString(); }
  void SetText(SInt32 number, const std::string& text) const { Edit(number)->setText(QString::fromStdString(text)); }
};

std::string FailureText() {
  return Localize("These settings cannot be used", "New Connection dialog error explanation text");
}

// Gives the field the keyboard focus with all its text selected.
void FocusAndSelect(NewConnectionWindow& nc, SInt32 number) {
  nc.window.SetKeyboardFocus(nc.Control(number));
  QLineEdit* edit = nc.Edit(number);
  edit->setFocus(Qt::OtherFocusReason);
  edit->selectAll();
}

void ReportNewConnectionError(NewConnectionWindow& nc) {
  try {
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
    if (field != 0) FocusAndSelect(nc, field);
  } catch (const SessionOptions::Error&) {
    FocusAndSelect(nc, kRetryField);
  } catch (...) {
  }
  ErrorDescription description = DescribeCurrentException();
  // Called from Qt's event handlers: a form that can no longer take a sheet
  // (it is going away) leaves the error in the log, never in Qt.
  try {
    Utilities::Window sheet = Utilities::CreateStandardSheet(
        kAlertNoteAlert, description.text, description.detail,
        Utilities::AlertParams(Localize("OK", "Error alert: OK button"), std::nullopt, std::nullopt,
                               description.help_action, kAlertStdAlertOKButton, 0));
    nc.alert_showing = true;
    sheet.Show(nc.window);
    sheet.Release();
  } catch (...) {
    nc.alert_showing = false;
    LogCurrentException();
  }
}

// Runs a handler of the form; an error ends the handler, leaves the form as
// it is and is shown for its window.
template <class F>
void Guarded(NewConnectionWindow& nc, F handler) {
  FailureDescriptionScope description(FailureText());
  try {
    handler();
  } catch (...) {
    ReportNewConnectionError(nc);
  }
}

ProtocolChoice ChosenProtocol(const NewConnectionWindow& nc) { return ::ChosenProtocol(nc.Control(kProtocolPopup)); }

// Puts the encrypt box, the keychain box and the password field into the
// state of the protocol choice and chooses its item.
void ApplyProtocolState(NewConnectionWindow& nc, MenuCommand command, bool encrypt = true) {
  ::ApplyProtocolState({nc.Control(kProtocolPopup), nc.Control(kEncryptBox), nc.Control(kKeychainBox),
                        nc.Control(kPasswordField), nc.Control(kPasswordLabel)},
                       command, encrypt);
}

// The server, account, port and protocol the form names; none while the
// host or the user is empty or the port is no number.
std::optional<KeychainLookup> ServerOfForm(const NewConnectionWindow& nc) {
  ProtocolChoice choice = ChosenProtocol(nc);
  UInt16 port = choice.protocol->GetDefaultPort();
  std::string port_text = nc.Text(kPortField);
  if (!port_text.empty()) {
    try {
      port = boost::lexical_cast<UInt16>(port_text);
    } catch (const boost::bad_lexical_cast&) {
      return std::nullopt;  // reading the form reports it
    }
  }
  KeychainLookup server{true, nc.Text(kHostField), nc.Text(kUserField), port, choice.protocol, choice.authentication};
  if (server.host.empty() || server.user.empty()) return std::nullopt;
  return server;
}

// The password kept for exactly this server, account, port and protocol:
// one kept for another port of the host is never filled in unasked.
std::optional<std::string> KeptPassword(const KeychainLookup& server) {
  if (server.authentication == SessionOptions::kAuthKerberosIV || server.authentication == SessionOptions::kAuthGSSAPI)
    return std::nullopt;
  std::optional<KeychainItemHolder> item = FindInternetPassword(
      server.host, server.user, "", server.port, server.protocol->GetKeychainProtocol(), kSecAuthenticationTypeDefault);
  if (!item) return std::nullopt;
  return CopyKeychainItemPassword(*item);
}

// Fills an empty password field with the password kept for the server the
// form names. What the person typed or pasted is never replaced; a kept
// password filled in for another server goes when this one has none.
void SyncKeychainPassword(NewConnectionWindow& nc, bool force) {
  std::optional<KeychainLookup> server = ServerOfForm(nc);
  if (!server) return;
  KeychainLookup& last = nc.lookup;
  if (!force && last.made && last.host == server->host && last.user == server->user && last.port == server->port &&
      last.protocol == server->protocol && last.authentication == server->authentication)
    return;
  QLineEdit* field = nc.Edit(kPasswordField);
  if (!field->text().isEmpty() && !nc.password_from_keychain) return;
  if (std::optional<std::string> password = KeptPassword(*server)) {
    field->setText(QString::fromStdString(*password));
    nc.password_from_keychain = true;
  } else if (nc.password_from_keychain) {
    field->clear();
    nc.password_from_keychain = false;
  }
  field->selectAll();
  last = *server;
}

void ApplyNewConnectionDisclosure(NewConnectionWindow& nc) {
  bool expanded = nc.Control(kDisclosure).GetValue() != 0;
  ControlRef group = nc.Control(kOptionsGroup);
  if (group.IsCollapsed() == expanded) group.Collapse(!expanded, true);
  std::optional<ControlRef> focus = nc.window.GetKeyboardFocus();
  if (!focus || QuoltWidgetOfControl(focus->Get())->isVisibleTo(QuoltWidgetOfWindow(nc.window.Get()))) return;
  SInt32 target = kUserField;
  if (nc.Text(kHostField).empty())
    target = kHostField;
  else if (nc.Text(kUserField).empty())
    target = kUserField;
  else if (nc.Control(kPasswordField).IsEnabled())
    target = kPasswordField;
  nc.window.SetKeyboardFocus(nc.Control(target));
  nc.Edit(target)->setFocus(Qt::OtherFocusReason);
}

// Opens or closes the options when the disclosure's value does not match.
void SetDisclosure(NewConnectionWindow& nc, bool expanded) {
  QSignalBlocker quiet(QuoltWidgetOfControl(nc.Control(kDisclosure).Get()));
  nc.Control(kDisclosure).SetValue(expanded ? 1 : 0);
  ApplyNewConnectionDisclosure(nc);
}

void FillNewConnectionWindow(NewConnectionWindow& nc, const ItemAccessSpec& spec, bool focusUser);
bool ConnectionKindUsable(UInt8 kind);

// The shortcut of the main window named by the DefaultShortcut setting;
// false when there is none this system can use.
bool FillFromDefaultShortcut(NewConnectionWindow& nc) {
  const std::string name = DefaultShortcut.Get();
  if (name.empty() || sShortcutsWindow == nullptr) return false;
  BookmarkWindow* main = shortcut_list_window_record(sShortcutsWindow);
  if (main == nullptr || main->shortcuts == nullptr) return false;
  const SInt32 position = shortcut_list_find_name(main->shortcuts, name.c_str(), true);
  if (position < 1) return false;
  ShortcutRecord record;
  const SInt32 row = shortcut_row_at_position(position, main);
  if (row < 1 || !shortcut_record_at_row(row, &record, main) || !ConnectionKindUsable(record.connection_kind))
    return false;
  FillNewConnectionWindow(nc, ItemAccessSpecForShortcutRecord(record), false);
  nc.last_shortcut = position - 1;
  return true;
}

void FillNewConnectionDefaults(NewConnectionWindow& nc) {
  if (FillFromDefaultShortcut(nc)) return;
  nc.SetText(kPathField, "");
  MenuCommand command = DefaultConnectionType.Get();
  ApplyProtocolState(nc, command, true);
  nc.SetText(kPasswordField, "");
  nc.SetText(kUserField, "");
  nc.SetText(kHostField, "");
  FocusAndSelect(nc, kHostField);
  nc.Control(kConnectButton).Disable();
  nc.SetText(kPortField, "");
  nc.SetText(kRetryField, "");
  SetDisclosure(nc, NewConnectionExpanded.Get());
}

// A description of a plain file opens the folder that holds it.
RemoteItemSpec FolderOf(const RemoteItemSpec& item) {
  const RemoteItemInfo& info = item.GetInfo();
  std::optional<RemoteItemSpec> parent = item.GetParentSpec();
  if (info.IsFolder().value_or(false) || !info.IsFile().value_or(true) || !parent) return item;
  bool plain_file = info.IsFile().value_or(false);
  if (!info.IsFile()) {
    std::string extension = GetExtension(item.GetName());
    plain_file = !extension.empty() && ApplicationRef::ForTypeAndCreator(0, 0, extension).has_value();
  }
  return plain_file ? *parent : item;
}

void FillNewConnectionWindow(NewConnectionWindow& nc, const ItemAccessSpec& spec, bool focusUser) {
  RemoteItemSpec item = FolderOf(spec.GetRemoteItemSpec());
  const SessionOptions& options = spec.GetSessionOptions();
  nc.SetText(kPathField, item.GetPath());
  SInt32 candidate = item.GetPath().empty() ? kPathField : kHostField;
  bool collapse = item.GetPath().empty();

  if (IsSFTPProtocol(item.GetProtocol())) {
    ApplyProtocolState(nc, kSFTPCommand);
  } else {
    Utilities::MenuRef menu = nc.Control(kProtocolPopup).GetMenu();
    MenuCommand command = kFTPCommand;
    for (Utilities::MenuItemRef entry = menu.begin(); entry != menu.end(); ++entry) {
      if (SInt32(entry.GetProperty<UInt32>(Utilities::kApplicationPropertyCreator, kAuthenticationKindProperty)) ==
          options.GetAuthentication()) {
        command = entry.GetCommandID();
        break;
      }
    }
    ApplyProtocolState(nc, command, options.GetProtection() == SessionOptions::kProtectionBoth);
  }

  if (nc.Control(kPasswordField).IsEnabled()) candidate = kPasswordField;
  nc.SetText(kUserField, item.GetUser());
  if (item.GetUser().empty()) candidate = kUserField;
  nc.SetText(kHostField, item.GetHost());
  if (item.GetHost().empty()) candidate = kHostField;
  nc.Control(kConnectButton).Enable(!item.GetHost().empty());

  if (item.GetPort() != item.GetProtocol().GetDefaultPort()) {
    nc.SetText(kPortField, std::to_string(item.GetPort()));
    collapse = false;
  } else {
    nc.SetText(kPortField, "");
  }
  if (options.GetRetryCount() != 0) {
    nc.SetText(kRetryField, std::to_string(options.GetRetryCount()));
    collapse = false;
  } else {
    nc.SetText(kRetryField, "");
  }
  SetDisclosure(nc, !collapse);

  std::optional<std::string> password = item.GetPassword();
  nc.password_from_keychain = false;
  if (password && !password->empty() && nc.Control(kPasswordField).IsEnabled()) {
    nc.SetText(kPasswordField, *password);
  } else {
    nc.SetText(kPasswordField, "");
    SyncKeychainPassword(nc, true);
  }

  if (focusUser && candidate != kHostField) candidate = kUserField;
  if (collapse && candidate == kPathField) candidate = kHostField;
  for (SInt32 field : {kHostField, kUserField, kPasswordField, kPathField, kRetryField}) nc.Edit(field)->deselect();
  FocusAndSelect(nc, candidate);
}

// The description the form holds; the password only when asked for and
// typed.
ItemAccessSpec ReadNewConnectionWindow(NewConnectionWindow& nc, bool withPassword) {
  SyncKeychainPassword(nc, false);
  ProtocolChoice choice = ChosenProtocol(nc);
  UInt16 port = choice.protocol->GetDefaultPort();
  if (!nc.Text(kPortField).empty()) port = boost::lexical_cast<UInt16>(nc.Text(kPortField));
  std::optional<std::string> password;
  std::string typed = nc.Text(kPasswordField);
  if (withPassword && !typed.empty()) {
    // Cut, it would be another password: the user says a shorter one.
    if (typed.size() > kLongestPassword)
      throw RemoteItemSpec::URLParseError(
          Localize("the password is longer than 99 bytes", "New Connection dialog: password too long"),
          Localize("Passwords of up to 99 bytes can be used.", "New Connection dialog: password too long explanation"),
          RemoteItemSpec::URLParseError::kPassword);
    password = typed;
  }
  RemoteItemSpec item(*choice.protocol, nc.Text(kHostField), port, nc.Text(kUserField), password, nc.Text(kPathField));
  SInt32 retry_count = 0;
  if (!nc.Text(kRetryField).empty()) retry_count = boost::lexical_cast<UInt16>(nc.Text(kRetryField));
  SInt32 protection = SInt32(choice.protection);
  if (!IsSFTPProtocol(*choice.protocol) && choice.authentication != SessionOptions::kAuthNone &&
      nc.Control(kEncryptBox).GetValue() == 0)
    protection = SessionOptions::kProtectionClear;
  return ItemAccessSpec(item, SessionOptions(SInt32(choice.authentication), protection, retry_count));
}

// With the keychain box on, the password goes into the keychain for exactly
// this server, account, port and protocol. False when the user would rather
// stay in the form than connect without keeping it.
bool StorePassword(NewConnectionWindow& nc, const ItemAccessSpec& spec) {
  if (nc.replaces_kept_password != nullptr) {
    // The refused password stays kept until the new one logs in.
    const bool replace = nc.Control(kKeychainBox).GetValue() != 0 && spec.GetRemoteItemSpec().GetPassword();
    nc.replaces_kept_password->keep_password_at_login = replace ? 1 : 0;
    return true;
  }
  if (nc.Control(kKeychainBox).GetValue() == 0) return true;
  return KeepPasswordOrAsk(spec, Localize("Connect Without Keeping", "Keychain alert: go on with New Connection"));
}

// ---- Shortcuts, recent connections and Make Shortcut ----

const Utilities::Icon& HeartIcon(bool pending) {
  static const Utilities::Icon* plain =
      new Utilities::Icon(Utilities::Icon::FromBundleResource(kQuoltCreator, FOUR_CHAR_CODE("SCTm"), "heart_small"));
  static const Utilities::Icon* plus = new Utilities::Icon(
      Utilities::Icon::FromBundleResource(kQuoltCreator, FOUR_CHAR_CODE("SCT+"), "heart_small_plus"));
  return pending ? *plus : *plain;
}

ShortcutRecordList* MainShortcutList() {
  if (sShortcutsWindow == nullptr) return nullptr;
  BookmarkWindow* main = shortcut_list_window_record(sShortcutsWindow);
  return main != nullptr ? main->shortcuts : nullptr;
}

// FTP and SFTP always; the secured kinds where this system has them.
bool ConnectionKindUsable(UInt8 kind) {
  if (kind != kShortcutConnectionKerberosIV) return true;
  KClientSession session = nullptr;
  if (KClientNewClientSession(&session) != noErr) return false;
  KClientDisposeSession(session);
  return true;
}

bool FillFromChosenShortcut(NewConnectionWindow& nc, const Shortcut& shortcut) {
  ShortcutRecordList* list = MainShortcutList();
  nc.last_shortcut = (list != nullptr ? shortcut_list_find_name(list, shortcut.GetName().c_str(), true) : 0) - 1;
  FillNewConnectionWindow(nc, shortcut.Spec(), false);
  return true;
}

// The action of the Recent Connections section in the clock button's menu.
bool FillFromChosenRecentConnection(NewConnectionWindow& nc, const ItemAccessSpec& description) {
  ShortcutRecord record;
  for (SInt32 position = 1; shortcut_list_get(&RecentConnectionsList(), position, &record); ++position) {
    if (RemoteItemSpec(record) == description.GetRemoteItemSpec()) {
      nc.last_recent = position - 1;
      break;
    }
  }
  FillNewConnectionWindow(nc, description, false);
  return true;
}

// One step through the main shortcuts window's rows, past the shortcuts
// this system cannot use; after one full pass without one, nothing changes.
void StepThroughShortcuts(NewConnectionWindow& nc, int step) {
  if (sShortcutsWindow == nullptr) return;
  BookmarkWindow* main = shortcut_list_window_record(sShortcutsWindow);
  if (main == nullptr || main->shortcuts == nullptr) return;
  SInt32 n = record_list_count(main->shortcuts);
  if (n <= 0) return;
  SInt32 index = nc.last_shortcut;
  if (index == -1 && step < 0) index = 0;
  ShortcutRecord record;
  for (SInt32 tries = 0; tries < n; ++tries) {
    index = ((index + n + step) % n + n) % n;
    if (!shortcut_record_at_row(index + 1, &record, main)) return;
    if (ConnectionKindUsable(record.connection_kind)) {
      FillNewConnectionWindow(nc, ItemAccessSpecForShortcutRecord(record), false);
      nc.last_shortcut = index;
      return;
    }
  }
}

void StepThroughRecentConnections(NewConnectionWindow& nc, int step) {
  ShortcutRecordList* list = &RecentConnectionsList();
  SInt32 n = record_list_count(list);
  if (n <= 0) return;
  SInt32 index = nc.last_recent;
  if (index == -1 && step < 0) index = 0;
  ShortcutRecord record;
  for (SInt32 tries = 0; tries < n; ++tries) {
    index = ((index + n + step) % n + n) % n;
    if (!shortcut_list_get(list, index + 1, &record)) return;
    if (ConnectionKindUsable(record.connection_kind)) {
      FillNewConnectionWindow(nc, ItemAccessSpecForShortcutRecord(record), false);
      nc.last_recent = index;
      return;
    }
  }
}

void SetPendingShortcut(NewConnectionWindow& nc, std::optional<std::string> name, bool make_default) {
  nc.pending_name = std::move(name);
  nc.pending_default = nc.pending_name.has_value() && make_default;
  nc.Control(kShortcutsButton).SetIcon(HeartIcon(nc.pending_name.has_value()));
}

void ShowNewShortcutSheet(NewConnectionWindow& nc) {
  Utilities::Window sheet = IBNib("Quolt").CreateWindow("New Shortcut Sheet");
  {
    Utilities::ControlFormat(sheet.GetControlByID(Utilities::ControlID(kSheetPrompt)), true) %
        Localize("Enter a name for the new shortcut:",
                 "New connection window: Create New (Default) Shortcut sheet text");
  }
  Utilities::ControlRef name_field = sheet.GetControlByID(Utilities::ControlID(kSheetNameField));
  auto* name_edit = qobject_cast<QLineEdit*>(QuoltWidgetOfControl(name_field.Get()));
  if (!nc.Text(kHostField).empty()) {
    ItemAccessSpec description = ReadNewConnectionWindow(nc, false);
    const RemoteItemSpec& item = description.GetRemoteItemSpec();
    std::string name = item.GetName();
    std::string proposal =
        name.empty()
            ? item.GetHost()
            : (boost::format(Localize("%1% on %2%", "Proposed shortcut name; %1% = item name, %2% = hostname")) % name %
               item.GetHost())
                  .str();
    name_edit->setText(QString::fromStdString(proposal));
  }
  sheet.SetKeyboardFocus(name_field);
  name_edit->setFocus(Qt::OtherFocusReason);
  name_edit->selectAll();
  NewConnectionWindow* raw = &nc;
  std::shared_ptr<bool> live = nc.live;
  Utilities::WindowRef sheet_ref = sheet;
  sheet.InstallCommandHandler(kHICommandOK, [raw, live, sheet_ref, name_edit](const HICommandExtended&) {
    if (!*live) return true;
    sheet_ref.Hide();
    bool make_default = sheet_ref.GetControlByID(Utilities::ControlID(kSheetDefaultBox)).GetValue() != 0;
    SetPendingShortcut(*raw, name_edit->text().toStdString(), make_default);
    return true;
  });
  sheet.InstallCommandHandler(kHICommandCancel, [sheet_ref](const HICommandExtended&) {
    sheet_ref.Hide();
    return true;
  });
  bind_button_to_text_field(name_field, sheet.GetControlByID(Utilities::ControlID(kSheetOKButton)));
  sheet.Show(nc.window);
  nc.shortcut_sheet.emplace(std::move(sheet));
}

// Called by Connect of the modal dialog when a shortcut is pending: the
// settings without the password, as a folder at the end of the main list.
void MakeShortcutFromNewConnection(NewConnectionWindow& nc) {
  ItemAccessSpec description = ReadNewConnectionWindow(nc, false);
  std::string name = *nc.pending_name;
  ShortcutRecord record;
  Shortcut(name, description).ToShortcutRecord(record, false);
  record.item_kind = 1;
  if (sShortcutsWindow != nullptr) {
    if (BookmarkWindow* main = shortcut_list_window_record(sShortcutsWindow)) {
      if (add_shortcut_record(&record, main) > 0)
        RecordIfInstalled(&ScriptRecorders::shortcut_created, main->window, record);
    }
  }
  if (nc.pending_default) DefaultShortcut.Set(name);
}

// The command comes back once the menu has closed, as one not from a menu.
void RepostAfterMenu(NewConnectionWindow& nc, const HICommandExtended& command) {
  HICommandExtended copy = command;
  copy.attributes &= ~UInt32(kHICommandFromMenu);
  EventRef event = nullptr;
  Utilities::ThrowIfOSStatus(CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, GetCurrentEventTime(),
                                         kEventAttributeNone, &event));
  Utilities::Event owned(event);
  SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof copy, &copy);
  EventTargetRef target = GetWindowEventTarget(nc.window.Get());
  SetEventParameter(event, kEventParamPostTarget, typeEventTargetRef, sizeof target, &target);
  Utilities::ThrowIfOSStatus(PostEventToQueue(GetMainEventQueue(), event, kEventPriorityStandard));
}

bool OnMakeShortcutCommand(NewConnectionWindow& nc, const HICommandExtended& command) {
  if (command.attributes & kHICommandFromMenu) {
    RepostAfterMenu(nc, command);
  } else if (nc.pending_name) {
    SetPendingShortcut(nc, std::nullopt, false);
  } else {
    ShowNewShortcutSheet(nc);
  }
  return true;
}

// The Shortcuts section of the heart menu: the saved shortcuts, filling the
// form when chosen; no alternates. Installed on the menu itself: the event
// that fills the section as the menu opens goes from the menu to the
// application and never reaches the form.
void InstallShortcutsSectionOfHeartMenu(NewConnectionWindow& nc, const Utilities::MenuRef& heart) {
  NewConnectionWindow* form = &nc;
  std::shared_ptr<bool> live = nc.live;
  InstallShortcutsMenu(
      heart, heart,
      [form, live](const Shortcut& shortcut, const Utilities::MenuItemRef&) {
        if (*live) Guarded(*form, [&] { FillFromChosenShortcut(*form, shortcut); });
        return true;
      },
      ShortcutMenuAction(), FOUR_CHAR_CODE("OSC!"), FOUR_CHAR_CODE("CWS!"));
}

// The clock button's menu: the recent connections, filling the form when
// chosen; no alternates. Installed on the menu, as the heart's Shortcuts
// section is.
void InstallRecentConnectionsButtonMenu(NewConnectionWindow& nc) {
  Utilities::Menu recent = IBNib("Quolt").CreateMenu("New Connection Recent Menu");
  ::MenuRef raw = recent.Get();
  nc.Control(kRecentButton).SetData(kControlEntireControl, kControlBevelButtonMenuRefTag, sizeof raw, &raw);
  static const Utilities::Icon* clock =
      new Utilities::Icon(Utilities::Icon::FromBundleResource(kQuoltCreator, FOUR_CHAR_CODE("RCTm"), "clock_small"));
  nc.Control(kRecentButton).SetIcon(*clock);
  // A menu with nothing to choose is not offered.
  nc.Control(kRecentButton).Enable(record_list_count(&RecentConnectionsList()) > 0);
  NewConnectionWindow* form = &nc;
  std::shared_ptr<bool> live = nc.live;
  InstallRecentConnectionsMenu(
      recent, recent,
      [form, live](const ItemAccessSpec& description, const Utilities::MenuItemRef&) {
        if (*live) Guarded(*form, [&] { FillFromChosenRecentConnection(*form, description); });
        return true;
      },
      RecentConnectionMenuAction());
  nc.recent_menu.emplace(recent);
}

void InstallHeartMenu(NewConnectionWindow& nc) {
  Utilities::Menu heart = IBNib("Quolt").CreateMenu("New Connection Shortcuts Menu");
  ::MenuRef raw = heart.Get();
  nc.Control(kShortcutsButton).SetData(kControlEntireControl, kControlBevelButtonMenuRefTag, sizeof raw, &raw);
  nc.Control(kShortcutsButton).SetIcon(HeartIcon(false));
  NewConnectionWindow* form = &nc;
  std::shared_ptr<bool> live = nc.live;
  ShortcutAction fill = [form, live](const Shortcut& shortcut) {
    if (*live) Guarded(*form, [&] { FillFromChosenShortcut(*form, shortcut); });
  };
  InstallShortcutsSectionOfHeartMenu(nc, heart);
  InstallBonjourMenu(nc.window, heart, fill, ShortcutAction());
  nc.heart_menu.emplace(heart);
}

// The protocol, encrypt, keychain and disclosure commands.
bool OnNewConnectionCommand(NewConnectionWindow& nc, MenuCommand command) {
  switch (command) {
    case kFTPCommand:
    case kSFTPCommand:
    case kKerberosIVCommand:
    case kGSSAPICommand: {
      if (IsSecuredCommand(command)) {
        std::optional<ControlRef> focus = nc.window.GetKeyboardFocus();
        if (focus && *focus == nc.Control(kPasswordField)) FocusAndSelect(nc, kUserField);
      }
      ApplyProtocolState(nc, command, true);
      SyncKeychainPassword(nc, false);
      return false;
    }
    case kEncryptOnCommand:
    case kEncryptOffCommand: nc.Control(kEncryptBox).SimulateClick(kControlCheckBoxPart, 0); return true;
    case kKeychainCommand: nc.Control(kKeychainBox).SimulateClick(kControlCheckBoxPart, 0); return true;
    case kDisclosureCommand: ApplyNewConnectionDisclosure(nc); return true;
    case kPreviousShortcutCommand: StepThroughShortcuts(nc, -1); return true;
    case kNextShortcutCommand: StepThroughShortcuts(nc, +1); return true;
    case kPreviousRecentCommand: StepThroughRecentConnections(nc, -1); return true;
    case kNextRecentCommand: StepThroughRecentConnections(nc, +1); return true;
    default: return false;
  }
}

// The menu items of the form's commands. With Kerberos IV or GSSAPI exactly
// one of "ENC+" and "ENC-" shows, the one that changes the encrypt box; with
// FTP and SFTP only a disabled "ENC+".
bool UpdateNewConnectionMenuItem(NewConnectionWindow& nc, const HICommandExtended& command) {
  if ((command.attributes & kHICommandFromMenu) == 0 || command.source.menu.menuRef == nullptr) return false;
  Utilities::MenuItemRef item(Utilities::MenuRef(command.source.menu.menuRef), command.source.menu.menuItemIndex);
  auto set = [&item](bool enabled, bool shown) {
    item.Show(shown);
    item.Enable(enabled);
  };
  bool secured = IsSecuredCommand(nc.Control(kProtocolPopup).GetSelectedCommandID());
  bool encrypted = nc.Control(kEncryptBox).GetValue() != 0;
  switch (command.commandID) {
    case kFTPCommand:
    case kSFTPCommand:
    case kKerberosIVCommand:
    case kGSSAPICommand:
    case kKeychainCommand:
    case FOUR_CHAR_CODE("<SC!"):
    case FOUR_CHAR_CODE(">SC!"):
    case FOUR_CHAR_CODE("<RC!"):
    case FOUR_CHAR_CODE(">RC!"):
    case FOUR_CHAR_CODE("AWND"):
    case FOUR_CHAR_CODE("TSW!"):
    case FOUR_CHAR_CODE("SCW!"):
    case kQuitCommand: item.Enable(); return true;
    case kMakeShortcutCommand:
      item.Enable();
      if (nc.pending_name) {
        std::string format = nc.pending_default
                                 ? Localize("Make Default Shortcut: %1%", "New Connection: pending default shortcut")
                                 : Localize("Make Shortcut: %1%", "New Connection: pending shortcut");
        item.SetText((boost::format(format) % *nc.pending_name).str(), false);
      } else {
        item.SetText(Localize("Make Shortcut...", "New Connection: make shortcut"), false);
      }
      item.SetChecked(nc.pending_name.has_value());
      return true;
    case FOUR_CHAR_CODE("CPY!"):
    case FOUR_CHAR_CODE("CPU!"):
      // No copy alternates while the form is in front.
      item.ChangeAttributes(kMenuItemAttrHidden, kMenuItemAttrDynamic);
      return true;
    case kEncryptOnCommand:
      if (secured)
        set(!encrypted, !encrypted);
      else
        set(false, true);
      return true;
    case kEncryptOffCommand:
      if (secured)
        set(encrypted, encrypted);
      else
        set(false, false);
      return true;
    default: return false;
  }
}

// Only the first line of the clipboard's text is tried, as an ftp or sftp
// URL; anything else is pasted by the field as text.
bool PasteURLIntoNewConnection(NewConnectionWindow& nc) {
  std::optional<RemoteItemSpec> item;
  clipboardURL(item);
  if (!item) return false;
  FillNewConnectionWindow(nc, ItemAccessSpec(*item, SessionOptions()), false);
  return true;
}

// A URL typed into the Server field, once the typing ends there (Return,
// Tab, a click elsewhere) or Connect is chosen, fills the form as a pasted
// one does; any other text is the host name as typed.
bool TakeURLTypedAsServer(NewConnectionWindow& nc) {
  const QString typed = nc.Edit(kHostField)->text().trimmed();
  if (!typed.contains(QStringLiteral("://"))) return false;
  std::optional<RemoteItemSpec> item = RemoteItemSpec::TryParseURL(
      typed.toStdString(), MakeEncodingList(kCFStringEncodingUTF8, CFStringEncoding(PreferredEncoding.Get())));
  if (!item) return false;
  FillNewConnectionWindow(nc, ItemAccessSpec(*item, SessionOptions()), false);
  return true;
}

// Keyboard focus changes and pastes of the text fields.
class FieldWatcher : public QObject {
 public:
  FieldWatcher(NewConnectionWindow& nc, QObject* parent) : QObject(parent), nc_(nc), live_(nc.live) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!*live_) return false;
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
      Guarded(nc_, [&] { SyncKeychainPassword(nc_, false); });
    } else if (event->type() == QEvent::KeyPress && watched->property("pastesURLs").toBool()) {
      if (static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) {
        bool pasted = false;
        Guarded(nc_, [&] { pasted = PasteURLIntoNewConnection(nc_); });
        return pasted;
      }
    }
    return false;
  }

 private:
  NewConnectionWindow& nc_;
  std::shared_ptr<bool> live_;
};

// Alt with a letter is a mnemonic or nothing: one that names no label or
// button here never reaches a field as typed text.
class UnmatchedMnemonicEater : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers held = key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    return held == Qt::AltModifier && !key->text().isEmpty() && key->text().at(0).isPrint();
  }
};

// Each label's "&" letter moves the keyboard focus to the control beside it
// (the label "xLabel" names the control "x"); the buttons' own letters press
// them.
void GiveLabelsTheirControls(QWidget* dialog) {
  for (QLabel* label : dialog->findChildren<QLabel*>()) {
    const QString name = label->objectName();
    if (!name.endsWith(QLatin1String("Label"))) continue;
    if (auto* control = dialog->findChild<QWidget*>(name.chopped(5))) label->setBuddy(control);
  }
  auto* eater = new UnmatchedMnemonicEater(dialog);
  for (QWidget* child : dialog->findChildren<QWidget*>())
    if (qobject_cast<QLineEdit*>(child) != nullptr || qobject_cast<QComboBox*>(child) != nullptr)
      child->installEventFilter(eater);
}

void SetUpNewConnectionWindow(NewConnectionWindow& nc) {
  ControlRef popup = nc.Control(kProtocolPopup);
  ::MenuRef made = nullptr;
  Utilities::ThrowIfOSStatus(CreateNewMenu(0, 0, &made));
  Utilities::Menu protocols(made);
  fill_authentication_menu(protocols);
  popup.SetMenu(protocols);
  popup.UpdateMaximumFromMenu();
  InstallRecentConnectionsButtonMenu(nc);
  InstallHeartMenu(nc);

  QWidget* dialog = QuoltWidgetOfWindow(nc.window.Get());
  GiveLabelsTheirControls(dialog);
  auto* watcher = new FieldWatcher(nc, dialog);
  for (SInt32 field : {kHostField, kUserField, kPasswordField, kPathField, kPortField, kRetryField}) {
    QLineEdit* edit = nc.Edit(field);
    edit->installEventFilter(watcher);
    edit->setProperty("pastesURLs", field != kRetryField);
    if (field == kRetryField) continue;
    // The Paste command of the Edit menu; not handled, it pastes the text.
    nc.Control(field).InstallCommandHandler(FOUR_CHAR_CODE("past"), [&nc, live = nc.live](const HICommandExtended&) {
      bool pasted = false;
      if (*live) Guarded(nc, [&] { pasted = PasteURLIntoNewConnection(nc); });
      return pasted;
    });
  }
  // Nothing typed as a password goes to the input method.
  nc.Edit(kPasswordField)->setAttribute(Qt::WA_InputMethodEnabled, false);
  // Typed or pasted by the person: the keychain no longer replaces it.
  QObject::connect(nc.Edit(kPasswordField), &QLineEdit::textEdited, dialog,
                   [&nc, live = nc.live](const QString&) {
                     if (*live) nc.password_from_keychain = false;
                   });
  QObject::connect(nc.Edit(kHostField), &QLineEdit::editingFinished, dialog, [&nc, live = nc.live] {
    if (*live) Guarded(nc, [&] { TakeURLTypedAsServer(nc); });
  });
  for (SInt32 field : {kPortField, kRetryField})
    nc.Control(field).SetTextFilter(Utilities::IntegerTextFilter(0, 65535));
  bind_button_to_text_field(nc.Control(kHostField), nc.Control(kConnectButton));

  auto* combo = qobject_cast<QComboBox*>(QuoltWidgetOfControl(popup.Get()));
  QObject::connect(combo, &QComboBox::activated, dialog, [&nc, live = nc.live](int) {
    if (!*live) return;
    Guarded(nc, [&] { OnNewConnectionCommand(nc, nc.Control(kProtocolPopup).GetSelectedCommandID()); });
  });
  auto* disclosure = qobject_cast<QAbstractButton*>(QuoltWidgetOfControl(nc.Control(kDisclosure).Get()));
  QObject::connect(disclosure, &QAbstractButton::toggled, dialog, [&nc, live = nc.live](bool) {
    if (*live) Guarded(nc, [&] { OnNewConnectionCommand(nc, kDisclosureCommand); });
  });
  nc.last_shortcut = -1;
  nc.last_recent = -1;
  nc.lookup.made = false;
  *nc.live = true;
}

// The commands of both forms: OK and Cancel end the dialog or hide the
// sheet; the rest are the controls' own.
bool OnNewConnectionFormCommand(NewConnectionWindow& nc, const HICommandExtended& command) {
  if (nc.alert_showing && (command.commandID == kHICommandOK || command.commandID == kHICommandCancel)) {
    nc.alert_showing = false;  // the error alert's button
    return true;
  }
  if (nc.ended) return command.commandID != kQuitCommand;
  if (nc.modal && command.commandID == kQuitCommand) {
    // Quitting cancels the dialog first; then the application quits.
    nc.Control(kCancelButton).SimulateClick(kControlButtonPart, 0);
    ::EventRef raw = nullptr;
    Utilities::ThrowIfOSStatus(CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, GetCurrentEventTime(),
                                           kEventAttributeNone, &raw));
    Utilities::Event event(raw);
    HICommandExtended forwarded = command;
    SetEventParameter(raw, kEventParamDirectObject, typeHICommand, sizeof forwarded, &forwarded);
    SendEventToEventTarget(raw, GetApplicationEventTarget());
    return true;
  }
  bool handled = false;
  Guarded(nc, [&] {
    if (command.commandID == kHICommandOK) {
      handled = true;
      TakeURLTypedAsServer(nc);
      ItemAccessSpec spec = ReadNewConnectionWindow(nc, true);
      if (nc.modal) {
        // Composing the URL checks that every part can be written.
        (void)spec.GetRemoteItemSpec().GetURL(CFStringEncoding(PreferredEncoding.Get()), true, false);
      }
      if (!StorePassword(nc, spec)) return;
      DefaultConnectionType.Set(nc.Control(kProtocolPopup).GetSelectedCommandID());
      // The sheet form never makes shortcuts.
      if (nc.modal && nc.pending_name) MakeShortcutFromNewConnection(nc);
      if (nc.modal) {
        nc.result = spec;
        nc.cancelled = false;
        nc.ended = true;
        nc.window.QuitAppModalLoop();
      } else {
        nc.window.Hide();
        auto done = std::move(nc.done);
        nc.done = nullptr;
        auto release = std::move(nc.release);
        nc.release = nullptr;
        if (done) done(ItemAccessSpec(spec));
        if (release) release();
      }
    } else if (command.commandID == kMakeShortcutCommand) {
      handled = OnMakeShortcutCommand(nc, command);
    } else if (command.commandID == kHICommandCancel) {
      handled = true;
      if (nc.modal) {
        nc.cancelled = true;
        nc.ended = true;
        nc.window.QuitAppModalLoop();
      } else {
        nc.window.Hide();
        auto release = std::move(nc.release);
        nc.release = nullptr;
        if (release) release();
      }
    } else {
      handled = OnNewConnectionCommand(nc, command.commandID);
    }
  });
  return handled;
}

std::unique_ptr<NewConnectionWindow> CreateNewConnectionWindow(const char* name) {
  auto nc = std::make_unique<NewConnectionWindow>(IBNib("Quolt").CreateWindow(name));
  SetUpNewConnectionWindow(*nc);
  NewConnectionWindow* raw = nc.get();
  nc->window.InstallCommandHandler(
      [raw](const HICommandExtended& command) { return OnNewConnectionFormCommand(*raw, command); });
  nc->window.InstallCommandUpdateHandler([raw, live = nc->live](const HICommandExtended& command) {
    bool handled = false;
    if (*live) Guarded(*raw, [&] { handled = UpdateNewConnectionMenuItem(*raw, command); });
    return handled;
  });
  return nc;
}

// The connection a failed attempt of the window was making.
ItemAccessSpec DescriptionOfWindow(TransferWindow* tw) {
  const Protocol& protocol = ProtocolForConnectionType(tw->conn_kind);
  HostAddress address(protocol, std::string(tw->host));
  RemoteItemSpec item(protocol, address.GetHost(), address.GetPort(), tw->user, std::string(tw->password),
                      tw->initial_path);
  return ItemAccessSpec(item, SessionOptionsFromRecord(UInt8(tw->conn_kind), tw->protect, 0, 0));
}

// The server refused the password the keychain keeps for it: the keychain
// box offers to replace that one with the password that logs in next, and
// is on.
void OfferToReplaceKeptPassword(NewConnectionWindow& nc, TransferWindow* tw) {
  if (!nc.Control(kPasswordField).IsEnabled()) return;
  std::optional<KeychainLookup> server = ServerOfForm(nc);
  if (!server) return;
  std::optional<std::string> kept = KeptPassword(*server);
  if (!kept || *kept != tw->password) return;
  nc.replaces_kept_password = tw;
  ControlRef box = nc.Control(kKeychainBox);
  box.SetText(Localize("Replace in Keychain", "New Connection dialog: keychain box after a kept password was refused"));
  box.SetValue(1);
}

void FillNewConnectionInitially(NewConnectionWindow& nc, TransferWindow* tw, SInt16 error,
                                const std::optional<ItemAccessSpec>& initial, bool focusUser) {
  if (tw != nullptr) {
    if (tw->quolt_state != NOT_CONNECTED) disconnect_window(tw, true, false);
    FillNewConnectionWindow(nc, DescriptionOfWindow(tw), focusUser);
    constexpr SInt16 kUserRefused = -30002;
    constexpr SInt16 kPasswordRefused = -30003;
    if (error == kUserRefused)
      FocusAndSelect(nc, kUserField);
    else if (error == kPasswordRefused)
      FocusAndSelect(nc, nc.Control(kPasswordField).IsEnabled() ? kPasswordField : kUserField);
    if (error == kPasswordRefused) OfferToReplaceKeptPassword(nc, tw);
  } else if (initial) {
    FillNewConnectionWindow(nc, *initial, focusUser);
  } else {
    FillNewConnectionDefaults(nc);
  }
}

// An Apple event that arrives while the modal dialog runs: most of them
// end the dialog as Cancel does and then run, so that a URL or a quit sent
// by another program is not left waiting behind the dialog; opening,
// reopening and the recording notices leave it open.
bool FilterNewConnectionAppleEvent(NewConnectionWindow& nc, const Utilities::EventRef& event) {
  OSType event_class = 0;
  OSType event_id = 0;
  if (GetEventParameter(event.Get(), kEventParamAEEventClass, typeType, nullptr, sizeof event_class, nullptr,
                        &event_class) != noErr ||
      GetEventParameter(event.Get(), kEventParamAEEventID, typeType, nullptr, sizeof event_id, nullptr, &event_id) !=
          noErr)
    return false;
  const bool kept = (event_class == FOUR_CHAR_CODE("aevt") &&
                     (event_id == FOUR_CHAR_CODE("oapp") || event_id == FOUR_CHAR_CODE("rapp") ||
                      event_id == FOUR_CHAR_CODE("rec0") || event_id == FOUR_CHAR_CODE("rec1") ||
                      event_id == FOUR_CHAR_CODE("rec9"))) ||
                    (event_class == FOUR_CHAR_CODE("SHMN") && event_id == FOUR_CHAR_CODE("Data")) ||
                    (event_class == FOUR_CHAR_CODE("ascr") && event_id == FOUR_CHAR_CODE("gdut"));
  if (!kept && !nc.ended) {
    nc.cancelled = true;
    nc.ended = true;
    nc.window.QuitAppModalLoop();
  }
  AEProcessAppleEvent();
  return true;
}

// The connection the dialog opened, for a recording script editor: told
// once the window is filled in and connecting, so that its host keeps a
// port other than the protocol's and a connection that could not be opened
// is not recorded.
void RecordNewConnectionOf(const TransferWindow& tw) {
  if (!script_recorders().new_connection) return;
  try {
    NewConnectionRecording recording;
    recording.host = tw.host;
    recording.user = tw.user;
    recording.has_password = tw.password[0] != '\0';
    recording.folder = tw.initial_path;
    recording.connection_kind = tw.conn_kind;
    recording.protect = tw.protect != 0;
    script_recorders().new_connection(recording);
  } catch (...) {
    // Recording never stops the connection.
    LogCurrentException();
  }
}

}  // namespace

std::optional<ItemAccessSpec> RunNewConnectionModal(const std::string& title, TransferWindow* tw, SInt16 error,
                                                    const std::optional<ItemAccessSpec>& initial, bool focusUser) {
  std::unique_ptr<NewConnectionWindow> nc;
  {
    FailureDescriptionScope description(FailureText());
    nc = CreateNewConnectionWindow("New Connection Dialog");
  }
  nc->modal = true;
  nc->window.SetTitle(title);
  Guarded(*nc, [&] { FillNewConnectionInitially(*nc, tw, error, initial, focusUser); });

  Rect bounds = ConnectWindowPosition.Get();
  if (bounds.bottom > bounds.top && bounds.right > bounds.left) nc->window.SetBoundsOnScreen(bounds);
  bindWindowBoundsToPreference(nc->window, ConnectWindowPosition);
  // The modal loop shows the window itself: shown first, it would be hidden
  // and shown again to become modal, and a window manager that has not yet
  // taken the first showing can leave it unmapped, a modal loop nobody sees.
  NewConnectionWindow* raw = nc.get();
  EventHandlerRef filter = Utilities::InstallTypedEventHandler<kEventClassAppleEvent, kEventAppleEvent>(
      Utilities::EventTarget::GetApplicationTarget(),
      [raw](const Utilities::EventRef& event) { return FilterNewConnectionAppleEvent(*raw, event); });
  nc->window.RunAppModalLoop(false);
  RemoveEventHandler(filter);
  NewConnectionExpanded.Set(nc->Control(kDisclosure).GetValue() != 0);
  std::optional<ItemAccessSpec> result;
  if (!nc->cancelled) result = nc->result;
  nc->window.Hide();
  return result;
}

bool RunNewConnectionDialog(const std::string& title, TransferWindow* tw, const ShortcutRecord* initial, SInt16 error,
                            ShortcutRecord& result, bool focusUser) {
  std::optional<ItemAccessSpec> start;
  if (initial != nullptr) start = ItemAccessSpecForShortcutRecord(*initial);
  std::optional<ItemAccessSpec> chosen = RunNewConnectionModal(title, tw, error, start, focusUser);
  if (!chosen) return false;
  ShortcutRecordForItemAccessSpec(result, *chosen, true);
  return true;
}

void ShowNewConnectionSheet(const Utilities::WindowRef& parent, const std::optional<ItemAccessSpec>& initial,
                            std::function<void(const ItemAccessSpec&)> done) {
  std::shared_ptr<NewConnectionWindow> nc;
  {
    FailureDescriptionScope description(FailureText());
    nc = CreateNewConnectionWindow("New Connection Sheet");
  }
  nc->done = std::move(done);
  if (initial)
    Guarded(*nc, [&] { FillNewConnectionWindow(*nc, *initial, false); });
  else
    Guarded(*nc, [&] { FillNewConnectionDefaults(*nc); });
  // The sheet keeps itself until OK or Cancel has hidden it.
  auto holder = std::make_shared<std::shared_ptr<NewConnectionWindow>>(nc);
  nc->release = [holder] { QTimer::singleShot(0, [holder] { holder->reset(); }); };
  nc->window.Show(parent);
}

void install_new_connection_dialog() {
  open_connection_hooks().run_new_connection_dialog = [](const std::string& title, TransferWindow* tw,
                                                         const ShortcutRecord* prefill, SInt16 code,
                                                         bool flag) -> std::optional<ShortcutRecord> {
    ShortcutRecord record{};
    if (!RunNewConnectionDialog(title, tw, prefill, code, record, flag)) return std::nullopt;
    return record;
  };
  open_connection_hooks().record_open_connection = RecordNewConnectionOf;
}
