// Script enumerators of the program's settings and their internal values.
#pragma once

#include "platform/AppleEvents/AEDataModel.h"

// Transfer formats: format codes 1..14 and their enumerators; an unknown
// code gives 'Unkn', an unknown enumerator 0.
OSType FormatCodeToEnum(SInt16 formatCode);
SInt16 EnumToFormatCode(OSType enumerator);
