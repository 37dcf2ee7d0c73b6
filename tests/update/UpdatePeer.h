// The update server of the tests: tests/update/https_peer.py on 127.0.0.1
// over TLS, with a certificate from a throwaway authority that the client is
// told to trust, and the key pair that signs its lists (openssl).
#pragma once

#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

#include <memory>
#include <string>

class UpdatePeer {
 public:
  UpdatePeer();
  // Whether it listens; Why() says what failed otherwise.
  bool Available() const { return port_ != 0; }
  const std::string& Why() const { return why_; }
  // "https://127.0.0.1:PORT".
  std::string Base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }
  std::string CertificateAuthority() const { return dir_ / "ca.pem"; }
  std::string PublicKey() const;     // PEM
  std::string PublicKeyDER() const;  // the same key as DER bytes
  // Serves bytes under the name (a path below the root); orders for the
  // server lie beside it as NAME.status, NAME.stall, ... (see the script).
  void Put(const std::string& name, const std::string& bytes) const;
  void Remove(const std::string& name) const;
  // Serves bytes and NAME.sig, their signature.
  void PutSigned(const std::string& name, const std::string& bytes) const;
  // The raw signature of bytes: RSA, PKCS #1 v1.5, SHA-1.
  std::string Sign(const std::string& bytes) const;
  std::string Log() const;
  // How many requests for the path ("/list/x.plist") it has logged.
  int Requests(const std::string& path) const;

 private:
  testpeers::TempFolder dir_{"update-peer"};
  std::string why_;
  int port_ = 0;
  std::unique_ptr<testpeers::Process> process_;
};
