// sftp_bench [MiB] [rounds]: one file (256 MiB and 5 rounds unless given)
// down and up between a local sshd and Quolt's SFTP protocol object, and
// OpenSSH's own sftp client in batch mode, each a whole session (ssh's start
// and log-in included). The clients take turns at going first; each timed
// part starts with the page cache in the same state (bench_support.h).
// Downloads go to a file on disk and to /dev/null, uploads come from a file
// on disk and from tmpfs into tmpfs; printed: the median and spread of each
// client in each part, and this process's peak resident memory.
#include "bench/bench_support.h"
#include "core/Transcript.h"
#include "net/sftpobj.h"
#include "tests/support/SSHServer.h"
#include "tests/support/Sha256.h"

#include <sys/resource.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using testpeers::SSHServer;

namespace {

bool woken = false;

void Watch(SFTP& sftp) {
  sftp.set_callbacks([](GFTP*, UInt32) { woken = true; }, [](GFTP*, UInt32, UInt32) { woken = true; }, nullptr, 0);
}

bool WaitForWake() {
  for (int waits = 0; !woken && waits < 60; ++waits) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, true);
  return woken;
}

SInt16 Drive(SFTP& sftp, const std::function<SInt16()>& op) {
  Watch(sftp);
  for (;;) {
    woken = false;
    SInt16 status = op();
    if (status != 1) return status;
    if (!WaitForWake()) return -9999;
  }
}

// Downloads as the connection engine does: a 256 KiB buffer written out after
// every call.
SInt16 Download(SFTP& sftp, const std::string& name, const std::string& local) {
  FILE* out = std::fopen(local.c_str(), "wb");
  if (out == nullptr) return -1;
  std::vector<UInt8> buffer(256 * 1024);
  Watch(sftp);
  SInt16 status;
  for (;;) {
    woken = false;
    UInt64 count = buffer.size(), size = 0;
    SInt64 date = 0;
    status = sftp.ftp_retrieve(name.c_str(), true, false, buffer.data(), 0, &count, &size, &date, false);
    std::fwrite(buffer.data(), 1, size_t(count), out);
    if (status != 1) break;
    if (count == 0 && !WaitForWake()) {
      status = -9999;
      break;
    }
  }
  std::fclose(out);
  return status;
}

SInt16 Upload(SFTP& sftp, const std::string& local, const std::string& name) {
  UInt64 offset = 0;
  SInt16 status = Drive(sftp, [&] { return sftp.ftp_store_setup(name.c_str(), true, false, false, false, &offset); });
  if (status != 0) return status;
  FILE* in = std::fopen(local.c_str(), "rb");
  if (in == nullptr) return -1;
  std::vector<UInt8> chunk(256 * 1024);
  char stored[4096];
  UInt32 permissions = 0;
  for (;;) {
    while (!sftp.data_flushed()) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, true);
    size_t n = std::fread(chunk.data(), 1, chunk.size(), in);
    if (n == 0) break;
    status = sftp.transfer_done(chunk.data(), n, 0, false, stored, sizeof stored, &permissions);
    if (status != 1) break;
  }
  std::fclose(in);
  if (status != 1) return status;
  return Drive(sftp, [&] { return sftp.transfer_done(nullptr, 0, 0, true, stored, sizeof stored, &permissions); });
}

// OpenSSH's sftp in batch mode (key login, so batch mode is no obstacle).
bool OpenSSHSession(const SSHServer& server, const std::string& command) {
  std::string batch = server.Folder() + "/batch";
  std::ofstream(batch) << command << "\n";
  int status = testpeers::RunProgram({"/usr/bin/sftp", "-q", "-S", server.SSHProgram(), "-P",
                                      std::to_string(server.Port()), "-b", batch, server.User() + "@127.0.0.1"});
  if (status != 0) std::fprintf(stderr, "sftp failed (%d): %s\n", status, command.c_str());
  return status == 0;
}

// One session of the SFTP object: ssh's start and log-in, one transfer, the end.
bool QuoltSession(const SSHServer& server, bool download, const std::string& from, const std::string& to) {
  SFTP sftp;
  SInt16 status = Drive(sftp, [&] {
    return sftp.connect_and_login(server.HostText().c_str(), server.User().c_str(), nullptr, 0, 0, false);
  });
  if (status == 0) status = download ? Download(sftp, from, to) : Upload(sftp, from, to);
  if (status != 0) std::fprintf(stderr, "Quolt: status %d %s\n", status, sftp.reply_text());
  sftp.quit();
  return status == 0;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const unsigned long long bytes = mebibytes * 1024 * 1024;
  SSHServer server;
  if (!server.Failure().empty()) {
    std::fprintf(stderr, "sshd: %s\n", server.Failure().c_str());
    return 1;
  }
  SetTranscriptSink([](const std::string&) {});  // forty sessions' requests would bury the table
  SFTP::SetProgramPath(server.SSHProgram());
  SFTP::SetPromptToolPath(server.PromptTool());

  // The tmpfs end: a folder in /dev/shm, reached on the server through a
  // link in the sftp subsystem's folder.
  testpeers::TempFolder shm_dir("bench", 0700, "/dev/shm");
  const std::string shm = shm_dir.Path();
  if (symlink(shm.c_str(), (server.Root() + "/mem").c_str()) != 0) {
    std::perror("/dev/shm");
    return 1;
  }
  const std::string remote = server.Root() + "/big.bin", memory_source = shm + "/source.bin";
  bench::WriteSource(remote, bytes);
  bench::WriteSource(memory_source, bytes);
  const std::string sum = testpeers::Sha256OfFile(remote);

  const std::vector<bench::Client> clients = {
      {"Quolt SFTP object", [&](bool down, auto& from, auto& to) { return QuoltSession(server, down, from, to); }},
      {"OpenSSH sftp -b",
       [&](bool down, auto& from, auto& to) {
         return OpenSSHSession(server, (down ? "get \"" : "put \"") + from + "\" \"" + to + "\"");
       }},
  };
  const std::string down_file = server.Folder() + "/down.bin";
  const std::vector<bench::Part> parts = {
      {"download to disk", true, "big.bin", down_file, remote, down_file},
      {"download to /dev/null", true, "big.bin", "/dev/null", remote, ""},
      {"upload from disk", false, remote, "up.bin", remote, server.Root() + "/up.bin"},
      {"upload tmpfs to tmpfs", false, memory_source, "mem/up.bin", memory_source, shm + "/up.bin"},
  };

  std::printf("SFTP benchmark: %llu MiB over ssh to a local sshd (%s), %d rounds\n", mebibytes,
              server.HostText().c_str(), rounds);
  bench::PageCache cache;
  bench::Results results;
  const bool all_good = bench::RunRounds(clients, parts, rounds, bytes, sum, cache, results);
  std::remove(down_file.c_str());

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  bench::PrintSummary(results, rounds, cache, all_good);
  std::printf("Peak resident memory of this process: %.1f MiB (ssh's own not counted)\n",
              double(usage.ru_maxrss) / 1024.0);
  return all_good ? 0 : 1;
}
