/*
 * Runs the platform's Navigation Services dialogs in two ways. The Utilities functions put up a
 * sheet on a parent window and return while it is still open. They pack their arguments into a
 * request, a shared maker turns it into a dialog with a heap context, and the event callback later
 * hands the user's answer to the stored reply handler and frees both at the terminate notice. Two
 * alerts, for unsaved changes and for reviewing documents, sit beside them. The functions at
 * global scope instead run a dialog without callbacks to its end, fill a plain reply and are
 * registered as hooks for the download modules.
 */
#include "ui/NavigationServices.h"

#include "core/Assertions.h"
#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "core/LocalizedText.h"
#include "core/UCarbon.h"
#include "core/toolbox/UCarbonToolbox.h"
#include "files/FilesAndForks.h"
#include "platform/LaunchServices/LaunchServices.h"
#include "platform/MemoryManager/MacMemory.h"
#include "ui/Alert.h"
#include "ui/Menu.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

namespace Utilities {

namespace {

using ReplyHandler = std::function<void(NavDialogRef, NavReplyRecord&)>;

// What a file dialog carries from its making to its callbacks; the dialog
// owns it once it runs, and the terminate notice destroys it.
struct NavDialogContext {
  // Called for a user action other than none. The reply it gets is filled only if
  // NavDialogGetReply succeeded, so a handler must look at the action before it reads the reply.
  ReplyHandler replyHandler;
  // Empty when the caller adds no controls; the customize, start and adjust notices then change
  // nothing themselves.
  std::optional<ControlRef> customItems;
  NavEventHook eventHook;
  CallbackErrorContext errorContext;  // the handler and failure description of now
};

// The names of a file dialog's filters, for its file type pop-up.
Whisper::MCFObject<CFArrayRef> FilterNames(const std::vector<std::string>& names) {
  // Owns the strings until the array is made; the second vector holds only their bare references,
  // in the same order.
  std::vector<Whisper::MCFObject<CFStringRef>> strings;
  std::vector<const void*> values;
  for (const std::string& name : names) {
    strings.push_back(Whisper::MakeCFString(name));
    // This stores the string reference itself, not the address of its wrapper, so it stays good
    // when the vector of wrappers grows and moves.
    values.push_back(strings.back().Get());
  }
  // The kCFTypeArrayCallBacks make the array retain each string, so the local owners may go when
  // the function returns.
  return Whisper::MCFObject<CFArrayRef>(
      CFArrayCreate(nullptr, values.data(), CFIndex(values.size()), &kCFTypeArrayCallBacks), true);
}

// One source for the name, so that the sheets and the module dialogs further down show the same
// filter text.
std::string AllFilesName() { return Localize("All files", "File dialogs: the filter that shows every file"); }

void ThrowIfStatus(OSStatus status) {
  if (status != noErr) ThrowWithReport(OSError(status));
}

// The index counts from 1, as in every Apple event list. The item is coerced to an FSRef, and an
// item that can't be coerced throws instead of giving an empty file.
FileRef SelectedItem(const NavReplyRecord& reply, long index) {
  FSRef ref;
  ThrowIfStatus(AEGetNthPtr(&reply.selection, index, typeFSRef, nullptr, nullptr, &ref, sizeof ref, nullptr));
  return FileRef(ref, true);
}

long CountSelection(const NavReplyRecord& reply) {
  long count = 0;
  ThrowIfStatus(AECountItems(&reply.selection, &count));
  return count;
}

// The cancel function may be empty, which is how ChooseFile passes it. User actions other than
// choose and cancel are ignored.
void SingleSelectionReplyHandler(NavDialogRef dialog, NavReplyRecord& reply, const ChosenFileFunction& chosen,
                                 const std::function<void()>& cancelled) {
  switch (NavDialogGetUserAction(dialog)) {
    case kNavUserActionChoose: {
      long count = CountSelection(reply);
      // Holds because MakeFileDialog clears kNavAllowMultipleFiles for the kinds that use this
      // handler.
      QUOLT_ASSERT(count == 1);
      chosen(SelectedItem(reply, 1));
      break;
    }
    case kNavUserActionCancel:
      if (cancelled) cancelled();
      break;
    default: break;
  }
}

// Cancelling reaches nobody here. All items are converted before the caller's function runs, so if
// one fails it throws and the caller never sees half a selection.
void MultipleSelectionReplyHandler(NavDialogRef dialog, NavReplyRecord& reply, const ChosenFilesFunction& chosen) {
  if (NavDialogGetUserAction(dialog) != kNavUserActionChoose) return;
  long count = CountSelection(reply);
  std::vector<FileRef> files;
  files.reserve(size_t(count));
  for (long index = 1; index <= count; ++index) files.push_back(SelectedItem(reply, index));
  chosen(files);
}

// For a save, the selection is the one folder to save into, and the file's name comes separately
// in the reply, since the file need not exist yet. A reply without a name throws.
void SaveReplyHandler(NavDialogRef dialog, NavReplyRecord& reply, const SaveFileFunction& save) {
  if (NavDialogGetUserAction(dialog) != kNavUserActionSaveAs) return;
  long count = CountSelection(reply);
  QUOLT_ASSERT(count == 1);
  FileRef folder = SelectedItem(reply, 1);
  std::string name = CFStringToUTF8(ThrowIfNil(reply.saveFileName));
  save(folder, name);
}

// The kind decides more than the creation call: ChooseFile is limited to applications and folders,
// ChooseFolder gets its own button label, and ChooseObject alone may return several items.
enum class DialogKind { ChooseFile, ChooseFolder, ChooseObject, PutFile };

// What one call asks of MakeFileDialog. It lives only during that call; whatever the callbacks
// need later is copied into the context.
struct DialogRequest {
  DialogRequest(DialogKind k, const WindowRef& p, const std::string& m) : kind(k), parent(&p), message(m) {}
  DialogKind kind;
  // Points at the caller's own object, so a request must not outlive the parent it was made with.
  const WindowRef* parent;
  std::string message;
  std::optional<std::string> saveFileName;
  // The type and creator are read for PutFile only.
  OSType fileType = 0;
  OSType fileCreator = 0;
  ReplyHandler replyHandler;
  std::optional<ControlRef> customItems;
  NavEventHook eventHook;
};

// Builds and starts the dialog for every sheet here. It works on a copy of the options, so the
// caller's stay as they were, and it throws if the dialog can't be made or run.
NavDialogRef MakeFileDialog(const DialogRequest& request, const NavDialogOptions& options) {
  NavDialogOptions copy = options;
  // The creation options take bare references, so these owners, like the one for the filters, stay
  // in scope until the dialog has been created and started.
  Whisper::MCFObject<CFStringRef> message = Whisper::MakeCFString(request.message);
  Whisper::MCFObject<CFStringRef> saveFileName;
  copy.creationOptions.message = message.Get();
  if (request.saveFileName) {
    saveFileName = Whisper::MakeCFString(*request.saveFileName);
    copy.creationOptions.saveFileName = saveFileName.Get();
  }
  copy.creationOptions.optionFlags |= kNavSupportPackages;
  // The flag is forced on or off whatever the caller's options say, because the single-selection
  // and save handlers assert exactly one item.
  if (request.kind == DialogKind::ChooseObject)
    copy.creationOptions.optionFlags |= kNavAllowMultipleFiles;
  else
    copy.creationOptions.optionFlags &= ~NavDialogOptionFlags(kNavAllowMultipleFiles);
  // With window modality NavDialogRun returns while the sheet is still up, so the answer can only
  // arrive through NavEventCallback.
  copy.creationOptions.modality = kWindowModalityWindowModal;
  copy.creationOptions.parentWindow = request.parent->Get();
  Whisper::MCFObject<CFArrayRef> filters;
  // An application filter for ChooseFile, none for ChooseFolder, whose pop-up extension stays
  // null, and "All files" for the other two kinds.
  if (request.kind == DialogKind::ChooseFile)
    filters = FilterNames({Localize("Applications", "File dialogs: the filter that shows applications")});
  else if (request.kind != DialogKind::ChooseFolder)
    filters = FilterNames({AllFilesName()});
  copy.creationOptions.popupExtension = filters.Get();
  // Replaces a button label the caller may have set, but only in the copy.
  if (request.kind == DialogKind::ChooseFolder)
    SetActionButtonLabel(copy, Localize("Choose", "Choose folder button label"));

  // Custom items must come from a window without the compositing attribute; the check runs before
  // anything has been created.
  if (request.customItems) QUOLT_ASSERT(not request.customItems->GetOwner().HasAttributes(kWindowCompositingAttribute));
  // Until the dialog runs, the unique_ptr owns the context, so a throw on the way frees it. After
  // that the terminate notice deletes it, and keeping ownership here too would delete it twice.
  auto context = std::make_unique<NavDialogContext>(
      NavDialogContext{request.replyHandler, request.customItems, request.eventHook, CallbackErrorContext()});
  // What is being typed into a list of the parent counts before the sheet
  // takes the keyboard.
  request.parent->EndDataBrowserEditing();

  NavDialogRef dialog = nullptr;
  OSStatus status = noErr;
  switch (request.kind) {
    case DialogKind::ChooseFile:
      // Only this call takes an object filter, which is what narrows the list to applications.
      status = NavCreateChooseFileDialog(&copy.creationOptions, nullptr, NavEventCallback, nullptr,
                                         ApplicationObjectFilter, context.get(), &dialog);
      break;
    case DialogKind::ChooseFolder:
      status = NavCreateChooseFolderDialog(&copy.creationOptions, NavEventCallback, nullptr, context.get(), &dialog);
      break;
    case DialogKind::ChooseObject:
      status = NavCreateChooseObjectDialog(&copy.creationOptions, NavEventCallback, nullptr, nullptr, context.get(),
                                           &dialog);
      break;
    case DialogKind::PutFile:
      status = NavCreatePutFileDialog(&copy.creationOptions, request.fileType, request.fileCreator, NavEventCallback,
                                      context.get(), &dialog);
      break;
  }
  ThrowIfStatus(status);
  status = NavDialogRun(dialog);
  // A dialog that didn't start is disposed of by hand, and before the throw: the context its
  // callback points to is freed only as the exception leaves this function.
  if (status != noErr) {
    NavDialogDispose(dialog);
    ThrowWithReport(OSError(status));
  }
  context.release();  // the dialog's now
  return dialog;
}

void CallHook(const NavDialogContext& context, NavEventCallbackMessage selector, NavCBRecPtr record) {
  if (context.eventHook) context.eventHook(selector, record);
}

}  // namespace

void GetDefaultNavDialogOptions(NavDialogOptions& options) {
  // Drops a label left from an earlier use; the call below overwrites the reference that pointed
  // to it.
  options.labelHolder = Whisper::MCFObject<CFStringRef>();
  ThrowIfStatus(NavGetDefaultDialogCreationOptions(&options.creationOptions));
}

// The creation options don't own the label, so the holder beside them keeps the string alive. Set
// the label through this function, after GetDefaultNavDialogOptions, which would wipe it.
void SetActionButtonLabel(NavDialogOptions& options, const std::string& label) {
  options.labelHolder = Whisper::MakeCFString(label);
  options.creationOptions.actionButtonLabel = options.labelHolder.Get();
}

// Works like the button label: the holder owns the string, and the creation options only refer to
// it.
void SetWindowTitle(NavDialogOptions& options, const std::string& title) {
  options.titleHolder = Whisper::MakeCFString(title);
  options.creationOptions.windowTitle = options.titleHolder.Get();
}

// Returns once the sheet is up. The function is captured by value because it runs later, when the
// caller's argument may be gone; on a cancel it isn't called.
void ChooseFile(const WindowRef& parent, const std::string& message, const ChosenFileFunction& chosen,
                const NavDialogOptions& options) {
  DialogRequest request(DialogKind::ChooseFile, parent, message);
  request.replyHandler = [chosen](NavDialogRef dialog, NavReplyRecord& reply) {
    SingleSelectionReplyHandler(dialog, reply, chosen, nullptr);
  };
  MakeFileDialog(request, options);
}

// Unlike ChooseFile, this one also reports a cancel, if a function for it was given.
void ChooseFolder(const WindowRef& parent, const std::string& message, const ChosenFileFunction& chosen,
                  const std::function<void()>& cancelled, const NavDialogOptions& options) {
  DialogRequest request(DialogKind::ChooseFolder, parent, message);
  request.replyHandler = [chosen, cancelled](NavDialogRef dialog, NavReplyRecord& reply) {
    SingleSelectionReplyHandler(dialog, reply, chosen, cancelled);
  };
  MakeFileDialog(request, options);
}

// The returned dialog is valid only until its terminate notice, where NavEventCallback disposes of
// it; don't dispose of it or use it after that.
NavDialogRef ChooseObject(const WindowRef& parent, const std::string& message, const ChosenFilesFunction& chosen,
                          const ControlRef& customItems, const NavEventHook& eventHook,
                          const NavDialogOptions& options) {
  DialogRequest request(DialogKind::ChooseObject, parent, message);
  request.replyHandler = [chosen](NavDialogRef dialog, NavReplyRecord& reply) {
    MultipleSelectionReplyHandler(dialog, reply, chosen);
  };
  request.customItems = customItems;
  request.eventHook = eventHook;
  return MakeFileDialog(request, options);
}

namespace {

// Shared end of both save functions: it adds the reply handler, starts the dialog and gives back
// the window of the sheet already running.
WindowRef MakePutFile(DialogRequest& request, const SaveFileFunction& save, const NavDialogOptions& options) {
  request.replyHandler = [save](NavDialogRef dialog, NavReplyRecord& reply) { SaveReplyHandler(dialog, reply, save); };
  return WindowRef(NavDialogGetWindow(MakeFileDialog(request, options)));
}

}  // namespace

WindowRef PutFile(const WindowRef& parent, const std::string& saveFileName, const std::string& message, OSType fileType,
                  OSType fileCreator, const SaveFileFunction& save, const NavDialogOptions& options) {
  DialogRequest request(DialogKind::PutFile, parent, message);
  request.saveFileName = saveFileName;
  request.fileType = fileType;
  request.fileCreator = fileCreator;
  return MakePutFile(request, save, options);
}

// Differs from PutFile only in passing on the caller's controls and event hook, which are served
// during the dialog's notices.
WindowRef PutFileWithCustomItems(const WindowRef& parent, const std::string& saveFileName, const std::string& message,
                                 OSType fileType, OSType fileCreator, const SaveFileFunction& save,
                                 const ControlRef& customItems, const NavEventHook& eventHook,
                                 const NavDialogOptions& options) {
  DialogRequest request(DialogKind::PutFile, parent, message);
  request.saveFileName = saveFileName;
  request.fileType = fileType;
  request.fileCreator = fileCreator;
  request.customItems = customItems;
  request.eventHook = eventHook;
  return MakePutFile(request, save, options);
}

// Receives every notice of a sheet made by MakeFileDialog. For each it does its own work first,
// then calls the caller's hook, then, for a user action, the reply handler. An exception in an
// earlier step skips the later ones for that notice.
void NavEventCallback(NavEventCallbackMessage selector, NavCBRecPtr record, void* contextPointer) {
  auto* context = static_cast<NavDialogContext*>(contextPointer);
  // The last notice. The hook still gets the context, then the context is deleted and the dialog
  // disposed of; nothing after this may touch the context, hence the early return.
  if (selector == kNavCBTerminate) {
    context->errorContext.Run([&] { CallHook(*context, selector, record); });
    NavDialogRef dialog = record->context;
    delete context;
    NavDialogDispose(dialog);
    return;
  }
  context->errorContext.Run([&] {
    switch (selector) {
      case kNavCBCustomize:
        if (context->customItems) {
          Rect bounds = context->customItems->GetBounds();
          Rect& custom = record->customRect;
          // Asks for at least the size of the custom items and never shrinks the area offered.
          // Items 200 wide with left at 0 raise a right edge of 150 to 200, while one of 300
          // stays.
          custom.right = std::max<SInt16>(custom.right, SInt16(custom.left + (bounds.right - bounds.left)));
          custom.bottom = std::max<SInt16>(custom.bottom, SInt16(custom.top + (bounds.bottom - bounds.top)));
        }
        break;
      case kNavCBStart:
        // The control is added before the hook hears of the start, so the hook can already count
        // on it being in the dialog.
        if (context->customItems)
          ThrowIfStatus(NavCustomControl(record->context, kNavCtlAddControl, context->customItems->Get()));
        break;
      case kNavCBAdjustRect:
        if (context->customItems) {
          // The dialog's layout has changed: the items move to the new area, which is then marked
          // for redrawing.
          context->customItems->SetBounds(record->customRect);
          UCarbon::InvalWindowRect(record->window, &record->customRect);
        }
        break;
      default: break;
    }
    CallHook(*context, selector, record);
    // The action "none" carries no answer and is skipped, so the reply handlers see real choices
    // only.
    if (selector == kNavCBUserAction && record->userAction != kNavUserActionNone) {
      NavReplyRecord reply;
      OSStatus status = NavDialogGetReply(record->context, &reply);
      // A cancel comes back as userCanceledErr. It isn't a failure: the handler must still run so
      // that ChooseFolder can report it.
      if (status != noErr && status != userCanceledErr) ThrowWithReport(OSError(status));
      // Disposes of the reply even when the handler throws, and only if there is one: after a
      // cancel the record was never filled.
      struct DisposeReply {
        NavReplyRecord& reply;
        bool obtained;
        ~DisposeReply() {
          if (obtained) NavDisposeReply(&reply);
        }
      } dispose{reply, status == noErr};
      context->replyHandler(record->context, reply);
    }
  });
}

// Decides what ChooseFile lists: folders, so that the user can move through them, and files that
// read as desktop entries.
Boolean ApplicationObjectFilter(AEDesc* item, void*, void*, NavFilterModes mode) {
  // Only modes from the browser list to the recents are filtered; in others everything is let
  // through.
  if (mode < kNavFilteringBrowserList || mode > kNavFilteringRecents) return true;
  AEDesc coerced;
  // Initialised before the try, so that the catch block can dispose of it even when the coercion
  // fails.
  AEInitializeDesc(&coerced);
  try {
    ThrowIfStatus(AECoerceDesc(item, typeFSRef, &coerced));
    FSRef ref;
    ThrowIfStatus(UCarbon::AEGetDescData(&coerced, &ref, sizeof ref));
    FileRef file(ref, true);
    bool folder = (file.GetCatalogInfo(kFSCatInfoNodeFlags).nodeFlags & kFSNodeIsDirectoryMask) != 0;
    // Applications here are desktop entries.
    bool shown = folder || LSReadDesktopEntry(file.GetPath()).has_value();
    AEDisposeDesc(&coerced);
    return shown;
  } catch (...) {
    // An exception must not travel into the toolbox that called this. The item is logged and left
    // out of the list, and the others are still shown.
    AEDisposeDesc(&coerced);
    LogCurrentException();
    return false;
  }
}

// Returns with the sheet still up. The answer arrives later as a command to the parent, so both
// actions are captured by value; Cancel runs neither.
WindowRef AskSaveChanges(const WindowRef& parent, const std::string& message, const std::string& explanation,
                         const std::function<void()>& saveAction, const std::function<void()>& dontSaveAction,
                         const std::function<void()>& helpAction) {
  AlertParams params(Localize("Save", "Save changes alert: Save button"), Localize("Cancel", "Alert cancel button"),
                     Localize("Don't Save", "Save changes alert: Don't Save button"), helpAction,
                     kAlertStdAlertOKButton, kAlertStdAlertCancelButton);
  Window sheet = CreateStandardSheet(kAlertNoteAlert, message, explanation, params);

  // The sheet's buttons send their commands to the parent window once the
  // sheet is gone, so the handlers live there until one of them arrives.
  struct Handlers {
    EventHandlerRef command = nullptr;
    EventHandlerRef update = nullptr;
    void Remove() {
      if (command) RemoveEventHandler(command);
      if (update) RemoveEventHandler(update);
      command = update = nullptr;
    }
  };
  // Shared, because the command handler must be able to remove both registrations, and their
  // references are known only after it has been installed.
  auto handlers = std::make_shared<Handlers>();
  ::WindowRef sheetWindow = sheet.Get();
  handlers->command = parent.InstallCommandHandler([handlers, sheetWindow, saveAction,
                                                    dontSaveAction](const HICommandExtended& command) {
    switch (command.commandID) {
      case kHICommandOK:
        handlers->Remove();
        saveAction();
        return true;
      case kHICommandOther:
        // The flag tells the two sources apart: a menu choice only clicks the button, and the
        // command from that click, lacking the flag, takes the other branch. So the action isn't
        // started from both.
        if ((command.attributes & kHICommandFromMenu) != 0) {
          // Flash Don't Save as if clicked: its own command comes back here
          // from the control and runs the action.
          ::ControlRef button = nullptr;
          ThrowIfStatus(
              GetDialogItemAsControl(UCarbon::GetDialogFromWindow(sheetWindow), kAlertStdAlertOtherButton, &button));
          HIViewSimulateClick(button, kControlButtonPart, 0, nullptr);
        } else {
          dontSaveAction();
        }
        handlers->Remove();
        return true;
      case kHICommandCancel: handlers->Remove(); return false;  // travels on; neither action runs
      default: return false;
    }
  });
  // Don't Save can be chosen from the menu while the sheet is up.
  handlers->update = parent.InstallCommandUpdateHandler(kHICommandOther, [](const HICommandExtended& command) {
    // An update request need not come from a menu item. Without this test a null menu could reach
    // MenuRef, which asserts that there is one.
    if ((command.attributes & kHICommandFromMenu) != 0 && command.source.menu.menuRef != nullptr)
      MenuItemRef(MenuRef(command.source.menu.menuRef), command.source.menu.menuItemIndex).Enable();
    return true;
  });
  sheet.Show(parent);
  return sheet.Release();
}

// Waits for the answer, unlike AskSaveChanges. Missing button texts fall back to the localized
// defaults.
NavUserAction AskReviewDocuments(const std::string& message, const std::string& explanation,
                                 const std::function<void()>& helpAction, const std::optional<std::string>& reviewText,
                                 const std::optional<std::string>& discardText) {
  AlertParams params(reviewText ? *reviewText : Localize("Review Changes...", "Review documents alert: Review button"),
                     Localize("Cancel", "Alert cancel button"),
                     discardText ? *discardText : Localize("Discard Changes", "Review documents alert: Discard button"),
                     helpAction, kAlertStdAlertOKButton, kAlertStdAlertCancelButton);
  Window alert = CreateStandardAlert(kAlertNoteAlert, message, explanation, params);
  DialogItemIndex hit = RunStandardAlert(alert, true);
  switch (hit) {
    case kAlertStdAlertOtherButton: return kNavUserActionDiscardChanges;
    case kAlertStdAlertCancelButton: return kNavUserActionCancel;
    // Any button other than Cancel and Discard counts as a wish to review, so no unexpected result
    // discards documents.
    default: return kNavUserActionReviewDocuments;
  }
}

}  // namespace Utilities

