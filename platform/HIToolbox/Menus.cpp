#include "platform/HIToolbox/HIToolboxObjects.h"

#include <QAction>
#include <QActionEvent>
#include <QComboBox>
#include <QMenu>
#include <QPointer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr const char* kCommandProperty = "quoltCommandID";
// Item properties are dynamic properties of the QAction named after their
// creator and tag, so that they travel with copies of the item.
constexpr const char* kItemPropertyPrefix = "quoltItemProperty_";

std::unordered_set<const void*>& LiveMenus() {
  static std::unordered_set<const void*> set;
  return set;
}

std::unordered_map<const QMenu*, MenuRef>& RecordsOfQMenus() {
  static std::unordered_map<const QMenu*, MenuRef> map;
  return map;
}

QByteArray PropertyName(OSType creator, OSType tag) {
  char name[64];
  std::snprintf(name, sizeof name, "%s%08X_%08X", kItemPropertyPrefix, unsigned(creator), unsigned(tag));
  return QByteArray(name);
}

CFStringRef CFStringFrom(const QString& text) {
  return CFStringCreateWithCString(nullptr, text.toUtf8().constData(), kCFStringEncodingUTF8);
}

void SendDisposal(MenuRef menu, UInt32 eventClass, UInt32 kind, bool withMenu) {
  EventRef event = nullptr;
  CreateEvent(nullptr, eventClass, kind, GetCurrentEventTime(), kEventAttributeNone, &event);
  if (withMenu) SetEventParameter(event, kEventParamDirectObject, typeMenuRef, sizeof menu, &menu);
  try {
    hitoolbox::SendToTargetOnly(event, &menu->target);
  } catch (...) {
    hitoolbox::ReportEscapedException("a menu disposal handler");
  }
  ReleaseEvent(event);
}

// The menu hears of its disposal while its items are still there; then its
// handlers go, and the QMenu it owns.
void DisposeMenuRecord(MenuRef menu, bool qmenuDying) {
  if (menu->disposing) return;
  menu->disposing = true;
  SendDisposal(menu, kEventClassMenu, kEventMenuDispose, true);
  SendDisposal(menu, kEventClassHIObject, kEventHIObjectDestruct, false);
  hitoolbox::ForgetTarget(&menu->target);
  LiveMenus().erase(menu);
  if (QMenu* qmenu = menu->menu) {
    RecordsOfQMenus().erase(qmenu);
    // Later: the menu may be inside one of its own signals now.
    if (menu->owned && !qmenuDying) qmenu->deleteLater();
  }
  delete menu;
}

// Tells the toolkit when a QMenu of ours goes away, whoever deletes it.
class MenuCarrier : public QObject {
 public:
  explicit MenuCarrier(QMenu* menu) : QObject(menu), menu_(menu) { setObjectName(QStringLiteral("qt_quolt_menu")); }
  ~MenuCarrier() override {
    auto found = RecordsOfQMenus().find(menu_);
    if (found == RecordsOfQMenus().end()) return;
    MenuRef record = found->second;
    RecordsOfQMenus().erase(found);
    // The QMenu still lists its items while its children go.
    DisposeMenuRecord(record, true);
  }

 private:
  QMenu* menu_;
};

// Runs an item's removal procedure when its QAction is destroyed.
class ItemRemovalCarrier : public QObject {
 public:
  ItemRemovalCarrier(QAction* action, void (*proc)(void*), void* refCon)
      : QObject(action), proc_(proc), refCon_(refCon) {}
  ~ItemRemovalCarrier() override {
    try {
      proc_(refCon_);
    } catch (...) {
      hitoolbox::ReportEscapedException("a menu item's removal procedure");
    }
  }

 private:
  void (*proc_)(void*);
  void* refCon_;
};

MenuRef MakeRecord(QMenu* qmenu, MenuID id, bool owned) {
  auto* menu = new OpaqueMenuRef(qmenu, id, owned);
  LiveMenus().insert(menu);
  RecordsOfQMenus()[qmenu] = menu;
  new MenuCarrier(qmenu);
  hitoolbox::WatchMenu(qmenu, menu);
  return menu;
}

