// FTP data connections: the transfer type, passive (PASV, EPSV) and active
// (PORT) connections, closing them and aborting a transfer.
#include "net/FTP.h"

#include "core/NumberUtilities.h"
#include "net/CStreamOTSOCKS.h"
#include "net/StreamTranscript.h"
#include "platform/OSUtils/OSUtils.h"
#include "platform/OpenTransport/OpenTransport.h"
#include "prefs/Preferences.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

// Each operation here is a resumable state machine: it keeps its position in a step field, returns
// kProtocolWaiting when the network has nothing more to give, and goes on from that step when
// called again. data_setup_step drives a transfer's start and calls open_data_connection, which
// paces, protects, and then either asks the server for an address through epsv or pasv, or listens
// and announces itself through port. fDataLogic picks the mode and is told of failures, so that
// attempt_retry and abort_attempt can ask it whether another attempt is worth making. The parsers
// at the top turn reply text into an address and a port, and abort brings the control connection
// back to a state with no replies outstanding.
constexpr UInt32 kAbortWait = 900;  // ticks: 15 seconds for the replies after ABOR
constexpr int kListenAttempts = 100;

std::string DottedQuad(UInt32 address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(address >> 24), unsigned((address >> 16) & 0xFF),
                unsigned((address >> 8) & 0xFF), unsigned(address & 0xFF));
  return text;
}

