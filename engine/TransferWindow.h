// The record of one connection window: everything one connection to one
// server needs, from its window on screen to the connection state, the queued
// command, the protocol object and the folder stack of recursive commands.
// A plain record; the engine and the windows work on it through free
// functions. Records live in the table of WindowTable.h, which alone makes
// them.
#pragma once

#include "core/ErrorHandling.h"
#include "core/LocalMessageRecipient.h"
#include "engine/FolderHistory.h"
#include "files/types/TransferMode.h"
#include "net/ItemRecords.h"
#include "net/protocol.h"
#include "platform/AppleEvents/AEDataModel.h"
#include "platform/CoreFoundation/CFRunLoop.h"
#include "platform/CoreFoundation/MacTypes.h"
#include "platform/Files/Files.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct RecordList;
struct SecurityLockDisplay;
struct TransferWindow;
struct txstatus_rec;
struct dnld_rec;
struct upload_rec;
typedef struct OpaqueWindowPtr* WindowRef;

// What the record needs of its window on screen. The transfer window's own
// object implements it; the engine stands below the windows and knows only
// this.
class TransferWindowView {
 public:
  virtual ~TransferWindowView() = default;
  // Empties the list (a RecordList of item_rec) and appends the records of
  // the selected items of the window's list, in selection order.
  virtual void CopySelectedItems(RecordList* list) const = 0;

  // What the connection engine shows of a connection. Each does nothing
  // until the window on screen takes it over.
  // The window's title, its modified mark, and what hangs on a change of
  // state (busy cursor, lock icon, status line).
  virtual void SetTitle(const std::string& /*title*/) {}
  virtual void SetModified(bool /*modified*/) {}
  virtual void StateChanged(SInt16 /*old_state*/, SInt16 /*new_state*/) {}
  // The status line's text.
  virtual void ShowStatusText(const std::string& /*text*/) {}
  // The browser's rows, by item ID of the record's file_list.
  virtual void RemoveAllRows() {}
  virtual void AddRows(const std::vector<UInt32>& /*ids*/) {}
  virtual void RemoveRow(UInt32 /*id*/) {}
  virtual void UpdateRow(UInt32 /*id*/) {}
  // The listing date (0 hides it) and the item count text.
  virtual void ShowListDate(UInt64 /*date*/) {}
  virtual void UpdateItemCount() {}
  // The folder history behind the Back button and the Back command; the
  // window on screen also updates the Back button's help texts.
  virtual void PushFolderHistory(const std::string& path) { folder_history.push(path); }
  virtual void ClearFolderHistory() { folder_history.clear(); }
  FolderHistory folder_history;
  // The lock icon with its help tags (engine/SecurityLock.h), and the
  // enabled states of the window's command views.
  virtual void ShowSecurityLock(const SecurityLockDisplay& /*lock*/) {}
  virtual void RefreshCommandStatus() {}
};

// The message that runs a step of the record on the main run loop. It carries
// the key it was posted for, so that a record closed and taken again since
// does not run a step meant for its previous window.
struct WindowIdleMessage {
  void (*member)(TransferWindow* record, const UInt8* argument);
  UInt8 argument;
  UInt32 stream_key;
};

// The record's own message port in the main run loop.
class TransferWindowRecipient : public LocalMessageRecipient<TransferWindowRecipient> {
 public:
  explicit TransferWindowRecipient(TransferWindow* record) : record_(record) {}
  void HandleMessage(const WindowIdleMessage& message);
  // Queues the record's next step unless one is queued already: the
  // streams ask for a step after every line they read, and a long listing
  // would otherwise queue one message per line for a single step to do.
  void PostIdleStep(UInt32 stream_key);

 private:
  TransferWindow* record_;
  std::atomic<bool> idle_queued_{false};
};

// The sizes of the text fields, NUL included.
enum : size_t {
  kWindowHostSize = 200,
  kWindowUserSize = 100,
  kWindowPasswordSize = 100,
  kWindowPathSize = 512,
  kWindowAnswerSize = 100,
  kColumnTitleSize = 64,
  kDirStackDepth = 64,
  kWindowColumnCount = 4
};

