// What both benchmarks share: the source file, the page cache between timed
// parts, the clients' order in each round, the timed rounds themselves and
// the table of medians.
//
// Whichever client runs first after a cold start or after another client's
// writes is favoured (the kernel is still writing the last part's pages, or
// the source is not cached yet), so every timed part starts alike: written
// pages synced, the page cache dropped where permitted, and the source read
// back into the cache; and the clients take turns at going first.
#pragma once

#include "tests/support/Sha256.h"
#include "tests/support/TempFolder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Pseudo-random bytes, so that nothing on the way can compress them.
inline void WriteSource(const std::string& path, unsigned long long bytes) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  unsigned long long state = 88172645463325252ull;
  for (unsigned long long done = 0; done < bytes; done += block.size()) {
    for (char& c : block) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      c = char(state);
    }
    out.write(block.data(), std::streamsize(std::min<unsigned long long>(block.size(), bytes - done)));
  }
}

inline long long FileSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<long long>(in.tellg()) : -1;
}

// Brings the page cache to the same state before each timed part.
class PageCache {
 public:
  // Syncs, drops the cache when permitted, then reads the sources back in.
  void Settle(const std::vector<std::string>& sources) {
    sync();
    if (dropping_) {
      int fd = open("/proc/sys/vm/drop_caches", O_WRONLY);
      if (fd < 0 || write(fd, "3\n", 2) != 2) {
        dropping_ = false;
        note_ =
            "the page cache could not be dropped here (/proc/sys/vm/drop_caches needs root and a writable "
            "/proc/sys); sync";
      }
      if (fd >= 0) close(fd);
    }
    ReadWhole(sources);
    ReadWhole(programs_);
  }
  // The clients' programs (their binaries and shared libraries) are read back
  // in with the sources, so that no client starts from a colder cache than
  // another, the in-process ones included.
  void AddPrograms(const std::vector<std::string>& programs);
  std::string Note() const {
    std::string note = dropping_ ? "sync, page cache dropped (echo 3 > /proc/sys/vm/drop_caches), source read back in"
                                 : note_ + "; source read back in";
    if (!programs_.empty()) note += ", every client's binary and libraries read in";
    return note + ", before each timed part";
  }

 private:
  static void ReadWhole(const std::vector<std::string>& paths) {
    std::vector<char> chunk(1 << 20);
    for (const auto& path : paths) {
      std::ifstream in(path, std::ios::binary);
      while (in.read(chunk.data(), std::streamsize(chunk.size())) || in.gcount() > 0) {
      }
    }
  }
  bool dropping_ = true;
  std::string note_;
  std::vector<std::string> programs_;
};

// The clients' order in a round: each round starts one later, so that every
// client goes first, in the middle and last equally often.
inline std::vector<size_t> Order(size_t clients, int round) {
  std::vector<size_t> order;
  for (size_t i = 0; i < clients; ++i) order.push_back((i + size_t(round)) % clients);
  return order;
}

// MB/s of each timed run, by part and client.
class Results {
 public:
  void Add(const std::string& part, const std::string& client, double mb_per_second) {
    if (std::find(parts_.begin(), parts_.end(), part) == parts_.end()) parts_.push_back(part);
    if (std::find(clients_.begin(), clients_.end(), client) == clients_.end()) clients_.push_back(client);
    runs_[{part, client}].push_back(mb_per_second);
  }
  // Median and spread (min-max) of each client in each part.
  void Print(int rounds) const { Print(rounds, "MB/s"); }
  void Print(int rounds, const std::string& unit) const {
    std::printf("%s, median (min-max) of %d rounds:\n", unit.c_str(), rounds);
    std::printf("%-26s", "");
    for (const auto& client : clients_) std::printf(" %-24s", client.c_str());
    std::printf("\n");
    for (const auto& part : parts_) {
      std::printf("%-26s", part.c_str());
      for (const auto& client : clients_) {
        auto found = runs_.find({part, client});
        if (found == runs_.end() || found->second.empty()) {
          std::printf(" %-24s", "-");
          continue;
        }
        std::vector<double> v = found->second;
        std::sort(v.begin(), v.end());
        double median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
        char cell[64];
        std::snprintf(cell, sizeof cell, "%.0f (%.0f-%.0f)", median, v.front(), v.back());
        std::printf(" %-24s", cell);
      }
      std::printf("\n");
    }
  }

