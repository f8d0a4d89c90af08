/*
 * Signs, verifies, encrypts and decrypts with RSA keys, and moves keys between stored hex text,
 * DER files and memory. Current signatures are raw bytes over SHA-512. The older form signs the
 * hex text of a SHA-256 with SHA-256 again and writes the signature as a "0x" integer, so its
 * verifier must first restore the leading zeros. Both forms share sign_pkcs1 and verify_pkcs1, and
 * address signatures are current signatures over a joined string. Imported keys may be either
 * half, so operations that need the private one check for it first.
 */
#include "trelmovane/crypto/rsa_helper.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>

#include "crypto/keys.hpp"
#include "crypto/openssl.hpp"
#include "detail/console.hpp"
#include "detail/secret.hpp"
#include "platform/platform.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/node_folder.hpp"
#include "trelmovane/store/database_query/identity.hpp"
#include "util/text.hpp"

namespace trelmovane::rsa_helper {
namespace {

constexpr std::string_view kTextWarning =
    "Warning: create_digest was called with non-bytes variable: auto encodes it to bytes";

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

template <class ByteString>
std::string_view chars_of(const ByteString& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// OpenSSL wants a pointer even for an empty input; a span of nothing may have none.
const unsigned char* data_of(std::span<const std::uint8_t> bytes) {
  // Static, so that the returned pointer stays valid after the call.
  static constexpr unsigned char kNothing = 0;
  return bytes.empty() ? &kNothing : bytes.data();
}

// OpenSSL's own complaint about a public key ("missing private key", or for
// encoding a "malloc failure") does not tell the caller what went wrong.
void require_private_half(const Key& key, std::string_view operation) {
  if (!detail::has_private_half(key.get())) {
    throw CryptoError(std::string(operation) +
                      ": the key is a public key, the private key is needed");
  }
}

// RSASSA-PKCS1-v1_5 over `message` with the digest `md`.
Bytes sign_pkcs1(const EVP_MD* md, std::span<const std::uint8_t> message, const Key& key) {
  require_private_half(key, "cannot sign");
  detail::MdCtx context(EVP_MD_CTX_new());
  detail::check_crypto(context != nullptr, "cannot create a digest context");
  EVP_PKEY_CTX* key_context = nullptr;  // owned by `context`
  detail::check_crypto(EVP_DigestSignInit(context.get(), &key_context, md, nullptr, key.get()) == 1,
                       "cannot start signing");
  // The padding can be set only now, because EVP_DigestSignInit is what creates `key_context`.
  detail::check_crypto(EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PADDING) == 1,
                       "cannot select PKCS #1 v1.5 padding");
  // For RSA this is the modulus length in bytes, 256 for a 2048-bit key. EVP_DigestSign reads
  // `length` as the room available and overwrites it with the bytes written.
  std::size_t length = static_cast<std::size_t>(EVP_PKEY_get_size(key.get()));
  Bytes signature(length);
  detail::check_crypto(EVP_DigestSign(context.get(), signature.data(), &length, data_of(message),
                                      message.size()) == 1,
                       "cannot sign");
  signature.resize(length);
  return signature;
}

// Throws only when the setup fails. Whatever goes wrong in the verification itself, including a
// signature of the wrong length, gives false.
bool verify_pkcs1(const EVP_MD* md, std::span<const std::uint8_t> message, const Key& key,
                  std::span<const std::uint8_t> signature) {
  detail::MdCtx context(EVP_MD_CTX_new());
  detail::check_crypto(context != nullptr, "cannot create a digest context");
  EVP_PKEY_CTX* key_context = nullptr;  // owned by `context`
  detail::check_crypto(
      EVP_DigestVerifyInit(context.get(), &key_context, md, nullptr, key.get()) == 1,
      "cannot start verifying");
  detail::check_crypto(EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PADDING) == 1,
                       "cannot select PKCS #1 v1.5 padding");
  // A rejected signature leaves its reason on the error queue; the answer is
  // false, and the reason must not surface in some later, unrelated error.
  ERR_set_mark();
  // The comparison with 1 matters: EVP_DigestVerify can return negative values for errors, which
  // would count as true in a plain boolean test.
  const bool valid = EVP_DigestVerify(context.get(), data_of(signature), signature.size(),
                                      data_of(message), message.size()) == 1;
  ERR_pop_to_mark();
  return valid;
}

// The key-transport parameters are fixed and passed explicitly rather than
// left to OpenSSL's defaults, which happen to match today.
void select_oaep_sha1(EVP_PKEY_CTX* context) {
  // These are writable arrays because the OSSL_PARAM constructor takes a char*. The parameters
  // point into them, so they must live until EVP_PKEY_CTX_set_params returns.
  char mode[] = OSSL_PKEY_RSA_PAD_MODE_OAEP;
  char digest[] = "SHA1";
  // The digest is passed twice because OAEP and its mask generation function MGF1 each have a
  // digest setting. A length of 0 makes OpenSSL measure the string.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_ASYM_CIPHER_PARAM_PAD_MODE, mode, 0),
      OSSL_PARAM_construct_utf8_string(OSSL_ASYM_CIPHER_PARAM_OAEP_DIGEST, digest, 0),
      OSSL_PARAM_construct_utf8_string(OSSL_ASYM_CIPHER_PARAM_MGF1_DIGEST, digest, 0),
      OSSL_PARAM_construct_end(),
  };
  // The context must already have been through EVP_PKEY_encrypt_init or EVP_PKEY_decrypt_init,
  // since the padding belongs to the started operation.
  detail::check_crypto(EVP_PKEY_CTX_set_params(context, params) == 1,
                       "cannot select OAEP with SHA-1");
}

