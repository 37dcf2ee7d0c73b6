/*
 * Turns a failure status and an optional reply text into words and delivers them to whoever is
 * waiting. report_conn_error makes the choice: a suspended script command gets the text and code
 * in its reply, a cancel is not shown, and other failures are thrown as a TransferWindowError for
 * the window's error handler. It also disconnects the window itself when a scripted or cancelled
 * failure ends the connection; a shown failure carries that flag in the error instead. Alerts and
 * script completion go through process-wide callbacks that the Set functions swap, with standard
 * error or plain disposal as the fallback.
 */
#include "engine/ConnectionErrors.h"

#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "core/StringUtilities.h"
#include "core/Transcript.h"
#include "engine/ConnectionStates.h"
#include "engine/Disconnect.h"
#include "net/FTP.h"
#include "net/SecurityWarning.h"
#include "net/sftpobj.h"
#include "platform/AppleEvents/AEDispatch.h"

#include <boost/format.hpp>

#include <cstdio>
#include <cstring>
#include <iostream>

namespace {

// These three hold what the Set functions below install. Test a function before calling it, as the
// code below does: calling an empty std::function throws std::bad_function_call.
AlertPresenter g_presenter;
ExceptionAlertPresenter g_exception_presenter;
ScriptCommandCompleter g_completer;

// Accepts null because report_conn_error also asks about a partner that may not exist. Both
// descriptors must be present; half a pair does not count as a waiting script.
bool HasSuspendedEvent(const TransferWindow* tw) {
  return tw != nullptr && tw->event.dataHandle != nullptr && tw->reply.dataHandle != nullptr;
}

// The detail an error shows: the last reply only where a reply (or the
// protocol's own text put in its place) caused the error; after a lost
// connection, a network failure or a local limit it says something
// unrelated.
std::string ShownDetail(TransferWindow* tw, SInt16 code, const char* detail) {
  std::string text = detail != nullptr ? detail : "";
  // The comparison is by content: a detail equal to the last reply is dropped when the code is not
  // one a reply explains, while a caller's own different text is kept.
  if (tw->gftp && tw->gftp->reply_text() != nullptr && text == tw->gftp->reply_text() &&
      !error_text_is_reply(code))
    text.clear();
  // The GSS text replaces the detail that was passed in. Without a protocol object the cast gives
  // null and the detail stays.
  if (code == kFTPErrorGSSAPI)
    if (auto* ftp = dynamic_cast<FTP*>(tw->gftp.get())) text = ftp->gss_error_text();
  return text;
}

// A script reads why its command failed in the words a person reads in the
// alert: what could not be done, in which folder, and the server's own words
// ("No such file") or the status's text, not a bare number.
void PutScriptErrorText(TransferWindow* tw, SInt16 code, const std::string& detail) {
  // This test also turns away a null partner before anything below reads the window.
  if (!HasSuspendedEvent(tw)) return;
  std::string what = tw->failure_description.text;
  if (!what.empty() && !tw->failure_folder.empty())
    what = (boost::format(Localize("%1% in the folder \"%2%\"",
                                   "Script error; %1% = what failed (Quolt could not delete the file \"x\"), %2% = "
                                   "the working folder")) %
            what % tw->failure_folder)
               .str();
  std::string text;
  // With a description and a detail the parts are joined: in English, 'Quolt could not delete the
  // file "x" in the folder "/pub"' and "No such file" become one text with a colon between them. A
  // missing part leaves the wording to error_text_for_code.
  if (what.empty()) {
    text = error_text_for_code(code, detail);
  } else if (!detail.empty()) {
    text = what + ": " + detail;
  } else {
    // error_text_for_code describes a thrown OSError when there is no detail, and the scope keeps
    // the description, folder included, in force while it does so.
    FailureDescriptionScope scope(what);
    text = error_text_for_code(code, detail);
  }
  // SFTP servers answer a rename onto a name that is taken with their
  // general failure, which says nothing by itself.
  if ((tw->quolt_state == RENAMING_FILE || tw->quolt_state == MOVING_FILE) && code == kSFTPServerStatus + 4)
    text += " " + (boost::format(Localize("An item named \"%1%\" may already be there.",
                                          "Script error; %1% = the new name of a rename")) %
                   tw->target_path)
                      .str();
  // As bytes: the scripting layer types the text when it sends the answer.
  AEPutParamPtr(&tw->reply, keyErrorString, typeChar, text.data(), Size(text.size()));
}

// A null window is allowed and asks for an application-modal alert.
void ShowNote(TransferWindow* tw, const std::string& message, const std::string& informative) {
  if (g_presenter.note) {
    g_presenter.note(tw, message, informative);
    return;
  }
  std::cerr << message;
  if (!informative.empty()) std::cerr << "\n" << informative;
  std::cerr << std::endl;
}

}  // namespace

