/*
 * Carries out the editing commands of a shortcut list window. The last function enters the
 * routines in the command table; they work on the selected records, and where they add or delete,
 * the record list and the browser's rows change together under a common id. Copying puts plain
 * text, a URL list and a private stream on the clipboard and remembers the stream's bytes; pasting
 * takes the stream if it still matches them and reads the text line by line otherwise. The delete
 * and clear commands ask in a sheet first, while a cut deletes at once.
 */
#include "shortcuts/ShortcutEditing.h"

#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "core/LocalizedText.h"
#include "core/toolbox/UCarbonToolbox.h"
#include "engine/Commands.h"
#include "engine/ConnectionErrors.h"
#include "engine/SelectionCommands.h"
#include "files/ApplicationRef.h"
#include "files/FileNameExtensions.h"
#include "platform/HIToolbox/ClipboardFlavors.h"
#include "platform/HIToolbox/DesktopServices.h"
#include "remote/RemoteItemSpec.h"
#include "remote/Shortcut.h"
#include "shortcuts/ShortcutConnecting.h"
#include "shortcuts/ShortcutFlavors.h"
#include "shortcuts/ShortcutIteration.h"
#include "shortcuts/ShortcutListCommands.h"
#include "shortcuts/ShortcutListParsing.h"
#include "ui/Alert.h"
#include "ui/CarbonStatus.h"
#include "ui/CommandIDs.h"
#include "ui/ScriptRecorders.h"

#include <QApplication>

#include <boost/format.hpp>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr ScrapFlavorType kShortcutStreamFlavor = FOUR_CHAR_CODE("STCT");

// The 'STCT' bytes this process put last: the clipboard's 'STCT' counts
// only when it is exactly these, so another program's never enters a list.
std::string& OwnStreamOnClipboard() {
  static std::string bytes;
  return bytes;
}

// The URL as written, without its password or the mark of one: the
// text/uri-list form, and the plain text's for a URL that does not parse.
std::string ShortcutURLForOtherPrograms(const std::string& url) {
  // The password goes before the URL is taken apart, so the text put together below has none to
  // bring back.
  const std::string bare = URLWithoutStoredPassword(url);
  URLParts parts;
  // ParseURLParts returns true for a URL it could not parse, not for success; such a URL is passed
  // on as it is.
  if (ParseURLParts(bare, parts)) return bare;
  std::string text = parts.scheme + "://";
  if (!parts.user.empty()) text += parts.user + "@";
  // A host with a colon in it needs brackets, or its last group would read as a port: host ::1
  // with port 2121 becomes [::1]:2121.
  text += parts.host.find(':') != std::string::npos ? "[" + parts.host + "]" : parts.host;
  if (!parts.port.empty()) text += ":" + parts.port;
  return text + "/" + parts.path;
}

// The decoded URL without its password, as the clipboard's text has it.
std::string ClipboardURL(const ShortcutRecord& record) {
  const std::string url = shortcut_record_url(&record);
  URLParts parts;
  // True means not parsed here as well: without parts there is nothing to decode one by one, so
  // the undecoded form is used.
  if (ParseURLParts(url, parts)) return ShortcutURLForOtherPrograms(url);
  // User and path are decoded separately, and a part that PercentDecode rejects stays as written,
  // so one bad escape does not spoil the other part. The path my%20file becomes "my file".
  auto decoded = [](const std::string& text) {
    try {
      return PercentDecode(text);
    } catch (const std::runtime_error&) {
      return text;
    }
  };
  std::string text = parts.scheme + "://";
  // No password, and no colon that marks one as not given.
  if (!parts.user.empty()) text += decoded(parts.user) + "@";
  text += parts.host;
  if (!parts.port.empty()) text += ":" + parts.port;
  text += "/" + decoded(parts.path);
  return text;
}

