/*
 * Runs the sheet that sends typed FTP commands, a server search or a umask. send_commands_sheet
 * ties each radio button to its field in both directions: typing turns the field's mode on, and
 * turning a mode on focuses its field. On OK the handler installed last runs first and asks
 * Refusal; once that has no objection, send_commands_ok reads the controls again and issues the
 * engine command. The modes fill shared_name_list, cleared before each use, while a lone USER line
 * goes through the password sheet and a list of its own.
 */
#include "windows/transfer/SendCommandsSheet.h"

#include "core/Errors.h"
#include "core/LocalizedText.h"
#include "core/StringUtilities.h"
#include "engine/Commands.h"
#include "net/ItemRecords.h"
#include "net/protocol.h"
#include "platform/HIToolbox/Controls.h"
#include "ui/Control.h"
#include "ui/ControlData.h"
#include "ui/EventHandlers.h"
#include "ui/IBNib.h"
#include "ui/SheetRunner.h"
#include "ui/TextFilters.h"
#include "windows/transfer/PasswordSheet.h"
#include "windows/transfer/TransferWindowObject.h"

#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <QPlainTextEdit>

#include <boost/format.hpp>

#include <string.h>
#include <strings.h>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

using Utilities::ControlRef;
using Utilities::WindowRef;

ControlRef Control(const WindowRef& sheet, SInt32 number) { return sheet.GetControlByID(Utilities::ControlID(number)); }

// Throws for a null record or one whose window is not a TransferWindowObject, so
// send_commands_sheet stops before it has built anything.
WindowRef ParentOf(TransferWindow* tw) {
  auto* object = tw != nullptr ? dynamic_cast<TransferWindowObject*>(tw->window.get()) : nullptr;
  if (object == nullptr) throw OSError(errInvalidWindowRef);
  return object->nib_window;
}

// The commands field is a multi-line text view, which the toolkit's edit
// field calls do not cover: selection, focus and change notices go to it
// directly.
QPlainTextEdit* MultiLineOf(const ControlRef& field) {
  return qobject_cast<QPlainTextEdit*>(QuoltWidgetOfControl(field.Get()));
}

void SelectAllOf(const ControlRef& field) {
  if (QPlainTextEdit* text = MultiLineOf(field)) {
    text->setFocus(Qt::OtherFocusReason);
    text->selectAll();
    return;
  }
  field.SelectAllText(true);
}

// The commands, split at every line break (CR, LF or CR LF): the server
// takes one command per line, and a line holding a break would be two
// commands while one reply is awaited. Empty lines are left out.
std::vector<std::string> CommandLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    // CR LF needs no case of its own: in "PWD", CR, LF, "NOOP" the CR stores PWD and clears the
    // line, and the LF then finds it empty and stores nothing.
    if (c == '\r' || c == '\n') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// A lone LIST or NLST, alone or with arguments after white space.
bool IsListingLine(const std::string& line) {
  if (line.size() < 4) return false;
  if (strncasecmp(line.c_str(), "LIST", 4) != 0 && strncasecmp(line.c_str(), "NLST", 4) != 0) return false;
  // "LIST -a" passes on its space, while "LISTEN" fails on its E. The cast keeps bytes above 127
  // from reaching isspace as negative values, for which it is undefined.
  return line.size() == 4 || std::isspace(static_cast<unsigned char>(line[4])) != 0;
}

// The space is part of the match, so a bare USER without a name asks for no password and is sent
// like other commands.
bool IsUserLine(const std::string& line) { return line.size() >= 5 && strncasecmp(line.c_str(), "USER ", 5) == 0; }

bool RadioOn(const WindowRef& sheet, SInt32 number) { return Control(sheet, number).GetValue() != 0; }

// Both the check and the sending use this, so the line measured is the line sent.
std::string UmaskLine(const WindowRef& sheet) { return "SITE UMASK " + Control(sheet, kUmaskField).GetText(); }

