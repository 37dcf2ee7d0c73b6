// The texts of shortcut list files and shortcut documents, apart from any
// window: the lines of a list (QLST), of an old list ('ALST') and of a
// shortcut document ('AURL'), the "AUTH" lines of documents, and the window
// state kept in a list file's resources. Older style: free functions over
// records, statuses for results. Everything read is bounded and checked.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"
#include "remote/ShortcutRecord.h"
#include "shortcuts/ShortcutListWindow.h"

#include <optional>
#include <string>
#include <vector>

constexpr OSType kShortcutListFileType = FOUR_CHAR_CODE("QLST");
constexpr OSType kOldShortcutListFileType = FOUR_CHAR_CODE("ALST");
constexpr OSType kShortcutDocumentFileType = FOUR_CHAR_CODE("AURL");
constexpr OSType kShortcutListCreator = FOUR_CHAR_CODE("QuLT");

// A list file's text is read whole; larger files are refused (memFullErr).
constexpr size_t kShortcutListFileLimit = 8 * 1024 * 1024;
// No list holds more shortcuts than this; the lines after it are not read.
constexpr size_t kShortcutListLineLimit = 100000;
constexpr size_t kShortcutColumnEntrySize = 74;

// A record from a URL text: name (UTF-8, or null for the URL's last path
// component, else its host), URL, password included. Never throws; a URL
// that parses in neither UTF-8 nor the preferred encoding leaves the record
// cleared with the name alone.
void shortcut_record_from_url(const char* name, const char* url, ShortcutRecord* record);
// Four kind characters, then the URL.
void shortcut_record_from_kind_line(const char* name, const char* line, ShortcutRecord* record);
// "AUTH GSSAPI x" or "AUTH KRB4 x": the connection kind and, unless x
// begins with "CLEAR", protection.
void apply_auth_line(const char* line, ShortcutRecord* record);
// Whether the text parses as a URL in UTF-8 or in the preferred encoding.
bool shortcut_url_decodes(const std::string& url);

// The shortcuts of a file's data fork of that type (any other type holds
// none). file_name names the single shortcut of a one-line 'AURL'
// document. paramErr for a QLST or 'ALST' line without its separators;
// the records read before it stay in out.
OSErr parse_shortcut_list_text(OSType type, const std::string& data, const std::string& file_name,
                               std::vector<ShortcutRecord>& out);
// The shortcuts of a shortcut document as added to a list: lines end at CR
// alone, an "AUTH" line applies to the line before it.
void parse_shortcut_document(const std::string& data, const std::string& file_name, std::vector<ShortcutRecord>& out);

// One line of a list file, CR included. The URL is written as given (the
// caller has taken any password out); a tab, CR or LF in the name or the
// third text becomes a blank so that it never starts another field or line.
std::string format_shortcut_list_line(const ShortcutRecord& record);

// ---- The window state resources ----
struct ShortcutListState {
  std::optional<Rect> position;  // 'WPOS'
  SInt32 sort_key = 0;           // 'SORT', 0 for none or a key outside 0..9
  bool has_columns = false;      // 'FLDs' present
  std::vector<ColumnEntry> columns;
  std::optional<std::string> font;  // 'Fon2', else 'Font'
  std::optional<SInt16> size;       // 'FSIZ'
};

std::optional<Rect> decode_window_position(const std::string& bytes);
std::string encode_window_position(const Rect& bounds);
SInt32 decode_sort_key(const std::string& bytes);
std::string encode_sort_key(SInt32 key);
// Whole 74-byte entries; at most 7 of them are kept.
std::vector<ColumnEntry> decode_column_entries(const std::string& bytes);
std::string encode_column_entries(const ColumnEntry (&columns)[kShortcutListColumnSlots]);
// All but the last byte (the NUL), up to its first NUL; empty for an empty
// resource, which leaves the default font.
std::string decode_font_name(const std::string& bytes);
std::optional<SInt16> decode_text_size(const std::string& bytes);
std::string encode_text_size(SInt16 size);
