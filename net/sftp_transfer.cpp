// Downloads and uploads of the SFTP protocol object: pipelined READ and
// WRITE requests over the one ssh pipe, every answer matched to its request.
#include "net/sftpobj.h"

#include "core/Assertions.h"
#include "core/DateUtilities.h"
#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "core/LocalizedText.h"
#include "core/StringUtilities.h"
#include "files/FileNameExtensions.h"
#include "net/FTP.h"
#include "net/StreamTranscript.h"

#include <boost/format.hpp>

#include <climits>

namespace {

enum : UInt32 {
  SSH2_FXF_READ = 0x01,
  SSH2_FXF_WRITE = 0x02,
  SSH2_FXF_CREAT = 0x08,
  SSH2_FXF_TRUNC = 0x10,
  SSH2_FXF_EXCL = 0x20
};

enum : UInt32 { SSH2_FX_EOF = 1 };

// Answers with no bytes in a row, at the same offset, before the server is
// taken to be unable to send the file: each is asked again.
constexpr UInt32 kMostEmptyAnswers = 8;

// Below this many unwritten bytes the write pump builds the next WRITE.
constexpr UInt32 kPumpLowWater = 1500;

// The bytes a WRITE packet adds around its handle and data: length, type,
// request id, the handle's length, offset and the data's length.
constexpr UInt32 kWriteFraming = 4 + 1 + 4 + 4 + 8 + 4;

std::string OutOfStepText() {
  return Localize("The server answered the file's read requests out of order.",
                  "SFTP: DATA reply for an unexpected request or offset");
}

std::string OversizeDataText() {
  return Localize("The server sent more data than was asked for.", "SFTP: DATA reply longer than the READ asked");
}

std::string EmptyDataText() {
  return Localize("The server answered the file's read requests with no data, again and again.",
                  "SFTP: DATA replies of no bytes that did not end");
}

}  // namespace

// ---- Steps ----------------------------------------------------------------------------------

const char* step_name(SFTP::RetrieveStep step) {
  switch (step) {
    case SFTP::RetrieveStep::kOpenFile: return "open file";
    case SFTP::RetrieveStep::kReadSizeAndDate: return "read size and date";
    case SFTP::RetrieveStep::kReadData: return "read data";
    case SFTP::RetrieveStep::kCloseFile: return "close file";
  }
  return "?";
}

const char* step_name(SFTP::StoreStep step) {
  switch (step) {
    case SFTP::StoreStep::kStart: return "start";
    case SFTP::StoreStep::kOpenFile: return "open file";
    case SFTP::StoreStep::kFindResumeOffset: return "find resume offset";
    case SFTP::StoreStep::kOpenRefused: return "open refused";
  }
  return "?";
}

const char* step_name(SFTP::DoneStep step) {
  switch (step) {
    case SFTP::DoneStep::kSendData: return "send data";
    case SFTP::DoneStep::kSetPermissions: return "set permissions";
    case SFTP::DoneStep::kReadPermissions: return "read permissions";
    case SFTP::DoneStep::kCloseFile: return "close file";
  }
  return "?";
}

// ---- Download -------------------------------------------------------------------------------

// Every failure that ends the download closes the connection: with READs in
// flight the pipe cannot be brought back in step with the replies.
SInt32 SFTP::retrieve_failed(SInt32 status) {
  retrieve_step_.reset();
  close_session();
  return status;
}

SInt16 SFTP::ftp_retrieve(const char* name, bool, bool, UInt8* buffer, UInt64 restart_offset, UInt64* length,
                          UInt64* announced_size, SInt64* modification_date, bool) {
  UInt32 room = UInt32(*length & 0xFFFFFFFFu);
  *length = 0;
  if (announced_size != nullptr) *announced_size = 0;
  if (modification_date != nullptr) *modification_date = 0;
  return guarded(
      retrieve_step_,
      [&]() -> SInt32 {
        return retrieve_steps(name, buffer, room, restart_offset, length, announced_size, modification_date);
      },
      true);
}

