#include "ui/TranscriptWindow.h"

#include "core/LocalizedText.h"
#include "core/Transcript.h"
#include "platform/HIToolbox/DesktopServices.h"
#include "prefs/Preference.h"
#include "prefs/Preferences.h"
#include "ui/CarbonStatus.h"
#include "ui/WindowUtilities.h"

namespace {

constexpr SInt16 kTextWindowKind = 10;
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
TextWindowBase*& TheTranscript() {
  static TextWindowBase* transcript = nullptr;
  return transcript;
}

void DestroyTranscriptWindow() {
  delete TheTranscript();
  TheTranscript() = nullptr;
}

TextWindowBase& MakeTranscriptWindow() {
  auto* transcript = new TextWindowBase(Localize("Quolt Transcript", "Transcript window: window title"), false);
  TextWindowRef window = transcript->GetWindowRef();
  window.SetKind(kTextWindowKind);
  PlaceWindow(window);
  if (TranscriptVisible.Get()) window.Show();
  bindWindowBoundsToPreference(window, TranscriptWindowPosition);
  // Both the close command and the close box hide the window.
  window.InstallCommandHandler(kCloseCommand, [window](const HICommandExtended&) {
    window.Hide();
    return true;
  });
  window.InstallWindowCloseHandler([window](Utilities::EventRef) {
    window.Hide();
    return true;
  });
  TheTranscript() = transcript;
  AddApplicationTeardownRoutine(DestroyTranscriptWindow);
  return *transcript;
}

}  // namespace

TextWindowRef transcript_window() {
  TextWindowBase* transcript = TheTranscript();
  return transcript != nullptr ? transcript->GetWindowRef() : MakeTranscriptWindow().GetWindowRef();
}

void AppendTranscriptEntry(const std::string& entry) {
  TextWindowRef window = transcript_window();
  TXNOffset length = window.GetTextLength();
  if (length > kTranscriptMaximumLength) {
    auto [start, end] = window.Find("\n", length - kTranscriptKeptLength, kTXNEndOffset, true, false);
    if (start != kTXNEndOffset) window.DeleteRange(0, end);
  }
  bool hadSelection = !window.IsSelectionEmpty();
  window.AppendText(entry.data(), entry.size());
  if (!hadSelection) {
    window.SetSelection(kTXNEndOffset, kTXNEndOffset);
    if (window.IsVisible()) window.ShowSelection();
  }
}

void InstallTranscriptWindow() { SetTranscriptSink(AppendTranscriptEntry); }
