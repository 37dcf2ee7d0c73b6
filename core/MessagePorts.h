// Requests between processes over message ports, and their answers.
//
// A request is: the asker's process number, the name of the asker's reply
// port, the message type's key, then the message's own fields. An answer is
// its fields alone, sent one way to the reply port.
#pragma once

#include "core/CFObject.h"
#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "core/MessageFields.h"
#include "platform/CoreFoundation/CFMessagePort.h"

#include <string.h>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

namespace Utilities {
template <>
struct CFTypeTraits<CFMessagePortRef> {
  static CFTypeID GetTypeID() { return CFMessagePortGetTypeID(); }
};
template <>
struct CFTypeTraits<CFRunLoopSourceRef> {
  static CFTypeID GetTypeID() { return CFRunLoopSourceGetTypeID(); }
};
}  // namespace Utilities

// Why the folder of the port sockets cannot be used safely, for a person;
// empty when it can.
std::string MessagePortFolderProblem();
// Throws an error that says why when the folder of the port sockets cannot
// be used safely; does nothing when it can.
void ThrowIfMessagePortFolderUnsafe();
// Throws an error that says why the local port of that name could not be
// made: an unsafe folder, or the name already held by another process.
[[noreturn]] void ThrowMessagePortNotMade(const std::string& name);

// Wipes a text that holds a secret when it goes out of scope.
class WipedAfterUse {
 public:
  explicit WipedAfterUse(std::string& text) : text_(text) {}
  ~WipedAfterUse() { explicit_bzero(text_.data(), text_.size()); }
  WipedAfterUse(const WipedAfterUse&) = delete;
  WipedAfterUse& operator=(const WipedAfterUse&) = delete;

 private:
  std::string& text_;
};

// Sends answers to the port that asked; copies share the port once opened.
template <class H, class M>
class MessageSender {
 public:
  explicit MessageSender(MessageReplyAddress address) : address_(std::move(address)) {}

  SInt32 GetProcess() const { return address_.process; }
  const std::string& GetPortName() const { return address_.port_name; }

  // Writes the answer's fields (A::Write) and sends them. A send that fails
  // is not reported: the asker has gone.
  // An answer may be a password, so the bytes made here are wiped once sent.
  template <class A>
  void Send(const A& answer) {
    std::ostringstream bytes;
    answer.Write(bytes);
    std::string text = std::move(bytes).str();  // the stream's own buffer, not a copy
    WipedAfterUse wiped(text);
    Whisper::MCFObject<CFDataRef> data(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size())), true);
    Whisper::MCFObject<CFMessagePortRef> port = GetPort();
    CFMessagePortSendRequest(port.Get(), 0, data.Get(), 0.0, 0.0, nullptr, nullptr);
    // Nobody else holds this data: the port copies what it keeps.
    if (CFDataGetLength(data.Get()) > 0)
      explicit_bzero(const_cast<UInt8*>(CFDataGetBytePtr(data.Get())), size_t(CFDataGetLength(data.Get())));
  }

  Whisper::MCFObject<CFMessagePortRef> GetPort() {
    if (!port_) {
      CFStringRef name = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(address_.port_name.data()),
                                                 CFIndex(address_.port_name.size()), kCFStringEncodingUTF8, false);
      if (name == nullptr) ThrowWithReport(OSError(-8757));
      Whisper::MCFObject<CFStringRef> held(name, true);
      port_ = Whisper::MCFObject<CFMessagePortRef>(CFMessagePortCreateRemote(nullptr, held.Get()), true);
    }
    return port_;
  }

 private:
  MessageReplyAddress address_;
  Whisper::MCFObject<CFMessagePortRef> port_;
};

// The empty answer: one empty text field.
struct EmptyMessageAnswer {
  void Write(MessageOutStream& stream) const { WriteMessageString(stream, std::string()); }
};

// A port named H::PortName() that hands each request to the handler of its
// message type. H derives from one RemoteMessageRecipient<H, M> per type.
template <class H>
class RemoteMessageRecipientBase {
 public:
  using Handler = std::function<void(const MessageReplyAddress&, MessageInStream&)>;

  RemoteMessageRecipientBase() { CreatePort(); }
  virtual ~RemoteMessageRecipientBase() {
    // Nothing may reach a recipient that is gone.
    if (port_) CFMessagePortInvalidate(port_.Get());
  }
  RemoteMessageRecipientBase(const RemoteMessageRecipientBase&) = delete;
  RemoteMessageRecipientBase& operator=(const RemoteMessageRecipientBase&) = delete;

  void Register(const std::string& type_key, Handler handler) { handlers_[type_key] = std::move(handler); }

  // The listening port; inside a handler QuoltMessagePortGetSender names
  // the process that sent the request.
  CFMessagePortRef GetLocalPort() const { return port_.Get(); }

 private:
  void CreatePort() {
    std::string name = H::PortName();
    Whisper::MCFObject<CFStringRef> cf_name(CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8),
                                            true);
    CFMessagePortContext context{0, this, nullptr, nullptr, nullptr};
    CFMessagePortRef port = CFMessagePortCreateLocal(nullptr, cf_name.Get(), &PortCallback, &context, nullptr);
    // An unsafe folder or a name held elsewhere is named, not reported as a
    // want of memory.
    if (port == nullptr) ThrowMessagePortNotMade(name);
    port_ = Whisper::MCFObject<CFMessagePortRef>(port, true);
    Whisper::MCFObject<CFRunLoopSourceRef> source(CFMessagePortCreateRunLoopSource(nullptr, port_.Get(), 0), true);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source.Get(), kCFRunLoopCommonModes);
  }

  static CFDataRef PortCallback(CFMessagePortRef, SInt32, CFDataRef data, void* info) {
    auto* self = static_cast<RemoteMessageRecipientBase*>(info);
    std::optional<MessageReplyAddress> reply;
    try {
      std::string bytes(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), size_t(CFDataGetLength(data)));
      std::istringstream stream(bytes);
      reply = ReadMessageReplyAddress(stream);
      std::string key = ReadMessageString(stream);
      auto found = self->handlers_.find(key);
      if (found == self->handlers_.end()) ThrowWithReport(std::runtime_error("No handler for messages of type " + key));
      // A copy runs: a handler that waits for the person in a loop of its
      // own may see its recipient, and the recipient's handlers, go.
      const Handler handler = found->second;
      handler(*reply, stream);
    } catch (...) {
      // The request is dropped; an asker that left its address still gets
      // an empty answer, so that it does not wait forever.
      try {
        if (reply) MessageSender<H, EmptyMessageAnswer>(*reply).Send(EmptyMessageAnswer());
      } catch (...) {
      }
    }
    return nullptr;
  }

  std::map<std::string, Handler> handlers_;
  Whisper::MCFObject<CFMessagePortRef> port_;
};

// Accepts messages of type M (built from the stream: M(MessageInStream&))
// and hands them to H::HandleMessage(MessageSender<H, M>, const M&).
template <class H, class M>
class RemoteMessageRecipient : public virtual RemoteMessageRecipientBase<H> {
 public:
  RemoteMessageRecipient() {
    this->Register(MessageTypeKey<M>(),
                   [this](const MessageReplyAddress& reply, MessageInStream& stream) { Dispatch(reply, stream); });
  }

 private:
  void Dispatch(const MessageReplyAddress& reply, MessageInStream& stream) {
    M message(stream);
    static_cast<H*>(this)->HandleMessage(MessageSender<H, M>(reply), message);
  }
};
