// The protocol object of an SFTP connection: the system's ssh program runs
// as a child with the "sftp" subsystem, and SFTP version 3 packets travel
// over its standard input and output.
#pragma once

#include <climits>

#include "core/ErrorHandling.h"
#include "core/LogStream.h"

#include "net/CTask.h"
#include "net/ItemRecords.h"
#include "net/StepLog.h"
#include "net/mem_buff.h"
#include "net/protocol.h"
#include "platform/OSUtils/OSUtils.h"
#include "remote/ServerEncoding.h"

#include <deque>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Status numbers of the SFTP engine (0 and 1 are done and pending).
enum : SInt32 {
  kSFTPIncomplete = 24000,      // the reply has not all arrived
  kSFTPNoConnection = 24001,    // ssh is not running
  kSFTPBadReply = 24002,        // malformed or unexpected reply, or a step out of range
  kSFTPNotAFolder = 24003,      // the target of a change of folder is not a folder
  kSFTPUnsupported = 24004,     // not offered over SFTP
  kSFTPNoUserName = 24005,      // no user name was given
  kSFTPIsAFolder = 24006,       // the target is a folder
  kSFTPNameTaken = 24007,       // an item that is not a folder has the new folder's name
  kSFTPBadAccountName = 24008,  // a user or host name that ssh would refuse or misread
  kSFTPTimedOut = 24009,        // no reply came for the silence limit: the session is closed
  kSFTPServerStatus = 24100     // + the server's status code
};

// The "SFTP log", switched from the Debug menu: while it is on, debug lines
// go to the transcript and ssh runs with "-v".
Utilities::LogStream& SFTPLog();
bool SFTPLogEnabled();
void SetSFTPLogEnabled(bool on);

struct SFTPAttributes {
  UInt32 flags = 0;
  UInt64 size = 0;
  UInt32 uid = 0;
  UInt32 gid = 0;
  UInt32 permissions = 0;
  UInt32 atime = 0;
  UInt32 mtime = 0;
};

enum : UInt32 {
  SSH2_FILEXFER_ATTR_SIZE = 0x1,
  SSH2_FILEXFER_ATTR_UIDGID = 0x2,
  SSH2_FILEXFER_ATTR_PERMISSIONS = 0x4,
  SSH2_FILEXFER_ATTR_ACMODTIME = 0x8,
  SSH2_FILEXFER_ATTR_EXTENDED = 0x80000000
};

enum : UInt8 {
  SSH2_FXP_INIT = 1,
  SSH2_FXP_VERSION = 2,
  SSH2_FXP_OPEN = 3,
  SSH2_FXP_CLOSE = 4,
  SSH2_FXP_READ = 5,
  SSH2_FXP_WRITE = 6,
  SSH2_FXP_STAT_VERSION_0 = 7,
  SSH2_FXP_FSTAT = 8,
  SSH2_FXP_SETSTAT = 9,
  SSH2_FXP_FSETSTAT = 10,
  SSH2_FXP_OPENDIR = 11,
  SSH2_FXP_READDIR = 12,
  SSH2_FXP_REMOVE = 13,
  SSH2_FXP_MKDIR = 14,
  SSH2_FXP_RMDIR = 15,
  SSH2_FXP_REALPATH = 16,
  SSH2_FXP_STAT = 17,
  SSH2_FXP_RENAME = 18,
  SSH2_FXP_READLINK = 19,
  SSH2_FXP_SYMLINK = 20,
  SSH2_FXP_STATUS = 101,
  SSH2_FXP_HANDLE = 102,
  SSH2_FXP_DATA = 103,
  SSH2_FXP_NAME = 104,
  SSH2_FXP_ATTRS = 105
};

// SFTP names travel in UTF-8 (the later protocol versions say so, and
// OpenSSH passes the bytes through to file systems that hold UTF-8). Names
// that come in as other bytes are read as listed names are, in the encoding
// chosen for servers, else as Latin-1 with the Windows characters.
std::string SFTPNameToWire(const std::string& name);
std::string SFTPWireToUTF8(const std::string& bytes);

const char* fxp_type_name(UInt32 code);
const char* fx_status_name(UInt32 code);