// The base class is initialised before the members, so it reads detail_ while it is still whole;
// only afterwards does the member take the string by move.
TransferWindowError::TransferWindowError(SInt32 code_, std::string detail_, bool ends_connection_,
                                         TransferWindow* window_)
    : Error(error_text_for_code(code_, detail_), detail_),
      code(code_),
      detail(std::move(detail_)),
      ends_connection(ends_connection_),
      window(window_) {}

// Replaces all three callbacks of the presenter at once and hands back the old set, so that a
// caller can install it again later.
AlertPresenter SetAlertPresenter(AlertPresenter presenter) {
  AlertPresenter previous = std::move(g_presenter);
  g_presenter = std::move(presenter);
  return previous;
}

ExceptionAlertPresenter SetExceptionAlertPresenter(ExceptionAlertPresenter presenter) {
  ExceptionAlertPresenter previous = std::move(g_exception_presenter);
  g_exception_presenter = std::move(presenter);
  return previous;
}

ScriptCommandCompleter SetScriptCommandCompleter(ScriptCommandCompleter completer) {
  ScriptCommandCompleter previous = std::move(g_completer);
  g_completer = std::move(completer);
  return previous;
}

void answer_script_command(TransferWindow* tw, SInt16 code) {
  if (HasSuspendedEvent(tw) && g_completer) {
    // The scripting layer owns both descriptors from here on.
    g_completer(&tw->event, &tw->reply, code);
    // Zeroed and not disposed, because disposing here would free what the completer has taken
    // over. It also makes a second answer to the same command do nothing.
    tw->event = AEDesc{};
    tw->reply = AEDesc{};
    return;
  }
  // Reached without a completer, or with only one of the two descriptors present, so each is
  // tested on its own.
  if (tw->event.dataHandle != nullptr) AEDisposeDesc(&tw->event);
  if (tw->reply.dataHandle != nullptr) AEDisposeDesc(&tw->reply);
  tw->event = AEDesc{};
  tw->reply = AEDesc{};
}

void fail_connection_attempt(TransferWindow* tw, OSErr status) {
  // An unexpected state is only noted in the transcript; the attempt is still failed.
  if (tw->quolt_state != CONNECTING && tw->quolt_state != GETTING_INFO)
    transcript_printf("fail_connection_attempt: state == %s\n", conn_state_name(tw->quolt_state));
  // Stored before the state change, because set_conn_state calls the window and the hooks, and
  // they must not find the status of an earlier attempt.
  tw->connect_error = status;
  set_conn_state(tw, CONNECTING_FAILED);
}

bool error_text_is_reply(SInt16 code) {
  // Refused before the ranges are looked at, so it stays refused even if its code lies inside one.
  // The first range runs from -30399 to -30000: -30104 is accepted, -30400 is not.
  if (code == kFTPErrorConnectionLost) return false;
  // The FTP engine's statuses, and the SFTP layer's.
  return (code <= -30000 && code > -30400) || code >= kSFTPIncomplete;
}

void report_conn_error(TransferWindow* tw, SInt16 code, const char* detail, bool ends_connection,
                       bool include_partner) {
  tw->completion = nullptr;
  TransferWindow* partner = include_partner ? tw->partner : nullptr;
  // One waiting script, on either window, is enough to keep the failure off the screen for both.
  bool scripted = HasSuspendedEvent(tw) || HasSuspendedEvent(partner);
  bool quiet = scripted || code == kUserCancelled || code == kKerberosIVCancelled;
  if (scripted) {
    // The texts go into the replies before either command is answered, since answering gives the
    // reply away or disposes of it. Both windows share this detail, but each adds its own failure
    // description.
    const std::string why = ShownDetail(tw, code, detail);
    PutScriptErrorText(tw, code, why);
    PutScriptErrorText(partner, code, why);
    answer_script_command(tw, code);
    if (partner != nullptr) answer_script_command(partner, code);
  }
  // Cleared so that advance_connection, which runs a pending command whenever this is not 0, does
  // not start the failed one again.
  tw->command = 0;
  ConnectionEngineHooks& hooks = connection_engine_hooks();
  // A script has nobody to answer a dialog, so the window is closed without asking. Nothing may
  // touch tw after close_window.
  if (scripted && ends_connection) {
    disconnect_window(tw, false, false);
    if (hooks.close_window) hooks.close_window(tw);
    return;
  }
  // Only cancels get this far, as the scripted case has returned. The state is read again after
  // the dialog, and the window is closed only if it is still NOT_CONNECTED.
  if (quiet && ends_connection) {
    disconnect_window(tw, false, false);
    bool connected = hooks.show_new_connection_dialog && hooks.show_new_connection_dialog(tw, code);
    if (!connected && tw->quolt_state == NOT_CONNECTED && hooks.close_window) hooks.close_window(tw);
    return;
  }
  if (quiet) return;

  bring_window_forward(tw);
  const std::string text = ShownDetail(tw, code, detail);
  // The window's handler is the active one during its steps; outside them
  // (a check of an idle window) it is installed here.
  ErrorHandlerScope handler(tw->error_handler);
  try {
    try {
      // Thrown and caught on the spot because the handler works on the exception currently being
      // handled. Whatever leaves the handler lands in the outer catch.
      ThrowWithReport(TransferWindowError(code, text, ends_connection, tw));
    } catch (...) {
      ErrorHandler::HandleCurrentException();
    }
  } catch (...) {
    // No handler took it (no window shows sheets yet): it is logged, never
    // passed on to the caller's step.
    LogCurrentException();
  }
}

