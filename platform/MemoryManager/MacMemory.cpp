#include "MacMemory.h"

namespace {
OSErr last_memory_status = noErr;
}

OSErr MemError() { return last_memory_status; }

void QuoltSetMemError(OSErr status) { last_memory_status = status; }
