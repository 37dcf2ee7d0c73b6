// The system power functions the program asks for by name, on logind.
//
// The old system asked every registered client before idle sleep, and a
// client that was busy cancelled it. logind takes the veto in advance
// instead: an "idle" inhibitor held while anyone vetoes. So a registration
// that answers IOCancelPowerChange holds the inhibitor until it answers
// IOAllowPowerChange or is deregistered; one inhibitor is held while any
// registration holds. Without logind on the system bus none of the functions
// is found.
#pragma once

#include "platform/CoreFoundation/CFRunLoop.h"
#include "platform/CoreFoundation/MacTypes.h"

typedef UInt32 io_connect_t;
typedef UInt32 io_object_t;
typedef SInt32 IOReturn;
typedef struct IONotificationPort* IONotificationPortRef;
typedef void (*IOServiceInterestCallback)(void* refcon, io_object_t service, UInt32 message_type,
                                          void* message_argument);

enum : UInt32 { kIOMessageCanSystemSleep = 0xE0000270, kIOMessageSystemWillSleep = 0xE0000280 };
enum : IOReturn { kIOReturnSuccess = 0, kIOReturnBadArgument = IOReturn(0xE00002C2) };

// The function of that name, or null when it is not offered (no logind).
void* IOPowerFunction(const char* name);

// Their signatures, for the callers' lookups.
using IORegisterForSystemPowerFunction = io_connect_t(void* refcon, IONotificationPortRef* port,
                                                      IOServiceInterestCallback callback, io_object_t* notifier);
using IODeregisterForSystemPowerFunction = IOReturn(io_object_t* notifier);
using IOPowerChangeFunction = IOReturn(io_connect_t connection, long argument);
using IONotificationPortGetRunLoopSourceFunction = CFRunLoopSourceRef(IONotificationPortRef port);

// Whether the inhibitor is held now (for diagnostics and tests).
bool IOPowerInhibitorHeld();
