// Shortcut documents (type 'AURL'): remote places one a line, each with
// what to do with it: download it ("GET ", "TXT "), open a window on its
// folder ("DIR "), open it ("QLTD", and "QLT " as the writer names an item
// of unknown kind), or mirror a local folder up to it ("MPT ").
#pragma once

#include "platform/Files/Files.h"
#include "platform/MemoryManager/MacMemory.h"
#include "remote/RemoteItemSpec.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The lines of a document's text: a line ends at CR, or at LF when the rest
// of the text holds no CR at all; the text ends at its first NUL.
std::vector<std::string> document_lines(const std::string& text);

// The place a document's URL names: read as UTF-8, else in the encoding
// chosen for servers. None for a text that would put another command on the
// connection's way, or whose URL is longer than 511 bytes (the item records
// hold no more, and a cut URL names another place).
std::optional<RemoteItemSpec> parse_document_url(const std::string& text);

// A document from anywhere may name any number of places: past this many
// windows the user is asked first.
constexpr size_t kShortcutDocumentQuietWindows = 10;

struct ShortcutDocumentHooks {
  // Asked when a document would open more windows than the quiet limit;
  // true: open them all. Without it such a document opens nothing.
  std::function<bool(size_t windows)> confirm_many_windows;
};
ShortcutDocumentHooks& shortcut_document_hooks();

// Reads the text (the data forks of the documents opened together, one
// after the other) and starts what its lines ask for through the command
// layer. document is the last of them: an "MPT " line reads its resource
// fork. Downloads start once the whole text is read, one command per
// connection and set of session options; the other lines start as they
// come. 0, or the status of the failure that stopped the reading (lines
// after it are not read). A line of no known kind or whose URL does not
// parse is passed over. A document that would open more windows than the
// quiet limit asks first, and opens nothing (userCanceledErr) unless the
// user agrees. The caller keeps the handle.
OSErr open_shortcut_document(const FSSpec* document, Handle text);

// Reads the document's data fork and opens it as above.
OSErr open_shortcut_document_file(const FSSpec* document);
