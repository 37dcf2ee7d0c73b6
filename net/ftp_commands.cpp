// The FTP object's construction and its command and reply engine.
#include "net/FTP.h"

#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "core/StringUtilities.h"
#include "core/TextEncodings.h"
#include "net/ServerMessages.h"
#include "net/StreamTranscript.h"
#include "platform/OSUtils/OSUtils.h"
#include "prefs/Preferences.h"
#include "remote/ServerEncoding.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <boost/format.hpp>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "1yz " to "5yz-": the start of a line that carries a reply code. A code
// alone on its line ("213") is a reply with no text.
bool IsCodeLine(const char* line) {
  return line[0] >= '1' && line[0] <= '5' && IsDigit(line[1]) && IsDigit(line[2]) &&
         (line[3] == ' ' || line[3] == '-' || line[3] == '\0');
}

SInt16 CodeOf(const char* line) { return SInt16((line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0')); }

// The text of a code line: after the code and its separator.
const char* TextAfterCode(const char* line) { return line[3] == '\0' ? line + 3 : line + 4; }

// The blanks before a command word, which servers skip.
size_t LeadingBlanks(const char* text) { return std::strspn(text, " \t"); }

// Commands whose argument never goes to the transcript.
bool IsSecretVerb(const char* text) {
  text += LeadingBlanks(text);
  for (const char* word : {"PASS", "ACCT", "ADAT"})
    if (compareCaselessN(text, word, 4) == 0 && (text[4] == '\0' || text[4] == ' ')) return true;
  return false;
}

// The transcript's line for a command the program sends on its own whose
// verb a person would not know; nullptr for the rest, shown as sent.
std::optional<std::string> CommandInWords(const std::string& line) {
  if (line == "MACB ENABLE")
    return Localize("Asking the server to send and take files in MacBinary form",
                    "Transcript: the MACB ENABLE command in words");
  if (line == "MACB DISABLE")
    return Localize("Asking the server to send and take files as they are",
                    "Transcript: the MACB DISABLE command in words");
  return std::nullopt;
}

// A command line ends at CR LF: a name or argument holding CR, LF or NUL
// would smuggle in a second command.
bool HoldsLineBreak(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Commands whose argument names an item on the server, by a name or a path.
bool NamesAnItem(const char* verb) {
  verb += LeadingBlanks(verb);
  for (const char* word : {"CWD ", "XCWD ", "DELE ", "RNFR ", "RNTO ", "MKD ", "XMKD ", "RMD ", "XRMD ", "SIZE ",
                           "MDTM ", "RETR ", "STOR ", "STOU ", "APPE ", "SITE CHMOD "})
    if (compareCaselessN(verb, word, std::strlen(word)) == 0) return true;
  return false;
}

// Commands that name an item already on the server, which the server may
// hold under either bytes of its name: sending one in the other bytes makes
// nothing new.
bool NamesAnExistingItem(const char* verb) {
  verb += LeadingBlanks(verb);
  for (const char* word : {"CWD ", "XCWD ", "DELE ", "RMD ", "XRMD ", "SIZE ", "MDTM ", "RETR ", "SITE CHMOD "})
    if (compareCaselessN(verb, word, std::strlen(word)) == 0) return true;
  return false;
}

// The parts of a path, between its slashes (empty ones too).
std::vector<std::string> PartsOfPath(const std::string& path) {
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const size_t slash = std::min(path.find('/', start), path.size());
    parts.push_back(path.substr(start, slash - start));
    if (slash == path.size()) return parts;
    start = slash + 1;
  }
}

// Byte 0xFF is the Telnet IAC on a control connection; a server reads a
// doubled one as the byte itself.
constexpr char kIAC = '\xFF';

size_t WireLength(const std::string& line) { return line.size() + size_t(std::count(line.begin(), line.end(), kIAC)); }

// Command lines may hold a password: no copy stays in memory.
void Wipe(std::string& text) {
  explicit_bzero(text.data(), text.size());
  text.clear();
}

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
      fMultilineCode(0),
      fReplyLines(0),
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
  init_item(&fListingEntry);
  fServerAssignedName[0] = 0;
  fServerToServerAllowed = true;
  fListingParser =
      std::make_unique<ListingParser>([this] { return server_type(); }, [this](SInt32 type) { set_server_type(type); },
                                      [this] { return server_type_known(); },
                                      [this](bool unknown) { fListingStyleUnknown = unknown; }, &OwnerGroupNames());
}

FTP::~FTP() = default;

CFStringEncoding FTP::server_encoding() const {
  return fServerSaysUTF8 || fNamesSeenInUTF8 ? kCFStringEncodingUTF8 : CFStringEncoding(PreferredEncoding.Get());
}

std::string FTP::to_server_encoding(const std::string& utf8) {
  auto string = UTF8StringToCFString(utf8);
  CFStringEncoding encoding = server_encoding();
  std::optional<std::string> bytes = EncodeExactly(string.Get(), encoding);
  if (!bytes) ThrowWithReport(Utilities::TextEncodingError(MakeEncodingList(kCFStringEncodingUTF8), encoding));
  return *bytes;
}

std::string FTP::from_server_encoding(const std::string& bytes) {
  // Not server_encoding(): once a server has sent one name in UTF-8, its
  // other names are still in the encoding chosen for it, not in Latin-1.
  // Each part of a path is read on its own, as its folder's name came.
  const CFStringEncoding encoding = CFStringEncoding(PreferredEncoding.Get());
  if (IsCompleteUTF8(bytes.data(), bytes.size())) return ServerBytesToUTF8(bytes, encoding);
  std::string text;
  const std::vector<std::string> parts = PartsOfPath(bytes);
  for (size_t i = 0; i < parts.size(); ++i) text += (i > 0 ? "/" : "") + ServerBytesToUTF8(parts[i], encoding);
  return text;
}

std::string FTP::to_server_path(const std::string& utf8, std::string* missing, bool other_form) {
  missing->clear();
  // The row the command is about names its own item, in any folder.
  std::string folder;
  if (const std::string* row = other_form ? nullptr : named_item_bytes(utf8, &folder)) {
    if (folder.empty()) return *row;
    const std::string name_bytes = *row;
    folder.pop_back();
    std::string bytes = to_server_path(folder, missing);
    if (!missing->empty()) return {};
    return bytes + '/' + name_bytes;
  }
  if (!other_form)
    if (auto found = fConfirmedPaths.find(utf8); found != fConfirmedPaths.end()) return found->second;
  // A name that holds "/" itself (a Mac server's) is found whole.
  if (auto found = fNameBytes.find(utf8); found != fNameBytes.end()) return found->second;
  const CFStringEncoding encoding = other_form ? other_name_encoding() : server_encoding();
  std::string bytes;
  std::string in_encoding;  // the parts that go in the encoding, for naming what it lacks
  bool whole = true;
  const std::vector<std::string> parts = PartsOfPath(utf8);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) bytes += '/';
    // The first part of a relative path is an item of the working folder:
    // its listing, when it is the one last read, gives its bytes.
    if (i == 0 && !other_form)
      if (auto found = fListingNames.find(parts[0]); found != fListingNames.end()) {
        bytes += found->second;
        continue;
      }
    if (auto found = fNameBytes.find(parts[i]); found != fNameBytes.end()) {
      bytes += found->second;
      continue;
    }
    std::optional<std::string> encoded = EncodeExactly(UTF8StringToCFString(parts[i]).Get(), encoding);
    if (encoded)
      bytes += *encoded;
    else
      whole = false;
    in_encoding += parts[i] + '/';
  }
  if (whole) return bytes;
  *missing = CharactersMissingFromEncoding(in_encoding, encoding);
  // Never sent half converted, even if no single character is to blame.
  if (missing->empty()) ThrowWithReport(Utilities::TextEncodingError(MakeEncodingList(kCFStringEncodingUTF8), encoding));
  return {};
}

