#include "engine/DownloadStates.h"
#include "engine/ResumeStates.h"

#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "core/LocalizedText.h"
#include "core/RecordList.h"
#include "core/StringUtilities.h"
#include "core/Transcript.h"
#include "engine/Commands.h"
#include "engine/ConnectionEngine.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionStates.h"
#include "engine/Disconnect.h"
#include "engine/DownloadChecks.h"
#include "engine/EngineLifetime.h"
#include "engine/EngineUtilities.h"
#include "engine/ItemListRoutines.h"
#include "engine/ListedFolderNotes.h"
#include "engine/ScriptResults.h"
#include "engine/SelectionCommands.h"
#include "engine/StartCommand.h"
#include "engine/WindowTable.h"
#include "files/FileRef.h"
#include "files/types/FileTypes.h"
#include "files/types/TypeRegistry.h"
#include "net/FTP.h"
#include "net/sftpobj.h"
#include "platform/AppleEvents/AEInteraction.h"
#include "platform/OSUtils/OSUtils.h"
#include "prefs/Preferences.h"
#include "transfer/Download.h"
#include "transfer/DownloadResume.h"
#include "transfer/FormatCodes.h"
#include "transfer/PrePostProcessing.h"
#include "transfer/TransferStatus.h"

#include <boost/format.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr OSErr kNoUserInteraction = -1713;
constexpr OSErr kNoApplication = -10814;
constexpr SInt16 kSFTPNoSuchFile = kSFTPServerStatus + 2;
constexpr SInt16 kSFTPPermissionDenied = kSFTPServerStatus + 3;
// What a file type says to do with a download of its kind.
constexpr SInt32 kActionOpen = 2;
constexpr SInt32 kActionEdit = 3;
// A minute of ticks: how often a long download's resume record is saved.
constexpr UInt32 kResumeSaveTicks = 3600;
// A long listing is read for at most this long in one step.
constexpr UInt32 kListingTicks = 45;
// A download reads for at most this long in one step.
constexpr std::chrono::milliseconds kRetrieveStepTime{8};

const char* ReplyText(TransferWindow* tw) { return tw->gftp ? tw->gftp->reply_text() : nullptr; }

std::string Text(const char* english, const char* comment, const std::string& first = "") {
  boost::format format(Localize(english, comment));
  format.exceptions(boost::io::no_error_bits);
  return (format % first).str();
}

void Summary(TransferWindow* tw, bool success) {
  if (tw->status != nullptr) txstatus_log_summary(tw->status, success);
}

void Log(const char* tag, SInt16 code, TransferWindow* tw) {
  transcript_printf("%s: %d (state == %s)\n", tag, int(code), conn_state_name(tw->quolt_state));
}

// Failures of a retrieve after which the connection is still good: the file
// is missing or may not be read.
bool ItemFailure(SInt16 code) {
  switch (code) {
    case kFTPErrorUnexpectedReply:
    case kFTPErrorPermissionDenied:
    case kSFTPBadReply:
    case kSFTPNoSuchFile:
    case kSFTPPermissionDenied: return true;
    default: return false;
  }
}

// Failures of one file that leave the connection as it was: the server's
// refusal or failed transfer, a name this side could not send.
bool WalkItemFailure(SInt16 code) {
  return ItemFailure(code) || code == kFTPErrorTransferFailed || code == kFTPErrorLineBreakInCommand ||
         code == kFTPErrorCommandTooLong || code == kFTPErrorNameNotInEncoding || code == paramErr;
}

bool IsEditState(SInt16 state) {
  return state == EDIT_START || state == EDIT_RETRIEVING || state == EDIT_START_RETRY || state == EDIT_CANCELING;
}

bool IsDownloadRunningState(SInt16 state) {
  switch (state) {
    case GET_NO_CHNG_DIR:
    case GET_RETRIEVING:
    case EDIT_START:
    case EDIT_RETRIEVING:
    case RGET_FILE_START:
    case RGET_RETRIEVING:
    case GET_NO_CHNG_DIR_RETRY:
    case EDIT_START_RETRY:
    case RGET_FILE_START_RETRY:
    case RESTART_START:
    case RESTART_RETRIEVING:
    case GET_CANCELING:
    case EDIT_CANCELING:
    case RGET_CANCELING: return true;
    default: return false;
  }
}

AbstractType TypeOfName(const char* name) { return TypeForFilename(name, WellKnownTypes().data); }

bool AutoDecodeOf(LazyType& type) {
  try {
    return type.Resolve().GetAutoDecode();
  } catch (...) {
    LogCurrentException();
    return false;
  }
}

// The command ended well: the window moves on, and whoever gave the command
// hears of it once.
void CommandDone(TransferWindow* tw) {
  std::function<void()> completion = std::move(tw->completion);
  tw->completion = nullptr;
  advance_connection(tw, true);
  if (completion) {
    try {
      completion();
    } catch (...) {
      LogCurrentException();
    }
  }
}

// Takes the first name of the list into cur_name; false when there is none.
bool TakeNextName(TransferWindow* tw) {
  init_item(&tw->cur_name);
  if (tw->namelist == nullptr || tw->namelist->count == 0) return false;
  remove_item_at_row(tw->namelist, 1, &tw->cur_name);
  return true;
}

// extra: bytes before the room the retrieve fills.
std::vector<UInt8>& SizedBuffer(TransferWindow* tw, size_t extra = 0) {
  size_t size = download_buffer_size(TransferBufferSize.Get()) + extra;
  if (tw->transfer_buffer.size() != size) {
    tw->transfer_buffer.clear();
    tw->transfer_buffer.shrink_to_fit();
    tw->transfer_buffer.resize(size);
  }
  return tw->transfer_buffer;
}

