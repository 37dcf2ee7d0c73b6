/*
 * Turns a drag of the selected rows into a drag reference holding the items, runs it through Qt
 * and clears up afterwards. install_list_drag_source hooks the list view; a drag then passes
 * through list_add_drag_item, Qt's drag loop and list_post_process_drag, in that order. Two
 * file-level variables, the drag last filled and the key of its source window, carry the state
 * between those steps. The window is looked up by key rather than held by pointer, as it can close
 * while the loop runs.
 */
#include "windows/transfer/TransferWindowDrag.h"

#include "engine/WindowAccessSpecs.h"
#include "engine/WindowTable.h"
#include "platform/HIToolbox/Controls.h"
#include "ui/Drag.h"
#include "ui/ShortcutDrag.h"
#include "windows/transfer/TransferWindowDrops.h"
#include "windows/transfer/TransferWindowEvents.h"
#include "windows/transfer/TransferWindowObject.h"

#include <QAbstractItemView>
#include <QDrag>
#include <QMimeData>

#include <vector>

namespace {

DragRef g_last_drag = nullptr;
UInt32 g_source_key = 0;

TransferWindowObject* ObjectOf(const TransferWindow* tw) {
  return tw != nullptr ? dynamic_cast<TransferWindowObject*>(tw->window.get()) : nullptr;
}

// The spec without its password: drag data is open to every program.
ItemAccessSpec WithoutPassword(const ItemAccessSpec& spec) {
  const RemoteItemSpec& item = spec.GetRemoteItemSpec();
  RemoteItemSpec bare(item.GetProtocol(), item.GetHost(), item.GetPort(), item.GetUser(), std::nullopt, item.GetPath());
  return ItemAccessSpec(RemoteItemSpec(bare, item.GetInfo()), spec.GetSessionOptions());
}

// Drags the selected items.
void DragSelection(QAbstractItemView* view, UInt32 key) {
  TransferWindow* tw = find_window_by_key(key);
  if (tw == nullptr) return;
  DragRef drag = nullptr;
  if (NewDrag(&drag) != noErr) return;
  bool started = false;
  try {
    started = list_add_drag_item(tw, drag, 1);
  } catch (...) {
    ErrorHandlerScope scope(tw->error_handler);
    ErrorHandler::HandleCurrentException();
  }
  if (started) {
    // Qt deletes the QDrag itself once the drag is over, so nothing here frees it.
    auto* qdrag = new QDrag(view);
    qdrag->setMimeData(QuoltNewMimeDataFromDrag(drag));
    qdrag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    // The window may have closed while the drag went on.
    if (TransferWindow* still = find_window_by_key(key)) list_post_process_drag(still, drag);
  }
  // The reference must outlive exec, which blocks until the drop, and the post-processing, which
  // compares it with g_last_drag.
  DisposeDrag(drag);
}

}  // namespace

bool list_add_drag_item(TransferWindow* tw, DragRef drag, DragItemRef item) {
  if (drag == g_last_drag) return true;
  g_last_drag = drag;
  if (!OptionalItemAccessSpecForTransferWindowLocation(tw, false)) return false;
  std::vector<ItemAccessSpec> specs;
  for (const ItemAccessSpec& spec : ItemAccessSpecsForSelectedTransferWindowItems(tw, false))
    specs.push_back(WithoutPassword(spec));
  if (specs.empty()) return false;
  AddItemAccessSpecsToDragItem(specs, drag, item, true, true);
  if (TransferWindowObject* object = ObjectOf(tw)) QuoltSetDragSource(drag, QuoltWidgetOfControl(object->List().Get()));
  g_source_key = tw->stream_key;
  set_arrow_cursor();
  return true;
}

void list_post_process_drag(TransferWindow* tw, DragRef drag) {
  g_source_key = 0;
  // A later drag may get the same reference value and would otherwise be taken for one already
  // filled.
  if (drag == g_last_drag) g_last_drag = nullptr;
  update_transfer_window_cursor(tw);
}

TransferWindow* drag_source_window() { return g_source_key != 0 ? find_window_by_key(g_source_key) : nullptr; }

void install_list_drag_source(TransferWindow* tw) {
  TransferWindowObject* object = ObjectOf(tw);
  if (object == nullptr) return;
  auto* view = qobject_cast<QAbstractItemView*>(QuoltWidgetOfControl(object->List().Get()));
  if (view == nullptr) return;
  const UInt32 key = tw->stream_key;
  WatchSelectionDrags(view, [view, key] { DragSelection(view, key); });
}
