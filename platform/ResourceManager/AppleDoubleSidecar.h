// The AppleDouble (version 2) sidecar "._name" beside a file, which keeps
// what the file system here cannot: the resource fork (entry 2) and the
// Finder information (entry 9). Only as much as the Resource Manager needs;
// the File Manager substitute keeps its own copy of the format.
#pragma once

#include "MacTypes.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace AppleDouble {

constexpr uint32_t kResourceForkEntry = 2;
constexpr uint32_t kFinderInfoEntry = 9;

// The sidecar's path for a file's path.
std::string SidecarPath(const std::string& file_path);

// Reads the entries of the file's sidecar. A missing sidecar gives no
// entries and noErr; a damaged one mapReadErr; an unreadable one its status.
OSErr ReadEntries(const std::string& file_path, std::map<uint32_t, std::vector<UInt8>>& entries);

// Replaces (or, with an empty entry map, removes) the sidecar in one step.
OSErr WriteEntries(const std::string& file_path, const std::map<uint32_t, std::vector<UInt8>>& entries);

// The bytes of a sidecar holding these entries, and the reverse (bounds
// checked; false for bytes that are no AppleDouble file).
std::vector<UInt8> Encode(const std::map<uint32_t, std::vector<UInt8>>& entries);
bool Decode(const std::vector<UInt8>& bytes, std::map<uint32_t, std::vector<UInt8>>& entries);

}  // namespace AppleDouble
