/*
 * Speaks the SFTP protocol over the pipes of an ssh child process and offers the result as file
 * operations. A request is built in out_buf_, logged and written to the child; run-loop callbacks
 * collect the child's output in in_buf_ and wake the engine once a whole packet is there.
 * Operations are resumable: a call returns 1 while its reply is missing, and the caller repeats
 * the same call until it gets 0 or an error, with step counters remembering the place. Replies are
 * matched to requests through last_id_, so the operations here have one request under way at a
 * time. A login has to succeed first, since it settles server_version_ and working_folder_, on
 * which later requests depend.
 */
#include "net/sftpobj.h"

#include "core/Assertions.h"
#include "core/DateUtilities.h"
#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "remote/HostAddress.h"
#include "core/LocalizedText.h"
#include "prefs/Preferences.h"
#include "net/StreamTranscript.h"
#include "core/StringUtilities.h"

#include <algorithm>
#include <arpa/inet.h>
#include <boost/format.hpp>
#include <cctype>
#include <net/if.h>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

extern char** environ;

namespace {

// Shared by all sessions of the process. It adds detail to the transcript and also makes
// start_login pass "-v" to ssh.
bool sftp_log = false;

std::string& ProgramPath() {
  static std::string path = "/usr/bin/ssh";
  return path;
}

// An empty path means that start_login falls back to DefaultPromptToolPath.
std::string& PromptToolPath() {
  static std::string path;
  return path;
}

// Helper programs are installed beside the program that runs them.
std::string DefaultPromptToolPath() {
  char self[PATH_MAX];
  // readlink writes no terminating zero, so the string below is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return std::string();
  std::string path(self, size_t(n));
  // Keeps the slash: "/opt/app/bin/main" becomes "/opt/app/bin/", to which the tool's name is
  // added.
  path.erase(path.rfind('/') + 1);
  return path + "askwren";
}

}  // namespace

bool SFTPLogEnabled() { return sftp_log; }
void SetSFTPLogEnabled(bool on) { sftp_log = on; }

// ---- Names and attribute blocks ---------------------------------------------------------------

const char* fxp_type_name(UInt32 code) {
  // Indexed by the packet type, so the order must follow the protocol's numbers: REALPATH is entry
  // 16, STAT entry 17. Numbers without a request name hold the UNKNOWN text so that later entries
  // keep their places.
  static const char* const names[] = {
      "SSH2_FXP_UNKNOWN",    "SSH2_FXP_INIT",     "SSH2_FXP_UNKNOWN", "SSH2_FXP_OPEN",     "SSH2_FXP_CLOSE",
      "SSH2_FXP_READ",       "SSH2_FXP_WRITE",    "SSH2_FXP_STAT_VERSION_0", "SSH2_FXP_FSTAT", "SSH2_FXP_SETSTAT",
      "SSH2_FXP_FSETSTAT",   "SSH2_FXP_OPENDIR",  "SSH2_FXP_READDIR", "SSH2_FXP_REMOVE",   "SSH2_FXP_MKDIR",
      "SSH2_FXP_RMDIR",      "SSH2_FXP_REALPATH", "SSH2_FXP_STAT",    "SSH2_FXP_RENAME",   "SSH2_FXP_READLINK",
      "SSH2_FXP_SYMLINK"};
  return code < sizeof names / sizeof *names ? names[code] : "SSH2_FXP_UNKNOWN";
}

const char* fx_status_name(UInt32 code) {
  // Indexed by the server's status code. Other code relies on the same numbers: 1 ends a folder
  // listing, 2 means the name does not exist, 4 is the general failure and 7 a lost connection.
  static const char* const names[] = {"SSH2_FX_OK",           "SSH2_FX_EOF",           "SSH2_FX_NO_SUCH_FILE",
                                      "SSH2_FX_PERMISSION_DENIED", "SSH2_FX_FAILURE", "SSH2_FX_BAD_MESSAGE",
                                      "SSH2_FX_NO_CONNECTION", "SSH2_FX_CONNECTION_LOST", "SSH2_FX_OP_UNSUPPORTED"};
  return code < sizeof names / sizeof *names ? names[code] : "SSH2_FX_UNKNOWN";
}

// The flags word says which fields follow, and they come in this fixed order with no markers
// between them, so the reads cannot be rearranged. Nothing is returned about a short packet;
// callers must test buffer.overrun afterwards.
void attrs_decode(mem_buff& buffer, SFTPAttributes& a) {
  // Clears what an earlier reply left, so that a field the server omits does not keep an old
  // value.
  a = SFTPAttributes();
  a.flags = buffer.get_u32();
  if (a.flags & SSH2_FILEXFER_ATTR_SIZE) a.size = buffer.get_u64();
  if (a.flags & SSH2_FILEXFER_ATTR_UIDGID) {
    a.uid = buffer.get_u32();
    a.gid = buffer.get_u32();
  }
  if (a.flags & SSH2_FILEXFER_ATTR_PERMISSIONS) a.permissions = buffer.get_u32();
  if (a.flags & SSH2_FILEXFER_ATTR_ACMODTIME) {
    a.atime = buffer.get_u32();
    a.mtime = buffer.get_u32();
  }
  if (a.flags & SSH2_FILEXFER_ATTR_EXTENDED) {
    UInt32 count = buffer.get_u32();
    // An overrun ends the loop: a count beyond the packet is refused by the
    // reader, not counted down.
    for (UInt32 i = 0; i < count && !buffer.overrun; ++i) {
      // An extension is a pair of strings, name and data. Both are skipped only to bring the
      // reader to the end of the block, because in a folder listing the next entry starts right
      // there.
      buffer.skip_string();
      buffer.skip_string();
    }
  }
}

void attrs_encode(mem_buff& buffer, const SFTPAttributes& a) {
  // Decoding drops the extension pairs, so the flag must go too: sent without its count and pairs,
  // it would make the server read whatever follows as extensions.
  UInt32 flags = a.flags & ~SSH2_FILEXFER_ATTR_EXTENDED;
  buffer.put_u32(flags);
  if (flags & SSH2_FILEXFER_ATTR_SIZE) buffer.put_u64(a.size);
  if (flags & SSH2_FILEXFER_ATTR_UIDGID) {
    buffer.put_u32(a.uid);
    buffer.put_u32(a.gid);
  }
  if (flags & SSH2_FILEXFER_ATTR_PERMISSIONS) buffer.put_u32(a.permissions);
  if (flags & SSH2_FILEXFER_ATTR_ACMODTIME) {
    buffer.put_u32(a.atime);
    buffer.put_u32(a.mtime);
  }
}

// Must agree with attrs_encode byte for byte, because sftp_request_attrs writes the packet length
// before the block itself. A block with permissions only takes 4 + 4 = 8 bytes. The extension flag
// adds nothing here, as the encoder removes it.
UInt32 attrs_encoded_size(const SFTPAttributes& a) {
  UInt32 size = 4;
  if (a.flags & SSH2_FILEXFER_ATTR_SIZE) size += 8;
  if (a.flags & SSH2_FILEXFER_ATTR_UIDGID) size += 8;
  if (a.flags & SSH2_FILEXFER_ATTR_PERMISSIONS) size += 4;
  if (a.flags & SSH2_FILEXFER_ATTR_ACMODTIME) size += 8;
  return size;
}

// On false the output is left untouched, so a caller must either test the result or set a default
// first. The two getters below behave the same way.
bool attrs_get_size(const SFTPAttributes& a, UInt64* size) {
  if (!(a.flags & SSH2_FILEXFER_ATTR_SIZE)) return false;
  *size = a.size;
  return true;
}

bool attrs_get_permissions(const SFTPAttributes& a, UInt32* permissions) {
  if (!(a.flags & SSH2_FILEXFER_ATTR_PERMISSIONS)) return false;
  *permissions = a.permissions;
  return true;
}

bool attrs_get_mtime(const SFTPAttributes& a, UInt32* mtime) {
  if (!(a.flags & SSH2_FILEXFER_ATTR_ACMODTIME)) return false;
  *mtime = a.mtime;
  return true;
}

void attrs_set_permissions(SFTPAttributes& a, UInt32 permissions) {
  // The flag has to be set along with the value, since attrs_encode leaves out a field whose flag
  // is clear.
  a.flags |= SSH2_FILEXFER_ATTR_PERMISSIONS;
  a.permissions = permissions;
}

