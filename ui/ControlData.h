// Typed views of a control's data tags: each use names its tag and value
// type once, and the byte count follows from the type. Texts pass as
// UTF-8 std::string ("cfst", "pwcf"), menus as MenuRef ("mhan", "mhnd"),
// everything else as its own bytes ("sele", "vali", "fltr", "inde", "dflt").
#pragma once

#include "core/CFObject.h"
#include "ui/Control.h"
#include "ui/Menu.h"

#include <string>

namespace Utilities {

// The toolkit's own event: an edit field's text changed; posted to the
// field after each change once RemoveTextFilter has run.
constexpr UInt32 kTextChangedEventClass = FOUR_CHAR_CODE("UTLS");
constexpr UInt32 kTextChangedEventKind = 151;

template <class T>
class ControlDataTag {
 public:
  ControlDataTag(const ControlRef& control, ControlPartCode part, ResType tag)
      : control_(control), part_(part), tag_(tag) {}

  void Set(const T& value) const { control_.SetData(part_, tag_, sizeof(T), &value); }
  T Get() const {
    T value{};
    control_.GetData(part_, tag_, sizeof(T), &value);
    return value;
  }

 private:
  ControlRef control_;
  ControlPartCode part_;
  ResType tag_;
};

// The control keeps no reference to the text: the view releases the one
// CFString it made or read when it goes.
template <>
class ControlDataTag<std::string> {
 public:
  ControlDataTag(const ControlRef& control, ControlPartCode part, ResType tag)
      : control_(control), part_(part), tag_(tag) {}

  void Set(const std::string& value);
  std::string Get();
  // False when the control has no data of the tag, which is no error.
  bool IsNonNull();

 private:
  CFStringRef Read();

  ControlRef control_;
  ControlPartCode part_;
  ResType tag_;
  Whisper::MCFObject<CFStringRef> string_;
};

template <>
class ControlDataTag<MenuRef> {
 public:
  ControlDataTag(const ControlRef& control, ControlPartCode part, ResType tag)
      : control_(control), part_(part), tag_(tag) {}

  void Set(const MenuRef& menu) const;
  // Asserts that the control has a menu.
  MenuRef Get() const;

 private:
  ControlRef control_;
  ControlPartCode part_;
  ResType tag_;
};

// The menu of a pop-up ("mhan") or a bevel button ("mhnd"); the getter
// asserts that there is one.
MenuRef GetControlMenu(const ControlRef& control);
void SetControlMenu(const ControlRef& control, const MenuRef& menu);

}  // namespace Utilities
