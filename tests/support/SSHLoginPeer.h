// A real sshd for logins that ask: a throwaway account with a password
// (only root can make one), a second key of the test's own account kept
// under a passphrase, and ssh configurations of the test's choosing: which
// way to log in and whether the host is known.
#pragma once

#include "tests/support/SSHServer.h"

#include <memory>
#include <string>

namespace testpeers {

class SSHLoginPeer {
 public:
  SSHLoginPeer();
  ~SSHLoginPeer();
  SSHLoginPeer(const SSHLoginPeer&) = delete;
  SSHLoginPeer& operator=(const SSHLoginPeer&) = delete;

  // Empty when the server runs and the account and key exist; else why not.
  const std::string& Failure() const { return failure_; }
  const SSHServer& Server() const { return *server_; }

  const std::string& PasswordUser() const { return password_user_; }
  const std::string& Password() const { return password_; }
  static constexpr const char* kPassphrase = "key-phrase 7";

  enum class Login { kPassword, kPassphraseKey, kKey };
  // An ssh program with its own configuration: the way to log in, and a
  // known-hosts file that knows the server's key or one that starts empty
  // (then ssh asks about the host).
  std::string SSHProgram(Login login, bool host_known) const;

 private:
  std::string password_user_, password_, failure_;
  std::unique_ptr<SSHServer> server_;
};

}  // namespace testpeers