// ---- Starting a download ----

struct TransferChoice {
  bool binary = false;
  bool binhex = false;
  bool macbinary = false;
};

TransferChoice ChooseTransfer(TransferWindow* tw, SInt16 state) {
  TransferChoice choice;
  const bool first_attempt = state == GET_NO_CHNG_DIR || state == EDIT_START || state == RGET_FILE_START;
  if (IsEditState(state)) {
    if ((tw->command_word & kWordImageEditor) || tw->commands.running_command == CMD_VIEW) {
      choice.binary = true;
    } else {
      bool text = true;
      if (tw->command_word & kWordEditorByType) {
        try {
          text = TypeOfName(tw->cur_name.name).ConformsTo(WellKnownTypes().text.Resolve());
        } catch (...) {
          LogCurrentException();
        }
      }
      choice.binary = !text || !TextModeEditTransfers.Get() || tw->conn_kind == kConnSFTP;
    }
    return choice;
  }
  if (tw->download_mode != kAutomaticTransferMode) {
    choice.binary = tw->download_mode == kBinaryTransferMode;
    return choice;
  }
  // A second attempt decodes nothing: the first found the file not to be in
  // the format its decoder expected.
  const bool macbinary_decoded = first_attempt && AutoDecodeOf(WellKnownTypes().macbinary);
  const bool applesingle_decoded = first_attempt && AutoDecodeOf(WellKnownTypes().applesingle);
  if (macbinary_decoded && tw->gftp && tw->gftp->macbinary_accepted()) {
    choice.binary = true;
    choice.macbinary = true;
  } else if (applesingle_decoded && window_server_type(tw) == 9) {
    choice.binary = true;
  } else {
    try {
      AbstractType type = TypeOfName(tw->cur_name.name);
      choice.binary = type.GetTransferMode() == kBinaryTransferMode;
      choice.binhex = first_attempt && type.ConformsTo(WellKnownTypes().binhex.Resolve());
    } catch (...) {
      LogCurrentException();
      choice.binary = true;
    }
  }
  return choice;
}

bool AutoDecode(TransferWindow* tw) {
  if (tw->mirror_xfer) return false;
  try {
    SInt32 action = TypeOfName(tw->cur_name.name).GetTransferAction();
    if (action == kActionEdit && tw->command_options[kOptionDoubleClickDownload]) return false;
    if (action == kActionOpen && (tw->command_options[kOptionDoubleClickDownload] ||
                                  tw->command_options[kOptionGetDownload] || tw->command_options[kOptionURLDownload]))
      return false;
  } catch (...) {
    LogCurrentException();
  }
  return true;
}

// The download record is ready for the item into the folder; the window
// goes on to retrieve it.
void BeginDownload(TransferWindow* tw, SInt16 state, SInt16 vref, SInt32 dirid, const TransferChoice& choice) {
  ensure_download_records(tw);
  tw->binary_xfer = choice.binary ? 1 : 0;
  tw->macbin_xfer = choice.binary && choice.macbinary ? 1 : 0;
  const bool edit = IsEditState(state);
  const bool first_attempt = state == GET_NO_CHNG_DIR || state == EDIT_START || state == RGET_FILE_START;
  tw->auto_decode = !edit && first_attempt && AutoDecode(tw) ? 1 : 0;
  const bool user_started =
      !edit && (tw->command_options[kOptionDoubleClickDownload] || tw->command_options[kOptionGetDownload] ||
                tw->command_options[kOptionURLDownload]);
  dnld_init(tw->dnld, tw->cur_name.name, tw->status, choice.binary, choice.binhex && !choice.binary,
            OverwriteFiles.Get() || tw->mirror_xfer, vref, dirid, window_server_type(tw), user_started,
            tw->auto_decode != 0);
  tw->save_tick = TickCount() - kResumeSaveTicks;
  txstatus_start(tw->status, tw->cur_name.name, 0);
  // A file from the window's listing comes with its size; a name typed,
  // taken from a URL or handed in by a script has none (0), nor has an empty
  // file, and the server is asked.
  if (tw->gftp)
    tw->gftp->expect_listed_size(
        tw->cur_name.name, tw->cur_name.code == kItemFile && tw->cur_name.size > 0 ? UInt64(tw->cur_name.size) : 0);
  tw->dnld_waiting = 0;
  tw->dnld_result = 0;
  set_conn_state(tw, edit                                                         ? EDIT_RETRIEVING
                     : state == RGET_FILE_START || state == RGET_FILE_START_RETRY ? RGET_RETRIEVING
                                                                                  : GET_RETRIEVING);
  txstatus_set_state(tw->status, tw->quolt_state);
}

// The folder question's answers come back through the window's key, so that
// a window closed meanwhile is left alone.
TransferWindow* WindowOfKey(UInt32 key) { return key == 0 ? nullptr : find_window_by_key(key); }

