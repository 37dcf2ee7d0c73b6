/*
 * Gives toolbar buttons an icon pane of their own and makes the mode, format, directories and path
 * buttons pop up their menus when pressed. install_toolbar_item_views finds a window's buttons and
 * puts a pane on each, plus an event filter that opens the menu where there is one. The Path menu
 * is shared between windows: a press first records the window's key in g_path_menu_window, then
 * the populate handler copies that window's own path_menu into the shared one, and the command
 * handler sends the choice to the same window.
 */
#include "windows/transfer/ToolbarPopups.h"

#include "core/ErrorHandling.h"
#include "engine/WindowTable.h"
#include "platform/HIToolbox/Menus.h"
#include "platform/HIToolbox/Toolbars.h"
#include "ui/EventHandlers.h"
#include "ui/RemotePathMenu.h"
#include "windows/transfer/ListViewCallbacks.h"
#include "windows/transfer/TransferToolbar.h"
#include "windows/transfer/TransferWindowObject.h"

#include <QAction>
#include <QEvent>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QToolBar>
#include <QToolButton>

namespace {

// Menu contexts in which the Path menu is not filled.
constexpr UInt32 kMenuContextKeyMatching = 0x40000;
constexpr UInt32 kMenuContextCommandIDSearch = 0x100000;

// The pane keeps its icon view square and centred whatever its size.
class ItemPane : public QWidget {
 public:
  ItemPane(QWidget* parent, const QIcon& icon) : QWidget(parent), icon_(icon) {
    setObjectName(QStringLiteral("itemPane"));
    // Pane and icon let the mouse through, so a press reaches the button below, where MenuPopper's
    // filter waits for it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    view_ = new QLabel(this);
    view_->setObjectName(QStringLiteral("itemIcon"));
    view_->setAttribute(Qt::WA_TransparentForMouseEvents);
    view_->setAlignment(Qt::AlignCenter);
    Place();
  }
  QLabel* IconView() const { return view_; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    Place();
  }

 private:
  void Place() {
    QRect frame = center_item_icon(size());
    view_->setGeometry(frame);
    // A pane with no height yet gives an empty frame, for which there is no pixmap to make; the
    // next resize calls Place again.
    if (frame.width() > 0) view_->setPixmap(icon_.pixmap(frame.size()));
  }

  QIcon icon_;
  QLabel* view_ = nullptr;
};

// Follows the button's size, so the pane always covers it.
class PaneFollower : public QObject {
 public:
  PaneFollower(QToolButton* button, QWidget* pane) : QObject(button), pane_(pane) {
    setObjectName(QStringLiteral("itemPaneFollower"));
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The pointer turns null when the pane is deleted, and make_item_pane deletes the pane before
    // this follower. False is returned below so that the button handles its resize too.
    if (event->type() == QEvent::Resize && pane_) pane_->setGeometry(static_cast<QWidget*>(watched)->rect());
    return false;
  }

 private:
  QPointer<QWidget> pane_;
};

// Pressing a menu item's view pops its menu up; the press goes no further,
// so the item sends no command of its own.
class MenuPopper : public QObject {
 public:
  MenuPopper(QToolButton* button, ::MenuRef menu, std::function<void()> before)
      : QObject(button), button_(button), menu_(menu), before_(std::move(before)) {
    setObjectName(QStringLiteral("itemMenuPopper"));
    // Held until the destructor, so the menu stays alive as long as a press can ask for it.
    RetainMenu(menu_);
  }
  ~MenuPopper() override { ReleaseMenu(menu_); }

  bool eventFilter(QObject*, QEvent* event) override {
    // Qt delivers the second press of a quick pair as a double click; let through, it would reach
    // the button as a click of its own.
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick) return false;
    if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
    QMenu* menu = QuoltQMenuOfMenu(menu_);
    // With no menu to show or the button disabled, the press is still used up.
    if (menu == nullptr || !button_->isEnabled()) return true;
    // An exception must not pass through Qt's event dispatch, so it is logged and the menu opens
    // all the same.
    try {
      if (before_) before_();
    } catch (...) {
      LogCurrentException();
    }
    // Highlighted while its menu is up.
    button_->setDown(true);
    QPointer<QToolButton> button = button_;
    // popup below returns while the menu is still open, so the button is released on aboutToHide.
    // The connection is single-shot because each press makes a new one, and they would pile up on
    // a menu that is used again.
    QObject::connect(
        menu, &QMenu::aboutToHide, button_,
        [button] {
          if (button) button->setDown(false);
        },
        Qt::SingleShotConnection);
    menu->popup(item_menu_position(button_));
    return true;
  }

