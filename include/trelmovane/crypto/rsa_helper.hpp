// The node's RSA keys and its public-key operations: the identity key pair and
// the hex key texts under which keys are stored and exchanged; signatures over
// messages and over node addresses; short messages encrypted for a public key
// (key transport); the legacy digest pair; single keys in DER files.
//
// A hex key text is a key's DER encoding in lower-case hex, two characters per
// byte: SubjectPublicKeyInfo for public keys, PKCS #1 RSAPrivateKey for
// private keys. The public hex key text is a node's identity.
//
// Every operation is stateless and safe to call from several threads at once
// with the same key. Text is taken as UTF-8 and its bytes are used unchanged.
// k below is the length of a key's modulus in bytes (512 for the node's
// 4096-bit keys). Operations that take a key require a non-null one.
#ifndef TRELMOVANE_CRYPTO_RSA_HELPER_HPP
#define TRELMOVANE_CRYPTO_RSA_HELPER_HPP

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "trelmovane/node.hpp"
#include "trelmovane/types.hpp"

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

// The node's identity: the newest key pair of the rsa table of the node
// database (of `node`, or of the default node), parsed.
//  - a pair is stored: returns it (the public key is not compared with the
//    private one); throws FormatError or CryptoError when a text is not hex
//    or not a DER-encoded RSA key (an empty text fails to parse), and
//    CryptoError when the private text holds a public key; the message names
//    the database file and which of the two keys is at fault;
//  - the newest row's private key is NULL or the table is empty: returns none
//    when `noerror` is true, else prints "#Error: RSA Keypair not found in
//    database!" and ends the process with status -7.
std::optional<KeyPair> get_rsa_keypair(bool noerror = false);
std::optional<KeyPair> get_rsa_keypair(const Node& node, bool noerror = false);

// Prints "Generating RSA Key pair, please wait..." and generates a key pair
// with a `keysize`-bit modulus and public exponent 65537 from OpenSSL's
// cryptographically secure generator. Throws CryptoError on failure.
KeyPair generate_rsa_keypair(int keysize);

// The private hex key text of a private key. Throws CryptoError for a public key.
// The library wipes the DER encoding it builds the text from; the text itself
// is the caller's, who keeps it no longer than needed.
std::string private_key_hex(const Key& key);

// The public hex key text of a key (private or public).
std::string public_key_hex(const Key& key);

// Parses a hex key text (white space between two-digit groups is skipped)
// holding a DER-encoded RSA key, private or public. Throws FormatError for
// text that is not hex and CryptoError for bytes that are not such a key.
Key import_hex_key(std::string_view hex_text);

// A byte string given either as text or as bytes, where both are treated alike:
// text stands for its UTF-8 bytes. A view: the caller keeps the data alive for
// the call.
class TextOrBytes {
 public:
  TextOrBytes(std::string_view text) noexcept  // NOLINT: implicit by design
      : bytes_(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) {}
  TextOrBytes(const char* text) noexcept : TextOrBytes(std::string_view(text)) {}         // NOLINT
  TextOrBytes(const std::string& text) noexcept : TextOrBytes(std::string_view(text)) {}  // NOLINT
  TextOrBytes(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}            // NOLINT
  TextOrBytes(const Bytes& bytes) noexcept : bytes_(bytes) {}                             // NOLINT

  std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }

 private:
  std::span<const std::uint8_t> bytes_;
};

// ---- Signatures: RSASSA-PKCS1-v1_5 with SHA-512 (RFC 8017, 8.2) ------------

// The k-byte signature of `message` under `rsa_prv_key`. Deterministic: one
// message and key always give the same signature. The empty message can be
// signed. Throws CryptoError when the key has no private half.
Bytes create_digest(std::span<const std::uint8_t> message, const Key& rsa_prv_key);

// As above for the UTF-8 bytes of `message`, after printing the line
// "Warning: create_digest was called with non-bytes variable: auto encodes it to bytes".
Bytes create_digest(std::string_view message, const Key& rsa_prv_key);

// Whether `signature` is a valid signature of `message` under the public half
// of `rsa_pub_key` (a private key serves too). Every signature that the
// standard's verification rejects (wrong length, malformed encoding, other
// digest or key) gives false; nothing is printed. Takes bytes only.
bool verify_digest(std::span<const std::uint8_t> message, const Key& rsa_pub_key,
                   std::span<const std::uint8_t> signature);

// ---- Address digests ---------------------------------------------------------

// The address string that binds a node's address to its identity:
// "<ip>_<port>_<pub_key>_end", the pieces written unchanged, nothing escaped.
//   ("10.0.0.1", "46000", "ab12") ⇒ the bytes of "10.0.0.1_46000_ab12_end"
//   ("", "", "")                  ⇒ the bytes of "___end"
// `pub_key` is the node's public hex key text. Prints nothing.
Bytes _make_address_string(TextOrBytes ip, TextOrBytes port, TextOrBytes pub_key);

