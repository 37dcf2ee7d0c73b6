#include "transfer/Download.h"

#include "core/Assertions.h"
#include "core/ErrorHandling.h"
#include "core/StringUtilities.h"
#include "core/Transcript.h"
#include "files/FileRef.h"
#include "files/FilesAndForks.h"
#include "files/types/FileTypes.h"
#include "files/types/TypeRegistry.h"
#include "platform/CoreFoundation/CFRunLoop.h"
#include "prefs/Preferences.h"
#include "remote/ServerFileNames.h"
#include "transfer/FormatCodes.h"
#include "transfer/TransferStatus.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

DownloadHooks& Hooks() {
  static DownloadHooks hooks;
  return hooks;
}

bool DecodedAutomatically(LazyType& type) {
  try {
    return type.Resolve().GetAutoDecode();
  } catch (const std::exception&) {
    return false;
  }
}

bool BinHexDecodedAutomatically() { return DecodedAutomatically(WellKnownTypes().binhex); }

constexpr SInt64 kWriteBackStretch = SInt64(8) << 20;

bool HasName(const FSSpec& spec) { return spec.name[0] != 0; }

// Finished files whose data the disk has been asked to write but not yet
// made to keep. Waiting for the disk once per file took longer than a small
// file's whole transfer; the wait is made once for a batch instead: when the
// batch is full or half a second old, before resume records are written,
// when a command ends, and at quit.
constexpr size_t kMostUnflushedFiles = 256;
constexpr CFTimeInterval kUnflushedDelay = 0.5;
constexpr CFTimeInterval kNever = 1.0e10;

// The batches wait for the disk on a thread of their own: a gigabyte's last
// stretch takes a quarter of a second, which the window must not freeze
// for. The thread only calls fsync and notes failures; the main thread
// reports them and waits for it where a promise rests on the files (a
// resume record written, quit).
class FileSyncs {
 public:
  void Start(std::vector<std::string> paths) {
    std::lock_guard<std::mutex> lock(mutex_);
    batches_.push_back(std::move(paths));
    ++started_;
    if (!thread_.joinable()) thread_ = std::thread([this] { Work(); });
    wake_.notify_one();
  }

  // Waits for every batch started so far.
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    const UInt64 wanted = started_;
    done_.wait(lock, [&] { return finished_ >= wanted; });
  }

  // The files the disk failed to keep, with the errno of each.
  std::vector<std::pair<std::string, int>> TakeFailures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(failures_, {});
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !batches_.empty(); });
      std::vector<std::string> paths = std::move(batches_.front());
      batches_.pop_front();
      lock.unlock();
      std::vector<std::pair<std::string, int>> failed;
      // The first wait commits the file system's journal for the whole
      // batch; the files after it mostly have nothing left to write.
      for (const std::string& path : paths) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;  // moved or deleted since: nothing of it to keep here
        if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
          failed.emplace_back(path, errno);
        ::close(fd);
      }
      lock.lock();
      failures_.insert(failures_.end(), failed.begin(), failed.end());
      ++finished_;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<std::vector<std::string>> batches_;
  UInt64 started_ = 0;
  UInt64 finished_ = 0;
  std::vector<std::pair<std::string, int>> failures_;
  std::thread thread_;
};

FileSyncs& TheFileSyncs() {
  // Kept for the life of the process: quit waits for it, then it only waits.
  static auto* syncs = new FileSyncs;
  return *syncs;
}

// A file the disk failed to keep is told in the transcript, by the main
// thread.
void ReportSyncFailures() {
  for (const auto& [path, error] : TheFileSyncs().TakeFailures())
    transcript_printf("download: the disk did not keep \"%s\": %s\n", path.c_str(), std::strerror(error));
}

std::vector<std::string>& UnflushedFiles() {
  static auto* paths = new std::vector<std::string>;
  return *paths;
}

CFRunLoopTimerRef UnflushedTimer() {
  static CFRunLoopTimerRef timer = [] {
    CFRunLoopTimerRef made = CFRunLoopTimerCreate(
        nullptr, CFAbsoluteTimeGetCurrent() + kNever, kNever, 0, 0,
        [](CFRunLoopTimerRef, void*) { dnld_start_flushing_finished_files(); }, nullptr);
    CFRunLoopAddTimer(CFRunLoopGetMain(), made, kCFRunLoopCommonModes);
    return made;
  }();
  return timer;
}

