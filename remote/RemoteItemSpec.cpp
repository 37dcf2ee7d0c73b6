/*
 * Parses, checks, composes and takes apart the addresses of remote items. URL text runs through a
 * grammar that yields parts still in their escaped form; ParseURL then refuses escaped NULs,
 * decodes the parts, checks the location and fills a spec. ComposeURL goes the other way. Name,
 * containing folder and VMS flag are derived from path_ by Normalise, which therefore has to run
 * after path_ is set and before they are read. Each spec holds an info that refers back to it, and
 * copying and swapping keep that reference on the right holder.
 */
#include "remote/RemoteItemSpec.h"

#include "core/CFObject.h"
#include "core/LocalizedText.h"
#include "core/StringUtilities.h"
#include "remote/HostAddress.h"
#include "remote/Protocol.h"

#include <cctype>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

using URLParseError = RemoteItemSpec::URLParseError;

namespace {

enum class ParseErrorKind { Protocol, Username, Password, Hostname, Address, Port, Path, URL, Encoding };

// A function-local static exists from its first use on, so an opener can be installed at any time
// without depending on the order in which static objects are built.
HelpAnchorOpener& URLHelpAnchorOpener() {
  static HelpAnchorOpener opener;
  return opener;
}

void OpenURLHelp() {
  // With no opener installed the help request does nothing.
  if (const HelpAnchorOpener& open = URLHelpAnchorOpener())
    open(Localize("Concepts/URLs", "URL parse error help book anchor"));
}

URLParseError MakeError(ParseErrorKind kind) {
  switch (kind) {
    case ParseErrorKind::Protocol:
      return URLParseError(
          Localize("the protocol name is invalid", "URL parse error: protocol"),
          Localize("The only supported protocols are FTP and SFTP.", "URL parse error: protocol explanation"),
          URLParseError::kProtocol);
    case ParseErrorKind::Username:
      return URLParseError(Localize("the username is invalid", "URL parse error: username"),
                           Localize("A username may only contain digits (0-9), letters (a-z and A-Z), and some "
                                    "punctuation (; ? & = % ! * \\ ' ( ) , - $ _ . +).",
                                    "URL parse error: username explanation"),
                           URLParseError::kUsername);
    case ParseErrorKind::Password:
      return URLParseError(Localize("the password is invalid", "URL parse error: password"),
                           Localize("A password may only contain digits (0-9), letters (a-z and A-Z), and some "
                                    "punctuation (; ? & = % ! * \\ ' ( ) , - $ _ . +).",
                                    "URL parse error: password explanation"),
                           URLParseError::kPassword);
    case ParseErrorKind::Hostname:
      return URLParseError(Localize("the hostname is invalid", "URL parse error: hostname"),
                           Localize("A hostname may only contain digits (0-9), letters (a-z and A-Z), dashes (-), "
                                    "and dots (.).",
                                    "URL parse error: hostname explanation"),
                           URLParseError::kHostname);
    case ParseErrorKind::Address:
      return URLParseError(Localize("the address is invalid", "URL parse error: address"),
                           Localize("An address must consist of four numbers between 0 and 255, separated by dots.",
                                    "URL parse error: address explanation"),
                           URLParseError::kAddress);
    case ParseErrorKind::Port:
      return URLParseError(
          Localize("the port number is invalid", "URL parse error: port"),
          Localize("Port numbers have to be between 1 and 65535, inclusive.", "URL parse error: port explanation"),
          URLParseError::kPort);
    case ParseErrorKind::Path:
      return URLParseError(Localize("the path is invalid", "URL parse error: path"),
                           Localize("A path may only contain digits (0-9), letters (a-z and A-Z), and some "
                                    "punctuation (/ : @ ? & = % ! * \\ ' ( ) , - $ _ . +).",
                                    "URL parse error: path explanation"),
                           URLParseError::kPath);
    case ParseErrorKind::URL:
      return URLParseError(Localize("the URL is invalid", "URL parse error: URL"),
                           Localize("A URL must begin with \"ftp://\" or \"sftp://\" and can only contain digits, "
                                    "letters, and some punctuation.",
                                    "URL parse error: URL explanation"),
                           URLParseError::kURL);
    // Leaves the switch for the return below. Encoding errors carry the same part as URL errors,
    // kURL, so only their texts tell the two apart.
    case ParseErrorKind::Encoding: break;
  }
  return URLParseError(
      Localize("the URL cannot be decoded", "URL parse error: encoding"),
      Localize("Try changing your preferred encoding in Quolt preferences.", "URL parse error: encoding explanation"),
      URLParseError::kURL);
}

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlphaDigit(char c) { return IsAlpha(c) || IsDigit(c); }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// strchr also finds the terminating NUL of the set, and Peek gives NUL at the end of the text.
// Without the first test the end would belong to every set and the repetitions would run past it.
bool IsOneOf(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }
bool IsUnreserved(char c) { return IsAlphaDigit(c) || IsOneOf(c, "$-_.+") || IsOneOf(c, "!*\\'(),"); }

// The text of an IPv6 address in brackets: "%25" is the zone's "%"; a "%"
// without it stands for itself, since a zone ("lo", "1") is no escape.
std::string DecodeIPv6Host(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    // The "%" is already copied, so only "25" is skipped: "fe80::1%25en0" gives "fe80::1%en0".
    if (text.compare(i, 3, "%25") == 0) i += 2;
  }
  return out;
}

