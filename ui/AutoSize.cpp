/*
 * Lays out a tree of controls again from their ideal sizes, keeping the arrangement and the
 * smallest gaps between neighbours. Ideal sizes are gathered from the leaves upwards, as
 * ComputeBestRect and AutoSizeInitializeData call each other, and AutoSizeInRect then hands final
 * rectangles down. For each container a table is built and sorted, MinimalLayout gives every entry
 * its least top and left, and MaximalExtents derives bottom and right from those, so the two
 * passes cannot be swapped. The container stands in its own table twice, as an empty rectangle at
 * its top-left and another at its bottom-right, so that its edges count as neighbours.
 */
#include "ui/AutoSize.h"

#include "core/Assertions.h"
#include "core/CFObject.h"
#include "ui/CarbonStatus.h"
#include "ui/Window.h"

#include <algorithm>
#include <climits>
#include <ostream>
#include <vector>

namespace Utilities {

// The log is allocated on first use and never deleted, so no static destructor can take it away
// while something still writes to it.
LogStream& WindowAutoSizeLog() {
  static auto* log = new LogStream("Window auto-size log", SharedStreamLogOutput(), false);
  return *log;
}

namespace {

// Made with the toolkit, so that the Debug menu lists it from the start.
[[maybe_unused]] LogStream& kAutoSizeLog = WindowAutoSizeLog();

// One row of the layout table, in the container's coordinates. Initial is the rectangle as found,
// of ideal the layout uses only the width and height, and current is the result being worked out.
// Margin is no rectangle but four distances, each the smallest gap to a neighbour on that side.
struct AutoSizeEntry {
  ControlRef control;
  Rect initial;
  Rect ideal;
  Rect current;
  Rect margin;
};

using AutoSizeData = std::vector<AutoSizeEntry>;

// The starting value of current: top and left are as low as they go, so that the first std::max
// replaces them, and bottom and right as high as they go, for std::min.
constexpr Rect kUnlimited = {-32768, -32768, 32767, 32767};
// A side without a neighbour keeps 32767; the others shrink to the smallest gap found.
constexpr Rect kNoMargin = {32767, 32767, 32767, 32767};

// Sums are made in long and cut to the 16-bit range of a Rect, so they stop at the edge instead of
// wrapping: 32767 + 10 gives 32767.
SInt16 Clamp(long value) { return SInt16(std::clamp<long>(value, SHRT_MIN, SHRT_MAX)); }
long Height(const Rect& r) { return long(r.bottom) - r.top; }
long Width(const Rect& r) { return long(r.right) - r.left; }

bool LiesAbove(const Rect& a, const Rect& b) { return a.bottom <= b.top; }
// Something left of b but wholly below it does not count, while something above and left of b
// does. Touching edges count as apart, because the comparisons use <=.
bool LiesLeftOf(const Rect& a, const Rect& b) { return !LiesAbove(b, a) && a.right <= b.left; }
bool Precedes(const AutoSizeEntry& a, const AutoSizeEntry& b) {
  return LiesAbove(a.initial, b.initial) || LiesLeftOf(a.initial, b.initial);
}

bool Carries(const ControlRef& control, OSType tag) { return control.HasProperty(kToolkitPropertyCreator, tag); }

void Dump(std::ostream& log, const AutoSizeData& data) {
  DebugIndentScope indent(log);
  for (const AutoSizeEntry& entry : data) {
    log << DebugIndent << entry.control.Describe() << "\n";
    log << DebugIndent << "Initial: " << entry.initial << "\n";
    log << DebugIndent << "Margin : " << entry.margin << "\n";
    log << DebugIndent << "Current: " << entry.current << "\n";
    log << DebugIndent << "Ideal  : " << entry.ideal << "\n";
  }
}

// "Lies above or left of" is no order in general (three controls can each
// precede the next in a ring), so each step takes the first entry that no
// remaining entry precedes, and the first remaining one when a ring leaves none.
void SortByPosition(AutoSizeData& controlData) {
  AutoSizeData sorted;
  sorted.reserve(controlData.size());
  while (!controlData.empty()) {
    auto next = std::find_if(controlData.begin(), controlData.end(), [&](const AutoSizeEntry& candidate) {
      return std::none_of(controlData.begin(), controlData.end(), [&](const AutoSizeEntry& other) {
        return &other != &candidate && Precedes(other, candidate);
      });
    });
    if (next == controlData.end()) next = controlData.begin();
    // Copied out before the erase, which invalidates the iterator.
    sorted.push_back(*next);
    controlData.erase(next);
  }
  controlData.swap(sorted);
}

AutoSizeData AutoSizeInitializeData(const ControlRef& container) {
  AutoSizeData controlData;
  controlData.push_back({container, Rect{0, 0, 0, 0}, Rect{0, 0, 0, 0}, kUnlimited, kNoMargin});
  for (UInt16 i = 1, n = container.CountSubControls(); i <= n; ++i) {
    ControlRef sub = container.GetSubControl(i);
    // An ignored control gets no row, so it is neither moved nor able to push its neighbours.
    if (Carries(sub, kIgnoreInAutoSizeTag)) continue;
    // For a sub-control with children of its own this comes back here one level down, so its ideal
    // size already covers its contents.
    Rect ideal = sub.ComputeBestRect();
    controlData.push_back({sub, sub.GetBounds(), ideal, kUnlimited, kNoMargin});
  }
  Rect bounds = container.GetBounds();
  // An empty rectangle at the far corner: a container 200 wide and 100 high gives {100, 200, 100,
  // 200}.
  Rect corner{Clamp(Height(bounds)), Clamp(Width(bounds)), Clamp(Height(bounds)), Clamp(Width(bounds))};
  controlData.push_back({container, corner, corner, kUnlimited, kNoMargin});

  SortByPosition(controlData);
  // The later passes take front() as the origin and back() as the corner, which holds only if the
  // sort left the container's two rows at the ends.
  QUOLT_ASSERT(controlData.begin()->control == controlData.rbegin()->control);

  // Each pair is compared in sorted order and each facing side keeps its smallest gap. If a ends
  // at 30, b starts at 42 and c at 38, a's bottom margin is 8, while b's top margin stays 12 if
  // nothing is nearer.
  for (size_t i = 0; i < controlData.size(); ++i) {
    for (size_t j = i + 1; j < controlData.size(); ++j) {
      AutoSizeEntry& a = controlData[i];
      AutoSizeEntry& b = controlData[j];
      if (LiesAbove(a.initial, b.initial)) {
        SInt16 gap = Clamp(long(b.initial.top) - a.initial.bottom);
        a.margin.bottom = std::min(a.margin.bottom, gap);
        b.margin.top = std::min(b.margin.top, gap);
      }
      if (LiesLeftOf(a.initial, b.initial)) {
        SInt16 gap = Clamp(long(b.initial.left) - a.initial.right);
        a.margin.right = std::min(a.margin.right, gap);
        b.margin.left = std::min(b.margin.left, gap);
      }
    }
  }
  return controlData;
}

// Positions from the ideal sizes; the container's new rectangle at room's
// top-left, at least room's size.
Rect MinimalLayout(AutoSizeData& data, const Rect& room) {
  data.front().current = Rect{0, 0, 0, 0};
  // Earlier rows are final when row j reads them, so one pass is enough. The larger of the two
  // facing margins is used: an upper control at top 10 with ideal height 25 and margins of 8 and
  // 12 puts the lower one at 10 + 25 + 12 = 47 or further down.
  for (size_t j = 1; j < data.size(); ++j) {
    AutoSizeEntry& b = data[j];
    for (size_t i = 0; i < j; ++i) {
      const AutoSizeEntry& a = data[i];
      if (LiesAbove(a.initial, b.initial))
        b.current.top =
            std::max(b.current.top, Clamp(a.current.top + Height(a.ideal) + std::max(a.margin.bottom, b.margin.top)));
      if (LiesLeftOf(a.initial, b.initial))
        b.current.left =
            std::max(b.current.left, Clamp(a.current.left + Width(a.ideal) + std::max(a.margin.right, b.margin.left)));
    }
  }
  AutoSizeEntry& corner = data.back();
  // The corner is the container's size in its own coordinates, so raising it to the room's width
  // and height makes the room a lower limit.
  corner.current.left = std::max(corner.current.left, Clamp(Width(room)));
  corner.current.top = std::max(corner.current.top, Clamp(Height(room)));
  return Rect{room.top, room.left, Clamp(room.top + long(corner.current.top)),
              Clamp(room.left + long(corner.current.left))};
}

// Each control may then reach as far as its neighbours allow.
void MaximalExtents(AutoSizeData& data) {
  // Only the top and left of later rows are read, and neither changes here. With a neighbour at
  // top 47 and margins of 8 and 12, bottom becomes min(39, 35) = 35, which keeps the wider gap.
  // The corner has no later row and stays unlimited.
  for (size_t i = 0; i < data.size(); ++i) {
    AutoSizeEntry& a = data[i];
    for (size_t j = i + 1; j < data.size(); ++j) {
      const AutoSizeEntry& b = data[j];
      if (LiesAbove(a.initial, b.initial))
        a.current.bottom = std::min({a.current.bottom, Clamp(long(b.current.top) - b.margin.top),
                                     Clamp(long(b.current.top) - a.margin.bottom)});
      if (LiesLeftOf(a.initial, b.initial))
        a.current.right = std::min({a.current.right, Clamp(long(b.current.left) - b.margin.left),
                                    Clamp(long(b.current.left) - a.margin.right)});
    }
  }
}

Rect MoveTo(Rect r, SInt16 top, SInt16 left) { return Rect{top, left, Clamp(top + Height(r)), Clamp(left + Width(r))}; }

// The text and a letter "m" of slack, in the control's font; never smaller
// than the control is.
Rect MeasuredTextRect(const ControlRef& control, const Rect& bounds) {
  Whisper::MCFObject<CFStringRef> text = Whisper::MakeCFString(control.GetText() + "m");
  Point size{0, 0};
  ThrowIfOSStatus(QuoltGetControlTextDimensions(control.Get(), text.Get(), &size));
  Rect result = bounds;
  result.right = std::max(result.right, Clamp(long(bounds.left) + size.h));
  result.bottom = std::max(result.bottom, Clamp(long(bounds.top) + size.v));
  return result;
}

}  // namespace

void ControlRef::AutoSize() const {
  LogStream& log = WindowAutoSizeLog();
  if (log.IsEnabled()) log << DebugIndent << "Autosizing " << Describe() << "\n";
  DebugIndentScope indent(log);
  Rect bounds = GetBounds();
  // An empty room at the present top-left keeps the place and sets no least size, so the contents
  // alone decide how large the control becomes.
  AutoSizeInRect(Rect{bounds.top, bounds.left, bounds.top, bounds.left});
}

// Measures without moving anything. A control with children is laid out on paper by MinimalLayout;
// a leaf is measured by its text, keeps its size, or is asked for its best rectangle, in that
// order.
Rect ControlRef::ComputeBestRect() const {
  Rect bounds = GetBounds();
  if (CountSubControls() > 0) {
    LogStream& log = WindowAutoSizeLog();
    if (log.IsEnabled()) log << DebugIndent << "Computing best rect for " << Describe() << "\n";
    DebugIndentScope indent(log);
    AutoSizeData data = AutoSizeInitializeData(*this);
    if (log.IsEnabled()) {
      log << DebugIndent << "Autosize data:\n";
      Dump(log, data);
    }
    Rect result = MinimalLayout(data, Rect{bounds.top, bounds.left, bounds.top, bounds.left});
    if (log.IsEnabled()) {
      log << DebugIndent << "Minimal Bounds:" << result << "\n";
      Dump(log, data);
    }
    return result;
  }
  if (IsKind(ControlKind(kControlKindStaticText)) && Carries(*this, kAutoSizeToTextTag))
    return MeasuredTextRect(*this, bounds);
  // Round buttons come in one size, and some views only know the size they
  // were drawn with.
  if (IsKind(ControlKind(kControlKindRoundButton)) || Carries(*this, kAutoSizeKeepsSizeTag)) return bounds;
  Rect best{};
  SInt16 baseline = 0;
  ThrowIfOSStatus(GetBestControlRect(mControl, &best, &baseline));
  // Of the platform's answer only the size is used; the place stays the control's own.
  return MoveTo(best, bounds.top, bounds.left);
}

void ControlRef::AutoSizeInRect(const Rect& room) const {
  if (CountSubControls() == 0) {
    Rect ideal = ComputeBestRect();
    ideal = MoveTo(ideal, room.top, room.left);
    // An icon keeps the size of its image.
    if (!IsKind(ControlKind(kControlKindIcon))) {
      // A leaf grows to fill the room but does not shrink below its ideal size when the room is
      // smaller.
      ideal.bottom = std::max(ideal.bottom, room.bottom);
      ideal.right = std::max(ideal.right, room.right);
    }
    SetBounds(ideal);
    return;
  }
  LogStream& log = WindowAutoSizeLog();
  AutoSizeData data = AutoSizeInitializeData(*this);
  if (log.IsEnabled()) {
    log << DebugIndent << "Initial autosize data:\n";
    Dump(log, data);
  }
  Rect minimal = MinimalLayout(data, room);
  if (log.IsEnabled()) {
    log << DebugIndent << "Minimal autosize bounds:" << minimal << "\n";
    Dump(log, data);
  }
  MaximalExtents(data);
  if (log.IsEnabled()) {
    log << DebugIndent << "Maximal autosize bounds:\n";
    Dump(log, data);
  }
  // The container's own two rows are skipped; calling this method on them would recurse without
  // end.
  for (const AutoSizeEntry& entry : data)
    if (entry.control != *this) entry.control.AutoSizeInRect(entry.current);
  const AutoSizeEntry& origin = data.front();
  const AutoSizeEntry& corner = data.back();
  // The origin row's reach shifts the container. It is 0 when the nearest control sits at exactly
  // its margin, and the container then stays at the room's top-left.
  SInt16 top = Clamp(long(minimal.top) + origin.current.bottom);
  SInt16 left = Clamp(long(minimal.left) + origin.current.right);
  SetBounds(Rect{top, left, Clamp(long(top) + corner.current.top), Clamp(long(left) + corner.current.left)});
}

void WindowRef::AutoSize() const { GetRootControl().AutoSize(); }

}  // namespace Utilities
