// The archive engine at work around transfers: a pre-processor turns the
// items of a put into one archive before it is sent; a post-processor
// expands or decodes a finished download, again and again while the result
// is something the type registry marks for decoding.
#pragma once

#include "files/types/StuffItSession.h"
#include "platform/Files/Files.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>

class PreProcessor {
 public:
  PreProcessor(const FSSpec* items, UInt32 count);
  virtual ~PreProcessor() = default;
  virtual void Process() = 0;
  UInt32 GetCount() const { return count_; }
  FSSpec GetResult() const;

 protected:
  void SetResult(const FSSpec& result);
  const FSSpec* items_;
  UInt32 count_;

 private:
  FSSpec result_ = {};
  bool has_result_ = false;
};

class StuffItEnginePreProcessor : public PreProcessor {
 public:
  // Opens a session (StuffItError 17503 without an engine).
  StuffItEnginePreProcessor(const FSSpec* items, UInt32 count, const std::string& format, const std::string& name);
  // Makes the archive in a temporary folder of its own, inside the user's
  // private temporary items folder; the items stay where they are.
  void Process() override;

 private:
  StuffItSession session_;
  std::string format_;
  std::string name_;
};

class PostProcessor {
 public:
  explicit PostProcessor(const FSSpec& file) : file_(file) {}
  virtual ~PostProcessor() = default;
  virtual void Process() = 0;
  bool HasResult() const { return has_result_; }
  FSSpec GetResult() const;

 protected:
  void SetResult(const FSSpec& result);
  FSSpec file_;

 private:
  FSSpec result_ = {};
  bool has_result_ = false;
};

class StuffitEnginePostProcessor : public PostProcessor {
 public:
  explicit StuffitEnginePostProcessor(const FSSpec& file);
  // Expands next to the file; the download goes only after a complete expansion.
  void Process() override;
  static bool CanProcess(const FSSpec& file);
  // Process in three steps, for an expansion off the main thread: Prepare
  // and Finish (with Run's status) on the main thread, Run between them on
  // one other thread. Cancel, from any thread, ends Run early with nothing
  // left behind.
  void Prepare();
  OSStatus Run();
  void Finish(OSStatus status);
  void Cancel();

 private:
  StuffItSession session_;
};

std::unique_ptr<PostProcessor> CreatePostProcessor(const FSSpec& file);

// Post-processing stops after this many rounds, and before a round whose
// input is larger than the size bound, whatever the files say.
constexpr int kMaxPostProcessingRounds = 4;
// The most bytes one expansion may write (default 16 GiB).
void SetPostProcessingSizeLimit(UInt64 bytes);
UInt64 GetPostProcessingSizeLimit();
// The most entries one expansion may read (default 100,000).
void SetPostProcessingEntryLimit(UInt64 entries);
UInt64 GetPostProcessingEntryLimit();

// The finished download's last result (the file itself when nothing applied).
FSSpec PostProcessDownloadedFile(const FSSpec& file);

// PostProcessDownloadedFile without holding the main loop: each expansion
// runs on the program's one expansion thread (one at a time, in the order
// started), while the type checks and results between rounds are taken on
// the main loop. done runs there once, at the end, with the last result;
// failure holds what PostProcessDownloadedFile would have thrown, and
// cancelled says CancelPostProcessing ended it (then nothing was expanded
// by the round it stopped, and the download stays).
struct PostProcessingJob;
using PostProcessingDone = std::function<void(const FSSpec& result, std::exception_ptr failure, bool cancelled)>;
std::shared_ptr<PostProcessingJob> StartPostProcessing(const FSSpec& file, PostProcessingDone done);
void CancelPostProcessing(const std::shared_ptr<PostProcessingJob>& job);
// Whether post-processing of jobs started so far still runs.
bool PostProcessingRunning();
// For quitting: cancels every job and waits for the expansion thread to
// end; no done is called after it.
void StopPostProcessing();
