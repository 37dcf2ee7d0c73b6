// Setting up an FTP connection: the streams, the firewall proxy and SOCKS
// settings, connecting, the greeting, the security probe and the log-in
// itself, and redialling after a failed attempt.
#include "net/FTP.h"

#include "core/DateUtilities.h"
#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "core/StringUtilities.h"
#include "net/CStreamOT.h"
#include "net/CStreamOTSOCKS.h"
#include "net/DataPeerCheck.h"
#include "net/OneTimePassword.h"
#include "net/StreamTranscript.h"
#include "net/ftp_security.h"
#include "platform/KClient/KClient.h"
#include "platform/OSUtils/OSUtils.h"
#include "prefs/Preferences.h"
#include "remote/HostAddress.h"

#include <boost/format.hpp>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Sent as the argument of ADAT and then of AUTH. It is neither security data nor a mechanism name,
// so a server that knows the commands has to refuse it, and the code of the refusal tells that it
// knows them.
const char kProbeText[] =
    "This command is checking whether this server supports Kerberos or GSS security, see RFC 2228";
// A password with exactly this text is not sent. It asks for the server's challenge to be shown
// and the user's answer to be used instead.
const char kOTPMarker[] = "***OTPPROMPT***";

bool ContainsCaseless(const char* text, const char* word) {
  long end = long(std::strlen(text));
  return findTextInRange(word, text, 0, end, false, false) >= 0;
}

// An empty user counts as anonymous. The comparison is exact, so "Anonymous" or "anonymous2" is a
// named user here.
bool IsAnonymous(const char* user) { return user[0] == '\0' || std::strcmp(user, "anonymous") == 0; }

const char* UserOrAnonymous(const char* user) { return user[0] != '\0' ? user : "anonymous"; }

// The machine's location stands for whether a time zone has been set up:
// this system keeps no latitude or longitude, and Kerberos needs the clock's
// zone to be right.
bool LocationAndTimeZoneUnset() { return std::getenv("TZ") == nullptr && access("/etc/localtime", F_OK) != 0; }

}  // namespace

// ---- Settings routines -----------------------------------------------------------------------------------

const char* proxy_type_name(SInt16 type) {
  // Names for the transcript only; the log-in steps decide by the constants.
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

// The numbers hold the major version in units of 256 and the minor in units of 16: 4 * 256 is
// 1024, 4 * 256 + 3 * 16 is 1072, and 5 * 256 is 1280.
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
  // Keeps the index inside kNeeds, whose entry 0 is only a filler. For example, type 4 has "UP",
  // so an empty server name is not reported as missing for it. A type outside 1 to 8 needs
  // nothing.
  if (type < 1 || type > 8) return false;
  const char* needs = kNeeds[type];
  if (std::strchr(needs, 'S') != nullptr) *server_missing = ProxyServer.Get().empty();
  if (std::strchr(needs, 'U') != nullptr) *user_missing = ProxyUsername.Get().empty();
  if (std::strchr(needs, 'P') != nullptr) *password_missing = ProxyPassword.Get().empty();
  return *server_missing || *user_missing || *password_missing;
}

// Tells whether a host is on the user's list of direct hosts. An entry matches the name as typed,
// or the end of the host's canonical name, so "example.edu" also covers a host typed by a short
// name that resolves to "ftp.example.edu".
bool host_bypasses_proxy(const char* host) {
  const std::string& list = DontProxyList.Get();
  // Leaves before the name lookup below, which is needed only when there are entries to compare.
  if (list.empty()) return false;

  char canonical[CStream::kCanonicalNameSize] = "";
  // A stream made just for the lookup. It is given back through its own Destroy, on the one path
  // that follows.
  auto* stream = new CStreamOT;
  stream->Init(0);
  StreamHost address = 0;
  // If either lookup fails the canonical name is left empty, and only the typed name can match.
  if (stream->Resolve(host, &address) != 0 || stream->CanonicalName(address, canonical) != 0) canonical[0] = '\0';
  stream->Destroy();

  size_t canonical_length = std::strlen(canonical);
  size_t position = 0;
  while (position < list.size()) {
    // Commas, spaces and carriage returns all separate entries, and a run of them counts as one,
    // so no empty entry comes out and entry.back() below has a character to read.
    size_t start = list.find_first_not_of(", \r", position);
    if (start == std::string::npos) break;
    size_t end = list.find_first_of(", \r", start);
    if (end == std::string::npos) end = list.size();
    position = end;
    std::string entry = list.substr(start, std::min<size_t>(end - start, 255));
    if (compareCaseless(entry.c_str(), host) == 0) return true;
    if (canonical_length == 0) continue;
    // A canonical name may end in a dot, which users rarely type. The entry gets one too, so that
    // the two ends line up.
    if (canonical[canonical_length - 1] == '.' && entry.back() != '.') entry += '.';
    // A longer entry cannot be an ending of the name, and tail would point before the start of the
    // buffer.
    if (entry.size() > canonical_length) continue;
    const char* tail = canonical + canonical_length - entry.size();
    if (compareCaseless(entry.c_str(), tail) != 0) continue;
    // The match must begin at a label: "example.edu" fits "ftp.example.edu" but not
    // "myexample.edu". An entry with its own leading dot has that built in. Testing for a match of
    // the whole name first keeps tail[-1] inside the buffer.
    if (entry[0] == '.' || tail == canonical || tail[-1] == '.') return true;
  }
  return false;
}

// Fills the three results only when it returns true. The list of direct hosts applies to SOCKS as
// it does to the proxy, and a port of 0 in the settings becomes 1080, the usual SOCKS port.
bool socks_settings_for_host(const char* host, std::string* gateway, UInt16* port, UInt16* version) {
  if (!UseSocksGateway.Get() || SocksGateway.Get().empty() || host_bypasses_proxy(host)) return false;
  *gateway = SocksGateway.Get();
  *port = SocksGatewayPort.Get() != 0 ? SocksGatewayPort.Get() : 1080;
  *version = SocksVersion.Get();
  return true;
}

std::string default_anonymous_password() { return Localize("guest@", "FTP Protocol: default anonymous FTP password"); }

// SOCKS asks for a user id even where no proxy user is set, so the anonymous password stands in
// for it.
void socks_user_id(std::string* user_id) {
  *user_id = !ProxyUsername.Get().empty() ? ProxyUsername.Get() : default_anonymous_password();
}

// ---- Connection set-up ---------------------------------------------------------------------------------

SInt16 FTP::prepare_connection(UInt32 stream_key, ServerMessagesWindowHolder* messages_window) {
  fMessagesWindow = messages_window;
  // Transport streams, or their recorders or players when the stream log
  // settings ask for them.
  auto make_stream = [this, stream_key] { return NewLoggedFTPStream(stream_key, &fStreamLog); };
  // Each call of make_stream gives a fresh stream, so the three connections share only the stream
  // log. Listings are read as lines, so their connection is wrapped like the control connection,
  // while file data stays a plain stream.
  fControl = std::make_unique<ControlConnection>(make_stream());
  // The data connections' peers are checked here, whatever the streams are.
  fListingData = std::make_unique<ControlConnection>(new DataPeerCheck(make_stream()));
  fFileData.reset(new DataPeerCheck(make_stream()));
  return 0;
}

