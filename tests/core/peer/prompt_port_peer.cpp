// prompt_port_peer PORT PROMPT: a process that hands its connection on and
// ends before its request is read, whose number then goes to a child of
// this process. It stands in for ssh (the test runs it as its child):
//   1. a child connects to PORT and writes a prompt request naming itself
//      as the asker and this process as its ssh, passes the open connection
//      to a grandchild and ends;
//   2. once that child is reaped, a new child of this process takes the
//      very same process number (clone3 with set_tid; root only);
//   3. the grandchild closes the connection, so the request arrives now.
// By number the asker is now an Askwren of ssh's; by the connection it is a
// process that has ended. Prints "[answer]" as the port answered, or exits
// non-zero: 6 when the number could not be taken again.
#include "core/MessageFields.h"
#include "platform/CoreFoundation/CFMessagePort.h"
#include "platform/CoreFoundation/CFRunLoop.h"
#include "tests/core/peer/reply_answer.h"
#include "tools/askwren/SSHPromptMessage.h"

#include <linux/sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

namespace {

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// The asker: runs in the first child and never returns.
[[noreturn]] void Ask(const std::string& port, const std::string& prompt, const std::string& reply_name, int go) {
  std::string path = QuoltMessagePortFolder() + "/" + port;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) _exit(10);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(11);
  std::ostringstream request;
  WriteMessageRequestHeader(request, MessageReplyAddress{SInt32(getpid()), reply_name},
                            MessageTypeKey<SSHPromptMessage>());
  write_ssh_prompt_message(request, SSHPromptMessage(prompt, SInt32(getppid())));
  std::string body = request.str();
  uint32_t length = uint32_t(body.size());
  std::string header{0, 0, 0, 0, char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
  if (!WriteAll(fd, header + body)) _exit(12);
  if (fork() == 0) {
    // The grandchild keeps the connection open until told to let it go.
    char byte;
    while (read(go, &byte, 1) < 0 && errno == EINTR) {
    }
    close(fd);
    _exit(0);
  }
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  std::string reply_name = "peer.reply." + std::to_string(getpid());
  int go[2], stop[2];
  if (pipe(go) != 0 || pipe(stop) != 0) return 7;

  pid_t asker = fork();
  if (asker < 0) return 7;
  if (asker == 0) Ask(argv[1], argv[2], reply_name, go[0]);
  int status = 0;
  if (waitpid(asker, &status, 0) != asker || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 8;

  // The asker's number, taken again by a child of ours.
  pid_t wanted = asker;
  clone_args args{};
  args.exit_signal = SIGCHLD;
  args.set_tid = uint64_t(uintptr_t(&wanted));
  args.set_tid_size = 1;
  long reused = syscall(SYS_clone3, &args, sizeof args);
  if (reused == 0) {
    char byte;
    while (read(stop[0], &byte, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  if (reused != asker) {
    std::fprintf(stderr, "process number %d could not be taken again: %s\n", int(asker), std::strerror(errno));
    return 6;
  }

  CFStringRef reply_cf = CFStringCreateWithCString(nullptr, reply_name.c_str(), kCFStringEncodingUTF8);
  CFMessagePortRef reply = CFMessagePortCreateLocal(nullptr, reply_cf, Reply, nullptr, nullptr);
  if (reply == nullptr) return 3;
  CFRunLoopSourceRef source = CFMessagePortCreateRunLoopSource(nullptr, reply, 0);
  CFRunLoopAddSource(CFRunLoopGetMain(), source, kCFRunLoopCommonModes);

  if (write(go[1], "g", 1) != 1) return 7;
  CFRunLoopRunInMode(kCFRunLoopDefaultMode, 20, false);

  if (write(stop[1], "s", 1) != 1) return 7;
  waitpid(pid_t(reused), &status, 0);
  CFMessagePortInvalidate(reply);
  for (CFTypeRef object : {CFTypeRef(reply_cf), CFTypeRef(reply), CFTypeRef(source)}) CFRelease(object);
  if (!answered) return 2;
  std::printf("[%s]", answer.c_str());
  return 0;
}
