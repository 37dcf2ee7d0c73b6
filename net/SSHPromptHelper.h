// The application's prompt port: ssh's prompts arrive here from Askwren and
// go to the connection engine, which answers them.
#pragma once

#include "core/MessagePorts.h"
#include "tools/askwren/SSHPromptMessage.h"

#include <functional>
#include <string>

class SSHPromptHelper;
using SSHPromptSender = MessageSender<SSHPromptHelper, SSHPromptMessage>;

class SSHPromptHelper : public RemoteMessageRecipient<SSHPromptHelper, SSHPromptMessage> {
 public:
  // The engine's answer_ssh_prompt: it sends exactly one SSHPromptReply
  // through the sender, at once or when the user has answered.
  using Answerer = std::function<void(SSHPromptSender sender, const SSHPromptMessage& message, SInt32 ssh_process)>;

  explicit SSHPromptHelper(Answerer answerer) : answerer_(std::move(answerer)) {}

  // SSHPromptPortName of our own process number.
  static std::string PortName();

  // Only a prompt from Askwren run by an ssh child of ours reaches the
  // answerer; any other request gets an empty answer, since an answer may be
  // a password.
  void HandleMessage(SSHPromptSender sender, const SSHPromptMessage& message);

 private:
  Answerer answerer_;
};

// The parent of a process, from /proc; -1 when it cannot be read.
SInt32 ParentProcessOf(SInt32 process);
