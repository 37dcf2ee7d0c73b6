#include "Resources.h"

namespace {
OSErr last_resource_status = noErr;
}

OSErr ResError() { return last_resource_status; }

void QuoltSetResError(OSErr status) { last_resource_status = status; }
