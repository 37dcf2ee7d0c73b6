#include "remote/ServerFileNames.h"

#include "core/Errors.h"
#include "core/StringUtilities.h"
#include "core/TextEncodings.h"
#include "files/FileNameExtensions.h"
#include "platform/Files/Files.h"
#include "prefs/Preferences.h"
#include "remote/RemoteItemSpec.h"
#include "remote/ServerEncoding.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// The server types whose names the rules treat apart.
enum : SInt32 {
  kUnixLikeServer = 1,
  kVMSServer = 2,
  kMachTenServer = 9,
  kWFTPDServer = 10,
  kWindowsNTServer = 11,
  kNetWareServer = 13,
  kSFTPServer = 14,
  kPSOSServer = 17,
};

// What one name on this disk may hold, in bytes.
constexpr size_t kLocalNameLimit = 255;

std::string AfterLast(const std::string& name, char separator) {
  size_t at = name.rfind(separator);
  return at == std::string::npos ? name : name.substr(at + 1);
}

std::string StripServerPath(const std::string& name, SInt32 serverType) {
  switch (serverType) {
    case kUnixLikeServer:
    case kMachTenServer:
    case kWindowsNTServer:
    case kNetWareServer:
    case kSFTPServer: return AfterLast(name, '/');
    case kWFTPDServer: return AfterLast(AfterLast(name, '\\'), '/');
    case kVMSServer: {
      size_t close = name.rfind(']');
      if (!name.empty() && name[0] == '[' && close != std::string::npos && close > 0 && close + 1 < name.size())
        return name.substr(close + 1);  // [DIR.SUB]FILE.TXT;1
      if (name.size() > 3 && name[0] == '[' && name.back() == ']' && name[1] == '.')
        return name.substr(2, name.size() - 3);  // [.SUB]
      return name;
    }
    default: return name;
  }
}

// The bytes of a UTF-8 text that end on a character boundary at or before limit.
size_t CharacterBoundary(const std::string& text, size_t limit) {
  if (limit >= text.size()) return text.size();
  while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) --limit;
  return limit;
}

// The name cut to at most maximum bytes, its extension kept when there is
// room for it, always at a character boundary.
std::string CutKeepingExtension(const std::string& name, size_t maximum) {
  if (name.size() <= maximum) return name;
  std::string extension = GetExtension(name);
  if (!extension.empty() && extension.size() + 1 < maximum) {
    std::string stem = name.substr(0, name.size() - extension.size() - 1);
    stem.resize(CharacterBoundary(stem, maximum - extension.size() - 1));
    return stem + "." + extension;
  }
  return name.substr(0, CharacterBoundary(name, maximum));
}

// Characters that cut a name or change what a terminal, a script or a file
// manager shows of it: C0, DEL and C1 controls, and the bidirectional
// formatting characters, with which "bidi-<RLO>txt.exe" shows as
// "bidi-exe.txt".
bool IsControlOrBidiFormat(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Each such character as "_"; bytes that are not UTF-8 stay as they are.
std::string ReplaceControlCharacters(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const auto lead = static_cast<unsigned char>(name[i]);
    size_t length = lead < 0x80             ? 1
                    : (lead & 0xE0) == 0xC0 ? 2
                    : (lead & 0xF0) == 0xE0 ? 3
                    : (lead & 0xF8) == 0xF0 ? 4
                                            : 0;
    bool whole = length != 0 && i + length <= name.size();
    char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (size_t k = 1; whole && k < length; ++k) {
      const auto next = static_cast<unsigned char>(name[i + k]);
      whole = (next & 0xC0) == 0x80;
      c = c << 6 | (next & 0x3F);
    }
    if (!whole) {
      out += name[i++];
      continue;
    }
    if (IsControlOrBidiFormat(c))
      out += '_';
    else
      out.append(name, i, length);
    i += length;
  }
  return out;
}

void CopyIntoBuffer(const std::string& result, char* buffer, size_t capacity, OSStatus tooLong) {
  if (result.size() >= capacity || result.find('\0') != std::string::npos) ThrowWithReport(OSError(tooLong));
  std::memcpy(buffer, result.c_str(), result.size() + 1);
}

}  // namespace

// A name the disk can hold and that names nothing but a new item in the
// chosen folder. "/" needs nothing here: the file layer writes it as ":".
std::string localNameFromOutside(const std::string& name) {
  std::string local = ReplaceControlCharacters(name);
  if (local.empty()) return "_";
  if (local == "." || local == "..") local[0] = '_';
  return CutKeepingExtension(local, kLocalNameLimit);
}

std::string percentEncodeName(const std::string& name) {
  std::string bytes = UTF8ToServerEncodingLenient(name);
  std::string out;
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\0' || c == '%' || byte >= 128) {
      out += '%';
      out += hexDigit(byte >> 4);
      out += hexDigit(byte & 15);
    } else {
      out += c;
    }
  }
  return PreferredEncodingToUTF8(out);
}

