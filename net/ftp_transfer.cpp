// File transfers over the file-data connection: RETR with a restart offset,
// STOR/STOU with a resume point, the upload's blocks and final reply, and
// PWD tickles that keep an idle control connection alive.
#include "net/FTP.h"

#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "core/NumberUtilities.h"
#include "prefs/Preferences.h"
#include "remote/ServerEncoding.h"
#include "core/StringUtilities.h"
#include "core/Transcript.h"

#include <boost/format.hpp>

#include <cstring>

namespace {

constexpr SInt32 kDataBufferSize = 65536;
constexpr UInt32 kTickleTicks = 7200;
constexpr UInt32 kWindowsNTDrainTicks = 600;
constexpr UInt32 kDrainTicks = 1800;

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

// The digits right before position end of text, or nothing.
bool DigitsBefore(const char* text, const char* end, UInt64* value) {
  const char* p = end;
  while (p > text && IsDigitChar(p[-1])) --p;
  if (p == end) return false;
  *value = parseUnsigned64(std::string(p, size_t(end - p)).c_str());
  return true;
}

}  // namespace

UInt64 FTP::parse_byte_count(const char* reply) {
  UInt64 value = 0;
  if (const char* bytes = std::strstr(reply, " bytes")) return DigitsBefore(reply, bytes, &value) ? value : 0;
  if (const char* k = std::strstr(reply, "k)")) return DigitsBefore(reply, k, &value) ? value * 1024 : 0;
  return 0;
}

SInt16 FTP::tickle() {
  if (!TickleDuringTransfers.Get() || control_private() || TickCount() - fTickleTime <= kTickleTicks) return 0;
  SInt16 status = send_ftp_cmd("PWD", nullptr);
  if (status != 0) return status;
  ++fTicklesOutstanding;
  fTickleTime = TickCount();
  return 0;
}

SInt16 FTP::file_data_read(UInt8* buffer, UInt32* count) {
  // The protected data channel is not available: protected data is never
  // taken as clear bytes.
  if (fSecurityMechanism != 0 && fDataProtLevel != 0) return kFTPErrorProtectionUnavailable;
  return fFileData->Read(buffer, count);
}