SInt32 SFTP::retrieve_steps(const char* name, UInt8* buffer, UInt32 room, UInt64 restart_offset, UInt64* delivered,
                            UInt64* announced_size, SInt64* modification_date) {
  switch (retrieve_step_) {
    case RetrieveStep::kOpenFile: {
      fResumeRefusal.clear();  // no stale reason when this retrieve fails early
      target_path_ = join_path(working_folder_, name);
      SInt32 status = sftp_open(target_path_, SSH2_FXF_READ, SFTPAttributes(), handle_);
      if (status == 1) return 1;
      if (status == kSFTPServerStatus + 2 || status == kSFTPServerStatus + 3) return status;  // no such file, no access
      if (status != 0) return retrieve_failed(status);
      retrieve_step_ = RetrieveStep::kReadSizeAndDate;
      [[fallthrough]];
    }
    case RetrieveStep::kReadSizeAndDate: {
      SFTPAttributes attributes;
      SInt32 status = sftp_fstat(handle_, attributes);
      if (status == 1) return 1;
      // Without a size the READs run the full window ahead; the end-of-file
      // answers end the download whatever their number.
      remote_size_ = SInt64(INT64_MAX);
      SInt64 known_size = -1, known_date = 0;
      if (status == 0) {
        UInt64 size;
        if (attrs_get_size(attributes, &size)) {
          remote_size_ = known_size = SInt64(size);
          if (announced_size != nullptr) *announced_size = size;
        }
        UInt32 mtime;
        if (attrs_get_mtime(attributes, &mtime)) {
          // Local seconds, as every date of the connection objects.
          known_date = utcToLocalSeconds(unix_to_mac_time(mtime));
          if (modification_date != nullptr) *modification_date = known_date;
        }
      } else if (status != kSFTPServerStatus + 4) {
        return retrieve_failed(status);
      }
      transfer_offset_ = next_read_offset_ =
          SInt64(checked_restart_offset(name, restart_offset, known_size, known_date));
      outstanding_reads_.clear();
      discarded_reads_.clear();
      eof_seen_ = false;
      empty_answers_ = 0;
      retrieve_step_ = RetrieveStep::kReadData;
      [[fallthrough]];
    }
    case RetrieveStep::kReadData:
      // The READs that replace the answers taken in one call go out
      // together, in one write to ssh, when the call has taken what is here.
      holding_requests_ = true;
      for (;;) {
        while (!eof_seen_ && outstanding_reads_.size() < outstanding_limit_ &&
               (next_read_offset_ < remote_size_ || outstanding_reads_.empty())) {
          SInt32 status = send_request(SSH2_FXP_READ, [&](mem_buff& packet) {
            packet.put_string(handle_.data(), UInt32(handle_.size()));
            packet.put_u64(UInt64(next_read_offset_));
            packet.put_u32(UInt32(block_size_));
          });
          if (status != 0) return retrieve_failed(status);
          outstanding_reads_.emplace_back(last_id_, next_read_offset_);
          next_read_offset_ += block_size_;
        }
        // A reply is only taken when a whole block fits behind what this
        // call has delivered.
        if (room < UInt32(block_size_)) {
          if (SInt32 status = send_held_requests(); status != 0) return retrieve_failed(status);
          // A full buffer: the replies already read wait in in_buf_, and no
          // socket event may come for them, so the caller is called back at
          // once.
          if (*delivered > 0)
            wake_now();
          else
            cancel_wake();
          return 1;
        }
        ReplyHeader header;
        SInt32 ready = read_reply_header(header, OutOfStepText);
        if (ready == kSFTPIncomplete) {
          if (SInt32 status = send_held_requests(); status != 0) return retrieve_failed(status);
          cancel_wake();
          return 1;
        }
        if (ready != 0) return retrieve_failed(ready);
        const UInt8 type = header.type;
        const UInt32 id = header.id;
        if (outstanding_reads_.empty() || outstanding_reads_.front().first != id) {
          InlineAssertReport("sftp_transfer", __LINE__);
          if (SFTPLogEnabled())
            transcript_printf("SFTP expected id %d, received id %d\n",
                              outstanding_reads_.empty() ? -1 : int(outstanding_reads_.front().first), int(id));
          return retrieve_failed(bad_reply(OutOfStepText()));
        }
        SInt64 request_offset = outstanding_reads_.front().second;
        outstanding_reads_.pop_front();

        // An answer to a READ made before a short reply: its bytes were asked
        // for again, so whatever it says is dropped.
        if (discarded_reads_.erase(id) != 0) {
          in_buf_.end_message();
          if (eof_seen_ && outstanding_reads_.empty()) break;
          continue;
        }

        // Past the end of the file nothing more is delivered: a file that
        // grows meanwhile is read to where it ended.
        if (eof_seen_) {
          in_buf_.end_message();
          if (outstanding_reads_.empty()) break;
          continue;
        }

        if (type == SSH2_FXP_STATUS) {
          UInt32 code = in_buf_.get_u32();
          if (in_buf_.overrun) return retrieve_failed(bad_reply(OutOfStepText()));
          in_buf_.end_message();
          if (SFTPLogEnabled()) transcript_printf("%s %d\n", fx_status_name(code), int(id));
          if (code != SSH2_FX_EOF) return retrieve_failed(server_status(code));
          eof_seen_ = true;
        } else if (type != SSH2_FXP_DATA) {
          return retrieve_failed(bad_reply(OutOfStepText()));
        } else {
          UInt32 n = in_buf_.get_u32();
          if (in_buf_.overrun || n > in_buf_.limit) return retrieve_failed(bad_reply(OutOfStepText()));
          if (SFTPLogEnabled())
            transcript_printf("SSH2_FXP_DATA %d, %lld, %ld\n", int(id), (long long)transfer_offset_, long(n));
          if (request_offset != transfer_offset_) {
            InlineAssertReport("sftp_transfer", __LINE__);
            if (SFTPLogEnabled())
              transcript_printf("SFTP expected offset %lld, received offset %lld\n", (long long)request_offset,
                                (long long)transfer_offset_);
            return retrieve_failed(bad_reply(OutOfStepText()));
          }
          // More than was asked for would run past the caller's buffer.
          if (n > UInt32(block_size_)) return retrieve_failed(bad_reply(OversizeDataText()));
          UInt32 got = n;
          in_buf_.get_bytes(buffer + *delivered, &got);
          *delivered += got;
          transfer_offset_ += got;
          room -= got;
          QUOLT_INLINE_CHECK(in_buf_.limit == 0, "sftp_transfer");
          in_buf_.end_message();
          // No bytes is no end of file (the server says that with its EOF
          // status), only a short answer; a server that never sends any
          // more is not asked forever.
          if (n > 0)
            empty_answers_ = 0;
          else if (++empty_answers_ > kMostEmptyAnswers)
            return retrieve_failed(bad_reply(EmptyDataText()));
          if (n < UInt32(block_size_)) {
            // A short answer is no end of file: the rest of its block is
            // asked for again, and the answers already under way for later
            // offsets are dropped.
            for (const auto& [later_id, later_offset] : outstanding_reads_) discarded_reads_.insert(later_id);
            next_read_offset_ = transfer_offset_;
          }
        }
        // Only answers of dropped READs may still be outstanding here when
        // the end has been seen: they are drained before the close.
        if (eof_seen_ && outstanding_reads_.empty()) break;
      }
      if (SInt32 status = send_held_requests(); status != 0) return retrieve_failed(status);
      retrieve_step_ = RetrieveStep::kCloseFile;
      // A file that ended short of its size fails below: the bytes of this
      // call reach the local part first, so that its resume goes on from
      // all that came.
      if (*delivered > 0 && remote_size_ != SInt64(INT64_MAX) && transfer_offset_ < remote_size_) {
        wake_now();
        return 1;
      }
      [[fallthrough]];
    case RetrieveStep::kCloseFile: {
      SInt32 status = sftp_close(handle_);
      if (status == 1) return 1;
      if (status != 0) return retrieve_failed(status);
      retrieve_step_.reset();
      // The server said end of file before the size it gave: that is not
      // the file, and the download has failed as an FTP one that ends short
      // does. The session is in step and stays.
      if (remote_size_ != SInt64(INT64_MAX) && transfer_offset_ < remote_size_) {
        transcript_printf("The server ended the file after %lld of %lld bytes\n", (long long)transfer_offset_,
                          (long long)remote_size_);
        set_reply_text((boost::format(Localize("The server ended the file after %1% of its %2% bytes.",
                                               "SFTP error: a download that ended short of the file's size")) %
                        transfer_offset_ % remote_size_)
                           .str());
        return kFTPErrorTransferFailed;
      }
      return 0;
    }
  }
  retrieve_step_.reset();
  bad_step(__LINE__);
}

