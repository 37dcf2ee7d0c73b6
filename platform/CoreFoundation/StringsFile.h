// Reading of .strings tables: "key" = "value"; pairs with C comments.
#pragma once

#include <map>
#include <optional>
#include <string>

// The table in bytes (UTF-8, or UTF-16 with a byte-order mark) as UTF-16
// pairs; nothing when the text is not a valid table.
std::optional<std::map<std::u16string, std::u16string>> QuoltParseStringsTable(const std::string& bytes);
