// The owner of one icon reference.
#pragma once

#include "platform/IconServices/Icons.h"

namespace Utilities {

class Icon {
 public:
  // The system's icon for a creator and type; throws OSError when none.
  static Icon FromCreatorAndType(OSType creator, OSType type);

  Icon(const Icon& other);
  Icon& operator=(const Icon& other);
  ~Icon();

  IconRef Get() const { return icon_; }

 private:
  explicit Icon(IconRef adopted) : icon_(adopted) {}
  IconRef icon_;
};

}  // namespace Utilities
