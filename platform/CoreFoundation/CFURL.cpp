// URLs as checked, escaped text (RFC 3986).
#include "platform/CoreFoundation/CFURL.h"

#include "platform/CoreFoundation/CFRuntime.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>

namespace {

// The static makes registration happen once, on the first call, so every URL object and
// CFURLGetTypeID share one id.
CFTypeID URLTypeID() {
  static const CFTypeID id = QuoltRegisterCFType("CFURL");
  return id;
}

// Plain ranges rather than isalnum keep the test to ASCII in any C locale; bytes from 0x80 up fail
// here and in IsReserved, so they end up escaped or refused.
bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool IsReserved(unsigned char c) {
  static const std::string reserved = ":/?#[]@!$&'()*+,;=";
  return c != 0 && reserved.find(char(c)) != std::string::npos;
}

// isxdigit is undefined for negative values, and char may be signed, hence the cast.
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Right only for characters that pass IsHex: "F" gives 5 + 10 = 15, while other characters give
// meaningless numbers.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (std::tolower(static_cast<unsigned char>(c)) - 'a') + 10;
}

bool IsEscapeAt(const std::string& text, size_t at) {
  return at + 2 < text.size() && text[at] == '%' && IsHex(text[at + 1]) && IsHex(text[at + 2]);
}

// Characters that may stand in a URL's text as they are.
bool IsLegalURLText(const std::string& text) {
  if (text.empty()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = text[i];
    if (c == '%') {
      if (!IsEscapeAt(text, i)) return false;
      // The two hex digits need no skipping, as they pass the unreserved test on the next turns.
      continue;
    }
    if (!IsUnreserved(c) && !IsReserved(c)) return false;
  }
  return true;
}

// Takes an unsigned byte so that both table indexes stay within 0 to 15: 0xE9 gives 14 and 9,
// "%E9".
void AppendEscaped(std::string& out, unsigned char c) {
  static const char digits[] = "0123456789ABCDEF";
  out += '%';
  out += digits[c >> 4];
  out += digits[c & 15];
}

// Escapes the bytes of a path: everything but unreserved characters, the
// path's own sub-delimiters, ":", "@" and (when keep_slash) "/".
std::string EscapePath(const std::string& path, bool keep_slash) {
  // "?" and "#" are left out because Split would end the path at them. "%" is left out so that a
  // name holding "%41" becomes "%2541" and decodes to itself again.
  static const std::string path_chars = "!$&'()*+,;=:@";
  std::string out;
  for (unsigned char c : path) {
    if (IsUnreserved(c) || path_chars.find(char(c)) != std::string::npos || (keep_slash && c == '/'))
      out += char(c);
    else
      AppendEscaped(out, c);
  }
  return out;
}

struct Parts {
  std::string scheme;
  bool has_authority = false;
  std::string authority;
  std::string path;
  std::string rest;  // "?query#fragment" as it is
};

Parts Split(const std::string& text) {
  Parts parts;
  size_t colon = text.find(':');
  size_t first_delimiter = text.find_first_of("/?#");
  size_t at = 0;
  // A colon ends a scheme only ahead of the first delimiter, so "/a:b" has none. With no delimiter
  // at all, npos is larger than any position and the test still holds.
  if (colon != std::string::npos && colon > 0 && colon < first_delimiter) {
    parts.scheme = text.substr(0, colon);
    at = colon + 1;
  }
  if (text.compare(at, 2, "//") == 0) {
    parts.has_authority = true;
    size_t end = text.find_first_of("/?#", at + 2);
    if (end == std::string::npos) end = text.size();
    parts.authority = text.substr(at + 2, end - at - 2);
    // Stops on the delimiter itself, so the path keeps its leading "/".
    at = end;
  }
  size_t end = text.find_first_of("?#", at);
  if (end == std::string::npos) end = text.size();
  parts.path = text.substr(at, end - at);
  parts.rest = text.substr(end);
  return parts;
}