// The grammar of ftp and sftp URLs as ordered choices and greedy repetitions
// that never give back; a choice keeps a branch that matched even when a
// later piece fails. Positions are byte offsets into the text; each rule
// gives its end, or nothing.
class URLGrammar {
 public:
  // Keeps a reference, not a copy: the text must outlive the grammar.
  explicit URLGrammar(const std::string& text) : s_(text) {}

  // The whole text as `top`.
  bool Parse(URLParts& parts) {
    parts_ = URLParts();
    // A URL found at byte 0 settles the result, even when it stops short of the end. The form with
    // blanks and angle brackets around it is tried only when no URL starts there.
    if (auto end = Url(0)) return *end == s_.size() && Commit(parts);
    size_t at = SkipSpace(0);
    if (Peek(at) == '<') ++at;
    auto end = Url(at);
    if (!end) return false;
    at = *end;
    // The closing bracket is left for this test because neither the characters of a URL nor the
    // extra ones of its rules include ">".
    if (Peek(at) == '>') ++at;
    at = SkipSpace(at);
    return at == s_.size() && Commit(parts);
  }

  ParseErrorKind CurrentError() const { return error_; }

  // Whole-text checks for the host of a spec built from parts.
  static bool IsHost(const std::string& host) {
    URLGrammar grammar(host);
    auto end = grammar.Host(0);
    // Host is content with a matching beginning: in "host/x" it ends at 4 of 6 bytes, which must
    // not pass as a host.
    return end && *end == host.size();
  }

 private:
  using End = std::optional<size_t>;

  // The NUL given past the end lets rules look ahead without bounds checks of their own. A NUL
  // inside the text looks the same, and the character tests reject both.
  char Peek(size_t at) const { return at < s_.size() ? s_[at] : '\0'; }
  // Moves the position only on a match, so a caller can try on a copy and keep its own place. The
  // position may equal the size but not exceed it, as compare would throw std::out_of_range.
  bool Literal(size_t& at, const char* text) const {
    size_t n = std::strlen(text);
    if (s_.compare(at, n, text) != 0) return false;
    at += n;
    return true;
  }
  // The cast is needed because isspace is undefined for negative values, which bytes from 128 up
  // have where char is signed.
  size_t SkipSpace(size_t at) const {
    while (at < s_.size() && std::isspace(static_cast<unsigned char>(s_[at]))) ++at;
    return at;
  }

  // uchar: an unreserved character or a complete escape; 0 when neither.
  size_t UChar(size_t at) const {
    char c = Peek(at);
    if (IsUnreserved(c)) return 1;
    if (c == '%' && IsHex(Peek(at + 1)) && IsHex(Peek(at + 2))) return 3;
    return 0;
  }
  // Zero or more of uchar or one of the extra characters.
  size_t UCharsOr(size_t at, const char* extra) const {
    // Both branches move forward, so the loop ends at the first character that fits neither. A "%"
    // without two hexadecimal digits is such a character, since no caller lists "%" as an extra:
    // "a%zz" ends after the "a".
    for (;;) {
      if (size_t n = UChar(at)) {
        at += n;
      } else if (IsOneOf(Peek(at), extra)) {
        ++at;
      } else {
        return at;
      }
    }
  }
  // Leaves out ":", "@" and "/", the characters that end a user or password text.
  size_t UserText(size_t at) const { return UCharsOr(at, ";?&="); }

