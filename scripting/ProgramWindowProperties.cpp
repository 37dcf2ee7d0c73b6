#include "scripting/ProgramWindowProperties.h"

#include "scripting/AEDescriptors.h"

OSErr GetProgramWindowProperty(const TokenRecord&, AEDesc* result) {
  InitNullDesc(result);
  return errAEEventNotHandled;
}

OSErr GetProgramWindowData(const AEDesc*, const AEDesc*, AEDesc* result) {
  InitNullDesc(result);
  return errAEEventNotHandled;
}

OSErr SetProgramWindowProperty(const AppleEvent*, AppleEvent*, const AEDesc*, const AEDesc*) {
  return errAEEventNotHandled;
}

OSErr MakeProgramWindow(const AppleEvent*, AppleEvent*, AEDesc* result) {
  InitNullDesc(result);
  return errAEEventNotHandled;
}
