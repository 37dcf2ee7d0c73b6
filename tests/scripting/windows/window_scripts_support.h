// Scripts' events on the program's windows: object specifiers and events
// built in the test and dispatched as the message port dispatches them,
// with the shell's own close, save and print behind the windows.
#pragma once

#include "tests/scripting/items/remote_item_scripts_support.h"

#include "app/OneRunningCopy.h"
#include "platform/HIToolbox/ApplicationEvents.h"
#include "scripting/WindowList.h"
#include "ui/TextWindow.h"
#include "ui/TranscriptWindow.h"

#include <QPlainTextEdit>

namespace window_scripts {

using namespace remote_item_scripts;

constexpr DescType kRectType = FOUR_CHAR_CODE("qdrt");

inline AEDesc RectDesc(const Rect& r) {
  AEDesc d;
  AECreateDesc(kRectType, &r, sizeof r, &d);
  return d;
}

inline std::string TitleOf(WindowRef window) { return Utilities::WindowRef(window).GetTitle(); }

inline Rect ContentOf(WindowRef window) {
  Rect r{};
  GetWindowBounds(window, kWindowContentRgn, &r);
  return r;
}

// The texts of a reply's list of texts (or of its one text).
inline std::vector<std::string> TextsOf(const AppleEvent& reply) {
  std::vector<std::string> texts;
  AEDesc d;
  if (AEGetParamDesc(&reply, keyDirectObject, typeWildCard, &d) != noErr) return texts;
  if (d.descriptorType == typeAEList) {
    GetNameListFromDesc(&d, &texts);
  } else {
    std::string text;
    if (GetUTF8StringFromDesc(&d, &text) == noErr) texts.push_back(text);
  }
  AEDisposeDesc(&d);
  return texts;
}

class WindowScripts : public RemoteItemScripts {
 protected:
  void SetUp() override {
    // The shell's part: closing, saving and printing windows for scripts.
    install_apple_event_handlers();
    RemoteItemScripts::SetUp();
  }
  void TearDown() override {
    for (WindowRef window : made_)
      if (IsValidWindowPtr(window)) DisposeWindow(window);
    made_.clear();
    HideWindow(transcript_window().Get());
    RemoteItemScripts::TearDown();
    FlushEvents();
  }

  // A new text window of the title, shown or not, in front.
  WindowRef TextWindow(const char* title, bool shown, const std::string& text = "") {
    std::optional<TextWindowRef> window;
    EXPECT_EQ(noErr, NewTextWindow(window, title, Rect{60, 40, 300, 440}, false, std::nullopt));
    if (!window) return nullptr;
    made_.push_back(window->Get());
    if (!text.empty()) window->AppendText(text.data(), text.size());
    if (shown) {
      window->Show();
      window->Select();
    }
    return window->Get();
  }

  // What the token of the specifier names, resolved as the dispatch does.
  static TokenRecord Resolved(AEDesc specifier, OSErr* status) {
    AEDesc token;
    AEInitializeDesc(&token);
    *status = AEResolve(&specifier, 0, &token);
    AEDisposeDesc(&specifier);
    TokenRecord record;
    if (*status == noErr) GetFirstTokenRecord(&token, &record);
    AEDisposeDesc(&token);
    return record;
  }
  static long CountResolved(AEDesc specifier) {
    AEDesc token;
    AEInitializeDesc(&token);
    OSErr status = AEResolve(&specifier, 0, &token);
    AEDisposeDesc(&specifier);
    long count = -1;
    if (status == noErr) {
      if (token.descriptorType == typeAEList)
        AECountItems(&token, &count);
      else
        count = 1;
    }
    AEDisposeDesc(&token);
    return count;
  }

  std::vector<WindowRef> made_;
};

}  // namespace window_scripts
