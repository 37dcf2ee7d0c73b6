#include "net/ListingParser.h"

#include "core/DateUtilities.h"
#include "core/NumberUtilities.h"
#include "core/StringUtilities.h"
#include "net/protocol.h"
#include "remote/ServerEncoding.h"

#include <cstring>
#include <optional>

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

bool StartsWith(const std::string& line, const char* prefix) {
  return line.compare(0, std::strlen(prefix), prefix) == 0;
}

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

// A size column: decimal digits only, read as 64 bits; anything else (a
// unit such as "33.5k", a value past 2^63 - 1) is an unknown size.
SInt64 SizeOfDigits(const std::string& line, long start, long end) {
  if (end <= start) return -1;
  UInt64 value = 0;
  for (long i = start; i < end; ++i) {
    int c = At(line, i);
    if (!IsDigit(c)) return -1;
    if (value > (UInt64(INT64_MAX) - UInt64(c - '0')) / 10) return -1;
    value = value * 10 + UInt64(c - '0');
  }
  return SInt64(value);
}

// Month names as servers send them: English and the common European
// languages, abbreviated (with or without a dot) or whole. Letters beyond
// ASCII are Latin-1 here; UTF-8 names are folded to it before the look-up.
const char* const kMonthNames[12][12] = {
    {"jan", "january", "janv", "janvier", "ene", "enero", "gen", "gennaio", "j\xE4n", "j\xE4nner", "januar", "januari"},
    {"feb", "february", "f\xE9v", "f\xE9vr", "f\xE9vrier", "febrero", "febbraio", "februar", "februari", "febr", "fev",
     nullptr},
    {"mar", "march", "m\xE4r", "m\xE4rz", "mars", "marzo", "mrt", "maart", "m\xE1rc", "m\xE1rcius", nullptr},
    {"apr", "april", "avr", "avril", "abr", "abril", "aprile", "\xE1pr", "\xE1prilis", nullptr},
    {"may", "mai", "mayo", "mag", "maggio", "mei", "m\xE1j", "m\xE1jus", "maj", "maj", nullptr},
    {"jun", "june", "juin", "junio", "giu", "giugno", "juni", "j\xFAn", "j\xFAnius", nullptr},
    {"jul", "july", "juil", "juillet", "julio", "lug", "luglio", "juli", "j\xFAl", "j\xFAlius", nullptr},
    {"aug", "august", "ao\xFBt", "ago", "agosto", "augustus", "augusztus", "aout", nullptr},
    {"sep", "sept", "september", "septembre", "septiembre", "set", "settembre", "szept", "szeptember", "sep", nullptr},
    {"oct", "october", "octobre", "octubre", "okt", "oktober", "ott", "ottobre",
     "okt\xF3"
     "ber",
     nullptr},
    {"nov", "november", "novembre", "noviembre", nullptr},
    {"dec", "december",
     "d\xE9"
     "c",
     "d\xE9"
     "cembre",
     "dic", "diciembre", "dicembre", "dez", "dezember", nullptr},
};

// The month of a word (1 to 12), 0 for a word that names none. Letter case
// does not count; a trailing dot is allowed.
SInt32 MonthOfWord(const std::string& word) {
  std::string folded;
  for (size_t i = 0; i < word.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(word[i]);
    if (c == '.' && i + 1 == word.size()) break;
    if (c == 0xC3 && i + 1 < word.size()) {
      // UTF-8 for the Latin-1 letters
      c = static_cast<unsigned char>(static_cast<unsigned char>(word[i + 1]) + 0x40);
      ++i;
    }
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) c = static_cast<unsigned char>(c + 0x20);
    folded.push_back(char(c));
  }
  for (int m = 0; m < 12; ++m)
    for (const char* name : kMonthNames[m]) {
      if (name == nullptr) break;
      if (folded == name) return m + 1;
    }
  return 0;
}

// A word that stands where a month name would: letters (or bytes beyond
// ASCII), three to twelve of them, and perhaps a dot.
bool MonthShaped(const std::string& word) {
  size_t n = word.size();
  if (n != 0 && word[n - 1] == '.') --n;
  if (n < 3 || n > 12) return false;
  for (size_t i = 0; i < n; ++i)
    if (!IsMonthLetter(static_cast<unsigned char>(word[i]))) return false;
  return true;
}

bool AllDigits(const std::string& word, size_t from = 0, size_t to = std::string::npos) {
  if (to > word.size()) to = word.size();
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i)
    if (!IsDigit(static_cast<unsigned char>(word[i]))) return false;
  return true;
}

SInt32 DigitsValue(const std::string& word, size_t from, size_t to) {
  SInt32 value = 0;
  for (size_t i = from; i < to && value < 100000; ++i) value = value * 10 + (word[i] - '0');
  return value;
}

