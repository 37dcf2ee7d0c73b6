/*
 * Runs a choose sheet with a custom strip of controls and turns what the user accepts into a put.
 * ShowPutSheet builds one PutSheet and hands the dialog two callbacks that share its ownership;
 * the dialog's events then keep the selection, the remote name field and the enabled menu items in
 * step, and Accepted packs the result for the completion. Both a new selection and a new format
 * end in CheckResume and then UpdateCommandStatus. Switching invisible files on or off cannot be
 * done in place, so the sheet is closed and made anew, with g_saved_location carrying the folder
 * from the old sheet to the start event of the new one.
 */
#include "windows/transfer/PutSheet.h"

#include "core/Collation.h"
#include "core/DateUtilities.h"
#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "core/LocalizedText.h"
#include "engine/ConnectionErrors.h"
#include "files/FileNameExtensions.h"
#include "files/FileRef.h"
#include "files/types/StuffItSession.h"
#include "files/types/TypeRegistry.h"
#include "net/ItemRecords.h"
#include "net/protocol.h"
#include "platform/AppleEvents/AEDataModel.h"
#include "platform/Files/Files.h"
#include "platform/MemoryManager/MacMemory.h"
#include "prefs/Preferences.h"
#include "remote/ServerFileNames.h"
#include "transfer/FormatCodes.h"
#include "transfer/UploadFormats.h"
#include "ui/CarbonStatus.h"
#include "ui/IBNib.h"
#include "ui/NavigationServices.h"
#include "windows/transfer/TransferWindowObject.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QPointer>

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Utilities::ControlID;
using Utilities::ControlRef;
using Utilities::FileRef;

// The folder a sheet showed when the invisible-files box replaced it; the
// next sheet starts there.
AEDesc g_saved_location = {typeNull, nullptr};

bool HaveSavedLocation() { return g_saved_location.descriptorType != typeNull; }

// Leaves the descriptor at typeNull, so a second call does nothing more and HaveSavedLocation
// answers false. The handle inside belongs to this global and must be released here before the
// descriptor is filled again.
void ForgetSavedLocation() {
  if (HaveSavedLocation()) AEDisposeDesc(&g_saved_location);
  AEInitializeDesc(&g_saved_location);
}

// One Put sheet, from its making to the end of its dialog.
struct PutSheet {
  PutSheet(TransferWindow* window, PutSheetCompletion completion, Utilities::Window nib_window)
      : tw(window),
        done(std::move(completion)),
        items(std::move(nib_window)),
        area(items.GetControlByID(ControlID(kPutSheetArea))),
        format(items.GetControlByID(ControlID(kPutSheetFormat))),
        exists(items.GetControlByID(ControlID(kPutSheetIfExists))),
        hidden(items.GetControlByID(ControlID(kPutSheetShowInvisible))),
        name(items.GetControlByID(ControlID(kPutSheetRemoteName))) {}

  TransferWindow* tw;
  PutSheetCompletion done;
  Utilities::Window items;  // the nib window the custom area comes from
  ControlRef area, format, exists, hidden, name;
  std::optional<Utilities::Menu> format_menu, exists_menu;
  // Set by the start event and cleared by the terminate event; ToggleInvisible needs it, so it can
  // work only between the two.
  NavDialogRef dialog = nullptr;
  // What the name field keeps: the single file it names, and the extension
  // last added for the format.
  std::optional<FileRef> file;
  // Taken off again by FormatChosen before the next format adds its own, so that extensions do not
  // pile up.
  std::optional<std::string> extension;
  std::vector<FileRef> selection;
};

bool PrefersMacBinary(const TransferWindow* tw) { return tw->gftp && tw->gftp->macbinary_accepted(); }
bool PrefersAppleSingle(const TransferWindow* tw) { return window_server_type(tw) == 9; }

SInt16 ChosenFormat(const PutSheet& sheet) { return SInt16(CommandToFormatCode(sheet.format.GetSelectedCommandID())); }

// Automatic, resolved for the file.
SInt16 ResolvedFormat(const PutSheet& sheet, const FileRef& file, SInt16 code) {
  if (code == kFormatAutomatic)
    UploadFormatForFile(file.GetFSSpec(), PrefersMacBinary(sheet.tw), PrefersAppleSingle(sheet.tw), &code);
  return code;
}

