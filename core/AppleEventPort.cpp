/*
 * Carries Apple events between processes as flattened bytes in port messages. Each sender finds
 * the remote port by name, flattens the descriptor and sends it one way; an answer comes back as a
 * message of its own to the reply port named in the request. That port's callback runs on the main
 * run loop, checks the sender's user, rebuilds the descriptor and hands it to the receiver. Open
 * must have succeeded before Name is of use as a reply address.
 */
#include "core/AppleEventPort.h"

#include "core/LocalizedText.h"
#include "core/MessageFields.h"
#include "platform/AppleEvents/AEDispatch.h"
#include "platform/AppleEvents/AEFlatten.h"
#include "platform/AppleEvents/AEInteraction.h"
#include "platform/CoreFoundation/CFMessagePortControl.h"

#include <boost/format.hpp>

#include <unistd.h>

#include <sstream>
#include <utility>
#include <vector>

const char* const kApplicationPortName = "QuLT";
const char* const kAppleEventMessageKey = "AppleEvent";
const char* const kStartReportVariable = "QUOLT_START_REPORT";

namespace {

// The caller releases the port. Null when the name is not valid UTF-8 or no port answers to it.
CFMessagePortRef RemotePort(const std::string& port_name) {
  CFStringRef name = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(port_name.data()),
                                             CFIndex(port_name.size()), kCFStringEncodingUTF8, false);
  if (name == nullptr) return nullptr;
  CFMessagePortRef remote = CFMessagePortCreateRemote(nullptr, name);
  CFRelease(name);
  return remote;
}

}  // namespace

CFDataRef CreateFlattenedDescData(const AEDesc& desc) {
  Size size = AESizeOfFlattenedDesc(&desc);
  // A negative size would become a huge size_t, so it is held at 0 here and refused on the next
  // line.
  std::vector<char> bytes(size_t(size > 0 ? size : 0));
  if (size <= 0 || AEFlattenDesc(&desc, bytes.data(), size, nullptr) != noErr) return nullptr;
  return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size()));
}

bool SendDescToPort(const std::string& port_name, SInt32 message, const AEDesc& desc) {
  CFMessagePortRef remote = RemotePort(port_name);
  if (remote == nullptr) return false;
  CFDataRef data = CreateFlattenedDescData(desc);
  // With no reply mode given, the call returns once the message is handed over; 5 is the longest
  // wait in seconds for room in the port's queue.
  SInt32 sent = data == nullptr ? kCFMessagePortTransportError
                                : CFMessagePortSendRequest(remote, message, data, 5, 0, nullptr, nullptr);
  if (data != nullptr) CFRelease(data);
  CFRelease(remote);
  return sent == kCFMessagePortSuccess;
}

bool SendEventAnswer(const std::string& port_name, const AppleEvent& answer, CFIndex largest) {
  CFMessagePortRef remote = RemotePort(port_name);
  if (remote == nullptr) return false;
  QuoltMessagePortSetMaxMessage(remote, largest);
  CFDataRef data = CreateFlattenedDescData(answer);
  // An answer of exactly `largest` bytes still goes. With the default, 64 << 20 = 67108864 bytes
  // pass and one byte more is replaced by the refusal.
  if (data != nullptr && CFDataGetLength(data) > largest) {
    // Never dropped for its size: the sender learns why, and what to ask.
    const CFIndex size = CFDataGetLength(data);
    CFRelease(data);
    AppleEvent refusal;
    AECreateList(nullptr, 0, true, &refusal);
    // A record retagged as an event is enough here: the receiver reads only the error number and
    // text put into it.
    refusal.descriptorType = typeAppleEvent;
    SInt16 number = errAEEventFailed;
    AEPutParamPtr(&refusal, keyErrorNumber, typeSInt16, &number, sizeof number);
    const std::string text =
        (boost::format(Localize("The answer is %1% bytes, more than the %2% bytes an answer can carry: ask for less "
                                "at a time, for example the items one by one by their index.",
                                "Error text of a script's answer that is too large; %1% = its size, %2% = the limit")) %
         size % largest)
            .str();
    AEPutParamPtr(&refusal, keyErrorString, typeChar, text.data(), Size(text.size()));
    data = CreateFlattenedDescData(refusal);
    AEDisposeDesc(&refusal);
  }
  SInt32 sent = data == nullptr ? kCFMessagePortTransportError
                                : CFMessagePortSendRequest(remote, kEventReplyMessage, data, 30, 0, nullptr, nullptr);
  if (data != nullptr) CFRelease(data);
  CFRelease(remote);
  return sent == kCFMessagePortSuccess;
}

