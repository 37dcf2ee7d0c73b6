/*
 * Reads and writes resource fork bytes, keeping no state between calls. Parse checks the header,
 * cuts out the map, then walks its type, reference and name lists and copies each resource's data
 * out of the data area. Build goes the other way in two passes: the first adds up sizes and
 * refuses what the offset fields cannot hold, the second fills a buffer made once at full size.
 * Both use the big-endian helpers, which check no bounds, so a range has to be proved before it is
 * read or written.
 */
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
  // Widened to 64 bits so that sums such as data_offset + offset + 4 cannot wrap, however large
  // the stored values are.
  uint64_t data_offset = Get32(bytes, 0), map_offset = Get32(bytes, 4);
  uint64_t data_length = Get32(bytes, 8), map_length = Get32(bytes, 12);
  if (!Within(data_offset, data_length, bytes.size()) || !Within(map_offset, map_length, bytes.size()) ||
      map_length < kMapHeaderSize)
    return kMapReadErr;

  // From here, offsets are checked against the map's own bytes.
  std::vector<UInt8> map(bytes.begin() + long(map_offset), bytes.begin() + long(map_offset + map_length));
  // The type list is placed from the start of the map, reference lists from the start of the type
  // list, names from the start of the name list.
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
  // The reference count is stored minus one as well. With the type list at 28, a count field of 2
  // and an offset field of 18 give a list from 46 to 46 + 3 * 12 = 82.
  for (size_t t = 0; t < type_count; ++t) {
    size_t entry = type_list + 2 + t * kTypeEntrySize;
    size_t ref_list = type_list + Get16(map, entry + 6);
    ref_lists.emplace_back(ref_list, ref_list + (size_t(Get16(map, entry + 4)) + 1) * kRefEntrySize);
  }
  // Once sorted by start, comparing neighbours is enough to find an overlap; a list that begins
  // just where the one before it ends passes.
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
      // The length word must be proved to lie in the data area before Get32 reads it; only then
      // can the length itself be checked.
      if (!Within(offset, 4, data_length)) return kMapReadErr;
      uint64_t length = Get32(bytes, size_t(data_offset + offset));
      if (!Within(offset + 4, length, data_length)) return kMapReadErr;
      // Charged before the duplicate check below, so repeated IDs use up the budget too. In a data
      // area of 100 bytes, two references to one 60-byte resource need 128 and fail.
      data_used += 4 + length;
      if (data_used > data_length) return kMapReadErr;
      auto start = bytes.begin() + long(data_offset + offset + 4);
      resource.data.assign(start, start + long(length));
      if (name_offset != 0xFFFF) {
        // A name is a length byte and that many characters. The second check reads the length byte
        // that the first one covers, so their order matters.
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

bool Build(const std::vector<Part>& parts, std::vector<UInt8>& bytes) {
  std::map<ResType, std::vector<const Part*>> by_type;
  // A type entry describes one unbroken run of references, hence the grouping. Within a type the
  // order of parts stays. The pointers refer into parts itself.
  for (const Part& part : parts) by_type[part.type].push_back(&part);

  // The sizes first, so that the fork is made at once and every resource's
  // bytes go straight to their place.
  size_t data_size = 0;
  size_t names_size = 0;
  for (const auto& [type, list] : by_type)
    for (const Part* part : list) {
      // At this point data_size is where the part will start, and a reference has 24 bits for
      // that.
      if (data_size > 0xFFFFFF || part->size > 0xFFFFFF) return false;
      if (part->has_name) {
        // A name offset may not reach 0xFFFF, which means no name, and the length has to fit one
        // byte.
        if (names_size > 0xFFFE || part->name.size() > 255) return false;
        names_size += 1 + part->name.size();
      }
      data_size += 4 + part->size;
    }
  // Two types with three parts take 2 + 2 * 8 = 18 bytes here, and the names then start at 28 + 18
  // + 3 * 12 = 82.
  const size_t type_list_size = 2 + by_type.size() * kTypeEntrySize;
  const size_t name_list = kMapHeaderSize + type_list_size + parts.size() * kRefEntrySize;
  // The data limit lets a single part of 0xFFFFFF bytes through with its length word. The map
  // limit keeps the 16-bit offsets and counts from wrapping. On failure bytes is left untouched.
  if (data_size > 0xFFFFFF + 4u || name_list + names_size > 0xFFFF) return false;

  const size_t map_at = kHeaderArea + data_size;
  const size_t map_size = name_list + names_size;
  // Fields not written below, such as the last four bytes of each reference, keep these zeros.
  bytes.assign(map_at + map_size, 0);
  Put32(bytes, 0, uint32_t(kHeaderArea));
  Put32(bytes, 4, uint32_t(map_at));
  Put32(bytes, 8, uint32_t(data_size));
  Put32(bytes, 12, uint32_t(map_size));
  // The map starts with a copy of the header.
  std::copy(bytes.begin(), bytes.begin() + long(kHeaderSize), bytes.begin() + long(map_at));
  Put16(bytes, map_at + 24, uint16_t(kMapHeaderSize));
  Put16(bytes, map_at + 26, uint16_t(name_list));
  Put16(bytes, map_at + kMapHeaderSize, uint16_t(by_type.size() - 1));  // 0xFFFF for none

  // The first two are positions in the whole fork; data_at and name_at count from their own areas,
  // as the stored offsets do.
  size_t type_entry = map_at + kMapHeaderSize + 2;
  size_t ref = map_at + kMapHeaderSize + type_list_size;
  size_t data_at = 0;
  size_t name_at = 0;
  for (const auto& [type, list] : by_type) {
    Put32(bytes, type_entry, type);
    Put16(bytes, type_entry + 4, uint16_t(list.size() - 1));
    Put16(bytes, type_entry + 6, uint16_t(ref - map_at - kMapHeaderSize));
    type_entry += kTypeEntrySize;
    for (const Part* part : list) {
      Put16(bytes, ref, uint16_t(part->id));
      if (part->has_name) {
        Put16(bytes, ref + 2, uint16_t(name_at));
        size_t at = map_at + name_list + name_at;
        bytes[at] = UInt8(part->name.size());
        std::copy(part->name.begin(), part->name.end(), bytes.begin() + long(at + 1));
        name_at += 1 + part->name.size();
      } else {
        Put16(bytes, ref + 2, 0xFFFF);
      }
      bytes[ref + 4] = part->attributes & ~UInt8(0x02);  // "changed" is not kept on disk
      Put24(bytes, ref + 5, uint32_t(data_at));
      Put32(bytes, kHeaderArea + data_at, uint32_t(part->size));
      // A part without bytes may have a null pointer; its zero length word is all it needs.
      if (part->size > 0)
        std::copy(part->data, part->data + part->size, bytes.begin() + long(kHeaderArea + data_at + 4));
      data_at += 4 + part->size;
      ref += kRefEntrySize;
    }
  }
  return true;
}

bool Build(const std::vector<Resource>& resources, std::vector<UInt8>& bytes) {
  std::vector<Part> parts;
  parts.reserve(resources.size());
  // The parts borrow names and data from resources, which outlives the call below.
  for (const Resource& r : resources)
    parts.push_back(Part{r.type, r.id, r.name, r.has_name, r.attributes, r.data.data(), r.data.size()});
  return Build(parts, bytes);
}

}  // namespace ResourceFork
