// Another program of the user names remote items in the running copy (this
// test program) over its port: a peer written apart from the program's code
// (item_peer.py) sends object specifiers and reads the answers, which a
// download gives when it ends.
#include "tests/scripting/items/remote_item_scripts_support.h"

#include "app/OneRunningCopy.h"
#include "platform/CoreFoundation/CFMessagePort.h"
#include "tests/support/Process.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

class RemoteItemPeer : public LiveWindowTest {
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
    LiveWindowTest::TearDown();
    if (saved_runtime_.empty())
      unsetenv("XDG_RUNTIME_DIR");
    else
      setenv("XDG_RUNTIME_DIR", saved_runtime_.c_str(), 1);
  }

  // Runs the peer to its end while this copy's loop runs; its output.
  std::string RunPeer(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {
        "/usr/bin/python3", std::string(std::getenv("QUOLT_SOURCE_DIR")) + "/tests/scripting/items/item_peer.py",
        folder_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::string log = runtime_ / ("peer" + std::to_string(++peers_) + ".log");
    testpeers::Process process(argv, {}, log);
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

  testpeers::TempFolder runtime_{"runtime", 0700};
  std::string folder_;
  int peers_ = 0;

 private:
  std::string saved_runtime_;
};

TEST_F(RemoteItemPeer, APeerNamesItemsByURLAndCopiesThemOverThePort) {
  testpeers::PyFtpServer server;
  std::string bytes(50000, 'q');
  WriteFile(server.Root() + "/peer.bin", bytes);
  const std::string place = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/peer.bin";

  EXPECT_EQ(RunPeer({"url", "cQHB", place}), "errn 0\ntext " + place + "\n");
  EXPECT_EQ(RunPeer({"url", "pURL", "plain"}), "errn -1728\n");

  const std::string account = "ftp://test:secret@127.0.0.1:" + std::to_string(server.Port()) + "/peer.bin";
  EXPECT_EQ(RunPeer({"copy", account, downloads_.Path()}), "errn 0\n");
  EXPECT_EQ(testpeers::Sha256OfFile(downloads_ / "peer.bin"), testpeers::Sha256OfBytes(bytes));
}

}  // namespace