// The name for the file under the format, from a base name.
std::string NameForFile(const PutSheet& sheet, const FileRef& file, SInt16 code, const std::string& base,
                        std::string* added) {
  // Automatic asks the file itself which type it goes out as; a fixed format gives the same type
  // for every file. The result decides the extension, which is also reported through added.
  AbstractType send = code == kFormatAutomatic
                          ? OutgoingTypeForFile(file, PrefersMacBinary(sheet.tw), PrefersAppleSingle(sheet.tw))
                      : code == kFormatAppleSingle ? LazyType("com.tallowin.applesingle").Resolve()
                                                   : FormatCodeToAbstractType(code);
  return UploadRemoteNameAndExtension(base, send, TypeForFile(file, LazyType("public.data")), added);
}

// The chosen items as FSSpec records, sorted with compareFSSpecNames:
// descending names, which the upload driver takes from the end.
Handle SpecsHandle(const std::vector<FileRef>& files) {
  // The caller owns the handle that comes back. An empty list gives a handle of size zero, not a
  // null one.
  std::vector<FSSpec> specs;
  for (const FileRef& file : files) specs.push_back(file.GetFSSpec());
  std::sort(specs.begin(), specs.end(),
            [](const FSSpec& a, const FSSpec& b) { return compareFSSpecNames(&a, &b) < 0; });
  Handle handle = NewHandle(Size(specs.size() * sizeof(FSSpec)));
  if (handle == nullptr) {
    // MemError can still read noErr after a failed allocation; memFullErr then stands in, so that
    // the thrown error never carries a success code.
    OSErr status = MemError();
    ThrowWithReport(OSError(status != noErr ? status : OSErr(memFullErr)));
  }
  // The copy is skipped for an empty list, because data() of an empty vector may be null.
  if (!specs.empty()) std::memcpy(*handle, specs.data(), specs.size() * sizeof(FSSpec));
  return handle;
}

// The name of one archive of the selection: after the alphabetically first
// item.
std::string ArchiveName(const PutSheet& sheet, SInt16 code, std::string* added) {
  // Reads sheet.selection, not the files the dialog accepted, so a caller with a newer list has to
  // store it there first.
  Handle specs = SpecsHandle(sheet.selection);
  std::string base;
  // The handle is a raw allocation, so a throw from the naming calls has to dispose of it before
  // it travels on.
  try {
    const size_t count = size_t(GetHandleSize(specs)) / sizeof(FSSpec);
    // Ascending order for the base name.
    std::reverse(reinterpret_cast<FSSpec*>(*specs), reinterpret_cast<FSSpec*>(*specs) + count);
    base = localNameToServerName(ArchiveBaseNameForHandle(specs), window_server_type(sheet.tw));
  } catch (...) {
    DisposeHandle(specs);
    throw;
  }
  DisposeHandle(specs);
  return UploadRemoteNameAndExtension(base, FormatCodeToAbstractType(code), LazyType("public.data").Resolve(), added);
}

// Resume needs one remembered file that goes out in binary, either because Binary is chosen or
// because Automatic resolves to code 4 for that file. A folder or a multiple selection leaves
// sheet.file empty, which rules it out.
bool ResumePossible(const PutSheet& sheet) {
  if (!sheet.file) return false;
  SInt16 code = ChosenFormat(sheet);
  return code == kFormatBinary || (code == kFormatAutomatic && ResolvedFormat(sheet, *sheet.file, code) == 4);
}

// Falls back from Resume to Replace when the present file or format no longer allows it. Runs
// after a change of selection, of format and of this pop-up itself; the other choices are left
// alone.
void CheckResume(PutSheet& sheet) {
  if (sheet.exists.GetSelectedCommandID() == kPutSheetResume && !ResumePossible(sheet))
    sheet.exists.SelectItemWithCommandID(kPutSheetReplace);
}

// Which items of the two pop-ups can be chosen now.
void UpdateCommandStatus(PutSheet& sheet) {
  // Archive formats depend on the engine alone, whatever is selected. The other formats are tested
  // against the remembered file, and without one they all stay enabled.
  Utilities::MenuRef menu = sheet.format.GetMenu();
  for (Utilities::MenuItemRef item = menu.begin(); item != menu.end(); ++item) {
    SInt32 code = CommandToFormatCode(item.GetCommandID());
    bool enabled = true;
    if (IsArchiveFormatCode(code)) {
      // The engine makes some archive formats and not others ("sitx").
      enabled = StuffItSession::EngineAvailable() && StuffItSession::CanArchive(FormatCodeToStuffItEngineFormat(code));
      item.Show();
    } else if (sheet.file) {
      // Automatic is judged by the format it would become for this file, so its item is disabled
      // when that format does not fit.
      SInt16 resolved = ResolvedFormat(sheet, *sheet.file, SInt16(code));
      const FSSpec& spec = sheet.file->GetFSSpec();
      // Both tests must pass: the format has to suit the file's forks and also its name.
      enabled = upload_format_fits_forks(spec, resolved) && upload_format_fits_name(spec, resolved);
    }
    item.Enable(enabled);
  }
  sheet.exists.GetMenu().GetItemWithCommandID(kPutSheetResume).Enable(ResumePossible(sheet));
}

