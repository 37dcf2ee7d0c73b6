/*
 * Ties reference-counted records to Qt objects, so that a toolbar or an action can have a class ID
 * and event handlers. One map turns class IDs into makers, another finds the record of a Qt
 * object; records enter the second when constructed and leave it when either side dies. Creation
 * by class ID gives the caller a record that owns its object, while wrapping an existing object
 * gives a record that lives on the object's own reference.
 */
#include "platform/HIToolbox/HIObjects.h"

#include "platform/HIToolbox/HIToolboxObjects.h"

#include <QAction>
#include <QObject>
#include <QPointer>
#include <QToolBar>

#include <map>
#include <string>
#include <unordered_map>

namespace {

CFTypeID HIObjectType() {
  static const CFTypeID id = QuoltRegisterCFType("HIObject");
  return id;
}

std::map<std::string, QuoltHIObjectMaker>& Classes() {
  static std::map<std::string, QuoltHIObjectMaker> classes = {
      {kHIToolbarClassID, [] { return static_cast<QObject*>(new QToolBar); }},
      {kHIToolbarItemClassID, [] { return static_cast<QObject*>(new QAction); }},
  };
  return classes;
}

std::unordered_map<const QObject*, HIObjectRef>& ObjectsOfQt() {
  static std::unordered_map<const QObject*, HIObjectRef> map;
  return map;
}

bool IsHIObject(CFTypeRef cf) { return cf != nullptr && CFGetTypeID(cf) == HIObjectType(); }

}  // namespace

struct OpaqueHIObjectRef : QuoltCFObject {
  OpaqueHIObjectRef(QObject* o, std::string id, bool own)
      : QuoltCFObject(HIObjectType()), target(TargetKind::Object, this), object(o), classID(std::move(id)), owned(own) {
    ObjectsOfQt()[o] = this;
    // Whoever deletes the Qt object: the record stops naming it, and a
    // record that the object carried goes with it.
    destroyed = QObject::connect(o, &QObject::destroyed, [this, o] {
      auto found = ObjectsOfQt().find(o);
      // The captured pointer serves as the key because the QPointer is already null when destroyed
      // is emitted. The entry goes only if it still names this record.
      if (found != ObjectsOfQt().end() && found->second == this) ObjectsOfQt().erase(found);
      // Drops the object's reference; if someone else retained the record, it lives on with a null
      // object.
      if (!owned) CFRelease(this);
    });
  }

  // The destruct event goes out first, while the handlers, the map entry and any remaining Qt
  // object are still there for a handler to use.
  ~OpaqueHIObjectRef() override {
    EventRef event = nullptr;
    CreateEvent(nullptr, kEventClassHIObject, kEventHIObjectDestruct, GetCurrentEventTime(), kEventAttributeNone,
                &event);
    // An exception leaving a destructor would end the program, so it stops here.
    try {
      hitoolbox::SendToTargetOnly(event, &target);
    } catch (...) {
      hitoolbox::ReportEscapedException("an object's destruction handler");
    }
    ReleaseEvent(event);
    hitoolbox::ForgetTarget(&target);
    if (QObject* o = object.data()) {
      // Must precede the delete, which would otherwise run the lambda on this dying record; an
      // object that outlives the record must not call it later either.
      QObject::disconnect(destroyed);
      ObjectsOfQt().erase(o);
      // A toolbar given to a window belongs to the window from then on.
      if (owned && o->parent() == nullptr) delete o;
    }
  }

  OpaqueEventTargetRef target;
  QPointer<QObject> object;
  std::string classID;
  // Made by HIObjectCreate: the caller's reference keeps the record, and the
  // record the object. Otherwise the object keeps the record.
  bool owned;
  QMetaObject::Connection destroyed;
};

OSStatus HIObjectCreate(CFStringRef inClassID, EventRef, HIObjectRef* outObject) {
  if (inClassID == nullptr || outObject == nullptr) return paramErr;
  std::string id = QuoltCFStringToUTF8(inClassID);
  auto found = Classes().find(id);
  if (found == Classes().end()) return paramErr;
  // Qt allows no widget, such as a QToolBar, before the application object exists.
  hitoolbox::EnsureApplication();
  QObject* object = found->second();
  if (object == nullptr) return memFullErr;
  *outObject = new OpaqueHIObjectRef(object, id, true);
  return noErr;
}

EventTargetRef HIObjectGetEventTarget(HIObjectRef inObject) {
  return IsHIObject(inObject) ? &inObject->target : nullptr;
}

OSStatus HIObjectCopyClassID(HIObjectRef inObject, CFStringRef* outClassID) {
  if (!IsHIObject(inObject) || outClassID == nullptr) return paramErr;
  *outClassID = CFStringCreateWithCString(nullptr, inObject->classID.c_str(), kCFStringEncodingUTF8);
  return *outClassID ? noErr : memFullErr;
}

Boolean HIObjectIsOfClass(HIObjectRef inObject, CFStringRef inObjectClassID) {
  return IsHIObject(inObject) && inObjectClassID != nullptr &&
         inObject->classID == QuoltCFStringToUTF8(inObjectClassID);
}

OSStatus QuoltRegisterHIObjectClass(const char* classID, QuoltHIObjectMaker maker) {
  if (classID == nullptr || maker == nullptr) return paramErr;
  // try_emplace leaves an existing maker untouched, so the first registration of an ID stays.
  return Classes().try_emplace(classID, maker).second ? OSStatus(noErr) : OSStatus(hiObjectClassExistsErr);
}

QObject* QuoltQObjectOfHIObject(HIObjectRef object) { return IsHIObject(object) ? object->object.data() : nullptr; }

HIObjectRef QuoltHIObjectFromQObject(QObject* object, const char* classID) {
  if (object == nullptr) return nullptr;
  auto found = ObjectsOfQt().find(object);
  // Returned without an added retain, and under its first class ID even if classID now differs.
  if (found != ObjectsOfQt().end()) return found->second;
  return new OpaqueHIObjectRef(object, classID, false);
}
