// A key-transport ciphertext from a peer, opened with prv_decrypt.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.hpp"
#include "trelmovane/crypto/rsa_helper.hpp"
#include "trelmovane/errors.hpp"

// Decrypts the whole input as one ciphertext under a fixed key; a CryptoError counts as an
// ordinary refusal, while any other exception escapes and ends the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const trelmovane::fuzzing::OpenSslThreadScope openssl_thread;
  using namespace trelmovane;
  static const rsa_helper::Key key = fuzzing::vector_key("rsa_oaep_sha1_2048.tsv", 2);
  // OAEP with SHA-1 spends two 20-byte hashes and 2 more bytes of the 256-byte block, which leaves
  // 214.
  constexpr std::size_t kLongestMessage = 256 - 42;
  try {
    const Bytes message = rsa_helper::prv_decrypt(key, std::span<const std::uint8_t>(data, size));
    fuzzing::require(message.size() <= kLongestMessage, "a message fits the key");
  } catch (const CryptoError&) {
  }
  return 0;
}