 private:
  QToolButton* button_;
  ::MenuRef menu_;
  std::function<void()> before_;
};

// The window the shared Path menu opens for.
UInt32 g_path_menu_window = 0;

// Gives null when the toolbar does not hold the item or shows it with something other than a
// QToolButton.
QToolButton* ButtonOf(QToolBar* toolbar, const char* suffix) {
  const QString identifier = QString::fromStdString(toolbar_item_identifier(suffix));
  for (QAction* action : toolbar->actions())
    if (action->objectName() == identifier) return qobject_cast<QToolButton*>(toolbar->widgetForAction(action));
  return nullptr;
}

QAction* ActionOf(QToolButton* button) { return button != nullptr ? button->defaultAction() : nullptr; }

void InstallPathMenuPopulate(::MenuRef menu) {
  // Remembers the menu that has its handlers: this is called for each window, and a repeat for the
  // same menu must not add a second set.
  static ::MenuRef installed = nullptr;
  if (installed == menu) return;
  installed = menu;
  Utilities::MenuRef target(menu);
  Utilities::InstallMenuPopulateHandler(
      target, target, [](const Utilities::MenuRef& populated, Utilities::EventRef event, EventHandlerCallRef call) {
        const UInt32 context = event.GetOptionalParameter<Utilities::eventParamMenuContext>().value_or(0);
        if ((context & (kMenuContextKeyMatching | kMenuContextCommandIDSearch)) != 0) return false;
        // The other handlers get their turn before the fill. eventNotHandledErr only means that
        // none of them took the event, so it does not stop the fill as other errors do.
        OSStatus status = CallNextEventHandler(call, event.Get());
        if (status != noErr && status != eventNotHandledErr) return false;
        // Looked up by key at the time of use, because the window may have closed since the press;
        // the menu is then left unfilled.
        TransferWindow* tw = find_window_by_key(g_path_menu_window);
        return tw != nullptr && populate_path_menu(tw, populated, context);
      });
  // A chosen folder is the business of the window the menu opened for.
  Utilities::InstallMenuCommandHandler(target, kRemotePathItemCommand,
                                       [](const HICommandExtended&, const Utilities::MenuItemRef& item) {
                                         TransferWindow* tw = find_window_by_key(g_path_menu_window);
                                         return tw != nullptr && path_menu_command(tw, item);
                                       });
}

}  // namespace

// The square is as high as the pane and moves right by half the spare width, rounded down: a pane
// of 41 by 32 gives a 32 by 32 square at x 4. A pane that is not wider than high keeps it at x 0.
QRect center_item_icon(const QSize& pane) {
  QRect frame(0, 0, pane.height(), pane.height());
  if (pane.width() > pane.height()) frame.translate(int((pane.width() - pane.height()) * 0.5), 0);
  return frame;
}

QWidget* make_item_pane(QToolButton* button, const QIcon& icon, const std::string& label) {
  // Made again when the toolbar's items are: the old ones go first.
  for (const char* name : {"itemPane", "itemPaneFollower"})
    for (QObject* old : button->findChildren<QObject*>(QLatin1String(name), Qt::FindDirectChildrenOnly)) delete old;
  // The button owns the pane as its child; the cleanup above finds it again by the object name set
  // in the constructor.
  auto* pane = new ItemPane(button, icon);
  pane->setGeometry(button->rect());
  pane->IconView()->setAccessibleName(QString::fromStdString(label));
  // The pane draws the icon: the button keeps its frame and highlight.
  button->setIconSize(QSize(0, 0));
  button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  button->setMinimumSize(kItemViewMinimumSize);
  button->setMaximumSize(kItemViewMaximumSize);
  button->resize(kItemViewMaximumSize);
  button->setAccessibleName(QString::fromStdString(label));
  button->installEventFilter(new PaneFollower(button, pane));
  pane->show();
  return pane;
}

