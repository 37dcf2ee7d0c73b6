#include "core/Transcript.h"

#include "core/StringUtilities.h"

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
  // Servers take command words in any case, and skip the blanks before
  // them, so a typed "  pass secret" is as much a password as "PASS
  // secret", on any line of the entry. Words that only begin with these
  // letters are cut too: better a short line than a leaked secret. The cut
  // drops the rest of the entry, whatever lines it holds.
  for (size_t line = 0; line < text.size();) {
    size_t word = text.find_first_not_of(" \t", line);
    if (word == std::string::npos) break;
    if (text.size() - word >= 4) {
      bool secret = false;
      for (const char* verb : {"PASS", "ACCT", "ADAT"})
        if (compareCaselessN(text.c_str() + word, verb, 4) == 0) secret = true;
      if (secret) {
        text.resize(word + 4);
        text += '\r';
        break;
      }
    }
    size_t end = text.find('\n', line);
    if (end == std::string::npos) break;
    line = end + 1;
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
