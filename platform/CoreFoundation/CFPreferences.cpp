// Application preferences: one property-list file per domain under
// $XDG_CONFIG_HOME/Quolt/.
#include "platform/CoreFoundation/CFRuntime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

const CFStringRef kCFPreferencesCurrentApplication = CFSTR("kCFPreferencesCurrentApplication");

namespace {

constexpr const char* kCurrentApplicationID = "com.tallowin.Quolt";
// A preferences file larger than this is not a preferences file.
constexpr off_t kMaxFileSize = 64L * 1024 * 1024;

struct Domain {
  bool loaded = false;
  CFMutableDictionaryRef values = nullptr;  // what the file held, with our changes
  // Changes not yet written: key -> new value, null for a removal.
  std::map<std::string, CFTypeRef> pending;
};

std::map<std::string, Domain>& Domains() {
  static auto* domains = new std::map<std::string, Domain>;  // lives to the end, as the values do
  return *domains;
}

std::string DomainName(CFStringRef application_id) {
  if (application_id == nullptr || CFEqual(application_id, kCFPreferencesCurrentApplication))
    return kCurrentApplicationID;
  return QuoltCFStringToUTF8(application_id);
}

std::string Folder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (config != nullptr && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : "") + "/.config";
  }
  return base + "/Quolt";
}

// A domain name never leaves the folder: path separators and leading dots
// become underscores.
std::string FilePath(const std::string& domain) {
  std::string name = domain;
  for (char& c : name)
    if (c == '/' || c == '\0') c = '_';
  if (name.empty() || name[0] == '.') name.insert(0, "_");
  return Folder() + "/" + name + ".plist";
}

bool MakeFolder(const std::string& path) {
  std::string partial;
  size_t start = 1;
  while (true) {
    size_t slash = path.find('/', start);
    partial = path.substr(0, slash);
    if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

CFMutableDictionaryRef NewDictionary() {
  return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}

// Keeps a damaged file for the user to look at instead of overwriting it.
void MoveAside(const std::string& path, const char* why) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
  std::string aside = path + ".damaged-" + stamp;
  for (int n = 2; access(aside.c_str(), F_OK) == 0; ++n) aside = path + ".damaged-" + stamp + "-" + std::to_string(n);
  if (rename(path.c_str(), aside.c_str()) == 0)
    std::fprintf(stderr, "Quolt: the preferences file %s %s; it was moved to %s and defaults are used\n", path.c_str(),
                 why, aside.c_str());
  else
    std::fprintf(stderr, "Quolt: the preferences file %s %s and could not be moved aside (%s); it is left as it is\n",
                 path.c_str(), why, std::strerror(errno));
}

// The file's dictionary; an empty one when there is no file. A file that is
// no dictionary property list is moved aside.
CFMutableDictionaryRef ReadFile(const std::string& path, bool* unreadable) {
  *unreadable = false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) {
      std::fprintf(stderr, "Quolt: cannot read the preferences file %s: %s\n", path.c_str(), std::strerror(errno));
      *unreadable = true;
    }
    return NewDictionary();
  }
  struct stat info {};
  std::vector<UInt8> bytes;
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxFileSize;
  if (ok) {
    bytes.resize(size_t(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
    bytes.resize(done);
  }
  close(fd);
  if (!ok) {
    std::fprintf(stderr, "Quolt: the preferences file %s is not a regular file of a sensible size; it is not used\n",
                 path.c_str());
    *unreadable = true;
    return NewDictionary();
  }
  CFPropertyListRef plist = nullptr;
  if (!bytes.empty()) {
    CFDataRef data = CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size()));
    plist = CFPropertyListCreateWithData(nullptr, data, kCFPropertyListMutableContainers, nullptr, nullptr);
    CFRelease(data);
  }
  if (plist == nullptr || CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
    if (plist != nullptr) CFRelease(plist);
    MoveAside(path, "is damaged (not a dictionary property list)");
    return NewDictionary();
  }
  CFMutableDictionaryRef dict = CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(plist));
  CFRelease(plist);
  return dict;
}

