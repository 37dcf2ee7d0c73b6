// Remote items as scripts name them: items listed in a transfer window (by
// name or position, as any item, file or folder) and places named by an ftp
// or sftp URL. The accessor makes their tokens, the property routines read
// and set what a token names, and the resolvers turn tokens into the item
// records, windows and URL texts of connection commands.
#pragma once

#include "core/RecordList.h"
#include "engine/TransferWindow.h"
#include "scripting/Tokens.h"

#include <functional>
#include <string>

// The transfer window record of a window of kind 9, or null.
TransferWindow* TransferWindowOfWindow(WindowRef window);
// The window on screen of a transfer window record, or null.
WindowRef WindowOfTransferWindow(const TransferWindow* tw);

OSErr InstallRemoteItemAccessors();
OSErr RemoteItemAccessor(DescType desiredClass, const AEDesc* container, DescType containerClass, DescType form,
                         const AEDesc* keyData, AEDesc* token, SRefCon refcon);

OSErr GetRemoteItemProperty(const AppleEvent* event, const TokenRecord& token, AEDesc* value);
OSErr GetRemoteItemPropertyAs(const AppleEvent* event, AppleEvent* reply, const TokenRecord& token,
                              const AEDesc* requestedType, AEDesc* value);
// Get data of an item itself answers the reference it was given.
OSErr GetRemoteItemReference(const AppleEvent* event, AppleEvent* reply, const TokenRecord& token,
                             const AEDesc* requestedType, AEDesc* value);
// Renaming and permissions start connection commands that answer the event
// when they end.
OSErr SetRemoteItemProperty(const AppleEvent* event, AppleEvent* reply, const TokenRecord& token, const AEDesc* value);

// The item record a token names, with its window (null for a URL) and the
// URL of the folder it is in. With name_is_url, or folder_name_is_url for a
// folder, a URL token's whole URL is both the name and the URL text.
OSErr ItemForRemoteItemToken(const TokenRecord& token, TransferWindow** window, std::string* url, bool name_is_url,
                             bool folder_name_is_url, item_rec* item);
// Every token of a direct object (nested lists too) appended to the list;
// all must be in one window (errAEEventFailed otherwise).
OSErr CollectRemoteItems(const AppleEvent* event, const AEDesc* direct, TransferWindow** window, std::string* url,
                         bool name_is_url, bool folder_name_is_url, RecordList* list);
// The connection kind and protection of the event's 'pAut' and 'pEnc'.
void ApplyConnectionParameters(const AppleEvent* event, item_rec* item);
// The URL of the folder a token names, for uploads and sent commands; a
// file answers errAEWrongDataType.
OSErr TargetURLForRemoteItemToken(const TokenRecord& token, std::string* url);
// Adds every token's row to its window's selection.
OSErr SelectRemoteItemTokens(const AEDesc* direct);

bool IsRemoteItemClass(DescType objectClass);
