/*
 * Keeps a list's column layout as a value and shares each change of the list's width among its
 * columns. BindDataBrowserColumn stores each column's share on the control and installs
 * ColumnBoundsChanged, which reads the present layout, computes widths from a stored reference
 * layout and bounds, and applies them through SetDataBrowserLayout. That call records the
 * resulting layout, and the next bounds change compares it with the widths it finds: a difference
 * means the columns were resized in between, so a new reference is taken. The remaining functions
 * handle keys, redrawing, click activation and the end of in-place editing.
 */
#include "ui/DataBrowser.h"

#include "core/CFObject.h"
#include "ui/CarbonStatus.h"
#include "ui/DataTag.h"
#include "ui/EventHandlers.h"
#include "ui/Window.h"
#include "ui/WindowUtilities.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>
#include <vector>

namespace Utilities {

namespace {

// All four slots lie on the same control under the same creator, so their tags must differ. They
// hold the bound shares, the layout applied last, and the layout and bounds that new widths are
// computed from.
constexpr OSType kBindingTag = FOUR_CHAR_CODE("DBRB");
constexpr OSType kLastLayoutTag = FOUR_CHAR_CODE("DBLL");
constexpr OSType kReferenceLayoutTag = FOUR_CHAR_CODE("DBRL");
constexpr OSType kReferenceBoundsTag = FOUR_CHAR_CODE("RBDS");
// The vertical scroll bar's share of the list's width.
constexpr int kScrollBarWidth = 15;

// Which share of a width change each column takes; columns not named take
// none.
struct ColumnBinding {
  // Keyed by column property. A factor of 0.25 gives the column a quarter of the change, so a list
  // that grows by 60 pixels adds 15 to it.
  std::map<UInt32, double> factors;
  // Stored with the factors on the control, so that binding a second column doesn't install a
  // second bounds handler.
  bool handlerInstalled = false;
};

// ColumnBinding is no plain value, so its slot holds a heap copy that is freed with the control.
// Get returns another copy; a change to it takes effect when it is passed to Set.
ControlPropertyTag<ColumnBinding> BindingOf(const ControlRef& browser) {
  return ControlPropertyTag<ColumnBinding>(browser, kToolkitPropertyCreator, kBindingTag);
}
ControlPropertyTag<DataBrowserLayout> LayoutTag(const ControlRef& browser, OSType tag) {
  return ControlPropertyTag<DataBrowserLayout>(browser, kToolkitPropertyCreator, tag);
}
ControlPropertyTag<Rect> ReferenceBoundsOf(const ControlRef& browser) {
  return ControlPropertyTag<Rect>(browser, kToolkitPropertyCreator, kReferenceBoundsTag);
}

// Spells a four-character code with its highest byte first: 0x6E616D65 gives 6E, 61, 6D, 65, which
// reads "name".
std::string FourChars(UInt32 code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) text += char((code >> shift) & 0xFF);
  return text;
}

// Whether the user left the columns alone since the last layout applied:
// every column of both has the width it had.
bool SameWidths(const DataBrowserLayout& current, const DataBrowserLayout& last) {
  // A column that the last layout lacks is skipped, so adding a column doesn't by itself discard
  // the reference.
  for (const auto& [property, column] : current.columns) {
    auto found = last.columns.find(property);
    if (found != last.columns.end() && found->second.width != column.width) return false;
  }
  return true;
}

// Recomputes the column widths from the reference instead of adding to the present ones, so limits
// and rounding don't build up. With a minimum of 80, a factor of 1 and a reference width of 100,
// narrowing the list by 50 stops the column at 80, and widening it back gives 100 again; adding 50
// to the present width would give 130.
bool ColumnBoundsChanged(const ControlRef& browser, const EventRef& event) {
  LogStream& log = ColumnBindingLog();
  bool logging = log.IsEnabled();
  if (logging) log << DebugIndent << "ControlBoundsChangeHandler" << std::endl;
  DebugIndentScope indent(log);
  DataBrowserLayout current = browser.GetDataBrowserLayout();
  if (logging) log << DebugIndent << "Current layout: " << std::endl << current;
  // Before any layout has been recorded, the current one stands in and compares equal to itself;
  // the reference is then taken below because its slot is empty too.
  DataBrowserLayout last = LayoutTag(browser, kLastLayoutTag).Get().value_or(current);
  if (logging) log << DebugIndent << "Last layout: " << std::endl << last;

  bool valid = SameWidths(current, last);
  if (!valid && logging) log << DebugIndent << "Reference layout invalidated" << std::endl << current;
  auto referenceTag = LayoutTag(browser, kReferenceLayoutTag);
  // After a resize of the columns the stored reference is ignored even though it exists, and the
  // present widths replace it.
  std::optional<DataBrowserLayout> reference = valid ? referenceTag.Get() : std::nullopt;
  if (!reference) {
    reference = current;
    referenceTag.Set(current);
  }
  auto boundsTag = ReferenceBoundsOf(browser);
  std::optional<Rect> referenceBounds = valid ? boundsTag.Get() : std::nullopt;
  if (!referenceBounds) {
    // The bounds from before this change belong to the reference, because the columns still have
    // the widths they had then. The current bounds would make the change zero and lose this first
    // step.
    referenceBounds = event.GetParameter<eventParamOriginalBounds>();
    boundsTag.Set(*referenceBounds);
  }

  Rect now = event.GetParameter<eventParamCurrentBounds>();
  // Measured against the reference bounds, not the previous event. From a reference 400 wide to
  // 460 now the change is 60, and a column of 100 with a factor of 0.25 becomes 115.
  double change = double((now.right - now.left) - (referenceBounds->right - referenceBounds->left));
  ColumnBinding binding = BindingOf(browser).Get().value_or(ColumnBinding());
  for (auto& [property, column] : current.columns) {
    auto factor = binding.factors.find(property);
    auto from = reference->columns.find(property);
    // A column missing from the reference starts from its present width, and one without a factor
    // gets none of the change.
    double width = (from != reference->columns.end() ? from->second.width : column.width) +
                   change * (factor != binding.factors.end() ? factor->second : 0.0);
    // The minimum is applied before the maximum, so the maximum wins if the two conflict.
    width = std::max(width, double(column.min_width));
    width = std::min(width, double(column.max_width));
    // Fractions are dropped, and a negative width is raised to zero before the conversion to an
    // unsigned type. The lost fraction doesn't carry over, since the next width starts from the
    // reference.
    column.width = UInt16(std::trunc(std::max(width, 0.0)));
  }
  if (logging) log << DebugIndent << "New layout: " << std::endl << current;
  // Also records the applied layout as the last one. Setting the widths directly would make the
  // next bounds change take them for a resize by the user.
  browser.SetDataBrowserLayout(current);
  return true;
}

// The selected row that comes first, scrolled into view.
void RevealFirstSelected(const ControlRef& browser) {
  if (DataBrowserItemID first = firstSelectedDataBrowserItem(browser.Get()); first != kDataBrowserNoItem)
    revealDataBrowserItem(browser.Get(), first, kDataBrowserItemNoProperty, kDataBrowserRevealOnly);
}

}  // namespace

