// The FTP operations on the working folder and on single items.
#include "net/FTP.h"

#include "core/DateUtilities.h"
#include "core/ErrorHandling.h"
#include "core/NumberUtilities.h"
#include "prefs/Preferences.h"
#include "net/StreamTranscript.h"
#include "core/StringUtilities.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A whole word of the reply within `distance` characters before the name
// that the reply quotes is part of the name, not the server's own word.
bool WordOutsideName(const char* reply, const char* word, long name_at, long name_length) {
  long end = long(std::strlen(reply));
  long p = findTextInRange(word, reply, 0, end, false, true);
  if (p < 0) return false;
  long distance = long(std::strlen(word));
  return name_at < 0 || name_at > p + distance || p > name_at + name_length;
}

}  // namespace

bool FTP::reply_says_permission_denied(const char* reply, const char* name) {
  long end = long(std::strlen(reply));
  if (findTextInRange("Cannot connect to", reply, 0, end, true, true) >= 0) return false;
  long name_at = findTextInRange(name, reply, 0, end, true, true);
  long name_length = long(std::strlen(name));
  return WordOutsideName(reply, "Permission", name_at, name_length) ||
         WordOutsideName(reply, "Access", name_at, name_length);
}

bool FTP::extract_quoted(const char* text, char* out, size_t capacity) {
  if (capacity > 0) out[0] = '\0';
  char quote = std::strchr(text, '"') != nullptr ? '"' : std::strchr(text, '\'') != nullptr ? '\'' : '\0';
  if (quote == '\0') return false;
  std::string copied;
  for (const char* p = std::strchr(text, quote) + 1; *p != '\0'; ++p) {
    if (*p == quote) {
      if (p[1] != quote) {
        copyCStringBounded(out, copied.c_str(), capacity);
        return true;
      }
      ++p;  // a doubled quote stands for one
    }
    copied += *p;
  }
  return false;  // never closed: the name's end cannot be known
}

bool FTP::parse_size_reply(const char* text, UInt64* size) {
  // "1,234 bytes" keeps only the digits right before " bytes".
  const char* digits = text;
  if (const char* bytes = findTextCaseless(text, " bytes")) {
    digits = bytes;
    while (digits > text && !IsDigit(digits[-1])) --digits;
    while (digits > text && IsDigit(digits[-1])) --digits;
  }
  while (*digits != '\0' && !IsDigit(*digits)) ++digits;
  if (!IsDigit(*digits)) return false;
  bool overflow = false;
  UInt64 value = parseUnsigned64(digits, nullptr, &overflow);
  // A file size is a signed 64-bit offset everywhere else.
  if (overflow || value > UInt64(INT64_MAX)) return false;
  *size = value;
  return true;
}

SInt16 FTP::noop() {
  SInt16 status = command_step(kStepNoop, "NOOP", nullptr, false);
  return status != 0 ? status : finish(kStepNoop, 0);
}

SInt16 FTP::quit() {
  SInt16 status = command_step(kStepQuit, "QUIT", nullptr, false);
  return status != 0 ? status : finish(kStepQuit, 0);
}

SInt16 FTP::keep_alive() {
  // Asking for the working folder keeps servers from dropping an idle connection.
  char scratch[512];
  return pwd(scratch, sizeof scratch);
}

SInt16 FTP::cwd(const char* folder) {
  SInt16 status = command_step(kStepCwd, fUseXCWD ? "XCWD " : "CWD ", folder, true);
  if (status != 0) return status;
  switch (fReplyCode) {
    case 200:
    case 250:
    case 251:
    case 257:
    case 331:
      return finish(kStepCwd, 0);
    case 332:
      return finish(kStepCwd, kFTPErrorAccountNeeded);
    case 421:
      return finish(kStepCwd, kFTPErrorServiceNotAvailable);
    case 501:
    case 550:
    case 553:
      return finish(kStepCwd, permission_status(folder));
    case 500:
    case 502:
      if (fUseXCWD) return finish(kStepCwd, kFTPErrorUnexpectedReply);
      fUseXCWD = true;
      fSteps[kStepCwd] = 0;
      return cwd(folder);
    default:
      return finish(kStepCwd,
                    reply_says_permission_denied(fReplyText, folder) ? kFTPErrorPermissionDenied
                                                                      : kFTPErrorUnexpectedReply);
  }
}

SInt16 FTP::cdup() {
  SInt16 status = command_step(kStepCdup, fUseXCUP ? "XCUP" : "CDUP", nullptr, false);
  if (status != 0) return status;
  switch (fReplyCode) {
    case 200:
    case 250:
    case 257:
    case 331:
      return finish(kStepCdup, 0);
    case 332:
      return finish(kStepCdup, kFTPErrorAccountNeeded);
    case 421:
      return finish(kStepCdup, kFTPErrorServiceNotAvailable);
    case 501:
    case 550:
      return finish(kStepCdup, permission_status(""));
    case 500:
    case 502:
      if (fUseXCUP) return finish(kStepCdup, kFTPErrorUnexpectedReply);
      fUseXCUP = true;
      fSteps[kStepCdup] = 0;
      return cdup();
    default:
      return finish(kStepCdup, kFTPErrorUnexpectedReply);
  }
}