// Moves the epoch from 1970 to 1904. The seconds are read as signed, so 0xFFFFFFFF counts as -1,
// one second before 1970, and gives 2082844799; the sum is done in 64 bits and does not overflow.
SInt64 unix_to_mac_time(UInt32 seconds) { return SInt64(SInt32(seconds)) + 2082844800; }

// An absolute name replaces the folder altogether, and an empty folder adds nothing. "/home" with
// "a" gives "/home/a", while "/" with "a" gives "/a" without a doubled slash. Parts such as ".."
// stay in the path for the server to resolve.
std::string join_path(const std::string& folder, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name;
}

namespace {

// Characters that ssh refuses in a user or host name: a shell would read
// them, and ssh hands names to commands of the user's configuration.
bool RefusedBySSH(unsigned char c) {
  // The test for values below 0x20 also catches a zero byte, which strchr would otherwise find as
  // the end of its list. Bytes from 0x80 up pass this test.
  return c < 0x20 || c == 0x7F || c == ' ' || std::strchr("'\"`$;&|<>", c) != nullptr;
}

// A DNS name (letters, digits, "-", "_" in dot-separated labels), which
// covers IPv4 addresses and the host aliases of ssh's configuration.
bool IsHostName(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  // Counts the characters in the current label. A dot is refused when the count is 0, which rules
  // out ".a" and "a..b"; one dot at the very end, as in "host.", is accepted because the count is
  // not tested after the loop.
  size_t label = 0;
  for (size_t i = 0; i < host.size(); ++i) {
    unsigned char c = UInt8(host[i]);
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if (std::isalnum(c) || c == '-' || c == '_') {
      if (++label > 63) return false;
    } else {
      return false;
    }
  }
  return true;
}

// An IPv6 address, with a zone ("%eth0") or without.
bool IsIPv6Address(const std::string& host) {
  // "fe80::1%eth0" splits into "fe80::1" and "eth0". Only the first part goes to inet_pton, which
  // does not parse zones. Without a "%" find returns npos and substr yields the whole text.
  size_t zone = host.find('%');
  std::string address = host.substr(0, zone);
  in6_addr parsed;
  if (inet_pton(AF_INET6, address.c_str(), &parsed) != 1) return false;
  if (zone == std::string::npos) return true;
  std::string name = host.substr(zone + 1);
  // IF_NAMESIZE includes the terminating zero, so the name itself must be shorter than that.
  return !name.empty() && name.size() < IF_NAMESIZE && std::all_of(name.begin(), name.end(), [](char c) {
           return std::isalnum(UInt8(c)) || c == '-' || c == '_' || c == '.';
         });
}

// The name as an error text can show it: control characters as "?".
std::string Shown(const std::string& name) {
  std::string shown = name;
  for (char& c : shown)
    if (UInt8(c) < 0x20 || UInt8(c) == 0x7F) c = '?';
  return shown;
}

}  // namespace

// Returns the text for the first problem found, or nothing if the pair can be used. An empty user
// name passes here and is refused by start_login beforehand; an empty host fails IsHostName.
std::optional<std::string> ssh_account_problem(const std::string& user, const std::string& host) {
  // ssh reads an argument that begins with "-" as an option
  // ("-oProxyCommand=..." would run a command).
  for (const std::string* name : {&user, &host}) {
    if (!name->empty() && (*name)[0] == '-')
      return (boost::format(Localize("The user name or host name \"%1%\" cannot be used with ssh.",
                                     "SFTP: user or host begins with '-'; %1% = the name")) %
              Shown(*name))
          .str();
    if (std::any_of(name->begin(), name->end(), [](char c) { return RefusedBySSH(UInt8(c)); }))
      return (boost::format(Localize("The user name or host name \"%1%\" holds a character that ssh refuses "
                                     "(quotes, `, $, ;, &, |, <, >, spaces or control characters).",
                                     "SFTP: user or host holds a character ssh refuses; %1% = the name")) %
              Shown(*name))
          .str();
  }
  if (!IsHostName(host) && !IsIPv6Address(host))
    return (boost::format(Localize("\"%1%\" is neither a host name nor an address.",
                                   "SFTP: host is no host name or address; %1% = the host")) %
            Shown(host))
        .str();
  // The 1 stands for the "@" that start_login puts between the two names. Lengths are in bytes,
  // not characters.
  if (user.size() + 1 + host.size() > kMaxSSHDestinationLength)
    return (boost::format(Localize("The user name and host name are too long for ssh: %1% bytes, at most %2%.",
                                   "SFTP: user@host too long; %1% = its length, %2% = the limit")) %
            (user.size() + 1 + host.size()) % size_t(kMaxSSHDestinationLength))
        .str();
  return std::nullopt;
}

// ---- The object -----------------------------------------------------------------------------

SFTP::SFTP() {
  out_buf_.init();
  in_buf_.init();
  upload_buf_.init();
  reset_steps();
  fServerType = kServerSFTP;
  // The callbacks get this address back as their refcon, so the object has to stay where it was
  // built for as long as the task can call them.
  task_.SetRefCon(this);
  task_.SetDataCallback(on_task_data);
  task_.SetWritableCallback(on_task_writable);
  task_.SetErrorCallback(on_task_error);
  task_.SetEndCallback(on_task_end);
}

SFTP::~SFTP() = default;

// Holds for the whole process and takes effect at the next start_login; an ssh already running is
// not touched.
void SFTP::SetProgramPath(const std::string& path) { ProgramPath() = path; }
void SFTP::SetPromptToolPath(const std::string& path) { PromptToolPath() = path; }

// Brings the operations back to their start and drops the bytes buffered in either direction.
// working_folder_ is kept, so the cwd(".") at the end of a new login returns to the folder held
// before.
void SFTP::reset_steps() {
  connect_step_ = 0;
  cwd_step_ = rename_step_ = dele_step_ = mkd_step_ = rmd_step_ = readlink_step_ = scratch_step_ = 0;
  opendir_req_ = close_req_ = realpath_req_ = readlink_req_ = stat_req_ = setstat_req_ = list_req_ = 0;
  retrieve_step_ = store_step_ = done_step_ = 0;
  open_req_ = fstat_req_ = fsetstat_req_ = 0;
  out_buf_.empty();
  in_buf_.empty();
  upload_buf_.empty();
  store_mode_ = false;
  list_text_.clear();
}

void SFTP::recover_after_exception(bool close) {
  // A request whose reply was read but not accepted (a name that is not
  // text of the servers' encoding) is over: left "sent", the next request
  // would wait for a reply that never comes, or take another's.
  opendir_req_ = close_req_ = realpath_req_ = readlink_req_ = stat_req_ = setstat_req_ = list_req_ = 0;
  open_req_ = fstat_req_ = fsetstat_req_ = 0;
  // in_buf_.limit counts the bytes of the current message not yet read. If some are left, the next
  // read would take them for the start of a packet, so the session is closed; with 0 left the
  // stream is still in step and the session can go on.
  if (close || in_buf_.limit != 0) close_session();
}

void SFTP::set_reply_text(const std::string& text) { copyCStringBounded(fReplyText, text.c_str(), sizeof fReplyText); }

// Moves server codes into a range of their own, so code 2 becomes kSFTPServerStatus + 2, the value
// mkd compares against. The bound is SHRT_MAX because the operations return SInt16.
SInt32 SFTP::server_status(UInt32 code) const {
  if (code == 0) return 0;
  // Codes that would not fit the status number count as a plain failure.
  return code <= UInt32(SHRT_MAX - kSFTPServerStatus) ? kSFTPServerStatus + SInt32(code) : kSFTPServerStatus + 4;
}

// Does not return, which is why the switch statements that end in it have no return after their
// default case. Callers set their step to 0 first, so that the next call starts afresh instead of
// failing again.
void SFTP::bad_step(long line) {
  InlineAssertReport("sftpobj", line);
  ThrowWithReport(OSError(kSFTPBadReply));
}

// Unlike bad_step this reports and returns, since calling an operation that SFTP lacks does not
// disturb the session.
SInt32 SFTP::not_offered(long line) {
  InlineAssertReport("sftpobj", line);
  return kSFTPUnsupported;
}

// ---- Packet layer ---------------------------------------------------------------------------

