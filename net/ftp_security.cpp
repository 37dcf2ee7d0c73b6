// RFC 2228 security of an FTP session with GSS-API (Kerberos 5): the ADAT
// exchange of the log-in, protected command lines (MIC, ENC, CONF) and
// protected replies (631, 632, 633), and the protection buffer size.
#include "net/ftp_security.h"
#include "net/FTP.h"
#include "net/SecurityWarning.h"

#include "core/Base64.h"
#include "core/LocalizedText.h"
#include "core/StringUtilities.h"
#include "core/Transcript.h"
#include "prefs/PreferenceStoragePolicy.h"
#include "prefs/Preferences.h"
#include "remote/HostAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <boost/format.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

// Sets up and uses the security context of an FTP control connection. sec_send_first_adat clears
// any old context and sends the opening token, sec_send_next_adat answers the server's further
// tokens, and sec_accept_final_adat refuses a GSS-API log-in whose context is not complete. After
// that sec_protect_command seals commands, sec_reply_getline opens replies and
// sec_set_payload_size finds how much plain data fits a block. Handles and decoded text live in
// FTPSecurityState, the protection levels in FTP itself. Mechanism 2 goes to KClient and the
// others to GSS-API, chosen by fRequestedMechanism during the exchange and by fSecurityMechanism
// afterwards.
Preference<std::string> SecurityLoginPassword(CoreFoundationPreferenceStorage<std::string>("SecurityLoginPassword"),
                                              ConstantDefaultPreferenceStorage<std::string>("Plan kept very quiet!"),
                                              AlwaysValid<std::string>);

namespace {

// Tokens of commands and replies, and the ADAT data, fit a command line.
constexpr size_t kTokenRoom = 4096;
constexpr size_t kDecodedTextLimit = 8192;

// The service name for a host: "ftp@host" or "host@host", the host cut at
// its first blank (and, for a host given with a port, before the port) and
// lower-cased.
std::string ServiceName(const char* service, const char* host) {
  std::string name = HostAddress(Protocol::FTP, host).GetHost();
  // The cast matters: tolower is undefined for the negative values that bytes above 127 have where
  // char is signed.
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  return std::string(service) + "@" + name;
}

// The Kerberos IV service name: the host's first label only.
std::string KerberosIVServiceName(const char* service, const char* host) {
  // Where there is no blank or dot, find gives npos and substr keeps the whole name.
  // "Mirror.example.org 21" with the service "rcmd" becomes "rcmd.mirror".
  std::string name(host);
  name = name.substr(0, name.find(' '));
  name = name.substr(0, name.find('.'));
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  return std::string(service) + "." + name;
}

// The highest byte goes first, whatever the machine's own order: 0x01020304 is stored as 1, 2, 3,
// 4.
void PutAddress(UInt32 address, UInt8* bytes) {
  bytes[0] = UInt8(address >> 24);
  bytes[1] = UInt8(address >> 16);
  bytes[2] = UInt8(address >> 8);
  bytes[3] = UInt8(address);
}

// MIT's header names no IPv6 address type; this is the value the other
// GSS-API libraries give it, and what servers built on them expect.
#ifndef GSS_C_AF_INET6
#define GSS_C_AF_INET6 24
#endif

// One end of the control connection as channel bindings name it: an IPv6
// connection by its 16-byte address, an IPv4 one (also one an IPv6 socket
// carries as a mapped address) by its 4 bytes. bytes holds 16. The address
// type.
OM_uint32 PutBindingAddress(const std::string& text, StreamHost ipv4, UInt8* bytes, size_t* length) {
  in6_addr address;
  // Text that is no IPv6 address, which includes the empty text used without a control connection,
  // fails to parse here and leaves the numeric ipv4 argument to be used.
  if (inet_pton(AF_INET6, text.c_str(), &address) == 1) {
    if (!IN6_IS_ADDR_V4MAPPED(&address)) {
      std::memcpy(bytes, address.s6_addr, 16);
      *length = 16;
      return GSS_C_AF_INET6;
    }
    // A mapped address carries the IPv4 address in its last 4 of 16 bytes, already in network
    // order.
    std::memcpy(bytes, address.s6_addr + 12, 4);
  } else {
    PutAddress(ipv4, bytes);
  }
  *length = 4;
  return GSS_C_AF_INET;
}

std::string MissingLibraryText() {
  return Localize("Kerberos 5 (GSS-API) is not installed on this computer.",
                  "FTP security: the GSS-API library could not be loaded");
}

// The library's words for a status; its number where the library is missing.
std::string StatusText(OM_uint32 status, int type) {
  const GSSAPILibrary* gss = LoadedGSSAPI();
  if (gss == nullptr) return std::to_string(status);
  std::string text;
  OM_uint32 context = 0;
  // The library hands out one message per call and keeps context other than 0 while more follow.
  // If a call fails, the text gathered so far is returned, possibly empty.
  do {
    OM_uint32 minor = 0;
    gss_buffer_desc message = GSS_C_EMPTY_BUFFER;
    if (GSS_ERROR(gss->display_status(&minor, status, type, GSS_C_NO_OID, &context, &message))) break;
    if (!text.empty()) text += "; ";
    text.append(static_cast<const char*>(message.value), message.length);
    ReleaseBuffer(&message);
  } while (context != 0);
  return text;
}

// The data of a reply line "ADAT=..." (the line without its code); false
// when it has none or it is not Base64.
bool ReplyADATData(const char* line, std::vector<UInt8>* data) {
  // Without this prefix data is left untouched.
  if (std::strncmp(line, "ADAT=", 5) != 0) return false;
  std::string text(line + 5);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) text.pop_back();
  // An upper bound for the decoded size: three bytes for each full group of four characters and
  // three more for a remainder. Ten characters get 9 bytes, and the resize below cuts the vector
  // to what was written.
  data->assign(text.size() / 4 * 3 + 3, 0);
  size_t written = 0;
  if (base64Decode(text.data(), text.size(), data->data(), &written) != 0) return false;
  data->resize(written);
  return true;
}

}  // namespace

