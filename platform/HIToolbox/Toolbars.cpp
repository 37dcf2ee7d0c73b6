#include "platform/HIToolbox/Toolbars.h"

#include "platform/HIToolbox/HIToolboxObjects.h"

#include "platform/HIToolbox/CarbonEvents.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSizePolicy>
#include <QTextDocument>
#include <QToolButton>
#include <QMainWindow>
#include <QToolBar>

#include <vector>

namespace {

QString QStringFrom(CFStringRef text) { return QString::fromStdString(QuoltCFStringToUTF8(text)); }

CFStringRef CFStringFrom(const QString& text) {
  return CFStringCreateWithCString(nullptr, text.toUtf8().constData(), kCFStringEncodingUTF8);
}

QAction* ActionOf(HIToolbarItemRef item) {
  return qobject_cast<QAction*>(QuoltQObjectOfHIObject(QuoltHIObjectOfToolbarItem(item)));
}

HIToolbarItemRef ItemOf(QAction* action) {
  return reinterpret_cast<HIToolbarItemRef>(QuoltHIObjectFromQObject(action, kHIToolbarItemClassID));
}

QWidget* WidgetOf(WindowRef window) { return QuoltWidgetOfWindow(window); }

}  // namespace

QToolBar* QuoltQToolBarOfToolbar(HIToolbarRef toolbar) {
  return qobject_cast<QToolBar*>(QuoltQObjectOfHIObject(toolbar));
}

HIObjectRef QuoltHIObjectOfToolbarItem(HIToolbarItemRef item) { return reinterpret_cast<HIObjectRef>(item); }

OSStatus HIToolbarCreate(CFStringRef inIdentifier, OptionBits, HIToolbarRef* outToolbar) {
  if (inIdentifier == nullptr || outToolbar == nullptr) return paramErr;
  CFStringRef classID = CFStringCreateWithCString(nullptr, kHIToolbarClassID, kCFStringEncodingUTF8);
  OSStatus status = HIObjectCreate(classID, nullptr, outToolbar);
  CFRelease(classID);
  if (status != noErr) return status;
  QuoltQToolBarOfToolbar(*outToolbar)->setObjectName(QStringFrom(inIdentifier));
  return noErr;
}

OSStatus HIToolbarCopyItems(HIToolbarRef inToolbar, CFArrayRef* outItems) {
  QToolBar* toolbar = QuoltQToolBarOfToolbar(inToolbar);
  if (toolbar == nullptr || outItems == nullptr) return paramErr;
  std::vector<const void*> items;
  for (QAction* action : toolbar->actions()) items.push_back(ItemOf(action));
  *outItems = CFArrayCreate(nullptr, items.data(), CFIndex(items.size()), nullptr);
  return *outItems ? noErr : memFullErr;
}

OSStatus HIToolbarItemCreate(CFStringRef inIdentifier, OptionBits, HIToolbarItemRef* outItem) {
  if (inIdentifier == nullptr || outItem == nullptr) return paramErr;
  CFStringRef classID = CFStringCreateWithCString(nullptr, kHIToolbarItemClassID, kCFStringEncodingUTF8);
  HIObjectRef object = nullptr;
  OSStatus status = HIObjectCreate(classID, nullptr, &object);
  CFRelease(classID);
  if (status != noErr) return status;
  *outItem = reinterpret_cast<HIToolbarItemRef>(object);
  QAction* action = ActionOf(*outItem);
  action->setObjectName(QStringFrom(inIdentifier));
  if (action->objectName() == QLatin1String(kHIToolbarSeparatorIdentifier)) action->setSeparator(true);
  return noErr;
}

OSStatus HIToolbarItemSetLabel(HIToolbarItemRef inItem, CFStringRef inLabel) {
  QAction* action = ActionOf(inItem);
  if (action == nullptr || inLabel == nullptr) return paramErr;
  action->setText(QStringFrom(inLabel));
  return noErr;
}

OSStatus HIToolbarItemSetIconRef(HIToolbarItemRef inItem, IconRef inIcon) {
  QAction* action = ActionOf(inItem);
  if (action == nullptr || inIcon == nullptr) return paramErr;
  QIcon icon;
  for (int size : {16, 24, 32}) {
    QImage image = QuoltIconRefCreateImage(inIcon, size);
    if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
  }
  if (icon.isNull()) return noIconDataAvailableErr;
  action->setIcon(icon);
  return noErr;
}

OSStatus HIToolbarItemSetCommandID(HIToolbarItemRef inItem, MenuCommand inCommandID) {
  QAction* action = ActionOf(inItem);
  if (action == nullptr) return paramErr;
  bool wired = action->property("quoltCommandID").isValid();
  action->setProperty("quoltCommandID", QVariant::fromValue(quint32(inCommandID)));
  if (wired) return noErr;
  QObject::connect(action, &QAction::triggered, action, [action] {
    auto* toolbar = qobject_cast<QToolBar*>(action->parent());
    WindowRef window = toolbar != nullptr ? QuoltWindowFromWidget(toolbar->window()) : nullptr;
    if (window == nullptr) return;
    HICommandExtended record{};
    record.attributes = kHICommandFromControl;
    record.commandID = action->property("quoltCommandID").value<quint32>();
    EventRef process = nullptr;
    if (CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, GetCurrentEventTime(), kEventAttributeNone,
                    &process) != noErr)
      return;
    SetEventParameter(process, kEventParamDirectObject, typeHICommand, sizeof record, &record);
    SendEventToEventTarget(process, GetWindowEventTarget(window));
    ReleaseEvent(process);
  });
  return noErr;
}

