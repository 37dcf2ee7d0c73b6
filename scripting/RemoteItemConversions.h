// The script enumerators and numbers of remote items and their records:
// authentication and item kinds, the item classes, and permissions written
// as decimal digits. Shortcut objects and the recorders read them too.
#pragma once

#include "platform/AppleEvents/AEDataModel.h"

#include <vector>

// Authentication enumerators: 'aClr' (plain, and any kind not listed),
// 'aGSS' (1), 'aKCl' (2), 'aSFT' (3); an unknown enumerator reads as 0.
OSType AuthenticationEnumForConnectionKind(SInt32 kind);
SInt32 ConnectionKindForAuthenticationEnum(OSType enumerator);
// The enumerators a script may give: those of the rows above.
std::vector<OSType> AuthenticationEnumerators();
std::vector<OSType> ItemKindEnumerators();

// Kind enumerators: 'hDir' (item kinds 0 and 1), 'hFil' (2 and 3), 'hLnk'
// (4), 'hUnk' (the rest); written back as 1, 3, 4 and -1.
OSType ItemKindEnumForItemKind(SInt16 kind);
SInt16 ItemKindForItemKindEnum(OSType enumerator);

// cQHC for folders, cQHB for files, cQHA for links and the unknown; the kind
// of an unlisted item of a class: 1, 3, or -1.
DescType RemoteItemClassForItemKind(SInt16 kind);
SInt16 ItemKindForRemoteItemClass(DescType objectClass);

// The permission bits as decimal digits, one per class of three bits
// (0755 gives 755); set-user-ID, set-group-ID and sticky bits come first as
// a fourth digit when any is set (02755 gives 2755).
SInt32 PermissionsToDecimal(UInt32 bits);
// The reverse, into bits of 07777; false, leaving bits alone, for a negative
// number, more than four digits, or a digit above 7.
bool DecimalToPermissions(SInt32 decimal, UInt32* bits);