// A menu being disposed still shows its items to its dispose handlers.
bool Usable(MenuRef menu) { return hitoolbox::IsLiveMenu(menu) && menu->menu != nullptr; }

#define CHECK_MENU(m) \
  if (!Usable(m)) return menuInvalidErr

// Shows a menu's item texts in a pop-up, and follows the menu's changes.
class PopupMenuMirror : public QObject {
 public:
  PopupMenuMirror(QComboBox* combo, QMenu* menu) : QObject(combo), combo_(combo), menu_(menu) {
    setObjectName(QStringLiteral("qt_quolt_popup_menu"));
    menu->installEventFilter(this);
    Refresh();
  }
  ~PopupMenuMirror() override {
    if (menu_) menu_->removeEventFilter(this);
  }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::ActionAdded || event->type() == QEvent::ActionRemoved ||
        event->type() == QEvent::ActionChanged)
      Refresh();
    return false;
  }

  void Refresh() {
    if (!combo_ || !menu_) return;
    int current = combo_->currentIndex();
    QSignalBlocker blocker(combo_);
    combo_->clear();
    for (QAction* action : menu_->actions()) {
      if (action->isSeparator())
        combo_->insertSeparator(combo_->count());
      else
        combo_->addItem(action->text());
    }
    combo_->setCurrentIndex(std::min(std::max(current, 0), combo_->count() - 1));
  }

 private:
  QPointer<QComboBox> combo_;
  QPointer<QMenu> menu_;
};

}  // namespace

namespace hitoolbox {

bool IsLiveMenu(MenuRef menu) { return menu != nullptr && LiveMenus().count(menu) != 0; }

MenuCommand CommandOfAction(const QAction* action) {
  QVariant set = action->property(kCommandProperty);
  if (set.isValid()) return MenuCommand(set.toUInt());
  QByteArray text = action->property("commandID").toString().toLatin1();
  if (text.isEmpty()) return 0;
  text = text.leftJustified(4, ' ', true);
  return (MenuCommand(UInt8(text[0])) << 24) | (MenuCommand(UInt8(text[1])) << 16) |
         (MenuCommand(UInt8(text[2])) << 8) | MenuCommand(UInt8(text[3]));
}

void SetControlMenu(ControlRef control, MenuRef menu) {
  if (menu == control->menu) return;
  if (menu != nullptr) RetainMenu(menu);
  MenuRef old = control->menu;
  control->menu = menu;
  if (auto* combo = qobject_cast<QComboBox*>(control->widget)) {
    delete combo->findChild<QObject*>(QStringLiteral("qt_quolt_popup_menu"), Qt::FindDirectChildrenOnly);
    if (menu != nullptr)
      new PopupMenuMirror(combo, menu->menu);
    else
      combo->clear();
  }
  if (old != nullptr) ReleaseMenu(old);
}

}  // namespace hitoolbox

// ---- Menus -------------------------------------------------------------------------

OSStatus CreateNewMenu(MenuID inMenuID, MenuAttributes, MenuRef* outMenuRef) {
  if (outMenuRef == nullptr) return paramErr;
  hitoolbox::EnsureApplication();
  *outMenuRef = MakeRecord(new QMenu, inMenuID, true);
  return noErr;
}

OSStatus RetainMenu(MenuRef inMenu) {
  CHECK_MENU(inMenu);
  if (inMenu->disposing) return menuInvalidErr;
  ++inMenu->retainCount;
  return noErr;
}

OSStatus ReleaseMenu(MenuRef inMenu) {
  if (!hitoolbox::IsLiveMenu(inMenu)) return menuInvalidErr;
  if (inMenu->disposing) return noErr;
  if (--inMenu->retainCount == 0) DisposeMenuRecord(inMenu, false);
  return noErr;
}

void DisposeMenu(MenuRef theMenu) { ReleaseMenu(theMenu); }

ItemCount GetMenuRetainCount(MenuRef inMenu) { return hitoolbox::IsLiveMenu(inMenu) ? inMenu->retainCount : 0; }

MenuID GetMenuID(MenuRef menu) { return hitoolbox::IsLiveMenu(menu) ? menu->id : 0; }

