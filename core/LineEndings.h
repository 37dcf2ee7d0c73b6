// Line-ending conversion of text data, chunk by chunk.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

enum : SInt32 { kLineEndCR = 1, kLineEndLF = 2, kLineEndCRLF = 3 };

// Converts the handle's bytes in place so that every line ends with the
// style's line end; a CR at the end of a chunk that is not the last waits in
// *pending_cr for the next chunk. Another style leaves the handle as it is;
// when memory runs out the bytes stay unconverted.
void convertLineEndings(Handle text, SInt32 style, Boolean* pending_cr, Boolean is_last_chunk);
