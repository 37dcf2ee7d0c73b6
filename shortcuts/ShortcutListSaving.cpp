/*
 * Saves shortcut lists to files, closes and duplicates their windows, and keeps the main list in
 * its own file in the preferences folder. Saves go through save_shortcut_list, which writes to
 * window->file; saving under another name or as a copy points that field at the new file first.
 * The window in sShortcutsWindow is the main one: it is saved without asking, and its close box
 * only hides it. Other windows may put up a sheet, so a noErr from a save or close can mean that
 * the user has yet to answer. Sheet callbacks keep the WindowRef and look the record up again.
 */
#include "shortcuts/ShortcutListSaving.h"

#include "core/Assertions.h"
#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "core/LocalizedText.h"
#include "core/TextEncodings.h"
#include "engine/ConnectionErrors.h"
#include "files/FilesAndForks.h"
#include "platform/ResourceManager/Resources.h"
#include "prefs/OldPreferences.h"
#include "prefs/Preferences.h"
#include "remote/HostAddress.h"
#include "remote/ItemRecordConversions.h"
#include "remote/Protocol.h"
#include "remote/RemoteItemSpec.h"
#include "shortcuts/ShortcutIteration.h"
#include "shortcuts/ShortcutListBehaviour.h"
#include "shortcuts/ShortcutListCommands.h"
#include "ui/CommandIDs.h"
#include "ui/Event.h"
#include "ui/EventHandlers.h"
#include "ui/EventParameters.h"
#include "ui/NavigationServices.h"
#include "ui/ScriptRecorders.h"
#include "ui/WindowUtilities.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

// Set once open_shortcuts_window has found no file and opened a window for the default shortcuts.
// It is set before the file itself is made, so true does not prove that a file exists.
bool sShortcutsFileCreated = false;

