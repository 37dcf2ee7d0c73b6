/*
 * Routes the exception being handled to an error handler and turns exceptions into text or status
 * codes. The failure description and two handler slots are shared by the whole process. Scope
 * objects replace them and put the earlier values back when destroyed, so scopes must end in the
 * reverse order of their creation. Handling and describing both rethrow the current exception to
 * look at it, so they must be called from within a catch block. CallbackErrorContext carries the
 * description and handler of its creation to a callback that runs later.
 */
#include "core/ErrorHandling.h"

#include "core/Errors.h"
#include "core/LocalizedText.h"

#include <boost/format.hpp>
#include <cstdio>

namespace {

std::string& CurrentDescription() {
  static std::string description = DefaultFailureDescription();
  return description;
}

}  // namespace

std::string DefaultFailureDescription() {
  return Localize("The action could not be completed",
                  "Default failure description, used when no more specific description is available");
}

std::string GetFailureDescription() { return CurrentDescription(); }

FailureDescriptionScope::FailureDescriptionScope(const FailureDescription& description)
    : FailureDescriptionScope(description.text) {}

FailureDescriptionScope::FailureDescriptionScope(std::string text) : previous_(CurrentDescription()) {
  CurrentDescription() = std::move(text);
}

FailureDescriptionScope::~FailureDescriptionScope() { CurrentDescription() = std::move(previous_); }

// Active is the handler that receives errors now; Captured is the one that new handlers take as
// parent and callbacks take along.
struct ErrorHandlerSlots {
  static ErrorHandler Default() {
    // The explicit null parent ends the chain. The constructor with one argument would read
    // Captured, whose first use is itself waiting for this default.
    return ErrorHandler([] { ThrowWithReport(); }, nullptr);
  }
  static ErrorHandler& Active() {
    static ErrorHandler active = Default();
    return active;
  }
  static ErrorHandler& Captured() {
    static ErrorHandler captured = Default();
    return captured;
  }
};

// The parent is a copy of the captured handler at this moment; later changes to the slot do not
// reach it.
ErrorHandler::ErrorHandler(Function function)
    : function_(std::move(function)), parent_(std::make_shared<ErrorHandler>(ErrorHandlerSlots::Captured())) {}

ErrorHandler::ErrorHandler(Function function, std::shared_ptr<ErrorHandler> parent)
    : function_(std::move(function)), parent_(std::move(parent)) {}

ErrorHandler ErrorHandler::Captured() { return ErrorHandlerSlots::Captured(); }

void ErrorHandler::HandleCurrentException() {
  // A copy: the handler may change the slots while it runs.
  ErrorHandler active = ErrorHandlerSlots::Active();
  active.Handle();
}

void ErrorHandler::Handle() const {
  try {
    // Returning normally means the error is handled. If the function throws, its exception becomes
    // the current one, and the parent is run inside the catch block to see it. With no parent left
    // the exception goes on to the caller.
    function_();
  } catch (...) {
    if (parent_ == nullptr) ThrowWithReport();
    parent_->Handle();
  }
}

// Sets both slots, so errors inside the scope go to this handler and handlers created there have
// it as parent.
ErrorHandlerScope::ErrorHandlerScope(const ErrorHandler& handler)
    : previous_active_(ErrorHandlerSlots::Active()), previous_captured_(ErrorHandlerSlots::Captured()) {
  ErrorHandlerSlots::Active() = handler;
  ErrorHandlerSlots::Captured() = handler;
}

ErrorHandlerScope::~ErrorHandlerScope() {
  ErrorHandlerSlots::Active() = previous_active_;
  ErrorHandlerSlots::Captured() = previous_captured_;
}

// Leaves the active handler alone: errors raised now go where they did, while handlers and
// callback contexts created inside the scope get this one.
CapturedErrorHandlerScope::CapturedErrorHandlerScope(const ErrorHandler& handler)
    : previous_captured_(ErrorHandlerSlots::Captured()) {
  ErrorHandlerSlots::Captured() = handler;
}

CapturedErrorHandlerScope::~CapturedErrorHandlerScope() { ErrorHandlerSlots::Captured() = previous_captured_; }

CallbackErrorContext::CallbackErrorContext()
    : handler_(ErrorHandler::Captured()), description_(GetFailureDescription()) {}

bool CallbackErrorContext::Run(const std::function<void()>& callback) const {
  // Both scopes stand outside the try block, so the handler still finds the creator's description
  // in place. They are undone even when the handler throws, in which case the exception leaves Run
  // instead of false being returned.
  FailureDescriptionScope description(description_);
  ErrorHandlerScope handler(handler_);
  try {
    callback();
    return true;
  } catch (...) {
    ErrorHandler::HandleCurrentException();
    return false;
  }
}

namespace {

std::string Because(const std::string& message) {
  // The format adds the full stop, so the message comes without one: "the disk is full" gives "The
  // action could not be completed because the disk is full." under the default description.
  return (boost::format(Localize("%1% because %2%.",
                                 "Error window: error message formatting; %1% = error; %2% = explanation (example: "
                                 "The document XYZZY could not be saved because the disk is full")) %
          GetFailureDescription() % message)
      .str();
}

}  // namespace

ErrorDescription DescribeCurrentException() {
  ErrorDescription description;
  try {
    try {
      ThrowWithReport();
    } catch (const Error& e) {
      description.text = Because(e.Message());
      description.detail = e.Explanation();
      description.help_action = e.GetHelpAction();
    } catch (const std::exception& e) {
      std::string w = e.what();
      // The what() text serves as the key, with " message" or " explanation" added. Without a
      // message the general one is used; without an explanation the what() text itself becomes the
      // detail.
      auto message = LookUpLocalizedString("ErrorMessages", w + " message");
      if (!message)
        message = Localize("an error has occurred",
                           "Error window: explanation for unknown errors (example: The document XYZZY could not be "
                           "saved because an error has occurred)");
      auto explanation = LookUpLocalizedString("ErrorMessages", w + " explanation");
      description.text = Because(*message);
      description.detail = explanation ? *explanation : w;
    } catch (...) {
      description.text = Localize("An unknown error has occurred.", "Error window: unknown error text");
    }
  } catch (...) {
    // Reached when looking up or formatting the text itself throws; the plain English text then
    // needs no lookup.
    description = ErrorDescription{"An unknown error has occurred.", std::nullopt, {}};
  }
  WriteErrorDescription(description);
  return description;
}

void WriteErrorDescription(const ErrorDescription& description) {
  std::string line = description.text;
  if (description.detail) line += " (" + *description.detail + ")";
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void LogCurrentException() noexcept {
  try {
    WriteErrorDescription(DescribeCurrentException());
  } catch (...) {
    // A fixed text needs no string to be built, so it can be written even when that is what
    // failed.
    std::fputs("LogCurrentException failed\n", stderr);
    std::fflush(stderr);
  }
}

SInt32 LogCurrentExceptionAndGetStatus() noexcept {
  LogCurrentException();
  try {
    // The clauses are tried from top to bottom and the first match wins. A std::out_of_range is a
    // logic_error and gives 32767; the type mismatch thrown by CheckCFType is a runtime_error and
    // gives paramErr.
    ThrowWithReport();
  } catch (const std::bad_alloc&) {
    return memFullErr;
  } catch (const std::runtime_error&) {
    return paramErr;
  } catch (const std::logic_error&) {
    return 32767;
  } catch (const NumericError& e) {
    return e.Number();
  } catch (...) {
    return paramErr;
  }
}