SInt32 SFTP::connection_status() {
  // Comes first because the callbacks that set it have often stopped the task as well, and the
  // plain "no connection" below would hide the cause. It stays set until start_login clears it.
  if (pending_error_ != 0) return pending_error_;
  if (!task_.running) return kSFTPNoConnection;
  if (stream_ended_) {
    set_reply_text(Localize("The ssh program ended the connection.", "SFTP: ssh's output ended"));
    // Server code 7, connection lost, is used for an ssh that closed its output, so callers see
    // the same status as when the server itself reports the loss.
    return kSFTPServerStatus + 7;
  }
  return 0;
}

// Expects one complete packet in out_buf_. It reads the packet back to log it, then restores the
// buffer's position and writes the bytes, so the transcript shows what was really encoded.
SInt32 SFTP::send_packet() {
  if (SInt32 status = connection_status(); status != 0) return status;
  UInt32 n = out_buf_.unread();
  UInt32 start = out_buf_.read_pos;
  // Gives the reader the packet's bounds, as the get calls below work on a message with a limit.
  // It is undone before the write.
  out_buf_.set_limit(n);
  out_buf_.skip(4);
  UInt8 type = out_buf_.get_u8();
  // INIT has no id; its version number sits in this place, so the transcript shows "SSH2_FXP_INIT
  // 3".
  UInt32 id = out_buf_.get_u32();
  std::string path, other;
  switch (type) {
    case SSH2_FXP_OPEN: case SSH2_FXP_STAT_VERSION_0: case SSH2_FXP_SETSTAT: case SSH2_FXP_OPENDIR:
    case SSH2_FXP_REMOVE: case SSH2_FXP_MKDIR: case SSH2_FXP_RMDIR: case SSH2_FXP_REALPATH: case SSH2_FXP_STAT:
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
    case SSH2_FXP_READ: case SSH2_FXP_WRITE:
      // A transfer sends a great many of these, so they are logged only on request. The handle in
      // front of the offset is opaque bytes and is skipped.
      if (SFTPLogEnabled()) {
        out_buf_.skip_string();
        UInt64 offset = out_buf_.get_u64();
        UInt32 length = out_buf_.get_u32();
        transcript_printf("%s %d, %lld, %d\n", fxp_type_name(type), int(id), (long long)offset, int(length));
      }
      break;
    default:
      transcript_printf("%s %d\n", fxp_type_name(type), int(id));
      break;
  }
  out_buf_.read_pos = start;
  out_buf_.limit = 0;
  OSStatus status = task_.WriteAll(out_buf_.data + start, CFIndex(n));
  // ssh has closed its input, so nothing more can be sent. The task is stopped and later calls
  // meet kSFTPNoConnection; other write errors are passed on unchanged.
  if (status == EPIPE) {
    task_.Stop();
    set_reply_text(Localize("The ssh program ended the connection.", "SFTP: ssh's output ended"));
    return kSFTPServerStatus + 7;
  }
  return status;
}

// Builds and sends the common packet form: length, type, id, one string and, if given, an
// attribute block. The string may be a path in the server's encoding or a handle; it is not
// converted here.
SInt32 SFTP::sftp_request_attrs(UInt8 type, const void* bytes, UInt32 n, const SFTPAttributes* attributes) {
  out_buf_.empty();
  // The 9 covers the type (1), the id (4) and the string's own length (4); the length field does
  // not count itself. For "/home" that is 5 + 9 = 14, and 18 bytes go out.
  out_buf_.put_u32(n + 9 + (attributes != nullptr ? attrs_encoded_size(*attributes) : 0));
  out_buf_.put_u8(type);
  // get_status and its siblings compare the reply with last_id_, so it must be set before the
  // reply is read. A number is used up even if sending fails.
  last_id_ = next_id_++;
  out_buf_.put_u32(last_id_);
  out_buf_.put_string(bytes, n);
  if (attributes != nullptr) attrs_encode(out_buf_, *attributes);
  return send_packet();
}

SInt32 SFTP::sftp_request(UInt8 type, const void* bytes, UInt32 n) {
  return sftp_request_attrs(type, bytes, n, nullptr);
}

// Looks at the buffer without consuming anything, so both on_task_data and wait_reply can call it
// for the same packet. It returns 0 only when the whole packet has arrived.
SInt32 SFTP::sftp_reply_ready() {
  UInt32 length;
  if (in_buf_.peek_u32(&length)) {
    // Tested before the sum below, which with a length near the top of 32 bits would wrap round to
    // a small number and pass as complete.
    if (length > kMaxPacketLength) {
      set_reply_text((boost::format(Localize("The server sent a packet of %1% bytes, more than the %2% bytes allowed.",
                                             "SFTP: packet too long; %1% = its length, %2% = the limit")) %
                      length % UInt32(kMaxPacketLength))
                         .str());
      return kSFTPBadReply;
    }
    // The length excludes its own 4 bytes: a packet of length 9 is complete at 13 bytes. The limit
    // then stops the parsers at this packet's end, even if another follows in the buffer.
    if (in_buf_.unread() >= length + 4) {
      in_buf_.set_limit(length + 4);
      return 0;
    }
  }
  // Asked only after the buffer, so that a reply which arrived before ssh ended is still delivered
  // instead of being replaced by the connection error.
  if (SInt32 status = connection_status(); status != 0) return status;
  return kSFTPIncomplete;
}

// A reply that cannot be trusted ends the connection: what follows it in
// the stream cannot be framed any more.
SInt32 SFTP::bad_reply(const std::string& text) {
  set_reply_text(text);
  close_session();
  return kSFTPBadReply;
}

// Does not block: kSFTPIncomplete means "call again later", and the request routines turn it into
// 1. An oversized packet closes the session here, because the bytes after it cannot be framed.
SInt32 SFTP::wait_reply() {
  SInt32 status = sftp_reply_ready();
  if (status == kSFTPBadReply) close_session();
  return status;
}

static std::string MalformedReplyText() {
  return Localize("The server sent a reply that could not be read.", "SFTP: malformed reply");
}

static std::string UnexpectedReplyText() {
  return Localize("The server sent a reply that does not answer the request.", "SFTP: reply for another request");
}

// Reads a STATUS reply and returns it as a status number. Without id_out the reply must belong to
// the last request; with it, any id is accepted and handed to the caller to match.
SInt32 SFTP::get_status(UInt32* id_out) {
  if (SInt32 status = wait_reply(); status != 0) return status;
  UInt32 length = in_buf_.get_u32();
  // Type (1), id (4) and code (4) are the least that a STATUS reply can hold.
  if (length < 9) {
    if (SFTPLogEnabled()) transcript_printf("get_status() msg_len = %d\n", int(length));
    return bad_reply(MalformedReplyText());
  }
  UInt8 type = in_buf_.get_u8();
  if (type != SSH2_FXP_STATUS) {
    if (SFTPLogEnabled()) transcript_printf("get_status() code = %d\n", int(type));
    return bad_reply(UnexpectedReplyText());
  }
  UInt32 id = in_buf_.get_u32();
  if (id_out == nullptr && id != last_id_) {
    if (SFTPLogEnabled()) transcript_printf("get_status() id = %d expected_msg_id = %d\n", int(id), int(last_id_));
    return bad_reply(UnexpectedReplyText());
  }
  if (id_out != nullptr) *id_out = id;
  UInt32 code = in_buf_.get_u32();
  // From version 3 on, a text and a language tag follow the code. They have to be read even if
  // unused, so that the message ends where its length says.
  if (server_version_ >= 3) {
    std::string message;
    in_buf_.get_string(message);
    in_buf_.skip_string();
    if (in_buf_.overrun) return bad_reply(MalformedReplyText());
    message = ServerEncodingToUTF8(message);
    // These two texts say no more than the code does, so they are dropped and fReplyText is left
    // empty.
    set_reply_text(message == "Success" || message == "Failure" ? std::string() : message);
  }
  if (in_buf_.overrun) return bad_reply(MalformedReplyText());
  QUOLT_INLINE_CHECK(in_buf_.limit == 0, "sftpobj");
  in_buf_.end_message();
  // While a file is being stored, successful replies come in a steady stream and are logged only
  // if the detailed log is on. Failures are always logged.
  if (!(code == 0 && store_mode_ && !SFTPLogEnabled())) transcript_printf("%s %d\n", fx_status_name(code), int(id));
  return server_status(code);
}

