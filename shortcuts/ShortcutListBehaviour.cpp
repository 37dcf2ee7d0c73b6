/*
 * Gives a shortcut list window its behaviour: sizing by whole rows, font, scrolling, selection by
 * typing, the contextual menu and the cursor. The install function at the end hooks these up to
 * window, text and control events. Its handlers that need the list's record look it up from the
 * window reference at each event and let the event go when there is none. Sizes are worked out
 * from the browser's row and header heights together with the column widths measured from titles
 * and records. The typed text is the one piece of state kept here, and all list windows share it.
 */
#include "shortcuts/ShortcutListBehaviour.h"

#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "core/LocalizedText.h"
#include "files/Alias.h"
#include "files/FileRef.h"
#include "prefs/Preferences.h"
#include "shortcuts/ShortcutIteration.h"
#include "ui/CarbonStatus.h"
#include "ui/Cursor.h"
#include "ui/EventHandlers.h"
#include "ui/IBNib.h"
#include "ui/ListCallbacks.h"
#include "ui/WindowUtilities.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QWidget>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr int kMinimumWidth = 200;
constexpr int kMinimumHeight = 100;
// Caps the height of the rows in the size sum, so that the total of rows, header and margin stays
// well within the 16-bit fields of a Point.
constexpr int kMaximumRowPixels = 16000;
constexpr UInt32 kTypingBufferSize = 256;

// A column's property ID is the base plus its kind; the sort key functions take the same base off
// again to get the kind.
DataBrowserPropertyID PropertyOf(SInt16 kind) { return kShortcutColumnPropertyBase + DataBrowserPropertyID(kind); }

int RowHeight(BookmarkWindow* window) {
  UInt16 row = 0;
  Utilities::ThrowIfOSStatus(GetDataBrowserTableViewRowHeight(window->browser, &row));
  // Callers divide by this height, so a height of 0 is turned into 1.
  return row == 0 ? 1 : row;
}

int HeaderHeight(BookmarkWindow* window) {
  UInt16 header = 0;
  Utilities::ThrowIfOSStatus(GetDataBrowserListViewHeaderBtnHeight(window->browser, &header));
  return header;
}

// The typed text, shared by every list window.
struct Typing {
  std::u16string characters;
  UInt32 last_tick = 0;
};

// The state is made on first use and lives as long as the program. Letters typed in one list
// window and then quickly in another count as one burst.
Typing& TypingState() {
  static Typing typing;
  return typing;
}

bool WithinInterval(UInt32 tick) {
  // The difference is unsigned, so it stays right when the tick counter wraps round to 0. With no
  // characters collected there is no burst, however recent the last tick.
  return !TypingState().characters.empty() && tick - TypingState().last_tick <= shortcut_type_select_interval();
}

std::string ToUTF8(const std::u16string& text) {
  return QString::fromUtf16(text.data(), qsizetype(text.size())).toStdString();
}

DataBrowserItemID FirstSelected(BookmarkWindow* window) { return firstSelectedDataBrowserItem(window->browser); }

// Replaces the whole selection with the one item and scrolls it into view. A position without a
// record, shown by ID 0, leaves the selection alone.
void SelectOnly(BookmarkWindow* window, SInt32 position) {
  const DataBrowserItemID id = shortcut_record_id_at(window->shortcuts, position);
  if (id == 0) return;
  Utilities::ThrowIfOSStatus(SetDataBrowserSelectedItems(window->browser, 1, &id, kDataBrowserItemsAssign));
  Utilities::ThrowIfOSStatus(
      revealDataBrowserItem(window->browser, id, PropertyOf(kShortcutListNameKind), kDataBrowserRevealOnly));
}

// The setting is resolved each time it is asked for. An error is logged and counts as "no folder",
// so that updating the menu can go on.
bool DownloadFolderIsAFolder() {
  try {
    std::optional<Utilities::FileRef> folder = DownloadFolder.Get().Resolve();
    return folder && !folder->IsFile();
  } catch (...) {
    LogCurrentException();
    return false;
  }
}