namespace {

constexpr OSType kSaveYes = FOUR_CHAR_CODE("yes ");
constexpr OSType kSaveNo = FOUR_CHAR_CODE("no  ");
constexpr OSType kSaveAsk = FOUR_CHAR_CODE("ask ");
constexpr SInt16 kClosedWindowKind = 8;
constexpr short kShortcutsFileNameID = 263;

// The null test matters while there is no main window: a record without a window would otherwise
// equal the null sShortcutsWindow.
bool IsMain(const BookmarkWindow* window) { return window->window != nullptr && window->window == sShortcutsWindow; }

// Finds the record again after the user answered a sheet: the window may
// have gone meanwhile.
BookmarkWindow* Again(::WindowRef window) { return shortcut_list_window_record(window); }

// Turns the statuses of the older functions into exceptions, which is how the command and sheet
// handlers here report failure.
void ThrowIfFailed(OSErr status) {
  if (status != noErr) ThrowWithReport(OSError(status));
}

// Reads a Pascal string: one length byte, then that many Mac Roman bytes. A length of 5 needs a
// handle of at least 6 bytes; a shorter one gives an empty name, which locate_shortcuts_file
// reports as resNotFound.
std::string ShortcutsFileName() {
  StringHandle name = GetString(kShortcutsFileNameID);
  if (name == nullptr || GetHandleSize(name) < 1) return "";
  const UInt8 length = static_cast<UInt8>((*name)[0]);
  if (Size(length) + 1 > GetHandleSize(name)) return "";
  return MacRomanToUTF8(std::string(*name + 1, length));
}

// An FSSpec of the file a symbolic link at that place points to (links
// followed to the end); the spec as it was when there is none.
FSSpec Resolved(const FSSpec& spec) {
  FSRef ref;
  if (FSpMakeFSRef(&spec, &ref) != noErr) return spec;
  char resolved[PATH_MAX];
  // realpath also follows links among the parent folders, so the path can differ although the file
  // itself is no link. The result then still names the same file.
  if (::realpath(ref.path.c_str(), resolved) == nullptr || ref.path == resolved) return spec;
  FSRef target;
  FSSpec out;
  if (FSPathMakeRef(reinterpret_cast<const UInt8*>(resolved), &target, nullptr) != noErr ||
      FSGetCatalogInfo(&target, kFSCatInfoNone, nullptr, nullptr, &out, nullptr) != noErr)
    return spec;
  return out;
}

// The default shortcuts: entries of five length-prefixed strings (name,
// host, user, password, path); an empty name or the end ends them.
std::vector<ShortcutRecord> DefaultShortcuts() {
  const std::vector<UInt8>& table = OldShortcutTable();
  std::vector<ShortcutRecord> records;
  size_t at = 0;
  while (at < table.size() && table[at] != 0) {
    std::string fields[5];
    for (std::string& field : fields) {
      // The subtraction cannot wrap, because the position is tested first. At position 10 of 14
      // bytes three bytes follow the length, so a length of 4 ends the reading; the entries
      // finished before it are kept.
      if (at >= table.size() || table[at] > table.size() - at - 1) return records;
      field.assign(reinterpret_cast<const char*>(table.data() + at + 1), table[at]);
      at += 1 + size_t(table[at]);
    }
    // By now the position is past the entry, so one that makes no valid host or spec is logged and
    // left out, and the next one still reads.
    try {
      const HostAddress host(Protocol::FTP, MacRomanToUTF8(fields[1]));
      const RemoteItemSpec spec(Protocol::FTP, host.GetHost(), host.GetPort(), UTF8OrMacRomanToUTF8(fields[2]),
                                UTF8OrMacRomanToUTF8(fields[3]), UTF8OrMacRomanToUTF8(fields[4]));
      ShortcutRecord record;
      ToShortcutRecord(&record, spec, true);
      shortcut_record_set_name(&record, UTF8OrMacRomanToUTF8(fields[0]).c_str());
      record.item_kind = 1;
      records.push_back(record);
    } catch (...) {
      LogCurrentException();
    }
  }
  return records;
}

// From here on IsMain holds for the window, and autosave_main_shortcut_list starts to act on it.
// The table of defaults is emptied, so DefaultShortcuts has to run before this.
void BecomeMain(BookmarkWindow* window) {
  sShortcutsWindow = window->window;
  SetWindowTitleWithCFString(window->window,
                             Whisper::MakeCFString(Localize("Quolt Shortcuts", "Quolt Shortcuts window title")).Get());
  OldShortcutTable().clear();
  OldShortcutTable().shrink_to_fit();
}

OSErr CreateListFile(FSVolumeRefNum volume, SInt32 folder, const char* name, FSSpec* spec) {
  // An existing file is kept until the save replaces its text, so that a
  // failing save leaves it whole.
  if (fileExistsUnicode(volume, folder, name, spec)) {
    // An existing file only gets the list's type and creator, since it may have been a file of
    // another kind.
    FInfo info;
    OSErr status = FSpGetFInfo(spec, &info);
    if (status != noErr) return status;
    info.fdType = kShortcutListFileType;
    info.fdCreator = kShortcutListCreator;
    return FSpSetFInfo(spec, &info);
  }
  OSErr status = createFileUnicode(volume, folder, name, kShortcutListCreator, kShortcutListFileType, false, spec);
  if (status != noErr) return status;
  FSpCreateResFile(spec, kShortcutListCreator, kShortcutListFileType, 0);
  // FSpCreateResFile returns nothing and reports through ResError. dupFNErr means that the
  // resource fork is already there, which is as good as having made it.
  status = ResError();
  return status == dupFNErr ? OSErr(noErr) : status;
}

// The common end of a window, whichever way it closes. It saves nothing, so callers deal with
// changes and window state beforehand. The WindowRef is taken out of the record first, as the
// following calls need it.
void CloseNow(BookmarkWindow* window) {
  ::WindowRef raw = window->window;
  SetWindowKind(raw, kClosedWindowKind);
  SetWRefCon(raw, 0);
  HideWindow(raw);
  close_shortcut_list_window(window);
}

// The Save, Save As and Save a Copy commands.
void SaveCommand(BookmarkWindow* window, UInt32) {
  FailureDescriptionTextScope description(
      Localize("Shortcuts could not be saved", "Save shortcut list window error message"));
  ThrowIfFailed(save_shortcut_list(window, nullptr));
  // A list with a file was saved there; one without asked for a name.
  if (shortcut_list_has_file(window) && script_recorders().window_save)
    script_recorders().window_save(window->window, window->file);
}
void SaveAsCommand(BookmarkWindow* window, UInt32) {
  ThrowIfFailed(ask_save_shortcut_list_as(window, nullptr, nullptr));
}
void SaveCopyCommand(BookmarkWindow* window, UInt32) {
  ThrowIfFailed(ask_save_shortcut_list_copy(window, nullptr, nullptr));
}

// Puts up the sheet and returns; noErr means that it is up, not that anything was saved. The
// callbacks are copied into the handlers because the sheet outlives this call and the references
// passed to it.
OSErr AskSave(BookmarkWindow* window, bool copy, const std::function<void()>& done,
              const std::function<void()>& cancel) {
  const ::WindowRef raw = window->window;
  const Utilities::WindowRef parent(raw);
  Utilities::NavDialogOptions options;
  Utilities::GetDefaultNavDialogOptions(options);
  const std::string prompt =
      copy ? Localize("Save shortcut list as:", "Save shortcut list window copy as sheet: prompt text")
           : Localize("Save shortcut list as:", "Save shortcut list window sheet: prompt text");
  try {
    Utilities::WindowRef sheet = Utilities::PutFile(
        parent, parent.GetTitle(), prompt, kShortcutListFileType, kShortcutListCreator,
        [raw, copy, done](const Utilities::FileRef& folder, const std::string& name) {
          BookmarkWindow* record = Again(raw);
          if (record == nullptr) return;
          OSErr status =
              copy ? save_shortcut_list_copy_as_file(record, folder.GetVolume(), SInt32(folder.GetNodeID()),
                                                     name.c_str())
                   : save_shortcut_list_as_file(record, folder.GetVolume(), SInt32(folder.GetNodeID()), name.c_str());
          // Throws before done can run, so done is called only after a save that succeeded. That
          // is what lets a caller close the window in it.
          ThrowIfFailed(status);
          if (done) done();
        },
        options);
    if (cancel && sheet.Get() != nullptr)
      sheet.InstallCommandHandler(kHICommandCancel, [cancel](const HICommandExtended&) {
        cancel();
        return false;
      });
  } catch (...) {
    OSStatus status = LogCurrentExceptionAndGetStatus();
    // A caught exception with a status of noErr becomes paramErr, so that the caller never takes a
    // sheet that failed to open for one that is up.
    return status != noErr ? OSErr(status) : OSErr(paramErr);
  }
  return noErr;
}

void SendCloseDeclined(::WindowRef window) {
  Utilities::Event declined =
      Utilities::Event::Create(Utilities::kEventClassQuolt, Utilities::kEventQuoltCloseDeclined);
  Utilities::WindowRef(window).SendEvent(declined);
}

// Save, Don't Save and Cancel each end differently: the first closes once the save is done, the
// second closes at once, and the third keeps the window and sends it the close declined event.
void AskSaveChanges(BookmarkWindow* window) {
  const ::WindowRef raw = window->window;
  Utilities::WindowRef parent(raw);
  parent.Select();
  // A sheet already on the window is hidden first to make way for this one.
  if (std::optional<Utilities::WindowRef> sheet = parent.GetSheet()) sheet->Hide();
  // The callbacks are built before the Cancel handler exists, so they share this cell, which is
  // filled at the end. Each answer takes the handler off; left in place, a later cancel command to
  // the window would again report a declined close. Setting the cell to null prevents a second
  // removal.
  auto cancel = std::make_shared<EventHandlerRef>(nullptr);
  auto forget_cancel = [cancel] {
    if (*cancel != nullptr) RemoveEventHandler(*cancel);
    *cancel = nullptr;
  };
  Utilities::AskSaveChanges(
      parent,
      Localize("Do you want to save changes to this shortcut list before closing?",
               "Close shortcut list window with unsaved changes confirm sheet: alert text"),
      Localize("If you do not save, your changes will be lost.",
               "Close shortcut list window with unsaved changes confirm sheet: alert explanation text"),
      [raw, forget_cancel] {
        forget_cancel();
        BookmarkWindow* record = Again(raw);
        if (record == nullptr) return;
        FailureDescriptionTextScope description(
            Localize("Shortcuts could not be saved", "Save shortcut list window error message"));
        // The close is handed over as the save's completion instead of following it, because a
        // list without a file asks for a name first. If the user cancels there, the window stays
        // open.
        ThrowIfFailed(save_shortcut_list(record, [raw] {
          if (BookmarkWindow* saved = Again(raw)) close_shortcut_list_without_saving(saved);
        }));
      },
      [raw, forget_cancel] {
        forget_cancel();
        BookmarkWindow* record = Again(raw);
        if (record == nullptr) return;
        // With the change flag cleared, the close below has nothing to save or ask about. kSaveNo
        // alone would not be enough for the main window, which is saved whenever it is modified.
        mark_shortcut_list_saved(record);
        close_shortcut_list_window(record, kSaveNo, false);
      },
      nullptr);
  *cancel = parent.InstallCommandHandler(kHICommandCancel, [raw, forget_cancel](const HICommandExtended&) {
    forget_cancel();
    SendCloseDeclined(raw);
    return true;
  });
}

}  // namespace

