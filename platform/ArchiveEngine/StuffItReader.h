// StuffIt archives, classic and StuffIt X, read by the outside programs lsar
// and unar (package unar) when they are installed. No library here reads
// them; nothing here makes them.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <atomic>
#include <optional>
#include <string>

namespace stuffit_reader {

// A stop asked for from another thread: a flag, and a descriptor that turns
// readable with it, so that a wait for a program can be woken by it.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;
  void Raise();
  bool Raised() const { return raised_.load(); }
  // -1 when no descriptor could be made: waits then look at the flag only.
  int Descriptor() const { return fd_; }

 private:
  std::atomic<bool> raised_{false};
  int fd_ = -1;
};

// "sit" (classic and StuffIt 5) or "sitx" by the file's first bytes; empty
// for anything else. Told whether or not the programs are installed.
std::string FormatOfFile(const std::string& path);
// The same from the file's first bytes, of which no more than kFormatBytes
// are looked at.
constexpr size_t kFormatBytes = 22;
std::string FormatOfBytes(const char* bytes, size_t length);

// The program found on PATH, as the path to start; nothing when missing.
std::optional<std::string> FindTool(const std::string& name);

// Expands the archive into the empty folder scratch: the entries lsar lists
// with safe relative names and no links, at most limit bytes and
// entry_limit entries in all. Resource forks and Finder information land in
// the files layer's sidecars. *skipped tells whether entries were left out.
// kEngineNotInstalled when lsar or unar is missing; userCanceledErr when
// the stop was raised (the program running then is killed).
OSStatus Expand(const std::string& source, const std::string& scratch, UInt64 limit, UInt64 entry_limit,
                const StopSignal& stop, bool* skipped);

}  // namespace stuffit_reader