bool IsIPv6Text(const std::string& address) { return address.find(':') != std::string::npos; }

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }
bool IsAlnumChar(char c) { return IsDigitChar(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// One decimal number of digits only, at most max; p moves past it. A sign,
// a letter or an overflow makes it no number.
bool ReadDecimal(const char*& p, UInt32 max, UInt32* value) {
  if (!IsDigitChar(*p)) return false;
  UInt32 n = 0;
  for (; IsDigitChar(*p); ++p) {
    n = n * 10 + UInt32(*p - '0');
    // Checking after every digit keeps n from wrapping: with max at 65535 the next product is at
    // most 655359, well inside 32 bits. On failure *value is left alone.
    if (n > max) return false;
  }
  *value = n;
  return true;
}

// "h1,h2,h3,h4,p1,p2", in parentheses or after the first digit of the text.
// Only six plain numbers of 0 to 255 are read as an address and port: a
// reply whose fields are not numbers is refused rather than guessed at.
bool ParsePassiveAddress(const char* text, UInt32* address, UInt16* port) {
  const char* p = std::strchr(text, '(');
  if (p != nullptr) {
    ++p;
  } else {
    p = text;
    while (*p != '\0' && !IsDigitChar(*p)) ++p;
    // Without a parenthesis the scan stops at the first digit, which would silently drop a sign
    // before it; "-10,0,0,1,4,1" must not be read as 10.0.0.1.
    if (p > text && (p[-1] == '-' || p[-1] == '+')) return false;
  }
  UInt32 n[6];
  for (int i = 0; i < 6; ++i) {
    if (i > 0) {
      while (*p == ' ') ++p;
      if (*p != ',') return false;
      ++p;
      while (*p == ' ') ++p;
    }
    if (!ReadDecimal(p, 255, &n[i])) return false;
  }
  // A seventh field or a letter stuck to the last number means the text is not the expected six
  // numbers. A closing parenthesis, a period or the end of the text is accepted.
  if (IsAlnumChar(*p) || *p == ',') return false;
  // The port comes as high byte, then low byte: "19,137" is 19 * 256 + 137 = 5001. Two fields of
  // at most 255 cannot exceed 65535, so the narrowing below loses nothing. The outputs are written
  // only after this last check, so a refused reply leaves them as they were.
  UInt32 value = n[4] * 256 + n[5];
  if (value == 0) return false;
  *address = (n[0] << 24) | (n[1] << 16) | (n[2] << 8) | n[3];
  *port = UInt16(value);
  return true;
}

// "(<d><proto><d><address><d><port><d>)" of an EPSV reply, the delimiter
// <d> being any printable character but a digit. An empty address means
// the control connection's peer (*address_given false).
bool ParseExtendedPassive(const char* text, bool* address_given, UInt32* address, UInt16* port) {
  const char* p = std::strchr(text, '(');
  if (p == nullptr) p = text;
  // An empty text has no second character, so this test must come before p[1] is read.
  if (p[0] == '\0') return false;
  const char delimiter = p[1];
  // The lower bound also turns away the terminator and, where char is signed, bytes above 127. A
  // digit as delimiter would make the end of the port ambiguous.
  if (delimiter <= ' ' || delimiter > '~' || IsDigitChar(delimiter)) return false;
  p += 2;
  // The network protocol: none named, or 1 (IPv4).
  if (*p != delimiter) {
    UInt32 protocol = 0;
    // An EPSV reply such as "(|||6446|)" skips this test because its protocol field is empty; it
    // then has no address either and yields port 6446. Protocol 2, IPv6, is refused, since the
    // address parsed below has room for four bytes only.
    if (!ReadDecimal(p, 65535, &protocol) || protocol != 1 || *p != delimiter) return false;
  }
  ++p;
  *address_given = *p != delimiter;
  if (*address_given) {
    UInt32 n[4];
    for (int i = 0; i < 4; ++i) {
      // The dot is consumed by the comparison itself, so ReadDecimal starts on the first digit of
      // the next field.
      if (i > 0 && *p++ != '.') return false;
      if (!ReadDecimal(p, 255, &n[i])) return false;
    }
    if (*p != delimiter) return false;
    *address = (n[0] << 24) | (n[1] << 16) | (n[2] << 8) | n[3];
  }
  ++p;
  UInt32 value = 0;
  // The closing delimiter is required, so a reply cut off in the middle of the port is refused
  // instead of giving a shorter, wrong number.
  if (!ReadDecimal(p, 65535, &value) || value == 0 || *p != delimiter) return false;
  *port = UInt16(value);
  return true;
}

}  // namespace

// The switch has no default, which lets a compiler warn when a new step is added without a name.
// The return after it covers a value outside the enumeration.
const char* step_name(FTP::TypeStep step) {
  switch (step) {
    case FTP::TypeStep::kSendType: return "send TYPE";
    case FTP::TypeStep::kTypeReply: return "TYPE reply";
    case FTP::TypeStep::kMacb: return "MACB";
  }
  return "?";
}

const char* step_name(FTP::OpenDataStep step) {
  switch (step) {
    case FTP::OpenDataStep::kPacing: return "pacing";
    case FTP::OpenDataStep::kPassiveConnect: return "passive connect";
    case FTP::OpenDataStep::kAnnounce: return "announce";
    case FTP::OpenDataStep::kMode: return "mode";
    case FTP::OpenDataStep::kPassiveWait: return "passive wait";
    case FTP::OpenDataStep::kPassiveRequest: return "passive request";
    case FTP::OpenDataStep::kActiveListen: return "active listen";
    case FTP::OpenDataStep::kProtection: return "protection";
    case FTP::OpenDataStep::kPort: return "PORT";
  }
  return "?";
}

const char* step_name(FTP::AbortStep step) {
  switch (step) {
    case FTP::AbortStep::kInterrupt: return "interrupt";
    case FTP::AbortStep::kSendAbor: return "send ABOR";
    case FTP::AbortStep::kAborReplies: return "ABOR replies";
  }
  return "?";
}

// Returns a local port from the user's range, or 0 when the range sets no limit or cannot be used:
// the full 1024 to 65535, a minimum above the maximum, or a bound below 1024. With equal bounds
// each call gives the same port.
UInt16 pick_random_port() {
  UInt16 minimum = DataPortMin.Get();
  UInt16 maximum = DataPortMax.Get();
  if (minimum == 1024 && maximum == 65535) return 0;
  if (minimum > maximum || minimum < 1024 || maximum < 1024) return 0;
  if (minimum == maximum) return minimum;
  // Static, so it is seeded once and successive calls continue one sequence; the listening loop
  // relies on getting different ports when it tries again.
  static std::mt19937 generator{std::random_device{}()};
  UInt32 r = std::uniform_int_distribution<UInt32>(0, 65535)(generator);
  // The + 1 makes the maximum reachable. For 50000 to 50099 the width is 100, so r = 12345 gives
  // 50000 + 45 = 50045.
  return UInt16(minimum + r % (UInt32(maximum) - minimum + 1));
}

// ---- Transfer type ---------------------------------------------------------------------------------------

SInt16 FTP::type(bool binary, bool macbinary) {
  StepCounter<TypeStep>& step = fTypeStep;
  for (;;) {
    switch (step) {
      case TypeStep::kSendType: {
        if (!fTypeMustBeSent && fTypeIsBinary == binary && !fMacbMustBeSent && fMacbModeOn == macbinary) return 0;
        // Binary is asked for as "TYPE L 8" first, unless the preference calls for image type or
        // this server has refused it before; then it is "TYPE I".
        const char* command = !binary ? "TYPE A" : (!fTypeL8Refused && !UseTypeImage.Get()) ? "TYPE L 8" : "TYPE I";
        SInt16 status = send_ftp_cmd(command, nullptr);
        if (status != 0) return finish(step, status);
        // Until the reply arrives the server's type is uncertain. If the exchange breaks off here,
        // the flag makes the next call send TYPE again instead of trusting fTypeIsBinary.
        fTypeMustBeSent = true;
        step = TypeStep::kTypeReply;
        break;
      }
      case TypeStep::kTypeReply: {
        SInt16 status = get_reply();
        if (status == kLineIncomplete) return kProtocolWaiting;
        if (status != 0) return finish(step, status);
        switch (fReplyCode) {
          case 200:
            fTypeIsBinary = binary;
            fTypeMustBeSent = false;
            // For this server type a TYPE command makes the remembered MACB state unreliable, so
            // MACB is sent again even when the mode seems right.
            if (fServerType == kServerAppleShareIP) fMacbMustBeSent = true;
            if (binary && (fMacbMustBeSent || fMacbModeOn != macbinary)) {
              // The break leaves only the inner switch; the one after it leaves the outer switch,
              // and the loop then runs the new step in the same call.
              step = TypeStep::kMacb;
              break;
            }
            return finish(step, 0);
          case 500:
          case 504:
            // Setting fTypeL8Refused makes the next pass choose "TYPE I" and makes this condition
            // false, so a second 500 or 504 ends in an error and the loop cannot repeat forever.
            if (binary && !fTypeL8Refused && !UseTypeImage.Get()) {
              fTypeL8Refused = true;
              step = TypeStep::kSendType;
              break;
            }
            return finish(step, kFTPErrorUnexpectedReply);
          case 421: return finish(step, kFTPErrorServiceNotAvailable);
          default: return finish(step, kFTPErrorUnexpectedReply);
        }
        break;
      }
      // The type was already recorded at the 200 reply, so a failure of MACB is returned without
      // undoing it.
      case TypeStep::kMacb: {
        SInt16 status = macb(macbinary);
        if (status == kProtocolWaiting) return status;
        return finish(step, status);
      }
      default: return finish(step, kProtocolBadStep);
    }
  }
}

// ---- Data-connection commands --------------------------------------------------------------------------

SInt16 FTP::port(UInt32 address, UInt16 port) {
  StepCounter<CommandStep>& step = fPortStep;
  if (step == CommandStep::kSendCommand) {
    // The longest IPv6 text is 45 characters, so the EPRT form needs at most 56 bytes with its
    // delimiters, a five-digit port and the terminator.
    char argument[96];
    std::string local = fControl ? fControl->LocalAddrText() : std::string();
    SInt16 status;
    if (IsIPv6Text(local)) {
      // PORT can only name an IPv4 address; over IPv6 the same request is EPRT.
      std::snprintf(argument, sizeof argument, "|2|%s|%u|", local.c_str(), unsigned(port));
      status = send_ftp_cmd("EPRT ", argument);
    } else {
      std::snprintf(argument, sizeof argument, "%d,%d,%d,%d,%d,%d", int(address >> 24), int((address >> 16) & 0xFF),
                    int((address >> 8) & 0xFF), int(address & 0xFF), int(port >> 8), int(port & 0xFF));
      status = send_ftp_cmd("PORT ", argument);
    }
    if (status != 0) return finish(step, status);
    step = CommandStep::kReadReply;
  } else if (step != CommandStep::kReadReply) {
    return finish(step, kProtocolBadStep);
  }
  // Reached both right after sending and on later calls. While the line is incomplete the step
  // stays at kReadReply, so waiting does not send the command twice.
  SInt16 status = get_reply();
  if (status == kLineIncomplete) return kProtocolWaiting;
  if (status != 0) return finish(step, status);
  switch (fReplyCode) {
    case 200:
    case 220:
    case 250: return finish(step, 0);
    case 421: return finish(step, kFTPErrorServiceNotAvailable);
    default: return finish(step, kFTPErrorUnexpectedReply);
  }
}

// command_step sends the command and collects the reply over as many calls as it takes; its
// nonzero results, waiting included, go straight back to the caller. The address and port are
// meaningful only when this returns 0.
SInt16 FTP::pasv(UInt32* address, UInt16* port) {
  SInt16 status = command_step(fPasvStep, "PASV", nullptr, false);
  if (status != 0) return status;
  if (fReplyCode == 421) return finish(fPasvStep, kFTPErrorServiceNotAvailable);
  if (fReplyCode != 227 || !ParsePassiveAddress(fReplyText, address, port))
    return finish(fPasvStep, kFTPErrorUnexpectedReply);
  return finish(fPasvStep, 0);
}

// Needs a control connection, because a reply that names no address is completed with
// RemoteAddr(). open_data_connection checks for one before it gets here.
SInt16 FTP::epsv(UInt32* address, UInt16* port) {
  SInt16 status = command_step(fEpsvStep, "EPSV", nullptr, false);
  if (status != 0) return status;
  if (fReplyCode == 421) return finish(fEpsvStep, kFTPErrorServiceNotAvailable);
  if (fReplyCode == 227) {
    // Answered as PASV would be.
    if (!ParsePassiveAddress(fReplyText, address, port)) return finish(fEpsvStep, kFTPErrorUnexpectedReply);
    return finish(fEpsvStep, 0);
  }
  bool address_given = false;
  UInt32 named = 0;
  UInt16 value = 0;
  // Parsing goes into local variables, so the caller's address and port change only once the whole
  // reply has been accepted.
  if (fReplyCode != 229 || !ParseExtendedPassive(fReplyText, &address_given, &named, &value))
    return finish(fEpsvStep, kFTPErrorUnexpectedReply);
  *address = address_given ? named : fControl->RemoteAddr();
  *port = value;
  return finish(fEpsvStep, 0);
}

// Returns the server's IPv4 address as this machine sees it, or 0 when there is none that another
// server could be given: no control connection, a gateway in between, an IPv6 peer or an unknown
// one.
UInt32 FTP::direct_transfer_address() {
  // PORT names only IPv4 addresses, and through a gateway the server's
  // address is not the one this connection sees.
  if (!fControl || fControlThroughGateway) return 0;
  std::string peer = fControl->RemoteAddrText();
  StreamHost address = 0;
  if (peer.empty() || IsIPv6Text(peer) || !ParseDottedAddress(peer.c_str(), &address)) return 0;
  return address;
}

// ---- Opening and closing ----------------------------------------------------------------------------------

CStream* FTP::data_stream(bool for_listing) {
  return for_listing ? (fListingData ? fListingData->Stream() : nullptr) : fFileData.get();
}

// Dereferences the chosen object without a check, so callers must first have got a stream from
// data_stream. With active false the stream listens instead of connecting out.
SInt16 FTP::connect_data_stream(bool for_listing, SInt32 buffer_size, const std::string& host, StreamPort port,
                                StreamPort local_port, bool active) {
  if (for_listing) return fListingData->Connect(host.c_str(), port, local_port, active, buffer_size);
  return fFileData->Connect(host.c_str(), port, local_port, active, buffer_size);
}

std::string FTP::passive_target(UInt32 reply_address) {
  // A server may name any machine in its reply; the data connection goes
  // to the server the control connection reached, whatever it names.
  // Through a gateway that is the host the control connection was opened
  // to, which the gateway reaches again.
  if (fControlThroughGateway && !fControlDestination.empty()) return fControlDestination;
  std::string peer = fControl->RemoteAddrText();
  // The address from the reply is used only when the control connection cannot tell who its peer
  // is.
  if (peer.empty()) return DottedQuad(reply_address);
  // A reply address of 0 names no machine, so it is not reported as a mismatch.
  if (reply_address != 0 && DottedQuad(reply_address) != peer)
    transcript_printf("The server named %s for the data connection; connecting to %s instead\n",
                      DottedQuad(reply_address).c_str(), peer.c_str());
  return peer;
}

// Gives the address text that AcceptOnlyFrom compares with whoever connects. Through a gateway the
// sources are tried in order: a destination that is already a dotted address, the peer the control
// connection reports, then a lookup by this machine.
std::string FTP::active_data_peer() {
  if (!fControlThroughGateway) return fControl->RemoteAddrText();
  StreamHost address = 0;
  if (!ParseDottedAddress(fControlDestination.c_str(), &address)) {
    std::string known = fControl->RemoteAddrText();
    if (!known.empty()) return known;
    // The gateway resolved the name; this machine may resolve it alike.
    if (fControl->Stream()->Resolve(fControlDestination.c_str(), &address) != 0 || address == 0)
      return fControlDestination;  // no address: a name no peer matches, so none is accepted
  }
  return DottedQuad(address);
}

// The steps run kPacing, kProtection, kMode, and then either kPassiveRequest, kPassiveConnect,
// kPassiveWait or kActiveListen, kAnnounce, kPort. A passive success means the stream is
// connected; an active one means only that the server accepted the address, since it connects once
// a transfer command follows.
SInt16 FTP::open_data_connection(SInt32 buffer_size, bool for_listing) {
  StepCounter<OpenDataStep>& step = fOpenDataStep;
  CStream* stream = data_stream(for_listing);
  if (stream == nullptr || !fControl) return finish(step, kFTPErrorConnectionLost);
  for (;;) {
    switch (step) {
      case OpenDataStep::kPacing: {
        SInt16 delay = DelayBetweenTransfers.Get();
        UInt32 now = TickCount();
        // The preference is in seconds and TickCount runs at 60 ticks a second, so a delay of 3
        // puts the next opening 180 ticks after the last one.
        UInt32 earliest = fLastDataOpenTime + UInt32(delay) * 60;
        // The signed difference stays right when the tick counter wraps: now = 5 and earliest =
        // 4294967290 differ by 11, so the time has passed. A delay above 20 seconds is ignored.
        if (delay <= 20 && SInt32(now - earliest) < 0) {
          cancel_wake();
          wake_at(earliest);
          return kProtocolWaiting;
        }
        // The time is taken when an attempt starts, not when it connects, so retries are spaced
        // out as well.
        fLastDataOpenTime = now;
        sec_begin_transfer();
        step = OpenDataStep::kProtection;
        break;
      }
      case OpenDataStep::kProtection:
        // The protection buffer size is agreed before any data connection is opened, because
        // protected data is sent in blocks limited by it.
        if (fSecurityMechanism != 0 && fProtectData) {
          SInt16 status = pbsz(UInt32(buffer_size));
          if (status == kProtocolWaiting) return status;
          if (status != 0) return finish(step, status);
        }
        step = OpenDataStep::kMode;
        break;
      case OpenDataStep::kMode:
        if (fDataLogic.UsePassive()) {
          fDataLogic.StartPassive();
          step = OpenDataStep::kPassiveRequest;
        } else {
          fDataLogic.StartActive();
          step = OpenDataStep::kActiveListen;
        }
        break;
      case OpenDataStep::kPassiveRequest: {
        // PASV cannot name an IPv6 address, so an IPv6 connection always asks with EPSV.
        bool extended = fUseEpsv || IsIPv6Text(fControl->RemoteAddrText());
        SInt16 status = extended ? epsv(&fDataAddress, &fDataPort) : pasv(&fDataAddress, &fDataPort);
        if (status == kProtocolWaiting) return status;
        // A server that refuses EPSV is asked again at once: the step is unchanged, so the loop
        // returns here and uses PASV over IPv4. With fUseEpsv now false, a second unexpected reply
        // ends the attempt, and later transfers skip the EPSV try.
        if (status == kFTPErrorUnexpectedReply && fUseEpsv) {
          fUseEpsv = false;
          break;
        }
        if (status != 0) return finish(step, status);
        step = OpenDataStep::kPassiveConnect;
        break;
      }
      case OpenDataStep::kPassiveConnect: {
        SInt16 status = connect_data_stream(for_listing, buffer_size, passive_target(fDataAddress), fDataPort, 0, true);
        if (status != 0) return finish(step, status);
        step = OpenDataStep::kPassiveWait;
        break;
      }
      case OpenDataStep::kPassiveWait:
        // Tested before Connected(). A stream that closed without an error code reports 0, which
        // would look like success, so -1 is returned in its place.
        if (stream->Disconnected()) {
          OSErr result = stream->Result();
          return finish(step, result != 0 ? result : -1);
        }
        if (!stream->Connected()) return kProtocolWaiting;
        fDataLogic.Succeeded();
        return finish(step, 0);
      case OpenDataStep::kActiveListen: {
        SInt16 status = 0;
        // Through a gateway, its BIND request names the server and its port.
        stream->SetBindPort(fControl->RemotePort());
        const std::string host = fControlDestination.empty() ? std::string(fHostName) : fControlDestination;
        // Another port is tried only when the chosen one is in use; any other error ends the loop.
        // If all 100 attempts collide, the last in-use error is returned below.
        for (int attempt = 0; attempt < kListenAttempts; ++attempt) {
          StreamPort local_port = pick_random_port();
          status = connect_data_stream(for_listing, buffer_size, host, local_port, local_port, false);
          if (status != kEADDRINUSEErr) break;
        }
        if (status != 0) return finish(step, status);
        // Only the server (or the proxy it sits behind) may connect.
        stream->AcceptOnlyFrom(active_data_peer());
        step = OpenDataStep::kAnnounce;
        break;
      }
      case OpenDataStep::kAnnounce: {
        if (stream->Disconnected()) {
          OSErr result = stream->Result();
          return finish(step, result != 0 ? result : -1);
        }
        // While a gateway sets up the listening, the address to announce is
        // the one it listens on.
        bool through_gateway = stream->IsNegotiating();
        bool ipv6 = !through_gateway && IsIPv6Text(fControl->LocalAddrText());
        fDataAddress = through_gateway ? stream->LocalAddr() : ipv6 ? 0 : fControl->LocalAddr();
        fDataPort = stream->LocalPort();
        // The listening address or port may not be known yet, so the step is tried again on the
        // next call. For IPv6 an address of 0 is expected, as port() finds the text itself.
        if ((!ipv6 && fDataAddress == 0) || fDataPort == 0) return kProtocolWaiting;
        step = OpenDataStep::kPort;
        break;
      }
      case OpenDataStep::kPort: {
        SInt16 status = port(fDataAddress, fDataPort);
        if (status == kProtocolWaiting) return status;
        return finish(step, status);
      }
      default: return finish(step, kProtocolBadStep);
    }
  }
}

// Closing a stream that does not exist counts as success, so callers can use this without knowing
// how far the opening got.
SInt16 FTP::close_data_connection(bool for_listing) {
  if (for_listing) return fListingData ? fListingData->Disconnect() : 0;
  return fFileData ? fFileData->Disconnect() : 0;
}

// Stops a transfer but keeps the session. Both data streams are released first, then ABOR is sent
// and replies are read until none is outstanding; only then can a new command be matched with its
// own reply.
SInt16 FTP::abort() {
  StepCounter<AbortStep>& step = fAbortStep;
  for (;;) {
    switch (step) {
      case AbortStep::kInterrupt: {
        if (fListingData) fListingData->Release();
        if (fFileData) fFileData->Release();
        fAbortTime = TickCount();
        // The interrupt drops the control connection's unread bytes: a final
        // reply that has already come is read first, or it would be waited for.
        while (fRepliesOutstanding > 0 && get_reply() == 0) {
        }
        if (!control_private()) {
          OSErr status = fControl ? fControl->Interrupt() : OSErr(kFTPErrorConnectionLost);
          if (status != 0) return finish(step, status);
        }
        step = AbortStep::kSendAbor;
        break;
      }
      case AbortStep::kSendAbor: {
        SInt16 status = send_ftp_cmd("ABOR", nullptr);
        if (status != 0) return finish(step, status);
        step = AbortStep::kAborReplies;
        break;
      }
      case AbortStep::kAborReplies: {
        SInt16 status = get_reply();
        if (status == kLineIncomplete) {
          // The unsigned subtraction gives the elapsed ticks even across a wrap of the counter.
          if (TickCount() - fAbortTime > kAbortWait) return finish(step, kFTPErrorConnectionLost);
          wake_at(fAbortTime + kAbortWait);
          return kProtocolWaiting;
        }
        if (status != 0) return finish(step, status);
        // Each complete reply restarts the wait, so the limit applies to the silence between
        // replies and not to the whole abort.
        fAbortTime = TickCount();
        wake_at(fAbortTime + kAbortWait);
        // An interrupted transfer usually gets two replies, such as 426 for the transfer and 226
        // for ABOR. The break leads back to this step to read the next one.
        if (fRepliesOutstanding > 0) break;
        // The replies that half-finished commands were waiting for have now been consumed, so
        // their steps must go back to the start or they would wait for replies that are not
        // coming.
        reset_control_steps();
        reset_data_steps();
        close_data_connection(true);
        close_data_connection(false);
        return 0;
      }
      default: return finish(step, kProtocolBadStep);
    }
  }
}

// ---- Attempts of a data connection -----------------------------------------------------------------------

bool FTP::attempt_missed_deadline(bool for_listing) {
  UInt32 deadline = 0;
  if (!fDataLogic.TimedOut(&deadline)) {
    wake_at(deadline);
    return false;
  }
  fOpenDataStep.reset();
  close_data_connection(for_listing);
  fDataLogic.Failed(kDataConnectTimeout, "", fDataPort);
  return true;
}

// Records a failed attempt and asks whether to try again. True means that the opening steps are
// reset and ready for another attempt; *result is set only when the answer is false.
bool FTP::attempt_retry(SInt16 status, bool close, bool for_listing, SInt16* result) {
  fOpenDataStep.reset();
  if (close) close_data_connection(for_listing);
  // The failure must be recorded before ShouldRetry is asked, since that decision depends on what
  // has failed so far.
  fDataLogic.Failed(status, fReplyText, fDataPort);
  char text[DataConnectionLogic::kErrorTextSize];
  SInt16 first = status;
  if (fDataLogic.ShouldRetry(!is_connected(), &first, text)) return true;
  *result = first;
  return false;
}

// Has three outcomes: kProtocolWaiting while the abort runs, 0 with *again true when a new attempt
// should start, or a nonzero error. The fallback to kFTPErrorUnexpectedReply keeps 0 from being
// returned without a retry.
SInt16 FTP::abort_attempt(bool* again) {
  *again = false;
  SInt16 status = abort();
  if (status == kProtocolWaiting) return status;
  if (status == 0) {
    SInt16 first = 0;
    char text[DataConnectionLogic::kErrorTextSize];
    if (fDataLogic.ShouldRetry(!is_connected(), &first, text)) {
      *again = true;
      return 0;
    }
    return first != 0 ? first : SInt16(kFTPErrorUnexpectedReply);
  }
  // When the abort itself failed, replies may still be outstanding on the control connection, so
  // the whole session is closed. The first recorded error is preferred to the abort's own status.
  close_session();
  wake_now();
  SInt16 first = 0;
  char text[DataConnectionLogic::kErrorTextSize];
  fDataLogic.FirstError(&first, text);
  return first != 0 ? first : status;
}

// Runs one setup step shared by listings, downloads and uploads. An empty result means the caller
// should loop again at the current step; a value is a status to return.
template <typename S>
FTP::StepOutcome FTP::data_setup_step(StepCounter<S>& step, bool for_listing, UInt64 restart,
                                      void (FTP::*restart_accepted)()) {
  // True only for step types that declare kSendRest. The if constexpr blocks below then drop out
  // for the other types, whose enumerations lack the names used there.
  constexpr bool kHasRestart = requires { S::kSendRest; };
  switch (step.get()) {
    case S::kBeginTransfer:
      fDataLogic.BeginTransfer();
      step = S::kOpenData;
      return std::nullopt;
    case S::kOpenData: {
      SInt16 status = open_data_connection(kDataBufferSize, for_listing);
      if (status == 0) {
        if constexpr (kHasRestart) {
          if (restart != 0) {
            step = S::kSendRest;
            return std::nullopt;
          }
        }
        step = S::kSendCommand;
        return std::nullopt;
      }
      if (status == kProtocolWaiting) {
        if (attempt_deadline(step, S::kAbort, for_listing) == kProtocolWaiting) return kProtocolWaiting;
        return std::nullopt;
      }
      SInt16 result;
      // On a retry the step stays at kOpenData, and because attempt_retry has reset the opening
      // steps, the next pass starts a fresh attempt.
      if (attempt_retry(status, false, for_listing, &result)) return std::nullopt;
      return result;
    }
    case S::kAbort: {
      bool again;
      SInt16 status = attempt_abort(step, S::kOpenData, &again);
      if (again) return std::nullopt;
      return status;
    }
    default: break;
  }
  if constexpr (kHasRestart) {
    if (step == S::kSendRest) {
      char argument[32];
      std::snprintf(argument, sizeof argument, "%llu", static_cast<unsigned long long>(restart));
      SInt16 status = send_ftp_cmd("REST ", argument);
      if (status != 0) return status;
      step = S::kRestReply;
      return std::nullopt;
    }
    if (step == S::kRestReply) {
      SInt16 status = get_reply();
      if (status == kLineIncomplete) return kProtocolWaiting;
      if (status != 0) return status;
      // The callback runs only after the server has accepted the offset, so a refused restart does
      // not change the caller's position.
      if (fReplyCode == 350) {
        if (restart_accepted != nullptr) (this->*restart_accepted)();
        step = S::kSendCommand;
        return std::nullopt;
      }
      close_data_connection(for_listing);
      return fReplyCode == 421 ? kFTPErrorServiceNotAvailable : kFTPErrorUnexpectedReply;
    }
  }
  return kProtocolBadStep;
}

// The template's body is in this source file, so each step type used elsewhere needs an explicit
// instantiation here, or the program will not link.
template FTP::StepOutcome FTP::data_setup_step(StepCounter<ListStep>&, bool, UInt64, void (FTP::*)());
template FTP::StepOutcome FTP::data_setup_step(StepCounter<RetrieveStep>&, bool, UInt64, void (FTP::*)());
template FTP::StepOutcome FTP::data_setup_step(StepCounter<StoreStep>&, bool, UInt64, void (FTP::*)());

// True means there is nothing left to wait for: the output is gone, there is no stream, or the
// silence limit ran out. fUploadTimedOut tells the last case apart.
bool FTP::data_flushed() {
  if (!fFileData || fFileData->FlushOutput()) return true;
  // Output that goes out is the server taking it; output that stays, for
  // the silence limit, ends the upload, at its next transfer_done.
  UInt64 pending = fFileData->PendingOutput();
  // Only a shrinking backlog counts as a sign of life: 40000 bytes pending and then 32000 does,
  // 40000 twice does not.
  if (pending < fPendingSeen) heard_from_server();
  fPendingSeen = pending;
  if (!silence_expired()) return false;
  fUploadTimedOut = true;
  return true;
}

UInt64 FTP::data_pending() { return fFileData ? fFileData->PendingOutput() : 0; }