void AskForFolder(TransferWindow* tw, SInt16 state, const TransferChoice& choice) {
  DownloadFolderChooser chooser = SetDownloadFolderChooser(nullptr);
  SetDownloadFolderChooser(chooser);
  if (!chooser) {
    // Nobody can ask: as if the question was cancelled.
    advance_connection(tw, false);
    return;
  }
  UInt32 key = tw->stream_key;
  set_conn_state(tw, GET_NO_CHNG_DIR_ASK_FOLDER);
  stop_polling(tw);
  bring_window_forward(tw);
  chooser(
      tw, Text("Save the downloaded item in:", "Choose download folder navigation services sheet: prompt text"),
      [key, state, choice](FSVolumeRefNum vref, SInt32 dirid) {
        TransferWindow* window = WindowOfKey(key);
        if (window == nullptr || window->quolt_state != GET_NO_CHNG_DIR_ASK_FOLDER) return;
        ErrorHandlerScope handler(window->error_handler);
        window->download_folder.volume = vref;
        window->download_folder.folder_id = dirid;
        BeginDownload(window, state, vref, dirid, choice);
      },
      [key] {
        TransferWindow* window = WindowOfKey(key);
        if (window == nullptr || window->quolt_state != GET_NO_CHNG_DIR_ASK_FOLDER) return;
        ErrorHandlerScope handler(window->error_handler);
        report_conn_error(window, kUserCancelled, nullptr, false, false);
        advance_connection(window, false);
      });
}

// GET_NO_CHNG_DIR, GET_NO_CHNG_DIR_RETRY: into the download folder.
bool StartingGet(TransferWindow* tw) {
  const SInt16 state = tw->quolt_state;
  TransferChoice choice = ChooseTransfer(tw, state);
  if (tw->download_folder.folder_id == 0 && UseDownloadFolder.Get()) {
    try {
      if (std::optional<Utilities::FileRef> folder = DownloadFolder.Get().Resolve()) {
        tw->download_folder.volume = folder->GetVolume();
        tw->download_folder.folder_id = SInt32(folder->GetNodeID());
      }
    } catch (...) {
      LogCurrentException();
    }
  }
  if (tw->download_folder.folder_id == 0) {
    if (AEInteractWithUser(-1, nullptr, nullptr) != noErr) {
      // No folder, and nobody may be asked for one: nothing is written
      // anywhere.
      report_conn_error(tw, kNoUserInteraction, nullptr, false, false);
      Log("download", kNoUserInteraction, tw);
      advance_connection(tw, false);
      return false;
    }
    AskForFolder(tw, state, choice);
    return false;
  }
  BeginDownload(tw, state, tw->download_folder.volume, tw->download_folder.folder_id, choice);
  // The retrieve's first command goes out in this step.
  return true;
}

// A private folder for the files of edits and media views: made for the
// user alone, never through a link.
std::optional<Utilities::FileRef> EditFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quolt-edit-XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  if (mkdtemp(path.data()) == nullptr) return std::nullopt;
  FSRef ref;
  if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.data()), &ref, nullptr) != noErr) return std::nullopt;
  return Utilities::FileRef(ref, false);
}

// EDIT_START, EDIT_START_RETRY: into a private temporary folder.
bool StartingEdit(TransferWindow* tw) {
  const SInt16 state = tw->quolt_state;
  if (tw->commands.running_command == CMD_VIEW && !(tw->command_word & kWordViewAsMedia) &&
      (!(tw->command_word & kWordViewByType) || !is_media_name(tw->cur_name.name))) {
    // A view sent here is shown as text after all.
    set_conn_state(tw, VIEW_FILE_START);
    return false;
  }
  TransferChoice choice = ChooseTransfer(tw, state);
  std::optional<Utilities::FileRef> folder;
  try {
    folder = EditFolder();
  } catch (...) {
    LogCurrentException();
  }
  if (!folder) {
    report_conn_error(tw, SInt16(ioErr), nullptr, false, false);
    Log("download", ioErr, tw);
    advance_connection(tw, false);
    return false;
  }
  tw->download_folder.volume = folder->GetVolume();
  tw->download_folder.folder_id = SInt32(folder->GetNodeID());
  BeginDownload(tw, state, tw->download_folder.volume, tw->download_folder.folder_id, choice);
  return false;
}

// ---- Retrieving ----

const char* QuestionFor(SInt16 code) {
  switch (code) {
    case kDownloadMacHostEndedEarly:
      return "Error: this file is not a proper MacHost format file. Would you like to download it with MacHost "
             "decoding disabled?";
    case kDownloadMacBinaryIIEndedEarly:
    case kDownloadMacBinaryIEndedEarly:
      return "Error: this file is not a proper MacBinary format file. Would you like to download it with MacBinary "
             "decoding disabled?";
    case kDownloadBinHexCRC:
      return "Error: this file is not a proper BinHex4 format file. Would you like to download it with BinHex4 "
             "decoding disabled?";
    case kDownloadAppleSingleEndedEarly:
      return "Error: this file is not a proper AppleSingle format file. Would you like to download it with "
             "AppleSingle decoding disabled?";
    default: return nullptr;
  }
}

void DriverFailure(TransferWindow* tw, SInt16 code) {
  Summary(tw, false);
  report_conn_error(tw, code, nullptr, false, false);
  Log("download", code, tw);
  stop_current_operation(tw);
}

// The file was not in the format its decoder expected: a get asks whether
// to fetch it again without decoding; edits and walks do so at once.
void NotInFormat(TransferWindow* tw, SInt16 code) {
  const SInt16 state = tw->quolt_state;
  if (state == EDIT_RETRIEVING) {
    set_conn_state(tw, EDIT_CANCELING);
    return;
  }
  if (state == RGET_RETRIEVING) {
    set_conn_state(tw, RGET_CANCELING);
    return;
  }
  if (state != GET_RETRIEVING) {
    DriverFailure(tw, code);
    return;
  }
  bring_window_forward(tw);
  DownloadStateHooks& hooks = download_state_hooks();
  std::string question = Localize(QuestionFor(code), "Error/confirmation message");
  UInt32 key = tw->stream_key;
  bool yes = hooks.ask_yes_no && hooks.ask_yes_no(tw, question);
  // The question may run the event loop: the window may have been closed.
  if (tw->stream_key != key || tw->quolt_state != GET_RETRIEVING) return;
  if (yes) {
    set_conn_state(tw, GET_CANCELING);
  } else {
    Summary(tw, false);
    Log("download", code, tw);
    // A file that is not what its name says cannot be resumed into a good
    // copy: its partial file goes now, before the stop could keep it.
    dnld_finish(tw->dnld, true, false);
    stop_current_operation(tw);
  }
}

