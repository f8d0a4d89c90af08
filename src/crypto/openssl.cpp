/*
 * Fetches the SHA digests and converts RSA keys between OpenSSL's key objects and DER. Both
 * encoding functions run through encode_der and differ in the key half, the structure name and the
 * type of the result, so that private bytes land in a secret container and public ones in plain
 * Bytes. Parsing goes the other way and accepts private and public keys alike, which is why
 * callers that need a private key ask has_private_half afterwards.
 */
#include "crypto/openssl.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <string>

#include "trelmovane/errors.hpp"

namespace trelmovane::detail {
namespace {

using DecoderCtx =
    std::unique_ptr<OSSL_DECODER_CTX, OpenSslDeleter<OSSL_DECODER_CTX, OSSL_DECODER_CTX_free>>;
using EncoderCtx =
    std::unique_ptr<OSSL_ENCODER_CTX, OpenSslDeleter<OSSL_ENCODER_CTX, OSSL_ENCODER_CTX_free>>;

// The deleter carries the length because OPENSSL_clear_free has to know how many bytes to wipe.
struct ClearFree {
  std::size_t length;
  void operator()(unsigned char* data) const noexcept { OPENSSL_clear_free(data, length); }
};

using FetchedMd = std::unique_ptr<EVP_MD, OpenSslDeleter<EVP_MD, EVP_MD_free>>;

// Throws when the fetch fails. A static whose initialiser throws stays uninitialised, so the next
// call of sha1, sha256 or sha512 tries again.
FetchedMd fetch_digest(const char* name) {
  FetchedMd md(EVP_MD_fetch(nullptr, name, nullptr));
  check_crypto(md != nullptr, std::string("cannot fetch the digest ") + name);
  return md;
}

// The encoder's own buffer is wiped as it is freed: for a private key it holds
// the private components.
template <class ByteString>
ByteString encode_der(const EVP_PKEY* key, int selection, const char* structure) {
  EncoderCtx encoder(OSSL_ENCODER_CTX_new_for_pkey(key, selection, "DER", structure, nullptr));
  // OpenSSL can return a context that holds no encoder, so a non-null pointer alone does not prove
  // that encoding can work.
  check_crypto(encoder && OSSL_ENCODER_CTX_get_num_encoders(encoder.get()) > 0,
               "no DER encoder for this key");
  // A null pointer tells OSSL_ENCODER_to_data to allocate the buffer itself and to report its
  // length.
  unsigned char* data = nullptr;
  std::size_t length = 0;
  check_crypto(OSSL_ENCODER_to_data(encoder.get(), &data, &length) == 1, "cannot encode the key");
  // Ownership is taken before the copy, so that the buffer is wiped and freed even if allocating
  // the result throws.
  const std::unique_ptr<unsigned char, ClearFree> owned(data, ClearFree{length});
  return ByteString(data, data + length);
}

}  // namespace

const EVP_MD* sha1() {
  static const FetchedMd md = fetch_digest("SHA1");
  return md.get();
}

const EVP_MD* sha256() {
  static const FetchedMd md = fetch_digest("SHA256");
  return md.get();
}

const EVP_MD* sha512() {
  static const FetchedMd md = fetch_digest("SHA512");
  return md.get();
}

bool has_private_half(const EVP_PKEY* key) {
  BIGNUM* exponent = nullptr;
  // A public key simply lacks the parameter; that is an answer, not an error
  // to leave on the queue for the next operation to report.
  ERR_set_mark();
  // With a null pointer passed in, OpenSSL allocates a new number for the private exponent, which
  // this function then owns.
  const bool found = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_D, &exponent) == 1;
  ERR_pop_to_mark();
  // The copy of the private exponent is wiped as it is freed; null, as for a public key, is
  // accepted.
  BN_clear_free(exponent);
  return found;
}

SecretBytes private_key_der(const EVP_PKEY* key) {
  return encode_der<SecretBytes>(key, OSSL_KEYMGMT_SELECT_KEYPAIR, "type-specific");
}

Bytes public_key_der(const EVP_PKEY* key) {
  return encode_der<Bytes>(key, OSSL_KEYMGMT_SELECT_PUBLIC_KEY, "SubjectPublicKeyInfo");
}

rsa_helper::Key parse_der_rsa_key(std::span<const std::uint8_t> der) {
  EVP_PKEY* raw = nullptr;
  // The null structure and the selection 0 leave open which encoding and which key half arrive,
  // while "RSA" restricts the algorithm.
  DecoderCtx decoder(
      OSSL_DECODER_CTX_new_for_pkey(&raw, "DER", nullptr, "RSA", 0, nullptr, nullptr));
  check_crypto(decoder != nullptr, "cannot set up the key decoder");
  const unsigned char* data = der.data();
  std::size_t length = der.size();
  // The decoder moves `data` forward and lowers `length` by what it consumed, so `length` is
  // afterwards the count of unread bytes.
  if (OSSL_DECODER_from_data(decoder.get(), &data, &length) != 1 || raw == nullptr) {
    throw_crypto_error("not a DER-encoded RSA key");
  }
  // The handle is owned before the check for trailing bytes, so that the throw below does not leak
  // it.
  rsa_helper::Key key(raw);
  // A key of 294 bytes in an input of 300 leaves length 6 and is refused.
  if (length != 0) throw CryptoError("not a DER-encoded RSA key: bytes after the key");
  return key;
}

}  // namespace trelmovane::detail
