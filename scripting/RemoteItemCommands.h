// The class handler of remote items and URLs: the object-model events
// answered at once (count, exists, get and set data, select) and the
// program's own commands, each turned into a connection command whose end
// answers the script.
#pragma once

#include "platform/AppleEvents/AEDispatch.h"
#include "platform/Files/Files.h"

#include <string>
#include <vector>

OSErr HandleRemoteItemEvent(const AppleEvent* event, AppleEvent* reply, AEEventClass event_class, AEEventID event_id,
                            const AEDesc* token, SInt32 extra);

// The formats ('UFmt', else 'TFmt' and 'BFmt'; 0 when absent) and the
// unique-name and resume switches of an upload; both switches: paramErr.
OSErr ReadUploadParameters(const AppleEvent* event, SInt16* text_format, SInt16* binary_format, Boolean* unique,
                           Boolean* resume);

// The local files of an upload's 'Itms'; none is errAEParamMissed.
OSErr ReadUploadItems(const AppleEvent* event, std::vector<FSSpec>* specs);
// The command that sent texts make: one "LIST" or "NLST" (with or without
// arguments) views the file list, one "SITE INDEX text" searches for the
// text (left in its place), anything else is sent as it is.
SInt32 SentCommandFor(std::vector<std::string>* texts);

// Installs the accessors of the item classes and their class handler.
OSErr InstallRemoteItemClasses();
