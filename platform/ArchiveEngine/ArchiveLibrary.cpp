#include "platform/ArchiveEngine/ArchiveLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

namespace {

// The soname of the ABI the headers describe.
constexpr char kLibraryName[] = "libarchive.so.13";

// The first name missing, or empty once every one was found.
std::string Load(ArchiveLibrary& api) {
  void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    return reason != nullptr ? reason : std::string(kLibraryName) + " could not be loaded";
  }
  std::string failure;
#define QUOLT_ARCHIVE_FIND(name)                                                     \
  api.name = reinterpret_cast<decltype(api.name)>(dlsym(library, "archive_" #name)); \
  if (api.name == nullptr && failure.empty()) failure = std::string(kLibraryName) + " lacks archive_" #name;
  QUOLT_ARCHIVE_FUNCTIONS(QUOLT_ARCHIVE_FIND)
#undef QUOLT_ARCHIVE_FIND
  return failure;  // a library lacking a name stays loaded, unused
}

}  // namespace

const ArchiveLibrary* LoadedArchiveLibrary() {
  static const ArchiveLibrary* const loaded = []() -> const ArchiveLibrary* {
    static ArchiveLibrary api{};
    const std::string failure = Load(api);
    if (failure.empty()) return &api;
    std::fprintf(stderr, "The archive engine is not available: %s\n", failure.c_str());
    return nullptr;
  }();
  return loaded;
}
