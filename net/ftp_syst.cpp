// What the FTP engine asks right after the log-in: the server's system type
// (which decides how listings and paths are read) and the protection of the
// data connections.
#include "net/FTP.h"

#include "core/NumberUtilities.h"
#include "core/StringUtilities.h"
#include "prefs/Preferences.h"

#include <cstdio>
#include <cstring>

namespace {

// Case counts, both here and in Contains. A text shorter than start does not match, because the
// comparison stops at its terminating null.
bool BeginsWith(const char* text, const char* start) { return std::strncmp(text, start, std::strlen(start)) == 0; }
bool Contains(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }

// The system name of the one further Mac OS server product whose SYST reply
// starts "MACOS " and fills 20 characters.
const char kMacOSServerProduct[] = "MACOS Web FTP Server";

// The two flags can only switch something on: syst sets the session's own flag for a true one and
// leaves it as it was for a false one.
struct Classification {
  SInt32 type;
  bool known_long_format;
  bool macb;
};

// The first rule that matches the SYST reply text decides; none gives type 0.
bool ClassifySystem(const char* text, Classification* out) {
  auto is = [out](SInt32 type, bool k, bool m) {
    *out = {type, k, m};
    return true;
  };
  // The order matters: several replies fit more than one rule. "UNIX WebSTAR FTP" also contains
  // "UNIX", so the general rule for that word has to stay last, and the product name that starts
  // with "MACOS" has to be tried before plain "MACOS".
  if (BeginsWith(text, "UNIX AppleShare IP")) return is(kServerAppleShareIP, true, false);
  if (BeginsWith(text, "UNIX Type: L8 MAC-OS MachTen")) return is(kServerMachTen, true, false);
  if (BeginsWith(text, "UNIX Type: Chyron: pSOS")) return is(kServerPSOS, true, false);
  // The spaced form counts only together with "UNIX emulation". Such a text contains "UNIX" as
  // well and would be taken for a Unix server if this rule came later.
  if (BeginsWith(text, "VMS") || (BeginsWith(text, "V M S") && Contains(text, "UNIX emulation")))
    return is(kServerVMS, true, false);
  if (Contains(text, "VM/CMS") || BeginsWith(text, "VM ") || BeginsWith(text, "VM/ESA"))
    return is(kServerVMCMS, true, false);
  if (BeginsWith(text, "MVS ")) return is(kServerMVS, false, false);
  if (BeginsWith(text, "DCTS")) return is(kServerDCTS, false, false);
  if (Contains(text, "MAC-OS TCP/Connect II")) return is(kServerTCPConnectII, false, true);
  if (BeginsWith(text, kMacOSServerProduct)) return is(kServerMacOther, true, true);
  if (BeginsWith(text, "UNIX WebSTAR FTP")) return is(kServerWebSTAR, true, true);
  if (BeginsWith(text, "MACOS")) return is(kServerMacOS, true, true);
  if (Contains(text, "WFTPD")) return is(kServerWFTPD, true, false);
  if (BeginsWith(text, "Windows_NT")) return is(kServerWindowsNT, true, false);
  if (BeginsWith(text, "NETWARE")) return is(kServerNetWare, true, false);
  if (Contains(text, "UNIX")) return is(kServerUnix, true, false);
  // Nothing is written to out here, so the caller must not read it after false.
  return false;
}

}  // namespace

const char* step_name(FTP::SystStep step) {
  using S = FTP::SystStep;
  switch (step) {
    case S::kSendSyst: return "send SYST";
    case S::kSystReply: return "reply to SYST";
    case S::kWorkingFolder: return "working folder";
    case S::kMacb: return "MACB";
    case S::kDone: return "done";
  }
  return "unknown step";
}

// The current step is kept in fSystStep, so a call that returns kProtocolWaiting is simply
// repeated and goes on at the same step. Each other way out goes through finish.
SInt16 FTP::syst(char* folder, size_t capacity) {
  using S = SystStep;
  StepCounter<S>& step = fSystStep;
  for (;;) {
    switch (step.get()) {
      case S::kSendSyst: {
        fServerType = kServerUnknown;
        fListingStyleUnknown = true;
        SInt16 status = send_ftp_cmd("SYST", nullptr);
        if (status != 0) return finish(step, status);
        step = S::kSystReply;
        break;
      }
      case S::kSystReply: {
        SInt16 status = get_reply();
        if (status == kLineIncomplete) return kProtocolWaiting;
        if (status != 0) return finish(step, status);
        // Any other code is no error: the type stays kServerUnknown and the working folder is
        // asked for next, since its form may still tell the type.
        if (fReplyCode == 215 || fReplyCode == 200 || fReplyCode == 225) {
          Classification found;
          if (ClassifySystem(fReplyText, &found)) {
            fListingStyleUnknown = false;
            fServerType = found.type;
            if (found.known_long_format) fKnownLongFormat = true;
            if (found.macb) fMacbMustBeSent = true;
          }
        }
        step = S::kWorkingFolder;
        break;
      }
      case S::kWorkingFolder: {
        char working[kLineSize];
        SInt16 status = pwd(working, sizeof working);
        if (status == kProtocolWaiting) return status;
        // A server that does not answer PWD as expected does not spoil the log-in: the result is
        // 0, folder is left untouched and MACB is not tried.
        if (status == kFTPErrorUnexpectedReply) return finish(step, 0);
        if (status != 0) return finish(step, status);
        if (capacity > 0) copyCStringBounded(folder, working, capacity);
        if (fServerType == kServerTCPConnectII) {
          if (working[0] == '/') fServerType = kServerMacResident;
          fListingStyleUnknown = false;
          fMacbMustBeSent = true;
        } else if (fListingStyleUnknown) {
          // The form of the working folder is the best guess left.
          size_t length = std::strlen(working);
          // "/pub" gives the NetWare type and "DISK:[PUB]" the VMS type. fListingStyleUnknown
          // stays true in both cases, so the type remains marked as a guess.
          if (working[0] == '/') {
            fServerType = kServerNetWare;
            fKnownLongFormat = true;
          } else if (length > 0 && working[length - 1] == ']') {
            fServerType = kServerVMS;
          }
        }
        // With NoMacb off, MACB is tried on every server that gets this far. With it on, only the
        // Mac types in the switch below still get it.
        if (!NoMacb.Get()) {
          step = S::kMacb;
          break;
        }
        switch (fServerType) {
          case kServerMacOS:
          case kServerMacResident:
          case kServerTCPConnectII:
          case kServerMacOther:
          case kServerAppleShareIP:
          case kServerWebSTAR: step = S::kMacb; break;
          case kServerWindowsNT: step = S::kDone; break;
          default: return finish(step, 0);
        }
        break;
      }
      case S::kMacb: {
        SInt16 status = macb(true);
        if (status == kProtocolWaiting) return status;
        // Whatever macb ends with, apart from waiting, only settles this flag; syst itself still
        // ends with 0.
        fMacBinaryAccepted = status == 0;
        if (fServerType == kServerWindowsNT) {
          step = S::kDone;
          break;
        }
        return finish(step, 0);
      }
      case S::kDone: return finish(step, 0);
      default: return finish(step, kProtocolBadStep);
    }
  }
}