// When the folder is known but the file is missing, the result is fnfErr with the folder filled in
// and an empty name, which tells open_shortcuts_window where to create the file.
OSErr locate_shortcuts_file(FSSpec* file) {
  FSVolumeRefNum volume = 0;
  SInt32 folder = 0;
  LocatePreferencesFile(volume, folder);
  if (volume == 0 && folder == 0) return fnfErr;
  const std::string name = ShortcutsFileName();
  if (name.empty()) return resNotFound;
  FSSpec spec;
  if (fileExistsUnicode(volume, folder, name.c_str(), &spec)) {
    *file = Resolved(spec);
    return noErr;
  }
  file->vRefNum = volume;
  file->parID = folder;
  file->name[0] = 0;
  return fnfErr;
}

OSStatus open_shortcuts_window() {
  FSSpec file;
  OSErr status = locate_shortcuts_file(&file);
  BookmarkWindow* window = nullptr;
  if (status == noErr) status = read_shortcut_list(file, false, &window);
  // No local or Classic domain exists here to migrate a file from.
  if (status == noErr) {
    BecomeMain(window);
    return noErr;
  }
  // Only a missing file leads to the defaults. Any other failure is returned, so a file that is
  // there but cannot be read is not replaced by a fresh list.
  if (status != fnfErr) return status;

  OSStatus made = open_shortcut_list_window(ShortcutsFileName().c_str(), ShortcutListWindowPosition.Get(),
                                            DefaultShortcutListFont.Get(), DefaultShortcutListFontSize.Get(), nullptr,
                                            false, &window);
  if (made != noErr) return made;
  sShortcutsFileCreated = true;
  // The defaults come in name order.
  set_shortcut_list_sort_key(window, sort_key_for_column(kShortcutListNameKind));
  for (const ShortcutRecord& record : DefaultShortcuts()) {
    UInt32 id = 0;
    // The list gives the record its id, and the browser row is then added under that id. A failure
    // is reported and the remaining defaults are still added.
    if (shortcut_list_add(window->shortcuts, &record, &id) < 1 ||
        AddDataBrowserItems(window->browser, kDataBrowserNoItem, 1, &id, kDataBrowserItemNoProperty) != noErr)
      InlineAssertReport("bwind", __LINE__);
  }
  // A negative kind marks a slot without a column. The widths are fitted after the rows are in, so
  // that they can take the texts into account.
  for (const ColumnEntry& entry : window->columns)
    if (entry.kind >= 0)
      SetDataBrowserTableViewNamedColumnWidth(window->browser,
                                              kShortcutColumnPropertyBase + DataBrowserPropertyID(entry.kind),
                                              ideal_column_width(window, entry.kind));
  // Comes before the first save. If that save fails, the list still counts as changed, and
  // dispose_shortcuts_window tries again at the end.
  mark_shortcut_list_modified(window);
  FSSpec created;
  const std::string name = ShortcutsFileName();
  if (file.vRefNum != 0 || file.parID != 0) {
    // The file is stored in the window before the save, as the save writes to window->file. If it
    // cannot be created, the window keeps working without a file.
    if (!name.empty() && CreateListFile(file.vRefNum, file.parID, name.c_str(), &created) == noErr) {
      window->file = created;
      // A failed first save leaves the file to the next change's save.
      (void)save_shortcut_list(window, nullptr);
    }
  }
  // Last, so that filling the list above sets off no autosave: until now IsMain was false for this
  // window.
  BecomeMain(window);
  return noErr;
}

