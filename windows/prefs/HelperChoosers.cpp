// The ftp and sftp helper pop-ups: the applications the desktop knows for
// the scheme, this program, the applications chosen while the program runs,
// and a sheet to choose another. A choice becomes the scheme's default
// handler at once. Applications (or documents, for the application that
// opens them) dropped on these pop-ups or on the editor pop-ups are taken
// as chosen there.
#include "core/Errors.h"
#include "core/LocalizedText.h"
#include "files/ApplicationRef.h"
#include "files/FileRef.h"
#include "platform/HIToolbox/Cursors.h"
#include "platform/LaunchServices/LaunchServices.h"
#include "prefs/InternetConfig.h"
#include "scripting/ScriptRecording.h"
#include "ui/DataTag.h"
#include "ui/Drag.h"
#include "ui/EventHandlers.h"
#include "ui/NavigationServices.h"
#include "windows/prefs/PreferencesWindowParts.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

namespace prefs_window {

namespace {

constexpr UInt32 kHelperItem = FOUR_CHAR_CODE("HLPR");
constexpr UInt32 kOtherHelper = FOUR_CHAR_CODE("HLPO");
constexpr UInt32 kNoHelper = FOUR_CHAR_CODE("HLPN");
constexpr UInt32 kBuiltInBegin = FOUR_CHAR_CODE("BLT{"), kBuiltInEnd = FOUR_CHAR_CODE("}BLT");
constexpr UInt32 kUserBegin = FOUR_CHAR_CODE("USR{"), kUserEnd = FOUR_CHAR_CODE("}USR");
constexpr const char* kDesktopSuffix = ".desktop";

using ApplicationTag = Utilities::MenuItemPropertyTag<kCreator, FOUR_CHAR_CODE("APPL"), ApplicationRef>;
using ProtocolTag = Utilities::MenuItemPropertyTag<kCreator, FOUR_CHAR_CODE("PTCL"), std::string>;

struct HelperPopup {
  SInt32 control;
  const char* scheme;
  OSType property;
  std::optional<ICAppSpec> (*current)();
  OSErr (*register_this_program)(OSType creator);
  OSErr (*register_application)(const std::string& desktop_id);
  std::vector<ApplicationRef>& (*chosen)();
};

std::vector<ApplicationRef>& ChosenFTPHelpers() {
  static std::vector<ApplicationRef> chosen;
  return chosen;
}

std::vector<ApplicationRef>& ChosenSFTPHelpers() {
  static std::vector<ApplicationRef> chosen;
  return chosen;
}

const HelperPopup kFTPHelpers{
    kFTPHelperPopup,   "ftp",           FOUR_CHAR_CODE("pFHp"), GetInternetConfigFTPHelper, RegisterAsFTPHelper,
    RegisterFTPHelper, ChosenFTPHelpers};
const HelperPopup kSFTPHelpers{
    kSFTPHelperPopup,   "sftp",           FOUR_CHAR_CODE("pSHp"), GetInternetConfigSFTPHelper, RegisterAsSFTPHelper,
    RegisterSFTPHelper, ChosenSFTPHelpers};

std::optional<Utilities::FileRef> FileAt(const std::string& path) {
  FSRef ref;
  if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr) != noErr) return std::nullopt;
  return Utilities::FileRef(ref, false);
}

std::string RunningProgram() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, size_t(length)) : std::string();
}

// This program: its desktop entry when it has one, else its own file.
std::optional<ApplicationRef> ThisProgram() {
  if (std::optional<LSDesktopEntry> entry = LSFindDesktopEntry(kQuoltDesktopEntry))
    if (std::optional<Utilities::FileRef> file = FileAt(entry->path)) return ApplicationRef(*file);
  if (std::optional<Utilities::FileRef> file = FileAt(RunningProgram())) return ApplicationRef(*file);
  return std::nullopt;
}

std::string DesktopIDOf(ApplicationRef application) {
  const std::string id = application.GetBundleID();
  return id.empty() ? std::string() : id + kDesktopSuffix;
}

bool IsThisProgram(ApplicationRef application) {
  if (DesktopIDOf(application) == kQuoltDesktopEntry) return true;
  const std::optional<Utilities::FileRef> file = application.GetFileRefIfExists();
  return file && file->GetPath() == RunningProgram();
}

// The scheme's handler: this program, or another application by its
// desktop file ID.
struct CurrentHelper {
  bool this_program = false;
  std::string id;
  bool Is(ApplicationRef application) const {
    return this_program ? IsThisProgram(application) : DesktopIDOf(application) == id;
  }
};

std::optional<CurrentHelper> CurrentHelperOf(const HelperPopup& kind) {
  const std::optional<ICAppSpec> spec = kind.current();
  if (!spec) return std::nullopt;
  CurrentHelper helper;
  helper.id.assign(reinterpret_cast<const char*>(spec->name + 1), spec->name[0]);
  helper.this_program = spec->fCreator == kCreator || helper.id == kQuoltDesktopEntry;
  if (!helper.this_program && (spec->fCreator != 0 || helper.id.empty())) return std::nullopt;
  return helper;
}