// ---- State -------------------------------------------------------------------------------------------------------

void FTPSecurityState::BlockReader::Reset() {
  // Puts the reader back to before its first byte. The incoming buffer keeps its memory, and with
  // fill at 0 its old bytes no longer count.
  state = kStart;
  fill = 0;
  plain.clear();
  delivered = 0;
  line.clear();
  discarding = false;
}

// Each handle is set to its empty value after its release, so a second call finds nothing to free.
// sec_reset, the start of an exchange and the destructor all rely on that.
void FTPSecurityState::ReleaseContext() {
  // Whatever is held came from the library, which is therefore loaded.
  OM_uint32 minor = 0;
  if (context != GSS_C_NO_CONTEXT) LoadedGSSAPI()->delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
  context = GSS_C_NO_CONTEXT;
  if (target != GSS_C_NO_NAME) LoadedGSSAPI()->release_name(&minor, &target);
  target = GSS_C_NO_NAME;
  if (credential != GSS_C_NO_CREDENTIAL) LoadedGSSAPI()->release_cred(&minor, &credential);
  credential = GSS_C_NO_CREDENTIAL;
  if (kclient != nullptr) KClientDisposeSession(kclient);
  kclient = nullptr;
}

// Without a context it returns a status that GSS_ERROR recognises, so callers take their usual
// failure path and the library pointer, which may be null then, is not used. minor is cleared
// first because callers pass it on to the error text.
OM_uint32 FTPSecurityState::Wrap(OM_uint32* minor, int conf_req, gss_buffer_t in, int* conf, gss_buffer_t out) const {
  *minor = 0;
  if (context == GSS_C_NO_CONTEXT) return GSS_S_CALL_INACCESSIBLE_READ | GSS_S_NO_CONTEXT;
  return LoadedGSSAPI()->wrap(minor, context, conf_req, GSS_C_QOP_DEFAULT, in, conf, out);
}

OM_uint32 FTPSecurityState::Unwrap(OM_uint32* minor, gss_buffer_t in, gss_buffer_t out, int* conf) const {
  *minor = 0;
  if (context == GSS_C_NO_CONTEXT) return GSS_S_CALL_INACCESSIBLE_READ | GSS_S_NO_CONTEXT;
  return LoadedGSSAPI()->unwrap(minor, context, in, out, conf, nullptr);
}

FTPSecurityState::~FTPSecurityState() {
  ReleaseContext();
  // Decoded replies and data may be secret.
  if (!decoded.empty()) explicit_bzero(decoded.data(), decoded.size());
}

