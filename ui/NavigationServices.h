// The file dialogs and the unsaved-changes alerts of the newer modules. Every
// file dialog is a sheet on the caller's window: the call returns once the
// sheet is up, and the caller's function runs when the user ends it, under
// the error handler and failure description current when the sheet was made.
#pragma once

#include "core/CFObject.h"
#include "files/FileRef.h"
#include "platform/NavigationServices/Navigation.h"
#include "ui/Control.h"
#include "ui/Window.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Utilities {

struct NavDialogOptions {
  NavDialogCreationOptions creationOptions{};
  Whisper::MCFObject<CFStringRef> labelHolder;  // keeps actionButtonLabel alive
  Whisper::MCFObject<CFStringRef> titleHolder;  // keeps windowTitle alive
};

using ChosenFileFunction = std::function<void(const FileRef&)>;
using ChosenFilesFunction = std::function<void(const std::vector<FileRef>&)>;
using SaveFileFunction = std::function<void(const FileRef& folder, const std::string& name)>;
using NavEventHook = std::function<void(NavEventCallbackMessage, NavCBRecPtr)>;

void GetDefaultNavDialogOptions(NavDialogOptions& options);
void SetActionButtonLabel(NavDialogOptions& options, const std::string& label);
void SetWindowTitle(NavDialogOptions& options, const std::string& title);

// Shows folders and applications only.
void ChooseFile(const WindowRef& parent, const std::string& message, const ChosenFileFunction& chosen,
                const NavDialogOptions& options);
void ChooseFolder(const WindowRef& parent, const std::string& message, const ChosenFileFunction& chosen,
                  const std::function<void()>& cancelled, const NavDialogOptions& options);
NavDialogRef ChooseObject(const WindowRef& parent, const std::string& message, const ChosenFilesFunction& chosen,
                          const ControlRef& customItems, const NavEventHook& eventHook,
                          const NavDialogOptions& options);
WindowRef PutFile(const WindowRef& parent, const std::string& saveFileName, const std::string& message, OSType fileType,
                  OSType fileCreator, const SaveFileFunction& save, const NavDialogOptions& options);
WindowRef PutFileWithCustomItems(const WindowRef& parent, const std::string& saveFileName, const std::string& message,
                                 OSType fileType, OSType fileCreator, const SaveFileFunction& save,
                                 const ControlRef& customItems, const NavEventHook& eventHook,
                                 const NavDialogOptions& options);

// Save / Don't Save / Cancel, as a sheet already shown on parent.
WindowRef AskSaveChanges(const WindowRef& parent, const std::string& message, const std::string& explanation,
                         const std::function<void()>& saveAction, const std::function<void()>& dontSaveAction,
                         const std::function<void()>& helpAction);
// Application-modal; kNavUserActionReviewDocuments, kNavUserActionDiscardChanges
// or kNavUserActionCancel.
NavUserAction AskReviewDocuments(const std::string& message, const std::string& explanation,
                                 const std::function<void()>& helpAction,
                                 const std::optional<std::string>& reviewText = std::nullopt,
                                 const std::optional<std::string>& discardText = std::nullopt);

// The shared callbacks of every file dialog (exposed for tests).
void NavEventCallback(NavEventCallbackMessage selector, NavCBRecPtr record, void* context);
Boolean ApplicationObjectFilter(AEDesc* item, void* info, void* context, NavFilterModes mode);

}  // namespace Utilities

// Lets the older modules' download dialogs (FilesAndForks.h) run as
// application-modal file dialogs; the application calls it at start-up.
void InstallNavigationServicesHooks();
