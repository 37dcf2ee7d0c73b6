#include "engine/OpenConnections.h"

#include "core/Assertions.h"
#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "core/RecordList.h"
#include "engine/Commands.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/Disconnect.h"
#include "engine/EngineSheets.h"
#include "engine/ProtocolObjects.h"
#include "net/ItemRecords.h"
#include "remote/HostAddress.h"
#include "remote/ItemRecordConversions.h"
#include "remote/Protocol.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>
#include <utility>

namespace {

const char kSource[] = "OpenConnections";

[[noreturn]] void Refuse(SInt32 status) { ThrowWithReport(OSError(status)); }

// The host as the window keeps it: the port only when it is not the
// protocol's own, and no trailing blanks, control characters or bytes that
// are not plain ASCII (the first character always stays).
std::string WindowHostText(const RemoteItemSpec& item) {
  std::string host = HostAddress(item.GetProtocol(), item.GetHost(), item.GetPort()).GetDisplayText();
  auto printable = [](unsigned char c) { return c < 128 && (std::isalnum(c) || std::ispunct(c)); };
  while (host.size() > 1 && !printable(static_cast<unsigned char>(host.back()))) host.pop_back();
  return host;
}

bool IsSecuredKind(SInt32 kind) { return kind == kConnFTPGSSAPI || kind == kConnFTPKerberosIV; }

// The connection kind and protection flag that the window takes for a spec.
std::pair<UInt8, UInt8> SecurityOf(const ItemAccessSpec& spec) {
  if (IsSFTPProtocol(spec.GetRemoteItemSpec().GetProtocol())) return {UInt8(kConnSFTP), 1};
  if (auto secured = RecordSecurityForItemAccessSpec(spec)) return *secured;
  return {UInt8(kConnFTP), 0};
}

// Fills the window from the dialog's record and sets it connecting.
void ConnectWindow(TransferWindow*& tw, const RemoteItemSpec& item, const ShortcutRecord& record) {
  const SInt32 kind = record.connection_kind;
  const std::string host = WindowHostText(item);
  OpenConnectionHooks& hooks = open_connection_hooks();
  if (tw == nullptr) {
    if (hooks.open_transfer_window) {
      tw = hooks.open_transfer_window(host);
    } else {
      tw = find_or_open_transfer_window(ItemAccessSpec(item, SessionOptions()), kind, record.protection, nullptr, true);
    }
    if (tw == nullptr) Refuse(memFullErr);
  } else if (tw->quolt_state != NOT_CONNECTED) {
    // What the window showed belongs to its former connection.
    disconnect_window(tw, true, true);
  }
  // A host, user or password too long for its field is refused, never cut:
  // cut, it would name another server or account.
  set_window_host(tw, host.c_str());
  set_window_user(tw, item.GetUser().c_str());
  std::string password = item.GetPassword().value_or("");
  // Anonymous logins and those without a user (ssh takes the local one and
  // asks through its own prompts) never read the keychain nor ask.
  bool anonymous = item.GetUser().empty() || (!IsSFTPProtocol(item.GetProtocol()) && item.IsAnonymous());
  bool need_password = !anonymous && password.empty() && !IsSecuredKind(kind);
  if (need_password) {
    if (std::optional<std::string> saved = keychain_password_for(item, kind)) {
      password = std::move(*saved);
      need_password = false;
    }
  }
  set_window_password(tw, password.c_str());
  explicit_bzero(password.data(), password.size());
  tw->offered_saved_password = 0;
  // These logins never send a password of ours.
  if (IsSecuredKind(kind)) explicit_bzero(tw->password, sizeof tw->password);
  if (item.GetPath().size() >= sizeof tw->initial_path) Refuse(paramErr);
  std::strcpy(tw->initial_path, item.GetPath().c_str());
  QUOLT_INLINE_CHECK((kind == kConnSFTP) == IsSFTPProtocol(item.GetProtocol()), kSource);
  tw->conn_kind = kind;
  tw->protect = record.protection;
  SInt16 status = make_protocol_object(tw);
  if (status != 0) Refuse(status);
  tw->gftp->set_retry_count(record.retry_count);
  if (need_password) {
    clear_sheet_answer(tw);
    set_conn_state(tw, CONNECTING_ASK_PASS_FIRST);
    CommandHooks& commands = command_hooks();
    if (commands.ask_connection_password)
      commands.ask_connection_password(tw);
    else
      ask_connection_password_sheet(tw);
  } else {
    set_conn_state(tw, CONNECTING);
  }
  if (hooks.record_open_connection) hooks.record_open_connection(*tw);
}

}  // namespace

