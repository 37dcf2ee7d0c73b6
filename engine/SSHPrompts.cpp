/*
 * Sorts the prompts of a connecting ssh by their wording and gets each one a reply. The asking
 * process leads to its window; what the window's record or the unknown-host setting can settle is
 * sent at once, and the rest goes into a sheet. Sheet handlers keep the prompt's sender and the
 * window's stream_key, not its pointer, because the window may be gone or past CONNECTING when the
 * user answers. The FTP log-in's challenge is asked in the same password sheet, with callbacks in
 * place of a sender.
 */
#include "engine/SSHPrompts.h"

#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "core/LocalizedText.h"
#include "core/Transcript.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/WindowTable.h"
#include "net/OneTimePassword.h"
#include "prefs/Preferences.h"
#include "remote/HostAddress.h"

#include <boost/format.hpp>

#include <string.h>
#include <cstdio>

namespace {

// The status a refused saved password ends the attempt with: the log-in failed.
constexpr OSErr kLoginRefused = -30003;

// Empty until SetHostKeySheetPresenter fills it; AskHostKey tests for that before calling.
HostKeySheetPresenter& HostKeyPresenter() {
  static HostKeySheetPresenter presenter;
  return presenter;
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

void ReplaceFirst(std::string& text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
}

// The prompts in which ssh asks for this connection's own password; any
// other (a jump host's, say) must not get it.
bool AsksForOwnPassword(TransferWindow* tw, const std::string& prompt) {
  // The match is exact, down to the trailing space: user u on host h accepts only "u@h's password:
  // " and "(u@h) Password: ".
  std::string host = HostAddress(Protocol::SFTP, tw->host).GetHost();
  std::string account = std::string(tw->user) + "@" + host;
  return prompt == account + "'s password: " || prompt == "(" + account + ") Password: ";
}

// An answer is sent whole or not at all: a cut one would be another password.
// The user learns why, and the attempt ends without a second message.
bool RefuseTooLong(UInt32 key, const std::string& text) {
  // A text of exactly kWindowAnswerSize bytes is already too long; the longest accepted is one
  // byte less, the number the message names.
  if (text.size() < kWindowAnswerSize) return false;
  TransferWindow* tw = find_window_by_key(key);
  Error error(Localize("The answer is too long.", "Error message: an answer to ssh does not fit"),
              (boost::format(Localize("An answer to ssh can have at most %1% bytes. Nothing was sent.",
                                      "Error explanation: %1% = the longest answer in bytes")) %
               (kWindowAnswerSize - 1))
                  .str());
  // Thrown only to be caught here: both handlers below work on the current exception.
  try {
    throw error;
  } catch (...) {
    if (tw != nullptr) {
      ErrorHandlerScope scope(tw->error_handler);
      ErrorHandler::HandleCurrentException();
    } else {
      LogCurrentException();
    }
  }
  if (tw != nullptr && tw->quolt_state == CONNECTING) fail_connection_attempt(tw, kUserCancelled);
  return true;
}

SheetOKHandler ReplyWithText(UInt32 key, SSHPromptSender sender) {
  return [key, sender](const std::string& text) {
    // The refusal has reported the error, but ssh still waits, so an empty reply goes out in place
    // of the text.
    if (RefuseTooLong(key, text)) {
      answer_empty(sender);
      return;
    }
    answer_from_sheet(sender, text);
  };
}

SheetCancelHandler ReplyEmpty(SSHPromptSender sender) {
  return [sender] { answer_empty(sender); };
}

// One answer function serves the sheet, a missing presenter and a presenter that throws, so all
// three refuse in the same way: "no" to ssh, then the end of the attempt.
void AskHostKey(TransferWindow* tw, SSHPromptSender sender, const std::string& message, const std::string& anchor) {
  UInt32 key = tw->stream_key;
  HostKeyAnswer answer = [key, sender](bool connect) {
    // The captured sender is const inside this lambda, so a copy does the sending.
    SSHPromptSender reply = sender;
    reply.Send(SSHPromptReply(connect ? "yes" : "no"));
    if (connect) return;
    // Only the attempt that asked ends: a later one is not this sheet's.
    TransferWindow* window = find_window_by_key(key);
    if (window != nullptr && window->quolt_state == CONNECTING) fail_connection_attempt(window, kUserCancelled);
  };
  if (!HostKeyPresenter()) {
    std::fprintf(stderr, "No host key sheet can be shown yet; the host key is refused.\n");
    answer(false);
    return;
  }
  try {
    HostKeyPresenter()(tw, message, anchor, answer);
  } catch (...) {
    LogCurrentException();
    answer(false);
  }
}

}  // namespace

TransferWindow* window_for_child_process(SInt32 process) {
  // Zero and negative numbers name no single process and must not be compared with child_pid().
  if (process <= 0) return nullptr;
  for (int index = 0; index < kWindowTableSize; ++index) {
    TransferWindow* tw = window_table_record(index);
    if (tw == nullptr || !tw->window || tw->stream_key == 0 || !tw->gftp) continue;
    if (tw->gftp->child_pid() == pid_t(process)) return tw;
  }
  return nullptr;
}

void answer_from_sheet(SSHPromptSender sender, const std::string& text) { sender.Send(SSHPromptReply(text)); }

void answer_empty(SSHPromptSender sender) { sender.Send(SSHPromptReply(std::string())); }

// The steps depend on their order. "continue connecting (yes/no)?" first becomes "continue
// connecting?", and only that form is found by the replacement of the question after it.
std::string host_key_sheet_message(const std::string& prompt) {
  std::string message = prompt;
  // Today's ssh offers the fingerprint as an answer too; the sheet has buttons.
  for (const char* choices : {" (yes/no/[fingerprint])", " (yes/no)"}) {
    if (Contains(message, choices)) {
      ReplaceFirst(message, choices, "");
      break;
    }
  }
  ReplaceFirst(message, "Are you sure you want to continue connecting?",
               "Are you sure you want to accept the host key, and continue connecting?");
  // Each pass takes out one line break, so the loop ends; a break that does not follow a full stop
  // stays. "A.\nB? \n" ends as "A.  B?".
  for (size_t at = message.find(".\n"); at != std::string::npos; at = message.find(".\n"))
    message.replace(at, 2, ".  ");
  while (!message.empty() && (message.back() == ' ' || message.back() == '\n')) message.pop_back();
  return message;
}

// Gives back the earlier presenter so that a caller can restore it.
HostKeySheetPresenter SetHostKeySheetPresenter(HostKeySheetPresenter presenter) {
  HostKeySheetPresenter previous = std::move(HostKeyPresenter());
  HostKeyPresenter() = std::move(presenter);
  return previous;
}

// Each branch either replies before it returns or hands the sender to a sheet's two handlers. The
// tests look for fragments of ssh's wording, and the first that fits decides, so their order
// matters.
void answer_ssh_prompt(SSHPromptSender sender, const SSHPromptMessage& message, SInt32 ssh_process) {
  const std::string& prompt = message.prompt;
  TransferWindow* tw = window_for_child_process(ssh_process);
  if (tw == nullptr || tw->quolt_state != CONNECTING) {
    answer_empty(sender);
    return;
  }
  UInt32 key = tw->stream_key;

  // Without its first letter the fragment fits "Password:" and "password:" alike; the rfind from 0
  // accepts "Password for " only at the very start.
  if (Contains(prompt, "assword:") || prompt.rfind("Password for ", 0) == 0) {
    if (!AsksForOwnPassword(tw, prompt)) {
      // The sheet shows ssh's own wording, which tells the user whose password is wanted; the
      // saved one is neither sent nor marked as offered.
      ask_password_sheet(tw, "", false, false, true, prompt.c_str(), ReplyWithText(key, sender), ReplyEmpty(sender));
      return;
    }
    // The flag lets the saved password go out once; a second prompt for it takes the path below
    // instead of sending the same password again.
    if (!tw->offered_saved_password) {
      tw->offered_saved_password = 1;
      sender.Send(SSHPromptReply(tw->password));
      return;
    }
    // ssh asks again: the saved password was refused.
    fail_connection_attempt(tw, kLoginRefused);
    answer_empty(sender);
    return;
  }

  if (Contains(prompt, "Enter passphrase for key")) {
    ask_password_sheet(tw, "", false, false, true, prompt.c_str(), ReplyWithText(key, sender), ReplyEmpty(sender));
    return;
  }

  // A changed key is always asked about, whatever the unknown-host setting.
  if (Contains(prompt, "differs from the key for the IP address")) {
    // Only the choices are cut here; the rest of ssh's text, line breaks included, reaches the
    // sheet unchanged.
    std::string text = prompt;
    ReplaceFirst(text, " (yes/no)", "");
    AskHostKey(tw, sender, text, Localize("Messages/HostKeyDiffers", "SSH host key differs sheet: help book anchor"));
    return;
  }

  if (Contains(prompt, "The authenticity of host")) {
    // With the setting off, an unknown host is accepted without a sheet. As this test follows the
    // one for a differing key, a prompt that holds both phrases is still shown.
    if (!AskAboutUnknownHosts.Get()) {
      sender.Send(SSHPromptReply("yes"));
      return;
    }
    AskHostKey(tw, sender, host_key_sheet_message(prompt),
               Localize("Messages/HostAuthenticity", "SSH accept host key sheet: help book anchor"));
    return;
  }

  // A prompt of unknown wording is noted in the transcript and put to the user as it stands.
  transcript_printf("SSH prompt: %s\n", prompt.c_str());
  ask_text_sheet(tw, "", prompt.c_str(), ReplyWithText(key, sender), ReplyEmpty(sender));
}

void challenge_response_prompt(TransferWindow* tw, const char* challenge, const char* text, SheetOKHandler ok,
                               SheetCancelHandler cancel) {
  std::string prompt = Localize("Enter response to challenge \"%s\":", "Prompt for challenge response; %s is prompt");
  // Plain replacement, not printf formatting: a percent sign within the challenge stays as it is.
  // A null challenge counts as empty.
  ReplaceFirst(prompt, "%s", challenge != nullptr ? challenge : "");
  ask_password_sheet(tw, text, false, false, false, prompt.c_str(), std::move(ok), std::move(cancel));
}

void install_challenge_response_prompt() {
  set_challenge_response_prompt(
      [](GFTP* object, const std::string& challenge, ChallengeAnswered answered, ChallengeCancelled cancelled) {
        TransferWindow* tw = nullptr;
        for (int index = 0; index < kWindowTableSize && tw == nullptr; ++index) {
          TransferWindow* record = window_table_record(index);
          if (record != nullptr && record->window && record->stream_key != 0 && record->gftp.get() == object)
            tw = record;
        }
        // With no window to ask in, the log-in is told at once that the user cancelled.
        if (tw == nullptr) {
          cancelled(kUserCancelled);
          return;
        }
        // The log-in waits without being woken: the answer wakes it.
        UInt32 key = tw->stream_key;
        // The window is looked up again by key when the user answers, so one closed meanwhile is
        // not touched.
        auto wake = [key] {
          if (TransferWindow* window = find_window_by_key(key)) post_window_idle(window);
        };
        bring_window_forward(tw);
        challenge_response_prompt(
            tw, challenge.c_str(), "",
            [answered, wake](const std::string& text) {
              // The answer is handed over before the wake-up, so that the log-in finds it when it
              // goes on.
              answered(text);
              wake();
            },
            [cancelled, wake] {
              cancelled(kUserCancelled);
              wake();
            });
      });
}
