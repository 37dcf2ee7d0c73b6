#include "scripting/WindowObjects.h"

#include "scripting/AEDescriptors.h"

OSErr GetWindowProperty(const TokenRecord&, AEDesc* result) {
  InitNullDesc(result);
  return errAENoSuchObject;
}

OSErr SetWindowProperty(const TokenRecord&, const AEDesc*) { return errAENoSuchObject; }

void MoveWindowToIndex(WindowRef, long, SInt16) {}
