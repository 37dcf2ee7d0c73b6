// Icon references. An icon is one of: a theme icon of the desktop
// (freedesktop icon naming, with a generic name to fall back on), the image
// of a file registered under a creator and type, or a composite, a base icon
// with a badge painted over its lower left quarter.
#pragma once

#include "platform/CoreFoundation/CoreFoundation.h"
#include "platform/Files/Files.h"

#include <initializer_list>
#include <string>

class QIcon;
class QImage;

typedef struct __IconRef* IconRef;
// The data of one icon, detached from where it came from.
typedef struct QuoltIconFamily* IconFamilyHandle;
typedef UInt32 IconServicesUsageFlags;
typedef UInt32 IconSelectorValue;

enum : IconSelectorValue { kSelectorAllAvailableData = 0xFFFFFFFFu };
enum : OSErr { noIconDataAvailableErr = -2582 };

// The icon for a creator and type: one registered under them, else the
// system's own; -2582 when there is none.
OSErr GetIconRef(SInt16 volume, OSType creator, OSType type, IconRef* icon);
// The icon a file browser shows for the item: a custom icon it keeps ('icns'
// kCustomIconResource in its resource fork, with kHasCustomIcon set), a
// folder's, a desktop entry's Icon=, that of the MIME type its name gives,
// else that of its Finder file type, else an executable program's. The name and
// catalog information are not used (pass 0 and null).
OSErr GetIconRefFromFileInfo(const FSRef* ref, UniCharCount name_length, const UniChar* name, FSCatalogInfoBitmap which,
                             const FSCatalogInfo* info, IconServicesUsageFlags usage, IconRef* icon, SInt16* label);
// The image in the file (PNG, SVG or anything Qt reads), read now, becomes
// the icon of creator and type. A file that is not there gives fnfErr.
OSErr RegisterIconRefFromFSRef(OSType creator, OSType type, const FSRef* file, IconRef* icon);
OSErr IconRefToIconFamily(IconRef icon, IconSelectorValue which, IconFamilyHandle* family);
// The theme icon of a MIME type; paramErr for a name the database lacks.
OSErr QuoltGetIconRefForMIMEType(const char* mimeType, IconRef* icon);

// Icon families as 'icns' resources: an image is kept as PNG, a theme icon
// by its names (elements of the program's own), a composite as its picture.
constexpr SInt16 kCustomIconResource = -16455;
OSErr QuoltIconFamilyToIcns(IconFamilyHandle family, std::string* bytes);
// paramErr for bytes that are no 'icns' resource of an icon.
OSErr QuoltIconFamilyFromIcns(const std::string& bytes, IconFamilyHandle* family);
OSErr RegisterIconRefFromIconFamily(OSType creator, OSType type, IconFamilyHandle family, IconRef* icon);
// An icon of the family's data that is not registered: it goes with its
// last owner.
OSErr QuoltCreateIconRefFromIconFamily(IconFamilyHandle family, IconRef* icon);
void QuoltDisposeIconFamily(IconFamilyHandle family);
// A new icon that holds a reference to each part.
OSErr CompositeIconRef(IconRef background, IconRef foreground, IconRef* composite);
OSErr AcquireIconRef(IconRef icon);
OSErr ReleaseIconRef(IconRef icon);
UInt16 QuoltIconRefGetOwnerCount(IconRef icon);

// The freedesktop icon name that stands for the icon, such as
// "network-server"; null for an image or a composite.
const char* QuoltIconRefGetThemeName(IconRef icon);
// The generic name a theme without the exact icon shows, such as
// "text-x-generic"; null when there is none.
const char* QuoltIconRefGetGenericThemeName(IconRef icon);
// A composite's parts (no reference is added); null for other icons.
IconRef QuoltIconRefGetCompositeBase(IconRef icon);
IconRef QuoltIconRefGetCompositeBadge(IconRef icon);
// The icon drawn at size × size pixels; transparent where the theme has no
// such icon. Theme icons need the Qt application.
QImage QuoltIconRefCreateImage(IconRef icon, int size);
// Settles, and reads, the desktop's icon theme that draws theme icons, which
// the first theme icon drawn does otherwise. Needs the Qt application.
void QuoltFindIconTheme();
// The icon as a Qt icon that offers the sizes given (square, in pixels) and
// draws each the first time it is asked for: a size nothing shows is never
// drawn. It draws from a copy of its own: the icon's owners stay as they were.
QIcon QuoltIconRefCreateIcon(IconRef icon, std::initializer_list<int> sizes);
