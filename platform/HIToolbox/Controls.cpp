/*
 * Carries out Carbon's control calls on Qt widgets: a control record points to its widget, and
 * calls read and write text, values, geometry and enabled state on the widget by testing its class
 * with qobject_cast. The record keeps what Qt has no place for, such as callbacks, byte properties
 * and the value of a plain view, while IDs and commands lie in dynamic widget properties. Data
 * calls first offer the request to the view's own handlers as an event, then fall back on the
 * built-in tags. In the other direction, WireControl connects Qt signals to ClickedControl and
 * SendControlEvent, which turn them into Carbon events. Handlers may dispose of the control they
 * are called for, so its liveness is tested again before later use.
 */
#include "platform/HIToolbox/HIToolboxObjects.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>

#include "platform/HIToolbox/Cursors.h"
#include "platform/IconServices/Icons.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// IDs are held on the widget instead of in the control record, so HIViewFindByID can compare them
// without asking for a record until it has a match.
constexpr const char* kSignatureProperty = "controlSignature";
// Whether this property exists matters as well as its value: it tells a control with ID 0 from one
// that was given no ID.
constexpr const char* kIDProperty = "controlID";
// Held as four-character text. When the property is absent the command reads as 0, which
// ClickedControl takes as having no command to send.
constexpr const char* kCommandProperty = "commandID";

// Returns from the calling function, so it fits only functions whose result is an OSStatus.
// Liveness is tested before the widget is read, because a record that is gone must not be
// dereferenced. The argument is evaluated more than once, and an else written after the macro
// would bind to the macro's own if.
#define CHECK_CONTROL(c) \
  if (!hitoolbox::IsLiveControl(c) || (c)->widget == nullptr) return controlHandleInvalidErr

// The most significant byte comes first, so 0x61626364 gives "abcd". The length 4 is passed so
// that a zero byte inside the code does not cut the text short, and Latin-1 maps each byte to one
// character, which lets FourCharFromString restore the code.
QString FourCharString(OSType code) {
  char text[5] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code), 0};
  return QString::fromLatin1(text, 4);
}

// Shorter text is padded with spaces and longer text is cut to four characters: "ab" becomes "ab
// ", which is 0x61622020. The casts to UInt8 keep characters from 0x80 up from being sign-extended
// into the higher bytes.
OSType FourCharFromString(const QString& text) {
  QByteArray bytes = text.toLatin1().leftJustified(4, ' ', true);
  return (OSType(UInt8(bytes[0])) << 24) | (OSType(UInt8(bytes[1])) << 16) | (OSType(UInt8(bytes[2])) << 8) |
         OSType(UInt8(bytes[3]));
}

// A missing property leaves its field 0, so {0, 0} can also mean that no ID was set. A caller that
// needs the difference has to test the property itself, as HIViewFindByID does.
ControlID IDOf(const QWidget* w) {
  QVariant signature = w->property(kSignatureProperty);
  QVariant id = w->property(kIDProperty);
  ControlID result{0, 0};
  if (signature.isValid()) result.signature = FourCharFromString(signature.toString());
  if (id.isValid()) result.id = id.toInt();
  return result;
}

// The kind is worked out from the widget's class at each call and is not stored. The root flag is
// tested first because a window's widget may be of any class. A class that matches nothing counts
// as a user pane, which IsEmbedder accepts, so custom views can hold other controls.
OSType KindOf(const QWidget* w, bool isRoot) {
  if (isRoot) return kControlKindRoot;
  // The kind of a label follows its content: with an image and no text it is an icon, otherwise
  // static text, also when it is empty.
  if (auto* label = qobject_cast<const QLabel*>(w))
    return !label->pixmap().isNull() && label->text().isEmpty() ? kControlKindIcon : kControlKindStaticText;
  if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QTextEdit*>(w))
    return kControlKindEditUnicodeText;
  if (qobject_cast<const QCheckBox*>(w)) return kControlKindCheckBox;
  if (qobject_cast<const QRadioButton*>(w)) return kControlKindRadioButton;
  if (qobject_cast<const QToolButton*>(w)) return kControlKindBevelButton;
  if (qobject_cast<const QPushButton*>(w)) return kControlKindPushButton;
  if (qobject_cast<const QComboBox*>(w)) return kControlKindPopupButton;
  if (qobject_cast<const QGroupBox*>(w)) return kControlKindGroupBox;
  if (qobject_cast<const QProgressBar*>(w)) return kControlKindProgressBar;
  if (qobject_cast<const QScrollBar*>(w)) return kControlKindScrollBar;
  if (qobject_cast<const QSlider*>(w)) return kControlKindSlider;
  if (qobject_cast<const QTabWidget*>(w)) return kControlKindTabs;
  if (qobject_cast<const QAbstractItemView*>(w)) return kControlKindDataBrowser;
  return kControlKindUserPane;
}

// A data browser is here because SubViews reports its scroll bars. Tab views are here for counting
// and indexing their panes, though EmbedControl turns them down as containers.
bool IsEmbedder(OSType kind) {
  return kind == kControlKindUserPane || kind == kControlKindGroupBox || kind == kControlKindTabs ||
         kind == kControlKindRoot || kind == kControlKindPopupGroupBox || kind == kControlKindDataBrowser;
}

// Any echo mode but Normal counts, so a field that shows nothing at all, or hides its text only
// after editing, is a password field too.
bool IsPassword(const QWidget* w) {
  auto* edit = qobject_cast<const QLineEdit*>(w);
  return edit != nullptr && edit->echoMode() != QLineEdit::Normal;
}

// The views a view embeds: its child widgets, leaving out windows and the
// widgets Qt makes for itself; a tab view embeds its panes.
std::vector<QWidget*> SubViews(QWidget* w) {
  std::vector<QWidget*> result;
  if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
    // Panes are listed in tab order, so the 1-based index of GetIndexedSubControl equals the tab's
    // control value.
    for (int i = 0; i < tabs->count(); ++i) result.push_back(tabs->widget(i));
    return result;
  }
  // A list embeds its scroll bars; its header and cells are its own.
  if (auto* list = qobject_cast<QAbstractItemView*>(w)) {
    // The order is fixed and does not depend on which bars are showing: index 1 is the vertical
    // bar, index 2 the horizontal one, and the count is 2.
    result.push_back(list->verticalScrollBar());
    result.push_back(list->horizontalScrollBar());
    return result;
  }
  for (QObject* child : w->children()) {
    auto* view = qobject_cast<QWidget*>(child);
    // Sheets and dialogs can be Qt children of a view without being embedded in it, hence the
    // isWindow test. Names starting with "qt_" are those Qt gives its internal widgets, such as a
    // scroll area's viewport.
    if (view == nullptr || view->isWindow() || view->objectName().startsWith(QLatin1String("qt_"))) continue;
    result.push_back(view);
  }
  return result;
}

// Gives the real text even for a password field; the bullets are put in by GetControlData for the
// static text tag. Other widget classes give an empty string, so callers test IsTextView first.
QString TextOf(QWidget* w) {
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
  if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) return plain->toPlainText();
  if (auto* rich = qobject_cast<QTextEdit*>(w)) return rich->toPlainText();
  return {};
}

// Texts from servers go into labels too: never read as markup.
void SetTextOf(QWidget* w, const QString& text) {
  if (auto* label = qobject_cast<QLabel*>(w)) {
    // The format has to be set before the text: under the default automatic format, text that
    // looks like HTML would be laid out as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
  } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    edit->setText(text);
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
    plain->setPlainText(text);
  } else if (auto* rich = qobject_cast<QTextEdit*>(w)) {
    rich->setPlainText(text);
  }
}

// Names the same four classes as TextOf and SetTextOf. A class added to one of the three has to be
// added to the others, or its text would be dropped silently.
bool IsTextView(QWidget* w) {
  return qobject_cast<QLabel*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
         qobject_cast<QTextEdit*>(w);
}

// The caller owns the new string and must release it. Callers test the result for null and report
// memFullErr.
CFStringRef CFStringFrom(const QString& text) {
  return CFStringCreateWithCString(nullptr, text.toUtf8().constData(), kCFStringEncodingUTF8);
}

QString QStringFrom(CFStringRef text) { return QString::fromStdString(QuoltCFStringToUTF8(text)); }

// Button titles are shown as they are: '&' marks no shortcut.
QString EscapeMnemonic(QString text) { return text.replace(QLatin1Char('&'), QLatin1String("&&")); }
// The letter a title's '&' marks; none when it marks none.
QChar MnemonicOf(const QString& title) {
  // Stopping one short of the end means that a final '&' marks nothing. In "Save && &Quit" the
  // doubled pair is stepped over and the result is 'Q'.
  for (int i = 0; i + 1 < title.size(); ++i) {
    if (title[i] != QLatin1Char('&')) continue;
    if (title[i + 1] != QLatin1Char('&')) return title[i + 1];
    // Steps over the second half of "&&", which would otherwise be taken as the start of a new
    // mark.
    ++i;
  }
  return {};
}

