/*
 * Builds the single Resume Transfer window and runs its list of interrupted downloads. Opening
 * creates the window from the nib, adds columns and handlers, fills the list from the engine's
 * records, shows the window and then ties its position and columns to preferences. A row is an
 * item ID mapped to a partial file in Rows(), and its record is looked up afresh for drawing,
 * comparing, resuming and clearing. The data browser callbacks and the work on each selected row
 * run inside Guarded, which passes exceptions to the error handler captured while building. The
 * size arithmetic sits in plain functions that take numbers and rectangles.
 */
#include "windows/items/ResumeTransferWindow.h"

#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "core/LocalizedText.h"
#include "core/NumberUtilities.h"
#include "core/TextEncodings.h"
#include "core/toolbox/UCarbonToolbox.h"
#include "engine/ConnectionErrors.h"
#include "engine/ResumeRecording.h"
#include "platform/HIToolbox/Controls.h"
#include "platform/HIToolbox/DataBrowser.h"
#include "platform/HIToolbox/Nibs.h"
#include "platform/MemoryManager/MacMemory.h"
#include "prefs/PreferenceStoragePolicy.h"
#include "remote/RemoteItemSpec.h"
#include "ui/CarbonStatus.h"
#include "ui/Control.h"
#include "ui/DataBrowser.h"
#include "ui/EventHandlers.h"
#include "ui/EventParameters.h"
#include "ui/IBNib.h"
#include "ui/ScriptRecorders.h"
#include "ui/WindowUtilities.h"
#include "windows/items/ResumeDownloads.h"
#include "windows/transfer/TransferWindowModule.h"

#include <QWidget>

#include <boost/format.hpp>

#include <algorithm>
#include <map>
#include <vector>

// The empty default rectangle stands for a window that was never placed; Build tests for it before
// using the value.
Preference<Rect> ResumeDownloadWindowPosition(CoreFoundationPreferenceStorage<Rect>("ResumeDownloadWindowPosition"),
                                              ConstantDefaultPreferenceStorage<Rect>(Rect{0, 0, 0, 0}),
                                              AlwaysValid<Rect>);
Preference<Utilities::DataBrowserLayout> ResumeDownloadWindowColumnLayout(
    CoreFoundationPreferenceStorage<Utilities::DataBrowserLayout>("ResumeDownloadWindowColumnLayout"),
    ConstantDefaultPreferenceStorage<Utilities::DataBrowserLayout>(
        Utilities::DataBrowserLayout(FOUR_CHAR_CODE("indx"))),
    AlwaysValid<Utilities::DataBrowserLayout>);