// create_digest of the address string of `ip`, `port` and `pub_key` (never
// prints the warning: the address string is bytes). Note the key comes first.
Bytes create_address_digest(const Key& rsa_prv_key, TextOrBytes ip, TextOrBytes port,
                            TextOrBytes pub_key);

// verify_digest of `digest` over `bmessage`, an address string the caller has
// built with _make_address_string; `pub_key` is a key, not hex text. Note the
// order: message, signature, key.
bool verify_address_digest(std::span<const std::uint8_t> bmessage,
                           std::span<const std::uint8_t> digest, const Key& pub_key);

// ---- Key transport: RSAES-OAEP, SHA-1, MGF1-SHA-1, empty label (RFC 8017, 7.1)

// The k-byte encryption of `message` for `pubkey`, with a fresh random seed
// from OpenSSL's secure generator: two encryptions of one message differ.
// `message` may be empty and at most k - 42 bytes long (470 for a 4096-bit
// key); a longer one throws CryptoError.
Bytes pub_encrypt(const Key& pubkey, std::span<const std::uint8_t> message);

// The message that `message`, a ciphertext made by pub_encrypt for the public
// half of `prvkey`, carries. Throws CryptoError for a ciphertext that is not k
// bytes long or that OAEP decoding rejects, and for a key without a private half.
Bytes prv_decrypt(const Key& prvkey, std::span<const std::uint8_t> message);

// ---- Legacy digest pair ------------------------------------------------------
//
// The legacy digest signs the SHA-256 hex form of a message (see _sha) with
// RSASSA-PKCS1-v1_5 and SHA-256 (so the 64 ASCII bytes are hashed once more
// inside the scheme) and writes the k-byte signature as one unsigned integer
// in text: "0x" and lower-case hex digits without leading zeros ("0x0" for
// zero). Such a digest verifies with any standard PKCS #1 v1.5 SHA-256
// verifier once the integer is written back as k big-endian bytes.

// SHA-256 of `message` as 64 lower-case hex characters, returned as their ASCII
// bytes. Text and its UTF-8 bytes give the same result; prints nothing.
Bytes _sha(TextOrBytes message);

// The legacy digest of `message` under `rsa_prv_key`, as ASCII bytes. Throws
// CryptoError when the key has no private half.
Bytes create_digest_old(std::span<const std::uint8_t> message, const Key& rsa_prv_key);

// As above for the UTF-8 bytes of `message`, after printing the same warning
// line as create_digest (it names create_digest).
Bytes create_digest_old(std::string_view message, const Key& rsa_prv_key);

// Whether `digest` is the legacy digest of `message` under the public half of
// `rsa_pub_key`. `digest` is read as a base-16 integer, accepting surrounding
// white space, an optional sign, an optional "0x"/"0X" prefix, digits of
// either case and single underscores between digits.
// Throws FormatError for text that is not such an integer; a value that cannot
// be a signature (negative, or not below 2^(8k)) gives false.
bool verify_digest_old(TextOrBytes message, const Key& rsa_pub_key, TextOrBytes digest);

// ---- DER key files -----------------------------------------------------------
//
// These files hold one key's DER encoding and nothing else (no hex, no armour,
// no line end); they are unrelated to the hex key files `secret_key` and
// `public_key` of the node's identity.

// Writes the DER encoding of `key` to `filename`: PKCS #1 RSAPrivateKey for a
// private key, SubjectPublicKeyInfo for a public key. A private key goes to a
// temporary file beside `filename` that only its owner may read or write and
// then replaces `filename` whole, so the key is never readable by others nor
// half-written, also where `filename` existed before with wider access. A
// public key file is created or emptied and written in place. Returns true
// when written; on a file-system failure prints "Exception raised at save key
// file" and the system's description in one line and returns false, leaving
// an existing private key file as it was.
bool save_key(const std::filesystem::path& filename, const Key& key);

// Reads the key that `filename` holds in DER: PKCS #1 RSAPrivateKey or PKCS #8
// for a private key, SubjectPublicKeyInfo or PKCS #1 RSAPublicKey for a public
// key; the content decides which comes back. When the file cannot be opened or
// read, prints "Exception raised at load key file" and the system's
// description in one line and returns none. Throws CryptoError, naming the
// file, for content that is not such a key (another key type such as EC, PEM
// text, anything else), and for a file of more than 64 KiB, larger than any
// RSA key, which it refuses before reading it whole. What it reads is wiped
// from memory once the key is made.
std::optional<Key> load_key(const std::filesystem::path& filename);

}  // namespace trelmovane::rsa_helper

#endif  // TRELMOVANE_CRYPTO_RSA_HELPER_HPP
