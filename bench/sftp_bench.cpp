// sftp_bench [MiB] [rounds]: one file (256 MiB and 5 rounds unless given)
// down and up between a local sshd and the built program, Quolt's SFTP
// protocol object, OpenSSH's own sftp client in batch mode, curl and lftp
// (sftp://), each a program of its own started for every run and timed from
// its start (its start, ssh's start and log-in counted for all alike). The
// program is driven as a person does, on a display of its own with its
// transcript hidden as a fresh start has it (program_client.h): started with
// the file's sftp:// URL for a download, and with the folder's URL and the
// file dragged onto its list for an upload. The clients take turns at going
// first; each timed part starts with the page cache in the same state, every
// client's binary, libraries and (for the program, learnt in an untimed
// first run) run-time files read in (bench_support.h). Downloads go to a
// file on disk and to a file on tmpfs (in place of /dev/null, whose bytes
// nobody can check; OpenSSH's client seeks in its output, so a pipe will not
// do), uploads come from a file on disk and from tmpfs into tmpfs; every
// result is checked by size and SHA-256. Printed: the median and spread of
// each client in each part, the load average, and the protocol object's
// peak resident memory.
#include "bench/bench_support.h"
#include "bench/program_client.h"
#include "core/Transcript.h"
#include "net/sftpobj.h"
#include "tests/support/SSHServer.h"
#include "tests/support/Sha256.h"
#include "tests/support/TempFolder.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using testpeers::SSHServer;

namespace {

bool woken = false;

void Watch(SFTP& sftp) {
  sftp.set_callbacks([](GFTP*, UInt32) { woken = true; }, [](GFTP*, UInt32, UInt32) { woken = true; }, nullptr, 0);
}

// Until the object calls back or any of its sources (ssh's pipes) was
// handled, for at most a second: not every answer that arrives calls back,
// so the object is asked again after any event, as the connection engine
// does. A server that stops answering is ended by the object's own limit.
bool WaitForWake() {
  CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
  for (int waits = 0; !woken && waits < 20; ++waits)
    if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true) == kCFRunLoopRunHandledSource) break;
  return true;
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
bool QuoltSession(const std::string& host, const std::string& user, bool download, const std::string& from,
                  const std::string& to) {
  SFTP sftp;
  SInt16 status = Drive(sftp, [&] { return sftp.connect_and_login(host.c_str(), user.c_str(), nullptr, 0, 0, false); });
  if (status == 0) status = download ? Download(sftp, from, to) : Upload(sftp, from, to);
  if (status != 0) std::fprintf(stderr, "Quolt: status %d %s\n", status, sftp.reply_text());
  sftp.quit();
  return status == 0;
}

}  // namespace

// The SFTP object's session as a program of its own, as OpenSSH's client runs:
// sftp_bench --session ssh-program prompt-tool host user down|up from to.
int SessionProgram(char** argv) {
  SetTranscriptSink([](const std::string&) {});
  SFTP::SetProgramPath(argv[2]);
  SFTP::SetPromptToolPath(argv[3]);
  const bool ok = QuoltSession(argv[4], argv[5], std::strcmp(argv[6], "down") == 0, argv[7], argv[8]);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%ld\n", usage.ru_maxrss);
  return ok ? 0 : 1;
}