// A day column: one or two digits, perhaps followed by "." or ",".
bool DayShaped(const std::string& word, SInt32* day, char* after) {
  size_t n = word.size();
  *after = 0;
  if (n != 0 && (word[n - 1] == '.' || word[n - 1] == ',')) {
    *after = word[n - 1];
    --n;
  }
  if (n < 1 || n > 2 || !AllDigits(word, 0, n)) return false;
  *day = DigitsValue(word, 0, n);
  return *day >= 1 && *day <= 31;
}

// A day column no month has (0, 32 to 99): still the day's column of a date.
bool ImpossibleDayShaped(const std::string& word, SInt32* day) {
  size_t n = word.size();
  if (n != 0 && (word[n - 1] == '.' || word[n - 1] == ',')) --n;
  if (n < 1 || n > 2 || !AllDigits(word, 0, n)) return false;
  *day = DigitsValue(word, 0, n);
  return true;
}

bool YearShaped(const std::string& word, SInt32* year) {
  if (word.size() != 4 || !AllDigits(word)) return false;
  *year = DigitsValue(word, 0, 4);
  return true;
}

// H:MM, HH:MM, with seconds and their fraction if given, and perhaps "am"
// or "pm" joined on.
bool TimeShaped(const std::string& word, SInt32* hour, SInt32* minute, SInt32* second, int* half) {
  std::string w = word;
  int h = 0;
  if (w.size() > 2) {
    char a = Lower(w[w.size() - 2]), m = Lower(w[w.size() - 1]);
    if ((a == 'a' || a == 'p') && m == 'm') {
      h = a == 'a' ? 1 : 2;
      w.resize(w.size() - 2);
    }
  }
  size_t colon = w.find(':');
  if (colon == std::string::npos || colon < 1 || colon > 2 || !AllDigits(w, 0, colon)) return false;
  if (w.size() < colon + 3 || !AllDigits(w, colon + 1, colon + 3)) return false;
  SInt32 seconds = 0;
  size_t i = colon + 3;
  if (i != w.size()) {
    if (w[i] != ':' || w.size() < i + 3 || !AllDigits(w, i + 1, i + 3)) return false;
    seconds = DigitsValue(w, i + 1, i + 3);
    i += 3;
    if (i != w.size() && !(w[i] == '.' && AllDigits(w, i + 1))) return false;
  }
  // Only a whole time changes the caller's fields.
  *hour = DigitsValue(w, 0, colon);
  *minute = DigitsValue(w, colon + 1, colon + 3);
  *second = seconds;
  *half = h;
  return true;
}

bool HalfDayWord(const std::string& word, int* half) {
  if (word.size() != 2 || Lower(word[1]) != 'm') return false;
  char a = Lower(word[0]);
  if (a != 'a' && a != 'p') return false;
  *half = a == 'a' ? 1 : 2;
  return true;
}

// A time zone after a full time: +0100, -0500.
bool ZoneShaped(const std::string& word) {
  return word.size() == 5 && (word[0] == '+' || word[0] == '-') && AllDigits(word, 1);
}

// Numbers joined by one of "-", "/", "." (the same one throughout): two or
// three of them.
bool NumericParts(const std::string& word, SInt32 parts[3], size_t widths[3], int* count, char* separator) {
  *count = 0;
  *separator = 0;
  size_t i = 0;
  while (i < word.size()) {
    size_t start = i;
    while (i < word.size() && IsDigit(static_cast<unsigned char>(word[i]))) ++i;
    if (i == start || i - start > 4 || *count == 3) return false;
    parts[*count] = DigitsValue(word, start, i);
    widths[*count] = i - start;
    ++*count;
    if (i == word.size()) break;
    char c = word[i];
    if (c != '-' && c != '/' && c != '.') return false;
    if (*separator != 0 && c != *separator) return false;
    *separator = c;
    ++i;
    if (i == word.size()) return false;
  }
  return *count >= 2;
}

// Digits followed by a marker of bytes beyond ASCII (year, month, day in
// Chinese, Japanese or Korean, in whichever encoding): up to three such
// numbers in a column. A number without a marker may end the column.
int MarkedNumbers(const std::string& word, SInt32 numbers[3], bool marked[3], size_t widths[3]) {
  int count = 0;
  size_t i = 0;
  while (i < word.size()) {
    size_t start = i;
    while (i < word.size() && IsDigit(static_cast<unsigned char>(word[i]))) ++i;
    if (i == start || i - start > 4 || count == 3) return 0;
    numbers[count] = DigitsValue(word, start, i);
    widths[count] = i - start;
    size_t marker = i;
    bool high = false;
    while (i < word.size() && !IsDigit(static_cast<unsigned char>(word[i]))) {
      unsigned char c = static_cast<unsigned char>(word[i]);
      if (c >= 0x80)
        high = true;
      else if (!IsLetter(c))
        return 0;
      ++i;
    }
    if (i - marker > 6 || (i > marker && !high)) return 0;
    marked[count] = i > marker;
    ++count;
    if (!marked[count - 1] && i < word.size()) return 0;
  }
  return count;
}

