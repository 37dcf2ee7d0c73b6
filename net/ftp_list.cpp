// Folder listings over a listing data connection: LIST/NLST parsed into item
// records, and a typed command's output handed back line by line.
#include "net/FTP.h"

#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "prefs/Preferences.h"
#include "remote/ServerEncoding.h"
#include "core/StringUtilities.h"
#include "core/Transcript.h"

#include <boost/format.hpp>

#include <cstring>

namespace {

constexpr SInt32 kDataBufferSize = 65536;
constexpr UInt32 kLateTicks = 1200;
constexpr UInt32 kWindowsNTDrainTicks = 600;
constexpr UInt32 kDrainTicks = 1800;

SInt32 sListingEntryLimit = FTP::kMaxListingEntries;

}  // namespace

void FTP::set_listing_entry_limit_for_testing(SInt32 limit) {
  sListingEntryLimit = limit > 0 ? limit : kMaxListingEntries;
}

SInt16 FTP::reply_while_awaiting_data() {
  if (fAuthenticated) return kLineIncomplete;
  SInt16 status = get_reply();
  if (status != 0) return status;
  return fReplyCode / 100 == 1 ? SInt16(kLineIncomplete) : SInt16(0);
}

SInt16 FTP::data_reply_failure(bool for_listing) {
  close_data_connection(for_listing);
  SInt16 failure = transfer_reply_failure();
  // The attempt counts as failed for the choice of mode, but the server's
  // answer ends the operation at once, with its text.
  fDataLogic.Failed(failure, fReplyText, fDataPort);
  return failure;
}

SInt16 FTP::listing_last_line(char* line) {
  size_t length = 0;
  bool cut = false;
  for (;;) {
    char bytes[1024];
    UInt32 count = sizeof bytes;
    if (fListingData->Read(bytes, &count) != 0 || count == 0) break;
    size_t taken = std::min<size_t>(count, kLineSize - length);
    std::memcpy(line + length, bytes, taken);
    length += taken;
    if (taken < count) cut = true;
  }
  if (length > 0 && line[length - 1] == '\r') --length;
  line[length] = '\0';
  if (length == 0) return kLineIncomplete;
  return cut ? kLineTooLong : 0;
}

bool FTP::reply_says_cannot_connect(const char* reply) {
  return findText("Cannot connect to", reply, true, true) >= 0;
}

SInt16 FTP::attempt_deadline(SInt16* step, SInt16 abort_step, bool for_listing) {
  UInt32 deadline = 0;
  if (!fDataLogic.TimedOut(&deadline)) {
    wake_at(deadline);
    return kProtocolWaiting;
  }
  fSteps[kStepOpenData] = 0;
  close_data_connection(for_listing);
  fDataLogic.Failed(kDataConnectTimeout, "", fDataPort);
  *step = abort_step;
  return 0;
}

bool FTP::attempt_retry(SInt16 status, bool close, bool for_listing, SInt16* result) {
  fSteps[kStepOpenData] = 0;
  if (close) close_data_connection(for_listing);
  fDataLogic.Failed(status, fReplyText, fDataPort);
  char text[DataConnectionLogic::kErrorTextSize];
  SInt16 first = status;
  if (fDataLogic.ShouldRetry(!is_connected(), &first, text)) return true;
  *result = first;
  return false;
}

SInt16 FTP::attempt_abort(SInt16* step, SInt16 retry_step, bool* again) {
  *again = false;
  SInt16 status = abort();
  if (status == kProtocolWaiting) return status;
  if (status == 0) {
    SInt16 first = 0;
    char text[DataConnectionLogic::kErrorTextSize];
    if (fDataLogic.ShouldRetry(!is_connected(), &first, text)) {
      *step = retry_step;
      *again = true;
      return 0;
    }
    return first != 0 ? first : SInt16(kFTPErrorUnexpectedReply);
  }
  close_session();
  wake_now();
  SInt16 first = 0;
  char text[DataConnectionLogic::kErrorTextSize];
  fDataLogic.FirstError(&first, text);
  return first != 0 ? first : status;
}

