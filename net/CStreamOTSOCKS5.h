// The TCP stream through a SOCKS 5 gateway, without authentication.
#pragma once

#include "net/CStreamOTSOCKS.h"

class CStreamOTSOCKS5 : public CStreamOTSOCKSBase {
 public:
  static constexpr SInt16 kConnectingToGateway = 2;
  static constexpr SInt16 kGreetingSent = 3;
  // A host name is sent with a one-byte length.
  static constexpr size_t kMaxHostName = 255;

 protected:
  ~CStreamOTSOCKS5() override = default;
  OSErr ConnectThroughGateway(const std::string& host, StreamPort port, const std::string& gateway,
                              StreamPort gateway_port, UInt16 version, SInt32 buffer_size) override;
  bool Negotiate() override;
  SInt16 FirstNegotiatingState() const override { return kConnectingToGateway; }
  const char* ProtocolName() const override { return "SOCKS 5"; }
  const char* StateName(SInt16 state) const override;

 private:
  bool SendRequest();
  bool TakeSOCKS5Reply();
};