// The field for a format without a remembered file.
void ShowNameWithoutFile(PutSheet& sheet, SInt16 code) {
  // One archive takes the whole selection, so it has one name and the user may edit it. In other
  // formats the field is only for show: a single folder displays its server name, while three
  // chosen items, or none, leave it blank, and in each case it is disabled.
  if (IsArchiveFormatCode(code) && !sheet.selection.empty()) {
    std::string added;
    sheet.name.SetText(ArchiveName(sheet, code, &added));
    sheet.extension = added;
    sheet.name.Enable();
    return;
  }
  sheet.extension.reset();
  sheet.name.SetText(sheet.selection.size() == 1
                         ? localNameToServerName(sheet.selection[0].GetName(), window_server_type(sheet.tw))
                         : std::string());
  sheet.name.Disable();
}

// Builds the name afresh from the selected item, so text typed for an earlier selection is lost.
// Only a single plain file is remembered in sheet.file; one folder counts as no file here.
void SelectionChanged(PutSheet& sheet) {
  SInt16 code = ChosenFormat(sheet);
  bool single = sheet.selection.size() == 1 && sheet.selection[0].IsFile();
  if (single) {
    const FileRef& file = sheet.selection[0];
    std::string added;
    sheet.name.SetText(
        NameForFile(sheet, file, code, localNameToServerName(file.GetName(), window_server_type(sheet.tw)), &added));
    sheet.file = file;
    sheet.extension = added;
    sheet.name.Enable();
  } else {
    sheet.file.reset();
    ShowNameWithoutFile(sheet, code);
  }
  CheckResume(sheet);
  UpdateCommandStatus(sheet);
}

// Starts from the text in the field, not from the file's name, so what the user typed survives a
// change of format. If the last format turned photo.jpg into photo.jpg.bin, the remembered
// extension comes off first and the new format works on photo.jpg.
void FormatChosen(PutSheet& sheet) {
  SInt16 code = ChosenFormat(sheet);
  std::string text = sheet.name.GetText();
  if (sheet.extension) {
    text = RemoveMatchingExtension(text, *sheet.extension);
    sheet.extension.reset();
  }
  if (sheet.file) {
    std::string added;
    sheet.name.SetText(NameForFile(sheet, *sheet.file, code, text, &added));
    sheet.extension = added;
  } else {
    // Without a file the stripped text is not used: the field gets the archive's default name, or
    // is disabled.
    ShowNameWithoutFile(sheet, code);
  }
  CheckResume(sheet);
  UpdateCommandStatus(sheet);
}

// Returns 0 when the catalog lookup fails, so an unreadable date does not stop the put.
SInt64 ModificationDate(const FSSpec& spec) {
  Str255 name;
  // The parameter block takes a writable pointer, so it gets a copy of the const name. A Pascal
  // string starts with its length byte, hence the one extra byte copied.
  std::memcpy(name, spec.name, size_t(spec.name[0]) + 1);
  CInfoPBRec pb{};
  pb.ioNamePtr = name;
  pb.ioVRefNum = spec.vRefNum;
  pb.ioDirID = spec.parID;
  if (PBGetCatInfoSync(&pb) != noErr) return 0;
  return SInt64(pb.ioFlMdDat);
}

// Cuts at a UTF-8 character boundary. Take a name whose limit falls inside the two bytes C3 A9:
// the next byte, A9, is a continuation byte (A9 & C0 is 80), so C3 is dropped; now the next byte
// is C3, which starts a character, and the loop stops.
void SetItemName(item_rec& item, const std::string& name) {
  // A name cut inside a character would not be the name asked for.
  std::string cut = name.substr(0, sizeof item.name - 1);
  while (!cut.empty() && cut.size() < name.size() && (UInt8(name[cut.size()]) & 0xC0) == 0x80) cut.pop_back();
  // The cut leaves room for the terminating NUL, so the copy always fits the field.
  std::memcpy(item.name, cut.c_str(), cut.size() + 1);
}

