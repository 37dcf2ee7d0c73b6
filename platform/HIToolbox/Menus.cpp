#include "platform/HIToolbox/HIToolboxObjects.h"

#include <QAbstractItemView>
#include <QAction>
#include <QActionEvent>
#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QStandardItemModel>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

constexpr const char* kCommandProperty = "quoltCommandID";
// What an item keeps beyond its QAction's own state: the attribute bits
// (hidden among them), the key as given, its modifiers and the mark.
constexpr const char* kAttributesProperty = "quoltItemAttributes";
constexpr const char* kCommandKeyProperty = "quoltCommandKey";
constexpr const char* kModifiersProperty = "quoltModifiers";
constexpr const char* kMarkProperty = "quoltMark";
// Set while another item of the item's alternate group shows.
constexpr const char* kAlternateHiddenProperty = "quoltAlternateHidden";
constexpr const char* kMenuAttributesProperty = "quoltMenuAttributes";
// Set on a menu bar title whose text carries the mnemonic given to it here.
constexpr const char* kMnemonicProperty = "quoltMnemonic";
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

// Shows the alternates that the held modifiers pick while the menu is open.
class AlternatesWatcher : public QObject {
 public:
  AlternatesWatcher(QMenu* qmenu, MenuRef menu) : QObject(qmenu), menu_(menu) { qmenu->installEventFilter(this); }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    Qt::KeyboardModifier changed = Qt::NoModifier;
    switch (key->key()) {
      case Qt::Key_Shift: changed = Qt::ShiftModifier; break;
      case Qt::Key_Alt: changed = Qt::AltModifier; break;
      case Qt::Key_Meta: changed = Qt::MetaModifier; break;
      case Qt::Key_Control: changed = Qt::ControlModifier; break;
      default: return false;
    }
    // Platforms differ on whether a modifier's own event lists it.
    Qt::KeyboardModifiers held = key->modifiers();
    if (event->type() == QEvent::KeyPress)
      held |= changed;
    else
      held &= ~changed;
    if (hitoolbox::IsLiveMenu(menu_)) QuoltShowMenuAlternates(menu_, hitoolbox::KeyModifiersOf(held));
    return false;
  }

 private:
  MenuRef menu_;
};

// A key that matches a menu item's key equivalent first asks that item's
// menu to bring its items up to date, as opening the menu does: an item's
// state is otherwise only refreshed when its menu opens, and a key must not
// be refused by an item left disabled since then, nor reach one that has
// since become disabled.
//
// A hidden menu's items keep their keys too (Qt matches no key of a menu it
// does not show): the key chooses the item as long as it is enabled.
//
// Of a group of alternates Qt matches only the key of the item the menu last
// showed, so the key first shows the alternate its modifiers pick, as
// holding them over the open menu would: Ctrl+Alt+G chooses the Option
// alternate of Ctrl+G however the menu was last opened.
class KeyEquivalentRefresher : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && !refreshing_)
      return ChooseInHiddenMenu(QKeySequence(static_cast<QKeyEvent*>(event)->keyCombination()));
    if (event->type() != QEvent::ShortcutOverride || refreshing_) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == 0 || key->key() == Qt::Key_unknown) return false;
    const QKeySequence pressed(key->keyCombination());
    std::vector<MenuRef> matching;
    for (const auto& [qmenu, menu] : RecordsOfQMenus())
      for (const QAction* action : qmenu->actions())
        if (!action->shortcut().isEmpty() && action->shortcut() == pressed) {
          matching.push_back(menu);
          break;
        }
    refreshing_ = true;
    for (MenuRef menu : matching) {
      hitoolbox::MenuOpening(menu);
      if (hitoolbox::IsLiveMenu(menu)) QuoltShowMenuAlternates(menu, hitoolbox::KeyModifiersOf(key->modifiers()));
    }
    refreshing_ = false;
    return false;
  }

 private:
  // True when the key chose an item of a hidden menu; the key goes no further.
  bool ChooseInHiddenMenu(const QKeySequence& pressed) {
    if (pressed.isEmpty()) return false;
    for (const auto& [qmenu, menu] : RecordsOfQMenus()) {
      if (qmenu->menuAction()->isVisible()) continue;
      for (QAction* action : qmenu->actions()) {
        if (action->isSeparator() || !action->isVisible() || action->shortcut() != pressed) continue;
        const MenuRef owner = menu;
        QPointer<QAction> chosen = action;
        refreshing_ = true;
        hitoolbox::MenuOpening(owner);
        refreshing_ = false;
        if (chosen == nullptr || !chosen->isEnabled()) return false;
        chosen->trigger();
        return true;
      }
    }
    return false;
  }

  bool refreshing_ = false;
};

void WatchKeyEquivalents() {
  static QPointer<KeyEquivalentRefresher> refresher;
  if (refresher || qApp == nullptr) return;
  refresher = new KeyEquivalentRefresher;
  refresher->setParent(qApp);
  qApp->installEventFilter(refresher);
}

MenuRef MakeRecord(QMenu* qmenu, MenuID id, bool owned) {
  auto* menu = new OpaqueMenuRef(qmenu, id, owned);
  LiveMenus().insert(menu);
  RecordsOfQMenus()[qmenu] = menu;
  new MenuCarrier(qmenu);
  hitoolbox::WatchMenu(qmenu, menu);
  // After the populate and enable events that WatchMenu sends.
  QObject::connect(qmenu, &QMenu::aboutToShow, qmenu, [menu] {
    if (hitoolbox::IsLiveMenu(menu))
      QuoltShowMenuAlternates(menu, hitoolbox::KeyModifiersOf(QGuiApplication::queryKeyboardModifiers()));
  });
  new AlternatesWatcher(qmenu, menu);
  WatchKeyEquivalents();
  return menu;
}

// A menu being disposed still shows its items to its dispose handlers.
bool Usable(MenuRef menu) { return hitoolbox::IsLiveMenu(menu) && menu->menu != nullptr; }

#define CHECK_MENU(m) \
  if (!Usable(m)) return menuInvalidErr

