/*
 * Builds windows and menus from Qt form files and lets the program swap or restyle the views
 * inside them. A nib reference holds only the path of a folder in the bundle; each request for a
 * window or menu reads its ".ui" file there anew through LoadObject, then wraps the loaded widget
 * in a window record or moves its actions into menu records. View classes must be registered in a
 * process-wide table before a placeholder can be replaced by a view of that class. What a control
 * has to remember, its signature, ID and font style, is kept as properties on its QWidget.
 */
#include "platform/HIToolbox/Nibs.h"
#include "platform/HIToolbox/FormReader.h"
#include "platform/HIToolbox/HIToolboxObjects.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSizeGrip>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

struct OpaqueIBNibRef {
  QString folder;
};

namespace {

constexpr const char* kSignatureProperty = "controlSignature";
constexpr const char* kIDProperty = "controlID";
// Holds the raw bytes of the last ControlFontStyleRec set on the control, so that the style reads
// back exactly, including fields that have no effect on the widget.
constexpr const char* kFontStyleProperty = "quoltFontStyle";

QString QStringFrom(CFStringRef text) { return QString::fromStdString(QuoltCFStringToUTF8(text)); }

// The caller owns the result and must CFRelease it.
CFStringRef CFStringFrom(const QString& text) {
  return CFStringCreateWithCString(nullptr, text.toUtf8().constData(), kCFStringEncodingUTF8);
}

// Names come from the program, but a name must still stay inside the bundle.
bool IsPlainName(const QString& name) {
  return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
         name != QLatin1String("..");
}

// The top widget of the nib's file "name.ui", or a status.
OSStatus LoadObject(IBNibRef nib, CFStringRef inName, QWidget** outWidget) {
  QString name = QStringFrom(inName);
  if (!IsPlainName(name)) return kIBCarbonRuntimeCantFindObject;
  QFile file(nib->folder + QLatin1Char('/') + name + QStringLiteral(".ui"));
  if (!file.open(QIODevice::ReadOnly)) return kIBCarbonRuntimeCantFindObject;
  // Qt cannot construct a widget before the application object exists, so this comes before the
  // form is read.
  hitoolbox::EnsureApplication();
  QString error;
  std::unique_ptr<QWidget> widget = hitoolbox::ReadForm(file, &error);
  if (widget == nullptr) {
    // The returned status is the same as for a missing file, so the reason for a malformed form
    // shows only here.
    std::fprintf(stderr, "Quolt: \"%s\" could not be loaded: %s\n", name.toUtf8().constData(),
                 error.toUtf8().constData());
    return kIBCarbonRuntimeCantFindObject;
  }
  *outWidget = widget.release();
  return noErr;
}

// Makes an owned menu record of a loaded QMenu: its actions move into the
// record's own QMenu, and each submenu becomes a record of its own held by
// its item, so that every menu of the nib is like one made by CreateNewMenu.
MenuRef AdoptLoadedMenu(QMenu* loaded) {
  // The new record starts with one reference, which passes to the caller, or for a submenu is
  // given up once its item holds the menu.
  MenuRef menu = nullptr;
  CreateNewMenu(0, 0, &menu);
  QMenu* qmenu = QuoltQMenuOfMenu(menu);
  qmenu->setTitle(loaded->title());
  // actions() returns a list by value, so removing actions from the loaded menu inside the loop
  // does not disturb it.
  for (QAction* action : loaded->actions()) {
    // An action with a submenu is not moved: a new item with the submenu's title takes its place,
    // and the old action stays behind in the loaded menu.
    if (QMenu* submenu = action->menu<QMenu*>()) {
      MenuRef child = AdoptLoadedMenu(submenu);
      CFStringRef title = CFStringFrom(submenu->title());
      MenuItemIndex item = 0;
      AppendMenuItemTextWithCFString(menu, title, 0, 0, &item);
      CFRelease(title);
      SetMenuItemHierarchicalMenu(menu, item, child);
      ReleaseMenu(child);  // the item holds it now
      // A submenu's own "commandID" names the item that carries it ('WINm').
      if (QByteArray text = submenu->property("commandID").toString().toLatin1(); !text.isEmpty()) {
        // Pads with spaces or cuts to exactly four bytes, first byte highest: "WINm" gives
        // 0x57494E6D, "ab" gives 0x61622020. The UInt8 casts keep Latin-1 characters above 0x7F
        // from being sign-extended into the other bytes.
        text = text.leftJustified(4, ' ', true);
        SetMenuItemCommandID(menu, item,
                             (MenuCommand(UInt8(text[0])) << 24) | (MenuCommand(UInt8(text[1])) << 16) |
                                 (MenuCommand(UInt8(text[2])) << 8) | MenuCommand(UInt8(text[3])));
      }
      continue;
    }
    loaded->removeAction(action);
    // Ownership has to move as well as the listing, because CreateMenuFromNib deletes the loaded
    // menu, and with it whatever it still owns, right after this function returns.
    action->setParent(qmenu);
    qmenu->addAction(action);
  }
  return menu;
}

std::map<std::string, QuoltViewMaker>& ViewClasses() {
  // Made on first use, so registration works even from static initialisers of other files, and not
  // destroyed at exit.
  static auto* classes = new std::map<std::string, QuoltViewMaker>;
  return *classes;
}

// The views that a view embeds, without the widgets Qt makes for itself.
QList<QWidget*> SubViews(QWidget* view) {
  QList<QWidget*> result;
  for (QObject* child : view->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    // Child windows such as dialogs are not embedded views, and Qt gives its internal helper
    // widgets names that start with "qt_".
    if (widget != nullptr && !widget->isWindow() && !widget->objectName().startsWith(QLatin1String("qt_")))
      result.push_back(widget);
  }
  return result;
}

QFont FontOfStyle(const QFont& current, const ControlFontStyleRec& style) {
  QFont font = current;
  // A theme font starts again from the application font and drops the control's current one; an
  // unlisted font code gives the application font unchanged.
  if (style.flags & kControlUseFontMask) {
    // Sizes of the theme fonts relative to the system font, as they were drawn.
    QFont base = QApplication::font();
    // pointSizeF is -1 for a font set in pixels, hence the fallback of 10. With a 13-point
    // application font the small font comes out at 11 points, with a 10-point one at about 8.5.
    qreal points = base.pointSizeF() > 0 ? base.pointSizeF() : 10;
    switch (style.font) {
      case kControlFontSmallSystemFont: base.setPointSizeF(points * 11 / 13); break;
      case kControlFontSmallBoldSystemFont:
        base.setPointSizeF(points * 11 / 13);
        base.setBold(true);
        break;
      case kControlFontViewSystemFont: base.setPointSizeF(points * 12 / 13); break;
      case kControlFontMiniSystemFont: base.setPointSizeF(points * 9 / 13); break;
      default: break;
    }
    font = base;
  }
  // Comes after the theme font so that an explicit size wins over the scaled one; with the size
  // flag alone, family and weight stay as they are.
  if ((style.flags & kControlUseSizeMask) && style.size > 0) font.setPointSize(style.size);
  return font;
}

Qt::Alignment AlignmentOfJustification(SInt16 just) {
  switch (just) {
    case teCenter: return Qt::AlignHCenter;
    case teFlushRight: return Qt::AlignRight;
    case teFlushLeft: return Qt::AlignLeft;
    default: return Qt::AlignLeading;
  }
}

// The liveness test must come first, since the record may be read only once it is known to be
// live.
bool UsableControl(ControlRef control) { return hitoolbox::IsLiveControl(control) && control->widget != nullptr; }

}  // namespace

