/*
 * Turns the engine's questions into requests, passes them to whichever presenter is installed, and
 * carries the answer back to a window. The ask functions fill a request and send it through Show
 * or ShowPassword, which wrap its two handlers with RunOnce before the presenter sees them. The
 * handlers built at the end of the file store the text and status in the window's answer fields
 * and post an idle event to it. The two presenters are shared by all windows.
 */
#include "engine/EngineSheets.h"

#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "core/StringUtilities.h"
#include "engine/ConnectionErrors.h"
#include "engine/WindowTable.h"

#include <boost/format.hpp>

#include <string.h>
#include <cstring>
#include <memory>

namespace {

SheetPresenter& Presenter() {
  static SheetPresenter presenter;
  return presenter;
}

PasswordSheetPresenter& PasswordPresenter() {
  static PasswordSheetPresenter presenter;
  return presenter;
}

// However the presenter behaves, one handler runs, once.
template <class Request>
void RunOnce(Request& request) {
  // The flag is shared by both wrappers and by every copy of them, so whichever handler runs first
  // disables the other.
  auto done = std::make_shared<bool>(false);
  SheetOKHandler ok = std::move(request.ok);
  SheetCancelHandler cancel = std::move(request.cancel);
  request.ok = [done, ok](const std::string& text) {
    // The flag is set before the handler is called, so a handler that leads back to either wrapper
    // finds the request already settled.
    if (*done) return;
    *done = true;
    if (ok) ok(text);
  };
  request.cancel = [done, cancel] {
    if (*done) return;
    *done = true;
    if (cancel) cancel();
  };
}

void ShowPassword(PasswordSheetRequest request) {
  RunOnce(request);
  // Copied after RunOnce and before the request is moved away. If the presenter throws after it
  // has already answered, this call does nothing; otherwise it settles the request as cancelled.
  SheetCancelHandler cancelled = request.cancel;
  try {
    PasswordPresenter()(std::move(request));
  } catch (...) {
    LogCurrentException();
    cancelled();
  }
}

void Show(SheetRequest request) {
  RunOnce(request);
  SheetCancelHandler cancelled = request.cancel;
  // Without a presenter the cancel handler runs before this function returns, so callers must be
  // ready for an answer during the ask call itself.
  if (!Presenter()) {
    std::fprintf(stderr, "No sheet can be shown yet; taken as cancelled: %s\n", request.prompt.c_str());
    cancelled();
    return;
  }
  try {
    Presenter()(std::move(request));
  } catch (...) {
    LogCurrentException();
    cancelled();
  }
}

}  // namespace

SheetPresenter SetSheetPresenter(SheetPresenter presenter) {
  // The old presenter goes back to the caller, who can reinstall it later. Installing an empty one
  // returns Show to its cancelling path.
  SheetPresenter previous = std::move(Presenter());
  Presenter() = std::move(presenter);
  return previous;
}

PasswordSheetPresenter SetPasswordSheetPresenter(PasswordSheetPresenter presenter) {
  PasswordSheetPresenter previous = std::move(PasswordPresenter());
  PasswordPresenter() = std::move(presenter);
  return previous;
}

void ask_password_sheet(TransferWindow* tw, const char* text, bool allow_save, bool, bool secure, const char* prompt,
                        SheetOKHandler ok, SheetCancelHandler cancel) {
  // Checked at each call, so the choice between the two kinds of sheet follows what is installed
  // at that moment.
  if (PasswordPresenter()) {
    PasswordSheetRequest request;
    request.window = tw;
    request.text = text != nullptr ? text : "";
    request.offer_keychain = allow_save;
    request.encrypted = secure;
    // Left unset for a null prompt, which is different from an empty prompt.
    if (prompt != nullptr) request.prompt = prompt;
    request.ok = std::move(ok);
    request.cancel = std::move(cancel);
    ShowPassword(std::move(request));
    return;
  }
  SheetRequest request;
  request.window = tw;
  if (prompt != nullptr) {
    request.prompt = prompt;
  } else {
    boost::format format(
        Localize("Enter password for user %1% on %2%.", "Password sheet prompt; %1% = user, %2% = host"));
    // With format errors turned off, a translation that drops %1% or %2% still yields a prompt
    // instead of throwing.
    format.exceptions(boost::io::no_error_bits);
    request.prompt = (format % (tw != nullptr ? tw->user : "") % (tw != nullptr ? tw->host : "")).str();
  }
  request.text = text != nullptr ? text : "";
  // The plain sheet hides what is typed for an encrypted connection and for
  // a password that may be kept (a new connection's, encrypted or not).
  request.secure = secure || allow_save;
  request.ok = std::move(ok);
  request.cancel = std::move(cancel);
  Show(std::move(request));
}

void ask_text_sheet(TransferWindow* tw, const char* text, const char* prompt, SheetOKHandler ok,
                    SheetCancelHandler cancel) {
  SheetRequest request;
  request.window = tw;
  request.prompt = prompt != nullptr ? prompt : "";
  request.text = text != nullptr ? text : "";
  request.ok = std::move(ok);
  request.cancel = std::move(cancel);
  Show(std::move(request));
}

void ask_password_text(TransferWindow* tw, const char* text, SheetOKHandler ok, SheetCancelHandler cancel) {
  // Both flags are false, so the plain sheet gets secure = false || false and shows the typing;
  // ask_secure_password_text passes true and hides it.
  ask_password_sheet(tw, text, false, false, false, nullptr, std::move(ok), std::move(cancel));
}

void ask_secure_password_text(TransferWindow* tw, const char* text, SheetOKHandler ok, SheetCancelHandler cancel) {
  ask_password_sheet(tw, text, false, false, true, nullptr, std::move(ok), std::move(cancel));
}

void password_sheet_answered(TransferWindow* tw, const std::string& text) {
  // The whole buffer is wiped first, so no tail of a longer earlier answer remains behind a
  // shorter one. Text that does not fit the buffer is cut.
  explicit_bzero(tw->answer_text, sizeof tw->answer_text);
  copyCStringBounded(tw->answer_text, text.c_str(), sizeof tw->answer_text);
  tw->answer_status = 0;
  // Set once text and status are in place, and before the window is woken to look at them.
  tw->answer_ready = 1;
  post_window_idle(tw);
}

void password_sheet_cancelled(TransferWindow* tw) {
  tw->answer_status = kUserCancelled;
  tw->answer_ready = 1;
  post_window_idle(tw);
}

void clear_sheet_answer(TransferWindow* tw) {
  tw->answer_ready = 0;
  tw->answer_status = 0;
  explicit_bzero(tw->answer_text, sizeof tw->answer_text);
}

SheetOKHandler sheet_answer_handler(TransferWindow* tw) {
  // The window is dereferenced here, so it must not be null, although the ask functions accept a
  // null window.
  UInt32 key = tw->stream_key;
  return [key](const std::string& text) {
    if (TransferWindow* window = find_window_by_key(key)) password_sheet_answered(window, text);
  };
}

SheetCancelHandler sheet_cancel_handler(TransferWindow* tw) {
  UInt32 key = tw->stream_key;
  return [key] {
    if (TransferWindow* window = find_window_by_key(key)) password_sheet_cancelled(window);
  };
}