// What the OK of the sheet must refuse, with the sheet left up; empty when
// the text can go.
std::string Refusal(const WindowRef& sheet) {
  const std::string too_long =
      (boost::format(Localize("A line to send has more than %1% bytes, more than the server can take. Nothing was "
                              "sent.",
                              "Send commands sheet: a line is too long; %1% = the limit")) %
       kLongestCommandLine)
          .str();
  // Each line is measured by itself, since each becomes a command: 511 bytes pass, while a single
  // line of 512 holds back the whole text.
  if (RadioOn(sheet, kSendCommandsMode)) {
    for (const std::string& line : CommandLines(Control(sheet, kSendCommandsField).GetText()))
      if (line.size() > kLongestCommandLine) return too_long;
  } else if (RadioOn(sheet, kSearchMode)) {
    const std::string text = Control(sheet, kSearchField).GetText();
    if (text.find_first_of("\r\n") != std::string::npos)
      return Localize("The search text cannot hold a line break. Nothing was sent.",
                      "Send commands sheet: a search text with a line break");
  } else if (UmaskLine(sheet).size() > kLongestCommandLine) {
    // The prefix counts too: "SITE UMASK " takes 11 bytes, which leaves 500 for the field.
    return too_long;
  }
  return {};
}

// A record of a command line with the window's connection kind and
// protection.
item_rec CommandRecord(TransferWindow* tw) {
  item_rec item;
  init_item(&item);
  item.conn_kind = UInt8(tw->conn_kind & 0xFF);
  // Set only when both the control and the data connection are private; without a gftp it is 0.
  item.protect = tw->gftp && tw->gftp->control_private() && tw->gftp->data_private() ? 1 : 0;
  return item;
}

void Issue(SInt32 cmd, TransferWindow* tw, const RecordList* list) {
  OSErr status = issue_command(cmd, tw, nullptr, list, nullptr, 0, nullptr, nullptr, nullptr, false);
  if (status != 0) throw OSError(status);
}

// The password sheet's OK for a typed USER line: USER and PASS go to the
// server together, in a list of their own.
void send_user_password(TransferWindow* tw, const std::string& user_line, const std::string& password) {
  RecordList* list = nullptr;
  new_item_list(&list);
  // Disposes of the list when the function ends, also when Issue throws.
  struct Owner {
    RecordList** list;
    ~Owner() { dispose_item_list(list); }
  } owner{&list};
  item_rec item = CommandRecord(tw);
  copyCStringBounded(item.name, user_line.c_str(), sizeof item.name);
  append_item(list, &item, nullptr);
  // PASS is appended after USER because FTP takes the name before the password.
  item = CommandRecord(tw);
  copyCStringBounded(item.name, "PASS ", sizeof item.name);
  appendCStringBounded(item.name, password.c_str(), sizeof item.name);
  append_item(list, &item, nullptr);
  // Wipes the password from this local record. A plain memset of a buffer that is not read again
  // could be optimised away.
  explicit_bzero(item.name, sizeof item.name);
  Issue(CMD_SEND_COMMAND, tw, list);
}