SInt32 SFTP::get_handle(std::string& handle) {
  if (SInt32 status = wait_reply(); status != 0) return status;
  // Type, id and the length of the handle take 9 bytes; the sibling readers use the same minimum
  // for their own third field.
  if (in_buf_.get_u32() < 9) return bad_reply(MalformedReplyText());
  UInt8 type = in_buf_.get_u8();
  if (type == SSH2_FXP_STATUS) {
    // Puts back the length (4) and the type (1), so that get_status can parse the packet from its
    // beginning. The other readers do the same when the server answers with a status.
    in_buf_.unget(5);
    return get_status();
  }
  if (type != SSH2_FXP_HANDLE || in_buf_.get_u32() != last_id_) return bad_reply(UnexpectedReplyText());
  if (SFTPLogEnabled()) transcript_printf("SSH2_FXP_HANDLE %d\n", int(last_id_));
  in_buf_.get_string(handle);
  if (in_buf_.overrun) return bad_reply(MalformedReplyText());
  QUOLT_INLINE_CHECK(in_buf_.limit == 0, "sftpobj");
  in_buf_.end_message();
  return 0;
}

// The attributes are reset and filled while reading, so their contents count only when the result
// is 0.
SInt32 SFTP::get_attrs(SFTPAttributes& attributes) {
  if (SInt32 status = wait_reply(); status != 0) return status;
  if (in_buf_.get_u32() < 9) return bad_reply(MalformedReplyText());
  UInt8 type = in_buf_.get_u8();
  if (type == SSH2_FXP_STATUS) {
    in_buf_.unget(5);
    return get_status();
  }
  if (type != SSH2_FXP_ATTRS || in_buf_.get_u32() != last_id_) return bad_reply(UnexpectedReplyText());
  attrs_decode(in_buf_, attributes);
  // attrs_decode reports nothing itself, so a packet too short for its flags shows up only here.
  if (in_buf_.overrun) return bad_reply(MalformedReplyText());
  if (SFTPLogEnabled()) transcript_printf("SSH2_FXP_ATTRS %d\n", int(last_id_));
  QUOLT_INLINE_CHECK(in_buf_.limit == 0, "sftpobj");
  in_buf_.end_message();
  return 0;
}

// ---- Request routines -----------------------------------------------------------------------

// A NAME reply with exactly one entry (REALPATH, READLINK).
SInt32 SFTP::read_single_name(std::string& name) {
  if (SInt32 status = wait_reply(); status != 0) return status;
  if (in_buf_.get_u32() < 9) return bad_reply(MalformedReplyText());
  UInt8 type = in_buf_.get_u8();
  if (type == SSH2_FXP_STATUS) {
    in_buf_.unget(5);
    return get_status();
  }
  if (type != SSH2_FXP_NAME || in_buf_.get_u32() != last_id_) return bad_reply(UnexpectedReplyText());
  if (in_buf_.get_u32() != 1) return bad_reply(MalformedReplyText());
  std::string raw;
  in_buf_.get_string(raw);
  in_buf_.skip_string();
  SFTPAttributes ignored;
  // The values are not wanted, but their length depends on the flags, so they have to be decoded
  // to reach the end of the message.
  attrs_decode(in_buf_, ignored);
  if (in_buf_.overrun) return bad_reply(MalformedReplyText());
  QUOLT_INLINE_CHECK(in_buf_.limit == 0, "sftpobj");
  in_buf_.end_message();
  // Converted only after end_message. If the name cannot be converted and an exception is thrown,
  // the message has been read in full and the stream is still in step for the next request.
  name = PreferredEncodingToUTF8(raw);
  transcript_printf("%s\n", name.c_str());
  return 0;
}

// Step 0 sends the request and goes straight on to look for the reply. If that is not there yet,
// the step stays at 1, and repeated calls read without sending again. The path matters only for
// the first call; result is set when the reply has been accepted.
SInt32 SFTP::name_request(UInt8 type, SInt32& step, const std::string& path, std::string& result) {
  switch (step) {
    case 0: {
      std::string encoded = UTF8ToServerEncoding(path);
      if (SInt32 status = sftp_request(type, encoded.data(), UInt32(encoded.size())); status != 0) return status;
      step = 1;
      [[fallthrough]];
    }
    case 1: {
      SInt32 status = read_single_name(result);
      if (status == kSFTPIncomplete) {
        cancel_wake();
        // The engine is woken by on_task_data when the whole reply is in the buffer, so nothing
        // needs to poll.
        return 1;
      }
      step = 0;
      return status;
    }
    default:
      step = 0;
      bad_step(__LINE__);
  }
}

SInt32 SFTP::sftp_realpath(const std::string& path, std::string& resolved) {
  return name_request(SSH2_FXP_REALPATH, realpath_req_, path, resolved);
}

SInt32 SFTP::sftp_readlink(const std::string& path, std::string& target) {
  return name_request(SSH2_FXP_READLINK, readlink_req_, path, target);
}

SInt32 SFTP::sftp_stat(const std::string& path, SFTPAttributes& attributes) {
  switch (stat_req_) {
    case 0: {
      std::string encoded = UTF8ToServerEncoding(path);
      // Servers of version 0 have stat under an older number, 7 instead of 17. The choice relies
      // on the server_version_ read at login.
      UInt8 type = server_version_ >= 1 ? SSH2_FXP_STAT : SSH2_FXP_STAT_VERSION_0;
      if (SInt32 status = sftp_request(type, encoded.data(), UInt32(encoded.size())); status != 0) return status;
      stat_req_ = 1;
      [[fallthrough]];
    }
    case 1: {
      SInt32 status = get_attrs(attributes);
      if (status == kSFTPIncomplete) {
        cancel_wake();
        return 1;
      }
      stat_req_ = 0;
      return status;
    }
    default:
      stat_req_ = 0;
      bad_step(__LINE__);
  }
}

// Only fields whose flag is set are sent, so the server is asked to change just those.
SInt32 SFTP::sftp_setstat(const std::string& path, const SFTPAttributes& attributes) {
  switch (setstat_req_) {
    case 0: {
      std::string encoded = UTF8ToServerEncoding(path);
      if (SInt32 status = sftp_request_attrs(SSH2_FXP_SETSTAT, encoded.data(), UInt32(encoded.size()), &attributes);
          status != 0)
        return status;
      setstat_req_ = 1;
      [[fallthrough]];
    }
    case 1: {
      SInt32 status = get_status();
      if (status == kSFTPIncomplete) {
        cancel_wake();
        return 1;
      }
      setstat_req_ = 0;
      return status;
    }
    default:
      setstat_req_ = 0;
      bad_step(__LINE__);
  }
}

SInt32 SFTP::sftp_opendir(const std::string& path, std::string& handle) {
  switch (opendir_req_) {
    case 0: {
      std::string encoded = UTF8ToServerEncoding(path);
      // If sending fails, opendir_req_ is still 0 and the next call starts with a new request.
      if (SInt32 status = sftp_request(SSH2_FXP_OPENDIR, encoded.data(), UInt32(encoded.size())); status != 0)
        return status;
      opendir_req_ = 1;
      [[fallthrough]];
    }
    case 1: {
      SInt32 status = get_handle(handle);
      if (status == kSFTPIncomplete) {
        cancel_wake();
        return 1;
      }
      opendir_req_ = 0;
      return status;
    }
    default:
      opendir_req_ = 0;
      bad_step(__LINE__);
  }
}

// The handle goes back to the server exactly as get_handle received it: it is the server's own
// byte string, not text, and takes no part in encoding conversion.
SInt32 SFTP::sftp_close(const std::string& handle) {
  switch (close_req_) {
    case 0:
      if (SInt32 status = sftp_request(SSH2_FXP_CLOSE, handle.data(), UInt32(handle.size())); status != 0)
        return status;
      close_req_ = 1;
      [[fallthrough]];
    case 1: {
      SInt32 status = get_status();
      if (status == kSFTPIncomplete) {
        cancel_wake();
        return 1;
      }
      close_req_ = 0;
      return status;
    }
    default:
      close_req_ = 0;
      bad_step(__LINE__);
  }
}

// ---- Replies given by the caller --------------------------------------------------------

SInt32 SFTP::read_reply(ReplyKind kind, UInt32 id, SInt32 version, const UInt8* bytes, UInt32 n, RecordList* items,
                        std::string* text) {
  in_buf_.empty();
  in_buf_.put_bytes(bytes, n);
  last_id_ = id;
  // Decides whether get_status expects a text and a language tag after the code.
  server_version_ = version;
  switch (kind) {
    case ReplyKind::kStatus:
      return get_status();
    case ReplyKind::kHandle: {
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
      return read_folder_batch(items, text, &more);
    }
  }
  return kSFTPBadReply;
}

