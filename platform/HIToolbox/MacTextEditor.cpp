/*
 * Carries out the text object calls on Qt's plain-text editor widget. A text object is the view's
 * own control reference under another type, so each call first turns it back into the widget and
 * gives an error, zero or an empty result when the view is gone. Offsets are then cut to the
 * document's length, and the work goes through a text cursor, a plain copy of the text or the
 * scroll bar. Text, selection, font and tab stop live in the widget and its document; no second
 * copy is kept here.
 */
#include "platform/HIToolbox/MacTextEditor.h"

#include "platform/HIToolbox/HIToolboxObjects.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace {

// A text object is the editor widget of a live view; the record of the view
// tells whether it still lives.
QPlainTextEdit* EditorOf(TXNObject object) {
  // The cast alone reads no memory. The liveness test must come before control->widget is touched,
  // since callers may hold the object longer than the view lives.
  auto control = reinterpret_cast<ControlRef>(object);
  if (!hitoolbox::IsLiveControl(control)) return nullptr;
  return qobject_cast<QPlainTextEdit*>(control->widget);
}

// Qt counts the closing paragraph separator too: "abc" has a characterCount of 4 and a length of
// 3, an empty document 1 and 0.
int Length(QPlainTextEdit* editor) { return std::max(0, editor->document()->characterCount() - 1); }

// The comparison is made unsigned, before narrowing to int, so kTXNEndOffset and even 0xFFFFFFFF
// become the text's length and not a negative position.
int Clamp(QPlainTextEdit* editor, TXNOffset offset) {
  return int(std::min<TXNOffset>(offset, TXNOffset(Length(editor))));
}

// Qt keeps line ends as paragraph separators; the program sees line feeds.
QString PlainText(QPlainTextEdit* editor) { return editor->document()->toPlainText(); }

}  // namespace

TXNObject HITextViewGetTXNObject(HIViewRef inTextView) {
  if (!hitoolbox::IsLiveControl(inTextView) || qobject_cast<QPlainTextEdit*>(inTextView->widget) == nullptr)
    return nullptr;
  return reinterpret_cast<TXNObject>(inTextView);
}

OSStatus TXNSetData(TXNObject iTXNObject, TXNDataType iDataType, const void* iDataPtr, ByteCount iDataSize,
                    TXNOffset iStartOffset, TXNOffset iEndOffset) {
  QPlainTextEdit* editor = EditorOf(iTXNObject);
  if (editor == nullptr) return kTXNInvalidTXNObjectErr;
  // No data with a size of 0 is allowed: it deletes the range.
  if (iDataPtr == nullptr && iDataSize != 0) return paramErr;
  QString text;
  if (iDataType == kTXNUnicodeTextData) {
    // An odd byte count would split a UTF-16 unit.
    if (iDataSize % 2 != 0) return paramErr;
    text = QString(reinterpret_cast<const QChar*>(iDataPtr), qsizetype(iDataSize / 2));
  } else if (iDataType == kTXNTextData &&
             std::all_of(static_cast<const UInt8*>(iDataPtr), static_cast<const UInt8*>(iDataPtr) + iDataSize,
                         [](UInt8 byte) { return byte < 0x80; })) {
    // ASCII reads the same in Mac Roman: the transcript's lines mostly are.
    text = QString::fromLatin1(static_cast<const char*>(iDataPtr), qsizetype(iDataSize));
  } else if (iDataType == kTXNTextData) {
    CFStringRef string = CFStringCreateWithBytes(nullptr, static_cast<const UInt8*>(iDataPtr), CFIndex(iDataSize),
                                                 kCFStringEncodingMacRoman, false);
    if (string == nullptr) return paramErr;
    text = QString::fromStdString(QuoltCFStringToUTF8(string));
    // The created string is ours to release, once its characters are copied into text.
    CFRelease(string);
  } else {
    return paramErr;
  }
  int start = Clamp(editor, iStartOffset), end = Clamp(editor, iEndOffset);
  // The order is tested after clamping: in a text of 100 units, 500 to 400 becomes 100 to 100 and
  // appends, while 50 to 40 is refused.
  if (start > end) return paramErr;
  // The text engine offers no undo, so the document keeps no record of
  // edits for one: a transcript's record held every line it was ever given,
  // long after its cut had dropped them from the text.
  editor->document()->setUndoRedoEnabled(false);
  // An edit through a cursor of its own leaves the user's selection on its text.
  QTextCursor cursor(editor->document());
  cursor.setPosition(start);
  // Keeping the anchor selects the range, which insertText then replaces: X over 2 to 4 of
  // "abcdef" gives "abXef". Equal offsets only insert.
  cursor.setPosition(end, QTextCursor::KeepAnchor);
  cursor.insertText(text);
  return noErr;
}

