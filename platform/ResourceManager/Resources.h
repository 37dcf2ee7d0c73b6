// The Resource Manager's record of the last failure.
#pragma once

#include "MacTypes.h"

// The status of the last Resource Manager call (0 when it succeeded).
OSErr ResError();
void QuoltSetResError(OSErr status);
