#include "ListingParser.h"

#include "DateUtilities.h"
#include "NumberUtilities.h"
#include "ServerEncoding.h"
#include "StringUtilities.h"
#include "protocol.h"

#include <cstring>

namespace {

constexpr size_t kNameCapacity = sizeof(item_rec::name);
constexpr const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

// Listing bytes are read as the C locale reads them: bytes of 128 and more
// are neither digits, letters nor white space.
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsMonthLetter(int c) { return IsLetter(c) || c >= 0x80; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c; }

// The byte at i, or 0 outside the line: every look-ahead stops at the end.
int At(const std::string& line, long i) {
  return (i >= 0 && size_t(i) < line.size()) ? static_cast<unsigned char>(line[size_t(i)]) : 0;
}

bool StartsWith(const std::string& line, const char* prefix) { return line.compare(0, std::strlen(prefix), prefix) == 0; }

// Successive decimal numbers of a line (characters before each are skipped).
UInt32 Number(const std::string& line, SInt16* position) { return parseUnsigned(line.c_str(), position); }
UInt64 Number64(const std::string& line, SInt16* position) { return parseUnsigned64(line.c_str(), position); }

SInt16 MonthFromName(const std::string& line, long p) {
  for (int m = 0; m < 12; ++m) {
    bool same = true;
    for (int k = 0; k < 3; ++k) {
      if (Lower(char(At(line, p + k))) != Lower(kMonths[m * 3 + k])) {
        same = false;
        break;
      }
    }
    if (same) return SInt16(m + 1);
  }
  return 0;
}

UInt64 CalendarSeconds(SInt32 year, SInt32 month, SInt32 day, SInt32 hour, SInt32 minute, SInt32 second) {
  DateTimeRec date{};
  date.year = SInt16(year);
  date.month = SInt16(month);
  date.day = SInt16(day);
  date.hour = SInt16(hour);
  date.minute = SInt16(minute);
  date.second = SInt16(second);
  SInt64 seconds = 0;
  dateTimeToSeconds(date, &seconds);
  return seconds < 0 ? 0 : UInt64(seconds);
}

SInt64 LocalNow() {
  SInt64 now = 0;
  getLocalDateTime(&now);
  return now;
}

}  // namespace

ListingParser::ListingParser(ServerTypeGetter get_type, ServerTypeSetter set_type, ServerTypeKnown type_known,
                             StyleUnknownSetter set_style_unknown, StringPool* names)
    : fGetType(std::move(get_type)),
      fSetType(std::move(set_type)),
      fTypeKnown(std::move(type_known)),
      fSetStyleUnknown(std::move(set_style_unknown)),
      fRecognised(0),
      fUnrecognised(0),
      fNames(names),
      fContinuation(false),
      fClock(LocalNow) {}

void ListingParser::Reset() {
  fRecognised = 0;
  fUnrecognised = 0;
  fContinuation = false;
}

