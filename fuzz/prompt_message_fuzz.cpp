// Feeds arbitrary bytes to the reader of the prompt port's requests, as any
// process of the user may write them: the reply address, the type key and
// the prompt message's own fields. What is read, written again, reads back
// the same (numbers may change form: "-0" and "007" are numbers too).
#include "core/Errors.h"
#include "core/MessageFields.h"
#include "tools/askwren/SSHPromptMessage.h"

#include <boost/lexical_cast.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ErrorReportSuppressor* quiet = new ErrorReportSuppressor;  // no stack trace per refused input
  (void)quiet;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::istringstream in(bytes);
  try {
    MessageReplyAddress reply = ReadMessageReplyAddress(in);
    std::string key = ReadMessageString(in);
    SSHPromptMessage message(in);
    std::ostringstream out;
    WriteMessageRequestHeader(out, reply, key);
    write_ssh_prompt_message(out, message);
    std::istringstream again(out.str());
    MessageReplyAddress reply_again = ReadMessageReplyAddress(again);
    std::string key_again = ReadMessageString(again);
    SSHPromptMessage message_again(again);
    if (reply_again.process != reply.process || reply_again.port_name != reply.port_name || key_again != key ||
        message_again.prompt != message.prompt || message_again.sshProcess != message.sshProcess)
      std::abort();
  } catch (const std::runtime_error&) {
  } catch (const boost::bad_lexical_cast&) {
  }
  return 0;
}