// A button given a new title keeps the letter its Alt key pressed it by,
// where the new title has that letter (at a word's start first): the
// keychain box that comes back as "Replace in Keychain" is still Alt+K.
QString EscapeMnemonicKeeping(const QString& text, QChar letter) {
  // Stays -1 when there is no letter to keep or the new title lacks it; the title is then escaped
  // without a mark.
  qsizetype at = -1;
  if (!letter.isNull()) {
    // The first pass accepts the letter only at the start of a word, and the second, which runs
    // only if the first found nothing, accepts it anywhere. For 'K' in "Replace in Keychain" the
    // first pass stops at index 11, giving "Replace in &Keychain".
    for (qsizetype i = 0; i < text.size() && at < 0; ++i)
      if (text[i].toLower() == letter.toLower() && (i == 0 || !text[i - 1].isLetterOrNumber())) at = i;
    for (qsizetype i = 0; i < text.size() && at < 0; ++i)
      if (text[i].toLower() == letter.toLower()) at = i;
  }
  if (at < 0) return EscapeMnemonic(text);
  // The two halves are escaped separately so that the '&' put between them stays single and marks
  // the letter, while those of the title itself are doubled.
  return EscapeMnemonic(text.left(at)) + QLatin1Char('&') + EscapeMnemonic(text.mid(at));
}

// Drops a marking '&' and turns "&&" into one: "Save && &Quit" reads "Save & Quit". A lone '&' at
// the very end has nothing to mark and is kept.
QString UnescapeMnemonic(QString text) {
  QString result;
  for (int i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
    result += text[i];
  }
  return result;
}

// A Carbon Rect lists top, left, bottom, right, and its bottom and right lie just past the area.
// They are therefore computed from the size: y 10 with height 20 gives bottom 30, where
// QRect::bottom() would say 29.
Rect RectFrom(const QRect& r) {
  return Rect{short(r.y()), short(r.x()), short(r.y() + r.height()), short(r.x() + r.width())};
}

// ---- Icons, cursors and subviews ----

// The icon drawn at the sizes views ask for.
QIcon IconOf(IconRef icon) { return QuoltIconRefCreateIcon(icon, {16, 32, 64, 128}); }

// Takes an icon or no content at all; other content types are refused before the widget is
// touched. A widget that is neither a button nor a label is left as it is, which is why
// GetControlDataSize limits the tag to those two.
OSStatus SetContent(QWidget* w, const ControlButtonContentInfo& content) {
  if (content.contentType != kControlContentIconRef && content.contentType != kControlContentTextOnly)
    return errDataNotSupported;
  // The type is tested first, so the iconRef member of the union is read only when the content
  // says it holds one.
  bool none = content.contentType == kControlContentTextOnly || content.u.iconRef == nullptr;
  if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    button->setIcon(none ? QIcon() : IconOf(content.u.iconRef));
  } else if (auto* label = qobject_cast<QLabel*>(w)) {
    if (none) {
      // Clearing a label removes its text along with its image, whereas a button above loses its
      // icon and keeps its title.
      label->clear();
    } else {
      // The image is a square fitted to the label's shorter side, with a floor of 16 for labels
      // not laid out yet: 48 by 32 gives 32, and 0 by 0 gives 16.
      int side = std::max(16, std::min(label->width(), label->height()));
      label->setPixmap(QPixmap::fromImage(QuoltIconRefCreateImage(content.u.iconRef, side)));
    }
  }
  w->update();
  return noErr;
}

// The view a widget under the mouse belongs to: Qt's own parts (a list's
// viewport, a spin box's field) are parts of the view that holds them.
QWidget* ViewOf(QWidget* w, QWidget* stop) {
  while (w != nullptr && w != stop && w->objectName().startsWith(QLatin1String("qt_"))) w = w->parentWidget();
  return w;
}

// ---- Edit field hooks ('vali', 'fltr') ----

// Calls the field's key filter before each key press; a blocked key goes
// nowhere.
class KeyFilterHook : public QObject {
 public:
  // One filter serves all fields because it holds no state of its own and looks up the control at
  // each event. It is not deleted, so it cannot go before a field that still uses it.
  static KeyFilterHook& Instance() {
    static auto* hook = new KeyFilterHook;
    return *hook;
  }

  // Returning true stops the key here, and false passes it on to the field. Events other than key
  // presses, and fields without a filter procedure, go straight through.
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    ControlRef control = hitoolbox::ExistingControlOf(qobject_cast<QWidget*>(object));
    if (control == nullptr || control->keyFilterProc == nullptr) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    QString text = key->text();
    SInt16 keyCode = SInt16(key->nativeScanCode());
    // A key that makes no text, such as an arrow key, gives 0. Beyond ASCII the filter sees '?',
    // so a filter that lets only digits pass also turns away 'é'. Only the first character of the
    // text is looked at.
    SInt16 charCode = text.isEmpty() ? SInt16(0) : SInt16(text[0].unicode() < 0x80 ? text[0].unicode() : '?');
    EventModifiers modifiers = 0;
    if (key->modifiers() & Qt::ShiftModifier) modifiers |= shiftKey;
    // Qt's Control modifier stands for the command key, and Meta below for the control key, so
    // filters written for command shortcuts see them under Ctrl.
    if (key->modifiers() & Qt::ControlModifier) modifiers |= cmdKey;
    if (key->modifiers() & Qt::AltModifier) modifiers |= optionKey;
    if (key->modifiers() & Qt::MetaModifier) modifiers |= controlKey;
    try {
      // The procedure gets pointers to local copies. What it writes there is not carried back to
      // the event; its result alone decides whether the key goes on.
      return control->keyFilterProc(control, &keyCode, &charCode, &modifiers) == kControlKeyFilterBlockKey;
    } catch (...) {
      // An exception must not unwind through Qt's event dispatch, so it ends here and the key is
      // let through as if there were no filter.
      hitoolbox::ReportEscapedException("an edit field's key filter");
      return false;
    }
  }
};

void WireValidation(QLineEdit* edit) {
  // The tag can be set many times on one field. Without this mark each setting would add a
  // connection, and the procedure would run once per connection for a single edit.
  if (edit->property("quoltValidationWired").toBool()) return;
  edit->setProperty("quoltValidationWired", true);
  // textEdited comes from the user's typing and not from setText, so a validation procedure that
  // corrects the text does not call itself again. The procedure is looked up at each edit, so
  // replacing it or setting it to null needs no new connection.
  QObject::connect(edit, &QLineEdit::textEdited, edit, [edit] {
    ControlRef control = hitoolbox::ExistingControlOf(edit);
    if (control == nullptr || control->validationProc == nullptr) return;
    try {
      control->validationProc(control);
    } catch (...) {
      hitoolbox::ReportEscapedException("an edit field's validation procedure");
    }
  });
}

void WireKeyFilter(QLineEdit* edit) {
  // The mark keeps the filter from being installed again, which in Qt would also move it ahead of
  // filters added in the meantime. A new procedure takes effect without it, since the hook reads
  // the pointer at each key.
  if (edit->property("quoltKeyFilterWired").toBool()) return;
  edit->setProperty("quoltKeyFilterWired", true);
  edit->installEventFilter(&KeyFilterHook::Instance());
}

}  // namespace

// ---- Finding controls --------------------------------------------------------------

OSStatus GetRootControl(WindowRef inWindow, ControlRef* outControl) {
  // The window's own widget serves as its root control. This is why the geometry calls have to
  // allow for ContentTop when they are given a root.
  QWidget* w = QuoltWidgetOfWindow(inWindow);
  if (w == nullptr) return errInvalidWindowRef;
  if (outControl == nullptr) return paramErr;
  *outControl = QuoltControlFromWidget(w);
  return noErr;
}

HIViewRef HIViewGetRoot(WindowRef inWindow) {
  ControlRef root = nullptr;
  // The status is dropped on purpose: on failure root keeps its null, and that is the answer for
  // an invalid window.
  GetRootControl(inWindow, &root);
  return root;
}

OSStatus HIViewFindByID(HIViewRef inStartView, HIViewID inID, HIViewRef* outControl) {
  CHECK_CONTROL(inStartView);
  if (outControl == nullptr) return paramErr;
  // The search goes through all depths below the start view but does not test the start view
  // itself. When several views share an ID, the first one in Qt's child order is returned.
  for (QWidget* w : inStartView->widget->findChildren<QWidget*>()) {
    if (w->window() != inStartView->widget->window()) continue;  // sheets and dialogs of the window
    ControlID id = IDOf(w);
    // Without the isValid test, a search for {0, 0} would match the first view that has no ID,
    // because IDOf reports both cases alike.
    if (id.signature == inID.signature && id.id == inID.id && w->property(kIDProperty).isValid()) {
      *outControl = QuoltControlFromWidget(w);
      return noErr;
    }
  }
  return errUnknownControl;
}

