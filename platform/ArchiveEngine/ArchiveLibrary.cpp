#include "platform/ArchiveEngine/ArchiveLibrary.h"

#include "platform/OSUtils/SystemLibrary.h"

#include <cstdio>
#include <string>

namespace {

// The soname of the ABI the headers describe.
constexpr char kLibraryName[] = "libarchive.so.13";

// The first name missing, or empty once every one was found.
std::string Load(ArchiveLibrary& api) {
  std::string failure;
  void* library = systemlibrary::Open(kLibraryName, failure);
  if (library == nullptr) return failure;
#define QUOLT_ARCHIVE_FIND(name) systemlibrary::Find(library, kLibraryName, "archive_" #name, api.name, failure);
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