SInt16 FTP::pwd(char* folder, size_t capacity) {
  SInt16 status = command_step(kStepPwd, fUseXPWD ? "XPWD" : "PWD", nullptr, false);
  if (status != 0) return status;
  if (std::strlen(fReplyText) >= capacity) return finish(kStepPwd, kFTPErrorFolderTooLong);
  switch (fReplyCode) {
    case 257:
    case 251: {
      if (!extract_quoted(fReplyText, folder, capacity)) {
        // A quote that is never closed leaves the folder unknown; a wrong
        // one would be worse than none.
        if (std::strpbrk(fReplyText, "\"'") != nullptr) return finish(kStepPwd, kFTPErrorUnexpectedReply);
        size_t length = std::strcspn(fReplyText, " ");
        std::memcpy(folder, fReplyText, length);
        folder[length] = '\0';
      }
      // TCP/Connect II names folders like a Mac path.
      size_t length = std::strlen(folder);
      if (fServerType == kServerTCPConnectII && !fListingStyleUnknown && std::strchr(folder, ':') == nullptr &&
          length + 1 < capacity) {
        folder[length] = ':';
        folder[length + 1] = '\0';
      }
      return finish(kStepPwd, 0);
    }
    case 421:
      return finish(kStepPwd, kFTPErrorServiceNotAvailable);
    case 500:
    case 502:
      if (fUseXPWD) return finish(kStepPwd, kFTPErrorUnexpectedReply);
      fUseXPWD = true;
      fSteps[kStepPwd] = 0;
      return pwd(folder, capacity);
    default:
      return finish(kStepPwd, kFTPErrorUnexpectedReply);
  }
}

SInt16 FTP::dele(const char* name) {
  SInt16 status = command_step(kStepDelete, "DELE ", name, true);
  if (status != 0) return status;
  switch (fReplyCode) {
    case 200:
    case 250:
      return finish(kStepDelete, 0);
    case 421:
      return finish(kStepDelete, kFTPErrorServiceNotAvailable);
    case 501:
    case 550:
      return finish(kStepDelete, permission_status(name));
    default:
      return finish(kStepDelete, kFTPErrorUnexpectedReply);
  }
}

SInt16 FTP::rename(const char* old_name, const char* new_name) {
  SInt16& step = fSteps[kStepRename];
  if (step == 0) {
    SInt16 status = send_ftp_cmd_encoded("RNFR ", old_name);
    if (status != 0) return finish(kStepRename, status);
    step = 1;
  }
  if (step == 1) {
    SInt16 status = get_reply();
    if (status == kLineIncomplete) return kProtocolWaiting;
    if (status != 0) return finish(kStepRename, status);
    switch (fReplyCode) {
      case 350:
        break;
      case 421:
        return finish(kStepRename, kFTPErrorServiceNotAvailable);
      case 501:
      case 550:
        return finish(kStepRename, permission_status(old_name));
      default:
        return finish(kStepRename, kFTPErrorUnexpectedReply);
    }
    status = send_ftp_cmd_encoded("RNTO ", new_name);
    if (status != 0) return finish(kStepRename, status);
    step = 2;
  }
  if (step != 2) return kProtocolBadStep;
  SInt16 status = get_reply();
  if (status == kLineIncomplete) return kProtocolWaiting;
  if (status != 0) return finish(kStepRename, status);
  switch (fReplyCode) {
    case 200:
    case 250:
      return finish(kStepRename, 0);
    case 421:
      return finish(kStepRename, kFTPErrorServiceNotAvailable);
    case 501:
    case 550:
      return finish(kStepRename, permission_status(new_name));
    default:
      return finish(kStepRename, kFTPErrorUnexpectedReply);
  }
}

SInt16 FTP::mkd(const char* name, UInt32* permissions) {
  if (permissions != nullptr) *permissions = kPermissionsMarker;
  SInt16 status = command_step(kStepMkd, fUseXMKD ? "XMKD " : "MKD ", name, true);
  if (status != 0) return status;
  switch (fReplyCode) {
    case 200:
    case 250:
    case 251:
    case 257:
      return finish(kStepMkd, 0);
    case 421:
      return finish(kStepMkd, kFTPErrorServiceNotAvailable);
    case 500:
    case 502:
      if (fUseXMKD) return finish(kStepMkd, kFTPErrorUnexpectedReply);
      fUseXMKD = true;
      fSteps[kStepMkd] = 0;
      return mkd(name, permissions);
    default:
      return finish(kStepMkd, kFTPErrorUnexpectedReply);
  }
}