// The file joins the batch that is made to reach the disk. Nothing of it is
// opened here: the write-back thread does all of that, so that a small
// file's end costs the window no more than its name.
void FlushFile(const FSSpec& spec) {
  FSRef ref;
  if (FSpMakeFSRef(&spec, &ref) != noErr) return;
  std::vector<std::string>& unflushed = UnflushedFiles();
  unflushed.push_back(ref.path);
  if (unflushed.size() >= kMostUnflushedFiles)
    dnld_start_flushing_finished_files();
  else if (unflushed.size() == 1)
    CFRunLoopTimerSetNextFireDate(UnflushedTimer(), CFAbsoluteTimeGetCurrent() + kUnflushedDelay);
}

bool FileExists(const FSSpec& spec) {
  FInfo info;
  return FSpGetFInfo(&spec, &info) == noErr;
}

void HandOn(const FSSpec& spec, const std::string& name, bool auto_decode, bool open_after) {
  if (Hooks().downloaded) Hooks().downloaded(spec, name, auto_decode, open_after);
}

// The decoder of the download's format.
SInt16 Decode(dnld_rec* record, const UInt8* bytes, SInt32 count, bool last) {
  switch (record->format) {
    case kFormatText:
    case kFormatText2:
    case kFormatBinHex: return text_dnld(record, bytes, count, last);
    case kFormatMacBinaryIII:
    case kFormatMacBinaryI:
    case kFormatMacBinaryII: return mac_binary_dnld(record, bytes, count, last);
    case kFormatAppleSingle: return appsingle_dnld(record, bytes, count);
    case kFormatMacHost: return mac_host_dnld(record, bytes, count);
    default: return binary_dnld(record, bytes, count, last);
  }
}

// The format the first bytes announce; whole: they are all the stream has.
SInt16 DetectFormat(const dnld_rec* record, bool whole) {
  if (record->auto_decode && record->binary) {
    const UInt8* header = record->header;
    const size_t held = size_t(record->header_len);
    WellKnownTypeHandles& types = WellKnownTypes();
    if (is_machost_header(header, held) && DecodedAutomatically(types.machost)) return kFormatMacHost;
    if (is_applesingle_header(header, held) && DecodedAutomatically(types.applesingle)) return kFormatAppleSingle;
    if (held == kDownloadHeaderSize && DecodedAutomatically(types.macbinary)) {
      if (is_macbinary3_header(header, held, whole)) return kFormatMacBinaryIII;
      if (is_macbinary_header(header, held, whole)) return kFormatMacBinaryII;
    }
  }
  return record->binary ? kFormatBinary : kFormatText;
}

// A file that says nothing of what it is opens with the application its
// kind prefers: when the desktop would open it with another one, or with
// none, the file is bound to the preferred one (its binding override, kept
// in its sidecar, which the program's Launch Services honour when opening it).
// Whether the file was changed.
bool BindToPreferredApplication(const FSSpec& spec, const char* name) {
  AbstractType type = TypeForFilename(name, WellKnownTypes().data);
  std::optional<ApplicationRef> preferred = type.GetPreferredApplication();
  if (!preferred) return false;
  // An application whose file is gone cannot be bound to.
  std::optional<Utilities::FileRef> wanted = preferred->GetFileRefIfExists();
  if (!wanted) return false;
  Utilities::FileRef file(spec, false);
  std::optional<Utilities::FileRef> current = file.GetApplication(kLSRolesAll);
  if (current && *current == *wanted) return false;
  file.SetBindingOverride(*preferred);
  // An application that does not describe its documents knows them by type.
  if (!preferred->GetInfoDictionary()) file.SetCreatorAndType(file.GetCreator(), type.GetFileType());
  return true;
}

}  // namespace

DownloadHooks SetDownloadHooks(DownloadHooks hooks) { return std::exchange(Hooks(), std::move(hooks)); }

void dnld_start_flushing_finished_files() {
  ReportSyncFailures();
  std::vector<std::string> paths;
  paths.swap(UnflushedFiles());
  if (paths.empty()) return;
  CFRunLoopTimerSetNextFireDate(UnflushedTimer(), CFAbsoluteTimeGetCurrent() + kNever);
  TheFileSyncs().Start(std::move(paths));
}

void dnld_flush_finished_files() {
  dnld_start_flushing_finished_files();
  TheFileSyncs().Wait();
  ReportSyncFailures();
}