bool ListingParser::DateIsValid(SInt32 year, SInt32 month, SInt32 day, SInt32 hour, SInt32 minute, SInt32 second) {
  return year >= 1960 && year <= 3000 && month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour >= 0 &&
         hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

UInt32 ListingParser::InternName(const std::string& bytes, CFStringEncoding encoding) {
  if (bytes.empty() || fNames == nullptr) return 0;
  std::string text = EncodingOrMacRomanToUTF8(bytes, encoding);
  return StringPool::Intern(*fNames, text.c_str());
}

void ListingParser::Parse(item_rec* entry, bool long_form, bool first_line, CFStringEncoding encoding,
                          bool lower_case_vms, bool strip_vms_versions) {
  // The caller's buffer may lack its zero: never read past it.
  std::string line(entry->name, strnlen(entry->name, kNameCapacity - 1));
  size_t skip = 0;
  while (skip < line.size() && (line[skip] == '\r' || line[skip] == '\n')) ++skip;
  line.erase(0, skip);
  if (skip != 0) copyCStringBounded(entry->name, line.c_str(), kNameCapacity);
  if (line.empty()) {
    entry->name[0] = 0;
    return;
  }

  entry->kind = -1;
  entry->size = -1;
  entry->date = 0;
  entry->permissions = 0;
  entry->kind_name_index = 0;
  entry->owner = 0;
  entry->group = 0;

  if (long_form && line[0] == '+') {
    bool ended = false;
    ParseEPLF(entry, line, &ended);
    if (ended) {
      // EPLF names are taken as they are sent.
      copyCStringBounded(entry->name, line.c_str(), kNameCapacity);
      if (entry->kind != kItemFile) entry->size = -1;
      return;
    }
  }

  SInt32 server_type = fGetType();
  switch (server_type) {
    case kServerUnix:
    case kServerMacOS:
    case kServerMacOther:
    case kServerMachTen:
    case kServerWFTPD:
    case kServerWindowsNT:
    case kServerAppleShareIP:
    case kServerNetWare:
    case kServerWebSTAR:
    case kServerPSOS:
      if (long_form) ParseUnixFamily(entry, line, long_form, first_line, encoding);
      break;
    case kServerVMS:
      ParseVMS(entry, line, long_form, first_line, encoding, lower_case_vms, strip_vms_versions);
      break;
    case kServerVMCMS:
      ParseVMCMS(entry, line, long_form);
      break;
    case kServerMacResident:
    case kServerTCPConnectII:
      if (!line.empty() && line.back() == '/') {
        line.pop_back();
        entry->kind = kItemFolder;
      } else {
        entry->kind = kItemFile;
      }
      break;
    default:
      break;  // a bare name
  }

  std::string name = line.empty() ? std::string() : EncodingToUTF8(line, encoding);
  copyCStringBounded(entry->name, name.c_str(), kNameCapacity);
  if (entry->kind != kItemFile) entry->size = -1;
}

void ListingParser::ParseEPLF(item_rec* entry, std::string& line, bool* ended) {
  size_t fact = 1;
  for (size_t i = 1; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\t') {
      line.erase(0, i + 1);
      *ended = true;
      return;
    }
    if (c != ',') continue;
    std::string text = line.substr(fact, i - fact);
    fact = i + 1;
    if (text.empty()) continue;
    switch (text[0]) {
      case 'r':
        entry->kind = kItemFile;
        break;
      case '/':
        entry->kind = kItemFolder;
        break;
      case 'm': {
        // Added in 32 bits, as the record's date always was.
        UInt32 seconds = parseUnsigned(text.c_str());
        entry->date = UInt32(seconds + UInt32(kUnixEpochIn1904Seconds));
        break;
      }
      case 's':
        entry->size = SInt64(parseUnsigned(text.c_str()));
        break;
      case 'u':
        if (text.size() >= 5 && text[1] == 'p' && IsDigit(text[2]) && IsDigit(text[3]) && IsDigit(text[4])) {
          UInt32 v = parseUnsigned(text.c_str());
          if (v < 778 && v / 100 < 8 && v / 10 % 10 < 8 && v % 10 < 8)
            entry->permissions = 0xFFFFF000 | (v / 100 * 64) | (v / 10 % 10 * 8) | (v % 10);
        }
        break;
      default:
        break;
    }
  }
}

bool ListingParser::UnixFormAt(const std::string& line) {
  int c0 = At(line, 0), c1 = At(line, 1), c2 = At(line, 2), c3 = At(line, 3);
  if (c0 != 0 && std::strchr("-dlbcsmFDpSBCPAa", c0) && c1 != 0 && std::strchr("-rx", c1) &&
      (c2 == '-' || c2 == 'w') && c3 != 0 && std::strchr("-xSs", c3))
    return true;
  return (c0 == '-' || c0 == 'd') && c1 == ' ' && c2 == '[' && At(line, 11) == ']';
}

bool ListingParser::DOSFormAt(const std::string& line) {
  static const char kShape[] = "99-99-99  99:99";
  for (long i = 0; kShape[i] != 0; ++i) {
    int c = At(line, i);
    if (kShape[i] == '9' ? !IsDigit(c) : c != kShape[i]) return false;
  }
  if ((At(line, 15) != 'A' && At(line, 15) != 'P') || At(line, 16) != 'M') return false;
  long i = 17;
  while (IsSpace(At(line, i))) ++i;
  return At(line, i) == '<' || IsDigit(At(line, i));
}

