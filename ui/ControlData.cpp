#include "ui/ControlData.h"

#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "ui/CarbonStatus.h"
#include "ui/DataTag.h"
#include "ui/Event.h"

#include <map>

namespace Utilities {

// ---- Views -------------------------------------------------------------------------

void ControlDataTag<std::string>::Set(const std::string& value) {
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
  std::string text = CFStringToUTF8(ThrowIfNil(Read()));
  string_ = Whisper::MCFObject<CFStringRef>();
  return text;
}

bool ControlDataTag<std::string>::IsNonNull() {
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

// ---- The toolkit's text filter -----------------------------------------------------

namespace {

constexpr OSType kTextFilterFlagTag = FOUR_CHAR_CODE("VCEE");

struct PendingPost {
  ::ControlRef control;
  EventLoopTimerRef timer = nullptr;
};

// The posts not yet delivered, by field; a field that goes takes its own.
std::multimap<::ControlRef, PendingPost*>& PendingPosts() {
  static auto* posts = new std::multimap<::ControlRef, PendingPost*>;
  return *posts;
}

void Forget(PendingPost* post) {
  auto range = PendingPosts().equal_range(post->control);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == post) {
      PendingPosts().erase(it);
      break;
    }
  RemoveEventLoopTimer(post->timer);
  delete post;
}

void DeliverTextChanged(EventLoopTimerRef, void* data) {
  auto* post = static_cast<PendingPost*>(data);
  ::ControlRef raw = post->control;
  Forget(post);
  try {
    ControlRef control(raw);
    Event event = Event::Create(kTextChangedEventClass, kTextChangedEventKind);
    event.SetControl(control);
    control.SendEvent(event);
  } catch (...) {
    LogCurrentException();
  }
}

// After each change the user makes to the field.
void PostTextChanged(::ControlRef control) {
  auto* post = new PendingPost{control};
  OSStatus status = InstallEventLoopTimer(GetMainEventLoop(), 0, 0, DeliverTextChanged, post, &post->timer);
  if (status != noErr) {
    delete post;
    return;
  }
  PendingPosts().emplace(control, post);
}

void ForgetPendingPosts(::ControlRef control) {
  while (true) {
    auto found = PendingPosts().find(control);
    if (found == PendingPosts().end()) break;
    Forget(found->second);
  }
}

ControlKeyFilterResult PassEveryKey(::ControlRef, SInt16*, SInt16*, EventModifiers*) {
  return kControlKeyFilterPassKey;
}

}  // namespace

void ControlRef::RemoveTextFilter() const {
  ControlPropertyTag<bool> flag(*this, kToolkitPropertyCreator, kTextFilterFlagTag);
  if (flag.Get().value_or(false)) return;
  ControlDataTag<ControlEditTextValidationProcPtr>(*this, kControlEntireControl, kControlEditTextValidationProcTag)
      .Set(PostTextChanged);
  ControlDataTag<ControlKeyFilterProcPtr>(*this, kControlEntireControl, kControlEditTextKeyFilterTag).Set(PassEveryKey);
  ::ControlRef raw = mControl;
  AddDisposeAction([raw] { ForgetPendingPosts(raw); });
  flag.Set(true);
}

}  // namespace Utilities