ByteCount TXNDataSize(TXNObject iTXNObject) {
  QPlainTextEdit* editor = EditorOf(iTXNObject);
  return editor == nullptr ? 0 : ByteCount(Length(editor)) * 2;
}

void TXNGetSelection(TXNObject iTXNObject, TXNOffset* oStartOffset, TXNOffset* oEndOffset) {
  QPlainTextEdit* editor = EditorOf(iTXNObject);
  QTextCursor cursor = editor != nullptr ? editor->textCursor() : QTextCursor();
  // selectionStart is the lower offset whichever way the user dragged; without a selection both
  // results are the caret's position.
  if (oStartOffset != nullptr) *oStartOffset = editor != nullptr ? TXNOffset(cursor.selectionStart()) : 0;
  if (oEndOffset != nullptr) *oEndOffset = editor != nullptr ? TXNOffset(cursor.selectionEnd()) : 0;
}

OSStatus TXNSetSelection(TXNObject iTXNObject, TXNOffset iStartOffset, TXNOffset iEndOffset) {
  QPlainTextEdit* editor = EditorOf(iTXNObject);
  if (editor == nullptr) return kTXNInvalidTXNObjectErr;
  QTextCursor cursor = editor->textCursor();
  cursor.setPosition(Clamp(editor, iStartOffset));
  // The order is not checked: the first offset becomes the anchor and the second the caret, so 8
  // to 3 is accepted and TXNGetSelection reads it back as 3 to 8.
  cursor.setPosition(Clamp(editor, iEndOffset), QTextCursor::KeepAnchor);
  editor->setTextCursor(cursor);
  return noErr;
}

Boolean TXNIsSelectionEmpty(TXNObject iTXNObject) {
  QPlainTextEdit* editor = EditorOf(iTXNObject);
  return editor == nullptr || !editor->textCursor().hasSelection();
}

void TXNShowSelection(TXNObject iTXNObject, Boolean iShowEnd) {
  QPlainTextEdit* editor = EditorOf(iTXNObject);
  if (editor == nullptr) return;
  QTextCursor cursor = editor->textCursor();
  QTextCursor shown(editor->document());
  shown.setPosition(iShowEnd ? cursor.selectionEnd() : cursor.selectionStart());
  QTextCursor kept = editor->textCursor();
  // ensureCursorVisible follows the editor's own cursor, so a bare cursor at the wanted end takes
  // its place for a moment, and the user's selection is then put back.
  editor->setTextCursor(shown);
  editor->ensureCursorVisible();
  editor->setTextCursor(kept);
}

OSStatus TXNFind(TXNObject iTXNObject, const UniChar* iText, UniCharCount iLength, TXNMatchOptions iOptions,
                 TXNOffset iStartSearchOffset, TXNOffset iEndSearchOffset, TXNOffset* oStartMatchOffset,
                 TXNOffset* oEndMatchOffset) {
  QPlainTextEdit* editor = EditorOf(iTXNObject);
  if (editor == nullptr) return kTXNInvalidTXNObjectErr;
  if (iText == nullptr || oStartMatchOffset == nullptr || oEndMatchOffset == nullptr) return paramErr;
  *oStartMatchOffset = *oEndMatchOffset = kTXNEndOffset;
  QString pattern(reinterpret_cast<const QChar*>(iText), qsizetype(iLength));
  // Each line end is one unit here as in the document, so an index into this copy serves as an
  // offset.
  QString text = PlainText(editor);
  int start = Clamp(editor, iStartSearchOffset), end = Clamp(editor, iEndSearchOffset);
  Qt::CaseSensitivity sensitivity = (iOptions & kTXNIgnoreCaseMask) ? Qt::CaseInsensitive : Qt::CaseSensitive;
  // A match that runs past the end stops the search, as later ones would end later still. Stepping
  // by one unit also tries overlapping matches.
  for (qsizetype at = text.indexOf(pattern, start, sensitivity); at >= 0 && at + pattern.size() <= end;
       at = text.indexOf(pattern, at + 1, sensitivity)) {
    if (iOptions & kTXNEntireWordMask) {
      // Neighbours come from the whole text, so a range that starts inside a word makes no word
      // edge. "on" in "one on" is refused at 0 and found at 4. An underscore counts as an edge.
      bool wordBefore = at > 0 && text[at - 1].isLetterOrNumber();
      bool wordAfter = at + pattern.size() < text.size() && text[at + pattern.size()].isLetterOrNumber();
      if (wordBefore || wordAfter) continue;
    }
    *oStartMatchOffset = TXNOffset(at);
    *oEndMatchOffset = TXNOffset(at + pattern.size());
    break;
  }
  // No match is still noErr: callers must look for kTXNEndOffset in the results.
  return noErr;
}

