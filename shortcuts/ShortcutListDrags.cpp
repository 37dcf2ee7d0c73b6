/*
 * Accepts files and shortcuts dropped on a shortcut list, and drags the list's selection out.
 * Enter and move events classify the drag and set the cursor; a drop repeats that test, then
 * either queues an upload to the shortcut under the pointer or adds the dropped shortcuts to the
 * list. The classification reaches the drop through file-level variables, so
 * shortcut_list_accept_drag must run before shortcut_list_receive_drag for the same drag. Outgoing
 * shortcuts have their passwords removed, and a drop from another list of the program looks up the
 * full record in the source list.
 */
#include "shortcuts/ShortcutListDrags.h"

#include "core/Collation.h"
#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "engine/Commands.h"
#include "platform/Files/Aliases.h"
#include "remote/ItemAccessSpec.h"
#include "shortcuts/ShortcutConnecting.h"
#include "shortcuts/ShortcutFlavors.h"
#include "shortcuts/ShortcutIteration.h"
#include "shortcuts/ShortcutListFile.h"
#include "shortcuts/ShortcutListParsing.h"
#include "ui/CarbonStatus.h"
#include "ui/Cursor.h"
#include "ui/Drag.h"
#include "ui/EventHandlers.h"
#include "ui/ScriptRecorders.h"
#include "ui/ShortcutDrag.h"
#include "ui/Window.h"
#include "ui/WindowUtilities.h"

#include <QAbstractItemView>
#include <QDrag>
#include <QMimeData>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// The most text asked for while a drag is being classified, which is repeated on each move; the
// drop itself uses the larger limit below.
constexpr Size kClassifyTextBytes = 255;
constexpr Size kDropTextBytes = 511;

// One drag at a time, as the desktop has it.
DataBrowserItemID g_last_item = 0;
// Written by shortcut_list_accept_drag and read by shortcut_list_receive_drag to choose between an
// upload and adding shortcuts.
bool g_files = false;
bool g_from_transfer_window = false;
// The drag already filled from a selection, kept only to compare references. It is cleared after
// the drag, because a later drag could be given the same reference and would then be taken as
// already filled.
DragRef g_last_outgoing = nullptr;

// The Drag Manager shows a sender-only flavor just to the application that put it there, so a
// match means the item was dragged from this program. A flavor of the same type without the flag
// does not count.
bool SenderOnly(DragRef drag, DragItemRef item, FlavorType type) {
  FlavorFlags flags = 0;
  return GetFlavorFlags(drag, item, type, &flags) == noErr && (flags & flavorSenderOnly) != 0;
}

// Asks for the flags only, so the data itself is not fetched; a promised flavor counts as present.
bool HasFlavor(DragRef drag, DragItemRef item, FlavorType type) {
  FlavorFlags flags = 0;
  return GetFlavorFlags(drag, item, type, &flags) == noErr;
}

// The buffer is allocated at the limit, then cut to the size the call reports, so no padding zeros
// remain at the end of the text.
std::optional<std::string> ReadText(DragRef drag, DragItemRef item, Size limit) {
  std::string text(size_t(limit), '\0');
  Size size = limit;
  if (getFlavorDataBounded(drag, item, kQuoltDragFlavorTypeText, text.data(), &size, 0) != noErr) return std::nullopt;
  text.resize(size_t(size));
  return text;
}

// The first line of dropped text as a URL, without angle brackets.
std::string FirstURL(const std::string& text) {
  // Either a return or a line feed ends the line, and text with neither is used whole:
  // "<abc>\rdef" gives "<abc>", then "abc". The size test also keeps front() and back() from being
  // called on an empty string. "<>" gives an empty result, which ReceiveShortcuts rejects.
  std::string line = text.substr(0, text.find_first_of("\r\n"));
  if (line.size() >= 2 && line.front() == '<' && line.back() == '>') line = line.substr(1, line.size() - 2);
  return line;
}

// Yields a value only when the data has exactly the size of the structure, so callers can use the
// file spec without checking for a partly filled one.
std::optional<HFSFlavor> ReadHFS(DragRef drag, DragItemRef item) {
  if (!HasFlavor(drag, item, kDragFlavorTypeHFS)) return std::nullopt;
  HFSFlavor flavor{};
  Size size = sizeof flavor;
  if (GetFlavorData(drag, item, kDragFlavorTypeHFS, &flavor, &size, 0) != noErr || size != Size(sizeof flavor))
    return std::nullopt;
  return flavor;
}