bool OnTextInput(BookmarkWindow* window, const Utilities::EventRef& event) {
  ByteCount size = 0;
  // The first call asks only for the size, and the second fetches the text into a buffer of that
  // size. Less than one whole character is not handled, so the event passes on.
  if (GetEventParameter(event.Get(), kEventParamTextInputSendText, typeUnicodeText, nullptr, 0, &size, nullptr) !=
          noErr ||
      size < sizeof(UniChar))
    return false;
  std::vector<UniChar> text(size / sizeof(UniChar));
  Utilities::ThrowIfOSStatus(GetEventParameter(event.Get(), kEventParamTextInputSendText, typeUnicodeText, nullptr,
                                               text.size() * sizeof(UniChar), nullptr, text.data()));
  // Event times are in seconds; times 60 they become ticks, the unit of the type-select interval.
  const UInt32 tick = UInt32(GetEventTime(event.Get()) * 60);
  // The modifiers come from the keyboard event inside the text event. Without one they stay 0, and
  // the text counts as plain typing.
  UInt32 modifiers = 0;
  if (auto keyboard = event.GetOptionalParameter<Utilities::eventParamTextInputSendKeyboardEvent>()) {
    if (auto from_key = keyboard->GetOptionalParameter<Utilities::eventParamKeyModifiers>()) modifiers = *from_key;
    // Shift-Tab may come as another character; the key's own code says Tab.
    if (auto code = keyboard->GetOptionalParameter<Utilities::eventParamKeyMacCharCodes>(); code && *code == '\t')
      text.assign(1, UniChar(u'\t'));
  }
  return type_select_shortcut(window, text.data(), UInt32(text.size()), tick, modifiers);
}

}  // namespace

// Takes the larger of twice the padded title and the widest record text plus 32. A title 30 pixels
// wide gives (30 + 44) * 2 = 148 for the name column and (30 + 24) * 2 = 108 for another. The lock
// column has a fixed width.
UInt16 ideal_column_width(BookmarkWindow* window, SInt16 kind) {
  if (kind == kShortcutListLockKind) return 70;
  int width = 0;
  // The title, in the header's font, with room for the sort mark.
  for (const ColumnEntry& entry : window->columns) {
    if (entry.kind != kind) continue;
    QFontMetrics header(QApplication::font("QHeaderView"));
    int title = header.horizontalAdvance(QString::fromUtf8(entry.title)) + (kind == kShortcutListNameKind ? 44 : 24);
    if (title > 0) width = title * 2;
  }
  ShortcutRecord record;
  // Positions start at 1, and the loop ends when the list has no record at the next one.
  for (SInt32 position = 1; shortcut_list_get(window->shortcuts, position, &record); ++position)
    width = std::max(width, int(shortcut_column_width(record, kind)) + 32);
  return UInt16(std::clamp(width, 0, 0xFFFF));
}

// The size that would show every column and row, before any screen limit. With a header of 17 and
// 10 rows of 18 the height is 17 + 180 + 15 = 212. Entries with a negative kind add no width.
Point shortcut_list_wanted_size(BookmarkWindow* window) {
  int width = 13;
  for (const ColumnEntry& entry : window->columns)
    if (entry.kind >= 0) width += ideal_column_width(window, entry.kind);
  const int row = RowHeight(window);
  int rows = int(countDataBrowserItems(window->browser));
  // Cuts to a whole number of rows: 1000 rows of 18 would be 18000 pixels, so 888 rows are
  // counted, which makes 15984.
  if (rows * row > kMaximumRowPixels) rows = kMaximumRowPixels / row;
  const int height = HeaderHeight(window) + rows * row + 15;
  return Point{SInt16(std::min(height, 32767)), SInt16(std::min(width, 32767))};
}

