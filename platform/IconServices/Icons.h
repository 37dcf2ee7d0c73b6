// Icon references: a system icon named by creator and type, drawn from the
// desktop's icon theme (freedesktop icon naming) by the windows.
#pragma once

#include "platform/CoreFoundation/CoreFoundation.h"

typedef struct __IconRef* IconRef;

enum : OSErr { noIconDataAvailableErr = -2582 };

// The system's icon for a creator and type; -2582 when there is none.
OSErr GetIconRef(SInt16 volume, OSType creator, OSType type, IconRef* icon);
OSErr AcquireIconRef(IconRef icon);
OSErr ReleaseIconRef(IconRef icon);
UInt16 QuoltIconRefGetOwnerCount(IconRef icon);

// The freedesktop icon name that stands for the icon, such as "network-server".
const char* QuoltIconRefGetThemeName(IconRef icon);