EventTargetRef GetMenuEventTarget(MenuRef inMenu) {
  return Usable(inMenu) && !inMenu->disposing ? &inMenu->target : nullptr;
}

MenuRef QuoltMenuFromQMenu(QMenu* menu) {
  if (menu == nullptr) return nullptr;
  auto found = RecordsOfQMenus().find(menu);
  if (found != RecordsOfQMenus().end()) return found->second;
  return MakeRecord(menu, 0, false);
}

QMenu* QuoltQMenuOfMenu(MenuRef menu) { return Usable(menu) ? menu->menu : nullptr; }

QAction* QuoltActionOfMenuItem(MenuRef menu, MenuItemIndex item) {
  if (!Usable(menu)) return nullptr;
  const QList<QAction*> actions = menu->menu->actions();
  if (item < 1 || item > actions.size()) return nullptr;
  return actions[item - 1];
}

MenuItemIndex QuoltMenuItemIndexOfAction(MenuRef menu, const QAction* action) {
  if (!Usable(menu) || action == nullptr) return 0;
  qsizetype index = menu->menu->actions().indexOf(const_cast<QAction*>(action));
  return index < 0 ? 0 : MenuItemIndex(index + 1);
}

// ---- Items -------------------------------------------------------------------------

UInt16 CountMenuItems(MenuRef theMenu) { return Usable(theMenu) ? UInt16(theMenu->menu->actions().size()) : 0; }

OSStatus AppendMenuItemTextWithCFString(MenuRef inMenu, CFStringRef inString, MenuItemAttributes,
                                        MenuCommand inCommandID, MenuItemIndex* outNewItem) {
  CHECK_MENU(inMenu);
  if (inString == nullptr) return paramErr;
  QAction* action = inMenu->menu->addAction(QString::fromStdString(QuoltCFStringToUTF8(inString)));
  action->setProperty(kCommandProperty, uint(inCommandID));
  if (outNewItem) *outNewItem = MenuItemIndex(inMenu->menu->actions().size());
  return noErr;
}

OSStatus CopyMenuItemTextAsCFString(MenuRef inMenu, MenuItemIndex inItem, CFStringRef* outString) {
  CHECK_MENU(inMenu);
  QAction* action = QuoltActionOfMenuItem(inMenu, inItem);
  if (action == nullptr) return menuItemNotFoundErr;
  if (outString == nullptr) return paramErr;
  *outString = CFStringFrom(action->text());
  return *outString ? noErr : memFullErr;
}

OSStatus GetMenuItemCommandID(MenuRef inMenu, MenuItemIndex inItem, MenuCommand* outCommandID) {
  CHECK_MENU(inMenu);
  QAction* action = QuoltActionOfMenuItem(inMenu, inItem);
  if (action == nullptr) return menuItemNotFoundErr;
  if (outCommandID == nullptr) return paramErr;
  *outCommandID = hitoolbox::CommandOfAction(action);
  return noErr;
}

OSStatus DeleteMenuItems(MenuRef inMenu, MenuItemIndex inFirstItem, ItemCount inNumItems) {
  CHECK_MENU(inMenu);
  const QList<QAction*> actions = inMenu->menu->actions();
  if (inFirstItem < 1 || inFirstItem - 1 + qsizetype(inNumItems) > actions.size()) return menuItemNotFoundErr;
  for (ItemCount i = 0; i < inNumItems; ++i) {
    QAction* action = actions[inFirstItem - 1 + i];
    inMenu->menu->removeAction(action);
    // An action that something else owns stays with its owner.
    if (action->parent() == inMenu->menu) delete action;
  }
  return noErr;
}

