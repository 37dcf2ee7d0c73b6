/*
 * Runs a quit as a chain of callbacks instead of waiting for each window. do_quit first settles
 * what happens to windows with work left, then two passes walk the visible document windows from
 * the front. Each close request ends the current call, and the rest of the walk resumes in the
 * callback that runs once that window has closed or hidden. The next window, save option, action
 * and completion travel in those callbacks by value. With no window left, the event loop is ended
 * and the completion gets noErr; a refused close leaves the chain without a next step.
 */
#include "app/QuitSequence.h"

#include "app/AppStartup.h"
#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "core/LogStream.h"
#include "core/toolbox/UCarbonToolbox.h"
#include "platform/AppleEvents/AEInteraction.h"
#include "platform/CoreFoundation/CFRunLoop.h"
#include "platform/HIToolbox/ApplicationEvents.h"
#include "platform/HIToolbox/CarbonEvents.h"
#include "platform/HIToolbox/MacWindows.h"
#include "prefs/Preferences.h"
#include "shortcuts/ShortcutListWindow.h"
#include "ui/CarbonStatus.h"
#include "ui/EventHandlers.h"
#include "ui/NavigationServices.h"
#include "ui/TranscriptWindow.h"
#include "windows/transfer/TransferWindowOpen.h"

#include <boost/format.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The Apple Event Manager's default time-out, in ticks.
constexpr SInt32 kDefaultInteractionTimeout = -1;

// Hidden windows are passed over, here and in the walks below, so a window that hides itself
// instead of closing counts as gone for the quit.
std::optional<Utilities::WindowRef> FrontDocumentWindow() {
  if (::WindowRef window = GetFrontWindowOfClass(kDocumentWindowClass, true)) return Utilities::WindowRef(window);
  return std::nullopt;
}

// The next visible document window behind this one. Taken before the window
// is asked to close, since afterwards it may be gone.
std::optional<Utilities::WindowRef> Successor(const Utilities::WindowRef& window) {
  if (::WindowRef next = GetNextWindowOfClass(window.Get(), kDocumentWindowClass, true))
    return Utilities::WindowRef(next);
  return std::nullopt;
}

// A successor taken earlier may have closed meanwhile (a partner window, a
// script): the sequence then goes on with the front window left.
std::optional<Utilities::WindowRef> StillOpen(const std::optional<Utilities::WindowRef>& window) {
  // No successor means that the walk has reached its end, and it must stay that way. Falling back
  // to the front window here would start the first pass over again without end whenever a window
  // stays open because it needs no question.
  if (!window) return std::nullopt;
  // The saved window is only compared with those now in the list, so a stale one is not touched.
  // With A, B and C open and B saved as A's successor, B closing along with A makes the walk go on
  // at C, the front window left.
  for (::WindowRef w = GetFrontWindowOfClass(kDocumentWindowClass, true); w != nullptr;
       w = GetNextWindowOfClass(w, kDocumentWindowClass, true))
    if (w == window->Get()) return window;
  return FrontDocumentWindow();
}

// A Shortcuts window that was never made is stored as not visible; the null test must come before
// the toolbox call.
void RememberWindowVisibility() {
  TranscriptVisible.Set(transcript_window_visible());
  ShortcutListVisible.Set(sShortcutsWindow != nullptr && UCarbon::IsWindowVisible(sShortcutsWindow));
}

// An exception from the completion is logged and goes no further, since by now the quit is already
// called off and nothing is left to undo. An empty completion is allowed.
void ReportCancel(const QuitCompletion& completion) {
  if (!completion) return;
  try {
    completion(userCanceledErr);
  } catch (...) {
    LogCurrentException();
  }
}

// The quit's steps, for whoever debugs it: off unless QUOLT_QUIT_LOG is set
// (or the Debug menu turns it on), so that a person's standard error never
// shows them.
Utilities::LogStream& QuitLog() {
  // Allocated once and not deleted, so the log can still be written to while the program's static
  // objects are being destroyed.
  static auto* log = [] {
    const char* env = std::getenv("QUOLT_QUIT_LOG");
    // Unset, empty and "0" leave the log off; any other text turns it on, so "1" does, but "no"
    // does too.
    const bool on = env != nullptr && *env != '\0' && std::strcmp(env, "0") != 0;
    return new Utilities::LogStream("Quit log", Utilities::SharedStreamLogOutput(), on);
  }();
  return *log;
}

