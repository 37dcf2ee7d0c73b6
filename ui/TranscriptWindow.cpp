#include "ui/TranscriptWindow.h"

#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "core/TextEncodings.h"
#include "core/Transcript.h"
#include "platform/CoreFoundation/CFRunLoop.h"
#include "platform/HIToolbox/DesktopServices.h"
#include "prefs/Preference.h"
#include "prefs/Preferences.h"
#include "ui/CarbonStatus.h"
#include "ui/EventHandlers.h"
#include "ui/ScriptRecorders.h"
#include "ui/WindowUtilities.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr UInt32 kCloseCommand = FOUR_CHAR_CODE("clos");

void PlaceWindow(const TextWindowRef& window) {
  Rect bounds = TranscriptWindowPosition.Get();
  if (bounds.bottom > bounds.top && bounds.right > bounds.left) {
    window.SetBounds(kWindowGlobalPortRgn, bounds);
    ConstrainWindowToScreen(window.Get(), kWindowStructureRgn, kWindowConstrainMayResize, nullptr, nullptr);
  }
}

// The one transcript window: it lives until the program's windows go at
// exit (the toolkit's application ends); closing it only hides it.
std::optional<TextWindowRef>& TheTranscript() {
  static std::optional<TextWindowRef> transcript;
  return transcript;
}

void DestroyTranscriptWindow() {
  if (std::optional<TextWindowRef> transcript = std::exchange(TheTranscript(), std::nullopt))
    DisposeWindow(transcript->Get());
}

void FlushPending(const TextWindowRef& window);

TextWindowRef MakeTranscriptWindow() {
  TextWindowRef window(Localize("Quolt Transcript", "Transcript window: window title"), std::nullopt);
  window.SetKind(kTextWindowKind);
  if (const auto& designate = text_window_hooks().set_transcript_window) designate(window);
  PlaceWindow(window);
  TheTranscript() = window;
  AddApplicationTeardownRoutine(DestroyTranscriptWindow);
  if (TranscriptVisible.Get()) window.Show();
  bindWindowBoundsToPreference(window, TranscriptWindowPosition);
  // Both the close command and the close box hide the window.
  window.InstallCommandHandler(kCloseCommand, [window](const HICommandExtended&) {
    window.Hide();
    RecordIfInstalled(&ScriptRecorders::window_closed, window.Get(), nullptr);
    return true;
  });
  // What waited while it was hidden goes in as it shows.
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowShown>(window, [window] {
    FlushPending(window);
    return false;
  });
  window.InstallWindowCloseHandler([window](Utilities::EventRef event) {
    window.Hide();
    RecordIfInstalled(&ScriptRecorders::window_closed, window.Get(), event.Get());
    return true;
  });
  return window;
}

// Entries not yet in the window. A listing writes one line per entry, and
// putting each line into the text view on its own, with its scrolling, cost
// many times what reading the listing did: they go in together when the
// loop comes back, or as soon as anybody asks for the window. The text view
// reads an entry as UTF-8 when it is whole UTF-8, else as Mac Roman: entries
// are joined only where the joined text reads as each would alone.
struct PendingEntries {
  enum Reading { kASCII, kUTF8, kOther };
  struct Piece {
    std::string text;
    Reading reading;
  };
  std::vector<Piece> pieces;
  size_t bytes = 0;
  bool flush_posted = false;
  // While the window is hidden its entries wait here, cut back as the
  // window's text would be: a hidden window took every line of a long
  // listing into its queue, megabytes that the cut would drop at the next
  // entry once it showed. Set when a cut fell within the waiting entries,
  // so that the window's own text goes too when they go in.
  bool window_text_cut = false;

  void Add(const std::string& entry) {
    const Reading reading = IsASCII(entry.data(), entry.size())                ? kASCII
                            : IsCompleteUTF8(entry.data(), entry.size()) ? kUTF8
                                                                           : kOther;
    bytes += entry.size();
    if (!pieces.empty()) {
      Piece& last = pieces.back();
      // ASCII reads alike both ways and never completes a cut character.
      if (reading == kASCII) {
        last.text += entry;
        return;
      }
      if (reading == kUTF8 && last.reading != kOther) {
        last.text += entry;
        last.reading = kUTF8;
        return;
      }
    }
    pieces.push_back({entry, reading});
  }

