// The owner of one icon reference.
#pragma once

#include "platform/IconServices/Icons.h"

#include <string>

namespace Utilities {

// An icon someone else owns, named without a reference of its own.
class IconRef {
 public:
  explicit IconRef(::IconRef icon) : icon_(icon) {}
  ::IconRef Get() const { return icon_; }
  bool operator==(const IconRef& other) const { return icon_ == other.icon_; }
  bool operator!=(const IconRef& other) const { return icon_ != other.icon_; }

 private:
  ::IconRef icon_;
};

class Icon {
 public:
  // Another owner of an icon someone else holds.
  static Icon FromIconRef(::IconRef icon);
  // The system's icon for a creator and type; throws OSError when none.
  static Icon FromCreatorAndType(OSType creator, OSType type);
  // A system icon: creator 'macs'.
  static Icon FromSystemType(OSType type);
  // The bundle image of that name, registered under creator and type. A
  // name with no image throws std::runtime_error "Icon resource NAME not found".
  static Icon FromBundleResource(OSType creator, OSType type, const std::string& name);
  // The icon the desktop shows for the item (the core stands below the file
  // references, which pass their FSRef).
  static Icon ForFile(const FSRef& file);
  // The item's icon as it is now: it stays after the item changes or goes.
  static Icon DetachedCopyForFile(const FSRef& file);
  // The background with the foreground painted over it.
  static Icon Composite(const Icon& background, const Icon& foreground);

  Icon(const Icon& other);
  Icon& operator=(const Icon& other);
  ~Icon();

  ::IconRef Get() const { return icon_; }
  // The same icon, not owned.
  operator IconRef() const { return IconRef(icon_); }

 private:
  explicit Icon(::IconRef adopted) : icon_(adopted) {}
  ::IconRef icon_;
};

}  // namespace Utilities