LogStream& ColumnBindingLog() {
  // Allocated once and not deleted, so the log can still be used while other static objects are
  // destroyed at exit.
  static auto* log = new LogStream("Column binding log", SharedStreamLogOutput(), false);
  return *log;
}

std::ostream& operator<<(std::ostream& stream, const DataBrowserLayout& layout) {
  for (const auto& [property, column] : layout.columns)
    stream << DebugIndent << "Column " << FourChars(property) << " at position " << column.position << " is "
           << column.width << " pixels wide" << std::endl;
  return stream;
}

// ---- Layouts ----

DataBrowserLayout ControlRef::GetDataBrowserLayout() const {
  DataBrowserPropertyID sortProperty = 0;
  ThrowIfOSStatus(GetDataBrowserSortProperty(mControl, &sortProperty));
  DataBrowserSortOrder order = kDataBrowserOrderIncreasing;
  ThrowIfOSStatus(GetDataBrowserSortOrder(mControl, &order));
  // The columns are keyed by property, which loses their order on screen; each one's position is
  // therefore stored with it.
  DataBrowserLayout layout(sortProperty);
  layout.sort_order = order;
  UInt32 count = 0;
  ThrowIfOSStatus(GetDataBrowserTableViewColumnCount(mControl, &count));
  for (UInt32 index = 0; index < count; ++index) {
    DataBrowserPropertyID property = 0;
    ThrowIfOSStatus(GetDataBrowserTableViewColumnProperty(mControl, index, &property));
    DataBrowserLayout::Column& column = layout.columns[property];
    ThrowIfOSStatus(GetDataBrowserTableViewNamedColumnWidth(mControl, property, &column.width));
    DataBrowserListViewHeaderDesc header{};
    // The version must be filled in before the call, as it tells the list which form of the
    // structure to fill.
    header.version = kDataBrowserListViewLatestHeaderDesc;
    ThrowIfOSStatus(GetDataBrowserListViewHeaderDesc(mControl, property, &header));
    // The description comes with a reference to the title that the caller has to release; the
    // layout keeps no titles.
    if (header.titleString != nullptr) CFRelease(header.titleString);
    column.min_width = header.minimumWidth;
    column.max_width = header.maximumWidth;
    column.position = index;
  }
  return layout;
}

