/*
 * Restarts interrupted downloads and keeps the list window in step with the stored resume records.
 * A restart checks the partial file, rebuilds the remote item from the record's URL and hands
 * CMD_RESUME_GET to the command layer; the document path wraps this and turns exceptions into a
 * status. install_resume_downloads wraps the engine's save and remove hooks, so it must run after
 * they are set: an empty hook is left alone. A change seen there arms one shared timer, which
 * refills the list and updates the transfer windows' icons.
 */
#include "windows/items/ResumeDownloads.h"

#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "core/StringUtilities.h"
#include "core/TextEncodings.h"
#include "engine/Commands.h"
#include "engine/DownloadStates.h"
#include "engine/ResumeRecording.h"
#include "net/ItemRecords.h"
#include "platform/CoreFoundation/CFRunLoop.h"
#include "platform/MemoryManager/MacMemory.h"
#include "remote/RemoteItemSpec.h"
#include "windows/items/ResumeTransferWindow.h"
#include "windows/transfer/TransferWindowModule.h"

#include <algorithm>

namespace {

RemoteItemSpec ParsedURL(const ResumeRecord& record) {
  std::optional<RemoteItemSpec> spec = RemoteItemSpec::TryParseURL(record.url, MakeEncodingList(kCFStringEncodingUTF8));
  if (!spec) ThrowWithReport(OSError(paramErr));
  return *spec;
}

// After the engine saved or removed records: the window lists what is there
// now, and the transfer windows' icons follow. A Get of many files saves a
// record for each, so the refresh waits a quarter second and then shows the
// whole batch at once.
constexpr CFTimeInterval kRefreshDelay = 0.25;
// About 317 years in seconds, so the timer idles until RecordsChanged moves its fire date. It is
// also the interval: a repeating timer stays valid after firing, while a one-shot timer would be
// invalidated and could not be armed again.
constexpr CFTimeInterval kNever = 1.0e10;
bool g_refresh_pending = false;

void RefreshFired(CFRunLoopTimerRef /*timer*/, void* /*info*/) {
  // Cleared before the refill, so that a change arriving during the refresh schedules another one.
  g_refresh_pending = false;
  refill_resume_list_if_open();
  for_each_transfer_window_security_icon();
}

void RecordsChanged() {
  static CFRunLoopTimerRef timer = [] {
    CFRunLoopTimerRef made =
        CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + kNever, kNever, 0, 0, RefreshFired, nullptr);
    CFRunLoopAddTimer(CFRunLoopGetMain(), made, kCFRunLoopCommonModes);
    return made;
  }();
  // The first change fixes the deadline and later ones do not push it back: changes at 0, 0.1 and
  // 0.2 seconds give one refresh at 0.25.
  if (g_refresh_pending) return;
  g_refresh_pending = true;
  CFRunLoopTimerSetNextFireDate(timer, CFAbsoluteTimeGetCurrent() + kRefreshDelay);
}

}  // namespace

void resume_download_record(ResumeRecord* record, const AppleEvent* event, AppleEvent* reply) {
  FInfo info{};
  OSErr status = FSpGetFInfo(&record->partial, &info);
  if (status == fnfErr) ThrowWithReport(OSError(kResumePartialMissingErr));
  if (status != noErr) ThrowWithReport(OSError(status));

  RemoteItemSpec spec = ParsedURL(*record);
  item_rec item;
  init_item(&item);
  item.conn_kind = record->connection_kind;
  item.protect = record->encrypted;
  item.code = kItemFile;
  copyCStringBounded(item.name, spec.GetName().c_str(), sizeof item.name);

  RecordList* names = nullptr;
  new_item_list(&names);
  Handle files = nullptr;
  status = PtrToHand(&record->partial, &files, sizeof record->partial);
  if (status == noErr) {
    append_item(names, &item, nullptr);
    // The command takes the folder's URL and finds the item's name in the list; an item without a
    // parent passes its own URL.
    std::optional<RemoteItemSpec> parent = spec.GetParentSpec();
    const std::string url = (parent ? *parent : spec).GetURL(kCFStringEncodingUTF8, true, false);
    status = issue_command(CMD_RESUME_GET, nullptr, url.c_str(), names, files, 0, event, reply, nullptr, false);
  }
  // The status waits until the handle and the list are disposed of, as throwing it earlier would
  // leak both.
  if (files != nullptr) DisposeHandle(files);
  dispose_item_list(&names);
  if (status != noErr) ThrowWithReport(OSError(status));
}

