// The FTP operations on the working folder and on single items.
#include "net/FTP.h"

#include "core/DateUtilities.h"
#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "core/NumberUtilities.h"
#include "core/StringUtilities.h"
#include "net/StreamTranscript.h"
#include "prefs/Preferences.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Carries out the single-item commands and interprets their replies. Most methods follow one path:
// command_step sends the command and gathers the reply over repeated calls, reply_status looks the
// code up in one of the tables, and finish ends the exchange with the resulting status. Several
// commands also have an older X form; a flag for each command remembers which form to send, and
// the method calls itself again after switching. rename, size_and_date and site_index need more
// than one exchange or line, so they keep step fields of their own. Changing the folder also
// clears the caches of confirmed paths and listing names.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A whole word of the reply within `distance` characters before the name
// that the reply quotes is part of the name, not the server's own word.
bool WordOutsideName(const char* reply, const char* word, long name_at, long name_length) {
  long end = long(std::strlen(reply));
  long p = findTextInRange(word, reply, 0, end, false, true);
  if (p < 0) return false;
  long distance = long(std::strlen(word));
  // In "Access.txt: not found" the word and the name both start at 0, so the word is taken as part
  // of the name. In "Permission denied: notes" the word is at 0 and the name at 19, beyond 0 + 10,
  // so it is the server's own word. A name that does not occur in the reply cannot hide the word.
  return name_at < 0 || name_at > p + distance || p > name_at + name_length;
}

}  // namespace

bool FTP::reply_says_permission_denied(const char* reply, const char* name) {
  long end = long(std::strlen(reply));
  // This phrase speaks of a failed connection, so "permission" or "access" elsewhere in such a
  // reply says nothing about the item.
  if (findTextInRange("Cannot connect to", reply, 0, end, true, true) >= 0) return false;
  long name_at = findTextInRange(name, reply, 0, end, true, true);
  long name_length = long(std::strlen(name));
  return WordOutsideName(reply, "Permission", name_at, name_length) ||
         WordOutsideName(reply, "Access", name_at, name_length);
}

