/*
 * Carries out commands on remote items and asks, through sheets and dialogs, for whatever is still
 * open. A window's selection, shortcut URLs or typed text go into the one list that
 * selection_list() returns, which is cleared and refilled for each use and then handed to
 * issue_command together with a window or a URL for the place. Sheet answers arrive later, so
 * their callbacks hold a window's key and find the window again before acting. View and edit
 * answers come back as a command word that leaves nothing more to ask. The last part opens
 * downloaded or newly created files in an editor and, once the editor has started, registers them
 * with add_edited_file under their server URL.
 */
#include "engine/SelectionCommands.h"

#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "core/LocalizedText.h"
#include "core/RecordList.h"
#include "core/TextEncodings.h"
#include "core/Transcript.h"
#include "engine/Commands.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/DownloadStates.h"
#include "engine/EngineSheets.h"
#include "engine/EngineUtilities.h"
#include "engine/ItemListRoutines.h"
#include "engine/ListedFolderNotes.h"
#include "engine/WindowAccessSpecs.h"
#include "engine/WindowTable.h"
#include "files/ApplicationRef.h"
#include "files/FileRef.h"
#include "files/FilesAndForks.h"
#include "files/Launching.h"
#include "files/types/FileTypes.h"
#include "files/types/TransferMode.h"
#include "files/types/TypeRegistry.h"
#include "net/ItemRecords.h"
#include "net/protocol.h"
#include "platform/LaunchServices/LaunchServices.h"
#include "remote/Protocol.h"
#include "remote/ServerFileNames.h"
#include "transfer/UploadFormats.h"

#include <boost/format.hpp>

#include <cstring>