// Shows a menu's item texts in a pop-up, and follows the menu's changes.
// A menu item's text as its menu shows it: a pop-up button's list shows
// text as it is, so "&&" is one "&" and a mnemonic's "&" is left out.
QString ShownText(const QString& text) {
  QString shown;
  for (int i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
    shown += text[i];
  }
  return shown;
}

// Where a text names its mnemonic: the "&" before it; -1 without one ("&&"
// is a literal "&", and so is one at the end).
int OwnMnemonicAt(const QString& text) {
  for (int i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != QLatin1Char('&')) continue;
    if (text[i + 1] != QLatin1Char('&')) return i;
    ++i;
  }
  return -1;
}

// Its opening, by mouse or key, sends the menu what a menu bar's menu gets
// as it opens, before the list is measured: populating it may fill it.
class PopupMenuMirror : public QObject {
 public:
  PopupMenuMirror(QComboBox* combo, MenuRef record)
      : QObject(combo), combo_(combo), menu_(record->menu), record_(record) {
    setObjectName(QStringLiteral("qt_quolt_popup_menu"));
    menu_->installEventFilter(this);
    combo->installEventFilter(this);
    Refresh();
  }
  ~PopupMenuMirror() override {
    if (menu_) menu_->removeEventFilter(this);
  }

  bool eventFilter(QObject* object, QEvent* event) override {
    if (object == combo_) {
      if (Opens(event)) hitoolbox::MenuOpening(record_);
      return false;
    }
    if (event->type() == QEvent::ActionAdded || event->type() == QEvent::ActionRemoved ||
        event->type() == QEvent::ActionChanged)
      Refresh();
    return false;
  }

  // The presses and keys with which QComboBox opens its list.
  bool Opens(QEvent* event) const {
    bool opening = false;
    if (event->type() == QEvent::MouseButtonPress) {
      opening = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
    } else if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      switch (key->key()) {
        case Qt::Key_F4:
        case Qt::Key_Space:
        case Qt::Key_Select: opening = true; break;
        case Qt::Key_Up:
        case Qt::Key_Down: opening = (key->modifiers() & Qt::AltModifier) != 0; break;
        default: break;
      }
    }
    // Asked only now: the first view() makes the list's widgets, whose
    // events come here too.
    return opening && combo_->isEnabled() && !combo_->view()->isVisible();
  }

  void Refresh() {
    if (!combo_ || !menu_) return;
    int current = combo_->currentIndex();
    QSignalBlocker blocker(combo_);
    combo_->clear();
    auto* model = qobject_cast<QStandardItemModel*>(combo_->model());
    // Every item keeps its row, so that a row's number is the item's; a
    // hidden item's row (an option-key variant) is neither shown nor chosen
    // by the arrow keys, and separators collapse as in a menu: none first,
    // last or after another (a section's marks are separators).
    std::vector<int> hidden;
    int last_shown = -1;  // the row last shown: -1 none, else its number
    bool last_was_separator = true;
    for (QAction* action : menu_->actions()) {
      const int row = combo_->count();
      // A nib's separator item (a section's mark) carries its kind as a property.
      if (action->isSeparator() || action->property("separator").toBool()) {
        combo_->insertSeparator(row);
        if (!action->isVisible() || last_was_separator) {
          hidden.push_back(row);
        } else {
          last_shown = row;
          last_was_separator = true;
        }
        continue;
      }
      combo_->addItem(ShownText(action->text()));
      if (model != nullptr) model->item(row)->setEnabled(action->isEnabled() && action->isVisible());
      if (!action->isVisible()) {
        hidden.push_back(row);
      } else {
        last_shown = row;
        last_was_separator = false;
      }
    }
    if (last_was_separator && last_shown >= 0) hidden.push_back(last_shown);
    if (!hidden.empty() || hadHidden_) {
      if (auto* list = qobject_cast<QListView*>(combo_->view())) {
        for (int row = 0; row < combo_->count(); ++row) list->setRowHidden(row, false);
        for (int row : hidden) list->setRowHidden(row, true);
      }
    }
    hadHidden_ = !hidden.empty();
    combo_->setCurrentIndex(std::min(std::max(current, 0), combo_->count() - 1));
  }

 private:
  QPointer<QComboBox> combo_;
  QPointer<QMenu> menu_;
  MenuRef record_;
  bool hadHidden_ = false;
};

QString ItemText(const QAction* action, MenuItemAttributes attributes);
MenuItemAttributes AttributesOf(const QAction* action);
MenuRef SubmenuOf(const QAction* action);
void AttachSubmenu(QAction* action, MenuRef submenu);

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
      new PopupMenuMirror(combo, menu);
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

namespace {

// How long a contextual menu waits for its window's activation.
constexpr int kActivationWaitMs = 1000;
constexpr char kAwaitingActivation[] = "quolt-menu-awaiting-activation";

// A contextual menu waiting for its window to become active. It lives on
// the window, and goes with it.
class MenuAwaitingActivation : public QObject {
 public:
  MenuAwaitingActivation(QWidget* window, QMenu* menu, const QPoint& global)
      : QObject(window), menu_(menu), global_(global) {
    setObjectName(kAwaitingActivation);
    window->installEventFilter(this);
    QTimer::singleShot(kActivationWaitMs, this, [this] { Open(); });
  }
  ~MenuAwaitingActivation() override {
    if (!opened_ && menu_) emit menu_->aboutToHide();
  }

  bool eventFilter(QObject*, QEvent* event) override {
    // Opened after the window's own handlers have heard of its activation
    // (filters installed before this one see the event after it).
    if (event->type() == QEvent::WindowActivate)
      QMetaObject::invokeMethod(this, [this] { Open(); }, Qt::QueuedConnection);
    return false;
  }

 private:
  void Open() {
    if (opened_) return;
    opened_ = true;
    if (menu_) menu_->popup(global_);
    deleteLater();
  }

  QPointer<QMenu> menu_;
  QPoint global_;
  bool opened_ = false;
};

}  // namespace

