// The protected data channel: at a data level other than clear, the bytes of
// uploads, downloads and listings travel as RFC 2228 blocks (a 4-byte
// big-endian length, then a GSS-API token), the last one empty.
#include "net/FTP.h"
#include "net/ftp_security.h"

#include "core/StringUtilities.h"
#include "core/Transcript.h"

#include <algorithm>
#include <cstring>

namespace {

// Moves file and listing bytes over the data connection in sealed form, or straight to the stream
// while data_protected() is false. On the way in, sec_next_block gathers one whole block, has
// sec_unwrap_block open it into plain, and sec_data_conn_read or sec_data_conn_getline then
// consumes plain by advancing delivered. Files and listings have a reader each, so neither
// disturbs the other's position. On the way out, sec_upload cuts the data to
// fLargestProtectedPayload and sec_data_conn_protect_write seals each piece. sec_begin_transfer
// has to run before a transfer, because the readers and final_block_sent outlive the last one.
constexpr SInt16 kEndOfData = 1;

// Needs four readable bytes. Each byte is widened before its shift, so a first byte of 128 or more
// does not run into a sign bit. The bytes 0, 0, 1, 44 give 300.
UInt32 BlockLength(const UInt8* header) {
  return (UInt32(header[0]) << 24) | (UInt32(header[1]) << 16) | (UInt32(header[2]) << 8) | UInt32(header[3]);
}

}  // namespace

// Leaves a session without security state as it is instead of creating one. If final_block_sent
// stayed true from an earlier upload, the next one would report success and send nothing.
void FTP::sec_begin_transfer() {
  if (!fSec) return;
  fSec->data_reader.Reset();
  fSec->line_reader.Reset();
  fSec->final_block_sent = false;
}

// ---- Reading --------------------------------------------------------------------------------------------------------

SInt16 FTP::sec_unwrap_block(bool listing) {
  // Expects the whole block, header and token, to be in incoming already; sec_next_block sees to
  // that before it enters kComplete, and nothing here checks fill again.
  FTPSecurityState& s = sec();
  FTPSecurityState::BlockReader& reader = listing ? s.line_reader : s.data_reader;
  const UInt32 length = BlockLength(reader.incoming.data());
  reader.plain.clear();
  reader.delivered = 0;
  if (fSecurityMechanism == 2) {
    std::vector<UInt8> token(reader.incoming.begin() + 4, reader.incoming.begin() + 4 + length);
    UInt32 offset = 0, plain_length = 0;
    // Bit 2 of the level selects decryption, so levels 2 and 3 decrypt and level 1 checks
    // integrity. Either call leaves the plain text inside token, at offset.
    OSStatus status = (fDataProtLevel & 2) != 0
                          ? KClientDecrypt(s.kclient, token.data(), length, &offset, &plain_length)
                          : KClientVerifyIntegrity(s.kclient, token.data(), length, &offset, &plain_length);
    if (status != 0) {
      reader.Reset();
      return listing ? SInt16(kLineIncomplete) : SInt16(status);
    }
    reader.plain.assign(token.begin() + offset, token.begin() + offset + plain_length);
  } else {
    gss_buffer_desc in{length, reader.incoming.data() + 4};
    gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
    int conf = 0;
    OM_uint32 minor = 0;
    OM_uint32 major = s.Unwrap(&minor, &in, &out, &conf);
    if (GSS_ERROR(major)) {
      ReleaseBuffer(&out);
      reader.Reset();
      return sec_gss_failure(major, minor, "gss_unwrap");
    }
    // The library owns out, so the plain text is copied before the release.
    reader.plain.assign(static_cast<UInt8*>(out.value), static_cast<UInt8*>(out.value) + out.length);
    ReleaseBuffer(&out);
    // A conf of 0 means the block was not encrypted. That is accepted at level 1, but at levels 2
    // and 3 the warning decides, and a true answer abandons the transfer along with the text just
    // copied.
    if (conf == 0 && (fDataProtLevel == 2 || fDataProtLevel == 3) && sec_warning(kFTPErrorNotSecure)) {
      reader.Reset();
      return kFTPErrorNotSecure;
    }
  }
  // The block leaves the incoming buffer; what came after it stays.
  const size_t used = 4 + size_t(length);
  // The two ranges may overlap, hence memmove. With fill 1000 and length 600, used is 604 and the
  // 396 bytes of the next block move to the front.
  std::memmove(reader.incoming.data(), reader.incoming.data() + used, reader.fill - used);
  reader.fill -= used;
  if (reader.plain.empty()) {
    // The empty block ends the data.
    reader.Reset();
    return kEndOfData;
  }
  reader.state = FTPSecurityState::BlockReader::kDelivering;
  return 0;
}

