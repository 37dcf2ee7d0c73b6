// Starting the Mirror window's mirror, and the warning before stray items
// at the destination are deleted.
#include "windows/items/MirrorCommands.h"
#include "windows/items/MirrorWindow.h"

#include "core/Errors.h"
#include "core/LocalizedText.h"
#include "engine/Commands.h"
#include "net/ItemRecords.h"
#include "platform/MemoryManager/MacMemory.h"
#include "ui/Alert.h"
#include "ui/EventHandlers.h"
#include "ui/WindowUtilities.h"

#include <cstring>
#include <memory>

namespace {

using Utilities::ControlRef;
using Utilities::WindowRef;

// One empty-named item carrying the folder's security: the engine's mirror
// works on the folder the command's spec names.
struct MirrorNames {
  // The item keeps what init_item gave it apart from the two security fields. For Kerberos IV with
  // protection other than clear, conn_kind becomes 2 and protect 1; an authentication that is
  // neither of the two gives a conn_kind of 0.
  explicit MirrorNames(const ItemAccessSpec& folder) {
    new_item_list(&list);
    item_rec item;
    init_item(&item);
    const SessionOptions& options = folder.GetSessionOptions();
    // Records code GSS-API as 1 and Kerberos IV as 2.
    const SInt32 auth = options.GetAuthentication();
    item.conn_kind = auth == SessionOptions::kAuthGSSAPI ? 1 : auth == SessionOptions::kAuthKerberosIV ? 2 : 0;
    item.protect = options.GetProtection() != SessionOptions::kProtectionClear ? 1 : 0;
    append_item(list, &item, nullptr);
  }
  // The list lives just as long as the object, so a MirrorNames must stay in scope until the
  // queue_command or hook call it serves has returned.
  ~MirrorNames() { dispose_item_list(&list); }
  MirrorNames(const MirrorNames&) = delete;
  MirrorNames& operator=(const MirrorNames&) = delete;
  RecordList* list = nullptr;
};

// The local folder's FSSpec in a handle of its own, disposed of on every
// way out.
struct FolderHandle {
  explicit FolderHandle(const Utilities::FileRef& folder) {
    const FSSpec& spec = folder.GetFSSpec();
    handle = NewHandle(sizeof spec);
    // If MemError reports noErr even though the handle is null, memFullErr takes its place, so the
    // exception carries a real error.
    if (handle == nullptr) {
      const OSErr error = MemError();
      throw OSError(error != noErr ? error : OSErr(memFullErr));
    }
    // A Handle points to the block's master pointer, so the block itself starts at *handle.
    std::memcpy(*handle, &spec, sizeof spec);
  }
  ~FolderHandle() { DisposeHandle(handle); }
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  Handle handle = nullptr;
};

// Turns an engine status into an exception, so the steps after a failed command are skipped and
// the destructors release the handles and lists.
void Check(OSErr status) {
  if (status != noErr) throw OSError(status);
}

}  // namespace

void StartMirrorUpload(const Utilities::FileRef& local, const ItemAccessSpec& remote, bool deleteStrays) {
  FolderHandle files(local);
  std::optional<ItemAccessSpec> target = remote;
  const UInt32 word = encode_upload_args(0, 0, false, true, deleteStrays, false, false, false);
  // A put takes its items from the files.
  Check(queue_command(CMD_PUT, nullptr, target, nullptr, files.handle, word, nullptr, nullptr, nullptr, false, {}));
}

// Unlike the upload, this command passes an item list as well: names carries the server's
// security, while files names the local folder.
void StartMirrorDownload(const ItemAccessSpec& remote, const Utilities::FileRef& local, bool deleteStrays) {
  FolderHandle files(local);
  MirrorNames names(remote);
  std::optional<ItemAccessSpec> target = remote;
  const UInt32 word = encode_download_args(true, deleteStrays, false, false, false);
  Check(queue_command(CMD_GET, nullptr, target, names.list, files.handle, word, nullptr, nullptr, nullptr, false, {}));
}

