/*
 * Asks for a password in a sheet on a transfer window and hands the answer to the caller's action.
 * A request comes in through the presenter set by install_password_sheet, gets its server and
 * account from the window's initial path, and ends in show_password_sheet, which builds the sheet
 * and gives it to run_transfer_sheet. Pressing OK passes two stages: a handler on the sheet first
 * refuses a password that is too long, then password_sheet_ok empties the field, keeps the
 * password in the keychain if asked, and calls the action. The call returns nothing to the caller;
 * the answer arrives through the two actions.
 */
#include "windows/transfer/PasswordSheet.h"

#include "core/ErrorHandling.h"
#include "core/Icon.h"
#include "core/LocalizedText.h"
#include "engine/ConnectionErrors.h"
#include "engine/EngineSheets.h"
#include "engine/WindowAccessSpecs.h"
#include "engine/WindowTable.h"
#include "files/Keychain.h"
#include "remote/Protocol.h"
#include "ui/Control.h"
#include "ui/IBNib.h"
#include "windows/transfer/TransferWindowObject.h"

#include <boost/format.hpp>

#include <string.h>

namespace {

// Loaded on first use and kept for the run.
const Utilities::Icon& EncryptionIcon(bool encrypted) {
  if (encrypted) {
    // Each branch has its own static, so an icon is loaded only if a sheet of its kind is shown.
    static const Utilities::Icon on =
        Utilities::Icon::FromBundleResource(kQuoltCreator, FOUR_CHAR_CODE("ENC+"), "encryption_on");
    return on;
  }
  static const Utilities::Icon off =
      Utilities::Icon::FromBundleResource(kQuoltCreator, FOUR_CHAR_CODE("ENC-"), "encryption_off");
  return off;
}

Utilities::ControlRef Control(const Utilities::WindowRef& sheet, SInt32 number) {
  return sheet.GetControlByID(Utilities::ControlID(number));
}

// Keeps the password for the spec's server, account, port and protocol,
// replacing one kept before. Throws when the keychain refuses.
void KeepInKeychain(const RemoteItemSpec& spec, const std::string& password) {
  std::optional<KeychainItemHolder> item =
      AddInternetPassword(CopyDefaultKeychain(), spec.GetHost(), spec.GetUser(), "", spec.GetPort(),
                          spec.GetProtocol().GetKeychainProtocol(), kSecAuthenticationTypeDefault, password, true);
  // An empty result becomes an exception, so that password_sheet_ok has a single way to learn of a
  // failure and tell the user.
  if (!item) throw OSError(errSecAuthFailed);
  SetKeychainItemAttributes(*item, kQuoltCreator, FOUR_CHAR_CODE("APPL"));
}

void password_sheet_ok(TransferWindow* tw, const Utilities::WindowRef& sheet, const PasswordAction& action,
                       const RemoteItemSpec& spec) {
  Utilities::ControlRef field = Control(sheet, kPasswordSheetField);
  std::string password = field.GetText();
  // The field is emptied as soon as its text is copied, before an alert or the action can run, so
  // the password does not stay in the control.
  field.SetText("");
  // When the keychain was not offered, show_password_sheet has set the hidden box to 0, and this
  // step is skipped.
  if (Control(sheet, kPasswordSheetKeychainBox).GetValue() == 1) {
    // The answer still goes to the caller: a connection must not wait for
    // ever because the keychain failed.
    try {
      KeepInKeychain(spec, password);
    } catch (...) {
      ErrorDescription description = DescribeCurrentException();
      show_note_alert(tw, Localize("The password could not be saved in the keychain.",
                                   "Transfer window password sheet: keychain failure message") +
                              " " + description.text);
    }
  }
  // The action must copy the password if it needs it later: the string is overwritten as soon as
  // the action returns.
  action(tw, sheet, password, spec);
  // A plain memset just before the string's end of life could be optimized away; explicit_bzero is
  // not.
  explicit_bzero(password.data(), password.size());
}

// The window on screen of a record; throws when it has none.
Utilities::WindowRef ParentOf(TransferWindow* tw) {
  auto* object = tw != nullptr ? dynamic_cast<TransferWindowObject*>(tw->window.get()) : nullptr;
  if (object == nullptr) throw OSError(errInvalidWindowRef);
  return object->nib_window;
}

}  // namespace

std::string default_password_prompt(const RemoteItemSpec& spec) {
  boost::format format(Localize("Enter password for user %1% on %2%.",
                                "Transfer window password sheet: prompt text; %1% = username, %2% = hostname"));
  // By default boost::format throws when a text uses fewer arguments than it is given. Switched
  // off, so a translation that leaves out %2% still gives a usable prompt.
  format.exceptions(boost::io::no_error_bits);
  return (format % spec.GetUser() % spec.GetHost()).str();
}

