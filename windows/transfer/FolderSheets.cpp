/*
 * Runs two sheets on a transfer window, one to go to a folder and one to make a folder. Both use
 * the same nib sheet: LongNameSheet builds it, and Run fills the field, shows the sheet and hands
 * over the action for OK, which reads the field again. Going to a folder remembers the text on the
 * parent window for the next sheet; making one issues a command with a single-item list.
 */
#include "windows/transfer/FolderSheets.h"

#include "core/Errors.h"
#include "core/LocalizedText.h"
#include "core/TextEncodings.h"
#include "engine/Commands.h"
#include "engine/OpenTyped.h"
#include "net/ItemRecords.h"
#include "net/protocol.h"
#include "prefs/Preferences.h"
#include "remote/RemoteItemSpec.h"
#include "ui/Control.h"
#include "ui/DataTag.h"
#include "ui/EngineControls.h"
#include "ui/IBNib.h"
#include "ui/SheetRunner.h"
#include "windows/transfer/TextSheets.h"
#include "windows/transfer/TransferWindowObject.h"

#include <cstdio>
#include <optional>
#include <string>

namespace {

Utilities::ControlRef Control(const Utilities::WindowRef& sheet, SInt32 number) {
  return sheet.GetControlByID(Utilities::ControlID(number));
}

// Throws for a null window or one without a TransferWindowObject, so both sheets stop here before
// anything is built.
Utilities::WindowRef ParentOf(TransferWindow* tw) {
  auto* object = tw != nullptr ? dynamic_cast<TransferWindowObject*>(tw->window.get()) : nullptr;
  if (object == nullptr) throw OSError(errInvalidWindowRef);
  return object->nib_window;
}

Utilities::WindowPropertyTag<std::string> RememberedFolder(const Utilities::WindowRef& window) {
  return Utilities::WindowPropertyTag<std::string>(window, Utilities::kApplicationPropertyCreator, kGotoFolderTag);
}

// Without a gftp the answer is no, and the sheets start as for other servers.
bool IsVMSServer(const TransferWindow* tw) { return tw->gftp && tw->gftp->server_type() == kServerVMS; }

// What the window remembers of a go-to text: a URL's password stays out,
// as it would show in the next sheet.
std::string TextToRemember(const std::string& text) {
  std::optional<RemoteItemSpec> spec =
      RemoteItemSpec::TryParseURL(text, MakeEncodingList(CFStringEncoding(PreferredEncoding.Get())));
  // Only a URL with a non-empty password is rewritten; other text, such as a plain path, is kept
  // exactly as typed.
  if (spec && spec->GetPassword() && !spec->GetPassword()->empty())
    return spec->GetURL(kCFStringEncodingUTF8, false, false);
  return text;
}

void goto_folder_ok(TransferWindow* tw, const Utilities::WindowRef& sheet) {
  const std::string text = Control(sheet, kTextSheetField).GetText();
  // Remembered before opening, so the text is offered again even when opening fails; the open
  // itself gets the full text, password included.
  RememberedFolder(ParentOf(tw)).Set(TextToRemember(text));
  open_path_or_url(tw, text, false, false, false);
}

void new_folder_ok(TransferWindow* tw, const Utilities::WindowRef& sheet) {
  const std::string name = Control(sheet, kTextSheetField).GetText();
  // The sheet refuses longer names: a cut name would be another folder.
  if (name.size() > kLongestItemName) throw OSError(paramErr);
  item_rec item;
  init_item(&item);
  std::snprintf(item.name, sizeof item.name, "%s", name.c_str());
  item.code = kItemFolder;
  item.conn_kind = UInt8(tw->conn_kind & 0xFF);
  // 1 only when control and data connections are both private; one alone, or no gftp, gives 0.
  item.protect = tw->gftp && tw->gftp->control_private() && tw->gftp->data_private() ? 1 : 0;
  // The list is shared, so entries left by an earlier command must go first, or they would be sent
  // along with the new folder.
  clear_item_list(shared_name_list);
  append_item(shared_name_list, &item, nullptr);
  OSErr status =
      issue_command(CMD_MAKE_FOLDER, tw, nullptr, shared_name_list, nullptr, 0, nullptr, nullptr, nullptr, false);
  if (status != 0) throw OSError(status);
}

// The long-name sheet with its caption, its field bound to OK and its
// refusal of names the records cannot hold.
Utilities::Window LongNameSheet(const std::string& caption) {
  Utilities::Window sheet = IBNib("Quolt").CreateWindow("Enter Long Name Sheet");
  Control(sheet, kTextSheetCaption).SetText(caption);
  Control(sheet, kTextSheetRefusal).Hide();
  return sheet;
}

// Shows the sheet with the field's first text and selection (start, end;
// none keeps the nib's), set once the sheet is up, as showing it moves the
// focus into the field.
void Run(TransferWindow* tw, const Utilities::WindowRef& parent, Utilities::Window sheet, SheetAction ok,
         const std::optional<std::string>& text, SInt16 start, SInt16 end) {
  // Taken before the sheet is moved away below, as the last line still needs a way to the window.
  Utilities::WindowRef shown = sheet;
  Utilities::ControlRef field = Control(sheet, kTextSheetField);
  if (text) field.SetText(*text);
  bind_button_to_text_field(field, Control(sheet, kTextSheetOK));
  run_transfer_sheet(tw, parent, std::move(sheet), std::move(ok), no_sheet_action());
  if (text) field.SetTextSelection(start, end, true);
  refuse_text_longer_than(shown, kTextSheetField, kLongestItemName);
}

}  // namespace

void goto_folder_sheet(TransferWindow* tw) {
  Utilities::WindowRef parent = ParentOf(tw);
  Utilities::Window sheet = LongNameSheet(Localize("Go to the folder:", "Go to folder sheet: sheet caption"));
  // The remembered text wins over the VMS start text and is selected from 0 to 32767, in effect
  // whole, so that typing replaces it.
  if (std::optional<std::string> remembered = RememberedFolder(parent).Get())
    Run(tw, parent, std::move(sheet), goto_folder_ok, *remembered, 0, 32767);
  else if (IsVMSServer(tw))
    // The caret between "." and "]".
    Run(tw, parent, std::move(sheet), goto_folder_ok,
        Localize("[.]", "Go to folder sheet: initial directory name for VMS servers"), 2, 2);
  else
    Run(tw, parent, std::move(sheet), goto_folder_ok, std::nullopt, 0, 0);
}

void new_folder_sheet(TransferWindow* tw) {
  Utilities::WindowRef parent = ParentOf(tw);
  Utilities::Window sheet =
      LongNameSheet(Localize("Enter a name for the new folder:", "Create folder sheet: sheet caption"));
  std::optional<std::string> text;
  if (IsVMSServer(tw)) text = Localize("[.]", "Create folder sheet: initial new folder name for VMS servers");
  // The caret goes after the second character of "[.]", inside the bracket, so a translation must
  // keep two characters before it. For other servers there is no text and Run ignores the 2, 2.
  Run(tw, parent, std::move(sheet), new_folder_ok, text, 2, 2);
}