bool ListingParser::NumericDateAt(const std::string& line, long p) {
  auto c = [&](long k) { return At(line, p + k); };
  if (!(c(0) == ' ' || IsDigit(c(0))) || !IsDigit(c(1))) return false;
  for (long k = 2; k <= 5; ++k)
    if (!IsMonthLetter(c(k))) return false;
  if (c(6) != ' ' || !(c(7) == ' ' || IsDigit(c(7))) || !IsDigit(c(8))) return false;
  if (!IsMonthLetter(c(9)) || !IsMonthLetter(c(10)) || c(11) != ' ') return false;
  for (long k = 12; k <= 15; ++k)
    if (!IsDigit(c(k))) return false;
  return IsMonthLetter(c(16)) && IsMonthLetter(c(17)) && c(18) == ' ';
}

bool ListingParser::MonthNameDateAt(const std::string& line, long p) const {
  for (long k = 0; k < 3; ++k)
    if (!IsMonthLetter(At(line, p + k))) return false;
  if (At(line, p + 3) != ' ') return false;
  long i = p + 4;
  if (At(line, i) == ' ') ++i;
  if (!IsDigit(At(line, i))) return false;
  SInt16 position = SInt16(i);
  UInt32 day = Number(line, &position);
  if (day < 1 || day > 31) return false;
  long j = position;
  if (At(line, j) == ',') {
    position = SInt16(j + 1);
    if (Number(line, &position) > 3000) return false;
    UInt32 hour = Number(line, &position);
    if (hour < 1 || hour > 12 || At(line, position) != ':') return false;
    if (Number(line, &position) > 59) return false;
    long k = position;
    if (At(line, k) == 0) return false;
    return (At(line, k + 1) == 'a' || At(line, k + 1) == 'p') && At(line, k + 2) == 'm' && At(line, k + 3) == ' ';
  }
  if (At(line, j) != ' ') return false;
  if (IsDigit(At(line, j + 1)) && IsDigit(At(line, j + 2)) && IsDigit(At(line, j + 3)) && IsDigit(At(line, j + 4)) &&
      At(line, j + 5) == ' ')
    return true;
  int c1 = At(line, j + 1), c2 = At(line, j + 2), c3 = At(line, j + 3), c4 = At(line, j + 4), c5 = At(line, j + 5),
      c6 = At(line, j + 6);
  return (c1 == ' ' || IsDigit(c1)) && IsDigit(c2) && (c3 == ':' || IsDigit(c3)) && IsDigit(c4) &&
         (c5 == ' ' || IsDigit(c5)) && c6 == ' ';
}

long ListingParser::ReadMonthNameDate(item_rec* entry, const std::string& line, long p) const {
  SInt32 month = MonthFromName(line, p);
  SInt16 position = SInt16(p + 4);
  SInt32 day = SInt32(Number(line, &position));
  SInt32 year = 0, hour = 0, minute = 0;
  long name_start;
  if (At(line, position) == ',') {
    year = SInt32(Number(line, &position));
    if (year < 40)
      year += 2000;
    else if (year < 100)
      year += 1900;
    hour = SInt32(Number(line, &position));
    minute = SInt32(Number(line, &position));
    long k = long(position) + 1;
    char a = Lower(char(At(line, k))), m = Lower(char(At(line, k + 1)));
    if (a == 'p' && m == 'm' && hour < 12) hour += 12;
    if (a == 'a' && m == 'm' && hour == 12) hour = 0;
    name_start = k + 2;
    while (IsSpace(At(line, name_start))) ++name_start;
  } else {
    SInt32 n = SInt32(Number(line, &position));
    if (At(line, position) == ':' && n < 24) {
      hour = n;
      minute = SInt32(Number(line, &position));
      DateTimeRec now{};
      secondsToDateTime(fClock(), &now);
      year = (now.month + 1 >= month) ? now.year : now.year - 1;
    } else {
      year = n;
    }
    name_start = p + 13;
    while (name_start > 0 && !IsSpace(At(line, name_start - 1))) --name_start;
  }
  entry->date = CalendarSeconds(year, month, day, hour, minute, 0);
  return name_start;
}

long ListingParser::ReadNumericDate(item_rec* entry, const std::string& line, long p) const {
  SInt16 position = SInt16(p);
  SInt32 month = SInt32(Number(line, &position));
  SInt32 day = SInt32(Number(line, &position));
  SInt32 year = SInt32(Number(line, &position));
  entry->date = CalendarSeconds(year, month, day, 0, 0, 0);
  return p + 19;
}