void FTP::remember_folder_bytes(const char* folder) {
  char raw[kLineSize + 1];
  if (!IsCodeLine(fReplyLine) || !extract_quoted(TextAfterCode(fReplyLine), raw, sizeof raw)) return;
  // A reply of several lines may have named the folder elsewhere.
  if (from_server_encoding(raw) != folder) return;
  for (const std::string& part : PartsOfPath(raw))
    if (!part.empty()) remember_name_bytes(from_server_encoding(part), part);
}

CFStringEncoding FTP::other_name_encoding() const {
  const CFStringEncoding chosen = CFStringEncoding(PreferredEncoding.Get());
  if (server_encoding() != kCFStringEncodingUTF8) return kCFStringEncodingUTF8;
  return chosen != kCFStringEncodingUTF8 ? chosen : kCFStringEncodingWindowsLatin1;
}

bool FTP::name_bytes_read_as(const std::string& bytes, const std::string& name) {
  try {
    return from_server_encoding(bytes) == name || EscapedNameBytes(bytes) == name;
  } catch (...) {
    LogCurrentException();
    return false;
  }
}

// Printable ASCII without the backslash: bytes that every encoding reads as
// themselves (ServerBytesToUTF8), and a name that no other bytes are shown
// as, since escaped bytes always hold a backslash (and other bytes read as
// such a name are shown escaped). A listing of plain names keeps no record
// of them: a big folder's names would cost more than its rows.
static bool IsPlainName(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '\\'; });
}

