/*
 * Walks trees of remote folders, one connection state at a time, for gets, deletes, item counts
 * and transfers between servers. WalkStart takes the first item of the current list, TryFolder and
 * WorkingFolder enter it and push a level onto dir_stack, List fills that level, and WalkStart
 * goes on with its contents. An empty list pops the level and Backtrack returns the server to the
 * parent. A handler that meets kProtocolWaiting returns false and later runs again from its top in
 * the same state; true lets the next state's handler run in the same step.
 */
#include "engine/FolderWalk.h"

#include "core/DateUtilities.h"
#include "core/LocalizedText.h"
#include "core/RecordList.h"
#include "core/StringUtilities.h"
#include "core/Transcript.h"
#include "engine/Commands.h"
#include "engine/ConnectionEngine.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/Disconnect.h"
#include "engine/DownloadChecks.h"
#include "engine/ItemListRoutines.h"
#include "engine/RemotePathRules.h"
#include "engine/ScriptResults.h"
#include "files/FileRef.h"
#include "files/FilesAndForks.h"
#include "net/FTP.h"
#include "net/ItemRecords.h"
#include "net/ListingCache.h"
#include "net/sftpobj.h"
#include "platform/AppleEvents/AEInteraction.h"
#include "platform/MemoryManager/MacMemory.h"
#include "platform/OSUtils/OSUtils.h"
#include "prefs/Preferences.h"
#include "remote/ServerFileNames.h"
#include "transfer/TransferStatus.h"

#include <boost/format.hpp>

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace {

// Statuses of the SFTP protocol itself, 2 for no such file and 3 for permission denied, counted up
// from kSFTPServerStatus.
constexpr SInt16 kSFTPNoSuchFile = kSFTPServerStatus + 2;
constexpr SInt16 kSFTPPermissionDenied = kSFTPServerStatus + 3;
// A listing read in an unknown time zone may be off by up to this much.
constexpr SInt64 kUncertainZoneOffset = 82800;
// How long one list step may read before the loop gets its turn.
constexpr UInt32 kListTicksPerStep = 45;
constexpr size_t kReplySize = 4096;

// The values index the table in States, so a new family needs its row at the same place there and
// its states in FamilyOf.
enum class Family { Get, Delete, Info, PutDelete, XferGet, XferPutDelete };

// deleting is 0 in the families that delete nothing on the server; it is read only for Delete,
// PutDelete and XferPutDelete.
struct FamilyStates {
  SInt16 start, try_folder, working_folder, list, backtrack, deleting;
};

const FamilyStates& States(Family family) {
  static const FamilyStates table[] = {
      {RGET_START, RGET_TRY_CWD, RGET_GETTING_WD, RGET_GET_LIST, RGET_BACKTRACK, 0},
      {RDEL_START, RDEL_TRY_CWD, RDEL_GETTING_WD, RDEL_GET_LIST, RDEL_BACKTRACK, RDEL_DELETING},
      {RINFO_START, RINFO_TRY_CWD, RINFO_GETTING_WD, RINFO_GET_LIST, RINFO_BACKTRACK, 0},
      {RPUT_RDEL_START, RPUT_RDEL_TRY_CWD, RPUT_RDEL_GETTING_WD, RPUT_RDEL_GET_LIST, RPUT_RDEL_BACKTRACK,
       RPUT_RDEL_DELETING},
      {XFER_GET_START, XFER_GET_TRY_CWD, XFER_GET_GETTING_WD, XFER_GET_GET_LIST, XFER_GET_BACKTRACK, 0},
      {XFER_PUT_RDEL_START, XFER_PUT_RDEL_TRY_CWD, XFER_PUT_RDEL_GETTING_WD, XFER_PUT_RDEL_GET_LIST,
       XFER_PUT_RDEL_BACKTRACK, XFER_PUT_RDEL_DELETING},
  };
  return table[static_cast<int>(family)];
}

// The get states, RGET_TRY_CWD_HOMEREL among them, are not listed and reach the default. A state
// of another family that is left out here would therefore be walked as a get.
Family FamilyOf(SInt16 state) {
  switch (state) {
    case RDEL_START:
    case RDEL_TRY_CWD:
    case RDEL_TRY_CWD_HOMEREL:
    case RDEL_GETTING_WD:
    case RDEL_GET_LIST:
    case RDEL_BACKTRACK:
    case RDEL_DELETING:
    case RDEL_DELETING_HOMEREL: return Family::Delete;
    case RINFO_START:
    case RINFO_TRY_CWD:
    case RINFO_TRY_CWD_HOMEREL:
    case RINFO_GETTING_WD:
    case RINFO_GET_LIST:
    case RINFO_BACKTRACK: return Family::Info;
    case RPUT_RDEL_START:
    case RPUT_RDEL_TRY_CWD:
    case RPUT_RDEL_GETTING_WD:
    case RPUT_RDEL_GET_LIST:
    case RPUT_RDEL_BACKTRACK:
    case RPUT_RDEL_DELETING: return Family::PutDelete;
    case XFER_GET_START:
    case XFER_GET_TRY_CWD:
    case XFER_GET_GETTING_WD:
    case XFER_GET_GET_LIST:
    case XFER_GET_BACKTRACK: return Family::XferGet;
    case XFER_PUT_RDEL_START:
    case XFER_PUT_RDEL_TRY_CWD:
    case XFER_PUT_RDEL_GETTING_WD:
    case XFER_PUT_RDEL_GET_LIST:
    case XFER_PUT_RDEL_BACKTRACK:
    case XFER_PUT_RDEL_DELETING: return Family::XferPutDelete;
    default: return Family::Get;
  }
}

bool IsXfer(Family family) { return family == Family::XferGet || family == Family::XferPutDelete; }

// Null without a protocol object, so callers that build a std::string from it test it first.
const char* ReplyText(TransferWindow* tw) { return tw->gftp ? tw->gftp->reply_text() : nullptr; }

bool Mirror(const TransferWindow* tw) { return tw->mirror_xfer != 0; }
bool Destructive(const TransferWindow* tw) { return tw->command_options[kOptionDestructive] != 0; }

// The hook, when installed, takes over the change of state so that the two windows of a server
// transfer can keep step. Without it the window enters the state at once.
void AwaitPartner(TransferWindow* tw, SInt16 state) {
  FolderWalkHooks& hooks = folder_walk_hooks();
  if (hooks.await_partner)
    hooks.await_partner(tw, state);
  else
    set_conn_state(tw, state);
}

// The pointer leads into the handle's block and lasts no longer than the stack entry's path.
// Backtrack and Deleting copy it into a std::string because they use it across other calls.
const char* TopPath(const TransferWindow* tw) {
  Handle path = tw->dir_stack[tw->dir_stack_top].path;
  return path != nullptr ? *path : "";
}

// The base is not always entry 0: a delete walk started by a put lies on top of the put's own
// levels and has its base there.
bool AtBase(const TransferWindow* tw) { return tw->dir_stack_top <= tw->dir_stack_base; }

// The path of a local folder as a person reads it; empty when it cannot be
// found.
std::string LocalFolderPath(const LocalFolderID& folder) {
  try {
    return Utilities::FileRef(folder.volume, folder.folder_id, false).GetPath();
  } catch (const std::exception&) {
    return std::string();
  }
}

bool IsDotName(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

// Where the window goes after a walk ended early: back to the folder the
// walk began in, which the server may have left for the walk's last folder.
void ReturnToStart(TransferWindow* tw, const std::string& start) {
  // No path is known to go back to, so the server is asked where it is now.
  if (start.empty()) {
    set_conn_state(tw, GETTING_WD);
    return;
  }
  // The handler of CHANGING_DIR passes cur_name to cwd, so the path travels as the name of a fresh
  // item that keeps nothing of the walk's last one.
  init_item(&tw->cur_name);
  copyCStringBounded(tw->cur_name.name, start.c_str(), sizeof tw->cur_name.name);
  set_conn_state(tw, CHANGING_DIR);
}

// Reads entry 0 and not the base, so a delete walk nested in a put leads back to where the put
// began.
std::string StartFolder(const TransferWindow* tw) {
  Handle path = tw->dir_stack[0].path;
  return path != nullptr ? *path : "";
}

// How many left-out files an alert names; the rest are counted.
constexpr size_t kNamedSkippedItems = 20;

// A name or a reply as an alert shows it: control characters (a carriage
// return a listing kept in a name, say), C1 controls and the formatting
// characters that reorder text are written as escapes, so that every line of
// the alert is one item and reads as it is.
std::string ShownEscaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // Written as two hex digits: a carriage return, 0x0D, gives 0 and D and comes out as \x0D.
    if (lead < 0x20 || lead == 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[lead >> 4];
      out += kHex[lead & 0xF];
      ++i;
      continue;
    }
    // The lead byte tells the length of a UTF-8 sequence: 0xE2 starts three bytes. A byte that
    // can't start a longer sequence counts as one.
    const size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
    char32_t c = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : length == 4 ? lead & 0x07 : lead;
    // False when the text ends inside the sequence; the loop below then reads nothing past the
    // end. It also turns false at a byte that doesn't continue the sequence.
    bool whole = i + length <= text.size();
    for (size_t k = 1; whole && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      whole = (next & 0xC0) == 0x80;
      c = c << 6 | (next & 0x3F);
    }
    const bool hidden = whole && length > 1 &&
                        ((c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
                         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069));
    if (hidden) {
      // The hidden characters lie at or below 0x2069, so four digits are enough and the escape
      // takes seven bytes with its null.
      char escape[12];
      std::snprintf(escape, sizeof escape, "\\u%04X", unsigned(c));
      out += escape;
    } else {
      out.append(text, i, whole ? length : 1);
    }
    // After a broken sequence only the lead byte is passed over, so the byte that broke it is
    // examined afresh and may itself need an escape.
    i += whole ? length : 1;
  }
  return out;
}

