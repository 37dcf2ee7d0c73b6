#include "ui/TranscriptWindow.h"

#include "core/LocalizedText.h"
#include "core/Transcript.h"
#include "platform/HIToolbox/DesktopServices.h"
#include "prefs/Preference.h"
#include "prefs/Preferences.h"
#include "ui/CarbonStatus.h"
#include "ui/ScriptRecorders.h"
#include "ui/WindowUtilities.h"

#include <optional>
#include <utility>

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
  window.InstallWindowCloseHandler([window](Utilities::EventRef event) {
    window.Hide();
    RecordIfInstalled(&ScriptRecorders::window_closed, window.Get(), event.Get());
    return true;
  });
  return window;
}

}  // namespace

TextWindowRef transcript_window() {
  if (const std::optional<TextWindowRef>& transcript = TheTranscript()) return *transcript;
  return MakeTranscriptWindow();
}

void AppendTranscriptEntry(const std::string& entry) {
  TextWindowRef window = transcript_window();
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

void InstallTranscriptWindow() { SetTranscriptSink(AppendTranscriptEntry); }
