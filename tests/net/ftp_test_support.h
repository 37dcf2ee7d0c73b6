// An FTP object the tests can open on a server themselves (the log-in
// operations are not what these tests are about), and a scripted server for
// replies that real servers do not give.
#pragma once

#include "core/StringUtilities.h"
#include "net/CStreamOT.h"
#include "net/FTP.h"
#include "net/StreamTranscript.h"
#include "prefs/InternetConfig.h"
#include "prefs/Preferences.h"
#include "tests/net/net_test_support.h"
#include "tests/support/Settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The tests' settings begin as the application's, without any proxy.
inline void ReadyFTPTestSettings() { ReadyTestSettings(); }

class TestFTP : public FTP {
 public:
  TestFTP() { ReadyFTPTestSettings(); }

  using FTP::get_reply;
  using FTP::send_ftp_cmd;
  using FTP::send_ftp_cmd_encoded;

  // Connects the control connection and waits for it; the greeting is owed.
  bool Open(const std::string& host, int port) {
    auto make_stream = [] {
      auto* stream = new CStreamOT;
      stream->Init(CountingOwner::kKey);
      return stream;
    };
    fControl = std::make_unique<ControlConnection>(make_stream());
    fListingData = std::make_unique<ControlConnection>(make_stream());
    fFileData.reset(make_stream());
    if (fControl->Connect(host.c_str(), StreamPort(port), 0, true, 0) != 0) return false;
    RunUntil([&] { return fControl->Connected() || fControl->Disconnected(); });
    fRepliesOutstanding = 1;
    fMultilineDigit = 0;
    heard_from_server();  // the silence limit counts from here, as from a log-in's connection
    copyCStringBounded(fHostName, host.c_str(), sizeof fHostName);
    return fControl->Connected();
  }

  // Runs an operation step by step, as the connection engine would, until
  // it stops answering 1.
  // A step that stops with more to read (a listing's batch) asks to be
  // woken at once: the loop then only takes what is pending before the next.
  SInt16 Drive(const std::function<SInt16()>& operation) {
    static bool woken;
    set_callbacks([](GFTP*, UInt32) { woken = true; }, nullptr, nullptr, 0);
    // Bounded by time, as RunUntil is.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    for (;;) {
      woken = false;
      SInt16 status = operation();
      if (status != kProtocolWaiting || std::chrono::steady_clock::now() >= deadline) return status;
      CFRunLoopRunInMode(kCFRunLoopDefaultMode, woken ? 0 : 0.05, true);
    }
  }

  SInt16 Reply() {
    return Drive([this] {
      SInt16 status = get_reply();
      return status == kLineIncomplete ? SInt16(kProtocolWaiting) : status;
    });
  }

  // A command and its whole reply.
  SInt16 Command(const char* verb, const char* argument = nullptr) {
    SInt16 status = send_ftp_cmd_encoded(verb, argument);
    return status != 0 ? status : Reply();
  }

  bool LogIn(const char* user, const char* password) {
    return Reply() == 0 && fReplyCode == 220 && Command("USER ", user) == 0 && fReplyCode == 331 &&
           Command("PASS ", password) == 0 && fReplyCode == 230;
  }

  void SetMessagesWindow(ServerMessagesWindowHolder* holder) { fMessagesWindow = holder; }
  void SetServerType(SInt32 type) { fServerType = type; }
  void SetKnownLongFormat(bool known) { fKnownLongFormat = known; }
  const char* ReplyLine() const { return fReplyLine; }
  SInt16 LoginStep() const { return SInt16(fLoginStep.get()); }
  void SetLoginStep(SInt16 step) { fLoginStep = FTP::LoginStep(step); }
  ControlConnection* Control() { return fControl.get(); }

  ControlConnection* ListingData() { return fListingData.get(); }
  CStream* FileData() { return fFileData.get(); }

  // Where tests of PASV and EPSV take the answer.
  UInt32 address = 0;
  UInt16 data_port_out = 0;
};

// Collects what reaches the transcript while it lives.
class TranscriptCapture {
 public:
  TranscriptCapture() {
    previous_ = SetTranscriptSink([this](const std::string& entry) { text += entry; });
  }
  ~TranscriptCapture() { SetTranscriptSink(previous_); }
  std::string text;

 private:
  TranscriptSink previous_;
};

// The command lines a client sends, read one at a time on the server's side.
class CommandLines {
 public:
  explicit CommandLines(int fd) : fd_(fd) {}
  // The next line, without its line end; false once the client has gone.
  bool Next(std::string* line) {
    size_t end;
    while ((end = pending_.find("\r\n")) == std::string::npos) {
      ssize_t n = recv(fd_, buffer_, sizeof buffer_, 0);
      if (n <= 0) return false;
      pending_.append(buffer_, size_t(n));
    }
    *line = pending_.substr(0, end);
    pending_.erase(0, end + 2);
    return true;
  }

 private:
  int fd_;
  std::string pending_;
  char buffer_[4096];
};

// A server on loopback that greets, then answers each command line it reads
// with the next reply of its script (raw bytes, line ends included), and
// records the lines. An empty reply closes the connection.
class ScriptedServer {
 public:
  ScriptedServer(std::string greeting, std::vector<std::string> replies)
      : peer_("127.0.0.1"), greeting_(std::move(greeting)), replies_(replies.begin(), replies.end()) {
    peer_.Serve([this](int fd) { Run(fd); });
  }
  // The client must have gone first (declare the server before it).
  ~ScriptedServer() { peer_.Join(); }

