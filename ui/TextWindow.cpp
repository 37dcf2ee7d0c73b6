/*
 * Makes windows that show text through the toolkit's text engine and take more of it at the end.
 * What belongs to a window, such as its engine object, lock count, queue and font, is kept in
 * window properties, so handlers can work from a copied ref. A constructor makes the window hidden
 * and locks it, then runs the hooks and sets up the engine. While the lock count is above zero
 * AppendText only queues; the shown event releases a lock, which inserts the queue once none is
 * left, and the hidden event locks again.
 */
#include "ui/TextWindow.h"

#include "platform/HIToolbox/ApplicationEvents.h"

#include "core/Assertions.h"
#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "core/TextEncodings.h"
#include "platform/Files/Files.h"
#include "prefs/Preference.h"
#include "prefs/Preferences.h"
#include "ui/CarbonStatus.h"
#include "ui/Control.h"
#include "ui/DataTag.h"
#include "ui/EventHandlers.h"
#include "ui/IBNib.h"
#include "ui/WindowUtilities.h"

#include <QWidget>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace {

using Utilities::kApplicationPropertyCreator;
using Utilities::WindowPropertyTag;

const Utilities::ControlID kTextViewID(1);

constexpr SInt16 kMinimumWidth = 200, kMinimumHeight = 100;
constexpr SInt16 kMaximumSize = 32767;
constexpr SInt16 kIdealSize = 16000;
constexpr SInt16 kTextMargin = 2;
// A text file shown in a window is read whole; beyond this it is refused.
constexpr std::streamoff kLargestTextFile = std::streamoff(256) << 20;

using TextQueue = std::shared_ptr<std::vector<std::string>>;

WindowPropertyTag<TXNObject> EngineObject(const Utilities::WindowRef& window) {
  return WindowPropertyTag<TXNObject>(window, kApplicationPropertyCreator, FOUR_CHAR_CODE("EOBJ"));
}
WindowPropertyTag<UInt32> LockCount(const Utilities::WindowRef& window) {
  return WindowPropertyTag<UInt32>(window, kApplicationPropertyCreator, FOUR_CHAR_CODE("LOKT"));
}
// The property holds a shared pointer, so QueueText can push through the pointer it has read
// without setting the property again.
WindowPropertyTag<TextQueue> Queue(const Utilities::WindowRef& window) {
  return WindowPropertyTag<TextQueue>(window, kApplicationPropertyCreator, FOUR_CHAR_CODE("ULKQ"));
}
WindowPropertyTag<bool> ShowOnAppend(const Utilities::WindowRef& window) {
  return WindowPropertyTag<bool>(window, kApplicationPropertyCreator, FOUR_CHAR_CODE("SONA"));
}
// The family name of the text's font and its size as 16.16 fixed point.
WindowPropertyTag<std::string> FontFamily(const Utilities::WindowRef& window) {
  return WindowPropertyTag<std::string>(window, kApplicationPropertyCreator, FOUR_CHAR_CODE("FONT"));
}
WindowPropertyTag<SInt32> FontSize(const Utilities::WindowRef& window) {
  return WindowPropertyTag<SInt32>(window, kApplicationPropertyCreator, FOUR_CHAR_CODE("SIZE"));
}

::WindowRef CreateTextWindow() { return IBNib("Text").CreateWindow("Text Window").Release().Get(); }

// Text with characters beyond ASCII goes in as UTF-16 if the bytes are whole UTF-8; all else goes
// in as plain text data. A piece cut inside a character, such as C3 without its A9, is not whole.
void InsertAtEnd(TXNObject text, const std::string& bytes) {
  if (IsCompleteUTF8(bytes.data(), bytes.size()) && !IsASCII(bytes.data(), bytes.size())) {
    std::string units = UTF8ToUTF16String(bytes);
    Utilities::ThrowIfOSStatus(
        TXNSetData(text, kTXNUnicodeTextData, units.data(), units.size(), kTXNEndOffset, kTXNEndOffset));
  } else {
    Utilities::ThrowIfOSStatus(
        TXNSetData(text, kTXNTextData, bytes.data(), bytes.size(), kTXNEndOffset, kTXNEndOffset));
  }
}

