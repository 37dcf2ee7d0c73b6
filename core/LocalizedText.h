// User-visible texts, looked up by their English text in the bundle's tables.
#pragma once

#include <optional>
#include <string>

// The text of key in the default table, or key itself when the table has no
// entry. The comment is for translators only.
std::string Localize(const char* key, const char* comment);
std::string LocalizeKey(const std::string& key);

// The text of key in the default table or in a named one; nothing when the
// table has no entry (an empty translation is an entry).
std::optional<std::string> LookUpLocalizedString(const std::string& key);
std::optional<std::string> LookUpLocalizedString(const std::string& table, const std::string& key);