SInt16 FTP::listing_getline(char* line) {
  // The protected data channel is not available: a session whose data must
  // be protected never reads listing bytes as clear text.
  if (fSecurityMechanism != 0 && fDataProtLevel != 0) return kFTPErrorProtectionUnavailable;
  return fListingData->Getline(line, kLineSize);
}

SInt16 FTP::list_setup(RecordList* items) {
  SInt16& step = fSteps[kStepListSetup];
  if (!fListingData || !fControl) return finish(kStepListSetup, kFTPErrorConnectionLost);
  for (;;) {
    switch (step) {
      case 0: {
        fListDashAlRefused = false;
        fFirstListingLine = true;
        fListingReplySeen = false;
        SInt16 status = type(false, false);
        if (status == kProtocolWaiting) return status;
        if (status != 0) return finish(kStepListSetup, status);
        init_item(&fListingEntry);
        fListingEntry.connection_kind = fRequestedMechanism;
        fListingEntry.protection = (fCommandProtLevel >= 2 && fDataProtLevel >= 2) ? 1 : 0;
        step = 2;
        break;
      }
      case 2:
        fDataLogic.BeginTransfer();
        step = 1;
        break;
      case 1: {
        SInt16 status = open_data_connection(kDataBufferSize, true);
        if (status == 0) {
          step = 3;
          break;
        }
        if (status == kProtocolWaiting) {
          if (attempt_deadline(&step, 5, true) == kProtocolWaiting) return kProtocolWaiting;
          break;
        }
        SInt16 result;
        if (attempt_retry(status, false, true, &result)) break;
        return finish(kStepListSetup, result);
      }
      case 3: {
        if (fKnownLongFormat && fListingParser->GaveUp()) fKnownLongFormat = false;
        SInt16 status;
        if (fKnownLongFormat && (fServerType == kServerUnix || fServerType == kServerWindowsNT) &&
            UnixListDashAL.Get() && !fListDashAlRefused) {
          status = send_ftp_cmd("LIST -al", nullptr);
          fListDashAlSent = true;
        } else {
          status = send_ftp_cmd(fKnownLongFormat ? "LIST" : "NLST", nullptr);
          fListDashAlSent = false;
        }
        if (status != 0) return finish(kStepListSetup, status);
        step = 4;
        break;
      }
      case 4: {
        SInt16 status = get_reply();
        if (status == kLineIncomplete) {
          if (attempt_deadline(&step, 5, true) == kProtocolWaiting) return kProtocolWaiting;
          break;
        }
        if (status != 0) return finish(kStepListSetup, status);
        bool late = TickCount() - fLastDataOpenTime > kLateTicks;
        SInt16 result;
        if (fListDashAlSent && fReplyCode / 100 == 5 && !late) {
          fListDashAlRefused = true;
          close_data_connection(true);
          step = 2;
          break;
        }
        if (fReplyCode / 100 == 1) {
          step = 6;
          break;
        }
        if (std::strstr(fReplyText, "%RMS-E-FNF, file not found") != nullptr) {
          close_data_connection(true);
          return finish(kStepListSetup, 0);
        }
        if (fReplyCode == 550 && !fDataLogic.IsPassive() && reply_says_cannot_connect(fReplyText)) {
          if (attempt_retry(kFTPErrorActiveConnectFailed, true, true, &result)) {
            step = 1;
            break;
          }
          return finish(kStepListSetup, result);
        }
        if ((fReplyCode == 550 && !late && findTextCaseless(fReplyText, "timeout") == nullptr) ||
            fReplyCode == 501) {
          close_data_connection(true);
          return finish(kStepListSetup, 0);
        }
        if (attempt_retry(kFTPErrorUnexpectedReply, true, true, &result)) {
          step = 1;
          break;
        }
        return finish(kStepListSetup, result);
      }
      case 5: {
        bool again;
        SInt16 status = attempt_abort(&step, 1, &again);
        if (status == kProtocolWaiting) return status;
        if (again) break;
        return finish(kStepListSetup, status);
      }
      case 6: {
        if (fListingData->Connected() || (fListingReplySeen && fListingData->Disconnected())) {
          fDataLogic.Succeeded();
          fListingLineTime = TickCount();
          step = 7;
          break;
        }
        if (!fListingReplySeen) {
          SInt16 reply = reply_while_awaiting_data();
          if (reply == 0 && fReplyCode / 100 == 2) {
            fListingReplySeen = true;
            break;
          }
          if (reply == 0) return finish(kStepListSetup, data_reply_failure(true));
          if (reply != kLineIncomplete) return finish(kStepListSetup, reply);
        }
        if (attempt_deadline(&step, 5, true) == kProtocolWaiting) return kProtocolWaiting;
        break;
      }
      case 7:
      case 9: {
        const bool draining = step == 9;
        for (int lines = 0;; ++lines) {
          if (lines == kListingLinesPerStep) {
            // More may be waiting: the event loop runs before the next batch.
            wake_now();
            return kProtocolWaiting;
          }
          bool disconnected = fListingData->Disconnected();
          char line[kLineSize + 1];
          SInt16 status = listing_getline(line);
          if (status == kLineIncomplete && disconnected) status = listing_last_line(line);
          if (status == kLineIncomplete) {
            if (disconnected) {
              close_data_connection(true);
              if (!draining) {
                step = 8;
                break;
              }
              return finish_listing();
            }
            if (!draining && !fListingReplySeen) {
              SInt16 reply = reply_while_awaiting_data();
              if (reply == kLineIncomplete) return kProtocolWaiting;
              if (reply != 0) return finish(kStepListSetup, reply);
              if (fReplyCode / 100 != 2 && fReplyCode != 550)
                return finish(kStepListSetup, data_reply_failure(true));
              if (fReplyCode == 550) {
                // As when it comes after the data: what follows is not the listing.
                close_data_connection(true);
                fListingLineTime = TickCount();
                step = 9;
                break;
              }
              fListingReplySeen = true;
              fListingLineTime = TickCount();
            }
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
                step = 8;
                break;
              }
              return finish_listing();
            }
            wake_at(fListingLineTime + limit);
            return kProtocolWaiting;
          }
          if (status != 0 && status != kLineTooLong) return finish(kStepListSetup, status);
          if (!draining && items->count >= sListingEntryLimit) {
            step = 10;
            break;
          }
          try {
            transcript_printf("%s\n", ServerEncodingToUTF8(line).c_str());
            copyCStringBounded(fListingEntry.name, line, sizeof fListingEntry.name);
            fListingParser->Parse(&fListingEntry, fKnownLongFormat, fFirstListingLine, PreferredEncoding.Get(),
                                  LowerCaseVMSNames.Get(), !ShowVMSVersionNumbers.Get());
            if (draining || fListingReplySeen) fListingLineTime = TickCount();
            if (draining) {
              fFirstListingLine = false;
            } else if (fListingEntry.name[0] != 0) {
              OSErr appended = append_item(items, &fListingEntry, 0);
              if (appended != 0) ThrowWithReport(OSError(appended));
              fFirstListingLine = false;
            }
          } catch (...) {
            SInt16 result = SInt16(LogCurrentExceptionAndGetStatus());
            if (!draining) close_session();
            return finish(kStepListSetup, result);
          }
        }
        break;
      }
      case 10: {
        // Stopped at the limit: the server is told to end the transfer, so
        // that its final reply is not taken for the next command's.
        SInt16 status = abort();
        if (status == kProtocolWaiting) return status;
        if (status != 0) close_session();
        copyCStringBounded(fReplyText,
                           (boost::format(Localize("The listing has more than %1% entries; the rest was not read.",
                                                   "FTP error: a listing longer than any real folder")) %
                            sListingEntryLimit)
                               .str()
                               .c_str(),
                           sizeof fReplyText);
        return finish(kStepListSetup, kFTPErrorListingTooLong);
      }
      case 8: {
        if (!fListingReplySeen) {
          SInt16 status = get_reply();
          if (status == kLineIncomplete) return kProtocolWaiting;
          if (status != 0) return finish(kStepListSetup, status);
        }
        fListingReplySeen = false;
        switch (fReplyCode) {
          case 226:
          case 250:
            return finish_listing();
          case 425:
            return finish(kStepListSetup,
                          fDataLogic.IsPassive() ? kFTPErrorPassiveConnectFailed : kFTPErrorActiveConnectFailed);
          case 426:
          case 451:
            return finish(kStepListSetup, kFTPErrorTransferFailed);
          case 550:
            close_data_connection(true);
            fListingLineTime = TickCount();
            step = 9;
            break;
          default:
            return finish(kStepListSetup, kFTPErrorUnexpectedReply);
        }
        break;
      }
      default:
        return finish(kStepListSetup, kProtocolBadStep);
    }
  }
}