std::string ReadTextFile(const Utilities::FileRef& file) {
  std::ifstream in(file.GetPath(), std::ios::binary);
  if (!in) Utilities::ThrowIfOSStatus(fnfErr);
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  // The limit, 256 shifted left by 20, is 268,435,456 bytes, and a file of just that size is still
  // read. tellg answers -1 when it fails, which the same test catches.
  if (size < 0 || size > kLargestTextFile) Utilities::ThrowIfOSStatus(memFullErr);
  in.seekg(0);
  std::string bytes(size_t(size), '\0');
  if (size > 0 && !in.read(bytes.data(), size)) Utilities::ThrowIfOSStatus(ioErr);
  return bytes;
}

// Everything the window's handlers install reports its errors on this window.
struct WindowErrorScope {
  explicit WindowErrorScope(const Utilities::WindowRef& window) {
    if (const auto& report = text_window_hooks().report_error)
      scope.emplace(ErrorHandler([report, window] { report(window); }));
  }
  std::optional<CapturedErrorHandlerScope> scope;
};

// The font settings live in the desktop's Internet settings, which a
// process that never started them cannot read: the defaults stand in.
template <class T>
T SettingOr(Preference<T>& preference, const T& fallback) {
  // Only OSError stands for an unreadable setting; other exceptions pass on.
  try {
    return preference.Get();
  } catch (const OSError&) {
    return fallback;
  }
}

// A new text window goes a cascade step past the front text window, or
// else past the program's front window (the one it was asked from), as
// every new window does; with no window shown it takes the place a text
// window was last left at.
void CascadeOrPlace(const TextWindowRef& window, const Rect& bounds) {
  std::optional<Utilities::WindowRef> front = Utilities::FindFrontWindowOfKind(kTextWindowKind, true);
  // The kind is set before this runs, so the search may find the new window itself, which cannot
  // be its own parent.
  if (front && *front == window) front.reset();
  if (!front)
    if (::WindowRef document = GetFrontWindowOfClass(kDocumentWindowClass, true);
        document != nullptr && document != window.Get())
      front = Utilities::WindowRef(document);
  window.Position(front, kWindowCascadeOnParentWindow, bounds);
}

}  // namespace

TextWindowHooks& text_window_hooks() {
  static TextWindowHooks hooks;
  return hooks;
}

// ---- TextWindowBase ----

TXNObject TextWindowBase::Text() const {
  // Until SetUpTextEngine has stored the engine object, the view is asked for it. Callers get an
  // object or an exception, never null.
  TXNObject text = EngineObject(*this).Get().value_or(nullptr);
  if (text == nullptr) text = HITextViewGetTXNObject(GetControlByID(kTextViewID).Get());
  if (text == nullptr) Utilities::ThrowIfOSStatus(kTXNInvalidTXNObjectErr);
  return text;
}

bool TextWindowBase::IsLocked() const { return LockCount(*this).Get().value_or(0) != 0; }

// Locks nest. Only the first one makes a queue, and the test must come before the count goes up; a
// fresh queue at a second Lock would lose the text already waiting.
void TextWindowBase::Lock() const {
  if (!IsLocked()) Queue(*this).Set(std::make_shared<std::vector<std::string>>());
  LockCount(*this).Set(LockCount(*this).Get().value_or(0) + 1);
}

