// The packet layer of the SFTP protocol object: requests built in the
// outgoing buffer and sent to ssh, replies framed and read from what ssh
// writes back, and the request routines the operations are made of.
#include "net/sftpobj.h"

#include "core/Assertions.h"
#include "core/LocalizedText.h"
#include "core/TextEncodings.h"
#include "net/StreamTranscript.h"
#include "prefs/Preferences.h"
#include "remote/ServerEncoding.h"

#include <boost/format.hpp>

// ---- Packet layer ---------------------------------------------------------------------------

SInt32 SFTP::connection_status() {
  // An error recorded by a callback comes first: end_in_callback() also stops ssh, so testing
  // task_.running earlier would report a plain missing connection instead of the cause.
  if (pending_error_ != 0) return pending_error_;
  if (!task_.running) return kSFTPNoConnection;
  // ssh's output can end while the process still counts as running. The status is the one
  // server_status(7) gives, 7 being the protocol's code for a lost connection.
  if (stream_ended_) {
    set_reply_text(Localize("The ssh program ended the connection.", "SFTP: ssh's output ended"));
    return kSFTPServerStatus + 7;
  }
  return 0;
}

// Reads the finished packet back out of out_buf_ to log it, then rewinds and sends it. Everything
// unread in the buffer goes out, so it must hold exactly the one packet.
SInt32 SFTP::send_packet() {
  if (SInt32 status = connection_status(); status != 0) return status;
  UInt32 n = out_buf_.unread();
  UInt32 start = out_buf_.read_pos;
  out_buf_.set_limit(n);
  out_buf_.skip(4);
  UInt8 type = out_buf_.get_u8();
  // INIT carries its protocol version where other requests carry an id, so the default case below
  // logs it as "3".
  UInt32 id = out_buf_.get_u32();
  std::string path, other;
  switch (type) {
    case SSH2_FXP_OPEN:
    case SSH2_FXP_STAT_VERSION_0:
    case SSH2_FXP_SETSTAT:
    case SSH2_FXP_OPENDIR:
    case SSH2_FXP_REMOVE:
    case SSH2_FXP_MKDIR:
    case SSH2_FXP_RMDIR:
    case SSH2_FXP_REALPATH:
    case SSH2_FXP_STAT:
    case SSH2_FXP_READLINK:
      out_buf_.get_string(path);
      transcript_printf("%s %d, %s\n", fxp_type_name(type), int(id), ServerEncodingToUTF8(path).c_str());
      break;
    case SSH2_FXP_RENAME:
      out_buf_.get_string(path);
      out_buf_.get_string(other);
      transcript_printf("%s %d, %s, %s\n", fxp_type_name(type), int(id), ServerEncodingToUTF8(path).c_str(),
                        ServerEncodingToUTF8(other).c_str());
      break;
    case SSH2_FXP_READ:
    case SSH2_FXP_WRITE:
      // A transfer sends one of these for each block, so they are logged just while the SFTP log
      // is on. The handle is skipped, and a WRITE's data is left unread after its length.
      if (SFTPLogEnabled()) {
        out_buf_.skip_string();
        UInt64 offset = out_buf_.get_u64();
        UInt32 length = out_buf_.get_u32();
        transcript_printf("%s %d, %lld, %d\n", fxp_type_name(type), int(id), (long long)offset, int(length));
      }
      break;
    default: transcript_printf("%s %d\n", fxp_type_name(type), int(id)); break;
  }
  // Logging moved the read position, so it is put back along with the limit. The packet stays
  // unread in out_buf_ even after sending: the buffer has to be emptied before the next one is
  // built, or both would go out.
  out_buf_.read_pos = start;
  out_buf_.limit = 0;
  // silence_expired() picks its error text by this type. With several requests in flight it is the
  // type of the last one.
  awaited_type_ = type;
  // While requests are held, 0 means queued and not yet written; a write failure shows up in
  // send_held_requests().
  if (holding_requests_) {
    held_requests_.insert(held_requests_.end(), out_buf_.data + start, out_buf_.data + start + n);
    return 0;
  }
  return write_to_ssh(out_buf_.data + start, n);
}