// The context is not yet tied to an operation; the init call that pub_encrypt or prv_decrypt makes
// next decides that.
detail::PkeyCtx key_context_of(const Key& key) {
  detail::PkeyCtx context(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  detail::check_crypto(context != nullptr, "cannot create a key context");
  return context;
}

// The sign is kept apart from the digits, so "-0" ends up as negative with empty digits and can
// still be told from a true negative number.
struct ParsedInteger {
  bool negative = false;
  std::string digits;  // lower-case hex, no leading zeros, "" for zero
};

// Parses the text of a legacy digest as a base-16 integer.
ParsedInteger parse_base16(std::span<const std::uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // It always throws; the return type only lets callers write `return fail()`. The quoted text is
  // cut to 80 characters to keep the message short.
  const auto fail = [&]() -> ParsedInteger {
    constexpr std::size_t kShown = 80;
    throw FormatError("the digest is not a base-16 integer: '" +
                      std::string(text.substr(0, kShown)) + (text.size() > kShown ? "...'" : "'"));
  };
  text = detail::trim_ascii_space(text);

  ParsedInteger value;
  std::string_view rest = text;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    value.negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  // After the prefix an underscore may come before the first digit ("0x_ff").
  bool underscore_allowed = false;
  // The prefix is optional: "0xff" and "ff" give the same digits. It is looked for after the sign,
  // so "-0xff" is accepted.
  if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    rest.remove_prefix(2);
    underscore_allowed = true;
  }
  bool any_digit = false;
  bool last_was_underscore = false;
  // For "0x0_1f" the loop sees "0_1f": the zero is dropped as a leading one, the underscore passes
  // because a digit came before it, and the digits become "1f".
  for (const char c : rest) {
    if (c == '_') {
      // An underscore must follow a digit or the prefix, and never another underscore: "f_f"
      // passes, while "_ff" and "f__f" fail.
      if (!underscore_allowed || last_was_underscore) return fail();
      last_was_underscore = true;
      continue;
    }
    const int digit = detail::hex_digit_value(c);
    if (digit < 0) return fail();
    // A zero is stored only once a nonzero digit has been, which keeps leading zeros out and
    // leaves the value zero as "".
    if (digit != 0 || !value.digits.empty()) value.digits += "0123456789abcdef"[digit];
    // Tracked apart from `digits`, which stays empty for the valid text "0".
    any_digit = true;
    underscore_allowed = true;
    last_was_underscore = false;
  }
  // Refuses text without a digit, such as "", "+" or "0x", and a trailing underscore as in "ff_".
  if (!any_digit || last_was_underscore) return fail();
  return value;
}