// Applies sorting, then the width and position of each column the list has. Columns of the list
// that the layout lacks aren't touched.
void ControlRef::SetDataBrowserLayout(const DataBrowserLayout& layout) const {
  // A sort column the list lacks is left out, as other missing columns are.
  if (OSStatus status = ::SetDataBrowserSortProperty(mControl, layout.sort_column);
      status != errDataBrowserPropertyNotFound)
    ThrowIfOSStatus(status);
  ThrowIfOSStatus(::SetDataBrowserSortOrder(mControl, layout.sort_order));
  for (const auto& [property, column] : layout.columns) {
    DataBrowserTableViewColumnIndex position = 0;
    if (GetDataBrowserTableViewColumnPosition(mControl, property, &position) == errDataBrowserPropertyNotFound)
      continue;
    ThrowIfOSStatus(SetDataBrowserTableViewNamedColumnWidth(mControl, property, column.width));
    ThrowIfOSStatus(SetDataBrowserTableViewColumnPosition(mControl, property, column.position));
  }
  // The layout is read back from the list instead of storing the argument, so the record holds the
  // widths the list really has and leaves out columns it lacks.
  LayoutTag(*this, kLastLayoutTag).Set(GetDataBrowserLayout());
}

void ControlRef::BindDataBrowserColumn(UInt32 property, double factor) const {
  auto tag = BindingOf(*this);
  ColumnBinding binding = tag.Get().value_or(ColumnBinding());
  binding.factors[property] = factor;
  if (!binding.handlerInstalled) {
    // A failure here leaves the slot as it was, because the changed binding is stored after the
    // handler is in place.
    InstallTypedEventHandler<kEventClassControl, kEventControlBoundsChanged>(*this, ColumnBoundsChanged);
    binding.handlerInstalled = true;
  }
  tag.Set(binding);
}

// Fills the width beside the scroll bar by growing columns from the left up to their maximum, or
// shrinking them from the right down to their minimum. With 500 pixels of bounds, 485 are
// available; columns totalling 400 leave 85, and a first column of 100 with a maximum of 150 takes
// 50, leaving 35 for the next. What the limits don't allow stays unused or overflows.
void ControlRef::FitDataBrowserColumns() const {
  DataBrowserLayout layout = GetDataBrowserLayout();
  Rect bounds = GetBounds();
  int available = (bounds.right - bounds.left) - kScrollBarWidth;
  int total = 0;
  std::vector<std::pair<UInt32, DataBrowserLayout::Column>> columns(layout.columns.begin(), layout.columns.end());
  for (const auto& entry : columns) total += entry.second.width;
  // The layout's map is ordered by property code, so the columns are sorted into their order on
  // screen first.
  std::sort(columns.begin(), columns.end(),
            [](const auto& a, const auto& b) { return a.second.position < b.second.position; });
  if (available > total) {
    int surplus = available - total;
    for (auto& [property, column] : columns) {
      if (surplus <= 0) break;
      int grow = std::min(surplus, int(column.max_width) - int(column.width));
      if (grow <= 0) continue;
      // Unlike SetDataBrowserLayout, this doesn't update the last layout. In a bound list the next
      // bounds change therefore sees the new widths as a resize and takes them as its reference.
      ThrowIfOSStatus(SetDataBrowserTableViewNamedColumnWidth(mControl, property, UInt16(column.width + grow)));
      surplus -= grow;
    }
  } else if (total > available) {
    int deficit = total - available;
    for (auto it = columns.rbegin(); it != columns.rend() && deficit > 0; ++it) {
      int shrink = std::min(deficit, int(it->second.width) - int(it->second.min_width));
      if (shrink <= 0) continue;
      ThrowIfOSStatus(SetDataBrowserTableViewNamedColumnWidth(mControl, it->first, UInt16(it->second.width - shrink)));
      deficit -= shrink;
    }
  }
}

