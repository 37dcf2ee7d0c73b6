// Handing files to other applications, the file browser's part (trash,
// comments) and small process queries. On this system an application is a
// desktop entry: creator signatures name none, so a document without a
// known application opens with the default application of its kind, and
// the Finder's jobs are done directly (the freedesktop trash, comments in
// the AppleDouble sidecar). Every operation returns a status (0 success).
#pragma once

#include "platform/Files/Files.h"

#include <functional>
#include <string>

struct ProcessSerialNumber {
  UInt32 highLongOfPSN;
  UInt32 lowLongOfPSN;
};

// No running process carries a signature here: always false.
bool findProcess(OSType signature, OSType processType, ProcessSerialNumber* psn, UInt32* mode);
// Returns at once: no process can appear under a signature.
void waitForProcess(OSType signature);
// -10814 when no application is known.
OSStatus findApplicationFSRef(OSType creator, FSRef* ref);
bool findApplicationSpec(OSType creator, FSSpec* spec);
// -43 when no application is found.
OSStatus launchApp(OSType creator, bool bringToFront);
OSStatus launchAppWithDocument(OSType creator, const FSSpec* document);

// Opens a download (editMode off) or a remote file to edit (editMode on,
// url names the remote item): with the application of the signature (0 or
// four blanks: the document's creator), else the document's default
// application. A program, script or desktop entry is never opened by its
// default application, nor an application document launched: permErr (-54).
// In editMode the file is watched, and each save reaches the handler below.
OSStatus launchAppBySignature(const FSSpec* document, OSType signature, bool editMode, const char* url);
OSStatus openInImageEditor(const FSSpec* image, OSType signature, const char* url);
// Opens a remote file's local copy with the editor the user chose (its
// desktop entry: creator signatures name no application here) and watches
// it as launchAppBySignature does in editMode; -10814 when the editor's
// entry is gone.
class ApplicationRef;
OSStatus launchEditor(const FSSpec* document, const ApplicationRef& editor, const char* url);

// What the editors' save events become: the file that an editor saved, with
// the remote item's URL it was opened for.
using EditedFileSavedHandler = std::function<void(const std::string& path, const std::string& url)>;
void setEditedFileSavedHandler(const EditedFileSavedHandler& handler);
// Stops watching the file (the edit session ended).
void stopWatchingEditedFile(const std::string& path);

// File managers watch folders themselves: there is no Finder to tell, -50.
OSStatus finderUpdate(const FSSpec* spec);
// Moves the item (and its sidecar) into the freedesktop trash of its file
// system; never deletes it for good. A failure is returned and reported.
OSStatus TrashItem(const FSSpec* spec, bool isFolder);
OSStatus getFinderComment(const FSSpec* spec, char (&comment)[256]);
OSStatus setFinderComment(const FSSpec* spec, const char* comment);
OSStatus getFinderCommentByName(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, char (&comment)[256]);
OSStatus setFinderCommentByName(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param name, const char* comment);

// The login name of the user of this session, UTF-8; throws OSError when
// there is none.
void consoleUserName(std::string& name);
