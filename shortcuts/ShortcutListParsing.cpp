/*
 * Turns the text of list files, old lists and shortcut documents into ShortcutRecords, writes a
 * record back as a list line, and packs window state into big-endian resource bytes. The text is
 * first cut into lines, then each line goes to the parser for its type, which starts from a
 * cleared record. A list line without its separators ends the whole read with a status, while in a
 * QLST list a URL that cannot be used costs only its own line. No state is kept between calls, but
 * the preferred encoding is read from the preferences at each use, so the same bytes can read
 * differently after it changes.
 */
#include "shortcuts/ShortcutListParsing.h"

#include "core/ErrorHandling.h"
#include "core/TextEncodings.h"
#include "prefs/Preferences.h"
#include "remote/HostAddress.h"
#include "remote/ItemRecordConversions.h"
#include "remote/Protocol.h"
#include "remote/RemoteItemSpec.h"
#include "remote/ServerFileNames.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

EncodingList UTF8Only() { return MakeEncodingList(kCFStringEncodingUTF8); }
EncodingList Preferred() { return MakeEncodingList(CFStringEncoding(PreferredEncoding.Get())); }

// UTF-8 is tried first, so a URL that reads in both encodings is taken as UTF-8; the preferred
// encoding only gets what UTF-8 refuses.
std::optional<RemoteItemSpec> ParseEither(const std::string& url) {
  std::optional<RemoteItemSpec> spec = RemoteItemSpec::TryParseURL(url, UTF8Only());
  if (!spec) spec = RemoteItemSpec::TryParseURL(url, Preferred());
  return spec;
}

// The blank is part of the word: "GET " gives 3, but a bare "GET" matches nothing and gives -1, as
// does any unknown word.
SInt16 KindOfWord(const std::string& word) {
  if (word == "GET " || word == "TXT ") return 3;
  if (word == "DIR " || word == "SLS " || word == "STO " || word == "NAU ") return 1;
  return -1;
}

// Splits at every byte that ends a line; the last piece is what follows the
// last end (empty when the text ends with one).
std::vector<std::string> Split(const std::string& text, bool lf_ends_lines) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\r' || (lf_ends_lines && c == '\n')) {
      lines.push_back(line);
      line.clear();
      // The check follows the push, so at most kShortcutListLineLimit + 1 lines come back and the
      // rest of the text is not even scanned. This bounds the memory a file made of line ends can
      // take.
      if (lines.size() > kShortcutListLineLimit) return lines;
    } else {
      line += c;
    }
  }
  lines.push_back(line);
  return lines;
}

// The lines of a list's buffer as the reader sees them: a CR is added when
// the text does not end with one, and CR and LF both end lines.
std::vector<std::string> ListLines(const std::string& data) {
  // A CR LF pair yields an empty line between its two bytes: "a\r\nb" becomes "a", "" and "b". The
  // callers pass over empty lines, so this does no harm.
  std::vector<std::string> lines = Split(data, true);
  // What follows the final line end is no line; a last line without its
  // end is one.
  if (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  return lines;
}

// The number parsers of the list line: each first skips to the next digit
// (the signed ones also stop at a minus sign); a number runs as long as its
// digits do, wrapping rather than overflowing.
UInt64 ReadUnsigned(const std::string& s, size_t& at) {
  while (at < s.size() && !std::isdigit(static_cast<unsigned char>(s[at]))) ++at;
  // Unsigned, so that too many digits wrap instead of being undefined behaviour. With no digit
  // left the result is 0 and the position stands at the end of the text.
  UInt64 value = 0;
  while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) value = value * 10 + UInt64(s[at++] - '0');
  return value;
}

// A minus sign ends the skipping wherever it stands, so "12-5" reads as 12 and then -5. A minus
// without digits after it reads as 0.
SInt64 ReadSigned(const std::string& s, size_t& at) {
  while (at < s.size() && !std::isdigit(static_cast<unsigned char>(s[at])) && s[at] != '-') ++at;
  bool negative = at < s.size() && s[at] == '-';
  if (negative) ++at;
  UInt64 value = 0;
  while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) value = value * 10 + UInt64(s[at++] - '0');
  // Negated while still unsigned, because negating the lowest SInt64 as a signed value would
  // overflow.
  return negative ? SInt64(UInt64(0) - value) : SInt64(value);
}

