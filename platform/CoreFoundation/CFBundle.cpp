// Bundles: the program's resource folder and its string tables.
#include "platform/CoreFoundation/CFRuntime.h"
#include "platform/CoreFoundation/CFURL.h"
#include "platform/CoreFoundation/StringsFile.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#ifndef QUOLT_BUILD_RESOURCES
#define QUOLT_BUILD_RESOURCES ""
#endif

// A folder whose string tables and property list are read on first use and then kept. The lock
// guards both caches.
struct __CFBundle : QuoltCFObject {
  explicit __CFBundle(std::string folder) : QuoltCFObject(CFBundleGetTypeID()), path(std::move(folder)) {}
  ~__CFBundle() override {
    if (info != nullptr) CFRelease(info);
  }
  std::string path;
  std::mutex lock;
  // Parsed tables by name. Entries are never replaced or erased, so references into them outlive
  // the lock.
  std::map<std::string, std::map<std::u16string, std::u16string>> tables;
  // Set before the first attempt, so a missing or damaged Info.plist is not tried again.
  bool info_read = false;
  CFDictionaryRef info = nullptr;  // kept for the bundle's life
};

namespace {

bool IsFolder(const std::string& path) {
  struct stat info;
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string ExecutableFolder() {
  char buffer[PATH_MAX];
  // readlink writes no terminating zero, so the path is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::string path(buffer, size_t(n));
  return path.substr(0, path.rfind('/'));
}

// The environment's folder wins if it exists, then the one beside the program: an executable in
// /usr/bin gives /usr/bin/../share/quolt. The last resort is returned without a check that it
// exists.
std::string FindMainBundleFolder() {
  if (const char* env = std::getenv("QUOLT_BUNDLE"); env != nullptr && IsFolder(env)) return env;
  std::string installed = ExecutableFolder() + "/../share/quolt";
  if (IsFolder(installed)) return installed;
  return QUOLT_BUILD_RESOURCES;
}

std::mutex main_lock;
__CFBundle* main_bundle = nullptr;

// Returns a reference that stays valid after the lock is released, since map nodes do not move. A
// missing or damaged file is stored as an empty table, so the disk is read, and the damage
// reported, once per table and bundle.
const std::map<std::u16string, std::u16string>& Table(__CFBundle* bundle, const std::string& name) {
  std::lock_guard<std::mutex> guard(bundle->lock);
  auto found = bundle->tables.find(name);
  if (found != bundle->tables.end()) return found->second;
  std::map<std::u16string, std::u16string> table;
  std::ifstream in(bundle->path + "/English.lproj/" + name + ".strings", std::ios::binary);
  if (in) {
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto parsed = QuoltParseStringsTable(bytes.str());
    if (parsed)
      table = std::move(*parsed);
    else
      std::fprintf(stderr, "The string table %s/English.lproj/%s.strings is damaged and was ignored\n",
                   bundle->path.c_str(), name.c_str());
  }
  return bundle->tables[name] = std::move(table);
}

}  // namespace

CFBundleRef CFBundleGetMainBundle() {
  std::lock_guard<std::mutex> guard(main_lock);
  if (main_bundle == nullptr) {
    main_bundle = new __CFBundle(FindMainBundleFolder());
    // Callers' releases must not free the bundle that main_bundle still points to.
    main_bundle->immortal = true;
  }
  return main_bundle;
}

void QuoltSetMainBundlePath(const char* path) {
  std::lock_guard<std::mutex> guard(main_lock);
  // The old main bundle may still be in callers' hands: keep it alive.
  static auto* earlier = new std::vector<__CFBundle*>;  // never freed, so still reachable
  if (main_bundle != nullptr) earlier->push_back(main_bundle);
  main_bundle = new __CFBundle(path);
  main_bundle->immortal = true;
}

// Unlike the main bundle this one is counted, and the caller releases it.
CFBundleRef QuoltBundleCreateWithPath(const char* path) { return new __CFBundle(path); }

const char* QuoltBundleGetPath(CFBundleRef bundle) { return bundle->path.c_str(); }

// Looks for the key in the table ("Localizable" if none is named), then falls back to a non-empty
// value, then to the key itself: with "Cancel" absent and value "" the result is "Cancel". The
// caller owns the result on each of these paths, hence the retains.
CFStringRef CFBundleCopyLocalizedString(CFBundleRef bundle, CFStringRef key, CFStringRef value,
                                        CFStringRef table_name) {
  if (bundle == nullptr || key == nullptr) return nullptr;
  std::string name = table_name != nullptr ? QuoltCFStringToUTF8(table_name) : std::string("Localizable");
  const auto& table = Table(bundle, name);
  auto found = table.find(QuoltCFStringChars(key));
  if (found != table.end()) return QuoltCFStringCreateUTF16(found->second);
  if (value != nullptr && CFStringGetLength(value) > 0) return static_cast<CFStringRef>(CFRetain(value));
  return static_cast<CFStringRef>(CFRetain(key));
}

// The dictionary belongs to the bundle and must not be released by the caller. Null means that
// there is no bundle or no usable Info.plist. The lock is held while reading, so two threads
// cannot both load it.
CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle) {
  if (bundle == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(bundle->lock);
  if (!bundle->info_read) {
    bundle->info_read = true;
    std::ifstream in(bundle->path + "/Info.plist", std::ios::binary);
    if (in) {
      std::ostringstream bytes;
      bytes << in.rdbuf();
      std::string text = bytes.str();
      CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size()));
      CFPropertyListRef list = CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
      CFRelease(data);
      // The bundle takes over the parsed list's reference only when its root is a dictionary;
      // another kind of root is released and reported as damage.
      if (list != nullptr && CFGetTypeID(list) == CFDictionaryGetTypeID())
        bundle->info = static_cast<CFDictionaryRef>(list);
      else if (list != nullptr)
        CFRelease(list);
      if (bundle->info == nullptr)
        std::fprintf(stderr, "The property list %s/Info.plist is damaged and was ignored\n", bundle->path.c_str());
    }
  }
  return bundle->info;
}

// The value is borrowed from the bundle's dictionary. A null result covers a missing list, a null
// key and an absent entry alike.
CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key) {
  CFDictionaryRef info = CFBundleGetInfoDictionary(bundle);
  if (info == nullptr || key == nullptr) return nullptr;
  return CFDictionaryGetValue(info, key);
}

CFArrayRef CFBundleCopyResourceURLsOfType(CFBundleRef bundle, CFStringRef type, CFStringRef subfolder) {
  // A subfolder is not searched: asking for one gives null, whereas a search without matches gives
  // an empty array.
  if (bundle == nullptr || type == nullptr || subfolder != nullptr) return nullptr;
  std::string suffix = "." + QuoltCFStringToUTF8(type);
  CFMutableArrayRef urls = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  for (const std::string& folder : {bundle->path, bundle->path + "/English.lproj"}) {
    // readdir returns names in no set order; the set sorts them within each folder. The bundle's
    // own folder comes before English.lproj, and a name found in both is listed twice.
    std::set<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
      while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        // The name must be longer than the suffix, so a file called just ".txt" does not match
        // type "txt", while "a.txt" does.
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
          names.insert(name);
      }
      closedir(dir);
    }
    for (const std::string& name : names) {
      std::string path = folder + "/" + name;
      CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path.data()),
                                                             CFIndex(path.size()), IsFolder(path));
      if (url == nullptr) continue;
      CFArrayAppendValue(urls, url);
      // The array has retained the URL, so this drops the reference from its creation.
      CFRelease(url);
    }
  }
  return urls;
}
