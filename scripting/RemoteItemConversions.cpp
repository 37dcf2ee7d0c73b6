/*
 * Translates between engine values and script enumerators or decimal digits with pure functions
 * that share only one constant table, so calls may come in any order.
 */
#include "scripting/RemoteItemConversions.h"

#include "scripting/AppleEventDispatch.h"

#include <iterator>

namespace {

// The position in the table is the connection kind, so reordering it changes both lookups, which
// also hard-code its length of 4.
constexpr OSType kAuthentication[] = {FOUR_CHAR_CODE("aClr"), FOUR_CHAR_CODE("aGSS"), FOUR_CHAR_CODE("aKCl"),
                                      FOUR_CHAR_CODE("aSFT")};

}  // namespace

OSType AuthenticationEnumForConnectionKind(SInt32 kind) {
  return kind >= 0 && kind < 4 ? kAuthentication[kind] : kAuthentication[0];
}

SInt32 ConnectionKindForAuthenticationEnum(OSType enumerator) {
  for (SInt32 kind = 0; kind < 4; ++kind)
    if (kAuthentication[kind] == enumerator) return kind;
  return 0;
}

std::vector<OSType> AuthenticationEnumerators() { return {std::begin(kAuthentication), std::end(kAuthentication)}; }

std::vector<OSType> ItemKindEnumerators() {
  return {FOUR_CHAR_CODE("hDir"), FOUR_CHAR_CODE("hFil"), FOUR_CHAR_CODE("hLnk")};
}

OSType ItemKindEnumForItemKind(SInt16 kind) {
  switch (kind) {
    case 0:
    case 1: return FOUR_CHAR_CODE("hDir");
    case 2:
    case 3: return FOUR_CHAR_CODE("hFil");
    case 4: return FOUR_CHAR_CODE("hLnk");
    default: return FOUR_CHAR_CODE("hUnk");
  }
}

// A round trip does not keep the original kind: 0 becomes 'hDir' and returns as 1, and 2 returns
// as 3.
SInt16 ItemKindForItemKindEnum(OSType enumerator) {
  switch (enumerator) {
    case FOUR_CHAR_CODE("hDir"): return 1;
    case FOUR_CHAR_CODE("hFil"): return 3;
    case FOUR_CHAR_CODE("hLnk"): return 4;
    default: return -1;
  }
}

DescType RemoteItemClassForItemKind(SInt16 kind) {
  if (kind == 0 || kind == 1) return cQHC;
  if (kind == 2 || kind == 3) return cQHB;
  return cQHA;
}

SInt16 ItemKindForRemoteItemClass(DescType objectClass) {
  if (objectClass == cQHC) return 1;
  if (objectClass == cQHB) return 3;
  return -1;
}

SInt32 PermissionsToDecimal(UInt32 bits) {
  return SInt32(((bits >> 9) & 7) * 1000 + ((bits >> 6) & 7) * 100 + ((bits >> 3) & 7) * 10 + (bits & 7));
}

bool DecimalToPermissions(SInt32 decimal, UInt32* bits) {
  if (decimal < 0 || decimal > 7777) return false;
  UInt32 result = 0;
  // Peels decimal digits from the right, three bits each: 755 gives 5, then 5 << 3, then 7 << 6,
  // which is 0755. The sum stays local so that a digit of 8 or 9 leaves the caller's bits alone.
  for (int shift = 0; shift < 12; shift += 3) {
    SInt32 digit = decimal % 10;
    if (digit > 7) return false;
    result |= UInt32(digit) << shift;
    decimal /= 10;
  }
  *bits = result;
  return true;
}