// Packets are built in place: begin_packet appends a length field and the
// type and answers where the packet starts; finish_packet writes into the
// length field the count of bytes that followed it. Bytes still unread in
// front of the packet may be moved meanwhile (the write pump appends behind
// unsent packets), so the start is counted from the read position.
UInt32 begin_packet(mem_buff& buffer, UInt8 type);
void finish_packet(mem_buff& buffer, UInt32 start);

void attrs_decode(mem_buff& buffer, SFTPAttributes& attributes);
void attrs_encode(mem_buff& buffer, const SFTPAttributes& attributes);
UInt32 attrs_encoded_size(const SFTPAttributes& attributes);
bool attrs_get_size(const SFTPAttributes& attributes, UInt64* size);
bool attrs_get_permissions(const SFTPAttributes& attributes, UInt32* permissions);
bool attrs_get_mtime(const SFTPAttributes& attributes, UInt32* mtime);
void attrs_set_permissions(SFTPAttributes& attributes, UInt32 permissions);
// Seconds since 1970 (read as signed 32-bit) to seconds since 1904.
SInt64 unix_to_mac_time(UInt32 seconds);

std::string join_path(const std::string& folder, const std::string& name);

// The longest "user@host" handed to ssh.
enum : size_t { kMaxSSHDestinationLength = 255 };

// Why ssh cannot be given this user and host (a text for the user), or
// nothing when it can: no name may look like an option or hold a character
// that ssh refuses, the host is a host name or an address, and the two fit.
std::optional<std::string> ssh_account_problem(const std::string& user, const std::string& host);

class SFTP : public GFTP {
 public:
  // The longest packet accepted from the server: a larger length field is a
  // broken or hostile peer, never waited for.
  enum : UInt32 { kMaxPacketLength = 256 * 1024 + 1024 };
  // The most unread bytes kept from the server. A well-behaved server never
  // has more than one window of answers under way (16 READs of at most a
  // packet each, about 4 MiB); more is a peer that talks unasked, and the
  // session ends rather than buffering it.
  enum : UInt32 { kMaxUnreadBytes = 8 * 1024 * 1024 };

  // Which reader read_reply runs.
  enum class ReplyKind { kStatus, kHandle, kAttributes, kName, kFolderBatch };

  SFTP();
  ~SFTP() override;

  // The ssh program to run; "/usr/bin/ssh" unless set (tests run it through
  // a wrapper that gives it their own configuration).
  static void SetProgramPath(const std::string& path);
  // The prompt tool that ssh runs for passwords; by default "askwren" beside
  // the running program.
  static void SetPromptToolPath(const std::string& path);

  pid_t child_pid() override;
  SInt16 prepare_connection(UInt32 stream_key, ServerMessagesWindowHolder* messages_window) override;
  std::string open_failure_text(const char* host) override;
  bool schedule_redial() override;
  SInt16 connect_and_login(const char* host, const char* user, char* password, size_t password_capacity, UInt8 security,
                           bool protect_data) override;
  SInt16 check_disconnected(bool* lost) override;
  bool is_connected() override;
  SInt16 keep_alive() override;
  SInt16 noop() override;
  SInt16 syst(char* buffer, size_t size) override;
  SInt16 cwd(const char* name) override;
  SInt16 cdup() override;
  SInt16 pwd(char* buffer, size_t size) override;
  SInt16 list_setup(RecordList* items) override;
  SInt16 list_read(const char* command, std::optional<std::string>* text) override;
  SInt16 ftp_retrieve(const char* name, bool binary, bool macbinary, UInt8* buffer, UInt64 restart_offset,
                      UInt64* length, UInt64* announced_size, SInt64* modification_date, bool prepared) override;
  SInt16 ftp_store_setup(const char* name, bool binary, bool macbinary, bool store_unique, bool resume,
                         UInt64* resume_offset) override;
  bool data_flushed() override;
  UInt64 data_pending() override;
  SInt16 transfer_done(const UInt8* data, UInt64 length, UInt32 permissions, bool finished, char* name,
                       size_t name_capacity, UInt32* uploaded_permissions) override;
  SInt16 dele(const char* name) override;
  SInt16 rename(const char* old_name, const char* new_name) override;
  SInt16 mkd(const char* name, UInt32* permissions) override;
  SInt16 rmd(const char* name) override;
  SInt16 size_and_date(const char* name, UInt64* size, SInt64* date) override;
  SInt16 size(const char* name, UInt64* size) override;
  SInt16 mdtm(const char* name, SInt64* date) override;
  SInt16 chmod(const char* name, UInt32 permissions) override;
  SInt16 abort() override;
  SInt16 quit() override;
  void close_session() override;
  bool data_private() override { return true; }
  bool control_private() override { return true; }
  SInt16 acct(const char* account) override;
  SInt16 macb(bool enable) override;
  SInt16 site_dirstyle(bool* msdos_style) override;
  SInt16 type(bool binary, bool macbinary) override;
  SInt16 port(UInt32 address, UInt16 port) override;
  SInt16 pasv(UInt32* address, UInt16* port) override;
  SInt16 epsv(UInt32* address, UInt16* port) override;
  SInt16 open_data_connection(SInt32 buffer_size, bool listing) override;
  SInt16 close_data_connection(bool listing) override;
  SInt16 send_transfer_cmd(bool retrieve, const char* name, bool unique, char* reply, size_t reply_capacity) override;
  SInt16 quote(const char* command, char* reply, size_t reply_capacity) override;
  SInt16 login(const char* user, const char* password) override;
  SInt16 site_index(const char* pattern, char* line, size_t line_capacity) override;
  SInt16 pbsz(UInt32) override { return 0; }
  SInt16 prot(bool, bool) override { return 0; }
  UInt32 protected_buffer_size() override { return 0; }