 private:
  std::vector<std::string> parts_, clients_;
  std::map<std::pair<std::string, std::string>, std::vector<double>> runs_;
};

// The load average (1, 5 and 15 minutes) as the kernel gives it: printed with
// every table, since figures taken on a busy machine are not the machine's.
inline std::string LoadAverage() {
  double load[3] = {-1, -1, -1};
  if (getloadavg(load, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

inline void PrintLoadAverage(const char* when) {
  std::printf("Load average (1, 5, 15 min) %s: %s\n", when, LoadAverage().c_str());
  std::fflush(stdout);
}

// A median and the spread of a set of runs, as "median (min-max)".
inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline std::string MedianText(const std::vector<double>& values, const char* format = "%.1f") {
  if (values.empty()) return "-";
  char median[32], low[32], high[32];
  std::snprintf(median, sizeof median, format, Median(values));
  std::snprintf(low, sizeof low, format, *std::min_element(values.begin(), values.end()));
  std::snprintf(high, sizeof high, format, *std::max_element(values.begin(), values.end()));
  return std::string(median) + " (" + low + "-" + high + ")";
}

// What a program needs to start: its binary and the shared libraries the
// dynamic loader maps for it (as ldd lists them), so that every client's
// files can be brought into the page cache alike.
inline std::vector<std::string> ProgramFiles(const std::string& program) {
  std::vector<std::string> files;
  char resolved[4096];
  ssize_t n = readlink(program.c_str(), resolved, sizeof resolved - 1);
  files.push_back(n > 0 ? std::string(resolved, size_t(n)) : program);
  std::string quoted = "'";
  for (char c : files.front()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  if (FILE* ldd = popen(("/usr/bin/ldd " + quoted + " 2>/dev/null").c_str(), "r")) {
    char line[4096];
    while (std::fgets(line, sizeof line, ldd) != nullptr) {
      // "libx.so.1 => /lib/x86_64-linux-gnu/libx.so.1 (0x...)" or "/lib64/ld-linux-x86-64.so.2 (0x...)"
      std::string text = line;
      size_t arrow = text.find("=> ");
      size_t start = arrow != std::string::npos ? arrow + 3 : text.find('/');
      if (start == std::string::npos || start >= text.size() || text[start] != '/') continue;
      size_t end = text.find(' ', start);
      files.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    }
    pclose(ldd);
  }
  return files;
}

// The files a running process has mapped: with its binary and libraries,
// the plug-ins and fonts it loaded at run time.
inline std::vector<std::string> MappedFiles(pid_t pid) {
  std::set<std::string> files;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const size_t slash = line.find('/');
    if (slash != std::string::npos && line.find(" (deleted)") == std::string::npos) files.insert(line.substr(slash));
  }
  return {files.begin(), files.end()};
}

inline void PageCache::AddPrograms(const std::vector<std::string>& programs) {
  std::set<std::string> known(programs_.begin(), programs_.end());
  for (const std::string& program : programs)
    for (const std::string& file : ProgramFiles(program))
      if (known.insert(file).second) programs_.push_back(file);
}

// One run of a program to its end: the time from before its start to its
// exit (start-up and log-in counted, the same for every client that runs as
// a program) and its peak resident memory.
struct ProcessRun {
  double seconds = 0, peak_mib = 0;
  int exit_status = -1;
  bool ok = false;
};

inline ProcessRun RunTimed(const std::vector<std::string>& argv, const std::string& output = "/dev/null") {
  ProcessRun run;
  const auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out >= 0) dup2(out, 1);
    int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input >= 0) dup2(input, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0) return run;
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.seconds = Seconds(start);
  run.peak_mib = double(usage.ru_maxrss) / 1024.0;
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.ok = run.exit_status == 0;
  if (!run.ok) std::fprintf(stderr, "%s ended with status %d\n", argv.empty() ? "?" : argv[0].c_str(), run.exit_status);
  return run;
}

// In place of /dev/null: a named pipe whose reader counts and sums what a
// client writes into it, so that a download that writes nothing to disk is
// checked as well. Start() before the client runs, Finish() after it ended.
class CheckedSink {
 public:
  struct Sum {
    long long bytes = 0;
    std::string sha256;
  };
  explicit CheckedSink(const std::string& path) : path_(path) {
    unlink(path_.c_str());
    if (mkfifo(path_.c_str(), 0600) != 0) std::perror(path_.c_str());
  }
  ~CheckedSink() {
    Finish();
    unlink(path_.c_str());
  }
  CheckedSink(const CheckedSink&) = delete;
  CheckedSink& operator=(const CheckedSink&) = delete;
  const std::string& Path() const { return path_; }
  void Start() {
    Finish();
    sum_ = Sum();
    reader_ = std::thread([this] {
      testpeers::Sha256Sum sha;
      int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
      std::vector<char> chunk(1 << 20);
      for (ssize_t n; fd >= 0 && ((n = read(fd, chunk.data(), chunk.size())) > 0 || (n < 0 && errno == EINTR));) {
        if (n < 0) continue;
        sha.Add(chunk.data(), size_t(n));
        sum_.bytes += n;
      }
      if (fd >= 0) close(fd);
      sum_.sha256 = sha.Hex();
    });
  }
  // What came; a client that never opened the pipe leaves it empty.
  Sum Finish() {
    if (reader_.joinable()) {
      // A writer of our own lets a reader still waiting for one see the end.
      int poke = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (poke >= 0) close(poke);
      reader_.join();
    }
    return sum_;
  }

 private:
  std::string path_;
  std::thread reader_;
  Sum sum_;
};

// Every regular file under a folder, by its path inside it: size and SHA-256.
struct FileSum {
  long long bytes = 0;
  std::string sha256;
  bool operator==(const FileSum&) const = default;
};

inline std::map<std::string, FileSum> TreeSums(const std::string& folder) {
  std::map<std::string, FileSum> sums;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file()) continue;
    const std::string path = it->path().string();
    sums[path.substr(folder.size() + 1)] = {FileSize(path), testpeers::Sha256OfFile(path)};
  }
  return sums;
}

