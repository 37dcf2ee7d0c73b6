// File transfers over the file-data connection: RETR with a restart offset,
// STOR/STOU with a resume point, the upload's blocks and final reply, and
// PWD tickles that keep an idle control connection alive.
#include "net/FTP.h"

#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "core/NumberUtilities.h"
#include "core/StringUtilities.h"
#include "core/Transcript.h"
#include "platform/OSUtils/OSUtils.h"
#include "prefs/Preferences.h"
#include "remote/ServerEncoding.h"

#include <boost/format.hpp>

#include <cctype>
#include <cstring>
#include <utility>

namespace {

// A tick is about a sixtieth of a second: an idle control connection is tickled after two minutes,
// and the drain limits below are ten and thirty seconds.
constexpr UInt32 kTickleTicks = 7200;
constexpr UInt32 kWindowsNTDrainTicks = 600;
constexpr UInt32 kDrainTicks = 1800;

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

// The digits right before position end of text, or nothing.
bool DigitsBefore(const char* text, const char* end, UInt64* value) {
  // Walks back from end over the digits. In "(5120 bytes)" with end at the space, p stops at the 5
  // and the value is 5120.
  const char* p = end;
  while (p > text && IsDigitChar(p[-1])) --p;
  // value is left unset in this case, so callers must look at the result first.
  if (p == end) return false;
  *value = parseUnsigned64(std::string(p, size_t(end - p)).c_str());
  return true;
}

}  // namespace

// Without a default label, a compiler that checks enum switches can point out a step added without
// a name. The "?" is left for values outside the enumeration.
const char* step_name(FTP::RetrieveStep step) {
  switch (step) {
    case FTP::RetrieveStep::kType: return "type";
    case FTP::RetrieveStep::kSize: return "SIZE";
    case FTP::RetrieveStep::kMdtm: return "MDTM";
    case FTP::RetrieveStep::kBeginTransfer: return "begin transfer";
    case FTP::RetrieveStep::kOpenData: return "open data connection";
    case FTP::RetrieveStep::kSendRest: return "send REST";
    case FTP::RetrieveStep::kRestReply: return "REST reply";
    case FTP::RetrieveStep::kSendCommand: return "send RETR";
    case FTP::RetrieveStep::kPreparedConnect: return "prepared connect";
    case FTP::RetrieveStep::kCommandReply: return "RETR reply";
    case FTP::RetrieveStep::kAbort: return "abort";
    case FTP::RetrieveStep::kAwaitData: return "await data";
    case FTP::RetrieveStep::kReadData: return "read data";
    case FTP::RetrieveStep::kFinalReply: return "final reply";
    case FTP::RetrieveStep::kDrain: return "drain";
    case FTP::RetrieveStep::kStopOverrun: return "stop overrun";
    case FTP::RetrieveStep::kConfirmSize: return "confirm SIZE";
    case FTP::RetrieveStep::kCheckOtherForm: return "check other bytes";
  }
  return "?";
}

const char* step_name(FTP::StoreStep step) {
  switch (step) {
    case FTP::StoreStep::kType: return "type";
    case FTP::StoreStep::kSize: return "SIZE";
    case FTP::StoreStep::kBeginTransfer: return "begin transfer";
    case FTP::StoreStep::kOpenData: return "open data connection";
    case FTP::StoreStep::kSendRest: return "send REST";
    case FTP::StoreStep::kRestReply: return "REST reply";
    case FTP::StoreStep::kSendCommand: return "send STOR";
    case FTP::StoreStep::kCommandReply: return "STOR reply";
    case FTP::StoreStep::kAbort: return "abort";
    case FTP::StoreStep::kAwaitData: return "await data";
  }
  return "?";
}

const char* step_name(FTP::TransferDoneStep step) {
  switch (step) {
    case FTP::TransferDoneStep::kSendData: return "send data";
    case FTP::TransferDoneStep::kCheckResumedSize: return "check resumed size";
  }
  return "?";
}

const char* step_name(FTP::SendTransferStep step) {
  switch (step) {
    case FTP::SendTransferStep::kSendCommand: return "send command";
    case FTP::SendTransferStep::kFirstReply: return "first reply";
    case FTP::SendTransferStep::kFinalReply: return "final reply";
  }
  return "?";
}

// Reads the size a server mentions when it opens a transfer: "(5120 bytes)" gives 5120 and "(12k)"
// gives 12288. The first " bytes" settles it: if no digits stand before it, the result is 0 and
// "k)" is not tried. 0 means that no size was found.
UInt64 FTP::parse_byte_count(const char* reply) {
  UInt64 value = 0;
  if (const char* bytes = std::strstr(reply, " bytes")) return DigitsBefore(reply, bytes, &value) ? value : 0;
  if (const char* k = std::strstr(reply, "k)")) return DigitsBefore(reply, k, &value) ? value * 1024 : 0;
  return 0;
}

// Sends at most one PWD per interval and does not wait for the answer. Each one raises
// fTicklesOutstanding, and the steps that read replies take the 257 or 251 answers off that count
// again. Without the count, such an answer could not be told from a stray reply.
SInt16 FTP::tickle() {
  if (!TickleDuringTransfers.Get() || control_private() || TickCount() - fTickleTime <= kTickleTicks) return 0;
  SInt16 status = send_ftp_cmd("PWD", nullptr);
  if (status != 0) return status;
  ++fTicklesOutstanding;
  fTickleTime = TickCount();
  return 0;
}

// A read that succeeds but brings nothing is no sign of life, so only arrived bytes are reported
// to heard_from_server.
SInt16 FTP::file_data_read(UInt8* buffer, UInt32* count) {
  SInt16 status = sec_data_conn_read(buffer, count);
  if (status == 0 && *count > 0) heard_from_server();
  return status;
}

// Called again and again until it returns something other than kProtocolWaiting. length is the
// room in the buffer on entry and the bytes delivered on return, so it must be set anew before
// each call.
SInt16 FTP::ftp_retrieve(const char* name, bool binary, bool macbinary, UInt8* buffer, UInt64 restart_offset,
                         UInt64* length, UInt64* announced_size, SInt64* modification_date, bool prepared) {
  // However large the caller's buffer, one call takes a bounded amount.
  RetrieveCall call{
      name,   binary,         macbinary,         buffer,   restart_offset,
      length, announced_size, modification_date, prepared, std::min<UInt64>(*length, kDownloadBytesPerStep)};
  *length = 0;
  *announced_size = 0;
  // The outputs are cleared in each call and filled only in the call whose step learns the value.
  // A caller has to keep the size and the date when they appear.
  if (modification_date != nullptr) *modification_date = 0;
  if (!fFileData || !fControl) return finish(fRetrieveStep, kFTPErrorConnectionLost);
  return run_steps(fRetrieveStep, [&] { return retrieve_step(call); });
}