// The URL in UTF-8 as records keep it; a URL that only reads in the
// preferred encoding is written again in UTF-8.
std::string AsUTF8URL(const std::string& url) {
  // Plain ASCII and UTF-8 URLs leave here untouched; only the others need the buffer below.
  if (canDecodeInEncoding(url.c_str(), kCFStringEncodingUTF8)) return url;
  try {
    char buffer[kShortcutRecordTextSize];
    // The buffer has to hold the closing NUL too, so a URL of exactly the buffer's size is already
    // too long and is returned as it came.
    if (url.size() >= sizeof buffer) return url;
    std::memcpy(buffer, url.c_str(), url.size() + 1);
    reencodeURLInPlace(buffer, sizeof buffer, CFStringEncoding(PreferredEncoding.Get()));
    return buffer;
  } catch (...) {
    LogCurrentException();
    return url;
  }
}

// A record's texts go in URL first, so that a name too long for the record
// is cut to the room the URL leaves and the URL is never lost.
void SetTexts(ShortcutRecord* record, const std::string& name, const std::string& url, const std::string& extra) {
  // Name and third text are emptied before the URL is set, so that nothing the record already held
  // takes room from it.
  shortcut_record_set_name(record, "");
  shortcut_record_set_extra(record, "");
  shortcut_record_set_url(record, url.c_str());
  shortcut_record_set_name(record, name.c_str());
  shortcut_record_set_extra(record, extra.c_str());
}

