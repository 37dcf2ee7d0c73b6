// listing_bench [lines] [rounds]: a Unix long listing (200,000 lines and 9
// rounds unless given) parsed line by line as the FTP object reads it and
// stored in an item list. Printed per entry, as the median (min-max) of the
// rounds: the time to parse and store, the heap the list and its owner and
// group names hold afterwards (malloc's own count, before and after), and
// the time to write the list in its cache form and read it back.
#include "core/StringUtilities.h"
#include "net/ItemRecords.h"
#include "net/ListingParser.h"
#include "net/protocol.h"
#include "platform/MemoryManager/MacMemory.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double NanosecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// Names of every length up to 60 bytes, some with spaces and UTF-8, one
// owner in fifty distinct, sizes past 4 GiB, dates with and without years.
std::vector<std::string> MakeListing(int lines) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::vector<std::string> listing;
  listing.reserve(size_t(lines));
  unsigned long long state = 88172645463325252ull;
  for (int i = 0; i < lines; ++i) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    std::string name = "file " + std::to_string(i);
    name.append(size_t(state % 48), char('a' + i % 26));
    if (i % 7 == 0) name += " caf\xC3\xA9";
    bool folder = i % 10 == 0;
    unsigned long long size = folder ? 4096 : (state >> 20) % (i % 97 == 0 ? 8000000000ull : 2000000ull);
    char when[32];
    if (i % 3 == 0)
      std::snprintf(when, sizeof when, "%s %2d %02d:%02d", kMonths[i % 12], 1 + i % 28, i % 24, i % 60);
    else
      std::snprintf(when, sizeof when, "%s %2d  %d", kMonths[i % 12], 1 + i % 28, 1990 + i % 60);
    char line[256];
    std::snprintf(line, sizeof line, "%s   1 user%-4d  staff  %12llu %s %s", folder ? "drwxr-xr-x" : "-rw-r--r--",
                  i % 50, size, when, name.c_str());
    listing.emplace_back(line);
  }
  return listing;
}

// Bytes handed out by malloc, from its arenas and as blocks of their own.
size_t HeapInUse() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

struct Round {
  double parse_ns, heap_bytes, write_ns, read_ns;
};

Round RunRound(const std::vector<std::string>& listing) {
  Round round{};
  StringPool names{};
  const size_t heap_before = HeapInUse();
  if (!StringPool::Create(names)) std::exit(1);
  SInt32 server_type = kServerUnix;
  ListingParser parser([&] { return server_type; }, [&](SInt32 type) { server_type = type; }, [] { return true; },
                       [](bool) {}, &names);
  RecordList* list = nullptr;
  new_item_list(&list);
  item_rec entry;
  init_item(&entry);

  auto start = Clock::now();
  bool first = true;
  for (const std::string& line : listing) {
    copyCStringBounded(entry.name, line.c_str(), sizeof entry.name);
    parser.Parse(&entry, true, first, kCFStringEncodingUTF8, false, true);
    if (entry.name[0] == 0) continue;
    if (append_item(list, &entry, nullptr) < 0) std::exit(1);
    first = false;
  }
  round.parse_ns = NanosecondsSince(start) / double(listing.size());
  if (size_t(list->count) != listing.size()) {
    std::fprintf(stderr, "%d of %zu lines became entries\n", list->count, listing.size());
    std::exit(1);
  }
  round.heap_bytes = double(HeapInUse() - heap_before) / double(listing.size());

  Handle cache = NewHandle(0);
  start = Clock::now();
  write_item_list(list, cache);
  round.write_ns = NanosecondsSince(start) / double(listing.size());
  start = Clock::now();
  if (read_item_list(list, cache) != noErr || size_t(list->count) != listing.size()) std::exit(1);
  round.read_ns = NanosecondsSince(start) / double(listing.size());
  DisposeHandle(cache);

  dispose_item_list(&list);
  StringPool::Dispose(names);
  return round;
}

void PrintMedian(const char* what, std::vector<double> values, const char* unit) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  std::printf("%-44s %9.1f %s (%.1f-%.1f)\n", what, median, unit, values.front(), values.back());
}

}  // namespace

int main(int argc, char** argv) {
  int lines = argc > 1 ? std::atoi(argv[1]) : 200000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  if (lines <= 0 || rounds <= 0) return 2;
  std::vector<std::string> listing = MakeListing(lines);
  std::vector<double> parse, heap, write, read;
  for (int r = 0; r < rounds; ++r) {
    Round round = RunRound(listing);
    parse.push_back(round.parse_ns);
    heap.push_back(round.heap_bytes);
    write.push_back(round.write_ns);
    read.push_back(round.read_ns);
  }
  std::printf("Listing benchmark: %d lines, median (min-max) of %d rounds, per entry:\n", lines, rounds);
  PrintMedian("parse and store", parse, "ns");
  PrintMedian("heap held by the list and names", heap, "bytes");
  PrintMedian("write the cache form", write, "ns");
  PrintMedian("read the cache form back", read, "ns");
  return 0;
}
