/*
 * Makes repeatable test data, moves it through an SFTP object and keeps the server that the SFTP
 * suites share. A seed fixes the bytes, so a transfer is checked by comparing SHA-256 sums,
 * without a second copy of the file. The transfer helpers call the engine again and again while it
 * answers 1, and run the run loop in between so that it can make progress. Its wake requests
 * arrive in file-level variables, so one transfer runs at a time.
 */
#include "tests/net/sftp_test_support.h"

#include "platform/OSUtils/OSUtils.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

namespace {

using testpeers::Sha256Sum;

// xorshift64*: cheap, and the same bytes for the same seed on every run.
class PatternBytes {
 public:
  // The + 1 keeps seed 0 usable: its state is 1, whereas xorshift never leaves a state of 0.
  explicit PatternBytes(UInt64 seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  // Hands out each 64-bit word lowest byte first and keeps the unused rest for the next call, so
  // the sizes of the calls don't matter: 3 bytes and then 5 are the same as 8 at once.
  void Fill(UInt8* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (left_ == 0) {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        word_ = state_ * 0x2545F4914F6CDD1Dull;
        left_ = 8;
      }
      bytes[i] = UInt8(word_);
      word_ >>= 8;
      --left_;
    }
  }
  // Generates the bytes and drops them, so the time grows with n.
  void Skip(UInt64 n) {
    std::vector<UInt8> scratch(65536);
    while (n > 0) {
      size_t step = n < scratch.size() ? size_t(n) : scratch.size();
      Fill(scratch.data(), step);
      n -= step;
    }
  }

 private:
  UInt64 state_, word_ = 0;
  int left_ = 0;
};

constexpr size_t kChunk = 65536;

}  // namespace

// The sum is taken from the generated bytes, not read back from the disk.
std::string WritePatternFile(const std::string& path, UInt64 size, UInt64 seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  PatternBytes pattern(seed);
  Sha256Sum sum;
  std::vector<UInt8> chunk(kChunk);
  for (UInt64 done = 0; done < size;) {
    size_t n = size - done < kChunk ? size_t(size - done) : kChunk;
    pattern.Fill(chunk.data(), n);
    out.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(n));
    sum.Add(chunk.data(), n);
    done += n;
  }
  return sum.Hex();
}

// The sum of the pattern from offset to its end: with size 1000 and offset 400, of the last 600
// bytes. An offset at or past size gives the sum of no bytes.
std::string PatternSHA256(UInt64 size, UInt64 seed, UInt64 offset) {
  PatternBytes pattern(seed);
  pattern.Skip(offset < size ? offset : size);
  Sha256Sum sum;
  std::vector<UInt8> chunk(kChunk);
  for (UInt64 done = offset; done < size;) {
    size_t n = size - done < kChunk ? size_t(size - done) : kChunk;
    pattern.Fill(chunk.data(), n);
    sum.Add(chunk.data(), n);
    done += n;
  }
  return sum.Hex();
}

namespace {

bool woken = false;
bool timed = false;
UInt32 wake_tick = 0;

void Watch(SFTP& sftp) {
  sftp.set_callbacks([](GFTP*, UInt32) { woken = true; },
                     [](GFTP*, UInt32 tick, UInt32) {
                       // Keeps the earliest tick asked for. The signed difference holds across the
                       // wrap of the counter: tick 5 against 0xFFFFFFFE gives 7, so 5 counts as
                       // later.
                       if (!timed || SInt32(tick - wake_tick) < 0) wake_tick = tick;
                       timed = true;
                     },
                     nullptr, 0);
}

// Runs the loop until the object asks to be woken, at once or at the tick it
// asked for; false when nothing did.
bool WaitForWake() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!woken && std::chrono::steady_clock::now() < deadline) {
    if (timed && SInt32(TickCount() - wake_tick) >= 0) woken = true;
    else CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
  }
  timed = false;
  return woken;
}

}  // namespace

Download DownloadFile(SFTP& sftp, const std::string& name, UInt64 offset) {
  Download result;
  Watch(sftp);
  std::vector<UInt8> buffer(256 * 1024);
  Sha256Sum sum;
  for (;;) {
    // Cleared before the call, not after it, so that a wake which comes during ftp_retrieve still
    // ends the wait below.
    woken = false;
    UInt64 count = buffer.size(), announced = 0;
    SInt64 date = 0;
    result.status =
        sftp.ftp_retrieve(name.c_str(), true, false, buffer.data(), offset, &count, &announced, &date, false);
    if (announced != 0) result.announced_size = announced;
    if (date != 0) result.date = date;
    sum.Add(buffer.data(), size_t(count));
    result.bytes += count;
    if (result.status != 1) break;
    if (count > 0) continue;  // the buffer was full: the engine writes it out and asks again
    if (!WaitForWake()) {
      result.status = -9999;
      break;
    }
  }
  result.sha256 = sum.Hex();
  return result;
}

Upload UploadFile(SFTP& sftp, const std::string& name, UInt64 size, UInt64 seed, bool unique, bool resume,
                  UInt32 permissions) {
  Upload result;
  result.status =
      Drive(sftp, [&] { return sftp.ftp_store_setup(name.c_str(), true, false, unique, resume, &result.offset); });
  if (result.status != 0) return result;
  Watch(sftp);
  PatternBytes pattern(seed);
  // A resumed upload goes on at the offset the setup reported, so the pattern must start there
  // too.
  pattern.Skip(result.offset);
  std::vector<UInt8> chunk(kChunk);
  char stored[4096];
  for (UInt64 sent = result.offset; sent < size;) {
    // The next chunk is handed over only once the last one is flushed; -9999 marks giving up after
    // some 600 turns of at most 0.1 seconds.
    for (int waits = 0; !sftp.data_flushed(); ++waits) {
      if (waits > 600) return result.status = -9999, result;
      CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, true);
    }
    size_t n = size - sent < kChunk ? size_t(size - sent) : kChunk;
    pattern.Fill(chunk.data(), n);
    result.status = sftp.transfer_done(chunk.data(), n, permissions, false, stored, sizeof stored, &result.permissions);
    if (result.status != 1) return result;
    sent += n;
  }
  // The empty last call ends the upload; when nothing is left to send, it is the only one.
  result.status = Drive(sftp, [&] {
    return sftp.transfer_done(nullptr, 0, permissions, true, stored, sizeof stored, &result.permissions);
  });
  if (result.status == 0) result.stored_name = stored;
  return result;
}

testpeers::SSHServer* SSHServerSuite::server = nullptr;

void SSHServerSuite::SetUpTestSuite() { server = new testpeers::SSHServer; }

void SSHServerSuite::TearDownTestSuite() {
  delete server;
  server = nullptr;
}

void SSHServerSuite::SetUp() {
  ASSERT_EQ(server->Failure(), "");
  // Set before each test, because a test may point these shared paths at a server of its own, as
  // the IPv6 one does.
  SFTP::SetProgramPath(server->SSHProgram());
  SFTP::SetPromptToolPath(server->PromptTool());
}

void SSHServerSuite::TearDown() {
  sftp_.close_session();
  RunUntil([] { return CTask::ReapEndedChildren().empty(); });
}

SInt16 SSHServerSuite::Login() { return Login(server->HostText(), server->User()); }

SInt16 SSHServerSuite::Login(const std::string& host, const std::string& user) {
  return Drive(sftp_, [&] { return sftp_.connect_and_login(host.c_str(), user.c_str(), nullptr, 0, 0, false); });
}

std::string SSHServerSuite::Local(const std::string& name) const { return server->Root() + "/" + name; }
