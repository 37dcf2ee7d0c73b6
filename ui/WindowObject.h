// The object that owns a window (a transfer window's record, the shortcuts
// window...), found again from the window. The owner leaves its address in
// the window's reference constant together with its type, so a lookup with
// another type fails an assertion instead of yielding a wrong pointer.
#pragma once

#include "core/Assertions.h"
#include "ui/Window.h"

#include <typeinfo>

namespace Utilities {

void SetWindowObject(const WindowRef& window, void* object, const std::type_info& type);
// The window then leads to no object.
void ClearWindowObject(const WindowRef& window);
// Null when the window has no object; its type otherwise (null when the
// reference constant was set without one).
void* GetWindowObjectAddress(const WindowRef& window, const std::type_info** type);

template <class T>
void SetWindowObject(const WindowRef& window, T* object) {
  SetWindowObject(window, static_cast<void*>(object), typeid(T));
}

// Null for a window without an object.
template <class T>
T* GetWindowObject(const WindowRef& window) {
  const std::type_info* type = nullptr;
  void* object = GetWindowObjectAddress(window, &type);
  if (object == nullptr) return nullptr;
  QUOLT_ASSERT(type != nullptr && *type == typeid(T));
  return static_cast<T*>(object);
}

}  // namespace Utilities
