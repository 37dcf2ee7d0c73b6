// Askwren: ssh runs it with a prompt (a password, a key's passphrase, a
// question about a host key). It asks the Quolt that started this ssh over
// its prompt port, prints the answer for ssh and exits.
#include "core/Assertions.h"
#include "core/CFObject.h"
#include "core/Errors.h"
#include "core/MessagePorts.h"
#include "platform/CoreFoundation/CFMessagePort.h"
#include "platform/CoreFoundation/CFRunLoop.h"
#include "tools/askwren/SSHPromptMessage.h"

#include <boost/lexical_cast.hpp>

#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>

namespace {

// ssh waits as long as we do, so an application that never answers (it quit,
// or its window went away) must not hang the connection: after this long
// Askwren gives up. The server drops an unauthenticated login before then
// anyway.
constexpr int kAnswerTimeLimit = 300;

// Tests may shorten the wait; nothing may lengthen it.
double AnswerTimeLimit() {
  const char* text = std::getenv("QUOLT_ASKWREN_TIMEOUT");
  if (text != nullptr) {
    try {
      int seconds = boost::lexical_cast<int>(text);
      if (seconds > 0 && seconds < kAnswerTimeLimit) return seconds;
    } catch (const boost::bad_lexical_cast&) {
    }
  }
  return kAnswerTimeLimit;
}

SInt32 main_program_pid() {
  const char* text = std::getenv("QUOLT_PID");
  QUOLT_ASSERT(text != nullptr);
  try {
    return boost::lexical_cast<SInt32>(text);
  } catch (...) {
    ThrowWithReport();
  }
}

Whisper::MCFObject<CFMessagePortRef> open_prompt_port() {
  std::string name;
  SSHPromptPortName(name, main_program_pid());
  Whisper::MCFObject<CFStringRef> cf_name(CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingASCII),
                                          true);
  return Whisper::MCFObject<CFMessagePortRef>(CFMessagePortCreateRemote(nullptr, cf_name.Get()), true);
}

// The answer may be a password: wiped once printed or given up.
void wipe(std::string& text) {
  explicit_bzero(text.data(), text.size());
  text.clear();
}

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// The answer slot: filled by the reply port's callback, which takes answers
// only from the Quolt that we asked.
struct AnswerSlot {
  SInt32 quolt = 0;
  std::optional<std::string> answer;
  ~AnswerSlot() {
    if (answer) wipe(*answer);
  }
};

CFDataRef reply_port_callback(CFMessagePortRef local, SInt32, CFDataRef data, void* info) {
  auto* slot = static_cast<AnswerSlot*>(info);
  // The sender as the connection itself knows it: any other process of the
  // user could write to our port, and would then put words into ssh's mouth.
  SInt32 sender = 0;
  UInt32 user = 0;
  if (!QuoltMessagePortGetSender(local, &sender, &user) || user != UInt32(geteuid()) || sender != slot->quolt) {
    std::fprintf(stderr, "An answer from process %ld, which is not the Quolt that was asked, was ignored.\n",
                 long(sender));
    return nullptr;
  }
  // Only the first field counts; a reply too short for it leaves the slot
  // empty, which ends the run as a failure.
  if (data != nullptr) {
    const UInt8* bytes = CFDataGetBytePtr(data);
    size_t size = size_t(CFDataGetLength(data));
    if (size >= 4) {
      size_t length = size_t(bytes[0]) << 24 | size_t(bytes[1]) << 16 | size_t(bytes[2]) << 8 | bytes[3];
      if (length <= size - 4) slot->answer.emplace(reinterpret_cast<const char*>(bytes + 4), length);
    }
  }
  CFRunLoopStop(CFRunLoopGetCurrent());
  return nullptr;
}

std::string send_prompt_and_wait(const Whisper::MCFObject<CFMessagePortRef>& remote, const SSHPromptMessage& message) {
  AnswerSlot answer;
  answer.quolt = main_program_pid();

  // Unique among concurrent runs: our process number and an address of ours.
  std::string listening = Utilities::CFStringToUTF8(ThrowIfNil(CFMessagePortGetName(remote.Get())));
  char address[2 * sizeof(void*) + 3];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(&remote));
  std::string reply_name = listening + "." + std::to_string(getpid()) + "." + address;
  Whisper::MCFObject<CFStringRef> cf_reply_name(
      CFStringCreateWithCString(nullptr, reply_name.c_str(), kCFStringEncodingUTF8), true);
  CFMessagePortContext context{0, &answer, nullptr, nullptr, nullptr};
  Whisper::MCFObject<CFMessagePortRef> local(
      CFMessagePortCreateLocal(nullptr, cf_reply_name.Get(), reply_port_callback, &context, nullptr), true);

  std::ostringstream request;
  WriteMessageRequestHeader(request, MessageReplyAddress{SInt32(getpid()), reply_name},
                            MessageTypeKey<SSHPromptMessage>());
  write_ssh_prompt_message(request, message);
  std::string bytes = request.str();
  Whisper::MCFObject<CFDataRef> data(
      CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size())), true);

  Whisper::MCFObject<CFRunLoopSourceRef> source(CFMessagePortCreateRunLoopSource(nullptr, local.Get(), 0), true);
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source.Get(), kCFRunLoopCommonModes);

  SInt32 sent = CFMessagePortSendRequest(remote.Get(), 0, data.Get(), 0.0, 0.0, nullptr, nullptr);
  if (sent != kCFMessagePortSuccess) {
    CFMessagePortInvalidate(local.Get());
    ThrowWithReport(OSError(sent));
  }
  CFRunLoopRunInMode(kCFRunLoopDefaultMode, AnswerTimeLimit(), false);
  CFMessagePortInvalidate(local.Get());
  if (!answer.answer) ThrowWithReport(std::runtime_error("No answer to the SSH prompt came from Quolt."));
  // A copy, not a move: a short text moved out would stay behind in the
  // slot's own buffer, past the reach of its wipe.
  std::string result = *answer.answer;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc < 2) ThrowWithReport(std::logic_error("No SSH prompt argument received."));
    std::string prompt = argv[1];
    Whisper::MCFObject<CFMessagePortRef> remote = open_prompt_port();
    SSHPromptMessage message(prompt, SInt32(getppid()));
    std::string answer = send_prompt_and_wait(remote, message);
    // Written straight to ssh, so that no stream buffer keeps a copy.
    bool written = write_all(STDOUT_FILENO, answer);
    wipe(answer);
    if (!written) ThrowWithReport(std::runtime_error("The answer could not be passed to ssh."));
    return 0;
  } catch (const std::exception& error) {
    std::cerr << error.what() << std::endl;
  } catch (...) {
    std::cerr << "An unknown error has occurred." << std::endl;
  }
  return -1;
}
