// Local files and folders as scripts name them: file and alias objects,
// by path or by a file reference, whose tokens are of class 'alis'. Copying
// or moving them to a transfer window, a shortcut or a remote item uploads
// them; mirroring a folder mirrors it onto the server.
#pragma once

#include "scripting/Tokens.h"

// Installs FileAccessor for 'alis' and 'file' of the application, and the
// class handler of 'alis'.
OSErr InstallFileAccessors();
OSErr FileAccessor(DescType desiredClass, const AEDesc* container, DescType containerClass, DescType form,
                   const AEDesc* keyData, AEDesc* token, SRefCon refcon);
// The file token of a file descriptor ('alis', 'fss ', 'fsrf', 'furl').
OSErr MakeFileToken(const AEDesc* file, AEDesc* token);
// A file descriptor, or a list of nothing else: the direct objects that
// become file tokens rather than being resolved.
bool IsLocalFileDesc(const AEDesc* desc);
// The file token, or list of file tokens, of such a descriptor.
OSErr MakeFileTokens(const AEDesc* files, AEDesc* token);

OSErr HandleFileEvent(const AppleEvent* event, AppleEvent* reply, AEEventClass eventClass, AEEventID eventID,
                      const AEDesc* token, SInt32 extra);
// Uploads the files of a file token or list to the container: a transfer
// window (the front one for the application), a shortcut or a remote item.
// The event is answered when the upload ends.
OSErr PutFilesToContainer(const AppleEvent* event, AppleEvent* reply, const AEDesc* files, const AEDesc* container);
// Mirrors the one folder of the token to the event's 'Dest'.
OSErr MirrorFolderToContainer(const AppleEvent* event, AppleEvent* reply, const AEDesc* folder);
