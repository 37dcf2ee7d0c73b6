/*
 * Builds a transfer window from its nib and shows on its controls what the engine reports: rows,
 * status line, progress bar, lock and title. Construction makes only the visible parts; Attach
 * then ties them to a record, and several methods that need the record do nothing before that.
 * Names shown ahead of the record are held by item id until the row is updated or removed.
 * StateChanged links the engine's progress to the cursor, the status message and a double-click
 * waiting for a listing.
 */
#include "windows/transfer/TransferWindowObject.h"
#include "windows/transfer/TransferWindowCommands.h"

#include "core/CFObject.h"
#include "core/Icon.h"
#include "core/LocalizedText.h"
#include "engine/ConnectionStates.h"
#include "engine/WindowTable.h"
#include "net/ItemRecords.h"
#include "platform/HIToolbox/Controls.h"
#include "platform/HIToolbox/DataBrowser.h"
#include "prefs/Preferences.h"
#include "ui/CarbonStatus.h"
#include "ui/ElidedText.h"
#include "ui/EventHandlers.h"
#include "ui/IBNib.h"
#include "ui/ListCallbacks.h"
#include "ui/RemotePathMenu.h"
#include "ui/SecurityLockView.h"
#include "ui/WindowUtilities.h"
#include "windows/transfer/ItemIteration.h"
#include "windows/transfer/ListViewCallbacks.h"
#include "windows/transfer/TransferContextMenu.h"
#include "windows/transfer/TransferLayout.h"
#include "windows/transfer/TransferToolbar.h"
#include "windows/transfer/TransferWindowEvents.h"
#include "windows/transfer/TransferWindowSelection.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>

namespace {

// MakeWindow registers this class with MakeTransferList as its maker, which is how the nib's
// placeholder turns into the list.
constexpr const char* kTransferListClass = "com.tallowin.TransferList";

struct ColumnSpec {
  DataBrowserPropertyID property;
  DataBrowserPropertyType type;
  const char* title;
  UInt16 minimum;
  UInt16 width;
};

// The order here is the order in which the columns are described to the view. MakeTransferList
// counts to 4 by hand, so another column also needs its array, loop and last argument changed.
const ColumnSpec kColumns[] = {
    {kNameColumnProperty, kDataBrowserIconAndTextType, "Name", 80, 240},
    {kKindColumnProperty, kDataBrowserTextType, "Kind", 40, 140},
    {kSizeColumnProperty, kDataBrowserTextType, "Size", 40, 80},
    {kDateColumnProperty, kDataBrowserDateTimeType, "Date", 60, 160},
};

// The list view that the nib's placeholder becomes.
QWidget* MakeTransferList() {
  DataBrowserListViewColumnDesc columns[4]{};
  // The descriptions hold bare string references, so this vector must outlive the call that makes
  // the view. When it grows, the wrappers move but the strings stay where they are.
  std::vector<Whisper::MCFObject<CFStringRef>> titles;  // the view copies them
  for (int i = 0; i < 4; ++i) {
    const ColumnSpec& spec = kColumns[i];
    titles.push_back(Whisper::MakeCFString(Localize(spec.title, "Transfer window column title")));
    // Name alone is mutable, which lets the view edit it in place; the other columns are for
    // display.
    columns[i].propertyDesc = {spec.property, spec.type,
                               spec.property == kNameColumnProperty
                                   ? DataBrowserPropertyFlags(kDataBrowserPropertyIsMutable)
                                   : DataBrowserPropertyFlags(kDataBrowserDefaultPropertyFlags)};
    columns[i].headerBtnDesc.version = kDataBrowserListViewLatestHeaderDesc;
    columns[i].headerBtnDesc.minimumWidth = spec.minimum;
    columns[i].headerBtnDesc.maximumWidth = 0;
    columns[i].headerBtnDesc.titleString = titles.back().Get();
    columns[i].headerBtnDesc.initialOrder = kDataBrowserOrderIncreasing;
  }
  return QuoltNewDataBrowserView(columns, 4);
}

Utilities::Window MakeWindow() {
  // Registered once, before the first nib window is made, since the nib needs the class by then.
  // The status is kept, so a failed registration throws again for each later window without
  // another try.
  static const OSStatus registered = QuoltRegisterViewClass(kTransferListClass, MakeTransferList);
  Utilities::ThrowIfOSStatus(registered);
  return IBNib("Transfer").CreateWindow("Transfer Window");
}

// Positions follow kTransferWindowControlNumbers, and the fixed indexes used below rely on that
// order: 3 is the status text, 5 the progress bar, 6 the Stop button, 8 the byte count and 9 the
// lock.
std::vector<Utilities::ControlRef> FindControls(const Utilities::WindowRef& window) {
  std::vector<Utilities::ControlRef> controls;
  for (SInt32 number : kTransferWindowControlNumbers)
    controls.push_back(window.GetControlByID(Utilities::ControlID(number)));
  return controls;
}

}  // namespace

