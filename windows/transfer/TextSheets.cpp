#include "windows/transfer/TextSheets.h"

#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "core/TextEncodings.h"
#include "engine/Commands.h"
#include "engine/ConnectionStates.h"
#include "engine/Disconnect.h"
#include "engine/EngineSheets.h"
#include "engine/ItemListRoutines.h"
#include "engine/OpenTyped.h"
#include "engine/WindowTable.h"
#include "net/FTP.h"
#include "net/ItemRecords.h"
#include "net/protocol.h"
#include "platform/LaunchServices/LaunchServices.h"
#include "prefs/Preferences.h"
#include "remote/Protocol.h"
#include "remote/RemoteItemSpec.h"
#include "ui/Alert.h"
#include "ui/Control.h"
#include "ui/DataTag.h"
#include "ui/EngineControls.h"
#include "ui/IBNib.h"
#include "windows/transfer/TransferWindowClose.h"
#include "windows/transfer/TransferWindowObject.h"

#include <QApplication>
#include <QTimer>

#include <boost/format.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

Utilities::ControlRef Control(const Utilities::WindowRef& sheet, SInt32 number) {
  return sheet.GetControlByID(Utilities::ControlID(number));
}

TransferWindowObject* ObjectOf(const TransferWindow* tw) {
  return tw != nullptr ? dynamic_cast<TransferWindowObject*>(tw->window.get()) : nullptr;
}

// The window on screen of a record; throws when it has none.
Utilities::WindowRef ParentOf(TransferWindow* tw) {
  TransferWindowObject* object = ObjectOf(tw);
  if (object == nullptr) throw OSError(errInvalidWindowRef);
  return object->nib_window;
}

void enter_text_ok(TransferWindow* tw, const Utilities::WindowRef& sheet, const TextAction& action) {
  action(tw, sheet, Control(sheet, kTextSheetField).GetText());
}

void get_by_name_ok(TransferWindow* tw, const Utilities::WindowRef&, const std::string& text) {
  std::optional<RemoteItemSpec> spec =
      RemoteItemSpec::TryParseURL(text, MakeEncodingList(CFStringEncoding(PreferredEncoding.Get())));
  item_rec item;
  init_item(&item);
  item.mod_date = 0;
  item.size = -1;
  item.code = kItemUnknown;
  TransferWindow* window = tw;
  std::string location;
  if (spec) {
    std::optional<RemoteItemSpec> parent = spec->GetParentSpec();
    // The password goes to the engine inside the location, nowhere else.
    location = (parent ? *parent : *spec).GetURL(kCFStringEncodingUTF8, true, false);
    const std::string name = spec->GetName();
    // Checked by the sheet for typed names; a URL's name is checked here.
    if (name.size() > kLongestItemName) throw OSError(paramErr);
    std::snprintf(item.name, sizeof item.name, "%s", name.c_str());
    item.conn_kind = UInt8(ConnectionTypeForProtocol(spec->GetProtocol()) == kConnSFTP ? kConnSFTP : kConnFTP);
    item.protect = 0;
    window = nullptr;
  } else if (tw->quolt_state == NOT_CONNECTED) {
    show_note_alert(tw, Localize("This window is not connected: type the URL of the file or folder to get, such as "
                                 "ftp://server/folder/file.",
                                 "Transfer window Get command sheet: a plain name typed in a window without a "
                                 "connection"));
    return;
  } else {
    if (text.size() > kLongestItemName) throw OSError(paramErr);
    std::snprintf(item.name, sizeof item.name, "%s", text.c_str());
    item.conn_kind = UInt8(tw->conn_kind & 0xFF);
    item.protect = tw->protect;
  }
  clear_item_list(shared_name_list);
  append_item(shared_name_list, &item, nullptr);
  OSErr status =
      issue_command(CMD_GET, window, location.empty() ? nullptr : location.c_str(), shared_name_list, nullptr,
                    encode_download_args(false, false, false, true, false), nullptr, nullptr, nullptr, false);
  // The location may hold a password: it goes no further than the engine.
  std::fill(location.begin(), location.end(), '\0');
  if (status != 0) throw OSError(status);
}

