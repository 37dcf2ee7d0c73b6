/*
 * Writes a localized warning to the transcript, then lets the single process-wide handler decide
 * whether the session ends.
 */
#include "net/SecurityWarning.h"

#include "core/LocalizedText.h"
#include "core/Transcript.h"

#include <utility>

namespace {

// Built on first use, so it is ready even for a caller that runs during static initialization.
SecurityWarningHandler& Handler() {
  static SecurityWarningHandler handler;
  return handler;
}

}  // namespace

SecurityWarningHandler SetSecurityWarningHandler(SecurityWarningHandler handler) {
  return std::exchange(Handler(), std::move(handler));
}

std::string security_warning_text(SInt16 code) {
  // Any code other than kSecurityWarningSent gets the text about received data.
  if (code == kSecurityWarningSent)
    return Localize("The data to be sent to the server could not be transmitted securely.",
                    "Security warning: a command or data could not be protected");
  return Localize(
      "The data received from the server was not secure. This could mean that the server, or your connection to it, "
      "has been compromised.",
      "Security warning: a reply or data arrived without the protection asked for");
}

bool security_warning_alert(SInt16 code, const char* detail) {
  std::string text = security_warning_text(code);
  // The transcript gets the warning even when no handler is installed; a null or empty detail adds
  // no trailing blank.
  transcript_printf("%s%s%s\n", text.c_str(), detail != nullptr && detail[0] != '\0' ? " " : "",
                    detail != nullptr ? detail : "");
  const SecurityWarningHandler& handler = Handler();
  if (!handler) return true;
  return handler(code, detail != nullptr ? detail : "");
}
