/*
 * Takes the command stored in a window's record and turns it into the first state of the
 * connection's state machine. do_command_now sets a general failure text, may turn a download into
 * an edit, and lets Dispatch move names and flags from the record into the fields that the states
 * read. The work itself is done later by the handlers of the state that was entered. Epilogue then
 * notes the command as running, empties the command slot, and advances the connection itself if
 * the start failed. Uploads, folder choice and listing windows go through start_command_hooks,
 * whose empty members are handled where they are needed.
 */
#include "engine/StartCommand.h"
#include "transfer/FormatCodes.h"

#include "core/Assertions.h"
#include "core/ErrorHandling.h"
#include "core/LocalizedText.h"
#include "core/RecordList.h"
#include "core/StringUtilities.h"
#include "core/Transcript.h"
#include "engine/Commands.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/Disconnect.h"
#include "engine/ItemCommandStates.h"
#include "engine/ItemListRoutines.h"
#include "engine/ListedFolderNotes.h"
#include "engine/RemotePathRules.h"
#include "engine/WindowAccessSpecs.h"
#include "engine/WindowTable.h"
#include "files/types/FileTypes.h"
#include "files/types/TypeRegistry.h"
#include "net/ListingCache.h"
#include "platform/AppleEvents/AEInteraction.h"
#include "platform/MemoryManager/MacMemory.h"
#include "prefs/Preferences.h"

#include <boost/format.hpp>

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