// The files a get left out, named once, at the walk's end, under the
// status of the first: the first few by name, the others counted.
void ReportSkipped(TransferWindow* tw) {
  if (tw->skipped_items.empty()) return;
  std::string detail;
  // With 23 items the first 20 are named, one to a line, and the last line says that there are 3
  // more.
  const size_t named = std::min(tw->skipped_items.size(), kNamedSkippedItems);
  for (size_t i = 0; i < named; ++i) detail += (detail.empty() ? "" : "\n") + ShownEscaped(tw->skipped_items[i]);
  if (tw->skipped_items.size() > named)
    detail += "\n" + (boost::format(Localize("and %1% more",
                                             "Left-out files of a walk beyond those named; %1% = "
                                             "their count")) %
                      (tw->skipped_items.size() - named))
                         .str();
  // Emptied before the report goes out, so a second call for the same walk returns at the top and
  // the next walk starts with no items and no status.
  tw->skipped_items.clear();
  const SInt16 status = std::exchange(tw->skipped_status, SInt16(0));
  report_conn_error(tw, status, detail.c_str(), false, false);
}

// The family's walk-ending routine, then the window reads its folder again.
void EndWalk(TransferWindow* tw, Family family) {
  // The order matters: the left-out files are reported while the walk still stands, and the start
  // is copied before the walk-ending routine runs, since the stack that holds it belongs to the
  // walk.
  ReportSkipped(tw);
  const std::string start = StartFolder(tw);
  switch (family) {
    case Family::Get: abandon_walk(tw); break;
    case Family::Delete: abandon_walk_forget_folder(tw); break;
    case Family::Info: abandon_info_walk(tw); break;
    case Family::PutDelete: abandon_put_walk(tw); break;
    case Family::XferGet:
    case Family::XferPutDelete:
      if (folder_walk_hooks().abandon_server_transfer)
        folder_walk_hooks().abandon_server_transfer(tw, false);
      else
        abandon_walk(tw);
      break;
  }
  ReturnToStart(tw, start);
}