OSStatus GetControlByID(WindowRef inWindow, const ControlID* inID, ControlRef* outControl) {
  if (inID == nullptr) return paramErr;
  ControlRef root = nullptr;
  // An error from the window lookup is passed on unchanged, so the caller can tell a bad window
  // from an ID that was not found.
  if (OSStatus status = GetRootControl(inWindow, &root); status != noErr) return status;
  return HIViewFindByID(root, *inID, outControl);
}

OSStatus GetControlID(ControlRef inControl, ControlID* outID) {
  CHECK_CONTROL(inControl);
  if (outID == nullptr) return paramErr;
  *outID = IDOf(inControl->widget);
  return noErr;
}

OSStatus SetControlID(ControlRef inControl, const ControlID* inID) {
  CHECK_CONTROL(inControl);
  if (inID == nullptr) return paramErr;
  // These are the forms IDOf reads back: the signature as four characters of text and the ID as an
  // integer.
  inControl->widget->setProperty(kSignatureProperty, FourCharString(inID->signature));
  inControl->widget->setProperty(kIDProperty, int(inID->id));
  return noErr;
}

OSStatus GetControlKind(ControlRef inControl, ControlKind* outControlKind) {
  CHECK_CONTROL(inControl);
  if (outControlKind == nullptr) return paramErr;
  *outControlKind = ControlKind{kControlKindSignatureApple, KindOf(inControl->widget, inControl->isRoot)};
  return noErr;
}

// Has no way to report an error, so a control that is gone gives 0, the same as an ordinary one.
// Only password fields have a variant of their own.
SInt32 GetControlVariant(ControlRef inControl) {
  if (!hitoolbox::IsLiveControl(inControl) || inControl->widget == nullptr) return 0;
  return IsPassword(inControl->widget) ? kQuoltPasswordEditVariant : 0;
}

WindowRef GetControlOwner(ControlRef inControl) {
  if (!hitoolbox::IsLiveControl(inControl) || inControl->widget == nullptr) return nullptr;
  return QuoltWindowFromWidget(inControl->widget);
}

OSStatus GetSuperControl(ControlRef inControl, ControlRef* outParent) {
  CHECK_CONTROL(inControl);
  if (outParent == nullptr) return paramErr;
  // A root ends the chain of controls even when its widget has a Qt parent, as a sheet's has;
  // going on would lead into another window.
  if (inControl->isRoot) return errUnknownControl;
  QWidget* up = inControl->widget->parentWidget();
  // A tab pane's parent is the tab view, not Qt's inner stack.
  if (up && up->objectName().startsWith(QLatin1String("qt_")) && qobject_cast<QTabWidget*>(up->parentWidget()))
    up = up->parentWidget();
  if (up == nullptr) return errUnknownControl;
  *outParent = QuoltControlFromWidget(up);
  return noErr;
}

OSStatus CountSubControls(ControlRef inControl, UInt16* outNumChildren) {
  CHECK_CONTROL(inControl);
  if (outNumChildren == nullptr) return paramErr;
  // A control that cannot embed gives an error and not a count of 0, so the caller can tell it
  // from an empty container.
  if (!IsEmbedder(KindOf(inControl->widget, inControl->isRoot))) return errControlIsNotEmbedder;
  *outNumChildren = UInt16(SubViews(inControl->widget).size());
  return noErr;
}

OSStatus GetIndexedSubControl(ControlRef inControl, UInt16 inIndex, ControlRef* outSubControl) {
  CHECK_CONTROL(inControl);
  if (outSubControl == nullptr) return paramErr;
  if (!IsEmbedder(KindOf(inControl->widget, inControl->isRoot))) return errControlIsNotEmbedder;
  auto views = SubViews(inControl->widget);
  // Indexes start at 1: with three subviews 1 to 3 are valid, while 0 and 4 give paramErr. The
  // list is built anew at each call, so an index holds only as long as the subviews stay the same.
  if (inIndex < 1 || inIndex > views.size()) return paramErr;
  *outSubControl = QuoltControlFromWidget(views[inIndex - 1]);
  return noErr;
}

// ---- Text and data -----------------------------------------------------------------

OSStatus SetControlTitleWithCFString(ControlRef inControl, CFStringRef inString) {
  CHECK_CONTROL(inControl);
  if (inString == nullptr) return paramErr;
  QWidget* w = inControl->widget;
  QString text = QStringFrom(inString);
  // Where the title goes depends on the class. Buttons and group boxes get their '&' doubled, and
  // a button also keeps its marked letter. A view with no text of its own keeps the title as its
  // window title, where CopyControlTitleAsCFString looks for it.
  if (auto* button = qobject_cast<QAbstractButton*>(w))
    button->setText(EscapeMnemonicKeeping(text, MnemonicOf(button->text())));
  else if (auto* group = qobject_cast<QGroupBox*>(w))
    group->setTitle(EscapeMnemonic(text));
  else if (IsTextView(w))
    SetTextOf(w, text);
  else
    w->setWindowTitle(text);
  return noErr;
}

OSStatus CopyControlTitleAsCFString(ControlRef inControl, CFStringRef* outString) {
  CHECK_CONTROL(inControl);
  if (outString == nullptr) return paramErr;
  QWidget* w = inControl->widget;
  QString text;
  // Tests the classes in the same order as SetControlTitleWithCFString and undoes the escaping, so
  // a title "Save & Quit" comes back as it was set. The caller releases the string.
  if (auto* button = qobject_cast<QAbstractButton*>(w))
    text = UnescapeMnemonic(button->text());
  else if (auto* group = qobject_cast<QGroupBox*>(w))
    text = UnescapeMnemonic(group->title());
  else if (IsTextView(w))
    text = TextOf(w);
  else
    text = w->windowTitle();
  *outString = CFStringFrom(text);
  return *outString ? noErr : memFullErr;
}

// Besides giving the size, this decides which tag goes with which widget class. SetControlData and
// GetControlData call it before their switches, so the casts there cannot give null. A new tag
// needs its class test here as well as its cases there.
OSStatus GetControlDataSize(ControlRef inControl, ControlPartCode, ResType inTagName, Size* outMaxSize) {
  CHECK_CONTROL(inControl);
  QWidget* w = inControl->widget;
  Size size = 0;
  switch (inTagName) {
    case kControlStaticTextCFStringTag:
      // Password fields pass this test too; reading them under this tag gives bullets.
      if (!IsTextView(w)) return errDataNotSupported;
      size = sizeof(CFStringRef);
      break;
    case kControlEditTextPasswordCFStringTag:
      // An ordinary field is refused, so this tag cannot be used on it even though the code that
      // stores the text is shared.
      if (!IsPassword(w)) return errDataNotSupported;
      size = sizeof(CFStringRef);
      break;
    case kControlEditTextSelectionTag:
      if (!qobject_cast<QLineEdit*>(w)) return errDataNotSupported;
      size = sizeof(ControlEditTextSelectionRec);
      break;
    case kControlProgressBarIndeterminateTag:
      if (!qobject_cast<QProgressBar*>(w)) return errDataNotSupported;
      size = sizeof(Boolean);
      break;
    case kControlPushButtonDefaultTag:
      if (!qobject_cast<QPushButton*>(w)) return errDataNotSupported;
      size = sizeof(Boolean);
      break;
    case kControlPopupButtonMenuRefTag:
      if (!qobject_cast<QComboBox*>(w)) return errDataNotSupported;
      size = sizeof(MenuRef);
      break;
    case kControlBevelButtonMenuRefTag:
      if (!qobject_cast<QToolButton*>(w)) return errDataNotSupported;
      size = sizeof(MenuRef);
      break;
    case kControlEditTextValidationProcTag:
      if (!qobject_cast<QLineEdit*>(w)) return errDataNotSupported;
      size = sizeof(ControlEditTextValidationProcPtr);
      break;
    case kControlEditTextKeyFilterTag:
      if (!qobject_cast<QLineEdit*>(w)) return errDataNotSupported;
      size = sizeof(ControlKeyFilterProcPtr);
      break;
    case kControlContentTag:
      if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLabel*>(w)) return errDataNotSupported;
      size = sizeof(ControlButtonContentInfo);
      break;
    default: return errDataNotSupported;
  }
  if (outMaxSize) *outMaxSize = size;
  return noErr;
}

