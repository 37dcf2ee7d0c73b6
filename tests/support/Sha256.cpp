/*
 * Wraps an OpenSSL digest context that is fed in pieces and ends in lowercase hex. Finishing uses
 * the context up, so nothing can be added after it.
 */
#include "tests/support/Sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <vector>

namespace testpeers {

Sha256Sum::Sha256Sum() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_, EVP_sha256(), nullptr); }

Sha256Sum::~Sha256Sum() { EVP_MD_CTX_free(context_); }

void Sha256Sum::Add(const void* bytes, size_t n) { EVP_DigestUpdate(context_, bytes, n); }

std::string Sha256Sum::Hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_, digest, &length);
  std::string text;
  // Two digits and the terminator: byte 10 gives "0a".
  char pair[3];
  for (unsigned i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    text += pair;
  }
  return text;
}

std::string Sha256OfBytes(const std::string& bytes) {
  Sha256Sum sum;
  sum.Add(bytes.data(), bytes.size());
  return sum.Hex();
}

std::string Sha256OfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Sha256Sum sum;
  std::vector<char> chunk(1 << 20);
  // The last, short read fails but still has bytes to count: 2.5 MiB comes as two full chunks and
  // one half.
  while (in.read(chunk.data(), std::streamsize(chunk.size())) || in.gcount() > 0)
    sum.Add(chunk.data(), size_t(in.gcount()));
  return sum.Hex();
}

}  // namespace testpeers
