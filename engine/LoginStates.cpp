#include "engine/LoginStates.h"

#include "core/DateUtilities.h"
#include "core/ErrorHandling.h"
#include "core/RecordList.h"
#include "core/StringUtilities.h"
#include "core/TextEncodings.h"
#include "core/Transcript.h"
#include "engine/Commands.h"
#include "engine/ConnectionEngine.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/Disconnect.h"
#include "engine/EngineSheets.h"
#include "engine/ItemListRoutines.h"
#include "engine/ListedFolderNotes.h"
#include "engine/ProtocolObjects.h"
#include "engine/WindowTable.h"
#include "net/FTP.h"
#include "net/ItemRecords.h"
#include "net/ListingCache.h"
#include "net/ftp_security.h"
#include "platform/OSUtils/OSUtils.h"
#include "prefs/PreferenceStoragePolicy.h"
#include "prefs/Preferences.h"
#include "remote/RemoteItemSpec.h"

#include <string.h>
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

// Whether an idle window exchanges keep-alives; no key stores it.
Preference<bool> KeepAliveWhileIdle(ConstantDefaultPreferenceStorage<bool>(true), AlwaysValid<bool>);

namespace {

// The command codes these states look at (the command layer's numbering).
constexpr SInt32 kChangeFolderCommand = 2;
constexpr SInt32 kSendCommandCommand = 12;
// An ACCT refused: 530 gives the log-in's refusal; -30013 is kept for
// protocol objects that tell the account apart.
constexpr SInt16 kAccountRefused = -30013;

// Failures of a listing's data connection after which a lost control
// connection is worth one fresh log-in. A control connection found gone
// while the data connection is set up is reported as lost: the same case.
bool ListingConnectionFailed(SInt16 code) {
  return code == kFTPErrorActiveConnectFailed || code == kFTPErrorPassiveConnectFailed || code == -30028 ||
         code == kFTPErrorConnectionLost;
}

const char* ReplyText(TransferWindow* tw) { return tw->gftp ? tw->gftp->reply_text() : nullptr; }

void ReportAndDisconnect(TransferWindow* tw, SInt16 code, const char* tag) {
  report_conn_error(tw, code, ReplyText(tw), false, false);
  if (tag != nullptr) transcript_printf("%s: %d (state == %s)\n", tag, int(code), conn_state_name(tw->quolt_state));
  disconnect_window(tw, false, false);
}

bool Wait(TransferWindow* tw) {
  stop_polling(tw);
  return false;
}

// The user chose Disconnect in a security warning.
void CloseWithoutAsking(TransferWindow* tw) {
  disconnect_window(tw, true, false);
  ConnectionEngineHooks& hooks = connection_engine_hooks();
  if (hooks.close_window) hooks.close_window(tw);
}

// Asks for an account into the name of cur_name, in the asking state.
void AskForAccount(TransferWindow* tw, SInt16 asking_state) {
  clear_sheet_answer(tw);
  set_conn_state(tw, asking_state);
  stop_polling(tw);
  ask_password_text(tw, "", sheet_answer_handler(tw), sheet_cancel_handler(tw));
}

void WipePassword(TransferWindow* tw) { explicit_bzero(tw->password, sizeof tw->password); }

bool SecureKind(TransferWindow* tw) { return tw->conn_kind == kConnFTPGSSAPI || tw->conn_kind == kConnFTPKerberosIV; }

void NoteListedFolder(TransferWindow* tw) {
  update_window_title(tw);
  note_listed_folder(tw);
}

// ---- Connecting ----------------------------------------------------------------------------------------------

bool Resting(TransferWindow* tw) { return Wait(tw); }

bool Connecting(TransferWindow* tw) {
  if (!tw->gftp) {
    SInt16 made = make_protocol_object(tw);
    if (made != 0) {
      tw->connect_error = made;
      set_conn_state(tw, CONNECTING_FAILED);
      return false;
    }
  }
  SInt16 status = tw->gftp->connect_and_login(tw->host, tw->user, tw->password, sizeof tw->password,
                                              UInt8(tw->conn_kind), tw->protect != 0);
  switch (status) {
    case kProtocolWaiting: return false;
    case kFTPErrorPasswordAgain:
      clear_sheet_answer(tw);
      set_conn_state(tw, CONNECTING_ASK_SECURE_PASS);
      stop_polling(tw);
      ask_secure_password_text(tw, "", sheet_answer_handler(tw), sheet_cancel_handler(tw));
      return false;
    case kFTPErrorInsecurePassword:
    case kFTPErrorCleartextToSecureServer:
      // Ignore lets the log-in go on where it stopped.
      if (security_warning_alert(status, "")) CloseWithoutAsking(tw);
      return false;
    case 0:
      if (tw->keep_password_at_login && !SecureKind(tw)) keep_window_password(tw);
      tw->keep_password_at_login = 0;
      if (SecureKind(tw)) WipePassword(tw);
      set_conn_state(tw, SENDING_PBSZ);
      return false;
    case kFTPErrorAccountNeeded:
      if (SecureKind(tw)) WipePassword(tw);
      init_item(&tw->cur_name);
      AskForAccount(tw, CONNECTING_ASK_PASS);
      return false;
    case kFTPErrorNotSecure:
      report_conn_error(tw, status, ReplyText(tw), false, false);
      disconnect_window(tw, false, false);
      return false;
    default: break;
  }
  // A change of folder that waits keeps its folder for the next attempt.
  item_rec item;
  if (tw->command == kChangeFolderCommand && tw->namelist != nullptr && get_item_at_row(tw->namelist, 1, &item)) {
    tw->cur_name = item;
    const char* name = item.name;
    if (tw->initial_path[0] == '\0' || name[0] == '/') {
      copyCStringBounded(tw->initial_path, name, sizeof tw->initial_path);
    } else {
      size_t length = std::strlen(tw->initial_path);
      if (tw->initial_path[length - 1] != '/') appendCStringBounded(tw->initial_path, "/", sizeof tw->initial_path);
      appendCStringBounded(tw->initial_path, name, sizeof tw->initial_path);
    }
  }
  tw->connect_error = status;
  tw->keep_password_at_login = 0;
  set_conn_state(tw, CONNECTING_FAILED);
  return false;
}

bool ConnectingFailed(TransferWindow* tw) {
  std::string reply = ReplyText(tw) != nullptr ? ReplyText(tw) : "";
  // Whatever the attempt left open goes now; the record keeps its settings.
  if (tw->gftp) tw->gftp->close_session();
  // The error says which connection could not be opened, not what the
  // window does now that it rests.
  FailureDescription opening = tw->failure_description;
  set_conn_state(tw, NOT_CONNECTED);
  tw->failure_description = opening;
  report_conn_error(tw, SInt16(tw->connect_error), reply.c_str(), true, false);
  return false;
}

bool AskingPassword(TransferWindow* tw) {
  if (!tw->answer_ready) return Wait(tw);
  tw->answer_ready = 0;
  if (tw->answer_status == 0) {
    explicit_bzero(tw->password, sizeof tw->password);
    copyCStringBounded(tw->password, tw->answer_text, sizeof tw->password);
    explicit_bzero(tw->answer_text, sizeof tw->answer_text);
    tw->offered_saved_password = 0;
    set_conn_state(tw, CONNECTING);
  } else if (tw->quolt_state == CONNECTING_ASK_SECURE_PASS) {
    disconnect_window(tw, false, false);
  } else {
    ConnectionEngineHooks& hooks = connection_engine_hooks();
    if (hooks.close_window)
      hooks.close_window(tw);
    else
      disconnect_window(tw, true, false);
  }
  return false;
}

bool AskingAccount(TransferWindow* tw) {
  if (!tw->answer_ready) return Wait(tw);
  tw->answer_ready = 0;
  if (tw->answer_status == 0) {
    copyCStringBounded(tw->cur_name.name, tw->answer_text, sizeof tw->cur_name.name);
    explicit_bzero(tw->answer_text, sizeof tw->answer_text);
    set_conn_state(tw, SENDING_ACCT_PW);
  } else {
    // The log-in goes on without an account.
    set_conn_state(tw, SENDING_PBSZ);
  }
  return false;
}

bool AskingFolderAccount(TransferWindow* tw) {
  if (!tw->answer_ready) return Wait(tw);
  tw->answer_ready = 0;
  if (tw->answer_status == 0) {
    copyCStringBounded(tw->cur_name.name, tw->answer_text, sizeof tw->cur_name.name);
    explicit_bzero(tw->answer_text, sizeof tw->answer_text);
    set_conn_state(tw, SENDING_DIR_ACCT_PW);
  } else {
    set_conn_state(tw, GETTING_WD);
  }
  return false;
}

// ---- Protection ---------------------------------------------------------------------------------------------

SInt16 AfterProtection(TransferWindow* tw, bool any_security) {
  bool dummy = SendDummyPass.Get() && (any_security ? tw->conn_kind != kConnFTP : SecureKind(tw));
  return dummy ? SInt16(SENDING_TEST_PWD) : SInt16(GETTING_INFO);
}

bool SendingPbsz(TransferWindow* tw) {
  SInt16 status = tw->gftp->pbsz(UInt32(TransferBufferSize.Get()));
  if (status == kProtocolWaiting) return false;
  if (status == 0) {
    set_conn_state(tw, SENDING_PROT);
  } else if (status == kFTPErrorPbszRefused && !tw->protect) {
    transcript_printf("Server does not support encryption -- encryption will be disabled.\n");
    tw->encrypt = 0;
    set_conn_state(tw, AfterProtection(tw, true));
  } else if (status == kFTPErrorPbszRefused) {
    if (security_warning_alert(status, "")) {
      CloseWithoutAsking(tw);
    } else {
      tw->encrypt = 0;
      tw->protect = 0;
      set_conn_state(tw, AfterProtection(tw, true));
    }
  } else {
    ReportAndDisconnect(tw, status, nullptr);
  }
  return false;
}

bool SendingProt(TransferWindow* tw) {
  SInt16 status = tw->gftp->prot(tw->protect != 0, tw->protect != 0);
  if (status == kProtocolWaiting) return false;
  if (status == 0)
    set_conn_state(tw, AfterProtection(tw, false));
  else
    ReportAndDisconnect(tw, status, nullptr);
  return false;
}

bool SendingTestPwd(TransferWindow* tw) {
  char reply[GFTP::kReplyTextSize];
  SInt16 status = tw->gftp->quote("PWD", reply, sizeof reply);
  if (status == kProtocolWaiting) return false;
  // Refused: the server still wants a password after the security log-in.
  set_conn_state(tw, status == 0 ? GETTING_INFO : SENDING_DUMMY_PASSWORD);
  return false;
}

bool SendingDummyPassword(TransferWindow* tw) {
  char reply[GFTP::kReplyTextSize] = "";
  std::string line = "PASS " + SecurityLoginPassword.Get();
  SInt16 status = tw->gftp->quote(line.c_str(), reply, sizeof reply);
  explicit_bzero(line.data(), line.size());
  if (status == kProtocolWaiting) return false;
  if (status == 0) {
    set_conn_state(tw, GETTING_INFO);
  } else {
    report_conn_error(tw, status, reply, false, false);
    disconnect_window(tw, false, false);
  }
  return false;
}

bool SendingAccount(TransferWindow* tw) {
  SInt16 status = tw->gftp->acct(tw->cur_name.name);
  if (status == kProtocolWaiting) return false;
  if (status == 0) {
    set_conn_state(tw, tw->quolt_state == SENDING_ACCT_PW ? GETTING_INFO : GETTING_WD);
  } else if (status == kFTPErrorLoginIncorrect || status == kAccountRefused) {
    // Refused: asked again, the folder's account this time.
    report_conn_error(tw, status, ReplyText(tw), false, false);
    init_item(&tw->cur_name);
    AskForAccount(tw, SENDING_DIR_ACCT_PW_ASK_PASS);
  } else {
    ReportAndDisconnect(tw, status, "ftp_account");
  }
  return false;
}

bool EnablingEncryption(TransferWindow* tw) {
  SInt16 status = tw->gftp->prot(true, true);
  if (status == kProtocolWaiting) return false;
  if (status != 0) report_conn_error(tw, status, nullptr, false, false);
  advance_connection(tw, false);
  return false;
}

bool DisablingEncryption(TransferWindow* tw) {
  SInt16 status = tw->gftp->prot(false, false);
  if (status == kProtocolWaiting) return false;
  if (status == 0) {
    advance_connection(tw, true);
  } else {
    report_conn_error(tw, status, nullptr, false, false);
    disconnect_window(tw, false, false);
  }
  return false;
}

// ---- The server, its folder and its listing --------------------------------------------------------------

bool GettingInfo(TransferWindow* tw) {
  ConnectionEngineHooks& hooks = connection_engine_hooks();
  item_rec first;
  if (tw->command == kSendCommandCommand && hooks.do_command_now &&
      !(tw->namelist != nullptr && get_item_at_row(tw->namelist, 1, &first) &&
        compareCaselessN(first.name, "SITE CHMOD", 10) == 0)) {
    // A raw command goes to the server before the server query.
    tw->server_info_valid = 0;
    OSErr result = hooks.do_command_now(tw);
    if (result != 0) report_conn_error(tw, result, nullptr, false, false);
    return false;
  }
  SInt16 status = tw->gftp->syst(tw->home_dir, sizeof tw->home_dir);
  if (status == kProtocolWaiting) return false;
  if (status != 0) {
    ReportAndDisconnect(tw, status, "ftp_info");
    return false;
  }
  tw->server_info_valid = 1;
  if (tw->initial_path[0] != '\0' && std::strstr(tw->initial_path, "://") != nullptr) {
    if (std::optional<RemoteItemSpec> spec =
            RemoteItemSpec::TryParseURL(tw->initial_path, MakeEncodingList(kCFStringEncodingUTF8)))
      copyCStringBounded(tw->initial_path, spec->GetPath().c_str(), sizeof tw->initial_path);
  }
  if (tw->window && tw->home_dir[0] != '\0') tw->window->PushFolderHistory(tw->home_dir);
  if (tw->initial_path[0] == '\0') {
    set_conn_state(tw, GETTING_WD);
  } else {
    init_item(&tw->cur_name);
    copyCStringBounded(tw->cur_name.name, tw->initial_path, sizeof tw->cur_name.name);
    tw->cur_name.code = kItemFolder;
    set_conn_state(tw, CHANGING_DIR);
  }
  return false;
}

bool ShowCachedListing(TransferWindow* tw, const char* folder) {
  if (IgnoreCache.Get()) return false;
  RecordList* cached = nullptr;
  new_item_list(&cached);
  UInt64 date = 0;
  bool found = load_cached_listing(tw->host, tw->user, folder, cached, &date);
  if (found) {
    clear_file_list(tw);
    show_cached_listing(tw, cached, UInt32(date >> 32), UInt32(date));
    tw->file_list_valid = 1;
    copyCStringBounded(tw->list_dir, tw->work_dir, sizeof tw->list_dir);
    NoteListedFolder(tw);
  }
  dispose_item_list(&cached);
  return found;
}

bool GettingWorkingFolder(TransferWindow* tw) {
  char folder[GFTP::kReplyTextSize] = "";
  SInt16 status = tw->gftp->pwd(folder, sizeof folder);
  if (status == kProtocolWaiting) return false;
  if (status == 0 && tw->prev_state == GET_CHGING_DIR && std::strcmp(folder, tw->work_dir) == 0 &&
      tw->cur_name.code != kItemLink && std::strcmp(tw->cur_name.name, ".") != 0) {
    // Changing into the item did not move the working folder: it is a file.
    set_conn_state(tw, GET_NO_CHNG_DIR);
    return false;
  }
  if (status == 0 || status == kFTPErrorUnexpectedReply || status == 24002) {
    clear_file_list(tw);
    explicit_bzero(tw->work_dir, sizeof tw->work_dir);
    if (status == 0) copyCStringBounded(tw->work_dir, folder, sizeof tw->work_dir);
    tw->work_dir_valid = 1;
    update_window_title(tw);
    if (status == 0) {
      // A cached listing counts as listed; the listing still goes when
      // none is cached.
      tw->file_list_valid = 0;
      std::string work_dir = tw->work_dir;
      if (!ShowCachedListing(tw, work_dir.c_str()))
        add_cached_listing_placeholder(tw->host, tw->user, work_dir.c_str());
    }
    advance_connection(tw, true);
    return false;
  }
  ReportAndDisconnect(tw, status, "ftp_pwd");
  return false;
}

// Rows the protocol object delivered beyond what one step adds, kept for the
// window's next steps in the list the object delivered them in, with the
// listing's end once it came. They belong to the listing that had list_count
// rows when they were kept: a list cleared or changed since starts afresh.
struct PendingRows {
  PendingRows() = default;
  PendingRows(const PendingRows&) = delete;
  PendingRows& operator=(const PendingRows&) = delete;
  ~PendingRows() { dispose_item_list(&rows); }

