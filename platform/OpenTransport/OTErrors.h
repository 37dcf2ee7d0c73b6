// Linux error numbers as the statuses the network code tests for.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

// The BSD error number that Open Transport knows for a Linux error number
// (they differ above 34: ECONNREFUSED is 111 here and 61 there); 0 for 0.
SInt32 OTBSDErrorNumber(int linux_errno);

// Open Transport's status for a Linux error number: -3199 minus the BSD
// number (EADDRINUSE gives -3247, ECONNREFUSED -3260), 0 for 0.
OSStatus OTStatusFromErrno(int linux_errno);

// The Linux error number behind one of those statuses, 0 when the status is
// not one of them (or stands for a number Linux lacks).
int OTErrnoFromStatus(OSStatus status);
