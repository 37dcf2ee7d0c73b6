#include "engine/ScriptResults.h"

#include "core/ErrorHandling.h"
#include "engine/Commands.h"

namespace {

// Frees a temporary descriptor however the routine ends.
struct TemporaryDesc {
  AEDesc desc{};
  TemporaryDesc() { AEInitializeDesc(&desc); }
  ~TemporaryDesc() {
    if (desc.dataHandle != nullptr) AEDisposeDesc(&desc);
  }
  TemporaryDesc(const TemporaryDesc&) = delete;
  TemporaryDesc& operator=(const TemporaryDesc&) = delete;
};

// The three counts, or a status when one of them could not be added.
OSErr MakeInfoList(const TransferWindow* tw, AEDescList* list) {
  OSErr status = AECreateList(nullptr, 0, false, list);
  if (status != noErr) return status;
  SInt32 folders = SInt32(tw->command_values[kValueInfoFolders]);
  SInt32 files = SInt32(tw->command_values[kValueInfoFiles]);
  status = AEPutPtr(list, 1, typeSInt32, &folders, sizeof folders);
  if (status == noErr) status = AEPutPtr(list, 2, typeSInt32, &files, sizeof files);
  if (status != noErr) return status;
  SInt64 total = info_total_size(tw);
  if (total > 0x7FFFFFFF) return AEPutPtr(list, 3, kTypeSInt64Comp, &total, sizeof total);
  SInt32 small = total < 0 ? 0 : SInt32(total);
  return AEPutPtr(list, 3, typeSInt32, &small, sizeof small);
}

}  // namespace

SInt64 info_total_size(const TransferWindow* tw) {
  UInt64 high = tw->command_values[kValueInfoSizeHigh];
  UInt64 low = tw->command_values[kValueInfoSizeLow];
  return SInt64(high << 32 | low);
}

void set_info_totals(TransferWindow* tw, SInt32 files, SInt32 folders, SInt64 total_size) {
  tw->command_values[kValueInfoFiles] = UInt32(files);
  tw->command_values[kValueInfoFolders] = UInt32(folders);
  tw->command_values[kValueInfoSizeHigh] = UInt32(UInt64(total_size) >> 32);
  tw->command_values[kValueInfoSizeLow] = UInt32(UInt64(total_size));
}

void report_info_result(TransferWindow* tw) {
  if (tw->event.dataHandle != nullptr) {
    TemporaryDesc list;
    if (MakeInfoList(tw, &list.desc) != noErr) return;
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
