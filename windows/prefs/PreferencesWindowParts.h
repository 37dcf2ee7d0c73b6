// What the files of the Preferences window share.
#pragma once

#include "files/ApplicationRef.h"
#include "platform/LaunchServices/LaunchServices.h"
#include "ui/Control.h"
#include "ui/Drag.h"
#include "ui/Menu.h"
#include "ui/Window.h"

#include <optional>
#include <string>

namespace prefs_window {

constexpr OSType kCreator = FOUR_CHAR_CODE("QuLT");

enum : SInt32 {
  kTabs = 1,
  kFTPHelperPopup = 101,
  kSFTPHelperPopup = 102,
  kDefaultShortcutPopup = 103,
  kNotificationPopup = 104,
  kMessagesInTranscript = 106,
  kMessagesInWindow = 107,
  kDownloadModePopup = 201,
  kDataFilesModePopup = 202,
  kDownloadFolderPopup = 203,
  kLineEndingsPopup = 209,
  kUploadFormatPopup = 301,
  kProxyPopup = 401,
  kProxyHost = 402,
  kProxyPort = 403,
  kProxyUser = 404,
  kProxyPassword = 405,
  kDirectHosts = 406,
  kEncodingPopup = 611,
  kTextEditorPopup = 712,
  kImageEditorPopup = 714,
  kRetryDelay = 715,
};

inline Utilities::ControlRef ControlOf(const Utilities::WindowRef& window, SInt32 number) {
  return window.GetControlByID(Utilities::ControlID(number));
}

// Sets the control's value and calls changed with the new state after each
// later change of it.
void BindCheckbox(const Utilities::ControlRef& control, std::function<void(bool)> changed, bool initial);
// Sets the field's text and calls changed with the text after each change.
void BindEditText(const Utilities::ControlRef& control, std::function<void(std::string)> changed,
                  const std::string& initial);

// Sets every control from the settings and binds it (after the tab is chosen).
void BindPreferencesControls(const Utilities::WindowRef& window);
// Fills the menus of the shown pane the first time it shows.
void PopulateCurrentPreferencesPane(const Utilities::WindowRef& window);
// A command chosen from one of the window's pop-ups; whether it was one.
bool HandlePreferencesCommand(const Utilities::WindowRef& window, UInt32 command, const Utilities::MenuItemRef& item);

// The firewall pane.
void BindProxyControls(const Utilities::WindowRef& window);
bool IsProxyCommand(UInt32 command);
void ProxyCommandChosen(const Utilities::WindowRef& window, UInt32 command);

// The notice pop-up.
void RebuildNotificationMenu(const Utilities::WindowRef& window);
bool IsNotificationCommand(UInt32 command);
void NotificationCommandChosen(const Utilities::WindowRef& window, UInt32 command, const Utilities::MenuItemRef& item);

// The download folder pop-up.
void RebuildDownloadFolderMenu(const Utilities::WindowRef& window);
bool IsDownloadFolderCommand(UInt32 command);
// A folder dropped on the pop-up becomes the download folder.
void InstallDownloadFolderDropTarget(const Utilities::WindowRef& window);
void DownloadFolderCommandChosen(const Utilities::WindowRef& window, UInt32 command,
                                 const Utilities::MenuItemRef& item);

// The external editor pop-ups.
void RebuildTextEditorMenu(const Utilities::WindowRef& window);
void RebuildImageEditorMenu(const Utilities::WindowRef& window);
bool IsEditorCommand(UInt32 command);
void EditorCommandChosen(const Utilities::WindowRef& window, UInt32 command, const Utilities::MenuItemRef& item);
// An application dropped on the text (712) or image (714) editor pop-up.
void EditorDropped(const Utilities::WindowRef& window, SInt32 popup, const ApplicationRef& application);

// The ftp and sftp helper pop-ups.
void RebuildFTPHelperMenu(const Utilities::WindowRef& window);
void RebuildSFTPHelperMenu(const Utilities::WindowRef& window);
bool IsHelperCommand(UInt32 command);
void HelperCommandChosen(const Utilities::WindowRef& window, UInt32 command, const Utilities::MenuItemRef& item);
// The application a drag names: its first item when that is an application,
// else the application with the roles for that document; every item must
// be a file of this system's.
std::optional<ApplicationRef> ApplicationOfDrag(const Utilities::DragRef& drag, LSRolesMask roles);
// Applications, or documents standing for theirs, dropped on the helper and
// editor pop-ups are chosen there.
void InstallApplicationDropTargets(const Utilities::WindowRef& window);

}  // namespace prefs_window
