/*
 * Checks an update list against its RSA signature using libcrypto functions loaded at run time.
 * VerifyUpdateListSignature hashes the list and passes the digest to VerifyDigestSignature, which
 * parses the key and does the comparison. Both take their functions from CryptoLibrary, which
 * loads them on first use. A normal return is the sole sign of success; failures end in Fail,
 * which throws.
 */
#include "update/UpdateSignature.h"

#include "core/Errors.h"
#include "platform/OSUtils/SystemLibrary.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <climits>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

[[noreturn]] void Fail() { ThrowWithReport(std::runtime_error("Signature verification failed")); }

// libcrypto is opened the first time a list is checked, not linked: only
// the update check needs it, and a linked copy costs every run its pages.
// The soname is the ABI of the OpenSSL 3 headers.
constexpr char kCryptoLibrary[] = "libcrypto.so.3";

// The pointer types are taken from the OpenSSL headers, so they follow the declarations. decltype
// does not evaluate its operand, so naming a function here creates no link to the library.
struct Crypto {
  decltype(&::BIO_new_mem_buf) bio_new_mem_buf;
  decltype(&::BIO_free) bio_free;
  decltype(&::PEM_read_bio_PUBKEY) pem_read_bio_pubkey;
  decltype(&::EVP_PKEY_get_base_id) pkey_get_base_id;
  decltype(&::EVP_PKEY_CTX_new) pkey_ctx_new;
  decltype(&::EVP_PKEY_verify_init) pkey_verify_init;
  decltype(&::EVP_PKEY_CTX_set_rsa_padding) pkey_ctx_set_rsa_padding;
  decltype(&::EVP_PKEY_CTX_set_signature_md) pkey_ctx_set_signature_md;
  decltype(&::EVP_PKEY_verify) pkey_verify;
  decltype(&::EVP_PKEY_CTX_free) pkey_ctx_free;
  decltype(&::EVP_PKEY_free) pkey_free;
  decltype(&::EVP_sha1) sha1;
  decltype(&::EVP_Digest) digest;
};

// On failure some or all pointers may be null, so the caller must look at the failure text before
// using the result.
Crypto LoadCrypto(std::string& failure) {
  Crypto api{};
  void* library = systemlibrary::Open(kCryptoLibrary, failure);
  if (library == nullptr) return api;
  const systemlibrary::Symbols Find(library, kCryptoLibrary, failure);
  Find("BIO_new_mem_buf", api.bio_new_mem_buf);
  Find("BIO_free", api.bio_free);
  Find("PEM_read_bio_PUBKEY", api.pem_read_bio_pubkey);
  Find("EVP_PKEY_get_base_id", api.pkey_get_base_id);
  Find("EVP_PKEY_CTX_new", api.pkey_ctx_new);
  Find("EVP_PKEY_verify_init", api.pkey_verify_init);
  Find("EVP_PKEY_CTX_set_rsa_padding", api.pkey_ctx_set_rsa_padding);
  Find("EVP_PKEY_CTX_set_signature_md", api.pkey_ctx_set_signature_md);
  Find("EVP_PKEY_verify", api.pkey_verify);
  Find("EVP_PKEY_CTX_free", api.pkey_ctx_free);
  Find("EVP_PKEY_free", api.pkey_free);
  Find("EVP_sha1", api.sha1);
  Find("EVP_Digest", api.digest);
  if (!failure.empty()) std::fprintf(stderr, "Update lists cannot be checked: %s\n", failure.c_str());
  return api;
}

// The library's functions; without it nothing verifies, and why is said
// once on stderr.
const Crypto& CryptoLibrary() {
  // Declared before the table because loading writes to it. Both are static, so a failed load is
  // remembered and later calls throw without trying again.
  static std::string failure;
  static const Crypto api = LoadCrypto(failure);
  if (!failure.empty()) Fail();
  return api;
}

}  // namespace

void VerifyDigestSignature(const unsigned char* digest, size_t digest_size, const unsigned char* key, size_t key_size,
                           const unsigned char* signature, size_t signature_size) {
  // BIO_new_mem_buf takes its length as an int and reads a negative one as "measure the string",
  // so a larger size must not reach the cast.
  if (key_size > size_t(INT_MAX)) Fail();
  const Crypto& crypto = CryptoLibrary();
  // The key is parsed anew each time and only from PEM text; anything else
  // (DER bytes, a private key, another algorithm) verifies nothing.
  BIO* bio = crypto.bio_new_mem_buf(key, int(key_size));
  if (bio == nullptr) Fail();
  EVP_PKEY* public_key = crypto.pem_read_bio_pubkey(bio, nullptr, nullptr, nullptr);
  // Released before the null check, so that a key that fails to parse does not leak it.
  crypto.bio_free(bio);
  if (public_key == nullptr) Fail();
  // Kept as a flag instead of throwing at once, because the context and the key must be freed
  // first.
  bool valid = false;
  if (crypto.pkey_get_base_id(public_key) == EVP_PKEY_RSA) {
    if (EVP_PKEY_CTX* context = crypto.pkey_ctx_new(public_key, nullptr)) {
      // These calls can return 0 or a negative number on failure, hence the comparison with 1.
      // Initialisation must come before the padding and digest settings. EVP_PKEY_verify takes the
      // finished digest and does not hash it again.
      valid = crypto.pkey_verify_init(context) == 1 &&
              crypto.pkey_ctx_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
              crypto.pkey_ctx_set_signature_md(context, crypto.sha1()) == 1 &&
              crypto.pkey_verify(context, signature, signature_size, digest, digest_size) == 1;
      crypto.pkey_ctx_free(context);
    }
  }
  crypto.pkey_free(public_key);
  if (!valid) Fail();
}

void VerifyUpdateListSignature(const unsigned char* list, size_t list_size, const unsigned char* key, size_t key_size,
                               const unsigned char* signature, size_t signature_size) {
  const Crypto& crypto = CryptoLibrary();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  static const unsigned char kNothing = 0;
  // An empty list may come with a null pointer; a real address with size 0 stands in, and the
  // digest of no bytes is computed as usual.
  if (crypto.digest(list_size > 0 ? list : &kNothing, list_size, digest, &digest_size, crypto.sha1(), nullptr) != 1)
    Fail();
  VerifyDigestSignature(digest, digest_size, key, key_size, signature, signature_size);
}
