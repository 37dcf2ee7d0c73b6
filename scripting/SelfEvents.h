// Events the application sends itself so that a recording script editor
// writes the script line of what the user did; they are never executed.
#pragma once

#include "platform/AppleEvents/AEDispatch.h"

// Recording needs an Apple Event Manager of 1.1 or later and object support.
extern long apple_event_manager_version;
extern bool has_object_support;
Boolean CanRecord();

OSErr PutParam(AppleEvent* event, AEKeyword keyword, const AEDesc* desc);
OSErr SendEventForRecording(const AppleEvent* event);

OSErr CreateSelfEvent(AEEventClass event_class, AEEventID event_id, AppleEvent* event);
OSErr CreateSelfEventWithObject(AEEventClass event_class, AEEventID event_id, const AEDesc* object, AppleEvent* event);
OSErr CreateSelfEvent1Param(AEEventClass event_class, AEEventID event_id, const AEDesc* object, AEKeyword k1,
                            const AEDesc* v1, AppleEvent* event);
OSErr CreateSelfEvent2Params(AEEventClass event_class, AEEventID event_id, const AEDesc* object, AEKeyword k1,
                             const AEDesc* v1, AEKeyword k2, const AEDesc* v2, AppleEvent* event);
OSErr CreateMakeNewEvent(DescType new_class, const AEDesc* location, const AEDesc* data, const AEDesc* properties,
                         AppleEvent* event);
OSErr CreateSetDataEvent(const AEDesc* object, const AEDesc* data, AppleEvent* event);

OSErr RecordEvent(AEEventClass event_class, AEEventID event_id, const AEDesc* object);
OSErr RecordEvent1Param(AEEventClass event_class, AEEventID event_id, const AEDesc* object, AEKeyword k1,
                        const AEDesc* v1);
OSErr RecordEvent2Params(AEEventClass event_class, AEEventID event_id, const AEDesc* object, AEKeyword k1,
                         const AEDesc* v1, AEKeyword k2, const AEDesc* v2);
OSErr RecordMakeNew(DescType new_class, const AEDesc* location, const AEDesc* data, const AEDesc* properties);
OSErr RecordSetData(const AEDesc* object, const AEDesc* data);

// An 'odoc' of the file, and a 'GURL' of the URL with any password taken
// out.
void RecordOpenDocument(const FSSpec& spec);
void RecordOpenURL(const char* url);