// Connection kinds of conn_kind.
enum : SInt32 { kConnFTP = 0, kConnFTPGSSAPI = 1, kConnFTPKerberosIV = 2, kConnSFTP = 3 };

// Connection states of quolt_state that the windows test.
enum : SInt16 { kNotConnected = 0, kIdleDisconnected = 1, kStateChangingFolder = 105, kStateIdle = 106 };

struct DirStackEntry {
  Handle path = nullptr;
  RecordList* list = nullptr;
  UInt32 word = 0;
};

struct WindowColumn {
  char title[kColumnTitleSize] = {};
  SInt16 kind = 0;  // 0 Name, 1 Kind, 2 Size, 3 Date
  SInt16 width = 0;
  SInt16 min_width = 0;
  UInt8 fixed = 0;
  UInt8 right_aligned = 0;
  double share = 0;
};

struct LocalFolderID {
  SInt16 volume = 0;
  SInt32 folder_id = 0;
};

struct EngineValues {
  UInt16 a = 0;
  UInt16 b = 0;
  UInt32 c = 0;
  UInt32 d = 0;
  UInt8 flag = 0;
};

// Fields marked "kept" keep what the previous window left when a record is
// reset; every other field gets its reset value then.
struct TransferWindow {
  TransferWindow();
  ~TransferWindow();
  TransferWindow(const TransferWindow&) = delete;
  TransferWindow& operator=(const TransferWindow&) = delete;

  std::unique_ptr<TransferWindowRecipient> recipient;
  std::unique_ptr<TransferWindowView> window;  // null: the record is free
  SInt16 quolt_state = kNotConnected;
  char host[kWindowHostSize] = {};
  char user[kWindowUserSize] = {};
  char password[kWindowPasswordSize] = {};
  SInt32 conn_kind = kConnFTP;
  UInt8 protect = 0;
  UInt8 encrypt = 0;
  char initial_path[kWindowPathSize] = {};
  char home_dir[kWindowPathSize] = {};
  char work_dir[kWindowPathSize] = {};
  char list_dir[kWindowPathSize] = {};  // kept
  item_rec cur_name{};
  RecordList* file_list = nullptr;  // owned
  UInt64 list_date = 0;
  RecordList* namelist = nullptr;  // owned
  RecordList* aux_list = nullptr;  // the engine's copy of a command's name list
  std::optional<WindowRef> reply_window;
  std::optional<SInt16> prepare_result;
  DirStackEntry dir_stack[kDirStackDepth];
  SInt16 dir_stack_top = 0;
  SInt16 dir_stack_base = 0;
  WindowColumn columns[kWindowColumnCount];
  txstatus_rec* status = nullptr;  // owned
  dnld_rec* dnld = nullptr;        // owned
  upload_rec* upload = nullptr;    // owned
  std::unique_ptr<GFTP> gftp;
  SInt16 prev_state = kNotConnected;
  char target_path[kWindowPathSize] = {};
  FSSpec local_spec{};
  UInt8 binary_xfer = 0;
  UInt8 macbin_xfer = 0;
  UInt8 xfer_flag = 0;
  UInt8 resume_xfer = 0;  // kept
  UInt8 mirror_xfer = 0;
  UInt8 command_options[8] = {};  // 4 to 7 kept
  Handle work_handle = nullptr;
  LocalFolderID download_folder;
  UInt32 idle_since = 0;
  UInt32 idle_since_use = 0;
  SInt32 command = 0;
  UInt32 command_arg = 0;
  AEDesc event{};
  AEDesc reply{};
  Handle fsspec_handle = nullptr;  // owned
  UInt32 command_word = 0;
  UInt32 command_values[8] = {};
  UInt8 in_use = 0;
  UInt8 busy = 0;
  UInt8 work_dir_valid = 0;
  UInt8 engine_flag_b = 0;
  UInt8 file_list_valid = 0;
  UInt8 file_list_was_valid = 0;
  UInt8 engine_flag_c = 0;
  SInt16 font_family = 0;
  SInt16 font_size = 0;
  TransferWindow* partner = nullptr;
  EngineValues engine_values;
  TransferWindow* move_source = nullptr;
  SInt32 answer_status = 0;  // kept
  UInt8 answer_ready = 0;    // kept
  // Wiped at every reset, unlike the other answer fields: it held a secret.
  char answer_text[kWindowAnswerSize] = {};
  UInt32 poll_again = 0;
  UInt8 ask_flag = 0;
  UInt32 engine_value_d = 0;
  TransferMode download_mode;
  UInt32 upload_format = 0;
  UInt8 cursor_flag = 0;
  FailureDescription command_failure_description;
  FailureDescription failure_description;
  // The working folder of the item the failure description names; empty
  // when it names a folder being reached or the connection.
  std::string failure_folder;
  ErrorHandler error_handler;
  UInt32 stream_key = 0;
  UInt32 port_retries = 0;
  UInt8 engine_flag_e = 0;                 // kept
  CFRunLoopTimerRef wake_timer = nullptr;  // owned
  UInt32 wake_tick = 0;                    // kept; 0 when the wake timer is made
  UInt32 power_connection = 0;             // kept; 0 after a window closes
  UInt8 power_busy = 0;
  void* power_port = nullptr;
  UInt32 power_notifier = 0;
  CFRunLoopTimerRef drag_timer = nullptr;  // owned

