// The FTP object's construction and its command and reply engine.
#include "FTP.h"

#include "ErrorHandling.h"
#include "LocalizedText.h"
#include "Preferences.h"
#include "ServerMessages.h"
#include "StreamTranscript.h"
#include "StringUtilities.h"
#include "TextEncodings.h"

#include <cctype>
#include <cstring>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "1yz " to "5yz-": the start of a line that carries a reply code.
bool IsCodeLine(const char* line) {
  return line[0] >= '1' && line[0] <= '5' && IsDigit(line[1]) && IsDigit(line[2]) &&
         (line[3] == ' ' || line[3] == '-');
}

// Commands whose argument never goes to the transcript.
bool IsSecretVerb(const char* text) {
  for (const char* word : {"PASS", "ACCT", "ADAT"})
    if (compareCaselessN(text, word, 4) == 0 && (text[4] == '\0' || text[4] == ' ')) return true;
  return false;
}

// A command line ends at CR LF: a name or argument holding CR, LF or NUL
// would smuggle in a second command.
bool HoldsLineBreak(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

}  // namespace

FTP::FTP()
    : fSecurityMechanism(0),
      fCommandProtLevel(0),
      fDataProtLevel(0),
      fReadingProtReply(false),
      fGSSMajor(0),
      fGSSMinor(0),
      fDownloadDate(0),
      fRestartFrom(0),
      fUsePassive(PreferPassiveMode.Get()),
      fUseEpsv(PreferEpsv.Get()),
      fMessagesWindow(nullptr),
      fReplyCode(0),
      fMultilineDigit(0),
      fRepliesOutstanding(0),
      fTypeMustBeSent(true),
      fTypeIsBinary(false),
      fMacbMustBeSent(false),
      fMacbModeOn(false),
      fUseXPWD(false),
      fUseXCWD(false),
      fUseXCUP(false),
      fUseXMKD(false),
      fUseXRMD(false),
      fTypeL8Refused(false),
      fKnownLongFormat(false),
      fListingStyleUnknown(false),
      fFirewallProxyInUse(false),
      fListDashAlSent(false),
      fListDashAlRefused(false),
      fFirstListingLine(false),
      fListingLineTime(0),
      fSizeKnown(false),
      fAnnouncedSize(-1),
      fBytesTransferred(0),
      fUploadRemoteSize(0),
      fFinalReplyTime(0),
      fTickleTime(0),
      fTicklesOutstanding(0),
      fFinalReplySeen(false),
      fUploadEnded(false),
      fWriteFailure(0),
      fSiteIndexFirstLineSkipped(false),
      fAgreedBufferSize(0),
      fLargestProtectedPayload(0),
      fUserSentAgain(false),
      fSecurityProbe(false),
      fProxyType(0),
      fRequestedMechanism(0),
      fProtectData(false),
      fAuthenticated(false),
      fServerSupportsSecurity(false),
      fLastDataOpenTime(0),
      fAbortTime(0) {
  std::memset(fHostName, 0, sizeof fHostName);
  std::memset(fCanonicalHostName, 0, sizeof fCanonicalHostName);
  std::memset(fLoginText, 0, sizeof fLoginText);
  std::memset(fReplyLine, 0, sizeof fReplyLine);
  std::memset(fSteps, 0, sizeof fSteps);
  init_item(&fListingEntry);
  fServerAssignedName[0] = 0;
  fServerToServerAllowed = true;
  fListingParser = std::make_unique<ListingParser>(
      [this] { return server_type(); }, [this](SInt32 type) { set_server_type(type); },
      [this] { return server_type_known(); }, [this](bool unknown) { fListingStyleUnknown = unknown; },
      &OwnerGroupNames());
}

FTP::~FTP() = default;