// Flattening comes before the port is looked up, so an unreadable event gives errAECorruptData
// even when the program is not running. Every failure to send, a timeout included, is reported as
// procNotFound.
OSErr SendEventRequest(const std::string& port_name, const AppleEvent& event, const std::string& reply_port) {
  CFDataRef flat = CreateFlattenedDescData(event);
  if (flat == nullptr) return errAECorruptData;
  std::ostringstream request;
  WriteMessageRequestHeader(request, MessageReplyAddress{SInt32(getpid()), reply_port}, kAppleEventMessageKey);
  WriteMessageString(request,
                     std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(flat)), size_t(CFDataGetLength(flat))));
  // The stream holds its own copy of the bytes by now.
  CFRelease(flat);
  CFMessagePortRef remote = RemotePort(port_name);
  if (remote == nullptr) return procNotFound;
  std::string bytes = std::move(request).str();
  CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size()));
  SInt32 sent = CFMessagePortSendRequest(remote, kHandedEventMessage, data, 5, 0, nullptr, nullptr);
  CFRelease(data);
  CFRelease(remote);
  return sent == kCFMessagePortSuccess ? OSErr(noErr) : OSErr(procNotFound);
}

AppleEventReplyPort::AppleEventReplyPort(Receiver receiver) : receiver_(std::move(receiver)) {}

AppleEventReplyPort::~AppleEventReplyPort() {
  if (port_ == nullptr) return;
  // The port's context holds a bare pointer to this object, so the port is invalidated first: a
  // release alone could leave it alive on the run loop and calling Arrived on a destroyed object.
  CFMessagePortInvalidate(port_);
  CFRelease(port_);
}

bool AppleEventReplyPort::Open() {
  // A second call keeps the port and its name, which senders may already hold.
  if (port_ != nullptr) return true;
  static int serial = 0;
  // The process ID sets processes apart and the serial the ports within one: process 4321 gets
  // QuLT-reply-4321-1, then QuLT-reply-4321-2.
  name_ = std::string(kApplicationPortName) + "-reply-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
  CFStringRef name = CFStringCreateWithCString(nullptr, name_.c_str(), kCFStringEncodingUTF8);
  CFMessagePortContext context{0, this, nullptr, nullptr, nullptr};
  port_ = CFMessagePortCreateLocal(nullptr, name, Arrived, &context, nullptr);
  CFRelease(name);
  if (port_ == nullptr) return false;
  // The limit is raised at this end as well as in SendEventAnswer.
  QuoltMessagePortSetMaxMessage(port_, kLargestEventAnswer);
  CFRunLoopSourceRef source = CFMessagePortCreateRunLoopSource(nullptr, port_, 0);
  CFRunLoopAddSource(CFRunLoopGetMain(), source, kCFRunLoopCommonModes);
  // The run loop keeps its own reference to the source.
  CFRelease(source);
  return true;
}

CFDataRef AppleEventReplyPort::Arrived(CFMessagePortRef local, SInt32 message, CFDataRef data, void* info) {
  auto* self = static_cast<AppleEventReplyPort*>(info);
  SInt32 process = 0;
  // Starts as a value that matches no ordinary user, and a sender that cannot be determined is
  // turned away as well.
  UInt32 user = UINT32_MAX;
  if (!QuoltMessagePortGetSender(local, &process, &user) || user != geteuid()) return nullptr;
  if ((message != kEventReplyMessage && message != kRecordedEventMessage) || data == nullptr) return nullptr;
  AppleEvent desc;
  if (AEUnflattenDesc(CFDataGetBytePtr(data), Size(CFDataGetLength(data)), &desc) != noErr) {
    if (message != kEventReplyMessage) return nullptr;
    // Whoever asked is still waiting, so an unreadable answer is turned into an error event; no
    // one waits for a recorded event.
    AECreateList(nullptr, 0, true, &desc);
    desc.descriptorType = typeAppleEvent;
    SInt16 number = errAECorruptData;
    AEPutParamPtr(&desc, keyErrorNumber, typeSInt16, &number, sizeof number);
  }
  // The receiver now owns desc and must dispose of it.
  self->receiver_(message, desc);
  return nullptr;
}
