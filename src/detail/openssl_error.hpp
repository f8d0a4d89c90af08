// OpenSSL failures as the library's errors, for every module that calls
// OpenSSL (the crypto modules, the store's random draws).
#ifndef TRELMOVANE_SRC_DETAIL_OPENSSL_ERROR_HPP
#define TRELMOVANE_SRC_DETAIL_OPENSSL_ERROR_HPP

#include <string_view>

namespace trelmovane::detail {

// Throws CryptoError: "<what>: <OpenSSL's error queue>", emptying the queue;
// std::bad_alloc instead when the failure was running out of memory (a
// malloc failure in the queue, or an empty queue and errno ENOMEM).
[[noreturn]] void throw_crypto_error(std::string_view what);

// Throws CryptoError (as above) unless `ok` holds: for OpenSSL's 1-on-success calls.
inline void check_crypto(bool ok, std::string_view what) {
  if (!ok) throw_crypto_error(what);
}

}  // namespace trelmovane::detail

#endif  // TRELMOVANE_SRC_DETAIL_OPENSSL_ERROR_HPP