void FTP::SecurityStateDeleter::operator()(FTPSecurityState* state) const { delete state; }

// Creates the state on first use. Code that has to work without creating one, such as sec_reset
// and sec_reply_getline, tests fSec itself instead.
FTPSecurityState& FTP::sec() {
  if (!fSec) fSec.reset(new FTPSecurityState);
  return *fSec;
}

// Empties the state object but keeps it, then returns the session to clear commands and data. The
// requested mechanism, the agreed buffer size and the payload limit are not changed here.
void FTP::sec_reset() {
  if (fSec) {
    fSec->ReleaseContext();
    fSec->service_index = 0;
    fSec->first_call = true;
    fSec->command_conf = 0;
    fSec->decoded.clear();
    fSec->data_reader.Reset();
    fSec->line_reader.Reset();
    fSec->final_block_sent = false;
  }
  fAuthenticated = false;
  fSecurityMechanism = 0;
  fCommandProtLevel = 0;
  fDataProtLevel = 0;
  fReadingProtReply = false;
}

// Level 1 is protected but not private: its blocks are checked for integrity and need not be
// encrypted.
bool FTP::data_private() { return fDataProtLevel == 2 || fDataProtLevel == 3; }

UInt32 FTP::protected_buffer_size() { return fLargestProtectedPayload; }

// True tells the caller to stop: each caller here gives up with an error on true and carries on
// over the weaker protection on false.
bool FTP::sec_warning(SInt16 code) { return security_warning_alert(code, fHostName); }

// ---- GSS-API -------------------------------------------------------------------------------------------------------

std::string FTP::gss_error_text() const {
  // Without a failed call, the failure to name is a missing library, if any.
  if (fGSSMajor == 0) return LoadedGSSAPI() != nullptr ? std::string() : MissingLibraryText();
  std::string major = StatusText(fGSSMajor, GSS_C_GSS_CODE);
  std::string minor = fGSSMinor != 0 ? StatusText(fGSSMinor, GSS_C_MECH_CODE) : std::string();
  // A minor status of 0 has nothing to add, and this form avoids an empty pair of brackets.
  if (minor.empty())
    return (boost::format(Localize("GSS-API error: %1%", "FTP security: a failed GSS-API call; %1% = its status")) %
            major)
        .str();
  return (boost::format(Localize("GSS-API error: %1% (%2%)",
                                 "FTP security: a failed GSS-API call; %1% = its status, %2% = the mechanism's")) %
          major % minor)
      .str();
}

// The codes are stored before the text is built, because gss_error_text reads them from the
// fields. The text replaces the server's in fReplyText, cut to fit. The result is the same for any
// status, so callers can return it directly.
SInt16 FTP::sec_gss_failure(UInt32 major, UInt32 minor, const char* call) {
  fGSSMajor = major;
  fGSSMinor = minor;
  std::string text = gss_error_text();
  transcript_printf("%s: %s\n", call, text.c_str());
  copyCStringBounded(fReplyText, text.c_str(), sizeof fReplyText);
  return kFTPErrorGSSAPI;
}

void FTP::sec_set_channel_bindings() {
  FTPSecurityState& s = sec();
  s.bindings = gss_channel_bindings_struct{};
  // Without a control connection, empty text and address 0 give an IPv4 binding of four zero
  // bytes.
  s.bindings.initiator_addrtype = PutBindingAddress(fControl ? fControl->LocalAddrText() : std::string(),
                                                    fControl ? fControl->LocalAddr() : 0, s.initiator_address,
                                                    &s.bindings.initiator_address.length);
  // The bindings point into arrays of the same state object, so they hold only while that object
  // stays in place.
  s.bindings.initiator_address.value = s.initiator_address;
  s.bindings.acceptor_addrtype = PutBindingAddress(fControl ? fControl->RemoteAddrText() : std::string(),
                                                   fControl ? fControl->RemoteAddr() : 0, s.acceptor_address,
                                                   &s.bindings.acceptor_address.length);
  s.bindings.acceptor_address.value = s.acceptor_address;
  // The bindings belong to a new exchange, which starts again at the first service name with no
  // context.
  s.service_index = 0;
  s.first_call = true;
}