Point shortcut_list_ideal_size(BookmarkWindow* window) {
  Point wanted = shortcut_list_wanted_size(window);
  int width = wanted.h, height = wanted.v;
  const int row = RowHeight(window);
  Rect standard{};
  // Called for the standard rectangle it fills in, not for its answer. If the rectangle stays
  // empty, the two limits below are skipped.
  IsWindowInStandardState(window->window, &wanted, &standard);
  const int available_width = standard.right - standard.left;
  const int available_height = standard.bottom - standard.top;
  if (available_width > 0) width = std::min(width, available_width);
  // Takes off whole rows, rounded up. A height of 500 with 450 available and rows of 18 is 50 too
  // much, so 3 rows go and 446 is left.
  if (available_height > 0 && height > available_height) height -= row * ((height - available_height + row - 1) / row);
  // The minimums come after the screen limits and so win over them. The height again grows by
  // whole rows: 50 with rows of 18 gains 3 rows and becomes 104.
  width = std::max(width, kMinimumWidth);
  if (height < kMinimumHeight) height += row * ((kMinimumHeight - height + row + 1) / row);
  return Point{SInt16(height), SInt16(width)};
}

Rect shortcut_list_whole_row_bounds(BookmarkWindow* window, const Rect& bounds) {
  const int row = RowHeight(window);
  const int rows_height = (bounds.bottom - bounds.top) - (HeaderHeight(window) + 13);
  Rect snapped = bounds;
  // Only the bottom edge moves, and only upwards. With a height of 250, a header of 17 and rows of
  // 18, the rows have 250 - 30 = 220 pixels; 12 rows fill 216, so the bottom goes up by 4. A
  // window too low for any row area is left as it is.
  if (rows_height > 0) snapped.bottom = SInt16(bounds.bottom - rows_height % row);
  return snapped;
}

void set_shortcut_list_font(BookmarkWindow* window, UInt32 font_id, SInt16 size) {
  QWidget* view = QuoltWidgetOfControl(window->browser);
  // Without a widget the font cannot be set, so this throws before the window's font fields
  // change.
  if (view == nullptr) ThrowWithReport(OSError(errDataBrowserNotConfigured));
  window->fontID = font_id;
  window->fontSize = size;
  ControlFontStyleRec style{};
  style.flags = kControlUseSizeMask;
  style.size = size;
  Utilities::ThrowIfOSStatus(SetControlFontStyle(window->browser, &style));
  QFont font = view->font();
  try {
    // The family is looked up by name from the font ID. If the lookup throws an OSError, the view
    // keeps its present family and still gets the new size.
    font.setFamily(QString::fromStdString(getFontName(font_id, kFontFamilyName)));
  } catch (const OSError&) {
    LogCurrentException();
  }
  if (size > 0) font.setPointSize(size);
  view->setFont(font);
  // The row height follows the new font, with 2 pixels to spare and at least 16: a font height of
  // 17 gives 19, one of 12 gives 16.
  Utilities::ThrowIfOSStatus(
      SetDataBrowserTableViewRowHeight(window->browser, UInt16(std::max(16, QFontMetrics(font).height() + 2))));
  Utilities::ThrowIfOSStatus(UpdateDataBrowserItems(window->browser, kDataBrowserNoItem, 0, nullptr,
                                                    kDataBrowserItemNoProperty, kDataBrowserItemNoProperty));
  // A size change, so that the height is whole rows of the new font.
  Utilities::WindowRef owner(window->window);
  Rect content = owner.GetBounds(kWindowContentRgn);
  // One pixel is enough to count as a size change; the bounds handler then trims the height to
  // whole rows.
  content.bottom = SInt16(content.bottom + 1);
  owner.SetBounds(kWindowContentRgn, content);
}

void set_shortcut_list_active(BookmarkWindow* window, bool active) {
  // The toolkit draws a list in an inactive window as inactive by itself;
  // activating also gives the list the keys.
  if (!active) return;
  Utilities::WindowRef owner(window->window);
  owner.ClearKeyboardFocus();
  owner.SetKeyboardFocus(Utilities::ControlRef(window->browser));
}