// Views of the program's own classes answer their data themselves: the
// data event goes to the view alone, and a view that answers it is done.
// The answer may change the size (a read's actual size).
static OSStatus SendControlDataEvent(ControlRef control, UInt32 kind, ControlPartCode part, ResType tag, Size* size,
                                     void* buffer) {
  EventRef event = nullptr;
  CreateEvent(nullptr, kEventClassControl, kind, GetCurrentEventTime(), kEventAttributeNone, &event);
  // The size travels in both directions: it starts as the caller's size, and a handler may set the
  // parameter again to say how much it really supplied.
  SInt32 bufferSize = SInt32(*size);
  SetEventParameter(event, kEventParamDirectObject, typeControlRef, sizeof control, &control);
  SetEventParameter(event, kEventParamControlPart, typeControlPartCode, sizeof part, &part);
  SetEventParameter(event, kEventParamControlDataTag, typeEnumeration, sizeof tag, &tag);
  SetEventParameter(event, kEventParamControlDataBufferSize, typeLongInteger, sizeof bufferSize, &bufferSize);
  // The parameter's value is the pointer itself, not the data, so the handler reads or fills the
  // caller's buffer directly and must keep within the size sent along.
  SetEventParameter(event, kEventParamControlDataBuffer, typePtr, sizeof buffer, &buffer);
  // Stands if a handler throws, so the caller goes on to the built-in tags as though nobody had
  // answered.
  OSStatus status = eventNotHandledErr;
  try {
    status = hitoolbox::SendToTargetOnly(event, &control->target);
  } catch (...) {
    hitoolbox::ReportEscapedException("a view's data handler");
  }
  // The size is read back only after an answer; otherwise the caller's value is left alone.
  if (status == noErr && GetEventParameter(event, kEventParamControlDataBufferSize, typeLongInteger, nullptr,
                                           sizeof bufferSize, nullptr, &bufferSize) == noErr)
    *size = bufferSize;
  ReleaseEvent(event);
  return status;
}

OSStatus SetControlData(ControlRef inControl, ControlPartCode inPart, ResType inTagName, Size inSize,
                        const void* inData) {
  CHECK_CONTROL(inControl);
  // The size goes in a copy, since what a handler reports back has no meaning for a write. The
  // const is cast away because reads and writes share one event layout; a handler of the set event
  // must not write to the buffer.
  if (Size sent = inSize; SendControlDataEvent(inControl, kEventControlSetData, inPart, inTagName, &sent,
                                               const_cast<void*>(inData)) == noErr)
    return noErr;
  Size expected = 0;
  if (OSStatus status = GetControlDataSize(inControl, inPart, inTagName, &expected); status != noErr) return status;
  // The size must match exactly, because the cases below copy or read a whole value of the tag's
  // type from the buffer.
  if (inSize != expected || inData == nullptr) return errDataSizeMismatch;
  QWidget* w = inControl->widget;
  switch (inTagName) {
    case kControlStaticTextCFStringTag:
    case kControlEditTextPasswordCFStringTag: {
      CFStringRef text;
      // The buffer holds the string reference, not its characters. Copying it out with memcpy puts
      // no demand on the buffer's alignment.
      std::memcpy(&text, inData, sizeof text);
      if (text == nullptr) return paramErr;
      SetTextOf(w, QStringFrom(text));
      return noErr;
    }
    case kControlEditTextSelectionTag: {
      ControlEditTextSelectionRec selection;
      std::memcpy(&selection, inData, sizeof selection);
      auto* edit = qobject_cast<QLineEdit*>(w);
      int length = int(edit->text().size());
      // The start is clamped first and the end is then clamped from the start, so a reversed range
      // becomes a caret. In a text of 5 characters, 2 to 32767 selects 2 to 5, and 4 to 1 puts the
      // caret at 4.
      int start = std::clamp<int>(selection.selStart, 0, length);
      int end = std::clamp<int>(selection.selEnd, start, length);
      if (start == end)
        edit->setCursorPosition(start);
      else
        edit->setSelection(start, end - start);
      return noErr;
    }
    case kControlProgressBarIndeterminateTag: {
      auto* bar = qobject_cast<QProgressBar*>(w);
      bool indeterminate = *static_cast<const Boolean*>(inData) != 0;
      // Qt shows a busy bar when both ends of the range are 0, so the range itself is the flag and
      // no separate one is kept.
      bool now = bar->minimum() == 0 && bar->maximum() == 0;
      if (indeterminate && !now) {
        // The range has to be saved before it is overwritten, since the bar then holds only 0 to
        // 0. The test of the present state keeps a second request from saving 0 to 0 over the real
        // range.
        inControl->minimum = bar->minimum();
        inControl->maximum = bar->maximum();
        bar->setRange(0, 0);
      } else if (!indeterminate && now) {
        // The maximum is kept at least one above the minimum. A saved range of 0 to 0 would leave
        // the bar indeterminate, so it comes back as 0 to 1.
        bar->setRange(inControl->minimum, std::max(inControl->maximum, inControl->minimum + 1));
      }
      return noErr;
    }
    case kControlPushButtonDefaultTag:
      qobject_cast<QPushButton*>(w)->setDefault(*static_cast<const Boolean*>(inData) != 0);
      return noErr;
    case kControlPopupButtonMenuRefTag:
    case kControlBevelButtonMenuRefTag: {
      MenuRef menu;
      std::memcpy(&menu, inData, sizeof menu);
      // Checked before anything is changed, so a menu without a QMenu leaves the control with the
      // menu it had. A null menu passes this test.
      if (menu != nullptr && QuoltQMenuOfMenu(menu) == nullptr) return menuInvalidErr;
      if (inTagName == kControlPopupButtonMenuRefTag)
        hitoolbox::SetControlMenu(inControl, menu);
      else {
        // A bevel button's menu opens as the button is pressed, not after
        // it is held.
        auto* button = qobject_cast<QToolButton*>(w);
        button->setMenu(QuoltQMenuOfMenu(menu));
        button->setPopupMode(QToolButton::InstantPopup);
      }
      return noErr;
    }
    case kControlEditTextValidationProcTag:
      // A null pointer switches validation off: the connection stays, and its handler returns when
      // it finds no procedure.
      std::memcpy(&inControl->validationProc, inData, sizeof inControl->validationProc);
      WireValidation(qobject_cast<QLineEdit*>(w));
      return noErr;
    case kControlEditTextKeyFilterTag:
      std::memcpy(&inControl->keyFilterProc, inData, sizeof inControl->keyFilterProc);
      WireKeyFilter(qobject_cast<QLineEdit*>(w));
      return noErr;
    case kControlContentTag: {
      ControlButtonContentInfo content;
      std::memcpy(&content, inData, sizeof content);
      return SetContent(w, content);
    }
  }
  return errDataNotSupported;
}

OSStatus GetControlData(ControlRef inControl, ControlPartCode inPart, ResType inTagName, Size inBufferSize,
                        void* inBuffer, Size* outActualSize) {
  CHECK_CONTROL(inControl);
  // Views are asked only when there is a buffer to fill. A call that wants just the size, with a
  // null buffer, is answered from the built-in table.
  if (Size answered = inBufferSize;
      inBuffer != nullptr &&
      SendControlDataEvent(inControl, kEventControlGetData, inPart, inTagName, &answered, inBuffer) == noErr) {
    if (outActualSize) *outActualSize = answered;
    return noErr;
  }
  Size size = 0;
  if (OSStatus status = GetControlDataSize(inControl, inPart, inTagName, &size); status != noErr) return status;
  // Written before the buffer is checked, so a caller whose buffer is null or too small still
  // learns the size it needs.
  if (outActualSize) *outActualSize = size;
  if (inBuffer == nullptr) return noErr;
  if (inBufferSize < size) return errDataSizeMismatch;
  QWidget* w = inControl->widget;
  switch (inTagName) {
    case kControlStaticTextCFStringTag: {
      // A password field shows bullets, not its text.
      QString text = IsPassword(w) ? QString(TextOf(w).size(), QChar(0x2022)) : TextOf(w);
      // The buffer receives a reference to a new string, which the caller must release.
      CFStringRef copy = CFStringFrom(text);
      if (copy == nullptr) return memFullErr;
      std::memcpy(inBuffer, &copy, sizeof copy);
      return noErr;
    }
    case kControlEditTextPasswordCFStringTag: {
      // The real characters, without bullets. GetControlDataSize has already refused this tag for
      // fields that are not password fields.
      CFStringRef copy = CFStringFrom(TextOf(w));
      if (copy == nullptr) return memFullErr;
      std::memcpy(inBuffer, &copy, sizeof copy);
      return noErr;
    }
    case kControlEditTextSelectionTag: {
      auto* edit = qobject_cast<QLineEdit*>(w);
      ControlEditTextSelectionRec selection;
      if (edit->hasSelectedText()) {
        selection.selStart = SInt16(edit->selectionStart());
        selection.selEnd = SInt16(edit->selectionEnd());
      } else {
        // With nothing selected Qt has no selection start to give, so both ends are set to the
        // caret: a caret after the third character reads 3 to 3.
        selection.selStart = selection.selEnd = SInt16(edit->cursorPosition());
      }
      std::memcpy(inBuffer, &selection, sizeof selection);
      return noErr;
    }
    case kControlProgressBarIndeterminateTag: {
      auto* bar = qobject_cast<QProgressBar*>(w);
      *static_cast<Boolean*>(inBuffer) = bar->minimum() == 0 && bar->maximum() == 0;
      return noErr;
    }
    case kControlPushButtonDefaultTag:
      *static_cast<Boolean*>(inBuffer) = qobject_cast<QPushButton*>(w)->isDefault();
      return noErr;
    case kControlPopupButtonMenuRefTag:
    case kControlBevelButtonMenuRefTag: {
      // A pop-up's menu is kept in the control record, while a bevel button's is found again from
      // the QMenu that Qt holds for it.
      MenuRef menu = inTagName == kControlPopupButtonMenuRefTag
                         ? inControl->menu
                         : QuoltMenuFromQMenu(qobject_cast<QToolButton*>(w)->menu());
      std::memcpy(inBuffer, &menu, sizeof menu);
      return noErr;
    }
    case kControlEditTextValidationProcTag:
      std::memcpy(inBuffer, &inControl->validationProc, sizeof inControl->validationProc);
      return noErr;
    case kControlEditTextKeyFilterTag:
      std::memcpy(inBuffer, &inControl->keyFilterProc, sizeof inControl->keyFilterProc);
      return noErr;
  }
  return errDataNotSupported;
}

