/*
 * Shows a connection's security state on a lock view and reads its tags back, and separately asks
 * a tree of views to update their command status. The lock path turns protocol, kind and
 * encryption into a display record, then applies that record to the view's icon, its widget's tip
 * texts and its visibility.
 */
#include "ui/SecurityLockView.h"

#include "core/Icon.h"
#include "platform/HIToolbox/CarbonEvents.h"
#include "ui/CarbonStatus.h"
#include "ui/Event.h"

#include <QString>
#include <QWidget>

namespace {

constexpr OSType kLockCreator = FOUR_CHAR_CODE("QuLT");
// The menu context of an update that asks for enabled states only.
constexpr UInt32 kMenuContextMenuEnabling = 1 << 19;

// Made once, on first use, from the bundle's images.
const Utilities::Icon& LockIcon(bool closed) {
  static const Utilities::Icon closed_icon =
      Utilities::Icon::FromBundleResource(kLockCreator, FOUR_CHAR_CODE("LOKC"), "lock_closed");
  static const Utilities::Icon open_icon =
      Utilities::Icon::FromBundleResource(kLockCreator, FOUR_CHAR_CODE("LOKO"), "lock_open");
  return closed ? closed_icon : open_icon;
}

QWidget* WidgetOf(const Utilities::ControlRef& view) {
  QWidget* widget = QuoltWidgetOfControl(view.Get());
  // Throws when the view has no widget behind it, so callers use the returned pointer unchecked.
  if (widget == nullptr) Utilities::ThrowIfOSStatus(errUnknownControl);
  return widget;
}

}  // namespace

void show_security_lock(const Utilities::ControlRef& view, const SecurityLockDisplay& lock) {
  // A hidden lock keeps its earlier icon and tags, since nothing below runs for it.
  if (!lock.shown) {
    view.Hide();
    return;
  }
  // When closed holds no value the view keeps the icon it has.
  if (lock.closed) view.SetIcon(LockIcon(*lock.closed));
  QWidget* widget = WidgetOf(view);
  // Help tags are tool tips here; the longer text is the view's "What's This".
  widget->setToolTip(QString::fromStdString(lock.short_tag));
  widget->setWhatsThis(QString::fromStdString(lock.long_tag));
  view.Show();
}

void security_help_tags(const Utilities::ControlRef& view, const Protocol& protocol, SInt32 kind, SInt32 encryption) {
  show_security_lock(view, security_lock_display(protocol, kind, encryption));
}

void refresh_command_status(const Utilities::ControlRef& view) {
  // A view with command 0 gets no event itself, but its subviews are still visited below.
  if (UInt32 command = view.GetCommandID(); command != 0) {
    Utilities::Event event = Utilities::Event::Create(kEventClassCommand, kEventCommandUpdateStatus);
    HICommandExtended record{};
    // This attribute tells receivers that the control member of the source union is the one filled
    // in.
    record.attributes = kHICommandFromControl;
    record.commandID = command;
    record.source.control = view.Get();
    Utilities::ThrowIfOSStatus(
        SetEventParameter(event.Get(), kEventParamDirectObject, typeHICommand, sizeof record, &record));
    UInt32 context = kMenuContextMenuEnabling;
    Utilities::ThrowIfOSStatus(
        SetEventParameter(event.Get(), kEventParamMenuContext, typeUInt32, sizeof context, &context));
    view.SendEvent(event);  // a view that nobody updates is fine
  }
  // Subcontrols are numbered from 1. The recursion updates a view before the views inside it and
  // ends at views that have none.
  for (UInt16 index = 1; index <= view.CountSubControls(); ++index) refresh_command_status(view.GetSubControl(index));
}

std::string security_short_tag(const Utilities::ControlRef& view) { return WidgetOf(view)->toolTip().toStdString(); }
std::string security_long_tag(const Utilities::ControlRef& view) { return WidgetOf(view)->whatsThis().toStdString(); }
