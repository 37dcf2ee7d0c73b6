/*
 * Checks the protocol-object interface from three sides: the defaults of a bare object, the
 * factory that picks, prepares and replaces objects, and an operation driven step by step over a
 * socket. A stub whose operations fail as unimplemented serves the first two. For the third, the
 * factory hands the object an owner key, the object passes it to its stream, and wake-ups bearing
 * that key reach the test window, which posts itself a message and runs one step for it.
 */
#include "core/LocalMessageRecipient.h"
#include "net/CStreamOT.h"
#include "net/ProtocolFactory.h"
#include "tests/net/net_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>

namespace {

// The operations a test object does not use fail as unimplemented.
class TestProtocol : public GFTP {
 public:
  explicit TestProtocol(int* destroyed = nullptr) : destroyed_(destroyed) {}
  ~TestProtocol() override {
    if (destroyed_ != nullptr) ++*destroyed_;
  }

  // Keeps the key for subclasses that open a stream, and returns prepare_status so that a test can
  // have the factory meet a failed preparation.
  SInt16 prepare_connection(UInt32 owner_key, ServerMessagesWindowHolder*) override {
    owner_key_ = owner_key;
    return prepare_status;
  }

  pid_t child_pid() override { return -1; }
  std::string open_failure_text(const char*) override { return {}; }
  bool schedule_redial() override { return false; }
  SInt16 connect_and_login(const char*, const char*, char*, size_t, UInt8, bool) override { return unimpErr; }
  SInt16 check_disconnected(bool*) override { return unimpErr; }
  bool is_connected() override { return false; }
  SInt16 keep_alive() override { return unimpErr; }
  SInt16 noop() override { return unimpErr; }
  SInt16 syst(char*, size_t) override { return unimpErr; }
  SInt16 cwd(const char*) override { return unimpErr; }
  SInt16 cdup() override { return unimpErr; }
  SInt16 pwd(char*, size_t) override { return unimpErr; }
  SInt16 list_setup(RecordList*) override { return unimpErr; }
  SInt16 list_read(const char*, std::optional<std::string>*) override { return unimpErr; }
  SInt16 ftp_retrieve(const char*, bool, bool, UInt8*, UInt64, UInt64*, UInt64*, SInt64*, bool) override {
    return unimpErr;
  }
  SInt16 ftp_store_setup(const char*, bool, bool, bool, bool, UInt64*) override { return unimpErr; }
  bool data_flushed() override { return true; }
  UInt64 data_pending() override { return 0; }
  SInt16 transfer_done(const UInt8*, UInt64, UInt32, bool, char*, size_t, UInt32*) override { return unimpErr; }
  SInt16 dele(const char*) override { return unimpErr; }
  SInt16 rename(const char*, const char*) override { return unimpErr; }
  SInt16 mkd(const char*, UInt32*) override { return unimpErr; }
  SInt16 rmd(const char*) override { return unimpErr; }
  SInt16 size_and_date(const char*, UInt64*, SInt64*) override { return unimpErr; }
  SInt16 size(const char*, UInt64*) override { return unimpErr; }
  SInt16 mdtm(const char*, SInt64*) override { return unimpErr; }
  SInt16 chmod(const char*, UInt32) override { return unimpErr; }
  SInt16 abort() override { return unimpErr; }
  SInt16 quit() override { return unimpErr; }
  void close_session() override {}
  bool data_private() override { return false; }
  bool control_private() override { return false; }
  SInt16 acct(const char*) override { return unimpErr; }
  SInt16 macb(bool) override { return unimpErr; }
  SInt16 site_dirstyle(bool*) override { return unimpErr; }
  SInt16 type(bool, bool) override { return unimpErr; }
  SInt16 port(UInt32, UInt16) override { return unimpErr; }
  SInt16 pasv(UInt32*, UInt16*) override { return unimpErr; }
  SInt16 epsv(UInt32*, UInt16*) override { return unimpErr; }
  SInt16 open_data_connection(SInt32, bool) override { return unimpErr; }
  SInt16 close_data_connection(bool) override { return unimpErr; }
  SInt16 send_transfer_cmd(bool, const char*, bool, char*, size_t) override { return unimpErr; }
  SInt16 quote(const char*, char*, size_t) override { return unimpErr; }
  SInt16 login(const char*, const char*) override { return unimpErr; }
  SInt16 site_index(const char*, char*, size_t) override { return unimpErr; }
  SInt16 pbsz(UInt32) override { return unimpErr; }
  SInt16 prot(bool, bool) override { return unimpErr; }
  UInt32 protected_buffer_size() override { return 0; }

  SInt16 prepare_status = 0;

 protected:
  UInt32 owner_key_ = 0;

