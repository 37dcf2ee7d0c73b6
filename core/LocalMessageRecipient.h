// Work for an object, posted from any thread and run on the main run loop.
#pragma once

#include "core/MessagePorts.h"
#include "platform/CoreFoundation/CFMessagePort.h"

#include <unistd.h>
#include <boost/noncopyable.hpp>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

// T derives from LocalMessageRecipient<T> and has HandleMessage(const M&)
// for each message type M posted to it.
template <class T>
class LocalMessageRecipient : boost::noncopyable {
 public:
  LocalMessageRecipient() { CreatePort(); }

  ~LocalMessageRecipient() {
    // Messages still queued are dropped with the port; their envelopes are
    // freed here.
    CFMessagePortInvalidate(port_.Get());
    std::lock_guard<std::mutex> guard(pending_lock_);
    for (EnvelopeBase* envelope : pending_) delete envelope;
    pending_.clear();
  }

  // Queues a copy of the message for T's handler; returns before it runs.
  // Safe from any thread; a message that cannot be queued is lost (false).
  template <class M>
  bool Post(const M& message) {
    auto* envelope = new MessageEnvelope<M>(message);
    {
      std::lock_guard<std::mutex> guard(pending_lock_);
      pending_.insert(envelope);
    }
    SInt32 status = kCFMessagePortTransportError;
    try {
      Whisper::MCFObject<CFDataRef> data(
          CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&envelope), CFIndex(sizeof envelope)), true);
      Whisper::MCFObject<CFMessagePortRef> self = OpenSelf();
      status = CFMessagePortSendRequest(self.Get(), 0, data.Get(), 0.0, 0.0, nullptr, nullptr);
    } catch (...) {
      Forget(envelope);
      ThrowWithReport();
    }
    if (status != kCFMessagePortSuccess) Forget(envelope);
    return status == kCFMessagePortSuccess;
  }

  Whisper::MCFObject<CFMessagePortRef> OpenSelf() const {
    return Whisper::MCFObject<CFMessagePortRef>(CFMessagePortCreateRemote(nullptr, CFMessagePortGetName(port_.Get())),
                                                true);
  }

 private:
  struct EnvelopeBase {
    virtual ~EnvelopeBase() = default;
    virtual void Deliver(T& recipient) = 0;
  };

  template <class M>
  struct MessageEnvelope : EnvelopeBase {
    explicit MessageEnvelope(const M& m) : message(m) {}
    void Deliver(T& recipient) override { recipient.HandleMessage(message); }
    M message;
  };

  void Forget(EnvelopeBase* envelope) {
    std::lock_guard<std::mutex> guard(pending_lock_);
    if (pending_.erase(envelope) != 0) delete envelope;
  }

  void CreatePort() {
    char address[2 * sizeof(void*) + 3];
    std::snprintf(address, sizeof address, "%p", static_cast<void*>(this));
    std::string name = "com.tallowin.Quolt." + std::to_string(getpid()) + address;
    Whisper::MCFObject<CFStringRef> cf_name(CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8),
                                            true);
    CFMessagePortContext context{0, this, nullptr, nullptr, nullptr};
    CFMessagePortRef port = CFMessagePortCreateLocal(nullptr, cf_name.Get(), &PortCallback, &context, nullptr);
    if (port == nullptr) ThrowMessagePortNotMade(name);
    port_ = Whisper::MCFObject<CFMessagePortRef>(port, true);
    Whisper::MCFObject<CFRunLoopSourceRef> source(CFMessagePortCreateRunLoopSource(nullptr, port_.Get(), 0), true);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source.Get(), kCFRunLoopCommonModes);
  }

  static CFDataRef PortCallback(CFMessagePortRef, SInt32, CFDataRef data, void* info) {
    auto* self = static_cast<LocalMessageRecipient*>(info);
    if (data == nullptr || CFDataGetLength(data) != CFIndex(sizeof(EnvelopeBase*))) return nullptr;
    EnvelopeBase* envelope;
    std::memcpy(&envelope, CFDataGetBytePtr(data), sizeof envelope);
    {
      // Only envelopes this recipient posted and has not yet delivered.
      std::lock_guard<std::mutex> guard(self->pending_lock_);
      if (self->pending_.erase(envelope) == 0) return nullptr;
    }
    std::unique_ptr<EnvelopeBase> owned(envelope);
    try {
      owned->Deliver(static_cast<T&>(*self));
    } catch (...) {
    }
    return nullptr;
  }

  Whisper::MCFObject<CFMessagePortRef> port_;
  std::mutex pending_lock_;
  std::set<EnvelopeBase*> pending_;
};

// The process's own port for work that must run on the main run loop.
class MainThreadPort : public LocalMessageRecipient<MainThreadPort> {
 public:
  struct Work {
    std::function<void()> run;
  };
  void HandleMessage(const Work& work) { work.run(); }
};

// The port is made on first use, in the run loop of the thread that uses it
// first, and kept for the run: that first use belongs on the main thread.
MainThreadPort& TheMainThreadPort();

// Runs the handler with the payload on the main run loop, later, whatever
// thread posts; the payload is freed once the handler has run (or when the
// post cannot be queued).
template <class P>
void postToMainThread(std::function<void(P&)> handler, P payload) {
  TheMainThreadPort().Post(MainThreadPort::Work{
      [handler = std::move(handler), payload = std::move(payload)]() mutable { handler(payload); }});
}