// Copies the first quoted string of a reply. The output is emptied first and filled only when the
// closing quote is found, so a false result leaves an empty string if there is any capacity.
bool FTP::extract_quoted(const char* text, char* out, size_t capacity) {
  if (capacity > 0) out[0] = '\0';
  // Double quotes win when both kinds occur, so an apostrophe inside a double-quoted folder name
  // stays part of the name.
  char quote = std::strchr(text, '"') != nullptr ? '"' : std::strchr(text, '\'') != nullptr ? '\'' : '\0';
  if (quote == '\0') return false;
  std::string copied;
  for (const char* p = std::strchr(text, quote) + 1; *p != '\0'; ++p) {
    if (*p == quote) {
      // The reply text "/a ""b""" is current yields /a "b", because each doubled quote is copied
      // once and only a single one ends the name.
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

// Usually the reply is just the number, and reading starts at its first digit. *size is written
// only on success; no digits, or a value above the signed 64-bit maximum, gives false.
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

// One step type serves all the commands that are a single line and a single reply; each command
// still has its own step field.
const char* step_name(FTP::CommandStep step) {
  switch (step) {
    case FTP::CommandStep::kSendCommand: return "send command";
    case FTP::CommandStep::kReadReply: return "read reply";
    case FTP::CommandStep::kCheckOtherForm: return "check other bytes";
    case FTP::CommandStep::kReadRetryReply: return "read reply to the other bytes";
  }
  return "unknown step";
}

const char* step_name(FTP::RenameStep step) {
  switch (step) {
    case FTP::RenameStep::kSendRnfr: return "send RNFR";
    case FTP::RenameStep::kRnfrReply: return "reply to RNFR";
    case FTP::RenameStep::kRntoReply: return "reply to RNTO";
  }
  return "unknown step";
}

const char* step_name(FTP::SizeAndDateStep step) {
  switch (step) {
    case FTP::SizeAndDateStep::kSize: return "size";
    case FTP::SizeAndDateStep::kDate: return "date";
  }
  return "unknown step";
}

const char* step_name(FTP::SiteIndexStep step) {
  switch (step) {
    case FTP::SiteIndexStep::kSendSiteIndex: return "send SITE INDEX";
    case FTP::SiteIndexStep::kReadResults: return "read results";
  }
  return "unknown step";
}

namespace {

using Rule = FTP::ReplyRule;
// The last row of each table, it gives the status for codes that the rows above do not name.
constexpr SInt16 kAny = FTP::kAnyReply;
constexpr FTP::ReplyText kPermission = FTP::ReplyText::kPermissionWords;

// 500 and 502 reach these tables only once the X form was refused too.
const Rule kCwdReplies[] = {
    {200, 0},
    {250, 0},
    {251, 0},
    {257, 0},
    {331, 0},
    {332, kFTPErrorAccountNeeded},
    {421, kFTPErrorServiceNotAvailable},
    {501, kFTPErrorRefused, kPermission},
    {550, kFTPErrorRefused, kPermission},
    {553, kFTPErrorRefused, kPermission},
    {500, kFTPErrorUnexpectedReply},
    {502, kFTPErrorUnexpectedReply},
    {kAny, kFTPErrorUnexpectedReply, kPermission},
};

// Narrower than the CWD table: 251 is not a success here, and 553 falls through to the last row.
const Rule kCdupReplies[] = {
    {200, 0},
    {250, 0},
    {257, 0},
    {331, 0},
    {332, kFTPErrorAccountNeeded},
    {421, kFTPErrorServiceNotAvailable},
    {501, kFTPErrorRefused, kPermission},
    {550, kFTPErrorRefused, kPermission},
    {kAny, kFTPErrorUnexpectedReply},
};

// Failures only: 257 and 251 give the folder.
const Rule kPwdFailures[] = {
    {421, kFTPErrorServiceNotAvailable},
    {kAny, kFTPErrorUnexpectedReply},
};

// DELE and RNTO: the item is gone or renamed.
const Rule kDeleOrRntoReplies[] = {
    {200, 0},
    {250, 0},
    {421, kFTPErrorServiceNotAvailable},
    {501, kFTPErrorRefused, kPermission},
    {550, kFTPErrorRefused, kPermission},
    {kAny, kFTPErrorUnexpectedReply},
};

// RNFR: 350 asks for RNTO.
const Rule kRnfrReplies[] = {
    {350, 0},
    {421, kFTPErrorServiceNotAvailable},
    {501, kFTPErrorRefused, kPermission},
    {550, kFTPErrorRefused, kPermission},
    {kAny, kFTPErrorUnexpectedReply},
};

// There is no row for 550, so a refused folder creation is reported as kFTPErrorUnexpectedReply
// and not as kFTPErrorRefused.
const Rule kMkdReplies[] = {
    {200, 0}, {250, 0}, {251, 0}, {257, 0}, {421, kFTPErrorServiceNotAvailable}, {kAny, kFTPErrorUnexpectedReply},
};

const Rule kRmdReplies[] = {
    {200, 0},
    {250, 0},
    {257, 0},
    {421, kFTPErrorServiceNotAvailable},
    {501, kFTPErrorRefused, kPermission},
    {550, kFTPErrorRefused, kPermission},
    {kAny, kFTPErrorUnexpectedReply},
};

// SIZE and MDTM: the value is then read from the text.
const Rule kSizeOrDateReplies[] = {
    {200, 0},
    {213, 0},
    {kAny, kFTPErrorUnexpectedReply},
};

// MACB and SITE DIRSTYLE: 200 does what was asked.
const Rule kModeReplies[] = {
    {200, 0},
    {421, kFTPErrorServiceNotAvailable},
    {kAny, kFTPErrorUnexpectedReply},
};

// A command line the user typed: accepted when the server says it is done
// or wants more.
const Rule kQuoteReplies[] = {
    {2, 0},
    {3, 0},
    {kAny, kFTPErrorUnexpectedReply},
};

}  // namespace

// Any complete reply counts as success, whatever its code: the point is that the server answered.
// quit works the same way.
SInt16 FTP::noop() {
  SInt16 status = command_step(fNoopStep, "NOOP", nullptr, false);
  return status != 0 ? status : finish(fNoopStep, 0);
}

SInt16 FTP::quit() {
  SInt16 status = command_step(fQuitStep, "QUIT", nullptr, false);
  return status != 0 ? status : finish(fQuitStep, 0);
}

// The buffer may be a new one on each call, because pwd keeps its progress in fPwdStep and writes
// the folder only after the whole reply has come.
SInt16 FTP::keep_alive() {
  // Asking for the working folder keeps servers from dropping an idle connection.
  char scratch[512];
  return pwd(scratch, sizeof scratch);
}

// Changes the working folder. The folder argument must be the same on each call until the result
// is no longer kProtocolWaiting, since it is not stored here and is used again for a retry and for
// reading the reply.
SInt16 FTP::cwd(const char* folder) {
  SInt16 status = command_step(fCwdStep, fUseXCWD ? "XCWD " : "CWD ", folder, true);
  if (status != 0) return status;
  if (retry_with_x_form(&fUseXCWD)) {
    // The step still stands at the finished exchange. Without the reset the recursive call would
    // not send the other form of the command.
    fCwdStep.reset();
    return cwd(folder);
  }
  // Paths confirmed in the folder left, and its listing, mean other items
  // now.
  if (fReplyCode < 400) {
    fConfirmedPaths.clear();
    fListingNames.clear();
  }
  return finish(fCwdStep, reply_status(kCwdReplies, folder));
}

// Works as cwd does, with its own flag for the X form. Moving up changes what relative names refer
// to, so the same caches are cleared.
SInt16 FTP::cdup() {
  SInt16 status = command_step(fCdupStep, fUseXCUP ? "XCUP" : "CDUP", nullptr, false);
  if (status != 0) return status;
  if (retry_with_x_form(&fUseXCUP)) {
    fCdupStep.reset();
    return cdup();
  }
  if (fReplyCode < 400) {
    fConfirmedPaths.clear();
    fListingNames.clear();
  }
  return finish(fCdupStep, reply_status(kCdupReplies));
}

SInt16 FTP::pwd(char* folder, size_t capacity) {
  SInt16 status = command_step(fPwdStep, fUseXPWD ? "XPWD" : "PWD", nullptr, false);
  if (status != 0) return status;
  // The whole reply must fit, not just the folder in it. This is what makes the unbounded memcpy
  // further down fit, since it copies at most the reply's own length and adds a terminator.
  if (std::strlen(fReplyText) >= capacity) return finish(fPwdStep, kFTPErrorFolderTooLong);
  if (fReplyCode != 257 && fReplyCode != 251) {
    if (retry_with_x_form(&fUseXPWD)) {
      fPwdStep.reset();
      return pwd(folder, capacity);
    }
    return finish(fPwdStep, reply_status(kPwdFailures));
  }
  if (!extract_quoted(fReplyText, folder, capacity)) {
    // A quote that is never closed leaves the folder unknown; a wrong
    // one would be worse than none.
    if (std::strpbrk(fReplyText, "\"'") != nullptr) return finish(fPwdStep, kFTPErrorUnexpectedReply);
    // Without any quotes the first word is the folder: "/pub is current" gives "/pub". A folder
    // name with spaces cannot be recognised in this form.
    size_t length = std::strcspn(fReplyText, " ");
    std::memcpy(folder, fReplyText, length);
    folder[length] = '\0';
  } else {
    remember_folder_bytes(folder);
  }
  // TCP/Connect II names folders like a Mac path.
  size_t length = std::strlen(folder);
  // "Disk" becomes "Disk:", while a name that already has a colon is left as it is. The capacity
  // test leaves room for both the colon and the terminator; without room the name stays unchanged.
  if (fServerType == kServerTCPConnectII && !fListingStyleUnknown && std::strchr(folder, ':') == nullptr &&
      length + 1 < capacity) {
    folder[length] = ':';
    folder[length + 1] = '\0';
  }
  return finish(fPwdStep, 0);
}

// The name is used twice, once in the command and once in reply_status, where it helps to tell the
// server's words from words in the name itself.
SInt16 FTP::dele(const char* name) {
  SInt16 status = command_step(fDeleStep, "DELE ", name, true);
  if (status != 0) return status;
  return finish(fDeleStep, reply_status(kDeleOrRntoReplies, name));
}

// Takes two exchanges. The tests follow one another without else, so one call can go through
// several steps when replies are already there, and a later call enters at the step where the last
// one stopped. Both names must be passed again each time.
SInt16 FTP::rename(const char* old_name, const char* new_name) {
  using S = RenameStep;
  StepCounter<S>& step = fRenameStep;
  if (step == S::kSendRnfr) {
    SInt16 status = send_ftp_cmd_encoded("RNFR ", old_name);
    if (status != 0) return finish(step, status);
    step = S::kRnfrReply;
  }
  if (step == S::kRnfrReply) {
    SInt16 status = get_reply();
    if (status == kLineIncomplete) return kProtocolWaiting;
    if (status != 0) return finish(step, status);
    status = reply_status(kRnfrReplies, old_name);
    if (status != 0) return finish(step, status);
    // RNTO goes out directly after the 350 reply, with no other command between them, because FTP
    // ties the new name to the RNFR just before it.
    status = send_ftp_cmd_encoded("RNTO ", new_name);
    if (status != 0) return finish(step, status);
    step = S::kRntoReply;
  }
  if (step != S::kRntoReply) return kProtocolBadStep;
  SInt16 status = get_reply();
  if (status == kLineIncomplete) return kProtocolWaiting;
  if (status != 0) return finish(step, status);
  return finish(step, reply_status(kDeleOrRntoReplies, new_name));
}

// *permissions gets kPermissionsMarker on each call and is not read from the reply, so after
// success it is still only the marker.
SInt16 FTP::mkd(const char* name, UInt32* permissions) {
  if (permissions != nullptr) *permissions = kPermissionsMarker;
  SInt16 status = command_step(fMkdStep, fUseXMKD ? "XMKD " : "MKD ", name, true);
  if (status != 0) return status;
  if (retry_with_x_form(&fUseXMKD)) {
    fMkdStep.reset();
    return mkd(name, permissions);
  }
  return finish(fMkdStep, reply_status(kMkdReplies, name));
}

// A refusal is classified with the name in hand, as in dele; the X form is tried before the tables
// see a 500 or 502.
SInt16 FTP::rmd(const char* name) {
  SInt16 status = command_step(fRmdStep, fUseXRMD ? "XRMD " : "RMD ", name, true);
  if (status != 0) return status;
  if (retry_with_x_form(&fUseXRMD)) {
    fRmdStep.reset();
    return rmd(name);
  }
  return finish(fRmdStep, reply_status(kRmdReplies, name));
}

// size may be null when only the existence of an answer matters. Otherwise it is 0 until success,
// also while the call is waiting, so the status must be looked at before the value.
SInt16 FTP::size(const char* name, UInt64* size) {
  if (size != nullptr) *size = 0;
  SInt16 status = command_step(fSizeStep, "SIZE ", name, true);
  if (status != 0) return status;
  status = reply_status(kSizeOrDateReplies);
  if (status != 0) return finish(fSizeStep, status);
  UInt64 parsed = 0;
  // A size that cannot be read is unknown, as a refused SIZE is.
  if (!parse_size_reply(fReplyText, &parsed)) return finish(fSizeStep, kFTPErrorUnexpectedReply);
  if (size != nullptr) *size = parsed;
  return finish(fSizeStep, 0);
}

SInt16 FTP::mdtm(const char* name, SInt64* date) {
  *date = 0;
  // With this preference set nothing is sent, and the caller sees the same result as from a server
  // that does not support MDTM.
  if (NoMdtm.Get()) return finish(fMdtmStep, kFTPErrorUnexpectedReply);
  SInt16 status = command_step(fMdtmStep, "MDTM ", name, true);
  if (status != 0) return status;
  status = reply_status(kSizeOrDateReplies);
  if (status != 0) return finish(fMdtmStep, status);
  SInt64 utc = parseMDTMTime(fReplyText);
  // A time that cannot be used ends as an error with *date still 0. A usable one is converted from
  // UTC, which MDTM reports, to local seconds.
  if (utc <= 0) return finish(fMdtmStep, kFTPErrorUnexpectedReply);
  *date = utcToLocalSeconds(utc);
  return finish(fMdtmStep, 0);
}

// Asks for the size first and the date only if that worked. When just the date fails, the error is
// returned but *size already holds a good value.
SInt16 FTP::size_and_date(const char* name, UInt64* size, SInt64* date) {
  using S = SizeAndDateStep;
  StepCounter<S>& step = fSizeAndDateStep;
  if (step == S::kSize) {
    *size = 0;
    *date = 0;
    SInt16 status = this->size(name, size);
    if (status == kProtocolWaiting) return status;
    if (status != 0) return finish(step, status);
    step = S::kDate;
  }
  if (step != S::kDate) return kProtocolBadStep;
  SInt16 status = mdtm(name, date);
  if (status == kProtocolWaiting) return status;
  return finish(step, status);
}

// Mode 0755 gives "SITE CHMOD 755 " and 04755 gives "SITE CHMOD 4755 ". The command goes through
// quote_step, so it also marks the transfer type to be sent again before the next transfer.
SInt16 FTP::chmod(const char* name, UInt32 permissions) {
  char verb[32];
  // Three digits would clear setuid, setgid and sticky: a fourth digit
  // whenever any of them is set.
  if ((permissions & 07000) != 0)
    std::snprintf(verb, sizeof verb, "SITE CHMOD %04lo ", static_cast<unsigned long>(permissions & 07777));
  else
    std::snprintf(verb, sizeof verb, "SITE CHMOD %ld%ld%ld ", long((permissions >> 6) & 7),
                  long((permissions >> 3) & 7), long(permissions & 7));
  // The name goes in the connection's encoding, as every other command's
  // does, and is refused whole rather than cut when the line cannot hold it.
  return quote_step(verb, name, true, nullptr, 0);
}

// Switches MacBinary mode on or off and does nothing when the remembered mode already matches.
// type() calls this after its own reply has been read, so the two exchanges do not overlap.
SInt16 FTP::macb(bool enable) {
  if (fMacbStep == CommandStep::kSendCommand) {
    if (!fMacbMustBeSent && fMacbModeOn == enable) return 0;
    // From here until a reply is judged, the server's mode is uncertain; a broken exchange leaves
    // the flag set and the next call sends MACB again.
    fMacbMustBeSent = true;
  }
  SInt16 status = command_step(fMacbStep, enable ? "MACB ENABLE" : "MACB DISABLE", nullptr, false);
  if (status != 0) return status;
  status = reply_status(kModeReplies);
  // A 421 leaves the flags; any other refusal leaves the mode off.
  if (status == 0) {
    fMacbModeOn = enable;
    fMacbMustBeSent = false;
  } else if (status != kFTPErrorServiceNotAvailable) {
    // Only a refused ENABLE changes how files are sent, so a refused DISABLE is not announced in
    // the transcript.
    if (enable)
      transcript_printf("%s\n", Localize("The server does not offer MacBinary form: files are sent as they are.",
                                         "Transcript: the server refused MacBinary form")
                                    .c_str());
    // After a refusal the mode counts as off and settled: a later macb(false) returns at once,
    // while macb(true) asks the server again. The error is still returned to the caller.
    fMacbModeOn = false;
    fMacbMustBeSent = false;
  }
  return finish(fMacbStep, status);
}

// *msdos_style is written only on a 200 reply; both phrases must occur, in exactly this letter
// case, for it to become true.
SInt16 FTP::site_dirstyle(bool* msdos_style) {
  SInt16 status = command_step(fSiteDirstyleStep, "SITE DIRSTYLE", nullptr, false);
  if (status != 0) return status;
  status = reply_status(kModeReplies);
  if (status == 0)
    *msdos_style = std::strstr(fReplyText, "DOS") != nullptr && std::strstr(fReplyText, "is on") != nullptr;
  return finish(fSiteDirstyleStep, status);
}

SInt16 FTP::quote(const char* command, char* reply, size_t reply_capacity) {
  return quote_step(command, nullptr, false, reply, reply_capacity);
}

// Sends a free-form command line and follows up the side effects that some lines have on the
// session: PROT changes the protection level and PBSZ the buffer size. The same command must be
// passed on each call, since it is examined again every time.
SInt16 FTP::quote_step(const char* command, const char* argument, bool encoded, char* reply, size_t reply_capacity) {
  if (fQuoteStep == CommandStep::kSendCommand) fTypeMustBeSent = true;  // the line may change the transfer type
  // The security layer reads the reply to PROT under the protection asked for.
  bool prot = compareCaselessN(command, "PROT ", 5) == 0;
  // Set again on each call while the reply is pending, and cleared as soon as command_step returns
  // anything but waiting, so an error cannot leave it set for the next command.
  fReadingProtReply = prot;
  SInt16 status = command_step(fQuoteStep, command, argument, encoded);
  if (status != kProtocolWaiting) fReadingProtReply = false;
  if (status != 0) return status;
  // The level changes only after the server agreed. Reading command[5] is within the string,
  // because the five characters before it have matched; at worst it is the terminator, which
  // selects no case.
  if (prot && fReplyCode == 200) {
    switch (std::toupper(static_cast<unsigned char>(command[5]))) {
      case 'C': fDataProtLevel = 0; break;
      case 'S': fDataProtLevel = 1; break;
      case 'P': fDataProtLevel = 2; break;
      case 'E': fDataProtLevel = 3; break;
    }
  }
  if (compareCaselessN(command, "PBSZ ", 5) == 0 && IsDigit(command[5])) {
    UInt32 requested = parseUnsigned(command + 5);
    // The server may lower the size: asked for 65536 and answering "PBSZ=32768", it gets 32768. A
    // reply line that does not start that way leaves the requested number in force.
    UInt32 agreed = compareCaselessN(fReplyLine, "PBSZ=", 5) == 0 ? parseUnsigned(fReplyLine + 5) : requested;
    // A size larger than requested is refused, before fAgreedBufferSize is touched.
    if (agreed > requested) return finish(fQuoteStep, kFTPErrorUnexpectedReply);
    fAgreedBufferSize = agreed;
    // The payload size used by the security layer depends on the agreed buffer, so it is worked
    // out again right away.
    if (fSecurityMechanism != 0) {
      SInt16 sized = sec_set_payload_size();
      if (sized != 0) return finish(fQuoteStep, sized);
    }
  }
  // The text is copied before the code is judged, so the caller can show the server's words for a
  // refused command too.
  if (reply != nullptr && reply_capacity > 0) copyCStringBounded(reply, fReplyText, reply_capacity);
  return finish(fQuoteStep, reply_status(kQuoteReplies));
}

// Delivers at most one result per call. While the status is kProtocolWaiting a non-empty line is a
// result and an empty one means nothing has come yet; any other status is the end of the list.
SInt16 FTP::site_index(const char* pattern, char* line, size_t line_capacity) {
  using S = SiteIndexStep;
  StepCounter<S>& step = fSiteIndexStep;
  if (line_capacity > 0) line[0] = '\0';
  if (step == S::kSendSiteIndex) {
    fSiteIndexFirstLineSkipped = false;
    SInt16 status = send_ftp_cmd_encoded("SITE INDEX ", pattern);
    if (status != 0) return finish(step, status);
    step = S::kReadResults;
  }
  if (step != S::kReadResults) return kProtocolBadStep;
  char raw[kLineSize + 1];
  // Lines are read one at a time and not through get_reply, since each line of the reply may be a
  // result the caller should see as it arrives.
  SInt16 status = sec_reply_getline(raw, kLineSize);
  if (status == kLineIncomplete) return kProtocolWaiting;
  // An over-long line is still processed; only other errors end the search.
  if (status != 0 && status != kLineTooLong) return finish(step, status);
  std::string text;
  try {
    text = from_server_encoding(raw);
  } catch (...) {
    // The rest of the reply would stay unread on the control connection and be taken for the
    // answer to the next command, so the session is closed before the error is returned.
    close_session();
    return finish(step, SInt16(LogCurrentExceptionAndGetStatus()));
  }
  transcript_printf("%s\n", text.c_str());
  // The tests stop at the first mismatch, so a line shorter than four characters is not read past
  // its terminator. A space after the code marks the last line of a reply, a hyphen one that
  // continues.
  bool code_line =
      raw[0] >= '1' && raw[0] <= '5' && IsDigit(raw[1]) && IsDigit(raw[2]) && (raw[3] == ' ' || raw[3] == '-');
  if (code_line && raw[3] == ' ') {
    // get_reply was bypassed, so the count of outstanding replies, the code and the text have to
    // be brought up to date here; abort relies on that count.
    --fRepliesOutstanding;
    fReplyCode = SInt16((raw[0] - '0') * 100 + (raw[1] - '0') * 10 + (raw[2] - '0'));
    copyCStringBounded(fReplyText, text.c_str() + 4, sizeof fReplyText);
    // These two codes mean that the server does not know the command, which gets its own status so
    // that callers can tell it from a failed search.
    if (std::strncmp(raw, "501", 3) == 0 || std::strncmp(raw, "500", 3) == 0) return finish(step, kFTPErrorNoSiteIndex);
    return finish(step, raw[0] == '2' ? 0 : kFTPErrorUnexpectedReply);
  }
  // The first hyphenated line introduces the reply and holds no result. The flag lets later lines
  // with a code through as results.
  if (code_line && !fSiteIndexFirstLineSkipped) {
    fSiteIndexFirstLineSkipped = true;
    return kProtocolWaiting;
  }
  // A result: what follows the last "|", in the user's preferred encoding.
  const char* result = code_line ? raw + 4 : raw;
  // "200-x|Disk:Folder:item" gives "Disk:Folder:item". A line without a bar is used whole, less
  // its code and leading spaces.
  if (const char* bar = std::strrchr(result, '|')) result = bar + 1;
  while (*result == ' ') ++result;
  try {
    copyCStringBounded(line, from_server_encoding(result).c_str(), line_capacity);
  } catch (...) {
    close_session();
    return finish(step, SInt16(LogCurrentExceptionAndGetStatus()));
  }
  return kProtocolWaiting;
}

// Drops the three connections and returns the session to its starting state. The steps are reset
// too, so an operation that was waiting starts from its beginning the next time and does not wait
// for a reply on a closed connection.
void FTP::close_session() {
  if (fControl) fControl->Release();
  if (fListingData) fListingData->Release();
  if (fFileData) fFileData->Release();
  reset_control_steps();
  reset_data_steps();
  sec_reset();  // the levels back to 0, the security context deleted
  fUserSentAgain = false;
  fSecurityProbe = false;
}
