// Folder listings over a listing data connection: LIST/NLST parsed into item
// records, and a typed command's output handed back line by line.
#include "net/FTP.h"

#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "core/StringUtilities.h"
#include "core/TextEncodings.h"
#include "core/Transcript.h"
#include "platform/OSUtils/OSUtils.h"
#include "prefs/Preferences.h"
#include "remote/ServerEncoding.h"

#include <boost/format.hpp>

#include <chrono>
#include <cstring>

namespace {

// Ticks are sixtieths of a second, as the division by 60 in the timeout messages shows, so 1200 is
// 20 seconds. A 5xx to the listing command that comes later than this after the data connection
// was opened is not blamed on "-al", and a late 550 is not read as an empty folder.
constexpr UInt32 kLateTicks = 1200;
// How long the data connection may stay silent once the server's final reply is known: 600 ticks
// is 10 seconds for a Windows NT server, and the 1800 below is 30 seconds for others.
constexpr UInt32 kWindowsNTDrainTicks = 600;
constexpr UInt32 kDrainTicks = 1800;

// Shared by all FTP objects, and not a constant so that tests can change it through
// set_listing_step_time_for_testing.
double sListingStepSeconds = FTP::kListingStepSeconds;
// How many lines are read between looks at the clock.
constexpr int kLinesPerClockCheck = 16;

}  // namespace

// The switch has no default, so that a compiler which checks enum switches can point out a new
// step that has no name here.
const char* step_name(FTP::ListStep step) {
  switch (step) {
    case FTP::ListStep::kType: return "type";
    case FTP::ListStep::kOpenData: return "open data connection";
    case FTP::ListStep::kBeginTransfer: return "begin transfer";
    case FTP::ListStep::kSendCommand: return "send command";
    case FTP::ListStep::kCommandReply: return "command reply";
    case FTP::ListStep::kAbort: return "abort";
    case FTP::ListStep::kAwaitData: return "await data";
    case FTP::ListStep::kReadLines: return "read lines";
    case FTP::ListStep::kFinalReply: return "final reply";
    case FTP::ListStep::kDrain: return "drain";
    case FTP::ListStep::kStopAtLimit: return "stop at limit";
  }
  return "?";
}

// The leading :: picks the global function. Without it the name would resolve to this member,
// which would call itself without end.
void FTP::set_listing_entry_limit_for_testing(SInt32 limit) { ::set_listing_entry_limit_for_testing(limit); }

// A negative time brings back the normal one. Zero is a real setting: it ends a batch at the first
// look at the clock, after 16 lines.
void FTP::set_listing_step_time_for_testing(double seconds) {
  sListingStepSeconds = seconds >= 0 ? seconds : kListingStepSeconds;
}

// Gives kLineIncomplete as long as no final reply has come, 0 when one is in fReplyCode, and
// otherwise an error. Callers must still look at the code after a 0, because a refusal also comes
// back as 0.
SInt16 FTP::reply_while_awaiting_data() {
  // Protected replies are read once the data has ended; the silence is watched meanwhile.
  if (fAuthenticated) return silence_expired() ? SInt16(kFTPErrorTimedOut) : SInt16(kLineIncomplete);
  SInt16 status = get_reply();
  if (status != 0) return status;
  // A further 1xx only announces the transfer: 150 / 100 is 1, so the wait goes on, while 226 or
  // 550 gives 0 and ends it.
  return fReplyCode / 100 == 1 ? SInt16(kLineIncomplete) : SInt16(0);
}

// For a final reply other than the expected ones that arrives before the data has ended. Unlike
// the steps that read the command's reply, it asks for no retry and hands the failure straight
// back to end the operation.
SInt16 FTP::data_reply_failure(bool for_listing) {
  close_data_connection(for_listing);
  SInt16 failure = transfer_reply_failure();
  // The attempt counts as failed for the choice of mode, but the server's
  // answer ends the operation at once, with its text.
  fDataLogic.Failed(failure, fReplyText, fDataPort);
  return failure;
}

