// The command IDs the menus, toolbars and context menus send, and the
// windows and the application carry out. Each is four Mac Roman bytes.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

namespace command_ids {

// Packs four bytes with the first one highest: Code('E', 'N', 'C', 0xB1) is 0x454E43B1. Each byte
// is widened to UInt32 before its shift, since a UInt8 would be promoted to a signed int and a
// first byte of 0x80 or more would not fit there after a shift by 24.
constexpr UInt32 Code(UInt8 a, UInt8 b, UInt8 c, UInt8 d) {
  return UInt32(a) << 24 | UInt32(b) << 16 | UInt32(c) << 8 | d;
}
// Mac Roman bytes of the command codes.
constexpr UInt8 kFlorin = 0xC4, kInfinity = 0xB0, kBullet = 0xA5;

// Viewing, editing and getting files.
constexpr UInt32 kView = Code(kInfinity, 'S', 'L', '!');
constexpr UInt32 kViewAs = Code(kInfinity, 'S', 'A', '!');
constexpr UInt32 kViewOther = Code(kInfinity, 'O', 'T', '!');
// Differs from kView in the first byte only, 0xA5534C21 against 0xB0534C21, so a comparison has to
// cover all four bytes.
constexpr UInt32 kEdit = Code(kBullet, 'S', 'L', '!');
constexpr UInt32 kEditWith = Code(kBullet, 'S', 'W', '!');
constexpr UInt32 kEditOther = Code(kBullet, 'O', 'F', '!');
constexpr UInt32 kEditNewFile = Code(kBullet, 'N', 'F', '!');
constexpr UInt32 kToolbarEdit = Code(kBullet, 'T', 'A', 'F');
// Spelled byte by byte because 0xC4 is outside ASCII; in UTF-8 source text that character would
// take more than one byte and no longer fill just one place. The value is 0x4753C421.
constexpr UInt32 kGet = Code('G', 'S', kFlorin, '!');
constexpr UInt32 kGetOther = Code('G', 'O', kFlorin, '!');
constexpr UInt32 kGetFile = Code('G', 'F', kFlorin, '!');
constexpr UInt32 kPut = Code('U', 'L', kFlorin, '!');
constexpr UInt32 kMirror = Code('M', 'R', kFlorin, '!');

// Items: information, deleting, opening, renaming.
constexpr UInt32 kOtherInfo = FOUR_CHAR_CODE("OI?!");
constexpr UInt32 kShowInfo = FOUR_CHAR_CODE("SI?!");
constexpr UInt32 kQuickInfo = FOUR_CHAR_CODE("QI?!");
constexpr UInt32 kDelete = FOUR_CHAR_CODE("XXS!");
constexpr UInt32 kDeleteOther = FOUR_CHAR_CODE("XXO!");
constexpr UInt32 kOpen = FOUR_CHAR_CODE("CLK!");
constexpr UInt32 kOpenEdit = FOUR_CHAR_CODE("CLE!");
constexpr UInt32 kOpenFolder = FOUR_CHAR_CODE("ODR!");
constexpr UInt32 kDown = FOUR_CHAR_CODE("^DN!");
constexpr UInt32 kRename = FOUR_CHAR_CODE("RNM!");

// Folders and the connection.
constexpr UInt32 kBack = FOUR_CHAR_CODE("BACK");
constexpr UInt32 kHome = FOUR_CHAR_CODE("HOME");
constexpr UInt32 kParent = FOUR_CHAR_CODE("RENT");
// The space is part of the code, which needs exactly four characters.
constexpr UInt32 kGoTo = FOUR_CHAR_CODE("CD !");
constexpr UInt32 kNewFolder = FOUR_CHAR_CODE("MKD!");
constexpr UInt32 kSendCommands = FOUR_CHAR_CODE("FTP!");
constexpr UInt32 kRefresh = FOUR_CHAR_CODE("RFD!");
constexpr UInt32 kStop = FOUR_CHAR_CODE("STOP");
constexpr UInt32 kViewFileList = FOUR_CHAR_CODE("VFL!");
constexpr UInt32 kEncryptOn = FOUR_CHAR_CODE("ENC+");
constexpr UInt32 kEncryptOff = FOUR_CHAR_CODE("ENC-");
// Shares its first three bytes with kEncryptOn and kEncryptOff. The last lies outside ASCII, so
// this one goes through Code while the other two can be literals.
constexpr UInt32 kEncryptToggle = Code('E', 'N', 'C', 0xB1);
constexpr UInt32 kCloneWindow = FOUR_CHAR_CODE("CLW!");

// Shortcuts.
constexpr UInt32 kEditShortcut = FOUR_CHAR_CODE("ESC!");
constexpr UInt32 kNewShortcut = FOUR_CHAR_CODE("+ST!");
constexpr UInt32 kDuplicate = FOUR_CHAR_CODE("DUP!");
constexpr UInt32 kOpenShortcuts = FOUR_CHAR_CODE("OSS!");

// Documents, text and the clipboard.
constexpr UInt32 kSave = FOUR_CHAR_CODE("save");
// The lower-case codes in this group are the values of Carbon's standard commands, such as
// kHICommandSaveAs here. Changing one would cut it off from whatever sends or handles the standard
// command.
constexpr UInt32 kSaveAs = FOUR_CHAR_CODE("svas");
constexpr UInt32 kSaveCopyAs = FOUR_CHAR_CODE("SAWS");
constexpr UInt32 kPrint = FOUR_CHAR_CODE("prnt");
constexpr UInt32 kSetFont = FOUR_CHAR_CODE("SFT!");
constexpr UInt32 kFind = FOUR_CHAR_CODE("FND!");
constexpr UInt32 kFindAgain = FOUR_CHAR_CODE("GND!");
constexpr UInt32 kSelectAll = FOUR_CHAR_CODE("sall");
constexpr UInt32 kCopy = FOUR_CHAR_CODE("copy");
constexpr UInt32 kCopyPlainURL = FOUR_CHAR_CODE("CPY!");
// One letter away from kCopyPlainURL, "CPU!" against "CPY!"; the two are separate commands.
constexpr UInt32 kCopyURL = FOUR_CHAR_CODE("CPU!");
// The trailing space is the fourth byte and has to stay.
constexpr UInt32 kCut = FOUR_CHAR_CODE("cut ");
constexpr UInt32 kPaste = FOUR_CHAR_CODE("past");
constexpr UInt32 kUndo = FOUR_CHAR_CODE("undo");
constexpr UInt32 kClear = FOUR_CHAR_CODE("clea");

// The transfer window's pop-up menus and its toolbar.
constexpr UInt32 kRecentMenu = FOUR_CHAR_CODE("DRPm");
constexpr UInt32 kPathMenu = FOUR_CHAR_CODE("PTHm");
constexpr UInt32 kModeMenu = FOUR_CHAR_CODE("MODm");
constexpr UInt32 kFormatMenu = FOUR_CHAR_CODE("FMTm");
// Also a standard Carbon value, that of kHICommandCustomizeToolbar.
constexpr UInt32 kCustomize = FOUR_CHAR_CODE("tcfg");

}  // namespace command_ids