namespace {

constexpr const char* kResumeListClass = "com.tallowin.ResumeList";
constexpr SInt16 kResumeWindowKind = 14;
constexpr OSType kCreator = FOUR_CHAR_CODE("QuLT");
constexpr OSType kMinHeightTag = FOUR_CHAR_CODE("MINH");
constexpr OSType kMinWidthTag = FOUR_CHAR_CODE("MINW");
constexpr SInt32 kMinWidth = 360;
constexpr SInt32 kMinHeight = 160;
// Limits the total height of the rows in pixels, not their number, which keeps the ideal height
// well inside a 16-bit coordinate.
constexpr SInt32 kRowsLimit = 16000;

constexpr DataBrowserPropertyID kNameColumn = FOUR_CHAR_CODE("name");
constexpr DataBrowserPropertyID kRemainingColumn = FOUR_CHAR_CODE("rmng");
constexpr DataBrowserPropertyID kTotalColumn = FOUR_CHAR_CODE("totl");
constexpr DataBrowserPropertyID kIndexColumn = FOUR_CHAR_CODE("indx");

enum : SInt32 { kListControl = 1, kClearControl = 2, kResumeControl = 3, kHelpControl = 4 };

constexpr UInt32 kOKCommand = FOUR_CHAR_CODE("ok  ");
constexpr UInt32 kClearCommand = FOUR_CHAR_CODE("clea");
constexpr UInt32 kSelectAllCommand = FOUR_CHAR_CODE("sall");

// Empty while no window is open; otherwise it holds the window's one reference, which the close
// handler gives up.
std::optional<Utilities::Window>& TheWindow() {
  static std::optional<Utilities::Window> window;
  return window;
}

// Rows name their records by the partial file: the engine may free a record
// at any time, a file name stays a valid question.
struct ResumeRows {
  std::map<DataBrowserItemID, FSSpec> files;
  // Starts at 1 because 0 is kDataBrowserNoItem. A refill does not set it back, so an ID left over
  // from an earlier fill finds no file instead of a different one.
  DataBrowserItemID next = 1;
  // Present from Build until the list control is disposed of; ItemNotification does nothing
  // without it.
  std::optional<ErrorHandler> errors;
};

ResumeRows& Rows() {
  static ResumeRows rows;
  return rows;
}

void EnableItem(MenuRef menu, MenuItemIndex item, bool enable) {
  if (enable)
    EnableMenuItem(menu, item);
  else
    DisableMenuItem(menu, item);
}

// Null when the row is unknown and also when the engine no longer has a record for the file, so
// callers must test it. The pointer is good for the work at hand only and must not be kept.
ResumeRecord* RecordOfRow(DataBrowserItemID id) {
  auto found = Rows().files.find(id);
  return found != Rows().files.end() ? find_resume_record(found->second) : nullptr;
}

Utilities::ControlRef Control(const Utilities::WindowRef& window, SInt32 number) {
  return window.GetControlByID(Utilities::ControlID(FOUR_CHAR_CODE("Quol"), number));
}

// Throws paramErr when the URL does not parse, so it has to be called inside Guarded, as ItemData
// and ItemCompare do.
std::string NameOf(const ResumeRecord& record) {
  std::optional<RemoteItemSpec> spec = RemoteItemSpec::TryParseURL(record.url, MakeEncodingList(kCFStringEncodingUTF8));
  if (!spec) ThrowWithReport(OSError(paramErr));
  return spec->GetName();
}

// A total at or below the bytes done gives 0. That includes an unknown total of 0, so such rows
// sort before those with bytes left.
SInt64 Remaining(const ResumeRecord& record) {
  return record.total > record.bytes_done ? SInt64(record.total - record.bytes_done) : 0;
}

// Runs under the window's error handler; an error answers `failed`.
template <class F, class R>
R Guarded(F f, R failed) {
  // The data browser calls into this code from C, and an exception must not unwind through it. A
  // handler that throws in turn lands in the outer catch and is logged, and the caller still gets
  // the failure value.
  try {
    return f();
  } catch (...) {
    try {
      if (Rows().errors) {
        ErrorHandlerScope scope(*Rows().errors);
        ErrorHandler::HandleCurrentException();
      } else {
        LogCurrentException();
      }
    } catch (...) {
      LogCurrentException();
    }
    return failed;
  }
}

OSStatus ItemData(ControlRef, DataBrowserItemID item, DataBrowserPropertyID property, DataBrowserItemDataRef data,
                  Boolean set_value) {
  // The rows are read-only, so a request to store an edited value is refused.
  if (set_value) return errDataBrowserPropertyNotSupported;
  return Guarded(
      [&]() -> OSStatus {
        ResumeRecord* record = RecordOfRow(item);
        if (record == nullptr) return errDataBrowserPropertyNotSupported;
        std::string text;
        switch (property) {
          // A running download stays in the list, but its row is inactive.
          case kDataBrowserItemIsActiveProperty: return SetDataBrowserItemDataBooleanValue(data, !record->in_progress);
          case kNameColumn: text = NameOf(*record); break;
          case kTotalColumn: text = resume_total_text(record->total); break;
          case kRemainingColumn: text = resume_remaining_text(record->total, record->bytes_done); break;
          default: return errDataBrowserPropertyNotSupported;
        }
        return SetDataBrowserItemDataText(data, UTF8StringToCFString(text).Get());
      },
      OSStatus(errDataBrowserPropertyNotSupported));
}

Boolean ItemCompare(ControlRef, DataBrowserItemID one, DataBrowserItemID two, DataBrowserPropertyID property) {
  return Guarded(
      [&]() -> Boolean {
        ResumeRecord* a = RecordOfRow(one);
        ResumeRecord* b = RecordOfRow(two);
        // Equal keys, a vanished record or an error all fall back to the row ID, which keeps the
        // order strict. Two rows with 500 bytes remaining and IDs 3 and 7 come out as 3, then 7.
        if (a != nullptr && b != nullptr) {
          if (property == kRemainingColumn && Remaining(*a) != Remaining(*b)) return Remaining(*a) < Remaining(*b);
          if (property == kNameColumn) {
            const std::string x = NameOf(*a), y = NameOf(*b);
            if (x != y) return x < y;  // byte order, case counts
          }
        }
        return one < two;
      },
      Boolean(one < two));
}

UInt32 SelectedCount(ControlRef list) {
  UInt32 count = 0;
  Utilities::ThrowIfOSStatus(
      GetDataBrowserItemCount(list, kDataBrowserNoItem, true, kDataBrowserItemIsSelected, &count));
  return count;
}

void ItemNotification(ControlRef list, DataBrowserItemID, DataBrowserItemNotification message) {
  // The list's dispose action clears the handler, so notifications sent while the control goes
  // away no longer reach the window's other controls.
  if (!Rows().errors) return;
  Guarded(
      [&] {
        // A double click becomes an ordinary kOKCommand. The event starts at the list and travels
        // up to the window, whose handler resumes the whole selection and not just the row
        // clicked.
        if (message == kDataBrowserItemDoubleClicked) {
          HICommandExtended command{};
          command.commandID = kOKCommand;
          EventRef event = nullptr;
          Utilities::ThrowIfOSStatus(CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess,
                                                 GetCurrentEventTime(), kEventAttributeNone, &event));
          SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof command, &command);
          SendEventToEventTarget(event, GetControlEventTarget(list));
          ReleaseEvent(event);
        } else if (message == kDataBrowserSelectionSetChanged) {
          ::WindowRef owner = UCarbon::GetControlOwner(list);
          if (owner != nullptr) Control(Utilities::WindowRef(owner), kResumeControl).Enable(SelectedCount(list) > 0);
        }
        return true;
      },
      false);
}

