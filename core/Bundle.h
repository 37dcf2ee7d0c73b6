// System functions and constants found by bundle identifier and symbol name
// on first use, so that the program runs where they are missing.
//
// Here a bundle identifier names the libraries that stand for the framework:
// the system frameworks the program knows are served by the program itself,
// whose substitutes export such functions with C linkage. A function that no
// library provides leaves its holder empty.
#pragma once

#include "core/Assertions.h"
#include "core/Errors.h"

#include <boost/function.hpp>
#include <string>
#include <utility>

QUOLT_ERROR_TYPE_CHAIN(boost::bad_function_call, "!std::exception!!std::runtime_error!!boost::bad_function_call!!");

namespace Utilities {

// The address of a symbol of the bundle, or null.
void* BundleSymbolAddress(const std::string& bundle_identifier, const std::string& symbol_name);
// How many lookups have run, for diagnostics.
unsigned long BundleLookupCount();

template <class Sig>
class BundleFunction;

template <class R, class... Args>
class BundleFunction<R(Args...)> {
 public:
  BundleFunction(std::string bundle_identifier, std::string symbol_name)
      : bundle_identifier_(std::move(bundle_identifier)), symbol_name_(std::move(symbol_name)) {}
  BundleFunction(const BundleFunction&) = delete;
  BundleFunction& operator=(const BundleFunction&) = delete;

  // Calling an empty holder throws boost::bad_function_call.
  R operator()(Args... args) {
    LookUp();
    if (function_.empty()) ThrowWithReport(boost::bad_function_call());
    return function_(std::forward<Args>(args)...);
  }

  bool empty() {
    LookUp();
    return function_.empty();
  }
  explicit operator bool() { return !empty(); }

 private:
  void LookUp() {
    if (looked_up_) return;
    // Whatever the result, the lookup is not repeated.
    looked_up_ = true;
    if (void* address = BundleSymbolAddress(bundle_identifier_, symbol_name_))
      function_ = reinterpret_cast<R (*)(Args...)>(address);
  }

  boost::function<R(Args...)> function_;
  std::string bundle_identifier_;
  std::string symbol_name_;
  bool looked_up_ = false;
};

}  // namespace Utilities

// A constant of a bundle: the value stored at a data symbol.
template <class T>
class BundleData {
 public:
  BundleData(std::string bundle_identifier, std::string symbol_name)
      : bundle_identifier_(std::move(bundle_identifier)), symbol_name_(std::move(symbol_name)) {}
  BundleData(const BundleData&) = delete;
  BundleData& operator=(const BundleData&) = delete;

  // A missing symbol fails the assertion "dataPtr" and is looked up again next time.
  T Get() {
    if (!looked_up_) {
      void* dataPtr = Utilities::BundleSymbolAddress(bundle_identifier_, symbol_name_);
      if (dataPtr == nullptr) ThrowAssertionError("dataPtr", "Bundle", __func__, 41);
      address_ = static_cast<const T*>(dataPtr);
      looked_up_ = true;
    }
    return *address_;
  }
  operator T() { return Get(); }

 private:
  std::string bundle_identifier_;
  std::string symbol_name_;
  bool looked_up_ = false;
  const T* address_ = nullptr;
};