// Writes all queued packets to ssh in one call. The queue is cleared even when the write fails, so
// nothing is sent twice.
SInt32 SFTP::send_held_requests() {
  holding_requests_ = false;
  if (held_requests_.empty()) return 0;
  SInt32 status = write_to_ssh(held_requests_.data(), UInt32(held_requests_.size()));
  held_requests_.clear();
  return status;
}

SInt32 SFTP::write_to_ssh(const UInt8* bytes, UInt32 n) {
  OSStatus status = task_.WriteAll(bytes, CFIndex(n));
  // Sending restarts the silence clock as arriving data does, so the server gets the full time
  // limit counted from the latest request.
  heard_at_ = TickCount();
  // EPIPE means that ssh no longer reads its input. The task is stopped and the result is the same
  // as when ssh's output ends; other errors are passed on unchanged.
  if (status == EPIPE) {
    task_.Stop();
    set_reply_text(Localize("The ssh program ended the connection.", "SFTP: ssh's output ended"));
    return kSFTPServerStatus + 7;
  }
  return status;
}

// Leaves four zero bytes for the length, which is not known yet, and returns where they lie,
// counted from read_pos. Nothing may be read from the buffer until finish_packet() has used that
// offset.
UInt32 begin_packet(mem_buff& buffer, UInt8 type) {
  UInt32 start = buffer.unread();
  buffer.put_u32(0);
  buffer.put_u8(type);
  return start;
}

// Fills in the length, high byte first, not counting the length field itself. The INIT packet has
// 4 + 1 + 4 = 9 bytes, so with start 0 the length is 9 - 4 = 5, stored as 00 00 00 05.
void finish_packet(mem_buff& buffer, UInt32 start) {
  UInt8* length_field = buffer.data + buffer.read_pos + start;
  UInt32 length = buffer.write_pos - (buffer.read_pos + start) - 4;
  length_field[0] = UInt8(length >> 24);
  length_field[1] = UInt8(length >> 16);
  length_field[2] = UInt8(length >> 8);
  length_field[3] = UInt8(length);
}

SInt32 SFTP::sftp_request_attrs(UInt8 type, const void* bytes, UInt32 n, const SFTPAttributes* attributes) {
  return send_request(type, [&](mem_buff& packet) {
    packet.put_string(bytes, n);
    if (attributes != nullptr) attrs_encode(packet, *attributes);
  });
}

SInt32 SFTP::sftp_request(UInt8 type, const void* bytes, UInt32 n) {
  return sftp_request_attrs(type, bytes, n, nullptr);
}

// Tells whether a whole packet is buffered, without consuming any of it, so on_task_data() and
// wait_reply() can both ask about the same one. It must not be called with a reply half read: body
// bytes would be taken for a length.
SInt32 SFTP::sftp_reply_ready() {
  UInt32 length;
  if (in_buf_.peek_u32(&length)) {
    // Tested before waiting for the rest, which for a nonsense length might never come, and before
    // 4 is added: 0xFFFFFFFF + 4 would wrap to 3. Closing the session is left to wait_reply().
    if (length > kMaxPacketLength) {
      set_reply_text((boost::format(Localize("The server sent a packet of %1% bytes, more than the %2% bytes allowed.",
                                             "SFTP: packet too long; %1% = its length, %2% = the limit")) %
                      length % UInt32(kMaxPacketLength))
                         .str());
      return kSFTPBadReply;
    }
    // A length of 9 needs 13 unread bytes. The limit then confines the reads to this packet, even
    // if the next one is already buffered behind it.
    if (in_buf_.unread() >= length + 4) {
      in_buf_.set_limit(length + 4);
      return 0;
    }
  }
  // Asked after the buffer, so that a reply which arrived whole before ssh ended is still
  // delivered.
  if (SInt32 status = connection_status(); status != 0) return status;
  return kSFTPIncomplete;
}

// A reply that cannot be trusted ends the connection: what follows it in
// the stream cannot be framed any more.
SInt32 SFTP::bad_reply(const std::string& text) {
  set_reply_text(text);
  // This also empties the buffers and resets the steps, so callers have nothing left to read and
  // just return the status.
  close_session();
  return kSFTPBadReply;
}

