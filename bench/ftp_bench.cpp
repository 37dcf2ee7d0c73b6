// ftp_bench [MiB] [rounds]: one file (256 MiB and 5 rounds unless given)
// down and up between a local vsftpd and Quolt's FTP protocol object, curl
// and lftp, each a whole session (log-in included). The clients take turns
// at going first; each timed part starts with the page cache in the same
// state (bench_support.h). Downloads go to a file on disk and to /dev/null,
// uploads come from a file on disk and from tmpfs into tmpfs; printed: the
// median and spread of each client in each part, and this process's peak
// resident memory.
#include "bench/bench_support.h"
#include "core/Transcript.h"
#include "net/FTP.h"
#include "prefs/InternetConfig.h"
#include "prefs/Preferences.h"
#include "tests/net/net_test_support.h"
#include "tests/support/Sha256.h"
#include "tests/support/TestPeers.h"

#include <sys/resource.h>
#include <cstdio>
#include <cstdlib>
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

int main(int argc, char** argv) {
  unsigned long long mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const unsigned long long bytes = mebibytes * 1024 * 1024;
  StartInternetConfig();
  UseProxyServer.Set(false);
  UseSocksGateway.Set(false);
  UseDataConnectionMagic.Set(false);
  SetTranscriptSink([](const std::string&) {});  // sixty sessions' commands would bury the table
  testpeers::Vsftpd vsftpd;
  if (!vsftpd.Available()) {
    std::fprintf(stderr, "vsftpd: %s%s\n", vsftpd.Missing().c_str(), vsftpd.Why().c_str());
    return 1;
  }
  testpeers::TempFolder local_dir("bench");
  // The tmpfs end: a folder in /dev/shm, reached on the server through a
  // link in its root.
  testpeers::TempFolder shm_dir("bench", 0700, "/dev/shm");
  const std::string shm = shm_dir.Path();
  if (std::system(("chown quoltftp: " + Quoted(shm)).c_str()) != 0 ||
      symlink(shm.c_str(), (vsftpd.Root() + "/mem").c_str()) != 0) {
    std::fprintf(stderr, "cannot prepare %s\n", shm.c_str());
    return 1;
  }
  const std::string remote = vsftpd.Root() + "/big.bin", memory_source = shm + "/source.bin";
  bench::WriteSource(remote, bytes);
  bench::WriteSource(memory_source, bytes);
  const std::string sum = testpeers::Sha256OfFile(remote);

  Server server{"127.0.0.1:" + std::to_string(vsftpd.Port()), vsftpd.User(), vsftpd.Password()};
  const std::string url = "ftp://" + server.user + ":" + server.password + "@" + server.host + "/";
  auto lftp_run = [&](const std::string& command) {
    return Run("/usr/bin/lftp -u " + Quoted(server.user + "," + server.password) + " -e " +
               Quoted("set cmd:fail-exit yes; set net:max-retries 1; set xfer:clobber on; " + command + "; quit") +
               " ftp://" + server.host);
  };
  const std::vector<bench::Client> clients = {
      {"Quolt FTP object", [&](bool down, auto& from, auto& to) { return QuoltSession(server, down, from, to); }},
      {"curl",
       [&](bool down, auto& from, auto& to) {
         return down ? Run("/usr/bin/curl -s -S -o " + Quoted(to) + " " + Quoted(url + from))
                     : Run("/usr/bin/curl -s -S -T " + Quoted(from) + " " + Quoted(url + to));
       }},
      {"lftp",
       [&](bool down, auto& from, auto& to) {
         return down ? lftp_run("get " + Quoted(from) + " -o " + Quoted(to))
                     : lftp_run("put " + Quoted(from) + " -o " + Quoted(to));
       }},
  };
  const std::string down_file = local_dir / "down.bin";
  const std::vector<bench::Part> parts = {
      {"download to disk", true, "big.bin", down_file, remote, down_file},
      {"download to /dev/null", true, "big.bin", "/dev/null", remote, ""},
      {"upload from disk", false, remote, "up.bin", remote, vsftpd.Root() + "/up.bin"},
      {"upload tmpfs to tmpfs", false, memory_source, "mem/up.bin", memory_source, shm + "/up.bin"},
  };

  std::printf("FTP benchmark: %llu MiB to and from a local vsftpd (%s), %d rounds\n", mebibytes, server.host.c_str(),
              rounds);
  bench::PageCache cache;
  bench::Results results;
  const bool all_good = bench::RunRounds(clients, parts, rounds, bytes, sum, cache, results);

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  bench::PrintSummary(results, rounds, cache, all_good);
  std::printf("Peak resident memory of this process: %.1f MiB\n", double(usage.ru_maxrss) / 1024.0);
  return all_good ? 0 : 1;
}
