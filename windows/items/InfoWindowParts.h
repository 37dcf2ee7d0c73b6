// What the Info window's files share: the window's properties, its
// controls' numbers and commands, and small helpers over them.
#pragma once

#include "files/types/FileTypes.h"
#include "prefs/Preference.h"
#include "ui/Control.h"
#include "ui/DataTag.h"
#include "ui/Menu.h"
#include "windows/items/InfoWindow.h"

#include <memory>

namespace info_window {

// Gives the Info window's source files one vocabulary for what they keep on a window: property
// tags under one creator code, command codes and control numbers. ControlOf and Property turn a
// window and one of these values into a control or a typed property, so the fill and install steps
// can share state through the window alone. The pane and style preferences are instead shared by
// the whole program.
constexpr OSType kCreator = Utilities::kApplicationPropertyCreator;

// Window properties.
constexpr OSType kHomeTag = FOUR_CHAR_CODE("HOME");
// The tags from kHomeTag to kFoldersTag match the fields of InfoWindowContents one for one, so a
// field added there needs a tag here to be kept with the window.
constexpr OSType kLocationTag = FOUR_CHAR_CODE("RENT");
constexpr OSType kLocationRelativeTag = FOUR_CHAR_CODE("RENR");
constexpr OSType kItemsTag = FOUR_CHAR_CODE("ITMS");
constexpr OSType kItemsRelativeTag = FOUR_CHAR_CODE("ITMR");
constexpr OSType kTotalTag = FOUR_CHAR_CODE("TOTO");
constexpr OSType kFilesTag = FOUR_CHAR_CODE("FILS");
constexpr OSType kFoldersTag = FOUR_CHAR_CODE("FLDS");
constexpr OSType kPermissionsTag = FOUR_CHAR_CODE("PRMS");
constexpr OSType kTypeTag = FOUR_CHAR_CODE("TYPE");
constexpr OSType kPathMenuTag = FOUR_CHAR_CODE("PATH");
// Control property of the permissions text: its display style.
constexpr OSType kStyleTag = FOUR_CHAR_CODE("UNIX");

// Packs the first byte highest: 'S', 'A', 'V', 0xA5 gives 0x534156A5. The unsigned parameters
// matter, as a sign-extended 0xA5 would overwrite the three bytes above it.
constexpr UInt32 Code(UInt8 a, UInt8 b, UInt8 c, UInt8 d) {
  return UInt32(a) << 24 | UInt32(b) << 16 | UInt32(c) << 8 | d;
}
// The bullet ending four of them is 0xA5.
constexpr UInt32 kApplyCommand = FOUR_CHAR_CODE("APLY");
constexpr UInt32 kSaveAfterDownloadCommand = Code('S', 'A', 'V', 0xA5);
constexpr UInt32 kOpenAfterDownloadCommand = Code('O', 'P', 'N', 0xA5);
constexpr UInt32 kEditAfterDownloadCommand = Code('E', 'D', 'T', 0xA5);
constexpr UInt32 kAutoDecodeCommand = Code('D', 'E', 'C', 0xA5);
constexpr UInt32 kChooseOpenWithCommand = FOUR_CHAR_CODE("ODW?");
constexpr UInt32 kChooseEditWithCommand = FOUR_CHAR_CODE("EDW?");
constexpr UInt32 kOpenWithCommand = FOUR_CHAR_CODE("ODW!");
constexpr UInt32 kEditWithCommand = FOUR_CHAR_CODE("EDW!");
constexpr UInt32 kOpenWithPlaceholder = FOUR_CHAR_CODE("ODWx");
constexpr UInt32 kEditWithPlaceholder = FOUR_CHAR_CODE("EDWx");
constexpr UInt32 kBuiltInBegin = FOUR_CHAR_CODE("BLT{");
constexpr UInt32 kBuiltInEnd = FOUR_CHAR_CODE("}BLT");
constexpr UInt32 kUserBegin = FOUR_CHAR_CODE("USR{");
constexpr UInt32 kUserEnd = FOUR_CHAR_CODE("}USR");

// Controls.
enum : SInt32 {
  kIcon = 1,
  kNameText = 2,
  kKindText = 3,
  kSizeText = 4,
  kURLText = 6,
  kNameField = 7,
  kOwnerText = 8,
  kOwnerRead = 9,
  kGroupText = 12,
  kGeneralTriangle = 101,
  kGeneralContents = 102,
  kDateRow = 108,
  kDateText = 109,
  kGeneralSeparator = 199,
  kNamePane = 200,
  kNameTriangle = 201,
  kNameContents = 202,
  kNameSeparator = 299,
  kOwnershipPane = 300,
  kOwnershipTriangle = 301,
  kOwnershipContents = 302,
  kStyleButton = 303,
  kPermissionsField = 304,
  kOwnershipSeparator = 399,
  kApplyRow = 400,
  kApplyButton = 403,
  // Breaks the pattern of the other panes, whose separators end their own hundred (199, 299, 399):
  // this one is 498, below its pane's 500.
  kTransferSeparator = 498,
  kApplySeparator = 499,
  kTransferPane = 500,
  kTransferTriangle = 501,
  kTransferContents = 502,
  kOpenWithPopup = 503,
  kModePopup = 504,
  kSaveButton = 505,
  kOpenButton = 506,
  kEditButton = 507,
  kEditWithPopup = 508,
  kDecodeBox = 509,
  kDecodeRow = 510,
  kEditorRow1 = 511,
  kEditorRow2 = 512,
};

// The nine permission boxes, owner read first, and their bits.
constexpr SInt32 kPermissionBoxes[9] = {9, 10, 11, 13, 14, 15, 16, 17, 18};
// Runs parallel to kPermissionBoxes, so both must keep the same order. The box numbers skip 12,
// the group text, which puts box 13 at index 3 with bit 040. Mode 0755 thus checks boxes 9, 10,
// 11, 13, 15, 16 and 18.
constexpr UInt16 kPermissionBoxBits[9] = {0400, 0200, 0100, 040, 020, 010, 04, 02, 01};

extern Preference<bool> GeneralPaneOpen;
extern Preference<bool> NamePaneOpen;
extern Preference<bool> OwnershipPaneOpen;
extern Preference<bool> TransferPaneOpen;
extern Preference<SInt32> UnixPermissionsStyle;

inline Utilities::ControlRef ControlOf(const Utilities::WindowRef& window, SInt32 number) {
  return window.GetControlByID(Utilities::ControlID(number));
}
// Nothing here ties a tag to its type, so the code that writes a property and the code that reads
// it must name the same T.
template <class T>
Utilities::WindowPropertyTag<T> Property(const Utilities::WindowRef& window, OSType tag) {
  return Utilities::WindowPropertyTag<T>(window, kCreator, tag);
}
// Hides the control and closes its gap, or opens it again.
inline void ShowCollapsible(const Utilities::ControlRef& control, bool shown) { control.Collapse(!shown, true); }

// The "multiselection" image of the bundle, registered once.
const Utilities::Icon& MultipleItemsIcon();
// A new registration of it, for a proxy icon.
Utilities::Icon NewMultipleItemsIcon();

// Fill steps of the other files.
void FillTransferPane(const Utilities::WindowRef& window, const InfoWindowContents& contents);
// The title comes separately because InfoWindowContents doesn't hold one.
void FillPathMenu(const Utilities::WindowRef& window, const InfoWindowContents& contents, const std::string& title);
void AttachTransferPaneMenus(const Utilities::WindowRef& window);
void InstallTransferPaneHandlers(const Utilities::WindowRef& window);
void InstallTitleBarHandlers(const Utilities::WindowRef& window);

}  // namespace info_window
