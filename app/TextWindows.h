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

class TextWindowRef;
namespace Utilities {
class FileRef;
}

// The failure descriptions of saving and printing a text window.
std::string SaveTextFailureDescription(const std::string& name);
std::string PrintTextFailureDescription(const std::string& name);

// Writes the window's text as UTF-8 into the file of that name in the
// folder, through a temporary file renamed over it: a save that fails leaves
// an existing file whole. The file written. Throws OSError.
Utilities::FileRef SaveTextWindowToFile(const TextWindowRef& window, const Utilities::FileRef& folder,
                                        const std::string& name);
// Prints the text the window holds now; text that arrives meanwhile waits
// until printing ends. Cancelling is no failure. Throws OSError.
bool PrintTextWindow(const TextWindowRef& window);