// ---- Values ------------------------------------------------------------------------

SInt32 GetControl32BitValue(ControlRef c) {
  if (!hitoolbox::IsLiveControl(c) || c->widget == nullptr) return 0;
  QWidget* w = c->widget;
  // A button that cannot be checked reads 0, so a push button has no value of its own.
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->isCheckable() && button->isChecked() ? 1 : 0;
  if (auto* group = qobject_cast<QGroupBox*>(w); group && group->isCheckable()) return group->isChecked() ? 1 : 0;
  // Carbon counts items from 1 and Qt from 0. The third item, Qt's index 2, reads 3, and Qt's -1
  // for no choice reads 0.
  if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentIndex() + 1;
  if (auto* tabs = qobject_cast<QTabWidget*>(w)) return tabs->currentIndex() + 1;
  if (auto* bar = qobject_cast<QProgressBar*>(w)) return bar->value();
  if (auto* slider = qobject_cast<QAbstractSlider*>(w)) return slider->value();
  if (auto* spin = qobject_cast<QSpinBox*>(w)) return spin->value();
  // Views of other classes have no Qt value, so the record's is used.
  return c->value;
}

void SetControl32BitValue(ControlRef c, SInt32 value) {
  if (!hitoolbox::IsLiveControl(c) || c->widget == nullptr) return;
  QWidget* w = c->widget;
  if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    if (button->isCheckable()) button->setChecked(value != 0);
  } else if (auto* group = qobject_cast<QGroupBox*>(w); group && group->isCheckable()) {
    group->setChecked(value != 0);
  } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
    // The reverse of the shift in GetControl32BitValue: 3 chooses index 2, and 0 becomes -1, which
    // leaves the pop-up with no item chosen.
    combo->setCurrentIndex(value - 1);
  } else if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
    tabs->setCurrentIndex(value - 1);
  } else if (auto* bar = qobject_cast<QProgressBar*>(w)) {
    bar->setValue(value);
  } else if (auto* slider = qobject_cast<QAbstractSlider*>(w)) {
    slider->setValue(value);
  } else if (auto* spin = qobject_cast<QSpinBox*>(w)) {
    spin->setValue(value);
  } else {
    // Widgets wired by WireControl report a change through their Qt signals. A plain view has no
    // such signal, so the event is sent from here.
    SInt32 before = c->value;
    // The upper limit is raised to the minimum when needed, since std::clamp requires ordered
    // limits. With a range of 0 to 100, 150 becomes 100; with minimum 5 and maximum 0, the value
    // becomes 5.
    c->value = std::clamp(value, c->minimum, std::max(c->minimum, c->maximum));
    if (c->value != before) hitoolbox::SendControlEvent(c, kEventControlValueFieldChanged);
  }
}

SInt32 GetControl32BitMinimum(ControlRef c) {
  if (!hitoolbox::IsLiveControl(c) || c->widget == nullptr) return 0;
  QWidget* w = c->widget;
  // Matches the 1-based values of pop-ups and tabs. An empty one has a maximum of 0, so its range
  // is empty.
  if (qobject_cast<QComboBox*>(w) || qobject_cast<QTabWidget*>(w)) return 1;
  if (auto* bar = qobject_cast<QProgressBar*>(w)) return bar->minimum();
  if (auto* slider = qobject_cast<QAbstractSlider*>(w)) return slider->minimum();
  if (auto* spin = qobject_cast<QSpinBox*>(w)) return spin->minimum();
  if (qobject_cast<QAbstractButton*>(w)) return 0;
  return c->minimum;
}

SInt32 GetControl32BitMaximum(ControlRef c) {
  if (!hitoolbox::IsLiveControl(c) || c->widget == nullptr) return 0;
  QWidget* w = c->widget;
  if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->count();
  if (auto* tabs = qobject_cast<QTabWidget*>(w)) return tabs->count();
  if (auto* bar = qobject_cast<QProgressBar*>(w)) return bar->maximum();
  if (auto* slider = qobject_cast<QAbstractSlider*>(w)) return slider->maximum();
  if (auto* spin = qobject_cast<QSpinBox*>(w)) return spin->maximum();
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->isCheckable() ? 1 : 0;
  return c->maximum;
}

void SetControl32BitMaximum(ControlRef c, SInt32 maximum) {
  if (!hitoolbox::IsLiveControl(c) || c->widget == nullptr) return;
  QWidget* w = c->widget;
  // Pop-ups and tabs count their items themselves.
  if (qobject_cast<QComboBox*>(w) || qobject_cast<QTabWidget*>(w) || qobject_cast<QAbstractButton*>(w)) return;
  if (auto* bar = qobject_cast<QProgressBar*>(w)) {
    // Giving the bar a new maximum now would end its busy display, so the record takes it instead.
    // SetControlData puts it into effect when the indeterminate state is switched off.
    if (bar->minimum() == 0 && bar->maximum() == 0)
      c->maximum = maximum;  // indeterminate: the range comes back with the state
    else
      bar->setMaximum(maximum);
  } else if (auto* slider = qobject_cast<QAbstractSlider*>(w)) {
    slider->setMaximum(maximum);
  } else if (auto* spin = qobject_cast<QSpinBox*>(w)) {
    spin->setMaximum(maximum);
  } else {
    // The event depends on the maximum alone: it is sent for a new maximum even if the value stays
    // the same, and not for a repeated one.
    bool changed = c->maximum != maximum;
    c->maximum = maximum;
    // Pulls the value down into the new range but not below the minimum: lowering the maximum from
    // 100 to 50 turns a value of 80 into 50.
    c->value = std::min(c->value, std::max(c->minimum, maximum));
    if (changed) hitoolbox::SendControlEvent(c, kEventControlValueFieldChanged);
  }
}

// ---- State -------------------------------------------------------------------------

OSStatus EnableControl(ControlRef inControl) {
  CHECK_CONTROL(inControl);
  // In Qt a widget is enabled only if its parents are too. In a disabled container this is
  // remembered, and IsControlEnabled goes on saying no until the container is enabled.
  inControl->widget->setEnabled(true);
  return noErr;
}

OSStatus DisableControl(ControlRef inControl) {
  CHECK_CONTROL(inControl);
  inControl->widget->setEnabled(false);
  return noErr;
}

Boolean IsControlEnabled(ControlRef c) { return hitoolbox::IsLiveControl(c) && c->widget && c->widget->isEnabled(); }

void ShowControl(ControlRef c) {
  if (hitoolbox::IsLiveControl(c) && c->widget) c->widget->show();
}

void HideControl(ControlRef c) {
  if (hitoolbox::IsLiveControl(c) && c->widget) c->widget->hide();
}

Boolean IsControlVisible(ControlRef c) {
  if (!hitoolbox::IsLiveControl(c) || c->widget == nullptr) return false;
  // A view is judged relative to its window: it counts as visible in a window not shown yet, but
  // not inside a hidden container. A root is judged by its own hidden state.
  return c->widget->isWindow() ? !c->widget->isHidden() : c->widget->isVisibleTo(c->widget->window());
}

