/*
 * Runs an upload as a loop of connection states around RPUT_START, where PutStart takes the
 * driver's next item and picks the state that handles it. A folder is entered, or made and then
 * entered, and the path the server reports for it is pushed on dir_stack; leaving pops that entry
 * and goes back to the path below it. A handler that gets kProtocolWaiting returns with the state
 * unchanged, so the same step is tried again. Failures take one of two ways out: FailPutWalk ends
 * the put and keeps the connection, FailConnection also disconnects the window.
 */
#include "engine/RecursivePut.h"

#include "core/DateUtilities.h"
#include "core/RecordList.h"
#include "core/StringUtilities.h"
#include "core/Transcript.h"
#include "engine/Commands.h"
#include "engine/ConnectionEngine.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/Disconnect.h"
#include "engine/FolderWalk.h"
#include "engine/ItemCommandStates.h"
#include "engine/ItemListRoutines.h"
#include "engine/PutStates.h"
#include "files/FileNameExtensions.h"
#include "files/types/FileTypes.h"
#include "files/types/TypeRegistry.h"
#include "net/FTP.h"
#include "net/ListingCache.h"
#include "net/sftpobj.h"
#include "platform/MemoryManager/MacMemory.h"
#include "platform/OSUtils/OSUtils.h"
#include "transfer/TransferStatus.h"
#include "transfer/UploadDriver.h"

#include <cstring>
#include <string>

