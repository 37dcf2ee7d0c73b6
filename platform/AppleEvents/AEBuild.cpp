/*
 * Translates between a text notation and Apple event descriptors in both directions. For building,
 * a one-pass recursive descent parser moves a single cursor through the text: the outermost value
 * calls itself for list items, record fields and cast operands, and a finishing step either hands
 * the descriptor over or reports one error with its byte position. Three pieces of state run
 * through the whole parse: the cursor, a running size charge and the first error met. Printing
 * walks a descriptor recursively and appends text in the same notation, falling back to hex bytes
 * where the data does not suit the readable form of its type. The two halves share the character
 * tests and the UTF-8 check, so a change to the notation on one side usually needs its twin on the
 * other.
 */
#include "platform/AppleEvents/AEBuild.h"

#include "platform/AppleEvents/AEDispatch.h"
#include "platform/AppleEvents/AEFlatten.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr DescType kShort = FOUR_CHAR_CODE("shor"), kComp = FOUR_CHAR_CODE("comp"), kMagnitude = FOUR_CHAR_CODE("magn"),
                   kDouble = FOUR_CHAR_CODE("doub"), kSingle = FOUR_CHAR_CODE("sing"), kBoolean = FOUR_CHAR_CODE("bool"),
                   kRect = FOUR_CHAR_CODE("qdrt"), kProperty = FOUR_CHAR_CODE("prop"),
                   kFileURL = FOUR_CHAR_CODE("furl"), kRecordType = FOUR_CHAR_CODE("reco");

// Event attributes, written with a leading & in an event's record.
bool IsAttribute(AEKeyword key) {
  // The printer alone asks this, to decide where to write the &. The parser accepts a & before any
  // key and drops it.
  switch (key) {
    case FOUR_CHAR_CODE("addr"): case FOUR_CHAR_CODE("rtid"): case FOUR_CHAR_CODE("tran"):
    case FOUR_CHAR_CODE("inte"): case FOUR_CHAR_CODE("miss"): case FOUR_CHAR_CODE("from"):
    case FOUR_CHAR_CODE("subj"): case FOUR_CHAR_CODE("optk"): case FOUR_CHAR_CODE("repq"):
    case FOUR_CHAR_CODE("timo"):
      return true;
    default:
      return false;
  }
}