// Fetches a last line that the server sent without a line end, which listing_getline keeps
// reporting as incomplete. Call it only once the connection is known to have ended. The buffer
// must hold kLineSize + 1 bytes, since the closing zero may land at index kLineSize.
SInt16 FTP::listing_last_line(char* line) {
  // Protected listings have no raw last line: the protected reader gives it.
  if (data_protected()) return kLineIncomplete;
  size_t length = 0;
  bool cut = false;
  // Reading goes on after the buffer is full, so that the stream is emptied: with length at
  // kLineSize, taken is 0, the bytes are dropped and cut is set.
  for (;;) {
    char bytes[1024];
    UInt32 count = sizeof bytes;
    if (fListingData->Read(bytes, &count) != 0 || count == 0) break;
    size_t taken = std::min<size_t>(count, kLineSize - length);
    std::memcpy(line + length, bytes, taken);
    length += taken;
    if (taken < count) cut = true;
  }
  // A carriage return whose line feed did not come is not part of the name. If it was all there
  // was, the length falls to 0 and no line is reported.
  if (length > 0 && line[length - 1] == '\r') --length;
  line[length] = '\0';
  if (length == 0) return kLineIncomplete;
  return cut ? kLineTooLong : 0;
}

// The search gives a position, so a match at the very start is 0 and must count as found.
bool FTP::reply_says_cannot_connect(const char* reply) { return findText("Cannot connect to", reply, true, true) >= 0; }

// A line that was too long for the buffer is still a sign of life, so it counts as hearing from
// the server just as a whole one does.
SInt16 FTP::listing_getline(char* line) {
  SInt16 status = sec_data_conn_getline(line, kLineSize);
  if (status == 0 || status == kLineTooLong) heard_from_server();
  return status;
}

// Runs one listing as a chain of steps. A step returns nothing after choosing the next one,
// kProtocolWaiting when it must be called again later, and any other status, 0 included, as the
// listing's result. The connections are checked on each call because they may go away between
// calls.
SInt16 FTP::list_setup(RecordList* items) {
  if (!fListingData || !fControl) return finish(fListSetupStep, kFTPErrorConnectionLost);
  return run_steps(fListSetupStep, [&] { return list_setup_step(items); });
}

// Opening and aborting the data connection are shared with list_read, so data_setup_step is handed
// the counter it has to move. Reading and draining share one reader, which differs only in its
// flag.
FTP::StepOutcome FTP::list_setup_step(RecordList* items) {
  switch (fListSetupStep.get()) {
    case ListStep::kType: return list_setup_type();
    case ListStep::kBeginTransfer:
    case ListStep::kOpenData:
    case ListStep::kAbort: return data_setup_step(fListSetupStep, true);
    case ListStep::kSendCommand: return list_setup_send_command();
    case ListStep::kCommandReply: return list_setup_command_reply();
    case ListStep::kAwaitData: return list_setup_await_data();
    case ListStep::kReadLines: return list_setup_read_lines(items, false);
    case ListStep::kDrain: return list_setup_read_lines(items, true);
    case ListStep::kFinalReply: return list_setup_final_reply();
    case ListStep::kStopAtLimit: return list_setup_stop_at_limit();
  }
  return kProtocolBadStep;
}

// Clears what one listing carries from step to step. If type() has to wait, the step is run again
// from the top, which does no harm as no line has been read yet.
FTP::StepOutcome FTP::list_setup_type() {
  fListDashAlRefused = false;
  fFirstListingLine = true;
  fListingReplySeen = false;
  fListingEntries = 0;
  fListingNames.clear();
  SInt16 status = type(false, false);
  if (status != 0) return status;
  // This one record is reused for each line, so what is set here stays for the whole listing,
  // apart from the name bits in protect that the reader changes per line.
  init_item(&fListingEntry);
  fListingEntry.conn_kind = fRequestedMechanism;
  // Marked as protected only when commands and data are both at level 2 or higher; one of them
  // alone leaves 0.
  fListingEntry.protect = (fCommandProtLevel >= 2 && fDataProtLevel >= 2) ? 1 : 0;
  fListSetupStep = ListStep::kBeginTransfer;
  return std::nullopt;
}

