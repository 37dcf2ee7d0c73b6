#include "ui/TextWindow.h"

#include "core/CFObject.h"
#include "core/TextEncodings.h"
#include "ui/CarbonStatus.h"
#include "ui/Control.h"
#include "ui/IBNib.h"

namespace {

const Utilities::ControlID kTextViewID(1);

::WindowRef CreateTextWindow() { return IBNib("Text Window").CreateWindow("Window").Release().Get(); }

}  // namespace

TextWindowRef::TextWindowRef(::WindowRef window) : Utilities::WindowRef(window) {}

TXNObject TextWindowRef::Text() const {
  TXNObject text = HITextViewGetTXNObject(GetControlByID(kTextViewID).Get());
  if (text == nullptr) ThrowWithReport(OSError(kTXNInvalidTXNObjectErr));
  return text;
}

void TextWindowRef::AppendText(const char* data, size_t length) const {
  TXNObject text = Text();
  if (IsCompleteUTF8(data, length) && !IsASCII(data, length)) {
    std::string units = UTF8ToUTF16String(std::string(data, length));
    Utilities::ThrowIfOSStatus(
        TXNSetData(text, kTXNUnicodeTextData, units.data(), units.size(), kTXNEndOffset, kTXNEndOffset));
  } else {
    Utilities::ThrowIfOSStatus(TXNSetData(text, kTXNTextData, data, length, kTXNEndOffset, kTXNEndOffset));
  }
}

void TextWindowRef::SetSelection(TXNOffset start, TXNOffset end) const {
  Utilities::ThrowIfOSStatus(TXNSetSelection(Text(), start, end));
}

void TextWindowRef::ShowSelection() const { TXNShowSelection(Text(), true); }

bool TextWindowRef::IsSelectionEmpty() const { return TXNIsSelectionEmpty(Text()); }

std::pair<TXNOffset, TXNOffset> TextWindowRef::Find(const std::string& text, TXNOffset start, TXNOffset end,
                                                    bool caseSensitive, bool wholeWord) const {
  std::string units = UTF8ToUTF16String(text);
  TXNMatchOptions options =
      (caseSensitive ? 0u : UInt32(kTXNIgnoreCaseMask)) | (wholeWord ? UInt32(kTXNEntireWordMask) : 0u);
  TXNOffset foundStart = kTXNEndOffset, foundEnd = kTXNEndOffset;
  Utilities::ThrowIfOSStatus(TXNFind(Text(), reinterpret_cast<const UniChar*>(units.data()), units.size() / 2, options,
                                     start, end, &foundStart, &foundEnd));
  return {foundStart, foundEnd};
}

TXNOffset TextWindowRef::GetTextLength() const { return TXNOffset(TXNDataSize(Text()) / 2); }

void TextWindowRef::DeleteRange(TXNOffset start, TXNOffset end) const {
  Utilities::ThrowIfOSStatus(TXNSetData(Text(), kTXNUnicodeTextData, nullptr, 0, start, end));
}

TextWindowBase::TextWindowBase(const std::string& title, bool hiddenUntilText)
    : window_(CreateTextWindow()), hiddenUntilText_(hiddenUntilText) {
  window_.SetTitle(title);
}