// ---- Session start --------------------------------------------------------------------------

pid_t SFTP::child_pid() { return task_.child_pid; }

SInt16 SFTP::prepare_connection(UInt32, ServerMessagesWindowHolder*) { return 0; }

std::string SFTP::open_failure_text(const char* host) {
  return (boost::format(Localize("SFTP connection to \"%1%\" could not be opened",
                                 "SFTP open failure description; %1% = hostname")) %
          host)
      .str();
}

// Uses up one of the remaining retries and returns false when none is left. It must come after
// close_session, not before, because reset_steps would set connect_step_ back to 0 and the waiting
// time would be lost.
bool SFTP::schedule_redial() {
  if (fRetryCount == 0) return false;
  --fRetryCount;
  // TickCount runs at about 60 ticks a second, so a delay of 5 seconds becomes 300 ticks.
  fRedialTime = TickCount() + UInt32(RetryDelay.Get()) * 60;
  cancel_wake();
  wake_at(fRedialTime);
  connect_step_ = 4;
  return true;
}

// Checks the account, then builds the argument list and the environment and starts ssh. Bad names
// are refused before anything is started. It returns 0 once the process has been started, which
// says nothing yet about the login.
SInt32 SFTP::start_login(const char* host_text, const char* user) {
  reset_steps();
  // A new ssh process: the errors of the last one are not this one's.
  stream_ended_ = false;
  pending_error_ = 0;
  HostAddress address(Protocol::SFTP, host_text != nullptr ? host_text : "");
  if (user == nullptr || *user == '\0') return kSFTPNoUserName;
  if (auto problem = ssh_account_problem(user, address.GetHost())) {
    set_reply_text(*problem);
    return kSFTPBadAccountName;
  }
  // The options end with "--" as well.
  std::string destination = std::string(user) + "@" + address.GetHost();
  std::string port = std::to_string(address.GetPort());
  // The vector holds bare pointers into the program path, port and destination, so those strings
  // must live unchanged until Start at the end of this function.
  std::vector<const char*> arguments = {ProgramPath().c_str(),   "-oFallBackToRsh no", "-oForwardX11 no",
                                        "-oForwardAgent no",     "-oClearAllForwardings yes", "-p", port.c_str()};
  if (SFTPLogEnabled()) arguments.push_back("-v");
  // "-s" makes ssh treat the last word, "sftp", as the name of a subsystem to request, not as a
  // command to run. The null pointer ends the list.
  arguments.insert(arguments.end(), {"-s", "--", destination.c_str(), "sftp", nullptr});
  task_.SetPath(arguments[0]);
  task_.SetArguments(arguments.data());

  // ssh asks for passwords through the prompt tool; these settings go into
  // its environment only, so that the application's own (DISPLAY above all,
  // for the editors and viewers it starts) stays as it was.
  std::string prompt_tool = PromptToolPath().empty() ? DefaultPromptToolPath() : PromptToolPath();
  // Checked in advance because ssh would otherwise start and then have no means of asking for a
  // password.
  if (prompt_tool.empty() || access(prompt_tool.c_str(), X_OK) != 0) {
    set_reply_text((boost::format(Localize("The password prompt tool \"%1%\" is missing.",
                                           "SFTP: askpass tool missing; %1% = its path")) %
                    prompt_tool)
                       .str());
    ThrowWithReport(OSError(fnfErr));
  }
  std::vector<std::string> environment;
  bool has_display = false;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // Drops the inherited values of the variables set below, so that none occurs twice. The "=" in
    // the names matters: without it "SSH_ASKPASS" would match SSH_ASKPASS_REQUIRE as well.
    for (const char* name : {"SSH_ASKPASS=", "SSH_ASKPASS_REQUIRE=", "QUOLT_PID="})
      if (entry.rfind(name, 0) == 0) entry.clear();
    if (entry.rfind("DISPLAY=", 0) == 0) has_display = true;
    if (!entry.empty()) environment.push_back(entry);
  }
  // Versions of ssh that do not know SSH_ASKPASS_REQUIRE run the prompt tool only if DISPLAY is
  // set, so some value has to be there. An existing one is kept for tools that need the real
  // display.
  if (!has_display) environment.push_back("DISPLAY=0");
  environment.push_back("SSH_ASKPASS=" + prompt_tool);
  environment.push_back("SSH_ASKPASS_REQUIRE=force");
  environment.push_back("QUOLT_PID=" + std::to_string(getpid()));
  std::vector<const char*> envp;
  // Taken only after the list is complete, since a push_back can move the strings and leave
  // earlier pointers dangling.
  for (const auto& entry : environment) envp.push_back(entry.c_str());
  envp.push_back(nullptr);
  task_.SetEnvironment(envp.data());

  transcript_printf("Connecting to %s port %u (%s)\n", destination.c_str(), unsigned(address.GetPort()),
                    currentDateTimeString());
  return task_.Start();
}

// Step 0 starts ssh, 1 sends INIT once the pipe can be written, 2 reads the server's version and 3
// finds the starting folder; 4 waits for a redial and stands first so that it can run on into 0.
// The unnamed parameters are not used: ssh asks for the password itself.
SInt16 SFTP::connect_and_login(const char* host, const char* user, char*, size_t, UInt8, bool) {
  return guarded(connect_step_, [&]() -> SInt32 {
    switch (connect_step_) {
      case 4:
        // The signed difference stays right when the tick counter wraps: a redial time of 10 with
        // the counter at 0xFFFFFFF0 gives 26 ticks to wait, where a plain comparison would see the
        // time as long past.
        if (SInt32(fRedialTime - TickCount()) > 0) {
          cancel_wake();
          wake_at(fRedialTime);
          return 1;
        }
        connect_step_ = 0;
        [[fallthrough]];
      case 0:
        if (SInt32 status = start_login(host, user); status != 0) {
          connect_step_ = 0;
          return status;
        }
        // Set only after start_login, which puts all steps back to 0 through reset_steps.
        connect_step_ = 1;
        [[fallthrough]];
      case 1: {
        if (!task_.writable) {
          // The end of ssh's output wakes the engine too: ssh that could not
          // start the session is not waited for.
          if (SInt32 status = connection_status(); status != 0) {
            connect_step_ = 0;
            return status;
          }
          cancel_wake();
          return 1;
        }
        out_buf_.empty();
        // INIT has no request id: type (1) and version (4) make a length of 5. The version offered
        // is 3.
        out_buf_.put_u32(5);
        out_buf_.put_u8(SSH2_FXP_INIT);
        out_buf_.put_u32(3);
        if (SInt32 status = send_packet(); status != 0) {
          connect_step_ = 0;
          return status;
        }
        connect_step_ = 2;
        [[fallthrough]];
      }
      case 2: {
        SInt32 status = wait_reply();
        if (status == kSFTPIncomplete) {
          cancel_wake();
          return 1;
        }
        if (status != 0) {
          connect_step_ = 0;
          return status;
        }
        in_buf_.get_u32();
        if (in_buf_.get_u8() != SSH2_FXP_VERSION) {
          connect_step_ = 0;
          return bad_reply(MalformedReplyText());
        }
        server_version_ = SInt32(in_buf_.get_u32());
        // The block size is only ever lowered here, and only for servers of version 0.
        if (server_version_ == 0 && block_size_ > 20480) block_size_ = 20480;
        if (SFTPLogEnabled()) transcript_printf("SFTP server version: %d\n", int(server_version_));
        // The rest of the message is pairs of strings that name extensions. They are read for the
        // log alone; the overrun test ends the loop if a string claims more than the message
        // holds.
        while (in_buf_.limit > 0 && !in_buf_.overrun) {
          std::string name;
          in_buf_.get_string(name);
          in_buf_.skip_string();
          if (SFTPLogEnabled() && !in_buf_.overrun)
            transcript_printf("SSH2_FXP_VERSION extension: %s\n", ServerEncodingToUTF8(name).c_str());
        }
        if (in_buf_.overrun) {
          connect_step_ = 0;
          return bad_reply(MalformedReplyText());
        }
        in_buf_.end_message();
        connect_step_ = 3;
        [[fallthrough]];
      }
      case 3: {
        // Resolves the server's idea of "." and checks that it is a folder. On a first login that
        // gives the starting folder. cwd keeps its own step, so repeated calls continue inside it
        // while connect_step_ stays at 3.
        SInt16 status = cwd(".");
        if (status == 1) {
          cancel_wake();
          return 1;
        }
        connect_step_ = 0;
        return status;
      }
      default:
        connect_step_ = 0;
        bad_step(__LINE__);
    }
  });
}

