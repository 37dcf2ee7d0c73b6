/*
 * Delivers the results of two commands to whoever asked for them. Get Info totals lie as 32-bit
 * values in the window's command_values, where set_info_totals puts them and report_info_result
 * picks them up for the script's reply or, without a script, for the Info window. A listing
 * request is checked first and then saved through a hook. Both hooks live in one shared object and
 * may be empty.
 */
#include "engine/ScriptResults.h"

#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "engine/Commands.h"
#include "platform/AppleEvents/AEDispatch.h"
#include "platform/MemoryManager/MacMemory.h"

#include <cstring>

namespace {

// Frees a temporary descriptor however the routine ends.
struct TemporaryDesc {
  AEDesc desc{};
  TemporaryDesc() { AEInitializeDesc(&desc); }
  ~TemporaryDesc() {
    if (desc.dataHandle != nullptr) AEDisposeDesc(&desc);
  }
  // A copy would dispose of the same data handle a second time.
  TemporaryDesc(const TemporaryDesc&) = delete;
  TemporaryDesc& operator=(const TemporaryDesc&) = delete;
};

// The three counts, or a status when one of them could not be added.
OSErr MakeInfoList(const TransferWindow* tw, AEDescList* list) {
  // On failure the list may be partly filled; the caller owns it and disposes of it either way.
  OSErr status = AECreateList(nullptr, 0, false, list);
  if (status != noErr) return status;
  SInt32 folders = SInt32(tw->command_values[kValueInfoFolders]);
  SInt32 files = SInt32(tw->command_values[kValueInfoFiles]);
  status = AEPutPtr(list, 1, typeSInt32, &folders, sizeof folders);
  if (status == noErr) status = AEPutPtr(list, 2, typeSInt32, &files, sizeof files);
  if (status != noErr) return status;
  SInt64 total = info_total_size(tw);
  // A total of 3000000000 goes out as 'comp', 2147483647 still as a 32-bit integer, and -1 as 0.
  if (total > 0x7FFFFFFF) return AEPutPtr(list, 3, kTypeSInt64Comp, &total, sizeof total);
  SInt32 small = total < 0 ? 0 : SInt32(total);
  return AEPutPtr(list, 3, typeSInt32, &small, sizeof small);
}

// The event's class and ID attributes; 0 for one that cannot be read.
OSType EventAttribute(const AppleEvent* event, AEKeyword keyword) {
  OSType value = 0;
  DescType type = 0;
  Size size = 0;
  // The 0 for a failed read equals neither 'Arch' nor 'List', so such an event is not taken for a
  // listing request.
  if (AEGetAttributePtr(event, keyword, typeType, &type, &value, sizeof value, &size) != noErr) return 0;
  return value;
}

}  // namespace

OSErr answer_list_event(TransferWindow* tw) {
  if (tw->event.dataHandle == nullptr || EventAttribute(&tw->event, keyEventClassAttr) != FOUR_CHAR_CODE("Arch") ||
      EventAttribute(&tw->event, keyEventIDAttr) != FOUR_CHAR_CODE("List"))
    return noErr;
  // Only a request that names exactly one file is answered with it.
  if (tw->fsspec_handle == nullptr || GetHandleSize(tw->fsspec_handle) != Size(sizeof(FSSpec))) return noErr;
  try {
    // Thrown inside the try, so that a missing window, a missing hook and a failed save all end in
    // the one handler that logs and returns a status.
    if (!tw->reply_window) ThrowWithReport(OSError(paramErr));
    const ScriptResultHooks& hooks = script_result_hooks();
    if (!hooks.save_listing) ThrowWithReport(OSError(unimpErr));
    FSSpec spec;
    // The description is copied out, since a handle's block may move during the calls that follow.
    std::memcpy(&spec, *tw->fsspec_handle, sizeof spec);
    const Utilities::FileRef folder(spec.vRefNum, spec.parID, true);
    // The File Manager's slash is a colon on disk.
    std::string name(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]);
    for (char& c : name)
      if (c == '/') c = ':';
    const FSSpec saved = hooks.save_listing(*tw->reply_window, folder, name).GetFSSpec();
    // Reached only after a successful save; a failure leaves the command's file description as it
    // was.
    std::memcpy(*tw->fsspec_handle, &saved, sizeof saved);
    return noErr;
  } catch (...) {
    const OSErr status = OSErr(LogCurrentExceptionAndGetStatus());
    // An exception that carries status 0 must not pass for success.
    return status == noErr ? OSErr(ioErr) : status;
  }
}

SInt64 info_total_size(const TransferWindow* tw) {
  UInt64 high = tw->command_values[kValueInfoSizeHigh];
  UInt64 low = tw->command_values[kValueInfoSizeLow];
  // The halves are widened to 64 bits before the shift: high 1 and low 5 give 4294967301.
  return SInt64(high << 32 | low);
}

void set_info_totals(TransferWindow* tw, SInt32 files, SInt32 folders, SInt64 total_size) {
  tw->command_values[kValueInfoFiles] = UInt32(files);
  tw->command_values[kValueInfoFolders] = UInt32(folders);
  // Going through unsigned keeps the bits of a negative total: -1 is stored as two halves of all
  // ones and read back as -1.
  tw->command_values[kValueInfoSizeHigh] = UInt32(UInt64(total_size) >> 32);
  tw->command_values[kValueInfoSizeLow] = UInt32(UInt64(total_size));
}

void report_info_result(TransferWindow* tw) {
  if (tw->event.dataHandle != nullptr) {
    TemporaryDesc list;
    if (MakeInfoList(tw, &list.desc) != noErr) return;
    // A sender that wants no answer leaves a null reply, to which nothing can be added.
    if (tw->reply.descriptorType == typeNull || tw->reply.dataHandle == nullptr) return;
    AEPutParamDesc(&tw->reply, kKeyDirectObject, &list.desc);
    return;
  }
  try {
    ScriptResultHooks& hooks = script_result_hooks();
    if (hooks.open_info_window) hooks.open_info_window(tw);
  } catch (...) {
    LogCurrentException();
  }
}

ScriptResultHooks& script_result_hooks() {
  static ScriptResultHooks hooks;
  return hooks;
}