namespace {

// The tab view a pane belongs to; none for any other view.
QTabWidget* TabsOfPane(const QWidget* w) {
  // Qt puts an inner stack between a tab view and its panes, so the tab view is the pane's
  // grandparent. The name test turns away ordinary children before the cast.
  QWidget* stack = w->parentWidget();
  if (stack == nullptr || !stack->objectName().startsWith(QLatin1String("qt_"))) return nullptr;
  return qobject_cast<QTabWidget*>(stack->parentWidget());
}

// Where a tab view puts its panes, in its own coordinates, as its style
// lays it out. Qt places its inner stack, and the panes in it, only while
// the tab view shows, and only the pane in front: until then a pane's own
// geometry says nothing of where it will be.
struct TabPaneArea : QTabWidget {
  // The style option can be filled only by a protected member of QTabWidget. Naming it through a
  // derived class gives access, and the resulting member pointer works on any tab view, so no
  // object of this type is made.
  static QRect Of(const QTabWidget* tabs) {
    QStyleOptionTabWidgetFrame option;
    (tabs->*(&TabPaneArea::initStyleOption))(&option);
    return tabs->style()->subElementRect(QStyle::SE_TabWidgetTabContents, &option, tabs);
  }
};

// Views right in a window lie below its own bar, when it has one: their
// bounds are in the content area's coordinates.
QPoint ViewOffset(const QWidget* w) {
  QWidget* parent = w->parentWidget();
  if (parent == nullptr) return QPoint();
  // Negative because it is added when going from Qt's coordinates to Carbon's. If the parent's
  // ContentTop is 24, a view at Qt's y 34 has a top of 10.
  return -QPoint(0, hitoolbox::ContentTop(parent));
}

}  // namespace

Rect* GetControlBounds(ControlRef c, Rect* bounds) {
  if (bounds == nullptr) return nullptr;
  *bounds = Rect{0, 0, 0, 0};
  // The rectangle has already been emptied, so a control that is gone gives zeros and not what the
  // caller had there before.
  if (!hitoolbox::IsLiveControl(c) || c->widget == nullptr) return bounds;
  QWidget* w = c->widget;
  // A pane gets the area its tab view sets aside for it, whether or not it is in front. A root
  // starts at 0, 0 and leaves out its window's bar; other views are shifted by ViewOffset.
  if (const QTabWidget* tabs = TabsOfPane(w))
    *bounds = RectFrom(TabPaneArea::Of(tabs));
  else
    *bounds = c->isRoot ? RectFrom(QRect(0, 0, w->width(), w->height() - hitoolbox::ContentTop(w)))
                        : RectFrom(w->geometry().translated(ViewOffset(w)));
  return bounds;
}

void SetControlBounds(ControlRef c, const Rect* bounds) {
  if (!hitoolbox::IsLiveControl(c) || c->widget == nullptr || bounds == nullptr) return;
  // The inverse of GetControlBounds: sizes come from the differences of the edges, and the offsets
  // added there are taken away here. For a root only the size is used, with the height of the bar
  // added, so this call does not move a window.
  QRect r(bounds->left, bounds->top, bounds->right - bounds->left, bounds->bottom - bounds->top);
  if (c->isRoot)
    c->widget->resize(r.size() + QSize(0, hitoolbox::ContentTop(c->widget)));
  else if (const QTabWidget* tabs = TabsOfPane(c->widget))
    // The tab view gives the pane its place again whenever it lays out.
    c->widget->setGeometry(r.translated(-TabPaneArea::Of(tabs).topLeft()));
  else
    c->widget->setGeometry(r.translated(-ViewOffset(c->widget)));
}

OSStatus HIViewSetNeedsDisplay(HIViewRef inView, Boolean inNeedsDisplay) {
  CHECK_CONTROL(inView);
  // Asks for a repaint in Qt's next paint pass. Passing false does nothing and does not withdraw a
  // repaint already asked for.
  if (inNeedsDisplay) inView->widget->update();
  return noErr;
}

OSStatus SetControlCommandID(ControlRef inControl, UInt32 inCommandID) {
  CHECK_CONTROL(inControl);
  inControl->widget->setProperty(kCommandProperty, FourCharString(inCommandID));
  return noErr;
}

OSStatus GetControlCommandID(ControlRef inControl, UInt32* outCommandID) {
  CHECK_CONTROL(inControl);
  if (outCommandID == nullptr) return paramErr;
  QVariant command = inControl->widget->property(kCommandProperty);
  *outCommandID = command.isValid() ? FourCharFromString(command.toString()) : 0;
  return noErr;
}

OSStatus HIViewSimulateClick(HIViewRef inView, ControlPartCode inPartToClick, UInt32, ControlPartCode* outPartClicked) {
  CHECK_CONTROL(inView);
  auto* button = qobject_cast<QAbstractButton*>(inView->widget);
  if (button == nullptr || inPartToClick == kControlNoPart) return errInvalidPartCode;
  if (!button->isEnabled()) return errControlHiddenOrDisabled;
  // This emits the button's clicked signal, so ClickedControl and the handlers run before the call
  // returns. They may dispose of the control, which is why the lines after it do not touch the
  // view.
  button->click();
  if (outPartClicked) *outPartClicked = inPartToClick;
  return noErr;
}

OSStatus HIViewAdvanceFocus(HIViewRef inRootForFocus, UInt32 inModifiers) {
  CHECK_CONTROL(inRootForFocus);
  QWidget* root = inRootForFocus->widget;
  QWidget* window = root->window();
  bool backwards = (inModifiers & shiftKey) != 0;
  QWidget* start = window->focusWidget();
  // If the focus lies outside the given root, the search starts at the root, so the first suitable
  // view inside it is found.
  if (start == nullptr || !root->isAncestorOf(start)) start = root;
  QWidget* w = start;
  while (true) {
    w = backwards ? w->previousInFocusChain() : w->nextInFocusChain();
    // Qt's focus chain is a ring, so coming back to the start means that no other view can take
    // the focus. It then stays where it was, also when the focused view is the only candidate.
    if (w == nullptr || w == start) return errCouldntSetFocus;
    // The chain runs through the whole window, so views outside the root are passed over, as are
    // the root itself and views that are hidden, disabled or not reached by the Tab key.
    if (w != root && root->isAncestorOf(w) && !w->isWindow() && w->isEnabled() && w->isVisibleTo(window) &&
        (w->focusPolicy() & Qt::TabFocus)) {
      w->setFocus(backwards ? Qt::BacktabFocusReason : Qt::TabFocusReason);
      return noErr;
    }
  }
}

// ---- Properties --------------------------------------------------------------------

namespace {

// A nib gives a control a property as a string property of its widget
// named "property:CREATOR:TAG"; the control's own value, once set, comes first.
QByteArray NibPropertyName(OSType creator, OSType tag) {
  // For creator 'abcd' and tag 'wxyz' the name is "property:abcd:wxyz".
  return "property:" + FourCharString(creator).toLatin1() + ':' + FourCharString(tag).toLatin1();
}

// The pointer leads into the control's own store, so callers copy from it at once and do not keep
// it across a later change to the property.
const std::vector<char>* FindProperty(ControlRef control, OSType creator, OSType tag) {
  auto found = control->properties.find({creator, tag});
  if (found != control->properties.end()) return &found->second;
  // The property calls test only that the control is live, so the widget can be null here.
  // Properties set by the program are still found in that case.
  if (control->widget == nullptr) return nullptr;
  QVariant fromNib = control->widget->property(NibPropertyName(creator, tag).constData());
  if (!fromNib.isValid()) return nullptr;
  QByteArray bytes = fromNib.toString().toUtf8();
  // The nib's text is copied into the record at its first reading, as UTF-8 without a closing zero
  // byte. Later reads find the copy and do not look at the widget.
  auto& kept = control->properties[{creator, tag}];
  kept.assign(bytes.begin(), bytes.end());
  return &kept;
}

}  // namespace

OSStatus SetControlProperty(ControlRef control, OSType creator, OSType tag, ByteCount size, const void* data) {
  if (!hitoolbox::IsLiveControl(control)) return controlHandleInvalidErr;
  if (size > 0 && data == nullptr) return paramErr;
  auto bytes = static_cast<const char*>(data);
  // The bytes are copied and replace an earlier value as a whole. Size 0 stores an empty property,
  // which is then found with size 0 and not reported as missing.
  control->properties[{creator, tag}] = std::vector<char>(bytes, bytes + size);
  return noErr;
}

OSStatus GetControlProperty(ControlRef control, OSType creator, OSType tag, ByteCount bufferSize, ByteCount* actualSize,
                            void* buffer) {
  if (!hitoolbox::IsLiveControl(control)) return controlHandleInvalidErr;
  const std::vector<char>* found = FindProperty(control, creator, tag);
  if (found == nullptr) return controlPropertyNotFoundErr;
  // A short buffer gets the beginning of the value and noErr, and actualSize is the number of
  // bytes copied: 4 for a 10-byte property read into 4 bytes. GetControlPropertySize gives the
  // full length.
  size_t n = std::min<size_t>(bufferSize, found->size());
  if (n > 0 && buffer == nullptr) return paramErr;
  if (n > 0) std::memcpy(buffer, found->data(), n);
  if (actualSize) *actualSize = ByteCount(n);
  return noErr;
}

