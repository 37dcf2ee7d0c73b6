/*
 * Wraps another stream and forwards calls to it but, once an expected peer is set, lets data
 * through only after the peer's address has matched. PeerAccepted makes that test lazily, when
 * Connected, Disconnected, Read or Write is called; a mismatch closes the inner stream and leaves
 * a status that lasts until the next Connect or Release.
 */
#include "net/DataPeerCheck.h"

#include "net/StreamTranscript.h"

DataPeerCheck::DataPeerCheck(CStream* inner) : fInner(inner) {
  fStreamKey = inner->StreamKey();
  fEndpoint = kNoEndpoint;
}

// True also means undecided: while no peer is known, fChecked stays false, which is why Read and
// Write test it again.
bool DataPeerCheck::PeerAccepted() {
  if (Refused()) return false;
  if (fExpected.empty() || fChecked) return true;
  // A peer is known once the connection is up, or when one came and went.
  bool connected = fInner->Connected();
  std::string peer = fInner->RemoteAddrText();
  if (!connected && (peer.empty() || !fInner->Disconnected())) return true;
  // The texts must match exactly, so the expected address has to be in the form RemoteAddrText
  // gives.
  if (peer == fExpected) {
    fChecked = true;
    return true;
  }
  transcript_printf("Refused a data connection from %s (expected %s)\n",
                    peer.empty() ? "an unknown address" : peer.c_str(), fExpected.c_str());
  // Releases the inner stream directly, since this class's own Release would wipe the refusal
  // status.
  fInner->Release();
  fStatus = kFTPErrorDataPeerRefused;
  return false;
}

OSErr DataPeerCheck::Result() { return fStatus != 0 ? fStatus : fInner->Result(); }

Boolean DataPeerCheck::Connected() { return PeerAccepted() && fInner->Connected(); }

Boolean DataPeerCheck::Disconnected() { return !PeerAccepted() || fInner->Disconnected(); }

StreamHost DataPeerCheck::LocalAddr() { return fInner->LocalAddr(); }

StreamPort DataPeerCheck::LocalPort() { return fInner->LocalPort(); }

StreamHost DataPeerCheck::RemoteAddr() { return Refused() ? 0 : fInner->RemoteAddr(); }

StreamPort DataPeerCheck::RemotePort() { return Refused() ? 0 : fInner->RemotePort(); }

OSErr DataPeerCheck::Connect(const char* host, StreamPort port, StreamPort local_port, Boolean active,
                             SInt32 buffer_size) {
  // Drops the expected peer, so AcceptOnlyFrom has to come after Connect to have an effect.
  fExpected.clear();
  fChecked = false;
  fStatus = 0;
  return fInner->Connect(host, port, local_port, active, buffer_size);
}

OSErr DataPeerCheck::Resolve(const char* host, StreamHost* address) { return fInner->Resolve(host, address); }

OSErr DataPeerCheck::CanonicalName(StreamHost address, char* name) { return fInner->CanonicalName(address, name); }

OSErr DataPeerCheck::Read(void* buffer, UInt32* length) {
  if (!PeerAccepted()) {
    *length = 0;
    return fStatus;
  }
  // Nothing is read from a connection whose peer has not been checked yet.
  if (!fExpected.empty() && !fChecked) {
    *length = 0;
    return 0;
  }
  return fInner->Read(buffer, length);
}

// A refused connection counts as flushed, so nobody waits for output that can no longer go out.
Boolean DataPeerCheck::FlushOutput() { return Refused() || fInner->FlushOutput(); }

UInt32 DataPeerCheck::PendingOutput() { return Refused() ? 0 : fInner->PendingOutput(); }

OSErr DataPeerCheck::Write(const void* data, UInt32 length, Boolean end_of_message) {
  if (!PeerAccepted()) return fStatus;
  if (!fExpected.empty() && !fChecked) return kFTPErrorDataPeerRefused;  // nothing goes to an unchecked peer
  return fInner->Write(data, length, end_of_message);
}

OSErr DataPeerCheck::Interrupt() { return fInner->Interrupt(); }

OSErr DataPeerCheck::Disconnect() { return Refused() ? 0 : fInner->Disconnect(); }

OSErr DataPeerCheck::Release() {
  fExpected.clear();
  fChecked = false;
  fStatus = 0;
  return fInner->Release();
}

void DataPeerCheck::Destroy() {
  fInner->Destroy();
  fInner = nullptr;
  // Last, because no member may be touched afterwards; the object must have come from new.
  delete this;
}

std::string DataPeerCheck::RemoteAddrText() { return Refused() ? std::string() : fInner->RemoteAddrText(); }

std::string DataPeerCheck::LocalAddrText() { return fInner->LocalAddrText(); }

void DataPeerCheck::AcceptOnlyFrom(const std::string& address) {
  fExpected = address;
  // The new address needs its own check, but a refusal already recorded stays, since fStatus is
  // not cleared here.
  fChecked = false;
  fInner->AcceptOnlyFrom(address);
}

void DataPeerCheck::SetBindPort(StreamPort port) { fInner->SetBindPort(port); }

bool DataPeerCheck::IsNegotiating() { return fInner->IsNegotiating(); }