void dispose_shortcuts_window() {
  BookmarkWindow* window = shortcut_list_window_record(sShortcutsWindow);
  if (window == nullptr) return;
  // The result is dropped, since the window goes either way. A list without a file is not saved,
  // which also avoids putting up a Save As sheet here.
  if (window->modified && shortcut_list_has_file(window)) (void)save_shortcut_list(window, nullptr);
  // Cleared before the window is closed, so that sShortcutsWindow never refers to a window that is
  // gone.
  sShortcutsWindow = nullptr;
  CloseNow(window);
}

void autosave_main_shortcut_list(BookmarkWindow* window) {
  if (!IsMain(window)) return;
  // Without a file (it could not be made) the changes live for this run.
  if (!shortcut_list_has_file(window)) return;
  FailureDescriptionTextScope description(
      Localize("Quolt Shortcuts could not be saved", "Saving Quolt Shortcuts error message"));
  // The failure is thrown and caught on the spot so that the error handler finds it as the current
  // exception, with the description above still in scope. No exception leaves this function, so a
  // caller's edit is not undone by a failed save.
  try {
    ThrowIfFailed(save_shortcut_list(window, nullptr));
  } catch (...) {
    // The change itself stands; without a handler to show the failure it
    // is logged.
    try {
      ErrorHandler::HandleCurrentException();
    } catch (...) {
      LogCurrentException();
    }
  }
}

