// The fields of messages between processes: a 4-byte big-endian length, then
// that many bytes.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <typeinfo>

using MessageInStream = std::istream;
using MessageOutStream = std::ostream;

// No field of any message the programs exchange comes near this; a longer
// one is refused before anything is read into memory.
constexpr uint32_t kMaxMessageFieldLength = 64 * 1024;

// Throws std::runtime_error for a field that is cut short or too long.
std::string ReadMessageString(MessageInStream& stream);
// The field's text must be a decimal number and nothing else, else
// boost::bad_lexical_cast.
SInt32 ReadMessageNumber(MessageInStream& stream);
void WriteMessageString(MessageOutStream& stream, const std::string& text);
void WriteMessageNumber(MessageOutStream& stream, SInt32 number);

// Where the answer to a request goes: the asking process and its port.
struct MessageReplyAddress {
  SInt32 process = 0;
  std::string port_name;
};
MessageReplyAddress ReadMessageReplyAddress(MessageInStream& stream);
// The start of a request: the asker's reply address and the type key; the
// message's own fields follow.
void WriteMessageRequestHeader(MessageOutStream& stream, const MessageReplyAddress& reply, const std::string& type_key);

// The key under which a message type travels: the length of the class's
// name followed by the name, which is how the compiler names a class at
// namespace scope ("16SSHPromptMessage").
template <class M>
std::string MessageTypeKey() {
  return typeid(M).name();
}