// Each step either sets the next step and returns nothing, which lets the walk continue, or
// returns a status, which ends this call.
FTP::StepOutcome FTP::retrieve_step(RetrieveCall& call) {
  switch (fRetrieveStep.get()) {
    case RetrieveStep::kType: return retrieve_type(call);
    case RetrieveStep::kSize: return retrieve_size(call);
    case RetrieveStep::kMdtm: return retrieve_mdtm(call);
    case RetrieveStep::kBeginTransfer: return retrieve_begin_transfer(call);
    // These steps are shared with uploads. The restart offset is passed again each time, so
    // fRestartFrom must not change while they run.
    case RetrieveStep::kOpenData:
    case RetrieveStep::kSendRest:
    case RetrieveStep::kRestReply:
    case RetrieveStep::kAbort: return data_setup_step(fRetrieveStep, false, fRestartFrom, &FTP::count_restart_bytes);
    case RetrieveStep::kSendCommand: return retrieve_send_command(call);
    case RetrieveStep::kPreparedConnect: return retrieve_prepared_connect();
    case RetrieveStep::kCommandReply: return retrieve_command_reply(call);
    case RetrieveStep::kAwaitData: return retrieve_await_data();
    case RetrieveStep::kReadData: return retrieve_read_data(call);
    case RetrieveStep::kFinalReply: return retrieve_final_reply(call);
    case RetrieveStep::kDrain: return retrieve_drain(call);
    case RetrieveStep::kStopOverrun: return retrieve_stop_overrun(call);
    case RetrieveStep::kConfirmSize: return retrieve_confirm_size(call);
    case RetrieveStep::kCheckOtherForm: return retrieve_check_other_form(call);
  }
  transcript_printf("ftp_retrieve_state == %d (should be unreachable)\n", int(fRetrieveStep.get()));
  return kProtocolBadStep;
}

// True means that the retrieval goes on from the opening of a new data connection. On false,
// result holds the status to return. A prepared transfer is not retried: its failure is passed on
// as it is.
bool FTP::retrieve_retry(const RetrieveCall& call, SInt16 failure, SInt16* result) {
  *result = failure;
  if (!call.prepared && attempt_retry(failure, false, false, result)) {
    fRetrieveStep = RetrieveStep::kOpenData;
    return true;
  }
  return false;
}

// Clears what the previous retrieval left behind. While type is waiting, this step runs again from
// the top; that does no harm, as nothing has been transferred yet.
FTP::StepOutcome FTP::retrieve_type(const RetrieveCall& call) {
  fBytesTransferred = 0;
  fDownloadDate = 0;
  fRestartFrom = 0;
  // A negative total switches off the overrun test in past_resume_total.
  fResumeTotal = -1;
  fResumeRefusal.clear();  // no stale reason when this retrieve fails early
  fSizeFromListing = false;
  fReplyByteCount = -1;
  fRetrieveInOtherForm = false;
  fOtherFormCheck.reset();
  fReadingStatusListing = false;
  if (call.prepared) {
    take_listed_size(call.name, 0);  // used up: the partner's listing is not this server's
    // The result is not used: a prepared transfer starts at byte 0, and fRestartFrom is 0 already.
    checked_restart_offset(call.name, 0, -1, 0);
    fSendTransferStep.reset();
    fRetrieveStep = RetrieveStep::kPreparedConnect;
    return std::nullopt;
  }
  SInt16 status = type(call.binary, call.macbinary);
  if (status != 0) return status;
  fRetrieveStep = RetrieveStep::kSize;
  return std::nullopt;
}

FTP::StepOutcome FTP::retrieve_size(const RetrieveCall& call) {
  // A size of -1 stands for unknown. The later checks ask for a size above 0 and so pass over it.
  fSizeKnown = false;
  fAnnouncedSize = -1;
  // A whole file of a listing in bytes: its listed size saves a round trip
  // per file. Listings of record-based systems count blocks or records, and
  // a MacBinary stream is longer than the file listed.
  const UInt64 listed = take_listed_size(call.name, call.restart_offset);
  // The listed size is used only for now: fSizeFromListing makes download_complete ask the server
  // again if fewer bytes arrive than listed.
  if (listed > 0 && !call.macbinary && unix_like_server()) {
    fSizeKnown = true;
    fSizeFromListing = true;
    // Clearing the top bit keeps the signed value from going negative, where it could be mistaken
    // for the -1 of an unknown size.
    fAnnouncedSize = SInt64(listed & 0x7FFFFFFFFFFFFFFFull);
    *call.announced_size = UInt64(fAnnouncedSize);
    fRetrieveStep = RetrieveStep::kMdtm;
    return std::nullopt;
  }
  UInt64 size = 0;
  SInt16 status = this->size(call.name, &size);
  if (status == kProtocolWaiting) return status;
  // A failed SIZE does not end the retrieval. The size stays unknown, and the reply to RETR may
  // still give it.
  if (status == 0) {
    fSizeKnown = true;
    fAnnouncedSize = SInt64(size & 0x7FFFFFFFFFFFFFFFull);
    *call.announced_size = UInt64(fAnnouncedSize);
  }
  fRetrieveStep = RetrieveStep::kMdtm;
  return std::nullopt;
}

FTP::StepOutcome FTP::retrieve_mdtm(const RetrieveCall& call) {
  SInt64 date = 0;
  SInt16 status = mdtm(call.name, &date);
  if (status == kProtocolWaiting) return status;
  // A server that gives no date leaves all bits set, which the caller and checked_restart_offset
  // see as -1. That keeps "no date" apart from a date of 0.
  fDownloadDate = status == 0 ? UInt64(date) : ~UInt64(0);
  if (call.modification_date != nullptr) *call.modification_date = SInt64(fDownloadDate);
  fRetrieveStep = RetrieveStep::kBeginTransfer;
  return std::nullopt;
}

FTP::StepOutcome FTP::retrieve_begin_transfer(const RetrieveCall& call) {
  // The whole file's size, from the server or from the caller's record
  // of it, tells whether the server continued where it was asked to.
  const UInt64 expected_size = fExpectedSize;
  // From here on the checked offset counts, not the one the caller asked for.
  fRestartFrom =
      checked_restart_offset(call.name, call.restart_offset, fSizeKnown ? fAnnouncedSize : -1, SInt64(fDownloadDate));
  // Only in a plain binary transfer do the bytes on the wire match those of the file, so only
  // there can too many bytes prove that the restart was ignored. If neither size is known,
  // fResumeTotal stays -1 and the test is off.
  if (fRestartFrom != 0 && call.binary && !call.macbinary) {
    if (fSizeKnown)
      fResumeTotal = fAnnouncedSize;
    else if (expected_size != 0)
      fResumeTotal = SInt64(expected_size & 0x7FFFFFFFFFFFFFFFull);
  }
  return data_setup_step(fRetrieveStep, false, fRestartFrom);
}

