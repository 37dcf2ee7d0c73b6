/*
 * Runs a child program with its standard input and output on one end of a socket pair, and serves
 * the other end through Core Foundation streams on the caller's run loop. Start forks the child,
 * then opens the streams, whose events reach the owner through callbacks; Stop detaches the
 * streams, ends the child and may be followed by another Start. Writing is allowed only while
 * writable is set, which the write stream's event does. A set of unreaped process ids shared by
 * all tasks guards against signalling or waiting for a process that is no longer ours.
 */
#include "net/CTask.h"

#include "core/Assertions.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <set>

namespace {

// Children started here and not reaped yet.
std::set<pid_t>& UnreapedChildren() {
  static std::set<pid_t> children;
  return children;
}

// The pointers lead into strings, which must stay alive and unchanged while the result is used.
// The closing null is the end mark that exec expects.
std::vector<char*> CStringVector(std::vector<std::string>& strings) {
  std::vector<char*> vector;
  vector.reserve(strings.size() + 1);
  for (auto& s : strings) vector.push_back(s.data());
  vector.push_back(nullptr);
  return vector;
}

void CopyVector(const char* const* source, std::vector<std::string>& into, bool& present) {
  into.clear();
  // Keeps null apart from an empty list: a null environment lets the child inherit the
  // application's, while an empty one starts it with no variables.
  present = source != nullptr;
  if (source == nullptr) return;
  for (; *source != nullptr; ++source) into.emplace_back(*source);
}

}  // namespace

CTask::CTask() : read_buffer_(kReadBufferSize) {}

CTask::~CTask() {
  if (running) Stop();
}

void CTask::SetPath(const char* path) {
  has_path_ = path != nullptr;
  path_ = path != nullptr ? path : "";
}

void CTask::SetArguments(const char* const* arguments) { CopyVector(arguments, arguments_, has_arguments_); }

void CTask::SetEnvironment(const char* const* environment) { CopyVector(environment, environment_, has_environment_); }