OSStatus GetControlPropertySize(ControlRef control, OSType creator, OSType tag, ByteCount* size) {
  if (!hitoolbox::IsLiveControl(control)) return controlHandleInvalidErr;
  const std::vector<char>* found = FindProperty(control, creator, tag);
  if (found == nullptr) return controlPropertyNotFoundErr;
  if (size) *size = ByteCount(found->size());
  return noErr;
}

OSStatus RemoveControlProperty(ControlRef control, OSType creator, OSType tag) {
  if (!hitoolbox::IsLiveControl(control)) return controlHandleInvalidErr;
  bool fromNib =
      control->widget != nullptr && control->widget->property(NibPropertyName(creator, tag).constData()).isValid();
  // The nib's value has to go as well, or FindProperty would bring the property back at the next
  // read. In Qt, setting an invalid QVariant removes a dynamic property.
  if (fromNib) control->widget->setProperty(NibPropertyName(creator, tag).constData(), QVariant());
  // The record's copy is erased in either case, and removing it from one of the two places is
  // enough for success.
  return control->properties.erase({creator, tag}) || fromNib ? OSStatus(noErr) : OSStatus(controlPropertyNotFoundErr);
}

// ---- Auto-sizing -------------------------------------------------------------------

OSStatus GetBestControlRect(ControlRef inControl, Rect* outRect, SInt16* outBaseLineOffset) {
  CHECK_CONTROL(inControl);
  if (outRect == nullptr) return paramErr;
  Rect bounds{};
  // Only the top left corner is used from the present bounds; the best size is laid out from
  // there, and the control itself is not changed.
  GetControlBounds(inControl, &bounds);
  QWidget* w = inControl->widget;
  // A label showing an image is as big as the image.
  QSize best = w->sizeHint();
  if (auto* label = qobject_cast<QLabel*>(w); label && !label->pixmap().isNull())
    best = label->pixmap().deviceIndependentSize().toSize();
  // A plain widget without a layout has no size hint, which Qt reports as an invalid size, so its
  // present size is taken.
  if (!best.isValid()) best = w->size();
  // Where the limits disagree the maximum wins, because it is applied last.
  best = best.expandedTo(w->minimumSize()).boundedTo(w->maximumSize());
  *outRect = Rect{bounds.top, bounds.left, short(bounds.top + best.height()), short(bounds.left + best.width())};
  if (outBaseLineOffset) *outBaseLineOffset = short(w->fontMetrics().ascent());
  return noErr;
}

OSStatus QuoltGetControlTextDimensions(ControlRef inControl, CFStringRef inText, Point* outDimensions) {
  CHECK_CONTROL(inControl);
  if (inText == nullptr || outDimensions == nullptr) return paramErr;
  // No wrapping is asked for, so lines end only at the line breaks in the text. The result goes
  // out as a Point, whose first field is vertical: height, then width.
  QRect extent = inControl->widget->fontMetrics().boundingRect(QRect(), Qt::TextExpandTabs, QStringFrom(inText));
  *outDimensions = Point{short(extent.height()), short(extent.width())};
  return noErr;
}

OSStatus HIObjectCopyClassID(HIViewRef inObject, CFStringRef* outClassID) {
  CHECK_CONTROL(inObject);
  if (outClassID == nullptr) return paramErr;
  *outClassID = CFStringFrom(QString::fromLatin1(inObject->widget->metaObject()->className()));
  return *outClassID ? noErr : memFullErr;
}

// ---- Clicks ------------------------------------------------------------------------

namespace hitoolbox {

void ClickedControl(QWidget* widget, ControlPartCode part) {
  // Qt signals lead here, and an exception from a handler must not unwind through Qt, so the whole
  // body is covered.
  try {
    ControlRef control = QuoltControlFromWidget(widget);
    OSType kind = KindOf(widget, false);
    // kControlNoPart from the caller means that the part is to be taken from the kind of control.
    // Tab views, pop-ups and text fields pass their own part.
    if (part == kControlNoPart)
      part = kind == kControlKindCheckBox      ? kControlCheckBoxPart
             : kind == kControlKindRadioButton ? kControlRadioButtonPart
                                               : kControlButtonPart;
    UInt32 modifiers = KeyModifiersOf(QGuiApplication::keyboardModifiers());

    EventRef hit = nullptr;
    CreateEvent(nullptr, kEventClassControl, kEventControlHit, GetCurrentEventTime(), kEventAttributeNone, &hit);
    SetEventParameter(hit, kEventParamDirectObject, typeControlRef, sizeof control, &control);
    SetEventParameter(hit, kEventParamControlPart, typeControlPartCode, sizeof part, &part);
    SetEventParameter(hit, kEventParamKeyModifiers, typeUInt32, sizeof modifiers, &modifiers);
    OSStatus status = SendEventToEventTarget(hit, &control->target);
    ReleaseEvent(hit);
    // Any status but eventNotHandledErr counts as an answer, an error included, and ends the work
    // here. The handler may also have disposed of the control, so it must be found live before its
    // window or command is looked at.
    if (status != eventNotHandledErr || !IsLiveControl(control)) return;

    // What the control does by itself: an alert's button ends the alert,
    // any other control with a command sends it.
    if (WindowRef window = ExistingWindowOf(widget->window()); window && window->dialog) {
      // The alert's items are numbered from 1 to 4, and unused places are null. A control in a
      // dialog's window that is none of these goes on to its command.
      for (DialogItemIndex item = 1; item <= 4; ++item)
        if (window->dialog->items[item] != nullptr && window->dialog->items[item] == widget)
          return DialogItemHit(window->dialog, item);
    }
    UInt32 command = 0;
    GetControlCommandID(control, &command);
    if (command == 0) return;
    HICommandExtended record{};
    record.attributes = kHICommandFromControl;
    record.commandID = command;
    record.source.control = control;
    EventRef process = nullptr;
    CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, GetCurrentEventTime(), kEventAttributeNone,
                &process);
    SetEventParameter(process, kEventParamDirectObject, typeHICommand, sizeof record, &record);
    SetEventParameter(process, kEventParamKeyModifiers, typeUInt32, sizeof modifiers, &modifiers);
    // The command starts at the control and travels outward from there. Its handlers may dispose
    // of the control, so apart from releasing the event nothing follows.
    SendEventToEventTarget(process, &control->target);
    ReleaseEvent(process);
  } catch (...) {
    ReportEscapedException("a control's handler");
  }
}

// Buttons, check boxes and radio buttons when clicked, pop-up buttons when
// an item is chosen, text fields at Return: each sends its hit and command.
void WireControl(QWidget* widget) {
  // EmbedControl and WireControls can reach the same widget more than once. A second set of
  // connections would send each hit and command twice.
  if (widget->property("quoltWired").toBool()) return;
  // A value changed by the user or the program; only views with a record
  // can have handlers for it.
  auto valueChanged = [widget] {
    if (ControlRef control = ExistingControlOf(widget)) SendControlEvent(control, kEventControlValueFieldChanged);
  };
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    // The clicked signal stands for the user's click and raises the hit. toggled below also comes
    // when the program calls setChecked, so SetControl32BitValue raises a value change without a
    // hit.
    QObject::connect(button, &QAbstractButton::clicked, button, [button] { ClickedControl(button, kControlNoPart); });
    QObject::connect(button, &QAbstractButton::toggled, button, valueChanged);
  } else if (auto* slider = qobject_cast<QAbstractSlider*>(widget)) {
    QObject::connect(slider, &QAbstractSlider::valueChanged, slider, valueChanged);
  } else if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
    QObject::connect(tabs, &QTabWidget::currentChanged, tabs, valueChanged);
    // A click on a tab selects it and then raises the hit, as tracking a
    // tab control does; a click on the shown tab raises it too.
    QObject::connect(tabs->tabBar(), &QTabBar::tabBarClicked, tabs, [tabs](int index) {
      // Qt gives -1 for a click beside the tabs, and it reports clicks on disabled tabs too;
      // neither may raise a hit.
      if (index < 0 || !tabs->isTabEnabled(index)) return;
      // Done before the hit so that its handler reads the new tab from GetControl32BitValue. If
      // the tab changes, the value event is sent from within this call and so comes first.
      tabs->setCurrentIndex(index);
      ClickedControl(tabs, kControlButtonPart);
    });
  } else if (auto* popup = qobject_cast<QComboBox*>(widget)) {
    QObject::connect(popup, &QComboBox::currentIndexChanged, popup, valueChanged);
    // activated comes only from the user's choice, even of the item already chosen, whereas
    // currentIndexChanged also follows changes by the program.
    QObject::connect(popup, &QComboBox::activated, popup, [popup] { ClickedControl(popup, kControlMenuPart); });
  } else if (auto* field = qobject_cast<QLineEdit*>(widget)) {
    QObject::connect(field, &QLineEdit::returnPressed, field, [field] { ClickedControl(field, kControlEditTextPart); });
  } else {
    // Widgets of other classes are left unmarked, since nothing was connected for them.
    return;
  }
  widget->setProperty("quoltWired", true);
}