namespace {

// Any function left empty here is passed over quietly: alerts, choices and the name dialog do not
// appear, and confirm_delete answers false. SetSelectionSheetPresenter therefore has to run before
// a command needs to ask something.
SelectionSheetPresenter g_presenter;

// The two lookups fail separately: an exception for one type is logged and leaves that name empty,
// while the other can still be found. An editor with an empty name counts as none, since the
// sheets use the name as a button or choice title.
EditorNames RegistryEditors() {
  EditorNames names;
  auto name_of = [](const char* identifier) -> std::optional<std::string> {
    try {
      std::optional<ApplicationRef> editor = LazyType(identifier).Resolve().GetPreferredEditor();
      if (!editor) return std::nullopt;
      std::string name = editor->GetName();
      if (name.empty()) return std::nullopt;
      return name;
    } catch (...) {
      LogCurrentException();
      return std::nullopt;
    }
  };
  names.text = name_of("public.text");
  names.image = name_of("public.image");
  return names;
}

EditorFinder g_editor_finder = RegistryEditors;

// "Edit with %1%" and "Pad" give "Edit with Pad". A localized text whose placeholders do not fit
// the single value makes boost throw; the unfilled text is then shown, so a bad translation does
// not stop the sheet.
std::string Fill(const std::string& format, const std::string& value) {
  try {
    return (boost::format(format) % value).str();
  } catch (const boost::io::format_error&) {
    return format;
  }
}

// The command a sheet leads to runs later, when its window may be gone: the
// window is found again by its key, and failures go to its error handler.
std::function<TransferWindow*()> WindowFinder(TransferWindow* tw) {
  // A command that began without a window gets a finder that returns null. That differs from a
  // window that has closed since, for which the finder below throws; RunForWindow relies on the
  // difference.
  if (tw == nullptr) return [] { return static_cast<TransferWindow*>(nullptr); };
  UInt32 key = tw->stream_key;
  return [key]() -> TransferWindow* {
    TransferWindow* found = find_window_by_key(key);
    if (found == nullptr) ThrowWithReport(OSError(-128));
    return found;
  };
}

void RunForWindow(const std::function<TransferWindow*()>& window, const std::function<void(TransferWindow*)>& action) {
  TransferWindow* tw = nullptr;
  try {
    // Throwing means the window is gone and the answer is dropped without a message. Returning
    // null means there never was a window, and the action still runs.
    tw = window();
  } catch (...) {
    return;  // the window closed while its sheet was up
  }
  // With no window there is no error handler to use, so a failure is shown as an alert of its own.
  if (tw == nullptr) {
    try {
      action(nullptr);
    } catch (...) {
      show_current_exception_alert();
    }
    return;
  }
  // The scope also covers the catch block, so the static HandleCurrentException call runs while
  // this window's handler is in place.
  ErrorHandlerScope scope(tw->error_handler);
  try {
    action(tw);
  } catch (...) {
    ErrorHandler::HandleCurrentException();
  }
}

void ShowAlert(SelectionAlertRequest request) {
  if (g_presenter.alert) g_presenter.alert(std::move(request));
}
void ShowChoice(SelectionChoiceRequest request) {
  if (g_presenter.choice) g_presenter.choice(std::move(request));
}

void ShowNoFilenameAlert() {
  show_error_alert(0, Localize("Error: the Uniform Resource Locator (URL) you provided does not include a filename, "
                               "and this action requires a filename.",
                               "URL with no filename entered in dialog error message")
                          .c_str());
}

// These commands make sense for a folder, so a URL that ends at a server's root, with an empty
// name, is accepted for them. The others stop with ShowNoFilenameAlert.
bool NeedsNoFilename(SInt32 cmd) { return cmd == CMD_CHANGE_FOLDER || cmd == CMD_GET_INFO || cmd == CMD_GET; }

// Any protocol other than SFTP is recorded as FTP.
SInt32 ConnectionKindOf(const RemoteItemSpec& item) {
  return item.GetProtocol() == Protocol::SFTP ? kConnSFTP : kConnFTP;
}

AbstractType TypeOfName(const std::string& name) { return TypeForFilename(name, LazyType("public.data")); }

bool ConformsTo(const AbstractType& type, const char* identifier) {
  return type.ConformsTo(LazyType(identifier).Resolve());
}

bool HasPreferredEditor(const std::string& name) {
  try {
    return TypeOfName(name).GetPreferredEditor().has_value();
  } catch (...) {
    LogCurrentException();
    return false;
  }
}

// True when acting by the item's type would lead nowhere: no preferred editor for an edit, or
// nothing more specific than public.data for a view. A failed view lookup is logged and counts as
// no question, whereas a failed editor lookup counts as no editor and does ask.
bool NeedsQuestion(SInt32 cmd, UInt32 args, const item_rec& item) {
  try {
    if (cmd == CMD_EDIT && (args & kWordEditorByType)) return !HasPreferredEditor(item.name);
    if (cmd == CMD_VIEW && (args & kWordViewByType)) return view_type_for_name(item.name) == "public.data";
  } catch (...) {
    LogCurrentException();
  }
  return false;
}

bool IsImageName(const std::string& name) {
  try {
    return ConformsTo(TypeOfName(name), "public.image");
  } catch (...) {
    LogCurrentException();
    return false;
  }
}

// The first choice of a choice sheet: by the one selected name, else 1.
SInt32 ChoiceForSelection() {
  // Choice 2 is the image editor in the edit sheet and media in the view sheet, so one media test
  // can preselect for both. Rows count from 1.
  item_rec only;
  if (selection_list()->count == 1 && get_item_at_row(selection_list(), 1, &only))
    return is_media_name(only.name) ? 2 : 1;
  return 1;
}

// With a window the name is asked for in a sheet on it, and the answer goes through RunForWindow.
// Without one, the presenter's dialog asks, and its callback returns false when nothing was
// issued, either because the text was turned down with an alert or because an exception was shown.
void AskName(SInt32 cmd, TransferWindow* tw, UInt32 args, const std::string& prompt) {
  auto window = WindowFinder(tw);
  if (tw == nullptr) {
    // Without a connection window the name comes from the dialog.
    if (g_presenter.enter_text)
      g_presenter.enter_text(EnterTextRequest{prompt, [cmd, args](const std::string& text) {
                                                try {
                                                  return issue_command_for_entered_text(cmd, nullptr, args, text);
                                                } catch (...) {
                                                  show_current_exception_alert();
                                                  return false;
                                                }
                                              }});
    return;
  }
  ask_text_sheet(
      tw, "", prompt.c_str(),
      [window, cmd, args](const std::string& text) {
        RunForWindow(window, [&](TransferWindow* w) { issue_command_for_entered_text(cmd, w, args, text); });
      },
      [] {});
}

void ShowNoEditorSheet(TransferWindow* tw) {
  SelectionAlertRequest request;
  request.type = SelectionAlertRequest::kNote;
  request.window = tw;
  request.message = Localize("No image or text editor is available.",
                             "Edit command confirmation sheet when there is no text or image editor: alert text");
  request.explanation =
      Localize("You can choose a text editor and an image editor in the Advanced pane of the Quolt Preferences.",
               "Edit command confirmation sheet when there is no text or image editor: alert explanation text");
  request.default_button = Localize("Cancel", "Alert cancel button");
  request.on_default = [] {};
  ShowAlert(std::move(request));
}

// What an answered choice goes on with: the command again, on the window's
// selection, with the chosen variant's word.
using GoOn = std::function<void(TransferWindow*, SInt32 cmd, UInt32 word)>;

void OnSelection(TransferWindow* w, SInt32 cmd, UInt32 word) { do_command_on_selection(cmd, w, word, false); }

// Takes one of three routes by the editors available: a note with nothing but Cancel when there is
// none, a choice when there are both, and a single offer when there is one. When the file still
// has to be named, the same cases use sheets with a text field, and their answers go to
// issue_command_for_entered_text instead of go.
void ShowEditSheet(TransferWindow* tw, UInt32 args, const GoOn& go = OnSelection) {
  // The finder is asked each time a sheet is built, so a changed editor preference shows up in the
  // next sheet.
  EditorNames editors = g_editor_finder ? g_editor_finder() : EditorNames{};
  auto window = WindowFinder(tw);
  if (!editors.text && !editors.image) {
    ShowNoEditorSheet(tw);
    return;
  }
  // Edit New File always names its file.
  if (!(args & (kWordAskForName | kWordEditNewFile))) {
    if (editors.text && editors.image) {
      SelectionChoiceRequest request;
      request.sheet = "Edit With Sheet";
      request.window = tw;
      request.choice = ChoiceForSelection();
      request.choice_titles[0] = *editors.text;
      request.choice_titles[1] = *editors.image;
      request.ok = [window, go](SInt32 choice, const std::string&) {
        RunForWindow(window, [&](TransferWindow* w) {
          // The word holds nothing but the chosen editor. Passing args on would bring
          // kWordEditorByType back, and NeedsQuestion could then raise the same sheet again.
          go(w, CMD_EDIT, choice == 2 ? UInt32(kWordImageEditor) : 0u);
        });
      };
      ShowChoice(std::move(request));
      return;
    }
    // Neither and both have been dealt with above, so exactly one editor exists here and the
    // dereference below has a value.
    bool image_only = !editors.text;
    const std::string& name = image_only ? *editors.image : *editors.text;
    SelectionAlertRequest request;
    request.type = SelectionAlertRequest::kNote;
    request.window = tw;
    if (image_only) {
      request.message = Fill(Localize("No text editor is available. Do you want to edit the selected items with %1%?",
                                      "Edit command confirmation sheet when there is no text editor: alert text; %1% = "
                                      "image editor name"),
                             name);
      request.explanation =
          Localize("You can choose a text editor in the Advanced pane of the Quolt Preferences.",
                   "Edit command confirmation sheet when there is no text editor: alert explanation text");
      request.default_button = Fill(
          Localize(
              "Edit with %1%",
              "Edit command confirmation sheet when there is no text editor: Edit button; %1% = image editor name"),
          name);
    } else {
      request.message = Fill(Localize("No image editor is available. Do you want to edit the selected items with %1%?",
                                      "Edit command confirmation sheet when there is no image editor: alert text; %1% "
                                      "= text editor name"),
                             name);
      request.explanation =
          Localize("You can choose an image editor in the Advanced pane of the Quolt Preferences.",
                   "Edit command confirmation sheet when there is no image editor: alert explanation text");
      request.default_button = Fill(
          Localize(
              "Edit with %1%",
              "Edit command confirmation sheet when there is no image editor: Edit button; %1% = text editor name"),
          name);
    }
    request.cancel_button = Localize("Cancel", "Alert cancel button");
    request.on_default = [window, image_only, go] {
      RunForWindow(window, [&](TransferWindow* w) {
        go(w, CMD_EDIT, image_only ? UInt32(kWordImageEditor) : 0u);
      });
    };
    ShowAlert(std::move(request));
    return;
  }

  // A named file, new with 0x1.
  UInt32 word = args & ~UInt32(kWordEditorByType);
  std::optional<std::string> caption;
  if (args & kWordEditNewFile) caption = Localize("Edit new file:", "Edit new file sheet caption");
  SelectionChoiceRequest request;
  request.window = tw;
  request.caption = caption;
  if (editors.text && editors.image) {
    request.sheet = "Edit File With Sheet";
    request.choice_titles[0] = *editors.text;
    request.choice_titles[1] = *editors.image;
    // The choice follows the name as given: one whose type conforms to public.image selects 2,
    // another selects 1. If the type lookup fails, the answer is 1.
    request.choice_for_name = [](const std::string& name) { return IsImageName(name) ? 2 : 1; };
    request.ok = [window, word](SInt32 choice, const std::string& text) {
      RunForWindow(window, [&](TransferWindow* w) {
        issue_command_for_entered_text(CMD_EDIT, w, word | (choice == 2 ? UInt32(kWordImageEditor) : 0u), text);
      });
    };
  } else {
    bool image_only = !editors.text;
    request.sheet = "Edit File With One Editor Sheet";
    request.explanation =
        image_only ? Localize(
                         "No text editor is available. You can choose one in the Advanced pane of the Quolt "
                         "Preferences.",
                         "Edit New File command confirmation sheet when there is no text editor: alert text")
                   : Localize(
                         "No image editor is available. You can choose one in the Advanced pane of the Quolt "
                         "Preferences.",
                         "Edit New File command confirmation sheet when there is no image editor: alert text");
    request.ok_title = image_only ? *editors.image : *editors.text;
    request.auto_size = true;
    // This sheet offers a single editor, so the choice number is ignored and the editor was
    // settled when the sheet was built.
    request.ok = [window, word, image_only](SInt32, const std::string& text) {
      RunForWindow(window, [&](TransferWindow* w) {
        issue_command_for_entered_text(CMD_EDIT, w, word | (image_only ? UInt32(kWordImageEditor) : 0u), text);
      });
    };
  }
  ShowChoice(std::move(request));
}

// Words the question from the shared list as the caller left it. One item is named, as folder or
// file; an empty list, several items or an unreadable row get the general wording. An item whose
// code is not kItemFolder, including an unknown one, is called a file.
void ShowDeleteSheet(TransferWindow* tw) {
  SelectionAlertRequest request;
  request.type = SelectionAlertRequest::kCaution;
  request.window = tw;
  item_rec only;
  if (selection_list()->count == 1 && get_item_at_row(selection_list(), 1, &only)) {
    if (only.code == kItemFolder) {
      request.message = Fill(Localize("Are you sure you want to delete the folder \"%1%\" and all its contents?",
                                      "Delete confirmation sheet for one folder: alert text; %1% = folder name"),
                             only.name);
      request.explanation = Localize(
          "This action cannot be undone. The folder and its contents will be permanently deleted from the server.",
          "Delete confirmation sheet for one folder: alert explanation text; %1% = folder name");
    } else {
      request.message = Fill(Localize("Are you sure you want to delete the file \"%1%\"?",
                                      "Delete confirmation sheet for one file: alert text; %1% = file name"),
                             only.name);
      request.explanation =
          Localize("This action cannot be undone. The file will be permanently deleted from the server.",
                   "Delete confirmation sheet for one file: alert explanation text; %1% = file name");
    }
  } else {
    request.message = Localize("Are you sure you want to delete the selected items?",
                               "Delete confirmation sheet for zero or multiple items: alert text");
    request.explanation = Localize(
        "This action cannot be undone. The selected items and their contents will be permanently deleted from the "
        "server.",
        "Delete confirmation sheet for zero or multiple items: alert explanation text");
  }
  request.default_button = Localize("Delete", "Delete confirmation sheet: delete button");
  request.cancel_button = Localize("Cancel", "Alert cancel button");
  auto window = WindowFinder(tw);
  // The selection is read again when Delete is pressed.
  request.on_default = [window] {
    // kWordDeleteConfirmed is what gets past the test in do_command_on_selection; without it,
    // pressing Delete would bring up this sheet again.
    RunForWindow(window,
                 [](TransferWindow* w) { do_command_on_selection(CMD_DELETE, w, kWordDeleteConfirmed, false); });
  };
  ShowAlert(std::move(request));
}

// For items known by name alone, not from a listing. Size -1 keeps "not known" apart from a real
// length of 0, and callers set the code when they know the item is a folder.
item_rec FreshItem() {
  item_rec item;
  init_item(&item);
  item.size = -1;
  item.code = kItemUnknown;
  return item;
}

// Turns a status into an exception so that callers inside RunForWindow or the name dialog need no
// status checks: their catch blocks show the failure.
void IssueOrThrow(SInt32 cmd, TransferWindow* tw, const char* url, const RecordList* list, UInt32 args) {
  OSErr status = issue_command(cmd, tw, url, list, nullptr, args, nullptr, nullptr, nullptr, false);
  if (status != 0) ThrowWithReport(OSError(status));
}

}  // namespace

