// HIObjects: toolbox objects that are not windows, controls or menus (a
// toolbar, a toolbar item), each a Core Foundation object (CFRetain and
// CFRelease) with an event target of its own and a Qt object behind it.
// Objects are made by class ID from a registry of the classes this
// substitute knows.
#pragma once

#include "platform/HIToolbox/CarbonEvents.h"

class QObject;

enum : OSStatus {
  hiObjectClassExistsErr = -22080,
};

// The classes known from the start.
#define kHIToolbarClassID "com.apple.hitoolbar"
#define kHIToolbarItemClassID "com.apple.hitoolbaritem"

// A new object of the class, owned by the caller. The initialization event
// is not used (pass null). paramErr for a class nobody registered.
OSStatus HIObjectCreate(CFStringRef inClassID, EventRef inConstructData, HIObjectRef* outObject);
EventTargetRef HIObjectGetEventTarget(HIObjectRef inObject);
OSStatus HIObjectCopyClassID(HIObjectRef inObject, CFStringRef* outClassID);
Boolean HIObjectIsOfClass(HIObjectRef inObject, CFStringRef inObjectClassID);

// Of this substitute: a class is a maker of its Qt object, which belongs to
// the HIObject until someone else takes it as a child. hiObjectClassExistsErr
// when the class ID is taken.
typedef QObject* (*QuoltHIObjectMaker)();
OSStatus QuoltRegisterHIObjectClass(const char* classID, QuoltHIObjectMaker maker);
// The Qt object behind an HIObject; null once it is gone.
QObject* QuoltQObjectOfHIObject(HIObjectRef object);
// The HIObject of a Qt object made elsewhere (a window's toolbar from its
// file): made on first use under the class ID, it goes with the Qt object.
// Null for a null object.
HIObjectRef QuoltHIObjectFromQObject(QObject* object, const char* classID);
