/*
 * Creates an HIObject from a class ID string, reads an object's class ID back as UTF-8 text, and
 * releases the owned reference on destruction.
 */
#include "ui/HIObject.h"

#include "core/CFObject.h"
#include "ui/CarbonStatus.h"

namespace Utilities {

std::string HIObjectRef::GetClassID() const {
  CFStringRef classID = nullptr;
  ThrowIfOSStatus(HIObjectCopyClassID(mObject, &classID));
  Whisper::MCFObject<CFStringRef> held(classID, true);
  return CFStringToUTF8(held.Get());
}

HIObject HIObject::Create(const std::string& classID) {
  ::HIObjectRef object = nullptr;
  ThrowIfOSStatus(HIObjectCreate(Whisper::MakeCFString(classID).Get(), nullptr, &object));
  return HIObject(object);
}

HIObject::~HIObject() {
  if (mObject != nullptr) CFRelease(mObject);
}

::HIObjectRef HIObject::Release() noexcept {
  ::HIObjectRef object = mObject;
  // The destructor skips a null reference, so an object that was moved from releases nothing.
  mObject = nullptr;
  return object;
}

}  // namespace Utilities