DragAttributes AttributesOf(DragRef drag) {
  DragAttributes attributes = 0;
  GetDragAttributes(drag, &attributes);
  return attributes;
}

// Looks at the keys held now, not those at mouse down or mouse up, so pressing or releasing Option
// in the middle of a drag changes the answer at the next move.
bool OptionDown(DragRef drag) {
  SInt16 modifiers = 0, down = 0, up = 0;
  if (GetDragModifiers(drag, &modifiers, &down, &up) != noErr) return false;
  return (modifiers & optionKey) != 0;
}

// The local item a dropped file stands for, through links.
OSErr ResolvedSpec(const FSSpec& dropped, FSSpec* out) {
  // Goes from FSSpec to FSRef to follow the alias chain, then back to an FSSpec for the upload. No
  // dialog may appear while resolving, so an alias that cannot be followed silently ends in an
  // error status.
  FSRef ref;
  if (OSErr status = FSpMakeFSRef(&dropped, &ref); status != noErr) return status;
  Boolean folder = false, aliased = false;
  if (OSErr status = FSResolveAliasFileWithMountFlags(&ref, true, &folder, &aliased, kResolveAliasFileNoUI);
      status != noErr)
    return status;
  return FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, out, nullptr);
}

// A put of the local items on a new connection to the place.
OSErr upload_to_access_spec(const ItemAccessSpec& place, const std::vector<FSSpec>& specs) {
  // The specs travel as a packed array with no separate count: three files make a handle of three
  // times sizeof(FSSpec). The handle is disposed here after the call, whether or not the command
  // was queued.
  Handle files = NewHandle(Size(specs.size() * sizeof(FSSpec)));
  if (files == nullptr) return memFullErr;
  std::memcpy(*files, specs.data(), specs.size() * sizeof(FSSpec));
  std::optional<ItemAccessSpec> target = place;
  OSErr status = queue_command(CMD_PUT, nullptr, target, nullptr, files, 0, nullptr, nullptr, nullptr, true, nullptr);
  DisposeHandle(files);
  return status;
}

// Uploads to the place the row's shortcut names. A drop on the empty part of the list is refused
// here, although shortcut_list_accept_drag answers true for it. Every file is resolved before
// anything is queued, so one that cannot be resolved stops the whole upload.
OSStatus ReceiveFiles(BookmarkWindow* window, DragRef drag, DataBrowserItemID item) {
  ShortcutRecord record;
  if (item == kDataBrowserNoItem || !shortcut_record_by_id(window->shortcuts, UInt32(item), &record))
    return dragNotAcceptedErr;
  std::vector<FSSpec> specs;
  UInt16 count = 0;
  if (OSStatus status = CountDragItems(drag, &count); status != noErr) return status;
  for (UInt16 index = 1; index <= count; ++index) {
    DragItemRef ref = 0;
    if (OSStatus status = GetDragItemReferenceNumber(drag, index, &ref); status != noErr) return status;
    std::optional<HFSFlavor> flavor = ReadHFS(drag, ref);
    // Items without file data are passed over; only a drag that leaves no files at all is refused.
    if (!flavor) continue;
    FSSpec resolved;
    if (OSErr status = ResolvedSpec(flavor->fileSpec, &resolved); status != noErr) return status;
    specs.push_back(resolved);
  }
  if (specs.empty()) return dragNotAcceptedErr;
  // Drag items come in the sender's order; sorting makes the upload go by name.
  std::sort(specs.begin(), specs.end(),
            [](const FSSpec& a, const FSSpec& b) { return compareFSSpecNames(&a, &b) < 0; });
  // Building the access spec or queuing the upload can throw; the exception is turned into a
  // status here so that it does not escape into the drag handler.
  try {
    return upload_to_access_spec(ItemAccessSpecForShortcutRecord(record), specs);
  } catch (...) {
    return LogCurrentExceptionAndGetStatus();
  }
}