RecordList* selection_list() {
  // Made on the first call and kept for the life of the program. Every caller gets the same list,
  // so its contents hold just until the next command refills it; a callback that runs later must
  // not count on finding its items there.
  static RecordList* list = [] {
    RecordList* made = nullptr;
    new_item_list(&made);
    return made;
  }();
  return list;
}

SelectionSheetPresenter SetSelectionSheetPresenter(SelectionSheetPresenter presenter) {
  SelectionSheetPresenter previous = std::move(g_presenter);
  g_presenter = std::move(presenter);
  return previous;
}

// Returns the former finder so a caller can put it back. An empty finder restores RegistryEditors
// and does not leave the sheets without a source of names.
EditorFinder SetEditorFinder(EditorFinder finder) {
  EditorFinder previous = std::move(g_editor_finder);
  g_editor_finder = finder ? std::move(finder) : EditorFinder(RegistryEditors);
  return previous;
}

// Issues at once when the list has items, nothing is left to ask and a delete has been confirmed;
// otherwise it hands over to the sheet. A null window leaves the list empty and so also ends at
// the sheet.
void do_command_on_selection(SInt32 cmd, TransferWindow* window, UInt32 args, bool ask) {
  RecordList* list = selection_list();
  clear_item_list(list);
  if (window != nullptr) selected_items_to_list(window, list);
  bool question = false;
  item_rec item;
  // Stops at the first item that needs a question, because one sheet covers the whole selection.
  // With three files edited by type and no editor for the second, row 3 is not looked at and
  // nothing is issued before the answer.
  for (SInt32 row = 1; row <= list->count && !question; ++row)
    if (get_item_at_row(list, row, &item)) question = NeedsQuestion(cmd, args, item);
  if (!question && !ask && list->count > 0 && (cmd != CMD_DELETE || (args & kWordDeleteConfirmed))) {
    // Names from a listing go on as plain names: none of them is read as a URL.
    IssueOrThrow(cmd, window, nullptr, list, args);
    return;
  }
  show_command_sheet(cmd, window, args);
}