FTP::StepOutcome FTP::retrieve_send_command(const RetrieveCall& call) {
  SInt16 status = send_ftp_cmd_encoded("RETR ", call.name);
  if (status != 0) return status;
  // The idle time and the count of open tickles start with this command, so nothing from an
  // earlier transfer is mixed into it.
  fTickleTime = TickCount();
  fTicklesOutstanding = 0;
  fFinalReplySeen = false;
  fRetrieveStep = RetrieveStep::kCommandReply;
  return std::nullopt;
}

// No command is sent on this path: once the connection is set up, the next step only reads a
// reply. SIZE was not asked either, so the size starts out unknown.
FTP::StepOutcome FTP::retrieve_prepared_connect() {
  SInt16 status = connect_data_stream(false, kDataBufferSize, passive_target(fDataAddress), fDataPort, 0, true);
  if (status != 0) return status;
  fSizeKnown = false;
  fAnnouncedSize = -1;
  fRetrieveStep = RetrieveStep::kCommandReply;
  return std::nullopt;
}

FTP::StepOutcome FTP::retrieve_command_reply(const RetrieveCall& call) {
  SInt16 status = get_reply();
  if (status == kLineIncomplete) {
    // A prepared transfer has no deadline here. Others either keep waiting or are moved on to the
    // abort step by attempt_deadline.
    if (call.prepared) return kProtocolWaiting;
    if (attempt_deadline(fRetrieveStep, RetrieveStep::kAbort, false) == kProtocolWaiting) return kProtocolWaiting;
    return std::nullopt;
  }
  if (status != 0) return status;
  SInt16 result;
  switch (fReplyCode) {
    case 125:
    case 150:
      if (!fSizeKnown) {
        // Without a size in the text this gives 0, which the later checks treat like an unknown
        // size.
        fAnnouncedSize = SInt64(parse_byte_count(fReplyText) & 0x7FFFFFFFFFFFFFFFull);
        *call.announced_size = UInt64(fAnnouncedSize);
      } else if (fSizeFromListing) {
        fReplyByteCount = SInt64(parse_byte_count(fReplyText) & 0x7FFFFFFFFFFFFFFFull);
      }
      // The data stream of a prepared transfer was already set up in its own step, so the wait for
      // the connection is skipped.
      fRetrieveStep = call.prepared ? RetrieveStep::kReadData : RetrieveStep::kAwaitData;
      return std::nullopt;
    case 450:
    case 553:
      close_data_connection(false);
      return fReplyCode == 553 || reply_says_permission_denied(fReplyText, call.name) ? kFTPErrorPermissionDenied
                                                                                      : kFTPErrorTransferFailed;
    case 550:
      close_data_connection(false);
      // In active mode a 550 may mean that the server could not reach this side's port, not that
      // the file was refused. Only that case is worth a new attempt.
      if (!fDataLogic.IsPassive() && reply_says_cannot_connect(fReplyText)) {
        if (retrieve_retry(call, kFTPErrorActiveConnectFailed, &result)) return std::nullopt;
        return result;
      }
      // Asked at most once for each retrieval, since fRetrieveInOtherForm is set as soon as the
      // other bytes are used.
      if (!call.prepared && !fRetrieveInOtherForm && other_form_may_be_meant("RETR ", call.name)) {
        fRetrieveStep = RetrieveStep::kCheckOtherForm;
        return std::nullopt;
      }
      return reply_says_permission_denied(fReplyText, call.name) ? kFTPErrorPermissionDenied : kFTPErrorTransferFailed;
    default:
      close_data_connection(false);
      // Any reply not listed above may come from a passing trouble, so a new data connection is
      // tried first. The status passed here is what the caller sees if no retry is made.
      if (retrieve_retry(call, fReplyCode == 421 ? kFTPErrorServiceNotAvailable : kFTPErrorUnexpectedReply, &result))
        return std::nullopt;
      return result;
  }
}

// Reached after a 550 that may be due to the bytes in which the name was sent. If the check does
// not confirm the other bytes, the retrieval ends with the refusal it already had. If it does, a
// second 550 ends the retrieval and does not lead back here.
FTP::StepOutcome FTP::retrieve_check_other_form(const RetrieveCall& call) {
  bool retry = false;
  SInt16 status = check_other_form(&retry);
  if (status == kProtocolWaiting) return status;
  if (status != 0) return status;
  if (!retry)
    return reply_says_permission_denied(fReplyText, call.name) ? kFTPErrorPermissionDenied : kFTPErrorTransferFailed;
  // The data connection went with the refused command: the RETR in the
  // confirmed bytes gets a new one (PASV or PORT, and REST, again).
  fRetrieveInOtherForm = true;
  fRetrieveStep = RetrieveStep::kOpenData;
  return std::nullopt;
}

FTP::StepOutcome FTP::retrieve_await_data() {
  // The connection is looked at before the control replies, so a transfer that has started is read
  // in the normal way even if its final reply is already waiting.
  if (fFileData->Connected()) {
    heard_from_server();
    fDataLogic.Succeeded();
    fRetrieveStep = RetrieveStep::kReadData;
    return std::nullopt;
  }
  SInt16 reply = reply_while_awaiting_data();
  if (reply == 0 && (fReplyCode == 200 || fReplyCode == 226 || fReplyCode == 250)) {
    // Done on the server's side: what comes on the data connection is read until it closes.
    fDataLogic.Succeeded();
    // The drain measures its time limit from this moment.
    fFinalReplyTime = TickCount();
    fFinalReplySeen = true;
    fRetrieveStep = RetrieveStep::kDrain;
    return std::nullopt;
  }
  if (reply == 0) return data_reply_failure(false);
  if (reply != kLineIncomplete) return reply;
  if (attempt_deadline(fRetrieveStep, RetrieveStep::kAbort, false) == kProtocolWaiting) return kProtocolWaiting;
  return std::nullopt;
}