// A VMS date column, 15-JAN-2003; the month as its place in the English
// names (0 when it names none).
bool VMSDateShaped(const std::string& word, SInt32* day, SInt32* month, SInt32* year) {
  size_t dash = word.find('-');
  if (dash == std::string::npos || dash < 1 || dash > 2 || !AllDigits(word, 0, dash)) return false;
  size_t second = word.find('-', dash + 1);
  if (second == std::string::npos || second != dash + 4 || !AllDigits(word, second + 1) || word.size() - second - 1 > 4)
    return false;
  *day = DigitsValue(word, 0, dash);
  *month = MonthFromName(word, long(dash) + 1);
  *year = DigitsValue(word, second + 1, word.size());
  return true;
}

// The days of a month of the calendar (1 to 12; 31 for anything else).
SInt32 DaysInMonth(SInt32 year, SInt32 month) {
  static constexpr SInt32 kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 31;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// A day and a year joined by a comma, as in "Jul 4,76" or "Jul 4,1976": a
// year of two digits is 1940 to 2039.
bool DayCommaYearShaped(const std::string& word, SInt32* day, SInt32* year) {
  size_t comma = word.find(',');
  if (comma == std::string::npos || comma < 1 || comma > 2 || !AllDigits(word, 0, comma)) return false;
  size_t digits = word.size() - comma - 1;
  if ((digits != 2 && digits != 4) || !AllDigits(word, comma + 1)) return false;
  *day = DigitsValue(word, 0, comma);
  *year = DigitsValue(word, comma + 1, word.size());
  if (digits == 2) *year += *year < 40 ? 2000 : 1900;
  return *day >= 1 && *day <= 31;
}

// A month word as it stands before a time or year: "Jan.," and "Juli," are
// months whose comma parts them from what follows.
SInt32 MonthOfWordBeforeComma(const std::string& word) {
  if (word.size() > 1 && word.back() == ',') return MonthOfWord(word.substr(0, word.size() - 1));
  return MonthOfWord(word);
}

// A device's major number before its minor in the size column: "4,".
bool DeviceMajorShaped(const std::string& word) {
  return word.size() > 1 && word.back() == ',' && AllDigits(word, 0, word.size() - 1);
}

// The columns of a line, split at white space.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsSpace(static_cast<unsigned char>(line[i]))) ++i;
    size_t start = i;
    while (i < line.size() && !IsSpace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// A VMS size column: blocks used, perhaps "/" and blocks allocated.
bool VMSBlocksShaped(const std::string& size) {
  size_t slash = size.find('/');
  return slash == std::string::npos ? AllDigits(size) : AllDigits(size, 0, slash) && AllDigits(size, slash + 1);
}

// A size some VMS servers give in units: 2KB, 1.5MB, 12K.
bool VMSSizeWithUnit(const std::string& size) {
  size_t digits = 0;
  while (digits < size.size() && (IsDigit(static_cast<unsigned char>(size[digits])) || size[digits] == '.')) ++digits;
  if (digits == 0 || !IsDigit(static_cast<unsigned char>(size[0]))) return false;
  std::string unit;
  for (size_t i = digits; i < size.size(); ++i) unit.push_back(char(Lower(size[i])));
  return unit == "b" || unit == "k" || unit == "kb" || unit == "m" || unit == "mb" || unit == "g" || unit == "gb" ||
         unit == "t" || unit == "tb";
}

// The attributes of a VMS entry without its name: a size in blocks ("12" or
// "12/14") and then a date.
bool VMSAttributesLine(const std::string& line) {
  std::vector<std::string> words = Words(line);
  if (words.size() < 2) return false;
  if (!VMSBlocksShaped(words[0])) return false;
  SInt32 day, month, year;
  return VMSDateShaped(words[1], &day, &month, &year);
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
  // A day past its month's end would become a day of the next month.
  return year >= 1960 && year <= 3000 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month) &&
         hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

UInt32 ListingParser::InternName(const std::string& bytes, CFStringEncoding encoding) {
  if (bytes.empty() || fNames == nullptr) return 0;
  std::string text = ServerBytesToUTF8(bytes, encoding);
  return StringPool::Intern(*fNames, text.c_str());
}

void ListingParser::Parse(item_rec* entry, bool long_form, bool first_line, CFStringEncoding encoding,
                          bool lower_case_vms, bool strip_vms_versions) {
  // The caller's buffer may lack its zero: never read past it.
  std::string line(entry->name, strnlen(entry->name, kNameCapacity - 1));
  Parse(entry, line, long_form, first_line, encoding, lower_case_vms, strip_vms_versions);
}

bool ListingParser::Parse(item_rec* entry, std::string line, bool long_form, bool first_line, CFStringEncoding encoding,
                          bool lower_case_vms, bool strip_vms_versions) {
  size_t skip = 0;
  while (skip < line.size() && (line[skip] == '\r' || line[skip] == '\n')) ++skip;
  line.erase(0, skip);
  fNameBytes.clear();
  if (line.empty()) {
    entry->name[0] = 0;
    return true;
  }

  entry->code = -1;
  entry->size = -1;
  entry->mod_date = 0;
  entry->mode = 0;
  entry->kind_index = 0;
  entry->owner = 0;
  entry->group = 0;

  if (long_form && line[0] == '+') {
    bool ended = false;
    ParseEPLF(entry, line, &ended);
    if (ended) {
      // EPLF names are taken as they are sent.
      copyCStringBounded(entry->name, line.c_str(), kNameCapacity);
      fNameBytes = line;
      if (entry->code != kItemFile) entry->size = -1;
      return line.size() < kNameCapacity;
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
    case kServerVMS: ParseVMS(entry, line, long_form, first_line, encoding, lower_case_vms, strip_vms_versions); break;
    case kServerVMCMS: ParseVMCMS(entry, line, long_form); break;
    case kServerMacResident:
    case kServerTCPConnectII:
      if (!line.empty() && line.back() == '/') {
        line.pop_back();
        entry->code = kItemFolder;
      } else {
        entry->code = kItemFile;
      }
      break;
    default: break;  // a bare name
  }

  // One name in another encoding must not cost the whole listing.
  std::string name = line.empty() ? std::string() : ServerBytesToUTF8(line, encoding);
  copyCStringBounded(entry->name, name.c_str(), kNameCapacity);
  fNameBytes = line;
  if (entry->code != kItemFile) entry->size = -1;
  return name.size() < kNameCapacity;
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
      case 'r': entry->code = kItemFile; break;
      case '/': entry->code = kItemFolder; break;
      case 'm': {
        // Added in 32 bits, as the record's date always was.
        UInt32 seconds = parseUnsigned(text.c_str());
        entry->mod_date = UInt32(seconds + UInt32(kUnixEpochIn1904Seconds));
        break;
      }
      case 's': entry->size = SizeOfDigits(text, 1, long(text.size())); break;
      case 'u':
        if (text.size() >= 5 && text[1] == 'p' && IsDigit(text[2]) && IsDigit(text[3]) && IsDigit(text[4])) {
          UInt32 v = parseUnsigned(text.c_str());
          if (v < 778 && v / 100 < 8 && v / 10 % 10 < 8 && v % 10 < 8)
            entry->mode = 0xFFFFF000 | (v / 100 * 64) | (v / 10 % 10 * 8) | (v % 10);
        }
        break;
      default: break;
    }
  }
}

bool ListingParser::UnixFormAt(const std::string& line) {
  int c0 = At(line, 0), c1 = At(line, 1), c2 = At(line, 2), c3 = At(line, 3);
  if (c0 != 0 && std::strchr("-dlbcsmFDpSBCPAa", c0) && c1 != 0 && std::strchr("-rx", c1) && (c2 == '-' || c2 == 'w') &&
      c3 != 0 && std::strchr("-xSs", c3))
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

bool ListingParser::DateColumnsAt(const std::string& line, const std::vector<Column>& columns, size_t at,
                                  DateSearch search, DateColumns* out) const {
  const bool any_month_word = search != DateSearch::kKnownMonths;
  const bool impossible = search == DateSearch::kImpossibleDates;
  auto word = [&](size_t k) -> std::string {
    if (k >= columns.size()) return std::string();
    return line.substr(size_t(columns[k].start), size_t(columns[k].end - columns[k].start));
  };
  Calendar& date = out->date;
  date = Calendar();
  out->known = true;
  out->year_given = true;
  out->twelve_hour = false;
  size_t k = at;
  SInt32 month = 0, day = 0;
  char after = 0;
  int half = 0;

  // The time of day that may follow a full date, with its zone.
  auto optional_time = [&]() {
    if (TimeShaped(word(k), &date.hour, &date.minute, &date.second, &half)) {
      ++k;
      if (half == 0 && HalfDayWord(word(k), &half)) ++k;
      if (half == 0 && ZoneShaped(word(k))) ++k;
    }
  };
  // The year or the time after month and day: a time means the last twelve months.
  auto year_or_time = [&]() -> bool {
    std::string w = word(k);
    if (YearShaped(w, &date.year)) {
      // Owner, a numeric group and a four-digit size can look the same.
      if (date.year < 1900 || date.year > 2199) {
        if (!impossible) return false;
        out->known = false;
      }
      ++k;
      return true;
    }
    if (TimeShaped(w, &date.hour, &date.minute, &date.second, &half) && half == 0) {
      ++k;
      out->year_given = false;
      return true;
    }
    return false;
  };

  std::string first = word(k);
  SInt32 numbers[3] = {0, 0, 0};
  size_t widths[3] = {0, 0, 0};
  bool marked[3] = {false, false, false};
  int count = 0;
  char separator = 0;

  if (MonthShaped(first) && DayCommaYearShaped(word(k + 1), &day, &date.year)) {
    // Jul 4,76 12:05 am
    month = MonthOfWord(first);
    if (month == 0 && !any_month_word) return false;
    k += 2;
    optional_time();
  } else if (MonthShaped(first) && (DayShaped(word(k + 1), &day, &after) ||
                                     (impossible && ImpossibleDayShaped(word(k + 1), &day)))) {
    // Nov 4 08:15, Nov  4  2019, nov. 4. 2019, Nov 4, 2019 1:23 pm
    month = MonthOfWord(first);
    // A word that names no month is taken for one only where no date
    // of a known month was found, and only before a likely year or a time.
    if (month == 0 && !any_month_word) return false;
    k += 2;
    if (after == ',') {
      if (!YearShaped(word(k), &date.year)) return false;
      ++k;
      optional_time();
    } else if (!year_or_time()) {
      return false;
    }
  } else if (DayShaped(first, &day, &after) && after != ',' && MonthOfWordBeforeComma(word(k + 1)) != 0) {
    // 4 Nov 2019, 4. Nov 08:15, 30. Jan., 12:40
    month = MonthOfWordBeforeComma(word(k + 1));
    k += 2;
    if (!year_or_time()) return false;
  } else if (VMSDateShaped(first, &day, &month, &date.year) && (month != 0 || impossible) &&
             (first.size() - first.rfind('-') - 1 == 2 || first.size() - first.rfind('-') - 1 == 4)) {
    // 01-jun-99, 15-JAN-2003: a year of two digits is 1940 to 2039.
    if (date.year < 100) date.year += date.year < 40 ? 2000 : 1900;
    if (date.year < 1900 || date.year > 2199) out->known = false;
    ++k;
    optional_time();
  } else if (impossible && at >= 4 && AllDigits(first) && first.size() <= 2 && DayShaped(word(k + 1), &day, &after) &&
             after == 0) {
    // 3 29 03:26: the month as a number. Only where no other date was
    // found, and only after links, owner, group and size, for numeric
    // owners and groups look the same.
    month = DigitsValue(first, 0, first.size());
    k += 2;
    if (!year_or_time()) return false;
  } else if (NumericParts(first, numbers, widths, &count, &separator)) {
    ++k;
    if (count == 3) {
      if (widths[0] == 4) {  // 2019-11-04, 2019/11/04
        date.year = numbers[0];
        month = numbers[1];
        day = numbers[2];
      } else if (widths[2] == 4 && widths[0] <= 2 && widths[1] <= 2) {  // 04.11.2019, 04-11-2019
        day = numbers[0];
        month = numbers[1];
        date.year = numbers[2];
        if (month > 12 && day <= 12) std::swap(day, month);  // 11/24/2019
      } else {
        return false;
      }
      optional_time();
    } else {
      // 11-04 08:15: month and day of the last twelve months, with a time.
      if (separator == '.' || widths[0] > 2 || widths[1] > 2) return false;
      month = numbers[0];
      day = numbers[1];
      if (!TimeShaped(word(k), &date.hour, &date.minute, &date.second, &half) || half != 0) return false;
      ++k;
      out->year_given = false;
    }
  } else if ((count = MarkedNumbers(first, numbers, marked, widths)) > 0 && marked[0]) {
    // 2019年11月4日, 11月 4 08:15, 11월 4일 2019, 12月 25日 2003年
    ++k;
    while (count < 3 && count > 0 && marked[count - 1]) {
      SInt32 more[3];
      bool more_marked[3];
      size_t more_widths[3];
      int n = MarkedNumbers(word(k), more, more_marked, more_widths);
      if (n == 0 || count + n > 3) break;
      // A bare four-digit number after month and day is the year column.
      if (count == 2 && n == 1 && !more_marked[0] && more_widths[0] != 4) break;
      for (int j = 0; j < n; ++j) {
        numbers[count] = more[j];
        widths[count] = more_widths[j];
        marked[count] = more_marked[j];
        ++count;
      }
      ++k;
    }
    if (count == 3 && widths[0] == 4) {
      date.year = numbers[0];
      month = numbers[1];
      day = numbers[2];
      optional_time();
    } else if (count == 3 && widths[2] == 4) {
      month = numbers[0];
      day = numbers[1];
      date.year = numbers[2];
    } else if (count == 2) {
      month = numbers[0];
      day = numbers[1];
      if (!year_or_time()) return false;
    } else {
      return false;
    }
  } else if (YearShaped(first, &date.year) && (count = MarkedNumbers(word(k + 1), numbers, marked, widths)) > 0 &&
             marked[0]) {
    // 2003  3月 20: the year first, then month and day. A time or a year
    // after month and day makes the number a size before "3月 20 10:00".
    k += 2;
    if (count == 1) {
      SInt32 more[3];
      bool more_marked[3];
      size_t more_widths[3];
      if (MarkedNumbers(word(k), more, more_marked, more_widths) != 1) return false;
      numbers[1] = more[0];
      widths[1] = more_widths[0];
      count = 2;
      ++k;
    }
    if (count != 2 || widths[0] > 2 || widths[1] > 2) return false;
    SInt32 year = 0, hour = 0, minute = 0, second = 0;
    int half_day = 0;
    if (YearShaped(word(k), &year) || TimeShaped(word(k), &hour, &minute, &second, &half_day)) return false;
    if (date.year < 1900 || date.year > 2199) {
      if (!impossible) return false;
      out->known = false;
    }
    month = numbers[0];
    day = numbers[1];
  } else {
    return false;
  }

  if (half != 0) {
    out->twelve_hour = true;
    if (date.hour < 1 || date.hour > 12) out->known = false;
    if (half == 2 && date.hour < 12) date.hour += 12;
    if (half == 1 && date.hour == 12) date.hour = 0;
  }
  if (!out->year_given) {
    DateTimeRec now{};
    secondsToDateTime(fClock(), &now);
    date.year = (now.month + 1 >= month) ? now.year : now.year - 1;
  }
  date.month = month;
  date.day = day;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(date.year, month) || date.year < 1904 ||
      date.hour > 23 || date.minute > 59 || date.second > 59)
    out->known = false;
  out->next = k;
  return true;
}

void ListingParser::ReadUnixLine(item_rec* entry, std::string& line, SInt32 server_type, CFStringEncoding encoding) {
  const long length = long(line.size());
  const bool netware =
      (At(line, 0) == '-' || At(line, 0) == 'd') && At(line, 1) == ' ' && At(line, 2) == '[' && At(line, 11) == ']';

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
      // Set-user, set-group and sticky are kept: a later change of
      // permissions must not clear them unasked.
      if ((x == 's' || x == 'S') && triplets < 2) bits |= triplets == 0 ? 04000u : 02000u;
      if ((x == 't' || x == 'T') && triplets == 2) bits |= 01000u;
    }
    if (triplets == 3) entry->mode = 0xFFFFF000 | bits;
  }

  std::vector<Column> columns;
  for (long i = 0; i < length;) {
    while (i < length && IsSpace(At(line, i))) ++i;
    if (i >= length) break;
    long start = i;
    while (i < length && !IsSpace(At(line, i))) ++i;
    columns.push_back({start, i});
  }
  auto word = [&](size_t k) {
    return line.substr(size_t(columns[k].start), size_t(columns[k].end - columns[k].start));
  };
  // Permissions, then (NetWare) the rights in brackets; the columns after
  // them are links, owner, group and size, any of the first three may be
  // missing.
  const size_t first_column = netware ? 2 : 1;

  // The date: the first columns from the third on that read as one and
  // leave a name after them, so that a name shaped like a date stays whole.
  // A name of blanks alone is no column: it is what follows the blank after
  // the date.
  auto leaves_name = [&](const DateColumns& d) {
    if (d.next < columns.size()) return true;
    return !d.twelve_hour && columns[d.next - 1].end + 1 < length;
  };
  // A size column: digits, perhaps with separators and a unit (33.5k, 1.2M).
  auto size_shaped = [&](size_t k) {
    std::string w = word(k);
    size_t n = w.size();
    if (n > 1 && std::strchr("kKmMgGtTpPbB", w[n - 1]) != nullptr) --n;
    if (n == 0 || !IsDigit(static_cast<unsigned char>(w[0]))) return false;
    for (size_t i = 0; i < n; ++i)
      if (!IsDigit(static_cast<unsigned char>(w[i])) && w[i] != '.' && w[i] != ',') return false;
    return true;
  };
  // Where the line's own date stands: right after a size (or a group name
  // run into it), with no more than links, owner, group and a device's
  // major number before that. Dates no calendar has, and dates that end the
  // line, are taken only there: elsewhere the same numbers are owner, group
  // and size, or the end of a name.
  auto at_date_place = [&](size_t k) {
    if (k <= first_column || k >= columns.size()) return false;
    std::string size = word(k - 1);
    if (!size_shaped(k - 1) && !IsDigit(static_cast<unsigned char>(size.back()))) return false;
    size_t before = k - 1 - first_column;
    if (before > 0 && DeviceMajorShaped(word(k - 2))) --before;
    return before <= 3;
  };
  size_t date_at = 0;
  bool date_ends_line = false;
  DateColumns date;
  for (DateSearch search : {DateSearch::kKnownMonths, DateSearch::kAnyMonthWord, DateSearch::kImpossibleDates}) {
    for (size_t k = 2; date_at == 0 && k < columns.size(); ++k) {
      if (search == DateSearch::kImpossibleDates && !at_date_place(k)) continue;
      if (!DateColumnsAt(line, columns, k, search, &date)) continue;
      if (leaves_name(date))
        date_at = k;
      else if (at_date_place(k))
        date_ends_line = true;
    }
    if (date_at != 0) break;
  }
  // A date with nothing after it but the blank that parts it from a name:
  // the line names no item, and its columns are no name either.
  if (date_at == 0 && date_ends_line) {
    line.clear();
    return;
  }

  long name_start;
  size_t size_at;
  if (date_at != 0) {
    size_at = date_at - 1;
    if (date.known)
      entry->mod_date = CalendarSeconds(date.date.year, date.date.month, date.date.day, date.date.hour,
                                        date.date.minute, date.date.second);
    long p = columns[date_at].start;
    long end = columns[date.next - 1].end;
    if (date.twelve_hour) {
      name_start = columns[date.next].start;
    } else {
      // One blank parts the date from the name; a date narrower than the
      // 12 columns of ls is padded to them, and the name's own leading
      // blanks begin after that.
      const long next_start = date.next < columns.size() ? columns[date.next].start : length;
      name_start = end + 1;
      while (name_start < p + 13 && name_start < next_start) ++name_start;
      if (netware && At(line, name_start) == ' ' && At(line, name_start + 1) == ' ' && At(line, name_start + 2) == ' ')
        name_start += 3;
    }
  } else if (columns.size() < 2) {
    size_at = 0;
    name_start = columns.empty() ? length : columns[0].start;
  } else {
    // No date that can be read: the layout places it after the size, a
    // word or a few number-bearing columns; the name is all that follows.
    // After its first column only numbers and their separators (2000,
    // 08:15, 08h15) belong to the date: a column with other letters in it
    // begins the name.
    const size_t last = columns.size() - 1;
    size_at = first_column + 3;
    if (!(size_at < last && size_shaped(size_at)) && first_column + 2 < last && size_shaped(first_column + 2))
      size_at = first_column + 2;
    if (size_at >= last) size_at = last - 1;
    size_t k = size_at + 1;
    for (int n = 0; n < 3 && k < last; ++n, ++k) {
      std::string w = word(k);
      bool has_digit = w.find_first_of("0123456789") != std::string::npos;
      bool date_part = has_digit && w.find_first_not_of("0123456789:./-,hH") == std::string::npos;
      if (n == 0 ? !has_digit && !MonthShaped(w) : !date_part) break;
    }
    name_start = columns[k].start;
  }
  if (name_start > length) name_start = length;

  if (size_at >= first_column) {
    entry->size = SizeOfDigits(line, columns[size_at].start, columns[size_at].end);
    // A device's size column is "major, minor": the major is no owner or group.
    size_t columns_end = size_at;
    if (columns_end > first_column) {
      if (DeviceMajorShaped(word(columns_end - 1))) --columns_end;
    }
    // Owner and group are the columns between links and size.
    size_t n = columns_end - first_column;
    long owner = -1, group = -1;
    bool group_missing = false;
    if (netware) {
      if (n >= 1) owner = long(columns_end - 1);
    } else if (n >= 3) {
      owner = long(first_column + 1);
      group = long(first_column + 2);
    } else if (n == 2) {
      if (AllDigits(word(first_column))) {
        owner = long(first_column + 1);
        group_missing = true;
      } else {
        owner = long(first_column);
        group = long(first_column + 1);
      }
    } else if (n == 1 && !AllDigits(word(first_column))) {
      owner = long(first_column);
      group_missing = true;
    }
    // A group name too long for its column runs into the size: where the
    // group column is missing and the size column is a name followed by
    // digits, they are the group and the size.
    std::string glued_group;
    if (group_missing && entry->size < 0 && columns_end == size_at && server_type != kServerMacOther) {
      long digits = columns[size_at].end;
      while (digits > columns[size_at].start && IsDigit(At(line, digits - 1))) --digits;
      int before = At(line, digits - 1);
      if (digits > columns[size_at].start && digits < columns[size_at].end &&
          (IsLetter(before) || before == '_' || before == '-')) {
        entry->size = SizeOfDigits(line, digits, columns[size_at].end);
        if (entry->size >= 0) glued_group = line.substr(size_t(columns[size_at].start), size_t(digits - columns[size_at].start));
      }
    }
    if (server_type == kServerMacOther) {
      // Neither column is there.
    } else {
      if (owner >= 0) entry->owner = InternName(word(size_t(owner)), encoding);
      if (server_type != kServerVMS) {
        if (group >= 0)
          entry->group = InternName(word(size_t(group)), encoding);
        else if (!glued_group.empty())
          entry->group = InternName(glued_group, encoding);
      }
    }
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
  // A day the calendar does not have is no date (never the next month's).
  const bool real = month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month) && hour <= 12 &&
                    minute <= 59;
  if (At(line, 15) == 'P' && hour < 12) hour += 12;
  if (At(line, 15) == 'A' && hour == 12) hour = 0;
  entry->mod_date = real ? CalendarSeconds(year, month, day, hour, minute, 0) : 0;
  long i = 17;
  while (IsSpace(At(line, i))) ++i;
  if (line.compare(size_t(i), 5, "<DIR>") == 0) {
    entry->code = kItemFolder;
    entry->size = -1;
    i += 5;
  } else {
    entry->code = kItemFile;
    long end = i;
    while (IsDigit(At(line, end))) ++end;
    entry->size = SizeOfDigits(line, i, end);
    i = end;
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
      entry->code = kItemLink;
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
    entry->code = kItemFolder;
  } else if (first == 'l') {
    entry->code = kItemLink;
    for (long i = long(line.size()) - 1; i >= 4; --i) {
      if (IsSpace(At(line, i)) && At(line, i - 1) == '>' && At(line, i - 2) == '-' && At(line, i - 3) == ' ') {
        line.resize(size_t(i - 3));
        break;
      }
    }
  } else {
    entry->code = kItemFile;
  }
  ReadUnixLine(entry, line, server_type, encoding);
  if (entry->code == kItemFolder) entry->size = -1;
}