void FTP::keep_listed_name_apart(item_rec* entry, const std::string& bytes) {
  const bool plain_name = IsPlainName(entry->name);
  if (plain_name && bytes == entry->name) return;
  bool added = false, apart = false;
  if (!plain_name) {
    const auto [earlier, inserted] = fListingNames.try_emplace(entry->name, bytes);
    added = inserted;
    apart = inserted || earlier->second == bytes;
  }
  if (!apart) {
    // Two rows read alike; or other bytes read as a plain name (an encoding
    // that drops a byte or reads one as ASCII), which could read like a row
    // of plain bytes, not kept: the row shows its bytes. Plain bytes escape
    // to themselves, which could be such a row too.
    const std::string escaped = EscapedNameBytes(bytes);
    if (escaped.size() >= sizeof entry->name || IsPlainName(escaped) ||
        !fListingNames.try_emplace(escaped, bytes).second) {
      entry->protect |= kItemNameCut;
      return;
    }
    if (plain_name)
      transcript_printf("Other bytes read \"%s\": they are shown as \"%s\"\n", entry->name, escaped.c_str());
    else
      transcript_printf("Two names read \"%s\": the second is shown as \"%s\"\n", entry->name, escaped.c_str());
    copyCStringBounded(entry->name, escaped.c_str(), sizeof entry->name);
  }
  // A name whose bytes the record cannot keep goes as before, in the
  // connection's encoding; an escaped one must keep them.
  if (!set_item_name_bytes(entry, bytes) && !added) entry->protect |= kItemNameCut;
}

bool FTP::other_form_may_be_meant(const char* verb, const char* argument) {
  // A server that says it takes UTF-8 is taken at its word; a refusal
  // for want of rights is not a name the server lacks.
  if (fServerSaysUTF8 || argument == nullptr || fReplyCode != 550 || !NamesAnExistingItem(verb) ||
      reply_says_permission_denied(fReplyText, argument))
    return false;
  try {
    // A listed row went in its own bytes, and a confirmed path in those a
    // listing showed: neither has another form.
    std::string folder;
    if (named_item_bytes(argument, &folder) != nullptr || fConfirmedPaths.count(argument) != 0) return false;
    std::string missing;
    OtherFormCheck check;
    check.argument = argument;
    check.sent = PartsOfPath(to_server_path(argument, &missing));
    if (!missing.empty()) return false;
    // Each part the other encoding can hold, in it; the others as sent.
    const std::vector<std::string> parts = PartsOfPath(argument);
    if (parts.size() != check.sent.size()) return false;
    for (size_t i = 0; i < parts.size(); ++i) {
      std::optional<std::string> other;
      if (fNameBytes.count(parts[i]) == 0 && !(i == 0 && fListingNames.count(parts[0]) != 0))
        other = EncodeExactly(UTF8StringToCFString(parts[i]).Get(), other_name_encoding());
      check.other.push_back(other ? *other : check.sent[i]);
    }
    if (check.sent == check.other) return false;
    while (check.sent[check.part] == check.other[check.part]) check.chosen.push_back(check.sent[check.part++]);
    check.reply_code = fReplyCode;
    check.reply_text = fReplyText;
    check.reply_line = fReplyLine;
    fOtherFormCheck = std::move(check);
    return true;
  } catch (...) {
    LogCurrentException();
  }
  return false;
}

void FTP::note_status_listing_line(const char* raw) {
  if (fStatusListingNames.size() >= size_t(listing_entry_limit())) return;
  try {
    // A parser of its own: what this listing teaches must not change how
    // the window's listings are read. Lines of a server of no known type
    // are read as ls lines, the form STAT gives.
    if (!fStatusListingParser)
      fStatusListingParser = std::make_unique<ListingParser>(
          [this] { return server_type_known() ? server_type() : SInt32(kServerUnix); }, [](SInt32) {},
          [] { return true; }, [](bool) {}, &OwnerGroupNames());
    item_rec entry;
    init_item(&entry);
    fStatusListingParser->Parse(&entry, raw, true, false, CFStringEncoding(PreferredEncoding.Get()), false, false);
    if (entry.name[0] != 0) fStatusListingNames.insert(fStatusListingParser->NameBytes());
  } catch (...) {
    LogCurrentException();
  }
}

