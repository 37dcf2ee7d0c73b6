#include "engine/FolderStates.h"

#include "core/RecordList.h"
#include "core/StringUtilities.h"
#include "core/Transcript.h"
#include "engine/ConnectionEngine.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/Disconnect.h"
#include "engine/EngineSheets.h"
#include "engine/ItemListRoutines.h"
#include "net/FTP.h"
#include "net/ListingCache.h"
#include "net/sftpobj.h"
#include "prefs/Preferences.h"

#include <cstring>

namespace {

// The server's statuses as the SFTP object passes them on.
constexpr SInt16 kSFTPNoSuchFile = kSFTPServerStatus + 2;
constexpr SInt16 kSFTPPermissionDenied = kSFTPServerStatus + 3;

const char* ReplyText(TransferWindow* tw) { return tw->gftp ? tw->gftp->reply_text() : nullptr; }

// Failures that leave the connection usable: the folder is not there, is
// not a folder, or may not be entered.
bool ItemFailure(SInt16 code, bool with_not_a_folder) {
  switch (code) {
    case kFTPErrorUnexpectedReply:
    case kFTPErrorRefused:
    case kFTPErrorPermissionDenied:
    case kSFTPBadReply:
    case kSFTPNoSuchFile:
    case kSFTPPermissionDenied: return true;
    case kSFTPNotAFolder: return with_not_a_folder;
    default: return false;
  }
}

void Report(TransferWindow* tw, SInt16 code, const char* tag, bool keeps_connection) {
  report_conn_error(tw, code, ReplyText(tw), false, false);
  transcript_printf("%s: %d (state == %s)\n", tag, int(code), conn_state_name(tw->quolt_state));
  if (keeps_connection)
    advance_connection(tw, false);
  else
    disconnect_window(tw, false, false);
}

// Whether the window shows a folder the server is not in after a failed
// change: it goes back there before the failure is reported. Not when the
// folder that failed is that very one.
bool ShouldReturnToShownFolder(TransferWindow* tw) {
  if (tw->folder_error != 0 || !tw->file_list_valid || tw->list_dir[0] == '\0') return false;
  if (std::strcmp(tw->cur_name.name, tw->list_dir) == 0) return false;
  return !(tw->work_dir_valid && std::strcmp(tw->work_dir, tw->list_dir) == 0);
}

void ReturnToShownFolder(TransferWindow* tw, SInt16 code) {
  tw->folder_error = code;
  const char* reply = ReplyText(tw);
  tw->folder_error_detail = reply != nullptr ? reply : "";
  tw->folder_error_description = tw->failure_description;
  transcript_printf("back to the folder shown: %s\n", tw->list_dir);
  init_item(&tw->cur_name);
  copyCStringBounded(tw->cur_name.name, tw->list_dir, sizeof tw->cur_name.name);
  tw->cur_name.code = kItemFolder;
  set_conn_state(tw, CHANGING_DIR);
}

bool ReturningToShownFolder(TransferWindow* tw) {
  return tw->folder_error != 0 && tw->quolt_state == CHANGING_DIR &&
         std::strcmp(tw->cur_name.name, tw->list_dir) == 0;
}

// The way back ended: the failure that sent the window back is reported
// now, as it would have been where it happened.
void ReportAfterReturn(TransferWindow* tw, bool back, SInt16 return_status) {
  const SInt16 code = tw->folder_error;
  const std::string detail = tw->folder_error_detail;
  tw->folder_error = 0;
  tw->folder_error_detail.clear();
  if (back) {
    copyCStringBounded(tw->work_dir, tw->list_dir, sizeof tw->work_dir);
    tw->work_dir_valid = 1;
  } else {
    tw->work_dir_valid = 0;
  }
  tw->failure_description = tw->folder_error_description;
  report_conn_error(tw, code, detail.empty() ? nullptr : detail.c_str(), false, false);
  transcript_printf("ftp_cwd: %d (back to the folder shown: %d)\n", int(code), int(return_status));
  if (back || ItemFailure(return_status, true))
    advance_connection(tw, false);
  else
    disconnect_window(tw, false, false);
}

// A failure of a change of folder that keeps the connection.
void ReportFolderFailure(TransferWindow* tw, SInt16 code, const char* tag) {
  if (ShouldReturnToShownFolder(tw)) {
    ReturnToShownFolder(tw, code);
    return;
  }
  Report(tw, code, tag, true);
}

// The folder's cached listing, shown as the new working folder's.
void ShowCachedFolder(TransferWindow* tw, const char* folder) {
  if (IgnoreCache.Get()) return;
  RecordList* cached = nullptr;
  new_item_list(&cached);
  UInt64 date = 0;
  if (load_cached_listing(tw->host, tw->user, folder, cached, &date)) {
    copyCStringBounded(tw->work_dir, folder, sizeof tw->work_dir);
    tw->work_dir_valid = 1;
    clear_file_list(tw);
    update_window_title(tw);
    show_cached_listing(tw, cached, UInt32(date >> 32), UInt32(date));
    tw->file_list_valid = 1;
    copyCStringBounded(tw->list_dir, tw->work_dir, sizeof tw->list_dir);
  }
  dispose_item_list(&cached);
}

bool ChangingFolder(TransferWindow* tw) {
  SInt16 state = tw->quolt_state;
  bool up = state == CHANGING_DIR_UP;
  const char* name = tw->cur_name.name;
  SInt16 status = 0;
  if (up)
    status = tw->gftp->cdup();
  else if (name[0] != '\0')
    status = tw->gftp->cwd(name);
  if (status == kProtocolWaiting) return false;
  if (ReturningToShownFolder(tw)) {
    ReportAfterReturn(tw, status == 0, status);
    return false;
  }
  if (status == 0) {
    if (up || name[0] != '\0') tw->work_dir_valid = 0;
    if (!up && name[0] != '\0') {
      std::string folder = name;
      ShowCachedFolder(tw, folder.c_str());
    }
    advance_connection(tw, true);
    return false;
  }
  if (status == kFTPErrorAccountNeeded) {
    tw->work_dir_valid = 0;
    clear_sheet_answer(tw);
    set_conn_state(tw, GET_CHGING_DIR_ASK_PASS);
    stop_polling(tw);
    ask_password_text(tw, "", sheet_answer_handler(tw), sheet_cancel_handler(tw));
    return false;
  }
  if (state == GET_CHGING_DIR && (status == kFTPErrorRefused || status == kFTPErrorUnexpectedReply ||
                                  status == kSFTPBadReply || status == kSFTPNotAFolder)) {
    // Not a folder: the item is fetched instead.
    set_conn_state(tw, GET_NO_CHNG_DIR);
    return false;
  }
  if (ItemFailure(status, true))
    ReportFolderFailure(tw, status, up ? "ftp_cdup" : "ftp_cwd");
  else
    Report(tw, status, up ? "ftp_cdup" : "ftp_cwd", false);
  return false;
}

// The log-in folder first, so that a path relative to it is found from there.
bool ChangingFolderFromHome(TransferWindow* tw) {
  SInt16 status = 0;
  if (tw->home_dir[0] != '\0' && !(tw->work_dir_valid && std::strcmp(tw->home_dir, tw->work_dir) == 0))
    status = tw->gftp->cwd(tw->home_dir);
  if (status == kProtocolWaiting) return false;
  if (status == 0) {
    if (tw->home_dir[0] != '\0') {
      copyCStringBounded(tw->work_dir, tw->home_dir, sizeof tw->work_dir);
      tw->work_dir_valid = 1;
    }
    set_conn_state(tw, tw->quolt_state == CHANGING_DIR_HOMEREL ? CHANGING_DIR : GET_CHGING_DIR);
    return false;
  }
  if (ItemFailure(status, false))
    ReportFolderFailure(tw, status, "ftp_cwd");
  else
    Report(tw, status, "ftp_cwd", false);
  return false;
}

}  // namespace

void install_folder_states() {
  SetStateHandler(CHANGING_DIR, WithProtocolObject<ChangingFolder>);
  SetStateHandler(CHANGING_DIR_UP, WithProtocolObject<ChangingFolder>);
  SetStateHandler(GET_CHGING_DIR, WithProtocolObject<ChangingFolder>);
  SetStateHandler(CHANGING_DIR_HOMEREL, WithProtocolObject<ChangingFolderFromHome>);
  SetStateHandler(GET_CHGING_DIR_HOMEREL, WithProtocolObject<ChangingFolderFromHome>);
}
