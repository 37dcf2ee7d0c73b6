// message_port_peer PORT MODE TEXT: sends one request to PORT, waits for the
// answer on a reply port of its own and prints the answer's first field.
// MODE: "good" (a TestPrompt), "unknown" (a type nobody handles), "badnumber".
// Two more modes: "oneway" sends TEXT as a bare one-field message (as an
// answer is sent) and exits; "listen" opens a recipient's port named PORT
// and prints "[listening]" or the error that opening it gave.
#include "core/Errors.h"
#include "core/MessageFields.h"
#include "core/MessagePorts.h"
#include "platform/CoreFoundation/CFMessagePort.h"
#include "platform/CoreFoundation/CFRunLoop.h"
#include "tests/core/peer/reply_answer.h"

#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

namespace {

CFStringRef Make(const std::string& s) { return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8); }

std::string listening_name;

class Listener : public RemoteMessageRecipientBase<Listener> {
 public:
  static std::string PortName() { return listening_name; }
};

int SendOneWay(const std::string& port_name, const std::string& text) {
  std::ostringstream message;
  WriteMessageString(message, text);
  std::string bytes = message.str();
  CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size()));
  CFStringRef name = Make(port_name);
  CFMessagePortRef port = CFMessagePortCreateRemote(nullptr, name);
  int code = port == nullptr ? 4 : CFMessagePortSendRequest(port, 0, data, 1, 0, nullptr, nullptr) == 0 ? 0 : 5;
  for (CFTypeRef object : {CFTypeRef(data), CFTypeRef(name), CFTypeRef(port)})
    if (object != nullptr) CFRelease(object);
  return code;
}

int Listen(const std::string& port_name) {
  listening_name = port_name;
  ErrorReportSuppressor quiet;
  try {
    Listener listener;
    std::printf("[listening]");
  } catch (const std::exception& error) {
    std::printf("[%s]", error.what());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 64;
  std::string mode = argv[2];
  if (mode == "oneway") return SendOneWay(argv[1], argv[3]);
  if (mode == "listen") return Listen(argv[1]);
  std::string reply_name = "peer." + std::to_string(getpid());
  CFStringRef reply_cf = Make(reply_name);
  CFMessagePortRef reply = CFMessagePortCreateLocal(nullptr, reply_cf, Reply, nullptr, nullptr);
  if (reply == nullptr) return 3;
  CFRunLoopSourceRef source = CFMessagePortCreateRunLoopSource(nullptr, reply, 0);
  CFRunLoopAddSource(CFRunLoopGetMain(), source, kCFRunLoopCommonModes);

  std::ostringstream request;
  WriteMessageRequestHeader(request, MessageReplyAddress{SInt32(getpid()), reply_name},
                            mode == "unknown" ? "10testprompt" : "10TestPrompt");
  WriteMessageString(request, argv[3]);
  if (mode == "badnumber")
    WriteMessageString(request, " 12");
  else
    WriteMessageNumber(request, SInt32(getpid()));
  std::string bytes = request.str();
  CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size()));
  CFStringRef server_cf = Make(argv[1]);
  CFMessagePortRef server = CFMessagePortCreateRemote(nullptr, server_cf);
  if (server == nullptr) return 4;
  if (CFMessagePortSendRequest(server, 0, data, 1, 0, nullptr, nullptr) != kCFMessagePortSuccess) return 5;

  CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, false);
  CFMessagePortInvalidate(reply);
  for (CFTypeRef object : {CFTypeRef(reply_cf), CFTypeRef(reply), CFTypeRef(source), CFTypeRef(data),
                           CFTypeRef(server_cf), CFTypeRef(server)})
    CFRelease(object);
  if (!answered) return 2;
  std::printf("[%s]", answer.c_str());
  return 0;
}