// strchr also matches the terminating zero of its set, so a zero byte has to be ruled out first.
bool IsCodeChar(unsigned char c) { return c != 0 && (std::isalnum(c) != 0 || std::strchr("-_*?!#%", c) != nullptr); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a character that is no hex digit, and the callers test the sign.
int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte sequences of the marks the notation takes beside plain ASCII.
const char kOpenCurly[] = "\xE2\x80\x9C", kCloseCurly[] = "\xE2\x80\x9D", kOpenGuillemet[] = "\xC2\xAB",
           kCloseGuillemet[] = "\xC2\xBB";

// The length of a well-formed UTF-8 sequence at text[at], 0 for none.
size_t UTF8Length(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  // C0 and C1 could only begin overlong forms, and F5 and above only points past U+10FFFF, so
  // these leads get length 0 like a stray continuation byte.
  size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                                   : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
  // Checked before the loop below, which reads length bytes without looking at the end again.
  if (length == 0 || at + length > text.size()) return 0;
  // The mask keeps the payload bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four.
  UInt32 point = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    point = point << 6 | (byte(at + i) & 0x3F);
  }
  // The least code point that needs each length, indexed by length. E0 80 80 decodes to 0, which
  // is below 0x800, and is refused as overlong.
  static const UInt32 kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < kLeast[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

// Gives nullopt as soon as one sequence is malformed; empty text gives an empty string, not
// nullopt.
std::optional<std::u16string> UTF16Of(const std::string& text) {
  std::u16string result;
  for (size_t at = 0; at < text.size();) {
    size_t length = UTF8Length(text, at);
    if (length == 0) return std::nullopt;
    // Decodes again without checks, since UTF8Length has just vouched for the length and for every
    // continuation byte.
    UInt32 point = length == 1 ? UInt32(static_cast<unsigned char>(text[at]))
                               : UInt32(static_cast<unsigned char>(text[at])) & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) point = point << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    if (point >= 0x10000) {
      // Splits a point above the 16-bit range into a surrogate pair. U+1F600 leaves 0xF600, whose
      // upper bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
      point -= 0x10000;
      result += char16_t(0xD800 + (point >> 10));
      result += char16_t(0xDC00 + (point & 0x3FF));
    } else {
      result += char16_t(point);
    }
    at += length;
  }
  return result;
}

// The reverse of UTF16Of. A high surrogate without its low half, or a low one by itself, gives
// nullopt, because UTF-8 has no form for it.
std::optional<std::string> UTF8Of(const std::u16string& text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    UInt32 point = text[i];
    if (point >= 0xD800 && point < 0xDC00) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
      // The ++i consumes the low half here, so the loop does not meet it again as a lone
      // surrogate.
      point = 0x10000 + ((point - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (point >= 0xDC00 && point <= 0xDFFF) {
      return std::nullopt;
    }
    if (point < 0x80) {
      result += char(point);
    } else if (point < 0x800) {
      result += char(0xC0 | point >> 6);
      result += char(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
      // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
      result += char(0xE0 | point >> 12);
      result += char(0x80 | (point >> 6 & 0x3F));
      result += char(0x80 | (point & 0x3F));
    } else {
      result += char(0xF0 | point >> 18);
      result += char(0x80 | (point >> 12 & 0x3F));
      result += char(0x80 | (point >> 6 & 0x3F));
      result += char(0x80 | (point & 0x3F));
    }
  }
  return result;
}

// A descriptor owned while it is built.
struct Owned {
  AEDesc desc{typeNull, nullptr};
  Owned() = default;
  // Not copyable, because two owners would both dispose the same descriptor.
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { AEDisposeDesc(&desc); }
  // Passes ownership to the caller. The member is reset to a null descriptor so that the
  // destructor has nothing of the caller's to dispose.
  AEDesc Release() {
    AEDesc result = desc;
    AEInitializeDesc(&desc);
    return result;
  }
};

// What stands inside a cast's parentheses before it is made the cast's type.
struct Operand {
  // The kind tells which fields below hold anything: kNumber the number fields, kText and kBytes
  // the bytes, kCode the code, and kValue the nested descriptor.
  enum Kind { kNone, kNumber, kText, kBytes, kCode, kValue } kind = kNone;
  // True when the number was written without a point or an exponent, so 2.0 and 1e3 are not
  // integral although their values are whole.
  bool integral = false;
  bool integer_fits = false;  // the number fits 64 bits
  long long integer = 0;
  double real = 0;
  std::string bytes;  // text or hex bytes
  FourCharCode code = 0;
  Owned value;
};

// Serves one parse: the cursor, the size charge and the error are not reset between calls. A
// parsing method expects at_ on the first character of its construct and on success leaves it just
// past the last one. A false result means failure, and most failures have recorded their reason
// through Fail by then.
class Parser {
 public:
  Parser(const std::string& text, Size limit) : text_(text), limit_(limit) {}

  // Parses exactly one value with nothing but blanks after it. A half-built value stays in the
  // Owned and is disposed when this returns.
  OSStatus Desc(AEDesc* result, AEBuildError* error) {
    Owned value;
    bool ok = Value(&value.desc, 0) && End();
    return Finish(ok, value, result, error);
  }

  // Like Desc, but the text must be an event: a class code, a backslash, an ID code and optionally
  // a record. The position outputs are optional and are filled even when a later part of the text
  // fails.
  OSStatus Event(AppleEvent* result, AEBuildError* error, UInt32* class_pos, UInt32* id_pos) {
    Owned value;
    Space();
    size_t start = at_;
    bool ok = true;
    FourCharCode event_class = 0;
    if (!Code(&event_class)) {
      ok = false;
    } else {
      Space();
      // EventRest steps over one character without looking at it, so the backslash has to be
      // confirmed here.
      if (!Peek("\\")) ok = Fail(aeBuildSyntaxNoEventID, at_);
    }
    if (class_pos != nullptr) *class_pos = UInt32(start);
    ok = ok && EventRest(event_class, &value.desc, 0, id_pos) && End();
    return Finish(ok, value, result, error);
  }

 private:
  // The single way out for both entry points. The result is set to a null descriptor first, so a
  // failed parse leaves the caller a valid empty one, and ownership moves only on success.
  OSStatus Finish(bool ok, Owned& value, AEDesc* result, AEBuildError* error) {
    AEInitializeDesc(result);
    // Account keeps a charge while parsing; this measures the finished descriptor itself. The
    // excess belongs to no single place in the text, so the position is 0.
    if (ok && AESizeOfFlattenedDesc(&value.desc) > limit_) ok = Fail(aeBuildSyntaxTooLarge, 0);
    // Every refusal names its reason; a call below that failed without one
    // was given data it could not take.
    if (!ok && error_.fError == aeBuildSyntaxNoErr) error_ = {aeBuildSyntaxBadData, UInt32(at_)};
    if (error != nullptr) *error = ok ? AEBuildError{aeBuildSyntaxNoErr, 0} : error_;
    if (!ok) return errAEBuildSyntaxError;
    *result = value.Release();
    return noErr;
  }

  // Keeps the first reason and position, so a later call cannot cover up the original cause. It
  // returns false so that callers can return it directly or put it behind an ||.
  bool Fail(AEBuildErrorCode code, size_t at) {
    if (error_.fError == aeBuildSyntaxNoErr) error_ = {code, UInt32(at)};
    return false;
  }

  // The separate test for a zero byte is needed because strchr would match it with the end of its
  // set, and a zero inside the text would pass as a blank.
  void Space() {
    while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_]) != nullptr && text_[at_] != '\0') ++at_;
  }
  // The cursor may stand at the end of the text, where no mark matches, but must not go beyond it,
  // since compare throws for a position past the length.
  bool Peek(const char* mark) const { return text_.compare(at_, std::strlen(mark), mark) == 0; }
  bool Take(const char* mark) {
    if (!Peek(mark)) return false;
    at_ += std::strlen(mark);
    return true;
  }
  // Gives 0 at the end of the text. A zero byte within the text looks the same, so code that needs
  // the difference asks AtEnd.
  unsigned char Current() const { return at_ < text_.size() ? static_cast<unsigned char>(text_[at_]) : 0; }
  bool AtEnd() const { return at_ >= text_.size(); }

  bool End() {
    Space();
    return AtEnd() || Fail(aeBuildSyntaxNoEOF, at_);
  }

  // The flattened size of what has been made so far, against the limit.
  bool Account(const AEDesc& desc, size_t start) {
    // Charges 9 for a value plus 4 for each item of a list or record, or else the length of its
    // data. For [1, 2] the items cost 13 each and the list 17, so used_ grows by 43. Charging each
    // value as it is made stops an oversized text early rather than after everything has been
    // built.
    long count = 0;
    Size size = 9;
    // Counting succeeds for lists, records and events, which tells them from plain values. Their
    // items are not added up here, because each was charged when it was parsed.
    if (AECountItems(&desc, &count) == noErr)
      size += 4 * Size(count);
    else if (desc.descriptorType == typeFSRef) {
      // A file reference is charged by the length of its path and not by the descriptor's data
      // size.
      FSRef ref;
      if (AEGetDescData(&desc, &ref, Size(sizeof ref)) == noErr) size += 16 + Size(ref.path.size());
    } else {
      size += AEGetDescDataSize(&desc);
    }
    used_ += size;
    return used_ <= limit_ || Fail(aeBuildSyntaxTooLarge, start);
  }

  // Accepts a digit, a point with a digit after it, or a sign before either: 7, .5, -3 and +.5
  // start a number, while a lone point or "-x" does not. Digits and the minus are code characters
  // too, so this must be asked before StartsCode.
  bool StartsNumber() const {
    unsigned char c = Current();
    if (IsDigit(c)) return true;
    if (c == '.' && at_ + 1 < text_.size() && IsDigit(text_[at_ + 1])) return true;
    if (c != '-' && c != '+') return false;
    if (at_ + 1 >= text_.size()) return false;
    unsigned char next = static_cast<unsigned char>(text_[at_ + 1]);
    return IsDigit(next) || (next == '.' && at_ + 2 < text_.size() && IsDigit(text_[at_ + 2]));
  }
  bool StartsCode() const { return Current() == '\'' || (Current() != 0 && IsCodeChar(Current())); }

  // Reads a four-character code, quoted or bare. In quotes any byte may appear, with escapes;
  // bare, the code runs as far as code characters go.
  bool Code(FourCharCode* code) {
    size_t start = at_;
    std::string chars;
    if (Take("'")) {
      while (true) {
        if (AtEnd()) return Fail(aeBuildSyntaxMissingQuote, start);
        char c = text_[at_++];
        if (c == '\'') break;
        if (c == '\\') {
          if (!Escape(&chars, false)) return false;
          continue;
        }
        chars += c;
      }
    } else {
      if (AtEnd()) return Fail(aeBuildSyntaxBadEOF, at_);
      if (!IsCodeChar(Current())) return Fail(aeBuildSyntaxBadToken, at_);
      while (!AtEnd() && IsCodeChar(Current())) chars += text_[at_++];
      // A letter beyond ASCII within a code: the code is wrong there, not
      // the text after it.
      if (!chars.empty() && !AtEnd() && static_cast<unsigned char>(Current()) >= 0x80)
        return Fail(aeBuildSyntaxBadCode, at_);
    }
    // Bytes are counted after escapes have been resolved, so '\x00\x00\x00\x01' is a full code of
    // four.
    if (chars.empty() || chars.size() > 4) return Fail(aeBuildSyntaxBadCode, start);
    // Short codes are padded with spaces on the right, and the first character becomes the highest
    // byte: ab turns into 0x61622020.
    chars.resize(4, ' ');
    *code = FourCharCode(static_cast<unsigned char>(chars[0])) << 24 |
            FourCharCode(static_cast<unsigned char>(chars[1])) << 16 |
            FourCharCode(static_cast<unsigned char>(chars[2])) << 8 | FourCharCode(static_cast<unsigned char>(chars[3]));
    return true;
  }

  // After a backslash: one escaped byte into out.
  bool Escape(std::string* out, bool text) {
    // The caller has already consumed the backslash, so this is its position. The text flag only
    // selects which error reports a missing closing mark.
    size_t start = at_ - 1;
    if (AtEnd()) return Fail(text ? aeBuildSyntaxNoCloseString : aeBuildSyntaxMissingQuote, start);
    char c = text_[at_++];
    switch (c) {
      case '\\': case '"': case '\'': *out += c; return true;
      case 'n': *out += '\n'; return true;
      case 'r': *out += '\r'; return true;
      case 't': *out += '\t'; return true;
      case 'x': {
        // Takes exactly two digits. In \x414 the escape yields A, and the last 4 is an ordinary
        // character.
        int high = at_ < text_.size() ? HexDigit(text_[at_]) : -1;
        int low = at_ + 1 < text_.size() ? HexDigit(text_[at_ + 1]) : -1;
        if (high < 0 || low < 0) return Fail(aeBuildSyntaxBadHex, at_);
        *out += char(high * 16 + low);
        at_ += 2;
        return true;
      }
      default:
        return Fail(aeBuildSyntaxBadEscape, start);
    }
  }

  bool Text(std::string* out) {
    size_t start = at_;
    // Between curly quotes the bytes are taken as they stand, up to the first closing mark. A
    // backslash has no special meaning there, so this form cannot contain its own closing mark.
    if (Take(kOpenCurly)) {
      size_t end = text_.find(kCloseCurly, at_);
      if (end == std::string::npos) return Fail(aeBuildSyntaxNoCloseString, start);
      *out = text_.substr(at_, end - at_);
      at_ = end + std::strlen(kCloseCurly);
      return true;
    }
    // Callers come here only after seeing one of the two opening marks, so what is left is the
    // straight quote.
    ++at_;  // the opening "
    while (true) {
      if (AtEnd()) return Fail(aeBuildSyntaxNoCloseString, start);
      char c = text_[at_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (!Escape(out, true)) return false;
        continue;
      }
      *out += c;
    }
  }

  // Reads hex digits between $ marks or guillemets. The variable high holds the first digit of a
  // pair until the second arrives, or -1 when none is waiting.
  bool Hex(std::string* out) {
    size_t start = at_;
    const char* close = "$";
    if (Take(kOpenGuillemet))
      close = kCloseGuillemet;
    else
      ++at_;
    int high = -1;
    while (true) {
      // Blanks may stand anywhere between the marks, even between the two digits of one byte.
      Space();
      if (AtEnd()) return Fail(aeBuildSyntaxNoCloseHex, start);
      if (Take(close)) break;
      int digit = HexDigit(Current());
      // What ends a value ends the bytes too: their closing mark is missing.
      if (digit < 0) return Fail(std::strchr(",)]}", Current()) != nullptr ? aeBuildSyntaxNoCloseHex : aeBuildSyntaxBadHex,
                                 std::strchr(",)]}", Current()) != nullptr ? start : at_);
      ++at_;
      if (high < 0) {
        high = digit;
      } else {
        *out += char(high * 16 + digit);
        high = -1;
      }
    }
    // A digit still waiting means an odd count, as in $414$. The cursor is already past the
    // closing mark, so its length is taken off to point at the mark.
    return high < 0 || Fail(aeBuildSyntaxOddHex, at_ - std::strlen(close));
  }

  // Finds the extent of the number itself and gives strtod just that piece, because strtod would
  // also accept forms such as inf or 0x10. StartsNumber must have been true, which guarantees at
  // least one digit.
  bool Number(Operand* number) {
    size_t start = at_;
    size_t end = at_;
    if (text_[end] == '-' || text_[end] == '+') ++end;
    bool integral = true;
    while (end < text_.size() && IsDigit(text_[end])) ++end;
    if (end < text_.size() && text_[end] == '.') {
      integral = false;
      ++end;
      while (end < text_.size() && IsDigit(text_[end])) ++end;
    }
    // An e without digits after it is left outside the number. It then counts as a code character
    // run into the number, so 1e is refused below.
    if (end < text_.size() && (text_[end] == 'e' || text_[end] == 'E')) {
      size_t exponent = end + 1;
      if (exponent < text_.size() && (text_[exponent] == '-' || text_[exponent] == '+')) ++exponent;
      if (exponent < text_.size() && IsDigit(text_[exponent])) {
        integral = false;
        end = exponent;
        while (end < text_.size() && IsDigit(text_[end])) ++end;
      }
    }
    // A number runs into no name: 12ab is no number and no code.
    if (end < text_.size() && (IsCodeChar(text_[end]) || text_[end] == '.')) return Fail(aeBuildSyntaxBadToken, end);
    const std::string digits = text_.substr(start, end - start);
    number->kind = Operand::kNumber;
    number->integral = integral;
    errno = 0;
    // Set for integers as well, so that doub(5) works. A value too large comes back infinite,
    // which MakeNumber refuses for the real types.
    number->real = std::strtod(digits.c_str(), nullptr);
    if (integral) {
      // strtoll clamps a value that is too large and reports it through errno alone, which it
      // leaves untouched on success, so errno has to be cleared first.
      errno = 0;
      number->integer = std::strtoll(digits.c_str(), nullptr, 10);
      number->integer_fits = errno != ERANGE;
    }
    at_ = end;
    return true;
  }

  // Makes a number of the type; false (and the error) when it does not fit.
  bool MakeNumber(const Operand& number, DescType type, size_t at, AEDesc* result) {
    // Both bounds are inclusive. A number written with a point or exponent fails for every integer
    // type, so shor(1.0) is refused even though its value would fit.
    auto integer_in = [&](long long low, long long high) {
      return number.integral && number.integer_fits && number.integer >= low && number.integer <= high;
    };
    // A failure here records no reason, and Finish then reports it as bad data.
    auto make = [&](const void* data, Size size) { return AECreateDesc(type, data, size, result) == noErr; };
    switch (type) {
      case typeSInt32: {
        if (!integer_in(INT32_MIN, INT32_MAX)) return Fail(aeBuildSyntaxBadNumber, at);
        SInt32 value = SInt32(number.integer);
        return make(&value, 4);
      }
      case kShort: {
        if (!integer_in(INT16_MIN, INT16_MAX)) return Fail(aeBuildSyntaxBadNumber, at);
        SInt16 value = SInt16(number.integer);
        return make(&value, 2);
      }
      case kComp: {
        if (!integer_in(INT64_MIN, INT64_MAX)) return Fail(aeBuildSyntaxBadNumber, at);
        SInt64 value = number.integer;
        return make(&value, 8);
      }
      case kMagnitude: {
        if (!integer_in(0, UINT32_MAX)) return Fail(aeBuildSyntaxBadNumber, at);
        UInt32 value = UInt32(number.integer);
        return make(&value, 4);
      }
      case kBoolean: {
        if (!integer_in(0, 1)) return Fail(aeBuildSyntaxBadNumber, at);
        UInt8 value = UInt8(number.integer);
        return make(&value, 1);
      }
      case kDouble: {
        if (!std::isfinite(number.real)) return Fail(aeBuildSyntaxBadNumber, at);
        double value = number.real;
        return make(&value, 8);
      }
      case kSingle: {
        // The range is tested before narrowing, because converting a double beyond the float range
        // is undefined. Loss of precision is accepted.
        if (!std::isfinite(number.real) || std::fabs(number.real) > double(std::numeric_limits<float>::max()))
          return Fail(aeBuildSyntaxBadNumber, at);
        float value = float(number.real);
        return make(&value, 4);
      }
      default:
        return Fail(aeBuildSyntaxBadData, at);
    }
  }

  // Text keeps its bytes unchanged for the 8-bit types, which are not checked for well-formed
  // UTF-8. Unicode text is converted to UTF-16 and so needs valid input, and a file reference has
  // to resolve from its path.
  bool MakeText(const std::string& text, DescType type, size_t at, AEDesc* result) {
    switch (type) {
      case typeChar: case typeUTF8Text: case kFileURL:
        return AECreateDesc(type, text.data(), Size(text.size()), result) == noErr;
      case typeUnicodeText: {
        std::optional<std::u16string> units = UTF16Of(text);
        if (!units) return Fail(aeBuildSyntaxBadData, at);
        return AECreateDesc(type, units->data(), Size(units->size() * 2), result) == noErr;
      }
      case typeFSRef: {
        // The path goes on as a C string, so one containing a zero byte would be cut short there
        // and could name a different file. It is refused instead.
        FSRef ref;
        if (text.empty() || text.find('\0') != std::string::npos ||
            FSPathMakeRef(reinterpret_cast<const UInt8*>(text.c_str()), &ref, nullptr) != noErr)
          return Fail(aeBuildSyntaxNoSuchFile, at);
        return AECreateDesc(typeFSRef, &ref, Size(sizeof ref), result) == noErr;
      }
      default:
        return Fail(aeBuildSyntaxBadData, at);
    }
  }

  // Parses one value and charges for it. The order of the tests matters: numbers come before
  // codes, since their first characters overlap. The result should belong to an Owned, as it is
  // when called here, because a value that fails the size charge is left in it.
  bool Value(AEDesc* result, int depth) {
    AEInitializeDesc(result);
    Space();
    size_t start = at_;
    // The outermost value has depth 0 and each nested one adds 1. The bound also limits how deep
    // these mutually recursive methods go on the stack.
    if (depth > kAEFlattenMaxDepth) return Fail(aeBuildSyntaxTooDeep, start);
    if (AtEnd()) return Fail(aeBuildSyntaxBadEOF, start);
    bool ok = true;
    if (Peek("[")) {
      ok = List(result, depth);
    } else if (Peek("{")) {
      ok = Record(kRecordType, start, result, depth);
    } else if (Peek("\"") || Peek(kOpenCurly)) {
      std::string text;
      ok = Text(&text) && AECreateDesc(typeChar, text.data(), Size(text.size()), result) == noErr;
    } else if (Peek("$") || Peek(kOpenGuillemet)) {
      // Bytes carry no type of their own, so hex is accepted only inside a cast.
      return Fail(aeBuildSyntaxUncoercedHex, start);
    } else if (StartsNumber()) {
      Operand number;
      ok = Number(&number);
      if (ok) {
        // An uncast number takes its type from how it is written: 7 is a typeSInt32, 3000000000
        // needs kComp, and 7.0 is a kDouble. An integer beyond 64 bits also goes to kComp, where
        // MakeNumber refuses it.
        DescType type = !number.integral ? kDouble
                        : number.integer_fits && number.integer >= INT32_MIN && number.integer <= INT32_MAX ? typeSInt32
                                                                                                           : kComp;
        ok = MakeNumber(number, type, start, result);
      }
    } else if (Current() == '-' || Current() == '+') {
      // A sign before a code character is a code ("----"); before anything
      // else it wanted a number.
      if (at_ + 1 < text_.size() && IsCodeChar(text_[at_ + 1]) && Current() == '-') {
        ok = Coded(start, result, depth);
      } else {
        return Fail(aeBuildSyntaxBadNegative, start);
      }
    } else if (StartsCode()) {
      ok = Coded(start, result, depth);
    } else {
      return Fail(aeBuildSyntaxBadToken, start);
    }
    if (!ok) {
      // A list or record may be partly filled when an item inside it fails, so it is released
      // here.
      AEDisposeDesc(result);
      return false;
    }
    return Account(*result, start);
  }

  // A value that starts with a code: an enumerator, a cast, a typed record
  // or an event.
  bool Coded(size_t start, AEDesc* result, int depth) {
    // Reads the code first and lets the next mark decide: ( is a cast, { a typed record, a
    // backslash an event. With none of these the code itself is the value, an enumerator.
    FourCharCode code = 0;
    if (!Code(&code)) return false;
    Space();
    if (Peek("(")) return Cast(code, start, result, depth);
    if (Peek("{")) return Record(code, start, result, depth);
    if (Peek("\\")) return EventRest(code, result, depth, nullptr);
    return AECreateDesc(typeEnumerated, &code, 4, result) == noErr;
  }

  // Continues after the class code, with the cursor on the backslash. The event is made as a
  // record, relabelled, and given its class and ID as the first two entries, so a record that
  // repeats either keyword is refused as a duplicate.
  bool EventRest(FourCharCode event_class, AEDesc* result, int depth, UInt32* id_pos) {
    ++at_;  // the backslash
    Space();
    size_t id_start = at_;
    if (id_pos != nullptr) *id_pos = UInt32(id_start);
    if (AtEnd() || !StartsCode()) return Fail(aeBuildSyntaxNoEventID, at_);
    FourCharCode event_id = 0;
    if (!Code(&event_id)) return false;
    if (AECreateList(nullptr, 0, true, result) != noErr) return false;
    result->descriptorType = typeAppleEvent;
    AEPutParamPtr(result, keyEventClassAttr, typeType, &event_class, 4);
    AEPutParamPtr(result, keyEventIDAttr, typeType, &event_id, 4);
    // These two entries do not pass through Value, so their charge of 26 is added by hand. The
    // limit is next checked by Account or Finish.
    used_ += 2 * (9 + 4);
    Space();
    // The record is optional, and an event such as aevt\oapp ends here.
    if (!Peek("{")) return true;
    return Items(result, depth);
  }

  // Works in two stages: it first reads what stands in the parentheses into an Operand, without
  // regard to the type, and then makes a descriptor of the type from it or refuses the
  // combination.
  bool Cast(FourCharCode type, size_t start, AEDesc* result, int depth) {
    ++at_;  // (
    Space();
    if (AtEnd()) return Fail(aeBuildSyntaxNoCloseParen, at_);
    Operand operand;
    size_t operand_at = at_;
    // Remembered so that the charge for a nested operand can be taken back once the operand is
    // closed.
    Size used = used_;
    bool ok = true;
    if (Peek(")")) {
      operand.kind = Operand::kNone;
    } else if (Peek("$") || Peek(kOpenGuillemet)) {
      operand.kind = Operand::kBytes;
      ok = Hex(&operand.bytes);
    } else if (Peek("\"") || Peek(kOpenCurly)) {
      operand.kind = Operand::kText;
      ok = Text(&operand.bytes);
    } else if (StartsNumber()) {
      ok = Number(&operand);
    } else if (StartsCode() && !(Current() == '-' && !(at_ + 1 < text_.size() && IsCodeChar(text_[at_ + 1])))) {
      // A bare code names a code unless a cast, a record or an event follows.
      size_t mark = at_;
      FourCharCode code = 0;
      ok = Code(&code);
      Space();
      if (ok && (Peek("(") || Peek("{") || Peek("\\"))) {
        // Goes back to the start of the code, because Value has to read the whole construct again,
        // code included.
        at_ = mark;
        operand.kind = Operand::kValue;
        ok = Value(&operand.value.desc, depth + 1);
      } else {
        operand.kind = Operand::kCode;
        operand.code = code;
      }
    } else {
      operand.kind = Operand::kValue;
      ok = Value(&operand.value.desc, depth + 1);
    }
    if (!ok) return false;
    Space();
    if (!Take(")")) return Fail(aeBuildSyntaxNoCloseParen, at_);
    // What the operand made is counted again as the cast's result.
    used_ = used;
    switch (operand.kind) {
      case Operand::kNone:
        // Empty parentheses make a descriptor of the type without data.
        return AECreateDesc(type, nullptr, 0, result) == noErr;
      case Operand::kBytes:
        if (type == typeFSRef || type == typeAEList || type == typeAERecord) return Fail(aeBuildSyntaxBadData, start);
        return AECreateDesc(type, operand.bytes.data(), Size(operand.bytes.size()), result) == noErr;
      case Operand::kText:
        return MakeText(operand.bytes, type, operand_at, result);
      case Operand::kNumber:
        return MakeNumber(operand, type, operand_at, result);
      case Operand::kCode:
        // A bare code fits only the types that hold a code. As the operand of any other type it is
        // bad data.
        switch (type) {
          case typeType: case typeEnumerated: case typeKeyword: case kProperty: case typeAbsoluteOrdinal:
            return AECreateDesc(type, &operand.code, 4, result) == noErr;
          default:
            return Fail(aeBuildSyntaxBadData, operand_at);
        }
      case Operand::kValue:
        break;
    }
    const AEDesc& value = operand.value.desc;
    long count = 0;
    // A rectangle may be written as a list of exactly four numbers, as in qdrt([0, 0, 100, 200]).
    // A list of another length falls through and is refused.
    if (type == kRect && value.descriptorType == typeAEList && AECountItems(&value, &count) == noErr && count == 4) {
      SInt16 sides[4];
      for (long i = 1; i <= 4; ++i) {
        DescType got = 0;
        SInt32 side = 0;
        Size size = 0;
        // Each side is fetched as 32 bits and then compared with the 16-bit range, so that 40000
        // is refused and not wrapped to a negative number.
        if (AEGetNthPtr(&value, i, typeSInt32, nullptr, &got, &side, 4, &size) != noErr || side < INT16_MIN ||
            side > INT16_MAX)
          return Fail(aeBuildSyntaxBadData, operand_at);
        sides[i - 1] = SInt16(side);
      }
      return AECreateDesc(kRect, sides, 8, result) == noErr;
    }
    // A record takes another record type; nothing else is made anything.
    if (AECountItems(&value, &count) == noErr && value.descriptorType != typeAEList && type != typeAEList) {
      // The contents are copied unchanged and only the label differs afterwards. Lists are kept
      // out in both directions, since their items have no keywords.
      if (AEDuplicateDesc(&value, result) != noErr) return false;
      result->descriptorType = type;
      return true;
    }
    // A cast to the type the value already has is allowed, so list([1]) is the same as [1].
    if (value.descriptorType == type) return AEDuplicateDesc(&value, result) == noErr;
    return Fail(aeBuildSyntaxBadData, operand_at);
  }

  // The empty list is handled before the loop. After a comma the loop requires a value, so [1, ]
  // is an error.
  bool List(AEDesc* result, int depth) {
    ++at_;  // [
    if (AECreateList(nullptr, 0, false, result) != noErr) return false;
    Space();
    if (Take("]")) return true;
    while (true) {
      Owned item;
      if (!Value(&item.desc, depth + 1)) return false;
      // Index 0 appends to the end of the list.
      AEPutDesc(result, 0, &item.desc);
      Space();
      if (Take("]")) return true;
      if (!Take(",")) return Fail(aeBuildSyntaxNoCloseBracket, at_);
    }
  }

  // The braces may follow any code except the list type, whose items could not keep their
  // keywords. The position passed in is used only for that error.
  bool Record(DescType type, size_t start, AEDesc* result, int depth) {
    if (type == typeAEList) return Fail(aeBuildSyntaxBadData, start);
    if (AECreateList(nullptr, 0, true, result) != noErr) return false;
    result->descriptorType = type;
    return Items(result, depth);
  }

  // {key:value, ...} into a record made already.
  bool Items(AEDesc* record, int depth) {
    // Fills a record for both Record and EventRest. The caller owns the record and releases it on
    // failure, entries already added included.
    ++at_;  // {
    Space();
    if (Take("}")) return true;
    while (true) {
      Space();
      // The mark may precede any key and leaves no trace in the result. No blanks are skipped
      // after it, so the key must follow directly.
      Take("&");
      size_t key_at = at_;
      if (AtEnd()) return Fail(aeBuildSyntaxNoCloseBrace, at_);
      if (!StartsCode()) return Fail(aeBuildSyntaxNoKey, at_);
      // A keyword run into its value ({----obj ...}) wants its colon.
      size_t run = at_;
      while (run < text_.size() && IsCodeChar(text_[run])) ++run;
      // In {----obj ...} the run is seven characters, and the error points four past the key's
      // start, where the colon belongs. Left to Code, this would be reported as a bad code. A
      // quoted key gives a run of 0 and passes.
      if (run - at_ > 4) return Fail(aeBuildSyntaxNoColon, at_ + 4);
      FourCharCode key = 0;
      if (!Code(&key)) return false;
      Space();
      if (!Take(":")) return Fail(aeBuildSyntaxNoColon, at_);
      // Looked up before the value is parsed, so the error points at the second key. The copy that
      // a successful lookup returns has to be disposed.
      AEDesc existing;
      if (AEGetParamDesc(record, key, typeWildCard, &existing) == noErr) {
        AEDisposeDesc(&existing);
        return Fail(aeBuildSyntaxDuplicateKey, key_at);
      }
      Owned item;
      if (!Value(&item.desc, depth + 1)) return false;
      AEPutParamDesc(record, key, &item.desc);
      Space();
      if (Take("}")) return true;
      if (!Take(",")) return Fail(aeBuildSyntaxNoCloseBrace, at_);
    }
  }

  // A reference, so the string must outlive the parser.
  const std::string& text_;
  const Size limit_;
  // Byte offset into text_, from 0 up to and including its length. Error positions are given in
  // the same unit.
  size_t at_ = 0;
  // Running charge compared with limit_ in Account. Cast sets it back, so it does not only grow.
  Size used_ = 0;
  AEBuildError error_{aeBuildSyntaxNoErr, 0};
};

