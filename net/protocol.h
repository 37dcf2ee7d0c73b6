// The one interface of the protocol objects that the connection engine
// drives. Every operation that talks to the server is a resumable step: it
// does what it can without blocking and answers 1 while it still waits
// (having arranged to be woken or polled), 0 when done, and anything else on
// failure, after returning to its idle step. The engine calls the same
// operation again, with the same arguments, until it stops answering 1.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <sys/types.h>
#include <cstddef>
#include <optional>
#include <string>

struct RecordList;
struct item_rec;
struct ServerMessagesWindowHolder;

// Server type codes: what the greeting, SYST or the listings tell of the server.
enum : SInt32 {
  kServerUnknown = 0,
  kServerUnix = 1,
  kServerVMS = 2,
  kServerMacOS = 3,
  kServerVMCMS = 4,
  kServerDCTS = 5,
  kServerMacResident = 6,
  kServerTCPConnectII = 7,
  kServerMacOther = 8,
  kServerMachTen = 9,
  kServerWFTPD = 10,
  kServerWindowsNT = 11,
  kServerAppleShareIP = 12,
  kServerNetWare = 13,
  kServerSFTP = 14,
  kServerMVS = 15,
  kServerWebSTAR = 16,
  kServerPSOS = 17
};

enum : SInt16 {
  kProtocolDone = 0,
  kProtocolWaiting = 1,
  kProtocolBadStep = -32768  // a step counter outside its range
};

class GFTP {
 public:
  typedef void (*WakeNowCallback)(GFTP* object, UInt32 reference);
  typedef void (*WakeAtCallback)(GFTP* object, UInt32 tick_time, UInt32 reference);
  typedef void (*CancelWakeCallback)(GFTP* object, UInt32 reference);

  static constexpr size_t kReplyTextSize = 4096;

  GFTP();
  GFTP(const GFTP&) = delete;
  GFTP& operator=(const GFTP&) = delete;