// Adds the record to the list first, because the list hands out the id under which the browser
// shows the row; later lookups from a row to its record depend on the two being equal. Throws an
// OSError on failure. Marking the list as modified is left to the caller, which can do it once for
// many rows.
void AddRow(BookmarkWindow* window, const ShortcutRecord& record, bool append) {
  UInt32 id = 0;
  const SInt32 position = append ? shortcut_list_append(window->shortcuts, &record, &id)
                                 : shortcut_list_add(window->shortcuts, &record, &id);
  // A negative position means that the list did not take the record, which is reported as lack of
  // memory.
  if (position < 0) ThrowWithReport(OSError(memFullErr));
  DataBrowserItemID item = id;
  const OSStatus status =
      AddDataBrowserItems(window->browser, kDataBrowserNoItem, 1, &item, kDataBrowserItemNoProperty);
  // A record without a row could not be seen or selected, so it is taken out again before the
  // error is thrown.
  if (status != noErr) {
    shortcut_record_delete(window->shortcuts, id, nullptr);
    ThrowWithReport(OSError(status));
  }
}

// A sheet's answer arrives as its button's command on the window.
void AskOnWindow(BookmarkWindow* window, bool with_items) {
  // Set when exactly one shortcut is selected; the question then names it, and uses the plural
  // wording otherwise.
  std::optional<std::string> only_name;
  const std::vector<ShortcutRecord> selected = selected_shortcut_records(window);
  if (selected.size() == 1) only_name = shortcut_record_name(&selected.front());
  // A translation has to keep the %1% placeholder: boost::format throws when it is given an
  // argument that the text has no place for.
  auto format = [](const std::string& text, const std::string& name) { return (boost::format(text) % name).str(); };

  std::string message, explanation, default_button, cancel_button;
  std::optional<std::string> other_button;
  if (!with_items) {
    message = only_name ? format(Localize("Are you sure you want to delete the shortcut \"%1%\"?",
                                          "Confrim deleting one shortcut; %1% = shortcut name"),
                                 *only_name)
                        : Localize("Are you sure you want to delete the selected shortcuts?",
                                   "Confirm deleting multiple shortcuts");
    explanation =
        Localize("This action cannot be undone.", "Delete confirmation sheet for shortcuts: alert explanation text");
    default_button = Localize("Delete", "Delete shortcut confirmation sheet delete button");
    cancel_button = Localize("Cancel", "Delete shortcut confirmation sheet cancel button");
  } else if (only_name) {
    message =
        format(Localize("Do you want to delete only the shortcut \"%1%\", or also delete the remote item or items "
                        "it refers to?",
                        "Delete shortcut or shortcut + remote items confirmation sheet: alert text; %1% = "
                        "shortcut name"),
               *only_name);
    explanation = Localize(
        "This action cannot be undone. If you choose to delete the remote items, files and folders will be permanently "
        "deleted from the server.",
        "Delete shortcut or shortcut + remote items confirmation sheet: alert explanation text");
    default_button = Localize("Delete only shortcut",
                              "Delete shortcut or shortcut + remote items confirmation sheet: only delete shortcut "
                              "(not remote items) button");
    other_button = Localize("Delete shortcut and remote items",
                            "Delete shortcut or shortcut + remote items confirmation sheet: delete shortcut and remote "
                            "items button");
    cancel_button = Localize("Cancel", "");
  } else {
    message =
        Localize("Do you want to delete only the selected shortcuts, or also delete the remote items they refer to?",
                 "Delete shortcuts or shortcuts + remote items confirmation sheet: alert text");
    explanation = Localize(
        "This action cannot be undone. If you choose to delete the remote items, files and folders will be permanently "
        "deleted from the server.",
        "Delete shortcuts or shortcuts + remote items confirmation sheet: alert explanationtext");
    default_button = Localize("Delete only shortcuts",
                              "Delete shortcuts or shortcuts + remote items confirmation sheet: only delete shortcuts "
                              "(not remote items) button");
    other_button = Localize("Delete shortcuts and remote items",
                            "Delete shortcuts or shortcuts + remote items confirmation sheet: delete shortcuts and "
                            "remote items button");
    cancel_button = Localize("Cancel", "");
  }

  // Without with_items other_button is still empty here, so the sheet offers just the delete and
  // cancel buttons.
  Utilities::AlertParams params(default_button, cancel_button, other_button, {}, 1, 2);
  Utilities::Window sheet = Utilities::CreateStandardSheet(kAlertCautionAlert, message, explanation, params);
  const Utilities::WindowRef owner(window->window);
  // The handler keeps the plain window reference instead of the BookmarkWindow pointer and looks
  // the record up again when the answer arrives, as the list may have gone by then.
  const ::WindowRef raw = window->window;
  // The handler has to remove itself, but its reference exists only after the installation
  // returns. The shared pointer is captured empty and filled by the assignment, before an answer
  // can come.
  auto handler = std::make_shared<EventHandlerRef>(nullptr);
  *handler = owner.InstallCommandHandler([handler, raw, with_items](const HICommandExtended& command) {
    const UInt32 id = command.commandID;
    // Other commands of the window are left unhandled. The third button's command counts as an
    // answer only if this sheet has that button.
    if (id != kHICommandOK && id != kHICommandCancel && !(with_items && id == kHICommandOther)) return false;
    // One answer is all this handler is for; if it stayed installed, the answer to the next sheet
    // would run it a second time.
    RemoveEventHandler(*handler);
    BookmarkWindow* record = shortcut_list_window_record(raw);
    if (record == nullptr) return true;
    if (id == kHICommandOther) {
      // The remote deletion starts while the shortcuts still name the items.
      std::vector<std::string> urls;
      // Only shortcuts that name a remote item have one to delete; a
      // server's shortcut among them must not stop the others.
      for (const ShortcutRecord& selected : selected_shortcut_records(record)) {
        std::optional<RemoteItemSpec> spec =
            RemoteItemSpec::TryParseURL(shortcut_record_url(&selected), MakeEncodingList(kCFStringEncodingUTF8));
        if (spec && !spec->GetName().empty()) urls.push_back(shortcut_record_url(&selected));
      }
      // An error while starting the remote deletion is logged and goes no further, so control
      // still reaches the deletion of the shortcuts below.
      try {
        do_command_on_shortcuts(CMD_DELETE, urls, kWordDeleteConfirmed, false);
      } catch (...) {
        LogCurrentException();
      }
    }
    // The default and the third button both delete the shortcuts. The selection is read now, at
    // the time of the answer, and not when the sheet was opened.
    if (id != kHICommandCancel) delete_selected_shortcuts(record);
    return true;
  });
  sheet.Show(owner);
  sheet.Release();
}