OSErr save_shortcut_list_as_file(BookmarkWindow* window, FSVolumeRefNum volume, SInt32 folder, const char* name,
                                 FSSpec* out) {
  FSSpec spec;
  OSErr status = CreateListFile(volume, folder, name, &spec);
  if (status != noErr) return status;
  // Filled before the save, so the caller learns which file was made even when writing it fails.
  if (out != nullptr) *out = spec;
  // The window takes the new file only for good if the save succeeds; otherwise it goes back to
  // the previous one, and its title and the script recorder are left alone.
  const FSSpec previous = window->file;
  window->file = spec;
  status = save_shortcut_list(window, nullptr);
  if (status != noErr) {
    window->file = previous;
    return status;
  }
  if (script_recorders().window_save) script_recorders().window_save(window->window, spec);
  Utilities::WindowRef(window->window).SetTitle(shortcut_list_file_display_name(spec));
  return noErr;
}

// Lends the window the new file for one save, then gives back its own, whether or not the save
// worked. The change flag is put back too: a list with unsaved changes still has them with regard
// to its own file after a copy was written.
OSErr save_shortcut_list_copy_as_file(BookmarkWindow* window, FSVolumeRefNum volume, SInt32 folder, const char* name,
                                      FSSpec* out) {
  FSSpec spec;
  OSErr status = CreateListFile(volume, folder, name, &spec);
  if (status != noErr) return status;
  if (out != nullptr) *out = spec;
  const FSSpec own = window->file;
  const bool modified = window->modified != 0;
  window->file = spec;
  status = save_shortcut_list(window, nullptr);
  window->file = own;
  if (modified)
    mark_shortcut_list_modified(window);
  else
    mark_shortcut_list_saved(window);
  return status;
}