namespace {
void ShowCommandSheet(SInt32 cmd, TransferWindow* window, UInt32 args, const GoOn& go);
}  // namespace

// Issues one command per URL, since each may name a different server or folder. A URL without a
// needed name ends the loop with an alert; commands for the URLs before it have been issued by
// then.
void do_command_on_shortcuts(SInt32 cmd, const std::vector<std::string>& urls, UInt32 args, bool ask) {
  for (const std::string& url : urls) {
    RemoteItemSpec spec(url, MakeEncodingList(kCFStringEncodingUTF8));
    std::string name = spec.GetName();
    if (name.empty() && !NeedsNoFilename(cmd)) {
      ShowNoFilenameAlert();
      return;
    }
    RecordList* list = selection_list();
    clear_item_list(list);
    item_rec record = FreshItem();
    std::snprintf(record.name, sizeof record.name, "%s", name.c_str());
    // The URL may say that the item is a folder; if it does not, the kind stays unknown and is not
    // assumed to be a file.
    record.code = spec.GetInfo().IsFolder().value_or(false) ? kItemFolder : kItemUnknown;
    record.conn_kind = UInt8(ConnectionKindOf(spec));
    record.protect = 1;
    append_item(list, &record, nullptr);
    // Splits the place from the item: for a path /pub/a.txt, the record holds a.txt and the URL
    // sent with it is that of /pub. A location without a parent is sent as it is.
    if (std::optional<RemoteItemSpec> parent = spec.GetParentSpec()) spec = *parent;
    // The sheet appears at the first URL and stands for all of them, with any preselected choice
    // taken from that first item. The view and edit answers call this function again with a copy
    // of the whole vector and ask false, so the loop starts over and issues without asking.
    if (ask) {
      // No connection window holds the shortcuts' items: the answer goes
      // on with the shortcuts themselves.
      ShowCommandSheet(cmd, nullptr, args, [urls](TransferWindow*, SInt32 chosen_cmd, UInt32 word) {
        do_command_on_shortcuts(chosen_cmd, urls, word, false);
      });
      return;
    }
    std::string target = spec.GetURL(kCFStringEncodingUTF8, true, false);
    IssueOrThrow(cmd, nullptr, target.c_str(), list, args);
  }
}