// A failure that leaves the connection usable: the walk ends where it is.
// The reply is read before the walk's end touches anything.
void FailWalk(TransferWindow* tw, Family family, SInt16 code, const char* tag) {
  // Callers return at once after this, because the window has left the walk and its state is
  // already that of the way back.
  const std::string reply = ReplyText(tw) != nullptr ? ReplyText(tw) : "";
  // Logged before EndWalk, which changes quolt_state: the line names the state in which the
  // failure happened.
  transcript_printf("%s: %d (state == %s)\n", tag, int(code), conn_state_name(tw->quolt_state));
  // The way back to the walk's start is not what failed.
  const FailureDescription what = tw->failure_description;
  const std::string folder = tw->failure_folder;
  EndWalk(tw, family);
  tw->failure_description = what;
  tw->failure_folder = folder;
  report_conn_error(tw, code, reply.c_str(), false, IsXfer(family));
}

// Any other failure ends the connection.
void FailConnection(TransferWindow* tw, Family family, SInt16 code, const char* tag) {
  // Unlike FailWalk this reports first and sets no way back to the starting folder: the stack is
  // freed and the window disconnected right after.
  const std::string reply = ReplyText(tw) != nullptr ? ReplyText(tw) : "";
  transcript_printf("%s: %d (state == %s)\n", tag, int(code), conn_state_name(tw->quolt_state));
  report_conn_error(tw, code, reply.c_str(), false, IsXfer(family));
  free_dir_stack(tw);
  disconnect_window(tw, false, false);
}

SInt64 ItemTotal(const TransferWindow* tw) { return info_total_size(tw); }

void CountFile(TransferWindow* tw) {
  // A size below zero counts as 0, so such a file adds to the number of files and can't lower the
  // total.
  SInt64 size = tw->cur_name.size > 0 ? tw->cur_name.size : 0;
  set_info_totals(tw, SInt32(tw->command_values[kValueInfoFiles]) + 1, SInt32(tw->command_values[kValueInfoFolders]),
                  ItemTotal(tw) + size);
}

void CountFolder(TransferWindow* tw) {
  set_info_totals(tw, SInt32(tw->command_values[kValueInfoFiles]), SInt32(tw->command_values[kValueInfoFolders]) + 1,
                  ItemTotal(tw));
}

// The family's step for an item that is not a folder. true: the start
// handler runs again in this step.
bool FileStep(TransferWindow* tw, Family family) {
  // Only Info returns true: counting sends nothing to the server, so the walk can take its next
  // item straight away.
  switch (family) {
    case Family::Get: set_conn_state(tw, Mirror(tw) ? RGET_CHECKING_DATE : RGET_FILE_START); return false;
    case Family::Delete:
    case Family::PutDelete:
    case Family::XferPutDelete: set_conn_state(tw, States(family).deleting); return false;
    case Family::Info:
      CountFile(tw);
      set_conn_state(tw, RINFO_START);
      return true;
    case Family::XferGet:
      if (Mirror(tw)) {
        set_conn_state(tw, XFER_GET_CHECKING_DATE);
        // Both windows are moved to their date checks here together, without AwaitPartner.
        if (tw->partner != nullptr) set_conn_state(tw->partner, XFER_PUT_CHECKING_DATE);
      } else {
        AwaitPartner(tw, XFER_GET_FILE_START);
      }
      return false;
  }
  return false;
}

// Whether the item at the start of the walk is the folder the walk began in.
bool IsStartingFolder(const TransferWindow* tw, Family family) {
  // An empty name at the base stands for the folder the walk began in. A delete accepts it only in
  // a mirror; otherwise WalkStart drops the item, so the starting folder isn't walked.
  return tw->cur_name.name[0] == '\0' && AtBase(tw) &&
         (Mirror(tw) || family == Family::Get || family == Family::Info || family == Family::XferGet);
}

// ---- Walk start ----