// Throws an OSError when there is no current scrap, which both paste functions catch together with
// their other clipboard errors.
ScrapRef Scrap() {
  ScrapRef scrap = nullptr;
  if (OSStatus status = UCarbon::GetCurrentScrap(&scrap); status != noErr) ThrowWithReport(OSError(status));
  return scrap;
}

// The table ends with an entry whose command is 0. Every entry with the given command gets the
// routine; a command that is not in the table changes nothing.
void Routine(UInt32 command, ShortcutListCommandRoutine routine) {
  for (ShortcutListCommandEntry* entry = shortcut_list_command_table(); entry->command != 0; ++entry)
    if (entry->command == command) entry->routine = routine;
}

// True as soon as one selected shortcut points below the server's root. An empty path, a path of
// "/" and a URL that does not parse do not count, since they leave no remote item to offer for
// deletion.
bool AnyRemotePath(BookmarkWindow* window) {
  for (const ShortcutRecord& record : selected_shortcut_records(window)) {
    std::optional<RemoteItemSpec> spec =
        RemoteItemSpec::TryParseURL(shortcut_record_url(&record), MakeEncodingList(kCFStringEncodingUTF8));
    if (spec && !spec->GetPath().empty() && spec->GetPath() != "/") return true;
  }
  return false;
}

}  // namespace

// Returned by reference so that the sound can be replaced, or switched off with an empty function;
// pasting tests for that before it calls.
std::function<void()>& shortcut_paste_beep() {
  static std::function<void()> beep = [] { QApplication::beep(); };
  return beep;
}

void confirm_delete_shortcuts(BookmarkWindow* window) { AskOnWindow(window, false); }
void confirm_delete_shortcuts_and_items(BookmarkWindow* window) { AskOnWindow(window, true); }

