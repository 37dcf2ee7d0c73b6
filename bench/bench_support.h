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

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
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
            "/proc/sys); each part started after sync only";
      }
      if (fd >= 0) close(fd);
    }
    std::vector<char> chunk(1 << 20);
    for (const auto& path : sources) {
      std::ifstream in(path, std::ios::binary);
      while (in.read(chunk.data(), std::streamsize(chunk.size())) || in.gcount() > 0) {
      }
    }
  }
  std::string Note() const {
    return dropping_ ? "sync, page cache dropped (echo 3 > /proc/sys/vm/drop_caches), source read back in, "
                       "before each timed part"
                     : note_;
  }

 private:
  bool dropping_ = true;
  std::string note_;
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
  void Print(int rounds) const {
    std::printf("MB/s, median (min-max) of %d rounds:\n", rounds);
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

// Every part with every client, round after round, each timed part started
// alike (PageCache) and the clients taking turns at going first (Order).
// Results are checked against sum; false when any run failed or gave wrong
// bytes (the MB/s of those runs are left out of results).
inline bool RunRounds(const std::vector<Client>& clients, const std::vector<Part>& parts, int rounds,
                      unsigned long long bytes, const std::string& sum, PageCache& cache, Results& results) {
  bool all_good = true;
  for (int round = 0; round < rounds; ++round) {
    for (const Part& part : parts) {
      for (size_t which : Order(clients.size(), round)) {
        const Client& client = clients[which];
        if (!part.result.empty()) std::remove(part.result.c_str());
        cache.Settle({part.source});
        auto start = Clock::now();
        bool ok = client.transfer(part.download, part.from, part.to);
        double seconds = Seconds(start);
        // Each client's result is checked whole in the first round, by size after.
        if (ok && !part.result.empty())
          ok = round == 0 ? testpeers::Sha256OfFile(part.result) == sum : FileSize(part.result) == (long long)bytes;
        if (!ok) {
          std::fprintf(stderr, "%s, %s, round %d: failed or wrong bytes\n", client.name.c_str(), part.name.c_str(),
                       round + 1);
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
  std::printf("Results equal to the source: %s\n", all_good ? "yes" : "NO");
}

}  // namespace bench