void show_password_sheet(TransferWindow* tw, const std::string& initial, bool offer_keychain, bool encrypted,
                         const std::optional<std::string>& prompt, const RemoteItemSpec& spec, PasswordAction ok,
                         SheetAction cancel) {
  // Comes first so that a window not on screen throws before a sheet is made or the answer fields
  // are touched.
  Utilities::WindowRef parent = ParentOf(tw);
  Utilities::Window sheet = IBNib("TransferAuxiliary").CreateWindow("Enter Password Sheet");
  {
    Utilities::ControlFormat(Control(sheet, kPasswordSheetPrompt), false) %
        prompt.value_or(default_password_prompt(spec));
  }
  { Utilities::ControlFormat(Control(sheet, kPasswordSheetField), false) % initial; }
  Utilities::ControlRef too_long = Control(sheet, kPasswordSheetTooLong);
  too_long.SetText(Localize("A password can have at most 99 bytes.",
                            "Transfer window password sheet: the typed password is too long"));
  too_long.Hide();
  sheet.AutoSize();
  Control(sheet, kPasswordSheetIcon).SetIcon(EncryptionIcon(encrypted));
  // The note stays only for a connection that is not encrypted.
  if (encrypted) Control(sheet, kPasswordSheetNote).Collapse(true, true);
  Utilities::ControlRef box = Control(sheet, kPasswordSheetKeychainBox);
  if (offer_keychain) {
    sheet.InstallCommandHandler(kToggleKeychainCommand, [box](const HICommandExtended&) {
      box.ToggleValue();
      return true;
    });
  } else {
    // Cleared before it is hidden: password_sheet_ok reads the box whether or not the user could
    // see it.
    box.SetValue(0);
    box.Collapse(true, true);
  }
  // Reset before the sheet runs, so that an answer left from an earlier sheet is not taken for
  // this one.
  tw->answer_ready = 0;
  tw->answer_status = 0;
  // The sheet is moved into run_transfer_sheet below; this reference is what remains for
  // installing the OK handler afterwards.
  Utilities::WindowRef shown = sheet;
  run_transfer_sheet(
      tw, parent, std::move(sheet),
      [ok = std::move(ok), spec](TransferWindow* window, const Utilities::WindowRef& done) {
        password_sheet_ok(window, done, ok, spec);
      },
      std::move(cancel));
  // Before the runner's own OK: a password the window cannot keep is
  // refused with the sheet still up.
  shown.InstallCommandHandler(kHICommandOK, [shown](const HICommandExtended&) {
    Utilities::ControlRef field = Control(shown, kPasswordSheetField);
    // The length is counted in bytes, as the notice says, not in characters, so letters that take
    // several bytes reach the limit sooner.
    const bool refused = field.GetText().size() > kLongestPassword;
    Control(shown, kPasswordSheetTooLong).Show(refused);
    if (refused) field.SelectAllText(true);
    // True ends the command here and the sheet stays open with the text selected for retyping;
    // false lets the runner's OK go on. Show has by then also hidden the notice of an earlier
    // refusal.
    return refused;
  });
}

void ask_window_password_sheet(TransferWindow* tw, const std::string& initial, bool offer_keychain, bool encrypted,
                               const std::optional<std::string>& prompt, PasswordAction ok, SheetAction cancel) {
  // A window without an initial path asks for the root folder, so the spec is built from a path
  // that is not empty.
  const char* path = tw->initial_path[0] != '\0' ? tw->initial_path : "/";
  ItemAccessSpec spec = ItemAccessSpecForTransferWindowPath(tw, path, true, false);
  show_password_sheet(tw, initial, offer_keychain, encrypted, prompt, spec.GetRemoteItemSpec(), std::move(ok),
                      std::move(cancel));
}

void install_password_sheet() {
  SetPasswordSheetPresenter([](PasswordSheetRequest request) {
    auto ok = std::move(request.ok);
    auto cancel = std::move(request.cancel);
    // The requester wants only the password, so these adapters drop the window, the sheet and the
    // spec that the sheet's own actions receive.
    ask_window_password_sheet(
        request.window, request.text, request.offer_keychain, request.encrypted, request.prompt,
        [ok](TransferWindow*, const Utilities::WindowRef&, const std::string& password, const RemoteItemSpec&) {
          ok(password);
        },
        [cancel](TransferWindow*, const Utilities::WindowRef&) { cancel(); });
  });
}