// A byte that a URL never holds as it stands. The file keeps a URL's bytes
// above 127 scrambled, and some of them read back as a tab, a line end or a
// NUL: written out again, such a URL would break its line, and the list
// would no longer read.
bool HasControlCharacter(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// Has two ways to fail. A missing tab returns paramErr, which ends the reading of the list; a URL
// that is too long, holds a control character or does not decode returns noErr with usable left
// false, and the caller skips just that line.
OSErr ParseListLine(const std::string& line, ShortcutRecord* record, bool* usable) {
  *usable = false;
  const size_t first = line.find('\t');
  if (first == std::string::npos) return paramErr;
  const size_t second = line.find('\t', first + 1);
  if (second == std::string::npos) return paramErr;
  shortcut_record_init(record);
  const std::string name = UTF8OrMacRomanToUTF8(line.substr(0, first));
  std::string url = line.substr(first + 1, second - first - 1);
  // The limit counts the closing NUL. Refusing the URL here is what keeps it from being cut to a
  // different address later.
  if (url.size() >= kShortcutRecordTextSize) return noErr;
  // Has to come before the two checks, which must see the bytes as the record will hold them and
  // not as the file keeps them.
  scrambleHighBytesInPlace(url.data());
  if (HasControlCharacter(url) || !shortcut_url_decodes(url)) return noErr;
  const std::string rest = line.substr(second + 1);
  size_t at = 0;
  // The numbers share one position, so the order of these reads is the order of the fields.
  // "1\t-1\t0\t2\t1" gives item kind 1, size -1, date 0, connection kind 2 and protection 1.
  record->item_kind = SInt16(ReadSigned(rest, at));
  record->size = ReadSigned(rest, at);
  record->date = ReadUnsigned(rest, at);
  while (at < rest.size() && (rest[at] == ' ' || rest[at] == '\t')) ++at;
  // A line that ends after the date keeps the connection kind and protection that
  // shortcut_record_init gave the record.
  if (at < rest.size()) {
    const UInt64 connection = ReadUnsigned(rest, at);
    // Compared at full width before the cast: 300 becomes FTP, where a bare cast to UInt8 would
    // have made it 44.
    record->connection_kind = connection <= kShortcutConnectionSFTP ? UInt8(connection) : UInt8(kShortcutConnectionFTP);
    record->protection = ReadUnsigned(rest, at) != 0 ? 1 : 0;
  }
  SetTexts(record, name, AsUTF8URL(url), rest.substr(std::min(at, rest.size())));
  *usable = true;
  return noErr;
}

// Reads two forms. "name:GET url" goes through the kind line parser; "name:host:path" is built
// into an FTP URL with no user or password. The first colon always ends the name, so a name in
// this format cannot hold one.
OSErr ParseOldListLine(const std::string& line, ShortcutRecord* record) {
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return paramErr;
  const std::string name = UTF8OrMacRomanToUTF8(line.substr(0, colon));
  const std::string rest = line.substr(colon + 1);
  const std::string word = rest.substr(0, 4);
  // "QLTD" is accepted here although KindOfWord does not know it, so such a record gets item kind
  // -1. A URL that does not parse still yields a record, holding the name alone.
  if (word == "GET " || word == "TXT " || word == "DIR " || word == "QLTD") {
    shortcut_record_from_kind_line(name.c_str(), rest.c_str(), record);
    return noErr;
  }
  const size_t second = rest.find(':');
  if (second == std::string::npos) return paramErr;
  try {
    const HostAddress host(Protocol::FTP, rest.substr(0, second));
    const RemoteItemSpec spec(Protocol::FTP, host.GetHost(), host.GetPort(), "", std::nullopt,
                              UTF8OrMacRomanToUTF8(rest.substr(second + 1)));
    shortcut_record_init(record);
    SetTexts(record, name, spec.GetURL(kCFStringEncodingUTF8, false, false), "");
    record->item_kind = 1;
    record->connection_kind = kShortcutConnectionFTP;
    record->protection = 0;
  } catch (...) {
    OSStatus status = LogCurrentExceptionAndGetStatus();
    // An exception whose status is noErr must not look like success, since the record may not have
    // been filled; it is reported as paramErr.
    return status != noErr ? OSErr(status) : OSErr(paramErr);
  }
  return noErr;
}

std::string Blanked(const char* text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return out;
}

// Each byte passes through UInt8 first, because a char above 127 may be negative and would spoil
// the other half. FF 9C gives -100. The caller makes sure that both bytes exist.
SInt16 Big16(const std::string& b, size_t at) {
  return SInt16(UInt16(UInt16(static_cast<UInt8>(b[at])) << 8 | static_cast<UInt8>(b[at + 1])));
}

void PutBig16(std::string& b, SInt16 value) {
  b += char(UInt16(value) >> 8);
  b += char(UInt16(value) & 0xFF);
}

}  // namespace

bool shortcut_url_decodes(const std::string& url) {
  return canDecodeInEncoding(url.c_str(), kCFStringEncodingUTF8) ||
         canDecodeInEncoding(url.c_str(), CFStringEncoding(PreferredEncoding.Get()));
}

void shortcut_record_from_url(const char* name, const char* url, ShortcutRecord* record) {
  // Cleared before the parse, so that a URL nobody can read leaves an empty record and not stale
  // memory.
  shortcut_record_init(record);
  try {
    if (std::optional<RemoteItemSpec> spec = ParseEither(url)) {
      ToShortcutRecord(record, *spec, true);
      // Records hold their URLs in UTF-8 whatever the text was in.
    }
  } catch (...) {
    LogCurrentException();
  }
  // Set last, because filling the record from the spec gives it a name of its own. An empty name
  // replaces that one too; only null keeps it.
  if (name != nullptr) shortcut_record_set_name(record, name);
}

void shortcut_record_from_kind_line(const char* name, const char* line, ShortcutRecord* record) {
  const size_t length = std::strlen(line);
  // A line shorter than four characters has no URL part, and line + 4 would point past its end.
  // The kind is set after this call, since the call clears the record.
  shortcut_record_from_url(name, length >= 4 ? line + 4 : "", record);
  record->item_kind = KindOfWord(std::string(line, std::min<size_t>(length, 4)));
}