SInt16 FTP::ftp_retrieve(const char* name, bool binary, bool macbinary, UInt8* buffer, UInt64 restart_offset,
                         UInt64* length, UInt64* announced_size, SInt64* modification_date, bool prepared) {
  SInt16& step = fSteps[kStepRetrieve];
  // However large the caller's buffer, one call takes a bounded amount.
  const UInt64 room_given = std::min<UInt64>(*length, kDownloadBytesPerStep);
  UInt64 delivered = 0;
  *length = 0;
  *announced_size = 0;
  if (modification_date != nullptr) *modification_date = 0;
  if (!fFileData || !fControl) return finish(kStepRetrieve, kFTPErrorConnectionLost);
  auto end = [&](SInt16 result) { return finish(kStepRetrieve, result); };
  // The retry rule; a prepared download has no attempts of its own to retry.
  auto retry = [&](SInt16 failure, SInt16* result) -> bool {
    *result = failure;
    if (!prepared && attempt_retry(failure, false, false, result)) {
      step = 4;
      return true;
    }
    return false;
  };
  for (;;) {
    switch (step) {
      case 0:
        fBytesTransferred = 0;
        fDownloadDate = 0;
        fRestartFrom = 0;
        fResumeTotal = -1;
        fResumeRefusal.clear();  // no stale reason when this retrieve fails early
        if (prepared) {
          checked_restart_offset(name, 0, -1, 0);
          fSteps[kStepSendTransfer] = 0;
          step = 8;
          break;
        }
        {
          SInt16 status = type(binary, macbinary);
          if (status == kProtocolWaiting) return status;
          if (status != 0) return end(status);
        }
        step = 1;
        break;
      case 1: {
        fSizeKnown = false;
        fAnnouncedSize = -1;
        UInt64 size = 0;
        SInt16 status = this->size(name, &size);
        if (status == kProtocolWaiting) return status;
        if (status == 0) {
          fSizeKnown = true;
          fAnnouncedSize = SInt64(size & 0x7FFFFFFFFFFFFFFFull);
          *announced_size = UInt64(fAnnouncedSize);
        }
        step = 2;
        break;
      }
      case 2: {
        SInt64 date = 0;
        SInt16 status = mdtm(name, &date);
        if (status == kProtocolWaiting) return status;
        fDownloadDate = status == 0 ? UInt64(date) : ~UInt64(0);
        if (modification_date != nullptr) *modification_date = SInt64(fDownloadDate);
        step = 3;
        break;
      }
      case 3: {
        // The whole file's size, from the server or from the caller's record
        // of it, tells whether the server continued where it was asked to.
        const UInt64 expected_size = fExpectedSize;
        fRestartFrom = checked_restart_offset(name, restart_offset, fSizeKnown ? fAnnouncedSize : -1,
                                              SInt64(fDownloadDate));
        if (fRestartFrom != 0 && binary && !macbinary) {
          if (fSizeKnown)
            fResumeTotal = fAnnouncedSize;
          else if (expected_size != 0)
            fResumeTotal = SInt64(expected_size & 0x7FFFFFFFFFFFFFFFull);
        }
        fDataLogic.BeginTransfer();
        step = 4;
        break;
      }
      case 4: {
        SInt16 status = open_data_connection(kDataBufferSize, false);
        if (status == 0) {
          step = fRestartFrom != 0 ? 5 : 7;
          break;
        }
        if (status == kProtocolWaiting) {
          if (attempt_deadline(&step, 10, false) == kProtocolWaiting) return kProtocolWaiting;
          break;
        }
        SInt16 result;
        if (retry(status, &result)) break;
        return end(result);
      }
      case 5: {
        char argument[32];
        std::snprintf(argument, sizeof argument, "%llu", static_cast<unsigned long long>(fRestartFrom));
        SInt16 status = send_ftp_cmd("REST ", argument);
        if (status != 0) return end(status);
        fBytesTransferred += fRestartFrom;
        step = 6;
        break;
      }
      case 6: {
        SInt16 status = get_reply();
        if (status == kLineIncomplete) return kProtocolWaiting;
        if (status != 0) return end(status);
        if (fReplyCode == 350) {
          step = 7;
          break;
        }
        close_data_connection(false);
        return end(fReplyCode == 421 ? kFTPErrorServiceNotAvailable : kFTPErrorUnexpectedReply);
      }
      case 7: {
        SInt16 status = send_ftp_cmd_encoded("RETR ", name);
        if (status != 0) return end(status);
        fTickleTime = TickCount();
        fTicklesOutstanding = 0;
        fFinalReplySeen = false;
        step = 9;
        break;
      }
      case 8: {
        char host[32];
        formatIPv4(fDataAddress, host, sizeof host);
        SInt16 status = connect_data_stream(false, kDataBufferSize, host, fDataPort, 0, true);
        if (status != 0) return end(status);
        fSizeKnown = false;
        fAnnouncedSize = -1;
        step = 9;
        break;
      }
      case 9: {
        SInt16 status = get_reply();
        if (status == kLineIncomplete) {
          if (prepared) return kProtocolWaiting;
          if (attempt_deadline(&step, 10, false) == kProtocolWaiting) return kProtocolWaiting;
          break;
        }
        if (status != 0) return end(status);
        SInt16 result;
        switch (fReplyCode) {
          case 125:
          case 150:
            if (!fSizeKnown) {
              fAnnouncedSize = SInt64(parse_byte_count(fReplyText) & 0x7FFFFFFFFFFFFFFFull);
              *announced_size = UInt64(fAnnouncedSize);
            }
            step = prepared ? 12 : 11;
            break;
          case 450:
          case 553:
            close_data_connection(false);
            return end(fReplyCode == 553 || reply_says_permission_denied(fReplyText, name) ? kFTPErrorPermissionDenied
                                                                                           : kFTPErrorTransferFailed);
          case 550:
            close_data_connection(false);
            if (!fDataLogic.IsPassive() && reply_says_cannot_connect(fReplyText)) {
              if (retry(kFTPErrorActiveConnectFailed, &result)) break;
              return end(result);
            }
            return end(reply_says_permission_denied(fReplyText, name) ? kFTPErrorPermissionDenied
                                                                      : kFTPErrorTransferFailed);
          default:
            close_data_connection(false);
            if (retry(fReplyCode == 421 ? kFTPErrorServiceNotAvailable : kFTPErrorUnexpectedReply, &result)) break;
            return end(result);
        }
        break;
      }
      case 10: {
        bool again;
        SInt16 status = attempt_abort(&step, 4, &again);
        if (status == kProtocolWaiting) return status;
        if (again) break;
        return end(status);
      }
      case 11: {
        if (fFileData->Connected()) {
          fDataLogic.Succeeded();
          step = 12;
          break;
        }
        SInt16 reply = reply_while_awaiting_data();
        if (reply == 0 && (fReplyCode == 200 || fReplyCode == 226 || fReplyCode == 250)) {
          // Done on the server's side: what comes on the data connection is read until it closes.
          fDataLogic.Succeeded();
          fFinalReplyTime = TickCount();
          fFinalReplySeen = true;
          step = 14;
          break;
        }
        if (reply == 0) return end(data_reply_failure(false));
        if (reply != kLineIncomplete) return end(reply);
        if (attempt_deadline(&step, 10, false) == kProtocolWaiting) return kProtocolWaiting;
        break;
      }
      case 12: {
        SInt16 status = tickle();
        if (status != 0) return end(status);
        bool disconnected = fFileData->Disconnected();
        // Fill the caller's buffer from what has arrived: fewer, larger writes.
        UInt32 count = 0;
        do {
          count = UInt32(std::min<UInt64>(room_given - delivered, 0x7FFFFFFF));
          if (count == 0) break;
          status = file_data_read(buffer + delivered, &count);
          if (status != 0) {
            if (disconnected && delivered == 0) break;
            return end(status);
          }
          delivered += count;
          fBytesTransferred += count;
          *length = delivered;
        } while (count > 0);
        if (past_resume_total()) {
          step = 15;
          break;
        }
        if (delivered > 0) {
          // A full batch: more may be waiting, after the event loop has run.
          if (delivered == room_given) wake_now();
          return kProtocolWaiting;
        }
        if (disconnected) {
          close_data_connection(false);
          step = 13;
          break;
        }
        if (fAuthenticated) return kProtocolWaiting;
        status = get_reply();
        if (status == kLineIncomplete) return kProtocolWaiting;
        if (status != 0) return end(status);
        if (fReplyCode == 257 || fReplyCode == 251) {
          if (fTicklesOutstanding == 0) {
            close_data_connection(false);
            return end(kFTPErrorUnexpectedReply);
          }
          --fTicklesOutstanding;
          return kProtocolWaiting;
        }
        if (fReplyCode == 200 || fReplyCode == 226 || fReplyCode == 250) {
          fFinalReplyTime = TickCount();
          fFinalReplySeen = true;
          step = 14;
          break;
        }
        close_data_connection(false);
        return end(transfer_reply_failure());
      }
      case 13: {
        SInt16 status = get_reply();
        if (status == kLineIncomplete) return kProtocolWaiting;
        if (status != 0) return end(status);
        if (fReplyCode == 257 || fReplyCode == 251) {
          if (fTicklesOutstanding == 0) return end(kFTPErrorUnexpectedReply);
          --fTicklesOutstanding;
          if (fFinalReplySeen && fTicklesOutstanding == 0) return end(download_complete(binary, macbinary));
          return kProtocolWaiting;
        }
        if (fReplyCode == 200 || fReplyCode == 226 || fReplyCode == 250) {
          fFinalReplySeen = true;
          if (fTicklesOutstanding == 0) return end(download_complete(binary, macbinary));
          return kProtocolWaiting;
        }
        return end(transfer_reply_failure());
      }
      case 14: {
        while (fTicklesOutstanding > 0) {
          SInt16 status = get_reply();
          if (status == kLineIncomplete) break;
          if (status != 0) return end(status);
          if (fReplyCode != 257 && fReplyCode != 251) {
            close_data_connection(false);
            return end(kFTPErrorUnexpectedReply);
          }
          --fTicklesOutstanding;
        }
        bool disconnected = fFileData->Disconnected();
        UInt32 count = UInt32(std::min<UInt64>(room_given - delivered, 0x7FFFFFFF));
        SInt16 status = fFileData->Read(buffer + delivered, &count);
        if (status == 0) {
          delivered += count;
          fBytesTransferred += count;
          *length = delivered;
          if (count > 0) fFinalReplyTime = TickCount();
          if (past_resume_total()) {
            step = 15;
            break;
          }
        }
        UInt32 limit = fServerType == kServerWindowsNT ? kWindowsNTDrainTicks : kDrainTicks;
        if (status == 0 && fTicklesOutstanding > 0) {
          if (fServerType != kServerWindowsNT) return kProtocolWaiting;
          if (TickCount() - fFinalReplyTime <= limit) {
            wake_at(fFinalReplyTime + limit);
            return kProtocolWaiting;
          }
          transcript_printf(
              "ftp_retrieve: timeout waiting for Win NT tickle replies, tickle_commands_outstanding == %d, "
              "TickCount() - ftp_retr_gotstatus == %ld\n",
              int(fTicklesOutstanding), long(TickCount() - fFinalReplyTime));
        }
        bool closed = disconnected;
        if (!closed && binary && !macbinary && fAnnouncedSize > 0 && fBytesTransferred == UInt64(fAnnouncedSize)) {
          if (TickCount() - fFinalReplyTime > limit) {
            closed = true;
          } else if (delivered == 0) {
            wake_at(fFinalReplyTime + limit);
          }
        }
        if (status != 0) {
          if (!disconnected) return kProtocolWaiting;
          return end(status);
        }
        if (delivered > 0) return kProtocolWaiting;
        if (closed) {
          close_data_connection(false);
          return end(download_complete(binary, macbinary));
        }
        return kProtocolWaiting;
      }
      case 15: {
        // More than the whole file came: the server ignored the restart
        // point. The rest is not waited for.
        SInt16 status = abort();
        if (status == kProtocolWaiting) return status;
        if (status != 0) close_session();
        return end(download_complete(binary, macbinary));
      }
      default:
        transcript_printf("ftp_retrieve_state == %d (should be unreachable)\n", int(step));
        return end(kProtocolBadStep);
    }
  }
}

