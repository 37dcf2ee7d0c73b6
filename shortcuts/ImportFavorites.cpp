/*
 * Turns another client's saved connections, read from its preference domains, into rows of a list
 * window. ReadRelayoFavorites takes the first source present; the archive form is first decoded
 * into the same kind of dictionaries the array forms hold, so favorites from all sources pass
 * through ImportRelayoFavorite. Shortcuts gather in one vector, and ImportFavorites adds rows
 * after the reading is complete. A source value of the wrong type throws, while array elements
 * that are no dictionaries are skipped.
 */
#include "shortcuts/ImportFavorites.h"

#include "core/CFObject.h"
#include "core/ErrorHandling.h"
#include "remote/Protocol.h"
#include "remote/RemoteItemSpec.h"
#include "remote/SessionOptions.h"
#include "remote/ShortcutRecord.h"
#include "shortcuts/ImportKeyedArchive.h"
#include "shortcuts/ShortcutIteration.h"

#include <boost/lexical_cast.hpp>

#include <limits>
#include <optional>
#include <string>

namespace {

const CFStringRef kNewDomain = CFSTR("com.skerrylabs.Relayo3");
const CFStringRef kOldDomain = CFSTR("com.skerrylabs.Relayo");

struct Released {
  void operator()(CFTypeRef object) const {
    if (object != nullptr) CFRelease(object);
  }
};
using Value = std::unique_ptr<const void, Released>;

// The Copy call returns a reference the caller owns, so Value takes it over; an absent key gives
// an empty Value, which the callers test.
Value Read(CFStringRef key, CFStringRef domain) { return Value(CFPreferencesCopyAppValue(key, domain)); }

// Returns a borrowed pointer: the Value passed in must outlive its use.
template <class T>
T Checked(const Value& value, CFTypeID type) {
  Utilities::CheckCFType(value.get(), type);
  return static_cast<T>(value.get());
}

// Null is tested first because CFGetTypeID must not be given null; a missing key therefore fails
// the same test as a wrong type.
bool Is(CFTypeRef value, CFTypeID type) { return value != nullptr && CFGetTypeID(value) == type; }

template <class F>
void ForEachDictionary(CFArrayRef array, F f) {
  for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
    CFTypeRef element = CFArrayGetValueAtIndex(array, i);
    if (Is(element, CFDictionaryGetTypeID())) f(static_cast<CFDictionaryRef>(element));
  }
}

std::optional<std::string> Text(CFTypeRef value) {
  if (!Is(value, CFStringGetTypeID())) return std::nullopt;
  return Utilities::CFStringToUTF8(static_cast<CFStringRef>(value));
}

void ReadArchive(CFDataRef data, std::vector<Shortcut>& shortcuts) {
  Value root(UnarchiveFavoriteCollection(CFDataGetBytePtr(data), size_t(CFDataGetLength(data))));
  auto dictionary = static_cast<CFDictionaryRef>(root.get());
  // A missing name compares unequal too, so such an archive adds nothing and raises no error.
  if (Text(CFDictionaryGetValue(dictionary, CFSTR("name"))) != std::optional<std::string>("RootCollection")) return;
  CFTypeRef contents = CFDictionaryGetValue(dictionary, CFSTR("contents"));
  if (!Is(contents, CFArrayGetTypeID())) return;
  ForEachDictionary(static_cast<CFArrayRef>(contents), [&](CFDictionaryRef collection) {
    std::optional<std::string> name = Text(CFDictionaryGetValue(collection, CFSTR("name")));
    CFTypeRef favorites = CFDictionaryGetValue(collection, CFSTR("contents"));
    if (!name || !Is(favorites, CFArrayGetTypeID())) return;
    if (*name == "iDisk" || *name == "History" || *name == "Rendezvous") return;
    ForEachDictionary(static_cast<CFArrayRef>(favorites),
                      [&](CFDictionaryRef favorite) { ImportRelayoFavorite(favorite, shortcuts); });
  });
}

}  // namespace