// Runs the reader's state machine until plain has at least one undelivered byte, and then returns
// 0. kLineIncomplete from a pause in the stream leaves state and fill alone, so a later call
// resumes in the middle of a block.
SInt16 FTP::sec_next_block(bool listing) {
  FTPSecurityState& s = sec();
  FTPSecurityState::BlockReader& reader = listing ? s.line_reader : s.data_reader;
  using R = FTPSecurityState::BlockReader;
  const size_t capacity = size_t(fAgreedBufferSize) + 4;
  // Whether the incoming buffer holds a whole block; a block announcing more
  // than the protection buffer could never be held, and is refused.
  auto check_complete = [&](bool* complete) -> SInt16 {
    *complete = false;
    // With fewer than four bytes the length itself is still unknown.
    if (reader.fill < 4) return 0;
    UInt32 length = BlockLength(reader.incoming.data());
    if (length > fAgreedBufferSize) {
      transcript_printf("A protected data block of %lu bytes is longer than the protection buffer of %lu bytes\n",
                        static_cast<unsigned long>(length), static_cast<unsigned long>(fAgreedBufferSize));
      reader.Reset();
      // The stream cannot be framed any further: the transfer ends here.
      close_data_connection(listing);
      return kFTPErrorProtectedBlockTooLong;
    }
    *complete = reader.fill >= size_t(length) + 4;
    return 0;
  };
  for (;;) {
    switch (reader.state) {
      case R::kStart:
        reader.Reset();
        try {
          // Reset does not shrink incoming, so later transfers reuse the memory and it grows only
          // when a larger buffer has been agreed.
          if (reader.incoming.size() < capacity) reader.incoming.resize(capacity);
        } catch (...) {
          return memFullErr;
        }
        reader.state = R::kGathering;
        break;
      case R::kGathering: {
        bool complete = false;
        // Checked before reading, since the bytes left behind the previous block may already hold
        // the next one whole. Reading first could wait for data that has arrived.
        SInt16 status = check_complete(&complete);
        if (status != 0) return status;
        if (complete) {
          reader.state = R::kComplete;
          break;
        }
        // Asked before the read: were it asked afterwards, bytes that came in between an empty
        // read and the close would be taken for a broken block.
        bool disconnected = listing ? fListingData->Disconnected() : fFileData->Disconnected();
        // Above zero here: an incomplete block has fill below length + 4, and check_complete has
        // refused any length that would take this past capacity.
        UInt32 count = UInt32(capacity - reader.fill);
        OSErr read = listing ? fListingData->Read(reader.incoming.data() + reader.fill, &count)
                             : fFileData->Read(reader.incoming.data() + reader.fill, &count);
        if (read != 0) {
          reader.Reset();
          return read;
        }
        if (count == 0) {
          if (disconnected && reader.fill > 0) {
            // The connection ended inside a block: its data cannot be had.
            transcript_printf("The data connection closed inside a protected block\n");
            reader.Reset();
            return kFTPErrorTransferFailed;
          }
          return kLineIncomplete;
        }
        reader.fill += count;
        break;
      }
      case R::kComplete: {
        // On 0 the state is kDelivering and plain is not empty, so the next turn returns to the
        // caller.
        SInt16 status = sec_unwrap_block(listing);
        if (status != 0) return status;
        break;
      }
      case R::kDelivering:
        if (reader.delivered < reader.plain.size()) return 0;
        reader.plain.clear();
        reader.delivered = 0;
        // Back to kGathering, not kStart, whose Reset would set fill to 0 and lose the part of the
        // next block already read.
        reader.state = R::kGathering;
        break;
      default: reader.Reset(); return kProtocolBadStep;
    }
  }
}