void show_command_sheet(SInt32 cmd, TransferWindow* window, UInt32 args) {
  ShowCommandSheet(cmd, window, args, OnSelection);
}

namespace {

// The go callback serves the view and edit sheets that ask about items already chosen. Sheets that
// ask for a name issue the command from the text itself. A command without a case here shows
// nothing and does nothing.
void ShowCommandSheet(SInt32 cmd, TransferWindow* window, UInt32 args, const GoOn& go) {
  switch (cmd) {
    case CMD_GET:
      if (window != nullptr)
        AskName(cmd, window, args, Localize("Get item named:", "Get Other... sheet: prompt text"));
      else
        AskName(cmd, nullptr, args, Localize("Get items at URL:", "Get items URL prompt"));
      return;
    case CMD_VIEW: {
      auto finder = WindowFinder(window);
      SelectionChoiceRequest request;
      request.window = window;
      // Without kWordAskForName the items are known and the sheet asks just how to view them; with
      // it, the sheet also takes a name.
      if (!(args & kWordAskForName)) {
        request.sheet = "View As Sheet";
        request.choice = ChoiceForSelection();
        request.ok = [finder, go](SInt32 choice, const std::string&) {
          RunForWindow(finder, [&](TransferWindow* w) {
            // The word is built anew, without kWordViewByType. For choice 1 it is 0, so
            // NeedsQuestion returns false on the second pass and the command is issued.
            go(w, CMD_VIEW, choice == 2 ? UInt32(kWordViewAsMedia) : 0u);
          });
        };
      } else {
        request.sheet = "View File As Sheet";
        request.choice_for_name = [](const std::string& name) { return is_media_name(name) ? 2 : 1; };
        request.ok = [finder](SInt32 choice, const std::string& text) {
          RunForWindow(finder, [&](TransferWindow* w) {
            issue_command_for_entered_text(CMD_VIEW, w, choice == 2 ? UInt32(kWordViewAsMedia) : 0u, text);
          });
        };
      }
      ShowChoice(std::move(request));
      return;
    }
    case CMD_DELETE:
      if (args & kWordAskForName)
        AskName(cmd, window, args, Localize("Delete the file named:", "Delete Other... sheet: prompt text"));
      else
        ShowDeleteSheet(window);
      return;
    case CMD_GET_INFO:
      AskName(cmd, window, args, Localize("Get info for:", "Get Info for Other... sheet: prompt text"));
      return;
    case CMD_EDIT: ShowEditSheet(window, args, go); return;
    default: return;
  }
}

}  // namespace