SInt32 SFTP::wait_reply() {
  SInt32 status = sftp_reply_ready();
  if (status == kSFTPBadReply) close_session();
  // No time limit applies until the VERSION packet has been read: during login ssh may be waiting
  // for the user to type a password.
  if (status == kSFTPIncomplete && session_ready_ && silence_expired()) return kSFTPTimedOut;
  return status;
}

// Returns true after closing the session, or false after arranging a wake-up for the moment the
// limit is passed. With a limit of 3600 ticks and data last heard at 1000, tick 4600 is still in
// time and the wake-up is set for 4601.
bool SFTP::silence_expired() {
  const UInt32 limit = silence_limit_ticks();
  if (TickCount() - heard_at_ <= limit) {
    wake_at(heard_at_ + limit + 1);
    return false;
  }
  std::string name = fxp_type_name(awaited_type_);
  if (name.rfind("SSH2_FXP_", 0) == 0) name.erase(0, 9);
  boost::format text;
  switch (awaited_type_) {
    case SSH2_FXP_READ:
      text = boost::format(Localize("The server sent no data of the download for %1% seconds.",
                                    "SFTP error: a download's data stopped; %1% = seconds"));
      break;
    case SSH2_FXP_WRITE:
      text = boost::format(Localize("The server took no data of the upload for %1% seconds.",
                                    "FTP error: an upload's data stopped; %1% = seconds"));
      break;
    case SSH2_FXP_READDIR:
      text = boost::format(Localize("The server sent no more of the listing for %1% seconds.",
                                    "SFTP error: a listing stopped; %1% = seconds"));
      break;
    default:
      text = boost::format(Localize("The server did not answer the %2% request within %1% seconds.",
                                    "SFTP error: no reply; %1% = seconds, %2% = the request"));
  }
  // Three of the texts use %1% alone, yet both values are fed below; Boost would throw on the
  // surplus argument without this.
  text.exceptions(boost::io::no_error_bits);
  set_reply_text((text % silence_limit_seconds() % name).str());
  transcript_printf("Timeout: %s The connection was closed.\n", reply_text());
  close_session();
  return true;
}

std::string SFTP::malformed_reply_text() {
  return Localize("The server sent a reply that could not be read.", "SFTP: malformed reply");
}

std::string SFTP::unexpected_reply_text() {
  return Localize("The server sent a reply that does not answer the request.", "SFTP: reply for another request");
}

// ---- Replies --------------------------------------------------------------------------------

SInt32 SFTP::read_reply_header(ReplyHeader& header, std::string (*short_text)(), const char* logged_as) {
  if (SInt32 status = wait_reply(); status != 0) return status;
  header.length = in_buf_.get_u32();
  // The smallest reply body is a type byte, a 4-byte id and one 4-byte field such as a status
  // code, a count or a string length: 1 + 4 + 4 = 9.
  if (header.length < 9) {
    if (logged_as != nullptr && SFTPLogEnabled()) transcript_printf("%s msg_len = %d\n", logged_as, int(header.length));
    return bad_reply(short_text());
  }
  header.type = in_buf_.get_u8();
  header.id = in_buf_.get_u32();
  return 0;
}

SInt32 SFTP::get_status(UInt32* id_out) {
  ReplyHeader header;
  if (SInt32 status = read_reply_header(header, malformed_reply_text, "get_status()"); status != 0) return status;
  if (header.type != SSH2_FXP_STATUS) {
    if (SFTPLogEnabled()) transcript_printf("get_status() code = %d\n", int(header.type));
    return bad_reply(unexpected_reply_text());
  }
  return read_status_body(header.id, id_out);
}

