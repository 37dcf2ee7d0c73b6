// Views of the program's own classes. A class is registered under its class
// ID with a class procedure that answers the object events ('hiob':
// construct, initialize, destruct); nib windows then make its views by class
// ID (the "HIView" instruction). The view's Qt events reach the view's own
// event target as control events:
//   paint                      kEventControlDraw, the QPainter as 'cntx'
//   show, hide                 kEventControlVisibilityChanged
//   a child view added         kEventControlAddedSubControl ('csub')
//   a child view removed       kEventControlRemovingSubControl ('csub')
//   first polish               kEventControlApplyBackground
// and a child view's own paint reaches the child's target as
// kEventControlDraw (without a context: the child paints itself after).
// Control data set or read on the view arrives as kEventControlSetData and
// kEventControlGetData, a changed value as kEventControlValueFieldChanged.
#pragma once

#include "platform/HIToolbox/CarbonEvents.h"
#include "ui/CarbonStatus.h"
#include "ui/Control.h"
#include "ui/Event.h"
#include "ui/EventParameters.h"

#include <memory>

class QPainter;
class QWidget;

namespace Utilities {

// Features a view reports as it initialises ('cftr').
enum : UInt32 {
  kControlSupportsEmbedding = 1u << 1,
  kControlHasSpecialBackground = 1u << 7,
};

// The drawing context of a view's draw event is the painter of its paint
// event; null stays null.
CGContextRef ContextOfPainter(QPainter* painter);
QPainter* PainterOfContext(CGContextRef context);

namespace view_class {

using ClassProcedure = OSStatus (*)(EventHandlerCallRef, ::EventRef, void*);

// A new view of the class: construct, then initialize (the base
// initialisation when the class passes it on). Until it is put in its
// place, a hidden widget holds it, so that its record is a view's, not a
// window's. Throws when the class procedure fails.
QWidget* MakeView(const char* classID, ClassProcedure procedure);
// hiObjectClassExistsErr when the class ID is taken.
void Register(const char* classID, QWidget* (*maker)());
// What construct handed over, for a view of that class; else null.
void* Instance(const ControlRef& view, const char* classID);
// The raw instance parameter of construct and destruct.
void SetInstance(const EventRef& event, void* instance);
void* GetInstance(const EventRef& event);

template <const char* ClassID, ClassProcedure Procedure>
QWidget* Maker() {
  return MakeView(ClassID, Procedure);
}

}  // namespace view_class

// The class procedure of a view class View: construct makes the object
// (View(view) installs its bindings on the view's own target) and hands it
// over as the instance; initialize is passed on, so that the base class
// initialises; destruct deletes the object.
template <class View>
OSStatus ViewClassProcedure(EventHandlerCallRef, ::EventRef inEvent, void*) {
  EventRef event(inEvent);
  if (event.GetClass() != kEventClassHIObject) return eventNotHandledErr;
  switch (event.GetKind()) {
    case kEventHIObjectConstruct: {
      // Deleted, destructor and all, if anything fails before the hand-over.
      auto object = std::make_unique<View>(event.GetParameter<eventParamDirectObjectControl>());
      view_class::SetInstance(event, object.get());
      object.release();
      return noErr;
    }
    case kEventHIObjectInitialize: return eventNotHandledErr;
    case kEventHIObjectDestruct: delete static_cast<View*>(view_class::GetInstance(event)); return noErr;
  }
  return eventNotHandledErr;
}

// Registers View under View::kClassID; throws OSError when the ID is taken.
template <class View>
void RegisterViewClass() {
  view_class::Register(View::kClassID, &view_class::Maker<View::kClassID, &ViewClassProcedure<View>>);
}

// The object of a view of class View; null for a view of another class.
template <class View>
View* ViewInstance(const ControlRef& view) {
  return static_cast<View*>(view_class::Instance(view, View::kClassID));
}

// The features the view reported as it was initialised.
UInt32 GetViewFeatures(const ControlRef& view);

}  // namespace Utilities
