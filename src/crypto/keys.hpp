// The node's key files and private key texts, as the library's own commands
// use them: the largest key file read, and the private hex key text in memory
// that is wiped when it goes.
#ifndef TRELMOVANE_SRC_CRYPTO_KEYS_HPP
#define TRELMOVANE_SRC_CRYPTO_KEYS_HPP

#include <cstddef>

#include "detail/secret.hpp"
#include "trelmovane/crypto/rsa_helper.hpp"

namespace trelmovane::detail {

// The largest key file the node reads, as hex key text (secret_key,
// public_key) or as DER (load_key). RSA keys stop at a 16384-bit modulus,
// whose private key is about 9.3 KiB of DER and 18.6 KiB of hex text; a larger
// file is no key and is refused before it is read whole.
inline constexpr std::size_t kMaxKeyFileSize = 64 * 1024;

// rsa_helper::private_key_hex into memory that is wiped when it goes. Throws
// CryptoError for a public key.
SecretText private_key_hex_text(const rsa_helper::Key& key);

}  // namespace trelmovane::detail

#endif  // TRELMOVANE_SRC_CRYPTO_KEYS_HPP
