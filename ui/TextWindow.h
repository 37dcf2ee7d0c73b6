// Read-only text windows: the nib "Text", window "Text Window", with one
// text view whose text grows at its end while the user's selection stays
// put. The references own nothing: all state lives in the window, which
// lives until it is closed.
//
// A hidden window is locked: appended text waits in a queue kept in the
// window and goes into the view in one insertion when the window is shown
// (or when printing ends), so that nobody pays for laying out text that
// nobody reads.
#pragma once

#include "files/FileRef.h"
#include "platform/HIToolbox/MacTextEditor.h"
#include "ui/Window.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

constexpr SInt16 kTextWindowKind = 10;

// What the application shell hands in: text windows are listed in its
// Window menu and answer its standard window commands.
struct TextWindowHooks {
  std::function<void(const Utilities::WindowRef&)> add_window_item;
  std::function<void(const Utilities::WindowRef&)> install_window_commands;
  // The transcript is shown by a fixed item of the Window menu instead.
  std::function<void(const Utilities::WindowRef&)> set_transcript_window;
  // Shows an error of one of the window's handlers for that window.
  std::function<void(const Utilities::WindowRef&)> report_error;
};
TextWindowHooks& text_window_hooks();

class TextWindowBase : public Utilities::WindowRef {
 public:
  explicit TextWindowBase(::WindowRef window) : Utilities::WindowRef(window) {}

  // Locks nest; only the unlock that brings the count to 0 inserts the
  // queue, in one piece, keeping the selection.
  void Lock() const;
  // Throws the "IsLocked()" assertion when the window is not locked.
  void Unlock() const;
  bool IsLocked() const;
  // The width of a space of the window's font, in pixels.
  double SpaceWidth() const;

 protected:
  TXNObject Text() const;
  // Inserts at the end (Unicode for complete non-ASCII UTF-8, else Mac Roman).
  void AppendString(const std::string& text) const;
  void QueueText(const std::string& text) const;
  void SetUpTextEngine(const std::optional<Utilities::FileRef>& file) const;
};

class TextWindowRef : public TextWindowBase {
 public:
  explicit TextWindowRef(::WindowRef window) : TextWindowBase(window) {}
  explicit TextWindowRef(const Utilities::WindowRef& window) : TextWindowBase(window.Get()) {}
  // A new, hidden (locked) text window placed behind the given one (none:
  // where the nib puts it).
  TextWindowRef(const std::string& title, const std::optional<Utilities::WindowRef>& behind);
  // A new, hidden text window holding the file's text, titled with its name.
  explicit TextWindowRef(const Utilities::FileRef& file);

  // Valid UTF-8 with non-ASCII characters goes in as Unicode, anything else
  // as Mac Roman text. Queued while the window is locked. Throws OSError.
  void AppendText(const char* data, size_t length) const;
  // kTXNEndOffset stands for the end; also while locked. Throws OSError.
  void SetSelection(TXNOffset start, TXNOffset end) const;
  // Nothing while locked.
  void ShowSelection() const;
  bool IsSelectionEmpty() const;
  // The first match between the offsets, or kTXNEndOffset twice. Throws OSError.
  std::pair<TXNOffset, TXNOffset> Find(const std::string& text, TXNOffset start, TXNOffset end, bool caseSensitive,
                                       bool wholeWord) const;
  // The text engine's size of the text: bytes of UTF-16.
  ByteCount GetDataSize() const;
  void DeleteText(TXNOffset start, TXNOffset end) const;
  // The text between the offsets, as UTF-8; the caller owns the copy.
  std::string GetData(TXNOffset start, TXNOffset end) const;
  std::string GetSelectedData() const;
};

// A new hidden text window of kind 10, cascaded on the front visible text
// window, else at the bounds; with showOnFirstAppend it shows itself when
// text is first appended to it. Its bounds are kept in TextWindowPosition.
OSStatus NewTextWindow(std::optional<TextWindowRef>& outWindow, const char* title, const Rect& bounds,
                       bool showOnFirstAppend, const std::optional<Utilities::WindowRef>& behind);
// Shows the text file in a new text window titled with its name.
OSStatus OpenTextFileWindow(const FSSpec& file, const Rect& bounds);