std::string FTP::to_server_encoding(const std::string& utf8) {
  auto string = UTF8StringToCFString(utf8);
  CFStringEncoding encoding = PreferredEncoding.Get();
  std::optional<std::string> bytes = EncodeExactly(string.Get(), encoding);
  if (!bytes) ThrowWithReport(Utilities::TextEncodingError(MakeEncodingList(kCFStringEncodingUTF8), encoding));
  return *bytes;
}

std::string FTP::from_server_encoding(const std::string& bytes) {
  auto string = DecodeWithFirstEncoding(bytes, MakeEncodingList(PreferredEncoding.Get(), kCFStringEncodingMacRoman));
  return string ? CFStringToUTF8String(string->Get()) : MacRomanToUTF8(bytes);
}

SInt16 FTP::refuse_line_break(const char* verb) {
  // Only the verb: the rest may be a password.
  transcript_printf("%.4s: not sent, its text holds a line break\n", verb);
  copyCStringBounded(fReplyText,
                     Localize("The command was not sent because its text holds a line break.",
                              "FTP error: a name or argument with a line break or NUL character")
                         .c_str(),
                     sizeof fReplyText);
  return kFTPErrorLineBreakInCommand;
}

SInt16 FTP::send_ftp_cmd(const char* verb, const char* argument) {
  std::string line = std::string(verb) + (argument != nullptr ? argument : "");
  if (line.size() > kLineSize) line.resize(kLineSize);
  if (HoldsLineBreak(line)) return refuse_line_break(verb);
  if (IsSecretVerb(line.c_str()))
    transcript_printf("%.4s\n", line.c_str());
  else
    transcript_printf("%s\n", line.c_str());
  return send_cmd(line.c_str());
}

SInt16 FTP::send_ftp_cmd_encoded(const char* verb, const char* argument) {
  std::string line;
  try {
    line = verb;
    if (argument != nullptr) line += to_server_encoding(argument);
  } catch (...) {
    return SInt16(LogCurrentExceptionAndGetStatus());
  }
  if (line.size() > kLineSize) line.resize(kLineSize);
  if (HoldsLineBreak(line)) return refuse_line_break(verb);
  // The transcript shows the UTF-8 text as given.
  if (IsSecretVerb(verb))
    transcript_printf("%.4s\n", verb);
  else if (argument != nullptr)
    transcript_printf("%s%s\n", verb, argument);
  else
    transcript_printf("%s\n", verb);
  return send_cmd(line.c_str());
}

SInt16 FTP::send_cmd(const char* line) {
  if (!fControl) return kFTPErrorConnectionLost;
  char copy[kLineSize + 1];
  copyCStringBounded(copy, line, sizeof copy);
  OSErr status = fControl->Putline(copy);
  if (status == 0) {
    ++fRepliesOutstanding;
    return 0;
  }
  transcript_printf("send_cmd():con_conn->Putline() returns %d\n", status);
  fReplyText[0] = '\0';
  return status != kLineHasBreak && fControl->Disconnected() ? SInt16(kFTPErrorConnectionLost) : status;
}

SInt16 FTP::sec_reply_getline(char* buffer, size_t room) {
  char line[kLineSize + 1];
  OSErr status = fControl->Getline(line, kLineSize);
  if (status != 0) {
    if (status == kLineTooLong) copyCStringBounded(buffer, line, room + 1);
    return status;
  }
  // Protected replies (631 to 633) need the security context of the
  // session; without one they cannot be read.
  if (std::strncmp(line, "631 ", 4) == 0 || std::strncmp(line, "632 ", 4) == 0 ||
      std::strncmp(line, "633 ", 4) == 0) {
    if (fSecurityMechanism == 0) return kFTPErrorUnexpectedReply;
  }
  copyCStringBounded(buffer, line, room + 1);
  return 0;
}

