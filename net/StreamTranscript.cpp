// Until the transcript window exists, its entries go to standard error, where
// the application's diagnostics end up.
#include "StreamTranscript.h"

#include "StringUtilities.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {
TranscriptSink& Sink() {
  static TranscriptSink sink;
  return sink;
}
}  // namespace

TranscriptSink SetTranscriptSink(TranscriptSink sink) { return std::exchange(Sink(), std::move(sink)); }

void transcript_printf(const char* format, ...) {
  char text[8192];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  std::replace(text, text + std::strlen(text), '\r', '\n');
  // Servers take commands in any case, so a typed "pass x" is a password too.
  for (const char* word : {"PASS", "ACCT", "ADAT"}) {
    if (compareCaselessN(text, word, 4) == 0) {
      text[4] = '\n';
      text[5] = '\0';
    }
  }
  if (Sink())
    Sink()(text);
  else
    std::fputs(text, stderr);
}