  // The target of a symbolic link (READLINK), in `target`.
  SInt16 readlink(const char* name, std::string* target);

  void reset_steps();

  // Runs one reply reader on bytes given here as if the server had sent
  // them, in answer to request `id` of a server of `version`; the readers
  // are tried on their own this way (fuzzing). A folder batch goes into
  // items and text.
  SInt32 read_reply(ReplyKind kind, UInt32 id, SInt32 version, const UInt8* bytes, UInt32 n,
                    RecordList* items = nullptr, std::string* text = nullptr);

  // Packet layer.
  SInt32 connection_status();
  SInt32 send_packet();
  // Requests made while held go out together with send_held_requests(): a
  // window of READs is one write to ssh instead of one each.
  SInt32 send_held_requests();
  SInt32 write_to_ssh(const UInt8* bytes, UInt32 n);
  SInt32 sftp_request(UInt8 type, const void* bytes, UInt32 n);
  SInt32 sftp_request_attrs(UInt8 type, const void* bytes, UInt32 n, const SFTPAttributes* attributes);
  SInt32 sftp_reply_ready();
  SInt32 get_status(UInt32* id = nullptr);
  SInt32 get_handle(std::string& handle);
  SInt32 get_attrs(SFTPAttributes& attributes);

  // Request routines.
  SInt32 sftp_realpath(const std::string& path, std::string& resolved);
  SInt32 sftp_readlink(const std::string& path, std::string& target);
  SInt32 sftp_stat(const std::string& path, SFTPAttributes& attributes);
  SInt32 sftp_setstat(const std::string& path, const SFTPAttributes& attributes);
  SInt32 sftp_opendir(const std::string& path, std::string& handle);
  SInt32 sftp_close(const std::string& handle);
  SInt32 sftp_open(const std::string& path, UInt32 flags, const SFTPAttributes& attributes, std::string& handle);
  SInt32 sftp_fstat(const std::string& handle, SFTPAttributes& attributes);
  SInt32 sftp_fsetstat(const std::string& handle, const SFTPAttributes& attributes);

  const std::string& working_folder() const { return working_folder_; }
  SInt32 server_version() const { return server_version_; }
  SInt32 block_size() const { return block_size_; }
  CTask& task() { return task_; }
  mem_buff& incoming() { return in_buf_; }

