#include "net/ChildExitHandling.h"

#include "core/Assertions.h"
#include "net/CTask.h"
#include "net/SocketMessageDepot.h"

#include <csignal>
#include <memory>

namespace {

// Lives as long as the program: a signal may arrive at any time.
SocketMessageDepot* child_mailbox = nullptr;
ChildEndedCallback* child_ended = nullptr;

// waitpid for any child would take the exit status of children that are
// not ours to reap (a library's, a test's), so the handler reaps nothing and
// only wakes the main thread.
void sigchld_handler(int signal_number) { child_mailbox->Post(UInt32(signal_number)); }

void child_process_note(UInt32) {
  for (auto [process, status] : CTask::ReapEndedChildren())
    if (*child_ended) (*child_ended)(process, status);
}

}  // namespace

void install_child_exit_handling(ChildEndedCallback callback) {
  if (child_mailbox == nullptr) {
    child_ended = new ChildEndedCallback;
    child_mailbox = new SocketMessageDepot(child_process_note);
  }
  *child_ended = std::move(callback);
  struct sigaction action {};
  action.sa_handler = sigchld_handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  QUOLT_INLINE_CHECK(sigaction(SIGCHLD, &action, nullptr) == 0, "ChildExitHandling");
}