SInt16 SFTP::check_disconnected(bool* lost) {
  *lost = !task_.running;
  return 0;
}

// Looks only at whether the process runs, so it is already true during login. connection_status is
// stricter and also considers a failed or ended stream.
bool SFTP::is_connected() { return task_.running; }

// Returns the "no connection" status on purpose, so that the aborted operation ends in an error;
// quit does the same work but reports success.
SInt16 SFTP::abort() {
  close_session();
  return ToStatus(kSFTPNoConnection);
}

SInt16 SFTP::quit() {
  close_session();
  return 0;
}

// Stops the child before dropping the buffers and steps. pending_error_ is not cleared, so a cause
// recorded by a callback is still there for the next operation to report.
void SFTP::close_session() {
  task_.Stop();
  reset_steps();
}

// The run loop's callbacks let nothing escape: what fails in them ends the
// session with an error that the next operation reports.
void SFTP::end_in_callback(SFTP* self) {
  SInt32 status = LogCurrentExceptionAndGetStatus();
  try {
    self->set_reply_text((boost::format(Localize("The SFTP session failed and was closed (error %1%).",
                                                 "SFTP: failure in a run-loop callback; %1% = the status")) %
                          status)
                             .str());
  } catch (...) {
    // Building the message may fail in its turn, for instance for lack of memory. An empty text is
    // then better than one left from an earlier reply.
    self->fReplyText[0] = '\0';
  }
  self->close_session();
  // A status of 0 would read as "no error", so it is replaced to make sure the closed session is
  // noticed.
  self->pending_error_ = status != 0 ? status : kSFTPNoConnection;
  try {
    self->wake_now();
  } catch (...) {
    LogCurrentException();
  }
}

void SFTP::on_task_data(CTask*, const UInt8* bytes, CFIndex count, void* refcon) {
  auto* self = static_cast<SFTP*>(refcon);
  try {
    // Added in 64 bits so that the sum cannot wrap, and tested before the bytes are stored, which
    // keeps the buffer bounded when a server sends without being asked.
    if (UInt64(self->in_buf_.unread()) + UInt64(count) > kMaxUnreadBytes) {
      self->set_reply_text((boost::format(Localize("The server sent more than %1% bytes that no request asked for; "
                                                   "the session was closed.",
                                                   "SFTP: unread bytes over the limit; %1% = the limit")) %
                            UInt32(kMaxUnreadBytes))
                               .str());
      self->close_session();
      self->pending_error_ = kSFTPBadReply;
      self->wake_now();
      return;
    }
    self->in_buf_.put_bytes(bytes, UInt32(count));
    // Fragments do not wake the engine; it is woken when a packet is complete or when something is
    // wrong with the packet or the connection.
    if (self->sftp_reply_ready() != kSFTPIncomplete) self->wake_now();
  } catch (...) {
    end_in_callback(self);
  }
}

void SFTP::on_task_writable(CTask*, void* refcon) {
  auto* self = static_cast<SFTP*>(refcon);
  try {
    QUOLT_INLINE_CHECK(self->store_mode_ || self->upload_buf_.unread() == 0, "sftpobj");
    // The pipe is kept filled between the engine's calls; a failure is met
    // again by the next call.
    if (self->store_mode_ && self->upload_buf_.unread() > 0) self->write_pump();
    // The login depends on this wake: step 1 of connect_and_login waits for the pipe to become
    // writable before it sends INIT.
    self->wake_now();
  } catch (...) {
    end_in_callback(self);
  }
}

void SFTP::on_task_error(CTask*, SInt32 error, void* refcon) {
  auto* self = static_cast<SFTP*>(refcon);
  try {
    // The session is not closed here. connection_status returns this value from now on, while a
    // complete reply already in the buffer can still be read.
    self->pending_error_ = error;
    self->set_reply_text((boost::format(Localize("The connection to the ssh program failed (%1%).",
                                                 "SFTP: stream error; %1% = the system's description")) %
                          std::strerror(error))
                             .str());
    self->wake_now();
  } catch (...) {
    end_in_callback(self);
  }
}

void SFTP::on_task_end(CTask*, void* refcon) {
  auto* self = static_cast<SFTP*>(refcon);
  try {
    // Only a note that no more output will come. Replies already buffered are used up first,
    // because sftp_reply_ready looks at them before it asks for the connection's state.
    self->stream_ended_ = true;
    self->wake_now();
  } catch (...) {
    end_in_callback(self);
  }
}

// ---- Folder and item operations -------------------------------------------------------------

SInt16 SFTP::keep_alive() {
  return guarded(scratch_step_, [&] {
    std::string scratch;
    return sftp_realpath(".", scratch);
  });
}

SInt16 SFTP::noop() { return keep_alive(); }

// SFTP has no such query, so the working folder is given instead and no request is sent.
SInt16 SFTP::syst(char* buffer, size_t size) { return pwd(buffer, size); }

// Resolves the path, then confirms by STAT that it is a folder. working_folder_ changes only at
// the very end, so a failed or unfinished call leaves the old folder in force.
SInt16 SFTP::cwd(const char* name) {
  return guarded(cwd_step_, [&]() -> SInt32 {
    switch (cwd_step_) {
      case 0:
        // Kept in a member because the call is repeated while waiting, and both requests must
        // refer to the path worked out at the start.
        target_path_ = join_path(working_folder_, name);
        cwd_step_ = 1;
        [[fallthrough]];
      case 1: {
        SInt32 status = sftp_realpath(target_path_, resolved_path_);
        if (status == 1) return 1;
        if (status != 0) {
          cwd_step_ = 0;
          return status;
        }
        cwd_step_ = 2;
        [[fallthrough]];
      }
      case 2: {
        SFTPAttributes attributes;
        SInt32 status = sftp_stat(resolved_path_, attributes);
        if (status == 1) return 1;
        cwd_step_ = 0;
        if (status != 0) return status;
        UInt32 permissions;
        // The top four bits of the mode give the file type, and 0x4000 is a folder: 0x41ED passes,
        // while a plain file's 0x81A4 gives 0x8000. If the server sends no permissions, the path
        // counts as no folder.
        if (attrs_get_permissions(attributes, &permissions) && (permissions & 0xF000) == 0x4000) {
          working_folder_ = resolved_path_;
          return 0;
        }
        return kSFTPNotAFolder;
      }
      default:
        cwd_step_ = 0;
        bad_step(__LINE__);
    }
  });
}

SInt16 SFTP::cdup() { return cwd(".."); }

// Answers from memory. The buffer is filled even when the returned status says that the connection
// is gone.
SInt16 SFTP::pwd(char* buffer, size_t size) {
  copyCStringBounded(buffer, working_folder_.c_str(), size);
  return ToStatus(connection_status());
}

// Serves requests that carry one path and are answered by a STATUS alone. The step belongs to the
// calling operation, which is how dele and rmd keep their progress apart.
SInt32 SFTP::simple_request(SInt16& step, UInt8 type, const std::string& path) {
  switch (step) {
    case 0: {
      std::string encoded = UTF8ToServerEncoding(path);
      if (SInt32 status = sftp_request(type, encoded.data(), UInt32(encoded.size())); status != 0) return status;
      step = 1;
      [[fallthrough]];
    }
    case 1: {
      SInt32 status = get_status();
      if (status == kSFTPIncomplete) {
        cancel_wake();
        return 1;
      }
      step = 0;
      return status;
    }
    default:
      step = 0;
      bad_step(__LINE__);
  }
}

SInt16 SFTP::dele(const char* name) {
  return guarded(dele_step_, [&] { return simple_request(dele_step_, SSH2_FXP_REMOVE, join_path(working_folder_, name)); });
}

SInt16 SFTP::rmd(const char* name) {
  return guarded(rmd_step_, [&] { return simple_request(rmd_step_, SSH2_FXP_RMDIR, join_path(working_folder_, name)); });
}