bool WalkStart(TransferWindow* tw) {
  // Each pass deals with the item at row 1 of namelist. Passes that need no server, such as a
  // dropped name or a file counted for Info, go round the loop instead of waiting for another
  // step.
  const Family family = FamilyOf(tw->quolt_state);
  const FamilyStates& states = States(family);
  for (;;) {
    item_rec next;
    // No list or an empty one means that this level is finished.
    if (tw->namelist == nullptr || !get_item_at_row(tw->namelist, 1, &next)) {
      if (!AtBase(tw)) {
        // Popped before the state changes, so that TopPath in Backtrack already gives the parent's
        // path.
        pop_dir_stack(tw);
        if (family == Family::XferGet)
          AwaitPartner(tw, XFER_GET_BACKTRACK);
        else
          set_conn_state(tw, states.backtrack);
        return false;
      }
      if (family == Family::Info) report_info_result(tw);
      DirStackEntry& top = tw->dir_stack[tw->dir_stack_top];
      // The base level has run empty, so the whole walk is done. The path is nulled after its
      // disposal, as TopPath reads a null path as an empty string.
      if (top.path != nullptr) DisposeHandle(top.path);
      top.path = nullptr;
      if (family == Family::PutDelete || family == Family::XferPutDelete) {
        // Back to the put that started this walk on one of its strays.
        if (tw->dir_stack_top > 0) {
          // This level owns its list, unlike entry 0 of a command. The list is taken out of the
          // entry and disposed of, and the base and namelist go back to the put's level below.
          RecordList* finished = top.list;
          top.list = nullptr;
          --tw->dir_stack_top;
          tw->dir_stack_base = 0;
          dispose_item_list(&finished);
          tw->namelist = tw->dir_stack[tw->dir_stack_top].list;
        }
        set_conn_state(tw, family == Family::PutDelete ? RPUT_DELETE_STRAYS : XFER_PUT_DELETE_STRAYS);
        return false;
      }
      if (family == Family::XferGet) {
        AwaitPartner(tw, XFER_GET_DONE);
        return false;
      }
      // The command's own list stays with the window (entry 0 does not own it).
      top.list = nullptr;
      // The normal end does not pass through EndWalk, so the files left out are reported here.
      ReportSkipped(tw);
      advance_connection(tw, true);
      return false;
    }
    tw->cur_name = next;
    // Neither this folder nor its parent is ever an item of a walk: a delete
    // that entered ".." would empty the parent.
    if (IsDotName(next.name)) {
      remove_item_at_row(tw->namelist, 1, &next);
      continue;
    }
    // The item is still at row 1 at this point, so the list handed to the queued command contains
    // the URL. The families that clear a put's strays are not offered this.
    if (walk_name_may_be_url(tw, next.name) &&
        (family == Family::Get || family == Family::Delete || family == Family::Info || family == Family::XferGet)) {
      const SInt32 command = family == Family::Info     ? CMD_GET_INFO
                             : family == Family::Delete ? CMD_DELETE
                             : family == Family::Get    ? CMD_GET
                                                        : CMD_SERVER_GET;
      OSErr status;
      // A thrown NumericError is turned into a status, so that both ways of failing are reported
      // by the same lines below.
      try {
        status = queue_command_at_url(command, tw, tw->namelist);
      } catch (const NumericError& error) {
        status = OSErr(error.Number());
      }
      if (status != 0) {
        report_conn_error(tw, status, nullptr, false, IsXfer(family));
        advance_connection(tw, false);
      }
      return false;
    }
    // Taken off before it is handled, so the next run of this handler meets the next item. A
    // delete puts a folder back once it has entered it, in WorkingFolder.
    remove_item_at_row(tw->namelist, 1, &tw->cur_name);
    // An item of the command's own: should the walk enter it, it names the
    // transfer when the walk comes back (the starting folder names none).
    if (family == Family::Get && AtBase(tw) && tw->status != nullptr)
      txstatus_set_folder(tw->status, tw->cur_name.name);
    // The partner gets its own copy of the item to work on. The starting folder has an empty name
    // and is not passed on.
    if (family == Family::XferGet && tw->partner != nullptr && tw->cur_name.name[0] != '\0') {
      tw->partner->cur_name = tw->cur_name;
      forget_item_name_bytes(&tw->partner->cur_name);
    }
    if (tw->cur_name.name[0] == '\0' && AtBase(tw)) {
      if (!IsStartingFolder(tw, family)) continue;
      // A server get lists the starting folder straight into the base level. The other families go
      // through WorkingFolder, which asks for its path and pushes a level for it.
      if (family == Family::XferGet)
        set_conn_state(tw, XFER_GET_GET_LIST);
      else
        set_conn_state(tw, states.working_folder);
      return family != Family::XferGet;
    }
    // An item of unknown kind is a file only if the preference says so; otherwise it is tried as a
    // folder and the server's answer decides. For Family::Delete a link is handled as a file, so
    // the link is removed and its target isn't entered.
    const SInt16 kind = tw->cur_name.code;
    if (kind == kItemFile || (kind == kItemUnknown && MysteryItemsAreFiles.Get()) ||
        (kind == kItemLink && family == Family::Delete)) {
      if (FileStep(tw, family)) continue;
      // A get's file starts in this step: nothing is waited for before its
      // first command goes out.
      return family == Family::Get;
    }
    if (family == Family::XferGet)
      AwaitPartner(tw, XFER_GET_TRY_CWD);
    else
      set_conn_state(tw, states.try_folder);
    return false;
  }
}

// ---- Try folder ----

bool TryFolder(TransferWindow* tw) {
  // Finds out by trying whether the item is a folder. A success is not yet proof: WorkingFolder
  // still checks that the server has really moved.
  const Family family = FamilyOf(tw->quolt_state);
  const FamilyStates& states = States(family);
  SInt16 status = walk_enter_folder(tw);
  if (status == kProtocolWaiting) return false;
  if (status == 0) {
    set_conn_state(tw, states.working_folder);
    return true;
  }
  // A count goes on past a folder that may not be entered: neither the folder nor its contents are
  // added. For the other families the same status ends the walk below.
  if (family == Family::Info && (status == kFTPErrorPermissionDenied || status == kSFTPPermissionDenied)) {
    transcript_printf("ftp_cwd: %d (state == %s), left out\n", int(status), conn_state_name(tw->quolt_state));
    set_conn_state(tw, RINFO_START);
    return true;
  }
  // A refusal means a file only while the item isn't known to be a folder. For a known folder it
  // is a real failure and goes on to the switch.
  if ((status == kFTPErrorRefused && tw->cur_name.code != kItemFolder) || status == kSFTPNotAFolder) {
    if (family == Family::Info) {
      CountFile(tw);
      set_conn_state(tw, RINFO_START);
      return true;
    }
    FileStep(tw, family);
    return family == Family::Get;
  }
  // The statuses named here leave the connection usable and end just the walk; an unlisted one
  // ends the connection.
  switch (status) {
    case kFTPErrorUnexpectedReply:
    case kSFTPBadReply:
    case kFTPErrorPermissionDenied:
    case kSFTPPermissionDenied:
    case kFTPErrorRefused:
    case kFolderNestingTooDeep: FailWalk(tw, family, status, "ftp_cwd"); return false;
    default: FailConnection(tw, family, status, "ftp_cwd"); return false;
  }
}

// ---- Working folder ----

