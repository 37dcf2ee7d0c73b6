/*
 * Rewrites CR, LF and CRLF line ends to one style by building the result in a second handle and
 * copying it back, so the caller keeps the same handle. Chunks of one text must share one
 * pending_cr flag, since a CR that ends a chunk may be half of a CRLF. Past the style check, each
 * way out restores the handle's saved state.
 */
#include "core/LineEndings.h"

#include "core/HandleUtilities.h"
#include "platform/MemoryManager/MacMemory.h"

#include <cstring>

void convertLineEndings(Handle text, SInt32 style, Boolean* pending_cr, Boolean is_last_chunk) {
  if (style != kLineEndCR && style != kLineEndLF && style != kLineEndCRLF) return;
  SInt8 state = HGetState(text);
  HUnlock(text);

  // The held CR goes back in front, so a chunk that starts with LF reads as one CRLF, not two line
  // ends.
  if (*pending_cr) {
    Size size = GetHandleSize(text);
    SetHandleSize(text, size + 1);
    if (MemError() != noErr) {
      HSetState(text, state);
      return;
    }
    std::memmove(*text + 1, *text, size_t(size));
    (*text)[0] = '\r';
    *pending_cr = false;
  }

  Size size = GetHandleSize(text);
  // CRLF output can at most double the text: three LFs grow from 3 bytes to 6, and room is 7.
  Size room = style == kLineEndCRLF ? size * 2 + 1 : size + 1;
  Handle output = nullptr;
  if (allocateHandle(&output, room) != noErr) {
    HSetState(text, state);
    return;
  }
  const char* line_end = style == kLineEndCR ? "\r" : style == kLineEndLF ? "\n" : "\r\n";
  Size line_end_length = style == kLineEndCRLF ? 2 : 1;
  Size length = 0;
  bool failed = false;
  for (Size i = 0; i < size && !failed; ++i) {
    char c = (*text)[i];
    bool is_line_end = false;
    if (c == '\n') {
      is_line_end = true;
    } else if (c == '\r') {
      if (i + 1 < size) {
        is_line_end = true;
        if ((*text)[i + 1] == '\n') ++i;
      } else if (is_last_chunk) {
        is_line_end = true;
      } else {
        *pending_cr = true;
        continue;
      }
    }
    if (is_line_end) {
      std::memcpy(*output + length, line_end, size_t(line_end_length));
      length += line_end_length;
    } else {
      (*output)[length++] = c;
    }
    if (length > room - 4) {
      room += 100;
      failed = resizeHandleMoving(output, room) != noErr;
    }
  }

  if (!failed) {
    SetHandleSize(text, length);
    if (MemError() == noErr) {
      std::memcpy(*text, *output, size_t(length));
    } else {
      failed = true;
    }
  }
  // The unconverted text still holds its final CR, so a flag left set would add that CR again
  // before the next chunk.
  if (failed) *pending_cr = false;
  DisposeHandle(output);
  HSetState(text, state);
}
