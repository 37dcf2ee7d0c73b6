#include "ui/FindWindow.h"

#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "core/StringUtilities.h"
#include "platform/HIToolbox/ApplicationEvents.h"
#include "platform/HIToolbox/MacWindows.h"
#include "platform/MemoryManager/MacMemory.h"
#include "prefs/Preferences.h"
#include "ui/CarbonStatus.h"
#include "ui/EngineControls.h"
#include "ui/EventHandlers.h"
#include "ui/IBNib.h"
#include "ui/ScriptRecorders.h"
#include "ui/WindowPlacement.h"
#include "ui/WindowUtilities.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QValidator>
#include <QWindow>

#include <cstring>
#include <memory>
#include <vector>

bool find_case_sensitive = false;
bool find_whole_word = false;
char find_text[kFindTextSize] = {};

namespace {

constexpr MenuCommand kFindCommand = FOUR_CHAR_CODE("FND!");
constexpr MenuCommand kFindAgainCommand = FOUR_CHAR_CODE("GND!");
constexpr MenuCommand kCloseCommand = FOUR_CHAR_CODE("clos");
constexpr SInt32 kIgnoreCaseBox = 1, kWholeWordBox = 2, kSearchField = 3, kFindButton = 4, kRefusedNote = 5;
constexpr size_t kLongestFindText = kFindTextSize - 1;

std::unique_ptr<Utilities::Window>& TheWindow() {
  static std::unique_ptr<Utilities::Window> window;
  return window;
}

Utilities::ControlRef ControlOf(const Utilities::WindowRef& window, SInt32 number) {
  return window.GetControlByID(Utilities::ControlID(FOUR_CHAR_CODE("Quol"), number));
}

void HideFindWindow(const Utilities::WindowRef& window) { window.Hide(); }

// Refuses an edit that would make the text longer than the settings hold;
// the field then keeps its text.
class FindTextValidator : public QValidator {
 public:
  FindTextValidator(QObject* parent, std::function<void(bool refused)> noted)
      : QValidator(parent), noted_(std::move(noted)) {}
  State validate(QString& input, int&) const override {
    const bool refused = size_t(input.toUtf8().size()) > kLongestFindText;
    noted_(refused);
    return refused ? Invalid : Acceptable;
  }

