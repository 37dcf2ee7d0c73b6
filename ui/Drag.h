// Drags as values: DragRef names a drag, DragItem one of its items. Items
// count from 1 in the drag's order.
#pragma once

#include "platform/HIToolbox/Drags.h"

#include <functional>

namespace Utilities {

class DragItem;

class DragRef {
 public:
  explicit DragRef(::DragRef drag) : mDrag(drag) {}
  ::DragRef Get() const { return mDrag; }
  bool operator==(const DragRef& other) const { return mDrag == other.mDrag; }

  UInt16 CountItems() const;
  DragItem GetItem(UInt16 index) const;
  UInt16 CountItemsWithFlavor(FlavorType type) const;
  // The n-th item (from 1) that has the flavor; OSError badDragItemErr
  // (-1851) when fewer items have it.
  DragItem GetItemWithFlavor(UInt16 n, FlavorType type) const;

 private:
  ::DragRef mDrag;
};

class DragItem {
 public:
  DragItem(::DragRef drag, DragItemRef item) : mDrag(drag), mItem(item) {}
  ::DragRef GetDrag() const { return mDrag; }
  DragItemRef GetItemRef() const { return mItem; }
  bool operator==(const DragItem& other) const { return mDrag == other.mDrag && mItem == other.mItem; }

  bool HasFlavor(FlavorType type) const;
  // The 'hfs ' flavor: the file's type, creator, Finder flags and FSSpec.
  HFSFlavor GetHFSFlavor() const;

 private:
  ::DragRef mDrag;
  DragItemRef mItem;
};

}  // namespace Utilities

class QAbstractItemView;

// Runs start once the pointer, pressed with the left button on a selected
// row of the view, has moved the desktop's drag distance: where a list's
// drag of its selection begins. The watcher belongs to the view.
void WatchSelectionDrags(QAbstractItemView* view, std::function<void()> start);
