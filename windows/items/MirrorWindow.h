// The Mirror window: one window, at most, where a local folder and a server
// folder, or two server folders, are set up for a mirror run, started, or
// kept as a mirror document. The engine runs the mirror; this window only
// assembles what the engine is given.
#pragma once

#include "engine/TransferWindow.h"
#include "files/FileRef.h"
#include "remote/ItemAccessSpec.h"
#include "ui/Control.h"
#include "ui/Window.h"

#include <functional>
#include <optional>

// Control numbers of the window (captions and partners: MirrorLayout.cpp).
enum : SInt32 {
  kMirrorLeftSide = 100,
  kMirrorRightSide = 200,
  kMirrorUploadButton = 300,
  kMirrorDownloadButton = 301,
  kMirrorDeleteStraysBox = 302,
  kMirrorStartButton = 303,
  kMirrorSaveButton = 304,
  kMirrorPreviewCaption = 305,
  kMirrorPreviewList = 306,
  kMirrorCompareButton = 307,
  kMirrorDirectionPane = 250,
};
// Inside a side.
enum : SInt32 {
  kMirrorLocalLabel = 1,
  kMirrorHostLabel = 2,
  kMirrorUserLabel = 3,
  kMirrorPathLabel = 4,
  kMirrorSecurityIcon = 11,
  kMirrorLeftConnections = 106,
  kMirrorRightConnections = 206,
};

// Each opening creates the window or reconfigures the one there is and
// brings it forward. Failures are thrown to the caller's error handler.
void OpenMirrorWindow(bool upload, bool deleteStrays);
void OpenMirrorWindowForTransferWindow(TransferWindow* tw, bool upload, bool deleteStrays);
void OpenMirrorWindowForRemoteItem(const ItemAccessSpec& right, bool upload, bool deleteStrays);
void OpenMirrorWindowForLocalAndRemote(const Utilities::FileRef& local, const ItemAccessSpec& right, bool upload,
                                       bool deleteStrays);
void OpenMirrorWindowForTwoRemotes(const ItemAccessSpec& left, const ItemAccessSpec& right, bool upload,
                                   bool deleteStrays);

// A connection window changed its state: the connection pop-ups follow.
// Watches the window's closing from the first call on.
void NoteConnectionWindowChanged(const Utilities::WindowRef& connectionWindow);

// The window, while it is open.
std::optional<Utilities::WindowRef> mirror_window();

// What a side holds ('LCAL', 'RMTE').
std::optional<Utilities::FileRef> side_local_folder(const Utilities::ControlRef& side);
std::optional<ItemAccessSpec> side_remote_folder(const Utilities::ControlRef& side);
// The same for a side that must show a server folder: OSError(paramErr)
// when it does not.
ItemAccessSpec required_remote_folder(const Utilities::ControlRef& side);
Utilities::ControlRef mirror_control(const Utilities::WindowRef& window, SInt32 id);
// Whether the setup can be started and saved (controls 303 and 304).
bool mirror_setup_valid(const Utilities::WindowRef& window);

void SetPaneLocalFolder(const Utilities::ControlRef& side, const Utilities::FileRef& folder);
void ClearPaneLocalFolder(const Utilities::ControlRef& side);
void SetPaneRemoteFolder(const Utilities::ControlRef& side, const ItemAccessSpec& spec);
void ClearPaneRemoteFolder(const Utilities::ControlRef& side);
void UpdateMirrorButtons(const Utilities::WindowRef& window);
void RefreshConnectionMenus(const Utilities::WindowRef& window);

// What the application shell gives the window: its standard window
// commands and its Window menu entry.
struct MirrorWindowShell {
  std::function<void(const Utilities::WindowRef&)> install_window_commands;
  std::function<void(const Utilities::WindowRef&)> add_window_item;
};

// Makes the mirror documents, the connection windows' Mirror command and
// the engine's state changes reach this window. Call once at start-up.
void install_mirror_window(const MirrorWindowShell& shell);