// Each call undoes one Lock, and text goes in only when the count reaches zero. After two locks
// with "a" and "b" queued, the first Unlock leaves 1 and inserts nothing; the second inserts "ab".
void TextWindowBase::Unlock() const {
  QUOLT_ASSERT(IsLocked());
  UInt32 count = LockCount(*this).GetValue() - 1;
  LockCount(*this).Set(count);
  if (count != 0) return;
  // The pieces are joined before the insertion, so a character split over two of them, C3 in one
  // and A9 in the next, is whole again when InsertAtEnd tests it.
  std::string queued;
  if (std::optional<TextQueue> queue = Queue(*this).Get(); queue && *queue)
    for (const std::string& piece : **queue) queued += piece;
  Queue(*this).Remove();
  if (queued.empty()) return;
  TXNObject text = Text();
  TXNOffset start = 0, end = 0;
  // New text lands behind the selection, so the saved offsets still mark the same characters. A
  // caret at 10 stays at 10 even if 10 was the end.
  TXNGetSelection(text, &start, &end);
  AppendString(queued);
  Utilities::ThrowIfOSStatus(TXNSetSelection(text, start, end));
  TXNShowSelection(text, false);
}

// Inserts whether or not the window is locked and leaves the selection to the caller; AppendText
// is the one that honours the lock.
void TextWindowBase::AppendString(const std::string& text) const { InsertAtEnd(Text(), text); }

void TextWindowBase::QueueText(const std::string& text) const {
  std::optional<TextQueue> queue = Queue(*this).Get();
  if (!queue || !*queue) {
    queue = std::make_shared<std::vector<std::string>>();
    Queue(*this).Set(*queue);
  }
  (*queue)->push_back(text);
}

double TextWindowBase::SpaceWidth() const { return QuoltTXNSpaceWidth(Text()); }

void TextWindowBase::SetUpTextEngine(const std::optional<Utilities::FileRef>& file) const {
  TXNObject text = HITextViewGetTXNObject(GetControlByID(kTextViewID).Get());
  if (text == nullptr) Utilities::ThrowIfOSStatus(kTXNInvalidTXNObjectErr);
  EngineObject(*this).Set(text);
  Utilities::ThrowIfOSStatus(QuoltTXNSetMargins(text, kTextMargin));

  // One font for the whole text; a missing family falls back to the fixed-width one.
  SInt16 points = SettingOr<SInt16>(DefaultFontSize, 9);
  if (points <= 0) points = 9;
  Utilities::ThrowIfOSStatus(QuoltTXNSetFont(text, SettingOr<std::string>(DefaultFont, "Monaco"), points));
  // Read back from the engine, as the family in use may be the fallback.
  FontFamily(*this).Set(QuoltTXNGetFontFamily(text));
  FontSize(*this).Set(SInt32(points) << 16);
  SInt16 tabWidth = SettingOr<SInt16>(DefaultTabWidth, 8);
  if (tabWidth <= 0) tabWidth = 8;
  // Measured after the font is set, because the stop is a multiple of that font's space. Eight
  // columns of a space 5.4 wide make 43.2, rounded up to 44.
  Utilities::ThrowIfOSStatus(QuoltTXNSetTabStop(text, UInt16(std::ceil(double(tabWidth) * QuoltTXNSpaceWidth(text)))));

  // The window system holds the size limits itself; the queries answer the same.
  if (QWidget* widget = QuoltWidgetOfWindow(Get())) {
    widget->setMinimumSize(kMinimumWidth, kMinimumHeight);
    widget->setMaximumSize(kMaximumSize, kMaximumSize);
  }
  Utilities::InstallMinimumSizeHandler(*this, [](Utilities::WindowRef, Utilities::EventRef event) {
    // A Point takes the vertical value first, while the widget's calls above take the width first.
    event.SetParameter<Utilities::eventParamDimensions>(Point{kMinimumHeight, kMinimumWidth});
    return true;
  });
  Utilities::InstallMaximumSizeHandler(*this, [](Utilities::WindowRef, Utilities::EventRef event) {
    event.SetParameter<Utilities::eventParamDimensions>(Point{kMaximumSize, kMaximumSize});
    return true;
  });
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowGetIdealSize>(
      *this, [](Utilities::WindowRef, Utilities::EventRef event) {
        event.SetParameter<Utilities::eventParamDimensions>(Point{kIdealSize, kIdealSize});
        return true;
      });
  ChangeAttributes(kWindowStandardHandlerAttribute, 0);

  // Home and End go to the top and the bottom, Page Up and Page Down by one view.
  TextWindowBase self = *this;
  auto keys = [self](Utilities::EventRef event) {
    SInt32 vertical = 0, horizontal = 0;
    TXNScrollUnit unit = kTXNScrollUnitsInPixels;
    // The first two keys ask for 2147483647 pixels up or down, the other two for one view. A
    // handled key answers true and goes no further; other keys answer false and pass on.
    switch (event.GetParameter<Utilities::eventParamKeyMacCharCodes>()) {
      case 0x01: vertical = SInt32(0x80000001u); break;
      case 0x04: vertical = 0x7FFFFFFF; break;
      case 0x0B:
        vertical = -1;
        unit = kTXNScrollUnitsInViewRects;
        break;
      case 0x0C:
        vertical = 1;
        unit = kTXNScrollUnitsInViewRects;
        break;
      default: return false;
    }
    Utilities::ThrowIfOSStatus(TXNScroll(self.Text(), unit, kTXNScrollUnitsInPixels, &vertical, &horizontal));
    return true;
  };
  Utilities::InstallTypedEventHandler<kEventClassKeyboard, kEventRawKeyDown>(*this, keys);
  Utilities::InstallTypedEventHandler<kEventClassKeyboard, kEventRawKeyRepeat>(*this, keys);

  // Hidden means locked: what arrives meanwhile waits for the next showing.
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowHidden>(*this, [self] {
    self.Lock();
    return false;
  });
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowShown>(*this, [self] {
    // Unlock asserts a lock, and the window may have been unlocked before it is shown. This one
    // Unlock matches the Lock of the constructor or of the last hiding; a lock taken elsewhere
    // still holds.
    if (self.IsLocked()) self.Unlock();
    return false;
  });

  // The window is still locked here, but AppendString goes past the lock, so the file's text is in
  // place before the first showing. It comes after the font and tab setup.
  if (file) AppendString(ReadTextFile(*file));
}