void send_commands_ok(TransferWindow* tw, const WindowRef& sheet) {
  if (RadioOn(sheet, kSendCommandsMode)) {
    std::vector<std::string> lines = CommandLines(Control(sheet, kSendCommandsField).GetText());
    // A field holding nothing but line breaks still enables OK, as its text is not empty, but it
    // yields no lines; nothing is sent then.
    if (lines.empty()) return;
    // Only a lone USER line asks for a password; typed together with a PASS line, both go out as
    // they stand.
    if (lines.size() == 1 && IsUserLine(lines.front())) {
      // The callback takes a copy, so it does not depend on lines, a local of this function.
      const std::string user_line = lines.front();
      ask_window_password_sheet(
          tw, "", false, false, std::nullopt,
          [user_line](TransferWindow* window, const WindowRef&, const std::string& password, const RemoteItemSpec&) {
            send_user_password(window, user_line, password);
          },
          no_sheet_action());
      return;
    }
    // Without this, names left from an earlier command would go out as commands too.
    clear_item_list(shared_name_list);
    for (const std::string& line : lines) {
      item_rec item = CommandRecord(tw);
      copyCStringBounded(item.name, line.c_str(), sizeof item.name);
      append_item(shared_name_list, &item, nullptr);
    }
    // "LIST -a" alone becomes CMD_VIEW_FILE_LIST, but "CWD pub" followed by "LIST" goes out as
    // CMD_SEND_COMMAND.
    Issue(lines.size() == 1 && IsListingLine(lines.front()) ? CMD_VIEW_FILE_LIST : CMD_SEND_COMMAND, tw,
          shared_name_list);
  } else if (RadioOn(sheet, kSearchMode)) {
    item_rec item = CommandRecord(tw);
    copyCStringBounded(item.name, Control(sheet, kSearchField).GetText().c_str(), sizeof item.name);
    clear_item_list(shared_name_list);
    append_item(shared_name_list, &item, nullptr);
    Issue(CMD_SEARCH, tw, shared_name_list);
  } else {
    item_rec item;
    init_item(&item);
    copyCStringBounded(item.name, UmaskLine(sheet).c_str(), sizeof item.name);
    clear_item_list(shared_name_list);
    append_item(shared_name_list, &item, nullptr);
    Issue(CMD_SEND_COMMAND, tw, shared_name_list);
  }
}

void SetMode(const WindowRef& sheet, SInt32 radio) {
  // The one turned on first: turning it on turns the others off.
  Control(sheet, radio).SetValue(1);
  for (SInt32 other : {kSendCommandsMode, kSearchMode, kUmaskMode})
    if (other != radio) Control(sheet, other).SetValue(0);
}

// OK is enabled while the mode's field holds text, and is the default
// button except in the commands mode, where Return starts a new line.
void UpdateOK(const WindowRef& sheet, const ControlRef& field, bool commands_mode) {
  ControlRef ok = Control(sheet, kSendCommandsOK);
  ok.Enable(!field.GetText().empty());
  Boolean is_default = commands_mode ? 0 : 1;
  ok.SetData(kControlEntireControl, kControlPushButtonDefaultTag, sizeof is_default, &is_default);
}

bool send_commands_mode_changed(const WindowRef& sheet, const ControlRef& radio, const ControlRef& field) {
  // A button being turned off reports a change as well; acting on it would turn its mode straight
  // back on.
  if (radio.GetValue() == 0) return false;
  SetMode(sheet, radio.GetID().id);
  std::optional<ControlRef> focus = sheet.GetKeyboardFocus();
  // Typing can lead here through SetMode while the field already has the focus. Selecting all of
  // it then would let the next key replace what was just typed.
  if (!focus || *focus != field) SelectAllOf(field);
  UpdateOK(sheet, field, field.GetID().id == kSendCommandsField);
  return false;
}

// Typing turns the field's own radio button on, so OK does not send the contents of another mode's
// field.
bool send_commands_text_changed(const WindowRef& sheet, const ControlRef& field, const ControlRef& radio) {
  SetMode(sheet, radio.GetID().id);
  UpdateOK(sheet, field, radio.GetID().id == kSendCommandsMode);
  return false;
}

bool send_commands_key(const ControlRef& field, const WindowRef& sheet, const Utilities::EventRef& event) {
  const char code = event.GetParameter<Utilities::eventParamKeyMacCharCodes>();
  const bool single_line = field.GetID().id != kSendCommandsField;
  // 3 is the character code of Enter and 13 that of Return. Return clicks OK only in the
  // single-line fields.
  if (code == 3 || (code == 13 && single_line)) {
    Control(sheet, kSendCommandsOK).SimulateClick(kControlButtonPart, 0);
    return true;
  }
  return false;
}