void ListingParser::ParseVMS(item_rec* entry, std::string& line, bool long_form, bool first_line,
                             CFStringEncoding encoding, bool lower_case, bool strip_versions) {
  if (long_form && UnixFormAt(line)) {
    entry->code = (line[0] == 'd' || line[0] == 'D') ? kItemFolder : kItemFile;
    ReadUnixLine(entry, line, kServerVMS, encoding);
    if (entry->code == kItemFolder) entry->size = -1;
    return;
  }

  // The attributes of a name that wrapped: indented, or (some servers) at
  // the start of the line.
  if (fContinuation && (IsSpace(At(line, 0)) || (long_form && VMSAttributesLine(line)))) {
    line = fPendingName + (IsSpace(At(line, 0)) ? "" : " ") + line;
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
        // Size, date, perhaps a time (seconds and hundredths optional), the
        // owner, the protection.
        std::vector<std::string> words = Words(attributes);
        size_t k = 0;
        Calendar date;
        while (k < words.size() && !VMSDateShaped(words[k], &date.day, &date.month, &date.year)) ++k;
        if (k < words.size()) {
          const size_t date_at = k;
          ++k;
          int half = 0;
          if (k < words.size() && TimeShaped(words[k], &date.hour, &date.minute, &date.second, &half) && half == 0) ++k;
          if (DateIsValid(date.year, date.month, date.day, date.hour, date.minute, date.second)) {
            entry->mod_date = CalendarSeconds(date.year, date.month, date.day, date.hour, date.minute, date.second);
            // Servers place the owner after the date or before the size: the
            // column in brackets wherever it is, else the column after the
            // date or the one before it that is neither size nor protection.
            auto owner_shaped = [&](size_t i) {
              return i < words.size() && !VMSBlocksShaped(words[i]) && !VMSSizeWithUnit(words[i]) &&
                     words[i][0] != '(';
            };
            std::optional<size_t> owner;
            for (size_t i = 0; i < words.size() && !owner; ++i)
              if (words[i][0] == '[') owner = i;
            if (!owner && owner_shaped(k)) owner = k;
            for (size_t i = 0; i < date_at && !owner; ++i)
              if (owner_shaped(i)) owner = i;
            if (owner) entry->owner = InternName(words[*owner], encoding);
          }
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
      entry->code = kItemFolder;
    } else {
      entry->code = kItemFile;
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
  entry->code = kItemFile;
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
    entry->code = kItemFolder;
  }

  SInt16 position = SInt16(type_end);
  if (entry->code != kItemFolder) {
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
    entry->mod_date = CalendarSeconds(date.year, date.month, date.day, date.hour, date.minute, date.second);
}