// Picks the richest command that is still believed to work. A Unix server with the preference on
// gets "LIST -al", after a refusal of that plain "LIST", and once the long format is given up
// "NLST".
FTP::StepOutcome FTP::list_setup_send_command() {
  if (fKnownLongFormat && fListingParser->GaveUp()) fKnownLongFormat = false;
  SInt16 status;
  if (fKnownLongFormat && (fServerType == kServerUnix || fServerType == kServerWindowsNT) && UnixListDashAL.Get() &&
      !fListDashAlRefused) {
    status = send_ftp_cmd("LIST -al", nullptr);
    fListDashAlSent = true;
  } else {
    status = send_ftp_cmd(fKnownLongFormat ? "LIST" : "NLST", nullptr);
    // The reply step needs this to tell whether a 5xx may be blamed on the "-al".
    fListDashAlSent = false;
  }
  if (status != 0) return status;
  fListSetupStep = ListStep::kCommandReply;
  return std::nullopt;
}

// Sorts the reply to the listing command into go on, nothing to list, or try again. The order of
// the tests matters, since a 550 can mean any of several things and the narrower meanings must be
// tried first.
FTP::StepOutcome FTP::list_setup_command_reply() {
  SInt16 status = get_reply();
  if (status == kLineIncomplete) {
    // While time is left the step stays and waits. Otherwise the loop goes on at once with
    // whatever step the counter now holds, the abort being the one named for a missed deadline.
    if (attempt_deadline(fListSetupStep, ListStep::kAbort, true) == kProtocolWaiting) return kProtocolWaiting;
    return std::nullopt;
  }
  if (status != 0) return status;
  bool late = TickCount() - fLastDataOpenTime > kLateTicks;
  SInt16 result;
  // The server disliked the option, not the folder. The data connection opened for this command is
  // given up and a new attempt starts. It then sends plain LIST, so fListDashAlSent is false and
  // this branch cannot be taken a second time.
  if (fListDashAlSent && fReplyCode / 100 == 5 && !late) {
    fListDashAlRefused = true;
    close_data_connection(true);
    fListSetupStep = ListStep::kBeginTransfer;
    return std::nullopt;
  }
  if (fReplyCode / 100 == 1) {
    fListSetupStep = ListStep::kAwaitData;
    return std::nullopt;
  }
  // A VMS server's way of saying that no file matched, which is an empty listing and not an error.
  if (std::strstr(fReplyText, "%RMS-E-FNF, file not found") != nullptr) {
    close_data_connection(true);
    return 0;
  }
  // In active mode the server could not reach this machine. This must come before the next 550
  // test, which would take the same reply for an empty folder.
  if (fReplyCode == 550 && !fDataLogic.IsPassive() && reply_says_cannot_connect(fReplyText)) {
    if (attempt_retry(kFTPErrorActiveConnectFailed, true, true, &result)) {
      fListSetupStep = ListStep::kOpenData;
      return std::nullopt;
    }
    return result;
  }
  // A prompt 550 ends with 0 and no items. After 5 seconds (300 ticks) it is believed; after 25
  // seconds (1500 ticks) it counts as a connection problem and goes on to the retry. A 501 is
  // believed however late it comes.
  if ((fReplyCode == 550 && !late && findTextCaseless(fReplyText, "timeout") == nullptr) || fReplyCode == 501) {
    close_data_connection(true);
    return 0;
  }
  // When another attempt is allowed, it starts by opening a data connection again. When it is not,
  // attempt_retry has put the status to return into result.
  if (attempt_retry(kFTPErrorUnexpectedReply, true, true, &result)) {
    fListSetupStep = ListStep::kOpenData;
    return std::nullopt;
  }
  return result;
}

FTP::StepOutcome FTP::list_setup_await_data() {
  // A short listing may be sent and its connection closed before anyone looks, so an ended
  // connection also counts as arrived, but only once the server has reported success.
  if (fListingData->Connected() || (fListingReplySeen && fListingData->Disconnected())) {
    heard_from_server();
    fDataLogic.Succeeded();
    fListingLineTime = TickCount();
    fListSetupStep = ListStep::kReadLines;
    return std::nullopt;
  }
  if (!fListingReplySeen) {
    SInt16 reply = reply_while_awaiting_data();
    // The success reply overtook the data. It is remembered, because the final reply step would
    // otherwise wait for a second one.
    if (reply == 0 && fReplyCode / 100 == 2) {
      fListingReplySeen = true;
      return std::nullopt;
    }
    if (reply == 0) return data_reply_failure(true);
    if (reply != kLineIncomplete) return reply;
  }
  if (attempt_deadline(fListSetupStep, ListStep::kAbort, true) == kProtocolWaiting) return kProtocolWaiting;
  return std::nullopt;
}