namespace {

// The file handle is a packed array of FSSpec records without a count, so its size divided by this
// gives the number of files.
constexpr Size kFileDescriptionSize = sizeof(FSSpec);
constexpr OSErr kNoUserInteraction = -1713;
constexpr OSErr kNotImplemented = -4;

std::string Text(const char* english, const char* comment, const std::string& first = "",
                 const std::string& second = "") {
  boost::format format(Localize(english, comment));
  // Two arguments are fed to each text, though many use one placeholder or none. Without this,
  // boost::format would throw for the surplus argument.
  format.exceptions(boost::io::no_error_bits);
  return (format % first % second).str();
}

// Sets both texts together; a start routine that calls this replaces the general text
// do_command_now put there.
void Describe(TransferWindow* tw, const std::string& text) {
  tw->command_failure_description = FailureDescription(text);
  tw->failure_description = FailureDescription(text);
}

SInt32 FileCount(const TransferWindow* tw) {
  if (tw->fsspec_handle == nullptr) return 0;
  return SInt32(GetHandleSize(tw->fsspec_handle) / kFileDescriptionSize);
}

// Needs FileCount of at least 1, since the handle is dereferenced without a test. The result is a
// copy and stays usable after DisposeFiles.
FSSpec FirstFile(const TransferWindow* tw) {
  FSSpec spec;
  std::memcpy(&spec, *tw->fsspec_handle, sizeof spec);
  return spec;
}

SInt32 NameCount(const TransferWindow* tw) { return tw->namelist != nullptr ? tw->namelist->count : 0; }

// Looks at row 1 without removing it, for commands whose walk still needs the name in the list;
// TakeFirstName is the one that consumes. Rows count from 1.
std::string FirstName(const TransferWindow* tw) {
  item_rec item;
  if (tw->namelist == nullptr || !get_item_at_row(tw->namelist, 1, &item)) return "";
  return item.name;
}

// Moves the first name of the list into cur_name; an empty cur_name when
// there is none.
void TakeFirstName(TransferWindow* tw) {
  init_item(&tw->cur_name);
  if (tw->namelist != nullptr) remove_item_at_row(tw->namelist, 1, &tw->cur_name);
}

void DisposeFiles(TransferWindow* tw) {
  if (tw->fsspec_handle != nullptr) DisposeHandle(tw->fsspec_handle);
  tw->fsspec_handle = nullptr;
}

// A walk starts at the working folder with the command's names.
void StartWalk(TransferWindow* tw) {
  tw->skipped_items.clear();
  tw->skipped_status = 0;
  // Levels left from an earlier walk are freed before level 0 is filled again.
  free_dir_stack(tw);
  tw->dir_stack_top = 0;
  // The length includes the terminating NUL, so the handle holds a complete C string.
  size_t length = std::strlen(tw->work_dir) + 1;
  Handle path = NewHandle(Size(length));
  if (path == nullptr) ThrowWithReport(OSError(memFullErr));
  std::memcpy(*path, tw->work_dir, length);
  tw->dir_stack[0].path = path;
  // The level uses the window's own name list, not a copy, so the list has to be ready before
  // StartWalk and a change to it is a change to the walk.
  tw->dir_stack[0].list = tw->namelist;
  tw->dir_stack[0].word = 0;
}

void SetOption(TransferWindow* tw, size_t option, bool value) { tw->command_options[option] = value ? 1 : 0; }

// Unpacks command_word into the fields the later states read. Besides CMD_GET it serves the
// folder-or-get command and both sides of a server-to-server transfer. It leaves xfer_flag and
// resume_xfer alone.
void DecodeDownloadFlags(TransferWindow* tw) {
  bool mirror = false, destructive = false, double_click = false, get = false, url = false;
  decode_download_args(tw->command_word, &mirror, &destructive, &double_click, &get, &url);
  tw->mirror_xfer = mirror ? 1 : 0;
  SetOption(tw, kOptionDestructive, destructive);
  SetOption(tw, kOptionDoubleClickDownload, double_click);
  SetOption(tw, kOptionGetDownload, get);
  SetOption(tw, kOptionURLDownload, url);
}

struct UploadFlags {
  SInt16 text_format = 0, binary_format = 0;
  bool unique = false, mirror = false, destructive = false, archive = false, to_parent = false, resume = false;
};

// The yes-or-no flags are stored in the window for the later states, while the two format codes
// are just returned, for the caller to put in an UploadRequest or choose from.
UploadFlags DecodeUploadFlags(TransferWindow* tw) {
  UploadFlags f;
  decode_upload_args(tw, tw->command_word, &f.text_format, &f.binary_format, &f.unique, &f.mirror, &f.destructive,
                     &f.archive, &f.to_parent, &f.resume);
  tw->xfer_flag = f.unique ? 1 : 0;
  tw->mirror_xfer = f.mirror ? 1 : 0;
  tw->resume_xfer = f.resume ? 1 : 0;
  SetOption(tw, kOptionDestructive, f.destructive);
  SetOption(tw, kOptionArchivePut, f.archive);
  SetOption(tw, kOptionReturnToParent, f.to_parent);
  return f;
}

// The request carries the window's own file handle, so DisposeFiles must wait until prepare_upload
// has returned.
UploadRequest RequestFor(TransferWindow* tw, const UploadFlags& f) {
  SInt32 server_type = window_server_type(tw);
  return UploadRequest{
      tw->fsspec_handle, f.text_format, f.binary_format,           tw->gftp && tw->gftp->macbinary_accepted(),
      server_type == 9,  f.unique,      upload_text_eol_style(tw), server_type};
}

// Gives an empty string when the file cannot be looked up, so that a failed lookup costs the
// message its name and does not stop the upload.
std::string LocalName(const FSSpec& spec) {
  try {
    return Utilities::FileRef(spec, false).GetName();
  } catch (...) {
    LogCurrentException();
    return "";
  }
}

void DescribePut(TransferWindow* tw, bool one, const std::string& name, bool resume) {
  if (one)
    Describe(tw, resume
                     ? Text("Quolt could not resume uploading \"%1%\"",
                            "Resume upload command failure description; %1% = item name", name)
                     : Text("Quolt could not put \"%1%\"", "Put command failure description; %1% = item name", name));
  else
    Describe(tw, resume ? Text("Quolt could not resume uploading the specified items",
                               "Resume upload command failure description")
                        : Text("Quolt could not put the specified items", "Put command failure description"));
}

// A double-click download of items that all open for editing is an edit.
void ConvertDoubleClick(TransferWindow* tw) {
  // Runs before Dispatch because it may change the command. A single item with another transfer
  // action, or a row that cannot be read, leaves the whole command a download.
  if (tw->command != CMD_GET || !(tw->command_word & kWordDoubleClick) || NameCount(tw) == 0) return;
  try {
    for (SInt32 row = 1; row <= NameCount(tw); ++row) {
      item_rec item;
      if (!get_item_at_row(tw->namelist, row, &item)) return;
      if (TypeForFilename(item.name, LazyType("public.data")).GetTransferAction() != 3) return;
    }
  } catch (...) {
    // A type that cannot be determined is no reason to fail: the command stays a plain download.
    LogCurrentException();
    return;
  }
  // Dispatch now takes the CMD_EDIT branch, which moves the first name into cur_name and leaves
  // the others in the list.
  tw->command = CMD_EDIT;
  tw->command_word |= kWordEditorByType;
}

// Finds the destination in three steps: the folder given with the command, then the preferred
// download folder, then a question to the user. In the last case it returns 0 before a walk
// exists; start_get_in_chosen_folder or start_get_cancelled carries on from there.
OSErr StartGet(TransferWindow* tw) {
  DecodeDownloadFlags(tw);
  if (tw->mirror_xfer)
    Describe(tw, Text("Quolt could not mirror the specified remote folder to this computer",
                      "Mirror download command failure description"));
  else if (NameCount(tw) == 1)
    Describe(tw, Text("Quolt could not get \"%1%\"", "Get one item command failure description; %1% = item name",
                      FirstName(tw)));
  else
    Describe(tw, Text("Quolt could not get the specified items", "Get multiple items command failure description"));
  // Forgets the folder of an earlier download, so that it cannot pass for this one's.
  tw->download_folder = LocalFolderID{};
  bool known = false;
  if (FileCount(tw) >= 1) {
    FSSpec spec = FirstFile(tw);
    OSErr status = noErr;
    try {
      Utilities::FileRef folder(spec, false);
      if (folder.IsFile()) {
        // A destination given with the command must be a folder. An error here ends the command
        // and does not fall back to the preference or the question.
        status = dirNFErr;
      } else {
        tw->download_folder.volume = folder.GetVolume();
        tw->download_folder.folder_id = SInt32(folder.GetNodeID());
      }
    } catch (const NumericError& error) {
      // Errors with a number become the command's status; other exceptions leave through
      // do_command_now, which logs them and throws them on.
      status = OSErr(error.Number());
    }
    if (status != noErr) {
      transcript_printf("fspec_to_dirid = %d, fspec = %d, %ld, %d\n", int(status), int(spec.vRefNum), long(spec.parID),
                        int(spec.name[0]));
      return status;
    }
    known = true;
  } else if (UseDownloadFolder.Get()) {
    std::optional<Utilities::FileRef> folder = DownloadFolder.Get().Resolve();
    if (!folder) {
      // A missing preferred folder does not end the command. The alert appears if interaction is
      // allowed, known stays false, and the question below follows.
      if (AEInteractWithUser(-1, nullptr, nullptr) == noErr)
        show_error_alert(0, Text("Error: Your download folder could not be found. You can set a new download folder "
                                 "in the Download pane of the Quolt Preferences.",
                                 "Download folder not found error message")
                                .c_str());
    } else {
      tw->download_folder.volume = folder->GetVolume();
      tw->download_folder.folder_id = SInt32(folder->GetNodeID());
      known = true;
    }
  }
  if (!known) {
    // Tested before the window comes forward, so a command that may not interact fails without
    // disturbing the screen.
    if (AEInteractWithUser(-1, nullptr, nullptr) != noErr) return kNoUserInteraction;
    bring_window_forward(tw);
    std::string prompt = NameCount(tw) > 1
                             ? Text("Save the downloaded items in:",
                                    "Choose download folder navigation services sheet for multiple items: prompt text")
                             : Text("Save the downloaded item in:",
                                    "Choose download folder navigation services sheet for one item: prompt text");
    StartCommandHooks& hooks = start_command_hooks();
    if (hooks.choose_download_folder) {
      hooks.choose_download_folder(tw, prompt);
    } else {
      // Nobody can ask: as if the sheet was cancelled.
      tw->command = 0;
      // The command is zeroed first because Epilogue copies it into running_command after this
      // returns; a cancelled download is thus not recorded as running.
      start_get_cancelled(tw);
    }
    return 0;
  }
  start_recursive_get(tw);
  return 0;
}

OSErr StartViewFileList(TransferWindow* tw) {
  std::optional<ItemAccessSpec> here = OptionalItemAccessSpecForTransferWindowCurrentLocation(tw, true);
  bool at_home = tw->work_dir_valid && std::strcmp(tw->work_dir, tw->home_dir) == 0;
  std::string title;
  std::string name = here ? here->GetRemoteItemSpec().GetName() : "";
  // For host "h": at home with no folder name the title is "h file list", in "pub" it is "h -- pub
  // file list", and elsewhere without a name it is "h -- / file list".
  if (at_home && name.empty())
    title = Text("%1% file list", "Verbose file list window title for home; %1% = host", tw->host);
  else
    title = Text("%1% -- %2% file list", "Verbose file list window title; %1% = host, %2% = folder", tw->host,
                 name.empty() ? "/" : name);
  // The old window is let go before the new one is made, so after a failure reply_window is empty
  // and does not point to the earlier listing.
  tw->reply_window.reset();
  std::optional<WindowRef> window;
  StartCommandHooks& hooks = start_command_hooks();
  try {
    if (hooks.make_listing_window) window = hooks.make_listing_window(tw, title);
  } catch (...) {
    LogCurrentException();
  }
  // A missing hook, a hook that gave no window and a hook that threw all end here with the same
  // status.
  if (!window) return memFullErr;
  tw->reply_window = window;

  // Looked at first and taken below only if it is a listing command; another name stays in the
  // list and the default command is used.
  std::string first = FirstName(tw);
  // The word must end after four letters: "nlst" and "List -a" pass, "LISTING" does not. Text of
  // exactly four letters is settled before text[4] is read.
  auto listing_command = [](const std::string& text) {
    if (text.size() < 4) return false;
    if (strncasecmp(text.c_str(), "LIST", 4) != 0 && strncasecmp(text.c_str(), "NLST", 4) != 0) return false;
    return text.size() == 4 || std::isspace(static_cast<unsigned char>(text[4]));
  };
  init_item(&tw->cur_name);
  if (listing_command(first)) {
    TakeFirstName(tw);
    // The server reads the command word up to a space: "list<TAB>-l" goes
    // as "LIST -l", and white space at either end is dropped.
    std::string line = tw->cur_name.name;
    std::string word = line.substr(0, 4);
    for (char& c : word) c = char(std::toupper(static_cast<unsigned char>(c)));
    // For "nlst  -a " from stops at 6 and to at 8, which gives "NLST -a". With nothing but white
    // space after the word, from meets to and the bare word is sent.
    size_t from = 4, to = line.size();
    while (from < to && std::isspace(static_cast<unsigned char>(line[from]))) ++from;
    while (to > from && std::isspace(static_cast<unsigned char>(line[to - 1]))) --to;
    if (from < to) word += " " + line.substr(from, to - from);
    copyCStringBounded(tw->cur_name.name, word.c_str(), sizeof tw->cur_name.name);
  } else {
    SInt32 type = window_server_type(tw);
    const char* command = (type == 1 || type == 11) && UnixListDashAL.Get() ? "LIST -al" : "LIST";
    copyCStringBounded(tw->cur_name.name, command, sizeof tw->cur_name.name);
  }
  set_conn_state(tw, VIEW_GETTING_LIST);
  return 0;
}

OSErr StartPut(TransferWindow* tw) {
  if (FileCount(tw) < 1) return paramErr;
  UploadFlags flags = DecodeUploadFlags(tw);
  StartCommandHooks& hooks = start_command_hooks();
  // A mirror needs both hooks, so both are checked before prepare_upload does any work that would
  // then be left behind.
  if (!hooks.prepare_upload || (flags.mirror && !hooks.first_upload_step)) return kNotImplemented;
  OSErr status = hooks.prepare_upload(tw, RequestFor(tw, flags));
  if (status != noErr) return status;
  if (flags.mirror) {
    // Runs before the description, which takes the folder's name from cur_name. Steps 0 and 1 go
    // on; another value, such as a negative error code, becomes the command's result.
    SInt16 step = hooks.first_upload_step(tw);
    if (step < 0 || step > 1) return step;
    Describe(tw, Text("Quolt could not mirror the local folder \"%1%\" to the server",
                      "Mirror upload command failure description; %1% = folder name", tw->cur_name.name));
  } else {
    SInt32 count = FileCount(tw);
    if (count == 1) {
      std::string name = LocalName(FirstFile(tw));
      // With no readable name, the general failure text from do_command_now stays.
      if (!name.empty()) DescribePut(tw, true, name, flags.resume);
    } else {
      DescribePut(tw, false, "", flags.resume);
    }
  }
  // Has to follow prepare_upload and LocalName, which both still read the handle.
  DisposeFiles(tw);
  // The walk's first level lists the working folder in the name list
  // itself, which the window owns.
  if (tw->namelist == nullptr)
    new_item_list(&tw->namelist);
  else
    clear_item_list(tw->namelist);
  StartWalk(tw);
  // A mirror starts by fetching a listing, while a plain upload goes straight to its first item.
  set_conn_state(tw, flags.mirror ? RPUT_GET_LIST : RPUT_START);
  return 0;
}

// Uploads under names the caller chose. One file goes up as itself under the first name; several
// files are accepted just as one archive, whose format must be an archive format and whose name is
// the single name in the list.
OSErr StartPutList(TransferWindow* tw) {
  if (FileCount(tw) < 1 || NameCount(tw) < 1) return paramErr;
  UploadFlags flags = DecodeUploadFlags(tw);
  SInt32 count = FileCount(tw);
  if (count > 1 && !IsArchiveFormatCode(flags.binary_format)) return paramErr;
  StartCommandHooks& hooks = start_command_hooks();
  if (count == 1) {
    if (!hooks.start_single_put) return kNotImplemented;
    TakeFirstName(tw);
    DescribePut(tw, true, LocalName(FirstFile(tw)), flags.resume);
    // The binary format is the starting point, and the text format replaces it if the file's type
    // conforms to public.text. If the type lookup throws, the file goes up as binary, which does
    // not alter its bytes.
    SInt16 format = flags.binary_format;
    try {
      if (TypeForFile(Utilities::FileRef(FirstFile(tw), false), LazyType("public.data"))
              .ConformsTo(LazyType("public.text").Resolve()))
        format = flags.text_format;
    } catch (...) {
      LogCurrentException();
    }
    OSErr status = hooks.start_single_put(tw, format);
    if (status != noErr) return status;
  } else {
    QUOLT_ASSERT(count > 1);
    QUOLT_ASSERT(IsArchiveFormatCode(flags.binary_format));
    QUOLT_ASSERT(NameCount(tw) == 1);
    if (!hooks.prepare_upload || !hooks.first_upload_step) return kNotImplemented;
    OSErr status = hooks.prepare_upload(tw, RequestFor(tw, flags));
    if (status != noErr) return status;
    SInt16 step = hooks.first_upload_step(tw);
    // Stricter than StartPut: an archive is a single item, so a step other than 1 ends the start
    // here and is returned.
    if (step != 1) return step;
    // What the step must have set up for an archive: a binary transfer, no MacBinary wrapping, and
    // an item that is a file.
    QUOLT_ASSERT(tw->binary_xfer);
    QUOLT_ASSERT(!tw->macbin_xfer);
    QUOLT_ASSERT(tw->cur_name.code == kItemFile);
    item_rec first;
    // Taken into a local record so that just the name in cur_name is replaced. TakeFirstName would
    // overwrite the code and other fields that the upload step filled in.
    remove_item_at_row(tw->namelist, 1, &first);
    copyCStringBounded(tw->cur_name.name, first.name, sizeof tw->cur_name.name);
    DescribePut(tw, true, tw->cur_name.name, flags.resume);
  }
  // Copied out before the handle goes; FirstFile cannot be called after DisposeFiles.
  tw->local_spec = FirstFile(tw);
  DisposeFiles(tw);
  // MacBinary survives only if the transfer is binary, the upload setup asked for it and the FTP
  // session accepted it; a window without such a session gets 0.
  tw->macbin_xfer = tw->binary_xfer && tw->macbin_xfer && tw->gftp && tw->gftp->macbinary_accepted() ? 1 : 0;
  set_conn_state(tw, PUT_SETTING_UP);
  return 0;
}

// Both codes: pairs of names, old then new; pairs that name one item are
// passed over.
OSErr StartRenameOrMove(TransferWindow* tw) {
  bool move = tw->command == CMD_MOVE;
  // Starts one pair per call. With "a", "a", "b", "c" the first pair is dropped, "b" to "c" is
  // started, and pairs behind it would stay in the list. A single name left over starts nothing.
  while (NameCount(tw) >= 2) {
    TakeFirstName(tw);
    item_rec second;
    remove_item_at_row(tw->namelist, 1, &second);
    copyCStringBounded(tw->target_path, second.name, sizeof tw->target_path);
    if (remote_paths_equal(window_server_type(tw), tw->cur_name.name, tw->target_path)) continue;
    if (move)
      Describe(tw, Text("Quolt could not move \"%1%\" to \"%2%\"",
                        "Move command failure description; %1% = old name, %2% = new name", tw->cur_name.name,
                        tw->target_path));
    else
      Describe(tw, Text("Quolt could not rename \"%1%\" to \"%2%\"",
                        "Rename command failure description; %1% = old name, %2% = new name", tw->cur_name.name,
                        tw->target_path));
    set_conn_state(tw, move ? MOVING_FILE : RENAMING_FILE);
    return 0;
  }
  // Reached when no pair needs work, so no state will finish this command; it is closed here and
  // the result is 0.
  tw->command = 0;
  advance_connection(tw, true);
  // Moved out and cleared before the call, so it runs once, and a completion that the callback
  // itself sets on the window is not wiped out afterwards.
  std::function<void()> completion = std::move(tw->completion);
  tw->completion = nullptr;
  if (completion) {
    try {
      completion();
    } catch (...) {
      LogCurrentException();
    }
  }
  return 0;
}

// Returns 0 once a state has been entered, the user is being asked, or there was nothing to do. A
// nonzero result makes Epilogue advance the connection, so a branch that returns an error should
// not have entered a state.
OSErr Dispatch(TransferWindow* tw) {
  switch (tw->command) {
    case CMD_REFRESH: set_conn_state(tw, GETTING_WD); return 0;
    case CMD_PARENT_FOLDER:
      Describe(tw,
               Text("Quolt could not open the parent folder", "Change to parent folder command failure description"));
      set_conn_state(tw, CHANGING_DIR_UP);
      return 0;
    case CMD_CHANGE_FOLDER:
      TakeFirstName(tw);
      Describe(tw, Text("Quolt could not open the folder \"%1%\"",
                        "Change folder command failure description; %1% = folder name", tw->cur_name.name));
      // An empty name, as when the list held none, becomes a new request for the working folder
      // instead of a change to a folder without a name.
      set_conn_state(tw, tw->cur_name.name[0] == '\0' ? GETTING_WD : CHANGING_DIR);
      return 0;
    case CMD_CHANGE_FOLDER_OR_GET:
      // The item may turn out to be a file, so the download options must be in place before the
      // attempt to open it as a folder.
      DecodeDownloadFlags(tw);
      TakeFirstName(tw);
      Describe(tw, Text("Quolt could not open or get \"%1%\"",
                        "Change folder or get command failure description; %1% = item name", tw->cur_name.name));
      set_conn_state(tw, tw->cur_name.name[0] == '\0' ? GETTING_WD : GET_CHGING_DIR);
      return 0;
    case CMD_GET: return StartGet(tw);
    case CMD_VIEW: {
      TakeFirstName(tw);
      Describe(tw, Text("Quolt could not view \"%1%\"", "View command failure description; %1% = item name",
                        tw->cur_name.name));
      // The name is examined just when the command leaves the choice to the type. Media takes the
      // same first state as an edit, other items the viewer's.
      bool media = (tw->command_word & kWordViewAsMedia) ||
                   ((tw->command_word & kWordViewByType) && is_media_name(tw->cur_name.name));
      set_conn_state(tw, media ? EDIT_START : VIEW_FILE_START);
      return 0;
    }
    case CMD_VIEW_FILE_LIST:
      Describe(tw, Text("Quolt could not view the verbose file list", "View file list command failure description"));
      return StartViewFileList(tw);
    case CMD_PUT: return StartPut(tw);
    case CMD_PUT_LIST: return StartPutList(tw);
    case CMD_RENAME:
    case CMD_MOVE: return StartRenameOrMove(tw);
    case CMD_DELETE:
      if (NameCount(tw) == 1)
        Describe(tw, Text("Quolt could not delete \"%1%\"",
                          "Delete one item command failure description; %1% = item name", FirstName(tw)));
      else
        Describe(tw, Text("Quolt could not delete the specified items",
                          "Delete multiple items command failure description"));
      StartWalk(tw);
      // Dropped before the first deletion, so that a run that stops halfway cannot leave a cached
      // listing with items already gone.
      invalidate_cached_listing(tw->host, tw->user, tw->work_dir);
      set_conn_state(tw, RDEL_START);
      return 0;
    case CMD_MAKE_FOLDER:
      TakeFirstName(tw);
      Describe(tw, Text("Quolt could not create the new folder \"%1%\"",
                        "Make directory command failure description; %1% = item name", tw->cur_name.name));
      set_conn_state(tw, MAKING_DIR);
      return 0;
    case CMD_SEND_COMMAND:
    case CMD_SEARCH: {
      // These commands are lines of the FTP control connection, which an SFTP session does not
      // have.
      if (tw->conn_kind == kConnSFTP) return paramErr;
      item_rec first;
      // Initialized so that an empty list gives an empty text. Just the name is then copied, and
      // the other fields of cur_name keep their values.
      init_item(&first);
      if (tw->namelist != nullptr) remove_item_at_row(tw->namelist, 1, &first);
      copyCStringBounded(tw->cur_name.name, first.name, sizeof tw->cur_name.name);
      bool search = tw->command == CMD_SEARCH;
      // The failure text for a sent command holds its masked form, while cur_name keeps the full
      // text for the state that follows.
      Describe(tw, search ? Text("Quolt could not search for \"%1%\"",
                                 "Search command failure description; %1% = search text", tw->cur_name.name)
                          : Text("Quolt could not send the command \"%1%\"",
                                 "Send FTP command command failure description; %1% = command text",
                                 masked_command_line(tw->cur_name.name)));
      set_conn_state(tw, search ? SITE_INDEX_CMD : QUOTE_CMD);
      return 0;
    }
    case CMD_RESUME_GET: {
      if (FileCount(tw) < 1) return paramErr;
      StartCommandHooks& hooks = start_command_hooks();
      // The hook receives the local file before the state is entered, and its refusal ends the
      // command. The name list is optional here and serves just the message below.
      if (!hooks.begin_resume || !hooks.begin_resume(FirstFile(tw))) return paramErr;
      if (NameCount(tw) >= 1)
        Describe(tw, Text("Quolt could not resume getting \"%1%\"",
                          "Resume get command failure description; %1% = item name", FirstName(tw)));
      set_conn_state(tw, RESTART_START);
      return 0;
    }
    case CMD_EDIT:
      TakeFirstName(tw);
      Describe(tw, Text("Quolt could not edit \"%1%\"", "Edit command failure description; %1% = item name",
                        tw->cur_name.name));
      set_conn_state(tw, EDIT_START);
      return 0;
    case CMD_ENCRYPTION: {
      bool on = tw->command_word != 0;
      Describe(tw, on ? Text("Quolt could not enable encryption", "Encryption on command failure description")
                      : Text("Quolt could not disable encryption", "Encryption off command failure description"));
      // A state is entered only for a real change on an FTP session. Asking for encryption when
      // data_private() is already true, or asking on SFTP, finishes the command at once with
      // result 0.
      if (tw->conn_kind != kConnSFTP && tw->gftp && on != tw->gftp->data_private()) {
        set_conn_state(tw, on ? ENABLING_ENCRYPTION : DISABLING_ENCRYPTION);
        return 0;
      }
      tw->command = 0;
      advance_connection(tw, false);
      return 0;
    }
    case CMD_GET_INFO:
      if (NameCount(tw) == 1)
        Describe(tw, Text("Quolt could not get info for \"%1%\"",
                          "Get Info for one item command failure description; %1% = item name", FirstName(tw)));
      else
        Describe(tw, Text("Quolt could not get info for the specified items",
                          "Get Info for multiple items command failure description"));
      StartWalk(tw);
      // The totals start from zero, or the sums of an earlier Get Info would be added to this one.
      tw->command_values[kValueInfoFiles] = 0;
      tw->command_values[kValueInfoFolders] = 0;
      tw->command_values[kValueInfoSizeHigh] = 0;
      tw->command_values[kValueInfoSizeLow] = 0;
      if (tw->aux_list == nullptr) new_item_list(&tw->aux_list);
      clear_item_list(tw->aux_list);
      // The walk works on namelist itself, so a separate copy of the requested names is put in
      // aux_list before it starts.
      if (tw->namelist != nullptr) copy_item_list(tw->aux_list, tw->namelist);
      set_conn_state(tw, RINFO_START);
      return 0;
    case CMD_SERVER_GET:
    case CMD_SERVER_PUT: {
      StartWalk(tw);
      DecodeDownloadFlags(tw);
      bool get = tw->command == CMD_SERVER_GET;
      if (tw->mirror_xfer)
        Describe(tw, Text("Quolt could not mirror between servers", "Mirror transfer command failure description"));
      else
        Describe(tw, Text("Quolt could not transfer the specified items between servers",
                          "Server-to-server transfer command failure description"));
      if (get) {
        if (tw->mirror_xfer) {
          set_conn_state(tw, XFER_GET_START);
        } else {
          // The source must not start before its partner is ready: it waits in XFER_GET_SYNC_WAIT,
          // and this field holds the state to enter once the partner waits in XFER_PUT_WAITING.
          tw->engine_values.a = UInt16(XFER_GET_START);
          set_conn_state(tw, XFER_GET_SYNC_WAIT);
        }
      } else {
        // DecodeDownloadFlags does not touch these two, so values from an earlier upload in this
        // window would otherwise carry over to the transfer.
        tw->resume_xfer = 0;
        tw->xfer_flag = 0;
        set_conn_state(tw, tw->mirror_xfer ? XFER_PUT_GET_LIST : XFER_PUT_WAITING);
      }
      return 0;
    }
    case CMD_SET_PERMISSIONS:
      TakeFirstName(tw);
      Describe(tw, Text("Quolt could not set permissions for \"%1%\"",
                        "Set permissions command failure description; %1% = item name", tw->cur_name.name));
      set_conn_state(tw, SETTING_PERMS);
      return 0;
    default: return paramErr;
  }
}

void Epilogue(TransferWindow* tw, OSErr result) {
  ErrorHandlerScope handler(tw->error_handler);
  // Copied before the slot is emptied. A branch that finished its command at once has already
  // zeroed it, and then no running command is recorded.
  tw->commands.running_command = tw->command;
  tw->command = 0;
  // After a failed start no state is there to move the connection on, so it is done here, inside
  // the window's error handler scope.
  if (result != 0) advance_connection(tw, false);
}

}  // namespace

