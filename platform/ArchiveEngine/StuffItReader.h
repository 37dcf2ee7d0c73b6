// StuffIt archives, classic and StuffIt X, read by the outside programs lsar
// and unar (package unar) when they are installed. No library here reads
// them; nothing here makes them.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <optional>
#include <string>

namespace stuffit_reader {

// "sit" (classic and StuffIt 5) or "sitx" by the file's first bytes; empty
// for anything else. Told whether or not the programs are installed.
std::string FormatOfFile(const std::string& path);

// The program found on PATH, as the path to start; nothing when missing.
std::optional<std::string> FindTool(const std::string& name);

// Expands the archive into the empty folder scratch: the entries lsar lists
// with safe relative names and no links, at most limit bytes in all. Resource
// forks and Finder information land in the files layer's sidecars.
// *skipped tells whether entries were left out. kEngineNotAvailable when
// lsar or unar is missing.
OSStatus Expand(const std::string& source, const std::string& scratch, UInt64 limit, bool* skipped);

}  // namespace stuffit_reader