// The local folder a recursive get writes the entered folder into. false
// when the walk ended or waits for the user.
bool EnterLocalFolder(TransferWindow* tw) {
  // The caller has already pushed the entered folder's level, so the first folder below the base
  // is at base + 1.
  const bool first_level = tw->dir_stack_top == tw->dir_stack_base + 1;
  // A mirror writes the first level into the mirror's folder itself.
  if (Mirror(tw) && first_level) return true;
  // A folder_id of 0 means that no local folder has been chosen for this get yet.
  if (first_level && tw->download_folder.folder_id == 0) {
    if (UseDownloadFolder.Get()) {
      std::optional<Utilities::FileRef> folder = DownloadFolder.Get().Resolve();
      if (folder) {
        std::string name;
        try {
          name = serverNameToLocalName(tw->cur_name.name, window_server_type(tw));
        } catch (const std::exception&) {
          name.clear();
        }
        SInt32 made = 0;
        // A name that is empty or could not be converted becomes bdNamErr and ends the walk just
        // as a failed creation does.
        OSErr status = name.empty() ? OSErr(bdNamErr)
                                    : createFolderUnicode(folder->GetVolume(), SInt32(folder->GetNodeID()),
                                                          name.c_str(), &made, false);
        if (status != noErr) {
          transcript_printf("create_dir: %d (state == %s)\n", int(status), conn_state_name(tw->quolt_state));
          EndWalk(tw, Family::Get);
          report_conn_error(tw, status, nullptr, false, false);
          return false;
        }
        // The new folder becomes the place where everything below it is written, and word 1
        // records that this level made one, which tells Backtrack to climb to its parent.
        tw->download_folder.volume = folder->GetVolume();
        tw->download_folder.folder_id = made;
        tw->dir_stack[tw->dir_stack_top].word = 1;
        return true;
      }
      if (AEInteractWithUser(-1, nullptr, nullptr) == noErr)
        show_error_alert(0, Localize("Error: Your download folder could not be found. You can set a new download "
                                     "folder in the Download pane of the Quolt Preferences.",
                                     "Download folder not found error message")
                                .c_str());
    }
    // The walk stops here until the user has chosen. The level is marked already now, because this
    // method returns before the folder is known.
    set_conn_state(tw, RGET_GETTING_WD_ASK_FOLDER);
    tw->dir_stack[tw->dir_stack_top].word = 1;
    ask_download_folder(tw);
    return false;
  }
  std::string name;
  try {
    // The starting folder has no name of its own, so its local folder is named after the host. A
    // mirror gets no such name, and an empty name fails below.
    if (tw->cur_name.name[0] != '\0')
      name = serverNameToLocalName(tw->cur_name.name, window_server_type(tw));
    else if (!Mirror(tw))
      name = serverNameToLocalName(tw->host, window_server_type(tw));
  } catch (const std::exception&) {
    name.clear();
  }
  SInt32 folder = 0;
  OSErr status = noErr;
  // A mirror goes into a folder that already exists, with the ID that folderExistsUnicode fills
  // in, and creates one only when there is none. A plain get always asks for a new folder and
  // passes on the overwrite preference.
  if (name.empty()) {
    status = bdNamErr;
  } else if (!(Mirror(tw) &&
               folderExistsUnicode(tw->download_folder.volume, tw->download_folder.folder_id, name.c_str(), &folder))) {
    status = createFolderUnicode(tw->download_folder.volume, tw->download_folder.folder_id, name.c_str(), &folder,
                                 OverwriteFiles.Get() && !Mirror(tw));
  }
  if (status != noErr) {
    transcript_printf("create_dir_longname: %d (state == %s)\n", int(status), conn_state_name(tw->quolt_state));
    EndWalk(tw, Family::Get);
    report_conn_error(tw, status, nullptr, false, false);
    return false;
  }
  // Each level moves download_folder one folder deeper; Backtrack undoes exactly this step for
  // levels whose word is 1.
  tw->download_folder.folder_id = folder;
  tw->dir_stack[tw->dir_stack_top].word = 1;
  return true;
}

// Asks the server for its folder instead of joining names, so the stack holds paths as the server
// writes them. The answer also exposes a cwd that succeeded without moving anywhere.
bool WorkingFolder(TransferWindow* tw) {
  const Family family = FamilyOf(tw->quolt_state);
  const FamilyStates& states = States(family);
  char reply[kReplySize] = "";
  SInt16 status = tw->gftp->pwd(reply, sizeof reply);
  if (status == kProtocolWaiting) return false;
  if (status != 0) {
    if (status == kFTPErrorUnexpectedReply || status == kSFTPBadReply)
      FailWalk(tw, family, status, "ftp_pwd");
    else
      FailConnection(tw, family, status, "ftp_pwd");
    return false;
  }
  copyCStringBounded(tw->work_dir, reply, sizeof tw->work_dir);
  tw->work_dir_valid = 1;
  // No cwd was sent for the starting folder, so its path may well equal the top entry's; it is
  // exempt from the comparison that would take it for a file.
  const bool starting_folder = IsStartingFolder(tw, family);
  if (!starting_folder && std::strcmp(reply, TopPath(tw)) == 0) {
    // The item did not change the working folder: it is a file.
    if (family == Family::Info) {
      CountFile(tw);
      set_conn_state(tw, RINFO_START);
      return true;
    }
    if (family == Family::XferGet) {
      AwaitPartner(tw, Mirror(tw) ? XFER_GET_CHECKING_DATE : XFER_GET_FILE_START);
      return false;
    }
    FileStep(tw, family);
    return family == Family::Get;
  }
  status = push_dir_stack(tw, reply);
  if (status != noErr) {
    FailWalk(tw, family, status, "push_dir_stack");
    return false;
  }
  // Clears the mark for a local folder, which EnterLocalFolder sets to 1 only if this level gets
  // one.
  tw->dir_stack[tw->dir_stack_top].word = 0;
  switch (family) {
    case Family::Delete:
    case Family::PutDelete:
    case Family::XferPutDelete: {
      // The folder goes back to its parent's list, to go after its contents.
      tw->cur_name.code = kItemFolder;
      // Entering a with b still to come makes the parent's list a, b again. When a has been
      // emptied, Backtrack takes it off row 1 and Deleting removes it; the kind set above makes
      // Deleting send rmd and not dele.
      insert_item_at_row(tw->dir_stack[tw->dir_stack_top - 1].list, 1, &tw->cur_name, nullptr);
      set_conn_state(tw, states.list);
      return true;
    }
    case Family::Info:
      tw->cur_name.code = kItemFolder;
      CountFolder(tw);
      set_conn_state(tw, RINFO_GET_LIST);
      return true;
    case Family::XferGet:
      // The partner enters its matching folder while this window reads the listing.
      if (tw->partner != nullptr) set_conn_state(tw->partner, XFER_PUT_ENTERING_DIR);
      set_conn_state(tw, XFER_GET_GET_LIST);
      return false;
    case Family::Get:
      // On false the state has already been set, either to the wait for the user or to the way
      // back, and must not be overwritten with RGET_GET_LIST.
      if (!EnterLocalFolder(tw)) return false;
      set_conn_state(tw, RGET_GET_LIST);
      return true;
  }
  return false;
}