  SInt32 list_count = 0;
  // The object's delivery; its rows 1 to `remaining` are still to be added,
  // taken from the last towards the first. Taking them by position leaves
  // each record where the object put it: no copy of every row waits in
  // between.
  RecordList* rows = nullptr;
  SInt32 remaining = 0;
  std::optional<SInt16> final_status;
  // When the item count line was last refreshed, and whether rows came
  // since.
  UInt32 count_tick = 0;
  bool count_stale = false;
  // The rows this listing added to the window's list and the newest date
  // among them (latest_item_date's), noted as each row goes in: looking at
  // every row again when the listing ends took a long turn of the loop for
  // a big folder.
  SInt32 added = 0;
  SInt64 latest = 0;
  bool dated = false;
};

// The item count line follows a listing at most this often while rows
// arrive (a step adds 32 rows, and formatting and setting the line for each
// step cost more than reading them); it is exact when the listing ends.
constexpr UInt32 kItemCountTicks = 6;

// The items whose dates say nothing of the folder's last change.
constexpr char kCacheItemsPrefix[] = ".cache";

std::map<UInt32, PendingRows>& Pending() {
  static std::map<UInt32, PendingRows> pending;
  return pending;
}

bool GettingList(TransferWindow* tw) {
  if (tw->file_list == nullptr) new_item_list(&tw->file_list);
  std::map<UInt32, PendingRows>& pending = Pending();
  // Rows of windows closed in mid-listing go.
  for (auto entry = pending.begin(); entry != pending.end();)
    entry = find_window_by_key(entry->first) == nullptr ? pending.erase(entry) : std::next(entry);
  PendingRows& kept = pending[tw->stream_key];
  if (kept.rows == nullptr) new_item_list(&kept.rows);
  if (kept.list_count != tw->file_list->count) {
    clear_item_list(kept.rows);
    kept.remaining = 0;
    kept.final_status.reset();
    kept.added = 0;
    kept.latest = 0;
    kept.dated = false;
  }

  std::vector<UInt32> ids;
  ids.reserve(kListingRowsPerStep);
  UInt32 started = TickCount();
  bool omit_dot_files = OmitDotFiles.Get();
  SInt16 status = kProtocolWaiting;
  item_rec item;
  for (;;) {
    while (kept.remaining > 0 && SInt32(ids.size()) < kListingRowsPerStep) {
      if (!get_item_at_row(kept.rows, kept.remaining--, &item)) continue;
      if (std::strcmp(item.name, ".") == 0 || std::strcmp(item.name, "..") == 0) continue;
      if (omit_dot_files && item.name[0] == '.') continue;
      UInt32 id = 0;
      if (append_item(tw->file_list, &item, &id) <= 0) continue;
      ids.push_back(id);
      ++kept.added;
      if (item_date_counts(item.name, kCacheItemsPrefix) && (!kept.dated || item.mod_date > kept.latest)) {
        kept.latest = item.mod_date;
        kept.dated = true;
      }
    }
    if (kept.remaining > 0) break;
    if (kept.final_status) {
      status = *kept.final_status;
      kept.final_status.reset();
      break;
    }
    if (SInt32(ids.size()) >= kListingRowsPerStep || TickCount() - started >= kListingTicksPerStep) break;
    clear_item_list(kept.rows);
    SInt16 result = tw->gftp->list_setup(kept.rows);
    kept.remaining = kept.rows->count;
    if (result == kProtocolWaiting) {
      if (kept.remaining == 0) break;
      continue;
    }
    // The listing ended: what it delivered is added first.
    if (kept.remaining == 0) {
      status = result;
      break;
    }
    kept.final_status = result;
  }
  if (kept.remaining == 0) clear_item_list(kept.rows);
  kept.list_count = tw->file_list->count;
  bool more_kept = kept.remaining > 0 || kept.final_status.has_value();
  // Kept rows wait for no server: the next step comes at once, after what
  // else waits in the loop.
  if (more_kept) {
    stop_polling(tw);
    post_window_idle(tw);
  }
  if (tw->window) {
    if (!ids.empty()) tw->window->AddRows(ids);
    const UInt32 now = TickCount();
    if (!ids.empty()) kept.count_stale = true;
    if (status != kProtocolWaiting || (kept.count_stale && now - kept.count_tick >= kItemCountTicks)) {
      tw->window->UpdateItemCount();
      kept.count_tick = now;
      kept.count_stale = false;
    } else if (kept.count_stale) {
      // A server that pauses still sees the line follow the rows shown.
      schedule_window_wake(tw, kept.count_tick + kItemCountTicks);
    }
  }
  // The folder's newest change (its ".cache" items aside) decides how long
  // the listing is trusted: a folder that changed lately is asked again.
  // Rows the list holds from elsewhere are looked at too.
  SInt64 latest = 0;
  if (status == 0)
    latest = kept.added == tw->file_list->count ? kept.latest : latest_item_date(tw->file_list, kCacheItemsPrefix);
  // Whether rows of this listing came, for a failure below: the kept
  // record goes with its listing's end.
  const bool rows_came = kept.added > 0;
  if (status != kProtocolWaiting) pending.erase(tw->stream_key);
  if (status == 0) {
    SInt64 now = 0;
    getLocalDateTime(&now);
    if (tw->window) tw->window->ShowListDate(0);
    store_cached_listing(tw->host, tw->user, tw->work_dir, tw->file_list, UInt64(now),
                         UInt64(std::max<SInt64>(latest, 0)));
    tw->file_list_valid = 1;
    copyCStringBounded(tw->list_dir, tw->work_dir, sizeof tw->list_dir);
    NoteListedFolder(tw);
    advance_connection(tw, true);
    return false;
  }
  if (status == kFTPErrorListingUnreadable) {
    clear_file_list(tw);
    return false;
  }
  if (status == kProtocolWaiting) return false;
  transcript_printf("ftp_list: %d (state == %s)\n", int(status), conn_state_name(tw->quolt_state));
  bool lost = false;
  // Once rows came, the listing was cut short rather than refused: it is
  // reported, not tried again behind the person's back.
  if (ListingConnectionFailed(status) && !rows_came && tw->gftp->check_disconnected(&lost) == 0 && lost &&
      tw->port_retries == 0) {
    transcript_printf("ftp_list: tw->port_retries == %d, retrying file list\n", int(tw->port_retries));
    tw->port_retries = 1;
    // A fresh object logs in afresh; the listing runs again afterwards.
    tw->gftp.reset();
    clear_file_list(tw);
    set_conn_state(tw, CONNECTING);
    return false;
  }
  report_conn_error(tw, status, ReplyText(tw), false, false);
  // What came of a listing that failed is not the folder: no row of it is
  // shown as if the folder held only those, and none was cached.
  clear_file_list(tw);
  tw->file_list_valid = 1;
  copyCStringBounded(tw->list_dir, tw->work_dir, sizeof tw->list_dir);
  // Without its control connection the window is not connected: it says
  // so, and the next command connects and logs in afresh.
  if (tw->gftp->check_disconnected(&lost) != 0 || lost || !tw->gftp->is_connected()) {
    transcript_printf("ftp_list: the control connection went with the listing\n");
    disconnect_window(tw, false, false);
    return false;
  }
  advance_connection(tw, false);
  return false;
}

// ---- Resting ------------------------------------------------------------------------------------------------

bool Idle(TransferWindow* tw) {
  if (tw->aux_list != nullptr) clear_item_list(tw->aux_list);
  stop_polling(tw);
  if (!ftp_idle(tw)) return false;
  UInt32 now = TickCount();
  bool disconnects = !TickleServer.Get();
  bool keeps_alive = KeepAliveWhileIdle.Get();
  // idle_since_use: when the window became idle; idle_since: its last
  // keep-alive. The disconnection is timed from the first alone.
  if (disconnects && now - tw->idle_since_use >= kIdleDisconnectTicks) {
    disconnect_window(tw, false, false);
    return false;
  }
  if (keeps_alive && now - tw->idle_since >= kKeepAliveTicks) {
    set_conn_state(tw, TICKLING);
    return false;
  }
  UInt32 wake = now + 3600;
  auto earlier = [&](UInt32 tick) {
    if (SInt32(tick - wake) < 0) wake = tick;
  };
  if (disconnects) earlier(tw->idle_since_use + kIdleDisconnectTicks);
  if (keeps_alive) earlier(tw->idle_since + kKeepAliveTicks);
  schedule_window_wake(tw, wake);
  return false;
}

bool Tickling(TransferWindow* tw) {
  SInt16 status = tw->gftp ? tw->gftp->keep_alive() : SInt16(kFTPErrorConnectionLost);
  if (status == kProtocolWaiting) return false;
  if (status == 0) {
    advance_connection(tw, false);
  } else {
    transcript_printf("ftp_noop/ftp_pwd: %d (state == %s)\n", int(status), conn_state_name(tw->quolt_state));
    disconnect_window(tw, false, false);
  }
  return false;
}

}  // namespace