  // The table of operations, in slot order (the destructor takes slots 0 and 1).
  virtual ~GFTP();
  virtual void set_callbacks(WakeNowCallback wake_now, WakeAtCallback wake_at, CancelWakeCallback cancel_wake,
                             UInt32 reference);
  virtual void wake_now();
  virtual void wake_at(UInt32 tick_time);
  virtual void cancel_wake();
  virtual pid_t child_pid() = 0;
  virtual void set_retry_count(UInt32 count);
  virtual SInt16 prepare_connection(UInt32 stream_key, ServerMessagesWindowHolder* messages_window) = 0;
  virtual std::string open_failure_text(const char* host) = 0;
  virtual bool schedule_redial() = 0;
  // security: 0 none, 1 GSS-API, 2 Kerberos IV. password is the window's
  // buffer, which a one-time-password answer may rewrite.
  virtual SInt16 connect_and_login(const char* host, const char* user, char* password, size_t password_capacity,
                                   UInt8 security, bool protect_data) = 0;
  virtual SInt16 check_disconnected(bool* lost) = 0;
  virtual bool is_connected() = 0;
  virtual SInt16 keep_alive() = 0;
  virtual SInt16 noop() = 0;
  virtual SInt16 syst(char* folder, size_t capacity) = 0;
  virtual SInt16 cwd(const char* folder) = 0;
  virtual SInt16 cdup() = 0;
  virtual SInt16 pwd(char* folder, size_t capacity) = 0;
  virtual SInt16 list_setup(RecordList* items) = 0;
  virtual SInt16 list_read(const char* command, std::optional<std::string>* line) = 0;
  virtual SInt16 ftp_retrieve(const char* name, bool binary, bool macbinary, UInt8* buffer, UInt64 restart_offset,
                              UInt64* length, UInt64* announced_size, SInt64* modification_date, bool prepared) = 0;
  virtual SInt16 ftp_store_setup(const char* name, bool binary, bool macbinary, bool store_unique, bool resume,
                                 UInt64* resume_offset) = 0;
  virtual bool data_flushed() = 0;
  virtual UInt64 data_pending() = 0;
  virtual SInt16 transfer_done(const UInt8* data, UInt64 length, UInt32 permissions, bool finished, char* name,
                               size_t name_capacity, UInt32* uploaded_permissions) = 0;
  virtual SInt16 dele(const char* name) = 0;
  virtual SInt16 rename(const char* old_name, const char* new_name) = 0;
  virtual SInt16 mkd(const char* name, UInt32* permissions) = 0;
  virtual SInt16 rmd(const char* name) = 0;
  virtual SInt16 size_and_date(const char* name, UInt64* size, SInt64* date) = 0;
  virtual SInt16 size(const char* name, UInt64* size) = 0;
  virtual SInt16 mdtm(const char* name, SInt64* date) = 0;
  virtual SInt16 chmod(const char* name, UInt32 permissions) = 0;
  virtual SInt16 abort() = 0;
  virtual SInt16 quit() = 0;
  virtual void close_session() = 0;
  virtual bool data_private() = 0;
  virtual bool control_private() = 0;
  virtual bool unix_like_server();
  virtual bool supports_unix_listing();
  virtual SInt16 acct(const char* account) = 0;
  virtual SInt16 macb(bool enable) = 0;
  virtual SInt16 site_dirstyle(bool* msdos_style) = 0;
  virtual SInt16 type(bool binary, bool macbinary) = 0;
  virtual SInt16 port(UInt32 address, UInt16 port) = 0;
  virtual SInt16 pasv(UInt32* address, UInt16* port) = 0;
  virtual SInt16 epsv(UInt32* address, UInt16* port) = 0;
  virtual SInt16 open_data_connection(SInt32 buffer_size, bool for_listing) = 0;
  virtual SInt16 close_data_connection(bool for_listing) = 0;
  virtual SInt16 send_transfer_cmd(bool retrieve, const char* name, bool unique, char* final_reply,
                                   size_t reply_capacity) = 0;
  virtual SInt16 quote(const char* command, char* reply, size_t reply_capacity) = 0;
  virtual SInt16 login(const char* user, const char* password) = 0;
  virtual SInt16 site_index(const char* pattern, char* line, size_t line_capacity) = 0;
  virtual SInt16 pbsz(UInt32 requested_size) = 0;
  virtual SInt16 prot(bool confidential, bool integrity) = 0;
  virtual UInt32 protected_buffer_size() = 0;
  // Server-to-server transfers. The IPv4 address at which this connection
  // reaches its server directly: the partner server is told to connect there
  // and nowhere else. 0 when this connection cannot take part (no FTP, IPv6,
  // a gateway in between).
  virtual UInt32 direct_transfer_address();
  // Whether an item could be stored under the name (UTF-8) on this
  // connection, asked before anything is sent for it: 0, or the status a
  // command naming it would fail with before it went out, the reply text
  // saying why (the characters the connection's encoding lacks).
  virtual SInt16 check_name(const char* name);

  // The listing parser learns and sets the server type through these.
  SInt32 server_type() const { return fServerType; }
  void set_server_type(SInt32 type) { fServerType = type; }
  bool server_type_known() const { return fServerType != kServerUnknown; }

  const char* reply_text() const { return fReplyText; }
  UInt32 retry_count() const { return fRetryCount; }

  // The record of the item the owner's commands name (a window's current
  // item), read at each command: when it is a listed row that keeps the
  // bytes the server sent its name in, a command naming it (by itself, or
  // as the last part of a path) sends those bytes, never the name in the
  // connection's encoding. The record must outlive this object; null for
  // none.
  void name_item(const item_rec* item);