SInt16 SFTP::rename(const char* old_name, const char* new_name) {
  return guarded(rename_step_, [&]() -> SInt32 {
    switch (rename_step_) {
      case 0: {
        std::string from = UTF8ToServerEncoding(join_path(working_folder_, old_name));
        std::string to = UTF8ToServerEncoding(join_path(working_folder_, new_name));
        out_buf_.empty();
        // Built by hand because the packet holds two strings. The 13 is type (1), id (4) and two
        // string lengths (4 each), so renaming "/a" to "/b" gives 2 + 2 + 13 = 17.
        out_buf_.put_u32(UInt32(from.size() + to.size() + 13));
        out_buf_.put_u8(SSH2_FXP_RENAME);
        last_id_ = next_id_++;
        out_buf_.put_u32(last_id_);
        out_buf_.put_string(from.data(), UInt32(from.size()));
        out_buf_.put_string(to.data(), UInt32(to.size()));
        if (SInt32 status = send_packet(); status != 0) return status;
        rename_step_ = 1;
        [[fallthrough]];
      }
      case 1: {
        SInt32 status = get_status();
        if (status == kSFTPIncomplete) {
          cancel_wake();
          return 1;
        }
        rename_step_ = 0;
        return status;
      }
      default:
        rename_step_ = 0;
        bad_step(__LINE__);
    }
  });
}

// Looks first whether the name is taken, so that the caller learns whether a folder or something
// else is in the way, then creates the folder and reads back its mode. The output is zeroed on
// each repeated call and filled only by the last one.
SInt16 SFTP::mkd(const char* name, UInt32* permissions) {
  *permissions = 0;
  return guarded(mkd_step_, [&]() -> SInt32 {
    switch (mkd_step_) {
      case 0:
        target_path_ = join_path(working_folder_, name);
        resolved_path_.clear();
        mkd_step_ = 1;
        [[fallthrough]];
      case 1: {
        SInt32 status = sftp_realpath(target_path_, resolved_path_);
        if (status == 1) return 1;
        // Code 2, no such file: the server does not resolve missing names, which already proves
        // that the name is free. The STAT in step 2 is skipped, and the cleared resolved_path_
        // makes step 5 use target_path_.
        if (status == kSFTPServerStatus + 2) {
          resolved_path_.clear();
          mkd_step_ = 3;
          goto make_folder;
        }
        if (status != 0) {
          mkd_step_ = 0;
          return status;
        }
        mkd_step_ = 2;
        [[fallthrough]];
      }
      case 2: {
        SFTPAttributes attributes;
        SInt32 status = sftp_stat(resolved_path_, attributes);
        if (status == 1) return 1;
        // Only "no such file" leads on to creating the folder. A status of 0 means that something
        // is there, and any other error is returned, since it does not show that the name is free.
        if (status != kSFTPServerStatus + 2) {
          mkd_step_ = 0;
          if (status != 0) return status;
          UInt32 mode;
          return attrs_get_permissions(attributes, &mode) && (mode & 0xF000) == 0x4000 ? kSFTPIsAFolder
                                                                                         : kSFTPNameTaken;
        }
        // OpenSSH resolves a path whose last part does not exist yet: the
        // name is free when STAT finds nothing there.
        mkd_step_ = 3;
        [[fallthrough]];
      }
      case 3:
      make_folder: {
        std::string encoded = UTF8ToServerEncoding(target_path_);
        // Sent as a flags word of 0 with no fields, which leaves the permissions to the server;
        // step 5 finds out what it chose.
        SFTPAttributes none;
        if (SInt32 status = sftp_request_attrs(SSH2_FXP_MKDIR, encoded.data(), UInt32(encoded.size()), &none);
            status != 0) {
          mkd_step_ = 0;
          return status;
        }
        mkd_step_ = 4;
        [[fallthrough]];
      }
      case 4: {
        SInt32 status = get_status();
        if (status == kSFTPIncomplete) {
          cancel_wake();
          return 1;
        }
        if (status != 0) {
          mkd_step_ = 0;
          return status;
        }
        mkd_step_ = 5;
        [[fallthrough]];
      }
      case 5: {
        SFTPAttributes attributes;
        SInt32 status = sftp_stat(resolved_path_.empty() ? target_path_ : resolved_path_, attributes);
        if (status == 1) return 1;
        mkd_step_ = 0;
        if (status != 0) return status;
        UInt32 mode;
        // Replaces the file type by ones and keeps the lower 12 bits, so 0x41ED becomes
        // 0xFFFFF1ED. A mode with no permission bits is then 0xFFFFF000 and stays distinct from 0,
        // which means that none was reported.
        if (attrs_get_permissions(attributes, &mode)) *permissions = mode | 0xFFFFF000;
        return 0;
      }
      default:
        mkd_step_ = 0;
        bad_step(__LINE__);
    }
  });
}

SInt32 SFTP::stat_operation(const char* name, SFTPAttributes& attributes) {
  // The path is worked out only when no STAT is under way; a repeated call must not disturb the
  // one in use.
  if (stat_req_ == 0) target_path_ = join_path(working_folder_, name);
  return sftp_stat(target_path_, attributes);
}

SInt16 SFTP::size_and_date(const char* name, UInt64* size, SInt64* date) {
  return guarded(scratch_step_, [&]() -> SInt32 {
    SFTPAttributes attributes;
    SInt32 status = stat_operation(name, attributes);
    // Also passes on the 1 of an unfinished request. The attributes are local to each call, which
    // is enough because the reply is decoded in the same call that returns 0.
    if (status != 0) return status;
    UInt32 mtime;
    if (!attrs_get_size(attributes, size) || !attrs_get_mtime(attributes, &mtime)) return kSFTPBadReply;
    *date = unix_to_mac_time(mtime);
    return 0;
  });
}

SInt16 SFTP::size(const char* name, UInt64* size) {
  return guarded(scratch_step_, [&]() -> SInt32 {
    SFTPAttributes attributes;
    SInt32 status = stat_operation(name, attributes);
    if (status != 0) return status;
    UInt64 value;
    if (!attrs_get_size(attributes, &value)) return kSFTPBadReply;
    // size may be null, for a caller that wants only the status. A reply without a size is an
    // error either way.
    if (size != nullptr) *size = value;
    return 0;
  });
}

SInt16 SFTP::mdtm(const char* name, SInt64* date) {
  return guarded(scratch_step_, [&]() -> SInt32 {
    SFTPAttributes attributes;
    SInt32 status = stat_operation(name, attributes);
    if (status != 0) return status;
    UInt32 mtime;
    if (!attrs_get_mtime(attributes, &mtime)) return kSFTPBadReply;
    *date = unix_to_mac_time(mtime);
    return 0;
  });
}

SInt16 SFTP::chmod(const char* name, UInt32 permissions) {
  return guarded(scratch_step_, [&]() -> SInt32 {
    if (setstat_req_ == 0) target_path_ = join_path(working_folder_, name);
    SFTPAttributes attributes;
    // Sets this one flag, so size, owner and times are not part of the request.
    attrs_set_permissions(attributes, permissions);
    return sftp_setstat(target_path_, attributes);
  });
}

SInt16 SFTP::readlink(const char* name, std::string* target) {
  return guarded(readlink_step_, [&]() -> SInt32 {
    if (readlink_req_ == 0) target_path_ = join_path(working_folder_, name);
    // The link's text is returned as the server gives it, so a relative target is not joined to
    // the folder here.
    return sftp_readlink(target_path_, *target);
  });
}

// ---- Listings -------------------------------------------------------------------------------