bool WriteFile(const std::string& path, CFDictionaryRef dict) {
  CFDataRef data = CFPropertyListCreateData(nullptr, dict, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
  if (data == nullptr) {
    std::fprintf(stderr, "Quolt: the preferences for %s hold a value that is no property list; not written\n",
                 path.c_str());
    return false;
  }
  std::string folder = path.substr(0, path.rfind('/'));
  std::string temp = path + ".XXXXXX";
  bool ok = MakeFolder(folder);
  int fd = ok ? mkstemp(temp.data()) : -1;
  ok = fd >= 0;
  const UInt8* bytes = CFDataGetBytePtr(data);
  size_t left = size_t(CFDataGetLength(data));
  while (ok && left > 0) {
    ssize_t n = write(fd, bytes, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else {
      bytes += n;
      left -= size_t(n);
    }
  }
  int saved_errno = errno;
  if (fd >= 0) {
    if (ok && fsync(fd) != 0) ok = false;
    if (close(fd) != 0) ok = false;
    saved_errno = ok ? 0 : (saved_errno ? saved_errno : errno);
  }
  // The rename replaces the old file in one step, so a crash leaves the old
  // file or the new one, never half of one.
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved_errno = errno;
  }
  if (!ok) {
    if (fd >= 0) unlink(temp.c_str());
    std::fprintf(stderr, "Quolt: cannot write the preferences file %s: %s\n", path.c_str(), std::strerror(saved_errno));
  }
  CFRelease(data);
  return ok;
}

Domain& LoadedDomain(const std::string& name) {
  Domain& domain = Domains()[name];
  if (!domain.loaded) {
    bool unreadable = false;
    domain.values = ReadFile(FilePath(name), &unreadable);
    domain.loaded = true;
  }
  return domain;
}

CFStringRef KeyString(const std::string& key) {
  return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(key.data()), CFIndex(key.size()),
                                 kCFStringEncodingUTF8, false);
}

}  // namespace

const char* QuoltPreferencesCurrentApplicationID() { return kCurrentApplicationID; }

CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef application_id) {
  if (key == nullptr) return nullptr;
  Domain& domain = LoadedDomain(DomainName(application_id));
  const void* value = CFDictionaryGetValue(domain.values, key);
  return value != nullptr ? CFRetain(value) : nullptr;
}

void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef application_id) {
  if (key == nullptr) return;
  Domain& domain = LoadedDomain(DomainName(application_id));
  std::string name = QuoltCFStringToUTF8(key);
  CFTypeRef& slot = domain.pending[name];
  if (slot != nullptr) CFRelease(slot);
  slot = value != nullptr ? CFRetain(value) : nullptr;
  if (value != nullptr)
    CFDictionarySetValue(domain.values, key, value);
  else
    CFDictionaryRemoveValue(domain.values, key);
}

Boolean CFPreferencesAppSynchronize(CFStringRef application_id) {
  std::string name = DomainName(application_id);
  Domain& domain = LoadedDomain(name);
  std::string path = FilePath(name);
  bool unreadable = false;
  // Another process may have written the file since we read it: our
  // changes go over what it holds now.
  CFMutableDictionaryRef current = ReadFile(path, &unreadable);
  // Changes that leave the file as it is (a value set back to what it was,
  // a record stored and removed again) write nothing.
  bool changed = false;
  for (auto& [key, value] : domain.pending) {
    CFStringRef cf_key = KeyString(key);
    if (cf_key == nullptr) continue;
    const void* before = CFDictionaryGetValue(current, cf_key);
    if (value != nullptr) {
      if (before == nullptr || !CFEqual(before, value)) changed = true;
      CFDictionarySetValue(current, cf_key, value);
    } else {
      if (before != nullptr) changed = true;
      CFDictionaryRemoveValue(current, cf_key);
    }
    CFRelease(cf_key);
  }
  bool ok = true;
  if (changed) {
    // A file we could not read is not replaced by one that lacks its values.
    ok = !unreadable && WriteFile(path, current);
    if (unreadable)
      std::fprintf(stderr, "Quolt: the preferences file %s was not written because it could not be read\n",
                   path.c_str());
  }
  if (ok) {
    for (auto& entry : domain.pending)
      if (entry.second != nullptr) CFRelease(entry.second);
    domain.pending.clear();
    CFRelease(domain.values);
    domain.values = current;
  } else {
    CFRelease(current);
  }
  return ok;
}

void QuoltPreferencesReset() {
  for (auto& [name, domain] : Domains()) {
    for (auto& entry : domain.pending)
      if (entry.second != nullptr) CFRelease(entry.second);
    if (domain.values != nullptr) CFRelease(domain.values);
  }
  Domains().clear();
}