  int Port() const { return peer_.port; }

  // The command lines received, once the client has gone.
  std::vector<std::string> Commands() {
    peer_.Join();
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }

 private:
  void Run(int fd) {
    if (!greeting_.empty() && !SendAll(fd, greeting_)) return;
    CommandLines lines(fd);
    std::string line;
    while (lines.Next(&line)) {
      std::string reply;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(line);
        if (line == "FEAT" && (replies_.empty() || replies_.front().rfind("211", 0) != 0)) {
          // The log-in asks for the features; a script without an answer
          // for it is a server that does not know the command.
          reply = "502 Command not implemented.\r\n";
        } else {
          if (replies_.empty()) continue;
          reply = replies_.front();
          replies_.pop_front();
        }
      }
      if (reply.empty()) return;
      if (!SendAll(fd, reply)) return;
    }
  }

  TestPeer peer_;
  std::string greeting_;
  std::mutex mutex_;
  std::deque<std::string> replies_;
  std::vector<std::string> commands_;
};

// The "227" reply that sends a passive data connection to data.
inline std::string PassiveReply(const TestPeer& data) {
  char reply[128];
  std::snprintf(reply, sizeof reply, "227 Entering Passive Mode (127,0,0,1,%d,%d)\r\n", data.port >> 8,
                data.port & 0xFF);
  return reply;
}

// Data connections over PASV only, the mode never chosen automatically: what
// the scripts of a scripted server expect. Declare it before the FTP object.
struct PasvOnly {
  Setting<bool> magic{UseDataConnectionMagic, false};
  Setting<bool> passive{PreferPassiveMode, true};
  Setting<bool> epsv{PreferEpsv, false};
};

// Connects ftp to a server on loopback and reads the greeting.
inline ::testing::AssertionResult OpenAndGreet(TestFTP& ftp, int port) {
  if (!ftp.Open("127.0.0.1", port)) return ::testing::AssertionFailure() << "no connection to port " << port;
  SInt16 status = ftp.Reply();
  if (status != 0) return ::testing::AssertionFailure() << "the greeting gave " << status;
  return ::testing::AssertionSuccess();
}

// For a peer that must stay connected until the client goes.
inline void ReadUntilClosed(int fd) {
  char byte;
  while (recv(fd, &byte, 1, 0) > 0) {
  }
}

// Prepares the connection and logs in to the server on this machine's port.
// An upload as the engine makes it: set-up, then the blocks, then the end.
inline SInt16 Upload(TestFTP& ftp, const std::string& name, const std::string& bytes, bool unique = false,
                     std::string* reported = nullptr) {
  UInt64 offset = 0;
  SInt16 status = ftp.Drive([&] { return ftp.ftp_store_setup(name.c_str(), true, false, unique, false, &offset); });
  if (status != 0) return status;
  char reply[256];
  UInt32 permissions = 0;
  constexpr size_t kBlock = 65536;
  for (size_t at = 0; at < bytes.size(); at += kBlock) {
    size_t n = std::min(kBlock, bytes.size() - at);
    status = ftp.transfer_done(reinterpret_cast<const UInt8*>(bytes.data() + at), n, 0, false, reply, sizeof reply,
                               &permissions);
    if (status != kProtocolWaiting) return status;
    // Let the stream send what it queued before more comes.
    RunUntil([&] { return ftp.data_flushed(); });
  }
  status = ftp.Drive([&] { return ftp.transfer_done(nullptr, 0, 0, true, reply, sizeof reply, &permissions); });
  if (reported != nullptr) *reported = reply;
  EXPECT_EQ(permissions, kPermissionsMarker);
  return status;
}

inline void LogIn(TestFTP& ftp, int port, const char* user, const char* pass) {
  ASSERT_EQ(ftp.prepare_connection(CountingOwner::kKey, nullptr), 0);
  char password[64];
  copyCStringBounded(password, pass, sizeof password);
  std::string host = "127.0.0.1:" + std::to_string(port);
  ASSERT_EQ(ftp.Drive([&] { return ftp.connect_and_login(host.c_str(), user, password, sizeof password, 0, false); }),
            0);
}

// Lists the login folder of a real server as the engine does: log-in, the
// server type (which chooses the listing form and gives the folder's path),
// then LIST.
inline void ListLoginFolder(TestFTP& ftp, int port, const char* user, const char* pass, ItemList& items,
                            const TranscriptCapture& transcript, std::string* login_folder = nullptr) {
  LogIn(ftp, port, user, pass);
  char folder[512] = "";
  ASSERT_EQ(ftp.Drive([&] { return ftp.syst(folder, sizeof folder); }), 0) << transcript.text;
  if (login_folder != nullptr) *login_folder = folder;
  ASSERT_EQ(ftp.Drive([&] { return ftp.list_setup(items.Get()); }), 0) << transcript.text;
}

// A shorter limit of silence while it lives.
class SilenceLimit {
 public:
  explicit SilenceLimit(double seconds) { set_silence_limit_for_testing(seconds); }
  ~SilenceLimit() { set_silence_limit_for_testing(0); }
  SilenceLimit(const SilenceLimit&) = delete;
  SilenceLimit& operator=(const SilenceLimit&) = delete;
};
