#include "engine/ConnectionEngine.h"

#include "engine/WindowTable.h"

namespace {
ConnStateStep g_step = nullptr;
}

ConnStateStep SetConnStateStep(ConnStateStep step) {
  ConnStateStep previous = g_step;
  g_step = step;
  return previous;
}

void run_conn_state(TransferWindow* tw) {
  if (g_step != nullptr) {
    g_step(tw);
  } else {
    // Without states there is nothing to poll for.
    clear_poll(tw);
  }
}