// A WRITE's acknowledgement may answer any WRITE in flight: with `id_out`
// the id is handed out instead of checked.
SInt32 SFTP::read_status_body(UInt32 id, UInt32* id_out) {
  if (id_out == nullptr && id != last_id_) {
    if (SFTPLogEnabled()) transcript_printf("get_status() id = %d expected_msg_id = %d\n", int(id), int(last_id_));
    return bad_reply(unexpected_reply_text());
  }
  if (id_out != nullptr) *id_out = id;
  UInt32 code = in_buf_.get_u32();
  // From protocol version 3 on, a status also carries a message and a language tag, which is
  // skipped. Reading them from an older server would overrun the packet.
  if (server_version_ >= 3) {
    std::string message;
    in_buf_.get_string(message);
    in_buf_.skip_string();
    // The reads do not report failure one by one; overrun records that one of them passed the
    // limit. It has to be tested before the message is used.
    if (in_buf_.overrun) return bad_reply(malformed_reply_text());
    message = ServerEncodingToUTF8(message);
    // The stock messages add nothing to the code, so the reply text is left empty for them.
    set_reply_text(message == "Success" || message == "Failure" ? std::string() : message);
  }
  if (in_buf_.overrun) return bad_reply(malformed_reply_text());
  QUOLT_INLINE_CHECK(in_buf_.limit == 0, "sftpobj");
  in_buf_.end_message();
  // An upload gets one success status for each WRITE, so these are kept out of the transcript
  // unless the SFTP log is on. Failures are logged in either case.
  if (!(code == 0 && store_mode_ && !SFTPLogEnabled())) transcript_printf("%s %d\n", fx_status_name(code), int(id));
  return server_status(code);
}

// An empty result means that the header matched and the body is next to be read. A value means
// that the reply is finished, or the wait is not over, and the caller returns it as it stands.
std::optional<SInt32> SFTP::expect_reply(UInt8 expected) {
  ReplyHeader header;
  if (SInt32 status = read_reply_header(header); status != 0) return status;
  // A request refused, or answered with nothing but a status.
  if (header.type == SSH2_FXP_STATUS) return read_status_body(header.id, nullptr);
  if (header.type != expected || header.id != last_id_) return bad_reply(unexpected_reply_text());
  return std::nullopt;
}

// The handle is the server's own byte string, not text. It is kept without conversion because
// later requests must send back the same bytes.
SInt32 SFTP::get_handle(std::string& handle) {
  if (auto result = expect_reply(SSH2_FXP_HANDLE)) return *result;
  if (SFTPLogEnabled()) transcript_printf("SSH2_FXP_HANDLE %d\n", int(last_id_));
  in_buf_.get_string(handle);
  if (in_buf_.overrun) return bad_reply(malformed_reply_text());
  QUOLT_INLINE_CHECK(in_buf_.limit == 0, "sftpobj");
  in_buf_.end_message();
  return 0;
}

SInt32 SFTP::get_attrs(SFTPAttributes& attributes) {
  if (auto result = expect_reply(SSH2_FXP_ATTRS)) return *result;
  attrs_decode(in_buf_, attributes);
  if (in_buf_.overrun) return bad_reply(malformed_reply_text());
  if (SFTPLogEnabled()) transcript_printf("SSH2_FXP_ATTRS %d\n", int(last_id_));
  QUOLT_INLINE_CHECK(in_buf_.limit == 0, "sftpobj");
  in_buf_.end_message();
  return 0;
}

// A NAME reply with exactly one entry (REALPATH, READLINK).
SInt32 SFTP::read_single_name(std::string& name) {
  if (auto result = expect_reply(SSH2_FXP_NAME)) return *result;
  // The count comes first in a NAME body. The entry then holds the name, a long listing line and
  // attributes; the last two are read just to reach the packet's end.
  if (in_buf_.get_u32() != 1) return bad_reply(malformed_reply_text());
  std::string raw;
  in_buf_.get_string(raw);
  in_buf_.skip_string();
  SFTPAttributes ignored;
  attrs_decode(in_buf_, ignored);
  if (in_buf_.overrun) return bad_reply(malformed_reply_text());
  QUOLT_INLINE_CHECK(in_buf_.limit == 0, "sftpobj");
  in_buf_.end_message();
  name = SFTPWireToUTF8(raw);
  // Remembers the server's bytes of an absolute path whose readable form differs from them.
  // folder_to_wire() needs them, since encoding the readable name as UTF-8 would name another
  // path.
  if (!raw.empty() && raw[0] == '/' && name != raw) {
    // Keeps the map bounded by dropping it whole. Paths below a forgotten folder are sent as plain
    // UTF-8 until a reply names that folder again.
    if (wire_folders_.size() >= 1024) wire_folders_.clear();
    wire_folders_[name] = raw;
  }
  transcript_printf("%s\n", name.c_str());
  return 0;
}