  // The window's cut, applied to what waits: beyond the maximum, everything
  // up to the first line end at or after the last kTranscriptKeptLength
  // goes (counted in bytes, which a character never has fewer of than
  // UTF-16 units).
  void Cut() {
    if (bytes <= size_t(kTranscriptMaximumLength)) return;
    const size_t from = bytes - size_t(kTranscriptKeptLength);
    size_t offset = 0;
    for (size_t i = 0; i < pieces.size(); offset += pieces[i].text.size(), ++i) {
      std::string& text = pieces[i].text;
      if (offset + text.size() <= from) continue;
      const size_t end = text.find('\n', from > offset ? from - offset : 0);
      if (end == std::string::npos) continue;
      text.erase(0, end + 1);
      bytes -= offset + end + 1;
      pieces.erase(pieces.begin(), pieces.begin() + std::ptrdiff_t(text.empty() ? i + 1 : i));
      window_text_cut = true;
      return;
    }
  }
};

PendingEntries& Pending() {
  static PendingEntries pending;
  return pending;
}

void AppendNow(const TextWindowRef& window, const std::string& entry) {
  // Offsets count UTF-16 units; the engine's size is in bytes of them.
  TXNOffset length = TXNOffset(window.GetDataSize() / sizeof(UniChar));
  if (length > kTranscriptMaximumLength) {
    auto [start, end] = window.Find("\n", length - kTranscriptKeptLength, kTXNEndOffset, true, false);
    if (start != kTXNEndOffset) window.DeleteText(0, end);
  }
  bool hadSelection = !window.IsSelectionEmpty();
  window.AppendText(entry.data(), entry.size());
  if (!hadSelection) {
    window.SetSelection(kTXNEndOffset, kTXNEndOffset);
    if (window.IsVisible()) window.ShowSelection();
  }
}

// A hidden window's entries wait until it shows.
void FlushPending(const TextWindowRef& window) {
  PendingEntries& pending = Pending();
  if (pending.pieces.empty() || !window.IsVisible()) return;
  if (std::exchange(pending.window_text_cut, false))
    window.DeleteText(0, TXNOffset(window.GetDataSize() / sizeof(UniChar)));
  std::vector<PendingEntries::Piece> pieces = std::exchange(pending.pieces, {});
  pending.bytes = 0;
  for (const PendingEntries::Piece& piece : pieces) AppendNow(window, piece.text);
}

TextWindowRef WindowWithoutFlush() {
  if (const std::optional<TextWindowRef>& transcript = TheTranscript()) return *transcript;
  return MakeTranscriptWindow();
}

}  // namespace

TextWindowRef transcript_window() {
  TextWindowRef window = WindowWithoutFlush();
  FlushPending(window);
  return window;
}

bool transcript_window_visible() {
  const std::optional<TextWindowRef>& transcript = TheTranscript();
  return transcript && transcript->IsVisible();
}

bool is_transcript_window(::WindowRef window) {
  const std::optional<TextWindowRef>& transcript = TheTranscript();
  return window != nullptr && transcript && transcript->Get() == window;
}

void AppendTranscriptEntry(const std::string& entry) {
  PendingEntries& pending = Pending();
  // A window that would start hidden is made when it is first asked for:
  // until then the entries wait as they would in it.
  if (!TheTranscript() && !TranscriptVisible.Get()) {
    pending.Add(entry);
    pending.Cut();
    return;
  }
  TextWindowRef window = WindowWithoutFlush();
  if (!window.IsVisible()) {
    pending.Add(entry);
    pending.Cut();
    return;
  }
  // A UTF-8 byte never becomes more than one UTF-16 unit: while the text
  // and what waits fit within the limit in bytes, no entry would have cut
  // the text back, and waiting changes nothing. Beyond it the entries go
  // in one by one, as the cut says where.
  const size_t length = window.GetDataSize() / sizeof(UniChar);
  if (length + pending.bytes + entry.size() > size_t(kTranscriptMaximumLength)) {
    FlushPending(window);
    AppendNow(window, entry);
    return;
  }
  pending.Add(entry);
  if (!pending.flush_posted) {
    pending.flush_posted = true;
    QuoltRunLoopPerform([] {
      Pending().flush_posted = false;
      if (const std::optional<TextWindowRef>& transcript = TheTranscript()) {
        try {
          FlushPending(*transcript);
        } catch (...) {
          // Nobody waits for this text any more: the failure goes to the log.
          LogCurrentException();
        }
      }
    });
  }
}

void InstallTranscriptWindow() { SetTranscriptSink(AppendTranscriptEntry); }
