// Shortcuts as scripts name them: the rows of shortcut list windows. The
// accessor makes their tokens, the property routines read and change the
// records behind them, the class handler makes, copies, moves, deletes and
// selects them and starts connection commands on the places they name, and
// the recorders tell a recording script editor what the user did to them.
#pragma once

#include "core/RecordList.h"
#include "net/ItemRecords.h"
#include "remote/ShortcutRecord.h"
#include "scripting/Tokens.h"

#include <string>

// The shortcut shown at the token's row of its window; errAENoSuchObject
// when the window is no shortcut list or the row shows none.
OSErr ShortcutRecordForToken(const TokenRecord& token, ShortcutRecord* record);

OSErr InstallShortcutAccessors();
OSErr ShortcutAccessor(DescType desiredClass, const AEDesc* container, DescType containerClass, DescType form,
                       const AEDesc* keyData, AEDesc* token, SRefCon refcon);

OSErr HandleShortcutEvent(const AppleEvent* event, AppleEvent* reply, AEEventClass event_class, AEEventID event_id,
                          const AEDesc* token, SInt32 extra);
// Installs the accessor and the class handler.
OSErr InstallShortcutClasses();

// Reading never gives the password: 'pPwd' answers errAEEventNotHandled,
// and 'pURL' is the URL without it.
OSErr GetShortcutProperty(const TokenRecord& token, AEDesc* value);
OSErr GetShortcutPropertyAs(const TokenRecord& token, const AEDesc* requestedType, AEDesc* value);
// Get data of a shortcut itself answers the reference it was given.
OSErr GetShortcutReference(const AppleEvent* event, AEDesc* value);
// Changes the shortcut at the token's row (or its selection, 'selc'); the
// main Shortcuts window saves its list, and a renamed default shortcut stays
// the default.
OSErr SetShortcutProperty(const TokenRecord& token, const AEDesc* value);
// Changes one property of a record; errAENotModifiable for properties that
// cannot be set, -10006 when the texts would not fit the record.
OSErr SetShortcutRecordProperty(DescType property, const AEDesc* value, ShortcutRecord* record);

// The item record of a connection command on the shortcut, and the URL of
// the folder it is in (with name_is_url, the shortcut's own URL, which is
// also the item's name).
OSErr ItemForShortcutToken(const TokenRecord& token, std::string* url, bool name_is_url, item_rec* item);
// Every shortcut of a direct object, nested lists too; the first one gives
// the URL.
OSErr CollectShortcutItems(const AEDesc* direct, std::string* url, bool name_is_url, RecordList* names);

// The shortcut of that name in the 'cQWD' window named by the window's title.
OSErr MakeShortcutSpecifier(WindowRef window, const std::string& name, AEDesc* result);
// Recorders: each builds nothing while recording is off, and a failure only
// ends the recording of that one event.
OSErr RecordShortcutCreation(WindowRef window, const ShortcutRecord& record);
// value: a C string for 'pnam', 'pURL', 'pPwd', 'pUid', 'pHNm', 'pPth'; an
// OSType for 'pTyp' and 'pAut'; an SInt32 for 'pSiz' and 'pMod'; a UInt8
// for 'pEnc'. Other codes record nothing.
OSErr RecordShortcutPropertyChange(WindowRef window, const std::string& name, DescType property, const void* value);
OSErr RecordShortcutEdit(WindowRef window, const std::string& old_name, const ShortcutRecord& record);
OSErr RecordShortcutDelete(WindowRef window, const std::string& name);
