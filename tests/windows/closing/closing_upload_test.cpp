// A transfer window that its user closes while an upload runs: the close box
// asks, Close ends the put at once, and nothing of the put outlives the
// window: its local file is closed, its records are freed (the leak check at
// the end of this program sees them), and the server saw the store cut short.
#include "tests/windows/transfer_live_support.h"

#include "net/sftpobj.h"
#include "tests/support/Process.h"
#include "tests/support/SSHServer.h"
#include "tests/transfer/upload_test_support.h"

#include <QPushButton>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>

namespace {

// Uploads are read at this many bytes a second: a put of a few megabytes
// runs for minutes.
constexpr int kReadLimit = 64 * 1024;

// pyftpdlib as the tests run it, reading uploads slowly.
class ThrottledFtpServer {
 public:
  ThrottledFtpServer() {
    const std::string port_file = dir_ / "port";
    process_ = std::make_unique<testpeers::Process>(
        std::vector<std::string>{"/usr/bin/python3", QUOLT_CLOSING_TEST_DIR "/throttled_ftpd.py",
                                 std::to_string(kReadLimit), QUOLT_FTPD_SCRIPT, root_, port_file, "test", "secret"},
        std::map<std::string, std::string>{}, dir_ / "log");
    std::string text;
    testpeers::WaitFor([&] { return !(text = testpeers::ReadFile(port_file)).empty() || !process_->Running(); });
    port_ = std::atoi(text.c_str());
  }
  int Port() const { return port_; }
  std::string Root() const { return root_; }
  std::string Log() const { return testpeers::ReadFile(dir_ / "log"); }

 private:
  testpeers::TempFolder dir_{"throttled", 0755};
  std::string root_ = [this] {
    const std::string root = dir_ / "root";
    mkdir(root.c_str(), 0755);
    return root;
  }();
  int port_ = 0;
  std::unique_ptr<testpeers::Process> process_;
};

// The state letter of a process (R, S, T, Z, ...); 0 when it is gone.
char ProcessState(pid_t pid) {
  const std::string stat = testpeers::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : 0;
}

// How many of this process's open files are the file at path.
int OpenCount(const std::string& path) {
  int count = 0;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  while (dirent* entry = readdir(fds)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length > 0 && std::string(target, size_t(length)) == path) ++count;
  }
  closedir(fds);
  return count;
}

// The sftp-server that sshd started for a session, or -1.
pid_t SftpServerOf(pid_t sshd) {
  auto parent_of = [](pid_t pid) -> pid_t {
    std::istringstream stat(testpeers::ReadFile("/proc/" + std::to_string(pid) + "/stat"));
    std::string skip;
    pid_t parent = -1;
    // pid (comm) state ppid: the comm is a bare program name here.
    stat >> skip >> skip >> skip >> parent;
    return parent;
  };
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return -1;
  pid_t found = -1;
  while (dirent* entry = readdir(processes)) {
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0 || testpeers::ReadFile("/proc/" + std::to_string(pid) + "/comm") != "sftp-server\n") continue;
    for (pid_t up = parent_of(pid); up > 1; up = parent_of(up))
      if (up == sshd) found = pid;
  }
  closedir(processes);
  return found;
}

class ClosingUpload : public LiveWindowTest {
 protected:
  // The put of the file to the window's folder, as the window's commands
  // issue it.
  static OSErr Put(TransferWindow* tw, const std::string& path) {
    RecordList* names = nullptr;
    new_item_list(&names);
    item_rec item;
    init_item(&item);
    std::strcpy(item.name, "big.dat");
    item.code = kItemFile;
    append_item(names, &item, nullptr);
    const FSSpec spec = uploadtest::SpecOf(path);
    Handle files = NewHandle(Size(sizeof spec));
    std::memcpy(*files, &spec, sizeof spec);
    TransferWindow* chosen = nullptr;
    const OSErr status =
        issue_command(CMD_PUT_LIST, tw, nullptr, names, files,
                      encode_upload_args(1, 4, false, false, false, false, false, false) | kWordNotRecorded, nullptr,
                      nullptr, &chosen, false);
    DisposeHandle(files);
    dispose_item_list(&names);
    EXPECT_EQ(chosen, tw);
    return status;
  }