OSErr ask_save_shortcut_list_as(BookmarkWindow* window, const std::function<void()>& done,
                                const std::function<void()>& cancel) {
  return AskSave(window, false, done, cancel);
}

OSErr ask_save_shortcut_list_copy(BookmarkWindow* window, const std::function<void()>& done,
                                  const std::function<void()>& cancel) {
  return AskSave(window, true, done, cancel);
}

// noErr does not always mean closed. Changes in the main list, or with kSaveYes, are saved first
// and a failure keeps the window open; with kSaveAsk the sheet decides later. An unmodified list,
// or a changed one with kSaveNo, closes at once.
OSErr close_shortcut_list_window(BookmarkWindow* window, OSType option, bool interact) {
  (void)interact;  // permission to interact is the Apple event layer's; it is always given here
  if (window->modified && (IsMain(window) || option == kSaveYes)) {
    OSErr status = save_shortcut_list(window, nullptr);
    if (status != noErr) return status;
    // Without a file the Save As sheet is up; the window waits for it.
    if (window->modified) return noErr;
    CloseNow(window);
    return noErr;
  }
  if (window->modified && option == kSaveAsk) {
    AskSaveChanges(window);
    return noErr;
  }
  // Only the window state is written here, not the shortcuts. A failure is ignored, as it is no
  // reason to keep the window open.
  if (shortcut_list_has_file(window)) (void)write_shortcut_list_state(window);
  CloseNow(window);
  return noErr;
}

// Holds for lists other than the main one; a modified main list is saved by the close whatever the
// option says.
void close_shortcut_list_without_saving(BookmarkWindow* window) { close_shortcut_list_window(window, kSaveNo, false); }

OSErr duplicate_shortcut_list_window(BookmarkWindow* window, BookmarkWindow** out) {
  std::string font;
  try {
    // A font whose name cannot be had does not stop the duplicate, which then uses the default
    // font.
    font = getFontName(window->fontID, kFontFullName);
  } catch (...) {
    LogCurrentException();
    font = DefaultShortcutListFont.Get();
  }
  // Has to precede the copy below, which takes window->columns as it stands.
  refresh_column_entries(window);
  Handle columns = NewHandle(Size(sizeof window->columns));
  if (columns == nullptr) return memFullErr;
  std::memcpy(*columns, window->columns, sizeof window->columns);
  BookmarkWindow* made = nullptr;
  OSStatus status = open_shortcut_list_window(nullptr, ShortcutListWindowPosition.Get(), font, window->fontSize,
                                              columns, false, &made);
  // The handle stays this function's own and is released whether or not the window opened.
  DisposeHandle(columns);
  if (status != noErr) return OSErr(status);
  ShortcutRecordList* copy = shortcut_list_copy(window->shortcuts);
  if (copy == nullptr) {
    close_shortcut_list_without_saving(made);
    return memFullErr;
  }
  // The new window's own list is given up only once the copy exists. From then on the copy belongs
  // to the window, so the failure path below closes the window without disposing of the copy
  // itself.
  shortcut_list_dispose(made->shortcuts);
  made->shortcuts = copy;
  // Positions start at 1. The ids are read from the copy, because the browser rows must name
  // records in the list this window now holds.
  for (SInt32 position = 1; position <= record_list_count(copy); ++position) {
    DataBrowserItemID id = shortcut_record_id_at(copy, position);
    if (AddDataBrowserItems(made->browser, kDataBrowserNoItem, 1, &id, kDataBrowserItemNoProperty) != noErr) {
      close_shortcut_list_without_saving(made);
      return paramErr;
    }
  }
  const SInt32 key = get_shortcut_list_sort_key(window);
  // A negative key from the source window means no usable sort, and the duplicate gets 0.
  set_shortcut_list_sort_key(made, key < 0 ? 0 : key);
  // Adding the rows is no change by the user, so closing an untouched duplicate does not ask about
  // saving. The window is shown only after every step that can fail.
  mark_shortcut_list_saved(made);
  ShowWindow(made->window);
  if (out != nullptr) *out = made;
  return noErr;
}