// Positive rows scroll towards the top and negative ones towards the end; the left position is
// kept. The sums are done in signed 64 bits because the positions are unsigned and a step may go
// below 0.
OSStatus scroll_shortcut_list_rows(BookmarkWindow* window, SInt16, SInt32 rows) {
  UInt16 row = 0;
  if (OSStatus status = GetDataBrowserTableViewRowHeight(window->browser, &row); status != noErr) return status;
  const SInt64 hidden = SInt64(countDataBrowserItems(window->browser)) - countVisibleDataBrowserRows(window->browser);
  // The furthest scroll position: 30 items with 10 visible and rows of 18 give 20 * 18 = 360. A
  // list that fits entirely gives 0.
  const SInt64 lowest = std::max<SInt64>(hidden, 0) * row;
  UInt32 top = 0, left = 0;
  if (OSStatus status = GetDataBrowserScrollPosition(window->browser, &top, &left); status != noErr) return status;
  SInt64 change = -SInt64(rows) * row;
  // A step that would overshoot is shortened to end exactly at the edge. From 40, three rows of 18
  // up would reach -14, so the change becomes -40; from 350 with a lowest of 360, one row down
  // becomes 10.
  if (change < 0 && SInt64(top) + change < 0 && top != 0) change = -SInt64(top);
  if (change > 0 && SInt64(top) + change > lowest && SInt64(top) < lowest) change = lowest - SInt64(top);
  const SInt64 wanted = SInt64(top) + change;
  // At an edge already, the step was not shortened and falls outside the range, so the list stays
  // put and this counts as success.
  if (change == 0 || wanted < 0 || wanted > lowest) return noErr;
  OSStatus status = SetDataBrowserScrollPosition(window->browser, UInt32(wanted), left);
  if (status == noErr) Utilities::ControlRef(window->browser).Invalidate();
  return status;
}

// Turns milliseconds into ticks of a sixtieth of a second: 400 ms gives 400 * 60 / 1000 = 24.
UInt32 shortcut_type_select_interval() { return UInt32(QApplication::doubleClickInterval()) * 60 / 1000; }

// Returns true when the key was used up here and false when it should go on to other handlers.
// Space and Tab have to be tested before the control characters, since that test covers them too
// and would turn them away.
bool type_select_shortcut(BookmarkWindow* window, const UniChar* characters, UInt32 count, UInt32 tick,
                          UInt32 modifiers) {
  Typing& typing = TypingState();
  const bool command = (modifiers & cmdKey) != 0;
  if (count == 0) return false;
  if (count == 1 && characters[0] == u' ' && (!WithinInterval(tick) || command)) {
    // A space on its own shows the selection.
    typing.characters.clear();
    if (DataBrowserItemID first = FirstSelected(window); first != kDataBrowserNoItem)
      Utilities::ThrowIfOSStatus(
          revealDataBrowserItem(window->browser, first, PropertyOf(kShortcutListNameKind), kDataBrowserRevealOnly));
    return true;
  }
  if (count == 1 && characters[0] == u'\t') {
    typing.characters.clear();
    // Tab moves by name, starting from the first selected shortcut, or from the empty name when
    // nothing is selected. Shift goes backwards. If there is no neighbour the selection stays, but
    // the key is still used up.
    std::string name;
    if (DataBrowserItemID first = FirstSelected(window); first != kDataBrowserNoItem) {
      ShortcutRecord record;
      if (shortcut_record_by_id(window->shortcuts, first, &record)) name = shortcut_record_name(&record);
    }
    const bool exact = CaseSensitiveNames.Get();
    const SInt32 position = (modifiers & shiftKey) ? shortcut_list_previous(window->shortcuts, name.c_str(), exact)
                                                   : shortcut_list_next(window->shortcuts, name.c_str(), exact);
    if (position >= 1) SelectOnly(window, position);
    return true;
  }
  // A space inside a burst lands here too: names are not typed with spaces.
  if (command || characters[0] <= u' ' || characters[0] == 0x7F) {
    typing.characters.clear();
    return false;
  }
  // The interval runs from key to key, not from the start of the burst. With an interval of 24,
  // "n" at tick 100 and "e" at 110 search for "ne"; a key at 140 comes 30 ticks later and starts
  // afresh.
  if (!WithinInterval(tick)) typing.characters.clear();
  typing.last_tick = tick;
  // Characters past the buffer's size are dropped, but the search still runs with those collected.
  for (UInt32 i = 0; i < count && typing.characters.size() < kTypingBufferSize; ++i)
    typing.characters.push_back(char16_t(characters[i]));
  try {
    const SInt32 position = shortcut_list_find_from(window->shortcuts, ToUTF8(typing.characters).c_str(), false);
    if (position >= 1) SelectOnly(window, position);
  } catch (...) {
    LogCurrentException();
  }
  return true;
}

