// SOCKS gateways for the tests: Dante (danted) on loopback, SOCKS 4 and 5
// without authentication, CONNECT and BIND allowed to loopback only; and a
// scripted SOCKS 4a gateway (socks4a_peer.py), since Dante does not resolve
// names for SOCKS 4 clients.
#pragma once

#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

#include <memory>
#include <string>

namespace testpeers {

class Dante {
 public:
  Dante();
  bool Available() const { return available_; }
  const std::string& Missing() const { return missing_; }
  const std::string& Why() const { return why_; }
  const char* Host() const { return "127.0.0.1"; }
  int Port() const { return port_; }
  std::string Log() const;

 private:
  TempFolder dir_{"dante", 0755};
  std::string missing_, why_;
  int port_ = 0;
  bool available_ = false;
  std::unique_ptr<Process> process_;
};

// Checks each request's bytes (version 4, address 0.0.0.1, the user id it is
// given, a host name) and refuses with code 91 what does not match; then
// connects (CONNECT) or listens on loopback (BIND) and relays. Each request
// it receives is written to its log as a line "request <hex>".
class Socks4aPeer {
 public:
  explicit Socks4aPeer(const std::string& user_id);
  bool Available() const { return available_; }
  const std::string& Missing() const { return missing_; }
  const std::string& Why() const { return why_; }
  const char* Host() const { return "127.0.0.1"; }
  int Port() const { return port_; }
  std::string Log() const;

 private:
  TempFolder dir_{"socks4a", 0755};
  std::string missing_, why_;
  int port_ = 0;
  bool available_ = false;
  std::unique_ptr<Process> process_;
};

}  // namespace testpeers
