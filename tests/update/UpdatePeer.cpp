#include "tests/update/UpdatePeer.h"

#include <cstdlib>
#include <stdexcept>

UpdatePeer::UpdatePeer() {
  const std::string folder = dir_.Path();
  if (testpeers::RunProgram({"/bin/sh", QUOLT_UPDATE_TEST_DIR "/make_peer_keys.sh", folder}) != 0) {
    why_ = "openssl could not make the keys and certificates";
    return;
  }
  testpeers::WriteFile(dir_ / "root/list/.keep", "");
  const std::string port_file = dir_ / "port";
  process_ = std::make_unique<testpeers::Process>(
      std::vector<std::string>{"/usr/bin/python3", QUOLT_UPDATE_TEST_DIR "/https_peer.py", dir_ / "root",
                               dir_ / "server.pem", dir_ / "server.key", port_file, dir_ / "requests.log"},
      std::map<std::string, std::string>{}, dir_ / "server.log");
  std::string text;
  testpeers::WaitFor([&] { return !(text = testpeers::ReadFile(port_file)).empty() || !process_->Running(); });
  if (text.empty()) {
    why_ = "the HTTPS server did not start: " + testpeers::ReadFile(dir_ / "server.log");
    return;
  }
  port_ = std::atoi(text.c_str());
}

std::string UpdatePeer::PublicKey() const { return testpeers::ReadFile(dir_ / "list.pub"); }

std::string UpdatePeer::PublicKeyDER() const { return testpeers::ReadFile(dir_ / "list.pub.der"); }

void UpdatePeer::Put(const std::string& name, const std::string& bytes) const {
  testpeers::WriteFile(dir_ / ("root/" + name), bytes);
}

void UpdatePeer::Remove(const std::string& name) const { testpeers::RemoveTree(dir_ / ("root/" + name)); }

std::string UpdatePeer::Sign(const std::string& bytes) const {
  testpeers::WriteFile(dir_ / "to-sign", bytes);
  if (testpeers::RunProgram({"/usr/bin/openssl", "dgst", "-sha1", "-sign", dir_ / "list.key", "-out", dir_ / "signed",
                             dir_ / "to-sign"}) != 0)
    throw std::runtime_error("openssl dgst -sign failed");
  return testpeers::ReadFile(dir_ / "signed");
}

void UpdatePeer::PutSigned(const std::string& name, const std::string& bytes) const {
  Put(name, bytes);
  Put(name + ".sig", Sign(bytes));
}

std::string UpdatePeer::Log() const { return testpeers::ReadFile(dir_ / "requests.log"); }

int UpdatePeer::Requests(const std::string& path) const {
  const std::string log = Log(), wanted = "GET " + path + " |";
  int count = 0;
  for (size_t at = log.find(wanted); at != std::string::npos; at = log.find(wanted, at + 1))
    if (at == 0 || log[at - 1] == '\n') ++count;
  return count;
}