// The controls are looked up in nib_window, so the class must declare that member first: C++
// initialises members in order of declaration, not in the order written here. The toolbar gets
// this object before any record is attached.
TransferWindowObject::TransferWindowObject()
    : nib_window(MakeWindow()),
      controls(FindControls(nib_window)),
      path_menu(MenuID(-1), 0),
      toolbar(make_transfer_toolbar(this)) {
  // The Stop button shows the bundle's image.
  static const Utilities::Icon stop =
      Utilities::Icon::FromBundleResource(FOUR_CHAR_CODE("QuLT"), FOUR_CHAR_CODE("stop"), "stop");
  controls[6].SetIcon(stop);
}

TransferWindowObject::~TransferWindowObject() = default;

void TransferWindowObject::Attach(TransferWindow* tw) {
  tw_ = tw;
  const Utilities::ControlRef& list = List();
  // The list gets its record before its callbacks, so that a callback has a record to find from
  // the first call on.
  set_list_record(list, tw);
  Utilities::ThrowIfOSStatus(SetDataBrowserCallbacks(list.Get(), &transfer_list_callbacks()));
  Rect bounds = list.GetBounds();
  // The columns are worked out from the list's present width: bounds from 20 to 620 give 600. They
  // are added before the layout preference is bound, so that the binding finds columns in place.
  compute_column_entries(tw, SInt16(bounds.right - bounds.left));
  add_columns(tw);
  Utilities::ThrowIfOSStatus(bindListLayoutToPreference(list.Get(), TransferWindowColumnLayout));
  Utilities::InstallMenuCommandHandler(
      path_menu, kRemotePathItemCommand,
      [tw](const HICommandExtended&, const Utilities::MenuItemRef& item) { return path_menu_command(tw, item); });
  install_transfer_toolbar(tw);
  install_contextual_menu(tw);
}

void TransferWindowObject::StatusLine::ShowLines(const std::string& line1, const std::string& line2) {
  // The status text and the byte count (see kTransferWindowControlNumbers).
  object_->state_line_ = line1;
  // A long name or message is never cut at its end: see ShowElidedText.
  Utilities::ShowElidedText(qobject_cast<QLabel*>(QuoltWidgetOfControl(object_->controls[3].Get())),
                            QString::fromStdString(object_->status_text_.empty() ? line1 : object_->status_text_));
  Utilities::ShowElidedText(qobject_cast<QLabel*>(QuoltWidgetOfControl(object_->controls[8].Get())),
                            QString::fromStdString(line2));
}

void TransferWindowObject::StatusLine::ShowProgress(bool shown, bool indeterminate, SInt32 maximum, SInt32 value) {
  auto* bar = qobject_cast<QProgressBar*>(QuoltWidgetOfControl(object_->controls[5].Get()));
  if (bar == nullptr) return;
  if (!shown) {
    bar->hide();
    return;
  }
  if (indeterminate) {
    // Qt draws a range of 0 to 0 as a bar that moves without end, so no value is set.
    bar->setRange(0, 0);
  } else {
    // The range goes first because Qt ignores a value outside the current one: with an old maximum
    // of 10, a value of 40 would be lost.
    bar->setRange(0, maximum);
    bar->setValue(value);
  }
  bar->show();
}

void TransferWindowObject::RedrawAllRows() {
  // No items and a null list stand for every row. Pending names are kept, unlike in UpdateRow.
  Utilities::ThrowIfOSStatus(UpdateDataBrowserItems(List().Get(), kDataBrowserNoItem, 0, nullptr,
                                                    kDataBrowserItemNoProperty, kDataBrowserItemNoProperty));
}

void TransferWindowObject::ShowPendingName(UInt32 id, const std::string& name) { pending_names_[id] = name; }

// No value means that nothing is pending, which differs from a pending name that is empty.
std::optional<std::string> TransferWindowObject::PendingName(UInt32 id) const {
  auto found = pending_names_.find(id);
  if (found == pending_names_.end()) return std::nullopt;
  return found->second;
}

void TransferWindowObject::CopySelectedItems(RecordList* list) const {
  // Emptied first, so a list used before ends up with this selection alone, and with nothing when
  // no row is selected.
  clear_item_list(list);
  ItemIterator iterator;
  begin_item_iteration(&iterator, tw_, true);
  item_rec item;
  while (next_item(&iterator, nullptr, nullptr, &item)) append_item(list, &item, nullptr);
  end_item_iteration(&iterator);
}

void TransferWindowObject::SetTitle(const std::string& title) {
  // The given text is used only before Attach; afterwards the title is worked out from the record.
  if (tw_ == nullptr) {
    nib_window.SetTitle(title);
    return;
  }
  update_transfer_window_title(tw_);
}