// Made while the program starts, so that the Debug menu lists the log.
[[maybe_unused]] Utilities::LogStream& quit_log_at_start = QuitLog();

// The title is fetched only when the log is on. Each step is flushed at once, so that when a quit
// stalls, the last line names the window it waits for.
void WriteStep(const char* step, const Utilities::WindowRef& window) {
  Utilities::LogStream& log = QuitLog();
  if (!log.IsEnabled()) return;
  log << step << window.GetTitle() << '\n';
  log.flush();
}

}  // namespace

void do_quit(OSType save_option, const QuitCompletion& completion, bool remember) {
  // Stored before any window is asked to close, so that the next run gets what was on screen and
  // not what the quit left of it.
  if (remember) RememberWindowVisibility();
  // A completion being present is what marks the quit as coming from another program.
  NavUserAction action = ask_review_before_quit(save_option, bool(completion), remember);
  if (action == kNavUserActionCancel) {
    ReportCancel(completion);
    return;
  }
  // With no document window open, both passes fall straight through, and the completion has run
  // before do_quit returns.
  do_quit_confirm_window(FrontDocumentWindow(), save_option, action, completion);
}

NavUserAction ask_review_before_quit(OSType save_option, bool interact, bool remember) {
  // Both fixed save options decide the action without counting windows or asking. With "no" the
  // first pass then skips every window; with "yes" it still stops at those that say they need the
  // user even so.
  if (save_option == kSaveOptionNo) return kNavUserActionDiscardDocuments;
  if (save_option == kSaveOptionYes) return kNavUserActionReviewDocuments;
  CloseInteractionCounts counts = count_close_interactions(save_option, remember);
  // A single window in need asks its own question during the review, so a general question before
  // it would only ask twice.
  if (counts.total_needing <= 1) return kNavUserActionReviewDocuments;

  std::string message, explanation, review, discard;
  // From here on at least two windows need the user, and the wording follows their kinds: 3 busy
  // transfers alone, 2 unsaved documents alone, or a mix such as 1 and 1, which reaches the last
  // branch.
  if (counts.other_needing == 0) {
    message = (boost::format(Localize("You have %1% busy connections. Do you want to review these connections before "
                                      "quitting?",
                                      "Quit confirmation alert with multiple busy connection windows: alert text")) %
               counts.transfer_needing)
                  .str();
    explanation = Localize("If you don't review your connections, all transfers will be interrupted.",
                           "Quit confirmation alert with multiple busy connection windows: alert explanation text");
    review = Localize("Review Connections...",
                      "Quit confirmation alert with multiple busy connection windows: review connections button title");
    discard = Localize("Close Connections",
                       "Quit confirmation alert with multiple busy connection windows: close connections button title");
  } else if (counts.transfer_needing == 0) {
    message = (boost::format(Localize("You have %1% documents with unsaved changes. Do you want to review these "
                                      "changes before quitting?",
                                      "Quit confirmation alert with multiple unsaved windows: alert text")) %
               counts.other_needing)
                  .str();
    explanation = Localize("If you don't review your documents, all your changes will be lost.",
                           "Quit confirmation alert with multiple unsaved windows: alert explanation text");
  } else {
    // Each count phrase is looked up once more by its own text, so that a
    // translation can word "1 documents" properly.
    std::string documents =
        LocalizeKey((boost::format(Localize("%1% documents",
                                            "Quitting with unsaved or busy windows alert: document count string; "
                                            "%1% = number of unsaved document windows")) %
                     counts.other_needing)
                        .str());
    std::string connections =
        LocalizeKey((boost::format(Localize("%1% busy connections",
                                            "Quitting with unsaved or busy windows alert: busy connection "
                                            "count string; %1% = number of busy connections")) %
                     counts.transfer_needing)
                        .str());
    // With 2 documents and 3 connections this reads "You have 2 documents with unsaved changes and
    // 3 busy connections", provided no translation replaces the parts.
    message =
        (boost::format(Localize("You have %1% with unsaved changes and %2%. Do you want to review these windows "
                                "before quitting?",
                                "Quit confirmation alert with unsaved windows and busy connections: alert text")) %
         documents % connections)
            .str();
    explanation = Localize(
        "If you don't review your windows, all your changes will be lost and all your transfers "
        "will be interrupted.",
        "Quit confirmation alert with unsaved windows and busy connections: alert explanation text");
    review = Localize("Review Windows...",
                      "Quit confirmation alert with unsaved windows and busy connections: review "
                      "connections button title");
    discard = Localize("Close Windows",
                       "Quit confirmation alert with unsaved windows and busy connections: close "
                       "connections button title");
  }
  if (interact) AEInteractWithUser(kDefaultInteractionTimeout, nullptr, nullptr);
  // The branch for documents alone sets no button titles; they are then passed as absent, not as
  // empty titles.
  std::optional<std::string> review_text, discard_text;
  if (!review.empty()) review_text = review;
  if (!discard.empty()) discard_text = discard;
  return Utilities::AskReviewDocuments(message, explanation, nullptr, review_text, discard_text);
}

