/*
 * Ties buttons to the text fields they depend on, and carries a protocol choice between a menu,
 * its readers and a form. Fields, their neighbours and the button are linked through control
 * properties, so the handlers hold no state and find everything from the field an event names. The
 * authentication menu must be filled before a choice is read from it, since the choice comes from
 * properties that the filling attaches to the items.
 */
#include "ui/EngineControls.h"

#include "core/CFObject.h"
#include "core/ErrorHandling.h"
#include "platform/HIToolbox/Nibs.h"
#include "remote/Protocol.h"
#include "ui/CarbonStatus.h"
#include "ui/DataTag.h"
#include "ui/EventHandlers.h"
#include "ui/TextFilters.h"

#include <cstring>

using Utilities::ControlPropertyTag;
using Utilities::kApplicationPropertyCreator;
using UControl = Utilities::ControlRef;

namespace {

constexpr OSType kBoundButtonTag = FOUR_CHAR_CODE("BBtn");
constexpr OSType kPreviousFieldTag = FOUR_CHAR_CODE("BPrv");
constexpr OSType kNextFieldTag = FOUR_CHAR_CODE("BNxt");

// The links share one creator and differ only in tag. An absent link and a stored null both read
// as null through Linked, which is how the ends of a chain are found.
ControlPropertyTag<::ControlRef> Slot(const UControl& field, OSType tag) {
  return ControlPropertyTag<::ControlRef>(field, kApplicationPropertyCreator, tag);
}

::ControlRef Linked(const UControl& field, OSType tag) { return Slot(field, tag).Get().value_or(nullptr); }

// From the first field of the chain to the last: the button goes on only
// when none of them is empty.
void ValidateChain(const UControl& field) {
  ::ControlRef previous = Linked(field, kPreviousFieldTag);
  // One step back reaches the first field because the chains built here have at most two. A longer
  // chain would need a loop here.
  UControl current = previous != nullptr ? UControl(previous) : field;
  bool filled = true;
  while (true) {
    // After the first empty field no more text is read, but the walk goes on: the button is taken
    // from the last field.
    if (filled && current.GetText().empty()) filled = false;
    ::ControlRef next = Linked(current, kNextFieldTag);
    if (next == nullptr) break;
    current = UControl(next);
  }
  if (::ControlRef button = Linked(current, kBoundButtonTag)) UControl(button).Enable(filled);
}

void PostRecheck(const UControl& field) {
  ::EventRef raw = nullptr;
  // The raw event is handed to an Event below, which releases it when this function returns or
  // throws.
  Utilities::ThrowIfOSStatus(CreateEvent(nullptr, Utilities::kEventClassQuolt, Utilities::kEventQuoltRecheckButton,
                                         GetCurrentEventTime(), kEventAttributeUserEvent, &raw));
  Utilities::Event event(raw);
  // The post target sends the event to the field. The direct object is needed as well, because the
  // typed handler reads its control from it and throws without it.
  event.SetParameter<Utilities::eventParamPostTarget>(field);
  event.SetControl(field);
  Utilities::PostEventToQueue(Utilities::GetMainEventQueue(), event, kEventPriorityHigh);
}

// Installs the three triggers of the check on one field, then stores its links. A null previous or
// next marks an end of the chain. The button's state is not set here; callers run ValidateChain
// once all fields are bound.
void Bind(const UControl& field, const UControl& button, ::ControlRef previous, ::ControlRef next) {
  field.InstallTextFilterProcs();
  Utilities::InstallTypedEventHandler<Utilities::kEventClassToolkit, Utilities::kEventToolkitTextChanged>(
      field, [](UControl changed) {
        ValidateChain(changed);
        return false;  // the field's text filters have their say too
      });
  // The focus moves before a pasted or restored text is in place; check
  // again once the event loop has finished with it.
  Utilities::InstallTypedEventHandler<kEventClassControl, kEventControlSetFocusPart>(
      field, [](UControl focused, Utilities::EventRef event) {
        // A focus part of none means the field is losing the focus, which needs no new check.
        if (event.GetParameter<Utilities::eventParamControlPart>() != kControlFocusNoPart) PostRecheck(focused);
        return false;
      });
  Utilities::InstallTypedEventHandler<Utilities::kEventClassQuolt, Utilities::kEventQuoltRecheckButton>(
      field, [](UControl checked) {
        ValidateChain(checked);
        // The recheck is meant for this field alone, so it goes no further.
        return true;
      });
  Slot(field, kBoundButtonTag).Set(button.Get());
  Slot(field, kPreviousFieldTag).Set(previous);
  Slot(field, kNextFieldTag).Set(next);
}

}  // namespace

void bind_button_to_text_field(const UControl& field, const UControl& button) {
  Bind(field, button, nullptr, nullptr);
  ValidateChain(field);
}

void bind_button_to_two_text_fields(const UControl& first, const UControl& second, const UControl& button) {
  Bind(first, button, nullptr, second.Get());
  Bind(second, button, first.Get(), nullptr);
  // Checked only after both are bound: the walk ends at second, and the button link is read from
  // there. Starting at either field would give the same result.
  ValidateChain(first);
}