std::string error_text_for_code(SInt32 code, const std::string& detail) {
  if (code == 0) return detail.empty() ? Localize("No Error.", "Error text of status 0") : detail;
  if (code == kFTPErrorGSSAPI)
    return detail.empty() ? Localize("GSSAPI error.", "Error text of a GSS-API failure") : detail;
  // Tested before the detail, so a detail never shows for these codes. The offset is taken off:
  // 20037 reads as error 37.
  if (code >= 20000 && code <= 20256)
    // No Kerberos IV library exists here to name its errors.
    return (boost::format(Localize("Kerberos IV error %1%.", "Error text; %1% = the Kerberos IV status")) %
            (code - 20000))
        .str();
  if (!detail.empty()) return detail;
  // The text of a plain status comes from throwing an OSError and describing it like any other
  // exception. The suppressor lives only until the throw leaves the try block.
  try {
    ErrorReportSuppressor quiet;
    throw OSError(code);
  } catch (...) {
    ErrorDescription description = DescribeCurrentException();
    if (description.detail && !description.detail->empty())
      return (boost::format("%1% (%2%)") % description.text % *description.detail).str();
    return description.text;
  }
}

// Takes a null detail as an empty one.
void error_text_for_code(SInt32 code, const char* detail, char* out, size_t size) {
  std::string text = error_text_for_code(code, std::string(detail != nullptr ? detail : ""));
  copyCStringBounded(out, text.c_str(), size);
}

void bring_window_forward(TransferWindow* tw) {
  if (g_presenter.bring_forward) g_presenter.bring_forward(tw);
}

void show_error_alert(SInt32 code, const char* detail) {
  // Longer texts are cut to fit, at most 255 bytes.
  char text[256];
  error_text_for_code(code, detail, text, sizeof text);
  ShowNote(nullptr, text, "");
}

void show_note_alert(TransferWindow* tw, const std::string& message) { ShowNote(tw, message, ""); }

// Only the default case uses the code's general text and the detail; the listed codes have fixed
// warnings. An empty anchor means there is no help page to offer.
bool security_warning_alert(SInt32 code, const char* detail) {
  std::string message, anchor;
  switch (code) {
    case -30104:
      message = Localize("The data to be sent to the server could not be transmitted securely.", "Security warning");
      break;
    case -30103:
      message = Localize(
          "The data received from the server was not secure. This could mean that the server, or your connection to "
          "it, has been compromised.",
          "Security warning");
      anchor = "Messages/PasswordInTheClear";
      break;
    case -30025:
      message = Localize(
          "If you do not disconnect, your password will be sent over the network in the clear to a server that "
          "supports security.",
          "Security warning");
      anchor = "Messages/PasswordInTheClearSecure";
      break;
    case -30024: message = Localize("Warning: the server does not support encryption.", "Security warning"); break;
    case -30023:
      message = Localize("If you do not disconnect, your password will be sent over the network in the clear.",
                         "Security warning");
      anchor = "Messages/PasswordInTheClear";
      break;
    default: {
      char text[512];
      error_text_for_code(code, detail, text, sizeof text);
      message = text;
    }
  }
  // Passes null on to bring_forward, so an installed callback must accept a null window.
  bring_window_forward(nullptr);
  if (g_presenter.security_warning) return g_presenter.security_warning(message, anchor);
  std::cerr << message << std::endl;
  return true;
}

void install_security_warning_alert() {
  SetSecurityWarningHandler(
      [](SInt16 code, const std::string& detail) { return security_warning_alert(SInt32(code), detail.c_str()); });
}

// Must be called from inside a catch block, since it describes the exception being handled there.
void show_exception_alert(TransferWindow* tw) {
  ErrorDescription description = DescribeCurrentException();
  if (g_exception_presenter) {
    g_exception_presenter(tw, description);
    return;
  }
  ShowNote(tw, description.text, description.detail.value_or(""));
}

void show_current_exception_alert() { show_exception_alert(nullptr); }
