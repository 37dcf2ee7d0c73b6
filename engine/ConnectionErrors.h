// How failures of a connection window are reported: to the script that
// waits for the command, not at all for a cancel, or as a TransferWindowError
// to the window's error handler, which shows its error sheet. The alerts the
// engine shows go through a presenter that the windows install.
#pragma once

#include "core/Errors.h"
#include "engine/TransferWindow.h"

#include <functional>
#include <optional>
#include <string>

// Statuses that mean the user cancelled, never shown.
enum : SInt32 { kUserCancelled = -128, kKerberosIVCancelled = 19476 };

class TransferWindowError : public Error {
 public:
  TransferWindowError(SInt32 code, std::string detail, bool ends_connection, TransferWindow* window);
  SInt32 code;
  std::string detail;
  bool ends_connection;
  TransferWindow* window;
};

QUOLT_ERROR_TYPE_CHAIN(TransferWindowError, "!std::exception!!Error!!TransferWindowError!!");

// A failure of a window's operation: code a status, detail the server's
// reply or null.
// Whether the protocol object's reply text explains an error of this code
// (the server's reply, or the text the protocol put in its place).
bool error_text_is_reply(SInt16 code);
void report_conn_error(TransferWindow* tw, SInt16 code, const char* detail, bool ends_connection, bool include_partner);
// Answers the window's suspended script command with the code and forgets it.
void answer_script_command(TransferWindow* tw, SInt16 code);
// Ends a connection attempt with the status: CONNECTING_FAILED.
void fail_connection_attempt(TransferWindow* tw, OSErr status);

// The text of a failure code, at most size - 1 bytes, cut at a character.
void error_text_for_code(SInt32 code, const char* detail, char* out, size_t size);
std::string error_text_for_code(SInt32 code, const std::string& detail);

void bring_window_forward(TransferWindow* tw);
// An application-modal note alert with the text of the code.
void show_error_alert(SInt32 code, const char* detail);
// A note alert with a text of its own: a sheet on the window, or
// application-modal without one.
void show_note_alert(TransferWindow* tw, const std::string& message);
// The security warning; true when the user chose Disconnect.
bool security_warning_alert(SInt32 code, const char* detail);
// Lets the protocol objects ask through the alert above when protection
// fails in the middle of a session (net/SecurityWarning.h).
void install_security_warning_alert();
// The exception being handled, as a sheet on the window or an alert.
void show_exception_alert(TransferWindow* tw);
void show_current_exception_alert();

// What the windows show the alerts with. Until a presenter is installed the
// texts go to standard error (the system log), and a security warning
// counts as Disconnect, the safe answer.
struct AlertPresenter {
  // message, informative text (may be empty); tw null for an application-modal alert.
  std::function<void(TransferWindow* tw, const std::string& message, const std::string& informative)> note;
  // message, help anchor (empty for none); true for Disconnect.
  std::function<bool(const std::string& message, const std::string& help_anchor)> security_warning;
  std::function<void(TransferWindow* tw)> bring_forward;
};
AlertPresenter SetAlertPresenter(AlertPresenter presenter);

struct ErrorDescription;

// What shows the alert of an exception (show_exception_alert): its text,
// detail and help action, the Help button that runs it. Until one is
// installed the note above shows the texts alone.
using ExceptionAlertPresenter = std::function<void(TransferWindow* tw, const ErrorDescription& description)>;
ExceptionAlertPresenter SetExceptionAlertPresenter(ExceptionAlertPresenter presenter);

// The scripting layer's completion of a suspended command: it takes over
// both descriptors. Empty: they are disposed.
using ScriptCommandCompleter = std::function<void(AEDesc* event, AEDesc* reply, SInt16 code)>;
ScriptCommandCompleter SetScriptCommandCompleter(ScriptCommandCompleter completer);