// Sets child_pid and socket only on success; on an error both stay -1 and no descriptor is left
// open.
OSStatus CTask::SpawnOnSocketPair() {
  child_pid = -1;
  socket = -1;
  int ends[2];
  // Close-on-exec keeps both ends out of other programs the application starts. The copies that
  // dup2 makes in the child do not carry the flag.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return errno;
  int size = int(kReadBufferSize);
  for (int end : ends) {
    setsockopt(end, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(end, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }
  const int parent_end = ends[0], child_end = ends[1];

  // Everything the child needs is made before the fork: after it, the child
  // only calls what is safe between fork and exec.
  std::vector<char*> argv = CStringVector(arguments_);
  std::vector<char*> envp = CStringVector(environment_);
  const char* path = path_.c_str();
  char* const* arguments = has_arguments_ ? argv.data() : nullptr;
  char* const* environment = has_environment_ ? envp.data() : nullptr;
  // Without arguments of its own the child gets just its path as argv[0].
  char* const default_arguments[] = {const_cast<char*>(path), nullptr};
  if (arguments == nullptr) arguments = default_arguments;

  pid_t pid = fork();
  if (pid == -1) {
    close(parent_end);
    close(child_end);
    return kForkErr;
  }
  if (pid == 0) {
    // A session of its own, so the child has no controlling terminal: ssh
    // then asks through its prompt program even when the application was
    // started from a terminal.
    setsid();
    // Standard error is left as the application's. This has to come before the descriptors from 3
    // up are closed, since child_end is normally one of them.
    if (dup2(child_end, 0) < 0 || dup2(child_end, 1) < 0) _exit(errno);
    // Nothing else of the application's may stay open in the child: another
    // connection's socket kept open here would hide its end from its peer.
    close_range(3, ~0U, 0);
    if (environment != nullptr)
      execve(path, arguments, environment);
    else
      execv(path, arguments);
    // Reached only when exec failed: the error number becomes the exit status, so a missing
    // program (ENOENT, 2) ends with status 2. _exit skips the exit handlers and buffered output
    // copied from the application.
    _exit(errno);
  }
  QUOLT_INLINE_CHECK(pid > 0, "CTask");
  // While the parent held this end open, the child's exit would not show as the end of the stream.
  QUOLT_INLINE_CHECK(close(child_end) == 0, "CTask");
  UnreapedChildren().insert(pid);
  child_pid = pid;
  socket = parent_end;
  return 0;
}

OSStatus CTask::Start() {
  if (running) Stop();
  if (!has_path_) return kNoPathErr;
  if (OSStatus status = SpawnOnSocketPair(); status != 0) return status;

  CFStreamCreatePairWithSocket(kCFAllocatorDefault, socket, &read_stream_, &write_stream_);
  bool ok = read_stream_ != nullptr && write_stream_ != nullptr;
  if (!ok) {
    // Without streams nothing owns the socket yet.
    if (read_stream_ == nullptr && write_stream_ == nullptr) close(socket);
  } else {
    // From here on closing the stream closes the socket too, which is why Stop just forgets the
    // number.
    ok = CFReadStreamSetProperty(read_stream_, kCFStreamPropertyShouldCloseNativeSocket, kCFBooleanTrue);
  }
  // The streams keep a bare pointer to the task and do not retain it, so Stop has to remove the
  // clients before the task goes away.
  CFStreamClientContext context{0, this, nullptr, nullptr, nullptr};
  if (ok) {
    ok = CFReadStreamSetClient(read_stream_,
                               kCFStreamEventOpenCompleted | kCFStreamEventHasBytesAvailable |
                                   kCFStreamEventErrorOccurred | kCFStreamEventEndEncountered,
                               ReadStreamEvent, &context);
  }
  if (ok) {
    CFReadStreamScheduleWithRunLoop(read_stream_, CFRunLoopGetCurrent(), kCFRunLoopCommonModes);
    ok = CFReadStreamOpen(read_stream_);
  }
  // The new write stream has no client yet; a flag left true by an earlier run would make
  // HearWhenWritable return without setting one.
  hears_writable_ = false;
  if (ok) ok = HearWhenWritable(true);
  if (ok) {
    CFWriteStreamScheduleWithRunLoop(write_stream_, CFRunLoopGetCurrent(), kCFRunLoopCommonModes);
    ok = CFWriteStreamOpen(write_stream_);
  }
  if (!ok) {
    running = true;  // so that Stop ends the child
    Stop();
    return kStreamErr;
  }
  running = true;
  writable = false;
  return 0;
}

void CTask::Stop() {
  if (read_stream_ != nullptr) {
    // The client goes first, so no event reaches the task while the stream is being closed.
    CFReadStreamSetClient(read_stream_, 0, nullptr, nullptr);
    CFReadStreamUnscheduleFromRunLoop(read_stream_, CFRunLoopGetCurrent(), kCFRunLoopCommonModes);
    CFReadStreamClose(read_stream_);
    CFRelease(read_stream_);
    read_stream_ = nullptr;
  }
  if (write_stream_ != nullptr) {
    CFWriteStreamSetClient(write_stream_, 0, nullptr, nullptr);
    CFWriteStreamUnscheduleFromRunLoop(write_stream_, CFRunLoopGetCurrent(), kCFRunLoopCommonModes);
    CFWriteStreamClose(write_stream_);
    CFRelease(write_stream_);
    write_stream_ = nullptr;
  }
  socket = -1;
  writable = false;
  if (child_pid != -1) {
    // A child already reaped (by the child-exit handling) is not signalled:
    // its number may belong to another process by now.
    if (UnreapedChildren().count(child_pid) != 0) kill(child_pid, SIGTERM);
    int status;
    // Does not wait: a child that has not yet acted on SIGTERM stays in the set, and a later
    // ReapEndedChildren collects it.
    ReapChild(child_pid, &status);
    child_pid = -1;
  }
  running = false;
  writable = false;
}

// False covers three cases: a process not in the set, one still running, and one that was reaped
// elsewhere. *wait_status is meaningful only when the result is true.
bool CTask::ReapChild(pid_t pid, int* wait_status) {
  if (UnreapedChildren().count(pid) == 0) return false;
  pid_t result;
  do {
    result = waitpid(pid, wait_status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result == 0) return false;
  // Reaped, or not a child any more (someone else reaped it): forget it.
  UnreapedChildren().erase(pid);
  return result == pid;
}

std::vector<std::pair<pid_t, int>> CTask::ReapEndedChildren() {
  std::vector<std::pair<pid_t, int>> ended;
  // A copy, because ReapChild erases from the set during the loop. Asking for each known process
  // by number leaves the application's other children alone.
  std::vector<pid_t> known(UnreapedChildren().begin(), UnreapedChildren().end());
  for (pid_t pid : known) {
    int status = 0;
    if (ReapChild(pid, &status)) ended.emplace_back(pid, status);
  }
  return ended;
}

// Repeats the write until everything is taken: of 10000 bytes with 8192 accepted, the next turn
// sends the remaining 1808. writable stays set afterwards.
OSStatus CTask::WriteAll(const void* bytes, CFIndex count) {
  if (write_stream_ == nullptr) return EBADF;
  if (!writable) return EAGAIN;
  auto* p = static_cast<const UInt8*>(bytes);
  while (count > 0) {
    CFIndex written = CFWriteStreamWrite(write_stream_, p, count);
    if (written < 0) return CFWriteStreamGetError(write_stream_).error;
    p += written;
    count -= written;
  }
  return 0;
}

// Makes a single write and returns the number of bytes taken in *count. Clearing writable makes
// the next write fail with EAGAIN until the stream reports room again.
OSStatus CTask::WriteSome(const void* bytes, CFIndex* count) {
  if (write_stream_ == nullptr) return EBADF;
  if (!writable) return EAGAIN;
  CFIndex written = CFWriteStreamWrite(write_stream_, static_cast<const UInt8*>(bytes), *count);
  if (written < 0) return CFWriteStreamGetError(write_stream_).error;
  *count = written;
  writable = false;
  HearWhenWritable(true);
  return 0;
}

bool CTask::HearWhenWritable(bool on) {
  if (write_stream_ == nullptr) return false;
  // Skips registering the same events twice. Switching off drops just the can-accept event; errors
  // and the end are still heard.
  if (on == hears_writable_) return true;
  CFStreamClientContext context{0, this, nullptr, nullptr, nullptr};
  CFOptionFlags events = kCFStreamEventOpenCompleted | kCFStreamEventErrorOccurred | kCFStreamEventEndEncountered;
  if (on) events |= kCFStreamEventCanAcceptBytes;
  hears_writable_ = on;
  return CFWriteStreamSetClient(write_stream_, events, WriteStreamEvent, &context);
}

void CTask::StreamError(CFStreamError error) {
  // The callback runs while the task is still whole, but Stop follows, so the callback must not
  // delete the task.
  if (error_callback_ != nullptr) error_callback_(this, error.error, refcon_);
  Stop();
}

void CTask::ReadStreamEvent(CFReadStreamRef stream, CFStreamEventType type, void* info) {
  auto* task = static_cast<CTask*>(info);
  // An event from a stream that Stop has already let go, or that a new Start has replaced, is
  // ignored.
  if (task == nullptr || stream != task->read_stream_) return;
  switch (type) {
    case kCFStreamEventHasBytesAvailable: {
      CFIndex count = CFReadStreamRead(stream, task->read_buffer_.data(), CFIndex(task->read_buffer_.size()));
      // read_buffer_ is reused by the next read, so the callback has to use or copy the bytes
      // before it returns.
      if (count >= 0 && task->data_callback_ != nullptr)
        task->data_callback_(task, task->read_buffer_.data(), count, task->refcon_);
      break;
    }
    case kCFStreamEventErrorOccurred: task->StreamError(CFReadStreamGetError(stream)); break;
    case kCFStreamEventEndEncountered:
      // The task does not stop itself at the end of the stream; that is left to the owner.
      if (task->end_callback_ != nullptr) task->end_callback_(task, task->refcon_);
      break;
    default: break;
  }
}

void CTask::WriteStreamEvent(CFWriteStreamRef stream, CFStreamEventType type, void* info) {
  auto* task = static_cast<CTask*>(info);
  if (task == nullptr || stream != task->write_stream_) return;
  switch (type) {
    case kCFStreamEventCanAcceptBytes:
      // Set before the callback, so that the callback can write at once.
      task->writable = true;
      if (task->writable_callback_ != nullptr) task->writable_callback_(task, task->refcon_);
      // Heard again once a write leaves the task unwritable.
      if (task->writable) task->HearWhenWritable(false);
      break;
    case kCFStreamEventErrorOccurred: task->StreamError(CFWriteStreamGetError(stream)); break;
    case kCFStreamEventEndEncountered:
      if (task->end_callback_ != nullptr) task->end_callback_(task, task->refcon_);
      break;
    default: break;
  }
}
