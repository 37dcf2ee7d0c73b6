// The coercion of a file or alias object specifier ('file "..."' or
// 'alias "..."' of the application, by name) to the file reference types.
#pragma once

#include "platform/AppleEvents/AEDataModel.h"

// 'fss ', 'alis' or 'fsrf' of the item the specifier's name gives: a POSIX
// path, a file URL or a colon path that starts with a volume name. An 'fss '
// may name an item still to be made in an existing folder; the others need
// the item. errAECoercionFail for any other specifier, type or name.
OSErr QuoltCoerceFileSpecifier(const AEDesc* specifier, DescType toType, AEDesc* result);