// The listing's lines, or after a final 550 what is left of them (draining:
// read and shown, but not listed).
FTP::StepOutcome FTP::list_setup_read_lines(RecordList* items, bool draining) {
  // A steady clock is used so that setting the machine's time cannot stretch or cut short the
  // batch.
  const auto started = std::chrono::steady_clock::now();
  for (int lines = 0;; ++lines) {
    // Lines that are slow to read (junk that every format is tried on) end
    // the step by the clock before the line count does.
    const bool out_of_time = lines > 0 && lines % kLinesPerClockCheck == 0 &&
                             std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() >=
                                 sListingStepSeconds;
    if (lines == kListingLinesPerStep || out_of_time) {
      // More may be waiting: the event loop runs before the next batch.
      wake_now();
      return kProtocolWaiting;
    }
    // Asked before the read, not after. If the connection ended between a read that found nothing
    // and a later look, lines that arrived in between would be lost.
    bool disconnected = fListingData->Disconnected();
    char line[kLineSize + 1];
    SInt16 status = listing_getline(line);
    if (status == kLineIncomplete && disconnected) status = listing_last_line(line);
    if (status == kLineIncomplete) {
      if (disconnected) {
        close_data_connection(true);
        if (!draining) {
          fListSetupStep = ListStep::kFinalReply;
          return std::nullopt;
        }
        // A drain follows a final 550, so there is no further reply to wait for.
        return finish_listing();
      }
      // The final reply may come while lines are still on their way. Until it does, silence on the
      // data connection is not timed here, because this branch returns before the time limit
      // below.
      if (!draining && !fListingReplySeen) {
        SInt16 reply = reply_while_awaiting_data();
        if (reply == kLineIncomplete) return kProtocolWaiting;
        if (reply != 0) return reply;
        if (fReplyCode / 100 != 2 && fReplyCode != 550) return data_reply_failure(true);
        if (fReplyCode == 550) {
          // As when it comes after the data: what follows is not the listing.
          close_data_connection(true);
          fListingLineTime = TickCount();
          fListSetupStep = ListStep::kDrain;
          return std::nullopt;
        }
        // From now on the connection should end by itself, so the wait for it is measured from
        // this moment.
        fListingReplySeen = true;
        fListingLineTime = TickCount();
      }
      // Unsigned subtraction stays right when the tick count wraps round. A Windows NT server
      // silent for 630 ticks is over its limit of 600, and the transcript says 10 seconds.
      UInt32 passed = TickCount() - fListingLineTime;
      UInt32 limit = fServerType == kServerWindowsNT ? kWindowsNTDrainTicks : kDrainTicks;
      if (passed > limit) {
        if (fServerType == kServerWindowsNT)
          transcript_printf("Timeout: waited %d sec for Windows NT server reply, dropping data conn\n",
                            int(passed / 60));
        else
          transcript_printf("Timeout: waited %d sec for server reply, dropping data conn\n", int(passed / 60));
        close_data_connection(true);
        if (!draining) {
          fListSetupStep = ListStep::kFinalReply;
          return std::nullopt;
        }
        return finish_listing();
      }
      // Without a timed wake, a server that sends nothing more would also cause no event, and the
      // limit would go unnoticed.
      wake_at(fListingLineTime + limit);
      return kProtocolWaiting;
    }
    if (status != 0 && status != kLineTooLong) return status;
    // Counted over the whole listing: the caller may empty the list between steps.
    if (!draining && fListingEntries >= listing_entry_limit()) {
      fListSetupStep = ListStep::kStopAtLimit;
      return std::nullopt;
    }
    // Conversion, parsing and appending can throw, and the exception must become a status here
    // instead of leaving the step machine halfway.
    try {
      transcript_printf("%s\n", from_server_encoding(line).c_str());
      // A server that sends its names in UTF-8 without saying so takes
      // them back in UTF-8: a name shown is a name that can be sent.
      const size_t length = std::strlen(line);
      // Plain ASCII proves nothing, as it looks the same in both encodings. One complete UTF-8
      // line with other characters settles it, and the flag keeps the note from being written
      // again.
      if (!fNamesSeenInUTF8 && !IsASCII(line, length) && IsCompleteUTF8(line, length) &&
          server_encoding() != kCFStringEncodingUTF8) {
        transcript_printf("The server sends names in UTF-8\n");
        fNamesSeenInUTF8 = true;
      }
      // Parsed from the whole line, so that a long name is kept whole or
      // marked as cut; a line longer than the line buffer lost its end.
      // A name that is not UTF-8 is in the encoding chosen for servers, even
      // on a server that sends others in UTF-8.
      bool whole = fListingParser->Parse(&fListingEntry, line, fKnownLongFormat, fFirstListingLine,
                                         CFStringEncoding(PreferredEncoding.Get()), LowerCaseVMSNames.Get(),
                                         !ShowVMSVersionNumbers.Get());
      // The record is reused, so the mark must be cleared for a whole name as well as set for a
      // cut one.
      if (whole && status != kLineTooLong)
        fListingEntry.protect &= UInt8(~kItemNameCut);
      else
        fListingEntry.protect |= kItemNameCut;
      // Each line received grants the full limit again, so a slow listing that keeps moving is not
      // cut off.
      if (draining || fListingReplySeen) fListingLineTime = TickCount();
      if (draining) {
        fFirstListingLine = false;
      } else if (fListingEntry.name[0] != 0) {
        // Each row keeps its own bytes; a cut name names nothing on the server.
        fListingEntry.protect &= UInt8(~kItemNameBytes);
        if ((fListingEntry.protect & kItemNameCut) == 0)
          keep_listed_name_apart(&fListingEntry, fListingParser->NameBytes());
        if (append_item(items, &fListingEntry, nullptr) < 0) ThrowWithReport(OSError(memFullErr));
        ++fListingEntries;
        // Lines that give no item leave the flag true, so the parser still treats the line that
        // brings the first item as the first.
        fFirstListingLine = false;
      }
    } catch (...) {
      SInt16 result = SInt16(LogCurrentExceptionAndGetStatus());
      // The listing breaks off with data and perhaps a reply still to come, which later commands
      // would trip over. In a drain the final reply has already been read, so the session can
      // stay.
      if (!draining) close_session();
      return result;
    }
  }
}

