// Classic StuffIt archives (the 1.5 layout) written byte by byte, entries
// stored without compression: a 22-byte archive header ("SIT!", entry
// count, total length, "rLau", version 1), then per entry a 112-byte header
// (methods, Pascal name, type, creator, Finder flags, dates, fork lengths,
// fork CRCs, the header's CRC over its first 110 bytes) followed by the
// resource fork and the data fork. A folder is a header with method 32
// before its entries and one with method 33 after them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace stuffit_fixture {

// CRC-16 with the reflected polynomial 0xA001, starting at 0.
inline uint16_t Crc16(const std::string& bytes) {
  uint16_t crc = 0;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
  }
  return crc;
}

inline void Put16(std::string& out, size_t at, uint32_t value) {
  out[at] = char((value >> 8) & 0xFF);
  out[at + 1] = char(value & 0xFF);
}
inline void Put32(std::string& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + size_t(i)] = char((value >> (24 - 8 * i)) & 0xFF);
}

struct Entry {
  std::string name;  // Mac OS Roman bytes, at most 63
  std::string data;
  std::string resource;
  std::string type = "TEXT";
  std::string creator = "ttxt";
  int folder = 0;  // 32 opens a folder, 33 closes it
};

inline std::string EntryBytes(const Entry& entry) {
  std::string header(112, '\0');
  const int method = entry.folder;
  header[0] = char(method);
  header[1] = char(method);
  header[2] = char(entry.name.size());
  header.replace(3, entry.name.size(), entry.name);
  if (entry.folder == 0) {
    header.replace(66, 4, entry.type);
    header.replace(70, 4, entry.creator);
  }
  const uint32_t date = 0xB0000000u;  // 1997, in seconds since 1904
  Put32(header, 76, date);
  Put32(header, 80, date);
  Put32(header, 84, uint32_t(entry.resource.size()));
  Put32(header, 88, uint32_t(entry.data.size()));
  Put32(header, 92, uint32_t(entry.resource.size()));
  Put32(header, 96, uint32_t(entry.data.size()));
  Put16(header, 100, Crc16(entry.resource));
  Put16(header, 102, Crc16(entry.data));
  Put16(header, 110, Crc16(header.substr(0, 110)));
  return header + entry.resource + entry.data;
}

// top_level: entries at the archive's root (a folder counts as one).
inline std::string Archive(const std::vector<Entry>& entries, uint16_t top_level) {
  std::string body;
  for (const Entry& entry : entries) body += EntryBytes(entry);
  std::string header(22, '\0');
  header.replace(0, 4, "SIT!");
  Put16(header, 4, top_level);
  Put32(header, 6, uint32_t(22 + body.size()));
  header.replace(10, 4, "rLau");
  header[14] = 1;
  return header + body;
}

}  // namespace stuffit_fixture