// Fills the buffer across block borders. With room for 1000 and blocks of 600 plain bytes, it
// takes 600, then 400 of the second, and the other 200 wait for the next call.
SInt16 FTP::sec_data_conn_read(UInt8* buffer, UInt32* length) {
  if (!data_protected()) return fFileData->Read(buffer, length);
  FTPSecurityState::BlockReader& reader = sec().data_reader;
  const UInt32 room = *length;
  *length = 0;
  while (*length < room) {
    SInt16 status = sec_next_block(false);
    // Both cases return 0 with a short or zero count, and the caller sees no difference between
    // them here.
    if (status == kLineIncomplete || status == kEndOfData) break;
    if (status != 0) return status;
    size_t taken = std::min<size_t>(room - *length, reader.plain.size() - reader.delivered);
    std::memcpy(buffer + *length, reader.plain.data() + reader.delivered, taken);
    reader.delivered += taken;
    *length += UInt32(taken);
  }
  return 0;
}

SInt16 FTP::sec_data_conn_getline(char* buffer, size_t room) {
  if (!data_protected()) return fListingData->Getline(buffer, room);
  FTPSecurityState::BlockReader& reader = sec().line_reader;
  // Writes up to room characters and a terminating zero, so the buffer must hold room + 1 bytes. A
  // carriage return at the end is not counted.
  auto deliver = [&](const std::string& line) -> SInt16 {
    size_t length = line.size();
    if (length > 0 && line[length - 1] == '\r') --length;
    bool too_long = length > room;
    std::memcpy(buffer, line.data(), std::min(length, room));
    buffer[std::min(length, room)] = '\0';
    return too_long ? SInt16(kLineTooLong) : SInt16(0);
  };
  for (;;) {
    SInt16 status = sec_next_block(true);
    if (status == kEndOfData) {
      // A last line without its line end is still a line.
      if (reader.line.empty() || reader.discarding) {
        reader.Reset();
        return kLineIncomplete;
      }
      std::string line;
      line.swap(reader.line);
      reader.Reset();
      return deliver(line);
    }
    if (status != 0) return status;
    const char* start = reinterpret_cast<const char*>(reader.plain.data()) + reader.delivered;
    const size_t available = reader.plain.size() - reader.delivered;
    const char* line_feed = static_cast<const char*>(std::memchr(start, '\n', available));
    if (line_feed == nullptr) {
      if (!reader.discarding) reader.line.append(start, available);
      reader.delivered = reader.plain.size();
      // One byte over room is still allowed to wait, as it may be the carriage return: with room
      // 80, 81 held bytes can be a line that fits, 82 cannot.
      if (!reader.discarding && reader.line.size() > room + 1) {
        // Too long to hold: what fits is the line, the rest is dropped as it comes.
        SInt16 result = deliver(reader.line.substr(0, room + 1));
        reader.line.clear();
        reader.discarding = true;
        return result;
      }
      continue;
    }
    // For plain text "ab\r\ncd", piece is 3 and delivered moves to 4, past the line feed. deliver
    // drops the carriage return and gives "ab", while "cd" stays for the next line.
    const size_t piece = size_t(line_feed - start);
    reader.delivered += piece + 1;
    // This line feed ends a line whose beginning was already returned, so its tail is dropped and
    // the search goes on with the next line.
    if (reader.discarding) {
      reader.discarding = false;
      reader.line.clear();
      continue;
    }
    reader.line.append(start, piece);
    std::string line;
    line.swap(reader.line);
    return deliver(line);
  }
}

// ---- Writing --------------------------------------------------------------------------------------------------------

