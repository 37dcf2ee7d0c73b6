#include "platform/ArchiveEngine/StuffItReader.h"

#include "platform/ArchiveEngine/ArchiveEngine.h"
#include "platform/Files/FilesInternal.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <fcntl.h>
#include <ftw.h>
#include <sys/eventfd.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace stuffit_reader {

namespace {

// A listing longer than this is not an archive's honest one.
constexpr size_t kMaxListing = size_t(64) << 20;
// Neither program may hold the application longer than this.
constexpr int kToolSeconds = 600;

double Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Waits for the child to end, woken by the kernel through a process
// descriptor; past the deadline, or when the stop is raised, it is killed.
int WaitFor(pid_t pid, double deadline, const StopSignal& stop) {
  int status = 0;
  const int handle = int(syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      status = -1;
      break;
    }
    const double left = deadline - Now();
    if (left <= 0 || stop.Raised()) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      status = -1;
      break;
    }
    if (handle < 0) {
      // No process descriptors here: a plain wait, without the deadline.
      while ((done = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
      }
      if (done != pid) status = -1;
      break;
    }
    pollfd ended[2] = {{handle, POLLIN, 0}, {stop.Descriptor(), POLLIN, 0}};
    poll(ended, stop.Descriptor() >= 0 ? 2 : 1, int(std::min(left * 1000.0 + 1, 60000.0)));
  }
  if (handle >= 0) close(handle);
  return status;
}

// Runs the program with the arguments, never through a shell; standard
// input is empty, standard error dropped. With output, standard output is
// collected (up to kMaxListing). True when it ran and exited with 0; a
// raised stop kills it.
bool Run(const std::vector<std::string>& arguments, std::string* output, const StopSignal& stop) {
  int out[2] = {-1, -1};
  if (output != nullptr && pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (output != nullptr)
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output != nullptr) close(out[1]);
  if (spawned != 0) {
    if (output != nullptr) close(out[0]);
    return false;
  }
  const double deadline = Now() + kToolSeconds;
  bool too_long = false;
  if (output != nullptr) {
    char buffer[65536];
    for (;;) {
      pollfd ready[2] = {{out[0], POLLIN, 0}, {stop.Descriptor(), POLLIN, 0}};
      const int left = int((deadline - Now()) * 1000);
      if (left <= 0 || stop.Raised()) break;
      const int polled = poll(ready, stop.Descriptor() >= 0 ? 2 : 1, left);
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0 || stop.Raised()) break;
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (output->size() + size_t(n) > kMaxListing) {
        too_long = true;
        break;
      }
      output->append(buffer, size_t(n));
    }
    close(out[0]);
  }
  if (too_long || stop.Raised()) kill(pid, SIGKILL);
  const int status = WaitFor(pid, deadline, stop);
  return !too_long && !stop.Raised() && status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Relative, not empty, no "." or ".." step, no step that the files layer
// keeps for its sidecars.
bool SafeName(const std::string& name) {
  if (name.empty() || name[0] == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string step = name.substr(start, end - start);
    if (step == "." || step == ".." || AppleDouble::IsSidecarName(step)) return false;
    if (step.empty() && end != name.size()) return false;
    start = end + 1;
  }
  return true;
}

struct Walk {
  UInt64 bytes = 0;
  bool links = false;
};
// The walk of the expansion running on this thread.
thread_local Walk* sWalk = nullptr;

// Links are removed (none was asked for); nothing stays set-user or
// set-group, and the user can read what came out and clean its folders up.
int Tidy(const char* path, const struct stat* info, int kind, struct FTW*) {
  if (kind == FTW_SL || kind == FTW_SLN) {
    sWalk->links = true;
    return ::unlink(path);
  }
  if (kind == FTW_D || kind == FTW_DP) return chmod(path, (info->st_mode & 0777) | 0700);
  if (S_ISREG(info->st_mode)) {
    sWalk->bytes += UInt64(info->st_size);
    return chmod(path, (info->st_mode & 0777) | 0600);
  }
  // Nothing but files, folders and links is written by the program.
  return ::unlink(path);
}

}  // namespace

StopSignal::StopSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal() {
  if (fd_ >= 0) close(fd_);
}