OSErr do_command_now(TransferWindow* tw) {
  // Set first, so that a branch that fails before describing itself still has a text, and not the
  // one of the previous command.
  Describe(tw, DefaultFailureDescription());
  tw->dir_stack_base = 0;
  ConvertDoubleClick(tw);
  OSErr result;
  try {
    result = Dispatch(tw);
  } catch (...) {
    LogCurrentException();
    // The same bookkeeping as in Epilogue, without advancing the connection: the exception goes on
    // to the caller, and the command slot is already empty.
    tw->commands.running_command = tw->command;
    tw->command = 0;
    throw;
  }
  Epilogue(tw, result);
  return result;
}

// download_folder must be set before this call; StartGet and start_get_in_chosen_folder both do
// so.
void start_recursive_get(TransferWindow* tw) {
  StartWalk(tw);
  set_conn_state(tw, RGET_START);
}

// Continues a download that StartGet left waiting for a folder, filling the same two fields
// StartGet would have filled.
void start_get_in_chosen_folder(TransferWindow* tw, const Utilities::FileRef& folder) {
  tw->download_folder.volume = folder.GetVolume();
  tw->download_folder.folder_id = SInt32(folder.GetNodeID());
  start_recursive_get(tw);
}

void start_get_cancelled(TransferWindow* tw) { advance_connection(tw, false); }