// Reads the text as a URL first, then as one of the special folder names, and last as a plain name
// on the window's connection. Returns true once the command is issued and false after showing an
// alert of its own; other failures are thrown, so callers need a catch.
bool issue_command_for_entered_text(SInt32 cmd, TransferWindow* window, UInt32 args, const std::string& text) {
  // A window that is not connected counts as no window, so the text must then be a full URL.
  TransferWindow* connection = window != nullptr && window->quolt_state != NOT_CONNECTED ? window : nullptr;
  item_rec record = FreshItem();
  std::optional<RemoteItemSpec> location = RemoteItemSpec::TryParseURL(text, MakeEncodingList(kCFStringEncodingUTF8));
  if (location) {
    record.conn_kind = UInt8(ConnectionKindOf(*location));
    record.protect = 1;
  } else if (connection != nullptr) {
    record.conn_kind = UInt8(connection->conn_kind);
    record.protect = connection->protect;
    // ".", ".." and "/" name folders of a Unix-like server's tree.
    if (cmd == CMD_GET && connection->gftp && connection->gftp->unix_like_server() &&
        connection->gftp->supports_unix_listing() && (text == "." || text == ".." || text == "/")) {
      // Starts from the folder the window shows. With /pub/docs listed, "." is that folder, ".."
      // is /pub and "/" is the root. The result is then split like a typed URL, so "." becomes the
      // item docs with the URL of /pub.
      RemoteItemSpec listed = ItemAccessSpecForTransferWindowLocation(connection, true).GetRemoteItemSpec();
      if (text == ".") {
        location = listed;
      } else if (text == "..") {
        location = listed.GetParentSpec();
        if (!location) {
          show_note_alert(connection, Localize("Error: the current folder does not have a parent folder.",
                                               ".. entered in Get Other dialog when no parent exists error message"));
          return false;
        }
      } else {
        location = RemoteItemSpec(listed, "/");
      }
    }
  }
  if (!location && connection == nullptr) {
    // Without a connection only a URL will do; its parse error says why not.
    RemoteItemSpec strict;
    RemoteItemSpec::ParseURLOrThrow(text, MakeEncodingList(kCFStringEncodingUTF8), strict);
    location = strict;
  }
  std::string url;
  if (location) {
    // The place names the connection; the window's own is not used.
    connection = nullptr;
    std::string name = location->GetName();
    if (name.empty() && !NeedsNoFilename(cmd)) {
      ShowNoFilenameAlert();
      return false;
    }
    // The field also has to hold the terminating zero, so a name exactly as long as the field is
    // refused; the longest that passes is one byte shorter.
    if (name.size() >= sizeof record.name) ThrowWithReport(OSError(paramErr));
    std::snprintf(record.name, sizeof record.name, "%s", name.c_str());
    std::optional<RemoteItemSpec> parent = location->GetParentSpec();
    // A root has no parent, so its own URL is sent, along with an empty name for the commands that
    // allow one.
    url = (parent ? *parent : *location).GetURL(kCFStringEncodingUTF8, true, false);
  } else {
    // A cut name would name another item.
    if (text.size() >= sizeof record.name) ThrowWithReport(OSError(paramErr));
    std::snprintf(record.name, sizeof record.name, "%s", text.c_str());
  }
  RecordList* list = selection_list();
  clear_item_list(list);
  append_item(list, &record, nullptr);
  // The place is given by either the URL or the connection, not both: a location cleared
  // connection above, and a plain name leaves url empty, which is passed as null.
  IssueOrThrow(cmd, connection, url.empty() ? nullptr : url.c_str(), list, args);
  return true;
}