  size_t LabelRest(size_t at) const {
    while (IsAlphaDigit(Peek(at)) || Peek(at) == '-') ++at;
    return at;
  }
  // hostname: (toplabel ["." [hostname]]) | (domainlabel "." hostname),
  // walked without recursion: a failure deep down falls back to the end of
  // the innermost toplabel's "." that made its hostname optional.
  End Hostname(size_t at) const {
    End fallback;
    for (;;) {
      char c = Peek(at);
      if (IsAlpha(c)) {
        size_t end = LabelRest(at + 1);
        if (Peek(end) != '.') return end;
        fallback = end + 1;
        at = end + 1;
      } else if (IsDigit(c)) {
        size_t end = LabelRest(at + 1);
        if (Peek(end) != '.') return fallback;
        at = end + 1;
      } else {
        return fallback;
      }
    }
  }
  // An unsigned decimal number, greedy; nothing when above the limit.
  End Number(size_t at, unsigned long limit, unsigned long& value) const {
    size_t start = at;
    value = 0;
    while (IsDigit(Peek(at))) {
      // Stops growing once above the limit, so no run of digits can overflow it, yet the digits
      // are still passed over. With the limit 255, "99999" goes 9, 99, 999 and stays there, which
      // the test below refuses.
      if (value <= limit) value = value * 10 + unsigned(Peek(at) - '0');
      ++at;
    }
    if (at == start || value > limit) return std::nullopt;
    return at;
  }
  End Hostnumber(size_t at) const {
    unsigned long value = 0;
    // Exactly four numbers are taken. Of "1.2.3.4.5" the first seven bytes match, and the rest is
    // up to the caller's test for the end.
    for (int i = 0; i < 4; ++i) {
      if (i > 0 && !Literal(at, ".")) return std::nullopt;
      auto end = Number(at, 255, value);
      if (!end) return std::nullopt;
      at = *end;
    }
    return at;
  }
  End Host(size_t at) const {
    if (auto end = Hostname(at)) return end;
    return Hostnumber(at);
  }
  // An IPv6 address in brackets; its zone, if any, escaped ("%25eth0") or
  // not ("%eth0", as people type it).
  End IPv6Host(size_t at) const {
    if (Peek(at) != '[') return std::nullopt;
    size_t close = s_.find(']', at);
    if (close == std::string::npos) return std::nullopt;
    // An exception from decoding or checking counts as no match, so the caller goes on to the
    // other host forms.
    try {
      if (!IsIPv6AddressText(DecodeIPv6Host(s_.substr(at + 1, close - at - 1)))) return std::nullopt;
    } catch (...) {
      return std::nullopt;
    }
    return close + 1;
  }
  End Hostport(size_t at, std::string& host, std::string& port) {
    End end = IPv6Host(at);
    // IPv6Host ends after the "]", hence the length less two: "[::1]" at 0 ends at 5 and gives the
    // three bytes "::1".
    if (end) {
      // The brackets belong to the URL, not to the host.
      host = s_.substr(at + 1, *end - at - 2);
    } else {
      end = Host(at);
      if (!end) return std::nullopt;
      host = s_.substr(at, *end - at);
    }
    port.clear();
    at = *end;
    // A second position, so that a bad port leaves the main one in front of the ":". With
    // "host:70000" the host matches, the ":" stays unread, and the parse fails at it with the
    // error already set to Port.
    size_t colon = at;
    if (Literal(colon, ":")) {
      error_ = ParseErrorKind::Port;
      unsigned long value = 0;
      // Number accepts 0, which is no port, so the lower bound is tested here.
      if (auto portEnd = Number(colon, 65535, value); portEnd && value >= 1) {
        port = s_.substr(colon, *portEnd - colon);
        at = *portEnd;
      }
    }
    return at;
  }

  struct UserHost {
    std::string user;
    // Records that a ":" was seen. An empty password text alone could not tell "user:@host" from
    // "user@host".
    bool marker = false;
    std::string password;
    std::string host;
    std::string port;
  };

  // The second userhost form: user [":" password] "@" hostport.
  End UserHostSecondForm(size_t at, UserHost& result) {
    error_ = ParseErrorKind::Username;
    // Filled apart from the result, so that a level that fails half way leaves nothing behind in
    // the caller's value.
    UserHost attempt;
    size_t end = UserText(at);
    attempt.user = s_.substr(at, end - at);
    at = end;
    if (Literal(at, ":")) {
      error_ = ParseErrorKind::Password;
      attempt.marker = true;
      end = UserText(at);
      attempt.password = s_.substr(at, end - at);
      at = end;
    }
    if (!Literal(at, "@")) return std::nullopt;
    // From here on a failure is blamed on the host, until Hostport meets a ":" and blames the
    // port.
    error_ = ParseErrorKind::Hostname;
    auto hostEnd = Hostport(at, attempt.host, attempt.port);
    if (!hostEnd) return std::nullopt;
    result = attempt;
    return hostEnd;
  }

  // userhost: (user "@" userhost) | (user [":" password] "@" hostport).
  // The first form only succeeds through a deeper level, so the levels (one
  // per "@" that ends a user text) are found first; then, deepest first, the
  // second form is tried at each until one matches. Every level above it
  // has matched by its first form, so its user text and "@" lead the user.
  End UserHostRule(size_t at, UserHost& result) {
    // Start positions of the user texts. "a@b@host" gives 0, 2 and 4. At 4 no "@" follows, so the
    // second form fails there; at 2 it matches with user "b" and host "host".
    std::vector<size_t> levels{at};
    for (;;) {
      error_ = ParseErrorKind::Username;  // an attempt of the first form starts
      size_t end = UserText(levels.back());
      if (Peek(end) != '@') break;
      levels.push_back(end + 1);
    }
    // The decrement inside the test lets the unsigned index run from the last level down to 0
    // without wrapping around.
    for (size_t level = levels.size(); level-- > 0;) {
      UserHost inner;
      if (auto end = UserHostSecondForm(levels[level], inner)) {
        // Puts the skipped levels back in front: in "a@b@host" the text "a@" from the start up to
        // level 2 joins "b", and the user becomes "a@b".
        inner.user = s_.substr(at, levels[level] - at) + inner.user;
        result = inner;
        return end;
      }
    }
    return std::nullopt;
  }

  End Login(size_t at) {
    UserHost userhost;
    if (auto end = UserHostRule(at, userhost)) {
      parts_.user = userhost.user;
      parts_.host = userhost.host;
      parts_.port = userhost.port;
      // "user@host" has the empty password, "user:@host" none at all.
      if (!userhost.user.empty() && !(userhost.password.empty() && userhost.marker))
        parts_.password = userhost.password;
      return end;
    }
    // Without a user the text is host and port alone, and user and password keep their blank state
    // from Url.
    return Hostport(at, parts_.host, parts_.port);
  }

