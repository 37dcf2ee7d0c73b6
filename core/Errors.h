// The program's error classes and the one path every throw takes.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <cstdint>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace boost {
class bad_lexical_cast;
}

class Error : public std::exception {
 public:
  using HelpAction = std::function<void()>;

  Error(std::string message, std::string explanation, HelpAction help_action = {});
  const char* what() const noexcept override;

  const std::string& Message() const { return message_; }
  const std::string& Explanation() const { return explanation_; }
  const HelpAction& GetHelpAction() const { return help_action_; }

 private:
  std::string message_;
  std::string explanation_;
  std::string what_;
  HelpAction help_action_;
};

class NumericError : public Error {
 public:
  NumericError(std::string domain, int32_t number);
  int32_t Number() const { return number_; }
  const std::string& Domain() const { return domain_; }

 private:
  std::string domain_;
  int32_t number_;
};

class OSError : public NumericError {
 public:
  explicit OSError(OSStatus status);
};

class POSIXError : public NumericError {
 public:
  explicit POSIXError(int error_number);
};

// A status of the archive engine.
class StuffItError : public NumericError {
 public:
  explicit StuffItError(int32_t status);
};

// The message and explanation of a numeric error from the "ErrorMessages"
// table, with the fallbacks for errors that the table lacks.
Error LookUpErrorMessage(const std::string& domain, int32_t number);

// The text that names a class and its bases in error reports, such as
// "!std::exception!!Error!!NumericError!!OSError!!".
template <class T>
struct ErrorTypeChain;

#define QUOLT_ERROR_TYPE_CHAIN(Type, text)    \
  template <>                                 \
  struct ErrorTypeChain<Type> {               \
    static const char* Get() { return text; } \
  }

QUOLT_ERROR_TYPE_CHAIN(std::exception, "!std::exception!!");
QUOLT_ERROR_TYPE_CHAIN(std::logic_error, "!std::exception!!std::logic_error!!");
QUOLT_ERROR_TYPE_CHAIN(std::invalid_argument, "!std::exception!!std::logic_error!!std::invalid_argument!!");
QUOLT_ERROR_TYPE_CHAIN(std::out_of_range, "!std::exception!!std::logic_error!!std::out_of_range!!");
QUOLT_ERROR_TYPE_CHAIN(std::runtime_error, "!std::exception!!std::runtime_error!!");
QUOLT_ERROR_TYPE_CHAIN(std::bad_alloc, "!std::exception!!std::bad_alloc!!");
QUOLT_ERROR_TYPE_CHAIN(boost::bad_lexical_cast, "!std::exception!!std::bad_cast!!boost::bad_lexical_cast!!");
QUOLT_ERROR_TYPE_CHAIN(Error, "!std::exception!!Error!!");
QUOLT_ERROR_TYPE_CHAIN(NumericError, "!std::exception!!Error!!NumericError!!");
QUOLT_ERROR_TYPE_CHAIN(OSError, "!std::exception!!Error!!NumericError!!OSError!!");
QUOLT_ERROR_TYPE_CHAIN(POSIXError, "!std::exception!!Error!!NumericError!!POSIXError!!");
QUOLT_ERROR_TYPE_CHAIN(StuffItError, "!std::exception!!Error!!NumericError!!StuffItError!!");

// Writes the report block to standard error unless reports are suppressed;
// a null chain is the rethrow form ("Error occurred in:").
void WriteErrorReport(const char* type_chain);
// The stack of the calling thread as "QST2:" lines (see Errors.cpp).
void WriteStackTrace();

// Writes the report naming the chain, then throws the object.
template <class E>
[[noreturn]] void ThrowWithReport(const char* type_chain, const E& object) {
  WriteErrorReport(type_chain);
  throw object;
}

template <class E>
[[noreturn]] void ThrowWithReport(const E& object) {
  ThrowWithReport(ErrorTypeChain<E>::Get(), object);
}

// The rethrow form: writes the report without a type and rethrows the
// exception being handled. Only inside a catch block.
[[noreturn]] void ThrowWithReport();

// Throws the Memory Manager's last status, else the Resource Manager's, else
// -108 (out of memory).
[[noreturn]] void ThrowNilResult();

template <class T>
T* ThrowIfNil(T* pointer) {
  if (pointer == nullptr) ThrowNilResult();
  return pointer;
}

// Switches error reports off for its lifetime, where exceptions are thrown
// and caught in normal operation.
class ErrorReportSuppressor {
 public:
  ErrorReportSuppressor();
  ~ErrorReportSuppressor();
  ErrorReportSuppressor(const ErrorReportSuppressor&) = delete;
  ErrorReportSuppressor& operator=(const ErrorReportSuppressor&) = delete;

  static bool Active();

 private:
  bool previous_;
};
