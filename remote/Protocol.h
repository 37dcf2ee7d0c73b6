// The four protocols that remote items, addresses and connections name.
#pragma once

#include "core/Icon.h"

#include <boost/noncopyable.hpp>
#include <boost/optional.hpp>
#include <string>

class Protocol : boost::noncopyable {
 public:
  Protocol(std::string name, std::string long_name, std::string scheme, std::string service_type, UInt16 default_port,
           Utilities::Icon icon);
  Protocol(std::string name, std::string long_name, std::string scheme, std::string service_type, UInt16 default_port,
           OSType keychain_protocol, Utilities::Icon icon);

  const std::string& GetName() const { return name_; }
  const std::string& GetLongName() const { return long_name_; }
  const std::string& GetScheme() const { return scheme_; }
  const std::string& GetServiceType() const { return service_type_; }
  UInt16 GetDefaultPort() const { return default_port_; }
  // Only for protocols whose passwords live in the keychain; asking SOCKS
  // for it fails the optional's assertion.
  OSType GetKeychainProtocol() const { return keychain_protocol_.get(); }
  Utilities::Icon GetIconRef() const { return icon_; }

  // Descriptions are compared by identity.
  bool operator==(const Protocol& other) const { return this == &other; }
  bool operator!=(const Protocol& other) const { return this != &other; }

  static const Protocol FTP;
  // SFTP reached through a server announced as a plain ssh service.
  static const Protocol SSHServiceSFTP;
  static const Protocol SFTP;
  static const Protocol SOCKS;

 private:
  std::string name_;
  std::string long_name_;
  std::string scheme_;
  std::string service_type_;
  UInt16 default_port_;
  boost::optional<OSType> keychain_protocol_;
  Utilities::Icon icon_;
};

// By URL scheme ("ftp", "sftp", "socks") or name ("FTP", "SFTP", "SOCKS"),
// case-sensitive; anything else throws std::logic_error "Unknown protocol (x)".
const Protocol& ProtocolForScheme(const std::string& scheme);
const Protocol& ProtocolForName(const std::string& name);

// The connection-type code of older records: 3 is SFTP, anything else FTP.
const Protocol& ProtocolForConnectionType(SInt32 code);
SInt32 ConnectionTypeForProtocol(const Protocol& protocol);
