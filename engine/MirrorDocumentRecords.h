// Which mirror documents this program saved on this machine. A document
// that says to start at once is trusted to only when it is one of them,
// unchanged and where it was saved: one from anywhere else (a download, a
// mail) waits in the Mirror window for the person's Start.
#pragma once

#include <string>

// Remembers the document saved at path with these bytes. Kept in the
// preferences as a keyed hash (the key is this user's own, also in the
// preferences, never in a document); the most recent ones only.
void note_mirror_document_saved(const std::string& path, const std::string& bytes);

// Whether the document at path with these bytes is one noted as saved.
// False when anything needed (the key, the hash) is not available.
bool mirror_document_saved_here(const std::string& path, const std::string& bytes);

// How many saved documents are remembered.
constexpr long kRememberedMirrorDocuments = 64;
