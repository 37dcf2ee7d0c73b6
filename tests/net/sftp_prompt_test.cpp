// ssh's prompts through Askwren and the prompt port, against a real sshd:
// a key's passphrase, an unknown host key and a password.
#include "net/ChildExitHandling.h"
#include "net/SSHPromptHelper.h"
#include "net/sftpobj.h"
#include "tests/net/net_test_support.h"
#include "tests/support/SSHServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <fstream>
#include <sstream>

namespace {

using testpeers::ReadFile;
using testpeers::RunProgram;
using testpeers::SSHServer;

// A throwaway account with a password, for password logins; only root can
// make one.
class PasswordUser {
 public:
  // Name() stays empty when the run is not root's or the account cannot be made; callers test that
  // before a password login. The process number keeps runs side by side apart: process 4321 gets
  // quoltpw4321.
  PasswordUser() {
    if (geteuid() != 0) return;
    name_ = "quoltpw" + std::to_string(getpid());
    password_ = "pw-" + std::to_string(getpid()) + "-ok";
    testpeers::RemoveTestAccount(name_);  // left by a run that was killed
    if (!testpeers::MakeTestAccount(name_, password_)) {
      // Clears away a half-made account here, since an empty name tells the destructor there is
      // nothing to remove.
      testpeers::RemoveTestAccount(name_);
      name_.clear();
    }
  }
  ~PasswordUser() {
    if (!name_.empty()) testpeers::RemoveTestAccount(name_);
  }
  const std::string& Name() const { return name_; }
  const std::string& Password() const { return password_; }

 private:
  std::string name_, password_;
};

PasswordUser* password_user = nullptr;
SSHServer* server = nullptr;

struct Asked {
  std::string prompt;
  SInt32 ssh_process;
};

class SSHPrompts : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    password_user = new PasswordUser;
    // The account must be made first: its name goes to the server, and is empty when there is
    // none.
    server = new SSHServer(password_user->Name());
    // Leaves the reason to SetUp(), which fails each case with it.
    if (!server->Failure().empty()) return;
    // A second key of the same account, kept under a passphrase.
    RunProgram({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "keyphrase", "-f", server->Folder() + "/id_pass"});
    // Appended, not rewritten, so that what the file already holds stays.
    std::ofstream(server->Folder() + "/keys/" + server->User(), std::ios::app)
        << ReadFile(server->Folder() + "/id_pass.pub");
  }
  static void TearDownTestSuite() {
    // The server goes first, while the account it was given still exists.
    delete server;
    delete password_user;
    server = nullptr;
    password_user = nullptr;
  }

  void SetUp() override {
    ASSERT_EQ(server->Failure(), "");
    SFTP::SetPromptToolPath(ASKWREN);
  }
  void TearDown() override {
    sftp_.close_session();
    RunUntil([] { return CTask::ReapEndedChildren().empty(); });
  }

  // ssh with a configuration of the case's own: which identity, which
  // known hosts, whether passwords are asked for.
  void UseClientSettings(const std::string& name, const std::string& settings) {
    std::string config = server->Folder() + "/ssh_config-" + name;
    // Keyboard-interactive login is off so that a password is asked for by the password method,
    // whose prompt the cases compare. The temporary stream closes at the end of the statement, so
    // the file is complete before ssh reads it.
    std::ofstream(config) << "Host *\n  GlobalKnownHostsFile /dev/null\n  IdentitiesOnly yes\n"
                             "  KbdInteractiveAuthentication no\n  LogLevel ERROR\n"
                          << settings;
    std::string program = server->Folder() + "/ssh-" + name;
    // exec makes ssh take over the shell's process, which the cases rely on when they compare the
    // prompting process with child_pid(). The quoted "$@" passes arguments on unsplit, and -F
    // keeps the user's own configuration out.
    std::ofstream(program) << "#!/bin/sh\nexec /usr/bin/ssh -F " << config << " \"$@\"\n";
    chmod(program.c_str(), 0755);
    SFTP::SetProgramPath(program);
  }

  // Logs in while the prompt port answers each prompt with the next answer.
  SInt16 LogIn(const std::string& user, std::vector<std::string> answers) {
    size_t next = 0;
    SSHPromptHelper helper([&](SSHPromptSender sender, const SSHPromptMessage& message, SInt32 ssh_process) {
      asked_.push_back({message.prompt, ssh_process});
      // Prompts beyond the answers get an empty reply but are still recorded, so the login can go
      // on and a wrong count shows in asked_.
      sender.Send(SSHPromptReply(next < answers.size() ? answers[next++] : std::string()));
    });
    return Drive(
        sftp_, [&] { return sftp_.connect_and_login(server->HostText().c_str(), user.c_str(), nullptr, 0, 0, false); });
  }

  std::string KnownHosts() const { return "  UserKnownHostsFile " + server->Folder() + "/known_hosts\n"; }

  SFTP sftp_;
  std::vector<Asked> asked_;
};