FTP::StepOutcome FTP::retrieve_read_data(RetrieveCall& call) {
  SInt16 status = tickle();
  if (status != 0) return status;
  // Asked before reading, not after. If the connection was already closed at this point, the reads
  // below get all that is left; asked afterwards, bytes that came in between could be lost.
  bool disconnected = fFileData->Disconnected();
  // Fill the caller's buffer from what has arrived: fewer, larger writes.
  UInt32 count = 0;
  do {
    // The count is a 32-bit value, so a larger room is filled in several rounds. No room left ends
    // the loop.
    count = UInt32(std::min<UInt64>(call.room - call.delivered, 0x7FFFFFFF));
    if (count == 0) break;
    status = file_data_read(call.buffer + call.delivered, &count);
    if (status != 0) {
      // A read error on a closed connection that brought nothing is taken as the end of the data.
      // Whether the file is complete is then judged by the final reply and the byte count.
      if (disconnected && call.delivered == 0) break;
      return status;
    }
    call.delivered += count;
    fBytesTransferred += count;
    *call.length = call.delivered;
  } while (count > 0);
  if (past_resume_total()) {
    fRetrieveStep = RetrieveStep::kStopOverrun;
    return std::nullopt;
  }
  // Data is handed over together with kProtocolWaiting. The caller must use up the buffer before
  // the next call, which fills it from the start again.
  if (call.delivered > 0) {
    // A full batch: more may be waiting, after the event loop has run.
    if (call.delivered == call.room) wake_now();
    return kProtocolWaiting;
  }
  if (disconnected) {
    close_data_connection(false);
    fRetrieveStep = RetrieveStep::kFinalReply;
    return std::nullopt;
  }
  // In an authenticated session this step leaves the control connection alone; the final reply is
  // read once the data connection has closed.
  if (fAuthenticated) return await_server();
  status = get_reply();
  if (status == kLineIncomplete) return kProtocolWaiting;
  if (status != 0) return status;
  // These answer a tickle's PWD. With no tickle open, nobody asked for them and the replies no
  // longer match the commands.
  if (fReplyCode == 257 || fReplyCode == 251) {
    if (fTicklesOutstanding == 0) {
      close_data_connection(false);
      return kFTPErrorUnexpectedReply;
    }
    --fTicklesOutstanding;
    return kProtocolWaiting;
  }
  // The two connections are independent, so the final reply can overtake the last of the data. The
  // transfer is therefore drained, not ended.
  if (fReplyCode == 200 || fReplyCode == 226 || fReplyCode == 250) {
    fFinalReplyTime = TickCount();
    fFinalReplySeen = true;
    fRetrieveStep = RetrieveStep::kDrain;
    return std::nullopt;
  }
  close_data_connection(false);
  return transfer_reply_failure();
}

// The data connection is closed by now. The download is complete when both the final reply and the
// answers to all tickles are in, in either order. With one tickle open, a 226 followed by a 257
// ends at the 257, and a 257 followed by a 226 ends at the 226. An answer left unread would be
// taken for the reply to the next command.
FTP::StepOutcome FTP::retrieve_final_reply(const RetrieveCall& call) {
  SInt16 status = get_reply();
  if (status == kLineIncomplete) return kProtocolWaiting;
  if (status != 0) return status;
  if (fReplyCode == 257 || fReplyCode == 251) {
    if (fTicklesOutstanding == 0) return kFTPErrorUnexpectedReply;
    --fTicklesOutstanding;
    if (fFinalReplySeen && fTicklesOutstanding == 0) return download_complete(call.binary, call.macbinary);
    return kProtocolWaiting;
  }
  if (fReplyCode == 200 || fReplyCode == 226 || fReplyCode == 250) {
    fFinalReplySeen = true;
    if (fTicklesOutstanding == 0) return download_complete(call.binary, call.macbinary);
    return kProtocolWaiting;
  }
  return transfer_reply_failure();
}

// After a final reply that came before the data ended: the rest of the data,
// until the connection closes.
FTP::StepOutcome FTP::retrieve_drain(RetrieveCall& call) {
  // Collects the tickle answers that have come so far, without waiting for the rest. After the
  // final reply, nothing but such answers is expected.
  while (fTicklesOutstanding > 0) {
    SInt16 status = get_reply();
    if (status == kLineIncomplete) break;
    if (status != 0) return status;
    if (fReplyCode != 257 && fReplyCode != 251) {
      close_data_connection(false);
      return kFTPErrorUnexpectedReply;
    }
    --fTicklesOutstanding;
  }
  bool disconnected = fFileData->Disconnected();
  UInt32 count = UInt32(std::min<UInt64>(call.room - call.delivered, 0x7FFFFFFF));
  SInt16 status = file_data_read(call.buffer + call.delivered, &count);
  if (status == 0) {
    call.delivered += count;
    fBytesTransferred += count;
    *call.length = call.delivered;
    // Each arrival of data restarts the time limit, so a slow but steady rest is not cut off.
    if (count > 0) fFinalReplyTime = TickCount();
    if (past_resume_total()) {
      fRetrieveStep = RetrieveStep::kStopOverrun;
      return std::nullopt;
    }
  }
  UInt32 limit = fServerType == kServerWindowsNT ? kWindowsNTDrainTicks : kDrainTicks;
  // While tickle answers are missing, the transfer does not end. Windows NT servers are given only
  // the time limit, after which the code goes on without the answers; others are waited for.
  if (status == 0 && fTicklesOutstanding > 0) {
    if (fServerType != kServerWindowsNT) return await_server();
    if (TickCount() - fFinalReplyTime <= limit) {
      // When the limit runs out there may be no network event to cause another call, so one is
      // arranged for that time.
      wake_at(fFinalReplyTime + limit);
      return kProtocolWaiting;
    }
    transcript_printf(
        "ftp_retrieve: timeout waiting for Win NT tickle replies, tickle_commands_outstanding == %d, "
        "TickCount() - ftp_retr_gotstatus == %ld\n",
        int(fTicklesOutstanding), long(TickCount() - fFinalReplyTime));
  }
  bool closed = disconnected;
  // Covers a server that sent everything but does not close the connection. If all 5120 of 5120
  // announced bytes are there and nothing more comes for the time limit, the connection counts as
  // closed. Text and MacBinary transfers are left out, as their byte counts do not have to match
  // the announced size.
  if (!closed && call.binary && !call.macbinary && fAnnouncedSize > 0 && fBytesTransferred == UInt64(fAnnouncedSize)) {
    if (TickCount() - fFinalReplyTime > limit) {
      closed = true;
    } else if (call.delivered == 0) {
      wake_at(fFinalReplyTime + limit);
    }
  }
  if (status != 0) {
    // A read error counts only once the connection has closed; until then the read is tried again
    // in the next call.
    if (!disconnected) return kProtocolWaiting;
    return status;
  }
  // Bytes just read must reach the caller first, so the download is completed only in a call that
  // delivers nothing.
  if (call.delivered > 0) return kProtocolWaiting;
  if (closed) {
    close_data_connection(false);
    return download_complete(call.binary, call.macbinary);
  }
  return await_server();
}

FTP::StepOutcome FTP::retrieve_stop_overrun(const RetrieveCall& call) {
  // More than the whole file came: the server ignored the restart point.
  // The rest is not waited for.
  SInt16 status = abort();
  if (status == kProtocolWaiting) return status;
  // After a failed abort it is unclear which replies are still to come, so the session cannot be
  // used for further commands.
  if (status != 0) close_session();
  // The byte count is still past the total here, so this returns the failure for an ignored
  // restart.
  return download_complete(call.binary, call.macbinary);
}

