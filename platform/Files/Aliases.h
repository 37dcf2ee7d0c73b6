// The Alias Manager. An alias record here holds the item's absolute path
// with its device and inode: the path finds the item again, and the identity
// tells whether the item found is still the one the alias was made of. Alias
// records made by other systems cannot be resolved here.
#pragma once

#include "platform/Files/Files.h"

typedef Handle AliasHandle;
typedef UInt32 FSResolveAliasMountFlags;

enum : OSErr { kQuoltAliasFormatErr = -5019 };  // an alias record of another kind
enum : UInt16 { kIsAlias = 0x8000 };
enum : FSResolveAliasMountFlags { kResolveAliasFileNoUI = 0x00000001 };

// A new absolute alias of target; fromFile must be null (relative aliases are
// not made here).
OSErr FSNewAlias(const FSRef* fromFile, const FSRef* target, AliasHandle* inAlias);
// The item at the alias's path; wasChanged tells that it is not the item the
// alias was made of (replaced, or made again). fnfErr when the path names
// nothing, paramErr for a record of another kind.
OSErr FSResolveAlias(const FSRef* fromFile, AliasHandle alias, FSRef* target, Boolean* wasChanged);
// Alias files are items whose Finder flags carry kIsAlias; their records are
// the Finder's and cannot be read here, so such an item gives fnfErr and stays
// as it is. Links are items of their own and are never followed. Any other
// item is not an alias: noErr with wasAliased false.
OSErr FSResolveAliasFileWithMountFlags(FSRef* theRef, Boolean resolveAliasChains, Boolean* targetIsFolder,
                                       Boolean* wasAliased, FSResolveAliasMountFlags mountFlags);