OSStatus CreateNibReference(CFStringRef inNibName, IBNibRef* outNibRef) {
  if (inNibName == nullptr || outNibRef == nullptr) return paramErr;
  QString name = QStringFrom(inNibName);
  if (!IsPlainName(name)) return kIBCarbonRuntimeCantFindNibFile;
  // The nib is a folder, not a file: "main" resolves to English.lproj/main.nib inside the main
  // bundle.
  QString folder = QString::fromUtf8(QuoltBundleGetPath(CFBundleGetMainBundle())) + QStringLiteral("/English.lproj/") +
                   name + QStringLiteral(".nib");
  if (!QDir(folder).exists()) return kIBCarbonRuntimeCantFindNibFile;
  *outNibRef = new OpaqueIBNibRef{folder};
  return noErr;
}

// Windows and menus already created do not refer back to the reference, so it can go as soon as
// they are made. Null is allowed.
void DisposeNibReference(IBNibRef inNibRef) { delete inNibRef; }

OSStatus CreateWindowFromNib(IBNibRef inNibRef, CFStringRef inName, WindowRef* outWindow) {
  if (inNibRef == nullptr || inName == nullptr || outWindow == nullptr) return paramErr;
  QWidget* widget = nullptr;
  if (OSStatus status = LoadObject(inNibRef, inName, &widget); status != noErr) return status;
  if (qobject_cast<QMenu*>(widget) != nullptr) {
    delete widget;
    return kIBCarbonRuntimeObjectNotOfRequestedType;
  }
  if (!widget->isWindow()) widget->setWindowFlags(Qt::Window);
  // A "windowClass" property in the form decides the class; without one, a QDialog becomes a
  // movable modal window and anything else a document window.
  QVariant declared = widget->property("windowClass");
  WindowClass windowClass = declared.isValid()               ? WindowClass(declared.toUInt())
                            : qobject_cast<QDialog*>(widget) ? WindowClass(kMovableModalWindowClass)
                                                             : WindowClass(kDocumentWindowClass);
  // Sheets become Qt dialogs whatever type the form gave them; this replaces the window flags set
  // above.
  if (windowClass == kSheetWindowClass || windowClass == kSheetAlertWindowClass) widget->setWindowFlags(Qt::Dialog);
  *outWindow = hitoolbox::WindowOf(widget, windowClass);
  return noErr;
}

