// One use of the archive engine: formats of files, extensions and file
// types, expanding a download and archiving the items of a put. Every
// engine failure becomes a StuffItError.
#pragma once

#include "core/Errors.h"
#include "platform/ArchiveEngine/ArchiveEngine.h"

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>

class StuffItSession {
 public:
  static bool EngineAvailable();
  // Whether the engine makes archives of the format ("zip", "tar", "gz",
  // "targz"); StuffIt archives ("sit", "sitx") are only read here.
  static bool CanArchive(const std::string& format);
  // The engine library's version; 0 when there is no engine.
  static SInt16 GetEngineVersion();
  static void WriteInfo(std::ostream& out);
  // The stream word that holds WriteInfo's indentation level.
  static int IndentationSlot();

  // Throws StuffItError 17503 without a usable engine.
  StuffItSession();
  ~StuffItSession();
  StuffItSession(const StuffItSession&) = delete;
  StuffItSession& operator=(const StuffItSession&) = delete;

  StuffItEngineRef GetEngineRef() const;
  // Empty when the engine does not know the file's format.
  std::string DetermineFormat(const FSSpec& file);
  // Extensions compare exactly, with or without their leading dot; only
  // hits are remembered.
  std::string FormatForExtension(const std::string& extension);
  // 'TEXT' never matches; misses are remembered too.
  std::string FormatForFileType(OSType file_type);
  // False when nothing was expanded.
  bool ExpandOrDecode(const FSSpec& source, const FSSpec* destination_folder, FSSpec& result, bool delete_source);
  // ExpandOrDecode in three steps, so that the engine's work can run off
  // the main thread: PrepareExpansion and FinishExpansion on the main
  // thread, RunExpansion between them on any one thread while nothing else
  // uses the session. FinishExpansion takes RunExpansion's status.
  void PrepareExpansion(const FSSpec& source, const FSSpec* destination_folder, bool delete_source);
  OSStatus RunExpansion();
  bool FinishExpansion(OSStatus status, FSSpec& result);
  // From any thread: the running expansion, and any later one of this
  // session, ends with userCanceledErr and leaves nothing behind.
  void CancelExpansion();
  void Archive(const FSSpec* items, UInt32 count, const FSSpec& destination_folder, const std::string& name,
               const std::string& format, FSSpec& result, bool delete_sources);
  // The most bytes one expansion may write.
  void SetExpansionLimit(UInt64 bytes);
  // The most entries one expansion may read.
  void SetExpansionEntryLimit(UInt64 entries);
  // Each expanded item's name goes through the rule.
  void SetExpansionNameRule(std::function<std::string(const std::string&)> rule);

 private:
  struct Expansion;
  StuffItEngineRef mEngineRef = nullptr;
  std::unique_ptr<Expansion> expansion_;
  std::map<OSType, std::string> type_cache_;
  std::map<std::string, std::string> extension_cache_;
};