// ---- Keys, scrolling, editing ----

void InstallDataBrowserKeyHandler(const ControlRef& browser) {
  InstallTypedEventHandler<kEventClassKeyboard, kEventRawKeyDown>(
      browser, [browser](const EventRef& event, EventHandlerCallRef call) {
        // While a text is edited in place, these keys move its caret.
        DataBrowserItemID editing = kDataBrowserNoItem;
        if (::GetDataBrowserEditItem(browser.Get(), &editing, nullptr) == noErr && editing != kDataBrowserNoItem)
          return false;
        char code = event.GetParameter<eventParamKeyMacCharCodes>();
        switch (code) {
          case 0x01:    // Home
          case 0x04: {  // End
            // The horizontal position is read so that it can be passed back unchanged. End asks
            // for the largest possible top.
            UInt32 top = 0, left = 0;
            ThrowIfOSStatus(GetDataBrowserScrollPosition(browser.Get(), &top, &left));
            ThrowIfOSStatus(SetDataBrowserScrollPosition(browser.Get(), code == 0x01 ? 0 : 0xFFFFFFFFu, left));
            browser.Invalidate();
            return true;
          }
          case 0x1E:    // up arrow
          case 0x1F: {  // down arrow
            // The list moves the selection first; then its top row shows.
            if (CallNextEventHandler(call, event.Get()) != eventNotHandledErr) RevealFirstSelected(browser);
            // The key ends here even if the list didn't handle it. The next handler has already
            // been called, and returning false would pass it the same key again.
            return true;
          }
          default: return false;
        }
      });
}

void InstallScrollBarHandlers(const ControlRef& browser) {
  InstallTypedEventHandler<kEventClassControl, kEventControlBoundsChanged>(browser, [browser] {
    browser.Invalidate();
    // Leaves the event to the other bounds handlers, such as the one that shares out column
    // widths.
    return false;
  });
  // The scroll bars are watched just in compositing windows; elsewhere the redraw handler above is
  // all that is installed.
  if (!browser.GetOwner().HasAttributes(kWindowCompositingAttribute)) return;
  // Subcontrols are numbered from 1, and the last index is included.
  for (UInt16 index = 1; index <= browser.CountSubControls(); ++index) {
    ControlRef bar = browser.GetSubControl(index);
    if (!bar.IsKind(ControlKind(kControlKindScrollBar))) continue;
    InstallTypedEventHandler<kEventClassControl, kEventControlValueFieldChanged>(bar, [browser] {
      ::SetDataBrowserEditItem(browser.Get(), kDataBrowserNoItem, kDataBrowserItemNoProperty);
      return false;
    });
  }
}

void SetClickActivation(const EventTarget& target, ClickActivationResult result) {
  InstallTypedEventHandler<kEventClassWindow, kEventWindowGetClickActivation>(target, [result](const EventRef& event) {
    event.SetParameter<eventParamClickActivation>(result);
    return true;
  });
}

void EndDataBrowserEditing(const ControlRef& view) {
  if (view.IsKind(ControlKind(kControlKindDataBrowser))) {
    ::SetDataBrowserEditItem(view.Get(), kDataBrowserNoItem, kDataBrowserItemNoProperty);
    return;
  }
  // The search goes down through views that are not lists; it stops at a list and doesn't look
  // inside it.
  for (UInt16 index = 1; index <= view.CountSubControls(); ++index) EndDataBrowserEditing(view.GetSubControl(index));
}

// The qualified name selects the free function; unqualified, the call would find this member
// instead.
void WindowRef::EndDataBrowserEditing() const { Utilities::EndDataBrowserEditing(GetRootControl()); }

}  // namespace Utilities