// ---- Upload set-up --------------------------------------------------------------------------

SInt16 SFTP::ftp_store_setup(const char* name, bool, bool, bool store_unique, bool resume, UInt64* resume_offset) {
  QUOLT_ASSERT(!store_unique || !resume);
  return guarded(
      store_step_, [&]() -> SInt32 { return store_setup_steps(name, store_unique, resume, resume_offset); }, true);
}

SInt32 SFTP::store_setup_failed(SInt32 status) {
  store_step_.reset();
  close_session();
  return status;
}

SInt32 SFTP::store_setup_steps(const char* name, bool store_unique, bool resume, UInt64* resume_offset) {
  switch (store_step_) {
    case StoreStep::kStart:
      unique_counter_ = 0;
      *resume_offset = 0;
      store_step_ = StoreStep::kOpenFile;
      [[fallthrough]];
    case StoreStep::kOpenFile: {
      SInt32 status;
      for (;;) {
        store_name_ = name;
        if (store_unique && unique_counter_ > 0) {
          std::string extension = GetExtension(store_name_);
          std::string numbered = extension.empty() ? store_name_ : RemoveExtension(store_name_);
          numbered.append(1, ' ').append(std::to_string(unique_counter_));
          store_name_ = AppendExtension(numbered, extension);
        }
        target_path_ = join_path(working_folder_, store_name_);
        UInt32 flags = SSH2_FXF_WRITE | SSH2_FXF_CREAT;
        if (!resume) flags |= SSH2_FXF_TRUNC;
        if (store_unique) flags |= SSH2_FXF_EXCL;
        status = sftp_open(target_path_, flags, SFTPAttributes(), handle_);
        if (status == 1) return 1;
        // The name is taken: the next number is tried.
        if (!(store_unique && status == kSFTPServerStatus + 4)) break;
        ++unique_counter_;
      }
      if (status == kSFTPServerStatus + 2 || status == kSFTPServerStatus + 3) {
        store_step_.reset();
        return status;
      }
      if (status == kSFTPServerStatus + 4) {
        store_step_ = StoreStep::kOpenRefused;
        return store_refused();
      }
      if (status != 0) return store_setup_failed(status);
      transfer_offset_ = 0;
      outstanding_writes_.clear();
      out_buf_.empty();
      upload_buf_.empty();
      if (!resume) {
        store_step_.reset();
        return 0;
      }
      store_step_ = StoreStep::kFindResumeOffset;
      [[fallthrough]];
    }
    case StoreStep::kFindResumeOffset: {
      SFTPAttributes attributes;
      SInt32 status = sftp_fstat(handle_, attributes);
      if (status == 1) return 1;
      UInt64 size;
      if (status == 0 && attrs_get_size(attributes, &size)) {
        remote_size_ = SInt64(size);
        transfer_offset_ = SInt64(size);
        *resume_offset = size;
      } else if (status != 0 && status != kSFTPServerStatus + 4) {
        return store_setup_failed(status);
      }
      outstanding_writes_.clear();
      out_buf_.empty();
      upload_buf_.empty();
      store_step_.reset();
      return 0;
    }
    case StoreStep::kOpenRefused: return store_refused();
  }
  store_step_.reset();
  bad_step(__LINE__);
}