void ListingParser::ReadUnixLine(item_rec* entry, std::string& line, SInt32 server_type,
                                 CFStringEncoding encoding) {
  const long length = long(line.size());
  const bool netware = (At(line, 0) == '-' || At(line, 0) == 'd') && At(line, 1) == ' ' && At(line, 2) == '[' &&
                       At(line, 11) == ']';

  if (!netware) {
    UInt32 bits = 0;
    int triplets = 0;
    for (long i = 1; triplets < 3; i += 3, ++triplets) {
      UInt32 shift = UInt32(3 * triplets);
      int r = At(line, i), w = At(line, i + 1), x = At(line, i + 2);
      if (r == 'r' || r == 'R' || r == 'x' || r == 'X')
        bits |= 0400u >> shift;
      else if (r != '-')
        break;
      if (w == 'w' || w == 'W')
        bits |= 0200u >> shift;
      else if (w != '-')
        break;
      if (x == 'x' || x == 'X' || x == 's' || x == 't')
        bits |= 0100u >> shift;
      else if (x != '-' && x != 'S' && x != 'T')
        break;
    }
    if (triplets == 3) entry->permissions = 0xFFFFF000 | bits;
  }

  long p = -1;
  bool month_name = false;
  for (long i = length - 13; i >= 0; --i) {
    if (MonthNameDateAt(line, i)) {
      p = i;
      month_name = true;
      break;
    }
    if (NumericDateAt(line, i)) {
      p = i;
      break;
    }
  }

  long name_start;
  if (p > 0) {
    name_start = month_name ? ReadMonthNameDate(entry, line, p) : ReadNumericDate(entry, line, p);
    if (netware && At(line, name_start) == ' ' && At(line, name_start + 1) == ' ' && At(line, name_start + 2) == ' ')
      name_start += 3;
  } else {
    name_start = length;
    while (name_start > 0 && !IsSpace(At(line, name_start - 1))) --name_start;
    p = 10;
    for (int token = 0; token < 4; ++token) {
      while (p < name_start && IsSpace(At(line, p))) ++p;
      while (p < name_start && !IsSpace(At(line, p))) ++p;
    }
    if (p > name_start) p = name_start;
  }
  if (name_start > length) name_start = length;

  // The size: the digits closest before the date.
  long i = p - 1;
  while (i >= 0 && !IsDigit(At(line, i))) --i;
  long digits_end = i + 1;
  while (i >= 0 && IsDigit(At(line, i))) --i;
  long digits_start = i + 1;
  if (digits_end > digits_start) {
    SInt16 position = SInt16(digits_start);
    entry->size = SInt64(Number64(line.substr(0, size_t(digits_end)), &position) & 0x7FFFFFFFFFFFFFFFull);
  } else {
    entry->size = 0;
  }

  // Owner and group are the tokens before the size.
  long cursor = digits_start - 1;
  auto token_back = [&]() -> std::string {
    while (cursor >= 0 && IsSpace(At(line, cursor))) --cursor;
    long end = cursor + 1;
    while (cursor >= 0 && !IsSpace(At(line, cursor))) --cursor;
    return line.substr(size_t(cursor + 1), size_t(end - (cursor + 1)));
  };
  if (server_type == kServerMacOther) {
    // Neither column is there.
  } else if (server_type == kServerVMS) {
    token_back();
    entry->owner = InternName(token_back(), encoding);
  } else if (netware) {
    entry->owner = InternName(token_back(), encoding);
  } else {
    entry->group = InternName(token_back(), encoding);
    entry->owner = InternName(token_back(), encoding);
  }

  line.erase(0, size_t(name_start));
}

void ListingParser::ReadDOSLine(item_rec* entry, std::string& line) {
  SInt16 position = 0;
  SInt32 month = SInt32(Number(line, &position));
  SInt32 day = SInt32(Number(line, &position));
  SInt32 year = SInt32(Number(line, &position));
  SInt32 hour = SInt32(Number(line, &position));
  SInt32 minute = SInt32(Number(line, &position));
  if (year < 40)
    year += 2000;
  else if (year < 100)
    year += 1900;
  if (At(line, 15) == 'P' && hour < 12) hour += 12;
  if (At(line, 15) == 'A' && hour == 12) hour = 0;
  entry->date = CalendarSeconds(year, month, day, hour, minute, 0);
  long i = 17;
  while (IsSpace(At(line, i))) ++i;
  if (line.compare(size_t(i), 5, "<DIR>") == 0) {
    entry->kind = kItemFolder;
    entry->size = -1;
    i += 5;
  } else {
    entry->kind = kItemFile;
    position = SInt16(i);
    entry->size = SInt64(Number(line, &position));
    i = position;
  }
  while (IsSpace(At(line, i))) ++i;
  line.erase(0, std::min(size_t(i), line.size()));
}