const DataBrowserCallbacks& Callbacks() {
  static const DataBrowserCallbacks callbacks = [] {
    DataBrowserCallbacks made{};
    // Must be set before InitDataBrowserCallbacks, which reads the version to know which structure
    // it has to fill.
    made.version = kDataBrowserLatestCallbacks;
    Utilities::ThrowIfOSStatus(InitDataBrowserCallbacks(&made));
    made.u.v1.itemDataCallback = ItemData;
    made.u.v1.itemCompareCallback = ItemCompare;
    made.u.v1.itemNotificationCallback = ItemNotification;
    return made;
  }();
  return callbacks;
}

// Returns a copy of the selected IDs, so a caller may remove rows while it walks through them.
std::vector<DataBrowserItemID> SelectedRows(ControlRef list) {
  Handle items = NewHandle(0);
  if (items == nullptr) ThrowWithReport(OSError(memFullErr));
  OSStatus status = GetDataBrowserItems(list, kDataBrowserNoItem, true, kDataBrowserItemIsSelected, items);
  // The handle holds bare 4-byte IDs, so 12 bytes mean three rows. The status is thrown only after
  // the handle is disposed of, to avoid leaking it.
  std::vector<DataBrowserItemID> rows(size_t(GetHandleSize(items)) / sizeof(DataBrowserItemID));
  if (!rows.empty()) std::memcpy(rows.data(), *items, rows.size() * sizeof(DataBrowserItemID));
  DisposeHandle(items);
  Utilities::ThrowIfOSStatus(status);
  return rows;
}