// Works in two passes: the ids are copied out and the iteration is ended before the first record
// goes, so that nothing is removed from the list while it is being walked.
void delete_selected_shortcuts(BookmarkWindow* window) {
  shortcut_iterator iterator;
  begin_shortcut_iteration(&iterator, window, true);
  std::vector<UInt32> ids;
  for (UInt32 i = 0; i < iterator.count; ++i) {
    UInt32 id = 0;
    // The ids lie one after another in the handle's block, and the offset counts bytes: with i = 2
    // the four bytes from offset 8 are copied.
    std::memcpy(&id, *iterator.item_ids + i * sizeof id, sizeof id);
    ids.push_back(id);
  }
  end_shortcut_iteration(&iterator);
  for (UInt32 id : ids) {
    ShortcutRecord deleted;
    // An id that the list no longer holds is passed over without touching the browser or the
    // script recorder. The deleted record is handed back because its name is still needed for the
    // recording.
    if (!shortcut_record_delete(window->shortcuts, id, &deleted)) continue;
    DataBrowserItemID item = id;
    RemoveDataBrowserItems(window->browser, kDataBrowserNoItem, 1, &item, kDataBrowserItemNoProperty);
    mark_shortcut_list_modified(window);
    RecordIfInstalled(&ScriptRecorders::shortcut_deleted, window->window, std::string(shortcut_record_name(&deleted)));
  }
}

OSErr selected_shortcuts_as_text(BookmarkWindow* window, std::string& text, bool with_brackets) {
  text.clear();
  bool first = true;
  for (const ShortcutRecord& record : selected_shortcut_records(window)) {
    // The line feed goes before every URL but the first, so the text does not end with one.
    if (!first) text += '\n';
    first = false;
    const std::string url = ClipboardURL(record);
    // A URL that already begins with an angle bracket is not wrapped a second time.
    const bool bracket = with_brackets && (url.empty() || url.front() != '<');
    text += (bracket ? "<" : "") + url + (bracket ? ">" : "");
  }
  return noErr;
}

// Passwords are taken out of the shortcuts before they are written. The deletion for a cut comes
// last, after the stream is complete, so a failure to build it leaves the selected shortcuts in
// the list.
OSErr selected_shortcuts_as_stream(BookmarkWindow* window, std::string& bytes, bool delete_after) {
  try {
    std::vector<Shortcut> shortcuts;
    for (const ShortcutRecord& record : selected_shortcut_records(window))
      shortcuts.push_back(shortcut_without_password(ShortcutFromShortcutRecord(record)));
    bytes = write_shortcut_stream_flavor(shortcuts);
  } catch (...) {
    return OSErr(LogCurrentExceptionAndGetStatus());
  }
  if (delete_after) delete_selected_shortcuts(window);
  return noErr;
}

// Shows its own alert for each failure, so callers can drop the status. The text and the URL list
// are made from the selection before the stream, because making the stream is the step that
// deletes the shortcuts of a cut.
OSErr copy_shortcuts(BookmarkWindow* window, bool cut) {
  std::string text;
  // Other programs take no angle brackets around a URL.
  if (OSErr status = selected_shortcuts_as_text(window, text, false); status != noErr) {
    show_error_alert(status, nullptr);
    return status;
  }
  std::vector<std::string> urls;
  for (const ShortcutRecord& record : selected_shortcut_records(window))
    urls.push_back(ShortcutURLForOtherPrograms(shortcut_record_url(&record)));
  const std::string list = URIListOfURLs(urls);
  ScrapRef scrap = nullptr;
  // The scrap is cleared before its reference is fetched, because clearing makes earlier
  // references invalid. Each further step runs only while the status is still noErr, so one alert
  // covers the whole chain.
  OSStatus status = UCarbon::ClearCurrentScrap();
  if (status == noErr) status = UCarbon::GetCurrentScrap(&scrap);
  if (status == noErr) status = UCarbon::PutScrapFlavor(scrap, kScrapFlavorTypeText, 0, Size(text.size()), text.data());
  if (status == noErr)
    status = UCarbon::PutScrapFlavor(scrap, kScrapFlavorTypeURIList, 0, Size(list.size()), list.data());
  if (status != noErr) show_error_alert(status, nullptr);

  std::string bytes;
  if (OSErr made = selected_shortcuts_as_stream(window, bytes, cut); made != noErr) {
    show_error_alert(made, nullptr);
    return made;
  }
  if (scrap == nullptr) return OSErr(status);
  OwnStreamOnClipboard() = bytes;
  if (OSStatus put = UCarbon::PutScrapFlavor(scrap, kShortcutStreamFlavor, 0, Size(bytes.size()), bytes.data());
      put != noErr) {
    // Bytes that did not reach the clipboard must not be taken for this program's own at a later
    // paste.
    OwnStreamOnClipboard().clear();
    show_error_alert(put, nullptr);
    return OSErr(put);
  }
  return noErr;
}

