#include "Transcript.h"

#include "StringUtilities.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <utility>

namespace {

TranscriptSink& Sink() {
  static TranscriptSink sink;
  return sink;
}

// A cut entry must not end in half a UTF-8 character.
void CutToLimit(std::string& text) {
  if (text.size() <= kTranscriptEntryLimit) return;
  size_t end = kTranscriptEntryLimit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

}  // namespace

TranscriptSink SetTranscriptSink(TranscriptSink sink) { return std::exchange(Sink(), std::move(sink)); }

std::string MakeTranscriptEntry(std::string text) {
  CutToLimit(text);
  std::replace(text.begin(), text.end(), '\r', '\n');
  // Servers take command words in any case, so a typed "pass secret" is as
  // much a password as "PASS secret". Words that only begin with these
  // letters are cut too: better a short line than a leaked secret.
  if (text.size() >= 4) {
    for (const char* word : {"PASS", "ACCT", "ADAT"}) {
      if (compareCaselessN(text.c_str(), word, 4) == 0) {
        text.resize(4);
        text += '\r';
        break;
      }
    }
  }
  return text;
}

void transcript_printf(const char* format, ...) {
  char buffer[kTranscriptEntryLimit + 1];
  va_list arguments, again;
  va_start(arguments, format);
  va_copy(again, arguments);
  int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  std::string text;
  if (length >= 0 && size_t(length) <= kTranscriptEntryLimit) {
    text.assign(buffer, size_t(length));
  } else if (length > 0) {
    // Formatted in full once more, so that the cut can find a character boundary.
    text.resize(size_t(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(size_t(length));
  }
  va_end(again);
  if (length < 0) return;
  std::string entry = MakeTranscriptEntry(std::move(text));
  if (Sink())
    Sink()(entry);
  else
    std::fputs(entry.c_str(), stderr);
}
