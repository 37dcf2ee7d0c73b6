#include "transfer/PrePostProcessing.h"

#include "core/Assertions.h"
#include "core/Errors.h"
#include "files/FileRef.h"
#include "files/FilesAndForks.h"
#include "files/types/TypeRegistry.h"
#include "platform/CoreFoundation/CFRunLoop.h"
#include "remote/ServerFileNames.h"

#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace {

UInt64 sSizeLimit = UInt64(16) << 30;
UInt64 sEntryLimit = 100000;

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
  Prepare();
  Finish(Run());
}

void StuffitEnginePostProcessor::Prepare() {
  QUOLT_INLINE_CHECK(!session_.DetermineFormat(file_).empty(), "PostProcessor.cp");
  session_.SetExpansionLimit(sSizeLimit);
  session_.SetExpansionEntryLimit(sEntryLimit);
  session_.SetExpansionNameRule(localNameFromOutside);
  session_.PrepareExpansion(file_, nullptr, true);
}

OSStatus StuffitEnginePostProcessor::Run() { return session_.RunExpansion(); }

void StuffitEnginePostProcessor::Finish(OSStatus status) {
  FSSpec result;
  if (session_.FinishExpansion(status, result)) SetResult(result);
}

void StuffitEnginePostProcessor::Cancel() { session_.CancelExpansion(); }

std::unique_ptr<PostProcessor> CreatePostProcessor(const FSSpec& file) {
  Utilities::FileRef ref(file, true);
  AbstractType type = TypeForFile(ref, LazyType("public.data"));
  if (type.GetAutoDecode() && StuffitEnginePostProcessor::CanProcess(ref.GetFSSpec()))
    return std::make_unique<StuffitEnginePostProcessor>(ref.GetFSSpec());
  return nullptr;
}

void SetPostProcessingSizeLimit(UInt64 bytes) { sSizeLimit = bytes; }
UInt64 GetPostProcessingSizeLimit() { return sSizeLimit; }
void SetPostProcessingEntryLimit(UInt64 entries) { sEntryLimit = entries; }
UInt64 GetPostProcessingEntryLimit() { return sEntryLimit; }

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

// ---- Post-processing off the main thread ----

struct PostProcessingJob {
  FSSpec current;
  int round = 0;
  std::unique_ptr<PostProcessor> processor;
  // The expansion running on the thread, when one does.
  StuffitEnginePostProcessor* running = nullptr;
  bool cancelled = false;
  bool ended = false;
  PostProcessingDone done;
};

namespace {

// The one thread that expansions run on: a queue of engine calls, each
// followed by its continuation on the main loop. The thread is made on the
// first expansion and lives until StopPostProcessing.
class ExpansionThread {
 public:
  struct Task {
    std::function<OSStatus()> run;
    std::function<void(OSStatus)> then;
  };

  void Post(Task task) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
    if (!thread_.joinable()) thread_ = std::thread([this] { Work(); });
    wake_.notify_one();
  }

  // Queued calls are dropped; the one running ends as its cancel lets it.
  // A later Post starts the thread anew.
  void Stop() {
    std::deque<Task> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      dropped.swap(queue_);
      wake_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
  }

 private:
  void Work() {
    for (;;) {
      Task task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      const OSStatus status = task.run();
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      // The task, and with it what it holds, goes to the main loop whole:
      // nothing of a job is let go on this thread.
      QuoltRunLoopPerform([task = std::move(task), status] { task.then(status); });
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

ExpansionThread& TheExpansionThread() {
  static auto* thread = new ExpansionThread;
  return *thread;
}

std::set<std::shared_ptr<PostProcessingJob>>& RunningJobs() {
  static auto* jobs = new std::set<std::shared_ptr<PostProcessingJob>>;
  return *jobs;
}

void EndJob(const std::shared_ptr<PostProcessingJob>& job, std::exception_ptr failure) {
  if (job->ended) return;
  job->ended = true;
  job->processor.reset();
  RunningJobs().erase(job);
  PostProcessingDone done = std::move(job->done);
  if (done) done(job->current, job->cancelled ? nullptr : failure, job->cancelled);
}

void NextRound(const std::shared_ptr<PostProcessingJob>& job);

// Back on the main loop after the engine's work of a round.
void AfterExpansion(const std::shared_ptr<PostProcessingJob>& job, OSStatus status) {
  if (job->ended) return;
  job->running = nullptr;
  std::exception_ptr failure;
  try {
    if (job->cancelled) {
      // Whatever the engine ended with, it left nothing behind.
      EndJob(job, nullptr);
      return;
    }
    // A processor of another kind has run already.
    if (auto* engine = dynamic_cast<StuffitEnginePostProcessor*>(job->processor.get())) engine->Finish(status);
    PostProcessor& processor = *job->processor;
    if (!processor.HasResult()) {
      EndJob(job, nullptr);
      return;
    }
    FSSpec result = processor.GetResult();
    if (SameItem(result, job->current)) {
      EndJob(job, nullptr);
      return;
    }
    job->current = result;
    job->processor.reset();
    SInt64 data = 0, resource = 0;
    if (getForkSizes(&job->current, &data, &resource) == noErr && UInt64(data) > sSizeLimit) {
      EndJob(job, nullptr);
      return;
    }
    ++job->round;
    job->processor = CreatePostProcessor(job->current);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    EndJob(job, failure);
    return;
  }
  NextRound(job);
}

// Starts the job's round with its processor, or ends the job.
void NextRound(const std::shared_ptr<PostProcessingJob>& job) {
  if (!job->processor || job->round >= kMaxPostProcessingRounds || job->cancelled) {
    EndJob(job, nullptr);
    return;
  }
  auto* engine = dynamic_cast<StuffitEnginePostProcessor*>(job->processor.get());
  std::exception_ptr failure;
  try {
    if (engine == nullptr) {
      // A processor of another kind runs here, as it would have.
      job->processor->Process();
    } else {
      engine->Prepare();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    EndJob(job, failure);
    return;
  }
  if (engine == nullptr) {
    AfterExpansion(job, noErr);
    return;
  }
  job->running = engine;
  TheExpansionThread().Post({[engine] { return engine->Run(); },
                             [job](OSStatus status) { AfterExpansion(job, status); }});
}

}  // namespace

std::shared_ptr<PostProcessingJob> StartPostProcessing(const FSSpec& file, PostProcessingDone done) {
  auto job = std::make_shared<PostProcessingJob>();
  job->current = file;
  job->done = std::move(done);
  RunningJobs().insert(job);
  std::exception_ptr failure;
  try {
    job->processor = CreatePostProcessor(file);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure)
    EndJob(job, failure);
  else
    NextRound(job);
  return job;
}

void CancelPostProcessing(const std::shared_ptr<PostProcessingJob>& job) {
  if (!job || job->ended) return;
  job->cancelled = true;
  // The engine's work ends early and its continuation ends the job.
  if (job->running != nullptr) {
    job->running->Cancel();
    return;
  }
  EndJob(job, nullptr);
}

bool PostProcessingRunning() { return !RunningJobs().empty(); }

void StopPostProcessing() {
  std::set<std::shared_ptr<PostProcessingJob>> jobs = RunningJobs();
  for (const auto& job : jobs) {
    job->cancelled = true;
    job->done = nullptr;
    if (job->running != nullptr) job->running->Cancel();
  }
  TheExpansionThread().Stop();
  // Continuations already posted find their jobs ended.
  for (const auto& job : jobs) {
    job->ended = true;
    job->running = nullptr;
    job->processor.reset();
  }
  RunningJobs().clear();
}
