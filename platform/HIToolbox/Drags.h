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

#include <functional>

typedef UInt32 DragItemRef;
typedef OSType FlavorType;
typedef UInt32 FlavorFlags;

enum : OSStatus {
  badDragRefErr = -1850,
  badDragItemErr = -1851,
  badDragFlavorErr = -1852,
  duplicateFlavorErr = -1853,
  cantGetFlavorErr = -1854,
};

enum : FlavorType {
  flavorTypeHFS = FOUR_CHAR_CODE("hfs "),
  kDragFlavorTypeHFS = FOUR_CHAR_CODE("hfs "),
  kQuoltDragFlavorTypeURL = FOUR_CHAR_CODE("url "),
  kQuoltDragFlavorTypeText = FOUR_CHAR_CODE("TEXT"),
  flavorTypePromiseHFS = FOUR_CHAR_CODE("phfs"),
  kDragFlavorTypePromiseHFS = FOUR_CHAR_CODE("phfs"),
  kDragPromisedFlavor = FOUR_CHAR_CODE("fssP"),
};
enum : FlavorFlags { flavorSenderOnly = 1 << 0, flavorNotSaved = 1 << 2 };

// A file that the sender makes only when the receiver asks for it: the
// flavor promisedFlavor of the same item then holds its FSSpec.
#pragma pack(push, 2)
struct PromiseHFSFlavor {
  OSType fileType;
  OSType fileCreator;
  UInt16 fdFlags;
  FlavorType promisedFlavor;
};
#pragma pack(pop)
static_assert(sizeof(PromiseHFSFlavor) == 14);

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

// Drags the program starts. Item reference numbers are the sender's own;
// adding a flavor to a reference the drag has no item of makes that item.
// A flavor added without data (a null pointer) is promised: the item's send
// function supplies it when a receiver first asks (GetFlavorData,
// GetFlavorDataSize), by SetDragItemFlavorData. The drag's data lives as
// long as the drag or any MIME data or drop made from it.
OSErr NewDrag(DragRef* theDrag);
OSErr DisposeDrag(DragRef theDrag);
// duplicateFlavorErr when the item has the flavor already.
OSErr AddDragItemFlavor(DragRef theDrag, DragItemRef theItemRef, FlavorType theType, const void* dataPtr, Size dataSize,
                        FlavorFlags theFlags);
// Writes the bytes at the offset, growing the flavor's data as needed.
OSErr SetDragItemFlavorData(DragRef theDrag, DragItemRef theItemRef, FlavorType theType, const void* dataPtr,
                            Size dataSize, UInt32 dataOffset);

// Views take part in drags only once they ask to.
OSStatus SetControlDragTrackingEnabled(ControlRef theControl, Boolean tracks);
OSStatus IsControlDragTrackingEnabled(ControlRef theControl, Boolean* tracks);
OSStatus SetAutomaticControlDragTrackingEnabledForWindow(WindowRef theWindow, Boolean tracks);
OSStatus IsAutomaticControlDragTrackingEnabledForWindow(WindowRef theWindow, Boolean* tracks);

// Of this substitute: a drag of what the MIME data holds, read now. MIME
// data made from a drag of this program (QuoltNewMimeDataFromDrag) gives
// that drag's own items, sender-only flavors included. The caller disposes
// of it.
class QMimeData;
class QWidget;
DragRef QuoltNewDragFromMimeData(const QMimeData* data);
void QuoltDisposeDrag(DragRef drag);

// Of this substitute: what supplies an item's promised flavors, called with
// the flavor asked for; it answers with SetDragItemFlavorData on the drag it
// is given. One function per item; a new one replaces the old.
using QuoltDragSendFunction = std::function<OSErr(FlavorType theType, DragItemRef theItemRef, DragRef theDrag)>;
OSErr QuoltSetDragItemSendFunction(DragRef theDrag, DragItemRef theItemRef, QuoltDragSendFunction send);
// Of this substitute: the drag as other programs see it, for a QDrag or the
// clipboard. 'TEXT' flavors become text/plain (UTF-8, one item's text a
// line) and each item's promised file ('phfs' with its promised flavor) a
// file: URL in text/uri-list, the file made when that list is first asked
// for. Sender-only flavors never leave the program. The caller owns the
// data, which shares the drag's items.
QMimeData* QuoltNewMimeDataFromDrag(DragRef theDrag);

// Where a drag is as its receiver sees it. A drag counts as the program's
// own only when it is made from the program's MIME data; its sender window
// is the window of the view Qt names as the drag's source, else of the view
// the program recorded when it started the drag.
typedef UInt32 DragAttributes;
enum : DragAttributes {
  kDragHasLeftSenderWindow = 1 << 0,
  kDragInsideSenderApplication = 1 << 1,
  kDragInsideSenderWindow = 1 << 2,
};
OSErr GetDragAttributes(DragRef theDrag, DragAttributes* flags);
// The keyboard modifiers (Carbon bits) of the latest drag event; the three
// are the same, as Qt reports only the current ones.
OSErr GetDragModifiers(DragRef theDrag, SInt16* modifiers, SInt16* mouseDownModifiers, SInt16* mouseUpModifiers);
// The pointer of the latest drag event, in global coordinates.
OSErr GetDragMouse(DragRef theDrag, Point* mouse, Point* globalPinnedMouse);
// Of this substitute: the view a drag of the program starts from.
OSErr QuoltSetDragSource(DragRef theDrag, QWidget* source);
// Of this substitute: the window of the drag's sender, or null when the
// drag is not the program's own.
WindowRef QuoltDragSenderWindow(DragRef theDrag);

// Of this substitute: a view that is no control (a toolbar item's tool
// button) hears drags through one function, called with the event kind
// (kEventControlDragEnter, DragWithin, DragLeave or DragReceive) and the
// drag, as a control's handlers are. Its answer to DragEnter says whether
// it takes the drag: a view that refuses it hears no more of that drag; its
// answer to DragReceive whether the drop was taken. The view's window need
// not track drags automatically. A null function ends it.
using QuoltViewDragFunction = std::function<bool(UInt32 kind, DragRef theDrag)>;
OSStatus QuoltSetViewDragFunction(QWidget* view, QuoltViewDragFunction function);