// Each row has its own Guarded call, so a download that cannot start is reported and the next one
// is still tried. The record is looked up inside the loop because starting one download may change
// the engine's records.
void ResumeSelection(ControlRef list) {
  for (DataBrowserItemID row : SelectedRows(list))
    Guarded(
        [&] {
          ResumeRecord* record = RecordOfRow(row);
          if (record == nullptr) ThrowWithReport(OSError(kResumeNoRecordErr));
          resume_download_record(record, nullptr, nullptr);
          return true;
        },
        false);
}

void ClearSelection(ControlRef list) {
  for (DataBrowserItemID row : SelectedRows(list)) {
    Guarded(
        [&] {
          if (ResumeRecord* record = RecordOfRow(row)) {
            // Clearing marks the record instead of deleting it, and the mark is written to the
            // store as well. FillResumeList leaves marked records out, so the row does not come
            // back with the next refill.
            record->cleared = 1;
            Handle blob = NewHandle(0);
            if (blob == nullptr) ThrowWithReport(OSError(memFullErr));
            SInt16 used = 0;
            OSErr status = flatten_resume_record(*record, blob);
            if (status == noErr) status = resume_record_store(blob, record->key, &used);
            DisposeHandle(blob);
            // The store answers with the key it used; after a failed store the record keeps its
            // old one.
            if (status == noErr) record->key = used;
            for_each_transfer_window_security_icon();
          }
          return true;
        },
        false);
    // Stands outside Guarded, so the row goes even when the work on its record failed. The map
    // entry is erased last, and a callback made during the removal can still find the file.
    Utilities::ThrowIfOSStatus(RemoveDataBrowserItems(list, kDataBrowserNoItem, 1, &row, kDataBrowserItemNoProperty));
    Rows().files.erase(row);
  }
  if (::WindowRef owner = UCarbon::GetControlOwner(list))
    Control(Utilities::WindowRef(owner), kResumeControl).Enable(SelectedCount(list) > 0);
}

// A window without the property answers 0, which sets no lower limit.
SInt32 MinProperty(const Utilities::WindowRef& window, OSType tag) {
  SInt32 value = 0;
  GetWindowProperty(window.Get(), kCreator, tag, sizeof value, nullptr, &value);
  return value;
}

Point IdealSize(const Utilities::WindowRef& window, ControlRef list) {
  Rect content = window.GetBounds(kWindowContentRgn);
  Rect bounds{};
  UCarbon::GetControlBounds(list, &bounds);
  UInt16 header = 0, row = 0;
  GetDataBrowserListViewHeaderBtnHeight(list, &header);
  GetDataBrowserTableViewRowHeight(list, &row);
  UInt32 rows = 0;
  GetDataBrowserItemCount(list, kDataBrowserNoItem, false, kDataBrowserItemAnyState, &rows);
  ResumeWindowMeasures m{};
  m.content_height = content.bottom - content.top;
  m.list_height = bounds.bottom - bounds.top;
  m.list_width = bounds.right - bounds.left;
  m.header_height = header;
  m.row_height = row;
  m.rows = SInt32(std::min<UInt32>(rows, 0x7FFFFFFF));
  Point ideal{SInt16(std::min<SInt32>(0x7FFF, m.rows * std::max<SInt32>(row, 1))), SInt16(m.list_width)};
  Rect standard{};
  // Called for the standard rectangle it fills in; its answer whether the window is in that state
  // is not used.
  IsWindowInStandardState(window.Get(), &ideal, &standard);
  m.standard_width = standard.right - standard.left;
  m.standard_height = standard.bottom - standard.top;
  // An empty standard rectangle counts as no limit, otherwise the ideal size would shrink to the
  // minimum.
  if (m.standard_width <= 0) m.standard_width = 0x7FFF;
  if (m.standard_height <= 0) m.standard_height = 0x7FFF;
  m.min_width = MinProperty(window, kMinWidthTag);
  m.min_height = MinProperty(window, kMinHeightTag);
  SInt32 width = 0, height = 0;
  resume_window_ideal_size(m, &width, &height);
  // A Point takes the vertical value first, hence height before width.
  return Point{SInt16(std::min<SInt32>(height, 0x7FFF)), SInt16(std::min<SInt32>(width, 0x7FFF))};
}