  // Cannot fail, as an empty path ends where it starts. ";" is not among the characters taken,
  // which leaves ";type=" and parameters for the callers to read.
  size_t Fpath(size_t at) const {
    for (;;) {
      at = UCharsOr(at, "?:@&= ");
      if (Peek(at) != '/') return at;
      ++at;
    }
  }
  End Param(size_t at) const {
    size_t start = at;
    while (size_t n = UChar(at)) at += n;
    // Name and value both need at least one character: "a=b" matches, "=b" and "a=" do not.
    if (at == start || !Literal(at, "=")) return std::nullopt;
    size_t valueStart = at;
    while (size_t n = UChar(at)) at += n;
    if (at == valueStart) return std::nullopt;
    return at;
  }
  End Params(size_t at) const {
    auto end = Param(at);
    if (!end) return std::nullopt;
    for (;;) {
      size_t next = *end;
      if (!Literal(next, ",")) return end;
      auto more = Param(next);
      if (!more) return end;
      end = more;
    }
  }
  // Optionally ";" and params.
  size_t OptionalParams(size_t at) const {
    // Works on a copy, so a ";" that starts no valid parameters stays unread and the test for the
    // end of the text refuses it.
    size_t next = at;
    if (!Literal(next, ";")) return at;
    auto end = Params(next);
    return end ? *end : at;
  }

  End FtpURL(size_t at) {
    if (!Literal(at, "ftp") || !Literal(at, "://")) return std::nullopt;
    error_ = ParseErrorKind::Username;
    auto end = Login(at);
    if (!end) return std::nullopt;
    at = *end;
    size_t next = at;
    if (Literal(next, "/")) {
      error_ = ParseErrorKind::Path;
      size_t pathEnd = Fpath(next);
      parts_.path = s_.substr(next, pathEnd - next);
      at = pathEnd;
      size_t type = at;
      if (Literal(type, ";type=") && IsOneOf(Peek(type), "AIDaid")) at = type + 1;
    }
    parts_.scheme = "ftp";
    return at;
  }

  End SftpURL(size_t at) {
    if (!Literal(at, "sftp") || !Literal(at, "://")) return std::nullopt;
    auto end = Login(at);
    if (!end) return std::nullopt;
    // Parameters may follow the host as well as the path. In both places they are passed over and
    // reach none of the parts.
    at = OptionalParams(*end);
    size_t next = at;
    if (Literal(next, "/")) {
      size_t pathEnd = Fpath(next);
      parts_.path = s_.substr(next, pathEnd - next);
      at = OptionalParams(pathEnd);
    }
    parts_.scheme = "sftp";
    return at;
  }

  End Url(size_t at) {
    // Each alternative starts from blank parts. Login sets a password only in some cases, so one
    // from an earlier attempt would otherwise remain.
    parts_ = URLParts();
    if (auto end = FtpURL(at)) return end;
    parts_ = URLParts();
    return SftpURL(at);
  }

  // Returns true so that it can end an && chain: the caller's parts are written only once the
  // whole text has matched.
  bool Commit(URLParts& parts) {
    parts = parts_;
    return true;
  }

  const std::string& s_;
  URLParts parts_;
  ParseErrorKind error_ = ParseErrorKind::URL;
};

std::optional<std::string> DecodePart(const std::string& text, const EncodingList& encodings) {
  // Escapes are undone before the encodings are tried, because one character may be spread over
  // several escaped bytes. Percent decoding throws on a broken escape, but the grammar has let
  // only complete ones into user, password and path.
  auto string = DecodeWithFirstEncoding(PercentDecode(text), encodings);
  if (!string) return std::nullopt;
  return CFStringToUTF8String(string->Get());
}

// Searches the decoded bytes, since the grammar refuses a plain NUL in these parts but takes "%00"
// as a complete escape.
bool HasEscapedNul(const std::string& text) { return PercentDecode(text).find('\0') != std::string::npos; }

std::string EncodeIn(const std::string& text, CFStringEncoding encoding) {
  auto bytes = EncodeExactly(UTF8StringToCFString(text).Get(), encoding);
  // Throws when there are no exact bytes for the text, as a URL with replaced characters would
  // name something else.
  if (!bytes) ThrowWithReport(Utilities::TextEncodingError(MakeEncodingList(kCFStringEncodingUTF8), encoding));
  return *bytes;
}

std::string PercentEncode(const std::string& bytes, bool keepSlash) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    // Stricter than what the grammar reads: "\" and "," are escaped here although a URL may hold
    // them as they are.
    if (IsAlphaDigit(c) || IsOneOf(c, "$-_.+!*'()") || (keepSlash && c == '/')) {
      out += c;
    } else {
      // Unsigned, because a negative char would give an index outside the digits. The byte 0xE9
      // gives 14 and 9, hence "%e9".
      auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kDigits[byte >> 4];
      out += kDigits[byte & 15];
    }
  }
  return out;
}

// An IPv6 address goes in brackets, its zone's "%" escaped.
std::string URLHostText(const std::string& host) {
  // Names and dotted numbers hold no colon and need no brackets; "fe80::1%en0" goes on and becomes
  // "[fe80::1%25en0]".
  if (host.find(':') == std::string::npos) return host;
  std::string text = "[";
  for (char c : host) text += c == '%' ? std::string("%25") : std::string(1, c);
  return text + "]";
}