std::string SFTPNameToWire(const std::string& name) {
  // Read up to a zero byte, which no path can hold; the text is checked as UTF-8.
  return UTF8ToPreferredEncoding(name, kCFStringEncodingUTF8);
}

std::string SFTP::to_wire(const std::string& path) {
  std::string folder;
  // An item with known bytes of its own is sent with exactly those. No slash is added in between,
  // so the folder and the bytes must already join into a path.
  if (const std::string* bytes = named_item_bytes(path, &folder)) return folder_to_wire(folder) + *bytes;
  return folder_to_wire(path);
}

std::string SFTP::folder_to_wire(const std::string& path) const {
  // Looks for the longest remembered folder first: "/a/b/c" is tried whole, then "/a/b", then
  // "/a". If "/a/b" is found, its bytes are followed by "/c" encoded as UTF-8. The search stops
  // before the empty prefix.
  if (!wire_folders_.empty())
    for (size_t end = path.size(); end != std::string::npos && end > 0; end = path.rfind('/', end - 1))
      if (auto found = wire_folders_.find(path.substr(0, end)); found != wire_folders_.end())
        return found->second + SFTPNameToWire(path.substr(end));
  return SFTPNameToWire(path);
}

// Bytes match a name in either of two readable forms, the converted text or the escaped one.
bool SFTP::name_bytes_read_as(const std::string& bytes, const std::string& name) {
  return ServerEncodingToUTF8(bytes) == name || EscapedNameBytes(bytes) == name;
}

std::string SFTPWireToUTF8(const std::string& bytes) {
  if (IsCompleteUTF8(bytes.data(), bytes.size())) return bytes;
  // Each folder of a path reads as its name does in a listing: one named in
  // other bytes does not make the UTF-8 names around it read as Latin-1.
  std::string text;
  size_t start = 0;
  // Each piece gets its slash back, so a leading slash survives as an empty first piece; the part
  // after the last slash is added below.
  for (size_t slash; (slash = bytes.find('/', start)) != std::string::npos; start = slash + 1)
    text += ServerEncodingToUTF8(bytes.substr(start, slash - start)) + '/';
  return text + ServerEncodingToUTF8(bytes.substr(start));
}

// ---- Request routines -----------------------------------------------------------------------

const char* step_name(SFTP::RequestStep step) {
  switch (step) {
    case SFTP::RequestStep::kSendRequest: return "send request";
    case SFTP::RequestStep::kAwaitReply: return "await reply";
  }
  return "?";
}

// The step records between calls whether the request is still to be sent or its reply is awaited,
// so each kind of request has a step of its own. This routine suits requests answered by a bare
// status.
SInt32 SFTP::path_request(StepCounter<RequestStep>& step, UInt8 type, const std::string& path,
                          const SFTPAttributes* attributes) {
  return request(
      step,
      [&] {
        std::string encoded = to_wire(path);
        return sftp_request_attrs(type, encoded.data(), UInt32(encoded.size()), attributes);
      },
      [&] { return get_status(); });
}

SInt32 SFTP::name_request(StepCounter<RequestStep>& step, UInt8 type, const std::string& path, std::string& result) {
  return request(
      step,
      [&] {
        std::string encoded = to_wire(path);
        return sftp_request(type, encoded.data(), UInt32(encoded.size()));
      },
      [&] { return read_single_name(result); });
}

SInt32 SFTP::sftp_realpath(const std::string& path, std::string& resolved) {
  return name_request(realpath_req_, SSH2_FXP_REALPATH, path, resolved);
}

SInt32 SFTP::sftp_readlink(const std::string& path, std::string& target) {
  return name_request(readlink_req_, SSH2_FXP_READLINK, path, target);
}