 private:
  std::function<void(bool)> noted_;
};

bool Overlap(const Rect& a, const Rect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool OnAScreen(const Rect& r) {
  for (const Rect& area : Utilities::AvailableScreenAreas())
    if (r.left >= area.left && r.top >= area.top && r.right <= area.right && r.bottom <= area.bottom) return true;
  return false;
}

// The margins of the frame the window manager has put around a window, as
// it reports them now. A widget's frame geometry keeps the margins read at
// its last move, which may be from before the manager had finished framing
// it; the window's own are read again after each change the manager makes.
QMargins FrameMarginsNow(::WindowRef window) {
  QWidget* widget = QuoltWidgetOfWindow(window);
  QWindow* handle = widget != nullptr ? widget->windowHandle() : nullptr;
  return handle != nullptr && handle->isExposed() ? handle->frameMargins() : QMargins();
}

Rect RectOf(const QRect& r) {
  return Rect{SInt16(r.top()), SInt16(r.left()), SInt16(r.bottom() + 1), SInt16(r.right() + 1)};
}

// The front document window other than the Find window: the one it searches.
::WindowRef SearchedWindow(const Utilities::WindowRef& find) {
  for (::WindowRef w = GetFrontWindowOfClass(kDocumentWindowClass, true); w != nullptr;
       w = GetNextWindowOfClass(w, kDocumentWindowClass, true))
    if (w != find.Get()) return w;
  return nullptr;
}

// Over the window it searches, the Find window would hide the lines where a
// match is chosen: it goes below that window, else beside it (right, then
// left), else above it, wherever it fits whole on a screen.
void PlaceClearOfWindow(const Utilities::WindowRef& find, ::WindowRef searched) {
  if (searched == nullptr || !IsValidWindowPtr(searched) || !IsWindowVisible(searched)) return;
  QWidget* searched_widget = QuoltWidgetOfWindow(searched);
  QWidget* find_widget = QuoltWidgetOfWindow(find.Get());
  if (searched_widget == nullptr || find_widget == nullptr) return;
  const QMargins searched_margins = FrameMarginsNow(searched);
  QMargins find_margins = FrameMarginsNow(find.Get());
  // Not framed yet: the window manager will frame it as it framed the
  // other window.
  if (find_margins.isNull()) find_margins = searched_margins;
  const Rect target = RectOf(searched_widget->geometry().marginsAdded(searched_margins));
  const Rect own = RectOf(find_widget->geometry().marginsAdded(find_margins));
  const Rect content = find.GetBounds(kWindowContentRgn);
  if (!Overlap(own, target)) return;
  constexpr SInt16 kGap = 8;
  const SInt16 width = SInt16(own.right - own.left), height = SInt16(own.bottom - own.top);
  auto at = [&](int left, int top) {
    return Rect{SInt16(top), SInt16(left), SInt16(top + height), SInt16(left + width)};
  };
  for (const Rect& place : {at(target.left, target.bottom + kGap), at(target.right + kGap, target.top),
                            at(target.left - kGap - width, target.top), at(target.left, target.top - kGap - height)}) {
    if (!OnAScreen(place)) continue;
    const SInt16 dx = SInt16(place.left - own.left), dy = SInt16(place.top - own.top);
    find.SetBounds(kWindowContentRgn, Rect{SInt16(content.top + dy), SInt16(content.left + dx),
                                           SInt16(content.bottom + dy), SInt16(content.right + dx)});
    return;
  }
}

// Once more when the Find window has been framed and shown: only then are
// both frames as the window manager drew them, and the first place may have
// rested on a frame it had not finished. Nobody has moved the window yet.
class PlaceAgainWhenShown : public QObject {
 public:
  static void Watch(const Utilities::WindowRef& find, ::WindowRef searched) {
    if (searched == nullptr) return;
    QWidget* widget = QuoltWidgetOfWindow(find.Get());
    QWindow* handle = widget != nullptr ? widget->windowHandle() : nullptr;
    if (handle == nullptr || handle->isExposed()) return;
    // Only the last showing's: an earlier one that never came to be shown
    // was for a window searched before.
    static QPointer<QObject> waiting;
    delete waiting.data();
    waiting = new PlaceAgainWhenShown(find, searched, handle);
    handle->installEventFilter(waiting);
  }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Expose || !handle_ || !handle_->isExposed()) return false;
    handle_->removeEventFilter(this);
    deleteLater();
    const Utilities::WindowRef find = find_;
    ::WindowRef searched = searched_;
    // After the expose, when the frame's margins have been read.
    QTimer::singleShot(0, handle_, [find, searched] {
      if (IsValidWindowPtr(find.Get()) && find.IsVisible()) PlaceClearOfWindow(find, searched);
    });
    return false;
  }

 private:
  PlaceAgainWhenShown(const Utilities::WindowRef& find, ::WindowRef searched, QWindow* handle)
      : QObject(handle), find_(find), searched_(searched), handle_(handle) {}
  Utilities::WindowRef find_;
  ::WindowRef searched_;
  QPointer<QWindow> handle_;
};

// Placed clear of the window it searches before it shows, and again once it
// shows; the window it searches.
::WindowRef PlaceClearOfSearchedWindow(const Utilities::WindowRef& find) {
  ::WindowRef searched = SearchedWindow(find);
  PlaceClearOfWindow(find, searched);
  return searched;
}

