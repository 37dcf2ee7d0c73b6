// Drags: what another program (or this one) drags over a view, read from
// Qt's MIME data. Each URL of text/uri-list is an item with its URL as the
// 'url ' flavor; an item whose URL names an existing local file or folder
// (a file: URL without a host other than "localhost") also has the 'hfs '
// flavor, with the item's type, creator and Finder flags as the Files
// substitute keeps them. Plain text without URLs is one item with 'TEXT'.
// Anything else dragged in brings no items.
//
// A view with drag tracking enabled, in a window with automatic tracking,
// gets kEventControlDragEnter with the drag as kEventParamDragRef. A handler
// that sets kEventParamControlWouldAcceptDrop to true takes the drag: the
// view then gets DragWithin as it moves and DragLeave or DragReceive at the
// end. A view that refuses it hears no more of that drag.
#pragma once

#include "platform/Files/Files.h"
#include "platform/HIToolbox/Controls.h"

typedef UInt32 DragItemRef;
typedef OSType FlavorType;
typedef UInt32 FlavorFlags;

enum : OSStatus {
  badDragRefErr = -1850,
  badDragItemErr = -1851,
  badDragFlavorErr = -1852,
  cantGetFlavorErr = -1854,
};

enum : FlavorType {
  flavorTypeHFS = FOUR_CHAR_CODE("hfs "),
  kDragFlavorTypeHFS = FOUR_CHAR_CODE("hfs "),
  kQuoltDragFlavorTypeURL = FOUR_CHAR_CODE("url "),
  kQuoltDragFlavorTypeText = FOUR_CHAR_CODE("TEXT"),
};
enum : FlavorFlags { flavorSenderOnly = 1 << 0, flavorNotSaved = 1 << 2 };

// A local file or folder dragged in. Folders have type 'fold' and creator
// 'MACS', as the desktop reports them.
struct HFSFlavor {
  OSType fileType;
  OSType fileCreator;
  UInt16 fdFlags;
  FSSpec fileSpec;
};

OSStatus CountDragItems(DragRef theDrag, UInt16* numItems);
// index from 1.
OSStatus GetDragItemReferenceNumber(DragRef theDrag, UInt16 index, DragItemRef* theItemRef);
OSStatus CountDragItemFlavors(DragRef theDrag, DragItemRef theItemRef, UInt16* numFlavors);
// badDragFlavorErr when the item has no such flavor.
OSStatus GetFlavorFlags(DragRef theDrag, DragItemRef theItemRef, FlavorType theType, FlavorFlags* theFlags);
OSStatus GetFlavorDataSize(DragRef theDrag, DragItemRef theItemRef, FlavorType theType, Size* dataSize);
// Copies at most *dataSize bytes from dataOffset on; *dataSize becomes the
// number copied (0 past the end).
OSStatus GetFlavorData(DragRef theDrag, DragItemRef theItemRef, FlavorType theType, void* dataPtr, Size* dataSize,
                       UInt32 dataOffset);

// Views take part in drags only once they ask to.
OSStatus SetControlDragTrackingEnabled(ControlRef theControl, Boolean tracks);
OSStatus IsControlDragTrackingEnabled(ControlRef theControl, Boolean* tracks);
OSStatus SetAutomaticControlDragTrackingEnabledForWindow(WindowRef theWindow, Boolean tracks);
OSStatus IsAutomaticControlDragTrackingEnabledForWindow(WindowRef theWindow, Boolean* tracks);

// Of this substitute: a drag of what the MIME data holds, read now. The
// caller disposes of it.
class QMimeData;
DragRef QuoltNewDragFromMimeData(const QMimeData* data);
void QuoltDisposeDrag(DragRef drag);
