/*
 * Loads shared libraries at run time and looks up their symbols, reporting errors through a string
 * the caller passes from call to call.
 */
#include "platform/OSUtils/SystemLibrary.h"

#include <dlfcn.h>

namespace systemlibrary {

void* Open(const char* soname, std::string& failure) {
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    failure = reason != nullptr ? reason : std::string(soname) + " could not be loaded";
  }
  return library;
}

void* FindSymbol(void* library, const char* soname, const char* name, std::string& failure) {
  void* address = dlsym(library, name);
  // Written only while empty, so text left from earlier hides a later miss.
  if (address == nullptr && failure.empty()) failure = std::string(soname) + " lacks " + name;
  return address;
}

}  // namespace systemlibrary