  // The steps of the step machines, each logged by name when it changes
  // (net/StepLog.h). Numbered steps keep the numbers the operations have
  // always had.
  enum class ConnectStep : SInt16 {
    kStart = 0,
    kSendInit = 1,
    kAwaitVersion = 2,
    kStartingFolder = 3,
    kAwaitRedial = 4
  };
  // One request and its reply: the request routines, and the operations
  // that are a single request (delete, remove folder, rename).
  enum class RequestStep : SInt16 { kSendRequest = 0, kAwaitReply = 1 };
  enum class CwdStep : SInt16 { kStart = 0, kResolvePath = 1, kCheckFolder = 2 };
  enum class MkdStep : SInt16 {
    kStart = 0,
    kResolvePath = 1,
    kCheckName = 2,
    kSendMkdir = 3,
    kAwaitMkdir = 4,
    kReadPermissions = 5
  };
  enum class ListStep : SInt16 { kOpenFolder = 0, kSendReaddir = 1, kAwaitNames = 2, kCloseFolder = 3 };
  enum class RetrieveStep : SInt16 { kOpenFile = 0, kReadSizeAndDate = 1, kReadData = 2, kCloseFile = 3 };
  enum class StoreStep : SInt16 { kStart = 0, kOpenFile = 1, kFindResumeOffset = 2, kOpenRefused = 3 };
  enum class DoneStep : SInt16 { kSendData = 0, kSetPermissions = 1, kReadPermissions = 2, kCloseFile = 3 };
  friend const char* step_name(ConnectStep step);
  friend const char* step_name(RequestStep step);
  friend const char* step_name(CwdStep step);
  friend const char* step_name(MkdStep step);
  friend const char* step_name(ListStep step);
  friend const char* step_name(RetrieveStep step);
  friend const char* step_name(StoreStep step);
  friend const char* step_name(DoneStep step);

 private:
  // The header of a reply: its length field, its type and the id of the
  // request it answers.
  struct ReplyHeader {
    UInt32 length = 0;
    UInt8 type = 0;
    UInt32 id = 0;
  };

  static void on_task_data(CTask* task, const UInt8* bytes, CFIndex count, void* refcon);
  static void on_task_writable(CTask* task, void* refcon);
  static void on_task_error(CTask* task, SInt32 error, void* refcon);
  static void on_task_end(CTask* task, void* refcon);

  static std::string malformed_reply_text();
  static std::string unexpected_reply_text();

  // Builds a request in the emptied outgoing buffer (type, a new request id,
  // then what `body` appends) and sends it.
  template <class Body>
  SInt32 send_request(UInt8 type, Body&& body);
  // One request and its reply, over as many calls as the reply takes: in
  // step `sending` `send` sends the request, in step `awaiting` `read` reads
  // the reply. 1 while the reply is incomplete (the task's callbacks wake
  // the engine when it is whole); otherwise the failure of the send or the
  // status of the reply, and the next step is the caller's.
  template <class Step, class Send, class Read>
  SInt32 exchange(StepCounter<Step>& step, Step sending, Step awaiting, Send&& send, Read&& read);
  // The same for a machine of its own: it starts over when the reply is read.
  template <class Send, class Read>
  SInt32 request(StepCounter<RequestStep>& step, Send&& send, Read&& read);
  // A request that names a path (with an attribute block, when given),
  // answered with a status.
  SInt32 path_request(StepCounter<RequestStep>& step, UInt8 type, const std::string& path,
                      const SFTPAttributes* attributes = nullptr);

