// small_files_bench [files] [rounds] [program] [--before BINARY]: a folder of small files (2,000 of
// 4 KiB in 20 folders and 5 rounds unless given) on a local vsftpd, got whole
// by the built program (a Get of the folder in its window, on a display of
// its own, the transcript as a fresh start has it, closed), by lftp's
// mirror, and by FileZilla where it is installed (a Download of the folder
// from its remote list's context menu, on the same display, its settings
// fresh). Each client is a program started for the round and logged in
// first; the time runs from the command (the key that gives it, or the
// line typed to lftp) to the last file whole on the disk, so start-up and
// log-in are left out for every client alike. The clients take turns at
// going first; an untimed run of each comes first, and every timed run
// starts with the page cache in the same state, the sources and every
// client's binary, libraries and (the programs', learnt in that first run)
// run-time files read in (bench_support.h).
// Every round's result is checked file by file (size and SHA-256, nothing
// missing, nothing more such as side files). Printed: files per second and
// the CPU time each client's process used per file (user and system, from
// the command to the last file), median (min-max) of each client, and the
// load average. A program given is timed in place of this build's;
// --before BINARY times an earlier build beside it, as a client of its own.
#include "bench/bench_support.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/TestPeers.h"

#include <QByteArray>

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif

namespace {

constexpr size_t kFileSize = 4096;
constexpr int kFolders = 20;
constexpr double kRoundTimeout = 600;

// The sources: kFolders folders of files under folder/many, each of its own
// bytes.
std::map<std::string, bench::FileSum> MakeSources(const std::string& root, int files) {
  std::vector<char> bytes(kFileSize);
  unsigned long long state = 88172645463325252ull;
  for (int i = 0; i < files; ++i) {
    const std::string folder = root + "/many/d" + std::to_string(i % kFolders);
    std::filesystem::create_directories(folder);
    for (char& c : bytes) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      c = char(state);
    }
    std::ofstream(folder + "/f" + std::to_string(i) + ".bin", std::ios::binary).write(bytes.data(), kFileSize);
  }
  return bench::TreeSums(root + "/many");
}

// Waits until every file of want is in the folder at its size (by stat, the
// files already seen not looked at again); the seconds from start, or -1.
// Woken by the folder tree's changes (inotify on the folder and each folder
// made in it); a client that died is noticed at the latest 0.2 s after.
double WaitForAll(const std::map<std::string, bench::FileSum>& want, const std::string& folder,
                  bench::Clock::time_point start, const std::function<bool()>& alive) {
  std::vector<std::pair<std::string, long long>> missing;
  for (const auto& [name, sum] : want) missing.emplace_back(folder + "/" + name, sum.bytes);
  const int changes = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (changes < 0) {
    std::perror("inotify_init1");
    return -1;
  }
  std::set<std::string> watched;
  constexpr uint32_t kEvents = IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO;
  auto watch_folders = [&] {
    if (watched.insert(folder).second) inotify_add_watch(changes, folder.c_str(), kEvents);
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
      if (entry.is_directory(error) && watched.insert(entry.path().string()).second)
        inotify_add_watch(changes, entry.path().c_str(), kEvents);
  };
  double seconds = -1;
  for (;;) {
    // Watched before the look, so that nothing written after it goes unseen.
    watch_folders();
    while (!missing.empty()) {
      struct stat info {};
      if (stat(missing.back().first.c_str(), &info) != 0 || info.st_size != missing.back().second) break;
      missing.pop_back();
    }
    if (missing.empty()) {
      seconds = bench::Seconds(start);
      break;
    }
    if (bench::Seconds(start) > kRoundTimeout || !alive()) break;
    pollfd wake{changes, POLLIN, 0};
    if (poll(&wake, 1, 200) > 0) {
      char events[16384];
      while (read(changes, events, sizeof events) > 0) {
      }
    }
  }
  close(changes);
  return seconds;
}

// The CPU time the client used in the last timed part of its run, from the
// command to the last file whole (seconds; negative when unknown).
double g_last_cpu = -1;