// True when the folder holds exactly the files of want, each whole; else the
// first difference in *why.
inline bool SameTree(const std::map<std::string, FileSum>& want, const std::string& folder, std::string* why) {
  const std::map<std::string, FileSum> got = TreeSums(folder);
  for (const auto& [name, sum] : want) {
    auto found = got.find(name);
    if (found == got.end()) return *why = name + " is missing", false;
    if (!(found->second == sum)) return *why = name + " differs (" + std::to_string(found->second.bytes) + " bytes)", false;
  }
  for (const auto& [name, sum] : got)
    if (want.count(name) == 0) return *why = name + " was not asked for", false;
  return true;
}

// Lines of a file: the rows a listing client wrote.
inline long long CountLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  long long lines = 0;
  std::string line;
  while (std::getline(in, line)) ++lines;
  return lines;
}

// The preference that keeps the program's transcript window closed, as it is
// on a fresh start; the end-to-end helpers open it unless told otherwise.
inline std::pair<std::string, std::string> DefaultTranscriptSetting() { return {"TranscriptVisible", "<false/>"}; }

// A client as the benchmark runs it: one whole transfer, log-in included;
// true when it succeeded.
using Transfer = std::function<bool(bool download, const std::string& from, const std::string& to)>;

struct Client {
  std::string name;
  Transfer transfer;
};

struct Part {
  std::string name;
  bool download;
  std::string from, to;        // remote names are relative to the server's folder
  std::string source, result;  // local paths: what is read back into the cache, what is checked
};

// Whether a timed part's result is the source's bytes: what reached the
// sink, else the file it wrote (a part without one is judged by its client
// alone); got says what came, for the failure line.
inline bool PartArrivedWhole(const Part& part, CheckedSink* sink, unsigned long long bytes, const std::string& sum,
                             std::string* got) {
  if (sink != nullptr) {
    CheckedSink::Sum came = sink->Finish();
    *got = std::to_string(came.bytes) + " bytes";
    return came.bytes == (long long)bytes && came.sha256 == sum;
  }
  if (part.result.empty()) return true;
  *got = std::to_string(FileSize(part.result)) + " bytes";
  return FileSize(part.result) == (long long)bytes && testpeers::Sha256OfFile(part.result) == sum;
}

