// The Memory Manager's record of the last allocation failure.
#pragma once

#include "MacTypes.h"

// The status of the last Memory Manager call (0 when it succeeded).
OSErr MemError();
void QuoltSetMemError(OSErr status);