// The open was refused with the server's failure status: onto a folder, or
// for a reason of the server's own.
SInt32 SFTP::store_refused() {
  SFTPAttributes attributes;
  SInt32 status = sftp_stat(target_path_, attributes);
  if (status == 1) return 1;
  store_step_.reset();
  UInt32 permissions;
  if (status == 0 && attrs_get_permissions(attributes, &permissions) && (permissions & 0xF000) == 0x4000)
    return kSFTPIsAFolder;
  return kSFTPServerStatus + 4;
}

// ---- Upload data ----------------------------------------------------------------------------

SInt32 SFTP::write_pump() {
  for (;;) {
    if (!task_.writable) return 0;
    UInt32 unwritten = out_buf_.unread();
    if (unwritten == 0 && (upload_buf_.unread() == 0 || outstanding_writes_.size() >= outstanding_limit_)) return 0;
    if (unwritten > 0) {
      CFIndex count = CFIndex(unwritten);
      OSStatus status = task_.WriteSome(out_buf_.data + out_buf_.read_pos, &count);
      if (status == EAGAIN) return 0;
      if (status != 0) return status == EPIPE ? kSFTPServerStatus + 7 : status;
      if (count <= 0) return 0;
      out_buf_.read_pos += UInt32(count);
    }
    if (out_buf_.unread() >= kPumpLowWater || upload_buf_.unread() == 0 ||
        outstanding_writes_.size() >= outstanding_limit_)
      continue;
    UInt32 n = upload_buf_.unread() < UInt32(block_size_) ? upload_buf_.unread() : UInt32(block_size_);
    // Appended behind the packets still unwritten.
    UInt32 start = begin_packet(out_buf_, SSH2_FXP_WRITE);
    last_id_ = next_id_++;
    out_buf_.put_u32(last_id_);
    out_buf_.put_string(handle_.data(), UInt32(handle_.size()));
    out_buf_.put_u64(UInt64(transfer_offset_));
    out_buf_.put_u32(n);
    out_buf_.reserve(n);
    UInt32 taken = n;
    upload_buf_.set_limit(n);
    upload_buf_.get_bytes(out_buf_.data + out_buf_.write_pos, &taken);
    upload_buf_.limit = 0;
    out_buf_.write_pos += taken;
    finish_packet(out_buf_, start);
    outstanding_writes_.insert(last_id_);
    transfer_offset_ += n;
    if (SFTPLogEnabled()) transcript_printf("SSH2_FXP_WRITE %d,%d\n", int(last_id_), int(n));
  }
}

