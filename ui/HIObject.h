// HIObjects as values: HIObjectRef names one without owning it, HIObject
// owns the reference its creation gave.
#pragma once

#include "platform/HIToolbox/HIObjects.h"
#include "ui/EventTarget.h"

#include <string>

namespace Utilities {

class HIObjectRef : public EventTarget {
 public:
  explicit HIObjectRef(::HIObjectRef object) : EventTarget(HIObjectGetEventTarget(object)), mObject(object) {}

  ::HIObjectRef Get() const { return mObject; }
  bool operator==(const HIObjectRef& other) const { return mObject == other.mObject; }
  bool operator!=(const HIObjectRef& other) const { return !(*this == other); }
  std::string GetClassID() const;

 protected:
  ::HIObjectRef mObject;
};

class HIObject : public HIObjectRef {
 public:
  // A new object of the class; OSError when nobody registered it.
  static HIObject Create(const std::string& classID);

  // Adopts the reference without retaining it; null is allowed.
  explicit HIObject(::HIObjectRef object) : HIObjectRef(object) {}
  HIObject(HIObject&& other) noexcept : HIObjectRef(other.Release()) {}
  HIObject(const HIObject&) = delete;
  HIObject& operator=(const HIObject&) = delete;
  ~HIObject();

  // Hands the reference out: destruction then leaves the object alone.
  ::HIObjectRef Release() noexcept;
};

}  // namespace Utilities