namespace {

// PBSZ's failures; 200 sets the agreed size.
const FTP::ReplyRule kPbszFailures[] = {
    {533, kFTPErrorProtectionLevelRefused},
    {421, kFTPErrorServiceNotAvailable},
    {FTP::kAnyReply, kFTPErrorUnexpectedReply},
};

const FTP::ReplyRule kProtReplies[] = {
    {200, 0},
    {421, kFTPErrorServiceNotAvailable},
    {431, kFTPErrorProtectionUnavailable},
    {500, kFTPErrorProtRefused},
    {501, kFTPErrorProtRefused},
    {502, kFTPErrorProtRefused},
    {504, kFTPErrorProtRefused},
    {530, kFTPErrorProtRefused},
    {533, kFTPErrorProtRefused},
    {534, kFTPErrorProtRefused},
    {536, kFTPErrorProtRefused},
    {FTP::kAnyReply, kFTPErrorUnexpectedReply},
};

}  // namespace

// Does nothing in a session without a security exchange. The first call sends the command and goes
// straight on to the reply; after kProtocolWaiting the next call only reads. requested_size must
// stay the same across these calls, because it is used again as the upper bound when the reply
// comes.
SInt16 FTP::pbsz(UInt32 requested_size) {
  if (!fAuthenticated) return 0;
  StepCounter<CommandStep>& step = fPbszStep;
  if (step == CommandStep::kSendCommand) {
    // Holds if the 200 reply names no size of its own.
    fAgreedBufferSize = requested_size;
    char argument[32];
    std::snprintf(argument, sizeof argument, "%ld", long(requested_size));
    SInt16 status = send_ftp_cmd("PBSZ ", argument);
    if (status != 0) return finish(step, status);
    step = CommandStep::kReadReply;
  } else if (step != CommandStep::kReadReply) {
    return finish(step, kProtocolBadStep);
  }
  SInt16 status = get_reply();
  if (status == kLineIncomplete) return kProtocolWaiting;
  if (status != 0) return finish(step, status);
  if (fReplyCode == 200) {
    if (std::strncmp(fReplyLine, "PBSZ=", 5) == 0) {
      bool overflow = false;
      SInt16 position = 5;
      UInt32 agreed = parseUnsigned(fReplyLine, &position, &overflow);
      // The server can lower the size but not raise it. With 65536 requested, "PBSZ=32768" gives
      // 32768, while "PBSZ=100000" or a number too large for 32 bits gives 65536.
      fAgreedBufferSize = overflow || agreed > requested_size ? requested_size : agreed;
    }
    return finish(step, sec_set_payload_size());
  }
  if (fReplyCode == 500) {
    // Protection of the data is switched off before the error is returned, so the session's state
    // already fits a caller that carries on without it.
    fProtectData = false;
    return finish(step, kFTPErrorPbszRefused);
  }
  return finish(step, reply_status(kPbszFailures));
}

// Both arguments must be the same in each call until the reply is in: they choose the letter sent
// and, later, the level recorded.
SInt16 FTP::prot(bool confidential, bool integrity) {
  StepCounter<CommandStep>& step = fProtStep;
  if (!fAuthenticated) return finish(step, 0);
  if (step == CommandStep::kSendCommand) {
    const char* level = confidential && integrity ? "P" : confidential ? "E" : integrity ? "S" : "C";
    SInt16 status = send_ftp_cmd("PROT ", level);
    if (status != 0) return finish(step, status);
    step = CommandStep::kReadReply;
  } else if (step != CommandStep::kReadReply) {
    return finish(step, kProtocolBadStep);
  }
  // Set only around get_reply and cleared before any return, so no other reply is read with the
  // flag on, even when this one takes several calls.
  fReadingProtReply = true;
  SInt16 status = get_reply();
  fReadingProtReply = false;
  if (status == kLineIncomplete) return kProtocolWaiting;
  if (status != 0) return finish(step, status);
  // Only a 200 changes the level; after a refusal the former one stays in force. The numbers 3, 2,
  // 1 and 0 go with the letters P, E, S and C sent above.
  if (fReplyCode == 200) fDataProtLevel = confidential && integrity ? 3 : confidential ? 2 : integrity ? 1 : 0;
  return finish(step, reply_status(kProtReplies));
}
