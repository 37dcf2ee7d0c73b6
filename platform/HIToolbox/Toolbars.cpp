/*
 * Runs the Toolbox's toolbar calls on Qt: a toolbar is a QToolBar and an item a QAction, each
 * reached through its HIObject. Nothing is stored beside them: the identifier is the Qt object
 * name, and the command ID and help text are dynamic properties of the action. An item is created,
 * given its label, menu and command, then appended, which makes the toolbar its owner. A click
 * goes from the action through a queued call to a command event sent to the toolbar's window. The
 * customize dialog works on identifiers alone and leaves applying the result to its caller.
 */
#include "platform/HIToolbox/Toolbars.h"

#include "platform/HIToolbox/HIToolboxObjects.h"

#include "platform/HIToolbox/CarbonEvents.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSizePolicy>
#include <QTextDocument>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <vector>

namespace {

QString QStringFrom(CFStringRef text) { return QString::fromStdString(QuoltCFStringToUTF8(text)); }

// Follows the create rule: the caller releases the string.
CFStringRef CFStringFrom(const QString& text) {
  return CFStringCreateWithCString(nullptr, text.toUtf8().constData(), kCFStringEncodingUTF8);
}

// Null when the object behind the item is not a QAction, so the callers' one null check also
// covers items of the wrong kind.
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
  // The object name is where the identifier lives from here on.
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
  // A separator is a state of the action and can be set now. A flexible space needs the action's
  // widget, which exists only once the item is in a toolbar, so HIToolbarAppendItem handles it.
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
  action->setIcon(QuoltIconRefCreateIcon(inIcon, {16, 24, 32}));
  return noErr;
}

