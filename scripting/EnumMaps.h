// Script enumerators of the program's settings and their internal values.
#pragma once

#include "platform/AppleEvents/AEDataModel.h"

#include <string>
#include <vector>

// Transfer formats: format codes 1..14 and their enumerators; an unknown
// code gives 'Unkn', an unknown enumerator 0.
OSType FormatCodeToEnum(SInt16 formatCode);
SInt16 EnumToFormatCode(OSType enumerator);

// Proxy login schemes (ProxyType 1..8); anything else reads as 'PxUn', an
// unknown enumerator as 5. The command is the preferences pop-up's item.
OSType ProxyTypeToEnum(SInt16 proxyType);
SInt16 EnumToProxyType(OSType enumerator);
UInt32 ProxyTypeToCommand(SInt16 proxyType);

// Notifications (NotifyOptions): 0 none, 1 beep, 3 speak, 4 the sound; 2 and
// anything else read as 'NBee', an unknown enumerator as 1.
OSType NotifyOptionToEnum(SInt32 option);
SInt32 EnumToNotifyOption(OSType enumerator);

// SOCKS versions 1024, 1072 and 1280; others read as 'Sk43', an unknown
// enumerator as 1072.
OSType SocksVersionToEnum(UInt16 version);
UInt16 EnumToSocksVersion(OSType enumerator);

// Line endings (NewLineStyle) 1 CR, 2 LF, 3 CR LF; others read as CR, an
// unknown enumerator or command as 1.
OSType LineEndingToEnum(SInt16 style);
SInt16 EnumToLineEnding(OSType enumerator);
UInt32 LineEndingToCommand(SInt16 style);
SInt16 CommandToLineEnding(UInt32 command);

// The enumerators a script may give each setting, in their rows' order; an
// enumerator of none of them is refused, never read as a row's default.
std::vector<OSType> ProxyTypeEnumerators();
std::vector<OSType> NotifyOptionEnumerators();
std::vector<OSType> SocksVersionEnumerators();
std::vector<OSType> LineEndingEnumerators();
// One enumerator per transfer format, as they read back.
std::vector<OSType> TransferFormatEnumerators();

// A four-character code as a script writes it.
std::string CodeText(OSType code);
// Notes why 'given' is refused where one of 'taken' is expected ('what'
// names the setting or parameter) and answers status.
OSErr RefuseEnumerator(const std::string& what, OSType given, const std::vector<OSType>& taken, OSErr status);
