// The events the running program takes from other processes, by class and
// ID, so that quolt-script refuses a misspelt one before anything is sent.
#pragma once

#include "platform/CoreFoundation/MacTypes.h"

#include <vector>

struct ScriptEventClass {
  FourCharCode event_class;
  std::vector<FourCharCode> ids;
};

const std::vector<ScriptEventClass>& script_event_classes();
bool is_script_event_class(FourCharCode event_class);
bool is_script_event(FourCharCode event_class, FourCharCode event_id);