// ---- TextWindowRef ----

TextWindowRef::TextWindowRef(const std::string& title, const std::optional<Utilities::WindowRef>& behind)
    : TextWindowBase(CreateTextWindow()) {
  // A new window is hidden, so it starts locked.
  Lock();
  WindowErrorScope errors(*this);
  SetTitle(title);
  if (const auto& add = text_window_hooks().add_window_item) add(*this);
  if (const auto& install = text_window_hooks().install_window_commands) install(*this);
  SetUpTextEngine(std::nullopt);
  if (behind && *behind != *this) Utilities::ThrowIfOSStatus(SendBehind(Get(), behind->Get()));
}

TextWindowRef::TextWindowRef(const Utilities::FileRef& file) : TextWindowBase(CreateTextWindow()) {
  Lock();
  WindowErrorScope errors(*this);
  SetTitle(file.GetName());
  if (const auto& add = text_window_hooks().add_window_item) add(*this);
  if (const auto& install = text_window_hooks().install_window_commands) install(*this);
  SetUpTextEngine(file);
}

void TextWindowRef::AppendText(const char* data, size_t length) const {
  if (IsLocked()) {
    QueueText(std::string(data, length));
    // A window that shows itself with its first text does so even though
    // being hidden keeps it locked: showing it inserts the queue.
    if (!IsVisible() && ShowOnAppend(*this).Exists()) {
      // The data is queued before Show, whose shown event runs Unlock and inserts it. A new window
      // has a lock count of 1, so showing it brings the count to 0 and the queue goes in.
      ShowOnAppend(*this).Remove();
      Show();
    }
    return;
  }
  TXNObject text = Text();
  TXNOffset start = 0, end = 0;
  TXNGetSelection(text, &start, &end);
  InsertAtEnd(text, std::string(data, length));
  Utilities::ThrowIfOSStatus(TXNSetSelection(text, start, end));
  TXNShowSelection(text, false);
  if (!IsVisible() && ShowOnAppend(*this).Exists()) {
    ShowOnAppend(*this).Remove();
    Show();
  }
}

