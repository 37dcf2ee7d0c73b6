// Interface files: a nib "Name" is the folder English.lproj/Name.nib of the
// main bundle, holding one Qt Designer file per window ("Window.ui").
#pragma once

#include "platform/HIToolbox/MacWindows.h"

typedef struct OpaqueIBNibRef* IBNibRef;

enum : OSStatus {
  kIBCarbonRuntimeCantFindNibFile = -10960,
  kIBCarbonRuntimeObjectNotOfRequestedType = -10961,
  kIBCarbonRuntimeCantFindObject = -10962,
};

OSStatus CreateNibReference(CFStringRef inNibName, IBNibRef* outNibRef);
void DisposeNibReference(IBNibRef inNibRef);
// The window with a retain count of 1. Its class comes from the file's
// "windowClass" property, else dialogs are movable modal windows and other
// widgets document windows.
OSStatus CreateWindowFromNib(IBNibRef inNibRef, CFStringRef inName, WindowRef* outWindow);