void make_menu_item_view(QToolButton* button, ::MenuRef menu, const std::string& label,
                         std::function<void()> before_popup) {
  QAction* action = ActionOf(button);
  make_item_pane(button, action != nullptr ? action->icon() : QIcon(), label);
  // The menu is popped up by the view itself, not by the button's arrow.
  button->setPopupMode(QToolButton::DelayedPopup);
  // Deleting the old popper takes its filter off the button and releases the menu it held.
  for (QObject* old : button->findChildren<QObject*>(QStringLiteral("itemMenuPopper"), Qt::FindDirectChildrenOnly))
    delete old;
  button->installEventFilter(new MenuPopper(button, menu, std::move(before_popup)));
}

QPoint item_menu_position(QToolButton* button) {
  QWidget* pane = button->findChild<QWidget*>(QStringLiteral("itemPane"), Qt::FindDirectChildrenOnly);
  QWidget* icon = pane != nullptr ? pane->findChild<QWidget*>(QStringLiteral("itemIcon")) : nullptr;
  // Without a pane the menu opens below the button itself instead of below the icon.
  if (icon == nullptr) return button->mapToGlobal(QPoint(0, button->height() + kItemMenuGap));
  return icon->mapToGlobal(QPoint(0, icon->height() + kItemMenuGap));
}

bool populate_path_menu(TransferWindow* tw, const Utilities::MenuRef& menu, UInt32 context) {
  if ((context & (kMenuContextKeyMatching | kMenuContextCommandIDSearch)) != 0) return false;
  static bool running = false;
  // A call that arrives during a fill is turned away, as it would clear the menu while the outer
  // loop is still appending to it.
  if (running) return false;
  auto* object = dynamic_cast<TransferWindowObject*>(tw->window.get());
  if (object == nullptr) return false;
  running = true;
  try {
    menu.clear();
    const Utilities::MenuRef& source = object->path_menu;
    // Menu items count from 1, so the last index equals CountItems().
    for (MenuItemIndex index = 1; index <= source.CountItems(); ++index) {
      Utilities::MenuItemRef from = source.GetItem(index);
      Utilities::MenuItemRef to = menu.Append(from.GetText(), false);
      to.SetCommandID(from.GetCommandID());
      to.SetModifiers(from.GetModifiers());
      to.ChangeAttributes(from.GetAttributes(), 0);
      if (std::optional<Utilities::IconRef> icon = from.GetIcon()) to.SetIcon(*icon);
      to.SetMark(from.GetMark());
      to.SetCommandKey(from.GetCommandKey());
      // The tag is set only where the source item has one, so other items stay without it.
      if (std::optional<ItemAccessSpec> spec = RemotePathItemSpecTag(from).Get()) RemotePathItemSpecTag(to).Set(*spec);
    }
  } catch (...) {
    // Left true after an exception, the flag would block later fills for the windows that share
    // it.
    running = false;
    throw;
  }
  running = false;
  return true;
}

void install_toolbar_item_views(TransferWindow* tw) {
  auto* object = dynamic_cast<TransferWindowObject*>(tw->window.get());
  if (object == nullptr) return;
  QToolBar* toolbar = QuoltQToolBarOfToolbar(object->toolbar.Get());
  if (toolbar == nullptr) return;
  // The closure keeps the key, not tw, since a press can come long after this function has
  // returned.
  const UInt32 key = tw->stream_key;
  for (const char* suffix : {"mode", "format", "directories", "path"}) {
    QToolButton* button = ButtonOf(toolbar, suffix);
    QAction* action = ActionOf(button);
    // ActionOf gives null for a null button, so this one test also skips items that are not on the
    // toolbar.
    if (action == nullptr || action->menu() == nullptr) continue;
    ::MenuRef menu = QuoltMenuFromQMenu(action->menu());
    std::function<void()> before;
    if (std::string(suffix) == "path") {
      InstallPathMenuPopulate(menu);
      before = [key] { g_path_menu_window = key; };
    }
    make_menu_item_view(button, menu, action->text().toStdString(), std::move(before));
  }
  // This item gets a pane but no popper, so a press goes on to the button and triggers its own
  // action.
  if (QToolButton* parent = ButtonOf(toolbar, "parent"); ActionOf(parent) != nullptr)
    make_item_pane(parent, ActionOf(parent)->icon(), ActionOf(parent)->text().toStdString());
}
