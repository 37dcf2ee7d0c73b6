// Other programs of the user name the running copy's windows (this test
// program) over its port: one peer (window_peer.py) reorders, reads,
// uploads through and closes windows while another (ae_peer.py) records,
// and only the user's own close is recorded.
#include "tests/scripting/items/remote_item_scripts_support.h"

#include "app/OneRunningCopy.h"
#include "app/QuitSequence.h"
#include "platform/CoreFoundation/CFMessagePort.h"
#include "platform/HIToolbox/ApplicationEvents.h"
#include "tests/support/Process.h"
#include "ui/TextWindow.h"
#include "ui/TranscriptWindow.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace remote_item_scripts;

class WindowPeer : public LiveWindowTest {
 protected:
  void SetUp() override {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    saved_runtime_ = runtime != nullptr ? runtime : "";
    setenv("XDG_RUNTIME_DIR", runtime_.Path().c_str(), 1);
    LiveWindowTest::SetUp();
    install_apple_event_handlers();
    ASSERT_TRUE(take_application_port());
    folder_ = QuoltMessagePortFolder();
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override {
    release_application_port();
    for (WindowRef window : made_)
      if (IsValidWindowPtr(window)) DisposeWindow(window);
    HideWindow(transcript_window().Get());
    LiveWindowTest::TearDown();
    if (saved_runtime_.empty())
      unsetenv("XDG_RUNTIME_DIR");
    else
      setenv("XDG_RUNTIME_DIR", saved_runtime_.c_str(), 1);
  }

  static std::string Script(const std::string& path) {
    return std::string(std::getenv("QUOLT_SOURCE_DIR")) + "/tests/" + path;
  }

  // Runs the peer to its end while this copy's loop runs; its output.
  std::string RunPeer(const std::string& script) {
    const std::string lines = runtime_ / ("script" + std::to_string(++peers_));
    WriteFile(lines, script);
    const std::string log = runtime_ / ("peer" + std::to_string(peers_) + ".log");
    testpeers::Process process({"/usr/bin/python3", Script("scripting/windows/window_peer.py"), folder_, lines}, {},
                               log);
    int handle = int(syscall(SYS_pidfd_open, process.Pid(), 0));
    EXPECT_GE(handle, 0);
    bool ended = RunLoopUntil(
        [&] {
          pollfd watch{handle, POLLIN, 0};
          return poll(&watch, 1, 0) > 0;
        },
        90000);
    close(handle);
    EXPECT_TRUE(ended) << "the peer did not end";
    if (ended) {
      EXPECT_EQ(process.Wait(), 0) << testpeers::ReadFile(log);
    }
    return testpeers::ReadFile(log);
  }

  WindowRef ShownTextWindow(const char* title) {
    std::optional<TextWindowRef> window;
    EXPECT_EQ(noErr, NewTextWindow(window, title, Rect{60, 40, 300, 440}, false, std::nullopt));
    if (!window) return nullptr;
    made_.push_back(window->Get());
    window->Show();
    window->Select();
    return window->Get();
  }

  testpeers::TempFolder runtime_{"runtime", 0700};
  std::string folder_;
  int peers_ = 0;
  std::vector<WindowRef> made_;

 private:
  std::string saved_runtime_;
};

TEST_F(WindowPeer, APeerReordersUploadsAndClosesWhileOnlyTheUsersCloseIsRecorded) {
  testpeers::PyFtpServer server;
  testpeers::TempFolder local{"local"};
  std::string bytes;
  for (int i = 0; i < 120000; ++i) bytes += char('0' + i % 10);
  WriteFile(local / "peer.bin", bytes);
  TransferWindow* tw = Open("ftp://test:secret@127.0.0.1:" + std::to_string(server.Port()) + "/");
  ASSERT_NE(tw, nullptr);
  const std::string host = std::string(tw->host);
  ShownTextWindow("beta");
  ShownTextWindow("alpha");
  TextWindowRef transcript = transcript_window();
  transcript.Show();
  const std::string title = transcript.GetTitle();

  // A recorder listens all along.
  const std::string recorded = runtime_ / "recorded";
  const std::string stop = runtime_ / "stop";
  testpeers::Process recorder(
      {"/usr/bin/python3", Script("app/one_copy/ae_peer.py"), "record", folder_, recorded, stop}, {},
      runtime_ / "recorder.log");
  ASSERT_TRUE(RunLoopUntil([&] { return testpeers::ReadFile(recorded).find("answered") != std::string::npos; }, 30000))
      << testpeers::ReadFile(runtime_ / "recorder.log");

  const std::string answers = RunPeer(
      "set\tcwin\tbeta\tpidx\tlong\t1\n"
      "get\tcwin\t*\tpnam\n"
      "send\tQuLT\tPutI\tcQWA\t" +
      host + "\tItms=fsrf:" + (local / "peer.bin") +
      "\tUniq=bool:true\tRsUp=bool:true\n"
      "send\tQuLT\tPutI\tcQWA\t" +
      host + "\tItms=fsrf:" + (local / "peer.bin") +
      "\n"
      "send\tcore\tclos\tcwin\t" +
      title + "\tsavo=enum:no  \n");
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = answers.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(answers.substr(at, end - at));
  ASSERT_EQ(lines.size(), 5u) << answers;
  EXPECT_EQ(lines[0], "errn 0");
  // Every window, beta now first, the others behind it.
  EXPECT_EQ(lines[1].rfind("errn 0 beta ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find(" alpha"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(title), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "errn -50");
  EXPECT_EQ(lines[3], "errn 0");
  EXPECT_EQ(lines[4], "errn 0");
  EXPECT_EQ(testpeers::Sha256OfFile(server.Root() + "/peer.bin"), testpeers::Sha256OfBytes(bytes));
  EXPECT_FALSE(transcript.IsVisible());

  // The user's close of the transcript is recorded, the script's was not.
  transcript.Show();
  request_window_close(transcript, kSaveOptionAsk, true, nullptr, nullptr);
  ASSERT_TRUE(RunLoopUntil([&] { return !transcript.IsVisible(); }));
  ASSERT_TRUE(
      RunLoopUntil([&] { return testpeers::ReadFile(recorded).find("core/clos") != std::string::npos; }, 30000));
  WriteFile(stop, "");
  WriteFile(recorded + ".flush", "");
  ASSERT_TRUE(RunLoopUntil([&] { return testpeers::ReadFile(recorded).find("flushed") != std::string::npos; }, 30000));
  const std::string heard = testpeers::ReadFile(recorded);
  EXPECT_EQ(heard.find("core/clos"), heard.rfind("core/clos")) << heard;
  EXPECT_EQ(heard.find("core/setd"), std::string::npos) << heard;
  recorder.Stop();
}

}  // namespace
