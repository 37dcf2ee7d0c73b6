#include "platform/HIToolbox/Toolbars.h"

#include "platform/HIToolbox/HIToolboxObjects.h"

#include <QAction>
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
  ActionOf(*outItem)->setObjectName(QStringFrom(inIdentifier));
  return noErr;
}

OSStatus HIToolbarAppendItem(HIToolbarRef inToolbar, HIToolbarItemRef inItem) {
  QToolBar* toolbar = QuoltQToolBarOfToolbar(inToolbar);
  QAction* action = ActionOf(inItem);
  if (toolbar == nullptr || action == nullptr) return paramErr;
  action->setParent(toolbar);
  toolbar->addAction(action);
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
  action->setToolTip(QStringFrom(inShortText));
  action->setStatusTip(inLongText != nullptr ? QStringFrom(inLongText) : QString());
  return noErr;
}

OSStatus HIToolbarItemCopyHelpText(HIToolbarItemRef inItem, CFStringRef* outShortText, CFStringRef* outLongText) {
  QAction* action = ActionOf(inItem);
  if (action == nullptr) return paramErr;
  if (outShortText != nullptr) *outShortText = CFStringFrom(action->toolTip());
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
