// Error handlers, failure descriptions and the description of exceptions.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

// The text naming the action in progress: "%1%" of "%1% because %2%.".
std::string GetFailureDescription();
std::string DefaultFailureDescription();

struct FailureDescription {
  explicit FailureDescription(std::string description) : text(std::move(description)) {}
  std::string text;
};

// Sets the current failure description for its lifetime.
class FailureDescriptionScope {
 public:
  explicit FailureDescriptionScope(const FailureDescription& description);
  explicit FailureDescriptionScope(std::string text);
  ~FailureDescriptionScope();
  FailureDescriptionScope(const FailureDescriptionScope&) = delete;
  FailureDescriptionScope& operator=(const FailureDescriptionScope&) = delete;

 private:
  std::string previous_;
};

class FailureDescriptionTextScope : public FailureDescriptionScope {
 public:
  explicit FailureDescriptionTextScope(std::string text) : FailureDescriptionScope(std::move(text)) {}
};

// Reports the exception being handled. Each handler keeps as parent the
// handler that was captured when it was made, which reports what it fails on.
class ErrorHandler {
 public:
  using Function = std::function<void()>;

  explicit ErrorHandler(Function function);

  static ErrorHandler Captured();
  // Only inside a catch block: hands the exception to the active handler.
  // Returns when a handler in the chain completed; otherwise the exception
  // goes on from here.
  static void HandleCurrentException();

 private:
  friend struct ErrorHandlerSlots;
  ErrorHandler(Function function, std::shared_ptr<ErrorHandler> parent);
  void Handle() const;

  Function function_;
  std::shared_ptr<ErrorHandler> parent_;
};

// Sets both the active and the captured handler for its lifetime.
class ErrorHandlerScope {
 public:
  explicit ErrorHandlerScope(const ErrorHandler& handler);
  ~ErrorHandlerScope();
  ErrorHandlerScope(const ErrorHandlerScope&) = delete;
  ErrorHandlerScope& operator=(const ErrorHandlerScope&) = delete;

 private:
  ErrorHandler previous_active_;
  ErrorHandler previous_captured_;
};

// Sets only the captured handler, the one that callbacks installed now take.
class CapturedErrorHandlerScope {
 public:
  explicit CapturedErrorHandlerScope(const ErrorHandler& handler);
  ~CapturedErrorHandlerScope();
  CapturedErrorHandlerScope(const CapturedErrorHandlerScope&) = delete;
  CapturedErrorHandlerScope& operator=(const CapturedErrorHandlerScope&) = delete;

 private:
  ErrorHandler previous_captured_;
};

// What every installer of a callback keeps: the handler and failure
// description current at installation, under which the callback later runs.
class CallbackErrorContext {
 public:
  CallbackErrorContext();  // captures now

  // Runs the callback under the captured context; an exception goes to the
  // handler. Returns true when the callback returned normally.
  bool Run(const std::function<void()>& callback) const;

 private:
  ErrorHandler handler_;
  std::string description_;
};

struct ErrorDescription {
  std::string text;
  std::optional<std::string> detail;
  std::function<void()> help_action;
};

// Each only inside a catch block.
ErrorDescription DescribeCurrentException();
void WriteErrorDescription(const ErrorDescription& description);
void LogCurrentException() noexcept;
SInt32 LogCurrentExceptionAndGetStatus() noexcept;