// Produces the next token of the exchange. The first call tries the service "ftp" and then "host",
// each with a new credential, name and context. Later calls continue the context with the server's
// token and do not change names. output_length holds the room on entry and the token's length on
// success.
SInt16 FTP::sec_gss_get_auth_data(const char* host, const UInt8* input, size_t input_length, UInt8* output,
                                  size_t* output_length) {
  FTPSecurityState& s = sec();
  const GSSAPILibrary* gss = LoadedGSSAPI();
  if (gss == nullptr) {
    // As a system without Kerberos: the exchange cannot begin.
    transcript_printf("sec_gss_get_auth_data: no GSS-API library\n");
    copyCStringBounded(fReplyText, MissingLibraryText().c_str(), sizeof fReplyText);
    // With both codes at 0 and no library, gss_error_text reports the missing library, not an
    // older failure.
    fGSSMajor = fGSSMinor = 0;
    return kFTPErrorGSSAPI;
  }
  OM_uint32 major = 0, minor = 0;
  while (s.service_index < 2) {
    gss_buffer_desc in = GSS_C_EMPTY_BUFFER;
    const bool first = s.first_call;
    if (first) {
      // A null name returns the library to its default credential cache. Once per exchange is
      // enough, so the second service name skips it.
      if (s.service_index == 0) gss->krb5_ccache_name(&minor, nullptr, nullptr);
      // An earlier attempt may have left a credential, which the acquisition below would overwrite
      // and leak.
      if (s.credential != GSS_C_NO_CREDENTIAL) gss->release_cred(&minor, &s.credential);
      s.credential = GSS_C_NO_CREDENTIAL;
      major = gss->acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, GSS_C_NO_OID_SET, GSS_C_INITIATE,
                                &s.credential, nullptr, nullptr);
      // Ends the exchange at once: the credential does not depend on the service name, so trying
      // "host" would not help.
      if (GSS_ERROR(major)) return sec_gss_failure(major, minor, "gss_acquire_cred");
      std::string name = ServiceName(s.service_index == 0 ? "ftp" : "host", host);
      transcript_printf("gss_send_tok_buff = %s\n", name.c_str());
      if (s.target != GSS_C_NO_NAME) gss->release_name(&minor, &s.target);
      s.target = GSS_C_NO_NAME;
      // The length includes the terminating zero that data() guarantees after the name.
      gss_buffer_desc name_buffer{name.size() + 1, name.data()};
      major = gss->import_name(&minor, &name_buffer, gss->nt_hostbased_service, &s.target);
      if (GSS_ERROR(major)) {
        // Called for the codes and the text it records; its result is dropped because the second
        // name may still work. first_call is still true, so the next turn prepares everything
        // anew.
        sec_gss_failure(major, minor, "gss_import_name");
        ++s.service_index;
        continue;
      }
      // The first init_sec_context of an attempt needs an empty context handle, since a handle
      // left from before would be continued instead.
      if (s.context != GSS_C_NO_CONTEXT) gss->delete_sec_context(&minor, &s.context, GSS_C_NO_BUFFER);
      s.context = GSS_C_NO_CONTEXT;
    } else {
      in.length = input_length;
      in.value = const_cast<UInt8*>(input);
    }
    // The mutual flag makes the server prove itself too, which sec_accept_final_adat depends on.
    // Delegation of the user's credential is added only when the preference asks for it.
    OM_uint32 flags = GSS_C_MUTUAL_FLAG | GSS_C_REPLAY_FLAG;
    if (ForwardableCredentials.Get()) flags |= GSS_C_DELEG_FLAG;
    gss_channel_bindings_t bindings = UseGSSChannelBindings.Get() ? &s.bindings : GSS_C_NO_CHANNEL_BINDINGS;
    gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
    major = gss->init_sec_context(&minor, s.credential, &s.context, s.target, GSS_C_NO_OID, flags, 0, bindings,
                                  first ? GSS_C_NO_BUFFER : &in, nullptr, &out, nullptr, nullptr);
    fGSSMajor = major;
    fGSSMinor = minor;
    // GSS_ERROR is false both for a complete context and for one that needs another token, so both
    // return 0. The difference stays in fGSSMajor, where sec_accept_final_adat looks for it.
    if (!GSS_ERROR(major)) {
      s.first_call = false;
      // A token cut to the room would be useless to the server, so it is refused whole.
      if (out.length > *output_length) {
        ReleaseBuffer(&out);
        transcript_printf("gss_init_sec_context: the token does not fit\n");
        return kFTPErrorGSSAPI;
      }
      if (out.length > 0) std::memcpy(output, out.value, out.length);
      *output_length = out.length;
      ReleaseBuffer(&out);
      return 0;
    }
    ReleaseBuffer(&out);
    sec_gss_failure(major, minor, "gss_init_sec_context");
    // A server's answer that does not verify ends the exchange: trying
    // another service name then would take a new context for a proven one.
    if (!first) return kFTPErrorGSSAPI;
    transcript_printf("release 2\n");
    transcript_printf("service %d\n", s.service_index);
    if (s.credential != GSS_C_NO_CREDENTIAL) gss->release_cred(&minor, &s.credential);
    s.credential = GSS_C_NO_CREDENTIAL;
    // The next turn takes "host" with first_call true, so it builds its own credential, name and
    // context. After the second name the loop ends and the failure recorded last stands.
    ++s.service_index;
    s.first_call = true;
  }
  return kFTPErrorGSSAPI;
}