SInt32 SFTP::sftp_stat(const std::string& path, SFTPAttributes& attributes) {
  return request(
      stat_req_,
      [&] {
        std::string encoded = to_wire(path);
        // Version 0 had a single STAT, under a number that later versions use for LSTAT, which
        // does not follow links. The choice relies on server_version_, set when the VERSION packet
        // is read.
        UInt8 type = server_version_ >= 1 ? SSH2_FXP_STAT : SSH2_FXP_STAT_VERSION_0;
        return sftp_request(type, encoded.data(), UInt32(encoded.size()));
      },
      [&] { return get_attrs(attributes); });
}

SInt32 SFTP::sftp_setstat(const std::string& path, const SFTPAttributes& attributes) {
  return path_request(setstat_req_, SSH2_FXP_SETSTAT, path, &attributes);
}

// The server keeps the folder open until sftp_close() is sent with this handle.
SInt32 SFTP::sftp_opendir(const std::string& path, std::string& handle) {
  return request(
      opendir_req_,
      [&] {
        std::string encoded = to_wire(path);
        return sftp_request(SSH2_FXP_OPENDIR, encoded.data(), UInt32(encoded.size()));
      },
      [&] { return get_handle(handle); });
}

SInt32 SFTP::sftp_close(const std::string& handle) {
  // Handles go out as received, without the to_wire() conversion that paths need.
  return request(
      close_req_, [&] { return sftp_request(SSH2_FXP_CLOSE, handle.data(), UInt32(handle.size())); },
      [&] { return get_status(); });
}

SInt32 SFTP::sftp_open(const std::string& path, UInt32 flags, const SFTPAttributes& attributes, std::string& handle) {
  return request(
      open_req_,
      [&] {
        std::string encoded = to_wire(path);
        // Built by hand because the flags stand between the path and the attributes, where
        // sftp_request_attrs() has no place for them.
        return send_request(SSH2_FXP_OPEN, [&](mem_buff& packet) {
          packet.put_string(encoded.data(), UInt32(encoded.size()));
          packet.put_u32(flags);
          attrs_encode(packet, attributes);
        });
      },
      [&] { return get_handle(handle); });
}

SInt32 SFTP::sftp_fstat(const std::string& handle, SFTPAttributes& attributes) {
  return request(
      fstat_req_, [&] { return sftp_request(SSH2_FXP_FSTAT, handle.data(), UInt32(handle.size())); },
      [&] { return get_attrs(attributes); });
}

SInt32 SFTP::sftp_fsetstat(const std::string& handle, const SFTPAttributes& attributes) {
  return request(
      fsetstat_req_,
      [&] { return sftp_request_attrs(SSH2_FXP_FSETSTAT, handle.data(), UInt32(handle.size()), &attributes); },
      [&] { return get_status(); });
}

// ---- Replies given by the caller --------------------------------------------------------

SInt32 SFTP::read_reply(ReplyKind kind, UInt32 id, SInt32 version, const UInt8* bytes, UInt32 n, RecordList* items,
                        std::string* text) {
  // Runs the given bytes through the same readers as a live reply. They must form a whole packet
  // with its length field; cut short, they yield what connection_status() reports, or
  // kSFTPIncomplete. The buffer, last id and server version are overwritten, so no request may be
  // in flight.
  in_buf_.empty();
  in_buf_.put_bytes(bytes, n);
  last_id_ = id;
  server_version_ = version;
  switch (kind) {
    case ReplyKind::kStatus: return get_status();
    case ReplyKind::kHandle: {
      // The decoded value is dropped here and in the next two cases: the caller learns just the
      // status.
      std::string handle;
      return get_handle(handle);
    }
    case ReplyKind::kAttributes: {
      SFTPAttributes attributes;
      return get_attrs(attributes);
    }
    case ReplyKind::kName: {
      std::string name;
      return read_single_name(name);
    }
    case ReplyKind::kFolderBatch: {
      bool more;
      // The one kind that uses items and text; whether more entries follow is not passed on.
      return read_folder_batch(items, text, &more);
    }
  }
  // Reached just for a value that is none of the kinds above, since each case returns.
  return kSFTPBadReply;
}
