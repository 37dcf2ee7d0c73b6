/*
 * Finds, holds and probes TCP ports on loopback for the test peers. Binding to port 0 lets the
 * kernel choose, and getsockname then tells which port it gave; what differs is whether the socket
 * is then closed, kept bound or made to listen. For a server in another process the way is
 * reversed: its pid leads through /proc to the port it listens on.
 */
#include "tests/support/Ports.h"

#include "tests/support/Process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace testpeers {

namespace {

// A socket bound to a port of the kernel's choosing on 127.0.0.1, and that port.
int BindLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

int FreePort() {
  int port = 0;
  int fd = BindLoopback(&port);
  if (fd < 0) throw std::runtime_error("no free port");
  close(fd);
  return port;
}

bool Accepts(const std::string& host, int port) {
  addrinfo hints{}, *found = nullptr;
  hints.ai_socktype = SOCK_STREAM;
  // Only numeric addresses are taken, so a name such as localhost gives false without a lookup.
  // The address itself decides between IPv4 and IPv6.
  hints.ai_flags = AI_NUMERICHOST;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool ok = fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) == 0;
  if (fd >= 0) close(fd);
  freeaddrinfo(found);
  return ok;
}

bool WaitForPort(const std::string& host, int port, double timeout_seconds) {
  return WaitFor([&] { return Accepts(host, port); }, timeout_seconds);
}

ClosedPort::ClosedPort() {
  fd_ = BindLoopback(&port_);
  if (fd_ < 0) throw std::runtime_error("no port to hold");
}

ClosedPort::~ClosedPort() { close(fd_); }

int LoopbackListener(int backlog, int* port) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // *port is written only after bind, listen and getsockname have all worked; on -1 the caller's
  // value is untouched and no descriptor stays open.
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, backlog) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listener);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return listener;
}

int ListeningPort(pid_t pid) {
  // The process's sockets, by inode...
  std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  std::vector<std::string> inodes;
  if (DIR* fds = opendir(folder.c_str())) {
    while (dirent* entry = readdir(fds)) {
      char target[64] = {};
      // readlink writes no terminator, so its count sets the length. Entries that are not links,
      // "." and "..", give -1 and so an empty string.
      ssize_t n = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
      std::string link(target, n > 0 ? size_t(n) : 0);
      // For "socket:[12345]", 14 characters long, this skips the 8 of the prefix and takes 14 - 9
      // = 5 characters, leaving out the closing bracket: "12345".
      if (link.rfind("socket:[", 0) == 0) inodes.push_back(link.substr(8, link.size() - 9));
    }
    closedir(fds);
  }
  // ...and the one of them in the listening state (0A) in its network
  // namespace's tables.
  for (const char* table : {"/net/tcp", "/net/tcp6"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state != "0A") continue;
      // The local address reads like "0100007F:1F90", in hex; the part after the colon, 1F90, is
      // port 8080.
      for (auto& own : inodes)
        if (own == inode) return int(std::stoul(local.substr(local.find(':') + 1), nullptr, 16));
    }
  }
  return 0;
}

std::string LoopbackName() {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return {};
  std::string name;
  // The walk ends at the first loopback interface, whose name is copied before the list is freed.
  for (const ifaddrs* at = all; at != nullptr && name.empty(); at = at->ifa_next)
    if ((at->ifa_flags & IFF_LOOPBACK) != 0 && at->ifa_name != nullptr) name = at->ifa_name;
  freeifaddrs(all);
  return name;
}

}  // namespace testpeers
