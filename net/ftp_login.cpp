// Setting up an FTP connection: the streams, the firewall proxy and SOCKS
// settings, connecting, the greeting, the security probe and the log-in
// itself, and redialling after a failed attempt.
#include "net/FTP.h"

#include "net/CStreamOT.h"
#include "core/DateUtilities.h"
#include "core/ErrorHandling.h"
#include "remote/HostAddress.h"
#include "core/LocalizedText.h"
#include "platform/OSUtils/OSUtils.h"
#include "prefs/Preferences.h"
#include "net/StreamTranscript.h"
#include "core/StringUtilities.h"

#include <boost/format.hpp>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kProbeText[] = "This command is checking whether this server supports Kerberos or GSS security, see RFC 2228";
const char kOTPMarker[] = "***OTPPROMPT***";
const char kDummySecurityPassword[] = "Plan kept very quiet!";

bool ContainsCaseless(const char* text, const char* word) {
  long end = long(std::strlen(text));
  return findTextInRange(word, text, 0, end, false, false) >= 0;
}

bool IsAnonymous(const char* user) { return user[0] == '\0' || std::strcmp(user, "anonymous") == 0; }

const char* UserOrAnonymous(const char* user) { return user[0] != '\0' ? user : "anonymous"; }

// The machine's location stands for whether a time zone has been set up:
// this system keeps no latitude or longitude, and Kerberos needs the clock's
// zone to be right.
bool LocationAndTimeZoneUnset() { return std::getenv("TZ") == nullptr && access("/etc/localtime", F_OK) != 0; }

// The host and port to connect to. IPv6 literals ("::1", or "[::1]:2121"
// with a port) are taken here, since the host-address form splits at the
// first colon.
void ParseConnectAddress(const std::string& text, std::string* host, UInt16* port) {
  if (!text.empty() && text[0] == '[' && text.find(']') != std::string::npos) {
    size_t close = text.find(']');
    *host = text.substr(1, close - 1);
    *port = Protocol::FTP.GetDefaultPort();
    if (close + 1 < text.size() && text[close + 1] == ':') {
      HostAddress rest(Protocol::FTP, "x" + text.substr(close + 1));
      *port = rest.GetPort();
    }
    return;
  }
  if (std::count(text.begin(), text.end(), ':') >= 2) {
    *host = text;
    *port = Protocol::FTP.GetDefaultPort();
    return;
  }
  HostAddress address(Protocol::FTP, text);
  *host = address.GetHost();
  *port = address.GetPort();
}

}  // namespace

// ---- Settings routines -----------------------------------------------------------------------------------

const char* proxy_type_name(SInt16 type) {
  switch (type) {
    case kProxySiteHostname: return "SITE hostname";
    case kProxyUserAfterLogon: return "USER after logon";
    case kProxyOpen: return "Proxy OPEN";
    case kProxyTransparent: return "Transparent";
    case kProxyUserAtHost: return "USER with no logon (aka USER user@host)";
    case kProxyFireIDAtHost: return "USER fireID@remoteHost";
    case kProxyRemoteIDAtHostFireID: return "USER remoteID@remoteHost fireID";
    case kProxyRemoteIDAtFireIDAtHost: return "USER remoteID@fireID@remoteHost";
    default: return "UNKNOWN proxy type";
  }
}

const char* socks_version_name(UInt16 version) {
  switch (version) {
    case 1024: return "SOCKS v4";
    case 1072: return "SOCKS v4.3";
    case 1280: return "SOCKS v5";
    default: return "UNKNOWN SOCKS VERSION";
  }
}

bool proxy_settings_incomplete(SInt16 type, bool* server_missing, bool* user_missing, bool* password_missing) {
  *server_missing = *user_missing = *password_missing = false;
  // Which of server, user and password each scheme needs.
  static const char* const kNeeds[9] = {"", "SUP", "SUP", "S", "UP", "S", "SU", "SUP", "SUP"};
  if (type < 1 || type > 8) return false;
  const char* needs = kNeeds[type];
  if (std::strchr(needs, 'S') != nullptr) *server_missing = ProxyServer.Get().empty();
  if (std::strchr(needs, 'U') != nullptr) *user_missing = ProxyUsername.Get().empty();
  if (std::strchr(needs, 'P') != nullptr) *password_missing = ProxyPassword.Get().empty();
  return *server_missing || *user_missing || *password_missing;
}