// Every part with every client, round after round, each timed part started
// alike (PageCache) and the clients taking turns at going first (Order).
// Every result is checked by size and SHA-256 against sum in every round; a
// part that goes to /dev/null goes to a CheckedSink instead, so that it is
// checked as well. False when any run failed or gave wrong bytes (the MB/s of
// those runs are left out of results).
inline bool RunRounds(const std::vector<Client>& clients, const std::vector<Part>& parts, int rounds,
                      unsigned long long bytes, const std::string& sum, PageCache& cache, Results& results) {
  bool all_good = true;
  CheckedSink sink("/tmp/bench-sink-" + std::to_string(getpid()));
  for (int round = 0; round < rounds; ++round) {
    for (const Part& part : parts) {
      const bool to_sink = part.download && part.to == "/dev/null";
      for (size_t which : Order(clients.size(), round)) {
        const Client& client = clients[which];
        if (!part.result.empty()) std::remove(part.result.c_str());
        cache.Settle({part.source});
        if (to_sink) sink.Start();
        auto start = Clock::now();
        bool ok = client.transfer(part.download, part.from, to_sink ? sink.Path() : part.to);
        double seconds = Seconds(start);
        std::string got;
        // Always asked: a started sink is finished even when the client failed.
        const bool whole = PartArrivedWhole(part, to_sink ? &sink : nullptr, bytes, sum, &got);
        ok = ok && whole;
        if (!ok) {
          std::fprintf(stderr, "%s, %s, round %d: failed or wrong bytes (%s)\n", client.name.c_str(),
                       part.name.c_str(), round + 1, got.c_str());
          all_good = false;
          continue;
        }
        results.Add(part.name, client.name, double(bytes) / 1e6 / seconds);
      }
    }
  }
  return all_good;
}

// The table, and under it how each part started and whether all results
// were whole.
inline void PrintSummary(const Results& results, int rounds, const PageCache& cache, bool all_good) {
  results.Print(rounds);
  std::printf("Each part: %s.\n", cache.Note().c_str());
  std::printf("Results equal to the source (size and SHA-256, every run): %s\n", all_good ? "yes" : "NO");
  PrintLoadAverage("at the end");
}

}  // namespace bench

#include <optional>

namespace bench {

// A client that times its own run: the seconds, nothing when it failed. The
// program is timed from its start to the step that made its file whole (its
// step log), which a caller timing the whole call cannot see.
using TimedTransfer =
    std::function<std::optional<double>(bool download, const std::string& from, const std::string& to)>;

// A transfer timed as a whole, from the call to its return (a program run to
// its exit).
inline TimedTransfer TimedWhole(Transfer transfer) {
  return [transfer = std::move(transfer)](bool download, const std::string& from,
                                          const std::string& to) -> std::optional<double> {
    const Clock::time_point start = Clock::now();
    if (!transfer(download, from, to)) return std::nullopt;
    return Seconds(start);
  };
}

struct TimedClient {
  std::string name;
  TimedTransfer transfer;
  // The parts this client takes (all when empty); the others show "-".
  std::function<bool(const Part&)> takes;
};

// RunRounds for clients that time themselves: every part with every client
// that takes it, round after round, each timed part started alike
// (PageCache), the clients taking turns at going first (Order), every result
// checked by size and SHA-256 in every round (a part to /dev/null through a
// CheckedSink). False when any run failed or gave wrong bytes.
inline bool RunTimedRounds(const std::vector<TimedClient>& clients, const std::vector<Part>& parts, int rounds,
                           unsigned long long bytes, const std::string& sum, PageCache& cache, Results& results) {
  bool all_good = true;
  CheckedSink sink("/tmp/bench-sink-" + std::to_string(getpid()));
  for (int round = 0; round < rounds; ++round) {
    for (const Part& part : parts) {
      const bool to_sink = part.download && part.to == "/dev/null";
      for (size_t which : Order(clients.size(), round)) {
        const TimedClient& client = clients[which];
        if (client.takes && !client.takes(part)) continue;
        if (!part.result.empty()) std::remove(part.result.c_str());
        cache.Settle({part.source});
        if (to_sink) sink.Start();
        std::optional<double> seconds = client.transfer(part.download, part.from, to_sink ? sink.Path() : part.to);
        bool ok = seconds.has_value() && *seconds > 0;
        std::string got;
        // Always asked: a started sink is finished even when the client failed.
        const bool whole = PartArrivedWhole(part, to_sink ? &sink : nullptr, bytes, sum, &got);
        ok = ok && whole;
        if (!ok) {
          std::fprintf(stderr, "%s, %s, round %d: failed or wrong bytes (%s)\n", client.name.c_str(), part.name.c_str(),
                       round + 1, got.c_str());
          all_good = false;
          continue;
        }
        results.Add(part.name, client.name, double(bytes) / 1e6 / *seconds);
      }
    }
  }
  return all_good;
}

}  // namespace bench