OSErr cut_shortcuts(BookmarkWindow* window) { return copy_shortcuts(window, true); }

// Returns true only when the stream was this program's own and could be read. False sends the
// caller on to the plain text. An error from AddRow is not caught here but passes through to the
// caller.
bool paste_shortcut_stream(BookmarkWindow* window) {
  std::string bytes;
  try {
    ScrapRef scrap = Scrap();
    Size size = 0;
    OSStatus status = UCarbon::GetScrapFlavorSize(scrap, kShortcutStreamFlavor, &size);
    // Having no stream on the clipboard is the normal case after a copy in another program, so it
    // brings no alert.
    if (status == noTypeErr) return false;
    if (status == noErr) {
      // The buffer takes the announced size first and is then cut to the size that the read
      // reports, so no filler bytes enter the comparison below.
      bytes.resize(size_t(size));
      status = UCarbon::GetScrapFlavorData(scrap, kShortcutStreamFlavor, &size, bytes.data());
      bytes.resize(size_t(size));
    }
    if (status != noErr) {
      show_error_alert(status, nullptr);
      return false;
    }
  } catch (const OSError& error) {
    show_error_alert(error.Number(), nullptr);
    return false;
  }
  if (bytes != OwnStreamOnClipboard()) return false;
  std::optional<std::vector<Shortcut>> shortcuts = read_shortcut_stream_flavor(bytes);
  if (!shortcuts) return false;
  for (const Shortcut& shortcut : *shortcuts) {
    ShortcutRecord record;
    shortcut.ToShortcutRecord(record, false);
    AddRow(window, record, true);
  }
  mark_shortcut_list_modified(window);
  return true;
}

void paste_shortcuts(BookmarkWindow* window) {
  try {
    // The stream is tried first because it holds whole shortcuts, while the text holds only URLs.
    // An exception ends the paste instead of falling back to the text: some rows may already be in
    // the list, and the text would add them again.
    if (paste_shortcut_stream(window)) return;
  } catch (...) {
    ErrorHandler::HandleCurrentException();
    return;
  }
  std::string text;
  try {
    ScrapRef scrap = Scrap();
    Size size = 0;
    OSStatus status = UCarbon::GetScrapFlavorSize(scrap, kScrapFlavorTypeText, &size);
    if (status == noErr) {
      text.resize(size_t(size));
      status = UCarbon::GetScrapFlavorData(scrap, kScrapFlavorTypeText, &size, text.data());
      text.resize(size_t(size));
    }
    // A clipboard without text is no error; the text stays empty, no line is found, and the paste
    // ends with the beep.
    if (status != noErr && status != noTypeErr) {
      show_error_alert(status, nullptr);
      return;
    }
  } catch (const OSError& error) {
    show_error_alert(error.Number(), nullptr);
    return;
  }
  // Lines end with a carriage return or a line feed, whichever the text has.
  int added = 0;
  size_t start = 0;
  // An empty line results between a carriage return and its line feed, and after a final line end;
  // both are skipped below. In "a\r\nb" the lines start at 0, 2 and 3 and give a, an empty one and
  // b; start is then 5, past the size of 4.
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // The length is tested before the angle brackets come off, so they count towards the limit.
    if (line.empty() || line.size() >= kShortcutRecordTextSize) continue;
    // A line that passes this test has at least two characters, as one character cannot be both
    // brackets, so the subtraction does not wrap below zero.
    if (line.front() == '<' && line.back() == '>') line = line.substr(1, line.size() - 2);
    if (!shortcut_url_decodes(line)) continue;
    ShortcutRecord record;
    shortcut_record_from_url(nullptr, line.c_str(), &record);
    // A kind of -1 means that the URL did not settle it. The kind is changed only if the item has
    // a parent, its name has an extension and an application is found for that extension; a name
    // without an extension keeps -1.
    if (record.item_kind == -1) {
      std::optional<RemoteItemSpec> spec =
          RemoteItemSpec::TryParseURL(shortcut_record_url(&record), MakeEncodingList(kCFStringEncodingUTF8));
      if (spec && spec->GetParentSpec()) {
        const std::string extension = GetExtension(spec->GetName());
        if (!extension.empty() && ApplicationRef::ForTypeAndCreator(0, 0, extension)) record.item_kind = 3;
      }
    }
    try {
      AddRow(window, record, true);
    } catch (const OSError& error) {
      show_error_alert(error.Number(), nullptr);
      // The rows added so far stay, and added still counts them, so the list is marked as modified
      // below.
      break;
    }
    ++added;
  }
  if (added > 0)
    mark_shortcut_list_modified(window);
  else if (shortcut_paste_beep())
    shortcut_paste_beep()();
}

