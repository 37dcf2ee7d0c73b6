/*
 * Reads and writes length-prefixed fields, the one framing used for both texts and numbers, which
 * travel as decimal text. A request starts with process, port name and type key in that order;
 * ReadMessageReplyAddress takes the first two and leaves the stream at the type key. The readers
 * throw on bad input, so a caller gets either a whole field or an exception.
 */
#include "core/MessageFields.h"

#include "core/Errors.h"

#include <boost/lexical_cast.hpp>

std::string ReadMessageString(MessageInStream& stream) {
  unsigned char size[4];
  if (!stream.read(reinterpret_cast<char*>(size), 4))
    ThrowWithReport(std::runtime_error("The message ends inside a field's length"));
  // The bytes are unsigned so that values above 127 do not sign-extend; 0, 0, 1, 2 gives 258.
  uint32_t length = uint32_t(size[0]) << 24 | uint32_t(size[1]) << 16 | uint32_t(size[2]) << 8 | size[3];
  // Checked before the string is allocated, so a bogus length costs no memory: 65536 passes, 65537
  // is refused.
  if (length > kMaxMessageFieldLength)
    ThrowWithReport(std::runtime_error("A message field of " + std::to_string(length) + " bytes was refused"));
  std::string text(length, '\0');
  if (length > 0 && !stream.read(text.data(), length))
    ThrowWithReport(std::runtime_error("The message ends inside a field"));
  return text;
}

SInt32 ReadMessageNumber(MessageInStream& stream) {
  std::string text = ReadMessageString(stream);
  try {
    return boost::lexical_cast<SInt32>(text);
  } catch (...) {
    ThrowWithReport();
  }
}

void WriteMessageString(MessageOutStream& stream, const std::string& text) {
  // Keep texts within kMaxMessageFieldLength, as ReadMessageString refuses longer ones.
  uint32_t length = uint32_t(text.size());
  char size[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
  stream.write(size, 4);
  stream.write(text.data(), std::streamsize(text.size()));
}

void WriteMessageNumber(MessageOutStream& stream, SInt32 number) { WriteMessageString(stream, std::to_string(number)); }

MessageReplyAddress ReadMessageReplyAddress(MessageInStream& stream) {
  MessageReplyAddress address;
  // Separate statements fix the reading order, which must match WriteMessageRequestHeader.
  address.process = ReadMessageNumber(stream);
  address.port_name = ReadMessageString(stream);
  return address;
}

void WriteMessageRequestHeader(MessageOutStream& stream, const MessageReplyAddress& reply,
                               const std::string& type_key) {
  WriteMessageNumber(stream, reply.process);
  WriteMessageString(stream, reply.port_name);
  WriteMessageString(stream, type_key);
}
