// Edit fields that keep only what their filter allows: the field posts the
// toolkit's text-changed event after every change, and the filters run when
// the event loop dispatches it, once the field's own editing is complete.
#pragma once

#include "platform/HIToolbox/CarbonEvents.h"
#include "ui/Control.h"
#include "ui/Event.h"

namespace Utilities {

// Whole numbers in [minimum, maximum]: a typed character that makes the
// text invalid goes again and the caret stays where it was.
TextFilter IntegerTextFilter(long minimum, long maximum);
// The same, with octal digits only (permissions).
TextFilter OctalTextFilter(long minimum, long maximum);

class EventQueue {
 public:
  explicit EventQueue(::EventQueueRef queue) : queue_(queue) {}
  ::EventQueueRef Get() const { return queue_; }

 private:
  ::EventQueueRef queue_;
};

EventQueue GetMainEventQueue();
void PostEventToQueue(const EventQueue& queue, const EventRef& event, EventPriority priority);

}  // namespace Utilities