// Each window adds to one count of its kind and to the matching total. A busy transfer, an unsaved
// text and an idle transfer give 1 transfer and 1 other needing, total 2, and 1 transfer not
// needing, total 1. No window is closed here, so the successor can be taken after the query.
CloseInteractionCounts count_close_interactions(OSType save_option, bool remember) {
  CloseInteractionCounts counts;
  for (std::optional<Utilities::WindowRef> window = FrontDocumentWindow(); window; window = Successor(*window)) {
    const bool transfer = window->GetKind() == kTransferWindowKind;
    if (window_needs_close_interaction(*window, save_option)) {
      ++(transfer ? counts.transfer_needing : counts.other_needing);
      ++counts.total_needing;
    } else {
      ++(transfer ? counts.transfer_not_needing : counts.other_not_needing);
      ++counts.total_not_needing;
    }
  }
  if (remember) RememberWindowVisibility();
  return counts;
}

bool window_needs_close_interaction(const Utilities::WindowRef& window, OSType save_option) {
  Utilities::Event query =
      Utilities::Event::Create(Utilities::kEventClassQuolt, Utilities::kEventQuoltQuitNeedsInteraction);
  query.SetParameter<Utilities::eventParamQuitSaveOption>(save_option);
  // The answer comes back in the event itself. It starts as false, so a window without a handler
  // for the query reads as needing nothing.
  query.SetParameter<Utilities::eventParamQuitNeedsInteraction>(false);
  window.SendEvent(query);
  return query.GetParameter<Utilities::eventParamQuitNeedsInteraction>();
}

void do_quit_confirm_window(std::optional<Utilities::WindowRef> window, OSType save_option, NavUserAction action,
                            const QuitCompletion& completion) {
  for (window = StillOpen(window); window; window = StillOpen(Successor(*window))) {
    // When the action is to discard, the test stops at its first half and no window is queried.
    if (action != kNavUserActionReviewDocuments || !window_needs_close_interaction(*window, save_option)) continue;
    std::optional<Utilities::WindowRef> successor = Successor(*window);
    WriteStep("do_quit_confirm_window needs interaction ", *window);
    // The request returns before the window has closed, so this call ends here and the closed
    // callback resumes the pass. With A idle and B and C unsaved, A is passed over, B is asked,
    // and C only after B has closed.
    request_window_close(
        *window, save_option, false,
        [successor, save_option, action, completion] {
          do_quit_confirm_window(successor, save_option, action, completion);
        },
        [completion](OSStatus status) {
          if (completion) completion(status);
        });
    return;
  }
  // Starts again at the front, because the windows that the first pass skipped are still open.
  do_quit_close_window(FrontDocumentWindow(), save_option, action, completion);
}