OSStatus CreateMenuFromNib(IBNibRef inNibRef, CFStringRef inName, MenuRef* outMenuRef) {
  if (inNibRef == nullptr || inName == nullptr || outMenuRef == nullptr) return paramErr;
  QWidget* widget = nullptr;
  if (OSStatus status = LoadObject(inNibRef, inName, &widget); status != noErr) return status;
  auto* loaded = qobject_cast<QMenu*>(widget);
  if (loaded == nullptr) {
    delete widget;
    return kIBCarbonRuntimeObjectNotOfRequestedType;
  }
  *outMenuRef = AdoptLoadedMenu(loaded);
  // By now this is only a shell: the plain actions belong to the new record's QMenu, and the
  // submenus have records of their own.
  delete loaded;
  return noErr;
}

// ---- Views of registered classes -------------------------------------------------

OSStatus QuoltRegisterViewClass(const char* classID, QuoltViewMaker maker) {
  if (classID == nullptr || *classID == '\0' || maker == nullptr) return paramErr;
  // emplace does not overwrite, so a second registration of the same class ID gets paramErr and
  // the first maker stays.
  return ViewClasses().emplace(classID, maker).second ? OSStatus(noErr) : OSStatus(paramErr);
}

OSStatus QuoltReplaceViewWithNewView(HIViewRef inPlaceholder, CFStringRef inClassID, HIViewRef* outView) {
  if (!UsableControl(inPlaceholder) || inPlaceholder->isRoot) return errInvalidWindowRef;
  if (inClassID == nullptr || outView == nullptr) return paramErr;
  auto found = ViewClasses().find(QuoltCFStringToUTF8(inClassID));
  if (found == ViewClasses().end()) return errUnknownControl;
  QWidget* placeholder = inPlaceholder->widget;
  QWidget* parent = placeholder->parentWidget();
  QWidget* view = found->second();
  // Nothing has been changed up to here, so on failure the placeholder stays in place and usable.
  if (view == nullptr) return memFullErr;
  view->setParent(parent);
  view->setGeometry(placeholder->geometry());
  // Takes the placeholder's position in the stacking order, which needs both to be siblings
  // already, so it follows setParent.
  view->stackUnder(placeholder);
  // The subviews must leave before the placeholder is deleted, or they would be destroyed with it.
  // SubViews returns a separate list, so reparenting during the loop is harmless.
  for (QWidget* subview : SubViews(placeholder)) {
    // setParent hides a widget and can lose its position, so both are saved first. The old
    // position stays right because the new view has the placeholder's geometry.
    bool hidden = subview->isHidden();
    QPoint where = subview->pos();
    subview->setParent(view);
    subview->move(where);
    subview->setVisible(!hidden);
  }
  view->setProperty(kSignatureProperty, placeholder->property(kSignatureProperty));
  view->setProperty(kIDProperty, placeholder->property(kIDProperty));
  WindowRef window = QuoltWindowFromWidget(view);
  bool compositing = window != nullptr && (window->attributes & kWindowCompositingAttribute) != 0;
  // In a compositing window the new view is shown even if the placeholder was hidden; elsewhere it
  // takes over the placeholder's hidden state.
  view->setVisible(compositing || !placeholder->isHidden());
  *outView = QuoltControlFromWidget(view);
  // A view whose maker gave it a record already was elsewhere then: its
  // first bounds event starts from the placeholder's place.
  Rect bounds{};
  (*outView)->lastBounds = *GetControlBounds(*outView, &bounds);
  // Its record goes with it, and the dispose actions of the placeholder run.
  delete placeholder;
  return noErr;
}

