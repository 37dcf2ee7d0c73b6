/*
 * Sets up an sshd that accepts a password account and a passphrase-protected key, and writes ssh
 * wrapper programs that log in one chosen way. The constructor goes step by step and stops at the
 * first failure, leaving its reason in failure_. Programs can be made only when that is empty,
 * since they use the server's folder.
 */
#include "tests/support/SSHLoginPeer.h"

#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace testpeers {

namespace {

// Shared by all peers in this process, so each wrapper and its configuration get a number of their
// own.
std::atomic<int> programs{0};

}  // namespace

SSHLoginPeer::SSHLoginPeer() {
  if (geteuid() != 0) {
    failure_ = "a password account needs root";
    return;
  }
  // The pid keeps the accounts of test processes running side by side apart.
  password_user_ = "quoltssh" + std::to_string(getpid());
  password_ = "pw-" + std::to_string(getpid()) + "-right";
  RemoveTestAccount(password_user_);  // left by a run that was killed
  if (!MakeTestAccount(password_user_, password_)) {
    failure_ = "useradd or chpasswd could not make the test account";
    return;
  }
  server_ = std::make_unique<SSHServer>(password_user_);
  if (!server_->Failure().empty()) {
    failure_ = server_->Failure();
    return;
  }
  const std::string& folder = server_->Folder();
  if (RunProgram({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", kPassphrase, "-f", folder + "/id_pass"}) != 0) {
    failure_ = "ssh-keygen failed";
    return;
  }
  // The server's first key is kept and the new one added. sshd reads this file at each login, so
  // it needs no restart.
  std::string keys = ReadFile(folder + "/keys/" + server_->User()) + ReadFile(folder + "/id_pass.pub");
  WriteFile(folder + "/keys/" + server_->User(), keys);
}

SSHLoginPeer::~SSHLoginPeer() {
  // The server stops before its account is removed, as userdel refuses an account that still has
  // processes.
  server_.reset();
  if (!password_user_.empty()) RemoveTestAccount(password_user_);
}

std::string SSHLoginPeer::SSHProgram(Login login, bool host_known) const {
  const std::string& folder = server_->Folder();
  std::string name = std::to_string(++programs);
  std::string known = folder + "/known_hosts";
  // A file of its own per program, so that a host accepted through one is still unknown to the
  // next.
  if (!host_known) {
    known = folder + "/known_hosts-" + name;
    WriteFile(known, "");
  }
  std::string settings = "Host *\n  UserKnownHostsFile " + known +
                         "\n  GlobalKnownHostsFile /dev/null\n  IdentitiesOnly yes\n"
                         "  KbdInteractiveAuthentication no\n  LogLevel ERROR\n  StrictHostKeyChecking " +
                         (host_known ? "yes" : "ask") + "\n";
  // Each case turns off the other method, so ssh cannot get in by a way the test did not choose.
  switch (login) {
    case Login::kPassword: settings += "  PubkeyAuthentication no\n  PasswordAuthentication yes\n"; break;
    case Login::kPassphraseKey:
      settings += "  PasswordAuthentication no\n  IdentityFile " + folder + "/id_pass\n";
      break;
    case Login::kKey: settings += "  PasswordAuthentication no\n  IdentityFile " + folder + "/id_client\n"; break;
  }
  std::string config = folder + "/ssh_config-" + name;
  WriteFile(config, settings);
  std::string program = folder + "/ssh-" + name;
  WriteFile(program, "#!/bin/sh\nexec /usr/bin/ssh -F " + config + " \"$@\"\n");
  chmod(program.c_str(), 0755);
  return program;
}

}  // namespace testpeers