SInt16 FTP::rmd(const char* name) {
  SInt16 status = command_step(kStepRmd, fUseXRMD ? "XRMD " : "RMD ", name, true);
  if (status != 0) return status;
  switch (fReplyCode) {
    case 200:
    case 250:
    case 257:
      return finish(kStepRmd, 0);
    case 421:
      return finish(kStepRmd, kFTPErrorServiceNotAvailable);
    case 500:
    case 502:
      if (fUseXRMD) return finish(kStepRmd, kFTPErrorUnexpectedReply);
      fUseXRMD = true;
      fSteps[kStepRmd] = 0;
      return rmd(name);
    case 501:
    case 550:
      return finish(kStepRmd, permission_status(name));
    default:
      return finish(kStepRmd, kFTPErrorUnexpectedReply);
  }
}

SInt16 FTP::size(const char* name, UInt64* size) {
  if (size != nullptr) *size = 0;
  SInt16 status = command_step(kStepSize, "SIZE ", name, true);
  if (status != 0) return status;
  if (fReplyCode != 200 && fReplyCode != 213) return finish(kStepSize, kFTPErrorUnexpectedReply);
  UInt64 parsed = 0;
  // A size that cannot be read is unknown, as a refused SIZE is.
  if (!parse_size_reply(fReplyText, &parsed)) return finish(kStepSize, kFTPErrorUnexpectedReply);
  if (size != nullptr) *size = parsed;
  return finish(kStepSize, 0);
}

SInt16 FTP::mdtm(const char* name, SInt64* date) {
  *date = 0;
  if (NoMdtm.Get()) return finish(kStepMdtm, kFTPErrorUnexpectedReply);
  SInt16 status = command_step(kStepMdtm, "MDTM ", name, true);
  if (status != 0) return status;
  if (fReplyCode != 200 && fReplyCode != 213) return finish(kStepMdtm, kFTPErrorUnexpectedReply);
  SInt64 utc = parseMDTMTime(fReplyText);
  if (utc <= 0) return finish(kStepMdtm, kFTPErrorUnexpectedReply);
  *date = utcToLocalSeconds(utc);
  return finish(kStepMdtm, 0);
}

SInt16 FTP::size_and_date(const char* name, UInt64* size, SInt64* date) {
  SInt16& step = fSteps[kStepSizeAndDate];
  if (step == 0) {
    *size = 0;
    *date = 0;
    SInt16 status = this->size(name, size);
    if (status == kProtocolWaiting) return status;
    if (status != 0) return finish(kStepSizeAndDate, status);
    step = 1;
  }
  if (step != 1) return kProtocolBadStep;
  SInt16 status = mdtm(name, date);
  if (status == kProtocolWaiting) return status;
  return finish(kStepSizeAndDate, status);
}

SInt16 FTP::chmod(const char* name, UInt32 permissions) {
  char line[kLineSize + 1];
  std::snprintf(line, sizeof line, "SITE CHMOD %ld%ld%ld %s", long((permissions >> 6) & 7),
                long((permissions >> 3) & 7), long(permissions & 7), name);
  return quote(line, nullptr, 0);
}

SInt16 FTP::macb(bool enable) {
  SInt16& step = fSteps[kStepMacb];
  if (step == 0) {
    if (!fMacbMustBeSent && fMacbModeOn == enable) return 0;
    fMacbMustBeSent = true;
  }
  SInt16 status = command_step(kStepMacb, enable ? "MACB ENABLE" : "MACB DISABLE", nullptr, false);
  if (status != 0) return status;
  if (fReplyCode == 200) {
    fMacbModeOn = enable;
    fMacbMustBeSent = false;
    return finish(kStepMacb, 0);
  }
  if (fReplyCode == 421) return finish(kStepMacb, kFTPErrorServiceNotAvailable);
  fMacbModeOn = false;
  fMacbMustBeSent = false;
  return finish(kStepMacb, kFTPErrorUnexpectedReply);
}

SInt16 FTP::site_dirstyle(bool* msdos_style) {
  SInt16 status = command_step(kStepSiteDirstyle, "SITE DIRSTYLE", nullptr, false);
  if (status != 0) return status;
  if (fReplyCode == 200) {
    *msdos_style = std::strstr(fReplyText, "DOS") != nullptr && std::strstr(fReplyText, "is on") != nullptr;
    return finish(kStepSiteDirstyle, 0);
  }
  return finish(kStepSiteDirstyle,
                fReplyCode == 421 ? kFTPErrorServiceNotAvailable : kFTPErrorUnexpectedReply);
}