// Takes the parts as the URL had them, still escaped, and so must not escape anything again; that
// is why the host does not go through URLHostText. A password part without a user is dropped, and
// so are the transfer type and parameters, which the parts never held.
std::string RebuildURL(const URLParts& parts, const std::string& passwordPart) {
  std::string url = parts.scheme + "://";
  if (!parts.user.empty()) url += parts.user + passwordPart + "@";
  url += parts.host.find(':') != std::string::npos ? "[" + parts.host + "]" : parts.host;
  if (!parts.port.empty()) url += ":" + parts.port;
  return url + "/" + parts.path;
}

URLParts PartsOrThrow(const std::string& url) {
  URLParts parts;
  if (auto error = ParseURLParts(url, parts)) ThrowWithReport(*error);
  return parts;
}

}  // namespace

URLParseError::URLParseError(const std::string& message, const std::string& explanation, Part part)
    : Error(message, explanation, OpenURLHelp), part_(part) {}

void SetURLHelpAnchorOpener(HelpAnchorOpener opener) { URLHelpAnchorOpener() = std::move(opener); }
bool URLHelpAnchorOpenerInstalled() { return bool(URLHelpAnchorOpener()); }

std::optional<URLParseError> ParseURLParts(const std::string& url, URLParts& parts) {
  URLGrammar grammar(url);
  if (grammar.Parse(parts)) return std::nullopt;
  return MakeError(grammar.CurrentError());
}

std::optional<URLParseError> CheckLocation(const Protocol& protocol, const std::string& host) {
  // Compared by identity, so both SFTP descriptions have to be named. SOCKS is refused, as it has
  // no items to address.
  if (protocol != Protocol::FTP && protocol != Protocol::SFTP && protocol != Protocol::SSHServiceSFTP)
    return MakeError(ParseErrorKind::Protocol);
  if (URLGrammar::IsHost(host) || IsIPv6AddressText(host)) return std::nullopt;
  if (host.find_first_not_of("0123456789.") == std::string::npos) return MakeError(ParseErrorKind::Address);
  return MakeError(ParseErrorKind::Hostname);
}

void ValidateLocation(const Protocol& protocol, const std::string& host) {
  if (auto error = CheckLocation(protocol, host)) ThrowWithReport(*error);
}

std::string PercentEncodeComponent(const std::string& bytes) { return PercentEncode(bytes, false); }
std::string PercentEncodePath(const std::string& bytes) { return PercentEncode(bytes, true); }

std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 reaches it, so it throws,
    // while "%41" passes.
    if (i + 2 >= text.size()) ThrowWithReport(std::runtime_error("Incomplete encoded character"));
    if (!IsHex(text[i + 1]) || !IsHex(text[i + 2])) ThrowWithReport(std::runtime_error("Invalid hexadecimal digit"));
    // "%2F" gives 2 * 16 + 15 = 47, the "/".
    out += char(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
    i += 2;
  }
  return out;
}

std::optional<URLParseError> RemoteItemSpec::ParseURL(const std::string& url, const EncodingList& encodings,
                                                      RemoteItemSpec& spec) {
  URLParts parts;
  if (auto error = ParseURLParts(url, parts)) return error;
  // A NUL ends the text wherever it goes next (a command, a C name), which
  // would then name another user or item than the URL does.
  if (HasEscapedNul(parts.user)) return MakeError(ParseErrorKind::Username);
  if (parts.password && HasEscapedNul(*parts.password)) return MakeError(ParseErrorKind::Password);
  if (HasEscapedNul(parts.path)) return MakeError(ParseErrorKind::Path);
  // Built apart and handed over at the end, so that a URL that fails at any step leaves the
  // caller's spec as it was.
  RemoteItemSpec result;
  result.protocol_ = &ProtocolForScheme(parts.scheme);
  auto user = DecodePart(parts.user, encodings);
  // Only an IPv6 address holds a colon; its zone is no percent escape.
  auto host = parts.host.find(':') != std::string::npos ? std::optional<std::string>(DecodeIPv6Host(parts.host))
                                                         : DecodePart(parts.host, encodings);
  std::optional<std::string> password;
  if (parts.password) password = DecodePart(*parts.password, encodings);
  auto path = DecodePart(parts.path, encodings);
  // An absent password is fine; one that is present but cannot be decoded is an error.
  if (!user || !host || (parts.password && !password) || !path) return MakeError(ParseErrorKind::Encoding);

  result.user_ = *user;
  result.host_ = *host;
  if (parts.password) result.password_ = *password;
  result.path_ = *path;
  // The grammar has let through only digits with a value from 1 to 65535, so stoul does not throw
  // and the cast loses nothing.
  result.port_ = parts.port.empty() ? result.protocol_->GetDefaultPort() : UInt16(std::stoul(parts.port));
  // The grammar judged the host as the URL spells it; this judges the decoded text that the spec
  // will keep.
  if (auto error = CheckLocation(*result.protocol_, result.host_)) return error;
  result.Normalise();
  spec = std::move(result);
  return std::nullopt;
}

void RemoteItemSpec::ParseURLOrThrow(const std::string& url, const EncodingList& encodings, RemoteItemSpec& spec) {
  if (auto error = ParseURL(url, encodings, spec)) ThrowWithReport(*error);
}

