// Resource forks as the Resource Manager reads them from a sidecar. A fork
// that reads must build again (unless it is over the format's limits) and
// read back to the same resources.
#include "platform/ResourceManager/ResourceFork.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// The resources by type and ID; "changed" is never kept on disk.
auto Keyed(const std::vector<ResourceFork::Resource>& resources) {
  std::map<std::pair<ResType, SInt16>, std::tuple<std::string, bool, UInt8, std::vector<UInt8>>> keyed;
  for (const auto& r : resources)
    keyed.emplace(std::make_pair(r.type, r.id),
                  std::make_tuple(r.name, r.has_name, UInt8(r.attributes & ~0x02), r.data));
  return keyed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<UInt8> bytes(data, data + size);
  std::vector<ResourceFork::Resource> resources;
  if (ResourceFork::Parse(bytes, resources) != noErr) return 0;
  std::vector<UInt8> built;
  if (!ResourceFork::Build(resources, built)) return 0;
  std::vector<ResourceFork::Resource> again;
  if (ResourceFork::Parse(built, again) != noErr) __builtin_trap();
  if (Keyed(again) != Keyed(resources)) __builtin_trap();
  return 0;
}
