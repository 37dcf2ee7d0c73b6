// The bytes of a resource fork: header, resource data, and the map with its
// type list, reference lists and name list.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <string>
#include <string_view>
#include <vector>

namespace ResourceFork {

struct Resource {
  ResType type = 0;
  SInt16 id = 0;
  std::string name;  // Mac Roman bytes of the Pascal name; empty for none
  bool has_name = false;
  UInt8 attributes = 0;
  std::vector<UInt8> data;
};

// Parses a fork, checking every offset and length against the bytes; types
// that share references, and resources whose data cannot all fit apart in
// the data area, make a damaged fork too.
// noErr, or mapReadErr (-199) for a damaged fork. An empty fork has no
// resources and gives eofErr (-39), as a file without a resource fork does.
OSErr Parse(const std::vector<UInt8>& bytes, std::vector<Resource>& resources);

// A resource to write whose bytes stay where they lie (a loaded resource's
// block, say) until they are copied into the fork, once.
struct Part {
  ResType type = 0;
  SInt16 id = 0;
  std::string_view name;
  bool has_name = false;
  UInt8 attributes = 0;
  const UInt8* data = nullptr;
  size_t size = 0;
};

// The fork bytes holding these resources; false when they exceed what the
// format can address (16 MB of data, 64 KB of map).
bool Build(const std::vector<Part>& parts, std::vector<UInt8>& bytes);
bool Build(const std::vector<Resource>& resources, std::vector<UInt8>& bytes);

}  // namespace ResourceFork