void CreateFindWindow() {
  auto window = std::make_unique<Utilities::Window>(IBNib("Find").CreateWindow("Find Window"));
  const Utilities::WindowRef ref(window->Get());
  const Rect original = ref.GetBounds(kWindowContentRgn);
  RecordIfInstalled(&ScriptRecorders::install_window_handlers, ref.Get());

  window->InstallCommandHandler(kFindCommand, [](const HICommandExtended&) {
    FindCommand();
    return true;
  });
  window->InstallCommandHandler(kCloseCommand, [ref](const HICommandExtended&) {
    HideFindWindow(ref);
    return true;
  });
  window->InstallWindowCloseHandler(std::function<bool(Utilities::EventRef)>([ref](Utilities::EventRef) {
    HideFindWindow(ref);
    return true;
  }));
  // Escape puts it away, as it does a dialog; Return and Enter press Find,
  // its default button.
  Utilities::InstallTypedEventHandler<kEventClassKeyboard, kEventRawKeyDown>(
      *window, [ref](const Utilities::EventRef& event) {
        constexpr char kEscapeCode = 0x1B, kReturnCode = 0x0D, kEnterCode = 0x03;
        const char code = event.GetParameter<Utilities::eventParamKeyMacCharCodes>();
        if ((event.GetParameter<Utilities::eventParamKeyModifiers>() & (cmdKey | optionKey | controlKey | shiftKey)) !=
            0)
          return false;
        if (code == kReturnCode || code == kEnterCode) {
          const Utilities::ControlRef find = ControlOf(ref, kFindButton);
          if (find.IsEnabled()) find.SimulateClick(kControlButtonPart, 0);
          return true;
        }
        if (code != kEscapeCode) return false;
        HideFindWindow(ref);
        return true;
      });
  Utilities::InstallMenuCommandUpdateHandler(*window, kCloseCommand,
                                             [](const HICommandExtended&, const Utilities::MenuItemRef& item) {
                                               item.Enable();
                                               return true;
                                             });

  Utilities::ControlRef field = ControlOf(ref, kSearchField);
  Utilities::ControlRef button = ControlOf(ref, kFindButton);
  button.BindToParent(false, false, true, true);
  field.BindToParent(true, true, true, true);
  bind_button_to_text_field(field, button);
  ControlOf(ref, kIgnoreCaseBox).SetValue(find_case_sensitive ? 0 : 1);
  ControlOf(ref, kWholeWordBox).SetValue(find_whole_word ? 1 : 0);

  // A text longer than the settings can hold is refused whole: the field
  // keeps what it had and says why. A cut text would find something else.
  Utilities::ControlRef note = ControlOf(ref, kRefusedNote);
  note.Hide();
  if (auto* line = qobject_cast<QLineEdit*>(QuoltWidgetOfControl(field.Get())))
    line->setValidator(new FindTextValidator(line, [note](bool refused) {
      if (refused)
        note.SetText(Localize("The search text can be at most 4095 bytes long.",
                              "Find window: note shown when a longer search text was refused"));
      note.Show(refused);
    }));

  // Wider, never narrower than at the first resize, and never another height.
  auto reference_width = std::make_shared<SInt16>(0);
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowBoundsChanging>(
      *window, [reference_width](Utilities::WindowRef, Utilities::EventRef event, EventHandlerCallRef call) {
        const Rect before = event.GetParameter<Utilities::eventParamOriginalBounds>();
        if (*reference_width == 0) *reference_width = SInt16(before.right - before.left);
        Rect bounds = event.GetParameter<Utilities::eventParamCurrentBounds>();
        bounds.bottom = SInt16(bounds.top + (before.bottom - before.top));
        if (bounds.right - bounds.left < *reference_width) bounds.right = SInt16(bounds.left + *reference_width);
        event.SetParameter<Utilities::eventParamCurrentBounds>(bounds);
        CallNextEventHandler(call, event.Get());
        return true;
      });
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowGetIdealSize>(
      *window, [original](Utilities::WindowRef, Utilities::EventRef event) {
        event.SetParameter<Utilities::eventParamDimensions>(
            Point{SInt16(original.bottom - original.top), SInt16(original.right - original.left)});
        return true;
      });

  window->SetBoundsOnScreen(FindWindowPosition.Get());
  TheWindow() = std::move(window);
  // Kept for the run; it goes with the application's windows.
  AddApplicationTeardownRoutine([] { TheWindow().reset(); });
  ::WindowRef searched = PlaceClearOfSearchedWindow(ref);
  TheWindow()->Show();
  PlaceAgainWhenShown::Watch(ref, searched);
  bindWindowBoundsToPreference(ref, FindWindowPosition);
}

}  // namespace