void duplicate_selected_shortcuts(BookmarkWindow* window) {
  // The records are copied before the first row is added, so the loop runs over a fixed set and
  // does not come upon its own duplicates.
  const std::vector<ShortcutRecord> copies = selected_shortcut_records(window);
  for (const ShortcutRecord& record : copies) {
    try {
      AddRow(window, record, true);
    } catch (const OSError& error) {
      show_error_alert(error.Number(), nullptr);
      break;
    }
  }
  if (!copies.empty()) mark_shortcut_list_modified(window);
}

void select_all_shortcuts(BookmarkWindow* window) {
  Handle handle = NewHandle(0);
  if (handle == nullptr) ThrowWithReport(OSError(memFullErr));
  OSStatus status = GetDataBrowserItems(window->browser, kDataBrowserNoItem, false, kDataBrowserItemAnyState, handle);
  if (status == noErr) {
    // The handle's size gives the number of rows: 12 bytes are three ids of four bytes. The copy
    // is skipped for an empty list, where the vector may have no storage to copy into.
    std::vector<DataBrowserItemID> rows(size_t(GetHandleSize(handle)) / sizeof(DataBrowserItemID));
    if (!rows.empty()) std::memcpy(rows.data(), *handle, rows.size() * sizeof(DataBrowserItemID));
    status = SetDataBrowserSelectedItems(window->browser, UInt32(rows.size()), rows.data(), kDataBrowserItemsAssign);
  }
  // The status is kept until the handle has been disposed of; throwing at the failed call would
  // leak it.
  DisposeHandle(handle);
  Utilities::ThrowIfOSStatus(status);
}

void deselect_all_shortcuts(BookmarkWindow* window) {
  // Assigning replaces the whole selection, so assigning no items clears it.
  SetDataBrowserSelectedItems(window->browser, 0, nullptr, kDataBrowserItemsAssign);
}

// Undo reaches only a name being edited, which the list's own editing
// handles before this command arrives here.
void undo_shortcut_edit(BookmarkWindow*) {}

// Copying, cutting and pasting show their own alerts, so their results are dropped here; opening
// only returns its status, so its routine shows the alert.
void install_shortcut_editing_commands() {
  using namespace command_ids;
  Routine(kCopy, [](BookmarkWindow* window, UInt32) { copy_shortcuts(window, false); });
  Routine(kCut, [](BookmarkWindow* window, UInt32) { cut_shortcuts(window); });
  Routine(kPaste, [](BookmarkWindow* window, UInt32) { paste_shortcuts(window); });
  Routine(kUndo, [](BookmarkWindow* window, UInt32) { undo_shortcut_edit(window); });
  Routine(kClear, [](BookmarkWindow* window, UInt32) { confirm_delete_shortcuts(window); });
  Routine(kDelete, [](BookmarkWindow* window, UInt32) {
    // A selection of nothing but server roots gets the plain question. One shortcut with a deeper
    // path is enough for the sheet that also offers to delete the remote items, which the clear
    // command above never does.
    if (AnyRemotePath(window))
      confirm_delete_shortcuts_and_items(window);
    else
      confirm_delete_shortcuts(window);
  });
  Routine(kDuplicate, [](BookmarkWindow* window, UInt32) { duplicate_selected_shortcuts(window); });
  Routine(kOpenShortcuts, [](BookmarkWindow* window, UInt32) {
    if (OSErr status = open_selected_shortcuts(window, nullptr, false); status != noErr)
      show_error_alert(status, nullptr);
  });
}