// A BinHex file may be split over several items, each ending before the
// encoded file does. When the next item looks like the next part (in a walk
// below its base, the next name of the walked folder; elsewhere the item
// after it in the window's list), it becomes the current item and the retrieve
// that follows goes on into the same download. False when there is none.
bool ContinueBinHex(TransferWindow* tw) {
  const SInt16 state = tw->quolt_state;
  item_rec next;
  init_item(&next);
  if (state == RGET_RETRIEVING && tw->dir_stack_top > tw->dir_stack_base) {
    if (tw->namelist == nullptr || !get_item_at_row(tw->namelist, 1, &next) || !names_look_alike(&tw->cur_name, &next))
      return false;
    remove_item_at_row(tw->namelist, 1, &tw->cur_name);
  } else {
    // The part that follows in the list as its names order it, which is
    // how parts are named and how the window shows them unless told otherwise.
    if (row_of_item(tw, &tw->cur_name) <= 0) return false;
    const SInt32 row = next_item_after(tw->file_list, tw->cur_name.name, false);
    if (row <= 0 || !get_item_at_row(tw->file_list, row, &next) || !names_look_alike(&tw->cur_name, &next))
      return false;
    // The part is not fetched again as an item of its own.
    item_rec first;
    init_item(&first);
    if (state != GET_RETRIEVING && tw->namelist != nullptr && get_item_at_row(tw->namelist, 1, &first) &&
        std::strcmp(first.name, next.name) == 0)
      remove_item_at_row(tw->namelist, 1, &first);
    tw->cur_name = next;
  }
  transcript_printf("download: BinHex goes on in \"%s\"\n", tw->cur_name.name);
  txstatus_start(tw->status, tw->cur_name.name, 0);
  txstatus_set_state(tw->status, tw->quolt_state);
  // The state stays: the next step starts the next part's retrieve.
  post_window_idle(tw);
  return true;
}

// A walk's file that ended (fetched or left out) is followed by the walk's
// next item in the same step: its reply is in, and a wake-up would only cost
// a turn of the loop.
bool WalkGoesOn(const TransferWindow* tw) { return tw->quolt_state == RGET_START; }

// The window whose download step runs now: a download finished in it
// expands on its account.
TransferWindow* g_downloading_window = nullptr;

struct DownloadingWindowScope {
  explicit DownloadingWindowScope(TransferWindow* tw) : previous(g_downloading_window) { g_downloading_window = tw; }
  ~DownloadingWindowScope() { g_downloading_window = previous; }
  TransferWindow* previous;
};

// The archive expansions each window's downloads started, by the window's
// stream key, and what the window does when they have all ended.
struct WindowExpansions {
  std::vector<std::shared_ptr<PostProcessingJob>> jobs;
  // Failures, reported in the window's step that ends the command, as they
  // were while expanding held that step.
  std::vector<std::function<void()>> reports;
  bool waiting = false;  // in GET_EXPANDING
  bool walk = false;     // the download was a file of a recursive get
  bool stopped = false;
};

std::map<UInt32, WindowExpansions>& Expansions() {
  static auto* expansions = new std::map<UInt32, WindowExpansions>;
  return *expansions;
}

void Report(const std::vector<std::function<void()>>& reports) {
  for (const auto& report : reports) report();
}

void ExpansionEnded(UInt32 key, const std::shared_ptr<PostProcessingJob>& job, std::function<void()> report) {
  auto found = Expansions().find(key);
  if (found == Expansions().end()) {
    if (report) report();
    return;
  }
  if (report) found->second.reports.push_back(std::move(report));
  std::vector<std::shared_ptr<PostProcessingJob>>& jobs = found->second.jobs;
  jobs.erase(std::remove(jobs.begin(), jobs.end(), job), jobs.end());
  if (!jobs.empty()) return;
  if (!found->second.waiting) {
    // The download that started them went no further: nothing waits.
    std::vector<std::function<void()>> reports = std::move(found->second.reports);
    Expansions().erase(found);
    Report(reports);
    return;
  }
  // The window's step goes on.
  if (TransferWindow* tw = find_window_by_key(key)) post_window_idle(tw);
}

// The post-processor the engine installs: the expansion runs off the main
// loop, and its failure is reported later under the handler and failure
// description current now (the window's, "could not be decoded").
OSStatus ExpandInBackground(const FSSpec& file) {
  const UInt32 key = g_downloading_window != nullptr ? g_downloading_window->stream_key : 0;
  CallbackErrorContext context;
  auto ended = std::make_shared<bool>(false);
  auto holder = std::make_shared<std::shared_ptr<PostProcessingJob>>();
  std::shared_ptr<PostProcessingJob> job = StartPostProcessing(
      file, [key, context, ended, holder](const FSSpec&, std::exception_ptr failure, bool) {
        *ended = true;
        std::function<void()> report;
        if (failure) report = [context, failure] { context.Run([&] { std::rethrow_exception(failure); }); };
        std::shared_ptr<PostProcessingJob> self = std::move(*holder);
        if (self)
          ExpansionEnded(key, self, std::move(report));
        else if (report)
          report();
      });
  if (!*ended && key != 0) {
    *holder = job;
    Expansions()[key].jobs.push_back(job);
  }
  return noErr;
}