bool host_bypasses_proxy(const char* host) {
  const std::string& list = DontProxyList.Get();
  if (list.empty()) return false;

  char canonical[CStream::kCanonicalNameSize] = "";
  auto* stream = new CStreamOT;
  stream->Init(0);
  StreamHost address = 0;
  if (stream->Resolve(host, &address) != 0 || stream->CanonicalName(address, canonical) != 0) canonical[0] = '\0';
  stream->Destroy();

  size_t canonical_length = std::strlen(canonical);
  size_t position = 0;
  while (position < list.size()) {
    size_t start = list.find_first_not_of(", \r", position);
    if (start == std::string::npos) break;
    size_t end = list.find_first_of(", \r", start);
    if (end == std::string::npos) end = list.size();
    position = end;
    std::string entry = list.substr(start, std::min<size_t>(end - start, 255));
    if (compareCaseless(entry.c_str(), host) == 0) return true;
    if (canonical_length == 0) continue;
    if (canonical[canonical_length - 1] == '.' && entry.back() != '.') entry += '.';
    if (entry.size() > canonical_length) continue;
    const char* tail = canonical + canonical_length - entry.size();
    if (compareCaseless(entry.c_str(), tail) != 0) continue;
    if (entry[0] == '.' || tail == canonical || tail[-1] == '.') return true;
  }
  return false;
}

bool socks_settings_for_host(const char* host, std::string* gateway, UInt16* port, UInt16* version) {
  if (!UseSocksGateway.Get() || SocksGateway.Get().empty() || host_bypasses_proxy(host)) return false;
  *gateway = SocksGateway.Get();
  *port = SocksGatewayPort.Get() != 0 ? SocksGatewayPort.Get() : 1080;
  *version = SocksVersion.Get();
  return true;
}

std::string default_anonymous_password() {
  return Localize("guest@", "FTP Protocol: default anonymous FTP password");
}

void socks_user_id(std::string* user_id) {
  *user_id = !ProxyUsername.Get().empty() ? ProxyUsername.Get() : default_anonymous_password();
}

// ---- Connection set-up ---------------------------------------------------------------------------------

SInt16 FTP::prepare_connection(UInt32 owner_key, ServerMessagesWindowHolder* messages_window) {
  fMessagesWindow = messages_window;
  // The SOCKS streams are not part of this program yet; connecting directly
  // instead would go around the gateway the user asked for.
  if (UseSocksGateway.Get() && !SocksGateway.Get().empty()) {
    transcript_printf("SOCKS gateways are not available: the connection is not opened\n");
    return kOTNotSupportedErr;
  }
  auto make_stream = [owner_key] {
    auto* stream = new CStreamOT;
    stream->Init(owner_key);
    return stream;
  };
  fControl = std::make_unique<ControlConnection>(make_stream());
  fListingData = std::make_unique<ControlConnection>(make_stream());
  fFileData.reset(make_stream());
  return 0;
}

std::string FTP::open_failure_text(const char* host) {
  SInt16 type = ProxyType.Get();
  if (UseProxyServer.Get() && type >= 1 && type <= 8 && type != kProxyTransparent && !host_bypasses_proxy(host))
    return (boost::format(Localize("FTP Connection to \"%1%\" (by way of proxy server \"%2%\") could not be opened",
                                   "FTP open failure description; %1% = hostname; %2% = proxy host")) %
            host % ProxyServer.Get())
        .str();
  std::string gateway;
  UInt16 port, version;
  if (socks_settings_for_host(host, &gateway, &port, &version))
    return (boost::format(Localize("FTP connection to \"%1%\" (by way of SOCKS gateway \"%2%\") could not be opened",
                                   "FTP open failure description; %1% = hostname; %2% = socks host")) %
            host % gateway)
        .str();
  return (boost::format(Localize("FTP connection to \"%1%\" could not be opened",
                                 "FTP open failure description; %1% = hostname")) %
          host)
      .str();
}

bool FTP::schedule_redial() {
  if (fRetryCount == 0) return false;
  if (fControl) fControl->Release();
  fRedialTime = TickCount() + UInt32(RetryDelay.Get()) * 60;
  cancel_wake();
  wake_at(fRedialTime);
  --fRetryCount;
  fSteps[kStepLogin] = 23;
  return true;
}