void Accepted(PutSheet& sheet, const std::vector<FileRef>& files) {
  ForgetSavedLocation();
  const UInt32 choice = sheet.exists.GetSelectedCommandID();
  // The choice is remembered here: the next sheet opens with Store Unique if it was used now, and
  // with Replace otherwise.
  UseStouByDefault.Set(choice == kPutSheetStoreUnique);
  const bool resume = choice == kPutSheetResume;
  SInt16 code = ChosenFormat(sheet);
  const bool single = files.size() == 1 && files[0].IsFile();
  const bool archive = IsArchiveFormatCode(code);
  item_rec item;
  init_item(&item);
  // A size of -1 stays for archives and for uploads of folders or several items; only a single
  // file gets an estimate below.
  item.size = -1;
  std::string text = sheet.name.GetText();
  if (single) {
    const FileRef& file = files[0];
    if (text.empty()) text = localNameToServerName(file.GetName(), window_server_type(sheet.tw));
    // Resolved before the estimate, because the size depends on the format really sent. With
    // several items or a folder, Automatic goes to the completion unresolved, since each file may
    // need a different format.
    code = ResolvedFormat(sheet, file, code);
    SetItemName(item, text);
    item.code = kItemFile;
    item.size = upload_size_estimate(file.GetFSSpec(), code);
    item.mod_date = ModificationDate(file.GetFSSpec());
  } else if (archive) {
    // An archive needs a name on the server: an emptied field gets the
    // default one.
    if (text.empty()) {
      // ArchiveName works from the stored selection, so the accepted files replace it first.
      sheet.selection = files;
      text = ArchiveName(sheet, code, nullptr);
    }
    SetItemName(item, text);
    item.code = kItemFile;
    // There is no source file to take a date from, so the archive carries the present time.
    getLocalDateTime(&item.mod_date);
  }
  item.conn_kind = UInt8(sheet.tw->conn_kind);
  item.protect = sheet.tw->protect;
  Handle specs = SpecsHandle(files);
  // The third argument of the condition kind, single or archive, tells the completion that item
  // names one file on the server. In the remaining case no name is put into item here. The handle
  // is not disposed of in this function after it is passed on.
  sheet.done(sheet.tw, single || archive, item, specs, code, code, choice == kPutSheetStoreUnique, resume);
}

// Apple event lists count from 1. An entry that cannot be read as an FSRef is skipped, and a
// missing list gives an empty selection.
std::vector<FileRef> SelectionOf(NavCBRecPtr record) {
  std::vector<FileRef> files;
  auto* list = static_cast<AEDescList*>(record->eventData.eventDataParms);
  long count = 0;
  if (list == nullptr || AECountItems(list, &count) != noErr) return files;
  for (long index = 1; index <= count; ++index) {
    FSRef ref;
    if (AEGetNthPtr(list, index, typeFSRef, nullptr, nullptr, &ref, sizeof ref, nullptr) == noErr)
      files.emplace_back(ref, false);
  }
  return files;
}

// Runs from the event loop, where no caller could catch an exception, so a failure to build the
// new sheet is reported on the window instead.
void ShowAgain(TransferWindow* tw, const PutSheetCompletion& done) {
  ErrorHandlerScope scope(tw->error_handler);
  try {
    ShowPutSheet(tw, done);
  } catch (...) {
    report_conn_error(tw, SInt16(LogCurrentExceptionAndGetStatus()), nullptr, false, false);
  }
}

// The invisible-files box: the sheet is made again with the other setting,
// at the folder it shows now.
void ToggleInvisible(PutSheet& sheet) {
  // Changed before the new sheet is made, because ShowPutSheet reads this preference for both the
  // box and the dialog's options.
  UploadShowHidden.Set(!UploadShowHidden.Get());
  ForgetSavedLocation();
  Utilities::ThrowIfOSStatus(NavCustomControl(sheet.dialog, kNavCtlGetLocation, &g_saved_location));
  // Once this click's handling is over: closing the sheet disposes of the
  // box that was clicked.
  QPointer<QFileDialog> shown = QuoltFileDialogOf(sheet.dialog);
  // Copied out because the queued call may run after this PutSheet is gone.
  TransferWindow* tw = sheet.tw;
  PutSheetCompletion done = sheet.done;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [shown, tw, done] {
        if (!shown) return;  // the window went, and its sheet with it
        // The old dialog is closed before its replacement is shown on the same window.
        shown->reject();
        ShowAgain(tw, done);
      },
      Qt::QueuedConnection);
}