void ListingParser::ParseUnixFamily(item_rec* entry, std::string& line, bool long_form, bool first_line,
                                    CFStringEncoding encoding) {
  if (!long_form) return;
  SInt32 server_type = fGetType();
  bool recognised = UnixFormAt(line);
  if (recognised)
    ++fRecognised;
  else
    ++fUnrecognised;

  if (!recognised) {
    if (server_type == kServerWindowsNT && DOSFormAt(line)) {
      ++fRecognised;
      --fUnrecognised;
      ReadDOSLine(entry, line);
      return;
    }
    if (server_type == kServerUnix && StartsWith(line, " ->  -> ")) {
      ++fRecognised;
      --fUnrecognised;
      entry->kind = kItemLink;
      size_t slash = line.rfind('/');
      if (slash != std::string::npos && slash > 0) line.erase(0, slash + 1);
      return;
    }
    if (first_line && fTypeKnown() && !StartsWith(line, "total ") && line.find("not available") != std::string::npos) {
      fSetType(kServerUnknown);
      return;
    }
    if (first_line) {
      if (StartsWith(line, "total ") || StartsWith(line, "totalt ") || StartsWith(line, "totale ") ||
          StartsWith(line, "Gesamt ") || findTextCaseless(line.c_str(), "no such device") != nullptr) {
        line.clear();
        --fUnrecognised;
      }
    }
    return;
  }

  fSetStyleUnknown(false);
  char first = line[0];
  if (first == 'd' || first == 'D') {
    entry->kind = kItemFolder;
  } else if (first == 'l') {
    entry->kind = kItemLink;
    for (long i = long(line.size()) - 1; i >= 4; --i) {
      if (IsSpace(At(line, i)) && At(line, i - 1) == '>' && At(line, i - 2) == '-' && At(line, i - 3) == ' ') {
        line.resize(size_t(i - 3));
        break;
      }
    }
  } else {
    entry->kind = kItemFile;
  }
  ReadUnixLine(entry, line, server_type, encoding);
  if (entry->kind == kItemFolder) entry->size = -1;
}