namespace {

// SFTP status replies are carried as kSFTPServerStatus plus the protocol's own number, here 2 and
// 3.
constexpr SInt16 kSFTPNoSuchFile = kSFTPServerStatus + 2;
constexpr SInt16 kSFTPPermissionDenied = kSFTPServerStatus + 3;
// A listing read in an unknown time zone may be off by up to this much.
constexpr SInt64 kUncertainZoneOffset = 82800;
constexpr size_t kReplySize = 4096;

const char* ReplyText(TransferWindow* tw) { return tw->gftp ? tw->gftp->reply_text() : nullptr; }

bool Mirror(const TransferWindow* tw) { return tw->mirror_xfer != 0; }
bool Destructive(const TransferWindow* tw) { return tw->command_options[kOptionDestructive] != 0; }

// The result points into the entry's handle, so it holds only while that entry stays on the stack.
// Callers that go on to change the stack copy it first.
const char* TopPath(const TransferWindow* tw) {
  Handle path = tw->dir_stack[tw->dir_stack_top].path;
  return path != nullptr ? *path : "";
}

// The put ends where it is; the window reads its folder again.
void EndPutWalk(TransferWindow* tw) {
  Handle base = tw->dir_stack[0].path;
  // Copied before the calls below tear the walk down, because the stack entry that holds the path
  // belongs to that walk.
  const std::string start = base != nullptr ? *base : "";
  end_put(tw);
  report_skipped_items(tw);
  abandon_put_walk(tw);
  // Without a known starting folder there is nothing to change back to, so the server is asked
  // where it is instead.
  if (start.empty()) {
    set_conn_state(tw, GETTING_WD);
    return;
  }
  // Back to the folder the put began in.
  init_item(&tw->cur_name);
  // CHANGING_DIR takes its target from cur_name, which is why the item is cleared and given the
  // whole path as its name.
  copyCStringBounded(tw->cur_name.name, start.c_str(), sizeof tw->cur_name.name);
  set_conn_state(tw, CHANGING_DIR);
}

void FailPutWalk(TransferWindow* tw, SInt16 code, const char* detail, const char* tag) {
  // The detail often points at the protocol object's reply text, so it is copied before EndPutWalk
  // runs. A null detail is still reported as null, not as an empty text.
  const std::string reply = detail != nullptr ? detail : "";
  transcript_printf("%s: %d (state == %s)\n", tag, int(code), conn_state_name(tw->quolt_state));
  EndPutWalk(tw);
  report_conn_error(tw, code, detail != nullptr ? reply.c_str() : nullptr, false, false);
}

// For failures after which the connection can't be relied on. The reply is copied first, the put
// and the stack are released next, and the error is reported before the window is disconnected.
void FailConnection(TransferWindow* tw, SInt16 code, const char* tag) {
  const std::string reply = ReplyText(tw) != nullptr ? ReplyText(tw) : "";
  transcript_printf("%s: %d (state == %s)\n", tag, int(code), conn_state_name(tw->quolt_state));
  end_put(tw);
  free_dir_stack(tw);
  report_conn_error(tw, code, reply.c_str(), false, false);
  disconnect_window(tw, false, false);
}

// ---- The driver's next item ----

bool PutStart(TransferWindow* tw) {
  if (tw->upload == nullptr) {
    FailPutWalk(tw, paramErr, nullptr, "next_upload");
    return false;
  }
  // These flags go in with the window's present settings and come back as the driver chose them
  // for this item.
  bool entering = false, binary = tw->binary_xfer != 0, macbinary = tw->macbin_xfer != 0, unique = tw->xfer_flag != 0;
  FSSpec send{};
  const UInt8 was_busy = tw->busy;
  // Marked busy only for the driver's call; the former value is put back on the normal path and
  // when the call throws, so a caller that was already busy stays so.
  tw->busy = 1;
  SInt16 status;
  try {
    status = upload_next_item(tw->upload, &tw->cur_name, &entering, &binary, &macbinary, &unique, &send);
  } catch (...) {
    tw->busy = was_busy;
    throw;
  }
  tw->busy = was_busy;
  tw->binary_xfer = binary ? 1 : 0;
  // MacBinary holds only for a binary transfer to a server that accepts it, whatever the driver
  // proposed.
  tw->macbin_xfer = binary && macbinary && tw->gftp->macbinary_accepted() ? 1 : 0;
  tw->xfer_flag = unique ? 1 : 0;
  // Status 0 means the driver has no more items, 1 means it delivered one, and anything else is an
  // error that ends the put.
  if (status == 0) {
    end_put(tw);
    report_skipped_items(tw);
    DirStackEntry& base = tw->dir_stack[0];
    // The base entry goes last and the stack is left empty, so the next operation doesn't start
    // from this put's folder.
    if (base.path != nullptr) DisposeHandle(base.path);
    base.path = nullptr;
    tw->dir_stack_top = 0;
    if (tw->command_options[kOptionReturnToParent])
      set_conn_state(tw, CHANGING_DIR_UP);
    else
      advance_connection(tw, true);
    return false;
  }
  if (status != 1) {
    FailPutWalk(tw, status, nullptr, "next_upload");
    return false;
  }
  // A mirror compares dates before a file is sent; a plain put goes straight to setting up the
  // store.
  if (tw->cur_name.code != kItemFolder) {
    set_conn_state(tw, Mirror(tw) ? RPUT_CHECKING_DATE : RPUT_SETTING_UP);
    return true;
  }
  if (entering) {
    set_conn_state(tw, RPUT_ENTERING_DIR);
    return true;
  }
  // The driver is done with this folder, so its own items have been dealt with and what has no
  // local twin can be removed. DeletingStrays then does the leaving itself.
  if (Mirror(tw) && Destructive(tw)) {
    set_conn_state(tw, RPUT_DELETE_STRAYS);
    return true;
  }
  // The entry is popped first, because LeavingFolder returns to whatever path is then on top, the
  // parent's.
  if (tw->dir_stack_top > tw->dir_stack_base) {
    pop_dir_stack(tw);
    set_conn_state(tw, RPUT_LEAVING_DIR);
    return true;
  }
  // At the base there is no folder to leave. The state stays RPUT_START, so the next run asks the
  // driver for another item.
  return true;
}

// ---- Folders ----

bool FolderMissing(SInt16 status) {
  switch (status) {
    case kFTPErrorUnexpectedReply:
    case kFTPErrorRefused:
    case kFTPErrorPermissionDenied:
    case kSFTPBadReply:
    case kSFTPNoSuchFile:
    case kSFTPPermissionDenied: return true;
    default: return false;
  }
}

bool EnteringFolder(TransferWindow* tw) {
  SInt16 status = walk_enter_folder(tw);
  if (status == kProtocolWaiting) return false;
  if (status == 0) {
    set_conn_state(tw, RPUT_GETTING_WD);
    return true;
  }
  if (FolderMissing(status)) {
    set_conn_state(tw, RPUT_MAKING_DIR);
    return true;
  }
  // The skip is tried only for a refused name. When the driver can't skip the folder, control
  // falls through to the next test, which ends the put.
  if (put_name_refused(status) && tw->upload != nullptr && upload_skip_entered_folder(tw->upload) == noErr) {
    // Nothing was sent: the folder is left out with all it holds, and the
    // put goes on after it.
    transcript_printf("ftp_cwd: %d (state == %s)\n", int(status), conn_state_name(tw->quolt_state));
    leave_out_of_put(tw, status, ReplyText(tw));
    set_conn_state(tw, RPUT_START);
    return true;
  }
  // None of these harm the connection, so only the put ends.
  if (status == kFolderNestingTooDeep || status == kSFTPNotAFolder || put_name_refused(status)) {
    FailPutWalk(tw, status, ReplyText(tw), "ftp_cwd");
    return false;
  }
  FailConnection(tw, status, "ftp_cwd");
  return false;
}

bool LeavingFolder(TransferWindow* tw) {
  const std::string path = TopPath(tw);
  SInt16 status = walk_return_to_folder(tw, path.c_str());
  if (status == kProtocolWaiting) return false;
  if (status == 0) {
    set_conn_state(tw, RPUT_START);
    return true;
  }
  // The same replies that lead to making a folder on the way in end the put here: the parent was
  // entered before, and making it again would not be right.
  if (FolderMissing(status) || status == kSFTPNotAFolder) {
    FailPutWalk(tw, status, ReplyText(tw), "ftp_cwd");
    return false;
  }
  FailConnection(tw, status, "ftp_cwd");
  return false;
}

bool MakingFolder(TransferWindow* tw) {
  if (tw->status != nullptr) txstatus_set_name(tw->status, tw->cur_name.name);
  UInt32 permissions = 0;
  SInt16 status = tw->gftp->mkd(tw->cur_name.name, &permissions);
  if (status == kProtocolWaiting) return false;
  // cur_name.mode is changed only when the reply really told the permissions; otherwise it keeps
  // the value it had.
  if (reply_permissions_known(tw, permissions)) tw->cur_name.mode = permissions;
  if (status != 0) {
    FailPutWalk(tw, status, ReplyText(tw), "ftp_mkdir");
    return false;
  }
  // Only a folder made at the put's base can belong in the window's list; deeper ones lie inside
  // folders that are listed already.
  if (tw->dir_stack_top == tw->dir_stack_base) {
    std::string made = tw->cur_name.name;
    const bool unix_listing = tw->gftp->supports_unix_listing();
    // The last character is left out of the search, so a trailing slash doesn't count: "docs/" has
    // no inner slash and is listed, while "a/docs" has one at 1 and lies elsewhere.
    const size_t inner_slash = made.empty() ? std::string::npos : made.substr(0, made.size() - 1).find('/');
    const bool elsewhere = (tw->gftp->unix_like_server() && made.find("../") != std::string::npos) ||
                           (unix_listing && inner_slash != std::string::npos);
    if (!elsewhere) {
      // A copy is changed, because EnteringFolder still needs cur_name as it is.
      item_rec listed = tw->cur_name;
      listed.code = kItemFolder;
      SInt64 now = 0;
      getLocalDateTime(&now);
      listed.mod_date = now;
      listed.size = -1;
      listed.kind_index = 0;
      stamp_item_security(tw, &listed);
      const size_t length = std::strlen(listed.name);
      // "docs/" is listed as "docs"; the length test keeps a lone "/" from becoming an empty name.
      if (unix_listing && length > 1 && listed.name[length - 1] == '/') listed.name[length - 1] = '\0';
      put_item_in_list(tw, &listed, false);
    }
    invalidate_cached_listing(tw->host, tw->user, tw->work_dir);
  }
  set_conn_state(tw, RPUT_ENTERING_DIR);
  return true;
}

// Asks the server for the path instead of joining names, so the stack holds a path that
// LeavingFolder can later return to.
bool GettingFolder(TransferWindow* tw) {
  char reply[kReplySize] = "";
  SInt16 status = tw->gftp->pwd(reply, sizeof reply);
  if (status == kProtocolWaiting) return false;
  if (status == kFTPErrorUnexpectedReply || status == kSFTPBadReply) {
    FailPutWalk(tw, status, ReplyText(tw), "ftp_pwd");
    return false;
  }
  if (status != 0) {
    FailConnection(tw, status, "ftp_pwd");
    return false;
  }
  status = push_dir_stack(tw, reply);
  if (status != noErr) {
    FailPutWalk(tw, status, nullptr, "push_dir_stack");
    return false;
  }
  // work_dir follows only after the push succeeded, so it and the top of the stack name the same
  // folder.
  copyCStringBounded(tw->work_dir, reply, sizeof tw->work_dir);
  tw->work_dir_valid = 1;
  set_conn_state(tw, Mirror(tw) ? RPUT_GET_LIST : RPUT_START);
  return true;
}

// ---- Put mirror ----

std::string DateText(SInt64 seconds) { return dateTimeText(seconds); }

bool CheckingDate(TransferWindow* tw) {
  if (tw->status != nullptr) txstatus_set_name(tw->status, tw->cur_name.name);
  std::string remote = tw->cur_name.name;
  try {
    // The outgoing ".bin" is taken off for the question and the comparison: "a.bin" has 5
    // characters and is cut to "a".
    if (tw->macbin_xfer && tw->gftp->macbinary_accepted() &&
        WellKnownTypes().macbinary.Resolve().GetAppendOutgoingExtension() && GetExtension(remote) == "bin")
      remote.resize(remote.size() - 4);
  } catch (...) {
    // Without the type's setting the name stays as it is.
  }
  SInt64 date = 0;
  SInt16 status = tw->gftp->mdtm(remote.c_str(), &date);
  if (status == kProtocolWaiting) return false;
  if (put_name_refused(status)) {
    // The date was never asked for, and the file could not be stored under
    // that name either: it is left out, and the mirror goes on.
    transcript_printf("ftp_modtime: %d (state == %s)\n", int(status), conn_state_name(tw->quolt_state));
    upload_close_file(tw->upload);
    leave_out_of_put(tw, status, ReplyText(tw));
    set_conn_state(tw, RPUT_START);
    return true;
  }
  // The listed statuses only mean that no date was given or no file is there, and the check goes
  // on. Any other stops the operation.
  if (status != 0 && status != kFTPErrorUnexpectedReply && status != kSFTPBadReply && status != kSFTPNoSuchFile) {
    report_conn_error(tw, status, ReplyText(tw), false, false);
    transcript_printf("ftp_modtime: %d (state == %s)\n", int(status), conn_state_name(tw->quolt_state));
    stop_current_operation(tw);
    return false;
  }
  const bool unsure = status != 0;
  bool found = status == 0 && date != 0;
  // The listing is searched only when the server gave no usable answer to the date request. A
  // missing file, or a date of 0, goes straight to the upload.
  if (!found && (status == kFTPErrorUnexpectedReply || status == kSFTPBadReply)) {
    item_rec listed;
    RecordList* list = tw->dir_stack[tw->dir_stack_top].list;
    for (SInt32 row = 1; list != nullptr && get_item_at_row(list, row, &listed); ++row)
      if (remote == listed.name && listed.code == kItemFile && listed.mod_date != 0) {
        // The remote date is taken as early as it could be, so doubt leads to an upload. Listed at
        // 100000, it counts as 17200, and a local file of 50000 is sent.
        date = SInt64(listed.mod_date) - kUncertainZoneOffset;
        found = true;
        break;
      }
  }
  const SInt64 local = SInt64(tw->cur_name.mod_date);
  const std::string local_text = DateText(local);
  const std::string remote_text = found ? DateText(date) : "[no file or date found]";
  // Equal dates skip the upload; without a remote date the file is sent.
  const bool skip = found && local <= date;
  const char* format =
      skip ? (unsure ? "RPUT_CHECKING_DATE: Local file %s modified %s Remote file %s modified %s, unsure of time zone, "
                       "no need to upload\n"
                     : "RPUT_CHECKING_DATE: Local file %s modified %s Remote file %s modified %s, no need to upload\n")
           : (unsure ? "RPUT_CHECKING_DATE: Local file %s modified %s Remote file %s modified %s, unsure of time zone, "
                       "will upload\n"
                     : "RPUT_CHECKING_DATE: Local file %s modified %s Remote file %s modified %s, will upload\n");
  transcript_printf(format, tw->cur_name.name, local_text.c_str(), remote.c_str(), remote_text.c_str());
  if (skip) {
    // The driver delivered the file open, and no store follows to close it.
    upload_close_file(tw->upload);
    set_conn_state(tw, RPUT_START);
  } else {
    set_conn_state(tw, RPUT_SETTING_UP);
  }
  return true;
}

bool DeletingStrays(TransferWindow* tw) {
  for (;;) {
    // The folder's listing is its stack entry's list.
    RecordList* listing = tw->dir_stack[tw->dir_stack_top].list;
    item_rec item;
    // Taking row 1 out each time shortens the list, so when this state is entered again after a
    // nested delete it carries on with the items that remain. An empty or absent list means the
    // folder is finished.
    if (listing == nullptr || !remove_item_at_row(listing, 1, &item)) {
      if (tw->dir_stack_top > tw->dir_stack_base) {
        pop_dir_stack(tw);
        set_conn_state(tw, RPUT_LEAVING_DIR);
      } else {
        set_conn_state(tw, RPUT_START);
      }
      return true;
    }
    // Links stay, whatever they point at; so do "." and "..".
    if (item.code == kItemLink || std::strcmp(item.name, ".") == 0 || std::strcmp(item.name, "..") == 0) continue;
    if (upload_local_twin_exists(tw->upload, &item, window_server_type(tw), true)) continue;
    // A stray: a delete walk nested above the put's own entries removes it
    // with everything in it, then comes back here.
    const std::string path = TopPath(tw);
    // Raising the base fences off the put's entries. With the top at 2 the base becomes 3 and the
    // push brings the top to 3, so the delete walk starts at its own base and can't pop below it.
    tw->dir_stack_base = SInt16(tw->dir_stack_top + 1);
    OSErr status = push_dir_stack(tw, path.c_str());
    if (status != noErr) {
      // The base is put back before the put is ended, since the nested walk never began.
      tw->dir_stack_base = 0;
      FailPutWalk(tw, status, nullptr, "push_dir_stack");
      return false;
    }
    tw->dir_stack[tw->dir_stack_top].word = 0;
    append_item(tw->namelist, &item, nullptr);
    set_conn_state(tw, RPUT_RDEL_START);
    return true;
  }
}

}  // namespace

// RPUT_SETTING_UP, RPUT_GET_LIST and RPUT_RDEL_START are entered from these handlers but not
// installed here, so a put needs their handlers installed as well.
void install_recursive_put_states() {
  SetStateHandler(RPUT_START, WithProtocolObject<PutStart>);
  SetStateHandler(RPUT_ENTERING_DIR, WithProtocolObject<EnteringFolder>);
  SetStateHandler(RPUT_LEAVING_DIR, WithProtocolObject<LeavingFolder>);
  SetStateHandler(RPUT_MAKING_DIR, WithProtocolObject<MakingFolder>);
  SetStateHandler(RPUT_GETTING_WD, WithProtocolObject<GettingFolder>);
  SetStateHandler(RPUT_CHECKING_DATE, WithProtocolObject<CheckingDate>);
  SetStateHandler(RPUT_DELETE_STRAYS, WithProtocolObject<DeletingStrays>);
}
