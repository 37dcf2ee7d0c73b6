// Feeds arbitrary text to the reader of the event notation, as a person or a
// file of events given to quolt-script might. Text is read whole or refused
// with nothing made and a place inside the text; what is read prints as text
// that reads back into a descriptor printing the same, and stays within the
// size limit.
#include "platform/AppleEvents/AEBuild.h"
#include "platform/AppleEvents/AEFlatten.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

constexpr Size kLimit = 64 * 1024;

void Check(const std::string& text, bool event) {
  AEDesc desc;
  AEBuildError error{};
  OSStatus status = event ? QuoltAEBuildAppleEvent(text, kLimit, &desc, &error)
                          : QuoltAEBuildDesc(text, kLimit, &desc, &error);
  if (status != noErr) {
    if (desc.descriptorType != typeNull || desc.dataHandle != nullptr) __builtin_trap();
    if (error.fError == aeBuildSyntaxNoErr || error.fErrorPos > text.size()) __builtin_trap();
    return;
  }
  if (AESizeOfFlattenedDesc(&desc) > kLimit) __builtin_trap();
  const std::string printed = QuoltAEPrintDesc(&desc);
  AEDisposeDesc(&desc);
  AEDesc again;
  if (QuoltAEBuildDesc(printed, kAEBuildDefaultMaxSize, &again, &error) != noErr) __builtin_trap();
  if (QuoltAEPrintDesc(&again) != printed) __builtin_trap();
  AEDisposeDesc(&again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  Check(text, false);
  Check(text, true);
  return 0;
}