SInt16 FTP::sec_krbv4_get_auth_data(const char* host, const UInt8* input, size_t input_length, UInt8* output,
                                    size_t* output_length) {
  FTPSecurityState& s = sec();
  if (!s.first_call) return SInt16(KClientVerifyProtectedServiceReply(s.kclient, input, UInt32(input_length)));
  while (s.service_index < 2) {
    std::string name = KerberosIVServiceName(s.service_index == 0 ? "ftp" : "rcmd", host);
    transcript_printf("sec_krbv4_get_auth_data() krbv4_service_name = %s\n", name.c_str());
    KClientPrincipal principal = nullptr;
    OSStatus status = KClientV4StringToPrincipal(name.c_str(), &principal);
    // Each step runs only if the one before succeeded, and the principal is disposed of on either
    // outcome.
    if (status == 0) status = KClientSetServerPrincipal(s.kclient, principal);
    // Set again on each turn, because the ticket call writes the length it used back into it.
    UInt32 length = UInt32(*output_length);
    if (status == 0) status = KClientGetTicketForService(s.kclient, 0, output, &length);
    if (principal != nullptr) KClientDisposePrincipal(principal);
    if (status == 19476) {
      s.first_call = false;
      return SInt16(status);
    }
    if (status == 0) {
      *output_length = length;
      s.first_call = false;
      return 0;
    }
    // The other service name cannot help where Kerberos itself is not installed.
    if (status == kcErrNotInstalled) return SInt16(status);
    ++s.service_index;
  }
  return kFTPErrorGSSAPI;
}

// ---- The log-in's ADAT exchange ---------------------------------------------------------------------------

SInt16 FTP::sec_send_first_adat() {
  FTPSecurityState& s = sec();
  // The old context goes first, then the bindings are taken from the present control connection.
  // sec_set_channel_bindings also goes back to the first service name.
  s.ReleaseContext();
  sec_set_channel_bindings();
  // Keeps a failure of an earlier log-in from turning up in gss_error_text.
  fGSSMajor = fGSSMinor = 0;
  s.fresh_token_sent = false;
  s.first_call = true;
  return sec_send_next_adat(false);
}

SInt16 FTP::sec_send_next_adat(bool fresh) {
  FTPSecurityState& s = sec();
  std::vector<UInt8> input;
  if (fresh) {
    // One restart is allowed per exchange, as sec_send_first_adat alone clears this flag. Without
    // the limit, a server that keeps refusing could keep the exchange going for ever.
    if (s.fresh_token_sent) return kFTPErrorGSSAPI;
    s.fresh_token_sent = true;
    // Makes the GSS-API call below drop its context and begin again without input, still with the
    // service name reached so far.
    s.first_call = true;
  } else if (!s.first_call && !ReplyADATData(fReplyLine, &input)) {
    // In the middle of an exchange the server has to supply a token. The first call and a fresh
    // start have none to read.
    return kFTPErrorUnexpectedReply;
  }
  std::vector<UInt8> token(kTokenRoom);
  size_t token_length = token.size();
  SInt16 status =
      fRequestedMechanism == 2
          ? sec_krbv4_get_auth_data(fCanonicalHostName, input.data(), input.size(), token.data(), &token_length)
          : sec_gss_get_auth_data(fCanonicalHostName, input.data(), input.size(), token.data(), &token_length);
  if (status != 0) return status;
  std::vector<char> text(kLineSize + 1);
  size_t written = 0;
  // Five characters are held back for "ADAT ", so the whole command stays within kLineSize. The
  // extra byte in text is for the terminating zero.
  OSStatus encoded = base64Encode(token.data(), token_length, kLineSize - 5, text.data(), &written);
  if (encoded != 0) return SInt16(encoded);
  text[written] = '\0';
  return send_ftp_cmd("ADAT ", text.data());
}