SInt16 FTP::check_other_form(bool* retry) {
  *retry = false;
  if (!fOtherFormCheck) return 0;
  OtherFormCheck& check = *fOtherFormCheck;
  auto stands = [&] {
    // The first refusal is what the caller reports.
    fReplyCode = check.reply_code;
    copyCStringBounded(fReplyText, check.reply_text.c_str(), sizeof fReplyText);
    copyCStringBounded(fReplyLine, check.reply_line.c_str(), sizeof fReplyLine);
    fOtherFormCheck.reset();
    return SInt16(0);
  };
  auto failed = [&](SInt16 status) {
    fReadingStatusListing = false;
    fStatusListingNames.clear();
    fOtherFormCheck.reset();
    return status;
  };
  for (;;) {
    if (!check.awaiting) {
      // The folder that holds the part, as decided so far.
      std::string folder;
      for (size_t i = 0; i < check.part; ++i) folder += (i > 0 ? "/" : "") + check.chosen[i];
      if (check.part == 0)
        folder = ".";
      else if (folder.empty())
        folder = "/";
      const std::string line = "STAT " + folder;
      if (HoldsLineBreak(line) || WireLength(line) > kLineSize) return stands();
      transcript_printf("Is \"%s\" held in other bytes? Its folder is listed\n", check.argument.c_str());
      fStatusListingNames.clear();
      fReadingStatusListing = true;
      if (SInt16 status = send_cmd(line.c_str()); status != 0) return failed(status);
      check.awaiting = true;
    }
    SInt16 status = get_reply();
    if (status == kLineIncomplete) return kProtocolWaiting;
    fReadingStatusListing = false;
    check.awaiting = false;
    if (status != 0) return failed(status);
    if (fReplyCode / 100 != 2) return stands();
    const bool has_sent = fStatusListingNames.count(check.sent[check.part]) != 0;
    const bool has_other = fStatusListingNames.count(check.other[check.part]) != 0;
    fStatusListingNames.clear();
    if (has_other && !has_sent)
      check.chosen.push_back(check.other[check.part]);
    else if (has_sent)
      check.chosen.push_back(check.sent[check.part]);
    else
      return stands();
    for (++check.part; check.part < check.sent.size() && check.sent[check.part] == check.other[check.part];)
      check.chosen.push_back(check.sent[check.part++]);
    if (check.part < check.sent.size()) continue;
    if (check.chosen == check.sent) return stands();
    std::string bytes;
    for (size_t i = 0; i < check.chosen.size(); ++i) bytes += (i > 0 ? "/" : "") + check.chosen[i];
    transcript_printf("Its folder holds \"%s\" in other bytes: sent again in them\n", check.argument.c_str());
    if (fConfirmedPaths.size() < kRememberedNamesLimit) fConfirmedPaths[check.argument] = bytes;
    fOtherFormCheck.reset();
    *retry = true;
    return 0;
  }
}

void FTP::remember_name_bytes(const std::string& name, const std::string& bytes) {
  // The latest listing tells how a name is sent now; a name in UTF-8 needs
  // no entry once this connection sends names in UTF-8.
  if (bytes == name && (server_encoding() == kCFStringEncodingUTF8 || IsASCII(name.data(), name.size()))) {
    if (!fNameBytes.empty()) fNameBytes.erase(name);
    return;
  }
  if (auto found = fNameBytes.find(name); found != fNameBytes.end())
    found->second = bytes;
  else if (fNameBytes.size() < kRememberedNamesLimit)
    fNameBytes.emplace(name, bytes);
}

