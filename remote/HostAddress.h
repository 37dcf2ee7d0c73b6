// A server and port under a protocol, as the user types it or as parts.
#pragma once

#include "remote/Protocol.h"

#include <string>

class HostAddress {
 public:
  // The port counts as written, also when it is the default.
  HostAddress(const Protocol& protocol, std::string host, UInt16 port);
  // "host", "host:port" or "host port"; without a port the protocol's default.
  HostAddress(const Protocol& protocol, const std::string& text);

  const Protocol& GetProtocol() const { return *protocol_; }
  const std::string& GetHost() const { return host_; }
  UInt16 GetPort() const { return port_; }
  bool HasExplicitPort() const { return explicit_port_; }
  // The host, with ":port" only when the port is not the protocol's default.
  const std::string& GetDisplayText() const { return display_text_; }

 private:
  void MakeDisplayText();

  const Protocol* protocol_;
  std::string reserved_;
  std::string host_;
  UInt16 port_;
  std::string display_text_;
  bool explicit_port_;
};