OSStatus CopyMenuItems(MenuRef inSourceMenu, MenuItemIndex inFirstItem, ItemCount inNumItems, MenuRef inDestMenu,
                       MenuItemIndex inDestItem) {
  CHECK_MENU(inSourceMenu);
  CHECK_MENU(inDestMenu);
  const QList<QAction*> sources = inSourceMenu->menu->actions();
  if (inFirstItem < 1 || inFirstItem - 1 + qsizetype(inNumItems) > sources.size()) return menuItemNotFoundErr;
  if (inDestItem > inDestMenu->menu->actions().size()) return menuItemNotFoundErr;
  QList<QAction*> copies;
  for (ItemCount i = 0; i < inNumItems; ++i) {
    const QAction* source = sources[inFirstItem - 1 + i];
    auto* copy = new QAction(source->text(), inDestMenu->menu);
    copy->setSeparator(source->isSeparator());
    copy->setEnabled(source->isEnabled());
    copy->setCheckable(source->isCheckable());
    copy->setChecked(source->isChecked());
    for (const QByteArray& name : source->dynamicPropertyNames())
      if (name.startsWith("quolt")) copy->setProperty(name.constData(), source->property(name.constData()));
    copies.push_back(copy);
  }
  const QList<QAction*> dest = inDestMenu->menu->actions();
  QAction* before = inDestItem < dest.size() ? dest[inDestItem] : nullptr;
  inDestMenu->menu->insertActions(before, copies);
  return noErr;
}

// ---- Item properties ---------------------------------------------------------------

OSStatus SetMenuItemProperty(MenuRef menu, MenuItemIndex item, OSType propertyCreator, OSType propertyTag,
                             ByteCount propertySize, const void* propertyData) {
  CHECK_MENU(menu);
  QAction* action = QuoltActionOfMenuItem(menu, item);
  if (action == nullptr) return menuItemNotFoundErr;
  if (propertySize > 0 && propertyData == nullptr) return paramErr;
  QByteArray bytes(static_cast<const char*>(propertyData), qsizetype(propertySize));
  if (propertySize == 0) bytes = QByteArray("", 0);
  action->setProperty(PropertyName(propertyCreator, propertyTag).constData(), bytes);
  return noErr;
}

OSStatus GetMenuItemProperty(MenuRef menu, MenuItemIndex item, OSType propertyCreator, OSType propertyTag,
                             ByteCount bufferSize, ByteCount* actualSize, void* propertyBuffer) {
  CHECK_MENU(menu);
  QAction* action = QuoltActionOfMenuItem(menu, item);
  if (action == nullptr) return menuItemNotFoundErr;
  QVariant value = action->property(PropertyName(propertyCreator, propertyTag).constData());
  if (!value.isValid()) return menuPropertyNotFoundErr;
  QByteArray bytes = value.toByteArray();
  size_t n = std::min<size_t>(bufferSize, size_t(bytes.size()));
  if (n > 0 && propertyBuffer == nullptr) return paramErr;
  if (n > 0) std::memcpy(propertyBuffer, bytes.constData(), n);
  if (actualSize) *actualSize = ByteCount(n);
  return noErr;
}

OSStatus GetMenuItemPropertySize(MenuRef menu, MenuItemIndex item, OSType propertyCreator, OSType propertyTag,
                                 ByteCount* size) {
  CHECK_MENU(menu);
  QAction* action = QuoltActionOfMenuItem(menu, item);
  if (action == nullptr) return menuItemNotFoundErr;
  QVariant value = action->property(PropertyName(propertyCreator, propertyTag).constData());
  if (!value.isValid()) return menuPropertyNotFoundErr;
  if (size) *size = ByteCount(value.toByteArray().size());
  return noErr;
}

OSStatus RemoveMenuItemProperty(MenuRef menu, MenuItemIndex item, OSType propertyCreator, OSType propertyTag) {
  CHECK_MENU(menu);
  QAction* action = QuoltActionOfMenuItem(menu, item);
  if (action == nullptr) return menuItemNotFoundErr;
  QByteArray name = PropertyName(propertyCreator, propertyTag);
  if (!action->property(name.constData()).isValid()) return menuPropertyNotFoundErr;
  action->setProperty(name.constData(), QVariant());
  return noErr;
}

OSStatus QuoltSetMenuItemRemovalProc(MenuRef menu, MenuItemIndex item, void (*proc)(void* refCon), void* refCon) {
  CHECK_MENU(menu);
  QAction* action = QuoltActionOfMenuItem(menu, item);
  if (action == nullptr) return menuItemNotFoundErr;
  if (proc == nullptr) return paramErr;
  new ItemRemovalCarrier(action, proc, refCon);
  return noErr;
}