// Gives the status for a reply that ends a transfer already begun. A 425 is put down to the
// connection mode in use, so that the caller can tell passive from active trouble.
SInt16 FTP::transfer_reply_failure() const {
  switch (fReplyCode) {
    case 425: return fDataLogic.IsPassive() ? kFTPErrorPassiveConnectFailed : kFTPErrorActiveConnectFailed;
    case 426:
    case 451: return kFTPErrorTransferFailed;
    default: return kFTPErrorUnexpectedReply;
  }
}

// Compares with the size of the whole file, so the count has to begin at the restart offset.
// Resumed at 600 of 1000 bytes, a correct transfer ends at exactly 1000, while a server that
// starts over would reach 1600.
bool FTP::past_resume_total() const { return fResumeTotal >= 0 && fBytesTransferred > UInt64(fResumeTotal); }

// The last judgement on a download whose data and replies are in. It returns 0 only if the byte
// count raises no objection, and nothing when the size must first be confirmed, in which case the
// step is already set to that.
std::optional<SInt16> FTP::download_complete(bool binary, bool macbinary) {
  if (past_resume_total()) {
    // The server sent the file from its first byte after taking the restart
    // point: the local part followed by these bytes is not the file.
    char reason[200];
    std::snprintf(reason, sizeof reason,
                  "the server sent more than the file's %lld bytes after it was asked to continue at byte %llu",
                  static_cast<long long>(fResumeTotal), static_cast<unsigned long long>(fRestartFrom));
    restart_not_kept(reason);
    copyCStringBounded(fReplyText,
                       (boost::format(Localize("The server sent more than the file's %1% bytes after it was asked to "
                                               "continue at byte %2%. The download must start over from the "
                                               "beginning.",
                                               "FTP error: a resumed download that got the whole file again")) %
                        fResumeTotal % fRestartFrom)
                           .str()
                           .c_str(),
                       sizeof fReplyText);
    return kFTPErrorTransferFailed;
  }
  // A server that says it is done before the announced bytes have all come
  // has not delivered the file: that is never a finished download. In text
  // mode the count is of the bytes on the wire, where a server that stores
  // plain byte streams only ever adds bytes (a CR before each LF); servers
  // that store records may announce more than they send, so their text
  // transfers are taken as they come.
  const bool record_storage =
      fServerType == kServerVMS || fServerType == kServerVMCMS || fServerType == kServerMVS;
  // Example for text mode: a 100-byte file with five LF line ends arrives as 105 bytes and is not
  // short. A MacBinary stream retrieved in binary mode is not counted at all.
  const bool counted = binary ? !macbinary : !record_storage;
  if (counted && fAnnouncedSize > 0 && fBytesTransferred < UInt64(fAnnouncedSize) && fSizeFromListing) {
    // The listing may be older than the file: the server's own size judges.
    fRetrieveStep = RetrieveStep::kConfirmSize;
    return std::nullopt;
  }
  // The same test as above, reached only with a size that does not come from a listing. Here a
  // shortfall is final.
  if (counted && fAnnouncedSize > 0 && fBytesTransferred < UInt64(fAnnouncedSize)) {
    transcript_printf("The data connection closed after %llu of %lld bytes\n",
                      static_cast<unsigned long long>(fBytesTransferred), static_cast<long long>(fAnnouncedSize));
    copyCStringBounded(fReplyText,
                       (boost::format(Localize("The data connection closed after %1% of %2% bytes.",
                                               "FTP error: a download that ended short of the file's size")) %
                        fBytesTransferred % fAnnouncedSize)
                           .str()
                           .c_str(),
                       sizeof fReplyText);
    return kFTPErrorTransferFailed;
  }
  return 0;
}

// A download shorter than its listed size: the size as the server gives it
// now, or else as the reply to RETR gave it, is the one it is judged by.
FTP::StepOutcome FTP::retrieve_confirm_size(const RetrieveCall& call) {
  UInt64 size = 0;
  SInt16 status = this->size(call.name, &size);
  if (status == kProtocolWaiting) return status;
  // Cleared before download_complete is called again, so that it cannot send the walk back to this
  // step.
  fSizeFromListing = false;
  fSizeKnown = status == 0;
  // If 900 bytes were listed and 700 came, a SIZE of 700 makes the download complete and a SIZE of
  // 900 makes it fail. If SIZE fails, the count from the RETR reply is used; when that is 0 or -1,
  // the length is not checked.
  fAnnouncedSize = status == 0 ? SInt64(size & 0x7FFFFFFFFFFFFFFFull) : fReplyByteCount;
  *call.announced_size = UInt64(std::max<SInt64>(fAnnouncedSize, 0));
  return download_complete(call.binary, call.macbinary);
}