void AddColumn(ControlRef list, DataBrowserPropertyID property, const std::string& title, UInt16 width) {
  DataBrowserListViewColumnDesc column{};
  column.propertyDesc.propertyID = property;
  column.propertyDesc.propertyType = kDataBrowserTextType;
  column.headerBtnDesc.version = kDataBrowserListViewLatestHeaderDesc;
  // The index column has to be able to shrink to nothing, while the visible ones stay at least 40
  // wide.
  column.headerBtnDesc.minimumWidth = property == kIndexColumn ? 0 : 40;
  column.headerBtnDesc.maximumWidth = 16000;
  column.headerBtnDesc.initialOrder = kDataBrowserOrderIncreasing;
  // The column description holds a bare reference to the title, so this object has to live until
  // the column has been added.
  Whisper::MCFObject<CFStringRef> text = UTF8StringToCFString(title);
  column.headerBtnDesc.titleString = text.Get();
  Utilities::ThrowIfOSStatus(AddDataBrowserListViewColumn(list, &column, kDataBrowserListViewAppendColumn));
  Utilities::ThrowIfOSStatus(SetDataBrowserTableViewNamedColumnWidth(list, property, width));
}

// Must run inside a CapturedErrorHandlerScope, because the list takes over the handler captured at
// that moment for all its later callbacks.
void Build(const Utilities::WindowRef& window) {
  window.SetKind(kResumeWindowKind);
  RecordIfInstalled(&ScriptRecorders::install_window_handlers, window.Get());
  // Kept as window properties, where the minimum and ideal size handlers read them back through
  // MinProperty.
  const SInt32 min_height = kMinHeight, min_width = kMinWidth;
  SetWindowProperty(window.Get(), kCreator, kMinHeightTag, sizeof min_height, &min_height);
  SetWindowProperty(window.Get(), kCreator, kMinWidthTag, sizeof min_width, &min_width);
  Control(window, kResumeControl).BindToParent(false, false, true, true);
  Control(window, kHelpControl).BindToParent(true, false, false, true);
  Control(window, kClearControl).BindToParent(true, false, true, true);

  const Utilities::ControlRef list = Control(window, kListControl);
  // This column has no width and serves sorting only. ItemCompare has no case for it and falls
  // through to the row IDs, so the list starts out in the order it was filled.
  AddColumn(list.Get(), kIndexColumn, "", 0);
  // The four widths fill the nib's list less its scroll bar, so that
  // fitting them to the list changes nothing on a first opening.
  AddColumn(list.Get(), kNameColumn, Localize("Name", "Resume Download window list, Name column title"), 251);
  AddColumn(list.Get(), kRemainingColumn, Localize("Remaining", "Resume Download window list, Remaining column title"),
            140);
  AddColumn(list.Get(), kTotalColumn, Localize("Total", "Resume Download window list, Total column title"), 90);
  list.SetDragTrackingEnabled(true);
  list.FitDataBrowserColumns();
  list.BindToParent(true, true, true, true);
  // The name takes every change of the list's width; the sizes keep theirs.
  list.BindDataBrowserColumn(kIndexColumn, 0.0);
  list.BindDataBrowserColumn(kNameColumn, 1.0);
  list.BindDataBrowserColumn(kRemainingColumn, 0.0);
  // Stored before the callbacks are installed, since ItemNotification drops messages as long as no
  // handler is there.
  Rows().errors = ErrorHandler::Captured();
  list.AddDisposeAction([] { Rows().errors.reset(); });
  Utilities::ThrowIfOSStatus(SetDataBrowserCallbacks(list.Get(), &Callbacks()));
  SetDataBrowserSortProperty(list.Get(), kIndexColumn);

  const ControlRef raw_list = list.Get();
  list.InstallCommandHandler(kClearCommand, [raw_list](const HICommandExtended&) {
    ClearSelection(raw_list);
    return true;
  });
  window.InstallCommandHandler(kOKCommand, [raw_list](const HICommandExtended&) {
    ResumeSelection(raw_list);
    return true;
  });
  // Select All needs at least one row, Clear at least one selected row. Returning false for other
  // commands, or for requests that do not come from a menu, leaves them to the next handler.
  list.InstallCommandUpdateHandler([raw_list](const HICommandExtended& command) {
    if ((command.attributes & kHICommandFromMenu) == 0 || command.source.menu.menuRef == nullptr) return false;
    UInt32 count = 0;
    if (command.commandID == kSelectAllCommand)
      GetDataBrowserItemCount(raw_list, kDataBrowserNoItem, true, kDataBrowserItemAnyState, &count);
    else if (command.commandID == kClearCommand)
      count = SelectedCount(raw_list);
    else
      return false;
    EnableItem(command.source.menu.menuRef, command.source.menu.menuItemIndex, count > 0);
    return true;
  });
  Utilities::InstallMinimumSizeHandler(window, [](Utilities::WindowRef w, Utilities::EventRef event) {
    event.SetParameter<Utilities::eventParamDimensions>(
        Point{SInt16(MinProperty(w, kMinHeightTag)), SInt16(MinProperty(w, kMinWidthTag))});
    return true;
  });
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowGetIdealSize>(
      window, [raw_list](Utilities::WindowRef w, Utilities::EventRef event) {
        event.SetParameter<Utilities::eventParamDimensions>(IdealSize(w, raw_list));
        return true;
      });
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowBoundsChanging>(
      window, [raw_list](Utilities::WindowRef, Utilities::EventRef event) {
        // A plain move keeps its bounds; only a change of size is fitted to whole rows.
        if ((event.GetParameter<Utilities::eventParamAttributes>() & kWindowBoundsChangeSizeChanged) == 0) return false;
        Rect current = event.GetParameter<Utilities::eventParamCurrentBounds>();
        const Rect previous = event.GetParameter<Utilities::eventParamPreviousBounds>();
        Rect bounds{};
        // The new bounds are not applied yet, so the list still has the height that belongs to the
        // previous ones. resume_window_whole_rows_bottom adds the difference itself.
        UCarbon::GetControlBounds(raw_list, &bounds);
        UInt16 header = 0, row = 0;
        GetDataBrowserListViewHeaderBtnHeight(raw_list, &header);
        GetDataBrowserTableViewRowHeight(raw_list, &row);
        current.bottom = resume_window_whole_rows_bottom(previous, current, SInt16(bounds.bottom - bounds.top),
                                                         SInt16(header), SInt16(row));
        event.SetParameter<Utilities::eventParamCurrentBounds>(current);
        // The standard handler applies the bounds.
        return false;
      });
  Utilities::SetClickActivation(list, ClickActivationResult(2));
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowClosed>(window, [] {
    // Release gives up the reference first, so that reset destroys an empty wrapper and does not
    // release a window that is already closing. With the global empty, the next command builds a
    // new window.
    if (TheWindow()) TheWindow()->Release();
    TheWindow().reset();
    Rows().files.clear();
    return true;
  });
  // The standard handler has to be on, because the bounds handler above only adjusts the rectangle
  // and leaves applying it to this one.
  window.ChangeAttributes(kWindowStandardHandlerAttribute, 0);
  if (QWidget* widget = QuoltWidgetOfWindow(window.Get())) widget->setMinimumSize(kMinWidth, kMinHeight);

  const Rect position = ResumeDownloadWindowPosition.Get();
  // On a first opening the stored rectangle is empty, and both the nib's bounds and the column
  // widths set above stay as they are.
  const bool placed = position.right > position.left && position.bottom > position.top;
  if (placed) {
    // The saved size comes before the column layout, so the stored widths meet a list of the width
    // they were saved with.
    window.SetBounds(kWindowContentRgn, position);
    list.SetDataBrowserLayout(ResumeDownloadWindowColumnLayout.Get());
  }
  FillResumeList(window);
  if (placed) window.SetBoundsOnScreen(position);
  window.Show();
  if (resume_window_hooks().install_window_commands) resume_window_hooks().install_window_commands(window.Get());
  // Bound only after the saved values have been read and applied, so the changes made while
  // restoring them are not taken for the user's.
  bindWindowBoundsToPreference(window, ResumeDownloadWindowPosition);
  Utilities::ThrowIfOSStatus(bindListLayoutToPreference(list.Get(), ResumeDownloadWindowColumnLayout));
  if (resume_window_hooks().add_window_item) resume_window_hooks().add_window_item(window.Get());
}

}  // namespace

