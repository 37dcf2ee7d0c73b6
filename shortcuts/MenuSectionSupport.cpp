#include "shortcuts/MenuSectionSupport.h"

#include "platform/HIToolbox/DesktopServices.h"
#include "platform/HIToolbox/Menus.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>

std::pair<Utilities::MenuItemRef, Utilities::MenuItemRef> MenuSectionRange(const Utilities::MenuRef& menu,
                                                                           MenuCommand start, MenuCommand end) {
  Utilities::MenuItemRef first = menu.GetItemWithCommandID(start);
  Utilities::MenuItemRef last = first.GetMenu().GetItemWithCommandID(end);
  return {first + 1, last};
}

Utilities::MenuItemRef EraseMenuSection(const Utilities::MenuRef& menu, MenuCommand start, MenuCommand end) {
  auto [first, last] = MenuSectionRange(menu, start, end);
  if (first != last) first.GetMenu().erase(first, last);
  return first;
}

void HideMenuSectionMarkers(const Utilities::MenuRef& menu, MenuCommand start, MenuCommand end) {
  menu.GetItemWithCommandID(start).Hide();
  menu.GetItemWithCommandID(end).Hide();
}

SInt32 MenuSectionEntry(const Utilities::MenuItemRef& item, MenuCommand start) {
  Utilities::MenuItemRef marker = item.GetMenu().GetItemWithCommandID(start);
  return SInt32((item - marker + 1) / 2);
}

namespace {

constexpr MenuItemAttributes kPrimaryAttributes = kMenuItemAttrDynamic | kMenuItemAttrNotPreviousAlternate;

// A pair is a dynamic primary item without a command key followed by its
// dynamic option alternate; whichever the held keys choose shows.
void ShowPairs(const Utilities::MenuRef& menu, bool option) {
  const UInt16 count = menu.CountItems();
  for (MenuItemIndex index = 2; index <= count; ++index) {
    Utilities::MenuItemRef alternate = menu.GetItem(index);
    Utilities::MenuItemRef primary = menu.GetItem(MenuItemIndex(index - 1));
    if (!primary.TestAttributes(kPrimaryAttributes) || primary.GetCommandKey() != 0) continue;
    if (!alternate.TestAttributes(kMenuItemAttrDynamic) ||
        alternate.TestAttributes(kMenuItemAttrNotPreviousAlternate) || alternate.GetCommandKey() != 0 ||
        (alternate.GetModifiers() & kMenuOptionModifier) == 0)
      continue;
    primary.Show(!option);
    alternate.Show(option);
    ++index;
  }
}

class AlternatesFollower : public QObject {
 public:
  AlternatesFollower(QMenu* qmenu, const Utilities::MenuRef& menu) : QObject(qmenu), menu_(menu) {
    qmenu->installEventFilter(this);
    // After the populate and update events of the opening.
    QObject::connect(qmenu, &QMenu::aboutToShow, this,
                     [this] { ShowPairs(menu_, (GetCurrentKeyModifiers() & optionKey) != 0); });
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Alt)
      ShowPairs(menu_, event->type() == QEvent::KeyPress);
    return false;
  }

 private:
  Utilities::MenuRef menu_;
};

}  // namespace

void WatchMenuSectionAlternates(const Utilities::MenuRef& menu) {
  QMenu* qmenu = QuoltQMenuOfMenu(menu.Get());
  if (qmenu == nullptr || qmenu->property("quoltSectionAlternates").toBool()) return;
  qmenu->setProperty("quoltSectionAlternates", true);
  new AlternatesFollower(qmenu, menu);
}