// The system's description of a failed file operation, naming the file the
// caller gave (not the temporary file a private key is first written to):
// "No such file or directory: 'keys/node.der'".
std::string failure_description(const std::filesystem::filesystem_error& error,
                                const std::filesystem::path& filename) {
  return error.code().message() + ": '" + platform::utf8_of(filename) + "'";
}

// The identity pair is read at every start of the node; when it cannot be
// used, the message says which key of which database is at fault.
std::string stored_key_problem(const Node& node, const char* which) {
  return std::string("the ") + which + " key of the identity key pair stored in " +
         node_folder::database_file_path(node) + " (table rsa, newest row) is not usable: ";
}

// The two error types are caught separately so that each is thrown again as its own type, with the
// place of the key put before the message.
Key import_stored_key(const Node& node, std::string_view hex_text, const char* which) {
  try {
    return import_hex_key(hex_text);
  } catch (const FormatError& error) {
    throw FormatError(stored_key_problem(node, which) + error.what());
  } catch (const CryptoError& error) {
    throw CryptoError(stored_key_problem(node, which) + error.what());
  }
}

}  // namespace

// Releases one reference to the key. evp_pkey_st is the struct behind EVP_PKEY, so this operator
// can be declared without OpenSSL's headers.
void KeyDeleter::operator()(evp_pkey_st* key) const noexcept { EVP_PKEY_free(key); }

// The stored private key decides the outcome: if it is there, both halves must import or an error
// is thrown; if it is absent, `noerror` chooses between an empty result and ending with
// KeyPairMissingError.
std::optional<KeyPair> get_rsa_keypair(const Node& node, bool noerror) {
  database_query::HexKeyPair stored = database_query::get_rsa_hex_keys(node);
  if (stored.private_key) {
    // The guard is set up before the first import, so it also covers the paths on which an import
    // throws.
    const detail::WipeOnExit wipe_private_text(*stored.private_key);
    Key private_key = import_stored_key(node, *stored.private_key, "private");
    // A public key here would let the node start and fail at its first
    // signature.
    if (!detail::has_private_half(private_key.get())) {
      throw CryptoError(stored_key_problem(node, "private") + "it is a public key");
    }
    // An absent public text is passed on as an empty one, so that it goes through the same import
    // and any error names the public key and its database.
    Key public_key = import_stored_key(node, stored.public_key.value_or(""), "public");
    return KeyPair{std::move(private_key), std::move(public_key)};
  }
  if (noerror) return std::nullopt;
  detail::end_with(KeyPairMissingError());
}

std::optional<KeyPair> get_rsa_keypair(bool noerror) {
  return get_rsa_keypair(default_node(), noerror);
}

