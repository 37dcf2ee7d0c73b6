/*
 * Puts shortcuts on a drag in several flavors and reads them back from one. Other programs can
 * take a promised document or plain text, while the packed records are marked for the sending
 * program alone. The document is written only on request, through a send function attached to the
 * drag item, and is deleted at quit. ShortcutsOfDrag reads just the record list flavor, so its
 * walk must agree with the way AddShortcutsToDragItem joins the records.
 */
#include "ui/ShortcutDrag.h"

#include "core/Errors.h"
#include "engine/EngineLifetime.h"
#include "files/FilesAndForks.h"
#include "platform/HIToolbox/DesktopServices.h"
#include "ui/CarbonStatus.h"

#include <cstring>
#include <string>

namespace {

void ThrowIfDragError(OSStatus status) {
  if (status != noErr) ThrowWithReport(OSError(status));
}

std::string PackedRecord(const Shortcut& shortcut) {
  ShortcutRecord record;
  // The record stays inside the program, so it keeps the password that
  // a drop into another window needs to connect.
  shortcut.ToShortcutRecord(record, true);
  // Only the bytes the record really uses are kept, not the whole structure, so packed records
  // differ in length.
  return std::string(reinterpret_cast<const char*>(&record), size_t(shortcut_record_size(&record)));
}

// The documents handed to receivers live in the private temporary folder
// until the program quits; the receivers have copied them by then.
void RememberPromisedDocument(const FSSpec& document) {
  static std::vector<FSSpec>* written = nullptr;
  // The list and its cleanup are set up together on the first document, so the cleanup is
  // registered once for that list.
  if (written == nullptr) {
    written = new std::vector<FSSpec>;
    add_quit_cleanup([] {
      for (FSSpec& spec : *written) FSpDelete(&spec);
      delete written;
      written = nullptr;
    });
  }
  written->push_back(document);
}

// The promised document, written when a receiver first asks for it.
OSErr SendShortcutDocument(const std::vector<ItemAccessSpec>& specs, const std::string& name, FlavorType type,
                           DragItemRef item, DragRef drag) {
  if (type != kDragPromisedFlavor) return cantGetFlavorErr;
  FSVolumeRefNum volume = kOnSystemDisk;
  SInt32 folder = 0;
  if (OSErr status = getChewableFolder(&volume, &folder); status != noErr) return status;
  FSSpec document;
  try {
    WriteShortcutDocument(specs, volume, folder, name, false, &document);
  } catch (const OSError& error) {
    return OSErr(error.Number());
  }
  // Remembered before it is handed over, so the file is deleted at quit even if setting the flavor
  // data fails.
  RememberPromisedDocument(document);
  return SetDragItemFlavorData(drag, item, kDragPromisedFlavor, &document, sizeof document, 0);
}

}  // namespace

void AddShortcutsToDragItem(const std::vector<Shortcut>& shortcuts, DragRef drag, DragItemRef item, bool addTURL,
                            bool addSTRP) {
  // The name and the single-record flavors below come from the first shortcut, so there must be
  // one.
  if (shortcuts.empty()) ThrowWithReport(OSError(paramErr));
  PromiseHFSFlavor promise{FOUR_CHAR_CODE("????"), FOUR_CHAR_CODE("????"), 0, kDragPromisedFlavor};
  ThrowIfDragError(AddDragItemFlavor(drag, item, flavorTypePromiseHFS, &promise, sizeof promise, 0));
  // Added without data: the contents are supplied by the send function set below.
  ThrowIfDragError(AddDragItemFlavor(drag, item, kDragPromisedFlavor, nullptr, 0, 0));
  std::vector<ItemAccessSpec> specs;
  for (const Shortcut& shortcut : shortcuts) specs.push_back(shortcut.Spec());
  std::string name = shortcuts.front().GetName();
  ThrowIfDragError(
      QuoltSetDragItemSendFunction(drag, item, [specs, name](FlavorType type, DragItemRef promised, DragRef of) {
        return SendShortcutDocument(specs, name, type, promised, of);
      }));

  std::string first = PackedRecord(shortcuts.front());
  ThrowIfDragError(
      AddDragItemFlavor(drag, item, kShortcutRecordFlavor, first.data(), Size(first.size()), flavorSenderOnly));
  if (addTURL)
    ThrowIfDragError(
        AddDragItemFlavor(drag, item, kShortcutRecordCopyFlavor, first.data(), Size(first.size()), flavorSenderOnly));
  if (addSTRP) ThrowIfDragError(AddDragItemFlavor(drag, item, kShortcutStripFlavor, "", 0, flavorSenderOnly));

  std::string records;
  // Records are joined with no separator. Two of 40 and 52 bytes make 92, and the reader steps
  // from 0 to 40 to 92 by each record's own length.
  for (const Shortcut& shortcut : shortcuts) records += PackedRecord(shortcut);
  ThrowIfDragError(
      AddDragItemFlavor(drag, item, kShortcutRecordListFlavor, records.data(), Size(records.size()), flavorSenderOnly));

  // Holding Option while the flavors are added turns the brackets off.
  bool brackets = (GetCurrentKeyModifiers() & optionKey) == 0;
  std::string text = ShortcutText(shortcuts, false, brackets, false);
  ThrowIfDragError(AddDragItemFlavor(drag, item, kQuoltDragFlavorTypeText, text.data(), Size(text.size()), 0));
}

void AddItemAccessSpecsToDragItem(const std::vector<ItemAccessSpec>& specs, DragRef drag, DragItemRef item,
                                  bool addTURL, bool addSTRP) {
  std::vector<Shortcut> shortcuts;
  for (const ItemAccessSpec& spec : specs) shortcuts.emplace_back(spec);
  AddShortcutsToDragItem(shortcuts, drag, item, addTURL, addSTRP);
}

std::vector<Shortcut> ShortcutsOfDrag(DragRef drag) {
  std::vector<Shortcut> shortcuts;
  UInt16 items = 0;
  if (CountDragItems(drag, &items) != noErr) return shortcuts;
  for (UInt16 index = 1; index <= items; ++index) {
    DragItemRef item = 0;
    Size size = 0;
    // An item without the list flavor, or with an empty one, is skipped and the remaining items
    // are still read.
    if (GetDragItemReferenceNumber(drag, index, &item) != noErr ||
        GetFlavorDataSize(drag, item, kShortcutRecordListFlavor, &size) != noErr || size <= 0)
      continue;
    std::string records(size_t(size), '\0');
    if (GetFlavorData(drag, item, kShortcutRecordListFlavor, records.data(), &size, 0) != noErr) continue;
    // The second call may report fewer bytes than were asked for, and the walk must not run into
    // the unused tail.
    records.resize(size_t(size));
    // Each record's length comes from its own texts, checked against what is left.
    for (size_t at = 0; at < records.size();) {
      ShortcutRecord record;
      // A packed record is usually shorter than the structure, so the part not copied over has to
      // be zero.
      std::memset(&record, 0, sizeof record);
      Size length = shortcut_record_size(records.data() + at, Size(records.size() - at));
      // A length of 0 would never advance the walk. Stopping here drops the rest of this item but
      // keeps the shortcuts already read.
      if (length <= 0) break;
      std::memcpy(&record, records.data() + at, size_t(length));
      at += size_t(length);
      try {
        // The position has already moved on, so a record whose URL cannot be parsed is left out
        // and the next one is read.
        shortcuts.push_back(ShortcutFromShortcutRecord(record));
      } catch (const RemoteItemSpec::URLParseError&) {
      }
    }
  }
  return shortcuts;
}