// Runs the mirror through two connection windows, one storing at the destination and one
// retrieving from the source. Both commands carry the same word, and the two records are joined at
// the end.
void StartServerToServerMirror(const ItemAccessSpec& source, const ItemAccessSpec& destination, bool deleteStrays) {
  const UInt32 word = encode_download_args(true, deleteStrays, false, false, false);
  TransferWindow* storing = nullptr;
  {
    // The list is built from the destination here and from the source below, because each command
    // needs the security of its own server.
    MirrorNames names(destination);
    std::optional<ItemAccessSpec> target = destination;
    Check(queue_command(CMD_SERVER_PUT, nullptr, target, names.list, nullptr, word, nullptr, nullptr, &storing, false,
                        {}));
  }
  TransferWindow* retrieving = nullptr;
  {
    MirrorNames names(source);
    std::optional<ItemAccessSpec> target = source;
    Check(queue_command(CMD_SERVER_GET, nullptr, target, names.list, nullptr, word, nullptr, nullptr, &retrieving,
                        false, {}));
  }
  // The hook is optional. It runs after both commands are queued and gets the source's URL, the
  // destination's URL and the same word.
  if (CommandHooks& hooks = command_hooks(); hooks.record_items_transfer) {
    MirrorNames names(source);
    hooks.record_items_transfer(nullptr, source.GetRemoteItemSpec().GetURL(kCFStringEncodingUTF8, false, false),
                                names.list, nullptr,
                                destination.GetRemoteItemSpec().GetURL(kCFStringEncodingUTF8, false, false), word);
  }
  // Each record points to the other, so the link is made in both directions or not at all.
  if (storing != nullptr && retrieving != nullptr) {
    storing->partner = retrieving;
    retrieving->partner = storing;
  }
}

bool StartMirrorCommand(const Utilities::WindowRef& window) {
  Utilities::ControlRef left = mirror_control(window, kMirrorLeftSide);
  Utilities::ControlRef right = mirror_control(window, kMirrorRightSide);
  const bool upload = mirror_control(window, kMirrorUploadButton).GetValue() != 0;
  const bool deleteStrays = mirror_control(window, kMirrorDeleteStraysBox).GetValue() != 0;
  // A local folder on the left decides between a mirror with the disk and one between two servers.
  // Upload means left to right in both cases, so for two servers a download just swaps the source
  // and destination arguments.
  if (std::optional<Utilities::FileRef> local = side_local_folder(left)) {
    if (upload)
      StartMirrorUpload(*local, required_remote_folder(right), deleteStrays);
    else
      StartMirrorDownload(required_remote_folder(right), *local, deleteStrays);
  } else if (upload) {
    StartServerToServerMirror(required_remote_folder(left), required_remote_folder(right), deleteStrays);
  } else {
    StartServerToServerMirror(required_remote_folder(right), required_remote_folder(left), deleteStrays);
  }
  return true;
}

bool DeleteStraysChanged(const Utilities::WindowRef& window, const Utilities::ControlRef& box) {
  // A box set while the window is being configured was not ticked by the person, so no warning
  // appears.
  if (mirror_window_being_configured(window)) return true;
  if (box.GetValue() == 0) return true;
  Utilities::AlertParams params(
      Localize("Delete", "Mirror window: destructive mirror warning sheet Delete button"),
      Localize("Cancel", "Mirror window: destructive mirror warning sheet Cancel button"), std::nullopt,
      [] {
        openHelpAnchor(Localize("Messages/DeleteStrayItems", "Destructive mirror warning sheet: help book anchor"));
      },
      1, 2);
  Utilities::Window sheet = Utilities::CreateStandardSheet(
      kAlertCautionAlert,
      Localize("Deleting stray items at destination permanently deletes files and folders.",
               "Mirror window: destructive mirror warning sheet"),
      Localize("Please see the Quolt help for more information if you are not sure whether to use this option.",
               "Mirror window: destructive mirror warning sheet explanation"),
      params);
  // The sheet's buttons send their commands to the window once it is gone:
  // Cancel turns the option off again, Delete leaves it on. Either way the
  // handler goes, and the window's own handlers still hear the command.
  auto handler = std::make_shared<EventHandlerRef>(nullptr);
  *handler = window.InstallCommandHandler([handler, box](const HICommandExtended& command) {
    // Other commands pass by and leave this handler in place, still waiting for the sheet's
    // answer.
    if (command.commandID != kHICommandOK && command.commandID != kHICommandCancel) return false;
    // The reference is reached through a shared pointer because it is known only once
    // InstallCommandHandler has returned, after this lambda was made.
    RemoveEventHandler(*handler);
    if (command.commandID == kHICommandCancel) box.SetValue(0);
    return false;
  });
  // The answer comes later through the handler above, after this function has returned. Release
  // lets go of the sheet, so that it does not end with this local object.
  sheet.Show(window);
  sheet.Release();
  return true;
}
