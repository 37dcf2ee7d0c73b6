// The command handlers every window gets: close, close all, window help and
// the toolbar, and the masking that makes an inactive window's own handlers
// step aside, so that a command reaching a window that is not active (the
// application being in the background) goes to the application's handlers
// with its own ID. Handlers of one target run newest first, so the order of
// installation is part of the behaviour.
#pragma once

#include "ui/Window.h"

#include <functional>
#include <optional>
#include <string>

enum : MenuCommand {
  kCommandMasked = FOUR_CHAR_CODE("MNGL"),
  kCommandWindowHelp = FOUR_CHAR_CODE("HLPW"),
  kCommandClose = FOUR_CHAR_CODE("clos"),
  kCommandCloseAll = FOUR_CHAR_CODE("CLA!"),
  kCommandShowToolbar = FOUR_CHAR_CODE("tbsh"),
  kCommandHideToolbar = FOUR_CHAR_CODE("tbhd"),
};

// The event parameter of a masked command that keeps its own ID.
constexpr EventParamName kEventParamOriginalCommand = FOUR_CHAR_CODE("OCMD");

// The handlers of the window kinds that have their own, installed in their
// place among the standard ones by those modules; empty ones install nothing.
struct WindowKindCommandHooks {
  std::function<void(const Utilities::WindowRef&)> transfer_window;
  std::function<void(const Utilities::WindowRef&)> shortcut_list_window;
  std::function<void(const Utilities::WindowRef&)> media_window;
  // The Recent Folders section of the directories submenu for a transfer
  // window (or a sheet of one: target is the sheet, parent the window).
  std::function<void(const Utilities::WindowRef& target, const Utilities::WindowRef& parent, bool window)>
      recent_folders;
};
WindowKindCommandHooks& window_kind_command_hooks();

void InstallWindowCommandHandlers(const Utilities::WindowRef& window);
// For a sheet shown on the window: the standard set, and 'clos' disabled.
void InstallSheetCommandHandlers(const Utilities::WindowRef& parent, const Utilities::WindowRef& sheet);

// Deactivation masks the window once, however often it comes; activation
// removes the mask.
void BeginWindowCommandMasking(const Utilities::WindowRef& window);
void EndWindowCommandMasking(const Utilities::WindowRef& window);
bool IsWindowCommandMasked(const Utilities::WindowRef& window);

// The help that a window or a control names: with a book and an anchor the
// anchor is looked up (a page beside it is not used), with a book and a page
// that page opens, without a book nothing happens. The help book's status.
OSStatus open_help(const std::optional<std::string>& book, const std::optional<std::string>& anchor,
                   const std::optional<std::string>& page);
