// The notice pop-up: no notice, a beep, a spoken sentence or a sound, the
// sounds being those of the desktop's sounds folders and the application's
// own. A choice is stored and given at once, so the user hears it.
#include "core/LocalizedText.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "prefs/Preferences.h"
#include "scripting/ScriptRecording.h"
#include "ui/CompletionNotice.h"
#include "ui/DataTag.h"
#include "ui/SoundPlayback.h"
#include "windows/prefs/PreferencesWindowParts.h"

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace prefs_window {

namespace {

constexpr UInt32 kNoNotice = FOUR_CHAR_CODE("!NUN");
constexpr UInt32 kBeep = FOUR_CHAR_CODE("!EEP");
constexpr UInt32 kSpeak = FOUR_CHAR_CODE("!YAK");
constexpr UInt32 kSound = FOUR_CHAR_CODE("!SND");
constexpr UInt32 kBuiltInBegin = FOUR_CHAR_CODE("BLT{"), kBuiltInEnd = FOUR_CHAR_CODE("}BLT");
constexpr UInt32 kUserBegin = FOUR_CHAR_CODE("USR{"), kUserEnd = FOUR_CHAR_CODE("}USR");

// The sound file an item plays, and whether it is the application's own.
using SoundFileTag = Utilities::MenuItemPropertyTag<kCreator, FOUR_CHAR_CODE("EEP!"), std::string>;
using OwnSoundTag = Utilities::MenuItemPropertyTag<kCreator, FOUR_CHAR_CODE("Brk!"), bool>;

// The sounds folders in the order system, local, user: "sounds" under each
// XDG data folder, the least important first.
std::vector<std::filesystem::path> SoundFolders() {
  std::vector<std::filesystem::path> bases;
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dirs != nullptr && *dirs != '\0' ? dirs : "/usr/local/share:/usr/share";
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) bases.insert(bases.begin(), list.substr(start, end - start));
    start = end + 1;
  }
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (data_home != nullptr && *data_home == '/')
    bases.emplace_back(data_home);
  else if (home != nullptr)
    bases.push_back(std::filesystem::path(home) / ".local/share");
  std::vector<std::filesystem::path> folders;
  for (const std::filesystem::path& base : bases) {
    std::error_code error;
    if (std::filesystem::is_directory(base / "sounds", error)) folders.push_back(base / "sounds");
  }
  return folders;
}

bool IsSoundName(const std::filesystem::path& file) {
  const std::string extension = file.extension().string();
  return extension == ".aiff" || extension == ".wav" || extension == ".oga" || extension == ".ogg";
}

std::string OwnSoundPath() {
  const char* bundle = QuoltBundleGetPath(CFBundleGetMainBundle());
  const std::filesystem::path path = std::filesystem::path(bundle != nullptr ? bundle : "") / "Bark.aiff";
  std::error_code error;
  if (bundle == nullptr || !std::filesystem::is_regular_file(path, error))
    throw std::runtime_error("The application's own sound \"Bark\" is missing");
  return path.string();
}

void EraseSection(const Utilities::MenuRef& menu, UInt32 begin, UInt32 end) {
  Utilities::MenuItemRef first = menu.GetItemWithCommandID(begin) + 1;
  Utilities::MenuItemRef last = menu.GetItemWithCommandID(end);
  if (first != last) menu.erase(first, last);
}

// Appends a sound item at the end of the section; whether it is the sound
// to select.
bool InsertSound(const Utilities::MenuRef& menu, UInt32 end, const std::filesystem::path& file, bool own,
                 const std::string& to_select) {
  // A file's name comes from outside: shown as it is.
  const std::string text = file.stem().string();
  Utilities::MenuItemRef item = menu.insert(menu.GetItemWithCommandID(end), text, false);
  item.SetCommandID(kSound);
  SoundFileTag(item).Set(file.string());
  if (own) OwnSoundTag(item).Set(true);
  return !to_select.empty() && (file.string() == to_select || text == to_select);
}

}  // namespace

void RebuildNotificationMenu(const Utilities::WindowRef& window) {
  Utilities::ControlRef popup = ControlOf(window, kNotificationPopup);
  Utilities::MenuRef menu = popup.GetMenu();
  const PrefLong option = NotifyOptions.Get();
  const std::string to_select = option == 4 ? NotifySound.Get() : std::string();
  std::optional<std::string> remembered;

  EraseSection(menu, kBuiltInBegin, kBuiltInEnd);
  for (const std::filesystem::path& folder : SoundFolders()) {
    std::error_code error;
    std::filesystem::directory_iterator items(folder, error);
    if (error) throw std::filesystem::filesystem_error("The sounds folder cannot be read", folder, error);
    for (const std::filesystem::directory_entry& entry : items) {
      // A folder named like a sound is no sound to play.
      if (!IsSoundName(entry.path()) || !entry.is_regular_file(error)) continue;
      if (InsertSound(menu, kBuiltInEnd, entry.path(), false, to_select)) remembered = entry.path().string();
    }
  }
  EraseSection(menu, kUserBegin, kUserEnd);
  const std::string own = OwnSoundPath();
  if (InsertSound(menu, kUserEnd, own, true, to_select)) remembered = own;
  menu.HideRedundantSeparators();
  popup.UpdateMaximumFromMenu();

  UInt32 selected = kNoNotice;
  if (option == 1) selected = kBeep;
  if (option == 3) selected = kSpeak;
  if (option == 4 && remembered) {
    for (Utilities::MenuItemRef item = menu.begin(); item != menu.end(); ++item) {
      if (SoundFileTag(item).Get() == remembered) {
        popup.SelectItem(item);
        return;
      }
    }
  }
  popup.SelectItemWithCommandID(selected);
}

bool IsNotificationCommand(UInt32 command) {
  return command == kNoNotice || command == kBeep || command == kSpeak || command == kSound;
}

void NotificationCommandChosen(const Utilities::WindowRef& window, UInt32 command, const Utilities::MenuItemRef& item) {
  auto store = [](PrefLong option) {
    NotifyOptions.Set(option);
    RecordSetPropertyEvent(FOUR_CHAR_CODE("pNfO"), SInt32(option));
  };
  switch (command) {
    case kNoNotice: store(0); break;
    case kBeep:
      store(1);
      QApplication::beep();
      break;
    case kSpeak:
      store(3);
      // Without a speaker here the choice is stored all the same.
      SpeakString("Quolt task complete");
      break;
    case kSound: {
      std::optional<std::string> file = SoundFileTag(item).Get();
      if (!file) return;
      store(4);
      NotifySound.Set(OwnSoundTag(item).Get().value_or(false) ? item.GetText() : *file);
      RecordSetPropertyEvent(FOUR_CHAR_CODE("pNfS"), NotifySound.Get());
      playSoundFile(*file);
      break;
    }
    default: return;
  }
  RebuildNotificationMenu(window);
}

}  // namespace prefs_window
