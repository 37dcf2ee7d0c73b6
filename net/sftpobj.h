// The protocol object of an SFTP connection: the system's ssh program runs
// as a child with the "sftp" subsystem, and SFTP version 3 packets travel
// over its standard input and output.
#pragma once

#include <climits>

#include "core/ErrorHandling.h"

#include "net/CTask.h"
#include "net/NeighbourServices.h"
#include "net/mem_buff.h"
#include "net/protocol.h"

#include <deque>
#include <optional>
#include <set>
#include <string>
#include <utility>

// Status numbers of the SFTP engine (0 and 1 are done and pending).
enum : SInt32 {
  kSFTPIncomplete = 24000,     // the reply has not all arrived
  kSFTPNoConnection = 24001,   // ssh is not running
  kSFTPBadReply = 24002,       // malformed or unexpected reply, or a step out of range
  kSFTPNotAFolder = 24003,     // the target of a change of folder is not a folder
  kSFTPUnsupported = 24004,    // not offered over SFTP
  kSFTPNoUserName = 24005,     // no user name was given
  kSFTPIsAFolder = 24006,      // the target is a folder
  kSFTPNameTaken = 24007,      // an item that is not a folder has the new folder's name
  kSFTPBadAccountName = 24008, // a user or host name that ssh would refuse or misread
  kSFTPServerStatus = 24100    // + the server's status code
};

// The SFTP debug log switch: adds debug lines to the transcript and runs
// ssh with "-v".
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

const char* fxp_type_name(UInt32 code);
const char* fx_status_name(UInt32 code);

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
  SInt16 prepare_connection(UInt32 owner_key, ServerMessagesWindowHolder* messages_window) override;
  std::string open_failure_text(const char* host) override;
  bool schedule_redial() override;
  SInt16 connect_and_login(const char* host, const char* user, char* password, size_t password_capacity,
                           UInt8 security, bool protect_data) override;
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

 private:
  static void on_task_data(CTask* task, const UInt8* bytes, CFIndex count, void* refcon);
  static void on_task_writable(CTask* task, void* refcon);
  static void on_task_error(CTask* task, SInt32 error, void* refcon);
  static void on_task_end(CTask* task, void* refcon);

  SInt32 wait_reply();
  SInt32 bad_reply(const std::string& text);
  void set_reply_text(const std::string& text);
  SInt32 server_status(UInt32 code) const;
  SInt32 read_single_name(std::string& name);
  SInt32 read_folder_batch(RecordList* items, std::string* text, bool* more);
  // After an exception: the requests start over; a reply left half read
  // leaves the stream unframed, and the session ends.
  void recover_after_exception(bool close);
  static void end_in_callback(SFTP* self);
  SInt32 name_request(UInt8 type, SInt32& step, const std::string& path, std::string& result);
  SInt32 simple_request(SInt16& step, UInt8 type, const std::string& path);
  SInt32 sftp_list(RecordList* items, std::string* text);
  void add_list_entry(RecordList* items, std::string* text, const std::string& file_name,
                      const std::string& long_name, const SFTPAttributes& attributes);
  SInt32 stat_operation(const char* name, SFTPAttributes& attributes);
  SInt32 start_login(const char* host, const char* user);
  SInt32 not_offered(long line);
  [[noreturn]] void bad_step(long line);
  template <class F>
  SInt16 guarded(SInt16& step, F&& f, bool close_on_exception = false);

  // Transfers (sftp_transfer.cpp).
  SInt32 retrieve_steps(const char* name, UInt8* buffer, UInt32 room, UInt64 restart_offset, UInt64* delivered,
                        UInt64* announced_size, SInt64* modification_date);
  SInt32 retrieve_failed(SInt32 status);
  SInt32 store_setup_steps(const char* name, bool store_unique, bool resume, UInt64* resume_offset);
  SInt32 store_setup_failed(SInt32 status);
  SInt32 store_refused();
  SInt32 write_pump();
  SInt32 collect_write_acks();

  SInt16 connect_step_ = 0;
  SInt16 cwd_step_ = 0, rename_step_ = 0, dele_step_ = 0, mkd_step_ = 0, rmd_step_ = 0, readlink_step_ = 0;
  SInt16 scratch_step_ = 0, list_req_step_ = 0;
  SInt32 pending_error_ = 0;
  SInt32 opendir_req_ = 0, close_req_ = 0, realpath_req_ = 0, readlink_req_ = 0, stat_req_ = 0, setstat_req_ = 0,
         list_req_ = 0;
  CTask task_;
  mem_buff out_buf_, in_buf_, upload_buf_;
  SInt32 server_version_ = 0;
  SInt32 block_size_ = 32768;
  UInt32 outstanding_limit_ = 16;
  UInt32 next_id_ = 1;
  UInt32 last_id_ = 0;
  bool store_mode_ = false;
  // ssh's standard output has ended: no reply can come any more.
  bool stream_ended_ = false;
  std::string working_folder_;
  std::string handle_;
  std::string target_path_;
  std::string resolved_path_;
  std::string list_text_;
  std::set<UInt32> outstanding_writes_;
  std::deque<std::pair<UInt32, SInt64>> outstanding_reads_;
  // READs whose answers are dropped: they were sent before a short answer
  // to an earlier READ, whose missing bytes were asked for again.
  std::set<UInt32> discarded_reads_;
  SInt16 retrieve_step_ = 0, store_step_ = 0, done_step_ = 0;
  SInt32 open_req_ = 0, fstat_req_ = 0, fsetstat_req_ = 0;
  SInt64 transfer_offset_ = 0;
  SInt64 remote_size_ = 0;
  SInt64 next_read_offset_ = 0;
  bool eof_seen_ = false;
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
SInt16 SFTP::guarded(SInt16& step, F&& f, bool close_on_exception) {
  try {
    return ToStatus(f());
  } catch (...) {
    step = 0;
    SInt32 status = LogCurrentExceptionAndGetStatus();
    recover_after_exception(close_on_exception);
    return ToStatus(status);
  }
}