std::optional<Utilities::WindowRef> find_window() {
  if (!TheWindow()) return std::nullopt;
  return Utilities::WindowRef(TheWindow()->Get());
}

void ShowFindWindow() {
  if (!TheWindow()) CreateFindWindow();
  const Utilities::WindowRef window(TheWindow()->Get());
  ::WindowRef searched = window.IsVisible() ? nullptr : PlaceClearOfSearchedWindow(window);
  window.Show();
  if (searched != nullptr) PlaceAgainWhenShown::Watch(window, searched);
  window.Select();
  ControlOf(window, kSearchField).SelectAllText(true);
}

void FindCommand() {
  std::optional<Utilities::WindowRef> window = find_window();
  if (!window) return;
  const std::string text = ControlOf(*window, kSearchField).GetText();
  // The field refuses longer texts; one that got there anyway is not cut.
  if (text.size() > kLongestFindText) return;
  find_case_sensitive = ControlOf(*window, kIgnoreCaseBox).GetValue() == 0;
  find_whole_word = ControlOf(*window, kWholeWordBox).GetValue() != 0;
  copyCStringBounded(find_text, text.c_str(), sizeof find_text);

  std::vector<::WindowRef> documents;
  for (::WindowRef w = GetFrontWindowOfClass(kDocumentWindowClass, true); w != nullptr;
       w = GetNextWindowOfClass(w, kDocumentWindowClass, true))
    documents.push_back(w);
  for (::WindowRef w : documents) {
    if (!IsValidWindowPtr(w)) continue;
    HICommandExtended command{};
    command.commandID = kFindAgainCommand;
    ::EventRef event = nullptr;
    Utilities::ThrowIfOSStatus(CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, GetCurrentEventTime(),
                                           kEventAttributeNone, &event));
    SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof command, &command);
    const OSStatus status = SendEventToEventTarget(event, GetWindowEventTarget(w));
    ReleaseEvent(event);
    if (status == noErr) break;
  }
}

bool FindAgainInList(const Utilities::ControlRef& list, const std::function<bool(DataBrowserItemID)>& matches,
                     bool wrap_includes_start) {
  Handle handle = NewHandle(0);
  if (handle == nullptr) ThrowWithReport(OSError(memFullErr));
  std::vector<DataBrowserItemID> rows;
  OSStatus status = GetDataBrowserItems(list.Get(), kDataBrowserNoItem, false, kDataBrowserItemAnyState, handle);
  if (status == noErr) {
    rows.resize(size_t(GetHandleSize(handle)) / sizeof(DataBrowserItemID));
    if (!rows.empty()) std::memcpy(rows.data(), *handle, rows.size() * sizeof(DataBrowserItemID));
  }
  DisposeHandle(handle);
  Utilities::ThrowIfOSStatus(status);

  long start = -1;
  for (size_t row = 0; row < rows.size(); ++row)
    if (IsDataBrowserItemSelected(list.Get(), rows[row])) {
      start = long(row);
      break;
    }
  if (start < 0) {
    UInt32 top = 0, left = 0;
    UInt16 height = 0;
    if (GetDataBrowserScrollPosition(list.Get(), &top, &left) == noErr &&
        GetDataBrowserTableViewRowHeight(list.Get(), &height) == noErr && height != 0)
      start = long(top / height) - 1;
  }

  long found = -1;
  for (long row = start + 1; row < long(rows.size()) && found < 0; ++row)
    if (matches(rows[size_t(row)])) found = row;
  const long wrap_end = wrap_includes_start ? start : start - 1;
  for (long row = 0; row <= wrap_end && row < long(rows.size()) && found < 0; ++row)
    if (matches(rows[size_t(row)])) found = row;
  if (found < 0) {
    QApplication::beep();
    return false;
  }
  const DataBrowserItemID item = rows[size_t(found)];
  Utilities::ThrowIfOSStatus(SetDataBrowserSelectedItems(list.Get(), 1, &item, kDataBrowserItemsAssign));
  Utilities::ThrowIfOSStatus(revealDataBrowserItem(list.Get(), item, kDataBrowserItemNoProperty, false));
  return true;
}
