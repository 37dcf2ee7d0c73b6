// A sheet that asks for one line of text: a prompt, a field (plain or hiding
// what is typed), OK and Cancel. Window-modal on its parent window, or a
// plain dialog when there is none. Exactly one of its two handlers runs,
// once, when it closes, however it closes.
#pragma once

#include "platform/HIToolbox/MacWindows.h"

#include <functional>
#include <string>

namespace Utilities {

struct TextEntrySheetParams {
  std::string prompt;
  std::string text;     // the field's first text
  bool secure = false;  // the field shows dots for what is typed
  std::function<void(const std::string& text)> ok;
  std::function<void()> cancel;
};

// Shows the sheet on parent (null: a plain dialog) and answers its window at
// once; the sheet goes when a handler has run. The field's object name is
// "TextEntryField", the buttons' "TextEntryOK" and "TextEntryCancel".
::WindowRef ShowTextEntrySheet(::WindowRef parent, TextEntrySheetParams params);

}  // namespace Utilities