  SInt32 wait_reply();
  // While a reply is awaited: false with a wake-up set at the deadline, or,
  // once nothing has come for the silence limit, the session closed and
  // true, with a text that names the request left unanswered.
  bool silence_expired();
  // Waits for a whole reply and reads its header. A reply too short to hold
  // one ends the session with `short_text`; the reader `logged_as`, when
  // given, says so in the SFTP log.
  SInt32 read_reply_header(ReplyHeader& header, std::string (*short_text)() = malformed_reply_text,
                           const char* logged_as = nullptr);
  // The reply to the last request, when it is of type `expected`: nothing,
  // and its body is next. Otherwise the result: a STATUS reply's status, the
  // wait's, or a bad reply's.
  std::optional<SInt32> expect_reply(UInt8 expected);
  // The rest of a STATUS reply whose header has been read.
  SInt32 read_status_body(UInt32 id, UInt32* id_out);
  SInt32 bad_reply(const std::string& text);
  void set_reply_text(const std::string& text);
  SInt32 server_status(UInt32 code) const;
  SInt32 read_single_name(std::string& name);
  SInt32 read_folder_batch(RecordList* items, std::string* text, bool* more);
  // After an exception: the requests start over; a reply left half read
  // leaves the stream unframed, and the session ends.
  void recover_after_exception(bool close);
  void reset_request_steps();
  static void end_in_callback(SFTP* self);
  SInt32 name_request(StepCounter<RequestStep>& step, UInt8 type, const std::string& path, std::string& result);
  // A path for a request: the window's current item in the bytes its row
  // came in (see name_item), else the path in UTF-8.
  std::string to_wire(const std::string& path);
  // A path in the bytes the server gave its deepest known folder in (a
  // folder whose name is not UTF-8, once the server has resolved it), the
  // rest in UTF-8.
  std::string folder_to_wire(const std::string& path) const;
  bool name_bytes_read_as(const std::string& bytes, const std::string& name) override;
  SInt32 sftp_list(RecordList* items, std::string* text);
  void add_list_entry(RecordList* items, std::string* text, const std::string& file_name, const std::string& long_name,
                      const SFTPAttributes& attributes);
  SInt32 stat_operation(const char* name, SFTPAttributes& attributes);
  SInt32 start_login(const char* host, const char* user);
  SInt32 read_version();
  SInt32 not_offered(long line);
  [[noreturn]] void bad_step(long line);
  template <class F>
  SInt16 guarded(F&& f, bool close_on_exception = false);
  template <class Step, class F>
  SInt16 guarded(StepCounter<Step>& step, F&& f, bool close_on_exception = false);

  // Transfers (sftp_transfer.cpp).
  SInt32 retrieve_steps(const char* name, UInt8* buffer, UInt32 room, UInt64 restart_offset, UInt64* delivered,
                        UInt64* announced_size, SInt64* modification_date);
  SInt32 retrieve_failed(SInt32 status);
  SInt32 store_setup_steps(const char* name, bool store_unique, bool resume, UInt64* resume_offset);
  SInt32 store_setup_failed(SInt32 status);
  SInt32 store_refused();
  SInt32 write_pump();
  SInt32 collect_write_acks();

  template <class Step>
  static StepCounter<Step> Steps(const char* operation, Step first) {
    return StepCounter<Step>("SFTP", operation, first);
  }

