// The Resource Manager, for the resource files that the program still reads
// and writes. A file's resource fork lives in its AppleDouble sidecar
// ("._name"); the application's own resources are the bundle's file
// "Quolt.rsrc", which holds fork bytes as they are. Open files form a chain:
// GetResource searches from the current file to the application's file,
// Get1Resource the current file only.
#pragma once

#include "platform/Files/Files.h"

#include <string>

typedef Handle StringHandle;

enum : OSErr {
  resNotFound = -192,
  resFNotFound = -193,
  addResFailed = -194,
  rmvResFailed = -196,
  resAttrErr = -198,
  mapReadErr = -199
};

enum : UInt8 { resChanged = 0x02 };

// The status of the last Resource Manager call (0 when it succeeded).
OSErr ResError();
void QuoltSetResError(OSErr status);

// Opens the resource fork of the file at path and makes it the current
// resource file; -1 on failure (ResError: fnfErr for no file, eofErr for a
// file without resources, mapReadErr for a damaged fork). A file opened
// already gives its reference number again.
short QuoltOpenResFile(const std::string& path, SInt8 permission);
// Gives the file at path an empty resource fork (making the file when it is
// missing); dupFNErr when it holds resources already.
void QuoltCreateResFile(const std::string& path);
// The same for the file a File Manager specification names. A file that
// FSpCreateResFile has to make gets the type and creator given.
short FSpOpenResFile(const FSSpec* spec, SInt8 permission);
void FSpCreateResFile(const FSSpec* spec, OSType creator, OSType fileType, SInt16 scriptTag);

// Writes a changed map back, frees the file's resources; the application's
// file is never closed.
void CloseResFile(short ref_num);
void UpdateResFile(short ref_num);
short CurResFile();
void UseResFile(short ref_num);
// The application's resource file (opened on first use; -1 when the bundle
// has none).
short QuoltApplicationResFile();

// Handles returned belong to the resource map until DetachResource or
// RemoveResource; they are freed when their file closes.
Handle GetResource(ResType type, short id);
Handle Get1Resource(ResType type, short id);
Handle GetNamedResource(ResType type, const unsigned char* name);
short Count1Resources(ResType type);
Handle Get1IndResource(ResType type, short index);
void GetResInfo(Handle resource, short* id, ResType* type, unsigned char* name);
// A 'STR ' resource: a Pascal string.
StringHandle GetString(short id);

// Adds a handle as a resource of the current file; the map then owns it.
void AddResource(Handle data, ResType type, short id, const unsigned char* name);
void ChangedResource(Handle resource);
void RemoveResource(Handle resource);
void DetachResource(Handle resource);
void ReleaseResource(Handle resource);
