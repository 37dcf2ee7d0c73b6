// A line of text that never shows cut at its end: what does not fit in its
// label is left out in the middle, and the whole text is the label's tooltip.
#pragma once

class QLabel;
class QString;

namespace Utilities {

// Shows the text whole where it fits, else cut in the middle with an
// ellipsis and the whole text in the tooltip; fitted again whenever the
// label's width or font changes.
void ShowElidedText(QLabel* label, const QString& text);

}  // namespace Utilities