void do_quit_close_window(std::optional<Utilities::WindowRef> window, OSType save_option, NavUserAction action,
                          const QuitCompletion& completion) {
  window = StillOpen(window);
  if (!window) {
    QuitApplicationEventLoop();
    // Set before the completion runs, so that the completion already sees the quit as under way.
    quit_in_progress = true;
    if (completion) completion(noErr);
    return;
  }
  std::optional<Utilities::WindowRef> successor = Successor(*window);
  // Captured by value, the completion included, because the callback runs after this call and its
  // arguments are gone.
  auto next = [successor, save_option, action, completion] {
    do_quit_close_window(successor, save_option, action, completion);
  };
  if (action == kNavUserActionReviewDocuments) {
    WriteStep("do_quit_close_window (kNavUserActionReviewDocuments) ", *window);
    // The caller's save option is kept, so a window that has come to need the user since the first
    // pass can still ask and stop the quit.
    request_window_close(*window, save_option, false, next, [completion](OSStatus status) {
      if (completion) completion(status);
    });
  } else {
    WriteStep("do_quit_close_window ", *window);
    // Discarding overrides the caller's save option with "no", whatever it was.
    request_window_close(*window, kSaveOptionNo, false, next, nullptr);
  }
}

OSStatus request_window_close(const Utilities::WindowRef& window, OSType save_option, bool record,
                              const std::function<void()>& closed, const std::function<void(OSStatus)>& cancelled) {
  try {
    // Without a closed callback no handlers are installed, so cancelled is not called either.
    if (closed) {
      // Whichever comes first ends the request; the three go together.
      struct Installed {
        EventHandlerRef closed = nullptr, hidden = nullptr, declined = nullptr;
        // Clearing each reference makes a second call harmless.
        void Remove() {
          for (EventHandlerRef* ref : {&closed, &hidden, &declined}) {
            if (*ref != nullptr) RemoveEventHandler(*ref);
            *ref = nullptr;
          }
        }
      };
      // Shared by the three handlers, which are created before all the references are known and
      // must each be able to remove the others.
      auto installed = std::make_shared<Installed>();
      // The window's other handlers of these notices (the ones that free
      // its properties) still run.
      auto finished = [installed, closed] {
        // Removed before closed is called: a window that sends both notices, hidden and closed,
        // would otherwise start the next step twice and leave two chains running.
        installed->Remove();
        closed();
        return false;
      };
      installed->closed = Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowClosed>(window, finished);
      installed->hidden = Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowHidden>(window, finished);
      installed->declined =
          Utilities::InstallTypedEventHandler<Utilities::kEventClassQuolt, Utilities::kEventQuoltCloseDeclined>(
              window, [installed, cancelled] {
                installed->Remove();
                if (cancelled) cancelled(userCanceledErr);
                return true;
              });
    }
    if (std::optional<Utilities::WindowRef> sheet = window.GetSheet()) sheet->Hide();
    Utilities::Event close = Utilities::Event::Create(kEventClassWindow, kEventWindowClose);
    close.SetWindow(window);
    close.SetParameter<Utilities::eventParamCloseSaveOption>(save_option);
    close.SetParameter<Utilities::eventParamCloseNotRecorded>(!record);
    // Follows from the cancelled callback alone. The review passes hand one over even when the
    // completion is empty; the discard pass hands over none.
    close.SetParameter<Utilities::eventParamCloseFromAppleEvent>(bool(cancelled));
    // Sent on the loop's next pass, as a posted event arrives. A window
    // whose handlers leave the event (a text window) is disposed of, as the
    // close box's standard handler does; else the quit would wait for it.
    EventRef event = close.Get();
    // The local event object is gone by the time the loop runs the block, so the block holds its
    // own reference and releases it after sending.
    RetainEvent(event);
    ::WindowRef target = window.Get();
    QuoltRunLoopPerform([event, target] {
      OSStatus status = noErr;
      // The window may have been disposed of between the request and this pass, and its handlers
      // may dispose of it during the send, hence the same test again below. If it is gone or a
      // handler throws, status stays noErr and nothing is disposed of here.
      if (IsValidWindowPtr(target)) {
        try {
          status = SendEventToEventTarget(event, GetWindowEventTarget(target));
        } catch (...) {
          LogCurrentException();
        }
      }
      ReleaseEvent(event);
      if (status == eventNotHandledErr && IsValidWindowPtr(target)) DisposeWindow(target);
    });
  } catch (...) {
    LogCurrentException();
    throw;
  }
  // noErr means that the close event is queued, not that the window has closed. Failures while it
  // is handled later are logged there and do not reach the caller.
  return noErr;
}