// Stays the current step while abort() waits, so it is entered again on each call until the abort
// is done.
FTP::StepOutcome FTP::list_setup_stop_at_limit() {
  // Stopped at the limit: the server is told to end the transfer, so that
  // its final reply is not taken for the next command's.
  SInt16 status = abort();
  if (status == kProtocolWaiting) return status;
  // If the transfer could not be ended cleanly the session is dropped, but the caller is still
  // told that the listing was too long. The text is stored after the abort, whose own reply would
  // otherwise replace it.
  if (status != 0) close_session();
  copyCStringBounded(fReplyText, listing_too_long_text().c_str(), sizeof fReplyText);
  return kFTPErrorListingTooLong;
}

FTP::StepOutcome FTP::list_setup_final_reply() {
  // A reply that came before the end of the data is still in fReplyCode. Reading again would wait
  // for one that does not come.
  if (!fListingReplySeen) {
    SInt16 status = get_reply();
    if (status == kLineIncomplete) return kProtocolWaiting;
    if (status != 0) return status;
  }
  fListingReplySeen = false;
  switch (fReplyCode) {
    case 226:
    case 250: return finish_listing();
    // The server could not open the data connection. Which error this is depends on which side was
    // to make the call.
    case 425: return fDataLogic.IsPassive() ? kFTPErrorPassiveConnectFailed : kFTPErrorActiveConnectFailed;
    case 426:
    case 451: return kFTPErrorTransferFailed;
    // The lines so far belong to a failed command. What still arrives is read and shown but not
    // listed, under a fresh time limit.
    case 550:
      close_data_connection(true);
      fListingLineTime = TickCount();
      fListSetupStep = ListStep::kDrain;
      return std::nullopt;
    default: return kFTPErrorUnexpectedReply;
  }
}

