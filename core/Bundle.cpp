#include "core/Bundle.h"

#include <dlfcn.h>

namespace {

unsigned long lookups = 0;

// The frameworks whose functions the program asks for by name. None of their
// libraries exists here; the program itself stands for them.
bool ServedByProgram(const std::string& bundle_identifier) {
  return bundle_identifier == "com.apple.CoreFoundation" || bundle_identifier == "com.apple.ApplicationServices" ||
         bundle_identifier == "com.apple.framework.IOKit";
}

}  // namespace

namespace Utilities {

void* BundleSymbolAddress(const std::string& bundle_identifier, const std::string& symbol_name) {
  ++lookups;
  if (!ServedByProgram(bundle_identifier)) return nullptr;
  void* program = dlopen(nullptr, RTLD_NOW);
  if (program == nullptr) return nullptr;
  void* address = dlsym(program, symbol_name.c_str());
  dlclose(program);
  return address;
}

unsigned long BundleLookupCount() { return lookups; }

}  // namespace Utilities