OSStatus QuoltTXNGetText(TXNObject iTXNObject, TXNOffset iStartOffset, TXNOffset iEndOffset, std::string* oText) {
  QPlainTextEdit* editor = EditorOf(iTXNObject);
  if (editor == nullptr) return kTXNInvalidTXNObjectErr;
  if (oText == nullptr) return paramErr;
  int start = Clamp(editor, iStartOffset), end = Clamp(editor, iEndOffset);
  if (start > end) return paramErr;
  // Offsets count UTF-16 units, not bytes of the result: one "é" is one unit but two UTF-8 bytes.
  QString text = PlainText(editor).mid(start, end - start);
  *oText = text.toStdString();
  return noErr;
}

OSStatus TXNScroll(TXNObject iTXNObject, TXNScrollUnit iVerticalScrollUnit, TXNScrollUnit, SInt32* ioVerticalDelta,
                   SInt32*) {
  QPlainTextEdit* editor = EditorOf(iTXNObject);
  if (editor == nullptr) return kTXNInvalidTXNObjectErr;
  if (ioVerticalDelta == nullptr) return paramErr;
  QScrollBar* bar = editor->verticalScrollBar();
  SInt32 delta = *ioVerticalDelta;
  // The scroll bar of a plain-text editor counts lines; a view is a page step.
  qint64 steps = 0;
  switch (iVerticalScrollUnit) {
    case kTXNScrollUnitsInPixels: {
      // At least 1, so that the division below never meets a zero line height.
      double line = std::max(1.0, double(editor->fontMetrics().lineSpacing()));
      // The fraction is dropped: with lines of 15 pixels, 40 pixels move 2 lines and 10 move none.
      steps = qint64(double(delta) / line);
      break;
    }
    case kTXNScrollUnitsInLines: steps = delta; break;
    case kTXNScrollUnitsInViewRects: steps = qint64(delta) * bar->pageStep(); break;
    default: return paramErr;
  }
  // The sum is made in 64 bits because 0x7FFFFFFF lines added to the current value would overflow
  // an int; the clamp then brings it to the bar's end.
  qint64 value = std::clamp<qint64>(qint64(bar->value()) + steps, bar->minimum(), bar->maximum());
  bar->setValue(int(value));
  return noErr;
}

OSStatus QuoltTXNSetFont(TXNObject iTXNObject, const std::string& iFamily, double iPointSize) {
  QPlainTextEdit* editor = EditorOf(iTXNObject);
  if (editor == nullptr) return kTXNInvalidTXNObjectErr;
  if (iPointSize <= 0) return paramErr;
  QString family = QString::fromStdString(iFamily);
  // The family must match a listed name exactly, case included; otherwise Qt could put a
  // proportional font in its place.
  QFont font =
      QFontDatabase::families().contains(family) ? QFont(family) : QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSizeF(iPointSize);
  // The tab stop is in pixels: it stays where it was.
  qreal tab = editor->tabStopDistance();
  editor->setFont(font);
  editor->document()->setDefaultFont(font);
  editor->setTabStopDistance(tab);
  return noErr;
}

std::string QuoltTXNGetFontFamily(TXNObject iTXNObject) {
  QPlainTextEdit* editor = EditorOf(iTXNObject);
  // QFontInfo tells the font really in use, where QFont would repeat the name asked for.
  return editor == nullptr ? std::string() : QFontInfo(editor->font()).family().toStdString();
}

double QuoltTXNSpaceWidth(TXNObject iTXNObject) {
  QPlainTextEdit* editor = EditorOf(iTXNObject);
  if (editor == nullptr) return 0;
  static const QString forty(40, QLatin1Char(' '));
  // Measuring a run keeps fractions of a pixel: 312 pixels for 40 spaces give 7.8.
  return QFontMetricsF(editor->font()).horizontalAdvance(forty) / 40.0;
}

OSStatus QuoltTXNSetTabStop(TXNObject iTXNObject, UInt16 iPixels) {
  QPlainTextEdit* editor = EditorOf(iTXNObject);
  if (editor == nullptr) return kTXNInvalidTXNObjectErr;
  editor->setTabStopDistance(iPixels);
  return noErr;
}

UInt16 QuoltTXNGetTabStop(TXNObject iTXNObject) {
  QPlainTextEdit* editor = EditorOf(iTXNObject);
  // A fractional distance is cut to whole pixels; one set by QuoltTXNSetTabStop comes back
  // unchanged.
  return editor == nullptr ? 0 : UInt16(editor->tabStopDistance());
}

OSStatus QuoltTXNSetMargins(TXNObject iTXNObject, SInt16 iMargin) {
  QPlainTextEdit* editor = EditorOf(iTXNObject);
  if (editor == nullptr) return kTXNInvalidTXNObjectErr;
  editor->document()->setDocumentMargin(iMargin);
  return noErr;
}