// Where the parser could not read the long format, the caller gets an error instead of a partial
// list. While the flag stays false, the next listing is asked for with NLST.
SInt16 FTP::finish_listing() {
  if (fKnownLongFormat && fListingParser->GaveUp()) {
    fKnownLongFormat = false;
    return kFTPErrorListingUnreadable;
  }
  return 0;
}

// Hands back at most one line per call. kProtocolWaiting with text in out is a line, with out
// empty it is a plain wait, and 0 is the end, so the caller must look at out before acting on the
// status.
SInt16 FTP::list_read(const char* command, std::optional<std::string>* out) {
  out->reset();
  if (!fListingData || !fControl) return finish(fListReadStep, kFTPErrorConnectionLost);
  return run_steps(fListReadStep, [&] { return list_read_step(command, out); });
}

// Like the steps of list_setup, but nothing is parsed or counted. Draining also means something
// else here: the success reply has already come and the remaining lines are still delivered, while
// list_setup drains after a 550 and drops them.
FTP::StepOutcome FTP::list_read_step(const char* command, std::optional<std::string>* out) {
  StepCounter<ListStep>& step = fListReadStep;
  // Returns kProtocolWaiting to leave the loop with one line. The step is unchanged, so the next
  // call goes on with the next line.
  auto deliver = [&](const char* line) -> SInt16 {
    try {
      std::string text = from_server_encoding(line);
      // Conversion can make the text longer than the bytes received, so it is held to the line
      // size again; with the line end, out has at most kLineSize + 1 bytes.
      if (text.size() > kLineSize) text.resize(kLineSize);
      transcript_printf("%s\n", text.c_str());
      *out = text + "\n";
    } catch (...) {
      SInt16 result = SInt16(LogCurrentExceptionAndGetStatus());
      close_session();
      return result;
    }
    return kProtocolWaiting;
  };
  switch (step.get()) {
    case ListStep::kType: {
      fListingReplySeen = false;
      SInt16 status = type(false, false);
      if (status != 0) return status;
      step = ListStep::kBeginTransfer;
      return std::nullopt;
    }
    case ListStep::kBeginTransfer:
    case ListStep::kOpenData:
    case ListStep::kAbort: return data_setup_step(step, true);
    case ListStep::kSendCommand: {
      SInt16 status = send_ftp_cmd(command, nullptr);
      if (status != 0) return status;
      step = ListStep::kCommandReply;
      return std::nullopt;
    }
    case ListStep::kCommandReply: {
      SInt16 status = get_reply();
      if (status == kLineIncomplete) {
        if (attempt_deadline(step, ListStep::kAbort, true) == kProtocolWaiting) return kProtocolWaiting;
        return std::nullopt;
      }
      if (status != 0) return status;
      bool late = TickCount() - fLastDataOpenTime > kLateTicks;
      SInt16 result;
      if (fReplyCode / 100 == 1) {
        step = ListStep::kAwaitData;
        return std::nullopt;
      }
      // The answers that mean there is nothing to list end with 0 and no text. The inner condition
      // leaves out the active-mode 550 about connecting, which has to reach the retry below.
      if (std::strstr(fReplyText, "%RMS-E-FNF, file not found") != nullptr ||
          (fReplyCode == 550 && !late && findTextCaseless(fReplyText, "timeout") == nullptr &&
           !(!fDataLogic.IsPassive() && reply_says_cannot_connect(fReplyText))) ||
          fReplyCode == 501) {
        close_data_connection(true);
        return 0;
      }
      SInt16 failure = (fReplyCode == 550 && !fDataLogic.IsPassive() && reply_says_cannot_connect(fReplyText))
                           ? SInt16(kFTPErrorActiveConnectFailed)
                           : SInt16(kFTPErrorUnexpectedReply);
      if (attempt_retry(failure, true, true, &result)) {
        step = ListStep::kOpenData;
        return std::nullopt;
      }
      return result;
    }
    case ListStep::kAwaitData: {
      if (fListingData->Connected() || (fListingReplySeen && fListingData->Disconnected())) {
        heard_from_server();
        fDataLogic.Succeeded();
        fListingLineTime = TickCount();
        // With the final reply already in, the reader must not look for another, so it goes
        // straight to draining. The flag has then done its work.
        step = fListingReplySeen ? ListStep::kDrain : ListStep::kReadLines;
        fListingReplySeen = false;
        return std::nullopt;
      }
      if (!fListingReplySeen) {
        SInt16 reply = reply_while_awaiting_data();
        // Stricter than list_setup, which takes any 2xx at this point: other success codes count
        // as a failed transfer here.
        if (reply == 0 && (fReplyCode == 226 || fReplyCode == 250)) {
          fListingReplySeen = true;
          return std::nullopt;
        }
        if (reply == 0) return data_reply_failure(true);
        if (reply != kLineIncomplete) return reply;
      }
      if (attempt_deadline(step, ListStep::kAbort, true) == kProtocolWaiting) return kProtocolWaiting;
      return std::nullopt;
    }
    case ListStep::kReadLines:
    case ListStep::kDrain: {
      const bool draining = step == ListStep::kDrain;
      bool disconnected = fListingData->Disconnected();
      char line[kLineSize + 1];
      SInt16 status = listing_getline(line);
      if (status == kLineIncomplete && disconnected) status = listing_last_line(line);
      if (status == 0 || status == kLineTooLong) {
        if (draining) fListingLineTime = TickCount();
        // Empty lines are not handed on. Outside a drain the code then goes on to look for the
        // final reply.
        if (line[0] != 0) return deliver(line);
        if (draining) return kProtocolWaiting;
      } else if (status != kLineIncomplete) {
        return status;
      } else if (disconnected) {
        close_data_connection(true);
        if (draining) return 0;
        step = ListStep::kFinalReply;
        return std::nullopt;
      }
      if (draining) {
        UInt32 limit = fServerType == kServerWindowsNT ? kWindowsNTDrainTicks : kDrainTicks;
        // Running out of time is no failure here, because the server has already reported success.
        // The connection is dropped and the command ends with 0.
        if (TickCount() - fListingLineTime > limit) {
          close_data_connection(true);
          return 0;
        }
        wake_at(fListingLineTime + limit);
        return kProtocolWaiting;
      }
      // With security on, the reply is left for the final reply step and only the server's silence
      // is watched until then.
      if (fAuthenticated) return await_server();
      // The final reply may come before the data has ended.
      status = get_reply();
      if (status == kLineIncomplete) return kProtocolWaiting;
      if (status != 0) return status;
      if (fReplyCode == 226 || fReplyCode == 250) {
        fListingLineTime = TickCount();
        step = ListStep::kDrain;
        return std::nullopt;
      }
      // Any other final reply ends the command even if data is still coming, so the connection is
      // closed before the code is turned into an error.
      close_data_connection(true);
      if (fReplyCode == 425)
        return fDataLogic.IsPassive() ? kFTPErrorPassiveConnectFailed : kFTPErrorActiveConnectFailed;
      if (fReplyCode == 426 || fReplyCode == 451) return kFTPErrorTransferFailed;
      return kFTPErrorUnexpectedReply;
    }
    case ListStep::kFinalReply: {
      SInt16 status = get_reply();
      if (status == kLineIncomplete) return kProtocolWaiting;
      if (status != 0) return status;
      if (fReplyCode == 226 || fReplyCode == 250) return 0;
      if (fReplyCode == 425)
        return fDataLogic.IsPassive() ? kFTPErrorPassiveConnectFailed : kFTPErrorActiveConnectFailed;
      if (fReplyCode == 426 || fReplyCode == 451) return kFTPErrorTransferFailed;
      return kFTPErrorUnexpectedReply;
    }
    // Belongs to list_setup; no step here sets it, so meeting it is reported as a bad step.
    case ListStep::kStopAtLimit: break;
  }
  return kProtocolBadStep;
}
