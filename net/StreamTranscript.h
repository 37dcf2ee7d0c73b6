// The transcript as the network code writes to it.
#pragma once

// Formats a printf-style entry and appends it to the transcript; carriage
// returns become line feeds, and the argument of a PASS, ACCT or ADAT line is
// left out.
void transcript_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