// ---- List ----

RecordList* ScratchList() {
  // One list serves every window. That works because List empties it before use and again before
  // it returns, so nothing may be kept in it from one step to the next.
  static RecordList* list = nullptr;
  if (list == nullptr) new_item_list(&list);
  return list;
}

Family ListFamily(SInt16 state) {
  // FamilyOf doesn't know these two states of a put and would call them gets, so a failed listing
  // would end with the wrong family's routine.
  if (state == RPUT_GET_LIST) return Family::PutDelete;
  if (state == XFER_PUT_GET_LIST) return Family::XferPutDelete;
  return FamilyOf(state);
}

bool List(TransferWindow* tw) {
  const SInt16 state = tw->quolt_state;
  const Family family = ListFamily(state);
  // A folder can be removed only once it is empty, so these deletes must see the links in it too.
  // The other states drop links, so a get does not follow one it meets in a listing.
  const bool keep_links = state == RDEL_GET_LIST || state == RPUT_RDEL_GET_LIST;
  RecordList* top = tw->dir_stack[tw->dir_stack_top].list;
  RecordList* scratch = ScratchList();
  // Ticks are sixtieths of a second, so 45 of them are three quarters of a second. The unsigned
  // subtraction below stays right when the counter wraps round.
  const UInt32 started = TickCount();
  SInt16 status;
  for (;;) {
    clear_item_list(scratch);
    // Each call may bring a further portion of the listing, the last one included, so the items
    // are copied before the status is looked at.
    status = tw->gftp->list_setup(scratch);
    // Counts what arrived before the filter below, so a portion made up of links alone still keeps
    // the loop reading.
    const bool delivered = scratch->count > 0;
    item_rec item;
    for (SInt32 row = 1; get_item_at_row(scratch, row, &item); ++row) {
      if (item.code == kItemLink && !keep_links) continue;
      if (IsDotName(item.name)) continue;
      if (top != nullptr) append_item(top, &item, nullptr);
    }
    clear_item_list(scratch);
    // Nothing came: the connection wakes the window when more does.
    if (status != kProtocolWaiting || !delivered || TickCount() - started >= kListTicksPerStep) break;
  }
  // The items gathered so far stay in the level's list, and the next step adds to them.
  if (status == kProtocolWaiting) return false;
  // What was gathered is thrown away, or its items would be there twice after the new start.
  if (status == kFTPErrorListingUnreadable) {
    // The listing starts again with the next step.
    if (top != nullptr) clear_item_list(top);
    return false;
  }
  if (status != 0) {
    const std::string reply = ReplyText(tw) != nullptr ? ReplyText(tw) : "";
    transcript_printf("ftp_list: %d (state == %s)\n", int(status), conn_state_name(state));
    // The put's own listing ends much as EndWalk would end it, but without reporting left-out
    // files.
    if (state == RPUT_GET_LIST) {
      const std::string start = StartFolder(tw);
      abandon_put_walk(tw);
      ReturnToStart(tw, start);
    } else {
      EndWalk(tw, family);
    }
    report_conn_error(tw, status, reply.c_str(), false,
                      state == XFER_GET_GET_LIST || state == XFER_PUT_GET_LIST || state == XFER_PUT_RDEL_GET_LIST);
    return false;
  }
  switch (state) {
    // Strays are dealt with first, while the listing is still whole: WalkStart takes its items off
    // one by one.
    case RGET_GET_LIST: set_conn_state(tw, Mirror(tw) && Destructive(tw) ? RGET_DELETE_STRAYS : RGET_START); break;
    case RDEL_GET_LIST: set_conn_state(tw, RDEL_START); break;
    case RINFO_GET_LIST: set_conn_state(tw, RINFO_START); break;
    case RPUT_GET_LIST: set_conn_state(tw, RPUT_START); break;
    case RPUT_RDEL_GET_LIST: set_conn_state(tw, RPUT_RDEL_START); break;
    case XFER_GET_GET_LIST:
      AwaitPartner(tw, Mirror(tw) && Destructive(tw) ? XFER_GET_DELETE_STRAYS : XFER_GET_START);
      return false;
    case XFER_PUT_GET_LIST: set_conn_state(tw, XFER_PUT_WAITING); return false;
    case XFER_PUT_RDEL_GET_LIST: set_conn_state(tw, XFER_PUT_RDEL_START); break;
    default: return false;
  }
  return state != RPUT_GET_LIST;
}

// ---- Backtrack ----