SInt16 FTP::finish_listing() {
  if (fKnownLongFormat && fListingParser->GaveUp()) {
    fKnownLongFormat = false;
    return finish(kStepListSetup, kFTPErrorListingUnreadable);
  }
  return finish(kStepListSetup, 0);
}

SInt16 FTP::list_read(const char* command, std::optional<std::string>* out) {
  SInt16& step = fSteps[kStepListRead];
  out->reset();
  if (!fListingData || !fControl) return finish(kStepListRead, kFTPErrorConnectionLost);
  auto deliver = [&](const char* line) -> SInt16 {
    try {
      std::string text = ServerEncodingToUTF8(line);
      if (text.size() > kLineSize) text.resize(kLineSize);
      transcript_printf("%s\n", text.c_str());
      *out = text + "\n";
    } catch (...) {
      SInt16 result = SInt16(LogCurrentExceptionAndGetStatus());
      close_session();
      return finish(kStepListRead, result);
    }
    return kProtocolWaiting;
  };
  for (;;) {
    switch (step) {
      case 0: {
        fListingReplySeen = false;
        SInt16 status = type(false, false);
        if (status == kProtocolWaiting) return status;
        if (status != 0) return finish(kStepListRead, status);
        step = 2;
        break;
      }
      case 2:
        fDataLogic.BeginTransfer();
        step = 1;
        break;
      case 1: {
        SInt16 status = open_data_connection(kDataBufferSize, true);
        if (status == 0) {
          step = 3;
          break;
        }
        if (status == kProtocolWaiting) {
          if (attempt_deadline(&step, 5, true) == kProtocolWaiting) return kProtocolWaiting;
          break;
        }
        SInt16 result;
        if (attempt_retry(status, false, true, &result)) break;
        return finish(kStepListRead, result);
      }
      case 3: {
        SInt16 status = send_ftp_cmd(command, nullptr);
        if (status != 0) return finish(kStepListRead, status);
        step = 4;
        break;
      }
      case 4: {
        SInt16 status = get_reply();
        if (status == kLineIncomplete) {
          if (attempt_deadline(&step, 5, true) == kProtocolWaiting) return kProtocolWaiting;
          break;
        }
        if (status != 0) return finish(kStepListRead, status);
        bool late = TickCount() - fLastDataOpenTime > kLateTicks;
        SInt16 result;
        if (fReplyCode / 100 == 1) {
          step = 6;
          break;
        }
        if (std::strstr(fReplyText, "%RMS-E-FNF, file not found") != nullptr ||
            (fReplyCode == 550 && !late && findTextCaseless(fReplyText, "timeout") == nullptr &&
             !(!fDataLogic.IsPassive() && reply_says_cannot_connect(fReplyText))) ||
            fReplyCode == 501) {
          close_data_connection(true);
          return finish(kStepListRead, 0);
        }
        SInt16 failure = (fReplyCode == 550 && !fDataLogic.IsPassive() && reply_says_cannot_connect(fReplyText))
                             ? SInt16(kFTPErrorActiveConnectFailed)
                             : SInt16(kFTPErrorUnexpectedReply);
        if (attempt_retry(failure, true, true, &result)) {
          step = 1;
          break;
        }
        return finish(kStepListRead, result);
      }
      case 5: {
        bool again;
        SInt16 status = attempt_abort(&step, 1, &again);
        if (status == kProtocolWaiting) return status;
        if (again) break;
        return finish(kStepListRead, status);
      }
      case 6: {
        if (fListingData->Connected() || (fListingReplySeen && fListingData->Disconnected())) {
          fDataLogic.Succeeded();
          fListingLineTime = TickCount();
          step = fListingReplySeen ? 9 : 7;
          fListingReplySeen = false;
          break;
        }
        if (!fListingReplySeen) {
          SInt16 reply = reply_while_awaiting_data();
          if (reply == 0 && (fReplyCode == 226 || fReplyCode == 250)) {
            fListingReplySeen = true;
            break;
          }
          if (reply == 0) return finish(kStepListRead, data_reply_failure(true));
          if (reply != kLineIncomplete) return finish(kStepListRead, reply);
        }
        if (attempt_deadline(&step, 5, true) == kProtocolWaiting) return kProtocolWaiting;
        break;
      }
      case 7:
      case 9: {
        const bool draining = step == 9;
        bool disconnected = fListingData->Disconnected();
        char line[kLineSize + 1];
        SInt16 status = listing_getline(line);
        if (status == kLineIncomplete && disconnected) status = listing_last_line(line);
        if (status == 0 || status == kLineTooLong) {
          if (draining) fListingLineTime = TickCount();
          if (line[0] != 0) return deliver(line);
          if (draining) return kProtocolWaiting;
        } else if (status != kLineIncomplete) {
          return finish(kStepListRead, status);
        } else if (disconnected) {
          close_data_connection(true);
          if (draining) return finish(kStepListRead, 0);
          step = 8;
          break;
        }
        if (draining) {
          UInt32 limit = fServerType == kServerWindowsNT ? kWindowsNTDrainTicks : kDrainTicks;
          if (TickCount() - fListingLineTime > limit) {
            close_data_connection(true);
            return finish(kStepListRead, 0);
          }
          wake_at(fListingLineTime + limit);
          return kProtocolWaiting;
        }
        if (fAuthenticated) return kProtocolWaiting;
        // The final reply may come before the data has ended.
        status = get_reply();
        if (status == kLineIncomplete) return kProtocolWaiting;
        if (status != 0) return finish(kStepListRead, status);
        if (fReplyCode == 226 || fReplyCode == 250) {
          fListingLineTime = TickCount();
          step = 9;
          break;
        }
        close_data_connection(true);
        if (fReplyCode == 425)
          return finish(kStepListRead,
                        fDataLogic.IsPassive() ? kFTPErrorPassiveConnectFailed : kFTPErrorActiveConnectFailed);
        if (fReplyCode == 426 || fReplyCode == 451) return finish(kStepListRead, kFTPErrorTransferFailed);
        return finish(kStepListRead, kFTPErrorUnexpectedReply);
      }
      case 8: {
        SInt16 status = get_reply();
        if (status == kLineIncomplete) return kProtocolWaiting;
        if (status != 0) return finish(kStepListRead, status);
        if (fReplyCode == 226 || fReplyCode == 250) return finish(kStepListRead, 0);
        if (fReplyCode == 425)
          return finish(kStepListRead,
                        fDataLogic.IsPassive() ? kFTPErrorPassiveConnectFailed : kFTPErrorActiveConnectFailed);
        if (fReplyCode == 426 || fReplyCode == 451) return finish(kStepListRead, kFTPErrorTransferFailed);
        return finish(kStepListRead, kFTPErrorUnexpectedReply);
      }
      default:
        return finish(kStepListRead, kProtocolBadStep);
    }
  }
}