SInt16 FTP::get_reply() {
  if (!fControl) return kFTPErrorConnectionLost;
  // Appends " text" to the reply text when it fits; a longer reply keeps
  // its beginning.
  auto append = [this](const char* text) {
    size_t have = std::strlen(fReplyText);
    size_t add = std::strlen(text);
    if (have + 1 + add < sizeof fReplyText) {
      fReplyText[have] = ' ';
      std::memcpy(fReplyText + have + 1, text, add + 1);
    }
  };
  for (;;) {
    bool lost = fControl->Disconnected();
    char raw[kLineSize + 1];
    SInt16 status = sec_reply_getline(raw, kLineSize);
    if (status == kLineIncomplete) {
      if (!lost) return kLineIncomplete;
      fSteps[kStepLogin] = 0;
      OSErr result = fControl->Result();
      if (result == 0) return kFTPErrorConnectionLost;
      transcript_printf("get_reply():con_conn->Result() returns %d\n", result);
      return result;
    }
    if (status != 0) {
      transcript_printf("get_reply():con_conn->Getline() returns %d\n", status);
      if (lost) {
        fSteps[kStepLogin] = 0;
        return kFTPErrorConnectionLost;
      }
      return status;
    }
    char line[kLineSize + 1];
    try {
      copyCStringBounded(line, from_server_encoding(raw).c_str(), sizeof line);
    } catch (...) {
      return SInt16(LogCurrentExceptionAndGetStatus());
    }
    transcript_printf("%s\n", line);
    copyCStringBounded(fReplyLine, raw, sizeof fReplyLine);

    bool code_line = IsCodeLine(raw);
    SInt16 digit = code_line ? SInt16(raw[0] - '0') : 0;
    bool mac_resident_folder = !code_line && fMultilineDigit == 0 && fServerType == kServerMacResident &&
                               raw[0] == '"';
    bool ends_reply = code_line && raw[3] == ' ' && (fMultilineDigit == 0 || digit == fMultilineDigit);

    // Single-line replies are not shown; the lines of multi-line ones are.
    if (fMessagesWindow != nullptr && DisplayMessages.Get()) {
      bool single_line = code_line && digit != fMultilineDigit && raw[3] != '-';
      if (!mac_resident_folder && !single_line)
        show_server_message(fMessagesWindow, fHostName, line, ends_reply && fMultilineDigit != 0);
    }

    if (mac_resident_folder) {
      // This server answers PWD with the bare quoted folder.
      copyCStringBounded(fReplyText, line, sizeof fReplyText);
      fReplyCode = 257;
      --fRepliesOutstanding;
      return 0;
    }
    if (!code_line) {
      // A continuation line without a code: its whole text, without the
      // blanks that indent it.
      const char* text = line;
      while (*text == ' ') ++text;
      append(text);
      continue;
    }
    if (!ends_reply) {
      if (raw[3] == '-' && fMultilineDigit == 0) {
        fMultilineDigit = digit;
        copyCStringBounded(fReplyText, line + 4, sizeof fReplyText);
        std::memmove(fReplyLine, fReplyLine + 4, std::strlen(fReplyLine + 4) + 1);
      } else {
        append(line + 4);
      }
      continue;
    }
    fReplyCode = SInt16(digit * 100 + (raw[1] - '0') * 10 + (raw[2] - '0'));
    if (digit != 1) --fRepliesOutstanding;
    if (fMultilineDigit != 0) {
      append(line + 4);
      fMultilineDigit = 0;
    } else {
      copyCStringBounded(fReplyText, line + 4, sizeof fReplyText);
    }
    std::memmove(fReplyLine, fReplyLine + 4, std::strlen(fReplyLine + 4) + 1);
    return 0;
  }
}

SInt16 FTP::command_step(Step step, const char* verb, const char* argument, bool encoded) {
  SInt16& counter = fSteps[step];
  if (counter == 0) {
    SInt16 status = encoded ? send_ftp_cmd_encoded(verb, argument) : send_ftp_cmd(verb, argument);
    if (status != 0) return finish(step, status);
    counter = 1;
  }
  SInt16 status = get_reply();
  if (status == kLineIncomplete) return kProtocolWaiting;
  if (status != 0) return finish(step, status);
  return 0;
}
