/*
 * Makes text windows, carries out their commands and saves or prints their text.
 * install_text_windows hands the routines to the hook tables of other layers, which call back when
 * a window is made, text arrives or a listing is to be saved. Commands come in through handlers
 * that keep the plain window pointer and wrap it anew for each call; one routine carries them out
 * and a second sets the state of their menu items, so a new command usually needs a case in both.
 * Sheet answers and arriving text can come after a window has closed, so they test the pointer
 * first.
 */
#include "app/TextWindows.h"

#include "platform/HIToolbox/ApplicationEvents.h"

#include "app/WindowCommands.h"
#include "app/WindowMenu.h"
#include "core/LocalizedText.h"
#include "engine/ChildProcesses.h"
#include "engine/ConnectionErrors.h"
#include "engine/DownloadStates.h"
#include "engine/ScriptResults.h"
#include "engine/StartCommand.h"
#include "net/ServerMessages.h"
#include "prefs/Preference.h"
#include "prefs/Preferences.h"
#include "ui/Alert.h"
#include "ui/CarbonStatus.h"
#include "ui/EventHandlers.h"
#include "ui/TextWindow.h"
#include "ui/WindowUtilities.h"

#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "platform/HIToolbox/DesktopServices.h"
#include "platform/HIToolbox/MacTextEditor.h"
#include "platform/Printing/Printing.h"
#include "prefs/OldPreferences.h"
#include "remote/ServerFileNames.h"
#include "scripting/ScriptRecording.h"
#include "ui/Control.h"
#include "ui/DataTag.h"
#include "ui/FindWindow.h"
#include "ui/Menu.h"
#include "ui/NavigationServices.h"
#include "ui/ScriptRecorders.h"
#include "ui/SetFontSheet.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPrinter>

#include <boost/format.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <optional>

