// Answers to ssh's prompts, which reach the application from Askwren through
// the prompt port, and the prompts the log-in asks in a window's password
// sheet. Every prompt gets exactly one reply: at once, or when the user has
// answered a sheet.
#pragma once

#include "engine/EngineSheets.h"
#include "engine/TransferWindow.h"
#include "net/SSHPromptHelper.h"

#include <functional>
#include <string>

// The window whose protocol object runs this ssh process; null for none.
TransferWindow* window_for_child_process(SInt32 process);

// The prompt port's answerer (SSHPromptHelper::Answerer). ssh_process is the
// asking Askwren's verified parent, which the port has checked.
void answer_ssh_prompt(SSHPromptSender sender, const SSHPromptMessage& message, SInt32 ssh_process);

// Replies with the text, or with nothing.
void answer_from_sheet(SSHPromptSender sender, const std::string& text);
void answer_empty(SSHPromptSender sender);

// The host-key question as the sheet shows it: ssh's own question and its
// "(yes/no)" forms go, the sentences run on as one paragraph, and it ends
// "Are you sure you want to accept the host key, and continue connecting?".
std::string host_key_sheet_message(const std::string& prompt);

// Shows the caution sheet about a host key on the window: message, the help
// anchor its help button opens, and what the user chose (true: Connect).
// Installed by the windows; until then the host counts as refused.
using HostKeyAnswer = std::function<void(bool connect)>;
using HostKeySheetPresenter = std::function<void(TransferWindow* tw, const std::string& message,
                                                 const std::string& help_anchor, HostKeyAnswer answer)>;
HostKeySheetPresenter SetHostKeySheetPresenter(HostKeySheetPresenter presenter);

// Asks for the response to a one-time-password challenge in the window's
// password sheet: "Enter response to challenge "challenge":".
void challenge_response_prompt(TransferWindow* tw, const char* challenge, const char* text, SheetOKHandler ok,
                               SheetCancelHandler cancel);

// Makes the FTP log-in's challenge step ask through challenge_response_prompt
// in the window of the asking protocol object, and wakes that window when
// the user has answered.
void install_challenge_response_prompt();
