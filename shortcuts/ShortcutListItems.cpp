/*
 * Handles edits typed into a list's cells and double clicks on its rows. An edit is checked,
 * applied to a copy of the shortcut's record and put back into the store; then the window is
 * marked modified and the change goes to the script recorder. Names are changed directly, while
 * host, user and path are parts of one URL, which is rebuilt around the new part. A double click
 * connects, edits or opens the connection dialog, depending on the modifier keys.
 */
#include "shortcuts/ShortcutListItems.h"

#include "core/ErrorHandling.h"
#include "core/TextEncodings.h"
#include "engine/OpenConnections.h"
#include "remote/HostAddress.h"
#include "remote/RemoteItemSpec.h"
#include "shortcuts/ShortcutConnecting.h"
#include "shortcuts/ShortcutIteration.h"
#include "shortcuts/ShortcutListCommands.h"
#include "ui/CommandIDs.h"
#include "ui/ScriptRecorders.h"

#include <optional>

namespace {

constexpr size_t kLongestCellText = 511;

// Column properties are the base plus the kind, with kinds 0 to 6: base + 6 gives 6, base + 7
// gives kShortcutListNoKind. The lower bound is tested first because the property is unsigned and
// the subtraction would wrap.
SInt16 KindOf(DataBrowserPropertyID property) {
  if (property < kShortcutColumnPropertyBase || property > kShortcutColumnPropertyBase + 6) return kShortcutListNoKind;
  return SInt16(property - kShortcutColumnPropertyBase);
}

// The record's URL again, with one part changed; the password stays.
std::optional<std::string> ChangedURL(const ShortcutRecord& record, SInt16 kind, const std::string& text) {
  // Nullopt means there is nothing to change, either because the text equals the present value or
  // because the kind is not part of the URL. Text that cannot be used may throw, so the caller
  // wraps the call.
  const RemoteItemSpec spec(record);
  RemoteItemSpec changed;
  switch (kind) {
    case kShortcutListHostKind: {
      // The column shows the port with the host when it is not the default.
      if (text == spec.GetHost() || text == spec.GetHostText()) return std::nullopt;
      const HostAddress address(spec.GetProtocol(), text);
      // A port typed with the host replaces the old one; without it the old port stays. For a
      // shortcut on port 2121, "example.com" keeps 2121 and "example.com:2200" sets 2200.
      const UInt16 port = address.HasExplicitPort() ? address.GetPort() : spec.GetPort();
      changed = RemoteItemSpec(spec.GetProtocol(), address.GetHost(), port, spec.GetUser(), spec.GetPassword(),
                               spec.GetPath());
      break;
    }
    case kShortcutListUserKind:
      if (text == spec.GetUser()) return std::nullopt;
      changed =
          RemoteItemSpec(spec.GetProtocol(), spec.GetHost(), spec.GetPort(), text, spec.GetPassword(), spec.GetPath());
      break;
    case kShortcutListPathKind:
      if (text == spec.GetPath()) return std::nullopt;
      changed =
          RemoteItemSpec(spec.GetProtocol(), spec.GetHost(), spec.GetPort(), spec.GetUser(), spec.GetPassword(), text);
      break;
    default: return std::nullopt;
  }
  return changed.GetURL(kCFStringEncodingUTF8, true, false);
}

}  // namespace

bool shortcut_property_is_editable(DataBrowserPropertyID property) {
  const SInt16 kind = KindOf(property);
  return kind == kShortcutListNameKind || kind == kShortcutListHostKind || kind == kShortcutListUserKind ||
         kind == kShortcutListPathKind;
}