struct Setup {
  std::string host, user, password;
  int port = 0;
  std::map<std::string, bench::FileSum> want;
  // The server's protocol log.
  std::function<std::string()> server_log;
};

// The program: started with the server's root folder as its URL, its
// window listing it, the folder's row clicked; timed from Get's key. The
// files it mapped go to *mapped when given.
double QuoltRun(testpeers::XSession& x, const Setup& setup, const std::string& binary,
                std::vector<std::string>* mapped = nullptr) {
  e2e::QuoltProgram quolt(x, binary,
                          {"ftp://" + setup.user + ":" + setup.password + "@" + setup.host + ":" +
                           std::to_string(setup.port) + "/"},
                          {bench::DefaultTranscriptSetting()});
  const std::string window = x.WaitForWindow("127\\.0\\.0\\.1", 60);
  std::optional<QRect> place = window.empty() ? std::nullopt : x.WindowPlace(window);
  if (!place || !e2e::WaitPainted(x, e2e::ListArea(*place), 60)) {
    std::fprintf(stderr, "Quolt: no window listing the folder\n%s", quolt.Log().c_str());
    return -1;
  }
  x.Activate(window);
  x.Click(e2e::Row(*place, 0));
  const double cpu_before = bench::ProcessCpuSeconds(quolt.Pid());
  const auto start = bench::Clock::now();
  x.Key("ctrl+g");
  const double seconds = WaitForAll(setup.want, quolt.Desktop() + "/many", start, [&] { return quolt.Running(); });
  g_last_cpu = bench::ProcessCpuSeconds(quolt.Pid()) - cpu_before;
  std::string why;
  if (seconds > 0 && !bench::SameTree(setup.want, quolt.Desktop() + "/many", &why)) {
    std::fprintf(stderr, "Quolt: %s\n", why.c_str());
    return -1;
  }
  if (seconds < 0) std::fprintf(stderr, "Quolt: not every file came\n%s", quolt.Log().c_str());
  if (mapped != nullptr) *mapped = bench::MappedFiles(quolt.Pid());
  quolt.End();
  return seconds;
}

// lftp, logged in (a listing done) before its mirror command is typed.
double LftpRun(const Setup& setup, const std::string& folder) {
  std::filesystem::create_directories(folder);
  bench::Piped lftp({"/usr/bin/lftp", "-u", setup.user + "," + setup.password,
              "ftp://" + setup.host + ":" + std::to_string(setup.port)},
             folder + "/../lftp.out");
  lftp.Say("set cmd:fail-exit yes; set net:max-retries 1; cls -1 > /dev/null; echo logged-in\n");
  if (!testpeers::WaitFor([&] { return lftp.Output().find("logged-in") != std::string::npos; }, 60)) {
    std::fprintf(stderr, "lftp: no log-in\n%s", lftp.Output().c_str());
    return -1;
  }
  const double cpu_before = bench::ProcessCpuSeconds(lftp.Pid());
  const auto start = bench::Clock::now();
  lftp.Say("mirror many " + folder + "/many; echo mirrored\n");
  const double seconds = WaitForAll(setup.want, folder + "/many", start, [&] { return lftp.Running(); });
  g_last_cpu = bench::ProcessCpuSeconds(lftp.Pid()) - cpu_before;
  testpeers::WaitFor([&] { return lftp.Output().find("mirrored") != std::string::npos; }, 60);
  std::string why;
  if (seconds > 0 && !bench::SameTree(setup.want, folder + "/many", &why)) {
    std::fprintf(stderr, "lftp: %s\n", why.c_str());
    return -1;
  }
  if (seconds < 0) std::fprintf(stderr, "lftp: not every file came\n%s", lftp.Output().c_str());
  lftp.Say("quit\n");
  return seconds;
}