void SFTP::add_list_entry(RecordList* items, std::string* text, const std::string& file_name,
                          const std::string& long_name, const SFTPAttributes& attributes) {
  std::string converted_long = ServerEncodingToUTF8(long_name);
  transcript_printf("%s\n", converted_long.c_str());
  if (text != nullptr) {
    *text += converted_long;
    *text += '\n';
  }
  if (items == nullptr) return;
  item_rec item;
  init_item(&item);
  UInt64 size = 0;
  bool has_size = attrs_get_size(attributes, &size);
  char first = long_name.empty() ? '\0' : long_name[0];
  // The kind comes from the first letter of the long name, as in "drwxr-xr-x". If it starts with a
  // space instead, there are no such letters, and an entry counts as a folder when the line ends
  // in "/" and its size is 0 or missing.
  if (first == 'd' || first == 'D')
    item.kind = kItemFolder;
  else if (first == 'l')
    item.kind = kItemLink;
  else if (first != '\0' && std::isspace(UInt8(first)))
    item.kind = long_name.back() == '/' && (!has_size || size == 0) ? kItemFolder : kItemFile;
  else
    item.kind = kItemFile;
  item.connection_kind = 3;
  item.protection = 1;
  // -1 stands for an unknown size. Folders and links keep it even if the server sent a number.
  item.size = -1;
  if (item.kind == kItemFile && has_size) item.size = SInt64(size);
  UInt32 mtime;
  item.date = attrs_get_mtime(attributes, &mtime) ? UInt64(unix_to_mac_time(mtime)) : 0;
  UInt32 mode;
  item.permissions = attrs_get_permissions(attributes, &mode) ? (mode | 0xFFFFF000) : 0;
  // Owner and group are the third and fourth fields of the long name.
  std::vector<std::string> fields;
  size_t i = 0;
  // Splits at runs of spaces and stops after four fields: "-rw-r--r-- 1 root wheel 120 ..." gives
  // "root" as field 2 and "wheel" as field 3, counted from 0.
  while (i < long_name.size() && fields.size() < 4) {
    while (i < long_name.size() && std::isspace(UInt8(long_name[i]))) ++i;
    size_t start = i;
    while (i < long_name.size() && !std::isspace(UInt8(long_name[i]))) ++i;
    if (i > start) fields.push_back(long_name.substr(start, i - start));
  }
  for (auto [index, slot] : {std::pair{size_t(2), &item.owner}, std::pair{size_t(3), &item.group}}) {
    // With fewer fields, or a name of 255 bytes or more, the slot keeps the value that init_item
    // gave it.
    if (fields.size() > index && fields[index].size() < 255)
      *slot = StringPool::Intern(OwnerGroupNames(), PreferredEncodingToUTF8(fields[index]).c_str());
  }
  copyCStringBounded(item.name, PreferredEncodingToUTF8(file_name).c_str(), sizeof item.name);
  // If this is thrown while entries of the packet are still unread, in_buf_.limit is not 0, and
  // recover_after_exception closes the session.
  if (append_item(items, &item, 0) != noErr) ThrowWithReport(OSError(memFullErr));
}

// One READDIR reply: a batch of names (more to come), or the end of the
// folder.
SInt32 SFTP::read_folder_batch(RecordList* items, std::string* text, bool* more) {
  *more = false;
  if (SInt32 status = wait_reply(); status != 0) return status;
  if (in_buf_.get_u32() < 9) return bad_reply(MalformedReplyText());
  UInt8 type = in_buf_.get_u8();
  if (in_buf_.get_u32() != last_id_) return bad_reply(UnexpectedReplyText());
  // Read here and not through get_status, because code 1 is the normal end of the folder and must
  // come out as 0, with more left false.
  if (type == SSH2_FXP_STATUS) {
    UInt32 code = in_buf_.get_u32();
    if (in_buf_.overrun) return bad_reply(MalformedReplyText());
    in_buf_.end_message();
    return code == 1 ? 0 : server_status(code);
  }
  if (type != SSH2_FXP_NAME) return bad_reply(UnexpectedReplyText());
  // A count of 0 leaves more false at the end, so an empty batch finishes the listing just like
  // the end status does.
  UInt32 count = in_buf_.get_u32();
  for (UInt32 n = 0; n < count; ++n) {
    std::string file_name, long_name;
    SFTPAttributes attributes;
    in_buf_.get_string(file_name);
    in_buf_.get_string(long_name);
    attrs_decode(in_buf_, attributes);
    // A count larger than the packet ends here, at the packet's end.
    if (in_buf_.overrun) break;
    add_list_entry(items, text, file_name, long_name, attributes);
  }
  if (in_buf_.overrun) return bad_reply(MalformedReplyText());
  QUOLT_INLINE_CHECK(in_buf_.limit == 0, "sftpobj");
  in_buf_.end_message();
  *more = count > 0;
  return 0;
}

// Step 0 opens the folder, 1 asks for a batch, 2 reads it and 3 closes the handle; 1 and 2
// alternate until a batch reports that no more follow. With items the batches are gathered in one
// go as far as replies are there. With text each batch is handed out on its own, and the caller
// must empty the text before calling again.
SInt32 SFTP::sftp_list(RecordList* items, std::string* text) {
  switch (list_req_) {
    case 0: {
      SInt32 status = sftp_opendir(working_folder_, handle_);
      if (status == 1) return 1;
      if (status != 0) return status;
      list_req_ = 1;
      [[fallthrough]];
    }
    case 1:
    next_batch: {
      if (SInt32 status = sftp_request(SSH2_FXP_READDIR, handle_.data(), UInt32(handle_.size())); status != 0) {
        list_req_ = 0;
        return status;
      }
      list_req_ = 2;
      [[fallthrough]];
    }
    case 2: {
      bool more = false;
      SInt32 status = read_folder_batch(items, text, &more);
      if (status == kSFTPIncomplete) {
        cancel_wake();
        return 1;
      }
      if (status != 0) {
        list_req_ = 0;
        return status;
      }
      if (more) {
        // Hand out what this batch gave before asking for the next.
        list_req_ = 1;
        if (text != nullptr && !text->empty()) {
          // The next request goes out before this batch is returned. Its reply is what wakes the
          // engine again; with nothing under way, the 1 returned below would wait for a wake that
          // no reply brings.
          if (SInt32 status = sftp_request(SSH2_FXP_READDIR, handle_.data(), UInt32(handle_.size())); status != 0) {
            list_req_ = 0;
            return status;
          }
          list_req_ = 2;
          cancel_wake();
          return 1;
        }
        // With no text to hand out there is no need to return to the caller, so the next batch is
        // requested at once.
        goto next_batch;
      }
      list_req_ = 3;
      [[fallthrough]];
    }
    case 3: {
      SInt32 status = sftp_close(handle_);
      if (status == 1) return 1;
      list_req_ = 0;
      return status;
    }
    default:
      list_req_ = 0;
      bad_step(__LINE__);
  }
}

SInt16 SFTP::list_setup(RecordList* items) {
  return guarded(list_req_step_, [&] { return sftp_list(items, nullptr); }, true);
}

// Gives the listing in pieces: a result of 1 may come with text, which the caller adds to what it
// has, or without, when the reply is still missing. After an error no text is given.
SInt16 SFTP::list_read(const char*, std::optional<std::string>* text) {
  text->reset();
  list_text_.clear();
  SInt16 status = guarded(list_req_step_, [&] { return sftp_list(nullptr, &list_text_); }, true);
  if ((status == 0 || status == 1) && !list_text_.empty()) *text = std::move(list_text_);
  // A moved-from string has no guaranteed contents, so it is emptied explicitly.
  list_text_.clear();
  return status;
}

// ---- What SFTP does not offer ---------------------------------------------------------------

SInt16 SFTP::acct(const char*) { return ToStatus(not_offered(__LINE__)); }
// These operations belong to FTP's command and data channels. They send nothing and leave the
// session as it is; the line passed on shows in the report which of them was called.
SInt16 SFTP::macb(bool) { return ToStatus(not_offered(__LINE__)); }
SInt16 SFTP::site_dirstyle(bool*) { return ToStatus(not_offered(__LINE__)); }
SInt16 SFTP::type(bool, bool) { return ToStatus(not_offered(__LINE__)); }
SInt16 SFTP::port(UInt32, UInt16) { return ToStatus(not_offered(__LINE__)); }
SInt16 SFTP::pasv(UInt32*, UInt16*) { return ToStatus(not_offered(__LINE__)); }
SInt16 SFTP::epsv(UInt32*, UInt16*) { return ToStatus(not_offered(__LINE__)); }
SInt16 SFTP::open_data_connection(SInt32, bool) { return ToStatus(not_offered(__LINE__)); }
SInt16 SFTP::close_data_connection(bool) { return ToStatus(not_offered(__LINE__)); }
SInt16 SFTP::send_transfer_cmd(bool, const char*, bool, char*, size_t) { return ToStatus(not_offered(__LINE__)); }
SInt16 SFTP::quote(const char*, char*, size_t) { return ToStatus(not_offered(__LINE__)); }
SInt16 SFTP::login(const char*, const char*) { return ToStatus(not_offered(__LINE__)); }
SInt16 SFTP::site_index(const char*, char*, size_t) { return ToStatus(not_offered(__LINE__)); }
