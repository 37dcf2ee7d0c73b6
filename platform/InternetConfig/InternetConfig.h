// Internet Config: the user's Internet settings shared by applications.
// Linux has no such store; the settings that it does keep elsewhere are
// read from there: the download folder from the XDG user folders, the use of
// an FTP proxy from ftp_proxy, the screen font from the desktop's fixed-width
// font (in a graphical application), the helpers of ftp and sftp URLs from
// the desktop's MIME associations (xdg-mime), and the text and image editors
// from the default handlers of text/plain and of the image kinds
// (mimeapps.list, read here). Every other key is not found.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

typedef struct QuoltICInstance* ICInstance;
typedef SInt32 ICAttr;
typedef SInt8 ICPerm;

enum : ICPerm { icNoPerm = 0, icReadOnlyPerm = 1, icReadWritePerm = 2 };
enum : ICAttr { kICAttrNoChange = -1 };
enum : OSStatus {
  icPrefNotFoundErr = -666,
  icPermErr = -667,
  icPrefDataErr = -668,
  icTruncatedErr = -670,
  icNoPermErr = -672,
  icNoURLErr = -673
};

// The application record of a helper: creator code, then a Str63 name. This
// program's creator registers its own desktop entry; creator 0 names another
// application by its desktop file ID ("vendor-app.desktop"), which becomes
// the default handler of the scheme.
struct ICAppSpec {
  OSType fCreator;
  Str63 name;
};
constexpr long kICAppSpecSize = 68;

OSStatus ICStart(ICInstance* instance, OSType creator);
OSStatus ICStop(ICInstance instance);
OSStatus ICBegin(ICInstance instance, ICPerm permission);
OSStatus ICEnd(ICInstance instance);
// key is a Pascal string in Mac Roman ("Helper\xA5ftp"). *size gives the
// buffer's size and receives the value's size.
OSStatus ICGetPref(ICInstance instance, const unsigned char* key, ICAttr* attr, void* buffer, long* size);
OSStatus ICSetPref(ICInstance instance, const unsigned char* key, ICAttr attr, const void* buffer, long size);
// The value in a handle that the call resizes.
OSStatus ICGetPrefHandle(ICInstance instance, const unsigned char* key, ICAttr* attr, Handle value);

// The desktop entry that registering as a helper writes
// ($XDG_DATA_HOME/applications/quolt.desktop).
constexpr const char* kQuoltDesktopEntry = "quolt.desktop";