bool Backtrack(TransferWindow* tw) {
  const Family family = FamilyOf(tw->quolt_state);
  // WalkStart has popped the finished level, so this is the path of the folder to return to.
  const std::string path = TopPath(tw);
  SInt16 status = 0;
  // A get that is back at a base without a path has no folder to name, so no cwd is sent.
  const bool stays = (family == Family::Get || family == Family::XferGet) && AtBase(tw) && path.empty();
  if (!stays) {
    status = tw->gftp->cwd(path.c_str());
    if (status == kProtocolWaiting) return false;
    if (status == 0) {
      copyCStringBounded(tw->work_dir, path.c_str(), sizeof tw->work_dir);
      tw->work_dir_valid = 1;
      // The server's folder is not the one the window lists. Only at the base, below, is the
      // earlier value put back.
      tw->file_list_valid = 0;
    }
  }
  if (status != 0) {
    switch (status) {
      case kFTPErrorUnexpectedReply:
      case kSFTPBadReply:
      case kFTPErrorPermissionDenied:
      case kSFTPPermissionDenied:
      case kFTPErrorRefused:
      case kSFTPNoSuchFile:
      case kSFTPNotAFolder: FailWalk(tw, family, status, "ftp_cwd"); return false;
      default: FailConnection(tw, family, status, "ftp_cwd"); return false;
    }
  }
  if (AtBase(tw)) {
    // walk_enter_folder saved this flag when the walk left the base, so a list that was valid
    // before the walk entered the folder is valid again.
    tw->file_list_valid = tw->file_list_was_valid;
    tw->file_list_was_valid = 0;
  }
  switch (family) {
    case Family::Delete:
    case Family::PutDelete:
    case Family::XferPutDelete:
      // The folder just emptied waits at row 1.
      if (tw->namelist == nullptr || !remove_item_at_row(tw->namelist, 1, &tw->cur_name)) {
        // With nothing left at row 1 there is no folder to remove, and the walk goes on.
        set_conn_state(tw, States(family).start);
        return true;
      }
      set_conn_state(tw, States(family).deleting);
      return true;
    case Family::Info: set_conn_state(tw, RINFO_START); return true;
    case Family::XferGet:
      // The partner goes up as well, and this window takes its next item through AwaitPartner.
      if (tw->partner != nullptr) set_conn_state(tw->partner, XFER_PUT_BACKTRACK);
      AwaitPartner(tw, XFER_GET_START);
      return false;
    case Family::Get: {
      // Up to the local folder above, when this level made one.
      DirStackEntry& left = tw->dir_stack[tw->dir_stack_top + 1];
      // The entry above the top has been popped but still holds its word. It is cleared at once so
      // that the climb happens a single time.
      const bool made = left.word != 0;
      left.word = 0;
      if (made) {
        FSSpec folder;
        OSErr error = makeFolderFSSpec(tw->download_folder.volume, tw->download_folder.folder_id, &folder);
        if (error != noErr) {
          transcript_printf("PBGetCatInfo: %d (state == %s)\n", int(error), conn_state_name(tw->quolt_state));
          EndWalk(tw, Family::Get);
          report_conn_error(tw, error, nullptr, false, false);
          return false;
        }
        // parID is the ID of the folder's parent, so from a/b the get is back in a. After the
        // first of several items the ID is no longer 0, and EnterLocalFolder makes the next folder
        // beside the first without choosing a place again.
        tw->download_folder.folder_id = folder.parID;
        // Back from a folder of the command's own items: the transfer is
        // named by it, and it lies in the folder now reached.
        if (AtBase(tw) && tw->status != nullptr) txstatus_folder_done(tw->status, LocalFolderPath(tw->download_folder));
      }
      set_conn_state(tw, RGET_START);
      return true;
    }
  }
  return false;
}

// ---- Deleting ----

bool Deleting(TransferWindow* tw) {
  const Family family = FamilyOf(tw->quolt_state);
  if (tw->status != nullptr) txstatus_set_name(tw->status, tw->cur_name.name);
  const std::string top = TopPath(tw);
  // Done before the command is sent, so a cached listing that may no longer be true is gone even
  // if the delete fails midway. It is repeated on each run that waits for the reply, as everything
  // above the command must be.
  invalidate_cached_listing(tw->host, tw->user, top.c_str());
  // Never "." or "..": the folder itself or its parent.
  if (IsDotName(tw->cur_name.name)) {
    set_conn_state(tw, States(family).start);
    return true;
  }
  const bool folder = tw->cur_name.code == kItemFolder;
  // The walk has emptied a folder by the time it comes here, which rmd needs on most servers.
  SInt16 status = folder ? tw->gftp->rmd(tw->cur_name.name) : tw->gftp->dele(tw->cur_name.name);
  if (status == kProtocolWaiting) return false;
  if (status != 0) {
    FailWalk(tw, family, status, "ftp_delete or ftp_rmdir");
    return false;
  }
  if (folder)
    remove_cached_listing_tree(tw->host, tw->user,
                               join_remote_path(top, tw->cur_name.name, window_server_type(tw)).c_str());
  // The window loses the row only while it shows the folder being worked in. Below the base
  // file_list_valid is 0, so items removed there leave the list on screen alone.
  if (tw->work_dir_valid && tw->file_list_valid && std::strcmp(tw->work_dir, top.c_str()) == 0) {
    SInt32 row = row_of_item(tw, &tw->cur_name);
    // Row 0 means that the window doesn't list the item.
    if (row > 0) remove_list_row(tw, item_id_at(tw->file_list, row));
  }
  set_conn_state(tw, States(family).start);
  return true;
}

// ---- Get mirror ----

bool CheckingDate(TransferWindow* tw) {
  if (tw->status != nullptr) txstatus_set_name(tw->status, tw->cur_name.name);
  SInt64 date = 0;
  SInt16 status = tw->gftp->mdtm(tw->cur_name.name, &date);
  if (status == kProtocolWaiting) return false;
  // These three replies mean only that no date was given, and the listing's date is tried instead.
  // Other failures stop the operation.
  if (status != 0 && status != kFTPErrorUnexpectedReply && status != kSFTPBadReply && status != kSFTPNoSuchFile) {
    report_conn_error(tw, status, ReplyText(tw), false, false);
    transcript_printf("ftp_modtime: %d (state == %s)\n", int(status), conn_state_name(tw->quolt_state));
    stop_current_operation(tw);
    return false;
  }
  bool estimated = false;
  if (status != 0 || date == 0) {
    date = 0;
    // The listing's date is moved 82800 seconds, or 23 hours, later: 1000000 becomes 1082800. If
    // the listing has no date either, 0 is passed on and isn't marked as estimated.
    if (tw->cur_name.mod_date != 0) {
      date = SInt64(tw->cur_name.mod_date) + kUncertainZoneOffset;
      estimated = true;
    }
  }
  set_conn_state(tw, local_copy_is_current(tw, date, estimated) ? RGET_START : RGET_FILE_START);
  return true;
}