SInt16 FTP::sec_data_conn_protect_write(const UInt8* data, UInt32 length, bool end_of_message) {
  if (!data_protected()) return fFileData->Write(data, length, end_of_message);
  // A larger piece could produce a token longer than the agreed buffer. sec_upload cuts its pieces
  // to this limit.
  if (length > fLargestProtectedPayload) {
    transcript_printf(
        "FTP::sec_data_conn_protect_write(length = %d) returns SEC_MISC_ERR because unwrapped_buffer_size = %d\n",
        int(length), int(fLargestProtectedPayload));
    return kFTPErrorSecurityMisc;
  }
  FTPSecurityState& s = sec();
  // Once the end mark is out, further calls succeed without sending, so finishing twice does not
  // put a second empty block on the stream.
  if (s.final_block_sent) return 0;
  // One block: its length, then its token.
  auto write_block = [&](const UInt8* bytes, UInt32 count, bool last) -> SInt16 {
    std::vector<UInt8> token;
    if (fSecurityMechanism == 2) {
      // Leaves the token 31 bytes to grow, the same number sec_set_payload_size takes off the
      // agreed size.
      token.resize(size_t(count) + 31);
      UInt32 out_length = UInt32(token.size());
      OSStatus status = (fDataProtLevel & 2) != 0
                            ? KClientEncrypt(s.kclient, bytes, count, token.data(), &out_length)
                            : KClientProtectIntegrity(s.kclient, bytes, count, token.data(), &out_length);
      if (status != 0) return SInt16(status);
      token.resize(out_length);
    } else {
      gss_buffer_desc in{count, const_cast<UInt8*>(bytes)};
      gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
      OM_uint32 minor = 0;
      // Encryption is requested at every protected level, matching the 1 that sec_set_payload_size
      // passes when it asks for the size limit.
      OM_uint32 major = s.Wrap(&minor, 1, &in, nullptr, &out);
      if (GSS_ERROR(major)) {
        ReleaseBuffer(&out);
        return sec_gss_failure(major, minor, "gss_wrap");
      }
      token.assign(static_cast<UInt8*>(out.value), static_cast<UInt8*>(out.value) + out.length);
      ReleaseBuffer(&out);
    }
    const UInt32 size = UInt32(token.size());
    // A size of 70000 becomes 0, 1, 17, 112.
    const UInt8 header[4] = {UInt8(size >> 24), UInt8(size >> 16), UInt8(size >> 8), UInt8(size)};
    SInt16 status = fFileData->Write(header, 4, false);
    if (status != 0) return status;
    return fFileData->Write(token.data(), size, last);
  };
  SInt16 result = 0;
  if (length > 0) result = write_block(data, length, end_of_message);
  if (end_of_message && result == 0) {
    // The end mark is an empty message that has been wrapped, so its header gives the length of a
    // real token. The reader knows it by its empty plain text. It is not sent after a failed data
    // block.
    result = write_block(nullptr, 0, true);
    if (result == 0) s.final_block_sent = true;
  }
  return result;
}

SInt16 FTP::sec_upload(const UInt8* data, UInt64 length, bool finished) {
  // Without this check piece would be 0 on each turn, length would not shrink and the loop would
  // not end.
  if (length > 0 && fLargestProtectedPayload == 0) {
    transcript_printf("No protection buffer size is in force: the upload cannot be protected\n");
    return kFTPErrorSecurityMisc;
  }
  // The body runs once even for length 0, so that an empty file, or a finishing call without data,
  // still sends the end mark. With 2500 bytes and a limit of 1000 the pieces are 1000, 1000 and
  // 500, and just the third can be the last.
  do {
    UInt32 piece = UInt32(std::min<UInt64>(length, fLargestProtectedPayload));
    bool last = finished && piece == length;
    SInt16 status = sec_data_conn_protect_write(data, piece, last);
    if (status != 0) return status;
    // Counts plain bytes, not those of the tokens, and only after the piece was written.
    fBytesTransferred += piece;
    data += piece;
    length -= piece;
  } while (length > 0);
  return 0;
}
