// ftp_bench [MiB]: one file (1024 MiB unless given) down and up through the
// FTP protocol object from a local vsftpd, and the same file through curl in
// the same run; prints MB/s of each and this process's peak resident memory.
#include "FTP.h"
#include "InternetConfig.h"
#include "Preferences.h"
#include "TestPeers.h"
#include "net_test_support.h"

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

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
double MBps(UInt64 bytes, double seconds) { return double(bytes) / 1e6 / seconds; }

double TimeCurl(const std::vector<std::string>& arguments) {
  std::string command = "/usr/bin/curl -s -S";
  for (const auto& a : arguments) command += " '" + a + "'";
  auto start = Clock::now();
  int status = std::system(command.c_str());
  double seconds = Seconds(start);
  if (status != 0) std::fprintf(stderr, "curl failed (%d): %s\n", status, command.c_str());
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  UInt64 mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const UInt64 bytes = mebibytes * 1024 * 1024;
  StartInternetConfig();
  UseProxyServer.Set(false);
  UseSocksGateway.Set(false);
  UseDataConnectionMagic.Set(false);
  testpeers::Vsftpd server;
  if (!server.Available()) {
    std::fprintf(stderr, "vsftpd needs root\n");
    return 1;
  }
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
  testpeers::TempDir local_dir;
  const std::string local = local_dir.Path() + "/local.bin";
  std::string host = "127.0.0.1:" + std::to_string(server.Port());
  std::printf("FTP benchmark: %llu MiB to and from a local vsftpd (%s)\n", (unsigned long long)mebibytes,
              host.c_str());

  CountingOwner owner;
  BenchFTP ftp;
  SInt16 status = ftp.prepare_connection(CountingOwner::kKey, nullptr);
  char password[64];
  std::snprintf(password, sizeof password, "%s", server.Password());
  if (status == 0)
    status = Drive(ftp, [&] { return ftp.connect_and_login(host.c_str(), server.User(), password, sizeof password, 0, false); });
  if (status != 0) {
    std::fprintf(stderr, "login failed: %d %s\n", status, ftp.reply_text());
    return 1;
  }
  auto start = Clock::now();
  status = Download(ftp, "big.bin", local);
  double down = Seconds(start);
  start = Clock::now();
  SInt16 up_status = Upload(ftp, local, "up.bin");
  double up = Seconds(start);
  Drive(ftp, [&] { return ftp.quit(); });

  std::string url = "ftp://" + std::string(server.User()) + ":" + server.Password() + "@" + host + "/";
  double curl_down = TimeCurl({"-o", local_dir.Path() + "/curl.bin", url + "big.bin"});
  double curl_up = TimeCurl({"-T", local, url + "curl-up.bin"});

  std::string sum = FileSHA256(remote);
  bool same = FileSHA256(local) == sum && FileSHA256(server.Root() + "/up.bin") == sum;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%-22s %10s %10s\n", "", "download", "upload");
  std::printf("%-22s %7.1f MB/s %7.1f MB/s   (status %d, %d)\n", "Quolt FTP object", MBps(bytes, down),
              MBps(bytes, up), status, up_status);
  std::printf("%-22s %7.1f MB/s %7.1f MB/s\n", "curl ftp://", MBps(bytes, curl_down), MBps(bytes, curl_up));
  std::printf("SHA-256 equal on both sides: %s\n", same ? "yes" : "NO");
  std::printf("Peak resident memory of this process: %.1f MiB\n", double(usage.ru_maxrss) / 1024.0);
  return status == 0 && up_status == 0 && same ? 0 : 1;
}