void ImportRelayoFavorite(CFDictionaryRef favorite, std::vector<Shortcut>& shortcuts) {
  // The values follow the Get rule: they belong to the favorite and are not released here.
  auto get = [favorite](const char* key) {
    CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFTypeRef value = CFDictionaryGetValue(favorite, name);
    CFRelease(name);
    return value;
  };
  const CFTypeRef nickname = get("Nickname"), host = get("RemoteHost"), user = get("RemoteUser"),
                  path = get("InitialPath"), protocol = get("Protocol"), port = get("RemotePort"),
                  password = get("RemotePassword"), prompt = get("PromptForPassword");
  // These five must be present as strings, since the dereferences of Text below rely on it.
  for (CFTypeRef text : {nickname, host, user, path, protocol})
    if (!Is(text, CFStringGetTypeID())) return;
  if (!Is(port, CFNumberGetTypeID()) && !Is(port, CFStringGetTypeID())) return;
  if (password != nullptr && !Is(password, CFStringGetTypeID())) return;
  if (prompt != nullptr && !Is(prompt, CFBooleanGetTypeID())) return;

  const std::string name = *Text(nickname), host_text = *Text(host), user_text = *Text(user), path_text = *Text(path),
                    protocol_text = *Text(protocol);
  // Favorites from the archive carry no PromptForPassword key, so the second rule decides for
  // them: user "anna" without a password means ask, while no user and no password means do not
  // ask.
  const bool asks = prompt != nullptr ? CFBooleanGetValue(static_cast<CFBooleanRef>(prompt))
                                      : !user_text.empty() && password == nullptr;
  const std::string password_text = password != nullptr ? *Text(password) : std::string();

  const Protocol* chosen = protocol_text == "FTP"    ? &Protocol::FTP
                           : protocol_text == "SFTP" ? &Protocol::SFTP
                                                     : nullptr;
  if (chosen == nullptr) return;

  UInt16 port_number = chosen->GetDefaultPort();
  // A number out of range, such as 70000, falls back on the default port here, while the text
  // "70000" below throws.
  if (Is(port, CFNumberGetTypeID())) {
    SInt64 value = 0;
    // Only a port of 1 to 65535 is one; anything else is the default.
    if (CFNumberGetValue(static_cast<CFNumberRef>(port), kCFNumberSInt64Type, &value) && value > 0 && value <= 65535)
      port_number = UInt16(value);
  } else {
    // "2121" gives 2121; an empty text, "0" or "000" keeps the default port.
    const std::string text = *Text(port);
    if (!text.empty() && text != "0") {
      // Digits only: "-1" or "+21" would otherwise wrap into some port.
      if (text.find_first_not_of("0123456789") != std::string::npos) throw boost::bad_lexical_cast();
      const auto value = boost::lexical_cast<unsigned long>(text);
      if (value > std::numeric_limits<UInt16>::max()) throw boost::bad_lexical_cast();
      if (value != 0) port_number = UInt16(value);
    }
  }

  std::optional<std::string> kept_password;
  // With asks set, or with the text "PasswordInKeychain" in place of a password, the shortcut is
  // made without one.
  if (!asks && password_text != "PasswordInKeychain") kept_password = password_text;
  // A favorite whose description cannot be built is logged and left out; the port errors above lie
  // outside this block and end the import.
  try {
    RemoteItemSpec spec(*chosen, host_text, port_number, user_text, kept_password, path_text);
    spec.GetInfo().SetIsFolder(true);
    shortcuts.emplace_back(name, ItemAccessSpec(spec, SessionOptions()));
  } catch (...) {
    LogCurrentException();
  }
}

void ReadRelayoFavorites(std::vector<Shortcut>& shortcuts) {
  CFPreferencesAppSynchronize(kNewDomain);
  // The return follows even when the archive yields no favorites, so older sources are not merged
  // in.
  if (Value archive = Read(CFSTR("Collections2"), kNewDomain)) {
    ReadArchive(Checked<CFDataRef>(archive, CFDataGetTypeID()), shortcuts);
    return;
  }
  if (Value collections = Read(CFSTR("Collections"), kNewDomain)) {
    ForEachDictionary(Checked<CFArrayRef>(collections, CFArrayGetTypeID()), [&](CFDictionaryRef collection) {
      if (Text(CFDictionaryGetValue(collection, CFSTR("CollectionType"))) != std::optional<std::string>("FolderType"))
        return;
      CFTypeRef contents = CFDictionaryGetValue(collection, CFSTR("CollectionContents"));
      if (!Is(contents, CFArrayGetTypeID())) return;
      ForEachDictionary(static_cast<CFArrayRef>(contents),
                        [&](CFDictionaryRef favorite) { ImportRelayoFavorite(favorite, shortcuts); });
    });
    return;
  }
  CFPreferencesAppSynchronize(kOldDomain);
  if (Value favorites = Read(CFSTR("Favorites"), kOldDomain))
    ForEachDictionary(Checked<CFArrayRef>(favorites, CFArrayGetTypeID()),
                      [&](CFDictionaryRef favorite) { ImportRelayoFavorite(favorite, shortcuts); });
}

void ImportFavorites(BookmarkWindow* window) {
  std::vector<Shortcut> shortcuts;
  // Reading finishes before the window is touched, so an exception in it adds no rows; one raised
  // while adding leaves the rows before it.
  ReadRelayoFavorites(shortcuts);
  for (const Shortcut& shortcut : shortcuts) {
    ShortcutRecord record{};
    shortcut.ToShortcutRecord(record, true);
    add_shortcut_record(&record, window);
  }
}