Utilities::Menu make_shortcut_contextual_menu(BookmarkWindow* window) {
  Utilities::Menu menu = IBNib("ShortcutList").CreateMenu("Contextual Menu");
  ::WindowRef key = window->window;
  // The handler keeps the window reference, not the record's pointer, because the menu may outlive
  // the record. When the lookup finds none, the item is left unhandled.
  Utilities::InstallMenuCommandUpdateHandler(menu, [key](const HICommandExtended&, const Utilities::MenuItemRef& item) {
    BookmarkWindow* found = shortcut_list_window_record(key);
    return found != nullptr && update_shortcut_contextual_menu(found, item);
  });
  return menu;
}

// Runs for one menu item at a time and works out the selection afresh for each. Returns false for
// a command it does not know, which leaves that item as it is.
bool update_shortcut_contextual_menu(BookmarkWindow* window, const Utilities::MenuItemRef& item) {
  bool any = false, several = false, any_folder = false, any_file = false;
  summarize_shortcut_selection(window, &any, &several, &any_folder, &any_file, nullptr);
  const bool exactly_one = any && !several;
  // The first argument names the attributes to set and the second those to clear. The dynamic
  // attribute is switched together with visibility, so a hidden item does not take part in the
  // swapping of alternates by modifier keys.
  auto dynamic = [&](bool on) {
    const MenuItemAttributes attribute = kMenuItemAttrDynamic;
    item.ChangeAttributes(on ? attribute : 0, on ? 0 : attribute);
  };
  // Launch control is not offered here: those items stay hidden.
  constexpr bool kLaunchControl = false;
  switch (item.GetCommandID()) {
    case FOUR_CHAR_CODE("ESC!"): item.Show(exactly_one); break;
    case 0xB0534C21:  // connect
    case 0xB0534121: {
      const bool shown = any && !any_folder;
      item.Show(shown);
      dynamic(shown);
      break;
    }
    case 0xA5535721:
    case 0xA5534C21: {
      const bool shown = any && !any_folder && kLaunchControl;
      item.Show(shown);
      dynamic(shown);
      break;
    }
    case FOUR_CHAR_CODE("CPY!"):
    case FOUR_CHAR_CODE("copy"):
      item.Show(any);
      dynamic(any);
      break;
    case FOUR_CHAR_CODE("+ST!"): item.Show(true); break;
    case FOUR_CHAR_CODE("DUP!"):
    case FOUR_CHAR_CODE("clea"):
    case FOUR_CHAR_CODE("cut "): item.Show(any); break;
    case FOUR_CHAR_CODE("OSS!"): item.Show(any && !any_file); break;
    case FOUR_CHAR_CODE("SI?!"): item.Show(any); break;
    case 0x4753C421: {  // get
      item.Show(any);
      // The plain title is used only when the download folder is switched on and really is a
      // folder; otherwise the title has an ellipsis.
      if (UseDownloadFolder.Get() && DownloadFolderIsAFolder())
        item.SetText(Localize("Get", "Bookmark window contextual menu: Get menu item title, folder selected"), false);
      else
        item.SetText(Localize("Get...",
                              "Bookmark window contextual menu: Get menu item title, folder selected, no "
                              "default download location"),
                     false);
      break;
    }
    default: return false;
  }
  // Showing or hiding an item can leave two separators next to each other or one at an end, so
  // they are tidied after each change.
  item.GetMenu().HideRedundantSeparators();
  return true;
}

