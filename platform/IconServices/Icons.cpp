#include "platform/IconServices/Icons.h"

#include "platform/CoreFoundation/CFRuntime.h"

#include <atomic>

namespace {

struct IconName {
  OSType creator;
  OSType type;
  const char* theme_name;
};

// The system icons the program asks for, and the theme icons that show the
// same thing on this desktop.
constexpr IconName kIcons[] = {
    {FOUR_CHAR_CODE("macs"), FOUR_CHAR_CODE("ftps"), "network-server"},
    {FOUR_CHAR_CODE("macs"), FOUR_CHAR_CODE("ilge"), "network-workgroup"},
    {FOUR_CHAR_CODE("macs"), FOUR_CHAR_CODE("fldr"), "folder"},
    {FOUR_CHAR_CODE("macs"), FOUR_CHAR_CODE("docu"), "text-x-generic"},
    {FOUR_CHAR_CODE("macs"), FOUR_CHAR_CODE("APPL"), "application-x-executable"},
};

}  // namespace

struct __IconRef {
  const char* theme_name;
  std::atomic<UInt16> owners{1};
};

OSErr GetIconRef(SInt16, OSType creator, OSType type, IconRef* icon) {
  if (icon == nullptr) return paramErr;
  for (const IconName& entry : kIcons) {
    if (entry.creator == creator && entry.type == type) {
      *icon = new __IconRef{entry.theme_name};
      return noErr;
    }
  }
  return noIconDataAvailableErr;
}

OSErr AcquireIconRef(IconRef icon) {
  if (icon == nullptr) return paramErr;
  ++icon->owners;
  return noErr;
}

OSErr ReleaseIconRef(IconRef icon) {
  if (icon == nullptr) return paramErr;
  if (--icon->owners == 0) delete icon;
  return noErr;
}

UInt16 QuoltIconRefGetOwnerCount(IconRef icon) { return icon->owners; }

const char* QuoltIconRefGetThemeName(IconRef icon) { return icon->theme_name; }
