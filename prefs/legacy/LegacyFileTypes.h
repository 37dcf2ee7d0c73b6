// The older modules' questions about a file by its name, answered from the
// file type registry.
#pragma once

#include "core/HandleContainers.h"
#include "platform/CoreFoundation/MacTypes.h"

#include <cstddef>

// Whether the file travels as binary, and whether it is BinHex. Always true.
bool GetLegacyTransferFlags(const char* name, bool* is_binary, bool* is_binhex);
// The position of the name's kind text in KindNamePool; a server's version
// suffix (";12") is left out. Always true.
bool GetLegacyKindName(const char* name, UInt32* index);
// Whether the file is opened after a download; then the creator and name of
// the application that opens it (0 and "" when none), the name cut to fit
// the caller's buffer.
bool GetLegacyOpenApplication(const char* name, OSType* creator, char* application_name, size_t capacity);

// The kind names of the transfer windows' lists, shared by all of them.
StringPool& KindNamePool();