TEST_F(SSHPrompts, KeyPassphraseIsAskedAndAnswered) {
  // The host is already known and passwords are off, so the passphrase is the one thing left to
  // ask for.
  UseClientSettings("pass", KnownHosts() +
                                "  StrictHostKeyChecking yes\n  PasswordAuthentication no\n"
                                "  IdentityFile " +
                                server->Folder() + "/id_pass\n");
  ASSERT_EQ(LogIn(server->User(), {"keyphrase"}), 0) << sftp_.reply_text();
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0].prompt, "Enter passphrase for key '" + server->Folder() + "/id_pass': ");
  EXPECT_EQ(asked_[0].ssh_process, sftp_.child_pid());
  EXPECT_EQ(sftp_.working_folder(), server->Root());
}

TEST_F(SSHPrompts, UnknownHostKeyIsAskedAndAccepted) {
  std::string known = server->Folder() + "/known_hosts-empty";
  // An empty file makes the host unknown, so ssh has to ask before it goes on.
  std::ofstream(known).flush();
  UseClientSettings("host", "  UserKnownHostsFile " + known +
                                "\n  StrictHostKeyChecking ask\n"
                                "  PasswordAuthentication no\n  IdentityFile " +
                                server->Folder() + "/id_client\n");
  ASSERT_EQ(LogIn(server->User(), {"yes"}), 0) << sftp_.reply_text();
  ASSERT_EQ(asked_.size(), 1u);
  // rfind() with position 0 tests for a prefix; what follows in the prompt varies with the host
  // key.
  EXPECT_EQ(asked_[0].prompt.rfind("The authenticity of host '[127.0.0.1]:" + std::to_string(server->Port()), 0), 0u)
      << asked_[0].prompt;
  EXPECT_NE(asked_[0].prompt.find("Are you sure you want to continue connecting (yes/no/[fingerprint])? "),
            std::string::npos);
  EXPECT_EQ(asked_[0].ssh_process, sftp_.child_pid());
  // ssh writes a host on a port other than 22 as [address]:port, and the accepted key must have
  // been stored that way.
  EXPECT_NE(ReadFile(known).find("[127.0.0.1]:" + std::to_string(server->Port())), std::string::npos);
}

TEST_F(SSHPrompts, PasswordIsAskedAndAnswered) {
  // Without root the case is skipped, but root without an account is a failure.
  if (geteuid() != 0) GTEST_SKIP() << "password logins need a test account, which only root can make";
  ASSERT_FALSE(password_user->Name().empty()) << "useradd or chpasswd could not make the test account";
  UseClientSettings("password", KnownHosts() +
                                    "  StrictHostKeyChecking yes\n  PubkeyAuthentication no\n"
                                    "  PasswordAuthentication yes\n");
  ASSERT_EQ(LogIn(password_user->Name(), {password_user->Password()}), 0) << sftp_.reply_text();
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0].prompt, password_user->Name() + "@127.0.0.1's password: ");
  EXPECT_EQ(asked_[0].ssh_process, sftp_.child_pid());
}