SInt16 FTP::quote(const char* command, char* reply, size_t reply_capacity) {
  SInt16& step = fSteps[kStepQuote];
  if (step == 0) fTypeMustBeSent = true;  // the line may change the transfer type
  // The security layer reads the reply to PROT under the protection asked for.
  bool prot = compareCaselessN(command, "PROT ", 5) == 0;
  fReadingProtReply = prot;
  SInt16 status = command_step(kStepQuote, command, nullptr, false);
  if (status != kProtocolWaiting) fReadingProtReply = false;
  if (status != 0) return status;
  if (prot && fReplyCode == 200) {
    switch (std::toupper(static_cast<unsigned char>(command[5]))) {
      case 'C':
        fDataProtLevel = 0;
        break;
      case 'S':
        fDataProtLevel = 1;
        break;
      case 'P':
        fDataProtLevel = 2;
        break;
      case 'E':
        fDataProtLevel = 3;
        break;
    }
  }
  if (compareCaselessN(command, "PBSZ ", 5) == 0 && IsDigit(command[5])) {
    UInt32 requested = parseUnsigned(command + 5);
    UInt32 agreed = compareCaselessN(fReplyLine, "PBSZ=", 5) == 0 ? parseUnsigned(fReplyLine + 5) : requested;
    if (agreed > requested) return finish(kStepQuote, kFTPErrorUnexpectedReply);
    fAgreedBufferSize = agreed;
    // A Kerberos IV block grows by at most 31 bytes when sealed.
    fLargestProtectedPayload = fSecurityMechanism == 2 ? (agreed > 31 ? agreed - 31 : 0) : agreed;
  }
  if (reply != nullptr && reply_capacity > 0) copyCStringBounded(reply, fReplyText, reply_capacity);
  SInt16 reply_class = SInt16(fReplyCode / 100);
  return finish(kStepQuote, reply_class == 2 || reply_class == 3 ? 0 : kFTPErrorUnexpectedReply);
}

SInt16 FTP::site_index(const char* pattern, char* line, size_t line_capacity) {
  SInt16& step = fSteps[kStepSiteIndex];
  if (line_capacity > 0) line[0] = '\0';
  if (step == 0) {
    fSiteIndexFirstLineSkipped = false;
    SInt16 status = send_ftp_cmd_encoded("SITE INDEX ", pattern);
    if (status != 0) return finish(kStepSiteIndex, status);
    step = 1;
  }
  if (step != 1) return kProtocolBadStep;
  char raw[kLineSize + 1];
  SInt16 status = sec_reply_getline(raw, kLineSize);
  if (status == kLineIncomplete) return kProtocolWaiting;
  if (status != 0 && status != kLineTooLong) return finish(kStepSiteIndex, status);
  std::string text;
  try {
    text = from_server_encoding(raw);
  } catch (...) {
    close_session();
    return finish(kStepSiteIndex, SInt16(LogCurrentExceptionAndGetStatus()));
  }
  transcript_printf("%s\n", text.c_str());
  bool code_line = raw[0] >= '1' && raw[0] <= '5' && IsDigit(raw[1]) && IsDigit(raw[2]) &&
                   (raw[3] == ' ' || raw[3] == '-');
  if (code_line && raw[3] == ' ') {
    --fRepliesOutstanding;
    fReplyCode = SInt16((raw[0] - '0') * 100 + (raw[1] - '0') * 10 + (raw[2] - '0'));
    copyCStringBounded(fReplyText, text.c_str() + 4, sizeof fReplyText);
    if (std::strncmp(raw, "501", 3) == 0 || std::strncmp(raw, "500", 3) == 0)
      return finish(kStepSiteIndex, kFTPErrorNoSiteIndex);
    return finish(kStepSiteIndex, raw[0] == '2' ? 0 : kFTPErrorUnexpectedReply);
  }
  if (code_line && !fSiteIndexFirstLineSkipped) {
    fSiteIndexFirstLineSkipped = true;
    return kProtocolWaiting;
  }
  // A result: what follows the last "|", in the user's preferred encoding.
  const char* result = code_line ? raw + 4 : raw;
  if (const char* bar = std::strrchr(result, '|')) result = bar + 1;
  while (*result == ' ') ++result;
  try {
    copyCStringBounded(line, from_server_encoding(result).c_str(), line_capacity);
  } catch (...) {
    close_session();
    return finish(kStepSiteIndex, SInt16(LogCurrentExceptionAndGetStatus()));
  }
  return kProtocolWaiting;
}

void FTP::close_session() {
  if (fControl) fControl->Release();
  if (fListingData) fListingData->Release();
  if (fFileData) fFileData->Release();
  for (int step = kStepLogin; step <= kStepQuit; ++step) fSteps[step] = 0;
  reset_data_steps();
  fCommandProtLevel = 0;
  fDataProtLevel = 0;
  fUserSentAgain = false;
  fSecurityProbe = false;
}
