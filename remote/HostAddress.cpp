#include "remote/HostAddress.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

namespace {

// Whatever stands before the first digit is skipped; the number keeps its
// low 16 bits, as the old parser did.
UInt16 PortFrom(const std::string& text, size_t from) {
  size_t i = text.find_first_of("0123456789", from);
  uint32_t value = 0;
  for (; i != std::string::npos && i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = (value * 10 + uint32_t(text[i] - '0')) & 0xFFFF;
  return UInt16(value);
}

}  // namespace

bool IsIPv6AddressText(const std::string& text) {
  // inet_pton stops at a NUL; whatever followed it would go unchecked.
  if (text.find('\0') != std::string::npos) return false;
  const size_t zone = text.find('%');
  const std::string address = text.substr(0, zone);
  in6_addr parsed;
  if (inet_pton(AF_INET6, address.c_str(), &parsed) != 1) return false;
  if (zone == std::string::npos) return true;
  const std::string name = text.substr(zone + 1);
  return !name.empty() && name.size() < IF_NAMESIZE && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
  });
}

HostAddress::HostAddress(const Protocol& protocol, std::string host, UInt16 port)
    : protocol_(&protocol), host_(std::move(host)), port_(port), explicit_port_(true) {
  MakeDisplayText();
}

HostAddress::HostAddress(const Protocol& protocol, const std::string& text)
    : protocol_(&protocol), port_(protocol.GetDefaultPort()), explicit_port_(false) {
  // The host ends at the first space or colon, except in an IPv6 address:
  // one in brackets ends at the bracket, one without at the first space.
  const size_t close = text.find(']');
  const size_t space = text.find(' ');
  const std::string head = text.substr(0, space);
  size_t separator = std::string::npos;
  if (!text.empty() && text[0] == '[' && close != std::string::npos) {
    host_ = text.substr(1, close - 1);
    if (close + 1 < text.size() && (text[close + 1] == ':' || text[close + 1] == ' ')) separator = close + 1;
  } else if (std::count(head.begin(), head.end(), ':') > 1) {
    host_ = head;
    separator = space;
  } else {
    separator = text.find_first_of(" :");
    host_ = text.substr(0, separator);
  }
  if (separator != std::string::npos) {
    port_ = PortFrom(text, separator + 1);
    explicit_port_ = true;
  }
  MakeDisplayText();
}

void HostAddress::MakeDisplayText() {
  if (port_ == protocol_->GetDefaultPort())
    display_text_ = host_;
  else if (host_.find(':') != std::string::npos)
    display_text_ = "[" + host_ + "]:" + std::to_string(port_);
  else
    display_text_ = host_ + ":" + std::to_string(port_);
}
