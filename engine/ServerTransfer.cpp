#include "engine/ServerTransfer.h"

#include "core/DateUtilities.h"
#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "core/RecordList.h"
#include "core/StringUtilities.h"
#include "core/Transcript.h"
#include "engine/Commands.h"
#include "engine/ConnectionEngine.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/Disconnect.h"
#include "engine/FolderWalk.h"
#include "engine/ItemListRoutines.h"
#include "engine/PutStates.h"
#include "engine/WindowAccessSpecs.h"
#include "engine/WindowTable.h"
#include "files/types/FileTypes.h"
#include "files/types/TypeRegistry.h"
#include "net/FTP.h"
#include "net/ItemRecords.h"
#include "net/ListingCache.h"
#include "platform/OSUtils/OSUtils.h"
#include "prefs/Preferences.h"
#include "transfer/FormatCodes.h"
#include "transfer/TransferStatus.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

bool fancy_transfers = false;

namespace {

constexpr size_t kReplySize = 4096;
// A listing's date may be off by the server's time zone: a day, less an hour.
constexpr SInt64 kListingDateSlack = 82800;
constexpr SInt16 kServerTransferFailed = -21016;
constexpr UInt64 kSmallestBuffer = 2;
// Server types whose binary transfers do not carry a file whole between
// two servers of the same kind.
constexpr SInt32 kNoSameTypeBinary[] = {kServerUnknown, kServerVMS, kServerNetWare};

// What one window of a pair keeps between steps beside its record.
struct XferRun {
  // The source's passive endpoint, copied to the destination.
  UInt32 data_address = 0;
  UInt16 data_port = 0;
  // A relayed chunk: the window that holds the buffer owns it.
  std::vector<UInt8> buffer;
  UInt64 relay_length = 0;
  bool relay_last = false;
  UInt8 relay_eol_state = 0;
  // The direct path: the source sends its RETR only once the destination
  // has sent its STOR, as a server that connected at PORT takes data only
  // after STOR.
  bool store_sent = false;
  bool retrieve_sent = false;
  // Whether the running relayed retrieve continues a transfer already
  // started on the direct path.
  bool retrieve_prepared = false;
  // The destination left out the item the source is at: its server cannot
  // be sent the name.
  bool left_out = false;
  // The window's status record when it has none of its own.
  txstatus_rec own_status;
  bool own_status_ready = false;
  // The server read no name for the file stored under a name of its own.
  bool stored_name_unknown = false;
};

std::map<TransferWindow*, XferRun>& Runs() {
  static std::map<TransferWindow*, XferRun> runs;
  return runs;
}

XferRun& Run(TransferWindow* tw) { return Runs()[tw]; }

void EndRun(TransferWindow* tw) {
  auto found = Runs().find(tw);
  if (found == Runs().end()) return;
  if (found->second.own_status_ready) txstatus_dispose(&found->second.own_status);
  Runs().erase(found);
}

txstatus_rec* Status(TransferWindow* tw) {
  if (tw->status != nullptr) return tw->status;
  XferRun& run = Run(tw);
  if (!run.own_status_ready) {
    txstatus_init(&run.own_status, tw->quolt_state, nullptr);
    run.own_status_ready = true;
  }
  return &run.own_status;
}

void Summary(TransferWindow* tw, bool success) {
  txstatus_rec* status = Status(tw);
  if (status->in_progress) txstatus_log_summary(status, success);
}

// The partner only while the two windows still name each other.
TransferWindow* Partner(TransferWindow* tw) {
  TransferWindow* partner = tw->partner;
  if (partner == nullptr || partner->partner != tw || !partner->in_use) return nullptr;
  return partner;
}

const char* ReplyText(TransferWindow* tw) { return tw->gftp ? tw->gftp->reply_text() : nullptr; }

bool Mirror(const TransferWindow* tw) { return tw->mirror_xfer != 0; }

void Log(const char* tag, SInt16 code, TransferWindow* tw) {
  transcript_printf("%s: %d (state == %s)\n", tag, int(code), conn_state_name(tw->quolt_state));
}

// A failure of this window's step: reported with the partner's script
// answered too, then both windows end the transfer.
void Fail(TransferWindow* tw, SInt16 code, const char* detail, const char* tag, bool abort) {
  report_conn_error(tw, code, detail, false, true);
  Log(tag, code, tw);
  abandon_server_transfer(tw, abort);
}

// Nothing was sent for the destination's item: it is left out, and its
// name joins those the end of the transfer names.
void LeaveOutItem(TransferWindow* tw, SInt16 code, const char* tag) {
  Log(tag, code, tw);
  leave_out_of_put(tw, code, ReplyText(tw));
}

// The same for an item the source stepped into (a folder entered, a date
// asked for): the source is told to go on with its next item once this
// window waits.
void LeaveOut(TransferWindow* tw, SInt16 code, const char* tag) {
  LeaveOutItem(tw, code, tag);
  Run(tw).left_out = true;
  set_conn_state(tw, XFER_PUT_WAITING);
}

bool IsSFTP(const TransferWindow* tw) { return tw->conn_kind == kConnSFTP; }

bool ProtectsData(const TransferWindow* tw) {
  return (tw->conn_kind == kConnFTPGSSAPI || tw->conn_kind == kConnFTPKerberosIV) && tw->protect != 0;
}

// Whether this file must go through the program.
bool MustRelay(TransferWindow* tw, TransferWindow* partner) {
  if (!fancy_transfers) return true;
  if (!tw->gftp || !partner->gftp) return true;
  if (!tw->gftp->server_to_server_allowed() || !partner->gftp->server_to_server_allowed()) return true;
  // Each server is named to the other only by the address its own
  // connection reaches: without one, nothing goes directly.
  if (tw->gftp->direct_transfer_address() == 0 || partner->gftp->direct_transfer_address() == 0) return true;
  return strcasecmp(tw->host, partner->host) != 0 && (ProtectsData(tw) || ProtectsData(partner));
}

void StartRelay(TransferWindow* tw, TransferWindow* partner) {
  set_conn_state(partner, XFER_PUT_SETTING_UP);
  await_partner(tw, XFER_GET_RETRIEVING);
}

std::string DateText(SInt64 date) {
  if (date == 0) return "";
  return dateTimeText(date);
}

bool SameType(SInt32 a, SInt32 b) {
  return a == b &&
         std::find(std::begin(kNoSameTypeBinary), std::end(kNoSameTypeBinary), a) == std::end(kNoSameTypeBinary);
}

// Empty for a window that has not listed its folder yet (a window opened
// for the copy): the comparison below then goes by host and folder.
std::string ItemURL(TransferWindow* tw, const char* name) {
  if (!ItemFolderKnown(tw)) return "";
  try {
    return item_url(tw, name);
  } catch (...) {
    LogCurrentException();
    return "";
  }
}

// Whether both windows name the same file: the same URL, or the same path
// on the same server whatever the account.
bool SameItem(TransferWindow* tw, TransferWindow* partner) {
  std::string source = ItemURL(tw, tw->cur_name.name);
  if (!source.empty() && source == ItemURL(partner, partner->cur_name.name)) return true;
  return tw->conn_kind == partner->conn_kind && strcasecmp(tw->host, partner->host) == 0 &&
         std::strcmp(tw->work_dir, partner->work_dir) == 0 &&
         std::strcmp(tw->cur_name.name, partner->cur_name.name) == 0;
}

// The stored file in the destination's list, and in the partner's when it
// shows the same folder of the same server.
void ListStoredItem(TransferWindow* tw) {
  invalidate_cached_listing(tw->host, tw->user, tw->work_dir);
  if (tw->dir_stack_top != tw->dir_stack_base) return;
  TransferWindow* partner = Partner(tw);
  const bool same_folder = partner != nullptr && strcasecmp(tw->host, partner->host) == 0 &&
                           partner->dir_stack_top == partner->dir_stack_base && tw->file_list_valid &&
                           partner->file_list_valid && std::strcmp(tw->list_dir, partner->list_dir) == 0;
  if (std::exchange(Run(tw).stored_name_unknown, false)) {
    // No name to list it under that is not a guess: the folder is listed
    // again once the transfer ends.
    if (same_folder) partner->file_list_valid = 0;
    tw->file_list_valid = 0;
    return;
  }
  item_rec item = tw->cur_name;
  SInt64 now = 0;
  getLocalDateTime(&now);
  item.mod_date = now;
  item.code = kItemFile;
  item.kind_index = 0;
  stamp_item_security(tw, &item);
  put_item_in_list(tw, &item, false);
  if (same_folder) put_item_in_list(partner, &item, false);
}

void TransferComplete() {
  char now_text[64] = "";
  SInt64 now = 0;
  getLocalDateTime(&now);
  formatDateTime(now, true, true, now_text, sizeof now_text);
  transcript_printf("Transfer complete at %s\n", now_text);
}

// The name the destination stored the file under, from its replies, once
// the final one is in.
void TakeReply(TransferWindow* tw, const char* reply) {
  if (tw->xfer_flag)
    Run(tw).stored_name_unknown = !unique_name_from_reply(reply, tw->cur_name.name, sizeof tw->cur_name.name);
}

void AddKnownSize(TransferWindow* tw) {
  if (tw->cur_name.size >= 0) txstatus_add_bytes(Status(tw), tw->cur_name.size);
}

// ---- Rendezvous ----

bool SyncWait(TransferWindow* tw) {
  TransferWindow* partner = Partner(tw);
  if (partner == nullptr) {
    advance_connection(tw, false);
    return false;
  }
  if (partner->quolt_state != XFER_PUT_WAITING) {
    stop_polling(tw);
    return false;
  }
  SInt16 next = SInt16(tw->engine_values.a);
  if (std::exchange(Run(partner).left_out, false)) {
    // The walk goes on with the source's next item. A folder the source
    // entered for the item is left unread; the destination stands in an
    // entry of its own for it, so that both leave it together.
    if (next != XFER_GET_COMPARE_DATES && tw->namelist != nullptr) clear_item_list(tw->namelist);
    next = XFER_GET_START;
  }
  // The state that follows still sees where the source came from.
  SInt16 previous = tw->prev_state;
  set_conn_state(tw, next);
  tw->prev_state = previous;
  return true;
}

bool PutWaiting(TransferWindow* tw) {
  TransferWindow* partner = Partner(tw);
  if (partner == nullptr) {
    advance_connection(tw, false);
    return false;
  }
  post_window_idle(partner);
  stop_polling(tw);
  return false;
}

bool GetDone(TransferWindow* tw) {
  TransferWindow* partner = Partner(tw);
  EndRun(tw);
  if (partner != nullptr) {
    EndRun(partner);
    report_skipped_items(partner);
    advance_connection(partner, true);
  }
  advance_connection(tw, true);
  return false;
}

// ---- Mirrors ----

bool CompareDates(TransferWindow* tw) {
  TransferWindow* partner = Partner(tw);
  if (partner == nullptr) {
    advance_connection(tw, false);
    return false;
  }
  txstatus_set_name(Status(tw), tw->cur_name.name);
  SInt64 source = tw->cur_name.mod_date;
  SInt64 destination = partner->cur_name.mod_date;
  transcript_printf("XFER_GET_COMPARE_DATES: src file %s on %s modified %s vs. dest file on %s modified %s\n",
                    tw->cur_name.name, tw->host, DateText(source).c_str(), partner->host,
                    DateText(destination).c_str());
  if (source != 0 && destination != 0 && source <= destination)
    await_partner(tw, XFER_GET_START);
  else
    await_partner(tw, XFER_GET_FILE_START);
  return false;
}

SInt32 RowNamed(const RecordList* list, const char* name) {
  item_rec item;
  for (SInt32 row = 1; get_item_at_row(list, row, &item); ++row)
    if (std::strcmp(item.name, name) == 0) return row;
  return 0;
}

bool GetDeleteStrays(TransferWindow* tw) {
  TransferWindow* partner = Partner(tw);
  if (partner == nullptr) {
    advance_connection(tw, false);
    return false;
  }
  RecordList* sources = tw->dir_stack[tw->dir_stack_top].list;
  RecordList* destinations = partner->dir_stack[partner->dir_stack_top].list;
  if (sources != nullptr && destinations != nullptr) {
    for (SInt32 row = destinations->count; row >= 1; --row) {
      item_rec destination;
      item_rec dropped;
      if (!get_item_at_row(destinations, row, &destination)) {
        remove_item_at_row(destinations, row, &dropped);
        continue;
      }
      SInt32 twin = RowNamed(sources, destination.name);
      if (twin == 0) continue;
      remove_item_at_row(destinations, row, &dropped);
      item_rec source;
      // A copy that is as new needs no transfer.
      if (get_item_at_row(sources, twin, &source) && source.code == kItemFile && destination.code == kItemFile &&
          source.mod_date + kListingDateSlack <= destination.mod_date)
        remove_item_at_row(sources, twin, &dropped);
    }
  }
  set_conn_state(partner, XFER_PUT_DELETE_STRAYS);
  await_partner(tw, XFER_GET_START);
  return false;
}

// ---- One file ----

bool FileStart(TransferWindow* tw) {
  TransferWindow* partner = Partner(tw);
  if (partner == nullptr) {
    advance_connection(tw, false);
    return false;
  }
  std::memcpy(partner->cur_name.name, tw->cur_name.name, sizeof tw->cur_name.name);
  forget_item_name_bytes(&partner->cur_name);
  if (partner->gftp) {
    // A name the destination's server cannot be sent leaves the file out
    // before either server is told anything of it (the source would
    // otherwise be sending it already when the STOR is refused).
    const SInt16 refused = partner->gftp->check_name(partner->cur_name.name);
    if (refused != 0) {
      LeaveOutItem(partner, refused, "ftp_store_setup");
      set_conn_state(tw, XFER_GET_START);
      return true;
    }
  }
  bool binary = true, macbinary = false;
  if (tw->download_mode == kAutomaticTransferMode) {
    if (tw->gftp->macbinary_accepted() && partner->gftp && partner->gftp->macbinary_accepted()) {
      macbinary = true;
    } else if (!SameType(window_server_type(tw), window_server_type(partner))) {
      try {
        binary = TypeForFilename(tw->cur_name.name, WellKnownTypes().data).GetTransferMode() == kBinaryTransferMode;
      } catch (...) {
        LogCurrentException();
      }
    }
  }
  tw->binary_xfer = partner->binary_xfer = binary ? 1 : 0;
  tw->macbin_xfer = partner->macbin_xfer = macbinary ? 1 : 0;
  SInt16 format = macbinary ? 3 : binary ? 4 : 1;
  for (TransferWindow* side : {tw, partner}) {
    txstatus_rec* status = Status(side);
    txstatus_start(status, tw->cur_name.name, 0);
    txstatus_set_format(status, format);
    if (tw->cur_name.size >= 0) txstatus_set_total(status, tw->cur_name.size);
  }
  partner->cur_name.size = tw->cur_name.size;
  // A copy onto itself would overwrite the file it reads.
  if (!Mirror(tw) && SameItem(tw, partner)) partner->xfer_flag = 1;
  invalidate_cached_listing(partner->host, partner->user, partner->work_dir);
  if (MustRelay(tw, partner)) {
    StartRelay(tw, partner);
    return false;
  }
  set_conn_state(partner, XFER_PUT_SETMODE);
  set_conn_state(tw, XFER_GET_SETMODE);
  return true;
}

// ---- The direct path ----

bool SetMode(TransferWindow* tw) {
  SInt16 status = tw->gftp->type(tw->binary_xfer != 0, tw->macbin_xfer != 0);
  if (status == kProtocolWaiting) return false;
  if (status != 0) {
    Fail(tw, status, ReplyText(tw), "ftp_set_mode", false);
    return false;
  }
  if (tw->quolt_state == XFER_GET_SETMODE)
    await_partner(tw, XFER_GET_PASV);
  else
    set_conn_state(tw, XFER_PUT_WAITING);
  return true;
}

bool Pasv(TransferWindow* tw) {
  TransferWindow* partner = Partner(tw);
  if (partner == nullptr) {
    advance_connection(tw, false);
    return false;
  }
  UInt32 named = 0;
  UInt16 port = 0;
  SInt16 status = tw->gftp->pasv(&named, &port);
  if (status == kProtocolWaiting) return false;
  UInt32 address = tw->gftp->direct_transfer_address();
  if (status == kFTPErrorUnexpectedReply || (status == 0 && address == 0)) {
    tw->gftp->clear_server_to_server_allowed();
    await_partner(tw, XFER_GET_START_XFER);
    return false;
  }
  if (status != 0) {
    Fail(tw, status, ReplyText(tw), "ftp_set_mode", false);
    return false;
  }
  // The destination is sent to the source server it already knows, never
  // to a machine the reply names.
  if (named != address)
    transcript_printf(
        "The server named another address for the data connection; its partner connects to the "
        "server's own address instead\n");
  XferRun& run = Run(tw);
  run.data_address = address;
  run.data_port = port;
  XferRun& other = Run(partner);
  other.data_address = address;
  other.data_port = port;
  set_conn_state(partner, XFER_PUT_PORT);
  await_partner(tw, XFER_GET_START_XFER);
  return false;
}

bool Port(TransferWindow* tw) {
  XferRun& run = Run(tw);
  SInt16 status = tw->gftp->port(run.data_address, run.data_port);
  if (status == kProtocolWaiting) return false;
  if (status == kFTPErrorUnexpectedReply) {
    tw->gftp->clear_server_to_server_allowed();
  } else if (status != 0) {
    Fail(tw, status, ReplyText(tw), "ftp_set_port", false);
    return false;
  }
  set_conn_state(tw, XFER_PUT_WAITING);
  return true;
}

bool StartXfer(TransferWindow* tw) {
  TransferWindow* partner = Partner(tw);
  if (partner == nullptr) {
    advance_connection(tw, false);
    return false;
  }
  if (MustRelay(tw, partner)) {
    StartRelay(tw, partner);
    return false;
  }
  XferRun& run = Run(tw);
  run.store_sent = false;
  run.retrieve_sent = false;
  set_conn_state(partner, XFER_PUT_STORING);
  set_conn_state(tw, XFER_GET_TRANSMITTING);
  return false;
}

bool ReplySaysNoConnection(const char* reply) {
  std::string text = reply != nullptr ? reply : "";
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text.find("refused") != std::string::npos || text.find("data connection") != std::string::npos;
}

bool Transmitting(TransferWindow* tw) {
  const bool retrieve = tw->quolt_state == XFER_GET_TRANSMITTING;
  if (retrieve && !Run(tw).store_sent) {
    // The destination wakes this window once its STOR is out.
    stop_polling(tw);
    return false;
  }
  char reply[kReplySize] = "";
  SInt16 status =
      tw->gftp->send_transfer_cmd(retrieve, tw->cur_name.name, !retrieve && tw->xfer_flag != 0, reply, sizeof reply);
  if (retrieve) {
    Run(tw).retrieve_sent = true;
  } else if (TransferWindow* partner = Partner(tw); partner != nullptr && !Run(partner).store_sent) {
    Run(partner).store_sent = true;
    post_window_idle(partner);
  }
  if (status == kProtocolWaiting) return false;
  if (status == 0) {
    if (!retrieve) {
      TransferComplete();
      TakeReply(tw, reply);
    }
    AddKnownSize(tw);
    Summary(tw, true);
    if (retrieve) {
      await_partner(tw, XFER_GET_START);
      return false;
    }
    ListStoredItem(tw);
    set_conn_state(tw, XFER_PUT_WAITING);
    return true;
  }
  TransferWindow* partner = Partner(tw);
  if (!retrieve && status == kFTPErrorUnexpectedReply && partner != nullptr &&
      partner->quolt_state == XFER_GET_TRANSMITTING && ReplySaysNoConnection(ReplyText(tw))) {
    // The servers cannot reach each other: this file and the next go
    // through the program, the source reading what it already started.
    fancy_transfers = false;
    XferRun& run = Run(tw);
    partner->gftp->clear_server_to_server_allowed();
    partner->gftp->set_passive_endpoint(run.data_address, run.data_port);
    // Before the source sent its RETR, the relay starts a retrieve of its own.
    Run(partner).store_sent = true;
    set_conn_state(tw, XFER_PUT_SETTING_UP);
    await_partner(partner, XFER_GET_RETRIEVING);
    return false;
  }
  fancy_transfers = false;
  Summary(tw, false);
  Fail(tw, kServerTransferFailed, ReplyText(tw), "ftp_xfer", true);
  return false;
}

// ---- The relayed path ----

bool PutSettingUp(TransferWindow* tw) {
  XferRun& run = Run(tw);
  run.relay_eol_state = 0;
  UInt64 offset = 0;
  SInt16 status = tw->gftp->ftp_store_setup(tw->cur_name.name, tw->binary_xfer != 0, tw->macbin_xfer != 0,
                                            tw->xfer_flag != 0, false, &offset);
  if (status == kProtocolWaiting) return false;
  if (status != 0) {
    Summary(tw, false);
    Fail(tw, tw->prev_state == XFER_PUT_STORING ? kServerTransferFailed : status, ReplyText(tw), "ftp_store_setup",
         true);
    return false;
  }
  set_conn_state(tw, XFER_PUT_WAITING);
  return true;
}

UInt64 RelayBufferSize(TransferWindow* partner) {
  UInt64 size = UInt64(std::max<PrefLong>(TransferBufferSize.Get(), PrefLong(kSmallestBuffer)));
  UInt64 protected_size = partner->gftp ? partner->gftp->protected_buffer_size() : 0;
  if (protected_size != 0) size = protected_size;
  return std::max(size, kSmallestBuffer);
}

bool Retrieving(TransferWindow* tw) {
  TransferWindow* partner = Partner(tw);
  if (partner == nullptr) {
    advance_connection(tw, false);
    return false;
  }
  XferRun& run = Run(tw);
  // Entered from elsewhere, a new retrieve begins; between its chunks the
  // source comes back from its own state.
  if (tw->prev_state != XFER_GET_RETRIEVING)
    run.retrieve_prepared = tw->prev_state == XFER_GET_TRANSMITTING && run.retrieve_sent;
  UInt64 size = RelayBufferSize(partner);
  if (run.buffer.size() != size) run.buffer.assign(size, 0);
  UInt64 count = size, announced = 0;
  SInt64 date = 0;
  SInt16 status = tw->gftp->ftp_retrieve(tw->cur_name.name, tw->binary_xfer != 0, tw->macbin_xfer != 0,
                                         run.buffer.data(), 0, &count, &announced, &date, run.retrieve_prepared);
  if (status == 0 || status == kProtocolWaiting) {
    if (announced > 0) {
      txstatus_set_total(Status(tw), SInt64(announced));
      txstatus_set_total(Status(partner), SInt64(announced));
    }
    if (count == 0 && status != 0) return false;
    txstatus_add_bytes(Status(tw), SInt64(count));
    XferRun& other = Run(partner);
    other.buffer = std::move(run.buffer);
    run.buffer.clear();
    other.relay_length = count;
    other.relay_last = status == 0;
    set_conn_state(partner, XFER_PUT_SENDING);
    if (status == 0) {
      Summary(tw, true);
      await_partner(tw, XFER_GET_START);
    } else {
      await_partner(tw, XFER_GET_RETRIEVING);
    }
    return false;
  }
  fancy_transfers = false;
  Summary(tw, false);
  const SInt16 code = run.retrieve_prepared ? kServerTransferFailed : status;
  report_conn_error(tw, code, ReplyText(tw), false, true);
  Log("ftp_retrieve", code, tw);
  static constexpr SInt16 kConnectionStays[] = {kFTPErrorUnexpectedReply, kFTPErrorPermissionDenied, 24002, 24102,
                                                24103};
  const bool stays =
      std::find(std::begin(kConnectionStays), std::end(kConnectionStays), status) != std::end(kConnectionStays);
  abandon_server_transfer(tw, true);
  if (!stays) disconnect_window(tw, false, false);
  return false;
}

// The line-end style relayed text takes on its way to this window's server.
SInt16 RelayStyle(TransferWindow* tw, TransferWindow* partner) {
  if (IsSFTP(tw) && !IsSFTP(partner)) {
    SInt16 style = SFTPUploadTextEOLStyle.Get();
    if (style < 1 || style > 3) style = NewLineStyle.Get();
    return style >= 1 && style <= 3 ? style : 2;
  }
  if (IsSFTP(partner) && !IsSFTP(tw)) return 3;
  return 0;
}

bool StoreDone(TransferWindow* tw) {
  Summary(tw, true);
  ListStoredItem(tw);
  set_conn_state(tw, XFER_PUT_WAITING);
  return true;
}

bool Sending(TransferWindow* tw) {
  txstatus_rec* shown = Status(tw);
  if (!tw->gftp->data_flushed()) {
    // The stream wakes the window when it can take more.
    txstatus_set_queued(shown, SInt64(tw->gftp->data_pending()));
    stop_polling(tw);
    return false;
  }
  TransferWindow* partner = Partner(tw);
  XferRun& run = Run(tw);
  const UInt8* data = run.buffer.data();
  UInt64 length = std::min<UInt64>(run.relay_length, run.buffer.size());
  std::string converted;
  SInt16 style = partner != nullptr ? RelayStyle(tw, partner) : 0;
  if (!tw->binary_xfer && style != 0 && length > 0) {
    converted = relay_line_ends(data, size_t(length), style, &run.relay_eol_state);
    data = reinterpret_cast<const UInt8*>(converted.data());
    length = converted.size();
  }
  char reply[kReplySize] = "";
  UInt32 permissions = 0;
  SInt16 status = tw->gftp->transfer_done(length > 0 ? data : nullptr, length, 0, run.relay_last, reply, sizeof reply,
                                          &permissions);
  if (status != 0 && status != kProtocolWaiting) {
    Summary(tw, false);
    Fail(tw, status, ReplyText(tw), "ftp_store", true);
    return false;
  }
  // The buffer goes back to the source for its next chunk.
  if (partner != nullptr) {
    XferRun& other = Run(partner);
    if (other.buffer.empty()) other.buffer = std::move(run.buffer);
  }
  run.buffer.clear();
  if (status == 0) TakeReply(tw, reply);
  txstatus_add_sent(shown, SInt64(length), SInt64(tw->gftp->data_pending()));
  if (!run.relay_last) {
    set_conn_state(tw, XFER_PUT_WAITING);
    return true;
  }
  tw->cur_name.size = txstatus_bytes_done(shown);
  if (status == 0) {
    TransferComplete();
    return StoreDone(tw);
  }
  set_conn_state(tw, XFER_PUT_CLOSING);
  return true;
}

bool Closing(TransferWindow* tw) {
  char reply[kReplySize] = "";
  UInt32 permissions = 0;
  SInt16 status = tw->gftp->transfer_done(nullptr, 0, 0, true, reply, sizeof reply, &permissions);
  txstatus_set_queued(Status(tw), SInt64(tw->gftp->data_pending()));
  if (status == kProtocolWaiting) return false;
  if (status != 0) {
    Summary(tw, false);
    Fail(tw, status, ReplyText(tw), "ftp_store", true);
    return false;
  }
  TakeReply(tw, reply);
  TransferComplete();
  return StoreDone(tw);
}

// ---- The destination's folders ----

bool PutBacktrack(TransferWindow* tw) {
  pop_dir_stack(tw);
  set_conn_state(tw, XFER_PUT_LEAVING_DIR);
  return true;
}

// The destination follows the source's walk: it enters each folder the
// source enters, making it first when it is missing, and leaves it again.
constexpr SInt16 kFolderNestingTooDeep = -21018;
constexpr SInt16 kSFTPNoSuchFolder = 24003;
constexpr SInt16 kSFTPNotAFolder = 24007;
constexpr size_t kFolderSize = 4096;

bool CannotEnter(SInt16 status) {
  static constexpr SInt16 kCodes[] = {
      kFTPErrorUnexpectedReply, kFTPErrorRefused, kFTPErrorPermissionDenied, 24002, 24102, 24103};
  return std::find(std::begin(kCodes), std::end(kCodes), status) != std::end(kCodes);
}

std::string TopPath(const TransferWindow* tw) {
  Handle path = tw->dir_stack[tw->dir_stack_top].path;
  return path != nullptr ? std::string(*path) : std::string();
}

bool PutEnteringDir(TransferWindow* tw) {
  SInt16 status = walk_enter_folder(tw);
  if (status == kProtocolWaiting) return false;
  if (status == kSFTPNoSuchFolder) status = kSFTPNotAFolder;
  if (status == 0) {
    set_conn_state(tw, XFER_PUT_GETTING_WD);
    return true;
  }
  if (CannotEnter(status)) {
    set_conn_state(tw, XFER_PUT_MAKING_DIR);
    return true;
  }
  if (put_name_refused(status)) {
    // The folder could not be made under that name either: it is left out
    // with all it holds. Its stand-in entry is this window's own folder,
    // which the source's leaving it returns to.
    const std::string here = TopPath(tw);
    OSErr pushed = push_dir_stack(tw, here.c_str());
    if (pushed != noErr) {
      Fail(tw, pushed, nullptr, "push_dir_stack", false);
      return false;
    }
    LeaveOut(tw, status, "ftp_cwd");
    return true;
  }
  if (status == kFolderNestingTooDeep || status == kSFTPNotAFolder) {
    Fail(tw, status, ReplyText(tw), "ftp_cwd", false);
    return false;
  }
  report_conn_error(tw, status, ReplyText(tw), false, true);
  Log("ftp_cwd", status, tw);
  disconnect_window(tw, false, false);
  return false;
}

bool PutLeavingDir(TransferWindow* tw) {
  const std::string path = TopPath(tw);
  SInt16 status = walk_return_to_folder(tw, path.c_str());
  if (status == kProtocolWaiting) return false;
  if (status == 0) {
    set_conn_state(tw, XFER_PUT_WAITING);
    return true;
  }
  if (CannotEnter(status) || status == kFolderNestingTooDeep || status == kSFTPNotAFolder) {
    Fail(tw, status, ReplyText(tw), "ftp_cwd", false);
    return false;
  }
  report_conn_error(tw, status, ReplyText(tw), false, true);
  Log("ftp_cwd", status, tw);
  disconnect_window(tw, false, false);
  return false;
}

bool PutMakingDir(TransferWindow* tw) {
  txstatus_set_name(Status(tw), tw->cur_name.name);
  UInt32 permissions = 0;
  SInt16 status = tw->gftp->mkd(tw->cur_name.name, &permissions);
  if (status == kProtocolWaiting) return false;
  if (status != 0) {
    Fail(tw, status, ReplyText(tw), "ftp_mkdir", false);
    return false;
  }
  if ((permissions & kPermissionsMarker) == kPermissionsMarker) tw->cur_name.mode = permissions;
  // A folder made in the shown folder joins its list.
  if (tw->dir_stack_top == tw->dir_stack_base && std::strchr(tw->cur_name.name, '/') == nullptr) {
    item_rec folder = tw->cur_name;
    folder.code = kItemFolder;
    folder.size = -1;
    folder.kind_index = 0;
    SInt64 now = 0;
    getLocalDateTime(&now);
    folder.mod_date = now;
    stamp_item_security(tw, &folder);
    put_item_in_list(tw, &folder, false);
    invalidate_cached_listing(tw->host, tw->user, tw->work_dir);
  }
  set_conn_state(tw, XFER_PUT_ENTERING_DIR);
  return true;
}

bool PutGettingWD(TransferWindow* tw) {
  char folder[kFolderSize] = "";
  SInt16 status = tw->gftp->pwd(folder, sizeof folder);
  if (status == kProtocolWaiting) return false;
  if (status == 0) {
    OSErr pushed = push_dir_stack(tw, folder);
    if (pushed != noErr) {
      Fail(tw, pushed, nullptr, "ftp_pwd", false);
      return false;
    }
    copyCStringBounded(tw->work_dir, folder, sizeof tw->work_dir);
    tw->work_dir_valid = 1;
    set_conn_state(tw, Mirror(tw) ? XFER_PUT_GET_LIST : XFER_PUT_WAITING);
    return true;
  }
  if (status == kFTPErrorUnexpectedReply || status == 24002) {
    Fail(tw, status, ReplyText(tw), "ftp_pwd", false);
    return false;
  }
  report_conn_error(tw, status, ReplyText(tw), false, true);
  Log("ftp_pwd", status, tw);
  disconnect_window(tw, false, false);
  return false;
}

// One stray of the destination's folder per step: each goes with its
// contents through a nested delete walk; links stay.
bool PutDeleteStrays(TransferWindow* tw) {
  item_rec stray;
  init_item(&stray);
  if (tw->namelist == nullptr || !remove_item_at_row(tw->namelist, 1, &stray)) {
    set_conn_state(tw, XFER_PUT_WAITING);
    return true;
  }
  tw->cur_name = stray;
  if (stray.code == kItemLink || stray.name[0] == '\0' || std::strcmp(stray.name, ".") == 0 ||
      std::strcmp(stray.name, "..") == 0)
    return true;
  const std::string path = TopPath(tw);
  tw->dir_stack_base = SInt16(tw->dir_stack_top + 1);
  OSErr pushed = push_dir_stack(tw, path.c_str());
  if (pushed != noErr) {
    Fail(tw, pushed, nullptr, "push_dir_stack", false);
    return false;
  }
  append_item(tw->namelist, &stray, nullptr);
  set_conn_state(tw, XFER_PUT_RDEL_START);
  return true;
}

// The mirror's date of each copy: the server's own, else the listing's
// with a day's slack towards copying.
bool CheckingDate(TransferWindow* tw) {
  const bool source = tw->quolt_state == XFER_GET_CHECKING_DATE;
  txstatus_set_name(Status(tw), tw->cur_name.name);
  SInt64 date = 0;
  SInt16 status = tw->gftp->mdtm(tw->cur_name.name, &date);
  if (status == kProtocolWaiting) return false;
  if (!source && put_name_refused(status)) {
    // The date was never asked for, and the file could not be stored under
    // that name either.
    LeaveOut(tw, status, "ftp_modtime");
    return true;
  }
  if (status != 0 && status != kFTPErrorUnexpectedReply && status != 24002 && status != 24102) {
    report_conn_error(tw, status, ReplyText(tw), false, true);
    Log("ftp_modtime", status, tw);
    stop_current_operation(tw);
    return false;
  }
  if (status != 0 || date == 0) {
    date = 0;
    if (source) {
      if (tw->cur_name.mod_date != 0) date = tw->cur_name.mod_date + kListingDateSlack;
    } else if (tw->namelist != nullptr) {
      SInt32 row = RowNamed(tw->namelist, tw->cur_name.name);
      item_rec listed;
      if (row != 0 && get_item_at_row(tw->namelist, row, &listed) && listed.code == kItemFile && listed.mod_date != 0)
        date = listed.mod_date - kListingDateSlack;
    }
  }
  tw->cur_name.mod_date = date;
  if (source)
    await_partner(tw, XFER_GET_COMPARE_DATES);
  else
    set_conn_state(tw, XFER_PUT_WAITING);
  return true;
}

// The destination's folder states are the recursive put's where that part
// installs them for both; these serve when it does not.
void InstallUnlessTaken(SInt16 state, StateHandler handler) {
  StateHandler previous = SetStateHandler(state, handler);
  if (previous != nullptr && previous != handler) SetStateHandler(state, previous);
}

bool IsXferState(SInt16 state) { return state >= XFER_GET_BACKTRACK && state <= XFER_PUT_CLOSING; }

// A Stop of either window of a pair stops both.
StateHandler g_aborting = nullptr;
bool AbortingTransfer(TransferWindow* tw) {
  if (IsXferState(tw->prev_state)) {
    Summary(tw, false);
    EndRun(tw);
    free_dir_stack(tw);
    if (TransferWindow* partner = Partner(tw)) {
      tw->partner = nullptr;
      partner->partner = nullptr;
      abandon_server_transfer(partner, true);
    }
  }
  return g_aborting != nullptr ? g_aborting(tw) : false;
}

}  // namespace

