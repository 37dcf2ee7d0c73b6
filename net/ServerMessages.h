// The server messages window of a connection shows the multi-line replies
// of its server. The window layer installs the one handler that finds or
// makes the window of a holder; until then nothing is shown.
#pragma once

#include <functional>

struct ServerMessagesWindowHolder;

// line is UTF-8 without its line end; end_of_reply is set on the line that
// closes a multi-line reply (the window adds an empty line after it).
using ServerMessagesHandler =
    std::function<void(ServerMessagesWindowHolder* holder, const char* host, const char* line, bool end_of_reply)>;

// Installs the handler (empty: none) and returns the one it replaces.
ServerMessagesHandler SetServerMessagesHandler(ServerMessagesHandler handler);

void show_server_message(ServerMessagesWindowHolder* holder, const char* host, const char* line, bool end_of_reply);