SInt32 SFTP::collect_write_acks() {
  for (;;) {
    UInt32 id = 0;
    SInt32 status = get_status(&id);
    if (status == kSFTPIncomplete) return 0;
    if (status != 0) return status;
    if (outstanding_writes_.erase(id) == 0) {
      InlineAssertReport("sftp_transfer", __LINE__);
      return bad_reply(
          Localize("The server acknowledged a write that was not sent.", "SFTP: STATUS for an unknown WRITE"));
    }
  }
}

bool SFTP::data_flushed() {
  if (SInt32 status = collect_write_acks(); status != 0) {
    if (pending_error_ == 0) pending_error_ = status;
    return true;
  }
  if (upload_buf_.unread() >= UInt32(block_size_)) {
    if (SInt32 status = write_pump(); status != 0) {
      if (pending_error_ == 0) pending_error_ = status;
      return true;
    }
  }
  return upload_buf_.unread() < UInt32(block_size_);
}

UInt64 SFTP::data_pending() {
  if (!store_mode_) return 0;
  UInt64 waiting = upload_buf_.unread();
  UInt64 unwritten = out_buf_.unread();
  UInt64 allowance = UInt64(outstanding_limit_) * (handle_.size() + kWriteFraming);
  return unwritten <= allowance ? waiting : waiting + (unwritten - allowance);
}

SInt16 SFTP::transfer_done(const UInt8* data, UInt64 length, UInt32 permissions, bool finished, char* name,
                           size_t name_capacity, UInt32* uploaded_permissions) {
  if (name != nullptr && name_capacity > 0) name[0] = '\0';
  if (uploaded_permissions != nullptr) *uploaded_permissions = 0;
  return guarded(
      done_step_,
      [&]() -> SInt32 {
        switch (done_step_) {
          case DoneStep::kSendData: {
            store_mode_ = true;
            if (SInt32 status = connection_status(); status != 0) return status;
            if (length > 0) {
              if (length > 0xFFFFFFFFu - upload_buf_.unread()) ThrowWithReport(std::bad_alloc());
              upload_buf_.put_bytes(data, UInt32(length));
            }
            // Acknowledgements first: they may open the window the pump needs.
            // Pumping before them could leave data unsent with no WRITE in
            // flight and the writable event already spent, and nothing would
            // ever call again.
            if (SInt32 status = collect_write_acks(); status != 0) return status;
            if (SInt32 status = write_pump(); status != 0) return status;
            // The requests that close the file go out only when ssh can take
            // them: a request sent to a full pipe would fail with EAGAIN.
            if (!finished || out_buf_.unread() > 0 || upload_buf_.unread() > 0 || !outstanding_writes_.empty() ||
                !task_.writable) {
              cancel_wake();
              return 1;
            }
            store_mode_ = false;
            done_step_ = DoneStep::kSetPermissions;
            [[fallthrough]];
          }
          case DoneStep::kSetPermissions:
            if ((permissions & 0xFFFFF000u) == 0xFFFFF000u) {
              SFTPAttributes attributes;
              attrs_set_permissions(attributes, permissions & 0xFFF);
              SInt32 status = sftp_fsetstat(handle_, attributes);
              if (status == 1) return 1;
              if (status != 0) {
                done_step_.reset();
                return status;
              }
            }
            done_step_ = DoneStep::kReadPermissions;
            [[fallthrough]];
          case DoneStep::kReadPermissions: {
            SFTPAttributes attributes;
            SInt32 status = sftp_fstat(handle_, attributes);
            if (status == 1) return 1;
            if (status != 0) {
              done_step_.reset();
              return status;
            }
            UInt32 mode;
            uploaded_permissions_ = attrs_get_permissions(attributes, &mode) ? mode | 0xFFFFF000u : 0;
            done_step_ = DoneStep::kCloseFile;
            [[fallthrough]];
          }
          case DoneStep::kCloseFile: {
            SInt32 status = sftp_close(handle_);
            if (status == 1) return 1;
            done_step_.reset();
            if (status != 0) return status;
            if (name != nullptr && name_capacity > 0) copyCStringBounded(name, store_name_.c_str(), name_capacity);
            if (uploaded_permissions != nullptr) *uploaded_permissions = uploaded_permissions_;
            return 0;
          }
        }
        done_step_.reset();
        InlineAssertReport("sftp_transfer", __LINE__);
        return kSFTPBadReply;
      },
      false);
}