void fill_authentication_menu(const Utilities::MenuRef& menu) {
  IBNibRef nib = nullptr;
  Utilities::ThrowIfOSStatus(CreateNibReference(CFSTR("Quolt"), &nib));
  ::MenuRef loaded = nullptr;
  // The status is kept rather than thrown at once, so that the nib reference is disposed of on
  // failure too.
  OSStatus status = CreateMenuFromNib(nib, CFSTR("Authentication Popup Menu"), &loaded);
  DisposeNibReference(nib);
  Utilities::ThrowIfOSStatus(status);
  Utilities::Menu source(loaded);
  // Starting empty makes item n of the menu the copy of item n of the source, which the command
  // loop below relies on.
  menu.clear();
  menu.copy(source.begin(), source.end(), menu.end());
  // Each copy takes its command from the loaded item as well.
  for (UInt16 index = 1; index <= source.CountItems(); ++index)
    menu.GetItem(index).SetCommandID(source.GetItem(index).GetCommandID());
  struct Choice {
    MenuCommand command;
    UInt32 authentication;
    UInt32 protection;
    const Protocol* protocol;
  };
  // The command codes equal kFTPCommand, kSFTPCommand, kKerberosIVCommand and kGSSAPICommand and
  // must change together with them. An item with 'KV4!', for example, gets authentication 1,
  // protection 3 and FTP.
  const Choice choices[] = {
      {FOUR_CHAR_CODE("CTX!"), 0, 0, &Protocol::FTP},
      {FOUR_CHAR_CODE("SSH!"), 0, 3, &Protocol::SFTP},
      {FOUR_CHAR_CODE("KV4!"), 1, 3, &Protocol::FTP},
      {FOUR_CHAR_CODE("GSS!"), 2, 3, &Protocol::FTP},
  };
  for (Utilities::MenuItemRef item = menu.begin(); item != menu.end(); ++item) {
    MenuCommand command = item.GetCommandID();
    for (const Choice& choice : choices) {
      // An item whose command is not in the table gets none of the three properties.
      if (choice.command != command) continue;
      item.SetProperty(kApplicationPropertyCreator, kAuthenticationKindProperty, choice.authentication);
      item.SetProperty(kApplicationPropertyCreator, kProtectionLevelProperty, choice.protection);
      item.SetProperty(kApplicationPropertyCreator, kProtocolProperty, choice.protocol);
    }
  }
}

ShortcutRecord get_curl_flavor(const Utilities::DragRef& drag, DragItemRef item) {
  ShortcutRecord record{};
  Size size = sizeof record;
  // The size goes in as the room in the record and comes back as the size of the data, which the
  // next check compares.
  Utilities::ThrowIfOSStatus(GetFlavorData(drag.Get(), item, kShortcutDragFlavor, &record, &size, 0));
  // A shorter flavor is no record of ours.
  if (size != Size(sizeof record)) Utilities::ThrowIfOSStatus(badDragFlavorErr);
  return record;
}

bool IsSecuredCommand(MenuCommand command) { return command == kKerberosIVCommand || command == kGSSAPICommand; }

// Reads back what fill_authentication_menu attached to the selected item. The types asked for here
// must stay those stored there: two UInt32 values and a Protocol pointer.
ProtocolChoice ChosenProtocol(const Utilities::ControlRef& popup) {
  Utilities::MenuItemRef item = popup.GetSelectedItem();
  ProtocolChoice choice;
  choice.command = item.GetCommandID();
  choice.protocol = item.GetProperty<const Protocol*>(Utilities::kApplicationPropertyCreator, kProtocolProperty);
  choice.authentication = item.GetProperty<UInt32>(Utilities::kApplicationPropertyCreator, kAuthenticationKindProperty);
  choice.protection = item.GetProperty<UInt32>(Utilities::kApplicationPropertyCreator, kProtectionLevelProperty);
  return choice;
}

// The encrypt argument counts only for a secured command. For SFTP the box shows 1 and for other
// unsecured commands 0, whatever was passed. Going from a secured command back to FTP enables the
// password field and keychain box again but does not bring back their former contents.
void ApplyProtocolState(const ProtocolFormControls& form, MenuCommand command, bool encrypt) {
  const bool secured = IsSecuredCommand(command);
  if (secured) {
    form.encrypt_box.Enable();
    form.encrypt_box.SetValue(encrypt ? 1 : 0);
    form.keychain_box.SetValue(0);
    form.keychain_box.Disable();
    form.password_field.SetText("");
  } else {
    form.encrypt_box.SetValue(command == kSFTPCommand ? 1 : 0);
    form.encrypt_box.Disable();
    form.keychain_box.Enable();
  }
  form.password_field.Enable(!secured);
  if (form.password_label) form.password_label->Enable(!secured);
  form.popup.SelectItemWithCommandID(command);
}