void EraseSection(const Utilities::MenuRef& menu, UInt32 begin, UInt32 end) {
  Utilities::MenuItemRef first = menu.GetItemWithCommandID(begin) + 1;
  Utilities::MenuItemRef last = menu.GetItemWithCommandID(end);
  if (first != last) menu.erase(first, last);
}

void InsertHelper(const Utilities::MenuRef& menu, UInt32 end, const std::string& name,
                  const ApplicationRef& application, const HelperPopup& kind) {
  // A desktop entry's name comes from a file: shown as it is.
  Utilities::MenuItemRef item = menu.insert(menu.GetItemWithCommandID(end), name, false);
  item.SetIcon(application.GetIcon());
  ApplicationTag(item).Set(application);
  ProtocolTag(item).Set(kind.scheme);
  item.SetCommandID(kHelperItem);
}

void RebuildURLHelperMenu(const Utilities::WindowRef& window, const HelperPopup& kind) {
  const std::optional<CurrentHelper> current = CurrentHelperOf(kind);
  Utilities::ControlRef popup = ControlOf(window, kind.control);
  Utilities::MenuRef menu = popup.GetMenu();
  std::optional<ApplicationRef> remembered;

  // One item per desktop file ID, in the order of the IDs; an ID that more
  // than one data folder holds shows the copy the desktop prefers, labelled
  // with that copy's folder.
  EraseSection(menu, kBuiltInBegin, kBuiltInEnd);
  std::map<std::string, std::pair<LSDesktopEntry, bool>> entries;
  const std::string scheme_type = std::string("x-scheme-handler/") + kind.scheme;
  for (const LSDesktopEntry& entry : LSDesktopEntryCopiesForMIMEType(scheme_type)) {
    // Listed are the applications made for the scheme; one that is only
    // the default because it was chosen here shows with the chosen ones.
    if (entry.id == kQuoltDesktopEntry ||
        std::find(entry.mimeTypes.begin(), entry.mimeTypes.end(), scheme_type) == entry.mimeTypes.end())
      continue;
    auto [found, added] = entries.try_emplace(entry.id, entry, false);
    if (!added) found->second.second = true;
  }
  for (const auto& [id, listed] : entries) {
    const auto& [entry, has_copies] = listed;
    const std::optional<Utilities::FileRef> file = FileAt(entry.path);
    if (!file) continue;
    const ApplicationRef application(*file);
    std::string name = entry.name.empty() ? id : entry.name;
    if (has_copies) name += " (" + std::filesystem::path(entry.path).parent_path().parent_path().string() + ")";
    InsertHelper(menu, kBuiltInEnd, name, application, kind);
    if (current && !remembered && current->Is(application)) remembered = application;
  }

  EraseSection(menu, kUserBegin, kUserEnd);
  if (std::optional<ApplicationRef> self = ThisProgram()) {
    InsertHelper(menu, kUserEnd, self->GetName(), *self, kind);
    if (current && current->this_program) remembered = *self;
  }
  std::vector<ApplicationRef>& chosen = kind.chosen();
  if (!remembered && current && !current->this_program) {
    if (std::optional<LSDesktopEntry> entry = LSFindDesktopEntry(current->id)) {
      if (std::optional<Utilities::FileRef> file = FileAt(entry->path)) {
        const ApplicationRef application(*file);
        if (std::find(chosen.begin(), chosen.end(), application) == chosen.end()) chosen.push_back(application);
      }
    }
  }
  // Newest first; an application that is gone stays in the list for later.
  for (auto application = chosen.rbegin(); application != chosen.rend(); ++application) {
    if (!application->GetFileRefIfExists()) continue;
    ApplicationRef named = *application;
    InsertHelper(menu, kUserEnd, named.GetName(), *application, kind);
    if (current && !remembered && current->Is(named)) remembered = *application;
  }

  menu.GetItemWithCommandID(kNoHelper).Show(!remembered);
  menu.HideRedundantSeparators();
  popup.UpdateMaximumFromMenu();
  if (remembered) {
    for (Utilities::MenuItemRef item = menu.begin(); item != menu.end(); ++item) {
      if (ApplicationTag(item).Get() == remembered) {
        popup.SelectItem(item);
        return;
      }
    }
  }
  popup.SelectItemWithCommandID(kNoHelper);
}

// Registers the application as the scheme's handler, records it and shows it.
void HelperChosen(const Utilities::WindowRef& window, const HelperPopup& kind, ApplicationRef application) {
  // Its desktop ID is read before registering, which may write this
  // program's entry anew.
  application.GetBundleID();
  OSErr status = noErr;
  if (IsThisProgram(application)) {
    status = kind.register_this_program(kCreator);
  } else {
    const std::string id = DesktopIDOf(application);
    // Only a desktop entry can be the desktop's handler of a scheme.
    status = id.empty() ? OSErr(kLSApplicationNotFoundErr) : kind.register_application(id);
  }
  if (status != noErr) ThrowWithReport(OSError(status));
  RecordSetPropertyEvent(kind.property, application);
  RebuildURLHelperMenu(window, kind);
}