bool Expanding(TransferWindow* tw) {
  auto found = Expansions().find(tw->stream_key);
  if (found != Expansions().end() && !found->second.jobs.empty()) {
    // The last expansion to end wakes the window.
    stop_polling(tw);
    return false;
  }
  WindowExpansions ended;
  if (found != Expansions().end()) {
    ended = std::move(found->second);
    Expansions().erase(found);
  }
  Report(ended.reports);
  if (ended.stopped) {
    report_conn_error(tw, kUserCancelled, nullptr, false, false);
    const std::string text = Localize("Expanding was stopped.", "Status: a Stop of an archive's expansion");
    transcript_printf("%s\n", text.c_str());
    if (tw->window) tw->window->ShowStatusText(text);
    if (ended.walk) abandon_walk(tw);
    advance_connection(tw, false);
    return false;
  }
  if (ended.walk) {
    set_conn_state(tw, RGET_START);
    return false;
  }
  CommandDone(tw);
  return false;
}

// Whether the window waits for expansions its download started; then it
// rests in GET_EXPANDING until they end.
bool WaitForExpansions(TransferWindow* tw, bool walk) {
  auto found = Expansions().find(tw->stream_key);
  if (found == Expansions().end() || found->second.jobs.empty()) return false;
  found->second.waiting = true;
  found->second.walk = walk;
  set_conn_state(tw, GET_EXPANDING);
  return true;
}

// What is left after the file is complete.
void Complete(TransferWindow* tw) {
  const SInt16 state = tw->quolt_state;
  DownloadStateHooks& hooks = download_state_hooks();
  Summary(tw, true);
  FSSpec file{};
  const OSErr have_file = dnld_get_fsspec(tw->dnld, &file);
  if (have_file == noErr && hooks.remove_resume_record) hooks.remove_resume_record(tw, file);
  dnld_finish(tw->dnld, false, true);
  if (state == RGET_RETRIEVING) {
    if (!WaitForExpansions(tw, true)) set_conn_state(tw, RGET_START);
    return;
  }
  if (state != EDIT_RETRIEVING) {
    if (!WaitForExpansions(tw, false)) CommandDone(tw);
    return;
  }
  OSErr result = have_file;
  if (result == noErr)
    result = hooks.open_downloaded_file ? hooks.open_downloaded_file(tw, file, tw->command_word) : kNoApplication;
  if (result != noErr) {
    report_conn_error(tw, result, nullptr, false, false);
    Log("opening downloaded file to edit", result, tw);
    advance_connection(tw, false);
    return;
  }
  if (!TakeNextName(tw)) {
    CommandDone(tw);
    return;
  }
  const bool media = (tw->command_word & kWordViewAsMedia) ||
                     ((tw->command_word & kWordViewByType) && is_media_name(tw->cur_name.name));
  set_conn_state(tw, tw->commands.running_command == CMD_VIEW && !media ? VIEW_FILE_START : EDIT_START);
}

// The server has no file of that name.
bool FileMissing(SInt16 code) {
  return code == kFTPErrorUnexpectedReply || code == kFTPErrorTransferFailed || code == kSFTPBadReply ||
         code == kSFTPNoSuchFile;
}

// Edit New File of a name the server does not have: the file is made here,
// empty, and its first save makes it on the server.
void EditNewFile(TransferWindow* tw) {
  end_interrupted_download(tw);
  RecordList* names = nullptr;
  new_item_list(&names);
  append_item(names, &tw->cur_name, nullptr);
  OSErr result = edit_new_files(tw, nullptr, names, tw->command_word);
  dispose_item_list(&names);
  if (result != noErr) {
    report_conn_error(tw, result, nullptr, false, false);
    Log("edit_new_files", result, tw);
    advance_connection(tw, false);
    return;
  }
  if (TakeNextName(tw))
    set_conn_state(tw, EDIT_START);
  else
    CommandDone(tw);
}

// The local file and its resume record go: what it holds is not a part of
// the server's file.
void DropPart(TransferWindow* tw) {
  if (tw->dnld == nullptr) return;
  FSSpec file{};
  const OSErr have_file = dnld_get_fsspec(tw->dnld, &file);
  if (dnld_start_over(tw->dnld) != noErr) return;
  dnld_finish(tw->dnld, true, false);
  DownloadStateHooks& hooks = download_state_hooks();
  if (have_file == noErr && hooks.remove_resume_record) hooks.remove_resume_record(tw, file);
  transcript_printf("The part of \"%s\" is dropped: the next try gets the whole file\n", tw->cur_name.name);
}