// A disconnecting error that was not acted on leaves the connection as it
// is, unless nothing more can go over it: then it is ended as lost, never
// left half-open.
void EndUnusableConnection(TransferWindow* tw) {
  if (tw->quolt_state == NOT_CONNECTED || tw->quolt_state == IDLE_DISC) return;
  bool lost = !tw->gftp;
  if (!lost) {
    bool closed = false;
    lost = tw->gftp->check_disconnected(&closed) != 0 || closed;
  }
  if (!lost) return;
  disconnect_window(tw, false, false);
  if (tw->window)
    tw->window->ShowStatusText(
        (boost::format(Localize("The connection to %1% was lost.", "Status; %1% = host")) % tw->host).str());
}

void error_sheet_disconnect(TransferWindow* tw, SInt32 status) {
  disconnect_window(tw, false, false);
  ConnectionEngineHooks& hooks = connection_engine_hooks();
  if (hooks.show_new_connection_dialog) hooks.show_new_connection_dialog(tw, status);
  if (tw->quolt_state == NOT_CONNECTED) close_transfer_window(tw, kCloseOptionNo, false);
}

// The message and explanation of an error of the window.
struct ErrorTexts {
  std::string message;
  std::optional<std::string> explanation;
};

// Failures whose reply text the FTP object wrote itself, naming what this
// side refused or gave up on: the server said none of it.
bool ReasonIsOurOwn(SInt32 status) {
  switch (status) {
    case kFTPErrorLineBreakInCommand:
    case kFTPErrorCommandTooLong:
    case kFTPErrorReplyTooLong:
    case kFTPErrorTimedOut:
    case kFTPErrorNameNotInEncoding:
    case kLSNoTerminalErr: return true;
    default: return false;
  }
}

ErrorTexts DescribeError(TransferWindow* tw, SInt32 status, const std::string& reply) {
  ErrorTexts texts;
  if (status != 0) {
    // The window's own words for what failed ("Quolt could not ...").
    std::optional<FailureDescriptionScope> described;
    if (!tw->failure_description.text.empty()) described.emplace(tw->failure_description);
    try {
      ErrorReportSuppressor quiet;
      throw OSError(status);
    } catch (...) {
      ErrorDescription description = DescribeCurrentException();
      texts.message = description.text;
      texts.explanation = description.detail;
    }
  }
  if (!reply.empty()) {
    if (texts.explanation && !texts.explanation->empty() && ReasonIsOurOwn(status)) {
      // No server said it: the reason follows the explanation on its own line.
      texts.explanation = *texts.explanation + "\r" + reply;
    } else if (texts.explanation && !texts.explanation->empty()) {
      boost::format format(
          Localize("%1%\rServer responded: \"%2%\"",
                   "Transfer Window error sheet when we have server message: explanation text; %1% = explanation, "
                   "%2% = server message"));
      format.exceptions(boost::io::no_error_bits);
      texts.explanation = (format % *texts.explanation % reply).str();
    } else {
      texts.explanation = reply;
    }
  }
  // The carriage return of the text is a line break on this desktop.
  if (texts.explanation) std::replace(texts.explanation->begin(), texts.explanation->end(), '\r', '\n');
  return texts;
}

}  // namespace

void enter_text_sheet(TransferWindow* tw, const std::string& initial, const std::string& caption, TextAction ok,
                      SheetAction cancel) {
  Utilities::WindowRef parent = ParentOf(tw);
  Utilities::Window sheet = IBNib("TransferAuxiliary").CreateWindow("Enter Text Sheet");
  Control(sheet, kTextSheetCaption).SetText(caption);
  Utilities::ControlRef field = Control(sheet, kTextSheetField);
  field.SetText(initial);
  Control(sheet, kTextSheetRefusal).Hide();
  bind_button_to_text_field(field, Control(sheet, kTextSheetOK));
  sheet.AutoSize();
  run_transfer_sheet(
      tw, parent, std::move(sheet),
      [ok = std::move(ok)](TransferWindow* window, const Utilities::WindowRef& done) {
        enter_text_ok(window, done, ok);
      },
      std::move(cancel));
}

void get_by_name_sheet(TransferWindow* tw) {
  clear_item_list(shared_name_list);
  selected_items_to_list(tw, shared_name_list);
  std::string initial;
  item_rec only;
  if (shared_name_list->count == 1 && get_item_at_row(shared_name_list, 1, &only)) initial = only.name;
  Utilities::WindowRef parent = ParentOf(tw);
  enter_text_sheet(
      tw, initial,
      Localize("Enter the name or URL of the file or folder to get:", "Transfer window Get command sheet: prompt text"),
      get_by_name_ok, no_sheet_action());
  if (std::optional<Utilities::WindowRef> sheet = parent.GetSheet())
    refuse_text_longer_than(*sheet, kTextSheetField, kLongestItemName);
}

