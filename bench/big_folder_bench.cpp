// big_folder_bench [entries] [rounds]: a folder of many entries (100,000
// and 3 rounds unless given) on a local pyftpdlib, listed by the built
// program, by Quolt's FTP protocol object alone, and by curl and lftp. For
// the program: the time from its Connect button to the listing shown (the
// window's listing step done and its rows painted) on a display of its own,
// and its peak resident memory (VmHWM) then; for the others the whole
// session (log-in, the listing, QUIT) and the process's peak resident
// memory. The clients take turns at going first; printed: the median and
// spread of each.
#include "bench/bench_support.h"
#include "core/Transcript.h"
#include "net/FTP.h"
#include "net/ItemRecords.h"
#include "prefs/InternetConfig.h"
#include "prefs/Preferences.h"
#include "tests/e2e/e2e_support.h"
#include "tests/net/net_test_support.h"
#include "tests/support/TestPeers.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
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
};

// A command run to its end: its time and its peak resident memory.
Run RunProcess(const std::vector<std::string>& argv) {
  Run run;
  const auto start = bench::Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    unsetenv("QUOLT_STEP_LOG");
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = bench::Seconds(start);
  run.peak_mib = double(usage.ru_maxrss) / 1024.0;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// The program: Connect in the New Connection form, then the window's
// listing step done (its step log) and the rows painted.
Run QuoltProgramRun(const testpeers::XSession& x, const e2e::Account& account) {
  Run run;
  e2e::QuoltProgram quolt(x, QUOLT_BINARY);
  const std::string front = e2e::WaitForFirstWindow(x);
  if (front.empty() || e2e::ConnectThroughTheForm(x, front, account).empty()) return run;
  const auto start = bench::Clock::now();
  const bool listed = testpeers::WaitFor(
      [&] { return quolt.Log().find("Connection step: state GETTING_LIST -> IDLE") != std::string::npos; }, 1200);
  const std::string window = x.WaitForWindow("127\\.0\\.0\\.1", 10);
  std::optional<QRect> place = window.empty() ? std::nullopt : x.WindowPlace(window);
  if (!listed || !place || !e2e::WaitPainted(x, e2e::ListArea(*place), 60)) return run;
  run.seconds = bench::Seconds(start);
  run.peak_mib = double(e2e::PeakResidentKiB(quolt.Pid())) / 1024.0;
  run.ok = run.peak_mib > 0;
  quolt.End();
  return run;
}

void PrintMedian(const char* client, std::vector<double> values, const char* unit) {
  if (values.empty()) {
    std::printf("  %-34s -\n", client);
    return;
  }
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  std::printf("  %-34s %8.1f %s (%.1f-%.1f)\n", client, median, unit, values.front(), values.back());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--ftp-object") == 0)
    return FtpObjectSession(argv[2], argv[3], argv[4], std::atoi(argv[5]));
  const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (entries <= 0 || rounds <= 0) return 2;
  // The program's windows say when a listing step ends.
  setenv("QUOLT_STEP_LOG", "1", 1);

  e2e::PacedFtpServer server(0, "Bench-pw-4k");
  if (!e2e::MakeBigFolder(server.Root(), entries)) {
    std::fprintf(stderr, "cannot make the folder in %s\n", server.Root().c_str());
    return 1;
  }
  testpeers::XSession x;
  if (!x.Ready()) {
    std::fprintf(stderr, "no display: %s\n", x.Log().c_str());
    return 1;
  }
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  const std::string url = "ftp://" + std::string(server.User()) + ":" + server.Password() + "@" + host + "/";
  const e2e::Account account{"127.0.0.1", server.User(), server.Password(), "/", server.Port()};
  struct Client {
    std::string name;
    std::function<Run()> run;
  };
  const std::vector<Client> clients = {
      {"Quolt program (Connect to shown)", [&] { return QuoltProgramRun(x, account); }},
      {"Quolt FTP object",
       [&] {
         return RunProcess(
             {"/proc/self/exe", "--ftp-object", host, server.User(), server.Password(), std::to_string(entries)});
       }},
      {"curl --list-only",
       [&] {
         return RunProcess({"/usr/bin/curl", "-s", "-S", "--list-only", url});
       }},
      {"curl (LIST)",
       [&] {
         return RunProcess({"/usr/bin/curl", "-s", "-S", url});
       }},
      {"lftp cls -1",
       [&] {
         return RunProcess({"/usr/bin/lftp", "-u", std::string(server.User()) + "," + server.Password(), "-e",
                            "set cmd:fail-exit yes; cls -1; quit", "ftp://" + host});
       }},
  };
  std::map<std::string, std::vector<double>> seconds, peaks;
  bool all_good = true;
  for (int round = 0; round < rounds; ++round) {
    for (size_t which : bench::Order(clients.size(), round)) {
      Run run = clients[which].run();
      if (!run.ok) {
        std::fprintf(stderr, "%s, round %d: failed\n", clients[which].name.c_str(), round + 1);
        all_good = false;
        continue;
      }
      seconds[clients[which].name].push_back(run.seconds);
      peaks[clients[which].name].push_back(run.peak_mib);
    }
  }
  std::printf("Big folder benchmark: %d entries on a local pyftpdlib (%s), median (min-max) of %d rounds\n", entries,
              host.c_str(), rounds);
  std::printf("Time to the listing (the program: from Connect to the rows shown; others: whole session):\n");
  for (const Client& client : clients) PrintMedian(client.name.c_str(), seconds[client.name], "s");
  std::printf("Peak resident memory (VmHWM; for the program at the listing shown):\n");
  for (const Client& client : clients) PrintMedian(client.name.c_str(), peaks[client.name], "MiB");
  std::printf("Every run listed the folder: %s\n", all_good ? "yes" : "NO");
  return all_good ? 0 : 1;
}