  // Resuming a download. Before ftp_retrieve is called with a restart offset
  // the caller tells what the remote file was when the partial file was
  // written: its size (0 unknown) and its date as this protocol reports it
  // (0 unknown). The retrieve continues at the offset only when the server's
  // file still matches; otherwise it starts over at byte 0 and
  // resume_refusal() says why, so the caller must start its local file over
  // before writing the bytes delivered. Each retrieve uses the expectation
  // once.
  // A retrieve that finds the server did not continue at the offset (it
  // sent more than the whole file) fails, and resume_refusal() says so as
  // well: the local part must start over. Every later retrieve of this
  // object then starts at byte 0, with that reason.
  void expect_resumed_file(UInt64 size, SInt64 date);
  // A download of a listed file: the size its listing gave (0 when none, as
  // for a name typed or handed in) may stand in for asking the server. Only
  // the next retrieve takes it, and only for that name from its first byte.
  void expect_listed_size(const char* name, UInt64 size);
  const std::string& resume_refusal() const { return fResumeRefusal; }
  bool macbinary_accepted() const { return fMacBinaryAccepted; }
  bool server_to_server_allowed() const { return fServerToServerAllowed; }
  void clear_server_to_server_allowed() { fServerToServerAllowed = false; }
  // The passive endpoint of a transfer this server was already told to
  // serve: a prepared retrieve connects to it.
  void set_passive_endpoint(UInt32 address, UInt16 port) {
    fDataAddress = address;
    fDataPort = port;
  }

 protected:
  // Where a retrieve really starts: the restart offset when the remote file
  // (its size and date from the server, -1 / 0 when not known) can still be
  // the one the local part came from, else 0 with the reason kept and
  // written to the transcript. Called once per retrieve, before any byte.
  UInt64 checked_restart_offset(const char* name, UInt64 offset, SInt64 remote_size, SInt64 remote_date);
  // The server took a restart point and did not keep to it: the reason is
  // kept for this retrieve and every later one.
  void restart_not_kept(const std::string& reason);
  // The listed size for this retrieve (0 when there is none for it); the
  // expectation is used up either way.
  UInt64 take_listed_size(const char* name, UInt64 offset);
  // The bytes of the named item's name when the argument names it, by
  // itself or as the last part of a path whose folder, with its slash, goes
  // to *folder ("" for a bare name); null otherwise. Only bytes that
  // name_bytes_read_as answers true for count: those of a record renamed
  // since do not.
  const std::string* named_item_bytes(const std::string& argument, std::string* folder);
  // Whether this connection reads the bytes as the name shown.
  virtual bool name_bytes_read_as(const std::string& bytes, const std::string& name);

  WakeNowCallback fWakeNow;
  WakeAtCallback fWakeAt;
  CancelWakeCallback fCancelWake;
  UInt32 fReference;
  SInt32 fServerType;
  char fReplyText[kReplyTextSize];
  bool fMacBinaryAccepted;
  bool fServerToServerAllowed;
  UInt32 fDataAddress;
  UInt16 fDataPort;
  UInt32 fRetryCount;
  UInt32 fRedialTime;
  UInt64 fExpectedSize;
  SInt64 fExpectedDate;
  std::string fListedName;
  UInt64 fListedSize = 0;
  std::string fResumeRefusal;
  const item_rec* fNamedItem = nullptr;  // the owner's, which outlives this object
  std::string fNamedItemBytes;           // its bytes, as last answered
  std::string fRestartNotKept;  // why restart points are no longer asked for, once a server ignored one
};

// Why a local part of offset bytes cannot be continued from a remote file of
// remote_size bytes (-1 unknown) dated remote_date (0 or less unknown), given
// what the file was when the part was written (expected_size, expected_date;
// 0 unknown). Empty when nothing speaks against continuing.
std::string ResumeRefusalReason(UInt64 offset, SInt64 remote_size, SInt64 remote_date, UInt64 expected_size,
                                SInt64 expected_date);

// Whether a server of that type lists and names like Unix.
bool UnixLikeServerType(SInt32 server_type);

// The most entries one listing gives, over FTP and SFTP alike: far above any
// real folder, so that a server that lists without end is stopped. Tests
// lower it (0 restores it). A listing stopped there fails with
// kFTPErrorListingTooLong and listing_too_long_text() as its reply text.
SInt32 listing_entry_limit();
void set_listing_entry_limit_for_testing(SInt32 limit);
std::string listing_too_long_text();

// How long a server may stay silent while an answer or data is awaited
// before its connection is closed, in ticks: 60 seconds. Tests shorten it;
// so does QUOLT_SILENCE_LIMIT (seconds) in the environment, for the
// end-to-end tests of the program. 0 or less restores the default.
UInt32 silence_limit_ticks();
void set_silence_limit_for_testing(double seconds);
// The limit as the texts give it, in whole seconds (at least 1).
unsigned silence_limit_seconds();