std::optional<RemoteItemSpec> RemoteItemSpec::TryParseURL(const std::string& url,
                                                          const EncodingList& encodings) noexcept {
  // Catches exceptions as well as returned errors, since one that left a noexcept function would
  // end the program.
  try {
    RemoteItemSpec spec;
    if (ParseURL(url, encodings, spec)) return std::nullopt;
    return spec;
  } catch (...) {
    return std::nullopt;
  }
}

std::string ComposeURL(CFStringEncoding encoding, const Protocol& protocol, const std::string& host, UInt16 port,
                       const std::string& user, const std::optional<std::string>& password, const std::string& path,
                       bool withPassword, bool inAngleBrackets, bool encodePassword) {
  std::string url = protocol.GetScheme() + "://";
  if (!user.empty()) {
    url += PercentEncodeComponent(EncodeIn(user, encoding));
    // Mirrors what Login reads. No password gives "user:@", an empty one "user@", any other
    // "user:secret@". When the password is to be left out, the last becomes "user:@", which reads
    // back as no password rather than as an empty one.
    if (!password) {
      url += ":";
    } else if (!password->empty()) {
      url += ":";
      if (withPassword) {
        std::string bytes = EncodeIn(*password, encoding);
        url += encodePassword ? PercentEncodeComponent(bytes) : bytes;
      }
    }
    url += "@";
  }
  url += URLHostText(host);
  // The default port is left out, and ParseURL fills it in again from the protocol.
  if (port != protocol.GetDefaultPort()) url += ":" + std::to_string(port);
  std::string encodedPath = PercentEncodePath(EncodeIn(path, encoding));
  // Keeps absolute and relative paths apart: "/pub/a" becomes "/%2Fpub/a" and reads back with its
  // leading slash, while "pub/a" becomes "/pub/a" and reads back relative.
  url += !encodedPath.empty() && encodedPath[0] == '/' ? "/%2F" + encodedPath.substr(1) : "/" + encodedPath;
  return inAngleBrackets ? "<" + url + ">" : url;
}

std::string RemoteItemSpec::GetHostText() const {
  // HostAddress needs a protocol to refer to; a spec without one can only show its bare host.
  if (protocol_ == nullptr) return host_;
  return HostAddress(*protocol_, host_, port_).GetDisplayText();
}

std::string RemoteItemSpec::GetURL(CFStringEncoding encoding, bool withPassword, bool inAngleBrackets) const {
  return ComposeURL(encoding, *protocol_, host_, port_, user_, password_, path_, withPassword, inAngleBrackets, true);
}

std::string URLWithScrambledPassword(const std::string& url) {
  URLParts parts = PartsOrThrow(url);
  // The same three states as in ComposeURL. The password is scrambled in its escaped form, as it
  // stood in the URL.
  std::string passwordPart = !parts.password           ? ":"
                             : parts.password->empty() ? ""
                                                       : ":" + ScramblePassword(*parts.password);
  return RebuildURL(parts, passwordPart);
}

std::string URLWithoutPassword(const std::string& url) { return RebuildURL(PartsOrThrow(url), ":"); }

std::string ScramblePassword(const std::string& text) {
  std::string out = text;
  // Exclusive or with one fixed byte undoes itself, so the same call also turns scrambled text
  // back.
  for (char& c : out) c = char(static_cast<unsigned char>(c) ^ kURLScrambleByte);
  return out;
}

std::string ScrambleHighBytes(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (static_cast<unsigned char>(c) >= 128) c = char(static_cast<unsigned char>(c) ^ kURLScrambleByte);
  return out;
}

// The item value: construction, the path's name and containing folder, and
// comparison.

RemoteItemSpec::RemoteItemSpec() : info_(*this) {}

RemoteItemSpec::RemoteItemSpec(const Protocol& protocol, const std::string& host, UInt16 port, const std::string& user,
                               const std::optional<std::string>& password, const std::string& path)
    : protocol_(&protocol), user_(user), password_(password), host_(host), port_(port), path_(path), info_(*this) {
  // A bad protocol or host throws here, so no spec with one comes out of this constructor.
  ValidateLocation(protocol, host);
  Normalise();
}

RemoteItemSpec::RemoteItemSpec(const std::string& url, const EncodingList& encodings) : info_(*this) {
  ParseURLOrThrow(url, encodings, *this);
}

