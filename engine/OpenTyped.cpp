/*
 * Turns gestures in a transfer window into commands for the command layer: a typed path or URL, an
 * opened selection, the parent folder, Duplicate and Put. The functions build what a command
 * needs, issue it and deal with the status it returns. Opening a path throws a refusal, downloads,
 * the parent folder and Duplicate show it on the window, and the Put sheet reports it as a
 * connection error. Path opening, Duplicate and a put under a given name all refill one shared
 * name list, so its contents last only until the next of them runs.
 */
#include "engine/OpenTyped.h"

#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "core/LocalizedText.h"
#include "core/TextEncodings.h"
#include "engine/Commands.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/ItemListRoutines.h"
#include "engine/SelectionCommands.h"
#include "net/ItemRecords.h"
#include "net/protocol.h"
#include "platform/MemoryManager/MacMemory.h"
#include "prefs/Preferences.h"
#include "remote/Protocol.h"

#include <cstdio>

namespace {

// The command layer's shared name list, emptied and filled for each call.
RecordList* SharedNames() {
  // Made on the first call and kept for the rest of the run, so callers must not dispose of it.
  static RecordList* list = [] {
    RecordList* made = nullptr;
    new_item_list(&made);
    return made;
  }();
  return list;
}

// The alert routine takes no status, so the status is thrown and caught at once to make it the
// current exception.
void ShowStatusOnWindow(TransferWindow* tw, OSErr status) {
  bring_window_forward(tw);
  try {
    throw OSError(status);
  } catch (...) {
    show_exception_alert(tw);
  }
}

// allow_url: whether the text may name another place. Only what the user
// typed may; a name from a listing never does, so that an entry called
// "sftp://host/x" cannot send the command to another server.
void OpenPathOrURL(TransferWindow* window, const std::string& text, bool or_get, bool dont_record, bool new_window,
                   bool allow_url) {
  RecordList* names = SharedNames();
  clear_item_list(names);
  item_rec item;
  init_item(&item);
  item.size = -1;
  // A window without a connection counts as no window: plain text then ends in the alert below,
  // and only a URL can go on.
  if (window != nullptr && window->quolt_state == NOT_CONNECTED) window = nullptr;

  std::optional<RemoteItemSpec> place;
  if (allow_url) place = RemoteItemSpec::TryParseURL(text, MakeEncodingList(kCFStringEncodingUTF8));
  if (!place && window == nullptr) {
    show_error_alert(0, Localize("Error: the text you entered is not a valid FTP or SFTP Uniform Resource Locator "
                                 "(URL). See the \"Uniform Resource Locators\" topic in Quolt Help.",
                                 "Invalid URL entered in dialog error message")
                            .c_str());
    return;
  }
  std::string url;
  if (place) {
    window = nullptr;
    std::optional<RemoteItemSpec> parent = place->GetParentSpec();
    url = (parent ? *parent : *place).GetURL(kCFStringEncodingUTF8, true, false);
    std::string name = place->GetName();
    // The field also holds the terminating zero, so a name of exactly its size is refused too;
    // snprintf would silently cut it.
    if (name.size() >= sizeof item.name) ThrowWithReport(OSError(paramErr));
    std::snprintf(item.name, sizeof item.name, "%s", name.c_str());
    item.conn_kind = UInt8(place->GetProtocol() == Protocol::SFTP ? kConnSFTP : kConnFTP);
    item.protect = 1;
  } else {
    // A cut path would name another folder.
    if (text.size() >= sizeof item.name) ThrowWithReport(OSError(paramErr));
    std::snprintf(item.name, sizeof item.name, "%s", text.c_str());
    item.conn_kind = UInt8(window->conn_kind);
    // Marked protected only when both the control and the data channel are private; one of them
    // alone, or no protocol object, gives 0.
    item.protect = window->gftp && window->gftp->control_private() && window->gftp->data_private() ? 1 : 0;
  }
  // With or_get the kind is left unknown, which goes with the command that tries a folder first
  // and gets the item otherwise.
  item.code = or_get ? kItemUnknown : kItemFolder;
  append_item(names, &item, nullptr);
  OSErr status =
      issue_command(or_get ? CMD_CHANGE_FOLDER_OR_GET : CMD_CHANGE_FOLDER, window, url.empty() ? nullptr : url.c_str(),
                    names, nullptr, dont_record ? UInt32(kWordNotRecorded) : 0u, nullptr, nullptr, nullptr, new_window);
  if (status != 0) ThrowWithReport(OSError(status));
}

void ShowGetSheet(TransferWindow* tw) {
  if (open_typed_hooks().show_get_sheet) {
    open_typed_hooks().show_get_sheet(tw);
    return;
  }
  show_command_sheet(CMD_GET, tw, kWordAskForName);
}

}  // namespace

void open_path_or_url(TransferWindow* window, const std::string& text, bool or_get, bool dont_record, bool new_window) {
  OpenPathOrURL(window, text, or_get, dont_record, new_window, true);
}