void read_fancy_transfers() { fancy_transfers = FancyTransfers.Get(); }

void await_partner(TransferWindow* tw, SInt16 state) {
  tw->engine_values.a = UInt16(state);
  set_conn_state(tw, XFER_GET_SYNC_WAIT);
}

void abandon_server_transfer(TransferWindow* tw, bool abort) {
  Summary(tw, false);
  EndRun(tw);
  abandon_walk(tw);
  TransferWindow* partner = Partner(tw);
  tw->partner = nullptr;
  if (partner != nullptr) {
    partner->partner = nullptr;
    abandon_server_transfer(partner, true);
  }
  if (abort) {
    stop_current_operation(tw);
    return;
  }
  advance_connection(tw, false);
}

std::string relay_line_ends(const UInt8* data, size_t length, SInt16 style, UInt8* state) {
  const char* line_end = style == 1 ? "\r" : style == 3 ? "\r\n" : "\n";
  std::string out;
  out.reserve(length + length / 8);
  for (size_t i = 0; i < length; ++i) {
    const char c = char(data[i]);
    if (c == '\n' && *state) {
      // The LF of a CR LF whose CR has been written already.
      *state = 0;
      continue;
    }
    *state = c == '\r' ? 1 : 0;
    if (c == '\r' || c == '\n')
      out += line_end;
    else
      out += c;
  }
  return out;
}