// The full record (with its password) of a shortcut dragged from another
// list of this program, which the drag itself never carries.
ShortcutRecord FromSourceList(DragRef drag, const ShortcutRecord& dragged) {
  // A drag whose sender is not an open shortcut list, such as a transfer window, keeps the record
  // as dragged.
  BookmarkWindow* source = shortcut_list_window_record(QuoltDragSenderWindow(drag));
  if (source == nullptr || source->shortcuts == nullptr) return dragged;
  const std::string url = shortcut_record_url(&dragged);
  for (SInt32 position = 1; position <= record_list_count(source->shortcuts); ++position) {
    ShortcutRecord candidate;
    if (!shortcut_list_get(source->shortcuts, position, &candidate)) continue;
    // Name and URL must both agree. The candidate's stored password is left out of the comparison
    // because the dragged URL has none; compared as they are, a shortcut with a password would
    // never match. The first match wins if the source holds duplicates.
    if (std::strcmp(shortcut_record_name(&candidate), shortcut_record_name(&dragged)) == 0 &&
        URLWithoutStoredPassword(shortcut_record_url(&candidate)) == url)
      return candidate;
  }
  return dragged;
}

// Inserts at the record's sorted place and shows it; false when the list or
// the view refuses it.
bool AddSorted(BookmarkWindow* window, const ShortcutRecord& record, std::vector<DataBrowserItemID>* pending) {
  // With a pending vector the id is only collected and the caller must add the rows to the browser
  // itself; with null the row is added at once.
  UInt32 id = 0;
  if (shortcut_list_add(window->shortcuts, &record, &id) < 0) return false;
  if (pending != nullptr) {
    pending->push_back(id);
    return true;
  }
  DataBrowserItemID item = id;
  return AddDataBrowserItems(window->browser, kDataBrowserNoItem, 1, &item, kDataBrowserItemNoProperty) == noErr;
}

// Each item is tried as a record list, then as URL text, then as a shortcut document. An item can
// carry several of these flavors, and the record list comes first as it can be matched with the
// source list. Some failures return at once; otherwise the status is that of the last item.
OSStatus ReceiveShortcuts(BookmarkWindow* window, DragRef drag) {
  UInt16 count = 0;
  if (OSStatus status = CountDragItems(drag, &count); status != noErr) return status;
  OSStatus last = noErr;
  for (UInt16 index = 1; index <= count; ++index) {
    DragItemRef ref = 0;
    if (OSStatus status = GetDragItemReferenceNumber(drag, index, &ref); status != noErr) return status;
    const bool strip = SenderOnly(drag, ref, kShortcutStripFlavor);
    Size size = 0;
    if (SenderOnly(drag, ref, kShortcutRecordListFlavor) &&
        GetFlavorDataSize(drag, ref, kShortcutRecordListFlavor, &size) == noErr) {
      std::string bytes(size_t(size), '\0');
      if (GetFlavorData(drag, ref, kShortcutRecordListFlavor, bytes.data(), &size, 0) != noErr) return cantGetFlavorErr;
      bytes.resize(size_t(size));
      std::optional<std::vector<ShortcutRecord>> records = read_shortcut_record_flavor(bytes.data(), bytes.size());
      // A damaged record list is refused whole.
      if (!records) return paramErr;
      // The ids are gathered so that the browser gets the rows in one call. The list is marked as
      // modified and the scripts recorded only once that call has succeeded.
      std::vector<DataBrowserItemID> added;
      std::vector<ShortcutRecord> dropped;
      for (const ShortcutRecord& dragged : *records) {
        ShortcutRecord record = FromSourceList(drag, dragged);
        // The strip flavor asks for the URL in percent-decoded form. It is applied after
        // FromSourceList, whose comparison needs the URL as it was dragged.
        if (strip) {
          try {
            shortcut_record_set_url(&record, PercentDecode(shortcut_record_url(&record)).c_str());
          } catch (const std::runtime_error&) {
            return paramErr;
          }
        }
        if (!AddSorted(window, record, &added)) return memFullErr;
        dropped.push_back(record);
      }
      if (!added.empty()) {
        if (OSStatus status = AddDataBrowserItems(window->browser, kDataBrowserNoItem, UInt32(added.size()),
                                                  added.data(), kDataBrowserItemNoProperty);
            status != noErr)
          return status;
        mark_shortcut_list_modified(window);
        for (const ShortcutRecord& record : dropped)
          RecordIfInstalled(&ScriptRecorders::shortcut_created, window->window, record);
      }
      last = noErr;
      continue;
    }
    if (HasFlavor(drag, ref, kQuoltDragFlavorTypeText)) {
      std::optional<std::string> text = ReadText(drag, ref, kDropTextBytes);
      const std::string url = text ? FirstURL(*text) : std::string();
      // Text that is empty or does not decode as a URL is not an error yet: the same item may also
      // carry a file, which is tried next.
      if (!url.empty() && shortcut_url_decodes(url)) {
        ShortcutRecord record;
        shortcut_record_from_url(nullptr, url.c_str(), &record);
        if (!AddSorted(window, record, nullptr)) return memFullErr;
        mark_shortcut_list_modified(window);
        RecordIfInstalled(&ScriptRecorders::shortcut_created, window->window, record);
        last = noErr;
        continue;
      }
    }
    if (std::optional<HFSFlavor> flavor = ReadHFS(drag, ref)) {
      last = add_shortcut_document(window, flavor->fileSpec);
      continue;
    }
    last = dragNotAcceptedErr;
  }
  return last;
}

