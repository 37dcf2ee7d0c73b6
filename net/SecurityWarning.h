// The warning shown when a session's protection is weaker than asked for:
// the user chooses "Disconnect" or "Ignore". The engine or the interface
// installs the handler that asks; without one the answer is Disconnect, so
// that nothing unprotected goes on unasked.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <functional>
#include <string>

enum : SInt16 {
  kSecurityWarningReceived = -30103,  // data received from the server was not protected as asked
  kSecurityWarningSent = -30104       // data to be sent could not be protected as asked
};

// (code, detail text) -> true for "Disconnect", false for "Ignore".
using SecurityWarningHandler = std::function<bool(SInt16 code, const std::string& detail)>;

// Installs a handler and returns the one it replaces (empty: the default).
SecurityWarningHandler SetSecurityWarningHandler(SecurityWarningHandler handler);

// The warning's text for the code (localized).
std::string security_warning_text(SInt16 code);

// Shows the warning for the code; true when the user chose "Disconnect".
bool security_warning_alert(SInt16 code, const char* detail);