SInt16 FTP::transfer_reply_failure() const {
  switch (fReplyCode) {
    case 425:
      return fDataLogic.IsPassive() ? kFTPErrorPassiveConnectFailed : kFTPErrorActiveConnectFailed;
    case 426:
    case 451:
      return kFTPErrorTransferFailed;
    default:
      return kFTPErrorUnexpectedReply;
  }
}

bool FTP::past_resume_total() const { return fResumeTotal >= 0 && fBytesTransferred > UInt64(fResumeTotal); }

SInt16 FTP::download_complete(bool binary, bool macbinary) {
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
  // has not delivered the file: that is never a finished download.
  if (binary && !macbinary && fAnnouncedSize > 0 && fBytesTransferred < UInt64(fAnnouncedSize)) {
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

SInt16 FTP::ftp_store_setup(const char* name, bool binary, bool macbinary, bool store_unique, bool resume,
                            UInt64* resume_offset) {
  SInt16& step = fSteps[kStepStoreSetup];
  if (store_unique && resume) {
    transcript_printf("ftp_store_setup(store_unique = %d resume_upload = %d) returns -50\n", int(store_unique),
                      int(resume));
    return finish(kStepStoreSetup, paramErr);
  }
  if (resume && (!binary || macbinary)) {
    transcript_printf("ftp_store_setup(binary = %d macbinary = %d resume_upload = %d) returns -50\n", int(binary),
                      int(macbinary), int(resume));
    return finish(kStepStoreSetup, paramErr);
  }
  if (!fFileData || !fControl) return finish(kStepStoreSetup, kFTPErrorConnectionLost);
  auto end = [&](SInt16 result) { return finish(kStepStoreSetup, result); };
  auto retry = [&](SInt16 failure, SInt16* result) -> bool {
    if (attempt_retry(failure, false, false, result)) {
      step = 3;
      return true;
    }
    return false;
  };
  for (;;) {
    switch (step) {
      case 0: {
        fUploadRemoteSize = 0;
        *resume_offset = 0;
        fServerAssignedName[0] = 0;
        fWriteFailure = 0;
        fUploadResumed = false;
        fBytesTransferred = 0;
        fSteps[kStepTransferDone] = 0;
        try {
          fUploadName = name;
        } catch (...) {
          return end(SInt16(LogCurrentExceptionAndGetStatus()));
        }
        SInt16 status = type(binary, macbinary);
        if (status == kProtocolWaiting) return status;
        if (status != 0) return end(status);
        step = resume ? 1 : 2;
        break;
      }
      case 1: {
        UInt64 size = 0;
        SInt16 status = this->size(name, &size);
        if (status == kProtocolWaiting) return status;
        if (status == 0) {
          fUploadRemoteSize = size;
          *resume_offset = size;
        }
        step = 2;
        break;
      }
      case 2:
        fDataLogic.BeginTransfer();
        step = 3;
        break;
      case 3: {
        SInt16 status = open_data_connection(kDataBufferSize, false);
        if (status == 0) {
          step = (resume && fUploadRemoteSize > 0) ? 4 : 6;
          break;
        }
        if (status == kProtocolWaiting) {
          if (attempt_deadline(&step, 8, false) == kProtocolWaiting) return kProtocolWaiting;
          break;
        }
        SInt16 result;
        if (retry(status, &result)) break;
        return end(result);
      }
      case 4: {
        char argument[32];
        std::snprintf(argument, sizeof argument, "%llu", static_cast<unsigned long long>(fUploadRemoteSize));
        SInt16 status = send_ftp_cmd("REST ", argument);
        if (status != 0) return end(status);
        step = 5;
        break;
      }
      case 5: {
        SInt16 status = get_reply();
        if (status == kLineIncomplete) return kProtocolWaiting;
        if (status != 0) return end(status);
        if (fReplyCode == 350) {
          // The server's size is checked once the upload is done: it must
          // have kept the bytes before the restart point.
          fUploadResumed = true;
          fBytesTransferred = fUploadRemoteSize;
          step = 6;
          break;
        }
        close_data_connection(false);
        return end(fReplyCode == 421 ? kFTPErrorServiceNotAvailable : kFTPErrorUnexpectedReply);
      }
      case 6: {
        SInt16 status = send_ftp_cmd_encoded(store_unique ? "STOU " : "STOR ", name);
        if (status != 0) return end(status);
        step = 7;
        break;
      }
      case 7: {
        SInt16 status = get_reply();
        if (status == kLineIncomplete) {
          if (attempt_deadline(&step, 8, false) == kProtocolWaiting) return kProtocolWaiting;
          break;
        }
        if (status != 0) return end(status);
        SInt16 result;
        switch (fReplyCode) {
          case 125:
          case 150:
            if (store_unique && std::strncmp(fReplyText, "FILE: ", 6) == 0) {
              try {
                std::string assigned(fReplyText + 6, strnlen(fReplyText + 6, 255));
                std::string text = EncodingToUTF8(assigned, PreferredEncoding.Get());
                copyCStringBounded(fServerAssignedName, text.c_str(), sizeof fServerAssignedName);
              } catch (...) {
                return end(SInt16(LogCurrentExceptionAndGetStatus()));
              }
            }
            step = 9;
            break;
          case 532:
            return end(kFTPErrorPermissionDenied);
          case 553:
            return end(findTextCaseless(fReplyText, "Filename (accept)") != nullptr ? kFTPErrorFileNameRefused
                                                                                     : kFTPErrorPermissionDenied);
          case 552:
            return end(kFTPErrorStorageFull);
          case 450:
          case 452:
            return end(kFTPErrorTransferFailed);
          case 550:
            if (!fDataLogic.IsPassive() && reply_says_cannot_connect(fReplyText)) {
              if (retry(kFTPErrorActiveConnectFailed, &result)) break;
              return end(result);
            }
            return end(kFTPErrorTransferFailed);
          default:
            if (retry(fReplyCode == 421 ? kFTPErrorServiceNotAvailable : kFTPErrorUnexpectedReply, &result)) break;
            return end(result);
        }
        break;
      }
      case 8: {
        bool again;
        SInt16 status = attempt_abort(&step, 3, &again);
        if (status == kProtocolWaiting) return status;
        if (again) break;
        return end(status);
      }
      case 9: {
        if (fFileData->Connected()) {
          fUploadEnded = false;
          fTickleTime = TickCount();
          fTicklesOutstanding = 0;
          fFinalReplySeen = false;
          fDataLogic.Succeeded();
          return end(0);
        }
        OSErr stream_result = fFileData->Result();
        if (stream_result != 0) {
          SInt16 result;
          if (retry(stream_result, &result)) break;
          return end(result);
        }
        if (attempt_deadline(&step, 8, false) == kProtocolWaiting) return kProtocolWaiting;
        break;
      }
      default:
        return end(kProtocolBadStep);
    }
  }
}

SInt16 FTP::transfer_done(const UInt8* data, UInt64 length, UInt32 permissions, bool finished, char* name,
                          size_t name_capacity, UInt32* uploaded_permissions) {
  (void)permissions;  // the engine leaves permissions as the server sets them
  if (name != nullptr && name_capacity > 0) name[0] = 0;
  if (uploaded_permissions != nullptr) *uploaded_permissions = kPermissionsMarker;
  if (!fFileData || !fControl) return finish(kStepTransferDone, kFTPErrorConnectionLost);
  if (fSteps[kStepTransferDone] == 1) return verify_resumed_upload(name, name_capacity);

  if (length > 0 || (finished && !fUploadEnded && fAuthenticated)) {
    if (fSecurityMechanism != 0 && fDataProtLevel != 0) {
      fWriteFailure = kFTPErrorProtectionUnavailable;
      finished = true;
    } else {
      if (fFileData->Disconnected()) finished = true;
      OSErr written = 0;
      while (length > 0 && written == 0) {
        UInt32 piece = UInt32(std::min<UInt64>(length, 0x40000000));
        written = fFileData->Write(data, piece, finished && piece == length);
        if (written == 0) fBytesTransferred += piece;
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
    if (!fFileData->FlushOutput()) return kProtocolWaiting;
    close_data_connection(false);
  }
  if (!finished) {
    SInt16 status = tickle();
    if (status != 0) return status;
    return kProtocolWaiting;
  }
  fUploadEnded = true;

  SInt16 status = get_reply();
  if (status == kLineIncomplete) {
    if (fWriteFailure != 0) {
      SInt16 failure = fWriteFailure;
      fWriteFailure = 0;
      return failure;
    }
    return kProtocolWaiting;
  }
  if (status != 0) return status;
  auto done = [&]() -> SInt16 {
    SInt16 failure = fWriteFailure;
    fWriteFailure = 0;
    if (failure == 0 && fUploadResumed) {
      fSteps[kStepTransferDone] = 1;
      fUploadReportedName = name != nullptr && name_capacity > 0 ? name : "";
      return verify_resumed_upload(name, name_capacity);
    }
    return failure;
  };
  switch (fReplyCode) {
    case 150:
      return kProtocolWaiting;
    case 257:
    case 251:
      if (fTicklesOutstanding == 0) return kFTPErrorUnexpectedReply;
      --fTicklesOutstanding;
      if (fTicklesOutstanding == 0 && fFinalReplySeen) return done();
      return kProtocolWaiting;
    case 200:
    case 226:
    case 250:
      fFinalReplySeen = true;
      if (name != nullptr && name_capacity > 0) {
        if (fServerAssignedName[0] != 0) {
          copyCStringBounded(name, fServerAssignedName, name_capacity);
        } else if (std::strcmp(fReplyText, "File receive OK.") != 0 && std::strcmp(fReplyText, "Transfer complete.") != 0) {
          try {
            std::string text = EncodingToUTF8(fReplyText, PreferredEncoding.Get());
            copyCStringBounded(name, text.c_str(), name_capacity);
          } catch (...) {
            return SInt16(LogCurrentExceptionAndGetStatus());
          }
        }
      }
      if (fTicklesOutstanding > 0 && fWriteFailure == 0) return kProtocolWaiting;
      return done();
    case 552:
      return kFTPErrorStorageFull;
    case 421:
      return kFTPErrorServiceNotAvailable;
    case 450:
    case 452:
      return kFTPErrorTransferFailed;
    default:
      return kFTPErrorUnexpectedReply;
  }
}

SInt16 FTP::verify_resumed_upload(char* name, size_t name_capacity) {
  UInt64 remote = 0;
  SInt16 status = size(fUploadName.c_str(), &remote);
  if (status == kProtocolWaiting) return status;
  fSteps[kStepTransferDone] = 0;
  fUploadResumed = false;
  if (status == kFTPErrorUnexpectedReply) {
    // The server answered SIZE before the upload: it cannot tell now, which proves nothing either way.
    transcript_printf("The server did not tell the size of the uploaded file: %s\n", fReplyText);
  } else if (status != 0) {
    return status;
  } else if (remote != fBytesTransferred) {
    transcript_printf("After the upload the server holds %llu bytes, not %llu\n", static_cast<unsigned long long>(remote),
                      static_cast<unsigned long long>(fBytesTransferred));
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
  if (name != nullptr && name_capacity > 0) copyCStringBounded(name, fUploadReportedName.c_str(), name_capacity);
  return 0;
}

SInt16 FTP::send_transfer_cmd(bool retrieve, const char* name, bool unique, char* final_reply, size_t reply_capacity) {
  SInt16& step = fSteps[kStepSendTransfer];
  if (!fControl) return finish(kStepSendTransfer, kFTPErrorConnectionLost);
  for (;;) {
    switch (step) {
      case 0: {
        SInt16 status = send_ftp_cmd_encoded(retrieve ? "RETR " : unique ? "STOU " : "STOR ", name);
        if (status != 0) return finish(kStepSendTransfer, status);
        step = 1;
        break;
      }
      case 1:
      case 2: {
        SInt16 status = get_reply();
        if (status == kLineIncomplete) return kProtocolWaiting;
        if (status != 0) return finish(kStepSendTransfer, status);
        if (step == 1 && (fReplyCode == 125 || fReplyCode == 150)) {
          step = 2;
          break;
        }
        if (step == 2 && (fReplyCode == 200 || fReplyCode == 226 || fReplyCode == 250)) {
          if (final_reply != nullptr && reply_capacity > 0) {
            final_reply[0] = 0;
            if (std::strcmp(fReplyText, "File receive OK.") != 0) {
              try {
                std::string text = EncodingToUTF8(fReplyText, PreferredEncoding.Get());
                copyCStringBounded(final_reply, text.c_str(), reply_capacity);
              } catch (...) {
                return finish(kStepSendTransfer, SInt16(LogCurrentExceptionAndGetStatus()));
              }
            }
          }
          return finish(kStepSendTransfer, 0);
        }
        switch (fReplyCode) {
          case 421:
            return finish(kStepSendTransfer, kFTPErrorServiceNotAvailable);
          case 450:
          case 452:
            return finish(kStepSendTransfer, kFTPErrorTransferFailed);
          case 532:
          case 553:
            return finish(kStepSendTransfer, step == 1 ? kFTPErrorPermissionDenied : kFTPErrorUnexpectedReply);
          case 552:
            return finish(kStepSendTransfer, kFTPErrorStorageFull);
          default:
            return finish(kStepSendTransfer, kFTPErrorUnexpectedReply);
        }
      }
      default:
        return finish(kStepSendTransfer, kProtocolBadStep);
    }
  }
}