// Only ever raises protection: "AUTH KRB4 CLEAR" sets the connection kind and leaves protection as
// it was. The third word starts at 12 after "AUTH GSSAPI " and at 10 after "AUTH KRB4 ".
void apply_auth_line(const char* line, ShortcutRecord* record) {
  if (std::strncmp(line, "AUTH ", 5) != 0) return;
  const char* word = nullptr;
  if (std::strncmp(line + 5, "GSSAPI ", 7) == 0) {
    record->connection_kind = kShortcutConnectionGSSAPI;
    word = line + 12;
  } else if (std::strncmp(line + 5, "KRB4 ", 5) == 0) {
    record->connection_kind = kShortcutConnectionKerberosIV;
    word = line + 10;
  } else {
    return;
  }
  if (std::strncmp(word, "CLEAR", 5) != 0) record->protection = 1;
}

OSErr parse_shortcut_list_text(OSType type, const std::string& data, const std::string& file_name,
                               std::vector<ShortcutRecord>& out) {
  if (type != kShortcutListFileType && type != kOldShortcutListFileType && type != kShortcutDocumentFileType)
    return noErr;
  const std::vector<std::string> lines = ListLines(data);
  if (type == kShortcutDocumentFileType) {
    // Counts every line with text, usable or not, before any is read. With one good line and one
    // bad one, the good one is therefore named from its URL and not from the file.
    size_t count = 0;
    for (const std::string& line : lines)
      if (!line.empty()) ++count;
    for (const std::string& line : lines) {
      if (line.size() < 4 || line.find('\0') != std::string::npos || !shortcut_url_decodes(line.substr(4))) continue;
      ShortcutRecord record;
      shortcut_record_from_kind_line(count == 1 ? file_name.c_str() : nullptr, line.c_str(), &record);
      out.push_back(record);
    }
    return noErr;
  }
  for (std::string line : lines) {
    // A NUL ends a line, as it ends the reader's buffer lines.
    line.resize(std::strlen(line.c_str()));
    if (line.empty()) continue;
    // Counts what is already in out, so records the caller had there before the call use up the
    // limit as well.
    if (out.size() >= kShortcutListLineLimit) break;
    ShortcutRecord record;
    if (type == kOldShortcutListFileType) {
      OSErr status = ParseOldListLine(line, &record);
      if (status != noErr) return status;
      out.push_back(record);
      continue;
    }
    bool usable = false;
    OSErr status = ParseListLine(line, &record, &usable);
    if (status != noErr) return status;
    if (usable) out.push_back(record);
  }
  return noErr;
}

// Unlike the document branch above, this leaves an LF inside its line, cuts a line at a NUL
// instead of dropping it, and reads the "AUTH" lines.
void parse_shortcut_document(const std::string& data, const std::string& file_name, std::vector<ShortcutRecord>& out) {
  std::vector<std::string> lines = Split(data, false);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  for (std::string& line : lines) line.resize(std::strlen(line.c_str()));
  for (size_t i = 0; i < lines.size() && out.size() < kShortcutListLineLimit; ++i) {
    const std::string& line = lines[i];
    if (line.size() < 4 || !shortcut_url_decodes(line.substr(4))) continue;
    ShortcutRecord record;
    shortcut_record_from_kind_line(lines.size() == 1 ? file_name.c_str() : nullptr, line.c_str(), &record);
    // Stepping i over the "AUTH" line keeps the loop from trying it as a shortcut of its own.
    if (i + 1 < lines.size() && lines[i + 1].compare(0, 4, "AUTH") == 0) apply_auth_line(lines[++i].c_str(), &record);
    out.push_back(record);
  }
}