namespace bench {

// FileZilla's settings in config (its XDG_CONFIG_HOME): no welcome page, no
// update check, its log in log_path (none when empty), and one site of the name given, to be
// opened with `-c 0/<site>`. local_dir, when given, is the site's local
// folder.
struct FileZillaSite {
  std::string host = "127.0.0.1";
  int port = 21;
  std::string user, password, name, local_dir;
};

inline std::string Base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) out += kDigits[(v >> shift) & 63];
  }
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const unsigned v = (unsigned char)bytes[i] << 16 | (two ? (unsigned char)bytes[i + 1] << 8 : 0);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += two ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The CPU time a process has used so far (user and system, all its
// threads), in seconds; negative when it cannot be read.
inline double ProcessCpuSeconds(pid_t pid) {
  const std::string stat = testpeers::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t end_of_name = stat.rfind(')');
  if (end_of_name == std::string::npos) return -1;
  std::istringstream fields(stat.substr(end_of_name + 1));
  std::string field;
  double user = 0, system = 0;
  // After the name: the state is the third field, user and system time the
  // fourteenth and fifteenth, in clock ticks.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) user = std::atof(field.c_str());
    if (number == 15) system = std::atof(field.c_str());
  }
  return (user + system) / double(sysconf(_SC_CLK_TCK));
}

// How many listings vsftpd has sent (its protocol log's answers to LIST):
// how a client's readiness is seen from outside, without a log of the
// client's own, whose writing would slow the client that is timed.
inline int ServerListings(const std::string& server_log) {
  int listings = 0;
  for (size_t at = server_log.find("226 Directory send OK"); at != std::string::npos;
       at = server_log.find("226 Directory send OK", at + 1))
    ++listings;
  return listings;
}

inline void WriteFileZillaSettings(const std::string& config, const std::string& log_path, const FileZillaSite& site) {
  std::filesystem::create_directories(config + "/filezilla");
  testpeers::WriteFile(config + "/filezilla/filezilla.xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FileZilla3>\n<Settings>\n"
                       "<Setting name=\"Greeting version\">3.63.0</Setting>\n"
                       "<Setting name=\"Show Site Manager on startup\">0</Setting>\n"
                       "<Setting name=\"Update Check\">0</Setting>\n" +
                           (log_path.empty() ? std::string()
                                             : "<Setting name=\"Logging file\">" + log_path + "</Setting>\n") +
                           "</Settings>\n</FileZilla3>\n");
  const std::string local = site.local_dir.empty() ? "" : "<LocalDir>" + site.local_dir + "</LocalDir>\n";
  testpeers::WriteFile(config + "/filezilla/sitemanager.xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FileZilla3>\n<Servers>\n<Server>\n<Host>" +
                           site.host + "</Host>\n<Port>" + std::to_string(site.port) +
                           "</Port>\n<Protocol>6</Protocol>\n<Type>0</Type>\n<User>" + site.user +
                           "</User>\n<Pass encoding=\"base64\">" + Base64(site.password) +
                           "</Pass>\n<Logontype>1</Logontype>\n<EncodingType>Auto</EncodingType>\n"
                           "<BypassProxy>0</BypassProxy>\n<Name>" +
                           site.name + "</Name>\n" + local +
                           "<RemoteDir></RemoteDir>\n<SyncBrowsing>0</SyncBrowsing>\n"
                           "<DirectoryComparison>0</DirectoryComparison>\n</Server>\n</Servers>\n</FileZilla3>\n");
}

// A program with a pipe to its standard input and its output (standard
// output and error) in a file: a command-line client kept running between
// the lines typed to it, so that its log-in can be left out of a timing.
class Piped {
 public:
  Piped(const std::vector<std::string>& argv, const std::string& output) : output_(output) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[0], 0);
      int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (out >= 0) dup2(out, 1), dup2(out, 2);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(fds[0]);
    input_ = fds[1];
  }
  Piped(const Piped&) = delete;
  Piped& operator=(const Piped&) = delete;
  // Its input closed (a shell-like client ends at that), then stopped if
  // it has not.
  ~Piped() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Say(const std::string& line) { return write(input_, line.data(), line.size()) == ssize_t(line.size()); }
  std::string Output() const { return testpeers::ReadFile(output_); }
  bool Running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  pid_t Pid() const { return pid_; }

 private:
  std::string output_;
  pid_t pid_ = -1;
  int input_ = -1;
};

}  // namespace bench