namespace {

std::optional<Utilities::WindowRef> FrontNonFloatingWindow() {
  if (::WindowRef front = frontNonFloatingWindowRef()) return Utilities::WindowRef(front);
  return std::nullopt;
}

// A hidden window that shows itself with its first text, cascaded on the
// front text window, which runs closed when it closes.
TextWindowRef MakeTextWindow(const std::string& title, void (*closed)(WindowRef)) {
  std::optional<TextWindowRef> window;
  Utilities::ThrowIfOSStatus(
      NewTextWindow(window, title.c_str(), TextWindowPosition.Get(), true, FrontNonFloatingWindow()));
  Utilities::InstallTypedEventHandler<kEventClassWindow, kEventWindowClosed>(*window, [closed](Utilities::WindowRef w) {
    closed(w.Get());
    return false;
  });
  return *window;
}

// A view or listing window: closing it, or the cancel key (Escape,
// Ctrl+.) while its text still arrives, stops its command.
TextWindowRef MakeViewWindow(const std::string& title) {
  TextWindowRef window = MakeTextWindow(title, view_window_closed);
  const ::WindowRef raw = window.Get();
  auto cancel = [raw](const Utilities::EventRef& event) { return view_window_cancel(raw, event.IsUserCancel()); };
  Utilities::InstallTypedEventHandler<kEventClassKeyboard, kEventRawKeyDown>(window, cancel);
  // A cancel key held down arrives as repeats, which go the same way.
  Utilities::InstallTypedEventHandler<kEventClassKeyboard, kEventRawKeyRepeat>(window, cancel);
  return window;
}

// An error of one of a text window's handlers: a note sheet on the window
// while it shows and has none, else the application's alert.
void ReportTextWindowError(const Utilities::WindowRef& window) {
  // Validity is tested first because the other two tests ask the window itself. Both ways out
  // describe the exception being handled, so this has to be called from within a catch block.
  if (!IsValidWindowPtr(window.Get()) || !window.IsVisible() || window.GetSheet()) {
    show_current_exception_alert();
    return;
  }
  ErrorDescription description = DescribeCurrentException();
  Utilities::Window sheet =
      Utilities::CreateStandardSheet(kAlertNoteAlert, description.text, description.detail, Utilities::AlertParams());
  sheet.Show(window);
  sheet.Release();
}

// The holder is the connection's optional server messages window.
void ShowServerMessage(ServerMessagesWindowHolder* holder, const char* host, const char* line, bool end_of_reply) {
  auto* slot = reinterpret_cast<std::optional<WindowRef>*>(holder);
  if (slot == nullptr) return;
  // The new window is stored back through the holder, so the connection's next line lands in it;
  // one that has closed is replaced here.
  if (!*slot || !IsValidWindowPtr(**slot))
    *slot = MakeTextWindow(server_messages_title(host != nullptr ? host : ""), messages_window_closed).Get();
  TextWindowRef window(**slot);
  window.Show();
  // Lines end in a carriage return, and a second one sets a blank line after a finished reply:
  // "226 Done" at the end of a reply is added as "226 Done\r\r".
  std::string text = std::string(line != nullptr ? line : "") + "\r";
  if (end_of_reply) text += "\r";
  window.AppendText(text.data(), text.size());
  window.SetSelection(kTXNEndOffset, kTXNEndOffset);
  window.ShowSelection();
}

// ---- Text window commands ----

using Utilities::kApplicationPropertyCreator;
using Utilities::MenuItemRef;
using Utilities::WindowPropertyTag;

// IDs that differ just in case are different commands: 'SAVE' and 'save', 'SVAS' and 'svas' each
// have their own menu item state below.
constexpr MenuCommand kCommandCopy = FOUR_CHAR_CODE("copy"), kCommandSelectAll = FOUR_CHAR_CODE("sall"),
                      kCommandFind = FOUR_CHAR_CODE("FND!"), kCommandFindAgain = FOUR_CHAR_CODE("GND!"),
                      kCommandSetFont = FOUR_CHAR_CODE("SFT!"), kCommandSaveAs = FOUR_CHAR_CODE("SVAS"),
                      kCommandPageSetup = FOUR_CHAR_CODE("page"), kCommandPrint = FOUR_CHAR_CODE("prnt"),
                      kCommandSaveDocument = FOUR_CHAR_CODE("SAVE"), kCommandSave = FOUR_CHAR_CODE("save"),
                      kCommandSaveAsDocument = FOUR_CHAR_CODE("svas"), kCommandCut = FOUR_CHAR_CODE("cut "),
                      kCommandPaste = FOUR_CHAR_CODE("past"), kCommandClear = FOUR_CHAR_CODE("clea");

// Null when the control has no widget or one of another class, so callers test the result.
QPlainTextEdit* EditorOf(const Utilities::WindowRef& window) {
  return qobject_cast<QPlainTextEdit*>(QuoltWidgetOfControl(window.GetControlByID(Utilities::ControlID(1)).Get()));
}

TXNObject TextObjectOf(const Utilities::WindowRef& window) {
  TXNObject text = HITextViewGetTXNObject(window.GetControlByID(Utilities::ControlID(1)).Get());
  if (text == nullptr) Utilities::ThrowIfOSStatus(kTXNInvalidTXNObjectErr);
  return text;
}

// The same properties the text window keeps its font in.
WindowPropertyTag<std::string> FontFamilyTag(const Utilities::WindowRef& window) {
  return WindowPropertyTag<std::string>(window, kApplicationPropertyCreator, FOUR_CHAR_CODE("FONT"));
}
WindowPropertyTag<SInt32> FontSizeTag(const Utilities::WindowRef& window) {
  return WindowPropertyTag<SInt32>(window, kApplicationPropertyCreator, FOUR_CHAR_CODE("SIZE"));
}

// The number is the place in the font menu's list counted from 1, which leaves 0 for a name that
// is not there: the third family gives 3.
FMFontFamily FamilyNumber(const std::string& name) {
  const std::vector<std::string> families = font_menu_families();
  for (size_t i = 0; i < families.size(); ++i)
    if (families[i] == name) return FMFontFamily(i + 1);
  return 0;
}

// Searches from the end of the selection onwards, then once more from the start; a first offset of
// kTXNEndOffset means no match. In "cat dog cat" with the first "cat" selected (0 to 3), the
// search for "cat" starts at 3 and selects 8 to 11; the next one finds nothing from 11 on and
// comes round to 0.
void FindAgain(const TextWindowRef& window) {
  TXNOffset start = 0, end = 0;
  TXNGetSelection(TextObjectOf(window), &start, &end);
  const std::string text(find_text);
  std::pair<TXNOffset, TXNOffset> found = window.Find(text, end, kTXNEndOffset, find_case_sensitive, find_whole_word);
  // The second pass takes in the whole text, so a sole match that is selected already is found
  // again and gives no beep.
  if (found.first == kTXNEndOffset) found = window.Find(text, 0, kTXNEndOffset, find_case_sensitive, find_whole_word);
  if (found.first == kTXNEndOffset) {
    QApplication::beep();
    return;
  }
  window.Select(false);
  window.SetSelection(found.first, found.second);
  window.ShowSelection();
}

void SetTextWindowFont(const TextWindowRef& window, FMFontFamily font, SInt16 size, SInt32 tab_width,
                       bool make_default) {
  TXNObject text = TextObjectOf(window);
  const std::string family = font_family_name(font);
  Utilities::ThrowIfOSStatus(QuoltTXNSetFont(text, family, size));
  // Has to follow the font change, as the stop is measured in spaces of the new font. Rounding up
  // lets ShowTextFontSheet, which cuts the fraction off, get the same count back: 8 characters of
  // 7.2 are 57.6, stored as 58, and 58 / 7.2 is 8.05, read as 8; a stop of 57 would read as 7.
  Utilities::ThrowIfOSStatus(QuoltTXNSetTabStop(text, UInt16(std::ceil(double(tab_width) * QuoltTXNSpaceWidth(text)))));
  if (make_default) {
    DefaultFont.Set(family);
    DefaultFontSize.Set(size);
    DefaultTabWidth.Set(SInt16(tab_width));
    RecordSetPropertyEvent(FOUR_CHAR_CODE("pTFt"), family);
    RecordSetPropertyEvent(FOUR_CHAR_CODE("pTFS"), size);
    RecordSetPropertyEvent(FOUR_CHAR_CODE("pTbW"), SInt16(tab_width));
    SavePreferences();
  }
  // The family is read back from the text object, so the property holds the name it reports even
  // if that differs from the one asked for.
  FontFamilyTag(window).Set(QuoltTXNGetFontFamily(text));
  // Stored with 16 fraction bits: 12 points become 786432, and ShowTextFontSheet shifts them back
  // to 12.
  FontSizeTag(window).Set(SInt32(size) << 16);
}

void ShowTextFontSheet(const TextWindowRef& window) {
  TXNObject text = TextObjectOf(window);
  const std::string family = FontFamilyTag(window).Get().value_or(QuoltTXNGetFontFamily(text));
  const SInt16 size = SInt16(FontSizeTag(window).Get().value_or(SInt32(9) << 16) >> 16);
  // Whole characters: a stop between two shows as the smaller.
  const SInt32 tab_width = SInt32(double(QuoltTXNGetTabStop(text)) / QuoltTXNSpaceWidth(text));
  const ::WindowRef raw = window.Get();
  ShowSetFontAndTabsSheet(window, FamilyNumber(family), size, tab_width,
                          [raw](FMFontFamily font, SInt16 points, SInt32 tabs, bool make_default) {
                            if (!IsValidWindowPtr(raw)) return;  // the window has gone
                            SetTextWindowFont(TextWindowRef(raw), font, points, tabs, make_default);
                          });
}

// The title as a name a file on the disk can have: a "/" of a title (a
// server path) is stored as ":" as the file layer stores it, control
// characters become "_", and the name is cut to 255 bytes on a character
// boundary.
std::string ProposedFileName(const std::string& title) {
  std::string name = localNameToServerName(title, 0);
  for (char& c : name) {
    if (c == '/') c = ':';
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  }
  if (name.size() > 255) {
    // name[cut] is the first byte dropped. While it continues a UTF-8 character (10xxxxxx) the cut
    // moves back, so that no part of the character stays: with a two-byte character at 254 and
    // 255, the cut goes from 255 to 254.
    size_t cut = 255;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  // SaveTextWindowToFile refuses these three names.
  if (name.empty() || name == "." || name == "..") name = "_";
  return name;
}

void SaveTextWindowAs(const TextWindowRef& window) {
  const std::string proposed = ProposedFileName(window.GetTitle());
  FailureDescriptionScope description(SaveTextFailureDescription(proposed));
  try {
    Utilities::NavDialogOptions options;
    Utilities::GetDefaultNavDialogOptions(options);
    const ::WindowRef raw = window.Get();
    Utilities::PutFile(
        window, proposed, Localize("Save text as:", "Text window save sheet: sheet caption"), FOUR_CHAR_CODE("TEXT"), 0,
        [raw](const Utilities::FileRef& folder, const std::string& name) {
          if (!IsValidWindowPtr(raw)) return;
          // The write comes first and throws on failure, so a save that failed is not recorded as
          // a script step.
          SaveTextWindowToFile(TextWindowRef(raw), folder, name);
          RecordWindowSavedAs(raw, folder, name);
        },
        options);
  } catch (...) {
    ErrorHandler::HandleCurrentException();
  }
}

void PrintTextWindowCommand(const TextWindowRef& window) {
  FailureDescriptionScope description(PrintTextFailureDescription(window.GetTitle()));
  try {
    PrintTextWindow(window);
  } catch (...) {
    ErrorHandler::HandleCurrentException();
  }
}

bool ProcessTextWindowCommand(const TextWindowRef& window, const HICommandExtended& command) {
  switch (command.commandID) {
    case kCommandCopy:
      if (QPlainTextEdit* editor = EditorOf(window)) editor->copy();
      return true;
    case kCommandSelectAll:
      if (QPlainTextEdit* editor = EditorOf(window)) editor->selectAll();
      return true;
    case kCommandFind: ShowFindWindow(); return true;
    case kCommandFindAgain: FindAgain(window); return true;
    case kCommandSetFont: ShowTextFontSheet(window); return true;
    // The menu bar's Save As... (Ctrl+Shift+S) saves the text, as the
    // script's save command does.
    case kCommandSaveAs:
    case kCommandSaveAsDocument: SaveTextWindowAs(window); return true;
    case kCommandPageSetup: {
      OSStatus status = QuoltRunPageSetupDialog(QuoltWidgetOfWindow(window.Get()));
      // A cancelled dialog can answer with either code, and neither is an error.
      if (status != noErr && status != userCanceledErr && status != kPMCancel) Utilities::ThrowIfOSStatus(status);
      return true;
    }
    case kCommandPrint: PrintTextWindowCommand(window); return true;
    default: return false;
  }
}

// True means the item's state is settled. Some commands appear here just to be hidden or switched
// off and have no case in ProcessTextWindowCommand.
bool UpdateTextWindowItem(const TextWindowRef& window, const HICommandExtended& command, const MenuItemRef& item) {
  switch (command.commandID) {
    case kCommandSetFont:
    case kCommandFind:
    case kCommandPageSetup:
    case kCommandPrint: item.Enable(); return true;
    case kCommandFindAgain: item.Enable(find_text[0] != '\0'); return true;
    case kCommandSaveAs:
      item.Show();
      item.Enable();
      return true;
    case kCommandSaveDocument:
      item.Show();
      item.Disable();
      return true;
    case kCommandSaveAsDocument:
      item.SetText(Localize("Save As...", "Text window: File menu's save as command text"), false);
      item.Show();
      item.Enable();
      return true;
    // The text has no file of its own to save into.
    case kCommandSave:
      item.Show(false);
      item.Disable();
      return true;
    case kCommandCopy:
      item.Show();
      item.Enable(!window.IsSelectionEmpty());
      return true;
    case kCommandSelectAll: item.Enable(window.GetDataSize() != 0); return true;
    // The text is read-only.
    case kCommandCut:
    case kCommandPaste:
    case kCommandClear: item.Disable(); return true;
    default: return false;
  }
}

void InstallTextWindowCommands(const Utilities::WindowRef& window) {
  // Handlers installed later are called earlier, so the shared ones go in first: the text window's
  // own handlers below see a command before them.
  InstallWindowCommandHandlers(window);
  InstallWindowRecordingHandlers(window.Get());
  const ::WindowRef raw = window.Get();
  window.InstallCommandHandler(
      [raw](const HICommandExtended& command) { return ProcessTextWindowCommand(TextWindowRef(raw), command); });
  Utilities::InstallMenuCommandUpdateHandler(window, [raw](const HICommandExtended& command, const MenuItemRef& item) {
    return UpdateTextWindowItem(TextWindowRef(raw), command, item);
  });
}

}  // namespace

std::string SaveTextFailureDescription(const std::string& name) {
  return (boost::format(Localize("The document \"%1%\" could not be saved", "Save text window failure description")) %
          name)
      .str();
}

std::string PrintTextFailureDescription(const std::string& name) {
  return (boost::format(
              Localize("The document \"%1%\" could not be printed", "print text window failure description")) %
          name)
      .str();
}

Utilities::FileRef SaveTextWindowToFile(const TextWindowRef& window, const Utilities::FileRef& folder,
                                        const std::string& name) {
  // The name is one component of the chosen folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    Utilities::ThrowIfOSStatus(bdNamErr);
  // Read before the temporary file is made, so that a failure here leaves nothing behind in the
  // folder.
  const std::string text = window.GetData(0, kTXNEndOffset);
  const std::string target = folder.GetPath() + "/" + name;
  // In the same folder as the target, because rename replaces a file in one step just within one
  // file system. mkstemp writes the real name over the X's in place, so the string names the file
  // from here on.
  std::string temporary = folder.GetPath() + "/.quolt-save-XXXXXX";
  int fd = mkstemp(temporary.data());
  auto fail = [](int error) {
    // A refusal for lack of rights or a read-only disk gets its own error; everything else, a full
    // disk included, is reported as ioErr.
    Utilities::ThrowIfOSStatus(error == EACCES || error == EPERM || error == EROFS ? OSStatus(afpAccessDenied)
                                                                                   : OSStatus(ioErr));
  };
  if (fd < 0) fail(errno);
  size_t written = 0;
  // write may take fewer bytes than offered, so the loop goes on from where it stopped and tries
  // again after a signal; another failure leaves written short, which the next test detects.
  while (written < text.size()) {
    ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += size_t(n);
  }
  // The error is kept before close can change errno. EIO stands in when a short write left errno
  // at zero. An empty text skips the loop and counts as complete.
  const int error = written == text.size() ? (fsync(fd) == 0 ? 0 : errno) : (errno != 0 ? errno : EIO);
  close(fd);
  // mkstemp makes the file private; a saved document gets the usual mode.
  if (error == 0) {
    // umask gives the old mask only in exchange for a new one, so it is set back at once. A mask
    // of 022 turns 0666 into 0644.
    const mode_t mask = umask(0);
    umask(mask);
    chmod(temporary.c_str(), 0666 & ~mask);
  }
  if (error != 0 || rename(temporary.c_str(), target.c_str()) != 0) {
    // Taken before unlink, which can overwrite errno.
    const int failure = error != 0 ? error : errno;
    unlink(temporary.c_str());
    fail(failure);
  }
  // The name as it is on the disk, whatever it holds.
  FSRef saved;
  Utilities::ThrowIfOSStatus(FSPathMakeRef(reinterpret_cast<const UInt8*>(target.c_str()), &saved, nullptr));
  return Utilities::FileRef(saved, false);
}

bool PrintTextWindow(const TextWindowRef& window) {
  window.Lock();
  struct Unlock {
    const TextWindowRef& window;
    // Runs on each way out, the cancelled dialog and a throw included. An exception that left a
    // destructor would end the program, so it is logged instead.
    ~Unlock() {
      try {
        window.Unlock();
      } catch (...) {
        LogCurrentException();
      }
    }
  } unlock{window};
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(QString::fromStdString(window.GetTitle()));
  OSStatus status = QuoltRunPrintDialog(QuoltWidgetOfWindow(window.Get()), printer);
  if (status == kPMCancel || status == userCanceledErr) return true;
  Utilities::ThrowIfOSStatus(status);
  QPlainTextEdit* editor = EditorOf(window);
  if (editor == nullptr) Utilities::ThrowIfOSStatus(kTXNInvalidTXNObjectErr);
  editor->print(&printer);
  return true;
}

std::string server_messages_title(const std::string& host) {
  return (boost::format(Localize("%1% messages", "Server messages window name, %1% is hostname")) % host).str();
}

void install_text_windows() {
  TextWindowHooks& hooks = text_window_hooks();
  hooks.add_window_item = AddWindowItem;
  hooks.install_window_commands = InstallTextWindowCommands;
  hooks.set_transcript_window = SetTranscriptWindow;
  hooks.report_error = ReportTextWindowError;

  SetServerMessagesHandler(ShowServerMessage);

  start_command_hooks().make_listing_window = [](TransferWindow* tw,
                                                 const std::string& title) -> std::optional<WindowRef> {
    TextWindowRef window = MakeViewWindow(title);
    tw->file_list_window = window.Get();
    return window.Get();
  };
  // A listing that a script asked for in a file is saved as any text window is.
  script_result_hooks().save_listing = [](WindowRef window, const Utilities::FileRef& folder, const std::string& name) {
    return SaveTextWindowToFile(TextWindowRef(window), folder, name);
  };
  DownloadStateHooks& download = download_state_hooks();
  download.append_text = [](WindowRef window, const std::string& text) {
    // Text that arrives after the window has closed is dropped.
    if (IsValidWindowPtr(window)) TextWindowRef(window).AppendText(text.data(), text.size());
  };
  download.show_text_from_start = [](WindowRef window) {
    if (!IsValidWindowPtr(window)) return;
    TextWindowRef text(window);
    text.Show();
    // Puts the view at the top, where reading starts, in contrast to the server messages, which
    // follow the newest line.
    text.SetSelection(0, 0);
    text.ShowSelection();
  };
}
