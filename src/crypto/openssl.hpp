// OpenSSL handles owned by RAII, and the key encodings and digests that the
// crypto modules share. OpenSSL failures become CryptoError through
// detail/openssl_error.hpp, which this header brings along.
#ifndef TRELMOVANE_SRC_CRYPTO_OPENSSL_HPP
#define TRELMOVANE_SRC_CRYPTO_OPENSSL_HPP

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <span>

#include "detail/openssl_error.hpp"
#include "detail/secret.hpp"
#include "trelmovane/crypto/rsa_helper.hpp"
#include "trelmovane/types.hpp"

namespace trelmovane::detail {

template <class T, void (*Free)(T*)>
struct OpenSslDeleter {
  void operator()(T* handle) const noexcept { Free(handle); }
};

using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, OpenSslDeleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, OpenSslDeleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using CipherCtx =
    std::unique_ptr<EVP_CIPHER_CTX, OpenSslDeleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;

// Digests fetched once per process and shared by every call (an implicit fetch
// by name on each call costs a lookup in OpenSSL's method store).
const EVP_MD* sha1();
const EVP_MD* sha256();
const EVP_MD* sha512();

// Whether `key` holds a private half (for RSA: the private exponent).
bool has_private_half(const EVP_PKEY* key);

// The DER encoding of a private RSA key as PKCS #1 RSAPrivateKey.
SecretBytes private_key_der(const EVP_PKEY* key);

// The DER encoding of a key's public half as SubjectPublicKeyInfo.
Bytes public_key_der(const EVP_PKEY* key);

// Parses a DER-encoded RSA key: a private key (PKCS #1 or PKCS #8) or a public
// key (SubjectPublicKeyInfo or PKCS #1). Throws CryptoError for anything else,
// including keys of other algorithms.
rsa_helper::Key parse_der_rsa_key(std::span<const std::uint8_t> der);

}  // namespace trelmovane::detail

#endif  // TRELMOVANE_SRC_CRYPTO_OPENSSL_HPP
