#include "platform/ResourceManager/ResourceFork.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace ResourceFork {

namespace {

constexpr OSErr kMapReadErr = -199;
constexpr OSErr kEofErr = -39;
constexpr size_t kHeaderSize = 16;
constexpr size_t kHeaderArea = 256;  // header, then reserved bytes
constexpr size_t kMapHeaderSize = 28;
constexpr size_t kTypeEntrySize = 8;
constexpr size_t kRefEntrySize = 12;

uint32_t Get32(const std::vector<UInt8>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
uint32_t Get24(const std::vector<UInt8>& b, size_t at) {
  return uint32_t(b[at]) << 16 | uint32_t(b[at + 1]) << 8 | b[at + 2];
}
uint16_t Get16(const std::vector<UInt8>& b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }

void Put32(std::vector<UInt8>& b, size_t at, uint32_t v) {
  b[at] = UInt8(v >> 24);
  b[at + 1] = UInt8(v >> 16);
  b[at + 2] = UInt8(v >> 8);
  b[at + 3] = UInt8(v);
}
void Put24(std::vector<UInt8>& b, size_t at, uint32_t v) {
  b[at] = UInt8(v >> 16);
  b[at + 1] = UInt8(v >> 8);
  b[at + 2] = UInt8(v);
}
void Put16(std::vector<UInt8>& b, size_t at, uint16_t v) {
  b[at] = UInt8(v >> 8);
  b[at + 1] = UInt8(v);
}

// Whether [offset, offset + length) lies within [0, limit).
bool Within(uint64_t offset, uint64_t length, uint64_t limit) { return offset <= limit && length <= limit - offset; }

}  // namespace

OSErr Parse(const std::vector<UInt8>& bytes, std::vector<Resource>& resources) {
  resources.clear();
  if (bytes.empty()) return kEofErr;
  if (bytes.size() < kHeaderSize) return kMapReadErr;
  uint64_t data_offset = Get32(bytes, 0), map_offset = Get32(bytes, 4);
  uint64_t data_length = Get32(bytes, 8), map_length = Get32(bytes, 12);
  if (!Within(data_offset, data_length, bytes.size()) || !Within(map_offset, map_length, bytes.size()) ||
      map_length < kMapHeaderSize)
    return kMapReadErr;

  // From here, offsets are checked against the map's own bytes.
  std::vector<UInt8> map(bytes.begin() + long(map_offset), bytes.begin() + long(map_offset + map_length));
  size_t type_list = Get16(map, 24);
  size_t name_list = Get16(map, 26);
  if (!Within(type_list, 2, map.size()) || name_list > map.size()) return kMapReadErr;
  // The count is stored minus one; 0xFFFF means an empty list.
  size_t type_count = size_t(uint16_t(Get16(map, type_list) + 1));
  if (!Within(type_list + 2, type_count * kTypeEntrySize, map.size())) return kMapReadErr;

  // Each reference belongs to one type, and each resource's data to one
  // reference: types that share a reference list, or references whose data
  // would have to overlap, would make a small fork read as millions of
  // resources, each a copy of the same bytes.
  std::vector<std::pair<size_t, size_t>> ref_lists;
  for (size_t t = 0; t < type_count; ++t) {
    size_t entry = type_list + 2 + t * kTypeEntrySize;
    size_t ref_list = type_list + Get16(map, entry + 6);
    ref_lists.emplace_back(ref_list, ref_list + (size_t(Get16(map, entry + 4)) + 1) * kRefEntrySize);
  }
  std::sort(ref_lists.begin(), ref_lists.end());
  for (size_t i = 1; i < ref_lists.size(); ++i)
    if (ref_lists[i].first < ref_lists[i - 1].second) return kMapReadErr;
  uint64_t data_used = 0;

  std::set<std::pair<ResType, SInt16>> seen;
  for (size_t t = 0; t < type_count; ++t) {
    size_t entry = type_list + 2 + t * kTypeEntrySize;
    ResType type = Get32(map, entry);
    size_t ref_count = size_t(Get16(map, entry + 4)) + 1;
    size_t ref_list = type_list + Get16(map, entry + 6);
    if (!Within(ref_list, ref_count * kRefEntrySize, map.size())) return kMapReadErr;
    for (size_t r = 0; r < ref_count; ++r) {
      size_t ref = ref_list + r * kRefEntrySize;
      Resource resource;
      resource.type = type;
      resource.id = SInt16(Get16(map, ref));
      uint16_t name_offset = Get16(map, ref + 2);
      resource.attributes = map[ref + 4];
      uint64_t offset = Get24(map, ref + 5);
      if (!Within(offset, 4, data_length)) return kMapReadErr;
      uint64_t length = Get32(bytes, size_t(data_offset + offset));
      if (!Within(offset + 4, length, data_length)) return kMapReadErr;
      data_used += 4 + length;
      if (data_used > data_length) return kMapReadErr;
      auto start = bytes.begin() + long(data_offset + offset + 4);
      resource.data.assign(start, start + long(length));
      if (name_offset != 0xFFFF) {
        size_t at = name_list + name_offset;
        if (!Within(at, 1, map.size()) || !Within(at + 1, map[at], map.size())) return kMapReadErr;
        resource.name.assign(map.begin() + long(at + 1), map.begin() + long(at + 1 + map[at]));
        resource.has_name = true;
      }
      // Two resources of one type and ID: the first one is the one found.
      if (seen.insert({type, resource.id}).second) resources.push_back(std::move(resource));
    }
  }
  return noErr;
}

bool Build(const std::vector<Resource>& resources, std::vector<UInt8>& bytes) {
  std::map<ResType, std::vector<const Resource*>> by_type;
  for (const Resource& r : resources) by_type[r.type].push_back(&r);

  std::vector<UInt8> data;
  std::vector<UInt8> names;
  size_t ref_total = resources.size();
  size_t type_list_size = 2 + by_type.size() * kTypeEntrySize;
  size_t map_size_before_names = kMapHeaderSize + type_list_size + ref_total * kRefEntrySize;
  std::vector<UInt8> map(map_size_before_names, 0);
  Put16(map, 24, uint16_t(kMapHeaderSize));
  Put16(map, kMapHeaderSize, uint16_t(by_type.size() - 1));  // 0xFFFF for none

  size_t type_entry = kMapHeaderSize + 2;
  size_t ref = kMapHeaderSize + type_list_size;
  for (const auto& [type, list] : by_type) {
    Put32(map, type_entry, type);
    Put16(map, type_entry + 4, uint16_t(list.size() - 1));
    Put16(map, type_entry + 6, uint16_t(ref - kMapHeaderSize));
    type_entry += kTypeEntrySize;
    for (const Resource* r : list) {
      if (data.size() > 0xFFFFFF || r->data.size() > 0xFFFFFF) return false;
      Put16(map, ref, uint16_t(r->id));
      if (r->has_name) {
        if (names.size() > 0xFFFE || r->name.size() > 255) return false;
        Put16(map, ref + 2, uint16_t(names.size()));
        names.push_back(UInt8(r->name.size()));
        names.insert(names.end(), r->name.begin(), r->name.end());
      } else {
        Put16(map, ref + 2, 0xFFFF);
      }
      map[ref + 4] = r->attributes & ~UInt8(0x02);  // "changed" is not kept on disk
      Put24(map, ref + 5, uint32_t(data.size()));
      size_t at = data.size();
      data.resize(at + 4);
      Put32(data, at, uint32_t(r->data.size()));
      data.insert(data.end(), r->data.begin(), r->data.end());
      ref += kRefEntrySize;
    }
  }
  if (data.size() > 0xFFFFFF + 4u || map.size() + names.size() > 0xFFFF) return false;
  Put16(map, 26, uint16_t(map.size()));
  map.insert(map.end(), names.begin(), names.end());

  size_t map_offset = kHeaderArea + data.size();
  bytes.assign(kHeaderArea, 0);
  Put32(bytes, 0, uint32_t(kHeaderArea));
  Put32(bytes, 4, uint32_t(map_offset));
  Put32(bytes, 8, uint32_t(data.size()));
  Put32(bytes, 12, uint32_t(map.size()));
  for (size_t i = 0; i < kHeaderSize; ++i) map[i] = bytes[i];  // the map starts with a copy of the header
  bytes.insert(bytes.end(), data.begin(), data.end());
  bytes.insert(bytes.end(), map.begin(), map.end());
  return true;
}

}  // namespace ResourceFork
