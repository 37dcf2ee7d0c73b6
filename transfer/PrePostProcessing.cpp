#include "transfer/PrePostProcessing.h"

#include "core/Assertions.h"
#include "core/Errors.h"
#include "files/FileRef.h"
#include "files/FilesAndForks.h"
#include "files/types/TypeRegistry.h"

#include <sys/stat.h>

namespace {

UInt64 sSizeLimit = UInt64(16) << 30;

bool SameItem(const FSSpec& a, const FSSpec& b) {
  // Same volume and folder, names equal ignoring case.
  return equalFSSpecs(&a, &b);
}

}  // namespace

PreProcessor::PreProcessor(const FSSpec* items, UInt32 count) : items_(items), count_(count) {}

FSSpec PreProcessor::GetResult() const {
  QUOLT_INLINE_CHECK(has_result_, "PreProcessor.cp");
  return result_;
}

void PreProcessor::SetResult(const FSSpec& result) {
  result_ = result;
  has_result_ = true;
}

StuffItEnginePreProcessor::StuffItEnginePreProcessor(const FSSpec* items, UInt32 count, const std::string& format,
                                                     const std::string& name)
    : PreProcessor(items, count), format_(format), name_(name) {}

void StuffItEnginePreProcessor::Process() {
  FSVolumeRefNum volume = 0;
  SInt32 folder = 0;
  OSErr status = chooseTemporaryFolder(name_.c_str(), &volume, &folder);
  if (status != noErr) ThrowWithReport(OSError(status));
  FSSpec destination;
  status = makeFolderFSSpec(volume, folder, &destination);
  if (status != noErr) ThrowWithReport(OSError(status));
  FSSpec result;
  session_.Archive(items_, count_, destination, name_, format_, result, false);
  SetResult(result);
}

FSSpec PostProcessor::GetResult() const {
  QUOLT_INLINE_CHECK(has_result_, "PostProcessor.cp");
  return result_;
}

void PostProcessor::SetResult(const FSSpec& result) {
  result_ = result;
  has_result_ = true;
}

StuffitEnginePostProcessor::StuffitEnginePostProcessor(const FSSpec& file) : PostProcessor(file) {}

bool StuffitEnginePostProcessor::CanProcess(const FSSpec& file) {
  if (!StuffItSession::EngineAvailable()) return false;
  StuffItSession session;
  return !session.DetermineFormat(file).empty();
}

void StuffitEnginePostProcessor::Process() {
  QUOLT_INLINE_CHECK(!session_.DetermineFormat(file_).empty(), "PostProcessor.cp");
  session_.SetExpansionLimit(sSizeLimit);
  FSSpec result;
  if (session_.ExpandOrDecode(file_, nullptr, result, true)) SetResult(result);
}

std::unique_ptr<PostProcessor> CreatePostProcessor(const FSSpec& file) {
  Utilities::FileRef ref(file, true);
  AbstractType type = TypeForFile(ref, LazyType("public.data"));
  if (type.GetAutoDecode() && StuffitEnginePostProcessor::CanProcess(ref.GetFSSpec()))
    return std::make_unique<StuffitEnginePostProcessor>(ref.GetFSSpec());
  return nullptr;
}

void SetPostProcessingSizeLimit(UInt64 bytes) { sSizeLimit = bytes; }
UInt64 GetPostProcessingSizeLimit() { return sSizeLimit; }

FSSpec PostProcessDownloadedFile(const FSSpec& file) {
  FSSpec current = file;
  std::unique_ptr<PostProcessor> processor = CreatePostProcessor(current);
  // An archive inside an archive is expanded in turn, but a file that
  // keeps expanding into another archive is left after a few rounds.
  for (int round = 0; processor && round < kMaxPostProcessingRounds; ++round) {
    processor->Process();
    if (!processor->HasResult()) break;
    FSSpec result = processor->GetResult();
    if (SameItem(result, current)) break;
    current = result;
    processor.reset();
    SInt64 data = 0, resource = 0;
    if (getForkSizes(&current, &data, &resource) == noErr && UInt64(data) > sSizeLimit) break;
    processor = CreatePostProcessor(current);
  }
  return current;
}
