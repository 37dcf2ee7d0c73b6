#include "ui/WindowObject.h"

namespace Utilities {

namespace {

// The type of the object in the reference constant: the address of a
// type_info, which lives as long as the program and needs no freeing.
constexpr OSType kObjectTypeTag = FOUR_CHAR_CODE("WOTY");

WindowPropertyContainerPolicy TypeProperty(const WindowRef& window) {
  return WindowPropertyContainerPolicy(window, kToolkitPropertyCreator, kObjectTypeTag);
}

}  // namespace

void SetWindowObject(const WindowRef& window, void* object, const std::type_info& type) {
  const std::type_info* stored = &type;
  TypeProperty(window).Set(sizeof stored, &stored);
  SetWRefCon(window.Get(), object);
}

void ClearWindowObject(const WindowRef& window) {
  SetWRefCon(window.Get(), nullptr);
  TypeProperty(window).Remove();
}

void* GetWindowObjectAddress(const WindowRef& window, const std::type_info** type) {
  void* object = GetWRefCon(window.Get());
  *type = nullptr;
  if (object != nullptr && TypeProperty(window).Exists()) TypeProperty(window).Get(sizeof *type, type);
  return object;
}

}  // namespace Utilities
