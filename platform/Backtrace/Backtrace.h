// Return addresses of the calling thread, for error reports.
#pragma once

#include <cstddef>
#include <cstdint>

// Fills frames with up to capacity return addresses, innermost first, leaving
// out skip frames of the caller's own; returns how many it wrote (0 when the
// walk fails). Allocates nothing, so it serves when memory has run out.
size_t QuoltBacktrace(uintptr_t* frames, size_t capacity, size_t skip);

// The address as an offset within the executable or library that holds it
// (what addr2line takes), or the address itself when no module is known.
uintptr_t QuoltModuleOffset(uintptr_t address);
