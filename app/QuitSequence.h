// Quitting and the one way to ask a window to close. The quit sequence asks
// every visible document window whether closing it needs the user (a busy
// connection, unsaved changes), asks one question when several do, lets each
// such window ask its own in turn, closes the rest and ends the event loop.
// It advances only from the windows' own close notifications, so a window
// that the user keeps open stops the whole quit.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"
#include "platform/NavigationServices/Navigation.h"
#include "ui/Window.h"

#include <functional>
#include <optional>

// Save options, as the quit and close events carry them.
constexpr OSType kSaveOptionYes = FOUR_CHAR_CODE("yes ");
constexpr OSType kSaveOptionNo = FOUR_CHAR_CODE("no  ");
constexpr OSType kSaveOptionAsk = FOUR_CHAR_CODE("ask ");

// 0 once the event loop has been ended, -128 when the user cancelled.
using QuitCompletion = std::function<void(OSStatus)>;

// Starts the quit sequence and returns at once while windows are asked.
// remember: the visibility of the transcript and of the Shortcuts window is
// stored for the next run.
void do_quit(OSType save_option, const QuitCompletion& completion, bool remember);

// Posts the window its close event with the save option. closed runs once
// the window has closed or hidden itself; cancelled (with -128) when the
// window reports that the user kept it open. Handler or posting failures
// are logged and thrown.
OSStatus request_window_close(const Utilities::WindowRef& window, OSType save_option, bool record,
                              const std::function<void()>& closed, const std::function<void(OSStatus)>& cancelled);

// kNavUserActionReviewDocuments (each window that needs the user asks),
// kNavUserActionDiscardChanges or kNavUserActionDiscardDocuments (close
// everything without asking) or kNavUserActionCancel. interact: the quit
// came from another program, which must let this one come forward first.
NavUserAction ask_review_before_quit(OSType save_option, bool interact, bool remember);

// Over the visible document windows: how many need the user to close, and
// how many do not, transfer windows and the others apart.
struct CloseInteractionCounts {
  int transfer_needing = 0;
  int other_needing = 0;
  int total_needing = 0;
  int transfer_not_needing = 0;
  int other_not_needing = 0;
  int total_not_needing = 0;
};
CloseInteractionCounts count_close_interactions(OSType save_option, bool remember);

// Asks the window; false when nothing answers.
bool window_needs_close_interaction(const Utilities::WindowRef& window, OSType save_option);

// The two passes: the first lets the windows that need the user close in
// turn (only when reviewing), the second closes every window left and then
// ends the event loop. Each continues itself from the close callbacks.
void do_quit_confirm_window(std::optional<Utilities::WindowRef> window, OSType save_option, NavUserAction action,
                            const QuitCompletion& completion);
void do_quit_close_window(std::optional<Utilities::WindowRef> window, OSType save_option, NavUserAction action,
                          const QuitCompletion& completion);