// part_dropped: the failure is the file's, not the connection's, and the
// local part is gone already.
void RetrieveFailed(TransferWindow* tw, SInt16 code, bool part_dropped = false) {
  Summary(tw, false);
  if (tw->quolt_state == EDIT_RETRIEVING && (tw->command_word & kWordEditNewFile) && FileMissing(code)) {
    EditNewFile(tw);
    return;
  }
  if (tw->quolt_state == RGET_RETRIEVING && WalkItemFailure(code)) {
    // One file of a tree: the connection is sound, the walk goes on, and its
    // end names what was left out.
    if (!part_dropped) end_interrupted_download(tw);
    Log("ftp_retrieve", code, tw);
    const char* reply = ReplyText(tw);
    const bool server_said = ItemFailure(code) || code == kFTPErrorTransferFailed;
    const std::string why = server_said && reply != nullptr && *reply != '\0'
                                ? std::string(reply)
                                : LookUpErrorMessage("Mac OS", code).Message();
    tw->skipped_items.push_back(std::string(tw->cur_name.name) + ": " + why);
    if (tw->skipped_status == 0) tw->skipped_status = code;
    transcript_printf("Left out of the download: %s\n", tw->skipped_items.back().c_str());
    set_conn_state(tw, RGET_START);
    return;
  }
  if (part_dropped || ItemFailure(code)) {
    if (!part_dropped) end_interrupted_download(tw);
    report_conn_error(tw, code, ReplyText(tw), false, false);
    Log("ftp_retrieve", code, tw);
    if (tw->quolt_state == RGET_RETRIEVING) {
      abandon_walk(tw);
      set_conn_state(tw, GETTING_WD);
    } else {
      advance_connection(tw, false);
    }
    return;
  }
  report_conn_error(tw, code, ReplyText(tw), false, false);
  Log("ftp_retrieve", code, tw);
  disconnect_window(tw, false, false);
}

}  // namespace

bool download_retrieving_step(TransferWindow* tw, UInt64 restart_offset) {
  DownloadingWindowScope downloading(tw);
  DownloadStateHooks& hooks = download_state_hooks();
  if (tw->dnld_waiting) {
    // The next step after the application comes forward goes on.
    if (hooks.application_in_background && hooks.application_in_background()) return false;
    tw->dnld_waiting = 0;
  }
  ensure_download_records(tw);
  std::vector<UInt8>& buffer = SizedBuffer(tw);
  // While the buffer comes back full more is waiting: it is read in the same
  // step, which the event loop's turn would cost more than the copying, but
  // never for longer than Stop and the status line can wait.
  const SInt16 state = tw->quolt_state;
  const auto until = std::chrono::steady_clock::now() + kRetrieveStepTime;
  for (;;) {
    UInt64 count = buffer.size();
    UInt64 total = 0;
    SInt64 date = 0;
    SInt16 result = tw->gftp->ftp_retrieve(tw->cur_name.name, tw->binary_xfer != 0, tw->macbin_xfer != 0, buffer.data(),
                                           restart_offset, &count, &total, &date, false);
    if (result != 0 && result != 1) {
      // A server that took the restart point and then sent the file from its
      // first byte: what was written behind the part is the file's start, not
      // its rest. The local file starts over, so that it is never left at the
      // file's size with the wrong bytes; the connection itself is sound.
      const bool restart_broken = restart_offset != 0 && !tw->gftp->resume_refusal().empty();
      if (restart_broken) DropPart(tw);
      RetrieveFailed(tw, result, restart_broken);
      return WalkGoesOn(tw);
    }
    // A resumed download whose file changed on the server gets the whole file.
    if (restart_offset != 0 && !tw->gftp->resume_refusal().empty() && !resume_start_over(tw)) return false;
    // The date comes with the first answer, often before any data: the
    // driver keeps it. The listed date stands in only while the server gave
    // none: it is less exact (often to the minute), and once it replaced the
    // server's date the saved state no longer matched the server's file, so a
    // resume started over from byte 0.
    if (date <= 0 && tw->dnld->server_mod_date <= 0) date = tw->cur_name.mod_date;
    if (total != 0) txstatus_set_total(tw->status, SInt64(total));
    txstatus_add_bytes(tw->status, SInt64(count));
    SInt16 driver = dnld_data(tw->dnld, buffer.data(), SInt32(count), date, result == 0);
    if (driver >= 0) tw->dnld_result = driver;
    switch (driver) {
      case 0:
      case 1: break;
      case kDownloadNeedsUser:
        if (connection_engine_hooks().completion_notice) connection_engine_hooks().completion_notice(tw);
        tw->dnld_waiting = 1;
        return false;
      case kDownloadMacHostEndedEarly:
      case kDownloadMacBinaryIIEndedEarly:
      case kDownloadBinHexCRC:
      case kDownloadMacBinaryIEndedEarly:
      case kDownloadAppleSingleEndedEarly:
        if (tw->quolt_state == RESTART_RETRIEVING) {
          DriverFailure(tw, driver);
        } else {
          NotInFormat(tw, driver);
        }
        return false;
      case kDownloadBinHexEndedEarly:
        if (!ContinueBinHex(tw)) DriverFailure(tw, driver);
        return false;
      case kUserCancelled: stop_current_operation(tw); return false;
      default: DriverFailure(tw, driver); return false;
    }
    if (result == 1 && count > 0 && tw->quolt_state != EDIT_RETRIEVING &&
        TickCount() - tw->save_tick >= kResumeSaveTicks && hooks.save_resume_record) {
      // Saved: again in a minute; not saved: try again in a second.
      tw->save_tick = hooks.save_resume_record(tw, true) ? TickCount() : TickCount() - kResumeSaveTicks + 60;
    }
    if (result == 0) {
      Complete(tw);
      return WalkGoesOn(tw);
    }
    if (result != 1 || count != buffer.size() || tw->quolt_state != state || std::chrono::steady_clock::now() >= until)
      return false;
  }
}