void SendControlEvent(ControlRef control, UInt32 kind) {
  EventRef event = nullptr;
  CreateEvent(nullptr, kEventClassControl, kind, GetCurrentEventTime(), kEventAttributeNone, &event);
  SetEventParameter(event, kEventParamDirectObject, typeControlRef, sizeof control, &control);
  // This is a notice, so the status is not looked at. Catching here lets the event be released
  // even when a handler throws.
  try {
    SendEventToEventTarget(event, &control->target);
  } catch (...) {
    ReportEscapedException("a control's handler");
  }
  ReleaseEvent(event);
}

void WireControls(QWidget* top) {
  WireControl(top);
  // findChildren goes through all depths, so one call on a window or a newly embedded view covers
  // everything in it. Widgets already wired are skipped by their mark.
  for (QWidget* child : top->findChildren<QWidget*>()) WireControl(child);
}

}  // namespace hitoolbox

// ---- Icons, cursors and subviews ---------------------------------------------------

OSStatus HIViewConvertPoint(HIPoint* ioPoint, HIViewRef inSourceView, HIViewRef inDestView) {
  // One of the two views may be null and then stands for the window of the other; with both null
  // there is no window to go by.
  if (ioPoint == nullptr || (inSourceView == nullptr && inDestView == nullptr)) return paramErr;
  if (inSourceView != nullptr) CHECK_CONTROL(inSourceView);
  if (inDestView != nullptr) CHECK_CONTROL(inDestView);
  QWidget* from = inSourceView ? inSourceView->widget : inDestView->widget->window();
  QWidget* to = inDestView ? inDestView->widget : inSourceView->widget->window();
  // Both conversions go through the shared window, so views of two different windows cannot be
  // related.
  if (from->window() != to->window()) return errInvalidWindowRef;
  // A window's root view counts from the top of its content area.
  QPointF at = from->mapTo(from->window(), QPointF(ioPoint->x, ioPoint->y + hitoolbox::ContentTop(from)));
  // Suppose the source is a root with a ContentTop of 24 and the destination a view at (8, 34)
  // whose ContentTop is 0. Then (10, 20) is (10, 44) in the window and becomes (2, 10).
  QPointF moved = to->mapFrom(from->window(), at) - QPointF(0, hitoolbox::ContentTop(to));
  ioPoint->x = moved.x();
  ioPoint->y = moved.y();
  return noErr;
}

OSStatus HIViewGetSubviewHit(HIViewRef inView, const HIPoint* inPoint, Boolean inDeep, HIViewRef* outHitView) {
  CHECK_CONTROL(inView);
  if (inPoint == nullptr || outHitView == nullptr) return paramErr;
  *outHitView = nullptr;
  QWidget* view = inView->widget;
  // Rounding down and not toward zero keeps a point just outside the view outside: -0.5 becomes
  // -1, where a plain cast would give 0 and could hit a view at the edge.
  QWidget* hit =
      view->childAt(QPoint(int(std::floor(inPoint->x)), int(std::floor(inPoint->y)) + hitoolbox::ContentTop(view)));
  // Finding nothing is no error: the result stays null and the status is noErr.
  if (hit == nullptr || hit->isWindow()) return noErr;
  hit = ViewOf(hit, view);
  // A shallow search climbs to the direct child of the view: for a label in a group box it reports
  // the group box.
  if (!inDeep)
    while (hit != nullptr && hit->parentWidget() != view) hit = hit->parentWidget();
  // Climbing out of Qt's internal parts can end at the view itself, which is not a subview of its
  // own and is reported as no hit.
  if (hit != nullptr && hit != view) *outHitView = QuoltControlFromWidget(hit);
  return noErr;
}

ControlRef FindControlUnderMouse(Point inWhere, WindowRef inWindow, ControlPartCode* outPart) {
  if (outPart != nullptr) *outPart = kControlNoPart;
  ControlRef root = nullptr;
  if (GetRootControl(inWindow, &root) != noErr) return nullptr;
  // A Carbon Point holds the vertical coordinate first and an HIPoint the horizontal one, so the
  // fields are matched by name.
  HIPoint point{double(inWhere.h), double(inWhere.v)};
  ControlRef hit = nullptr;
  if (HIViewGetSubviewHit(root, &point, true, &hit) != noErr) return nullptr;
  return hit;
}

OSStatus EmbedControl(ControlRef inControl, ControlRef inContainer) {
  CHECK_CONTROL(inControl);
  CHECK_CONTROL(inContainer);
  if (inControl->isRoot) return errInvalidPartCode;
  OSType kind = KindOf(inContainer->widget, inContainer->isRoot);
  // SubViews lists only a tab view's panes, so a control put directly into the tab view would not
  // be counted among them.
  if (!IsEmbedder(kind) || kind == kControlKindTabs) return errControlIsNotEmbedder;
  QWidget* w = inControl->widget;
  // A control cannot go into itself or into something it contains, as that would close the parent
  // chain into a loop.
  if (w == inContainer->widget || w->isAncestorOf(inContainer->widget)) return paramErr;
  if (w->parentWidget() == inContainer->widget) return noErr;
  // Reparenting hides a widget; one that was not hidden on purpose shows again.
  bool hidden = w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide);
  // Read before setParent, which moves a widget to 0, 0 in its new parent. The same numbers are
  // then applied in the new container's coordinates, so the place on screen may change.
  QRect geometry = w->geometry();
  w->setParent(inContainer->widget);
  w->setGeometry(geometry);
  if (!hidden) w->show();
  // The view may have been made after its window was wired, so it and everything in it are wired
  // now.
  hitoolbox::WireControls(w);
  return noErr;
}

// The two calls take their arguments in opposite order: here the parent comes first.
OSStatus HIViewAddSubview(HIViewRef inNewParent, HIViewRef inNewChild) { return EmbedControl(inNewChild, inNewParent); }

OSStatus HandleControlSetCursor(ControlRef control, Point localPoint, EventModifiers modifiers, Boolean* cursorWasSet) {
  CHECK_CONTROL(control);
  if (cursorWasSet == nullptr) return paramErr;
  *cursorWasSet = false;
  QWidget* view = control->widget;
  // The point counts from the top of the content area, while Qt's rect and childAt count from the
  // top of the widget.
  QPoint at(localPoint.h, localPoint.v + hitoolbox::ContentTop(view));
  if (!view->rect().contains(at)) return noErr;
  QWidget* hit = view->childAt(at);
  hit = hit != nullptr && !hit->isWindow() ? hit : view;
  // From the deepest view out to this one, the first with a cursor sets it.
  for (QWidget* w = hit;; w = w->parentWidget()) {
    // A disabled view neither gets the event nor shows its cursor, but the walk goes on to the
    // views around it.
    if (w->isEnabled()) {
      if (ControlRef record = hitoolbox::ExistingControlOf(w);
          record != nullptr && !w->objectName().startsWith(QLatin1String("qt_"))) {
        EventRef event = nullptr;
        CreateEvent(nullptr, kEventClassControl, kEventControlSetCursor, GetCurrentEventTime(), kEventAttributeNone,
                    &event);
        // The point is converted afresh for each view on the way out, so a handler gets it in its
        // own view's coordinates.
        QPoint local = w->mapFrom(view, at);
        Point where{short(local.y()), short(local.x())};
        UInt32 keys = modifiers;
        SetEventParameter(event, kEventParamDirectObject, typeControlRef, sizeof record, &record);
        SetEventParameter(event, kEventParamMouseLocation, typeQDPoint, sizeof where, &where);
        SetEventParameter(event, kEventParamKeyModifiers, typeUInt32, sizeof keys, &keys);
        // Sent to this view alone because the loop does the walk outward itself. Sent along the
        // usual chain, the event would reach an outer view's handlers before the cursor of the
        // inner view had its turn, and again at a later step.
        OSStatus status = hitoolbox::SendToTargetOnly(event, &record->target);
        ReleaseEvent(event);
        if (status == noErr) {
          *cursorWasSet = true;
          return noErr;
        }
      }
      // A widget without a cursor of its own reports its parent's from cursor(), so the attribute
      // is what tells whether this one was given a cursor.
      if (w->testAttribute(Qt::WA_SetCursor)) {
        QuoltShowCursor(w->cursor());
        *cursorWasSet = true;
        return noErr;
      }
    }
    // The walk ends at the given view, with noErr and cursorWasSet still false, so the caller
    // knows that the cursor is left to it.
    if (w == view) return noErr;
  }
}
