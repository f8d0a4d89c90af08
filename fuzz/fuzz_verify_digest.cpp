// A signature and a message from a peer, checked with verify_digest.
// Input: one length byte, the message, then the signature.
//
// The signature is checked as given, and once more fitted to the key's
// length k (zeros in front, or its last k bytes), since a signature of any
// other length is refused before the RSA operation. The fitted check must
// agree with the scheme written out: the signature raised to the public
// exponent is exactly 00 01 FF..FF 00, the SHA-512 DigestInfo and the digest.
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "fuzz_support.hpp"
#include "trelmovane/crypto/rsa_helper.hpp"

namespace {

using trelmovane::Bytes;

// The encoded message that a valid signature of `message` recovers to.
Bytes expected_encoding(std::span<const std::uint8_t> message, std::size_t k) {
  static constexpr std::array<std::uint8_t, 19> kSha512DigestInfo = {
      0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
      0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};
  std::array<std::uint8_t, 64> digest{};
  unsigned int length = 0;
  trelmovane::fuzzing::require(EVP_Digest(message.data(), message.size(), digest.data(), &length,
                                          EVP_sha512(), nullptr) == 1,
                               "SHA-512 runs");
  Bytes encoding{0x00, 0x01};
  encoding.resize(k - kSha512DigestInfo.size() - digest.size() - 1, 0xff);
  encoding.push_back(0x00);
  encoding.insert(encoding.end(), kSha512DigestInfo.begin(), kSha512DigestInfo.end());
  encoding.insert(encoding.end(), digest.begin(), digest.end());
  return encoding;
}

// The signature raised to the public exponent, k bytes; none when the
// signature is not below the modulus.
std::optional<Bytes> recover(const trelmovane::rsa_helper::Key& key,
                             std::span<const std::uint8_t> signature) {
  const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
      EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), &EVP_PKEY_CTX_free);
  trelmovane::fuzzing::require(context && EVP_PKEY_verify_recover_init(context.get()) == 1 &&
                                   EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_NO_PADDING) == 1,
                               "raw RSA starts");
  Bytes recovered(signature.size());
  std::size_t length = recovered.size();
  if (EVP_PKEY_verify_recover(context.get(), recovered.data(), &length, signature.data(),
                              signature.size()) != 1) {
    return std::nullopt;
  }
  recovered.resize(length);
  return recovered;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace trelmovane;
  const fuzzing::OpenSslThreadScope openssl_thread;
  static const rsa_helper::Key key = fuzzing::vector_key("rsa_pkcs1v15_sha512_2048.tsv", 2);
  static const std::size_t k = static_cast<std::size_t>(EVP_PKEY_get_size(key.get()));
  fuzzing::Reader input(data, size);
  const auto message = input.sized_part();
  const auto signature = input.rest();

  const bool valid = rsa_helper::verify_digest(message, key, signature);
  fuzzing::require(!valid || signature.size() == k, "only a k-byte signature can be valid");

  Bytes fitted(k, 0);
  const std::size_t kept = std::min(k, signature.size());
  std::copy(signature.end() - static_cast<std::ptrdiff_t>(kept), signature.end(),
            fitted.end() - static_cast<std::ptrdiff_t>(kept));
  const std::optional<Bytes> recovered = recover(key, fitted);
  fuzzing::require(rsa_helper::verify_digest(message, key, fitted) ==
                       (recovered && *recovered == expected_encoding(message, k)),
                   "verify_digest is RSASSA-PKCS1-v1_5 with SHA-512");
  return 0;
}
