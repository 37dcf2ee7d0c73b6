// What the transfer window's gestures turn into: going to a typed path or
// URL, opening (double-clicking) the selection, the parent folder,
// Duplicate, and putting local files. Each builds a command's name list and
// hands it to the command layer.
#pragma once

#include "engine/TransferWindow.h"
#include "remote/ItemAccessSpec.h"

#include <functional>

// Goes to a typed folder path of the window's connection, or to a URL (the
// window is then not used). or_get: change to the place if it is a folder
// and get it otherwise. dont_record: no script line. A text that is no URL
// without a connected window shows the invalid-URL alert; a refusal of the
// command layer is thrown as an OSError.
void open_path_or_url(TransferWindow* window, const std::string& text, bool or_get, bool dont_record, bool new_window);
// The Open command and a double-click in the window's list. Names read from
// the listing stay plain names, whatever they look like.
void open_selected_items(TransferWindow* window, bool new_window);
// Downloads the items of the list from the window (a Get sheet when it is
// empty); a refusal is shown on the window and returned.
OSErr download_item_list(TransferWindow* window, const RecordList* list, bool new_window);
void go_to_parent_folder(TransferWindow* window);
// Copies the selection to a new name on the same server: one window sends,
// another receives.
void duplicate_selection(TransferWindow* window);
// The Put command: the Put sheet on the window, completed by put_sheet_done.
void put_with_sheet(TransferWindow* window);
// The Put sheet's completion.
void put_sheet_done(TransferWindow* window, bool as_list, const item_rec& item, Handle local_files, SInt16 text_format,
                    SInt16 binary_format, bool unique_names, bool resume_put);
// Puts local files (a handle of FSSpec records) into the place, in a window
// opened for it; the command layer's status.
OSErr put_files_at(const ItemAccessSpec& spec, Handle local_files);

// What the Put sheet hands over when the user accepts: the window, whether
// a remote name is given (item), the item, a handle of FSSpec records (the
// receiver's to dispose of), the text and binary formats, store unique,
// resume.
using PutSheetCompletion =
    std::function<void(TransferWindow*, bool as_list, const item_rec& item, Handle local_files, SInt16 text_format,
                       SInt16 binary_format, bool unique_names, bool resume_put)>;

// What later parts of the program provide. Each is empty until then.
struct OpenTypedHooks {
  // Shows the Put sheet on the window (windows/transfer/PutSheet).
  std::function<void(TransferWindow* window, const PutSheetCompletion& done)> show_put_sheet;
  // Shows the Get sheet that names an item of the window's folder or a URL
  // (windows/transfer/TextSheets); without it the engine asks for a name.
  std::function<void(TransferWindow* window)> show_get_sheet;
  // Records a Duplicate for scripts: the source and destination windows.
  std::function<void(TransferWindow* source, TransferWindow* destination, const RecordList* names)>
      record_items_transfer;
};
OpenTypedHooks& open_typed_hooks();