RemoteItemSpec::RemoteItemSpec(const RemoteItemSpec& parent, const std::string& path)
    : protocol_(parent.protocol_),
      user_(parent.user_),
      password_(parent.password_),
      host_(parent.host_),
      port_(parent.port_),
      info_(*this),
      vms_(parent.vms_) {
  // Until Normalise runs, vms_ is the parent's flag and picks the rule for joining. Under a VMS
  // parent a path is absolute when it names a device; elsewhere, when it starts with "/". An
  // absolute path replaces the parent's path but keeps its server and login.
  bool absolute = vms_ ? IsVMSPath(path) : !path.empty() && path[0] == '/';
  if (absolute) {
    path_ = path;
  } else if (vms_ && path.size() > 3 && path.compare(0, 2, "[.") == 0 && path.back() == ']') {
    // A relative directory goes inside the parent's brackets:
    // "DKA0:[A.B]" and "[.C]" give "DKA0:[A.B.C]".
    std::string base = parent.path_;
    // Drops the closing bracket, which the added piece brings along: "[.C]" without its leading
    // "[." is "C]".
    base.erase(base.find_last_not_of(']') + 1);
    path_ = base + "." + path.substr(path.find_first_not_of("[."));
  } else if (vms_) {
    // A file name follows the brackets directly: "DKA0:[A]" and "F.TXT" give "DKA0:[A]F.TXT".
    path_ = parent.path_ + path;
  } else {
    // Exactly one "/" has to end up between the two. Trailing separators go, though a lone "/"
    // stays, as it is the root. An empty base is the login folder and must not gain a slash, which
    // would make the path absolute.
    std::string base = parent.path_;
    while (base.size() >= 2 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
    size_t start = path.find_first_not_of("/\\");
    std::string rest = start == std::string::npos ? std::string() : path.substr(start);
    if (base.empty())
      path_ = rest;
    else if (base == "/")
      path_ = "/" + rest;
    else
      path_ = base + "/" + rest;
  }
  // Sets vms_ anew from the joined path, along with name and folder. A trailing "/" of the added
  // path is still there and marks the item as a folder.
  Normalise();
}

RemoteItemSpec::RemoteItemSpec(const RemoteItemSpec& original)
    : protocol_(original.protocol_),
      user_(original.user_),
      password_(original.password_),
      host_(original.host_),
      port_(original.port_),
      path_(original.path_),
      info_(*this, original.info_),
      parent_path_(original.parent_path_),
      name_(original.name_),
      vms_(original.vms_) {}

RemoteItemSpec::RemoteItemSpec(const RemoteItemSpec& original, const RemoteItemInfo& info) : RemoteItemSpec(original) {
  // Assignment between infos asserts that both name the same spec, so the attributes are first
  // taken into an info that names this one.
  RemoteItemInfo attributes(*this, info);
  info_ = attributes;
}

RemoteItemSpec& RemoteItemSpec::operator=(const RemoteItemSpec& original) {
  // Copying comes first, so an exception from it leaves this spec unchanged, and assigning a spec
  // to itself needs no special case.
  RemoteItemSpec copy(original);
  swap(copy);
  return *this;
}

void RemoteItemSpec::swap(RemoteItemSpec& other) {
  // Each info must go on naming the spec that holds it, so the attributes
  // move, not the infos.
  RemoteItemInfo mine(other, info_);
  // The holders are crossed on purpose: each temporary names the spec that will receive it, which
  // the assertion in the assignments below demands.
  RemoteItemInfo theirs(*this, other.info_);
  std::swap(protocol_, other.protocol_);
  std::swap(user_, other.user_);
  std::swap(password_, other.password_);
  std::swap(host_, other.host_);
  std::swap(port_, other.port_);
  std::swap(path_, other.path_);
  std::swap(parent_path_, other.parent_path_);
  std::swap(name_, other.name_);
  std::swap(vms_, other.vms_);
  info_ = theirs;
  other.info_ = mine;
}

namespace {

bool IsVMSNameChar(char c) { return IsAlphaDigit(c) || c == '$' || c == '_' || c == '-'; }

// The pieces of a VMS path; the directory groups keep their dots.
struct VMSPath {
  // "DKA0:[A.B]F.TXT;1" has the device "DKA0", the groups "A.", the last directory "B" and the
  // file "F.TXT;1".
  std::string device;
  std::string groups;
  std::string lastDirectory;
  std::string file;
};

// device ":" ["[" *(+name ".") +name "]"] *name ["." [+name]] [";" version],
// every repetition greedy and never giving back, as the whole text.
std::optional<VMSPath> MatchVMSPath(const std::string& s) {
  auto names = [&s](size_t at) {
    while (at < s.size() && IsVMSNameChar(s[at])) ++at;
    return at;
  };
  VMSPath result;
  size_t at = names(0);
  if (at == 0 || at >= s.size() || s[at] != ':') return std::nullopt;
  result.device = s.substr(0, at);
  ++at;
  if (at < s.size() && s[at] == '[') {
    size_t p = at + 1;
    std::string groups;
    for (;;) {
      size_t end = names(p);
      // Only a name followed by a dot is a group. In "[A.B]" the "A." is taken and "B" stops the
      // loop, to be read again below as the last directory.
      if (end == p || end >= s.size() || s[end] != '.') break;
      groups += s.substr(p, end + 1 - p);
      p = end + 1;
    }
    size_t end = names(p);
    // When the brackets do not match, the position stays on the "[". No file name can take that
    // character, so the test for the end refuses the text.
    if (end > p && end < s.size() && s[end] == ']') {
      result.groups = groups;
      result.lastDirectory = s.substr(p, end - p);
      at = end + 1;
    }
  }
  size_t fileStart = at;
  at = names(at);
  if (at < s.size() && s[at] == '.') at = names(at + 1);
  if (at < s.size() && s[at] == ';') {
    size_t digits = at + 1;
    size_t end = digits;
    // Counting stops above 32767, so it cannot overflow. A version of 0 or above 32767 leaves the
    // position on the ";", and the whole text is refused.
    unsigned long version = 0;
    while (end < s.size() && IsDigit(s[end]) && version <= 32767) version = version * 10 + unsigned(s[end++] - '0');
    if (end > digits && version >= 1 && version <= 32767) at = end;
  }
  if (at != s.size()) return std::nullopt;
  result.file = s.substr(fileStart);
  return result;
}

}  // namespace

bool IsVMSPath(const std::string& text) { return MatchVMSPath(text).has_value(); }

// Sets name, containing folder and kind from a VMS path. On false it has changed nothing, and
// Normalise goes on with its ordinary rules.
bool RemoteItemSpec::SplitVMSPath(const std::string& text) {
  auto vms = MatchVMSPath(text);
  if (!vms) return false;
  if (!vms->file.empty()) {
    name_ = vms->file;
    std::string parent = vms->device + ":";
    if (!vms->lastDirectory.empty()) parent += "[" + vms->groups + vms->lastDirectory + "]";
    parent_path_ = parent;
    info_.SetIsFile(true);
    return true;
  }
  // "C:" also gets this far, and returning false lets Normalise treat it as a drive.
  if (vms->lastDirectory.empty()) return false;  // a bare device
  if (vms->lastDirectory == "000000" && vms->groups.empty()) {
    // The volume root has no containing folder.
    parent_path_.reset();
    name_ = vms->device;
  } else {
    // The form that the constructor from a parent joins again. "DKA0:[A.B]" gives the name "[.B]"
    // and the folder "DKA0:[A]"; that one gives "[.A]" and "DKA0:[000000]", the volume root, where
    // the chain ends.
    name_ = "[." + vms->lastDirectory + "]";
    std::string groups = vms->groups.empty() ? "000000" : vms->groups.substr(0, vms->groups.size() - 1);
    parent_path_ = vms->device + ":[" + groups + "]";
  }
  info_.SetIsFolder(true);
  return true;
}

// Derives name, containing folder and VMS flag from path_. For "/pub/a/" the trailing slash is set
// aside, leaving end at 6; the last separator is at 4, so the folder is "/pub/" and the name "a".
// Folders keep their trailing separator.
void RemoteItemSpec::Normalise() {
  vms_ = false;
  size_t end = path_.size();
  bool trailingSeparator = end > 0 && (path_[end - 1] == '/' || path_[end - 1] == '\\');
  if (trailingSeparator) --end;
  // The last "/" wins; a "\" counts only in a path without one.
  size_t separator = std::string::npos;
  if (end > 0) {
    separator = path_.rfind('/', end - 1);
    if (separator == std::string::npos) separator = path_.rfind('\\', end - 1);
  }
  // Both "" and "/" come here, the login folder and the root: no name and nothing above them.
  if (separator == std::string::npos && end == 0) {
    name_.clear();
    parent_path_.reset();
  } else if (separator == std::string::npos) {
    std::string component = path_.substr(0, end);
    // Tried only for a path without separators, so a "/" or "\" inside rules out the VMS form.
    if (SplitVMSPath(component)) {
      vms_ = true;
      return;
    }
    name_ = component;
    // A drive such as "C:" has no containing folder; any other single
    // component lies in the login folder.
    if (name_.size() == 2 && name_[1] == ':')
      parent_path_.reset();
    else
      parent_path_ = std::string();
  } else {
    parent_path_ = path_.substr(0, separator + 1);
    name_ = path_.substr(separator + 1, end - separator - 1);
  }
  // A path without a trailing separator says nothing of the kind, so whatever is known of it
  // stays.
  if (trailingSeparator) info_.SetIsFolder(true);
}

std::optional<RemoteItemSpec> RemoteItemSpec::GetParentSpec() const {
  if (!parent_path_) return std::nullopt;
  RemoteItemSpec parent(*protocol_, host_, port_, user_, password_, *parent_path_);
  // Needed for a path such as "", the login folder, from which Normalise learns no kind.
  parent.GetInfo().SetIsFolder(true);
  return parent;
}

bool RemoteItemSpec::IsAnonymous() const {
  // The user name is compared exactly, so "Anonymous" does not count.
  return protocol_ == &Protocol::FTP && (user_.empty() || user_ == "anonymous");
}

bool RemoteItemSpec::operator==(const RemoteItemSpec& other) const {
  // Passwords are compared as optionals: none at all and an empty one differ.
  if (protocol_ != other.protocol_ || user_ != other.user_ || password_ != other.password_ || host_ != other.host_)
    return false;
  if (name_ != other.name_) return false;
  // The path counts only through the chain of names up the containing
  // folders, so "pub/a" and "/pub/a" name the same item. Both locations
  // are valid already, so the folders need no checking on the way up.
  std::optional<std::string> mine = parent_path_;
  std::optional<std::string> theirs = other.parent_path_;
  while (mine && theirs) {
    // Blank specs are enough here, as Normalise uses only the path. "/pub/a" goes up through
    // "/pub/" and "/", "pub/a" through "pub/" and "". The names are "pub" and then empty on both
    // sides, so the two are equal.
    RemoteItemSpec myFolder, theirFolder;
    myFolder.path_ = *mine;
    myFolder.Normalise();
    theirFolder.path_ = *theirs;
    theirFolder.Normalise();
    if (myFolder.name_ != theirFolder.name_) return false;
    mine = myFolder.parent_path_;
    theirs = theirFolder.parent_path_;
  }
  // Both chains must end at the same height; if one has a folder left, the items lie at different
  // depths.
  return !mine && !theirs;
}