// An empty selection asks for a name, a single item is opened or downloaded by its kind, and
// several items depend on new_window. Refusals from OpenPathOrURL pass through to the caller,
// while those of downloads have already been shown.
void open_selected_items(TransferWindow* window, bool new_window) {
  RecordList* list = nullptr;
  new_item_list(&list);
  // Disposes of the list on every return and also when OpenPathOrURL throws.
  struct Owner {
    RecordList** list;
    ~Owner() { dispose_item_list(list); }
  } owner{&list};
  selected_items_to_list(window, list);
  item_rec item;
  if (list->count == 0) {
    ShowGetSheet(window);
    return;
  }
  if (list->count == 1) {
    get_item_at_row(list, 1, &item);
    // An item of unknown kind is downloaded outright only if the preference says so. Otherwise it
    // goes the way of a link: change into it, or get it if that is no folder.
    if (item.code == kItemFile || (item.code == kItemUnknown && MysteryItemsAreFiles.Get()))
      download_item_list(window, list, new_window);
    else
      OpenPathOrURL(window, item.name, item.code != kItemFolder, false, new_window, false);
    return;
  }
  // Without a new window, several items go into one download, folders included.
  if (!new_window) {
    download_item_list(window, list, false);
    return;
  }
  // Each folder gets a window of its own and the rest share one download: two folders and three
  // files make two folder commands and one get of three items. These lists cannot be the shared
  // one, which OpenPathOrURL empties on each pass.
  RecordList* others = nullptr;
  new_item_list(&others);
  Owner others_owner{&others};
  // Rows count from 1, so the last one is count itself.
  for (SInt32 row = 1; row <= list->count; ++row) {
    if (!get_item_at_row(list, row, &item)) continue;
    if (item.code == kItemFolder)
      OpenPathOrURL(window, item.name, false, false, true, false);
    else
      append_item(others, &item, nullptr);
  }
  if (others->count > 0) download_item_list(window, others, true);
}

OSErr download_item_list(TransferWindow* window, const RecordList* list, bool new_window) {
  if (list == nullptr || list->count == 0) {
    ShowGetSheet(window);
    return 0;
  }
  OSErr status =
      issue_command(CMD_GET, window, nullptr, list, nullptr, encode_download_args(false, false, true, false, false),
                    nullptr, nullptr, nullptr, new_window);
  if (status != 0) ShowStatusOnWindow(window, status);
  return status;
}

void go_to_parent_folder(TransferWindow* window) {
  OSErr status =
      issue_command(CMD_PARENT_FOLDER, window, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, false);
  if (status != 0) ShowStatusOnWindow(window, status);
}

void duplicate_selection(TransferWindow* window) {
  RecordList* names = SharedNames();
  selected_items_to_list(window, names);
  RecordList* copy = nullptr;
  new_item_list(&copy);
  copy_item_list(copy, names);
  // Set by the two commands to the windows they run in, and used only once both have returned 0.
  TransferWindow* sender = nullptr;
  TransferWindow* receiver = nullptr;
  OSErr status = issue_command(CMD_SERVER_PUT, window, nullptr, copy, nullptr, 0, nullptr, nullptr, &sender, false);
  dispose_item_list(&copy);
  if (status == 0)
    status = issue_command(CMD_SERVER_GET, window, nullptr, names, nullptr, 0, nullptr, nullptr, &receiver, false);
  if (status != 0) {
    ShowStatusOnWindow(window, status);
    return;
  }
  // Each window must know the other, so the link is set in both directions.
  sender->partner = receiver;
  receiver->partner = sender;
  if (open_typed_hooks().record_items_transfer) open_typed_hooks().record_items_transfer(window, window, names);
}

void put_with_sheet(TransferWindow* window) {
  ErrorHandlerScope scope(window->error_handler);
  if (!open_typed_hooks().show_put_sheet) {
    report_conn_error(window, unimpErr, nullptr, false, false);
    return;
  }
  open_typed_hooks().show_put_sheet(window, put_sheet_done);
}

// With as_list the item carries the remote name and goes along as a list of one; otherwise the
// files are put without a name list. The handle is disposed of here whether or not the command was
// accepted, so the caller must not use it afterwards.
void put_sheet_done(TransferWindow* window, bool as_list, const item_rec& item, Handle local_files, SInt16 text_format,
                    SInt16 binary_format, bool unique_names, bool resume_put) {
  UInt32 word = encode_upload_args(text_format, binary_format, unique_names, false, false, false, false, resume_put);
  OSErr status;
  if (as_list) {
    RecordList* names = SharedNames();
    clear_item_list(names);
    append_item(names, &item, nullptr);
    status = issue_command(CMD_PUT_LIST, window, nullptr, names, local_files, word, nullptr, nullptr, nullptr, false);
  } else {
    status = issue_command(CMD_PUT, window, nullptr, nullptr, local_files, word, nullptr, nullptr, nullptr, false);
  }
  // The command layer keeps its own copy of the files.
  if (local_files != nullptr) DisposeHandle(local_files);
  // A cancel by the user is no error and stays silent.
  if (status != 0 && status != kUserCancelled) report_conn_error(window, status, nullptr, false, false);
}

// Names no window, only the place, and leaves a failing status to the caller to show. The handle
// is not disposed of here, unlike in put_sheet_done.
OSErr put_files_at(const ItemAccessSpec& spec, Handle local_files) {
  std::optional<ItemAccessSpec> place = spec;
  return queue_command(CMD_PUT, nullptr, place, nullptr, local_files, 0, nullptr, nullptr, nullptr, false, {});
}

// Built on first use, so hooks can be installed at any point of start-up.
OpenTypedHooks& open_typed_hooks() {
  static OpenTypedHooks hooks;
  return hooks;
}
