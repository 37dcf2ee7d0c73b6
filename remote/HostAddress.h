// A server and port under a protocol, as the user types it or as parts.
#pragma once

#include "remote/Protocol.h"

#include <string>

class HostAddress {
 public:
  // The port counts as written, also when it is the default.
  HostAddress(const Protocol& protocol, std::string host, UInt16 port);
  // "host", "host:port" or "host port"; without a port the protocol's
  // default. An IPv6 address stands in brackets when a port follows
  // ("[::1]:2121", "[::1] 2121"); without brackets a text whose host part
  // holds more than one colon is an IPv6 address ("fe80::1", "::1 2121").
  HostAddress(const Protocol& protocol, const std::string& text);

  const Protocol& GetProtocol() const { return *protocol_; }
  const std::string& GetHost() const { return host_; }
  UInt16 GetPort() const { return port_; }
  bool HasExplicitPort() const { return explicit_port_; }
  // The host, with ":port" only when the port is not the protocol's
  // default; an IPv6 host then in brackets, so that the text reads back as
  // the same address.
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

// Whether the text is an IPv6 address in numeric form, with an optional
// zone ("fe80::1%eth0"), without brackets.
bool IsIPv6AddressText(const std::string& text);