KeyPair generate_rsa_keypair(int keysize) {
  detail::print_line("Generating RSA Key pair, please wait...");
  detail::PkeyCtx context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  detail::check_crypto(context != nullptr, "cannot create an RSA key context");
  detail::check_crypto(EVP_PKEY_keygen_init(context.get()) == 1, "cannot start RSA key generation");

  unsigned int bits = static_cast<unsigned int>(keysize);
  unsigned int exponent = 65537;
  // The parameters hold pointers to `bits` and `exponent`, not copies, so both must stay alive
  // until they have been set on the context.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_BITS, &bits),
      OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_E, &exponent),
      OSSL_PARAM_construct_end(),
  };
  detail::check_crypto(EVP_PKEY_CTX_set_params(context.get(), params) == 1,
                       "cannot set the RSA key size and exponent");

  EVP_PKEY* raw = nullptr;
  detail::check_crypto(EVP_PKEY_generate(context.get(), &raw) == 1, "cannot generate an RSA key");
  // Owned at once, so that a failure while deriving the public key below still frees it.
  Key private_key(raw);
  // Encoding the public half and parsing it back gives a separate key object without the private
  // exponent. Sharing the generated handle would put the private key into the public member of the
  // pair.
  const Bytes public_der = detail::public_key_der(private_key.get());
  return KeyPair{std::move(private_key), detail::parse_der_rsa_key(public_der)};
}

// Copies the text into a plain std::string, whose wiping is then up to the caller. Throws
// CryptoError for a public key, through private_key_hex_text.
std::string private_key_hex(const Key& key) {
  return std::string(detail::view_of(detail::private_key_hex_text(key)));
}

std::string public_key_hex(const Key& key) {
  return detail::to_hex(detail::public_key_der(key.get()));
}

// Takes private and public keys alike; a caller that needs a certain half has to check, as
// get_rsa_keypair does. The decoding for secrets is used for both because the text may be private.
Key import_hex_key(std::string_view hex_text) {
  return detail::parse_der_rsa_key(detail::from_secret_hex(hex_text));
}

Bytes create_digest(std::span<const std::uint8_t> message, const Key& rsa_prv_key) {
  return sign_pkcs1(detail::sha512(), message, rsa_prv_key);
}

// Signs the same bytes as the overload for bytes, so both give the same signature; the only
// difference is the printed warning.
Bytes create_digest(std::string_view message, const Key& rsa_prv_key) {
  detail::print_line(kTextWarning);
  return create_digest(bytes_of(message), rsa_prv_key);
}

bool verify_digest(std::span<const std::uint8_t> message, const Key& rsa_pub_key,
                   std::span<const std::uint8_t> signature) {
  return verify_pkcs1(detail::sha512(), message, rsa_pub_key, signature);
}

// Signer and verifier must build exactly these bytes, so a change of order or separator
// invalidates existing signatures. The parts "A", "80" and "K" give "A_80_K_end".
Bytes _make_address_string(TextOrBytes ip, TextOrBytes port, TextOrBytes pub_key) {
  constexpr std::string_view kEnd = "_end";
  Bytes address;
  // The 2 counts the two separators written with push_back; the underscore before "end" is part of
  // kEnd. In the example that is 1 + 2 + 1 + 2 + 4 = 10 bytes.
  address.reserve(ip.bytes().size() + port.bytes().size() + pub_key.bytes().size() + 2 +
                  kEnd.size());
  address.insert(address.end(), ip.bytes().begin(), ip.bytes().end());
  address.push_back('_');
  address.insert(address.end(), port.bytes().begin(), port.bytes().end());
  address.push_back('_');
  address.insert(address.end(), pub_key.bytes().begin(), pub_key.bytes().end());
  address.insert(address.end(), kEnd.begin(), kEnd.end());
  return address;
}

Bytes create_address_digest(const Key& rsa_prv_key, TextOrBytes ip, TextOrBytes port,
                            TextOrBytes pub_key) {
  return create_digest(_make_address_string(ip, port, pub_key), rsa_prv_key);
}

// `bmessage` must already be the joined string from _make_address_string, as nothing is joined
// here. The digest comes before the key in this signature, whereas verify_digest takes the key
// first.
bool verify_address_digest(std::span<const std::uint8_t> bmessage,
                           std::span<const std::uint8_t> digest, const Key& pub_key) {
  return verify_digest(bmessage, pub_key, digest);
}

