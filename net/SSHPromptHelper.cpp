#include "net/SSHPromptHelper.h"

#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <sstream>

std::string SSHPromptHelper::PortName() {
  std::string name;
  SSHPromptPortName(name, long(getpid()));
  return name;
}

SInt32 ParentProcessOf(SInt32 process) {
  if (process <= 0) return -1;
  std::ifstream file("/proc/" + std::to_string(process) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return -1;
  // "pid (name) state ppid ...": the name may hold blanks and parentheses,
  // so the fields are counted from the last ')'.
  size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(line.substr(close + 1));
  std::string state;
  long parent = -1;
  if (!(fields >> state >> parent) || parent <= 0) return -1;
  return SInt32(parent);
}

namespace {

// The request came from a process of our user whose parent is the ssh it
// names, and that ssh is a child of ours. The sender is the process that
// connected (its credentials come from the socket, not from the request),
// and what /proc says about its number counts only while that very process
// still runs: a process number can go to another process once its owner
// has ended.
bool FromAskwrenOfOurSSH(CFMessagePortRef port, const SSHPromptSender& sender, const SSHPromptMessage& message) {
  SInt32 asker = 0;
  UInt32 user = 0;
  if (!QuoltMessagePortGetSender(port, &asker, &user)) return false;
  if (user != UInt32(geteuid()) || asker <= 0 || sender.GetProcess() != asker) return false;
  if (message.sshProcess <= 0 || ParentProcessOf(asker) != message.sshProcess) return false;
  if (ParentProcessOf(message.sshProcess) != SInt32(getpid())) return false;
  // Had the ssh ended meanwhile, the asker would have a new parent by now.
  if (ParentProcessOf(asker) != message.sshProcess) return false;
  return QuoltMessagePortSenderIsRunning(port);
}

}  // namespace

void SSHPromptHelper::HandleMessage(SSHPromptSender sender, const SSHPromptMessage& message) {
  if (!answerer_ || !FromAskwrenOfOurSSH(GetLocalPort(), sender, message)) {
    std::fprintf(stderr, "An SSH prompt from process %ld was refused: it does not come from an ssh of Quolt's.\n",
                 long(sender.GetProcess()));
    sender.Send(SSHPromptReply(std::string()));
    return;
  }
  answerer_(sender, message, message.sshProcess);
}