SInt16 FTP::sec_accept_final_adat() {
  FTPSecurityState& s = sec();
  std::vector<UInt8> input;
  bool has_data = ReplyADATData(fReplyLine, &input);
  // ReplyADATData returns false both for a missing token and for an unreadable one. A missing one
  // may be acceptable, so the prefix is tested again to refuse just the unreadable one.
  if (std::strncmp(fReplyLine, "ADAT=", 5) == 0 && !has_data) return kFTPErrorUnexpectedReply;
  if (fRequestedMechanism == 2) {
    SInt16 status = SInt16(KClientVerifyProtectedServiceReply(s.kclient, input.data(), UInt32(input.size())));
    if (status != 0) transcript_printf("sec_krbv4_get_auth_data returns %d\n", int(status));
    return status;
  }
  if (has_data) {
    std::vector<UInt8> token(kTokenRoom);
    size_t token_length = token.size();
    // Run for its effect on the context and on fGSSMajor; a token it produces is not sent.
    SInt16 status = sec_gss_get_auth_data(fCanonicalHostName, input.data(), input.size(), token.data(), &token_length);
    if (status != 0) {
      transcript_printf("sec_gss_get_auth_data returns %d\n", int(status));
      return status;
    }
  }
  // The server's word alone does not authenticate it: the context must be
  // complete, its mutual authentication done.
  if (fGSSMajor != GSS_S_COMPLETE) {
    transcript_printf("sec_gss_get_auth_data: the security context is not complete\n");
    copyCStringBounded(fReplyText,
                       Localize("The server ended the security exchange before it had proved who it is.",
                                "FTP security: 235 before the GSS-API context was complete")
                           .c_str(),
                       sizeof fReplyText);
    return kFTPErrorGSSAPI;
  }
  return 0;
}

// ---- Protected commands ---------------------------------------------------------------------------------------

SInt16 FTP::sec_protect_command(const char* line, std::string* wire) {
  if (fCommandProtLevel == 0) {
    *wire = line;
    return 0;
  }
  static const char* const kPrefix[] = {"", "MIC ", "ENC ", "CONF "};
  // The clamp keeps an odd level inside the table. Level 1 gives "MIC ", 2 gives "ENC " and 3
  // gives "CONF ".
  const char* prefix = kPrefix[std::clamp(fCommandProtLevel, SInt32(1), SInt32(3))];
  const size_t length = std::strlen(line);
  std::vector<UInt8> token;
  if (fSecurityMechanism == 2) {
    FTPSecurityState& s = sec();
    token.resize(length + 31);
    UInt32 out_length = UInt32(token.size());
    OSStatus status = (fCommandProtLevel & 2) != 0
                          ? KClientEncrypt(s.kclient, line, UInt32(length), token.data(), &out_length)
                          : KClientProtectIntegrity(s.kclient, line, UInt32(length), token.data(), &out_length);
    if (status != 0) return SInt16(status);
    token.resize(out_length);
  } else {
    FTPSecurityState& s = sec();
    const int want_conf = fCommandProtLevel == 2 || fCommandProtLevel == 3;
    gss_buffer_desc in{length, const_cast<char*>(line)};
    gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
    int conf = 0;
    OM_uint32 minor = 0;
    OM_uint32 major = s.Wrap(&minor, want_conf, &in, &conf, &out);
    if (GSS_ERROR(major)) {
      ReleaseBuffer(&out);
      return sec_gss_failure(major, minor, "gss_wrap");
    }
    // Remembered because sec_reply_getline, under the strict preference, compares the encryption
    // of replies with that of the last command.
    s.command_conf = conf;
    // Any difference counts, also encryption that was not asked for at level 1. On true, the token
    // is released and the command is not sent.
    if (conf != want_conf && sec_warning(kFTPErrorNotConfidential)) {
      ReleaseBuffer(&out);
      return kFTPErrorNotConfidential;
    }
    token.assign(static_cast<UInt8*>(out.value), static_cast<UInt8*>(out.value) + out.length);
    ReleaseBuffer(&out);
  }
  // A token that does not fit the line is refused whole: a cut one could
  // not be read by the server.
  const size_t room = kLineSize - std::strlen(prefix);
  std::vector<char> text(room + 1);
  size_t written = 0;
  OSStatus encoded = base64Encode(token.data(), token.size(), room, text.data(), &written);
  // Wiped before the result is looked at, so that both outcomes are covered: an integrity token
  // can carry the command, perhaps a password, in readable form.
  explicit_bzero(token.data(), token.size());
  if (encoded != 0) return kFTPErrorCommandTooLong;
  // wire is written only on success, so a failed call leaves the caller's string as it was.
  wire->assign(prefix);
  wire->append(text.data(), written);
  return 0;
}