 private:
  int* destroyed_;
};

TEST(ProtocolInterface, UnixLikeServersByTypeCode) {
  for (SInt32 code = -1; code <= 20; ++code) {
    // The loop runs past both ends of the range, so -1 and 18 to 20 must come out false as well;
    // inside it 3 counts as Unix-like, 4 does not.
    bool expected = code >= 0 && code <= 17 && code != 2 && code != 4 && code != 5 && code != 15;
    TestProtocol object;
    object.set_server_type(code);
    EXPECT_EQ(object.unix_like_server(), expected) << code;
    EXPECT_EQ(object.supports_unix_listing(), expected) << code;
  }
}

TEST(ProtocolInterface, FreshObjectKnowsNothingAndWakesNobody) {
  CountingOwner owner;
  TestProtocol object;
  EXPECT_STREQ(object.reply_text(), "");
  EXPECT_EQ(object.server_type(), 0);
  EXPECT_FALSE(object.server_type_known());
  EXPECT_EQ(object.retry_count(), 0u);
  EXPECT_FALSE(object.macbinary_accepted());
  object.wake_now();
  object.wake_at(100);
  object.cancel_wake();
  EXPECT_EQ(owner.wakeups + owner.poll_cancels + int(owner.wake_times.size()), 0);
}

TEST(ProtocolFactory, MakesTheObjectOfTheConnectionKind) {
  CountingOwner owner;
  int destroyed = 0;
  std::vector<const char*> made;
  // The first maker serves kinds 0, 1 and 2, the second kind 3; both count destructions in the
  // same variable.
  ProtocolMakers makers{[&] {
                          made.push_back("ftp");
                          return std::make_unique<TestProtocol>(&destroyed);
                        },
                        [&] {
                          made.push_back("sftp");
                          return std::make_unique<TestProtocol>(&destroyed);
                        }};
  std::unique_ptr<GFTP> object;
  for (SInt32 kind : {0, 1, 2, 3})
    ASSERT_EQ(make_protocol_object(object, kind, CountingOwner::kKey, nullptr, makers), 0);
  EXPECT_EQ(made, (std::vector<const char*>{"ftp", "ftp", "ftp", "sftp"}));
  EXPECT_EQ(destroyed, 3);  // each new object replaced the one before

  // The window's callbacks, with its key.
  object->wake_now();
  object->wake_at(1234);
  object->cancel_wake();
  EXPECT_EQ(owner.wakeups, 1);
  EXPECT_EQ(owner.poll_cancels, 1);
  EXPECT_EQ(owner.wake_times, std::vector<UInt32>{1234});

  // The first maker returns an empty pointer and the second is no function at all; both must give
  // the same status, and the object held until now must be gone rather than left in place.
  ProtocolMakers failing{[] { return std::unique_ptr<GFTP>(); }, nullptr};
  EXPECT_EQ(make_protocol_object(object, 0, CountingOwner::kKey, nullptr, failing), -108);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(make_protocol_object(object, 3, CountingOwner::kKey, nullptr, failing), -108);

  ProtocolMakers unprepared{[] {
                              auto made = std::make_unique<TestProtocol>();
                              made->prepare_status = -30010;
                              return made;
                            },
                            nullptr};
  // A failed preparation is reported with its own status, yet the object stays with the caller,
  // unlike the case where none was made.
  EXPECT_EQ(make_protocol_object(object, 0, CountingOwner::kKey, nullptr, unprepared), -30010);
  ASSERT_NE(object, nullptr);
  object->wake_now();  // no callbacks were given
  EXPECT_EQ(owner.wakeups, 1);
}

// An operation as the protocol objects write them: a step machine that sends
// a command on its stream and waits, without blocking, for the reply line.
class LineProtocol : public TestProtocol {
 public:
  LineProtocol(std::string host, unsigned short port) : host_(std::move(host)), port_(port) {}

  // Resumes at step_ on each call. A step that finishes falls through to the next, so one call can
  // go from connecting to reading. kProtocolWaiting means call again after a wake-up; success or
  // failure puts step_ back to 0, so that a later call opens a new stream.
  SInt16 noop() override {
    switch (step_) {
      case 0:
        stream_.reset(new CStreamOT);
        stream_->Init(owner_key_);
        if (OSErr status = stream_->Connect(host_.c_str(), port_, 0, true, 0)) return Fail(status);
        step_ = 1;
        [[fallthrough]];
      case 1:
        // A connection that closed without an error has result 0, which would read as success, so
        // -1 is returned instead. The check comes before Connected(), or a failed connect would
        // look like one still under way.
        if (stream_->Disconnected()) return Fail(stream_->Result() != 0 ? stream_->Result() : OSErr(-1));
        if (!stream_->Connected()) return kProtocolWaiting;
        if (OSErr status = stream_->Write("NOOP\r\n", 6, true)) return Fail(status);
        step_ = 2;
        [[fallthrough]];
      case 2: {
        char buffer[512];
        UInt32 length = sizeof buffer;
        if (OSErr status = stream_->Read(buffer, &length)) return Fail(status);
        // The line can come in pieces: after "200 " there is no line end and the step waits; once
        // "OK\r\n" is added, end is 6 and the text becomes "200 OK".
        reply_.append(buffer, length);
        size_t end = reply_.find("\r\n");
        if (end == std::string::npos) {
          // The close counts only when this read brought nothing, so bytes that arrived just ahead
          // of it are still looked at.
          if (length == 0 && stream_->Disconnected()) return Fail(-1);
          return kProtocolWaiting;
        }
        std::snprintf(fReplyText, sizeof fReplyText, "%s", reply_.substr(0, end).c_str());
        step_ = 0;
        return kProtocolDone;
      }
      default: return kProtocolBadStep;
    }
  }

