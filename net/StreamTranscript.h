// The transcript as the network code writes to it.
#pragma once

#include <functional>
#include <string>

// Formats a printf-style entry and appends it to the transcript; carriage
// returns become line feeds, and the argument of a PASS, ACCT or ADAT line
// (in any case) is left out.
void transcript_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where finished entries go: the transcript window installs itself here.
// Empty: standard error. Returns the sink it replaces.
using TranscriptSink = std::function<void(const std::string& entry)>;
TranscriptSink SetTranscriptSink(TranscriptSink sink);
