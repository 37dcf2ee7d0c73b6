// ftp_bench [MiB] [rounds]: one file (256 MiB and 5 rounds unless given)
// down and up between a local vsftpd and the built program, Quolt's FTP
// protocol object, curl and lftp, each a program of its own started for
// every run and timed from its start (start-up and log-in counted for all
// alike). The program is driven as a person does, on a display of its own
// with its transcript hidden as a fresh start has it (program_client.h):
// started with the file's ftp:// URL for a download, and with the folder's
// URL and the file dragged onto its list for an upload. The clients take
// turns at going first; each timed part starts with the page cache in the
// same state, every client's binary, libraries and (for the program, learnt
// in an untimed first run) run-time files read in (bench_support.h).
// Downloads go to a file on disk and to a file on tmpfs (in place of
// /dev/null, whose bytes nobody can check), uploads come from a file on disk
// and from tmpfs into tmpfs; every result is checked by size and SHA-256.
// Printed: the median and spread of each client in each part, the load
// average, and the protocol object's peak resident memory.
#include "bench/bench_support.h"
#include "bench/program_client.h"
#include "core/Transcript.h"
#include "net/FTP.h"
#include "prefs/InternetConfig.h"
#include "prefs/Preferences.h"
#include "tests/net/net_test_support.h"
#include "tests/support/Sha256.h"
#include "tests/support/TestPeers.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The slots of the protection layer are not what this measures.
class BenchFTP : public FTP {
 public:
  bool data_private() override { return false; }
  UInt32 protected_buffer_size() override { return 0; }
};

SInt16 Drive(FTP&, const std::function<SInt16()>& op) {
  SInt16 status = 1;
  for (;;) {
    status = op();
    if (status != 1) return status;
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
  }
}

// As the connection engine downloads: a 256 KiB buffer written out after every call.
SInt16 Download(FTP& ftp, const std::string& name, const std::string& local) {
  FILE* out = std::fopen(local.c_str(), "wb");
  if (out == nullptr) return -1;
  std::vector<UInt8> buffer(256 * 1024);
  SInt16 status;
  for (;;) {
    UInt64 count = buffer.size(), size = 0;
    SInt64 date = 0;
    status = ftp.ftp_retrieve(name.c_str(), true, false, buffer.data(), 0, &count, &size, &date, false);
    std::fwrite(buffer.data(), 1, size_t(count), out);
    if (status != 1) break;
    // Delivered bytes mean more may be there at once; otherwise wait for the stream.
    if (count == 0) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
  }
  std::fclose(out);
  return status;
}

SInt16 Upload(FTP& ftp, const std::string& local, const std::string& name) {
  UInt64 offset = 0;
  SInt16 status = Drive(ftp, [&] { return ftp.ftp_store_setup(name.c_str(), true, false, false, false, &offset); });
  if (status != 0) return status;
  FILE* in = std::fopen(local.c_str(), "rb");
  if (in == nullptr) return -1;
  std::vector<UInt8> chunk(256 * 1024);
  char stored[256];
  UInt32 permissions = 0;
  for (;;) {
    while (!ftp.data_flushed()) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, true);
    size_t n = std::fread(chunk.data(), 1, chunk.size(), in);
    if (n == 0) break;
    status = ftp.transfer_done(chunk.data(), n, 0, false, stored, sizeof stored, &permissions);
    if (status != 1) break;
  }
  std::fclose(in);
  if (status != 1) return status;
  return Drive(ftp, [&] { return ftp.transfer_done(nullptr, 0, 0, true, stored, sizeof stored, &permissions); });
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool Run(const std::string& command) {
  int status = std::system((command + " >/dev/null 2>&1").c_str());
  if (status != 0) std::fprintf(stderr, "failed (%d): %s\n", status, command.c_str());
  return status == 0;
}

struct Server {
  std::string host, user, password;
};

// One session of the FTP object: log-in, one transfer, QUIT.
bool QuoltSession(const Server& server, bool download, const std::string& from, const std::string& to) {
  CountingOwner owner;
  BenchFTP ftp;
  SInt16 status = ftp.prepare_connection(CountingOwner::kKey, nullptr);
  char password[64];
  std::snprintf(password, sizeof password, "%s", server.password.c_str());
  if (status == 0)
    status = Drive(ftp, [&] {
      return ftp.connect_and_login(server.host.c_str(), server.user.c_str(), password, sizeof password, 0, false);
    });
  if (status == 0) status = download ? Download(ftp, from, to) : Upload(ftp, from, to);
  if (status != 0) std::fprintf(stderr, "Quolt: status %d %s\n", status, ftp.reply_text());
  Drive(ftp, [&] { return ftp.quit(); });
  return status == 0;
}

}  // namespace

