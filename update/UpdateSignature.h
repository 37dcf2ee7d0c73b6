// The proof that an update list comes from the maker: an RSA signature
// (PKCS #1 version 1.5 over the SHA-1 digest) of the list's bytes, checked
// with the public key that comes with the program.
#pragma once

#include <cstddef>

// Return when the signature is valid; every failure throws the one
// std::runtime_error "Signature verification failed".
void VerifyUpdateListSignature(const unsigned char* list, size_t list_size, const unsigned char* key, size_t key_size,
                               const unsigned char* signature, size_t signature_size);
// The same for a digest already computed (20 bytes of SHA-1).
void VerifyDigestSignature(const unsigned char* digest, size_t digest_size, const unsigned char* key, size_t key_size,
                           const unsigned char* signature, size_t signature_size);
