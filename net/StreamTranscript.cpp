// Until the transcript window exists, its entries go to standard error, where
// the application's diagnostics end up.
#include "StreamTranscript.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

void transcript_printf(const char* format, ...) {
  char text[8192];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  std::replace(text, text + std::strlen(text), '\r', '\n');
  for (const char* word : {"PASS", "ACCT", "ADAT"}) {
    if (std::strncmp(text, word, 4) == 0) {
      text[4] = '\n';
      text[5] = '\0';
    }
  }
  std::fputs(text, stderr);
}