// FTP text travels with CR LF, which is style 3, whatever the preference says. For SFTP the
// preference counts from 0 to 3: 2 stays 2, while 7 or -1 becomes 0.
SInt16 upload_text_eol_style(const TransferWindow* tw) {
  if (tw->conn_kind != kConnSFTP) return 3;
  SInt16 style = SFTPUploadTextEOLStyle.Get();
  return style >= 0 && style <= 3 ? style : 0;
}

StartCommandHooks& start_command_hooks() {
  static StartCommandHooks hooks;
  return hooks;
}

void install_command_starter() {
  ConnectionEngineHooks& hooks = connection_engine_hooks();
  hooks.do_command_now = do_command_now;
  // A closing routine installed earlier is kept, whereas the command starter above is replaced.
  if (!hooks.close_window)
    hooks.close_window = [](TransferWindow* tw) {
      // The connection is ended while the record still exists; freeing it first would leave
      // disconnect_window with a dangling pointer.
      disconnect_window(tw, true, true);
      free_window_record(tw);
    };
  // The scripting layer's own answerer stays when it is there.
  ScriptCommandCompleter current = SetScriptCommandCompleter(nullptr);
  // The setter hands back the previous completer, so the call with nullptr both reads and removes
  // it; this call must follow to put it back or install the default.
  SetScriptCommandCompleter(current ? std::move(current) : ScriptCommandCompleter(complete_suspended_command));
}
