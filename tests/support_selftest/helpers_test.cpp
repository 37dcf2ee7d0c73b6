// The shared helpers of tests/support: what the tests of every folder and
// the benchmarks count on them to do.
#include "tests/support/Ports.h"
#include "tests/support/Process.h"
#include "tests/support/Sha256.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <optional>

namespace {

using namespace testpeers;

// The inner block ends the folder's life before the test does, so that the last check sees what
// the destructor left. Everything made inside is there to make that removal hard: a folder of mode
// 0, a read-only file and a link to nothing.
TEST(TempFolderTest, IsMadeWhereAskedAndGoesWithEverythingInIt) {
  std::string path;
  {
    TempFolder folder("selftest", 0755);
    path = folder.Path();
    EXPECT_EQ(path.rfind("/tmp/quolt-selftest-", 0), 0u) << path;
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask drops the file type bits and keeps the setuid, setgid and sticky bits, so the mode
    // must be 0755 exactly.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    // A tree a test left locked: a folder that cannot be read or entered,
    // holding a read-only file.
    ASSERT_EQ(mkdir((folder / "locked").c_str(), 0755), 0);
    WriteFile(folder / "locked/inside", "bytes");
    EXPECT_EQ(ReadFile(folder / "locked/inside"), "bytes");
    // The file is locked before its folder: with the folder at mode 0 an ordinary user can no
    // longer reach a path inside it, and this chmod would fail.
    ASSERT_EQ(chmod((folder / "locked/inside").c_str(), 0400), 0);
    ASSERT_EQ(chmod((folder / "locked").c_str(), 0), 0);
    ASSERT_EQ(symlink("nowhere", (folder / "dangling").c_str()), 0);
    // The link's target does not exist, so this holds only when Exists looks at the link itself
    // and does not follow it. The check after the block leans on that too.
    EXPECT_TRUE(Exists(folder / "dangling"));
    EXPECT_FALSE(Exists(folder / "missing"));
  }
  EXPECT_FALSE(Exists(path));
}

TEST(TempFolderTest, IsPrivateUnlessOpened) {
  TempFolder folder;
  struct stat info {};
  ASSERT_EQ(stat(folder.Path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(folder / "a", folder.Path() + "/a");
}

// Each input is summed three ways, whole, in pieces and from a file, and all three must agree.
// Where a sum is listed, the whole is also held to it, so that three equal but wrong answers do
// not pass.
TEST(Sha256Test, SumsOfBytesPiecesAndFilesAgree) {
  struct Case {
    std::string bytes;
    const char* sum;
  } const cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(3 << 20, 'a'), nullptr},  // over the file reader's piece
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    std::string whole = Sha256OfBytes(c.bytes);
    // The 3 MiB input lists no sum; for it only the agreement and the length of 64 hex digits are
    // checked.
    if (c.sum != nullptr) {
      EXPECT_EQ(whole, c.sum);
    }
    EXPECT_EQ(whole.size(), 64u);
    Sha256Sum pieces;
    // 3 MiB is 3145728 bytes: 3145 pieces of 1000 and a last one of 728. The empty input never
    // enters the loop, so Hex() is also tried with nothing added.
    for (size_t at = 0; at < c.bytes.size(); at += 1000)
      pieces.Add(c.bytes.data() + at, std::min<size_t>(1000, c.bytes.size() - at));
    EXPECT_EQ(pieces.Hex(), whole);
    WriteFile(folder / "file", c.bytes);
    EXPECT_EQ(Sha256OfFile(folder / "file"), whole);
  }
}

TEST(PortsTest, FreeAndClosedPortsRefuseAListenerIsSeen) {
  int free_port = FreePort();
  EXPECT_GT(free_port, 0);
  ClosedPort closed;
  EXPECT_GT(closed.Port(), 0);
  EXPECT_FALSE(Accepts("127.0.0.1", closed.Port()));
  EXPECT_FALSE(WaitForPort("127.0.0.1", closed.Port(), 0.2));

  // The address keeps port 0, which lets the kernel choose a free one at bind; getsockname below
  // reads the choice back into the same struct.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(ListeningPort(getpid()), 0);  // bound, not listening yet
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  int port = ntohs(address.sin_port);
  EXPECT_TRUE(Accepts("127.0.0.1", port));
  EXPECT_TRUE(WaitForPort("127.0.0.1", port, 1));
  EXPECT_EQ(ListeningPort(getpid()), port);
  close(listener);
}

// A program that cannot be started is reported as 127, the status a shell gives for a command it
// does not find, so callers need no separate error path.
TEST(ProcessTest, ProgramsEndWithTheirStatusAndServersAreStopped) {
  struct Case {
    std::vector<std::string> argv;
    int status;
  } const cases[] = {
      {{"/bin/true"}, 0},
      {{"/bin/false"}, 1},
      {{"/bin/sh", "-c", "exit 7"}, 7},
      {{"/nonexistent/program"}, 127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[0]);
    EXPECT_EQ(RunProgram(c.argv), c.status);
  }

  TempFolder folder;
  // exec puts sleep in the shell's place under the same process ID, so stopping that one process
  // leaves no child behind. The echo comes first and shows that both the variable and the log file
  // reached the program.
  Process sleeper({"/bin/sh", "-c", "echo \"$QUOLT_SELFTEST\"; exec sleep 60"}, {{"QUOLT_SELFTEST", "given"}},
                  folder / "log");
  EXPECT_TRUE(sleeper.Running());
  EXPECT_TRUE(WaitFor([&] { return ReadFile(folder / "log") == "given\n"; }));
  // Kept from before Stop(), so that waitpid can still ask for this very process afterwards.
  pid_t pid = sleeper.Pid();
  sleeper.Stop();
  EXPECT_FALSE(sleeper.Running());
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);  // already reaped: no zombie is left
  EXPECT_EQ(errno, ECHILD);
}

// The home's variables, restored after each test.
class TestHomeTest : public testing::Test {
 protected:
  // The values are copied into strings, as the pointers getenv returns may not outlive a later
  // setenv. The shared variable is then cleared, so that the first TestHome of a test is the owner
  // even when the caller's environment had it set.
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", kShared}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    unsetenv(kShared);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      // A variable that was unset is removed again, not set to an empty string, which programs can
      // tell apart.
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  static constexpr const char* kShared = "QUOLT_SELFTEST_HOME";

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The outer home makes the folder and names it in the shared variable; the inner one finds the
// variable set and takes the same path. The folder must outlast the inner one's end and go with
// the outer one's.
TEST_F(TestHomeTest, PointsHomeAndSettingsIntoItsFolderAndSharesItWithSteps) {
  std::string path;
  {
    TestHome home("selftest-home", kShared);
    path = home.Path();
    EXPECT_TRUE(Exists(path));
    EXPECT_EQ(std::getenv("HOME"), path);
    EXPECT_EQ(std::getenv("XDG_CONFIG_HOME"), path + "/config");
    EXPECT_EQ(std::getenv(kShared), path);
    {
      // A step process finds the same home and leaves it to its owner.
      TestHome step("selftest-home", kShared);
      EXPECT_EQ(step.Path(), path);
    }
    EXPECT_TRUE(Exists(path));
  }
  EXPECT_FALSE(Exists(path));
}

}  // namespace