std::string percentDecodeName(const std::string& name) {
  std::string bytes = UTF8ToServerEncodingLenient(name);
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '%' && i + 2 < bytes.size() && std::isxdigit(static_cast<unsigned char>(bytes[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(bytes[i + 2]))) {
      char byte = char(hexDigitValue(bytes[i + 1]) * 16 + hexDigitValue(bytes[i + 2]));
      // Text ends at a NUL everywhere it goes next, which would lose the rest of the name.
      out += byte == '\0' ? '_' : byte;
      i += 2;
    } else {
      out += bytes[i];
    }
  }
  return PreferredEncodingToUTF8(out);
}

std::string localNameToServerName(const std::string& name, SInt32 serverType) {
  std::string text = name;
  std::replace(text.begin(), text.end(), '\r', '_');
  std::replace(text.begin(), text.end(), '\n', '_');
  if (EncodedNames.Get()) return percentEncodeName(text);
  if (serverType != kPSOSServer) std::replace(text.begin(), text.end(), '/', ':');
  // The name keeps every character: the connection sends it in its own
  // encoding (UTF-8 where the server takes it) and refuses, naming them,
  // characters that encoding lacks. Each one written as "_" would store the
  // file under another name, and two names of Japanese characters alike
  // under the same one.
  return text;
}

std::string serverNameToLocalName(const std::string& name, SInt32 serverType) {
  std::string text = StripServerPath(name, serverType);
  if (EncodedNames.Get()) text = percentDecodeName(text);
  std::replace(text.begin(), text.end(), ':', '/');
  return localNameFromOutside(text);
}

void localNameToServerNameInPlace(char* name, size_t capacity, SInt32 serverType) {
  CopyIntoBuffer(localNameToServerName(name, serverType), name, capacity, bdNamErr);
}

void serverNameToLocalNameInPlace(char* name, size_t capacity, SInt32 serverType) {
  CopyIntoBuffer(serverNameToLocalName(name, serverType), name, capacity, bdNamErr);
}

bool canDecodeInEncoding(const char* url, CFStringEncoding encoding) noexcept {
  if (url == nullptr) return false;
  return RemoteItemSpec::TryParseURL(url, MakeEncodingList(encoding)).has_value();
}

void reencodeURLInPlace(char* url, size_t capacity, CFStringEncoding encoding) {
  reencodeURLInPlace(url, capacity, MakeEncodingList(encoding));
}

void reencodeURLInPlace(char* url, size_t capacity, const EncodingList& encodings) {
  RemoteItemSpec spec(url, encodings);
  CopyIntoBuffer(spec.GetURL(kCFStringEncodingUTF8, true, false), url, capacity, paramErr);
}

std::string URLInChosenEncoding(const RemoteItemSpec& spec) {
  const auto chosen = CFStringEncoding(PreferredEncoding.Get());
  if (chosen != kCFStringEncodingUTF8 &&
      CharactersMissingFromEncoding(spec.GetUser() + spec.GetPath(), chosen).empty()) {
    const std::string url = spec.GetURL(chosen, false, false);
    // Bytes of the chosen encoding that happen to be valid UTF-8 ("Ã©" in
    // Latin-1) would read back as another name.
    const std::optional<RemoteItemSpec> back = RemoteItemSpec::TryParseURL(url, URLEncodingsToRead());
    if (back && back->GetUser() == spec.GetUser() && back->GetPath() == spec.GetPath()) return url;
  }
  return spec.GetURL(kCFStringEncodingUTF8, false, false);
}

std::string URLToShow(const RemoteItemSpec& spec) {
  // With the empty password the URL names the user alone.
  const RemoteItemSpec shown(spec.GetProtocol(), spec.GetHost(), spec.GetPort(), spec.GetUser(), std::string(),
                             std::string());
  std::string url = URLInChosenEncoding(shown);
  // The folders and the item by their names, as the list and the title
  // show them; only a control character, which would break the line, is
  // escaped. The mark of a path from the root stays.
  const std::string& path = spec.GetPath();
  size_t from = 0;
  if (!path.empty() && path[0] == '/') {
    url += "%2F";
    from = 1;
  }
  for (size_t i = from; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (c < 0x20 || c == 0x7F) {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02x", unsigned(c));
      url += escape;
    } else {
      url += char(c);
    }
  }
  return url;
}

EncodingList URLEncodingsToRead() {
  return MakeEncodingList(kCFStringEncodingUTF8, CFStringEncoding(PreferredEncoding.Get()));
}

void scrambleURLPasswordInPlace(char* url, size_t capacity) {
  CopyIntoBuffer(URLWithScrambledPassword(url), url, capacity, paramErr);
}

void removeURLPasswordInPlace(char* url, size_t capacity) {
  CopyIntoBuffer(URLWithoutPassword(url), url, capacity, paramErr);
}

void scrambleHighBytesInPlace(char* text) {
  std::string scrambled = ScrambleHighBytes(text);
  std::memcpy(text, scrambled.data(), scrambled.size());
}

void truncateNameKeepingExtension(StringPtr out, const char* name, size_t maximum) {
  maximum = std::min<size_t>(maximum, 255);
  std::string cut = CutKeepingExtension(name, maximum);
  out[0] = UInt8(cut.size());
  std::memcpy(out + 1, cut.data(), cut.size());
}
