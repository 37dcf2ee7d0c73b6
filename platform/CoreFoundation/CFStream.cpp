/*
 * Offers a read and a write stream over one socket and reports their events to clients through the
 * run loop. Both streams share a SocketPair, which holds the socket and a single descriptor
 * watcher. Whenever a stream's state changes, SocketPair::Update works out afresh which readiness
 * to watch for, and WatcherCallback turns readiness into client events. After an event for bytes
 * or space, a stream stays quiet until its client reads or writes. The socket is let go when the
 * last stream is closed or destroyed, and is closed only if a property asked for it.
 */
#include "platform/CoreFoundation/CFStream.h"

#include "platform/CoreFoundation/CFRuntime.h"

#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <memory>

const CFStringRef kCFStreamPropertyShouldCloseNativeSocket = CFSTR("kCFStreamPropertyShouldCloseNativeSocket");

static CFTypeID ReadStreamType() {
  static const CFTypeID id = QuoltRegisterCFType("CFReadStream");
  return id;
}
static CFTypeID WriteStreamType() {
  static const CFTypeID id = QuoltRegisterCFType("CFWriteStream");
  return id;
}
CFTypeID CFReadStreamGetTypeID() { return ReadStreamType(); }
CFTypeID CFWriteStreamGetTypeID() { return WriteStreamType(); }

namespace {

struct SocketPair;

// What the two kinds of stream share: state, error, client and scheduling.
struct StreamBase : QuoltCFObject {
  StreamBase(CFTypeID type, std::shared_ptr<SocketPair> pair) : QuoltCFObject(type), pair(std::move(pair)) {}

  std::shared_ptr<SocketPair> pair;
  CFStreamStatus status = kCFStreamStatusNotOpen;
  CFStreamError error{0, 0};
  CFOptionFlags client_events = 0;
  void* client_callback = nullptr;
  CFStreamClientContext client_context{};
  bool scheduled = false;
  // An event was delivered and the next one waits for a read or a write.
  bool event_pending = false;

  // Balances the retain made in SetClient. The context is emptied afterwards, so a second call
  // releases nothing.
  void ReleaseClient() {
    if (client_context.release != nullptr) client_context.release(client_context.info);
    client_context = {};
    client_callback = nullptr;
    client_events = 0;
  }
  bool IsOpen() const { return status == kCFStreamStatusOpen; }
  // Only records the failure; the caller must deliver or post the error event itself. The status
  // also stops further watching, as IsOpen is now false.
  void Fail(int error_number) {
    status = kCFStreamStatusError;
    error = CFStreamError{kCFStreamErrorDomainPOSIX, error_number};
  }
};

// One watcher on the socket serves both streams of the pair, so that the
// descriptor never has two notifiers of one kind.
struct SocketPair {
  int fd = -1;
  bool close_socket = false;
  // Streams made and not yet closed; CFStreamCreatePairWithSocket sets the true number.
  int streams_alive = 2;
  CFFileDescriptorRef watcher = nullptr;
  CFRunLoopSourceRef source = nullptr;
  // The streams own the pair through shared_ptr, so the pair points back without a reference.
  // CloseStream clears the pointer before a stream goes.
  StreamBase* reader = nullptr;  // not retained
  StreamBase* writer = nullptr;

  ~SocketPair() { Shut(); }

