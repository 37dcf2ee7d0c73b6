// Navigation Services: file dialogs on Qt's own (non-native) file dialog.
//
// A window-modal dialog is a sheet on its parent window: NavDialogRun shows
// it and returns at once; the event callback hears kNavCBStart, then
// kNavCBAccept or kNavCBCancel and kNavCBUserAction when the user ends it,
// then kNavCBTerminate, where the
// client disposes of the dialog. An application-modal dialog runs in
// NavDialogRun until the user ends it, with the same notices.
//
// Qt delivers clicks and keys to the dialog's own widgets (a custom area
// included), so kNavCBEvent is never sent. Each change of the browser's
// selection sends kNavCBSelectEntry with the selected items (an AEDescList
// of 'fsrf' descriptors, valid during the call) at eventData.eventDataParms.
// A choose-object dialog chooses a selected folder instead of opening it.
// A put-file dialog refuses names that cannot name an item in its folder
// ("", ".", "..", a name holding "/").
#pragma once

#include "platform/AppleEvents/AEDataModel.h"
#include "platform/HIToolbox/Controls.h"
#include "platform/HIToolbox/MacWindows.h"

typedef struct __NavDialog* NavDialogRef;
typedef UInt32 NavDialogOptionFlags;
typedef UInt32 NavUserAction;
typedef SInt32 NavEventCallbackMessage;
typedef SInt16 NavFilterModes;
typedef SInt32 NavCustomControlMessage;
// The kinds of file that a get-file or choose-file dialog lists: a creator
// ('****' for any), then osTypeCount classic file type codes. The dialog
// lists folders and the files of those kinds: a file whose Finder
// information names one of the codes, or whose MIME type (the desktop's
// database, by name and else by content) is or derives from the MIME type
// that the system's type declarations give for one of them.
struct NavTypeList {
  OSType componentSignature;
  short reserved;
  short osTypeCount;
  OSType osType[1];
};
typedef NavTypeList* NavTypeListPtr;
typedef NavTypeListPtr* NavTypeListHandle;

enum : NavDialogOptionFlags {
  kNavNoTypePopup = 0x00000002,
  kNavDontAutoTranslate = 0x00000004,
  kNavDontAddTranslateItems = 0x00000008,
  kNavAllowStationery = 0x00000020,
  kNavAllowPreviews = 0x00000040,
  kNavAllowMultipleFiles = 0x00000080,
  kNavAllowInvisibleFiles = 0x00000100,
  kNavSupportPackages = 0x00001000,
  kNavDefaultNavDlogOptions = kNavDontAddTranslateItems | kNavAllowPreviews | kNavAllowMultipleFiles
};

enum : NavUserAction {
  kNavUserActionNone = 0,
  kNavUserActionCancel = 1,
  kNavUserActionOpen = 2,
  kNavUserActionSaveAs = 3,
  kNavUserActionChoose = 4,
  kNavUserActionNewFolder = 5,
  kNavUserActionSaveChanges = 6,
  kNavUserActionDontSaveChanges = 7,
  kNavUserActionDiscardChanges = 8,
  kNavUserActionReviewDocuments = 9,
  kNavUserActionDiscardDocuments = 10
};

enum : NavEventCallbackMessage {
  kNavCBEvent = 0,
  kNavCBCustomize = 1,
  kNavCBStart = 2,
  kNavCBTerminate = 3,
  kNavCBAdjustRect = 4,
  kNavCBNewLocation = 5,
  kNavCBShowDesktop = 6,
  kNavCBSelectEntry = 7,
  kNavCBPopupMenuSelect = 8,
  kNavCBAccept = 9,
  kNavCBCancel = 10,
  kNavCBAdjustPreview = 11,
  kNavCBUserAction = 12
};

enum : NavFilterModes {
  kNavFilteringBrowserList = 0,
  kNavFilteringFavorites = 1,
  kNavFilteringRecents = 2,
  kNavFilteringShortCutVolumes = 3,
  kNavFilteringLocationPopup = 4
};

enum : NavCustomControlMessage { kNavCtlGetLocation = 7, kNavCtlSetLocation = 8, kNavCtlAddControl = 18 };

enum : OSStatus {
  kNavWrongDialogStateErr = -5694,
  kNavWrongDialogClassErr = -5695,
  kNavInvalidCustomControlMessageErr = -5697
};

