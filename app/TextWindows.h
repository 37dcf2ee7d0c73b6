// Where the program's text windows come from: the shell's part of every
// text window (its Window menu item and standard commands), the server
// messages windows of FTP connections and the windows of files viewed as
// text.
#pragma once

#include <string>

// Once, at start-up, after the Window menu exists.
void install_text_windows();

// The server messages window's title for a host.
std::string server_messages_title(const std::string& host);