SInt16 FTP::refuse_unencodable(const char* verb, const std::string& missing) {
  transcript_printf("%.4s: not sent, the encoding %d lacks \"%s\"\n", verb, int(server_encoding()), missing.c_str());
  copyCStringBounded(
      fReplyText,
      (boost::format(Localize("The name was not sent because the server's encoding has no \"%1%\".",
                              "FTP error: characters of a name that the connection's encoding lacks; %1% = them")) %
       missing)
          .str()
          .c_str(),
      sizeof fReplyText);
  return kFTPErrorNameNotInEncoding;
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

SInt16 FTP::refuse_too_long(const char* line) {
  transcript_printf("%.4s: not sent, it is longer than %u bytes\n", line, unsigned(kLineSize));
  copyCStringBounded(fReplyText,
                     (boost::format(Localize("The command was not sent because it is longer than %1% bytes.",
                                             "FTP error: a command line longer than the line limit; %1% = limit")) %
                      kLineSize)
                         .str()
                         .c_str(),
                     sizeof fReplyText);
  return kFTPErrorCommandTooLong;
}

SInt16 FTP::send_ftp_cmd(const char* verb, const char* argument) {
  std::string line = std::string(verb) + (argument != nullptr ? argument : "");
  SInt16 status = 0;
  if (HoldsLineBreak(line)) {
    status = refuse_line_break(verb);
  } else if (WireLength(line) > kLineSize) {
    status = refuse_too_long(line.c_str());
  } else {
    if (IsSecretVerb(line.c_str()))
      transcript_printf("%.*s\n", int(LeadingBlanks(line.c_str()) + 4), line.c_str());
    else if (const std::optional<std::string> words = CommandInWords(line))
      transcript_printf("%s\n", words->c_str());
    else
      transcript_printf("%s\n", line.c_str());
    status = send_cmd(line.c_str());
  }
  Wipe(line);
  return status;
}

SInt16 FTP::encode_command(const char* verb, const char* argument, bool other_form, std::string* line) {
  try {
    *line = verb;
    if (argument != nullptr) {
      const bool names_item = NamesAnItem(verb);
      std::string missing;
      std::string encoded = names_item ? to_server_path(argument, &missing, other_form) : std::string();
      if (!names_item && !IsSecretVerb(verb)) missing = CharactersMissingFromEncoding(argument, server_encoding());
      // A name the encoding cannot carry is refused by its characters, not
      // as a failed conversion. (A password's characters are never named.)
      if (!missing.empty()) {
        Wipe(*line);
        return refuse_unencodable(verb, missing);
      }
      if (!names_item) encoded = to_server_encoding(argument);
      line->reserve(line->size() + encoded.size());  // one buffer, which Wipe clears
      *line += encoded;
      Wipe(encoded);
    }
  } catch (...) {
    Wipe(*line);
    return SInt16(LogCurrentExceptionAndGetStatus());
  }
  if (HoldsLineBreak(*line)) return refuse_line_break(verb);
  if (WireLength(*line) > kLineSize) return refuse_too_long(verb);
  return 0;
}

SInt16 FTP::send_ftp_cmd_encoded(const char* verb, const char* argument, bool other_form) {
  std::string line;
  SInt16 status = encode_command(verb, argument, other_form, &line);
  if (status == 0) {
    // The transcript shows the UTF-8 text as given.
    if (IsSecretVerb(verb))
      transcript_printf("%.*s\n", int(LeadingBlanks(verb) + 4), verb);
    else if (argument != nullptr)
      transcript_printf("%s%s\n", verb, argument);
    else
      transcript_printf("%s\n", verb);
    status = send_cmd(line.c_str());
  }
  Wipe(line);
  return status;
}

SInt16 FTP::check_name(const char* name) {
  std::string line;
  SInt16 status = encode_command("STOR ", name, false, &line);
  Wipe(line);
  return status;
}

SInt16 FTP::send_cmd(const char* line) {
  if (!fControl) return kFTPErrorConnectionLost;
  std::string wire;
  size_t length = std::strlen(line);
  wire.reserve(length + size_t(std::count(line, line + length, kIAC)));  // one buffer, which Wipe clears
  for (const char* p = line; *p != '\0'; ++p) {
    wire += *p;
    if (*p == kIAC) wire += kIAC;
  }
  // A cut command could name another file: it is refused whole.
  if (wire.size() > kLineSize) {
    Wipe(wire);
    return refuse_too_long(line);
  }
  if (fCommandProtLevel != 0) {
    // Under security the line goes out as a protected token (which holds no IAC).
    std::string protected_line;
    SInt16 status = sec_protect_command(line, &protected_line);
    Wipe(wire);
    if (status == kFTPErrorCommandTooLong) return refuse_too_long(line);
    if (status != 0) return status;
    wire.swap(protected_line);
  }
  // What the server sent before hanging up (a 421 and its reason) is taken
  // in before the command goes: writing to the closed connection brings its
  // reset, which throws away what the system still holds unread.
  if (fControl->Connected()) fControl->Poll();
  OSErr status = fControl->Putline(wire.c_str());
  Wipe(wire);
  if (status == 0 || (status != kLineHasBreak && fControl->HasBufferedLine())) {
    // A command of its own (not an ABOR or a keep-alive within a transfer)
    // is what a silent server is said not to have answered.
    if (fRepliesOutstanding <= 0) {
      size_t skip = LeadingBlanks(line);
      size_t length = std::min(std::strcspn(line + skip, " "), sizeof fAwaitedVerb - 1);
      for (size_t i = 0; i < length; ++i)
        fAwaitedVerb[i] = char(std::toupper(static_cast<unsigned char>(line[skip + i])));
      fAwaitedVerb[length] = '\0';
      fPreliminarySeen = false;
    }
    heard_from_server();
    // A reply already here answers in place of the one the command would have had.
    ++fRepliesOutstanding;
    return 0;
  }
  transcript_printf("send_cmd():con_conn->Putline() returns %d\n", status);
  fReplyText[0] = '\0';
  return status != kLineHasBreak && fControl->Disconnected() ? SInt16(kFTPErrorConnectionLost) : status;
}

SInt16 FTP::get_reply(bool limit_silence) {
  if (!fControl) return kFTPErrorConnectionLost;
  // Appends " text" to the reply text when it fits; a longer reply keeps
  // its beginning.
  auto append = [this](const char* text) {
    size_t have = std::strlen(fReplyText);
    size_t add = std::strlen(text);
    if (add > 0 && have + 1 + add < sizeof fReplyText) {
      fReplyText[have] = ' ';
      std::memcpy(fReplyText + have + 1, text, add + 1);
    }
  };
  auto reply_ended = [this] {
    fMultilineDigit = 0;
    fReplyLines = 0;
    fReplyBytes = 0;
  };
  // A reply that does not end would hold the session for ever; what
  // follows it could not be told from the next command's reply.
  auto refuse_reply = [&](const std::string& text) {
    transcript_printf("get_reply(): %s\n", text.c_str());
    reply_ended();
    close_session();
    copyCStringBounded(fReplyText, text.c_str(), sizeof fReplyText);
    return SInt16(kFTPErrorReplyTooLong);
  };
  auto reply_outlasted = [&] { return fReplyLines > 0 && TickCount() - fReplyStartTime > silence_limit_ticks(); };
  auto outlasted_text = [] {
    return (boost::format(Localize("The server's reply went on for more than %1% seconds.",
                                   "FTP error: a reply that does not end; %1% = the time limit")) %
            silence_limit_seconds())
        .str();
  };
  for (int batch = 0;; ++batch) {
    if (batch == kReplyLinesPerCall) {
      // The rest of a long reply comes on the next call, after the run
      // loop has had its turn.
      fControl->Stream()->WakeOwner();
      return kLineIncomplete;
    }
    bool lost = fControl->Disconnected();
    char raw[kLineSize + 1];
    SInt16 status = sec_reply_getline(raw, kLineSize);
    if (status == kLineIncomplete) {
      if (!lost) {
        if (reply_outlasted()) return refuse_reply(outlasted_text());
        // Silence counts only while an answer is owed.
        if (limit_silence && (fRepliesOutstanding > 0 || fReplyLines > 0) && silence_expired())
          return kFTPErrorTimedOut;
        return kLineIncomplete;
      }
      fLoginStep = LoginStep::kStart;
      reply_ended();
      OSErr result = fControl->Result();
      if (result == 0) return kFTPErrorConnectionLost;
      transcript_printf("get_reply():con_conn->Result() returns %d\n", result);
      return result;
    }
    if (status != 0) {
      transcript_printf("get_reply():con_conn->Getline() returns %d\n", status);
      if (lost) {
        fLoginStep = LoginStep::kStart;
        reply_ended();
        return kFTPErrorConnectionLost;
      }
      if (status == kLineTooLong) {
        // What the caller shows is this failure, not the reply before it.
        copyCStringBounded(fReplyText,
                           (boost::format(Localize("The server sent a reply line longer than %1% bytes.",
                                                   "FTP error: a reply line longer than the line limit; %1% = limit")) %
                            kLineSize)
                               .str()
                               .c_str(),
                           sizeof fReplyText);
      }
      return status;
    }
    heard_from_server();
    if (fReplyLines == 0) fReplyStartTime = TickCount();
    fReplyBytes += std::strlen(raw) + 2;
    // A folder's listing by STAT may be as long as any listing.
    const int line_limit = fReadingStatusListing ? std::max(kMaxReplyLines, listing_entry_limit() + 2) : kMaxReplyLines;
    const size_t byte_limit = fReadingStatusListing ? size_t(line_limit) * (kLineSize + 2) : kMaxReplyBytes;
    if (++fReplyLines > line_limit)
      return refuse_reply((boost::format(Localize("The server's reply has more than %1% lines.",
                                                  "FTP error: a reply with too many lines; %1% = line limit")) %
                           line_limit)
                              .str());
    if (fReplyBytes > byte_limit)
      return refuse_reply((boost::format(Localize("The server's reply is longer than %1% bytes.",
                                                  "FTP error: a reply with too many bytes; %1% = byte limit")) %
                           byte_limit)
                              .str());
    if (reply_outlasted()) return refuse_reply(outlasted_text());
    char line[kLineSize + 1];
    try {
      copyCStringBounded(line, from_server_encoding(raw).c_str(), sizeof line);
    } catch (...) {
      return SInt16(LogCurrentExceptionAndGetStatus());
    }
    transcript_printf("%s\n", line);
    copyCStringBounded(fReplyLine, raw, sizeof fReplyLine);

    bool code_line = IsCodeLine(raw);
    SInt16 code = code_line ? CodeOf(raw) : 0;
    SInt16 digit = SInt16(code / 100);
    bool opening = code_line && raw[3] == '-' && fMultilineDigit == 0;
    bool mac_resident_folder = !code_line && fMultilineDigit == 0 && fServerType == kServerMacResident && raw[0] == '"';
    // Only the code that opened a multi-line reply, with a blank after it, ends it.
    bool ends_reply = code_line && raw[3] != '-' && (fMultilineDigit == 0 || code == fMultilineCode);
    const char* text = code_line ? TextAfterCode(line) : line;

    // The features a server lists, one a line, such as " UTF8" or " MLST type*;size*;".
    if (fReadingFeatures && !ends_reply) {
      const char* feature = code_line ? TextAfterCode(raw) : raw;
      while (*feature == ' ') ++feature;
      if (compareCaselessN(feature, "UTF8", 4) == 0 && (feature[4] == '\0' || feature[4] == ' '))
        fServerSaysUTF8 = true;
    }

    if (fReadingStatusListing && !ends_reply && fReplyLines > 1) note_status_listing_line(raw);

    // Single-line replies are not shown; the lines of multi-line ones are
    // (not the features list or a folder's listing, which are for the
    // program).
    if (fMessagesWindow != nullptr && DisplayMessages.Get() && !fReadingFeatures && !fReadingStatusListing) {
      bool single_line = code_line && raw[3] != '-' && (fMultilineDigit == 0 || code != fMultilineCode);
      if (!mac_resident_folder && !single_line)
        show_server_message(fMessagesWindow, fHostName, line, ends_reply && fMultilineDigit != 0);
    }

    if (mac_resident_folder) {
      // This server answers PWD with the bare quoted folder.
      copyCStringBounded(fReplyText, line, sizeof fReplyText);
      fReplyCode = 257;
      --fRepliesOutstanding;
      reply_ended();
      return 0;
    }
    if (!code_line) {
      // A continuation line without a code: its whole text, without the
      // blanks that indent it.
      const char* rest = line;
      while (*rest == ' ') ++rest;
      append(rest);
      continue;
    }
    if (!ends_reply) {
      if (opening) {
        fMultilineDigit = digit;
        fMultilineCode = code;
        copyCStringBounded(fReplyText, text, sizeof fReplyText);
        std::memmove(fReplyLine, TextAfterCode(fReplyLine), std::strlen(TextAfterCode(fReplyLine)) + 1);
      } else {
        append(text);
      }
      continue;
    }
    fReplyCode = code;
    if (digit != 1) --fRepliesOutstanding;
    if (digit == 1) fPreliminarySeen = true;
    if (fMultilineDigit != 0)
      append(text);
    else
      copyCStringBounded(fReplyText, text, sizeof fReplyText);
    reply_ended();
    std::memmove(fReplyLine, TextAfterCode(fReplyLine), std::strlen(TextAfterCode(fReplyLine)) + 1);
    if (code == 421) {
      // The server is closing the session, whichever command this answers
      // (or none, when it came while the session was idle): nothing more
      // is sent on it, and the server's own words say why.
      transcript_printf("get_reply(): the server closes the session\n");
      close_session();
      return kFTPErrorServiceNotAvailable;
    }
    return 0;
  }
}

void FTP::heard_from_server() { fHeardAt = TickCount(); }

bool FTP::silence_expired() {
  const UInt32 limit = silence_limit_ticks();
  if (TickCount() - fHeardAt <= limit) {
    wake_at(fHeardAt + limit + 1);
    return false;
  }
  const unsigned seconds = silence_limit_seconds();
  std::string text;
  auto say = [&](const char* key, const char* comment) {
    boost::format format(Localize(key, comment));
    format.exceptions(boost::io::no_error_bits);
    text = (format % seconds % fAwaitedVerb).str();
  };
  const std::string verb = fAwaitedVerb;
  if (fLoginStep == LoginStep::kConnecting) {
    say("The server did not accept the connection within %1% seconds.", "FTP error: no connection; %1% = seconds");
  } else if (verb.empty()) {
    say("The server sent no greeting within %1% seconds.", "FTP error: no greeting; %1% = seconds");
  } else if (fPreliminarySeen && (verb == "LIST" || verb == "NLST")) {
    say("The data connection of the listing was silent for %1% seconds.",
        "FTP error: a listing's data stopped; %1% = seconds");
  } else if (fPreliminarySeen && verb == "RETR") {
    say("The data connection of the download was silent for %1% seconds.",
        "FTP error: a download's data stopped; %1% = seconds");
  } else if (fPreliminarySeen && (verb == "STOR" || verb == "STOU" || verb == "APPE")) {
    say("The server took no data of the upload for %1% seconds.", "FTP error: an upload's data stopped; %1% = seconds");
  } else if (fPreliminarySeen) {
    say("The server did not finish %2% within %1% seconds.",
        "FTP error: no final reply; %1% = seconds, %2% = the command");
  } else {
    say("The server did not answer %2% within %1% seconds.", "FTP error: no reply; %1% = seconds, %2% = the command");
  }
  transcript_printf("Timeout: %s The connection was closed.\n", text.c_str());
  close_session();
  fMultilineDigit = 0;
  fReplyLines = 0;
  fReplyBytes = 0;
  fRepliesOutstanding = 0;
  copyCStringBounded(fReplyText, text.c_str(), sizeof fReplyText);
  return true;
}

SInt16 FTP::command_step(StepCounter<CommandStep>& step, const char* verb, const char* argument, bool encoded) {
  if (step == CommandStep::kSendCommand) {
    // Nothing of a check that a stop or a lost connection cut short.
    fOtherFormCheck.reset();
    fReadingStatusListing = false;
    SInt16 status = encoded ? send_ftp_cmd_encoded(verb, argument) : send_ftp_cmd(verb, argument);
    if (status != 0) return finish(step, status);
    step = CommandStep::kReadReply;
  }
  if (step == CommandStep::kReadReply) {
    SInt16 status = get_reply();
    if (status == kLineIncomplete) return kProtocolWaiting;
    if (status != 0) return finish(step, status);
    if (!encoded || !other_form_may_be_meant(verb, argument)) return 0;
    step = CommandStep::kCheckOtherForm;
  }
  if (step == CommandStep::kCheckOtherForm) {
    bool retry = false;
    SInt16 status = check_other_form(&retry);
    if (status == kProtocolWaiting) return status;
    if (status != 0) return finish(step, status);
    if (!retry) return 0;
    // In the bytes the listing confirmed.
    status = send_ftp_cmd_encoded(verb, argument);
    if (status != 0) return finish(step, status);
    step = CommandStep::kReadRetryReply;
  }
  SInt16 status = get_reply();
  if (status == kLineIncomplete) return kProtocolWaiting;
  if (status != 0) return finish(step, status);
  return 0;
}

const FTP::ReplyRule& FTP::reply_rule(std::span<const ReplyRule> rules) const {
  for (const ReplyRule& rule : rules) {
    bool is_class = rule.reply >= 1 && rule.reply <= 5;
    if (rule.reply == kAnyReply || rule.reply == fReplyCode || (is_class && rule.reply == fReplyCode / 100))
      return rule;
  }
  // Every table ends with a kAnyReply row.
  return rules.back();
}

SInt16 FTP::reply_status(std::span<const ReplyRule> rules, const char* name) const {
  const ReplyRule& rule = reply_rule(rules);
  if (rule.text == ReplyText::kPermissionWords && reply_says_permission_denied(fReplyText, name))
    return kFTPErrorPermissionDenied;
  return rule.status;
}

bool FTP::retry_with_x_form(bool* use_x) {
  if ((fReplyCode != 500 && fReplyCode != 502) || *use_x) return false;
  *use_x = true;
  return true;
}
