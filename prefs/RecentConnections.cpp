/*
 * Packs a list of connections into one flat block of bytes and unpacks it again, stripping
 * passwords from the URLs in both directions. Each record is a fixed header followed by three
 * NUL-ended texts, with numbers stored most significant byte first. Reading walks the same layout
 * and refuses the whole block at the first record that does not fit, so a change to the layout has
 * to be made in both functions at once.
 */
#include "prefs/RecentConnections.h"

#include "core/CFObject.h"
#include "platform/MemoryManager/MacMemory.h"
#include "prefs/Preferences.h"

#include <cstring>

namespace {

// Date 8, size 8, four zero bytes, retry count 4, item kind 2, and one byte each for connection
// kind and protection: 28 in all.
constexpr size_t kHeaderSize = 28;
constexpr size_t kTextRoom = 512;
constexpr FourCharCode kStamp = FOUR_CHAR_CODE("URL2");

uint64_t Get(const UInt8* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}
void Put(std::vector<UInt8>& out, uint64_t v, size_t n) {
  for (size_t i = n; i-- > 0;) out.push_back(UInt8(v >> (8 * i)));
}

bool IsUTF8(const std::string& text) {
  CFStringRef s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size()),
                                          kCFStringEncodingUTF8, false);
  if (s == nullptr) return false;
  CFRelease(s);
  return true;
}

std::optional<std::string> FromEncoding(const std::string& text, UInt32 encoding) {
  CFStringRef s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size()),
                                          encoding, false);
  if (s == nullptr) return std::nullopt;
  std::string out = Utilities::CFStringToUTF8(s);
  CFRelease(s);
  return out;
}

bool LooksLikeURL(const std::string& url) { return url.rfind("ftp://", 0) == 0 || url.rfind("sftp://", 0) == 0; }

}  // namespace

RecentConnectionList& RecentConnectionsList() {
  static RecentConnectionList list;
  return list;
}

std::string URLWithoutStoredPassword(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  size_t start = scheme + 3;
  size_t end = url.find('/', start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // The last "@" ends the user part, since a password may itself hold one ("ann:p@ss@host").
  size_t at = authority.rfind('@');
  if (at == std::string::npos && end != std::string::npos) {
    // Earlier versions wrote passwords without encoding them, so a "/" in
    // one ends the authority early ("ftp://ann:pa/ss@host/"). A colon whose
    // text is no port number then starts such a password; the user part
    // ends at the last "@" before the path that follows the host.
    size_t colon = authority.find(':');
    bool bracketed = !authority.empty() && authority[0] == '[';
    std::string after = colon == std::string::npos ? std::string() : authority.substr(colon + 1);
    bool port = after.size() <= 5 && after.find_first_not_of("0123456789") == std::string::npos;
    size_t first_at = url.find('@', end);
    if (colon == std::string::npos || bracketed || port || first_at == std::string::npos) return url;
    size_t path = url.find('/', first_at);
    size_t last_at = url.rfind('@', path == std::string::npos ? std::string::npos : path - 1);
    return url.substr(0, start + colon) + ":" + url.substr(last_at);
  }
  if (at == std::string::npos) return url;
  size_t colon = authority.find(':');
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, start) + authority.substr(0, colon) + ":" + authority.substr(at) +
         (end == std::string::npos ? "" : url.substr(end));
}

OSErr recent_connections_write(const RecentConnectionList& list, Handle handle) {
  std::vector<UInt8> out;
  Put(out, kStamp, 4);
  for (const RecentConnection& r : list) {
    std::string url = URLWithoutStoredPassword(r.url);
    std::string name = r.name.substr(0, kTextRoom - 3);
    // The three texts share 512 bytes with their NULs. A 9-byte name leaves 512 - 3 - 9 = 500 for
    // the URL, and a 40-byte URL then leaves 460 for the extra text.
    size_t room = kTextRoom - 3 - name.size();
    url = url.substr(0, room);
    std::string extra = r.extra.substr(0, room - url.size());
    Put(out, r.date, 8);
    // An unknown size of -1 goes out as eight 0xFF bytes, which the signed cast in reading turns
    // back into -1.
    Put(out, uint64_t(r.size), 8);
    Put(out, 0, 4);
    Put(out, r.retry_count, 4);
    Put(out, uint16_t(r.item_kind), 2);
    out.push_back(r.connection_kind);
    out.push_back(r.protection);
    for (const std::string* text : {&name, &url, &extra}) {
      out.insert(out.end(), text->begin(), text->end());
      out.push_back(0);
    }
  }
  // Resizing may move the block, so the handle is dereferenced only afterwards.
  SetHandleSize(handle, Size(out.size()));
  if (MemError() != noErr) return MemError();
  std::memcpy(*handle, out.data(), out.size());
  return noErr;
}

OSErr recent_connections_read(RecentConnectionList& list, Handle handle) {
  list.clear();
  size_t size = size_t(GetHandleSize(handle));
  const auto* bytes = reinterpret_cast<const UInt8*>(*handle);
  if (size < 4 || Get(bytes, 4) != kStamp) return paramErr;
  size_t at = 4;
  // Records gather here and reach the caller's list only at the end, so each early return leaves
  // that list empty.
  RecentConnectionList loaded;
  while (at < size) {
    if (size - at < kHeaderSize) return paramErr;
    RecentConnection r;
    const UInt8* p = bytes + at;
    r.date = Get(p, 8);
    r.size = SInt64(Get(p + 8, 8));
    r.retry_count = UInt32(Get(p + 20, 4));
    r.item_kind = SInt16(Get(p + 24, 2));
    r.connection_kind = p[26];
    r.protection = p[27];
    at += kHeaderSize;
    for (std::string* text : {&r.name, &r.url, &r.extra}) {
      // With no bytes left the search length is 0 and nothing is found, so a record cut off right
      // after its header is refused too.
      const void* end = std::memchr(bytes + at, 0, size - at);
      if (end == nullptr) return paramErr;
      size_t length = size_t(static_cast<const UInt8*>(end) - (bytes + at));
      text->assign(reinterpret_cast<const char*>(bytes + at), length);
      at += length + 1;
    }
    loaded.push_back(std::move(r));
  }
  // From the last to the first, as the list is cut down in place.
  for (size_t i = loaded.size(); i-- > 0;) {
    RecentConnection& r = loaded[i];
    if (!IsUTF8(r.url)) {
      std::optional<std::string> converted = FromEncoding(r.url, PreferredEncoding.Get());
      if (converted) r.url = *converted;
    }
    // Tested again because the conversion may have failed; r.url then still has its old bytes and
    // the entry is dropped.
    if (!IsUTF8(r.url) || !LooksLikeURL(r.url)) {
      loaded.erase(loaded.begin() + long(i));
      continue;
    }
    r.url = URLWithoutStoredPassword(r.url);
  }
  list = std::move(loaded);
  return noErr;
}