SInt16 FTP::check_disconnected(bool* lost) {
  *lost = fControl && fControl->Disconnected();
  if (*lost) fControl->Disconnect();
  return 0;
}

bool FTP::is_connected() { return fControl && fControl->Connected(); }

// ---- Log-in ---------------------------------------------------------------------------------------------------

SInt16 FTP::login_fail(SInt16 code) {
  fSteps[kStepLogin] = 0;
  explicit_bzero(fLoginText, sizeof fLoginText);
  return code;
}

SInt16 FTP::redial_or_fail(SInt16 code) { return schedule_redial() ? SInt16(kProtocolWaiting) : login_fail(code); }

bool FTP::dropped_after_probe() {
  return fControl->Disconnected() && fSecurityProbe && !fServerSupportsSecurity;
}

SInt16 FTP::send_login_text(const char* verb) {
  SInt16 status = send_ftp_cmd_encoded(verb, fLoginText);
  // The text may hold a password: it does not stay in memory.
  explicit_bzero(fLoginText, sizeof fLoginText);
  return status;
}

SInt16 FTP::send_user_after_auth(const char* user) {
  copyCStringBounded(fLoginText, UserOrAnonymous(user), sizeof fLoginText);
  if (fFirewallProxyInUse) {
    appendCStringBounded(fLoginText, "@", sizeof fLoginText);
    appendCStringBounded(fLoginText, fHostName, sizeof fLoginText);
  }
  return send_login_text("USER ");
}

