// TCP ports on loopback for the tests' peers.
#pragma once

#include <sys/types.h>

#include <string>

namespace testpeers {

// A TCP port on 127.0.0.1 that nothing listens on right now: only a
// candidate, since another program may take it at any moment. A server
// started on it is checked to listen there itself (ListeningPort), and
// started again on another candidate when it does not.
int FreePort();

// Whether something accepts a connection on host:port right now.
bool Accepts(const std::string& host, int port);
// Waits until something accepts connections on host:port; false after timeout.
bool WaitForPort(const std::string& host, int port, double timeout_seconds = 10);

// A port on 127.0.0.1 that refuses connections for as long as the object
// lives: bound, never listening, so no other program can take it.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A socket listening on 127.0.0.1 at a port the kernel chose, with the
// given queue length; the port goes to *port. -1 when it cannot be made.
int LoopbackListener(int backlog, int* port);

// The TCP port on which process pid itself (not another program) listens,
// read from /proc; 0 while it listens on none.
int ListeningPort(pid_t pid);

// The name of this machine's loopback interface ("lo" on Linux); empty when
// it has none.
std::string LoopbackName();

}  // namespace testpeers