  testpeers::TempFolder local_{"closing"};
};

TEST_F(ClosingUpload, ClosingTheWindowEndsThePutAndFreesWhatItHeld) {
  const std::string path = local_ / "big.dat";
  const std::string bytes = uploadtest::RandomBytes(64 << 20, 3);
  WriteFile(path, bytes);
  ThrottledFtpServer ftpd;
  ASSERT_NE(ftpd.Port(), 0) << ftpd.Log();
  testpeers::SSHServer sshd;
  ASSERT_EQ(sshd.Failure(), "");
  SFTP::SetProgramPath(sshd.SSHProgram());
  SFTP::SetPromptToolPath(sshd.PromptTool());
  pid_t sftp_server = -1;

  struct Case {
    const char* name;
    std::string url, root;
    // Once the first bytes are stored: the server stops reading, for one
    // that reads at full speed.
    std::function<void()> stall;
    // After the close: the server saw the store end with the connection.
    std::function<testing::AssertionResult()> ended;
  };
  const Case cases[] = {
      {"pyftpdlib", "ftp://test:secret@127.0.0.1:" + std::to_string(ftpd.Port()) + "/", ftpd.Root(), [] {},
       [&]() -> testing::AssertionResult {
         if (RunLoopUntil([&] {
               const std::string log = ftpd.Log();
               return log.find("STOR ") != std::string::npos && log.find("completed=0") != std::string::npos &&
                      log.find("FTP session closed") != std::string::npos;
             }))
           return testing::AssertionSuccess();
         return testing::AssertionFailure() << ftpd.Log();
       }},
      {"sshd", "sftp://" + sshd.User() + "@" + sshd.HostText() + "/", sshd.Root(),
       [&] {
         sftp_server = SftpServerOf(sshd.Pid());
         ASSERT_GT(sftp_server, 0);
         ASSERT_EQ(kill(sftp_server, SIGSTOP), 0);
       },
       [&]() -> testing::AssertionResult {
         // Going on, it reads what was sent before the close, and ends.
         if (sftp_server <= 0) return testing::AssertionFailure() << "no sftp-server";
         kill(sftp_server, SIGCONT);
         if (RunLoopUntil([&] { return kill(sftp_server, 0) != 0 || ProcessState(sftp_server) == 'Z'; }))
           return testing::AssertionSuccess();
         return testing::AssertionFailure() << "sftp-server " << sftp_server << " did not end";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransferWindow* tw = Open(c.url);
    ASSERT_NE(tw, nullptr);
    const UInt32 key = tw->stream_key;
    ASSERT_EQ(Put(tw, path), noErr);
    const std::string stored = c.root + "/big.dat";
    ASSERT_TRUE(
        RunLoopUntil([&] { return tw->quolt_state == PUT_SENDING && !testpeers::ReadFile(stored).empty(); }, 30000))
        << conn_state_name(tw->quolt_state);
    c.stall();
    EXPECT_EQ(OpenCount(path), 1);
    ASSERT_EQ(tw->quolt_state, PUT_SENDING);

    // The close box asks, and Close ends it.
    QuoltWidgetOfWindow(ObjectOf(tw)->nib_window.Get())->close();
    ASSERT_TRUE(RunLoopUntil([&] { return WindowSheet(tw) != nullptr && WindowSheet(tw)->isVisible(); }));
    QPushButton* close = ButtonTitled(WindowSheet(tw), "Close");
    ASSERT_NE(close, nullptr);
    close->click();
    ASSERT_TRUE(RunLoopUntil([&] { return find_window_by_key(key) == nullptr; }));
    EXPECT_FALSE(tw->window);
    EXPECT_EQ(tw->upload, nullptr);
    // The local file is closed with the window.
    EXPECT_EQ(OpenCount(path), 0);
    EXPECT_TRUE(c.ended());
    EXPECT_LT(testpeers::ReadFile(stored).size(), bytes.size());
  }
}

}  // namespace