OpenConnectionHooks& open_connection_hooks() {
  static OpenConnectionHooks hooks;
  return hooks;
}

bool show_new_connection_dialog(TransferWindow* tw, const ShortcutRecord* prefill, SInt16 code, bool flag) {
  OpenConnectionHooks& hooks = open_connection_hooks();
  if (!hooks.run_new_connection_dialog) return false;
  std::optional<ShortcutRecord> chosen = hooks.run_new_connection_dialog(
      Localize("New Connection", "New Connection dialog title"), tw, prefill, code, flag);
  if (!chosen) return false;
  TransferWindow* window = tw;
  SInt32 status = 0;
  try {
    RemoteItemSpec item(*chosen);
    ConnectWindow(window, item, *chosen);
  } catch (...) {
    status = LogCurrentExceptionAndGetStatus();
  }
  if (status != 0) {
    // The window stays busy under the alert so that no step of it runs.
    UInt8 busy = window != nullptr ? window->busy : 0;
    if (window != nullptr) window->busy = 1;
    show_error_alert(status, nullptr);
    if (window != nullptr) {
      window->busy = busy;
      ConnectionEngineHooks& engine = connection_engine_hooks();
      if (engine.close_window) engine.close_window(window);
    }
  }
  return true;
}

bool open_item_access_spec(const ItemAccessSpec& given) {
  // A saved record never keeps a password (the keychain does): the empty
  // one it reads back with means that none is known, so that the keychain
  // is asked, and then the user.
  ItemAccessSpec input = given;
  const RemoteItemSpec& original = given.GetRemoteItemSpec();
  if (original.GetPassword() && original.GetPassword()->empty()) {
    RemoteItemSpec unknown(original.GetProtocol(), original.GetHost(), original.GetPort(), original.GetUser(),
                           std::nullopt, original.GetPath());
    input = ItemAccessSpec(RemoteItemSpec(unknown, original.GetInfo()), given.GetSessionOptions());
  }
  const RemoteItemSpec& item = input.GetRemoteItemSpec();
  std::optional<ItemAccessSpec> spec = input;
  item_rec entry;
  init_item(&entry);
  auto [kind, protect] = SecurityOf(input);
  entry.conn_kind = kind;
  entry.protect = protect;
  // A login folder or root of unknown kind is a folder.
  bool folder = item.GetInfo().IsFolder().value_or(false) || item.GetName().empty();
  if (folder) {
    // The window is opened at the folder itself: the command only lists it.
    entry.code = kItemFolder;
  } else {
    std::string name = item.GetName();
    if (name.size() >= sizeof entry.name) Refuse(paramErr);
    std::strcpy(entry.name, name.c_str());
    entry.code = item.GetInfo().IsLink().value_or(false) ? kItemLink : kItemFile;
    if (std::optional<RemoteItemSpec> parent = item.GetParentSpec()) spec.emplace(*parent, input.GetSessionOptions());
  }
  RecordList* names = nullptr;
  new_item_list(&names);
  append_item(names, &entry, nullptr);
  OSErr status = queue_command(folder ? CMD_CHANGE_FOLDER : CMD_CHANGE_FOLDER_OR_GET, nullptr, spec, names, nullptr, 0,
                               nullptr, nullptr, nullptr, true, {});
  dispose_item_list(&names);
  if (status != 0) Refuse(status);
  return true;
}

void open_shortcut_record(const ShortcutRecord& record) {
  open_item_access_spec(ItemAccessSpecForShortcutRecord(record));
}

void ask_connection_password_sheet(TransferWindow* tw) {
  // Only an SFTP connection is sure to be encrypted before it logs in.
  ask_password_sheet(tw, "", true, false, tw->conn_kind == kConnSFTP, nullptr, sheet_answer_handler(tw),
                     sheet_cancel_handler(tw));
}

void install_connection_openers() {
  ConnectionEngineHooks& engine = connection_engine_hooks();
  if (!engine.show_new_connection_dialog)
    engine.show_new_connection_dialog = [](TransferWindow* tw, SInt32 code) {
      return show_new_connection_dialog(tw, nullptr, SInt16(code), false);
    };
  CommandHooks& commands = command_hooks();
  if (!commands.ask_connection_password) commands.ask_connection_password = ask_connection_password_sheet;
}