namespace {

bool Retrieving(TransferWindow* tw) { return download_retrieving_step(tw, 0); }

// GET_CANCELING, EDIT_CANCELING, RGET_CANCELING: the transfer is aborted and
// the partial file dropped, then the download starts again.
bool Canceling(TransferWindow* tw) {
  Summary(tw, false);
  SInt16 status = tw->gftp->abort();
  if (status == kProtocolWaiting) return false;
  if (status != 0) {
    report_conn_error(tw, status, ReplyText(tw), false, false);
    Log("abort", status, tw);
    disconnect_window(tw, false, false);
    return false;
  }
  dnld_finish(tw->dnld, true, false);
  switch (tw->quolt_state) {
    case EDIT_CANCELING: set_conn_state(tw, EDIT_START_RETRY); break;
    case RGET_CANCELING: set_conn_state(tw, RGET_FILE_START_RETRY); break;
    default: set_conn_state(tw, GET_NO_CHNG_DIR_RETRY); break;
  }
  return false;
}

bool AskingFolder(TransferWindow* tw) {
  stop_polling(tw);
  return false;
}

// ---- Views ----

void DropViewWindow(TransferWindow* tw) { tw->reply_window.reset(); }

void AppendViewText(TransferWindow* tw, const std::string& text) {
  DownloadStateHooks& hooks = download_state_hooks();
  if (hooks.append_text && tw->reply_window && !text.empty()) hooks.append_text(*tw->reply_window, text);
}

void ShowViewFromStart(TransferWindow* tw) {
  DownloadStateHooks& hooks = download_state_hooks();
  if (hooks.show_text_from_start && tw->reply_window) hooks.show_text_from_start(*tw->reply_window);
}

// VIEW_FILE_START: the file as text in a new window.
bool ViewStart(TransferWindow* tw) {
  if ((tw->command_word & kWordViewAsMedia) ||
      ((tw->command_word & kWordViewByType) && is_media_name(tw->cur_name.name))) {
    set_conn_state(tw, EDIT_START);
    return false;
  }
  tw->binary_xfer = 0;
  tw->macbin_xfer = 0;
  std::optional<WindowRef> window;
  StartCommandHooks& start = start_command_hooks();
  try {
    if (start.make_listing_window) window = start.make_listing_window(tw, tw->cur_name.name);
  } catch (...) {
    LogCurrentException();
  }
  if (!window) {
    report_conn_error(tw, memFullErr, nullptr, false, false);
    stop_current_operation(tw);
    return false;
  }
  tw->reply_window = window;
  ensure_download_records(tw);
  txstatus_start(tw->status, tw->cur_name.name, 0);
  txstatus_set_format(tw->status, kFormatText);
  tw->dnld_waiting = 0;
  tw->text_carry_cr = 0;
  set_conn_state(tw, VIEW_FILE_RETRIEVING);
  txstatus_set_state(tw->status, tw->quolt_state);
  return false;
}

void ViewFailed(TransferWindow* tw, SInt16 code) {
  Summary(tw, false);
  DropViewWindow(tw);
  report_conn_error(tw, code, ReplyText(tw), false, false);
  Log("ftp_retrieve", code, tw);
  if (ItemFailure(code))
    advance_connection(tw, false);
  else
    disconnect_window(tw, false, false);
}

// VIEW_FILE_RETRIEVING: line ends become CR, a CR LF pair one CR even when
// the two arrive in different chunks.
bool ViewRetrieving(TransferWindow* tw) {
  // The held-back CR goes in front of the room, never into it: a room
  // smaller than the object's block would never be filled.
  std::vector<UInt8>& whole = SizedBuffer(tw, 1);
  const size_t carried = tw->text_carry_cr ? 1 : 0;
  UInt8* const buffer = whole.data() + 1 - carried;
  UInt64 count = whole.size() - 1;
  UInt64 total = 0;
  SInt64 date = 0;
  SInt16 result =
      tw->gftp->ftp_retrieve(tw->cur_name.name, false, false, whole.data() + 1, 0, &count, &total, &date, false);
  if (result != 0 && result != 1) {
    ViewFailed(tw, result);
    return false;
  }
  if (total != 0) txstatus_set_total(tw->status, SInt64(total));
  txstatus_add_bytes(tw->status, SInt64(count));
  if (count > 0 || result == 0) {
    if (carried) buffer[0] = '\r';
    tw->text_carry_cr = 0;
    const size_t length = carried + size_t(count);
    std::string text;
    text.reserve(length);
    for (size_t i = 0; i < length; ++i) {
      UInt8 c = buffer[i];
      if (c == '\r') {
        if (i + 1 < length && buffer[i + 1] == '\n')
          ++i;
        else if (i + 1 == length && result == 1) {
          // The LF of the pair may start the next chunk; the last chunk
          // keeps its final CR.
          tw->text_carry_cr = 1;
          break;
        }
        text.push_back('\r');
      } else if (c == '\n') {
        text.push_back('\r');
      } else {
        text.push_back(char(c));
      }
    }
    AppendViewText(tw, text);
  }
  if (result == 1) return false;
  Summary(tw, true);
  ShowViewFromStart(tw);
  DropViewWindow(tw);
  if (TakeNextName(tw))
    set_conn_state(tw, VIEW_FILE_START);
  else
    CommandDone(tw);
  return false;
}

// VIEW_GETTING_LIST: the long listing into its window.
bool ViewGettingList(TransferWindow* tw) {
  const UInt32 until = TickCount() + kListingTicks;
  SInt16 status;
  for (;;) {
    std::optional<std::string> chunk;
    status = tw->gftp->list_read(tw->cur_name.name, &chunk);
    if (chunk) {
      for (char& c : *chunk)
        if (c == '\n') c = '\r';
      AppendViewText(tw, *chunk);
    }
    if (status != kProtocolWaiting || !chunk || SInt32(TickCount() - until) >= 0) break;
  }
  if (status == kProtocolWaiting) return false;
  if (status == 0) {
    // A script that named a file for the listing gets it there.
    const OSErr saved = answer_list_event(tw);
    if (saved != noErr) {
      report_conn_error(tw, saved, ReplyText(tw), false, false);
      Log("save_list()", saved, tw);
    }
    ShowViewFromStart(tw);
    DropViewWindow(tw);
    CommandDone(tw);
    return false;
  }
  DropViewWindow(tw);
  report_conn_error(tw, status, ReplyText(tw), false, false);
  Log("ftp_verbose_list", status, tw);
  advance_connection(tw, false);
  return false;
}

}  // namespace