void TransferWindowObject::ShowListDate(UInt64 date) {
  if (tw_ != nullptr) update_list_date_text(tw_, date);
}

void TransferWindowObject::UpdateItemCount() {
  if (tw_ != nullptr) update_item_count_text(tw_);
}

void TransferWindowObject::RemoveAllRows() {
  pending_names_.clear();
  Utilities::ThrowIfOSStatus(
      RemoveDataBrowserItems(List().Get(), kDataBrowserNoItem, 0, nullptr, kDataBrowserItemNoProperty));
}

void TransferWindowObject::AddRows(const std::vector<UInt32>& ids) {
  Utilities::ThrowIfOSStatus(AddDataBrowserItems(List().Get(), kDataBrowserNoItem, UInt32(ids.size()), ids.data(),
                                                 kDataBrowserItemNoProperty));
}

void TransferWindowObject::RemoveRow(UInt32 id) {
  pending_names_.erase(id);
  Utilities::ThrowIfOSStatus(
      RemoveDataBrowserItems(List().Get(), kDataBrowserNoItem, 1, &id, kDataBrowserItemNoProperty));
}

void TransferWindowObject::UpdateRow(UInt32 id) {
  // Dropped before the redraw, so that a row drawn during the update no longer finds the pending
  // name.
  pending_names_.erase(id);
  Utilities::ThrowIfOSStatus(UpdateDataBrowserItems(List().Get(), kDataBrowserNoItem, 1, &id,
                                                    kDataBrowserItemNoProperty, kDataBrowserItemNoProperty));
}

void TransferWindowObject::PushFolderHistory(const std::string& path) {
  // Each change of the history is followed by an update of the Back button, which would otherwise
  // show the earlier state.
  folder_history.push(path);
  if (tw_ != nullptr) update_back_button(tw_);
}

void TransferWindowObject::ClearFolderHistory() {
  folder_history.clear();
  if (tw_ != nullptr) update_back_button(tw_);
}

void TransferWindowObject::RefreshCommandStatus() {
  if (tw_ != nullptr) refresh_transfer_window_command_status(tw_);
}

void TransferWindowObject::SetModified(bool modified) { nib_window.SetModified(modified); }

void TransferWindowObject::StateChanged(SInt16 old_state, SInt16 new_state) {
  // Work that starts makes any earlier message stale.
  if (!conn_state_is_quiet(new_state)) status_text_.clear();
  // The cursor depends on whether the connection is working, so a step from one working state to
  // another needs no update.
  if (tw_ != nullptr && (conn_state_is_quiet(old_state) || conn_state_is_quiet(new_state)))
    update_transfer_window_cursor(tw_);
  if (open_when_listed_ && new_state != kStateChangingFolder) {
    // Taken out of the member before anything else happens, so one double-click opens at most
    // once.
    const auto [item, new_window] = *std::exchange(open_when_listed_, std::nullopt);
    // A listing that ends in anything but an idle window drops the
    // double-click, as one made during other work is.
    if (tw_ != nullptr && (new_state == kStateIdle || new_state == kIdleDisconnected)) {
      // After the engine's step that ended the listing; the window may be
      // gone by then, which its key tells.
      const UInt32 key = tw_->stream_key;
      QTimer::singleShot(0, qApp, [key, item, new_window] {
        TransferWindow* tw = find_window_by_key(key);
        TransferWindowObject* object = tw != nullptr ? dynamic_cast<TransferWindowObject*>(tw->window.get()) : nullptr;
        // Other work may have begun since the timer was set, so the state is tested again.
        if (object == nullptr || (tw->quolt_state != kStateIdle && tw->quolt_state != kIdleDisconnected)) return;
        // The action is given no item and works from the selection, so a double-clicked row that
        // is no longer selected opens nothing.
        if (!IsDataBrowserItemSelected(object->List().Get(), item)) return;
        if (GetTransferListActions().open_selected_items) GetTransferListActions().open_selected_items(tw, new_window);
      });
    }
  }
}

void TransferWindowObject::OpenWhenListed(UInt32 item, bool new_window) {
  // One request is held at a time; a later double-click replaces the earlier one.
  open_when_listed_ = std::make_pair(item, new_window);
}

void TransferWindowObject::ShowSecurityLock(const SecurityLockDisplay& lock) { show_security_lock(controls[9], lock); }

void TransferWindowObject::ShowStatusText(const std::string& text) {
  // Stays in front of the state text until an empty text arrives or StateChanged clears it as work
  // starts. StateChanged leaves the label itself alone; the next ShowLines puts the state there.
  status_text_ = text;
  Utilities::ShowElidedText(qobject_cast<QLabel*>(QuoltWidgetOfControl(controls[3].Get())),
                            QString::fromStdString(text.empty() ? state_line_ : text));
}