// Returns the row under the pointer, or kDataBrowserNoItem outside the view, below the last row or
// on failure. Only the height is compared, so any column of a row will do.
DataBrowserItemID ItemUnderDrag(BookmarkWindow* window, DragRef drag) {
  QWidget* view = QuoltWidgetOfControl(window->browser);
  Point global{};
  if (view == nullptr || view->parentWidget() == nullptr || GetDragMouse(drag, &global, nullptr) != noErr)
    return kDataBrowserNoItem;
  const QPoint at(global.h, global.v);
  if (!view->rect().contains(view->mapFromGlobal(at))) return kDataBrowserNoItem;
  // Two conversions are needed: the view's own coordinates tell whether the pointer is inside it,
  // while the row bounds are compared in those of its parent.
  const QPoint local = view->parentWidget()->mapFromGlobal(at);
  Handle items = NewHandle(0);
  DataBrowserItemID found = kDataBrowserNoItem;
  if (items != nullptr &&
      GetDataBrowserItems(window->browser, kDataBrowserNoItem, false, kDataBrowserItemAnyState, items) == noErr) {
    const size_t count = size_t(GetHandleSize(items)) / sizeof(DataBrowserItemID);
    for (size_t i = 0; i < count && found == kDataBrowserNoItem; ++i) {
      DataBrowserItemID id = 0;
      std::memcpy(&id, *items + i * sizeof id, sizeof id);
      Rect row{};
      // The bottom edge is excluded so that adjoining rows do not overlap: with a row from 40 to
      // 56, a pointer at 55 is in it and one at 56 belongs to the next.
      if (GetDataBrowserItemPartBounds(window->browser, id, kDataBrowserItemNoProperty,
                                       kDataBrowserPropertyEnclosingPart, &row) == noErr &&
          local.y() >= row.top && local.y() < row.bottom)
        found = id;
    }
  }
  if (items != nullptr) DisposeHandle(items);
  return found;
}

// Drags the selection: one item for all the selected shortcuts.
void DragSelection(QAbstractItemView* view, ::WindowRef list) {
  BookmarkWindow* window = shortcut_list_window_record(list);
  if (window == nullptr) return;
  DragRef drag = nullptr;
  if (NewDrag(&drag) != noErr) return;
  const DataBrowserItemID first = firstSelectedDataBrowserItem(window->browser);
  if (shortcut_list_add_drag_item(window, drag, DragItemRef(first))) {
    auto* qdrag = new QDrag(view);
    qdrag->setMimeData(QuoltNewMimeDataFromDrag(drag));
    qdrag->exec(Qt::CopyAction, Qt::CopyAction);
    // exec runs its own event loop until the drop, during which the window may close, so the
    // record is looked up again instead of reusing the earlier pointer. The drag is disposed only
    // after this last use.
    if (BookmarkWindow* still = shortcut_list_window_record(list)) shortcut_list_post_process_drag(still, drag);
  }
  DisposeDrag(drag);
}

}  // namespace