// ---- The download dialogs of the older modules ----

namespace {

// Runs a dialog made without callbacks until the user ends it; the reply's
// items as paths, and a save dialog's name.
bool RunModal(NavDialogRef dialog, DownloadDialogReply& out) {
  // Takes over the dialog and disposes of it on every path. It returns true only if at least one
  // item came back; after a cancel there is no reply and the output is left alone.
  bool chosen = false;
  if (NavDialogRun(dialog) == noErr) {
    NavReplyRecord reply;
    if (NavDialogGetReply(dialog, &reply) == noErr) {
      // The count starts at 0, so if AECountItems fails the loop finds nothing and the result is
      // "not chosen". An item that can't be read is skipped instead of ending the loop.
      long count = 0;
      AECountItems(&reply.selection, &count);
      for (long index = 1; index <= count; ++index) {
        FSRef ref;
        if (AEGetNthPtr(&reply.selection, index, typeFSRef, nullptr, nullptr, &ref, sizeof ref, nullptr) == noErr)
          out.selection.push_back(ref.path);
      }
      if (reply.saveFileName != nullptr) out.saveFileName = Utilities::CFStringToUTF8(reply.saveFileName);
      // Judged by the whole list, to which the loop only appends, so callers must pass a reply
      // with an empty selection.
      out.validRecord = !out.selection.empty();
      chosen = out.validRecord;
      NavDisposeReply(&reply);
    }
  }
  NavDialogDispose(dialog);
  return chosen;
}

void BringApplicationForward() {
  // Without a front window nothing happens.
  if (WindowRef window = FrontWindow()) SelectWindow(window);
}

// Returns false for a cancel and for a failure alike, so the caller can't tell them apart. File
// types count only when files are asked for; a folder request ignores them.
bool RunOpenDialog(const NavOpenRequest& request, DownloadDialogReply& reply) {
  NavDialogCreationOptions options;
  if (NavGetDefaultDialogCreationOptions(&options) != noErr) return false;
  Whisper::MCFObject<CFStringRef> message = Whisper::MakeCFString(request.prompt);
  options.message = message.Get();
  if (request.allowMultipleFiles)
    options.optionFlags |= kNavAllowMultipleFiles;
  else
    options.optionFlags &= ~NavDialogOptionFlags(kNavAllowMultipleFiles);
  // The kinds asked for, any creator: the dialog lists only those files.
  NavTypeListHandle types = nullptr;
  if (request.getFile && !request.fileTypes.empty()) {
    // The list stores its count as a short, so longer lists are cut at 32767: of 40000 types the
    // first 32767 are used.
    size_t count = std::min<size_t>(request.fileTypes.size(), 0x7FFF);
    // Room for the header and the types: three types ask for 12 + 4 * 3 = 24 bytes. The handle
    // starts zeroed, so fields not set below are 0.
    types = reinterpret_cast<NavTypeListHandle>(NewHandleClear(Size(12 + 4 * count)));
    if (types == nullptr) return false;
    (*types)->componentSignature = FOUR_CHAR_CODE("****");
    (*types)->osTypeCount = short(count);
    // The types go in as one block from the osType field onward, 12 bytes for three types.
    std::memcpy(reinterpret_cast<char*>(*types) + offsetof(NavTypeList, osType), request.fileTypes.data(),
                count * sizeof(OSType));
  }
  // The program's documents, or every file.
  Whisper::MCFObject<CFArrayRef> filters;
  // Two names when a type list limits the files, one when any file may be chosen, and no filters
  // at all for a folder.
  if (types != nullptr)
    filters = Utilities::FilterNames(
        {Localize("Quolt documents", "File > Open dialog: the filter that shows the program's documents"),
         Utilities::AllFilesName()});
  else if (request.getFile)
    filters = Utilities::FilterNames({Utilities::AllFilesName()});
  options.popupExtension = filters.Get();
  NavDialogRef dialog = nullptr;
  OSStatus status = request.getFile
                        ? NavCreateGetFileDialog(&options, types, nullptr, nullptr, nullptr, nullptr, &dialog)
                        : NavCreateChooseFolderDialog(&options, nullptr, nullptr, nullptr, &dialog);
  // Freed whether or not the dialog was created, and before it runs, so no path out of RunModal
  // has to care for it.
  if (types != nullptr) DisposeHandle(reinterpret_cast<Handle>(types));
  return status == noErr && RunModal(dialog, reply);
}

// The save counterpart: on success the reply's selection holds the folder and saveFileName the
// name. The default name and prompt stay owned here until the dialog has ended.
bool RunSaveDialog(const NavSaveRequest& request, DownloadDialogReply& reply) {
  NavDialogCreationOptions options;
  if (NavGetDefaultDialogCreationOptions(&options) != noErr) return false;
  Whisper::MCFObject<CFStringRef> message = Whisper::MakeCFString(request.prompt);
  Whisper::MCFObject<CFStringRef> name = Whisper::MakeCFString(request.defaultName);
  options.message = message.Get();
  options.saveFileName = name.Get();
  Whisper::MCFObject<CFArrayRef> filters = Utilities::FilterNames({Utilities::AllFilesName()});
  options.popupExtension = filters.Get();
  NavDialogRef dialog = nullptr;
  OSStatus status = NavCreatePutFileDialog(&options, request.fileType, request.fileCreator, nullptr, nullptr, &dialog);
  return status == noErr && RunModal(dialog, reply);
}

}  // namespace

// Call this before a download module needs a dialog: it hands over the three functions above as
// one set.
void InstallNavigationServicesHooks() {
  DownloadDialogHooks hooks;
  hooks.bringApplicationForward = BringApplicationForward;
  hooks.runOpenDialog = RunOpenDialog;
  hooks.runSaveDialog = RunSaveDialog;
  // Drags carry no drop location here yet: getDropFolder reports unimpErr.
  setDownloadDialogHooks(hooks);
}