struct NavDialogCreationOptions {
  UInt16 version;
  NavDialogOptionFlags optionFlags;
  Point location;
  CFStringRef clientName;
  CFStringRef windowTitle;
  CFStringRef actionButtonLabel;
  CFStringRef cancelButtonLabel;
  CFStringRef saveFileName;
  CFStringRef message;
  UInt32 preferenceKey;
  // The names of the dialog's file filters, shown in its file type pop-up:
  // with a type list, the first names the kinds listed and the next shows
  // every file; without one, the first names what the dialog lists.
  CFArrayRef popupExtension;
  WindowModality modality;
  WindowRef parentWindow;
  char reserved[16];
};

struct NavReplyRecord {
  UInt16 version;
  Boolean validRecord;
  Boolean replacing;
  Boolean isStationary;
  Boolean translationNeeded;
  AEDescList selection;  // 'fsrf' items: the chosen items, or a save dialog's folder
  SInt16 keyScript;
  CFStringRef saveFileName;  // a save dialog's name; owned by the reply
  Boolean saveFileExtensionHidden;
};

struct NavEventData {
  void* eventDataParms;  // kNavCBSelectEntry: the AEDescList of the selection
  SInt16 itemHit;
};

struct NavCBRec {
  UInt16 version;
  NavDialogRef context;
  WindowRef window;
  Rect customRect;
  Rect previewRect;
  NavEventData eventData;
  NavUserAction userAction;
};
typedef NavCBRec* NavCBRecPtr;

typedef void (*NavEventProcPtr)(NavEventCallbackMessage callBackSelector, NavCBRecPtr callBackParms, void* callBackUD);
typedef NavEventProcPtr NavEventUPP;
typedef Boolean (*NavPreviewProcPtr)(NavCBRecPtr callBackParms, void* callBackUD);
typedef NavPreviewProcPtr NavPreviewUPP;
// theItem is an 'fsrf' descriptor; info is not given (null).
typedef Boolean (*NavObjectFilterProcPtr)(AEDesc* theItem, void* info, void* callBackUD, NavFilterModes filterMode);
typedef NavObjectFilterProcPtr NavObjectFilterUPP;

OSStatus NavGetDefaultDialogCreationOptions(NavDialogCreationOptions* outOptions);

// Previews are not supported: they must be null. A type list that is not
// whole (shorter than its count says) is paramErr; an object filter and a
// type list given together must both let an item through.
OSStatus NavCreateGetFileDialog(const NavDialogCreationOptions* inOptions, NavTypeListHandle inTypeList,
                                NavEventUPP inEventProc, NavPreviewUPP inPreviewProc, NavObjectFilterUPP inFilterProc,
                                void* inClientData, NavDialogRef* outDialog);
OSStatus NavCreateChooseFileDialog(const NavDialogCreationOptions* inOptions, NavTypeListHandle inTypeList,
                                   NavEventUPP inEventProc, NavPreviewUPP inPreviewProc,
                                   NavObjectFilterUPP inFilterProc, void* inClientData, NavDialogRef* outDialog);
OSStatus NavCreateChooseFolderDialog(const NavDialogCreationOptions* inOptions, NavEventUPP inEventProc,
                                     NavObjectFilterUPP inFilterProc, void* inClientData, NavDialogRef* outDialog);
OSStatus NavCreateChooseObjectDialog(const NavDialogCreationOptions* inOptions, NavEventUPP inEventProc,
                                     NavPreviewUPP inPreviewProc, NavObjectFilterUPP inFilterProc, void* inClientData,
                                     NavDialogRef* outDialog);
OSStatus NavCreatePutFileDialog(const NavDialogCreationOptions* inOptions, OSType inFileType, OSType inFileCreator,
                                NavEventUPP inEventProc, void* inClientData, NavDialogRef* outDialog);

OSStatus NavDialogRun(NavDialogRef inDialog);
void NavDialogDispose(NavDialogRef inDialog);
WindowRef NavDialogGetWindow(NavDialogRef inDialog);
NavUserAction NavDialogGetUserAction(NavDialogRef inDialog);
// userCanceledErr (with an invalid reply) when the user cancelled.
OSStatus NavDialogGetReply(NavDialogRef inDialog, NavReplyRecord* outReply);
OSStatus NavDisposeReply(NavReplyRecord* inReply);
// kNavCtlAddControl puts the control (ioParms) under the dialog's own items;
// kNavCtlGetLocation fills the AEDesc at ioParms with the folder shown (an
// 'fsrf' descriptor, the caller's to dispose of), kNavCtlSetLocation shows
// the folder of such a descriptor.
OSStatus NavCustomControl(NavDialogRef inDialog, NavCustomControlMessage inSelector, void* ioParms);

class QFileDialog;
// The Qt dialog behind a Navigation Services dialog (for tests that drive it).
QFileDialog* QuoltFileDialogOf(NavDialogRef inDialog);