// OAEP mixes in fresh random bytes, so encrypting the same message twice gives different
// ciphertexts; they cannot be compared to find equal messages.
Bytes pub_encrypt(const Key& pubkey, std::span<const std::uint8_t> message) {
  const detail::PkeyCtx context = key_context_of(pubkey);
  detail::check_crypto(EVP_PKEY_encrypt_init(context.get()) == 1, "cannot start encrypting");
  select_oaep_sha1(context.get());
  std::size_t length = static_cast<std::size_t>(EVP_PKEY_get_size(pubkey.get()));
  Bytes ciphertext(length);
  // OAEP with SHA-1 takes two 20-byte hashes and 2 more bytes, hence the 42 in the message: a
  // 2048-bit key has k = 256 and carries at most 214 bytes. Longer messages fail here and are not
  // split.
  detail::check_crypto(EVP_PKEY_encrypt(context.get(), ciphertext.data(), &length, data_of(message),
                                        message.size()) == 1,
                       "cannot encrypt the message (at most k - 42 bytes)");
  ciphertext.resize(length);
  return ciphertext;
}

Bytes prv_decrypt(const Key& prvkey, std::span<const std::uint8_t> message) {
  require_private_half(prvkey, "cannot decrypt");
  const detail::PkeyCtx context = key_context_of(prvkey);
  detail::check_crypto(EVP_PKEY_decrypt_init(context.get()) == 1, "cannot start decrypting");
  select_oaep_sha1(context.get());
  // OpenSSL takes a ciphertext shorter than k bytes as if zeros led it; the
  // standard refuses it, and so do we.
  const std::size_t k = static_cast<std::size_t>(EVP_PKEY_get_size(prvkey.get()));
  if (message.size() != k) {
    throw CryptoError("cannot decrypt: the ciphertext is " + std::to_string(message.size()) +
                      " bytes long, not " + std::to_string(k));
  }
  // The buffer starts at k bytes, which is more than any OAEP plaintext needs; `length` is then
  // set to the true size and the buffer cut to it.
  std::size_t length = k;
  Bytes plaintext(length);
  detail::check_crypto(EVP_PKEY_decrypt(context.get(), plaintext.data(), &length, message.data(),
                                        message.size()) == 1,
                       "cannot decrypt the ciphertext");
  plaintext.resize(length);
  return plaintext;
}

// Returns the hash as 64 bytes of hex text, not as 32 raw bytes. The old signatures cover this
// text, so returning the raw hash would break them.
Bytes _sha(TextOrBytes message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  detail::check_crypto(EVP_Digest(data_of(message.bytes()), message.bytes().size(), digest, &length,
                                  detail::sha256(), nullptr) == 1,
                       "cannot compute SHA-256");
  const std::string hex = detail::to_hex({digest, length});
  return Bytes(hex.begin(), hex.end());
}

Bytes create_digest_old(std::span<const std::uint8_t> message, const Key& rsa_prv_key) {
  // The message is hashed twice: _sha yields hex text, and signing hashes that text with SHA-256
  // again.
  const Bytes signature = sign_pkcs1(detail::sha256(), _sha(message), rsa_prv_key);
  const std::string hex = detail::to_hex(signature);
  // Drops leading zeros, as an integer written in hex has none: "00a1" becomes "0xa1". If all
  // digits were zero, find_first_not_of would give npos and the minimum would keep the last digit,
  // giving "0x0".
  const std::size_t first = std::min(hex.find_first_not_of('0'), hex.size() - 1);
  const std::string digest = "0x" + hex.substr(first);
  return Bytes(digest.begin(), digest.end());
}

Bytes create_digest_old(std::string_view message, const Key& rsa_prv_key) {
  detail::print_line(kTextWarning);
  return create_digest_old(bytes_of(message), rsa_prv_key);
}