void QuoltPopUpMenuAtClick(QMenu* menu, const QPoint& global, QWidget* clicked) {
  if (menu == nullptr) return;
  QWidget* window = clicked != nullptr ? clicked->window() : nullptr;
  if (window == nullptr || !window->isVisible() || window->isActiveWindow() ||
      QApplication::activePopupWidget() != nullptr) {
    menu->popup(global);
    return;
  }
  // A second click while a menu still waits: only the last one's opens.
  for (QObject* waiting : window->findChildren<QObject*>(kAwaitingActivation, Qt::FindDirectChildrenOnly))
    delete waiting;
  window->activateWindow();
  new MenuAwaitingActivation(window, menu, global);
}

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

OSStatus AppendMenuItemTextWithCFString(MenuRef inMenu, CFStringRef inString, MenuItemAttributes inAttributes,
                                        MenuCommand inCommandID, MenuItemIndex* outNewItem) {
  CHECK_MENU(inMenu);
  MenuItemIndex count = MenuItemIndex(inMenu->menu->actions().size());
  OSStatus status = InsertMenuItemTextWithCFString(inMenu, inString, count, inAttributes, inCommandID);
  if (status == noErr && outNewItem) *outNewItem = MenuItemIndex(count + 1);
  return status;
}

QString QuoltShownTextOfAction(const QAction* action) {
  return action != nullptr ? ShownText(action->text()) : QString();
}