void install_login_states() {
  SetStateHandler(NOT_CONNECTED, Resting);
  SetStateHandler(IDLE_DISC, Resting);
  SetStateHandler(CONNECTING, Connecting);
  SetStateHandler(CONNECTING_FAILED, ConnectingFailed);
  SetStateHandler(CONNECTING_ASK_SECURE_PASS, AskingPassword);
  SetStateHandler(CONNECTING_ASK_PASS_FIRST, AskingPassword);
  SetStateHandler(CONNECTING_ASK_PASS, AskingAccount);
  SetStateHandler(GET_CHGING_DIR_ASK_PASS, AskingFolderAccount);
  SetStateHandler(SENDING_DIR_ACCT_PW_ASK_PASS, AskingFolderAccount);
  SetStateHandler(SENDING_PBSZ, WithProtocolObject<SendingPbsz>);
  SetStateHandler(SENDING_PROT, WithProtocolObject<SendingProt>);
  SetStateHandler(SENDING_TEST_PWD, WithProtocolObject<SendingTestPwd>);
  SetStateHandler(SENDING_DUMMY_PASSWORD, WithProtocolObject<SendingDummyPassword>);
  SetStateHandler(SENDING_ACCT_PW, WithProtocolObject<SendingAccount>);
  SetStateHandler(SENDING_DIR_ACCT_PW, WithProtocolObject<SendingAccount>);
  SetStateHandler(ENABLING_ENCRYPTION, WithProtocolObject<EnablingEncryption>);
  SetStateHandler(DISABLING_ENCRYPTION, WithProtocolObject<DisablingEncryption>);
  SetStateHandler(GETTING_INFO, WithProtocolObject<GettingInfo>);
  SetStateHandler(GETTING_WD, WithProtocolObject<GettingWorkingFolder>);
  SetStateHandler(GETTING_LIST, WithProtocolObject<GettingList>);
  SetStateHandler(IDLE, Idle);
  SetStateHandler(TICKLING, Tickling);
}