bool end_interrupted_download(TransferWindow* tw) {
  Summary(tw, false);
  const SInt16 state = tw->quolt_state == ABORTING ? tw->prev_state : tw->quolt_state;
  if (tw->dnld == nullptr || !IsDownloadRunningState(state)) return false;
  DownloadStateHooks& hooks = download_state_hooks();
  bool saved = false;
  if (!IsEditState(state) && hooks.save_resume_record) {
    try {
      saved = hooks.save_resume_record(tw, false);
    } catch (...) {
      LogCurrentException();
    }
  }
  dnld_finish(tw->dnld, !saved, false);
  return saved;
}

void ensure_download_records(TransferWindow* tw) {
  if (tw->status == nullptr) {
    tw->status = new txstatus_rec;
    txstatus_init(tw->status, tw->quolt_state, nullptr);
  }
  if (tw->dnld == nullptr) tw->dnld = new dnld_rec;
}

void stop_window_expansions(TransferWindow* tw) {
  auto found = Expansions().find(tw->stream_key);
  if (found == Expansions().end()) return;
  found->second.stopped = true;
  // Copied: a job that ends at once leaves the list.
  std::vector<std::shared_ptr<PostProcessingJob>> jobs = found->second.jobs;
  for (const auto& job : jobs) CancelPostProcessing(job);
}

void dispose_download_records(TransferWindow* tw) {
  stop_window_expansions(tw);
  Expansions().erase(tw->stream_key);
  if (tw->dnld != nullptr) {
    dnld_finish(tw->dnld, true, false);
    delete tw->dnld;
    tw->dnld = nullptr;
  }
  if (tw->status != nullptr) {
    txstatus_dispose(tw->status);
    delete tw->status;
    tw->status = nullptr;
  }
}

UInt32 retrieve_buffer_size(SInt64 n) {
  constexpr SInt64 kLeast = 4096, kMost = 4194304;
  if (n < kLeast) return UInt32(kLeast);
  SInt64 size = (n + 511) / 512 * 512;
  return UInt32(size > kMost ? kMost : size);
}

UInt32 download_buffer_size(SInt64 preference) {
  // Each step costs a turn of the event loop, whose poll over every
  // descriptor took more time than the copying at 128 KiB a step.
  constexpr SInt64 kLeastDownloadBuffer = 1048576;
  return retrieve_buffer_size(std::max(preference, kLeastDownloadBuffer));
}

DownloadStateHooks& download_state_hooks() {
  static DownloadStateHooks hooks;
  return hooks;
}

void install_download_states() {
  SetStateHandler(GET_NO_CHNG_DIR, WithProtocolObject<StartingGet>);
  SetStateHandler(GET_NO_CHNG_DIR_RETRY, WithProtocolObject<StartingGet>);
  SetStateHandler(GET_NO_CHNG_DIR_ASK_FOLDER, AskingFolder);
  SetStateHandler(EDIT_START, WithProtocolObject<StartingEdit>);
  SetStateHandler(EDIT_START_RETRY, WithProtocolObject<StartingEdit>);
  SetStateHandler(GET_RETRIEVING, WithProtocolObject<Retrieving>);
  SetStateHandler(EDIT_RETRIEVING, WithProtocolObject<Retrieving>);
  SetStateHandler(GET_CANCELING, WithProtocolObject<Canceling>);
  SetStateHandler(EDIT_CANCELING, WithProtocolObject<Canceling>);
  SetStateHandler(VIEW_FILE_START, WithProtocolObject<ViewStart>);
  SetStateHandler(VIEW_FILE_RETRIEVING, WithProtocolObject<ViewRetrieving>);
  SetStateHandler(VIEW_GETTING_LIST, WithProtocolObject<ViewGettingList>);
  // The file steps of a recursive get.
  SetStateHandler(RGET_FILE_START, WithProtocolObject<StartingGet>);
  SetStateHandler(RGET_FILE_START_RETRY, WithProtocolObject<StartingGet>);
  SetStateHandler(RGET_RETRIEVING, WithProtocolObject<Retrieving>);
  SetStateHandler(RGET_CANCELING, WithProtocolObject<Canceling>);
  SetStateHandler(GET_EXPANDING, Expanding);
  connection_engine_hooks().remember_interrupted_download = end_interrupted_download;
  // Every finished download goes on from the transfer layer to opening or
  // expanding here: that layer knows nothing of the engine.
  DownloadHooks transfer_hooks = SetDownloadHooks({});
  transfer_hooks.downloaded = [](const FSSpec& file, const std::string& name, bool auto_decode, bool open_after) {
    open_downloaded_file(file, name.empty() ? nullptr : name.c_str(), auto_decode, open_after);
  };
  // The failure that follows is shown in front.
  transfer_hooks.bring_forward = [] { bring_window_forward(nullptr); };
  SetDownloadHooks(std::move(transfer_hooks));
  SetDownloadPostProcessor(ExpandInBackground);
  // Expansions still running when the program quits are cancelled, leaving
  // nothing half-expanded, before it goes.
  add_quit_cleanup(StopPostProcessing);
}