void TextWindowRef::SetSelection(TXNOffset start, TXNOffset end) const {
  Utilities::ThrowIfOSStatus(TXNSetSelection(Text(), start, end));
}

void TextWindowRef::ShowSelection() const {
  // Does nothing while locked; the last Unlock brings the selection into view if it inserts text.
  if (!IsLocked()) TXNShowSelection(Text(), true);
}

bool TextWindowRef::IsSelectionEmpty() const { return TXNIsSelectionEmpty(Text()); }

std::pair<TXNOffset, TXNOffset> TextWindowRef::Find(const std::string& text, TXNOffset start, TXNOffset end,
                                                    bool caseSensitive, bool wholeWord) const {
  // The UTF-16 text is held as bytes, so "abc" has 6 of them and the engine is told 3 units.
  std::string units = UTF8ToUTF16String(text);
  TXNMatchOptions options =
      (caseSensitive ? 0u : UInt32(kTXNIgnoreCaseMask)) | (wholeWord ? UInt32(kTXNEntireWordMask) : 0u);
  TXNOffset foundStart = kTXNEndOffset, foundEnd = kTXNEndOffset;
  OSStatus status = TXNFind(Text(), reinterpret_cast<const UniChar*>(units.data()), units.size() / 2, options, start,
                            end, &foundStart, &foundEnd);
  // Tested before the status is thrown, because finding nothing is an ordinary answer: callers get
  // kTXNEndOffset twice and must check for it before using the offsets.
  if (status == kTXNNoMatchErr || foundStart == 0xFFFFFFFF || foundEnd == 0xFFFFFFFF)
    return {kTXNEndOffset, kTXNEndOffset};
  Utilities::ThrowIfOSStatus(status);
  return {foundStart, foundEnd};
}

ByteCount TextWindowRef::GetDataSize() const { return TXNDataSize(Text()); }

void TextWindowRef::DeleteText(TXNOffset start, TXNOffset end) const {
  Utilities::ThrowIfOSStatus(TXNSetData(Text(), kTXNUnicodeTextData, nullptr, 0, start, end));
}

std::string TextWindowRef::GetData(TXNOffset start, TXNOffset end) const {
  std::string text;
  Utilities::ThrowIfOSStatus(QuoltTXNGetText(Text(), start, end, &text));
  return text;
}

std::string TextWindowRef::GetSelectedData() const {
  TXNOffset start = 0, end = 0;
  TXNGetSelection(Text(), &start, &end);
  return GetData(start, end);
}

// ---- Making windows ----

OSStatus NewTextWindow(std::optional<TextWindowRef>& outWindow, const char* title, const Rect& bounds,
                       bool showOnFirstAppend, const std::optional<Utilities::WindowRef>& behind) {
  // The window stays hidden: the caller shows it, or the first AppendText does if asked. Failures
  // leave as exceptions with outWindow untouched, so noErr is the only status answered.
  TextWindowRef window(title != nullptr ? title : "", behind);
  window.SetKind(kTextWindowKind);
  CascadeOrPlace(window, bounds);
  if (showOnFirstAppend) ShowOnAppend(window).Set(true);
  bindWindowBoundsToPreference(window, TextWindowPosition);
  outWindow = window;
  return noErr;
}

OSStatus OpenTextFileWindow(const FSSpec& file, const Rect& bounds) {
  // A failure is logged here and then passed on, so the caller still has to catch it.
  try {
    TextWindowRef window{Utilities::FileRef(file, true)};
    window.SetKind(kTextWindowKind);
    CascadeOrPlace(window, bounds);
    window.Show();
    bindWindowBoundsToPreference(window, TextWindowPosition);
    return noErr;
  } catch (...) {
    LogCurrentException();
    throw;
  }
}