// A count above 1 decides the wording whatever kind and name say. For a single item, kItemFolder
// asks about a folder, 2 and kItemFile about a file, and any other kind just names the item.
bool confirm_delete(SInt16 count, SInt16 kind, const std::string& name) {
  std::string question;
  if (count > 1)
    question = Localize("Are you sure you want to delete the selected items?", "Confirm deleting multiple items");
  else if (kind == kItemFolder)
    question = Fill(Localize("Are you sure you want to delete the folder \"%1%\"?",
                             "Confirm deleting folder message; %1% is folder name"),
                    name);
  else if (kind == 2 || kind == kItemFile)
    question = Fill(Localize("Are you sure you want to delete the file \"%1%\"?",
                             "Confirm deleting file message; %1% is file name"),
                    name);
  else
    question = Fill(
        Localize("Are you sure you want to delete \"%s\"?", "Confirm deleting item prompt; %1% is item name"), name);
  // Without a confirm function the answer is no, so a missing presenter never approves a delete.
  return g_presenter.confirm ? g_presenter.confirm(question) : false;
}

void toggle_encryption(TransferWindow* tw) {
  // Stays an error unless the window is idle, so asking for the change during another command ends
  // in the alert below.
  OSErr status = paramErr;
  if (tw->quolt_state == IDLE) {
    // Asks for the opposite of the present state: 1 when the data channel is not private, 0 when
    // it is. A window without a protocol object also sends 0.
    UInt32 word = tw->gftp && !tw->gftp->data_private() ? 1 : 0;
    status = issue_command(CMD_ENCRYPTION, tw, nullptr, nullptr, nullptr, word, nullptr, nullptr, nullptr, false);
  }
  if (status == 0) return;
  bring_window_forward(tw);
  try {
    // Thrown and caught at once because show_exception_alert takes no status and shows the
    // exception being handled.
    ThrowWithReport(OSError(status));
  } catch (...) {
    show_exception_alert(tw);
  }
}

namespace {

// The editor the user chose for the kind: of images (0x2), of the item's
// own kind (0x20), else of text.
std::optional<ApplicationRef> EditorFor(const std::string& name, UInt32 word, bool by_kind) {
  try {
    // The image bit is tested first and wins over the by-type bit. With neither bit, or with
    // by_kind false and no image bit, the text editor is used whatever the name.
    if (word & kWordImageEditor) return LazyType("public.image").Resolve().GetPreferredEditor();
    if (by_kind && (word & kWordEditorByType)) return TypeOfName(name).GetPreferredEditor();
    return LazyType("public.text").Resolve().GetPreferredEditor();
  } catch (...) {
    LogCurrentException();
    return std::nullopt;
  }
}

// Where the window's item of that name lives, with the window's kind of
// connection put into the item; the URL keeps the password so that the
// saves reach the same account without asking.
std::string WindowItemURL(TransferWindow* tw, item_rec& item) {
  // The item is changed as well as read: callers pass it on to add_edited_file, which needs the
  // connection kind and protection that go with the returned URL.
  item.conn_kind = UInt8(tw->conn_kind);
  item.protect = tw->protect;
  return ItemAccessSpecForTransferWindowItem(tw, item.name, false, true)
      .GetRemoteItemSpec()
      .GetURL(kCFStringEncodingUTF8, true, false);
}

// An editor made for a terminal (vim, nano), on a desktop with no terminal
// program: the person learns which editor it is and what to choose
// instead, and the status counts as reported (-128). Nothing is watched.
OSErr EditorNotStarted(TransferWindow* tw, OSStatus status, ApplicationRef& editor) {
  // Other errors go back unchanged for the caller to report. Without a window there is nowhere to
  // show the explanation, so the terminal error is returned as it is too.
  if (status != kLSNoTerminalErr || tw == nullptr) return OSErr(status);
  const std::string text =
      Fill(Localize("\"%1%\" needs a terminal program: you can choose an editor that opens a window of its own in "
                    "the Advanced pane of the Quolt Preferences.",
                    "Edit failure when the editor needs a terminal and there is none, after the error's own text "
                    "(which says so); %1% = editor name"),
           editor.GetName());
  report_conn_error(tw, SInt16(status), text.c_str(), false, false);
  return OSErr(kUserCancelled);
}

}  // namespace