// ---- printing ----

void PrintTextBody(const std::string& bytes, std::string& out) {
  out += '"';
  for (size_t at = 0; at < bytes.size();) {
    unsigned char c = static_cast<unsigned char>(bytes[at]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
      ++at;
    } else if (c == '\n') {
      out += "\\n", ++at;
    } else if (c == '\r') {
      out += "\\r", ++at;
    } else if (c == '\t') {
      out += "\\t", ++at;
    } else if (c >= 0x20 && c < 0x7F) {
      out += char(c), ++at;
    } else if (size_t length = c >= 0x80 ? UTF8Length(bytes, at) : 0) {
      // A well-formed sequence is copied whole and stays readable. Bytes that form none are
      // escaped singly below, so damaged text keeps all its bytes.
      out.append(bytes, at, length);
      at += length;
    } else {
      char escaped[8];
      // Always two digits, as the parser expects, so a hex digit that follows in the text is not
      // drawn into the escape.
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
      ++at;
    }
  }
  out += '"';
}

std::string BytesOf(const AEDesc* desc) {
  std::string bytes(size_t(AEGetDescDataSize(desc)), '\0');
  if (!bytes.empty()) AEGetDescData(desc, bytes.data(), Size(bytes.size()));
  return bytes;
}

// The fallback for types without a readable form and for data that does not suit its type. The
// bytes 01 FF print as the type with («01FF»), and no data prints as empty parentheses.
void PrintHex(DescType type, const std::string& bytes, std::string& out) {
  out += QuoltAEPrintCode(type);
  out += '(';
  if (!bytes.empty()) {
    out += kOpenGuillemet;
    for (unsigned char c : bytes) {
      char digits[4];
      std::snprintf(digits, sizeof digits, "%02X", c);
      out += digits;
    }
    out += kCloseGuillemet;
  }
  out += ')';
}

