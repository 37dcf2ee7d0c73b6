// The two private forms in which shortcuts travel inside the program: the
// packed records of a drag ('CRLS') and the item stream of the clipboard
// ('STCT'). Both are read as outside data: each record is checked against
// the bytes before it is used, and a bad one refuses the whole lot.
#pragma once

#include "remote/Shortcut.h"
#include "remote/ShortcutRecord.h"

#include <optional>
#include <string>
#include <vector>

// Records back to back. A record is at most 540 bytes, its three texts end
// within its 512-byte area and within the bytes; nothing follows the last.
// Nothing at all for bytes that break any of this.
std::optional<std::vector<ShortcutRecord>> read_shortcut_record_flavor(const void* bytes, size_t size);

// The records packed back to back, as a drag carries them.
std::string write_shortcut_record_flavor(const std::vector<ShortcutRecord>& records);

// Shortcuts in the item stream form, one after another until the bytes are
// used up. Nothing when one does not read whole.
std::optional<std::vector<Shortcut>> read_shortcut_stream_flavor(const std::string& bytes);
std::string write_shortcut_stream_flavor(const std::vector<Shortcut>& shortcuts);

// The shortcut with no password in its item: what the clipboard and the
// drags to other programs carry.
Shortcut shortcut_without_password(const Shortcut& shortcut);
