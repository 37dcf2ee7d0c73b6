// The least of the neighbouring subsystems that the SFTP engine calls and
// that the program does not have yet: the transcript, server encodings,
// bounded copies, the owner and group name pool, dates and ticks, the redial
// delay setting, and the transfer window's item records. Each keeps the
// name and behaviour its callers rely on; the full services replace these.
#pragma once

#include "MacTypes.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Appends a formatted line to the transcript; CR becomes LF.
void transcript_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Where transcript text goes (nothing is kept when unset).
void SetTranscriptSink(std::function<void(const std::string&)> sink);

std::string UTF8ToServerEncoding(const std::string& text);
// Falls back to Mac Roman when the bytes are not valid in the server encoding.
std::string ServerEncodingToUTF8(const std::string& text);
std::string PreferredEncodingToUTF8(const std::string& text);

// Copies at most size - 1 bytes and a NUL, never cutting a UTF-8 character;
// returns how many bytes of the source were left out.
size_t copyCStringBounded(char* destination, const char* source, size_t size);

class StringPool {
 public:
  // 1-based position of an equal text, appended when new.
  static UInt32 Intern(StringPool& pool, const std::string& text);
  static std::optional<std::string> At(const StringPool& pool, UInt32 position);

 private:
  std::vector<std::string> strings_;
};
// The process-wide pool of owner and group names of listings.
StringPool& OwnerGroupNames();

std::string currentDateTimeString();
// The 60-per-second tick count since the program started.
UInt32 TickCount();
// The "RetryDelay" setting, in seconds.
SInt32 RetryDelayPreference();

// One row of a transfer window's folder listing.
struct item_rec {
  UInt64 date = 0;
  SInt64 size = -1;
  UInt32 permissions = 0;
  UInt32 kind_name_index = 0;
  UInt32 owner = 0;
  UInt32 group = 0;
  SInt16 kind = -1;  // 1 folder, 3 file, 4 link
  UInt8 connection_kind = 0;
  UInt8 protection = 0;
  char name[512] = {};
};
enum : SInt16 { kItemFolder = 1, kItemFile = 3, kItemLink = 4 };

typedef std::vector<item_rec> item_list;

void init_item(item_rec* item);
void append_item(item_list* list, const item_rec* item, UInt32 flags);