OSStatus HIToolbarItemGetCommandID(HIToolbarItemRef inItem, MenuCommand* outCommandID) {
  QAction* action = ActionOf(inItem);
  if (action == nullptr || outCommandID == nullptr) return paramErr;
  *outCommandID = action->property("quoltCommandID").value<quint32>();
  return noErr;
}

OSStatus HIToolbarItemSetMenu(HIToolbarItemRef inItem, MenuRef inMenu) {
  QAction* action = ActionOf(inItem);
  if (action == nullptr) return paramErr;
  action->setMenu(inMenu != nullptr ? QuoltQMenuOfMenu(inMenu) : nullptr);
  return noErr;
}

OSStatus HIToolbarAppendItem(HIToolbarRef inToolbar, HIToolbarItemRef inItem) {
  QToolBar* toolbar = QuoltQToolBarOfToolbar(inToolbar);
  QAction* action = ActionOf(inItem);
  if (toolbar == nullptr || action == nullptr) return paramErr;
  action->setParent(toolbar);
  toolbar->addAction(action);
  if (action->objectName() == QLatin1String(kHIToolbarFlexibleSpaceIdentifier)) {
    // An empty button that takes the room the others leave.
    action->setEnabled(false);
    if (QWidget* space = toolbar->widgetForAction(action))
      space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }
  if (action->menu() != nullptr)
    if (auto* button = qobject_cast<QToolButton*>(toolbar->widgetForAction(action)))
      button->setPopupMode(QToolButton::MenuButtonPopup);
  return noErr;
}

OSStatus HIToolbarRemoveItemAtIndex(HIToolbarRef inToolbar, CFIndex inIndex) {
  QToolBar* toolbar = QuoltQToolBarOfToolbar(inToolbar);
  if (toolbar == nullptr) return paramErr;
  QList<QAction*> actions = toolbar->actions();
  if (inIndex < 0 || inIndex >= CFIndex(actions.size())) return paramErr;
  QAction* action = actions.at(qsizetype(inIndex));
  toolbar->removeAction(action);
  delete action;
  return noErr;
}

OSStatus HIToolbarItemCopyIdentifier(HIToolbarItemRef inItem, CFStringRef* outIdentifier) {
  QAction* action = ActionOf(inItem);
  if (action == nullptr || outIdentifier == nullptr) return paramErr;
  *outIdentifier = CFStringFrom(action->objectName());
  return *outIdentifier ? noErr : memFullErr;
}

OSStatus HIToolbarItemSetHelpText(HIToolbarItemRef inItem, CFStringRef inShortText, CFStringRef inLongText) {
  QAction* action = ActionOf(inItem);
  if (action == nullptr || inShortText == nullptr) return paramErr;
  QString text = QStringFrom(inShortText);
  // Kept as given; the tooltip shows it as plain text even when it looks
  // like markup.
  action->setProperty("quoltHelpText", text);
  action->setToolTip(Qt::mightBeRichText(text) ? QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() +
                                                     QStringLiteral("</p>")
                                               : text);
  action->setStatusTip(inLongText != nullptr ? QStringFrom(inLongText) : QString());
  return noErr;
}

OSStatus HIToolbarItemCopyHelpText(HIToolbarItemRef inItem, CFStringRef* outShortText, CFStringRef* outLongText) {
  QAction* action = ActionOf(inItem);
  if (action == nullptr) return paramErr;
  if (outShortText != nullptr) {
    QVariant text = action->property("quoltHelpText");
    *outShortText = CFStringFrom(text.isValid() ? text.toString() : action->toolTip());
  }
  if (outLongText != nullptr) *outLongText = CFStringFrom(action->statusTip());
  return noErr;
}

OSStatus GetWindowToolbar(WindowRef inWindow, HIToolbarRef* outToolbar) {
  QWidget* widget = WidgetOf(inWindow);
  if (widget == nullptr) return errInvalidWindowRef;
  if (outToolbar == nullptr) return paramErr;
  *outToolbar = QuoltHIObjectFromQObject(widget->findChild<QToolBar*>(), kHIToolbarClassID);
  return noErr;
}

OSStatus SetWindowToolbar(WindowRef inWindow, HIToolbarRef inToolbar) {
  QWidget* widget = WidgetOf(inWindow);
  if (widget == nullptr) return errInvalidWindowRef;
  QToolBar* toolbar = QuoltQToolBarOfToolbar(inToolbar);
  if (toolbar == nullptr) return paramErr;
  if (auto* main = qobject_cast<QMainWindow*>(widget)) {
    main->addToolBar(Qt::TopToolBarArea, toolbar);
  } else {
    toolbar->setParent(widget);
    toolbar->move(0, 0);
  }
  toolbar->show();
  return noErr;
}

Boolean IsWindowToolbarVisible(WindowRef inWindow) {
  QWidget* widget = WidgetOf(inWindow);
  if (widget == nullptr) return false;
  QToolBar* toolbar = widget->findChild<QToolBar*>();
  return toolbar != nullptr && toolbar->isVisibleTo(widget);
}

OSStatus ShowHideWindowToolbar(WindowRef inWindow, Boolean inShow, Boolean) {
  QWidget* widget = WidgetOf(inWindow);
  if (widget == nullptr) return errInvalidWindowRef;
  QToolBar* toolbar = widget->findChild<QToolBar*>();
  if (toolbar == nullptr) return paramErr;
  toolbar->setVisible(inShow);
  return noErr;
}