std::string RealText(double value, int digits) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
  std::string text = buffer;
  // Without a point or exponent, 5 would read back as an integer, so it is written as 5.0. Callers
  // must keep infinities and NaN away, for which the notation has no number.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// Needs at least four bytes, and the callers check that the size is exactly four. The bytes are
// taken in the machine's own order, as the parser stored them.
FourCharCode CodeIn(const std::string& bytes) {
  FourCharCode code = 0;
  std::memcpy(&code, bytes.data(), 4);
  return code;
}

// Declared ahead because Print and PrintItems call each other.
void Print(const AEDesc* desc, std::string& out);

void PrintItems(const AEDesc* desc, long first, bool event, std::string& out) {
  long count = 0;
  AECountItems(desc, &count);
  out += '{';
  // Tracks whether an entry has been written. The index would not do, since skipped entries at the
  // front would leave a leading comma.
  bool any = false;
  for (long i = 1; i <= count; ++i) {
    AEKeyword key = 0;
    AEDesc item;
    if (AEGetNthDesc(desc, i, typeWildCard, &key, &item) != noErr) continue;
    // With event set, the class and ID are left out, because Print has already written them in
    // front of the braces.
    if (i < first || (event && (key == keyEventClassAttr || key == keyEventIDAttr))) {
      AEDisposeDesc(&item);
      continue;
    }
    if (any) out += ", ";
    any = true;
    if (event && IsAttribute(key)) out += '&';
    out += QuoltAEPrintCode(key);
    out += ':';
    Print(&item, out);
    AEDisposeDesc(&item);
  }
  out += '}';
}

