/*
 * Supplies the behaviour a stream kind gets when it does not override an operation. Most defaults
 * print the operation's name to stderr and return a failure, a zero address or port, or a
 * disconnected state; the optional ones quietly do nothing. The shared parts are built on the
 * virtual calls: draining input goes through Read, destruction through Release, and the polling
 * calls pass the key stored by Init to the window wake-up code.
 */
#include "net/CStream.h"

#include "net/WindowWakeup.h"

#include <cstdio>
#include <vector>

namespace {

// Stands for the debugger break of an operation that a stream kind lacks.
void MustBeOverridden(const char* operation) { std::fprintf(stderr, "CStream::%s() must be overridden!\n", operation); }

}  // namespace

void CStream::Init(UInt32 stream_key) {
  fEndpoint = kNoEndpoint;
  fStreamKey = stream_key;
}

OSErr CStream::Result() { return fStatus; }

Boolean CStream::Connected() {
  MustBeOverridden("Connected");
  return false;
}

Boolean CStream::Disconnected() {
  MustBeOverridden("Disconnected");
  return true;
}

StreamHost CStream::LocalAddr() {
  MustBeOverridden("LocalAddr");
  return 0;
}

StreamPort CStream::LocalPort() {
  MustBeOverridden("LocalPort");
  return 0;
}

StreamHost CStream::RemoteAddr() {
  MustBeOverridden("RemoteAddr");
  return 0;
}

StreamPort CStream::RemotePort() {
  MustBeOverridden("RemotePort");
  return 0;
}

OSErr CStream::Connect(const char*, StreamPort, StreamPort, Boolean, SInt32) {
  MustBeOverridden("Connect");
  return -1;
}

OSErr CStream::Resolve(const char*, StreamHost*) {
  MustBeOverridden("Resolve");
  return -1;
}

OSErr CStream::CanonicalName(StreamHost, char*) {
  MustBeOverridden("CanonicalName");
  return -1;
}

OSErr CStream::Read(void*, UInt32*) {
  MustBeOverridden("Read");
  return -1;
}

Boolean CStream::FlushOutput() { return true; }

OSErr CStream::Write(const void*, UInt32, Boolean) {
  MustBeOverridden("Write");
  return -1;
}

// Reads and throws away input until a read delivers nothing or fails. An overriding Read must
// therefore set length to 0 when no data is waiting, or the loop would not end. The last read's
// result stays in fStatus.
OSErr CStream::DiscardInput() {
  std::vector<char> scratch(2048);
  for (;;) {
    UInt32 length = UInt32(scratch.size());
    fStatus = Read(scratch.data(), &length);
    if (fStatus != 0 || length == 0) break;
  }
  return fStatus;
}

OSErr CStream::Interrupt() {
  MustBeOverridden("Interrupt");
  return -1;
}

OSErr CStream::Disconnect() {
  MustBeOverridden("Disconnect");
  return -1;
}

OSErr CStream::Release() {
  MustBeOverridden("Release");
  return -1;
}

// Release has to run before the delete, because overrides can no longer be reached from the base
// destructor. The object must come from new, and nothing may touch it afterwards.
void CStream::Destroy() {
  Release();
  delete this;
}

std::string CStream::RemoteAddrText() { return {}; }

std::string CStream::LocalAddrText() { return {}; }

void CStream::AcceptOnlyFrom(const std::string&) {}

void CStream::SetBindPort(StreamPort) {}

bool CStream::IsNegotiating() { return false; }

void CStream::StopPolling() { cancel_idle_poll(fStreamKey); }

void CStream::WakeOwner() { post_window_wakeup(fStreamKey); }