void refuse_text_longer_than(const Utilities::WindowRef& sheet, SInt32 field, size_t longest) {
  Utilities::ControlRef refusal = Control(sheet, kTextSheetRefusal);
  refusal.SetText((boost::format(Localize("This text has more than %1% bytes, more than a command to the server "
                                          "can hold. Nothing was sent.",
                                          "Transfer window sheets: a typed text is too long; %1% = the limit")) %
                   longest)
                      .str());
  refusal.Hide();
  sheet.InstallCommandHandler(kHICommandOK, [sheet, field, longest](const HICommandExtended&) {
    Utilities::ControlRef text = Control(sheet, field);
    const bool refused = text.GetText().size() > longest;
    Control(sheet, kTextSheetRefusal).Show(refused);
    if (refused) text.SelectAllText(true);
    return refused;
  });
}

void show_error_sheet(TransferWindow* tw, SInt32 status, const std::string& reply, bool disconnect) {
  ErrorTexts texts = DescribeError(tw, status, reply);
  TransferWindowObject* object = ObjectOf(tw);
  if (object == nullptr) {
    Utilities::Window alert =
        Utilities::CreateStandardAlert(kAlertNoteAlert, texts.message, texts.explanation, Utilities::AlertParams());
    Utilities::RunStandardAlert(alert, true);
    return;
  }
  const Utilities::WindowRef parent = object->nib_window;
  if (std::optional<Utilities::WindowRef> up = parent.GetSheet()) {
    const bool error_sheet =
        Utilities::WindowPropertyTag<bool>(*up, Utilities::kApplicationPropertyCreator, kErrorSheetTag)
            .Get()
            .value_or(false);
    if (!error_sheet) {
      // Answered before the user goes on with the other sheet.
      Utilities::Window alert =
          Utilities::CreateStandardAlert(kAlertNoteAlert, texts.message, texts.explanation, Utilities::AlertParams());
      Utilities::RunStandardAlert(alert, true);
    }
    if (disconnect)
      if (TransferWindow* still = find_window_by_key(tw->stream_key)) EndUnusableConnection(still);
    return;
  }
  Utilities::Window sheet =
      Utilities::CreateStandardSheet(kAlertNoteAlert, texts.message, texts.explanation, Utilities::AlertParams());
  Utilities::WindowPropertyTag<bool>(sheet, Utilities::kApplicationPropertyCreator, kErrorSheetTag).Set(true);
  // A standard sheet's button sends its command to the window once the
  // sheet is gone; the handler waits there for it, then goes.
  auto installed = std::make_shared<EventHandlerRef>(nullptr);
  const UInt32 key = tw->stream_key;
  *installed = parent.InstallCommandHandler([installed, key, status, disconnect](const HICommandExtended& command) {
    if (command.commandID != kHICommandOK && command.commandID != kHICommandCancel) return false;
    if (*installed != nullptr) RemoveEventHandler(*installed);
    *installed = nullptr;
    // Ended once this handler of the window has returned: the window may
    // close.
    if (disconnect)
      QTimer::singleShot(0, qApp, [key, status] {
        if (TransferWindow* found = find_window_by_key(key)) error_sheet_disconnect(found, status);
      });
    return true;
  });
  parent.Select();
  sheet.Show(parent);
  sheet.Release();  // the platform disposes of it when its button ends it
}

void show_transfer_window_error(const TransferWindowError& error) {
  show_error_sheet(error.window, error.code, error.detail, error.ends_connection);
}

void install_text_sheets() {
  open_typed_hooks().show_get_sheet = get_by_name_sheet;
  SheetPresenter previous = SetSheetPresenter(nullptr);
  SetSheetPresenter([previous](SheetRequest request) {
    // A hidden answer, or a question without a window of its own, goes to
    // the sheet that was there before.
    if (request.secure || ObjectOf(request.window) == nullptr) {
      if (previous)
        previous(std::move(request));
      else if (request.cancel)
        request.cancel();
      return;
    }
    SheetOKHandler ok = std::move(request.ok);
    SheetCancelHandler cancel = std::move(request.cancel);
    enter_text_sheet(
        request.window, request.text, request.prompt,
        [ok](TransferWindow*, const Utilities::WindowRef&, const std::string& text) {
          if (ok) ok(text);
        },
        [cancel](TransferWindow*, const Utilities::WindowRef&) {
          if (cancel) cancel();
        });
  });
}