// Each refusal is thrown with its own code, and the catch turns it into the returned status. The
// file is tested before the record, so a missing file reports kResumePartialMissingErr even if it
// has no record either.
OSErr resume_download_of_file(const FSSpec& file, const AppleEvent* event, AppleEvent* reply) {
  try {
    FInfo info{};
    OSErr status = FSpGetFInfo(&file, &info);
    if (status == fnfErr) ThrowWithReport(OSError(kResumePartialMissingErr));
    if (status != noErr) ThrowWithReport(OSError(status));
    ResumeRecord* record = find_resume_record(file);
    if (record == nullptr) ThrowWithReport(OSError(kResumeNoRecordErr));
    if (record->in_progress) ThrowWithReport(OSError(kResumeInProgressErr));
    resume_download_record(record, event, reply);
    return noErr;
  } catch (...) {
    return OSErr(LogCurrentExceptionAndGetStatus());
  }
}

std::vector<ResumeRecord*> resume_records_in_memory() {
  // The engine's list is reached through the partial files the store
  // names; a record that could not be stored is found by no one else either.
  std::vector<ResumeRecord*> found;
  CFDictionaryRef stored = resume_records_read();
  if (stored == nullptr) return found;
  const CFIndex count = CFDictionaryGetCount(stored);
  std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
  CFDictionaryGetKeysAndValues(stored, keys.data(), values.data());
  for (CFIndex i = 0; i < count; ++i) {
    // An entry of the wrong type, or one that cannot be copied or unflattened, is skipped so that
    // it does not hide the others.
    if (values[size_t(i)] == nullptr || CFGetTypeID(values[size_t(i)]) != CFDataGetTypeID()) continue;
    CFDataRef data = static_cast<CFDataRef>(values[size_t(i)]);
    Handle blob = nullptr;
    if (PtrToHand(CFDataGetBytePtr(data), &blob, Size(CFDataGetLength(data))) != noErr) continue;
    ResumeRecord described;
    const OSErr status = unflatten_resume_record(blob, &described);
    DisposeHandle(blob);
    if (status != noErr) continue;
    // The unflattened copy only supplies the partial file; the pointer handed out is the engine's
    // own record.
    ResumeRecord* record = find_resume_record(described.partial);
    if (record != nullptr && std::find(found.begin(), found.end(), record) == found.end()) found.push_back(record);
  }
  CFRelease(stored);
  return found;
}

bool any_resumable_record() {
  for (ResumeRecord* record : resume_records_in_memory())
    if (!record->in_progress && !record->cleared) return true;
  return false;
}

void install_resume_downloads() {
  DownloadStateHooks& hooks = download_state_hooks();
  if (auto save = hooks.save_resume_record)
    hooks.save_resume_record = [save](TransferWindow* tw, bool in_progress) {
      const bool saved = save(tw, in_progress);
      if (saved) RecordsChanged();
      return saved;
    };
  if (auto remove = hooks.remove_resume_record)
    hooks.remove_resume_record = [remove](TransferWindow* tw, const FSSpec& file) {
      // Asked before the removal, since afterwards nothing tells whether there was a record to
      // remove.
      const bool had = find_resume_record(file) != nullptr;
      remove(tw, file);
      if (had) RecordsChanged();
    };
}