void ChooseURLHelper(const Utilities::WindowRef& window, const HelperPopup& kind) {
  std::string prompt =
      Localize("Choose an application for %1%:", "Choose protocol helper sheet: sheet caption; %1% = protocol name");
  if (const size_t at = prompt.find("%1%"); at != std::string::npos) prompt.replace(at, 3, kind.scheme);
  Utilities::NavDialogOptions options;
  Utilities::GetDefaultNavDialogOptions(options);
  const HelperPopup* chosen_kind = &kind;
  Utilities::ChooseFile(
      window, prompt,
      [window, chosen_kind](const Utilities::FileRef& file) {
        HelperChosen(window, *chosen_kind, ApplicationRef(file));
      },
      options);
  // Until the user chooses, the pop-up shows the present helper.
  RebuildURLHelperMenu(window, kind);
}

const HelperPopup* KindOfItem(const Utilities::WindowRef& window, const Utilities::MenuItemRef& item) {
  for (const HelperPopup* kind : {&kFTPHelpers, &kSFTPHelpers})
    if (item.GetMenu() == ControlOf(window, kind->control).GetMenu()) return kind;
  return nullptr;
}

}  // namespace

std::optional<ApplicationRef> ApplicationOfDrag(const Utilities::DragRef& drag, LSRolesMask roles) {
  const UInt16 count = drag.CountItems();
  if (count == 0) return std::nullopt;
  for (UInt16 index = 1; index <= count; ++index)
    if (!drag.GetItem(index).HasFlavor(kDragFlavorTypeHFS)) return std::nullopt;
  const HFSFlavor flavor = drag.GetItem(1).GetHFSFlavor();
  FSRef item;
  if (FSpMakeFSRef(&flavor.fileSpec, &item) != noErr) return std::nullopt;
  LSItemInfoRecord info;
  if (LSCopyItemInfoForRef(&item, kLSRequestAppTypeFlags, &info) == noErr &&
      (info.flags & kLSItemInfoIsApplication) != 0)
    return ApplicationRef(Utilities::FileRef(item, false));
  FSRef application;
  if (LSGetApplicationForItem(&item, roles, &application, nullptr) != noErr) return std::nullopt;
  return ApplicationRef(Utilities::FileRef(application, false));
}

void InstallApplicationDropTargets(const Utilities::WindowRef& window) {
  for (SInt32 number : {kFTPHelperPopup, kSFTPHelperPopup, kTextEditorPopup, kImageEditorPopup}) {
    // A document dropped on a helper pop-up stands for the application that
    // opens it; on an editor pop-up, for the application that edits it.
    const bool helper = number == kFTPHelperPopup || number == kSFTPHelperPopup;
    const LSRolesMask roles = helper ? kLSRolesAll : kLSRolesEditor;
    Utilities::ControlRef popup = ControlOf(window, number);
    popup.SetDragTrackingEnabled(true);
    Utilities::InstallDragEnterHandler(popup, [roles](const Utilities::ControlRef&, const Utilities::DragRef& drag) {
      if (!ApplicationOfDrag(drag, roles)) return false;
      SetThemeCursor(kThemeAliasArrowCursor);
      return true;
    });
    Utilities::InstallDragReceiveHandler(
        popup, [window, number, roles](const Utilities::ControlRef&, const Utilities::DragRef& drag) {
          const std::optional<ApplicationRef> application = ApplicationOfDrag(drag, roles);
          if (!application) return false;
          SetThemeCursor(kThemeArrowCursor);
          if (number == kFTPHelperPopup || number == kSFTPHelperPopup)
            HelperChosen(window, number == kFTPHelperPopup ? kFTPHelpers : kSFTPHelpers, *application);
          else
            EditorDropped(window, number, *application);
          return true;
        });
    Utilities::InstallDragLeaveHandler(popup, [] {
      SetThemeCursor(kThemeArrowCursor);
      return true;
    });
  }
}

void RebuildFTPHelperMenu(const Utilities::WindowRef& window) { RebuildURLHelperMenu(window, kFTPHelpers); }
void RebuildSFTPHelperMenu(const Utilities::WindowRef& window) { RebuildURLHelperMenu(window, kSFTPHelpers); }

bool IsHelperCommand(UInt32 command) { return command == kHelperItem || command == kOtherHelper; }

void HelperCommandChosen(const Utilities::WindowRef& window, UInt32 command, const Utilities::MenuItemRef& item) {
  const HelperPopup* kind = KindOfItem(window, item);
  if (kind == nullptr) return;
  if (command == kOtherHelper) {
    ChooseURLHelper(window, *kind);
    return;
  }
  // An application that is gone since the rebuild changes nothing.
  const std::optional<ApplicationRef> application = ApplicationTag(item).Get();
  if (!application || !application->GetFileRefIfExists()) return;
  HelperChosen(window, *kind, *application);
}

}  // namespace prefs_window
