// The menu and toolbar commands that act on the selected items (Get, View,
// Edit, Delete, Get Info and their Other forms): they collect the selection
// of a connection window or of the shortcuts window, decide whether a
// question or choice comes first, and either issue the command or show a
// sheet whose OK issues it. Typed names and URLs for these commands also
// come through here. The engine stands below the windows: the sheets are
// shown by a presenter that the windows install.
#pragma once

#include "engine/TransferWindow.h"
#include "remote/ItemAccessSpec.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The one selection list of the application, refilled for every command.
RecordList* selection_list();

// Acts on the connection window's selection (its rows in order). With ask,
// or when the command needs a question first (a Delete without 0x80, an
// Edit by type whose name has no editor, a View by type of a name of no
// known type), the command's sheet is shown instead. A refusal of the
// command layer is thrown as an OSError.
void do_command_on_selection(SInt32 cmd, TransferWindow* window, UInt32 args, bool ask);
// The same for the shortcuts window: one command per selected shortcut's
// URL, in row order, issued at the shortcut's parent folder. A URL without
// a file name stops with the no-filename alert for the commands that need
// one. URLs that do not parse throw RemoteItemSpec::URLParseError.
void do_command_on_shortcuts(SInt32 cmd, const std::vector<std::string>& urls, UInt32 args, bool ask);

// The sheet or dialog of the command (CMD_GET, CMD_VIEW, CMD_DELETE,
// CMD_EDIT, CMD_GET_INFO) on the window, or without one (null) the
// application-wide forms; other codes show nothing.
void show_command_sheet(SInt32 cmd, TransferWindow* window, UInt32 args);

// A typed name or URL for the command. True when the command was issued;
// false after an error alert. A text that is neither usable with the
// window's connection nor a URL throws RemoteItemSpec::URLParseError; a
// refusal of the command layer throws an OSError.
bool issue_command_for_entered_text(SInt32 cmd, TransferWindow* window, UInt32 args, const std::string& text);

// The modal question asked before a Delete that came another way; the
// answer (true: delete). kind is the item's code when count is 1.
bool confirm_delete(SInt16 count, SInt16 kind, const std::string& name);

// Switches the protection of the data connection of an idle window; -50
// outside IDLE. Failures are shown in the window's error alert.
void toggle_encryption(TransferWindow* tw);

// Creates each named file of the list empty in a temporary folder and hands
// it to the text editor (the image editor with 0x2), which puts it on the
// server when it saves: "Edit New File" of a file that the server does not
// have. The window, or without one the spec, names the server. Names pass
// the local-name rules of the files layer, so each file stays inside its
// folder. The first failure (-10814 without the editor).
OSErr edit_new_files(TransferWindow* tw, const ItemAccessSpec* spec, const RecordList* list, UInt32 args);

// Hands a file downloaded for an edit to its editor: the image editor with
// 0x2, the editor of the item's kind with 0x20, else the text editor; each
// save of it then goes back to the window's current item. 0, -10814 when
// there is no such editor, or the launch's status.
OSErr open_file_to_edit(TransferWindow* tw, const FSSpec& file, UInt32 command_word);
// Makes open_file_to_edit the way the program opens a finished edit
// download (views as media stay with whoever opens them). Once at start-up.
void install_edit_hooks();

// ---- What the windows show -------------------------------------------------

// A standard alert sheet on the window (null: the application's front).
struct SelectionAlertRequest {
  enum Type { kCaution, kNote } type = kNote;
  TransferWindow* window = nullptr;
  std::string message;
  std::string explanation;
  std::string default_button;  // empty: "OK"
  std::optional<std::string> cancel_button;
  std::function<void()> on_default;  // the sheet is hidden first
};

// One of the choice sheets of the nib "Quolt". Control 100 is the choice
// (1 or 2), 99 the name field, 101 the OK button of a name field, 98 the
// caption and 97 the explanation.
struct SelectionChoiceRequest {
  std::string sheet;  // "View As Sheet", "Edit File With One Editor Sheet", ...
  TransferWindow* window = nullptr;
  SInt32 choice = 1;
  // The two choices' titles are formats in the nib: %1% becomes the text.
  std::optional<std::string> choice_titles[2];
  bool second_choice_enabled = true;
  std::optional<std::string> caption;      // 98
  std::optional<std::string> explanation;  // 97
  std::optional<std::string> ok_title;     // a format filled with this text
  bool auto_size = false;
  // Sheets with a name field: the choice that the typed name asks for.
  std::function<SInt32(const std::string& name)> choice_for_name;
  // The sheet is hidden first; text is the name field's (empty without one).
  std::function<void(SInt32 choice, const std::string& text)> ok;
};

// The application-modal "Enter Text Dialog". ok answers whether the dialog
// may close; it stays up for a correction otherwise.
struct EnterTextRequest {
  std::string prompt;
  std::function<bool(const std::string& text)> ok;
};

struct SelectionSheetPresenter {
  std::function<void(SelectionAlertRequest)> alert;
  std::function<void(SelectionChoiceRequest)> choice;
  std::function<void(EnterTextRequest)> enter_text;
  // A modal OK/Cancel question; true for OK.
  std::function<bool(const std::string& question)> confirm;
};
// Until the windows install one, sheets cannot be shown and count as
// cancelled; confirm_delete answers false.
SelectionSheetPresenter SetSelectionSheetPresenter(SelectionSheetPresenter presenter);

// The display names of the preferred editors of "public.text" and
// "public.image"; each may be missing. The default reads the type
// registry.
struct EditorNames {
  std::optional<std::string> text;
  std::optional<std::string> image;
};
using EditorFinder = std::function<EditorNames()>;
EditorFinder SetEditorFinder(EditorFinder finder);
