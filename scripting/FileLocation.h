// Where a file named by a script parameter goes, for files that need not
// exist yet (a destination to write): the volume and node ID of its folder,
// which must exist, and its name.
#pragma once

#include "platform/AppleEvents/AEDispatch.h"
#include "platform/Files/Files.h"

// desc: a file URL ('furl', or text "file://..."), a POSIX path as text, or
// a file descriptor ('fss ', 'fsrf', 'alis'). name: a buffer
// of 256 bytes for the UTF-8 name and its NUL. coreFoundationUnknownErr
// (-4960) when any step gives nothing: no file URL, a URL of another host,
// no folder there, no name, a name of more than 255 bytes, or "." or "..".
OSErr GetFileLocationFromDesc(const AEDesc* desc, FSVolumeRefNum* volume, SInt32* folder_id, char* name);
// The same place as a file specification.
OSErr GetNewFSSpecFromDesc(const AEDesc* desc, FSSpec* spec);