// Returns noErr for an edit that changes nothing, without marking the window modified or recording
// anything. On an error the stored record is unchanged, because the edits are made to a local copy
// that shortcut_record_replace puts back.
OSStatus set_shortcut_item_text(BookmarkWindow* window, DataBrowserItemID item, DataBrowserPropertyID property,
                                const std::string& text) {
  ShortcutRecord record;
  if (item == kDataBrowserNoItem || window == nullptr || window->shortcuts == nullptr ||
      !shortcut_record_by_id(window->shortcuts, UInt32(item), &record))
    return errDataBrowserItemNotFound;
  if (!shortcut_property_is_editable(property)) return errDataBrowserPropertyNotSupported;
  // Counted in bytes, not characters: 511 are accepted, 512 refused.
  if (text.size() > kLongestCellText) return errDataBrowserInvalidPropertyData;
  const SInt16 kind = KindOf(property);

  if (kind == kShortcutListNameKind) {
    // A shortcut cannot lose its name: an emptied cell is ignored and the old name stays.
    if (text.empty() || text == shortcut_record_name(&record)) return noErr;
    // Copied before the record changes, because the recorder needs the old name to say which
    // shortcut was renamed.
    const std::string old_name = shortcut_record_name(&record);
    shortcut_record_set_name(&record, text.c_str());
    if (shortcut_record_replace(window->shortcuts, UInt32(item), &record) < 0) return memFullErr;
    // A new name has a new place in a list sorted by name.
    UpdateDataBrowserItems(window->browser, kDataBrowserNoItem, 1, &item, kDataBrowserItemNoProperty,
                           kDataBrowserItemNoProperty);
    mark_shortcut_list_modified(window);
    RecordIfInstalled(&ScriptRecorders::shortcut_text_changed, window->window, old_name, OSType(FOUR_CHAR_CODE("pnam")),
                      text);
    return noErr;
  }

  std::optional<std::string> url;
  try {
    url = ChangedURL(record, kind, text);
  } catch (...) {
    // A host or path the URL grammar refuses leaves the shortcut as it was.
    LogCurrentException();
    return errDataBrowserInvalidPropertyData;
  }
  if (!url) return noErr;
  // The URL is longer than the typed part, so it needs its own check after the rebuild. It must
  // stay below the record's text size; equal is already too long.
  if (url->size() >= kShortcutRecordTextSize) return errDataBrowserInvalidPropertyData;
  shortcut_record_set_url(&record, url->c_str());
  if (shortcut_record_replace(window->shortcuts, UInt32(item), &record) < 0) return memFullErr;
  mark_shortcut_list_modified(window);
  // Names returned above and other kinds gave no URL, so the last case can only be the path.
  const OSType recorded = kind == kShortcutListHostKind   ? FOUR_CHAR_CODE("pHNm")
                          : kind == kShortcutListUserKind ? FOUR_CHAR_CODE("pUid")
                                                          : FOUR_CHAR_CODE("pPth");
  // These edits leave the name alone, so the shortcut's current name identifies it to the
  // recorder.
  RecordIfInstalled(&ScriptRecorders::shortcut_text_changed, window->window, std::string(shortcut_record_name(&record)),
                    recorded, text);
  return noErr;
}

// With Option, the clicked row is opened in the new connection dialog, or in the editor when Shift
// is down too. Without Option, the selected shortcuts are connected, whichever item was clicked,
// and Command is passed on as a flag.
void shortcut_item_double_clicked(BookmarkWindow* window, DataBrowserItemID item, UInt32 modifiers) {
  const bool option = (modifiers & optionKey) != 0;
  if (option) {
    DataBrowserTableViewRowIndex index = 0;
    if (GetDataBrowserTableViewItemRow(window->browser, item, &index) != noErr) return;
    // The browser counts rows from 0 and shortcut_record_at_row from 1, so index 0 becomes row 1.
    const SInt32 row = SInt32(index) + 1;
    ShortcutRecord record;
    if (!shortcut_record_at_row(row, &record, window)) return;
    if ((modifiers & shiftKey) != 0) {
      // The editor works on the selected shortcut.
      ShortcutListCommandRoutine edit = shortcut_list_command_routine(command_ids::kEditShortcut);
      if (edit == nullptr) return;
      // The clicked item replaces the whole selection, so that the editor does not open on other
      // selected shortcuts. This comes after the null check, so the selection stays as it was when
      // there is no edit routine.
      SetDataBrowserSelectedItems(window->browser, 1, &item, kDataBrowserItemsAssign);
      edit(window, command_ids::kEditShortcut);
      return;
    }
    show_new_connection_dialog(nullptr, &record, 0, false);
    return;
  }
  connect_selected_shortcuts(window, (modifiers & cmdKey) != 0);
}