void dnld_clear(dnld_rec* record) { *record = dnld_rec(); }

void dnld_init(dnld_rec* record, const char* name, txstatus_rec* status, bool binary, bool binhex_only, bool replace,
               SInt16 vref, SInt32 dirid, SInt32 server_kind, bool open_after, bool auto_decode) {
  // dnld_finish released what the previous download owned.
  delete record->pending;
  delete record->binhex_bytes;
  *record = dnld_rec();
  record->first_block = 1;
  copyCStringBounded(record->name, name != nullptr ? name : "", sizeof record->name);
  record->status = status;
  record->binary = binary ? 1 : 0;
  record->pending = new std::string;
  record->binhex_bytes = new std::string;
  const bool binhex_decoded = BinHexDecodedAutomatically() && auto_decode;
  record->binhex_as_text = binhex_decoded ? 0 : 1;
  record->binhex_only = binhex_only && binhex_decoded ? 1 : 0;
  record->folder_vref = vref;
  record->folder_dirid = dirid;
  record->have_folder = vref != 0 && dirid != 0 ? 1 : 0;
  record->server_kind = SInt16(server_kind);
  record->replace = replace ? 1 : 0;
  record->open_after = open_after ? 1 : 0;
  record->auto_decode = auto_decode ? 1 : 0;
}

SInt16 dnld_data(dnld_rec* record, const UInt8* bytes, SInt32 count, SInt64 remote_date, bool last) {
  if (count < 0 || (count > 0 && bytes == nullptr)) return paramErr;
  record->bytes_received += count;
  // A date the server could not give arrives as 0 or negative.
  if (remote_date > 0) record->server_mod_date = remote_date;
  if (count == 0 && !last) return 0;

  SInt16 result = 0;
  if (record->first_block) {
    const size_t room = kDownloadHeaderSize - size_t(record->header_len);
    const size_t take = std::min(room, size_t(count));
    if (take > 0) std::memcpy(record->header + record->header_len, bytes, take);
    record->header_len += SInt32(take);
    if (size_t(record->header_len) < kDownloadHeaderSize && !last) return 0;
    record->format = DetectFormat(record, last && size_t(count) == take);
    if (record->status != nullptr) txstatus_set_format(record->status, record->format);
    record->first_block = 0;
    // The header goes to the decoder together with the rest of this block,
    // so that no decoder ever sees the stream cut at the 128th byte.
    std::string first(reinterpret_cast<const char*>(record->header), size_t(record->header_len));
    if (size_t(count) > take) first.append(reinterpret_cast<const char*>(bytes) + take, size_t(count) - take);
    record->decoder_told_last = last ? 1 : 0;
    result = Decode(record, reinterpret_cast<const UInt8*>(first.data()), SInt32(first.size()), last);
  } else if (count > 0 || (last && !record->decoder_told_last)) {
    record->decoder_told_last = last ? 1 : 0;
    result = Decode(record, bytes, count, last);
  }

  if (last && result >= 0) {
    if (result == 1) {
      switch (record->format) {
        case kFormatMacBinaryIII: return kDownloadMacBinaryIIIEndedEarly;
        case kFormatBinHex: return kDownloadBinHexEndedEarly;
        case kFormatAppleSingle: return kDownloadAppleSingleEndedEarly;
        case kFormatMacHost: return kDownloadMacHostEndedEarly;
        case kFormatMacBinaryI: return kDownloadMacBinaryIEndedEarly;
        case kFormatMacBinaryII: return kDownloadMacBinaryIIEndedEarly;
        default: return 1;
      }
    }
    if (record->format == kFormatBinHex && (record->file_in_progress || binhex_incomplete(record)))
      return kDownloadBinHexEndedEarly;
    if (record->bytes_written == 0 && !record->have_folder)
      return record->binhex_only ? kDownloadNothingBinHexOnly : kDownloadNothingWritten;
  }
  return result;
}

namespace {

// The status names the folder the download is saved in.
void NoteSavedIn(dnld_rec* record) {
  if (record->status == nullptr) return;
  try {
    txstatus_set_saved_in(record->status,
                          Utilities::FileRef(record->folder_vref, record->folder_dirid, false).GetPath());
  } catch (const std::exception&) {
    txstatus_set_saved_in(record->status, std::string());
  }
}

}  // namespace

