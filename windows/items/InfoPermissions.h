// UNIX permissions as the Info window shows and reads them: nine bits with
// a mask of the bits that are known (or shared by all items), and the three
// text forms a person types: numeric (755), ls (rwxr-xr-x) and chmod
// (u=rwx,g=rx,o=rx).
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <optional>
#include <string>

constexpr UInt16 kAllPermissionBits = 0x1ff;

struct PermissionState {
  UInt16 bits = 0;
  UInt16 mask = 0;
  bool operator==(const PermissionState& other) const { return bits == other.bits && mask == other.mask; }
  bool operator!=(const PermissionState& other) const { return !(*this == other); }
};

enum PermissionsStyle : SInt32 { kNumericPermissions = 0, kLsPermissions = 1, kChmodPermissions = 2 };

// Each takes the whole text: no spaces, case as shown. The numeric form
// takes three octal digits, or four when the first gives the special bits
// (0755, 2755); its value then holds them.
std::optional<UInt16> ParseNumericPermissions(const std::string& text);
std::optional<UInt16> ParseLsPermissions(const std::string& text);
std::optional<UInt16> ParseChmodPermissions(const std::string& text);
// The style of the first form that reads the text, with its value.
std::optional<std::pair<SInt32, UInt16>> ParsePermissionsText(const std::string& text);
bool IsPermissionsTextValid(const std::string& text);

// Empty unless every bit is known, or for a style of no form. Special bits
// (setuid 04000, setgid 02000, sticky 01000) show as a leading fourth digit
// of the numeric form, so that the text never hides that they stay.
std::string PermissionsText(PermissionState state, SInt32 style, UInt16 special = 0);

// Folds one more item's permissions into the state of the items before it:
// only the bits on which it agrees stay known.
PermissionState MergePermissions(PermissionState state, UInt16 permissions);

// An item's new mode: the known bits from the state, every other bit
// (setuid, setgid and sticky among them) as the item has it.
UInt16 ApplyPermissionState(PermissionState state, UInt16 old);