SInt16 FTP::connect_and_login(const char* host, const char* user, char* password, size_t password_capacity,
                              UInt8 mechanism, bool protect_data) {
  (void)password_capacity;
  fRequestedMechanism = mechanism;
  fProtectData = protect_data;
  SInt16& step = fSteps[kStepLogin];
  auto reply_class = [this] { return fReplyCode / 100; };

  // A 421 closes the session as it comes: the log-in dials again as it does
  // for a 421 answer to any of its commands.
  auto reply_failure = [this](SInt16 status) {
    return status == kFTPErrorServiceNotAvailable ? redial_or_fail(status) : login_fail(status);
  };
  // Reads the reply of a step: 0 when it is there, else what the step returns.
  auto read_reply = [this, reply_failure](SInt16* result) {
    SInt16 status = get_reply();
    if (status == 0) return true;
    *result = status == kLineIncomplete ? SInt16(kProtocolWaiting) : reply_failure(status);
    return false;
  };

  for (;;) {
    SInt16 result = 0;
    const SInt16 proxy = fFirewallProxyInUse ? fProxyType : 0;
    switch (step) {
      case 0: {
        if (mechanism != 0 && LocationAndTimeZoneUnset()) return login_fail(kFTPErrorNoLocation);
        if (!fControl) return login_fail(kFTPErrorOpenTransportMissing);
        copyCStringBounded(fHostName, host, sizeof fHostName);
        copyCStringBounded(fCanonicalHostName, host, sizeof fCanonicalHostName);
        SInt16 type = ProxyType.Get();
        fFirewallProxyInUse = UseProxyServer.Get() && type >= 1 && type <= 8 && !host_bypasses_proxy(host);
        bool no_server, no_user, no_password;
        if (fFirewallProxyInUse && proxy_settings_incomplete(type, &no_server, &no_user, &no_password))
          return login_fail(kFTPErrorProxySettingsIncomplete);
        fProxyType = type;
        std::string address_text = fFirewallProxyInUse && type != kProxyTransparent ? ProxyServer.Get() : host;
        std::string target;
        UInt16 target_port;
        try {
          ParseConnectAddress(address_text, &target, &target_port);
        } catch (...) {
          return login_fail(SInt16(LogCurrentExceptionAndGetStatus()));
        }
        if (fFirewallProxyInUse) {
          transcript_printf("Using %s proxy server host:%s, port:%d, userid:%s\n", proxy_type_name(type),
                            target.c_str(), int(target_port), ProxyUsername.Get().c_str());
        } else {
          std::string gateway;
          UInt16 gateway_port, version;
          if (socks_settings_for_host(host, &gateway, &gateway_port, &version))
            transcript_printf("Using %s gateway host: %s, port: %u\n", socks_version_name(version), gateway.c_str(),
                              unsigned(gateway_port));
        }
        transcript_printf("Connecting to %s port %u (OS X firewall is %s) (%s)\n", target.c_str(),
                          unsigned(target_port), firewall_is_on() ? "on" : "off", currentDateTimeString());
        OSErr status = fControl->Connect(target.c_str(), target_port, 0, true, 4096);
        if (status != 0) return login_fail(status);
        fListingParser->Reset();
        fMultilineDigit = 0;
        fReplyLines = 0;
        fRepliesOutstanding = 1;
        fTypeMustBeSent = true;
        fTypeIsBinary = false;
        fMacbMustBeSent = false;
        fMacbModeOn = false;
        fUseXPWD = fUseXCWD = fUseXCUP = fUseXMKD = fUseXRMD = false;
        fTypeL8Refused = false;
        fKnownLongFormat = false;
        fServerType = kServerUnknown;
        fListingStyleUnknown = false;
        fMacBinaryAccepted = false;
        fServerSupportsSecurity = false;
        fDataLogic = DataConnectionLogic();
        step = 1;
        break;
      }

      case 1:
        if (fControl->Disconnected()) {
          OSErr stream_result = fControl->Result();
          return redial_or_fail(stream_result != 0 ? stream_result : SInt16(kConnectionClosed));
        }
        if (!fControl->Connected()) return kProtocolWaiting;
        transcript_printf("Connected to %s port %u (%s)\n", fControl->RemoteAddrText().c_str(),
                          unsigned(fControl->RemotePort()), currentDateTimeString());
        step = 2;
        break;

      case 2:
        if (!read_reply(&result)) return result;
        if (fReplyCode == 120) return kProtocolWaiting;
        if (fReplyCode == 200 || fReplyCode == 220) {
          if (std::strstr(fReplyText, "Macintosh Resident FTP server") != nullptr) {
            fServerType = kServerMacResident;
            fMacbMustBeSent = true;
          }
          if (fFirewallProxyInUse) {
            switch (fProxyType) {
              case kProxySiteHostname:
              case kProxyUserAfterLogon:
              case kProxyTransparent:
              case kProxyFireIDAtHost: step = 5; break;
              case kProxyOpen: step = 3; break;
              case kProxyUserAtHost:
              case kProxyRemoteIDAtHostFireID:
              case kProxyRemoteIDAtFireIDAtHost: step = 11; break;
              default: return login_fail(kFTPErrorProxyRefusedSequence);
            }
            break;
          }
          if (mechanism != 0) {
            char name[CStream::kCanonicalNameSize] = "";
            OSErr status = fControl->RemoteName(name);
            if (status == 0 && name[0] != '\0')
              copyCStringBounded(fCanonicalHostName, name, sizeof fCanonicalHostName);
            else
              transcript_printf("Error %d on reverse name lookup of %s\n", int(status),
                                fControl->RemoteAddrText().c_str());
          }
          step = 11;
          break;
        }
        return redial_or_fail(fReplyCode == 421 ? kFTPErrorServiceNotAvailable : kFTPErrorUnexpectedReply);

      case 3: {
        SInt16 status = send_ftp_cmd("OPEN ", fHostName);
        if (status != 0) return login_fail(status);
        step = 4;
        break;
      }
      case 4:
        if (!read_reply(&result)) return result;
        if (reply_class() != 2 && reply_class() != 3) return login_fail(kFTPErrorProxyRefusedSequence);
        step = 11;
        break;

      case 5: {
        const std::string& fwuser = ProxyUsername.Get();
        std::string text;
        switch (proxy) {
          case kProxySiteHostname: text = fwuser + " SITE"; break;
          case kProxyUserAfterLogon:
          case kProxyTransparent: text = fwuser; break;
          case kProxyFireIDAtHost: text = fwuser + "@" + fHostName; break;
          default: return login_fail(kFTPErrorProxyRefusedSequence);
        }
        copyCStringBounded(fLoginText, text.c_str(), sizeof fLoginText);
        SInt16 status = send_login_text("USER ");
        if (status != 0) return login_fail(status);
        step = 6;
        break;
      }
      case 6:
      case 8:
        if (!read_reply(&result)) return result;
        if (reply_class() == 2) {
          switch (proxy) {
            case kProxySiteHostname: step = 9; break;
            case kProxyUserAfterLogon:
            case kProxyTransparent:
            case kProxyFireIDAtHost: step = 11; break;
            case kProxyRemoteIDAtHostFireID:
              if (step == 8) return login_fail(0);
              return login_fail(kFTPErrorProxyRefusedSequence);
            default: return login_fail(kFTPErrorProxyRefusedSequence);
          }
          break;
        }
        if (step == 6 && reply_class() == 3) {
          step = 7;
          break;
        }
        return login_fail(fReplyCode == 530 ? kFTPErrorProxyRefusedLogin : kFTPErrorProxyRefusedSequence);
      case 7: {
        copyCStringBounded(fLoginText, ProxyPassword.Get().c_str(), sizeof fLoginText);
        SInt16 status = send_login_text(proxy == kProxyRemoteIDAtHostFireID ? "ACCT " : "PASS ");
        if (status != 0) return login_fail(status);
        step = 8;
        break;
      }

      case 9: {
        SInt16 status = send_ftp_cmd("SITE ", fHostName);
        if (status != 0) return login_fail(status);
        step = 10;
        break;
      }
      case 10:
        if (!read_reply(&result)) return result;
        if (reply_class() != 2) return login_fail(kFTPErrorProxyRefusedSequence);
        step = 11;
        break;

      case 11: {
        // Kerberos IV needs its client library, which this system does not have.
        if (mechanism == 2) {
          transcript_printf("Kerberos IV is not available\n");
          return login_fail(unimpErr);
        }
        bool proxy_forbids = proxy == kProxyUserAfterLogon || proxy == kProxyUserAtHost ||
                             proxy == kProxyRemoteIDAtHostFireID || proxy == kProxyRemoteIDAtFireIDAtHost;
        if ((!NoAdat.Get() || mechanism != 0) && !fSecurityProbe &&
            (mechanism != 0 || WarnCleartextSecureServer.Get()) && !proxy_forbids) {
          SInt16 status = send_ftp_cmd((std::string("ADAT ") + kProbeText).c_str(), nullptr);
          if (status != 0) return login_fail(status);
          fSecurityProbe = true;
          step = 21;
        } else {
          fSecurityProbe = false;
          step = 12;
        }
        break;
      }

      case 21:
      case 22: {
        SInt16 status = get_reply();
        if (status == kLineIncomplete) return kProtocolWaiting;
        if (status == 0) fServerSupportsSecurity = fReplyCode == (step == 21 ? 503 : 504);
        if (dropped_after_probe()) {
          // The server hung up on the probe: connect again, without it.
          step = 0;
          break;
        }
        if (status != 0) return reply_failure(status);
        if (step == 21) {
          status = send_ftp_cmd((std::string("AUTH ") + kProbeText).c_str(), nullptr);
          if (status != 0) return login_fail(status);
          step = 22;
        } else if (mechanism == 0) {
          step = 12;
        } else {
          status = send_ftp_cmd("AUTH ", mechanism == 1 ? "GSSAPI" : "KERBEROS_V4");
          if (status != 0) return login_fail(status);
          step = 16;
        }
        break;
      }

      case 12: {
        copyCStringBounded(fLoginText, UserOrAnonymous(user), sizeof fLoginText);
        auto append = [this](const std::string& text) { appendCStringBounded(fLoginText, text.c_str(), sizeof fLoginText); };
        if (proxy == kProxyRemoteIDAtFireIDAtHost) append("@" + ProxyUsername.Get());
        if (proxy == kProxyUserAfterLogon || proxy == kProxyUserAtHost || proxy == kProxyRemoteIDAtHostFireID ||
            proxy == kProxyRemoteIDAtFireIDAtHost)
          append(std::string("@") + fHostName);
        if (proxy == kProxyRemoteIDAtHostFireID) append(" " + ProxyUsername.Get());
        SInt16 status = send_login_text("USER ");
        if (status != 0) {
          if (dropped_after_probe()) {
            step = 0;
            break;
          }
          return login_fail(status);
        }
        step = 13;
        break;
      }

      case 13: {
        SInt16 status = get_reply();
        if (status == kLineIncomplete) return kProtocolWaiting;
        if (status != 0) {
          if (dropped_after_probe()) {
            step = 0;
            break;
          }
          return reply_failure(status);
        }
        switch (fReplyCode) {
          case 331:
          case 336: step = 14; break;
          case 200:
          case 220:
          case 230:
          case 231:
          case 232: return login_fail(0);
          case 530: return redial_or_fail(kFTPErrorUserRefused);
          case 421: return redial_or_fail(kFTPErrorServiceNotAvailable);
          default: return redial_or_fail(kFTPErrorUnexpectedReply);
        }
        break;
      }

      case 14: {
        step = 19;
        bool one_time = ContainsCaseless(fReplyText, "otp-") || ContainsCaseless(fReplyText, "s/key");
        bool local = std::strcmp(fHostName, "127.0.0.1") == 0 || compareCaseless(fHostName, "localhost") == 0;
        if (mechanism == 0 && password[0] != '\0' && user[0] != '\0' && std::strcmp(password, kOTPMarker) != 0 &&
            !one_time && !local) {
          if (WarnInsecurePassword.Get()) return kFTPErrorInsecurePassword;
          if (WarnCleartextSecureServer.Get() && fServerSupportsSecurity) return kFTPErrorCleartextToSecureServer;
        }
        break;
      }

      case 19: {
        bool anonymous_user = user[0] == '\0' || std::strncmp(user, "anonymous", 9) == 0;
        if (password[0] == '\0' && anonymous_user) {
          copyCStringBounded(fLoginText, default_anonymous_password().c_str(), sizeof fLoginText);
        } else if (std::strcmp(password, kOTPMarker) == 0 || ContainsCaseless(fReplyText, "otp-") ||
                   ContainsCaseless(fReplyText, "s/key")) {
          // One-time password responses and the challenge prompt are not
          // part of this program yet; the pass phrase itself never goes out.
          transcript_printf("One-time password responses are not available\n");
          return login_fail(unimpErr);
        } else if (password[0] == '\0' && (mechanism == 1 || mechanism == 2)) {
          copyCStringBounded(fLoginText, kDummySecurityPassword, sizeof fLoginText);
        } else {
          copyCStringBounded(fLoginText, password, sizeof fLoginText);
        }
        if (proxy == kProxyRemoteIDAtFireIDAtHost) {
          appendCStringBounded(fLoginText, "@", sizeof fLoginText);
          appendCStringBounded(fLoginText, ProxyPassword.Get().c_str(), sizeof fLoginText);
        }
        SInt16 status = send_login_text("PASS ");
        if (status != 0) return login_fail(status);
        step = 15;
        break;
      }

      case 15:
        if (!read_reply(&result)) return result;
        switch (fReplyCode) {
          case 200:
          case 230:
          case 231:
            fUserSentAgain = false;
            return login_fail(0);
          case 332:
            if (proxy == kProxyRemoteIDAtHostFireID) {
              step = 7;
              break;
            }
            return login_fail(kFTPErrorAccountNeeded);
          case 530:
            if (mechanism != 0 && !fUserSentAgain) {
              copyCStringBounded(fLoginText, UserOrAnonymous(user), sizeof fLoginText);
              SInt16 status = send_login_text("USER ");
              if (status != 0) return login_fail(status);
              fUserSentAgain = true;
              step = 13;
              return kFTPErrorPasswordAgain;
            }
            if (IsAnonymous(user)) return redial_or_fail(kFTPErrorLoginIncorrect);
            return login_fail(kFTPErrorLoginIncorrect);
          case 421:
            return redial_or_fail(kFTPErrorServiceNotAvailable);
          default:
            if (password[0] == '\0' && !IsAnonymous(user)) return login_fail(kFTPErrorPasswordNeeded);
            return redial_or_fail(kFTPErrorUnexpectedReply);
        }
        break;

      case 16:
        if (!read_reply(&result)) return result;
        switch (fReplyCode) {
          case 234: {
            fCommandProtLevel = 2;
            SInt16 status = send_user_after_auth(user);
            if (status != 0) return login_fail(status);
            step = 13;
            break;
          }
          case 334:
            // The security exchange needs the GSS-API layer, which this
            // connection does not have.
            return login_fail(kFTPErrorGSSAPI);
          case 500: {
            if (mechanism != 0) return login_fail(kFTPErrorSecurityNotSupported);
            SInt16 status = send_user_after_auth(user);
            if (status != 0) return login_fail(status);
            step = 13;
            break;
          }
          case 502: return login_fail(kFTPErrorSecurityNotSupported);
          case 504: return login_fail(kFTPErrorMechanismNotSupported);
          case 534: return login_fail(kFTPErrorSecurityRefused);
          case 431: return login_fail(kFTPErrorProtectionUnavailable);
          case 533: return login_fail(kFTPErrorProtectionLevelRefused);
          case 501: return login_fail(kFTPErrorUnexpectedReply);
          case 421: return redial_or_fail(kFTPErrorServiceNotAvailable);
          default: return redial_or_fail(kFTPErrorUnexpectedReply);
        }
        break;

      case 17:
        if (!read_reply(&result)) return result;
        switch (fReplyCode) {
          case 235:
          case 335:
          case 535: return login_fail(mechanism == 1 ? kFTPErrorGSSAPI : kFTPErrorUnexpectedReply);
          case 501:
          case 503: return login_fail(kFTPErrorUnexpectedReply);
          case 500: return login_fail(kFTPErrorSecurityNotSupported);
          case 533: return login_fail(kFTPErrorProtectionLevelRefused);
          case 421: return redial_or_fail(kFTPErrorServiceNotAvailable);
          default: return redial_or_fail(kFTPErrorUnexpectedReply);
        }

      case 20:
        // Waiting for a challenge answer: the prompt is not part of this program yet.
        return login_fail(unimpErr);

      case 23:
        if (SInt32(TickCount() - fRedialTime) >= 0) {
          step = 0;
          break;
        }
        cancel_wake();
        wake_at(fRedialTime);
        return kProtocolWaiting;

      default:
        return login_fail(kProtocolBadStep);
    }
  }
}

