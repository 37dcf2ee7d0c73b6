// sftp_bench [MiB]: one file (1024 MiB unless given) down and up through the
// SFTP protocol object from a local sshd, and the same file through
// OpenSSH's own sftp client in batch mode, in the same run; prints MB/s of
// each and this process's peak resident memory.
#include "SSHServer.h"
#include "sftpobj.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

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

std::string FileSHA256(const std::string& path) {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chunk(1 << 20);
  while (in.read(chunk.data(), std::streamsize(chunk.size())) || in.gcount() > 0)
    EVP_DigestUpdate(context.get(), chunk.data(), size_t(in.gcount()));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  std::string text;
  char pair[3];
  for (unsigned i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    text += pair;
  }
  return text;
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

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double MBps(UInt64 bytes, double seconds) { return double(bytes) / 1e6 / seconds; }

// OpenSSH's sftp in batch mode (key login, so batch mode is no obstacle).
double TimeOpenSSH(const SSHServer& server, const std::string& command) {
  std::string batch = server.Folder() + "/batch";
  std::ofstream(batch) << command << "\n";
  auto start = Clock::now();
  int status = SSHServer::Run({"/usr/bin/sftp", "-q", "-S", server.SSHProgram(), "-P", std::to_string(server.Port()),
                               "-b", batch, server.User() + "@127.0.0.1"});
  double seconds = Seconds(start);
  if (status != 0) std::fprintf(stderr, "sftp failed (%d): %s\n", status, command.c_str());
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  UInt64 mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const UInt64 bytes = mebibytes * 1024 * 1024;
  SSHServer server;
  if (!server.Failure().empty()) {
    std::fprintf(stderr, "sshd: %s\n", server.Failure().c_str());
    return 1;
  }
  SFTP::SetProgramPath(server.SSHProgram());
  SFTP::SetPromptToolPath(server.PromptTool());

  std::string remote = server.Root() + "/big.bin";
  {
    std::ofstream out(remote, std::ios::binary);
    std::vector<char> block(1 << 20);
    UInt64 state = 88172645463325252ull;
    for (UInt64 done = 0; done < bytes; done += block.size()) {
      for (char& c : block) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        c = char(state);
      }
      out.write(block.data(), std::streamsize(block.size()));
    }
  }
  const std::string local = server.Folder() + "/local.bin";
  std::printf("SFTP benchmark: %llu MiB over ssh to a local sshd (%s)\n", (unsigned long long)mebibytes,
              server.HostText().c_str());

  SFTP sftp;
  SInt16 status = Drive(sftp, [&] {
    return sftp.connect_and_login(server.HostText().c_str(), server.User().c_str(), nullptr, 0, 0, false);
  });
  if (status != 0) {
    std::fprintf(stderr, "login failed: %d %s\n", status, sftp.reply_text());
    return 1;
  }
  auto start = Clock::now();
  status = Download(sftp, "big.bin", local);
  double down = Seconds(start);
  start = Clock::now();
  SInt16 up_status = Upload(sftp, local, "up.bin");
  double up = Seconds(start);
  sftp.quit();

  double sftp_down = TimeOpenSSH(server, "get big.bin " + server.Folder() + "/openssh.bin");
  double sftp_up = TimeOpenSSH(server, "put " + local + " openssh-up.bin");

  std::string sum = FileSHA256(remote);
  bool same = FileSHA256(local) == sum && FileSHA256(server.Root() + "/up.bin") == sum;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%-22s %10s %10s\n", "", "download", "upload");
  std::printf("%-22s %7.1f MB/s %7.1f MB/s   (status %d, %d)\n", "Quolt SFTP object", MBps(bytes, down),
              MBps(bytes, up), status, up_status);
  std::printf("%-22s %7.1f MB/s %7.1f MB/s\n", "OpenSSH sftp -b", MBps(bytes, sftp_down), MBps(bytes, sftp_up));
  std::printf("SHA-256 equal on both sides: %s\n", same ? "yes" : "NO");
  std::printf("Peak resident memory of this process: %.1f MiB\n", double(usage.ru_maxrss) / 1024.0);
  return status == 0 && up_status == 0 && same ? 0 : 1;
}