// The first item of a recognized kind decides for the whole drag, so files and shortcuts are never
// both true: a plain file followed by a URL counts as files, a shortcut document followed by a
// plain file as shortcuts. The outputs are written only when the walk completes; an early false
// leaves them untouched.
bool classify_shortcut_drag(DragRef drag, bool* files_out, bool* from_transfer_window_out) {
  UInt16 count = 0;
  if (CountDragItems(drag, &count) != noErr || count == 0) return false;
  bool files = false, shortcuts = false, from_transfer_window = false;
  for (UInt16 index = 1; index <= count; ++index) {
    DragItemRef item = 0;
    if (GetDragItemReferenceNumber(drag, index, &item) != noErr) return false;
    if (!files) {
      if (SenderOnly(drag, item, kShortcutRecordCopyFlavor)) from_transfer_window = true;
      if (SenderOnly(drag, item, kShortcutRecordListFlavor)) {
        shortcuts = true;
        continue;
      }
      if (HasFlavor(drag, item, kQuoltDragFlavorTypeText)) {
        std::optional<std::string> text = ReadText(drag, item, kClassifyTextBytes);
        // Text that cannot be read yet counts as a shortcut, so the drag is still followed; the
        // drop reads it again and decides on the actual contents.
        if (!text || shortcut_url_decodes(FirstURL(*text))) {
          shortcuts = true;
          continue;
        }
      }
    }
    if (std::optional<HFSFlavor> flavor = ReadHFS(drag, item)) {
      if (!files && flavor->fileType == kShortcutDocumentType)
        shortcuts = true;
      else if (!shortcuts)
        files = true;
    }
  }
  *files_out = files;
  *from_transfer_window_out = from_transfer_window;
  return files || shortcuts;
}

bool shortcut_list_accept_drag(BookmarkWindow* window, DragRef drag, DataBrowserItemID item) {
  // Worked out before g_last_item is overwritten. Moving from row 7 to no row makes it true for
  // that one call; the next call with no row finds 0 stored and gets false.
  const bool back_on_list = g_last_item != 0 && item == 0;
  g_last_item = item;
  if (!classify_shortcut_drag(drag, &g_files, &g_from_transfer_window)) return false;
  // Shortcuts dragged within their own list are refused unless Option is held, which lets the drop
  // add copies to the same list.
  if ((AttributesOf(drag) & kDragInsideSenderWindow) != 0 && QuoltDragSenderWindow(drag) == window->window &&
      !OptionDown(drag)) {
    Utilities::Cursor::Arrow().Set();
    return false;
  }
  if (g_files) {
    if (item != 0) {
      ShortcutRecord record;
      // A row takes files only if its record can still be found and its item_kind is not 3.
      // ReceiveFiles does not repeat the second test, so it relies on this one having run for the
      // drop.
      if (!shortcut_record_by_id(window->shortcuts, UInt32(item), &record) || record.item_kind == 3) {
        Utilities::Cursor::NotAllowed().Set();
        return false;
      }
      Utilities::Cursor::CopyArrow().Set();
      return true;
    }
    if (!back_on_list) Utilities::Cursor::Arrow().Set();
    return true;
  }
  // Shortcuts go to the list as a whole, so over a row the answer is false.
  if (item != 0) return false;
  (g_from_transfer_window ? Utilities::Cursor::AliasArrow() : Utilities::Cursor::CopyArrow()).Set();
  return true;
}

// Relies on g_files as left by shortcut_list_accept_drag for this same drag. The result tells only
// success or failure; the exact status goes to last_status when the caller passes one.
bool shortcut_list_receive_drag(BookmarkWindow* window, DragRef drag, DataBrowserItemID item, OSStatus* last_status) {
  OSStatus status = g_files ? ReceiveFiles(window, drag, item) : ReceiveShortcuts(window, drag);
  if (last_status != nullptr) *last_status = status;
  return status == noErr;
}

bool shortcut_list_add_drag_item(BookmarkWindow* window, DragRef drag, DragItemRef item) {
  // A drag that has been filled already is reported as success, so a second call does not add the
  // shortcuts twice.
  if (drag == g_last_outgoing) return true;
  try {
    std::vector<Shortcut> shortcuts;
    shortcut_iterator iterator;
    begin_shortcut_iteration(&iterator, window, true);
    ShortcutRecord record;
    // The inner try exists to close the iteration when a conversion throws; the exception then
    // goes on to the outer handler, which logs it and returns false.
    try {
      while (next_shortcut(&iterator, nullptr, &record))
        shortcuts.push_back(shortcut_without_password(ShortcutFromShortcutRecord(record)));
    } catch (...) {
      end_shortcut_iteration(&iterator);
      throw;
    }
    end_shortcut_iteration(&iterator);
    if (shortcuts.empty()) return false;
    AddShortcutsToDragItem(shortcuts, drag, item, false, false);
    Utilities::ThrowIfOSStatus(QuoltSetDragSource(drag, QuoltWidgetOfControl(window->browser)));
    // Set last, so a drag whose filling or source assignment failed is not remembered as filled.
    g_last_outgoing = drag;
    return true;
  } catch (...) {
    LogCurrentException();
    return false;
  }
}