void StopSignal::Raise() {
  raised_ = true;
  if (fd_ >= 0) {
    const uint64_t one = 1;
    (void)!write(fd_, &one, sizeof one);
  }
}

std::string FormatOfFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char head[kFormatBytes] = {};
  ssize_t n = read(fd, head, sizeof head);
  close(fd);
  return n > 0 ? FormatOfBytes(head, size_t(n)) : std::string();
}

std::string FormatOfBytes(const char* bytes, size_t length) {
  const size_t n = std::min(length, kFormatBytes);
  if (n < 16) return {};
  const std::string start(bytes, n);
  if (start.compare(0, 8, "StuffIt!") == 0 || start.compare(0, 8, "StuffIt?") == 0) return "sitx";
  if (start.compare(0, 16, "StuffIt (c)1997-") == 0) return "sit";
  static const char* const kClassic[] = {"SIT!", "ST46", "ST50", "ST60", "ST65", "STin", "STi2", "STi3"};
  if (n >= 14 && start.compare(10, 4, "rLau") == 0)
    for (const char* signature : kClassic)
      if (start.compare(0, 4, signature) == 0) return "sit";
  return {};
}

std::optional<std::string> FindTool(const std::string& name) {
  const char* variable = std::getenv("PATH");
  const std::string path = variable != nullptr ? variable : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string folder = path.substr(start, end - start);
    start = end + 1;
    // Only absolute folders: a relative one would depend on where the
    // program happens to stand.
    if (folder.empty() || folder[0] != '/') continue;
    const std::string candidate = QuoltFiles::Join(folder, name);
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

OSStatus Expand(const std::string& source, const std::string& scratch, UInt64 limit, UInt64 entry_limit,
                const StopSignal& stop, bool* skipped) {
  *skipped = false;
  const std::optional<std::string> lsar = FindTool("lsar");
  const std::optional<std::string> unar = FindTool("unar");
  if (!lsar || !unar) return kEngineNotInstalled;

  // The listing decides what is written: unsafe names and links are left
  // in the archive, and the sizes are known before anything is.
  std::string listing;
  if (!Run({*lsar, "-nr", "-j", source}, &listing, stop)) return stop.Raised() ? OSStatus(userCanceledErr) : OSStatus(kEngineFailed);
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(listing));
  const QJsonValue contents = document.object().value(QStringLiteral("lsarContents"));
  if (!contents.isArray()) return kEngineFailed;
  std::vector<std::string> chosen;
  UInt64 total = 0;
  const QJsonArray entries = contents.toArray();
  if (UInt64(entries.size()) > entry_limit) return kEngineEntryLimit;
  for (const QJsonValue& value : entries) {
    const QJsonObject entry = value.toObject();
    const QJsonValue index = entry.value(QStringLiteral("XADIndex"));
    const std::string name = entry.value(QStringLiteral("XADFileName")).toString().toStdString();
    if (!index.isDouble() || index.toDouble() < 0 || entry.value(QStringLiteral("XADIsLink")).toBool() ||
        !SafeName(name)) {
      *skipped = true;
      continue;
    }
    const double size = entry.value(QStringLiteral("XADFileSize")).toDouble(0);
    if (size < 0 || size > double(limit)) return kEngineSizeLimit;
    total += UInt64(size);
    if (total > limit) return kEngineSizeLimit;
    chosen.push_back(std::to_string(qint64(index.toDouble())));
  }
  if (chosen.empty()) return noErr;

  std::vector<std::string> arguments = {*unar, "-q", "-nr", "-D", "-k", "hidden", "-s", "-o", scratch};
  if (*skipped) arguments.emplace_back("-i");
  arguments.push_back(source);
  if (*skipped) arguments.insert(arguments.end(), chosen.begin(), chosen.end());
  if (!Run(arguments, nullptr, stop)) return stop.Raised() ? OSStatus(userCanceledErr) : OSStatus(kEngineFailed);

  Walk walk;
  sWalk = &walk;
  const int walked = nftw(scratch.c_str(), Tidy, 16, FTW_PHYS);
  sWalk = nullptr;
  if (walked != 0) return kEngineFailed;
  if (walk.links) *skipped = true;
  if (walk.bytes > limit) return kEngineSizeLimit;
  return noErr;
}

}  // namespace stuffit_reader
