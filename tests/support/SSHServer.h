// A real OpenSSH server for tests: its own host key, configuration and
// authorized key in a temporary folder, on loopback and a port the kernel
// chose, with the sftp subsystem starting in a folder of its own. The client
// side gets a key, a known-hosts file and an ssh configuration of the test's
// own, reached through a wrapper program, never the user's.
#pragma once

#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

#include <memory>
#include <string>

namespace testpeers {

class SSHServer {
 public:
  // With a password user, that account may log in with its password too.
  // It listens on the address given ("::1" for IPv6).
  explicit SSHServer(const std::string& password_user = std::string(), const std::string& address = "127.0.0.1");
  ~SSHServer();
  SSHServer(const SSHServer&) = delete;
  SSHServer& operator=(const SSHServer&) = delete;

  // Empty when the server is running; else why it is not.
  const std::string& Failure() const { return failure_; }

  unsigned Port() const { return port_; }
  // The account that logs in (the one running the tests).
  const std::string& User() const { return user_; }
  // "127.0.0.1:port", or "[::1]:port".
  std::string HostText() const;
  const std::string& Address() const { return address_; }
  // The folder where the sftp subsystem starts.
  const std::string& Root() const { return root_; }
  // The program to run in place of ssh: ssh with the test's configuration.
  const std::string& SSHProgram() const { return ssh_program_; }
  // A prompt program for ssh that answers nothing and records its prompts.
  const std::string& PromptTool() const { return prompt_tool_; }
  const std::string& Folder() const { return folder_.Path(); }
  // The client's known hosts learn the server's key under another name too
  // ("[::1%lo]:port"), as a person who accepted it there would have it.
  void KnowAs(const std::string& name) const;

  void Stop();
  // The listening sshd, parent of the session processes.
  pid_t Pid() const { return process_ ? process_->Pid() : -1; }

 private:
  bool Start();
  // Declared first, so that the server has stopped before its folder goes.
  TempFolder folder_{"sshd", 0755};
  std::string root_, user_, ssh_program_, prompt_tool_, failure_, password_user_, address_;
  unsigned port_ = 0;
  std::unique_ptr<Process> process_;
};

}  // namespace testpeers
