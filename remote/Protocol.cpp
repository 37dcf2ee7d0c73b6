/*
 * Defines the protocol descriptions as constants and the lookups that turn a scheme, a name or the
 * connection code of an older record into a reference to one of them. Descriptions compare by
 * address and cannot be copied, so the lookups hand out the constants themselves. A text lookup
 * walks its candidates and throws when none matches, while the code lookup falls back to FTP.
 */
#include "remote/Protocol.h"

#include "core/Errors.h"

Protocol::Protocol(std::string name, std::string long_name, std::string scheme, std::string service_type,
                   UInt16 default_port, Utilities::Icon icon)
    : name_(std::move(name)),
      long_name_(std::move(long_name)),
      scheme_(std::move(scheme)),
      service_type_(std::move(service_type)),
      default_port_(default_port),
      icon_(std::move(icon)) {}

// Delegates to the constructor without a keychain type and fills the optional afterwards; SOCKS,
// built by the other one, keeps it empty.
Protocol::Protocol(std::string name, std::string long_name, std::string scheme, std::string service_type,
                   UInt16 default_port, OSType keychain_protocol, Utilities::Icon icon)
    : Protocol(std::move(name), std::move(long_name), std::move(scheme), std::move(service_type), default_port,
               std::move(icon)) {
  keychain_protocol_ = keychain_protocol;
}

// Built in this order before anything can look one up.
const Protocol Protocol::FTP("FTP", "File Transfer Protocol", "ftp", "_ftp._tcp.", 21, FOUR_CHAR_CODE("ftp "),
                             Utilities::Icon::FromCreatorAndType(FOUR_CHAR_CODE("macs"), FOUR_CHAR_CODE("ftps")));
const Protocol Protocol::SSHServiceSFTP("SFTP", "Secure File Transfer Protocol", "sftp", "_ssh._tcp.", 22,
                                        FOUR_CHAR_CODE("ssh "),
                                        Utilities::Icon::FromCreatorAndType(FOUR_CHAR_CODE("macs"),
                                                                            FOUR_CHAR_CODE("ilge")));
const Protocol Protocol::SFTP("SFTP", "Secure File Transfer Protocol", "sftp", "_sftp-ssh._tcp.", 22,
                              FOUR_CHAR_CODE("ssh "),
                              Utilities::Icon::FromCreatorAndType(FOUR_CHAR_CODE("macs"), FOUR_CHAR_CODE("ilge")));
const Protocol Protocol::SOCKS("SOCKS", "SOCKS", "socks", "_socks._tcp.", 1080,
                               Utilities::Icon::FromCreatorAndType(FOUR_CHAR_CODE("macs"), FOUR_CHAR_CODE("ilge")));

namespace {

[[noreturn]] void UnknownProtocol(const std::string& text) {
  ThrowWithReport(std::logic_error("Unknown protocol (" + text + ")"));
}

}  // namespace

const Protocol& ProtocolForScheme(const std::string& scheme) {
  // SSHServiceSFTP is left out because it shares its scheme and name with SFTP: "sftp" has to give
  // one description, and that is SFTP.
  for (const Protocol* p : {&Protocol::FTP, &Protocol::SFTP, &Protocol::SOCKS})
    if (p->GetScheme() == scheme) return *p;
  UnknownProtocol(scheme);
}

const Protocol& ProtocolForName(const std::string& name) {
  for (const Protocol* p : {&Protocol::FTP, &Protocol::SFTP, &Protocol::SOCKS})
    if (p->GetName() == name) return *p;
  UnknownProtocol(name);
}

const Protocol& ProtocolForConnectionType(SInt32 code) { return code == 3 ? Protocol::SFTP : Protocol::FTP; }

// SFTP gives 3 and FTP gives 0, which ProtocolForConnectionType turns back into the same two
// constants.
SInt32 ConnectionTypeForProtocol(const Protocol& protocol) { return protocol == Protocol::SFTP ? 3 : 0; }