// ---- Protected replies ------------------------------------------------------------------------------------------

SInt16 FTP::sec_reply_getline(char* buffer, size_t room) {
  // A protected line from the server is not returned itself: its text goes into decoded and the
  // loop comes round to hand out the first line of it. The buffer must hold room + 1 bytes.
  for (;;) {
    // 1. A line of a protected reply already decoded.
    if (fSec && !fSec->decoded.empty()) {
      std::string& decoded = fSec->decoded;
      // If decoded holds "230-A\r\n230 B\n", this call returns "230-A" and the next one "230 B",
      // without reading from the server in between.
      size_t line_feed = decoded.find('\n');
      if (line_feed != std::string::npos) {
        size_t length = line_feed;
        if (length > 0 && decoded[length - 1] == '\r') --length;
        bool too_long = length > room;
        copyCStringBounded(buffer, decoded.substr(0, std::min(length, room)).c_str(), room + 1);
        // Wiped before the erase, which shifts the rest down but does not clear the bytes it
        // frees. A line too long for the buffer loses its tail here, as the whole line is removed.
        explicit_bzero(decoded.data(), line_feed + 1);
        decoded.erase(0, line_feed + 1);
        return too_long ? SInt16(kLineTooLong) : SInt16(0);
      }
    }
    // 2. The next line from the server.
    char line[kLineSize + 1];
    OSErr status = fControl->Getline(line, kLineSize);
    if (status != 0) {
      // The caller gets the beginning of the line, and no attempt is made to decode it, since a
      // cut token could not be opened.
      if (status == kLineTooLong) copyCStringBounded(buffer, line, room + 1);
      return status;
    }
    const bool protected_line =
        (std::strncmp(line, "631", 3) == 0 || std::strncmp(line, "632", 3) == 0 || std::strncmp(line, "633", 3) == 0) &&
        (line[3] == ' ' || line[3] == '-');
    // 3. A plain reply.
    if (!protected_line) {
      // Once commands are protected, a reply in the clear could have come from anyone on the path,
      // so it is accepted only if the warning lets it through.
      if (fCommandProtLevel != 0) {
        transcript_printf("%s\n", line);
        if (sec_warning(kFTPErrorNotSecure)) return kFTPErrorNotSecure;
      }
      if (fSec && !fSec->decoded.empty()) return kFTPErrorUnexpectedReply;
      copyCStringBounded(buffer, line, room + 1);
      return 0;
    }
    // Tests fSec directly, as sec() would create an empty state. With neither a context nor a
    // KClient session there is nothing to open the token with.
    if (!fSec || (fSec->context == GSS_C_NO_CONTEXT && fSec->kclient == nullptr)) {
      transcript_printf("A protected reply came before any security exchange: %.3s\n", line);
      return kFTPErrorUnexpectedReply;
    }
    FTPSecurityState& s = *fSec;
    const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    // 4. Protection weaker than asked for.
    bool insufficient = StrictCheckProtLevel.Get() ? (code == 632 && (fCommandProtLevel & 1) != 0) ||
                                                         (code == 631 && (fCommandProtLevel & 2) != 0)
                                                   : code == 631 && (fDataProtLevel & 2) != 0 && !fReadingProtReply;
    // Under the strict preference the command level decides: 631 is too weak at levels 2 and 3,
    // and 632 at levels 1 and 3, so level 3 is content with 633 alone. Otherwise just a 631
    // counts, and only while data is private and fReadingProtReply is false.
    if (insufficient && sec_warning(kFTPErrorNotSecure)) return kFTPErrorNotSecure;
    // 5. The token.
    const char* text = line + 4;
    std::vector<UInt8> token(std::strlen(text) / 4 * 3 + 3);
    size_t token_length = 0;
    if (base64Decode(text, std::strlen(text), token.data(), &token_length) != 0) {
      transcript_printf("A protected reply's data is not Base64\n");
      return kFTPErrorUnexpectedReply;
    }
    // 6. Its plain text.
    std::string plain;
    if (fSecurityMechanism == 2) {
      if (code == 633) return kFTPErrorUnexpectedReply;
      UInt32 offset = 0, length = 0;
      // 632 carries an encrypted reply and 631 one that is only protected against change. The
      // plain text is then found inside token at offset.
      OSStatus result = code == 632
                            ? KClientDecrypt(s.kclient, token.data(), UInt32(token_length), &offset, &length)
                            : KClientVerifyIntegrity(s.kclient, token.data(), UInt32(token_length), &offset, &length);
      if (result != 0) return SInt16(result);
      plain.assign(reinterpret_cast<char*>(token.data()) + offset, length);
    } else {
      gss_buffer_desc in{token_length, token.data()};
      gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
      int conf = 0;
      OM_uint32 minor = 0;
      OM_uint32 major = s.Unwrap(&minor, &in, &out, &conf);
      if (GSS_ERROR(major)) {
        ReleaseBuffer(&out);
        return sec_gss_failure(major, minor, "gss_unwrap");
      }
      plain.assign(static_cast<char*>(out.value), std::min<size_t>(out.length, kTokenRoom));
      // The library's copy is cleared before it is given back, since the release need not do so.
      explicit_bzero(out.value, out.length);
      ReleaseBuffer(&out);
      if (StrictCheckProtLevel.Get() && conf != s.command_conf && sec_warning(kFTPErrorNotSecure))
        return kFTPErrorNotSecure;
    }
    // 7. Kept for step 1, each decoded text ending its last line.
    if (s.decoded.size() + plain.size() + 1 > kDecodedTextLimit) return kFTPErrorUnexpectedReply;
    s.decoded += plain;
    // Guarantees that step 1 finds a line end. Decoded text is thus handed out completely before
    // another line is read from the server.
    s.decoded += '\n';
    explicit_bzero(plain.data(), plain.size());
  }
}

