// The Window menu: one item for each open program window, between the
// items 'WND{' and '}WND', whose titles and marks are brought up to date
// each time the menu opens; choosing one brings its window to the front.
// The transcript and the shortcuts window have fixed items ('TSW!',
// 'SCW!') instead.
#pragma once

#include "ui/Menu.h"
#include "ui/Window.h"

#include <functional>

enum : MenuCommand {
  kCommandSelectWindow = FOUR_CHAR_CODE("SWN!"),
  kCommandShowTranscript = FOUR_CHAR_CODE("TSW!"),
  kCommandShowShortcuts = FOUR_CHAR_CODE("SCW!"),
  kCommandWindowItemsBegin = FOUR_CHAR_CODE("WND{"),
  kCommandWindowItemsEnd = FOUR_CHAR_CODE("}WND"),
};

// Marks of window items.
constexpr CharParameter kWindowItemBulletMark = CharParameter(0xA5);

// Once, at start-up: installs the menu's handlers on the application target.
// A second call is a programming error.
void Initialize(const Utilities::EventTarget& application, const Utilities::MenuRef& menu);
// Lists a new window until it closes; the designated windows get no item.
void AddWindowItem(const Utilities::WindowRef& window);
void RemoveWindowItem(const Utilities::WindowRef& window);
void SetShortcutListWindow(const Utilities::WindowRef& window);
void SetTranscriptWindow(const Utilities::WindowRef& window);
bool IsWindowItem(const Utilities::MenuItemRef& item);
Utilities::WindowRef GetWindowForItem(const Utilities::MenuItemRef& item);
void ChooseWindow(const Utilities::MenuItemRef& item);

// 'SCW!' without a designated shortcuts window opens it through this, which
// the shortcuts module installs; without it the command is not handled.
void SetOpenShortcutsWindowHook(std::function<void()> open);
bool OpenShortcutsWindowHookInstalled();