// The FTP object's session as a program of its own, as the other clients run:
// ftp_bench --session host user password down|up from to.
int SessionProgram(char** argv) {
  StartInternetConfig();
  UseProxyServer.Set(false);
  UseSocksGateway.Set(false);
  UseDataConnectionMagic.Set(false);
  SetTranscriptSink([](const std::string&) {});
  const bool ok = QuoltSession({argv[2], argv[3], argv[4]}, std::strcmp(argv[5], "down") == 0, argv[6], argv[7]);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%ld\n", usage.ru_maxrss);
  return ok ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 8 && std::strcmp(argv[1], "--session") == 0) return SessionProgram(argv);
  unsigned long long mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (mebibytes == 0 || rounds <= 0) return 2;
  const unsigned long long bytes = mebibytes * 1024 * 1024;
  testpeers::Vsftpd vsftpd;
  if (!vsftpd.Available()) {
    std::fprintf(stderr, "vsftpd: %s%s\n", vsftpd.Missing().c_str(), vsftpd.Why().c_str());
    return 1;
  }
  testpeers::XSession x;
  if (!x.Ready()) {
    std::fprintf(stderr, "no display: %s\n", x.Log().c_str());
    return 1;
  }
  testpeers::TempFolder local_dir("bench");
  // The tmpfs end: a folder in /dev/shm, reached on the server through a
  // link in its root; what goes up from tmpfs comes from a folder beside it.
  testpeers::TempFolder shm_dir("bench", 0700, "/dev/shm");
  const std::string shm = shm_dir.Path();
  if (std::system(("chown quoltftp: " + Quoted(shm)).c_str()) != 0 ||
      symlink(shm.c_str(), (vsftpd.Root() + "/mem").c_str()) != 0 || mkdir((shm + "/from").c_str(), 0700) != 0) {
    std::fprintf(stderr, "cannot prepare %s\n", shm.c_str());
    return 1;
  }
  const std::string remote = vsftpd.Root() + "/big.bin", disk_source = local_dir / "up.bin",
                    memory_source = shm + "/from/up.bin";
  bench::WriteSource(remote, bytes);
  bench::WriteSource(disk_source, bytes);
  bench::WriteSource(memory_source, bytes);
  const std::string sum = testpeers::Sha256OfFile(remote);

  Server server{"127.0.0.1:" + std::to_string(vsftpd.Port()), vsftpd.User(), vsftpd.Password()};
  const std::string url = "ftp://" + server.user + ":" + server.password + "@" + server.host + "/";
  auto lftp_run = [&](const std::string& command) {
    return Run("/usr/bin/lftp -u " + Quoted(server.user + "," + server.password) + " -e " +
               Quoted("set cmd:fail-exit yes; set net:max-retries 1; set xfer:clobber on; " + command + "; quit") +
               " ftp://" + server.host);
  };
  double object_peak_mib = 0;
  const std::string object_output = local_dir / "object-session.out";
  bench::ProgramClient program(x, QUOLT_BINARY, DRAG_SOURCE_BINARY);
  const std::vector<bench::TimedClient> clients = {
      {"Quolt program",
       [&](bool down, auto& from, auto& to) {
         if (down) return program.Download(url + from, to);
         const size_t slash = to.rfind('/');
         return program.Upload(url + (slash == std::string::npos ? "" : to.substr(0, slash + 1)), from);
       },
       {}},
      {"FTP object (a process)",
       bench::TimedWhole([&](bool down, auto& from, auto& to) {
         bench::ProcessRun run = bench::RunTimed(
             {"/proc/self/exe", "--session", server.host, server.user, server.password, down ? "down" : "up", from, to},
             object_output);
         object_peak_mib = std::max(object_peak_mib, std::atof(testpeers::ReadFile(object_output).c_str()) / 1024.0);
         return run.ok;
       }),
       {}},
      {"curl",
       bench::TimedWhole([&](bool down, auto& from, auto& to) {
         return down ? Run("/usr/bin/curl -s -S -o " + Quoted(to) + " " + Quoted(url + from))
                     : Run("/usr/bin/curl -s -S -T " + Quoted(from) + " " + Quoted(url + to));
       }),
       {}},
      {"lftp",
       bench::TimedWhole([&](bool down, auto& from, auto& to) {
         return down ? lftp_run("get " + Quoted(from) + " -o " + Quoted(to))
                     : lftp_run("put " + Quoted(from) + " -o " + Quoted(to));
       }),
       {}},
  };
  const std::string down_file = local_dir / "down.bin";
  const std::vector<bench::Part> parts = {
      {"download to disk", true, "big.bin", down_file, remote, down_file},
      {"download to tmpfs", true, "big.bin", shm + "/down.bin", remote, shm + "/down.bin"},
      {"upload from disk", false, disk_source, "up.bin", disk_source, vsftpd.Root() + "/up.bin"},
      {"upload tmpfs to tmpfs", false, memory_source, "mem/up.bin", memory_source, shm + "/up.bin"},
  };

  std::printf("FTP benchmark: %llu MiB to and from a local vsftpd (%s), %d rounds\n", mebibytes, server.host.c_str(),
              rounds);
  bench::PrintLoadAverage("at the start");
  bench::PageCache cache;
  cache.AddPrograms({"/proc/self/exe", "/usr/bin/curl", "/usr/bin/lftp", QUOLT_BINARY, "/bin/sh"});
  // An untimed run first: the program's run-time files (plug-ins, fonts,
  // themes) are learnt, to be read in with every other client's.
  cache.Settle({remote});
  if (!program.Download(url + "big.bin", down_file)) std::fprintf(stderr, "the program's untimed first run failed\n");
  std::remove(down_file.c_str());
  cache.AddPrograms(program.Learnt());
  bench::Results results;
  const bool all_good = bench::RunTimedRounds(clients, parts, rounds, bytes, sum, cache, results);

  bench::PrintSummary(results, rounds, cache, all_good);
  std::printf(
      "Every client is a process started for each run and timed from its start (start-up and log-in counted for "
      "all): curl, lftp and the FTP object to their exit; the program to its step log's end of the retrieve or of "
      "the upload's closing reply (for an upload: its listing and the drag of the file onto it counted).\n");
  std::printf("Peak resident memory of the FTP object's sessions: %.1f MiB\n", object_peak_mib);
  return all_good ? 0 : 1;
}
