#include "platform/Media/MediaModule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

constexpr const char* kModuleName = "quolt-media.so";

// Beside the program (the build's app/ folder), in an installation's
// lib/quolt/ beside its bin/, and last where the build tree made it, for test
// programs that run from other folders.
std::vector<std::filesystem::path> Candidates() {
  std::vector<std::filesystem::path> candidates;
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    candidates.push_back(program.parent_path() / kModuleName);
    candidates.push_back(program.parent_path().parent_path() / "lib" / "quolt" / kModuleName);
  }
#ifdef QUOLT_MEDIA_MODULE_BUILD_PATH
  candidates.emplace_back(QUOLT_MEDIA_MODULE_BUILD_PATH);
#endif
  return candidates;
}

// The table of the first candidate that loads; otherwise null, with the
// reasons in why.
const QuoltMediaModule* Load(std::string& why) {
  for (const std::filesystem::path& candidate : Candidates()) {
    if (access(candidate.c_str(), F_OK) != 0) continue;
    void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* error = dlerror();
      why += std::string(error != nullptr ? error : candidate.c_str()) + "; ";
      continue;
    }
    // Never closed: its movies, players and Qt types live as long as the program.
    auto entry = reinterpret_cast<QuoltMediaModuleEntryFunction>(dlsym(handle, kQuoltMediaModuleEntry));
    const QuoltMediaModule* module = entry != nullptr ? entry() : nullptr;
    if (module != nullptr && module->version == kQuoltMediaModuleVersion) return module;
    why += candidate.string() + ": not a media module of this version; ";
  }
  if (why.empty()) why = std::string(kModuleName) + " was not found; ";
  return nullptr;
}

}  // namespace

const QuoltMediaModule* QuoltLoadMediaModule() {
  static const QuoltMediaModule* module = [] {
    std::string why;
    const QuoltMediaModule* loaded = Load(why);
    if (loaded == nullptr) {
      why.resize(why.size() - 2);
      std::fprintf(stderr, "quolt: movies and sounds are unavailable: %s\n", why.c_str());
    }
    return loaded;
  }();
  return module;
}