// The class or ID of an event, when it has one that the header can show.
std::optional<FourCharCode> EventCode(const AEDesc* event, AEKeyword key) {
  // Accepts only a four-byte typeType value. Anything else gives nullopt, and Print then shows the
  // event as a typed record with every entry visible, so an odd class or ID is not lost.
  AEDesc value;
  if (AEGetParamDesc(event, key, typeWildCard, &value) != noErr) return std::nullopt;
  std::optional<FourCharCode> code;
  if (value.descriptorType == typeType && AEGetDescDataSize(&value) == 4) code = CodeIn(BytesOf(&value));
  AEDisposeDesc(&value);
  return code;
}

void Print(const AEDesc* desc, std::string& out) {
  const DescType type = desc->descriptorType;
  long count = 0;
  // As in Account, a successful count marks a list, record or event; the rest of the function
  // deals with plain values.
  if (AECountItems(desc, &count) == noErr) {
    if (type == typeAEList) {
      out += '[';
      for (long i = 1; i <= count; ++i) {
        AEDesc item;
        if (AEGetNthDesc(desc, i, typeWildCard, nullptr, &item) != noErr) continue;
        if (i > 1) out += ", ";
        Print(&item, out);
        AEDisposeDesc(&item);
      }
      out += ']';
      return;
    }
    if (type == typeAppleEvent) {
      std::optional<FourCharCode> event_class = EventCode(desc, keyEventClassAttr);
      std::optional<FourCharCode> event_id = EventCode(desc, keyEventIDAttr);
      if (event_class && event_id) {
        out += QuoltAEPrintCode(*event_class) + "\\" + QuoltAEPrintCode(*event_id);
        // Two entries are the class and ID themselves, so an event with nothing more prints
        // without braces.
        if (count > 2) {
          out += ' ';
          PrintItems(desc, 1, true, out);
        }
        return;
      }
    }
    // A plain record needs no label, since bare braces read back as that type.
    if (type != kRecordType) out += QuoltAEPrintCode(type) + " ";
    PrintItems(desc, 1, false, out);
    return;
  }
  if (type == typeNull) {
    out += "null()";
    return;
  }
  if (type == typeFSRef) {
    FSRef ref;
    if (AEGetDescData(desc, &ref, Size(sizeof ref)) == noErr && !ref.path.empty() &&
        ref.path.find('\0') == std::string::npos) {
      out += "fsrf(";
      PrintTextBody(ref.path, out);
      out += ')';
    } else {
      out += "fsrf()";
    }
    return;
  }
  const std::string bytes = BytesOf(desc);
  // A case that finds the wrong length, or a value the notation cannot express, breaks out to the
  // hex form at the end. Cases that succeed return.
  switch (type) {
    case typeChar:
      PrintTextBody(bytes, out);
      return;
    case typeUTF8Text: case kFileURL:
      out += QuoltAEPrintCode(type) + "(";
      PrintTextBody(bytes, out);
      out += ')';
      return;
    case typeUnicodeText: {
      std::u16string units(bytes.size() / 2, u'\0');
      if (!bytes.empty()) std::memcpy(units.data(), bytes.data(), units.size() * 2);
      // An odd number of bytes cannot be whole UTF-16 units, and unpaired surrogates have no UTF-8
      // form. Both end up as hex.
      std::optional<std::string> text = bytes.size() % 2 == 0 ? UTF8Of(units) : std::nullopt;
      if (!text) break;
      out += "utxt(";
      PrintTextBody(*text, out);
      out += ')';
      return;
    }
    case typeSInt32:
      // Printed without a cast, because a bare integer in this range reads back as the same type.
      if (bytes.size() != 4) break;
      {
        SInt32 value;
        std::memcpy(&value, bytes.data(), 4);
        out += std::to_string(value);
      }
      return;
    case kShort:
      if (bytes.size() != 2) break;
      {
        SInt16 value;
        std::memcpy(&value, bytes.data(), 2);
        out += "shor(" + std::to_string(value) + ")";
      }
      return;
    case kComp:
      // The cast is written even for small values, since a bare 5 would read back as 32 bits.
      if (bytes.size() != 8) break;
      {
        SInt64 value;
        std::memcpy(&value, bytes.data(), 8);
        out += "comp(" + std::to_string(value) + ")";
      }
      return;
    case kMagnitude:
      if (bytes.size() != 4) break;
      {
        UInt32 value;
        std::memcpy(&value, bytes.data(), 4);
        out += "magn(" + std::to_string(value) + ")";
      }
      return;
    case kBoolean:
      // The parser takes just 0 and 1 for this type, so another byte value is shown as hex.
      if (bytes.size() != 1 || static_cast<unsigned char>(bytes[0]) > 1) break;
      out += bytes[0] ? "bool(1)" : "bool(0)";
      return;
    case kDouble:
      if (bytes.size() != 8) break;
      {
        double value;
        std::memcpy(&value, bytes.data(), 8);
        if (!std::isfinite(value)) break;
        // 17 significant digits are enough to recover any double exactly; the 9 used for a float
        // do the same there.
        out += RealText(value, 17);
      }
      return;
    case kSingle:
      if (bytes.size() != 4) break;
      {
        float value;
        std::memcpy(&value, bytes.data(), 4);
        if (!std::isfinite(value)) break;
        out += "sing(" + RealText(value, 9) + ")";
      }
      return;
    case typeEnumerated:
      if (bytes.size() != 4) break;
      out += QuoltAEPrintCode(CodeIn(bytes));
      return;
    case typeType: case typeKeyword: case kProperty: case typeAbsoluteOrdinal:
      if (bytes.size() != 4) break;
      out += QuoltAEPrintCode(type) + "(" + QuoltAEPrintCode(CodeIn(bytes)) + ")";
      return;
    case kRect:
      if (bytes.size() != 8) break;
      {
        SInt16 sides[4];
        std::memcpy(sides, bytes.data(), 8);
        out += "qdrt([" + std::to_string(sides[0]) + ", " + std::to_string(sides[1]) + ", " +
               std::to_string(sides[2]) + ", " + std::to_string(sides[3]) + "])";
      }
      return;
    default:
      break;
  }
  PrintHex(type, bytes, out);
}

}  // namespace

