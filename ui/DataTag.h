// Typed values of windows, controls and menu items under (creator, tag).
// Plain values (numbers, codes, references, rectangles) are kept as their
// own bytes; every other type as a heap copy that the slot owns: the
// container holds the copy's address with its type, and the copy is freed
// by the next Set, by Remove, or when the container goes.
#pragma once

#include "core/Assertions.h"
#include "ui/Control.h"
#include "ui/Menu.h"
#include "ui/Window.h"

#include <functional>
#include <optional>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace Utilities {

// The application's own creator; the toolkit's is kToolkitPropertyCreator.
constexpr OSType kApplicationPropertyCreator = FOUR_CHAR_CODE("QuLT");

template <class T>
struct IsPlainDataTagValue : std::bool_constant<std::is_scalar_v<T>> {};
template <>
struct IsPlainDataTagValue<Rect> : std::true_type {};

// What a container holds for a heap value: a full pointer and the type it
// points to, so that a slot of another type never reads it as its own.
struct HeapDataTagCell {
  void* object;
  const std::type_info* type;
};

template <class T, bool Plain = IsPlainDataTagValue<T>::value>
struct DataTagStoragePolicy;

template <class T>
struct DataTagStoragePolicy<T, true> {
  static constexpr bool kHeap = false;
};

template <class T>
struct DataTagStoragePolicy<T, false> {
  static constexpr bool kHeap = true;
  static T* NewCopy(const T& value) { return new T(value); }
  static void Delete(T* copy) { delete copy; }

  template <class Container>
  static T* Stored(const Container& container) {
    HeapDataTagCell cell{nullptr, nullptr};
    container.Get(sizeof cell, &cell);
    QUOLT_ASSERT(cell.type != nullptr && *cell.type == typeid(T));
    return static_cast<T*>(cell.object);
  }
};

template <class Container, class T>
class DataTag {
 public:
  using Storage = DataTagStoragePolicy<T>;

  // The container's own arguments: (window or control, creator, tag), or a
  // menu item.
  template <class First, class... Rest, class = std::enable_if_t<!std::is_same_v<std::decay_t<First>, DataTag>>>
  explicit DataTag(First&& first, Rest&&... rest)
      : container_(std::forward<First>(first), std::forward<Rest>(rest)...) {}

  bool Exists() const { return container_.Exists(); }

  void Set(const T& value) const {
    if constexpr (!Storage::kHeap) {
      container_.Set(sizeof(T), &value);
    } else {
      bool had = Exists();
      if (had) Free();
      T* copy = Storage::NewCopy(value);
      try {
        // One dispose action per slot is enough: it frees whatever the slot
        // holds when it runs. An earlier value means one is registered.
        if (!had) {
          DataTag self = *this;
          container_.AddDisposeAction([self] { self.Remove(); });
        }
        HeapDataTagCell cell{copy, &typeid(T)};
        container_.Set(sizeof cell, &cell);
      } catch (...) {
        Storage::Delete(copy);
        throw;
      }
    }
  }

  // Empty when nothing is stored; else a copy of the value.
  std::optional<T> Get() const {
    if (!Exists()) return std::nullopt;
    return GetValue();
  }

  // Fails in the container when nothing is stored.
  T GetValue() const {
    if constexpr (!Storage::kHeap) {
      T value{};
      container_.Get(sizeof(T), &value);
      return value;
    } else {
      return T(*Storage::Stored(container_));
    }
  }

  // Nothing happens when nothing is stored.
  void Remove() const {
    if constexpr (!Storage::kHeap) {
      container_.Remove();
    } else if (Exists()) {
      Free();
    }
  }

 private:
  void Free() const {
    T* stored = Storage::Stored(container_);
    container_.Remove();
    Storage::Delete(stored);
  }

  Container container_;
};

// A menu item's value: plain values as item properties, others in the item
// storage.
template <OSType Creator, OSType Tag, class T>
class MenuItemPropertyContainerPolicy {
  using Location = std::conditional_t<IsPlainDataTagValue<T>::value, MenuItemProperty, MenuItemExternalProperty>;

 public:
  explicit MenuItemPropertyContainerPolicy(const MenuItemRef& item) : location_(item, Creator, Tag) {}
  void Set(ByteCount size, const void* data) const { location_.Set(size, data); }
  void Get(ByteCount size, void* buffer) const { location_.Get(size, buffer); }
  void Remove() const { location_.Remove(); }
  bool Exists() const { return location_.Exists(); }
  void AddDisposeAction(const std::function<void()>& action) const { location_.AddDisposeAction(action); }

 private:
  Location location_;
};

template <class T>
using WindowPropertyTag = DataTag<WindowPropertyContainerPolicy, T>;
template <class T>
using ControlPropertyTag = DataTag<ControlPropertyContainerPolicy, T>;
template <OSType Creator, OSType Tag, class T>
using MenuItemPropertyTag = DataTag<MenuItemPropertyContainerPolicy<Creator, Tag, T>, T>;

}  // namespace Utilities