// Only a is lowered, so b has to be given in lower case.
bool EqualsCaseless(const std::string& a, const char* b) {
  std::string lower;
  for (char c : a) lower += char(std::tolower(static_cast<unsigned char>(c)));
  return lower == b;
}

}  // namespace

// Holds the URL as bytes for the code here and as a CFString to lend to callers. The constructor
// checks nothing: whoever makes one must pass legal, escaped text, since later decoding relies on
// it.
struct __CFURL : QuoltCFObject {
  explicit __CFURL(std::string escaped)
      : QuoltCFObject(URLTypeID()),
        text(std::move(escaped)),
        string(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size()),
                                       kCFStringEncodingUTF8, false)) {}
  ~__CFURL() override { CFRelease(string); }
  bool Equals(const QuoltCFObject& other) const override { return text == static_cast<const __CFURL&>(other).text; }
  CFHashCode Hash() const override { return std::hash<std::string>()(text); }

  // Must stay declared before string, whose initializer reads it: members are initialized in order
  // of declaration.
  const std::string text;  // ASCII only
  const CFStringRef string;
};

CFTypeID CFURLGetTypeID() { return URLTypeID(); }

CFStringEncoding CFStringGetSystemEncoding() { return kCFStringEncodingUTF8; }

CFURLRef CFURLCreateWithString(CFAllocatorRef, CFStringRef url_string, CFURLRef base_url) {
  if (url_string == nullptr || base_url != nullptr) return nullptr;
  std::string text = QuoltCFStringToUTF8(url_string);
  // Only ASCII takes as many UTF-8 bytes as UTF-16 units; "é" takes two bytes and one unit.
  if (std::u16string::size_type(text.size()) != QuoltCFStringChars(url_string).size()) return nullptr;  // non-ASCII
  if (!IsLegalURLText(text)) return nullptr;
  return new __CFURL(std::move(text));
}

CFURLRef CFURLCreateWithBytes(CFAllocatorRef alloc, const UInt8* url_bytes, CFIndex length, CFStringEncoding encoding,
                              CFURLRef base_url) {
  if (url_bytes == nullptr || length <= 0) return nullptr;
  CFStringRef text = CFStringCreateWithBytes(alloc, url_bytes, length, encoding, false);
  if (text == nullptr) return nullptr;
  CFURLRef url = CFURLCreateWithString(alloc, text, base_url);
  // The URL keeps its own copy of the text, so the temporary string can go whether or not a URL
  // was made.
  CFRelease(text);
  return url;
}

CFDataRef CFURLCreateData(CFAllocatorRef alloc, CFURLRef url, CFStringEncoding, Boolean) {
  if (url == nullptr) return nullptr;
  return CFDataCreate(alloc, reinterpret_cast<const UInt8*>(url->text.data()), CFIndex(url->text.size()));
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* buffer, CFIndex length,
                                                 Boolean is_directory) {
  if (buffer == nullptr || length <= 0 || buffer[0] != '/') return nullptr;
  std::string path(reinterpret_cast<const char*>(buffer), size_t(length));
  // EscapePath would turn a NUL into "%00", which CFURLGetFileSystemRepresentation refuses to turn
  // back into a path.
  if (path.find('\0') != std::string::npos) return nullptr;
  if (is_directory && path.back() != '/') path += '/';
  // Stops at one character so that the root stays "/".
  if (!is_directory) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
  }
  // EscapePath leaves only legal characters, so IsLegalURLText isn't needed. The path's own "/"
  // follows the empty authority.
  return new __CFURL("file://" + EscapePath(path, true));
}

CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef, CFURLRef url, CFStringRef component,
                                               Boolean is_directory) {
  if (url == nullptr || component == nullptr) return nullptr;
  Parts parts = Split(url->text);
  std::string path = parts.path;
  if (path.empty() || path.back() != '/') path += '/';
  path += EscapePath(QuoltCFStringToUTF8(component), false);
  if (is_directory) path += '/';
  std::string text;
  if (!parts.scheme.empty()) text += parts.scheme + ":";
  if (parts.has_authority) text += "//" + parts.authority;
  text += path + parts.rest;
  return new __CFURL(std::move(text));
}

