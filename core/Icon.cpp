#include "core/Icon.h"

#include "core/Errors.h"

namespace Utilities {

Icon Icon::FromCreatorAndType(OSType creator, OSType type) {
  IconRef icon = nullptr;
  if (OSErr status = GetIconRef(kOnSystemDisk, creator, type, &icon); status != noErr) ThrowWithReport(OSError(status));
  return Icon(icon);
}

Icon::Icon(const Icon& other) : icon_(other.icon_) { AcquireIconRef(icon_); }

Icon& Icon::operator=(const Icon& other) {
  if (other.icon_ != icon_) {
    AcquireIconRef(other.icon_);
    ReleaseIconRef(icon_);
    icon_ = other.icon_;
  }
  return *this;
}

Icon::~Icon() { ReleaseIconRef(icon_); }

}  // namespace Utilities