// FileZilla, connected through a site of its own site manager, its
// settings fresh (no log file of its own: writing one slows it, and an
// outside observer has none) and the site's local folder the download
// folder. Its listing of the account's home is seen in the server's log. As
// a person does it from the keyboard: a click in the remote file list's
// empty part, the folder's name typed to select its row, the list's context
// menu (Shift+F10) and its first item, Download. Timed from the Return that
// chooses Download to the last file whole on the disk, read as for the
// others (inotify on the download folder, then each file's size).
double FileZillaRun(testpeers::XSession& x, const Setup& setup, const std::string& folder,
                    std::vector<std::string>* mapped = nullptr) {
  std::filesystem::create_directories(folder + "/many");
  const std::string home = folder + "/home", config = home + "/.config";
  bench::WriteFileZillaSettings(config, "", {setup.host, setup.port, setup.user, setup.password, "smallfiles", folder});
  const int listings_before = bench::ServerListings(setup.server_log());
  testpeers::Process filezilla({"/usr/bin/filezilla", "-c", "0/smallfiles"},
                               {{"DISPLAY", x.Display()}, {"HOME", home}, {"XDG_CONFIG_HOME", config}},
                               home + "/stderr");
  const std::string window = x.WaitForWindow("FileZilla", 120);
  auto listed = [&] { return bench::ServerListings(setup.server_log()) > listings_before; };
  // Its question whether plain FTP may go on is answered at once.
  std::string question;
  testpeers::WaitFor([&] { return listed() || !(question = x.WaitForWindow("Insecure FTP", 0.2)).empty(); }, 120);
  if (!question.empty()) {
    x.Activate(question);
    x.Key("Return");
  }
  std::optional<QRect> place = window.empty() ? std::nullopt : x.WindowPlace(window);
  if (!place || !testpeers::WaitFor(listed, 120)) {
    std::fprintf(stderr, "FileZilla did not list:\n%s\n", testpeers::ReadFile(home + "/stderr").c_str());
    return -1;
  }
  x.Activate(window);
  // The remote file list: the right half, between the folder tree and the
  // queue; its rows ("..", "many") are at its top, so its lower part is
  // empty.
  x.Click(QPoint(place->left() + place->width() * 3 / 4, place->top() + place->height() * 60 / 100));
  x.Type("many");
  x.Key("shift+F10");
  x.Key("Down");
  const double cpu_before = bench::ProcessCpuSeconds(filezilla.Pid());
  const auto start = bench::Clock::now();
  x.Key("Return");
  const double seconds = WaitForAll(setup.want, folder + "/many", start, [&] { return filezilla.Running(); });
  g_last_cpu = bench::ProcessCpuSeconds(filezilla.Pid()) - cpu_before;
  std::string why;
  if (seconds > 0 && !bench::SameTree(setup.want, folder + "/many", &why)) {
    std::fprintf(stderr, "FileZilla: %s\n", why.c_str());
    return -1;
  }
  if (seconds < 0) std::fprintf(stderr, "FileZilla: not every file came\n%s", testpeers::ReadFile(home + "/stderr").c_str());
  if (mapped != nullptr) *mapped = bench::MappedFiles(filezilla.Pid());
  filezilla.Stop();
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  std::string before;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--before") == 0 && i + 1 < argc)
      before = argv[++i];
    else
      positional.push_back(argv[i]);
  }
  const int files = positional.size() > 0 ? std::atoi(positional[0].c_str()) : 2000;
  const int rounds = positional.size() > 1 ? std::atoi(positional[1].c_str()) : 5;
  const std::string binary = positional.size() > 2 ? positional[2] : QUOLT_BINARY;
  if (files <= 0 || rounds <= 0) return 2;
  testpeers::Vsftpd vsftpd;
  if (!vsftpd.Available()) {
    std::fprintf(stderr, "vsftpd: %s%s\n", vsftpd.Missing().c_str(), vsftpd.Why().c_str());
    return 1;
  }
  Setup setup{"127.0.0.1", vsftpd.User(), vsftpd.Password(), vsftpd.Port(), {}, [&] { return vsftpd.Log(); }};
  setup.want = MakeSources(vsftpd.Root(), files);
  if (int(setup.want.size()) != files) {
    std::fprintf(stderr, "made %zu of %d files in %s\n", setup.want.size(), files, vsftpd.Root().c_str());
    return 1;
  }
  std::vector<std::string> sources;
  for (const auto& [name, sum] : setup.want) sources.push_back(vsftpd.Root() + "/many/" + name);

  testpeers::XSession x;
  if (!x.Ready()) {
    std::fprintf(stderr, "no display: %s\n", x.Log().c_str());
    return 1;
  }
  testpeers::TempFolder local("small-files-bench");
  // A client's run in a round (-1: the untimed first run, which tells the
  // files it mapped).
  struct Client {
    std::string name;
    std::function<double(int round, std::vector<std::string>* mapped)> run;
  };
  auto folder_of = [&](const char* client, int round) {
    return local / (client + (round < 0 ? std::string("first") : std::to_string(round)));
  };
  std::vector<Client> clients = {
      {"Quolt program (Get of the folder)",
       [&](int, std::vector<std::string>* mapped) { return QuoltRun(x, setup, binary, mapped); }},
      {"lftp mirror", [&](int round, std::vector<std::string>*) { return LftpRun(setup, folder_of("lftp-", round)); }},
  };
  std::vector<std::string> programs = {binary, "/usr/bin/lftp"};
  if (!before.empty()) {
    clients.push_back({"Quolt program, earlier build",
                       [&](int, std::vector<std::string>* mapped) { return QuoltRun(x, setup, before, mapped); }});
    programs.push_back(before);
  }
  if (access("/usr/bin/filezilla", X_OK) == 0) {
    clients.push_back({"FileZilla (Download of the folder)", [&](int round, std::vector<std::string>* mapped) {
                         return FileZillaRun(x, setup, folder_of("fz-", round), mapped);
                       }});
    programs.push_back("/usr/bin/filezilla");
  }
  bench::PageCache cache;
  cache.AddPrograms(programs);

  std::printf("Small files benchmark: %d files of %zu bytes in %d folders on a local vsftpd (port %d), %d rounds\n",
              files, kFileSize, kFolders, setup.port, rounds);
  std::printf("The program: %s\n", binary.c_str());
  if (!before.empty()) std::printf("The earlier build: %s\n", before.c_str());
  bench::PrintLoadAverage("at the start");
  bool all_good = true;
  // Untimed first runs: every client's files come into the cache once, and
  // the run-time files (plug-ins, fonts, themes) each mapped are learnt, to
  // be read back in with the others' before every timed run.
  for (const Client& client : clients) {
    cache.Settle(sources);
    std::vector<std::string> mapped;
    if (client.run(-1, &mapped) <= 0) {
      std::fprintf(stderr, "%s: the untimed first run failed\n", client.name.c_str());
      all_good = false;
    }
    cache.AddPrograms(mapped);
  }
  bench::Results results, cpu;
  for (int round = 0; round < rounds; ++round) {
    for (size_t which : bench::Order(clients.size(), round)) {
      cache.Settle(sources);
      g_last_cpu = -1;
      const double seconds = clients[which].run(round, nullptr);
      if (seconds <= 0) {
        std::fprintf(stderr, "%s, round %d: failed or not whole\n", clients[which].name.c_str(), round + 1);
        all_good = false;
        continue;
      }
      results.Add("recursive get", clients[which].name, double(files) / seconds);
      if (g_last_cpu >= 0) cpu.Add("CPU per file", clients[which].name, g_last_cpu * 1e6 / double(files));
    }
  }
  results.Print(rounds, "files/s");
  // The client's own process alone, read from /proc (in clock ticks).
  cpu.Print(rounds, "microseconds of the client's CPU per file");
  std::printf("Each round: %s.\n", cache.Note().c_str());
  std::printf("Timed from the command to the last file whole; start-up and log-in left out for every client.\n");
  std::printf("Every file whole in every run (size and SHA-256, no file missing or added): %s\n",
              all_good ? "yes" : "NO");
  bench::PrintLoadAverage("at the end");
  return all_good ? 0 : 1;
}
