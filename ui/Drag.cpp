#include "ui/Drag.h"

#include "ui/CarbonStatus.h"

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

DragItem DragRef::GetItemWithFlavor(UInt16 n, FlavorType type) const {
  for (UInt16 index = 1, items = CountItems(); index <= items; ++index) {
    DragItem item = GetItem(index);
    if (item.HasFlavor(type) && --n == 0) return item;
  }
  ThrowWithReport(OSError(badDragItemErr));
}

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
