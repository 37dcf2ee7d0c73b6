/*
 * Wraps Carbon drag calls so that failing statuses become exceptions, and separately notices when
 * a list's selection begins to be dragged. The flavor lookups walk the items from 1 up and ask the
 * drag anew each time, so nothing is cached between calls. The watcher sits on a view's viewport,
 * arms itself on a press and runs its callback from a later move.
 */
#include "ui/Drag.h"

#include "ui/CarbonStatus.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QItemSelectionModel>
#include <QMouseEvent>

namespace Utilities {

UInt16 DragRef::CountItems() const {
  UInt16 count = 0;
  ThrowIfOSStatus(CountDragItems(mDrag, &count));
  return count;
}

DragItem DragRef::GetItem(UInt16 index) const {
  DragItemRef item = 0;
  ThrowIfOSStatus(GetDragItemReferenceNumber(mDrag, index, &item));
  return DragItem(mDrag, item);
}

UInt16 DragRef::CountItemsWithFlavor(FlavorType type) const {
  UInt16 count = 0;
  for (UInt16 index = 1, items = CountItems(); index <= items; ++index)
    if (GetItem(index).HasFlavor(type)) ++count;
  return count;
}

// n is counted down only on items that have the flavor, since the test of the flavor comes first.
// With the flavor on items 2 and 5, n = 2 drops to 1 at item 2 and to 0 at item 5, which is
// returned.
DragItem DragRef::GetItemWithFlavor(UInt16 n, FlavorType type) const {
  for (UInt16 index = 1, items = CountItems(); index <= items; ++index) {
    DragItem item = GetItem(index);
    if (item.HasFlavor(type) && --n == 0) return item;
  }
  ThrowWithReport(OSError(badDragItemErr));
}

// Any failing status counts as not having the flavor; nothing is thrown.
bool DragItem::HasFlavor(FlavorType type) const {
  FlavorFlags flags = 0;
  return GetFlavorFlags(mDrag, mItem, type, &flags) == noErr;
}

HFSFlavor DragItem::GetHFSFlavor() const {
  HFSFlavor flavor{};
  Size size = sizeof flavor;
  ThrowIfOSStatus(GetFlavorData(mDrag, mItem, kDragFlavorTypeHFS, &flavor, &size, 0));
  return flavor;
}

}  // namespace Utilities

namespace {

class SelectionDragWatcher : public QObject {
 public:
  SelectionDragWatcher(QAbstractItemView* view, std::function<void()> start)
      : QObject(view), view_(view), start_drag_(std::move(start)) {}

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress) {
      auto* press = static_cast<QMouseEvent*>(event);
      const QModelIndex index = view_->indexAt(press->position().toPoint());
      // The filter runs before the view handles the press, so this sees the selection as it was: a
      // press that only now selects its row does not arm.
      armed_ = press->button() == Qt::LeftButton && index.isValid() &&
               view_->selectionModel()->isRowSelected(index.row(), index.parent());
      pressed_at_ = press->position().toPoint();
      return false;
    }
    if (event->type() != QEvent::MouseMove || !armed_) return false;
    auto* move = static_cast<QMouseEvent*>(event);
    // Releases are not watched, so the first move without the left button disarms.
    if (!(move->buttons() & Qt::LeftButton)) {
      armed_ = false;
      return false;
    }
    // Small moves are swallowed, which keeps the view from acting on them. With a drag distance of
    // 10, a move of (4, 5) is held back and (5, 5) starts the drag.
    if ((move->position().toPoint() - pressed_at_).manhattanLength() < QApplication::startDragDistance()) return true;
    // Disarmed before the call, so that moves arriving while it runs cannot start a second drag.
    armed_ = false;
    start_drag_();
    return true;
  }

 private:
  QAbstractItemView* view_;
  std::function<void()> start_drag_;
  bool armed_ = false;
  QPoint pressed_at_;
};

}  // namespace

void WatchSelectionDrags(QAbstractItemView* view, std::function<void()> start) {
  // A scroll area's mouse events arrive at its viewport, not at the view itself.
  view->viewport()->installEventFilter(new SelectionDragWatcher(view, std::move(start)));
}
