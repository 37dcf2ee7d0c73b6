#include "update/UpdateSignature.h"

#include "core/Errors.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <climits>
#include <stdexcept>

namespace {

[[noreturn]] void Fail() { ThrowWithReport(std::runtime_error("Signature verification failed")); }

}  // namespace

void VerifyDigestSignature(const unsigned char* digest, size_t digest_size, const unsigned char* key, size_t key_size,
                           const unsigned char* signature, size_t signature_size) {
  if (key_size > size_t(INT_MAX)) Fail();
  // The key is parsed anew each time and only from PEM text; anything else
  // (DER bytes, a private key, another algorithm) verifies nothing.
  BIO* bio = BIO_new_mem_buf(key, int(key_size));
  if (bio == nullptr) Fail();
  EVP_PKEY* public_key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (public_key == nullptr) Fail();
  bool valid = false;
  if (EVP_PKEY_get_base_id(public_key) == EVP_PKEY_RSA) {
    if (EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(public_key, nullptr)) {
      valid = EVP_PKEY_verify_init(context) == 1 && EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_CTX_set_signature_md(context, EVP_sha1()) == 1 &&
              EVP_PKEY_verify(context, signature, signature_size, digest, digest_size) == 1;
      EVP_PKEY_CTX_free(context);
    }
  }
  EVP_PKEY_free(public_key);
  if (!valid) Fail();
}

void VerifyUpdateListSignature(const unsigned char* list, size_t list_size, const unsigned char* key, size_t key_size,
                               const unsigned char* signature, size_t signature_size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  static const unsigned char kNothing = 0;
  if (EVP_Digest(list_size > 0 ? list : &kNothing, list_size, digest, &digest_size, EVP_sha1(), nullptr) != 1) Fail();
  VerifyDigestSignature(digest, digest_size, key, key_size, signature, signature_size);
}
