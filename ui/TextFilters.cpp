#include "ui/TextFilters.h"

#include "core/ErrorHandling.h"
#include "ui/CarbonStatus.h"
#include "ui/ControlData.h"
#include "ui/DataTag.h"
#include "ui/EventHandlers.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

namespace Utilities {

namespace {

constexpr OSType kTextFilterProcsTag = FOUR_CHAR_CODE("VCEE");

void PostTextChangedFor(::ControlRef control) {
  try {
    ControlRef(control).PostTextChanged();
  } catch (...) {
    LogCurrentException();
  }
}

// The platform calls it after every change the user makes, typed keys
// included, so the key filter needs no post of its own: it would only run
// each filter twice per key.
void ValidateText(::ControlRef control) { PostTextChangedFor(control); }

ControlKeyFilterResult PassEveryKey(::ControlRef, SInt16*, SInt16*, EventModifiers*) {
  return kControlKeyFilterPassKey;
}

// Selections count UTF-16 units, texts are UTF-8: the byte offset of the
// unit offset, or of the text's end.
size_t ByteOffset(const std::string& text, int units) {
  size_t at = 0;
  while (at < text.size() && units > 0) {
    unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    units -= length == 4 ? 2 : 1;
    at = std::min(text.size(), at + length);
  }
  return at;
}

// The character ending at the unit offset, and how many units it took.
int EraseBefore(std::string& text, int units) {
  size_t end = ByteOffset(text, units);
  size_t begin = end;
  while (begin > 0) {
    --begin;
    if ((static_cast<unsigned char>(text[begin]) & 0xC0) != 0x80) break;
  }
  text.erase(begin, end - begin);
  return end - begin == 4 ? 2 : 1;
}

// A decimal number at the start (white space first is skipped), and whether
// only white space follows it.
bool ReadNumber(const std::string& text, long& number, bool& onlyWhiteSpaceAfter) {
  std::istringstream in(text);
  if (!(in >> number)) return false;
  in >> std::ws;
  onlyWhiteSpaceAfter = in.peek() == std::char_traits<char>::eof();
  return true;
}

bool HasOnlyOctalDigits(long number) {
  for (; number > 0; number /= 10)
    if (number % 10 > 7) return false;
  return true;
}

std::string FilterNumber(const std::string& input, ControlEditTextSelectionRec& selection, long minimum, long maximum,
                         bool octal) {
  std::string text = input;
  while (true) {
    long number = 0;
    bool onlyWhiteSpaceAfter = false;
    if (!ReadNumber(text, number, onlyWhiteSpaceAfter)) return "";
    if (number >= minimum && number <= maximum && onlyWhiteSpaceAfter && (!octal || HasOnlyOctalDigits(number)))
      return text;
    if (selection.selStart <= 0) return input;
    int units = EraseBefore(text, selection.selStart);
    selection.selStart = SInt16(selection.selStart - units);
    selection.selEnd = SInt16(std::max<int>(selection.selStart, selection.selEnd - units));
  }
}

}  // namespace

TextFilter IntegerTextFilter(long minimum, long maximum) {
  return [minimum, maximum](const std::string& text, ControlEditTextSelectionRec& selection) {
    return FilterNumber(text, selection, minimum, maximum, false);
  };
}

TextFilter OctalTextFilter(long minimum, long maximum) {
  return [minimum, maximum](const std::string& text, ControlEditTextSelectionRec& selection) {
    return FilterNumber(text, selection, minimum, maximum, true);
  };
}

void ControlRef::InstallTextFilterProcs() const {
  ControlPropertyTag<bool> installed(*this, kToolkitPropertyCreator, kTextFilterProcsTag);
  if (installed.Get().value_or(false)) return;
  ControlDataTag<ControlEditTextValidationProcPtr>(*this, kControlEntireControl, kControlEditTextValidationProcTag)
      .Set(ValidateText);
  ControlDataTag<ControlKeyFilterProcPtr>(*this, kControlEntireControl, kControlEditTextKeyFilterTag).Set(PassEveryKey);
  installed.Set(true);
}

void ControlRef::PostTextChanged() const {
  ::EventRef raw = nullptr;
  ThrowIfOSStatus(CreateEvent(nullptr, kEventClassToolkit, kEventToolkitTextChanged, GetCurrentEventTime(),
                              kEventAttributeUserEvent, &raw));
  Event event(raw);
  event.SetParameter<eventParamPostTarget>(*this);
  event.SetParameter<eventParamControlRef>(*this);
  // Handlers of the toolkit's event take the field as its direct object.
  event.SetControl(*this);
  PostEventToQueue(GetMainEventQueue(), event, kEventPriorityHigh);
}

void ControlRef::SetTextFilter(const TextFilter& filter) const {
  InstallTextFilterProcs();
  InstallTypedEventHandler<kEventClassToolkit, kEventToolkitTextChanged>(*this, [filter](ControlRef field) {
    std::string text = field.GetText();
    auto selection =
        ControlDataTag<ControlEditTextSelectionRec>(field, kControlEntireControl, kControlEditTextSelectionTag).Get();
    std::string kept = filter(text, selection);
    if (kept == text) return false;  // the older filters have their say
    field.SetText(kept);
    field.SetTextSelection(selection.selStart, selection.selEnd, true);
    return true;
  });
}

EventQueue GetMainEventQueue() { return EventQueue(::GetMainEventQueue()); }

void PostEventToQueue(const EventQueue& queue, const EventRef& event, EventPriority priority) {
  ThrowIfOSStatus(::PostEventToQueue(queue.Get(), event.Get(), priority));
}

}  // namespace Utilities
