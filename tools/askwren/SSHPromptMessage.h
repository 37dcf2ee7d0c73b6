// The request Askwren sends with ssh's prompt, and the application's answer.
// Both programs use these, so the layouts cannot drift apart.
#pragma once

#include "core/MessageFields.h"

#include <string.h>
#include <string>

// The prompt port of the application with this process number:
// "com.tallowin.Quolt.SSHPrompt." and the number in decimal.
void SSHPromptPortName(std::string& name, long process);

// At namespace scope: its type key on the wire is "16SSHPromptMessage".
struct SSHPromptMessage {
  SSHPromptMessage() = default;
  SSHPromptMessage(std::string prompt_text, SInt32 ssh_process)
      : prompt(std::move(prompt_text)), sshProcess(ssh_process) {}
  explicit SSHPromptMessage(MessageInStream& stream);

  // ssh's argument exactly as it came, bytes unchanged.
  std::string prompt;
  // The ssh that asked: Askwren's parent.
  SInt32 sshProcess = 0;
};

void read_ssh_prompt_message(SSHPromptMessage& message, MessageInStream& stream);
void write_ssh_prompt_message(MessageOutStream& stream, const SSHPromptMessage& message);

struct SSHPromptReply {
  // Copied, then the argument wiped: a short text moved out would stay
  // behind in the argument's own buffer.
  explicit SSHPromptReply(std::string text) : answer(text) { explicit_bzero(text.data(), text.size()); }
  SSHPromptReply(const SSHPromptReply&) = default;
  SSHPromptReply& operator=(const SSHPromptReply&) = default;
  // The answer may be a password.
  ~SSHPromptReply() { explicit_bzero(answer.data(), answer.size()); }
  void Write(MessageOutStream& stream) const;

  std::string answer;
};

void write_ssh_prompt_reply(MessageOutStream& stream, const SSHPromptReply& reply);