// A static inside the function is ready at its first use, so start-up code can set hooks
// regardless of the order in which globals are initialised. Build skips the hooks left empty.
ResumeWindowHooks& resume_window_hooks() {
  static ResumeWindowHooks hooks;
  return hooks;
}

// Returns the update handler first and the command handler second. The update handler asks
// any_resumable_record each time, so the item follows the records without being told of changes.
std::array<EventHandlerRef, 2> InstallResumeDownloadsCommand(const Utilities::EventTarget& target) {
  EventHandlerRef status =
      target.InstallCommandUpdateHandler(kResumeDownloadsCommand, [](const HICommandExtended& command) {
        const bool enable = any_resumable_record();
        if ((command.attributes & kHICommandFromMenu) != 0 && command.source.menu.menuRef != nullptr)
          EnableItem(command.source.menu.menuRef, command.source.menu.menuItemIndex, enable);
        else if ((command.attributes & kHICommandFromControl) != 0 && command.source.control != nullptr)
          Utilities::ControlRef(command.source.control).Enable(enable);
        return true;
      });
  EventHandlerRef command = target.InstallCommandHandler(kResumeDownloadsCommand, [](const HICommandExtended&) {
    OpenResumeTransferWindow();
    return true;
  });
  return {status, command};
}

void OpenResumeTransferWindow() {
  // An open window is only brought forward, not refilled; its rows are kept current by
  // refill_resume_list_if_open.
  if (TheWindow()) {
    TheWindow()->Select();
    return;
  }
  // The class must be known before the nib creates the window, since the nib's list is made
  // through it. The static makes this happen once per run.
  static const bool registered = [] {
    QuoltRegisterViewClass(kResumeListClass, [] { return QuoltNewDataBrowserView(nullptr, 0); });
    return true;
  }();
  (void)registered;
  Utilities::Window made = IBNib("ResumeTransfer").CreateWindow("Resume Transfer Window");
  CapturedErrorHandlerScope errors(ErrorHandler([] { show_current_exception_alert(); }));
  // If this throws, the local object still owns the window and the global stays empty, so a later
  // command can start over.
  Build(made);
  // The one reference passes to the global.
  TheWindow().emplace(made.Release());
}

