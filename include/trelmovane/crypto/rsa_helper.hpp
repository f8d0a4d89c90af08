// The node's RSA keys: its identity key pair, and the hex key texts under which
// keys are stored and exchanged.
//
// A hex key text is a key's DER encoding in lower-case hex, two characters per
// byte: SubjectPublicKeyInfo for public keys, PKCS #1 RSAPrivateKey for
// private keys. The public hex key text is a node's identity.
#ifndef TRELMOVANE_CRYPTO_RSA_HELPER_HPP
#define TRELMOVANE_CRYPTO_RSA_HELPER_HPP

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_pkey_st;  // OpenSSL's EVP_PKEY

namespace trelmovane::rsa_helper {

struct KeyDeleter {
  void operator()(evp_pkey_st* key) const noexcept;
};

// An RSA key (OpenSSL EVP_PKEY), private or public only, owned by the holder.
using Key = std::unique_ptr<evp_pkey_st, KeyDeleter>;

struct KeyPair {
  Key private_key;
  Key public_key;
};

// The node's identity: the newest key pair of the rsa table, parsed.
//  - a pair is stored: returns it (the public key is not compared with the
//    private one); throws FormatError or CryptoError when a text is not hex
//    or not a DER-encoded RSA key (an empty text fails to parse);
//  - the newest row's private key is NULL or the table is empty: returns none
//    when `noerror` is true, else prints "#Error: RSA Keypair not found in
//    database!" and ends the process with status -7.
std::optional<KeyPair> get_rsa_keypair(bool noerror = false);

// Prints "Generating RSA Key pair, please wait..." and generates a key pair
// with a `keysize`-bit modulus and public exponent 65537 from OpenSSL's
// cryptographically secure generator. Throws CryptoError on failure.
KeyPair generate_rsa_keypair(int keysize);

// The private hex key text of a private key. Throws CryptoError for a public key.
std::string private_key_hex(const Key& key);

// The public hex key text of a key (private or public).
std::string public_key_hex(const Key& key);

// Parses a hex key text (white space between two-digit groups is skipped)
// holding a DER-encoded RSA key, private or public. Throws FormatError for
// text that is not hex and CryptoError for bytes that are not such a key.
Key import_hex_key(std::string_view hex_text);

}  // namespace trelmovane::rsa_helper

#endif  // TRELMOVANE_CRYPTO_RSA_HELPER_HPP
