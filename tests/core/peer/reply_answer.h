// What a peer keeps of the answer to its request: the message's first field,
// and whether one came at all. The run loop stops as soon as it does.
#pragma once

#include "core/MessageFields.h"
#include "platform/CoreFoundation/CFMessagePort.h"
#include "platform/CoreFoundation/CFRunLoop.h"

#include <sstream>
#include <string>

inline std::string answer;
inline bool answered = false;

// The callback of the peer's reply port.
inline CFDataRef Reply(CFMessagePortRef, SInt32, CFDataRef data, void*) {
  std::istringstream stream(
      std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), size_t(CFDataGetLength(data))));
  try {
    answer = ReadMessageString(stream);
    answered = true;
  } catch (...) {
  }
  CFRunLoopStop(CFRunLoopGetMain());
  return nullptr;
}
