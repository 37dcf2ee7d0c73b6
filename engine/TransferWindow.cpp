/*
 * Keeps the record behind a transfer window: sets it up, returns it to its unconnected state for
 * reuse, delivers queued messages to it and fills its login fields. Construction and reuse both go
 * through reset_transfer_window, which stops the timers, drops the message port and takes a new
 * stream key. Each message carries the key it was posted under, and the recipient runs it only
 * while the record still has that key. The setters for host, user and password refuse text that
 * does not fit instead of cutting it short.
 */
#include "engine/TransferWindow.h"

#include "core/Errors.h"
#include "core/LocalizedText.h"
#include "core/RecordList.h"
#include "core/StringUtilities.h"
#include "engine/WindowTable.h"
#include "prefs/Preferences.h"

#include <boost/format.hpp>

#include <string.h>
#include <cstring>
#include <iterator>

namespace {

// The last key handed out, shared by all records; the first record gets 1.
UInt32 g_last_stream_key = 0;

// Keys only grow, so that a late callback of a closed window's protocol
// object finds no record; 0 means "closing" and is never handed out.
UInt32 NextStreamKey() {
  // The second increment steps over 0 when the counter wraps: after 4294967295 comes 1.
  if (++g_last_stream_key == 0) ++g_last_stream_key;
  return g_last_stream_key;
}

// The window's errors go on to the error handler its window installs.
ErrorHandler WindowErrorHandler() {
  // A bare throw passes on the exception being handled, so this handler may only be called from
  // within a catch; with no exception active it would end the program.
  return ErrorHandler([] { throw; });
}

// Takes the pointer by reference and leaves it null, so a second call does nothing. Invalidating
// comes first because releasing alone would leave a scheduled timer with its run loop, still able
// to fire.
void RemoveTimer(CFRunLoopTimerRef& timer) {
  if (timer == nullptr) return;
  CFRunLoopTimerInvalidate(timer);
  CFRelease(timer);
  timer = nullptr;
}

// Taking the array by reference makes N its full size; a plain pointer does not compile here.
// Unlike memset, explicit_bzero is not optimized away when the field is not read again.
template <size_t N>
void Wipe(char (&field)[N]) {
  explicit_bzero(field, N);
}

// The limit shown leaves out the terminating zero: a field of 64 bytes reports 63.
[[noreturn]] void ThrowFieldTooLong(const char* message, const char* message_comment, const char* explanation,
                                    const char* explanation_comment, size_t field_size) {
  ThrowWithReport(Error(Localize(message, message_comment),
                        (boost::format(Localize(explanation, explanation_comment)) % (field_size - 1)).str()));
}

}  // namespace

void TransferWindowRecipient::HandleMessage(const WindowIdleMessage& message) {
  // Cleared before the step runs, so that a step asked for during it comes
  // after it.
  if (message.member == transfer_window_idle_step) idle_queued_ = false;
  // A message posted before a reset has the old key and is dropped here. The queued flag is
  // already cleared by then, so a stale idle step does not block later ones.
  if (record_->stream_key != message.stream_key) return;
  message.member(record_, &message.argument);
}

// Keeps at most one idle step waiting: exchange sets the flag and returns its former value in one
// operation, so of several callers only the one that finds it false posts.
void TransferWindowRecipient::PostIdleStep(UInt32 stream_key) {
  if (idle_queued_.exchange(true)) return;
  bool queued = false;
  try {
    queued = Post(WindowIdleMessage{transfer_window_idle_step, 0, stream_key});
  } catch (...) {
    // With nothing queued, no HandleMessage call would clear the flag, and every later request
    // would return early.
    idle_queued_ = false;
    throw;
  }
  if (!queued) idle_queued_ = false;
}

// The reset assigns these four members again along with the rest. It also looks at both timer
// fields, so they must already be null from their declarations.
TransferWindow::TransferWindow()
    : download_mode(WithCode(DefaultDownloadMode.Get())),
      command_failure_description(DefaultFailureDescription()),
      failure_description(GetFailureDescription()),
      error_handler(WindowErrorHandler()) {
  reset_transfer_window(this);
}

// The timers are stopped first so that none fires for a destroyed record; the two secrets are
// overwritten before their memory is given back.
TransferWindow::~TransferWindow() {
  RemoveTimer(wake_timer);
  RemoveTimer(drag_timer);
  explicit_bzero(password, sizeof password);
  explicit_bzero(answer_text, sizeof answer_text);
}

