#include "remote/HostAddress.h"

HostAddress::HostAddress(const Protocol& protocol, std::string host, UInt16 port)
    : protocol_(&protocol), host_(std::move(host)), port_(port), explicit_port_(true) {
  MakeDisplayText();
}

HostAddress::HostAddress(const Protocol& protocol, const std::string& text) : protocol_(&protocol) {
  size_t separator = text.find_first_of(" :");
  if (separator == std::string::npos) {
    host_ = text;
    port_ = protocol.GetDefaultPort();
    explicit_port_ = false;
  } else {
    host_ = text.substr(0, separator);
    // Whatever stands before the first digit is skipped; the number keeps its
    // low 16 bits, as the old parser did.
    size_t i = text.find_first_of("0123456789", separator + 1);
    uint32_t value = 0;
    for (; i != std::string::npos && i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
      value = (value * 10 + uint32_t(text[i] - '0')) & 0xFFFF;
    port_ = UInt16(value);
    explicit_port_ = true;
  }
  MakeDisplayText();
}

void HostAddress::MakeDisplayText() {
  display_text_ = port_ == protocol_->GetDefaultPort() ? host_ : host_ + ":" + std::to_string(port_);
}
