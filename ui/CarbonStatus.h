// The toolkit wrappers' one failure rule: a platform status other than noErr
// becomes an OSError.
#pragma once

#include "core/Errors.h"
#include "platform/CoreFoundation/MacTypes.h"

namespace Utilities {

inline void ThrowIfOSStatus(OSStatus status) {
  if (status != noErr) ThrowWithReport(OSError(status));
}

}  // namespace Utilities
