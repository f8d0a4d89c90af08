#include "trelmovane/crypto/encryption.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>
#include <string>

#include "crypto/openssl.hpp"
#include "detail/secret.hpp"

namespace trelmovane::encryption {
namespace {

constexpr std::size_t kBlockSize = 16;
constexpr std::size_t kGeneratedKeySize = 32;

using FetchedCipher =
    std::unique_ptr<EVP_CIPHER, detail::OpenSslDeleter<EVP_CIPHER, EVP_CIPHER_free>>;

FetchedCipher fetch_cipher(const char* name) {
  FetchedCipher cipher(EVP_CIPHER_fetch(nullptr, name, nullptr));
  detail::check_crypto(cipher != nullptr, std::string("cannot fetch the cipher ") + name);
  return cipher;
}

// Fetched once per process: an implicit fetch by name on every call would
// look the cipher up in OpenSSL's method store each time.
const EVP_CIPHER* aes_ctr_for_key(std::size_t key_length) {
  switch (key_length) {
    case 16: {
      static const FetchedCipher cipher = fetch_cipher("AES-128-CTR");
      return cipher.get();
    }
    case 24: {
      static const FetchedCipher cipher = fetch_cipher("AES-192-CTR");
      return cipher.get();
    }
    case 32: {
      static const FetchedCipher cipher = fetch_cipher("AES-256-CTR");
      return cipher.get();
    }
    default:
      throw std::invalid_argument("the AES key must be 16, 24 or 32 bytes long, not " +
                                  std::to_string(key_length));
  }
}

// A key comes from OpenSSL's generator for secrets, kept apart from the one
// that also serves public values such as the IV.
detail::SecretBytes random_key(std::size_t count) {
  detail::SecretBytes key(count);
  detail::check_crypto(RAND_priv_bytes(key.data(), static_cast<int>(count)) == 1,
                       "cannot draw a random key");
  return key;
}

Bytes random_iv(std::size_t count) {
  Bytes iv(count);
  detail::check_crypto(RAND_bytes(iv.data(), static_cast<int>(count)) == 1,
                       "cannot draw a random IV");
  return iv;
}

Uint128 counter_value(const Bytes& raw_iv) {
  if (raw_iv.empty()) {
    throw std::invalid_argument("an AES key needs an IV: none or an empty one was given");
  }
  const std::size_t excess = raw_iv.size() > kBlockSize ? raw_iv.size() - kBlockSize : 0;
  if (std::any_of(raw_iv.begin(), raw_iv.begin() + static_cast<std::ptrdiff_t>(excess),
                  [](std::uint8_t byte) { return byte != 0; })) {
    throw std::invalid_argument("the IV's value does not fit in 128 bits (" +
                                std::to_string(raw_iv.size()) + " bytes given)");
  }
  Uint128 value;
  for (std::size_t i = excess; i < raw_iv.size(); ++i) {
    value.high = (value.high << 8) | (value.low >> 56);
    value.low = (value.low << 8) | raw_iv[i];
  }
  return value;
}

std::array<unsigned char, kBlockSize> counter_block(const Uint128& value) {
  std::array<unsigned char, kBlockSize> block{};
  for (std::size_t i = 0; i < 8; ++i) {
    block[7 - i] = static_cast<unsigned char>(value.high >> (8 * i));
    block[15 - i] = static_cast<unsigned char>(value.low >> (8 * i));
  }
  return block;
}

// AES-CTR over `input` from the counter block `counter`, into the bytes that
// `output_at(offset, length)` gives for each slice of the input. OpenSSL's CTR
// mode increments the whole 16-byte block as one big-endian integer and wraps
// at 2^128, which is exactly this cipher's counter.
template <class OutputAt>
void ctr_transform(std::span<const std::uint8_t> key, const Uint128& counter,
                   std::span<const std::uint8_t> input, OutputAt output_at) {
  const EVP_CIPHER* cipher = aes_ctr_for_key(key.size());
  detail::CipherCtx context(EVP_CIPHER_CTX_new());
  detail::check_crypto(context != nullptr, "cannot create a cipher context");
  const std::array<unsigned char, kBlockSize> first_block = counter_block(counter);
  detail::check_crypto(
      EVP_EncryptInit_ex2(context.get(), cipher, key.data(), first_block.data(), nullptr) == 1,
      "cannot start AES-CTR");

  // Slices keep each call's length within OpenSSL's int, and let a growing
  // output be written while it is still in the cache.
  constexpr std::size_t kSlice = 64 * 1024;
  static_assert(kSlice % kBlockSize == 0, "slices keep the keystream aligned");
  for (std::size_t offset = 0; offset < input.size(); offset += kSlice) {
    const std::size_t length = std::min(kSlice, input.size() - offset);
    int written = 0;
    detail::check_crypto(EVP_EncryptUpdate(context.get(), output_at(offset, length), &written,
                                           input.data() + offset, static_cast<int>(length)) == 1 &&
                             static_cast<std::size_t>(written) == length,
                         "cannot run AES-CTR");
  }
  unsigned char tail[kBlockSize];
  int tail_length = 0;
  detail::check_crypto(
      EVP_EncryptFinal_ex(context.get(), tail, &tail_length) == 1 && tail_length == 0,
      "cannot finish AES-CTR");
}

// ctr_transform into a new byte string. It grows one slice at a time, each
// encrypted while it is still in the cache: the zeros that a growing vector
// must write then cost no second pass over memory.
Bytes ctr_transformed(std::span<const std::uint8_t> key, const Uint128& counter,
                      std::span<const std::uint8_t> input) {
  Bytes output;
  output.reserve(input.size());
  ctr_transform(key, counter, input, [&](std::size_t offset, std::size_t length) {
    output.resize(offset + length);
    return output.data() + offset;
  });
  return output;
}

}  // namespace

struct CipherHelper::SecretKey {
  detail::SecretBytes bytes;
};

CipherHelper::CipherHelper(std::span<const std::uint8_t> aes_key, Bytes raw_iv) {
  if (!aes_key.empty()) {
    aes_key_ =
        std::make_unique<SecretKey>(SecretKey{detail::SecretBytes(aes_key.begin(), aes_key.end())});
    raw_iv_ = std::move(raw_iv);
  } else {
    aes_key_ = std::make_unique<SecretKey>(SecretKey{random_key(kGeneratedKeySize)});
    raw_iv_ = random_iv(kBlockSize);
  }
  aes_iv_ = counter_value(raw_iv_);
}

CipherHelper::CipherHelper(CipherHelper&& other) noexcept = default;
CipherHelper& CipherHelper::operator=(CipherHelper&& other) noexcept = default;
CipherHelper::~CipherHelper() = default;

std::span<const std::uint8_t> CipherHelper::aes_key() const noexcept {
  if (!aes_key_) return {};
  return aes_key_->bytes;
}

Bytes CipherHelper::encrypt(std::span<const std::uint8_t> plaintext) const {
  return ctr_transformed(aes_key(), aes_iv_, plaintext);
}

Bytes CipherHelper::decrypt(std::span<const std::uint8_t> encrypted_message) const {
  return ctr_transformed(aes_key(), aes_iv_, encrypted_message);
}

void CipherHelper::encrypt_into(std::span<const std::uint8_t> input,
                                std::span<std::uint8_t> output) const {
  if (output.size() != input.size()) {
    throw std::invalid_argument("the output of AES-CTR must be as long as its input (" +
                                std::to_string(input.size()) + " bytes), not " +
                                std::to_string(output.size()) + " bytes");
  }
  ctr_transform(aes_key(), aes_iv_, input,
                [&](std::size_t offset, std::size_t) { return output.data() + offset; });
}

}  // namespace trelmovane::encryption
