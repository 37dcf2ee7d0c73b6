// listing_bench [lines] [rounds]: a Unix long listing (200,000 lines and 9
// rounds unless given) parsed line by line as the FTP object reads it and
// stored in an item list: the protocol layer alone, in this process, with
// no client beside it (the program's own listing is timed beside other
// clients by big_folder_bench). Printed per entry, as the median (min-max)
// of the rounds: the time to parse and store, the heap the list and its
// owner and group names hold afterwards (malloc's own count, before and
// after), and the time to write the list in its cache form and read it
// back; every round, each entry is checked against its line (name, size,
// kind) after parsing and after reading back; the load average at the start
// and the end.
#include "bench/bench_support.h"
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
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double NanosecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// Names of every length up to 60 bytes, some with spaces and UTF-8, one
// owner in fifty distinct, sizes past 4 GiB, dates with and without years.
// What each line must become: its name, size (a file's) and whether it is a folder.
struct Expected {
  std::string name;
  long long size;
  bool folder;
};

std::vector<std::string> MakeListing(int lines, std::vector<Expected>* expected) {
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
    expected->push_back({name, (long long)size, folder});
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

// Every entry of the list against the lines it came from (in any order):
// its name, size and kind; the first difference, or empty.
std::string Mismatch(const RecordList* list, const std::vector<Expected>& expected) {
  if (size_t(list->count) != expected.size())
    return std::to_string(list->count) + " of " + std::to_string(expected.size()) + " lines became entries";
  std::map<std::string, const Expected*> by_name;
  for (const Expected& e : expected) by_name[e.name] = &e;
  item_rec entry;
  for (SInt32 row = 1; row <= list->count; ++row) {  // rows count from 1
    if (!get_item_at_row(list, row, &entry)) return "no entry at row " + std::to_string(row);
    auto found = by_name.find(entry.name);
    if (found == by_name.end()) return std::string("an entry no line named: \"") + entry.name + "\"";
    const Expected& e = *found->second;
    // A folder's listed size says nothing of its contents and is not kept.
    if ((!e.folder && entry.size != e.size) || (entry.code == kItemFolder) != e.folder)
      return "\"" + e.name + "\": size " + std::to_string(entry.size) + ", kind " + std::to_string(entry.code);
    by_name.erase(found);
  }
  return by_name.empty() ? std::string() : "\"" + by_name.begin()->first + "\" did not come";
}

Round RunRound(const std::vector<std::string>& listing, const std::vector<Expected>& expected) {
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
  round.heap_bytes = double(HeapInUse() - heap_before) / double(listing.size());
  // Every round's entries are checked, outside the timed parts.
  if (std::string why = Mismatch(list, expected); !why.empty()) {
    std::fprintf(stderr, "parsed: %s\n", why.c_str());
    std::exit(1);
  }

  Handle cache = NewHandle(0);
  start = Clock::now();
  write_item_list(list, cache);
  round.write_ns = NanosecondsSince(start) / double(listing.size());
  start = Clock::now();
  if (read_item_list(list, cache) != noErr) std::exit(1);
  round.read_ns = NanosecondsSince(start) / double(listing.size());
  if (std::string why = Mismatch(list, expected); !why.empty()) {
    std::fprintf(stderr, "read back from the cache form: %s\n", why.c_str());
    std::exit(1);
  }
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
  std::vector<Expected> expected;
  std::vector<std::string> listing = MakeListing(lines, &expected);
  bench::PrintLoadAverage("at the start");
  std::vector<double> parse, heap, write, read;
  for (int r = 0; r < rounds; ++r) {
    Round round = RunRound(listing, expected);
    parse.push_back(round.parse_ns);
    heap.push_back(round.heap_bytes);
    write.push_back(round.write_ns);
    read.push_back(round.read_ns);
  }
  std::printf(
      "Listing benchmark: the FTP object's listing parser and item list alone, in this process (no client beside "
      "it; the program's listing, beside other clients, is big_folder_bench's): %d lines, median (min-max) of %d "
      "rounds, per entry:\n",
      lines, rounds);
  PrintMedian("parse and store", parse, "ns");
  PrintMedian("heap held by the list and names", heap, "bytes");
  PrintMedian("write the cache form", write, "ns");
  PrintMedian("read the cache form back", read, "ns");
  std::printf("Every round's entries equal to their lines (name, size, kind), parsed and read back: yes\n");
  bench::PrintLoadAverage("at the end");
  return 0;
}
