// The protocol interface: the one table of operations that the connection
// engine drives, step by step, on an FTP or an SFTP connection.
//
// Operations that talk to the server answer 1 while under way, 0 when done
// and any other value on failure.
#pragma once

#include "MacTypes.h"
#include "NeighbourServices.h"

#include <string>

class GFTP {
 public:
  typedef void (*WakeNowCallback)(GFTP* object, UInt32 refcon);
  typedef void (*WakeAtCallback)(GFTP* object, UInt32 tick, UInt32 refcon);
  typedef void (*CancelWakeCallback)(GFTP* object, UInt32 refcon);

  enum : SInt32 { kServerTypeSFTP = 14 };

  GFTP();
  virtual ~GFTP();
  GFTP(const GFTP&) = delete;
  GFTP& operator=(const GFTP&) = delete;

  virtual void set_callbacks(WakeNowCallback wake_now, WakeAtCallback wake_at, CancelWakeCallback cancel_wake,
                             UInt32 refcon);
  virtual void wake_now();
  virtual void wake_at(UInt32 tick);
  virtual void cancel_wake();
  virtual SInt32 child_pid() = 0;
  virtual void set_retry_count(UInt32 count) { retry_count = count; }
  virtual SInt16 prepare_connection(UInt32 owner_key, void* server_messages) = 0;
  virtual std::string open_failure_text(const char* host) = 0;
  virtual bool schedule_redial() = 0;
  virtual SInt16 connect_and_login(const char* host, const char* user, char* password, UInt8 security,
                                   bool protect_data) = 0;
  virtual SInt16 check_disconnected(bool* lost) = 0;
  virtual bool is_connected() = 0;
  virtual SInt16 keep_alive() = 0;
  virtual SInt16 noop() = 0;
  virtual SInt16 syst(char* buffer, size_t size) = 0;
  virtual SInt16 cwd(const char* name) = 0;
  virtual SInt16 cdup() = 0;
  virtual SInt16 pwd(char* buffer, size_t size) = 0;
  virtual SInt16 list_setup(item_list* items) = 0;
  virtual SInt16 list_read(const char* command, char** text) = 0;
  // Transfers (slots 22 to 26). retrieve: length is in the room in the
  // buffer, out the bytes this call delivered.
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
  virtual SInt16 open_data_connection(UInt32 buffer_size, bool listing) = 0;
  virtual SInt16 close_data_connection(bool listing) = 0;
  virtual SInt16 send_transfer_cmd(bool retrieve, const char* name, bool unique, char* reply) = 0;
  virtual SInt16 quote(const char* command, char* reply) = 0;
  virtual SInt16 login(const char* user, const char* password) = 0;
  virtual SInt16 site_index(const char* pattern, char* line) = 0;
  virtual SInt16 pbsz(UInt32 size) = 0;
  virtual SInt16 prot(bool confidential, bool integrity) = 0;
  virtual UInt32 protected_buffer_size() = 0;

  SInt32 get_server_type() const { return server_type; }
  void set_server_type(SInt32 type) { server_type = type; }
  bool server_type_known() const { return server_type != 0; }

  WakeNowCallback wake_now_callback = nullptr;
  WakeAtCallback wake_at_callback = nullptr;
  CancelWakeCallback cancel_wake_callback = nullptr;
  UInt32 refcon = 0;
  SInt32 server_type = 0;
  char reply_text[4096] = {};
  bool macbinary_accepted = false;
  bool server_to_server_allowed = false;
  UInt32 data_address = 0;
  UInt16 data_port = 0;
  UInt32 retry_count = 0;
  UInt32 redial_time = 0;
};