// Undoes create_digest_old: reads the integer, pads it back to k bytes and verifies. Text that is
// no base-16 integer throws FormatError, while a well-formed number that cannot be a signature for
// this key gives false.
bool verify_digest_old(TextOrBytes message, const Key& rsa_pub_key, TextOrBytes digest) {
  const ParsedInteger value = parse_base16(digest.bytes());
  const std::size_t k = static_cast<std::size_t>(EVP_PKEY_get_size(rsa_pub_key.get()));
  // "-0" has no digits and passes as zero; other negative values cannot be a signature.
  if (value.negative && !value.digits.empty()) return false;
  // More than 2k digits do not fit in k bytes. This check also keeps the subtraction `k -
  // significant.size()` below from wrapping around.
  if (value.digits.size() > 2 * k) return false;
  // Hex decoding needs whole pairs, so an odd count gets a zero in front: "abc" becomes "0abc",
  // the bytes 0a and bc.
  const Bytes significant =
      detail::from_hex((value.digits.size() % 2 == 1 ? "0" : "") + value.digits);
  // Puts back the zero bytes that the integer form dropped, since the signature must be exactly k
  // bytes long. With k = 256 and 510 digits, 255 bytes are significant and one zero leads them.
  Bytes signature(k - significant.size(), 0);
  signature.insert(signature.end(), significant.begin(), significant.end());
  return verify_pkcs1(detail::sha256(), _sha(message), rsa_pub_key, signature);
}

// A failed file operation is printed and gives false; an error from encoding the key is not caught
// here and reaches the caller as CryptoError.
bool save_key(const std::filesystem::path& filename, const Key& key) {
  try {
    // The key itself decides how it is written: a private one goes to a file for the owner only, a
    // public one to an ordinary file.
    if (detail::has_private_half(key.get())) {
      const detail::SecretBytes der = detail::private_key_der(key.get());
      platform::write_file_owner_only(filename, chars_of(der));
    } else {
      // The view borrows from the temporary DER bytes, which live until the end of this statement
      // and thus through the write.
      platform::write_file(filename, chars_of(detail::public_key_der(key.get())));
    }
  } catch (const std::filesystem::filesystem_error& error) {
    detail::print_words("Exception raised at save key file", failure_description(error, filename));
    return false;
  }
  return true;
}

// There are three outcomes: the key, an empty result after a printed message when the file cannot
// be read, and CryptoError when the file is too large or its content is no RSA key.
std::optional<Key> load_key(const std::filesystem::path& filename) {
  const auto no_key = [&](const std::string& reason) {
    return CryptoError("the key file '" + platform::utf8_of(filename) +
                       "' holds no RSA key in DER: " + reason);
  };
  // The file may hold a private key: it is read straight into memory that is
  // wiped, and no further than any RSA key can reach.
  detail::SecretBytes content(detail::kMaxKeyFileSize);
  try {
    // The buffer is allocated at the full limit and then only shrinks, so no reallocation copies
    // key bytes elsewhere.
    content.resize(
        platform::read_file(filename, {reinterpret_cast<char*>(content.data()), content.size()}));
  } catch (const std::filesystem::filesystem_error& error) {
    // Tested before the general case, because a file over the limit is wrong content and throws,
    // while other read failures are printed and give an empty result.
    if (error.code() == std::errc::file_too_large) {
      throw no_key("it is larger than any RSA key (more than " +
                   std::to_string(detail::kMaxKeyFileSize) + " bytes)");
    }
    detail::print_words("Exception raised at load key file", failure_description(error, filename));
    return std::nullopt;
  }
  try {
    return detail::parse_der_rsa_key(content);
  } catch (const CryptoError& error) {
    throw no_key(error.what());
  }
}

}  // namespace trelmovane::rsa_helper

namespace trelmovane::detail {

// Defined in this source file because it uses require_private_half from the unnamed namespace
// above. The DER and the hex text both stay in secret containers on the way.
SecretText private_key_hex_text(const rsa_helper::Key& key) {
  rsa_helper::require_private_half(key, "cannot write the private hex key text");
  return to_secret_hex(private_key_der(key.get()));
}

}  // namespace trelmovane::detail