// Names the machine that was really dialled, testing the proxy before SOCKS as the log-in does.
// The transparent scheme is left out of the proxy wording because login_start then connects to the
// host itself.
std::string FTP::open_failure_text(const char* host) {
  SInt16 type = ProxyType.Get();
  if (UseProxyServer.Get() && type >= 1 && type <= 8 && type != kProxyTransparent && !host_bypasses_proxy(host))
    return (boost::format(Localize("FTP Connection to \"%1%\" (by way of proxy server \"%2%\") could not be opened",
                                   "FTP open failure description; %1% = hostname; %2% = proxy host")) %
            host % ProxyServer.Get())
        .str();
  // The port and version are asked for only because the call fills them; the message uses the
  // gateway's name.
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

// Starts the wait before another attempt, or returns false when no retries are left and the caller
// has to report the failure.
bool FTP::schedule_redial() {
  if (fRetryCount == 0) return false;
  if (fControl) fControl->Release();
  // RetryDelay is in seconds: a delay of 30 gives 30 * 60 = 1800 ticks.
  fRedialTime = TickCount() + UInt32(RetryDelay.Get()) * 60;
  cancel_wake();
  wake_at(fRedialTime);
  // The retry is spent when it is scheduled, not when it is dialled, so a count of 2 allows two
  // more attempts after the first.
  --fRetryCount;
  fLoginStep = LoginStep::kRedialWait;
  return true;
}

SInt16 FTP::check_disconnected(bool* lost) {
  // Nothing may have read the idle connection since its last reply: look,
  // so that its end is seen (and the window woken when it comes).
  if (fControl && fControl->Connected()) fControl->Poll();
  *lost = fControl && fControl->Disconnected();
  // The answer is in lost; the status returned is 0 in every case. Without a control connection
  // lost is false.
  if (*lost) fControl->Disconnect();
  return 0;
}

bool FTP::is_connected() { return fControl && fControl->Connected(); }

// ---- Log-in ---------------------------------------------------------------------------------------------------

SInt16 FTP::login_fail(SInt16 code) {
  // The one way out of the log-in, for success (code 0) as well as failure. It puts the step back
  // to the start, so that the next connect_and_login dials anew, and wipes any password text left
  // over.
  fLoginStep = LoginStep::kStart;
  explicit_bzero(fLoginText, sizeof fLoginText);
  fChallengeAnswer.reset();
  return code;
}

// While a redial is pending the caller sees only kProtocolWaiting, and the code itself is lost to
// it. It is returned once the retries are used up.
SInt16 FTP::redial_or_fail(SInt16 code) { return schedule_redial() ? SInt16(kProtocolWaiting) : login_fail(code); }

// True when the server hung up after the security probe without having shown that it knows the
// commands. The callers go back to the start with fSecurityProbe still set; login_security then
// sees it, skips the probe and clears it.
bool FTP::dropped_after_probe() { return fControl->Disconnected() && fSecurityProbe && !fServerSupportsSecurity; }

// Callers put the argument into fLoginText first. It is wiped whether or not the send worked, so a
// repeat has to fill it again.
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

// Like the other step names, it has no default case, so that a step added later without a name can
// be noticed when compiling.
const char* step_name(FTP::LoginStep step) {
  using S = FTP::LoginStep;
  switch (step) {
    case S::kStart: return "start";
    case S::kConnecting: return "connecting";
    case S::kGreeting: return "greeting";
    case S::kSendOpen: return "send OPEN";
    case S::kOpenReply: return "reply to OPEN";
    case S::kSendFirewallUser: return "send firewall USER";
    case S::kFirewallUserReply: return "reply to firewall USER";
    case S::kSendFirewallPassword: return "send firewall password";
    case S::kFirewallPasswordReply: return "reply to firewall password";
    case S::kSendSiteHost: return "send SITE host";
    case S::kSiteHostReply: return "reply to SITE host";
    case S::kSecurity: return "security";
    case S::kSendUser: return "send USER";
    case S::kUserReply: return "reply to USER";
    case S::kBeforePassword: return "before the password";
    case S::kPassReply: return "reply to PASS";
    case S::kAuthReply: return "reply to AUTH";
    case S::kAdatReply: return "reply to ADAT";
    case S::kSendPass: return "send PASS";
    case S::kChallengeWait: return "wait for challenge answer";
    case S::kProbeAdatReply: return "reply to ADAT probe";
    case S::kProbeAuthReply: return "reply to AUTH probe";
    case S::kRedialWait: return "redial wait";
    case S::kSendFeatures: return "send FEAT";
    case S::kFeaturesReply: return "reply to FEAT";
    case S::kOptsUTF8Reply: return "reply to OPTS UTF8";
  }
  return "unknown step";
}

const char* step_name(FTP::LoginCommandStep step) {
  using S = FTP::LoginCommandStep;
  switch (step) {
    case S::kSendUser: return "send USER";
    case S::kUserReply: return "reply to USER";
    case S::kSendPass: return "send PASS";
    case S::kChallengeWait: return "wait for challenge answer";
    case S::kPassReply: return "reply to PASS";
  }
  return "unknown step";
}

SInt16 FTP::connect_and_login(const char* host, const char* user, char* password, size_t password_capacity,
                              UInt8 mechanism, bool protect_data) {
  // Called again and again until it returns something other than kProtocolWaiting. The arguments
  // are taken anew on each call, so the caller passes the same ones, and the password buffer must
  // be writable because a challenge answer is stored in it.
  fRequestedMechanism = mechanism;
  fProtectData = protect_data;
  const LoginRequest request{host, user, password, password_capacity, mechanism};
  for (;;) {
    // An empty outcome means that a step has set the next one and there is more to do now. Any
    // status leaves the loop, with fLoginStep remembering where to go on.
    if (LoginOutcome result = login_step(request)) return *result;
  }
}

// The plain path is start, connect, greeting, security, USER, password and features. A firewall
// proxy adds its steps between the greeting and security, and a redial leads back to the start.
// The two firewall replies and the two probe replies share a method each, told apart by a flag.
FTP::LoginOutcome FTP::login_step(const LoginRequest& request) {
  using S = LoginStep;
  switch (fLoginStep.get()) {
    case S::kStart: return login_start(request);
    case S::kConnecting: return login_connecting();
    case S::kGreeting: return login_greeting(request);
    case S::kSendOpen: return login_send_open();
    case S::kOpenReply: return login_open_reply();
    case S::kSendFirewallUser: return login_send_firewall_user();
    case S::kFirewallUserReply: return login_firewall_reply(false);
    case S::kSendFirewallPassword: return login_send_firewall_password();
    case S::kFirewallPasswordReply: return login_firewall_reply(true);
    case S::kSendSiteHost: return login_send_site_host();
    case S::kSiteHostReply: return login_site_host_reply();
    case S::kSecurity: return login_security(request);
    case S::kProbeAdatReply: return login_probe_reply(request, false);
    case S::kProbeAuthReply: return login_probe_reply(request, true);
    case S::kSendUser: return login_send_user(request);
    case S::kUserReply: return login_user_reply();
    case S::kBeforePassword: return login_before_password(request);
    case S::kSendPass: return login_send_pass(request);
    case S::kPassReply: return login_pass_reply(request);
    case S::kAuthReply: return login_auth_reply(request);
    case S::kAdatReply: return login_adat_reply(request);
    case S::kChallengeWait: return login_challenge_wait(request);
    case S::kRedialWait: return login_redial_wait();
    case S::kSendFeatures: return login_send_features();
    case S::kFeaturesReply: return login_features_reply();
    case S::kOptsUTF8Reply: return login_opts_utf8_reply();
  }
  return login_fail(kProtocolBadStep);
}

// A 421 closes the session as it comes: the log-in dials again as it does
// for a 421 answer to any of its commands.
SInt16 FTP::login_reply_failure(SInt16 status) {
  return status == kFTPErrorServiceNotAvailable ? redial_or_fail(status) : login_fail(status);
}

// Returns true only when a whole reply is in fReplyCode; otherwise result holds what the step must
// return. Steps that have to notice a server hanging up on the probe call get_reply themselves,
// since this would already turn the loss into a failure.
bool FTP::login_read_reply(SInt16* result) {
  SInt16 status = get_reply();
  if (status == 0) return true;
  *result = status == kLineIncomplete ? SInt16(kProtocolWaiting) : login_reply_failure(status);
  return false;
}

// The table decides both the status and whether another attempt is worth making: rows marked
// kRedial dial again while retries are left.
SInt16 FTP::login_reply_by_table(std::span<const ReplyRule> rules) {
  const ReplyRule& rule = reply_rule(rules);
  return rule.text == ReplyText::kRedial ? redial_or_fail(rule.status) : login_fail(rule.status);
}

// Forgets what was learned of the last server, works out whom to dial, and starts the connection.
// It runs again for each redial. fSecurityProbe is deliberately not reset, as it tells
// login_security whether the last attempt was lost to the probe.
FTP::LoginOutcome FTP::login_start(const LoginRequest& request) {
  if (request.mechanism != 0 && LocationAndTimeZoneUnset()) return login_fail(kFTPErrorNoLocation);
  if (!fControl) return login_fail(kFTPErrorOpenTransportMissing);
  fChallengeAnswer.reset();
  // fHostName keeps the host as typed, port included, for the commands that pass it to a firewall.
  // The canonical name starts as the same text, which stays in use if the parsing below fails.
  copyCStringBounded(fHostName, request.host, sizeof fHostName);
  copyCStringBounded(fCanonicalHostName, request.host, sizeof fCanonicalHostName);
  // A new log-in starts without security; the principal's host has no port.
  sec_reset();
  try {
    copyCStringBounded(fCanonicalHostName, HostAddress(Protocol::FTP, request.host).GetHost().c_str(),
                       sizeof fCanonicalHostName);
  } catch (...) {
    // Only logged, because the name as typed still stands in and the target is parsed on its own
    // further down.
    LogCurrentException();
  }
  SInt16 type = ProxyType.Get();
  fFirewallProxyInUse = UseProxyServer.Get() && type >= 1 && type <= 8 && !host_bypasses_proxy(request.host);
  bool no_server, no_user, no_password;
  // Checked before anything is dialled. The proxy's port is no part of this check; it comes with
  // the server's address.
  if (fFirewallProxyInUse && proxy_settings_incomplete(type, &no_server, &no_user, &no_password))
    return login_fail(kFTPErrorProxySettingsIncomplete);
  fProxyType = type;
  // A transparent firewall sits on the way and is not addressed itself, so the host is dialled
  // directly even though the proxy steps apply.
  std::string address_text = fFirewallProxyInUse && type != kProxyTransparent ? ProxyServer.Get() : request.host;
  std::string target;
  UInt16 target_port;
  try {
    HostAddress address(Protocol::FTP, address_text);
    target = address.GetHost();
    target_port = address.GetPort();
  } catch (...) {
    // Unlike the failure above this one ends the log-in, as without a parsed address there is
    // nothing to connect to.
    return login_fail(SInt16(LogCurrentExceptionAndGetStatus()));
  }
  // The stream asks the same of the host it is given (without a port).
  std::string gateway;
  UInt16 gateway_port, version;
  // Kept for login_connecting, which needs a name to show when the stream has no peer address.
  fControlDestination = target;
  fControlThroughGateway = socks_settings_for_host(target.c_str(), &gateway, &gateway_port, &version);
  if (fFirewallProxyInUse) {
    transcript_printf("Using %s proxy server host:%s, port:%d, userid:%s\n", proxy_type_name(type), target.c_str(),
                      int(target_port), ProxyUsername.Get().c_str());
  } else if (fControlThroughGateway) {
    transcript_printf("Using %s gateway host: %s, port: %u\n", socks_version_name(version), gateway.c_str(),
                      unsigned(gateway_port));
  }
  transcript_printf("Connecting to %s port %u (firewall is %s) (%s)\n", target.c_str(), unsigned(target_port),
                    firewall_is_on() ? "on" : "off", currentDateTimeString());
  // A 0 means only that the attempt has begun. Whether it succeeds is seen in login_connecting.
  OSErr status = fControl->Connect(target.c_str(), target_port, 0, true, 4096);
  if (status != 0) return login_fail(status);
  fListingParser->Reset();
  fMultilineDigit = 0;
  fReplyLines = 0;
  // The greeting comes without a command being sent, so one reply is owed from the beginning.
  fRepliesOutstanding = 1;
  fReplyBytes = 0;
  fAwaitedVerb[0] = '\0';  // the greeting
  fPreliminarySeen = false;
  heard_from_server();
  // A new session is in the server's default transfer type, so whatever was set on the last one
  // has to be sent again.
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
  fServerSaysUTF8 = false;
  fNamesSeenInUTF8 = false;
  fNameBytes.clear();
  fConfirmedPaths.clear();
  fListingNames.clear();
  fOtherFormCheck.reset();
  fReadingStatusListing = false;
  fReadingFeatures = false;
  // A fresh object, so that failures of active or passive mode on an earlier connection do not
  // sway the choice on this one.
  fDataLogic = DataConnectionLogic();
  fLoginStep = LoginStep::kConnecting;
  return std::nullopt;
}

FTP::LoginOutcome FTP::login_connecting() {
  // Tested first, because a connection that was refused will not become connected. The stream's
  // own error is preferred, and kConnectionClosed serves when it has none.
  if (fControl->Disconnected()) {
    OSErr stream_result = fControl->Result();
    return redial_or_fail(stream_result != 0 ? stream_result : SInt16(kConnectionClosed));
  }
  // A silent connection attempt ends the log-in without a redial, while one that was refused or
  // dropped may dial again.
  if (!fControl->Connected()) return silence_expired() ? login_fail(kFTPErrorTimedOut) : SInt16(kProtocolWaiting);
  heard_from_server();
  std::string peer = fControl->RemoteAddrText();
  if (peer.empty()) peer = fControlDestination;  // through a gateway that resolved the name itself
  transcript_printf("Connected to %s port %u (%s)\n", peer.c_str(), unsigned(fControl->RemotePort()),
                    currentDateTimeString());
  fLoginStep = LoginStep::kGreeting;
  return std::nullopt;
}

FTP::LoginOutcome FTP::login_greeting(const LoginRequest& request) {
  SInt16 result = 0;
  if (!login_read_reply(&result)) return result;
  // The step stays at the greeting, so the next call reads the reply that follows the 120.
  if (fReplyCode == 120) return kProtocolWaiting;  // the real greeting follows
  // A server that is full or busy often says so here, so an unwelcome greeting may dial again
  // instead of ending the log-in.
  if (fReplyCode != 200 && fReplyCode != 220)
    return redial_or_fail(fReplyCode == 421 ? kFTPErrorServiceNotAvailable : kFTPErrorUnexpectedReply);
  if (std::strstr(fReplyText, "Macintosh Resident FTP server") != nullptr) {
    fServerType = kServerMacResident;
    fMacbMustBeSent = true;
  }
  if (fFirewallProxyInUse) {
    // Some schemes first log in to the firewall, and one names the host with OPEN. The last three
    // put everything into the server's USER command, so they go on as with a direct connection.
    switch (fProxyType) {
      case kProxySiteHostname:
      case kProxyUserAfterLogon:
      case kProxyTransparent:
      case kProxyFireIDAtHost: fLoginStep = LoginStep::kSendFirewallUser; break;
      case kProxyOpen: fLoginStep = LoginStep::kSendOpen; break;
      case kProxyUserAtHost:
      case kProxyRemoteIDAtHostFireID:
      case kProxyRemoteIDAtFireIDAtHost: fLoginStep = LoginStep::kSecurity; break;
      default: return login_fail(kFTPErrorProxyRefusedSequence);
    }
    return std::nullopt;
  }
  // Security needs the host's real name, found from the peer's address. It is looked up only
  // without a proxy, since the peer would otherwise be the firewall.
  if (request.mechanism != 0) {
    char name[CStream::kCanonicalNameSize] = "";
    OSErr status = fControl->RemoteName(name);
    // If the lookup fails, the name set in login_start stays in use and the log-in goes on.
    if (status == 0 && name[0] != '\0')
      copyCStringBounded(fCanonicalHostName, name, sizeof fCanonicalHostName);
    else
      transcript_printf("Error %d on reverse name lookup of %s\n", int(status), fControl->RemoteAddrText().c_str());
  }
  fLoginStep = LoginStep::kSecurity;
  return std::nullopt;
}

// Tells the firewall which server to connect to; from there on the log-in speaks to that server.
FTP::LoginOutcome FTP::login_send_open() {
  SInt16 status = send_ftp_cmd("OPEN ", fHostName);
  if (status != 0) return login_fail(status);
  fLoginStep = LoginStep::kOpenReply;
  return std::nullopt;
}

FTP::LoginOutcome FTP::login_open_reply() {
  SInt16 result = 0;
  if (!login_read_reply(&result)) return result;
  SInt16 reply_class = SInt16(fReplyCode / 100);
  // Both 2xx and 3xx are taken, so 220 and 331 each go on. Anything else means that the firewall
  // does not follow this scheme, and dialling again would not change that.
  if (reply_class != 2 && reply_class != 3) return login_fail(kFTPErrorProxyRefusedSequence);
  fLoginStep = LoginStep::kSecurity;
  return std::nullopt;
}

FTP::LoginOutcome FTP::login_send_firewall_user() {
  const std::string& fwuser = ProxyUsername.Get();
  std::string text;
  // With firewall user "fw" and host "h" the texts are "fw SITE", "fw" and "fw@h". The other
  // schemes send no separate firewall user, so arriving here with one of them is an error.
  switch (login_proxy()) {
    case kProxySiteHostname: text = fwuser + " SITE"; break;
    case kProxyUserAfterLogon:
    case kProxyTransparent: text = fwuser; break;
    case kProxyFireIDAtHost: text = fwuser + "@" + fHostName; break;
    default: return login_fail(kFTPErrorProxyRefusedSequence);
  }
  copyCStringBounded(fLoginText, text.c_str(), sizeof fLoginText);
  SInt16 status = send_login_text("USER ");
  if (status != 0) return login_fail(status);
  fLoginStep = LoginStep::kFirewallUserReply;
  return std::nullopt;
}

// The firewall's reply to its user, or to its password (or, for the
// remoteID@remoteHost fireID scheme, to the ACCT after the server's PASS).
FTP::LoginOutcome FTP::login_firewall_reply(bool after_password) {
  SInt16 result = 0;
  if (!login_read_reply(&result)) return result;
  // After the user name a 2xx means that no password is wanted, and after the password that it was
  // accepted. The next step is the same for both.
  if (fReplyCode / 100 == 2) {
    switch (login_proxy()) {
      case kProxySiteHostname: fLoginStep = LoginStep::kSendSiteHost; break;
      case kProxyUserAfterLogon:
      case kProxyTransparent:
      case kProxyFireIDAtHost: fLoginStep = LoginStep::kSecurity; break;
      case kProxyRemoteIDAtHostFireID:
        // In this scheme the firewall's password is sent last, after the server's own, so its
        // acceptance completes the log-in.
        if (after_password) return login_succeeded();
        return login_fail(kFTPErrorProxyRefusedSequence);
      default: return login_fail(kFTPErrorProxyRefusedSequence);
    }
    return std::nullopt;
  }
  // A request for a password counts only after the user name. A 3xx in answer to the password
  // falls through to the refusal.
  if (!after_password && fReplyCode / 100 == 3) {
    fLoginStep = LoginStep::kSendFirewallPassword;
    return std::nullopt;
  }
  // 530 means wrong user or password. Any other code points to a scheme that does not suit this
  // firewall.
  return login_fail(fReplyCode == 530 ? kFTPErrorProxyRefusedLogin : kFTPErrorProxyRefusedSequence);
}

FTP::LoginOutcome FTP::login_send_firewall_password() {
  copyCStringBounded(fLoginText, ProxyPassword.Get().c_str(), sizeof fLoginText);
  // In the remoteID@remoteHost fireID scheme the server's PASS has already gone out, so the
  // firewall's password travels as ACCT.
  SInt16 status = send_login_text(login_proxy() == kProxyRemoteIDAtHostFireID ? "ACCT " : "PASS ");
  if (status != 0) return login_fail(status);
  fLoginStep = LoginStep::kFirewallPasswordReply;
  return std::nullopt;
}

FTP::LoginOutcome FTP::login_send_site_host() {
  // Used by the SITE hostname scheme once the firewall's log-in is accepted, to choose the server
  // behind it.
  SInt16 status = send_ftp_cmd("SITE ", fHostName);
  if (status != 0) return login_fail(status);
  fLoginStep = LoginStep::kSiteHostReply;
  return std::nullopt;
}

FTP::LoginOutcome FTP::login_site_host_reply() {
  SInt16 result = 0;
  if (!login_read_reply(&result)) return result;
  // Narrower than the reply to OPEN: here a 3xx is a refusal too.
  if (fReplyCode / 100 != 2) return login_fail(kFTPErrorProxyRefusedSequence);
  fLoginStep = LoginStep::kSecurity;
  return std::nullopt;
}

FTP::LoginOutcome FTP::login_security(const LoginRequest& request) {
  if (request.mechanism == 2) {
    // Kerberos IV: a session of its client library, before anything about
    // security is sent. Without the library the log-in ends here, never
    // going on in the clear.
    FTPSecurityState& s = sec();
    OSStatus status = KClientNewClientSession(&s.kclient);
    if (status == 0) {
      // Both ends of the control connection are given to the library, which is why this step can
      // run only once the connection is up.
      KClientAddress local{fControl->LocalAddr(), fControl->LocalPort()};
      KClientAddress remote{fControl->RemoteAddr(), fControl->RemotePort()};
      status = KClientSetLocalAddress(s.kclient, &local);
      // The remote address is set only if the local one was accepted, so status keeps the first
      // error.
      if (status == 0) status = KClientSetRemoteAddress(s.kclient, &remote);
    }
    if (status != 0) {
      std::string text = Localize(KClientStatusText(status), "FTP security: a Kerberos IV library status");
      transcript_printf("%s\n", text.c_str());
      // The library's message takes the place of a server reply, so that the caller has a text to
      // show for this failure.
      copyCStringBounded(fReplyText, text.c_str(), sizeof fReplyText);
      fControl->Release();
      return login_fail(SInt16(status));
    }
  }
  const SInt16 proxy = login_proxy();
  // In these four schemes the server's name first appears in the USER command that login_send_user
  // builds. Before that there is no server to ask, and a probe would reach only the firewall.
  bool proxy_forbids = proxy == kProxyUserAfterLogon || proxy == kProxyUserAtHost ||
                       proxy == kProxyRemoteIDAtHostFireID || proxy == kProxyRemoteIDAtFireIDAtHost;
  // With a mechanism asked for, the probe is sent whatever the two preferences say. Without one it
  // serves only the warning about clear text, so it needs that warning on and NoAdat off. A set
  // fSecurityProbe means the last attempt already tried, and stops a loop of probing and
  // reconnecting.
  if ((!NoAdat.Get() || request.mechanism != 0) && !fSecurityProbe &&
      (request.mechanism != 0 || WarnCleartextSecureServer.Get()) && !proxy_forbids) {
    SInt16 status = send_ftp_cmd((std::string("ADAT ") + kProbeText).c_str(), nullptr);
    if (status != 0) return login_fail(status);
    // Set only once the command has gone out, so that a lost connection can be put down to the
    // probe.
    fSecurityProbe = true;
    fLoginStep = LoginStep::kProbeAdatReply;
  } else {
    fSecurityProbe = false;
    fLoginStep = LoginStep::kSendUser;
  }
  return std::nullopt;
}

// The replies to the probe's ADAT and then its AUTH: a server that knows the
// commands answers 503 to the one and 504 to the other.
FTP::LoginOutcome FTP::login_probe_reply(const LoginRequest& request, bool auth_probe) {
  SInt16 status = get_reply();
  if (status == kLineIncomplete) return kProtocolWaiting;
  // The AUTH answer overwrites what the ADAT answer gave, so the flag finally depends on the 504
  // alone.
  if (status == 0) fServerSupportsSecurity = fReplyCode == (auth_probe ? 504 : 503);
  // Must come before the status is looked at, as the lost connection would otherwise be reported
  // as an ordinary failure.
  if (dropped_after_probe()) {
    // The server hung up on the probe: connect again, without it.
    fLoginStep = LoginStep::kStart;
    return std::nullopt;
  }
  if (status != 0) return login_reply_failure(status);
  if (!auth_probe) {
    // The second half of the probe is sent whatever the first answer was.
    status = send_ftp_cmd((std::string("AUTH ") + kProbeText).c_str(), nullptr);
    if (status != 0) return login_fail(status);
    fLoginStep = LoginStep::kProbeAuthReply;
  } else if (request.mechanism == 0) {
    fLoginStep = LoginStep::kSendUser;
  } else {
    // The probe is over and the real request follows: mechanism 1 asks for GSSAPI, and the other
    // for Kerberos IV.
    status = send_ftp_cmd("AUTH ", request.mechanism == 1 ? "GSSAPI" : "KERBEROS_V4");
    if (status != 0) return login_fail(status);
    fLoginStep = LoginStep::kAuthReply;
  }
  return std::nullopt;
}

FTP::LoginOutcome FTP::login_send_user(const LoginRequest& request) {
  const SInt16 proxy = login_proxy();
  copyCStringBounded(fLoginText, UserOrAnonymous(request.user), sizeof fLoginText);
  auto append = [this](const std::string& text) { appendCStringBounded(fLoginText, text.c_str(), sizeof fLoginText); };
  // The order of these additions is the format. For user "u", firewall user "f" and host "h", the
  // result is "u@f@h" when the firewall user comes in between, "u@h f" when it follows, and "u@h"
  // for the schemes without it.
  if (proxy == kProxyRemoteIDAtFireIDAtHost) append("@" + ProxyUsername.Get());
  if (proxy == kProxyUserAfterLogon || proxy == kProxyUserAtHost || proxy == kProxyRemoteIDAtHostFireID ||
      proxy == kProxyRemoteIDAtFireIDAtHost)
    append(std::string("@") + fHostName);
  if (proxy == kProxyRemoteIDAtHostFireID) append(" " + ProxyUsername.Get());
  SInt16 status = send_login_text("USER ");
  if (status != 0) {
    // A server may close only after its last probe answer, and then this send is the first to
    // notice.
    if (dropped_after_probe()) {
      fLoginStep = LoginStep::kStart;
      return std::nullopt;
    }
    return login_fail(status);
  }
  fLoginStep = LoginStep::kUserReply;
  return std::nullopt;
}

namespace {

// USER answered without asking for a password: logged in.
const FTP::ReplyRule kUserReplies[] = {
    {200, 0},
    {220, 0},
    {230, 0},
    {231, 0},
    {232, 0},
    {530, kFTPErrorUserRefused, FTP::ReplyText::kRedial},
    {421, kFTPErrorServiceNotAvailable, FTP::ReplyText::kRedial},
    {FTP::kAnyReply, kFTPErrorUnexpectedReply, FTP::ReplyText::kRedial},
};

// The replies to AUTH that end the log-in.
const FTP::ReplyRule kAuthFailures[] = {
    {502, kFTPErrorSecurityNotSupported},
    {504, kFTPErrorMechanismNotSupported},
    {534, kFTPErrorSecurityRefused},
    {431, kFTPErrorProtectionUnavailable},
    {533, kFTPErrorProtectionLevelRefused},
    {501, kFTPErrorUnexpectedReply},
    {421, kFTPErrorServiceNotAvailable, FTP::ReplyText::kRedial},
    {FTP::kAnyReply, kFTPErrorUnexpectedReply, FTP::ReplyText::kRedial},
};

// The replies to ADAT that end the log-in.
const FTP::ReplyRule kAdatFailures[] = {
    {501, kFTPErrorUnexpectedReply},
    {503, kFTPErrorUnexpectedReply},
    {500, kFTPErrorSecurityNotSupported},
    {533, kFTPErrorProtectionLevelRefused},
    {421, kFTPErrorServiceNotAvailable, FTP::ReplyText::kRedial},
    {FTP::kAnyReply, kFTPErrorUnexpectedReply, FTP::ReplyText::kRedial},
};

}  // namespace

FTP::LoginOutcome FTP::login_user_reply() {
  SInt16 status = get_reply();
  if (status == kLineIncomplete) return kProtocolWaiting;
  if (status != 0) {
    // The same late hang-up, noticed while reading: the log-in starts over and skips the probe.
    if (dropped_after_probe()) {
      fLoginStep = LoginStep::kStart;
      return std::nullopt;
    }
    return login_reply_failure(status);
  }
  // Both codes ask for a password. The reply text is kept, since the next steps search it for a
  // one-time password challenge.
  if (fReplyCode == 331 || fReplyCode == 336) {
    fLoginStep = LoginStep::kBeforePassword;
    return std::nullopt;
  }
  // The table is read twice: a status of 0 is a log-in that needed no password, and the rest are
  // failures that may dial again.
  if (reply_rule(kUserReplies).status == 0) return login_succeeded();
  return login_reply_by_table(kUserReplies);
}

FTP::LoginOutcome FTP::login_before_password(const LoginRequest& request) {
  // Whatever the answer to a warning, the next call goes on with the password.
  fLoginStep = LoginStep::kSendPass;
  const char* user = request.user;
  const char* password = request.password;
  // A one-time password is worthless once used, so sending it in the clear needs no warning.
  bool one_time = ContainsCaseless(fReplyText, "otp-") || ContainsCaseless(fReplyText, "s/key");
  // A connection to this same machine does not cross a network, so it brings no warning either.
  bool local = std::strcmp(fHostName, "127.0.0.1") == 0 || compareCaseless(fHostName, "localhost") == 0;
  if (request.mechanism == 0 && password[0] != '\0' && user[0] != '\0' && std::strcmp(password, kOTPMarker) != 0 &&
      !one_time && !local) {
    // At most one of the two warnings is given per log-in, because the step has already moved on
    // and a second call sends the password. Calling again is therefore how the caller says yes.
    if (WarnInsecurePassword.Get()) return kFTPErrorInsecurePassword;
    if (WarnCleartextSecureServer.Get() && fServerSupportsSecurity) return kFTPErrorCleartextToSecureServer;
  }
  return std::nullopt;
}

FTP::LoginOutcome FTP::login_send_pass(const LoginRequest& request) {
  const char* user = request.user;
  const char* password = request.password;
  // Looser than IsAnonymous: any name that begins with "anonymous" may use the default password,
  // for example "anonymous@host".
  bool anonymous_user = user[0] == '\0' || std::strncmp(user, "anonymous", 9) == 0;
  if (password[0] == '\0' && anonymous_user) {
    copyCStringBounded(fLoginText, default_anonymous_password().c_str(), sizeof fLoginText);
  } else if (std::strcmp(password, kOTPMarker) == 0) {
    // The answer comes back through login_challenge_wait, which puts it in the password buffer and
    // returns to this step, where it is treated like a typed password.
    if (!show_challenge_prompt()) return login_fail(kFTPErrorNoChallengePrompt);
    fLoginStep = LoginStep::kChallengeWait;
    return std::nullopt;
  } else if (reply_has_one_time_challenge(fReplyText)) {
    // The stored password is the pass phrase: only the response goes out.
    std::string response;
    // Works from the reply to USER, which is still in fReplyText because no step in between reads
    // another reply.
    SInt16 status = one_time_password_for_reply(fReplyText, password, SkeyMD5.Get(), &response);
    if (status != 0) return login_fail(status);
    copyCStringBounded(fLoginText, response.c_str(), sizeof fLoginText);
    explicit_bzero(response.data(), response.size());
  } else if (password[0] == '\0' && (request.mechanism == 1 || request.mechanism == 2)) {
    // With a security mechanism the server already knows the user, so a password from the settings
    // fills the place of a missing one.
    copyCStringBounded(fLoginText, SecurityLoginPassword.Get().c_str(), sizeof fLoginText);
  } else {
    copyCStringBounded(fLoginText, password, sizeof fLoginText);
  }
  // Mirrors the user name of this scheme: after "u@f@h" the password is "pw@fwpw", the server's
  // first and the firewall's second.
  if (login_proxy() == kProxyRemoteIDAtFireIDAtHost) {
    appendCStringBounded(fLoginText, "@", sizeof fLoginText);
    appendCStringBounded(fLoginText, ProxyPassword.Get().c_str(), sizeof fLoginText);
  }
  SInt16 status = send_login_text("PASS ");
  if (status != 0) return login_fail(status);
  fLoginStep = LoginStep::kPassReply;
  return std::nullopt;
}

FTP::LoginOutcome FTP::login_pass_reply(const LoginRequest& request) {
  SInt16 result = 0;
  if (!login_read_reply(&result)) return result;
  const char* user = request.user;
  switch (fReplyCode) {
    case 200:
    case 230:
    // Cleared on success, so that a later log-in again has its one chance to repeat USER.
    case 231: fUserSentAgain = false; return login_succeeded();
    case 332:
      if (login_proxy() == kProxyRemoteIDAtHostFireID) {
        // This scheme gives the firewall its password as the account.
        fLoginStep = LoginStep::kSendFirewallPassword;
        return std::nullopt;
      }
      return login_fail(kFTPErrorAccountNeeded);
    case 530:
      // With a security mechanism, one wrong password does not cost the session. USER is sent
      // again and the caller told to ask for another password; its next call reads the reply to
      // that USER. A second 530 falls through and ends the log-in.
      if (request.mechanism != 0 && !fUserSentAgain) {
        copyCStringBounded(fLoginText, UserOrAnonymous(user), sizeof fLoginText);
        SInt16 status = send_login_text("USER ");
        if (status != 0) return login_fail(status);
        fUserSentAgain = true;
        fLoginStep = LoginStep::kUserReply;
        return kFTPErrorPasswordAgain;
      }
      // Only an anonymous refusal may dial again. For a named user the same password would be
      // refused once more.
      if (IsAnonymous(user)) return redial_or_fail(kFTPErrorLoginIncorrect);
      return login_fail(kFTPErrorLoginIncorrect);
    case 421: return redial_or_fail(kFTPErrorServiceNotAvailable);
    default:
      // With no password given for a named user, that is the likelier cause, so the caller is told
      // to ask for one instead of dialling again.
      if (request.password[0] == '\0' && !IsAnonymous(user)) return login_fail(kFTPErrorPasswordNeeded);
      return redial_or_fail(kFTPErrorUnexpectedReply);
  }
}

FTP::LoginOutcome FTP::login_auth_reply(const LoginRequest& request) {
  SInt16 result = 0;
  if (!login_read_reply(&result)) return result;
  switch (fReplyCode) {
    case 234: fCommandProtLevel = 2; break;
    case 334: {
      // The server accepts the mechanism and wants its data, so the first token is sent and the
      // exchange goes on in login_adat_reply.
      SInt16 status = sec_send_first_adat();
      if (status != 0) return login_fail(status);
      fLoginStep = LoginStep::kAdatReply;
      return std::nullopt;
    }
    case 500:
      if (request.mechanism != 0) return login_fail(kFTPErrorSecurityNotSupported);
      break;
    default: return login_reply_by_table(kAuthFailures);
  }
  // The exchange needs no further data, so the ordinary log-in takes over with the user name.
  SInt16 status = send_user_after_auth(request.user);
  if (status != 0) return login_fail(status);
  fLoginStep = LoginStep::kUserReply;
  return std::nullopt;
}

FTP::LoginOutcome FTP::login_adat_reply(const LoginRequest& request) {
  SInt16 result = 0;
  if (!login_read_reply(&result)) return result;
  if (fReplyCode == 235) {
    // The server's last token is checked before anything is marked as authenticated; if it fails,
    // the log-in ends with the marks still unset.
    SInt16 status = sec_accept_final_adat();
    if (status != 0) return login_fail(status);
    // These are set before USER is sent, so that it is the first command to go out under the new
    // protection.
    fAuthenticated = true;
    fSecurityMechanism = request.mechanism;
    fCommandProtLevel = 2;
    status = send_user_after_auth(request.user);
    if (status != 0) return login_fail(status);
    fLoginStep = LoginStep::kUserReply;
    return std::nullopt;
  }
  // 335 asks for more data and 535 refuses what was sent. Only GSSAPI has a next token to offer;
  // with Kerberos IV either reply is out of place.
  if (fReplyCode == 335 || fReplyCode == 535) {
    if (request.mechanism != 1) return login_fail(kFTPErrorUnexpectedReply);
    SInt16 status = sec_send_next_adat(fReplyCode == 535);
    // After a 535 a library error means that the server's refusal stands, so it is reported as
    // refused security data.
    if (status == kFTPErrorGSSAPI && fReplyCode == 535) return login_fail(kFTPErrorSecurityDataFailed);
    if (status != 0) return login_fail(status);
    // The step is unchanged, so the next call reads the reply to the token just sent. The exchange
    // may take several rounds.
    return std::nullopt;
  }
  return login_reply_by_table(kAdatFailures);
}

// The prompt shows the server's reply; the window polls for the answer.
bool FTP::show_challenge_prompt() {
  fChallengeAnswer = challenge_response_prompt(this, fReplyText);
  // No object means that nothing can show a prompt. Failing here keeps the log-in from waiting for
  // an answer that cannot come.
  if (!fChallengeAnswer) {
    transcript_printf("The server's challenge needs an answer, and there is no prompt to ask for it\n");
    return false;
  }
  // From here the wait is for the user and not for the server, so no timed wake is needed.
  cancel_wake();
  return true;
}

// The answer goes into the window's password buffer and is then the
// password, or the pass phrase of a one-time password challenge.
FTP::LoginOutcome FTP::login_challenge_wait(const LoginRequest& request) {
  if (!fChallengeAnswer) return login_fail(kProtocolBadStep);
  if (!fChallengeAnswer->answered) {
    cancel_wake();
    return kProtocolWaiting;
  }
  // Moving it out leaves fChallengeAnswer empty, so each answer is used once, whichever way this
  // method ends.
  std::shared_ptr<ChallengeAnswer> answer = std::move(fChallengeAnswer);
  // A non-zero result means that the prompt ended without an answer, and it becomes the log-in's
  // own status.
  if (answer->result != 0) return login_fail(answer->result);
  // A cut answer would be another password.
  if (answer->text.size() >= request.password_capacity) return login_fail(kFTPErrorCommandTooLong);
  copyCStringBounded(request.password, answer->text.c_str(), request.password_capacity);
  // The next step finds the answer where the password was, with the challenge still in fReplyText,
  // so an answer to a one-time password challenge is turned into the response.
  fLoginStep = LoginStep::kSendPass;
  return std::nullopt;
}

// Logged in. The server's features tell whether it takes names in UTF-8
// (RFC 2640); a server that does not know FEAT refuses it, and that is all.
FTP::LoginOutcome FTP::login_succeeded() {
  // Does not end the log-in yet: the question about features comes first, and the caller gets its
  // 0 only from one of the last two reply steps.
  fLoginStep = LoginStep::kSendFeatures;
  return std::nullopt;
}

FTP::LoginOutcome FTP::login_send_features() {
  // What the log-in's reply said is the log-in's text, not the features list.
  fLoginReplyText = fReplyText;
  SInt16 status = send_ftp_cmd("FEAT", nullptr);
  if (status != 0) return login_fail(status);
  fLoginStep = LoginStep::kFeaturesReply;
  return std::nullopt;
}

FTP::LoginOutcome FTP::login_features_reply() {
  // Set again on each call, since the reply may arrive in pieces, and cleared only when it is
  // complete or has failed, so that other replies are not read as a features list.
  fReadingFeatures = true;
  SInt16 status = get_reply();
  if (status == kLineIncomplete) return kProtocolWaiting;
  fReadingFeatures = false;
  if (status != 0) return login_fail(status);
  // UTF-8 counts only if it was noted while this reply was read and the reply was a success. A
  // refused FEAT leaves names in the chosen encoding and is no error.
  if (!fServerSaysUTF8 || fReplyCode / 100 != 2) {
    fServerSaysUTF8 = false;
    copyCStringBounded(fReplyText, fLoginReplyText.c_str(), sizeof fReplyText);
    // Code 0 through login_fail is the successful end: the step is reset and the log-in's text
    // wiped. The reply text was put back first, so the caller sees the log-in's answer and not
    // that of FEAT.
    return login_fail(0);
  }
  transcript_printf("The server takes names in UTF-8\n");
  status = send_ftp_cmd("OPTS UTF8 ON", nullptr);
  if (status != 0) return login_fail(status);
  fLoginStep = LoginStep::kOptsUTF8Reply;
  return std::nullopt;
}

FTP::LoginOutcome FTP::login_opts_utf8_reply() {
  SInt16 status = get_reply();
  if (status == kLineIncomplete) return kProtocolWaiting;
  // Only a failure to read the reply ends in an error; a refusal by the server comes through with
  // status 0.
  if (status != 0) return login_fail(status);
  // Whatever the answer: a server that lists UTF8 uses it for names (some
  // refuse OPTS UTF8 as a command they need not be told).
  copyCStringBounded(fReplyText, fLoginReplyText.c_str(), sizeof fReplyText);
  return login_fail(0);
}

FTP::LoginOutcome FTP::login_redial_wait() {
  // The signed difference survives a wrap of the tick count. With the redial due at tick 10 after
  // the wrap and the clock at 4294967290, the difference is -16, so the wait goes on.
  if (SInt32(TickCount() - fRedialTime) >= 0) {
    fLoginStep = LoginStep::kStart;
    return std::nullopt;
  }
  // The log-in may be called before its time for other reasons, so the wake is set anew on each
  // early call.
  cancel_wake();
  wake_at(fRedialTime);
  return kProtocolWaiting;
}

namespace {

// The last row takes any reply that the rows above do not name, so a lookup cannot come back
// without a rule. A 202 counts as success because the server has no need of an account.
const FTP::ReplyRule kAcctReplies[] = {
    {202, 0},
    {230, 0},
    {231, 0},
    {421, kFTPErrorServiceNotAvailable},
    {530, kFTPErrorLoginIncorrect},
    {FTP::kAnyReply, kFTPErrorUnexpectedReply},
};

// FTP::login's replies to USER (331 asks for the password) and to PASS.
const FTP::ReplyRule kLoginUserReplies[] = {
    {200, 0},
    {230, 0},
    {231, 0},
    {332, kFTPErrorUnexpectedReply},
    {530, kFTPErrorUserRefused},
    {421, kFTPErrorServiceNotAvailable},
    {FTP::kAnyReply, kFTPErrorUnexpectedReply},
};
// A 331 here would be a second request for the password just sent, so it is an error and not a
// reason to send it again.
const FTP::ReplyRule kLoginPassReplies[] = {
    {200, 0},
    {230, 0},
    {231, 0},
    {331, kFTPErrorUnexpectedReply},
    {332, kFTPErrorAccountNeeded},
    {530, kFTPErrorLoginIncorrect},
    {421, kFTPErrorServiceNotAvailable},
    {FTP::kAnyReply, kFTPErrorUnexpectedReply},  // kFTPErrorPasswordNeeded when no password was given
};

}  // namespace

// While the command is still under way its waiting status is passed on as it is. Only a complete
// reply is looked up in the table and ends the step.
SInt16 FTP::acct(const char* account) {
  SInt16 status = command_step(fAcctStep, "ACCT ", account, true);
  if (status != 0) return status;
  return finish(fAcctStep, reply_status(kAcctReplies));
}

// Logs in with USER and PASS on a connection that is already open. Unlike connect_and_login it
// does not dial or redial, probe for security, warn about clear text or ask for features; a
// failure is simply returned. Each return through finish closes the operation, while
// kProtocolWaiting keeps the step for the next call.
SInt16 FTP::login(const char* user, const char* password) {
  using S = LoginCommandStep;
  StepCounter<S>& step = fLoginCommandsStep;
  for (;;) {
    switch (step.get()) {
      case S::kSendUser: {
        // An answer left from an earlier log-in must not be taken for this one's password.
        fChallengeAnswer.reset();
        copyCStringBounded(fLoginText, UserOrAnonymous(user), sizeof fLoginText);
        SInt16 status = send_login_text("USER ");
        if (status != 0) return finish(step, status);
        step = S::kUserReply;
        break;
      }
      case S::kUserReply:
      case S::kPassReply: {
        SInt16 status = get_reply();
        if (status == kLineIncomplete) return kProtocolWaiting;
        if (status != 0) return finish(step, status);
        // Both replies are read by the same code, and the step tells which table applies. Only a
        // 331 after USER leads on to the password.
        if (step == S::kUserReply) {
          if (fReplyCode == 331) {
            step = S::kSendPass;
            break;
          }
          return finish(step, reply_status(kLoginUserReplies));
        }
        const ReplyRule& rule = reply_rule(kLoginPassReplies);
        // The missing password is blamed only for replies that no other row names; a 530 still
        // comes back as an incorrect log-in.
        if (rule.reply == kAnyReply && password[0] == '\0') return finish(step, kFTPErrorPasswordNeeded);
        return finish(step, rule.status);
      }
      case S::kSendPass: {
        // After a challenge prompt its answer stands for the password.
        const char* text = fChallengeAnswer && fChallengeAnswer->answered ? fChallengeAnswer->text.c_str() : password;
        // Here the exact IsAnonymous test is used, so "anonymous2" without a password does not get
        // the default one.
        if (text[0] == '\0' && IsAnonymous(user)) {
          copyCStringBounded(fLoginText, default_anonymous_password().c_str(), sizeof fLoginText);
        } else if (std::strcmp(text, kOTPMarker) == 0) {
          // The prompt shows the reply to USER. The answer is picked up when this step is entered
          // again after the wait.
          if (!show_challenge_prompt()) return finish(step, kFTPErrorNoChallengePrompt);
          step = S::kChallengeWait;
          break;
        } else if (text[0] == '\0' && (fRequestedMechanism == 1 || fRequestedMechanism == 2)) {
          copyCStringBounded(fLoginText, SecurityLoginPassword.Get().c_str(), sizeof fLoginText);
        } else {
          copyCStringBounded(fLoginText, text, sizeof fLoginText);
        }
        // Done only now, because text may point into the answer until it has been copied.
        fChallengeAnswer.reset();
        SInt16 status = send_login_text("PASS ");
        if (status != 0) return finish(step, status);
        step = S::kPassReply;
        break;
      }
      case S::kChallengeWait: {
        if (!fChallengeAnswer) return finish(step, kProtocolBadStep);
        if (!fChallengeAnswer->answered) {
          cancel_wake();
          return kProtocolWaiting;
        }
        // The prompt ended without an answer. It is dropped at once, so that the next log-in
        // starts without it.
        if (SInt16 cancelled = fChallengeAnswer->result) {
          fChallengeAnswer.reset();
          return finish(step, cancelled);
        }
        // The answer stays in fChallengeAnswer for the PASS step to read. The caller's password is
        // const here and is left alone, unlike in login_challenge_wait.
        step = S::kSendPass;
        break;
      }
      default: return finish(step, kProtocolBadStep);
    }
  }
}