// The result does not own the window and is of use only until it closes.
std::optional<Utilities::WindowRef> resume_transfer_window() {
  if (!TheWindow()) return std::nullopt;
  return Utilities::WindowRef(TheWindow()->Get());
}

void FillResumeList(const Utilities::WindowRef& window) {
  const Utilities::ControlRef list = Control(window, kListControl);
  // A count of 0 with no array removes all rows at once.
  Utilities::ThrowIfOSStatus(
      RemoveDataBrowserItems(list.Get(), kDataBrowserNoItem, 0, nullptr, kDataBrowserItemNoProperty));
  Rows().files.clear();
  for (ResumeRecord* record : resume_records_in_memory()) {
    // Running downloads are kept here, unlike in any_resumable_record, so the window may list rows
    // while the command is disabled.
    if (record->cleared) continue;
    const DataBrowserItemID id = Rows().next++;
    // The file is entered before the row is added, because the list may ask for its data or
    // compare it during the call.
    Rows().files[id] = record->partial;
    Utilities::ThrowIfOSStatus(AddDataBrowserItems(list.Get(), kDataBrowserNoItem, 1, &id, kDataBrowserItemNoProperty));
  }
  // Removing the rows dropped the selection, so there is nothing to resume until the user selects
  // again.
  Control(window, kResumeControl).Disable();
}

