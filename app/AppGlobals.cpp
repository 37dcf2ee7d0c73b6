/*
 * Keeps the running step's window in one unlocked static pointer, written through the engine's
 * set_active_window hook; a broken rule is only reported to stderr.
 */
#include "app/AppGlobals.h"

#include "core/Errors.h"
#include "engine/ConnectionStates.h"

#include <cstdio>

namespace {

TransferWindow* current_connection = nullptr;

void AssertFailed(int line) {
  WriteStackTrace();
  std::fprintf(stderr, "Quolt ASSERT Failed global:%d\n", line);
}

}  // namespace

TransferWindow* assert_current_connection() {
  if (current_connection == nullptr) AssertFailed(141);
  return current_connection;
}

void set_current_connection(TransferWindow* tw) {
  // Clearing with null is silent at any time; setting the same window twice in a row also logs.
  if (current_connection != nullptr && tw != nullptr) AssertFailed(149);
  current_connection = tw;
}

void install_current_connection_record() { connection_engine_hooks().set_active_window = set_current_connection; }