// The keypad's Enter in the commands field sends the commands; Return there
// goes on to start a new line.
class EnterKeyClicksOK : public QObject {
 public:
  EnterKeyClicksOK(QObject* parent, ControlRef ok) : QObject(parent), ok_(ok) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Qt reports the main Return key as Key_Return, which passes on to the editor. Key_Enter is
    // stopped here, or the editor would add a line break as well.
    if (key->key() != Qt::Key_Enter) return false;
    ok_.SimulateClick(kControlButtonPart, 0);
    return true;
  }

 private:
  ControlRef ok_;
};

}  // namespace

void send_commands_sheet(TransferWindow* tw) {
  Utilities::WindowRef parent = ParentOf(tw);
  Utilities::Window sheet = IBNib("TransferAuxiliary").CreateWindow("Send FTP Commands Sheet");
  // Taken before sheet is moved into the runner, because the handlers still need to reach the
  // window after that.
  const Utilities::WindowRef ref = sheet;
  Control(sheet, kSendCommandsRefusal).Hide();
  Utilities::ControlRef commands = Control(sheet, kSendCommandsField);
  if (QPlainTextEdit* text = MultiLineOf(commands)) {
    // Passes Qt's notice on as the toolkit's text change, so the handler installed below serves
    // this field like the two others.
    QObject::connect(text, &QPlainTextEdit::textChanged, text, [commands] { commands.PostTextChanged(); });
    text->installEventFilter(new EnterKeyClicksOK(text, Control(sheet, kSendCommandsOK)));
  }
  Control(sheet, kSearchField).RemoveTextFilter();
  Control(sheet, kUmaskField).RemoveTextFilter();
  const std::pair<SInt32, SInt32> pairs[] = {
      {kSendCommandsMode, kSendCommandsField}, {kSearchMode, kSearchField}, {kUmaskMode, kUmaskField}};
  for (auto [radio_number, field_number] : pairs) {
    Utilities::ControlRef radio = Control(sheet, radio_number);
    Utilities::ControlRef field = Control(sheet, field_number);
    Utilities::InstallTypedEventHandler<Utilities::kEventClassToolkit, Utilities::kEventToolkitTextChanged>(
        field,
        [ref, radio](const Utilities::ControlRef& changed) { return send_commands_text_changed(ref, changed, radio); });
    // This has to come after the RemoveTextFilter above, which would take the filter away again.
    if (field_number == kUmaskField) field.SetTextFilter(Utilities::OctalTextFilter(0, 777));
    Utilities::InstallTypedEventHandler<kEventClassKeyboard, kEventRawKeyDown>(
        field, [field, ref](const Utilities::EventRef& event) { return send_commands_key(field, ref, event); });
  }
  for (auto [radio_number, field_number] : pairs) {
    Utilities::ControlRef radio = Control(sheet, radio_number);
    Utilities::ControlRef field = Control(sheet, field_number);
    Utilities::InstallTypedEventHandler<kEventClassControl, kEventControlValueFieldChanged>(
        radio, [ref, radio, field] { return send_commands_mode_changed(ref, radio, field); });
    // Brings focus and OK into line with the button that is on at the start; for a button that is
    // off the call returns at once.
    send_commands_mode_changed(ref, radio, field);
  }
  run_transfer_sheet(tw, parent, std::move(sheet), send_commands_ok, no_sheet_action());
  // Before the runner's own OK: what cannot be sent whole is refused with
  // the sheet still up.
  ref.InstallCommandHandler(kHICommandOK, [ref](const HICommandExtended&) {
    // An empty refusal hides the note of an earlier attempt and returns false, so the runner's OK
    // goes on. Otherwise the note is shown, and true keeps the command from the runner.
    const std::string refusal = Refusal(ref);
    Utilities::ControlRef note = Control(ref, kSendCommandsRefusal);
    note.SetText(refusal);
    note.Show(!refusal.empty());
    return !refusal.empty();
  });
}
