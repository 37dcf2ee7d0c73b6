// The two import events of the program's own suite: 'ImTr' takes over the
// favorites of another client (Relayo) and 'ImIn' the bookmark folders of
// another (Orbitrel), each into the Shortcuts window. Both do nothing when
// that window does not exist, and answer no error whatever happens: a
// failure is logged.
#pragma once

#include "platform/AppleEvents/AEDispatch.h"

OSErr HandleImportFavorites(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);
OSErr HandleImportBookmarks(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);