// Call this once the drag is over and before it is disposed, as it still reads the drag's items
// and then forgets its reference.
void shortcut_list_post_process_drag(BookmarkWindow* window, DragRef drag) {
  UInt16 count = 0;
  if (CountDragItems(drag, &count) == noErr) {
    for (UInt16 index = 1; index <= count; ++index) {
      DragItemRef item = 0;
      if (GetDragItemReferenceNumber(drag, index, &item) != noErr) break;
      // Nothing is downloaded for a drop outside the program (the drop
      // folder cannot be learnt), so the answer changes nothing here.
      send_shortcut_drag_data(kDragPromisedFlavor, window, item, drag);
    }
  }
  if (drag == g_last_outgoing) g_last_outgoing = nullptr;
}

// Clears the remembered row so that the next drag to enter does not look as if it had just come
// off a row.
bool on_shortcut_list_drag_leave(BookmarkWindow* window) {
  if (QWidget* view = QuoltWidgetOfControl(window->browser)) view->update();
  Utilities::Cursor::Arrow().Set();
  g_last_item = 0;
  return false;
}

void install_shortcut_list_drags(BookmarkWindow* window) {
  const Utilities::ControlRef list(window->browser);
  const ::WindowRef raw = window->window;
  // The handlers keep the window reference and look the record up at each event, so one that
  // arrives after the window has gone is declined instead of using a stale pointer.
  auto live = [raw] { return shortcut_list_window_record(raw); };
  Utilities::InstallDragEnterHandler(list, [live](Utilities::ControlRef, Utilities::DragRef drag) {
    BookmarkWindow* found = live();
    if (found == nullptr) return false;
    // The list hears the rest of a drag of a kind it takes, wherever it
    // enters; each move then decides on the row under it.
    shortcut_list_accept_drag(found, drag.Get(), ItemUnderDrag(found, drag.Get()));
    // Local variables take the second classification, since its flags are not needed; accept has
    // already stored them for the drop.
    bool files = false, from_transfer_window = false;
    return classify_shortcut_drag(drag.Get(), &files, &from_transfer_window);
  });
  Utilities::InstallDragWithinHandler(list, [live](Utilities::ControlRef, Utilities::DragRef drag) {
    BookmarkWindow* found = live();
    return found != nullptr && shortcut_list_accept_drag(found, drag.Get(), ItemUnderDrag(found, drag.Get()));
  });
  Utilities::InstallDragLeaveHandler(list, [live](Utilities::ControlRef, Utilities::DragRef) {
    BookmarkWindow* found = live();
    return found != nullptr && on_shortcut_list_drag_leave(found);
  });
  Utilities::InstallDragReceiveHandler(list, [live](Utilities::ControlRef, Utilities::DragRef drag) {
    BookmarkWindow* found = live();
    if (found == nullptr) return false;
    const DataBrowserItemID item = ItemUnderDrag(found, drag.Get());
    // The drop is taken only where the drag's last move would have been.
    if (!shortcut_list_accept_drag(found, drag.Get(), item)) return false;
    return shortcut_list_receive_drag(found, drag.Get(), item);
  });
  // Carbon sends drag events to a control only when tracking is enabled for both its window and
  // the control itself, so the handlers above depend on both calls.
  SetAutomaticControlDragTrackingEnabledForWindow(raw, true);
  SetControlDragTrackingEnabled(window->browser, true);
  // Outgoing drags need the item view behind the control; if the widget is of another kind, no
  // selection drags are watched, though the handlers for incoming drags stay installed.
  if (auto* view = qobject_cast<QAbstractItemView*>(QuoltWidgetOfControl(window->browser)))
    WatchSelectionDrags(view, [view, raw] { DragSelection(view, raw); });
}