OSStatus HIToolbarItemSetCommandID(HIToolbarItemRef inItem, MenuCommand inCommandID) {
  QAction* action = ActionOf(inItem);
  if (action == nullptr) return paramErr;
  // The property doubles as the mark that the click is connected, so it must be read before it is
  // set below. A second call then only changes the number; connecting again would send the command
  // twice for one click.
  bool wired = action->property("quoltCommandID").isValid();
  action->setProperty("quoltCommandID", QVariant::fromValue(quint32(inCommandID)));
  if (wired) return noErr;
  QObject::connect(action, &QAction::triggered, action, [action] {
    // The parent is the toolbar only after HIToolbarAppendItem has set it; an item outside a
    // toolbar sends nothing.
    auto* toolbar = qobject_cast<QToolBar*>(action->parent());
    if (toolbar == nullptr) return;
    // Read at the click, not captured at connection, so the ID set last is the one sent.
    const MenuCommand command = action->property("quoltCommandID").value<quint32>();
    // Once the button's click has returned: the command may run a modal
    // loop in which the window, and this button with it, goes away.
    QPointer<QWidget> shown = toolbar->window();
    // The application is the context object: with the action as context, the queued call would be
    // dropped if the action were deleted first. The lambda therefore carries only the command and
    // a QPointer, which turns null when the window's widget is destroyed.
    QMetaObject::invokeMethod(
        qApp,
        [shown, command] {
          WindowRef window = shown ? QuoltWindowFromWidget(shown) : nullptr;
          if (window == nullptr) return;
          HICommandExtended record{};
          record.attributes = kHICommandFromControl;
          record.commandID = command;
          EventRef process = nullptr;
          if (CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, GetCurrentEventTime(), kEventAttributeNone,
                          &process) != noErr)
            return;
          SetEventParameter(process, kEventParamDirectObject, typeHICommand, sizeof record, &record);
          SendEventToEventTarget(process, GetWindowEventTarget(window));
          ReleaseEvent(process);
        },
        Qt::QueuedConnection);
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
  // A null menu takes the present one off. QAction does not own its menu.
  action->setMenu(inMenu != nullptr ? QuoltQMenuOfMenu(inMenu) : nullptr);
  return noErr;
}

OSStatus HIToolbarAppendItem(HIToolbarRef inToolbar, HIToolbarItemRef inItem) {
  QToolBar* toolbar = QuoltQToolBarOfToolbar(inToolbar);
  QAction* action = ActionOf(inItem);
  if (toolbar == nullptr || action == nullptr) return paramErr;
  // addAction does not take ownership, so the parent is set by hand: it makes the toolbar delete
  // the item with itself, and it is how a click finds its toolbar.
  action->setParent(toolbar);
  toolbar->addAction(action);
  if (action->objectName() == QLatin1String(kHIToolbarFlexibleSpaceIdentifier)) {
    // An empty button that takes the room the others leave.
    action->setEnabled(false);
    if (QWidget* space = toolbar->widgetForAction(action))
      space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }
  // Splits the button so that a click on its main part still triggers the command and the arrow
  // opens the menu. The menu is looked at only here, so it has to be set before the item is
  // appended.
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
  // removeAction only takes the action off the bar; the toolbar would still own it as a child, so
  // it is deleted here.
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
  // Qt would render text such as a bold tag as formatting. Such text is escaped and wrapped in a
  // paragraph that keeps its spaces and line breaks; other text goes in unchanged.
  action->setToolTip(Qt::mightBeRichText(text)
                         ? QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>")
                         : text);
  // Without a long text the earlier status tip is cleared, not kept.
  action->setStatusTip(inLongText != nullptr ? QStringFrom(inLongText) : QString());
  return noErr;
}

OSStatus HIToolbarItemCopyHelpText(HIToolbarItemRef inItem, CFStringRef* outShortText, CFStringRef* outLongText) {
  QAction* action = ActionOf(inItem);
  if (action == nullptr) return paramErr;
  if (outShortText != nullptr) {
    // The tooltip may hold the escaped form, so the property is preferred. Without it, toolTip
    // gives what Qt shows, which is derived from the label when no tooltip was set.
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
    // A main window takes the toolbar into its own layout and becomes its parent. Any other widget
    // has no toolbar area, so there the toolbar is a plain child placed by hand at the top of the
    // content.
    main->addToolBar(Qt::TopToolBarArea, toolbar);
  } else {
    toolbar->setParent(widget);
    toolbar->move(0, hitoolbox::ContentTop(widget));
  }
  // Needed because setParent hides a widget, even one that was visible before.
  toolbar->show();
  return noErr;
}

Boolean IsWindowToolbarVisible(WindowRef inWindow) {
  QWidget* widget = WidgetOf(inWindow);
  if (widget == nullptr) return false;
  QToolBar* toolbar = widget->findChild<QToolBar*>();
  // isVisibleTo tells whether the toolbar would show if the window did, so a hidden window with
  // its toolbar switched on still answers true.
  return toolbar != nullptr && toolbar->isVisibleTo(widget);
}

// The last argument is ignored: the change takes effect at once.
OSStatus ShowHideWindowToolbar(WindowRef inWindow, Boolean inShow, Boolean) {
  QWidget* widget = WidgetOf(inWindow);
  if (widget == nullptr) return errInvalidWindowRef;
  QToolBar* toolbar = widget->findChild<QToolBar*>();
  if (toolbar == nullptr) return paramErr;
  toolbar->setVisible(inShow);
  return noErr;
}

// Lets the user edit the chosen list in a modal dialog. All edits happen in the list widgets, and
// ioChosen is rewritten only after OK, so Cancel returns false with it unchanged. The widgets are
// children of the dialog on the stack and go with it, and the lambdas may capture locals by
// reference because exec returns before those end.
bool QuoltRunToolbarCustomizeDialog(WindowRef inParent, const QuoltToolbarDialogTexts& inTexts,
                                    const std::vector<QuoltToolbarChoice>& inAllowed,
                                    std::vector<std::string>& ioChosen) {
  QDialog dialog(WidgetOf(inParent));
  dialog.setObjectName(QStringLiteral("quoltToolbarCustomize"));
  dialog.setWindowTitle(QString::fromStdString(inTexts.title));
  auto* allowed = new QListWidget(&dialog);
  allowed->setObjectName(QStringLiteral("allowed"));
  auto* chosen = new QListWidget(&dialog);
  chosen->setObjectName(QStringLiteral("chosen"));
  auto labelOf = [&](const std::string& identifier) {
    for (const QuoltToolbarChoice& choice : inAllowed)
      if (choice.identifier == identifier) return QString::fromStdString(choice.label);
    // A chosen identifier that is not among the allowed ones stays in the list, shown under its
    // identifier.
    return QString::fromStdString(identifier);
  };
  auto entry = [&](QListWidget* list, const std::string& identifier) {
    // Passing the list to the constructor appends the item and makes the list its owner.
    auto* item = new QListWidgetItem(labelOf(identifier), list);
    // The row shows a label, so the identifier travels with it as data; duplicate checks and the
    // final result read this, never the text.
    item->setData(Qt::UserRole, QString::fromStdString(identifier));
  };
  for (const QuoltToolbarChoice& choice : inAllowed) entry(allowed, choice.identifier);
  for (const std::string& identifier : ioChosen) entry(chosen, identifier);
  // Separators and flexible spaces may stand in a toolbar several times; other identifiers are
  // added at most once.
  auto repeatable = [](const QString& identifier) {
    return identifier == QLatin1String(kHIToolbarSeparatorIdentifier) ||
           identifier == QLatin1String(kHIToolbarFlexibleSpaceIdentifier);
  };
  auto button = [&](const char* name, const QString& text) {
    auto* made = new QPushButton(text, &dialog);
    made->setObjectName(QString::fromLatin1(name));
    return made;
  };
  QPushButton* add = button("add", QString::fromStdString(inTexts.add));
  QPushButton* remove = button("remove", QString::fromStdString(inTexts.remove));
  QPushButton* up = button("up", QString::fromStdString(inTexts.up));
  QPushButton* down = button("down", QString::fromStdString(inTexts.down));
  QObject::connect(add, &QPushButton::clicked, &dialog, [&] {
    QListWidgetItem* item = allowed->currentItem();
    if (item == nullptr) return;
    QString identifier = item->data(Qt::UserRole).toString();
    // For a repeatable identifier the condition fails at once and the search is skipped.
    for (int i = 0; !repeatable(identifier) && i < chosen->count(); ++i)
      if (chosen->item(i)->data(Qt::UserRole).toString() == identifier) return;
    entry(chosen, identifier.toStdString());
  });
  // takeItem hands over ownership, hence the delete. With no row selected it returns null, and
  // deleting null does nothing.
  QObject::connect(remove, &QPushButton::clicked, &dialog, [&] { delete chosen->takeItem(chosen->currentRow()); });
  auto move = [&](int by) {
    int row = chosen->currentRow(), to = row + by;
    // Stops when nothing is selected (row -1) and at both ends of the list.
    if (row < 0 || to < 0 || to >= chosen->count()) return;
    // The item is taken out before it is inserted, so the target counts in the shortened list.
    // Moving A down in A, B, C leaves B, C, and inserting at 1 gives B, A, C.
    chosen->insertItem(to, chosen->takeItem(row));
    // Keeps the moved item selected, so repeated clicks carry the same one further.
    chosen->setCurrentRow(to);
  };
  QObject::connect(up, &QPushButton::clicked, &dialog, [&] { move(-1); });
  QObject::connect(down, &QPushButton::clicked, &dialog, [&] { move(1); });
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* middle = new QVBoxLayout;
  for (QPushButton* b : {add, remove, up, down}) middle->addWidget(b);
  middle->addStretch();
  auto* lists = new QHBoxLayout;
  lists->addWidget(allowed);
  lists->addLayout(middle);
  lists->addWidget(chosen);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addLayout(lists);
  layout->addWidget(buttons);
  if (dialog.exec() != QDialog::Accepted) return false;
  // The list's order from top to bottom becomes the order of the identifiers.
  ioChosen.clear();
  for (int i = 0; i < chosen->count(); ++i)
    ioChosen.push_back(chosen->item(i)->data(Qt::UserRole).toString().toStdString());
  return true;
}
