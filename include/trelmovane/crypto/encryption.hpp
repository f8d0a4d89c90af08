// The data cipher of owned data files: AES in counter mode (NIST SP 800-38A,
// CTR) under a key and an initial counter value that belong to one piece of
// owned data.
//
// The counter block is the whole 128-bit AES block, an unsigned big-endian
// integer with no nonce part: the j-th 16-byte block of a message is XORed
// with AES(key, initial value + j). A counter that passes 2^128 - 1 within one
// message wraps to 0 and goes on from there. The output is exactly as long as
// the input and carries nothing else: no IV, no padding, no tag, so it gives
// no integrity of its own.
#ifndef TRELMOVANE_CRYPTO_ENCRYPTION_HPP
#define TRELMOVANE_CRYPTO_ENCRYPTION_HPP

#include <cstdint>
#include <memory>
#include <span>

#include "trelmovane/types.hpp"

namespace trelmovane::encryption {

// An unsigned 128-bit integer as its two 64-bit halves.
struct Uint128 {
  std::uint64_t high = 0;
  std::uint64_t low = 0;

  friend bool operator==(const Uint128&, const Uint128&) = default;
};

// A key and an initial counter value, fixed at construction. An object never
// changes afterwards, so one object may serve any number of calls, also from
// several threads at once. It prints nothing.
//
// The object keeps its own copy of the key, in memory that is wiped when the
// object goes. It can be moved but not copied, so that the key exists once;
// a moved-from object holds no key (aes_key() is empty, encrypt and decrypt
// throw std::invalid_argument). The caller's own buffers stay the caller's.
class CipherHelper {
 public:
  // With a non-empty `aes_key`: keeps a copy of `aes_key` and `raw_iv` as given. The
  // initial counter value is `raw_iv` read as an unsigned big-endian integer,
  // so a 16-byte IV is itself the first counter block and a shorter one is
  // preceded by zero bytes ({0x01, 0x02} starts the counter at 0x0102).
  // Throws std::invalid_argument when `raw_iv` is empty, or when its value
  // does not fit in 128 bits (bytes before its last 16 that are not zero).
  // The key's length is checked by encrypt and decrypt, not here.
  //
  // With no key (or an empty one): draws a fresh 32-byte key and then a
  // 16-byte IV from OpenSSL's cryptographically secure generator; `raw_iv` is
  // ignored. Throws CryptoError when the generator fails.
  explicit CipherHelper(std::span<const std::uint8_t> aes_key = {}, Bytes raw_iv = {});

  CipherHelper(CipherHelper&& other) noexcept;
  CipherHelper& operator=(CipherHelper&& other) noexcept;
  CipherHelper(const CipherHelper&) = delete;
  CipherHelper& operator=(const CipherHelper&) = delete;
  ~CipherHelper();

  // The AES key: 16, 24 or 32 bytes select AES-128, AES-192 or AES-256. A
  // view of the object's own copy, valid while the object lives unmoved; a
  // caller that keeps the key (to store it beside the data) copies it.
  std::span<const std::uint8_t> aes_key() const noexcept;
  // The IV as given, or the 16 bytes drawn at construction.
  const Bytes& raw_iv() const noexcept { return raw_iv_; }
  // The initial counter value: raw_iv() as an unsigned big-endian integer.
  const Uint128& _aes_iv() const noexcept { return aes_iv_; }

  // `plaintext` encrypted as one whole message: every call starts again from
  // the initial counter value, so two calls never continue one keystream.
  // Returns as many bytes as it is given. Throws std::invalid_argument when the
  // key is not 16, 24 or 32 bytes long, CryptoError when OpenSSL fails.
  Bytes encrypt(std::span<const std::uint8_t> plaintext) const;

  // The same operation as encrypt (CTR mode is its own inverse): a new object
  // built from aes_key() and raw_iv() decrypts what this one encrypted.
  Bytes decrypt(std::span<const std::uint8_t> encrypted_message) const;

  // encrypt (or decrypt: the same operation) of `input` into the caller's
  // `output`, which must be exactly as long: for a caller that owns the
  // memory the result goes to (a file mapping, a Python bytes object), so that
  // it is written once. `output` may be `input` itself (in place), but may not
  // overlap it otherwise. Throws std::invalid_argument when the lengths
  // differ, and as encrypt does.
  void encrypt_into(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) const;

 private:
  struct SecretKey;  // the key in memory that is wiped when it goes
  std::unique_ptr<SecretKey> aes_key_;
  Bytes raw_iv_;
  Uint128 aes_iv_;
};

}  // namespace trelmovane::encryption

#endif  // TRELMOVANE_CRYPTO_ENCRYPTION_HPP
