// SHA-256 in hex, of bytes handed over piece by piece, of a string or of a
// whole file: how the transfer tests and the benchmarks tell that a copy is
// whole.
#pragma once

#include <cstddef>
#include <string>

struct evp_md_ctx_st;

namespace testpeers {

class Sha256Sum {
 public:
  Sha256Sum();
  ~Sha256Sum();
  Sha256Sum(const Sha256Sum&) = delete;
  Sha256Sum& operator=(const Sha256Sum&) = delete;
  void Add(const void* bytes, size_t n);
  // The sum of everything added; call once.
  std::string Hex();

 private:
  evp_md_ctx_st* context_;
};

std::string Sha256OfBytes(const std::string& bytes);
std::string Sha256OfFile(const std::string& path);

}  // namespace testpeers