void install_server_transfer_states() {
  read_fancy_transfers();
  SetStateHandler(XFER_GET_SYNC_WAIT, SyncWait);
  SetStateHandler(XFER_PUT_WAITING, PutWaiting);
  SetStateHandler(XFER_GET_DONE, GetDone);
  SetStateHandler(XFER_GET_COMPARE_DATES, CompareDates);
  SetStateHandler(XFER_GET_DELETE_STRAYS, GetDeleteStrays);
  SetStateHandler(XFER_GET_FILE_START, WithProtocolObject<FileStart>);
  SetStateHandler(XFER_GET_SETMODE, WithProtocolObject<SetMode>);
  SetStateHandler(XFER_PUT_SETMODE, WithProtocolObject<SetMode>);
  SetStateHandler(XFER_GET_PASV, WithProtocolObject<Pasv>);
  SetStateHandler(XFER_PUT_PORT, WithProtocolObject<Port>);
  SetStateHandler(XFER_GET_START_XFER, WithProtocolObject<StartXfer>);
  SetStateHandler(XFER_GET_TRANSMITTING, WithProtocolObject<Transmitting>);
  SetStateHandler(XFER_PUT_STORING, WithProtocolObject<Transmitting>);
  SetStateHandler(XFER_PUT_SETTING_UP, WithProtocolObject<PutSettingUp>);
  SetStateHandler(XFER_GET_RETRIEVING, WithProtocolObject<Retrieving>);
  SetStateHandler(XFER_PUT_SENDING, WithProtocolObject<Sending>);
  SetStateHandler(XFER_PUT_CLOSING, WithProtocolObject<Closing>);
  SetStateHandler(XFER_PUT_BACKTRACK, PutBacktrack);
  InstallUnlessTaken(XFER_PUT_ENTERING_DIR, WithProtocolObject<PutEnteringDir>);
  InstallUnlessTaken(XFER_PUT_LEAVING_DIR, WithProtocolObject<PutLeavingDir>);
  InstallUnlessTaken(XFER_PUT_MAKING_DIR, WithProtocolObject<PutMakingDir>);
  InstallUnlessTaken(XFER_PUT_GETTING_WD, WithProtocolObject<PutGettingWD>);
  InstallUnlessTaken(XFER_PUT_DELETE_STRAYS, PutDeleteStrays);
  InstallUnlessTaken(XFER_GET_CHECKING_DATE, WithProtocolObject<CheckingDate>);
  InstallUnlessTaken(XFER_PUT_CHECKING_DATE, WithProtocolObject<CheckingDate>);
  FolderWalkHooks& walk = folder_walk_hooks();
  walk.await_partner = await_partner;
  walk.abandon_server_transfer = abandon_server_transfer;
  StateHandler current = SetStateHandler(ABORTING, AbortingTransfer);
  if (current != AbortingTransfer) g_aborting = current;
}