namespace {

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

// The server's host key as curl checks it: the base64 of its SHA-256.
std::string HostKeySha256(const SSHServer& server) {
  std::string text;
  if (FILE* keygen =
          popen(("/usr/bin/ssh-keygen -l -E sha256 -f " + Quoted(server.Folder() + "/hostkey.pub")).c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, keygen) != nullptr) text += line;
    pclose(keygen);
  }
  const size_t at = text.find("SHA256:");
  if (at == std::string::npos) return {};
  return text.substr(at + 7, text.find(' ', at) - at - 7);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 9 && std::strcmp(argv[1], "--session") == 0) return SessionProgram(argv);
  unsigned long long mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (mebibytes == 0 || rounds <= 0) return 2;
  const unsigned long long bytes = mebibytes * 1024 * 1024;
  SSHServer server;
  if (!server.Failure().empty()) {
    std::fprintf(stderr, "sshd: %s\n", server.Failure().c_str());
    return 1;
  }
  testpeers::XSession x;
  if (!x.Ready()) {
    std::fprintf(stderr, "no display: %s\n", x.Log().c_str());
    return 1;
  }

  // The tmpfs end: a folder in /dev/shm, reached on the server through a
  // link in the sftp subsystem's folder; what goes up from tmpfs comes from
  // a folder beside it.
  testpeers::TempFolder shm_dir("bench", 0700, "/dev/shm");
  const std::string shm = shm_dir.Path();
  if (symlink(shm.c_str(), (server.Root() + "/mem").c_str()) != 0 || mkdir((shm + "/from").c_str(), 0700) != 0) {
    std::perror("/dev/shm");
    return 1;
  }
  testpeers::TempFolder local_dir("bench");
  const std::string remote = server.Root() + "/big.bin", disk_source = local_dir / "up.bin",
                    memory_source = shm + "/from/up.bin";
  bench::WriteSource(remote, bytes);
  bench::WriteSource(disk_source, bytes);
  bench::WriteSource(memory_source, bytes);
  const std::string sum = testpeers::Sha256OfFile(remote);

  // The program's ssh reads ~/.ssh (its home is the user's in a namespace
  // of its own): the same settings as every other client's ssh.
  testpeers::TempFolder ssh_settings("bench-ssh");
  testpeers::WriteFile(ssh_settings / "config", testpeers::ReadFile(server.Folder() + "/ssh_config"));
  bench::ProgramClient program(x, QUOLT_BINARY, DRAG_SOURCE_BINARY, ssh_settings.Path());
  // ssh logs in with its key; the password the URL carries is never asked for.
  const std::string url = "sftp://" + server.User() + ":unused@" + server.HostText() + "/";
  const std::string host_key = HostKeySha256(server);
  const std::string curl_url = "sftp://" + server.HostText() + server.Root() + "/";
  const std::string curl_login = "/usr/bin/curl -s -S -u " + Quoted(server.User() + ":") + " --key " +
                                 Quoted(server.Folder() + "/id_client") + " --pubkey " +
                                 Quoted(server.Folder() + "/id_client.pub") + " --hostpubsha256 " + Quoted(host_key);
  auto lftp_run = [&](const std::string& command) {
    return Run("/usr/bin/lftp -u " + Quoted(server.User() + ",") + " -e " +
               Quoted("set sftp:connect-program " + Quoted(server.SSHProgram() + " -a -x") +
                      "; set cmd:fail-exit yes; set net:max-retries 1; set xfer:clobber on; " + command + "; quit") +
               " sftp://" + server.HostText());
  };

  double object_peak_mib = 0;
  const std::string object_output = server.Folder() + "/object-session.out";
  std::vector<bench::TimedClient> clients = {
      {"Quolt program",
       [&](bool down, auto& from, auto& to) {
         if (down) return program.Download(url + from, to);
         const size_t slash = to.rfind('/');
         return program.Upload(url + (slash == std::string::npos ? "" : to.substr(0, slash + 1)), from);
       },
       {}},
      {"SFTP object (a process)",
       bench::TimedWhole([&](bool down, auto& from, auto& to) {
         bench::ProcessRun run =
             bench::RunTimed({"/proc/self/exe", "--session", server.SSHProgram(), server.PromptTool(),
                              server.HostText(), server.User(), down ? "down" : "up", from, to},
                             object_output);
         object_peak_mib = std::max(object_peak_mib, std::atof(testpeers::ReadFile(object_output).c_str()) / 1024.0);
         return run.ok;
       }),
       {}},
      {"OpenSSH sftp -b",
       bench::TimedWhole([&](bool down, auto& from, auto& to) {
         return OpenSSHSession(server, (down ? "get \"" : "put \"") + from + "\" \"" + to + "\"");
       }),
       {}},
  };
  if (!host_key.empty())
    clients.push_back({"curl",
                       bench::TimedWhole([&](bool down, auto& from, auto& to) {
                         return down ? Run(curl_login + " -o " + Quoted(to) + " " + Quoted(curl_url + from))
                                     : Run(curl_login + " -T " + Quoted(from) + " " + Quoted(curl_url + to));
                       }),
                       {}});
  if (access("/usr/bin/lftp", X_OK) == 0)
    clients.push_back({"lftp",
                       bench::TimedWhole([&](bool down, auto& from, auto& to) {
                         return down ? lftp_run("get " + Quoted(from) + " -o " + Quoted(to))
                                     : lftp_run("put " + Quoted(from) + " -o " + Quoted(to));
                       }),
                       {}});
  const std::string down_file = local_dir / "down.bin";
  const std::vector<bench::Part> parts = {
      {"download to disk", true, "big.bin", down_file, remote, down_file},
      {"download to tmpfs", true, "big.bin", shm + "/down.bin", remote, shm + "/down.bin"},
      {"upload from disk", false, disk_source, "up.bin", disk_source, server.Root() + "/up.bin"},
      {"upload tmpfs to tmpfs", false, memory_source, "mem/up.bin", memory_source, shm + "/up.bin"},
  };

  std::printf("SFTP benchmark: %llu MiB over ssh to a local sshd (%s), %d rounds\n", mebibytes,
              server.HostText().c_str(), rounds);
  bench::PrintLoadAverage("at the start");
  bench::PageCache cache;
  cache.AddPrograms({"/proc/self/exe", "/usr/bin/sftp", "/usr/bin/ssh", "/usr/bin/curl", "/usr/bin/lftp", QUOLT_BINARY,
                     "/bin/sh", "/usr/bin/cp"});
  // An untimed run first: the program's run-time files (plug-ins, fonts,
  // themes) are learnt, to be read in with every other client's.
  cache.Settle({remote});
  if (!program.Download(url + "big.bin", down_file)) std::fprintf(stderr, "the program's untimed first run failed\n");
  std::remove(down_file.c_str());
  cache.AddPrograms(program.Learnt());
  bench::Results results;
  const bool all_good = bench::RunTimedRounds(clients, parts, rounds, bytes, sum, cache, results);
  std::remove(down_file.c_str());

  bench::PrintSummary(results, rounds, cache, all_good);
  std::printf(
      "Every client is a process started for each run and timed from its start (start-up, ssh's start and log-in "
      "counted for all): sftp, curl, lftp and the SFTP object to their exit; the program to its step log's end of "
      "the retrieve or of the upload's closing reply (for an upload: its listing and the drag of the file onto it "
      "counted).\n");
  std::printf("Peak resident memory of the SFTP object's sessions: %.1f MiB (ssh's own not counted)\n",
              object_peak_mib);
  return all_good ? 0 : 1;
}