void refill_resume_list_if_open() {
  if (std::optional<Utilities::WindowRef> window = resume_transfer_window()) {
    // The refresh timer calls this from the run loop, so an exception has to end here; it is
    // logged without an alert, as no user action caused it.
    try {
      FillResumeList(*window);
    } catch (...) {
      LogCurrentException();
    }
  }
}

std::string resume_total_text(UInt64 total) {
  if (total == 0) return Localize("Unknown", "Resume Download window list, Total column: unknown value text");
  return formatByteCountShort(total);
}

std::string resume_remaining_text(UInt64 total, UInt64 done) {
  if (total == 0) return Localize("Unknown", "Resume Download window list, Remaining column: unknown value text");
  // Bytes done beyond the total show as 0 remaining instead of wrapping round to a huge unsigned
  // number.
  const UInt64 remaining = total > done ? total - done : 0;
  // The share still missing, cut and not rounded: 250 of 1000 bytes done gives 75, and 1 of 1000
  // done gives 99. A total of 0 has returned above, so the division is defined.
  const auto percent = unsigned(100.0f * float(remaining) / float(total));
  return (boost::format(Localize("%1% (%2%%%)",
                                 "Resume Download window list, Remaining column; %1% = bytes "
                                 "remaining, %2% = percentage remaining")) %
          formatByteCountShort(remaining) % percent)
      .str();
}

// Asks for a height that shows the rows exactly. With content 300, list 240, header 17 and rows of
// 18, the frame is 60, and 5 rows need 90 + 60 + 17 = 167.
void resume_window_ideal_size(const ResumeWindowMeasures& m, SInt32* width, SInt32* height) {
  const SInt32 frame = m.content_height - m.list_height;
  const SInt32 row = m.row_height > 0 ? m.row_height : 1;
  SInt64 rows = std::max<SInt32>(m.rows, 0);
  // With rows of 18, a list of 1000 would need 18000 and is cut to 16000 / 18 = 888 rows. The
  // 64-bit count keeps the product from overflowing.
  if (rows * row > kRowsLimit) rows = kRowsLimit / row;
  SInt32 w = m.list_width - 2;
  SInt32 h = SInt32(rows * row) + frame + m.header_height;
  w = std::min(w, m.standard_width);
  // Takes off whole rows, rounded up: in the example, 50 rows need 977, and against a standard
  // height of 800 ten rows go, leaving 797.
  if (h > m.standard_height) h -= ((h - m.standard_height) + row - 1) / row * row;
  if (w < m.min_width) w = m.min_width;
  // Adds whole rows, rounded up: 3 rows give 131, and a minimum of 160 adds two rows for 167. The
  // minimum comes last, so it wins over the standard size.
  if (h < m.min_height) h += ((m.min_height - h) + row - 1) / row * row;
  *width = w;
  *height = h;
}

SInt16 resume_window_whole_rows_bottom(const Rect& previous, const Rect& current, SInt16 list_height,
                                       SInt16 header_height, SInt16 row_height) {
  // Without a row height there is nothing to fit to, and the remainder below would divide by zero.
  if (row_height <= 0) return current.bottom;
  // The height left for rows once the new bounds apply. A list of 240 in a window growing by 10,
  // less a header of 17, leaves 233; with rows of 18 the remainder is 17, so the bottom moves up
  // by 17 and 12 whole rows fit.
  const SInt16 rows_area =
      SInt16(list_height + ((current.bottom - current.top) - (previous.bottom - previous.top)) - header_height);
  return SInt16(current.bottom - SInt16(rows_area % row_height));
}