OSStatus CopyMenuItemTextAsCFString(MenuRef inMenu, MenuItemIndex inItem, CFStringRef* outString) {
  CHECK_MENU(inMenu);
  QAction* action = QuoltActionOfMenuItem(inMenu, inItem);
  if (action == nullptr) return menuItemNotFoundErr;
  if (outString == nullptr) return paramErr;
  *outString = CFStringFrom(ItemText(action, AttributesOf(action)));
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
    copy->setShortcut(source->shortcut());
    copy->setVisible(source->isVisible());
    if (MenuRef submenu = SubmenuOf(source)) AttachSubmenu(copy, submenu);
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

// ---- Attributes, texts, keys, marks and submenus ----------------------------------

namespace {

QAction* ItemAction(MenuRef menu, MenuItemIndex item) { return QuoltActionOfMenuItem(menu, item); }

#define ITEM_ACTION(action, menu, item)     \
  CHECK_MENU(menu);                         \
  QAction* action = ItemAction(menu, item); \
  if (action == nullptr) return menuItemNotFoundErr

MenuItemAttributes AttributesOf(const QAction* action) {
  QVariant stored = action->property(kAttributesProperty);
  MenuItemAttributes attributes = stored.isValid() ? MenuItemAttributes(stored.toUInt()) : 0;
  attributes &= ~kMenuItemAttrSeparator;
  // Qt disables every hidden action, so a hidden item's own enabled state is
  // the stored one; a shown item (or one made elsewhere) says by the action.
  if (!stored.isValid() || action->isVisible()) {
    attributes &= ~kMenuItemAttrDisabled;
    if (!action->isEnabled()) attributes |= kMenuItemAttrDisabled;
  }
  if (action->isSeparator()) attributes |= kMenuItemAttrSeparator;
  // An action made elsewhere (a nib's) says by its visibility.
  if (!stored.isValid() && !action->isVisible()) attributes |= kMenuItemAttrHidden;
  return attributes;
}

// Hidden by the program, not only while another alternate of its group shows.
bool HiddenOnPurpose(const QAction* action) {
  QVariant stored = action->property(kAttributesProperty);
  if (stored.isValid()) return (stored.toUInt() & kMenuItemAttrHidden) != 0;
  return !action->isVisible() && !action->property(kAlternateHiddenProperty).toBool();
}

void ApplyVisibility(QAction* action) {
  bool hidden = (AttributesOf(action) & kMenuItemAttrHidden) != 0;
  action->setVisible(!hidden && !action->property(kAlternateHiddenProperty).toBool());
}

// Without metacharacters the text shows as given: Qt's mnemonic "&" doubled.
QString QtText(const QString& text, MenuItemAttributes attributes) {
  if ((attributes & kMenuItemAttrIgnoreMeta) == 0) return text;
  QString escaped = text;
  return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// The text as the program gave it: a mnemonic given here is no part of it
// (it goes to an item whose text names none), so a text with metacharacters
// is the shown one with its "&" doubled again.
QString ItemText(const QAction* action, MenuItemAttributes attributes) {
  QString text = action->text();
  const bool ignoreMeta = (attributes & kMenuItemAttrIgnoreMeta) != 0;
  if (action->property(kMnemonicProperty).toBool()) {
    const QString shown = ShownText(text);
    return ignoreMeta ? shown : QString(shown).replace(QLatin1Char('&'), QStringLiteral("&&"));
  }
  if (!ignoreMeta) return text;
  return text.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

UInt16 KeyOf(const QAction* action) { return UInt16(action->property(kCommandKeyProperty).toUInt()); }
UInt8 ModifiersOf(const QAction* action) { return UInt8(action->property(kModifiersProperty).toUInt()); }

void ApplyShortcut(QAction* action) {
  bool isVirtual = (AttributesOf(action) & kMenuItemAttrUseVirtualKey) != 0;
  action->setShortcut(QuoltKeySequenceOfMenuKey(isVirtual, KeyOf(action), ModifiersOf(action)));
}

// The item's reference to its submenu, given up when the item goes.
class SubmenuCarrier : public QObject {
 public:
  SubmenuCarrier(QAction* action, MenuRef submenu) : QObject(action), submenu_(submenu) {
    setObjectName(QStringLiteral("qt_quolt_submenu"));
    RetainMenu(submenu);
  }
  ~SubmenuCarrier() override { ReleaseMenu(submenu_); }
  MenuRef Submenu() const { return submenu_; }

 private:
  MenuRef submenu_;
};

void AttachSubmenu(QAction* action, MenuRef submenu) {
  delete action->findChild<QObject*>(QStringLiteral("qt_quolt_submenu"), Qt::FindDirectChildrenOnly);
  if (submenu == nullptr) {
    action->setMenu(static_cast<QMenu*>(nullptr));
    return;
  }
  new SubmenuCarrier(action, submenu);
  action->setMenu(submenu->menu);
}

MenuRef SubmenuOf(const QAction* action) {
  // No Q_OBJECT in the carrier: found by its name.
  if (auto* carrier = action->findChild<QObject*>(QStringLiteral("qt_quolt_submenu"), Qt::FindDirectChildrenOnly))
    if (Usable(static_cast<SubmenuCarrier*>(carrier)->Submenu()))
      return static_cast<SubmenuCarrier*>(carrier)->Submenu();
  QMenu* qmenu = action->menu<QMenu*>();
  return qmenu ? QuoltMenuFromQMenu(qmenu) : nullptr;
}

bool FindCommand(MenuRef menu, MenuCommand command, UInt32& remaining, MenuRef* outMenu, MenuItemIndex* outIndex) {
  const QList<QAction*> actions = menu->menu->actions();
  for (qsizetype i = 0; i < actions.size(); ++i) {
    if (hitoolbox::CommandOfAction(actions[i]) == command && --remaining == 0) {
      if (outMenu) *outMenu = menu;
      if (outIndex) *outIndex = MenuItemIndex(i + 1);
      return true;
    }
    MenuRef submenu = SubmenuOf(actions[i]);
    if (submenu != nullptr && submenu != menu && FindCommand(submenu, command, remaining, outMenu, outIndex))
      return true;
  }
  return false;
}

struct VirtualKey {
  UInt16 code;
  int key;
};

// The virtual key codes of the design's keyboards, and their Qt keys.
constexpr VirtualKey kVirtualKeys[] = {
    {0x00, Qt::Key_A},         {0x0B, Qt::Key_B},      {0x08, Qt::Key_C},        {0x02, Qt::Key_D},
    {0x0E, Qt::Key_E},         {0x03, Qt::Key_F},      {0x05, Qt::Key_G},        {0x04, Qt::Key_H},
    {0x22, Qt::Key_I},         {0x26, Qt::Key_J},      {0x28, Qt::Key_K},        {0x25, Qt::Key_L},
    {0x2E, Qt::Key_M},         {0x2D, Qt::Key_N},      {0x1F, Qt::Key_O},        {0x23, Qt::Key_P},
    {0x0C, Qt::Key_Q},         {0x0F, Qt::Key_R},      {0x01, Qt::Key_S},        {0x11, Qt::Key_T},
    {0x20, Qt::Key_U},         {0x09, Qt::Key_V},      {0x0D, Qt::Key_W},        {0x07, Qt::Key_X},
    {0x10, Qt::Key_Y},         {0x06, Qt::Key_Z},      {0x1D, Qt::Key_0},        {0x12, Qt::Key_1},
    {0x13, Qt::Key_2},         {0x14, Qt::Key_3},      {0x15, Qt::Key_4},        {0x17, Qt::Key_5},
    {0x16, Qt::Key_6},         {0x1A, Qt::Key_7},      {0x1C, Qt::Key_8},        {0x19, Qt::Key_9},
    {0x24, Qt::Key_Return},    {0x4C, Qt::Key_Enter},  {0x30, Qt::Key_Tab},      {0x31, Qt::Key_Space},
    {0x33, Qt::Key_Backspace}, {0x75, Qt::Key_Delete}, {0x35, Qt::Key_Escape},   {0x73, Qt::Key_Home},
    {0x77, Qt::Key_End},       {0x74, Qt::Key_PageUp}, {0x79, Qt::Key_PageDown}, {0x7B, Qt::Key_Left},
    {0x7C, Qt::Key_Right},     {0x7D, Qt::Key_Down},   {0x7E, Qt::Key_Up},       {0x7A, Qt::Key_F1},
    {0x78, Qt::Key_F2},        {0x63, Qt::Key_F3},     {0x76, Qt::Key_F4},       {0x60, Qt::Key_F5},
    {0x61, Qt::Key_F6},        {0x62, Qt::Key_F7},     {0x64, Qt::Key_F8},       {0x65, Qt::Key_F9},
    {0x6D, Qt::Key_F10},       {0x67, Qt::Key_F11},    {0x6F, Qt::Key_F12},      {0x1B, Qt::Key_Minus},
    {0x18, Qt::Key_Equal},     {0x2B, Qt::Key_Comma},  {0x2F, Qt::Key_Period},   {0x2C, Qt::Key_Slash},
};

MenuRef& RootMenuRecord() {
  static MenuRef root = nullptr;
  return root;
}

QPointer<QMenuBar>& MenuBar() {
  static QPointer<QMenuBar> bar;
  return bar;
}

// Each title of the menu bar gets a mnemonic, as the desktop's menu bars
// have (Alt and the letter open the menu): its first letter that no title
// before it took, so that no two clash.
void GiveTitlesMnemonics(QMenu* root) {
  std::vector<QChar> used;
  for (QAction* action : root->actions()) {
    if (action->isSeparator()) continue;
    const QString plain =
        action->property(kMnemonicProperty).toBool() ? ShownText(action->text()) : action->text();
    int at = -1;
    for (int i = 0; i < plain.size() && at < 0; ++i)
      if (plain[i].isLetterOrNumber() && std::find(used.begin(), used.end(), plain[i].toUpper()) == used.end())
        at = i;
    QString text = plain;
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    if (at >= 0) {
      used.push_back(plain[at].toUpper());
      text.insert(at + int(plain.left(at).count(QLatin1Char('&'))), QLatin1Char('&'));
    }
    action->setProperty(kMnemonicProperty, true);
    if (action->text() != text) action->setText(text);
  }
}

// The menu bar lists what the root menu lists.
class RootMirror;
RootMirror* gRootMirror = nullptr;

class RootMirror : public QObject {
 public:
  explicit RootMirror(QMenu* root) : QObject(root), root_(root) {
    root->installEventFilter(this);
    gRootMirror = this;
  }
  ~RootMirror() override {
    if (gRootMirror == this) gRootMirror = nullptr;
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::ActionAdded || event->type() == QEvent::ActionRemoved) Refresh();
    return false;
  }
  void Refresh() {
    GiveTitlesMnemonics(root_);
    QMenuBar* bar = MenuBar();
    if (bar == nullptr) return;
    bar->clear();
    bar->addActions(root_->actions());
  }

 private:
  QMenu* root_;
};

}  // namespace

OSStatus GetMenuAttributes(MenuRef menu, MenuAttributes* outAttributes) {
  CHECK_MENU(menu);
  if (outAttributes == nullptr) return paramErr;
  *outAttributes = MenuAttributes(menu->menu->property(kMenuAttributesProperty).toUInt());
  return noErr;
}

OSStatus ChangeMenuAttributes(MenuRef menu, MenuAttributes setTheseAttributes, MenuAttributes clearTheseAttributes) {
  CHECK_MENU(menu);
  MenuAttributes attributes = MenuAttributes(menu->menu->property(kMenuAttributesProperty).toUInt());
  attributes = (attributes | setTheseAttributes) & ~clearTheseAttributes;
  menu->menu->setProperty(kMenuAttributesProperty, uint(attributes));
  menu->menu->menuAction()->setVisible((attributes & kMenuAttrHidden) == 0);
  return noErr;
}

OSStatus CopyMenuTitleAsCFString(MenuRef inMenu, CFStringRef* outString) {
  CHECK_MENU(inMenu);
  if (outString == nullptr) return paramErr;
  QString title = inMenu->menu->title();
  if (inMenu->menu->menuAction()->property(kMnemonicProperty).toBool()) title = ShownText(title);
  *outString = CFStringFrom(title);
  return *outString ? noErr : memFullErr;
}

OSStatus SetMenuTitleWithCFString(MenuRef inMenu, CFStringRef inString) {
  CHECK_MENU(inMenu);
  if (inString == nullptr) return paramErr;
  inMenu->menu->setTitle(QString::fromStdString(QuoltCFStringToUTF8(inString)));
  // A title of the menu bar keeps a mnemonic.
  if (inMenu->menu->menuAction()->property(kMnemonicProperty).toBool() && gRootMirror != nullptr)
    gRootMirror->Refresh();
  return noErr;
}

OSStatus InsertMenuItemTextWithCFString(MenuRef inMenu, CFStringRef inString, MenuItemIndex inAfterItem,
                                        MenuItemAttributes inAttributes, MenuCommand inCommandID) {
  CHECK_MENU(inMenu);
  if (inString == nullptr) return paramErr;
  const QList<QAction*> actions = inMenu->menu->actions();
  if (inAfterItem > actions.size()) return menuItemNotFoundErr;
  QString text = QString::fromStdString(QuoltCFStringToUTF8(inString));
  auto* action = new QAction(QtText(text, inAttributes), inMenu->menu);
  action->setProperty(kCommandProperty, uint(inCommandID));
  action->setProperty(kAttributesProperty, uint(inAttributes));
  action->setEnabled((inAttributes & kMenuItemAttrDisabled) == 0);
  action->setSeparator((inAttributes & kMenuItemAttrSeparator) != 0);
  ApplyVisibility(action);
  inMenu->menu->insertAction(inAfterItem < actions.size() ? actions[inAfterItem] : nullptr, action);
  return noErr;
}

OSStatus SetMenuItemTextWithCFString(MenuRef inMenu, MenuItemIndex inItem, CFStringRef inString) {
  ITEM_ACTION(action, inMenu, inItem);
  if (inString == nullptr) return paramErr;
  action->setText(QtText(QString::fromStdString(QuoltCFStringToUTF8(inString)), AttributesOf(action)));
  // A new text gets its own mnemonic when its menu next shows; a title of
  // the menu bar gets one now.
  const bool hadMnemonic = action->property(kMnemonicProperty).toBool();
  action->setProperty(kMnemonicProperty, QVariant());
  if (hadMnemonic && gRootMirror != nullptr && Usable(RootMenuRecord()) && inMenu == RootMenuRecord())
    gRootMirror->Refresh();
  return noErr;
}

OSStatus SetMenuItemCommandID(MenuRef inMenu, MenuItemIndex inItem, MenuCommand inCommandID) {
  ITEM_ACTION(action, inMenu, inItem);
  action->setProperty(kCommandProperty, uint(inCommandID));
  return noErr;
}

OSStatus GetIndMenuItemWithCommandID(MenuRef inMenu, MenuCommand inCommandID, UInt32 inItemIndex, MenuRef* outMenu,
                                     MenuItemIndex* outIndex) {
  CHECK_MENU(inMenu);
  if (inItemIndex < 1) return paramErr;
  UInt32 remaining = inItemIndex;
  return FindCommand(inMenu, inCommandID, remaining, outMenu, outIndex) ? OSStatus(noErr)
                                                                        : OSStatus(menuItemNotFoundErr);
}

OSStatus GetMenuItemAttributes(MenuRef inMenu, MenuItemIndex inItem, MenuItemAttributes* outAttributes) {
  ITEM_ACTION(action, inMenu, inItem);
  if (outAttributes == nullptr) return paramErr;
  *outAttributes = AttributesOf(action);
  return noErr;
}

OSStatus ChangeMenuItemAttributes(MenuRef inMenu, MenuItemIndex inItem, MenuItemAttributes inSetTheseAttributes,
                                  MenuItemAttributes inClearTheseAttributes) {
  ITEM_ACTION(action, inMenu, inItem);
  MenuItemAttributes old = AttributesOf(action);
  MenuItemAttributes attributes = (old | inSetTheseAttributes) & ~inClearTheseAttributes;
  // The text stays what it was; only how Qt is told it changes, when the
  // metacharacters change (a mnemonic given here stays otherwise).
  QString text = ItemText(action, old);
  action->setProperty(kAttributesProperty, uint(attributes));
  if ((old ^ attributes) & kMenuItemAttrIgnoreMeta) {
    action->setText(QtText(text, attributes));
    action->setProperty(kMnemonicProperty, QVariant());
  }
  action->setEnabled((attributes & kMenuItemAttrDisabled) == 0);
  action->setSeparator((attributes & kMenuItemAttrSeparator) != 0);
  ApplyVisibility(action);
  if ((old ^ attributes) & kMenuItemAttrUseVirtualKey) ApplyShortcut(action);
  return noErr;
}

void EnableMenuItem(MenuRef theMenu, MenuItemIndex item) {
  ChangeMenuItemAttributes(theMenu, item, 0, kMenuItemAttrDisabled);
}

void DisableMenuItem(MenuRef theMenu, MenuItemIndex item) {
  ChangeMenuItemAttributes(theMenu, item, kMenuItemAttrDisabled, 0);
}

OSStatus SetMenuItemCommandKey(MenuRef inMenu, MenuItemIndex inItem, Boolean inSetVirtualKey, UInt16 inKey) {
  ITEM_ACTION(action, inMenu, inItem);
  action->setProperty(kCommandKeyProperty, uint(inKey));
  MenuItemAttributes attributes = AttributesOf(action);
  if (inSetVirtualKey)
    attributes |= kMenuItemAttrUseVirtualKey;
  else
    attributes &= ~kMenuItemAttrUseVirtualKey;
  action->setProperty(kAttributesProperty, uint(attributes));
  ApplyShortcut(action);
  return noErr;
}

OSStatus GetMenuItemCommandKey(MenuRef inMenu, MenuItemIndex inItem, Boolean inGetVirtualKey, UInt16* outKey) {
  ITEM_ACTION(action, inMenu, inItem);
  if (outKey == nullptr) return paramErr;
  bool isVirtual = (AttributesOf(action) & kMenuItemAttrUseVirtualKey) != 0;
  *outKey = bool(inGetVirtualKey) == isVirtual ? KeyOf(action) : 0;
  return noErr;
}

OSStatus SetMenuItemModifiers(MenuRef inMenu, MenuItemIndex inItem, UInt8 inModifiers) {
  ITEM_ACTION(action, inMenu, inItem);
  action->setProperty(kModifiersProperty, uint(inModifiers));
  ApplyShortcut(action);
  return noErr;
}

OSStatus GetMenuItemModifiers(MenuRef inMenu, MenuItemIndex inItem, UInt8* outModifiers) {
  ITEM_ACTION(action, inMenu, inItem);
  if (outModifiers == nullptr) return paramErr;
  *outModifiers = ModifiersOf(action);
  return noErr;
}

namespace {

constexpr const char* kMarkIconProperty = "quoltMarkIcon";

// Qt draws only the check mark itself; other marks (a Mac Roman character:
// 19 the diamond, 0xA5 the bullet) are drawn as the item's icon.
QIcon MarkIcon(CharParameter mark) {
  QString glyph;
  switch (UInt8(mark)) {
    case UInt8(diamondMark): glyph = QString(QChar(0x25C6)); break;
    case 0xA5: glyph = QString(QChar(0x2022)); break;
    default: {
      char byte = char(mark);
      CFStringRef text =
          CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(&byte), 1, kCFStringEncodingMacRoman, false);
      if (text != nullptr) {
        glyph = QString::fromStdString(QuoltCFStringToUTF8(text));
        CFRelease(text);
      }
    }
  }
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setPen(QApplication::palette().color(QPalette::Text));
  QFont font = QApplication::font();
  font.setPixelSize(UInt8(mark) == 0xA5 ? 16 : 12);
  painter.setFont(font);
  painter.drawText(pixmap.rect(), Qt::AlignCenter, glyph);
  return QIcon(pixmap);
}

}  // namespace

void SetItemMark(MenuRef theMenu, MenuItemIndex item, CharParameter markChar) {
  QAction* action = Usable(theMenu) ? ItemAction(theMenu, item) : nullptr;
  if (action == nullptr) return;
  action->setProperty(kMarkProperty, int(markChar));
  bool check = markChar == checkMark, drawn = markChar != noMark && !check;
  action->setCheckable(check);
  action->setChecked(check);
  if (drawn) {
    action->setIcon(MarkIcon(markChar));
    action->setProperty(kMarkIconProperty, true);
  } else if (action->property(kMarkIconProperty).toBool()) {
    action->setIcon(QIcon());
    action->setProperty(kMarkIconProperty, false);
  }
}

void GetItemMark(MenuRef theMenu, MenuItemIndex item, CharParameter* markChar) {
  if (markChar == nullptr) return;
  *markChar = noMark;
  QAction* action = Usable(theMenu) ? ItemAction(theMenu, item) : nullptr;
  if (action == nullptr) return;
  QVariant mark = action->property(kMarkProperty);
  if (mark.isValid())
    *markChar = CharParameter(mark.toInt());
  else if (action->isChecked())
    *markChar = checkMark;
}

OSStatus SetMenuItemHierarchicalMenu(MenuRef inMenu, MenuItemIndex inItem, MenuRef inHierMenu) {
  ITEM_ACTION(action, inMenu, inItem);
  if (inHierMenu != nullptr && (!Usable(inHierMenu) || inHierMenu == inMenu)) return menuInvalidErr;
  AttachSubmenu(action, inHierMenu);
  return noErr;
}

OSStatus GetMenuItemHierarchicalMenu(MenuRef inMenu, MenuItemIndex inItem, MenuRef* outHierMenu) {
  ITEM_ACTION(action, inMenu, inItem);
  if (outHierMenu == nullptr) return paramErr;
  *outHierMenu = SubmenuOf(action);
  return noErr;
}

MenuRef AcquireRootMenu() {
  MenuRef& root = RootMenuRecord();
  if (!Usable(root)) {
    CreateNewMenu(0, 0, &root);
    new RootMirror(root->menu);
  }
  RetainMenu(root);
  return root;
}

OSStatus SetRootMenu(MenuRef inMenu) {
  CHECK_MENU(inMenu);
  MenuRef& root = RootMenuRecord();
  if (root == inMenu) return noErr;
  RetainMenu(inMenu);
  MenuRef old = root;
  root = inMenu;
  if (gRootMirror == nullptr || gRootMirror->parent() != inMenu->menu) new RootMirror(inMenu->menu);
  gRootMirror->Refresh();
  if (Usable(old)) ReleaseMenu(old);
  return noErr;
}

QMenuBar* QuoltMenuBar() {
  hitoolbox::EnsureApplication();
  if (MenuBar() == nullptr) MenuBar() = new QMenuBar;
  MenuRef root = AcquireRootMenu();
  if (gRootMirror) gRootMirror->Refresh();
  ReleaseMenu(root);
  return MenuBar();
}

void InvalidateMenuEnabling(MenuRef) {}

QKeySequence QuoltKeySequenceOfMenuKey(bool virtualKey, UInt16 key, UInt8 modifiers) {
  int qtKey = 0;
  if (virtualKey) {
    for (const VirtualKey& entry : kVirtualKeys)
      if (entry.code == key) qtKey = entry.key;
  } else if (key > 0x20 && key < 0x7F) {
    // Qt's keys for printable ASCII are the upper-case characters.
    qtKey = QChar(key).toUpper().unicode();
  }
  if (qtKey == 0) return QKeySequence();
  Qt::KeyboardModifiers qtModifiers;
  if ((modifiers & kMenuNoCommandModifier) == 0) qtModifiers |= Qt::ControlModifier;
  if (modifiers & kMenuShiftModifier) qtModifiers |= Qt::ShiftModifier;
  if (modifiers & kMenuOptionModifier) qtModifiers |= Qt::AltModifier;
  if (modifiers & kMenuControlModifier) qtModifiers |= Qt::MetaModifier;
  return QKeySequence(QKeyCombination(qtModifiers, Qt::Key(qtKey)));
}

OSStatus QuoltSetMenuItemKeySequence(MenuRef inMenu, MenuItemIndex inItem, const QKeySequence& keys) {
  ITEM_ACTION(action, inMenu, inItem);
  if (keys.count() != 1) return paramErr;
  const QKeyCombination combination = keys[0];
  const int qtKey = int(combination.key());
  const Qt::KeyboardModifiers qtModifiers = combination.keyboardModifiers();
  UInt8 modifiers = kMenuNoCommandModifier;
  if (qtModifiers & Qt::ControlModifier) modifiers &= UInt8(~kMenuNoCommandModifier);
  if (qtModifiers & Qt::ShiftModifier) modifiers |= kMenuShiftModifier;
  if (qtModifiers & Qt::AltModifier) modifiers |= kMenuOptionModifier;
  if (qtModifiers & Qt::MetaModifier) modifiers |= kMenuControlModifier;
  bool isVirtual = false;
  UInt16 key = 0;
  // Letters, digits and punctuation are keys by their character, as the
  // nibs give them; the others by their virtual key code.
  if (qtKey > 0x20 && qtKey < 0x7F) {
    key = UInt16(qtKey);
  } else {
    for (const VirtualKey& entry : kVirtualKeys)
      if (entry.key == qtKey) {
        key = entry.code;
        isVirtual = true;
      }
  }
  if (key == 0) return paramErr;
  MenuItemAttributes attributes = AttributesOf(action);
  attributes = isVirtual ? (attributes | kMenuItemAttrUseVirtualKey) : (attributes & ~kMenuItemAttrUseVirtualKey);
  action->setProperty(kAttributesProperty, uint(attributes));
  action->setProperty(kCommandKeyProperty, uint(key));
  action->setProperty(kModifiersProperty, uint(modifiers));
  ApplyShortcut(action);
  return noErr;
}

Boolean QuoltMenuHasKeySequence(MenuRef inMenu, const QKeySequence& keys) {
  if (!Usable(inMenu) || keys.isEmpty()) return false;
  for (const QAction* action : inMenu->menu->actions()) {
    if (action->shortcut() == keys) return true;
    MenuRef submenu = SubmenuOf(action);
    if (submenu != nullptr && submenu != inMenu && QuoltMenuHasKeySequence(submenu, keys)) return true;
  }
  return false;
}

namespace {

// Each shown item of an open menu gets a mnemonic, unique within the menu,
// as a desktop's menus have (its letter, or Alt and it, chooses the item):
// the first letter of a word of its text that no item above took, else any
// letter or digit of it. A text that names its own mnemonic keeps it.
void GiveItemsMnemonics(MenuRef menu) {
  if (!Usable(menu) || menu == RootMenuRecord()) return;
  std::vector<QChar> used;
  auto taken = [&](QChar c) { return std::find(used.begin(), used.end(), c.toUpper()) != used.end(); };
  std::vector<std::pair<QAction*, QString>> items;
  for (QAction* action : menu->menu->actions()) {
    if (action->isSeparator() || !action->isVisible()) continue;
    const MenuItemAttributes attributes = AttributesOf(action);
    const QString text = action->text();
    const bool ours = action->property(kMnemonicProperty).toBool();
    if (!ours && (attributes & kMenuItemAttrIgnoreMeta) == 0) {
      // The program's own "&": its mnemonic stands ("&&" is a literal "&").
      const int at = OwnMnemonicAt(text);
      if (at >= 0) {
        used.push_back(text[at + 1].toUpper());
        continue;
      }
    }
    // As shown: "&&" is one "&", and a mnemonic's "&" none.
    items.emplace_back(action, ShownText(text));
  }
  // Each item's candidates in order of preference: the first letters of its
  // words, then its other letters and digits. A long menu can need a letter
  // that an item above would have taken by its first choice: the items are
  // matched to letters so that as many as possible get one (an item above
  // gives way to the next letter it has when only that frees one).
  std::vector<std::vector<int>> candidates(items.size());
  for (size_t n = 0; n < items.size(); ++n) {
    const QString& plain = items[n].second;
    for (int pass = 0; pass < 2; ++pass)
      for (int i = 0; i < plain.size(); ++i) {
        const bool start = i == 0 || !plain[i - 1].isLetterOrNumber();
        if (!plain[i].isLetterOrNumber() || start != (pass == 0) || taken(plain[i])) continue;
        bool seen = false;
        for (int j : candidates[n]) seen = seen || plain[j].toUpper() == plain[i].toUpper();
        if (!seen) candidates[n].push_back(i);
      }
  }
  std::vector<int> chosen(items.size(), -1);
  std::vector<std::pair<QChar, size_t>> owners;  // a letter and the item that has it
  std::function<bool(size_t, std::vector<bool>&)> assign = [&](size_t n, std::vector<bool>& visited) {
    for (int i : candidates[n]) {
      const QChar letter = items[n].second[i].toUpper();
      const size_t owner = size_t(
          std::find_if(owners.begin(), owners.end(), [&](const auto& o) { return o.first == letter; }) -
          owners.begin());
      if (owner == owners.size()) {
        owners.emplace_back(letter, n);
        chosen[n] = i;
        return true;
      }
      const size_t other = owners[owner].second;
      if (visited[other]) continue;
      visited[other] = true;
      // The other item takes another of its letters, and this one its.
      const int kept = chosen[other];
      owners[owner].second = n;
      chosen[n] = i;
      if (assign(other, visited)) return true;
      owners[owner].second = other;
      chosen[other] = kept;
      chosen[n] = -1;
    }
    return false;
  };
  for (size_t n = 0; n < items.size(); ++n) {
    std::vector<bool> visited(items.size(), false);
    visited[n] = true;
    assign(n, visited);
  }
  for (size_t n = 0; n < items.size(); ++n) {
    auto& [action, plain] = items[n];
    const int at = chosen[n];
    QString text = plain;
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    if (at >= 0) text.insert(at + int(plain.left(at).count(QLatin1Char('&'))), QLatin1Char('&'));
    action->setProperty(kMnemonicProperty, true);
    if (action->text() != text) action->setText(text);
  }
}

}  // namespace

void QuoltShowMenuAlternates(MenuRef menu, UInt32 heldKeyModifiers) {
  if (!Usable(menu)) return;
  UInt8 held = 0;
  if (heldKeyModifiers & shiftKey) held |= kMenuShiftModifier;
  if (heldKeyModifiers & optionKey) held |= kMenuOptionModifier;
  if (heldKeyModifiers & controlKey) held |= kMenuControlModifier;
  constexpr UInt8 kCompared = kMenuShiftModifier | kMenuOptionModifier | kMenuControlModifier;
  const QList<QAction*> actions = menu->menu->actions();
  qsizetype first = 0;
  while (first < actions.size()) {
    // The group: this item and the dynamic items with its key that follow.
    // Items without a key group the same way, as long as each asks for other
    // modifiers than the first: two plain items are no alternates.
    qsizetype last = first + 1;
    UInt16 key = KeyOf(actions[first]);
    bool isVirtual = (AttributesOf(actions[first]) & kMenuItemAttrUseVirtualKey) != 0;
    bool dynamic = (AttributesOf(actions[first]) & kMenuItemAttrDynamic) != 0;
    const UInt8 firstModifiers = ModifiersOf(actions[first]) & kCompared;
    while (last < actions.size() && (key != 0 || dynamic)) {
      MenuItemAttributes attributes = AttributesOf(actions[last]);
      if ((attributes & kMenuItemAttrDynamic) == 0 || (attributes & kMenuItemAttrNotPreviousAlternate) != 0 ||
          KeyOf(actions[last]) != key || ((attributes & kMenuItemAttrUseVirtualKey) != 0) != isVirtual)
        break;
      if (key == 0 && (ModifiersOf(actions[last]) & kCompared) == firstModifiers) break;
      ++last;
    }
    // The item the held modifiers pick; one hidden on purpose gives way to a
    // shown one with the same modifiers, and when only it is picked the
    // group shows nothing. Without a pick the group's first shown item shows.
    auto picked = [&](qsizetype i) { return (ModifiersOf(actions[i]) & kCompared) == held; };
    auto hidden = [&](qsizetype i) { return HiddenOnPurpose(actions[i]); };
    qsizetype shown = -1;
    for (qsizetype i = first; i < last && shown < 0; ++i)
      if (picked(i) && !hidden(i)) shown = i;
    for (qsizetype i = first; i < last && shown < 0; ++i)
      if (picked(i)) shown = i;
    for (qsizetype i = first; i < last && shown < 0; ++i)
      if (!hidden(i)) shown = i;
    if (shown < 0) shown = first;
    for (qsizetype i = first; i < last; ++i) {
      actions[i]->setProperty(kAlternateHiddenProperty, i != shown);
      ApplyVisibility(actions[i]);
    }
    first = last;
  }  // The items now shown get their mnemonics.
  GiveItemsMnemonics(menu);
}

// ---- Item icons ----------------------------------------------------------------------

#include "platform/IconServices/Icons.h"

#include <QIcon>
#include <QPixmap>

namespace {

// Keeps the item's icon reference while the item shows it; goes with the
// item's action.
class MenuItemIconHolder : public QObject {
 public:
  MenuItemIconHolder(QAction* action, IconRef icon) : QObject(action), icon_(icon) {
    setObjectName(QStringLiteral("quoltMenuItemIcon"));
    AcquireIconRef(icon_);
  }
  ~MenuItemIconHolder() override { ReleaseIconRef(icon_); }
  IconRef Icon() const { return icon_; }

 private:
  IconRef icon_;
};

MenuItemIconHolder* IconHolderOf(QAction* action) {
  return action->findChild<MenuItemIconHolder*>(QStringLiteral("quoltMenuItemIcon"), Qt::FindDirectChildrenOnly);
}

}  // namespace

OSErr SetMenuItemIconHandle(MenuRef inMenu, MenuItemIndex inItem, UInt8 inIconType, Handle inIconHandle) {
  QAction* action = QuoltActionOfMenuItem(inMenu, inItem);
  if (action == nullptr) return menuItemNotFoundErr;
  if (inIconType != kMenuNoIcon && (inIconType != kMenuIconRefType || inIconHandle == nullptr)) return paramErr;
  delete IconHolderOf(action);
  if (inIconType == kMenuNoIcon) {
    action->setIcon(QIcon());
    return noErr;
  }
  auto icon = reinterpret_cast<IconRef>(inIconHandle);
  new MenuItemIconHolder(action, icon);
  action->setIcon(QuoltIconRefCreateIcon(icon, {16, 32}));
  return noErr;
}

OSErr GetMenuItemIconHandle(MenuRef inMenu, MenuItemIndex inItem, UInt8* outIconType, Handle* outIconHandle) {
  QAction* action = QuoltActionOfMenuItem(inMenu, inItem);
  if (action == nullptr) return menuItemNotFoundErr;
  MenuItemIconHolder* holder = IconHolderOf(action);
  if (outIconType != nullptr) *outIconType = holder ? kMenuIconRefType : kMenuNoIcon;
  if (outIconHandle != nullptr) *outIconHandle = holder ? reinterpret_cast<Handle>(holder->Icon()) : nullptr;
  return noErr;
}