// A field added to the record needs a line here too, or a reused record keeps the value of its
// previous connection.
void reset_transfer_window(TransferWindow* tw) {
  // The timers' callbacks carry the previous key.
  RemoveTimer(tw->wake_timer);
  RemoveTimer(tw->drag_timer);
  // Messages still queued for the previous window go with its port; a
  // record gets its port when a window takes it.
  tw->recipient.reset();

  tw->window.reset();
  tw->quolt_state = kNotConnected;
  tw->conn_kind = kConnFTP;
  tw->protect = 0;
  tw->encrypt = 0;
  init_item(&tw->cur_name);

  tw->file_list = nullptr;
  tw->list_date = 0;
  tw->namelist = nullptr;
  tw->aux_list = nullptr;
  tw->reply_window.reset();
  tw->prepare_result.reset();
  tw->dir_stack_top = 0;
  tw->dir_stack_base = 0;
  tw->status = nullptr;
  tw->dnld = nullptr;
  tw->upload = nullptr;
  tw->gftp.reset();
  tw->prev_state = kNotConnected;
  tw->binary_xfer = 0;
  tw->macbin_xfer = 0;
  tw->xfer_flag = 0;
  tw->mirror_xfer = 0;
  std::fill(std::begin(tw->command_options), std::begin(tw->command_options) + 4, UInt8(0));
  tw->work_handle = nullptr;
  tw->download_folder = LocalFolderID{};
  tw->idle_since = 0;
  tw->idle_since_use = 0;
  tw->command = 0;
  tw->command_arg = 0;
  tw->fsspec_handle = nullptr;
  tw->command_word = 0;
  std::fill(std::begin(tw->command_values), std::end(tw->command_values), UInt32(0));
  tw->in_use = 0;
  tw->busy = 0;
  tw->work_dir_valid = 0;
  tw->engine_flag_b = 0;
  tw->file_list_valid = 0;
  tw->file_list_was_valid = 0;
  tw->engine_flag_c = 0;
  tw->font_family = 0;
  tw->font_size = 0;
  tw->partner = nullptr;
  tw->engine_values = EngineValues{};
  tw->move_source = nullptr;
  tw->poll_again = 0;
  tw->ask_flag = 0;
  tw->engine_value_d = 0;
  // Read again at each reset, so a reused record follows the current default and not the one at
  // its construction.
  tw->download_mode = WithCode(DefaultDownloadMode.Get());
  tw->upload_format = 0;
  tw->cursor_flag = 0;
  tw->command_failure_description = FailureDescription(DefaultFailureDescription());
  tw->failure_description = FailureDescription(GetFailureDescription());
  tw->error_handler = WindowErrorHandler();
  // From here on, messages posted under the former key no longer match this record.
  tw->stream_key = NextStreamKey();
  tw->port_retries = 0;
  tw->power_busy = 0;
  tw->power_port = nullptr;
  tw->power_notifier = 0;
  tw->connect_error = 0;
  tw->server_info_valid = 0;
  tw->stop_since = 0;
  tw->completion = nullptr;
  tw->commands = TransferWindow::CommandFields{};
  tw->auto_decode = 0;
  tw->save_tick = 0;
  tw->dnld_waiting = 0;
  tw->dnld_result = 0;
  tw->restart_offset = 0;
  tw->text_carry_cr = 0;
  // Assigning an empty vector gives the buffer's memory back, which clear() would not do.
  tw->transfer_buffer = std::vector<UInt8>();
  tw->skipped_items.clear();
  tw->skipped_status = 0;
  tw->folder_error = 0;
  tw->folder_error_detail.clear();
  tw->folder_error_description = FailureDescription("");
  tw->offered_saved_password = 0;
  tw->keep_password_at_login = 0;
  tw->file_list_window.reset();
  tw->messages_window.reset();

  Wipe(tw->host);
  Wipe(tw->user);
  Wipe(tw->password);
  Wipe(tw->answer_text);
  Wipe(tw->initial_path);
  Wipe(tw->home_dir);
  Wipe(tw->work_dir);
  std::fill(std::begin(tw->dir_stack), std::end(tw->dir_stack), DirStackEntry{});
  std::fill(std::begin(tw->columns), std::end(tw->columns), WindowColumn{});
  Wipe(tw->target_path);
  tw->local_spec = FSSpec{};
  tw->event = AEDesc{};
  tw->reply = AEDesc{};
}

SInt32 window_server_type(const TransferWindow* tw) { return tw->gftp ? tw->gftp->server_type() : kServerUnknown; }

void set_window_host(TransferWindow* tw, const char* host) {
  // The comparison is >= because the terminating zero needs a byte too. The check precedes the
  // copy, so a refused name leaves the old one in place.
  if (std::strlen(host) >= sizeof tw->host)
    ThrowFieldTooLong("The host name is too long.", "Error message: a host name does not fit a transfer window",
                      "A host name can have at most %1% bytes.",
                      "Error explanation: %1% = the longest host name in bytes", sizeof tw->host);
  copyCStringBounded(tw->host, host, sizeof tw->host);
}

void set_window_user(TransferWindow* tw, const char* user) {
  if (std::strlen(user) >= sizeof tw->user)
    ThrowFieldTooLong("The user name is too long.", "Error message: a user name does not fit a transfer window",
                      "A user name can have at most %1% bytes.",
                      "Error explanation: %1% = the longest user name in bytes", sizeof tw->user);
  copyCStringBounded(tw->user, user, sizeof tw->user);
}

void set_window_password(TransferWindow* tw, const char* password) {
  if (std::strlen(password) >= sizeof tw->password)
    ThrowFieldTooLong("The password is too long.", "Error message: a password does not fit a transfer window",
                      "A password can have at most %1% bytes.",
                      "Error explanation: %1% = the longest password in bytes", sizeof tw->password);
  // Without this, a shorter password could leave the end of the old one behind its terminating
  // zero. The argument must not point into this same field, since it would be erased before being
  // copied.
  explicit_bzero(tw->password, sizeof tw->password);
  copyCStringBounded(tw->password, password, sizeof tw->password);
}
