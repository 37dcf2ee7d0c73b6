// big_folder_bench [entries] [rounds] [--before BINARY] [--million]: a folder
// of many entries (100,000 and 3 rounds unless given) on a local pyftpdlib,
// listed by the built program, by Quolt's FTP protocol object alone, by curl
// and lftp, and by FileZilla where it is installed.
//
// Every client is a process started by the benchmark, and the first table
// times every client from its start (start-up counted for all alike) to its
// listing:
// - curl, lftp and the FTP object: to the end of the process (log-in, the
//   listing, QUIT); the object's run counts the entries it stored.
// - The program: started with the folder's ftp:// URL, as a person's
//   desktop starts it; to its window's listing step done (its step log) and
//   the rows painted. It runs with its settings' defaults, so the
//   transcript is hidden, and once more with the transcript shown. Its rows
//   are checked every round: the first and the last row, copied, hold the
//   folder's first and last names (the list is sorted by name).
// - FileZilla: started with the same server, its own settings fresh; to the
//   moment its window stops changing for a second after the server saw the
//   listing asked for and its log says the listing succeeded (the first
//   frame of that still second). Its question
//   whether plain FTP may go on is answered with Return at once. Its rows
//   cannot be read from outside; its log must say the listing succeeded.
// With --before, an earlier build of the program is a client too.
// A second table times what a person waits for after Connect: the program
// started with no URL, its New Connection form filled in by keys as a person
// does, timed from the click on Connect to the rows shown; FileZilla is not
// driven through its Quickconnect bar there (its row stays timed from its
// start, its site given on its command line), and curl, lftp and the FTP
// object stay timed from their start, their few milliseconds of start-up
// counted against them.
// Each client's peak memory is also taken once with a folder of ten entries
// on a second server, and what the big listing adds to it is printed.
// Each client runs once untimed first; then every timed run starts with the
// page cache in the same state: written pages synced, the cache dropped
// where permitted, every client's binary, libraries and (for the programs,
// learnt in that first run) run-time files read back in, and the folder's
// entries looked at once, as the server's first listing would.
// The clients take turns at going first; printed: the median and spread of
// each, the peak resident memory (VmHWM), then for the program: sorting by
// each column, typing a name to select it and the End key, each from the
// key or click to the list repainted (the pointer's square left out of the
// comparison: a busy pointer over the rows is no answer; the name typed
// with no delay between its keys). With --million the program and the
// object list 1,000,000 entries as well, with the longest wait for the list
// to answer a key while they arrive, the longest main-loop turn the
// program's own probe saw from the listing's start until the rows showed,
// and the ratio of the times.
#include "bench/bench_support.h"
#include "core/Transcript.h"
#include "net/FTP.h"
#include "net/ItemRecords.h"
#include "prefs/InternetConfig.h"
#include "prefs/Preferences.h"
#include "tests/e2e/e2e_support.h"
#include "tests/net/net_test_support.h"
#include "tests/support/TestPeers.h"

#include <QByteArray>
#include <QPainter>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <tuple>
#include <string>
#include <vector>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif

namespace {

SInt16 Drive(const std::function<SInt16()>& op) {
  for (;;) {
    SInt16 status = op();
    if (status != kProtocolWaiting) return status;
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
  }
}

// The protocol object's session, in a process of its own: log-in, the
// server's type, the listing into an item list, QUIT. Exit status 0 when
// every entry came.
int FtpObjectSession(const std::string& host, const std::string& user, const std::string& pass, int entries) {
  StartInternetConfig();
  UseProxyServer.Set(false);
  UseSocksGateway.Set(false);
  UseDataConnectionMagic.Set(false);
  SetTranscriptSink([](const std::string&) {});
  CountingOwner owner;
  FTP ftp;
  RecordList* items = nullptr;
  new_item_list(&items);
  char password[64];
  std::snprintf(password, sizeof password, "%s", pass.c_str());
  char folder[512] = "";
  SInt16 status = ftp.prepare_connection(CountingOwner::kKey, nullptr);
  if (status == 0)
    status =
        Drive([&] { return ftp.connect_and_login(host.c_str(), user.c_str(), password, sizeof password, 0, false); });
  if (status == 0) status = Drive([&] { return ftp.syst(folder, sizeof folder); });
  if (status == 0) status = Drive([&] { return ftp.list_setup(items); });
  const int listed = items->count;
  Drive([&] { return ftp.quit(); });
  dispose_item_list(&items);
  if (status != 0 || listed != entries) std::fprintf(stderr, "FTP object: status %d, %d entries\n", status, listed);
  return status == 0 && listed == entries ? 0 : 1;
}

struct Run {
  double seconds = 0, peak_mib = 0;
  bool ok = false;
  std::vector<std::string> mapped;  // the files a program mapped (its run-time files among them)
  // The program's only: its answers once the rows showed, and the longest
  // wait for the list to answer a key while they arrived.
  std::map<std::string, double> answers;
  double longest_answer = -1;
  // The longest main-loop turn the program's own probe saw while the rows
  // arrived (0: none over its 100 ms), and how many it saw.
  double longest_turn = -1;
  int long_turns = 0;
};

// The program's main-loop probe lines ("main loop probe: a turn of N ms")
// in its log from the listing's start on (its step log's "-> GETTING_LIST"),
// the turns of its start-up left out: how many, and the longest in seconds
// (0 for none).
std::pair<int, double> LongTurns(const std::string& log) {
  const std::string mark = "main loop probe: a turn of ";
  const size_t listing = log.find("-> GETTING_LIST");
  if (listing == std::string::npos) return {0, 0};
  int turns = 0;
  double longest = 0;
  for (size_t at = log.find(mark, listing); at != std::string::npos; at = log.find(mark, at + 1)) {
    ++turns;
    longest = std::max(longest, std::atof(log.c_str() + at + mark.size()) / 1000.0);
  }
  return {turns, longest};
}

// How many lines of the text name an entry of the folder.
int CountNames(const std::string& text) {
  int count = 0;
  for (size_t at = text.find("item-"); at != std::string::npos; at = text.find("item-", at + 1))
    if (at == 0 || std::strchr("/\r\n ", text[at - 1]) != nullptr) ++count;
  return count;
}

// A command run to its end: its time and its peak resident memory. With
// names_expected, its standard output must name that many entries.
Run RunProcess(const std::vector<std::string>& argv, int names_expected = -1) {
  Run run;
  testpeers::TempFolder out_dir("bigfolder-out");
  const std::string out = out_dir / "out";
  // A child forked from this process starts with this process's pages, and
  // its peak (ru_maxrss) keeps them past exec: the command's own peak comes
  // from time(1), whose child starts small.
  const std::string peak = out_dir / "peak";
  std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", peak};
  timed.insert(timed.end(), argv.begin(), argv.end());
  const auto start = bench::Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (file >= 0) dup2(file, 1);
    unsetenv("QUOLT_STEP_LOG");
    std::vector<char*> args;
    for (const std::string& a : timed) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = bench::Seconds(start);
  const long peak_kib = std::atol(testpeers::ReadFile(peak).c_str());
  run.peak_mib = double(peak_kib) / 1024.0;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && peak_kib > 0;
  if (run.ok && names_expected >= 0) {
    const int names = CountNames(testpeers::ReadFile(out));
    if (names != names_expected) {
      std::fprintf(stderr, "%s: %d names of %d\n", argv[0].c_str(), names, names_expected);
      run.ok = false;
    }
  }
  return run;
}

// Where the pointer is on the screen; nothing when it cannot be told.
std::optional<QPoint> PointerAt(const testpeers::XSession& x) {
  int px = -1, py = -1;
  std::istringstream where(x.Run({"xdotool", "getmouselocation", "--shell"}));
  for (std::string line; std::getline(where, line);) {
    if (line.rfind("X=", 0) == 0) px = std::atoi(line.c_str() + 2);
    if (line.rfind("Y=", 0) == 0) py = std::atoi(line.c_str() + 2);
  }
  if (px < 0 || py < 0) return std::nullopt;
  return QPoint(px, py);
}

// The rows' part of the window as the screen shows it now, the square
// around the pointer blanked: the screen's image holds the pointer, which
// turns busy at a click, before the rows answer it.
QImage Rows(const testpeers::XSession& x, const QRect& window, const std::optional<QPoint>& pointer) {
  const QRect area = e2e::ListArea(window);
  QImage rows = x.Screen().copy(area);
  if (pointer && !rows.isNull()) {
    QPainter painter(&rows);
    painter.fillRect(QRect(*pointer - area.topLeft() - QPoint(32, 32), QSize(64, 64)), Qt::black);
  }
  return rows;
}

// Does what a person does, then waits until the rows look different: the
// seconds it took, nothing when they did not change within the time.
std::optional<double> TimeToRepaint(const testpeers::XSession& x, const QRect& window,
                                    const std::function<void()>& act, double timeout = 60,
                                    std::optional<QPoint> pointer = std::nullopt) {
  if (!pointer) pointer = PointerAt(x);
  const QImage before = Rows(x, window, pointer);
  const auto start = bench::Clock::now();
  act();
  if (!testpeers::WaitFor([&] { return Rows(x, window, pointer) != before; }, timeout)) return std::nullopt;
  return bench::Seconds(start);
}

// How the program is started: with the folder's URL (timed from its start),
// or with none, connected through its New Connection form (timed from the
// click on Connect).
struct ProgramStart {
  std::string url;
  const e2e::PacedFtpServer* form_server = nullptr;
};

// The program: to the listing shown, its rows counted. With interactions,
// what it takes to sort, select by typing and reach the end; with probe, the
// longest answer to a key while rows arrive.
Run QuoltProgramRun(const testpeers::XSession& x, const std::string& binary, const ProgramStart& how, int entries,
                    bool transcript_shown, bool interactions, bool probe) {
  Run run;
  auto start = bench::Clock::now();
  std::vector<std::string> arguments;
  if (how.form_server == nullptr) arguments.push_back(how.url);
  e2e::QuoltProgram quolt(x, binary, arguments,
                          {{"TranscriptVisible", transcript_shown ? "<true/>" : "<false/>"}});
  if (how.form_server != nullptr) {
    // A fresh start shows the form by itself; it is filled in and Connect
    // clicked, whose click has reached the display when this returns.
    const std::string form = x.WaitForWindow("^New Connection$", 120);
    const e2e::PacedFtpServer& server = *how.form_server;
    if (form.empty() ||
        e2e::ConnectThroughTheForm(x, form, {"127.0.0.1", server.User(), server.Password(), "/", server.Port()})
            .empty()) {
      std::fprintf(stderr, "%s: no New Connection form\n%s\n", binary.c_str(), quolt.Log().c_str());
      return run;
    }
    start = bench::Clock::now();
  }
  const std::string window = x.WaitForWindow("127\\.0\\.0\\.1", 120);
  std::optional<QRect> place = window.empty() ? std::nullopt : x.WindowPlace(window);
  if (!place) return run;
  auto listed = [&] { return quolt.Log().find("state GETTING_LIST -> IDLE") != std::string::npos; };
  if (probe) {
    // Down and Up in turn move the selection while the rows arrive: the
    // longest wait for the rows to show it bounds the longest loop turn.
    x.Activate(window);
    bool down = true;
    while (!listed()) {
      std::optional<double> answer =
          TimeToRepaint(x, *place, [&] { x.Key(down ? "Down" : "Up"); }, 30);
      if (listed()) break;
      if (answer) run.longest_answer = std::max(run.longest_answer, *answer);
      down = !down;
    }
  }
  if (!testpeers::WaitFor(listed, 1800) || !e2e::WaitPainted(x, e2e::ListArea(*place), 120)) return run;
  run.seconds = bench::Seconds(start);
  if (probe) std::tie(run.long_turns, run.longest_turn) = LongTurns(quolt.Log());
  run.peak_mib = double(e2e::PeakResidentKiB(quolt.Pid())) / 1024.0;
  run.mapped = bench::MappedFiles(quolt.Pid());
  // The rows, checked: the first and the last (End) row copied hold the
  // folder's first and last names, so every row between came, in order.
  // Keys alone choose them: a click on the chosen row opens its name for
  // editing after a pause, and the keys would go to the name.
  x.Activate(window);
  auto copied_after = [&](const char* key, const std::string& name) {
    std::string copied;
    const bool seen = testpeers::WaitFor(
        [&] {
          x.Activate(window);
          x.Key(key);
          x.Key("ctrl+c");
          copied = e2e::Clipboard(x);
          return copied.find(name) != std::string::npos;
        },
        60);
    if (!seen) std::fprintf(stderr, "%s: %s copied \"%.200s\", not %s\n", binary.c_str(), key, copied.c_str(),
                            name.c_str());
    return seen;
  };
  if (!copied_after("Home", e2e::BigFolder::Name(0)) || !copied_after("End", e2e::BigFolder::Name(entries - 1))) {
    quolt.End();
    return run;
  }
  run.ok = run.peak_mib > 0;
  if (interactions) {
    x.Key("Home");
    // The header's columns at the window's default widths, Name last (back
    // to its order); the pointer rests beside each first, as a synchronous
    // move onto the spot it is on would wait for a move that never comes.
    const struct {
      const char* name;
      double across;
    } columns[] = {{"Kind", 0.53}, {"Date", 0.885}, {"Size", 0.70}, {"Name", 0.2}};
    for (const auto& column : columns) {
      const QRect list = e2e::ListArea(*place);
      const QPoint header(list.x() + int(column.across * list.width()), list.y() - 10);
      x.Run({"xdotool", "mousemove", "--sync", std::to_string(header.x() - 1), std::to_string(header.y())});
      if (std::optional<double> t = TimeToRepaint(x, *place, [&] { x.Click(header); }))
        run.answers[std::string("sort by ") + column.name] = *t;
      else
        std::fprintf(stderr, "sorting by %s did not change the rows\n", column.name);
    }
    x.Activate(window);
    // The keys as fast as the display takes them: xdotool's own pause
    // between keys is no part of the program's answer.
    if (std::optional<double> t = TimeToRepaint(
            x, *place, [&] { x.Run({"xdotool", "type", "--delay", "0", "item-0987"}); }))
      run.answers["type to select"] = *t;
    // From the first row: the row check left the list at its end.
    TimeToRepaint(x, *place, [&] { x.Key("Home"); });
    if (std::optional<double> t = TimeToRepaint(x, *place, [&] { x.Key("End"); }))
      run.answers["End: scroll to the last row"] = *t;
  }
  quolt.End();
  return run;
}

// FileZilla, connecting to a site of its own site manager, its settings
// fresh: to its window holding still after the listing was asked for. It
// tries TLS first and asks whether plain FTP may go on: that question is
// answered with Return as soon as it shows (its time is counted).
Run FileZillaRun(const testpeers::XSession& x, const e2e::PacedFtpServer& server) {
  Run run;
  testpeers::TempFolder home("bigfolder-fz");
  const std::string config = home / ".config";
  mkdir(config.c_str(), 0700);
  bench::WriteFileZillaSettings(config, home / "fz.log",
                                {"127.0.0.1", server.Port(), server.User(), server.Password(), "bigfolder", ""});
  const size_t lists_before = server.Commands("LIST") + server.Commands("MLSD");
  const auto start = bench::Clock::now();
  testpeers::Process filezilla({"/usr/bin/filezilla", "-c", "0/bigfolder"},
                               {{"DISPLAY", x.Display()}, {"HOME", home.Path()}, {"XDG_CONFIG_HOME", config}},
                               home / "stderr");
  const std::string window = x.WaitForWindow("FileZilla", 120);
  auto listed = [&] { return server.Commands("LIST") + server.Commands("MLSD") > lists_before; };
  // Its question whether plain FTP may go on is answered at once.
  std::string question;
  testpeers::WaitFor([&] { return listed() || !(question = x.WaitForWindow("Insecure FTP", 0.2)).empty(); }, 120);
  if (!question.empty()) {
    x.Activate(question);
    x.Key("Return");
  }
  if (window.empty() || !testpeers::WaitFor(listed, 120)) {
    std::fprintf(stderr, "FileZilla did not list: %s\n", testpeers::ReadFile(home / "stderr").c_str());
    return run;
  }
  std::optional<QRect> place = x.WindowPlace(window);
  if (!place) return run;
  // The first frame of a second in which the window did not change, once
  // its log says the listing succeeded: on a loaded machine its window can
  // hold still for a second while the listing still arrives.
  const std::string log_file = home / "fz.log";
  auto finished = [&] {
    const std::string log = testpeers::ReadFile(log_file);
    return log.find("Directory listing of \"/\" successful") != std::string::npos ||
           log.find("Failed to retrieve directory listing") != std::string::npos;
  };
  QImage still = x.Screen().copy(*place);
  double still_since = bench::Seconds(start);
  const bool settled = testpeers::WaitFor(
      [&] {
        QImage now = x.Screen().copy(*place);
        const double at = bench::Seconds(start);
        if (now != still) {
          still = now;
          still_since = at;
          return false;
        }
        return at - still_since >= 1.0 && finished();
      },
      1800);
  if (!settled) return run;
  run.seconds = still_since;
  run.peak_mib = double(e2e::PeakResidentKiB(filezilla.Pid())) / 1024.0;
  run.mapped = bench::MappedFiles(filezilla.Pid());
  const std::string log = testpeers::ReadFile(log_file);
  run.ok = run.peak_mib > 0 && log.find("Directory listing of \"/\" successful") != std::string::npos;
  if (!run.ok) std::fprintf(stderr, "FileZilla's log:\n%s\n", log.c_str());
  filezilla.Stop();
  return run;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void PrintMedian(const std::string& client, const std::vector<double>& values, const char* unit, double scale = 1) {
  if (values.empty()) {
    std::printf("  %-44s -\n", client.c_str());
    return;
  }
  auto [low, high] = std::minmax_element(values.begin(), values.end());
  std::printf("  %-44s %8.2f %s (%.2f-%.2f)\n", client.c_str(), Median(values) * scale, unit, *low * scale,
              *high * scale);
}

struct Client {
  std::string name;
  std::function<Run(int round)> run;
};

struct Results {
  std::map<std::string, std::vector<double>> seconds, peaks, answers, longest, turns, long_turns;
  bool all_good = true;
};

// Every entry of the folder looked at (its name and inode), as a listing
// does: after the cache was dropped, each client's listing finds them alike.
void LookAtEntries(const std::string& folder) {
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(folder, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    it->symlink_status(error);
}

// An untimed run of each client (round -1), whose mapped files join the
// cache's programs; then the timed rounds, each run after the cache settled.
Results RunRounds(const std::vector<Client>& clients, int rounds, bench::PageCache& cache, const std::string& folder) {
  Results results;
  for (const Client& client : clients) {
    cache.Settle({});
    LookAtEntries(folder);
    Run run = client.run(-1);
    if (!run.ok) {
      std::fprintf(stderr, "%s: the untimed first run failed\n", client.name.c_str());
      results.all_good = false;
    }
    cache.AddPrograms(run.mapped);
  }
  for (int round = 0; round < rounds; ++round) {
    for (size_t which : bench::Order(clients.size(), round)) {
      cache.Settle({});
      LookAtEntries(folder);
      Run run = clients[which].run(round);
      const std::string& name = clients[which].name;
      if (!run.ok) {
        std::fprintf(stderr, "%s, round %d: failed\n", name.c_str(), round + 1);
        results.all_good = false;
        continue;
      }
      results.seconds[name].push_back(run.seconds);
      results.peaks[name].push_back(run.peak_mib);
      for (const auto& [what, t] : run.answers) results.answers[name + ": " + what].push_back(t);
      if (run.longest_answer >= 0) results.longest[name].push_back(run.longest_answer);
      if (run.longest_turn >= 0) {
        results.turns[name].push_back(run.longest_turn);
        results.long_turns[name].push_back(run.long_turns);
      }
    }
  }
  return results;
}

// The folder's entries on a tiny server for the memory taken without the
// listing.
constexpr int kTinyEntries = 10;

// The clients that list the server's folder of size entries. The program's
// interactions and probe come with the main size's first round and the
// million only; with tiny, every client listed for the main size is there.
std::vector<Client> MakeClients(const testpeers::XSession& x, const e2e::PacedFtpServer& server, int size,
                                bool main_size, const std::string& before, bool tiny) {
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  const std::string url = "ftp://" + std::string(server.User()) + ":" + server.Password() + "@" + host + "/";
  const bool all = main_size || tiny;
  std::vector<Client> clients;
  clients.push_back({"Quolt program (transcript hidden: default)", [=, &x](int round) {
                       return QuoltProgramRun(x, QUOLT_BINARY, {url, nullptr}, size, false, main_size && round == 0,
                                              !all);
                     }});
  clients.push_back({"Quolt FTP object (a process)", [=, &server](int) {
                       return RunProcess({std::filesystem::read_symlink("/proc/self/exe").string(), "--ftp-object",
                                          host, server.User(), server.Password(), std::to_string(size)});
                     }});
  if (all) {
    clients.push_back({"Quolt program (transcript shown)", [=, &x](int) {
                         return QuoltProgramRun(x, QUOLT_BINARY, {url, nullptr}, size, true, false, false);
                       }});
    if (!before.empty()) {
      clients.push_back({"Quolt program before (transcript hidden)", [=, &x](int) {
                           return QuoltProgramRun(x, before, {url, nullptr}, size, false, false, false);
                         }});
      clients.push_back({"Quolt program before (transcript shown)", [=, &x](int) {
                           return QuoltProgramRun(x, before, {url, nullptr}, size, true, false, false);
                         }});
    }
    clients.push_back(
        {"curl --list-only", [=](int) { return RunProcess({"/usr/bin/curl", "-s", "-S", "--list-only", url}, size); }});
    clients.push_back({"curl (LIST)", [=](int) { return RunProcess({"/usr/bin/curl", "-s", "-S", url}, size); }});
    clients.push_back({"lftp cls -1", [=, &server](int) {
                         return RunProcess({"/usr/bin/lftp", "-u", std::string(server.User()) + "," + server.Password(),
                                            "-e", "set cmd:fail-exit yes; cls -1; quit", "ftp://" + host},
                                           size);
                       }});
    if (access("/usr/bin/filezilla", X_OK) == 0)
      clients.push_back({"FileZilla (window still)", [&x, &server](int) { return FileZillaRun(x, server); }});
  }
  return clients;
}

void PrintLoad() {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3) std::printf("Load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--ftp-object") == 0)
    return FtpObjectSession(argv[2], argv[3], argv[4], std::atoi(argv[5]));
  std::vector<std::string> positional;
  // QUOLT_BENCH_ONLY=text runs only the clients whose names hold the text.
  const char* only = std::getenv("QUOLT_BENCH_ONLY");
  std::string before;
  bool million = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--before") == 0 && i + 1 < argc)
      before = argv[++i];
    else if (std::strcmp(argv[i], "--million") == 0)
      million = true;
    else
      positional.push_back(argv[i]);
  }
  const int entries = positional.size() > 0 ? std::atoi(positional[0].c_str()) : 100000;
  const int rounds = positional.size() > 1 ? std::atoi(positional[1].c_str()) : 3;
  if (entries <= 0 || rounds <= 0) return 2;
  // The program's windows say when a listing step ends, and its probe
  // every main-loop turn over 100 ms (time spent waiting for a processor
  // left out).
  setenv("QUOLT_STEP_LOG", "1", 1);
  setenv("QUOLT_MAIN_LOOP_PROBE", "1", 1);

