// The properties of the program's windows as scripts read and set them (a
// transfer window's connection, a text window's text, a shortcut list's
// file and order), and new transfer and shortcut list windows made by
// script.
#pragma once

#include "remote/ItemAccessSpec.h"
#include "scripting/Tokens.h"

#include <optional>

// What a token of a program window class names; a token that is no property
// answers the window's own specifier.
OSErr GetProgramWindowProperty(const TokenRecord& token, AEDesc* result);
// The same coerced to the requested type (a null one keeps it).
OSErr GetProgramWindowData(const AEDesc* token, const AEDesc* requestedType, AEDesc* result);
// Connection commands that a change starts answer the event when they end.
OSErr SetProgramWindowProperty(const AppleEvent* event, AppleEvent* reply, const AEDesc* token, const AEDesc* data);
// Make new of a program window class.
OSErr MakeProgramWindow(const AppleEvent* event, AppleEvent* reply, AEDesc* result);

// The column enumerator of the sort order property for a list's sort key,
// and back: kind 9 for transfer windows, 11 for shortcut lists. Going back,
// a name column takes the case and folders-first preferences into account.
OSType SortKeyToColumn(SInt32 key, SInt16 kind);
SInt32 ColumnToSortKey(OSType column, SInt16 kind);

// The connection a record of connection properties ('pURL', 'pHNm', 'pUid',
// 'pPwd', 'pSDr', 'pAut', 'pEnc') describes: a URL wins over the parts;
// nothing without a URL or host, or when the record cannot be read. Throws
// RemoteItemSpec::URLParseError for a URL that does not parse, and
// OSError(errAEWriteDenied) for a text too long for a connection's field
// (host 199 bytes, user and password 99, folder 511), which is never cut.
std::optional<ItemAccessSpec> ConnectionSpecFromProperties(const AEDesc* record);
// Takes those seven keys out of the record.
void RemoveConnectionProperties(AEDesc* record);