bool DeletingLocalStrays(TransferWindow* tw) {
  // A failure here is only logged; the files are still fetched.
  OSErr status = trash_local_strays(tw);
  if (status != noErr) transcript_printf("RGET_DELETE_STRAYS delete_local_strays error: %d\n", int(status));
  set_conn_state(tw, RGET_START);
  return true;
}

// The download folder's sheet continues the walk.
bool WaitingForFolder(TransferWindow* tw) {
  stop_polling(tw);
  return false;
}

}  // namespace

std::string name_shown_escaped(const std::string& name) { return ShownEscaped(name); }

bool walk_name_may_be_url(const TransferWindow* tw, const char* name) {
  if (tw->dir_stack_base != 0 || tw->dir_stack_top != 0) return false;
  return strncasecmp(name, "ftp://", 6) == 0 || strncasecmp(name, "sftp://", 7) == 0;
}

FolderWalkHooks& folder_walk_hooks() {
  // Built at the first call and shared by all windows. The walk tests a hook before using it and
  // has its own way on without one.
  static FolderWalkHooks hooks;
  return hooks;
}

void report_skipped_items(TransferWindow* tw) { ReportSkipped(tw); }

void install_folder_walk_states() {
  // A state added to any of these lists must also be known to FamilyOf, or to ListFamily for a
  // listing; otherwise its handler treats it as part of a get.
  for (SInt16 state : {RGET_START, RDEL_START, RINFO_START, RPUT_RDEL_START, XFER_GET_START, XFER_PUT_RDEL_START})
    SetStateHandler(state, WithProtocolObject<WalkStart>);
  for (SInt16 state : {RGET_TRY_CWD, RDEL_TRY_CWD, RINFO_TRY_CWD, RPUT_RDEL_TRY_CWD, XFER_GET_TRY_CWD,
                       XFER_PUT_RDEL_TRY_CWD, RGET_TRY_CWD_HOMEREL, RDEL_TRY_CWD_HOMEREL, RINFO_TRY_CWD_HOMEREL})
    SetStateHandler(state, WithProtocolObject<TryFolder>);
  for (SInt16 state : {RGET_GETTING_WD, RDEL_GETTING_WD, RINFO_GETTING_WD, RPUT_RDEL_GETTING_WD, XFER_GET_GETTING_WD,
                       XFER_PUT_RDEL_GETTING_WD})
    SetStateHandler(state, WithProtocolObject<WorkingFolder>);
  for (SInt16 state : {RGET_GET_LIST, RDEL_GET_LIST, RINFO_GET_LIST, RPUT_GET_LIST, RPUT_RDEL_GET_LIST,
                       XFER_GET_GET_LIST, XFER_PUT_GET_LIST, XFER_PUT_RDEL_GET_LIST})
    SetStateHandler(state, WithProtocolObject<List>);
  for (SInt16 state : {RGET_BACKTRACK, RDEL_BACKTRACK, RINFO_BACKTRACK, RPUT_RDEL_BACKTRACK, XFER_GET_BACKTRACK,
                       XFER_PUT_RDEL_BACKTRACK})
    SetStateHandler(state, WithProtocolObject<Backtrack>);
  for (SInt16 state : {RDEL_DELETING, RPUT_RDEL_DELETING, XFER_PUT_RDEL_DELETING, RDEL_DELETING_HOMEREL})
    SetStateHandler(state, WithProtocolObject<Deleting>);
  SetStateHandler(RGET_CHECKING_DATE, WithProtocolObject<CheckingDate>);
  // This handler and the next one make no call on the protocol object, so they are installed
  // without WithProtocolObject.
  SetStateHandler(RGET_DELETE_STRAYS, DeletingLocalStrays);
  SetStateHandler(RGET_GETTING_WD_ASK_FOLDER, WaitingForFolder);
}

SInt16 walk_enter_folder(TransferWindow* tw) {
  SInt16 status = tw->gftp->cwd(tw->cur_name.name);
  // The depth is tested only after cwd has succeeded, so the server is already inside the folder
  // when this status is returned. The caller has to lead it out again, as TryFolder does through
  // FailWalk.
  if (status == 0 && tw->dir_stack_top > kDeepestEnterableLevel) status = kFolderNestingTooDeep;
  if (status == 0) {
    // Saved only on leaving the base: deeper down file_list_valid is already 0 and would overwrite
    // the value to be restored.
    if (tw->dir_stack_top == tw->dir_stack_base) tw->file_list_was_valid = tw->file_list_valid;
    tw->work_dir_valid = 0;
    tw->file_list_valid = 0;
  }
  return status;
}

// The counterpart of walk_enter_folder. The finished level must have been popped before the call,
// as the flag is restored only when the top is at the base. While the reply is awaited, or after a
// failure, nothing has changed, so it can be called again with the same path.
SInt16 walk_return_to_folder(TransferWindow* tw, const char* path) {
  SInt16 status = tw->gftp->cwd(path);
  if (status == 0) {
    copyCStringBounded(tw->work_dir, path, sizeof tw->work_dir);
    tw->work_dir_valid = 1;
    if (tw->dir_stack_top == tw->dir_stack_base) {
      tw->file_list_valid = tw->file_list_was_valid;
      tw->file_list_was_valid = 0;
    }
  }
  return status;
}