  StepCounter<ConnectStep> connect_step_ = Steps("connect", ConnectStep::kStart);
  StepCounter<CwdStep> cwd_step_ = Steps("cwd", CwdStep::kStart);
  StepCounter<RequestStep> rename_step_ = Steps("rename", RequestStep::kSendRequest);
  StepCounter<RequestStep> dele_step_ = Steps("dele", RequestStep::kSendRequest);
  StepCounter<MkdStep> mkd_step_ = Steps("mkd", MkdStep::kStart);
  StepCounter<RequestStep> rmd_step_ = Steps("rmd", RequestStep::kSendRequest);
  SInt32 pending_error_ = 0;
  // The request routines' steps.
  StepCounter<RequestStep> opendir_req_ = Steps("OPENDIR", RequestStep::kSendRequest);
  StepCounter<RequestStep> close_req_ = Steps("CLOSE", RequestStep::kSendRequest);
  StepCounter<RequestStep> realpath_req_ = Steps("REALPATH", RequestStep::kSendRequest);
  StepCounter<RequestStep> readlink_req_ = Steps("READLINK", RequestStep::kSendRequest);
  StepCounter<RequestStep> stat_req_ = Steps("STAT", RequestStep::kSendRequest);
  StepCounter<RequestStep> setstat_req_ = Steps("SETSTAT", RequestStep::kSendRequest);
  StepCounter<ListStep> list_step_ = Steps("list", ListStep::kOpenFolder);
  CTask task_;
  mem_buff out_buf_, in_buf_, upload_buf_;
  bool holding_requests_ = false;
  std::vector<UInt8> held_requests_;
  SInt32 server_version_ = 0;
  SInt32 block_size_ = 32768;
  UInt32 outstanding_limit_ = 16;
  UInt32 next_id_ = 1;
  UInt32 last_id_ = 0;
  bool store_mode_ = false;
  // ssh's standard output has ended: no reply can come any more.
  bool stream_ended_ = false;
  // The session is set up: from here on no password prompt can be what
  // holds a reply back, and silence is limited.
  bool session_ready_ = false;
  UInt32 heard_at_ = 0;     // the last request sent or byte received
  UInt8 awaited_type_ = 0;  // the type of the last request sent
  std::string working_folder_;
  std::string handle_;
  std::string target_path_;
  std::string resolved_path_;
  std::string list_text_;
  // Entries of the listing being read, and whether it passed the limit.
  SInt32 list_entries_ = 0;
  bool list_too_long_ = false;
  // Its names as shown, and the bytes each came in.
  std::unordered_map<std::string, std::string> list_names_;
  // Absolute paths the server resolved to bytes that are not their UTF-8
  // (a folder named in another encoding), by the path as shown.
  std::unordered_map<std::string, std::string> wire_folders_;
  std::set<UInt32> outstanding_writes_;
  std::deque<std::pair<UInt32, SInt64>> outstanding_reads_;
  // READs whose answers are dropped: they were sent before a short answer
  // to an earlier READ, whose missing bytes were asked for again.
  std::set<UInt32> discarded_reads_;
  StepCounter<RetrieveStep> retrieve_step_ = Steps("retrieve", RetrieveStep::kOpenFile);
  StepCounter<StoreStep> store_step_ = Steps("store setup", StoreStep::kStart);
  StepCounter<DoneStep> done_step_ = Steps("transfer done", DoneStep::kSendData);
  StepCounter<RequestStep> open_req_ = Steps("OPEN", RequestStep::kSendRequest);
  StepCounter<RequestStep> fstat_req_ = Steps("FSTAT", RequestStep::kSendRequest);
  StepCounter<RequestStep> fsetstat_req_ = Steps("FSETSTAT", RequestStep::kSendRequest);
  SInt64 transfer_offset_ = 0;
  SInt64 remote_size_ = 0;
  SInt64 next_read_offset_ = 0;
  bool eof_seen_ = false;
  // DATA answers of no bytes since the last byte came.
  UInt32 empty_answers_ = 0;
  std::string store_name_;
  SInt32 unique_counter_ = 0;
  // Read back after the upload; given out by the call that finishes it.
  UInt32 uploaded_permissions_ = 0;
};

// A status that does not fit the older modules' 16 bits reads as a bad reply.
inline SInt16 ToStatus(SInt32 status) {
  if (status < SHRT_MIN || status > SHRT_MAX) return SInt16(kSFTPBadReply);
  return SInt16(status);
}

// Every operation catches what its steps throw: the operation and its
// requests start over and the exception's status is the result.
template <class F>
SInt16 SFTP::guarded(F&& f, bool close_on_exception) {
  try {
    return ToStatus(f());
  } catch (...) {
    SInt32 status = LogCurrentExceptionAndGetStatus();
    recover_after_exception(close_on_exception);
    return ToStatus(status);
  }
}

template <class Step, class F>
SInt16 SFTP::guarded(StepCounter<Step>& step, F&& f, bool close_on_exception) {
  return guarded(
      [&]() -> SInt32 {
        try {
          return f();
        } catch (...) {
          step.reset();
          throw;
        }
      },
      close_on_exception);
}

template <class Body>
SInt32 SFTP::send_request(UInt8 type, Body&& body) {
  out_buf_.empty();
  UInt32 start = begin_packet(out_buf_, type);
  last_id_ = next_id_++;
  out_buf_.put_u32(last_id_);
  body(out_buf_);
  finish_packet(out_buf_, start);
  return send_packet();
}

template <class Step, class Send, class Read>
SInt32 SFTP::exchange(StepCounter<Step>& step, Step sending, Step awaiting, Send&& send, Read&& read) {
  if (step == sending) {
    if (SInt32 status = send(); status != 0) return status;
    step = awaiting;
  } else if (step != awaiting) {
    step.reset();
    bad_step(__LINE__);
  }
  SInt32 status = read();
  if (status == kSFTPIncomplete) {
    cancel_wake();
    return 1;
  }
  return status;
}

template <class Send, class Read>
SInt32 SFTP::request(StepCounter<RequestStep>& step, Send&& send, Read&& read) {
  SInt32 status = exchange(step, RequestStep::kSendRequest, RequestStep::kAwaitReply, send, read);
  if (status != 1) step.reset();
  return status;
}