// Works out the URL and the editor before starting anything, so a failure in either leaves no
// editor running. The file is registered after the launch succeeds, so one that no editor opened
// is not recorded as being edited.
OSErr open_file_to_edit(TransferWindow* tw, const FSSpec& file, UInt32 command_word) {
  item_rec item = tw->cur_name;
  std::string url;
  try {
    url = WindowItemURL(tw, item);
  } catch (...) {
    return OSErr(LogCurrentExceptionAndGetStatus());
  }
  std::optional<ApplicationRef> editor = EditorFor(item.name, command_word, true);
  if (!editor) return -10814;
  if (OSStatus opened = launchEditor(&file, *editor, url.c_str()); opened != noErr) {
    transcript_printf("openArbitraryFile returns %d\n", int(opened));
    return EditorNotStarted(tw, opened, *editor);
  }
  if (OSErr added = add_edited_file(item, url.c_str(), file, command_word); added != noErr) {
    transcript_printf("save_edit_info returns %d\n", int(added));
    return added;
  }
  return noErr;
}

void install_edit_hooks() {
  DownloadStateHooks& hooks = download_state_hooks();
  auto earlier = hooks.open_downloaded_file;
  hooks.open_downloaded_file = [earlier](TransferWindow* tw, const FSSpec& file, UInt32 command_word) -> OSErr {
    // Downloads meant for viewing go to the handler that was in place before; the rest are opened
    // for editing. That handler is captured at installation, so a viewing handler must be set
    // before this function runs. With none, a view gets -10814, the same status as a missing
    // editor.
    if (command_word & (kWordViewAsMedia | kWordViewByType))
      return earlier ? earlier(tw, file, command_word) : OSErr(-10814);
    return open_file_to_edit(tw, file, command_word);
  };
}

// Creates and opens the files row by row and returns at the first failure, leaving the earlier
// ones open and registered. A null or empty list gives noErr.
OSErr edit_new_files(TransferWindow* tw, const ItemAccessSpec* spec, const RecordList* list, UInt32 args) {
  item_rec item;
  for (SInt32 row = 1; list != nullptr && row <= list->count; ++row) {
    if (!get_item_at_row(list, row, &item)) continue;
    // The local name of "." or ".." is made usable, but on the server they
    // name no new file.
    if (std::strcmp(item.name, ".") == 0 || std::strcmp(item.name, "..") == 0) return bdNamErr;
    // The local name may differ from the server's, so it is used for the temporary file alone; the
    // URLs below are built from item.name.
    std::string local = serverNameToLocalName(item.name, tw != nullptr ? window_server_type(tw) : 0);
    FSSpec file{};
    std::string url;
    try {
      FSVolumeRefNum volume = 0;
      SInt32 folder_id = 0;
      OSErr status = chooseTemporaryFolder(local.c_str(), &volume, &folder_id);
      if (status != noErr) return status;
      // The files layer refuses names that are no single item of the folder.
      Utilities::FileRef folder(volume, folder_id, false);
      Utilities::FileRef created = folder.CreateFile(local);
      // Being somewhere inside the folder is not enough: a file at folder/sub/a.txt passes
      // IsInside but has another parent, and is refused.
      if (!created.IsInside(folder) || created.GetParent().GetPath() != folder.GetPath()) return bdNamErr;
      file = created.GetFSSpec();
      // The window takes precedence over spec for the place. The spec branch leaves the item's
      // connection kind and protection as the list gave them.
      if (tw != nullptr) {
        url = WindowItemURL(tw, item);
      } else if (spec != nullptr) {
        url = RemoteItemSpec(spec->GetRemoteItemSpec(), item.name).GetURL(kCFStringEncodingUTF8, true, false);
      } else {
        return paramErr;
      }
    } catch (const NumericError& error) {
      // Exceptions that carry a number become the returned status; other types pass on to the
      // caller.
      return OSErr(error.Number());
    }
    // A cut URL would name another item.
    if (url.size() >= 512) return paramErr;
    EditorNames editors = g_editor_finder ? g_editor_finder() : EditorNames{};
    bool image = (args & kWordImageEditor) != 0;
    // The finder is asked before EditorFor, so one set through SetEditorFinder can report that
    // there is no editor even where the type registry would name one.
    if (!(image ? editors.image : editors.text)) return -10814;
    // Passing false leaves out the lookup by the name's type: a new file opens in the image or the
    // text editor, as the image bit says.
    std::optional<ApplicationRef> editor = EditorFor(item.name, args, false);
    if (!editor) return -10814;
    if (OSStatus opened = launchEditor(&file, *editor, url.c_str()); opened != noErr)
      return EditorNotStarted(tw, opened, *editor);
    if (OSErr added = add_edited_file(item, url.c_str(), file, args); added != noErr) return added;
  }
  return noErr;
}