  testpeers::XSession x;
  if (!x.Ready()) {
    std::fprintf(stderr, "no display: %s\n", x.Log().c_str());
    return 1;
  }
  PrintLoad();
  bool all_good = true;
  std::map<int, std::map<std::string, double>> medians;  // entries -> client -> median seconds
  std::vector<int> sizes = {entries};
  if (million) sizes.push_back(1000000);
  // Every client's peak with a folder of ten entries, on a server of its own:
  // what the big listing adds is the peak there less this one.
  std::map<std::string, double> tiny_peaks;
  for (int size : sizes) {
    const bool main_size = size == entries;
    e2e::PacedFtpServer server(0, "Bench-pw-4k");
    if (!e2e::MakeBigFolder(server.Root(), size)) {
      std::fprintf(stderr, "cannot make the folder in %s\n", server.Root().c_str());
      return 1;
    }
    std::vector<Client> clients = MakeClients(x, server, size, main_size, before, false);
    const std::string from_connect = "Quolt program, from Connect (transcript hidden)";
    if (main_size) {
      Client connect = clients.front();
      connect.name = from_connect;
      connect.run = [&](int) { return QuoltProgramRun(x, QUOLT_BINARY, {"", &server}, size, false, false, false); };
      clients.insert(clients.begin() + 1, connect);
    }
    if (only != nullptr)
      clients.erase(std::remove_if(clients.begin(), clients.end(),
                                   [&](const Client& c) { return c.name.find(only) == std::string::npos; }),
                    clients.end());
    const int size_rounds = main_size ? rounds : std::max(1, rounds / 2);
    bench::PageCache cache;
    std::vector<std::string> programs = {"/proc/self/exe", QUOLT_BINARY, "/usr/bin/curl", "/usr/bin/lftp"};
    if (!before.empty()) programs.push_back(before);
    if (access("/usr/bin/filezilla", X_OK) == 0) programs.push_back("/usr/bin/filezilla");
    cache.AddPrograms(programs);
    Results results = RunRounds(clients, size_rounds, cache, server.Root());
    all_good = all_good && results.all_good;
    if (main_size) {
      // The same clients once each with the tiny folder.
      e2e::PacedFtpServer tiny(0, "Bench-pw-4k");
      if (!e2e::MakeBigFolder(tiny.Root(), kTinyEntries)) {
        std::fprintf(stderr, "cannot make the folder in %s\n", tiny.Root().c_str());
        return 1;
      }
      for (const Client& client : MakeClients(x, tiny, kTinyEntries, false, before, true)) {
        if (only != nullptr && client.name.find(only) == std::string::npos) continue;
        cache.Settle({});
        Run run = client.run(0);
        if (run.ok)
          tiny_peaks[client.name] = run.peak_mib;
        else
          std::fprintf(stderr, "%s, %d entries: failed\n", client.name.c_str(), kTinyEntries);
      }
    }
    std::printf("\n%d entries on a local pyftpdlib, median (min-max) of %d rounds, alternating order\n", size,
                size_rounds);
    std::printf("Time from the client's start to its listing (start-up counted for all); each run: %s\n",
                cache.Note().c_str());
    for (const Client& client : clients) {
      if (client.name == from_connect) continue;
      PrintMedian(client.name, results.seconds[client.name], "s");
      if (!results.seconds[client.name].empty()) medians[size][client.name] = Median(results.seconds[client.name]);
    }
    if (main_size) {
      std::printf(
          "Time from Connect to the rows shown: the program from the click on its New Connection form's Connect;\n"
          "curl, lftp and the FTP object from their start (their start-up counted); FileZilla from its start\n");
      for (const Client& client : clients) {
        if (client.name == from_connect || client.name.find("Quolt program") == std::string::npos)
          PrintMedian(client.name, results.seconds[client.name], "s");
      }
    }
    std::printf("Peak resident memory (VmHWM; for the windows with the listing shown):\n");
    for (const Client& client : clients) PrintMedian(client.name, results.peaks[client.name], "MiB");
    if (main_size && !tiny_peaks.empty()) {
      std::printf("Peak resident memory with %d entries (one run), and what %d entries add to it (median less it):\n",
                  kTinyEntries, size);
      for (const Client& client : clients) {
        auto tiny = tiny_peaks.find(client.name);
        if (tiny == tiny_peaks.end() || results.peaks[client.name].empty()) continue;
        std::printf("  %-44s %8.2f MiB, the listing adds %8.2f MiB\n", client.name.c_str(), tiny->second,
                    Median(results.peaks[client.name]) - tiny->second);
      }
    }
    if (!results.answers.empty()) {
      std::printf("The program's answers with the rows shown (action to the rows repainted):\n");
      for (const auto& [what, times] : results.answers) PrintMedian(what, times, "ms", 1000);
    }
    for (const auto& [name, times] : results.longest)
      PrintMedian(name + ": longest answer to a key while listing", times, "ms", 1000);
    for (const auto& [name, times] : results.turns)
      PrintMedian(name + ": longest main-loop turn while listing, to the rows shown (its probe; 0: none over 100 ms)", times, "ms", 1000);
    for (const auto& [name, counts] : results.long_turns)
      PrintMedian(name + ": main-loop turns over 100 ms while listing", counts, "");
    PrintLoad();
  }
  if (million) {
    std::printf("\nRatio of 1,000,000 to %d entries (medians):\n", entries);
    for (const auto& [name, seconds] : medians[1000000])
      if (medians[entries].count(name) && medians[entries][name] > 0)
        std::printf("  %-44s %6.1f\n", name.c_str(), seconds / medians[entries][name]);
  }
  std::printf("Every run listed the folder, its rows counted: %s\n", all_good ? "yes" : "NO");
  return all_good ? 0 : 1;
}