// The main window is never closed from here: it is saved and hidden, and hidden even if the save
// failed, after an alert. Without a file it is just hidden, because saving would ask for a name.
void on_shortcut_list_close(BookmarkWindow* window, OSType option, bool interact) {
  if (!IsMain(window)) {
    OSErr status = close_shortcut_list_window(window, option, interact);
    if (status != noErr) show_error_alert(status, "");
    return;
  }
  if (window->modified) {
    OSErr status = shortcut_list_has_file(window) ? save_shortcut_list(window, nullptr) : OSErr(noErr);
    if (status != noErr)
      show_error_alert(
          status,
          Localize("Quolt Shortcuts could not be saved", "Closing Quolt Shortcuts window error message").c_str());
  } else if (shortcut_list_has_file(window)) {
    (void)write_shortcut_list_state(window);
  }
  HideWindow(window->window);
}

// Tells beforehand whether a close would need an answer. A changed list with a file and kSaveYes
// does not, while the same list without a file does, as a name must be chosen. The main list never
// does.
bool shortcut_list_close_needs_user(BookmarkWindow* window, OSType option) {
  return option != kSaveNo && window->modified && !IsMain(window) &&
         (!shortcut_list_has_file(window) || option != kSaveYes);
}

void install_shortcut_list_close_query(BookmarkWindow* window) {
  const ::WindowRef raw = window->window;
  Utilities::InstallTypedEventHandler<Utilities::kEventClassQuolt, Utilities::kEventQuoltQuitNeedsInteraction>(
      Utilities::WindowRef(raw), [raw](Utilities::EventRef event) {
        BookmarkWindow* record = Again(raw);
        if (record == nullptr) return false;
        // An event without a save option is treated as kSaveAsk, the choice that may need the
        // user.
        const OSType option = event.GetOptionalParameter<Utilities::eventParamQuitSaveOption>().value_or(kSaveAsk);
        event.SetParameter<Utilities::eventParamQuitNeedsInteraction>(shortcut_list_close_needs_user(record, option));
        return true;
      });
}

// Connects the commands and the saving of lists without a file to the functions above, and so has
// to run before either is used. The hook passes done on, so that a close waiting for the save goes
// ahead after the sheet. The table ends at the entry whose command is 0.
void install_shortcut_list_file_commands() {
  set_shortcut_list_save_as_hook([](BookmarkWindow* window, const std::function<void()>& done) {
    return ask_save_shortcut_list_as(window, done, nullptr);
  });
  for (ShortcutListCommandEntry* entry = shortcut_list_command_table(); entry->command != 0; ++entry) {
    if (entry->command == command_ids::kSave) entry->routine = SaveCommand;
    if (entry->command == command_ids::kSaveAs) entry->routine = SaveAsCommand;
    if (entry->command == command_ids::kSaveCopyAs) entry->routine = SaveCopyCommand;
  }
}