// ---- Fonts and justification ----------------------------------------------------------

OSStatus QuoltGetControlFontStyle(ControlRef inControl, ControlFontStyleRec* outStyle) {
  if (!UsableControl(inControl)) return errInvalidWindowRef;
  if (outStyle == nullptr) return paramErr;
  std::memset(outStyle, 0, sizeof *outStyle);
  QByteArray stored = inControl->widget->property(kFontStyleProperty).toByteArray();
  // A control that never had a style set has no stored bytes, so the size differs and the caller
  // gets the zeroed record with noErr.
  if (stored.size() == sizeof *outStyle) std::memcpy(outStyle, stored.constData(), sizeof *outStyle);
  return noErr;
}

OSStatus SetControlFontStyle(ControlRef inControl, const ControlFontStyleRec* inStyle) {
  if (!UsableControl(inControl)) return errInvalidWindowRef;
  if (inStyle == nullptr) return paramErr;
  QWidget* widget = inControl->widget;
  // Replaces the whole stored record; flags from an earlier call are not merged in.
  widget->setProperty(kFontStyleProperty,
                      QByteArray(reinterpret_cast<const char*>(inStyle), qsizetype(sizeof *inStyle)));
  if (inStyle->flags & (kControlUseFontMask | kControlUseSizeMask))
    widget->setFont(FontOfStyle(widget->font(), *inStyle));
  // Only views that align their text take a justification.
  QVariant alignment = widget->property("alignment");
  if ((inStyle->flags & kControlUseJustMask) && alignment.isValid()) {
    auto flags = alignment.value<Qt::Alignment>();
    // Only the horizontal part changes: right and vertically centred (0x82) with teCenter becomes
    // 0x84, still vertically centred.
    flags = (flags & ~Qt::AlignHorizontal_Mask) | AlignmentOfJustification(inStyle->just);
    widget->setProperty("alignment", QVariant::fromValue(flags));
  }
  return noErr;
}

OSStatus QuoltSetWindowGrowBoxTransparent(WindowRef inWindow, Boolean inTransparent) {
  if (!hitoolbox::IsLiveWindow(inWindow) || inWindow->widget == nullptr) return errInvalidWindowRef;
  // A grip that fills its own background looks opaque, hence the inverted flag. This reaches the
  // grips present now, at any depth; a window without one still returns noErr.
  for (QSizeGrip* grip : inWindow->widget->findChildren<QSizeGrip*>()) grip->setAutoFillBackground(!inTransparent);
  return noErr;
}