// The error output is optional. When dst is null it is not written at all, and the return code
// alone reports the problem.
OSStatus QuoltAEBuildDesc(const std::string& text, Size max_flattened_size, AEDesc* dst, AEBuildError* error) {
  if (dst == nullptr) return paramErr;
  return Parser(text, max_flattened_size).Desc(dst, error);
}

// The source ends at its first zero byte, unlike the std::string form, which can carry zeros. The
// default size limit applies.
OSStatus AEBuildDesc(AEDesc* dst, AEBuildError* error, const char* src) {
  if (dst == nullptr || src == nullptr) return paramErr;
  return QuoltAEBuildDesc(src, kAEBuildDefaultMaxSize, dst, error);
}

// The position outputs may be null. The ID position is left untouched when the text fails before
// the ID is reached.
OSStatus QuoltAEBuildAppleEvent(const std::string& text, Size max_flattened_size, AppleEvent* result,
                                AEBuildError* error, UInt32* class_pos, UInt32* id_pos) {
  if (result == nullptr) return paramErr;
  return Parser(text, max_flattened_size).Event(result, error, class_pos, id_pos);
}

// A null descriptor gives empty text, which differs from a descriptor of typeNull, printed as
// null().
std::string QuoltAEPrintDesc(const AEDesc* desc) {
  std::string out;
  if (desc != nullptr) Print(desc, out);
  return out;
}

std::string QuoltAEPrintCode(FourCharCode code) {
  std::string chars;
  for (int shift = 24; shift >= 0; shift -= 8) chars += char(code >> shift);
  // Trailing spaces can go because the parser pads a short code with them again. A code of four
  // spaces leaves nothing bare and is therefore quoted.
  std::string bare = chars.substr(0, chars.find_last_not_of(' ') + 1);
  // A bare code must not read as a number or a lone sign.
  bool plain = !bare.empty() && !IsDigit(bare[0]) && !(bare[0] == '-' && (bare.size() == 1 || IsDigit(bare[1])));
  for (char c : bare) plain = plain && IsCodeChar(static_cast<unsigned char>(c));
  if (plain) return bare;
  std::string quoted = "'";
  // The quoted form spells out all four characters, padding included, with bytes outside printable
  // ASCII as \x escapes: the value 1 becomes '\x00\x00\x00\x01'.
  for (char c : chars) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\'' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (u >= 0x20 && u < 0x7F) {
      quoted += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
      quoted += escaped;
    }
  }
  return quoted + "'";
}