namespace {

// The casts to unsigned char are needed because tolower is undefined for negative values, which
// bytes above 127 can have where char is signed.
bool StartsCaseless(const std::string& text, size_t at, const char* prefix) {
  const size_t length = std::strlen(prefix);
  if (at + length > text.size()) return false;
  for (size_t i = 0; i < length; ++i)
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

size_t FindCaseless(const std::string& text, const char* pattern, size_t from = 0) {
  for (size_t at = from; at < text.size(); ++at)
    if (StartsCaseless(text, at, pattern)) return at;
  return std::string::npos;
}

// The file's own name in what a reply wrote for it: without quotes around
// it, the last part of a path; nothing for an empty name or "." and "..".
std::optional<std::string> StoredName(std::string name) {
  // Only a matching pair of quotes is removed. The minimum of two characters keeps a lone quote
  // from counting as both ends.
  if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
    name = name.substr(1, name.size() - 2);
  if (size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  // A path that ends in a slash leaves nothing after the cut above and so gives no name.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

// A sentence's full stop after the name, and a size in parentheses.
std::string WithoutTrailer(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // The full stop has to go first, since it hides the closing parenthesis: "a.txt (120 bytes)."
  // becomes "a.txt (120 bytes)" and then "a.txt".
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (!text.empty() && text.back() == ')') {
    const size_t open = text.rfind('(');
    // Only a parenthesis that opens with a digit is taken for a size, so "notes (final)" stays
    // whole.
    if (open != std::string::npos && open + 1 < text.size() &&
        std::isdigit(static_cast<unsigned char>(text[open + 1]))) {
      text.erase(open);
      while (!text.empty() && text.back() == ' ') text.pop_back();
    }
  }
  return text;
}

}  // namespace

// Tries the known forms of reply in turn. The first form that matches settles the result, even if
// it yields no name. The reply must come without its code, because two of the forms are looked for
// at the very start of the text.
std::optional<std::string> unique_name_in_reply(const std::string& reply, const std::string& sent) {
  // A name never holds a line end: what follows one is the server's next line.
  const std::string line = reply.substr(0, reply.find_first_of("\r\n"));
  if (StartsCaseless(line, 0, "FILE:")) {
    // Only one space after the colon is dropped; any further one is taken as part of the name.
    std::string name = line.substr(5);
    if (!name.empty() && name.front() == ' ') name.erase(0, 1);
    return StoredName(name);
  }
  static const char kMarker[] = "(unique file name:";
  if (size_t marker = FindCaseless(line, kMarker); marker != std::string::npos) {
    // sizeof counts the terminating null as well, hence the 1 taken off.
    size_t start = marker + sizeof kMarker - 1;
    while (start < line.size() && line[start] == ' ') ++start;
    // The last parenthesis on the line is the closing one, so a name with its own survives:
    // "(unique file name: a(1).txt)" gives "a(1).txt". If it is missing, the rest of the line is
    // taken.
    const size_t end = line.rfind(')');
    return StoredName(line.substr(start, end == std::string::npos || end < start ? std::string::npos : end - start));
  }
  if (StartsCaseless(line, 0, "Opening ")) {
    // "Opening BINARY mode data connection for a.txt (120 bytes)." gives "a.txt". The first " for
    // " is used, so a name that contains the word itself is not cut.
    const size_t for_word = FindCaseless(line, " for ");
    if (for_word != std::string::npos) return StoredName(WithoutTrailer(line.substr(for_word + 5)));
    return std::nullopt;
  }
  // A word of the text that begins with the name sent names the stored file.
  if (sent.empty()) return std::nullopt;
  // Each place where the sent name occurs is tried. With "a.txt" sent, "stored as a.txt.1" gives
  // "a.txt.1".
  for (size_t at = line.find(sent); at != std::string::npos; at = line.find(sent, at + 1)) {
    // The match has to start a word; one in the middle of a longer name is passed over.
    if (at > 0 && std::string(" \"'(:").find(line[at - 1]) == std::string::npos) continue;
    size_t end = at + sent.size();
    while (end < line.size() && std::string(" \"'),;").find(line[end]) == std::string::npos) ++end;
    std::string word = line.substr(at, end - at);
    // A full stop is punctuation only before a space or at the end of the line. Where a quote or
    // another mark closes the word, the full stop belongs to the name.
    if (end == line.size() || line[end] == ' ') word = WithoutTrailer(word);
    // Removing the trailer can leave less than the name sent. Such a word is not the stored file,
    // and the search goes on.
    if (word.size() >= sent.size()) return StoredName(word);
  }
  return std::nullopt;
}

// Takes an upload up to an open data connection; 0 means that transfer_done can be given the data.
// Like the retrieval, it is called again with the same arguments for as long as it returns
// kProtocolWaiting.
SInt16 FTP::ftp_store_setup(const char* name, bool binary, bool macbinary, bool store_unique, bool resume,
                            UInt64* resume_offset) {
  StepCounter<StoreStep>& step = fStoreSetupStep;
  // The two exclude each other: one asks for a new name, the other continues a file that exists.
  if (store_unique && resume) {
    transcript_printf("ftp_store_setup(store_unique = %d resume_upload = %d) returns -50\n", int(store_unique),
                      int(resume));
    return finish(step, paramErr);
  }
  // The server's size can serve as an offset into the local file only if both count the same
  // bytes, which text conversion and MacBinary do not allow.
  if (resume && (!binary || macbinary)) {
    transcript_printf("ftp_store_setup(binary = %d macbinary = %d resume_upload = %d) returns -50\n", int(binary),
                      int(macbinary), int(resume));
    return finish(step, paramErr);
  }
  if (!fFileData || !fControl) return finish(step, kFTPErrorConnectionLost);
  // On true the step is set back to opening a data connection and the walk continues. On false,
  // result holds the status to return.
  auto retry = [&](SInt16 failure, SInt16* result) -> bool {
    if (attempt_retry(failure, false, false, result)) {
      step = StoreStep::kOpenData;
      return true;
    }
    return false;
  };
  return run_steps(step, [&]() -> StepOutcome {
    switch (step.get()) {
      case StoreStep::kType: {
        fUploadRemoteSize = 0;
        *resume_offset = 0;
        fServerAssignedName[0] = 0;
        fUploadUnique = store_unique;
        fWriteFailure = 0;
        fUploadResumed = false;
        fBytesTransferred = 0;
        // A size check left open by an earlier upload would otherwise make transfer_done skip the
        // new data.
        fTransferDoneStep.reset();
        try {
          fUploadName = name;
        } catch (...) {
          return SInt16(LogCurrentExceptionAndGetStatus());
        }
        SInt16 status = type(binary, macbinary);
        if (status != 0) return status;
        step = resume ? StoreStep::kSize : StoreStep::kBeginTransfer;
        return std::nullopt;
      }
      case StoreStep::kSize: {
        UInt64 size = 0;
        SInt16 status = this->size(name, &size);
        if (status == kProtocolWaiting) return status;
        // A failed SIZE is no error: the offset stays 0 and the file is sent from its beginning.
        if (status == 0) {
          fUploadRemoteSize = size;
          *resume_offset = size;
        }
        step = StoreStep::kBeginTransfer;
        return std::nullopt;
      }
      case StoreStep::kBeginTransfer:
      case StoreStep::kOpenData:
      case StoreStep::kSendRest:
      case StoreStep::kRestReply:
      case StoreStep::kAbort:
        // The size of the partial file on the server is the restart point: with 600 bytes there,
        // the upload is to go on at byte 600.
        return data_setup_step(step, false, resume ? fUploadRemoteSize : 0, &FTP::resume_upload_accepted);
      case StoreStep::kSendCommand: {
        SInt16 status = send_ftp_cmd_encoded(store_unique ? "STOU " : "STOR ", name);
        if (status != 0) return status;
        step = StoreStep::kCommandReply;
        return std::nullopt;
      }
      case StoreStep::kCommandReply: {
        SInt16 status = get_reply();
        if (status == kLineIncomplete) {
          if (attempt_deadline(step, StoreStep::kAbort, false) == kProtocolWaiting) return kProtocolWaiting;
          return std::nullopt;
        }
        if (status != 0) return status;
        SInt16 result;
        switch (fReplyCode) {
          case 125:
          case 150:
            // Some servers name the stored file in this reply, others only in the final one, so
            // transfer_done looks again if nothing was found here.
            if (store_unique) take_unique_name();
            step = StoreStep::kAwaitData;
            return std::nullopt;
          case 532: return kFTPErrorPermissionDenied;
          case 553:
            // The text of a 553 tells a name the server does not accept from a lack of permission.
            return findTextCaseless(fReplyText, "Filename (accept)") != nullptr ? kFTPErrorFileNameRefused
                                                                                : kFTPErrorPermissionDenied;
          case 552: return kFTPErrorStorageFull;
          case 450:
          case 452: return kFTPErrorTransferFailed;
          case 550:
            // As for downloads, this kind of 550 is about the connection and not the file, so a
            // new attempt may help.
            if (!fDataLogic.IsPassive() && reply_says_cannot_connect(fReplyText)) {
              if (retry(kFTPErrorActiveConnectFailed, &result)) return std::nullopt;
              return result;
            }
            return kFTPErrorTransferFailed;
          default:
            if (retry(fReplyCode == 421 ? kFTPErrorServiceNotAvailable : kFTPErrorUnexpectedReply, &result))
              return std::nullopt;
            return result;
        }
      }
      case StoreStep::kAwaitData: {
        if (fFileData->Connected()) {
          // Sets the starting state that transfer_done relies on; it has to be in place before the
          // first block is passed.
          fUploadEnded = false;
          fTickleTime = TickCount();
          fTicklesOutstanding = 0;
          fFinalReplySeen = false;
          fDataLogic.Succeeded();
          return 0;
        }
        // Control replies are not read in this step: only the stream's own error or the deadline
        // ends the wait.
        OSErr stream_result = fFileData->Result();
        if (stream_result != 0) {
          SInt16 result;
          if (retry(stream_result, &result)) return std::nullopt;
          return result;
        }
        if (attempt_deadline(step, StoreStep::kAbort, false) == kProtocolWaiting) return kProtocolWaiting;
        return std::nullopt;
      }
    }
    return kProtocolBadStep;
  });
}

void FTP::take_unique_name() {
  // The name sent is needed to find the assigned one in free text. If none is found,
  // fServerAssignedName stays empty, which the callers take as "no name yet".
  std::optional<std::string> assigned = unique_name_in_reply(fReplyText, fUploadName);
  if (!assigned) return;
  try {
    // The reply text is UTF-8 already: get_reply read it in the connection's encoding.
    std::string text = EncodingToUTF8(*assigned, kCFStringEncodingUTF8);
    // Cut short, it would name another file.
    if (text.size() < sizeof fServerAssignedName)
      copyCStringBounded(fServerAssignedName, text.c_str(), sizeof fServerAssignedName);
  } catch (...) {
    // A name that cannot be read is no name: the folder is listed again.
    LogCurrentException();
  }
}

// Takes one block per call, and with finished set also ends the file and waits for the final
// reply. A block is used up in the call that brings it, so the next call must pass new data or a
// length of 0. Once finished has been given, it stays set in the calls that wait for the reply.
SInt16 FTP::transfer_done(const UInt8* data, UInt64 length, UInt32 permissions, bool finished, char* name,
                          size_t name_capacity, UInt32* uploaded_permissions) {
  (void)permissions;  // the engine leaves permissions as the server sets them
  if (name != nullptr && name_capacity > 0) name[0] = 0;
  if (uploaded_permissions != nullptr) *uploaded_permissions = kPermissionsMarker;
  // The flag is cleared as it is reported, so one time-out gives one error.
  if (fUploadTimedOut) {
    fUploadTimedOut = false;
    return finish(fTransferDoneStep, kFTPErrorTimedOut);
  }
  if (!fFileData || !fControl) return finish(fTransferDoneStep, kFTPErrorConnectionLost);
  // In this step the upload itself is over and only the answer to SIZE is awaited, so no data may
  // be handled any more.
  if (fTransferDoneStep == TransferDoneStep::kCheckResumedSize) return verify_resumed_upload(name, name_capacity);

  // In an authenticated session the end of the file needs a protected block of its own, so the
  // last call comes in here even without data. fUploadEnded keeps that block from being sent again
  // while the reply is awaited.
  if (length > 0 || (finished && !fUploadEnded && fAuthenticated)) {
    if (data_protected()) {
      if (fFileData->Disconnected()) finished = true;
      SInt16 written = sec_upload(data, length, finished);
      if (written != 0) {
        // The failure is kept and not returned at once: the upload is ended first, because the
        // server's reply may give a more exact reason.
        fWriteFailure = written;
        finished = true;
      }
    } else {
      // If the server has closed the connection, no further block can reach it. The upload counts
      // as ended and the reply is read.
      if (fFileData->Disconnected()) finished = true;
      OSErr written = 0;
      while (length > 0 && written == 0) {
        // The stream takes a 32-bit count, so a large block goes out in pieces of at most 1 GiB.
        // Only the last piece carries the end mark: 2.5 GiB goes out as 1, 1 and 0.5 GiB, with the
        // mark on the third.
        UInt32 piece = UInt32(std::min<UInt64>(length, 0x40000000));
        written = fFileData->Write(data, piece, finished && piece == length);
        if (written == 0) {
          fBytesTransferred += piece;
          heard_from_server();
          fPendingSeen = fFileData->PendingOutput();
        }
        data += piece;
        length -= piece;
      }
      if (written != 0) {
        fWriteFailure = written;
        finished = true;
      }
    }
    if (finished) fUploadEnded = true;
  }
  if (finished && !fFileData->Disconnected()) {
    // Whatever is queued goes out before the close that ends the file.
    if (!data_flushed()) return kProtocolWaiting;
    // Looked at again because the flag may have been set since the check at the top.
    if (fUploadTimedOut) {
      fUploadTimedOut = false;
      return finish(fTransferDoneStep, kFTPErrorTimedOut);
    }
    // The server takes the close as the end of the file, so it must not come before the queue is
    // empty.
    close_data_connection(false);
  }
  // Between blocks no reply is read. Answers to tickles pile up and are taken off the count after
  // the end of the data.
  if (!finished) {
    SInt16 status = tickle();
    if (status != 0) return status;
    return kProtocolWaiting;
  }
  fUploadEnded = true;

  SInt16 status = get_reply();
  if (status == kLineIncomplete) {
    // With no reply at hand, a failed write is reported now and cleared so that it is not reported
    // twice.
    if (fWriteFailure != 0) {
      SInt16 failure = fWriteFailure;
      fWriteFailure = 0;
      return failure;
    }
    return kProtocolWaiting;
  }
  if (status != 0) return status;
  // The outcome once the server has reported success. A failed write still makes the upload fail,
  // and a resumed one is accepted only after its size has been checked.
  auto done = [&]() -> SInt16 {
    SInt16 failure = fWriteFailure;
    fWriteFailure = 0;
    if (failure == 0 && fUploadResumed) {
      fTransferDoneStep = TransferDoneStep::kCheckResumedSize;
      // Saved because the check can take several calls, and each of them starts by emptying name.
      fUploadReportedName = name != nullptr && name_capacity > 0 ? name : "";
      return verify_resumed_upload(name, name_capacity);
    }
    return failure;
  };
  switch (fReplyCode) {
    // The opening reply says nothing about the outcome, so the wait goes on.
    case 150: return kProtocolWaiting;
    case 257:
    case 251:
      // As in a download, these are answers to tickles. The last one ends the upload if the final
      // reply came before it.
      if (fTicklesOutstanding == 0) return kFTPErrorUnexpectedReply;
      --fTicklesOutstanding;
      if (fTicklesOutstanding == 0 && fFinalReplySeen) return done();
      return kProtocolWaiting;
    case 200:
    case 226:
    case 250:
      fFinalReplySeen = true;
      // A name already found in the opening reply is kept.
      if (fUploadUnique && fServerAssignedName[0] == 0) take_unique_name();
      if (name != nullptr && name_capacity > 0) {
        if (fUploadUnique) {
          // Only a name the server gave: without one the caller cannot tell
          // which file it stored.
          copyCStringBounded(name, fServerAssignedName, name_capacity);
        } else if (fServerAssignedName[0] != 0) {
          copyCStringBounded(name, fServerAssignedName, name_capacity);
        } else if (std::strcmp(fReplyText, "File receive OK.") != 0 &&
                   std::strcmp(fReplyText, "Transfer complete.") != 0) {
          // What the caller gets here is the text of the reply, not a checked file name; only the
          // two stock messages above are held back.
          try {
            std::string text = EncodingToUTF8(fReplyText, kCFStringEncodingUTF8);
            copyCStringBounded(name, text.c_str(), name_capacity);
          } catch (...) {
            return SInt16(LogCurrentExceptionAndGetStatus());
          }
        }
      }
      // Tickle answers still to come are waited for, but not when a write has failed: that is
      // reported straight away.
      if (fTicklesOutstanding > 0 && fWriteFailure == 0) return kProtocolWaiting;
      return done();
    case 552: return kFTPErrorStorageFull;
    case 421: return kFTPErrorServiceNotAvailable;
    case 450:
    case 452: return kFTPErrorTransferFailed;
    default: return kFTPErrorUnexpectedReply;
  }
}

// Asks for the size of the file after a resumed upload. The count has to include the part that was
// there before: 600 bytes plus 400 sent must make 1000, and a server that began again at byte 0
// would hold 400.
SInt16 FTP::verify_resumed_upload(char* name, size_t name_capacity) {
  UInt64 remote = 0;
  SInt16 status = size(fUploadName.c_str(), &remote);
  if (status == kProtocolWaiting) return status;
  // Reset as soon as there is an answer, whatever it is, so that the next call of transfer_done
  // does not land in this check again.
  fTransferDoneStep.reset();
  fUploadResumed = false;
  if (status == kFTPErrorUnexpectedReply) {
    // The server answered SIZE before the upload: it cannot tell now, which proves nothing either way.
    transcript_printf("The server did not tell the size of the uploaded file: %s\n", fReplyText);
  } else if (status != 0) {
    return status;
  } else if (remote != fBytesTransferred) {
    transcript_printf("After the upload the server holds %llu bytes, not %llu\n",
                      static_cast<unsigned long long>(remote), static_cast<unsigned long long>(fBytesTransferred));
    copyCStringBounded(fReplyText,
                       (boost::format(Localize("After the upload the server holds %1% bytes of the file, not %2%: it "
                                               "did not continue at byte %3% as asked.",
                                               "FTP error: a resumed upload whose result has the wrong size")) %
                        remote % fBytesTransferred % fUploadRemoteSize)
                           .str()
                           .c_str(),
                       sizeof fReplyText);
    return kFTPErrorTransferFailed;
  }
  // Gives back the name that was saved when the final reply came.
  if (name != nullptr && name_capacity > 0) copyCStringBounded(name, fUploadReportedName.c_str(), name_capacity);
  return 0;
}

// Handles only the control side of a transfer: it sends the command and reads the opening and the
// final reply, but moves no data. The step is kept between calls, so after kProtocolWaiting it is
// called again with the same arguments.
SInt16 FTP::send_transfer_cmd(bool retrieve, const char* name, bool unique, char* final_reply, size_t reply_capacity) {
  StepCounter<SendTransferStep>& step = fSendTransferStep;
  if (!fControl) return finish(step, kFTPErrorConnectionLost);
  for (;;) {
    switch (step) {
      case SendTransferStep::kSendCommand: {
        fServerAssignedName[0] = 0;
        // A retrieval stores nothing on the server, so unique is ignored for it.
        fUploadUnique = !retrieve && unique;
        try {
          // Kept for take_unique_name, which searches the replies for a word that begins with this
          // name.
          fUploadName = name;
        } catch (...) {
          return finish(step, SInt16(LogCurrentExceptionAndGetStatus()));
        }
        SInt16 status = send_ftp_cmd_encoded(retrieve ? "RETR " : unique ? "STOU " : "STOR ", name);
        if (status != 0) return finish(step, status);
        step = SendTransferStep::kFirstReply;
        break;
      }
      case SendTransferStep::kFirstReply:
      case SendTransferStep::kFinalReply: {
        SInt16 status = get_reply(step == SendTransferStep::kFirstReply);
        if (status == kLineIncomplete) return kProtocolWaiting;
        if (status != 0) return finish(step, status);
        // Only 125 or 150 opens the transfer. A success code as the very first reply falls through
        // to the switch and counts as unexpected.
        if (step == SendTransferStep::kFirstReply && (fReplyCode == 125 || fReplyCode == 150)) {
          if (fUploadUnique) take_unique_name();
          step = SendTransferStep::kFinalReply;
          break;
        }
        if (step == SendTransferStep::kFinalReply && (fReplyCode == 200 || fReplyCode == 226 || fReplyCode == 250)) {
          if (fUploadUnique && fServerAssignedName[0] == 0) take_unique_name();
          // For a unique store the caller gets the assigned name, or an empty string if there is
          // none; otherwise it gets the text of the reply.
          if (final_reply != nullptr && reply_capacity > 0) {
            final_reply[0] = 0;
            if (fUploadUnique) {
              // The name the server gave, or none.
              copyCStringBounded(final_reply, fServerAssignedName, reply_capacity);
            } else if (std::strcmp(fReplyText, "File receive OK.") != 0) {
              try {
                std::string text = EncodingToUTF8(fReplyText, kCFStringEncodingUTF8);
                copyCStringBounded(final_reply, text.c_str(), reply_capacity);
              } catch (...) {
                return finish(step, SInt16(LogCurrentExceptionAndGetStatus()));
              }
            }
          }
          return finish(step, 0);
        }
        switch (fReplyCode) {
          case 421: return finish(step, kFTPErrorServiceNotAvailable);
          case 450:
          case 452: return finish(step, kFTPErrorTransferFailed);
          // These codes refuse the command only when they come first. After the transfer has been
          // opened they no longer fit and are reported as unexpected.
          case 532:
          case 553:
            return finish(step,
                          step == SendTransferStep::kFirstReply ? kFTPErrorPermissionDenied : kFTPErrorUnexpectedReply);
          case 552: return finish(step, kFTPErrorStorageFull);
          default: return finish(step, kFTPErrorUnexpectedReply);
        }
      }
      default: return finish(step, kProtocolBadStep);
    }
  }
}
