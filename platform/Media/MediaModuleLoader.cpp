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

}  // namespace

const QuoltMediaModule* QuoltLoadMediaModuleFrom(const std::vector<std::filesystem::path>& candidates,
                                                 std::string& why) {
  std::vector<std::string> reasons;
  for (const std::filesystem::path& candidate : candidates) {
    if (access(candidate.c_str(), F_OK) != 0) continue;
    void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* error = dlerror();
      reasons.push_back(error != nullptr ? error : candidate.string());
      continue;
    }
    // Never closed once taken: its movies, players and Qt types live as long
    // as the program.
    auto entry = reinterpret_cast<QuoltMediaModuleEntryFunction>(dlsym(handle, kQuoltMediaModuleEntry));
    const QuoltMediaModule* module = entry != nullptr ? entry() : nullptr;
    if (module != nullptr && module->version == kQuoltMediaModuleVersion) return module;
    dlclose(handle);
    reasons.push_back(candidate.string() + ": not a media module of this version");
  }
  if (reasons.empty()) {
    why = "none of";
    for (const std::filesystem::path& candidate : candidates) why += " " + candidate.string();
  } else {
    why.clear();
    for (const std::string& reason : reasons) why += (why.empty() ? "" : "; ") + reason;
  }
  return nullptr;
}

const QuoltMediaModule* QuoltLoadMediaModule() {
  static const QuoltMediaModule* module = [] {
    std::string why;
    const QuoltMediaModule* loaded = QuoltLoadMediaModuleFrom(Candidates(), why);
    if (loaded == nullptr) std::fprintf(stderr, "Media module: movies and sounds are unavailable: %s\n", why.c_str());
    return loaded;
  }();
  return module;
}
