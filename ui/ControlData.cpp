/*
 * Passes strings and menus to and from controls as references, with the size of the reference, not
 * of the contents, as the byte count. The string view holds the CFString it last made or read in
 * one member, so a new one replaces it. The menu functions choose a tag by the control's kind,
 * then go through the menu view.
 */
#include "ui/ControlData.h"

#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "ui/CarbonStatus.h"
#include "ui/DataTag.h"
#include "ui/Event.h"

namespace Utilities {

// ---- Views -------------------------------------------------------------------------

void ControlDataTag<std::string>::Set(const std::string& value) {
  // Kept in the member so that the string is still alive during SetData.
  string_ = Whisper::MakeCFString(value);
  CFStringRef raw = string_.Get();
  control_.SetData(part_, tag_, sizeof raw, &raw);
}

CFStringRef ControlDataTag<std::string>::Read() {
  CFStringRef raw = nullptr;
  control_.GetData(part_, tag_, sizeof raw, &raw);
  if (raw != nullptr) string_ = Whisper::MCFObject<CFStringRef>(raw, true);  // the reader owns it
  return raw;
}

std::string ControlDataTag<std::string>::Get() {
  // The UTF-8 copy is made before the CFString is let go; a null reference throws here, while
  // IsNonNull returns false for it.
  std::string text = CFStringToUTF8(ThrowIfNil(Read()));
  string_ = Whisper::MCFObject<CFStringRef>();
  return text;
}

bool ControlDataTag<std::string>::IsNonNull() {
  // Checked first, so that a missing tag never reaches GetData through Read.
  if (!control_.HasData(part_, tag_)) return false;
  bool nonNull = Read() != nullptr;
  string_ = Whisper::MCFObject<CFStringRef>();
  return nonNull;
}

void ControlDataTag<MenuRef>::Set(const MenuRef& menu) const {
  ::MenuRef raw = menu.Get();
  control_.SetData(part_, tag_, sizeof raw, &raw);
}

MenuRef ControlDataTag<MenuRef>::Get() const {
  ::MenuRef raw = nullptr;
  control_.GetData(part_, tag_, sizeof raw, &raw);
  return MenuRef(raw);
}

// ---- Menus of pop-ups and bevel buttons --------------------------------------------

namespace {

ResType MenuTagOf(const ControlRef& control) {
  // Any kind other than Apple's bevel button gets the pop-up tag.
  return control.IsKind(ControlKind(kControlKindBevelButton)) ? ResType(kControlBevelButtonMenuRefTag)
                                                              : ResType(kControlPopupButtonMenuRefTag);
}

}  // namespace

MenuRef GetControlMenu(const ControlRef& control) {
  return ControlDataTag<MenuRef>(control, kControlEntireControl, MenuTagOf(control)).Get();
}

void SetControlMenu(const ControlRef& control, const MenuRef& menu) {
  ControlDataTag<MenuRef>(control, kControlEntireControl, MenuTagOf(control)).Set(menu);
}

}  // namespace Utilities