  // The connection engine's own fields.
  SInt32 connect_error = 0;     // the status the last connection attempt failed with
  UInt8 server_info_valid = 0;  // the server's type and features are known
  UInt32 stop_since = 0;        // tick of the Stop that put the window in ABORTING
  // Called once when the queued command ends; dropped when it fails.
  std::function<void()> completion;

  // The command layer's own fields (engine/Commands.h), reset as one.
  struct CommandFields {
    SInt32 running_command = 0;  // the command last started
  } commands;
  // Downloads: whether the running one decodes, and when its resume record
  // was last saved.
  UInt8 auto_decode = 0;
  UInt32 save_tick = 0;
  // The download states' own fields: the download waits for the application
  // to come forward; the driver's last result; where a resumed download
  // goes on; a viewed chunk's final CR held back; the retrieve buffer.
  UInt8 dnld_waiting = 0;
  SInt32 dnld_result = 0;
  UInt64 restart_offset = 0;
  UInt8 text_carry_cr = 0;
  std::vector<UInt8> transfer_buffer;
  // Files of a recursive get that could not be fetched, each with why; the
  // walk goes on without them and names them at its end, with the status of
  // the first.
  std::vector<std::string> skipped_items;
  SInt16 skipped_status = 0;
  // A change of folder that failed while the window showed another folder:
  // its status, reply and description wait until the window is back in the
  // folder it shows (the server may have been left in the login folder on
  // the way), so that a script hears of it when the window is where it
  // shows. 0 when none waits.
  SInt16 folder_error = 0;
  std::string folder_error_detail;
  FailureDescription folder_error_description{""};
  // The log-in states' own fields.
  UInt8 offered_saved_password = 0;  // the saved password already went to ssh in this attempt
  // The password of the next attempt replaces the keychain's once the server
  // takes it; an attempt that fails keeps the old one.
  UInt8 keep_password_at_login = 0;
  // The text window a view or listing command fills, and the server-messages
  // window; each stops or is forgotten when its window closes.
  std::optional<WindowRef> file_list_window;
  std::optional<WindowRef> messages_window;
};

// Gives every field its reset value (the fields marked kept aside), with a
// new message port and a new stream key. What the record owns must have been
// freed first; the wake timer, which names the old key, is removed here.
void reset_transfer_window(TransferWindow* tw);

// The server type of the window's protocol object; 0 (not known) without one.
SInt32 window_server_type(const TransferWindow* tw);

// The connection fields are stored whole or not at all: a host, user or
// password that does not fit its field (NUL included) throws an Error that
// names the field and its limit, and the field keeps its value. A cut value
// would name another server, account or password.
void set_window_host(TransferWindow* tw, const char* host);
void set_window_user(TransferWindow* tw, const char* user);
void set_window_password(TransferWindow* tw, const char* password);