std::string format_shortcut_list_line(const ShortcutRecord& record) {
  // Ample: five tabs and at most 6 + 20 + 20 + 11 + 11 characters of numbers make 73.
  char numbers[128];
  std::snprintf(numbers, sizeof numbers, "\t%d\t%lld\t%llu\t%d\t%d", int(SInt16(record.item_kind)),
                static_cast<long long>(SInt64(record.size)), static_cast<unsigned long long>(UInt64(record.date)),
                int(record.connection_kind), int(record.protection));
  return Blanked(shortcut_record_name(&record)) + "\t" + shortcut_record_url(&record) + numbers +
         Blanked(shortcut_record_extra(&record)) + "\r";
}

std::optional<Rect> decode_window_position(const std::string& bytes) {
  if (bytes.size() < 8) return std::nullopt;
  Rect r{Big16(bytes, 0), Big16(bytes, 2), Big16(bytes, 4), Big16(bytes, 6)};
  // An empty or inverted rectangle counts as no position: a top of 50 with a bottom of 50 is
  // refused.
  if (r.bottom <= r.top || r.right <= r.left) return std::nullopt;
  return r;
}

std::string encode_window_position(const Rect& bounds) {
  std::string b;
  PutBig16(b, bounds.top);
  PutBig16(b, bounds.left);
  PutBig16(b, bounds.bottom);
  PutBig16(b, bounds.right);
  return b;
}

SInt32 decode_sort_key(const std::string& bytes) {
  if (bytes.size() < 2) return 0;
  SInt32 key = Big16(bytes, 0);
  // Negative keys fall to 0 as well: FF FF reads as -1 and gives 0.
  return key >= 0 && key <= 9 ? key : 0;
}

std::string encode_sort_key(SInt32 key) {
  std::string b;
  PutBig16(b, SInt16(key));
  return b;
}

// An entry is 64 bytes of title, two of kind, two of width, two flags and four bytes not read. A
// rest shorter than an entry is ignored: 160 bytes hold two entries, and the last 12 are passed
// over.
std::vector<ColumnEntry> decode_column_entries(const std::string& bytes) {
  std::vector<ColumnEntry> entries;
  for (size_t at = 0; at + kShortcutColumnEntrySize <= bytes.size() && entries.size() < kShortcutListColumnSlots;
       at += kShortcutColumnEntrySize) {
    ColumnEntry entry{};
    std::memcpy(entry.title, bytes.data() + at, sizeof entry.title);
    entry.title[sizeof entry.title - 1] = '\0';
    entry.kind = Big16(bytes, at + 64);
    entry.width = Big16(bytes, at + 66);
    entry.flags[0] = static_cast<UInt8>(bytes[at + 68]);
    entry.flags[1] = static_cast<UInt8>(bytes[at + 69]);
    entries.push_back(entry);
  }
  return entries;
}

// Writes each slot, used or not, so the result is always 7 x 74 = 518 bytes. The title is padded
// with NULs to 64, which keeps the fields after it at the offsets decode_column_entries reads.
std::string encode_column_entries(const ColumnEntry (&columns)[kShortcutListColumnSlots]) {
  std::string b;
  for (const ColumnEntry& entry : columns) {
    std::string title(entry.title, strnlen(entry.title, sizeof entry.title - 1));
    title.resize(64, '\0');
    b += title;
    PutBig16(b, entry.kind);
    PutBig16(b, entry.width);
    b += char(entry.flags[0]);
    b += char(entry.flags[1]);
    b.append(4, '\0');
  }
  return b;
}

std::string decode_font_name(const std::string& bytes) {
  if (bytes.empty()) return "";
  std::string name = bytes.substr(0, bytes.size() - 1);
  name.resize(std::strlen(name.c_str()));
  if (name.size() > 255) name.resize(255);
  return name;
}

std::optional<SInt16> decode_text_size(const std::string& bytes) {
  if (bytes.size() < 2) return std::nullopt;
  SInt16 size = Big16(bytes, 0);
  // A size outside 1 to 512 is treated like a missing one, so 0 or a negative value never reaches
  // the caller.
  if (size < 1 || size > 512) return std::nullopt;
  return size;
}

std::string encode_text_size(SInt16 size) {
  std::string b;
  PutBig16(b, size);
  return b;
}
