// The pop-up command that stands for each kind of FTP proxy.
#pragma once

#include "platform/CoreFoundation/CoreFoundation.h"

// 1 'πHST' .. 8 'πUPH'; any other kind is USER user@host ('πU  ').
UInt32 ProxyTypeToCommand(SInt16 type);
