#include "engine/MirrorDocumentRecords.h"

#include "platform/CoreFoundation/CoreFoundation.h"
#include "platform/OSUtils/SystemLibrary.h"

#include <openssl/evp.h>

#include <sys/random.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

using Bytes = std::vector<UInt8>;

constexpr size_t kKeySize = 32;
constexpr size_t kHashSize = 32;

CFStringRef KeyName() { return CFSTR("MirrorDocumentKey"); }
CFStringRef RecordsName() { return CFSTR("SavedMirrorDocuments"); }

// libcrypto is opened when a mirror document is first saved or opened, not
// linked (see update/UpdateSignature.cpp for why).
constexpr char kCryptoLibrary[] = "libcrypto.so.3";

struct Crypto {
  decltype(&::EVP_Q_mac) q_mac = nullptr;
};

const Crypto& CryptoLibrary() {
  static const Crypto api = [] {
    Crypto found;
    std::string failure;
    void* library = systemlibrary::Open(kCryptoLibrary, failure);
    if (library != nullptr) systemlibrary::Symbols(library, kCryptoLibrary, failure)("EVP_Q_mac", found.q_mac);
    if (!failure.empty()) {
      std::fprintf(stderr, "Mirror documents cannot be recognised as saved here: %s\n", failure.c_str());
      found.q_mac = nullptr;
    }
    return found;
  }();
  return api;
}

std::optional<Bytes> DataBytes(CFTypeRef value, size_t size) {
  if (value == nullptr || CFGetTypeID(value) != CFDataGetTypeID()) return std::nullopt;
  CFDataRef data = static_cast<CFDataRef>(value);
  if (CFDataGetLength(data) != CFIndex(size)) return std::nullopt;
  const UInt8* bytes = CFDataGetBytePtr(data);
  return Bytes(bytes, bytes + size);
}

// The user's key; made (from the system's random source) when asked to and
// none is kept yet.
std::optional<Bytes> Key(bool make) {
  CFPropertyListRef value = CFPreferencesCopyAppValue(KeyName(), kCFPreferencesCurrentApplication);
  std::optional<Bytes> key = DataBytes(value, kKeySize);
  if (value != nullptr) CFRelease(value);
  if (key || !make) return key;
  Bytes fresh(kKeySize);
  for (size_t done = 0; done < fresh.size();) {
    const ssize_t got = getrandom(fresh.data() + done, fresh.size() - done, 0);
    if (got < 0) return std::nullopt;
    done += size_t(got);
  }
  CFDataRef data = CFDataCreate(nullptr, fresh.data(), CFIndex(fresh.size()));
  CFPreferencesSetAppValue(KeyName(), data, kCFPreferencesCurrentApplication);
  CFRelease(data);
  return fresh;
}

// The real path of the document: the same file reached through a link
// is the same document.
std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string text(real);
  std::free(real);
  return text;
}

// HMAC-SHA256 of the path, a NUL (no path holds one) and the bytes.
std::optional<Bytes> Hash(const Bytes& key, const std::string& path, const std::string& bytes) {
  const Crypto& crypto = CryptoLibrary();
  if (crypto.q_mac == nullptr) return std::nullopt;
  std::string message = RealPath(path);
  message.push_back('\0');
  message += bytes;
  Bytes out(kHashSize);
  size_t length = 0;
  if (crypto.q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
                   reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(), out.size(),
                   &length) == nullptr ||
      length != kHashSize)
    return std::nullopt;
  return out;
}

std::vector<Bytes> Records() {
  std::vector<Bytes> records;
  CFPropertyListRef value = CFPreferencesCopyAppValue(RecordsName(), kCFPreferencesCurrentApplication);
  if (value == nullptr) return records;
  if (CFGetTypeID(value) == CFArrayGetTypeID()) {
    CFArrayRef array = static_cast<CFArrayRef>(value);
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i)
      if (std::optional<Bytes> hash = DataBytes(CFArrayGetValueAtIndex(array, i), kHashSize))
        records.push_back(*hash);
  }
  CFRelease(value);
  return records;
}

}  // namespace

void note_mirror_document_saved(const std::string& path, const std::string& bytes) {
  std::optional<Bytes> key = Key(true);
  if (!key) return;
  std::optional<Bytes> hash = Hash(*key, path, bytes);
  if (!hash) return;
  std::vector<Bytes> records = Records();
  std::erase(records, *hash);
  records.insert(records.begin(), *hash);
  if (records.size() > size_t(kRememberedMirrorDocuments)) records.resize(size_t(kRememberedMirrorDocuments));
  CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  for (const Bytes& record : records) {
    CFDataRef data = CFDataCreate(nullptr, record.data(), CFIndex(record.size()));
    CFArrayAppendValue(array, data);
    CFRelease(data);
  }
  CFPreferencesSetAppValue(RecordsName(), array, kCFPreferencesCurrentApplication);
  CFRelease(array);
  CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication);
}

bool mirror_document_saved_here(const std::string& path, const std::string& bytes) {
  std::optional<Bytes> key = Key(false);
  if (!key) return false;
  std::optional<Bytes> hash = Hash(*key, path, bytes);
  if (!hash) return false;
  // Compared whole, in a time that does not tell how much matched.
  bool found = false;
  for (const Bytes& record : Records()) {
    UInt8 difference = 0;
    for (size_t i = 0; i < kHashSize; ++i) difference |= UInt8(record[i] ^ (*hash)[i]);
    found |= difference == 0;
  }
  return found;
}
