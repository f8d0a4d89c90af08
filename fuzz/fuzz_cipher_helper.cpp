// The data cipher with a key and an IV of any length, as they are read back
// from the database, and data of any length.
// Input: key length byte, IV length byte, the key, the IV, then the data.
#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>

#include "fuzz_support.hpp"
#include "trelmovane/crypto/encryption.hpp"

namespace {

using trelmovane::Bytes;
using trelmovane::encryption::Uint128;

// Any length other than 16 or 24 gets the 256-bit cipher, which reads 32 key bytes, so a shorter
// key must not reach this point. The fuzz target calls it only after encrypt has taken the same
// key without throwing.
const EVP_CIPHER* aes_ecb(std::size_t key_length) {
  if (key_length == 16) return EVP_aes_128_ecb();
  if (key_length == 24) return EVP_aes_192_ecb();
  return EVP_aes_256_ecb();
}

// CTR written out block by block: AES of the counter, XOR, counter + 1 over
// all 128 bits.
Bytes reference_ctr(std::span<const std::uint8_t> key, Uint128 counter,
                    std::span<const std::uint8_t> data) {
  const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(
      EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  trelmovane::fuzzing::require(context && EVP_EncryptInit_ex(context.get(), aes_ecb(key.size()),
                                                             nullptr, key.data(), nullptr) == 1,
                               "AES-ECB starts");
  EVP_CIPHER_CTX_set_padding(context.get(), 0);
  // The output starts as a copy of the data and the key stream is XORed into it in place; empty
  // data skips the loop and gives an empty result.
  Bytes output(data.begin(), data.end());
  for (std::size_t offset = 0; offset < output.size(); offset += 16) {
    std::array<unsigned char, 16> block{};
    for (std::size_t i = 0; i < 8; ++i) {
      // The counter is laid out big-endian, high half first: a counter of 1 gives fifteen zero
      // bytes and then 0x01.
      block[7 - i] = static_cast<unsigned char>(counter.high >> (8 * i));
      block[15 - i] = static_cast<unsigned char>(counter.low >> (8 * i));
    }
    std::array<unsigned char, 16> stream{};
    int written = 0;
    trelmovane::fuzzing::require(
        EVP_EncryptUpdate(context.get(), stream.data(), &written, block.data(), 16) == 1,
        "AES-ECB runs");
    // The last block may be short: with 20 bytes of data, the second pass uses only 4 bytes of the
    // key stream.
    for (std::size_t i = 0; i < 16 && offset + i < output.size(); ++i)
      output[offset + i] ^= stream[i];
    // The low half wraps to 0 after its largest value, and only then does the carry reach the high
    // half.
    if (++counter.low == 0) ++counter.high;
  }
  return output;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const trelmovane::fuzzing::OpenSslThreadScope openssl_thread;
  using namespace trelmovane;
  fuzzing::Reader input(data, size);
  const std::uint8_t key_length = input.byte();
  const std::uint8_t iv_length = input.byte();
  const auto key = input.bytes(key_length);
  const auto iv = input.bytes(iv_length);
  const auto plaintext = input.rest();

  std::unique_ptr<encryption::CipherHelper> cipher;
  try {
    cipher = std::make_unique<encryption::CipherHelper>(Bytes(key.begin(), key.end()),
                                                        Bytes(iv.begin(), iv.end()));
  } catch (const std::invalid_argument&) {
    return 0;
  }
  Bytes encrypted;
  try {
    encrypted = cipher->encrypt(plaintext);
  } catch (const std::invalid_argument&) {
    // A refusal by encrypt is accepted only for a key that is not 16, 24 or 32 bytes long.
    const std::size_t length = cipher->aes_key().size();
    fuzzing::require(length != 16 && length != 24 && length != 32, "a valid key is accepted");
    return 0;
  }
  fuzzing::require(encrypted == reference_ctr(cipher->aes_key(), cipher->_aes_iv(), plaintext),
                   "encrypt is AES-CTR with a 128-bit counter");
  // A second cipher, built only from the first one's key and raw IV, must decrypt the data, so
  // those two values have to be enough to restore the counter.
  const encryption::CipherHelper again(cipher->aes_key(), cipher->raw_iv());
  fuzzing::require(again.decrypt(encrypted) == Bytes(plaintext.begin(), plaintext.end()),
                   "decrypt undoes encrypt");
  return 0;
}
