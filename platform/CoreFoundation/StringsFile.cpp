/*
 * Turns the bytes of a strings table into a map of UTF-16 keys and values. The entry function
 * picks an encoding from the first two bytes, has CoreFoundation decode the text and runs a
 * one-pass parser over it. The parser moves a single index forward through space, comments and
 * tokens, so each step starts where the last one stopped. A syntax error discards the whole table.
 */
#include "platform/CoreFoundation/StringsFile.h"

#include "platform/CoreFoundation/CFRuntime.h"

namespace {

// Keeps a reference to the text, which must outlive the parser. The index is never rewound, so
// Table is good for one call.
class Parser {
 public:
  explicit Parser(const std::u16string& text) : s_(text) {}

  // Succeeds only when the text ends between two pairs, so empty text gives an empty table and not
  // a failure.
  std::optional<std::map<std::u16string, std::u16string>> Table() {
    std::map<std::u16string, std::u16string> table;
    for (;;) {
      if (!SkipSpace()) return std::nullopt;
      if (i_ >= s_.size()) return table;
      std::u16string key, value;
      if (!Token(key)) return std::nullopt;
      if (!SkipSpace()) return std::nullopt;
      if (i_ < s_.size() && s_[i_] == u';') {  // "key"; means "key" = "key";
        ++i_;
        table[key] = key;
        continue;
      }
      if (i_ >= s_.size() || s_[i_] != u'=') return std::nullopt;
      ++i_;
      if (!SkipSpace() || !Token(value) || !SkipSpace()) return std::nullopt;
      if (i_ >= s_.size() || s_[i_] != u';') return std::nullopt;
      ++i_;
      // A repeated key keeps its last value.
      table[key] = value;
    }
  }

 private:
  // Fails only on a block comment that is never closed. The end of the text is a success, so
  // callers check the index themselves.
  bool SkipSpace() {
    while (i_ < s_.size()) {
      char16_t c = s_[i_];
      if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0xFEFF) {
        ++i_;
      } else if (c == u'/' && i_ + 1 < s_.size() && s_[i_ + 1] == u'*') {
        // The search starts past the opening pair, so its star cannot also serve as the closing
        // one.
        size_t end = s_.find(u"*/", i_ + 2);
        if (end == std::u16string::npos) return false;
        i_ = end + 2;
      } else if (c == u'/' && i_ + 1 < s_.size() && s_[i_ + 1] == u'/') {
        while (i_ < s_.size() && s_[i_] != u'\n') ++i_;
      } else {
        break;
      }
    }
    return true;
  }

  static int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  }

  // A quoted string with escapes, or a bare word of letters, digits and _.$:/-.
  bool Token(std::u16string& out) {
    if (i_ >= s_.size()) return false;
    if (s_[i_] != u'"') {
      size_t start = i_;
      // Units of 128 and above are passed as 0, since isalnum is not defined for such large
      // values; 0 is not alphanumeric, so they end the word.
      while (i_ < s_.size() && (std::isalnum(int(s_[i_] < 128 ? s_[i_] : 0)) ||
                                std::u16string_view(u"_.$:/-").find(s_[i_]) != std::u16string_view::npos))
        ++i_;
      out = s_.substr(start, i_ - start);
      return !out.empty();
    }
    ++i_;
    while (i_ < s_.size() && s_[i_] != u'"') {
      char16_t c = s_[i_++];
      if (c != u'\\') {
        out.push_back(c);
        continue;
      }
      if (i_ >= s_.size()) return false;
      char16_t e = s_[i_++];
      switch (e) {
        case u'n': out.push_back(u'\n'); break;
        case u't': out.push_back(u'\t'); break;
        case u'r': out.push_back(u'\r'); break;
        case u'a': out.push_back(u'\a'); break;
        case u'b': out.push_back(u'\b'); break;
        case u'f': out.push_back(u'\f'); break;
        case u'v': out.push_back(u'\v'); break;
        case u'U': {
          int value = 0;
          for (int k = 0; k < 4; ++k) {
            if (i_ >= s_.size() || HexValue(s_[i_]) < 0) return false;
            value = value * 16 + HexValue(s_[i_++]);
          }
          out.push_back(char16_t(value));
          break;
        }
        default:
          if (e >= u'0' && e <= u'7') {  // up to three octal digits
            int value = e - u'0';
            // \101 starts at 1, then gives 1 * 8 + 0 = 8 and 8 * 8 + 1 = 65.
            for (int k = 0; k < 2 && i_ < s_.size() && s_[i_] >= u'0' && s_[i_] <= u'7'; ++k)
              value = value * 8 + (s_[i_++] - u'0');
            out.push_back(char16_t(value));
          } else {
            out.push_back(e);
          }
      }
    }
    if (i_ >= s_.size()) return false;
    ++i_;
    return true;
  }

  const std::u16string& s_;
  size_t i_ = 0;
};

}  // namespace

std::optional<std::map<std::u16string, std::u16string>> QuoltParseStringsTable(const std::string& bytes) {
  bool utf16 = bytes.size() >= 2 && ((UInt8(bytes[0]) == 0xFE && UInt8(bytes[1]) == 0xFF) ||
                                     (UInt8(bytes[0]) == 0xFF && UInt8(bytes[1]) == 0xFE));
  // The final true lets the decoder take a byte-order mark as a mark, which also settles the byte
  // order of UTF-16.
  CFStringRef text =
      CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size()),
                              utf16 ? kCFStringEncodingUTF16 : kCFStringEncodingUTF8, true);
  if (text == nullptr) return std::nullopt;
  std::u16string chars = QuoltCFStringChars(text);
  CFRelease(text);
  return Parser(chars).Table();
}