void ListingParser::ParseVMS(item_rec* entry, std::string& line, bool long_form, bool first_line,
                             CFStringEncoding encoding, bool lower_case, bool strip_versions) {
  if (long_form && UnixFormAt(line)) {
    entry->kind = (line[0] == 'd' || line[0] == 'D') ? kItemFolder : kItemFile;
    ReadUnixLine(entry, line, kServerVMS, encoding);
    if (entry->kind == kItemFolder) entry->size = -1;
    return;
  }

  if (fContinuation && IsSpace(At(line, 0))) {
    line = fPendingName + line;
    if (line.size() > kNameCapacity - 1) line.resize(kNameCapacity - 1);
  }
  fContinuation = false;

  if (first_line && long_form) {
    std::string rest = StartsWith(line, "Directory ") ? line.substr(10) : line;
    if (!rest.empty() && rest.find_first_of(" \t") == std::string::npos && rest.back() == ']') {
      line.clear();
      return;
    }
  }
  if (long_form && StartsWith(line, "Total of ")) {
    line.clear();
    return;
  }

  if (long_form) {
    size_t blank = 0;
    while (blank < line.size() && !IsSpace(static_cast<unsigned char>(line[blank]))) ++blank;
    if (blank == line.size()) {
      fPendingName = line;
      fContinuation = true;
      line.clear();
    } else {
      std::string attributes = line.substr(blank);
      line.resize(blank);
      size_t dash = attributes.find('-');
      if (dash == std::string::npos) {
        fPendingName = line;
        fContinuation = true;
        line.clear();
      } else {
        Calendar date;
        date.month = MonthFromName(attributes, long(dash) + 1);
        long start = long(dash);
        while (start > 0 && IsDigit(At(attributes, start - 1))) --start;
        SInt16 position = SInt16(start);
        date.day = SInt32(Number(attributes, &position));
        date.year = SInt32(Number(attributes, &position));
        date.hour = SInt32(Number(attributes, &position));
        date.minute = SInt32(Number(attributes, &position));
        if (At(attributes, position) == ':') date.second = SInt32(Number(attributes, &position));
        if (DateIsValid(date.year, date.month, date.day, date.hour, date.minute, date.second)) {
          entry->date = CalendarSeconds(date.year, date.month, date.day, date.hour, date.minute, date.second);
          long i = position;
          while (IsSpace(At(attributes, i))) ++i;
          long end = i;
          while (end < long(attributes.size()) && !IsSpace(At(attributes, end))) ++end;
          entry->owner = InternName(attributes.substr(size_t(i), size_t(end - i)), encoding);
        }
      }
    }
  }

  if (!line.empty()) {
    long last = long(line.size()) - 1;
    long e = last;
    if (IsDigit(At(line, last))) {
      long i = last;
      while (i > 5 && IsDigit(At(line, i))) --i;
      e = (At(line, i) == ';') ? i - 1 : -1;
    }
    if (e >= 4 && At(line, e - 3) == '.' && Lower(char(At(line, e - 2))) == 'd' &&
        Lower(char(At(line, e - 1))) == 'i' && Lower(char(At(line, e))) == 'r') {
      line = "[." + line.substr(0, size_t(e - 3)) + "]";
      entry->kind = kItemFolder;
    } else {
      entry->kind = kItemFile;
    }
  }
  if (lower_case)
    for (char& c : line) c = Lower(c);
  if (strip_versions && !line.empty() && IsDigit(At(line, long(line.size()) - 1))) {
    long i = long(line.size()) - 1;
    while (i >= 0 && IsDigit(At(line, i))) --i;
    if (i >= 0 && line[size_t(i)] == ';') line.resize(size_t(i));
  }
}

void ListingParser::ParseVMCMS(item_rec* entry, std::string& line, bool long_form) {
  entry->kind = kItemFile;
  if (!long_form) return;
  size_t blank = 0;
  while (blank < line.size() && !IsSpace(static_cast<unsigned char>(line[blank]))) ++blank;
  if (blank == line.size()) return;
  std::string original = line;
  size_t type_start = blank + 1;
  while (type_start < original.size() && IsSpace(static_cast<unsigned char>(original[type_start]))) ++type_start;
  size_t type_end = type_start;
  while (type_end < original.size() && !IsSpace(static_cast<unsigned char>(original[type_end]))) ++type_end;
  line = original.substr(0, blank) + "." + original.substr(type_start, type_end - type_start);
  if (line.size() > 4 && line.compare(line.size() - 4, 4, ".DIR") == 0) {
    line.resize(line.size() - 4);
    entry->kind = kItemFolder;
  }

  SInt16 position = SInt16(type_end);
  if (entry->kind != kItemFolder) {
    UInt64 record_length = Number64(original, &position);
    UInt64 records = Number64(original, &position);
    UInt64 size = 0;
    if (!__builtin_mul_overflow(record_length, records, &size) && size <= UInt64(INT64_MAX)) entry->size = SInt64(size);
    Number(original, &position);
  }
  Calendar date;
  SInt32 a = SInt32(Number(original, &position) & 0xFFFFFF);
  SInt32 b = SInt32(Number(original, &position) & 0xFFFFFF);
  SInt32 c = SInt32(Number(original, &position) & 0xFFFFFF);
  if (a >= 1 && a <= 12 && b >= 1 && b <= 31) {
    date.month = a;
    date.day = b;
    date.year = c;
  } else {
    date.year = a;
    date.month = b;
    date.day = c;
  }
  if (date.year < 100) {
    date.year += 1900;
    if (date.year < 1960) date.year += 100;
  }
  date.hour = SInt32(Number(original, &position) & 0xFFFFFF);
  date.minute = SInt32(Number(original, &position) & 0xFFFFFF);
  date.second = SInt32(Number(original, &position) & 0xFFFFFF);
  if (DateIsValid(date.year, date.month, date.day, date.hour, date.minute, date.second))
    entry->date = CalendarSeconds(date.year, date.month, date.day, date.hour, date.minute, date.second);
}