CFStringRef CFURLCreateStringByAddingPercentEscapes(CFAllocatorRef alloc, CFStringRef original,
                                                    CFStringRef leave_unescaped, CFStringRef legal_to_escape,
                                                    CFStringEncoding encoding) {
  if (original == nullptr) return nullptr;
  std::string keep = leave_unescaped ? QuoltCFStringToUTF8(leave_unescaped) : std::string();
  std::string escape = legal_to_escape ? QuoltCFStringToUTF8(legal_to_escape) : std::string();
  CFIndex length = CFStringGetLength(original);
  CFIndex size = 0;
  // The null buffer makes this call only measure. With loss byte 0, a count short of length means
  // that the encoding cannot hold some character, and there is no result.
  if (CFStringGetBytes(original, CFRangeMake(0, length), encoding, 0, false, nullptr, 0, &size) != length)
    return nullptr;
  std::string bytes(size_t(size), '\0');
  CFStringGetBytes(original, CFRangeMake(0, length), encoding, 0, false, reinterpret_cast<UInt8*>(bytes.data()), size,
                   &size);
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = bytes[i];
    // The sets are UTF-8 but bytes is in the caller's encoding, so only ASCII can be compared;
    // other characters in either set have no effect.
    bool kept = c < 0x80 && keep.find(char(c)) != std::string::npos;
    // A valid escape already in the text stands, while a lone "%" is escaped: "%20" stays and
    // "100%" becomes "100%25". With "%" in legal_to_escape, "%20" becomes "%2520".
    bool legal = IsUnreserved(c) || IsReserved(c) || (c == '%' && IsEscapeAt(bytes, i));
    bool wanted_escaped = c < 0x80 && escape.find(char(c)) != std::string::npos;
    // A character in both sets stays as it is, since kept is decisive.
    if (kept || (legal && !wanted_escaped))
      out += char(c);
    else
      AppendEscaped(out, c);
  }
  return CFStringCreateWithBytes(alloc, reinterpret_cast<const UInt8*>(out.data()), CFIndex(out.size()),
                                 kCFStringEncodingUTF8, false);
}

CFStringRef CFURLGetString(CFURLRef url) { return url ? url->string : nullptr; }

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean, UInt8* buffer, CFIndex max_buf_len) {
  if (url == nullptr || buffer == nullptr || max_buf_len <= 0) return false;
  Parts parts = Split(url->text);
  if (!EqualsCaseless(parts.scheme, "file")) return false;
  if (!parts.authority.empty() && !EqualsCaseless(parts.authority, "localhost")) return false;
  if (parts.path.empty() || parts.path[0] != '/') return false;
  std::string path;
  for (size_t i = 0; i < parts.path.size(); ++i) {
    if (parts.path[i] == '%') {
      // Reads two characters ahead without a bounds check, relying on each "%" having its digits.
      // "%3F" gives 3 * 16 + 15 = 63, a "?" that is now plain path text.
      path += char(HexValue(parts.path[i + 1]) * 16 + HexValue(parts.path[i + 2]));  // checked when made
      i += 2;
    } else {
      path += parts.path[i];
    }
  }
  // Can only be tested after decoding, as the NUL arrives as "%00"; C callers would take the path
  // to end there.
  if (path.find('\0') != std::string::npos) return false;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // The extra byte is for the terminator: "/ab" needs 4. The buffer is untouched on failure.
  if (CFIndex(path.size()) + 1 > max_buf_len) return false;
  std::copy(path.begin(), path.end(), buffer);
  buffer[path.size()] = 0;
  return true;
}

Boolean CFURLHasDirectoryPath(CFURLRef url) {
  if (url == nullptr) return false;
  std::string path = Split(url->text).path;
  return !path.empty() && path.back() == '/';
}
