#include "core/Errors.h"

#include "core/Base64.h"
#include "core/LocalizedText.h"
#include "platform/Backtrace/Backtrace.h"
#include "platform/MemoryManager/MacMemory.h"
#include "platform/OpenTransport/OTErrors.h"
#include "platform/ResourceManager/Resources.h"

#include <boost/format.hpp>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

bool reports_suppressed = false;

void WriteLine(const char* line) {
  std::fputs(line, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace

Error::Error(std::string message, std::string explanation, HelpAction help_action)
    : message_(std::move(message)),
      explanation_(std::move(explanation)),
      what_((boost::format("%1% (%2%)") % message_ % explanation_).str()),
      help_action_(std::move(help_action)) {}

const char* Error::what() const noexcept { return what_.c_str(); }

NumericError::NumericError(std::string domain, int32_t number)
    : Error(LookUpErrorMessage(domain, number)), domain_(std::move(domain)), number_(number) {}

OSError::OSError(OSStatus status) : NumericError("Mac OS", status) {}

POSIXError::POSIXError(int error_number) : NumericError("POSIX", error_number) {}

StuffItError::StuffItError(int32_t status) : NumericError("StuffIt Engine", status) {}

namespace {

// The system's own words for a status that stands for a Linux error number,
// in lower case to follow "because"; nothing for any other status.
std::optional<std::string> SystemErrorText(const std::string& domain, int32_t number) {
  int error_number = 0;
  if (domain == "Mac OS")
    error_number = OTErrnoFromStatus(number);
  else if (domain == "POSIX")
    error_number = number;
  if (error_number <= 0) return std::nullopt;
  char buffer[256];
  std::string text = strerror_r(error_number, buffer, sizeof buffer);
  if (text.empty() || text.rfind("Unknown error", 0) == 0) return std::nullopt;
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1])))
    text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// The statuses of the old platform's names are this system's: a person
// reads them as the system's errors, not as those of a platform not here.
std::string ShownDomain(const std::string& domain) {
  if (domain == "Mac OS")
    return Localize("System",
                    "Error window: subsystem of the platform's own statuses in the default explanation "
                    "(example: System error -43.)");
  return domain;
}

}  // namespace

Error LookUpErrorMessage(const std::string& domain, int32_t number) {
  std::string key = (boost::format("%1% error #%2%") % domain % number).str();
  auto message = LookUpLocalizedString("ErrorMessages", key + " message");
  auto explanation = LookUpLocalizedString("ErrorMessages", key + " explanation");
  if (!message) message = SystemErrorText(domain, number);
  if (!message)
    message = Localize("an error has occurred",
                       "Error window: explanation for unknown errors (example: The document XYZZY could not be saved "
                       "because an error has occurred)");
  if (!explanation)
    explanation = (boost::format(Localize("%1% error %2%.",
                                          "Error window: default explanation for unknown numeric messages; %1% = "
                                          "subsystem; %2% = error number (example: System error -34.)")) %
                   ShownDomain(domain) % number)
                      .str();
  return Error(*message, *explanation);
}

void WriteStackTrace() {
  // The classic form packed a 32-bit program counter into five characters;
  // that cannot hold a 64-bit address. Each frame here is the return address
  // as an offset within its executable or library (48 bits, eight Base64
  // characters), which addr2line resolves; the tag QST2 tells the forms apart.
  constexpr size_t kCapacity = 256;
  uintptr_t frames[kCapacity];
  size_t count = QuoltBacktrace(frames, kCapacity, 1);
  if (count == 0) return;
  char line[5 + 20 * 8 + 1];
  size_t used = 0;
  // The walker lists the innermost frame first; the trace starts outermost.
  for (size_t n = 0; n < count; ++n) {
    if (n % 20 == 0) {
      std::memcpy(line, "QST2:", 5);
      used = 5;
    }
    uint64_t offset = QuoltModuleOffset(frames[count - 1 - n]);
    unsigned char bytes[6];
    for (int k = 0; k < 6; ++k) bytes[k] = static_cast<unsigned char>(offset >> (8 * (5 - k)));
    size_t written = 0;
    base64Encode(bytes, sizeof bytes, 8, line + used, &written);
    used += written;
    if (n % 20 == 19 || n + 1 == count) {
      line[used] = '\0';
      WriteLine(line);
    }
  }
}

void WriteErrorReport(const char* type_chain) {
  if (reports_suppressed) return;
  WriteLine("--- BEGIN QUOLT ERROR ---");
  try {
    if (type_chain != nullptr)
      WriteLine((std::string("Error ") + type_chain + " occurred in:").c_str());
    else
      WriteLine("Error occurred in:");
    WriteStackTrace();
  } catch (...) {
    try {
      if (type_chain != nullptr) WriteLine((std::string("Error ") + type_chain + " occurred.").c_str());
    } catch (...) {
    }
  }
  WriteLine("---  END QUOLT ERROR  ---");
}

void ThrowWithReport() {
  WriteErrorReport(nullptr);
  throw;
}

void ThrowNilResult() {
  if (OSErr status = MemError(); status != noErr) ThrowWithReport(OSError(status));
  if (OSErr status = ResError(); status != noErr) ThrowWithReport(OSError(status));
  ThrowWithReport(OSError(memFullErr));
}

ErrorReportSuppressor::ErrorReportSuppressor() : previous_(reports_suppressed) { reports_suppressed = true; }

ErrorReportSuppressor::~ErrorReportSuppressor() { reports_suppressed = previous_; }

bool ErrorReportSuppressor::Active() { return reports_suppressed; }
