// Apple events between the user's processes, over the message-port
// substitute: a request names the port its answer goes to; the answer, and
// every event a recorder is sent, arrive there. The running program, a later
// start of it and quolt-script all speak through these.
#pragma once

#include "platform/AppleEvents/AEDataModel.h"
#include "platform/CoreFoundation/CFMessagePort.h"

#include <functional>
#include <string>

// The port of the running program: its signature.
extern const char* const kApplicationPortName;

// Message IDs on the ports.
enum : SInt32 {
  kHandedEventMessage = 1,    // a request, to the program's port
  kEventReplyMessage = 2,     // an answer, to the sender's reply port
  kRecordedEventMessage = 3,  // an event the program sent itself, to a recorder
};

// What a request on the program's port is.
extern const char* const kAppleEventMessageKey;

// Set to "1" in the environment of a program that quolt-script starts: its
// standard error is the script's to read until it has started, its port
// taken or why not said; then the program puts it away.
extern const char* const kStartReportVariable;

// A descriptor flattened into message data; null when it cannot be.
CFDataRef CreateFlattenedDescData(const AEDesc& desc);
// Sends a descriptor one way to a port of the same user; false when the
// port is gone.
bool SendDescToPort(const std::string& port_name, SInt32 message, const AEDesc& desc);
// The largest answer an event's reply port takes: far more than any
// request, since one answer may list every item of a large folder.
constexpr CFIndex kLargestEventAnswer = CFIndex(64) << 20;
// Sends an event's answer one way to the reply port. An answer larger than
// `largest` is not sent: in its place goes an error (errAEEventFailed) whose
// text says so, and how to ask for less. False when the port is gone.
bool SendEventAnswer(const std::string& port_name, const AppleEvent& answer, CFIndex largest = kLargestEventAnswer);
// Sends an event as a request to the port: the sender's process and reply
// port (empty when it wants no answer), the key, the flattened event.
// procNotFound when the port is not there.
OSErr SendEventRequest(const std::string& port_name, const AppleEvent& event, const std::string& reply_port);

// A port of this process, heard on the main run loop, that takes answers
// and recorded events from processes of the same user only. An answer that
// cannot be read arrives as an answer with errAECorruptData; a recorded
// event that cannot be read is passed over.
class AppleEventReplyPort {
 public:
  // Takes over the descriptor.
  using Receiver = std::function<void(SInt32 message, AppleEvent& desc)>;
  explicit AppleEventReplyPort(Receiver receiver);
  ~AppleEventReplyPort();
  AppleEventReplyPort(const AppleEventReplyPort&) = delete;
  AppleEventReplyPort& operator=(const AppleEventReplyPort&) = delete;

  // Makes the port under a name of this process alone; false when it
  // cannot be made.
  bool Open();
  const std::string& Name() const { return name_; }

 private:
  static CFDataRef Arrived(CFMessagePortRef local, SInt32 message, CFDataRef data, void* info);
  Receiver receiver_;
  std::string name_;
  CFMessagePortRef port_ = nullptr;
};