OSErr dnld_create_output(dnld_rec* record, const char* function) {
  if (!record->have_folder) {
    if (Hooks().bring_forward) Hooks().bring_forward();
    ThrowAssertionError("false", "Download.cpp", function, __LINE__);
  }
  // Whatever the server calls the item, the file lands in the folder under a
  // name the disk can hold; creation never follows an existing link.
  const std::string local = serverNameToLocalName(record->name, record->server_kind);
  // Made without the partial marks: a plain file that comes whole needs no
  // side file for them; the resume records mark the file when they keep it.
  std::string numbered;
  OSErr status = createFileUnicode(record->folder_vref, record->folder_dirid, local.c_str(), 0, 0, record->replace != 0,
                                   &record->out_spec, &numbered);
  if (status != noErr) {
    record->out_spec.name[0] = 0;
    return status;
  }
  // A file of the name was there and stays: the status names the numbered copy.
  if (record->status != nullptr && !numbered.empty()) txstatus_set_saved_as(record->status, numbered);
  NoteSavedIn(record);
  status = openFork(&record->out_spec, false, fsWrPerm, &record->out_ref);
  if (status != noErr) {
    record->out_ref = 0;
    return status;
  }
  record->out_fork_is_data = 1;
  record->out_buf_len = 0;
  return noErr;
}

OSErr dnld_create_named(dnld_rec* record, const std::string& name, const char* function, FSSpec* spec) {
  if (!record->have_folder) {
    if (Hooks().bring_forward) Hooks().bring_forward();
    ThrowAssertionError("false", "Download.cpp", function, __LINE__);
  }
  // A header's name is as foreign as a server's.
  const std::string local = localNameFromOutside(name.empty() ? std::string("untitled") : name);
  OSErr status = createFileUnicode(record->folder_vref, record->folder_dirid, local.c_str(), kPartialFileCreator,
                                   kPartialFileType, record->replace != 0, spec);
  // "." and ".." and the sidecars' own names are not file names here.
  if (status == bdNamErr)
    status = createFileUnicode(record->folder_vref, record->folder_dirid, ("_" + local).c_str(), kPartialFileCreator,
                               kPartialFileType, record->replace != 0, spec);
  if (status != noErr)
    spec->name[0] = 0;
  else
    NoteSavedIn(record);
  return status;
}

void dnld_hand_on(const FSSpec& spec, const std::string& name, bool auto_decode, bool open_after) {
  FlushFile(spec);
  HandOn(spec, name, auto_decode, open_after);
}

OSErr dnld_write_out(dnld_rec* record, const UInt8* bytes, size_t count, bool flush) {
  ByteCount taken = count;
  OSErr status = bufferedForkWrite(record->out_ref, &record->out_buf_len, record->out_buf, &taken, bytes, flush);
  if (status != noErr) return status;
  const SInt64 before = record->bytes_written;
  record->bytes_written += SInt64(count);
  // Each whole stretch of a large file starts for the disk while the rest
  // still comes: the flush once the file is whole then has little left to
  // write, instead of the whole file at once.
  // The disk's failure to write an earlier stretch fails the download here.
  if (record->bytes_written / kWriteBackStretch != before / kWriteBackStretch)
    return QuoltStartForkWriteBack(record->out_ref,
                                   (record->bytes_written / kWriteBackStretch - 1) * kWriteBackStretch,
                                   kWriteBackStretch);
  return noErr;
}

SInt16 binary_dnld(dnld_rec* record, const UInt8* bytes, SInt32 count, bool last) {
  if (record->out_ref == 0) {
    // An empty ending without a folder writes nothing; dnld_data reports it.
    if (!record->have_folder && count == 0) return 0;
    OSErr status = dnld_create_output(record, "binary_dnld");
    if (status != noErr) return status;
    record->final_type = kTypeNotKnown;
    record->final_creator = kPartialFileCreator;
  }
  OSErr status = dnld_write_out(record, bytes, size_t(count), last);
  if (status != noErr || !last) return status;
  status = closeFork(record->out_ref);
  record->out_ref = 0;
  record->out_buf_len = 0;
  if (status != noErr) return status;
  dnld_finish_plain_file(record);
  return noErr;
}

