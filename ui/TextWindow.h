// Read-only text windows: the nib window "Text Window" with one text view,
// whose text grows at its end while the user's selection stays put.
#pragma once

#include "platform/HIToolbox/MacTextEditor.h"
#include "ui/Window.h"

#include <string>
#include <utility>

class TextWindowRef : public Utilities::WindowRef {
 public:
  explicit TextWindowRef(::WindowRef window);

  // Valid UTF-8 with non-ASCII characters goes in as Unicode, anything else
  // as plain (Mac Roman) text. Throws OSError.
  void AppendText(const char* data, size_t length) const;
  // kTXNEndOffset stands for the end. Throws OSError.
  void SetSelection(TXNOffset start, TXNOffset end) const;
  void ShowSelection() const;
  bool IsSelectionEmpty() const;
  // The first match between the offsets, or kTXNEndOffset twice. Throws OSError.
  std::pair<TXNOffset, TXNOffset> Find(const std::string& text, TXNOffset start, TXNOffset end, bool caseSensitive,
                                       bool wholeWord) const;
  // In characters (UTF-16 units).
  TXNOffset GetTextLength() const;
  void DeleteRange(TXNOffset start, TXNOffset end) const;

 private:
  TXNObject Text() const;
};

class TextWindowBase {
 public:
  // Made hidden. With hiddenUntilText the window shows itself when text is
  // first appended.
  TextWindowBase(const std::string& title, bool hiddenUntilText);
  TextWindowBase(const TextWindowBase&) = delete;
  TextWindowBase& operator=(const TextWindowBase&) = delete;

  TextWindowRef GetWindowRef() const { return TextWindowRef(window_.Get()); }
  bool HiddenUntilText() const { return hiddenUntilText_; }

 private:
  Utilities::Window window_;
  bool hiddenUntilText_;
};