 private:
  SInt16 Fail(OSErr status) {
    step_ = 0;
    return status;
  }

  std::string host_;
  unsigned short port_;
  SInt16 step_ = 0;
  CStreamPtr stream_;
  std::string reply_;
};

struct StepMessage {};

// A window as the engine runs it: each message on its own port runs one step;
// a step that leaves polling on is followed by the next one at once.
class TestWindow : public LocalMessageRecipient<TestWindow>, public WindowWakeupHandler {
 public:
  static constexpr UInt32 kKey = 77;

  // Takes over wake-ups for the window's lifetime; the destructor puts the previous handler back,
  // so nested windows must end in reverse order.
  TestWindow() { previous_ = SetWindowWakeupHandler(this); }
  ~TestWindow() override { SetWindowWakeupHandler(previous_); }

  // Only posts and does not step: a wake-up may come while noop() is still running, and the step
  // then waits its turn as a message.
  void PostWakeup(UInt32 key) override {
    if (key == kKey) Post(StepMessage{});
  }
  void CancelIdlePoll(UInt32 key) override {
    if (key == kKey) keep_polling = false;
  }
  void ScheduleWakeByKey(UInt32, UInt32) override {}

  void HandleMessage(const StepMessage&) {
    // Drops messages left over once the operation has ended, and those that come in while a step
    // is still running.
    if (busy || result != kProtocolWaiting) return;
    busy = true;
    // Must be set before the step, because the stream may call CancelIdlePoll() during it; set
    // afterwards, it would undo that and the window would spin.
    keep_polling = true;
    ++steps;
    result = object->noop();
    busy = false;
    if (result == kProtocolWaiting && keep_polling) Post(StepMessage{});
  }

  std::unique_ptr<GFTP> object;
  // Starts as waiting because HandleMessage() runs a step only in that state.
  SInt16 result = kProtocolWaiting;
  int steps = 0;
  bool busy = false;
  bool keep_polling = false;

 private:
  WindowWakeupHandler* previous_;
};

TEST(ProtocolDriving, OneStepPerWakeUpUntilTheReplyIsThere) {
  std::promise<void> answer_now;
  TestPeer peer("127.0.0.1");
  std::string command;
  // Set on the peer's thread and polled here, hence atomic; command itself is read only after
  // Join().
  std::atomic<bool> command_arrived{false};
  peer.Serve([&](int fd) {
    command = ReceiveAll(fd, 6);
    command_arrived = true;
    answer_now.get_future().wait();
    SendAll(fd, "200 ");
    SendAll(fd, "OK\r\n");
  });

  TestWindow window;
  ProtocolMakers makers{[&] { return std::make_unique<LineProtocol>("127.0.0.1", peer.port); }, nullptr};
  ASSERT_EQ(make_protocol_object(window.object, 0, TestWindow::kKey, nullptr, makers), 0);
  window.Post(StepMessage{});
  ASSERT_TRUE(RunUntil([&] { return command_arrived || window.result != kProtocolWaiting; }));
  // Waiting for the server costs no steps.
  Drain();
  int steps = window.steps;
  // With true as its last argument the call returns as soon as a source is handled, so a timeout
  // shows that the loop had nothing to do for 0.2 seconds.
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.2, true), kCFRunLoopRunTimedOut);
  EXPECT_EQ(window.steps, steps);

  answer_now.set_value();
  ASSERT_TRUE(RunUntil([&] { return window.result != kProtocolWaiting; }));
  EXPECT_EQ(window.result, kProtocolDone);
  EXPECT_STREQ(window.object->reply_text(), "200 OK");
  // The exact count varies with how the connection and the reply arrive; the bound only rules out
  // busy polling.
  EXPECT_LT(window.steps, 12);
  peer.Join();
  EXPECT_EQ(command, "NOOP\r\n");
  // Destroyed while this window is still the handler, since ~TestWindow() puts the previous one
  // back before its members go.
  window.object.reset();
}

}  // namespace