void NavEvent(PutSheet& sheet, NavEventCallbackMessage message, NavCBRecPtr record) {
  switch (message) {
    case kNavCBStart:
      sheet.dialog = record->context;
      // The saved folder is used once: it is forgotten whether or not setting it worked, and
      // before any error is thrown.
      if (HaveSavedLocation()) {
        OSStatus status = NavCustomControl(record->context, kNavCtlSetLocation, &g_saved_location);
        ForgetSavedLocation();
        // A folder that went away leaves the sheet where it starts.
        if (status != noErr && status != fnfErr) Utilities::ThrowIfOSStatus(status);
      }
      SelectionChanged(sheet);
      break;
    case kNavCBSelectEntry:
      // The selection must be stored before SelectionChanged, which derives the name and the
      // remembered file from it.
      sheet.selection = SelectionOf(record);
      SelectionChanged(sheet);
      break;
    case kNavCBTerminate: {
      // The custom area goes back to its own window, which disposes of it.
      QWidget* area = QuoltWidgetOfControl(sheet.area.Get());
      QWidget* home = QuoltWidgetOfWindow(sheet.items.Get());
      if (area != nullptr && home != nullptr) {
        area->hide();
        area->setParent(home);
      }
      sheet.dialog = nullptr;
      break;
    }
    default: break;
  }
}

// Throws for a null window and for one that is not a TransferWindowObject, so ShowPutSheet stops
// before it loads any nib.
Utilities::WindowRef ParentOf(TransferWindow* tw) {
  auto* object = tw != nullptr ? dynamic_cast<TransferWindowObject*>(tw->window.get()) : nullptr;
  if (object == nullptr) ThrowWithReport(OSError(errInvalidWindowRef));
  return object->nib_window;
}

}  // namespace

void ShowPutSheet(TransferWindow* tw, const PutSheetCompletion& done) {
  Utilities::WindowRef parent = ParentOf(tw);
  IBNib nib("PutItems");
  auto sheet = std::make_shared<PutSheet>(tw, done, nib.CreateWindow("Put Files Custom Items"));
  // The choose sheet takes its custom area from a window that does not
  // compose its views.
  sheet->items.ClearAttributes(kWindowCompositingAttribute);

  sheet->format_menu.emplace(IBNib("Quolt").CreateMenu("Format Menu"));
  sheet->format.SetMenu(*sheet->format_menu);
  UInt32 current = tw->upload_format;
  // A window's stored format that the menu does not list falls back to Automatic.
  if (!sheet->format_menu->FindItemWithCommandID(current)) current = kFormatCommandAutomatic;
  sheet->format.SelectItemWithCommandID(current);
  sheet->exists_menu.emplace(nib.CreateMenu("If Exists Menu"));
  sheet->exists.SetMenu(*sheet->exists_menu);
  sheet->exists.SelectItemWithCommandID(UseStouByDefault.Get() ? kPutSheetStoreUnique : kPutSheetReplace);
  sheet->hidden.SetValue(UploadShowHidden.Get() ? 1 : 0);

  // The controls' handlers live with the controls, which the sheet owns.
  std::weak_ptr<PutSheet> weak = sheet;
  // The handlers hold weak pointers: a shared one would let the sheet own itself through its
  // controls and never be freed.
  sheet->format.InstallControlHitHandler(sheet->format, [weak](Utilities::ControlRef, Utilities::EventRef) {
    if (auto shown = weak.lock()) FormatChosen(*shown);
    return true;
  });
  sheet->exists.InstallControlHitHandler(sheet->exists, [weak](Utilities::ControlRef, Utilities::EventRef) {
    if (auto shown = weak.lock()) CheckResume(*shown);
    return true;
  });
  sheet->hidden.InstallControlHitHandler(sheet->hidden, [weak](Utilities::ControlRef, Utilities::EventRef) {
    if (auto shown = weak.lock()) ToggleInvisible(*shown);
    return true;
  });

  Utilities::NavDialogOptions options;
  Utilities::GetDefaultNavDialogOptions(options);
  if (UploadShowHidden.Get()) options.creationOptions.optionFlags |= kNavAllowInvisibleFiles;
  Utilities::SetActionButtonLabel(options, Localize("Put", "Put sheet: Put button title"));
  Utilities::SetWindowTitle(options, Localize("Put", "Put sheet: window title"));
  std::string prompt =
      (boost::format(Localize("Choose items to put on %1%:", "Put sheet: prompt text; %1% = hostname")) % tw->host)
          .str();
  // These two callbacks hold the shared pointers that keep the sheet alive after this function
  // returns.
  Utilities::ChooseObject(
      parent, prompt, [sheet](const std::vector<FileRef>& files) { Accepted(*sheet, files); }, sheet->area,
      [sheet](NavEventCallbackMessage message, NavCBRecPtr record) { NavEvent(*sheet, message, record); }, options);
}

void install_put_sheet() { open_typed_hooks().show_put_sheet = ShowPutSheet; }