  void Update();
  void StreamGone() {
    if (--streams_alive == 0) Shut();
  }
  // Runs when the last stream closes and again from the destructor; the cleared pointers and fd of
  // -1 make the second run do nothing. The watcher is invalidated before the socket is closed, so
  // a closed number is never watched.
  void Shut() {
    if (watcher != nullptr) {
      CFFileDescriptorInvalidate(watcher);
      CFRelease(watcher);
      watcher = nullptr;
    }
    if (source != nullptr) {
      CFRelease(source);
      source = nullptr;
    }
    if (close_socket && fd >= 0) close(fd);
    fd = -1;
  }
};

void WatcherCallback(CFFileDescriptorRef, CFOptionFlags types, void* info);

// End and error also show up as readability, so a client that asked only for those still needs the
// read watch.
bool WantsReadable(const StreamBase* s) {
  return s != nullptr && s->scheduled && s->IsOpen() && !s->event_pending &&
         (s->client_events &
          (kCFStreamEventHasBytesAvailable | kCFStreamEventEndEncountered | kCFStreamEventErrorOccurred)) != 0;
}
bool WantsWritable(const StreamBase* s) {
  return s != nullptr && s->scheduled && s->IsOpen() && !s->event_pending &&
         (s->client_events & kCFStreamEventCanAcceptBytes) != 0;
}

// Must be called after each change to a stream's status, client, scheduling or pending flag,
// because the watcher's callbacks are one-shot and come back on only here.
void SocketPair::Update() {
  if (fd < 0) return;
  bool read = WantsReadable(reader), write = WantsWritable(writer);
  bool any_scheduled = (reader != nullptr && reader->scheduled) || (writer != nullptr && writer->scheduled);
  if (watcher == nullptr) {
    if (!any_scheduled) return;
    // The watcher holds a bare pointer to the pair, with no retain. That holds because Shut
    // invalidates the watcher before the pair is gone.
    CFFileDescriptorContext context{0, this, nullptr, nullptr, nullptr};
    watcher = CFFileDescriptorCreate(nullptr, fd, false, WatcherCallback, &context);
    source = CFFileDescriptorCreateRunLoopSource(nullptr, watcher, 0);
    CFRunLoopAddSource(CFRunLoopGetMain(), source, kCFRunLoopCommonModes);
  }
  CFOptionFlags on = (read ? CFOptionFlags(kCFFileDescriptorReadCallBack) : 0) |
                     (write ? CFOptionFlags(kCFFileDescriptorWriteCallBack) : 0);
  // If only the reader wants events, on is 1 and ~1 & 3 is 2: the write callback goes off and the
  // read callback on.
  CFFileDescriptorDisableCallBacks(watcher, ~on & (kCFFileDescriptorReadCallBack | kCFFileDescriptorWriteCallBack));
  if (on != 0) CFFileDescriptorEnableCallBacks(watcher, on);
}

void Deliver(StreamBase* s, CFStreamEventType event) {
  if ((s->client_events & event) == 0 || s->client_callback == nullptr) return;
  // The callback is stored as void*, and the stream's type tells which signature to cast it back
  // to.
  if (s->type_id == ReadStreamType())
    reinterpret_cast<CFReadStreamClientCallBack>(s->client_callback)(reinterpret_cast<CFReadStreamRef>(s), event,
                                                                     s->client_context.info);
  else
    reinterpret_cast<CFWriteStreamClientCallBack>(s->client_callback)(reinterpret_cast<CFWriteStreamRef>(s), event,
                                                                      s->client_context.info);
}

// Events that do not come from the watcher reach the client from the run
// loop, never from inside the call that caused them.
void PostEvent(StreamBase* s, CFStreamEventType event) {
  // The queued call uses the stream later, so it holds a reference. Whether the stream is
  // scheduled is checked only then, so unscheduling it in the meantime drops the event.
  CFRetain(s);
  QuoltRunLoopPerform([s, event] {
    if (s->scheduled) Deliver(s, event);
    CFRelease(s);
  });
}

void WatcherCallback(CFFileDescriptorRef, CFOptionFlags types, void* info) {
  auto* pair = static_cast<SocketPair*>(info);
  // The client may release its streams from inside its callback.
  StreamBase* reader = pair->reader;
  StreamBase* writer = pair->writer;
  if (reader != nullptr) CFRetain(reader);
  if (writer != nullptr) CFRetain(writer);
  if ((types & kCFFileDescriptorReadCallBack) && reader != nullptr && WantsReadable(reader)) {
    unsigned char byte;
    ssize_t n;
    do {
      // Looks at one byte without taking it: a positive count means data, 0 the end, and a
      // negative one an error. MSG_DONTWAIT keeps the loop from blocking if the data is no longer
      // there.
      n = recv(pair->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      // Set before the client is called, because a read inside the callback clears it. Set
      // afterwards, it would hold back the next event although the client had already read.
      reader->event_pending = true;
      Deliver(reader, kCFStreamEventHasBytesAvailable);
    } else if (n == 0) {
      reader->status = kCFStreamStatusAtEnd;
      Deliver(reader, kCFStreamEventEndEncountered);
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      reader->Fail(errno);
      Deliver(reader, kCFStreamEventErrorOccurred);
    }
  }
  // Asked again here because the reader's client, called just above, may have closed or
  // unscheduled the writer.
  if ((types & kCFFileDescriptorWriteCallBack) && writer != nullptr && WantsWritable(writer)) {
    writer->event_pending = true;
    Deliver(writer, kCFStreamEventCanAcceptBytes);
  }
  // The client may have closed both streams, leaving fd at -1. The releases come after this, since
  // dropping the last stream also frees the pair.
  if (pair->fd >= 0) pair->Update();
  if (reader != nullptr) CFRelease(reader);
  if (writer != nullptr) CFRelease(writer);
}

// Does its work once per stream, so an explicit close followed by the destructor lowers
// streams_alive only once. The pair forgets the stream before Update, which then watches only for
// the other one.
void CloseStream(StreamBase* s) {
  if (s->status == kCFStreamStatusClosed) return;
  s->status = kCFStreamStatusClosed;
  if (s->pair->reader == s) s->pair->reader = nullptr;
  if (s->pair->writer == s) s->pair->writer = nullptr;
  s->pair->Update();
  s->pair->StreamGone();
}

}  // namespace

struct __CFReadStream : StreamBase {
  explicit __CFReadStream(std::shared_ptr<SocketPair> pair) : StreamBase(ReadStreamType(), std::move(pair)) {}
  ~__CFReadStream() override {
    // Closing first stops the watching for this stream before its client's info is released.
    CloseStream(this);
    ReleaseClient();
  }
};

struct __CFWriteStream : StreamBase {
  explicit __CFWriteStream(std::shared_ptr<SocketPair> pair) : StreamBase(WriteStreamType(), std::move(pair)) {}
  ~__CFWriteStream() override {
    CloseStream(this);
    ReleaseClient();
  }
};

void CFStreamCreatePairWithSocket(CFAllocatorRef, CFSocketNativeHandle sock, CFReadStreamRef* read_stream,
                                  CFWriteStreamRef* write_stream) {
  // Cleared before the check, so a negative socket leaves the caller with null streams.
  if (read_stream != nullptr) *read_stream = nullptr;
  if (write_stream != nullptr) *write_stream = nullptr;
  if (sock < 0) return;
  auto pair = std::make_shared<SocketPair>();
  pair->fd = sock;
  // Counts only the streams asked for, so with just one of them the pair shuts when that one
  // closes.
  pair->streams_alive = 0;
  if (read_stream != nullptr) {
    *read_stream = new __CFReadStream(pair);
    pair->reader = *read_stream;
    ++pair->streams_alive;
  }
  if (write_stream != nullptr) {
    *write_stream = new __CFWriteStream(pair);
    pair->writer = *write_stream;
    ++pair->streams_alive;
  }
}

static Boolean SetProperty(StreamBase* s, CFStringRef name, CFTypeRef value) {
  if (!CFEqual(name, kCFStreamPropertyShouldCloseNativeSocket)) return false;
  // The setting belongs to the pair, so either stream can change it for both and the last call
  // wins. A null or non-boolean value turns it off.
  s->pair->close_socket = value != nullptr && CFGetTypeID(value) == CFBooleanGetTypeID() &&
                          CFBooleanGetValue(static_cast<CFBooleanRef>(value));
  return true;
}

Boolean CFReadStreamSetProperty(CFReadStreamRef stream, CFStringRef name, CFTypeRef value) {
  return SetProperty(stream, name, value);
}
Boolean CFWriteStreamSetProperty(CFWriteStreamRef stream, CFStringRef name, CFTypeRef value) {
  return SetProperty(stream, name, value);
}

static Boolean SetClient(StreamBase* s, CFOptionFlags events, void* callback, CFStreamClientContext* context) {
  // The old client is released first in every case; a null callback or an empty event mask then
  // leaves the stream without one.
  s->ReleaseClient();
  if (callback != nullptr && events != 0) {
    s->client_events = events;
    s->client_callback = callback;
    if (context != nullptr) {
      s->client_context = *context;
      if (context->retain != nullptr) s->client_context.info = context->retain(context->info);
    }
  }
  s->pair->Update();
  return true;
}

Boolean CFReadStreamSetClient(CFReadStreamRef stream, CFOptionFlags events, CFReadStreamClientCallBack callback,
                              CFStreamClientContext* context) {
  return SetClient(stream, events, reinterpret_cast<void*>(callback), context);
}
Boolean CFWriteStreamSetClient(CFWriteStreamRef stream, CFOptionFlags events, CFWriteStreamClientCallBack callback,
                               CFStreamClientContext* context) {
  return SetClient(stream, events, reinterpret_cast<void*>(callback), context);
}

static void Schedule(StreamBase* s, bool on) {
  // The run loop and mode passed by callers are ignored, as there is one loop.
  s->scheduled = on;
  s->pair->Update();
}

void CFReadStreamScheduleWithRunLoop(CFReadStreamRef stream, CFRunLoopRef, CFStringRef) { Schedule(stream, true); }
void CFReadStreamUnscheduleFromRunLoop(CFReadStreamRef stream, CFRunLoopRef, CFStringRef) { Schedule(stream, false); }
void CFWriteStreamScheduleWithRunLoop(CFWriteStreamRef stream, CFRunLoopRef, CFStringRef) { Schedule(stream, true); }
void CFWriteStreamUnscheduleFromRunLoop(CFWriteStreamRef stream, CFRunLoopRef, CFStringRef) { Schedule(stream, false); }

static Boolean Open(StreamBase* s) {
  // A stream opens once: after a close, an error or the end it cannot be opened again.
  if (s->status != kCFStreamStatusNotOpen || s->pair->fd < 0) return false;
  s->status = kCFStreamStatusOpen;
  // Reaches the client after this call has returned, and only if the stream is scheduled by then.
  PostEvent(s, kCFStreamEventOpenCompleted);
  s->pair->Update();
  return true;
}

Boolean CFReadStreamOpen(CFReadStreamRef stream) { return Open(stream); }
Boolean CFWriteStreamOpen(CFWriteStreamRef stream) { return Open(stream); }
void CFReadStreamClose(CFReadStreamRef stream) { CloseStream(stream); }
void CFWriteStreamClose(CFWriteStreamRef stream) { CloseStream(stream); }
CFStreamStatus CFReadStreamGetStatus(CFReadStreamRef stream) { return stream->status; }
CFStreamStatus CFWriteStreamGetStatus(CFWriteStreamRef stream) { return stream->status; }
CFStreamError CFReadStreamGetError(CFReadStreamRef stream) { return stream->error; }
CFStreamError CFWriteStreamGetError(CFWriteStreamRef stream) { return stream->error; }

CFIndex CFReadStreamRead(CFReadStreamRef stream, UInt8* buffer, CFIndex length) {
  // The end is known only once WatcherCallback has seen it; from then on reads return 0 without
  // touching the socket.
  if (stream->status == kCFStreamStatusAtEnd) return 0;
  if (!stream->IsOpen() || length < 0) return -1;
  ssize_t n;
  do {
    // Without MSG_DONTWAIT this waits for data on a blocking socket, so clients normally read
    // after a bytes-available event.
    n = recv(stream->pair->fd, buffer, size_t(length), 0);
  } while (n < 0 && errno == EINTR);
  // The client has answered the last event, so Update may watch for the next one; bytes left
  // unread then raise a new event.
  stream->event_pending = false;
  if (n < 0) {
    stream->Fail(errno);
    // A failed stream is no longer watched, so the error event has to be posted from here.
    PostEvent(stream, kCFStreamEventErrorOccurred);
  }
  // At the end, the watcher sees it and reports it.
  stream->pair->Update();
  return n;
}

CFIndex CFWriteStreamWrite(CFWriteStreamRef stream, const UInt8* buffer, CFIndex length) {
  if (!stream->IsOpen() || length < 0) return -1;
  ssize_t n;
  do {
    // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
    // SIGPIPE. Fewer bytes than length may be taken; the caller sends the rest.
    n = send(stream->pair->fd, buffer, size_t(length), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  // Lets the next can-accept-bytes event through once the socket has room again.
  stream->event_pending = false;
  if (n < 0) {
    stream->Fail(errno);
    PostEvent(stream, kCFStreamEventErrorOccurred);
  }
  stream->pair->Update();
  return n;
}