// The window and its browser must both exist by now, since handlers are put on each of them.
void install_shortcut_list_behaviour(BookmarkWindow* window) {
  const Utilities::WindowRef owner(window->window);
  const ::WindowRef key = window->window;
  auto live = [key]() { return shortcut_list_window_record(key); };

  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowBoundsChanging>(
      owner, [live](Utilities::WindowRef, Utilities::EventRef event, EventHandlerCallRef call) {
        BookmarkWindow* self = live();
        if (self == nullptr) return false;
        const UInt32 attributes = event.GetOptionalParameter<Utilities::eventParamAttributes>().value_or(0);
        // A plain move of the window needs no snapping and goes on unhandled.
        if ((attributes & kWindowBoundsChangeSizeChanged) == 0) return false;
        Rect bounds = shortcut_list_whole_row_bounds(self, event.GetParameter<Utilities::eventParamCurrentBounds>());
        event.SetParameter<Utilities::eventParamCurrentBounds>(bounds);
        // The standard handling still runs, with these bounds.
        CallNextEventHandler(call, event.Get());
        // The standard handling has already run through the call above; returning false would let
        // it run a second time.
        return true;
      });
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowZoom>(owner, [live](Utilities::WindowRef w) {
    BookmarkWindow* self = live();
    // Columns are widened only on the way to the standard size; zooming back leaves them alone.
    // Returning false lets the zoom itself go on, with the ideal size coming from the next
    // handler.
    if (self == nullptr || w.IsInStandardState()) return false;
    for (const ColumnEntry& entry : self->columns)
      if (entry.kind >= 0)
        Utilities::ThrowIfOSStatus(SetDataBrowserTableViewNamedColumnWidth(self->browser, PropertyOf(entry.kind),
                                                                           ideal_column_width(self, entry.kind)));
    return false;
  });
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowGetIdealSize>(
      owner, [live](Utilities::WindowRef, Utilities::EventRef event) {
        BookmarkWindow* self = live();
        if (self == nullptr) return false;
        event.SetParameter<Utilities::eventParamDimensions>(shortcut_list_ideal_size(self));
        return true;
      });
  Utilities::InstallMinimumSizeHandler(owner, [](Utilities::WindowRef, Utilities::EventRef event) {
    // A Point holds the vertical value first, so the height comes before the width.
    event.SetParameter<Utilities::eventParamDimensions>(Point{kMinimumHeight, kMinimumWidth});
    return true;
  });
  Utilities::InstallMaximumSizeHandler(owner, [](Utilities::WindowRef, Utilities::EventRef event) {
    event.SetParameter<Utilities::eventParamDimensions>(Point{32767, 32767});
    return true;
  });
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowActivated>(owner, [live] {
    if (BookmarkWindow* self = live()) set_shortcut_list_active(self, true);
    return true;
  });
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowDeactivated>(owner, [live] {
    if (BookmarkWindow* self = live()) set_shortcut_list_active(self, false);
    return true;
  });
  Utilities::InstallTypedEventHandler<kEventClassTextInput, kEventTextInputUnicodeForKeyEvent>(
      owner, [live](Utilities::EventRef event) {
        BookmarkWindow* self = live();
        return self != nullptr && OnTextInput(self, event);
      });
  // Over the list, the Control key alone shows that a click opens the
  // contextual menu.
  Utilities::InstallTypedEventHandler<kEventClassControl, kEventControlSetCursor>(
      Utilities::ControlRef(window->browser), [](Utilities::ControlRef, Utilities::EventRef event) {
        const UInt32 modifiers = event.GetOptionalParameter<Utilities::eventParamKeyModifiers>().value_or(0);
        // The mask drops other bits such as Caps Lock, and the comparison asks for Control without
        // Command, Shift or Option. In any other case the usual cursor handling goes on.
        if ((modifiers & (cmdKey | shiftKey | optionKey | controlKey)) != controlKey) return false;
        Utilities::Cursor::ContextualMenuArrow().Set();
        return true;
      });
  // Leaving the window gives the arrow back.
  Utilities::InstallTypedEventHandler<kEventClassMouse, kEventMouseExited>(owner, [] {
    Utilities::Cursor::Arrow().Set();
    return false;
  });
}