// A refused answer makes ssh give up: the login ends with ssh's end.
TEST_F(SSHPrompts, RefusedAnswersEndTheLogin) {
  std::string known = server->Folder() + "/known_hosts-refused";
  struct Case {
    std::string name, settings, user;
    std::vector<std::string> answers;
    // How many prompts ssh must show: one for the host key, three for a passphrase or password.
    size_t prompts;
  };
  std::vector<Case> cases = {
      {"refuse-host",
       "  UserKnownHostsFile " + known +
           "\n  StrictHostKeyChecking ask\n  PasswordAuthentication no\n"
           "  IdentityFile " +
           server->Folder() + "/id_client\n",
       server->User(),
       {"no"},
       1},
      // ssh asks three times, then gives up on the key.
      {"refuse-pass",
       KnownHosts() +
           "  StrictHostKeyChecking yes\n  PasswordAuthentication no\n"
           "  IdentityFile " +
           server->Folder() + "/id_pass\n",
       server->User(),
       {"wrong", "wrong", "wrong"},
       3},
  };
  if (!password_user->Name().empty())
    cases.push_back({"refuse-password",
                     KnownHosts() + "  StrictHostKeyChecking yes\n  PubkeyAuthentication no\n"
                                    "  PasswordAuthentication yes\n",
                     password_user->Name(),
                     {"wrong", "wrong", "wrong"},
                     3});
  for (const Case& c : cases) {
    // Emptied for each case; only the host-key case uses it, and a refusal must leave it empty.
    std::ofstream(known, std::ios::trunc).flush();
    asked_.clear();
    UseClientSettings(c.name, c.settings);
    // ssh's end is met either as the end of its output or, when it left
    // the INIT packet unread, as a reset of the pipe.
    SInt16 status = LogIn(c.user, c.answers);
    EXPECT_TRUE(status == kSFTPServerStatus + 7 || status == ECONNRESET) << c.name << ": " << status;
    EXPECT_NE(std::string(sftp_.reply_text()), "") << c.name;
    EXPECT_EQ(asked_.size(), c.prompts) << c.name;
    EXPECT_EQ(sftp_.open_failure_text(server->HostText().c_str()),
              "SFTP connection to \"" + server->HostText() + "\" could not be opened");
    // The same object logs in again in the next case, so its session is closed first.
    sftp_.close_session();
  }
  EXPECT_EQ(ReadFile(known), "");  // "no" added nothing
}

// When ssh ends, the child-exit handling learns it on the main loop and the
// connection that owned it is closed.
TEST_F(SSHPrompts, AnEndedSSHEndsItsConnection) {
  // Runs on an early return from a failed ASSERT too, so that the handler, which refers to this
  // test's locals, does not stay installed for later tests.
  struct Uninstall {
    ~Uninstall() { install_child_exit_handling(nullptr); }
  } uninstall;
  std::vector<pid_t> ended;
  install_child_exit_handling([&](pid_t process, int) {
    ended.push_back(process);
    if (process == sftp_.child_pid()) sftp_.close_session();
  });
  SFTP::SetProgramPath(server->SSHProgram());
  ASSERT_EQ(LogIn(server->User(), {}), 0) << sftp_.reply_text();
  // Kept now, because the exit handler closes the session and the number is compared afterwards.
  pid_t ssh = sftp_.child_pid();
  // kill() with 0 or -1 would signal the process group or every process it may reach, so the
  // number must be positive first.
  ASSERT_GT(ssh, 0);
  kill(ssh, SIGKILL);
  EXPECT_TRUE(RunUntil([&] { return !sftp_.is_connected(); }));
  EXPECT_EQ(ended, std::vector<pid_t>{ssh});
  EXPECT_EQ(Drive(sftp_, [&] { return sftp_.cwd(".."); }), kSFTPNoConnection);
}

}  // namespace