SInt16 FTP::acct(const char* account) {
  SInt16 status = command_step(kStepAcct, "ACCT ", account, true);
  if (status != 0) return status;
  switch (fReplyCode) {
    case 202:
    case 230:
    case 231: return finish(kStepAcct, 0);
    case 421: return finish(kStepAcct, kFTPErrorServiceNotAvailable);
    case 530: return finish(kStepAcct, kFTPErrorLoginIncorrect);
    default: return finish(kStepAcct, kFTPErrorUnexpectedReply);
  }
}

SInt16 FTP::login(const char* user, const char* password) {
  SInt16& step = fSteps[kStepLoginCommands];
  for (;;) {
    switch (step) {
      case 0: {
        copyCStringBounded(fLoginText, UserOrAnonymous(user), sizeof fLoginText);
        SInt16 status = send_login_text("USER ");
        if (status != 0) return finish(kStepLoginCommands, status);
        step = 1;
        break;
      }
      case 1:
      case 4: {
        SInt16 status = get_reply();
        if (status == kLineIncomplete) return kProtocolWaiting;
        if (status != 0) return finish(kStepLoginCommands, status);
        switch (fReplyCode) {
          case 200:
          case 230:
          case 231: return finish(kStepLoginCommands, 0);
          case 331:
            if (step == 1) {
              step = 2;
              break;
            }
            return finish(kStepLoginCommands, kFTPErrorUnexpectedReply);
          case 332:
            return finish(kStepLoginCommands, step == 4 ? kFTPErrorAccountNeeded : kFTPErrorUnexpectedReply);
          case 530:
            return finish(kStepLoginCommands, step == 1 ? kFTPErrorUserRefused : kFTPErrorLoginIncorrect);
          case 421: return finish(kStepLoginCommands, kFTPErrorServiceNotAvailable);
          default:
            return finish(kStepLoginCommands, step == 4 && password[0] == '\0' ? kFTPErrorPasswordNeeded
                                                                                  : kFTPErrorUnexpectedReply);
        }
        break;
      }
      case 2: {
        if (password[0] == '\0' && IsAnonymous(user)) {
          copyCStringBounded(fLoginText, default_anonymous_password().c_str(), sizeof fLoginText);
        } else if (std::strcmp(password, kOTPMarker) == 0) {
          return finish(kStepLoginCommands, unimpErr);  // the challenge prompt is not part of this program yet
        } else if (password[0] == '\0' && (fRequestedMechanism == 1 || fRequestedMechanism == 2)) {
          copyCStringBounded(fLoginText, kDummySecurityPassword, sizeof fLoginText);
        } else {
          copyCStringBounded(fLoginText, password, sizeof fLoginText);
        }
        SInt16 status = send_login_text("PASS ");
        if (status != 0) return finish(kStepLoginCommands, status);
        step = 4;
        break;
      }
      default:
        return finish(kStepLoginCommands, kProtocolBadStep);
    }
  }
}
