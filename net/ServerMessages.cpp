/*
 * Forwards reply lines, unchanged and without queueing, to a process-wide handler that starts out
 * empty and is swapped through std::exchange.
 */
#include "net/ServerMessages.h"

#include <utility>

namespace {
ServerMessagesHandler& Handler() {
  static ServerMessagesHandler handler;
  return handler;
}
}  // namespace

ServerMessagesHandler SetServerMessagesHandler(ServerMessagesHandler handler) {
  return std::exchange(Handler(), std::move(handler));
}

void show_server_message(ServerMessagesWindowHolder* holder, const char* host, const char* line, bool end_of_reply) {
  if (Handler()) Handler()(holder, host, line, end_of_reply);
}