// ---- Protection buffer size -----------------------------------------------------------------------------------

SInt16 FTP::sec_set_payload_size() {
  if (fSecurityMechanism == 2) {
    // Takes off the 31 bytes a KClient token may grow by: an agreed size of 1024 leaves 993. At 31
    // or less the limit is 0, and sec_upload refuses any data.
    fLargestProtectedPayload = fAgreedBufferSize > 31 ? fAgreedBufferSize - 31 : 0;
    return 0;
  }
  if (!fSec || fSec->context == GSS_C_NO_CONTEXT) {
    fLargestProtectedPayload = 0;
    return kFTPErrorGSSAPI;
  }
  // The answer, largest, is the longest plain text whose wrapped token still fits the agreed
  // buffer. It is asked for with encryption on, as the data blocks are wrapped that way.
  OM_uint32 minor = 0, largest = 0;
  // The context exists: the library is loaded.
  OM_uint32 major =
      LoadedGSSAPI()->wrap_size_limit(&minor, fSec->context, 1, GSS_C_QOP_DEFAULT, fAgreedBufferSize, &largest);
  fGSSMajor = major;
  fGSSMinor = minor;
  if (major != GSS_S_COMPLETE) {
    // A limit left from an earlier context could let through blocks that are too long, while 0
    // makes sec_upload refuse data.
    fLargestProtectedPayload = 0;
    return sec_gss_failure(major, minor, "gss_wrap_size_limit");
  }
  fLargestProtectedPayload = largest;
  return 0;
}