void dnld_finish_plain_file(dnld_rec* record) {
  const FSSpec spec = record->out_spec;
  FInfo info;
  if (FSpGetFInfo(&spec, &info) == noErr) {
    bool write_info = true;
    if (record->final_type == kTypeNotKnown && record->final_creator == kPartialFileCreator) {
      // Nothing says what the file is: its name decides which application
      // opens it, and no type or creator of its own is kept.
      info.fdType = 0;
      info.fdCreator = 0;
      info.fdFlags &= 0xFCFE;
      FSpSetFInfo(&spec, &info);
      bool bound = true;
      try {
        bound = BindToPreferredApplication(spec, record->name);
      } catch (...) {
        // The file is whole; a binding that could not be made leaves it to
        // the desktop's choice, and the download is finished all the same.
        LogCurrentException();
        transcript_printf("download: \"%s\" is not bound to its kind's application\n", record->name);
      }
      // Most files have no application of their own: their information is
      // final already, and is not read and written again.
      if (bound)
        FSpGetFInfo(&spec, &info);
      else
        write_info = false;
    } else {
      info.fdType = record->final_type;
      info.fdCreator = record->final_creator;
    }
    if (write_info) {
      info.fdFlags &= 0xFCFE;
      FSpSetFInfo(&spec, &info);
    }
  }
  if (record->server_mod_date > 0 && !DontPreserveDates.Get())
    setCreationAndModificationDate(&spec, record->server_mod_date);
  notifyFolderChanged(spec.vRefNum, spec.parID);
  FlushFile(spec);
  HandOn(spec, record->name, record->auto_decode != 0, record->open_after != 0);
}

void dnld_hand_on_decoded(dnld_rec* record, const FSSpec& file) {
  notifyFolderChanged(file.vRefNum, file.parID);
  FlushFile(file);
  HandOn(file, std::string(), record->auto_decode != 0, false);
}

void dnld_finish(dnld_rec* record, bool abandon, bool completed) {
  if (record->out_ref != 0) {
    ByteCount none = 0;
    bufferedForkWrite(record->out_ref, &record->out_buf_len, record->out_buf, &none, nullptr, true);
    closeFork(record->out_ref);
    record->out_ref = 0;
    record->out_buf_len = 0;
    if (abandon) {
      FSpDelete(&record->out_spec);
    } else if (completed && (record->format == kFormatBinary || record->format == kFormatText ||
                             record->format == kFormatText2 || record->format == kFormatBinHex)) {
      // The finishing hands the file on itself.
      dnld_finish_plain_file(record);
      completed = false;
    }
    notifyFolderChanged(record->out_spec.vRefNum, record->out_spec.parID);
    FlushFile(record->out_spec);
    if (completed && FileExists(record->out_spec))
      HandOn(record->out_spec, record->name, record->auto_decode != 0, record->open_after != 0);
  } else if (abandon && HasName(record->out_spec) && record->file_in_progress) {
    FSpDelete(&record->out_spec);
  }
  if (record->binhex_ref != 0) {
    ByteCount none = 0;
    bufferedForkWrite(record->binhex_ref, &record->binhex_buf_len, record->binhex_buf, &none, nullptr, true);
    closeFork(record->binhex_ref);
    record->binhex_ref = 0;
    record->binhex_buf_len = 0;
    if (abandon) FSpDelete(&record->binhex_spec);
    notifyFolderChanged(record->binhex_spec.vRefNum, record->binhex_spec.parID);
    FlushFile(record->binhex_spec);
    if (completed && !abandon && FileExists(record->binhex_spec))
      HandOn(record->binhex_spec, std::string(), record->auto_decode != 0, false);
  } else if (abandon && HasName(record->binhex_spec) && record->file_in_progress && record->format == kFormatBinHex) {
    // Cut between its forks.
    FSpDelete(&record->binhex_spec);
  }
  delete record->pending;
  record->pending = nullptr;
  delete record->binhex_bytes;
  record->binhex_bytes = nullptr;
  record->out_spec.name[0] = 0;
  record->binhex_spec.name[0] = 0;
}

void dnld_abandon(dnld_rec* record) { dnld_finish(record, true, false); }

SInt16 dnld_get_fsspec(const dnld_rec* record, FSSpec* spec) {
  if (HasName(record->out_spec)) {
    *spec = record->out_spec;
    return noErr;
  }
  if (HasName(record->binhex_spec)) {
    *spec = record->binhex_spec;
    return noErr;
  }
  return paramErr;
}
