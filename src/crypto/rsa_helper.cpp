#include "trelmovane/crypto/rsa_helper.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "crypto/openssl.hpp"
#include "detail/console.hpp"
#include "trelmovane/store/database_query.hpp"
#include "util/hex.hpp"

namespace trelmovane::rsa_helper {

void KeyDeleter::operator()(evp_pkey_st* key) const noexcept { EVP_PKEY_free(key); }

std::optional<KeyPair> get_rsa_keypair(bool noerror) {
  const database_query::HexKeyPair stored = database_query::get_rsa_hex_keys();
  if (stored.private_key) {
    Key private_key = import_hex_key(*stored.private_key);
    Key public_key = import_hex_key(stored.public_key.value_or(""));
    return KeyPair{std::move(private_key), std::move(public_key)};
  }
  if (noerror) return std::nullopt;
  detail::exit_with(-7, "#Error: RSA Keypair not found in database!");
}

KeyPair generate_rsa_keypair(int keysize) {
  detail::print_line("Generating RSA Key pair, please wait...");
  detail::PkeyCtx context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  detail::check_crypto(context != nullptr, "cannot create an RSA key context");
  detail::check_crypto(EVP_PKEY_keygen_init(context.get()) == 1, "cannot start RSA key generation");

  unsigned int bits = static_cast<unsigned int>(keysize);
  unsigned int exponent = 65537;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_BITS, &bits),
      OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_E, &exponent),
      OSSL_PARAM_construct_end(),
  };
  detail::check_crypto(EVP_PKEY_CTX_set_params(context.get(), params) == 1,
                       "cannot set the RSA key size and exponent");

  EVP_PKEY* raw = nullptr;
  detail::check_crypto(EVP_PKEY_generate(context.get(), &raw) == 1, "cannot generate an RSA key");
  Key private_key(raw);
  const Bytes public_der = detail::public_key_der(private_key.get());
  return KeyPair{std::move(private_key), detail::parse_der_rsa_key(public_der)};
}

std::string private_key_hex(const Key& key) { return detail::to_hex(detail::private_key_der(key.get())); }

std::string public_key_hex(const Key& key) { return detail::to_hex(detail::public_key_der(key.get())); }

Key import_hex_key(std::string_view hex_text) {
  return detail::parse_der_rsa_key(detail::from_hex(hex_text));
}

}  // namespace trelmovane::rsa_helper
