/*
 * Lays out the prompt request and its answer as message fields, and makes the port name by which
 * Askwren finds the application. The reader takes the request's fields in the order the writer
 * puts them, text before number, so both must change together.
 */
#include "tools/askwren/SSHPromptMessage.h"

#include <cstdio>

void SSHPromptPortName(std::string& name, long process) {
  // The longest 64-bit number takes 20 characters and the closing null.
  char number[32];
  std::snprintf(number, sizeof number, "%ld", process);
  name = "com.tallowin.Quolt.SSHPrompt.";
  name += number;
}

SSHPromptMessage::SSHPromptMessage(MessageInStream& stream) { read_ssh_prompt_message(*this, stream); }

void read_ssh_prompt_message(SSHPromptMessage& message, MessageInStream& stream) {
  message.prompt.clear();
  message.prompt = ReadMessageString(stream);
  message.sshProcess = ReadMessageNumber(stream);
}

void write_ssh_prompt_message(MessageOutStream& stream, const SSHPromptMessage& message) {
  WriteMessageString(stream, message.prompt);
  WriteMessageNumber(stream, message.sshProcess);
}

void SSHPromptReply::Write(MessageOutStream& stream) const { write_ssh_prompt_reply(stream, *this); }

void write_ssh_prompt_reply(MessageOutStream& stream, const SSHPromptReply& reply) {
  // Must stay the first field: Askwren's callback reads nothing after it.
  WriteMessageString(stream, reply.answer);
}
