// The transcript: the user's record of the commands sent, the replies
// received and notable events. One printf-style function appends to it.
// The window that shows it lives higher up; it installs itself as the place
// finished entries go, and until then (in the helper tools, in tests without
// windows) entries go to standard error.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Formats a printf-style entry (callers put the line end into the format)
// and appends it to the transcript. Carriage returns become line feeds; an
// entry with a line whose first four letters after any blanks are PASS, ACCT
// or ADAT, in any case, is cut after those letters and ends with a carriage
// return, so that no password, account or security data is ever shown.
void transcript_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One formatted entry holds at most this many bytes; a longer one is cut
// (at a character boundary).
constexpr size_t kTranscriptEntryLimit = 8191;

// The entry as transcript_printf appends it, from an already formatted text.
std::string MakeTranscriptEntry(std::string text);

// Where finished entries go: the transcript window installs itself here.
// Empty: standard error. Returns the sink it replaces.
using TranscriptSink = std::function<void(const std::string& entry)>;
TranscriptSink SetTranscriptSink(TranscriptSink sink);
